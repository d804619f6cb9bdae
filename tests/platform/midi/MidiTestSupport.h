// Standard MIDI files assembled byte by byte for the MIDI tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace MidiTest {

using Bytes = std::vector<std::uint8_t>;

// The General MIDI sound fonts that tests name: TimGM6mb, which the build's installer always
// installs (figures that depend on a font are its), and FluidR3, which many systems have as their
// default.
constexpr char TimGm6mbFont[] = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr char FluidR3Font[] = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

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

// A channel message at a tick of its song, for songs put together out of order.
struct TimedEvent {
    std::uint32_t Tick;
    std::uint8_t Status, Data1, Data2;
};

// Any other event at a tick of its song: its bytes after the delta time (a system exclusive
// message, a tempo).
struct TimedBytes {
    std::uint32_t Tick;
    Bytes Data;
};

// A system exclusive message of the bytes given between its 0xF0 and its closing 0xF7.
inline Bytes Sysex(std::initializer_list<std::uint8_t> bytes) {
    Bytes out = {0xF0};
    PutVarLength(out, static_cast<std::uint32_t>(bytes.size() + 1));
    out.insert(out.end(), bytes);
    out.push_back(0xF7);
    return out;
}

inline Bytes TempoBytes(std::uint32_t microsecondsPerQuarter) {
    return {0xFF,
            0x51,
            0x03,
            static_cast<std::uint8_t>(microsecondsPerQuarter >> 16),
            static_cast<std::uint8_t>(microsecondsPerQuarter >> 8),
            static_cast<std::uint8_t>(microsecondsPerQuarter)};
}

// A format 0 song at 480 ticks per quarter note of the events in the order of their ticks (those
// of one tick in the order given, the other events before the channel messages), at the tempo
// given, its track ending at endTick.
inline Bytes SongOf(std::vector<TimedEvent> events, std::uint32_t endTick,
                    std::uint32_t microsecondsPerQuarter = 500000, std::vector<TimedBytes> others = {}) {
    std::stable_sort(events.begin(), events.end(),
                     [](const TimedEvent& a, const TimedEvent& b) { return a.Tick < b.Tick; });
    std::stable_sort(others.begin(), others.end(),
                     [](const TimedBytes& a, const TimedBytes& b) { return a.Tick < b.Tick; });
    Bytes track;
    Tempo(track, 0, microsecondsPerQuarter);
    std::uint32_t last = 0;
    std::size_t other = 0;
    const auto putOthersUpTo = [&](std::uint32_t tick) {
        for (; other < others.size() && others[other].Tick <= tick; ++other) {
            PutVarLength(track, others[other].Tick - last);
            last = others[other].Tick;
            track.insert(track.end(), others[other].Data.begin(), others[other].Data.end());
        }
    };
    for (const TimedEvent& event : events) {
        putOthersUpTo(event.Tick);
        PutVarLength(track, event.Tick - last);
        last = event.Tick;
        track.insert(track.end(), {event.Status, event.Data1});
        // Program changes and channel pressure have one data byte.
        if ((event.Status & 0xE0) != 0xC0) track.push_back(event.Data2);
    }
    putOthersUpTo(endTick);
    EndOfTrack(track, endTick > last ? endTick - last : 0);
    return Join({Header(0, 1, 480), Track(track)});
}

// A note of a channel from a tick for ticks ticks.
inline void Note(std::vector<TimedEvent>& events, std::uint32_t tick, std::uint32_t ticks, int channel,
                 int key, int velocity) {
    events.push_back({tick, static_cast<std::uint8_t>(0x90 | channel), static_cast<std::uint8_t>(key),
                      static_cast<std::uint8_t>(velocity)});
    events.push_back(
        {tick + ticks, static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(key), 0});
}

