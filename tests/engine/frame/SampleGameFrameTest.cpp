// The sample game run headless with ZOLK_SCREENSHOT_AT_EXIT: the last frame the
// player presented is written as PNG. Ended before its first game frame, that
// is the start-up screen: the background image with the full gauge over it,
// checked against the sample's own image files and a golden image. Later, its
// town with its characters and the greeting message in Japanese and English are on the screen.
// On the recording Direct3D 11 device it runs without a failed device call and releases all it made;
// on the OpenGL device its frames are those of the software renderer. On Direct3D 9 a lost device is
// rebuilt without a trace in the frames and without leaving an object behind.
#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#if defined(ZOLK_SAMPLE_GAME) && defined(ZOLK_PLAYER)
namespace {

namespace fs = std::filesystem;
using VaGraphicsTest::Picture;

// Builds the sample game into a fresh folder, runs it headless for the given number of frames
// (as a test play unless asked otherwise) and reads the last presented frame; `environment` names
// what the player writes at its exit, `gameIni` (when not empty) is the player's "Game.ini".
struct SampleRun {
    const TestSupport::TempFolder Temp{"zolk-sample-frame"};
    const fs::path& Folder = Temp.Path();
    const fs::path Source = fs::path(ZOLK_SAMPLE_GAME).parent_path();
    Picture Frame;
    int Status = -1; // the player's exit code, -1 when it did not exit by itself
    explicit SampleRun(int frames, const std::string& environment = "ZOLK_SCREENSHOT_AT_EXIT=frame.png",
                       bool testPlay = true, const std::string& gameIni = "") {
        {
            // The game builder is not safe on several threads at once (folders built together
            // came out with damaged database files), so runs started at once build one by one.
            static std::mutex building;
            const std::lock_guard<std::mutex> lock(building);
            GameRunSupport::BuildSampleGame(Folder);
        }
        if (!gameIni.empty()) TestSupport::WriteText(Folder / "Game.ini", gameIni);
        Status = GameRunSupport::RunPlayer(
            Folder, "ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(frames) + " ZOLK_UNPACED=1 " + environment,
            testPlay ? "Test_Of_Main" : "");
        if (fs::exists(Folder / "frame.png"))
            VaGraphicsTest::ReadPng((Folder / "frame.png").string(), &Frame);
    }
};

// A run that several tests read without changing it, made once per process: the first test that
// asks for it starts the player, the others read its folder and frame.
const SampleRun& SharedRun(int frames, const std::string& environment, bool testPlay = true,
                           const std::string& gameIni = "") {
    static std::mutex guard;
    static std::map<std::tuple<int, std::string, bool, std::string>, std::unique_ptr<SampleRun>> runs;
    const std::lock_guard<std::mutex> lock(guard);
    std::unique_ptr<SampleRun>& run = runs[{frames, environment, testPlay, gameIni}];
    if (run == nullptr) run = std::make_unique<SampleRun>(frames, environment, testPlay, gameIni);
    return *run;
}

// The frame a run wrote at the start of a frame it lists in ZOLK_SCREENSHOT_FRAMES: the frame that
// a run ended there shows last.
Picture FrameAt(const SampleRun& run, int frame) {
    Picture picture;
    VaGraphicsTest::ReadPng((run.Folder / ("frame-" + std::to_string(frame) + ".png")).string(), &picture);
    return picture;
}

// A run on the software renderer that writes its last frame.
constexpr const char* SoftwareScreenshot = "ZOLK_GPU=off ZOLK_SCREENSHOT_AT_EXIT=frame.png";

TEST(SampleGameFrame, StartupScreenIsTheLastPresentedFrame) {
    const SampleRun& run = SharedRun(0, SoftwareScreenshot);
    ASSERT_NE(run.Status, -1);
    EXPECT_EQ(run.Status, 0);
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

// An image of the sample's art with its alpha, read with libpng.
struct ArtImage {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels; // A8R8G8B8
    std::uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x]; }
};
bool ReadArt(const fs::path& path, ArtImage* art) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.string().c_str())) return false;
    image.format = PNG_FORMAT_BGRA;
    art->Width = static_cast<int>(image.width);
    art->Height = static_cast<int>(image.height);
    art->Pixels.assign(static_cast<std::size_t>(image.width) * image.height, 0);
    const bool ok = png_image_finish_read(&image, nullptr, art->Pixels.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return ok;
}

