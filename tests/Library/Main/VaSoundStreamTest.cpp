// Stream sounds over the XAudio2 output and the virtual clock: ring sizes and
// fill amounts, loop wraps at the exact sample, the end and the rewind, seeks,
// loop changes while playing; the sound service and the activation pause.
#include "VaSound.h"

#include "SoundOutputTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace VaVor;
using namespace VaVorTest;

// Mono 16-bit at 44,100 Hz whose frame i holds the value i - 32768: every frame is recognisable.
std::vector<int> Numbered(int frames) {
    std::vector<int> values;
    // The last value must still fit 16 bits, so a sound may hold at most 65,536 frames; 60,000 end
    // at 27,231. Frame 32,768 has the value 0, so a sample of 0 can stand for silence only in
    // sounds shorter than that.
    for (int i = 0; i < frames; ++i) values.push_back(i - 32768);
    return values;
}

// Holds one XAudio2 layer whose output goes to a capture file. The tests advance the clock only
// after starting a sound, so frame n of the capture is frame n of the first play. Captured()
// destroys the layer, so it has to come after the last call on a sound or on layer_.
class StreamSounds : public testing::Test {
protected:
    void SetUp() override {
        layer_ = std::make_unique<ScopedSoundLayer>(SoundRoute::XAudio2);
        ASSERT_EQ(layer_->Started(), 0);
        // Loads that follow become streams read from memory; a test that wants a normal sound or a
        // file stream sets 0 or 3 itself before loading.
        SetSoundCreateDataType(2);
    }
    // Ends the layer and returns the left samples of the capture.
    std::vector<int> Captured() {
        layer_.reset();
        std::vector<int> left;
        const std::vector<std::int16_t> samples = capture_.Samples();
        // The capture is interleaved stereo, so every second sample starting at 0 is the left
        // side.
        for (std::size_t i = 0; i < samples.size(); i += 2) left.push_back(samples[i]);
        return left;
    }
    // The order of these members matters: capture_ builds its path from dir_, and destruction runs
    // backwards, so the layer goes before the capture and the capture before its directory.
    ScopedLogDirectory dir_;
    ScopedCapture capture_{dir_.Path() / "capture.wav"};
    std::unique_ptr<ScopedSoundLayer> layer_;
};

// What the refill writes for a ring play position, from the rules: nothing (-1) while the free
// space behind the cursor is under a quarter second (the ring less the first-fill target); else
// the data missing to reach target/256 s ahead, at least an eighth of a second.
std::int64_t ExpectedFill(std::int64_t write, std::int64_t play, std::int64_t ring, std::int64_t rate,
                          std::int64_t align, std::int64_t target, std::int64_t firstFillBytes) {
    // The remainder of a negative difference is negative in C++, hence the added ring. With ring
    // 176,400, write 154,348 and play 8,820 the free space is 30,872, less than 176,400 - 132,300
    // = 44,100, so the refill is refused. A free space of 0 means the cursor has caught up with
    // the data, and is filled rather than refused.
    const std::int64_t free = ((play - write) % ring + ring) % ring;
    if (free > 0 && free < ring - firstFillBytes) return -1;
    const std::int64_t queued = ((write - play) % ring + ring) % ring;
    // Counted in 1/512 s, which makes the target of target/256 s equal to 2 * target. For example,
    // 132,300 bytes queued at 176,400 bytes a second give 384, above the 192 of a target of 96, so
    // only the eighth of a second is written.
    const std::int64_t ahead = queued * 512 / rate;
    if (ahead < 2 * target) return align * (((2 * target - ahead) * rate / 512) / align);
    // Dividing by the frame size before multiplying rounds down to whole frames: 176,400 / 8 =
    // 22,050 becomes 22,048 with frames of 4 bytes.
    return align * (rate / 8 / align);
}

