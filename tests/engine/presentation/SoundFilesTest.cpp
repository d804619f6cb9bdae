// Sounds played by file name: registration into the ten reserved rows and their rotation, the
// fields of the file text, the file cache with its release, the update in place of the music
// playing, INITIALIZE, refusals, and the registration again of saved file music.
#include "SoundManagerTestSupport.h"

#include "data/DatabaseFiles.h"

namespace {

using namespace SoundTest;

// PlayFile returns this when it has carried out the request itself, so no row is left to pass to
// PlayById. A refused text gives -1 instead.
constexpr std::int32_t Handled = -10;

class SoundFilesTest : public testing::Test {
protected:
    void SetUp() override {
        scene_.WriteFile("BGM/a.wav", ToneWave(88200));
        scene_.WriteFile("BGS/rain.wav", ToneWave(44100, 200));
        scene_.WriteFile("SE/ding.wav", ToneWave(4410, 880));
        scene_.WriteFile("SE/dong.wav", ToneWave(4410, 440));
        // Two listed rows per kind: the reserved rows are 2 to 11.
        scene_.SetRows({{"BGM/a.wav"}, {"BGM/a.wav"}}, {{"BGS/rain.wav"}, {"BGS/rain.wav"}},
                       {{"SE/ding.wav"}, {"SE/ding.wav"}});
    }
    // Registers the file first, then plays the row it was given. The parameter order differs from
    // PlayFile, which takes item3 before volume and tempo. A refusal of -1 would go on to
    // PlayById, where row -1 means stop, so refused texts are tested on PlayFile directly.
    static std::int32_t Play(std::int32_t kind, const std::string& text, std::int32_t fade = 0,
                             std::int32_t volume = 100, std::int32_t tempo = 100, std::int32_t item3 = 0,
                             std::int32_t startMs = 0) {
        const std::int32_t row = g_SoundManager.PlayFile(kind, fade, item3, volume, tempo, startMs, text);
        if (row != Handled) g_SoundManager.PlayById(kind, row, fade, startMs, 0);
        return row;
    }
    // The database type of a sound kind is its number plus one, so music, kind 0, is read from
    // type 1. Item 0 is the file name.
    static std::string Name(std::int32_t kind, std::int32_t row) {
        return g_SystemDatabase.ReadDbString(kind + 1, row, 0);
    }
    // Item 1 is the volume, item 2 the tempo and item 3 the loop return.
    static std::int32_t Item(std::int32_t kind, std::int32_t row, std::int32_t item) {
        return g_SystemDatabase.ReadDbInt(kind + 1, row, item);
    }
    SoundScene scene_;
};

TEST_F(SoundFilesTest, ElevenPlaysRotateThroughTheTenReservedRows) {
    std::vector<std::int32_t> rows;
    // One play more than there are reserved rows, so the last must wrap round to row 2.
    for (int play = 0; play < 11; ++play) {
        const std::string file = play % 2 == 0 ? "SE/ding.wav" : "SE/dong.wav";
        rows.push_back(Play(SoundSe, file));
        // Only the newest reserved row keeps its file name.
        for (std::int32_t row = 2; row < 12; ++row)
            EXPECT_EQ(Name(SoundSe, row), row == rows.back() ? file : "") << play << " " << row;
    }
    EXPECT_EQ(rows, (std::vector<std::int32_t>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 2}));
    // One cached handle per file, shared by the rows that named it.
    EXPECT_EQ(g_SoundManager.FileSounds[1].size(), 2u);
    // Plays 0 and 2 both name ding.wav and land in rows 2 and 4. Play 10 puts ding.wav into row 2
    // again, so the comparison still holds after the wrap.
    EXPECT_EQ(SoundScene::Loaded(SoundSe, 2), SoundScene::Loaded(SoundSe, 4));
    // No UpdateFrame has run yet, so every play still has its own queue entry, although only two
    // handles are behind them.
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 11u);
}

