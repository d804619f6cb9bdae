# The start-up benchmark runs the built player on the built sample game (through its link there).
if(TARGET startup_bench)
    add_dependencies(startup_bench zolk sample_game)
    target_compile_definitions(startup_bench PRIVATE ZOLK_PLAYER="$<TARGET_FILE:zolk>"
                                                     ZOLK_SAMPLE_DIR="${CMAKE_BINARY_DIR}/sample")
endif()
