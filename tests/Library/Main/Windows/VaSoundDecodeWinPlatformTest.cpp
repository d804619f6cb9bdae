// The sound converter's platform decoders: AAC and WMA through the Media
// Foundation decoder (over the library's own byte stream) and MP3 through the
// DirectShow graph, each compared with libavcodec's own decode of the same
// file; an MP3 read from inside a data archive; WAVE samples in containers wider than their bits;
// damaged MP3s whose frames change format; the byte stream's answers.
#include "../MovieTestSupport.h"
#include "../SoundTestSupport.h"
#include "../VaFileTestSupport.h"
#include "VaArchive_Folder.h"
#include "VaSoundDecode.h"
#include "Windows/VaMovieRendererWin.h"
#include "Windows/VaSoundDecodeWin.h"
#include "Windows/VaWinAPI.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/CapturedTones.h"
#include "tests/platform/audio/DownmixModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

using namespace VaVor;
namespace fs = std::filesystem;

namespace {

constexpr int OnlyMediaFoundation = 0x7F & ~SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION;
constexpr int OnlyDirectShow = 0x7F & ~SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3;

// Made once for the process and removed at its exit.
const fs::path& SoundFolder() {
    static const TestSupport::TempFolder folder("zolk-platform-sounds");
    return folder.Path();
}

fs::path MakeSound(const char* name, const char* arguments) {
    const fs::path path = SoundFolder() / name;
    if (!fs::exists(path)) {
        EXPECT_TRUE(MovieTest::RunFfmpeg(
            std::string("-f lavfi -i sine=frequency=330:sample_rate=44100:duration=1.5 -ac 2 ") + arguments,
            path.string()));
    }
    return path;
}

// Everything the converter hands out from its start.
VaVorTest::Bytes DecodeAll(SOUND_CONVERTER* converter) {
    VaVorTest::Bytes pcm;
    unsigned char block[3000];
    for (std::uint32_t n; (n = ReadSoundConverter(converter, block, sizeof block)) > 0;)
        pcm.insert(pcm.end(), block, block + n);
    return pcm;
}

class PlatformSoundDecoders : public VaVorTest::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        LoadWinApiTable();
    }
};

TEST_F(PlatformSoundDecoders, MediaFoundationDecodesAsLibavcodecDoes) {
    const struct {
        const char* Name;
        const char* Arguments;
    } cases[] = {{"tone.m4a", "-c:a aac"}, {"tone.wma", "-c:a wmav2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path path = MakeSound(c.Name, c.Arguments);
        int channels = 0, rate = 0;
        const VaVorTest::Bytes reference = MovieTest::ReferenceAudioPcm(path.string(), &channels, &rate);
        ASSERT_FALSE(reference.empty());
        VaVorTest::MemoryConverter converter(TestSupport::ReadBytes(path), OnlyMediaFoundation);
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_MEDIA_FOUNDATION);
        EXPECT_EQ(converter->OutputFormat.nChannels, channels);
        EXPECT_EQ(static_cast<int>(converter->OutputFormat.nSamplesPerSec), rate);
        EXPECT_EQ(converter->OutputFormat.wBitsPerSample, 16);
        EXPECT_EQ(converter->OutputBufferSize, 4096u);
        // The size comes from the source's duration (about 1.5 s).
        EXPECT_NEAR(static_cast<double>(GetSoundConverterPcmSize(converter.get())), 1.5 * 44100 * 4,
                    44100 * 4 * 0.1);
        const VaVorTest::Bytes pcm = DecodeAll(converter.get());
        EXPECT_EQ(pcm.size(), reference.size());
        EXPECT_TRUE(pcm == reference);

        // After a seek, output resumes with the first block that starts at or after the target (the
        // decoder starts afresh there, so the samples are its own, not the continuous decode's).
        ASSERT_EQ(SeekSoundConverter(converter.get(), 44100), 0);
        const VaVorTest::Bytes rest = DecodeAll(converter.get());
        EXPECT_GT(rest.size(), 0u);
        EXPECT_LT(rest.size(), reference.size() - 44100 * 4 * 3 / 4);
        // AAC's packets carry exact times; ASF stamps whole milliseconds that lead the audio.
        if (std::string(c.Name) == "tone.m4a") {
            EXPECT_LE(rest.size(), reference.size() - 44100 * 4);
        }
    }
}

