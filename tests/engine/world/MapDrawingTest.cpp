// The map on the screen: tile layers with autotiles, tile priorities against the characters,
// character sprites with bush depth, shadows and zoom, panorama and fog. Each scene is a tiny map
// of 16-pixel tiles drawn from images made here (flat colours that name what they are) into a
// render target, compared with a golden PNG, and a few of its pixels are checked against colours
// worked out from the drawing rules by hand.
#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "../data/DatabaseTestSupport.h"

#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/GameDatabase.h"
#include "frame/ErrorReporter.h"
#include "frame/MapSceneDrawing.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "world/MapView.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;
using VaGraphicsTest::Picture;

constexpr int Chip = 16;
constexpr std::int32_t Empty = 100000;

using Rgba = std::uint32_t; // 0xAARRGGBB
constexpr Rgba Opaque(int r, int g, int b) {
    return 0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}
constexpr std::uint32_t RgbPart(Rgba c) {
    return c & 0xFFFFFF;
}

// ---- The art, as rules the checks below read back ----

// Base tile t: a flat colour.
Rgba TileColour(int t) {
    return Opaque(20 + 25 * (t % 8), 200 - 20 * (t / 8), 60 + 10 * t);
}
// Autotile band p, frame f, quarter k.
Rgba AutotileColour(int p, int f, int k) {
    return Opaque(40 * p + 20, 100 * f + 50, 60 * k + 30);
}
// Character frame cell (column c, row r): an opaque body 12 × 20 inside a 16 × 24 cell.
Rgba ChipColour(int c, int r) {
    return Opaque(230, 30 * c + 40, 40 * r + 60);
}
constexpr int CellW = 16, CellH = 24;
bool InBody(int x, int y) {
    return x >= 2 && x < 14 && y >= 4 && y < 24;
}

// The expected result of alpha-blending c over b at opacity a (0 to 255), per channel.
std::uint32_t Blend(std::uint32_t c, std::uint32_t b, int a) {
    std::uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int cc = static_cast<int>(c >> shift & 255), bb = static_cast<int>(b >> shift & 255);
        out |= static_cast<std::uint32_t>(bb + (cc - bb) * a / 255) << shift;
    }
    return out;
}
bool Near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(static_cast<int>(a >> shift & 255) - static_cast<int>(b >> shift & 255)) > tolerance)
            return false;
    return true;
}

