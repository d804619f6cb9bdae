// One full 640 x 480 frame of the map scene: three tile layers of 20 x 15 tiles (opaque ground
// tiles, a layer of water and road autotiles made of four quarters each, and an upper layer with
// transparent holes) and 100 characters of 32 x 48 with alpha edges, drawn by the engine's map
// scene (draw order, tile stages and sprites through the graphics core on the software renderer;
// an autotile cell as two halves it composes once from the quarters), next to the same
// composition done with pixman: the same tiles, quarters and sprite frames composited in the same
// order onto an x8r8g8b8 screen, every layer with OVER as ours draws every layer with
// transparency on.
#include "bench/BenchRandom.h"
#include "bench/FrameArt.h"
#include "bench/HeadlessLibrary.h"
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "frame/MapSceneDrawing.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "world/MapView.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "tests/TestSupport/PngFiles.h"
#include "tests/TestSupport/TempFolder.h"

#include "VaGraphics.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// The map is exactly one screen, 640 / 32 = 20 tiles by 480 / 32 = 15, so a change to the screen
// or chip size needs MapW and MapH changed with it. Characters are 16 pixels taller than a tile.
constexpr int ScreenW = 640, ScreenH = 480, Chip = 32, MapW = 20, MapH = 15, CharacterCount = 100;
constexpr int CellW = 32, CellH = 48, Frames = 3; // autotile animation frames

// Tiles 0 to 7 opaque ground, 8 to 15 with a transparent quarter (the upper layer).
Art Tileset() {
    // Tiles are numbered along the rows, eight to a row: pixel (40, 35) lies in tile 35 / 32 * 8 +
    // 40 / 32 = 9. From tile 9 on the red value exceeds 255, but its ninth bit falls on an alpha
    // bit that is already set, so the tile stays opaque.
    return MakeArt(8 * Chip, 2 * Chip, [](int x, int y) {
        const int t = y / Chip * 8 + x / Chip;
        if (t >= 8 && (x % Chip) < Chip / 2 && (y % Chip) < Chip / 2) return 0u;
        return 0xFF000000u | static_cast<std::uint32_t>(t * 30 + x % 7) << 16 |
               static_cast<std::uint32_t>(120 + y % 11) << 8 | 0x40;
    });
}

// An autotile strip: frames across, five pattern bands of one chip; the band edges transparent.
Art Autotile(std::uint32_t tint) {
    // The outer three pixels of bands 0 to 3 are holes that let the ground show through; band 4 is
    // solid. The shade added to the tint is at most 2 * 8 + 4 * 4 = 32, which fits the low byte of
    // both tints used here without carrying into green.
    return MakeArt(Frames * Chip, 5 * Chip, [tint](int x, int y) {
        const int p = y / Chip, lx = x % Chip, ly = y % Chip;
        const bool edge = p < 4 && (lx < 3 || lx > 28 || ly < 3 || ly > 28);
        return edge ? 0u : (0xFF000000u | tint) + static_cast<std::uint32_t>((x / Chip) * 8 + p * 4);
    });
}

// A character chip: six frames across, four rows, a round body with soft alpha edges.
Art CharacterChip() {
    return MakeArt(6 * CellW, 4 * CellH, [](int x, int y) {
        // Doubled coordinates put the centre between the two middle pixels: columns 15 and 16 give
        // -1 and +1, so the body is symmetric. The 2 / 3 on the vertical part stretches the circle
        // into an upright ellipse.
        const int dx = 2 * (x % CellW) + 1 - CellW, dy = 2 * (y % CellH) + 1 - CellH;
        const int d = dx * dx + dy * dy * 2 / 3, inner = 24 * 24, outer = 32 * 32;
        // Alpha falls linearly between the two squared radii, 576 and 1024: d = 800 gives 255 *
        // 224 / 448 = 127.
        const std::uint32_t a =
            d <= inner ? 255u
                       : (d >= outer ? 0u : static_cast<std::uint32_t>(255 * (outer - d) / (outer - inner)));
        return a << 24 | static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8 | 0x90;
    });
}

