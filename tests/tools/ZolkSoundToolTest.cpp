// Runs the built zolk-sound: a WAVE file decodes to the same file; its output is written as a new
// file, never through what stands under the name, and a failed write says so; inputs that are a
// folder or never end are refused with a message.
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"
#include "tests/tools/FifoFeeder.h"
#include "tests/tools/OutputObstacles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

// Whatever stands under the output's name is replaced by the decoded file, never opened: a FIFO
// does not block the tool, a device is not written into, a file outside that a hard or symbolic
// link names keeps its content. A folder there is refused.
TEST_F(ZolkSoundTool, WhatStandsInTheOutputsPlaceIsReplacedNotWrittenThrough) {
    const fs::path outside = root_ / "outside.txt";
    const fs::path output = root_ / "out" / "tone-out.wav";
    for (const OutputObstacles::OBSTACLE& obstacle : OutputObstacles::All) {
        SCOPED_TRACE(obstacle.Name);
        TestSupport::WriteText(outside, "outside");
        fs::remove_all(output.parent_path());
        fs::create_directories(output.parent_path());
        ASSERT_TRUE(OutputObstacles::Place(obstacle.What, output, outside));
        std::string message;
        const int status = Decode(Quote(input_.string()) + " " + Quote(output.string()), &message);
        EXPECT_EQ(TestSupport::ReadText(outside), "outside");
        if (obstacle.What == OutputObstacles::Kind::Folder) {
            EXPECT_EQ(status, 1) << message;
            EXPECT_NE(message.find("cannot write " + output.string() + ": a folder stands in its place"),
                      std::string::npos)
                << message;
            continue;
        }
        EXPECT_EQ(status, 0) << message;
        EXPECT_NE(message.find("WAVE, 1 channels, 8000 Hz, 16 bits, 2000 bytes"), std::string::npos)
            << message;
        // Read only a regular file: the test must not block on a FIFO either. A plain WAVE file
        // decodes to itself.
        const bool replaced = fs::is_regular_file(fs::symlink_status(output));
        EXPECT_TRUE(replaced);
        if (replaced) {
            EXPECT_EQ(TestSupport::ReadBytes(output), wave_);
        }
        // Nothing is left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(output.parent_path()), fs::directory_iterator()), 1);
    }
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

} // namespace
