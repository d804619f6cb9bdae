#include "data/MapData.h"

#include "DataRecordTestSupport.h"

using namespace DataRecordTest;

namespace {

MapEventDef SampleEvent(std::int32_t id, const std::string& name) {
    MapEventDef event;
    event.Id = id;
    event.Name = name;
    event.X = id;
    event.Y = 2 * id;
    event.Bytes = {1, 2};
    event.Pages.resize(2);
    event.Pages[0].GraphicFile = "歩行.png";
    event.Pages[0].Commands.resize(2);
    event.Pages[0].Commands[0].Ints = {101};
    event.Pages[0].Commands[0].Texts = {kJapaneseText};
    event.Pages[1].Conditions.Bytes[0] = 0x21;
    event.Pages[1].Route.Commands.resize(1);
    event.Pages[1].Route.Commands[0].Code = 4;
    return event;
}

MapData SampleMap() {
    MapData map;
    map.Name = kJapaneseName;
    map.TilesetNumber = 3;
    map.Width = 4;
    map.Height = 3;
    for (int layer = 0; layer < MapLayerCount; ++layer) {
        map.Layers[layer].assign(4, std::vector<std::int32_t>(3, MapEmptyTile));
        for (int x = 0; x < 4; ++x) {
            for (int y = 0; y < 3; ++y) map.Layers[layer][x][y] = layer * 1000 + x * 10 + y;
        }
    }
    map.Events = {SampleEvent(1, "一"), SampleEvent(4, "四")};
    return map;
}

std::vector<std::uint8_t> PlainMap(const MapData& map, MapFileOptions fileOptions = {}) {
    std::vector<std::uint8_t> file;
    EXPECT_TRUE(BuildMapFile(map, DatWriteOptions{}, fileOptions, file));
    return file;
}

} // namespace

class MapFileForms : public DataFileTest, public testing::WithParamInterface<FormCase> {};

