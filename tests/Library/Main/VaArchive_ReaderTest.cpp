/*
 * Builds archives in memory and checks that reading them back gives the same members, whether they
 * are opened from disk, loaded whole, or passed as an image that is copied, used in place or kept
 * scrambled. In the round trip BuildArchive turns a Member list into bytes, Open attaches them to
 * an ARCHIVE_STATE and ReadMember streams each file back. A state is cleared before its first open
 * and closed after a successful one. Other tests change bytes of a finished archive and expect a
 * refusal, or share a fixture with one opened archive for walks, look-ups, searches and seeks.
 */
#include "VaArchive_Reader.h"

#include "VaArchiveTestSupport.h"
#include "VaArchive_Codec.h"
#include "VaArchive_Index.h"
#include "VaArchive_Writer.h"
#include "VaMemory.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

using ArchiveTest::RandomBytes;
using Bytes = std::vector<std::uint8_t>;

Bytes TextBytes(std::size_t size, unsigned seed) {
    // The C++ standard fixes what std::mt19937 yields for a seed, so the same size and seed give
    // the same bytes in each call. StreamsSeekAndEndOfFile relies on this when it rebuilds
    // Game.dat to compare.
    std::mt19937 random(seed);
    const char* words[] = {"Map ", "Event ", "Picture ", "\r\n", "Sound ", "1234 "};
    Bytes out;
    while (out.size() < size) {
        const char* w = words[random() % 6];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    // Whole words can overshoot the wanted size, so the last one is cut to fit.
    out.resize(size);
    return out;
}

// One input for BuildArchive and also the expected result of reading it back. The writer gets
// pointers into these members, so they must live until BuildArchive returns.
struct Member {
    std::string Path; // in the archive's code page, backslashes
    Bytes Data;
    bool Directory = false;
};

// Shift-JIS: 表 is 0x95 0x5C (its second byte is a backslash), データ 0x83 0x66 0x81 0x5B 0x83 0x5E.
const std::string SjisTable = "\x95\x5C";
// The second byte of the first character, 0x66, is also the ASCII letter f. Upper-casing byte by
// byte would make it 0x46 and so another character, which is why case folding has to step over
// whole characters.
const std::string SjisData = "\x83\x66\x81\x5B\x83\x5E";
const std::string Utf8Table = "\xE8\xA1\xA8";
const std::string Utf8Data = "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF";

// Covers an empty file, a one-byte file, an empty folder, nested folders, and two double-byte
// names that each serve once as folder and once as file. The order matters: Search expects the
// root's entries in the order in which their names first appear here.
std::vector<Member> GameLikeMembers(CHAR_FORMAT names, std::size_t large) {
    const std::string table = names == CHAR_FORMAT_SHIFTJIS ? SjisTable : Utf8Table;
    const std::string data = names == CHAR_FORMAT_SHIFTJIS ? SjisData : Utf8Data;
    std::vector<Member> members;
    members.push_back({"BasicData\\Game.dat", TextBytes(3000, 1)});
    members.push_back({"BasicData\\Empty.dat", {}});
    members.push_back({"One.bin", {0x5A}});
    members.push_back({"Picture\\Deep\\Deeper\\Noise.png", RandomBytes(9000, 2)});
    members.push_back({"EmptyFolder", {}, true});
    members.push_back({data + "\\" + table + ".txt", TextBytes(5000, 3)});
    members.push_back({table + "\\" + data + ".dat", TextBytes(700, 4)});
    members.push_back({"Large.bin", [&] {
                           // Noise replaces a quarter of the text from one third on, so the member
                           // has stretches that compress well and one that does not. For 300,000
                           // bytes it fills 100,000 to 174,999; since 1/3 + 1/4 is less than one,
                           // it cannot run past the end.
                           Bytes b = TextBytes(large, 5);
                           Bytes noise = RandomBytes(large / 4, 6);
                           std::copy(noise.begin(), noise.end(), b.begin() + static_cast<long>(large / 3));
                           return b;
                       }()});
    return members;
}

// Returns a copy of the image and frees the writer's own buffer. key and noKey are separate, so an
// archive can be given a key text and still stay unscrambled, as
// ScramblingUsesTheArchiveAndMemberKeys needs.
Bytes BuildArchive(const std::vector<Member>& members, int codec, int span, const char* key, int noKey,
                   CHAR_FORMAT names) {
    std::vector<ARCHIVE_WRITE_ITEM> items;
    for (const auto& m : members)
        items.push_back(
            {m.Path.c_str(), m.Directory ? 1 : 0, m.Data.data(), m.Data.size(), 1000, 2000, 3000});
    ARCHIVE_WRITE_OPTIONS options{key, noKey, codec, span, names};
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    // EXPECT and not ASSERT, because a failing ASSERT returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &size), 0);
    Bytes out(image, image + size);
    if (image) MemFree(image);
    return out;
}

// A folder of this process's own, removed at exit.
std::string TempPath(const char* name) {
    static const TestSupport::TempFolder folder("zolk-archive");
    return folder.File(name);
}

// Widens each char on its own, which is right for ASCII only, so the paths passed in must hold
// nothing else.
std::u16string Widen(const std::string& ascii) {
    return std::u16string(ascii.begin(), ascii.end());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_NE(f, nullptr);
    // data() of an empty vector may be null, so fwrite is skipped then and the file is left empty.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// Reads a member whole through its stream, in uneven pieces; nullopt-like
// failure is reported through ok.
Bytes ReadMember(ARCHIVE_STATE* state, const std::string& path, bool* ok) {
    ARCHIVE_FILE_STREAM stream;
    *ok = ArchiveStreamOpen(&stream, state, path.c_str(), 0) == 0;
    Bytes out;
    if (!*ok) return out;
    // 4099 is prime, so the reads fall out of step with blocks of a power-of-two size and end at
    // changing places within them.
    std::uint8_t piece[4099];
    while (true) {
        // Zero bytes can mean the end or a failure. The check after the loop tells them apart: ok
        // stays true only if the stream reports its end and its position equals the number of
        // bytes collected.
        const std::size_t got = ArchiveStreamRead(&stream, piece, sizeof(piece));
        if (got == 0) break;
        out.insert(out.end(), piece, piece + got);
    }
    *ok =
        ArchiveStreamEof(&stream) != 0 && ArchiveStreamTell(&stream) == static_cast<std::int64_t>(out.size());
    ArchiveStreamClose(&stream);
    return out;
}

// The first two modes read the file, the other three use the caller's bytes.
enum class OpenMode { Disk, Preload, ImageCopy, ImageInPlace, ImageScrambled };

const char* ModeName(OpenMode mode) {
    switch (mode) {
    case OpenMode::Disk:
        return "disk";
    case OpenMode::Preload:
        return "preload";
    case OpenMode::ImageCopy:
        return "image copy";
    case OpenMode::ImageInPlace:
        return "image in place";
    case OpenMode::ImageScrambled:
        return "image kept scrambled";
    }
    return "";
}

// Clears the state, then opens by the given mode; file serves Disk and Preload, image the rest. In
// the two modes without a copy the image must stay alive and unmoved until CloseArchiveState, and
// its bytes may differ from the original until then.
int Open(ARCHIVE_STATE* state, OpenMode mode, Bytes& image, const char* key, const std::string& file) {
    ClearArchiveState(state);
    const std::u16string path = Widen(file);
    switch (mode) {
    case OpenMode::Disk:
        return OpenArchiveOnDisk(state, path.c_str(), key);
    case OpenMode::Preload:
        return LoadArchiveIntoMemory(state, path.c_str(), key, 0);
    case OpenMode::ImageCopy:
        // The two numbers after the size choose the mode: 1, 0 copies the image, 0, 0 works in the
        // caller's bytes, and 0, 1 works there too but leaves them scrambled.
        return OpenArchiveImage(state, image.data(), image.size(), 1, 0, key, nullptr);
    case OpenMode::ImageInPlace:
        return OpenArchiveImage(state, image.data(), image.size(), 0, 0, key, nullptr);
    case OpenMode::ImageScrambled:
        return OpenArchiveImage(state, image.data(), image.size(), 0, 1, key, nullptr);
    }
    return -1;
}

} // namespace

TEST(VaArchiveReader, KeysFollowTheCrcOfEvenAndOddBytes) {
    std::uint8_t key[ArchiveKeySize];
    MakeArchiveKey("ABCDEFGH", 0, key);
    // Characters at even positions of the key text feed one CRC and those at odd positions the
    // other. The key is the four bytes of the first, low byte first, then the low three bytes of
    // the second, whose top byte is dropped.
    const std::uint32_t a = ComputeCrc32("ACEG", 4), b = ComputeCrc32("BDFH", 4);
    const std::uint8_t expected[ArchiveKeySize] = {
        std::uint8_t(a), std::uint8_t(a >> 8), std::uint8_t(a >> 16), std::uint8_t(a >> 24),
        std::uint8_t(b), std::uint8_t(b >> 8), std::uint8_t(b >> 16)};
    EXPECT_EQ(std::memcmp(key, expected, ArchiveKeySize), 0);
    // Texts shorter than 4 bytes get the default key text appended.
    struct Case {
        const char* Short;
        const char* Joined;
    };
    // A length of 0 means the text runs to its zero. The cases have 0, 2 and 3 bytes, so "xyz"
    // must give the same key as its joined text of 3 + 8 = 11 bytes.
    for (const Case& c : {Case{"", "QMVTLPKE"}, Case{"ab", "abQMVTLPKE"}, Case{"xyz", "xyzQMVTLPKE"}}) {
        std::uint8_t shortKey[ArchiveKeySize], joinedKey[ArchiveKeySize];
        MakeArchiveKey(c.Short, 0, shortKey);
        MakeArchiveKey(c.Joined, 0, joinedKey);
        EXPECT_EQ(std::memcmp(shortKey, joinedKey, ArchiveKeySize), 0) << c.Short;
    }
    // An explicit length counts bytes past a zero.
    std::uint8_t withZero[ArchiveKeySize], cut[ArchiveKeySize];
    // With length 5 the key covers all of a, b, zero, c and d. With length 0 the text ends after
    // "ab" and gets the default text appended.
    MakeArchiveKey("ab\0cd", 5, withZero);
    MakeArchiveKey("ab", 0, cut);
    EXPECT_NE(std::memcmp(withZero, cut, ArchiveKeySize), 0);
}

// Two name formats, four codecs, three spans and four key cases make 96 archives. The 48 with
// Shift-JIS names are opened in five modes and the 48 with UTF-8 names in two, which gives 240 +
// 96 = 336 opens.
TEST(VaArchiveReader, RoundTripsEveryCodecKeyAndSpan) {
    const std::string file = TempPath("roundtrip.zolk");
    struct KeyCase {
        const char* Key;
        int NoKey;
    };
    for (CHAR_FORMAT names : {CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF8}) {
        const auto members = GameLikeMembers(names, 300000);
        for (int codec : {ArchiveCodecNone, ArchiveCodecLz, ArchiveCodecHuffman, ArchiveCodecBoth}) {
            for (int span : {0, 1, 255}) {
                // A null key with NoKey 0 means the default key, while NoKey 1 leaves the archive
                // unscrambled. The key "k" is shorter than four bytes and so also goes through the
                // extension with the default text.
                for (KeyCase key : {KeyCase{nullptr, 0}, KeyCase{"secret key text", 0}, KeyCase{"k", 0},
                                    KeyCase{nullptr, 1}}) {
                    Bytes image = BuildArchive(members, codec, span, key.Key, key.NoKey, names);
                    WriteFile(file, image);
                    // The modes run one after another on the same image, and those that work in
                    // place may change it while it is open. This copy shows that each one restores
                    // it before the next begins.
                    const Bytes original = image;
                    for (OpenMode mode : {OpenMode::Disk, OpenMode::Preload, OpenMode::ImageCopy,
                                          OpenMode::ImageInPlace, OpenMode::ImageScrambled}) {
                        // Images are read with Shift-JIS names; UTF-8 names go through files.
                        if (names == CHAR_FORMAT_UTF8 && mode != OpenMode::Disk && mode != OpenMode::Preload)
                            continue;
                        SCOPED_TRACE(testing::Message()
                                     << "names " << names << " codec " << codec << " span " << span << " key "
                                     << (key.Key ? key.Key : "(default)") << " nokey " << key.NoKey << " "
                                     << ModeName(mode));
                        ARCHIVE_STATE state;
                        ASSERT_EQ(Open(&state, mode, image, key.Key, file), 0);
                        // From a file the state takes the name format the archive was written
                        // with; an image is opened as Shift-JIS.
                        EXPECT_EQ(state.NameFormat, mode == OpenMode::Disk || mode == OpenMode::Preload
                                                        ? names
                                                        : CHAR_FORMAT_SHIFTJIS);
                        for (const auto& m : members) {
                            // A folder cannot be opened as a stream.
                            if (m.Directory) continue;
                            bool ok = false;
                            const Bytes got = ReadMember(&state, m.Path, &ok);
                            EXPECT_TRUE(ok) << m.Path;
                            EXPECT_TRUE(got == m.Data) << m.Path;
                        }
                        CloseArchiveState(&state);
                        // A caller's image is given back exactly as it came.
                        EXPECT_TRUE(image == original);
                    }
                }
            }
        }
    }
    std::remove(file.c_str());
}

TEST(VaArchiveReader, SeveralMegabyteMember) {
    std::vector<Member> members = {{"Big\\Movie.bin", TextBytes(5 << 20, 7)}};
    // One MiB of noise is laid over the 5 MiB of text, starting at 2 MiB. The temporary vector
    // lives until the end of this statement, so its iterator stays valid during the copy.
    std::copy_n(RandomBytes(1 << 20, 8).begin(), 1 << 20, members[0].Data.begin() + (2 << 20));
    for (int codec : {ArchiveCodecNone, ArchiveCodecBoth}) {
        Bytes image = BuildArchive(members, codec, 1, "key", 0, CHAR_FORMAT_SHIFTJIS);
        ARCHIVE_STATE state;
        ClearArchiveState(&state);
        ASSERT_EQ(OpenArchiveImage(&state, image.data(), image.size(), 0, 1, "key", nullptr), 0);
        bool ok = false;
        // The path differs from the stored one in case and separator and must still find the
        // member.
        EXPECT_TRUE(ReadMember(&state, "big/movie.bin", &ok) == members[0].Data);
        EXPECT_TRUE(ok);
        CloseArchiveState(&state);
    }
}

TEST(VaArchiveReader, ScramblingUsesTheArchiveAndMemberKeys) {
    // The same archive with and without a key: the keyed table block is the
    // plain one XOR the archive key, and a stored member is XORed with the key
    // of "KEY" + its upper-cased name + its folders' names, innermost first,
    // from key position S.
    const std::vector<Member> members = {{"Outer\\Inner\\File.txt", TextBytes(100, 9)}};
    // Both archives are given the same key text and differ only in noKey. XORing them byte by byte
    // therefore cancels the content and leaves the key bytes.
    const Bytes plain = BuildArchive(members, ArchiveCodecNone, 255, "KEY", 1, CHAR_FORMAT_SHIFTJIS);
    const Bytes keyed = BuildArchive(members, ArchiveCodecNone, 255, "KEY", 0, CHAR_FORMAT_SHIFTJIS);
    ASSERT_EQ(plain.size(), keyed.size());
    std::uint8_t archiveKey[ArchiveKeySize], memberKey[ArchiveKeySize];
    MakeArchiveKey("KEY", 0, archiveKey);
    MakeArchiveKey("KEYFILE.TXTINNEROUTER", 0, memberKey);
    // The member is stored without coding, so its 100 bytes follow the header directly and the
    // table block starts right after them.
    const std::size_t tableOffset = ArchiveHeaderSize + 100;
    // S is the member's size, here 100. As 100 % 7 = 2, the first byte uses memberKey[2] and the
    // next one memberKey[3].
    for (std::size_t i = 0; i < 100; ++i)
        ASSERT_EQ(keyed[ArchiveHeaderSize + i] ^ plain[ArchiveHeaderSize + i], memberKey[(100 + i) % 7]) << i;
    // The table block counts key positions from its own start, so its first byte uses
    // archiveKey[0] wherever the block lies in the file.
    for (std::size_t i = tableOffset; i < plain.size(); ++i)
        ASSERT_EQ(keyed[i] ^ plain[i], archiveKey[(i - tableOffset) % 7]) << i;
}

TEST(VaArchiveReader, HuffmanSpanBoundary) {
    // Span 1: a member of exactly 2,048 bytes is Huffman-coded whole; one byte
    // more and the middle byte follows the Huffman block as it is.
    const Bytes exact = RandomBytes(2048, 10), over = RandomBytes(2049, 11);
    // C is there to show where B ends, since members lie back to back in the data area.
    const std::vector<Member> members = {{"A", exact}, {"B", over}, {"C", {1, 2, 3}}};
    // noKey is 1 so that the byte left out of the Huffman block can be compared directly in the
    // image.
    Bytes image = BuildArchive(members, ArchiveCodecHuffman, 1, nullptr, 1, CHAR_FORMAT_SHIFTJIS);
    ARCHIVE_STATE state;
    ClearArchiveState(&state);
    ASSERT_EQ(OpenArchiveImage(&state, image.data(), image.size(), 1, 0, nullptr, nullptr), 0);
    ARCHIVE_FILE_ENTRY a, b, c;
    ASSERT_EQ(FindArchiveFileEntry(&state, "A", &a, nullptr, nullptr), 0);
    ASSERT_EQ(FindArchiveFileEntry(&state, "B", &b, nullptr, nullptr), 0);
    ASSERT_EQ(FindArchiveFileEntry(&state, "C", &c, nullptr, nullptr), 0);
    EXPECT_EQ(b.DataOffset, a.DataOffset + a.HuffmanSize);
    EXPECT_EQ(c.DataOffset, b.DataOffset + b.HuffmanSize + 1);
    // DataOffset counts from the end of the header, so the header's size is added to index the
    // image.
    EXPECT_EQ(image[ArchiveHeaderSize + b.DataOffset + b.HuffmanSize], over[1024]);
    CloseArchiveState(&state);
}

TEST(VaArchiveReader, HeaderVersionAndCodePage) {
    const std::vector<Member> members = {{"x.txt", {1, 2, 3}}};
    for (std::uint16_t version : {7, 9}) {
        Bytes image = BuildArchive(members, ArchiveCodecNone, 255, nullptr, 0, CHAR_FORMAT_SHIFTJIS);
        // Offset 2 holds the low byte of the version.
        image[2] = static_cast<std::uint8_t>(version);
        ARCHIVE_STATE state;
        ClearArchiveState(&state);
        EXPECT_EQ(OpenArchiveImage(&state, image.data(), image.size(), 1, 0, nullptr, nullptr), -1);
        // After a refused open every byte of the state must be zero, so nothing is left to close
        // and no stale pointer remains.
        for (std::size_t i = 0; i < sizeof(state); ++i)
            ASSERT_EQ(reinterpret_cast<const std::uint8_t*>(&state)[i], 0) << "state left dirty at " << i;
    }
    // A code page of 32765 reads as 932.
    Bytes image = BuildArchive(members, ArchiveCodecNone, 255, nullptr, 0, CHAR_FORMAT_UTF8);
    // The code page lies at offset 40, low byte first: 0x7FFD is 32765. The archive is written
    // with UTF-8 names, so Shift-JIS in the state can come only from these two bytes.
    image[40] = 0xFD;
    image[41] = 0x7F;
    const std::string file = TempPath("codepage.zolk");
    WriteFile(file, image);
    ARCHIVE_STATE state;
    ClearArchiveState(&state);
    ASSERT_EQ(OpenArchiveOnDisk(&state, Widen(file).c_str(), nullptr), 0);
    EXPECT_EQ(state.NameFormat, CHAR_FORMAT_SHIFTJIS);
    // Opening a state that is in use is refused.
    EXPECT_EQ(OpenArchiveOnDisk(&state, Widen(file).c_str(), nullptr), -1);
    CloseArchiveState(&state);
    EXPECT_EQ(OpenArchiveOnDisk(&state, u"/nonexistent/archive.zolk", nullptr), -1);
    std::remove(file.c_str());
}

// Holds the members of GameLikeMembers in one archive, opened from a copied image. gtest builds a
// new fixture for each test, so a changed current directory or a freed index does not reach the
// next test.
class VaArchiveReaderTree : public testing::Test {
protected:
    void SetUp() override {
        image_ = BuildArchive(GameLikeMembers(CHAR_FORMAT_SHIFTJIS, 1000), ArchiveCodecBoth, 1, nullptr, 0,
                              CHAR_FORMAT_SHIFTJIS);
        ClearArchiveState(&state_);
        // If this fails, gtest skips the test body but still runs TearDown, so the state has to be
        // cleared before the open.
        ASSERT_EQ(OpenArchiveImage(&state_, image_.data(), image_.size(), 1, 0, nullptr, nullptr), 0);
    }
    void TearDown() override { CloseArchiveState(&state_); }

    // Returns the names a search finds, in the order they come, with a slash after folders.
    // ArchiveFindFirst already fills found with the first hit, so the loop uses it before asking
    // for the next. Null means no match; otherwise the handle belongs to the caller, who frees it
    // with MemFree.
    std::vector<std::string> Find(const char* pattern) {
        std::vector<std::string> names;
        FOUND_FILE_W found;
        ARCHIVE_FIND* find = ArchiveFindFirst(&state_, pattern, &found);
        if (!find) return names;
        do {
            // Names come in UTF-16; compare them in the archive's Shift-JIS.
            char name[1024] = {};
            ConvertTextEncoding(found.Name, -1, CHAR_FORMAT_UTF16LE, name, sizeof(name),
                                CHAR_FORMAT_SHIFTJIS);
            names.push_back(std::string(name) + (found.Directory ? "/" : ""));
        } while (ArchiveFindNext(find, &found) == 0);
        MemFree(find);
        return names;
    }

    Bytes image_;
    ARCHIVE_STATE state_;
};

TEST_F(VaArchiveReaderTree, DirectoryWalks) {
    // The root has no parent, so going up from it fails.
    EXPECT_EQ(ChangeArchiveDir(&state_, "..", 0, nullptr), -1);
    // Either slash separates names, ASCII case is ignored, and one separator at the end is
    // allowed.
    ASSERT_EQ(ChangeArchiveDir(&state_, "picture/DEEP\\", 0, nullptr), 0);
    const std::uint64_t deep = state_.CurrentDirectory;
    EXPECT_EQ(ChangeArchiveDir(&state_, ".", 0, nullptr), 0);
    EXPECT_EQ(state_.CurrentDirectory, deep);
    // This goes up from Deep to Picture, which is why the next path begins with Deep again.
    EXPECT_EQ(ChangeArchiveDir(&state_, "..", 0, nullptr), 0);
    EXPECT_EQ(ChangeArchiveDir(&state_, "Deep/Deeper", 0, nullptr), 0);
    bool ok = false;
    // The left side of && runs first, so ok is set before it is read. The bare name is looked up
    // in the current directory, Deeper.
    EXPECT_TRUE(ReadMember(&state_, "noise.PNG", &ok).size() == 9000 && ok);
    // A lone backslash goes to the root from anywhere.
    EXPECT_EQ(ChangeArchiveDir(&state_, "\\", 0, nullptr), 0);
    EXPECT_EQ(state_.CurrentDirectory, 0u);
    // A failed walk stops where it failed, or goes back when asked to.
    ARCHIVE_NAME last;
    // The walk enters Picture, fails at Nothing and does not try More. The current directory stays
    // at Picture, and last holds the name that failed, in upper case.
    EXPECT_EQ(ChangeArchiveDir(&state_, "Picture\\Nothing\\More", 0, &last), -1);
    EXPECT_NE(state_.CurrentDirectory, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(last.Upper)), "NOTHING");
    EXPECT_EQ(ChangeArchiveDir(&state_, "\\", 0, nullptr), 0);
    // A third argument of 1 asks for the starting directory back on failure, here the root at
    // offset 0.
    EXPECT_EQ(ChangeArchiveDir(&state_, "Picture\\Nothing", 1, nullptr), -1);
    EXPECT_EQ(state_.CurrentDirectory, 0u);
    // A file is not a directory.
    EXPECT_EQ(ChangeArchiveDir(&state_, "One.bin", 1, nullptr), -1);
}

