# The GL executor of the graphics stand-ins reaches OpenGL through EGL (headless) or SDL (on a
# real display); its entry points are loaded by name. libEGL is opened at the first headless
# context (platform/loader), not linked. The GL headers come from libgl-dev.
include(${CMAKE_CURRENT_LIST_DIR}/OnDemandLibrary.cmake)
pkg_check_modules(EGL REQUIRED IMPORTED_TARGET egl)
target_include_directories(vavor PRIVATE ${EGL_INCLUDE_DIRS})
zolk_on_demand_library(vavor ${EGL_LINK_LIBRARIES})
