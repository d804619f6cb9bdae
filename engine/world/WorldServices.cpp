#include "world/WorldServices.h"

#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "frame/ErrorReporter.h"
#include "frame/ParallelCommonEvents.h"
#include "frame/PlayerStartup.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"

#include "VaFile.h"
#include "VaGraphics.h"
#include "VaHandle.h"
#include <algorithm>

#include <cstdio>
#include <utility>

Game_Player g_Player;
Game_MapState g_CurrentMap;
Game_RuntimeState g_RuntimeState;
Game_PanoramaLayer* g_PanoramaLayer = nullptr;
Game_FogLayer* g_FogLayer = nullptr;
Game_ImageGridRegistry g_ImageGridRegistry;
Game_MaskScreens g_MaskScreens;
int g_WindowMaximised = 0;

namespace {

// Settings byte of the basic settings: direction rows of the character chips (4 or 8).
constexpr std::size_t kSettingDirectionRows = 1;

// Floor division, so that pixel offsets stay within 0 .. half a tile even when moving back.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = value / divisor;
    if ((value % divisor != 0) && ((value < 0) != (divisor < 0))) --quotient;
    return quotient;
}

// Positions are 32-bit and wrap as they would there: events may store any value into them.
std::int32_t Wrap32(std::int64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value)));
}

// The precise position of a character at rest in a cell with a pixel offset.
std::int32_t RestingPrecise(std::int32_t cell, std::int32_t pixelOffset, std::int32_t chip) {
    return Wrap32(std::int64_t{cell} * chip * 2 + std::int64_t{pixelOffset} * 4);
}

// Tile size in pixels; a start-up that has not set it yet counts as the default 32.
std::int32_t ChipSize() {
    return g_ChipSize > 0 ? g_ChipSize : 32;
}

} // namespace

// ---- Game_Character ----

namespace {

// A settings byte of the basic settings, -1 when the list is too short.
int BasicSettingOrNone(BasicSetting index) {
    return g_BasicGameInfo.Settings.size() > static_cast<std::size_t>(index) ? g_BasicGameInfo.Setting(index)
                                                                             : -1;
}

} // namespace

Game_Character::Game_Character() {
    SetGraphicFile("");
    ApplyGameSettings();
    Pattern = BasicSettingOrNone(SettingPatternCount) == 5 ? 2 : 1;
}

void Game_Character::ApplyGameSettings() {
    if (int rows = BasicSettingOrNone(SettingChipDirectionRows); rows >= 0)
        EightDirectionChip = rows == 8 ? 1 : 0;
    StepSize = BasicSettingOrNone(SettingWholeTileSteps) == 1 ? 2 : 1;
    // Other pattern counts keep the patterns as they are.
    const int patterns = BasicSettingOrNone(SettingPatternCount);
    if (patterns == 3) StandPattern = CycleBasePattern = 1;
    if (patterns == 5) StandPattern = CycleBasePattern = 2;
}

void Game_Character::Refresh() {}

void Game_Character::SnapPreciseToCell() {
    const std::int32_t chip = ChipSize();
    PreciseX = RestingPrecise(CellX, PixelOffsetX, chip);
    PreciseY = RestingPrecise(CellY, PixelOffsetY, chip);
}

void Game_Character::MoveByPixels(std::int32_t dx, std::int32_t dy) {
    // Stand-in until the map subsystem exists: no passability checks and no camera scrolling.
    const std::int32_t half = ChipSize() / 2;
    const std::int64_t totalX = static_cast<std::int64_t>(PixelOffsetX) + dx;
    const std::int64_t totalY = static_cast<std::int64_t>(PixelOffsetY) + dy;
    const std::int64_t cellsX = FloorDiv(totalX, half);
    const std::int64_t cellsY = FloorDiv(totalY, half);
    CellX = Wrap32(CellX + cellsX);
    CellY = Wrap32(CellY + cellsY);
    PixelOffsetX = static_cast<std::int32_t>(totalX - cellsX * half);
    PixelOffsetY = static_cast<std::int32_t>(totalY - cellsY * half);
    SnapPreciseToCell();
}

void Game_Character::SetGraphicFile(const std::string& name) {
    GraphicFile = name;
    // Searched in this order, a later match winning.
    ChipVariant = 0;
    if (name.find("T.png") != std::string::npos || name.find("T.PNG") != std::string::npos) ChipVariant = 1;
    if (name.find("TX.png") != std::string::npos || name.find("TX.PNG") != std::string::npos) ChipVariant = 2;
    if (name.find("$.png") != std::string::npos || name.find("$.PNG") != std::string::npos) ChipVariant = -1;
}

