// The sample game run headless with ZOLK_SCREENSHOT_AT_EXIT: the last frame the
// player presented is written as PNG. Ended before its first game frame, that
// is the start-up screen: the background image with the full gauge over it,
// checked against the sample's own image files and a golden image. Later, its
// greeting message in Japanese and English is on the screen.
#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "gamejson/GameJson.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#if defined(ZOLK_SAMPLE_GAME) && defined(ZOLK_PLAYER)
namespace {

namespace fs = std::filesystem;
using VaGraphicsTest::Picture;

// Builds the sample game into a fresh folder, runs it headless for the given number of frames and
// reads the last presented frame.
struct SampleRun {
    fs::path Folder, Source;
    Picture Frame;
    int Status = -1;
    explicit SampleRun(int frames) {
        std::string pattern = testing::TempDir() + "zolk_sample_frame_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return;
        Folder = pattern;
        std::ifstream in(ZOLK_SAMPLE_GAME);
        const auto description = GameJson::Json::parse(in, nullptr, true, true);
        Source = fs::path(ZOLK_SAMPLE_GAME).parent_path();
        GameJson::BuildGameFolder(description, Source, Folder);
        fs::create_symlink(ZOLK_PLAYER, Folder / "zolk");
        const std::string command =
            "cd '" + Folder.string() +
            "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ZOLK_EXIT_AFTER_FRAMES=" +
            std::to_string(frames) +
            " ZOLK_UNPACED=1 ZOLK_SCREENSHOT_AT_EXIT=frame.png timeout 120 ./zolk "
            "Test_Of_Main >output.txt 2>&1";
        Status = std::system(command.c_str());
        VaGraphicsTest::ReadPng((Folder / "frame.png").string(), &Frame);
    }
    ~SampleRun() {
        std::error_code error;
        if (!Folder.empty()) fs::remove_all(Folder, error);
    }
};

TEST(SampleGameFrame, StartupScreenIsTheLastPresentedFrame) {
    SampleRun run(0);
    ASSERT_TRUE(WIFEXITED(run.Status));
    EXPECT_EQ(WEXITSTATUS(run.Status), 0);
    const Picture& frame = run.Frame;
    Picture back, gauge;
    ASSERT_TRUE(VaGraphicsTest::ReadPng((run.Source / "art/startup_back.png").string(), &back));
    ASSERT_TRUE(VaGraphicsTest::ReadPng((run.Source / "art/startup_gauge.png").string(), &gauge));
    ASSERT_EQ(frame.Width, 640);
    ASSERT_EQ(frame.Height, 480);
    // The gauge (its position is set in the description) covers its rectangle; the rest is the background.
    const int gx = 120, gy = 308;
    int differing = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const bool onGauge = x >= gx && x < gx + gauge.Width && y >= gy && y < gy + gauge.Height;
            const std::uint32_t expected = onGauge ? gauge.At(x - gx, y - gy) : back.At(x, y);
            if (frame.At(x, y) != expected) ++differing;
        }
    EXPECT_EQ(differing, 0);
    VaGraphicsTest::ExpectMatchesGolden(frame, "sample_game_final_frame");
}

// Sixty frames in, the greeting (Japanese and English at 20 pixels, white) is fully typed out in
// the message window's default place: left edge 640 / 40, top 480 x 9.5 / 15. The map is not
// drawn yet, so everything else is black.
TEST(SampleGameFrame, GreetingMessageIsOnTheScreen) {
    SampleRun run(60);
    ASSERT_TRUE(WIFEXITED(run.Status));
    EXPECT_EQ(WEXITSTATUS(run.Status), 0);
    const Picture& frame = run.Frame;
    ASSERT_EQ(frame.Width, 640);
    ASSERT_EQ(frame.Height, 480);
    int left = 640, right = -1, top = 480, bottom = -1, outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            if (frame.At(x, y) == 0) continue;
            const std::uint32_t p = frame.At(x, y);
            // Grey levels of white text: the three channels alike.
            EXPECT_TRUE((p >> 16 & 255) == (p & 255) && (p >> 8 & 255) == (p & 255)) << x << "," << y;
            if (y < 304 || y >= 340) ++outside;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GE(left, 16);
    EXPECT_LE(left, 20);
    // Thirteen Japanese characters and 29 Latin ones: well over half the screen wide.
    EXPECT_GT(right - left, 400);
    EXPECT_LT(right, 624);
    EXPECT_GT(bottom - top, 12);
    VaGraphicsTest::ExpectMatchesGolden(frame, "sample_game_greeting_frame");
}

// Counted by the file stand-ins for ZOLK_FILE_CALLS_AT_EXIT: once the sample game has started,
// a frame in which it loads and writes nothing makes no file-system call at all (no folder
// rescans, no archive probes). The sample idles for most of its frames; the few frames that
// load or save may make calls.
TEST(SampleGameFrame, IdleFramesMakeNoFileSystemCalls) {
    std::string pattern = testing::TempDir() + "zolk_sample_calls_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    std::ifstream in(ZOLK_SAMPLE_GAME);
    const auto description = GameJson::Json::parse(in, nullptr, true, true);
    GameJson::BuildGameFolder(description, fs::path(ZOLK_SAMPLE_GAME).parent_path(), folder);
    fs::create_symlink(ZOLK_PLAYER, folder / "zolk");
    constexpr int Frames = 300;
    const std::string command =
        "cd '" + folder.string() +
        "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(Frames) +
        " ZOLK_UNPACED=1 ZOLK_FILE_CALLS_AT_EXIT=calls.txt timeout 120 ./zolk "
        ">output.txt 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::ifstream calls(folder / "calls.txt");
    int frame = 0, idle = 0, busy = 0;
    unsigned long long count = 0;
    while (calls >> frame >> count) {
        if (frame < 2) continue; // the first frame still finishes the start-up
        (count == 0 ? idle : busy)++;
    }
    EXPECT_GE(frame, Frames - 1);
    EXPECT_GE(idle, Frames - 10) << busy << " frames made file-system calls";
    std::error_code error;
    fs::remove_all(folder, error);
}

} // namespace
#endif
