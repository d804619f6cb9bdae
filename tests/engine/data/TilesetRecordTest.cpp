/*
 * Checks the tileset data file from both sides. Records from SampleTileset go through
 * BuildTilesetFile into bytes, are damaged in some tests, and come back through LoadTilesetFileAt
 * or ParseTilesetFile, which return 1 on success and 0 on failure. Because a writer and reader
 * could share one mistake, LayTilesetFile also builds files byte by byte without the writer.
 * Besides the records, the tests watch the globals g_ShownBoxes, g_ReportedErrors and
 * g_TilesetDataVersion, since a load can return 1 and still have shown a message.
 */
#include "data/TilesetRecord.h"

#include "DataRecordTestSupport.h"
#include "HandLaidBytes.h"

using namespace DataRecordTest;

namespace {

// The variant is appended to the name and is the one thing that differs between two samples, so
// records read back in the wrong order show up there.
TilesetRecord SampleTileset(int variant) {
    TilesetRecord record;
    record.Name = std::string(kJapaneseName) + std::to_string(variant);
    for (int i = 0; i < TilesetImageCount; ++i)
        record.ImageNames[i] = "MapChip/タイル" + std::to_string(i) + ".png";
    // 40 entries rather than the 32 of a default record, so a reader that forced the default count
    // would fail the round trip.
    record.TagNumbers.assign(40, 3);
    record.Flags.assign(40, 0);
    // 0x10 is a bit that versions 1 and 2 upgrade on reading, so version 4 must hand it back
    // untouched; -1 checks that all 32 bits of a flag survive.
    record.Flags[0] = 0x10;
    record.Flags[1] = -1;
    return record;
}

std::vector<std::uint8_t> PlainTilesetFile(const TilesetList& list, int version) {
    std::vector<std::uint8_t> file;
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
    EXPECT_TRUE(BuildTilesetFile(list, DatWriteOptions{}, version, file));
    return file;
}

} // namespace

class TilesetFileForms : public DataFileTest, public testing::WithParamInterface<FormCase> {};