TEST_F(VaArchiveReaderTree, LookUpsIgnoreAsciiCaseOnly) {
    ARCHIVE_FILE_ENTRY entry;
    EXPECT_EQ(FindArchiveFileEntry(&state_, "BASICDATA\\GAME.DAT", &entry, nullptr, nullptr), 0);
    EXPECT_EQ(entry.Size, 3000u);
    EXPECT_EQ(FindArchiveFileEntry(&state_, "/basicdata/game.dat", &entry, nullptr, nullptr), 0);
    // A directory is no member; a file inside a file names nothing.
    EXPECT_EQ(FindArchiveFileEntry(&state_, "BasicData", &entry, nullptr, nullptr), -1);
    EXPECT_EQ(FindArchiveFileEntry(&state_, "Picture\\Deep", &entry, nullptr, nullptr), -1);
    EXPECT_EQ(FindArchiveFileEntry(&state_, "One.bin\\x", &entry, nullptr, nullptr), -1);
    EXPECT_EQ(FindArchiveFileEntry(&state_, "Missing.dat", &entry, nullptr, nullptr), -1);
    // Double-byte characters compare exactly, also one whose second byte is a backslash.
    const std::string tableFolder = SjisTable + "\\" + SjisData + ".DAT";
    EXPECT_EQ(FindArchiveFileEntry(&state_, tableFolder.c_str(), &entry, nullptr, nullptr), 0);
    EXPECT_EQ(entry.Size, 700u);
    // A lead byte cut short by the end of the text reads as the end: the walk
    // never reads past the terminator.
    EXPECT_EQ(FindArchiveFileEntry(&state_, "One.bin\x95", &entry, nullptr, nullptr), 0);
    int position = 0, size = 0;
    EXPECT_EQ(GetArchiveFileInfo(&state_, CHAR_FORMAT_SHIFTJIS, "one.bin", &position, &size), 0);
    EXPECT_EQ(size, 1);
    // The path converts from UTF-16 into the archive's names.
    EXPECT_EQ(GetArchiveFileInfo(&state_, CHAR_FORMAT_UTF16LE, u"basicdata/game.dat", &position, &size), 0);
    EXPECT_EQ(size, 3000);
}