TEST_F(PlatformSoundDecoders, DirectShowDecodesMp3AsLibavcodecDoesAlsoFromAnArchive) {
    const fs::path path = MakeSound("tone.mp3", "-c:a libmp3lame -b:a 128k");
    const VaVorTest::Bytes reference = MovieTest::ReferenceAudioPcm(path.string());
    ASSERT_FALSE(reference.empty());
    const VaVorTest::Bytes file = TestSupport::ReadBytes(path);
    {
        VaVorTest::MemoryConverter converter(file, OnlyDirectShow);
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_DIRECTSHOW_MP3);
        EXPECT_EQ(converter->OutputFormat.nSamplesPerSec, 44100u);
        EXPECT_EQ(converter->OutputBufferSize, 44100u * 4);
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(reference.size()));
        EXPECT_TRUE(DecodeAll(converter.get()) == reference);
        // A seek past the decoded PCM ends the data.
        ASSERT_EQ(SeekSoundConverter(converter.get(), 10 * 44100), 0);
        EXPECT_TRUE(DecodeAll(converter.get()).empty());
    }

    // The same file as a member of a data archive, read through the archive's stream.
    const fs::path game = Folder() / "game";
    MovieTest::WriteArchiveOf(game / "Sound.zolk", "tone.mp3", file, "SoundKey");
    TerminateArchiveFolders();
    EnableArchiveFolders(1);
    ReplaceStreamFunctionsW(nullptr);
    SetArchiveFileExtensionW(u"zolk");
    SetArchiveKeyText("SoundKey");
    const std::u16string member = (game / "Sound" / "tone.mp3").u16string();
    const STREAM_VALUE stream = StreamOpen(member.c_str(), 0, 1, 0);
    ASSERT_NE(stream, 0);
    EXPECT_EQ(StreamIsInArchive(stream), 1);
    DATA_STREAM data{*GetFileAccessTable(), reinterpret_cast<void*>(stream)};
    auto converter = std::make_unique<SOUND_CONVERTER>();
    std::memset(converter.get(), 0, sizeof *converter);
    ASSERT_EQ(OpenSoundConverter(converter.get(), &data, OnlyDirectShow, 2, 0), 0);
    EXPECT_TRUE(DecodeAll(converter.get()) == reference);
    CloseSoundConverter(converter.get());
    StreamClose(stream);
    TerminateArchiveFolders();
    EnableArchiveFolders(0);
    ReplaceStreamFunctionsW(nullptr);
}

TEST_F(PlatformSoundDecoders, DataWithoutSoundIsRefusedByBothPlatformDecoders) {
    VaVorTest::Bytes noise(5000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 31 + 5);
    VaVorTest::MemoryConverter mediaFoundation(noise, OnlyMediaFoundation);
    EXPECT_FALSE(mediaFoundation.Opened());
    VaVorTest::MemoryConverter directShow(noise, OnlyDirectShow);
    EXPECT_FALSE(directShow.Opened());
}

// A damaged header (found by fuzzing) whose audio stream claims a rate of 790 MHz: byte rates
// worked out from it overflowed; such a stream is not decoded.
TEST_F(PlatformSoundDecoders, AnAbsurdAudioRateIsRefused) {
    const VaVorTest::Bytes claimed = {
        0x43, 0x52, 0x59, 0x4f, 0x5f, 0x41, 0x50, 0x43, 0xff, 0xff, 0x2f, 0x0e, 0xe5, 0x53, 0xc5, 0xe1,
        0x1a, 0x1a, 0x1a, 0x2f, 0x01, 0x40, 0x06, 0x13, 0x7f, 0x00, 0x00, 0xff, 0xff, 0xff, 0xff, 0xff,
        0xff, 0xff, 0x1a, 0x1a, 0x1a, 0xff, 0xf5, 0x1a, 0x31, 0x0e, 0xe5, 0x53, 0xc5, 0xe1, 0x1a, 0x1a,
        0x1a, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x1a, 0x1a, 0x1a, 0xff, 0xf5, 0x1a, 0x31};
    VaVorTest::MemoryConverter mediaFoundation(claimed, OnlyMediaFoundation);
    EXPECT_FALSE(mediaFoundation.Opened());
    VaVorTest::MemoryConverter directShow(claimed, OnlyDirectShow);
    EXPECT_FALSE(directShow.Opened());
}

