# The sound tool: decodes a sound file through the sound converter into a WAVE file.
add_executable(zolk-sound ${CMAKE_SOURCE_DIR}/tools/zolk-sound.cpp)
target_link_libraries(zolk-sound PRIVATE vavor)