TEST_F(SoundFilesTest, TheTextsFieldsGiveVolumeTempoAndLoopReturn) {
    // The lines of a text are file, volume, tempo and loop return; a missing one falls back to the
    // argument, here 100, 100 and 7. Numbers are read leniently: " 60x" gives 60, -5 is stored
    // unclamped and a fifth line is ignored. LastVolume takes the text's 80 only where a tempo
    // line follows it.
    const struct {
        std::string Text;
        std::int32_t Volume, Tempo, Item3, LastVolume;
    } cases[] = {
        {"BGS/rain.wav", 100, 100, 7, 100},
        {"BGS/rain.wav\n80", 80, 100, 7, 100},
        {"BGS/rain.wav\r\n80\r\n120", 80, 120, 7, 80},
        {"BGS/rain.wav\n80\n120\n3000", 80, 120, 3000, 80},
        {"BGS/rain.wav\n 60x\n-5\n12\n99", 60, -5, 12, 60},
    };
    for (const auto& c : cases) {
        const std::int32_t row = g_SoundManager.PlayFile(SoundBgs, 0, 7, 100, 100, 0, c.Text);
        ASSERT_GE(row, 2) << c.Text;
        EXPECT_EQ(Name(SoundBgs, row), "BGS/rain.wav");
        EXPECT_EQ(Item(SoundBgs, row, 1), c.Volume) << c.Text;
        EXPECT_EQ(Item(SoundBgs, row, 2), c.Tempo) << c.Text;
        EXPECT_EQ(Item(SoundBgs, row, 3), c.Item3) << c.Text;
        EXPECT_EQ(g_RuntimeState.LastFileSoundVolume, c.LastVolume) << c.Text;
    }
    // An empty first line is refused even when a file name comes after it, and so is the bare name
    // a. Refusals are silent, hence no reports below.
    for (const char* rejected : {"", "\nBGS/rain.wav", "a\nb", "\r\nBGS/rain.wav", "\r"})
        EXPECT_EQ(g_SoundManager.PlayFile(SoundBgs, 0, 0, 100, 100, 0, rejected), -1) << rejected;
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SoundFilesTest, TheMusicPlayingByNameIsUpdatedInPlace) {
    const std::int32_t row = Play(SoundBgm, "BGM/a.wav");
    const std::int32_t handle = g_SoundManager.PlayingHandle[0];
    ASSERT_NE(handle, 0);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, row);
    EXPECT_EQ(g_SystemState.BgmFile, "BGM/a.wav");
    // A fade of 0 frames needs two updates: the first leaves the new music silent, the second
    // brings it to its volume. The next fade thus starts from a settled 100.
    for (int i = 0; i < 2; ++i) g_SoundManager.UpdateFrame();
    scene_.Advance(22050);
    const std::int64_t position = VaVor::QuerySoundPositionMs(handle);

    EXPECT_EQ(Play(SoundBgm, "BGM/a.wav", 30, 50, 150), Handled);
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], handle);
    // A fade lasts one frame more than asked for: 30 becomes 31.
    EXPECT_EQ(g_SoundManager.Fades[0].FramesLeft, 31);
    EXPECT_EQ(g_SoundManager.Fades[0].TotalFrames, 31);
    EXPECT_EQ(g_SoundManager.Fades[0].StartVolume, 100);
    EXPECT_EQ(g_SoundManager.Fades[0].TargetVolume, 50);
    EXPECT_EQ(g_SystemState.BgmVolume, 50);
    EXPECT_EQ(g_SystemState.BgmTempo, 150);
    // Tempo acts on the sample rate: 44100 x 150 / 100 = 66150.
    EXPECT_EQ(VaVor::QuerySoundSampleRate(handle), 66150);
    EXPECT_GE(VaVor::QuerySoundPositionMs(handle), position) << "not restarted";
    EXPECT_EQ(g_RuntimeState.FileSoundCursor[0], 1) << "no row was registered";
    // The volume moves over the 31 frames.
    g_SoundManager.UpdateFrame();
    // The first update still shows the start volume, 100 x 2.5 = 250. The 31 updates after it
    // reach the target, 50 x 2.5 = 125.
    EXPECT_EQ(SoundScene::LevelOf(handle), 250);
    for (int i = 0; i < 31; ++i) g_SoundManager.UpdateFrame();
    EXPECT_EQ(SoundScene::LevelOf(handle), 125);
}

