/*
 * Tests how game data files are scrambled, parsed and verified by building them with known
 * contents and opening them again. BuildDatFile makes a file in a chosen form, a DataFileStream is
 * attached to it, and OpenDatBody parses the header, unscrambles the body in the stream's buffer
 * and leaves the position at the first body byte. The checksum is a separate, later step, asked
 * for here with the position at the end of the stream. The last tests use real files in a
 * temporary folder, where a failed checksum renames the file, reports it and ends the process.
 */
#include "data/DatFileHeader.h"

#include "data/ByteStream.h"
#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <numeric>

using namespace TestSupport;

namespace {

// The factor 37 is odd, so 256 neighbouring bytes hold each byte value once, and both the low
// three bits that scrambling touches and the upper five vary. The cast wraps the sum: i = 0, 1 and
// 7 give 11, 48 and 14 (270 - 256).
std::vector<std::uint8_t> SampleBody(std::size_t size) {
    std::vector<std::uint8_t> body(size);
    for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return body;
}

// Prints the report to standard error so that death tests can match it.
void PrintReport(int flush, const std::string& line1, const std::string& line2, const std::string& line3) {
    // The bars keep empty lines visible: a report with only its first line set prints as
    // "report(1): text||".
    std::fprintf(stderr, "report(%d): %s|%s|%s\n", flush, line1.c_str(), line2.c_str(), line3.c_str());
}

} // namespace

TEST(ScrambleDatBodyTest, XorStreamMatchesTheRuntimeGenerator) {
    // Independent values of the generator: seed 1 gives 41, 18467, 6334, 26500, 19169 (>> 12: 0 4 1 6 4).
    std::vector<std::uint8_t> bytes(5, 0);
    // The bytes start at zero, so the XOR leaves the stream itself in them, the top three bits of
    // each 15-bit value: 18467 >> 12 is 4.
    const std::uint8_t one[1] = {1};
    ScrambleDatBody(bytes.data(), 0, 5, 1, one, DatChecksumNone, nullptr, "");
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0, 4, 1, 6, 4}));

    // Three passes: every byte, every second byte, every fifth byte, each from its own seed.
    std::vector<std::uint8_t> file(4 + 11, 0);
    // The second and third arguments are start and end offsets, not a length: 4 and 15 cover the
    // 11 body bytes. The four bytes in front stand for a header and must stay untouched.
    const std::uint8_t seeds[3] = {7, 200, 33};
    ScrambleDatBody(file.data(), 4, 15, 3, seeds, DatChecksumNone, nullptr, "");
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 4, file.end()),
              (std::vector<std::uint8_t>{0, 4, 5, 1, 6, 1, 0, 2, 7, 4, 6}));
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin(), file.begin() + 4), (std::vector<std::uint8_t>(4, 0)));
}

// The stream holds values from 0 to 7, so the upper five bits of each byte must survive, and the
// same call made twice must cancel itself out.
TEST(ScrambleDatBodyTest, RoundTripsAndChangesOnlyTheLowThreeBits) {
    const std::uint8_t seeds[3] = {0x9C, 0x01, 0xFF};
    std::vector<std::uint8_t> original = SampleBody(1000);
    std::vector<std::uint8_t> bytes = original;
    std::uint8_t checksum = 0;
    ScrambleDatBody(bytes.data(), 10, 1000, 3, seeds, DatChecksumProduce, &checksum, "");
    EXPECT_NE(bytes, original);
    for (std::size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i] & ~7, original[i] & ~7) << i;
    // The sum is taken over the bytes as they were before scrambling, from offset 10 on, and wraps
    // at 256. It can therefore be compared only with an unscrambled body.
    EXPECT_EQ(checksum,
              static_cast<std::uint8_t>(std::accumulate(original.begin() + 10, original.end(), 0u)));

    // XOR undoes itself, but only with the same seeds and the same start offset, since the stream
    // begins at the start of the body.
    ScrambleDatBody(bytes.data(), 10, 1000, 3, seeds, DatChecksumNone, nullptr, "");
    EXPECT_EQ(bytes, original);
    // Verifying the unscrambled body against the produced sum passes.
    EXPECT_TRUE(ScrambleDatBodyCore(bytes.data(), 10, 1000, 0, nullptr, DatChecksumVerify, &checksum));
    // One flipped low bit moves the sum by exactly one, so it can't wrap round to the old value.
    bytes[500] ^= 1;
    EXPECT_FALSE(ScrambleDatBodyCore(bytes.data(), 10, 1000, 0, nullptr, DatChecksumVerify, &checksum));
}

