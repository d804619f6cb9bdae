// Songs prepared for playing (see the header).
#include "platform/midi/SongEvents.h"

#include <algorithm>

namespace Midi {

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
    for (const TrackMessage& message : messages) {
        SongEvent event{walk.MicrosecondsAt(message.Tick), message.Status, message.Data1, message.Data2, 0};
        if (message.Status == 0xF0) {
            // The closing 0xF7 is not the synthesizer's; an empty message is nothing to send.
            std::size_t length = message.SysexLength;
            if (length > 0 && data[message.SysexAt + length - 1] == 0xF7) --length;
            if (length == 0) continue;
            event.SysexIndex = static_cast<std::uint32_t>(song->Sysex.size());
            song->Sysex.push_back({song->SysexData.size(), length});
            song->SysexData.insert(song->SysexData.end(), data + message.SysexAt,
                                   data + message.SysexAt + length);
        } else {
            const auto channel = static_cast<std::uint16_t>(1u << (message.Status & 0x0F));
            song->Channels |= channel;
            if ((message.Status & 0xF0) == 0xD0) song->ChannelPressure |= channel;
            if ((message.Status & 0xF0) == 0xA0) song->KeyPressure |= channel;
        }
        song->Events.push_back(event);
    }
    song->Length = walk.MicrosecondsAt(song->Info.TotalTicks);
    return song;
}

} // namespace Midi
