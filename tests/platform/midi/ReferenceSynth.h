// FluidSynth driven directly by the tests and benchmarks, beside the sequencer: songs rendered with
// the synthesizer set up as the sequencer sets its own, without the level control. FluidSynth is
// opened at its first use, as the player opens it, not linked: linked, it would be mapped in every
// test process, where the loader's tests check that only the MIDI stand-ins' use maps it.
#pragma once

#include "platform/loader/OnDemandLibrary.h"
#include "tests/platform/midi/DynamicsMeasure.h"

#include <fluidsynth.h>

#include <cstdint>
#include <string>
#include <vector>

namespace MidiTest {

// clang-format off
#define REFERENCE_SYNTH_FUNCTIONS(X) \
    X(fluid_set_log_function) \
    X(new_fluid_settings) X(fluid_settings_setnum) X(fluid_settings_setint) X(fluid_settings_setstr) \
    X(delete_fluid_settings) X(new_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_write_float) \
    X(delete_fluid_synth) X(fluid_synth_system_reset) X(new_fluid_player) X(fluid_player_add_mem) \
    X(fluid_player_set_loop) X(fluid_player_play) X(fluid_player_stop) X(delete_fluid_player) \
    X(fluid_player_get_current_tick) X(fluid_synth_cc) X(fluid_synth_get_cc) X(fluid_synth_sysex)
// clang-format on

struct ReferenceSynthFunctions {
    REFERENCE_SYNTH_FUNCTIONS(LOADER_TABLE_FIELD)
};

inline ReferenceSynthFunctions ReferenceFluid;

#define LOADER_TABLE ReferenceFluid
inline const Loader::EntryPoint ReferenceSynthEntries[] = {REFERENCE_SYNTH_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

inline const char* const ReferenceSynthFiles[] = {ZOLK_SONAME_FLUIDSYNTH};

inline constinit Loader::OnDemandLibrary ReferenceSynthLibrary("FluidSynth (the tests' own renders)",
                                                               ReferenceSynthFiles, ReferenceSynthEntries);

inline void QuietSynthLog(int, const char*, void*) {}

// FluidSynth opened for the tests, its log silenced; false when it cannot be opened.
inline bool LoadReferenceSynth() {
    if (!ReferenceSynthLibrary.Load()) return false;
    for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
        ReferenceFluid.fluid_set_log_function(level, QuietSynthLog, nullptr);
    return true;
}

// A synthesizer playing one song, set up as the sequencer sets its own: 44,100 Hz, gain 1.5, one
// core, the song's events timed by the samples rendered. Ready() is false when FluidSynth cannot be
// opened or the sound font or the song is refused.
class ReferenceSynth {
public:
    ReferenceSynth(const std::string& soundFont, const std::vector<std::uint8_t>& song, bool loop = false) {
        if (!LoadReferenceSynth()) return;
        Settings_ = ReferenceFluid.new_fluid_settings();
        if (Settings_ == nullptr) return;
        ReferenceFluid.fluid_settings_setnum(Settings_, "synth.sample-rate", 44100);
        ReferenceFluid.fluid_settings_setnum(Settings_, "synth.gain", 1.5);
        ReferenceFluid.fluid_settings_setint(Settings_, "synth.cpu-cores", 1);
        ReferenceFluid.fluid_settings_setstr(Settings_, "player.timing-source", "sample");
        Synth_ = ReferenceFluid.new_fluid_synth(Settings_);
        if (Synth_ == nullptr ||
            ReferenceFluid.fluid_synth_sfload(Synth_, soundFont.c_str(), 1) == FLUID_FAILED)
            return;
        Ready_ = StartPlayer(song, loop);
    }
    ~ReferenceSynth() {
        DeletePlayer();
        if (Synth_ != nullptr) ReferenceFluid.delete_fluid_synth(Synth_);
        if (Settings_ != nullptr) ReferenceFluid.delete_fluid_settings(Settings_);
    }
    ReferenceSynth(const ReferenceSynth&) = delete;
    ReferenceSynth& operator=(const ReferenceSynth&) = delete;

    bool Ready() const { return Ready_; }
    // The next frames frames of the song, each side into its own array.
    void Write(float* left, float* right, int frames) {
        ReferenceFluid.fluid_synth_write_float(Synth_, frames, left, 0, 1, right, 0, 1);
    }
    // The tick the song's player has reached.
    int CurrentTick() { return ReferenceFluid.fluid_player_get_current_tick(Player_); }
    // Another song in place of the one playing, as a plain player replaces one on its caller's
    // thread: the player stopped and deleted, the synthesizer reset, a player made for the song.
    bool Replace(const std::vector<std::uint8_t>& song, bool loop = false) {
        DeletePlayer();
        ReferenceFluid.fluid_synth_system_reset(Synth_);
        return Ready_ = StartPlayer(song, loop);
    }

private:
    bool StartPlayer(const std::vector<std::uint8_t>& song, bool loop) {
        Player_ = ReferenceFluid.new_fluid_player(Synth_);
        if (Player_ == nullptr ||
            ReferenceFluid.fluid_player_add_mem(Player_, song.data(), song.size()) == FLUID_FAILED)
            return false;
        if (loop) ReferenceFluid.fluid_player_set_loop(Player_, -1);
        return ReferenceFluid.fluid_player_play(Player_) == FLUID_OK;
    }
    void DeletePlayer() {
        if (Player_ == nullptr) return;
        ReferenceFluid.fluid_player_stop(Player_);
        ReferenceFluid.delete_fluid_player(Player_);
        Player_ = nullptr;
    }

    fluid_settings_t* Settings_ = nullptr;
    fluid_synth_t* Synth_ = nullptr;
    fluid_player_t* Player_ = nullptr;
    bool Ready_ = false;
};

// The first frames frames of the song; empty when it cannot be rendered.
inline StereoSignal RenderSong(const std::string& soundFont, const std::vector<std::uint8_t>& song,
                               int frames) {
    ReferenceSynth synth(soundFont, song);
    if (!synth.Ready()) return {};
    StereoSignal signal;
    signal.Left.resize(static_cast<std::size_t>(frames));
    signal.Right.resize(static_cast<std::size_t>(frames));
    synth.Write(signal.Left.data(), signal.Right.data(), frames);
    return signal;
}

} // namespace MidiTest
