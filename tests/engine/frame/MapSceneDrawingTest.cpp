#include "frame/MapSceneDrawing.h"

#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "world/WorldServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// A 480-pixel-high screen of 32-pixel chips over a map of the given height.
DrawOrderView MakeView(int mapHeight) {
    DrawOrderView view;
    view.ChipSize = 32;
    view.ScreenHeight = 480;
    view.WindowScale = 1;
    view.MapHeight = mapHeight;
    return view;
}

DrawOrderCharacter At(int y, bool below = false, bool above = false) {
    DrawOrderCharacter c;
    c.DrawY = y;
    c.Below = below;
    c.Above = above;
    return c;
}

// Every draw code up to and including the end code.
std::vector<int> DrainCodes(Game_DrawOrderList& list, int y) {
    std::vector<int> codes;
    for (int guard = 0; guard < 100000; ++guard) {
        const int code = NextDrawItem(list, y);
        codes.push_back(code);
        if (code == kDrawCodeEnd) break;
    }
    return codes;
}

std::vector<int> RowCodes(const std::vector<int>& codes) {
    std::vector<int> rows;
    for (int code : codes)
        if (code <= -20) rows.push_back(code);
    return rows;
}

std::ptrdiff_t PositionOf(const std::vector<int>& codes, int code) {
    return std::find(codes.begin(), codes.end(), code) - codes.begin();
}

std::array<DrawOrderCharacter, kDrawOrderPartyCount> PartyAt(int y) {
    std::array<DrawOrderCharacter, kDrawOrderPartyCount> party;
    for (auto& member : party) member = At(y);
    return party;
}

} // namespace

TEST(MapSceneDrawingTest, BandUnitFollowsChipSize) {
    const struct {
        int chip, unit, bandsPerTile;
    } cases[] = {{16, 2, 8}, {32, 4, 8}, {40, 5, 8}, {48, 4, 12}};
    for (const auto& c : cases) {
        Game_DrawOrderList list;
        DrawOrderView view = MakeView(20);
        view.ChipSize = c.chip;
        BuildDrawOrderFrom(list, view, {}, PartyAt(0), At(0));
        EXPECT_EQ(list.BandUnit, c.unit) << c.chip;
        EXPECT_EQ(list.BandsPerTile, c.bandsPerTile) << c.chip;
    }
}

TEST(MapSceneDrawingTest, LayersBandsAndEventOrder) {
    // Events: 0 normal at row 2, 1 below at row 6, 2 above at row 0, 3 normal in event 0's band,
    // 4 below and above (above wins).
    const std::vector<DrawOrderCharacter> events = {At(64), At(200, true), At(0, false, true), At(65),
                                                    At(10, true, true)};
    Game_DrawOrderList list;
    DrawOrderView view = MakeView(20);
    BuildDrawOrderFrom(list, view, events, PartyAt(64), At(64));
    const std::vector<int> codes = DrainCodes(list, 0);

    ASSERT_FALSE(codes.empty());
    EXPECT_EQ(codes.front(), 1) << "the below layer comes first";
    EXPECT_EQ(codes.back(), kDrawCodeEnd);
    // The above layer comes after every normal character and every upper-layer row.
    const auto lastRow = PositionOf(codes, RowCodes(codes).back());
    EXPECT_GT(PositionOf(codes, 2), lastRow);
    EXPECT_GT(PositionOf(codes, 4), lastRow);
    EXPECT_LT(PositionOf(codes, 2), PositionOf(codes, 4)) << "the above layer in band order";
    // Same band: events in event order, then party members 4 .. 0, then the player.
    const std::vector<int> band = {0, 3, -15, -14, -13, -12, -11, kDrawCodePlayer};
    const auto first = PositionOf(codes, 0);
    ASSERT_LE(first + static_cast<std::ptrdiff_t>(band.size()), static_cast<std::ptrdiff_t>(codes.size()));
    EXPECT_EQ(std::vector<int>(codes.begin() + first, codes.begin() + first + band.size()), band);
}

