# The test of the batch runner itself (cmake/TestSuites.cmake): it runs batches of small suites that
# fail, crash or hang only after another suite, and checks that each batch fails and names them.
if(ZOLK_BUILD_TESTS)
    add_executable(zolk_fake_suites ${CMAKE_SOURCE_DIR}/tests/runner/FakeSuites.cpp)
    target_link_libraries(zolk_fake_suites PRIVATE GTest::gtest GTest::gtest_main)
    add_test(NAME BatchRunner
             COMMAND ${CMAKE_COMMAND} -DRUNNER=${CMAKE_SOURCE_DIR}/cmake/TestSuites.cmake
                     -DFAKE_SUITES=$<TARGET_FILE:zolk_fake_suites>
                     -P ${CMAKE_SOURCE_DIR}/tests/runner/CheckBatchRunner.cmake)
    set_tests_properties(BatchRunner PROPERTIES TIMEOUT 120)
endif()
