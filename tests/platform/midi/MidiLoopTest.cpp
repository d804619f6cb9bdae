// Looped MIDI songs: what sounds at a song's end carries into its next pass without a step, and
// every pass, and every start from within a song, plays in the song's own state (its programs and
// controllers as at its first start); the system messages of GS and XG sound modules, which songs
// of these games address to device 0x10, act in every pass, and resets to other devices in none; a
// song marked with controller 111 loops from its mark. The songs are played by a sequencer of the test's own
// over a named sound font, on the audio device's virtual clock, and recorded as the device mixes them; a
// looped song is compared with the same song written out pass after pass.
#include "platform/midi/SongEvents.h"

#include "ReferenceSynth.h"
#include "SequencerCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace MidiTest;

// The songs' passes: two seconds, 1,920 ticks at 480 ticks per quarter note and 120 beats per
// minute.
constexpr std::uint32_t PassTicks = 1920;
constexpr std::size_t PassFrames = 2 * Audio::DeviceRate;

using MidiLoop = SequencerCapture;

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
    std::vector<TimedBytes> gmOn;
    if (reset) gmOn.push_back({0, Sysex({0x7E, 0x7F, 0x09, 0x01})});
    return SongOf(std::move(events), PassTicks, 500000, std::move(gmOn));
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
// pass (to a twentieth) (the loop is made within a synthesizer block of 64 frames of the end, and heard
// through the level control's latency of 64 frames; a loop made later than that is heard in them too). A tail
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
        } songs[] = {
            {"note-offs at the end", HeldPad(true, false), false, true},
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
    const Sides started = Play(song, static_cast<int>(SeekFrames + Compared + Slack), {.StartMs = SeekMs});
    // The piano note, and then the flute note, stand out of silence.
    ASSERT_GT(LargestStep(looped, 0, Compared), 100 * CaptureStep);
    ASSERT_GT(LargestStep(looped, FluteFrom, FluteFrom + Compared), 20 * CaptureStep);
    // Alike to a few percent (the synthesizer's chorus runs on between them); a wrong program,
    // volume, expression, pan or bend range makes them differ by half and more.
    EXPECT_LT(Mismatch(looped, 0, looped, PassFrames, Compared), 0.2) << "the second pass's note";
    EXPECT_LT(Mismatch(looped, FluteFrom, started, SeekFrames, Compared), 0.2) << "the note after the start";
}

// Each case of a song has a section of 288 ticks (0.3 s at 120 beats per minute) of its own; its
// notes start 10 ticks in and are compared over their first quarter of a second.
constexpr std::uint32_t SectionTicks = 288;
constexpr std::size_t SectionFrames = Audio::DeviceRate * 3 / 10;
constexpr std::size_t ComparedFrames = Audio::DeviceRate / 4;

const Bytes GmOn = Sysex({0x7E, 0x7F, 0x09, 0x01});
const Bytes GsReset = Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41});
const Bytes XgOn = Sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00});

// A song of sections, each opened by its messages and then striking the keys of its channel.
struct Section {
    std::vector<Bytes> Messages;
    int Channel;
};
Bytes SongOfSections(const std::vector<Section>& sections, std::initializer_list<int> keys,
                     const std::vector<TimedEvent>& setUp = {}) {
    std::vector<TimedEvent> events;
    std::vector<TimedBytes> messages;
    std::uint32_t at = 0;
    for (const Section& section : sections) {
        for (const TimedEvent& event : setUp) events.push_back({at, event.Status, event.Data1, event.Data2});
        for (const Bytes& message : section.Messages) messages.push_back({at + 5, message});
        for (int key : keys) Note(events, at + 10, 100, section.Channel, key, 100);
        at += SectionTicks;
    }
    return SongOf(std::move(events), at, 500000, std::move(messages));
}

