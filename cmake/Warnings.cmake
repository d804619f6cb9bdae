# Warnings of the project's own code (every target compiles with -Wall -Wextra; the system's
# libraries come in as system headers, so what is reported is ours).
#
# GCC 12 reports -Wrestrict inside its own std::string code when it inlines the assignment or
# prepending of a short literal at -O3 (`s = "."`, `"#" + std::to_string(n)`: a two-line function
# doing either warns alone): an overlap its analysis imagines in the library, not one in our code.
# With that compiler the warning is off; overlapping copies in our code are still caught at run
# time by AddressSanitizer in the test build.
#
# ZOLK_WERROR=ON makes warnings errors with the compilers of the Debian release the project builds
# on, with which the build is known to be clean: clang 14 (the test build of `make test`, and so
# CI) and GCC 12 (the ThreadSanitizer build of CI, and the optimised build); with another compiler,
# whose new warnings nobody has seen yet, they stay warnings.
option(ZOLK_WERROR "Treat warnings in the project's own code as errors (GCC 12, clang 14)" OFF)

set(ZOLK_GCC12 OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(ZOLK_GCC12 ON)
endif()
set(ZOLK_CLANG14 OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 14
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 15)
    set(ZOLK_CLANG14 ON)
endif()
if(ZOLK_WERROR AND NOT ZOLK_GCC12 AND NOT ZOLK_CLANG14)
    message(STATUS "ZOLK_WERROR: ${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} is neither GCC 12 "
                   "nor clang 14, warnings stay warnings")
endif()

# Applied once every rule has made its targets.
function(zolk_apply_warning_options)
    get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
            continue()
        endif()
        if(ZOLK_GCC12)
            target_compile_options(${target} PRIVATE -Wno-restrict)
        endif()
        if(ZOLK_WERROR AND (ZOLK_GCC12 OR ZOLK_CLANG14))
            target_compile_options(${target} PRIVATE -Werror)
        endif()
    endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zolk_apply_warning_options)
