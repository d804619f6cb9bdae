// The ACM decoders: MPEG audio with ID3 tags against the reference decoder,
// the frame walk, the look-ahead stream behind seeks back, MPEG audio inside
// WAVE files with tags, lying sizes and frames of changing format, and WAVE
// files in ADPCM and G.711 formats against models of those formats.
#include "Windows/VaSoundDecodeWin.h"
#include "../SoundEncoders.h"

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLK_TEST_ALLOCATION_HOOKS 1
#include <sanitizer/allocator_interface.h>
#endif
#endif

namespace VaVorTest {
namespace {

using namespace VaVor;

class SoundDecodeAcm : public testing::Test {
protected:
    void SetUp() override { StartSoundConverterPlatform(); }
};

TEST(SoundDecodeMp3Header, FrameHeaders) {
    struct Case {
        unsigned char bytes[4];
        int result;
        unsigned length, samples, rate, channels;
    };
    const Case cases[] = {
        {{0xFF, 0xFB, 0x90, 0x00}, 0, 417, 1152, 44100, 2}, // MPEG-1 III 128 kbit/s
        {{0xFF, 0xFB, 0x92, 0xC0}, 0, 418, 1152, 44100, 1}, // padded, single channel
        {{0xFF, 0xF3, 0x80, 0x00}, 0, 208, 576, 22050, 2},  // MPEG-2 III 64 kbit/s
        {{0xFF, 0xE3, 0x18, 0x00}, 0, 72, 576, 8000, 2},    // MPEG-2.5 III 8 kbit/s
        {{0xFF, 0xFD, 0x10, 0x00}, 0, 104, 1152, 44100, 2}, // MPEG-1 II 32 kbit/s
        {{0xFF, 0xFF, 0x10, 0x00}, 0, 32, 384, 44100, 2},   // MPEG-1 I 32 kbit/s
        {{0xFF, 0xEB, 0x90, 0x00}, -1, 0, 0, 0, 0},         // reserved version
        {{0xFF, 0xF9, 0x90, 0x00}, -1, 0, 0, 0, 0},         // reserved layer
        {{0xFF, 0xFB, 0xF0, 0x00}, -1, 0, 0, 0, 0},         // bit rate index 15
        {{0xFF, 0xFB, 0x9C, 0x00}, -1, 0, 0, 0, 0},         // sample-rate index 3
        {{0xFE, 0xFB, 0x90, 0x00}, -2, 0, 0, 0, 0},         // no sync
    };
    for (const Case& c : cases) {
        MP3_FRAME_HEADER h{};
        ASSERT_EQ(ParseMp3FrameHeader(c.bytes, &h), c.result);
        if (c.result != 0) continue;
        EXPECT_EQ(h.FrameLength, c.length);
        EXPECT_EQ(h.SamplesPerFrame, c.samples);
        EXPECT_EQ(h.SampleRate, c.rate);
        EXPECT_EQ(h.Channels, c.channels);
    }
}

// An ID3v2.4 tag with a footer before the frames, an ID3v1 tag after them.
Bytes WithTags(const Bytes& frames) {
    Bytes file = {'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 30};
    file.insert(file.end(), 30, 0);
    const unsigned char footer[] = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, 0, 30};
    file.insert(file.end(), footer, footer + 10);
    file.insert(file.end(), frames.begin(), frames.end());
    Bytes tag(128, ' ');
    tag[0] = 'T', tag[1] = 'A', tag[2] = 'G';
    // A frame header inside the tag must not be walked.
    tag[40] = 0xFF, tag[41] = 0xFB, tag[42] = 0x90, tag[43] = 0x00;
    file.insert(file.end(), tag.begin(), tag.end());
    return file;
}

TEST_F(SoundDecodeAcm, Mp3WithTagsMatchesReferenceDecoder) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        const int rate = 44100;
        const Bytes frames = EncodeMp3(TestSignal(channels, rate, rate), channels, rate, 128);
        const Bytes reference = ReferenceMp3(frames, channels, rate);
        ASSERT_GT(reference.size(), 80000u);
        MemoryConverter converter(WithTags(frames));
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_ACM);
        EXPECT_EQ(converter->DataStart, 50);
        EXPECT_EQ(converter->DataSize, static_cast<std::int64_t>(frames.size()));
        Win32::WAVEFORMATEX format{};
        EXPECT_EQ(converter.DecodeAll(&format), reference);
        EXPECT_EQ(format.nChannels, channels);
        EXPECT_EQ(format.nSamplesPerSec, static_cast<unsigned>(rate));
        EXPECT_EQ(format.wBitsPerSample, 16);
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(reference.size()));
        EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), nullptr, nullptr), -1);
    }
}