TEST_F(StreamSounds, RingSizesAndFillAmountsFollowTheTargets) {
    // Twenty seconds outlast the 24 refills of both cases: the file stream plays under 6 s of them
    // and keeps about 12 s queued, so the end of the data cannot shorten a fill.
    const Bytes wave = PcmWave(2, 44100, 16, Tone(44100 * 20, 2, 220.0, 3000));
    std::ofstream(dir_.Path() / "long.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
    struct Case {
        int Type;
        int Ring;
        int FirstFill;
        int Target;
        int Step; // frames played between refills
    };
    // At 176,400 bytes a second the file stream (3) has a ring of 13 s, a first fill of 12.75 s
    // and a target of 12 s; the memory stream (2) has 1 s, 0.75 s and 0.375 s. The steps are a
    // quarter and a twentieth of a second.
    const Case cases[] = {{3, 2293200, 2249100, 3072, 11025}, {2, 176400, 132300, 96, 2205}};
    for (const Case& c : cases) {
        SetSoundCreateDataType(c.Type);
        SOUND_CREATE_PARAMS params;
        CaptureSoundCreateParams(&params);
        const std::string path = (dir_.Path() / "long.wav").string();
        const std::u16string wide(path.begin(), path.end());
        const int sound = LoadSoundFileToHandle(&params, wide.c_str(), 1, -1, 0, 0);
        ASSERT_GE(sound, 0);
        STREAM_SOUND_STATE& state = Record(sound)->Stream;
        EXPECT_EQ(state.RingSize, c.Ring) << c.Type;
        EXPECT_EQ(state.WritePosition, c.FirstFill) << c.Type;
        ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
        int written = 0, refused = 0;
        for (int turn = 0; turn < 24; ++turn) {
            std::uint32_t play = 0;
            // Both cursors are read before the refill because it moves the write position, and the
            // expected amount depends on where they stood.
            SndBufGetPosition(&Record(sound)->Buffers[0], &play, nullptr);
            const std::int64_t before = state.WritePosition;
            const std::int64_t expected =
                ExpectedFill(before, play, c.Ring, 176400, 4, c.Target, c.FirstFill);
            ASSERT_EQ(RefillStreamSound(sound, 0), expected < 0 ? -1 : 0) << c.Type << " turn " << turn;
            // The write position wraps at the ring's end, so the amount written is the difference
            // modulo the ring.
            EXPECT_EQ((state.WritePosition - before + c.Ring) % c.Ring, expected < 0 ? 0 : expected)
                << c.Type << " turn " << turn;
            (expected < 0 ? refused : written) += 1;
            // The clock moves without the sound service here; a refill by the service would change
            // the write position between the turns.
            layer_->Advance(c.Step);
        }
        EXPECT_GT(written, 5);
        if (c.Type == 2) {
            EXPECT_GT(refused, 0) << "a full memory ring refuses refills";
        }
        DeleteResHandle(sound);
    }
    // Once 12 s are queued a file source gets an eighth of a second.
    EXPECT_EQ(ExpectedFill(2249100, 0, 2293200, 176400, 4, 3072, 2249100), 22048);
}

TEST_F(StreamSounds, ALoopWrapsAtItsExactSamplesAndThePositionFollows) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(60000)));
    ASSERT_EQ(SetSoundLoopAreaSamples(1000, 50000, sound, 0), 0);
    ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
    layer_->AdvanceServiced(60000);
    // 10,000 frames into the second pass: 11,000 samples, about 249 ms. The ring's position is
    // where the voice's submitted data ends: up to a pass and a piece away.
    const std::int64_t position = QuerySoundPositionMs(sound);
    EXPECT_GE(position, 249 - 27);
    EXPECT_LE(position, 249 + 27);
    layer_->AdvanceServiced(100000);
    const std::vector<int> left = Captured();
    ASSERT_GE(left.size(), 160000u);
    for (int n = 0; n < 160000; ++n) {
        // The first pass plays frames 0 to 49,999 and each later one the 49,000 frames from 1,000
        // on: n = 50,000 and n = 99,000 both give frame 1,000, and n = 98,999 gives 49,999. The
        // loop end itself is not played.
        const int index = n < 50000 ? n : 1000 + (n - 50000) % 49000;
        ASSERT_EQ(left[n], index - 32768) << "frame " << n;
    }
}