// A WAVE file of the pair loaded through the whole converter, as the library loads sound: each
// channel's tone is heard on the sides of its speaker position at its level (DownmixModel, the
// outputs mixing what comes out by the wave order of its count), for the file's length.
// The file may be given another form first (wrap).
void ExpectPairHeard(const VaVorTest::ContainerPair& pair,
                     VaVorTest::Bytes (*wrap)(const VaVorTest::Bytes&) = nullptr) {
    constexpr int Rate = 44100, Frames = 4410;
    constexpr double Level = 0.5;
    std::vector<double> tones;
    for (int c = 0; c < pair.Channels; ++c) tones.push_back(500 + 140 * c);
    const VaVorTest::Bytes wave = VaVorTest::ContainerPairWave(pair, tones, Level, Rate, Frames);
    VaVorTest::MemoryConverter converter(wrap != nullptr ? wrap(wave) : wave);
    ASSERT_TRUE(converter.Opened());
    Win32::WAVEFORMATEX format{};
    const VaVorTest::Bytes pcm = converter.DecodeAll(&format);
    const std::vector<double> samples = VaVorTest::PcmSamples(pcm, format.wBitsPerSample);
    ASSERT_FALSE(samples.empty()) << format.wBitsPerSample << " bits";
    const auto channels = static_cast<std::size_t>(format.nChannels);
    ASSERT_EQ(samples.size() % channels, 0u);
    EXPECT_EQ(samples.size() / channels, static_cast<std::size_t>(Frames));
    std::vector<float> sides[2];
    for (auto frame = samples.begin(); frame != samples.end(); frame += static_cast<long>(channels)) {
        const DownmixModel::Shares mixed =
            DownmixModel::Mix(std::vector<double>(frame, frame + static_cast<long>(channels)), 0);
        sides[0].push_back(static_cast<float>(mixed.Left));
        sides[1].push_back(static_cast<float>(mixed.Right));
    }
    const std::vector<DownmixModel::Shares> shares = DownmixModel::Downmix(pair.Channels, pair.Mask);
    for (int c = 0; c < pair.Channels; ++c)
        for (int side = 0; side < 2; ++side) {
            std::vector<double> heard =
                CapturedTones::Amplitudes(sides[side], 0, sides[side].size(), tones[c]);
            ASSERT_FALSE(heard.empty());
            std::nth_element(heard.begin(), heard.begin() + heard.size() / 2, heard.end());
            EXPECT_NEAR(heard[heard.size() / 2], Level * (side == 0 ? shares[c].Left : shares[c].Right), 0.01)
                << "channel " << c << " on side " << side;
        }
}

