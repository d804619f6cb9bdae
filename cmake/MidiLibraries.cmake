# MIDI: the MIDI library stand-in and the MCI sequencer play through FluidSynth with a
# General MIDI sound font (platform/midi). Only the library is linked: its pkg-config flags
# would change the feature macros of every source of the media library.
pkg_check_modules(FLUIDSYNTH REQUIRED fluidsynth)
target_link_libraries(vavor PUBLIC ${FLUIDSYNTH_LINK_LIBRARIES})
