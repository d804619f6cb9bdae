/*
 * Checks that game settings built into Game.dat bytes load back the same, and what the loader
 * corrects, reports or refuses. Most tests fill a BasicGameInfo, turn it into bytes with
 * BuildGameDatFile (often through PlainGameDat), store them with Put and load the path into a
 * second object. The language globals and the lists of shown boxes and reported errors are shared
 * state, so tests set or clear them before relying on them.
 */
#include "data/BasicGameInfo.h"

#include "DataRecordTestSupport.h"

using namespace DataRecordTest;

namespace {

// The two push_back calls make the lists longer than their defaults: 14 texts instead of 13 and 23
// values instead of 22. A loader that assumed the default sizes would fail the round trip.
BasicGameInfo SampleInfo() {
    BasicGameInfo info;
    info.Texts[TextGameTitle] = kJapaneseName;
    info.Texts[TextFontFirst] = "ＭＳ ゴシック";
    info.Texts.push_back("extra");
    info.Settings[SettingCustomScreenSize] = 1;
    info.Values[ValueScreenWidth] = 800;
    info.Values[ValueScreenHeight] = 600;
    info.Values[ValueGameDataVersion] = 315;
    info.Values.push_back(-3);
    return info;
}

// An endByte of 0xC3 gives a file the loader accepts; another value such as 0xC4 gives one that is
// damaged only in its last byte. The build is checked with EXPECT because a function that returns
// a value cannot use ASSERT.
std::vector<std::uint8_t> PlainGameDat(const BasicGameInfo& info, bool utf8 = true,
                                       std::uint8_t endByte = 0xC3) {
    DatWriteOptions options;
    options.Utf8 = utf8;
    GameDatFileOptions fileOptions;
    fileOptions.EndByte = endByte;
    fileOptions.Table1 = {1, 2, 3};
    std::vector<std::uint8_t> file;
    EXPECT_TRUE(BuildGameDatFile(info, options, fileOptions, file));
    return file;
}

} // namespace

class GameDatForms : public DataFileTest, public testing::WithParamInterface<FormCase> {};

TEST_P(GameDatForms, RoundTrip) {
    BasicGameInfo written = SampleInfo();
    std::vector<std::uint8_t> file;
    GameDatFileOptions fileOptions;
    fileOptions.Table2 = {9, 9};
    ASSERT_TRUE(BuildGameDatFile(written, OptionsFor(GetParam()), fileOptions, file));
    BasicGameInfo read;
    // Loaded with the warning on. SampleInfo raises the game data version to 315 but leaves the
    // editor version at its default of 314, so no box may appear.
    ASSERT_EQ(LoadGameDat(read, Put("Game.dat", file), true), 1);
    // The flag starts at -1 in a new object, so 0 or 1 here shows that the loader set it.
    EXPECT_EQ(read.Utf8Flag, GetParam().Utf8 ? 1 : 0);
    EXPECT_EQ(read.Settings, written.Settings);
    EXPECT_EQ(read.Texts, written.Texts);
    EXPECT_EQ(read.Values, written.Values);
    EXPECT_EQ(read.ScreenWidth(), 800);
    EXPECT_TRUE(g_ShownBoxes.empty());
    EXPECT_TRUE(g_ReportedErrors.empty());
}

INSTANTIATE_TEST_SUITE_P(AllForms, GameDatForms, testing::ValuesIn(AllForms), FormName);

using GameDat = DataFileTest;

// Data language bytes 0 and 0xFF load as language 1, while 1, 2 and 5 stay as they are. The
// interface language follows Byte20, except that data languages 2 and 5 give 1 even where Byte20
// is 0: {5, 0} loads as 5 and 1.
TEST_F(GameDat, Languages) {
    struct Case {
        std::uint8_t Byte17, Byte20;
        std::int32_t DataLanguage, UiLanguage;
    } cases[] = {
        {0, 0, 1, 0}, {0, 1, 1, 1}, {1, 0, 1, 0}, {1, 1, 1, 1}, {5, 0, 5, 1}, {2, 0, 2, 1}, {0xFF, 1, 1, 1},
    };
    for (const auto& c : cases) {
        BasicGameInfo info;
        info.Settings[SettingDataLanguage] = c.Byte17;
        info.Settings[SettingUiLanguage] = c.Byte20;
        BasicGameInfo read;
        ASSERT_EQ(LoadGameDat(read, Put("Game.dat", PlainGameDat(info)), false), 1);
        // The cast makes a failure print the byte as a number, since a uint8_t would be streamed
        // as a character.
        EXPECT_EQ(g_DataLanguage, c.DataLanguage) << int(c.Byte17);
        EXPECT_EQ(g_UiLanguage.load(), c.UiLanguage) << int(c.Byte17);
    }
}