TEST(MapSceneDrawingTest, UpperRowsInterleaveByVerticalPosition) {
    // A character at the top of tile row 3 (band 24) sits between the rows 1 and 2 codes when
    // the view starts at y = 0; with y = 16 the row phase moves by half a tile.
    const struct {
        int y;
        bool loops;
        std::vector<int> firstRows;
        int before, after; // row codes around the character
    } cases[] = {
        {0, false, {-998, -1000, -1001, -1002}, -1001, -1002},
        {0, true, {-1019, -1000, -1001, -1002}, -1001, -1002},
        {16, false, {-1000, -1001, -1002, -1003}, -1002, -1003},
    };
    for (const auto& c : cases) {
        Game_DrawOrderList list;
        DrawOrderView view = MakeView(20);
        view.LoopsVertically = c.loops;
        BuildDrawOrderFrom(list, view, {At(96)}, PartyAt(2000), At(2000));
        const std::vector<int> codes = DrainCodes(list, c.y);
        const std::vector<int> rows = RowCodes(codes);
        ASSERT_GE(rows.size(), c.firstRows.size());
        EXPECT_EQ(std::vector<int>(rows.begin(), rows.begin() + c.firstRows.size()), c.firstRows) << c.y;
        const auto at = PositionOf(codes, 0);
        ASSERT_GT(at, 0);
        EXPECT_EQ(codes[at - 1], c.before) << c.y;
        EXPECT_EQ(codes[at + 1], c.after) << c.y;
    }
}

TEST(MapSceneDrawingTest, PlacementLimits) {
    // 20-row map, 15 visible rows: allowance R = 17, so bands beyond (0 + 17) * 8 are dropped.
    Game_DrawOrderList list;
    DrawOrderView view = MakeView(20);
    const std::vector<DrawOrderCharacter> events = {At(17 * 32), At(17 * 32 + 4), At(-8)};
    BuildDrawOrderFrom(list, view, events, PartyAt(17 * 32 + 4), At(17 * 32 + 4));
    const std::vector<int> codes = DrainCodes(list, 0);
    EXPECT_LT(PositionOf(codes, 0), static_cast<std::ptrdiff_t>(codes.size())) << "at the allowance";
    EXPECT_EQ(PositionOf(codes, 1), static_cast<std::ptrdiff_t>(codes.size())) << "beyond the allowance";
    EXPECT_EQ(PositionOf(codes, 2), static_cast<std::ptrdiff_t>(codes.size())) << "above the map, no offset";
    EXPECT_EQ(PositionOf(codes, -11), static_cast<std::ptrdiff_t>(codes.size())) << "party member tested";
    EXPECT_LT(PositionOf(codes, kDrawCodePlayer), static_cast<std::ptrdiff_t>(codes.size()))
        << "the player is never tested";

    // A map no taller than the screen gets two extra tiles of bands; a map view extending above
    // the map gets bands above it, so characters there are sorted too.
    Game_DrawOrderList small;
    DrawOrderView smallView = MakeView(10);
    BuildDrawOrderFrom(small, smallView, {}, PartyAt(0), At(0));
    EXPECT_EQ(small.Buckets[1].size(), 1u + (10 + 1) * 8 + 2 * 8);

    Game_DrawOrderList extended;
    DrawOrderView extendedView = MakeView(20);
    extendedView.SecondViewMode = 1;
    extendedView.Extension = -2;
    BuildDrawOrderFrom(extended, extendedView, {At(-32)}, PartyAt(0), At(0));
    EXPECT_EQ(extended.BandOffset, 16);
    EXPECT_EQ(extended.Buckets[1][8], std::vector<int>{0});

    // The first view mode forces the extension to -1 at least and never divides by a zero zoom.
    Game_DrawOrderList zoomed;
    DrawOrderView zoomedView = MakeView(20);
    zoomedView.FirstViewMode = 1;
    zoomedView.Zoom = 0;
    BuildDrawOrderFrom(zoomed, zoomedView, {}, PartyAt(0), At(0));
    EXPECT_EQ(zoomedView.Extension, -1);
    EXPECT_EQ(zoomed.BandOffset, 8);
}

