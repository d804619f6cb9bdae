// Character movement on small maps built in code: passability by tile flags and edges, steps,
// diagonals, collisions with events and the player, jumps, pixel moves, looping maps, the
// pattern cycle and the frequency of autonomous movement.

#include "tests/engine/world/WorldTestSupport.h"

namespace {

using namespace WorldTest;

class Movement : public WorldFixture {};

TEST_F(Movement, TileFlagsAndEdgesDecidePassability) {
    // Tile (5, 5) covers cells 10 and 11 of rows 10 and 11; a character standing at cell row y
    // has its feet on row y + 1.
    const struct {
        const char* Name;
        std::int32_t Layer0, Layer2; // flags of tile (5, 5) on layers 0 and 2 (-1: empty)
        std::int32_t X, Y;
        int D;
        bool Passes;
    } cases[] = {
        {"wall from the left", 0x0F, -1, 8, 9, 6, false},
        {"clear of the wall", 0x0F, -1, 6, 9, 6, true},
        {"wall from above", 0x0F, -1, 10, 8, 2, false},
        {"upper-left quarter", 0x28, -1, 10, 9, 0, false},
        {"lower-left quarter free", 0x28, -1, 10, 10, 0, true},
        {"upper-right quarter free", 0x28, -1, 11, 9, 0, true},
        {"quarter under the second cell", 0x28, -1, 9, 9, 0, false},
        {"bridge over a wall", 0x0F, 0x200, 10, 9, 0, false},
        {"solid floor over a wall", 0x0F, 0x00, 10, 9, 0, true},
        {"right edge, entering", 0x04, -1, 9, 9, 6, true},
        {"right edge, leaving", 0x04, -1, 10, 9, 6, false},
        {"right edge, odd cell", 0x04, -1, 11, 9, 6, false},
        {"left edge, entering", 0x02, -1, 9, 9, 6, false},
        {"bottom edge, leaving down", 0x01, -1, 10, 10, 2, false},
        {"bottom edge, inside the tile", 0x01, -1, 10, 9, 2, true},
    };
    for (const auto& c : cases) {
        MakeMap(20, 15);
        PaintTile(0, 5, 5, c.Layer0);
        if (c.Layer2 >= 0) PaintTile(2, 5, 5, c.Layer2);
        Game_Character walker;
        PlaceCharacter(walker, c.X, c.Y);
        EXPECT_EQ(walker.CanStep(c.X, c.Y, c.D), c.Passes) << c.Name;
    }
    // A character is two cells wide: its right cell must be on the map unless the map loops.
    EXPECT_TRUE(g_CurrentMap.IsInsideMap(38, 0));
    EXPECT_FALSE(g_CurrentMap.IsInsideMap(39, 0));
    g_CurrentMap.LoopHorizontal = 1;
    EXPECT_TRUE(g_CurrentMap.IsInsideMap(39, 0));
    EXPECT_TRUE(g_CurrentMap.IsInsideMap(-7, 0));
    EXPECT_FALSE(g_CurrentMap.IsInsideMap(0, 30));
}

TEST_F(Movement, StraightStepsTurnMoveOrAreRefused) {
    PaintTile(0, 6, 5, 0x0F);
    Game_Character walker;
    PlaceCharacter(walker, 10, 9);
    EXPECT_FALSE(walker.StepRight(true));
    EXPECT_EQ(walker.Direction, 6);
    EXPECT_EQ(walker.CellX, 10);
    EXPECT_TRUE(walker.StepLeft(true));
    EXPECT_EQ(walker.Direction, 4);
    EXPECT_EQ(walker.CellX, 9);
    EXPECT_EQ(walker.LastStepDirection, 4);
    // The precise position follows at the event speed (8 quarter pixels per frame at speed 3).
    walker.UpdateFrame();
    EXPECT_EQ(walker.PreciseX, 10 * 64 - 8);
    Settle(walker);
    EXPECT_EQ(walker.PreciseX, 9 * 64);

    // Whole-tile steps move two cells and test the destination two cells on.
    walker.StepSize = 2;
    EXPECT_TRUE(walker.StepDown(false));
    EXPECT_EQ(walker.CellY, 11);
    PlaceCharacter(walker, 8, 9);
    EXPECT_TRUE(walker.StepRight(false));
    EXPECT_EQ(walker.CellX, 10);
    EXPECT_FALSE(walker.StepRight(false)); // two cells on lies the wall's tile
    PlaceCharacter(walker, 9, 9);
    EXPECT_TRUE(walker.StepLeft(false));
    EXPECT_EQ(walker.CellX, 7);
}

TEST_F(Movement, DiagonalsNeedAllFourChecksAndThePlayerSlides) {
    // An event with a chip at cell (10, 9) blocks only the corner of a down-left step from (12, 8).
    AddEvent(0, 5, 5, {Page("block.png")});
    PlaceCharacter(Event(0), 10, 9);
    PlaceCharacter(g_Player, 12, 8);
    EXPECT_TRUE(g_Player.StepDownLeft(true));
    EXPECT_EQ(std::make_pair(g_Player.CellX, g_Player.CellY), std::make_pair(12, 9)); // down first
    EXPECT_EQ(g_Player.LastStepDirection, 2);
    EXPECT_EQ(g_Player.Direction, 1);
    // The next fallback takes the other axis first, and so on.
    PlaceCharacter(g_Player, 12, 8);
    EXPECT_TRUE(g_Player.StepDownLeft(true));
    EXPECT_EQ(std::make_pair(g_Player.CellX, g_Player.CellY), std::make_pair(11, 8));
    PlaceCharacter(g_Player, 12, 8);
    EXPECT_TRUE(g_Player.StepDownLeft(true));
    EXPECT_EQ(std::make_pair(g_Player.CellX, g_Player.CellY), std::make_pair(12, 9));

    // A character that does not slide is refused; with a free corner it steps diagonally.
    Game_Character walker;
    walker.SetGraphicFile("walker.png");
    PlaceCharacter(walker, 12, 8);
    EXPECT_FALSE(walker.StepDownLeft(true));
    EXPECT_EQ(std::make_pair(walker.CellX, walker.CellY), std::make_pair(12, 8));
    PlaceCharacter(walker, 16, 8);
    EXPECT_TRUE(walker.StepDownLeft(true));
    EXPECT_EQ(std::make_pair(walker.CellX, walker.CellY), std::make_pair(15, 9));

    // A four-direction chip keeps a horizontal facing.
    walker.EightDirectionChip = 0;
    walker.Direction = 6;
    walker.TurnDownLeft();
    EXPECT_EQ(walker.Direction, 4);
    walker.TurnDownLeft();
    EXPECT_EQ(walker.Direction, 2);
}

TEST_F(Movement, EventsBlockByGraphicAndThrough) {
    const std::size_t hidden = AddEvent(0, 5, 5, {Page("")});
    const std::size_t shown = AddEvent(1, 8, 5, {Page("chip.png")});
    PlaceCharacter(Event(hidden), 10, 9);
    PlaceCharacter(Event(shown), 16, 9);
    // The player passes an event without any graphic; other events do not.
    PlaceCharacter(g_Player, 8, 9);
    EXPECT_TRUE(g_Player.CanStep(8, 9, 6));
    Game_Character walker;
    walker.SetGraphicFile("walker.png");
    PlaceCharacter(walker, 12, 9);
    EXPECT_FALSE(walker.CanStep(12, 9, 4));
    EXPECT_FALSE(walker.CanStep(12, 9, 6) && walker.CanStep(14, 9, 6)); // the shown event
    // A through event never blocks; the player blocks events with a graphic only.
    Event(shown).Through = 1;
    EXPECT_TRUE(walker.CanStep(14, 9, 6));
    PlaceCharacter(g_Player, 18, 9);
    EXPECT_FALSE(walker.CanStep(16, 9, 6));
    walker.SetGraphicFile("");
    EXPECT_TRUE(walker.CanStep(16, 9, 6));
}

TEST_F(Movement, JumpsRiseAndLandInTheirTime) {
    Game_Character jumper;
    PlaceCharacter(jumper, 10, 10);
    ASSERT_TRUE(jumper.Jump(0, 0));
    EXPECT_EQ(jumper.JumpHalfTime, 6);
    EXPECT_EQ(jumper.JumpTimeLeft, 12);
    for (int i = 0; i < 12; ++i) jumper.UpdateFrame();
    EXPECT_FALSE(jumper.IsJumping());
    EXPECT_EQ(jumper.CellX, 10);

    // Two cells right: h = (2 - 3 + 15) / 2 = 7; the arc peaks at 3 × 49 / 5 pixels at mid-jump.
    ASSERT_TRUE(jumper.Jump(2, 0));
    EXPECT_EQ(jumper.Direction, 6);
    EXPECT_EQ(jumper.CellX, 12);
    EXPECT_EQ(jumper.JumpTimeLeft, 14);
    for (int i = 0; i < 7; ++i) jumper.UpdateFrame();
    EXPECT_EQ(jumper.ScreenY(false), 10 * 64 / 4 + 32 - 147 / 5);
    for (int i = 0; i < 7; ++i) jumper.UpdateFrame();
    EXPECT_FALSE(jumper.IsJumping());
    EXPECT_EQ(jumper.PreciseX, 12 * 64);

    // A refused jump keeps only its turn.
    PaintTile(0, 5, 6, 0x0F);
    EXPECT_FALSE(jumper.Jump(-1, 1));
    EXPECT_EQ(jumper.Direction, 2);
    EXPECT_EQ(jumper.CellX, 12);
}

TEST_F(Movement, PixelMovesStopAtWalls) {
    PaintTile(0, 6, 5, 0x0F);
    Game_Character mover;
    PlaceCharacter(mover, 9, 9);
    mover.MoveByPixels(30, 0);
    EXPECT_EQ(mover.CellX, 10);
    EXPECT_EQ(mover.PixelOffsetX, 0);
    EXPECT_EQ(mover.PixelMoved[0], 16);
    EXPECT_EQ(mover.PreciseX, 10 * 64);
    // Moving back within the cell and across a cell border.
    mover.MoveByPixels(-20, 0);
    EXPECT_EQ(mover.CellX, 8);
    EXPECT_EQ(mover.PixelOffsetX, 12);
    EXPECT_EQ(mover.PreciseX, 10 * 64 - 80);
    // Crossing a border from inside a cell moves exactly the pixels asked for.
    PlaceCharacter(mover, 2, 9);
    mover.MoveByPixels(10, 0);
    mover.MoveByPixels(10, 0);
    EXPECT_EQ(mover.CellX, 3);
    EXPECT_EQ(mover.PixelOffsetX, 4);
    EXPECT_EQ(mover.PreciseX, 2 * 64 + 4 * 20);

    // On a looping map a pixel move of any length ends at once, where whole loops leave it.
    MakeMap(20, 15);
    g_CurrentMap.LoopHorizontal = 1;
    Game_Character far;
    PlaceCharacter(far, 0, 9);
    far.MoveByPixels(INT32_MAX, 0);
    EXPECT_EQ(std::int64_t{far.CellX} * 16 + far.PixelOffsetX, std::int64_t{INT32_MAX});
    EXPECT_FALSE(far.UpdateMovingFlag());
    EXPECT_EQ(far.PixelMoved[0], INT32_MAX);
}

TEST_F(Movement, RestingEventsWrapOnLoopingMaps) {
    g_CurrentMap.LoopHorizontal = 1;
    const std::size_t index = AddEvent(0, 0, 5, {Page("chip.png")});
    Game_Event& event = Event(index);
    ASSERT_TRUE(event.StepLeft(false));
    EXPECT_EQ(event.CellX, -1);
    for (int i = 0; i < 20; ++i) event.UpdateFrame();
    EXPECT_EQ(event.CellX, 39);
    EXPECT_EQ(event.PreciseX, 39 * 64);
    EXPECT_FALSE(event.UpdateMovingFlag());
}

TEST_F(Movement, PatternsCycleAtTheAnimationWait) {
    // Three patterns, stepping animation, animation speed 2 (10 ticks, 0.75 per standing frame).
    Game_Character walker;
    walker.SteppingAnimation = 1;
    std::vector<int> shown{walker.Pattern};
    for (int i = 0; i < 80; ++i) {
        walker.UpdateFrame();
        if (walker.Pattern != shown.back()) shown.push_back(walker.Pattern);
    }
    ASSERT_GE(shown.size(), 5u);
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 5), (std::vector<int>{1, 2, 1, 0, 1}));

    // Five-pattern chips halve the short waits once per run.
    ResetAnimationWaitTable();
    g_BasicGameInfo.Settings[SettingPatternCount] = 5;
    AdjustAnimationWaitTableOnce();
    AdjustAnimationWaitTableOnce();
    const std::int32_t expected[7] = {0, 3, 5, 8, 12, 40, 63};
    for (int s = 0; s < 7; ++s) EXPECT_EQ(AnimationWait(s), expected[s]) << s;
}

TEST_F(Movement, AutonomousMovesWaitForTheirFrequency) {
    for (const int frequency : {6, 0}) {
        MakeMap(20, 15);
        EventPageDef page = Page("chip.png", 0, 2);
        page.Route.Settings[3] = static_cast<std::uint8_t>(frequency);
        Game_Event& event = Event(AddEvent(0, 5, 5, {page}));
        const int waitFrames = frequency * frequency * 20;
        const std::uint32_t seed = EngineRandom(EngineRandomCurrent, 0);
        for (int i = 0; i < waitFrames; ++i) event.UpdateFrame();
        EXPECT_EQ(EngineRandom(EngineRandomCurrent, 0), seed) << frequency;
        event.UpdateFrame(); // the stop time now exceeds the frequency's wait
        EXPECT_NE(EngineRandom(EngineRandomCurrent, 0), seed) << frequency;
    }
}

} // namespace
