// Sounds stopped at once and deleted (as the engine stops its music), or cut off by the end of the
// sound layer, on both outputs the player plays music through (XAudio2, and DirectSound where
// XAudio2 fails): each ends on its own next 10 ms falling to silence (StopFadeModel), whether it
// streams or is fully loaded, from a WAVE or an Ogg file, looped or played once; a loop's end inside
// those 10 ms goes on from its loop start, a sound's end inside them is followed by silence. A
// 330 Hz sine at -12 dBFS over the virtual clock.
#include "VaSound.h"

#include "SoundEncoders.h"
#include "SoundOutputTestSupport.h"

#include "tests/platform/audio/CaptureFile.h"
#include "tests/platform/audio/StopFadeModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <vector>

namespace {

using namespace VaVor;
using namespace VaVorTest;
using StopFadeModel::FadeFrames;

constexpr int Pass = 441;
// Frames played before the stop; XAudio2's stop takes effect at the next pass, DirectSound's at once.
constexpr int StopAt = 1000;
constexpr int NextPass = (StopAt + Pass - 1) / Pass * Pass;
// The end of the short sounds and of the loop: inside the 10 ms after the stop on both outputs.
constexpr int ShortEnd = 1400;
constexpr int LoopStart = 100;

// Stereo frames of the sine, the same on both sides.
std::vector<int> Sine(int frames) {
    std::vector<int> samples(2 * static_cast<std::size_t>(frames));
    for (std::size_t f = 0; f < samples.size() / 2; ++f)
        samples[2 * f] = samples[2 * f + 1] = StopFadeModel::SineSample(f);
    return samples;
}

enum class Source { StreamedWave, StreamedOgg, LoadedWave };
enum class Ending { Stopped, LayerEnds };

struct Case {
    const char* Name;
    Source From;
    int Frames;
    bool Loops;    // played with the loop play type
    bool LoopArea; // a loop from LoopStart to ShortEnd
    Ending End;
};

const Case Cases[] = {
    {"streamed WAVE, looping", Source::StreamedWave, 44100, true, false, Ending::Stopped},
    {"streamed Ogg, looping", Source::StreamedOgg, 44100, true, false, Ending::Stopped},
    {"streamed WAVE, its loop end inside the 10 ms", Source::StreamedWave, 44100, true, true,
     Ending::Stopped},
    {"streamed WAVE played once, ending inside the 10 ms", Source::StreamedWave, ShortEnd, false, false,
     Ending::Stopped},
    {"loaded WAVE, looping past its end inside the 10 ms", Source::LoadedWave, ShortEnd, true, false,
     Ending::Stopped},
    {"loaded WAVE played once, ending inside the 10 ms", Source::LoadedWave, ShortEnd, false, false,
     Ending::Stopped},
    {"streamed WAVE, cut off by the layer's end", Source::StreamedWave, 44100, true, false,
     Ending::LayerEnds},
    {"streamed Ogg, cut off by the layer's end", Source::StreamedOgg, 44100, true, false, Ending::LayerEnds},
};

// The left samples of the sound's first frames as its play gives them: through the loop, on from
// the start past the end of a looping sound, silence past the end of one played once.
std::vector<double> PlayedFrames(const std::vector<int>& left, const Case& c, int count) {
    std::vector<double> out;
    const int length = static_cast<int>(left.size());
    for (int k = 0, index = 0; k < count; ++k, ++index) {
        if (c.LoopArea && index == ShortEnd) index = LoopStart;
        if (c.Loops && index == length) index = 0;
        out.push_back(index < length ? left[index] : 0);
    }
    return out;
}

// A sound's file and the left samples its play gives: the WAVE's own; the Ogg's (encoded by the
// reference encoder) as the reference decoder gives them.
struct SoundFile {
    Bytes File;
    std::vector<int> Left;
};

SoundFile MakeFile(const Case& c) {
    const std::vector<int> sine = Sine(c.Frames);
    SoundFile made;
    if (c.From != Source::StreamedOgg) {
        made.File = PcmWave(2, 44100, 16, sine);
        for (std::size_t i = 0; i < sine.size(); i += 2) made.Left.push_back(sine[i]);
        return made;
    }
    std::vector<float> pcm(sine.begin(), sine.end());
    for (float& sample : pcm) sample /= 32768.0f;
    made.File = EncodeVorbis(pcm, 2, 44100, {});
    const Bytes decoded = ReferenceVorbis(made.File);
    for (std::size_t at = 0; at + 4 <= decoded.size(); at += 4)
        made.Left.push_back(Sample16(decoded.data(), at / 2));
    return made;
}

TEST(SoundStopEnds, EachSoundEndsOnItsOwnNextTenMillisecondsFalling) {
    std::vector<SoundFile> files;
    for (const Case& c : Cases) files.push_back(MakeFile(c));
    for (const SoundRoute route : {SoundRoute::XAudio2, SoundRoute::DirectSound}) {
        for (std::size_t i = 0; i < std::size(Cases); ++i) {
            const Case& c = Cases[i];
            const std::vector<int>& left = files[i].Left;
            SCOPED_TRACE(std::string(RouteName(route)) + ", " + c.Name);
            ScopedLogDirectory dir;
            const std::filesystem::path path = dir.Path() / "capture.wav";
            ScopedCapture capture(path);
            auto layer = std::make_unique<ScopedSoundLayer>(route);
            ASSERT_EQ(layer->Started(), 0);
            SetSoundCreateDataType(c.From == Source::LoadedWave ? 0 : 2);
            const int sound = LoadSound(files[i].File);
            ASSERT_GE(sound, 0);
            if (c.LoopArea) ASSERT_EQ(SetSoundLoopAreaSamples(LoopStart, ShortEnd, sound, 0), 0);
            ASSERT_EQ(StartSoundPlayback(sound, c.Loops ? 3 : 1, 1), 0);
            layer->AdvanceServiced(StopAt);
            if (c.End == Ending::Stopped) {
                ASSERT_EQ(StopSoundPlayback(sound, 0), 0);
                DeleteResHandle(sound);
                layer->AdvanceServiced(3 * Pass);
            }
            layer.reset();
            // XAudio2 plays the pass under way to its end; an output that goes leaves its last
            // frames after the fade to the device (XAudio2 the rest of two passes, DirectSound none).
            const int from = route == SoundRoute::XAudio2 ? NextPass : StopAt;
            const int silence = c.End == Ending::Stopped       ? FadeFrames
                                : route == SoundRoute::XAudio2 ? 100
                                                               : 0;
            EXPECT_LE(StopFadeModel::LargestDeviation(CaptureFile::Side(path, 0), 0, from,
                                                      PlayedFrames(left, c, from + FadeFrames), silence),
                      2.0);
        }
    }
}

} // namespace
