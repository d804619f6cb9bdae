# The download of event command 260: libcurl under the WinINet stand-in (platform/wininet),
# opened at the first download (platform/loader), not linked; minizip for the extraction of
# downloaded zip files.
include(${CMAKE_CURRENT_LIST_DIR}/OnDemandLibrary.cmake)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_include_directories(vavor PRIVATE ${CURL_INCLUDE_DIRS})
zolk_on_demand_library(vavor ${CURL_LINK_LIBRARIES})
target_link_libraries(zolk_engine PUBLIC PkgConfig::MINIZIP)

# The download benchmark fetches with libcurl beside the stand-in.
if(TARGET download_bench)
    target_link_libraries(download_bench PRIVATE PkgConfig::CURL)
endif()
