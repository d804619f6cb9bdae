# The test of second windows (the debug window, a message box) beside a window that shows the GL
# executor runs under Xvfb with openbox and SDL's x11 driver, as its own CTest test (the ordinary run
# leaves the suite out). As in the other real-display tests, leak checking is off in the test process.
if(ZOLK_BUILD_TESTS)
    set_property(GLOBAL APPEND PROPERTY ZOLK_SUITES_RUN_ELSEWHERE RealDisplayGlSecondWindows)
    find_program(ZOLK_XVFB_RUN_SECOND_WINDOWS xvfb-run)
    find_program(ZOLK_OPENBOX_SECOND_WINDOWS openbox)
    if(ZOLK_XVFB_RUN_SECOND_WINDOWS AND ZOLK_OPENBOX_SECOND_WINDOWS)
        add_test(NAME RealDisplayGlSecondWindows.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN_SECOND_WINDOWS} -a -s "-screen 0 1280x1024x24"
                         sh -c "${ZOLK_OPENBOX_SECOND_WINDOWS} & manager=$!; \"$0\" --gtest_filter=RealDisplayGlSecondWindows.*; status=$?; kill $manager; exit $status"
                         $<TARGET_FILE:zolk_tests>)
        set_tests_properties(RealDisplayGlSecondWindows.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    else()
        message(WARNING "xvfb-run or openbox not found: the GL second-window test is not run")
    endif()
endif()
