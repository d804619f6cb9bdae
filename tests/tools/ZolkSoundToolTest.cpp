// Runs the built zolk-sound: a WAVE file decodes to the same file; its output is written as a new
// file, never through what stands under the name (but into a device or the standard output as a
// stream), and a failed write says so; inputs that are a folder or never end are refused with a
// message, and so are sounds longer than a WAVE file holds (the decode run in process) and files
// that hold no sound, and headers the player refuses. Samples in containers wider than their bits
// decode to their tones.
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"
#include "tests/engine/frame/CapturedTones.h"
#include "tests/tools/FifoFeeder.h"
#include "tests/tools/OutputObstacles.h"
#include "tools/sound/SoundToWave.h"

#include "../Library/Main/SoundEncoders.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using TestSupport::Quote;

#ifdef ZOLK_SOUND_TOOL
const char* const SoundTool = ZOLK_SOUND_TOOL;
#else
const char* const SoundTool = nullptr;
#endif

void PutLittle(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A WAVE file of 16-bit mono PCM at 8000 Hz: a tone of `samples` samples, written field by field.
std::vector<std::uint8_t> ToneWave(int samples) {
    std::vector<std::uint8_t> pcm;
    for (int i = 0; i < samples; ++i)
        PutLittle(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(8000 * std::sin(i / 7.0))), 2);
    std::vector<std::uint8_t> file = {'R', 'I', 'F', 'F'};
    PutLittle(file, static_cast<std::uint32_t>(36 + pcm.size()), 4);
    for (const char c : std::string("WAVEfmt ")) file.push_back(static_cast<std::uint8_t>(c));
    PutLittle(file, 16, 4);
    PutLittle(file, 1, 2);     // PCM
    PutLittle(file, 1, 2);     // channels
    PutLittle(file, 8000, 4);  // samples per second
    PutLittle(file, 16000, 4); // bytes per second
    PutLittle(file, 2, 2);     // block
    PutLittle(file, 16, 2);    // bits
    for (const char c : std::string("data")) file.push_back(static_cast<std::uint8_t>(c));
    PutLittle(file, static_cast<std::uint32_t>(pcm.size()), 4);
    file.insert(file.end(), pcm.begin(), pcm.end());
    return file;
}

class ZolkSoundTool : public testing::Test {
protected:
    void SetUp() override {
        if (!SoundTool) GTEST_SKIP() << "the sound tool is not built";
        TestSupport::WriteBytes(input_, wave_);
    }

    // The tool's exit code (137 when it ran out of its time), both outputs together in *output.
    int Decode(const std::string& arguments, std::string* output = nullptr, const std::string& prefix = "") {
        const TestSupport::CommandRun run = TestSupport::RunCapturing(
            prefix + "timeout -s KILL 30 " + Quote(SoundTool) + " decode " + arguments + " 2>&1");
        if (output) *output = run.Output;
        return run.ExitCode;
    }

    const TestSupport::TempFolder temp_{"zolk-sound-tool"};
    const fs::path root_ = temp_.Path();
    const fs::path input_ = root_ / "tone.wav";
    const std::vector<std::uint8_t> wave_ = ToneWave(1000);
};

// Whatever stands under the output's name is replaced by the decoded file, never opened (a FIFO
// does not block the tool, a file outside that a hard or symbolic link names keeps its content),
// except a device, which takes the sound as a stream and stays, and a link to the standard output,
// which writes there. A folder or a socket there is refused. What a killed write left in the
// output's folder goes, unless a live write holds it.
TEST_F(ZolkSoundTool, WhatStandsInTheOutputsPlaceIsReplacedNotWrittenThrough) {
    const fs::path outside = root_ / "outside.txt";
    const fs::path output = root_ / "out" / "tone-out.wav";
    const fs::path leftover = output.parent_path() / ".zolk-new-0123456789abcdef";
    const fs::path held = output.parent_path() / ".zolk-new-fedcba9876543210";
    for (const OutputObstacles::OBSTACLE& obstacle : OutputObstacles::All) {
        SCOPED_TRACE(obstacle.Name);
        TestSupport::WriteText(outside, "outside");
        fs::remove_all(output.parent_path());
        fs::create_directories(output.parent_path());
        if (!OutputObstacles::Place(obstacle.What, output, outside)) {
            ASSERT_NE(geteuid(), 0u) << "not made";
            continue; // a device node needs root
        }
        TestSupport::WriteText(leftover, "killed");
        TestSupport::WriteText(held, "in use");
        const int holder = open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(holder, LOCK_EX), 0);
        std::string message;
        const int status = Decode(Quote(input_.string()) + " " + Quote(output.string()), &message);
        close(holder);
        EXPECT_EQ(TestSupport::ReadText(outside), "outside");
        if (OutputObstacles::CheckRun(obstacle, output, status, message)) {
            // A plain WAVE file decodes to itself.
            EXPECT_EQ(TestSupport::ReadBytes(output), wave_);
        }
        if (obstacle.What == OutputObstacles::Kind::OwnOutput) {
            // The test's capture of the standard output is a file: its sizes are written at its start.
            EXPECT_EQ(message.substr(0, wave_.size()), std::string(wave_.begin(), wave_.end()));
        }
        if (status == 0) {
            EXPECT_NE(message.find("WAVE, 1 channels, 8000 Hz, 16 bits, 2000 bytes"), std::string::npos)
                << message;
        }
        // Nothing is left beside it but the held write's file.
        EXPECT_FALSE(fs::exists(leftover));
        EXPECT_TRUE(fs::exists(held));
        EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), fs::directory_iterator()), 2);
    }
}