TEST(MapSceneDrawingTest, DrawOriginRow) {
    const struct {
        int scrollY, mapHeight, mode, expected;
    } cases[] = {
        {400, 20, 0, 100},     {-400, 20, 0, 540},    {4 * 700, 20, 0, 60}, {-3, 20, 0, 0},
        {4 * 600, 20, 1, -40}, {4 * 100, 20, 1, 100}, {-400, 20, 2, -100},  {400, 0, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DrawOriginRow(c.scrollY, c.mapHeight, 32, c.mode, 480), c.expected)
            << c.scrollY << " mode " << c.mode;
}

namespace {
std::vector<std::string> g_DrawSteps;
void RecordDrawStep(const std::string& step) {
    g_DrawSteps.push_back(step);
}
} // namespace

// The drawing steps of the map scene against a recording: panorama, pictures below the map, the
// lower layer, the pictures below zero, then characters and upper rows interleaved, then the top
// layer and the fog.
TEST(MapSceneDrawingTest, DrawMapSceneOrder) {
    const int chip = g_ChipSize, height = g_ScreenHeight, scale = g_WindowScale;
    g_ChipSize = 32;
    g_ScreenHeight = 480;
    g_WindowScale = 1;
    g_CurrentMap = Game_MapState();
    g_CurrentMap.Map.Width = 20;
    g_CurrentMap.Map.Height = 15;
    g_CurrentMap.Events.resize(2);
    // Characters are sorted by their ground line (the bottom of the tile they stand on).
    g_CurrentMap.Events[0].PreciseY = 4 * 96;  // on tile row 3: ground at 128
    g_CurrentMap.Events[1].PreciseY = 4 * 200; // ground at 232, in tile row 7
    g_Player = Game_Player();
    g_Player.PreciseY = 4 * 300; // ground at 332, in tile row 10
    for (auto& member : g_Player.PartyMembers) member.PreciseY = 0;

    Game_DrawOrderList list;
    Game_SceneHost host;
    host.DrawOrderList = &list;
    g_DrawSteps.clear();
    g_MapSceneStepRecorder = RecordDrawStep;
    DrawMapScene(&host);
    g_MapSceneStepRecorder = nullptr;

    const std::vector<std::string> prefix = {
        "Tone",        "Panorama",   "Pictures -2",
        "Tone",        "Tiles 0",    "Sampling " + std::to_string(g_PictureSamplingMode),
        "Pictures -1", "Sampling 0", "Tone",
        "Tint",        "Row -2",     "Party 4",
        "Party 3",     "Party 2",    "Party 1",
        "Party 0",     "Row 0",      "Row 1",
        "Row 2",       "Event 0",    "Row 3"};
    ASSERT_GE(g_DrawSteps.size(), prefix.size() + 2);
    EXPECT_EQ(std::vector<std::string>(g_DrawSteps.begin(), g_DrawSteps.begin() + prefix.size()), prefix);
    EXPECT_EQ(std::vector<std::string>(g_DrawSteps.end() - 2, g_DrawSteps.end()),
              (std::vector<std::string>{"Tiles 2", "Fog"}));
    const auto at = [&](const std::string& step) {
        return std::find(g_DrawSteps.begin(), g_DrawSteps.end(), step) - g_DrawSteps.begin();
    };
    // A character is drawn before the upper-layer row it stands on, after the rows above it.
    EXPECT_EQ(at("Event 1") + 1, at("Row 7"));
    EXPECT_EQ(at("Player") + 1, at("Row 10"));

    g_CurrentMap = Game_MapState();
    g_Player = Game_Player();
    g_ChipSize = chip;
    g_ScreenHeight = height;
    g_WindowScale = scale;
}
