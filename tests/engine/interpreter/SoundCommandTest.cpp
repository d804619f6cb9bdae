// The sound command (140) in its forms, run by the interpreter on a small sound game, and the
// synthetic-voice command (141), which only reports.
#include "InterpreterTestSupport.h"

#include "../presentation/SoundManagerTestSupport.h"

#include "core/RunValues.h"

#include <filesystem>

namespace {

using namespace InterpreterTest;
using SoundTest::SoundScene;

// The flags word: action, kind, row id in the flags, source.
std::int32_t SoundFlags(int action, int kind, int id = 0, int source = 0) {
    return action | kind << 4 | id << 8 | source << 24;
}

class SoundCommandTest : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        scene_.WriteFile("BGM/a.wav", SoundTest::ToneWave(44100));
        scene_.WriteFile("BGM/b.wav", SoundTest::ToneWave(44100, 660));
        scene_.WriteFile("SE/ding.wav", SoundTest::ToneWave(4410, 880));
        scene_.SetRows({{"BGM/a.wav"}, {"BGM/b.wav"}}, {}, {{"SE/ding.wav"}});
    }
    void Run(std::vector<EventCommand> list) {
        SetCommonEvent(0, std::move(list));
        Game_EventRunner runner;
        RunCommonEvent(runner, 0, 1);
    }
    SoundScene scene_;
};

TEST_F(SoundCommandTest, ARowInTheFlagsPlaysAndItsStopIdStopsOverTheFade) {
    Run({Cmd({140, SoundFlags(0, SoundBgm, 1), 0})});
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 1);
    EXPECT_NE(g_SoundManager.PlayingHandle[0], 0);
    Run({Cmd({140, SoundFlags(0, SoundBgm, 65535), 12})});
    EXPECT_EQ(g_SystemState.CurrentBgmRow, -1);
    EXPECT_EQ(g_SoundManager.Fades[0].FramesLeft, 13);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SoundCommandTest, ARowFromAVariableAndItsLoadAndRelease) {
    Var(3) = 1;
    Var(4) = 250;
    // Element 4, the start position, is read through a variable too.
    Run({Cmd({140, SoundFlags(0, SoundBgm, 0, 1), 0, V + 3, V + 4})});
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 1);
    EXPECT_NEAR(static_cast<double>(VaVor::QuerySoundPositionMs(g_SoundManager.PlayingHandle[0])), 250.0,
                30.0);
    Var(3) = 0;
    Run({Cmd({140, SoundFlags(1, SoundBgm, 0, 1), 0, V + 3})});
    EXPECT_NE(SoundScene::Loaded(SoundBgm, 0), 0);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 1) << "a load plays nothing";
    Run({Cmd({140, SoundFlags(2, SoundBgm, 0, 1), 0, V + 3})});
    EXPECT_EQ(SoundScene::Loaded(SoundBgm, 0), 0);
    // A release of the variable's -1 does nothing.
    Var(3) = -1;
    Run({Cmd({140, SoundFlags(2, SoundBgm, 0, 1), 0, V + 3})});
    EXPECT_NE(SoundScene::Loaded(SoundBgm, 1), 0);
    // Action 3 releases what is neither playing nor queued.
    Run({Cmd({140, SoundFlags(1, SoundSe, 0), 0}), Cmd({140, SoundFlags(3, SoundBgm), 0})});
    EXPECT_EQ(SoundScene::Loaded(SoundSe, 0), 0);
    EXPECT_NE(SoundScene::Loaded(SoundBgm, 1), 0);
}

