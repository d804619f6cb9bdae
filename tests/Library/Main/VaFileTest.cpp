// The stream-function table, memory and direct streams, archive settings, path
// utilities and "File" handles.
#include "VaFile.h"

#include "VaASyncLoad.h"
#include "VaFileTestSupport.h"
#include "VaHandle.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaThreadWin.h"
#include "Windows/VaWinAPI.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;
using VaVorTest::FileLayerTest;

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Memory and direct streams side by side ----

using VaFileStreams = FileLayerTest;

// The same six bytes go through both kinds of stream, which answer differently for an incomplete
// last item and for the end of the data.
TEST_F(VaFileStreams, ShortLastItemAndEndOfFileAnswers) {
    const Bytes data = {1, 2, 3, 4, 5, 6};
    WriteBytes("six.bin", data);

    // Direct: whole items only; the end is reported as -1.
    const STREAM_VALUE direct = DirectFileOpen(u"six.bin", 0, 1, 0);
    ASSERT_NE(direct, 0);
    unsigned char buffer[8] = {};
    // Two items of 4 bytes are asked for and six bytes exist, so only one whole item is counted.
    EXPECT_EQ(DirectFileRead(buffer, 4, 2, direct), 1u);
    EXPECT_EQ(std::memcmp(buffer, data.data(), 4), 0);
    // A read that got at least one item does not raise the end flag. The next one finds 2 bytes
    // for a 4-byte item, returns 0, raises the flag and leaves the position at 4.
    EXPECT_EQ(DirectFileEof(direct), 0);
    EXPECT_EQ(DirectFileRead(buffer, 4, 1, direct), 0u);
    EXPECT_EQ(DirectFileEof(direct), -1);
    EXPECT_EQ(DirectFileTell(direct), 4);
    // An item size of 0 gives 0 items instead of failing on a division.
    EXPECT_EQ(DirectFileRead(buffer, 0, 5, direct), 0u);
    EXPECT_EQ(DirectFileClose(direct), 0);

    // Memory: the rest counts as one partial item; the end is reported as 1.
    MEMORY_STREAM* memory = CreateMemoryStream(data.data(), static_cast<std::uint32_t>(data.size()));
    ASSERT_NE(memory, nullptr);
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(MemoryStreamRead(buffer, 4, 2, memory), 1u);
    // Only 2 of the 4 bytes are filled, yet the answer is 1, so a caller cannot tell from the
    // count that the item is incomplete.
    EXPECT_EQ(MemoryStreamRead(buffer, 4, 1, memory), 1u);
    EXPECT_EQ(buffer[0], 5);
    EXPECT_EQ(buffer[1], 6);
    // Taking the last bytes does not raise the flag yet; it takes a further read that finds
    // nothing.
    EXPECT_EQ(MemoryStreamEof(memory), 0);
    EXPECT_EQ(MemoryStreamRead(buffer, 4, 1, memory), 0u);
    EXPECT_EQ(MemoryStreamEof(memory), 1);
    EXPECT_EQ(MemoryStreamIdleCheck(memory), 1);
    EXPECT_EQ(MemoryStreamClose(memory), 0);
}