class MapDrawingTest : public VaGraphicsTest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        saved_ = std::make_unique<Saved>();
        g_DataFolder = folder_.Slashed();
        g_ChipSize = Chip;
        g_WindowScale = 1;
        g_FrameTicks = 1;
        g_BasicGameInfo = BasicGameInfo();
        g_BasicGameInfo.Settings[SettingChipDirectionRows] = 4;
        g_BasicGameInfo.Settings[SettingPatternCount] = 3;
        g_BasicGameInfo.Settings[5] = 0; // shadows off unless a test turns them on
        g_SystemState = Game_SystemState();
        g_RuntimeState = Game_RuntimeState();
        g_RuntimeState.SceneIndex = 1;
        g_ErrorBoxWaitLimit = 0;
        g_Player = Game_Player();
        g_SystemDatabase = Game_Database();
        FreeAllImageGrids();
        WriteArt();
    }
    void TearDown() override {
        DestroyHost();
        FreeAllImageGrids();
        saved_.reset();
        GraphicsTest::TearDown();
    }

    void WriteArt() {
        // Tiles 0 to 15, 8 across; tile 8 has a transparent left half.
        ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("tiles.png"), 8 * Chip, 2 * Chip, [](int x, int y) {
            const int t = y / Chip * 8 + x / Chip;
            if (t == 8 && x % Chip < Chip / 2) return Rgba{0};
            return TileColour(t);
        }));
        // Autotile strip: two frames.
        ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("auto.png"), 2 * Chip, 5 * Chip, [](int x, int y) {
            const int f = x / Chip, p = y / Chip, k = (x % Chip) / (Chip / 2) + 2 * ((y % Chip) / (Chip / 2));
            return AutotileColour(p, f, k);
        }));
        // Character chip: three patterns, four directions.
        ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("chip.png"), 3 * CellW, 4 * CellH, [](int x, int y) {
            return InBody(x % CellW, y % CellH) ? ChipColour(x / CellW, y / CellH) : Rgba{0};
        }));
        // Shadow strip: 16 × 8 frames, a black band at half opacity in the middle rows.
        ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("shadow.png"), 3 * 16, 4 * 8, [](int, int y) {
            return (y % 8 >= 2 && y % 8 < 6) ? Rgba{0x80000000u} : Rgba{0};
        }));
    }
    std::string Path(const std::string& name) const { return folder_.File(name); }

    // A map of w × h tiles of tile 0 on layer 0, the tileset images above and flags by index.
    void MakeMap(int w, int h) {
        g_CurrentMap = Game_MapState();
        g_CurrentMap.MapNumber = 0;
        g_CurrentMap.Map.Width = w;
        g_CurrentMap.Map.Height = h;
        for (int layer = 0; layer < 3; ++layer)
            g_CurrentMap.Map.Layers[layer].assign(
                static_cast<std::size_t>(w),
                std::vector<std::int32_t>(static_cast<std::size_t>(h), layer == 0 ? 0 : Empty));
        g_CurrentMap.TilesetBaseImage = "tiles.png";
        g_CurrentMap.TilesetImages[0] = "auto.png";
        g_CurrentMap.TileFlags.assign(64, 0);
        g_CurrentMap.TileTags.assign(64, 0);
    }
    static void Put(int layer, int x, int y, std::int32_t id) {
        g_CurrentMap.Map.Layers[layer][static_cast<std::size_t>(x)][static_cast<std::size_t>(y)] = id;
    }
    static void SetBaseFlags(int tile, std::int32_t flags) {
        g_CurrentMap.TileFlags[static_cast<std::size_t>(32 + tile)] = flags;
    }

    // A map event standing on tile (tx, ty) showing chip.png, facing down, standing pattern.
    static Game_Event& AddEvent(int tx, int ty) {
        Game_Event event;
        event.SetGraphicFile("chip.png");
        event.CellX = 2 * tx;
        event.CellY = 2 * ty;
        event.SnapPreciseToCell();
        event.Direction = 2;
        event.Pattern = 1;
        g_CurrentMap.Events.push_back(event);
        return g_CurrentMap.Events.back();
    }

    void MakeHost() {
        DestroyHost();
        host_.DrawOrderList = new Game_DrawOrderList();
        host_.TilemapRenderer = new Game_TilemapRenderer();
        host_.PlayerSprite = new Game_CharacterSprite(&g_Player);
        for (Game_Event& event : g_CurrentMap.Events)
            host_.EventSprites.push_back(new Game_CharacterSprite(&event));
        host_.EventsGeneration = g_CurrentMap.EventsGeneration;
    }
    void DestroyHost() {
        for (auto* sprite : host_.EventSprites) delete sprite;
        host_.EventSprites.clear();
        delete host_.PlayerSprite;
        delete host_.TilemapRenderer;
        delete host_.DrawOrderList;
        delete host_.PanoramaLayer;
        delete host_.FogLayer;
        host_ = Game_SceneHost();
    }

    // Draws the map scene into a fresh w × h target and reads it back.
    Picture DrawScene(int w, int h) {
        g_ScreenWidth = w;
        g_ScreenHeight = h;
        const int target = MakeTarget(w, h);
        if (host_.TilemapRenderer == nullptr) MakeHost();
        DrawMapScene(&host_);
        return ReadGraph(target);
    }

    Game_SceneHost host_;

private:
    struct Saved {
        BasicGameInfo Info = g_BasicGameInfo;
        Game_Player Player = g_Player;
        Game_SystemState System = g_SystemState;
        Game_RuntimeState Runtime = g_RuntimeState;
        Game_MapState Map = g_CurrentMap;
        Game_Database SystemDb = g_SystemDatabase;
        std::string DataFolder = g_DataFolder;
        int ChipSize = g_ChipSize, Width = g_ScreenWidth, Height = g_ScreenHeight, Scale = g_WindowScale;
        int Ticks = g_FrameTicks, WaitLimit = g_ErrorBoxWaitLimit, ExitCode = g_ShutdownExitCode;
        ~Saved() {
            g_BasicGameInfo = Info;
            g_Player = Player;
            g_SystemState = System;
            g_RuntimeState = Runtime;
            g_CurrentMap = Map;
            g_SystemDatabase = SystemDb;
            g_DataFolder = DataFolder;
            g_ChipSize = ChipSize, g_ScreenWidth = Width, g_ScreenHeight = Height, g_WindowScale = Scale;
            g_FrameTicks = Ticks, g_ErrorBoxWaitLimit = WaitLimit, g_ShutdownExitCode = ExitCode;
        }
    };
    std::unique_ptr<Saved> saved_;
    const TestSupport::TempFolder folder_{"zolk-map-drawing"};
};