TEST_F(GameDat, TextsConvertWithTheFilesOwnLanguage) {
    BasicGameInfo info = SampleInfo();
    info.Settings[SettingDataLanguage] = 2; // Korean, code page 949
    info.Texts[TextGameTitle] = "한국어 제목";
    // The global language differs from the file's, so the title comes back right only if the
    // loader takes the language from the settings before it converts the texts.
    g_DataLanguage = 1;
    BasicGameInfo read;
    ASSERT_EQ(LoadGameDat(read, Put("Game.dat", PlainGameDat(info, false)), false), 1);
    EXPECT_EQ(read.GameTitle(), "한국어 제목");
}

TEST_F(GameDat, ShortListsKeepEarlierValues) {
    BasicGameInfo info;
    // The file then stores ten settings, so entry 30 lies behind the stored ones and must keep the
    // 77 the object already had, while entry 0 is overwritten.
    info.Settings.resize(10);
    info.Settings[0] = 16;
    BasicGameInfo read;
    read.Settings[30] = 77; // from an earlier file
    ASSERT_EQ(LoadGameDat(read, Put("Game.dat", PlainGameDat(info)), false), 1);
    EXPECT_EQ(read.Settings.size(), 35u);
    EXPECT_EQ(read.Settings[30], 77);
    EXPECT_EQ(read.Settings[SettingFrameRate], 60);
    EXPECT_EQ(read.Settings[0], 16);
}

// Without a custom size the stored size is ignored and the screen is 20 by 15 chips: chip size 48
// gives 960 x 720 and 16 gives 320 x 240. A custom size is limited instead: 3000 x 50 becomes 1920
// x 100, and 700 x 1500 becomes 700 x 1440. Version 12000 turns into 229 only in a file that is
// not UTF-8; 9999 is kept there.
TEST_F(GameDat, ScreenSizeAndVersionPostProcessing) {
    struct Case {
        std::uint8_t Chip, Custom;
        std::int16_t Width, Height;
        bool Utf8;
        std::int16_t Version;
        std::int16_t ExpectWidth, ExpectHeight, ExpectVersion;
    } cases[] = {
        {48, 0, 3000, 3000, true, 300, 960, 720, 300},   {16, 0, 640, 480, true, 300, 320, 240, 300},
        {32, 1, 3000, 50, true, 300, 1920, 100, 300},    {32, 1, 700, 1500, false, 12000, 700, 1440, 229},
        {32, 1, 700, 500, true, 12000, 700, 500, 12000}, {32, 1, 700, 500, false, 9999, 700, 500, 9999},
    };
    for (const auto& c : cases) {
        BasicGameInfo info;
        info.Settings[SettingChipSize] = c.Chip;
        info.Settings[SettingCustomScreenSize] = c.Custom;
        info.Values[ValueScreenWidth] = c.Width;
        info.Values[ValueScreenHeight] = c.Height;
        info.Values[ValueGameDataVersion] = c.Version;
        info.Values[3] = 0;
        info.Values[14] = -5;
        BasicGameInfo read;
        ASSERT_EQ(LoadGameDat(read, Put("Game.dat", PlainGameDat(info, c.Utf8)), false), 1);
        EXPECT_EQ(read.ScreenWidth(), c.ExpectWidth);
        EXPECT_EQ(read.ScreenHeight(), c.ExpectHeight);
        EXPECT_EQ(read.GameDataVersion(), c.ExpectVersion);
        // Stored as 0 and -5 above, both of these values are raised to 1.
        EXPECT_EQ(read.Values[3], 1);
        EXPECT_EQ(read.Values[14], 1);
    }
}

