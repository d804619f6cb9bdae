// Test support for anything that writes the library's "Log.txt": a fresh
// temporary current directory with a fresh log, and the file read back as bytes.
#pragma once

#include "VaChar.h"
#include "VaLog.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace VaVorTest {

// Makes a new temporary directory current and starts the log over, so that the
// next line creates "Log.txt" there; restores the directory, the log and the
// narrow format on destruction. The narrow format is UTF-8, as the player sets it.
class ScopedLogDirectory {
public:
    ScopedLogDirectory() {
        savedNarrow_ = VaVor::NarrowCharFormat;
        savedCharset_ = VaVor::CurrentCharsetIndex;
        VaVor::SetNarrowCodePage(VaVor::CHAR_FORMAT_UTF8);
        VaVor::LogResetState();
    }
    ~ScopedLogDirectory() {
        VaVor::LogResetState();
        VaVor::NarrowCharFormat = savedNarrow_;
        VaVor::CurrentCharsetIndex = savedCharset_;
    }
    ScopedLogDirectory(const ScopedLogDirectory&) = delete;
    ScopedLogDirectory& operator=(const ScopedLogDirectory&) = delete;

    const std::filesystem::path& Path() const { return directory_.Path(); }
    std::filesystem::path LogPath() const { return directory_.Path() / "Log.txt"; }
    bool LogExists() const { return std::filesystem::exists(LogPath()); }
    // The whole file as bytes; empty when it does not exist.
    std::string ReadLog() const { return TestSupport::ReadText(LogPath()); }

private:
    const TestSupport::TempFolder directory_{"zolk-log", TestSupport::TempFolder::CurrentFolder};
    VaVor::CHAR_FORMAT savedNarrow_ = 0;
    VaVor::CHARSET_INDEX savedCharset_ = 0;
};

} // namespace VaVorTest
