# The GL executor of the graphics stand-ins reaches OpenGL through EGL (headless) or SDL (on a
# real display); its entry points are loaded by name, so only libEGL is linked. The GL headers
# come from libgl-dev.
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
target_link_libraries(vavor PUBLIC PkgConfig::EGL)
