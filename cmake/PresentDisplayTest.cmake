# The present test that needs a real display runs under Xvfb with SDL's x11
# driver as its own CTest test (the ordinary run skips it under the dummy driver).
if(ZOLK_BUILD_TESTS)
    find_program(ZOLK_XVFB_RUN_PRESENT xvfb-run)
    if(ZOLK_XVFB_RUN_PRESENT)
        add_test(NAME RealDisplayPresent.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN_PRESENT} -a -s "-screen 0 1280x720x24"
                         $<TARGET_FILE:zolk_tests> --gtest_filter=RealDisplayPresent.*)
        set_tests_properties(RealDisplayPresent.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    endif()
endif()
