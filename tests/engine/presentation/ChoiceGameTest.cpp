// A game built with zolk-gamebuild and run by the real player, headless: a common event that starts
// by itself shows a message with three choices; the input script answers with a direction key and
// the decision key; the chosen case sets normal variable 0, and the game saves and ends. The save
// holds the value of the scripted answer.

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

#if defined(ZOLK_PLAYER) && defined(ZOLK_GAMEBUILD_TOOL)

// Common event 0 starts while V1 is 0: the message "Which colour?" with the choices red, green and
// blue (cancel gives blue); the cases set V0 to 10, 20 or 30; then V1 := 1, save to slot 1, end.
std::string ChoiceGame() {
    return GameRunSupport::MinimalGameDescription({.Title = "Choices",
                                                   .CommonEvents = GameJson::Json::parse(R"([
        {"Number": 0, "Name": "Question", "Trigger": 33, "ConditionVariable": 2000001, "ConditionValue": 0,
         "Commands": [
           {"Ints": [101], "Texts": ["Which colour?"]},
           {"Ints": [102, 67], "Texts": ["Red", "Green", "Blue"]},
           {"Ints": [401, 2]}, {"Ints": [121, 2000000, 10, 0, 0], "Indent": 1},
           {"Ints": [401, 3]}, {"Ints": [121, 2000000, 20, 0, 0], "Indent": 1},
           {"Ints": [401, 4]}, {"Ints": [121, 2000000, 30, 0, 0], "Indent": 1},
           {"Ints": [499]},
           {"Ints": [121, 2000001, 1, 0, 0]},
           {"Ints": [220, 0, 1]},
           {"Ints": [175]}]}])"),
                                                   .Messages = true})
        .dump();
}

TEST(ChoiceGame, TheScriptedAnswerIsSaved) {
    // The choice is open well before frame 60; "Z" is a decision key.
    const struct {
        const char* Script;
        std::int32_t Saved;
    } cases[] = {
        {"60 key Z down\n61 key Z up\n", 10},
        {"60 key Down down\n61 key Down up\n70 key Z down\n71 key Z up\n", 20},
        {"60 key Up down\n61 key Up up\n70 key Return down\n71 key Return up\n", 30},
    };
    for (const auto& c : cases) {
        const TestSupport::TempFolder temp("zolk-choice-game");
        const fs::path game = temp.Path() / "game";
        ASSERT_EQ(GameRunSupport::BuildGameWithTool(ChoiceGame(), temp.Path()), 0);
        TestSupport::WriteText(game / "input.txt", c.Script);
        const int status = GameRunSupport::RunPlayer(game, "ZOLK_UNPACED=1 ZOLK_INPUT_SCRIPT=input.txt");
        EXPECT_EQ(status, 0) << TestSupport::ReadText(game / "output.txt");
        Game_SaveState snapshot;
        ASSERT_TRUE(GameRunSupport::ReadSave(game, snapshot)) << c.Script;
        EXPECT_EQ(snapshot.VariableStore.IntGroups[0][0], c.Saved) << c.Script;
        EXPECT_EQ(snapshot.VariableStore.IntGroups[0][1], 1) << c.Script;
    }
}

#endif

} // namespace