// Each section of the sound is the reference's, timed alike, to a few percent: the synthesizer's
// chorus and reverberation run on from song to song (0.03 to 0.07 here); another instrument, or a
// drum of other keys, differs by its whole (1 and more).
void ExpectSectionsAlike(const Sides& reference, const Sides& sound, std::size_t sections, const char* what) {
    for (std::size_t section = 0; section < sections; ++section) {
        const std::size_t from = section * SectionFrames;
        EXPECT_LT(Mismatch(reference, from, sound, from, ComparedFrames, 0), 0.15)
            << what << ", section " << section;
    }
}

// A GS reset and an XG system on addressed to device 0x10 put back a channel that the song had
// made a soft flute (as a GM system on does, also one addressed to device 0), and the song's second
// pass opens as its first did, its opening's reset having undone the flute set before it; and a
// snare and a hi-hat struck on channel 11 after a GS or XG message makes it a rhythm part
// (addressed to device 0x10, or to every device), or after XG's bank select 127 and a program
// change give it a drum kit, sound as on the drum channel, in the song's first pass and after its
// loop, and keep their keys under a key shift of 7, which would make them a low tom and a crash.
TEST_F(MidiLoop, GsAndXgResetsActAndRhythmPartsPlayDrumsUnshiftedInEveryPass) {
    bool played = false;
    for (const char* font : {TimGm6mbFont, FluidR3Font}) {
        if (!Open(font)) continue;
        played = true;
        SCOPED_TRACE(font);
        const std::vector<TimedEvent> softFlute = {{0, 0xC0, 73, 0}, {0, 0xB0, 7, 30}};
        const Bytes gmResets = SongOfSections({{{GmOn}, 0}, {{GmOn}, 0}, {{GmOn}, 0}}, {60}, softFlute);
        const Bytes resets = SongOfSections(
            {{{GsReset}, 0}, {{XgOn}, 0}, {{Sysex({0x7E, 0x00, 0x09, 0x01})}, 0}}, {60}, softFlute);
        // The song's first pass, and the first section of its second.
        constexpr int ResetFrames = static_cast<int>(4 * SectionFrames);
        const Sides gmSound = Play(gmResets, ResetFrames), sound = Play(resets, ResetFrames);
        ExpectSectionsAlike(gmSound, sound, 3, "GS reset, XG system on, GM system on to device 0");
        for (const Sides* song : {&gmSound, &sound})
            EXPECT_LT(Mismatch(*song, 0, *song, 3 * SectionFrames, ComparedFrames), 0.15)
                << "the second pass opens as the first";

        // Channel 11 made a rhythm part: by GS to device 0x10 in the song's opening, by XG's bank
        // select 127, by XG's part mode to device 0x10, by GS to every device.
        const Bytes drumChannel =
            SongOfSections({{{GmOn}, 9}, {{GmOn}, 9}, {{GmOn}, 9}, {{GmOn}, 9}}, {38, 42});
        const Bytes rhythmParts =
            SongOfSections({{{GsReset, Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10})}, 10},
                            {{XgOn, {0xBA, 0, 127}, {0xCA, 0}}, 10},
                            {{XgOn, Sysex({0x43, 0x10, 0x4C, 0x08, 0x0A, 0x07, 0x01})}, 10},
                            {{GsReset, Sysex({0x41, 0x7F, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10})}, 10}},
                           {38, 42});
        // The song's first pass, and the first section of its second.
        constexpr int RhythmFrames = static_cast<int>(5 * SectionFrames);
        const Sides drums = Play(drumChannel, RhythmFrames);
        for (int keyShift : {0, 7}) {
            SCOPED_TRACE(testing::Message() << "key shift " << keyShift);
            ExpectSectionsAlike(
                drums, Play(rhythmParts, RhythmFrames, {.KeyShift = keyShift}), 5,
                "GS to 0x10, XG bank 127, XG part mode, GS to every device; GS to 0x10 again");
        }
    }
    if (!played) GTEST_SKIP() << "neither sound font is installed";
}

