#pragma once

// Fixture of the picture tests: the library started headless (software drawing), a fresh data
// folder that the tests write small PNG images into (with libpng, not the library's codecs), a
// 640 x 480 game screen at window scale 1 and a frame step of 1, an empty picture list and image
// cache, and error reports recorded instead of shown. The globals are restored afterwards.

#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "../data/ReportRecorder.h"

#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "frame/PlayerStartup.h"
#include "presentation/Pictures.h"
#include "translation/MessageTranslation.h"
#include "world/MapState.h"

#include "tests/TestSupport/TempFolder.h"

#include <filesystem>
#include <functional>

namespace PictureTest {

using DataTestReports::g_Reports;

using VaGraphicsTest::WriteArgbPng;

class PictureFixture : public VaGraphicsTest::GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        savedDataPath_ = g_DataPath;
        savedTicks_ = g_FrameTicks;
        savedScale_ = g_WindowScale;
        savedWidth_ = g_ScreenWidth;
        savedHeight_ = g_ScreenHeight;
        savedTestPlay_ = g_TestPlay;
        savedReporter_ = g_DataReports.Report;
        savedLanguage_ = g_UiLanguage;
        savedVersion_ = g_BasicGameInfo.Value(ValueGameDataVersion);
        savedMap_ = g_CurrentMap;
        savedChip_ = g_ChipSize;
        g_DataPath = temp_.Slashed();
        g_FrameTicks = 1;
        g_WindowScale = 1;
        g_ScreenWidth = 640;
        g_ScreenHeight = 480;
        g_TestPlay = 0;
        g_UiLanguage = 0;
        g_DataReports.Report = DataTestReports::RecordReport;
        g_Reports.clear();
        g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
        g_CurrentMap = Game_MapState();
        g_PictureList.FreeImageCache(true);
    }
    void TearDown() override {
        g_PictureList.FreeImageCache(true);
        g_DataPath = savedDataPath_;
        g_FrameTicks = savedTicks_;
        g_WindowScale = savedScale_;
        g_ScreenWidth = savedWidth_;
        g_ScreenHeight = savedHeight_;
        g_TestPlay = savedTestPlay_;
        g_DataReports.Report = savedReporter_;
        g_UiLanguage = savedLanguage_;
        g_BasicGameInfo.Value(ValueGameDataVersion) = savedVersion_;
        g_CurrentMap = savedMap_;
        g_ChipSize = savedChip_;
        GraphicsTest::TearDown();
    }

    // Writes an image file into the data folder (a name relative to it).
    void WriteImage(
        const std::string& name, int width, int height,
        const std::function<std::uint32_t(int, int)>& colour = [](int, int) { return 0xFF808080u; }) {
        const std::filesystem::path path = folder_ / name;
        std::filesystem::create_directories(path.parent_path());
        ASSERT_TRUE(WriteArgbPng(path.string(), width, height, colour)) << name;
    }

    // The picture numbered n of the list, or null.
    static Game_PictureEntry* Picture(std::int32_t n) {
        for (Game_PictureEntry& p : g_PictureList.Entries)
            if (p.Number == n) return &p;
        return nullptr;
    }

    // Shows an image picture at (x, y) with the usual neutral arguments.
    static void Show(std::int32_t n, const std::string& name, std::int32_t x, std::int32_t y,
                     std::int32_t duration = 0, std::int32_t opacity = 255, std::int32_t anchor = 0,
                     std::int32_t blend = 0, std::int32_t divisionsX = 1, std::int32_t divisionsY = 1,
                     std::int32_t pattern = 1) {
        ShowPictureRange(n, n, name, divisionsX, divisionsY, x, y, pattern, opacity, blend, duration, 100,
                         100, 0, anchor, PictureNeutralColour, 0, false, false);
    }

    static void Frames(int n) {
        for (int i = 0; i < n; ++i) UpdateAllPictures();
    }

    const TestSupport::TempFolder temp_{"zolk-pictures"};
    const std::filesystem::path& folder_ = temp_.Path();

private:
    std::string savedDataPath_;
    int savedChip_ = 32;
    int savedTicks_ = 1, savedScale_ = 1, savedWidth_ = 640, savedHeight_ = 480, savedTestPlay_ = 0;
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
    std::int16_t savedVersion_ = 0;
    Game_MapState savedMap_;
};

} // namespace PictureTest