// Runs one list of seeks on both streams, which must agree on the resulting position and on
// clearing the end flag.
TEST_F(VaFileStreams, SeeksClampAndClearTheEndFlag) {
    const Bytes data = RandomBytes(1000, 1);
    WriteBytes("data.bin", data);
    const STREAM_VALUE direct = DirectFileOpen(u"data.bin", 0, 1, 0);
    ASSERT_NE(direct, 0);
    MEMORY_STREAM* memory = CreateMemoryStream(data.data(), 1000);
    ASSERT_NE(memory, nullptr);

    struct Case {
        std::int64_t Offset;
        int Origin;
        std::int64_t Expected;
    };
    // Seeks relative to the current position start from 10, so 5 leads to 15 and -5000 stops at 0.
    // The two extreme offsets check the arithmetic: 10 + INT64_MAX does not fit 64 bits, and the
    // result must still be the size, 1000.
    const Case cases[] = {
        {10, SeekFromStart, 10},     {5, SeekFromCurrent, 15},    {-1, SeekFromEnd, 999},
        {100, SeekFromEnd, 1000},    {-5000, SeekFromCurrent, 0}, {INT64_MAX, SeekFromCurrent, 1000},
        {INT64_MIN, SeekFromEnd, 0},
    };
    unsigned char byte;
    for (const Case& c : cases) {
        // Reach the end first, so that every seek must clear the flag.
        DirectFileSeek(direct, 0, SeekFromEnd);
        DirectFileRead(&byte, 1, 1, direct);
        MemoryStreamSeek(memory, 0, SeekFromEnd);
        MemoryStreamRead(&byte, 1, 1, memory);
        ASSERT_NE(DirectFileEof(direct), 0);
        ASSERT_NE(MemoryStreamEof(memory), 0);
        // Reaching the end left both positions at 1000, so a relative case first needs its known
        // base of 10.
        if (c.Origin == SeekFromCurrent) {
            DirectFileSeek(direct, 10, SeekFromStart);
            MemoryStreamSeek(memory, 10, SeekFromStart);
        }
        // A seek that had to be clamped still reports success; the caller learns of it only by
        // asking for the position.
        EXPECT_EQ(DirectFileSeek(direct, c.Offset, c.Origin), 0);
        EXPECT_EQ(MemoryStreamSeek(memory, c.Offset, c.Origin), 0);
        EXPECT_EQ(DirectFileTell(direct), c.Expected) << c.Offset << " " << c.Origin;
        EXPECT_EQ(MemoryStreamTell(memory), c.Expected) << c.Offset << " " << c.Origin;
        EXPECT_EQ(DirectFileEof(direct), 0);
        EXPECT_EQ(MemoryStreamEof(memory), 0);
        // At position 1000 there is no byte to compare, so the content is checked only before the
        // end.
        if (c.Expected < 1000) {
            ASSERT_EQ(DirectFileRead(&byte, 1, 1, direct), 1u);
            EXPECT_EQ(byte, data[static_cast<std::size_t>(c.Expected)]);
        }
    }
    // An unknown origin: the direct stream refuses it, the memory stream goes to 0.
    DirectFileSeek(direct, 50, SeekFromStart);
    MemoryStreamSeek(memory, 50, SeekFromStart);
    // The refused seek leaves the direct stream at 50, whereas the memory stream reports success
    // and loses its place.
    EXPECT_EQ(DirectFileSeek(direct, 7, 7), -1);
    EXPECT_EQ(DirectFileTell(direct), 50);
    EXPECT_EQ(MemoryStreamSeek(memory, 7, 7), 0);
    EXPECT_EQ(MemoryStreamTell(memory), 0);
    EXPECT_EQ(DirectFileClose(direct), 0);
    EXPECT_EQ(MemoryStreamClose(memory), 0);
}

TEST_F(VaFileStreams, MissingFilesAndNullStreamsAreRefused) {
    EXPECT_EQ(DirectFileOpen(u"missing.bin", 0, 1, 0), 0);
    // With the first flag set as well, a missing file must already be refused by the open itself,
    // not by a later read.
    EXPECT_EQ(DirectFileOpen(u"missing.bin", 1, 1, 0), 0);
    EXPECT_EQ(DirectFileOpen(nullptr, 0, 1, 0), 0);
    unsigned char byte;
    // 0 stands for no stream. A read answers with 0 items, since its result is a count, while the
    // other calls answer -1.
    EXPECT_EQ(DirectFileRead(&byte, 1, 1, 0), 0u);
    EXPECT_EQ(DirectFileSeek(0, 0, SeekFromStart), -1);
    EXPECT_EQ(DirectFileTell(0), -1);
    EXPECT_EQ(DirectFileClose(0), -1);
    // For searches the value meaning none is -1, not 0 as for streams.
    EXPECT_EQ(DirectFileFindNext(-1, nullptr), -1);
    EXPECT_EQ(DirectFileFindClose(-1), -1);
}

// ---- The stream table ----

using VaFileTable = FileLayerTest;

// Drives a file and a memory block through the same table of function pointers, as code that
// receives a DATA_STREAM does without knowing which of the two it holds.
TEST_F(VaFileTable, AccessTablesForwardToTheirStreams) {
    const Bytes data = RandomBytes(300, 2);
    WriteBytes("Folder/Sub/File.bin", data);
    // Paths are matched without regard to case, with either separator.
    const STREAM_VALUE stream = StreamOpen(u"folder\\SUB/file.BIN", 0, 1, 0);
    ASSERT_NE(stream, 0);
    EXPECT_EQ(StreamIsInArchive(stream), 0);
    // The stream value travels in the untyped Data pointer, and the table's functions get it back
    // as their stream argument.
    DATA_STREAM file{*GetFileAccessTable(), reinterpret_cast<void*>(stream)};
    MEMORY_STREAM* memory = CreateMemoryStream(data.data(), 300);
    DATA_STREAM block{*GetMemoryAccessTable(), memory};
    for (DATA_STREAM* s : {&file, &block}) {
        Bytes read(300);
        EXPECT_EQ(s->Table.Seek(s->Data, 100, SeekFromStart), 0);
        // From position 100 there are 200 bytes left, so 20 of the 30 items of 10 bytes arrive.
        // The rest divides evenly, which is why both kinds of stream give the same count here.
        EXPECT_EQ(s->Table.Read(read.data(), 10, 30, s->Data), 20u);
        EXPECT_TRUE(std::equal(read.begin(), read.begin() + 200, data.begin() + 100));
        EXPECT_EQ(s->Table.Tell(s->Data), 300);
        EXPECT_EQ(s->Table.Eof(s->Data), 0);
        EXPECT_EQ(s->Table.Read(read.data(), 1, 1, s->Data), 0u);
        // The two kinds report the end with different non-zero values, so only the difference from
        // 0 is checked.
        EXPECT_NE(s->Table.Eof(s->Data), 0);
        EXPECT_EQ(s->Table.IdleCheck(s->Data), 1);
        EXPECT_EQ(s->Table.Close(s->Data), 0);
    }
}