TEST_F(GameDat, NewerEditorMessage) {
    g_UiLanguage = 0;
    for (std::int16_t version : {314, 315}) {
        for (bool warn : {false, true}) {
            BasicGameInfo info;
            // Loading also sets the interface language from this byte, so it has to be 0 here as
            // well as in the global for the Japanese message to be the one shown.
            info.Settings[SettingUiLanguage] = 0;
            info.Values[ValueEditorVersion] = version;
            g_ShownBoxes.clear();
            BasicGameInfo read;
            // A file from a newer editor still loads; the box is only a warning and the result
            // stays 1.
            ASSERT_EQ(LoadGameDat(read, Put("Game.dat", PlainGameDat(info)), warn), 1);
            bool expected = warn && version == 315;
            ASSERT_EQ(g_ShownBoxes.size(), expected ? 1u : 0u) << version << warn;
            if (expected) {
                const std::u16string& text = g_ShownBoxes[0].Text;
                EXPECT_NE(text.find(u"ゲームデータのバージョン:3.15"), std::u16string::npos);
                EXPECT_NE(text.find(u"のバージョン:3.14"), std::u16string::npos);
                EXPECT_EQ(g_ShownBoxes[0].Caption, u"エラー");
            }
        }
    }
}

// A missing file gives 0 and a box only when asked for; a damaged one gives -1 and a reported
// error even with the flag off.
TEST_F(GameDat, MissingAndDamagedFiles) {
    BasicGameInfo read;
    std::string missing = (Folder() / "Game.dat").string();
    EXPECT_EQ(LoadGameDat(read, missing, false), 0);
    EXPECT_TRUE(g_ShownBoxes.empty());
    EXPECT_EQ(LoadGameDat(read, missing, true), 0);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    EXPECT_NE(g_ShownBoxes[0].Text.find(Utf8ToWideString(missing)), std::u16string::npos);

    std::vector<std::uint8_t> good = PlainGameDat(SampleInfo());
    std::vector<std::uint8_t> wrongEnd = PlainGameDat(SampleInfo(), true, 0xC4);
    EXPECT_EQ(LoadGameDat(read, Put("Game.dat", wrongEnd), false), -1);
    EXPECT_EQ(g_ReportedErrors.size(), 1u);
    // A damaged file whose settings bytes ask for another language is reported in the languages
    // the player had, which it leaves as they were.
    BasicGameInfo korean = SampleInfo();
    korean.Settings[SettingDataLanguage] = 2;
    g_DataLanguage = 1;
    g_UiLanguage = 0;
    g_ReportedErrors.clear();
    EXPECT_EQ(LoadGameDat(read, Put("Game.dat", PlainGameDat(korean, true, 0xC4)), false), -1);
    EXPECT_EQ(g_DataLanguage, 1);
    EXPECT_EQ(g_UiLanguage.load(), 0);
    ASSERT_EQ(g_ReportedErrors.size(), 1u);
    EXPECT_EQ(g_ReportedErrors[0],
              "基本情報データ Game.dat が破損しているか、この実行ファイルが古くて読み込めません");
    // Every truncation is reported as damaged, never read past the end.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        g_ReportedErrors.clear();
        BasicGameInfo partial;
        // The cuts run from an empty file to one that lacks only its last byte, and each must
        // report exactly one error.
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(ParseGameDat(bytes, partial, false), -1) << cut;
        EXPECT_EQ(g_ReportedErrors.size(), 1u) << cut;
    }
}

// These values matter to loading too: a file with shorter lists leaves the entries behind its own
// as they were, so a changed default also changes what such a file loads as.
TEST_F(GameDat, Defaults) {
    BasicGameInfo info;
    EXPECT_EQ(info.Settings.size(), 35u);
    EXPECT_EQ(info.Texts.size(), 13u);
    EXPECT_EQ(info.Values.size(), 22u);
    EXPECT_EQ(info.Utf8Flag, -1);
    EXPECT_EQ(info.Settings[SettingChipSize], 32);
    EXPECT_EQ(info.Settings[SettingFrameRate], 60);
    EXPECT_EQ(info.Settings[SettingDataLanguage], 1);
    EXPECT_EQ(info.Settings[11], 6);
    EXPECT_EQ(info.Settings[15], 4);
    EXPECT_EQ(info.Settings[SettingWindowScale], 1);
    EXPECT_EQ(info.Settings[34], 0);
    EXPECT_EQ(info.Values[13], 64);
    EXPECT_EQ(info.Values[ValueGameDataVersion], 10000);
    EXPECT_EQ(info.Values[ValueEditorVersion], 314);
}
