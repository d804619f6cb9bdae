// The checking scan of standard MIDI files (see the header).
#include "platform/midi/SmfScan.h"

#include <algorithm>

namespace Midi {

namespace {

// The bytes are widened before the shift because a byte of 0x80 or more shifted by 24 would not
// fit an int. The caller makes sure four bytes are there.
std::uint32_t Read32Be(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

int Read16Be(const std::uint8_t* p) {
    return p[0] << 8 | p[1];
}

// A variable-length quantity of at most four bytes; false past the end.
bool ReadVarLength(const std::uint8_t* data, std::size_t end, std::size_t& at, std::uint32_t& value) {
    // Each byte gives seven bits, high ones first, and a set top bit means more follow: 0x81 0x48
    // gives 1 << 7 | 0x48 = 200.
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (at >= end) return false;
        const std::uint8_t byte = data[at++];
        value = value << 7 | (byte & 0x7F);
        if ((byte & 0x80) == 0) return true;
    }
    // The fourth byte still asked for another. A value thus has at most 28 bits, so adding one to
    // a tick cannot overflow.
    return false;
}

// One track chunk body [begin, end): its end tick and tempo changes.
bool ScanTrack(const std::uint8_t* data, std::size_t begin, std::size_t end, SongInfo& song,
               std::vector<TrackMessage>* messages) {
    std::size_t at = begin;
    std::int64_t tick = 0;
    // Zero stands for no running status, as a real one has its top bit set.
    std::uint8_t running = 0;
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
            // The position stays where it is: this byte is already the message's first data byte.
            status = running;
        }
        if (status < 0xF0) {
            running = status;
            // The mask brings 0xC0 and 0xD0 together, the two kinds with one data byte: 0xD3 &
            // 0xE0 is 0xC0, while 0xE3 & 0xE0 is 0xE0 and takes two.
            const std::size_t length = (status & 0xE0) == 0xC0 ? 1 : 2;
            if (end - at < length) return false;
            // Data bytes stay below 128, which LoopSetUpOf relies on when it uses them as indexes
            // into its table.
            for (std::size_t i = 0; i < length; ++i)
                if (data[at + i] & 0x80) return false;
            if (messages != nullptr)
                messages->push_back(
                    {tick, status, data[at], length == 2 ? data[at + 1] : std::uint8_t{0}, 0, 0});
            at += length;
        } else if (status == 0xF0 || status == 0xF7) {
            // A data byte right after this message is refused, since there is no status left for
            // it to continue.
            running = 0;
            std::uint32_t length = 0;
            if (!ReadVarLength(data, end, at, length) || end - at < length) return false;
            // A system exclusive message is played; an escaped one is not.
            if (status == 0xF0 && messages != nullptr)
                messages->push_back({tick, 0xF0, 0, 0, static_cast<std::uint32_t>(at), length});
            at += length;
        } else if (status == 0xFF) {
            running = 0;
            if (at >= end) return false;
            const std::uint8_t type = data[at++];
            std::uint32_t length = 0;
            if (!ReadVarLength(data, end, at, length) || end - at < length) return false;
            // The delta before this event is already in the tick, so silence after the last note
            // counts towards the song's length.
            if (type == 0x2F) break; // end of track: anything after it is ignored
            std::int32_t tempo = 0;
            if (type == 0x51 && length == 3) tempo = data[at] << 16 | data[at + 1] << 8 | data[at + 2];
            // A tempo of zero is dropped, as MsToTicks divides by the tempo. The bytes 07 A1 20
            // give 500000.
            if (tempo > 0) song.Tempos.push_back({tick, tempo});
            at += length;
        } else {
            // System common and real-time messages have no place in a file.
            return false;
        }
    }
    song.TotalTicks = std::max(song.TotalTicks, tick);
    return true;
}

} // namespace