// Seeks back use the look-ahead stream or restart; every seek lands on the exact sample.
TEST_F(SoundDecodeAcm, Mp3SeeksWithLoopStartHint) {
    const int rate = 22050;
    const Bytes frames = EncodeMp3(TestSignal(2, rate, rate * 2), 2, rate, 64);
    const Bytes reference = ReferenceMp3(frames, 2, rate);
    for (std::int64_t hint : {0, 15000}) {
        SCOPED_TRACE(hint);
        MemoryConverter converter(frames);
        ASSERT_TRUE(converter.Opened());
        SetSoundConverterLoopStartHint(converter.get(), hint);
        converter.ReadAll(4096);
        for (std::int64_t sample :
             {hint, std::int64_t{40000}, std::int64_t{5}, hint + 3, std::int64_t{41000}}) {
            SCOPED_TRACE(sample);
            SeekSoundConverter(converter.get(), sample);
            const Bytes got = converter.Read(4000);
            EXPECT_EQ(got, Bytes(reference.begin() + sample * 4, reference.begin() + sample * 4 + 4000));
        }
    }
}

// A sync of another rate after the first frame fails the walk's second pass.
TEST_F(SoundDecodeAcm, Mp3FramesOfAnotherRateFailTheWalk) {
    const Bytes high = EncodeMp3(TestSignal(1, 48000, 12000), 1, 48000, 64);
    const Bytes low = EncodeMp3(TestSignal(1, 44100, 12000), 1, 44100, 64);
    Bytes highThenLow = high;
    highThenLow.insert(highThenLow.end(), low.begin(), low.end());
    // The platform decoders, which decode such a stream, are left out.
    MemoryConverter mixed(highThenLow,
                          SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3 | SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION);
    EXPECT_FALSE(mixed.Opened());
}

// MPEG frames whose rate or channel count changes, where the ACM decoders take them: an MP3 whose
// first frames have a lower rate than the later ones (its output takes the format of the first
// frame of the highest rate) and MP3s inside WAVE files (their output takes the header's format).
// Every frame is decoded from the first and converted to the output's format; the size counts
// what the frames give, and libmpg123 writes nothing on the error output.
TEST_F(SoundDecodeAcm, Mp3FramesOfAnotherRateOrChannelCountAreConverted) {
    const struct {
        const char* Name;
        std::vector<Mp3Part> Parts;
        bool InWave;
        int Channels, Rate; // of the output
    } cases[] = {
        {"lower rate first", Mp3Parts({{1, 8000, 440, 0.3}, {2, 44100, 1000, 0.3}}), false, 2, 44100},
        {"in WAVE, rate and channels rising and falling",
         Mp3Parts({{1, 8000, 440, 0.3}, {2, 22050, 1000, 0.3}, {1, 8000, 660, 0.3}}), true, 1, 8000},
        {"in WAVE, rate falling and one channel", Mp3Parts({{2, 44100, 1000, 0.3}, {1, 8000, 440, 0.3}}),
         true, 2, 44100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes frames = JoinMp3Parts(c.Parts);
        testing::internal::CaptureStderr();
        MemoryConverter converter(c.InWave ? Mp3InWave(frames, c.Parts[0].Tone.Channels, c.Parts[0].Tone.Rate)
                                           : frames);
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_ACM);
        EXPECT_EQ(converter->DataStart, c.InWave ? 58 : 0);
        Win32::WAVEFORMATEX format{};
        const Bytes pcm = converter.DecodeAll(&format);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(format.nChannels, c.Channels);
        ASSERT_EQ(format.nSamplesPerSec, static_cast<unsigned>(c.Rate));
        ExpectMp3PartsPcm(pcm, c.Channels, c.Rate, c.Parts);
        std::int64_t counted = 0;
        for (const Mp3Part& part : c.Parts)
            counted += static_cast<std::int64_t>(part.DecodedFrames) * c.Rate / part.Tone.Rate;
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), counted * format.nBlockAlign);
    }
}

