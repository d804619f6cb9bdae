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

// The device id the synthesizer answers in system exclusive messages (besides 0x7F, every device):
// that of GS and XG sound modules as they come (GS device 17, XG device number 1), to which songs
// written for them address theirs. Universal (GM) messages to device 0, the id of plain GM modules,
// go to every device.
constexpr std::uint8_t SynthDeviceId = 0x10;

// The bytes of a system exclusive message as the synthesizer takes them: without the 0xF0 before
// them and the 0xF7 that closes them. Resets: a GM, GM2, GS or XG system reset that the synthesizer
// takes (addressed to SynthDeviceId or to every device; one to another device does nothing, and
// counts for nothing in a loop's set-up or a later pass's opening). PartModeChannel:
// for an XG part mode message to the synthesizer, the part's channel, made a rhythm part
// (PartModeRhythm) or a normal one, which the sequencer carries out itself; -1 for any other.
struct SysexBytes {
    std::size_t At, Length;
    bool Resets;
    int PartModeChannel;
    bool PartModeRhythm;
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
    // Where a looped song's later passes start: at its first controller 111 (of any value), the
    // loop mark of game music, else at its beginning. LoopStart: the first event at the mark's
    // tick, or past the last system reset of the opening when that comes later (a later pass leaves
    // out the reset, which would cut what the pass before left sounding, and what came before it,
    // which it undid in the first pass); LoopTime: the mark's song time.
    std::size_t LoopStart = 0;
    double LoopTime = 0.0;
    // The events before the mark that leave the channels as they are there, in play order: from the
    // last system reset before it on, all but the notes, and of each controller whose value alone
    // counts, of the pitch bend and of the pressures only the last.
    std::vector<std::uint32_t> LoopSetUp;
    // A bit per channel: those the song sends messages to, and those whose channel pressure or key
    // pressure it sets (a synthesizer cannot be asked for these).
    std::uint16_t Channels = 0, ChannelPressure = 0, KeyPressure = 0;
};

// The song of a standard MIDI file; null when the scan refuses it.
std::shared_ptr<const Song> PrepareSong(const std::uint8_t* data, std::size_t size);

} // namespace Midi
