// Ogg Vorbis and Opus through the sound converter, against the reference
// decoders' output; the loop comments of Vorbis files.
#include "SoundEncoders.h"

namespace VaVorTest {
namespace {

using namespace VaVor;

TEST(SoundDecodeOgg, VorbisMatchesReferenceDecoder) {
    const int rate = 22050;
    const Bytes file = EncodeVorbis(TestSignal(2, rate, rate * 2), 2, rate, {});
    const Bytes reference = ReferenceVorbis(file);
    ASSERT_GT(reference.size(), 100000u);
    MemoryConverter converter(file);
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_VORBIS);
    Win32::WAVEFORMATEX format{};
    EXPECT_EQ(converter.DecodeAll(&format), reference);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<unsigned>(rate));
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(reference.size()));

    // Seeks land on exact samples.
    for (std::int64_t sample : {30000, 777, 41000, 1}) {
        SCOPED_TRACE(sample);
        SeekSoundConverter(converter.get(), sample);
        const Bytes got = converter.Read(400);
        EXPECT_EQ(got, Bytes(reference.begin() + sample * 4, reference.begin() + sample * 4 + 400));
    }
}

// Eight-bit output: the same samples as unsigned bytes, from either reader route.
TEST(SoundDecodeOgg, VorbisEightBitBothRoutes) {
    const Bytes file = EncodeVorbis(TestSignal(1, 16000, 8000), 1, 16000, {});
    Bytes sixteen;
    {
        MemoryConverter converter(file);
        sixteen = converter.DecodeAll();
    }
    for (int alternative : {0, 1}) {
        MemoryConverter converter(file, 0, 1, alternative);
        ASSERT_TRUE(converter.Opened());
        Win32::WAVEFORMATEX format{};
        const Bytes eight = converter.DecodeAll(&format);
        EXPECT_EQ(format.wBitsPerSample, 8);
        ASSERT_EQ(eight.size() * 2, sixteen.size());
        for (std::size_t i = 0; i < eight.size(); ++i) {
            // vorbisfile makes 8-bit samples from the same value: high byte + 128.
            EXPECT_NEAR(static_cast<int>(eight[i]) - 128, Sample16(sixteen.data(), i) >> 8, 1) << i;
        }
    }
}

TEST(SoundDecodeOgg, VorbisLoopComments) {
    struct Case {
        std::vector<std::string> comments;
        std::int64_t start, end; // -1 -1: no loop; end -2: the total
    };
    const Case cases[] = {
        {{"LOOPSTART=44100", "LOOPLENGTH=88200"}, 44100, 132300},
        {{"LOOPLENGTH=1000"}, 0, 1000},
        {{"LOOPSTART=500"}, 500, -2},
        {{"LOOPSTART=500", "LOOPLENGTH=0"}, 500, -2},
        {{"LOOPLENGTH=0"}, -1, -1},
        {{"loopstart=5", "LOOP_START=5", "LoopLength=9"}, -1, -1},
        {{"LOOPSTART=10", "LOOPSTART=20", "LOOPLENGTH=5"}, 20, 25},
        {{"LOOPSTART= \t 30", "LOOPLENGTH=+7x"}, 30, 37},
        {{"LOOPSTART=-3", "LOOPLENGTH=100"}, 0, 100},
        {{"TITLE=x"}, -1, -1},
        {{}, -1, -1},
    };
    const std::vector<float> signal = TestSignal(1, 8000, 4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comments.empty() ? "none" : c.comments[0]);
        MemoryConverter converter(EncodeVorbis(signal, 1, 8000, c.comments));
        ASSERT_TRUE(converter.Opened());
        std::int64_t start = 0, end = 0;
        const int result = GetSoundConverterLoopArea(converter.get(), &start, &end);
        if (c.start < 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(start, -1);
            EXPECT_EQ(end, -1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end == -2 ? 4000 : c.end);
        }
    }
}

TEST(SoundDecodeOgg, OpusMatchesReferenceDecoder) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // The input rate does not matter: Opus decodes at 48,000 Hz.
        const Bytes file = EncodeOpus(TestSignal(channels, 24000, 24000), channels, 24000);
        const Bytes reference = ReferenceOpus(file);
        ASSERT_GT(reference.size(), 10000u);
        MemoryConverter converter(file);
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_OPUS);
        Win32::WAVEFORMATEX format{};
        EXPECT_EQ(converter.DecodeAll(&format), reference);
        EXPECT_EQ(format.nSamplesPerSec, 48000u);
        EXPECT_EQ(format.nChannels, channels);
        EXPECT_EQ(format.nBlockAlign, channels * 2);
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(reference.size()));
        EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), nullptr, nullptr), -1);
        const std::int64_t sample = 20000;
        SeekSoundConverter(converter.get(), sample);
        // Opus output after a seek is what the reference decoder gives after the
        // same seek, up to the decoder's warm-up (a sample off would differ by hundreds).
        const Bytes afterSeek = ReferenceOpus(file, sample);
        const Bytes got = converter.Read(256);
        ASSERT_EQ(got.size(), 256u);
        for (std::size_t i = 0; i < 128; ++i) {
            EXPECT_NEAR(Sample16(got.data(), i), Sample16(afterSeek.data(), i), 48) << i;
        }
        EXPECT_EQ(converter->Position, static_cast<std::uint64_t>(sample * channels * 2 + 256));
    }
}

// The movie route tries Ogg Vorbis only.
TEST(SoundDecodeOgg, VorbisOnlyRoute) {
    const int onlyVorbis = 0x7F & ~SOUND_CONVERTER_SKIP_VORBIS;
    MemoryConverter vorbis(EncodeVorbis(TestSignal(1, 8000, 2000), 1, 8000, {}), onlyVorbis, 2, 1);
    EXPECT_TRUE(vorbis.Opened());
    MemoryConverter opus(EncodeOpus(TestSignal(1, 48000, 4800), 1, 48000), onlyVorbis, 2, 1);
    EXPECT_FALSE(opus.Opened());
}

} // namespace
} // namespace VaVorTest
