# ALSA prints its own errors on the error output; the audio device (platform/audio) hands them to
# a handler that drops them. The library is opened when SDL may play through it (platform/loader),
# not linked; only its header is used.
include(${CMAKE_CURRENT_LIST_DIR}/OnDemandLibrary.cmake)
pkg_check_modules(ALSA REQUIRED alsa)
zolk_on_demand_library(vavor ${ALSA_LINK_LIBRARIES})