// Zero is a special seed and not just another start value: a generator started from 0 gives 38,
// 7719 and so on, and 7719 >> 12 would already change a byte. The checksum keeps its preset 0x5A
// although producing one was requested.
TEST(ScrambleDatBodyTest, AllZeroSeedsLeaveTheBodyAndTheChecksumAlone) {
    const std::uint8_t zeros[3] = {0, 0, 0};
    std::vector<std::uint8_t> bytes = SampleBody(64);
    std::uint8_t checksum = 0x5A;
    ScrambleDatBody(bytes.data(), 0, 64, 3, zeros, DatChecksumProduce, &checksum, "");
    EXPECT_EQ(bytes, SampleBody(64));
    EXPECT_EQ(checksum, 0x5A);
}

// One file to build and read back. Seeds matter in the plain form too, because non-zero ones turn
// the checksum on.
struct HeaderFormCase {
    DatFileKind Kind;
    DatFileForm Form;
    bool Utf8;
    std::uint8_t Seeds[3];
};

class DatFileHeaderFormTest : public ::testing::TestWithParam<HeaderFormCase> {};

// Builds a file, opens it and expects the header fields, the body position and the body bytes to
// come back as they went in. Key 0x42 and the three extra bytes show up only in the protected
// form.
TEST_P(DatFileHeaderFormTest, BuiltFileReadsBackInItsForm) {
    const HeaderFormCase& c = GetParam();
    std::vector<std::uint8_t> body = SampleBody(300);
    std::vector<std::uint8_t> file = BuildDatFile(c.Kind, c.Form, c.Seeds, c.Utf8, body, 0x42, {1, 2, 3});

    DataFileStream stream;
    stream.Attach(file);
    DatFileHeader header;
    ASSERT_EQ(OpenDatBody(stream, c.Kind, header), 0);
    EXPECT_EQ(header.Form, c.Form);
    EXPECT_EQ(header.Utf8, c.Utf8);
    EXPECT_EQ(stream.Utf8Flag, c.Utf8 ? 1 : 0);
    EXPECT_EQ(header.HeaderSize, GetDatHeaderLayout(c.Kind).HeaderSize);
    if (c.Form == DatFileForm::Protected) {
        EXPECT_EQ(header.ProtectedKey, 0x42);
        // For a common event file this is 10 + 9 + 3 = 22: the header, the fixed part of the
        // protected block and its extra bytes.
        EXPECT_EQ(header.BodyStart, header.HeaderSize + ProtectedBlockFixedSize + 3);
    } else {
        EXPECT_EQ(header.BodyStart, header.HeaderSize);
    }
    ASSERT_EQ(stream.Position, header.BodyStart);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.Buffer.begin() + stream.Position, stream.Buffer.end()), body);
    if (c.Form != DatFileForm::Plain) {
        // The body on disk is scrambled, with the magic and marker kept out of a scrambled header.
        EXPECT_NE(std::vector<std::uint8_t>(file.end() - 300, file.end()), body);
    }
    // The position goes to the end first, where a reader stands once it has consumed the body. The
    // match must also hold for files that carry no checksum, such as those with all seeds zero.
    stream.Position = stream.Size();
    EXPECT_TRUE(DatChecksumMatches(stream, header));
    EXPECT_FALSE(stream.ReadPastEnd);

    // Damage can be noticed only where a checksum was recorded, which takes both a kind that has
    // one and at least one non-zero seed.
    if (header.HasChecksum && header.AnySeed()) {
        DataFileStream damaged;
        std::vector<std::uint8_t> bad = file;
        // The seventh byte from the end lies inside the 300-byte body. Opening must still succeed,
        // as the header is intact; the flipped bit shifts the sum by 16 and only the later check
        // sees it.
        bad[bad.size() - 7] ^= 0x10;
        damaged.Attach(bad);
        DatFileHeader damagedHeader;
        ASSERT_EQ(OpenDatBody(damaged, c.Kind, damagedHeader), 0);
        damaged.Position = damaged.Size();
        EXPECT_FALSE(DatChecksumMatches(damaged, damagedHeader));
    }
}

