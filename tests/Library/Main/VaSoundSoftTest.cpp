// Soft sounds: the format helpers, the resampler and the time-scale transform
// against models written from their rules, loading from sound files made in
// the test, the pitch-shift and time-stretch route into a Sound handle played
// through the software mixer, and the soft-sound player's service.
#include "VaSoundSoft.h"

#include "AsyncLoadTestSupport.h"
#include "SoundEncoders.h"
#include "SoundOutputTestSupport.h"
#include "VaASyncLoad.h"
#include "VaSoundSoftModel.h"
#include "Windows/VaSystemWin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <vector>

namespace {

using namespace VaVor;
using namespace VaVorTest;

// Music-like material in [-0.9, 0.9]: notes with harmonics and decay over a bass line and a little
// noise; the second channel differs from the first.
std::vector<float> Music(int frames, int channels, int rate, unsigned seed = 1) {
    // A fixed seed gives the same material on every call, so the library and the model can be fed
    // the same samples. The seed also shifts the order of the notes, which makes two seeds differ
    // in more than noise.
    std::mt19937 noise(seed);
    std::uniform_real_distribution<float> hiss(-0.02f, 0.02f);
    static const double scale[8] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25};
    std::vector<float> out(static_cast<std::size_t>(frames) * channels);
    // An eighth of a second per note. The rate must be at least 8, since n is divided by this
    // length.
    const int noteLength = rate / 8;
    for (int n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / rate;
        // Steps of 5 through 8 notes visit all of them before repeating, as 5 and 8 share no
        // factor.
        const double f = scale[(n / noteLength * 5 + seed) % 8];
        // Restarts at each note and falls to about 1/e by its end, giving the period search
        // attacks and decays to cope with.
        const double envelope = std::exp(-static_cast<double>(n % noteLength) / rate * 8.0);
        double melody = 0;
        for (int h = 1; h <= 4; ++h) melody += std::sin(2 * M_PI * f * h * t) / (h * 1.6);
        const double bass = 0.25 * std::sin(2 * M_PI * scale[(n / rate) % 8] / 4 * t);
        for (int c = 0; c < channels; ++c)
            out[static_cast<std::size_t>(n) * channels + c] =
                static_cast<float>((0.4 - 0.05 * c) * envelope * melody + bass + hiss(noise));
    }
    return out;
}

// Truncates toward zero: 0.5 becomes 16383. The material stays clear of full scale, so no clamp is
// needed.
std::vector<int> ToInt16(const std::vector<float>& v) {
    std::vector<int> out;
    for (float x : v) out.push_back(static_cast<int>(x * 32767.0f));
    return out;
}

// Centres on 128, the silence value of the time-scale transform: 0.5 becomes 63 + 128 = 191.
std::vector<int> ToUnsigned8(const std::vector<float>& v) {
    std::vector<int> out;
    for (float x : v) out.push_back(static_cast<int>(x * 127.0f) + 128);
    return out;
}

// The record belongs to the library; the pointer is good only while the handle lives.
SOFTSOUND_RECORD* Soft(int handle) {
    return LookupSoftSound(handle);
}

// The leading 0 asks for a plain sound and not a player, and the -1 says that no other sound lends
// its format.
int MakeSoft(int channels, int bits, int rate, std::int64_t frames, int isFloat) {
    return CreateSoftSound(0, channels, bits, rate, frames, isFloat, -1, 0);
}

// A soft sound of the given samples: floats, or ints stored at the given width.
int SoftOf(const std::vector<float>& samples, int channels, int rate) {
    // samples must hold whole frames, as a remainder would be cut from the length while the copy
    // below still takes every value.
    const int handle = MakeSoft(channels, 32, rate, static_cast<std::int64_t>(samples.size()) / channels, 1);
    if (handle >= 0 && !samples.empty()) std::memcpy(Soft(handle)->Pcm, samples.data(), samples.size() * 4);
    return handle;
}
int SoftOf(const std::vector<int>& samples, int channels, int bits, int rate) {
    const int handle =
        MakeSoft(channels, bits, rate, static_cast<std::int64_t>(samples.size()) / channels, 0);
    // The failed handle is passed on, so the calling test's own assertion reports it.
    if (handle < 0) return handle;
    // Stored low byte first; a negative value is cut to its two's complement bytes, so one loop
    // serves 8, 16, 24 and 32 bits.
    auto* pcm = static_cast<unsigned char*>(Soft(handle)->Pcm);
    for (std::size_t i = 0; i < samples.size(); ++i)
        for (int b = 0; b < bits / 8; ++b)
            pcm[i * (bits / 8) + b] = static_cast<unsigned char>(samples[i] >> (8 * b));
    return handle;
}

// For float sounds only, since the bytes are read as floats whatever the format says.
std::vector<float> FloatsOf(int handle) {
    const SOFTSOUND_RECORD* soft = Soft(handle);
    const auto* pcm = static_cast<const float*>(soft->Pcm);
    return {pcm, pcm + soft->SampleCount * soft->Format.nChannels};
}
// The reverse of the int form of SoftOf: 8-bit samples come back unsigned and wider ones signed.
std::vector<int> IntsOf(int handle) {
    const SOFTSOUND_RECORD* soft = Soft(handle);
    const int bytes = soft->Format.wBitsPerSample / 8;
    const auto* pcm = static_cast<const unsigned char*>(soft->Pcm);
    std::vector<int> out;
    for (std::int64_t i = 0; i < soft->SampleCount * soft->Format.nChannels; ++i)
        if (bytes == 1) {
            out.push_back(pcm[i]);
        } else {
            // Little-endian, sign-extended from the top byte.
            std::int64_t v = static_cast<signed char>(pcm[i * bytes + bytes - 1]);
            // For the bytes FE FF the top byte gives -1, and -1 x 256 + 254 is -2.
            for (int b = bytes - 2; b >= 0; --b) v = v * 256 + pcm[i * bytes + b];
            out.push_back(static_cast<int>(v));
        }
    return out;
}

// Counts the samples that differ (float bits compared exactly) and reports the first few.
template <class T>
int Mismatches(const std::vector<T>& actual, const std::vector<T>& expected, const char* what) {
    int count = 0;
    // Vectors of different length are not compared at all; the returned 1 makes the caller's check
    // for 0 fail as well.
    if (actual.size() != expected.size()) {
        ADD_FAILURE() << what << ": " << actual.size() << " samples, expected " << expected.size();
        return 1;
    }
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // Comparing bytes tells 0.0 from -0.0 and lets two NaNs of the same bits match, neither of
        // which == would do.
        if (std::memcmp(&actual[i], &expected[i], sizeof(T)) == 0) continue;
        if (++count <= 3)
            ADD_FAILURE() << what << " sample " << i << ": " << actual[i] << " expected " << expected[i];
    }
    return count;
}

