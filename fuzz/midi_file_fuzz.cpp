// libFuzzer target: the checking scan of standard MIDI files on arbitrary input, its tempo map
// conversions, its playable copy of every file it accepts (which scans again to the same song), and
// FluidSynth's own player on that copy (a synthesizer without a sound font renders a few blocks of
// it), so that no accepted file can upset the player.
#include "platform/midi/SmfScan.h"

#include <fluidsynth.h>

#include <cstdint>
#include <vector>

namespace {

void SilentLog(int, const char*, void*) {}

fluid_synth_t* Synth() {
    static fluid_synth_t* synth = [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, SilentLog, nullptr);
        fluid_settings_t* settings = new_fluid_settings();
        fluid_settings_setstr(settings, "player.timing-source", "sample");
        return new_fluid_synth(settings);
    }();
    return synth;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Midi::SongInfo info;
    std::vector<std::uint8_t> playable;
    if (!Midi::ScanSmf(data, size, info, &playable)) return 0;
    const std::int64_t ms = Midi::TicksToMs(info, info.TotalTicks);
    Midi::MsToTicks(info, ms);
    Midi::MsToTicks(info, ms / 2);
    // The copy is a song of the same tracks and length, timed alike.
    Midi::SongInfo copied;
    if (!Midi::ScanSmf(playable.data(), playable.size(), copied) || copied.TrackCount != info.TrackCount ||
        copied.TotalTicks != info.TotalTicks || Midi::TicksToMs(copied, copied.TotalTicks) != ms)
        __builtin_trap();
    fluid_player_t* player = new_fluid_player(Synth());
    if (fluid_player_add_mem(player, playable.data(), playable.size()) == FLUID_OK &&
        fluid_player_play(player) == FLUID_OK) {
        std::vector<float> left(512), right(512);
        for (int block = 0; block < 64; ++block)
            fluid_synth_write_float(Synth(), 512, left.data(), 0, 1, right.data(), 0, 1);
    }
    fluid_player_stop(player);
    delete_fluid_player(player);
    fluid_synth_system_reset(Synth());
    return 0;
}
