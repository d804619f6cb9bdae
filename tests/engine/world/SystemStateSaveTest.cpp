// The system state's save section against sections laid out by hand at every save version
// that changed it.

#include "world/SystemState.h"

#include "data/GameDatabase.h"
#include "interpreter/SystemValues.h"
#include "presentation/PresentationServices.h"
#include "translation/MessageTranslation.h"

#include "tests/engine/data/SaveLayoutTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace SaveLayout;

// Every gate version gets a section whose fields hold their own sentinels, so a field read under
// the wrong version shows up as a wrong value or as a wrong end position.
TEST(SystemStateSave, EveryVersionTakesExactlyItsFields) {
    const auto& fields = SystemFields();
    for (int version : kGateVersions) {
        SCOPED_TRACE(version);
        Bytes bytes;
        LaySystemState(bytes, version);
        SaveDataStream stream = ReaderOver(bytes.Data, static_cast<std::int16_t>(version));
        Game_SystemState state;
        // Copied before the read: a field that the version doesn't carry must still hold its
        // default afterwards.
        const Game_SystemState before = state;
        ASSERT_TRUE(state.ReadFromSave(stream));
        EXPECT_EQ(stream.Position, static_cast<std::int32_t>(bytes.Data.size()));
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const SystemField& field = fields[i];
            // Both ends of the version range are inclusive. A skipped field is expected to keep
            // its default even inside its range.
            const bool carried = version >= field.Gate && version <= field.LastVersion && !field.Skipped;
            EXPECT_EQ(field.Get(state), carried ? SystemSentinel(i) : field.Get(before)) << "field " << i;
        }
    }
}

// A round trip: the hand-laid section is read, then written again, and must come back byte for
// byte.
TEST(SystemStateSave, WriterLaysOutTheCurrentForm) {
    Bytes bytes;
    const Game_SystemState fresh;
    LaySystemState(bytes, 140, fresh.SpeedFactor, fresh.FrameSkip);
    SaveDataStream stream = ReaderOver(bytes.Data, 140);
    Game_SystemState state;
    ASSERT_TRUE(state.ReadFromSave(stream));
    // Rows of no playing sound, which the writer keeps as they are.
    state.CurrentBgmRow = state.CurrentBgsRow = -1;
    // Four 0xFF bytes are -1 as a 32-bit integer, so the expected bytes at 10 and 14 match the two
    // rows just set in the state.
    for (int at : {10, 14})
        for (int b = 0; b < 4; ++b) bytes.Data[static_cast<std::size_t>(at + b)] = 0xFF;
    EXPECT_EQ(Written([&](SaveDataStream& s) { state.WriteToSave(s); }), bytes.Data);
}

// The outcome depends on the table sizes: the last ten rows of each type are saved as -3. With 12
// rows, row 1 is kept and row 2 is not; with 30 rows, 19 is kept and 20 is not. A row of -1 passes
// through unchanged.
TEST(SystemStateSave, RowsOfSoundsPlayedByFileNameAreSavedAsMinus3) {
    const Game_Database saved = g_SystemDatabase;
    g_SystemDatabase = Game_Database();
    g_SystemDatabase.Types.assign(3, DbTypeData{});
    g_SystemDatabase.Types[1].Rows.resize(12);
    g_SystemDatabase.Types[2].Rows.resize(30);
    const struct {
        std::int32_t Bgm, Bgs, SavedBgm, SavedBgs;
    } cases[] = {{7, 19, -3, 19}, {1, 20, 1, -3}, {-1, -1, -1, -1}, {2, 25, -3, -3}};
    for (const auto& c : cases) {
        Game_SystemState state;
        state.CurrentBgmRow = c.Bgm;
        state.CurrentBgsRow = c.Bgs;
        SaveDataStream stream = ReaderOver(Written([&](SaveDataStream& s) { state.WriteToSave(s); }), 140);
        Game_SystemState read;
        ASSERT_TRUE(read.ReadFromSave(stream));
        EXPECT_EQ(read.CurrentBgmRow, c.SavedBgm) << c.Bgm;
        EXPECT_EQ(read.CurrentBgsRow, c.SavedBgs) << c.Bgs;
    }
    g_SystemDatabase = saved;
}

