// The record <-> JSON mapping of the data tools: build a file from an entry, read it back with
// the engine's readers, and get the same record in every kind, form and encoding; older
// versions read and upgraded; descriptions and files that cannot be used refused cleanly.

#include "tools/gamejson/GameJson.h"

#include "data/DatabaseFiles.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using GameJson::FileKind;
using GameJson::Json;

// The data and UI languages as a test found them.
class GameJsonTest : public testing::Test {
protected:
    // Text conversion follows the global g_DataLanguage, so each test starts from language 1, the
    // one whose code page the form test names cp932. Both globals are saved first, because a test
    // may set one or a read may change it, and the next test must not inherit that.
    void SetUp() override {
        savedLanguage_ = g_DataLanguage;
        savedUiLanguage_ = g_UiLanguage;
        g_DataLanguage = 1;
    }
    // Runs after a failed test as well, so a failing expectation in the middle of a language loop
    // still leaves the globals as they were found.
    void TearDown() override {
        g_DataLanguage = savedLanguage_;
        g_UiLanguage = savedUiLanguage_;
    }

    // Builds a file from the entry in memory and reads it straight back, passing along the
    // separate ".project" half that a database needs. Nothing touches the disk. A refusal from
    // either step leaves as GameJson::Error, which lets callers wrap the whole call in
    // EXPECT_THROW.
    Json RoundTrip(const Json& entry, FileKind kind, std::vector<std::string>* messages = nullptr) {
        std::vector<std::uint8_t> project;
        std::vector<std::uint8_t> file = GameJson::BuildDataFile(entry, kind, "entry", &project);
        std::vector<std::string> shown;
        Json read = GameJson::ReadDataFile(std::move(file), kind, "file", shown, std::move(project));
        // Without a place to put them, messages count as a failure. Streaming shown.front() is
        // harmless on an empty list, since the macro evaluates the streamed part only when the
        // expectation fails.
        if (messages)
            *messages = shown;
        else
            EXPECT_TRUE(shown.empty()) << shown.front();
        return read;
    }

private:
    std::int32_t savedLanguage_ = 1;
    std::int32_t savedUiLanguage_ = 0;
};

// A command list that ends the way every list read from a file ends.
std::vector<EventCommand> SampleCommands() {
    // Four commands that differ in shape: one with texts, one with eleven numbers and a route, one
    // with a negative indent, and the end command. A reader that miscounts any of them loses its
    // place in everything that follows.
    std::vector<EventCommand> commands(4);
    commands[0].Ints = {101, 3, -7};
    // Holds a line break of two characters, text outside ASCII and an empty string, so neither the
    // break nor the empty entry may be dropped on the way.
    commands[0].Texts = {"こんにちは\r\n二行目", ""};
    commands[1].Ints = {201, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    commands[1].Indent = 1;
    // One route is the limit for a command; a description with two is refused in
    // BadEntriesAreRefusedWithWhere. The setting 0x85 is above 127 and would come back negative if
    // the byte were read as signed.
    commands[1].Routes.emplace_back();
    commands[1].Routes[0].Settings[4] = 0x85;
    commands[1].Routes[0].Commands = {{1, {}, ""}, {23, {4, -5}, "音.ogg"}};
    commands[2].Ints = {0};
    commands[2].Indent = -1;
    commands[3].Ints = {EventCommandEndCode};
    return commands;
}

// The round trip compares all of the data, so the values set here must be ones that the reader's
// upgrades leave alone.
BasicGameInfo SampleGameInfo() {
    BasicGameInfo info;
    // Needed for 800 by 600 to survive. With this setting at 0 the reader takes the screen size
    // from the chip size instead, as ReadingAppliesTheEnginesUpgrades shows with chip size 16
    // giving 320 by 240.
    info.Setting(SettingCustomScreenSize) = 1;
    info.Setting(SettingFrameRate) = 30;
    info.Text(TextGameTitle) = "テストゲーム";
    info.Texts[TextFontFirst] = "ＭＳ ゴシック";
    info.Value(ValueScreenWidth) = 800;
    info.Value(ValueScreenHeight) = 600;
    info.Value(ValueGameDataVersion) = 300;
    info.Settings.push_back(9); // a list longer than the minimum
    info.Values.push_back(-2);
    return info;
}

// Three events at different degrees of filling: the first is bare, the second has its sections
// filled, and the third has just a name. The bare neighbours show whether the long record in the
// middle ends where it should.
CommonEventList SampleCommonEvents() {
    CommonEventList list(3);
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Reading numbers the records by their place in the list, so the sample must do the same
        // or the comparison of data would fail.
        list[i].Number = static_cast<std::int32_t>(i);
        // Replaces the default commands by a single end command, the least that a list read from a
        // file holds.
        list[i].Commands.assign(1, EventCommand{});
        list[i].Commands[0].Ints = {EventCommandEndCode};
    }
    CommonEventData& rich = list[1];
    rich.Name = "メニュー呼び出し";
    rich.Trigger = 0x52;
    rich.ConditionVariable = 1600005;
    rich.ConditionValue = -3;
    rich.TwoBytes[0] = 7;
    rich.TwoBytes[1] = 200;
    rich.Commands = SampleCommands();
    rich.ByteList = {1, 2, 3};
    rich.Text = "説明文";
    // Entries are set at a low and a high index with the ones between left at their defaults, so a
    // shift in position would show. The self variable names below do the same with 0 and 99.
    rich.EditorTexts.Set(0, "引数１");
    rich.EditorTexts.Set(10, "last");
    rich.EditorBytes[9] = 0xFF;
    rich.EditorTextLists.Set(2, {"選択肢A", "選択肢B"});
    rich.EditorNumberLists.Set(4, {1, -1, 100000});
    rich.EditorNumbers = {1, 2, 3, 4, 5};
    rich.SelfVariableNames.Set(0, "ＨＰ");
    rich.SelfVariableNames.Set(99, "end");
    rich.ExtraNumber = 12;
    rich.ExtraText1 = "メモ";
    rich.ReturnSlot = 7;
    rich.ExtraText2 = "色";
    list[2].Name = "空";
    return list;
}

