// Move routes: refused steps, repeat and skip, the override route of the move-route command with
// the page route restored, argument checks, and the waits of commands 201 and 202.

#include "tests/engine/world/WorldTestSupport.h"

namespace {

using namespace WorldTest;

// Builds short routes from numbered commands and runs them, first by calling RunMoveRoute on a
// character by hand, then through event commands 201 and 202. The hand-run tests read the route
// position after a call to tell whether a command was consumed, retried or never reached. The
// command tests alternate a map update, which moves the character, with a runner update, which
// decides whether the event may go on. Variables written by the command after a route or a wait
// mark the moment it was passed.
class RouteRunner : public WorldFixture {
protected:
    static MoveCommand Move(int code, std::vector<std::int32_t> args = {}) {
        MoveCommand command;
        command.Code = static_cast<std::uint8_t>(code);
        command.Args = std::move(args);
        return command;
    }
    // The options go into byte 5 of the route's settings; the other settings keep their defaults.
    static PageMoveRoute Route(std::vector<MoveCommand> commands, std::uint8_t options) {
        PageMoveRoute route;
        route.Commands = std::move(commands);
        route.Settings[5] = options;
        return route;
    }
};

// These are bits of the options byte, so each needs its own power of two.
constexpr std::uint8_t Repeat = 1;
constexpr std::uint8_t Skip = 2;
constexpr std::uint8_t Wait = 4;

TEST_F(RouteRunner, RefusedStepsWaitUnlessSkipped) {
    PaintTile(0, 5, 5, TileFlagAllEdges); // below a walker at cell (10, 9)
    // The first element is spelled as a byte because a plain 0 would be an int, and a list of
    // mixed types does not compile here.
    for (const std::uint8_t options : {std::uint8_t{0}, Skip}) {
        Var(0) = 0;
        Game_Character walker;
        PlaceCharacter(walker, 10, 9);
        walker.Route = Route({Move(0), Move(28, {V, 5})}, options);
        walker.RunMoveRoute();
        // With Skip the refused step is passed at once (position 1) and the second call sets V0 to
        // 5. Without it both calls retry command 0, so the position stays 0 and the variable is
        // never written.
        EXPECT_EQ(walker.RoutePosition, options == Skip ? 1 : 0);
        EXPECT_EQ(Var(0), 0);
        walker.RunMoveRoute();
        EXPECT_EQ(Var(0), options == Skip ? 5 : 0) << int(options);
        EXPECT_EQ(walker.RoutePosition, options == Skip ? 2 : 0);
    }
}

TEST_F(RouteRunner, APositionNoRouteHasStartsTheRouteAgain) {
    // A damaged save may hold any position: a negative one reads no command outside the route.
    Game_Character walker;
    walker.Route = Route({Move(10), Move(9)}, 0);
    walker.RoutePosition = -3;
    walker.RunMoveRoute();
    // Direction 6 comes from command 10 at index 0, so exactly one command ran, and from the
    // start.
    EXPECT_EQ(walker.Direction, 6);
    EXPECT_EQ(walker.RoutePosition, 1);
    walker.RoutePosition = 50;
    walker.RunMoveRoute();
    // Past the end of a route that does not repeat, nothing runs and the position is left alone.
    EXPECT_EQ(walker.RoutePosition, 50);
    EXPECT_EQ(walker.Direction, 6);
}

TEST_F(RouteRunner, AnOverrideRouteEndsAndThePageRouteGoesOn) {
    Game_Character walker;
    PlaceCharacter(walker, 10, 9);
    walker.Route = Route({Move(9), Move(11)}, Repeat);
    // A position other than 0 lets the later check tell a restored route from a restarted one.
    walker.RoutePosition = 1;
    walker.ApplyOverrideRoute(Route({Move(10)}, 0)); // runs its first command at once
    EXPECT_EQ(walker.Direction, 6);
    EXPECT_EQ(walker.RouteOverrideActive, 1);
    // The override's only command has already run, so this call finds its end and restores the
    // page route. Position 1 afterwards shows that the page's own command 11 did not run in the
    // same call.
    walker.RunMoveRoute();
    EXPECT_EQ(walker.RouteOverrideActive, 0);
    ASSERT_EQ(walker.Route.Commands.size(), 2u);
    EXPECT_EQ(walker.Route.Commands[0].Code, 9);
    EXPECT_EQ(walker.RoutePosition, 1);
    EXPECT_TRUE(walker.SavedRoute.Commands.empty());

    // A repeating override goes round and stays.
    walker.ApplyOverrideRoute(Route({Move(9), Move(10)}, Repeat));
    for (int i = 0; i < 5; ++i) walker.RunMoveRoute();
    EXPECT_EQ(walker.RouteOverrideActive, 1);
    EXPECT_EQ(walker.Direction, 6);
}

TEST_F(RouteRunner, ArgumentsAreCheckedAndClamped) {
    const struct {
        std::int32_t Argument;
        std::int16_t Opacity;
    } cases[] = {{300, 255}, {-5, 0}, {128, 128}};
    for (const auto& c : cases) {
        Game_Character walker;
        walker.Route = Route({Move(45, {c.Argument})}, 0);
        walker.RunMoveRoute();
        EXPECT_EQ(walker.Opacity, c.Opacity) << c.Argument;
    }
    // The player has no self variables; the argument reads as 0.
    g_Player.Opacity = 255;
    // Opacity starts at 255, so the 0 below must come from the refused argument.
    g_Player.Route = Route({Move(45, {1100003})}, 0);
    g_Player.RunMoveRoute();
    EXPECT_EQ(g_Player.Opacity, 0);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "[動作指定]主人公あるいは仲間に対してはセルフ変数を利用できません。");
    // A common self variable is refused the same way.
    g_Reports.clear();
    Game_Character walker;
    walker.Route = Route({Move(47, {1600001})}, 0);
    walker.RunMoveRoute();
    EXPECT_EQ(walker.WaitTime, 0);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "[動作指定]ではコモンセルフ変数を利用できません。");
}

