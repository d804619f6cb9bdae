# The tools' reading of their input files and writing of their output files as new regular files,
# alone or a folder's files together (tools/files), shared by the archive tool, the game builder and
# the sound tool, over the platform layer's whole-entry write.
add_library(zolk_toolfiles STATIC ${CMAKE_SOURCE_DIR}/tools/files/NewFile.cpp
                                  ${CMAKE_SOURCE_DIR}/tools/files/InputFile.cpp
                                  ${CMAKE_SOURCE_DIR}/tools/files/FolderWalk.cpp
                                  ${CMAKE_SOURCE_DIR}/tools/files/StageLayout.cpp
                                  ${CMAKE_SOURCE_DIR}/tools/files/StagedFolder.cpp
                                  ${CMAKE_SOURCE_DIR}/tools/files/KilledRuns.cpp)
target_include_directories(zolk_toolfiles PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zolk_toolfiles PUBLIC vavor)
