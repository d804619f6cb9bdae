// Map events: the page chosen by conditions, erasing, and starts by decision key, touch,
// auto-start and parallel pages, run by the main runner or the event's own runner.

#include "tests/engine/world/WorldTestSupport.h"

namespace {

using namespace WorldTest;

class MapEvents : public WorldFixture {
protected:
    // The main runner's frame: it picks a requested event and runs it.
    static void RunMainRunner() {
        g_CommandStepCount = 0;
        UpdateEventRunner(g_MainEventRunner);
    }
    static void PressDecide() {
        g_InputState.DecidePressed = 1;
        g_Player.UpdateFrame(1, 0);
        g_InputState.DecidePressed = 0;
    }
    // A page with a chip (or none) whose commands set V0 to value.
    static EventPageDef SettingPage(const std::string& graphic, int trigger, std::int32_t value) {
        EventPageDef page = Page(graphic, trigger);
        page.Commands = {Cmd({121, V, value, 0, 0}), Cmd({-1})};
        return page;
    }
};

TEST_F(MapEvents, TheHighestPageWhoseConditionsHoldIsShown) {
    EventPageDef first = Page("first.png");
    first.Direction = 4;
    first.Pattern = 0;
    EventPageDef second = Page("second.png");
    second.Direction = 6;
    second.Pattern = 2;
    second.Conditions.Bytes[0] = 0x01 | (static_cast<int>(ConditionOperator::GreaterEqual) << 4);
    second.Conditions.Left[0] = V;
    second.Conditions.Right[0] = 1;
    Game_Event& event = Event(AddEvent(0, 5, 5, {first, second}));
    const struct {
        std::int32_t Variable;
        std::int32_t Page;
        const char* Graphic;
        int Direction, Pattern;
    } steps[] = {{0, 0, "first.png", 4, 0}, {1, 1, "second.png", 6, 2}, {0, 0, "first.png", 4, 0}};
    for (const auto& s : steps) {
        Var(0) = s.Variable;
        event.Refresh();
        EXPECT_EQ(event.ActivePageIndex, s.Page) << s.Variable;
        EXPECT_EQ(event.GraphicFile, s.Graphic);
        EXPECT_EQ(event.Direction, s.Direction);
        EXPECT_EQ(event.Pattern, s.Pattern);
        EXPECT_EQ(event.StandPattern, s.Pattern);
    }
    // An erased event has no page: it neither blocks nor starts.
    event.Erased = 1;
    event.Refresh();
    EXPECT_EQ(event.ActivePageIndex, -1);
    Game_Character walker;
    walker.SetGraphicFile("walker.png");
    PlaceCharacter(walker, 8, 10);
    EXPECT_TRUE(walker.CanStep(8, 10, 6));
    event.RequestStart();
    EXPECT_EQ(event.StartRequested, 0);
}

TEST_F(MapEvents, AnEraseFadeLowersTheOpacityThenErases) {
    Game_Event& event = Event(AddEvent(0, 5, 5, {Page("chip.png")}));
    event.Opacity = 200;
    event.StartEraseFade(30);
    for (int i = 0; i < 15; ++i) event.UpdateFrame();
    EXPECT_EQ(event.Opacity, 100);
    EXPECT_EQ(event.Erased, 0);
    for (int i = 0; i < 16; ++i) event.UpdateFrame();
    EXPECT_EQ(event.Opacity, 0);
    EXPECT_EQ(event.Erased, 1);
    EXPECT_EQ(event.ActivePageIndex, -1);
}

TEST_F(MapEvents, TheDecisionKeyStartsTheEventAheadOrAcrossACounter) {
    Game_Event& ahead = Event(AddEvent(0, 6, 5, {SettingPage("chip.png", TriggerDecisionKey, 5)}));
    PlaceCharacter(g_Player, 10, 10);
    g_Player.Direction = 6;
    PressDecide();
    EXPECT_EQ(ahead.StartRequested, 1);
    RunMainRunner();
    EXPECT_EQ(Var(0), 5);
    // It faced the player while it ran and turned back when its list ended.
    EXPECT_EQ(ahead.Direction, 2);
    EXPECT_EQ(ahead.FacingPlayer, 0);

    // Behind a counter tile the search goes two cells further.
    MakeMap(20, 15);
    PaintTile(0, 6, 5, TileFlagCounter | TileFlagAllEdges);
    Game_Event& behind = Event(AddEvent(0, 7, 5, {SettingPage("chip.png", TriggerDecisionKey, 6)}));
    PressDecide();
    EXPECT_EQ(behind.StartRequested, 1);

    // An invisible event is not started from the front, only when the player stands on it.
    MakeMap(20, 15);
    Game_Event& hidden = Event(AddEvent(0, 6, 5, {SettingPage("", TriggerDecisionKey, 7)}));
    PressDecide();
    EXPECT_EQ(hidden.StartRequested, 0);
    PlaceCharacter(g_Player, 12, 10);
    PressDecide();
    EXPECT_EQ(hidden.StartRequested, 1);
}

TEST_F(MapEvents, TouchesStartEventsOfTheirKind) {
    // Player touch: the input step toward a solid event starts it (whole-tile steps) and is refused.
    g_BasicGameInfo.Settings[SettingWholeTileSteps] = 1;
    g_Player.ApplyGameSettings();
    Game_Event& touched = Event(AddEvent(0, 6, 5, {SettingPage("chip.png", TriggerPlayerTouch, 1)}));
    PlaceCharacter(g_Player, 10, 10);
    g_InputState.Direction8 = 6;
    g_Player.UpdateFrame(1, 0);
    EXPECT_EQ(touched.StartRequested, 1);
    EXPECT_EQ(g_Player.CellX, 10);
    EXPECT_EQ(g_Player.Direction, 6);
    g_InputState.Direction8 = 0;
    g_BasicGameInfo.Settings[SettingWholeTileSteps] = 0;
    g_Player.ApplyGameSettings();

    // Event touch, passable with range 0: the player within one column on the same row.
    MakeMap(20, 15);
    Game_Event& passable = Event(AddEvent(0, 6, 5, {SettingPage("", TriggerEventTouch, 2)}));
    const struct {
        std::int32_t X, Y;
        bool Starts;
    } places[] = {{11, 10, true}, {13, 10, true}, {14, 10, false}, {12, 11, false}};
    for (const auto& p : places) {
        PlaceCharacter(g_Player, p.X, p.Y);
        passable.ClearStartRequest();
        passable.UpdateFrame();
        EXPECT_EQ(passable.StartRequested, p.Starts ? 1 : 0) << p.X << "," << p.Y;
    }

    // Event touch, solid: it starts when it tries to step into the player.
    MakeMap(20, 15);
    Game_Event& solid = Event(AddEvent(0, 6, 5, {SettingPage("chip.png", TriggerEventTouch, 3)}));
    PlaceCharacter(g_Player, 10, 10);
    EXPECT_FALSE(solid.EventStep(4, true));
    EXPECT_EQ(solid.StartRequested, 1);
}

TEST_F(MapEvents, AutoStartAndParallelPagesRunByThemselves) {
    // An auto-start page asks to start whenever it is refreshed or updated; this one erases itself.
    EventPageDef autoStart = Page("", TriggerAutoStart);
    autoStart.Commands = {Cmd({121, V, 1, 0, 256}), Cmd({173, -1, 0}), Cmd({-1})};
    const std::size_t first = AddEvent(0, 2, 2, {autoStart});
    // A parallel page runs on the event's own runner once per frame.
    EventPageDef parallel = Page("", TriggerParallel);
    parallel.Commands = {Cmd({121, V + 1, 1, 0, 256}), Cmd({-1})};
    const std::size_t second = AddEvent(1, 4, 2, {parallel});
    EXPECT_EQ(Event(first).StartRequested, 1);
    ASSERT_EQ(Event(second).Runners.size(), 1u);
    for (int frame = 0; frame < 3; ++frame) {
        g_CurrentMap.UpdateFrame();
        RunMainRunner();
    }
    EXPECT_EQ(Var(0), 1);
    EXPECT_EQ(Event(first).Erased, 1);
    EXPECT_EQ(Var(1), 3);
}

TEST_F(MapEvents, AParallelPageThatChangesItsOwnPageIsReplacedAfterItsTurn) {
    // The list switches the page (V0 := 1) and refreshes the event itself with a move route.
    EventPageDef first = Page("", TriggerParallel);
    EventCommand refresh = Cmd({201, -1});
    refresh.Routes = {PageMoveRoute{}};
    first.Commands = {Cmd({121, V, 1, 0, 0}), refresh, Cmd({121, V + 1, 1, 0, 256}), Cmd({-1})};
    EventPageDef second = Page("", TriggerParallel);
    second.Conditions.Bytes[0] = 0x01 | (static_cast<int>(ConditionOperator::GreaterEqual) << 4);
    second.Conditions.Left[0] = V;
    second.Conditions.Right[0] = 1;
    second.Commands = {Cmd({121, V + 2, 1, 0, 256}), Cmd({-1})};
    Game_Event& event = Event(AddEvent(0, 3, 3, {first, second}));
    event.UpdateFrame();
    EXPECT_EQ(event.ActivePageIndex, 1);
    EXPECT_EQ(Var(1), 1); // the old list ran to its end
    ASSERT_EQ(event.Runners.size(), 1u);
    EXPECT_FALSE(IsRunnerActive(event.Runners[0]));
    event.UpdateFrame();
    EXPECT_EQ(Var(2), 1);
    EXPECT_EQ(Var(1), 1);
}

} // namespace
