# Runs the batch runner of cmake/TestSuites.cmake on the suites of FakeSuites.cpp and checks its
# verdicts: a batch whose process fails fails, every suite that did not finish in it runs again alone,
# and each suite is named as failing alone or only after the suites that ran before it.
# Arguments: RUNNER (cmake/TestSuites.cmake), FAKE_SUITES (the program).
cmake_minimum_required(VERSION 3.25)

# Each case: its name, the suites of the batch, whether it passes, the seconds a suite has, and
# the lines its output must hold (after "|").
set(cases
    "passing|Polluting:Passes|pass|60"
    "fails after another|Polluting:FailsAfterPolluting:Passes|fail|60|==== FailsAfterPolluting passes in a process of its own: it fails only after Polluting in one process|Suites that fail only after other suites in one process: FailsAfterPolluting"
    "fails, then crashes|Polluting:FailsAfterPolluting:CrashesAfterPolluting:FailsAlone:Passes|fail|60|==== FailsAfterPolluting passes in a process of its own: it fails only after Polluting in one process|==== CrashesAfterPolluting passes in a process of its own: it fails only after Polluting FailsAfterPolluting in one process|==== FailsAlone fails in a process of its own|==== Passes again, in a process of its own|Failing suites: FailsAlone|Suites that fail only after other suites in one process: FailsAfterPolluting CrashesAfterPolluting"
    "ends badly|Polluting:EndsBadlyAfterPolluting:Passes|fail|60|==== No suite failed in the batch: its process failed after them|==== EndsBadlyAfterPolluting again, in a process of its own|though each of its suites passes in a process of its own"
    "hangs|Polluting:HangsAfterPolluting:FailsAlone|fail|3|it was running HangsAfterPolluting.FindsNoMark|==== HangsAfterPolluting passes in a process of its own: it fails only after Polluting in one process|==== FailsAlone fails in a process of its own|Failing suites: FailsAlone")

# The verdicts follow from the order of the suites in the batch: no shuffling here.
unset(ENV{GTEST_SHUFFLE})
unset(ENV{GTEST_RANDOM_SEED})

set(wrong "")
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(POP_FRONT fields name suites expected seconds)
    execute_process(COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=${FAKE_SUITES} -DRUN_SUITES=${suites}
                            -DSUITE_SECONDS=${seconds} -P ${RUNNER}
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    # CMake breaks and indents the text of an error: its words are joined again for the search.
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    set(problems "")
    if(expected STREQUAL "pass" AND NOT result EQUAL 0)
        list(APPEND problems "the batch failed")
    elseif(expected STREQUAL "fail" AND result EQUAL 0)
        list(APPEND problems "the batch passed")
    endif()
    foreach(line IN LISTS fields)
        string(FIND "${flat}" "${line}" at)
        if(at LESS 0)
            list(APPEND problems "no \"${line}\"")
        endif()
    endforeach()
    if(problems)
        list(JOIN problems "\n  " problems)
        string(APPEND wrong "${name}:\n  ${problems}\n---- its output:\n${output}\n")
    endif()
endforeach()

# The registration of a split suite: a part's tests in one CTest test named after them, every other
# test alone, none of them in a batch or a suite's test; a part that names no test stops it.
set(registered "${CMAKE_CURRENT_BINARY_DIR}/batch-runner-parts.cmake")
foreach(parts IN ITEMS "InParts.First:InParts.Third" "InParts.First:InParts.Fourth")
    file(REMOVE "${registered}")
    execute_process(COMMAND ${CMAKE_COMMAND} -DTEST_EXECUTABLE=${FAKE_SUITES} -DOUTPUT_FILE=${registered}
                            -DSPLIT=InParts -DPARTS=${parts} -DBATCH_SIZE=3 -DSUITE_SECONDS=60 -P ${RUNNER}
                    OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE result)
    string(REGEX REPLACE "[ \n]+" " " flat "${output}")
    set(problems "")
    if(parts MATCHES "Fourth")
        if(result EQUAL 0)
            list(APPEND problems "the registration went on")
        endif()
        string(FIND "${flat}" "names InParts.Fourth, which is no test" at)
        if(at LESS 0)
            list(APPEND problems "no word of InParts.Fourth")
        endif()
    else()
        file(READ "${registered}" content)
        string(REGEX MATCHALL "add_test\\(\\[==\\[[^]]*InParts[^\n]*" entries "${content}")
        set(expected
            "add_test([==[InParts.First InParts.Third]==] [==[${FAKE_SUITES}]==] [==[--gtest_filter=InParts.First:InParts.Third]==])"
            "add_test([==[InParts.Second]==] [==[${FAKE_SUITES}]==] [==[--gtest_filter=InParts.Second]==])")
        # A suite's test or a batch of InParts would be named after it too.
        if(NOT result EQUAL 0 OR NOT entries STREQUAL expected)
            list(APPEND problems "InParts registered as: ${entries}")
        endif()
    endif()
    if(problems)
        list(JOIN problems "\n  " problems)
        string(APPEND wrong "parts ${parts}:\n  ${problems}\n---- its output:\n${output}\n")
    endif()
endforeach()
file(REMOVE "${registered}")

if(wrong)
    message(FATAL_ERROR "${wrong}")
endif()
