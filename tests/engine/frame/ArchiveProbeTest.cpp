/*
 * Checks how the engine recognises its data archives, finds their keys, reports unusable ones and
 * preloads the rest. The fixture points the program path and the data path at a temporary folder;
 * each test writes small files there and calls the probing code. Results come back as return
 * values, through the in-out extension string, in the global ArchiveSettings and ArchiveCache, and
 * as recorded message boxes. Most archives are bare headers, since probing needs no more; the
 * tests that read or preload data build real images with the archive writer. Archive folders are
 * global state too, so they are closed before and after each test.
 */
#include "frame/ArchiveProbe.h"

#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "tests/engine/data/DataRecordTestSupport.h"

#include "VaArchive_Folder.h"
#include "VaArchive_Writer.h"
#include "VaMemory.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

using namespace VaVor;
using DataRecordTest::g_ShownBoxes;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A 64-byte archive header with the given magic, version and encryption field.
Bytes Header(const char* magic, std::uint16_t version, std::uint16_t encryption) {
    // Bytes not set below stay zero. Both numbers are stored low byte first: an encryption field
    // of 300 (0x012C) puts 0x2C at offset 46 and 0x01 at offset 47.
    Bytes header(64, 0);
    header[0] = static_cast<std::uint8_t>(magic[0]);
    header[1] = static_cast<std::uint8_t>(magic[1]);
    header[2] = static_cast<std::uint8_t>(version);
    header[3] = static_cast<std::uint8_t>(version >> 8);
    header[46] = static_cast<std::uint8_t>(encryption);
    header[47] = static_cast<std::uint8_t>(encryption >> 8);
    return header;
}

// No terminating zero is added, so Text("DX") makes a file of exactly two bytes.
Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

class ArchiveProbeTest : public DataRecordTest::DataFileTest {
protected:
    void SetUp() override {
        // The base class goes first because Folder() is used below to build the paths.
        DataFileTest::SetUp();
        TerminateArchiveFolders();
        savedDataFolder_ = g_DataFolder;
        savedDataPath_ = g_DataPath;
        g_UiLanguage = 0;
        // The trailing slash matters: the tests and the paths below append names directly to
        // game_.
        game_ = Folder().string() + "/";
        SetProgramPath(game_ + "Game");
        g_DataFolder = "Data/";
        g_DataPath = game_ + g_DataFolder;
    }
    void TearDown() override {
        // Archives are closed while the test's paths are still set and before the base class
        // cleans up.
        TerminateArchiveFolders();
        SetProgramPath("");
        g_DataFolder = savedDataFolder_;
        g_DataPath = savedDataPath_;
        DataFileTest::TearDown();
    }
    // A missing box gives an empty text, so a comparison fails instead of reading past the end of
    // the list.
    std::u16string BoxText(std::size_t i = 0) const {
        return i < g_ShownBoxes.size() ? g_ShownBoxes[i].Text : std::u16string();
    }

    std::string game_;

private:
    std::string savedDataFolder_;
    std::string savedDataPath_;
};

