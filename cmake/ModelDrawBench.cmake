# The model draw benchmark builds its model with the tests' model builder.
if(TARGET model_draw_bench)
    target_sources(model_draw_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/Library/Main/ModelFixture.cpp)
    target_include_directories(model_draw_bench PRIVATE ${CMAKE_SOURCE_DIR}/tests/Library/Main)
endif()