// A stream that cannot be written again at its start (a pipe) still gets the sound's sizes in its
// header, the sound read once to count them, and the report goes to the error output when the sound
// takes the standard output. A sound longer than a WAVE file holds (a limit the decode in process
// lowers) is refused with its reason, and no file is made; one at the limit is written, also into a
// pipe.
TEST_F(ZolkSoundTool, TheSoundsSizesAreWrittenToAStreamAndLimited) {
    const fs::path link = root_ / "stdout-link.wav", piped = root_ / "piped.wav", status = root_ / "status";
    ASSERT_TRUE(OutputObstacles::Place(OutputObstacles::Kind::OwnOutput, link, {}));
    const TestSupport::CommandRun run =
        TestSupport::RunCapturing("{ timeout -s KILL 30 " + Quote(SoundTool) + " decode " +
                                  Quote(input_.string()) + " " + Quote(link.string()) + "; echo $? >" +
                                  Quote(status.string()) + "; } | cat >" + Quote(piped.string()));
    EXPECT_EQ(TestSupport::ReadText(status), "0\n") << run.Errors;
    EXPECT_EQ(TestSupport::ReadBytes(piped), wave_);
    EXPECT_NE(run.Errors.find("WAVE, 1 channels, 8000 Hz, 16 bits, 2000 bytes"), std::string::npos)
        << run.Errors;
    EXPECT_TRUE(fs::is_symlink(link));

    int pipe[2];
    ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
    const fs::path intoPipe = root_ / "pipe-link.wav", tooLong = root_ / "too-long.wav";
    fs::create_symlink("/proc/self/fd/" + std::to_string(pipe[1]), intoPipe);
    const SoundTool::DECODE_RESULT atLimit =
        SoundTool::DecodeToWave({input_.string(), intoPipe.string(), 1 << 20, 2000});
    close(pipe[1]);
    EXPECT_EQ(atLimit.Failure, "");
    EXPECT_EQ(atLimit.Report, input_.string() + ": WAVE, 1 channels, 8000 Hz, 16 bits, 2000 bytes");
    std::vector<std::uint8_t> read(wave_.size() + 1);
    EXPECT_EQ(::read(pipe[0], read.data(), read.size()), static_cast<ssize_t>(wave_.size()));
    read.resize(wave_.size());
    EXPECT_EQ(read, wave_);
    close(pipe[0]);
    const SoundTool::DECODE_RESULT pastLimit =
        SoundTool::DecodeToWave({input_.string(), tooLong.string(), 1 << 20, 1999});
    EXPECT_EQ(pastLimit.Failure, "cannot write " + tooLong.string() +
                                     ": the sound holds more than 1999 bytes, the most a WAVE file holds");
    EXPECT_FALSE(fs::exists(tooLong));
}

// A write that fails, also one that fails only when the file is flushed at its end (a full disk),
// ends with status 1 and its reason, and leaves no file.
TEST_F(ZolkSoundTool, AFailedWriteIsReported) {
    const fs::path output = root_ / "full.wav";
    std::string message;
    EXPECT_EQ(Decode(Quote(input_.string()) + " " + Quote(output.string()), &message,
                     DataTest::FullDiskShellPrefix(1)),
              1)
        << message;
    EXPECT_NE(message.find("cannot write " + output.string()), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(output));
}