TEST_F(SoundFilesTest, InitializeStopsTheMusicAndEmptiesEveryTable) {
    Play(SoundBgm, "BGM/a.wav");
    Play(SoundBgs, "BGS/rain.wav");
    Play(SoundSe, "SE/ding.wav");
    EXPECT_EQ(g_SoundManager.CountLoaded(), 3);
    // PlayFile is called directly because the word does all the work at once: no row comes back
    // and no UpdateFrame is needed before the checks.
    EXPECT_EQ(g_SoundManager.PlayFile(SoundSe, 0, 0, 100, 100, 0, "INITIALIZE"), Handled);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, -1);
    EXPECT_EQ(g_SystemState.CurrentBgsRow, -1);
    EXPECT_EQ(g_SoundManager.CountLoaded(), 0);
    EXPECT_TRUE(g_SoundManager.FileSounds[0].empty());
    EXPECT_TRUE(g_SoundManager.FileSounds[1].empty());
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], 0);
}

TEST_F(SoundFilesTest, ReleasingAFileRowDeletesItsCachedHandle) {
    const std::int32_t first = Play(SoundSe, "SE/ding.wav");
    const std::int32_t handle = SoundScene::Loaded(SoundSe, first);
    g_SoundManager.StopSe(-1);
    Play(SoundSe, "SE/dong.wav"); // the first row's name is blanked by this one
    EXPECT_EQ(Name(SoundSe, first), "");
    // The row's name is already blank, so the release can't depend on it to find the cached file.
    // The cache entry must go with the handle, or a later play would pick up a deleted one.
    EXPECT_TRUE(g_SoundManager.ReleaseSound(SoundSe, first));
    EXPECT_EQ(SoundScene::Playing(handle), -1);
    EXPECT_EQ(g_SoundManager.FileSounds[1].count(g_DataFolder + "SE/ding.wav"), 0u);
    // Played again, the file is loaded afresh.
    const std::int32_t again = Play(SoundSe, "SE/ding.wav");
    EXPECT_NE(SoundScene::Loaded(SoundSe, again), 0);
    // Playing gives -1 for a deleted handle, 0 for a silent one and 1 for a sounding one. A queued
    // effect starts only at the next UpdateFrame.
    EXPECT_EQ(SoundScene::Playing(SoundScene::Loaded(SoundSe, again)), 0);
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(SoundScene::Playing(SoundScene::Loaded(SoundSe, again)), 1);
}

// An effect played by name every frame takes each reserved row in turn, all on its one cached
// handle, with one queue entry; coming round to a row it still sounds on, it is set aside once.
// Another file played into every row while it sounds sets it aside no more; after a save is loaded
// (the queue forgotten, the effect going on) a stop of the effects still reaches it.
TEST_F(SoundFilesTest, AnEffectSetAsideByItsRowsStillStopsWithTheEffects) {
    // The device is never advanced here, so the effect can't end. Plays 11 and 12 return to rows 2
    // and 3 while it sounds, yet its handle is set aside once.
    for (int frame = 0; frame < 12; ++frame) {
        Play(SoundSe, "SE/ding.wav");
        g_SoundManager.UpdateFrame();
    }
    const std::int32_t ding = g_SoundManager.FileSounds[1].at(g_DataFolder + "SE/ding.wav");
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 1u);
    EXPECT_EQ(g_SoundManager.SeOverflowHandles, std::vector<std::int32_t>{ding});
    // Ten plays overwrite all the reserved rows, which leaves SeOverflowHandles as the only way to
    // reach the first effect once the queue is forgotten.
    for (int frame = 0; frame < 10; ++frame) {
        Play(SoundSe, "SE/dong.wav");
        g_SoundManager.UpdateFrame();
    }
    const std::int32_t dong = g_SoundManager.FileSounds[1].at(g_DataFolder + "SE/dong.wav");
    for (std::int32_t row = 2; row < 12; ++row) EXPECT_EQ(SoundScene::Loaded(SoundSe, row), dong) << row;
    EXPECT_EQ(g_SoundManager.SeOverflowHandles, std::vector<std::int32_t>{ding});
    EXPECT_EQ(SoundScene::Playing(ding), 1);
    g_SoundManager.ClearRequestLists();
    // Row -1 with no delay and tag 0 stops the untagged effects at once.
    g_SoundManager.PlayById(SoundSe, -1, 0, 0, 0);
    EXPECT_EQ(SoundScene::Playing(ding), 0);
    EXPECT_EQ(SoundScene::Playing(dong), 0);
    EXPECT_TRUE(g_SoundManager.SeOverflowHandles.empty());
}

