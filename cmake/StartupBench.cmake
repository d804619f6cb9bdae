# The start-up benchmark runs the built player on the built sample game (through its link there),
# with a probe preloaded into it that notes the moment of its first present.
if(TARGET startup_bench)
    add_library(first_present_probe MODULE bench/probes/first_present_probe.cpp)
    target_link_libraries(first_present_probe PRIVATE PkgConfig::SDL2 ${CMAKE_DL_LIBS})
    add_dependencies(startup_bench zolk sample_game first_present_probe)
    target_compile_definitions(startup_bench PRIVATE ZOLK_PLAYER="$<TARGET_FILE:zolk>"
                                                     ZOLK_SAMPLE_DIR="${CMAKE_BINARY_DIR}/sample"
                                                     ZOLK_FIRST_PRESENT_PROBE="$<TARGET_FILE:first_present_probe>")
endif()