TEST_F(StreamSounds, TheEndStopsTheStreamAndTheNextPlayStartsAgain) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(8000)));
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    layer_->AdvanceServiced(8000 + 441 * 20);
    EXPECT_EQ(CheckSoundPlaying(sound), 0);
    EXPECT_EQ(InPlayingList(sound), 0) << "an ended sound leaves the playing list";
    EXPECT_EQ(Record(sound)->Stream.Active, 0);
    // The end has already rewound the stream, which is why the play below starts at the first
    // frame although it does not ask for from-top.
    EXPECT_EQ(QuerySoundPositionMs(sound), 0);
    const std::uint64_t restart = Audio::FramesPlayed();
    ASSERT_EQ(StartSoundPlayback(sound, 1, 0), 0);
    layer_->AdvanceServiced(4410);
    const std::vector<int> left = Captured();
    // The replay may start up to 441 frames late and 3,000 frames of it are compared, so 3,441
    // frames after the restart have to be in the capture.
    ASSERT_GE(left.size(), restart + 4410);
    for (int n = 0; n < 8000; ++n) ASSERT_EQ(left[n], n - 32768) << n;
    for (int n = 8000; n < 8000 + 441; ++n) ASSERT_EQ(left[n], 0) << "silence after the end, " << n;
    // The replay begins at the voice's next pass, from the first frame.
    std::size_t start = restart;
    while (start < restart + 441 && left[start] != -32768) ++start;
    for (int n = 0; n < 3000; ++n) ASSERT_EQ(left[start + n], n - 32768) << "replay " << n;
}

TEST_F(StreamSounds, AStoppedStreamResumesWithoutFromTopAndRestartsWithIt) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(60000)));
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    layer_->AdvanceServiced(4410 * 3);
    ASSERT_EQ(StopSoundPlayback(sound, 0), 0);
    const std::int64_t stopped = QuerySoundPositionBytes(sound);
    // In bytes, with 2 to a mono frame: more than 8,820 of the 13,230 frames played. The bound is
    // loose because the reported position is not exact to the frame.
    EXPECT_GT(stopped, 2 * 4410 * 2);
    EXPECT_EQ(StartSoundPlayback(sound, 1, 0), 0);
    // The clock has not moved since the stop, so a resumed stream must report exactly the same
    // byte.
    EXPECT_EQ(QuerySoundPositionBytes(sound), stopped);
    EXPECT_EQ(StartSoundPlayback(sound, 1, 0), -1)
        << "a stream that plays is not played again without from-top";
    EXPECT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    EXPECT_EQ(QuerySoundPositionBytes(sound), 0);
}

TEST_F(StreamSounds, SeeksInsideTheLengthMoveAndOthersLeaveThePlayAlone) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(44100)));
    ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
    layer_->AdvanceServiced(4410);
    const std::int64_t before = QuerySoundPositionMs(sound);
    // The sound lasts 1,000 ms, so 5,000 lies outside it. The refused seek must neither stop the
    // play nor move it.
    EXPECT_EQ(SeekSoundToTimeMs(5000, sound), -1);
    EXPECT_EQ(CheckSoundPlaying(sound), 1);
    EXPECT_EQ(QuerySoundPositionMs(sound), before);
    ASSERT_EQ(SeekSoundToTimeMs(500, sound), 0);
    EXPECT_EQ(CheckSoundPlaying(sound), 1);
    EXPECT_EQ(QuerySoundPositionMs(sound), 500);
    const std::uint64_t at = Audio::FramesPlayed();
    layer_->AdvanceServiced(441 * 4);
    const std::vector<int> left = Captured();
    // The sought position plays from the next pass on.
    int found = -1;
    // Half a second is frame 22,050, whose value is -10,718. It is looked for within two passes of
    // 441 frames, since the seek is heard only from a later pass.
    for (std::size_t n = at; n < at + 882 && n < left.size(); ++n)
        if (left[n] == 22050 - 32768) found = static_cast<int>(n);
    ASSERT_GE(found, 0);
    for (int k = 0; k < 441; ++k) EXPECT_EQ(left[found + k], 22050 + k - 32768);
}