// The name index only speeds look-ups up: every path, from the root and from a folder, finds
// the same entry in the same folder (or nothing) as the scan of the folders without it.
TEST_F(VaArchiveReaderTree, LookUpsAnswerTheSameWithoutTheIndex) {
    // The 27 paths vary the separators at the start, middle and end, and include some that resolve
    // only from Picture or Picture\Deep and a name of 1,100 bytes that no entry has. The checks at
    // the end of the test use positions in this list, so a new path belongs after the existing
    // ones.
    const std::string paths[] = {"BasicData\\Game.dat",
                                 "/basicdata/game.dat",
                                 "\\BasicData\\Game.dat",
                                 "BasicData\\Game.dat\\",
                                 "BasicData\\\\Game.dat",
                                 "BasicData\\Game.dat\\\\",
                                 "BasicData",
                                 "BasicData\\",
                                 "\\",
                                 "",
                                 "One.bin",
                                 "one.BIN/",
                                 "One.bin\\x",
                                 "\\\\One.bin",
                                 "Picture\\Deep\\Deeper\\Noise.png",
                                 "Picture/Deep/Deeper/",
                                 "Picture\\Deep",
                                 "Deep\\Deeper\\NOISE.PNG",
                                 "Deeper\\Noise.png",
                                 "Missing\\Game.dat",
                                 "EmptyFolder",
                                 "EmptyFolder\\",
                                 "EmptyFolder\\x",
                                 "Large.bin\x95",
                                 SjisTable + "\\" + SjisData + ".DAT",
                                 SjisData + "/" + SjisTable + ".txt",
                                 std::string(1100, 'A') + "\\One.bin"};
    struct Answer {
        int Result;
        std::uint64_t EntryOffset, Directory, Size;
        bool operator==(const Answer&) const = default;
    };
    // Runs each path from three folders. The folder paths start with a separator and so begin at
    // the root, which lets the second run meet the same conditions although the first one ended in
    // Picture\Deep.
    auto answers = [&] {
        std::vector<Answer> out;
        for (const char* from : {"\\", "\\Picture", "/Picture/Deep"}) {
            EXPECT_EQ(ChangeArchiveDir(&state_, from, 0, nullptr), 0);
            const std::uint64_t current = state_.CurrentDirectory;
            for (const auto& path : paths) {
                // Zeroed, so that outputs a failed look-up leaves unwritten compare equal in both
                // runs.
                Answer answer{};
                ARCHIVE_FILE_ENTRY entry{};
                answer.Result = FindArchiveFileEntry(&state_, path.c_str(), &entry, &answer.EntryOffset,
                                                     &answer.Directory);
                answer.Size = entry.Size;
                out.push_back(answer);
                // A look-up may pass through folders but must leave the current directory where it
                // was.
                EXPECT_EQ(state_.CurrentDirectory, current) << path;
            }
        }
        return out;
    };
    // Opening the archive has already built the index. The first run uses it; freeing it makes the
    // second run scan the folders.
    ASSERT_NE(state_.Index, nullptr);
    const std::vector<Answer> indexed = answers();
    FreeArchiveIndex(&state_);
    const std::vector<Answer> scanned = answers();
    ASSERT_EQ(indexed.size(), scanned.size());
    // Answers are stored folder by folder, 27 at a time, so number 30 is path 30 % 27 = 3 from
    // folder 30 / 27 = 1.
    for (std::size_t i = 0; i < indexed.size(); ++i)
        EXPECT_TRUE(indexed[i] == scanned[i])
            << "path " << i % std::size(paths) << " from folder " << i / std::size(paths);
    // A few answers as they must be, from the root.
    EXPECT_EQ(scanned[0].Result, 0);
    EXPECT_EQ(scanned[0].Size, 3000u);
    EXPECT_EQ(scanned[3].Result, 0);  // one separator at the end still names the file
    EXPECT_EQ(scanned[5].Result, -1); // two do not
    EXPECT_EQ(scanned[6].Result, -1); // a folder is no member
    EXPECT_EQ(scanned[12].Result, -1);
    // A freed index can be built again while the archive stays open.
    EXPECT_EQ(BuildArchiveIndex(&state_), 0);
}