TEST_P(TilesetFileForms, RoundTripVersion4KeepsStoredCounts) {
    TilesetList written = {SampleTileset(0), SampleTileset(1)};
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildTilesetFile(written, OptionsFor(GetParam()), 4, file));
    TilesetList list;
    // The loader gets just the path and the list, so it has to find out the form from the file
    // itself.
    ASSERT_EQ(LoadTilesetFileAt(Put("TileSetData.dat", file), list), 1);
    ASSERT_EQ(list.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list[i].Name, written[i].Name);
        EXPECT_EQ(list[i].ImageNames, written[i].ImageNames);
        EXPECT_EQ(list[i].TagNumbers, written[i].TagNumbers);
        EXPECT_EQ(list[i].Flags, written[i].Flags);
    }
    EXPECT_TRUE(g_ShownBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(AllForms, TilesetFileForms, testing::ValuesIn(AllForms), FormName);

using TilesetFile = DataFileTest;

TEST_F(TilesetFile, OlderVersionsAreUpgraded) {
    TilesetRecord record = SampleTileset(0);
    record.TagNumbers = {7, 8, 9};
    record.Flags = {0x10, 0x00, 0x01};
    // Appended is 32 minus StoredImages: 32 - 8 = 24, 32 - 16 = 16, 32 - 32 = 0. In versions 1 and
    // 2 the flag 0x10 gains 0x200 and becomes 0x210, while 0x01 stays as it is.
    struct Case {
        int Version;
        int StoredImages;
        std::vector<std::int32_t> FirstFlags;
        std::size_t Appended;
    } cases[] = {
        {1, 8, {0x210, 0, 1}, 24},
        {2, 8, {0x210, 0, 1}, 24},
        {3, 16, {0x10, 0, 1}, 16},
        {4, 32, {0x10, 0, 1}, 0},
    };
    for (const auto& c : cases) {
        TilesetList list;
        ASSERT_EQ(LoadTilesetFileAt(Put("TileSetData.dat", PlainTilesetFile({record}, c.Version)), list), 1);
        EXPECT_EQ(g_TilesetDataVersion, c.Version);
        ASSERT_EQ(list.size(), 1u);
        const TilesetRecord& read = list[0];
        // The upgrade adds a fixed number of entries instead of filling up to 32: three stored
        // flags become 27 in version 1 and 19 in version 3.
        ASSERT_EQ(read.Flags.size(), 3 + c.Appended) << c.Version;
        EXPECT_EQ(std::vector<std::int32_t>(read.Flags.begin(), read.Flags.begin() + 3), c.FirstFlags);
        EXPECT_EQ(std::vector<std::int32_t>(read.Flags.begin() + 3, read.Flags.end()),
                  std::vector<std::int32_t>(c.Appended, 0));
        ASSERT_EQ(read.TagNumbers.size(), 3 + c.Appended);
        EXPECT_EQ(read.TagNumbers[2], 9);
        for (int i = 0; i < TilesetImageCount; ++i) {
            // The sample names all 32 images, so a name is expected empty exactly where the
            // version has no room for it: from index 8 in versions 1 and 2, from 16 in version 3.
            EXPECT_EQ(read.ImageNames[i].empty(), i >= c.StoredImages) << c.Version << " image " << i;
        }
    }
}

TEST_F(TilesetFile, Version1StoresFlagsAsBytes) {
    TilesetRecord record = SampleTileset(0);
    record.Flags = {300};
    std::vector<std::uint8_t> file;
    // 300 does not fit into one byte, so the build is refused rather than the flag being cut to
    // 44.
    EXPECT_FALSE(BuildTilesetFile({record}, DatWriteOptions{}, 1, file));
    // The flag is no obstacle outside version 1; here the version number 5 is what gets refused.
    EXPECT_FALSE(BuildTilesetFile({record}, DatWriteOptions{}, 5, file));
}

TEST_F(TilesetFile, CountZeroEmptiesTheList) {
    // Starts with three records so that a load which left the old list in place on a zero count
    // would be noticed.
    TilesetList list(3);
    ASSERT_EQ(LoadTilesetFileAt(Put("TileSetData.dat", PlainTilesetFile({}, 4)), list), 1);
    EXPECT_EQ(CountTilesets(list), 0);
}

TEST_F(TilesetFile, WrongSeparatorShowsMessageAndReadsOn) {
    TilesetRecord record = SampleTileset(0);
    record.Name = "a";
    // Empty names make each name field five bytes long, a length and a terminating zero, which
    // keeps the separator's offset easy to compute: 1 + 4 + 6 + 160 = 171 bytes after the header.
    for (auto& name : record.ImageNames) name.clear();
    std::vector<std::uint8_t> file = PlainTilesetFile({record}, 4);
    // version byte, count, name (4 + 2), 32 empty names (4 + 1 each), then the separator
    const std::size_t separatorAt = DatFileHeaderSize + 1 + 4 + 6 + 32 * 5;
    // Guards the computed offset: if the layout changes, the test stops here instead of damaging
    // some other byte.
    ASSERT_EQ(file[separatorAt], TilesetSeparator);
    file[separatorAt] = 0;
    TilesetList list;
    ASSERT_EQ(LoadTilesetFileAt(Put("TileSetData.dat", file), list), 1);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    EXPECT_EQ(g_ShownBoxes[0].Caption, u"");
    // The flags lie behind the separator, so their equality proves that reading stayed in step
    // after the message.
    EXPECT_EQ(list[0].Flags, record.Flags);
}

TEST_F(TilesetFile, FailuresAndTheirMessages) {
    TilesetRecord small = SampleTileset(0);
    // One-letter names keep the file short, because the truncation loop below parses it once for
    // each byte after the header.
    for (int i = 1; i < TilesetImageCount; ++i) small.ImageNames[i] = "i";
    small.TagNumbers.resize(4);
    small.Flags.resize(4);
    std::vector<std::uint8_t> good = PlainTilesetFile({small}, 4);
    TilesetList list(2);
    list[0].Name = "before";

    // Missing file and wrong version: 0 without a message, list unchanged.
    EXPECT_EQ(LoadTilesetFileAt((Folder() / "none.dat").string(), list), 0);
    std::vector<std::uint8_t> wrongVersion = good;
    // The first byte after the header is 0xCE plus the version, so 0xD3 would be version 5.
    wrongVersion[DatFileHeaderSize] = 0xD3;
    EXPECT_EQ(LoadTilesetFileAt(Put("TileSetData.dat", wrongVersion), list), 0);
    EXPECT_TRUE(g_ShownBoxes.empty());

    // Wrong end byte: the failure message.
    g_UiLanguage = 0;
    // Only the last byte differs, so every record has been read by the time this load fails, and
    // the list must still stay as it was.
    std::vector<std::uint8_t> wrongEnd = good;
    wrongEnd.back() = 0xD0;
    EXPECT_EQ(LoadTilesetFileAt(Put("TileSetData.dat", wrongEnd), list), 0);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    EXPECT_EQ(g_ShownBoxes[0].Caption, u"ファイル読み込みエラー");
    EXPECT_EQ(g_ShownBoxes[0].Text, u"タイルセットデータの読み込みに失敗しました");

    // Every truncation fails; the list keeps what it held.
    for (std::size_t cut = DatFileHeaderSize; cut < good.size(); ++cut) {
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(ParseTilesetFile(bytes, "TileSetData.dat", list), 0) << cut;
    }
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Name, "before");
}