// Starts the search through the narrow function and continues it through the wide table,
// converting each later record, so both routes are seen to share one search value.
TEST_F(VaFileTable, StreamFindFirstListsInSortedOrder) {
    for (const char* name : {"b.dat", "C.dat", "a.dat", "note.txt"}) WriteBytes(name, {1, 2, 3});
    std::filesystem::create_directory("Dir.dat");
    FOUND_FILE found{};
    // The pattern is in capitals while the files end in small letters: matching ignores case. The
    // folder Dir.dat matches as well, and note.txt does not.
    const FIND_VALUE find = StreamFindFirst("*.DAT", &found);
    ASSERT_NE(find, -1);
    std::vector<std::string> names{found.Name};
    std::vector<int> directories{found.Directory};
    FOUND_FILE_W wide{};
    // FindNext answers 0 for as long as it has filled the record with another entry.
    while (GetStreamFunctionTable()->FindNext(find, &wide) == 0) {
        FOUND_FILE narrow{};
        NarrowFoundFile(&wide, &narrow);
        names.emplace_back(narrow.Name);
        directories.push_back(narrow.Directory);
        if (!narrow.Directory) {
            EXPECT_EQ(narrow.Size, 3u);
        }
    }
    EXPECT_EQ(StreamFindClose(find), 0);
    // The order ignores case too: by plain character codes C.dat would come before a.dat.
    EXPECT_EQ(names, (std::vector<std::string>{"a.dat", "b.dat", "C.dat", "Dir.dat"}));
    EXPECT_EQ(directories, (std::vector<int>{0, 0, 0, 1}));
    EXPECT_GE(found.LastWriteTime.Year, 2020);
    EXPECT_EQ(StreamFindFirst("*.png", &found), -1);
    // A search that finds nothing must also cope with having no record to fill.
    EXPECT_EQ(StreamFindFirst("nowhere\\*", nullptr), -1);
}

TEST_F(VaFileTable, ChangeAndGetDirectory) {
    std::filesystem::create_directory("Inner");
    char16_t before[1536];
    // The size is given in bytes, not in characters: sizeof yields 3072 for these 1536 units.
    ASSERT_EQ(StreamGetDir(before, sizeof before), 0);
    EXPECT_EQ(StreamChangeDir(u"INNER"), 0);
    char16_t after[1536];
    ASSERT_EQ(StreamGetDir(after, sizeof after), 0);
    // The folder is reported as it is spelled on disk, Inner, although it was entered as INNER.
    EXPECT_EQ(std::u16string(after), std::u16string(before) + u"/Inner");
    EXPECT_EQ(StreamChangeDir(u".."), 0);
    EXPECT_NE(StreamChangeDir(u"missing"), 0);
    char16_t tiny[4];
    // Eight bytes cannot hold the path, and the call fails rather than returning a shortened one.
    EXPECT_EQ(StreamGetDir(tiny, sizeof tiny), -1);
}

// A narrow table that records what reaches it and forwards to the direct set.
std::string LastNarrowOpenPath;
// Widens byte by byte, which is right only for ASCII names such as those used here, and stops at
// 511 units to leave room for the terminator.
STREAM_VALUE RecordingOpen(const char* path, int cacheFlag, int blockReadFlag, int asyncReadFlag) {
    LastNarrowOpenPath = path;
    char16_t wide[512];
    int i = 0;
    for (; path[i] && i < 511; ++i) wide[i] = static_cast<unsigned char>(path[i]);
    wide[i] = 0;
    return DirectFileOpen(wide, cacheFlag, blockReadFlag, asyncReadFlag);
}
// The narrow form receives no buffer size, so whoever calls it must provide enough room for the
// path.
int RecordingGetDir(char* buffer) {
    std::strcpy(buffer, "C:\\narrow");
    return 0;
}
// Notes the pattern in the same string as RecordingOpen, so a test has to check the opened path
// before it starts a search. The 7 is a made-up search value with nothing open behind it.
FIND_VALUE RecordingFindFirst(const char* pattern, FOUND_FILE* record) {
    LastNarrowOpenPath = pattern;
    std::strcpy(record->Name, "found.txt");
    record->Size = 42;
    return 7;
}

