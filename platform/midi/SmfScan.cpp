// The checking scan of standard MIDI files (see the header).
#include "platform/midi/SmfScan.h"

#include <algorithm>
#include <initializer_list>

namespace Midi {

namespace {

constexpr std::int32_t DefaultMicrosecondsPerQuarter = 500000;

std::uint32_t Read32Be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

int Read16Be(const std::uint8_t* p) {
    return p[0] << 8 | p[1];
}

// A variable-length quantity of at most four bytes; false past the end.
bool ReadVarLength(const std::uint8_t* data, std::size_t end, std::size_t& at, std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const std::uint8_t byte = data[at++];
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    return false;
}

void PutVarLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t groups[4];
    int count = 0;
    do {
        groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 4);
    while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

// The playable copy of the song (see the header), written as the scan goes.
struct PlayableWriter {
    std::vector<std::uint8_t>* Out = nullptr;
    // The time code's ticks per second; 0 with a division in ticks per quarter note.
    int SmpteTicksPerSecond = 0;
    std::size_t TrackStart = 0;

    void BeginTrack(bool first) {
        if (Out == nullptr) return;
        Out->insert(Out->end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
        TrackStart = Out->size();
        // One quarter note a second makes a tick of the time code's length.
        if (first && SmpteTicksPerSecond > 0) Out->insert(Out->end(), {0, 0xFF, 0x51, 3, 0x0F, 0x42, 0x40});
    }
    void Event(std::uint32_t delta, std::initializer_list<std::uint8_t> head,
               const std::uint8_t* body = nullptr, std::size_t length = 0) {
        if (Out == nullptr) return;
        PutVarLength(*Out, delta);
        Out->insert(Out->end(), head);
        Out->insert(Out->end(), body, body + length);
    }
    // An event the player would refuse or misread keeps its place as an empty text event.
    void Filler(std::uint32_t delta) { Event(delta, {0xFF, 0x01, 0x00}); }
    void EndTrack(std::uint32_t delta) {
        if (Out == nullptr) return;
        Event(delta, {0xFF, 0x2F, 0x00});
        const std::size_t length = Out->size() - TrackStart;
        for (int i = 0; i < 4; ++i)
            (*Out)[TrackStart - 4 + i] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
    }
};

// One track chunk body [begin, end): its end tick and tempo changes.
bool ScanTrack(const std::uint8_t* data, std::size_t begin, std::size_t end, SongInfo& song,
               PlayableWriter& writer) {
    std::size_t at = begin;
    std::int64_t tick = 0;
    std::uint8_t running = 0;
    // The delta time of the end of the track: the time after the last event when it has no end event.
    std::uint32_t endDelta = 0;
    while (at < end) {
        std::uint32_t delta = 0;
        if (!ReadVarLength(data, end, at, delta)) return false;
        tick += delta;
        if (tick > MaxSongTicks) return false;
        if (at >= end) return false;
        std::uint8_t status = data[at];
        if (status & 0x80) {
            ++at;
        } else {
            // A data byte continues the last channel message.
            if (running == 0) return false;
            status = running;
        }
        if (status < 0xF0) {
            running = status;
            const std::size_t length = (status & 0xE0) == 0xC0 ? 1 : 2;
            if (end - at < length) return false;
            for (std::size_t i = 0; i < length; ++i)
                if (data[at + i] & 0x80) return false;
            writer.Event(delta, {status}, data + at, length);
            at += length;
        } else if (status == 0xF0 || status == 0xF7) {
            running = 0;
            const std::size_t lengthAt = at;
            std::uint32_t length = 0;
            if (!ReadVarLength(data, end, at, length) || end - at < length) return false;
            // A system exclusive message goes to the synthesizer; an escaped one is not played.
            if (status == 0xF0)
                writer.Event(delta, {0xF0}, data + lengthAt, at - lengthAt + length);
            else
                writer.Filler(delta);
            at += length;
        } else if (status == 0xFF) {
            running = 0;
            if (at >= end) return false;
            const std::uint8_t type = data[at++];
            std::uint32_t length = 0;
            if (!ReadVarLength(data, end, at, length) || end - at < length) return false;
            if (type == 0x2F) { // end of track: anything after it is ignored
                endDelta = delta;
                at = end;
                break;
            }
            std::int32_t tempo = 0;
            if (type == 0x51 && length == 3) tempo = data[at] << 16 | data[at + 1] << 8 | data[at + 2];
            if (tempo > 0) song.Tempos.push_back({tick, tempo});
            if (tempo > 0 && writer.SmpteTicksPerSecond == 0)
                writer.Event(delta, {0xFF, 0x51, 0x03}, data + at, 3);
            else
                writer.Filler(delta);
            at += length;
        } else {
            // System common and real-time messages have no place in a file.
            return false;
        }
    }
    writer.EndTrack(endDelta);
    song.TotalTicks = std::max(song.TotalTicks, tick);
    return true;
}

// Microseconds from tick 0 to the tick, as a real number.
double MicrosecondsAt(const SongInfo& song, std::int64_t ticks) {
    if (song.SmpteTicksPerSecond > 0) return static_cast<double>(ticks) * 1e6 / song.SmpteTicksPerSecond;
    if (song.TicksPerQuarter <= 0) return 0.0;
    double us = 0.0;
    std::int64_t from = 0;
    std::int32_t tempo = DefaultMicrosecondsPerQuarter;
    for (const TempoChange& change : song.Tempos) {
        if (change.Tick >= ticks) break;
        us += static_cast<double>(change.Tick - from) * tempo / song.TicksPerQuarter;
        from = change.Tick;
        tempo = change.MicrosecondsPerQuarter;
    }
    return us + static_cast<double>(ticks - from) * tempo / song.TicksPerQuarter;
}

} // namespace

bool ScanSmf(const std::uint8_t* data, std::size_t size, SongInfo& out, std::vector<std::uint8_t>* playable) {
    out = SongInfo{};
    if (data == nullptr || size < 14 || Read32Be(data) != 0x4D546864) return false; // "MThd"
    const std::uint32_t headerLength = Read32Be(data + 4);
    if (headerLength < 6 || headerLength > size - 8) return false;
    SongInfo song;
    song.Format = Read16Be(data + 8);
    const int declaredTracks = Read16Be(data + 10);
    const int division = Read16Be(data + 12);
    if (song.Format > 2 || declaredTracks == 0 || division == 0) return false;
    if (division & 0x8000) {
        const int framesPerSecond = 256 - (division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if (ticksPerFrame == 0 || (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 &&
                                   framesPerSecond != 30))
            return false;
        song.SmpteTicksPerSecond = framesPerSecond * ticksPerFrame;
    } else {
        song.TicksPerQuarter = division;
    }
    std::vector<std::uint8_t> image;
    PlayableWriter writer;
    if (playable != nullptr) {
        writer.Out = &image;
        writer.SmpteTicksPerSecond = song.SmpteTicksPerSecond;
        image.reserve(size + 64);
        image.insert(image.end(), {'M', 'T', 'h', 'd', 0, 0, 0, 6, data[8], data[9], 0, 0});
        const int ticks = song.SmpteTicksPerSecond > 0 ? song.SmpteTicksPerSecond : division;
        image.insert(image.end(), {static_cast<std::uint8_t>(ticks >> 8), static_cast<std::uint8_t>(ticks)});
    }
    std::size_t at = 8 + static_cast<std::size_t>(headerLength);
    while (at < size && song.TrackCount < declaredTracks) {
        if (size - at < 8) return false;
        const std::uint32_t id = Read32Be(data + at);
        const std::uint32_t length = Read32Be(data + at + 4);
        at += 8;
        if (length > size - at) return false;
        if (id == 0x4D54726B) { // "MTrk"
            writer.BeginTrack(song.TrackCount == 0);
            if (!ScanTrack(data, at, at + length, song, writer)) return false;
            ++song.TrackCount;
        }
        at += length;
    }
    if (song.TrackCount == 0) return false;
    if (playable != nullptr) {
        image[10] = static_cast<std::uint8_t>(song.TrackCount >> 8);
        image[11] = static_cast<std::uint8_t>(song.TrackCount);
        *playable = std::move(image);
    }
    std::stable_sort(song.Tempos.begin(), song.Tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.Tick < b.Tick; });
    out = std::move(song);
    return true;
}

std::int64_t TicksToMs(const SongInfo& song, std::int64_t ticks) {
    if (ticks <= 0) return 0;
    return static_cast<std::int64_t>(MicrosecondsAt(song, ticks) / 1000.0);
}

std::int64_t MsToTicks(const SongInfo& song, std::int64_t ms) {
    if (ms <= 0) return 0;
    const double target = static_cast<double>(ms) * 1000.0;
    if (song.SmpteTicksPerSecond > 0)
        return static_cast<std::int64_t>(target * song.SmpteTicksPerSecond / 1e6);
    if (song.TicksPerQuarter <= 0) return 0;
    double us = 0.0;
    std::int64_t from = 0;
    std::int32_t tempo = DefaultMicrosecondsPerQuarter;
    for (const TempoChange& change : song.Tempos) {
        const double next = us + static_cast<double>(change.Tick - from) * tempo / song.TicksPerQuarter;
        if (next >= target) break;
        us = next;
        from = change.Tick;
        tempo = change.MicrosecondsPerQuarter;
    }
    return from + static_cast<std::int64_t>((target - us) * song.TicksPerQuarter / tempo);
}

} // namespace Midi
