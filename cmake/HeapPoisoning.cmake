# The sanitizer and fuzz builds make the library's heap visible to
# AddressSanitizer: everything but the user data of live blocks is poisoned, and
# integrity failures abort (VaHeap.h). The heap's own files (VaHeap*.cpp) are
# built without address instrumentation there, since they read and write that
# bookkeeping themselves (VaHeapInternal.h refuses a heap file built with it).
# Other builds check that the library does not reference the sanitizer.
if(ZOLK_FUZZ AND NOT ZOLK_SANITIZE)
    message(FATAL_ERROR "ZOLK_FUZZ needs -DZOLK_SANITIZE=ON")
endif()
if(ZOLK_SANITIZE)
    file(GLOB ZOLK_HEAP_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaHeap*.cpp)
    set_source_files_properties(${ZOLK_HEAP_SOURCES}
                                PROPERTIES COMPILE_OPTIONS -fno-sanitize=address
                                           COMPILE_DEFINITIONS ZOLK_HEAP_POISON=1)
elseif(ZOLK_BUILD_TESTS)
    add_test(NAME VaHeap.LibraryHasNoPoisoning
             COMMAND sh -c "if nm -u \"$1\" | grep -q __asan_; then echo 'references the sanitizer'; exit 1; fi"
                     check $<TARGET_FILE:vavor>)
endif()