void Game_Character::SetOverlayFile(std::int32_t n, const std::string& name) {
    n = std::clamp(n, 1, 5);
    if (OverlayFiles.size() < static_cast<std::size_t>(n)) OverlayFiles.resize(static_cast<std::size_t>(n));
    OverlayFiles[static_cast<std::size_t>(n - 1)] = name;
    OverlaysChanged = 1;
    while (!OverlayFiles.empty() && OverlayFiles.back().empty()) OverlayFiles.pop_back();
}

bool Game_Character::UpdateMovingFlag() {
    const std::int32_t chip = ChipSize();
    const bool moving = PreciseX != RestingPrecise(CellX, PixelOffsetX, chip) ||
                        PreciseY != RestingPrecise(CellY, PixelOffsetY, chip);
    Moving = moving ? 1 : 0;
    return moving;
}

void Game_Character::PlaceAt(std::int32_t x, std::int32_t y, int unit) {
    const std::int32_t width = g_CurrentMap.GetWidth();
    const std::int32_t height = g_CurrentMap.GetHeight();
    const std::int32_t perTile = unit == 0 ? 1 : 2;
    if (width > 0 && height > 0 && (x / perTile >= width || y / perTile >= height)) {
        char line1[256];
        char line2[256];
        std::snprintf(
            line1, sizeof line1,
            TranslateUiText(u"エラー：キャラクター%dをマップ外[X%d Y%d](Map%d)に場所移動させようとしました"),
            Id, x, y, g_CurrentMap.MapNumber);
        std::snprintf(line2, sizeof line2,
                      TranslateUiText(u"強制的にマップ内におさめます、このマップ最大位置は[%d,%d]です"),
                      width - 1, height - 1);
        ReportDataError(1, std::string(line1) + "\n" + line2, FormatDataEventLocation(), "");
        if (x / perTile >= width) x = (width - 1) * perTile;
        if (y / perTile >= height) y = (height - 1) * perTile;
    }
    if (width > 0 && height > 0) {
        // The positive remainder keeps a negative position on the map as well.
        const std::int32_t spanX = 2 * width;
        const std::int32_t spanY = 2 * height;
        CellX = ((x % spanX) + spanX) % spanX * (2 - unit);
        CellY = ((y % spanY) + spanY) % spanY * (2 - unit);
    } else {
        CellX = x * (2 - unit);
        CellY = y * (2 - unit);
    }
    PixelOffsetX = 0;
    PixelOffsetY = 0;
    SnapPreciseToCell();
}

void Game_Character::TransferTo(std::int32_t x, std::int32_t y) {
    PlaceAt(x, y, 1);
    UpdateMovingFlag();
}

// ---- Game_Event ----

Game_Event::Game_Event(const MapEventDef& definition) : Name(definition.Name) {
    Id = definition.Id;
    CellX = Wrap32(std::int64_t{definition.X} * 2);
    CellY = Wrap32(std::int64_t{definition.Y} * 2);
    SnapPreciseToCell();
}

void Game_Event::Refresh() {
    // Stand-in until the map subsystem exists: pages are not evaluated.
}

// ---- Game_Player ----

Game_Player::Game_Player() : PartyMembers(PartyMemberCount) {
    IsPlayer = 1;
    for (int i = 0; i < PartyMemberCount; ++i) {
        PartyMembers[i].Id = -3 - i;
        PartyMembers[i].IsPartyMember = 1;
        PartyMembers[i].Through = 1;
    }
}

void Game_Player::Refresh() {
    Opacity = 255;
}

void Game_Player::GatherPartyMembers() {
    for (auto& member : PartyMembers) {
        member.CellX = CellX;
        member.CellY = CellY;
        member.PixelOffsetX = PixelOffsetX;
        member.PixelOffsetY = PixelOffsetY;
        member.Direction = Direction;
        member.SnapPreciseToCell();
    }
}

void Game_Player::UpdateFrame(int a, int b) {
    // Stand-in until the map subsystem exists: the player does not move by itself.
}

// ---- Game_MapState ----

Game_MapState::Game_MapState() = default;
Game_MapState::~Game_MapState() = default;
Game_MapState::Game_MapState(const Game_MapState& other) = default;
Game_MapState::Game_MapState(Game_MapState&& other) noexcept = default;
Game_MapState& Game_MapState::operator=(const Game_MapState& other) = default;
Game_MapState& Game_MapState::operator=(Game_MapState&& other) noexcept = default;

Game_Event* Game_MapState::FindEvent(std::int32_t eventId) {
    const int index = FindMapEventIndex(Map, eventId);
    if (index < 0 || static_cast<std::size_t>(index) >= Events.size()) return nullptr;
    return &Events[static_cast<std::size_t>(index)];
}

