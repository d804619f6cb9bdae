// The player: steps from the input within the movement permissions, the party members following
// its trail, and the camera centred on it and following it.

#include "tests/engine/world/WorldTestSupport.h"

namespace {

using namespace WorldTest;

class Player : public WorldFixture {
protected:
    // The update phase until the player rests in its cell.
    static void WalkOut() {
        for (int i = 0; i < 40 && g_Player.UpdateMovingFlag(); ++i) g_Player.UpdateFrame(0, 1);
    }
};

TEST_F(Player, InputStepsKeepToThePermissions) {
    PlaceCharacter(g_Player, 10, 10);
    g_InputState.MoveLeftEnabled = 0;
    g_InputState.Direction8 = 1;
    g_Player.UpdateFrame(1, 0);
    EXPECT_EQ(std::make_pair(g_Player.CellX, g_Player.CellY), std::make_pair(10, 11));
    WalkOut();
    g_InputState.Direction8 = 4;
    g_Player.UpdateFrame(1, 0);
    EXPECT_EQ(std::make_pair(g_Player.CellX, g_Player.CellY), std::make_pair(10, 11));

    // Four directions of input: the four-way direction decides and diagonals are not used.
    g_InputState.MoveLeftEnabled = 1;
    g_BasicGameInfo.Settings[SettingMoveDirections] = 4;
    g_InputState.Direction8 = 3;
    g_InputState.Direction4 = 6;
    g_Player.UpdateFrame(1, 0);
    EXPECT_EQ(std::make_pair(g_Player.CellX, g_Player.CellY), std::make_pair(11, 11));
}

TEST_F(Player, PartyMembersWalkTheTrail) {
    for (Game_Character& member : g_Player.PartyMembers) member.SetGraphicFile("member.png");
    PlaceCharacter(g_Player, 10, 10);
    g_Player.GatherPartyMembers();
    g_SystemState.PartySpacing = 1;
    // Member 0 takes the player's previous step: into the cell the player has just left.
    ASSERT_TRUE(g_Player.StepRight(true));
    g_Player.UpdateFrame(0, 1);
    EXPECT_EQ(g_Player.PartyMembers[0].CellX, 10);
    WalkOut();
    ASSERT_TRUE(g_Player.StepRight(true));
    g_Player.UpdateFrame(0, 1);
    EXPECT_EQ(g_Player.CellX, 12);
    EXPECT_EQ(g_Player.PartyMembers[0].CellX, 11);
    EXPECT_EQ(g_Player.PartyMembers[1].CellX, 10);
    // Moving together, every member takes the player's step at once.
    WalkOut();
    g_Player.MembersMoveTogether = 1;
    ASSERT_TRUE(g_Player.StepDown(true));
    g_Player.UpdateFrame(0, 1);
    for (const Game_Character& member : g_Player.PartyMembers) EXPECT_EQ(member.CellY, 11);

    // The trail keeps what the last member at the spacing needs: 100 entries here, not every step.
    g_Player.MembersMoveTogether = 0;
    for (int i = 0; i < 300; ++i) g_Player.StepInDirection(i % 2 == 0 ? 8 : 2, false);
    EXPECT_EQ(g_Player.StepHistory.size(), 100u);
}

TEST_F(Player, TheCameraCentresOnThePlayerAndFollowsIt) {
    MakeMap(40, 30);
    g_Player.PlaceAndCenter(20, 14);
    EXPECT_EQ(g_CurrentMap.ScrollX, (2 * 20 + 2) * 32 - 2 * 640);
    EXPECT_EQ(g_CurrentMap.ScrollY, 0);
    // At the centre a step right scrolls the view with the player.
    ASSERT_TRUE(g_Player.StepRight(true));
    WalkOut();
    EXPECT_EQ(g_CurrentMap.ScrollX, 64 + 64);
    // Locked, the camera stays.
    g_SystemState.CameraFollowOff = 1;
    ASSERT_TRUE(g_Player.StepRight(true));
    WalkOut();
    EXPECT_EQ(g_CurrentMap.ScrollX, 128);
    // A small map keeps the view at its corner.
    MakeMap(20, 15);
    g_Player.PlaceAndCenter(30, 20);
    EXPECT_EQ(std::make_pair(g_CurrentMap.ScrollX, g_CurrentMap.ScrollY), std::make_pair(0, 0));
}

} // namespace
