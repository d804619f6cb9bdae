# The movie and platform-media libraries: libogg and libtheora for the library's own Theora
# decoder (libtheora opened at the first movie, not linked); FFmpeg (libavformat, libavcodec,
# libswscale, libswresample) behind the Media Foundation and DirectShow stand-ins, opened at the
# first movie or sound they read (platform/loader), not linked. The tests make their movies with
# libtheoraenc and the ffmpeg tool, and decode them with libtheora and with FFmpeg for comparison;
# the test program opens FFmpeg at its first use as well (the hundred libraries it links would be
# loaded at the start of every test process and scanned by the leak check at its end).
include(${CMAKE_CURRENT_LIST_DIR}/OnDemandLibrary.cmake)
pkg_check_modules(OGG REQUIRED IMPORTED_TARGET ogg)
pkg_check_modules(THEORADEC REQUIRED IMPORTED_TARGET theoradec)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
target_link_libraries(vavor PUBLIC PkgConfig::OGG)
target_include_directories(vavor PUBLIC ${THEORADEC_INCLUDE_DIRS})
target_include_directories(vavor PRIVATE ${FFMPEG_INCLUDE_DIRS})
zolk_on_demand_library(vavor ${THEORADEC_LINK_LIBRARIES} ${FFMPEG_LINK_LIBRARIES})

if(TARGET zolk_tests)
    pkg_check_modules(THEORAENC REQUIRED IMPORTED_TARGET theoraenc)
    target_link_libraries(zolk_tests PRIVATE PkgConfig::THEORAENC PkgConfig::THEORADEC)
    target_include_directories(zolk_tests PRIVATE ${FFMPEG_INCLUDE_DIRS})
    zolk_on_demand_library(zolk_tests ${FFMPEG_LINK_LIBRARIES})
endif()

# The Theora benchmark makes its movie with libtheoraenc.
if(TARGET theora_decode_bench)
    pkg_check_modules(THEORAENC_BENCH REQUIRED IMPORTED_TARGET theoraenc)
    target_link_libraries(theora_decode_bench PRIVATE PkgConfig::THEORAENC_BENCH PkgConfig::THEORADEC)
endif()
