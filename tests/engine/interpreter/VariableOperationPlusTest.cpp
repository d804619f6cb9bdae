// Command 124: the assignment kinds it shares with command 121, indirect targets, the query
// kinds that store nothing, and tables of the character, position, other and picture queries on
// a small map built in code, with the values worked out by hand from the map's layout.

#include "interpreter/CommandDispatch.h"
#include "presentation/Pictures.h"
#include "presentation/SoundManager.h"
#include "world/CharacterSprite.h"
#include "world/RuntimeState.h"
#include "world/TilemapRenderer.h"

#include "tests/engine/world/WorldTestSupport.h"

#include <climits>

namespace {

using namespace WorldTest;

enum Query { Character = 1, Position = 2, Other = 3, PictureQuery = 4 };

// The flags word: low flag bits, assignment kind, query kind, position information number.
std::int32_t Flags(int query, int kind = 0, int low = 0, int positionNumber = 0) {
    return low | (kind << 8) | (query << 12) | (positionNumber << 16);
}

constexpr int Limit = 1;
constexpr int Indirect = 16;
constexpr int CellUnits = 32;

class VariableOperationPlusTest : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        savedOnce_ = g_PositionErrorOnceFlag;
        savedStop_ = g_PosErrorStopFlags;
        savedRenderer_ = g_CurrentTilemapRenderer;
        savedPictures_ = g_PictureList.Entries;
        g_CurrentTilemapRenderer = nullptr;
        g_BasicGameInfo.Utf8Flag = 1;
    }
    void TearDown() override {
        g_PositionErrorOnceFlag = savedOnce_;
        g_PosErrorStopFlags = savedStop_;
        g_CurrentTilemapRenderer = savedRenderer_;
        g_PictureList.Entries = savedPictures_;
        RebuildPictureIndex();
        WorldFixture::TearDown();
    }

    // Runs one command in common event 0.
    static void Run(const EventCommand& command) {
        SetCommonEvent(0, {command});
        Game_EventRunner runner;
        RunCommonEvent(runner, 0, 1);
    }
    // Runs the handler alone on a runner of no event (the runner's frame update asks for the
    // page refresh by itself).
    static void RunHandler(const EventCommand& command) {
        Game_EventRunner runner;
        runner.CurrentCommand = &command;
        RunVariableOperationPlus(runner);
    }
    // The value a query stores into normal variable 1 (cleared to `before` first).
    static std::int32_t Ask(std::int32_t flags, std::int32_t e3, std::int32_t e4 = 0,
                            std::int32_t before = 0) {
        Var(1) = before;
        Run(Cmd({124, V + 1, flags, e3, e4}));
        return Var(1);
    }

private:
    bool savedOnce_ = true;
    std::int32_t savedStop_ = 0;
    Game_TilemapRenderer* savedRenderer_ = nullptr;
    std::vector<Game_PictureEntry> savedPictures_;
};

