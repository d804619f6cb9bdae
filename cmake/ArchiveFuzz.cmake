# libFuzzer targets for the archive reader and the codecs' decoders. Built only
# with clang: CC=clang CXX=clang++ cmake -DZOLK_FUZZ=ON -DZOLK_SANITIZE=ON
# -DZOLK_BUILD_TESTS=OFF; never by the tests. Run them from the build folder,
# e.g. fuzz/archive_reader_fuzz -max_total_time=300.
option(ZOLK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(ZOLK_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "ZOLK_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    # The library is instrumented for coverage; the targets bring libFuzzer's main.
    target_compile_options(vavor PRIVATE -fsanitize=fuzzer-no-link)
    foreach(name archive_reader_fuzz archive_lz_fuzz archive_huffman_fuzz)
        add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}.cpp)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${name} PRIVATE vavor)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
endif()
