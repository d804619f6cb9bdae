// The system messages of GS and XG sound modules, which songs of these games address to device 0x10:
// their resets act, and a part they make a rhythm part plays drums, in every pass of a loop, and
// keeps its keys under the play command's key shift as the drum channel does. Each song is compared
// with the same song written for the drum channel, on the same sound font, with both fonts.
#include "SequencerCapture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace MidiTest;

using MidiModuleMessages = SequencerCapture;

// Each case of a song has a stretch of 288 ticks (0.3 s at 120 beats per minute) of its own; its
// notes start 10 ticks in and are compared over their first quarter of a second.
constexpr std::uint32_t StretchTicks = 288;
constexpr std::size_t StretchFrames = Audio::DeviceRate * 3 / 10;
constexpr std::size_t ComparedFrames = Audio::DeviceRate / 4;

const Bytes GmOn = Sysex({0x7E, 0x7F, 0x09, 0x01});
const Bytes GsReset = Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
const Bytes XgOn = Sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});

// A song of stretches, each opened by its messages and then striking the keys of its channel.
struct Stretch {
    std::vector<Bytes> Messages;
    int Channel;
};
Bytes SongOfStretches(const std::vector<Stretch>& stretches, std::initializer_list<int> keys,
                      const std::vector<TimedEvent>& setUp = {}) {
    std::vector<TimedEvent> events;
    std::vector<TimedBytes> messages;
    std::uint32_t at = 0;
    for (const Stretch& stretch : stretches) {
        for (const TimedEvent& event : setUp) events.push_back({at, event.Status, event.Data1, event.Data2});
        for (const Bytes& message : stretch.Messages) messages.push_back({at + 5, message});
        for (int key : keys) Note(events, at + 10, 100, stretch.Channel, key, 100);
        at += StretchTicks;
    }
    return SongOf(std::move(events), at, 500000, std::move(messages));
}

// Each stretch of the sound is the reference's, timed alike, to a few percent: the synthesizer's
// chorus and reverberation run on from song to song (0.03 to 0.07 here); another instrument, or a
// drum of other keys, differs by its whole (1 and more).
void ExpectStretchesAlike(const Sides& reference, const Sides& sound, std::size_t stretches,
                          const char* what) {
    for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
        const std::size_t from = stretch * StretchFrames;
        EXPECT_LT(Mismatch(reference, from, sound, from, ComparedFrames, 0), 0.15)
            << what << ", stretch " << stretch;
    }
}

// A GS reset and an XG system on addressed to device 0x10 put back a channel that the song had
// made a soft flute (as a GM system on does, also one addressed to device 0); and a snare and a
// hi-hat struck on channel 11 after a GS or XG message makes it a rhythm part (addressed to device
// 0x10, or to every device) sound as on the drum channel, in the song's first pass and after its
// loop, and keep their keys under a key shift of 7, which would make them a low tom and a crash.
TEST_F(MidiModuleMessages, ResetsActAndRhythmPartsPlayDrumsUnshiftedOnEitherFont) {
    bool played = false;
    for (const char* font : {TimGm6mbFont, FluidR3Font}) {
        if (!Open(font)) continue;
        played = true;
        SCOPED_TRACE(font);
        const std::vector<TimedEvent> softFlute = {{0, 0xC0, 73, 0}, {0, 0xB0, 7, 30}};
        const Bytes gmResets = SongOfStretches({{{GmOn}, 0}, {{GmOn}, 0}, {{GmOn}, 0}}, {60}, softFlute);
        const Bytes resets = SongOfStretches(
            {{{GsReset}, 0}, {{XgOn}, 0}, {{Sysex({0x7E, 0x00, 0x09, 0x01})}, 0}}, {60}, softFlute);
        constexpr int ResetFrames = static_cast<int>(3 * StretchFrames);
        ExpectStretchesAlike(Play(gmResets, ResetFrames), Play(resets, ResetFrames), 3,
                             "GS reset, XG system on, GM system on to device 0");

        // Channel 11 made a rhythm part: by GS to device 0x10 in the song's opening, by XG's part
        // mode to device 0x10, by GS to every device.
        const Bytes drumChannel = SongOfStretches({{{GmOn}, 9}, {{GmOn}, 9}, {{GmOn}, 9}}, {38, 42});
        const Bytes rhythmParts =
            SongOfStretches({{{GsReset, Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10})}, 10},
                             {{XgOn, Sysex({0x43, 0x10, 0x4C, 0x08, 0x0A, 0x07, 0x01})}, 10},
                             {{GsReset, Sysex({0x41, 0x7F, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10})}, 10}},
                            {38, 42});
        // The song's first pass, and the first stretch of its second.
        constexpr int RhythmFrames = static_cast<int>(4 * StretchFrames);
        const Sides drums = Play(drumChannel, RhythmFrames);
        for (int keyShift : {0, 7}) {
            SCOPED_TRACE(testing::Message() << "key shift " << keyShift);
            ExpectStretchesAlike(drums, Play(rhythmParts, RhythmFrames, {.KeyShift = keyShift}), 4,
                                 "GS to 0x10, XG part mode, GS to every device; GS to 0x10 again");
        }
    }
    if (!played) GTEST_SKIP() << "neither sound font is installed";
}

} // namespace
