#include "data/FileUtilities.h"
#include "tests/TestSupport/MountNamespace.h"
#include "tests/engine/data/DataTestSupport.h"
#include "tests/engine/data/SaveFilesTestSupport.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <random>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace SaveFilesTest;
namespace fs = std::filesystem;
using VariableStoreTest::g_Reports;

class SaveFiles : public SaveFixture {
protected:
    // A good save of the game (slot 7) and another game's (slot 8): their bytes.
    struct Saves {
        std::vector<std::uint8_t> Good, Foreign;
    };
    Saves GoodAndForeignSaves() {
        Saves saves;
        EXPECT_TRUE(SaveGameToFile(7, SaveSlotBaseName));
        saves.Good = TestSupport::ReadBytes(SlotPath(7));
        g_BasicGameInfo.Texts[TextGameTitle] = "Other";
        EXPECT_TRUE(SaveGameToFile(8, SaveSlotBaseName));
        g_BasicGameInfo.Texts[TextGameTitle] = kTitle;
        saves.Foreign = TestSupport::ReadBytes(SlotPath(8));
        return saves;
    }
};

void ExpectSameStore(const Game_VariableStore& a, const Game_VariableStore& b) {
    EXPECT_EQ(a.MapEventSelf, b.MapEventSelf);
    EXPECT_EQ(a.IntGroups, b.IntGroups);
    EXPECT_EQ(a.Strings, b.Strings);
    EXPECT_EQ(a.CommonSelfInts, b.CommonSelfInts);
    EXPECT_EQ(a.CommonSelfStrings, b.CommonSelfStrings);
}

void ExpectSameDatabaseCells(const Game_Database& a, const Game_Database& b) {
    ASSERT_EQ(a.Types.size(), b.Types.size());
    for (std::size_t t = 0; t < a.Types.size(); ++t) {
        ASSERT_EQ(a.Types[t].Rows.size(), b.Types[t].Rows.size()) << "type " << t;
        for (std::size_t r = 0; r < a.Types[t].Rows.size(); ++r) {
            EXPECT_EQ(a.Types[t].Rows[r].Ints, b.Types[t].Rows[r].Ints) << t << "/" << r;
            EXPECT_EQ(a.Types[t].Rows[r].Strings, b.Types[t].Rows[r].Strings) << t << "/" << r;
        }
    }
}