// Autotile 2 with the quarter patterns p0 p1 p2 p3.
constexpr std::int32_t AutotileId(int p0, int p1, int p2, int p3) {
    return 2 * 100000 + p0 * 1000 + p1 * 100 + p2 * 10 + p3;
}

TEST_F(MapDrawingTest, EveryAutotileShapeInEveryQuarter) {
    MakeMap(8, 3);
    // Row 0: each pattern once in each quarter; row 1: base tiles; row 2: the empty autotile on
    // layer 1 leaves the cell to the layer above it.
    const int patterns[5][4] = {{0, 1, 2, 3}, {4, 0, 1, 2}, {3, 4, 0, 1}, {2, 3, 4, 0}, {1, 2, 3, 4}};
    for (int i = 0; i < 5; ++i)
        Put(1, i, 0, AutotileId(patterns[i][0], patterns[i][1], patterns[i][2], patterns[i][3]));
    for (int x = 0; x < 8; ++x) Put(0, x, 1, x);
    Put(1, 0, 2, Empty);
    Put(2, 0, 2, 5);
    // Map animation counter 20: animation step 1, frame 1 of the two.
    g_CurrentMap.FrameCounter = 20;
    const Picture frame = DrawScene(8 * Chip, 3 * Chip);

    for (int i = 0; i < 5; ++i)
        for (int k = 0; k < 4; ++k) {
            const int x = i * Chip + (k % 2) * 8 + 4, y = (k / 2) * 8 + 4;
            EXPECT_EQ(frame.At(x, y), RgbPart(AutotileColour(patterns[i][k], 1, k)))
                << "tile " << i << " quarter " << k;
        }
    for (int x = 0; x < 8; ++x) EXPECT_EQ(frame.At(x * Chip + 8, Chip + 8), RgbPart(TileColour(x)));
    EXPECT_EQ(frame.At(8, 2 * Chip + 8), RgbPart(TileColour(5)));
    EXPECT_EQ(frame.At(Chip + 8, 2 * Chip + 8), RgbPart(TileColour(0)));
    VaGraphicsTest::ExpectMatchesGolden(frame, "map_autotiles", VaGraphicsTest::GoldenFolder("engine/world"));
    // The quarters' grid entries as the variable command reads them.
    const Game_TilemapRenderer& tiles = *host_.TilemapRenderer;
    EXPECT_EQ(tiles.QueryTileInfo(0, 1, 0, 0, 1, 0), 1234);
    EXPECT_EQ(tiles.QueryTileInfo(0, 1, 1, 1, 1, 1), 4);
    EXPECT_EQ(tiles.QueryTileInfo(2, 1, 0, 0, 1, 0), 2);
    EXPECT_EQ(tiles.QueryTileInfo(3, 1, 2, 0, 1, 1), (1 + 2 * 4 * 2) * 2 + 1);
}