// The scene both sides draw.
struct Scene {
    // Inside Scene the name Chip means this character art and hides the constant Chip of 32.
    Art Tiles = Tileset(), Water = Autotile(0x2050C0), Road = Autotile(0xA08040), Chip = CharacterChip();
    // Indexed by layer, then x, then y, the same order as the engine's map layers.
    std::int32_t Layers[3][MapW][MapH];
    // Position in whole tiles; Direction is 2, 4, 6 or 8 and Pattern 0 to 2.
    struct Character {
        int TileX, TileY, Direction, Pattern;
    };
    std::vector<Character> Characters;
    Scene() {
        // The fixed seed gives both benchmarks the same scene. Adding, removing or reordering a
        // random draw below changes everything that follows it.
        std::uint32_t s = 7;
        for (int x = 0; x < MapW; ++x)
            for (int y = 0; y < MapH; ++y) {
                Layers[0][x][y] = static_cast<std::int32_t>(NextRandom(s) % 8);
                // An autotile id is the number 2 or 3 times 100000 plus four decimal digits, one
                // pattern band from 0 to 4 for each quarter. Number 3 with the digits 1, 4, 0, 2
                // becomes 301402.
                const int number = 2 + static_cast<int>(NextRandom(s) % 2);
                std::int32_t patterns = 0;
                for (int k = 0; k < 4; ++k) patterns = patterns * 10 + static_cast<int>(NextRandom(s) % 5);
                Layers[1][x][y] = number * 100000 + patterns;
                // About a third of the cells get one of the tiles with holes, 8 to 15; the others
                // get 100000, which stands for an empty cell.
                Layers[2][x][y] =
                    NextRandom(s) % 3 == 0 ? static_cast<std::int32_t>(8 + NextRandom(s) % 8) : 100000;
            }
        for (int i = 0; i < CharacterCount; ++i)
            Characters.push_back(
                {static_cast<int>(NextRandom(s) % MapW), static_cast<int>(NextRandom(s) % MapH),
                 2 * static_cast<int>(1 + NextRandom(s) % 4), static_cast<int>(NextRandom(s) % 3)});
    }
};

bool StartLibrary() {
    return StartHeadlessLibrary(ScreenW, ScreenH);
}

void BM_MapFrame_Ours(benchmark::State& state) {
    if (!StartLibrary()) {
        state.SkipWithError("the library did not start");
        return;
    }
    Scene scene;
    const TestSupport::TempFolder temp("zolk-map-bench");
    const std::filesystem::path& folder = temp.Path();
    // The map below names its images by file, so the generated art is first written out as PNG
    // files in a folder that lasts until this function returns.
    const auto write = [&folder](const char* name, const Art& art) {
        return TestSupport::WriteArgbPng((folder / name).string(), art.Width, art.Height, art.Pixels.data());
    };
    if (!write("tiles.png", scene.Tiles) || !write("water.png", scene.Water) ||
        !write("road.png", scene.Road) || !write("chip.png", scene.Chip)) {
        state.SkipWithError("cannot write the art");
        return;
    }
    g_DataFolder = folder.string() + "/";
    g_ChipSize = Chip;
    g_ScreenWidth = ScreenW;
    g_ScreenHeight = ScreenH;
    g_WindowScale = 1;
    g_BasicGameInfo = BasicGameInfo();
    g_BasicGameInfo.Settings[5] = 0; // no shadows
    // The benchmark library may call this function several times while it settles the iteration
    // count. Starting from a default map state keeps the characters of one call from piling up on
    // those of the last.
    g_CurrentMap = Game_MapState();
    g_CurrentMap.MapNumber = 0;
    g_CurrentMap.Map.Width = MapW;
    g_CurrentMap.Map.Height = MapH;
    for (int layer = 0; layer < 3; ++layer) {
        g_CurrentMap.Map.Layers[layer].assign(MapW, std::vector<std::int32_t>(MapH));
        for (int x = 0; x < MapW; ++x)
            for (int y = 0; y < MapH; ++y) g_CurrentMap.Map.Layers[layer][x][y] = scene.Layers[layer][x][y];
    }
    g_CurrentMap.TilesetBaseImage = "tiles.png";
    // Image 0 belongs to autotile number 2 and image 1 to number 3, matching the subtraction of 2
    // on the pixman side.
    g_CurrentMap.TilesetImages[0] = "water.png";
    g_CurrentMap.TilesetImages[1] = "road.png";
    g_CurrentMap.TileFlags.assign(64, 0);
    for (const Scene::Character& c : scene.Characters) {
        Game_Event event;
        event.SetGraphicFile("chip.png");
        // Event cells are half tiles, so tile 5 becomes cell 10. Both cells are set before the
        // precise position is snapped to them.
        event.CellX = 2 * c.TileX;
        event.CellY = 2 * c.TileY;
        event.SnapPreciseToCell();
        event.Direction = static_cast<std::int16_t>(c.Direction);
        event.Pattern = static_cast<std::int16_t>(c.Pattern);
        g_CurrentMap.Events.push_back(event);
    }
    Game_SceneHost host;
    host.DrawOrderList = new Game_DrawOrderList();
    host.TilemapRenderer = new Game_TilemapRenderer();
    host.PlayerSprite = new Game_CharacterSprite(&g_Player);
    // Each sprite receives the address of its event, so the sprites are made only after the last
    // push_back, which could move the events.
    for (Game_Event& event : g_CurrentMap.Events)
        host.EventSprites.push_back(new Game_CharacterSprite(&event));
    host.EventsGeneration = g_CurrentMap.EventsGeneration;
    SelectDrawTarget(DrawTargetBackScreen);
    for (auto _ : state) {
        WipeDrawTarget(nullptr);
        DrawMapScene(&host);
        benchmark::ClobberMemory();
    }
    // The objects made with new above are released by hand, the sprites while their events still
    // exist.
    for (auto* sprite : host.EventSprites) delete sprite;
    delete host.PlayerSprite;
    delete host.TilemapRenderer;
    delete host.DrawOrderList;
    FreeAllImageGrids();
    // 3 * 20 * 15 + 100 = 1000 items a frame. An empty upper cell counts as one, and so does an
    // autotile of four quarters; the pixman side uses the same formula, so the rates compare
    // directly.
    state.SetItemsProcessed(state.iterations() * (3 * MapW * MapH + CharacterCount));
}

