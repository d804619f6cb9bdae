# libFuzzer targets for the sound converter (ZOLK_FUZZ, clang only; see
# ArchiveFuzz.cmake): its whole front end, and the WAVE and RF64 parser alone.
# Run from the build folder, e.g. fuzz/sound_converter_fuzz -max_total_time=600.
if(ZOLK_FUZZ)
    target_compile_options(vavor PRIVATE -fsanitize=fuzzer-no-link)
    foreach(name sound_converter_fuzz sound_wave_fuzz)
        add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/sound_converter_fuzz.cpp)
        if(name STREQUAL "sound_wave_fuzz")
            target_compile_definitions(${name} PRIVATE SOUND_FUZZ_WAVE_ONLY=1)
        endif()
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${name} PRIVATE vavor)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
endif()