// A song starts on a synthesizer as clean as a new one, whatever system on the song before sent: a
// GM or XG system on, after which the synthesizer takes bank selects and GS messages otherwise,
// does not carry over, and a GS message of a song without a reset of its own still makes channel 11
// a rhythm part.
TEST_F(MidiLoop, NoSystemModeOfASongCarriesIntoTheNext) {
    const std::string font = Midi::FindSoundFont();
    if (!Open(font)) GTEST_SKIP() << "no General MIDI sound font installed";
    const Sides drums = Play(SongOfSections({{{}, 9}}, {38, 42}), SectionFrames);
    const Bytes rhythmPart =
        SongOfSections({{{Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10})}, 10}}, {38, 42});
    for (const Bytes& systemOn : {GmOn, XgOn}) {
        Play(SongOfSections({{{systemOn}, 0}}, {60}), SectionFrames);
        ExpectSectionsAlike(drums, Play(rhythmPart, SectionFrames), 1,
                            systemOn == GmOn ? "after a GM system on" : "after an XG system on");
    }
}

// A song as its parts, to be played looped or written out pass after pass: its channel messages, its
// tempo changes (after its first tempo) and other events, and its end.
struct SongParts {
    std::vector<TimedEvent> Events;
    std::uint32_t Tempo = 500000;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> Tempos;
    std::vector<TimedBytes> Others;
    std::uint32_t End = 0;
};

Bytes Looped(const SongParts& song) {
    std::vector<TimedBytes> others = song.Others;
    for (const auto& [tick, tempo] : song.Tempos) others.push_back({tick, TempoBytes(tempo)});
    return SongOf(song.Events, song.End, song.Tempo, std::move(others));
}

// The song written out as a player hears it looped from loopTick: what comes before loopTick once,
// then copies of the rest one after another, each from the tempo in force at loopTick.
Bytes WrittenOut(const SongParts& song, std::uint32_t loopTick, int copies) {
    const std::uint32_t span = song.End - loopTick;
    std::uint32_t loopTempo = song.Tempo;
    for (const auto& [tick, tempo] : song.Tempos)
        if (tick <= loopTick) loopTempo = tempo;
    SongParts out{{}, song.Tempo, {}, {}, loopTick + span * static_cast<std::uint32_t>(copies)};
    for (int copy = 0; copy < copies; ++copy) {
        const std::uint32_t shift = span * static_cast<std::uint32_t>(copy);
        if (copy > 0) out.Tempos.push_back({loopTick + shift, loopTempo});
        for (const TimedEvent& event : song.Events)
            if (copy == 0 || event.Tick >= loopTick)
                out.Events.push_back({event.Tick + (event.Tick >= loopTick ? shift : 0), event.Status,
                                      event.Data1, event.Data2});
        for (const auto& [tick, tempo] : song.Tempos)
            if (copy == 0 || tick >= loopTick)
                out.Tempos.push_back({tick + (tick >= loopTick ? shift : 0), tempo});
        for (const TimedBytes& other : song.Others)
            if (copy == 0 || other.Tick >= loopTick)
                out.Others.push_back({other.Tick + (other.Tick >= loopTick ? shift : 0), other.Data});
    }
    return Looped(out);
}

// The largest of the mismatches of each stretch of frames frames from frame from to frame to, of a
// sound timed as the reference is.
double WorstMismatch(const Sides& reference, const Sides& sound, std::size_t from, std::size_t to,
                     std::size_t frames) {
    double worst = 0;
    for (std::size_t at = from; at + frames <= to; at += frames)
        worst = std::max(worst, Mismatch(reference, at, sound, at, frames, 0));
    return worst;
}