// Kinds 10, 11, 12 and 1000 come from the encryption field of a version 8 header. Negative results
// mean no usable archive: -3 for an unknown field, -2 for a file without the magic, -1 for nothing
// found. The two-byte file still has the magic but no version, and counts as kind 9 like version
// 7.
TEST_F(ArchiveProbeTest, ProbeReadsKindFromHeader) {
    const struct {
        const char* Name;
        Bytes Content;
        int Kind;
    } cases[] = {
        {"Field0.zolk", Header("DX", 8, 0), 10},
        {"Field300.zolk", Header("DX", 8, 300), 11},
        {"Field314.zolk", Header("DX", 8, 314), 12},
        {"Field1000.zolk", Header("DX", 8, 1000), 1000},
        {"Field5.zolk", Header("DX", 8, 5), -3},
        {"Version7.zolk", Header("DX", 7, 0), 9},
        {"NotDX.zolk", Header("XD", 8, 0), -2},
        {"Empty.zolk", {}, -2},
        {"Short.zolk", Text("DX"), 9},
    };
    for (const auto& c : cases) {
        Put(c.Name, c.Content);
        EXPECT_EQ(ProbeDataArchive(game_ + c.Name), c.Kind) << c.Name;
    }
    // Only the folder exists, without a Folder.zolk file. The probe drops the extension, finds the
    // folder of that name and returns 0.
    std::filesystem::create_directories(Folder() / "Folder");
    EXPECT_EQ(ProbeDataArchive(game_ + "Folder.zolk"), 0);
    EXPECT_EQ(ProbeDataArchive(game_ + "folder.zolk"), 0); // folders are matched without regard to case
    EXPECT_EQ(ProbeDataArchive(game_ + "Nothing.zolk"), -1);
    // The folder's name is a name, not a search pattern.
    EXPECT_EQ(ProbeDataArchive(game_ + "Fold?r.zolk"), -1);
    EXPECT_EQ(ProbeDataArchive(game_ + "F*.zolk"), -1);
}

TEST_F(ArchiveProbeTest, BuiltInKeysAreDistinctPrintableAndStable) {
    // Indexed by kind - 10, so kind 12 is expected to have a key of 45 characters.
    const std::size_t lengths[] = {30, 40, 45};
    std::set<std::string> keys;
    for (int kind = 10; kind <= 12; ++kind) {
        const std::string key = GetBuiltInArchiveKey(kind);
        EXPECT_EQ(key.size(), lengths[kind - 10]) << kind;
        // Space and DEL are excluded too, and bytes from 0x80 up fail whether char is signed or
        // not.
        for (char c : key) EXPECT_TRUE(c > ' ' && c < 0x7F) << kind;
        EXPECT_EQ(GetBuiltInArchiveKey(kind), key);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 3u);
    // The keys game makers pack with (listed in the README).
    EXPECT_EQ(GetBuiltInArchiveKey(10), "ZolkKeyTen-7Q4mW9xR2pL8vN3cJ6h");
    EXPECT_EQ(GetBuiltInArchiveKey(11), "ZolkKeyEleven-Hb5tY8kD2qF6wS9mP3zX7cV4nA");
    EXPECT_EQ(GetBuiltInArchiveKey(12), "KzqnDKf7NrXxrH2JwbQsi5xSbAfdz7Vn1HOu2lrJTOwgw");
    EXPECT_EQ(GetBuiltInArchiveKey(1000), "");
    EXPECT_EQ(GetBuiltInArchiveKey(0), "");
}

// The marker must come first, while key and extension may follow in either order. The second row
// shows what is tolerated: a byte order mark, CRLF line ends, a comment line, an extension without
// its dot, and a key that itself holds a space and an equals sign, so only the first one separates
// name from value.
TEST_F(ArchiveProbeTest, KeyFileContentIsParsed) {
    const struct {
        const char* Content;
        int Result;
        const char* Key;
        const char* Extension;
    } cases[] = {
        {"ZOLKKEY\nkey=Secret\nextension=.pak\n", 0, "Secret", ".pak"},
        {"\xEF\xBB\xBFZOLKKEY\r\n# comment\r\nextension=res\r\nkey=A b=c\r\n", 0, "A b=c", ".res"},
        {"ZOLKKEY\nkey=Secret\n", -1, "", ""},                 // no extension
        {"ZOLKKEY\nkey=Secret\nextension=.exe\n", -1, "", ""}, // not a listed extension
        {"ZOLKKEY\nkey=\nextension=.pak\n", -1, "", ""},       // empty key
        {"KEYFILE\nkey=Secret\nextension=.pak\n", -1, "", ""}, // wrong marker
        {"", -1, "", ""},
    };
    for (const auto& c : cases) {
        // The outputs start with other text so that a successful parse must overwrite them. For
        // failing rows only the result is compared, and their last two columns are not used.
        std::string key = "old", extension = "old";
        EXPECT_EQ(ParseArchiveKeyFile(c.Content, key, extension), c.Result) << c.Content;
        if (c.Result == 0) {
            EXPECT_EQ(key, c.Key);
            EXPECT_EQ(extension, c.Extension);
        }
    }
    // Pins the length limit from both sides: 63 characters are accepted, 64 are refused. The last
    // line has no line end here and is still read.
    std::string key, extension;
    EXPECT_EQ(
        ParseArchiveKeyFile("ZOLKKEY\nkey=" + std::string(63, 'k') + "\nextension=.bin", key, extension), 0);
    EXPECT_EQ(
        ParseArchiveKeyFile("ZOLKKEY\nkey=" + std::string(64, 'k') + "\nextension=.bin", key, extension), -1);
}