TEST_F(VaArchiveReaderTree, Search) {
    // Entries come in the archive's order, then "." and, in a subfolder, "..". The root lists no
    // parent.
    EXPECT_EQ(Find("*"), (std::vector<std::string>{"BasicData/", "One.bin", "Picture/", "EmptyFolder/",
                                                   SjisData + "/", SjisTable + "/", "Large.bin", "./"}));
    EXPECT_EQ(Find("basicdata\\*"), (std::vector<std::string>{"Game.dat", "Empty.dat", "./", "../"}));
    // The dot entries have to match the pattern like any other name, so they are missing here.
    EXPECT_EQ(Find("BasicData/G*.DAT"), (std::vector<std::string>{"Game.dat"}));
    EXPECT_EQ(Find("?ne.*"), (std::vector<std::string>{"One.bin"}));
    EXPECT_TRUE(Find("Nothing\\*").empty());
    EXPECT_TRUE(Find("*.xyz").empty());
    // Searching inside BasicData must not move the current directory away from the root.
    EXPECT_EQ(state_.CurrentDirectory, 0u);
}

TEST_F(VaArchiveReaderTree, Wildcards) {
    struct Case {
        const char* Name;
        const char* Pattern;
        int Result;
    };
    // A result of 0 means a match. "A.B.TXT" fails against "*.TXT": the star stops at the first
    // dot, B then meets T, and the second dot is not tried. Two stars in a row act as one, and a
    // star also matches nothing at all.
    const Case cases[] = {
        {"A.TXT", "*.TXT", 0},
        {"A.B.TXT", "*.TXT", -1},
        {"GAME.DAT", "G*", 0},
        {"GAME.DAT", "G*T", 0},
        {"GAME.DAT", "????.DAT", 0},
        {"GAME.DAT", "???.DAT", -1},
        {"A", "A**", 0},
        {"", "*", 0},
        {"AB", "A", -1},
        {"A", "AB", -1},
        {"ABC", "*C", 0},
        {"ABC", "*B", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchWildcard(&state_, c.Name, c.Pattern), c.Result) << c.Name << " " << c.Pattern;
}

TEST_F(VaArchiveReaderTree, StreamsSeekAndEndOfFile) {
    ARCHIVE_FILE_STREAM stream;
    ASSERT_EQ(ArchiveStreamOpen(&stream, &state_, "BasicData\\Empty.dat", 0), 0);
    std::uint8_t buffer[16];
    // An empty member opens normally; the first read gives nothing and the stream then reports its
    // end.
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    ArchiveStreamClose(&stream);

    ASSERT_EQ(ArchiveStreamOpen(&stream, &state_, "BasicData\\Game.dat", 0), 0);
    // Origins 0, 1 and 2 count from the start, the current position and the end. The position is
    // held between 0 and the size, so -5 from the start gives 0 and 10 past the end gives 3000.
    EXPECT_EQ(ArchiveStreamSeek(&stream, -5, 0), 0);
    EXPECT_EQ(ArchiveStreamTell(&stream), 0);
    EXPECT_EQ(ArchiveStreamSeek(&stream, 10, 2), 0);
    EXPECT_EQ(ArchiveStreamTell(&stream), 3000);
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer, 4), 0u);
    EXPECT_EQ(ArchiveStreamEof(&stream), -1);
    // The position becomes 3000 - 4 = 2996 and the end mark is cleared by the seek. A read of 16
    // bytes then gets only the 4 that are left.
    EXPECT_EQ(ArchiveStreamSeek(&stream, -4, 1), 0);
    EXPECT_EQ(ArchiveStreamEof(&stream), 0);
    EXPECT_EQ(ArchiveStreamRead(&stream, buffer, 16), 4u);
    const Bytes expected = TextBytes(3000, 1);
    EXPECT_EQ(std::memcmp(buffer, expected.data() + 2996, 4), 0);
    EXPECT_EQ(ArchiveStreamIdleCheck(&stream), 1);
    ArchiveStreamClose(&stream);
    EXPECT_EQ(ArchiveStreamOpen(&stream, &state_, "Picture", 0), -1);
}

