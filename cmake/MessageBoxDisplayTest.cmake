# The message box test that reads its pixels back from a real display runs under Xvfb with SDL's
# x11 driver as its own CTest test (the ordinary run skips it under the dummy driver). The X
# libraries keep allocations to the end, so leak checking is off in it.
if(ZOLK_BUILD_TESTS)
    find_program(ZOLK_XVFB_RUN_MESSAGE_BOX xvfb-run)
    if(ZOLK_XVFB_RUN_MESSAGE_BOX)
        add_test(NAME RealDisplayMessageBox.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN_MESSAGE_BOX} -a -s "-screen 0 1280x720x24"
                         $<TARGET_FILE:zolk_tests> --gtest_filter=RealDisplayMessageBox.*)
        set_tests_properties(RealDisplayMessageBox.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    endif()
endif()