void Game_MapState::ClearRuntime() {
    MapNumber = -1;
    ScrollX = 0;
    ScrollY = 0;
    ZoomPercent = 100;
    ViewTween = {0, 0, 0, 0, 100, 100, 0, 0, 0, 0, 100};
    RefreshRequested = 0;
    Events.clear();
    ParallelRunners.clear();
    ReservedList.clear();
}

namespace {

// The map file the system database names for a map number; a map that cannot be loaded ends the
// game (scene -1).
bool LoadNumberedMap(std::int32_t number, MapData& loaded) {
    if (LoadMapFile(loaded, g_SystemDatabase.ReadDbString(0, number, 0))) return true;
    g_RuntimeState.SceneIndex = -1;
    return false;
}

} // namespace

void Game_MapState::LoadMap(std::int32_t number) {
    MapNumber = number;
    MapData loaded;
    if (!LoadNumberedMap(number, loaded)) return;
    Map = std::move(loaded);
    // The tileset's images and flags.
    if (Map.TilesetNumber < Tilesets.size()) {
        const TilesetRecord& tileset = Tilesets[Map.TilesetNumber];
        TilesetBaseImage = tileset.ImageNames.empty() ? std::string() : tileset.ImageNames[0];
        for (std::size_t i = 1; i < tileset.ImageNames.size() && i <= TilesetImages.size(); ++i)
            TilesetImages[i - 1] = tileset.ImageNames[i];
        TileFlags = tileset.Flags;
    }
    ScrollX = 0;
    ScrollY = 0;
    RefreshRequested = 0;
    Events.clear();
    Events.reserve(Map.Events.size());
    for (const auto& definition : Map.Events) Events.emplace_back(definition);
    BuildParallelCommonRunners(ParallelRunners);
    // Loop mode from item 3: 1 horizontal, 2 vertical, 3 both.
    const std::int32_t loop =
        g_SystemDatabase.GetDbItemCount(0) > 3 ? g_SystemDatabase.ReadDbInt(0, number, 3) : 0;
    LoopHorizontal = (loop == 1 || loop == 3) ? 1 : 0;
    LoopVertical = (loop == 2 || loop == 3) ? 1 : 0;
}

void Game_MapState::ReloadMapEvents(std::int32_t number) {
    MapNumber = number;
    MapData loaded;
    if (!LoadNumberedMap(number, loaded)) return;
    Map.Events = std::move(loaded.Events);
    Map.EventCount = loaded.EventCount;
    Events.clear();
    Events.reserve(Map.Events.size());
    for (const auto& definition : Map.Events) Events.emplace_back(definition);
}

void Game_MapState::RefreshAllEvents() {
    for (auto& event : Events) event.Refresh();
    for (auto& runner : ParallelRunners) RefreshParallelCommonRunner(runner);
    RefreshRequested = 0;
}

void Game_MapState::UpdateFrame(int duringReset) {
    g_CommandStepCount = 0;
    if (RefreshRequested) RefreshAllEvents();
}

void PlayMapSounds() {
    // Stand-in until the map subsystem exists: no sound starts.
}

// ---- Game_RuntimeState ----

void Game_RuntimeState::ApplyCursorClip(std::int32_t mode) {
    if (mode != -1) CursorClipMode = mode < 0 ? 0 : (mode > 1 ? 1 : mode);
    // Stand-in until the screen subsystem exists: the cursor itself is left free.
}

void Game_RuntimeState::SetMessageWaiter(std::int32_t kind, Game_EventRunner* runner) {
    MessageWaiterKind = kind;
    MessageWaiter = runner;
}

void Game_RuntimeState::ReleaseMessageWaiter() {
    if (MessageWaiterKind == 1 && MessageWaiter != nullptr) MessageWaiter->WindowWaitFlag = false;
}

void Game_RuntimeState::DrawHeldScreen() {
    // Stand-in until the screen subsystem exists.
}

void Game_RuntimeState::DrawTransition() {
    // Stand-in until the screen subsystem exists.
}

void Game_RuntimeState::RecreateWorkScreens() {
    ReservedEvent = -1;
    // Stand-in until the screen subsystem exists: no work graphs are made.
}

void Game_RuntimeState::SetTransitionImage(std::int32_t number, std::int32_t frames, int waitFlag) {
    // Stand-in until the screen subsystem exists: the image is not loaded.
    if (number == -2) return;
    TransitionFrames = frames;
}

void Game_RuntimeState::UpdateFrame() {
    // Stand-in until the screen subsystem exists: no transition runs.
}

// ---- Map view ----