// Installs a table of narrow functions and calls it through the wide interface: paths must arrive
// narrowed, and directories and found records must come back widened.
TEST_F(VaFileTable, NarrowTablesGetAdapters) {
    WriteBytes("plain.txt", {'a', 'b'});
    // The narrow table below is given no such function, so the pointer in force beforehand is kept
    // for comparison and must survive the replacement.
    auto* slot7 = GetStreamFunctionTable()->IsInArchive;
    NARROW_STREAM_FUNCTION_TABLE narrow{};
    narrow.Open = RecordingOpen;
    narrow.Close = DirectFileClose;
    narrow.Tell = DirectFileTell;
    narrow.Seek = DirectFileSeek;
    narrow.Read = DirectFileRead;
    narrow.Eof = DirectFileEof;
    narrow.IdleCheck = DirectFileIdleCheck;
    narrow.GetDir = RecordingGetDir;
    narrow.FindFirst = RecordingFindFirst;
    ASSERT_EQ(ReplaceStreamFunctions(&narrow), 0);
    EXPECT_EQ(IsDefaultStreamFunctions(), 0);
    EXPECT_EQ(GetStreamFunctionTable()->IsInArchive, slot7);

    const STREAM_VALUE stream = StreamOpen(u"plain.txt", 0, 1, 0);
    ASSERT_NE(stream, 0);
    EXPECT_EQ(LastNarrowOpenPath, "plain.txt");
    char text[2];
    // The stream came from DirectFileOpen by way of RecordingOpen, so the direct read function can
    // use its value without conversion.
    EXPECT_EQ(StreamRead(text, 1, 2, stream), 2u);
    EXPECT_EQ(StreamClose(stream), 0);

    char16_t directory[64];
    EXPECT_EQ(StreamGetDir(directory, sizeof directory), 0);
    EXPECT_EQ(std::u16string(directory), u"C:\\narrow");

    FOUND_FILE_W found{};
    // The made-up search value must come back unchanged, while the name in the record is widened
    // and the size carried over.
    EXPECT_EQ(GetStreamFunctionTable()->FindFirst(u"*.txt", &found), 7);
    EXPECT_EQ(LastNarrowOpenPath, "*.txt");
    EXPECT_EQ(std::u16string(found.Name), u"found.txt");
    EXPECT_EQ(found.Size, 42u);

    // Passing null brings the default functions back.
    ASSERT_EQ(ReplaceStreamFunctions(nullptr), 0);
    EXPECT_EQ(IsDefaultStreamFunctions(), 1);
}

// Switching archive folders may exchange the project's own functions, but must leave a table that
// the caller has installed alone.
TEST_F(VaFileTable, ArchiveFolderSwitchKeepsACallersTable) {
    ReplaceStreamFunctionsW(nullptr);
    ASSERT_EQ(IsDefaultStreamFunctions(), 1);
    EXPECT_EQ(EnableArchiveFolders(0), 0);
    EXPECT_EQ(ArchiveSettings.FolderMode, 0);
    // With archive folders off, files are opened directly, and this set still counts as the
    // default.
    EXPECT_EQ(GetStreamFunctionTable()->Open, &DirectFileOpen);
    EXPECT_EQ(IsDefaultStreamFunctions(), 1);

    STREAM_FUNCTION_TABLE custom = DirectStreamFunctions;
    // A lambda without captures converts to the plain function pointer that the slot needs; one
    // with captures would not compile.
    custom.Open = [](const char16_t*, int, int, int) -> STREAM_VALUE { return 0; };
    ReplaceStreamFunctionsW(&custom);
    EXPECT_EQ(IsDefaultStreamFunctions(), 0);
    EXPECT_EQ(EnableArchiveFolders(1), 0);
    // The mode is remembered even though the installed Open stays the caller's.
    EXPECT_EQ(ArchiveSettings.FolderMode, 1);
    EXPECT_EQ(GetStreamFunctionTable()->Open, custom.Open);
    // Slots 6 and 7 are not compared.
    ReplaceStreamFunctionsW(nullptr);
    STREAM_FUNCTION_TABLE defaults = *GetStreamFunctionTable();
    defaults.IdleCheck = nullptr;
    defaults.IsInArchive = nullptr;
    ReplaceStreamFunctionsW(&defaults);
    EXPECT_EQ(IsDefaultStreamFunctions(), 1);
}