TEST(SaveFilePaths, SlotsAndNames) {
    std::string saved = g_GameFolder;
    g_GameFolder = "/games/g/";
    const struct {
        int Slot;
        const char* Name;
        const char* Path;
    } cases[] = {
        {1, "Save/SaveData", "/games/g/Save/SaveData01.sav"},
        {12, "Save/SaveData", "/games/g/Save/SaveData12.sav"},
        {123, "Save/SaveData", "/games/g/Save/SaveData123.sav"},
        {-3, "Save/SaveData", "/games/g/Save/SaveData-03.sav"},
        {0, "Save/Shared.dat", "/games/g/Save/Shared.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildSaveFilePath(c.Slot, c.Name), c.Path) << c.Slot;
    g_GameFolder = saved;
}

TEST_F(SaveFiles, CaptureSaveLoadCaptureIsIdentical) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(7, SaveSlotBaseName));
    std::string path = SlotPath(7);
    ASSERT_TRUE(fs::exists(folder.File("Save/SaveData07.sav")));
    EXPECT_EQ(DataTest::TemporariesLeftIn(fs::path(path).parent_path()), std::vector<std::string>());

    // The header and the scrambled body as written.
    std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(path);
    ASSERT_GT(bytes.size(), 30u);
    EXPECT_EQ(bytes[SaveUtf8Offset], 'U');
    EXPECT_EQ(bytes[SaveZeroOffset], 0);
    std::uint8_t seeds[3] = {bytes[0], bytes[3], bytes[9]};
    std::uint8_t checksum = bytes[SaveChecksumOffset];
    ScrambleDatBodyCore(bytes.data(), SaveHeaderSize, static_cast<std::int32_t>(bytes.size()), 3, seeds,
                        DatChecksumNone, nullptr);
    EXPECT_EQ(bytes[SaveHeaderSize], SaveBodyMarker);
    EXPECT_EQ(bytes.back(), SaveBodyMarker);
    std::uint32_t sum = 0;
    for (std::size_t i = SaveHeaderSize; i < bytes.size(); ++i) sum += bytes[i];
    if (seeds[0] || seeds[1] || seeds[2]) {
        EXPECT_EQ(sum & 0xFF, checksum);
    }

    // Read back into a fresh cache's snapshot: the same parts as the live game.
    Game_SaveCache cache;
    ASSERT_TRUE(LoadGameFromFile(cache, 7, 0, 0, SaveSlotBaseName));
    Game_SaveState& loaded = cache.SnapshotFor(path);
    ExpectSameStore(loaded.VariableStore, g_VariableStore);
    ExpectSameDatabaseCells(loaded.ChangeableDatabase, g_ChangeableDatabase);
    EXPECT_EQ(loaded.SystemState.SavedDataMarker, 1);
    EXPECT_EQ(loaded.VariableStore.SystemState, &loaded.SystemState);

    // The snapshot is independent of the live game both ways.
    g_VariableStore.StoreVariableInt(2000003, 5);
    EXPECT_EQ(loaded.VariableStore.ReadVariableInt(2000003, &loaded.ChangeableDatabase), 1234);
    loaded.VariableStore.StoreVariableInt(2000003, 6, &loaded.ChangeableDatabase);
    EXPECT_EQ(g_VariableStore.ReadVariableInt(2000003), 5);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SaveFiles, HandLaidSavesOfEveryVersionAreReadWhole) {
    const std::string path = SlotPath(20);
    fs::create_directories(folder.File("Save"));
    for (int version : SaveLayout::kGateVersions) {
        SCOPED_TRACE(version);
        TestSupport::WriteBytes(path, SaveLayout::LaySaveFile(version, kTitle));
        g_Reports.clear();
        Game_SaveCache cache;
        ASSERT_TRUE(LoadGameFromFile(cache, 20, 0, 0, SaveSlotBaseName));
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(g_Reports.empty());
        const Game_SaveState& snapshot = cache.SnapshotFor(path);
        EXPECT_EQ(snapshot.MapState.MapNumber, 2);
        EXPECT_EQ(snapshot.MapState.Events.size(), 2u);
        EXPECT_EQ(snapshot.SystemState.PlayTime, 100006); // the sentinel of field 2
        ASSERT_EQ(snapshot.VariableStore.Strings.size(), 2u);
        EXPECT_EQ(snapshot.VariableStore.IntGroups[0][3], 1234);
        EXPECT_EQ(snapshot.VariableStore.Strings[1], "hand");
        EXPECT_EQ(snapshot.Player.PartyMembers.size(), 5u);
        ASSERT_EQ(snapshot.PictureList.Count(), 1);
        // The pictures' section sits where the hand-laid sections before it end.
        const SaveLayout::HandPicture hand;
        EXPECT_EQ(snapshot.PictureList.Entries[0].Number, hand.Number);
        EXPECT_EQ(snapshot.PictureList.Entries[0].SourceName, hand.Text);
        EXPECT_EQ(snapshot.PictureList.Entries[0].AngleTarget, hand.Angle);
        EXPECT_EQ(snapshot.ChangeableDatabase.ReadDbInt(0, 0, 0), 4242);
        EXPECT_EQ(snapshot.SystemState.SavedDataMarker, 1);
    }
    // As a game's menu reads a slot: the slot holds a save.
    EXPECT_EQ(ReadSaveFileInt(20, 9000024, SaveSlotBaseName), 1);
    EXPECT_EQ(ReadSaveFileString(20, 3000001, SaveSlotBaseName), "hand");
}

TEST_F(SaveFiles, AVariableWrittenIntoAHandLaidSaveKeepsEverythingElse) {
    const std::string path = SlotPath(21);
    fs::create_directories(folder.File("Save"));
    TestSupport::WriteBytes(path, SaveLayout::LaySaveFile(120, kTitle));
    WriteSaveFileInt(21, 2000005, 77, SaveSlotBaseName);
    ASSERT_TRUE(FlushDeferredSaves());
    EXPECT_FALSE(fs::exists(path + SaveBrokenSuffix));
    EXPECT_TRUE(g_Reports.empty());

    SaveFileInfo info;
    Game_SaveState snapshot;
    ASSERT_EQ(ReadSaveFileBytes(TestSupport::ReadBytes(path), snapshot, info, &kTitle), SaveReadResult::Ok);
    EXPECT_EQ(info.Version, SaveFormatVersion);
    ASSERT_GE(snapshot.VariableStore.IntGroups[0].size(), 6u);
    ASSERT_EQ(snapshot.VariableStore.Strings.size(), 2u);
    EXPECT_EQ(snapshot.VariableStore.IntGroups[0][5], 77);
    EXPECT_EQ(snapshot.VariableStore.IntGroups[0][3], 1234);
    EXPECT_EQ(snapshot.VariableStore.Strings[1], "hand");
    EXPECT_EQ(snapshot.MapState.GetWidth(), 3);
    EXPECT_EQ(snapshot.MapState.Events.size(), 2u);
    EXPECT_EQ(snapshot.SystemState.PlayTime, 100006);
    EXPECT_EQ(snapshot.Player.PartyMembers.size(), 5u);
    EXPECT_EQ(snapshot.PictureList.Count(), 1);
    EXPECT_EQ(snapshot.ChangeableDatabase.ReadDbInt(0, 0, 0), 4242);
}