// The first tileset is filled and the second is little more than a name. Tags and flags have
// different lengths, three and four, so one length cannot stand in for the other.
TilesetList SampleTilesets() {
    TilesetList list(2);
    list[0].Name = "フィールド";
    // Each image name carries its index, so a missing or swapped image is visible in the
    // comparison. Versions that store fewer images than the record has are checked with the same
    // names.
    for (int i = 0; i < TilesetImageCount; ++i)
        list[0].ImageNames[static_cast<std::size_t>(i)] = "MapChip/chip" + std::to_string(i) + ".png";
    // 255 is the largest tag accepted; 256 is refused in BadEntriesAreRefusedWithWhere.
    list[0].TagNumbers = {0, 5, 255};
    // The last two flags need all 32 bits. That suits the current version, and it is also why
    // TilesetVersionsAreReadAndUpgraded can use this sample as one that version 1 must refuse.
    list[0].Flags = {0x10, 0x01, 0x7FFFFFFF, -1};
    list[1].Name = "町";
    return list;
}

// The map is wider than it is high and its event ids, 0 and 5, are not their indexes, so mixed up
// axes or renumbered events cannot pass unnoticed.
MapData SampleMap() {
    MapData map;
    map.Name = "はじまりの町";
    map.TilesetNumber = 2;
    map.Width = 4;
    map.Height = 3;
    for (int l = 0; l < MapLayerCount; ++l) {
        // Layers are stored by column: four columns of three tiles each, addressed as layer, x, y.
        map.Layers[l].assign(4, std::vector<std::int32_t>(3, MapEmptyTile));
        // Each tile number spells out its own position: layer 2, x 3, y 1 holds 2000 + 30 + 1 =
        // 2031. Any swap of axes or layers therefore changes the data.
        for (int x = 0; x < 4; ++x)
            for (int y = 0; y < 3; ++y) map.Layers[l][x][y] = l * 1000 + x * 10 + y;
    }
    map.Events.resize(2);
    map.Events[0].Id = 0;
    map.Events[0].Name = "案内人";
    map.Events[0].X = 3;
    map.Events[0].Y = 2;
    map.Events[0].Bytes = {1, 2};
    map.Events[0].Pages.resize(2);
    EventPageDef& page = map.Events[0].Pages[0];
    page.GraphicTile = -1;
    page.GraphicFile = "CharaChip/案内.png";
    page.Direction = 8;
    page.Pattern = 0;
    page.Opacity = 128;
    page.BlendMode = 2;
    page.Conditions.Trigger = 1;
    page.Conditions.Bytes[0] = 0x21;
    page.Conditions.Left[0] = 1100001;
    page.Conditions.Right[0] = 5;
    page.Route.Settings[0] = 4;
    page.Route.Commands = {{12, {1, 2, 3}, ""}, {40, {}, "テキスト"}};
    page.Commands = SampleCommands();
    page.Bytes = {9, 8, 7, 6};
    // The second page, like the page of the second event below, keeps its defaults apart from the
    // end command, which a list read back from a file has too. Without it the page would not
    // compare equal.
    map.Events[0].Pages[1].Commands[0].Ints = {EventCommandEndCode};
    map.Events[1].Id = 5;
    map.Events[1].Pages[0].Commands[0].Ints = {EventCommandEndCode};
    map.EventCount = 2;
    return map;
}

// The first type has items of both sorts, the second has rows but no items. Definitions are kept
// in a list parallel to the types, so both lists have two entries.
Game_Database SampleDatabase() {
    Game_Database database;
    database.Types.resize(2);
    DbTypeData& items = database.Types[0];
    // Ids from 1000 stand for numbers and ids from 2000 for strings, here in mixed order. Two of
    // each mean that every row below needs exactly two numbers and two strings; longer rows are
    // refused and shorter ones filled up.
    items.ItemIds = {1000, 2000, 1001, 2001};
    items.DataNameSource = DbNameFromFirstString;
    items.Rows.resize(3);
    items.Rows[0] = {{5, -6}, {"薬草", "ＨＰを回復"}};
    items.Rows[1] = {{0, 2147483647}, {"", "説明"}};
    // The lowest 32-bit number is written as a subtraction, because 2147483648 by itself does not
    // fit a 32-bit int. With the row above, both ends of the range are covered.
    items.Rows[2] = {{-2147483647 - 1, 1}, {"毒消し", ""}};
    database.Types[1].ItemIds.clear(); // a type without items keeps its row count
    database.Types[1].Rows.resize(4);
    // With no items there is no string to store, so the rows must hold none if they are to equal
    // what is read back.
    for (auto& row : database.Types[1].Rows) row.Strings.clear();
    database.Defs.resize(2);
    DbTypeDef& def = database.Defs[0];
    def.Name = "アイテム";
    def.Description = "道具の一覧";
    // These equal the first string of rows 0, 1 and 2, in agreement with the DataNameSource set
    // above.
    def.DataNames = {"薬草", "", "毒消し"};
    // The four names match the four item ids, and the setting texts, choice lists and defaults
    // below have one entry per item as well. The database version test counts these names to work
    // out how many empty entries an old file should yield.
    def.ItemNames = {"価格", "名前", "効果", "説明"};
    def.SettingCodes[0] = 1;
    def.SettingCodes[3] = 200;
    def.SettingTexts = {"a", "", "", "b"};
    def.ChoiceTexts = {{"はい", "いいえ"}, {}, {}, {"x"}};
    def.ChoiceValues = {{1, 0}, {}, {-5}, {}};
    def.ItemDefaults = {100, 0, -1, 7};
    database.Defs[1].Name = "空";
    return database;
}

template <class T> Json ListJson(const std::vector<T>& list) {
    // Starting from an array matters for an empty list: a fresh Json is null and becomes an array
    // only at the first push_back, so without this an empty list would be written as null.
    Json json = Json::array();
    for (const auto& record : list) json.push_back(GameJson::ToJson(record));
    return json;
}

