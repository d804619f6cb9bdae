/*
 * Exercises window and monitor tracking, characters and their positions, map events and the
 * loading of a map file, largely through the engine's globals. The fixture swaps in an open 20 x
 * 15 map of 32-pixel tiles and a report recorder, and puts the old values back after each test.
 * Positions are checked as half-tile cells with a pixel offset from 0 to 15. The loading test
 * writes a real map file to a temporary folder and reaches it through the data path and the system
 * database.
 */
#include "world/WorldServices.h"

#include "core/ProgramEnd.h"
#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/DatWriteOptions.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/GameDatabase.h"
#include "frame/PlayerStartup.h"
#include "interpreter/ParallelCommonEvents.h"
#include "translation/MessageTranslation.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The report hook has no context argument, so the lines go to a global list that SetUp empties.
// Just the first text of each report is kept.
std::vector<std::string> g_ReportLines;

void RecordReport(int, const std::string& line1, const std::string&, const std::string&) {
    g_ReportLines.push_back(line1);
}

// The basic game information and the shutdown exit code are not saved here, so a test that changes
// them has to put them back itself.
class WorldServicesTest : public testing::Test {
protected:
    void SetUp() override {
        savedMaximised_ = g_WindowMaximised;
        savedChip_ = g_ChipSize;
        savedMap_ = g_CurrentMap;
        savedReporter_ = g_DataReports.Report;
        savedLanguage_ = g_UiLanguage;
        g_ChipSize = 32;
        g_DataReports.Report = RecordReport;
        g_UiLanguage = 0;
        g_ReportLines.clear();
        g_CurrentMap = Game_MapState();
        // An open 20 x 15 map: every cell passable.
        SizeMapLayers(g_CurrentMap.Map, 20, 15);
        g_CurrentMap.TileFlags.assign(32, 0);
        savedPath_ = g_DataPath;
        savedSystem_ = g_SystemDatabase;
        savedCommon_ = g_CommonEvents;
        savedScene_ = g_RuntimeState.SceneIndex;
    }
    void TearDown() override {
        g_DataPath = savedPath_;
        g_SystemDatabase = savedSystem_;
        g_CommonEvents = savedCommon_;
        g_RuntimeState.SceneIndex = savedScene_;
        g_WindowMaximised = savedMaximised_;
        g_ChipSize = savedChip_;
        g_CurrentMap = savedMap_;
        g_DataReports.Report = savedReporter_;
        g_UiLanguage = savedLanguage_;
    }

private:
    int savedMaximised_ = 0;
    int savedChip_ = 0;
    Game_MapState savedMap_;
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
    std::string savedPath_;
    Game_Database savedSystem_;
    CommonEventList savedCommon_;
    std::int32_t savedScene_ = 0;
};

TEST_F(WorldServicesTest, MaximisedStateFollowsExactSystemCommands) {
    // The Windows command for restoring a window. An exact match sets the state to 0, as
    // SC_MAXIMIZE sets it to 1; minimising changes nothing.
    constexpr Win32::WPARAM restore = 0xF120;
    const struct {
        int Before;
        Win32::UINT Message;
        Win32::WPARAM WParam;
        int After;
    } cases[] = {
        {0, Win32::WM_SYSCOMMAND, Win32::SC_MAXIMIZE, 1},
        {1, Win32::WM_SYSCOMMAND, restore, 0},
        // The low four bits are not masked: these are neither command.
        {0, Win32::WM_SYSCOMMAND, Win32::SC_MAXIMIZE | 2, 0},
        {1, Win32::WM_SYSCOMMAND, restore | 2, 1},
        {1, Win32::WM_SYSCOMMAND, Win32::SC_MINIMIZE, 1},
        // Other messages leave the state alone, whatever their wParam.
        {0, Win32::WM_SYSCOMMAND + 1, Win32::SC_MAXIMIZE, 0},
        {1, Win32::WM_SYSCOMMAND - 1, restore, 1},
    };
    for (const auto& c : cases) {
        g_WindowMaximised = c.Before;
        EXPECT_EQ(TrackWindowMaximised(nullptr, c.Message, c.WParam, 0), 0);
        EXPECT_EQ(g_WindowMaximised, c.After) << std::hex << c.Message << " " << c.WParam;
    }
}

