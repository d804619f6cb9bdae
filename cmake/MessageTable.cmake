# The message table: engine/translation/MessageTable.tsv is turned into C++ at build time
# by a small generator built for the host, and the result is compiled into the engine.

add_executable(message-table-gen ${CMAKE_SOURCE_DIR}/tools/message-table-gen.cpp)
set_target_properties(message-table-gen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(ZOLK_MESSAGE_TABLE_INPUT ${CMAKE_SOURCE_DIR}/engine/translation/MessageTable.tsv)
set(ZOLK_MESSAGE_TABLE_OUTPUT ${CMAKE_BINARY_DIR}/generated/translation/MessageTableData.cpp)

add_custom_command(
    OUTPUT ${ZOLK_MESSAGE_TABLE_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/translation
    COMMAND message-table-gen ${ZOLK_MESSAGE_TABLE_INPUT} ${ZOLK_MESSAGE_TABLE_OUTPUT}
    DEPENDS message-table-gen ${ZOLK_MESSAGE_TABLE_INPUT}
    COMMENT "Generating the message table"
    VERBATIM)

target_sources(zolk_engine PRIVATE ${ZOLK_MESSAGE_TABLE_OUTPUT})