// Sixty frames in, the town is on the screen with its villagers and the hero, and the greeting
// (Japanese and English at 20 pixels, white) is fully typed out over it in the message window's
// default place: left edge 640 / 40, top 480 x 9.5 / 15.
TEST(SampleGameFrame, TownAndGreetingAreOnTheScreen) {
    SampleRun run(60);
    ASSERT_NE(run.Status, -1);
    EXPECT_EQ(run.Status, 0);
    const Picture& frame = run.Frame;
    ASSERT_EQ(frame.Width, 640);
    ASSERT_EQ(frame.Height, 480);
    // Near-white pixels tinted by what lies under them are the text's (the map's art has no such
    // colour; its only near-white, the flowers' centres, is a neutral grey).
    const auto textPixel = [](std::uint32_t p) {
        const int r = static_cast<int>(p >> 16 & 255), g = static_cast<int>(p >> 8 & 255),
                  b = static_cast<int>(p & 255);
        return std::min({r, g, b}) >= 235 && std::max({r, g, b}) - std::min({r, g, b}) >= 2;
    };
    int left = 640, right = -1, top = 480, bottom = -1, outside = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            if (!textPixel(frame.At(x, y))) continue;
            if (y < 304 || y >= 340) ++outside;
            left = std::min(left, x), right = std::max(right, x);
            top = std::min(top, y), bottom = std::max(bottom, y);
        }
    EXPECT_EQ(outside, 0);
    EXPECT_GE(left, 16);
    EXPECT_LE(left, 24);
    // Thirteen Japanese characters and 29 Latin ones: well over half the screen wide.
    EXPECT_GT(right - left, 400);
    EXPECT_LT(right, 624);
    EXPECT_GT(bottom - top, 12);

    ArtImage town, hero;
    ASSERT_TRUE(ReadArt(run.Source / "art/town.png", &town));
    ASSERT_TRUE(ReadArt(run.Source / "art/hero.png", &hero));
    // Tile (15, 7) holds plain grass (tile 0 of the tileset) and nothing else.
    int differing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            if (frame.At(15 * 32 + x, 7 * 32 + y) != (town.At(x, y) & 0xFFFFFF)) ++differing;
    EXPECT_EQ(differing, 0);
    // The hero stands on tile (9, 7) facing down: the standing frame (second of the first row,
    // 32 x 48) with its feet on the tile's bottom edge; its opaque pixels are on the screen as drawn.
    int opaque = 0;
    differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 32; ++x) {
            const std::uint32_t p = hero.At(32 + x, y);
            if (p >> 24 != 255) continue;
            ++opaque;
            if (frame.At(9 * 32 + x, 8 * 32 - 48 + y) != (p & 0xFFFFFF)) ++differing;
        }
    EXPECT_GT(opaque, 300);
    EXPECT_EQ(differing, 0);
    VaGraphicsTest::ExpectMatchesGolden(frame, "sample_game_greeting_frame");
}

// 300 frames started as a player starts a game, not as a test play: what the file stand-ins
// counted (ZOLK_FILE_CALLS_AT_EXIT) and the last frame.
constexpr int PlayedFrames = 300;
const SampleRun& PlayedRun() {
    return SharedRun(PlayedFrames, "ZOLK_FILE_CALLS_AT_EXIT=calls.txt ZOLK_SCREENSHOT_AT_EXIT=frame.png",
                     false);
}

