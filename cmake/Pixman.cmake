# The software-renderer benchmarks run pixman next to our kernels on the same images; the others
# that make their art with bench/FrameArt.h include its header too.
foreach(bench soft_blit_bench soft_shapes_bench graphics_frame_bench graph_filter_bench map_draw_bench picture_frame_bench
        turned_pictures_bench)
    if(TARGET ${bench})
        pkg_check_modules(PIXMAN REQUIRED IMPORTED_TARGET pixman-1)
        target_link_libraries(${bench} PRIVATE PkgConfig::PIXMAN)
    endif()
endforeach()