// A song whose introduction sets up its channels, marked with controller 111 where its body begins
// and (again) in the middle of its body. The introduction, 480 ticks: 240 at 120 beats per minute,
// then 240 at 240 (0.375 s), a piano chord; a flute on channel 2 at volume 40 and then 100, panned
// left, its bend range 12 semitones, bent down 1 and then up 2; a pad on channel 3 whose filter an
// NRPN (120/8) closes;
// channel 11 made a rhythm part by a GS message to every device. The body, 960 ticks (0.5 s): the
// flute's melody, the pad's chord, whose tail sounds at the song's end, and a snare and hi-hat on
// channel 11.
SongParts IntroducedSong(std::vector<std::uint32_t> markers) {
    SongParts song;
    song.Tempos = {{240, 250000}};
    song.End = 1440;
    song.Others = {{0, Sysex({0x41, 0x7F, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10})}};
    const std::uint16_t down = 8192 - 8192 / 12, up = 8192 + 8192 * 2 / 12;
    song.Events = {{0, 0xC1, 73, 0},
                   {0, 0xB1, 7, 40},
                   {240, 0xB1, 7, 100},
                   {0, 0xB1, 10, 20},
                   {0, 0xB1, 101, 0},
                   {0, 0xB1, 100, 0},
                   {0, 0xB1, 6, 12},
                   {0, 0xE1, static_cast<std::uint8_t>(down & 0x7F), static_cast<std::uint8_t>(down >> 7)},
                   {240, 0xE1, static_cast<std::uint8_t>(up & 0x7F), static_cast<std::uint8_t>(up >> 7)},
                   {0, 0xC2, 89, 0},
                   {0, 0xB2, 99, 120},
                   {0, 0xB2, 98, 8},
                   {0, 0xB2, 6, 40}};
    for (int key : {48, 55, 64}) Note(song.Events, 0, 400, 0, key, 100);
    for (std::uint32_t marker : markers) song.Events.push_back({marker, 0xB0, 111, 0});
    for (std::uint32_t i = 0; i < 4; ++i) {
        Note(song.Events, 480 + i * 240, 200, 1, 72 + static_cast<int>(i) * 2, 100);
        Note(song.Events, 480 + i * 240, 60, 10, i % 2 != 0 ? 38 : 42, 110);
    }
    for (int key : {60, 64, 67}) Note(song.Events, 480, 800, 2, key, 100);
    return song;
}

// A looped song marked with controller 111 goes back to its first mark, an introduction heard once:
// each later pass starts there in the state the first pass had there (programs, controllers, bend
// and bend range, NRPN, rhythm part) and at the tempo in force there, as the song written out with
// its body again sounds, without a step larger than the song's own; the play position goes on from
// the mark. A mark at the song's first tick loops the whole song; a start past the mark plays on to
// the end and goes back to the mark; a mark at the very end leaves nothing to loop, and the song is
// heard once. Song times: the body from 375 ms to 875 ms.
TEST_F(MidiLoop, AControllerMarkIsWhereLaterPassesStart) {
    const std::string font = Midi::FindSoundFont();
    if (!Open(font)) GTEST_SKIP() << "no General MIDI sound font installed";
    const struct {
        const char* Name;
        std::vector<std::uint32_t> Markers;
        std::uint32_t LoopTick;
        std::int64_t StartMs, PlayedMs, PositionMs;
    } cases[] = {
        {"marks at the body's start and in its middle", {480, 960}, 480, 0, 1250, 750},
        {"a mark at the first tick", {0}, 0, 0, 1250, 375},
        {"a start past the mark", {480}, 480, 625, 1000, 625},
        {"a mark at the end", {1440}, 1440, 0, 1375, 875},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const SongParts song = IntroducedSong(c.Markers);
        const auto frames = static_cast<std::size_t>(c.PlayedMs * Audio::DeviceRate / 1000);
        std::int64_t position = 0;
        const auto [looped, writtenOut] = PlayOnFreshSynthesizers(
            font, Looped(song), {.StartMs = c.StartMs, .PositionMs = &position},
            WrittenOut(song, c.LoopTick, 3), {.StartMs = c.StartMs, .Loop = false}, static_cast<int>(frames));
        EXPECT_NEAR(static_cast<double>(position), static_cast<double>(c.PositionMs), 25);
        ASSERT_GT(LevelDb(writtenOut, 0, frames), -40);
        const double mismatch = WorstMismatch(writtenOut, looped, 0, frames, Audio::DeviceRate / 20);
        EXPECT_LT(mismatch, 0.05);
        EXPECT_LE(LargestStep(looped, 0, frames), LargestStep(writtenOut, 0, frames) * 1.05f);
    }
}

