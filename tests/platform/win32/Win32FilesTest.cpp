/*
 * Runs the Win32 file calls on a POSIX file system that tells upper from lower case, and checks
 * that they still find, make, copy and delete files as Windows programs expect. Each test lays out
 * real files through std::filesystem or WriteText, goes through the Win32 call under test, and
 * then looks at the disk again by the other route, so an error in path lookup can't hide itself.
 * Failures are judged by the returned value together with GetLastError, which has to be read
 * before another Win32 call replaces it. The later tests turn to names in UTF-16, in code page 932
 * and in bytes that are not UTF-8. Relative paths depend on the current directory that the fixture
 * sets up.
 */
#include "platform/win32/Win32.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

using namespace Win32;

namespace {

using TestSupport::ReadText;
using TestSupport::WriteText;

// A fresh folder that is the current directory for the test.
class Win32Files : public testing::Test {
protected:
    // Must stay above folder_: members are initialised in the order of their declaration, and
    // folder_ reads the path from this one.
    const TestSupport::TempFolder temp_{"zolk-files", TestSupport::TempFolder::CurrentFolder};
    // Kept as text so that a test can still name the folder, or go back to it, after
    // SetCurrentDirectoryA has moved elsewhere.
    const std::string folder_ = temp_.Path().string();
};

TEST_F(Win32Files, BackslashPathsAndCaseInsensitiveComponentsFindExistingFiles) {
    std::filesystem::create_directories("Data/BasicData");
    WriteText("Data/BasicData/Game.dat", "abc");

    // One file in four spellings: backslashes alone, other case in each component, both separators
    // with a leading "./", and a full path in which the wrong case begins after the folder.
    const std::string spellings[] = {"Data\\BasicData\\Game.dat", "data\\basicdata\\GAME.DAT",
                                     "./DATA/basicData\\game.Dat", folder_ + "\\data/BASICDATA\\game.dat"};
    for (const std::string& path : spellings) {
        SCOPED_TRACE(path);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        // An assertion rather than an expectation, because the reads below mean nothing without an
        // open handle.
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        // Eight bytes are asked for and three arrive, which still counts as success. The zeroed
        // rest ends the text for the string comparison.
        char buffer[8] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &read, nullptr));
        EXPECT_EQ(read, 3u);
        EXPECT_STREQ(buffer, "abc");
        EXPECT_TRUE(CloseHandle(file));
    }
}