TEST_F(StreamSounds, StopAtTheLoopEndFinishesThePass) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(20000)));
    ASSERT_EQ(SetSoundLoopAreaSamples(100, 10000, sound, 0), 0);
    // Play type 1 loops all the same: the loop point sets the endless pass count.
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    // The first pass ends at 10,000, so this is 5,000 frames into the first repeat. Decoding runs
    // ahead of the play and may already have reached the second repeat, hence the one or two
    // passes accepted below.
    layer_->AdvanceServiced(15000);
    EXPECT_EQ(CheckSoundPlaying(sound), 1);
    ASSERT_EQ(StopSoundPlayback(sound, 1), 0);
    // Two repeats of 9,900 frames would end at frame 29,800, so the 35,000 frames played in all
    // also hold the silence checked at the end.
    layer_->AdvanceServiced(20000);
    EXPECT_EQ(CheckSoundPlaying(sound), 0);
    const std::vector<int> left = Captured();
    // 0 .. 9999, then 100 .. 9999 over and over until the pass that was being decoded at the stop
    // has ended at the loop end; then silence.
    int n = 0;
    for (; n < 10000; ++n) ASSERT_EQ(left[n], n - 32768) << n;
    int passes = 0;
    // Values of this sound run from -32,768 to -12,769, so a 0 can only be silence. The inner loop
    // takes whole passes, which means a stop in the middle of one fails the comparison.
    while (left[n] != 0) {
        for (int index = 100; index < 10000; ++index, ++n) ASSERT_EQ(left[n], index - 32768) << n;
        ++passes;
    }
    EXPECT_GE(passes, 1);
    EXPECT_LE(passes, 2);
    for (int k = 0; k < 441; ++k) EXPECT_EQ(left[n + k], 0);
}

TEST_F(StreamSounds, ALoopEndBehindTheDecodedDataLoopsTheNextPassThere) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(60000)));
    ASSERT_EQ(SetSoundLoopAreaSamples(1000, 50000, sound, 0), 0);
    ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
    layer_->AdvanceServiced(4410);
    // The refill is ahead of the cursor; a loop end just ahead of the cursor is behind the data.
    ASSERT_GT(Record(sound)->Stream.DecodedPosition, 2 * 8000);
    // Frame 8,000 is still ahead of the play at about 4,410 but already decoded, as the assertion
    // above makes sure; without that the new end would be an ordinary wrap.
    ASSERT_EQ(SetSoundLoopEndSamples(8000, sound), 0);
    std::int64_t highest = 0;
    // These 26,460 frames cover more than three passes of the new loop of 7,000 frames, with the
    // position sampled after each 441.
    for (int i = 0; i < 60; ++i) {
        layer_->AdvanceServiced(441);
        const std::int64_t position = QuerySoundPositionBytes(sound) / 2;
        highest = std::max(highest, position);
        EXPECT_GE(position, 1000);
    }
    EXPECT_LE(highest, 8000);
    EXPECT_EQ(CheckSoundPlaying(sound), 1);
}

TEST_F(StreamSounds, ALoopPointOnANormalSoundMakesItAStreamUnderTheSameHandle) {
    SetSoundCreateDataType(0);
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(20000)));
    ASSERT_EQ(Record(sound)->Stream.Kind, 0);
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    EXPECT_EQ(SetSoundLoopPointSamples(20000, sound), -1) << "the length is no loop point";
    // A valid loop point turns the sound into a stream, which ends the play under way. The pass
    // count of 255 stands for endless looping, and a loop point of -1 takes it back to 0.
    ASSERT_EQ(SetSoundLoopPointSamples(500, sound), 0);
    EXPECT_EQ(Record(sound)->Stream.Kind, 1);
    EXPECT_EQ(CheckSoundPlaying(sound), 0);
    EXPECT_EQ(Record(sound)->Stream.Sources[0].PassCount, 255);
    ASSERT_EQ(SetSoundLoopPointSamples(-1, sound), 0);
    EXPECT_EQ(Record(sound)->Stream.Sources[0].PassCount, 0);
}

TEST_F(StreamSounds, ChangingBetweenLoopingAndOncePlayTypesAfterTheEndRewinds) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(4410)));
    ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
    // The sound has 4,410 frames, so the play is 1,590 frames into its second pass. A stream that
    // has passed its end in this way starts over when the play type changes from looping to once,
    // even without from-top.
    layer_->AdvanceServiced(6000);
    EXPECT_EQ(Record(sound)->Stream.PassedOnce, 1);
    EXPECT_GT(QuerySoundPositionBytes(sound), 0);
    ASSERT_EQ(StopSoundPlayback(sound, 0), 0);
    ASSERT_EQ(StartSoundPlayback(sound, 1, 0), 0);
    EXPECT_EQ(QuerySoundPositionBytes(sound), 0) << "the new play starts from the beginning";
}