TEST_F(SaveFiles, SnapshotCopiesAndMovesKeepTheirOwnSystemState) {
    Game_SaveState a;
    a.SystemState.SavedDataMarker = 1;
    Game_SaveState b = a;
    EXPECT_EQ(b.VariableStore.SystemState, &b.SystemState);
    EXPECT_EQ(b.VariableStore.ReadVariableInt(9000024), 1);
    Game_SaveState c = std::move(b);
    EXPECT_EQ(c.VariableStore.SystemState, &c.SystemState);
    Game_SaveState fresh;
    EXPECT_EQ(fresh.VariableStore.ReadVariableInt(9000024), 0);
    fresh = c;
    EXPECT_EQ(fresh.VariableStore.SystemState, &fresh.SystemState);
    EXPECT_EQ(fresh.VariableStore.ReadVariableInt(9000024), 1);
}

TEST_F(SaveFiles, NothingIsSavedDuringReplayPlaybackOrOutsideTheGameFolder) {
    g_ReplayPlayback = 1;
    EXPECT_TRUE(SaveGameToFile(1, SaveSlotBaseName));
    EXPECT_FALSE(fs::exists(SlotPath(1)));
    g_ReplayPlayback = 0;

    g_TestPlay = 1;
    EXPECT_FALSE(SaveGameToFile(0, "../outside.sav"));
    EXPECT_FALSE(SaveGameToFile(0, "C:/x.sav"));
    ASSERT_EQ(g_Reports.size(), 2u);
    EXPECT_EQ(g_Reports[0].Line2, "ゲームフォルダ外部にはファイル出力できません。");
    EXPECT_TRUE(g_SaveCache.Snapshots.empty());
}

// A save that cannot be written says why, also while the game's error box is silent (a deferred
// save written as the game ends: the message box and the recorder take it): a full disk (a
// file-size limit below the save's size) keeps the previous save; a save folder that is a link out
// of the game folder receives nothing.
TEST_F(SaveFiles, ASaveThatCannotBeWrittenSaysWhy) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(1, SaveSlotBaseName));
    const std::vector<std::uint8_t> previous = TestSupport::ReadBytes(SlotPath(1));
    TestSupport::TempFolder outside;
    fs::create_symlink(outside.Path(), folder.File("Out"));
    SetProgramPath(folder.File("player"));
    static std::vector<DataTestReports::Report> recorded;
    const auto savedShown = g_DataReports.Shown;
    const auto savedRecorder = g_DataReports.RecordEnding;
    g_DataReports.RecordEnding = [](const std::string& line1, const std::string& line2,
                                    const std::string& line3) {
        recorded.push_back({line1, line2, line3});
    };
    const struct {
        const char* Name;
        const char* File; // in the game folder
        bool DiskFull;
        bool BoxShown;
        std::u16string_view Said;
        std::string Line2; // the file named as the game names it
    } cases[] = {
        {"a full disk", "Save/SaveData01.sav", true, true,
         u"セーブ処理エラー：ハードディスク容量が足りませんでした",
         "不要なデータを削除して、ファイル容量を増やしてください"},
        {"a full disk as the game ends", "Save/SaveData01.sav", true, false,
         u"セーブ処理エラー：ハードディスク容量が足りませんでした",
         "不要なデータを削除して、ファイル容量を増やしてください"},
        {"a folder out of the game folder", "Out/Mine.sav", false, true,
         u"ゲームフォルダ外部にはファイル出力できません。",
         "ゲームフォルダの外へのリンクがあります: Out/Mine.sav"},
        {"a folder out of the game folder as the game ends", "Out/Mine.sav", false, false,
         u"ゲームフォルダ外部にはファイル出力できません。",
         "ゲームフォルダの外へのリンクがあります: Out/Mine.sav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        g_Reports.clear();
        recorded.clear();
        g_DataReports.Shown = c.BoxShown ? nullptr : +[] { return false; };
        testing::internal::CaptureStderr();
        {
            std::optional<DataTest::FileSizeLimit> full;
            if (c.DiskFull) full.emplace(1024);
            EXPECT_FALSE(SaveGameToFile(0, c.File));
        }
        const std::string boxes = testing::internal::GetCapturedStderr();
        const std::vector<DataTestReports::Report>& reports = c.BoxShown ? g_Reports : recorded;
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].Line1, TranslateUiText(c.Said));
        EXPECT_EQ(reports[0].Line2, c.Line2);
        EXPECT_EQ(g_Reports.empty(), !c.BoxShown);
        if (!c.BoxShown) {
            EXPECT_NE(boxes.find(TranslateUiText(c.Said)), std::string::npos) << boxes;
            EXPECT_NE(boxes.find(c.Line2), std::string::npos) << boxes;
        }
        EXPECT_EQ(TestSupport::ReadBytes(SlotPath(1)), previous);
        EXPECT_TRUE(fs::is_empty(outside.Path()));
    }
    g_DataReports.Shown = savedShown;
    g_DataReports.RecordEnding = savedRecorder;
    SetProgramPath("");
}

