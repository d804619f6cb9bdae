#pragma once

// Fixture of the message and choice tests: the library running headless (software drawing) for
// the fonts, the interpreter fixture for the commands, a white text colour table, and the screen
// read back from the back screen. The engine globals a test changes (game data version, chip size,
// window scale, the run-time state, the fonts) are restored afterwards.

#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "../data/DatabaseTestSupport.h"
#include "../interpreter/InterpreterTestSupport.h"

#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "frame/InputPolling.h"
#include "presentation/FontCache.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "world/SystemState.h"

#include "VaFont.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace MessageTestSupport {

// System database type 10 (the window images): row 1 the choice window's frame image, row 2 its
// cursor image and the cursor's frame count.
inline void SetWindowImages(const std::string& frame, const std::string& cursor, std::int32_t cursorFrames) {
    g_SystemDatabase = Game_Database();
    for (int type = 0; type < 10; ++type)
        DatabaseTest::AddType(g_SystemDatabase, "spare", {{2000, "x"}}, {}, {});
    DatabaseTest::AddType(g_SystemDatabase, "Window images", {{2000, "File"}, {1000, "Frames"}},
                          {{1}, {1}, {cursorFrames}}, {{""}, {frame}, {cursor}});
}

class MessageTest : public InterpreterTest::InterpreterFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(VaGraphicsTest::StartLibraryOnce());
        InterpreterFixture::SetUp();
        savedInfo_ = g_BasicGameInfo;
        savedChip_ = g_ChipSize, savedScale_ = g_WindowScale;
        savedWidth_ = g_ScreenWidth, savedHeight_ = g_ScreenHeight;
        savedSystemState_ = g_SystemState;
        g_ChipSize = 32, g_WindowScale = 1, g_ScreenWidth = 640, g_ScreenHeight = 480;
        g_FontCache.Clear();
        g_FontCache.antiAliasDefault = 1;
        g_FontCache.renderScalePercent = 100;
        g_SystemState.BaseFontSize = 24;
        g_InputState = Game_InputState();
        g_RuntimeState = Game_RuntimeState();
        g_RuntimeState.SceneIndex = 1;
        VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
        VaVor::SetBackgroundColour(0, 0, 0, 0);
        VaVor::WipeDrawTarget(nullptr);
    }
    void TearDown() override {
        g_RuntimeState = Game_RuntimeState();
        g_InputState = Game_InputState();
        g_FontCache.Clear();
        g_BasicGameInfo = savedInfo_;
        g_ChipSize = savedChip_, g_WindowScale = savedScale_;
        g_ScreenWidth = savedWidth_, g_ScreenHeight = savedHeight_;
        g_SystemState = savedSystemState_;
        g_MessageWindow = nullptr;
        g_ChoiceWindow = nullptr;
        InterpreterFixture::TearDown();
    }

public:
    static void SetVersion(int version) {
        g_BasicGameInfo.Value(ValueGameDataVersion) = static_cast<std::int16_t>(version);
    }
    // A context with a white colour table (no system database here).
    static void Prepare(Game_TextDrawContext& context, const std::string& text) {
        context.sourceText = text;
        context.coloursDirty = false;
        context.colours = {VaVor::PackScreenColor(255, 255, 255), VaVor::PackScreenColor(255, 0, 0)};
        context.instant = true;
    }
    // The back screen's pixels (X8R8G8B8) of the box from (0, 0).
    static VaGraphicsTest::Picture Screen(int width = 640, int height = 480) {
        VaGraphicsTest::Picture picture;
        const VaVor::RECT area{0, 0, width, height};
        VaVor::BASEIMAGE mapped;
        if (VaVor::ReadDrawTargetPixels(&area, &mapped, VaVor::DrawTargetBackScreen, 0, 0, 1, 0) < 0)
            return picture;
        picture.Width = width, picture.Height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::uint32_t v = 0;
                std::memcpy(&v, static_cast<unsigned char*>(mapped.Pixels) + y * mapped.Pitch + x * 4, 4);
                picture.Pixels.push_back(v & 0xFFFFFF);
            }
        VaVor::EndDrawTargetPixelAccess();
        return picture;
    }
    // The number of pixels that are not black and the columns they span.
    static int Columns(const VaGraphicsTest::Picture& p, int* left, int* right) {
        int count = 0;
        *left = p.Width, *right = -1;
        for (int y = 0; y < p.Height; ++y)
            for (int x = 0; x < p.Width; ++x)
                if (p.At(x, y) != 0) *left = std::min(*left, x), *right = std::max(*right, x), ++count;
        return count;
    }
    static int Ink(const VaGraphicsTest::Picture& p) {
        int left = 0, right = 0;
        return Columns(p, &left, &right);
    }

    // Writes an image of width × height whose pixel (x, y) is colour(x, y) (X8R8G8B8), making its
    // folders; false when it cannot.
    template <typename Colour>
    static bool WriteImage(const std::string& path, int width, int height, Colour colour) {
        std::error_code error;
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
        VaGraphicsTest::Picture picture;
        picture.Width = width, picture.Height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) picture.Pixels.push_back(colour(x, y));
        return VaGraphicsTest::WritePng(path, picture);
    }
    // The part of a picture from (left, top) of width × height.
    static VaGraphicsTest::Picture Crop(const VaGraphicsTest::Picture& p, int left, int top, int width,
                                        int height) {
        VaGraphicsTest::Picture part;
        part.Width = width, part.Height = height;
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x) part.Pixels.push_back(p.At(x, y));
        return part;
    }

private:
    BasicGameInfo savedInfo_;
    int savedChip_ = 32, savedScale_ = 1, savedWidth_ = 640, savedHeight_ = 480;
    Game_SystemState savedSystemState_{Game_SystemState::NoReset{}};
};

} // namespace MessageTestSupport
