# The filter benchmark reads the sample game's start-up picture from the source tree.
if(TARGET graph_filter_bench)
    target_compile_definitions(graph_filter_bench PRIVATE ZOLK_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
