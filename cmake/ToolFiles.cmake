# The tools' writing of their output files as new regular files (tools/files), shared by the archive
# tool and the game builder.
add_library(zolk_toolfiles STATIC ${CMAKE_SOURCE_DIR}/tools/files/NewFile.cpp)
target_include_directories(zolk_toolfiles PUBLIC ${CMAKE_SOURCE_DIR}/tools)
