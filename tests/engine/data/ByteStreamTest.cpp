/*
 * Checks the byte streams under the data files and the saves: little-endian numbers, texts with a
 * length in front, and what happens when bytes run out. DataFileStream reads a buffer given by
 * Attach or Open, and DataFileWriter produces the same encoding. SaveDataStream runs one writer
 * twice, first to count the bytes and then to store them in a buffer of that size. Texts are
 * converted from the code page that g_DataLanguage selects unless Utf8Flag is 1, so tests that
 * convert set that global through DataLanguageGuard.
 */
#include "data/ByteStream.h"

#include "data/TextEncoding.h"

#include "DataTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

using namespace DataTest;
using namespace TestSupport;

namespace {

// Restores the data language a test changes.
class DataLanguageGuard {
public:
    // The initializer takes the old value before the body overwrites it.
    explicit DataLanguageGuard(std::int32_t language) : saved_(g_DataLanguage) { g_DataLanguage = language; }
    ~DataLanguageGuard() { g_DataLanguage = saved_; }

private:
    std::int32_t saved_;
};

} // namespace

// A string is a four-byte length that counts the ending zero, then its bytes. The numbers take 1 +
// 2 + 4 = 7 bytes, the empty string 5 and the last string 4 + 5 = 9, so Position must be 21 even
// though the text stops at its inner zero. 0x8234 and 0x92345678 have the top bit set, which
// checks the sign.
TEST(DataFileStreamTest, ReadsLittleEndianFieldsAndStrings) {
    DataFileStream stream;
    stream.Attach(
        ByteValues({0xFE, 0x34, 0x82, 0x78, 0x56, 0x34, 0x92,         // byte, int16, int32
                    1,    0,    0,    0,    0,                        // string of length 1: empty
                    5,    0,    0,    0,    'a',  'b',  0,    'c', 0, // zero inside: "ab", full advance
                    0xAA, 0xBB, 0xCC, 0x7F}));
    EXPECT_EQ(stream.ReadByte(), 0xFE);
    EXPECT_EQ(stream.ReadInt16(), static_cast<std::int16_t>(0x8234));
    EXPECT_EQ(stream.ReadInt32(), static_cast<std::int32_t>(0x92345678));
    EXPECT_EQ(stream.ReadString(), "");
    EXPECT_EQ(stream.ReadString(), "ab");
    EXPECT_EQ(stream.Position, 21);
    stream.Skip(3);
    EXPECT_EQ(stream.ReadByte(), 0x7F);
    EXPECT_FALSE(stream.ReadPastEnd);
    EXPECT_EQ(stream.Remaining(), 0);
}

TEST(DataFileStreamTest, ConvertsStringsFromTheDataLanguageUnlessFlaggedUtf8) {
    struct Case {
        std::int32_t Language;
        int Utf8Flag;
        std::vector<std::uint8_t> Field;
        std::string Expected;
    };
    // The Korean bytes 0xC7 0xD1 appear twice with the same language, so only the flag decides
    // whether they are converted.
    const std::vector<Case> cases = {
        {1, 0, ByteValues({3, 0, 0, 0, 0x82, 0xA0, 0}), "\xE3\x81\x82"},  // code page 932
        {2, 0, ByteValues({3, 0, 0, 0, 0xC7, 0xD1, 0}), "\xED\x95\x9C"},  // code page 949
        {5, 0, ByteValues({2, 0, 0, 0, 0xE9, 0}), "\xC3\xA9"},            // code page 1252
        {2, 1, ByteValues({3, 0, 0, 0, 0xC7, 0xD1, 0}), "\xC7\xD1"},      // UTF-8 flag: byte for byte
        {42, 0, ByteValues({3, 0, 0, 0, 0x82, 0xA0, 0}), "\xE3\x81\x82"}, // outside the table: the default
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Language);
        // Lives inside the loop body, so the earlier language is back before the next case begins.
        DataLanguageGuard language(c.Language);
        DataFileStream stream;
        stream.Attach(c.Field);
        stream.Utf8Flag = c.Utf8Flag;
        EXPECT_EQ(stream.ReadString(), c.Expected);
        EXPECT_FALSE(stream.ReadPastEnd);
    }
}

