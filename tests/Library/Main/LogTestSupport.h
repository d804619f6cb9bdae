// Test support for anything that writes the library's "Log.txt": a fresh
// temporary current directory with a fresh log, and the file read back as bytes.
#pragma once

#include "VaChar.h"
#include "VaLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>

namespace VaVorTest {

// Makes a new temporary directory current and starts the log over, so that the
// next line creates "Log.txt" there; restores the directory, the log and the
// narrow format on destruction. The narrow format is UTF-8, as the player sets it.
class ScopedLogDirectory {
public:
    ScopedLogDirectory() {
        previous_ = std::filesystem::current_path();
        std::string pattern = (std::filesystem::temp_directory_path() / "zolk-log-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        directory_ = pattern;
        std::filesystem::current_path(directory_);
        savedNarrow_ = VaVor::NarrowCharFormat;
        savedCharset_ = VaVor::CurrentCharsetIndex;
        VaVor::SetNarrowCodePage(VaVor::CHAR_FORMAT_UTF8);
        VaVor::LogResetState();
    }
    ~ScopedLogDirectory() {
        VaVor::LogResetState();
        VaVor::NarrowCharFormat = savedNarrow_;
        VaVor::CurrentCharsetIndex = savedCharset_;
        std::error_code error;
        std::filesystem::current_path(previous_, error);
        std::filesystem::remove_all(directory_, error);
    }
    ScopedLogDirectory(const ScopedLogDirectory&) = delete;
    ScopedLogDirectory& operator=(const ScopedLogDirectory&) = delete;

    const std::filesystem::path& Path() const { return directory_; }
    std::filesystem::path LogPath() const { return directory_ / "Log.txt"; }
    bool LogExists() const { return std::filesystem::exists(LogPath()); }
    // The whole file as bytes; empty when it does not exist.
    std::string ReadLog() const { return ReadFile(LogPath()); }

    static std::string ReadFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::filesystem::path previous_;
    std::filesystem::path directory_;
    VaVor::CHAR_FORMAT savedNarrow_ = 0;
    VaVor::CHARSET_INDEX savedCharset_ = 0;
};

} // namespace VaVorTest