TEST(VaArchiveReader, NamesThatLeadOutOfTheirFolderAreRefused) {
    for (const auto& c : ArchiveTest::HostileCases()) {
        SCOPED_TRACE(c.Name);
        // The patches are applied to a finished archive, so the same bytes can be tried both as an
        // image and as a file.
        Bytes image = ArchiveTest::PatchedArchive(c.Members, c.Patches);
        ARCHIVE_STATE state;
        ClearArchiveState(&state);
        EXPECT_EQ(OpenArchiveImage(&state, image.data(), image.size(), 1, 0, nullptr, nullptr), -1);
        const std::string file = TempPath("hostile.zolk");
        WriteFile(file, image);
        ClearArchiveState(&state);
        EXPECT_EQ(OpenArchiveOnDisk(&state, Widen(file).c_str(), nullptr), -1);
        std::remove(file.c_str());
    }
    // The same archive with its placeholder names opens.
    Bytes image = ArchiveTest::PatchedArchive({{"QQ\\EVIL.TXT"}}, {});
    ARCHIVE_STATE state;
    ClearArchiveState(&state);
    ASSERT_EQ(OpenArchiveImage(&state, image.data(), image.size(), 1, 0, nullptr, nullptr), 0);
    CloseArchiveState(&state);
}

// A member's bytes lie in the data area, which ends where the table block begins: a member that
// declares more bytes than it holds there (its size would take in the tables, or run past the
// file's end) makes a damaged archive, refused at open in every way an archive is opened.
TEST(VaArchiveReader, MembersThatDeclareMoreBytesThanTheyHoldAreRefused) {
    const Bytes good = ArchiveTest::PatchedArchive({{"A.TXT"}}, {});
    // The header, the five bytes of "hello", then the tables to the end.
    const std::uint64_t held = 5, toEnd = good.size() - 64;
    const struct {
        const char* Name;
        std::uint64_t Size;
        int Result;
    } cases[] = {
        {"the bytes it holds", held, 0},
        {"one byte of the tables", held + 1, -1},
        {"the tables to the file's end", toEnd, -1},
        {"past the file's end", toEnd + 1, -1},
    };
    const std::string file = TempPath("declares-more.zolk");
    for (const auto& c : cases) {
        for (OpenMode mode : {OpenMode::Disk, OpenMode::Preload, OpenMode::ImageCopy, OpenMode::ImageInPlace,
                              OpenMode::ImageScrambled}) {
            SCOPED_TRACE(testing::Message() << c.Name << ", " << ModeName(mode));
            // Each mode gets a fresh copy, because the new size is written into it and an open in
            // place may change it.
            Bytes image = good;
            ArchiveTest::SetFirstMemberSize(image, c.Size);
            WriteFile(file, image);
            ARCHIVE_STATE state;
            ASSERT_EQ(Open(&state, mode, image, nullptr, file), c.Result);
            // A refused open leaves nothing to read or close.
            if (c.Result != 0) continue;
            bool ok = false;
            EXPECT_EQ(ReadMember(&state, "A.TXT", &ok), (Bytes{'h', 'e', 'l', 'l', 'o'}));
            EXPECT_TRUE(ok);
            CloseArchiveState(&state);
        }
    }
    std::remove(file.c_str());
}

