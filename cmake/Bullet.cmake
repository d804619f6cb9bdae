# The physics library under the model system (teardown of a model's rigid bodies and worlds).
pkg_check_modules(BULLET REQUIRED IMPORTED_TARGET bullet)
target_include_directories(vavor SYSTEM PUBLIC ${BULLET_INCLUDE_DIRS})
target_link_libraries(vavor PUBLIC PkgConfig::BULLET)
