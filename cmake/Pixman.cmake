# The software-blit benchmark runs pixman next to our kernels on the same images.
if(TARGET soft_blit_bench)
    pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
    target_link_libraries(soft_blit_bench PRIVATE PkgConfig::PIXMAN)
endif()