TEST_F(WorldServicesTest, MonitorRectanglesAreCollectedWhileTheListHasRoom) {
    MonitorRectList list;
    for (int i = 0; i < MonitorRectLimit + 3; ++i) {
        Win32::RECT rect{i, i + 1, i + 100, i + 200};
        // The callback returns 1 even when the list is full, because Windows stops enumerating
        // monitors at a 0. The three calls beyond the limit must therefore be dropped quietly.
        EXPECT_EQ(CollectMonitorRect(nullptr, nullptr, &rect, reinterpret_cast<Win32::LPARAM>(&list)), 1);
    }
    EXPECT_EQ(list.Count, MonitorRectLimit);
    EXPECT_EQ(list.Rects[31].left, 31);
    EXPECT_EQ(list.Rects[31].bottom, 231);
    Win32::RECT rect{};
    // An LPARAM of 0 means there is no list; the callback must return 1 without writing.
    EXPECT_EQ(CollectMonitorRect(nullptr, nullptr, &rect, 0), 1);
}

TEST_F(WorldServicesTest, GraphicFileNameSetsTheChipVariant) {
    const struct {
        const char* Name;
        std::int16_t Variant;
    } cases[] = {
        {"CharaChip/hero.png", 0}, {"hero$.png", -1},   {"aTX.png", 2},      {"aT.PNG", 1},
        {"T.png_TX.png", 2},       {"TX.png$.PNG", -1}, {"$.png/T.png", -1}, {"", 0},
    };
    // One character takes the names in turn, so each call has to replace the previous variant; the
    // empty name must bring -1 back to 0. The table shows that "$.png" counts even in the middle
    // of a name, as in "$.png/T.png", and wins over "T.png" and "TX.png", whatever the letter case
    // of the extension.
    Game_Character character;
    for (const auto& c : cases) {
        character.SetGraphicFile(c.Name);
        EXPECT_EQ(character.GraphicFile, c.Name);
        EXPECT_EQ(character.ChipVariant, c.Variant) << c.Name;
    }
}

TEST_F(WorldServicesTest, CharactersStartWithTheirDefaults) {
    const BasicGameInfo savedInfo = g_BasicGameInfo;
    for (std::uint8_t rows : {4, 8}) {
        if (g_BasicGameInfo.Settings.size() < 2) g_BasicGameInfo.Settings.resize(2);
        // The setting has to be in place before the character below is declared, because its
        // constructor reads the row count.
        g_BasicGameInfo.Settings[1] = rows;
        Game_Character character;
        EXPECT_EQ(character.InfoBytes.size(), 1u);
        EXPECT_EQ(character.Direction, 2);
        EXPECT_EQ(character.EightDirectionChip, rows == 8 ? 1 : 0);
    }
    g_BasicGameInfo = savedInfo;
    Game_Player player;
    ASSERT_EQ(player.PartyMembers.size(), 5u);
    EXPECT_EQ(player.PartyMembers[4].Id, -7);
    EXPECT_EQ(player.LastTouchedEvent, -1);
    player.Opacity = 10;
    player.Refresh();
    EXPECT_EQ(player.Opacity, 255);
}

TEST_F(WorldServicesTest, MovingByPixelsCarriesTheOffsetIntoTheCell) {
    // Half a tile is 16 pixels with 32-pixel tiles.
    const struct {
        std::int32_t Dx, Dy;
        std::int32_t CellX, CellY, OffsetX, OffsetY;
    } steps[] = {
        {20, 0, 11, 6, 4, 0},   {-5, 0, 10, 6, 15, 0}, {0, 33, 10, 8, 15, 1},
        {-47, -2, 8, 7, 0, 15}, {0, 0, 8, 7, 0, 15},
    };
    Game_Character character;
    character.CellX = 10;
    character.CellY = 6;
    // The cell fields were set directly, so the precise position has to be brought in line; a
    // difference between the two counts as moving.
    character.SnapPreciseToCell();
    // The steps build on each other. From offset 0 a move of 20 is one cell and 4 pixels; -5 then
    // gives -1, which borrows a cell and leaves 15; later 15 - 47 = -32 is exactly two cells back
    // with offset 0.
    for (const auto& s : steps) {
        character.MoveByPixels(s.Dx, s.Dy);
        EXPECT_EQ(character.CellX, s.CellX) << s.Dx << "," << s.Dy;
        EXPECT_EQ(character.CellY, s.CellY) << s.Dx << "," << s.Dy;
        EXPECT_EQ(character.PixelOffsetX, s.OffsetX) << s.Dx << "," << s.Dy;
        EXPECT_EQ(character.PixelOffsetY, s.OffsetY) << s.Dx << "," << s.Dy;
        EXPECT_FALSE(character.UpdateMovingFlag());
    }
    // Four units are one pixel, enough to part the precise position from the cell.
    character.PreciseX += 4;
    EXPECT_TRUE(character.UpdateMovingFlag());
    EXPECT_EQ(character.Moving, 1);
}

