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

using VaVorTest::Bytes;

// An RF64 or BW64 file (stereo at 44,100 Hz, 441 frames of 32-bit containers) whose "ds64" chunk is of
// 29 bytes, and which so holds two chains of chunks: a walk that pads the "ds64" chunk reads, behind a
// chunk of one byte, a format chunk of 32 bits in the containers; one that does not (as FFmpeg, which
// pads each chunk after it by where it ends) reads, at the same place, a chunk of 331 bytes ("xJUN")
// and then one of 24 bits in them, which it would misread.
Bytes TwoChainsAfterAnOddDs64(const char* form) {
    using namespace VaVorTest;
    const Bytes data(441 * 8, 0x40);
    Bytes file;
    PutText(file, form);
    Put32(file, 0xFFFFFFFF);
    PutText(file, "WAVE");
    PutText(file, "ds64");
    Put32(file, 29);
    Put64(file, 0);           // RIFF size
    Put64(file, data.size()); // data size
    Put64(file, 0);           // sample count
    Put32(file, 0);           // table length
    file.push_back(0);        // the odd byte, at offset 48
    PutText(file, "xJUNK");   // "xJUN" of 0x14B bytes at 49, "JUNK" of 1 byte at 50
    Put32(file, 1);
    file.insert(file.end(), {0, 0}); // the one byte and its pad byte
    PutChunk(file, "fmt ", FormatBody(1, 2, 44100, 8, 32, false));
    file.resize(49 + 8 + 0x14B, 0);
    PutChunk(file, "fmt ", FormatBody(1, 2, 44100, 8, 24, false));
    PutChunk(file, "data", data, 0xFFFFFFFF);
    return file;
}

// A BW64 file of 24 bits in 32-bit containers whose format chunk follows its data, the data's size in
// its "ds64" chunk given.
Bytes Bw64OfDataSize(std::uint64_t dataBytes) {
    const VaVorTest::ContainerPair layout{"plain 24 bits in 32", false, false, 32, 24, 2, 0};
    Bytes file = VaVorTest::WaveLaidOut(VaVorTest::ContainerPairWave(layout, {500, 640}, 0.5, 44100, 100),
                                        "BW64", 0, true);
    for (int b = 0; b < 8; ++b) file[28 + b] = static_cast<unsigned char>(dataBytes >> (8 * b));
    return file;
}

