# The window test that needs a real display runs under Xvfb with SDL's x11
# driver, as its own CTest test (the ordinary run skips it under the dummy
# driver). The X libraries keep allocations to the end, so leak checking is off.
if(ZOLK_BUILD_TESTS)
    find_program(ZOLK_XVFB_RUN xvfb-run)
    if(ZOLK_XVFB_RUN)
        add_test(NAME RealDisplayWindow.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN} -a -s "-screen 0 1280x720x24"
                         $<TARGET_FILE:zolk_tests> --gtest_filter=RealDisplayWindow.*)
        set_tests_properties(RealDisplayWindow.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    else()
        message(WARNING "xvfb-run not found: the real-display window test is not run")
    endif()
endif()
