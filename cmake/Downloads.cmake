# The download of event command 260: libcurl under the WinINet stand-in
# (platform/wininet), minizip for the extraction of downloaded zip files.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(vavor PUBLIC PkgConfig::CURL)
target_link_libraries(zolk_engine PUBLIC PkgConfig::MINIZIP)

# libFuzzer target for the zip extraction front end (ZOLK_FUZZ, clang only; see
# ArchiveFuzz.cmake). Run from the build folder, e.g.
# fuzz/zip_extract_fuzz -max_total_time=600.
if(ZOLK_FUZZ)
    target_compile_options(zolk_engine PRIVATE -fsanitize=fuzzer-no-link)
    add_executable(zip_extract_fuzz ${CMAKE_SOURCE_DIR}/fuzz/zip_extract_fuzz.cpp)
    target_compile_options(zip_extract_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(zip_extract_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(zip_extract_fuzz PRIVATE zolk_engine vavor)
    set_target_properties(zip_extract_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endif()