TEST_F(MapDrawingTest, TilePrioritiesAgainstCharactersByRow) {
    MakeMap(4, 4);
    SetBaseFlags(2, 0x100); // with the characters' row
    SetBaseFlags(3, 0x10);  // above the characters
    AddEvent(1, 1);
    AddEvent(2, 2);
    Put(1, 1, 0, 2); // the row above event 0: the event is drawn over it
    Put(1, 1, 1, 2); // event 0's own row: drawn over the event
    Put(2, 2, 1, 3); // above event 1's head
    // A priority-1 tile on layer 0 defers the whole cell: the priority-0 tile above it is drawn
    // after it, in the row stage.
    Put(0, 3, 3, 2);
    Put(1, 3, 3, 1);
    const Picture frame = DrawScene(4 * Chip, 4 * Chip);

    // Event 0 stands on tile (1, 1): its 24-pixel frame reaches from y = 8 to 32.
    EXPECT_EQ(frame.At(24, 12), RgbPart(ChipColour(1, 0)));
    EXPECT_EQ(frame.At(24, 20), RgbPart(TileColour(2)));
    // Event 1 on tile (2, 2): frame from y = 24 to 48; tile (2, 1) covers its head.
    EXPECT_EQ(frame.At(40, 28), RgbPart(TileColour(3)));
    EXPECT_EQ(frame.At(40, 40), RgbPart(ChipColour(1, 0)));
    EXPECT_EQ(frame.At(56, 56), RgbPart(TileColour(1)));
    VaGraphicsTest::ExpectMatchesGolden(frame, "map_priorities",
                                        VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(MapDrawingTest, BushDepthShadowsAndZoom) {
    MakeMap(4, 4);
    g_BasicGameInfo.Settings[5] = 1;
    for (int type = 0; type < 9; ++type)
        DatabaseTest::AddType(g_SystemDatabase, "t", {{2000, "File"}}, {}, {});
    DatabaseTest::AddType(g_SystemDatabase, "Shadows", {{2000, "File"}}, {{}}, {{"shadow.png"}});
    SetBaseFlags(4, 0x40);
    Put(1, 1, 1, 4); // a bush under event 0
    Game_Event& raised = AddEvent(2, 2);
    raised.HeightOffset = 8;
    AddEvent(1, 1);
    // Event 1 (on the bush) is the second; both show shadow 0.
    const Picture frame = DrawScene(4 * Chip, 4 * Chip);

    // On the bush the lower half-tile of rows is drawn at a third of the opacity, the rest whole.
    const std::uint32_t chip = RgbPart(ChipColour(1, 0)), bush = RgbPart(TileColour(4));
    // (Below the shadow's dark rows, y 26 to 29, the bush shows through.)
    EXPECT_TRUE(Near(frame.At(24, 31), Blend(chip, bush, 85), 2)) << std::hex << frame.At(24, 31);
    EXPECT_EQ(frame.At(24, 20), chip);
    // The raised event is drawn 8 pixels higher; its shadow stays on the ground, inset by
    // b = min(8 × 4 / 5, 8 / 4) = 2 pixels at each side: x from 34 to 46, ground at y = 48.
    EXPECT_EQ(frame.At(40, 34), chip);
    const std::uint32_t grass = RgbPart(TileColour(0));
    EXPECT_TRUE(Near(frame.At(36, 44), Blend(0, grass, 128), 2)) << std::hex << frame.At(36, 44);
    EXPECT_EQ(frame.At(33, 44), grass);
    VaGraphicsTest::ExpectMatchesGolden(frame, "map_bush_shadow",
                                        VaGraphicsTest::GoldenFolder("engine/world"));

    // Twice the size about the centre (32, 32): tile (1, 1) covers 32 × 32 pixels from (0, 0).
    DestroyHost();
    g_CurrentMap.ViewTween = {32, 32, 32, 32, 200, 200, 0, 0, 32, 32, 200};
    const Picture zoomed = DrawScene(4 * Chip, 4 * Chip);
    EXPECT_EQ(zoomed.At(2, 2), RgbPart(TileColour(4)));
    EXPECT_EQ(zoomed.At(30, 2), RgbPart(TileColour(4)));
    EXPECT_EQ(zoomed.At(62, 2), grass);
    VaGraphicsTest::ExpectMatchesGolden(zoomed, "map_bush_shadow_zoom",
                                        VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(MapDrawingTest, PanoramaScrollsAndFogWraps) {
    MakeMap(4, 3);
    for (int x = 0; x < 4; ++x)
        for (int y = 0; y < 3; ++y) Put(0, x, y, Empty);
    const int w = 4 * Chip, h = 3 * Chip;
    auto panorama = [](int x, int y) { return Opaque(x * 4, y * 5, 128); };
    auto fog = [](int x, int y) { return (x / 8 + y / 8) % 2 ? Opaque(250, x * 3, y * 4) : Rgba{0}; };
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("pano.png"), w, h, panorama));
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("fog.png"), w, h, fog));
    g_SystemState.PanoramaNumber = -2;
    g_SystemState.PanoramaFile = "pano.png\n8\n4\n0";
    g_RuntimeState.PanoramaReload = 1;
    g_SystemState.FogNumber = -2;
    g_SystemState.FogFile = "fog.png\n-16\n0\n0";
    g_RuntimeState.FogReload = 1;
    MakeHost();
    host_.PanoramaLayer = new Game_PanoramaLayer();
    host_.FogLayer = new Game_FogLayer();
    DrawScene(w, h); // loads both
    for (int i = 0; i < 5; ++i) ScrollMapLayers(&host_);
    const Picture frame = DrawScene(w, h);

    // Five frames at 8 and 4 eighth pixels: the panorama moved 5 pixels right and 2 down
    // (20 eighths); the fog moved 2 pixels left per frame, wrapping around.
    for (const auto& p : {std::pair{0, 0}, {3, 40}, {30, 1}, {63, 47}, {4, 20}})
        for (int dy : {0, 1}) {
            const int x = p.first, y = (p.second + dy) % h;
            const int fx = ((x + 10) % w + w) % w, px = ((x - 5) % w + w) % w, py = ((y - 2) % h + h) % h;
            const Rgba f = fog(fx, y);
            EXPECT_EQ(frame.At(x, y), f ? RgbPart(f) : RgbPart(panorama(px, py))) << x << "," << y;
        }
    VaGraphicsTest::ExpectMatchesGolden(frame, "map_panorama_fog",
                                        VaGraphicsTest::GoldenFolder("engine/world"));
}