TEST(DataFileStreamTest, ReadsPastTheEndAreFlaggedAndYieldNothing) {
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        int Operation; // 0 int32, 1 string, 2 skip 5, 3 int16
    };
    // The length 0x7FFFFFFF is read with Position already at 4, and adding the two would overflow
    // 32 bits; a length has to be compared with the bytes that remain.
    const std::vector<Case> cases = {
        {"int32 with three bytes", ByteValues({1, 2, 3}), 0},
        {"string longer than the rest", ByteValues({9, 0, 0, 0, 'a', 'b', 0}), 1},
        {"negative string length", ByteValues({0xFF, 0xFF, 0xFF, 0xFF, 0}), 1},
        {"huge string length", ByteValues({0xFF, 0xFF, 0xFF, 0x7F, 0}), 1},
        {"string length cut", ByteValues({1, 0}), 1},
        {"skip past the end", ByteValues({1, 2, 3, 4}), 2},
        {"int16 with one byte", ByteValues({1}), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DataFileStream stream;
        stream.Attach(c.Bytes);
        stream.Utf8Flag = 1;
        switch (c.Operation) {
        case 0:
            EXPECT_EQ(stream.ReadInt32(), 0);
            break;
        case 1:
            EXPECT_EQ(stream.ReadString(), "");
            break;
        case 2:
            stream.Skip(5);
            break;
        default:
            EXPECT_EQ(stream.ReadInt16(), 0);
            break;
        }
        EXPECT_TRUE(stream.ReadPastEnd);
        // A failed read moves to the end even when some bytes are left: the int32 over three bytes
        // leaves Position at 3, not 0. That is why a later one-byte read fails as well.
        EXPECT_EQ(stream.Position, stream.Size());
        // Every later read fails the same way.
        EXPECT_EQ(stream.ReadByte(), 0);
    }
}

TEST(DataFileStreamTest, CheckCountComparesWithWhatRemains) {
    DataFileStream stream;
    stream.Attach(std::vector<std::uint8_t>(40, 0));
    stream.Position = 8;
    // 40 - 8 = 32 bytes remain, so 8 items of 4 bytes just fit and 9 items, 36 bytes, do not.
    EXPECT_TRUE(stream.CheckCount(8, 4));
    EXPECT_TRUE(stream.CheckCount(0, 100));
    EXPECT_FALSE(stream.ReadPastEnd);
    EXPECT_FALSE(stream.CheckCount(9, 4));
    EXPECT_TRUE(stream.ReadPastEnd);
    stream.ReadPastEnd = false;
    EXPECT_FALSE(stream.CheckCount(-1, 1));
    // The product of these two wraps to 1 in 32 bits, which would seem to fit; the check has to
    // hold for the full product.
    EXPECT_FALSE(stream.CheckCount(0x7FFFFFFF, 0x7FFFFFFF));
}

TEST(DataFileStreamTest, WriterAndReaderShareTheFieldEncoding) {
    for (int utf8 : {0, 1}) {
        SCOPED_TRACE(utf8);
        DataLanguageGuard language(1);
        DataFileWriter writer;
        writer.Utf8Flag = utf8;
        writer.WriteByte(200);
        writer.WriteInt16(-2);
        writer.WriteInt32(-123456789);
        // The length starts at byte 7, behind 1 + 2 + 4 bytes of numbers. It counts the kana, the
        // five bytes of " text" and the ending zero: 6 + 5 + 1 = 12 in code page 932, 9 + 5 + 1 =
        // 15 in UTF-8.
        writer.WriteString("テスト text");
        writer.WriteString("");
        DataFileStream stream;
        stream.Attach(writer.Bytes);
        stream.Utf8Flag = utf8;
        EXPECT_EQ(stream.ReadByte(), 200);
        EXPECT_EQ(stream.ReadInt16(), -2);
        EXPECT_EQ(stream.ReadInt32(), -123456789);
        EXPECT_EQ(stream.ReadString(), "テスト text");
        EXPECT_EQ(stream.ReadString(), "");
        EXPECT_EQ(stream.Remaining(), 0);
        // Code page 932 stores the three kana in two bytes each.
        EXPECT_EQ(writer.Bytes[7], utf8 ? 15 : 12);
    }
}

TEST(DataFileStreamTest, OpensFilesThroughTheFileLayer) {
    TempFolder folder;
    std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
    WriteBytes(folder.File("data.bin"), bytes);
    DataFileStream stream;
    ASSERT_EQ(stream.Open(folder.File("data.bin")), 0);
    EXPECT_EQ(stream.Buffer, bytes);
    EXPECT_EQ(stream.Position, 0);
    // An empty file opens with result 0 and a missing one gives -1. Size is 0 after both, so only
    // the result tells them apart.
    WriteBytes(folder.File("empty.bin"), {});
    EXPECT_EQ(stream.Open(folder.File("empty.bin")), 0);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(stream.Open(folder.File("missing.bin")), -1);
    EXPECT_EQ(stream.Size(), 0);
}

namespace {

// One writer run twice, as every save writer is.
void WriteSample(SaveDataStream& stream) {
    stream.WriteByte(0xAB);
    stream.WriteInt16(-3);
    stream.WriteInt32(0x01020304);
    const std::uint8_t block[3] = {7, 8, 9};
    stream.WriteBlock(block, 3);
    stream.WriteShortString("hi");
    stream.WriteLongString("");
}

// The 20 bytes are 1 + 2 + 4 for the numbers, 3 for the block, 2 + 3 for "hi" and 4 + 1 for the
// empty text. Short strings have a two-byte length and long ones a four-byte length, both counting
// the ending zero. The block has no length in front, so its reader must know the size.
const std::vector<std::uint8_t> SampleSaveBytes = {0xAB, 0xFD, 0xFF, 4,   3, 2, 1, 7, 8, 9,
                                                   3,    0,    'h',  'i', 0, 1, 0, 0, 0, 0};

} // namespace

