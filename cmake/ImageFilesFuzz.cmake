# libFuzzer targets for the image decoders, one per decoder from one
# source (ZOLK_FUZZ, clang only; see ArchiveFuzz.cmake). Run from the build
# folder, e.g. fuzz/image_bmp_fuzz -max_total_time=300.
if(ZOLK_FUZZ)
    target_compile_options(vavor PRIVATE -fsanitize=fuzzer-no-link)
    foreach(pair bmp:DecodeBmpImage tga:DecodeTgaImage dds:DecodeDdsImage bgra:DecodeRawBgraImage
                 dbim:DecodeDbimImage png:LoadPngImage libpng:LoadPngImageWithLibpng
                 jpeg:LoadJpegImage tiff:LoadTiffImage)
        string(REPLACE ":" ";" parts ${pair})
        list(GET parts 0 short)
        list(GET parts 1 decoder)
        set(name image_${short}_fuzz)
        add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/image_files_fuzz.cpp)
        target_compile_definitions(${name} PRIVATE IMAGE_FUZZ_DECODER=${decoder})
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
        target_link_libraries(${name} PRIVATE vavor)
        set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    endforeach()
endif()
