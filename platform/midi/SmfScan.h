// A checking scan of a standard MIDI file: its header, the length of the song
// in ticks and its tempo map, from which ticks and milliseconds convert into
// each other. The synthesizer is given only files that pass this scan, so
// every count, length and offset of the file is checked here first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Midi {

struct TempoChange {
    std::int64_t Tick;
    std::int32_t MicrosecondsPerQuarter;
};

struct SongInfo {
    int Format = 0;
    int TrackCount = 0;
    // Ticks per quarter note; with SmpteTicksPerSecond set the division is
    // frames per second times ticks per frame and tempo changes do not apply.
    int TicksPerQuarter = 0;
    int SmpteTicksPerSecond = 0;
    // The end of the longest track.
    std::int64_t TotalTicks = 0;
    // In tick order; the song starts at 120 beats per minute before the first.
    std::vector<TempoChange> Tempos;
};

// Largest accepted song: longer files are refused as absurd.
constexpr std::int64_t MaxSongTicks = 0x7FFFFFFF;

// True when the bytes form a standard MIDI file whose every track chunk parses
// to its end (or to its end-of-track event). Only the track chunks present
// count: a header that declares more plays those it has.
//
// With playable given, it receives the song as the synthesizer's player is
// given it, which reads no more than plain files: a six-byte header counting the
// tracks present, their chunks alone, each ending in one end-of-track event at
// the tick the scan measured, every channel message with its status byte, and
// the events the player would refuse or misread (tempos that are not three
// bytes above 0, escaped messages, other meta events) turned into empty text
// events at the same ticks. A time code division becomes that many ticks per
// quarter note at one quarter note a second.
bool ScanSmf(const std::uint8_t* data, std::size_t size, SongInfo& out,
             std::vector<std::uint8_t>* playable = nullptr);

// Song time in milliseconds at a tick (nominal tempo), and back; both clamp at 0.
std::int64_t TicksToMs(const SongInfo& song, std::int64_t ticks);
std::int64_t MsToTicks(const SongInfo& song, std::int64_t ms);

} // namespace Midi
