# The sample game (games/sample), built by zolk-gamebuild into build/sample with a link to the
# player beside it: the player takes the folder of the path it is started through as its game
# folder. Its sounds (games/sample/sound) were made by zolk-sample-sounds and its movie
# (games/sample/movie) by zolk-sample-movie, which are built here to make them again.
pkg_check_modules(SAMPLE_VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
add_executable(zolk-sample-sounds ${CMAKE_SOURCE_DIR}/tools/zolk-sample-sounds.cpp)
target_link_libraries(zolk-sample-sounds PRIVATE PkgConfig::SAMPLE_VORBISENC m)
pkg_check_modules(SAMPLE_THEORAENC REQUIRED IMPORTED_TARGET theoraenc ogg)
add_executable(zolk-sample-movie ${CMAKE_SOURCE_DIR}/tools/zolk-sample-movie.cpp)
target_link_libraries(zolk-sample-movie PRIVATE PkgConfig::SAMPLE_THEORAENC m)

set(ZOLK_SAMPLE_DIR ${CMAKE_BINARY_DIR}/sample)
set(ZOLK_SAMPLE_STAMP ${ZOLK_SAMPLE_DIR}/Data/BasicData/Game.dat)
file(GLOB ZOLK_SAMPLE_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/games/sample/art/*
     ${CMAKE_SOURCE_DIR}/games/sample/sound/* ${CMAKE_SOURCE_DIR}/games/sample/movie/*)
add_custom_command(
    OUTPUT ${ZOLK_SAMPLE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${ZOLK_SAMPLE_DIR}/Data
    COMMAND $<TARGET_FILE:zolk-gamebuild> ${CMAKE_SOURCE_DIR}/games/sample/game.json ${ZOLK_SAMPLE_DIR}
    DEPENDS ${CMAKE_SOURCE_DIR}/games/sample/game.json ${ZOLK_SAMPLE_FILES} zolk-gamebuild
    COMMENT "Building the sample game"
    VERBATIM)
add_custom_target(sample_game ALL
    DEPENDS ${ZOLK_SAMPLE_STAMP}
    COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:zolk> ${ZOLK_SAMPLE_DIR}/zolk
    VERBATIM)
add_dependencies(sample_game zolk)

# The tests start the built player on generated games.
if(TARGET zolk_tests)
    add_dependencies(zolk_tests zolk)
    target_compile_definitions(zolk_tests PRIVATE ZOLK_PLAYER="$<TARGET_FILE:zolk>"
                                                  ZOLK_SAMPLE_GAME="${CMAKE_SOURCE_DIR}/games/sample/game.json")
endif()
