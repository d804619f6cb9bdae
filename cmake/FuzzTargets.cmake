# libFuzzer targets for every reader of outside data: archives and their codecs, the game-data
# and start-up readers, image, sound, MIDI, movie and zip decoders. Built only with clang and
# the sanitizers (`make fuzz`: CC=clang CXX=clang++ cmake -DZOLK_FUZZ=ON -DZOLK_SANITIZE=ON
# -DZOLK_BUILD_TESTS=OFF), never by the tests. Run them from the build folder, e.g.
# fuzz/archive_reader_fuzz -max_total_time=600.
option(ZOLK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
if(NOT ZOLK_FUZZ)
    return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZOLK_FUZZ needs clang: configure with CC=clang CXX=clang++")
endif()

# The library and the engine are instrumented for coverage; the targets bring libFuzzer's main.
# They are optimised (-O1, which keeps the assertions and frame pointers of the debug build): the
# sanitizers' checks on unoptimised code made most targets several times slower.
target_compile_options(vavor PRIVATE -fsanitize=fuzzer-no-link -O1)
target_compile_options(zolk_engine PRIVATE -fsanitize=fuzzer-no-link -O1)

# zolk_add_fuzz_target(<name> <source in fuzz/> [DEFINE <definition>]): fuzz/<name> linked
# with the engine and the library, the image libraries' messages silenced (quiet_decoders.cpp;
# libtiff, which the library opens at its first TIFF, is linked for it, so that the library's
# opening finds the same libtiff with its handlers silenced), the decoding libraries' own leaks
# passed over (library_leaks.cpp, library-leaks.supp).
pkg_check_modules(LIBTIFF REQUIRED IMPORTED_TARGET libtiff-4)
function(zolk_add_fuzz_target name source)
    cmake_parse_arguments(FUZZ "" "DEFINE" "" ${ARGN})
    add_executable(${name} ${CMAKE_SOURCE_DIR}/fuzz/${source} ${CMAKE_SOURCE_DIR}/fuzz/quiet_decoders.cpp
                           ${CMAKE_SOURCE_DIR}/fuzz/library_leaks.cpp)
    target_compile_definitions(${name} PRIVATE
                               ZOLK_FUZZ_LEAK_SUPPRESSIONS="${CMAKE_SOURCE_DIR}/fuzz/library-leaks.supp")
    if(FUZZ_DEFINE)
        target_compile_definitions(${name} PRIVATE ${FUZZ_DEFINE})
    endif()
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined -O1)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_libraries(${name} PRIVATE zolk_engine vavor PkgConfig::LIBTIFF ${CMAKE_DL_LIBS})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()

# One source each: the archive reader and its codecs; the game-data readers; the readers of
# start-up and of the data folder ("Game.ini", the archive key file, the archive probe with
# the start-up check, the archive-folder layer as the player uses it, the database CSV
# import); standard MIDI files (the checking scan, and FluidSynth's player on what it
# accepts) and the MIDI sequencer playing them; Theora movies and the other movies of the platform players; the zip extraction of
# downloads, the journal of an extraction that the next start reads, and the download's URL and response handling; private font files; the icon list;
# loop-point files; the text control codes of game texts; the image decoder chain with its load
# options and alpha side image.
foreach(name archive_reader_fuzz archive_lz_fuzz archive_huffman_fuzz
             game_dat_fuzz common_event_fuzz map_file_fuzz tileset_fuzz database_fuzz save_file_fuzz
             game_ini_fuzz archive_key_file_fuzz archive_probe_fuzz archive_folder_fuzz csv_import_fuzz
             midi_file_fuzz midi_play_fuzz theora_fuzz platform_movie_fuzz zip_extract_fuzz zip_journal_fuzz download_fuzz
             private_font_fuzz icon_list_fuzz loop_file_fuzz text_codes_fuzz image_chain_fuzz)
    zolk_add_fuzz_target(${name} ${name}.cpp)
endforeach()

# The image decoders, one target per decoder from one source.
foreach(pair bmp:DecodeBmpImage tga:DecodeTgaImage dds:DecodeDdsImage bgra:DecodeRawBgraImage
             dbim:DecodeDbimImage png:LoadPngImage libpng:LoadPngImageWithLibpng
             jpeg:LoadJpegImage tiff:LoadTiffImage)
    string(REPLACE ":" ";" parts ${pair})
    list(GET parts 0 short)
    list(GET parts 1 decoder)
    zolk_add_fuzz_target(image_${short}_fuzz image_files_fuzz.cpp DEFINE IMAGE_FUZZ_DECODER=${decoder})
endforeach()

# The sound converter: its own and ACM decoders, the WAVE and RF64 parser alone, and the
# platform decoders (DirectShow MP3 and Media Foundation over FFmpeg, on their own threads).
zolk_add_fuzz_target(sound_converter_fuzz sound_converter_fuzz.cpp)
zolk_add_fuzz_target(sound_wave_fuzz sound_converter_fuzz.cpp DEFINE SOUND_FUZZ_WAVE_ONLY=1)
zolk_add_fuzz_target(sound_platform_fuzz sound_converter_fuzz.cpp DEFINE SOUND_FUZZ_PLATFORM=1)

# Their seeds, made at build time: one short file of every codec the converter decodes, in
# fuzz/seeds/sound of the build folder.
set(ZOLK_SOUND_SEEDS ${CMAKE_BINARY_DIR}/fuzz/seeds/sound)
add_custom_command(OUTPUT ${ZOLK_SOUND_SEEDS}/pcm-u8.wav
    COMMAND bash ${CMAKE_SOURCE_DIR}/fuzz/make-sound-seeds.sh ${ZOLK_SOUND_SEEDS}
    DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/make-sound-seeds.sh
    COMMENT "Sound seeds of the fuzz targets")
add_custom_target(sound_fuzz_seeds ALL DEPENDS ${ZOLK_SOUND_SEEDS}/pcm-u8.wav)

# The seeds of every other target, made at build time: a few small valid inputs of each format in
# the target's own layout, in fuzz/seeds/<target> of the build folder (fuzz/make-seeds.py: from the
# sample game, the test font, ffmpeg's encoders, the archive tool and the targets that write their
# own seeds).
set(ZOLK_FUZZ_SEEDS ${CMAKE_BINARY_DIR}/fuzz/seeds/formats)
add_custom_command(OUTPUT ${ZOLK_FUZZ_SEEDS}/image_chain_fuzz/png
    COMMAND python3 ${CMAKE_SOURCE_DIR}/fuzz/make-seeds.py ${ZOLK_FUZZ_SEEDS} ${CMAKE_SOURCE_DIR}
            ${CMAKE_BINARY_DIR}/sample ${CMAKE_BINARY_DIR}/fuzz $<TARGET_FILE:zolk-archive>
    DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/make-seeds.py sample_game zolk-archive archive_folder_fuzz archive_lz_fuzz
            archive_huffman_fuzz ${CMAKE_SOURCE_DIR}/tests/engine/world/fixtures/sample_previous.sav
            ${CMAKE_SOURCE_DIR}/tests/fixtures/fonts/ZolkTestSans.ttf
    COMMENT "Format seeds of the fuzz targets")
add_custom_target(format_fuzz_seeds ALL DEPENDS ${ZOLK_FUZZ_SEEDS}/image_chain_fuzz/png)
