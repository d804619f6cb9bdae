# The movie and platform-media libraries: libogg and libtheora for the library's own Theora
# decoder; FFmpeg (libavformat, libavcodec, libswscale, libswresample) behind the Media
# Foundation and DirectShow stand-ins. The tests make their movies with libtheoraenc and the
# FFmpeg encoders.
pkg_check_modules(THEORADEC REQUIRED IMPORTED_TARGET theoradec ogg)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswscale libswresample libavutil)
target_link_libraries(vavor PUBLIC PkgConfig::THEORADEC PkgConfig::FFMPEG)

if(TARGET zolk_tests)
    pkg_check_modules(THEORAENC REQUIRED IMPORTED_TARGET theoraenc)
    target_link_libraries(zolk_tests PRIVATE PkgConfig::THEORAENC)
endif()

# The Theora benchmark makes its movie with libtheoraenc.
if(TARGET theora_decode_bench)
    pkg_check_modules(THEORAENC_BENCH REQUIRED IMPORTED_TARGET theoraenc)
    target_link_libraries(theora_decode_bench PRIVATE PkgConfig::THEORAENC_BENCH)
endif()