// A folder as input is refused by name; an input that never ends (a device, a FIFO) is refused at
// the input limit while it is read. A FIFO that ends is read.
TEST_F(ZolkSoundTool, InputsThatAreFoldersOrNeverEndAreRefused) {
    constexpr std::size_t Limit = 1 << 20;
    const std::string limit = "--max-input " + std::to_string(Limit) + " ";
    const fs::path fifo = root_ / "input.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    const struct {
        const char* Name;
        std::string Input;
        bool Limited;                  // given the limit (a folder is refused whatever the limit)
        std::vector<std::uint8_t> Fed; // through the FIFO
        const char* Said;              // nullptr: decoded
    } cases[] = {
        {"a folder", root_.string(), false, {}, "it is a folder, not a file"},
        {"an endless device", "/dev/zero", true, {}, "it holds more than 1048576 bytes"},
        {"a FIFO fed past the limit", fifo.string(), true, std::vector<std::uint8_t>(Limit + 1000, 0x5A),
         "it holds more than 1048576 bytes"},
        {"a FIFO fed a sound", fifo.string(), true, wave_, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path output = root_ / "fed.wav";
        fs::remove(output);
        std::unique_ptr<FifoFeeder> feeder;
        if (!c.Fed.empty()) feeder = std::make_unique<FifoFeeder>(fifo, c.Fed);
        std::string message;
        const int status =
            Decode((c.Limited ? limit : "") + Quote(c.Input) + " " + Quote(output.string()), &message);
        feeder.reset();
        if (c.Said) {
            EXPECT_EQ(status, 1) << message;
            EXPECT_NE(message.find("cannot read " + c.Input + ": " + c.Said), std::string::npos) << message;
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(status, 0) << message;
            EXPECT_EQ(TestSupport::ReadBytes(output), wave_);
        }
    }
    // A limit that is not a number of bytes the converter can take is a usage error.
    for (const char* bad : {"0", "-1", "4294967296", "1k"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Decode(std::string("--max-input ") + bad + " " + Quote(input_.string()) + " x.wav"), 2);
    }
}

// A file that holds sound decodes to it: MPEG audio in a WAVE file with an ID3v2 tag at the start of
// its data gives every frame the reference decoder gives. A file from which not one sample can be
// decoded (a PCM WAVE file of its header alone, chained Vorbis of links of headers only) is refused
// with status 1 and its reason, and no output is made.
TEST_F(ZolkSoundTool, AFileThatHoldsNoSoundIsRefusedWithItsReason) {
    using VaVorTest::Bytes;
    const Bytes frames = VaVorTest::EncodeMp3(VaVorTest::TestSignal(2, 44100, 11025), 2, 44100, 128);
    const std::size_t decoded = VaVorTest::ReferenceMp3(frames, 2, 44100).size();
    Bytes tagged = VaVorTest::Id3v2Tag(Bytes(2000, 0));
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    const struct {
        const char* Name;
        Bytes File;
        std::size_t Decoded; // 0: refused
    } cases[] = {
        {"MP3 in WAVE, a tag first", VaVorTest::Mp3InWave(tagged, 2, 44100), decoded},
        {"PCM WAVE, its header alone", VaVorTest::SimpleWave(1, 2, 44100, 4, 16, {}), 0},
        {"Vorbis, links of headers only", VaVorTest::ChainedOgg({{{0}, 22050, 0}, {{0, 0}, 44100, 0}}, false),
         0},
    };
    const fs::path input = root_ / "sound.in", output = root_ / "sound.wav";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TestSupport::WriteBytes(input, std::vector<std::uint8_t>(c.File.begin(), c.File.end()));
        fs::remove(output);
        std::string message;
        const int status = Decode(Quote(input.string()) + " " + Quote(output.string()), &message);
        if (c.Decoded == 0) {
            EXPECT_EQ(status, 1) << message;
            EXPECT_NE(message.find(input.string() + ": the file holds no sound that can be decoded"),
                      std::string::npos)
                << message;
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(status, 0) << message;
            EXPECT_NE(
                message.find("ACM, 2 channels, 44100 Hz, 16 bits, " + std::to_string(c.Decoded) + " bytes"),
                std::string::npos)
                << message;
            EXPECT_EQ(fs::file_size(output), 44 + c.Decoded);
        }
    }
}

