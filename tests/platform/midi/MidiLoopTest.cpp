// Looped MIDI songs: what sounds at a song's end carries into its next pass without a step, and
// every pass, and every start from within a song, plays in the song's own state (its programs and
// controllers as at its first start). The songs are played by a sequencer of the test's own over a
// named sound font, on the audio device's virtual clock, and recorded as the device mixes them.
#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SongEvents.h"

#include "MidiChangeChecks.h"
#include "MidiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace MidiTest;

// Music at volume 100: the master volume -12.
constexpr int LoopMusicVolume = -12;
// The songs' passes: two seconds, 1,920 ticks at 480 ticks per quarter note and 120 beats per
// minute.
constexpr std::uint32_t PassTicks = 1920;
constexpr std::size_t PassFrames = 2 * Audio::DeviceRate;

struct MixRecorder final : Audio::DeviceClient {
    Sides Sound;
    void Render(float* mix, int frames) override {
        for (int i = 0; i < frames; ++i) {
            Sound.Left.push_back(mix[i * 2]);
            Sound.Right.push_back(mix[i * 2 + 1]);
        }
    }
};

class MidiLoop : public testing::Test {
protected:
    void SetUp() override { Audio::Testing::SetVirtualClock(true); }
    void TearDown() override {
        sequencer_.reset();
        Midi::Testing::Settle();
        Audio::Testing::SetVirtualClock(false);
    }
    // A new sequencer over the sound font; false when the font is not installed.
    bool Open(const std::string& font) {
        if (!std::filesystem::exists(font)) return false;
        sequencer_ = Midi::Sequencer::Create(font);
        return sequencer_->Prepare();
    }
    // The first frames frames of the song played from startMs, from the silence of a closed device;
    // the song is stopped after them and the device let go.
    Sides Play(const Bytes& song, int frames, std::int64_t startMs = 0) {
        sequencer_->SetVolume(LoopMusicVolume);
        EXPECT_TRUE(sequencer_->Play(Midi::PrepareSong(song.data(), song.size()), startMs, true, 0));
        Midi::Testing::Settle();
        MixRecorder recorder;
        Audio::AttachClient(&recorder);
        Audio::Testing::AdvanceFrames(frames);
        Audio::DetachClient(&recorder);
        sequencer_->Stop();
        Midi::Testing::Settle();
        EXPECT_FALSE(Audio::Testing::DeviceOpen());
        return std::move(recorder.Sound);
    }

    std::unique_ptr<Midi::Sequencer> sequencer_;
};

