# The tests that run the tools made only to write files (the sample game's media, the build-time
# generators), and the one that asks every tool for its usage: the paths of those tools, given to
# these test files alone, which then compile alone (a definition for the whole test program would
# compile all of it again).
if(TARGET zolk_tests)
    add_dependencies(zolk_tests zolk-sample-movie zolk-sample-sounds codepage-gen message-table-gen)
    set(ZOLK_TOOL_PATH_TESTS ${CMAKE_SOURCE_DIR}/tests/tools/ToolUsageTest.cpp
                             ${CMAKE_SOURCE_DIR}/tests/tools/ZolkSampleMovieToolTest.cpp)
    set_source_files_properties(${ZOLK_TOOL_PATH_TESTS} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    set_property(SOURCE ${ZOLK_TOOL_PATH_TESTS} APPEND PROPERTY COMPILE_DEFINITIONS
                 ZOLK_SAMPLE_MOVIE_TOOL="$<TARGET_FILE:zolk-sample-movie>"
                 ZOLK_SAMPLE_SOUNDS_TOOL="$<TARGET_FILE:zolk-sample-sounds>"
                 ZOLK_CODEPAGE_TOOL="$<TARGET_FILE:codepage-gen>"
                 ZOLK_MESSAGE_TABLE_TOOL="$<TARGET_FILE:message-table-gen>")
endif()
