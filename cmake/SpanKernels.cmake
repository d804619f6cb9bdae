# The vector forms of the blit spans (VaSoftImageSpanSse2*.cpp, VaSoftImageSpanAvx2*.cpp) are lane
# arithmetic over vector types, which UndefinedBehaviorSanitizer does not check: its checks there
# cover only loop counters and indices, and cost GCC a third of their compile time. They keep
# AddressSanitizer on every load and store, and the span tests hold each vector form to the
# per-pixel form (VaSoftImageSpanScalar*.cpp), which keeps both sanitizers. The fuzz build keeps
# both on them too.
if(ZOLK_SANITIZE AND NOT ZOLK_FUZZ)
    file(GLOB ZOLK_SPAN_VECTOR_SOURCES CONFIGURE_DEPENDS
         ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanSse2*.cpp
         ${CMAKE_SOURCE_DIR}/Source/Library/Main/VaSoftImageSpanAvx2*.cpp)
    set_source_files_properties(${ZOLK_SPAN_VECTOR_SOURCES} PROPERTIES COMPILE_OPTIONS -fno-sanitize=undefined)
endif()