TEST_F(RouteRunner, TheMoveRouteCommandHoldsItsEventUntilTheRouteEnds) {
    const std::size_t mover = AddEvent(0, 5, 5, {Page("chip.png")});
    EventCommand route = Cmd({201, 0});
    route.Routes = {Route({Move(2), Move(2)}, Wait)};
    SetCommonEvent(0, {route, Cmd({121, V, 1, 0, 0})});
    Game_EventRunner runner;
    StartEventRunner(runner, g_CommonEvents[0].Commands, -1, 0);
    int frames = 0;
    // The limit of 100 frames turns an endless wait into a failed check.
    while (Var(0) == 0 && frames < 100) {
        g_CurrentMap.UpdateFrame();
        UpdateEventRunner(runner);
        ++frames;
        if (Var(0) == 0) {
            // The event is held while the route is active or the last step is still sliding.
            EXPECT_TRUE(Event(mover).RouteOverrideActive || Event(mover).UpdateMovingFlag());
        }
    }
    EXPECT_EQ(Var(0), 1);
    // Tile 5 starts at cell 10, and two steps of one cell end at 12.
    EXPECT_EQ(Event(mover).CellX, 12);
    EXPECT_GT(frames, 8);

    // Without the wait the next command runs at once; command 202 then waits for every route.
    route.Routes = {Route({Move(1), Move(1)}, 0)};
    SetCommonEvent(1, {route, Cmd({121, V + 1, 1, 0, 0}), Cmd({202}), Cmd({121, V + 2, 1, 0, 0})});
    StartEventRunner(runner, g_CommonEvents[1].Commands, -1, 1);
    // One update passes command 201 and sets V1, then stops at command 202.
    UpdateEventRunner(runner);
    EXPECT_EQ(Var(1), 1);
    EXPECT_EQ(Var(2), 0);
    for (int i = 0; i < 100 && Var(2) == 0; ++i) {
        g_CurrentMap.UpdateFrame();
        UpdateEventRunner(runner);
    }
    EXPECT_EQ(Var(2), 1);
    EXPECT_EQ(Event(mover).CellX, 10);

    // A target that does not exist lets the event go on, even with the wait option.
    route = Cmd({201, 7});
    route.Routes = {Route({Move(2)}, Wait)};
    SetCommonEvent(2, {route, Cmd({121, V + 3, 1, 0, 0})});
    StartEventRunner(runner, g_CommonEvents[2].Commands, -1, 2);
    UpdateEventRunner(runner);
    EXPECT_EQ(Var(3), 1);
}

TEST_F(RouteRunner, ArgumentsAreReadForTheMovingCharacter) {
    // This is self variable 3 of event 9: 1000000 + 90 + 3 = 1000093.
    g_VariableStore.StoreVariableInt(1000000 + 9 * 10 + 3, 42);
    ASSERT_EQ(g_VariableStore.ReadVariableInt(1000093), 42);
    AddEvent(4, 1, 1, {Page("a.png")});
    AddEvent(9, 5, 5, {Page("b.png")});
    EventCommand command = Cmd({201, 9});
    Game_EventRunner runner;
    runner.MapId = g_CurrentMap.MapNumber;
    // The runner belongs to event 4 while the route moves event 9, so 1100003 must read event 9's
    // value, 42.
    runner.MapEventId = 4;
    runner.CurrentCommand = &command;
    const PageMoveRoute resolved =
        ResolveRouteArguments(runner, Route({Move(28, {V, 1100003}), Move(45, {1100003})}, 0));
    // The first argument names the variable to write and stays as it is; only the value is
    // resolved.
    EXPECT_EQ(resolved.Commands[0].Args, (std::vector<std::int32_t>{V, 42}));
    EXPECT_EQ(resolved.Commands[1].Args, (std::vector<std::int32_t>{42}));
    // Resolving for event 9 must leave the runner with event 4, or its later commands would act
    // for the wrong event.
    EXPECT_EQ(runner.MapEventId, 4);
}

} // namespace