// When the frame counter reaches 90 (about frame 180) a title card fades in over 30 frames: a window picture
// of 280 x 64 at (180, 40) cut from the 24 x 24 frame image (8-pixel corners: outline, gold rim, navy
// inside), and the town's name in white centred on (320, 72). It is on the screen still at frame 300.
TEST(SampleGameFrame, TitleCardPictureIsOnTheScreen) {
    const SampleRun& run = PlayedRun();
    ASSERT_NE(run.Status, -1);
    EXPECT_EQ(run.Status, 0);
    const Picture& frame = run.Frame;
    ASSERT_EQ(frame.Width, 640);
    // The rim's two gold rows (0xE0 then 0xB0 in red) at the top edge, the outline above them. The
    // card glows blue (a colour blink of green and blue): red is exact, green and blue only rise.
    const std::uint32_t rim[][2] = {{40, 0x201810u}, {41, 0xE0AE40u}, {42, 0xB08940u}};
    for (const auto& [y, art] : rim) {
        const std::uint32_t p = frame.At(300, static_cast<int>(y));
        EXPECT_EQ(p >> 16, art >> 16) << y;
        EXPECT_GE(p >> 8 & 255, art >> 8 & 255) << y;
        EXPECT_GE(p & 255, art & 255) << y;
    }
    // The card's outermost corner pixel is transparent and left of the card nothing is drawn: the
    // map shows there, in none of the frame's own colours.
    for (const std::uint32_t p : {frame.At(180, 40), frame.At(179, 60)})
        for (const std::uint32_t own : {0x201810u, 0xE0AE40u, 0xB08940u, 0x382818u}) EXPECT_NE(p, own);
    // The name: near-white pixels inside the card, about its centre.
    int white = 0, left = 640, right = 0;
    for (int y = 48; y < 96; ++y)
        for (int x = 188; x < 452; ++x)
            if (const std::uint32_t p = frame.At(x, y);
                (p >> 16 & 255) > 200 && (p >> 8 & 255) > 200 && (p & 255) > 200) {
                ++white;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    EXPECT_GT(white, 100);
    EXPECT_NEAR((left + right) / 2, 320, 12);
}

// Counted by the file stand-ins for ZOLK_FILE_CALLS_AT_EXIT: once the sample game has started,
// a frame in which it loads and writes nothing makes no file-system call at all (no folder
// rescans, no archive probes). The only frames that may make calls are those in which the
// sample's frame counter (common event 1, one step every two frames, so that its value N falls
// on frame 2N - 1) loads or writes something: the chime's sound file at 60, the title card's
// image at 90, the save at 120 and the waltz at 150.
TEST(SampleGameFrame, IdleFramesMakeNoFileSystemCalls) {
    const SampleRun& run = PlayedRun();
    ASSERT_NE(run.Status, -1);
    EXPECT_EQ(run.Status, 0);

    std::set<int> loading;
    for (const int step : {60, 90, 120, 150}) loading.insert(2 * step - 1);
    std::ifstream calls(run.Folder / "calls.txt");
    int frame = 0;
    unsigned long long count = 0;
    std::string busy; // frame 1 ends the start-up
    while (calls >> frame >> count)
        if (frame >= 2 && count != 0 && loading.count(frame) == 0)
            busy += " " + std::to_string(frame) + " (" + std::to_string(count) + " calls)";
    EXPECT_GE(frame, PlayedFrames - 1);
    EXPECT_EQ(busy, "") << "idle frames that made file-system calls";
}

// On the recording device (ZOLK_GPU=record) the sample game starts the Direct3D 11 back end, not the
// software fall-back, plays 300 frames without a failed device call and, at its exit, has released
// every object it made: the library's own object count and the device's live count are both 0.
TEST(SampleGameFrame, RecordingDeviceRunEndsWithNoLiveObjects) {
    SampleRun run(300, "ZOLK_GPU=record");
    ASSERT_NE(run.Status, -1);
    EXPECT_EQ(run.Status, 0);
    const std::string log = TestSupport::ReadText(run.Folder / "Log.txt");
    const std::string output = TestSupport::ReadText(run.Folder / "output.txt");
    for (const char* started : {"ID3D11Device オブジェクトを取得します.... 成功", "使用する機能レベル:"})
        EXPECT_NE(log.find(started), std::string::npos) << started << "\n" << log;
    EXPECT_EQ(log.find("ソフトウエアレンダリング"), std::string::npos) << log;
    // Every failed creation or call of the back end logs a line with "失敗" (failed); the sample
    // movie, which has no sound stream, plays silent without one.
    std::istringstream lines(log);
    std::string line, failures;
    while (std::getline(lines, line))
        if (line.find("失敗") != std::string::npos) failures += line + "\n";
    EXPECT_EQ(failures, "");
    EXPECT_NE(log.find("Direct3D11 のオブジェクト合計数 : 0\r\n"), std::string::npos) << log;
    EXPECT_NE(output.find("Direct3D objects alive at exit: 0\n"), std::string::npos) << output;
}

// With ZOLK_GPU=gl the sample game draws through a Direct3D back end on the OpenGL executor (the
// Direct3D 9 one when "Game.ini" asks for the older back end). Its frames are compared with a
// software run of the same frame count:
// - the start-up screen (no game frame yet: no movie, no text) is the same to the last bit;
// - the town at frame 200 (map, villagers, the greeting, the title card and the movie) matches
//   within 2 per channel, except in two places. The movie (160 x 120 at (470, 120)) plays in real
//   time, so its frame depends on how long each run took. Text differs by design: the glyphs of a
//   Direct3D font come from a texture cache of 65 levels (alpha 4 x (c - 1) of a coverage c of 64,
//   252 at full coverage), the software renderer's from a cache of 16 levels (alpha 16 x (c / 4 - 1),
//   240 at full coverage), so in the boxes of the two white texts the GPU's pixel is the software's
//   moved towards the text's white by at most 24 / 255 of the contrast. The software renderer also
//   cuts a glyph's ink that reaches past the measured box of its text; a few such pixels are drawn by
//   the GPU only.
// `started` are the lines of "Log.txt" that show the back end made its device.
// One run on each side gives both frames: its start-up screen written at the start of frame 0, its
// town at its end. The software run asks for no back end ("Game.ini" chooses among back ends only):
// the two GL tests compare with the same one, made once. The GL run also writes frame 60 on its way,
// which the test of a lost Direct3D 9 device compares with.
constexpr const char* GlScreenshots =
    "ZOLK_GPU=gl ZOLK_SCREENSHOT_FRAMES=0,60 ZOLK_SCREENSHOT_AT_EXIT=frame.png";
void ExpectGlFramesMatchSoftware(const std::string& gameIni, const std::vector<std::string>& started) {
    const SampleRun& gl = SharedRun(200, GlScreenshots, true, gameIni);
    ASSERT_NE(gl.Status, -1);
    const std::string output = TestSupport::ReadText(gl.Folder / "output.txt");
    if (const auto at = output.find("GL: no OpenGL executor:"); at != std::string::npos)
        GTEST_SKIP() << output.substr(at, output.find('\n', at) - at);
    EXPECT_EQ(gl.Status, 0);
    const SampleRun& soft =
        SharedRun(200, "ZOLK_GPU=off ZOLK_SCREENSHOT_FRAMES=0 ZOLK_SCREENSHOT_AT_EXIT=frame.png");
    const Picture startGl = FrameAt(gl, 0), startSoft = FrameAt(soft, 0);
    ASSERT_EQ(startGl.Width, 640);
    ASSERT_EQ(startSoft.Width, 640);
    EXPECT_EQ(startGl.Pixels, startSoft.Pixels) << "the start-up screens differ";

    const std::string log = TestSupport::ReadText(gl.Folder / "Log.txt");
    for (const std::string& line : started)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    EXPECT_EQ(log.find("ソフトウエアレンダリング"), std::string::npos) << log;
    EXPECT_EQ(output.find("GL error:"), std::string::npos) << output;
    const Picture &a = gl.Frame, &b = soft.Frame;
    ASSERT_EQ(a.Width, 640);
    ASSERT_EQ(b.Width, 640);
    const auto inMovie = [](int x, int y) { return x >= 470 && x < 630 && y >= 120 && y < 240; };
    // The title inside the card, and the greeting's line.
    const auto inText = [](int x, int y) {
        return (x >= 188 && x < 452 && y >= 48 && y < 96) || (x >= 16 && x < 624 && y >= 300 && y < 344);
    };
    int compared = 0, over = 0, textBeyond = 0, textOnlyOnGpu = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            if (inMovie(x, y)) continue;
            int low = 0, high = 0; // the GPU's channels against the software renderer's
            for (const int shift : {0, 8, 16}) {
                const int d =
                    static_cast<int>(a.At(x, y) >> shift & 255) - static_cast<int>(b.At(x, y) >> shift & 255);
                low = std::min(low, d), high = std::max(high, d);
            }
            if (!inText(x, y)) {
                ++compared;
                over += low < -2 || high > 2 ? 1 : 0;
            } else if (low < -2) {
                ++textBeyond;
            } else if (high > 2 + 24) {
                ++textOnlyOnGpu;
            }
        }
    EXPECT_LE(over * 1000, compared * 5) << over << " of " << compared << " pixels differ by more than 2";
    EXPECT_EQ(textBeyond, 0) << "text pixels darker on the GPU";
    EXPECT_LE(textOnlyOnGpu, 8) << "text pixels brighter on the GPU than the glyph caches explain";
}