// A save folder on a file system that keeps no block counts (ramfs and some FUSE file systems report
// neither blocks nor free ones) takes the save as any other does: its free space is not known, not
// none. Run where the test may mount (root), in a child process whose mounts are its own; skipped
// where it may not.
TEST_F(SaveFiles, AFolderWithoutBlockCountsTakesTheSave) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(folder.File("said"), [&] {
        fs::create_directories(fs::path(SlotPath(1)).parent_path());
        if (mount("ramfs", fs::path(SlotPath(1)).parent_path().c_str(), "ramfs", 0, nullptr) != 0)
            return notMounted;
        const bool saved = SaveGameToFile(1, SaveSlotBaseName);
        return std::string(saved ? "saved" : "not saved") + ", " + std::to_string(g_Reports.size()) +
               " reports, " + std::to_string(TestSupport::ReadBytes(SlotPath(1)).size()) + " bytes";
    });
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or file system of the test's own";
    EXPECT_TRUE(said->starts_with("saved, 0 reports, ")) << *said;
    EXPECT_NE(*said, "saved, 0 reports, 0 bytes");
}

// A damaged save read through a folder that leads out of the game folder is reported as damaged
// and left as it is there: nothing outside the game folder changes.
TEST_F(SaveFiles, ADamagedSaveOutsideTheGameFolderIsNotRenamed) {
    TestSupport::TempFolder outside;
    TestSupport::WriteBytes(outside.File("Mine.sav"), std::vector<std::uint8_t>(300, 0x19));
    fs::create_symlink(outside.Path(), folder.File("Out"));
    SetProgramPath(folder.File("player"));
    EXPECT_FALSE(LoadGameFromFile(g_SaveCache, 0, 0, 0, "Out/Mine.sav"));
    SetProgramPath("");
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1,
              TranslateUiText(
                  u"セーブデータが破損しています。.brokenファイルに置き換えられないため、そのままにします"));
    EXPECT_EQ(g_Reports[0].Line2, "Out/Mine.sav");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outside.Path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"Mine.sav"});
}

// How a test spoils a good plain save file.
enum class Spoil {
    None,
    Truncate,
    ClosingMarker,
    Extra199,
    Extra200,
    ForeignTitle,
    TitleAfterZero,
    Version141,
    NegativeVersion,
    NegativeTitleLength,
    HugeTitleLength,
    Tiny,
    Empty
};

TEST_F(SaveFiles, DamagedForeignAndNewerFilesAreRecognised) {
    const std::string broken = "セーブデータが破損しています、.brokenファイルに置き換えました";
    const struct {
        Spoil How;
        bool Loads;
        const char* RenamedSuffix; // null: not renamed
        std::string Line1;
    } cases[] = {
        {Spoil::None, true, nullptr, ""},
        {Spoil::Truncate, false, ".broken", broken},
        {Spoil::ClosingMarker, false, ".broken", broken},
        {Spoil::Extra199, true, nullptr, ""},
        {Spoil::Extra200, false, ".broken", broken},
        {Spoil::ForeignTitle, false, ".anotherGame", "【セーブエラー】"},
        {Spoil::TitleAfterZero, true, nullptr, ""},
        {Spoil::Version141, false, ".anotherGame", "【セーブエラー】"},
        // Not refused as newer: read in the older layouts, which this body does not fit.
        {Spoil::NegativeVersion, false, ".broken", broken},
        {Spoil::NegativeTitleLength, false, ".broken", broken},
        {Spoil::HugeTitleLength, false, ".broken", broken},
        // Too short for a header: damaged all the same. An empty file holds no save, and no damage.
        {Spoil::Tiny, false, ".broken", broken},
        {Spoil::Empty, false, nullptr, ""},
    };
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(1, SaveSlotBaseName));
    const std::vector<std::uint8_t> good = PlainFile(SlotPath(1));
    const std::size_t titleLengthAt = SaveHeaderSize + 1;
    const std::size_t versionAt = titleLengthAt + 2 + kTitle.size() + 1;

    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index++);
        std::vector<std::uint8_t> bytes = good;
        auto put16 = [&](std::size_t at, std::int16_t v) {
            bytes[at] = static_cast<std::uint8_t>(v & 0xFF);
            bytes[at + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        };
        switch (c.How) {
        case Spoil::None:
            break;
        case Spoil::Truncate:
            bytes.resize(bytes.size() / 2);
            break;
        case Spoil::ClosingMarker:
            bytes.back() = 24;
            break;
        case Spoil::Extra199:
            bytes.resize(bytes.size() + 199, 7);
            break;
        case Spoil::Extra200:
            bytes.resize(bytes.size() + 200, 7);
            break;
        case Spoil::ForeignTitle:
            bytes[titleLengthAt + 2] ^= 0x01;
            break;
        case Spoil::TitleAfterZero: {
            // Same length, a zero inside: the title is compared up to its first zero only.
            std::vector<std::uint8_t> edited(bytes.begin(), bytes.begin() + titleLengthAt);
            std::string title = kTitle + std::string("\0junk", 5);
            auto length = static_cast<std::int16_t>(title.size() + 1);
            edited.push_back(static_cast<std::uint8_t>(length));
            edited.push_back(0);
            edited.insert(edited.end(), title.begin(), title.end());
            edited.push_back(0);
            edited.insert(edited.end(), bytes.begin() + static_cast<std::ptrdiff_t>(versionAt), bytes.end());
            bytes = edited;
            break;
        }
        case Spoil::Version141:
            put16(versionAt, 141);
            break;
        case Spoil::NegativeVersion:
            put16(versionAt, -5);
            break;
        case Spoil::NegativeTitleLength:
            put16(titleLengthAt, -4);
            break;
        case Spoil::HugeTitleLength:
            put16(titleLengthAt, 32000);
            break;
        case Spoil::Tiny:
            bytes.resize(12);
            break;
        case Spoil::Empty:
            bytes.clear();
            break;
        }
        std::string path = SlotPath(2);
        fs::remove(path);
        fs::remove(path + ".broken");
        fs::remove(path + ".anotherGame");
        TestSupport::WriteBytes(path, bytes);
        g_Reports.clear();

        Game_SaveCache cache;
        EXPECT_EQ(LoadGameFromFile(cache, 2, 0, 0, SaveSlotBaseName), c.Loads);
        if (c.RenamedSuffix) {
            EXPECT_FALSE(fs::exists(path));
            EXPECT_TRUE(fs::exists(path + c.RenamedSuffix));
        } else {
            EXPECT_TRUE(fs::exists(path));
        }
        if (c.Line1.empty()) {
            EXPECT_TRUE(g_Reports.empty());
        } else {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.Line1);
        }
        if (c.Loads) {
            ExpectSameStore(cache.SnapshotFor(path).VariableStore, g_VariableStore);
        } else {
            // A refused file leaves a fresh snapshot and no loaded flag.
            EXPECT_FALSE(cache.IsLoaded(path));
            EXPECT_EQ(cache.SnapshotFor(path).VariableStore.ReadVariableInt(2000003), 0);
        }
    }
}

