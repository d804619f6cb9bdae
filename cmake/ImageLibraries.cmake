# The image decoders and writers: libpng, libjpeg, libtiff and zlib.
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
find_package(JPEG REQUIRED)
target_link_libraries(vavor PUBLIC PkgConfig::LIBPNG PkgConfig::LIBTIFF PkgConfig::ZLIB JPEG::JPEG)