// Six channels (mask 0x3F) of 24 valid bits in 32-bit containers, each channel a tone of its own at
// full scale, decode to 16-bit PCM of the six channels, each its own tone at full scale and no other,
// also where the format chunk follows a thousand other chunks and in a Wave64 file.
// A header whose samples no container holds is refused as a file no decoder accepts.
TEST_F(ZolkSoundTool, SamplesInWiderContainersDecodeToTheirTones) {
    const VaVorTest::ContainerPair& pair = VaVorTest::ContainerPairs[0];
    ASSERT_EQ(pair.Container, 32);
    ASSERT_EQ(pair.Bits, 24);
    ASSERT_EQ(pair.Channels, 6);
    constexpr int Frames = 4410;
    const std::vector<double> tones = {500, 640, 780, 920, 1060, 1200};
    const fs::path input = root_ / "containers.wav", output = root_ / "containers-out.wav";
    TestSupport::WriteBytes(input, VaVorTest::ContainerPairWave(pair, tones, 1.0, 44100, Frames));
    std::string message;
    ASSERT_EQ(Decode(Quote(input.string()) + " " + Quote(output.string()), &message), 0) << message;
    EXPECT_NE(message.find("Media Foundation, 6 channels, 44100 Hz, 16 bits, " + std::to_string(Frames * 12) +
                           " bytes"),
              std::string::npos)
        << message;
    const std::vector<std::uint8_t> file = TestSupport::ReadBytes(output);
    ASSERT_GT(file.size(), 44u);
    const std::vector<double> samples =
        VaVorTest::PcmSamples(VaVorTest::Bytes(file.begin() + 44, file.end()), 16);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(Frames) * 6);
    for (std::size_t c = 0; c < 6; ++c) {
        std::vector<float> channel;
        for (std::size_t at = c; at < samples.size(); at += 6)
            channel.push_back(static_cast<float>(samples[at]));
        for (std::size_t t = 0; t < 6; ++t) {
            const std::vector<double> heard = CapturedTones::Amplitudes(channel, 0, channel.size(), tones[t]);
            ASSERT_FALSE(heard.empty());
            EXPECT_NEAR(*std::min_element(heard.begin(), heard.end()), t == c ? 1.0 : 0.0, 0.01)
                << "tone " << tones[t] << " in channel " << c;
            EXPECT_NEAR(*std::max_element(heard.begin(), heard.end()), t == c ? 1.0 : 0.0, 0.01)
                << "tone " << tones[t] << " in channel " << c;
        }
    }

    // The same file with its format chunk after a thousand other chunks, or as a Wave64 file, decodes
    // to the same sound.
    const fs::path laidOut = root_ / "laid-out.wav", laidOutOutput = root_ / "laid-out-out.wav";
    for (const auto& [form, fillers] : {std::pair{"RIFF", 1000}, std::pair{"Wave64", 0}}) {
        SCOPED_TRACE(form);
        TestSupport::WriteBytes(laidOut,
                                VaVorTest::WaveLaidOut(TestSupport::ReadBytes(input), form, fillers));
        EXPECT_EQ(SoundTool::DecodeToWave({laidOut.string(), laidOutOutput.string(), 1 << 20}).Failure, "");
        EXPECT_EQ(TestSupport::ReadBytes(laidOutOutput), file);
        fs::remove(laidOutOutput);
    }

    // The converter refuses every such header alike (PlatformSoundDecoders): one run of the tool
    // shows what it says of them.
    const VaVorTest::RefusedContainer& refused = VaVorTest::RefusedContainers[2];
    ASSERT_STREQ(refused.Name, "valid bits above the container");
    TestSupport::WriteBytes(input, VaVorTest::RefusedContainerWave(refused));
    fs::remove(output);
    EXPECT_EQ(Decode(Quote(input.string()) + " " + Quote(output.string()), &message), 1) << message;
    EXPECT_NE(message.find(input.string() + ": no decoder accepts this file"), std::string::npos) << message;
    EXPECT_FALSE(fs::exists(output));
}

// 16-bit stereo PCM at 48,000 Hz in RF64 files behind "ds64" chunks longer than their fields
// (LongDs64s: one holding a format chunk of mono 8,000 Hz, a table of one entry, an odd size) is decoded
// by the WAVE decoder in its own format, sample for sample.
TEST_F(ZolkSoundTool, AnRf64FileBehindALongDs64ChunkDecodesInItsOwnFormat) {
    constexpr int Frames = 480;
    VaVorTest::Bytes pcm;
    for (int i = 0; i < Frames; ++i) {
        VaVorTest::Put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(i * 61 - 14000)));
        VaVorTest::Put16(pcm, static_cast<std::uint16_t>(static_cast<std::int16_t>(9000 - i * 37)));
    }
    const VaVorTest::Bytes wave = VaVorTest::SimpleWave(1, 2, 48000, 4, 16, pcm);
    const fs::path input = root_ / "long-ds64.wav", output = root_ / "long-ds64-out.wav";
    for (const VaVorTest::LongDs64& ds64 : VaVorTest::LongDs64s()) {
        SCOPED_TRACE(ds64.Name);
        const VaVorTest::Bytes file = VaVorTest::WaveLaidOut(wave, "RF64", 0, false, ds64.Tail);
        TestSupport::WriteBytes(input, std::vector<std::uint8_t>(file.begin(), file.end()));
        fs::remove(output);
        const SoundTool::DECODE_RESULT result =
            SoundTool::DecodeToWave({input.string(), output.string(), 1 << 20});
        ASSERT_EQ(result.Failure, "");
        EXPECT_NE(result.Report.find(": WAVE, 2 channels, 48000 Hz, 16 bits, " + std::to_string(Frames * 4) +
                                     " bytes"),
                  std::string::npos)
            << result.Report;
        const std::vector<std::uint8_t> decoded = TestSupport::ReadBytes(output);
        ASSERT_EQ(decoded.size(), 44 + pcm.size());
        EXPECT_TRUE(std::equal(pcm.begin(), pcm.end(), decoded.begin() + 44));
    }
}