// The wheel rotation (other information 10) is the value r of these cases.
TEST_F(VariableOperationPlusTest, AssignmentKindsAndTheSixDigitLimit) {
    const struct {
        const char* Name;
        std::int32_t T, R;
        int Kind, Low;
        std::int32_t Expected;
    } cases[] = {
        {"store", 10, 5, 0, 0, 5},
        {"add", 10, 5, 1, 0, 15},
        {"add clamped", 1999999999, 5, 1, 0, 2000000000},
        {"add clamped, then limited", 1999999999, 5, 1, Limit, 999999},
        {"subtract", 10, 5, 2, 0, 5},
        {"subtract clamped", -1999999999, 5, 2, 0, -2000000000},
        {"multiply", 10, -5, 3, 0, -50},
        {"multiply clamped", 100000, 100000, 3, 0, 2000000000},
        {"divide truncates", -7, 2, 4, 0, -3},
        {"divide by 0 keeps T", 10, 0, 4, 0, 10},
        {"divide the lowest value by -1 wraps", INT_MIN, -1, 4, 0, INT_MIN},
        {"remainder takes T's sign", -7, 3, 5, 0, -1},
        {"remainder by 0 is 0", 10, 0, 5, 0, 0},
        {"larger", 10, 5, 6, 0, 10},
        {"smaller", 10, 5, 7, 0, 5},
        {"absolute value", 10, -5, 8, 0, 5},
        {"absolute value of the lowest value clamped", 0, INT_MIN, 8, 0, 2000000000},
        {"kind 9 stores nothing", 10, 5, 9, 0, 10},
        {"kind 15 stores nothing", 10, 5, 15, Limit, 10},
        {"limit from below", 0, -1234567, 0, Limit, -999999},
    };
    for (const auto& c : cases) {
        g_InputState.Wheel = c.R;
        EXPECT_EQ(Ask(Flags(Other, c.Kind, c.Low), 10, 0, c.T), c.Expected) << c.Name;
    }
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableOperationPlusTest, IndirectTargetsAndRefusedStores) {
    g_InputState.Wheel = 7;
    // A small number names a normal variable; a full id is taken as it stands. T is the real
    // target's value.
    Var(1) = 5;
    Var(5) = 100;
    Run(Cmd({124, V + 1, Flags(Other, 1, Indirect), 10}));
    EXPECT_EQ(Var(5), 107);
    EXPECT_EQ(Var(1), 5);
    Var(1) = V + 10;
    Run(Cmd({124, V + 1, Flags(Other, 0, Indirect), 10}));
    EXPECT_EQ(Var(10), 7);
    EXPECT_TRUE(g_Reports.empty());

    // A variable the store has no room for is refused by the store, with its report.
    Run(Cmd({124, V + 500, Flags(Other), 10}));
    EXPECT_FALSE(g_Reports.empty());
}