TEST_F(TilesetFile, DefaultRecord) {
    TilesetList list;
    InitTilesetList(list);
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(list[0].TagNumbers.size(), 32u);
    EXPECT_EQ(list[0].TagNumbers[31], 31);
    EXPECT_EQ(list[0].Flags, std::vector<std::int32_t>(32, 0));
    EXPECT_EQ(list[0].ImageNames.size(), 32u);
}

// Tileset files laid out byte by byte from the file's tables (not by the writer): each data
// version in another form of the header (plain, summed, scrambled, protected; UTF-8 or code page
// 932), two records, every field checked with the upgrade of older versions.
namespace {

struct TilesetFileCase {
    int Version;
    enum { Plain, Scrambled, Protected } Form;
    bool Utf8;
    std::uint8_t Seeds[3];
};

// Lays the header, the marks of the chosen form, two records and the end byte. The order of the
// calls is the file format, so nothing may be moved.
std::vector<std::uint8_t> LayTilesetFile(const TilesetFileCase& c) {
    HandLaid::Bytes out = HandLaid::Header(10, c.Seeds);
    out.Data[6] = c.Utf8 ? 'U' : 0;
    if (c.Form == TilesetFileCase::Plain) {
        out.Data[1] = 'Z', out.Data[4] = 'O', out.Data[5] = 'L', out.Data[7] = 'K', out.Data[8] = 'M';
    } else if (c.Form == TilesetFileCase::Protected) {
        out.Data[1] = 'P', out.Data[5] = 'T', out.Data[7] = 'K';
        out.Raw("\x2A\x01\x02\x03\x04"); // the extra block: 5 bytes, a length, that many bytes
        // The length must equal the number of bytes after it, or the reader would look for the
        // version byte in the wrong place.
        out.I32(2);
        out.Raw("\x05\x06");
    }
    const int storedImages = c.Version == 4 ? 32 : (c.Version == 3 ? 16 : 8);
    out.U8(0xCE + c.Version);
    out.I32(2);
    // Record 0: every field set; flags 0x10, 0x100 and -1 (0x10, 0 and 0xFF as version 1's bytes).
    out.Str32(c.Utf8 ? "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88" : "\x83\x65\x83\x58\x83\x67");
    for (int i = 0; i < storedImages; ++i) out.Str32("t" + std::to_string(i) + ".png");
    out.U8(0xFF);
    out.I32(3);
    out.Raw("\x07\x08\x09");
    out.U8(0xAB); // not interpreted
    out.I32(3);
    // Version 1 has one byte per flag, later versions four. The explicit length 3 is needed
    // because the literal contains a zero byte, which would otherwise end the string.
    if (c.Version == 1)
        out.Raw(std::string("\x10\x00\xFF", 3));
    else
        out.Ints({0x10, 0x100, -1});
    // Record 1: nothing stored.
    out.Str32("");
    for (int i = 0; i < storedImages; ++i) out.Str32("");
    out.U8(0xFF);
    out.I32(0);
    out.U8(0);
    out.I32(0);
    out.U8(0xCF);
    // Sealing comes last because it works on the finished bytes; the last argument is true for the
    // scrambled and protected forms.
    HandLaid::Seal(out, 10, c.Seeds, c.Form != TilesetFileCase::Plain);
    return out.Data;
}

} // namespace