TEST_F(ArchiveProbeTest, KeyFileIsFoundUnderEveryNameAndExtensionInBothFolders) {
    // Mode -1 searches the program's folder and mode 0 the data folder; mode 1, tried below, finds
    // nothing.
    for (int mode : {-1, 0}) {
        const std::string folder = mode == -1 ? "" : "Data/";
        for (const char* name : KeyFileNames) {
            for (const char* listed : KeyFileExtensions) {
                const std::string file = folder + name + listed;
                std::filesystem::create_directories(Folder() / "Data");
                // The key spells out the file's own name and extension, so the returned key proves
                // which file was read.
                Put(file, Text(std::string("ZOLKKEY\nkey=K-") + name + listed + "\nextension=.content\n"));
                // The extension goes in as the default and is replaced only when a key file is
                // found. The other string below goes through two failed searches and must keep
                // .zolk.
                std::string extension = ".zolk";
                EXPECT_EQ(FindArchiveKeyFile(mode, extension), std::string("K-") + name + listed) << file;
                EXPECT_EQ(extension, ".content");
                std::string other = ".zolk";
                EXPECT_EQ(FindArchiveKeyFile(mode == -1 ? 0 : -1, other), "") << file;
                EXPECT_EQ(FindArchiveKeyFile(1, other), "");
                EXPECT_EQ(other, ".zolk");
                // Removed at once so that the next combination is again the only key file present.
                std::filesystem::remove(Folder() / file);
            }
        }
    }
    // The first name in order wins; an unusable first file is not passed over.
    Put("List.pak", Text("ZOLKKEY\nkey=FromList\nextension=.pak\n"));
    // Written after List.pak yet found before it: the order of the names decides, not the order of
    // creation.
    Put("Game.res", Text("ZOLKKEY\nkey=FromGame\nextension=.res\n"));
    std::string extension = ".zolk";
    EXPECT_EQ(FindArchiveKeyFile(-1, extension), "FromGame");
    Put("Game.res", Text("damaged"));
    extension = ".zolk";
    EXPECT_EQ(FindArchiveKeyFile(-1, extension), "");
    EXPECT_EQ(extension, ".zolk");
    // Names are matched without regard to letter case; a folder of a key file's name is none.
    std::filesystem::remove(Folder() / "Game.res");
    // This folder has a key file's name, and List.pak is still present with another key. The
    // search must step over the folder and still reach GAME.DATA before List.pak.
    std::filesystem::create_directories(Folder() / "Game.zolk");
    Put("GAME.DATA", Text("ZOLKKEY\nkey=Upper\nextension=.data\n"));
    extension = ".zolk";
    EXPECT_EQ(FindArchiveKeyFile(-1, extension), "Upper");
    EXPECT_EQ(extension, ".data");
}

// SetUp only sets the paths and creates neither a Data folder nor a Data.zolk, so the check has
// nothing to open.
TEST_F(ArchiveProbeTest, MissingDataFolderStopsWithFolderMessage) {
    std::string extension = ".zolk";
    EXPECT_EQ(CheckDataArchives(game_, extension), -1);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    EXPECT_EQ(g_ShownBoxes[0].Caption, u"Error!");
    EXPECT_EQ(g_ShownBoxes[0].Type, 0u);
    EXPECT_EQ(
        BoxText(),
        Utf8ToWideString("以下のゲームデータのフォルダが見つかりませんでした、起動を中止します。\r\n\r\n " +
                         game_ + "Data/"));
}

