// The FluidSynth functions the MIDI stand-ins call, through the table the sequencer fills when it
// opens FluidSynth (platform/loader): FluidSynth is not linked.
#pragma once

#include "platform/loader/OnDemandLibrary.h"

#include <fluidsynth.h>

namespace Midi {

// clang-format off
#define SYNTH_FUNCTIONS(X) \
    X(fluid_set_log_function) \
    X(new_fluid_settings) X(fluid_settings_setnum) X(fluid_settings_setint) \
    X(delete_fluid_settings) \
    X(new_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_all_sounds_off) \
    X(new_fluid_defsfloader) X(fluid_sfloader_set_callbacks) X(fluid_synth_add_sfloader) \
    X(fluid_synth_get_sfont) X(fluid_synth_add_sfont) X(fluid_synth_remove_sfont) \
    X(fluid_synth_write_float) X(delete_fluid_synth) \
    X(fluid_synth_noteon) X(fluid_synth_noteoff) X(fluid_synth_key_pressure) X(fluid_synth_cc) \
    X(fluid_synth_program_change) X(fluid_synth_channel_pressure) X(fluid_synth_pitch_bend) \
    X(fluid_synth_sysex) X(fluid_synth_all_notes_off) \
    X(fluid_synth_get_cc) X(fluid_synth_get_program) X(fluid_synth_program_select) \
    X(fluid_synth_get_pitch_bend) X(fluid_synth_get_pitch_wheel_sens) X(fluid_synth_pitch_wheel_sens) \
    X(fluid_synth_get_gen) X(fluid_synth_set_gen) \
    X(fluid_synth_set_channel_type) X(fluid_synth_get_channel_preset) X(fluid_preset_get_banknum) \
    X(fluid_synth_get_voicelist) X(fluid_voice_get_channel) X(fluid_voice_get_id) X(fluid_voice_gen_incr) \
    X(fluid_voice_update_param)
// clang-format on

struct SynthFunctions {
    SYNTH_FUNCTIONS(LOADER_TABLE_FIELD)
};

// Filled once FluidSynth is opened; a sequencer calls it only after its synthesizers are made.
extern SynthFunctions Fluid;

} // namespace Midi