// The largest block allocated while the step runs, the libraries' own included: what
// AddressSanitizer's hooks see of every allocation of the process (0 in a build without it).
std::atomic<bool> WatchingAllocations{false};
std::atomic<std::size_t> LargestAllocation{0};

void NoteAllocation(const volatile void*, std::size_t size) {
    if (!WatchingAllocations.load(std::memory_order_relaxed)) return;
    std::size_t seen = LargestAllocation.load(std::memory_order_relaxed);
    while (size > seen && !LargestAllocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
}

void NoteFree(const volatile void*) {}

template <class Step> std::size_t LargestAllocationOf(Step step) {
#if ZOLK_TEST_ALLOCATION_HOOKS
    // The hooks cannot be taken out again: one pair serves every test of the process.
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(NoteAllocation, NoteFree) != 0;
    EXPECT_TRUE(installed);
#endif
    LargestAllocation = 0;
    WatchingAllocations = true;
    step();
    WatchingAllocations = false;
    return LargestAllocation;
}

// Frames of free format (bit rate index 0, their length in no header): LAME's frames of 128 kbit/s
// at 48,000 Hz, which are never padded (144,000 x 128 / 48,000 = 384 bytes), with that index.
Bytes FreeFormatFrames(const Bytes& frames) {
    Bytes free;
    for (const Bytes& frame : SplitMp3Frames(frames)) {
        EXPECT_EQ(frame.size(), 384u);
        free.insert(free.end(), frame.begin(), frame.end());
        free[free.size() - frame.size() + 2] &= 0x0F;
    }
    EXPECT_EQ(free.size(), frames.size());
    return free;
}

// MPEG audio inside WAVE files as tools and interrupted writers leave them: every frame they hold is
// decoded as the reference decoder decodes the frames alone. An ID3v2 tag at the start of the data
// chunk is passed over (a frame header inside it is not walked), also one that claims 256 MiB, whose
// size is never allocated; a data size of 0 stands for the rest of the file; frames of free format
// are walked by the length between them; a data chunk without a frame is an empty sound, and so is
// one of free-format headers packed closer than frames can be.
TEST_F(SoundDecodeAcm, Mp3InsideWaveDecodesEveryFrameItHolds) {
    const Bytes frames = EncodeMp3(TestSignal(2, 44100, 22050), 2, 44100, 128);
    const Bytes reference = ReferenceMp3(frames, 2, 44100);
    ASSERT_GT(reference.size(), 80000u);
    Bytes tagBody(3000, 0);
    const unsigned char falseSync[] = {0xFF, 0xFB, 0x90, 0x00};
    std::copy(falseSync, falseSync + 4, tagBody.begin() + 100);
    const auto tagged = [&](const Bytes& tag) {
        Bytes data = tag;
        data.insert(data.end(), frames.begin(), frames.end());
        return data;
    };
    const Bytes frames48k = EncodeMp3(TestSignal(2, 48000, 12000), 2, 48000, 128);
    // Free-format headers four bytes apart, nearer than a frame of the lowest bit rate (96 bytes).
    Bytes packedHeaders;
    for (int i = 0; i < 20; ++i) packedHeaders.insert(packedHeaders.end(), {0xFF, 0xFB, 0x04, 0x00});
    packedHeaders.resize(packedHeaders.size() + 400, 0);
    const struct {
        const char* Name;
        Bytes File;
        Bytes Decoded;
    } cases[] = {
        {"an ID3v2 tag first", Mp3InWave(tagged(Id3v2Tag(tagBody)), 2, 44100), reference},
        {"a tag that claims 256 MiB", Mp3InWave(tagged(Id3v2Tag(Bytes(100, 0), 0x0FFFFFFF)), 2, 44100),
         reference},
        {"a data size of 0", Mp3InWave(frames, 2, 44100, 0), reference},
        {"a tag and no frame", Mp3InWave(Id3v2Tag(tagBody), 2, 44100), {}},
        {"free-format frames", Mp3InWave(FreeFormatFrames(frames48k), 2, 48000),
         ReferenceMp3(frames48k, 2, 48000)},
        {"free-format headers packed close", Mp3InWave(packedHeaders, 2, 44100), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::size_t largest = LargestAllocationOf([&] {
            MemoryConverter converter(c.File);
            ASSERT_TRUE(converter.Opened());
            EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_ACM);
            EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(c.Decoded.size()));
            EXPECT_EQ(converter.DecodeAll(), c.Decoded);
        });
        EXPECT_LT(largest, 16u << 20) << "a size the file claims is allocated";
    }
}