// Gives the "Data" part of an entry for a kind. Both common event kinds share one sample, since
// they hold the same records in different files. A save falls through to null.
Json SampleData(FileKind kind) {
    switch (kind) {
    case FileKind::GameDat:
        return GameJson::ToJson(SampleGameInfo());
    case FileKind::CommonEvent:
    case FileKind::CommonInsert:
        return ListJson(SampleCommonEvents());
    case FileKind::TileSet:
        return ListJson(SampleTilesets());
    case FileKind::Map:
        return GameJson::ToJson(SampleMap());
    case FileKind::Database:
        return GameJson::ToJson(SampleDatabase());
    case FileKind::Save: // saves are not built from descriptions
        break;
    }
    return {};
}

struct FormRow {
    const char* Form;
    bool Utf8;
};

// Three forms in two encodings, six rows. Which of them a kind cannot take is left to
// FormImpossible.
constexpr FormRow FormRows[] = {
    {"plain", true},      {"plain", false},    {"scrambled", true},
    {"scrambled", false}, {"protected", true}, {"protected", false},
};

// Save is left out because the tests that walk this list build their files first, and a save
// cannot be built.
constexpr FileKind AllKinds[] = {FileKind::GameDat, FileKind::CommonEvent, FileKind::CommonInsert,
                                 FileKind::TileSet, FileKind::Map,         FileKind::Database};

// The forms a kind cannot take.
bool FormImpossible(FileKind kind, const std::string& form) {
    // The form arrives as std::string, so the comparison is by text; two character pointers would
    // compare their addresses. Tests use the answer in two ways: to expect a refusal or to skip
    // the combination.
    return (kind == FileKind::CommonInsert && form != "plain") ||
           (kind == FileKind::Map && form == "protected");
}

// Makes a complete description for one kind and row. Seeds are given for the plain form too, while
// the key and its extra bytes are added just for the protected one.
Json Entry(FileKind kind, const FormRow& row) {
    Json entry = Json::object();
    entry["Form"] = row.Form;
    // The seeds are three bytes, and a list of two is refused. One of them is zero, which must not
    // be taken for a missing seed.
    entry["Seeds"] = {0x35, 0, 0xC1};
    entry["Utf8"] = row.Utf8;
    if (std::string(row.Form) == "protected") {
        entry["ProtectedKey"] = 0x5A;
        entry["ProtectedExtra"] = "00ff10";
    }
    entry["Data"] = SampleData(kind);
    return entry;
}

TEST_F(GameJsonTest, EveryKindFormAndEncodingRoundTrips) {
    for (FileKind kind : AllKinds) {
        for (const FormRow& row : FormRows) {
            SCOPED_TRACE(std::string(GameJson::FileKindName(kind)) + " " + row.Form +
                         (row.Utf8 ? " utf8" : " cp932"));
            Json entry = Entry(kind, row);
            // Six of the 36 combinations end here: four for common event inserts and two for maps.
            // They must be refused when building, before there is a file to read.
            if (FormImpossible(kind, row.Form)) {
                EXPECT_THROW(GameJson::BuildDataFile(entry, kind, "entry"), GameJson::Error);
                continue;
            }
            Json read = RoundTrip(entry, kind);
            EXPECT_EQ(read["Kind"], GameJson::FileKindName(kind));
            EXPECT_EQ(read["Utf8"], row.Utf8);
            // Inserts have the plain form alone, so there is no form to compare for them.
            if (kind != FileKind::CommonInsert) {
                EXPECT_EQ(read["Form"], row.Form);
                if (std::string(row.Form) == "protected") {
                    EXPECT_EQ(read["ProtectedKey"], 0x5A);
                    // A database keeps the seed of its ".project" file in the first extra byte.
                    if (kind == FileKind::Database) {
                        // The entry gives 00ff10. For a database the first byte is replaced by the
                        // seed, 0x5A, the same number as the key in this entry, while ff and 10
                        // stay as given.
                        EXPECT_EQ(read["ProtectedExtra"], "5aff10");
                        EXPECT_EQ(read["ProjectSeed"], 0x5A);
                    } else {
                        EXPECT_EQ(read["ProtectedExtra"], "00ff10");
                    }
                }
            }
            EXPECT_EQ(read["Data"], entry["Data"]) << read["Data"].dump(1);
        }
    }
}

TEST_F(GameJsonTest, OtherCodePagesRoundTripInTheirDataLanguage) {
    // Language 2 stores code page 949 both in Game.dat (its own byte 17) and in the other files.
    struct Row {
        std::int32_t Language;
        const char* Text;
    } rows[] = {{2, "한국어 지도"}, {3, "繁體中文"}, {4, "简体中文"}, {5, "Café Ünïcödé"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Text);
        // Must be set anew in each round, because the Game.dat half further down puts it back to
        // 1. The map has no language of its own and is converted by this global.
        g_DataLanguage = row.Language;
        MapData map = SampleMap();
        // Every converted text in the language's own characters.
        map.Name = map.Events[0].Name = map.Events[0].Pages[0].GraphicFile = row.Text;
        map.Events[0].Pages[0].Commands[0].Texts = {row.Text, ""};
        Json entry = {{"Utf8", false}, {"Data", GameJson::ToJson(map)}};
        EXPECT_EQ(RoundTrip(entry, FileKind::Map)["Data"], entry["Data"]);

        BasicGameInfo info = SampleGameInfo();
        // The language goes into the settings of the record itself. With the global then set to 1,
        // the title survives only if both building and reading follow this setting.
        info.Setting(SettingDataLanguage) = static_cast<std::uint8_t>(row.Language);
        info.Text(TextGameTitle) = info.Texts[TextFontFirst] = row.Text;
        g_DataLanguage = 1; // Game.dat takes its language from its own settings
        entry = {{"Utf8", false}, {"Data", GameJson::ToJson(info)}};
        EXPECT_EQ(RoundTrip(entry, FileKind::GameDat)["Data"], entry["Data"]);
    }
}

