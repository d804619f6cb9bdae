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
#include <cmath>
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
        {"after an odd-sized chunk",
         [](const VaVorTest::Bytes& wave) { return VaVorTest::WaveLaidOut(wave, "RIFF", 1); }},
        {"RF64", [](const VaVorTest::Bytes& wave) { return VaVorTest::WaveLaidOut(wave, "RF64", 0); }},
        {"BW64", [](const VaVorTest::Bytes& wave) { return VaVorTest::WaveLaidOut(wave, "BW64", 0); }},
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

// Layouts that a reader taking a header's bits for the size of its samples misreads: 24 valid bits in
// 32-bit containers as packed 24-bit samples (noise), 8 in 16 and 16 in 32 as samples of half the
// size (twice the sound); extensible and plain.
constexpr VaVorTest::ContainerPair MisreadLayouts[] = {
    {"24 valid bits in 32", true, false, 32, 24, 2, 0x3}, {"8 valid bits in 16", true, false, 16, 8, 2, 0x3},
    {"16 valid bits in 32", true, false, 32, 16, 2, 0x3}, {"plain 24 bits in 32", false, false, 32, 24, 2, 0},
    {"plain 8 bits in 16", false, false, 16, 8, 2, 0},    {"plain 16 bits in 32", false, false, 32, 16, 2, 0},
};

// The file of a layout (2 channels at 44,100 Hz, each a tone at half of full scale) decoded through the
// whole converter, as the library loads sound: by the decoder of the kind, to its containers' samples
// for its frames. Sample i of channel c is the tone rounded to the layout's bits at the top of its
// container, within one step of 16 bits.
void ExpectLayoutDecoded(const VaVorTest::ContainerPair& layout, const VaVorTest::Bytes& file, int kind) {
    constexpr int Rate = 44100, Frames = 441;
    constexpr double Level = 0.5;
    constexpr double Tones[] = {500, 640};
    VaVorTest::MemoryConverter converter(file);
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, kind);
    Win32::WAVEFORMATEX format{};
    // The format is read once the decode has filled it (the arguments of one call are evaluated in
    // no set order).
    const auto decoded = converter.DecodeAll(&format);
    const std::vector<double> samples = VaVorTest::PcmSamples(decoded, format.wBitsPerSample);
    ASSERT_EQ(format.nChannels, 2);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(Frames) * 2) << format.wBitsPerSample << " bits";
    const double top = std::ldexp(1.0, layout.Bits - 1);
    double worst = 0;
    for (int i = 0; i < Frames; ++i)
        for (int c = 0; c < 2; ++c) {
            const double tone = Level * std::sin(2 * M_PI * Tones[c] * i / Rate);
            const double expected = static_cast<double>(std::llround(tone * (top - 1))) / top;
            worst = std::max(worst, std::abs(samples[static_cast<std::size_t>(i * 2 + c)] - expected));
        }
    EXPECT_LE(worst, 1.0 / 32768);
}