// Maps have no protected case and saves only a scrambled one, because the parser yields no other
// forms for these kinds.
INSTANTIATE_TEST_SUITE_P(
    Forms, DatFileHeaderFormTest,
    ::testing::Values(HeaderFormCase{DatFileKind::CommonEvent, DatFileForm::Plain, false, {0, 0, 0}},
                      // A plain file with non-zero seed bytes is checksum-verified too.
                      HeaderFormCase{DatFileKind::CommonEvent, DatFileForm::Plain, true, {3, 0, 9}},
                      HeaderFormCase{DatFileKind::CommonEvent, DatFileForm::Scrambled, true, {12, 34, 56}},
                      HeaderFormCase{DatFileKind::CommonEvent, DatFileForm::Protected, false, {1, 2, 3}},
                      HeaderFormCase{DatFileKind::Database, DatFileForm::Scrambled, false, {200, 0, 0}},
                      HeaderFormCase{DatFileKind::Database, DatFileForm::Protected, true, {9, 9, 9}},
                      HeaderFormCase{DatFileKind::TileSet, DatFileForm::Plain, false, {0, 0, 0}},
                      HeaderFormCase{DatFileKind::GameDat, DatFileForm::Plain, true, {0, 0, 0}},
                      HeaderFormCase{DatFileKind::GameDat, DatFileForm::Scrambled, false, {5, 6, 7}},
                      HeaderFormCase{DatFileKind::GameDat, DatFileForm::Protected, true, {5, 6, 7}},
                      HeaderFormCase{DatFileKind::Map, DatFileForm::Plain, true, {1, 1, 1}},
                      HeaderFormCase{DatFileKind::Map, DatFileForm::Scrambled, false, {77, 88, 99}},
                      HeaderFormCase{DatFileKind::Save, DatFileForm::Scrambled, true, {10, 20, 30}}));

