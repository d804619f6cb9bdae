# Files the tests read from the source tree (golden images and fixtures).
if(TARGET zolk_tests)
    target_compile_definitions(zolk_tests PRIVATE ZOLK_TEST_DATA="${CMAKE_SOURCE_DIR}/tests")
endif()
