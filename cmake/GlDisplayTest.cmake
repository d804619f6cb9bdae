# The GL executor's test that needs a real display runs under Xvfb with SDL's x11 driver as its
# own CTest test (the ordinary run skips it under the dummy driver). Mesa's GLX on Xvfb draws in
# software. The X libraries keep allocations to the end, so leak checking is off here.
if(ZOLK_BUILD_TESTS)
    find_program(ZOLK_XVFB_RUN_GL xvfb-run)
    if(ZOLK_XVFB_RUN_GL)
        add_test(NAME RealDisplayGl.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN_GL} -a -s "-screen 0 1280x720x24"
                         $<TARGET_FILE:zolk_tests> --gtest_filter=RealDisplayGl.*)
        set_tests_properties(RealDisplayGl.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    endif()
endif()
