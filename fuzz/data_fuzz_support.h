#pragma once

// Shared set-up of the game-data fuzz targets: messages and error reports are dropped, and the
// seed bytes are cleared so that a mutated body never reaches the checksum check (which ends
// the process by design) while every form of the header is still tried.

#include "data/DataErrorReport.h"
#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"

#include "VaChar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
    g_DataErrorReporter = DropDataError;
    std::vector<std::uint8_t> bytes(data, data + size);
    for (std::size_t seed : {0u, 3u, 9u}) {
        if (seed < bytes.size()) bytes[seed] = 0;
    }
    return bytes;
}

// A game folder of the fuzz run's own (a fresh temporary folder, removed at exit), with
// trailing '/': the program's folder of the player, with the data folder "Data/" beneath.
// Messages and error reports are dropped; narrow text is UTF-8, as the player sets it.
inline const std::string& FuzzGameFolder() {
    static const std::string folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "zolk-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        static const std::string made = pattern;
        std::atexit([] {
            std::error_code error;
            std::filesystem::remove_all(made, error);
        });
        g_DataMessageBox = DropDataMessage;
        g_DataErrorReporter = DropDataError;
        VaVor::SetNarrowCodePage(VaVor::CHAR_FORMAT_UTF8);
        const std::string game = pattern + "/";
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