// A warm pad (program 89) holding two keys at velocity 100 to the end of a pass, their note-offs at
// the end or none at all; with a GM system reset first (where many songs set up the synthesizer),
// which a later pass leaves out: the channels were put back as a reset leaves them, and the reset
// would cut what sounds.
Bytes HeldPad(bool noteOffs, bool reset) {
    std::vector<TimedEvent> events = {{0, 0xC0, 89, 0}};
    for (std::uint8_t key : {60, 67}) {
        events.push_back({0, 0x90, key, 100});
        if (noteOffs) events.push_back({PassTicks, 0x80, key, 0});
    }
    Bytes song = SongOf(std::move(events), PassTicks);
    if (!reset) return song;
    // After the track's tempo (the header, the track's own header and the tempo: 29 bytes).
    const Bytes gmOn = {0, 0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
    song.insert(song.begin() + 29, gmOn.begin(), gmOn.end());
    song[21] = static_cast<std::uint8_t>(song[21] + gmOn.size());
    return song;
}

// A piano note, then a string note whose filter an NRPN of the synthesizer's own (120/8, the
// initial filter cutoff) has nearly closed, released well before the end of the pass: its tail,
// near silent, still sounds at the loop point, where the channel's cutoff is put back.
Bytes StringsReleasedUnderAClosedFilter() {
    return SongOf({{0, 0x90, 60, 100},
                   {900, 0x80, 60, 0},
                   {960, 0xC0, 48, 0},
                   {960, 0xB0, 99, 120},
                   {960, 0xB0, 98, 8},
                   {960, 0xB0, 6, 20},
                   {960, 0x90, 60, 100},
                   {1300, 0x80, 60, 0}},
                  PassTicks);
}

// Music written to loop sounds across its loop point: the pad's voices release there (or go on
// releasing) while the next pass strikes it again, and its reverberation goes on. No step in the
// 20 ms from each of the first three loop points on is larger than the largest of the whole first
// pass (to a twentieth) (the loop is made within a synthesizer block of 64 frames of the end, and heard through the
// level control's latency of 64 frames; a loop made later than that is heard in them too). A tail
// still releasing keeps the sound it had: what the loop puts back on its channel is for the notes
// to come.
TEST_F(MidiLoop, NotesHeldToTheEndCarryIntoTheNextPassWithoutAStep) {
    constexpr std::size_t LoopFrames = Audio::DeviceRate / 50;
    bool played = false, resetPlayed = false;
    for (const char* font : {TimGm6mbFont, FluidR3Font}) {
        if (!Open(font)) continue;
        played = true;
        // The synthesizer's reset is the same whatever its font: played with the first font alone.
        const struct {
            const char* Name;
            Bytes Song;
            bool Reset, SoundsAcross;
        } songs[] = {{"note-offs at the end", HeldPad(true, false), false, true},
                     {"no note-offs", HeldPad(false, false), false, true},
                     {"a GM reset first, note-offs at the end", HeldPad(true, true), true, true},
                     {"a string's tail under a closed filter", StringsReleasedUnderAClosedFilter(), false, false}};
        for (const auto& song : songs) {
            if (song.Reset && std::exchange(resetPlayed, true)) continue;
            SCOPED_TRACE(testing::Message() << font << ", " << song.Name);
            const Sides sound = Play(song.Song, static_cast<int>(3 * PassFrames + LoopFrames));
            const float own = LargestStep(sound, 0, PassFrames);
            ASSERT_GT(own, 0.0f);
            for (std::size_t pass = 1; pass <= 3; ++pass) {
                const std::size_t loop = pass * PassFrames;
                const float step = LargestStep(sound, loop, loop + LoopFrames);
                // To a twentieth: the next pass's first attack sums with the faint tail of the last.
                EXPECT_LE(step, own * 1.05f) << "loop " << pass << ": a step of " << step * 32768
                                     << " where the first pass's largest is " << own * 32768;
                // The pad sounds on across the loop point.
                if (song.SoundsAcross)
                    EXPECT_GT(LargestStep(sound, loop - LoopFrames, loop), own / 8) << "loop " << pass;
            }
        }
    }
    if (!played) GTEST_SKIP() << "neither sound font is installed";
}

// How far the sound from frame from on differs from the reference's sound from frame reference on,
// over frames frames: the root mean square of the difference against the reference's, at the best
// of the alignments within two synthesizer blocks (a song's events go in at the start of a block).
double Mismatch(const Sides& reference, std::size_t referenceFrom, const Sides& sound, std::size_t from,
                std::size_t frames) {
    double energy = 0;
    for (std::size_t n = referenceFrom; n < referenceFrom + frames; ++n)
        energy += reference.Left[n] * reference.Left[n] + reference.Right[n] * reference.Right[n];
    double best = 1e9;
    for (std::size_t shift = 0; shift <= 256; ++shift) {
        const std::size_t at = from + shift - 128;
        double difference = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            const double left = sound.Left[at + n] - reference.Left[referenceFrom + n];
            const double right = sound.Right[at + n] - reference.Right[referenceFrom + n];
            difference += left * left + right * right;
        }
        best = std::min(best, difference);
    }
    return std::sqrt(best / std::max(energy, 1e-12));
}

// A song that starts on a channel as a reset synthesizer has it (but for a pitch bend of a quarter
// of its range up): a piano note from 0 to 250 ms. At 1 s it turns the channel into another: a
// flute, at channel volume 40 and expression 90, panned left, its bend range 12 semitones. At
// 1.25 s the flute plays a note of 100 ms, which has died away by the end of the pass.
Bytes ChangingSong() {
    const std::vector<TimedEvent> events = {
        {0, 0xE0, 0x00, 0x50}, {0, 0x90, 69, 100},  {240, 0x80, 69, 0},    {960, 0xC0, 73, 0},
        {960, 0xB0, 7, 40},    {960, 0xB0, 11, 90}, {960, 0xB0, 10, 0},    {960, 0xB0, 101, 0},
        {960, 0xB0, 100, 0},   {960, 0xB0, 6, 12},  {1200, 0x90, 72, 100}, {1296, 0x80, 72, 0},
    };
    return SongOf(events, PassTicks);
}