TEST_F(SoundCommandTest, AFileNameWithItsFieldsPlaysFromAReservedRow) {
    Str(0) = "BGM/b.wav";
    Run({Cmd({140, SoundFlags(0, SoundBgm, 0, 2), 5, 0, 0, 80, 120, 2000}, 0, {"\\s[0]"})});
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 2);
    EXPECT_EQ(g_SystemDatabase.ReadDbString(1, 2, 0), "BGM/b.wav");
    EXPECT_EQ(g_SystemDatabase.ReadDbInt(1, 2, 1), 80);
    EXPECT_EQ(g_SystemDatabase.ReadDbInt(1, 2, 2), 120);
    EXPECT_EQ(g_SystemDatabase.ReadDbInt(1, 2, 3), 2000);
    EXPECT_EQ(g_SoundManager.Fades[0].FramesLeft, 6);
    // Volume and tempo 0 mean 100; the music playing is updated in place, no row is taken.
    Run({Cmd({140, SoundFlags(0, SoundBgm, 0, 2), 5, 0, 0, 0, 0, 0}, 0, {"BGM/b.wav"})});
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 2);
    EXPECT_EQ(g_SoundManager.Fades[0].TargetVolume, 100);
    EXPECT_EQ(g_RuntimeState.FileSoundCursor[0], 1);
    // An empty text stops the kind's sound.
    Run({Cmd({140, SoundFlags(0, SoundBgm, 0, 2), 0, 0, 0, 0, 0, 0}, 0, {""})});
    EXPECT_EQ(g_SystemState.CurrentBgmRow, -1);
    // INITIALIZE stops and empties everything and plays nothing.
    Run({Cmd({140, SoundFlags(0, SoundSe, 0, 2), 0}, 0, {"SE/ding.wav"}),
         Cmd({140, SoundFlags(0, SoundBgm, 0, 2), 0}, 0, {"INITIALIZE"})});
    EXPECT_EQ(g_SoundManager.CountLoaded(), 0);
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
}

// A path held in a string variable as games made on Windows write it, with a backslash and a name
// in code page 932 whose second byte is a backslash ("ソ", 0x83 0x5C), names one file for the copy
// that writes it and for the sound command that reads it.
TEST_F(SoundCommandTest, ABackslashPathInAVariableReadsTheFileItsWriteMade) {
    const std::string savedGame = g_GameFolder;
    g_GameFolder = std::filesystem::path(g_DataFolder).parent_path().parent_path().string() + "/";
    Run({Cmd({122, S + 0, 0, 0}, 0, {"BGM\\\x83\\.wav"})});
    ASSERT_NE(Str(0).find('\x01'), std::string::npos) << "the backslashes are held as markers";
    Run({Cmd({1000, 2}, 0, {"Data/BGM/b.wav", "Data/\\s[0]"})});
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::path(g_DataFolder) / "BGM/\x83\x5C.wav"));
    Run({Cmd({140, SoundFlags(0, SoundBgm, 0, 2), 0, 0, 0, 0, 0, 0}, 0, {"\\s[0]"})});
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 2);
    EXPECT_NE(g_SoundManager.PlayingHandle[0], 0);
    EXPECT_TRUE(g_Reports.empty());
    g_GameFolder = savedGame;
}

TEST_F(SoundCommandTest, AnEffectTakesItsGroupTagOnlyFromAnEighthInteger) {
    Run({Cmd({140, SoundFlags(0, SoundSe, 0), 0, 0, 0, 0, 0}),
         Cmd({140, SoundFlags(0, SoundSe, 0), 0, 0, 0, 0, 0, 9})});
    ASSERT_EQ(g_SoundManager.SeEntries.Size(), 2u);
    EXPECT_EQ(g_SoundManager.SeEntries.Tags, (std::vector<std::int32_t>{0, 9}));
    EXPECT_EQ(g_SoundManager.SeEntries.Handles[0], SoundScene::Loaded(SoundSe, 0));
    EXPECT_NE(g_SoundManager.SeEntries.Handles[1], SoundScene::Loaded(SoundSe, 0));
}

TEST_F(SoundCommandTest, TheSyntheticVoiceReportsEachTimeAndTheEventGoesOn) {
    Run({Cmd({141}), Cmd({141}), Cmd({121, V + 0, 7, 0, OpFlags(0, 0)})});
    ASSERT_EQ(g_Reports.size(), 2u);
    EXPECT_EQ(g_Reports[0].Line2, "この処理は実行されません。");
    EXPECT_NE(g_Reports[0].Line1.find("合成音声"), std::string::npos);
    EXPECT_EQ(Var(0), 7);
}

} // namespace