TEST_F(SoundFilesTest, AStartPositionLoadsTheFileAfresh) {
    Play(SoundBgs, "BGS/rain.wav");
    const std::int32_t first = g_SoundManager.PlayingHandle[1];
    // Half a second into a file of 44100 samples, which lasts one second.
    Play(SoundBgs, "BGS/rain.wav", 0, 100, 100, 0, 500);
    const std::int32_t second = g_SoundManager.PlayingHandle[1];
    EXPECT_NE(second, first);
    EXPECT_EQ(SoundScene::Playing(first), -1);
    EXPECT_NEAR(static_cast<double>(VaVor::QuerySoundPositionMs(second)), 500.0, 30.0);
}

TEST_F(SoundFilesTest, AnImageOrAMidiFileOfTheWrongKindIsRefusedWithoutHarm) {
    // A PNG signature and header, then noise.
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                     0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    // A fixed formula keeps the noise the same on every run.
    for (int i = 0; i < 4000; ++i) png.push_back(static_cast<std::uint8_t>(i * 7919 >> 3));
    scene_.WriteFile("SE/picture.png", png);
    scene_.WriteFile("BGS/song.mid", MidiTest::Melody({60, 62}));
    scene_.WriteFile("SE/song.mid", MidiTest::Melody({60, 62}));

    Play(SoundSe, "SE/picture.png");
    ASSERT_FALSE(g_Reports.empty());
    EXPECT_EQ(g_Reports[0].Line1, "音声ファイル読み込みエラー　強制終了の可能性があります");
    EXPECT_NE(g_Reports[0].Line2.find("は画像ファイルの可能性があります"), std::string::npos);
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);

    g_Reports.clear();
    Play(SoundSe, "SE/song.mid");
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
    g_Reports.clear();
    Play(SoundBgs, "BGS/song.mid");
    EXPECT_EQ(g_SoundManager.PlayingHandle[1], 0);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "サウンドデータを正常に読み込めませんでした");
    // Updates after a failed load must cope with a playing handle of 0.
    for (int i = 0; i < 3; ++i) g_SoundManager.UpdateFrame();

    // A missing file is reported and nothing plays.
    g_Reports.clear();
    Play(SoundBgm, "BGM/none.ogg");
    ASSERT_GE(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "音声ファイル読み込みエラー");
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], 0);
}

TEST_F(SoundFilesTest, SavedFileMusicIsRegisteredAgainInTheFirstReservedRow) {
    // With the cursor at 4, an ordinary play would take row 2 + 4 = 6. The restore uses row 2
    // regardless, but still moves the cursor on to 5.
    g_RuntimeState.FileSoundCursor[0] = 4;
    const std::int32_t row = g_SoundManager.RestoreFileSound(SoundBgm, "BGM/a.wav", 70, 110, 0);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(Name(SoundBgm, 2), "BGM/a.wav");
    EXPECT_EQ(Item(SoundBgm, 2, 1), 70);
    EXPECT_EQ(Item(SoundBgm, 2, 2), 110);
    EXPECT_EQ(g_RuntimeState.FileSoundCursor[0], 5);
    EXPECT_NE(SoundScene::Loaded(SoundBgm, 2), 0);
    g_SoundManager.PlayById(SoundBgm, row, 20, 0, -1);
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], SoundScene::Loaded(SoundBgm, 2));
    // The fade aims at the saved volume, which the restore wrote into the row's item 1.
    EXPECT_EQ(g_SoundManager.Fades[0].TargetVolume, 70);
}

} // namespace
