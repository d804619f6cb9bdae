# The window tests that need a real display run under Xvfb with SDL's x11
# driver, as their own CTest test (the ordinary run leaves the suite out). The
# X libraries keep allocations to the end, so leak checking is off in the test
# process (the player started from it checks its own). Xlib plays the window
# manager in them (resizing, maximising, holding a window's map back). Its players and its waits
# for a held-back window take it past two minutes on a busy machine: it has three.
if(ZOLK_BUILD_TESTS)
    set_property(GLOBAL APPEND PROPERTY ZOLK_SUITES_RUN_ELSEWHERE RealDisplayWindow)
    find_package(X11)
    if(X11_FOUND AND TARGET zolk_tests)
        target_link_libraries(zolk_tests PRIVATE X11::X11)
        target_compile_definitions(zolk_tests PRIVATE ZOLK_HAVE_X11=1)
    endif()
    find_program(ZOLK_XVFB_RUN xvfb-run)
    if(ZOLK_XVFB_RUN)
        add_test(NAME RealDisplayWindow.UnderXvfb
                 COMMAND ${ZOLK_XVFB_RUN} -a -s "-screen 0 1600x1200x24"
                         $<TARGET_FILE:zolk_tests> --gtest_filter=RealDisplayWindow.*)
        set_tests_properties(RealDisplayWindow.UnderXvfb PROPERTIES
            ENVIRONMENT "SDL_VIDEODRIVER=x11;SDL_AUDIODRIVER=dummy;ASAN_OPTIONS=detect_leaks=0"
            FAIL_REGULAR_EXPRESSION "SKIPPED|FAILED"
            TIMEOUT 180)
    else()
        message(WARNING "xvfb-run not found: the real-display window test is not run")
    endif()
endif()