// Frames that switch between 44,100 Hz stereo and 8,000 Hz mono (MPEG-2.5), at every frame from the
// first, then in runs of six frames, each stream's frames holding all their data (no bit reservoir):
// every frame is decoded from the first, in the header's format, each lasting its samples at the
// output's rate, and each stream's runs sound its tone (past the first two frames of a run, which
// the decoder starts afresh at each change of format).
TEST_F(SoundDecodeAcm, Mp3InsideWaveWhoseFramesSwitchFormat) {
    const std::vector<Mp3Part> parts = Mp3Parts({{2, 44100, 1000, 0.5}, {1, 8000, 440, 1.5}}, 1.0f, false);
    const std::vector<Bytes> streams[2] = {SplitMp3Frames(parts[0].Frames), SplitMp3Frames(parts[1].Frames)};
    ASSERT_EQ(streams[0].size() * 1152, parts[0].DecodedFrames);
    ASSERT_EQ(streams[1].size() * 576, parts[1].DecodedFrames);
    // A run of frames of the first stream gives 1,152 output frames each; of the second, their 576
    // samples at 8,000 Hz each, at the output's rate.
    const auto runLength = [](int stream, std::size_t frames) {
        return stream == 0 ? frames * 1152 : frames * 576 * 44100 / 8000;
    };
    struct Run {
        int Stream;
        std::size_t Frames;
    };
    std::vector<Run> runs;
    std::size_t used[2] = {0, 0};
    for (int turn = 0; used[0] < streams[0].size() || used[1] < streams[1].size(); ++turn) {
        const int stream = turn % 2;
        const std::size_t count =
            std::min<std::size_t>(turn < 8 ? 1 : 6, streams[stream].size() - used[stream]);
        if (count > 0) runs.push_back({stream, count});
        used[stream] += count;
    }
    Bytes data;
    std::fill(used, used + 2, 0);
    std::size_t total = 0;
    for (const Run& run : runs) {
        for (std::size_t i = 0; i < run.Frames; ++i) {
            const Bytes& frame = streams[run.Stream][used[run.Stream]++];
            data.insert(data.end(), frame.begin(), frame.end());
        }
        total += runLength(run.Stream, run.Frames);
    }
    MemoryConverter converter(Mp3InWave(data, 2, 44100));
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_ACM);
    Win32::WAVEFORMATEX format{};
    const Bytes pcm = converter.DecodeAll(&format);
    ASSERT_EQ(format.nChannels, 2);
    ASSERT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(total * 4));
    // The last frame may lose what the resampler holds back, a few milliseconds.
    ASSERT_GE(pcm.size() / 4, total - 44100 / 200);
    EXPECT_LE(pcm.size() / 4, total);
    Bytes heard[2];
    std::size_t at = 0;
    for (const Run& run : runs) {
        const std::size_t length = runLength(run.Stream, run.Frames);
        if (run.Frames > 3 && at + length <= pcm.size() / 4) {
            const std::size_t from = at + runLength(run.Stream, 2);
            heard[run.Stream].insert(heard[run.Stream].end(),
                                     pcm.begin() + static_cast<std::ptrdiff_t>(from * 4),
                                     pcm.begin() + static_cast<std::ptrdiff_t>((at + length) * 4));
        }
        at += length;
    }
    for (int stream : {0, 1}) {
        SCOPED_TRACE(stream);
        const std::size_t frames = heard[stream].size() / 4;
        ASSERT_GT(frames, 0u);
        for (int channel : {0, 1})
            EXPECT_NEAR(Pitch(heard[stream], 2, channel, 44100, 0, frames), parts[stream].Tone.Frequency,
                        15.0);
    }
}

// ---- WAVE through ACM: models of the formats ----

// A WAVE file of compressed data with a "fact" chunk; a data size claimed other than the data's when
// given.
Bytes CompressedWave(int tag, int channels, int rate, int blockAlign, int bits, const Bytes& extra,
                     const Bytes& data, std::int64_t claimedDataSize = -1) {
    Bytes format;
    Put16(format, tag);
    Put16(format, channels);
    Put32(format, rate);
    Put32(format, rate * blockAlign / 4);
    Put16(format, blockAlign);
    Put16(format, bits);
    Put16(format, static_cast<std::uint32_t>(extra.size()));
    format.insert(format.end(), extra.begin(), extra.end());
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, "fact", Bytes{0, 0, 0, 0});
    PutChunk(chunks, "data", data, claimedDataSize);
    return RiffWave(chunks);
}

