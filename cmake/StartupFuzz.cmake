# libFuzzer targets for the readers of start-up and of the data folder: "Game.ini", the
# archive key file, the archive probe with the start-up check, the archive-folder layer as the
# player uses it, and the database CSV import (ZOLK_FUZZ, clang only; see ArchiveFuzz.cmake).
# Run from the build folder, e.g. fuzz/archive_folder_fuzz -max_total_time=600.
if(ZOLK_FUZZ)
    target_compile_options(zolk_engine PRIVATE -fsanitize=fuzzer-no-link)
    foreach(name game_ini_fuzz archive_key_file_fuzz archive_probe_fuzz archive_folder_fuzz csv_import_fuzz)
        add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${name} PRIVATE zolk_engine vavor)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
endif()
