# The vector forms of the blit spans (VaSoftImageSpanSse2, VaSoftImageSpanAvx2) are lane arithmetic
# over vector types, which UndefinedBehaviorSanitizer does not check: its checks there cover only
# loop counters and indices, and cost GCC a third of the compile time of these two objects, the
# largest of the sanitizer build. They keep AddressSanitizer on every load and store, and the span
# tests hold each vector form to the per-pixel form (VaSoftImageSpan.cpp), which keeps both
# sanitizers. The fuzz build keeps both on them too.
if(ZOLK_SANITIZE AND NOT ZOLK_FUZZ)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanSse2.cpp
                                ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanAvx2.cpp
                                PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