TEST(SaveDataStreamTest, TwoPassWritingCountsThenStores) {
    SaveDataStream stream;
    stream.BeginCountPass();
    WriteSample(stream);
    // The count pass moves Position but stores nothing; the position it reaches sizes the buffer
    // of the write pass.
    EXPECT_TRUE(stream.Buffer.empty());
    EXPECT_EQ(stream.Position, static_cast<std::int32_t>(SampleSaveBytes.size()));
    // The argument is spare room added to the counted size, so the comparison below stops at
    // Position instead of the buffer's end.
    stream.BeginWritePass(100);
    EXPECT_EQ(stream.Buffer.size(), SampleSaveBytes.size() + 100);
    WriteSample(stream);
    EXPECT_EQ(stream.Position, static_cast<std::int32_t>(SampleSaveBytes.size()));
    EXPECT_FALSE(stream.WriteOverflow);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.Buffer.begin(), stream.Buffer.begin() + stream.Position),
              SampleSaveBytes);

    // A writer that writes more in its second pass stores nothing outside the buffer.
    stream.BeginCountPass();
    stream.WriteInt16(1);
    // The buffer now holds the two bytes counted, so the four-byte write that follows does not
    // fit.
    stream.BeginWritePass(0);
    stream.WriteInt32(1);
    EXPECT_TRUE(stream.WriteOverflow);
}

TEST(SaveDataStreamTest, ReadsBackAndFlagsReadsPastTheEnd) {
    SaveDataStream stream;
    stream.Utf8Flag = 1;
    stream.BeginRead(SampleSaveBytes);
    std::uint8_t byte = 0;
    std::int16_t int16 = 0;
    std::int32_t int32 = 0;
    std::uint8_t block[3] = {};
    // Set beforehand so that reading the stored empty text shows an assignment and not just an
    // untouched string.
    std::string shortText, longText = "unchanged";
    EXPECT_TRUE(stream.ReadByte(byte));
    EXPECT_TRUE(stream.ReadInt16(int16));
    EXPECT_TRUE(stream.ReadInt32(int32));
    EXPECT_TRUE(stream.ReadBlock(block, 3));
    EXPECT_TRUE(stream.ReadShortString(shortText));
    EXPECT_TRUE(stream.ReadLongString(longText));
    EXPECT_EQ(byte, 0xAB);
    EXPECT_EQ(int16, -3);
    EXPECT_EQ(int32, 0x01020304);
    EXPECT_EQ(block[2], 9);
    EXPECT_EQ(shortText, "hi");
    EXPECT_EQ(longText, "");
    EXPECT_FALSE(stream.ReadPastEnd);
    EXPECT_FALSE(stream.ReadByte(byte));
    EXPECT_TRUE(stream.ReadPastEnd);

    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        bool Long;
    };
    // Length 0 is an error here, because even an empty text has length 1 for its ending zero.
    const std::vector<Case> cases = {
        {"length reaches past the end", ByteValues({10, 0, 'a', 'b', 0}), false},
        {"length field cut", ByteValues({10}), false},
        {"zero length", ByteValues({0, 0, 0, 0}), true},
        {"negative length", ByteValues({0xFF, 0xFF, 0xFF, 0xFF, 'a', 0}), true},
        {"long length past the end", ByteValues({3, 0, 0, 0, 'a', 0}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        stream.BeginRead(c.Bytes);
        std::string text = "unchanged";
        EXPECT_FALSE(c.Long ? stream.ReadLongString(text) : stream.ReadShortString(text));
        EXPECT_TRUE(stream.ReadPastEnd);
        EXPECT_EQ(text, "unchanged");
    }
}

TEST(SaveDataStreamTest, ConvertsOlderSaveTextsAroundTheirMarkers) {
    DataLanguageGuard language(1);
    SaveDataStream stream;
    stream.Utf8Flag = 0;
    // "あ", a marker of three bytes, "い" in code page 932.
    stream.BeginRead(ByteValues({8, 0, 0x82, 0xA0, 0x01, 0x02, 0x82, 0x82, 0xA2, 0}));
    std::string text;
    // The marker's last byte, 0x82, is also a lead byte in code page 932. Converted in one go it
    // would pair with the first byte of "い", so the text has to be split at the marker and the
    // marker copied unchanged.
    ASSERT_TRUE(stream.ReadShortString(text));
    EXPECT_EQ(text, "\xE3\x81\x82\x01\x02\x82\xE3\x81\x84");
}
