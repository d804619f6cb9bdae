# The GL tests that need a real display (the GL executor's present, and the Direct3D 11 back end's
# present through it) run under Xvfb with SDL's x11 driver as one CTest test of their own (the
# ordinary run skips them under the dummy driver). Mesa's GLX on Xvfb draws in software. The X
# libraries keep allocations to the end, so leak checking is off here.
if(ZOLK_BUILD_TESTS)
    find_program(ZOLK_XVFB_RUN_GL xvfb-run)
    if(ZOLK_XVFB_RUN_GL)
        add_test(NAME RealDisplayGl.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN_GL} -a -s "-screen 0 1280x720x24"
                         $<TARGET_FILE:zolk_tests> --gtest_filter=RealDisplayGl.*:RealDisplayD3D11SwapChain.*)
        set_tests_properties(RealDisplayGl.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    endif()
endif()
