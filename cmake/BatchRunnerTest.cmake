# The test of the batch runner itself (cmake/TestSuites.cmake): it runs batches of small suites that
# fail, crash or hang only after another suite, and checks that each batch fails and names them.
if(ZOLK_BUILD_TESTS)
    add_executable(zolk_fake_suites ${CMAKE_SOURCE_DIR}/tests/runner/FakeSuites.cpp)
    target_link_libraries(zolk_fake_suites PRIVATE GTest::gtest GTest::gtest_main)
    # The fake suites are built without the sanitizers, which would check nothing of the project
    # there: their processes start and end in milliseconds, where the sanitizers' start and leak
    # check took a second of a loaded machine's time each, and the case of a hang, whose suites
    # have 3 s each, then ran out of time in the suites that do not hang.
    if(ZOLK_SANITIZE OR ZOLK_TSAN)
        target_compile_options(zolk_fake_suites PRIVATE -fno-sanitize=all)
        target_link_options(zolk_fake_suites PRIVATE -fno-sanitize=all)
    endif()
    add_test(NAME BatchRunner
             COMMAND ${CMAKE_COMMAND} -DRUNNER=${CMAKE_SOURCE_DIR}/cmake/TestSuites.cmake
                     -DFAKE_SUITES=$<TARGET_FILE:zolk_fake_suites>
                     -P ${CMAKE_SOURCE_DIR}/tests/runner/CheckBatchRunner.cmake)
    set_tests_properties(BatchRunner PROPERTIES TIMEOUT 120)
endif()