Game_CharacterSprite::Game_CharacterSprite(Game_Character* character) : Character(character) {}

void Game_CharacterSprite::Draw() {
    // Stand-in until the map subsystem exists.
}

void Game_CharacterSprite::LoadChip() {
    // Stand-in until the map subsystem exists.
}

void Game_TilemapRenderer::BuildTilePriorities() {
    // Stand-in until the map subsystem exists.
}

void Game_TilemapRenderer::DrawLayer(int layer, int row) {
    // Stand-in until the map subsystem exists.
}

void Game_TilemapRenderer::LoadTilesetImages() {
    // Stand-in until the map subsystem exists.
}

void Game_PanoramaLayer::Draw() {
    // Stand-in until the map subsystem exists.
}

void Game_PanoramaLayer::Scroll() {
    // Stand-in until the map subsystem exists.
}

void Game_PanoramaLayer::SetupFromDatabase(std::int32_t n) {
    // Stand-in until the map subsystem exists.
}

void Game_FogLayer::Draw() {
    // Stand-in until the map subsystem exists.
}

void Game_FogLayer::Scroll() {
    // Stand-in until the map subsystem exists.
}

void Game_FogLayer::SetupFromDatabase(std::int32_t n) {
    // Stand-in until the map subsystem exists.
}

void FreeAllImageGrids() {
    // Stand-in until the map subsystem exists: no grid holds graphs.
}

void ReloadAllImageGrids(int discardFlag) {
    // Stand-in until the map subsystem exists: no grid holds graphs.
}

std::int32_t LoadSystemImage(std::vector<std::int32_t>* list, bool quiet, const std::string& name,
                             std::int32_t columns, std::int32_t rows) {
    if (name.empty()) return -1;
    const std::string path = g_DataFolder + name;
    const int file = VaVor::OpenFileHandle(path.c_str(), 0);
    if (file <= 0) {
        if (!quiet) ReportEngineError(0, TranslateUiText(u"ファイル読み込みエラー"), name, "");
        return -1;
    }
    int graph = -1;
    if (g_TestPlay) {
        // Read into memory first, as the editor may be writing the file.
        const std::int64_t size = VaVor::GetFileSizeByPath(path.c_str());
        if (size > 0 && size < (std::int64_t{1} << 30)) {
            std::vector<char> bytes(static_cast<std::size_t>(size));
            if (VaVor::ReadFileHandle(bytes.data(), static_cast<int>(size), file) >= 0)
                graph =
                    VaVor::MakeGraphFromMemoryImage(bytes.data(), static_cast<int>(size), nullptr, 0, 0, 0);
        }
        VaVor::DeleteResHandle(file);
    } else {
        VaVor::DeleteResHandle(file);
        graph = VaVor::LoadImageFileToGraph(path.c_str(), 0);
    }
    if (graph == -1) {
        ReportEngineError(
            0,
            FormatText(TranslateUiText(u"【ERROR】 ファイル[ %s ]が正常に読み込めませんでした。"),
                       name.c_str()),
            "", "");
        return -1;
    }
    if (list != nullptr && (columns > 1 || rows > 1) && columns > 0 && rows > 0) {
        list->clear();
        list->push_back(graph);
        int width = 0, height = 0;
        VaVor::MeasureGraph(graph, &width, &height);
        for (std::int32_t y = 0; y < rows; ++y)
            for (std::int32_t x = 0; x < columns; ++x)
                list->push_back(VaVor::CutSubGraph(x * width / columns, y * height / rows, width / columns,
                                                   height / rows, graph));
    }
    return graph;
}

void Game_MaskScreens::ReleaseAll() {
    // Stand-in until the screen subsystem exists: no mask images are loaded.
}

// ---- Window hooks ----

Win32::LRESULT TrackWindowMaximised(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                    Win32::LPARAM lParam) {
    if (message == Win32::WM_SYSCOMMAND) {
        if (wParam == Win32::SC_RESTORE) g_WindowMaximised = 0;
        if (wParam == Win32::SC_MAXIMIZE) g_WindowMaximised = 1;
    }
    return 0;
}

Win32::BOOL CollectMonitorRect(Win32::HMONITOR monitor, Win32::HDC dc, Win32::RECT* rect,
                               Win32::LPARAM data) {
    auto* list = reinterpret_cast<MonitorRectList*>(data);
    if (list != nullptr && rect != nullptr && list->Count >= 0 && list->Count < MonitorRectLimit)
        list->Rects[list->Count++] = *rect;
    return 1;
}

// ---- Frame services not built yet: nothing to do ----
// Stands for the function-key handling.
void HandleFunctionKeys(int flag) {}
// Stands for the title bar.
void UpdateTitleBar() {}