TEST(DatFileHeaderTest, ReadsTheFieldsOfTheLayoutTable) {
    // CommonEvent: seeds 0, 3, 9; checksum 2 with 6 and 4; 'U' at 6; "ZOLK" at 1, 4, 5, 7 and 'C' at 8.
    std::vector<std::uint8_t> file = {0x11, 'Z', 0x22, 0x33, 'O', 'L', 'U', 'K', 'C', 0x44, 0xAA};
    DatFileHeader header;
    ASSERT_EQ(header.Parse(DatFileKind::CommonEvent, file.data(), file.size()), 0);
    EXPECT_EQ(header.Form, DatFileForm::Plain);
    EXPECT_EQ(header.Seeds[0], 0x11);
    EXPECT_EQ(header.Seeds[1], 0x33);
    EXPECT_EQ(header.Seeds[2], 0x44);
    // Only the first checksum position is a byte of its own. Positions 6 and 4 are also the UTF-8
    // marker and the 'O' of the magic, and the parser hands back whatever stands there.
    EXPECT_EQ(header.Checksum[0], 0x22);
    EXPECT_EQ(header.Checksum[1], 'U');
    EXPECT_EQ(header.Checksum[2], 'O');
    EXPECT_TRUE(header.Utf8);
    // The database magic ends in 'M', so the same bytes are a scrambled database file.
    ASSERT_EQ(header.Parse(DatFileKind::Database, file.data(), file.size()), 0);
    // A magic that doesn't fit is no error: Parse still returns 0 and takes the header for a
    // scrambled one.
    EXPECT_EQ(header.Form, DatFileForm::Scrambled);

    // Game.dat: seeds 0, 8, 6; 'U' at 9; no checksum.
    std::vector<std::uint8_t> game = {1, 'P', 0, 0, 0, 'T', 2, 'K', 3, 'U'};
    // 'P', 'T' and 'K' at 1, 5 and 7 mark the protected form. The seeds are not in file order: the
    // second is at 8 and the third at 6.
    ASSERT_EQ(header.Parse(DatFileKind::GameDat, game.data(), game.size()), 0);
    EXPECT_EQ(header.Form, DatFileForm::Protected);
    EXPECT_EQ(header.Seeds[0], 1);
    EXPECT_EQ(header.Seeds[1], 3);
    EXPECT_EQ(header.Seeds[2], 2);
    EXPECT_FALSE(header.HasChecksum);
    EXPECT_TRUE(header.Utf8);

    // A map is never protected; a save is always scrambled.
    std::vector<std::uint8_t> map(20, 0);
    // The protected marker of the other kinds has no effect in a map. It stays in place below,
    // where the map's own magic from offset 10 on makes the file plain.
    map[1] = 'P', map[5] = 'T', map[7] = 'K';
    ASSERT_EQ(header.Parse(DatFileKind::Map, map.data(), map.size()), 0);
    EXPECT_EQ(header.Form, DatFileForm::Scrambled);
    map[10] = 'Z', map[11] = 'O', map[12] = 'L', map[13] = 'K', map[14] = 'M', map[16] = 'U';
    ASSERT_EQ(header.Parse(DatFileKind::Map, map.data(), map.size()), 0);
    EXPECT_EQ(header.Form, DatFileForm::Plain);
    EXPECT_TRUE(header.Utf8);
    ASSERT_EQ(header.Parse(DatFileKind::Save, map.data(), map.size()), 0);
    EXPECT_EQ(header.Form, DatFileForm::Scrambled);
}

TEST(DatFileHeaderTest, TruncatedHeadersAndExtraBlocksAreRefused) {
    const std::uint8_t seeds[3] = {4, 5, 6};
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> File;
        DatFileKind Kind;
    };
    // The body is empty, so the file is 10 + 9 + 4 = 23 bytes and ends with the extra block.
    // Dropping one byte cuts that block, and keeping 15 leaves 5 of the 9 fixed bytes.
    std::vector<std::uint8_t> protectedFile =
        BuildDatFile(DatFileKind::CommonEvent, DatFileForm::Protected, seeds, false, {}, 7, {9, 9, 9, 9});
    std::vector<Case> cases = {
        {"empty", {}, DatFileKind::CommonEvent},
        {"short dat header", std::vector<std::uint8_t>(9, 0), DatFileKind::Database},
        {"short map header", std::vector<std::uint8_t>(19, 0), DatFileKind::Map},
        {"extra block cut", std::vector<std::uint8_t>(protectedFile.begin(), protectedFile.end() - 1),
         DatFileKind::CommonEvent},
        {"fixed part cut", std::vector<std::uint8_t>(protectedFile.begin(), protectedFile.begin() + 15),
         DatFileKind::CommonEvent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        DataFileStream stream;
        stream.Attach(c.File);
        DatFileHeader header;
        // Each cut must give -1 and also set the stream's ReadPastEnd flag.
        EXPECT_EQ(OpenDatBody(stream, c.Kind, header), -1);
        EXPECT_TRUE(stream.ReadPastEnd);
    }

    // An extra block of length 0 takes 9 bytes.
    std::vector<std::uint8_t> empty =
        BuildDatFile(DatFileKind::TileSet, DatFileForm::Protected, seeds, false, {0xEE}, 3, {});
    DataFileStream stream;
    stream.Attach(empty);
    DatFileHeader header;
    ASSERT_EQ(OpenDatBody(stream, DatFileKind::TileSet, header), 0);
    EXPECT_EQ(header.BodyStart, 19);
    EXPECT_EQ(stream.ReadByte(), 0xEE);
}

