# CTest runs the test binary once per test suite (not once per test): a process start is costly
# under the sanitizers (about a second of CPU, a third of it the leak check at exit). After each
# link of zolk_tests this file runs again in script mode: it lists the suites and writes one CTest
# test per suite, named after it, which runs that suite's tests in one process. A failing test is
# named in the test's output.
# The full run (`make test`, which sets ZOLK_TEST_BATCHES=1 for CTest) runs the suites in batches
# instead: one process for a few consecutive suites, which saves most of the process starts. A
# batch test's name lists its suites, and its output names a failing test (and, when the process
# dies, the test it was running); a suite that fails in a batch runs again in a process of its own,
# which tells whether it fails only after other suites. Without ZOLK_TEST_BATCHES, CTest sees one
# test per suite as before: `ctest -R '^Suite$'` runs one suite alone.
# Every suite runs with ZOLK_GPU=off, so that the software goldens keep running; the suites of the
# graphics stand-ins choose their executor in-process. Mesa's shader disk cache stays off: its writer
# thread may still be ending at exit while LeakSanitizer stops the threads, which crashes the check.
# The sanitizers leave __tls_get_addr alone (intercept_tls_get_addr=0): the records they keep of the
# dynamic thread-local blocks of the GL driver's libraries may hold ranges that no longer exist,
# and the leak check at exit then crashes reading them (about one process in six that drew on GL).
# The allocator keeps the memory it freed instead of giving it back to the system every few seconds
# (allocator_release_to_os_interval_ms=-1): each give-back stopped every thread of the process to
# flush its address mappings, and the memory taken again faulted in page by page, which made up a
# good part of the system time of the GL suites and of the player's runs. Every check is the same.
# llvmpipe draws in the thread that flushes its drawing (LP_NUM_THREADS=0) instead of handing it to
# a thread per processor and waiting for them: its pixels are the same, and a player's run on GL
# takes about a tenth less processor time.
# Suites that another rule runs in a setting of its own (ZOLK_SUITES_RUN_ELSEWHERE, such as the
# real-display suite under Xvfb) are left out. In the batches, suites that start parts of the
# library themselves (ZOLK_SUITES_UNSTARTED_LIBRARY) are kept apart from the suites that start the
# whole library once per process and keep it running (VaGraphicsTestSupport.h).
# A suite that runs for minutes (ZOLK_SUITES_SPLIT) is split: in both modes each of its tests is a
# CTest test of its own, named "SUITE.TEST", except the tests that share what one of them runs
# (ZOLK_SUITE_PARTS: a part names its tests as "SUITE.TEST", ":" between them), which run together
# in one CTest test named after them. The parts go first (CTest's COST): a long one started last
# would keep the whole run waiting for it.

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED RUN_SUITES)
    # Running a batch: TEST_EXECUTABLE, RUN_SUITES (suites separated by ":"). The suites run in one
    # process.
    # A batch whose process fails fails. Every suite that did not finish cleanly in it (a suite
    # with a failed test, the one that was running when the process crashed or hung, and every
    # suite after that one; all of them when the process failed after its last suite) runs again in
    # a process of its own, which tells the suites that fail by themselves from those that fail only
    # after the suites before them in one process; both are named.
    # The batch has SUITE_SECONDS for each of its suites, and a suite run again alone SUITE_SECONDS:
    # a batch that hangs ends there with its output so far and the test it was running, so that
    # the verdict comes before CTest's own time-out.
    cmake_minimum_required(VERSION 3.25)
    string(REPLACE ":" ";" RUN_SUITES "${RUN_SUITES}")
    set(filter "")
    foreach(suite IN LISTS RUN_SUITES)
        list(APPEND filter "${suite}.*")
    endforeach()
    list(JOIN filter ":" filter)
    list(LENGTH RUN_SUITES count)
    math(EXPR seconds "${SUITE_SECONDS} * ${count}")
    execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_filter=${filter} TIMEOUT ${seconds}
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    message("${output}")
    if(result EQUAL 0)
        return()
    endif()
    if(result MATCHES "timeout")
        string(REGEX MATCHALL "\\[ RUN      \\] [^ \n]+" running "${output}")
        list(POP_BACK running last)
        string(REGEX REPLACE "^\\[ RUN      \\] " "" last "${last}")
        message("==== The batch did not end within ${seconds} s (${SUITE_SECONDS} s a suite); it was running ${last}")
    else()
        message("==== The batch failed (${result})")
    endif()
    set(batchResult "${result}")
    # The suites in the order they started, and those that ended: GoogleTest opens and closes each
    # suite with "[----------] N tests from SUITE", the closing line adding "(T ms total)".
    string(REGEX MATCHALL "\\[----------\\] [0-9]+ tests? from [^ ,\n]+" opened "${output}")
    string(REGEX MATCHALL "\\[----------\\] [0-9]+ tests? from [^ ,\n]+[^\n]* \\([0-9]+ ms total\\)" closed
           "${output}")
    set(started "")
    foreach(line IN LISTS opened)
        string(REGEX REPLACE "^.* from " "" suite "${line}")
        if(suite IN_LIST RUN_SUITES AND NOT suite IN_LIST started)
            list(APPEND started "${suite}")
        endif()
    endforeach()
    set(ended "")
    foreach(line IN LISTS closed)
        string(REGEX REPLACE "^.* from ([^ ,\n]+).*" "\\1" suite "${line}")
        list(APPEND ended "${suite}")
    endforeach()
    string(REGEX MATCHALL "\n\\[  FAILED  \\] [^ .\n]+\\.[^ \n]+" failedLines "${output}")
    set(failed "")
    foreach(line IN LISTS failedLines)
        string(REGEX REPLACE "^\n\\[  FAILED  \\] ([^ .\n]+)\\..*" "\\1" suite "${line}")
        list(APPEND failed "${suite}")
    endforeach()
    # Suites to run again, and whether each one failed in the batch (rather than never ran there).
    set(again "")
    set(failedHere "")
    foreach(suite IN LISTS RUN_SUITES)
        if(suite IN_LIST failed OR (suite IN_LIST started AND NOT suite IN_LIST ended))
            list(APPEND again "${suite}")
            list(APPEND failedHere "${suite}")
        elseif(NOT suite IN_LIST started)
            list(APPEND again "${suite}")
        endif()
    endforeach()
    if(NOT failedHere)
        # The process failed after its suites (a leak or a sanitizer's report at exit): every suite
        # runs again.
        message("==== No suite failed in the batch: its process failed after them")
        set(again ${RUN_SUITES})
    endif()
    set(failing "")
    set(dependent "")
    foreach(suite IN LISTS again)
        message("==== ${suite} again, in a process of its own")
        execute_process(COMMAND ${TEST_EXECUTABLE} --gtest_filter=${suite}.* --gtest_brief=1
                        TIMEOUT ${SUITE_SECONDS}
                        OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
        message("${output}")
        if(NOT result EQUAL 0)
            if(result MATCHES "timeout")
                message("==== ${suite} did not end within ${SUITE_SECONDS} s in a process of its own")
            endif()
            message("==== ${suite} fails in a process of its own")
            list(APPEND failing "${suite}")
        elseif(suite IN_LIST failedHere)
            # The suites that ran before it in the batch.
            list(FIND started "${suite}" position)
            if(position LESS 0)
                list(LENGTH started position)
            endif()
            set(before "")
            if(position GREATER 0)
                list(SUBLIST started 0 ${position} before)
            endif()
            if(before)
                list(JOIN before " " before)
                message("==== ${suite} passes in a process of its own: it fails only after ${before} in one process")
            else()
                message("==== ${suite} passes in a process of its own: it fails only in the batch's process")
            endif()
            list(APPEND dependent "${suite}")
        endif()
    endforeach()
    set(verdict "")
    if(failing)
        list(JOIN failing " " failing)
        list(APPEND verdict "Failing suites: ${failing}")
    endif()
    if(dependent)
        list(JOIN dependent " " dependent)
        list(APPEND verdict "Suites that fail only after other suites in one process: ${dependent}")
    endif()
    if(NOT verdict)
        set(verdict "The batch failed (${batchResult}) though each of its suites passes in a process of its own")
    endif()
    list(JOIN verdict "; " verdict)
    message(FATAL_ERROR "${verdict}")
endif()

if(CMAKE_SCRIPT_MODE_FILE)
    # Script mode: TEST_EXECUTABLE, OUTPUT_FILE, EXCLUDED, APART and SPLIT (suites separated by ","),
    # PARTS (parts separated by ","), BATCH_SIZE, SUITE_SECONDS.
    cmake_minimum_required(VERSION 3.25)
    string(REPLACE "," ";" EXCLUDED "${EXCLUDED}")
    string(REPLACE "," ";" APART "${APART}")
    string(REPLACE "," ";" SPLIT "${SPLIT}")
    string(REPLACE "," ";" PARTS "${PARTS}")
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
    set(tests "") # the tests of the split suites, as SUITE.TEST
    foreach(line IN LISTS lines)
        # A suite line starts in column 0 and ends its name with "." (a typed suite adds a comment);
        # its tests follow, indented by two spaces.
        if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
            set(suite "${CMAKE_MATCH_1}")
            if(NOT suite MATCHES "^DISABLED_" AND NOT suite IN_LIST EXCLUDED)
                list(APPEND suites "${suite}")
            endif()
        elseif(line MATCHES "^  ([^ ]+)" AND suite IN_LIST SPLIT AND suite IN_LIST suites)
            set(test "${CMAKE_MATCH_1}")
            if(NOT test MATCHES "^DISABLED_")
                list(APPEND tests "${suite}.${test}")
            endif()
        endif()
    endforeach()
    # The parts of the split suites, in the order of their first tests: a test that no part names is
    # a part of its own. A part that names no test of a split suite stops the registration, so that
    # a renamed test cannot drop out of the run.
    foreach(part IN LISTS PARTS)
        string(REPLACE ":" ";" members "${part}")
        foreach(test IN LISTS members)
            if(NOT test IN_LIST tests)
                message(FATAL_ERROR "The part ${part} names ${test}, which is no test of a split suite")
            endif()
        endforeach()
    endforeach()
    set(parts "")
    foreach(test IN LISTS tests)
        set(own "${test}")
        foreach(part IN LISTS PARTS)
            string(REPLACE ":" ";" members "${part}")
            if(test IN_LIST members)
                set(own "${part}")
            endif()
        endforeach()
        if(NOT own IN_LIST parts)
            list(APPEND parts "${own}")
        endif()
    endforeach()
    if(SPLIT)
        list(REMOVE_ITEM suites ${SPLIT})
    endif()
    list(LENGTH suites count)
    list(LENGTH parts partCount)
    if(NOT BATCH_SIZE GREATER 0)
        set(BATCH_SIZE 1)
    endif()

    set(environment "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;ZOLK_GPU=off;MESA_SHADER_CACHE_DISABLE=true;LP_NUM_THREADS=0;ASAN_OPTIONS=intercept_tls_get_addr=0:allocator_release_to_os_interval_ms=-1")
    set(content [==[
# Written by cmake/TestSuites.cmake after each link of the test binary.
]==])
    # Without --gtest_brief the output of a part has each test's start, so that a time-out names it.
    foreach(part IN LISTS parts)
        string(REPLACE ":" " " name "${part}")
        string(APPEND content
               "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${part}]==])\n"
               "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT \"${environment}\" TIMEOUT 900 COST 1000)\n")
    endforeach()
    string(APPEND content [==[
if("$ENV{ZOLK_TEST_BATCHES}" STREQUAL "" OR "$ENV{ZOLK_TEST_BATCHES}" STREQUAL "0")
]==])
    foreach(suite IN LISTS suites)
        string(APPEND content
               "add_test([==[${suite}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==] --gtest_brief=1)\n"
               "set_tests_properties([==[${suite}]==] PROPERTIES ENVIRONMENT \"${environment}\" TIMEOUT 900)\n")
    endforeach()
    string(APPEND content "else()\n")
    # Batches of consecutive suites, numbered from 1; the suites of APART make batches of their
    # own. Without --gtest_brief the output (shown when the batch fails) has each test's start, so
    # a crash or a time-out names its test.
    set(batches 0)
    set(plain "")
    set(apart "")
    foreach(suite IN LISTS suites)
        if(suite IN_LIST APART)
            list(APPEND apart "${suite}")
        else()
            list(APPEND plain "${suite}")
        endif()
    endforeach()
    foreach(group IN ITEMS plain apart)
        list(LENGTH ${group} size)
        set(first 0)
        while(first LESS size)
            math(EXPR last "${first} + ${BATCH_SIZE} - 1")
            if(last GREATER_EQUAL size)
                math(EXPR last "${size} - 1")
            endif()
            set(members "")
            set(filter "")
            foreach(index RANGE ${first} ${last})
                list(GET ${group} ${index} suite)
                list(APPEND members "${suite}")
                list(APPEND filter "${suite}")
            endforeach()
            math(EXPR batches "${batches} + 1")
            list(JOIN members " " members)
            list(JOIN filter ":" filter)
            set(name "Suites ${batches}: ${members}")
            # CTest's time-out only stops a batch script that outlives its own limits: the batch
            # and, at most, each of its suites run again alone.
            math(EXPR timeout "2 * (${last} - ${first} + 1) * ${SUITE_SECONDS} + 60")
            string(APPEND content
                   "add_test([==[${name}]==] [==[${CMAKE_COMMAND}]==] [==[-DTEST_EXECUTABLE=${TEST_EXECUTABLE}]==]"
                   " [==[-DRUN_SUITES=${filter}]==] -DSUITE_SECONDS=${SUITE_SECONDS}"
                   " -P [==[${CMAKE_CURRENT_LIST_FILE}]==])\n"
                   "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT \"${environment}\" TIMEOUT ${timeout})\n")
            math(EXPR first "${last} + 1")
        endwhile()
    endforeach()
    string(APPEND content "endif()\n")
    file(WRITE "${OUTPUT_FILE}" "${content}")
    message(STATUS "Registered ${count} test suites (${batches} batches) and ${partCount} parts of split suites")
    return()
endif()

# Suites that start the sound system, the asynchronous loader, the main window, the font system or
# the model system themselves and end them again (the engine's sound suites through their sound
# scene), the audio device opened and closed by themselves (on a clock of their own or on SDL's,
# its capture made as it opens), the input system with windows of their own, or the player in
# forked children, and the suite that unloads the library's system table: each fails after a suite
# that left the whole library running.
set_property(GLOBAL APPEND PROPERTY ZOLK_SUITES_UNSTARTED_LIBRARY
    VaASyncLoad VaFileHandles VaFilePath VaFileStreams VaFileTable VaGraphicsApiWrappers
    SoundHandles SoundLoopFiles SoundStartup SoundStop SoundStopEnds StreamSounds XAudio2Slots
    SoftSoundPlayer SoftSoundRoute SoftSoundStartup SoftSounds
    SoundOutputDevice SoundOutputStartup EveryOutput/SoundRoutes Outputs/SlotRoutes MusicMidiOutput
    SoundManagerTest SoundEffectQueueHeard MidiBgmTest SoundFilesTest SoundCommandTest WindowStateTest VaFont
    ModelD3D9SkinningTest AudioStandIns StopFadeOut AudioDeviceWithoutSound AudioDeviceCapture MidiPlayback MidiChanges MidiLevel MidiLoop
    MidiThreads MidiWaitingSongs ErrorBoxWaitTest DebugLogSaveTest FunctionKeyWindowTest PlayerStartupTest VaWinAPI)

# The GPU conformance suite runs games on four back ends for minutes. The tests of what newer games
# draw share one game's runs.
set_property(GLOBAL APPEND PROPERTY ZOLK_SUITES_SPLIT GpuConformance)
set_property(GLOBAL APPEND PROPERTY ZOLK_SUITE_PARTS
    "GpuConformance.EveryFeatureDrawsOnBothBackEndsAsInSoftware:GpuConformance.TurnedZoomedAndFreeCornerPicturesDrawOnBothBackEndsAsInSoftware:GpuConformance.ZoomedStringPicturesKeepOutlineAndShadowOnBothBackEnds:GpuConformance.SqueezedWindowPicturesDrawOnBothBackEndsAsInSoftware")

# Suites a batch of the full run holds, and the time a batch has for each of its suites (the
# heaviest batch, the sample game's, takes about 140 s on a quiet machine and 900 s on one loaded
# by other builds).
set(ZOLK_TEST_BATCH_SIZE 8 CACHE STRING "Number of test suites the full run (make test) runs in one process")
set(ZOLK_TEST_SUITE_SECONDS 180 CACHE STRING "Seconds a batch of the full run has for each of its suites")

if(TARGET zolk_tests)
    set(suites_file ${CMAKE_BINARY_DIR}/zolk_tests_suites.cmake)
    set(include_file ${CMAKE_BINARY_DIR}/zolk_tests_include.cmake)
    get_property(excluded GLOBAL PROPERTY ZOLK_SUITES_RUN_ELSEWHERE)
    # "," separates the suites on the command line: an escaped ";" would reach the script as one item.
    string(REPLACE ";" "," excluded_arg "${excluded}")
    get_property(apart GLOBAL PROPERTY ZOLK_SUITES_UNSTARTED_LIBRARY)
    string(REPLACE ";" "," apart_arg "${apart}")
    get_property(split GLOBAL PROPERTY ZOLK_SUITES_SPLIT)
    string(REPLACE ";" "," split_arg "${split}")
    get_property(parts GLOBAL PROPERTY ZOLK_SUITE_PARTS)
    string(REPLACE ";" "," parts_arg "${parts}")
    add_custom_command(TARGET zolk_tests POST_BUILD
        COMMAND ${CMAKE_COMMAND} -D TEST_EXECUTABLE=$<TARGET_FILE:zolk_tests> -D OUTPUT_FILE=${suites_file}
                "-DEXCLUDED=${excluded_arg}" "-DAPART=${apart_arg}" "-DSPLIT=${split_arg}"
                "-DPARTS=${parts_arg}" -D BATCH_SIZE=${ZOLK_TEST_BATCH_SIZE}
                -D SUITE_SECONDS=${ZOLK_TEST_SUITE_SECONDS}
                -P ${CMAKE_CURRENT_LIST_FILE}
        VERBATIM)
    file(WRITE ${include_file}
         "if(EXISTS [==[${suites_file}]==])\n  include([==[${suites_file}]==])\n"
         "else()\n  add_test(zolk_tests_NOT_BUILT zolk_tests_NOT_BUILT)\nendif()\n")
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endif()