TEST_P(MapFileForms, RoundTrip) {
    MapData written = SampleMap();
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildMapFile(written, OptionsFor(GetParam()), {}, file));
    std::string path = Put("Map001.mps", file);
    MapData read;
    ASSERT_TRUE(LoadMapFileAt(path, "Map001.mps", read));
    EXPECT_EQ(read.Name, written.Name);
    EXPECT_EQ(read.TilesetNumber, 3u);
    EXPECT_EQ(read.Width, 4);
    EXPECT_EQ(read.Height, 3);
    EXPECT_EQ(read.EventCount, 2u);
    for (int layer = 0; layer < MapLayerCount; ++layer) EXPECT_EQ(read.Layers[layer], written.Layers[layer]);
    ASSERT_EQ(read.Events.size(), 2u);
    const MapEventDef& event = read.Events[1];
    EXPECT_EQ(event.Id, 4);
    EXPECT_EQ(event.Name, "四");
    EXPECT_EQ(event.X, 4);
    EXPECT_EQ(event.Y, 8);
    EXPECT_EQ(event.Bytes, (std::vector<std::uint8_t>{1, 2}));
    ASSERT_EQ(event.Pages.size(), 2u);
    EXPECT_EQ(event.Pages[0].GraphicFile, "歩行.png");
    EXPECT_EQ(event.Pages[0].Commands[0].Texts, written.Events[1].Pages[0].Commands[0].Texts);
    EXPECT_EQ(event.Pages[0].Commands[1].Code(), EventCommandEndCode);
    EXPECT_EQ(event.Pages[1].Conditions.Bytes[0], 0x21);
    ASSERT_EQ(event.Pages[1].Route.Commands.size(), 1u);
    EXPECT_EQ(event.Pages[1].Route.Commands[0].Code, 4);
    EXPECT_TRUE(g_ShownBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(AllForms, MapFileForms, testing::ValuesIn(AllForms), FormName);

using MapFile = DataFileTest;

TEST_F(MapFile, OmittedTilesAreEmptyAndVersionE) {
    MapFileOptions fileOptions;
    fileOptions.OmitTiles = true;
    fileOptions.VersionByte = 'e';
    MapData read;
    ASSERT_TRUE(LoadMapFileAt(Put("m.mps", PlainMap(SampleMap(), fileOptions)), "m.mps", read));
    for (const auto& layer : read.Layers) {
        ASSERT_EQ(layer.size(), 4u);
        for (const auto& column : layer) EXPECT_EQ(column, std::vector<std::int32_t>(3, MapEmptyTile));
    }
    EXPECT_EQ(read.Events.size(), 2u);
}

TEST_F(MapFile, EventsSortedByIdStably) {
    MapData map = SampleMap();
    map.Events = {SampleEvent(5, "a"), SampleEvent(2, "b"), SampleEvent(9, "c"), SampleEvent(2, "d")};
    MapData read;
    ASSERT_TRUE(LoadMapFileAt(Put("m.mps", PlainMap(map)), "m.mps", read));
    std::vector<std::string> order;
    for (const auto& event : read.Events) order.push_back(std::to_string(event.Id) + event.Name);
    EXPECT_EQ(order, (std::vector<std::string>{"2b", "2d", "5a", "9c"}));
    EXPECT_EQ(FindMapEventIndex(read, 2), 0);
    EXPECT_EQ(FindMapEventIndex(read, 9), 3);
    EXPECT_EQ(FindMapEventIndex(read, 7), -1);
}

TEST_F(MapFile, ZeroPagesKeepDefaultPageAndZeroSize) {
    MapData map = SampleMap();
    map.Width = 0;
    map.Height = 5;
    for (auto& layer : map.Layers) layer.clear();
    // Page count 0 for the first event: its stored pages are dropped and the count patched.
    DataFileWriter event;
    event.Utf8Flag = 1;
    MapEventDef noPages = SampleEvent(1, "一");
    ASSERT_TRUE(WriteMapEventRecord(event, noPages));
    std::vector<std::uint8_t> zeroPageEvent(event.Bytes.begin(),
                                            event.Bytes.begin() + 1 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 2);
    // start, 4 bytes, id, name (length 4: "一" + zero), x, y, page count, byte count, 2 bytes
    ASSERT_EQ(zeroPageEvent[1 + 4 + 4 + 4 + 4 + 4 + 4], 2); // page count
    zeroPageEvent[1 + 4 + 4 + 4 + 4 + 4 + 4] = 0;
    zeroPageEvent.push_back(0); // end byte
    map.Events.clear();
    std::vector<std::uint8_t> empty = PlainMap(map);
    // Header: event count at the end of the map header; the "no tiles" marker; then the events
    // and the end byte.
    std::vector<std::uint8_t> patched(empty.begin(), empty.end() - 1);
    patched.insert(patched.end(), zeroPageEvent.begin(), zeroPageEvent.end());
    patched.push_back(0);
    std::size_t eventCountAt = empty.size() - 1 - 4 - 4;
    patched[eventCountAt] = 1;

    MapData read;
    ASSERT_TRUE(LoadMapFileAt(Put("m.mps", patched), "m.mps", read));
    for (const auto& layer : read.Layers) EXPECT_TRUE(layer.empty());
    ASSERT_EQ(read.Events.size(), 1u);
    ASSERT_EQ(read.Events[0].Pages.size(), 1u);
    EXPECT_EQ(read.Events[0].Pages[0].GraphicTile, -1);
    EXPECT_EQ(read.Events[0].PageCount, 0);
}

TEST_F(MapFile, MapsWithoutTilesStoreTheNoTilesMarker) {
    for (auto [width, height] : {std::pair{0, 5}, std::pair{4, 0}, std::pair{0, 0}}) {
        MapData map = SampleMap();
        map.Width = width;
        map.Height = height;
        SizeMapLayers(map, width, height);
        map.Events.clear();
        const std::vector<std::uint8_t> file = PlainMap(map);
        // The map header ends with the event count; then the int32 -1 and the end byte.
        ASSERT_GE(file.size(), 9u);
        EXPECT_EQ(std::vector<std::uint8_t>(file.end() - 9, file.end()),
                  (std::vector<std::uint8_t>{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0}))
            << width << "x" << height;
        MapData read;
        ASSERT_TRUE(LoadMapFileAt(Put("m.mps", file), "m.mps", read));
        EXPECT_EQ(read.Width, width);
        EXPECT_EQ(read.Height, height);
    }
}

TEST_F(MapFile, Messages) {
    g_UiLanguage = 0;
    MapData read;
    std::vector<std::uint8_t> bad = PlainMap(SampleMap());
    bad[24] = 'g';
    struct Case {
        std::string Path, Name;
        std::u16string Caption;
        std::u16string TextStart;
    } cases[] = {
        {(Folder() / "none").string(), "", u"読み込みエラー", u"マップファイル名が設定されていない"},
        {(Folder() / "none.mps").string(), "none.mps", u"読み込みエラー", u"マップファイル "},
        {Put("bad.mps", bad), "bad.mps", u"マップ移動エラー", u"エラー：マップデータ bad.mps が破損"},
    };
    for (const auto& c : cases) {
        g_ShownBoxes.clear();
        EXPECT_FALSE(LoadMapFileAt(c.Path, c.Name, read));
        ASSERT_EQ(g_ShownBoxes.size(), 1u);
        EXPECT_EQ(g_ShownBoxes[0].Caption, c.Caption);
        EXPECT_EQ(g_ShownBoxes[0].Text.substr(0, c.TextStart.size()), c.TextStart);
    }
}

TEST_F(MapFile, DamagedFilesAreRefused) {
    std::vector<std::uint8_t> good = PlainMap(SampleMap());
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        MapData read;
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(ParseMapFile(bytes, "m.mps", "m.mps", read)) << cut;
    }
    // Sizes whose tiles cannot be in the file, and sizes too large to build even with no tiles stored.
    MapFileOptions omit;
    omit.OmitTiles = true;
    const std::vector<std::uint8_t> omitted = PlainMap(SampleMap(), omit);
    const std::size_t widthAt = 25 + 4 + (std::string(kJapaneseName).size() + 1) + 4;
    struct Case {
        std::int32_t Width, Height;
        bool OmitTiles, Accepted;
    } sizes[] = {
        {1000, 1000, false, false}, {-1, 3, false, false},     {65536, 65536, true, false},
        {16385, 1, true, false},    {2048, 2049, true, false}, {2048, 2048, true, true},
    };
    for (const auto& size : sizes) {
        std::vector<std::uint8_t> bytes = size.OmitTiles ? omitted : good;
        for (int i = 0; i < 4; ++i) {
            bytes[widthAt + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(size.Width) >> (8 * i));
            bytes[widthAt + 4 + i] =
                static_cast<std::uint8_t>(static_cast<std::uint32_t>(size.Height) >> (8 * i));
        }
        MapData read;
        EXPECT_EQ(ParseMapFile(bytes, "m.mps", "m.mps", read), size.Accepted)
            << size.Width << "x" << size.Height;
    }
}