TEST_F(ArchiveProbeTest, StartUpMessagesNameTheFiles) {
    // The expected texts also pin how a file is named: bare for archives inside the data folder,
    // with Data/ in front for a file that is not recognised, and with the full path for a
    // whole-folder archive.
    const std::u16string kindsDiffer =
        u"以下の2つの暗号化データの種類が異なります。\r\n暗号化のバージョンが統一されていなければ"
        u"データを読み込むことはできません。\r\n起動を中断します。\r\n\r\n A.zolk\r\n\r\n B.zolk";
    const std::u16string notRecognised = u"以下のゲームデータが古すぎるバージョンで読み込めないか、\r\nゲーム"
                                         u"データと認識できませんでした。起動を中止します。"
                                         u"\r\n\r\n Data/Z.zolk";
    const std::u16string tooOld =
        u"以下の暗号化データは、古すぎるフォーマットのため\r\n読み込むことができませんでした。\r\n"
        u"起動を中断します。\r\n\r\n B.zolk";
    const std::u16string unknown =
        u"以下の暗号化データは、現在の Game では\r\n動作させられない未知のバージョンのため"
        u"読み込めません。\r\n起動を中断します。\r\n\r\n B.zolk";
    const std::u16string wholeUnknown =
        u"以下のゲームデータの読み込みに失敗しました。起動を中止します。\r\n\r\n " + Utf8ToWideString(game_) +
        u"Data.zolk";
    // Each row stops at a different check. A.zolk with field 0 is kind 10 and B.zolk with field
    // 300 is kind 11, so the kinds differ. In TooOld the second file is kind 9, and the message is
    // about its format rather than about differing kinds.
    const struct {
        const char* Name;
        std::vector<std::pair<std::string, Bytes>> Files;
        std::u16string Text;
    } cases[] = {
        {"KindsDiffer",
         {{"Data/A.zolk", Header("DX", 8, 0)}, {"Data/B.zolk", Header("DX", 8, 300)}},
         kindsDiffer},
        {"LastNotArchive",
         {{"Data/A.zolk", Header("DX", 8, 0)}, {"Data/Z.zolk", Text("plain")}},
         notRecognised},
        {"TooOld", {{"Data/A.zolk", Header("DX", 8, 0)}, {"Data/B.zolk", Header("DX", 7, 0)}}, tooOld},
        {"Unknown", {{"Data/B.zolk", Header("DX", 8, 77)}}, unknown},
        {"WholeUnknown", {{"Data.zolk", Header("DX", 8, 77)}}, wholeUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Files of the previous row would change the outcome, and its box would break the count of
        // one, so folder, archive and boxes are reset for each row.
        std::filesystem::remove_all(Folder() / "Data");
        std::filesystem::remove(Folder() / "Data.zolk");
        std::filesystem::create_directories(Folder() / "Data");
        for (const auto& [name, bytes] : c.Files) Put(name, bytes);
        g_ShownBoxes.clear();
        std::string extension = ".zolk";
        EXPECT_EQ(CheckDataArchives(game_, extension), -1);
        ASSERT_EQ(g_ShownBoxes.size(), 1u);
        EXPECT_EQ(BoxText(), c.Text);
        EXPECT_EQ(g_ShownBoxes[0].Caption, u"Error!");
    }
}

// The old version is refused for a whole-folder archive as well. Only the full path is looked for
// in the box, so the rest of the wording is not fixed here.
TEST_F(ArchiveProbeTest, WholeArchiveOfVersionSevenIsNotRecognised) {
    Put("Data.zolk", Header("DX", 7, 0));
    std::string extension = ".zolk";
    EXPECT_EQ(CheckDataArchives(game_, extension), -1);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    EXPECT_NE(BoxText().find(Utf8ToWideString(game_ + "Data.zolk")), std::u16string::npos);
}

// The key file is found first and changes the extension from .zolk to .pak, and that is why
// Data.pak is then taken as the archive. A bare header is enough, because the check succeeds
// without reading any member.
TEST_F(ArchiveProbeTest, KeyFileNamesExtensionAndKeyForKind1000) {
    Put("List.pak", Text("ZOLKKEY\nkey=MakersKey\nextension=.pak\n"));
    Bytes header = Header("DX", 8, 1000);
    Put("Data.pak", header);
    std::string extension = ".zolk";
    ASSERT_EQ(CheckDataArchives(game_, extension), 0);
    EXPECT_TRUE(g_ShownBoxes.empty());
    EXPECT_EQ(extension, ".pak");
    // The setting holds the extension without its dot, while the in-out string keeps it.
    EXPECT_EQ(std::u16string(ArchiveSettings.Extension), u"pak");
    EXPECT_EQ(ArchiveSettings.KeySet, 1);
    EXPECT_EQ(std::string(ArchiveSettings.KeyText), "MakersKey");
    EXPECT_EQ(ArchiveSettings.SearchOrder, 0);
}

TEST_F(ArchiveProbeTest, Kind1000WithoutKeyFileStopsWithReadError) {
    Put("Data.zolk", Header("DX", 8, 1000));
    std::string extension = ".zolk";
    EXPECT_EQ(CheckDataArchives(game_, extension), -1);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    // The caption differs from the Error! of the other failures, which tells a missing key apart
    // from an unusable archive.
    EXPECT_EQ(g_ShownBoxes[0].Caption, u"読み込みエラー");
    EXPECT_NE(BoxText().find(u"Data.zolk"), std::u16string::npos);
    // A key file in the data folder serves per-folder archives of kind 1000.
    std::filesystem::remove(Folder() / "Data.zolk");
    std::filesystem::create_directories(Folder() / "Data");
    // The whole-folder archive is gone, so the check goes on to the archives inside Data. The key
    // file there names .zolk, the same extension this archive has.
    Put("Data/BasicData.zolk", Header("DX", 8, 1000));
    Put("Data/Data2.bin", Text("ZOLKKEY\nkey=InData\nextension=.zolk\n"));
    g_ShownBoxes.clear();
    ASSERT_EQ(CheckDataArchives(game_, extension), 0);
    EXPECT_EQ(std::string(ArchiveSettings.KeyText), "InData");
}

// Goes the whole way for each built-in key: pack one member with it, mark the image as that kind,
// let the check choose the key from the header, then read the member back through the mounted
// archive.
TEST_F(ArchiveProbeTest, BuiltInKeyOpensArchiveOfItsKind) {
    const Bytes member = {4, 5, 6, 7};
    for (int kind = 10; kind <= 12; ++kind) {
        SCOPED_TRACE(kind);
        // Closes the archive of the previous round before Data.zolk is rewritten, so that the new
        // image is the one opened.
        TerminateArchiveFolders();
        const std::string key = GetBuiltInArchiveKey(kind);
        ARCHIVE_WRITE_ITEM item{};
        // Packed with a backslash but read below with forward slashes; both must lead to the same
        // member.
        item.Path = "BasicData\\Game.dat";
        item.Data = member.data();
        item.Size = member.size();
        ARCHIVE_WRITE_OPTIONS options{};
        options.KeyText = key.c_str();
        options.Codec = ArchiveCodecLz;
        options.NameFormat = CHAR_FORMAT_SHIFTJIS;
        std::uint8_t* image = nullptr;
        std::uint64_t size = 0;
        ASSERT_EQ(BuildArchiveImage(&item, 1, &options, &image, &size), 0);
        // The bytes are copied before the writer's buffer is released with MemFree, so the header
        // can be changed freely.
        Bytes bytes(image, image + size);
        MemFree(image);
        // The reverse of the probe's mapping. Kind 12 gives 314 (0x013A), stored as 0x3A and 0x01,
        // and the check must turn that back into kind 12 and its key.
        const std::uint16_t field = kind == 10 ? 0 : kind == 11 ? 300 : 314;
        bytes[46] = static_cast<std::uint8_t>(field);
        bytes[47] = static_cast<std::uint8_t>(field >> 8);
        Put("Data.zolk", bytes);
        std::string extension = ".zolk";
        ASSERT_EQ(CheckDataArchives(game_, extension), 0);
        EXPECT_EQ(std::string(ArchiveSettings.KeyText), key);
        std::vector<std::uint8_t> read;
        // No Data folder exists on disk, so this path can only be served from inside Data.zolk.
        ASSERT_EQ(LoadWholeFile(game_ + "Data/BasicData/Game.dat", read), 0);
        EXPECT_EQ(read, member);
    }
}

TEST_F(ArchiveProbeTest, PreloadKeepsWithinBudget) {
    std::filesystem::create_directories(Folder() / "Data");
    // CheckDataArchives is not called in this test, so the extension and the key it would have set
    // are given by hand.
    SetArchiveFileExtensionW(u"zolk");
    SetArchiveKeyText("PreloadKey");
    const char* names[] = {"A.zolk", "B.zolk", "C.zolk", "D.zolk"};
    std::vector<std::uint64_t> sizes;
    for (int i = 0; i < 4; ++i) {
        // B gets 20000 bytes and the others 1000. The packed sizes are recorded below because the
        // budget is counted in file sizes, not payload sizes.
        const Bytes payload(static_cast<std::size_t>(1000 * (i == 1 ? 20 : 1)), static_cast<std::uint8_t>(i));
        ARCHIVE_WRITE_ITEM item{};
        item.Path = "x.bin";
        item.Data = payload.data();
        item.Size = payload.size();
        ARCHIVE_WRITE_OPTIONS options{};
        options.KeyText = "PreloadKey";
        options.NameFormat = CHAR_FORMAT_SHIFTJIS;
        std::uint8_t* image = nullptr;
        std::uint64_t size = 0;
        ASSERT_EQ(BuildArchiveImage(&item, 1, &options, &image, &size), 0);
        Put(std::string("Data/") + names[i], Bytes(image, image + size));
        MemFree(image);
        sizes.push_back(size);
    }
    Put("Data/E.zolk", {}); // empty: never preloaded
    // Room for A and C (and D), not for the large B: B is skipped, later ones still fit.
    const std::uint64_t budget = sizes[0] + sizes[2] + sizes[3] + 1;
    std::vector<std::string> preloaded;
    int pumps = 0;
    // The callback captures nothing, so it reaches the local counter through a static pointer,
    // which a lambda may use without capturing it.
    static int* pumpCounter;
    pumpCounter = &pumps;
    PreloadDataArchives(game_, budget, preloaded, [] { ++*pumpCounter; });
    EXPECT_EQ(preloaded, (std::vector<std::string>{g_DataPath + "A.zolk", g_DataPath + "C.zolk",
                                                   g_DataPath + "D.zolk"}));
    // One call for each file loaded; the skipped B and the empty E add none.
    EXPECT_EQ(pumps, 3);
    EXPECT_EQ(ArchiveCache.Count, 3);
    // Each preloaded file is held by the cache until it is released by the same path.
    for (const std::string& path : preloaded) ReleaseArchiveFile(path.c_str());
    EXPECT_EQ(ArchiveCache.Count, 0);

    // A whole-folder archive is preloaded alone, when it is below the budget.
    Put("Data.zolk", ReadBytes((Folder() / "Data/A.zolk").string()));
    preloaded.clear();
    // A budget equal to the file size loads nothing, and one byte more loads it.
    PreloadDataArchives(game_, sizes[0], preloaded);
    EXPECT_TRUE(preloaded.empty());
    PreloadDataArchives(game_, sizes[0] + 1, preloaded);
    EXPECT_EQ(preloaded, (std::vector<std::string>{game_ + "Data.zolk"}));
    // The amount may vary with the machine, so only its upper limit is checked.
    EXPECT_LE(GetArchivePreloadBudget(), kPreloadBudgetMax);
}

} // namespace
