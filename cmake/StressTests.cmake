# The library's multithreaded tests as one program of their own, built by the ThreadSanitizer
# configuration (ZOLK_TSAN; `make tsan`): loader threads, queued file handles, handle kinds,
# locks and worker threads, the allocator, the log, and the MIDI sequencer's threads (the game's,
# its own reading the sound font, and the audio device's on SDL's dummy driver; FluidSynth is
# opened at run time by the library, as in the player).
if(ZOLK_TSAN AND TARGET vavor)
    set(ZOLK_STRESS_TEST_SOURCES
        ${CMAKE_SOURCE_DIR}/tests/Library/Main/VaASyncLoadTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/Library/Main/VaFileTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/Library/Main/VaHandleTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/Library/Main/VaLogTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/Library/Main/VaMemoryTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/Library/Main/Windows/VaThreadWinTest.cpp
        ${CMAKE_SOURCE_DIR}/tests/platform/midi/MidiThreadsTest.cpp)
    add_executable(zolk_stress_tests ${ZOLK_STRESS_TEST_SOURCES})
    target_link_libraries(zolk_stress_tests PRIVATE vavor GTest::gtest GTest::gtest_main)
    add_test(NAME StressUnderThreadSanitizer COMMAND zolk_stress_tests)
    # GLib (under FluidSynth) passes the blocks of its slice allocator from a thread that ends to the
    # next ones behind its own futex locks, which ThreadSanitizer does not see: taken from malloc
    # instead (G_SLICE=always-malloc), the blocks of the many threads that read sound fonts are not
    # reported as shared without order.
    set_tests_properties(StressUnderThreadSanitizer PROPERTIES ENVIRONMENT
        "SDL_VIDEODRIVER=dummy;SDL_AUDIODRIVER=dummy;G_SLICE=always-malloc;TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_SOURCE_DIR}/tools/tsan-suppressions.txt")
endif()