// A song written for a GS module: at its first tick a GS reset to device 0x10, then a flute on
// channel 2, at volume 100 and panned left; the message given at tick 60; a piano note on channel 1
// at tick 120, the end of the song's opening; from tick 240 to its end at 720 (0.25 and 0.5 s) the
// flute's melody of two notes. Marked with controller 111 at the ticks given.
SongParts FluteAfterAGsReset(const Bytes& message, const std::vector<std::uint32_t>& markers) {
    SongParts song;
    song.End = 720;
    song.Others = {{0, GsReset}, {60, message}};
    song.Events = {{0, 0xC1, 73, 0}, {0, 0xB1, 7, 100}, {0, 0xB1, 10, 20}};
    Note(song.Events, 120, 60, 0, 60, 100);
    for (std::uint32_t i = 0; i < 2; ++i)
        Note(song.Events, 240 + i * 240, 200, 1, 72 + static_cast<int>(i) * 4, 100);
    for (std::uint32_t marker : markers) song.Events.push_back({marker, 0xB0, 111, 0});
    return song;
}

// A system reset that the synthesizer does not take (a GS reset or a GM system on to another
// device, an XG system on to another XG device) changes nothing in the first pass, and nothing in
// the later ones: they start from the mark with the flute set before it, or, unmarked (or marked at
// the first tick), from past the opening's GS reset, the one that acts, as the song written out pass
// after pass sounds. With either font. The reset at the first tick of the song written out, on a
// fresh synthesizer, changes nothing, and is left out of it: later passes leave it out too.
TEST_F(MidiLoop, ResetsTheSynthesizerDoesNotTakeLeaveTheLoopsSetUpAlone) {
    const struct {
        const char* Name;
        Bytes Message;
        std::vector<std::uint32_t> Markers;
    } cases[] = {
        {"a GS reset to device 0x00, marked",
         Sysex({0x41, 0x00, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}),
         {240}},
        {"an XG system on to device 0x11, unmarked", Sysex({0x43, 0x11, 0x4C, 0x00, 0x00, 0x7E, 0x00}), {}},
        {"a GM system on to device 0x05, marked at the first tick", Sysex({0x7E, 0x05, 0x09, 0x01}), {0}},
    };
    // The second pass's first flute note (its first 0.1 s where the pass starts at the beginning).
    constexpr int Frames = Audio::DeviceRate * 11 / 10;
    bool played = false;
    for (const char* font : {TimGm6mbFont, FluidR3Font}) {
        if (!Open(font)) continue;
        played = true;
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << font << ", " << c.Name);
            const SongParts song = FluteAfterAGsReset(c.Message, c.Markers);
            SongParts once = song;
            once.Others.erase(once.Others.begin());
            const std::uint32_t loopTick = c.Markers.empty() ? 0 : c.Markers[0];
            const auto [looped, writtenOut] = PlayOnFreshSynthesizers(
                font, Looped(song), {}, WrittenOut(once, loopTick, 3), {.Loop = false}, Frames);
            ASSERT_GT(LevelDb(writtenOut, 0, Frames), -40);
            EXPECT_LT(WorstMismatch(writtenOut, looped, 0, Frames, Audio::DeviceRate / 20), 0.05);
        }
    }
    if (!played) GTEST_SKIP() << "neither sound font is installed";
}

