# CTest runs the test binary once per test suite (not once per test): a process start costs far
# more than most tests under the sanitizers. After each link of zolk_tests this file runs again
# in script mode: it lists the suites and writes one CTest test per suite, named after it, which
# runs that suite's tests in one process. A failing test is named in the test's output.
# Every suite runs with ZOLK_GPU=off, so that the software goldens keep running; the suites of the
# graphics stand-ins choose their executor in-process. Mesa's shader disk cache stays off: its writer
# thread may still be ending at exit while LeakSanitizer stops the threads, which crashes the check.
# Suites that another rule runs in a setting of its own (ZOLK_SUITES_RUN_ELSEWHERE, such as the
# real-display suite under Xvfb) are left out.

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: TEST_EXECUTABLE, OUTPUT_FILE, EXCLUDED (a ";" list of suites).
    cmake_minimum_required(VERSION 3.25)
    set(ENV{SDL_VIDEODRIVER} dummy)
    set(ENV{SDL_AUDIODRIVER} dummy)
    execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_list_tests
                    OUTPUT_VARIABLE listing RESULT_VARIABLE result TIMEOUT 60)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed: ${result}")
    endif()
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(content "# Written by cmake/TestSuites.cmake after each link of the test binary.\n")
    set(count 0)
    foreach(line IN LISTS lines)
        # A suite line starts in column 0 and ends its name with "." (a typed suite adds a comment).
        if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
            set(suite "${CMAKE_MATCH_1}")
            if(suite MATCHES "^DISABLED_" OR suite IN_LIST EXCLUDED)
                continue()
            endif()
            string(APPEND content
                   "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_brief=1)\n"
                   "set_tests_properties([==[${suite}]==] PROPERTIES ENVIRONMENT \"SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;ZOLK_GPU=off;MESA_SHADER_CACHE_DISABLE=true\" TIMEOUT 900)\n")
            math(EXPR count "${count} + 1")
        endif()
    endforeach()
    file(WRITE "${OUTPUT_FILE}" "${content}")
    message(STATUS "Registered ${count} test suites")
    return()
endif()

if(TARGET zolk_tests)
    set(suites_file ${CMAKE_BINARY_DIR}/zolk_tests_suites.cmake)
    set(include_file ${CMAKE_BINARY_DIR}/zolk_tests_include.cmake)
    get_property(excluded GLOBAL PROPERTY ZOLK_SUITES_RUN_ELSEWHERE)
    string(REPLACE ";" "\\;" excluded_arg "${excluded}")
    add_custom_command(TARGET zolk_tests POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:zolk_tests> -D OUTPUT_FILE=${suites_file}
                "-DEXCLUDED=${excluded_arg}"
                -P ${CMAKE_CURRENT_LIST_FILE}
        VERBATIM)
    file(WRITE ${include_file}
         "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\n"
         "else()\n  add_test(zolk_tests_NOT_BUILT zolk_tests_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endif()