TEST_F(WorldServicesTest, PositionsFarOutWrapInThirtyTwoBits) {
    // Events may store any value into a position; the arithmetic wraps instead of overflowing.
    const struct {
        std::int32_t CellX;
        std::int32_t Dx;
    } cases[] = {
        {2000000000, 5}, {-2000000000, -40}, {INT32_MAX, 16}, {INT32_MIN, -1}, {0, INT32_MIN}, {0, INT32_MAX},
    };
    for (const auto& c : cases) {
        Game_Character character;
        character.CellX = c.CellX;
        character.CellY = c.CellX;
        character.SnapPreciseToCell();
        // At 64 units per cell the precise position of cell 2000000000 is far beyond 32 bits. The
        // stored position and the one UpdateMovingFlag compares it with must wrap alike, or a
        // resting character would count as moving.
        character.MoveByPixels(c.Dx, c.Dx);
        EXPECT_GE(character.PixelOffsetX, 0) << c.CellX << " " << c.Dx;
        EXPECT_LT(character.PixelOffsetX, 16) << c.CellX << " " << c.Dx;
        EXPECT_FALSE(character.UpdateMovingFlag()) << c.CellX << " " << c.Dx;
    }
    // A map event placed far out is reported and clamped onto the map.
    MapEventDef definition;
    // Definitions count in tiles, and doubling 1500000000 into cells already leaves the 32-bit
    // range, yet the position must still be found outside. X ends at tile 19, cell 38, and both
    // axes share one report.
    definition.X = 1500000000;
    definition.Y = -1500000000;
    g_ReportLines.clear();
    Game_Event event(0, definition);
    EXPECT_EQ(g_ReportLines.size(), 1u);
    EXPECT_EQ(event.CellX, 38);
    EXPECT_FALSE(event.UpdateMovingFlag());
}

TEST_F(WorldServicesTest, PlacingOutsideTheMapIsReportedAndClamped) {
    // The default map is 20 x 15 tiles.
    const struct {
        std::int32_t X, Y;
        int Unit;
        std::int32_t CellX, CellY;
        bool Reported;
    } cases[] = {
        {5, 3, 0, 10, 6, false},
        {40, 3, 1, 38, 3, true},
        {19, 15, 0, 38, 28, true},
        {39, 29, 1, 39, 29, false},
    };
    // Unit 0 gives tiles, which become two cells each, and unit 1 gives cells. Outside positions
    // go to the first cell of the last tile: cell 40 becomes 19 x 2 = 38 although 39 is valid, and
    // row 15 becomes 14 x 2 = 28.
    for (const auto& c : cases) {
        g_ReportLines.clear();
        Game_Character character;
        character.PixelOffsetX = 3;
        character.PlaceAt(c.X, c.Y, c.Unit);
        EXPECT_EQ(character.CellX, c.CellX) << c.X << "," << c.Y;
        EXPECT_EQ(character.CellY, c.CellY) << c.X << "," << c.Y;
        EXPECT_EQ(character.PixelOffsetX, 0);
        EXPECT_EQ(character.PreciseX, c.CellX * 64);
        EXPECT_EQ(g_ReportLines.size(), c.Reported ? 1u : 0u) << c.X << "," << c.Y;
    }
    Game_Character character;
    character.PlaceAt(40, 3, 1);
    ASSERT_FALSE(g_ReportLines.empty());
    // The position is printed as it was passed, here in cells, while the largest position is given
    // in tiles.
    EXPECT_EQ(g_ReportLines.back(),
              "エラー：キャラクター-2をマップ外[X40 Y3](Map-1)に場所移動させようとしました\n"
              "強制的にマップ内におさめます、このマップ最大位置は[19,14]です");
}

TEST_F(WorldServicesTest, MapEventsAreFoundByIdInMapOrder) {
    // Id 2 occurs twice, and the first of the two is the one to be found. Each definition and its
    // event are added together so that they share an index in their lists.
    for (std::int32_t id : {2, 2, 5, 9}) {
        MapEventDef definition;
        definition.Id = id;
        definition.X = id;
        g_CurrentMap.Map.Events.push_back(definition);
        g_CurrentMap.Events.emplace_back(0, definition);
    }
    g_CurrentMap.Events[1].HeightOffset = 7;
    ASSERT_NE(g_CurrentMap.FindEvent(2), nullptr);
    EXPECT_EQ(g_CurrentMap.FindEvent(2), &g_CurrentMap.Events[0]);
    EXPECT_EQ(g_CurrentMap.FindEvent(9)->CellX, 18);
    EXPECT_EQ(g_CurrentMap.FindEvent(7), nullptr);

    // Copies are deep.
    Game_MapState copy = g_CurrentMap;
    copy.Events[0].HeightOffset = 3;
    EXPECT_EQ(g_CurrentMap.Events[0].HeightOffset, 0);

    // An event list shorter than the definitions finds nothing beyond its end.
    g_CurrentMap.Events.pop_back();
    EXPECT_EQ(g_CurrentMap.FindEvent(9), nullptr);
}