std::vector<int> Samples(const Bytes& pcm) {
    std::vector<int> out(pcm.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = Sample16(pcm.data(), i);
    return out;
}

TEST_F(SoundDecodeAcm, G711Tables) {
    const Bytes codes = {0xFF, 0x7F, 0x00, 0x80, 0xD5, 0x55, 0xAA, 0x2A};
    MemoryConverter muLaw(CompressedWave(7, 1, 8000, 1, 8, {}, Bytes(codes.begin(), codes.begin() + 4)));
    ASSERT_TRUE(muLaw.Opened());
    EXPECT_EQ(Samples(muLaw.DecodeAll()), (std::vector<int>{0, 0, -32124, 32124}));
    MemoryConverter aLaw(CompressedWave(6, 1, 8000, 1, 8, {}, Bytes(codes.begin() + 4, codes.end())));
    ASSERT_TRUE(aLaw.Opened());
    EXPECT_EQ(Samples(aLaw.DecodeAll()), (std::vector<int>{8, -8, 32256, -32256}));
}

// IMA ADPCM, written out plainly from the format's rules.
std::vector<int> ImaModel(const Bytes& block, int frames) {
    static const int steps[89] = {
        7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
        31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
        130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
        544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
        2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
        9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
    long long value = static_cast<std::int16_t>(block[0] | (block[1] << 8));
    int index = block[2];
    std::vector<int> out = {static_cast<int>(value)};
    for (int i = 0; i < frames - 1; ++i) {
        const int code = (block[4 + i / 2] >> ((i % 2) * 4)) & 15;
        const int step = steps[index];
        // The difference is (code magnitude + 1/2) x step / 4, summed from shifted parts.
        long long diff = step / 8;
        if (code & 4) diff += step;
        if (code & 2) diff += step / 2;
        if (code & 1) diff += step / 4;
        value += (code & 8) ? -diff : diff;
        value = std::max(-32768LL, std::min(32767LL, value));
        const int change[8] = {-1, -1, -1, -1, 2, 4, 6, 8};
        index = std::max(0, std::min(88, index + change[code & 7]));
        out.push_back(static_cast<int>(value));
    }
    return out;
}

TEST_F(SoundDecodeAcm, ImaAdpcmMatchesModel) {
    const int blockAlign = 36, frames = 65;
    Bytes data;
    std::vector<int> expected;
    for (int b = 0; b < 3; ++b) {
        Bytes block = {static_cast<unsigned char>(b * 50), static_cast<unsigned char>(b == 1 ? 0xF0 : 0),
                       static_cast<unsigned char>(b * 20), 0};
        for (int i = 0; i < 32; ++i) block.push_back(static_cast<unsigned char>(i * 37 + b * 11));
        const std::vector<int> model = ImaModel(block, frames);
        expected.insert(expected.end(), model.begin(), model.end());
        data.insert(data.end(), block.begin(), block.end());
    }
    data.insert(data.end(), 10, 0x33); // a partial block is not decoded
    Bytes extra;
    Put16(extra, frames);
    MemoryConverter converter(CompressedWave(0x11, 1, 11025, blockAlign, 4, extra, data));
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_ACM);
    EXPECT_EQ(Samples(converter.DecodeAll()), expected);
    EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(expected.size() * 2));
}

// A data size of 0 stands for the rest of the file, unless the file's other chunks follow it: an
// empty data chunk before a LIST chunk decodes to nothing, never the chunk's bytes as sound.
TEST_F(SoundDecodeAcm, ADataSizeOfZeroBeforeOtherChunksIsEmpty) {
    Bytes extra;
    Put16(extra, 65);
    Bytes block = {0, 0, 0, 0};
    for (int i = 0; i < 32; ++i) block.push_back(static_cast<unsigned char>(i * 37));
    Bytes list;
    PutChunk(list, "LIST", Bytes(200, 'a'));
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "a block" : "a LIST chunk");
        Bytes file = CompressedWave(0x11, 1, 11025, 36, 4, extra, {}, 0);
        file.insert(file.end(), sound ? block.begin() : list.begin(), sound ? block.end() : list.end());
        MemoryConverter converter(file);
        ASSERT_TRUE(converter.Opened());
        const std::vector<int> expected = sound ? ImaModel(block, 65) : std::vector<int>{};
        EXPECT_EQ(Samples(converter.DecodeAll()), expected);
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(expected.size() * 2));
    }
}