TEST_F(VaFileTable, ArchiveSettingsAreKeptWithinTheirLimits) {
    // The key text keeps at most 63 characters plus its terminator, so a longer key is shortened,
    // not refused.
    const std::string longKey(100, 'k');
    SetArchiveKeyText(longKey.c_str());
    EXPECT_EQ(ArchiveSettings.KeySet, 1);
    EXPECT_EQ(std::string(ArchiveSettings.KeyText), longKey.substr(0, 63));
    SetArchiveKeyText("short");
    EXPECT_EQ(std::string(ArchiveSettings.KeyText), "short");
    SetArchiveKeyText(nullptr);
    // A null key clears the flag that says a key is set.
    EXPECT_EQ(ArchiveSettings.KeySet, 0);

    SetArchiveFileExtension("pak");
    EXPECT_EQ(std::u16string(ArchiveSettings.Extension), u"pak");
    const std::u16string sixtyFour(64, u'x');
    // Unlike the key, an extension that is too long is not shortened: 64 units leave no place for
    // the terminator, so the stored extension becomes empty. The next call shows that 63 still
    // fit.
    SetArchiveFileExtensionW(sixtyFour.c_str());
    EXPECT_EQ(ArchiveSettings.Extension[0], 0);
    SetArchiveFileExtensionW(sixtyFour.substr(0, 63).c_str());
    EXPECT_EQ(std::u16string(ArchiveSettings.Extension), sixtyFour.substr(0, 63));
    SetArchiveFileExtension("");
    EXPECT_EQ(ArchiveSettings.Extension[0], 0);

    SetArchiveSearchOrder(1);
    EXPECT_EQ(ArchiveSettings.SearchOrder, 1);
}

// ---- Paths ----

TEST(VaFilePath, ConvertFullPathW) {
    struct Case {
        const char16_t* Path;
        const char16_t* Current;
        const char16_t* Expected;
    };
    const Case cases[] = {
        {u"sub/../a.txt", u"C:\\game\\", u"C:\\game\\a.txt"},
        {u"\\x.txt", u"C:\\game\\", u"C:\\x.txt"},
        {u"//srv/share/f", u"C:\\game\\", u"\\\\srv\\share\\f"},
        {u"C:", u"C:\\game\\", u"C:"},
        {u"D:\\a\\.\\b\\\\c", u"C:\\game", u"D:\\a\\b\\c"},
        {u"D:..\\..\\x", u"C:\\game", u"D:\\x"},
        {u"Data/BasicData/Game.dat", u"C:\\game", u"C:\\game\\Data\\BasicData\\Game.dat"},
        {u"../../../up", u"C:\\game\\sub", u"C:\\up"},
        {u"", u"C:\\game\\", u"C:\\game"},
        // An absolute POSIX current directory: its root stands where a drive would.
        {u"Data\\a.txt", u"/home/player/game", u"\\home\\player\\game\\Data\\a.txt"},
        {u"/tmp/x", u"/home/player", u"\\tmp\\x"},
        {u"../../../../a", u"/home/player", u"\\a"},
        {u"a", u"/", u"\\a"},
    };
    for (const Case& c : cases) {
        char16_t output[256];
        // The output size is in bytes, so sizeof is right for an array of 16-bit units.
        ASSERT_EQ(ConvertFullPathW(c.Path, output, sizeof output, c.Current), 0);
        EXPECT_EQ(std::u16string(output), std::u16string(c.Expected));
    }
    char16_t output[256];
    // Without a path the result is the current directory itself.
    EXPECT_EQ(ConvertFullPathW(nullptr, output, sizeof output, u"C:\\game"), 0);
    EXPECT_EQ(std::u16string(output), u"C:\\game");
    // Output too small, and a component beyond the limit, fail cleanly.
    char16_t small[8];
    // The full path has 14 units and the buffer only 8.
    EXPECT_EQ(ConvertFullPathW(u"a\\long\\path", small, sizeof small, u"C:\\"), -1);
    const std::u16string huge(1536, u'n');
    std::vector<char16_t> big(4096);
    // The buffer of 4096 units would hold this path, so the refusal comes from the length of the
    // single component.
    EXPECT_EQ(ConvertFullPathW(huge.c_str(), big.data(), 8192, u"C:\\"), -1);
}

// With the platform's current directory, an absolute path or a drive path is made full
// without reading it: in a current folder that no longer exists, they still convert, and only
// a relative path fails.
TEST(VaFilePath, AbsolutePathsDoNotReadTheCurrentDirectory) {
    // This test does not use the fixture, so it makes sure itself that the default functions
    // answer for the current directory.
    ReplaceStreamFunctionsW(nullptr);
    const TestSupport::TempFolder gone("zolk-gone", TestSupport::TempFolder::CurrentFolder);
    // A POSIX system lets the current folder be removed. The process then stands in a folder
    // without a path, and asking for it fails.
    ASSERT_EQ(rmdir(gone.Path().c_str()), 0);
    char16_t output[256];
    const int absolute = ConvertFullPathW(u"/game/Data/../Data/a.txt", output, sizeof output, nullptr);
    // The next conversion writes into the same buffer, so this result is copied first.
    const std::u16string absoluteOut = output;
    const int drive = ConvertFullPathW(u"D:\\a", output, sizeof output, nullptr);
    const int relative = ConvertFullPathW(u"Data/a.txt", output, sizeof output, nullptr);
    EXPECT_EQ(absolute, 0);
    EXPECT_EQ(absoluteOut, u"\\game\\Data\\a.txt");
    EXPECT_EQ(drive, 0);
    EXPECT_EQ(relative, -1);
}