TEST_F(MapDrawingTest, FrameSelectionAndBlend) {
    // Pattern setting 3, four directions: frames per row 3; direction 6, pattern 2 is frame 9.
    MakeMap(2, 2);
    Game_Event& event = AddEvent(0, 0);
    event.Direction = 6;
    event.Pattern = 2;
    MakeHost();
    Game_CharacterSprite& sprite = *host_.EventSprites[0];
    EXPECT_EQ(sprite.QueryInfo(0), 3);
    EXPECT_EQ(sprite.QueryInfo(1), 4);
    DrawScene(2 * Chip, 2 * Chip);
    EXPECT_EQ(sprite.QueryInfo(2), 9);

    const struct {
        int Mode, Opacity;
        bool Bush;
        int Id, Param;
    } cases[] = {{0, 255, false, 0, 255}, {0, 254, false, 1, 254}, {0, 255, true, 1, 85},
                 {1, 200, false, 2, 200}, {2, 90, true, 3, 30},    {3, 255, true, 11, 85}};
    for (const auto& c : cases) {
        const SpriteBlend blend = ChooseSpriteBlend(c.Mode, c.Opacity, c.Bush);
        EXPECT_EQ(blend.Id, c.Id) << c.Mode << " " << c.Opacity;
        EXPECT_EQ(blend.Param, c.Param) << c.Mode << " " << c.Opacity;
    }
}

// A tinted sprite draws its red-free first pass, and its additive pass leaves the tone's tint
// (white for a tone without darkening) to what is drawn after it: the tile above it keeps its
// colours.
TEST_F(MapDrawingTest, AdditiveTintPassRestoresTheToneTint) {
    MakeMap(2, 2);
    SetBaseFlags(3, 0x10);
    Game_Event& event = AddEvent(0, 1);
    // Timed effect: red 0 (-255 at full time), green 255 (+395, added), blue unchanged.
    event.SetTimedEffect(0x00FF64, 10);
    Put(2, 1, 1, 3);
    g_SystemState.ToneCurrent = {10, 10, 10};
    const Picture frame = DrawScene(2 * Chip, 2 * Chip);
    // First pass (0, g, b), then the additive pass adds (0, g, 0).
    const std::uint32_t chip = RgbPart(ChipColour(1, 0));
    EXPECT_EQ(frame.At(8, 24), (std::min(255u, 2 * (chip >> 8 & 255)) << 8) | (chip & 255));
    EXPECT_EQ(frame.At(24, 24), RgbPart(TileColour(3)));
}