TEST_F(GameJsonTest, TilesetVersionsAreReadAndUpgraded) {
    // Flags 0x10 and 0x100 gain 0x200 below version 3; tags and flags grow by 8 below 3
    // and by 16 below 4; images beyond what a version stores read empty.
    struct Row {
        int Version;
        std::size_t Images;
        std::vector<std::int32_t> Flags;
        std::size_t Added;
    } rows[] = {
        {1, 8, {0x210, 0x01, 0x80}, 24},
        {2, 8, {0x210, 0x01, 0x80}, 24},
        {3, 16, {0x10, 0x01, 0x80}, 16},
        {4, 32, {0x10, 0x01, 0x80}, 0},
    };
    // One tileset is enough here. Its flags are replaced because version 1 stores a byte for each,
    // which the sample's large flags would not fit.
    TilesetList list = SampleTilesets();
    list.resize(1);
    list[0].Flags = {0x10, 0x01, 0x80};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Version);
        for (const char* form : {"plain", "scrambled", "protected"}) {
            Json entry = {{"Form", form}, {"Version", row.Version}, {"Data", ListJson(list)}};
            Json read = RoundTrip(entry, FileKind::TileSet);
            EXPECT_EQ(read["Version"], row.Version);
            TilesetRecord expected = list[0];
            // Worked for version 1: images from index 8 on are cleared, flag 0x10 is expected as
            // 0x10 + 0x200 = 0x210, and 24 zeros are appended to both lists, making each 27 long.
            // The added flags are plain zeros and gain nothing from the upgrade.
            for (std::size_t i = row.Images; i < TilesetImageCount; ++i) expected.ImageNames[i].clear();
            expected.Flags = row.Flags;
            expected.Flags.insert(expected.Flags.end(), row.Added, 0);
            expected.TagNumbers.insert(expected.TagNumbers.end(), row.Added, 0);
            EXPECT_EQ(read["Data"], Json::array({GameJson::ToJson(expected)}));
        }
    }
    // Version 1 keeps one byte per flag: a larger flag cannot be written.
    Json entry = {{"Version", 1}, {"Data", ListJson(SampleTilesets())}};
    EXPECT_THROW(GameJson::BuildDataFile(entry, FileKind::TileSet, "entry"), GameJson::Error);
}

TEST_F(GameJsonTest, CommonEventMarkerVersionsReadWhatTheyStore) {
    // A record ending at marker n keeps the defaults of every later section.
    const CommonEventData full = SampleCommonEvents()[1];
    // Each stopping point is combined with each version byte, since what is stored depends on the
    // marker and not on that byte.
    for (int lastMarker = 1; lastMarker <= 5; ++lastMarker) {
        for (std::uint8_t versionByte : CommonEventVersionBytes) {
            SCOPED_TRACE(testing::Message() << "marker " << lastMarker << " version " << int(versionByte));
            Json entry = {{"Form", "scrambled"},
                          {"LastMarker", lastMarker},
                          {"VersionByte", versionByte},
                          {"EndByte", lastMarker % 2 ? 0x8F : 0x90},
                          {"Data", Json::array({GameJson::ToJson(full)})}};
            Json read = RoundTrip(entry, FileKind::CommonEvent);
            EXPECT_EQ(read["VersionByte"], versionByte);
            CommonEventData expected = full;
            const CommonEventData defaults;
            // The tests below add up rather than exclude each other. A record ending at marker 3
            // keeps its editor data, extra number and self variable names, but loses both extra
            // texts and the return slot.
            if (lastMarker < 2) {
                expected.EditorTexts = defaults.EditorTexts;
                expected.EditorBytes = defaults.EditorBytes;
                expected.EditorTextLists = defaults.EditorTextLists;
                expected.EditorNumberLists = defaults.EditorNumberLists;
                expected.EditorNumbers = defaults.EditorNumbers;
            }
            if (lastMarker < 3) {
                expected.ExtraNumber = defaults.ExtraNumber;
                expected.SelfVariableNames = defaults.SelfVariableNames;
            }
            if (lastMarker < 4) expected.ExtraText1 = defaults.ExtraText1;
            if (lastMarker < 5) {
                expected.ExtraText2 = defaults.ExtraText2;
                expected.ReturnSlot = defaults.ReturnSlot;
            }
            // The record was number 1 in the sample, but it is alone in this list, and reading
            // numbers it by its index.
            expected.Number = 0;
            EXPECT_EQ(read["Data"], Json::array({GameJson::ToJson(expected)}));
        }
    }
}

