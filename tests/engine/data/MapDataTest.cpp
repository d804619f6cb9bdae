/*
 * Checks that maps survive being written and read back, and that unusable map files are refused
 * with the right message. The first tests build a small sample map in memory, turn it into bytes
 * with BuildMapFile, sometimes patch bytes at computed offsets, and read the result through
 * LoadMapFileAt or ParseMapFile. The last test instead reads files laid out by hand, so an error
 * shared by writer and reader cannot hide itself. Message boxes are observed through g_ShownBoxes,
 * which a test must clear itself when it makes several loads that show one.
 */
#include "data/MapData.h"

#include "DataRecordTestSupport.h"
#include "HandLaidBytes.h"

using namespace DataRecordTest;

namespace {

// X and Y are derived from the id, so an event is recognisable after reading: id 4 gives X 4 and Y
// 8. The two pages set different parts, commands on the first and condition and route on the
// second, so mixing up pages shows.
MapEventDef SampleEvent(std::int32_t id, const std::string& name) {
    MapEventDef event;
    event.Id = id;
    event.Name = name;
    event.X = id;
    event.Y = 2 * id;
    event.Bytes = {1, 2};
    event.Pages.resize(2);
    event.Pages[0].GraphicFile = "歩行.png";
    // Two commands are made but only the first is filled. The second stands for the end of the
    // list, which RoundTrip expects to read back with EventCommandEndCode.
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
            // Layers are indexed by column, then row. The value encodes its own place, so swapped
            // axes or layers cannot go unnoticed: layer 2, x 3, y 2 holds 2032.
            for (int y = 0; y < 3; ++y) map.Layers[layer][x][y] = layer * 1000 + x * 10 + y;
        }
    }
    map.Events = {SampleEvent(1, "一"), SampleEvent(4, "四")};
    return map;
}

// Several tests overwrite bytes of this result at fixed offsets. That works because the default
// options give a plain file without seeds: the body is not scrambled and no sum has to be
// corrected after a patch.
std::vector<std::uint8_t> PlainMap(const MapData& map, MapFileOptions fileOptions = {}) {
    std::vector<std::uint8_t> file;
    // gtest's ASSERT macros need a function returning void, so a failed build is only recorded
    // here and the caller still receives whatever bytes were made.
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
    // SampleMap never sets EventCount, so the 2 has to come from the two entries in Events by way
    // of the file.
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
    // SampleMap's tiles are not empty, yet they must come back as MapEmptyTile: the reader has to
    // build full 4 by 3 layers itself when the file stores none, and still find the events that
    // follow.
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
    // Ids 5, 2, 9, 2 must become 2, 2, 5, 9, with "b" still before "d" because it came first in
    // the file.
    map.Events = {SampleEvent(5, "a"), SampleEvent(2, "b"), SampleEvent(9, "c"), SampleEvent(2, "d")};
    MapData read;
    ASSERT_TRUE(LoadMapFileAt(Put("m.mps", PlainMap(map)), "m.mps", read));
    std::vector<std::string> order;
    for (const auto& event : read.Events) order.push_back(std::to_string(event.Id) + event.Name);
    EXPECT_EQ(order, (std::vector<std::string>{"2b", "2d", "5a", "9c"}));
    // The index refers to the sorted list. For the duplicated id 2 it is the first of the pair,
    // and an id that no event has gives -1.
    EXPECT_EQ(FindMapEventIndex(read, 2), 0);
    EXPECT_EQ(FindMapEventIndex(read, 9), 3);
    EXPECT_EQ(FindMapEventIndex(read, 7), -1);
}

