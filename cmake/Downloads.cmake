# The download of event command 260: libcurl under the WinINet stand-in
# (platform/wininet), minizip for the extraction of downloaded zip files.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(MINIZIP REQUIRED IMPORTED_TARGET minizip)
target_link_libraries(vavor PUBLIC PkgConfig::CURL)
target_link_libraries(zolk_engine PUBLIC PkgConfig::MINIZIP)