// With "Old_DirectX_Use=1" the sample game draws through the Direct3D 9 back end. A device lost at
// frame 10 (ZOLK_D3D9_LOSE_AT_FRAME: the stand-in loses it and tells the window it was left and
// came back) is rebuilt once: the log shows one restore of the graphics, and on the OpenGL device
// frame 60 is that of a run without a loss to the last bit.
constexpr const char* OldDirectXIni = "Old_DirectX_Use=1\r\n";

// The lines of a Log.txt that report a failure ("失敗") or the software fall-back; and how often the
// restore hook (the reload of every graph) ran.
std::string FailureLines(const std::string& log) {
    std::istringstream lines(log);
    std::string line, failures;
    while (std::getline(lines, line))
        if (line.find("失敗") != std::string::npos ||
            line.find("ソフトウエアレンダリング") != std::string::npos)
            failures += line + "\n";
    return failures;
}
int RestoreRuns(const std::string& log) {
    int runs = 0;
    for (auto at = log.find("グラフィックを復帰します"); at != std::string::npos;
         at = log.find("グラフィックを復帰します", at + 1))
        ++runs;
    return runs;
}

TEST(SampleGameDevices, Direct3D9DeviceLostAtFrame10DrawsFrame60AsWithoutALoss) {
    // The run without a loss is the one the Direct3D 9 back end's frames are compared with software
    // in: it writes frame 60 on its way.
    const SampleRun& kept = SharedRun(200, GlScreenshots, true, OldDirectXIni);
    ASSERT_NE(kept.Status, -1);
    const std::string output = TestSupport::ReadText(kept.Folder / "output.txt");
    if (const auto at = output.find("GL: no OpenGL executor:"); at != std::string::npos)
        GTEST_SKIP() << output.substr(at, output.find('\n', at) - at);
    const auto lost = std::make_unique<SampleRun>(
        60, "ZOLK_GPU=gl ZOLK_SCREENSHOT_AT_EXIT=frame.png ZOLK_D3D9_LOSE_AT_FRAME=10", true, OldDirectXIni);
    ASSERT_NE(lost->Status, -1);
    for (const SampleRun* r : {&kept, static_cast<const SampleRun*>(lost.get())}) {
        EXPECT_EQ(r->Status, 0);
        const std::string log = TestSupport::ReadText(r->Folder / "Log.txt");
        EXPECT_NE(log.find("IDirect3DDevice9 オブジェクトを取得します"), std::string::npos) << log;
        EXPECT_EQ(FailureLines(log), "");
        EXPECT_EQ(RestoreRuns(log), r == lost.get() ? 1 : 0) << log;
        const std::string messages = TestSupport::ReadText(r->Folder / "output.txt");
        EXPECT_EQ(messages.find("GL error:"), std::string::npos) << messages;
    }
    const std::string log = TestSupport::ReadText(lost->Folder / "Log.txt");
    EXPECT_NE(log.find("グラフィックの復帰が完了しました"), std::string::npos) << log;
    // The device was made twice: at the start and after the loss.
    std::size_t devices = 0;
    for (auto at = log.find("IDirect3DDevice9 オブジェクトを取得します"); at != std::string::npos;
         at = log.find("IDirect3DDevice9 オブジェクトを取得します", at + 1))
        ++devices;
    EXPECT_EQ(devices, 2u) << log;
    const Picture keptFrame = FrameAt(kept, 60);
    ASSERT_EQ(keptFrame.Width, 640);
    ASSERT_EQ(lost->Frame.Width, 640);
    EXPECT_EQ(lost->Frame.Pixels, keptFrame.Pixels) << "frame 60 differs after the loss";
}

