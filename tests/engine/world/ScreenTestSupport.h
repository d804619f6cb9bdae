#pragma once

// Fixture of the screen-effect tests: the world fixture on a 64 x 48 screen with the library
// started (headless), a data folder of its own, the work screens made, and a scene host whose
// frames are stepped with StepGameFrame. Pictures of flat colours are drawn as the "map": the
// hide-map command keeps a copy of the back screen, which the frame then draws in the map
// scene's place. Screens are read back from the back screen's top-left corner.

#include "tests/Library/Main/VaGraphicsTestSupport.h"
#include "tests/engine/world/WorldTestSupport.h"

#include "data/DataPaths.h"
#include "frame/ErrorReporter.h"
#include "world/RuntimeState.h"

#include "tests/TestSupport/TempFolder.h"

#include <filesystem>
#include <memory>

namespace ScreenTest {

using namespace WorldTest;
using VaGraphicsTest::Picture;

inline constexpr int Width = 64;
inline constexpr int Height = 48;

inline constexpr std::uint32_t Rgb(int r, int g, int b) {
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}
inline int Red(std::uint32_t c) {
    return static_cast<int>(c >> 16 & 255);
}
inline int Green(std::uint32_t c) {
    return static_cast<int>(c >> 8 & 255);
}
inline int Blue(std::uint32_t c) {
    return static_cast<int>(c & 255);
}

class ScreenFixture : public WorldFixture {
protected:
    void SetUp() override {
        WorldFixture::SetUp();
        ASSERT_TRUE(VaGraphicsTest::StartLibraryOnce());
        saved_ = std::make_unique<Saved>();
        g_DataPath = folder_.Slashed();
        g_ScreenWidth = Width;
        g_ScreenHeight = Height;
        g_ErrorBoxWaitLimit = 0;
        ResetDrawing();
        g_RuntimeState.RecreateWorkScreens();
    }
    void TearDown() override {
        if (hostMade_) DestroySceneHost(&host_);
        ResetDrawing();
        g_SystemState.ReleaseScreenGraphs();
        VaVor::DeleteAllGraphs();
        saved_.reset();
        WorldFixture::TearDown();
    }
    static void ResetDrawing() {
        VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
        VaVor::ChooseBlendMode(0, 255);
        VaVor::SetDrawTint(255, 255, 255);
        VaVor::SetBackgroundColour(0, 0, 0, 0);
        VaVor::SelectBlendGraph(-1, 0, nullptr);
    }

    std::string Path(const std::string& name) const { return folder_.File(name); }

    // Paints a picture of the screen's size, given by colour(x, y), onto the back screen.
    template <class Colour> static void PaintScreen(Colour colour) {
        ColourGraph image(colour);
        VaVor::SelectDrawTarget(VaVor::DrawTargetBackScreen);
        VaVor::ChooseBlendMode(0, 255);
        VaVor::PaintGraph(0, 0, image.Graph, 0);
        VaVor::DiscardGraph(image.Graph);
    }

    // The top-left Width x Height pixels of a draw target (the back screen by default).
    static Picture ReadScreen(int target = VaVor::DrawTargetBackScreen) {
        return VaGraphicsTest::ReadGraphPixels(target, false, Width, Height);
    }

    // Runs one command of the screen commands on a runner of its own.
    static bool Run(ReturningHandler handler, std::vector<std::int32_t> ints) {
        EventCommand command;
        command.Ints = std::move(ints);
        Game_EventRunner runner;
        runner.MapId = g_CurrentMap.MapNumber;
        runner.CurrentCommand = &command;
        return handler(runner);
    }

    // The scene host, made on first use; every frame stepped is drawn.
    void StepFrames(int frames) {
        if (!hostMade_) {
            InitSceneHost(&host_);
            hostMade_ = true;
        }
        for (int i = 0; i < frames; ++i) {
            host_.DrawFlag = 1;
            StepGameFrame(&host_);
        }
    }

private:
    // A graph made from a colour function over the screen's size.
    struct ColourGraph {
        int Graph = -1;
        template <class Colour> explicit ColourGraph(Colour colour) {
            VaVor::BASEIMAGE image;
            if (VaVor::AllocXrgb8BaseImage(Width, Height, &image) < 0) return;
            for (int y = 0; y < Height; ++y)
                for (int x = 0; x < Width; ++x) {
                    const std::uint32_t c = colour(x, y);
                    std::memcpy(static_cast<unsigned char*>(image.Pixels) + y * image.Pitch + x * 4, &c, 4);
                }
            Graph = VaVor::MakeGraphFromBaseImage(&image, nullptr, 1, 0);
            VaVor::FreeBaseImage(&image);
        }
    };
    struct Saved {
        std::string DataPath = g_DataPath;
        int WaitLimit = g_ErrorBoxWaitLimit;
        ~Saved() {
            g_DataPath = DataPath;
            g_ErrorBoxWaitLimit = WaitLimit;
        }
    };
    std::unique_ptr<Saved> saved_;
    const TestSupport::TempFolder folder_{"zolk-screen"};
    Game_SceneHost host_;
    bool hostMade_ = false;
};

} // namespace ScreenTest
