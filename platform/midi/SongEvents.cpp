// Songs prepared for playing (see the header).
#include "platform/midi/SongEvents.h"

#include <algorithm>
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
    bool noteSeen = false;
    for (const TrackMessage& message : messages) {
        SongEvent event{walk.MicrosecondsAt(message.Tick), message.Status, message.Data1, message.Data2, 0};
        if (message.Status == 0xF0) {
            // The closing 0xF7 is not the synthesizer's; an empty message is nothing to send.
            std::size_t length = message.SysexLength;
            if (length > 0 && data[message.SysexAt + length - 1] == 0xF7) --length;
            if (length == 0) continue;
            event.SysexIndex = static_cast<std::uint32_t>(song->Sysex.size());
            song->Sysex.push_back(
                {song->SysexData.size(), length, ResetsSystem(data + message.SysexAt, length)});
            song->SysexData.insert(song->SysexData.end(), data + message.SysexAt,
                                   data + message.SysexAt + length);
        } else {
            const auto channel = static_cast<std::uint16_t>(1u << (message.Status & 0x0F));
            song->Channels |= channel;
            if ((message.Status & 0xF0) == 0xD0) song->ChannelPressure |= channel;
            if ((message.Status & 0xF0) == 0xA0) song->KeyPressure |= channel;
            if ((message.Status & 0xF0) == 0x90 && message.Data2 > 0 && !noteSeen) {
                noteSeen = true;
                song->Opening = song->Events.size();
            }
        }
        song->Events.push_back(event);
    }
    if (!noteSeen) song->Opening = song->Events.size();
    song->Length = walk.MicrosecondsAt(song->Info.TotalTicks);
    return song;
}

} // namespace Midi