TEST_F(StreamSounds, TheSourceStepRefusesASecondWrapAndReseeksToTheLoopPoint) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(20000)));
    ASSERT_EQ(SetSoundLoopAreaSamples(3000, 9000, sound, 0), 0);
    SOUND_RECORD* record = Record(sound);
    unsigned char ring[64];
    STREAM_LOCK_REGIONS regions{0, ring, nullptr, 64, 0, 0, 0, 64, 0};
    // The step is called directly, without a play. A wrap still pending makes it refuse another;
    // once the flag is cleared it seeks to the loop point and sets the flag again.
    record->Stream.WrapPending = 1;
    EXPECT_EQ(AdvanceStreamSource(record, &regions, 0), -1);
    record->Stream.WrapPending = 0;
    ASSERT_EQ(AdvanceStreamSource(record, &regions, 0), 0);
    EXPECT_EQ(record->Stream.DecodedPosition, 2 * 3000);
    EXPECT_EQ(record->Stream.WrapBase, 2 * 3000);
    EXPECT_EQ(record->Stream.WrapPending, 1);
    std::int16_t next = 0;
    // Two bytes are one mono frame. Reading it shows that the converter itself moved to frame
    // 3,000 and not just the positions kept beside it, which are in bytes (6,000).
    ASSERT_EQ(ReadSoundConverter(&record->Stream.Sources[0].Converter, &next, 2), 2u);
    EXPECT_EQ(next, 3000 - 32768);
}

// ---- The service and the pause ----

TEST_F(StreamSounds, PausingKeepsTheFirstPausesFlagsAndResumesOnlyWhatPlayed) {
    SetSoundCreateDataType(0);
    const int looping = LoadSound(PcmWave(1, 44100, 16, Numbered(4410)), 2);
    const int stopped = LoadSound(PcmWave(1, 44100, 16, Numbered(4410)));
    // The data type is a global setting, so it changes only after the two normal sounds are
    // loaded.
    const int stream = [] {
        SetSoundCreateDataType(2);
        return LoadSound(PcmWave(1, 44100, 16, Numbered(44100)));
    }();
    ASSERT_EQ(StartSoundPlayback(looping, 3, 1), 0);
    ASSERT_EQ(StartSoundPlayback(stopped, 1, 1), 0);
    ASSERT_EQ(StopSoundPlayback(stopped, 0), 0);
    ASSERT_EQ(StartSoundPlayback(stream, 3, 1), 0);
    ASSERT_EQ(PauseAllSounds(1), 0);
    // The buffers are already silent at this second pause. Were it to record their state afresh,
    // WasPlaying would become 0 and the resume would leave the looping sound stopped.
    ASSERT_EQ(PauseAllSounds(1), 0);
    SOUND_RECORD* record = Record(looping);
    // Plays take the buffers in turn, so the one in use is asked for instead of assumed to be the
    // first.
    const int current = record->CurrentBuffer;
    EXPECT_EQ(record->Paused[current], 1);
    EXPECT_EQ(record->WasPlaying[current], 1) << "the second pause kept the first one's flag";
    EXPECT_EQ(SndBufIsPlaying(&record->Buffers[current]), 0);
    layer_->AdvanceServiced(8820);
    EXPECT_EQ(CheckSoundPlaying(looping), 1);
    EXPECT_EQ(CheckSoundPlaying(stream), 1);
    EXPECT_EQ(InPlayingList(looping), 1) << "a paused sound that was playing stays in the list";
    EXPECT_EQ(InPlayingList(stopped), 0);
    ASSERT_EQ(PauseAllSounds(0), 0);
    EXPECT_EQ(SndBufIsPlaying(&record->Buffers[current]), 1);
    EXPECT_EQ(record->Buffers[current].loop.load(), 1u);
    EXPECT_EQ(SndBufIsPlaying(&record->Buffers[1 - current]), 0) << "a buffer that did not play stays silent";
    EXPECT_EQ(CheckSoundPlaying(stopped), 0);
    // Twice the length of the looping sound: had its loop setting been lost in the pause, it would
    // have ended by now.
    layer_->AdvanceServiced(8820);
    EXPECT_EQ(CheckSoundPlaying(looping), 1) << "the loop setting came back with the play";
    EXPECT_EQ(CheckSoundPlaying(stream), 1);
}

