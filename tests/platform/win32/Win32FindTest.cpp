// Folder search, temporary files and file times of the kernel32 stand-ins.
#include "platform/win32/Win32.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace Win32;

namespace {

// Gives each test the same small tree in a temporary current directory, with names chosen to
// differ in case, extension length and having a dot at all.
class Win32Find : public testing::Test {
protected:
    // Runs after the members are built, so the relative names already land in the temporary
    // folder. Each stream is a temporary that closes at the end of its statement, leaving the
    // contents on disk before a search reads the sizes.
    void SetUp() override {
        for (const char* name : {"b.txt", "A.txt", "c.dat", "Readme", "x.tx"}) std::ofstream(name) << name;
        std::filesystem::create_directory("Sub");
        std::ofstream("Sub/Inner.TXT") << "12345";
    }
    // Every name a search yields, in order; empty when nothing matches.
    static std::vector<std::string> List(const char* pattern) {
        std::vector<std::string> names;
        WIN32_FIND_DATAA data{};
        HANDLE find = FindFirstFileA(pattern, &data);
        if (find == INVALID_HANDLE_VALUE) return names;
        // The first record is filled by FindFirstFileA, so the name is stored before the search
        // moves on.
        do names.emplace_back(data.cFileName);
        while (FindNextFileA(find, &data));
        // Tells a search that ran out from one that broke off, and is read before FindClose can
        // touch the last error.
        EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
        EXPECT_TRUE(FindClose(find));
        return names;
    }
    const TestSupport::TempFolder temp_{"zolk-find", TestSupport::TempFolder::CurrentFolder};
    // A reference into temp_, which must therefore be declared first and live longer.
    const std::filesystem::path& folder_ = temp_.Path();
};

TEST_F(Win32Find, WildcardsMatchWithoutCaseInSortedOrder) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* Pattern;
        Names Expected;
    };
    // '?' needs a character, so "*.tx?" leaves out "x.tx", while '*' may stand for nothing and
    // "*.tx*" takes it. "*.*" also matches names without a dot, such as "Readme". The order
    // ignores case: by plain byte values "Readme" and "Sub" would come before "b.txt".
    const Case cases[] = {
        {"*.txt", {"A.txt", "b.txt"}},
        {"*.TXT", {"A.txt", "b.txt"}},
        {"?.dat", {"c.dat"}},
        {"*.tx?", {"A.txt", "b.txt"}},
        {"*.tx*", {"A.txt", "b.txt", "x.tx"}},
        {"readme", {"Readme"}},
        {"*.*", {".", "..", "A.txt", "b.txt", "c.dat", "Readme", "Sub", "x.tx"}},
        {"sub\\*.txt", {"Inner.TXT"}},
        {"SUB/inner.txt", {"Inner.TXT"}},
        {"*.png", {}},
        {"Missing\\*", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(List(c.Pattern), c.Expected) << c.Pattern;
}

TEST_F(Win32Find, RecordsCarryAttributesSizesAndTimes) {
    WIN32_FIND_DATAW data{};
    // "Sub" is the one entry beginning with S, so the next step must already fail.
    HANDLE find = FindFirstFileW(u"S*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_EQ(std::u16string(data.cFileName), u"Sub");
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_FALSE(FindNextFileW(find, &data));
    EXPECT_TRUE(FindClose(find));

    // This search also yields the dot entries, so the loop steps on until the file's record comes.
    // The assertion inside ends the test if the search runs out, which keeps the loop from going
    // on for good.
    find = FindFirstFileW(u"sub/*", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    while (std::u16string(data.cFileName) != u"Inner.TXT") ASSERT_TRUE(FindNextFileW(find, &data));
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    SYSTEMTIME written{};
    ASSERT_TRUE(FileTimeToSystemTime(&data.ftLastWriteTime, &written));
    // A loose bound for a file written moments ago; a time left at zero would read as 1601.
    EXPECT_GE(written.wYear, 2020);
    EXPECT_TRUE(FindClose(find));
}

TEST_F(Win32Find, StaleAndForeignHandlesAreRefused) {
    WIN32_FIND_DATAA data{};
    HANDLE find = FindFirstFileA("*.txt", &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(FindClose(find));
    // The closed handle keeps its old value, and both calls must notice that it no longer stands
    // for a search.
    EXPECT_FALSE(FindNextFileA(find, &data));
    EXPECT_FALSE(FindClose(find));
    // A live handle of the wrong kind: open, but a file and not a search.
    HANDLE file = CreateFileA("b.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(FindNextFileA(file, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
    EXPECT_EQ(FindFirstFileA("", &data), INVALID_HANDLE_VALUE);
}

TEST_F(Win32Find, TempFileNamesAreUniqueAndCreated) {
    // Copied into a string, because the pointer from getenv may not survive the setenv below.
    const std::string saved = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    setenv("TMPDIR", folder_.c_str(), 1);
    char folder[MAX_PATH];
    const DWORD length = GetTempPathA(MAX_PATH, folder);
    EXPECT_EQ(std::string(folder), folder_.string() + "/");
    EXPECT_EQ(length, folder_.string().size() + 1);
    // The refused call must leave the buffer as it was, since folder is still used for the names
    // below.
    EXPECT_EQ(GetTempPathA(2, folder), length + 1); // too small: the size needed
    if (saved.empty())
        unsetenv("TMPDIR");
    else
        setenv("TMPDIR", saved.c_str(), 1);

    char first[MAX_PATH], second[MAX_PATH];
    // Zero as the number asks for a free one to be picked and the empty file to be made at once,
    // which is what keeps the two names apart.
    ASSERT_NE(GetTempFileNameA(folder, "tmpx", 0, first), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "tmp", 0, second), 0u);
    EXPECT_NE(std::string(first), std::string(second));
    for (const char* name : {first, second}) {
        const std::filesystem::path path(name);
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        // rfind with position 0 looks at the start alone, so this is a test for the prefix.
        EXPECT_EQ(path.filename().string().rfind("tmp", 0), 0u);
        EXPECT_EQ(path.extension(), ".tmp");
        EXPECT_EQ(path.parent_path(), folder_);
    }
    // A given number names the file without creating it.
    char named[MAX_PATH];
    // The number comes back as the result and goes into the name in upper-case hexadecimal: "abc"
    // and 0x1F give "abc1F.tmp".
    EXPECT_EQ(GetTempFileNameA(folder, "abc", 0x1F, named), 0x1Fu);
    EXPECT_EQ(std::string(named), folder_.string() + "/abc1F.tmp");
    EXPECT_FALSE(std::filesystem::exists(named));
    EXPECT_EQ(GetTempFileNameA("/no/such/folder", "tmp", 0, named), 0u);
}

TEST(Win32FileTime, ConvertsToCalendarAndLocalTime) {
    // 2001-02-03 04:05:06.789 UTC.
    const std::uint64_t value = (981173106ull + 11644473600ull) * 10000000ull + 7890000ull;
    // A FILETIME counts steps of 100 ns from 1601: the Unix seconds plus the 11644473600 between
    // 1601 and 1970, times ten million, plus 789 ms as 7890000 steps. The cast keeps the low 32
    // bits and the shift gives the high ones.
    const FILETIME time{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
    SYSTEMTIME calendar{};
    ASSERT_TRUE(FileTimeToSystemTime(&time, &calendar));
    EXPECT_EQ(calendar.wYear, 2001);
    EXPECT_EQ(calendar.wMonth, 2);
    EXPECT_EQ(calendar.wDay, 3);
    EXPECT_EQ(calendar.wHour, 4);
    EXPECT_EQ(calendar.wMinute, 5);
    EXPECT_EQ(calendar.wSecond, 6);
    EXPECT_EQ(calendar.wMilliseconds, 789);

    const char* savedZone = std::getenv("TZ");
    // Copied before setenv can change the text behind the pointer; savedZone itself is later only
    // tested for null, to choose between restoring and unsetting.
    const std::string saved = savedZone ? savedZone : "";
    // POSIX counts offsets west of Greenwich as positive, so "JST-9" is nine hours ahead of UTC
    // and 04:05 becomes 13:05.
    setenv("TZ", "JST-9", 1);
    tzset();
    FILETIME local{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&time, &local));
    ASSERT_TRUE(FileTimeToSystemTime(&local, &calendar));
    EXPECT_EQ(calendar.wHour, 13);
    if (savedZone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    // Makes the C library take up the restored zone, so that later tests don't run in this one.
    tzset();

    // The top bit is set, which puts the value beyond the signed 64-bit range, and such a time is
    // refused.
    const FILETIME invalid{0, 0x80000000u};
    EXPECT_FALSE(FileTimeToSystemTime(&invalid, &calendar));
}

} // namespace