TEST(SystemStateSave, LayerTextsOfOldSavesGetTheCurrentMarkers) {
    // Panorama text with the old two-byte marker of code 5 (no arguments).
    const std::string old("A\x01\x05"
                          "B",
                          4);
    // The literal is split because a hex escape takes every hex digit that follows: \x05 directly
    // before B would be read as \x5B. The current marker has one more byte than the old one, hence
    // length 5 instead of 4.
    const std::string current("A\x01\x02\x05"
                              "B",
                              5);
    // The two sides of the gate: 124 is still converted, 125 is not. The writer gets no version;
    // only the reader is told one.
    for (int version : {124, 125}) {
        Game_SystemState state;
        state.PanoramaFile = old;
        state.TextBeforeMessage = old;
        SaveDataStream stream = ReaderOver(Written([&](SaveDataStream& s) { state.WriteToSave(s); }),
                                           static_cast<std::int16_t>(version));
        // Every field a version-124 save lacks comes after the texts: the reader of that version
        // takes the current form's head and leaves the rest.
        Game_SystemState read;
        ASSERT_TRUE(read.ReadFromSave(stream));
        EXPECT_EQ(read.PanoramaFile, version < 125 ? current : old) << version;
        // The conversion is confined to certain texts: this one keeps the old marker under both
        // versions.
        EXPECT_EQ(read.TextBeforeMessage, old) << version;
    }
}

TEST(SystemStateSave, OnlyTheLiveStateAppliesTheCursorAndTheLanguage) {
    // Static, so that the lambda below can count without a capture; reset by hand because the
    // value outlives a run of the test.
    static int cursorCalls;
    cursorCalls = 0;
    const SystemValueServices savedServices = g_SystemValueServices;
    g_SystemValueServices.SetMouseCursorVisible = [](int) {
        ++cursorCalls;
        return 0;
    };
    const std::int32_t savedLanguage = g_UiLanguage;
    const Game_SystemState savedState = g_SystemState;
    // Starts at 0 so that the switch to 1 by the live read can be seen.
    g_UiLanguage = 0;

    Bytes bytes;
    LaySystemState(bytes, 140); // the language choice holds a positive sentinel
    SaveDataStream stream = ReaderOver(bytes.Data, 140);
    Game_SystemState snapshot;
    ASSERT_TRUE(snapshot.ReadFromSave(stream));
    EXPECT_EQ(cursorCalls, 0);
    EXPECT_EQ(g_UiLanguage, 0);

    // The first read used up the stream, so the same bytes get a new reader. The object read into
    // is then the only difference between the two halves.
    stream = ReaderOver(bytes.Data, 140);
    ASSERT_TRUE(g_SystemState.ReadFromSave(stream));
    EXPECT_EQ(cursorCalls, 1);
    EXPECT_EQ(g_UiLanguage, 1);

    g_SystemState = savedState;
    g_UiLanguage = savedLanguage;
    g_SystemValueServices = savedServices;
}

TEST(SystemStateSave, ASectionCutShortFails) {
    Bytes whole;
    LaySystemState(whole, 140);
    // Tries every fifth length from the empty section up, always shorter than the whole. Each must
    // both return false and mark the stream as read past its end.
    for (std::size_t size = 0; size < whole.Data.size(); size += 5) {
        std::vector<std::uint8_t> cut(whole.Data.begin(),
                                      whole.Data.begin() + static_cast<std::ptrdiff_t>(size));
        SaveDataStream stream = ReaderOver(cut, 140);
        Game_SystemState state;
        EXPECT_FALSE(state.ReadFromSave(stream)) << size;
        EXPECT_TRUE(stream.ReadPastEnd) << size;
    }
}

} // namespace
