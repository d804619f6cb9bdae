// Songs prepared for playing (see the header).
#include "platform/midi/SongEvents.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace Midi {

namespace {

// A system reset of a standard: GM or GM2 system on (any device), GS reset, XG system on.
bool ResetsSystem(const std::uint8_t* bytes, std::size_t length) {
    const auto is = [&](std::initializer_list<int> form) {
        if (length != form.size()) return false;
        std::size_t i = 0;
        for (int byte : form) {
            // -1: the device number, whatever it is; -2: an XG device number (0x10 to 0x1F).
            if (byte >= 0 ? bytes[i] != byte : byte == -2 && (bytes[i] & 0xF0) != 0x10) return false;
            ++i;
        }
        return true;
    };
    return is({0x7E, -1, 0x09, 0x01}) || is({0x7E, -1, 0x09, 0x03}) ||
           is({0x41, -1, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}) ||
           is({0x43, -2, 0x4C, 0x00, 0x00, 0x7E, 0x00});
}

// An XG part mode message (multi part, address 08 pp 07) to the synthesizer: the part's channel and
// whether it is made a rhythm part (any mode but normal, 0); false for any other message.
bool IsXgPartMode(const std::uint8_t* bytes, std::size_t length, int& channel, bool& rhythm) {
    if (length != 7 || bytes[0] != 0x43 || (bytes[1] != SynthDeviceId && bytes[1] != 0x7F) ||
        bytes[2] != 0x4C || bytes[3] != 0x08 || bytes[4] > 0x0F || bytes[5] != 0x07)
        return false;
    channel = bytes[4];
    rhythm = bytes[6] != 0;
    return true;
}

// Controllers whose effect depends on other messages or on their order: bank selects (and the
// program changes after them), parameter selections and data entry, resetting all controllers, and
// the channel modes.
bool IsOrderedController(int controller) {
    return controller == 0 || controller == 32 || controller == 6 || controller == 38 ||
           (controller >= 96 && controller <= 101) || controller == 121 || controller >= 124;
}

// Channel mode messages that leave a channel's set-up for its next notes as it was, and would cut or
// release what sounds: all sounds off, local control, all notes off.
bool LeavesSetUpAlone(int controller) {
    return controller == 120 || controller == 122 || controller == 123;
}

// The events before the loop mark that set up the channels as they are there (Song::LoopSetUp).
std::vector<std::uint32_t> LoopSetUpOf(const Song& song) {
    const std::vector<SongEvent>& events = song.Events;
    std::size_t from = 0;
    for (std::size_t i = 0; i < song.LoopStart; ++i)
        if (events[i].Status == 0xF0 && song.Sysex[events[i].SysexIndex].Resets) from = i + 1;
    // What only the last of a kind sets: per channel, 128 controllers, 128 key pressures, the
    // channel pressure and the pitch bend.
    constexpr std::size_t PerChannel = 128 + 128 + 2;
    std::vector<std::uint32_t> last(16 * PerChannel, UINT32_MAX);
    const auto kindOf = [](const SongEvent& event) -> std::size_t {
        const std::size_t channel = (event.Status & 0x0F) * PerChannel;
        switch (event.Status & 0xF0) {
        case 0xA0:
            return channel + 128 + event.Data1;
        case 0xB0:
            return IsOrderedController(event.Data1) || LeavesSetUpAlone(event.Data1) ? SIZE_MAX
                                                                                     : channel + event.Data1;
        case 0xD0:
            return channel + 256;
        case 0xE0:
            return channel + 257;
        default:
            return SIZE_MAX;
        }
    };
    for (std::size_t i = from; i < song.LoopStart; ++i)
        if (const std::size_t kind = kindOf(events[i]); kind != SIZE_MAX)
            last[kind] = static_cast<std::uint32_t>(i);
    std::vector<std::uint32_t> setUp;
    for (std::size_t i = from; i < song.LoopStart; ++i) {
        const SongEvent& event = events[i];
        const int type = event.Status & 0xF0;
        if (type == 0x80 || type == 0x90) continue;
        if (type == 0xB0 && LeavesSetUpAlone(event.Data1)) continue;
        if (const std::size_t kind = kindOf(event); kind != SIZE_MAX && last[kind] != i) continue;
        setUp.push_back(static_cast<std::uint32_t>(i));
    }
    return setUp;
}

} // namespace

std::shared_ptr<const Song> PrepareSong(const std::uint8_t* data, std::size_t size) {
    auto song = std::make_shared<Song>();
    std::vector<TrackMessage> messages;
    if (!ScanSmf(data, size, song->Info, &messages)) return nullptr;
    // The tracks follow one another: ordered by tick alone, messages of one tick keep the order of
    // their tracks and, within a track, of the file.
    std::stable_sort(messages.begin(), messages.end(),
                     [](const TrackMessage& a, const TrackMessage& b) { return a.Tick < b.Tick; });
    TempoWalk walk(song->Info);
    song->Events.reserve(messages.size());
    bool noteSeen = false, marked = false;
    // The first event of the tick of the message at hand.
    std::int64_t tick = -1;
    std::size_t firstOfTick = 0;
    for (const TrackMessage& message : messages) {
        if (message.Tick != tick) {
            tick = message.Tick;
            firstOfTick = song->Events.size();
        }
        SongEvent event{walk.MicrosecondsAt(message.Tick), message.Status, message.Data1, message.Data2, 0};
        if (message.Status == 0xF0) {
            // The closing 0xF7 is not the synthesizer's; an empty message is nothing to send.
            std::size_t length = message.SysexLength;
            if (length > 0 && data[message.SysexAt + length - 1] == 0xF7) --length;
            if (length == 0) continue;
            const std::uint8_t* bytes = data + message.SysexAt;
            event.SysexIndex = static_cast<std::uint32_t>(song->Sysex.size());
            SysexBytes sysex{song->SysexData.size(), length, ResetsSystem(bytes, length), -1, false};
            IsXgPartMode(bytes, length, sysex.PartModeChannel, sysex.PartModeRhythm);
            song->Sysex.push_back(sysex);
            song->SysexData.insert(song->SysexData.end(), bytes, bytes + length);
            // A universal message (GM) to device 0 goes to every device (see SynthDeviceId).
            const bool universal = bytes[0] == 0x7E || bytes[0] == 0x7F;
            if (universal && length > 1 && bytes[1] == 0x00) song->SysexData[sysex.At + 1] = 0x7F;
        } else {
            const auto channel = static_cast<std::uint16_t>(1u << (message.Status & 0x0F));
            song->Channels |= channel;
            if ((message.Status & 0xF0) == 0xD0) song->ChannelPressure |= channel;
            if ((message.Status & 0xF0) == 0xA0) song->KeyPressure |= channel;
            if ((message.Status & 0xF0) == 0x90 && message.Data2 > 0 && !noteSeen) {
                noteSeen = true;
                song->Opening = song->Events.size();
            }
            if ((message.Status & 0xF0) == 0xB0 && message.Data1 == 111 && !marked) {
                marked = true;
                song->LoopStart = firstOfTick;
                song->LoopTime = event.Time;
            }
        }
        song->Events.push_back(event);
    }
    if (!noteSeen) song->Opening = song->Events.size();
    for (std::size_t i = 0; i < song->Opening; ++i)
        if (song->Events[i].Status == 0xF0 && song->Sysex[song->Events[i].SysexIndex].Resets)
            song->LoopStart = std::max(song->LoopStart, i + 1);
    song->Length = walk.MicrosecondsAt(song->Info.TotalTicks);
    song->LoopSetUp = LoopSetUpOf(*song);
    return song;
}

} // namespace Midi
