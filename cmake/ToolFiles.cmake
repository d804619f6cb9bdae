# The tools' writing of their output files as new regular files (tools/files), shared by the archive
# tool and the game builder, over the platform layer's whole-entry write.
add_library(zolk_toolfiles STATIC ${CMAKE_SOURCE_DIR}/tools/files/NewFile.cpp)
target_include_directories(zolk_toolfiles PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zolk_toolfiles PUBLIC vavor)
