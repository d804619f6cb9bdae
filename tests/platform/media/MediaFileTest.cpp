// The media file reader over FFmpeg on its own: frames whose format changes mid-stream come out in
// the format of the open (a video whose frame size and pixel format change, as joined MPEG streams
// do), an audio frame that no conversion can take in reasonable room fails the read, and sound of
// three to eight channels comes out where the sound outputs place it: at the speaker positions of a
// WAVE file's channel mask, by the stream's own count or mixed to two sides; a WAVE file whose samples'
// size is not known is refused.
#include "platform/media/MediaFile.h"

#include "tests/Library/Main/MovieTestSupport.h"
#include "tests/Library/Main/SoundTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/platform/audio/DownmixModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The bytes of a file held in memory.
class MemorySource : public Media::ByteSource {
public:
    explicit MemorySource(std::vector<std::uint8_t> bytes) : Bytes(std::move(bytes)) {}
    int Read(std::uint8_t* buffer, int size) override {
        const std::size_t count = std::min(static_cast<std::size_t>(size), Bytes.size() - Position);
        std::memcpy(buffer, Bytes.data() + Position, count);
        Position += count;
        return static_cast<int>(count);
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        const std::int64_t base = whence == 0   ? 0
                                  : whence == 1 ? static_cast<std::int64_t>(Position)
                                                : Size();
        if (base + offset < 0 || base + offset > Size()) return -1;
        Position = static_cast<std::size_t>(base + offset);
        return base + offset;
    }
    std::int64_t Size() override { return static_cast<std::int64_t>(Bytes.size()); }

private:
    std::vector<std::uint8_t> Bytes;
    std::size_t Position = 0;
};

std::unique_ptr<Media::MediaFile> OpenBytes(std::vector<std::uint8_t> bytes) {
    return Media::MediaFile::Open(std::make_unique<MemorySource>(std::move(bytes)));
}

TEST(MediaFileFrames, AVideoWhoseFrameSizeAndPixelFormatChangeComesOutAtTheSizeOfTheOpen) {
    const TestSupport::TempFolder folder("zolk-media-file");
    const std::filesystem::path small = folder.Path() / "small.mpg", large = folder.Path() / "large.mpg";
    ASSERT_TRUE(MovieTest::RunFfmpeg(
        "-f lavfi -i testsrc=size=96x64:rate=25:duration=0.4 -c:v mpeg2video -f mpeg", small.string()));
    ASSERT_TRUE(MovieTest::RunFfmpeg(
        "-f lavfi -i testsrc=size=160x120:rate=25:duration=0.4 -pix_fmt yuv422p -c:v mpeg2video -f mpeg",
        large.string()));
    std::vector<std::uint8_t> joined = TestSupport::ReadBytes(small);
    const std::vector<std::uint8_t> second = TestSupport::ReadBytes(large);
    joined.insert(joined.end(), second.begin(), second.end());
    const auto media = OpenBytes(joined);
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->Video().Width, 96);
    ASSERT_EQ(media->Video().Height, 64);
    media->SelectStreams(true, false);
    int frames = 0;
    Media::VideoFrame frame;
    for (int result; (result = media->NextVideo(&frame)) == 0; ++frames)
        ASSERT_EQ(frame.Planes.size(), 96u * 64 + 2 * 48 * 32) << "frame " << frames;
    // Ten frames each (the decoder may drop one where the second stream starts).
    EXPECT_GE(frames, 19);
}

// A WAVE that claims one sample a second, read at the sound output's 44,100 Hz: each of its frames
// would become a block of hundreds of megabytes.
TEST(MediaFileFrames, AnAudioFrameOfAnAbsurdRateFailsTheRead) {
    const VaVorTest::Bytes wave = VaVorTest::SimpleWave(1, 1, 1, 2, 16, VaVorTest::Bytes(8192, 0x10));
    const auto media = OpenBytes(std::vector<std::uint8_t>(wave.begin(), wave.end()));
    ASSERT_NE(media, nullptr);
    ASSERT_EQ(media->Audio().Rate, 1);
    media->SetAudioOutput(44100, 2);
    Media::AudioBlock block;
    EXPECT_EQ(media->NextAudio(&block), -1);
    EXPECT_TRUE(block.Pcm.empty());
}