// ---- pixman: premultiplied a8r8g8b8 art over an x8r8g8b8 screen ----

void BM_MapFrame_Pixman(benchmark::State& state) {
    Scene scene;
    std::vector<std::uint32_t> screenPixels(static_cast<std::size_t>(ScreenW) * ScreenH);
    std::vector<std::uint32_t> a, b, c, d;
    // Pixman draws straight into screenPixels without copying it, so the vector must outlive the
    // image. The stride is in bytes, hence the 4.
    pixman_image_t* screen =
        pixman_image_create_bits(PIXMAN_x8r8g8b8, ScreenW, ScreenH, screenPixels.data(), ScreenW * 4);
    pixman_image_t* tiles = PixmanArt(scene.Tiles, a);
    pixman_image_t* autotiles[2] = {PixmanArt(scene.Water, b), PixmanArt(scene.Road, c)};
    pixman_image_t* chip = PixmanArt(scene.Chip, d);
    const pixman_color_t black{0, 0, 0, 0xFFFF};
    pixman_image_t* clear = pixman_image_create_solid_fill(&black);
    const int h = Chip / 2, f = 0;
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, clear, nullptr, screen, 0, 0, 0, 0, 0, 0, ScreenW, ScreenH);
        for (int y = 0; y < MapH; ++y)
            for (int x = 0; x < MapW; ++x) {
                // All three layers of a cell are drawn before the next cell. Tiles never reach
                // outside their cell, so the result equals drawing layer by layer.
                const int t = scene.Layers[0][x][y];
                pixman_image_composite32(PIXMAN_OP_OVER, tiles, nullptr, screen, t % 8 * Chip, t / 8 * Chip,
                                         0, 0, x * Chip, y * Chip, Chip, Chip);
                const int id = scene.Layers[1][x][y];
                pixman_image_t* strip = autotiles[id / 100000 - 2];
                // For 301402 the strip is 3 - 2 = 1, the road, and the digits come out as 1, 4, 0,
                // 2 for the top left, top right, bottom left and bottom right quarters. Each is
                // cut from the same corner of its band: k = 1 with pattern 4 reads from (16, 128).
                const int p[4] = {id % 10000 / 1000, id % 1000 / 100, id % 100 / 10, id % 10};
                for (int k = 0; k < 4; ++k)
                    pixman_image_composite32(PIXMAN_OP_OVER, strip, nullptr, screen, f * Chip + (k % 2) * h,
                                             p[k] * Chip + (k / 2) * h, 0, 0, x * Chip + (k % 2) * h,
                                             y * Chip + (k / 2) * h, h, h);
                const int u = scene.Layers[2][x][y];
                if (u < 100000)
                    pixman_image_composite32(PIXMAN_OP_OVER, tiles, nullptr, screen, u % 8 * Chip,
                                             u / 8 * Chip, 0, 0, x * Chip, y * Chip, Chip, Chip);
            }
        for (const Scene::Character& ch : scene.Characters) {
            // Directions 2, 4, 6, 8 select rows 0 to 3 of six frames: direction 6 with pattern 1
            // is frame 13, read from (32, 96). The feet stand on the bottom edge of the tile, so
            // the sprite starts 16 pixels above it, and in the top row pixman clips that part.
            const int frame = (ch.Direction - 2) / 2 * 6 + ch.Pattern;
            pixman_image_composite32(PIXMAN_OP_OVER, chip, nullptr, screen, frame % 6 * CellW,
                                     frame / 6 * CellH, 0, 0, ch.TileX * Chip, ch.TileY * Chip + Chip - CellH,
                                     CellW, CellH);
        }
        benchmark::ClobberMemory();
    }
    for (pixman_image_t* image : {screen, tiles, autotiles[0], autotiles[1], chip, clear})
        pixman_image_unref(image);
    state.SetItemsProcessed(state.iterations() * (3 * MapW * MapH + CharacterCount));
}

} // namespace

BENCHMARK(BM_MapFrame_Ours)->Name("MapFrame/ours")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MapFrame_Pixman)->Name("MapFrame/pixman")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
