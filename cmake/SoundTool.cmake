# The sound tool: decodes a sound file through the sound converter into a WAVE file
# (tools/sound, which the tests also run in process).
add_library(zolk_soundtool STATIC ${CMAKE_SOURCE_DIR}/tools/sound/SoundToWave.cpp)
target_include_directories(zolk_soundtool PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zolk_soundtool PUBLIC vavor zolk_toolfiles)
add_executable(zolk-sound ${CMAKE_SOURCE_DIR}/tools/zolk-sound.cpp)
target_link_libraries(zolk-sound PRIVATE zolk_soundtool)

# The tool's own tests run the built program, and its decode in process.
if(TARGET zolk_tests)
    target_link_libraries(zolk_tests PRIVATE zolk_soundtool)
    add_dependencies(zolk_tests zolk-sound)
    target_compile_definitions(zolk_tests PRIVATE ZOLK_SOUND_TOOL="$<TARGET_FILE:zolk-sound>")
endif()
