# The sound tool: decodes a sound file through the sound converter into a WAVE file.
add_executable(zolk-sound ${CMAKE_SOURCE_DIR}/tools/zolk-sound.cpp)
target_link_libraries(zolk-sound PRIVATE vavor zolk_toolfiles)

# The tool's own tests run the built program.
if(TARGET zolk_tests)
    add_dependencies(zolk_tests zolk-sound)
    target_compile_definitions(zolk_tests PRIVATE ZOLK_SOUND_TOOL="$<TARGET_FILE:zolk-sound>")
endif()
