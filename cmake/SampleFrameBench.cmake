# The sample's frame benchmark runs the built player on the built sample game (through its link there).
if(TARGET sample_frame_bench)
    add_dependencies(sample_frame_bench zolk sample_game)
    target_compile_definitions(sample_frame_bench PRIVATE ZOLK_SAMPLE_DIR="${CMAKE_BINARY_DIR}/sample")
endif()
