// Standard MIDI files assembled byte by byte for the MIDI tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace MidiTest {

using Bytes = std::vector<std::uint8_t>;

inline void Put32Be(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void PutVarLength(Bytes& out, std::uint32_t v) {
    std::uint8_t groups[5];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

inline Bytes Header(int format, int tracks, int division) {
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
    for (int value : {format, tracks, division}) {
        out.push_back(static_cast<std::uint8_t>(value >> 8));
        out.push_back(static_cast<std::uint8_t>(value));
    }
    return out;
}

inline Bytes Track(const Bytes& events) {
    Bytes out = {'M', 'T', 'r', 'k'};
    Put32Be(out, static_cast<std::uint32_t>(events.size()));
    out.insert(out.end(), events.begin(), events.end());
    return out;
}

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// One event: delta time, then the bytes as given.
inline void Event(Bytes& out, std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    PutVarLength(out, delta);
    out.insert(out.end(), bytes);
}

inline void Tempo(Bytes& out, std::uint32_t delta, std::uint32_t microsecondsPerQuarter) {
    Event(out, delta,
          {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microsecondsPerQuarter >> 16),
           static_cast<std::uint8_t>(microsecondsPerQuarter >> 8),
           static_cast<std::uint8_t>(microsecondsPerQuarter)});
}

inline void EndOfTrack(Bytes& out, std::uint32_t delta = 0) {
    Event(out, delta, {0xFF, 0x2F, 0x00});
}

// A format 0 song at 480 ticks per quarter and 120 beats per minute: a piano playing the
// keys one after another, each held for a quarter note (500 ms).
inline Bytes Melody(std::initializer_list<std::uint8_t> keys) {
    Bytes events;
    Tempo(events, 0, 500000);
    Event(events, 0, {0xC0, 0x00});
    for (std::uint8_t key : keys) {
        Event(events, 0, {0x90, key, 100});
        Event(events, 480, {0x80, key, 0});
    }
    EndOfTrack(events);
    return Join({Header(0, 1, 480), Track(events)});
}

} // namespace MidiTest
