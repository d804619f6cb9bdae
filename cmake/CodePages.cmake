# Mapping data of the code pages known to our MultiByteToWideChar, generated at
# build time from the C library's iconv by tools/codepage-gen.cpp.
add_executable(codepage-gen ${CMAKE_SOURCE_DIR}/tools/codepage-gen.cpp)
set_target_properties(codepage-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
set(ZOLK_CODEPAGE_DATA ${CMAKE_BINARY_DIR}/generated/Win32CodePageData.cpp)
add_custom_command(
    OUTPUT ${ZOLK_CODEPAGE_DATA}
    COMMAND codepage-gen ${ZOLK_CODEPAGE_DATA}
    DEPENDS codepage-gen
    COMMENT "Generating the code-page tables from iconv"
    VERBATIM)
target_sources(vavor PRIVATE ${ZOLK_CODEPAGE_DATA})