// Two pads (program 89) whose filters the song closes with an NRPN of the synthesizer's own (120/8,
// the initial filter cutoff) at its first tick, before their notes; in a pass of 960 ticks (1 s),
// one holds a chord of three keys to 600 ticks (its tails sound at the loop point), the other a
// chord of two keys to the end.
SongParts PadsUnderNrpn() {
    SongParts song;
    song.End = 960;
    for (std::uint8_t channel : {0, 1}) {
        const auto status = static_cast<std::uint8_t>(0xB0 | channel);
        song.Events.insert(song.Events.end(), {{0, static_cast<std::uint8_t>(0xC0 | channel), 89, 0},
                                               {0, status, 99, 120},
                                               {0, status, 98, 8},
                                               {0, status, 6, 52}});
    }
    for (int key : {60, 64, 67}) Note(song.Events, 0, 600, 0, key, 100);
    for (int key : {55, 62}) Note(song.Events, 0, 960, 1, key, 100);
    return song;
}

// What a pass leaves sounding at its loop point sounds on in the next pass as in the song written
// out again, whatever parameters the next pass sends its channel: the tails keep the filter they
// started with, where the next pass's NRPN would close it once more. Compared to the sample over
// the first 50 ms, where the chord held to the end is struck again, and over the first 0.24 s.
TEST_F(MidiLoop, TailsOfAPassKeepTheirParametersInTheNext) {
    const std::string font = Midi::FindSoundFont();
    if (!Open(font)) GTEST_SKIP() << "no General MIDI sound font installed";
    constexpr std::size_t Loop = 690 * 64; // the first block after 1 s
    constexpr std::size_t Tails = Audio::DeviceRate * 24 / 100;
    const SongParts song = PadsUnderNrpn();
    const auto [looped, writtenOut] = PlayOnFreshSynthesizers(
        font, Looped(song), {}, WrittenOut(song, 0, 2), {.Loop = false}, static_cast<int>(Loop + Tails));
    ASSERT_GT(LevelDb(writtenOut, Loop, Tails), -60);
    for (std::size_t frames : {static_cast<std::size_t>(Audio::DeviceRate / 20), Tails})
        EXPECT_LT(Mismatch(writtenOut, Loop, looped, Loop, frames, 0), 0.02)
            << frames << " frames: levels " << LevelDb(looped, Loop, frames) << " dB, written out "
            << LevelDb(writtenOut, Loop, frames) << " dB";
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
    // Without controller 111 a loop goes back to the song's beginning.
    EXPECT_EQ(song->LoopStart, 0u);
    EXPECT_EQ(song->LoopTime, 0.0);
    EXPECT_TRUE(song->LoopSetUp.empty());
}