TEST_F(StreamSounds, WithoutServiceAStreamRunsDryAndWithItPlaysOn) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(60000)));
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    layer_->AdvanceServiced(22050);
    layer_->Advance(44100);
    const std::vector<int> left = Captured();
    ASSERT_GE(left.size(), 66150u);
    for (int n = 0; n < 22050; ++n) ASSERT_EQ(left[n], n - 32768) << n;
    // A second without refills replays the ring's old data: the frame after the ring is not the next one.
    int gaps = 0;
    for (int n = 22050; n + 1 < 66150; ++n)
        if (left[n + 1] != left[n] + 1) ++gaps;
    EXPECT_GT(gaps, 0);
}

TEST_F(StreamSounds, HighRateFileStreamsKeepTheirArithmeticInSixtyFourBits) {
    // 192 kHz 24-bit stereo: 1,152,000 bytes a second, where 32-bit products of the targets overflow.
    Bytes data(static_cast<std::size_t>(1152000) * 14, 0);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
    const Bytes wave = SimpleWave(1, 2, 192000, 6, 24, data);
    std::ofstream(dir_.Path() / "hires.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wave.data()), static_cast<std::streamsize>(wave.size()));
    SetSoundCreateDataType(3);
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    const std::string path = (dir_.Path() / "hires.wav").string();
    const std::u16string wide(path.begin(), path.end());
    const int sound = LoadSoundFileToHandle(&params, wide.c_str(), 1, -1, 0, 0);
    ASSERT_GE(sound, 0);
    STREAM_SOUND_STATE& state = Record(sound)->Stream;
    EXPECT_EQ(state.RingSize, 1152000 * 13);
    // 3264/256 s is 12.75 s, or 14,688,000 bytes. The product 1,152,000 * 3264 is 3,760,128,000,
    // beyond a signed 32-bit integer, hence the LL.
    EXPECT_EQ(state.WritePosition, 6 * (1152000LL * 3264 / 256 / 6));
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    layer_->Advance(44100);
    std::uint32_t play = 0;
    SndBufGetPosition(&Record(sound)->Buffers[0], &play, nullptr);
    const std::int64_t before = state.WritePosition;
    // The write position still stands at the first fill, so it serves as both arguments. With
    // exactly one second played, 11.75 s are queued, 6,016 in 1/512 s; the 128 missing to 6,144
    // make 288,000 bytes, twice the eighth of a second.
    const std::int64_t expected = ExpectedFill(before, play, state.RingSize, 1152000, 6, 3072, before);
    ASSERT_GT(expected, 6 * 24000) << "a second played: more than an eighth of a second is missing";
    ASSERT_EQ(RefillStreamSound(sound, 0), 0);
    EXPECT_EQ((state.WritePosition - before + state.RingSize) % state.RingSize, expected);
}

TEST_F(StreamSounds, ALoopOfNoLengthPlaysOnToTheEndInsteadOfSpinning) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(6000)));
    ASSERT_EQ(SetSoundLoopPointSamples(1000, sound), 0);
    // An end equal to the loop point is accepted but leaves nothing to loop over. The play then
    // runs to the sound's last frame and returns to 1,000 from there, so the second pass covers
    // output frames 6,000 to 10,999.
    ASSERT_EQ(SetSoundLoopEndSamples(1000, sound), 0);
    ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
    layer_->AdvanceServiced(15000);
    EXPECT_EQ(CheckSoundPlaying(sound), 1);
    const std::vector<int> left = Captured();
    for (int n = 0; n < 6000; ++n) ASSERT_EQ(left[n], n - 32768) << n;
    for (int n = 6000; n < 11000; ++n)
        ASSERT_EQ(left[n], 1000 + (n - 6000) - 32768) << "back at the loop point, " << n;
}

TEST_F(StreamSounds, AStreamStoppedDuringAPauseStaysStoppedWhenThePauseEnds) {
    const int sound = LoadSound(PcmWave(1, 44100, 16, Numbered(44100)));
    ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
    ASSERT_EQ(PauseAllSounds(1), 0);
    // The pause has noted the stream as playing. The stop has to cancel that, or the end of the
    // pause would start the stream again.
    ASSERT_EQ(StopSoundPlayback(sound, 0), 0);
    ASSERT_EQ(PauseAllSounds(0), 0);
    EXPECT_EQ(CheckSoundPlaying(sound), 0);
}

} // namespace
