# The archive tool: packs, lists and extracts data archives; the walk and the extraction of an
# archive's tree are a library that the tests use in process too.
add_library(zolk_archivetree STATIC ${CMAKE_SOURCE_DIR}/tools/archive/ArchiveTree.cpp)
target_include_directories(zolk_archivetree PUBLIC ${CMAKE_SOURCE_DIR}/tools)
target_link_libraries(zolk_archivetree PUBLIC vavor zolk_toolfiles)
add_executable(zolk-archive ${CMAKE_SOURCE_DIR}/tools/zolk-archive.cpp)
target_link_libraries(zolk-archive PRIVATE zolk_archivetree zolk_engine vavor)

# The tool's own tests run the built program.
if(TARGET zolk_tests)
    target_link_libraries(zolk_tests PRIVATE zolk_archivetree)
    add_dependencies(zolk_tests zolk-archive)
    target_compile_definitions(zolk_tests PRIVATE ZOLK_ARCHIVE_TOOL="$<TARGET_FILE:zolk-archive>")
endif()

# The archive benchmark runs zlib's inflate next to the LZ decoder when zlib is there, and the
# tool's extraction.
if(TARGET archive_bench)
    target_link_libraries(archive_bench PRIVATE zolk_archivetree)
    find_package(ZLIB)
    if(ZLIB_FOUND)
        target_link_libraries(archive_bench PRIVATE ZLIB::ZLIB)
        target_compile_definitions(archive_bench PRIVATE ZOLK_HAVE_ZLIB=1)
    endif()
endif()