// On the recording device a loss at an early present is restored once, the new device is not
// refused (it would be while the back end kept a default-pool object of the lost one, and the player
// would fall back to software) and at the exit nothing made on any device is alive. The presents
// that differ in what lives and what is made before the restore: the first and the last of the
// screen clears of the graphics start-up (1 and 6; the rest of the start-up and the start-up screen's
// images are made on the lost device), the present of the first draw target choice at the end of the
// library's start (7), the start-up screen's first picture (8; its images made before the loss), and
// the two after it, a repaint of the window from its timer and the fade's next picture in the order
// the timer gives (9, 10). The later presents of the fade repeat these two.
TEST(SampleGameDevices, Direct3D9LossAtTheEarlyPresentsLeavesNoObjectBehind) {
    const std::vector<int> presents = {1, 6, 7, 8, 9, 10};
    constexpr std::size_t Parallel = 3;
    for (std::size_t first = 0; first < presents.size(); first += Parallel) {
        std::vector<std::future<std::unique_ptr<SampleRun>>> runs;
        for (std::size_t i = first; i < first + Parallel && i < presents.size(); ++i)
            runs.push_back(std::async(std::launch::async, [present = presents[i]] {
                return std::make_unique<SampleRun>(
                    30, "ZOLK_GPU=record ZOLK_D3D9_LOSE_AT_FRAME=" + std::to_string(present), true,
                    OldDirectXIni);
            }));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            SCOPED_TRACE("loss at present " + std::to_string(presents[first + i]));
            const std::unique_ptr<SampleRun> r = runs[i].get();
            ASSERT_NE(r->Status, -1);
            EXPECT_EQ(r->Status, 0) << TestSupport::ReadText(r->Folder / "output.txt");
            const std::string log = TestSupport::ReadText(r->Folder / "Log.txt");
            EXPECT_EQ(FailureLines(log), "");
            EXPECT_EQ(RestoreRuns(log), 1) << log;
            EXPECT_NE(log.find("Alloc num:0"), std::string::npos) << "memory left at the exit";
            const std::string output = TestSupport::ReadText(r->Folder / "output.txt");
            EXPECT_NE(output.find("Direct3D objects alive at exit: 0\n"), std::string::npos) << output;
        }
    }
}

TEST(SampleGameDevices, GlDeviceDrawsTheFramesOfTheSoftwareRenderer) {
    ExpectGlFramesMatchSoftware("",
                                {"ID3D11Device オブジェクトを取得します.... 成功", "使用する機能レベル:"});
}

// "Old_DirectX_Use=1" in "Game.ini" asks for the Direct3D 9 back end: it makes its device (on 9Ex
// or plain Direct3D 9, as the device offers) and draws the same frames.
TEST(SampleGameDevices, Direct3D9OnGlDrawsTheFramesOfTheSoftwareRenderer) {
    ExpectGlFramesMatchSoftware(OldDirectXIni,
                                {"IDirect3DDevice9", "ハードウエア頂点演算を使用します\r\n", "Driver:zolk"});
}

} // namespace
#endif