TEST(RenameWithSuffixTest, AppendsXWhileTheNameIsTaken) {
    TempFolder folder;
    std::string path = folder.File("CommonEvent.dat");
    WriteBytes(path, {1});
    WriteBytes(path + ".broken", {2});
    WriteBytes(path + ".brokenx", {3});
    // Both ".broken" and ".brokenx" are taken, so a second x is added. The earlier files must keep
    // their contents.
    EXPECT_EQ(RenameWithSuffix(path, ".broken"), path + ".brokenxx");
    EXPECT_EQ(ReadBytes(path + ".brokenxx"), (std::vector<std::uint8_t>{1}));
    EXPECT_EQ(ReadBytes(path + ".broken"), (std::vector<std::uint8_t>{2}));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The file is found the way the file layer finds it.
    std::filesystem::create_directory(folder.File("BasicData"));
    WriteBytes(folder.File("BasicData/Map001.mps"), {4});
    // The returned path has the spelling found on disk, not the one asked for.
    EXPECT_EQ(RenameWithSuffix(folder.File("basicdata\\MAP001.mps"), ".broken"),
              folder.File("BasicData/Map001.mps.broken"));
    // No loose file (a member of an archive): nothing is renamed and the loop ends.
    EXPECT_EQ(RenameWithSuffix(folder.File("missing.dat"), ".broken"), "");
}

TEST(VerifyDatChecksumDeathTest, DamagedFileIsRenamedReportedAndEndsTheProgram) {
    TempFolder folder;
    std::string path = folder.File("TileSetData.dat");
    const std::uint8_t seeds[3] = {21, 22, 23};
    std::vector<std::uint8_t> file =
        BuildDatFile(DatFileKind::TileSet, DatFileForm::Scrambled, seeds, false, SampleBody(100));
    // Offset 60 is body byte 50, after the 10-byte header. The flip survives unscrambling and
    // changes the sum by one.
    file[60] ^= 0x01; // one flipped body byte
    WriteBytes(path, file);
    WriteBytes(path + ".broken", {0});

    // Runs in the child process of the death test, so the replaced reporter doesn't reach the
    // parent. Codes 5 and 6 mean that the setup failed and 0 that the check let the damage pass;
    // only 1 is the expected end.
    auto readAndVerify = [&] {
        g_DataReports.Report = PrintReport;
        DataFileStream stream;
        if (stream.Open(path) != 0) std::exit(5);
        DatFileHeader header;
        if (OpenDatBody(stream, DatFileKind::TileSet, header) != 0) std::exit(6);
        stream.Position = stream.Size();
        VerifyDatChecksum(stream, header, path);
        std::exit(0);
    };
    EXPECT_EXIT(readAndVerify(), ::testing::ExitedWithCode(1), "report\\(1\\): .*TileSetData\\.dat.*\\|\\|");
    EXPECT_FALSE(std::filesystem::exists(path));
    // The renamed file holds the damaged bytes exactly as written, still scrambled, since
    // unscrambling happens in the stream's buffer.
    EXPECT_EQ(ReadBytes(path + ".brokenx"), file);

    // The intact file passes and stays where it is.
    std::string good = folder.File("Good.dat");
    WriteBytes(good,
               BuildDatFile(DatFileKind::TileSet, DatFileForm::Scrambled, seeds, false, SampleBody(100)));
    DataFileStream stream;
    ASSERT_EQ(stream.Open(good), 0);
    DatFileHeader header;
    ASSERT_EQ(OpenDatBody(stream, DatFileKind::TileSet, header), 0);
    stream.Position = stream.Size();
    // Returning at all is the success here, as a mismatch would end the test program.
    VerifyDatChecksum(stream, header, good);
    EXPECT_TRUE(std::filesystem::exists(good));
}