TEST_F(VaFileTable, ConvertFullPathNarrow) {
    char output[256];
    // Names in several-byte characters must come through whole from both the path and the current
    // directory.
    ASSERT_EQ(ConvertFullPath("sub/../日本語.txt", output, sizeof output, "C:\\ゲーム"), 0);
    EXPECT_EQ(std::string(output), "C:\\ゲーム\\日本語.txt");
}

TEST(VaFilePath, SplitNameDirectoryAndExtension) {
    struct Case {
        const char16_t* Path;
        const char16_t* Name;
        const char16_t* Dir;
        const char16_t* Stem;
        const char16_t* Extension;
    };
    // The name begins after the last slash, backslash or drive colon, and that separator belongs
    // to neither part: C:name.txt gives the directory C. The extension begins after the last dot,
    // so a.b.png splits into a.b and png.
    const Case cases[] = {
        {u"C:\\game\\Data/a.b.png", u"a.b.png", u"C:\\game\\Data", u"a.b", u"png"},
        {u"plain", u"plain", u"", u"plain", u""},
        {u"C:name.txt", u"name.txt", u"C", u"name", u"txt"},
        {u"dir\\", u"", u"dir", u"", u""},
        {u"d\\\U0001F600.x", u"\U0001F600.x", u"d", u"\U0001F600", u"x"},
    };
    for (const Case& c : cases) {
        char16_t name[64], dir[64], stem[64], extension[64];
        EXPECT_EQ(SplitFileNameAndDirW(c.Path, name, sizeof name, dir, sizeof dir), 0);
        EXPECT_EQ(std::u16string(name), std::u16string(c.Name));
        EXPECT_EQ(std::u16string(dir), std::u16string(c.Dir));
        EXPECT_EQ(SplitFileExtensionW(c.Path, stem, sizeof stem, extension, sizeof extension), 0);
        EXPECT_EQ(std::u16string(stem), std::u16string(c.Stem));
        EXPECT_EQ(std::u16string(extension), std::u16string(c.Extension));
    }
    // Parts are held in at most 127 units, and never beyond the caller's buffer.
    const std::u16string longStem(200, u's');
    // The stem buffer has room for 256 units and still receives 127, which shows the inner limit;
    // the extension buffer of 4 shows the caller's, three units and a terminator.
    std::vector<char16_t> stem(256), extension(4);
    SplitFileExtensionW((longStem + u".extension").c_str(), stem.data(), 512, extension.data(), 8);
    EXPECT_EQ(std::u16string(stem.data()).size(), 127u);
    EXPECT_EQ(std::u16string(extension.data()), u"ext");
}

TEST_F(VaFileTable, LongNamesAreCutAtWholeCharacters) {
    // The byte counts below hold only for UTF-8; another code page would give each character a
    // different length.
    SetNarrowCodePage(CHAR_FORMAT_UTF8);
    FOUND_FILE_W wide{};
    for (int i = 0; i < 200; ++i) wide.Name[i] = u'あ'; // three UTF-8 bytes each
    wide.Size = 5;
    FOUND_FILE narrow{};
    ASSERT_EQ(NarrowFoundFile(&wide, &narrow), 0);
    // The full name would take 600 bytes. 86 characters take 258, and the next one is left out
    // entirely, not cut after its first bytes.
    EXPECT_EQ(std::strlen(narrow.Name), 258u); // 86 whole characters
    EXPECT_EQ(std::string(narrow.Name, 3), "あ");
    EXPECT_EQ(narrow.Size, 5u);
    FOUND_FILE_W back{};
    ASSERT_EQ(WidenFoundFile(&narrow, &back), 0);
    EXPECT_EQ(std::u16string(back.Name), std::u16string(86, u'あ'));
}

// ---- "File" handles ----

using VaFileHandles = FileLayerTest;

