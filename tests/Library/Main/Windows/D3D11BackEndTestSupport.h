// Test support for the Direct3D 11 back end on the recording device: a windowed 640 x 480 client
// area at 32 bits with a main window for the swap chain, the graphics core's state, the window
// state and the object counters put back after each test, the log in a fresh folder, and no
// device left behind.
#pragma once

#include "../../../platform/d3d/D3DTestSupport.h"
#include "../LogTestSupport.h"

#include "VaGraphics.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/platform/win32/Win32TestWindows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace D3D11Test {

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Start-up logs against text goldens ("ZOLK_UPDATE_GOLDEN=1" writes them anew).
// The log without its byte-order mark, its CRs and the elapsed-milliseconds column.
inline std::string Stripped(const std::string& log) {
    std::string text = log.rfind("\xEF\xBB\xBF", 0) == 0 ? log.substr(3) : log;
    std::string out;
    std::istringstream lines(text);
    std::string line;
    static const std::regex prefix("^[0-9]+:");
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out += std::regex_replace(line, prefix, "", std::regex_constants::format_first_only) + "\n";
    }
    return out;
}

inline std::string GoldenPath(const std::string& name) {
    return std::string(ZOLK_SOURCE_DIR) + "/tests/Library/Main/golden/" + name;
}

inline void ExpectMatchesGolden(const std::string& text, const std::string& name) {
    const char* update = std::getenv("ZOLK_UPDATE_GOLDEN");
    if (update != nullptr && std::string(update) == "1") {
        std::ofstream(GoldenPath(name), std::ios::binary) << text;
        return;
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(GoldenPath(name))) << "missing golden " << name;
    EXPECT_EQ(text, TestSupport::ReadText(GoldenPath(name))) << name;
}

class BackEndTest : public D3DTest::RecordingDeviceTest {
protected:
    void SetUp() override {
        using namespace VaVor;
        RecordingDeviceTest::SetUp();
        savedGraphSys_ = GraphSys;
        // The graphics core as before start-up, also after suites that started the whole library.
        GraphSys = GRAPHSYS{};
        savedWindow_ = WindowState;
        savedCounters_ = D3D11ObjectCounters;
        D3D11ObjectCounters = D3D11OBJECTCOUNTERS{};
        D3D11AdapterTable = D3D11ADAPTERTABLE{};
        WindowState.WindowMode = 1;
        WindowState.WindowActive = 1;
        WindowState.ClientScreenRect = Win32::RECT{100, 100, 740, 580};
        MakeMainWindow();
        GraphSys.ColorBits = 32;
        // The screen size the graphics core sets before the back end starts (the depth buffer's).
        GraphSys.ScreenWidth = 640;
        GraphSys.ScreenHeight = 480;
        WinApiPreamble();
    }
    void TearDown() override {
        using namespace VaVor;
        EXPECT_EQ(GraphicsApiRefs.D3D11Device, nullptr);
        EXPECT_EQ(GraphicsApiRefs.DxgiFactory, nullptr);
        GraphicsApiKind = 0;
        DestroyOwnMainWindow();
        Win32::UnregisterClassW(u"ZolkD3D11BackEndTest", nullptr);
        GraphSys = savedGraphSys_;
        WindowState = savedWindow_;
        D3D11ObjectCounters = savedCounters_;
        D3D11AdapterTable = D3D11ADAPTERTABLE{};
        RecordingDeviceTest::TearDown();
    }

    // The main window the swap chain shows in, 640 x 480 (a window of SDL's dummy driver headless);
    // made again when called again (windows are made for the executor chosen at the time).
    // A machine with Direct3D 11 but no "d3d9.dll": a failed Direct3D 11 start-up falls back to
    // software drawing rather than to Direct3D 9.
    static void WithoutDirect3D9() {
        Win32::D3D::DeviceProfile profile = Win32::D3D::DeviceProfile::Full();
        profile.HasD3D9 = false;
        Win32::D3D::Testing::SetProfile(profile);
    }

    void MakeMainWindow() {
        using VaVor::WindowState;
        DestroyOwnMainWindow();
        Win32Test::RegisterTestWindowClass(u"ZolkD3D11BackEndTest");
        WindowState.MainWindow =
            Win32::CreateWindowExW(0, u"ZolkD3D11BackEndTest", u"", Win32::WS_POPUP | Win32::WS_VISIBLE, 100,
                                   100, 640, 480, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(WindowState.MainWindow, nullptr);
    }

    // The main window unless it is the one from before the test (the window of a library started
    // for the process by other suites, whose end would mark the library ending).
    void DestroyOwnMainWindow() {
        using VaVor::WindowState;
        if (WindowState.MainWindow != nullptr && WindowState.MainWindow != savedWindow_.MainWindow)
            Win32::DestroyWindow(WindowState.MainWindow);
        WindowState.MainWindow = nullptr;
    }

    std::string Log() const { return log_.ReadLog(); }
    // A new "Log.txt" for the next step.
    void RestartLog() {
        VaVor::LogResetState();
        std::filesystem::remove(log_.LogPath());
    }

    // The state a new start-up of the graphics platform begins from after a failed one: a new log,
    // no adapter table, no hardware, no refusal and no injected fault.
    void PrepareAnotherStartUp() {
        using namespace VaVor;
        RestartLog();
        D3D11AdapterTable = D3D11ADAPTERTABLE{};
        GraphSys.HardwareReady = 0;
        GraphSys.SoftwareRequested = 0;
        GraphPlatform.Direct3D11Refused = 0;
        Win32::D3D::Testing::ClearFaults();
    }

    VaVor::GRAPHSYS savedGraphSys_;
    VaVor::WINDOW_STATE savedWindow_;
    VaVor::D3D11OBJECTCOUNTERS savedCounters_;
    VaVorTest::ScopedLogDirectory log_;
};

} // namespace D3D11Test