TEST_F(MapFile, ZeroPagesKeepDefaultPageAndZeroSize) {
    MapData map = SampleMap();
    map.Width = 0;
    map.Height = 5;
    // The layers have to agree with the width of 0, which means no columns at all; the file then
    // holds the no-tiles marker instead of tile ids.
    for (auto& layer : map.Layers) layer.clear();
    // Page count 0 for the first event: its stored pages are dropped and the count patched.
    DataFileWriter event;
    // The offsets below count on UTF-8, where the name takes three bytes plus a zero. In code page
    // 932 it would take two plus the zero, and the fields after it would sit one byte earlier.
    event.Utf8Flag = 1;
    MapEventDef noPages = SampleEvent(1, "一");
    ASSERT_TRUE(WriteMapEventRecord(event, noPages));
    std::vector<std::uint8_t> zeroPageEvent(event.Bytes.begin(),
                                            event.Bytes.begin() + 1 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 4 + 2);
    // start, 4 bytes, id, name (length 4: "一" + zero), x, y, page count, byte count, 2 bytes
    ASSERT_EQ(zeroPageEvent[1 + 4 + 4 + 4 + 4 + 4 + 4], 2); // page count
    // The page count starts at byte 1 + 6 * 4 = 25. It is little-endian, so clearing the low byte
    // turns 2 into 0; the check above makes sure the offset really hits it.
    zeroPageEvent[1 + 4 + 4 + 4 + 4 + 4 + 4] = 0;
    zeroPageEvent.push_back(0); // end byte
    map.Events.clear();
    std::vector<std::uint8_t> empty = PlainMap(map);
    // Header: event count at the end of the map header; the "no tiles" marker; then the events
    // and the end byte.
    std::vector<std::uint8_t> patched(empty.begin(), empty.end() - 1);
    patched.insert(patched.end(), zeroPageEvent.begin(), zeroPageEvent.end());
    patched.push_back(0);
    // Counted back from the end of the file without events: one end byte, the four bytes of the
    // marker, then the four of the event count. Writing 1 into the lowest of them announces the
    // event inserted above.
    std::size_t eventCountAt = empty.size() - 1 - 4 - 4;
    patched[eventCountAt] = 1;

    MapData read;
    ASSERT_TRUE(LoadMapFileAt(Put("m.mps", patched), "m.mps", read));
    for (const auto& layer : read.Layers) EXPECT_TRUE(layer.empty());
    ASSERT_EQ(read.Events.size(), 1u);
    ASSERT_EQ(read.Events[0].Pages.size(), 1u);
    EXPECT_EQ(read.Events[0].Pages[0].GraphicTile, -1);
    // PageCount keeps the 0 stored in the file while Pages holds one default page, so the two can
    // differ and PageCount must not be taken for the size of Pages.
    EXPECT_EQ(read.Events[0].PageCount, 0);
}

