# The Direct3D 11 back end's present on a real display runs under Xvfb with SDL's x11 driver as its
# own CTest test (the ordinary run skips it under the dummy driver): the window is made for the GL
# executor, and a present reaches it through SDL's GL swap. The X libraries keep allocations to
# the end, so leak checking is off here.
if(ZOLK_BUILD_TESTS)
    find_program(ZOLK_XVFB_RUN_D3D11 xvfb-run)
    if(ZOLK_XVFB_RUN_D3D11)
        add_test(NAME RealDisplayD3D11SwapChain.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN_D3D11} -a -s "-screen 0 1280x720x24"
                         $<TARGET_FILE:zolk_tests> --gtest_filter=RealDisplayD3D11SwapChain.*)
        set_tests_properties(RealDisplayD3D11SwapChain.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 120)
    endif()
endif()
