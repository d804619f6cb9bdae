// One frame of the world's update: 1,000 map events moving at random (move frequency 0, so each
// tries a step whenever it stands) on an open 100 × 100 map, with the player standing among them.
// No established library runs these characters, so the frame is measured on its own.

#include "core/EngineRandom.h"
#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "frame/PlayerStartup.h"
#include "interpreter/InterpreterServices.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include <benchmark/benchmark.h>

namespace {

constexpr std::int32_t MapSide = 100;
constexpr int EventCount = 1000;
constexpr int RandomMoves = 2;

void SetUpWorld() {
    g_DataReports.Report = [](int, const std::string&, const std::string&, const std::string&) {};
    g_RuntimeState.SceneIndex = 1;
    g_FrameTicks = 1;
    g_ChipSize = 32;
    g_ScreenWidth = 640;
    g_ScreenHeight = 480;
    g_WindowScale = 1;
    ResetEventRunner(g_MainEventRunner, 1);
    EngineRandom(EngineRandomSetSeed, 20261212);
    g_CurrentMap = Game_MapState();
    g_CurrentMap.MapNumber = 0;
    g_CurrentMap.Map.Width = MapSide;
    g_CurrentMap.Map.Height = MapSide;
    SizeMapLayers(g_CurrentMap.Map, MapSide, MapSide);
    g_CurrentMap.TileFlags.assign(64, 0);
    g_CurrentMap.TilesetTileFlags = g_CurrentMap.TileFlags;
    for (int i = 0; i < EventCount; ++i) {
        MapEventDef definition;
        definition.Id = i;
        definition.X = (i * 37) % MapSide;
        definition.Y = (i * 61 / 7) % MapSide;
        EventPageDef page;
        page.GraphicFile = "CharaChip/villager.png";
        page.Route.Settings[0] = RandomMoves;
        page.Route.Settings[3] = 0;
        page.Commands.front().Ints = {-1};
        definition.Pages = {page};
        g_CurrentMap.Map.Events.push_back(definition);
    }
    g_CurrentMap.Events.reserve(EventCount);
    for (const MapEventDef& definition : g_CurrentMap.Map.Events)
        g_CurrentMap.Events.emplace_back(0, definition);
    g_Player = Game_Player();
    g_Player.PlaceAt(50, 50, 0);
}

void WorldFrame(benchmark::State& state) {
    SetUpWorld();
    // Let the events spread into their walking rhythm first.
    for (int i = 0; i < 60; ++i) g_CurrentMap.UpdateFrame();
    for (auto _ : state) {
        g_CurrentMap.UpdateFrame();
        g_Player.UpdateFrame(0, 1);
    }
}
BENCHMARK(WorldFrame)->Name("world_frame_1000_random_events/ours")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