TEST_F(GameJsonTest, DatabaseVersionsReadWhatTheyStore) {
    // The oldest version stores a definition only up to its description; the rest reads as
    // one empty entry per item.
    const Game_Database full = SampleDatabase();
    // The end byte in the entry stays at the oldest version for all three, so it need not agree
    // with the version byte for the file to be read.
    for (std::uint8_t version : {DbFileVersionOldest, DbFileVersionDefault, DbFileVersionNewest}) {
        for (const char* form : {"plain", "protected"}) {
            SCOPED_TRACE(testing::Message() << int(version) << " " << form);
            Json entry = {{"Form", form},
                          {"VersionByte", version},
                          {"EndByte", DbFileVersionOldest},
                          {"ProjectSeed", 0x81},
                          {"Data", GameJson::ToJson(full)}};
            Json read = RoundTrip(entry, FileKind::Database);
            EXPECT_EQ(read["VersionByte"], version);
            Game_Database expected = full;
            // For the first definition the four item names give four empty setting texts, four
            // empty choice lists of each sort and four zero defaults. The second has no items and
            // gets empty lists. Item names themselves are stored by this version and stay.
            if (version == DbFileVersionOldest) {
                for (DbTypeDef& def : expected.Defs) {
                    const DbTypeDef defaults;
                    std::size_t items = def.ItemNames.size();
                    def.SettingCodes = defaults.SettingCodes;
                    def.SettingTexts.assign(items, "");
                    def.ChoiceTexts.assign(items, {});
                    def.ChoiceValues.assign(items, {});
                    def.ItemDefaults.assign(items, 0);
                }
            }
            EXPECT_EQ(read["Data"], GameJson::ToJson(expected));
        }
    }
    // Rows shorter than the items are stored filled up; longer ones are refused.
    Json entry =
        Json::parse(R"({"Data": {"Types": [{"ItemIds": [1000, 1001, 2000], "Rows": [{"Ints": [4]}, {}]}]}})");
    // The items call for two numbers and one string. The first row has its 4 completed with a zero
    // and an empty string; the second, given as nothing at all, is filled entirely.
    EXPECT_EQ(RoundTrip(entry, FileKind::Database)["Data"]["Types"][0]["Rows"],
              Json::parse(R"([{"Ints": [4, 0], "Strings": [""]}, {"Ints": [0, 0], "Strings": [""]}])"));
    // One number item but two numbers in the row: dropping the second silently would lose data, so
    // the description is refused.
    entry = Json::parse(R"({"Data": {"Types": [{"ItemIds": [1000], "Rows": [{"Ints": [1, 2]}]}]}})");
    EXPECT_THROW(RoundTrip(entry, FileKind::Database), GameJson::Error);
    // A missing or damaged ".project" half is refused.
    std::vector<std::uint8_t> project;
    // This half stays whole in all the cases below, so a refusal can come only from the project
    // half.
    std::vector<std::uint8_t> dat =
        GameJson::BuildDataFile({{"Data", GameJson::ToJson(full)}}, FileKind::Database, "entry", &project);
    // Length 0 stands for the missing half, the others for a cut in the header region, in the
    // middle and one byte before the end. The casts give the list a single element type, which a
    // braced list in a loop requires.
    for (std::size_t cut : {std::size_t(0), std::size_t(3), project.size() / 2, project.size() - 1}) {
        std::vector<std::string> messages;
        EXPECT_THROW(
            GameJson::ReadDataFile(dat, FileKind::Database, "db", messages,
                                   std::vector<std::uint8_t>(project.begin(), project.begin() + cut)),
            GameJson::Error)
            << cut;
    }
}

TEST_F(GameJsonTest, ReadingAppliesTheEnginesUpgrades) {
    // Values and settings are given by name or by index as text, and what is expected is listed by
    // index, because a dump writes the values as a plain list.
    struct Row {
        const char* Name;
        bool Utf8;
        Json Values; // given
        Json Settings;
        std::vector<std::pair<int, int>> Expected; // value index, value read
    } rows[] = {
        {"code page data version",
         false,
         {{"GameDataVersion", 10000}},
         Json::object(),
         {{ValueGameDataVersion, 229}}},
        {"UTF-8 data version",
         true,
         {{"GameDataVersion", 10000}},
         Json::object(),
         {{ValueGameDataVersion, 10000}}},
        {"move values at least 1", true, {{"1", 0}, {"14", -5}}, Json::object(), {{1, 1}, {14, 1}}},
        {"screen clamped",
         true,
         {{"ScreenWidth", 50}, {"ScreenHeight", 2000}},
         {{"CustomScreenSize", 1}},
         {{ValueScreenWidth, 100}, {ValueScreenHeight, 1440}}},
        {"screen from chip size",
         true,
         {{"ScreenWidth", 1000}},
         {{"ChipSize", 16}, {"CustomScreenSize", 0}},
         {{ValueScreenWidth, 320}, {ValueScreenHeight, 240}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        Json entry = {{"Utf8", row.Utf8}, {"Data", {{"Values", row.Values}, {"Settings", row.Settings}}}};
        Json read = RoundTrip(entry, FileKind::GameDat);
        // Checks just the values named in the row; the rest of the record is covered by the round
        // trip tests.
        for (auto [index, value] : row.Expected) EXPECT_EQ(read["Data"]["Values"][index], value) << index;
    }
}

TEST_F(GameJsonTest, SmallDescriptionsTakeTheRecordsDefaults) {
    // Game.dat entries by name, index or list; everything else stays at the defaults.
    Json entry = {{"Data",
                   {{"Settings", {{"FrameRate", 30}, {"2", 7}}},
                    {"Texts", {{"GameTitle", "Sample"}}},
                    {"Values", Json::array({0, 2})}}}};
    Json read = RoundTrip(entry, FileKind::GameDat);
    // The list in the entry fills values from the front, so its 2 lands at index 1. Its leading 0
    // is not repeated here because the record already starts with it.
    BasicGameInfo expected;
    expected.Setting(SettingFrameRate) = 30;
    expected.Settings[2] = 7;
    expected.Text(TextGameTitle) = "Sample";
    expected.Values[1] = 2;
    EXPECT_EQ(read["Data"], GameJson::ToJson(expected));

    // A map named by its size alone: empty layers of that size, no events.
    entry = {{"Data", {{"Name", "Field"}, {"Width", 5}, {"Height", 2}}}};
    read = RoundTrip(entry, FileKind::Map);
    EXPECT_EQ(read["VersionByte"], "f");
    EXPECT_EQ(
        read["Data"]["Layers"],
        Json::array(
            {Json::array(
                 {{100000, 100000}, {100000, 100000}, {100000, 100000}, {100000, 100000}, {100000, 100000}}),
             Json::array(
                 {{100000, 100000}, {100000, 100000}, {100000, 100000}, {100000, 100000}, {100000, 100000}}),
             Json::array({{100000, 100000},
                          {100000, 100000},
                          {100000, 100000},
                          {100000, 100000},
                          {100000, 100000}})}));

    // The other map version and a map stored without tiles read the same.
    MapData map = SampleMap();
    // A file without tiles can only read back as empty layers, so the sample's numbered tiles must
    // be cleared first or the comparison would fail for a good reader.
    for (auto& layer : map.Layers)
        for (auto& column : layer) column.assign(column.size(), MapEmptyTile);
    entry = {{"VersionByte", "e"}, {"OmitTiles", true}, {"Data", GameJson::ToJson(map)}};
    read = RoundTrip(entry, FileKind::Map);
    EXPECT_EQ(read["VersionByte"], "e");
    EXPECT_EQ(read["Data"], entry["Data"]);

    // Texts that are not UTF-8 keep their bytes.
    entry = {{"Data", {{"Name", {{"Hex", "ff41fe"}}}}}};
    EXPECT_EQ(RoundTrip(entry, FileKind::Map)["Data"]["Name"], Json({{"Hex", "ff41fe"}}));
}

// The record a description's data makes, as JSON: every field it leaves out at its default.
template <class T> Json AsRecord(const Json& data) {
    // Goes through the record without making a file, which gives an expectation independent of the
    // writer and reader. The last argument of FromJson names the place that an error message would
    // point to.
    T record;
    GameJson::FromJson(data, record, "data");
    return GameJson::ToJson(record);
}

template <class T> Json AsRecordList(const Json& data) {
    Json list = Json::array();
    for (const Json& item : data) list.push_back(AsRecord<T>(item));
    return list;
}

TEST_F(GameJsonTest, SmallDescriptionsDumpBackAsTheirRecords) {
    // Lists the readers never shrink (editor lists, page bytes) are filled up by the mapping,
    // so what a description leaves short reads back as the record it made.
    const char* const commonEvents =
        R"([{"Name": "a", "Commands": [{"Ints": [-1]}], "ByteList": [], "EditorTexts": ["x"],
             "EditorTextLists": [["y"]], "EditorNumberLists": [[1]], "EditorNumbers": [1],
             "SelfVariableNames": ["s"]}, {}])";
    // The function pointer carries the record type, which differs from row to row, so a single
    // loop can work out the expectation for every kind.
    struct Row {
        FileKind Kind;
        const char* Data;
        Json (*Expected)(const Json&);
    } rows[] = {
        {FileKind::GameDat, R"({"Texts": {"GameTitle": "T"}, "Values": {"GameDataVersion": 300}})",
         AsRecord<BasicGameInfo>},
        {FileKind::CommonEvent, commonEvents, AsRecordList<CommonEventData>},
        {FileKind::CommonInsert, commonEvents, AsRecordList<CommonEventData>},
        {FileKind::TileSet, R"([{"Name": "t", "ImageNames": ["a.png"]}, {}])", AsRecordList<TilesetRecord>},
        {FileKind::Map, R"({"Events": [{"Id": 1, "Pages": [{"Bytes": [], "Commands": [{"Ints": [-1]}]}]}]})",
         AsRecord<MapData>},
        {FileKind::Database, R"({"Types": [{"ItemIds": [1000], "Rows": [{}]}, {}], "Defs": [{"Name": "d"}]})",
         AsRecord<Game_Database>},
        // Items without rows: the type's default row takes the items' shape.
        {FileKind::Database, R"({"Types": [{"ItemIds": [1000, 1001]}]})", AsRecord<Game_Database>},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(GameJson::FileKindName(row.Kind));
        Json data = Json::parse(row.Data);
        Json expected = row.Expected(data);
        // A record list's numbers are its indexes.
        if (expected.is_array() && row.Kind != FileKind::TileSet)
            for (std::size_t i = 0; i < expected.size(); ++i) expected[i]["Number"] = i;
        // A difference here means that writing and reading changed something the mapping alone did
        // not, for example a short list that the reader lengthened.
        EXPECT_EQ(RoundTrip({{"Data", data}}, row.Kind)["Data"], expected);
    }
}