TEST_F(MapFile, MapsWithoutTilesStoreTheNoTilesMarker) {
    for (auto [width, height] : {std::pair{0, 5}, std::pair{4, 0}, std::pair{0, 0}}) {
        MapData map = SampleMap();
        map.Width = width;
        map.Height = height;
        SizeMapLayers(map, width, height);
        map.Events.clear();
        // The file options stay at their defaults, so the marker checked below results from the
        // map's size and not from OmitTiles.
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
    // Byte 24 is the version byte, after the 20-byte header and one 32-bit integer. The value 'g'
    // is not accepted, unlike the 'e' and 'f' used in other tests.
    bad[24] = 'g';
    // A folder in the place of a map file is there but cannot be read: the box says why.
    std::filesystem::create_directory(Folder() / "folder.mps");
    struct Case {
        std::string Path, Name;
        std::u16string Caption;
        std::u16string TextStart;
        // True when the text must also give the reason for a failed read. The check below compares
        // both ways, so a merely missing file must not show such a reason.
        bool Unreadable;
    } cases[] = {
        {(Folder() / "none").string(), "", u"読み込みエラー", u"マップファイル名が設定されていない", false},
        {(Folder() / "none.mps").string(), "none.mps", u"読み込みエラー", u"マップファイル ", false},
        {(Folder() / "folder.mps").string(), "folder.mps", u"読み込みエラー", u"マップファイル ", true},
        {Put("bad.mps", bad), "bad.mps", u"マップ移動エラー", u"エラー：マップデータ bad.mps が破損", false},
    };
    for (const auto& c : cases) {
        // The boxes pile up across loads; without clearing them the count of exactly one would
        // fail from the second case on.
        g_ShownBoxes.clear();
        EXPECT_FALSE(LoadMapFileAt(c.Path, c.Name, read));
        ASSERT_EQ(g_ShownBoxes.size(), 1u);
        EXPECT_EQ(g_ShownBoxes[0].Caption, c.Caption);
        EXPECT_EQ(g_ShownBoxes[0].Text.substr(0, c.TextStart.size()), c.TextStart);
        EXPECT_EQ(g_ShownBoxes[0].Text.find(u"\r\n\r\n(ファイル読み込みエラー: ") != std::u16string::npos,
                  c.Unreadable)
            << c.Name;
    }
}

TEST_F(MapFile, DamagedFilesAreRefused) {
    std::vector<std::uint8_t> good = PlainMap(SampleMap());
    // Tries each shorter length, from no bytes at all to a file lacking just its end byte. The
    // loop stops before the full size, which is valid.
    for (std::size_t cut = 0; cut < good.size(); ++cut) {
        MapData read;
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(ParseMapFile(bytes, "m.mps", "m.mps", read)) << cut;
    }
    // Sizes whose tiles cannot be in the file, and sizes too large to build even with no tiles stored.
    MapFileOptions omit;
    omit.OmitTiles = true;
    const std::vector<std::uint8_t> omitted = PlainMap(SampleMap(), omit);
    // The width follows the 20-byte header, a 32-bit integer and the version byte (25 in all),
    // then the name's length, the name with its closing zero, and the tileset number. The height
    // comes four bytes later.
    const std::size_t widthAt = 25 + 4 + (std::string(kJapaneseName).size() + 1) + 4;
    struct Case {
        // The cases probe separate limits. 65536 x 65536 is 2^32 cells, which wraps to 0 in 32
        // bits. 16385 x 1 has few cells but too long a side. 2048 x 2048 is 4194304 cells and is
        // accepted, while one more row is refused.
        std::int32_t Width, Height;
        bool OmitTiles, Accepted;
    } sizes[] = {
        {1000, 1000, false, false}, {-1, 3, false, false},     {65536, 65536, true, false},
        {16385, 1, true, false},    {2048, 2049, true, false}, {2048, 2048, true, true},
    };
    for (const auto& size : sizes) {
        std::vector<std::uint8_t> bytes = size.OmitTiles ? omitted : good;
        for (int i = 0; i < 4; ++i) {
            // Stored lowest byte first: 1000 is 0x3E8 and becomes E8 03 00 00. The cast to
            // unsigned comes before the shift so that -1 gives four FF bytes.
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
    // Bytes 10 to 14 hold the magic of the plain form. Without it the file counts as scrambled,
    // but with seeds of zero the body must be taken unchanged.
    for (int i = 10; i < 15; ++i) file[static_cast<std::size_t>(i)] = 0; // no plain magic, no seed
    MapData read;
    ASSERT_TRUE(LoadMapFileAt(Put("m.mps", file), "m.mps", read));
    EXPECT_EQ(read.Name, kJapaneseName);
    EXPECT_EQ(read.Events.size(), 2u);
}

TEST_F(MapFile, FlippedBodyByteRenamesTheFileAndEnds) {
    DatWriteOptions options;
    options.Form = DatFileForm::Scrambled;
    // Seeds other than zero are needed here, since a file without seeds has no sum to check and
    // the flipped byte would go unnoticed.
    options.Seeds[0] = 0x40;
    options.Seeds[1] = 0x41;
    options.Seeds[2] = 0x42;
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildMapFile(SampleMap(), options, {}, file));
    // A tile id near the end of the body: the file still parses, only the sum differs.
    file[file.size() - 200] ^= 0x40;
    std::string path = Put("Map002.mps", file);
    MapData read;
    // The load runs in a child process, because it ends the process with code 1. The renaming
    // happens on disk and is therefore visible to the checks below, while this process's copy of
    // the map stays untouched.
    EXPECT_EXIT(LoadMapFileAt(path, "Map002.mps", read), testing::ExitedWithCode(1), "");
    EXPECT_TRUE(std::filesystem::exists(path + ".broken"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Map files laid out byte by byte from the map file's tables (not by the writer), in three
// forms: plain UTF-8 without seeds, plain in code page 932 with a verified sum, and scrambled
// with a sum. Every field the reader keeps is checked.
namespace {

// One variant of the same map content. Utf8 chooses how the texts are encoded, Scrambled how the
// body is stored, and Seeds are handed to both the header and the final sealing.
struct MapFileForm {
    const char* Name;
    bool Utf8, Scrambled;
    std::uint8_t Seeds[3];
};

// "テスト" and "はい" in the file's encoding.
std::string TownName(bool utf8) {
    // Nine bytes in UTF-8 but six in code page 932, so the fields after the name move by three
    // bytes between the forms. The reader returns UTF-8 either way, which is why the test compares
    // with TownName(true).
    return utf8 ? "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88" : "\x83\x65\x83\x58\x83\x67";
}
std::string YesText(bool utf8) {
    return utf8 ? "\xE3\x81\xAF\xE3\x81\x84" : "\x82\xCD\x82\xA2";
}

// A page with one command of code 0, no route commands and the given byte list.
void LayPlainPage(HandLaid::Bytes& out, std::initializer_list<int> bytes) {
    out.U8(0x11);                  // start byte
    out.I32(-1);                   // graphic tile
    out.Str32("");                 // graphic file
    out.Raw(std::string(4, '\0')); // direction, pattern, opacity, blend mode
    out.U8(0);                     // trigger
    out.Raw("\x20\x20\x20\x20");   // condition bytes
    out.Ints({0, 0, 0, 0, 0, 0, 0, 0});
    // The length is passed because the fourth byte is zero; a string made from the bare literal
    // would end there and shift the rest of the page.
    out.Raw(std::string("\x03\x03\x03\x00\x03\x02", 6)); // route settings 0, 3, 3, 3, 3, 2 as stored
    out.I32(0);                                          // route commands
    out.I32(1);                                          // command count
    out.U8(1);                                           // one integer
    out.I32(0);
    out.U8(0); // indent
    out.U8(0); // no texts
    out.U8(0); // no route
    out.I32(static_cast<std::int64_t>(bytes.size()));
    for (int b : bytes) out.U8(b);
    out.U8(0x22); // end byte
}

std::vector<std::uint8_t> LayMapFile(const MapFileForm& form) {
    HandLaid::Bytes out = HandLaid::Header(20, form.Seeds);
    const char magic[] = "ZOLKM";
    // Only the five letters are copied, not the array's closing zero. A scrambled file has zeros
    // here, which is how the reader tells the forms apart.
    for (int i = 0; i < 5; ++i) out.Data[10 + i] = form.Scrambled ? 0 : static_cast<std::uint8_t>(magic[i]);
    out.Data[16] = form.Utf8 ? 'U' : 0;
    out.I32(0x12345678); // not interpreted
    out.U8('f');
    out.Str32(TownName(form.Utf8));
    out.Ints({3, 2, 3, 2}); // tileset, width, height, events
    // Tiles are stored layer by layer, then column by column with y running fastest. Layer 1, x 1,
    // y 2 is 112; the last column of layer 2 is 100000, which would be cut short if ids were kept
    // in 16 bits.
    for (int layer = 0; layer < 3; ++layer)
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 3; ++y) out.I32(layer == 2 && x == 1 ? 100000 : layer * 100 + x * 10 + y);

    // Event 9: two pages, the first with every field set.
    out.U8(0x33);
    out.I32(0);
    out.I32(9);
    out.Str32("b");
    out.Ints({4, 5, 2});
    out.I32(3);
    out.Raw("\x07\x08\x09");
    out.U8(0x11);
    out.I32(123);
    out.Str32("chara.png");
    // Direction 8, pattern 0, opacity 128 and blend mode 2. Opacity 0x80 would come back as -128
    // if the byte were read as signed.
    out.Raw(std::string("\x08\x00\x80\x02", 4));
    out.U8(3);
    out.Raw("\x21\x51\x20\x20");
    // The four left-hand values of the conditions come first, then the four right-hand ones, so 5
    // and 7 belong to 2000000 and 1000003.
    out.Ints({2000000, 1000003, 0, 0, 5, 7, 0, 0});
    out.Raw("\x0B\x0C\x0D\x0A\x0E\x0F"); // settings 10 to 15, stored in the order 1, 2, 3, 0, 4, 5
    out.I32(1);
    out.U8(4); // move command: code 4, two arguments, text "ab"
    out.U8(2);
    out.Ints({-1, 300});
    // The text's length includes its closing zero: 3 for "ab", which must read back as two
    // characters.
    out.U8(3);
    out.Raw(std::string("ab\0", 3));
    out.I32(2); // two commands
    out.U8(2);
    out.Ints({101, 5});
    out.U8(1); // indent
    out.U8(1);
    out.Str32(YesText(form.Utf8));
    out.U8(0);
    out.U8(1); // the last command: code 0, a route with no commands
    out.I32(0);
    out.U8(0);
    out.U8(0);
    // This flag says a route follows. The last command's code is replaced on reading, but its
    // route must still be read, or the page's byte list after it would be looked for in the wrong
    // place.
    out.U8(1);
    out.Raw("\x15\x16\x17\x14\x18\x19"); // settings 20 to 25
    out.I32(0);
    out.I32(4);
    out.Raw("\x01\x02\x03\x04");
    out.U8(0x22);
    LayPlainPage(out, {5});
    // The event's end byte is 0x44 here and 0 in ZeroPagesKeepDefaultPageAndZeroSize, and both
    // files load: the reader does not depend on its value.
    out.U8(0x44);

    // Event 2: no name, no bytes, one page.
    out.U8(0x33);
    out.I32(0);
    out.I32(2);
    out.Str32("");
    out.Ints({0, 1, 1, 0});
    LayPlainPage(out, {1, 2, 3, 4, 5});
    out.U8(0x44);
    out.U8(0x55); // end of the file

    // Sealing comes last because the sum and the scrambling concern the whole body after the
    // 20-byte header; a byte added later would be covered by neither.
    HandLaid::Seal(out, 20, form.Seeds, form.Scrambled);
    return out.Data;
}

// The second form sets a single seed, which is enough to have the sum checked although its body is
// stored plain.
const MapFileForm kMapFileForms[] = {
    {"PlainUtf8", true, false, {0, 0, 0}},
    {"PlainSummedCp932", false, false, {0, 9, 0}},
    {"ScrambledUtf8", true, true, {0x31, 0xA2, 0x07}},
};

} // namespace

TEST_F(MapFile, HandLaidFilesOfEveryFormAreReadWhole) {
    for (const MapFileForm& form : kMapFileForms) {
        SCOPED_TRACE(form.Name);
        MapData map;
        ASSERT_TRUE(LoadMapFileAt(Put("Map003.mps", LayMapFile(form)), "Map003.mps", map));
        EXPECT_TRUE(g_ShownBoxes.empty());
        EXPECT_TRUE(g_ReportedErrors.empty());
        EXPECT_EQ(map.Name, TownName(true));
        EXPECT_EQ(map.TilesetNumber, 3u);
        EXPECT_EQ(map.Width, 2);
        EXPECT_EQ(map.Height, 3);
        EXPECT_EQ(map.EventCount, 2u);
        EXPECT_EQ(map.Layers[0], (MapLayer{{0, 1, 2}, {10, 11, 12}}));
        EXPECT_EQ(map.Layers[1], (MapLayer{{100, 101, 102}, {110, 111, 112}}));
        EXPECT_EQ(map.Layers[2], (MapLayer{{200, 201, 202}, {100000, 100000, 100000}}));

        ASSERT_EQ(map.Events.size(), 2u);
        const MapEventDef& first = map.Events[0];
        EXPECT_EQ(first.Id, 2);
        EXPECT_EQ(first.Name, "");
        EXPECT_EQ(first.X, 0);
        EXPECT_EQ(first.Y, 1);
        EXPECT_EQ(first.PageCount, 1);
        EXPECT_TRUE(first.Bytes.empty());
        ASSERT_EQ(first.Pages.size(), 1u);
        EXPECT_EQ(first.Pages[0].Bytes, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));

        const MapEventDef& second = map.Events[1];
        EXPECT_EQ(second.Id, 9);
        EXPECT_EQ(second.Name, "b");
        EXPECT_EQ(second.X, 4);
        EXPECT_EQ(second.Y, 5);
        EXPECT_EQ(second.PageCount, 2);
        EXPECT_EQ(second.Bytes, (std::vector<std::uint8_t>{7, 8, 9}));
        ASSERT_EQ(second.Pages.size(), 2u);
        const EventPageDef& page = second.Pages[0];
        EXPECT_EQ(page.GraphicTile, 123);
        EXPECT_EQ(page.GraphicFile, "chara.png");
        EXPECT_EQ((std::vector<int>{page.Direction, page.Pattern, page.Opacity, page.BlendMode}),
                  (std::vector<int>{8, 0, 128, 2}));
        EXPECT_EQ(page.Conditions.Trigger, 3);
        EXPECT_EQ((std::vector<int>(page.Conditions.Bytes, page.Conditions.Bytes + 4)),
                  (std::vector<int>{0x21, 0x51, 0x20, 0x20}));
        EXPECT_EQ((std::vector<std::int32_t>(page.Conditions.Left, page.Conditions.Left + 4)),
                  (std::vector<std::int32_t>{2000000, 1000003, 0, 0}));
        EXPECT_EQ((std::vector<std::int32_t>(page.Conditions.Right, page.Conditions.Right + 4)),
                  (std::vector<std::int32_t>{5, 7, 0, 0}));
        EXPECT_EQ((std::vector<int>(page.Route.Settings, page.Route.Settings + 6)),
                  (std::vector<int>{10, 11, 12, 13, 14, 15}));
        ASSERT_EQ(page.Route.Commands.size(), 1u);
        EXPECT_EQ(page.Route.Commands[0].Code, 4);
        EXPECT_EQ(page.Route.Commands[0].Args, (std::vector<std::int32_t>{-1, 300}));
        EXPECT_EQ(page.Route.Commands[0].Text, "ab");
        EXPECT_EQ(page.CommandCount, 2);
        ASSERT_EQ(page.Commands.size(), 2u);
        EXPECT_EQ(page.Commands[0].Ints, (std::vector<std::int32_t>{101, 5}));
        EXPECT_EQ(page.Commands[0].Indent, 1);
        EXPECT_EQ(page.Commands[0].Texts, (std::vector<std::string>{YesText(true)}));
        EXPECT_TRUE(page.Commands[0].Routes.empty());
        // The file stores code 0 for the last command, but it comes back as -1, so code that walks
        // the list can stop at it.
        EXPECT_EQ(page.Commands[1].Ints, (std::vector<std::int32_t>{-1})); // the list's end
        EXPECT_TRUE(page.Commands[1].Texts.empty());
        ASSERT_EQ(page.Commands[1].Routes.size(), 1u);
        EXPECT_EQ(
            (std::vector<int>(page.Commands[1].Routes[0].Settings, page.Commands[1].Routes[0].Settings + 6)),
            (std::vector<int>{20, 21, 22, 23, 24, 25}));
        EXPECT_TRUE(page.Commands[1].Routes[0].Commands.empty());
        EXPECT_EQ(page.Bytes, (std::vector<std::uint8_t>{1, 2, 3, 4}));
        const EventPageDef& plain = second.Pages[1];
        EXPECT_EQ(plain.GraphicTile, -1);
        EXPECT_EQ(plain.Route.Commands.size(), 0u);
        EXPECT_EQ(plain.Commands.size(), 1u);
        // The page stored one byte, 5, and is padded with zeros to three. Longer lists keep their
        // length, as the pages with four and five bytes show.
        EXPECT_EQ(plain.Bytes, (std::vector<std::uint8_t>{5, 0, 0})); // never below its three bytes
    }
}