// A RIFX file of plain PCM (a format chunk of 16 bytes; fields, sizes and samples big-endian) of 441
// frames.
Bytes RifxWave(int channels, int container, int bits, std::uint16_t tag = 1) {
    Bytes chunks;
    const auto put = [&](std::uint32_t value, int bytes) {
        for (int b = bytes - 1; b >= 0; --b) chunks.push_back(static_cast<unsigned char>(value >> (8 * b)));
    };
    const int blockAlign = channels * container / 8;
    VaVorTest::PutText(chunks, "fmt ");
    put(16, 4);
    put(tag, 2);
    put(static_cast<std::uint32_t>(channels), 2);
    put(44100, 4);
    put(44100u * static_cast<std::uint32_t>(blockAlign), 4);
    put(static_cast<std::uint32_t>(blockAlign), 2);
    put(static_cast<std::uint32_t>(bits), 2);
    VaVorTest::PutText(chunks, "data");
    put(441u * static_cast<std::uint32_t>(blockAlign), 4);
    for (int i = 0; i < 441 * blockAlign; ++i) chunks.push_back(static_cast<unsigned char>(0x80 + i % 32));
    Bytes file;
    VaVorTest::PutText(file, "RIFX");
    const std::size_t size = chunks.size() + 4;
    for (int b = 3; b >= 0; --b) file.push_back(static_cast<unsigned char>(size >> (8 * b)));
    VaVorTest::PutText(file, "WAVE");
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

// A Wave64 file of a format and a data chunk behind a chunk of the size given.
Bytes Wave64Behind(std::uint64_t chunkBytes) {
    Bytes chunks;
    VaVorTest::PutWave64Guid(chunks, "junk");
    VaVorTest::Put64(chunks, chunkBytes);
    VaVorTest::PutWave64Chunk(chunks, "fmt ", VaVorTest::FormatBody(1, 2, 44100, 4, 16));
    VaVorTest::PutWave64Chunk(chunks, "data", Bytes(4000, 0x40));
    const Bytes wave = VaVorTest::WaveLaidOut(VaVorTest::SimpleWave(1, 1, 8000, 1, 8, {}), "Wave64", 0);
    Bytes file(wave.begin(), wave.begin() + 40);
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

// A WAVE file whose samples' size is not known is refused, never handed to FFmpeg to read by its
// own guess: a header that no container holds after 70 other chunks, format chunks of PCM too short to
// hold the bits per sample, a file whose chunks run past its end before its format chunk, an RF64 or
// BW64 file whose "ds64" chunk is of odd size (where FFmpeg's walk and ours would part), a BW64 file
// whose data, before its format chunk, is of a size near 2^64 or 2^63 (a walk that added it up
// unguarded would loop for ever or overflow), a Wave64 chunk of such a size, and RIFX files of samples
// wider than a byte (FFmpeg reads them as little-endian ones: noise, or a sound of the wrong length
// where their bits do not fill their containers).
TEST(MediaFileAudio, AWaveFileWhoseSamplesAreNotKnownIsRefused) {
    using namespace VaVorTest;
    Bytes shortFormat;
    Put16(shortFormat, 1);      // PCM
    Put16(shortFormat, 2);      // channels
    Put32(shortFormat, 44100);  // rate
    Put32(shortFormat, 352800); // bytes per second
    Put16(shortFormat, 8);      // block align: 4 bytes a sample
    Bytes shortChunks, fifteenChunks;
    PutChunk(shortChunks, "fmt ", shortFormat);
    PutChunk(shortChunks, "data", Bytes(8000, 0x40));
    Bytes fifteen = shortFormat;
    fifteen.push_back(16); // the low byte of 16 bits a sample; the pad byte after it reads as 0
    PutChunk(fifteenChunks, "fmt ", fifteen);
    PutChunk(fifteenChunks, "data", Bytes(8000, 0x40));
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
        {"a format chunk of 15 bytes", RiffWave(fifteenChunks)},
        {"a chunk past the end before the format", RiffWave(runAway)},
        {"RF64 of two chains after a ds64 chunk of 29 bytes", TwoChainsAfterAnOddDs64("RF64")},
        {"BW64 of two chains after a ds64 chunk of 29 bytes", TwoChainsAfterAnOddDs64("BW64")},
        {"BW64 of data of 2^64 - 9 bytes before the format", Bw64OfDataSize(~std::uint64_t{8})},
        {"BW64 of data of 2^63 - 9 bytes before the format", Bw64OfDataSize((std::uint64_t{1} << 63) - 9)},
        {"Wave64 of a chunk of 2^64 - 1 bytes before the format", Wave64Behind(~std::uint64_t{0})},
        {"Wave64 of a chunk of 2^63 - 41 bytes before the format",
         Wave64Behind((std::uint64_t{1} << 63) - 41)},
        {"RIFX of 24 bits in 32", RifxWave(2, 32, 24)},
        {"RIFX of 8 bits in 16", RifxWave(2, 16, 8)},
        {"RIFX of 16 bits in 32", RifxWave(2, 32, 16)},
        {"RIFX of 16 bits", RifxWave(2, 16, 16)},
        {"RIFX of floats", RifxWave(2, 32, 32, 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(OpenBytes(std::vector<std::uint8_t>(c.File.begin(), c.File.end())), nullptr);
    }
}

// WAVE files that FFmpeg reads right are handed to it as they stand and decode to their 441 frames:
// A-law whose format chunk is of 14 bytes (FFmpeg takes 8 bits a sample from it, as A-law has), 8-bit
// PCM in a RIFX file, and 16-bit PCM in a Wave64 file.
TEST(MediaFileAudio, WaveFilesThatFFmpegReadsRightAreHandedOn) {
    using namespace VaVorTest;
    Bytes alawFormat = FormatBody(6, 1, 44100, 1, 8);
    alawFormat.resize(14); // no bits per sample
    Bytes alaw;
    PutChunk(alaw, "fmt ", alawFormat);
    PutChunk(alaw, "data", Bytes(441, 0xD5));
    const struct {
        const char* Name;
        Bytes File;
    } cases[] = {
        {"A-law of a 14-byte format chunk", RiffWave(alaw)},
        {"RIFX of 8 bits", RifxWave(1, 8, 8)},
        {"Wave64 of 16 bits", WaveLaidOut(SimpleWave(1, 1, 44100, 2, 16, Bytes(882, 0x10)), "Wave64", 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto media = OpenBytes(std::vector<std::uint8_t>(c.File.begin(), c.File.end()));
        ASSERT_NE(media, nullptr);
        media->SetAudioOutput(44100, 1);
        std::size_t bytes = 0;
        Media::AudioBlock block;
        while (media->NextAudio(&block) == 0) bytes += block.Pcm.size();
        EXPECT_EQ(bytes, 441u * 2);
    }
}

} // namespace