TEST(VaArchiveReader, MembersOpenByTheirEntry) {
    Bytes image = ArchiveTest::PatchedArchive({{"DIR\\A.TXT"}, {"B.TXT"}}, {});
    ARCHIVE_STATE state;
    ClearArchiveState(&state);
    ASSERT_EQ(OpenArchiveImage(&state, image.data(), image.size(), 1, 0, nullptr, nullptr), 0);
    ARCHIVE_DIRECTORY root;
    // Directories are addressed by offset, and the root lies at offset 0.
    ASSERT_EQ(ReadArchiveDirectory(&state, 0, &root), 0);
    ASSERT_EQ(root.Count, 2u);
    // Root entries: the folder, then the file.
    ARCHIVE_FILE_ENTRY folder;
    // The entries of a directory follow one another at a fixed size, so the second begins
    // ArchiveFileEntrySize after the first.
    const std::uint64_t folderAt = root.FirstEntryOffset, fileAt = folderAt + ArchiveFileEntrySize;
    ASSERT_EQ(ReadArchiveFileEntry(&state, folderAt, &folder), 0);
    ARCHIVE_FILE_STREAM stream;
    ASSERT_EQ(ArchiveStreamOpenEntry(&stream, &state, fileAt, 0, 0), 0);
    // Zero-filled, so the five bytes read are followed by the terminator that EXPECT_STREQ needs.
    char text[8] = {};
    EXPECT_EQ(ArchiveStreamRead(&stream, text, sizeof text), 5u);
    EXPECT_STREQ(text, "hello");
    ArchiveStreamClose(&stream);
    ARCHIVE_DIRECTORY inner;
    // For a folder, DataOffset is the offset of its directory. The same value then tells
    // ArchiveStreamOpenEntry which directory the entry has to belong to.
    ASSERT_EQ(ReadArchiveDirectory(&state, folder.DataOffset, &inner), 0);
    EXPECT_EQ(ArchiveStreamOpenEntry(&stream, &state, inner.FirstEntryOffset, folder.DataOffset, 0), 0);
    ArchiveStreamClose(&stream);
    // A folder, an entry of another directory, and an offset between entries are refused.
    EXPECT_EQ(ArchiveStreamOpenEntry(&stream, &state, folderAt, 0, 0), -1);
    EXPECT_EQ(ArchiveStreamOpenEntry(&stream, &state, inner.FirstEntryOffset, 0, 0), -1);
    EXPECT_EQ(ArchiveStreamOpenEntry(&stream, &state, fileAt + 1, 0, 0), -1);
    CloseArchiveState(&state);
}

