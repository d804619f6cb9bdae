// libFuzzer target: the checking scan of standard MIDI files on arbitrary input, its tempo map
// conversions, and the song prepared from every file it accepts: its events in play order within
// the song's length, its system exclusive messages within their bytes, its loop mark within the song
// and what sets the channels up for it before it (from its last system reset on, a reset being a
// message addressed to the synthesizer), so that no accepted file can upset the sequencer that steps
// through it.
#include "platform/midi/SmfScan.h"
#include "platform/midi/SongEvents.h"

#include <cstdint>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Midi::SongInfo info;
    if (!Midi::ScanSmf(data, size, info)) {
        if (Midi::PrepareSong(data, size) != nullptr) __builtin_trap();
        return 0;
    }
    const std::int64_t ms = Midi::TicksToMs(info, info.TotalTicks);
    Midi::MsToTicks(info, ms);
    Midi::MsToTicks(info, ms / 2);
    const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(data, size);
    if (song == nullptr || song->Info.TotalTicks != info.TotalTicks || song->Opening > song->Events.size())
        __builtin_trap();
    double time = 0.0;
    for (const Midi::SongEvent& event : song->Events) {
        if (event.Time < time || event.Time > song->Length || event.Status < 0x80) __builtin_trap();
        time = event.Time;
        if (event.Status != 0xF0) continue;
        if (event.SysexIndex >= song->Sysex.size()) __builtin_trap();
        const Midi::SysexBytes& bytes = song->Sysex[event.SysexIndex];
        if (bytes.Length == 0 || bytes.At + bytes.Length > song->SysexData.size()) __builtin_trap();
        if (bytes.PartModeChannel < -1 || bytes.PartModeChannel > 15) __builtin_trap();
        const std::uint8_t device = bytes.Length > 1 ? song->SysexData[bytes.At + 1] : 0;
        if (bytes.Resets && device != Midi::SynthDeviceId && device != 0x7F) __builtin_trap();
    }
    // The loop mark lies within the song, and what sets the channels up for it before it, in order.
    if (song->LoopStart > song->Events.size() || song->LoopTime < 0.0 || song->LoopTime > song->Length)
        __builtin_trap();
    std::uint32_t previous = 0;
    for (std::size_t i = 0; i < song->LoopSetUp.size(); ++i) {
        const std::uint32_t index = song->LoopSetUp[i];
        if (index >= song->LoopStart || (i > 0 && index <= previous)) __builtin_trap();
        previous = index;
    }
    const auto resets = [&](std::size_t i) {
        return song->Events[i].Status == 0xF0 && song->Sysex[song->Events[i].SysexIndex].Resets;
    };
    if (!song->LoopSetUp.empty())
        for (std::size_t i = song->LoopSetUp.front(); i < song->LoopStart; ++i)
            if (resets(i)) __builtin_trap();
    return 0;
}
