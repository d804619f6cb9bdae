# MIDI: the MIDI library stand-in and the MCI sequencer play through FluidSynth with a
# General MIDI sound font (platform/midi), opened when a game first asks for MIDI
# (platform/loader), not linked. Its pkg-config compile flags are left out: they would change
# the feature macros of every source of the media library (its header needs none of them).
include(${CMAKE_CURRENT_LIST_DIR}/OnDemandLibrary.cmake)
pkg_check_modules(FLUIDSYNTH REQUIRED fluidsynth)
zolk_on_demand_library(vavor ${FLUIDSYNTH_LINK_LIBRARIES})

# The MIDI benchmark renders with FluidSynth beside the stand-in; the MIDI file fuzz target runs
# FluidSynth's player on what the scan accepts.
foreach(user midi_render_bench midi_file_fuzz)
    if(TARGET ${user})
        target_link_libraries(${user} PRIVATE ${FLUIDSYNTH_LINK_LIBRARIES})
    endif()
endforeach()

# The tests render songs with FluidSynth themselves, beside the stand-in
# (tests/platform/midi/ReferenceSynth.h), opening it at their first render as the player does.
if(TARGET zolk_tests)
    zolk_on_demand_library(zolk_tests ${FLUIDSYNTH_LINK_LIBRARIES})
endif()