// Bars of dense music from the tick first on, at the channel volume given (controller 7): seven
// parts and drums, at velocities of 90 to 120. Two string sections in four-note chords, a piano
// arpeggio in sixteenths, piano chords on the beats, bass, brass, trumpet, and drums with a
// cymbal at each bar. Their programs are set at the first bar.
inline void DenseBars(std::vector<TimedEvent>& events, std::uint32_t first, int bars, int volume) {
    constexpr std::uint32_t Quarter = 480;
    const std::uint8_t programs[7] = {48, 49, 0, 33, 61, 56, 0};
    for (std::uint8_t channel = 0; channel < 7; ++channel)
        events.push_back({first, static_cast<std::uint8_t>(0xC0 | channel), programs[channel], 0});
    for (int channel : {0, 1, 2, 3, 4, 5, 6, 9})
        events.push_back(
            {first, static_cast<std::uint8_t>(0xB0 | channel), 7, static_cast<std::uint8_t>(volume)});
    const int roots[4] = {48, 45, 41, 43};
    const int arpeggio[4] = {0, 4, 7, 12};
    for (int bar = 0; bar < bars; ++bar) {
        const std::uint32_t start = first + static_cast<std::uint32_t>(bar) * 4 * Quarter;
        const int root = roots[bar % 4];
        for (int step : {0, 4, 7, 12}) Note(events, start, 4 * Quarter - 10, 0, root + 12 + step, 115);
        for (int step : {7, 12, 16, 19}) Note(events, start, 4 * Quarter - 10, 1, root + 12 + step, 110);
        for (std::uint32_t i = 0; i < 16; ++i)
            Note(events, start + i * Quarter / 4, Quarter / 4 - 5, 2, root + 24 + arpeggio[i % 4], 110);
        for (std::uint32_t beat = 0; beat < 4; ++beat) {
            const std::uint32_t at = start + beat * Quarter;
            for (int step : {0, 7}) Note(events, at, Quarter - 20, 6, root + step, 100);
            Note(events, at, Quarter - 20, 3, root - 12 + static_cast<int>(beat % 2) * 7, 120);
            Note(events, at, Quarter / 2, 4, root + 12 + static_cast<int>(beat % 2) * 4, 105);
            Note(events, at + Quarter / 2, Quarter / 2 - 10, 5, root + 24 + static_cast<int>(beat % 3) * 2,
                 115);
            Note(events, at, Quarter / 4, 9, beat % 2 ? 38 : 36, 120);
            Note(events, at, Quarter / 4, 9, 42, 100);
            Note(events, at + Quarter / 2, Quarter / 4, 9, 42, 90);
            if (beat == 0) Note(events, at, Quarter, 9, 49, 115);
        }
    }
}

// Bars of dense music at the channel volume given, as a song at 160 beats per minute (1.5 s a bar).
inline Bytes DenseSong(int volume, int bars = 1) {
    std::vector<TimedEvent> events;
    DenseBars(events, 0, bars, volume);
    return SongOf(std::move(events), static_cast<std::uint32_t>(bars) * 4 * 480, 375000);
}

// A soft song: one flute playing eighths at channel volume 80 and velocity 60, at 120 beats per
// minute (two seconds).
inline Bytes SoftSong() {
    std::vector<TimedEvent> events = {{0, 0xC0, 73, 0}, {0, 0xB0, 7, 80}};
    const int keys[8] = {72, 74, 76, 77, 79, 77, 76, 74};
    for (std::uint32_t i = 0; i < 8; ++i) Note(events, i * 240, 230, 0, keys[i], 60);
    return SongOf(std::move(events), 8 * 240);
}

// A short piano note, the song's first sound, and a flute holding a key for twenty seconds: a
// steady tone whose own sample-to-sample steps are small, so that a click at a change stands out.
inline Bytes HeldTone(int key) {
    std::vector<TimedEvent> events = {{0, 0xC0, 73, 0}, {0, 0xC1, 0, 0}};
    Note(events, 0, 60, 1, key + 12, 100);
    Note(events, 0, 20 * 960, 0, key, 100);
    return SongOf(std::move(events), 20 * 960);
}

// A soft pad under loud drums, the music a level control would pump: a synth pad (two keys at
// velocity 60, channel volume 100) held throughout, and kick and snare together at velocity 127 and
// channel volume 127 on every beat but the first, beats beats at beatsPerMinute.
inline Bytes PadUnderDrums(int beats, int beatsPerMinute) {
    std::vector<TimedEvent> events = {{0, 0xC0, 89, 0}, {0, 0xB0, 7, 100}, {0, 0xB9, 7, 127}};
    const auto length = static_cast<std::uint32_t>(beats) * 480;
    for (int key : {60, 67}) Note(events, 0, length, 0, key, 60);
    for (std::uint32_t tick = 480; tick < length; tick += 480)
        for (int key : {36, 38}) Note(events, tick, 120, 9, key, 127);
    return SongOf(std::move(events), length, static_cast<std::uint32_t>(60000000 / beatsPerMinute));
}

} // namespace MidiTest
