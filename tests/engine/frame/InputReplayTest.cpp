/*
 * Checks that player input survives being recorded as run-length entries, played back, and read
 * from a byte stream. An entry is a code and a value: a code below 250 is a number of frames
 * holding the mask in the value, 250 carries a random seed, and 251 a seed to compare during
 * playback. Recording and playback work on the same global recorder, so a test records frames, or
 * fills the entries by hand, and then plays from it. The run in progress lies outside the entries
 * until it is flushed. Reports go to a list that the tests compare whole.
 */
#include "data/InputReplay.h"

#include "core/EngineRandom.h"
#include "data/ByteStream.h"
#include "data/DataErrorReport.h"
#include "translation/MessageTranslation.h"

#include "../data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

std::vector<std::string> g_ReplayReports;

// The report table holds a plain function, which can carry no state, so the list it fills is a
// global. The tests compare the first line alone.
void RecordReplayReport(int, const std::string& line1, const std::string&, const std::string&) {
    g_ReplayReports.push_back(line1);
}

// A fresh live recorder, playback off, Japanese messages and reports recorded.
class InputReplayTest : public ::testing::Test {
protected:
    // The reporter and the language are shared by the whole process, so both are saved before they
    // are replaced. The language must be fixed because the tests compare message texts.
    void SetUp() override {
        savedReporter_ = g_DataReports.Report;
        g_DataReports.Report = RecordReplayReport;
        savedLanguage_ = g_UiLanguage.load();
        g_UiLanguage = 0;
        g_ReplayReports.clear();
        g_ReplayRecorder = Game_ReplayRecorder{};
        g_ReplayPlayback = 0;
        g_ReplayEnded = 0;
    }
    // GoogleTest runs this after a failed ASSERT too, so a test that stops early still gives back
    // the reporter and the language.
    void TearDown() override {
        g_DataReports.Report = savedReporter_;
        g_UiLanguage = savedLanguage_;
        DestroyReplayRecorder(g_ReplayRecorder);
        g_ReplayEnded = 0;
    }
    // Each argument is 0 or the bit's own value, such as 128 for the last, so the recorder has to
    // take nonzero as pressed.
    static void Record(std::uint8_t mask) {
        RecordReplayFrame(mask & 1, mask & 2, mask & 4, mask & 8, mask & 16, mask & 32, mask & 64,
                          mask & 128);
    }
    static std::uint8_t Play() {
        // The flags start at 9 so that one the player leaves unwritten fails the check below
        // instead of passing as no input.
        std::uint8_t f[8] = {9, 9, 9, 9, 9, 9, 9, 9};
        PlayReplayFrame(&f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]);
        std::uint8_t mask = 0;
        for (int bit = 0; bit < 8; ++bit) {
            EXPECT_LE(f[bit], 1) << "flag " << bit;
            mask |= static_cast<std::uint8_t>(f[bit] << bit);
        }
        return mask;
    }
    // Walks both lists by the length of the codes, so the values must be at least as many.
    static std::vector<std::pair<int, int>> Entries(const Game_ReplayRecorder& r) {
        std::vector<std::pair<int, int>> out;
        for (std::size_t i = 0; i < r.EntryCodes.size(); ++i)
            out.emplace_back(r.EntryCodes[i], r.EntryValues[i]);
        return out;
    }

private:
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
};

TEST_F(InputReplayTest, FreshRecorderHoldsTheCurrentSeed) {
    EngineRandom(EngineRandomSetSeed, 4242);
    // Every field starts with a stale value, so a reset that is left out shows up. Afterwards the
    // single entry is the seed, 250 with 4242.
    Game_ReplayRecorder recorder;
    recorder.EntryCodes = {5};
    recorder.EntryValues = {1};
    recorder.CurrentRun = 7;
    recorder.CurrentMask = 3;
    recorder.ReadPosition = 4;
    recorder.PlayedFrames = 9;
    InitReplayRecorder(recorder);
    EXPECT_EQ(Entries(recorder), (std::vector<std::pair<int, int>>{{250, 4242}}));
    EXPECT_EQ(recorder.CurrentRun, 0);
    EXPECT_EQ(recorder.CurrentMask, 0);
    EXPECT_EQ(recorder.ReadPosition, 0);
    EXPECT_EQ(recorder.PlayedFrames, 0);
}