TEST_F(MapFile, ScrambledFormWithZeroSeedsIsReadAsStored) {
    std::vector<std::uint8_t> file = PlainMap(SampleMap());
    for (int i = 10; i < 15; ++i) file[static_cast<std::size_t>(i)] = 0; // no plain magic, no seed
    MapData read;
    ASSERT_TRUE(LoadMapFileAt(Put("m.mps", file), "m.mps", read));
    EXPECT_EQ(read.Name, kJapaneseName);
    EXPECT_EQ(read.Events.size(), 2u);
}

TEST_F(MapFile, FlippedBodyByteRenamesTheFileAndEnds) {
    DatWriteOptions options;
    options.Form = DatFileForm::Scrambled;
    options.Seeds[0] = 0x40;
    options.Seeds[1] = 0x41;
    options.Seeds[2] = 0x42;
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildMapFile(SampleMap(), options, {}, file));
    // A tile id near the end of the body: the file still parses, only the sum differs.
    file[file.size() - 200] ^= 0x40;
    std::string path = Put("Map002.mps", file);
    MapData read;
    EXPECT_EXIT(LoadMapFileAt(path, "Map002.mps", read), testing::ExitedWithCode(1), "");
    EXPECT_TRUE(std::filesystem::exists(path + ".broken"));
    EXPECT_FALSE(std::filesystem::exists(path));
}
