# Unity builds: the sources of the tests, the library and the engine are compiled in batches of a
# few files of one folder, so that the headers they share (the standard library, GoogleTest, the
# library's and the engine's) are read once per batch and the inline functions and templates they
# use are compiled, instrumented and linked once per batch instead of once per file. A file in a
# batch sees the names the files before it declare: helpers in anonymous namespaces need names of
# their own within their folder (a helper that two files need lives in the folder's support
# header). Files with options of their own and generated files are compiled alone, and so are files that include the
# X11 headers, whose macros (True, False, None, Status…) would rename what the files after them
# declare, and files that choose their own instruction set. The optimised build compiles the
# library and the engine file by file, as its benchmarks measure them.
# -DZOLK_UNITY_BUILD=OFF compiles every file alone.
option(ZOLK_UNITY_BUILD "Compile the sources in batches" ON)
set(ZOLK_UNITY_BATCH_SIZE 8 CACHE STRING "Number of files of one folder compiled together")
# Test and engine files share more of their headers and templates than the library's: with GCC,
# batches of 16 took about a third less processor time than batches of 8, at about 1.3 GB of
# compiler memory each (clang, the test build's compiler, needs about 0.9 GB).
set(ZOLK_UNITY_TEST_BATCH_SIZE 16 CACHE STRING "Number of test files of one folder compiled together")
set(ZOLK_UNITY_ENGINE_BATCH_SIZE 16 CACHE STRING "Number of engine files of one folder compiled together")

# zolk_unity_batches(<target> <size>): groups the target's .cpp files into batches of <size>
# files of one folder each.
function(zolk_unity_batches target size)
    get_target_property(sources ${target} SOURCES)
    set(batched "")
    foreach(source IN LISTS sources)
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
        get_source_file_property(options ${source} COMPILE_OPTIONS)
        get_source_file_property(generated ${source} GENERATED)
        if(alone OR options OR generated OR NOT EXISTS ${source})
            continue()
        endif()
        file(STRINGS ${source} alone REGEX "#include <(SDL_syswm\\.h|X11/)|#pragma GCC target" LIMIT_COUNT 1)
        if(alone)
            continue()
        endif()
        get_filename_component(folder ${source} DIRECTORY)
        file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
        string(MAKE_C_IDENTIFIER "${target}_${folder}" key)
        if(NOT DEFINED count_${key})
            set(count_${key} 0)
        endif()
        math(EXPR batch "${count_${key}} / ${size}")
        math(EXPR count_${key} "${count_${key}} + 1")
        set_source_files_properties(${source} PROPERTIES UNITY_GROUP ${key}_${batch})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
endfunction()

# The pixel kernels of the spans and shapes cost their own code generation (hundreds of forms of
# one template), not the headers: alone, they compile in parallel with the rest, the forms of
# each form and source kind in files of their own (VaSoftImageSpanAvx2Alpha32.cpp,
# VaSoftShapesTexel16.cpp and the like).
file(GLOB ZOLK_KERNEL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpan*.cpp
     ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftShapesTexel*.cpp)
set_source_files_properties(${ZOLK_KERNEL_SOURCES} ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftShapes.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The font system's Windows text declarations and the window features' clash in one unit: the
# tests' font helper and the texel mapping test, which draws text, compile alone.
set_source_files_properties(${CMAKE_SOURCE_DIR}/tests/Library/Main/Windows/D3D9BackEndTestSupport.cpp
                            ${CMAKE_SOURCE_DIR}/tests/Library/Main/Windows/VaGraphicsTexelMappingOnGlTest.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

if(ZOLK_UNITY_BUILD AND TARGET zolk_tests)
    zolk_unity_batches(zolk_tests ${ZOLK_UNITY_TEST_BATCH_SIZE})
endif()
# The description tools' library: its few files share the JSON library's templates, which cost
# most of their compile time.
if(ZOLK_UNITY_BUILD AND TARGET zolk_gamejson)
    zolk_unity_batches(zolk_gamejson ${ZOLK_UNITY_BATCH_SIZE})
endif()
if(ZOLK_UNITY_BUILD AND NOT CMAKE_BUILD_TYPE STREQUAL "Release")
    zolk_unity_batches(vavor ${ZOLK_UNITY_BATCH_SIZE})
    zolk_unity_batches(zolk_engine ${ZOLK_UNITY_ENGINE_BATCH_SIZE})
endif()