TEST_F(InputReplayTest, RecordingStoresRunLengthEntries) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Frames;
        std::vector<std::pair<int, int>> Stored; // entries after the frames
        int RunInProgress;
        int MaskInProgress;
    };
    const std::vector<std::uint8_t> same500(500, 0x11);
    // A run is stored when its mask changes or when it reaches 240 frames. So 500 equal frames
    // give 240 + 240 stored and 20 in progress, while exactly 240 leave an empty run that still
    // has its mask.
    const std::vector<Case> cases = {
        {"500 frames of one mask", same500, {{240, 0x11}, {240, 0x11}}, 20, 0x11},
        {"exactly 240 frames", std::vector<std::uint8_t>(240, 0x02), {{240, 0x02}}, 0, 0x02},
        {"alternating masks", {0x01, 0x82, 0x01, 0x82}, {{1, 0x01}, {1, 0x82}, {1, 0x01}}, 1, 0x82},
        // A fresh recorder's mask is 0, so frames without input extend its (empty) run.
        {"no input then a press", {0, 0, 0, 0x10, 0x10}, {{3, 0}}, 2, 0x10},
    };
    for (const Case& c : cases) {
        g_ReplayRecorder = Game_ReplayRecorder{};
        for (std::uint8_t mask : c.Frames) Record(mask);
        EXPECT_EQ(Entries(g_ReplayRecorder), c.Stored) << c.Name;
        EXPECT_EQ(g_ReplayRecorder.CurrentRun, c.RunInProgress) << c.Name;
        EXPECT_EQ(g_ReplayRecorder.CurrentMask, c.MaskInProgress) << c.Name;
    }
}

TEST_F(InputReplayTest, FlushAndSeedEntryStoreTheRunInProgress) {
    for (std::uint8_t mask : {0x04, 0x04, 0x08}) Record(mask);
    // The seed entry has to follow the frames recorded before it, so the open run {1, 0x08} is
    // stored first. The run {2, 0x04} was already stored when the mask changed.
    AddReplaySeedEntry(g_ReplayRecorder, 77);
    EXPECT_EQ(Entries(g_ReplayRecorder), (std::vector<std::pair<int, int>>{{2, 0x04}, {1, 0x08}, {250, 77}}));
    EXPECT_EQ(g_ReplayRecorder.CurrentRun, 0);
    FlushReplayRun(g_ReplayRecorder); // nothing in progress: nothing stored
    EXPECT_EQ(g_ReplayRecorder.EntryCodes.size(), 3u);
}

TEST_F(InputReplayTest, PlaybackGivesTheRecordedMasksFrameByFrame) {
    EngineRandom(EngineRandomSetSeed, 99);
    InitReplayRecorder(g_ReplayRecorder);
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < 300; ++i)
        frames.push_back(static_cast<std::uint8_t>(i < 250 ? 0x01 : (i % 3) * 0x40));
    for (std::uint8_t mask : frames) Record(mask);
    // Without the flush the last frame, mask 0x80, would still be in progress and playback would
    // run out one frame early.
    FlushReplayRun(g_ReplayRecorder);

    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(Play(), frames[i]) << "frame " << i;
    EXPECT_EQ(g_ReplayRecorder.PlayedFrames, 300);
    EXPECT_EQ(g_ReplayEnded, 0);
    EXPECT_TRUE(g_ReplayReports.empty());

    // The entries are used up: the next frame reports the end once and gives no input.
    EXPECT_EQ(Play(), 0);
    EXPECT_EQ(g_ReplayEnded, 1);
    // The frame asked for past the end still counts as played.
    EXPECT_EQ(g_ReplayRecorder.PlayedFrames, 301);
    EXPECT_EQ(g_ReplayReports, std::vector<std::string>{"リプレイデータが終了しました"});
}

// The position is an index from 0: a wrong seed at index 9 passes unreported, and at index 10 it
// is reported.
TEST_F(InputReplayTest, SeedChecksAreTestedFromTheTenthEntryOn) {
    struct Case {
        int CheckPosition;
        bool Matches;
        bool Reported;
    };
    for (const Case c : {Case{5, false, false}, Case{12, false, true}, Case{12, true, false},
                         Case{10, false, true}, Case{9, false, false}}) {
        // The check compares the stored value with the current seed, so each case sets the seed to
        // 1000 again.
        EngineRandom(EngineRandomSetSeed, 1000);
        g_ReplayReports.clear();
        g_ReplayRecorder = Game_ReplayRecorder{};
        g_ReplayRecorder.EntryCodes.assign(c.CheckPosition, 1);
        g_ReplayRecorder.EntryValues.assign(c.CheckPosition, 0x20);
        g_ReplayRecorder.EntryCodes.push_back(251);
        g_ReplayRecorder.EntryValues.push_back(c.Matches ? 1000 : 1234);
        g_ReplayRecorder.EntryCodes.push_back(2);
        g_ReplayRecorder.EntryValues.push_back(0x08);
        for (int i = 0; i < c.CheckPosition; ++i) EXPECT_EQ(Play(), 0x20);
        // The check entry takes no frame of its own: this call passes over it and already gives
        // the next run's mask, whether or not the seeds differ.
        EXPECT_EQ(Play(), 0x08);
        EXPECT_EQ(Play(), 0x08);
        const std::vector<std::string> expected =
            c.Reported ? std::vector<std::string>{"乱数シードが違います 保存=1234 現在=1000"}
                       : std::vector<std::string>{};
        EXPECT_EQ(g_ReplayReports, expected) << "check at " << c.CheckPosition;
        EXPECT_EQ(g_ReplayEnded, 0);
    }
}