TEST_F(VaFileHandles, OpenReadWholeAndInPieces) {
    const Bytes data = RandomBytes(70000, 3);
    WriteBytes("Data/BasicData/Game.dat", data);
    const int handle = OpenFileHandle("data\\basicdata\\GAME.DAT", 0);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(ResHandleKind(handle), RESHANDLE_KIND_FILE);
    // The ten spare bytes leave room for a count that would come out too high.
    Bytes read(data.size() + 10);
    EXPECT_EQ(ReadFileHandle(read.data(), 1000, handle), 1000);
    // Of the 100000 bytes asked for, 69000 remain, and that shorter count is returned without an
    // error.
    EXPECT_EQ(ReadFileHandle(read.data() + 1000, 100000, handle), 69000);
    // Reading at the end gives 0, not -1. It is aimed at the start of the buffer, so the
    // comparison below also shows that nothing was written.
    EXPECT_EQ(ReadFileHandle(read.data(), 10, handle), 0);
    read.resize(data.size());
    EXPECT_EQ(read, data);
    EXPECT_EQ(DeleteResHandle(handle), 0);
    // The fixture has ended the file handles beforehand, so their start is logged by the first
    // open in this test.
    EXPECT_NE(ReadLog().find("ファイルアクセス処理の初期化...成功\r\n"), std::string::npos);
}

TEST_F(VaFileHandles, BadHandlesAndMissingFilesAreRefused) {
    WriteBytes("one.bin", {1});
    EXPECT_EQ(OpenFileHandle("missing.bin", 0), 0);
    EXPECT_EQ(OpenFileHandle(nullptr, 0), 0);
    const int handle = OpenFileHandle("one.bin", 0);
    ASSERT_GT(handle, 0);
    unsigned char byte;
    // The values are chosen close to a valid one: the next number, the same number with one bit
    // changed, and a handle of another kind.
    for (int bad : {-1, 0, handle + 1, handle ^ (1 << 18), MakeResHandle(RESHANDLE_KIND_GRAPH, 0, 0)})
        EXPECT_EQ(ReadFileHandle(&byte, 1, bad), -1) << bad;
    EXPECT_EQ(DeleteResHandle(handle), 0);
    EXPECT_EQ(ReadFileHandle(&byte, 1, handle), -1); // stale after deletion
    // A deleted handle cannot be brought back by opening a stream on it.
    EXPECT_EQ(OpenFileHandleStream(handle, u"one.bin", 0, 0), -1);
}

TEST_F(VaFileHandles, LongAndJapanesePaths) {
    SetNarrowCodePage(CHAR_FORMAT_UTF8);
    // A path longer than the stack buffer takes the heap.
    const std::string folder(600, 'f');
    // The 600 characters are spread over folder names of 200, since common file systems do not
    // allow a single name of more than 255 bytes.
    WriteBytes(std::filesystem::path(folder.substr(0, 200)) / folder.substr(200, 200) / "ゲーム.dat",
               {9, 8, 7});
    // The path is written with backslashes and a capital extension, so a long path also goes
    // through the matching without regard to case.
    const std::string path = folder.substr(0, 200) + "\\" + folder.substr(200, 200) + "\\ゲーム.DAT";
    const int handle = OpenFileHandle(path.c_str(), 0);
    ASSERT_GT(handle, 0);
    unsigned char bytes[3];
    EXPECT_EQ(ReadFileHandle(bytes, 3, handle), 3);
    EXPECT_EQ(bytes[0], 9);
    DeleteResHandle(handle);
    EXPECT_EQ(GetFileSizeByPath(path.c_str()), 3);
}

TEST_F(VaFileHandles, FileSizeByPath) {
    WriteBytes("empty.bin", {});
    WriteBytes("Sub/ten.bin", Bytes(10, 1));
    // An empty file has the size 0, which must stay distinct from the -1 for a missing one.
    EXPECT_EQ(GetFileSizeByPath("empty.bin"), 0);
    EXPECT_EQ(GetFileSizeByPath("SUB\\TEN.bin"), 10);
    EXPECT_EQ(GetFileSizeByPath("missing.bin"), -1);
    EXPECT_EQ(GetFileSizeByPath(nullptr), -1);
}

TEST_F(VaFileHandles, InitialiseAndTerminateOnce) {
    // This succeeds only because the fixture has ended the file handles in its set-up; a second
    // start without an end in between is refused.
    EXPECT_EQ(InitializeFileHandles(), 0);
    EXPECT_EQ(InitializeFileHandles(), -1);
    WriteBytes("a.bin", {1, 2});
    const int handle = OpenFileHandle("a.bin", 0);
    ASSERT_GT(handle, 0);
    // Ending the kind closes the handle's stream and makes the value stale.
    EXPECT_EQ(TerminateFileHandles(), 0);
    // Ending twice is answered with -1 and does no harm, so the fixture can end the handles again
    // after the test.
    EXPECT_EQ(TerminateFileHandles(), -1);
    unsigned char byte;
    EXPECT_EQ(ReadFileHandle(&byte, 1, handle), -1);
}