// A WAVE file written by Python's wave module with an odd-sized "LIST" chunk put between its format and
// data chunks without the pad byte (tests/fixtures/sound/make-unpadded-chunk.py) decodes to its 100
// frames of 16-bit stereo at 22,050 Hz, frame i being 300 i - 15,000 on the left and 12,000 - 200 i on
// the right.
TEST_F(ZolkSoundTool, AWaveFileWhoseOddSizedChunkLacksItsPadByteDecodes) {
    const fs::path output = root_ / "unpadded-out.wav";
    const SoundTool::DECODE_RESULT result =
        SoundTool::DecodeToWave({std::string(ZOLK_SOURCE_DIR) + "/tests/fixtures/sound/unpadded-chunk.wav",
                                 output.string(), 1 << 20});
    ASSERT_EQ(result.Failure, "");
    EXPECT_NE(result.Report.find(": WAVE, 2 channels, 22050 Hz, 16 bits, 400 bytes"), std::string::npos)
        << result.Report;
    std::vector<std::uint8_t> expected;
    for (int i = 0; i < 100; ++i) {
        PutLittle(expected, static_cast<std::uint16_t>(static_cast<std::int16_t>(300 * i - 15000)), 2);
        PutLittle(expected, static_cast<std::uint16_t>(static_cast<std::int16_t>(12000 - 200 * i)), 2);
    }
    const std::vector<std::uint8_t> decoded = TestSupport::ReadBytes(output);
    ASSERT_EQ(decoded.size(), 44 + expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded.begin() + 44));
}

// zolk-sound refuses every header the player refuses (OutputHeaders, to which the sound load's test
// holds the player), with the reason, and writes nothing; what the player plays it writes. The tool
// itself ends such a run with status 1.
TEST_F(ZolkSoundTool, AHeaderThePlayerRefusesIsRefusedWithTheReason) {
    const fs::path input = root_ / "header.wav", output = root_ / "header-out.wav";
    for (const VaVorTest::OutputHeader& header : VaVorTest::OutputHeaders) {
        SCOPED_TRACE(header.Name);
        const VaVorTest::Bytes wave = VaVorTest::OutputHeaderWave(header);
        TestSupport::WriteBytes(input, std::vector<std::uint8_t>(wave.begin(), wave.end()));
        fs::remove(output);
        const SoundTool::DECODE_RESULT result =
            SoundTool::DecodeToWave({input.string(), output.string(), 1 << 20});
        if (header.Refused == nullptr) {
            EXPECT_EQ(result.Failure, "");
            EXPECT_TRUE(fs::exists(output));
            continue;
        }
        EXPECT_EQ(
            result.Failure.rfind(input.string() + ": the player does not play this sound's format (", 0), 0u)
            << result.Failure;
        EXPECT_NE(result.Failure.find(header.Refused), std::string::npos) << result.Failure;
        EXPECT_FALSE(fs::exists(output));
    }

    const VaVorTest::OutputHeader& fortyBits = VaVorTest::OutputHeaders[3];
    ASSERT_EQ(fortyBits.Bits, 40);
    const VaVorTest::Bytes wave = VaVorTest::OutputHeaderWave(fortyBits);
    TestSupport::WriteBytes(input, std::vector<std::uint8_t>(wave.begin(), wave.end()));
    std::string message;
    EXPECT_EQ(Decode(Quote(input.string()) + " " + Quote(output.string()), &message), 1) << message;
    EXPECT_NE(message.find(input.string() +
                           ": the player does not play this sound's format (WAVE, 2 channels, "
                           "44100 Hz, 40 bits): its samples"),
              std::string::npos)
        << message;
    EXPECT_FALSE(fs::exists(output));
}

} // namespace
