# CTest runs the test binary once per test suite (not once per test): a process start is costly
# under the sanitizers (about a second of CPU, a third of it the leak check at exit). After each
# link of zolk_tests this file runs again in script mode: it lists the suites and writes one CTest
# test per suite, named after it, which runs that suite's tests in one process. A failing test is
# named in the test's output.
# The full run (`make test`, which sets ZOLK_TEST_BATCHES=1 for CTest) runs the suites in batches
# instead: one process for a few consecutive suites, which saves most of the process starts. A
# batch test's name lists its suites, and its output names a failing test (and, when the process
# dies, the test it was running). Without ZOLK_TEST_BATCHES, CTest sees one test per suite as
# before: `ctest -R '^Suite$'` runs one suite alone.
# Every suite runs with ZOLK_GPU=off, so that the software goldens keep running; the suites of the
# graphics stand-ins choose their executor in-process.
# Suites that another rule runs in a setting of its own (ZOLK_SUITES_RUN_ELSEWHERE, such as the
# real-display suite under Xvfb) are left out. Suites that check what a process does the first time
# (ZOLK_SUITES_OWN_PROCESS) make a batch of their own.

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: TEST_EXECUTABLE, OUTPUT_FILE, EXCLUDED and ALONE (";" lists of suites),
    # BATCH_SIZE.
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
    set(suites "")
    foreach(line IN LISTS lines)
        # A suite line starts in column 0 and ends its name with "." (a typed suite adds a comment).
        if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
            set(suite "${CMAKE_MATCH_1}")
            if(NOT suite MATCHES "^DISABLED_" AND NOT suite IN_LIST EXCLUDED)
                list(APPEND suites "${suite}")
            endif()
        endif()
    endforeach()
    list(LENGTH suites count)
    if(NOT BATCH_SIZE GREATER 0)
        set(BATCH_SIZE 1)
    endif()

    set(environment "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;ZOLK_GPU=off")
    set(content [==[
# Written by cmake/TestSuites.cmake after each link of the test binary.
if("$ENV{ZOLK_TEST_BATCHES}" STREQUAL "" OR "$ENV{ZOLK_TEST_BATCHES}" STREQUAL "0")
]==])
    foreach(suite IN LISTS suites)
        string(APPEND content
               "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_brief=1)\n"
               "set_tests_properties([==[${suite}]==] PROPERTIES ENVIRONMENT \"${environment}\" TIMEOUT 900)\n")
    endforeach()
    string(APPEND content "else()\n")
    # Batches of consecutive suites, numbered from 1. Without --gtest_brief the output (shown
    # when the batch fails) has each test's start, so a crash or a time-out names its test.
    set(batches 0)
    set(members "")
    set(last_suite "")
    list(GET suites -1 last_suite)
    foreach(suite IN LISTS suites)
        if(suite IN_LIST ALONE)
            set(batch "${suite}")
        else()
            list(APPEND members "${suite}")
            list(LENGTH members size)
            if(size LESS BATCH_SIZE AND NOT suite STREQUAL last_suite)
                continue()
            endif()
            set(batch "${members}")
            set(members "")
        endif()
        set(filter "")
        foreach(member IN LISTS batch)
            list(APPEND filter "${member}.*")
        endforeach()
        math(EXPR batches "${batches} + 1")
        list(JOIN batch " " batch)
        list(JOIN filter ":" filter)
        set(name "Suites ${batches}: ${batch}")
        string(APPEND content
               "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
               "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT \"${environment}\" TIMEOUT 1800)\n")
    endforeach()
    string(APPEND content "endif()\n")
    file(WRITE "${OUTPUT_FILE}" "${content}")
    message(STATUS "Registered ${count} test suites (${batches} batches)")
    return()
endif()

# The asynchronous loader's suite starts and ends the loader itself, which a library start of an
# earlier suite keeps running.
set_property(GLOBAL APPEND PROPERTY ZOLK_SUITES_OWN_PROCESS VaASyncLoad)

# Suites a batch of the full run holds.
set(ZOLK_TEST_BATCH_SIZE 8 CACHE STRING "Number of test suites the full run (make test) runs in one process")

if(TARGET zolk_tests)
    set(suites_file ${CMAKE_BINARY_DIR}/zolk_tests_suites.cmake)
    set(include_file ${CMAKE_BINARY_DIR}/zolk_tests_include.cmake)
    get_property(excluded GLOBAL PROPERTY ZOLK_SUITES_RUN_ELSEWHERE)
    string(REPLACE ";" "\\;" excluded_arg "${excluded}")
    get_property(alone GLOBAL PROPERTY ZOLK_SUITES_OWN_PROCESS)
    string(REPLACE ";" "\\;" alone_arg "${alone}")
    add_custom_command(TARGET zolk_tests POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:zolk_tests> -D OUTPUT_FILE=${suites_file}
                "-DEXCLUDED=${excluded_arg}" "-DALONE=${alone_arg}" -D BATCH_SIZE=${ZOLK_TEST_BATCH_SIZE}
                -P ${CMAKE_CURRENT_LIST_FILE}
        VERBATIM)
    file(WRITE ${include_file}
         "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\n"
         "else()\n  add_test(zolk_tests_NOT_BUILT zolk_tests_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endif()