TEST_F(SaveFiles, RefusalMessagesNameTheTitleAndTheNewName) {
    ASSERT_TRUE(SaveGameToFile(3, SaveSlotBaseName));
    std::string path = SlotPath(3);
    std::vector<std::uint8_t> plain = PlainFile(path);
    // Another game's file while a file with the new name already exists: one "x" more.
    g_BasicGameInfo.Texts[TextGameTitle] = "Other";
    TestSupport::WriteBytes(path + ".anotherGame", {1});
    Game_SaveCache cache;
    EXPECT_FALSE(LoadGameFromFile(cache, 3, 0, 0, SaveSlotBaseName));
    EXPECT_TRUE(fs::exists(path + ".anotherGamex"));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line2,
              "異なるゲーム「" + kTitle +
                  "」のセーブデータをロードしようとしました。セーブファイル名を変更します");
    // The new name as the game names the file.
    EXPECT_EQ(g_Reports[0].Line3, "ファイル 「Save/SaveData03.sav.anotherGamex」 を削除して下さい");

    // A newer program's file.
    g_BasicGameInfo.Texts[TextGameTitle] = kTitle;
    std::size_t versionAt = SaveHeaderSize + 3 + kTitle.size() + 1;
    plain[versionAt] = 141;
    TestSupport::WriteBytes(path, plain);
    g_Reports.clear();
    EXPECT_FALSE(LoadGameFromFile(cache, 3, 0, 0, SaveSlotBaseName));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line2, "新しい実行ファイルで生成されたセーブデータをロードしようとしました。\n読み"
                                  "込めないためセーブファイル名を変更します。");
    EXPECT_TRUE(fs::exists(path + ".anotherGamexx"));
}

TEST_F(SaveFiles, ToolsReadAnySaveWithoutRenamingOrReporting) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(3, SaveSlotBaseName));
    std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(SlotPath(3));
    const std::string other = "Other";
    const struct {
        const std::string* Expected;
        std::size_t Cut; // bytes removed from the end
        SaveReadResult Result;
    } cases[] = {
        {nullptr, 0, SaveReadResult::Ok},
        {&kTitle, 0, SaveReadResult::Ok},
        {&other, 0, SaveReadResult::ForeignTitle},
        {nullptr, 10, SaveReadResult::Damaged},
        {nullptr, bytes.size() - 5, SaveReadResult::TooShort},
    };
    for (const auto& c : cases) {
        Game_SaveState snapshot;
        SaveFileInfo info;
        std::vector<std::uint8_t> input(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(c.Cut));
        EXPECT_EQ(ReadSaveFileBytes(input, snapshot, info, c.Expected), c.Result) << c.Cut;
        if (c.Result == SaveReadResult::Ok) {
            EXPECT_EQ(info.Title, kTitle);
            EXPECT_EQ(info.Version, SaveFormatVersion);
            EXPECT_EQ(snapshot.VariableStore.IntGroups[0][3], 1234);
        }
    }
    EXPECT_TRUE(fs::exists(SlotPath(3)));
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SaveFiles, RandomDamageIsRecognisedWithoutCrashing) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(3, SaveSlotBaseName));
    const std::vector<std::uint8_t> plain = PlainFile(SlotPath(3));
    std::mt19937 random(777);
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<std::uint8_t> bytes = plain;
        if (round % 4 == 0) {
            bytes.resize(random() % bytes.size());
        } else {
            for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
                bytes[SaveHeaderSize + random() % (bytes.size() - SaveHeaderSize)] ^=
                    static_cast<std::uint8_t>(1u << (random() % 8));
        }
        Game_SaveState snapshot;
        SaveFileInfo info;
        SaveReadResult result = ReadSaveFileBytes(bytes, snapshot, info, nullptr);
        EXPECT_NE(result, SaveReadResult::ChecksumMismatch); // no seeds: nothing to check
        if (result != SaveReadResult::Ok) ++refused;
    }
    EXPECT_GT(refused, 100);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SaveFiles, WrongChecksumRenamesAndEndsTheProcess) {
    ASSERT_TRUE(SaveGameToFile(4, SaveSlotBaseName));
    std::string path = SlotPath(4);
    std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(path);
    bytes[SaveChecksumOffset] ^= 0x5A;
    TestSupport::WriteBytes(path, bytes);
    Game_SaveCache cache;
    EXPECT_EXIT(LoadGameFromFile(cache, 4, 0, 0, SaveSlotBaseName), testing::ExitedWithCode(1), "");
    EXPECT_TRUE(fs::exists(path + ".broken"));
}

