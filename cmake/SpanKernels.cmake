# The vector forms of the blit spans (VaSoftImageSpanSse2, VaSoftImageSpanAvx2) are lane arithmetic
# over vector types, which UndefinedBehaviorSanitizer does not check: its checks there cover only
# loop counters and indices, and cost a third of the compile time of the two largest objects of the
# sanitizer build. They keep AddressSanitizer on every load and store, and the span tests hold each
# vector form to the per-pixel form (VaSoftImageSpan.cpp), which keeps both sanitizers. The fuzz
# build keeps both on them too.
if(ZOLK_SANITIZE AND NOT ZOLK_FUZZ)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanSse2.cpp
                                ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanAvx2.cpp
                                PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
# AddressSanitizer checks the many loads and stores of the kernels' template forms through calls
# instead of inline code: the same checks, with far less code to generate (a third of the largest
# object's compile time) and no measurable cost in the span tests.
if(ZOLK_SANITIZE AND NOT ZOLK_FUZZ AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set_property(SOURCE ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpan.cpp
                        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanSse2.cpp
                        ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanAvx2.cpp
                 APPEND PROPERTY COMPILE_OPTIONS --param=asan-instrumentation-with-call-threshold=0)
endif()
