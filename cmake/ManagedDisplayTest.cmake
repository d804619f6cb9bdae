# The window tests that need a window manager (the main window's, and the test-play debug window's)
# run under Xvfb with openbox and SDL's x11 driver, as their own CTest test (the ordinary run leaves
# the suites out). As in the real-display tests, leak checking is off in the test process.
if(ZOLK_BUILD_TESTS)
    set_property(GLOBAL APPEND PROPERTY ZOLK_SUITES_RUN_ELSEWHERE RealDisplayManagedWindow RealDisplayDebugWindow)
    find_program(ZOLK_XVFB_RUN_MANAGED xvfb-run)
    find_program(ZOLK_OPENBOX openbox)
    if(ZOLK_XVFB_RUN_MANAGED AND ZOLK_OPENBOX)
        add_test(NAME RealDisplayManagedWindow.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN_MANAGED} -a -s "-screen 0 1280x1024x24"
                         sh -c "${ZOLK_OPENBOX} & manager=$!; \"$0\" --gtest_filter=RealDisplayManagedWindow.*:RealDisplayDebugWindow.*; status=$?; kill $manager; exit $status"
                         $<TARGET_FILE:zolk_tests>)
        set_tests_properties(RealDisplayManagedWindow.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    else()
        message(WARNING "xvfb-run or openbox not found: the window-manager test is not run")
    endif()
endif()