// A file at a save's name that is no save of the game (a user's notes, shorter than a save's header,
// a damaged save, another game's, an empty file) is set aside under a new name, with a report that
// names it as the game did, before a variable written into that name makes a save there. Under a
// name with no room for the new suffix (249 bytes and more) the file cannot be set aside: the report
// says so, the file stays byte for byte, and neither a variable write nor a load for play touches it
// (a load for play takes an empty file for no save, without a word). Either way it is said once:
// further variable writes and reads say nothing more (and read such a file as no save) until the
// file changes.
TEST_F(SaveFiles, AFileThatIsNoSaveIsSetAsideOrLeftAsItIsNeverWrittenOver) {
    const auto [good, foreign] = GoodAndForeignSaves();
    const std::string broken = "セーブデータが破損しています、.brokenファイルに置き換えました";
    const std::string left =
        "セーブデータが破損しています。.brokenファイルに置き換えられないため、そのままにします";
    const std::string notes = "my notes";
    const struct {
        const char* What;
        std::vector<std::uint8_t> Bytes;
        const char* Suffix;
        bool Foreign;
    } kinds[] = {
        {"a user's notes", {notes.begin(), notes.end()}, ".broken", false},
        {"damaged", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2), ".broken",
         false},
        {"another game's", foreign, ".anotherGame", true},
        {"empty", {}, ".broken", false},
    };
    for (const bool roomForSuffix : {true, false}) {
        const std::string name = roomForSuffix ? "Save/notes.txt" : "Save/" + std::string(245, 'n') + ".sav";
        const std::string path = folder.File(name);
        for (const auto& kind : kinds) {
            SCOPED_TRACE(std::string(kind.What) + (roomForSuffix ? "" : ", no room for the suffix"));
            fs::remove_all(folder.File("Save"));
            TestSupport::WriteBytes(path, kind.Bytes, TestSupport::Folders::Made);
            InitSaveCache(g_SaveCache);
            g_Reports.clear();
            WriteSaveFileInt(0, 2000001, 5, name);
            FlushDeferredSaves();
            for (int access = 0; access < 2; ++access) {
                WriteSaveFileInt(0, 2000001, 5, name);
                EXPECT_EQ(ReadSaveFileInt(0, 2000001, name), roomForSuffix ? 5 : 0);
                FlushDeferredSaves();
            }
            InitSaveCache(g_SaveCache);
            ASSERT_EQ(g_Reports.size(), 1u);
            const DataTestReports::Report& said = g_Reports[0];
            if (kind.Foreign) {
                EXPECT_EQ(said.Line1, "【セーブエラー】");
                EXPECT_EQ(said.Line3,
                          roomForSuffix
                              ? "ファイル 「" + name + kind.Suffix + "」 を削除して下さい"
                              : "ファイル 「" + name + "」 の名前を変更できないため、そのままにします");
            } else {
                EXPECT_EQ(said.Line1, roomForSuffix ? broken : left);
                EXPECT_EQ(said.Line2, name);
            }
            if (roomForSuffix) {
                EXPECT_EQ(TestSupport::ReadBytes(path + kind.Suffix), kind.Bytes);
                EXPECT_EQ(ReadSaveFileInt(0, 2000001, name), 5);
                continue;
            }
            EXPECT_EQ(TestSupport::ReadBytes(path), kind.Bytes);
            EXPECT_EQ(std::distance(fs::directory_iterator(folder.File("Save")), fs::directory_iterator()),
                      1);
            // A load for play says the same (nothing of an empty file), and leaves the file and the
            // running game as they were.
            g_Reports.clear();
            EXPECT_FALSE(LoadGameFromFile(g_SaveCache, 0, 1, 0, name));
            ASSERT_EQ(g_Reports.size(), kind.Bytes.empty() ? 0u : 1u);
            if (!kind.Bytes.empty()) {
                EXPECT_EQ(g_Reports[0].Line1, said.Line1);
                EXPECT_EQ(g_Reports[0].Line3, said.Line3);
            }
            EXPECT_EQ(TestSupport::ReadBytes(path), kind.Bytes);
            // A changed file is read, and said, again.
            std::vector<std::uint8_t> changed = kind.Bytes;
            changed.push_back('!');
            TestSupport::WriteBytes(path, changed);
            const std::size_t saidBefore = g_Reports.size();
            EXPECT_EQ(ReadSaveFileInt(0, 2000001, name), 0);
            EXPECT_EQ(ReadSaveFileInt(0, 2000001, name), 0);
            EXPECT_EQ(g_Reports.size(), saidBefore + 1);
            EXPECT_EQ(TestSupport::ReadBytes(path), changed);
        }
    }
}

