// Test support for the input system: a fresh input record, a fresh log and an
// active window state around each test, and helpers that make the next query
// read its device again within the same millisecond.
#pragma once

#include "LogTestSupport.h"
#include "VaInput.h"
#include "Windows/VaWindow.h"
#include "platform/input/InputScript.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace VaVorTest {

// The input system ended and its record cleared.
inline void ClearInputDevices() {
    VaVor::TerminateInputSystem();
    std::memset(static_cast<void*>(&VaVor::InputState), 0, sizeof VaVor::InputState);
}

// The next keyboard and pad queries read their devices even within this millisecond.
inline void MakeNextInputReadsFresh() {
    const std::uint32_t never = Win32::timeGetTime() + 100000;
    VaVor::InputState.LastKeyboardTick = never;
    for (VaVor::JOYPAD_RECORD& pad : VaVor::InputState.Pads) pad.LastUpdateTick = never;
}

// The next frame of the input script and one per-frame input update, then fresh reads.
inline void AdvanceInputScriptFrame() {
    Win32::AdvanceInputFrame();
    VaVor::UpdateJoypadVibration();
    MakeNextInputReadsFresh();
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = VaVor::WindowState.WindowActive;
        savedThread_ = VaVor::WindowState.MainThreadId;
        savedVersion_ = VaVor::WindowState.WindowsVersionCode;
        savedBackground_ = VaVor::WindowState.RunWhileInactive;
        Clear();
        VaVor::WindowState.WindowActive = 1;
        VaVor::WindowState.MainThreadId = Win32::GetCurrentThreadId();
        VaVor::WindowState.WindowsVersionCode = VaVor::WINDOWS_VERSION_10;
        VaVor::WindowState.RunWhileInactive = 0;
    }
    void TearDown() override {
        Clear();
        VaVor::WindowState.WindowActive = saved_;
        VaVor::WindowState.MainThreadId = savedThread_;
        VaVor::WindowState.WindowsVersionCode = savedVersion_;
        VaVor::WindowState.RunWhileInactive = savedBackground_;
    }
    static void Clear() { ClearInputDevices(); }
    static void FreshReads() { MakeNextInputReadsFresh(); }
    static void NextFrame() { AdvanceInputScriptFrame(); }
    std::string Log() const { return log_.ReadLog(); }

    ScopedLogDirectory log_;

private:
    int saved_ = 0;
    std::uint32_t savedThread_ = 0;
    int savedVersion_ = 0;
    int savedBackground_ = 0;
};

// Whether the needles appear in this order; a failure names the first one missing.
inline bool ContainsInOrder(const std::string& haystack, const std::vector<std::string>& needles) {
    std::size_t at = 0;
    for (const std::string& needle : needles) {
        const std::size_t found = haystack.find(needle, at);
        if (found == std::string::npos) {
            ADD_FAILURE() << "missing or out of order: " << needle;
            return false;
        }
        at = found + needle.size();
    }
    return true;
}

} // namespace VaVorTest