TEST_F(MapDrawingTest, ImagesOfTheWrongSizeAreReportedAndNotReadBeyond) {
    // An autotile strip too short for its patterns and a base tileset narrower than 8 tiles.
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("short.png"), Chip, 2 * Chip,
                                             [](int, int) { return Opaque(255, 0, 255); }));
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("narrow.png"), 4 * Chip, Chip,
                                             [](int x, int) { return TileColour(x / Chip); }));
    MakeMap(2, 1);
    g_CurrentMap.TilesetBaseImage = "narrow.png";
    g_CurrentMap.TilesetImages[1] = "short.png";
    Put(0, 0, 0, 3 * 100000 + 4444); // pattern 4 lies beyond the strip
    Put(0, 1, 0, 7);                 // beyond the narrow tileset's cells
    g_RuntimeState.LastErrorText.clear();
    MakeHost();
    EXPECT_NE(g_RuntimeState.LastErrorText.find("short.png"), std::string::npos)
        << g_RuntimeState.LastErrorText;
    const Picture frame = DrawScene(2 * Chip, Chip);
    EXPECT_EQ(frame.At(8, 8), 0u);
    EXPECT_EQ(frame.At(24, 8), 0u);

    // An overlay whose size differs from the chip's is reported, dropped and forgotten.
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("over.png"), 3 * CellW, 2 * CellH,
                                             [](int, int) { return Opaque(1, 2, 3); }));
    Game_Event& event = AddEvent(0, 0);
    event.SetOverlayFile(1, "over.png");
    MakeHost();
    EXPECT_NE(g_RuntimeState.LastErrorText.find("over.png"), std::string::npos);
    EXPECT_EQ(event.OverlayFiles[0], "");
    EXPECT_EQ(host_.EventSprites[0]->OverlayGrids[0], -1);

    // A negative tile met while drawing is reported once and left out; the game goes on.
    Put(0, 1, 0, -5);
    g_RuntimeState.SceneIndex = 1;
    g_RuntimeState.LastErrorText.clear();
    DrawScene(2 * Chip, Chip);
    EXPECT_NE(g_RuntimeState.LastErrorText.find("-5"), std::string::npos) << g_RuntimeState.LastErrorText;
    g_RuntimeState.LastErrorText.clear();
    DrawScene(2 * Chip, Chip);
    EXPECT_EQ(g_RuntimeState.LastErrorText, "");
    EXPECT_EQ(g_RuntimeState.SceneIndex, 1);
    EXPECT_EQ(g_ShutdownExitCode, 0);
}

TEST_F(MapDrawingTest, ImageGridsAreSharedByNameAndKeepHandlesOnRestore) {
    // Cells of 32 × 32 on a 96 × 128 image: 3 columns and 4 rows, 13 graphs.
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("grid.png"), 96, 128,
                                             [](int x, int y) { return Opaque(x, y, 0); }));
    ASSERT_TRUE(LoadImageGrid(1, "grid.png", 32, 32));
    ASSERT_TRUE(LoadImageGrid(0, "grid.png", 2, 2)); // the first grid is kept
    const std::int32_t index = g_ImageGridRegistry.Find("grid.png");
    ASSERT_EQ(g_ImageGridRegistry.EntryCount(index), 13);
    const std::vector<std::int32_t> before = *g_ImageGridRegistry.Grid(index);
    ReloadAllImageGrids(0);
    EXPECT_EQ(*g_ImageGridRegistry.Grid(index), before);
    g_RuntimeState.LastErrorText.clear();
    EXPECT_FALSE(LoadImageGrid(1, "missing.png", 32, 32));
    EXPECT_NE(g_RuntimeState.LastErrorText.find("missing.png"), std::string::npos);
    FreeAllImageGrids();
    EXPECT_EQ(g_ImageGridRegistry.Find("grid.png"), -1);
}

} // namespace