// The loop mark: the first controller 111 (any channel, any value), from the first event of its
// tick on, later marks aside. What sets the channels up for it: from the last system reset before
// it on, every message but the notes and those that act on sounding notes alone (all sounds off,
// all notes off), of each plain controller, pitch bend and pressure only the last, and bank
// selects, program changes, parameter selections and data entry, resets of all controllers and
// system exclusive messages all, in play order.
TEST(SongEvents, ALoopMarkAndWhatSetsUpTheChannelsForIt) {
    Bytes first, second;
    Tempo(first, 0, 500000);
    Event(first, 0, {0xB0, 7, 40});                                                   // 0: before the reset
    Event(first, 0, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7});                         // 1: GM system on
    Event(first, 0, {0xB0, 7, 50});                                                   // 2: a later volume
    Event(first, 0, {0xE0, 0, 0x50});                                                 // 3
    Event(first, 0, {0x90, 60, 100});                                                 // 4
    Event(first, 120, {0x80, 60, 0});                                                 // 5
    Event(first, 0, {0xB0, 120, 0});                                                  // 6: all sounds off
    Event(first, 0, {0xB0, 0, 1});                                                    // 7: bank select
    Event(first, 0, {0xC0, 5});                                                       // 8
    Event(first, 0, {0xB0, 101, 0});                                                  // 9
    Event(first, 0, {0xB0, 100, 0});                                                  // 10
    Event(first, 0, {0xB0, 6, 12});                                                   // 11
    Event(first, 0, {0xF0, 9, 0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10}); // 12
    Event(first, 0, {0xB1, 7, 90});                                                   // 13: another channel
    Event(first, 120, {0xB0, 7, 60});                                                 // 14: the last volume
    Event(first, 0, {0xB0, 123, 0});                                                  // 15: all notes off
    Event(first, 0, {0xD0, 30});                                                      // 16
    Event(first, 0, {0xD0, 40});                                                      // 17
    Event(first, 0, {0xB0, 121, 0});                                                  // 18: reset controllers
    Event(first, 240, {0x91, 64, 100}); // 19: at the mark's tick
    Event(first, 0, {0x81, 64, 0});     // 20
    EndOfTrack(first, 240);
    Event(second, 480, {0xB2, 111, 5}); // 21: the mark
    Event(second, 240, {0xB0, 111, 0}); // a later mark
    EndOfTrack(second);
    const Bytes file = Join({Header(1, 2, 480), Track(first), Track(second)});
    const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(file.data(), file.size());
    ASSERT_NE(song, nullptr);
    ASSERT_EQ(song->Events.size(), 23u);
    EXPECT_EQ(song->LoopStart, 19u);
    EXPECT_DOUBLE_EQ(song->LoopTime, 500000);
    EXPECT_EQ(song->LoopSetUp, (std::vector<std::uint32_t>{3, 7, 8, 9, 10, 11, 12, 13, 14, 17, 18}));

    // A mark before the opening's system reset: later passes start past the reset, with nothing to
    // set up (in the first pass the reset undid what came before it).
    Bytes early;
    Event(early, 0, {0xB0, 7, 30});
    Event(early, 0, {0xB0, 111, 0});
    Event(early, 0, {0xB0, 10, 0});
    Event(early, 0, {0xF0, 5, 0x7E, 0x7F, 0x09, 0x01, 0xF7});
    Event(early, 10, {0x90, 60, 100});
    EndOfTrack(early, 100);
    const Bytes earlyFile = Join({Header(0, 1, 480), Track(early)});
    const std::shared_ptr<const Midi::Song> earlySong = Midi::PrepareSong(earlyFile.data(), earlyFile.size());
    ASSERT_NE(earlySong, nullptr);
    EXPECT_EQ(earlySong->LoopStart, 4u);
    EXPECT_EQ(earlySong->LoopTime, 0.0);
    EXPECT_TRUE(earlySong->LoopSetUp.empty());
}

// FluidSynth answering the device id the sequencer gives its synthesizer: whether it takes the bytes
// of a system exclusive message as a system reset (a channel's volume set before them is put back).
class FluidSynthResets {
public:
    FluidSynthResets() {
        Settings_ = ReferenceFluid.new_fluid_settings();
        ReferenceFluid.fluid_settings_setint(Settings_, "synth.device-id", Midi::SynthDeviceId);
        Synth_ = ReferenceFluid.new_fluid_synth(Settings_);
    }
    ~FluidSynthResets() {
        ReferenceFluid.delete_fluid_synth(Synth_);
        ReferenceFluid.delete_fluid_settings(Settings_);
    }
    FluidSynthResets(const FluidSynthResets&) = delete;
    FluidSynthResets& operator=(const FluidSynthResets&) = delete;
    bool On(const std::uint8_t* bytes, std::size_t length) {
        ReferenceFluid.fluid_synth_cc(Synth_, 0, 7, 30);
        ReferenceFluid.fluid_synth_sysex(Synth_, reinterpret_cast<const char*>(bytes),
                                         static_cast<int>(length), nullptr, nullptr, nullptr, 0);
        int volume = 0;
        ReferenceFluid.fluid_synth_get_cc(Synth_, 0, 7, &volume);
        return volume != 30;
    }

private:
    fluid_settings_t* Settings_ = nullptr;
    fluid_synth_t* Synth_ = nullptr;
};