bool ScanSmf(const std::uint8_t* data, std::size_t size, SongInfo& out, std::vector<TrackMessage>* messages) {
    // The result is built in a local song and moved out only at the end, so a failed scan leaves
    // an empty one here. The messages have no such guard: after a failure they may hold part of
    // the file.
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
        // The high byte is the negated frame rate: for 0xE728, 256 - 0xE7 is 25 frames of 0x28 =
        // 40 ticks, or 1000 ticks a second.
        const int framesPerSecond = 256 - (division >> 8);
        const int ticksPerFrame = division & 0xFF;
        if (ticksPerFrame == 0 || (framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 &&
                                   framesPerSecond != 30))
            return false;
        // 30 drop-frame keeps step with 29.97 frames a second of colour video.
        const double framesPerSecondExact = framesPerSecond == 29 ? 30000.0 / 1001.0 : framesPerSecond;
        song.SmpteTicksPerSecond = framesPerSecondExact * ticksPerFrame;
    } else {
        song.TicksPerQuarter = division;
    }
    if (messages != nullptr) messages->clear();
    std::size_t at = 8 + static_cast<std::size_t>(headerLength);
    while (at < size && song.TrackCount < declaredTracks) {
        if (size - at < 8) return false;
        const std::uint32_t id = Read32Be(data + at);
        const std::uint32_t length = Read32Be(data + at + 4);
        at += 8;
        if (length > size - at) return false;
        // Chunks of other kinds are stepped over by their length and do not count as tracks.
        if (id == 0x4D54726B) { // "MTrk"
            if (!ScanTrack(data, at, at + length, song, messages)) return false;
            ++song.TrackCount;
        }
        at += length;
    }
    if (song.TrackCount == 0) return false;
    // Tempo changes of all tracks share one map. Those of the same tick keep file order, so the
    // last one holds from there on.
    std::stable_sort(song.Tempos.begin(), song.Tempos.end(),
                     [](const TempoChange& a, const TempoChange& b) { return a.Tick < b.Tick; });
    out = std::move(song);
    return true;
}

// The walk keeps its place between calls and cannot go back over a tempo change, so ticks must not
// fall. With 480 ticks a quarter and a change to 250000 at tick 960, tick 1440 gives 1000000 +
// 250000 microseconds.
double TempoWalk::MicrosecondsAt(std::int64_t tick) {
    if (tick <= 0) return 0.0;
    if (Song_.SmpteTicksPerSecond > 0) return static_cast<double>(tick) * 1e6 / Song_.SmpteTicksPerSecond;
    if (Song_.TicksPerQuarter <= 0) return 0.0;
    // A tempo change applies from its tick on: time up to it runs at the tempo before.
    for (; Next_ < Song_.Tempos.size() && Song_.Tempos[Next_].Tick < tick; ++Next_) {
        const TempoChange& change = Song_.Tempos[Next_];
        FromMicroseconds_ += static_cast<double>(change.Tick - From_) * Tempo_ / Song_.TicksPerQuarter;
        From_ = change.Tick;
        Tempo_ = change.MicrosecondsPerQuarter;
    }
    return FromMicroseconds_ + static_cast<double>(tick - From_) * Tempo_ / Song_.TicksPerQuarter;
}

// Each call walks the tempo map from its start; for many rising ticks, keep one TempoWalk as
// PrepareSong does.
double TicksToMicroseconds(const SongInfo& song, std::int64_t ticks) {
    return TempoWalk(song).MicrosecondsAt(ticks);
}

std::int64_t TicksToMs(const SongInfo& song, std::int64_t ticks) {
    if (ticks <= 0) return 0;
    return static_cast<std::int64_t>(TicksToMicroseconds(song, ticks) / 1000.0);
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
        // The target lies in the stretch before this change, so the tempo in force still applies.
        if (next >= target) break;
        us = next;
        from = change.Tick;
        tempo = change.MicrosecondsPerQuarter;
    }
    // The fraction is cut off, and the tick may lie past the song's end. With the song traced at
    // MicrosecondsAt, 1125 ms leaves 125000 microseconds after tick 960, which is 240 ticks more:
    // 1200.
    return from + static_cast<std::int64_t>((target - us) * song.TicksPerQuarter / tempo);
}

} // namespace Midi