// MS ADPCM, written out plainly from the format's rules.
std::vector<int> MsModel(const Bytes& block, int frames, const int coefficients[][2]) {
    const int adapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
    const int* c = coefficients[block[0]];
    long long delta = static_cast<std::int16_t>(block[1] | (block[2] << 8));
    long long s1 = static_cast<std::int16_t>(block[3] | (block[4] << 8));
    long long s2 = static_cast<std::int16_t>(block[5] | (block[6] << 8));
    std::vector<int> out = {static_cast<int>(s2), static_cast<int>(s1)};
    for (int i = 0; i < frames - 2; ++i) {
        const int code = i % 2 == 0 ? block[7 + i / 2] >> 4 : block[7 + i / 2] & 15;
        const long long product = s1 * c[0] + s2 * c[1];
        const long long predicted = product / 256; // toward zero
        long long sample = predicted + (code >= 8 ? code - 16 : code) * delta;
        sample = std::max(-32768LL, std::min(32767LL, sample));
        s2 = s1;
        s1 = sample;
        delta = std::max(16LL, adapt[code] * delta / 256);
        out.push_back(static_cast<int>(sample));
    }
    return out;
}

TEST_F(SoundDecodeAcm, MsAdpcmMatchesModel) {
    const int coefficients[7][2] = {{256, 0}, {512, -256}, {0, 0},     {192, 64},
                                    {240, 0}, {460, -208}, {392, -232}};
    const int blockAlign = 7 + 16, frames = 34;
    Bytes extra;
    Put16(extra, frames);
    Put16(extra, 7);
    for (const auto& pair : coefficients) {
        Put16(extra, static_cast<std::uint16_t>(pair[0]));
        Put16(extra, static_cast<std::uint16_t>(pair[1]));
    }
    Bytes data;
    std::vector<int> expected;
    for (int b = 0; b < 7; ++b) {
        Bytes block = {static_cast<unsigned char>(b)};
        Put16(block, 16 + b * 40);
        Put16(block, static_cast<std::uint16_t>(-300 * b));
        Put16(block, static_cast<std::uint16_t>(b * 123));
        for (int i = 0; i < 16; ++i) block.push_back(static_cast<unsigned char>(i * 53 + b * 7));
        const std::vector<int> model = MsModel(block, frames, coefficients);
        expected.insert(expected.end(), model.begin(), model.end());
        data.insert(data.end(), block.begin(), block.end());
    }
    MemoryConverter converter(CompressedWave(2, 1, 8000, blockAlign, 4, extra, data));
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(Samples(converter.DecodeAll()), expected);
    // Seeks back restart or swap streams and still land on exact samples.
    SeekSoundConverter(converter.get(), 100);
    EXPECT_EQ(Samples(converter.Read(20)), std::vector<int>(expected.begin() + 100, expected.begin() + 110));
    SeekSoundConverter(converter.get(), 3);
    EXPECT_EQ(Samples(converter.Read(20)), std::vector<int>(expected.begin() + 3, expected.begin() + 13));
}

// Formats no codec of the Audio Compression Manager takes fail the WAVE and ACM decoders, and so does
// a header whose bytes look like an MPEG frame (the platform decoders, which read more formats, are
// left out).
TEST_F(SoundDecodeAcm, UnknownFormatsFailToOpen) {
    constexpr int skipPlatform = SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3 | SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION;
    MemoryConverter gsm(CompressedWave(0x31, 1, 8000, 65, 0, Bytes{0x40, 0x01}, Bytes(650, 0)), skipPlatform);
    EXPECT_FALSE(gsm.Opened());
    Bytes badExtra;
    Put16(badExtra, 9999);
    MemoryConverter ima(CompressedWave(0x11, 1, 8000, 36, 4, badExtra, Bytes(72, 0)), skipPlatform);
    EXPECT_FALSE(ima.Opened());
    // PCM of 65,535 channels in a 16-byte format (no whole bits per sample): its channels and rate,
    // FF FF 44 AC, read as the header of an MPEG frame that nothing confirms, neither a frame after it
    // nor the end of the data.
    Bytes channels;
    Put16(channels, 1);
    Put16(channels, 65535);
    Put32(channels, 44100);
    Put32(channels, static_cast<std::uint32_t>(65535ull * 2 * 44100));
    Put16(channels, (65535 * 2) & 0xFFFF);
    Put16(channels, 16);
    for (std::size_t data : {64, 400}) {
        Bytes chunks;
        PutChunk(chunks, "fmt ", channels);
        PutChunk(chunks, "data", Bytes(data, 0x10));
        MemoryConverter falseSync(RiffWave(chunks), skipPlatform);
        EXPECT_FALSE(falseSync.Opened()) << data;
    }
}

