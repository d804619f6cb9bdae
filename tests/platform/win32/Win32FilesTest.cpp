#include "platform/win32/Win32.h"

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

// A fresh folder that is the current directory for the test.
class Win32Files : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zolk_files_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    static std::string ReadAll(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static void WriteAll(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    std::string folder_;
    std::filesystem::path previous_;
};

TEST_F(Win32Files, BackslashPathsAndCaseInsensitiveComponentsFindExistingFiles) {
    std::filesystem::create_directories("Data/BasicData");
    WriteAll("Data/BasicData/Game.dat", "abc");

    const std::string spellings[] = {"Data\\BasicData\\Game.dat", "data\\basicdata\\GAME.DAT",
                                     "./DATA/basicData\\game.Dat", folder_ + "\\data/BASICDATA\\game.dat"};
    for (const std::string& path : spellings) {
        SCOPED_TRACE(path);
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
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
    HANDLE file = CreateFileA("SAVE\\SaveData01.sav", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "xyz", 3, &written, nullptr));
    EXPECT_EQ(written, 3u);
    CloseHandle(file);
    EXPECT_EQ(ReadAll("Save/SaveData01.sav"), "xyz");
    EXPECT_FALSE(std::filesystem::exists("SAVE"));
}

TEST_F(Win32Files, CreationDispositionsBehaveAsOnWindows) {
    const DWORD rw = GENERIC_READ | GENERIC_WRITE;
    HANDLE missing = CreateFileA("none.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(missing, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(CreateFileA("no\\such\\folder.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    HANDLE created = CreateFileA("a.txt", rw, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    WriteFile(created, "12345", 5, nullptr, nullptr);
    CloseHandle(created);
    EXPECT_EQ(CreateFileA("A.TXT", rw, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);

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
    EXPECT_EQ(CreateFileA("Folder", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(CreateFileA("a.txt", GENERIC_READ, 0, nullptr, 99, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(Win32Files, FilePointerSizeAndEndOfFile) {
    WriteAll("data.bin", "0123456789");
    HANDLE file = CreateFileA("data.bin", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);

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

    EXPECT_EQ(SetFilePointer(file, -11, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, FILE_CURRENT), 10u); // unmoved by the failure
    LONG distanceHigh = 1;
    EXPECT_EQ(SetFilePointer(file, 5, &distanceHigh, FILE_BEGIN), 5u); // 4 GiB + 5, beyond the end
    EXPECT_EQ(distanceHigh, 1);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);

    // Writing through a read-only handle is refused.
    DWORD written = 5;
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(file);
    EXPECT_EQ(GetFileSize(file, nullptr), INVALID_FILE_SIZE);
    EXPECT_FALSE(ReadFile(file, buffer, 1, &read, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32Files, DeleteFileFindsTheFileWithoutRegardToCase) {
    std::filesystem::create_directory("Dir");
    WriteAll("Dir/Old.txt", "x");
    EXPECT_TRUE(DeleteFileA("dir\\OLD.TXT"));
    EXPECT_FALSE(std::filesystem::exists("Dir/Old.txt"));
    EXPECT_FALSE(DeleteFileA("dir\\OLD.TXT"));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(DeleteFileA("Dir"));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(Win32Files, WideFormsTakeUtf16Paths) {
    const std::u16string name = u"セーブ\\日本語.txt";
    std::filesystem::create_directory("セーブ");
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    WriteFile(file, "ok", 2, nullptr, nullptr);
    CloseHandle(file);
    EXPECT_EQ(ReadAll("セーブ/日本語.txt"), "ok");
    EXPECT_TRUE(DeleteFileW(name.c_str()));
    EXPECT_FALSE(std::filesystem::exists("セーブ/日本語.txt"));
}

TEST_F(Win32Files, CurrentDirectoryInBothFormsAndTooSmallBuffers) {
    std::filesystem::create_directory("Sub フォルダ");
    ASSERT_TRUE(SetCurrentDirectoryA("sub フォルダ"));
    const std::string expected = (std::filesystem::path(folder_) / "Sub フォルダ").string();

    char narrow[1024];
    const DWORD length = GetCurrentDirectoryA(sizeof narrow, narrow);
    EXPECT_EQ(length, expected.size());
    EXPECT_EQ(std::string(narrow), expected);
    EXPECT_EQ(GetCurrentDirectoryA(length, narrow), length + 1); // no room for the terminator
    EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), length + 1);

    char16_t wide[1024];
    const DWORD wideLength = GetCurrentDirectoryW(1024, wide);
    const std::u16string wideText(wide);
    EXPECT_EQ(wideLength, wideText.size());
    const std::u16string leaf = u"/Sub フォルダ";
    ASSERT_GT(wideText.size(), leaf.size());
    EXPECT_EQ(wideText.substr(wideText.size() - leaf.size()), leaf);
    EXPECT_EQ(GetCurrentDirectoryW(2, wide), wideLength + 1);

    ASSERT_TRUE(SetCurrentDirectoryW(u".."));
    EXPECT_FALSE(SetCurrentDirectoryA("missing"));
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

} // namespace