namespace {

// Straight-alpha art whose every pixel differs, with alpha 0, 255 and everything between; the
// band of pattern 4 is transparent.
Rgba VariedPixel(int x, int y) {
    if (y >= 4 * Chip) return 0;
    const std::uint32_t a = static_cast<std::uint32_t>((x * 37 + y * 11) % 300);
    return (a > 255 ? 255u : a) << 24 | static_cast<std::uint32_t>(x * 5 % 256) << 16 |
           static_cast<std::uint32_t>(y * 3 % 256) << 8 | static_cast<std::uint32_t>((x + y) * 7 % 256);
}

// Unzoomed, autotile cells are drawn as composed halves of two quarters each: under a darkening
// tone and over ground tiles, with alpha of every strength, the screen matches the quarters drawn
// one by one from the strip as its layout places them; a wholly transparent half is passed over
// and a second frame reuses the halves.
TEST_F(MapDrawingTest, ComposedAutotileHalvesDrawAsTheirQuarters) {
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("varied.png"), 2 * Chip, 5 * Chip, VariedPixel));
    MakeMap(5, 2);
    g_CurrentMap.TilesetImages[1] = "varied.png"; // autotile 3
    const int shapes[10][4] = {{0, 1, 2, 3}, {4, 4, 4, 4}, {0, 1, 2, 3}, {3, 0, 0, 3}, {1, 1, 4, 2},
                               {2, 3, 0, 1}, {4, 0, 3, 2}, {0, 1, 4, 2}, {3, 3, 3, 3}, {2, 4, 1, 0}};
    for (int i = 0; i < 10; ++i) {
        const int* p = shapes[i];
        Put(0, i % 5, i / 5, i % 8);
        Put(1, i % 5, i / 5, 3 * 100000 + p[0] * 1000 + p[1] * 100 + p[2] * 10 + p[3]);
    }
    g_SystemState.ToneCurrent = {-40, 0, -10};
    g_CurrentMap.FrameCounter = 20; // frame 1 of the two
    const Picture frame = DrawScene(5 * Chip, 2 * Chip);

    // Distinct top (p0 p1) and bottom (p2 p3) pairs of the shapes above.
    std::set<std::pair<int, int>> tops, bottoms;
    for (const auto& p : shapes) tops.insert({p[0], p[1]}), bottoms.insert({p[2], p[3]});
    // The transparent pair (4 4) above and below is kept as no graph.
    EXPECT_EQ(host_.TilemapRenderer->AutotileCells.Count(), tops.size() + bottoms.size() - 2);

    // The reference: each cell's ground tile, then its quarters cut from the strip, drawn in the
    // same blend and tint.
    const int reference = MakeTarget(5 * Chip, 2 * Chip);
    VaVor::ChooseBlendMode(0, 255);
    VaVor::SetDrawTint(215, 255, 245);
    const std::int32_t tiles = g_ImageGridRegistry.GraphAt(g_ImageGridRegistry.Find("tiles.png"), 0);
    const std::int32_t strip = g_ImageGridRegistry.GraphAt(g_ImageGridRegistry.Find("varied.png"), 0);
    const int h = Chip / 2, f = 1;
    auto paintPart = [](int x, int y, int sx, int sy, int size, int graph) {
        const int part = VaVor::CutSubGraph(sx, sy, size, size, graph);
        ASSERT_GE(part, 0);
        VaVor::PaintGraph(x, y, part, 1);
        VaVor::DiscardGraph(part);
    };
    for (int i = 0; i < 10; ++i) {
        const int x = i % 5 * Chip, y = i / 5 * Chip, t = i % 8;
        paintPart(x, y, t % 8 * Chip, t / 8 * Chip, Chip, tiles);
        for (int k = 0; k < 4; ++k)
            paintPart(x + k % 2 * h, y + k / 2 * h, f * Chip + k % 2 * h, shapes[i][k] * Chip + k / 2 * h, h,
                      strip);
    }
    VaVor::SetDrawTint(255, 255, 255);
    const Picture expected = ReadGraph(reference);
    ASSERT_EQ(frame.Pixels.size(), expected.Pixels.size());
    for (int y = 0; y < frame.Height; ++y)
        for (int x = 0; x < frame.Width; ++x) ASSERT_EQ(frame.At(x, y), expected.At(x, y)) << x << "," << y;

    const std::size_t made = host_.TilemapRenderer->AutotileCells.Count();
    const Picture again = DrawScene(5 * Chip, 2 * Chip);
    EXPECT_EQ(again.Pixels, frame.Pixels);
    EXPECT_EQ(host_.TilemapRenderer->AutotileCells.Count(), made);
}

// Composed halves are made again when the images they came from are reloaded.
TEST_F(MapDrawingTest, ComposedHalvesFollowReloadedImages) {
    MakeMap(1, 1);
    Put(1, 0, 0, AutotileId(1, 2, 3, 4));
    const Picture before = DrawScene(Chip, Chip);
    EXPECT_EQ(before.At(12, 12), RgbPart(AutotileColour(4, 0, 3)));
    ASSERT_TRUE(VaGraphicsTest::WriteArgbPng(Path("auto.png"), 2 * Chip, 5 * Chip,
                                             [](int, int y) { return Opaque(250, 10 * (y / Chip), 5); }));
    ReloadAllImageGrids(0);
    const Picture after = DrawScene(Chip, Chip);
    // Quarter centres and the pattern band each shows.
    const int quarters[4][3] = {{4, 4, 1}, {12, 4, 2}, {4, 12, 3}, {12, 12, 4}};
    for (const auto& q : quarters)
        EXPECT_EQ(after.At(q[0], q[1]), RgbPart(Opaque(250, 10 * q[2], 5))) << q[0] << "," << q[1];
}

} // namespace
