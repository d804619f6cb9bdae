# MIDI: the MIDI library stand-in and the MCI sequencer play through FluidSynth with a
# General MIDI sound font (platform/midi), opened when a game that uses MIDI opens the MIDI
# device, or an MCI piece is opened (platform/loader), not linked. Its pkg-config compile flags
# are left out: they would change the feature macros of every source of the media library (its
# header needs none of them).
include(${CMAKE_CURRENT_LIST_DIR}/OnDemandLibrary.cmake)
pkg_check_modules(FLUIDSYNTH REQUIRED fluidsynth)
zolk_on_demand_library(vavor ${FLUIDSYNTH_LINK_LIBRARIES})

# The tests and the MIDI benchmarks render and change songs with FluidSynth themselves, beside the
# stand-in (tests/platform/midi/ReferenceSynth.h), opening it at their first render as the player
# does.
foreach(user zolk_tests midi_render_bench midi_change_bench midi_blocks_bench)
    if(TARGET ${user})
        zolk_on_demand_library(${user} ${FLUIDSYNTH_LINK_LIBRARIES})
    endif()
endforeach()
