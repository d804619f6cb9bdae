# The sound decoders: vorbisfile and opusfile for Ogg, libmpg123 behind the
# Audio Compression Manager stand-in, with libsamplerate for MPEG frames and
# chained Ogg links of another rate than the output's. The tests make their
# sound files with the encoders (libvorbisenc, libopusenc, LAME).
pkg_check_modules(VORBISFILE REQUIRED IMPORTED_TARGET vorbisfile)
pkg_check_modules(OPUSFILE REQUIRED IMPORTED_TARGET opusfile)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(SAMPLERATE REQUIRED IMPORTED_TARGET samplerate)
# The fuzz targets take vorbisfile from its archive, whose inner functions keep their names: the
# leak check's suppressions (fuzz/library-leaks.supp) name the one a library leak is lost in.
if(ZOLK_FUZZ)
    find_library(VORBISFILE_ARCHIVE NAMES libvorbisfile.a REQUIRED)
    pkg_check_modules(VORBIS_UNDER_ARCHIVE REQUIRED IMPORTED_TARGET vorbis ogg)
    target_link_libraries(vavor PUBLIC ${VORBISFILE_ARCHIVE} PkgConfig::VORBIS_UNDER_ARCHIVE)
endif()
target_link_libraries(vavor PUBLIC PkgConfig::VORBISFILE PkgConfig::OPUSFILE PkgConfig::MPG123
                                   PkgConfig::SAMPLERATE)

if(TARGET zolk_tests)
    pkg_check_modules(VORBISENC REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
    pkg_check_modules(OPUSENC REQUIRED IMPORTED_TARGET libopusenc)
    find_library(MP3LAME_LIBRARY mp3lame REQUIRED)
    target_link_libraries(zolk_tests PRIVATE PkgConfig::VORBISENC PkgConfig::OPUSENC ${MP3LAME_LIBRARY})
endif()

# The Vorbis benchmark encodes its three-minute piece with libvorbisenc.
if(TARGET vorbis_decode_bench)
    pkg_check_modules(VORBISENC_BENCH REQUIRED IMPORTED_TARGET vorbisenc vorbis ogg)
    target_link_libraries(vorbis_decode_bench PRIVATE PkgConfig::VORBISENC_BENCH)
endif()

# The soft-sound benchmark runs libsamplerate and SoundTouch beside the
# resampler and the time-scale transform when they are there.
if(TARGET soft_sound_bench)
    pkg_check_modules(SAMPLERATE_BENCH IMPORTED_TARGET samplerate)
    if(SAMPLERATE_BENCH_FOUND)
        target_link_libraries(soft_sound_bench PRIVATE PkgConfig::SAMPLERATE_BENCH)
        target_compile_definitions(soft_sound_bench PRIVATE ZOLK_HAVE_SAMPLERATE=1)
    endif()
    pkg_check_modules(SOUNDTOUCH_BENCH IMPORTED_TARGET soundtouch)
    if(SOUNDTOUCH_BENCH_FOUND)
        target_link_libraries(soft_sound_bench PRIVATE PkgConfig::SOUNDTOUCH_BENCH)
        target_compile_definitions(soft_sound_bench PRIVATE ZOLK_HAVE_SOUNDTOUCH=1)
    endif()
endif()