TEST_F(TilesetFile, HandLaidFilesOfEveryVersionAreReadWhole) {
    const TilesetFileCase cases[] = {
        {1, TilesetFileCase::Scrambled, false, {0x31, 0xA2, 0x07}},
        {2, TilesetFileCase::Plain, false, {0, 0, 5}},
        {3, TilesetFileCase::Protected, true, {0x55, 0x02, 0xF0}},
        {4, TilesetFileCase::Plain, true, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        TilesetList list;
        ASSERT_EQ(LoadTilesetFileAt(Put("TileSetData.dat", LayTilesetFile(c)), list), 1);
        EXPECT_TRUE(g_ShownBoxes.empty());
        EXPECT_TRUE(g_ReportedErrors.empty());
        EXPECT_EQ(g_TilesetDataVersion, c.Version);
        ASSERT_EQ(list.size(), 2u);
        const std::size_t appended = c.Version == 4 ? 0 : (c.Version == 3 ? 16 : 24);
        const int storedImages = c.Version == 4 ? 32 : (c.Version == 3 ? 16 : 8);

        const TilesetRecord& full = list[0];
        EXPECT_EQ(full.Name, "テスト");
        for (int i = 0; i < TilesetImageCount; ++i)
            EXPECT_EQ(full.ImageNames[i], i < storedImages ? "t" + std::to_string(i) + ".png" : "") << i;
        std::vector<std::uint8_t> tags = {7, 8, 9};
        tags.resize(3 + appended, 0);
        EXPECT_EQ(full.TagNumbers, tags);
        // Versions 1 and 2 add 0x200 to every flag with 0x10 or 0x100.
        std::vector<std::int32_t> flags = c.Version == 1   ? std::vector<std::int32_t>{0x210, 0, 0x2FF}
                                          : c.Version == 2 ? std::vector<std::int32_t>{0x210, 0x300, -1}
                                                           : std::vector<std::int32_t>{0x10, 0x100, -1};
        // Version 1 reads the bytes 0x10, 0 and 0xFF: 0x10 + 0x200 = 0x210, and 0xFF contains
        // 0x10, so it becomes 0x2FF. In version 2, 0x100 becomes 0x300, and -1 already has the bit
        // 0x200 and stays -1.
        flags.resize(3 + appended, 0);
        EXPECT_EQ(full.Flags, flags);

        // Stored with zero counts, so its tags and flags consist of the appended zeros alone: 24,
        // 24, 16 and 0 of them for versions 1 to 4.
        const TilesetRecord& empty = list[1];
        EXPECT_EQ(empty.Name, "");
        for (const std::string& name : empty.ImageNames) EXPECT_EQ(name, "");
        EXPECT_EQ(empty.TagNumbers, std::vector<std::uint8_t>(appended, 0));
        EXPECT_EQ(empty.Flags, std::vector<std::int32_t>(appended, 0));
    }
}