// Map rows of system database type 0: item 0 the file name, items 1 to 3 integers (item 3 the
// loop mode).
void SetMapRows(const std::vector<std::pair<std::string, std::int32_t>>& rows) {
    g_SystemDatabase = Game_Database();
    DbTypeData type;
    type.ItemIds = {DbStringItemBase, DbIntItemBase, DbIntItemBase + 1, DbIntItemBase + 2};
    type.Rows.clear();
    for (const auto& [file, loop] : rows) {
        DbDataRow row;
        row.Strings = {file};
        row.Ints = {0, 0, loop};
        type.Rows.push_back(row);
    }
    DbTypeDef def;
    def.DataNames.assign(rows.size(), std::string());
    def.ItemNames.assign(4, std::string());
    def.ItemDefaults.assign(4, 0);
    g_SystemDatabase.Types = {type};
    g_SystemDatabase.Defs = {def};
}

TEST_F(WorldServicesTest, LoadingAMapBuildsItsEventsAndParallelRunnersOnce) {
    const TestSupport::TempFolder folder("zolk-world-map");
    MapData map;
    InitMapData(map);
    for (std::int32_t id : {0, 4}) {
        MapEventDef event;
        event.Id = id;
        event.X = 3 + id;
        event.Y = 2;
        map.Events.push_back(event);
    }
    map.EventCount = 2;
    // A negative tile id names no tile: it is reported once and left out.
    map.Layers[1][3][4] = -5;
    map.Layers[1][3][5] = -6;
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildMapFile(map, DatWriteOptions{}, MapFileOptions{}, file));
    TestSupport::WriteBytes(folder.Path() / "Map000.mps", file);

    g_DataPath = folder.Slashed();
    // The row index is the map number. Map 0 names the file just written, with loop mode 3 for
    // both directions; map 1 names a file that is not in the folder.
    SetMapRows({{"Map000.mps", 3}, {"Missing.mps", 0}});
    g_CommonEvents.assign(3, CommonEventData{});
    g_CommonEvents[2].Trigger = 0x03; // parallel always
    g_RuntimeState.SceneIndex = 1;

    g_ReportLines.clear();
    g_CurrentMap.LoadMap(0);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
    EXPECT_EQ(g_CurrentMap.MapNumber, 0);
    // Two negative tiles give one report: it names the first, and the layer is printed counting
    // from 1, so Layers[1] reads as 2. Both tiles are still emptied.
    ASSERT_EQ(g_ReportLines.size(), 1u);
    EXPECT_EQ(g_ReportLines[0],
              "マップ0のレイヤー2 [X3 Y4] に負のチップ番号 -5 があります、このチップは表示しません");
    EXPECT_EQ(g_CurrentMap.Map.Layers[1][3][4], MapEmptyTile);
    EXPECT_EQ(g_CurrentMap.Map.Layers[1][3][5], MapEmptyTile);
    ASSERT_EQ(g_CurrentMap.Events.size(), 2u);
    EXPECT_EQ(g_CurrentMap.FindEvent(4)->CellX, 14);
    EXPECT_EQ(g_CurrentMap.FindEvent(4)->CellY, 4);
    EXPECT_TRUE(g_CurrentMap.LoopHorizontal && g_CurrentMap.LoopVertical);
    ASSERT_EQ(g_CurrentMap.ParallelRunners.size(), 1u);
    EXPECT_EQ(g_CurrentMap.ParallelRunners[0].CommonEventNumber, 2);

    // A second load keeps the runners; a map file that cannot be read ends the game, and the
    // program ends with the exit code of a failure.
    g_CurrentMap.ParallelRunners[0].CommonEventNumber = 1;
    g_CurrentMap.LoadMap(0);
    EXPECT_EQ(g_CurrentMap.ParallelRunners[0].CommonEventNumber, 1);
    EXPECT_EQ(g_ShutdownExitCode, 0);
    g_CurrentMap.LoadMap(1);
    EXPECT_EQ(g_RuntimeState.SceneIndex, -1);
    EXPECT_EQ(g_ShutdownExitCode, 1);
    g_ShutdownExitCode = 0;
    // The failed load leaves the events of map 0 in place.
    EXPECT_EQ(g_CurrentMap.Events.size(), 2u);
}

} // namespace
