// Test support for the test input script: writes a script to a file in a temporary folder,
// points ZOLK_INPUT_SCRIPT at it and starts it at frame 0; on destruction the
// variable is removed and the script emptied again.
#pragma once

#include "platform/input/InputScript.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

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
        TestSupport::WriteText(path_, text);
        setenv("ZOLK_INPUT_SCRIPT", path_.c_str(), 1);
        events_ = Win32::ReloadInputScript();
    }
    ~ScopedInputScript() {
        unsetenv("ZOLK_INPUT_SCRIPT");
        Win32::ReloadInputScript();
    }
    ScopedInputScript(const ScopedInputScript&) = delete;
    ScopedInputScript& operator=(const ScopedInputScript&) = delete;

    int Events() const { return events_; }

private:
    const TestSupport::TempFolder folder_{"zolk-input"};
    const std::string path_ = folder_.File("input.txt");
    int events_ = 0;
};

} // namespace VaVorTest
