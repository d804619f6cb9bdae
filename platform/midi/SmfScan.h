// A checking scan of a standard MIDI file: its header, the length of the song
// in ticks, its tempo map, from which ticks and song time convert into each
// other, and its messages. Songs are played only from files that pass this
// scan, so every count, length and offset of the file is checked here first.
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
    // frames per second times ticks per frame and tempo changes do not apply
    // (30 drop-frame, written -29, runs at 30000/1001 frames a second).
    int TicksPerQuarter = 0;
    double SmpteTicksPerSecond = 0.0;
    // The end of the longest track.
    std::int64_t TotalTicks = 0;
    // In tick order; the song starts at 120 beats per minute before the first.
    std::vector<TempoChange> Tempos;
};

// The tempo of a song before its first tempo change: 120 beats per minute.
constexpr std::int32_t DefaultMicrosecondsPerQuarter = 500000;

// Largest accepted song: longer files are refused as absurd.
constexpr std::int64_t MaxSongTicks = 0x7FFFFFFF;

// A message of a track as the scan read it: a channel message with its status byte (running status
// resolved), or a system exclusive message (status 0xF0) whose bytes after its length field lie at
// SysexAt in the file, SysexLength of them.
struct TrackMessage {
    std::int64_t Tick;
    std::uint8_t Status, Data1, Data2;
    std::uint32_t SysexAt, SysexLength;
};

// True when the bytes form a standard MIDI file whose every track chunk parses
// to its end (or to its end-of-track event). Only the track chunks present
// count: a header that declares more plays those it has.
//
// With messages given, it receives the messages of the tracks present, track
// after track, each track's in its order. Meta events (tempos are in the song's
// tempo map) and escaped messages are not messages.
bool ScanSmf(const std::uint8_t* data, std::size_t size, SongInfo& out,
             std::vector<TrackMessage>* messages = nullptr);

// Song time along the tempo map for ticks asked for in rising order, each step
// in constant time (a time code division counts real time).
class TempoWalk {
public:
    explicit TempoWalk(const SongInfo& song) : Song_(song) {}
    double MicrosecondsAt(std::int64_t tick);

private:
    const SongInfo& Song_;
    std::size_t Next_ = 0;
    std::int64_t From_ = 0;
    double FromMicroseconds_ = 0.0;
    std::int32_t Tempo_ = DefaultMicrosecondsPerQuarter;
};

// Song time in microseconds at a tick (nominal tempo); 0 at or before tick 0.
double TicksToMicroseconds(const SongInfo& song, std::int64_t ticks);

// Song time in milliseconds at a tick (nominal tempo), and back; both clamp at 0.
std::int64_t TicksToMs(const SongInfo& song, std::int64_t ticks);
std::int64_t MsToTicks(const SongInfo& song, std::int64_t ms);

} // namespace Midi
