// Test support for the test input script: writes a script to a temporary file,
// points ZOLK_INPUT_SCRIPT at it and starts it at frame 0; on destruction the
// variable is removed and the script emptied again.
#pragma once

#include "platform/input/InputScript.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace VaVorTest {

class ScopedInputScript {
public:
    explicit ScopedInputScript(const std::string& text) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zolk-input-XXXXXX").string();
        const int file = mkstemp(pattern.data());
        if (file < 0)
            ADD_FAILURE() << "mkstemp failed";
        else
            close(file);
        path_ = pattern;
        std::ofstream(path_, std::ios::binary) << text;
        setenv("ZOLK_INPUT_SCRIPT", path_.c_str(), 1);
        events_ = Win32::ReloadInputScript();
    }
    ~ScopedInputScript() {
        unsetenv("ZOLK_INPUT_SCRIPT");
        Win32::ReloadInputScript();
        std::remove(path_.c_str());
    }
    ScopedInputScript(const ScopedInputScript&) = delete;
    ScopedInputScript& operator=(const ScopedInputScript&) = delete;

    int Events() const { return events_; }

private:
    std::string path_;
    int events_ = 0;
};

} // namespace VaVorTest