TEST_F(VaFileHandles, DumpLogsSizeAndPositionAndKeepsThePosition) {
    WriteBytes("dump.bin", Bytes(1234, 5));
    const int handle = OpenFileHandle("dump.bin", 0);
    ASSERT_GT(handle, 0);
    unsigned char bytes[34];
    ASSERT_EQ(ReadFileHandle(bytes, 34, handle), 34);
    ASSERT_NE(ResKindManagers[RESHANDLE_KIND_FILE].DumpCallback, nullptr);
    // The callback is called directly with the handle's record, as the kind's manager holds it.
    ResKindManagers[RESHANDLE_KIND_FILE].DumpCallback(GetResRecord(handle));
    char expected[128];
    std::snprintf(expected, sizeof expected, "Handle:0x%08x Type:Normal    FileSize:1234 CurrentPos:34",
                  handle);
    EXPECT_NE(ReadLog().find(expected), std::string::npos);
    // If measuring the size left the position at the end of the file, this read would return 0
    // instead of 34.
    EXPECT_EQ(ReadFileHandle(bytes, 34, handle), 34);
    EXPECT_EQ(ReadFileHandle(bytes, 34, handle), 34);
    EXPECT_EQ(DeleteResHandle(handle), 0);
}

TEST_F(VaFileHandles, QueuedOpensAndReadsWithAsynchronousLoading) {
    const Bytes data = RandomBytes(5000, 7);
    WriteBytes("Data/queued.bin", data);
    // The order matters: asynchronous loading is prepared with the main thread's number, then gets
    // its threads, and only then is switched on for the calls below.
    ASSERT_EQ(InitAsyncLoad(GetThisThreadId()), 0);
    ASSERT_EQ(StartAsyncThreads(4), 0);
    SetUseAsyncLoad(1);

    const int handle = OpenFileHandle("DATA\\Queued.bin", 0);
    // The handle is given out before the file is opened, so a positive value does not yet mean
    // success.
    ASSERT_GT(handle, 0);
    ASSERT_EQ(WaitResAsync(handle), 0);
    // A loader thread writes into this buffer, so it must stay alive and unchanged until the wait
    // below has returned.
    Bytes read(data.size());
    // The read is queued (0); its byte count is the handle's result once done.
    EXPECT_EQ(ReadFileHandle(read.data(), 5000, handle), 0);
    ASSERT_EQ(WaitResAsync(handle), 0);
    EXPECT_EQ(GetResRecord(handle)->AsyncResult, 5000);
    EXPECT_EQ(read, data);
    EXPECT_EQ(DeleteResHandle(handle), 0);

    // A queued open that fails deletes its handle: later uses are refused.
    const int missing = OpenFileHandle("missing.bin", 0);
    // Without asynchronous loading the same open answers 0 at once; here the failure shows only
    // when the handle is next used.
    ASSERT_GT(missing, 0);
    EXPECT_EQ(ReadFileHandle(read.data(), 10, missing), -1);

    // Switched off before the end, so that no later call queues work for threads that are gone.
    SetUseAsyncLoad(0);
    EXPECT_EQ(EndAsyncLoad(), 0);
}

// Queued opens (a third of them failing) and reads, each used by the main thread at once while a
// loader thread may still be finishing it: the main thread takes over every handle only through
// the kind's lock (races show under the ThreadSanitizer build of these tests).
TEST_F(VaFileHandles, QueuedHandlesAreTakenOverOnlyThroughTheKindsLock) {
    const Bytes data = RandomBytes(3000, 9);
    WriteBytes("Data/stress.bin", data);
    ASSERT_EQ(InitAsyncLoad(GetThisThreadId()), 0);
    ASSERT_EQ(StartAsyncThreads(4), 0);
    SetUseAsyncLoad(1);
    // One buffer serves all rounds, because each round waits for its read before the next begins.
    Bytes read(data.size());
    for (int round = 0; round < 150; ++round) {
        // Rounds 0, 3, 6 and so on up to 147 open the missing file: 50 failures among 100 complete
        // reads.
        const bool missing = round % 3 == 0;
        const int handle = OpenFileHandle(missing ? "Data/missing.bin" : "Data/stress.bin", 0);
        ASSERT_GT(handle, 0);
        if (missing) {
            // There is no wait between the open and this read, so the loader thread may be
            // deleting the failed handle at this very moment. The answer must be -1 whichever
            // comes first.
            EXPECT_EQ(ReadFileHandle(read.data(), 10, handle), -1) << round;
            continue;
        }
        // The read is issued while the open may still be running; 0 says that it was queued, and
        // the data is valid only after the wait.
        ASSERT_EQ(ReadFileHandle(read.data(), static_cast<int>(read.size()), handle), 0) << round;
        ASSERT_EQ(WaitResAsync(handle), 0);
        EXPECT_EQ(read, data) << round;
        EXPECT_EQ(DeleteResHandle(handle), 0);
    }
    SetUseAsyncLoad(0);
    EXPECT_EQ(StopAsyncThreads(), 0);
    EXPECT_EQ(EndAsyncLoad(), 0);
}

} // namespace