TEST_F(VariableOperationPlusTest, UnknownQueryKindsAndShortCommands) {
    for (int query : {0, 5, 15}) {
        g_CurrentMap.RefreshRequested = 0;
        Var(1) = 42;
        RunHandler(Cmd({124, V + 1, Flags(query), 15}));
        EXPECT_EQ(Var(1), 42) << query;
        EXPECT_EQ(g_CurrentMap.RefreshRequested, 0) << query;
    }
    // A query that stores nothing by its assignment kind still asks for the page refresh.
    RunHandler(Cmd({124, V + 1, Flags(Other, 12), 15}));
    EXPECT_EQ(Var(1), 42);
    EXPECT_EQ(g_CurrentMap.RefreshRequested, 1);

    // Missing elements read 0: other information 0 is the map number, character 0 the event
    // with id 0 (none here: -1).
    Var(1) = 0;
    Run(Cmd({124, V + 1, Flags(Other)}));
    EXPECT_EQ(Var(1), 1);
    Run(Cmd({124, V + 1, Flags(Character)}));
    EXPECT_EQ(Var(1), -1);
    Run(Cmd({124}));
    Run(Cmd({124, V + 1}));
    EXPECT_EQ(Var(1), -1);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableOperationPlusTest, CharacterInformation) {
    // Map of 20 x 15 tiles, 32-pixel tiles, a 640 x 480 screen.
    EventPageDef first = Page("a.png", 0);
    EventPageDef third = Page("c.png", 3);
    third.Bytes = {4, 2, 1};
    AddEvent(3, 6, 5, {first, Page("b.png"), third});
    Game_Event& erased = Event(AddEvent(4, 1, 1, {first}));
    erased.Erased = 1;
    erased.Refresh();
    PlaceCharacter(g_Player, -1, 41);
    g_Player.Direction = 4;
    g_Player.HeightOffset = 6;
    g_Player.InfoBytes = {9};
    Var(20) = 3; // the event's id, read through a variable

    const struct {
        const char* Name;
        std::int32_t Target, Number, Expected;
    } cases[] = {
        {"tile x at cell -1 wraps to 0", -2, 0, 0},
        {"tile y at cell 41", -2, 1, (15 + 20) % 15},
        {"cell x", -2, 2, 39},
        {"cell y", -2, 3, 11},
        {"height offset", -2, 4, 6},
        {"direction", -2, 5, 4},
        {"shadow number", -2, 8, 9},
        {"id", -2, 10, -2},
        {"page of the player", -2, 12, 0},
        {"trigger of the player", -2, 13, 0},
        {"event tile x", V + 20, 0, 6},
        {"event cell y", V + 20, 3, 10},
        {"event id", V + 20, 10, 3},
        {"third page", V + 20, 12, 3},
        {"trigger", V + 20, 13, 3},
        {"shadow from the page", V + 20, 8, 4},
        {"touch range x", V + 20, 14, 2},
        {"touch range y", V + 20, 15, 1},
        {"screen x", V + 20, 6, 6 * 32 + 16},
        {"screen y", V + 20, 7, 5 * 32 + 32},
        {"on screen", V + 20, 11, 1},
        {"no page: trigger -1", 4, 13, -1},
        {"no page: no shadow", 4, 8, -1},
        {"no page: page 0", 4, 12, 0},
        {"no page: touch range 0", 4, 14, 0},
        {"no page: pattern 0", 4, 16, 0},
        {"no page: not moving", 4, 17, 0},
        {"unknown number", V + 20, 23, 0},
        {"no such event", 99, 10, -1},
        {"party member", -3, 10, -3},
        {"page of a party member", -3, 12, 0},
        {"no sixth party member", -8, 10, -1},
        {"own event of a common event", -1, 10, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(Flags(Character), c.Target, c.Number), c.Expected) << c.Name;

    // Old game data keeps the trigger of a page-less event.
    g_BasicGameInfo.Value(ValueGameDataVersion) = 229;
    EXPECT_EQ(Ask(Flags(Character), 4, 13), 0);

    // Far outside the screen on a larger map.
    MakeMap(40, 30);
    AddEvent(0, 30, 20, {first});
    EXPECT_EQ(Ask(Flags(Character), 0, 11), 0);
    EXPECT_EQ(Ask(Flags(Character), 0, 6), 30 * 32 + 16);
    EXPECT_TRUE(g_Reports.empty());
}

// Without a map (width and height 0) the wrapping by the map's size has nothing to divide by:
// positions come unwrapped and no event is under the mouse.
TEST_F(VariableOperationPlusTest, QueriesWithoutAMapDoNotDivideByZero) {
    MakeMap(0, 0);
    PlaceCharacter(g_Player, 7, -3);
    g_InputState.MouseX = 10;
    const struct {
        int Query;
        std::int32_t E3, E4, Expected;
    } cases[] = {
        {Character, -2, 0, 3},  {Character, -2, 1, -1}, {Character, -2, 2, 7},
        {Character, -2, 3, -3}, {Character, -2, 11, 1}, {Other, 13, 0, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(Flags(c.Query), c.E3, c.E4), c.Expected) << c.Query << " " << c.E3;
    for (int number = 0; number < 20; ++number) Ask(Flags(Position, 0, 0, number), 1, 1);
}

TEST_F(VariableOperationPlusTest, PatternAndMovingByChipVariantAndCharacterKind) {
    Game_Event& event = Event(AddEvent(0, 5, 5, {Page("e.png")}));
    PlaceCharacter(g_Player, 4, 4);
    g_Player.Pattern = 2;
    const struct {
        const char* Name;
        int Variant;
        bool Moved;
        std::int32_t Expected;
    } patterns[] = {
        {"still image", -1, true, 0},
        {"plain", 0, false, 2},
        {"plain moving", 0, true, 2},
        {"variant 1 standing", 1, false, 0},
        {"variant 1 moving", 1, true, 3},
        {"variant 2 standing", 2, false, 2},
        {"variant 2 moving: + pattern count", 2, true, 2 + 3},
    };
    for (const auto& p : patterns) {
        g_Player.ChipVariant = static_cast<std::int16_t>(p.Variant);
        g_Player.MovedLastFrame = p.Moved ? 1 : 0;
        EXPECT_EQ(Ask(Flags(Character), -2, 16), p.Expected) << p.Name;
    }

    // The player counts two frames of flags and its whole pixel history; a map event only a fresh
    // moving flag and the pixels of one frame back.
    g_Player.MovedLastFrame = 0;
    EXPECT_EQ(Ask(Flags(Character), -2, 17), 0);
    g_Player.MovedTwoFramesAgo = 1;
    EXPECT_EQ(Ask(Flags(Character), -2, 17), 1);
    g_Player.MovedTwoFramesAgo = 0;
    g_Player.PixelMovedHistory = {0, 0, 0, 2};
    EXPECT_EQ(Ask(Flags(Character), -2, 17), 1);

    EXPECT_EQ(Ask(Flags(Character), 0, 17), 0);
    event.PixelMovedHistory = {0, 0, 0, 2};
    EXPECT_EQ(Ask(Flags(Character), 0, 17), 0);
    event.PixelMovedHistory = {0, -1, 0, 0};
    EXPECT_EQ(Ask(Flags(Character), 0, 17), 1);
    event.PixelMovedHistory = {};
    event.MovedLastFrame = 1; // stale flags do not count for an event
    EXPECT_EQ(Ask(Flags(Character), 0, 17), 0);
    event.PreciseX += 4;
    EXPECT_EQ(Ask(Flags(Character), 0, 17), 1);
    EXPECT_EQ(event.Moving, 1);

    // Party members follow the map-event rule.
    Game_Character& member = g_Player.PartyMembers[0];
    member.MovedLastFrame = 1;
    EXPECT_EQ(Ask(Flags(Character), -3, 17), 0);
    member.PixelMovedHistory = {3, 0, 0, 0};
    EXPECT_EQ(Ask(Flags(Character), -3, 17), 1);
}

TEST_F(VariableOperationPlusTest, SpriteInformationAndPixelOffsets) {
    PlaceCharacter(g_Player, 4, 4);
    g_Player.PixelOffsetX = 3;
    g_Player.PixelOffsetY = 5;
    for (int number : {18, 19, 20, 21, 22}) EXPECT_EQ(Ask(Flags(Character), -2, number), 0) << number;
    {
        Game_CharacterSprite sprite(&g_Player);
        sprite.FramesPerRow = 8;
        sprite.Frame = 7;
        EXPECT_EQ(Ask(Flags(Character), -2, 18), 8);
        EXPECT_EQ(Ask(Flags(Character), -2, 19), 4);
        EXPECT_EQ(Ask(Flags(Character), -2, 20), 7);
        EXPECT_EQ(Ask(Flags(Character), -2, 21), 3);
        EXPECT_EQ(Ask(Flags(Character), -2, 22), 5);
        // The sprite loads the character's current graphic first: a tile graphic.
        g_Player.TileGraphic = 4;
        EXPECT_EQ(Ask(Flags(Character), -2, 18), 1);
        EXPECT_EQ(Ask(Flags(Character), -2, 20), 5);
    }
    EXPECT_EQ(FindCharacterSprite(&g_Player), nullptr);
    EXPECT_EQ(Ask(Flags(Character), -2, 21), 0);
}

TEST_F(VariableOperationPlusTest, PositionInformation) {
    // Tile (3, 4): layer 0 tile A (tag 5), layer 1 tile B (tag 0, above and bush); tile (5, 5) a
    // wall on layer 0; event 2 on the right half of tile (7, 7), event 1 erasing on tile (8, 8).
    PaintTile(0, 3, 4, 0);           // tile 1, index 33
    PaintTile(1, 3, 4, 0x10 | 0x40); // tile 2, index 34
    PaintTile(0, 5, 5, 0x0F);        // tile 3, index 35
    g_CurrentMap.TileTags[33] = 5;
    g_CurrentMap.Tileset.Flags = g_CurrentMap.TileFlags;
    Game_Event& erasing = Event(AddEvent(1, 8, 8, {Page("x.png")}));
    erasing.StartEraseFade(10);
    erasing.Through = 0;
    Game_Event& standing = Event(AddEvent(2, 7, 7, {Page("x.png")}));
    PlaceCharacter(standing, 15, 14);
    standing.Through = 0;

    const struct {
        const char* Name;
        int Number, Units;
        std::int32_t X, Y, Expected;
    } cases[] = {
        {"terrain tag of a tile", 0, 0, 3, 4, 5},
        {"terrain tag of a cell", 0, CellUnits, 6, 7, 5},
        {"terrain tag of the row below", 0, CellUnits, 6, 9, 0},
        {"event on the tile's right half", 1, 0, 7, 7, 2},
        {"cell units need the exact cell", 1, CellUnits, 14, 14, -1},
        {"event at its cell", 1, CellUnits, 15, 14, 2},
        {"an erasing event is not there", 1, 0, 8, 8, -1},
        {"open tile", 2, 0, 1, 1, 0},
        {"wall", 2, 0, 5, 5, 1},
        {"wall cell", 2, CellUnits, 11, 10, 1},
        {"open cell", 2, CellUnits, 12, 10, 0},
        {"open tile with an event", 2, 0, 7, 7, 0},
        {"the tile's left cell is free of a right-half event", 3, 0, 7, 7, 0},
        {"blocked by an event on the tile", 3, 0, 8, 8, 1},
        {"blocked by the event's right cell", 3, CellUnits, 16, 14, 1},
        {"the cell left of the event is free", 3, CellUnits, 14, 14, 0},
        {"top layer tile number", 4, 0, 3, 4, 34},
        {"empty: layer 0's index", 4, 0, 1, 1, 0},
        {"layer 0", 5, 0, 3, 4, 33},
        {"layer 1", 6, 0, 3, 4, 34},
        {"layer 2", 7, 0, 3, 4, 0},
        {"tag of layer 0", 8, 0, 3, 4, 5},
        {"tag of layer 1", 9, 0, 3, 4, 0},
        {"no renderer yet", 11, 0, 3, 4, -1},
        {"no renderer yet (16)", 16, 0, 3, 4, -1},
        {"settings of layer 1: above and bush", 18, 0, 3, 4, 1 | 8},
        {"settings of a wall", 17, 0, 5, 5, 0},
        {"unknown number", 20, 0, 3, 4, 0},
        {"outside the map wraps", 5, 0, 23, 4, 33},
    };
    for (const auto& c : cases) {
        const std::int32_t flags = Flags(Position, 0, c.Units, c.Number);
        EXPECT_EQ(Ask(flags, c.X, c.Y), c.Expected) << c.Name;
    }

    // X and Y are read through variables.
    Var(30) = 3;
    Var(31) = 4;
    EXPECT_EQ(Ask(Flags(Position, 0, 0, 5), V + 30, V + 31), 33);

    // An index past the tileset's flag list has no settings.
    g_CurrentMap.Tileset.Flags.resize(34);
    EXPECT_EQ(Ask(Flags(Position, 0, 0, 18), 3, 4), -1);
    EXPECT_EQ(Ask(Flags(Position, 0, 0, 17), 3, 4), 0);

    // Old tile numbering: base tiles count 16 lower.
    g_BasicGameInfo.Utf8Flag = 0;
    EXPECT_EQ(Ask(Flags(Position, 0, 0, 5), 3, 4), 33 - 16);

    // Old game data compares the layers' own tags for a cell.
    g_BasicGameInfo.Value(ValueGameDataVersion) = 202;
    EXPECT_EQ(Ask(Flags(Position, 0, CellUnits, 0), 6, 9), 5);
    EXPECT_TRUE(g_Reports.empty());
}

// Tile units test the tile's top-left cell and, with the double-height setting at 1, the cell
// above it too; any other setting than 0 and 1 counts as impassable.
TEST_F(VariableOperationPlusTest, DoubleHeightCollisionOfTileUnits) {
    PaintTile(0, 4, 4, 0x0F);
    const int settingByte = 9;
    const struct {
        int Setting;
        std::int32_t X, Expected;
    } cases[] = {{0, 3, 0}, {1, 3, 0}, {2, 3, 1}, {0, 4, 1}, {1, 4, 1}};
    for (const auto& c : cases) {
        g_BasicGameInfo.Settings[settingByte] = static_cast<std::uint8_t>(c.Setting);
        EXPECT_EQ(Ask(Flags(Position, 0, 0, 2), c.X, 4), c.Expected) << c.Setting << " " << c.X;
        EXPECT_EQ(Ask(Flags(Position, 0, 0, 3), c.X, 4), c.Expected) << c.Setting << " " << c.X;
    }
}

TEST_F(VariableOperationPlusTest, OutOfMapPositionIsReportedOnceInATestPlay) {
    const std::int32_t number = Flags(Position, 0, 0, 5);
    // Outside a test play nothing is reported.
    g_PositionErrorOnceFlag = true;
    Ask(number, 20, 0);
    EXPECT_TRUE(g_Reports.empty());

    g_TestPlay = 1;
    Ask(number, 19, 14);
    Ask(Flags(Position, 0, CellUnits, 5), 39, 29);
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_EQ(Ask(number, 20, 3, 99), 0); // the query runs as usual
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_NE(g_Reports[0].Line1.find("【変数操作+】"), std::string::npos);
    EXPECT_EQ(g_Reports[0].Line2, "指定した位置 X 20 Y 3  （マップ限界 X 20  Y 15）");
    EXPECT_FALSE(g_PositionErrorOnceFlag);
    Ask(number, -1, -1);
    EXPECT_EQ(g_Reports.size(), 1u);

    // Cell units double the limits.
    g_Reports.clear();
    g_PositionErrorOnceFlag = true;
    Ask(Flags(Position, 0, CellUnits, 5), 5, 30);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line2, "指定した位置 X 5 Y 30  （マップ限界 X 40  Y 30）");

    // Old game data uses up the flag silently; the stop file keeps it quiet and set.
    g_Reports.clear();
    g_PositionErrorOnceFlag = true;
    g_BasicGameInfo.Value(ValueGameDataVersion) = 229;
    Ask(number, -1, 0);
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_FALSE(g_PositionErrorOnceFlag);
    g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
    g_PositionErrorOnceFlag = true;
    g_PosErrorStopFlags = 1;
    Ask(number, -1, 0);
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_TRUE(g_PositionErrorOnceFlag);
}

TEST_F(VariableOperationPlusTest, OtherInformation) {
    g_CurrentMap.Map.TilesetNumber = 4;
    g_BasicGameInfo.Settings[SettingDataLanguage] = 102;
    AddEvent(5, 2, 3, {Page("m.png")});
    AddEvent(6, 2, 3, {Page("m.png")});
    Game_InputState& input = g_InputState;
    input.MouseLeft = 1;
    input.MouseLeftPressed = 1;
    input.MouseRight = 1;
    input.Wheel = -2;
    input.MouseMoveX = 7;
    input.MouseMoveY = -3;
    input.MouseX = 2 * 32 + 5;
    input.MouseY = 3 * 32 + 20; // the lower half of tile (2, 3)
    g_SystemState.CurrentBgmRow = 3;
    g_SystemState.CurrentBgsRow = 12;
    g_RuntimeState.FileSoundFirstSlot = {10, 10, 10};
    const auto savedHandles = g_SoundManager.PlayingHandle;
    const auto savedMidi = g_SoundManager.BgmMidiFlag;
    g_SoundManager.PlayingHandle = {0, 0};
    g_SoundManager.BgmMidiFlag = 0;

    const struct {
        const char* Name;
        std::int32_t Number, Expected;
    } cases[] = {
        {"map", 0, 1},
        {"BGM row", 1, 3},
        {"BGS row in the reserved rows", 2, -1},
        {"no BGM position", 3, 0},
        {"no BGS position", 4, 0},
        {"no BGM length", 5, 0},
        {"no BGS length", 6, 0},
        {"left button just down", 7, 2},
        {"right button held", 8, 1},
        {"middle button up", 9, 0},
        {"wheel", 10, -2},
        {"movement x", 11, 7},
        {"movement y", 12, -3},
        {"event under the mouse: the smaller id", 13, 5},
        {"runner's map event", 14, -1},
        {"width", 15, 20},
        {"height", 16, 15},
        {"runner's common event", 17, 0},
        {"main runner idle", 18, -1},
        {"main runner line", 19, -1},
        {"mouse x", 20, 69},
        {"mouse y", 21, 116},
        {"language 102", 24, 6},
        {"tileset", 25, 4},
        {"event count", 26, 2},
        {"unknown", 27, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(Ask(Flags(Other), c.Number), c.Expected) << c.Name;
    g_SoundManager.PlayingHandle = savedHandles;
    g_SoundManager.BgmMidiFlag = savedMidi;

    // The upper half of the tile is outside an event's box, unless it has double-height collision.
    input.MouseY = 3 * 32 + 4;
    EXPECT_EQ(Ask(Flags(Other), 13), -1);
    g_CurrentMap.Events[1].DoubleHeight = 1;
    EXPECT_EQ(Ask(Flags(Other), 13), 6);

    // A transfer requested in this frame names its destination (runners wait while it is pending:
    // the handler runs alone).
    g_RuntimeState.TransferPending = 1;
    g_RuntimeState.TransferMap = 9;
    RunHandler(Cmd({124, V + 1, Flags(Other), 0}));
    EXPECT_EQ(Var(1), 9);
    g_RuntimeState.TransferPending = 0;

    // Memory figures of the machine and the process.
    EXPECT_GT(Ask(Flags(Other), 22), 0);
    EXPECT_GT(Ask(Flags(Other), 23), 0);

    const struct {
        int Code;
        std::int32_t Expected;
    } languages[] = {{0, 1}, {7, 0}, {10, 5}, {100, 1}, {111, 0}, {255, 0}};
    for (const auto& l : languages) {
        g_BasicGameInfo.Settings[SettingDataLanguage] = static_cast<std::uint8_t>(l.Code);
        EXPECT_EQ(Ask(Flags(Other), 24), l.Expected) << l.Code;
    }
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableOperationPlusTest, RunnerAndMainRunnerInformation) {
    const std::vector<EventCommand> list = {Cmd({0}), Cmd({0}), Cmd({0}), Cmd({-1})};
    // The runner of map event 5 asks.
    Game_EventRunner runner;
    SetCommonEvent(1, list);
    std::vector<EventCommand> own = {Cmd({124, V + 1, Flags(Other), 14}),
                                     Cmd({124, V + 2, Flags(Other), 17})};
    StartEventRunner(runner, own, 5, -1);
    RunFrames(runner, 1);
    EXPECT_EQ(Var(1), 5);
    EXPECT_EQ(Var(2), -1);

    // The main runner runs map event 3 at line 2, which called common event 1, now at line 1.
    StartEventRunner(g_MainEventRunner, list, 3, -1);
    g_MainEventRunner.Line = 2;
    EXPECT_EQ(Ask(Flags(Other), 18), 3);
    EXPECT_EQ(Ask(Flags(Other), 19), 2);
    Game_EventRunner& child = g_MainEventRunner.AddChild();
    StartEventRunner(child, g_CommonEvents[1].Commands, -1, 1);
    child.Line = 1;
    EXPECT_EQ(Ask(Flags(Other), 18), 500001);
    EXPECT_EQ(Ask(Flags(Other), 19), 1);
}

TEST_F(VariableOperationPlusTest, PictureInformation) {
    Game_PictureEntry picture;
    picture.Number = 7;
    picture.CellWidth = 40;
    picture.PatternTarget = 3;
    g_PictureList.Entries = {picture};
    RebuildPictureIndex();
    Var(30) = 7;
    const struct {
        const char* Name;
        std::int32_t Picture, Number, Expected;
    } cases[] = {
        {"width", 7, 2, 40},
        {"pattern, number read through a variable", V + 30, 4, 3},
        {"no such picture", 8, 2, -1},
        {"no such picture, information 9", 8, 9, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Ask(Flags(PictureQuery, 0, 0), c.Picture, c.Number), c.Expected) << c.Name;
}

} // namespace