// Extensible WAVE files of each count at a frame of distinct levels (channel c at 1,000 x (c + 1)),
// read at the stream's own count (as the Media Foundation stand-in reads them) and at two (as the
// DirectShow stand-in does): the two sides of the down-mix of the mask's positions come out either
// way. At its own count a stream keeps it where its channels can stand for the count's wave order on
// two sides (the outputs then mix them by the wave order), else it comes out as two sides. A mask that
// does not name one position per channel (more bits or fewer, all of them, none) says nothing: the
// channels lie where the wave order puts them, as in a plain file.
TEST(MediaFileAudio, ChannelsOfAMaskSoundWhereTheirPositionsAreAtTheLevelOfTheDownmix) {
    struct Case {
        int Channels;
        std::uint32_t Mask;
        int OwnCount;         // the channels handed out at the stream's own count
        std::uint32_t Placed; // the positions the channels are heard at (0: the wave order's)
    };
    constexpr Case Cases[] = {
        // Front left, right and centre; back centre; low frequencies.
        {3, 0x7, 3, 0x7},
        {3, 0x103, 3, 0x103},
        {3, 0xB, 2, 0xB},
        // Front and back pairs; front and side pairs; front left, right, centre and back centre.
        {4, 0x33, 4, 0x33},
        {4, 0x603, 4, 0x603},
        {4, 0x107, 2, 0x107},
        {5, 0x37, 5, 0x37},
        {5, 0x607, 5, 0x607},
        {6, 0x3F, 6, 0x3F},
        {6, 0x60F, 6, 0x60F},
        // Front left, right, centre, low frequencies, back left, right and back centre.
        {7, 0x13F, 7, 0x13F},
        {7, 0x70F, 7, 0x70F},
        {8, 0x63F, 8, 0x63F},
        // Front left, right, centre, low frequencies, back left, right, left and right of centre.
        {8, 0xFF, 2, 0xFF},
        // Masks that name no position per channel.
        {6, 0, 6, 0},
        {4, 0x3F, 4, 0},
        {6, 0x3, 6, 0},
        {5, 0xFFFFFFFF, 5, 0},
    };
    constexpr int Frames = 64;
    for (const Case& c : Cases) {
        SCOPED_TRACE(std::to_string(c.Channels) + " channels, mask " + std::to_string(c.Mask));
        std::vector<double> levels;
        for (int channel = 0; channel < c.Channels; ++channel) levels.push_back(1000.0 * (channel + 1));
        VaVorTest::Bytes data;
        for (int frame = 0; frame < Frames; ++frame)
            for (const double level : levels) VaVorTest::Put16(data, static_cast<std::uint16_t>(level));
        const VaVorTest::Bytes wave = VaVorTest::ExtensibleWave(c.Channels, 44100, c.Mask, data);
        const DownmixModel::Shares expected = DownmixModel::Mix(levels, c.Placed);
        for (const bool ownCount : {true, false}) {
            SCOPED_TRACE(ownCount ? "at its own count" : "at two channels");
            const auto media = OpenBytes(std::vector<std::uint8_t>(wave.begin(), wave.end()));
            ASSERT_NE(media, nullptr);
            EXPECT_EQ(media->Audio().Channels, c.OwnCount);
            const int channels = ownCount ? c.OwnCount : 2;
            if (!ownCount) media->SetAudioOutput(44100, 2);
            Media::AudioBlock block;
            ASSERT_EQ(media->NextAudio(&block), 0);
            ASSERT_GE(block.Pcm.size(), static_cast<std::size_t>(channels) * 2);
            std::vector<double> frame;
            for (int channel = 0; channel < channels; ++channel)
                frame.push_back(VaVorTest::Sample16(block.Pcm.data(), static_cast<std::size_t>(channel)));
            // The outputs mix what comes out by the wave order of its count.
            const DownmixModel::Shares heard = DownmixModel::Mix(frame, 0);
            EXPECT_NEAR(heard.Left, expected.Left, 3);
            EXPECT_NEAR(heard.Right, expected.Right, 3);
        }
    }
}

// A WAVE file whose samples' size is not known is refused, never handed to FFmpeg to read by its
// own guess: a header that no container holds after 70 other chunks, a format chunk too short to hold
// the bits per sample, and a file whose chunks run past its end before its format chunk.
TEST(MediaFileAudio, AWaveFileWhoseSamplesAreNotKnownIsRefused) {
    using namespace VaVorTest;
    Bytes shortFormat;
    Put16(shortFormat, 1);      // PCM
    Put16(shortFormat, 2);      // channels
    Put32(shortFormat, 44100);  // rate
    Put32(shortFormat, 352800); // bytes per second
    Put16(shortFormat, 8);      // block align: 4 bytes a sample
    Bytes shortChunks;
    PutChunk(shortChunks, "fmt ", shortFormat);
    PutChunk(shortChunks, "data", Bytes(8000, 0x40));
    Bytes runAway;
    PutChunk(runAway, "JUNK", Bytes(100), 1 << 20);
    const Bytes refusedHeader = RefusedContainerWave(RefusedContainers[2]);
    ASSERT_STREQ(RefusedContainers[2].Name, "valid bits above the container");
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"a header no container holds after 70 chunks", WaveLaidOut(refusedHeader, "RIFF", 70)},
        {"a format chunk of 14 bytes", RiffWave(shortChunks)},
        {"a chunk past the end before the format", RiffWave(runAway)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(OpenBytes(std::vector<std::uint8_t>(c.File.begin(), c.File.end())), nullptr);
    }
}

} // namespace