class SoftSounds : public testing::Test {
protected:
    ScopedLogDirectory dir_;
    // Declared after dir_, so it is destroyed first and the log directory still exists while the
    // sound layer shuts down.
    std::unique_ptr<ScopedSoundLayer> layer_ = std::make_unique<ScopedSoundLayer>(SoundRoute::XAudio2);
};

// ---- Handles and format helpers ----

TEST_F(SoftSounds, ConversionsFollowTheirArithmetic) {
    struct Case {
        int bits;
        float value; // the float side
        int integer; // the integer side
        // The direction under test: integer to float when true, else float to integer.
        bool toFloat;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Wider samples divide by 2 to the power of bits - 1, so 16384 gives 0.5. 8-bit samples use (v
    // - 127) / 128, so 127 is zero and 255 is 1.0. The way back multiplies, clamps and truncates:
    // 1.0 gives 32768, held at 32767, and -0.004 gives 126.49, cut to 126. NaN becomes the zero of
    // the format, 0 or 127.
    const Case cases[] = {
        {8, 0.0f, 127, true},
        {8, 1.0f, 255, true},
        {8, -127.0f / 128.0f, 0, true},
        {16, 0.5f, 16384, true},
        {16, -1.0f, -32768, true},
        {16, 32767.0f / 32768.0f, 32767, true},
        {16, 1.0f, 32767, false},
        {16, -1.5f, -32768, false},
        {16, 0.25f, 8192, false},
        {16, -0.00001f, 0, false},
        {16, nan, 0, false},
        {8, 1.0f, 255, false},
        {8, -1.0f, 0, false},
        {8, 0.5f, 191, false},
        {8, -0.004f, 126, false},
        {8, nan, 127, false},
        // 24- and 32-bit samples on their own scales.
        {24, 0.5f, 0x400000, true},
        {24, -1.0f, -0x800000, true},
        {24, 1.0f, 0x7FFFFF, false},
        {24, -0.25f, -0x200000, false},
        {32, 0.5f, 0x40000000, true},
        {32, 1.0f, 0x7FFFFFFF, false},
        {32, -2.0f, -0x7FFFFFFF - 1, false},
    };
    for (const Case& c : cases) {
        // One stereo frame: the value under test on the left, and the format's zero on the right
        // as a second check.
        const int floats = SoftOf(std::vector<float>{c.value, 0.0f}, 2, 44100);
        const int ints = SoftOf(std::vector<int>{c.integer, c.bits == 8 ? 127 : 0}, 2, c.bits, 44100);
        ASSERT_GE(floats, 0);
        ASSERT_GE(ints, 0);
        if (c.toFloat) {
            ASSERT_EQ(ConvertSoftSoundIntToFloat(ints, floats), 0);
            // Exact equality is right here, as each expected value is a fraction over a power of
            // two that a float holds exactly.
            EXPECT_EQ(FloatsOf(floats)[0], c.value) << c.bits << " bits from " << c.integer;
            EXPECT_EQ(FloatsOf(floats)[1], 0.0f);
        } else {
            ASSERT_EQ(ConvertSoftSoundFloatToInt(floats, ints), 0);
            EXPECT_EQ(IntsOf(ints)[0], c.integer) << c.bits << " bits from " << c.value;
        }
        // Each case makes two sounds, so they are freed here and do not pile up.
        DeleteSoftSound(floats);
        DeleteSoftSound(ints);
    }
    // Every channel of a wider sound is converted.
    const int wide = SoftOf(std::vector<int>{0, 8192, -8192, 16384, 32767, -32768}, 3, 16, 44100);
    // Two frames of three channels: all six values must arrive, not just the first two of each
    // frame.
    const int wideFloat = MakeSoft(3, 32, 44100, 2, 1);
    ASSERT_EQ(ConvertSoftSoundIntToFloat(wide, wideFloat), 0);
    EXPECT_EQ(FloatsOf(wideFloat), (std::vector<float>{0.0f, 0.25f, -0.25f, 0.5f, 32767.0f / 32768, -1.0f}));
}

TEST_F(SoftSounds, HandlesRefuseMismatchesPlayersAndStaleValues) {
    // Two stereo frames of 4 bytes each, hence 22050 x 4 = 88200 bytes per second.
    const int a = SoftOf(std::vector<int>{1, 2, 3, 4}, 2, 16, 22050);
    int channels = 0, bits = 0, rate = 0, isFloat = -1;
    ASSERT_EQ(QuerySoftSoundFormat(a, &channels, &bits, &rate, &isFloat), 0);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(bits, 16);
    EXPECT_EQ(rate, 22050);
    EXPECT_EQ(isFloat, 0);
    EXPECT_EQ(QuerySoftSoundLength(a), 2);
    EXPECT_EQ(Soft(a)->Format.nBlockAlign, 4);
    EXPECT_EQ(Soft(a)->Format.nAvgBytesPerSec, 88200u);

    // Targets that each break a rule. sameFloat fits a for conversion, and longer differs from it
    // only in length. mono holds as many values as a does, four, but as frames of another shape,
    // so comparing total sizes would not be enough. otherRate differs from a only in its rate.
    const int longer = MakeSoft(2, 32, 22050, 3, 1);
    const int mono = MakeSoft(1, 32, 22050, 4, 1);
    const int sameFloat = MakeSoft(2, 32, 22050, 2, 1);
    const int otherRate = MakeSoft(2, 16, 11025, 2, 0);
    EXPECT_EQ(ConvertSoftSoundIntToFloat(a, longer), -1);
    EXPECT_EQ(ConvertSoftSoundIntToFloat(a, mono), -1);
    EXPECT_EQ(ConvertSoftSoundIntToFloat(sameFloat, a), -1) << "the source must be integer PCM";
    // Wrong both ways round: the source is integer and the destination is float.
    EXPECT_EQ(ConvertSoftSoundFloatToInt(a, sameFloat), -1);
    EXPECT_EQ(CopySoftSound(a, sameFloat), -1);
    EXPECT_EQ(CopySoftSound(a, otherRate), -1);

    // The leading 1 makes a player, which streams from a queue and has no length of its own. The
    // calls for plain sounds must refuse it, deletion included, and so must the transforms,
    // whether it is source or destination.
    const int player = CreateSoftSound(1, 2, 16, 44100, 0, 0, -1, 0);
    ASSERT_GE(player, 0);
    EXPECT_EQ(QuerySoftSoundLength(player), -1);
    EXPECT_EQ(QuerySoftSoundFormat(player, &channels, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(DeleteSoftSound(player), -1);
    EXPECT_EQ(ResampleSoftSound(player, a), -1);
    EXPECT_EQ(TimeStretchSoftSound(a, player), -1);
    // A copy of another sound's format.
    const int copy = CreateSoftSound(0, 0, 0, 0, 5, 0, a, 0);
    ASSERT_GE(copy, 0);
    EXPECT_EQ(QuerySoftSoundFormat(copy, &channels, &bits, &rate, &isFloat), 0);
    // Packs three values into one number: 2 x 100000 + 16 x 1000 + 22. The zeros passed at
    // creation were not used.
    EXPECT_EQ(channels * 100000 + bits * 1000 + rate / 1000, 216022);

    // Absurd formats and lengths make nothing.
    EXPECT_EQ(MakeSoft(0, 16, 44100, 10, 0), -1);
    EXPECT_EQ(MakeSoft(2, 12, 44100, 10, 0), -1);
    EXPECT_EQ(MakeSoft(2, 16, 0, 10, 0), -1);
    EXPECT_EQ(MakeSoft(2, 16, 44100, -1, 0), -1);
    // 2^62 frames of 4 bytes make 2^64 bytes, which wraps to 0 in 64 bits. A size test made after
    // the multiplication would therefore pass, so the length has to be limited before it.
    EXPECT_EQ(MakeSoft(2, 16, 44100, std::int64_t{1} << 62, 0), -1);

    ASSERT_EQ(DeleteSoftSound(a), 0);
    // The first delete made the value stale, so a second one must fail and not free anything
    // again.
    EXPECT_EQ(DeleteSoftSound(a), -1);
    EXPECT_EQ(QuerySoftSoundLength(a), -1);
    // The check value of a live soft sound under another kind: the kind has to match too.
    EXPECT_EQ(QuerySoftSoundLength(MakeResHandle(RESHANDLE_KIND_SOUND, ResHandleCheck(copy), 0)), -1);
    EXPECT_EQ(QuerySoftSoundLength(-1), -1);
}

// ---- The resampler ----

TEST_F(SoftSounds, ResamplingMatchesTheModel) {
    struct Case {
        int channels;
        std::int64_t from;
        std::int64_t to;
        int bits; // 32: float
    };
    // Covers growing and shrinking, both channel counts and the three sample formats. 3 and 50
    // frames are shorter than the 64 frames taken on either side, so the window is clamped at both
    // ends.
    const Case cases[] = {
        {1, 1000, 1500, 32}, {1, 1000, 700, 32}, {2, 800, 1600, 32}, {2, 800, 400, 32},
        {1, 50, 120, 32},    {2, 3, 7, 32},      {1, 900, 100, 32},  {2, 600, 835, 16},
        {1, 700, 333, 8},    {1, 9000, 2, 32}, // past the weight table: each weight computed at its tap
    };
    for (const Case& c : cases) {
        const std::vector<float> music = Music(static_cast<int>(c.from), c.channels, 8000, 3);
        std::vector<float> source = music;
        int from = -1;
        if (c.bits == 32) {
            from = SoftOf(music, c.channels, 8000);
        } else {
            // Integer sounds are resampled as floats inside the library. The model is fed the same
            // values after that conversion, v / 32768 or (v - 127) / 128, so a difference can only
            // come from the resampling or the way back.
            const std::vector<int> ints = c.bits == 16 ? ToInt16(music) : ToUnsigned8(music);
            from = SoftOf(ints, c.channels, c.bits, 8000);
            for (std::size_t i = 0; i < ints.size(); ++i)
                source[i] = c.bits == 16 ? static_cast<float>(ints[i]) / 32768.0f
                                         : static_cast<float>(ints[i] - 127) / 128.0f;
        }
        const int to = MakeSoft(c.channels, c.bits, 8000, c.to, c.bits == 32);
        ASSERT_EQ(ResampleSoftSound(from, to), 0);
        const std::vector<float> model = ResampleModel(source, c.from, c.to, c.channels);
        const std::string what = std::to_string(c.channels) + "ch " + std::to_string(c.from) + "->" +
                                 std::to_string(c.to) + " " + std::to_string(c.bits) + "bit";
        if (c.bits == 32) {
            // Bit-exact, so the library must add up its taps in the model's order.
            EXPECT_EQ(Mismatches(FloatsOf(to), model, what.c_str()), 0);
        } else {
            std::vector<int> expected;
            for (float v : model) {
                // The way back to integers: 0.5 gives 16384 at 16 bits and 191 at 8 bits.
                const float scaled = c.bits == 16 ? v * 32768.0f : v * 128.0f + 127.0f;
                const int low = c.bits == 16 ? -32768 : 0, high = c.bits == 16 ? 32767 : 255;
                // The clamp comes before the cast, since casting a float that an int cannot hold
                // is undefined.
                expected.push_back(scaled <= low ? low : scaled >= high ? high : static_cast<int>(scaled));
            }
            EXPECT_EQ(Mismatches(IntsOf(to), expected, what.c_str()), 0);
        }
        DeleteSoftSound(from);
        DeleteSoftSound(to);
    }
}

// A check that does not lean on the model: if the model and the library shared a mistake in
// position, the exact comparison would still pass, but this one would not.
TEST_F(SoftSounds, ResamplingPlaysTheSameWaveAtTheNewLength) {
    // A 200 Hz tone of 2,000 frames at 8,000 Hz made 3,000 frames long: frame k holds the source
    // around frame (k + 1) x 2 / 3, away from both ends.
    std::vector<float> tone(2000);
    for (int i = 0; i < 2000; ++i) tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 200 * i / 8000.0));
    const int from = SoftOf(tone, 1, 8000);
    const int to = MakeSoft(1, 32, 8000, 3000, 1);
    ASSERT_EQ(ResampleSoftSound(from, to), 0);
    const std::vector<float> out = FloatsOf(to);
    double error = 0;
    // The window reaches 64 source frames, about 96 output frames at this ratio, so a margin of
    // 200 keeps the clamped ends out.
    for (int k = 200; k < 2800; ++k) {
        const double position = (k + 1) * 2000.0 / 3000.0;
        error = std::max(error, std::abs(out[k] - 0.5 * std::sin(2 * M_PI * 200 * position / 8000.0)));
    }
    // The tone's amplitude is 0.5, so this allows an error of 2 percent.
    EXPECT_LT(error, 0.01);
}

TEST_F(SoftSounds, ResamplingRefusesEqualLengthsAndSilencesWideSounds) {
    const int from = SoftOf(Music(300, 2, 8000), 2, 8000);
    const int same = SoftOf(Music(300, 2, 8000, 9), 2, 8000);
    // The destination starts with other music, from seed 9, so even an unwanted plain copy would
    // show.
    const std::vector<float> before = FloatsOf(same);
    EXPECT_EQ(ResampleSoftSound(from, same), -1);
    EXPECT_EQ(FloatsOf(same), before);
    const int otherFormat = MakeSoft(2, 16, 8000, 400, 0);
    EXPECT_EQ(ResampleSoftSound(from, otherFormat), -1);

    const int wide = SoftOf(Music(300, 3, 8000), 3, 8000);
    const int wideOut = SoftOf(Music(200, 3, 8000, 5), 3, 8000);
    EXPECT_EQ(ResampleSoftSound(wide, wideOut), 0);
    // More than two channels counts as success, but the 200 frames x 3 channels are overwritten
    // with silence.
    EXPECT_EQ(FloatsOf(wideOut), std::vector<float>(600, 0.0f));
}

// ---- The time-scale transform ----

struct StretchCase {
    StretchKind kind;
    int channels;
    std::int64_t from;
    std::int64_t to;
    // The label that Mismatches puts in front of a failure.
    const char* what;
};

// Runs the library and the model on the same music and demands equal samples. The rate is fixed at
// 8000, so periods run from 40 to 160 frames. An assertion that fails in here returns from this
// helper alone, and the caller's remaining cases still run.
void CheckStretch(const StretchCase& c, unsigned seed) {
    const std::vector<float> music = Music(static_cast<int>(c.from), c.channels, 8000, seed);
    const int bits = c.kind == StretchKind::Float ? 32 : c.kind == StretchKind::Signed16 ? 16 : 8;
    // The destination starts as noise: the transform writes every frame.
    std::vector<float> noise = Music(static_cast<int>(c.to), c.channels, 8000, seed + 77);
    // The model holds float samples as float and both integer widths as int, so the two branches
    // differ in its type argument.
    if (c.kind == StretchKind::Float) {
        const int from = SoftOf(music, c.channels, 8000);
        const int to = SoftOf(noise, c.channels, 8000);
        ASSERT_EQ(TimeStretchSoftSound(from, to), 0);
        StretchModel<float> model{c.kind, music, c.from, c.to, c.channels, 8000.0};
        EXPECT_EQ(Mismatches(FloatsOf(to), model.Run(), c.what), 0);
    } else {
        const std::vector<int> ints = bits == 16 ? ToInt16(music) : ToUnsigned8(music);
        const int from = SoftOf(ints, c.channels, bits, 8000);
        // Another seed than the source's, so a frame left unwritten cannot match by chance.
        const int to = SoftOf(bits == 16 ? ToInt16(noise) : ToUnsigned8(noise), c.channels, bits, 8000);
        ASSERT_EQ(TimeStretchSoftSound(from, to), 0);
        StretchModel<int> model{c.kind, ints, c.from, c.to, c.channels, 8000.0};
        EXPECT_EQ(Mismatches(IntsOf(to), model.Run(), c.what), 0);
    }
}

TEST_F(SoftSounds, TimeStretchMatchesTheModel) {
    // The ratio r decides the path: above 512 the shortening branch, below it the lengthening one.
    // 4000 to 3995 gives 512.6, cut to 512, where the shortening divisor r - 512 would be 0. 1000
    // to 7000 gives 73. The 300-frame source is shorter than twice the longest period, 320, so a
    // step can reach into the silence past its end.
    const StretchCase cases[] = {
        {StretchKind::Signed16, 1, 4000, 2667, "16-bit shortened by 1.5"},
        {StretchKind::Signed16, 2, 3000, 1500, "16-bit stereo halved (R = 1024)"},
        {StretchKind::Signed16, 1, 3000, 4000, "16-bit lengthened by 4/3"},
        {StretchKind::Float, 2, 2000, 4000, "float stereo doubled (R = 256)"},
        {StretchKind::Float, 1, 4000, 3100, "float shortened"},
        {StretchKind::Float, 1, 1000, 7000, "float made seven times longer"},
        {StretchKind::Unsigned8, 1, 3000, 2000, "8-bit shortened"},
        {StretchKind::Unsigned8, 2, 1500, 2500, "8-bit stereo lengthened"},
        {StretchKind::Signed16, 1, 4000, 3995, "16-bit shortened by less than 1/512"},
        {StretchKind::Signed16, 1, 300, 200, "shorter than two longest periods"},
    };
    // A new seed per case, so each works on different music.
    unsigned seed = 11;
    for (const StretchCase& c : cases) CheckStretch(c, seed++);
}

TEST_F(SoftSounds, TimeStretchLeavesNoStaleFramesBehind) {
    // Near the source's end a step that computes no new length skips ahead by the previous one;
    // the skipped frames are silence, not what the destination held before.
    const std::vector<int> music = ToInt16(Music(3000, 1, 8000, 1));
    StretchModel<int> model{StretchKind::Signed16, music, 3000, 2100, 1, 8000.0};
    const std::vector<int> expected = model.Run();
    // Guards the test itself: with other material or lengths the model might skip nothing, and the
    // comparison would prove nothing.
    ASSERT_GT(model.Unwritten, 0) << "the piece must skip frames to show the fault";
    const int from = SoftOf(music, 1, 16, 8000);
    // A constant fill that would stand out in any frame the transform left alone.
    const int to = SoftOf(std::vector<int>(2100, 12345), 1, 16, 8000);
    ASSERT_EQ(TimeStretchSoftSound(from, to), 0);
    EXPECT_EQ(Mismatches(IntsOf(to), expected, "after a stale destination"), 0);
}

TEST_F(SoftSounds, TimeStretchKeepsThePitch) {
    // A 250 Hz tone made 1.6 times longer and 0.7 times as long keeps its rising zero crossings
    // per frame; a plain resampling would scale them.
    std::vector<int> tone(8000);
    // One cycle is 32 frames, so the 40 to 160 frame search finds whole multiples of it, such as
    // 64, and the fades join matching points of the wave.
    for (int i = 0; i < 8000; ++i) tone[i] = static_cast<int>(12000 * std::sin(2 * M_PI * 250 * i / 8000.0));
    const int from = SoftOf(tone, 1, 16, 8000);
    for (std::int64_t length : {12800, 5600}) {
        const int to = MakeSoft(1, 16, 8000, length, 0);
        ASSERT_EQ(TimeStretchSoftSound(from, to), 0);
        const std::vector<int> out = IntsOf(to);
        int rising = 0;
        // Counts steps from below zero to zero or above. The last 200 frames are left out, as the
        // steps near the source's end may fade into silence there.
        for (std::size_t i = 1; i + 200 < out.size(); ++i) rising += out[i - 1] < 0 && out[i] >= 0;
        // Divides by the frames actually counted. A plain resampling would give about 156 Hz for
        // the longer sound and 357 Hz for the shorter one.
        const double perSecond = rising * 8000.0 / static_cast<double>(out.size() - 200);
        EXPECT_NEAR(perSecond, 250.0, 5.0) << length;
    }
}

TEST_F(SoftSounds, TimeStretchEdges) {
    const std::vector<int> music = ToInt16(Music(1000, 2, 8000));
    const int from = SoftOf(music, 2, 16, 8000);
    // Equal lengths and other formats are refused, with nothing written.
    const int same = SoftOf(std::vector<int>(2000, 7), 2, 16, 8000);
    EXPECT_EQ(TimeStretchSoftSound(from, same), -1);
    const int floats = MakeSoft(2, 32, 8000, 500, 1);
    EXPECT_EQ(TimeStretchSoftSound(from, floats), -1);
    // The refusal comes before any write, so the 7s survive.
    EXPECT_EQ(IntsOf(same), std::vector<int>(2000, 7));
    // No destination frames: nothing to write.
    const int empty = MakeSoft(2, 16, 8000, 0, 0);
    // A length of 0 is a valid sound, and having nothing to write counts as success.
    EXPECT_EQ(TimeStretchSoftSound(from, empty), 0);
    // No source frames: the whole destination is silence (128 for 8 bits).
    const int none = MakeSoft(1, 8, 8000, 0, 0);
    const int filled = SoftOf(std::vector<int>(300, 3), 1, 8, 8000);
    // With no source frames there is no period to look for, so the 3s must be replaced by plain
    // silence.
    EXPECT_EQ(TimeStretchSoftSound(none, filled), 0);
    EXPECT_EQ(IntsOf(filled), std::vector<int>(300, 128));
    // Unsupported formats: 0 with nothing written.
    const int wide = SoftOf(std::vector<int>(900, 5), 3, 16, 8000);
    const int wideOut = SoftOf(std::vector<int>(600, 9), 3, 16, 8000);
    EXPECT_EQ(TimeStretchSoftSound(wide, wideOut), 0);
    // Unlike the resampler, which silences sounds of more than two channels, this transform leaves
    // the destination's 9s in place.
    EXPECT_EQ(IntsOf(wideOut), std::vector<int>(600, 9));

    // Below 200 Hz the shortest period would be 0 frames and no step would move: it is one frame.
    // Above 384 kHz the period search would take hours: such sounds are left as they are.
    for (std::int64_t length : {300, 500}) {
        // 100 x 0.005 is 0.5, which truncates to 0 frames.
        const int slow = SoftOf(ToInt16(Music(400, 1, 100)), 1, 16, 100);
        const int slowOut = MakeSoft(1, 16, 100, length, 0);
        // Lengths of 300 and 500 take the shortening and the lengthening branch. The point is that
        // the call returns at all.
        EXPECT_EQ(TimeStretchSoftSound(slow, slowOut), 0);
    }
    const int fast = SoftOf(std::vector<int>(4000, 1), 1, 16, 400000);
    const int fastOut = SoftOf(std::vector<int>(3000, 2), 1, 16, 400000);
    EXPECT_EQ(TimeStretchSoftSound(fast, fastOut), 0);
    EXPECT_EQ(IntsOf(fastOut), std::vector<int>(3000, 2));

    // A silent source: every period is the shortest.
    const int silent = SoftOf(std::vector<int>(2000, 0), 1, 16, 8000);
    const int silentOut = MakeSoft(1, 16, 8000, 1300, 0);
    // Every correlation is 0 and none beats the starting value, so the search keeps its shortest
    // period, 40 frames.
    ASSERT_EQ(TimeStretchSoftSound(silent, silentOut), 0);
    EXPECT_EQ(IntsOf(silentOut), std::vector<int>(1300, 0));

    // A signal only on the second channel: the periods come from the first.
    std::vector<int> secondOnly = ToInt16(Music(2000, 2, 8000, 6));
    // Clears the left side of each interleaved pair.
    for (std::size_t i = 0; i < secondOnly.size(); i += 2) secondOnly[i] = 0;
    const int right = SoftOf(secondOnly, 2, 16, 8000);
    const int rightOut = MakeSoft(2, 16, 8000, 2600, 0);
    ASSERT_EQ(TimeStretchSoftSound(right, rightOut), 0);
    // The ratio is 393 and, with a period of 40, l comes to 132: a full step reads 132 frames and
    // writes 172.
    StretchModel<int> model{StretchKind::Signed16, secondOnly, 2000, 2600, 2, 8000.0};
    EXPECT_EQ(Mismatches(IntsOf(rightOut), model.Run(), "second channel only"), 0);
    const std::vector<int> out = IntsOf(rightOut);
    // With a silent first channel every period is the shortest (40 frames): a step writes one
    // period, its cross-faded repeat and a copy, so frames 0-39 are the source's and 40-79 fade.
    for (int k = 0; k < 40; ++k) {
        EXPECT_EQ(out[2 * k + 1], secondOnly[2 * k + 1]) << k;
        // The fade starts at the source's frame 40 + k and ends at frame k. At k = 20 it is the
        // mean of frames 60 and 20, cut toward zero.
        EXPECT_EQ(out[2 * (40 + k) + 1],
                  (secondOnly[2 * (40 + k) + 1] * (40 - k) + secondOnly[2 * k + 1] * k) / 40)
            << k;
    }
}

// ---- Loading ----

TEST_F(SoftSounds, LoadsFromMemoryFromAFileAndFromVorbis) {
    SOUND_CREATE_PARAMS params;
    // Takes the creation settings in force now, as a load does not read them itself but is handed
    // this block.
    CaptureSoundCreateParams(&params);
    const std::vector<int> stereo = ToInt16(Music(3000, 2, 22050));
    const Bytes wave = PcmWave(2, 22050, 16, stereo);
    const int fromMemory =
        LoadSoftSound(&params, nullptr, wave.data(), static_cast<std::uint32_t>(wave.size()), 0);
    ASSERT_GE(fromMemory, 0);
    EXPECT_EQ(QuerySoftSoundLength(fromMemory), 3000);
    // PCM at 16 bits must pass through loading unchanged.
    EXPECT_EQ(IntsOf(fromMemory), stereo);

    const std::vector<int> mono = ToUnsigned8(Music(1234, 1, 11025));
    const std::filesystem::path path = dir_.Path() / "mono8.wav";
    {
        const Bytes file = PcmWave(1, 11025, 8, mono);
        // The stream closes at the end of this block, so the whole file is on disk before the load
        // opens it.
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    }
    const std::string narrow = path.string();
    // Widens byte by byte, which is right only while the path is plain ASCII.
    const std::u16string wide(narrow.begin(), narrow.end());
    const int fromFile = LoadSoftSound(&params, wide.c_str(), nullptr, 0, 0);
    ASSERT_GE(fromFile, 0);
    int channels = 0, bits = 0, rate = 0, isFloat = 0;
    QuerySoftSoundFormat(fromFile, &channels, &bits, &rate, &isFloat);
    // One channel of 8 bits: 1 x 100 + 8.
    EXPECT_EQ(channels * 100 + bits, 108);
    EXPECT_EQ(rate, 11025);
    EXPECT_EQ(IntsOf(fromFile), mono);

    // Ogg Vorbis: the reference decoder's own output.
    const std::vector<float> signal = TestSignal(2, 44100, 20000);
    const Bytes vorbis = EncodeVorbis(signal, 2, 44100, {"LOOPSTART=100"});
    const Bytes reference = ReferenceVorbis(vorbis);
    std::vector<int> referenceSamples;
    // Joins the decoder's bytes into signed 16-bit values, low byte first.
    for (std::size_t i = 0; i + 1 < reference.size(); i += 2)
        referenceSamples.push_back(static_cast<std::int16_t>(reference[i] | reference[i + 1] << 8));
    const int fromVorbis =
        LoadSoftSound(&params, nullptr, vorbis.data(), static_cast<std::uint32_t>(vorbis.size()), 0);
    ASSERT_GE(fromVorbis, 0);
    // Two values per frame. The loop comment in the stream does not shorten the sound: its length
    // is that of the whole decode.
    EXPECT_EQ(QuerySoftSoundLength(fromVorbis), static_cast<std::int64_t>(referenceSamples.size() / 2));
    EXPECT_EQ(IntsOf(fromVorbis), referenceSamples);

    // What cannot be decoded makes nothing, with the log line.
    const Bytes broken = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    EXPECT_EQ(LoadSoftSound(&params, nullptr, broken.data(), static_cast<std::uint32_t>(broken.size()), 0),
              -1);
    EXPECT_NE(dir_.ReadLog().find("ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました"),
              std::string::npos);
    const std::u16string missing = wide + u"x";
    EXPECT_EQ(LoadSoftSound(&params, missing.c_str(), nullptr, 0, 0), -1);
}

// Uses no fixture, so the sound layer has not been started.
TEST(SoftSoundStartup, NothingLoadsBeforeTheSoundLayerStarts) {
    ScopedLogDirectory dir;
    SOUND_CREATE_PARAMS params{};
    // A valid wave, so the failure can only come from the layer's state.
    const Bytes wave = PcmWave(1, 8000, 16, {1, 2, 3});
    EXPECT_EQ(LoadSoftSound(&params, nullptr, wave.data(), static_cast<std::uint32_t>(wave.size()), 0), -1);
    EXPECT_EQ(CreateSoftSoundSimple(1, 16, 8000, 3, 0), -1);
    EXPECT_EQ(ServiceSoftSoundPlayers(), -1);
    EXPECT_EQ(PauseSoftSoundPlayers(1), -1);
}

// ---- The pitch-shift and time-stretch route ----

// The route's result as the models give it: float PCM of the source, pitch passes, the time stretch,
// and the WAVE decoder's 16-bit truncation.
std::vector<int> RouteModel(const std::vector<int>& source16, int channels, int rate, float pitch,
                            float stretch) {
    // h carries the sound from pass to pass, on the scale of v / 32768.
    std::vector<float> h;
    for (int v : source16) h.push_back(static_cast<float>(v) * (1.0f / 32768.0f));
    const std::int64_t n = static_cast<std::int64_t>(source16.size()) / channels;
    // The source length is taken from the vector handed in, since the passes work on different
    // lengths.
    auto stretchTo = [&](const std::vector<float>& in, std::int64_t to) {
        StretchModel<float> model{
            StretchKind::Float,       in, static_cast<std::int64_t>(in.size()) / channels, to, channels,
            static_cast<double>(rate)};
        return model.Run();
    };
    if (pitch > 0) {
        // Each pass stretches to twice the length and squeezes back to n frames, which raises the
        // pitch and keeps the duration. 5 becomes 2.5 and then 1.25, two passes at 2 and a last
        // one at 1.25. Exactly 2 skips the loop and is left to the final pass.
        while (pitch > 2.0f) {
            h = ResampleModel(stretchTo(h, 2 * n), 2 * n, n, channels);
            pitch /= 2.0f;
        }
        // Truncated to whole frames: 4410 x 1.25 is 5512.5, so 5512.
        const auto length = static_cast<std::int64_t>(static_cast<double>(n) * pitch);
        h = ResampleModel(stretchTo(h, length), length, n, channels);
    }
    // Runs after the pitch passes, which hand over n frames again, so its rate applies to the
    // original length.
    if (stretch > 0) h = stretchTo(h, static_cast<std::int64_t>(static_cast<double>(n) * stretch));
    std::vector<int> out;
    for (float v : h) {
        // Truncated and clamped as a double before the cast, so an overshoot past full scale stays
        // within 16 bits.
        const double scaled = std::trunc(static_cast<double>(v) * 32768.0);
        out.push_back(scaled < -32768 ? -32768 : scaled > 32767 ? 32767 : static_cast<int>(scaled));
    }
    return out;
}

// Reads a finished sound's memory as 16-bit values, low byte first. The handle must name a live
// sound with 16-bit PCM.
std::vector<int> SoundPcm(int handle) {
    auto* sound = reinterpret_cast<SOUND_RECORD*>(GetResRecord(handle));
    const auto* pcm = static_cast<const unsigned char*>(sound->Pcm);
    std::vector<int> out;
    for (std::uint32_t i = 0; i + 1 < sound->PcmBytes; i += 2)
        out.push_back(static_cast<std::int16_t>(pcm[i] | pcm[i + 1] << 8));
    return out;
}

int LoadWithRoute(const Bytes& wave, float pitch, float stretch, int asyncFlag = 0) {
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    // A rate of 0 turns the step off. NaN, infinity and negative rates differ from 0, so the flag
    // is set and they reach the route, which the test of bad rates needs.
    params.PitchShiftFlag = pitch != 0;
    params.PitchRate = pitch;
    params.TimeStretchFlag = stretch != 0;
    params.TimeStretchRate = stretch;
    return LoadSoundFromMemoryCore(&params, 1, -1, wave.data(), static_cast<std::uint32_t>(wave.size()), 1,
                                   -1, asyncFlag, 0);
}

TEST(SoftSoundRoute, PitchAndStretchMatchTheModelsAndPlayThroughTheMixer) {
    ScopedLogDirectory dir;
    // Lives outside the layer's block, so the recording can be read after the output has shut
    // down.
    ScopedCapture capture(dir.Path() / "capture.wav");
    const std::vector<int> source = ToInt16(Music(4410, 1, 44100, 8));
    const Bytes wave = PcmWave(1, 44100, 16, source);
    std::vector<int> played;
    std::uint64_t start = 0;
    {
        ScopedSoundLayer layer(SoundRoute::WaveOut);
        ASSERT_EQ(layer.Started(), 0);
        struct Case {
            float pitch;
            float stretch;
        };
        // A pitch of 5 runs as 2 x 2 x 1.25; the length stays that of the source.
        for (const Case& c : {Case{1.5f, 0}, Case{5.0f, 0}, Case{0, 1.5f}, Case{0.8f, 0.6f}}) {
            const int sound = LoadWithRoute(wave, c.pitch, c.stretch);
            ASSERT_GE(sound, 0) << c.pitch << " " << c.stretch;
            // The model is run on the same 16-bit source, so the two results must agree sample for
            // sample.
            const std::vector<int> expected = RouteModel(source, 1, 44100, c.pitch, c.stretch);
            // A pitch alone keeps 4410 frames; a stretch of 1.5 gives 6615 and one of 0.6 gives
            // 2646.
            EXPECT_EQ(QuerySoundLengthSamples(sound), static_cast<std::int64_t>(expected.size()));
            const std::string what =
                "pitch " + std::to_string(c.pitch) + " stretch " + std::to_string(c.stretch);
            EXPECT_EQ(Mismatches(SoundPcm(sound), expected, what.c_str()), 0);
            // One case is enough for playback. Its samples and starting point are kept for the
            // comparison after the layer has closed.
            if (c.stretch == 1.5f) {
                played = expected;
                start = Audio::FramesPlayed();
                ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
                // The extra 4410 frames cover the 2940 frames of delay and leave some silence
                // after the sound.
                layer.Advance(static_cast<int>(played.size()) + 4410);
            }
            EXPECT_EQ(DeleteResHandle(sound), 0);
        }
        // The temporaries of the route are gone.
        EXPECT_EQ(ResKindManagers[RESHANDLE_KIND_SOFTSOUND].LiveCount, 0);
    }
    // waveOut plays behind its two blocks of 1,470 frames; mono plays on both sides.
    const std::vector<std::int16_t> samples = capture.Samples();
    const std::size_t first = static_cast<std::size_t>(start) + 2940;
    // The capture is interleaved stereo, two values per frame.
    ASSERT_GE(samples.size(), 2 * (first + played.size()));
    int mismatches = 0;
    for (std::size_t n = 0; n < played.size(); ++n)
        if (samples[2 * (first + n)] != played[n] || samples[2 * (first + n) + 1] != played[n])
            if (++mismatches <= 3)
                ADD_FAILURE() << "frame " << n << ": " << samples[2 * (first + n)] << " expected "
                              << played[n];
    EXPECT_EQ(mismatches, 0);
}

TEST(SoftSoundRoute, BadRatesGiveTheRouteErrorsAndTheLog) {
    ScopedLogDirectory dir;
    ScopedSoundLayer layer(SoundRoute::XAudio2);
    const Bytes wave = PcmWave(2, 8000, 16, ToInt16(Music(800, 2, 8000)));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    EXPECT_EQ(LoadWithRoute(wave, infinity, 0), -1);
    EXPECT_EQ(LoadWithRoute(wave, -2.0f, 0), -1);
    EXPECT_EQ(LoadWithRoute(wave, 0, nan), -1);
    // 800 frames x 1e30 is far beyond a 64-bit count, so the length has to be checked before it is
    // turned into an integer.
    EXPECT_EQ(LoadWithRoute(wave, 0, 1e30f), -1);
    const std::string log = dir.ReadLog();
    // The first two loads fail on the pitch rate and the last two on the stretch rate; between
    // them both error numbers must appear.
    EXPECT_NE(log.find("LoadSoundMemByMemImageBase Error 3"), std::string::npos) << log;
    EXPECT_NE(log.find("LoadSoundMemByMemImageBase Error 4"), std::string::npos) << log;
    const Bytes broken = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    EXPECT_EQ(LoadWithRoute(broken, 1.5f, 0), -1);
    EXPECT_NE(dir.ReadLog().find("LoadSoundMemByMemImageBase Error 1"), std::string::npos);
    // Failed loads must free their temporaries as well.
    EXPECT_EQ(ResKindManagers[RESHANDLE_KIND_SOFTSOUND].LiveCount, 0);
    // A source soft sound that is not one.
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    EXPECT_EQ(BuildSoundFromSoftSound(-1, &params, -1, 1, 0), -1);
}

TEST(SoftSoundRoute, AsynchronousLoadsGiveTheSameSound) {
    ScopedLogDirectory dir;
    ScopedSoundLayer layer(SoundRoute::XAudio2);
    ScopedAsyncThreadCount threadCount;
    const std::vector<int> source = ToInt16(Music(3000, 2, 22050, 5));
    const Bytes wave = PcmWave(2, 22050, 16, source);
    // Loaded before asynchronous loading is switched on, as the reference for the queued load.
    const int plain = LoadWithRoute(wave, 1.3f, 1.2f);
    ASSERT_GE(plain, 0);
    ASSERT_EQ(InitAsyncLoad(GetThisThreadId()), 0);
    ASSERT_EQ(StartAsyncThreads(4), 0);
    SetUseAsyncLoad(1);
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    const int soft = LoadSoftSound(&params, nullptr, wave.data(), static_cast<std::uint32_t>(wave.size()), 1);
    ASSERT_GE(soft, 0);
    // Asked right after the queued load, the length must already be the final one and not that of
    // a sound still loading.
    EXPECT_EQ(QuerySoftSoundLength(soft), 3000);
    const int simple = CreateSoftSoundSimple(2, 16, 22050, 77, 0);
    EXPECT_EQ(QuerySoftSoundLength(simple), 77);
    const int queued = LoadWithRoute(wave, 1.3f, 1.2f, 1);
    ASSERT_GE(queued, 0);
    // SoundPcm reads the record directly and has no wait of its own, so the length query stays
    // ahead of it.
    EXPECT_EQ(QuerySoundLengthSamples(queued), QuerySoundLengthSamples(plain));
    EXPECT_EQ(SoundPcm(queued), SoundPcm(plain));
    // New loads stop being queued first, then the threads end, and the loader's own state goes
    // last.
    SetUseAsyncLoad(0);
    StopAsyncThreads();
    EndAsyncLoad();
}

// With one loader thread allowed, a queued load that pitches and stretches still ends: the route's
// scratch sounds do not wait behind the request that needs them.
TEST(SoftSoundRoute, OneLoaderThreadFinishesAStretchedLoad) {
    ScopedLogDirectory dir;
    ScopedSoundLayer layer(SoundRoute::XAudio2);
    const Bytes wave = PcmWave(1, 22050, 16, ToInt16(Music(2000, 1, 22050, 3)));
    const int plain = LoadWithRoute(wave, 1.5f, 0.8f);
    ASSERT_GE(plain, 0);
    ScopedAsyncThreadCount threadCount;
    ASSERT_EQ(InitAsyncLoad(GetThisThreadId()), 0);
    ASSERT_EQ(StartAsyncThreads(4), 0);
    // The threads were started for four; this limits them to one, the case in which a request that
    // waited for another queued request would block the only thread able to serve it.
    ASSERT_EQ(SetAsyncThreadCount(1), 0);
    SetUseAsyncLoad(1);
    const int queued = LoadWithRoute(wave, 1.5f, 0.8f, 1);
    ASSERT_GE(queued, 0);
    // If the route queued its scratch sounds, the test would hang around here and not report a
    // mismatch.
    EXPECT_EQ(QuerySoundLengthSamples(queued), QuerySoundLengthSamples(plain));
    EXPECT_EQ(SoundPcm(queued), SoundPcm(plain));
    SetUseAsyncLoad(0);
    StopAsyncThreads();
    EndAsyncLoad();
}

// ---- Players ----

TEST(SoftSoundPlayer, TheServiceFeedsTheQueueAndFindsTheEnd) {
    ScopedLogDirectory dir;
    ScopedCapture capture(dir.Path() / "capture.wav");
    std::vector<int> ramp;
    // Neighbours differ by 37 except where the ramp wraps, so a chunk that is dropped, repeated or
    // shifted by a frame shows up as mismatches.
    for (int i = 0; i < 6000; ++i) ramp.push_back((i * 37) % 20000 - 10000);
    std::uint64_t start = 0;
    {
        ScopedSoundLayer layer(SoundRoute::XAudio2);
        ASSERT_EQ(layer.Started(), 0);
        const int handle = CreateSoftSound(1, 1, 16, 44100, 0, 0, -1, 0);
        ASSERT_GE(handle, 0);
        SOFTSOUND_RECORD* player = Soft(handle);
        // One second of ring, a lead of 8/256 s and 51/256 s, in whole frames.
        EXPECT_EQ(player->BufferBytes, 88200);
        // Sizes are in bytes. 44100 x 8 / 256 is 1378.1 frames, giving 1378 x 2 = 2756 bytes;
        // 44100 x 51 / 256 is 8785.5 frames, giving 8786 x 2 = 17572.
        EXPECT_EQ(player->Lead, 2756);
        EXPECT_EQ(player->LongAmount, 17572);
        // -1 means that no end has been found yet.
        EXPECT_EQ(player->EndDetectPosition, -1);
        std::vector<unsigned char> bytes;
        for (int v : ramp) {
            bytes.push_back(static_cast<unsigned char>(v));
            bytes.push_back(static_cast<unsigned char>(v >> 8));
        }
        ASSERT_EQ(RingBufferWrite(&player->Queue, bytes.data(), static_cast<int>(bytes.size())), 0);
        // The queue holds bytes and this counts frames, so both must be set to agree: 12000 bytes
        // are 6000 mono frames.
        player->QueuedSamples = 6000;
        player->Playing = 1;
        // Serviced once before the slot starts, so the ring already holds sound when the mixer
        // first reads it.
        ASSERT_EQ(ServiceSoftSoundPlayers(), 0);
        // Two leads of data, 5512 bytes or 2756 frames, are now in the ring.
        EXPECT_EQ(player->WritePosition, 2 * 2756);
        start = Audio::FramesPlayed();
        // The slot loops because its buffer is a ring that the service refills ahead of the play
        // position.
        ASSERT_EQ(SndBufPlay(&player->Buffer, 1), 0);
        // Each turn plays 441 frames, 882 bytes, well under one lead, so the service stays ahead.
        // The 6000 frames need about 14 turns; the limit of 40 keeps a missed end from looping
        // forever.
        for (int turn = 0; turn < 40 && !player->Ended; ++turn) {
            layer.Advance(441);
            ServiceSoftSoundPlayers();
        }
        EXPECT_EQ(player->Ended, 1);
        // More turns after the end, so the capture also holds the silence compared below and the
        // service is seen to leave the ended player alone.
        for (int turn = 0; turn < 6; ++turn) {
            layer.Advance(441);
            ServiceSoftSoundPlayers();
        }
        EXPECT_EQ(player->QueuedSamples, 0);
        // The byte position right after the last queued frame: 6000 x 2.
        EXPECT_EQ(player->EndDetectPosition, 12000);

        // Pausing stops the slot and resuming plays it again; a player that stopped playing stays stopped.
        ASSERT_EQ(PauseSoftSoundPlayers(1), 0);
        EXPECT_EQ(SndBufIsPlaying(&player->Buffer), 0);
        // Pausing records that the slot was running, and resuming relies on this to decide whether
        // to start it again.
        EXPECT_EQ(player->WasPlaying, 1);
        ASSERT_EQ(PauseSoftSoundPlayers(0), 0);
        EXPECT_EQ(SndBufIsPlaying(&player->Buffer), 1);
        PauseSoftSoundPlayers(1);
        // Cleared while paused, so the resume must take the pause back without restarting the
        // slot.
        player->Playing = 0;
        PauseSoftSoundPlayers(0);
        EXPECT_EQ(player->Paused, 0);
        EXPECT_EQ(SndBufIsPlaying(&player->Buffer), 0);
    }
    const std::vector<std::int16_t> samples = capture.Samples();
    // 6000 frames of sound and 2000 of silence after the starting point, two values each.
    ASSERT_GE(samples.size(), 2 * (start + 6000 + 2000));
    int mismatches = 0;
    for (std::size_t n = 0; n < 8000; ++n) {
        // Frames are compared from the starting point itself, with none of the delay the waveOut
        // test adds. Past the 6000 queued frames the ring must give silence and not old data
        // coming round again.
        const int expected = n < 6000 ? ramp[n] : 0;
        if (samples[2 * (start + n)] != expected && ++mismatches <= 3)
            ADD_FAILURE() << "frame " << n << ": " << samples[2 * (start + n)] << " expected " << expected;
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
