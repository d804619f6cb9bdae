// The sample game run headless with ZOLK_AUDIO_CAPTURE: what the sound output played holds the
// town's music from its start on, with the chime of its parallel event standing out, and fades
// out at the end; without a MIDI sound font the player says it starts without MIDI and the game
// goes on; without an audio device it plays silent and says so once. The libraries of movies,
// downloads and MIDI are not opened by a run that does not use them (as the dynamic loader's own
// record of the files it loaded shows).
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(ZOLK_SAMPLE_GAME) && defined(ZOLK_PLAYER)
namespace {

namespace fs = std::filesystem;

// The sample game built into a fresh folder with its sounds and a link to the player.
class SampleGameRun : public testing::Test {
protected:
    void SetUp() override { GameRunSupport::BuildSampleGame(folder_); }
    // Runs the player with the given environment; its exit code.
    int Run(const std::string& environment) {
        return GameRunSupport::RunPlayer(folder_, environment, "Test_Of_Main", 240);
    }
    std::string Read(const std::string& name) const { return TestSupport::ReadText(folder_ / name); }
    // The environment that has the dynamic loader list the files it loads into "loads.PID".
    std::string LoadRecord() const {
        return "LD_DEBUG=files LD_DEBUG_OUTPUT='" + (folder_ / "loads").string() + "'";
    }
    // Whether the loader's record of the run loaded a file whose name starts with the prefix.
    bool Loaded(const std::string& prefix) const {
        std::string record;
        for (const auto& entry : fs::directory_iterator(folder_))
            if (entry.path().filename().string().rfind("loads.", 0) == 0)
                record += Read(entry.path().filename());
        EXPECT_NE(record.find("file="), std::string::npos) << "the loader wrote no record";
        return record.find("file=" + prefix) != std::string::npos;
    }
    const TestSupport::TempFolder temp_{"zolk-sample-audio"};
    const fs::path& folder_ = temp_.Path();
};

// The left channel of a 16-bit stereo capture.
std::vector<int> LeftChannel(const std::string& wave) {
    std::vector<int> left;
    if (wave.size() < 44 || wave.compare(36, 4, "data") != 0) return left;
    const auto* bytes = reinterpret_cast<const unsigned char*>(wave.data());
    const std::size_t declared =
        bytes[40] | bytes[41] << 8 | bytes[42] << 16 | static_cast<std::size_t>(bytes[43]) << 24;
    const std::size_t frames = std::min(declared, wave.size() - 44) / 4;
    for (std::size_t f = 0; f < frames; ++f)
        left.push_back(static_cast<std::int16_t>(bytes[44 + f * 4] | bytes[45 + f * 4] << 8));
    return left;
}

// The root mean square of samples [begin, end).
double Level(const std::vector<int>& samples, std::size_t begin, std::size_t end) {
    double sum = 0;
    for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return end > begin ? std::sqrt(sum / static_cast<double>(end - begin)) : 0.0;
}

// The root mean square of the left channel in windows of 100 ms of a 16-bit stereo capture.
std::vector<double> WindowLevels(const std::string& wave) {
    const std::vector<int> left = LeftChannel(wave);
    std::vector<double> levels;
    constexpr std::size_t Window = 4410;
    for (std::size_t start = 0; start + Window <= left.size(); start += Window)
        levels.push_back(Level(left, start, start + Window));
    return levels;
}

TEST_F(SampleGameRun, TheCapturedSoundHoldsTheMusicAndTheChime) {
    ASSERT_EQ(Run("ZOLK_EXIT_AFTER_FRAMES=200 ZOLK_AUDIO_CAPTURE=capture.wav"), 0) << Read("output.txt");
    EXPECT_FALSE(fs::exists(folder_ / "Game_ErrorLog.txt")) << Read("Game_ErrorLog.txt");
    const std::string capture = Read("capture.wav");
    // At the end the music fades out instead of being cut: its last samples before the silence
    // are a small part of its level just before.
    const std::vector<int> left = LeftChannel(capture);
    std::size_t end = left.size();
    while (end > 0 && left[end - 1] == 0) --end;
    ASSERT_GT(end, 44100u) << "the capture is silent";
    const double before = Level(left, end - 4410 - 441, end - 441);
    int last = 0;
    for (std::size_t i = end - 10; i < end; ++i) last = std::max(last, std::abs(left[i]));
    EXPECT_LT(last, 0.1 * before) << "level " << before;
    const std::vector<double> levels = WindowLevels(capture);
    ASSERT_GT(levels.size(), 30u);
    // Silence until the first frame starts the music; from then on it plays. The capture follows
    // the audio device's real-time pull, so a heavily loaded machine (the sanitizer build beside
    // other test processes) can starve the stream for a window or a few: most windows hold music.
    const auto start = std::find_if(levels.begin(), levels.end(), [](double level) { return level > 200; });
    ASSERT_NE(start, levels.end()) << "the capture is silent";
    ASSERT_GE(levels.end() - start, 25);
    const std::vector<double> music(start, start + 25);
    EXPECT_GE(std::count_if(music.begin(), music.end(), [](double level) { return level > 200; }), 18);
    // The chime (count 60 of the frame counter, frame 119) is louder than the music around it.
    std::vector<double> sorted(start, levels.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GT(sorted.back(), 1.8 * sorted[sorted.size() / 2]);
}

// The sample's movie first plays at about frame 180: its first frame needs no movie library, no
// Theora (nor the cairo that libtheora links) and no TIFF either, and software drawing needs no
// EGL. The sample uses MIDI (its song first plays at about frame 300): FluidSynth is opened and
// the sound font read from its start, beside the game.
TEST_F(SampleGameRun, AOneFrameRunOpensNoMovieOrDownloadLibraryButItsMidiOne) {
    ASSERT_EQ(Run(LoadRecord() + " ZOLK_EXIT_AFTER_FRAMES=1 ZOLK_UNPACED=1"), 0) << Read("output.txt");
    for (const char* library : {"libavformat", "libavcodec", "libswscale", "libswresample", "libavutil",
                                "libcurl", "libtheoradec", "libcairo", "libtiff", "libEGL"})
        EXPECT_FALSE(Loaded(library)) << library;
    EXPECT_TRUE(Loaded("libfluidsynth"));
}

TEST_F(SampleGameRun, WithoutASoundFontTheGameStartsWithoutMidiAndGoesOn) {
    ASSERT_EQ(Run(LoadRecord() +
                  " ZOLK_MIDI_SOUNDFONT=/nonexistent/font.sf2 ZOLK_EXIT_AFTER_FRAMES=300 ZOLK_UNPACED=1"),
              0);
    // The box names the sound font sought and its path, not the library that plays with it.
    const std::string output = Read("output.txt");
    EXPECT_NE(output.find("MIDIサウンドフォント"), std::string::npos) << output;
    EXPECT_NE(output.find("\n /nonexistent/font.sf2"), std::string::npos) << output;
    EXPECT_EQ(output.find("GuruGuruSMF4.dll"), std::string::npos) << output;
    // With no sound font to check, the synthesizer is never opened.
    EXPECT_FALSE(Loaded("libfluidsynth"));
    // The frame counter reached its save (count 120, frame 239), and the MIDI play (count 150,
    // frame 299) harmed nothing.
    EXPECT_TRUE(fs::exists(folder_ / "Save/SaveData01.sav"));
    EXPECT_FALSE(fs::exists(folder_ / "Game_ErrorLog.txt")) << Read("Game_ErrorLog.txt");
}

// The lines of text that contain a piece.
int LinesWith(const std::string& text, const std::string& piece) {
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(piece) != std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

// Without an audio device (no sound card for ALSA, SDL's disk driver with a file it cannot make, or
// a driver SDL does not have) the game plays silent to its end, and the error output holds one line
// that says so, with the device's reason: the device is not asked for again (by later outputs, or
// as the MIDI song starts), and the sound library's own error lines are not shown. Its music and
// chime are not reported as files that hold no sound. A capture without a device records on a
// clock of its own and says only that.
TEST_F(SampleGameRun, WithoutAnAudioDeviceTheGameRunsSilentAndSaysSoOnce) {
    const struct {
        const char* Name;
        std::string Environment, Reason;
        bool Capture;
        int Frames;
    } cases[] = {
        // Past the MIDI song's start (frame 299).
        {"no sound card", "SDL_AUDIODRIVER=alsa AUDIODEV=zolk-no-such-device", "ALSA", false, 310},
        {"disk driver without its file",
         "SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE='" + (folder_ / "none/out.raw").string() + "'",
         "none/out.raw", false, 130},
        {"capture", "SDL_AUDIODRIVER=zolk-no-such-driver ZOLK_AUDIO_CAPTURE=capture.wav",
         "zolk-no-such-driver", true, 130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string last = std::to_string(c.Frames);
        fs::remove(folder_ / ("frame-" + last + ".png"));
        fs::remove(folder_ / "Game_ErrorLog.txt");
        // Past the chime (frame 119), to the last frame.
        ASSERT_EQ(Run(c.Environment + " ZOLK_EXIT_AFTER_FRAMES=" + last + " ZOLK_SCREENSHOT_FRAMES=" + last +
                      " ZOLK_UNPACED=1"),
                  0)
            << Read("output.txt");
        const std::string output = Read("output.txt");
        EXPECT_TRUE(fs::exists(folder_ / ("frame-" + last + ".png"))) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        EXPECT_EQ(LinesWith(output, "running without sound"), c.Capture ? 0 : 1) << output;
        EXPECT_EQ(LinesWith(output, "no audio device ("), 1) << output;
        EXPECT_EQ(LinesWith(output, c.Reason), 1) << output;
        EXPECT_EQ(fs::exists(folder_ / "capture.wav"), c.Capture);
        EXPECT_FALSE(fs::exists(folder_ / "Game_ErrorLog.txt")) << Read("Game_ErrorLog.txt");
    }
}

} // namespace
#endif
