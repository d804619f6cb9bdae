# The game data tools: zolk-data (a data file as JSON) and zolk-gamebuild (a game folder from a
# JSON description), over one record <-> JSON mapping in tools/gamejson.
find_package(nlohmann_json 3 REQUIRED)

file(GLOB ZOLK_GAMEJSON_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/gamejson/*.cpp)
add_library(zolk_gamejson STATIC ${ZOLK_GAMEJSON_SOURCES})
target_include_directories(zolk_gamejson PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zolk_gamejson PUBLIC zolk_engine vavor zolk_toolfiles nlohmann_json::nlohmann_json)

add_executable(zolk-data ${CMAKE_SOURCE_DIR}/tools/zolk-data.cpp)
target_link_libraries(zolk-data PRIVATE zolk_gamejson)
add_executable(zolk-gamebuild ${CMAKE_SOURCE_DIR}/tools/zolk-gamebuild.cpp)
target_link_libraries(zolk-gamebuild PRIVATE zolk_gamejson)

# The tests use the mapping in process and run the built tools.
if(TARGET zolk_tests)
    target_link_libraries(zolk_tests PRIVATE zolk_gamejson)
    add_dependencies(zolk_tests zolk-data zolk-gamebuild)
    target_compile_definitions(zolk_tests PRIVATE ZOLK_DATA_TOOL="$<TARGET_FILE:zolk-data>"
                                                  ZOLK_GAMEBUILD_TOOL="$<TARGET_FILE:zolk-gamebuild>")
endif()

# The description reader's benchmark runs the game builder's reader, and the built game builder.
if(TARGET description_parse_bench)
    target_link_libraries(description_parse_bench PRIVATE zolk_gamejson)
    add_dependencies(description_parse_bench zolk-gamebuild)
    target_compile_definitions(description_parse_bench PRIVATE ZOLK_GAMEBUILD_TOOL="$<TARGET_FILE:zolk-gamebuild>")
endif()