TEST_F(Win32Files, NewFilesGoIntoTheExistingFolderWhateverItsCase) {
    std::filesystem::create_directories("Save");
    // Only the folder part has an entry to match, so "SAVE" resolves to "Save" while the new file
    // keeps the spelling it was asked for.
    HANDLE file = CreateFileA("SAVE\\SaveData01.sav", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "xyz", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    CloseHandle(file);
    EXPECT_EQ(ReadText("Save/SaveData01.sav"), "xyz");
    // With case-sensitive names, "SAVE" would exist here only if the call had made a second folder
    // instead of using the first.
    EXPECT_FALSE(std::filesystem::exists("SAVE"));
}

TEST_F(Win32Files, CreationDispositionsBehaveAsOnWindows) {
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    // Two kinds of absence have two codes: a missing last component gives ERROR_FILE_NOT_FOUND, a
    // missing folder on the way to it gives ERROR_PATH_NOT_FOUND.
    HANDLE missing = CreateFileA("none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA("no\\such\\folder.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    HANDLE created = CreateFileA("a.txt", rw, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    // The failed open just before left ERROR_PATH_NOT_FOUND behind, so this shows that a
    // successful creation resets the last error.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    WriteFile(created, "12345", 5, nullptr, nullptr);
    CloseHandle(created);
    // CREATE_NEW has to count "a.txt" as the same name; otherwise a second file differing only in
    // case would appear.
    EXPECT_EQ(CreateFileA("A.TXT", rw, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

    // OPEN_ALWAYS and CREATE_ALWAYS both succeed on an existing file, and ERROR_ALREADY_EXISTS is
    // how a caller learns that it was there before. They differ in the contents: the five bytes
    // stay with the first and go with the second.
    HANDLE opened = CreateFileA("A.txt", rw, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
    ASSERT_NE(opened, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(opened, nullptr), 5u); // kept
    CloseHandle(opened);

    HANDLE replaced = CreateFileA("a.TXT", rw, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(replaced, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(GetFileSize(replaced, nullptr), 0u); // truncated
    CloseHandle(replaced);

    std::filesystem::create_directory("folder");
    // The folder is found despite its case and then refused for being a folder, hence access
    // denied and not "file not found".
    EXPECT_EQ(CreateFileA("Folder", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The file exists and can be read, so the refusal can come only from 99, which is no creation
    // disposition.
    EXPECT_EQ(CreateFileA("a.txt", GENERIC_READ, 0, nullptr, 99, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32Files, FilePointerSizeAndEndOfFile) {
    WriteText("data.bin", "0123456789");
    HANDLE file = CreateFileA("data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Starts at a value that can't be right, so the zero expected below proves that the high half
    // was written.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);

    // The three origins in turn on a ten-byte file: 4 from the start, 4 + 2 = 6 from the current
    // place, 10 - 3 = 7 from the end. The read that follows therefore gets bytes 7 to 9, "789".
    EXPECT_EQ(SetFilePointer(file, 4, nullptr, FILE_BEGIN), 4u);
    EXPECT_EQ(SetFilePointer(file, 2, nullptr, FILE_CURRENT), 6u);
    EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_END), 7u);
    char buffer[8] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, 8, &read, nullptr));
    EXPECT_EQ(read, 3u);
    EXPECT_STREQ(buffer, "789");
    EXPECT_TRUE(ReadFile(file, buffer, 8, &read, nullptr)); // at the end: success, nothing read
    EXPECT_EQ(read, 0u);

    // 10 - 11 = -1 lies before the start of the file, so the move is refused.
    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u); // unmoved by the failure
    // Goes in as the high 32 bits of the distance and comes out as the high 32 bits of the new
    // position, while the return value carries just the low half, 5.
    LONG distanceHigh = 1;
    EXPECT_EQ(SetFilePointer(file, 5, &distanceHigh, FILE_BEGIN), 5u); // 4 GiB + 5, beyond the end
    EXPECT_EQ(distanceHigh, 1);
    // 7 is none of the three move methods.
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);

    // Writing through a read-only handle is refused.
    DWORD written = 5;
    // The count was set to 5 beforehand, so the zero shows that a refused write resets it.
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(file);
    // The old handle value is used again on purpose: once closed it must be recognised as invalid
    // by the size query and by the read.
    EXPECT_EQ(GetFileSize(file, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32Files, DeleteFileFindsTheFileWithoutRegardToCase) {
    std::filesystem::create_directory("Dir");
    WriteText("Dir/Old.txt", "x");
    EXPECT_TRUE(DeleteFileA("dir\\OLD.TXT"));
    EXPECT_FALSE(std::filesystem::exists("Dir/Old.txt"));
    // The same call again, now with the folder present and the file gone, which makes it a missing
    // file and not a missing path.
    EXPECT_FALSE(DeleteFileA("dir\\OLD.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Spelled exactly as on disk, so the refusal is due to "Dir" being a folder.
    EXPECT_FALSE(DeleteFileA("Dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// A copy that replaces a file and fails on the way (a full disk: a file-size limit below the
// source's size) leaves the file it was to replace whole and no part of the copy beside it.
TEST_F(Win32Files, AFailedCopyLeavesTheFileItWouldReplaceWhole) {
    WriteText("source.txt", "the new, longer text");
    WriteText("target.txt", "old");
    {
        // The source has 20 bytes, so the copy passes the 8-byte limit partway and not at its
        // start. The inner block ends the limit before the second copy, which needs the full
        // length.
        DataTest::FileSizeLimit full(8);
        // FALSE allows an existing target to be replaced; with TRUE the call would fail for
        // another reason and test nothing here.
        EXPECT_FALSE(CopyFileA("source.txt", "target.txt", FALSE));
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    }
    EXPECT_EQ(ReadText("target.txt"), "old");
    // Counts source.txt and target.txt. directory_iterator leaves out "." and "..", so a partial
    // copy under a temporary name would make three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()),
              2);
    // The same call without the limit goes through, which ties the earlier failure to the limit
    // alone.
    EXPECT_TRUE(CopyFileA("source.txt", "target.txt", FALSE));
    EXPECT_EQ(ReadText("target.txt"), "the new, longer text");
}

TEST_F(Win32Files, WideFormsTakeUtf16Paths) {
    const std::u16string name = u"セーブ\\日本語.txt";
    std::filesystem::create_directory("セーブ");
    // The path goes in as UTF-16 with a backslash, and the checks below use the UTF-8 name with a
    // slash, so both conversions must be right for the file to be seen.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    WriteFile(file, "ok", 2, nullptr, nullptr);
    CloseHandle(file);
    EXPECT_EQ(ReadText("セーブ/日本語.txt"), "ok");
    EXPECT_TRUE(DeleteFileW(name.c_str()));
    EXPECT_FALSE(std::filesystem::exists("セーブ/日本語.txt"));
}

TEST_F(Win32Files, CurrentDirectoryInBothFormsAndTooSmallBuffers) {
    std::filesystem::create_directory("Sub フォルダ");
    ASSERT_TRUE(SetCurrentDirectoryA("sub フォルダ"));
    // Carries the "Sub" of the disk and not the "sub" that was asked for: the current directory is
    // reported under its true name.
    const std::string expected = (std::filesystem::path(folder_) / "Sub フォルダ").string();

    char narrow[1024];
    // On success the result counts the characters without the terminator; when the buffer is too
    // small it is the size needed, terminator included. A buffer of exactly length characters is
    // therefore one short and yields length + 1.
    const DWORD length = GetCurrentDirectoryA(sizeof narrow, narrow);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(std::string(narrow), expected);
    EXPECT_EQ(GetCurrentDirectoryA(length, narrow), length + 1); // no room for the terminator
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);

    char16_t wide[1024];
    // Counts UTF-16 units, which differ from the narrow length: "フォルダ" is 4 units here but 12
    // bytes in UTF-8.
    const DWORD wideLength = GetCurrentDirectoryW(1024, wide);
    const std::u16string wideText(wide);
    EXPECT_EQ(wideLength, wideText.size());
    const std::u16string leaf = u"/Sub フォルダ";
    ASSERT_GT(wideText.size(), leaf.size());
    EXPECT_EQ(wideText.substr(wideText.size() - leaf.size()), leaf);
    EXPECT_EQ(GetCurrentDirectoryW(2, wide), wideLength + 1);

    // Goes back up to the fixture's folder, also showing that the wide form takes a relative path.
    ASSERT_TRUE(SetCurrentDirectoryW(u".."));
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// A folder whose name is not UTF-8 (code page 932 "ソフト", whose bytes hold a '\' and letters; a
// Latin-1 name) is found by a search, entered by the name the search gives, named back in both
// text forms, and its files open and are made in it under their true names.
TEST_F(Win32Files, FoldersWhoseNamesAreNotUtf8KeepTheirBytes) {
    const std::string names[] = {"\x83\x5C\x83\x74\x83\x67", "caf\xE9"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        // The distance between the addresses is the index, so the names go under "0" and "1". Each
        // parent then holds a single entry, on which the search and the final count rely.
        const std::string parent = folder_ + "/" + std::to_string(&name - names);
        std::filesystem::create_directories(parent + "/" + name);
        WriteText(parent + "/" + name + "/old.txt", "old");
        ASSERT_TRUE(SetCurrentDirectoryA(parent.c_str()));

        WIN32_FIND_DATAW found{};
        HANDLE find = FindFirstFileW(u"*", &found);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        // The search also yields "." and "..", which the leading dot filters out; what is left is
        // the one real folder. The first record comes from FindFirstFileW, so it is looked at
        // before FindNextFileW overwrites it.
        std::u16string listed;
        do
            if (found.cFileName[0] != u'.') listed = found.cFileName;
        while (FindNextFileW(find, &found));
        FindClose(find);
        // The listed text goes back unchanged, so whatever UTF-16 form the search gives to these
        // bytes must lead back to the same bytes.
        ASSERT_TRUE(SetCurrentDirectoryW(listed.c_str()));
        char narrow[1024];
        ASSERT_GT(GetCurrentDirectoryA(sizeof narrow, narrow), 0u);
        char16_t wide[1024];
        ASSERT_GT(GetCurrentDirectoryW(1024, wide), 0u);
        // Leaves the folder again, so that the opens below succeed by the two reported paths and
        // not by the current directory.
        ASSERT_TRUE(SetCurrentDirectoryA(folder_.c_str()));

        // Asks for "OLD.txt" where "old.txt" exists: matching without case must work inside such a
        // folder too, and the '\' byte in the first name must not split it.
        HANDLE old = CreateFileA((std::string(narrow) + "\\OLD.txt").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(old, INVALID_HANDLE_VALUE);
        char buffer[4] = {};
        DWORD read = 0;
        EXPECT_TRUE(ReadFile(old, buffer, 3, &read, nullptr));
        EXPECT_STREQ(buffer, "old");
        CloseHandle(old);
        HANDLE made = CreateFileW((std::u16string(wide) + u"\\new.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, 0, nullptr);
        ASSERT_NE(made, INVALID_HANDLE_VALUE);
        WriteFile(made, "new", 3, nullptr, nullptr);
        CloseHandle(made);
        // Read through the raw bytes, which shows that the wide path led into the true folder.
        EXPECT_EQ(ReadText(parent + "/" + name + "/new.txt"), "new");
        // Nothing was made beside the folder under another name.
        EXPECT_EQ(
            std::distance(std::filesystem::directory_iterator(parent), std::filesystem::directory_iterator()),
            1);
    }
}

// A game unpacked with its names in their code page 932 bytes: a name asked for in UTF-8 that no
// entry has (with or without case) finds the entry whose bytes read as it in code page 932, in
// either text form and by search; an entry of the name itself, or one that differs only in ASCII
// case, comes first; and the letters inside a double-byte character are not folded ("イ" is 83 43,
// "ツ" 83 63).
TEST_F(Win32Files, CodePage932NamesAreFoundByTheirReading) {
    const std::string chime = "\x83\x60\x83\x83\x83\x43\x83\x80"; // チャイム
    const std::string effects = "\x8C\xF8\x89\xCA\x89\xB9";       // 効果音
    std::filesystem::create_directories("Data/SE");
    std::filesystem::create_directories("Data/" + effects);
    WriteText("Data/SE/" + chime + ".OGG", "chime");
    WriteText("Data/" + effects + "/" + chime + ".ogg", "nested");
    // Twins of one name in both encodings. For ".ogg" the UTF-8 entry matches exactly; for ".wav"
    // it matches only without case, while the code page 932 entry has the exact extension, and the
    // UTF-8 one must still win.
    WriteText("Data/SE/\x83\x78\x83\x8B.ogg", "bell cp932"); // ベル
    WriteText("Data/SE/ベル.ogg", "bell utf8");
    WriteText("Data/SE/\x83\x78\x83\x8B.wav", "bell wav cp932");
    WriteText("Data/SE/ベル.WAV", "bell wav utf8");
    // Folding byte by byte would turn 63 into 43 and confuse this name with "イ", which the two
    // lookups for that letter below must not find.
    WriteText("Data/SE/\x83\x63.txt", "tsu"); // ツ

    struct Case {
        const char* Asked;
        const char* Content; // nullptr: not found
    };
    const Case cases[] = {
        {"Data/SE/チャイム.ogg", "chime"},
        {"data\\se\\チャイム.Ogg", "chime"},
        {"Data\\効果音\\チャイム.ogg", "nested"},
        {"DATA/効果音/チャイム.OGG", "nested"},
        {"Data/SE/ベル.ogg", "bell utf8"},
        {"Data/SE/ベル.wav", "bell wav utf8"},
        {"Data/SE/ツ.TXT", "tsu"},
        {"Data/SE/イ.txt", nullptr},
        {"Data/SE/\x83\x43.txt", nullptr},
        {"Data/SE/チャイム2.ogg", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Asked);
        HANDLE narrow =
            CreateFileA(c.Asked, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        WIN32_FIND_DATAA found{};
        HANDLE find = FindFirstFileA(c.Asked, &found);
        // The record is already filled, so the search can end here for found and missing names
        // alike; afterwards the handle is only compared.
        if (find != INVALID_HANDLE_VALUE) FindClose(find);
        if (c.Content == nullptr) {
            EXPECT_EQ(narrow, INVALID_HANDLE_VALUE);
            EXPECT_EQ(find, INVALID_HANDLE_VALUE);
            continue;
        }
        ASSERT_NE(narrow, INVALID_HANDLE_VALUE);
        char buffer[32] = {};
        DWORD read = 0;
        // One byte is held back so that the zeroed buffer stays terminated.
        EXPECT_TRUE(ReadFile(narrow, buffer, sizeof buffer - 1, &read, nullptr));
        EXPECT_STREQ(buffer, c.Content);
        CloseHandle(narrow);
        ASSERT_NE(find, INVALID_HANDLE_VALUE);
        // The twins differ in length, 9 against 10 bytes and 13 against 14, so the size alone
        // tells whether the search chose the same entry as the open.
        EXPECT_EQ(found.nFileSizeLow, std::strlen(c.Content));
    }
    // The wide form and the attributes find the same file.
    char16_t wide[] = u"Data\\SE\\チャイム.ogg";
    HANDLE file = CreateFileW(wide, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    CloseHandle(file);
    EXPECT_TRUE(PathFileExistsW(wide));
    // The folder exists on disk only in code page 932 bytes, so its attributes too must come by
    // the reading of the name.
    EXPECT_NE(GetFileAttributesA("Data/効果音"), INVALID_FILE_ATTRIBUTES);
}

} // namespace
