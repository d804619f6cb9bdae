# libFuzzer target for the Theora movie front end (ZOLK_FUZZ, clang only; see ArchiveFuzz.cmake):
# Ogg pages, the Theora headers and the frame-table scan, then a few frames of a stream that opens.
# Run from the build folder, e.g. fuzz/theora_fuzz -max_total_time=600.
if(ZOLK_FUZZ)
    add_executable(theora_fuzz ${CMAKE_SOURCE_DIR}/fuzz/theora_fuzz.cpp)
    target_compile_options(theora_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(theora_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(theora_fuzz PRIVATE vavor)
    set_target_properties(theora_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
