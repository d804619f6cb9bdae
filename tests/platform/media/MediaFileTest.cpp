// The media file reader over FFmpeg on its own: frames whose format changes mid-stream come out in
// the format of the open (a video whose frame size and pixel format change, as joined MPEG streams
// do), and an audio frame that no conversion can take in reasonable room fails the read.
#include "platform/media/MediaFile.h"

#include "tests/Library/Main/MovieTestSupport.h"
#include "tests/Library/Main/SoundTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