// A RIFF WAVE file's chunks (its "fmt " chunk and its "data" chunk, as HeaderWave writes them) after
// a chunk of three bytes and its pad byte; or in the form given (RF64 or BW64), after a "ds64" chunk
// that holds the data's size, the data chunk's own size field left at 0xFFFFFFFF.
VaVorTest::Bytes Rewrapped(const VaVorTest::Bytes& wave, const char* form) {
    VaVorTest::Bytes chunks(wave.begin() + 12, wave.end());
    VaVorTest::Bytes out;
    VaVorTest::PutText(out, form);
    const bool riff = std::string(form) == "RIFF";
    VaVorTest::Bytes first;
    if (riff) {
        first = {'a', 'b', 'c'};
    } else {
        const auto le32 = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (int b = 3; b >= 0; --b) value = value << 8 | chunks[at + static_cast<std::size_t>(b)];
            return value;
        };
        const std::size_t dataSizeAt = 8 + le32(4) + 4;
        const std::uint32_t dataSize = le32(dataSizeAt);
        std::fill_n(chunks.begin() + static_cast<long>(dataSizeAt), 4, 0xFF);
        VaVorTest::Put64(first, 0);        // RIFF size
        VaVorTest::Put64(first, dataSize); // data size
        VaVorTest::Put64(first, 0);        // sample count
        VaVorTest::Put32(first, 0);        // table length
    }
    VaVorTest::Bytes body;
    VaVorTest::PutChunk(body, riff ? "JUNK" : "ds64", first);
    body.insert(body.end(), chunks.begin(), chunks.end());
    VaVorTest::Put32(out, riff ? static_cast<std::uint32_t>(body.size() + 4) : 0xFFFFFFFF);
    VaVorTest::PutText(out, "WAVE");
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// WAVE samples that fill less than their containers are heard as their tones, also where the format
// chunk follows an odd-sized chunk or a "ds64" chunk; headers whose samples no container holds are
// refused by every decoder.
TEST_F(PlatformSoundDecoders, SamplesThatFillLessThanTheirContainersAreReadByTheirContainers) {
    const bool platformStarted = StartSoundConverterPlatform() == 0;
    for (const VaVorTest::ContainerPair& pair : VaVorTest::ContainerPairs) {
        SCOPED_TRACE(pair.Name);
        ExpectPairHeard(pair);
    }
    const struct {
        const char* Name;
        VaVorTest::Bytes (*Wrap)(const VaVorTest::Bytes&);
    } forms[] = {
        {"after an odd-sized chunk", [](const VaVorTest::Bytes& wave) { return Rewrapped(wave, "RIFF"); }},
        {"RF64", [](const VaVorTest::Bytes& wave) { return Rewrapped(wave, "RF64"); }},
        {"BW64", [](const VaVorTest::Bytes& wave) { return Rewrapped(wave, "BW64"); }},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(std::string(VaVorTest::ContainerPairs[0].Name) + ", " + form.Name);
        ExpectPairHeard(VaVorTest::ContainerPairs[0], form.Wrap);
    }
    for (const VaVorTest::RefusedContainer& refused : VaVorTest::RefusedContainers) {
        SCOPED_TRACE(refused.Name);
        VaVorTest::MemoryConverter converter(VaVorTest::RefusedContainerWave(refused));
        EXPECT_FALSE(converter.Opened());
    }
    if (platformStarted) StopSoundConverterPlatform();
}

// Damaged MP3s whose frames change format (bits flipped in frame headers, parts joined with garbage
// or cut short): the frame walk of the ACM refuses them; the platform decoder decodes them at the
// stream's format, skipping what it cannot read.
TEST_F(PlatformSoundDecoders, DamagedMp3sWhoseFramesChangeFormatDecodeAtTheStreamsFormat) {
    using VaVorTest::Bytes;
    const Bytes stereo =
        VaVorTest::EncodeMp3(VaVorTest::ChannelTones(44100, 52920, {440.0, 660.0}), 2, 44100, 128);
    // Frames 5, 10 and 40 (MPEG-1 Layer III, 128 kbit/s, 44,100 Hz) turned from joint stereo to one
    // channel.
    Bytes flipped = stereo;
    int frame = 0;
    for (std::size_t i = 0; i + 3 < flipped.size(); ++i) {
        if (flipped[i] != 0xFF || flipped[i + 1] != 0xFB || (flipped[i + 2] & 0xFD) != 0x90) continue;
        if (frame == 5 || frame == 10 || frame == 40) flipped[i + 3] ^= 0x80;
        ++frame;
    }
    ASSERT_GT(frame, 40);
    Bytes garbageBetween = stereo;
    for (int i = 0; i < 3000; ++i) garbageBetween.push_back(static_cast<unsigned char>(i * 7919 >> 5));
    const Bytes mono = VaVorTest::EncodeMp3(VaVorTest::ChannelTones(44100, 26460, {880.0}), 1, 44100, 64);
    garbageBetween.insert(garbageBetween.end(), mono.begin(), mono.end());
    Bytes cutShort = VaVorTest::JoinedMp3(1, 44100);
    cutShort.resize(cutShort.size() - 100);
    const struct {
        const char* Name;
        const Bytes& File;
        double Seconds; // decoded at least
    } cases[] = {{"frame headers flipped to one channel", flipped, 1.1},
                 {"garbage between a stereo and a mono part", garbageBetween, 1.7},
                 {"a stereo and a mono part cut inside the last frame", cutShort, 1.1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        VaVorTest::MemoryConverter converter(c.File);
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_DIRECTSHOW_MP3);
        Win32::WAVEFORMATEX format{};
        const Bytes pcm = converter.DecodeAll(&format);
        EXPECT_EQ(format.nChannels, 2);
        EXPECT_EQ(format.nSamplesPerSec, 44100u);
        EXPECT_GE(static_cast<double>(pcm.size()), c.Seconds * 44100 * 4);
    }
}

