#pragma once

// Shared set-up of the game-data fuzz targets: messages and error reports are dropped, and the
// seed bytes are cleared so that a mutated body never reaches the checksum check (which ends
// the process by design) while every form of the header is still tried.

#include "data/DataErrorReport.h"
#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"

#include "VaChar.h"
#include "VaLog.h"

#include "tests/TestSupport/TempFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

inline int DropDataMessage(const std::u16string&, const std::u16string&, std::uint32_t) {
    return 1;
}
inline void DropDataError(int, const std::string&, const std::string&, const std::string&) {}

inline std::vector<std::uint8_t> PrepareDataFuzzInput(const std::uint8_t* data, std::size_t size) {
    g_DataMessageBox = DropDataMessage;
    g_DataReports.Report = DropDataError;
    std::vector<std::uint8_t> bytes(data, data + size);
    for (std::size_t seed : {0u, 3u, 9u}) {
        if (seed < bytes.size()) bytes[seed] = 0;
    }
    return bytes;
}

// The folder the fuzz targets' folders are made in: TMPDIR when it is set, else the memory file
// system /dev/shm where there is one, else the system's temporary folder. In memory, the inputs'
// files never reach the disk; and the folders above it hold few entries, which matters because the
// archive layer looks for an archive at every level of a path and the platform's case-insensitive
// names list a folder whenever a name is not found exactly.
inline std::filesystem::path FuzzTempBase() {
    std::error_code error;
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm", error) &&
        access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// Removes the folders "<base>/<prefix>-XXXXXX" that no process holds: those of runs that ended
// without their exit handlers (a crash, or libFuzzer's own exit on an interrupt or a timeout).
// A folder just made and not yet locked is left alone by its age.
inline void RemoveStaleFuzzFolders(const std::filesystem::path& base, const std::string& prefix) {
    std::error_code error;
    const auto now = std::filesystem::file_time_type::clock::now();
    for (const auto& entry : std::filesystem::directory_iterator(base, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + 7 || name.compare(0, prefix.size() + 1, prefix + "-") != 0)
            continue;
        if (!entry.is_directory(error) || entry.is_symlink(error)) continue;
        const auto age = now - std::filesystem::last_write_time(entry.path(), error);
        if (error || age < std::chrono::seconds(10)) continue;
        const int fd = open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove_all(entry.path(), error);
        close(fd);
    }
}

// A fresh folder "<base>/<prefix>-XXXXXX/" of this process (see FuzzTempBase), removed at its
// normal exit; the process holds a lock on it, so that the next run of any target removes it when
// the process ended otherwise (a crash's folder stays until then, beside the crash's input).
inline std::string MakeFuzzTempFolder(const char* prefix) {
    static std::deque<TestSupport::TempFolder> made;
    const std::filesystem::path base = FuzzTempBase();
    RemoveStaleFuzzFolders(base, prefix);
    const TestSupport::TempFolder& folder = made.emplace_back(prefix, TestSupport::TempFolder::Plain, base);
    const int lock = open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) std::abort();
    return folder.Slashed();
}

// A game folder of the fuzz run's own (a fresh temporary folder, removed at exit), with
// trailing '/': the program's folder of the player, with the data folder "Data/" beneath.
// Messages, error reports and the library's log are dropped; narrow text is UTF-8, as the player
// sets it.
inline const std::string& FuzzGameFolder() {
    static const std::string folder = [] {
        const std::string game = MakeFuzzTempFolder("zolk-fuzz");
        VaVor::LogSetEnabled(0);
        g_DataMessageBox = DropDataMessage;
        g_DataReports.Report = DropDataError;
        VaVor::SetNarrowCodePage(VaVor::CHAR_FORMAT_UTF8);
        SetProgramPath(game + "Game");
        g_DataFolder = "Data/";
        g_DataPath = game + g_DataFolder;
        return game;
    }();
    return folder;
}

// Puts the working folder back when an input is done: the player's start-up check sets it to the
// game folder, and the fuzzer's own relative paths (corpus, artifacts) must keep working.
struct KeepWorkingFolder {
    std::filesystem::path At = std::filesystem::current_path();
    ~KeepWorkingFolder() {
        std::error_code error;
        std::filesystem::current_path(At, error);
    }
};

// Writes bytes as a file, making its folders.
inline void WriteFuzzFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The files one input lays out in the game folder: each input removes what the one before wrote
// (a file each) and writes its own, so that inputs reuse the same few paths and folders.
class FuzzFolderLayout {
public:
    void Put(const std::string& path, const void* data, std::size_t size) {
        WriteFuzzFile(path, static_cast<const std::uint8_t*>(data), size);
        Written.push_back(path);
    }
    // Removes the files written since the last call, then the data folder when it is not wanted
    // (it is made again, empty, when it is).
    void Reset(bool dataFolder) {
        std::error_code error;
        for (const std::string& path : Written) std::filesystem::remove(path, error);
        Written.clear();
        if (dataFolder)
            std::filesystem::create_directory(g_DataPath, error);
        else
            std::filesystem::remove(g_DataPath, error);
    }

private:
    std::vector<std::string> Written;
};

inline FuzzFolderLayout& FuzzLayout() {
    static FuzzFolderLayout layout;
    return layout;
}