// A file of the data folder that cannot be read as a save (damaged, another game's, with a wrong
// checksum, none at all, or empty) is reported, once, and keeps its name and bytes, and a variable
// written into it leaves it alone; an empty one is read as no save without a word, and said at the
// first write into it.
TEST_F(SaveFiles, FilesOfTheDataFolderAreNeverSetAsideOrWrittenOver) {
    const auto [good, foreign] = GoodAndForeignSaves();
    std::vector<std::uint8_t> wrongSum = good;
    wrongSum[SaveChecksumOffset] ^= 0x5A;
    const struct {
        const char* What;
        std::vector<std::uint8_t> Bytes;
    } cases[] = {
        {"damaged", std::vector<std::uint8_t>(good.begin(), good.begin() + good.size() / 2)},
        {"another game's", foreign},
        {"wrong checksum", wrongSum},
        {"no save", std::vector<std::uint8_t>(64, 'p')},
        {"empty", {}},
    };
    const std::string name = "Data/Picture/title.png";
    const std::string path = folder.File(name);
    for (const auto& c : cases) {
        TestSupport::WriteBytes(path, c.Bytes, TestSupport::Folders::Made);
        InitSaveCache(g_SaveCache);
        g_Reports.clear();
        EXPECT_EQ(ReadSaveFileInt(0, 2000001, name), 0) << c.What;
        EXPECT_EQ(g_Reports.size(), c.Bytes.empty() ? 0u : 1u) << c.What;
        WriteSaveFileInt(0, 2000001, 5, name);
        FlushDeferredSaves();
        ASSERT_EQ(g_Reports.size(), 1u) << c.What;
        EXPECT_EQ(g_Reports[0].Line1, "【セーブエラー】") << c.What;
        EXPECT_EQ(g_Reports[0].Line2, "セーブデータとして読めないゲームのファイルです。名前は変更しません");
        EXPECT_EQ(ReadSaveFileInt(0, 2000001, name), 0) << c.What;
        EXPECT_EQ(g_Reports.size(), 1u) << c.What; // said once
        EXPECT_EQ(TestSupport::ReadBytes(path), c.Bytes) << c.What;
        EXPECT_EQ(
            std::distance(fs::directory_iterator(folder.File("Data/Picture")), fs::directory_iterator()), 1)
            << c.What;
    }
}

TEST_F(SaveFiles, LoadForPlayLeavesTheRunningGameAloneWhenTheFileIsUnusable) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(5, SaveSlotBaseName));
    std::string path = SlotPath(5);
    std::vector<std::uint8_t> plain = PlainFile(path);

    g_VariableStore.StoreVariableInt(2000003, 99);
    plain.resize(plain.size() - 3);
    TestSupport::WriteBytes(path, plain);
    EXPECT_FALSE(LoadGameFromFile(g_SaveCache, 5, 1, 0, SaveSlotBaseName));
    EXPECT_EQ(g_VariableStore.ReadVariableInt(2000003), 99);
    EXPECT_EQ(g_ChangeableDatabase.ReadDbInt(1, 2, 0), 4242);
    EXPECT_TRUE(fs::exists(path + ".broken"));

    // A save whose changeable database has no types is refused with a report.
    Game_Database live = g_ChangeableDatabase;
    g_ChangeableDatabase.Types.clear();
    ASSERT_TRUE(SaveGameToFile(5, SaveSlotBaseName));
    g_ChangeableDatabase = live;
    g_Reports.clear();
    EXPECT_FALSE(LoadGameFromFile(g_SaveCache, 5, 1, 0, SaveSlotBaseName));
    EXPECT_EQ(g_VariableStore.ReadVariableInt(2000003), 99);
    EXPECT_EQ(g_ChangeableDatabase.GetDbTypeCount(), live.GetDbTypeCount());
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(SaveFiles, LoadForPlayReplacesTheLiveGameAndEmptiesTheCache) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(6, SaveSlotBaseName));
    Game_VariableStore saved = g_VariableStore;
    g_VariableStore.StoreVariableInt(2000003, 1);
    g_VariableStore.StoreVariableString(3000001, nullptr, "changed");
    ASSERT_EQ(ReadSaveFileInt(8, 2000003, SaveSlotBaseName), 0); // a missing slot, cached as missing

    ASSERT_TRUE(LoadGameFromFile(g_SaveCache, 6, 1, 0, SaveSlotBaseName));
    ExpectSameStore(g_VariableStore, saved);
    EXPECT_EQ(g_VariableStore.SystemState, &g_SystemState);
    EXPECT_EQ(g_ChangeableDatabase.ReadDbInt(1, 2, 0), 4242);
    EXPECT_TRUE(g_SaveCache.Snapshots.empty());
    EXPECT_TRUE(g_SaveCache.MissingFlags.empty());
    EXPECT_TRUE(g_Reports.empty()) << g_Reports[0].Line1;
}

