# The shader packs that the library carries: zolk-shaderpack writes them at build time, from the
# library's pack layout through its archive writer, LZ coder and pack-text encoder, as one source of
# character arrays, compiled into zolk_shaderpacks; every program that links the library links them.
# The tool itself links the library's archive file with empty texts of its own (the packs it writes
# cannot be in it yet), so it takes the library's other link items without the packs.
add_executable(zolk-shaderpack ${CMAKE_SOURCE_DIR}/tools/zolk-shaderpack.cpp)
set_target_properties(zolk-shaderpack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
add_dependencies(zolk-shaderpack vavor)
target_include_directories(zolk-shaderpack PRIVATE $<TARGET_PROPERTY:vavor,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(
    zolk-shaderpack
    PRIVATE $<TARGET_FILE:vavor>
            "$<FILTER:$<TARGET_PROPERTY:vavor,INTERFACE_LINK_LIBRARIES>,EXCLUDE,^zolk_shaderpacks$>")

set(ZOLK_SHADER_PACKS ${CMAKE_BINARY_DIR}/generated/shaderpacks/ShaderPackTexts.cpp)
add_custom_command(
    OUTPUT ${ZOLK_SHADER_PACKS}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/shaderpacks
    COMMAND zolk-shaderpack ${ZOLK_SHADER_PACKS}
    DEPENDS zolk-shaderpack
    COMMENT "Writing the shader packs"
    VERBATIM)
add_library(zolk_shaderpacks STATIC ${ZOLK_SHADER_PACKS})
target_include_directories(zolk_shaderpacks PRIVATE ${CMAKE_SOURCE_DIR}/Source/Library/Main)
target_link_libraries(vavor INTERFACE zolk_shaderpacks)

# The tests run the tool again and compare its output with the packs that were built.
if(TARGET zolk_tests)
    add_dependencies(zolk_tests zolk-shaderpack)
    target_compile_definitions(zolk_tests PRIVATE ZOLK_SHADERPACK_TOOL="$<TARGET_FILE:zolk-shaderpack>"
                                                  ZOLK_SHADER_PACKS_SOURCE="${ZOLK_SHADER_PACKS}")
endif()
