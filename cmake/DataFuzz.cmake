# libFuzzer targets for the game-data readers, built with the archive targets
# (ZOLK_FUZZ, clang only; see ArchiveFuzz.cmake). Run from the build folder,
# e.g. fuzz/map_file_fuzz -max_total_time=300.
if(ZOLK_FUZZ)
    target_compile_options(zolk_engine PRIVATE -fsanitize=fuzzer-no-link)
    foreach(name game_dat_fuzz common_event_fuzz map_file_fuzz tileset_fuzz database_fuzz save_file_fuzz)
        add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${name} PRIVATE zolk_engine vavor)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
endif()