TEST_F(SaveFiles, ReplayLoadStartsPlaybackWithoutTouchingTheLiveVariables) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(8, SaveSlotBaseName));
    g_VariableStore.StoreVariableInt(2000003, 55);
    Game_ReplayRecorder savedRecorder = g_ReplayRecorder;
    std::int32_t savedScene = g_RuntimeState.SceneIndex;
    std::uint8_t savedEnded = g_ReplayEnded;
    g_RuntimeState.SceneIndex = 1;

    Game_SaveCache cache;
    EXPECT_TRUE(LoadGameFromFile(cache, 8, 0, 1, SaveSlotBaseName));
    EXPECT_EQ(g_ReplayPlayback, 1);
    EXPECT_EQ(g_ReplayEnded, 0);
    EXPECT_EQ(g_RuntimeState.SceneIndex, 0);
    const Game_SaveState& snapshot = cache.SnapshotFor(SlotPath(8));
    EXPECT_EQ(g_ReplayRecorder.EntryCodes, snapshot.ReplayRecorder.EntryCodes);
    EXPECT_EQ(g_VariableStore.ReadVariableInt(2000003), 55);
    EXPECT_EQ(snapshot.VariableStore.IntGroups[0][3], 1234);

    g_ReplayRecorder = savedRecorder;
    g_RuntimeState.SceneIndex = savedScene;
    g_ReplayEnded = savedEnded;
}

// Temporary files that killed writes left in the save folder go with the next save, every time;
// the user's own files stay, whatever their names (those of the temporaries of old among them),
// and so do the temporary of a write still going on and a link under a temporary's name.
TEST_F(SaveFiles, TheNextSaveRemovesOnlyLeftTemporaryFiles) {
    const fs::path save = fs::path(SlotPath(1)).parent_path();
    fs::create_directories(save);
    const std::string outside = folder.File("outside.txt");
    TestSupport::WriteBytes(outside, {'k', 'e', 'e', 'p'});
    const std::vector<std::string> kept = {".zolk-new-000000000000abcd", ".zolk-new-fedcba9876543210",
                                           "SaveData01.sav.saving", "notes.saving", "notes.txt"};
    fs::create_symlink(outside, save / kept[0]);
    for (std::size_t i = 1; i < kept.size(); ++i) TestSupport::WriteBytes((save / kept[i]).string(), {'u'});
    // The hold a live write keeps on its temporary.
    const int live = open((save / kept[1]).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(live, LOCK_EX), 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        TestSupport::WriteBytes((save / ".zolk-new-0123456789abcdef").string(),
                                std::vector<std::uint8_t>(5000, 1));
        TestSupport::WriteBytes((save / ".zolk-new-00000000000000ff").string(), {2});
        ASSERT_TRUE(SaveGameToFile(2, SaveSlotBaseName));
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(save)) left.push_back(entry.path().filename());
        std::sort(left.begin(), left.end());
        std::vector<std::string> expected = kept;
        expected.push_back("SaveData02.sav");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(left, expected);
    }
    close(live);
    EXPECT_EQ(TestSupport::ReadBytes(outside), (std::vector<std::uint8_t>{'k', 'e', 'e', 'p'}));
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(SaveFiles, AKilledSaveNeverDestroysThePreviousSave) {
    FillLiveGame();
    ASSERT_TRUE(SaveGameToFile(9, SaveSlotBaseName));
    std::string path = SlotPath(9);
    std::mt19937 random(12345);
    for (int round = 0; round < 25; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (std::int32_t i = 0;; ++i) {
                g_VariableStore.StoreVariableInt(2000003, i);
                g_VariableStore.StoreVariableString(3000001, nullptr,
                                                    std::string(static_cast<std::size_t>(i % 5000), 'x'));
                SaveGameToFile(9, SaveSlotBaseName);
            }
        }
        usleep(static_cast<useconds_t>(random() % 20000));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);

        Game_SaveCache cache;
        ASSERT_TRUE(LoadGameFromFile(cache, 9, 0, 0, SaveSlotBaseName)) << "round " << round;
        EXPECT_FALSE(fs::exists(path + ".broken"));
    }
    EXPECT_TRUE(g_Reports.empty());
}

} // namespace