TEST_F(GameJsonTest, KindsAreToldByNameAndContent) {
    for (FileKind kind : AllKinds) {
        SCOPED_TRACE(GameJson::FileKindName(kind));
        for (const FormRow& row : FormRows) {
            if (FormImpossible(kind, row.Form)) continue;
            std::vector<std::uint8_t> project;
            std::vector<std::uint8_t> file =
                GameJson::BuildDataFile(Entry(kind, row), kind, "entry", &project);
            // The name is one that tells nothing, so the content has to decide, whatever the form
            // and encoding. Scrambled and protected files must be recognised as well as plain
            // ones.
            EXPECT_EQ(GameJson::DetectFileKind("unnamed.bin", file), kind) << row.Form;
        }
    }
    // Names in other letter cases, with either kind of slash or with no folder at all are
    // accepted. A ".dat" ending is not enough, as the last row shows.
    struct Row {
        const char* Name;
        std::optional<FileKind> Kind;
    } rows[] = {
        {"Data/BasicData/GAME.DAT", FileKind::GameDat}, {"BasicData\\CommonEvent.dat", FileKind::CommonEvent},
        {"tilesetdata.dat", FileKind::TileSet},         {"MapData/Map001.mps", FileKind::Map},
        {"menu.Common", FileKind::CommonInsert},        {"BasicData/SysDataBase.dat", FileKind::Database},
        {"CDataBase.project", FileKind::Database},      {"Other.dat", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(GameJson::FileKindFromFileName(row.Name), row.Kind) << row.Name;
    // With no bytes, or bytes that fit no format, the answer is an empty optional and not an
    // exception.
    EXPECT_EQ(GameJson::DetectFileKind("x", {}), std::nullopt);
    EXPECT_EQ(GameJson::DetectFileKind("x", std::vector<std::uint8_t>(64, 0xEE)), std::nullopt);
}

TEST_F(GameJsonTest, DamagedFilesAreRefusedWithoutEndingTheProcess) {
    // Every cut of every kind is refused; a flipped body byte fails the checksum of the
    // checksummed kinds. The bytes come from memory, so there is nothing to rename.
    for (FileKind kind : AllKinds) {
        for (const char* form : {"plain", "scrambled"}) {
            if (FormImpossible(kind, form)) continue;
            SCOPED_TRACE(std::string(GameJson::FileKindName(kind)) + " " + form);
            Json entry = Entry(kind, {form, false});
            std::vector<std::uint8_t> project;
            const std::vector<std::uint8_t> file = GameJson::BuildDataFile(entry, kind, "entry", &project);
            // Limits the work on large files. For 3000 bytes the step is 3000 / 150 + 1 = 21: the
            // first 64 lengths are tried one by one and the rest in about 140 steps. The full
            // length is never reached, since that file would be valid.
            std::size_t step = file.size() / 150 + 1;
            for (std::size_t cut = 0; cut < file.size(); cut += (cut < 64 ? 1 : step)) {
                std::vector<std::uint8_t> part(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(cut));
                std::vector<std::string> messages;
                // The project half is passed whole, so for a database it is the cut in the main
                // half that must be noticed.
                EXPECT_THROW(GameJson::ReadDataFile(part, kind, "cut", messages, project), GameJson::Error)
                    << cut;
            }
            // These two kinds have no checksum, so a changed byte in them may still read as valid
            // data and no refusal can be demanded.
            if (kind == FileKind::GameDat || kind == FileKind::CommonInsert) continue;
            std::vector<std::uint8_t> flipped = file;
            flipped[flipped.size() / 2] ^= 0x01;
            std::vector<std::string> messages;
            EXPECT_THROW(GameJson::ReadDataFile(flipped, kind, "flipped", messages, project),
                         GameJson::Error);
        }
    }
}

TEST_F(GameJsonTest, BadEntriesAreRefusedWithWhere) {
    // Where is a piece of the expected error text, mostly the path to the field at fault. Checking
    // it makes sure that the entry is refused for the intended reason and not for some other
    // mistake in the row.
    struct Row {
        FileKind Kind;
        const char* Entry;
        const char* Where;
    } rows[] = {
        {FileKind::Map, R"({"Data": {"Widht": 3}})", "unknown field \"Widht\""},
        {FileKind::Map, R"({"Form": "secret", "Data": {}})", "entry.Form"},
        {FileKind::Map, R"({"Seeds": [1, 2], "Data": {}})", "entry.Seeds"},
        {FileKind::Map, R"({"Data": {"Events": [{"Pages": [{"Direction": 300}]}]}})", "Pages[0].Direction"},
        {FileKind::Map, R"({"Data": {"Width": 2, "Height": 1, "Layers": [[[1]], [[1]], [[1]]]}})",
         "Layers[0]"},
        {FileKind::Map, R"({"Data": {"Width": 100000}})", "out of range"},
        {FileKind::Map, R"({"Data": {"Name": 5}})", "entry.Data.Name"},
        {FileKind::Map, R"({"Data": {"Name": {"Hex": "abc"}}})", "pairs"},
        {FileKind::Map, R"({})", "no \"Data\""},
        {FileKind::Map, R"({"Form": "protected", "Data": {}})", "no protected form"},
        {FileKind::GameDat, R"({"Data": {"Settings": {"NoSuchSetting": 1}}})", "NoSuchSetting"},
        {FileKind::GameDat, R"({"Data": {"Values": {"99999": 1}}})", "99999"},
        {FileKind::TileSet, R"({"Version": 5, "Data": []})", "entry.Version"},
        {FileKind::TileSet, R"({"Data": [{"TagNumbers": [256]}]})", "TagNumbers[0]"},
        {FileKind::CommonEvent, R"({"LastMarker": 0, "Data": []})", "LastMarker"},
        {FileKind::CommonEvent, R"({"Data": [{"Commands": [{"Routes": [{}, {}]}]}]})", "at most one route"},
        {FileKind::CommonEvent, R"({"Data": {"Name": "not a list"}})", "expected a list of records"},
        {FileKind::CommonInsert, R"({"Form": "scrambled", "Data": []})", "plain form"},
        {FileKind::Database, R"({"VersionByte": 190, "Data": {}})", "entry.VersionByte"},
        {FileKind::Database, R"({"Data": {"Types": [{"FormatMarker": 3}]}})", "FormatMarker"},
        {FileKind::Database, R"({"Data": {"Defs": [{"ChoiceValues": [["a"]]}]}})", "ChoiceValues[0][0]"},
    };
    // Texts longer than their fields.
    Json tooLong = Json::parse(R"({"Data": [{}]})");
    // Built in code because a literal of 600 letters would be unreadable. The JSON itself is
    // valid; the refusal comes from the limit of the field.
    tooLong["Data"][0]["Name"] = std::string(600, 'a');
    EXPECT_THROW(GameJson::BuildDataFile(tooLong, FileKind::CommonEvent, "entry"), GameJson::Error);
    for (const Row& row : rows) {
        // A plain EXPECT_THROW would not show the message, so the error is caught by hand.
        // Reaching ADD_FAILURE means that the entry was accepted.
        try {
            std::vector<std::uint8_t> project;
            GameJson::BuildDataFile(Json::parse(row.Entry), row.Kind, "entry", &project);
            ADD_FAILURE() << "accepted " << row.Entry;
        } catch (const GameJson::Error& error) {
            EXPECT_NE(std::string(error.what()).find(row.Where), std::string::npos) << error.what();
        }
    }
}

TEST_F(GameJsonTest, GameFolderPathsStayInsideTheOutputFolder) {
    TestSupport::TempFolder temp;
    // Deliberately not created: its absence after each refused description proves that nothing was
    // written.
    const std::filesystem::path out = temp.File("game");
    std::filesystem::create_directories(temp.File("src/art"));
    TestSupport::WriteBytes(temp.File("src/art/a.png"), {1, 2, 3});
    TestSupport::WriteBytes(temp.File("secret.txt"), {9});
    // A valid file comes first in every description below. Were files written as they are checked,
    // this one would already be on disk when the bad part is met. It names no kind, so its file
    // name has to tell it.
    const Json good = {{"Path", "BasicData/TileSetData.dat"}, {"Data", Json::array()}};
    // The cases cover parent folders, absolute paths, a drive letter and a backslash, in targets
    // as well as in copy sources, then a source that does not exist, a file name that tells no
    // kind and an unknown field.
    const Json bad[] = {
        {{"Files", {good, {{"Path", "../escape.dat"}, {"Kind", "Map"}, {"Data", Json::object()}}}}},
        {{"Files", {good, {{"Path", "/tmp/escape.mps"}, {"Data", Json::object()}}}}},
        {{"Files", {good, {{"Path", "MapData/../../escape.mps"}, {"Data", Json::object()}}}}},
        {{"Files", {good, {{"Path", "C:/escape.mps"}, {"Data", Json::object()}}}}},
        {{"Files", {good}}, {"DataFolder", "../"}},
        {{"Files", {good}}, {"Copy", {"../secret.txt"}}},
        {{"Files", {good}}, {"Copy", {{{"From", "art/a.png"}, {"To", "..\\a.png"}}}}},
        {{"Files", {good}}, {"Copy", {{{"From", "/etc/hostname"}}}}},
        {{"Files", {good}}, {"Copy", {"art/missing.png"}}},
        {{"Files", {good, {{"Path", "MapData/x.bin"}, {"Data", Json::object()}}}}},
        {{"Files", {good}}, {"Extra", 1}},
    };
    for (const Json& description : bad) {
        EXPECT_THROW(GameJson::BuildGameFolder(description, temp.File("src"), out), GameJson::Error)
            << description.dump();
        EXPECT_FALSE(std::filesystem::exists(out)) << description.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(temp.File("escape.dat")));

    // A folder of the output that links elsewhere does not carry files out of it.
    const std::filesystem::path linked = temp.File("linked"), elsewhere = temp.File("elsewhere");
    std::filesystem::create_directories(linked);
    std::filesystem::create_directories(elsewhere);
    // With no "DataFolder" given, files go below "Data", which here is a link. The path text looks
    // harmless, so the check has to consider where the folder really leads.
    std::filesystem::create_directory_symlink(elsewhere, linked / "Data");
    EXPECT_THROW(GameJson::BuildGameFolder({{"Files", {good}}}, temp.File("src"), linked), GameJson::Error);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    // Nor does a link that leads to a file not made yet.
    const std::filesystem::path dangling = temp.File("dangling");
    std::filesystem::create_directories(dangling / "Data/BasicData");
    // The target of this link does not exist, so an ordinary existence check, which follows links,
    // would report the file as absent. Opening it for writing could then create "stolen.dat" in
    // the other folder.
    std::filesystem::create_symlink(elsewhere / "stolen.dat", dangling / "Data/BasicData/TileSetData.dat");
    EXPECT_THROW(GameJson::BuildGameFolder({{"Files", {good}}}, temp.File("src"), dangling), GameJson::Error);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));

    // Paths under "Files" are relative to the data folder, while copy targets are relative to the
    // output folder and must name the data folder themselves. A copy given as a bare string keeps
    // its path. The defaults apply where a file sets nothing, so the map's own "plain" wins.
    const Json description = {
        {"DataFolder", "Game Data"},
        {"Defaults", {{"Form", "scrambled"}}},
        {"Files", {good, {{"Path", "MapData/Map001.mps"}, {"Form", "plain"}, {"Data", Json::object()}}}},
        {"Copy", {"art/a.png", {{"From", "art/a.png"}, {"To", "Game Data/Picture/b.png"}}}},
    };
    auto written = GameJson::BuildGameFolder(description, temp.File("src"), out);
    // The list is relative to the output folder, with files first and copies after them, each in
    // the order of the description.
    EXPECT_EQ(written,
              (std::vector<std::string>{"Game Data/BasicData/TileSetData.dat", "Game Data/MapData/Map001.mps",
                                        "art/a.png", "Game Data/Picture/b.png"}));
    EXPECT_EQ(TestSupport::ReadBytes((out / "Game Data/Picture/b.png").string()),
              (std::vector<std::uint8_t>{1, 2, 3}));
    std::vector<std::string> messages;
    Json read =
        GameJson::ReadDataFile(TestSupport::ReadBytes((out / "Game Data/BasicData/TileSetData.dat").string()),
                               FileKind::TileSet, "t", messages);
    EXPECT_EQ(read["Form"], "scrambled");
    read = GameJson::ReadDataFile(TestSupport::ReadBytes((out / "Game Data/MapData/Map001.mps").string()),
                                  FileKind::Map, "m", messages);
    EXPECT_EQ(read["Form"], "plain");
}