TEST_F(InputReplayTest, PlaybackPassesOverSeedEntriesAndEmptyRuns) {
    // The seed, the run of 0 frames and code 252 take no frame, so mask 0x01 never appears. 249 is
    // still a run length, which gives 249 + 1 = 250 played frames.
    g_ReplayRecorder.EntryCodes = {250, 0, 249, 252, 1};
    g_ReplayRecorder.EntryValues = {5, 0x01, 0x02, 0, 0x04};
    for (int i = 0; i < 249; ++i) ASSERT_EQ(Play(), 0x02);
    EXPECT_EQ(Play(), 0x04);
    EXPECT_EQ(g_ReplayRecorder.PlayedFrames, 250);
    EXPECT_EQ(g_ReplayEnded, 0);
}

TEST_F(InputReplayTest, ReadReplayBlock) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Data;
        bool Result;
        std::vector<std::pair<int, int>> Entries; // after the read (the recorder starts with {5, 1})
        std::int32_t EndPosition;
    };
    // The block is a present byte, where just 1 means a replay follows, a four-byte count with its
    // low byte first, and the entries. Values take one byte after a run length and four after 250
    // or 251, so the three entries end at 1 + 4 + 5 + 2 + 5 = 17.
    const std::vector<Case> cases = {
        {"no replay", DataTest::ByteValues({0, 0xAA}), true, {{5, 1}}, 1},
        {"present byte 2", DataTest::ByteValues({2, 1, 0, 0, 0}), true, {{5, 1}}, 1},
        {"two entries",
         DataTest::ByteValues(
             {1, 3, 0, 0, 0, 250, 0x78, 0x56, 0x34, 0x12, 240, 0x81, 251, 0xFF, 0xFF, 0xFF, 0xFF}),
         true,
         {{250, 0x12345678}, {240, 0x81}, {251, -1}},
         17},
        {"empty replay", DataTest::ByteValues({1, 0, 0, 0, 0}), true, {}, 5},
        {"no present byte", DataTest::ByteValues({}), false, {{5, 1}}, 0},
        {"count cut short", DataTest::ByteValues({1, 3, 0}), false, {{5, 1}}, 1},
        {"last value cut short", DataTest::ByteValues({1, 2, 0, 0, 0, 7, 1, 250, 1, 2}), false, {{5, 1}}, 8},
        {"count beyond the data",
         DataTest::ByteValues({1, 0xFF, 0xFF, 0xFF, 0x7F, 1, 1}),
         false,
         {{5, 1}},
         5},
        {"count with the top bit set", DataTest::ByteValues({1, 0, 0, 0, 0x80, 1, 1}), false, {{5, 1}}, 5},
    };
    for (const Case& c : cases) {
        SaveDataStream stream;
        stream.BeginRead(c.Data);
        Game_ReplayRecorder recorder;
        // The entry already there shows what a read does to the recorder: a failed read or a block
        // without replay keeps it, while a replay of zero entries clears it.
        recorder.EntryCodes = {5};
        recorder.EntryValues = {1};
        EXPECT_EQ(ReadReplayBlock(stream, recorder), c.Result) << c.Name;
        EXPECT_EQ(stream.ReadPastEnd, !c.Result) << c.Name;
        EXPECT_EQ(Entries(recorder), c.Entries) << c.Name;
        EXPECT_EQ(recorder.EntryCodes.size(), recorder.EntryValues.size()) << c.Name;
        // The end position is compared for successful reads alone.
        if (c.Result) {
            EXPECT_EQ(stream.Position, c.EndPosition) << c.Name;
        }
    }
}

TEST_F(InputReplayTest, WriteReplayBlockWritesNoReplayInBothPasses) {
    SaveDataStream stream;
    // The count pass must arrive at the same size as the write pass, here the one present byte.
    stream.BeginCountPass();
    EXPECT_TRUE(WriteReplayBlock(stream));
    EXPECT_EQ(stream.Position, 1);
    stream.BeginWritePass(0);
    EXPECT_TRUE(WriteReplayBlock(stream));
    ASSERT_EQ(stream.Position, 1);
    EXPECT_EQ(stream.Buffer.at(0), 0);

    // What the writer wrote reads back as a block without replay.
    SaveDataStream reader;
    // The position tells how much was written, so just that one byte is handed to the reader.
    reader.BeginRead(std::vector<std::uint8_t>(stream.Buffer.begin(), stream.Buffer.begin() + 1));
    Game_ReplayRecorder recorder;
    EXPECT_TRUE(ReadReplayBlock(reader, recorder));
    EXPECT_TRUE(recorder.EntryCodes.empty());
}

} // namespace