TEST(VaArchiveReader, DamagedArchivesAreRefusedCleanly) {
    const std::vector<Member> members = {{"Data\\Map.dat", TextBytes(500, 12)},
                                         {"Data\\Sub\\Pic.png", RandomBytes(120, 13)},
                                         {"Top.txt", TextBytes(90, 14)}};
    for (int codec : {ArchiveCodecNone, ArchiveCodecBoth, ArchiveCodecHuffman}) {
        SCOPED_TRACE(codec);
        const Bytes good = BuildArchive(members, codec, 0, "key", 0, CHAR_FORMAT_SHIFTJIS);
        // Every truncation cuts the table block, which runs to the end of the file.
        for (std::size_t cut = 0; cut < good.size(); ++cut) {
            Bytes image(good.begin(), good.begin() + static_cast<long>(cut));
            ARCHIVE_STATE state;
            ClearArchiveState(&state);
            ASSERT_EQ(OpenArchiveImage(&state, image.data(), image.size(), 1, 0, "key", nullptr), -1) << cut;
        }
        // Every single flipped byte: refused at open, at a member's open, or
        // read back (a plain member has no checksum); never a fault (ASan).
        int refused = 0;
        for (std::size_t at = 0; at < good.size(); ++at) {
            Bytes image = good;
            // One bit is flipped, and which one changes with the offset: byte 10 gets bit 10 % 8 =
            // 2, which is 0x04.
            image[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
            ARCHIVE_STATE state;
            ClearArchiveState(&state);
            // Even offsets open the image in place and odd ones keep it scrambled, so both ways of
            // reading meet damaged bytes.
            if (OpenArchiveImage(&state, image.data(), image.size(), 0, at % 2, "key", nullptr) != 0) {
                ++refused;
                if (at < 4) SUCCEED();
                continue;
            }
            // The magic and the version fill the first four bytes. A flip there has to be refused
            // at open, so an accepted image must have its damage at offset 4 or later.
            EXPECT_GE(at, 4u) << "a damaged magic or version was accepted";
            for (const auto& m : members) {
                bool ok = false;
                // The result is left unchecked, because a flip inside stored data changes the
                // bytes without any error. The read only has to end without a memory fault.
                ReadMember(&state, m.Path, &ok);
            }
            FOUND_FILE_W found;
            // The flip may have hit the name tables, so a search also has to get through them and
            // come to an end.
            if (ARCHIVE_FIND* find = ArchiveFindFirst(&state, "Data\\*", &found)) {
                while (ArchiveFindNext(find, &found) == 0) {
                }
                MemFree(find);
            }
            CloseArchiveState(&state);
        }
        EXPECT_GT(refused, 0);
    }
}
