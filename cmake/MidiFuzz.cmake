# libFuzzer target for standard MIDI files (ZOLK_FUZZ, clang only; see ArchiveFuzz.cmake): the
# checking scan, and FluidSynth's player on what it accepts.
# Run from the build folder, e.g. fuzz/midi_file_fuzz -max_total_time=600.
if(ZOLK_FUZZ)
    target_compile_options(vavor PRIVATE -fsanitize=fuzzer-no-link)
    add_executable(midi_file_fuzz ${CMAKE_SOURCE_DIR}/fuzz/midi_file_fuzz.cpp)
    target_compile_options(midi_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(midi_file_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(midi_file_fuzz PRIVATE vavor)
    set_target_properties(midi_file_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
