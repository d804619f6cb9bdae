// A song prepared for playing: every message of its tracks in play order, each at its song time
// along the tempo map. A song is prepared once, on the thread that registers or opens it, and
// shared (read only) by the list that keeps it and the sequencer that plays it, so that the audio
// device's thread only steps through its events.
#pragma once

#include "platform/midi/SmfScan.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Midi {

struct SongEvent {
    // Song time in microseconds at the song's own tempo.
    double Time;
    // A channel message; or a system exclusive message (0xF0), whose bytes are the song's
    // Sysex[SysexIndex].
    std::uint8_t Status, Data1, Data2;
    std::uint32_t SysexIndex;
};

// The bytes of a system exclusive message as the synthesizer takes them: without the 0xF0 before
// them and the 0xF7 that closes them. Resets: a GM, GM2, GS or XG system reset.
struct SysexBytes {
    std::size_t At, Length;
    bool Resets;
};

struct Song {
    SongInfo Info;
    // Song time of the end of the longest track, in microseconds.
    double Length = 0.0;
    // In play order: by time, those of one tick in the order of their tracks, then of the file.
    std::vector<SongEvent> Events;
    std::vector<SysexBytes> Sysex;
    std::vector<std::uint8_t> SysexData;
    // The events before the first note: the song's opening, which sets up the synthesizer.
    std::size_t Opening = 0;
    // A bit per channel: those the song sends messages to, and those whose channel pressure or key
    // pressure it sets (a synthesizer cannot be asked for these).
    std::uint16_t Channels = 0, ChannelPressure = 0, KeyPressure = 0;
};

// The song of a standard MIDI file; null when the scan refuses it.
std::shared_ptr<const Song> PrepareSong(const std::uint8_t* data, std::size_t size);

} // namespace Midi