// The next pass plays its first note as the first pass did: the changes of the pass before do not
// reach it. And a start within the song plays its notes in the state that the events before the
// start make (the flute, its volume, expression, pan, bend and bend range), as the song played from
// its beginning does.
TEST_F(MidiLoop, EveryPassAndEveryStartPlayInTheSongsOwnState) {
    if (!Open(TimGm6mbFont)) GTEST_SKIP() << TimGm6mbFont << " is not installed";
    constexpr std::size_t Compared = Audio::DeviceRate / 5, Slack = 256;
    const Bytes song = ChangingSong();
    const Sides looped = Play(song, static_cast<int>(PassFrames + Compared + Slack));
    constexpr std::size_t FluteFrom = PassFrames * 5 / 8, SeekMs = 1100;
    constexpr std::size_t SeekFrames = FluteFrom - SeekMs * Audio::DeviceRate / 1000;
    const Sides started = Play(song, static_cast<int>(SeekFrames + Compared + Slack), SeekMs);
    // The piano note, and then the flute note, stand out of silence.
    ASSERT_GT(LargestStep(looped, 0, Compared), 100 * CaptureStep);
    ASSERT_GT(LargestStep(looped, FluteFrom, FluteFrom + Compared), 20 * CaptureStep);
    // Alike to a few percent (the synthesizer's chorus runs on between them); a wrong program,
    // volume, expression, pan or bend range makes them differ by half and more.
    EXPECT_LT(Mismatch(looped, 0, looped, PassFrames, Compared), 0.2) << "the second pass's note";
    EXPECT_LT(Mismatch(looped, FluteFrom, started, SeekFrames, Compared), 0.2) << "the note after the start";
}

// A song's events in play order: the tracks' messages by their ticks (those of one tick in the
// order of their tracks), each at its song time along the tempo map, which any track may change;
// system exclusive messages without their closing byte; meta events and escaped messages left out.
TEST(SongEvents, MessagesOfAllTracksInPlayOrderAtTheirSongTimes) {
    Bytes first, second;
    Tempo(first, 0, 500000);
    Event(first, 480, {0xB0, 7, 90});
    Event(first, 0, {0xF0, 3, 0x41, 0x10, 0xF7});
    Event(first, 0, {0xF7, 1, 0xFE});
    EndOfTrack(first, 960);
    Event(second, 0, {0xC1, 5});
    Event(second, 240, {0x91, 60, 100});
    Event(second, 240, {60, 0}); // running status
    Tempo(second, 0, 1000000);
    Event(second, 480, {0xD1, 20});
    Event(second, 0, {0xA1, 60, 30});
    EndOfTrack(second);
    const Bytes file = Join({Header(1, 2, 480), Track(first), Track(second)});
    const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(file.data(), file.size());
    ASSERT_NE(song, nullptr);
    // 500 ms a quarter note to tick 480, then a second.
    const struct {
        double Time;
        std::uint8_t Status, Data1, Data2;
    } expected[] = {
        {0, 0xC1, 5, 0},       {250000, 0x91, 60, 100}, {500000, 0xB0, 7, 90},   {500000, 0xF0, 0, 0},
        {500000, 0x91, 60, 0}, {1500000, 0xD1, 20, 0},  {1500000, 0xA1, 60, 30},
    };
    ASSERT_EQ(song->Events.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const Midi::SongEvent& event = song->Events[i];
        EXPECT_DOUBLE_EQ(event.Time, expected[i].Time);
        EXPECT_EQ(event.Status, expected[i].Status);
        if (event.Status == 0xF0) continue;
        EXPECT_EQ(event.Data1, expected[i].Data1);
        EXPECT_EQ(event.Data2, expected[i].Data2);
    }
    const Midi::SysexBytes& sysex = song->Sysex.at(song->Events[3].SysexIndex);
    EXPECT_EQ(std::vector<std::uint8_t>(song->SysexData.begin() + static_cast<std::ptrdiff_t>(sysex.At),
                                        song->SysexData.begin() +
                                            static_cast<std::ptrdiff_t>(sysex.At + sysex.Length)),
              (std::vector<std::uint8_t>{0x41, 0x10}));
    EXPECT_FALSE(sysex.Resets);
    // The opening, before the first note: the program change.
    EXPECT_EQ(song->Opening, 1u);
    // The longest track ends at tick 1440: two seconds after tick 480.
    EXPECT_DOUBLE_EQ(song->Length, 2500000);
    EXPECT_EQ(song->Channels, 0b11);
    EXPECT_EQ(song->ChannelPressure, 0b10);
    EXPECT_EQ(song->KeyPressure, 0b10);
    const Bytes damaged(file.begin(), file.end() - 3);
    EXPECT_EQ(Midi::PrepareSong(damaged.data(), damaged.size()), nullptr);
}

} // namespace