TEST_F(PlatformSoundDecoders, TheByteStreamAnswersAsTheInterfaceAsks) {
    VaVorTest::Bytes bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    MEMORY_STREAM* memory = CreateMemoryStream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
    DATA_STREAM stream{*GetMemoryAccessTable(), memory};
    D_SoundConvertMFByteStream* byteStream = CreateSoundConvertMFByteStream(&stream, 100);
    ASSERT_NE(byteStream, nullptr);
    void* object = nullptr;
    EXPECT_EQ(byteStream->QueryInterface(Win32::IID_IUnknown, &object), Win32::E_NOINTERFACE);
    EXPECT_EQ(byteStream->QueryInterface(Win32::IID_IMFByteStream, nullptr), Win32::E_INVALIDARG);
    Win32::DWORD capabilities = 0;
    byteStream->GetCapabilities(&capabilities);
    EXPECT_EQ(capabilities, 5u);
    EXPECT_EQ(byteStream->SetLength(5), Win32::E_NOTIMPL);
    EXPECT_EQ(byteStream->Write(nullptr, 0, nullptr), Win32::E_NOTIMPL);
    EXPECT_EQ(byteStream->Seek(static_cast<Win32::MFBYTESTREAM_SEEK_ORIGIN>(2), 0, 0, nullptr),
              Win32::E_INVALIDARG);
    Win32::ULONGLONG position = 0;
    ASSERT_EQ(byteStream->Seek(Win32::msoBegin, 100, 0, &position), Win32::S_OK);
    EXPECT_EQ(position, 100u);
    Win32::BOOL end = 0;
    byteStream->IsEndOfStream(&end);
    EXPECT_EQ(end, 1);
    ASSERT_EQ(byteStream->SetCurrentPosition(10), Win32::S_OK);
    Win32::BYTE read[4] = {};
    Win32::ULONG count = 0;
    ASSERT_EQ(byteStream->Read(read, 4, &count), Win32::S_OK);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(read[0], 10);
    // With an asynchronous read pending (and no worker to serve it), reads fail and seeks do nothing.
    ASSERT_EQ(byteStream->BeginRead(read, 4, nullptr, nullptr), Win32::S_OK);
    EXPECT_EQ(byteStream->Read(read, 4, &count), Win32::E_FAIL);
    EXPECT_EQ(byteStream->BeginRead(read, 4, nullptr, nullptr), Win32::E_FAIL);
    ASSERT_EQ(byteStream->Seek(Win32::msoBegin, 50, 0, &position), Win32::S_OK);
    byteStream->GetCurrentPosition(&position);
    EXPECT_EQ(position, 14u);
    EXPECT_EQ(byteStream->EndRead(nullptr, &count), Win32::E_FAIL);
    // A started worker ends within its wait once the last reference goes.
    ASSERT_EQ(byteStream->StartReadWorker(), Win32::S_OK);
    EXPECT_EQ(byteStream->Release(), 0u);
    MemoryStreamClose(memory);
}

} // namespace
