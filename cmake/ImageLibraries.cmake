# The image decoders and writers: libpng, libjpeg, libtiff and zlib. libtiff is opened at the
# first TIFF read (platform/loader), not linked; the tests make their TIFF files with it.
include(${CMAKE_CURRENT_LIST_DIR}/OnDemandLibrary.cmake)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(ZLIB REQUIRED IMPORTED_TARGET zlib)
find_package(JPEG REQUIRED)
target_link_libraries(vavor PUBLIC PkgConfig::LIBPNG PkgConfig::ZLIB JPEG::JPEG)
target_include_directories(vavor PRIVATE ${LIBTIFF_INCLUDE_DIRS})
zolk_on_demand_library(vavor ${LIBTIFF_LINK_LIBRARIES})

if(TARGET zolk_tests)
    target_link_libraries(zolk_tests PRIVATE PkgConfig::LIBTIFF)
endif()
