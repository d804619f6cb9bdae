// Songs prepared for playing (see the header).
#include "platform/midi/SongEvents.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

namespace Midi {

namespace {

// A system exclusive message's device byte that the synthesizer answers: its own id, or every
// device (a universal message to device 0 is sent to every device, see PrepareSong).
bool ToSynthesizer(std::uint8_t device) {
    return device == SynthDeviceId || device == 0x7F;
}

// A message the synthesizer takes as a system reset, as FluidSynth takes them: addressed to it, a GM
// or GM2 system on (whatever bytes follow); a GS mode set (address 40 00 7F: the GS reset, or 7F for
// GM) of one byte with its checksum; an XG system on or all parameters reset (address 00 00 7E or
// 7F, value 0). The same messages to another device, or of another form, leave the synthesizer as
// it is, and so must leave the loop's set-up and a later pass's opening.
bool ResetsSystem(const std::uint8_t* bytes, std::size_t length) {
    if (length < 4 || !ToSynthesizer(bytes[1])) return false;
    const auto is = [&](std::initializer_list<int> form, bool more = false) {
        if (more ? length < form.size() : length != form.size()) return false;
        std::size_t i = 0;
        for (int byte : form) {
            // -1: the device, checked above.
            if (byte >= 0 && bytes[i] != byte) return false;
            ++i;
        }
        return true;
    };
    return is({0x7E, -1, 0x09, 0x01}, true) || is({0x7E, -1, 0x09, 0x03}, true) ||
           is({0x41, -1, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}) ||
           is({0x41, -1, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42}) ||
           is({0x43, -1, 0x4C, 0x00, 0x00, 0x7E, 0x00}) || is({0x43, -1, 0x4C, 0x00, 0x00, 0x7F, 0x00});
}

// An XG part mode message (multi part, address 08 pp 07) to the synthesizer: the part's channel and
// whether it is made a rhythm part (any mode but normal, 0); false for any other message.
bool IsXgPartMode(const std::uint8_t* bytes, std::size_t length, int& channel, bool& rhythm) {
    if (length != 7 || bytes[0] != 0x43 || !ToSynthesizer(bytes[1]) || bytes[2] != 0x4C || bytes[3] != 0x08 ||
        bytes[4] > 0x0F || bytes[5] != 0x07)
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
            event.SysexIndex = static_cast<std::uint32_t>(song->Sysex.size());
            SysexBytes sysex{song->SysexData.size(), length, false, -1, false};
            song->SysexData.insert(song->SysexData.end(), data + message.SysexAt,
                                   data + message.SysexAt + length);
            // A universal message (GM) to device 0 goes to every device (see SynthDeviceId).
            std::uint8_t* bytes = song->SysexData.data() + sysex.At;
            if ((bytes[0] == 0x7E || bytes[0] == 0x7F) && length > 1 && bytes[1] == 0x00) bytes[1] = 0x7F;
            // Told from the bytes the synthesizer is sent.
            sysex.Resets = ResetsSystem(bytes, length);
            IsXgPartMode(bytes, length, sysex.PartModeChannel, sysex.PartModeRhythm);
            song->Sysex.push_back(sysex);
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