// A description nests up to 256 levels, lists and objects alike; one level more is refused.
// Brackets inside texts and comments are no levels.
TEST_F(GameJsonTest, DescriptionsNestUpTo256Levels) {
    // Both sorts of bracket are counted towards the same limit, so each is tried at the last
    // accepted depth and one beyond it.
    for (const bool objects : {false, true}) {
        for (const int levels : {256, 257}) {
            SCOPED_TRACE(std::string(objects ? "objects " : "lists ") + std::to_string(levels));
            std::string text;
            // Each list level carries a line comment full of brackets; the line break must end it,
            // or the next real bracket would be part of the comment. If those brackets counted,
            // the limit would be passed long before 256.
            for (int i = 0; i < levels; ++i) text += objects ? "{\"a\": " : "[ // [[{{\n";
            text += "\"[{[{\" /* [[{{ */";
            for (int i = 0; i < levels; ++i) text += objects ? "}" : "]";
            std::istringstream in(text);
            if (levels == 256) {
                const Json read = GameJson::ParseDescription(in);
                const Json* inner = &read;
                // Starts at the outermost level and steps inwards 255 times, which reaches the
                // innermost of the 256. The text is then taken from that one, with its brackets
                // unchanged.
                for (int i = 1; i < levels; ++i) inner = objects ? &inner->at("a") : &inner->at(0);
                EXPECT_EQ(objects ? inner->at("a") : inner->at(0), "[{[{");
            } else {
                try {
                    GameJson::ParseDescription(in);
                    ADD_FAILURE() << "not refused";
                } catch (const GameJson::Error& error) {
                    // The whole message is compared, so a parser error of another sort cannot pass
                    // for the depth limit.
                    EXPECT_STREQ(error.what(), "nested deeper than 256 levels");
                }
            }
        }
    }
}

} // namespace