// A chunk after an odd-sized one is read where it begins, after the pad byte or, where the writer put
// none, right after the body: the format chunk after a "bext" chunk, the data after a "LIST" chunk
// between them, in A-law and IMA ADPCM files (the decoded samples as the format's rules give them).
TEST_F(SoundDecodeAcm, AChunkAfterAnOddSizedOneIsReadWithOrWithoutThePadByte) {
    struct Format {
        const char* Name;
        Bytes Body, Data;
        std::vector<int> Samples;
    };
    Bytes imaFormat = FormatBody(0x11, 1, 11025, 36, 4, false);
    Put16(imaFormat, 2);
    Put16(imaFormat, 65);
    Bytes imaBlock = {50, 0xF0, 20, 0};
    for (int i = 0; i < 32; ++i) imaBlock.push_back(static_cast<unsigned char>(i * 37 + 11));
    const Format formats[] = {
        // A-law codes of the sample values 8, -8, 32,256 and -32,256.
        {"A-law", FormatBody(6, 1, 8000, 1, 8), Bytes{0xD5, 0x55, 0xAA, 0x2A}, {8, -8, 32256, -32256}},
        {"IMA ADPCM", imaFormat, imaBlock, ImaModel(imaBlock, 65)}};
    const struct {
        const char* Id;
        std::size_t Bytes;
        bool Padded;
    } chunks[] = {{"bext", 602, true},
                  {"bext", 603, true},
                  {"bext", 603, false},
                  {"LIST", 27, true},
                  {"LIST", 27, false}};
    for (const Format& format : formats) {
        for (const auto& odd : chunks) {
            SCOPED_TRACE(testing::Message() << format.Name << ", " << odd.Id << " of " << odd.Bytes
                                            << " bytes" << (odd.Padded ? " padded" : " unpadded"));
            Bytes file;
            const auto putOdd = [&] {
                (odd.Padded ? PutChunk : PutUnpaddedChunk)(file, odd.Id, Bytes(odd.Bytes, 0x20), -1);
            };
            if (std::strcmp(odd.Id, "bext") == 0) putOdd();
            PutChunk(file, "fmt ", format.Body);
            if (std::strcmp(odd.Id, "LIST") == 0) putOdd();
            PutChunk(file, "data", format.Data);
            MemoryConverter converter(RiffWave(file), 0x7F & ~SOUND_CONVERTER_SKIP_ACM_WAVE);
            ASSERT_TRUE(converter.Opened());
            EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_ACM);
            EXPECT_EQ(Samples(converter.DecodeAll()), format.Samples);
        }
    }
}

// The walk from the format chunk to the data reads the stream a block at a time: 100,000 small chunks
// between them cost a few thousand reads and seeks of a stream, not one or two for each chunk.
TEST_F(SoundDecodeAcm, AWalkOverManySmallChunksToTheDataReadsTheStreamABlockAtATime) {
    Bytes chunks;
    PutChunk(chunks, "fmt ", FormatBody(6, 1, 8000, 1, 8));
    const Bytes filling = FillerChunks(100000);
    chunks.insert(chunks.end(), filling.begin(), filling.end());
    PutChunk(chunks, "data", Bytes{0xD5, 0x55, 0xAA, 0x2A});
    MemoryConverter converter(RiffWave(chunks), 0x7F & ~SOUND_CONVERTER_SKIP_ACM_WAVE);
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_ACM);
    EXPECT_EQ(converter->DataSize, 4);
    EXPECT_LT(converter.StreamCalls(), 5000);
}

} // namespace
} // namespace VaVorTest