// The format chunk is found wherever it lies: first, after 63, 64, 65 or 1,000 other chunks, or after
// the data chunk (also behind a "ds64" chunk of 24 bytes, without the table's length), in RIFF, RF64,
// BW64 and Wave64 files, and behind "ds64" chunks longer than their fields (LongDs64s: one holding a
// format chunk of another sound, a table of one entry, an odd size; around one extensible and one plain
// layout), each stepped over whole. Plain RIFF and RF64 files whose format comes before their data are
// the WAVE decoder's, the others the platform decoders'. (FFmpeg passes over a "ds64" chunk without its
// pad byte: where that chunk is of odd size, its walk and ours part, and the platform decoders refuse
// the file. It passes over a Wave64 data chunk without its padding, and finds no format chunk after a
// padded one: such a file is refused.) Of a Wave64 file's format chunks FFmpeg takes the last. The
// format chunk after 65 chunks whose odd-sized ones lack their pad byte is found as well, in RIFF and
// RF64 files of one extensible layout (FFmpeg is shown the pad bytes).
TEST_F(PlatformSoundDecoders, TheFormatChunkIsFoundWhereverItLies) {
    struct Place {
        std::string Name;
        int Fillers;
        bool DataFirst;
        VaVorTest::Bytes Ds64Tail;
        bool LongDs64 = false; // in RF64 and BW64, of one extensible and one plain layout
        bool Unpadded = false; // in RIFF and RF64, of one extensible layout
    };
    std::vector<Place> places = {
        {"first", 0, false, VaVorTest::Ds64TableLength},
        {"after 63 chunks", 63, false, VaVorTest::Ds64TableLength},
        {"after 64 chunks", 64, false, VaVorTest::Ds64TableLength},
        {"after 65 chunks", 65, false, VaVorTest::Ds64TableLength},
        {"after 1,000 chunks", 1000, false, VaVorTest::Ds64TableLength},
        {"after the data", 0, true, VaVorTest::Ds64TableLength},
        {"after the data, behind a ds64 chunk of 24 bytes", 0, true, {}},
        {"after 65 chunks without pad bytes", 65, false, VaVorTest::Ds64TableLength, false, true}};
    for (const VaVorTest::LongDs64& ds64 : VaVorTest::LongDs64s())
        places.push_back({std::string("behind ") + ds64.Name, 0, false, ds64.Tail, true});
    const bool platformStarted = StartSoundConverterPlatform() == 0;
    for (const VaVorTest::ContainerPair& layout : MisreadLayouts) {
        const VaVorTest::Bytes wave = VaVorTest::ContainerPairWave(layout, {500, 640}, 0.5, 44100, 441);
        for (const std::string form : {"RIFF", "RF64", "BW64", "Wave64"})
            for (const Place& place : places) {
                const bool ds64 = form == "RF64" || form == "BW64";
                // The walk past a long "ds64" chunk, or past chunks without pad bytes, does not depend on
                // the samples behind it.
                const bool walkLayout = &layout == &MisreadLayouts[0] || &layout == &MisreadLayouts[3];
                if ((form == "Wave64" && place.DataFirst) || (place.LongDs64 && !(ds64 && walkLayout)) ||
                    (place.Unpadded &&
                     !((form == "RIFF" || form == "RF64") && &layout == &MisreadLayouts[0])))
                    continue;
                SCOPED_TRACE(std::string(layout.Name) + ", " + form + ", " + place.Name);
                const VaVorTest::Bytes file = VaVorTest::WaveLaidOut(
                    wave, form.c_str(), place.Fillers, place.DataFirst, place.Ds64Tail, !place.Unpadded);
                const bool waveDecoder =
                    !layout.Extensible && (form == "RIFF" || form == "RF64") && !place.DataFirst;
                if (!waveDecoder && ds64 && place.Ds64Tail.size() % 2 != 0) {
                    VaVorTest::MemoryConverter refused(file);
                    EXPECT_FALSE(refused.Opened());
                    continue;
                }
                ExpectLayoutDecoded(layout, file,
                                    waveDecoder ? SOUND_CONVERTER_KIND_WAVE
                                                : SOUND_CONVERTER_KIND_MEDIA_FOUNDATION);
            }
        // FFmpeg takes the last of a Wave64 file's format chunks: one before it of the containers' own
        // bits (which FFmpeg would read right as it stands) does not hide it.
        SCOPED_TRACE(std::string(layout.Name) + ", Wave64 of two format chunks");
        VaVorTest::Bytes twoFormats = VaVorTest::WaveLaidOut(wave, "Wave64", 0), first;
        VaVorTest::PutWave64Chunk(first, "fmt ",
                                  VaVorTest::FormatBody(1, 2, 44100, layout.Container / 4, layout.Container));
        twoFormats.insert(twoFormats.begin() + 40, first.begin(), first.end());
        for (int b = 0; b < 8; ++b)
            twoFormats[16 + b] = static_cast<unsigned char>(twoFormats.size() >> (8 * b));
        ExpectLayoutDecoded(layout, twoFormats, SOUND_CONVERTER_KIND_MEDIA_FOUNDATION);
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