// The system resets that a loop's set-up starts after, and that a later pass's opening leaves out,
// are the messages the synthesizer takes as one: a GM or GM2 system on (whatever follows it), a GS
// reset or GS's GM mode (with their checksum), an XG system on or all parameters reset, each
// addressed to device 0x10 or to every device, a GM message to device 0 as well. Those to other
// devices, or of other forms, leave the synthesizer as it is, and count for nothing. Each message is
// also sent to FluidSynth itself, which must agree.
TEST(SongEvents, SystemResetsAreTheMessagesTheSynthesizerTakesAsOne) {
    const struct {
        const char* Name;
        Bytes Event;
        bool Resets;
    } cases[] = {
        {"GM system on to every device", Sysex({0x7E, 0x7F, 0x09, 0x01}), true},
        {"GM system on to device 0", Sysex({0x7E, 0x00, 0x09, 0x01}), true},
        {"GM system on to 0x10", Sysex({0x7E, 0x10, 0x09, 0x01}), true},
        {"GM system on to 0x05", Sysex({0x7E, 0x05, 0x09, 0x01}), false},
        {"GM system on to 0x11", Sysex({0x7E, 0x11, 0x09, 0x01}), false},
        {"GM system on, a byte more", Sysex({0x7E, 0x7F, 0x09, 0x01, 0x00}), true},
        {"GM2 system on to 0x10", Sysex({0x7E, 0x10, 0x09, 0x03}), true},
        {"GM system off", Sysex({0x7E, 0x7F, 0x09, 0x02}), false},
        {"GS reset to 0x10", Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}), true},
        {"GS reset to every device", Sysex({0x41, 0x7F, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}), true},
        {"GS reset to device 0", Sysex({0x41, 0x00, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}), false},
        {"GS reset to 0x11", Sysex({0x41, 0x11, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41}), false},
        {"GS reset, a wrong checksum", Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x40}), false},
        {"GS reset, a byte more", Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x00, 0x41}), false},
        {"GS's GM mode", Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x7F, 0x42}), true},
        {"GS rhythm part", Sysex({0x41, 0x10, 0x42, 0x12, 0x40, 0x1A, 0x15, 0x01, 0x10}), false},
        {"XG system on to 0x10", Sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00}), true},
        {"XG system on to every device", Sysex({0x43, 0x7F, 0x4C, 0x00, 0x00, 0x7E, 0x00}), true},
        {"XG system on to 0x11", Sysex({0x43, 0x11, 0x4C, 0x00, 0x00, 0x7E, 0x00}), false},
        {"XG system on to device 0", Sysex({0x43, 0x00, 0x4C, 0x00, 0x00, 0x7E, 0x00}), false},
        {"XG system on, a byte more", Sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x00}), false},
        {"XG all parameters reset", Sysex({0x43, 0x10, 0x4C, 0x00, 0x00, 0x7F, 0x00}), true},
    };
    std::optional<FluidSynthResets> synthesizer;
    if (LoadReferenceSynth()) synthesizer.emplace();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A volume, the message, the loop mark, a note: the loop's set-up, and the opening that a
        // later pass leaves out (that of the song without the mark).
        for (const bool marked : {true, false}) {
            std::vector<TimedEvent> events = {{0, 0xB0, 7, 30}, {10, 0x90, 60, 100}, {20, 0x80, 60, 0}};
            if (marked) events.insert(events.begin() + 1, {10, 0xB0, 111, 0});
            const Bytes file = SongOf(events, 20, 500000, {{5, c.Event}});
            const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(file.data(), file.size());
            ASSERT_NE(song, nullptr);
            ASSERT_EQ(song->Sysex.size(), 1u);
            EXPECT_EQ(song->Sysex[0].Resets, c.Resets);
            EXPECT_EQ(song->LoopStart, marked || c.Resets ? 2u : 0u) << (marked ? "marked" : "unmarked");
            if (marked)
                EXPECT_EQ(song->LoopSetUp,
                          (c.Resets ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{0, 1}));
            if (synthesizer && !marked)
                EXPECT_EQ(synthesizer->On(song->SysexData.data() + song->Sysex[0].At, song->Sysex[0].Length),
                          c.Resets)
                    << "FluidSynth";
        }
    }
}

} // namespace
