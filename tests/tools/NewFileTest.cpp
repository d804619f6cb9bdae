// A tool's output file (tools/files/NewFile.h): a write that fails says what happened, the system's
// reason when a system call failed (a disk's input/output error too) and that the content could
// not be made when the writer itself failed; a device that something else took the place of
// between its check and its write is not written through, and the failure says so.
#include "files/NewFile.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/tools/OutputObstacles.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The temporary folder, held open for the writes.
class ToolOutputFolder {
public:
    ToolOutputFolder() : fd_(open(temp_.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    ~ToolOutputFolder() { close(fd_); }
    int Fd() const { return fd_; }
    fs::path Path() const { return temp_.Path(); }

private:
    const TestSupport::TempFolder temp_{"tool-output"};
    const int fd_;
};

TEST(ToolNewFile, AFailedWriteSaysWhatHappened) {
    const ToolOutputFolder folder;
    const struct {
        const char* Name;
        int Errno; // the writer's failure
        const char* Said;
    } cases[] = {
        {"a disk's input/output error", EIO, "Input/output error"},
        {"a full disk", ENOSPC, "No space left on device"},
        {"a content that could not be made", 0, ToolFiles::ContentNotMade},
    };
    // Into a new file, and into a device taken as a stream (a node made where the process may).
    const fs::path device = folder.Path() / "null";
    const bool deviceMade = OutputObstacles::Place(OutputObstacles::Kind::NullDevice, device, {});
    for (const char* name : {"new.dat", "null"}) {
        if (std::string(name) == "null" && !deviceMade) continue;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + " into " + name);
            std::string failure;
            EXPECT_FALSE(ToolFiles::WriteNewFileAt(
                folder.Fd(), name,
                [&c](int) {
                    errno = c.Errno;
                    return false;
                },
                &failure));
            EXPECT_EQ(failure, c.Said);
        }
    }
    EXPECT_FALSE(fs::exists(folder.Path() / "new.dat"));
    if (deviceMade) {
        EXPECT_TRUE(OutputObstacles::StillThere(OutputObstacles::Kind::NullDevice, device));
    }
}

// A copy's source is judged a regular file before it is copied: what took its place since is not
// read, and the copy says that its content could not be made.
TEST(ToolNewFile, ACopyWhoseSourceWasReplacedSaysItsContentCouldNotBeMade) {
    const ToolOutputFolder folder;
    const fs::path source = folder.Path() / "source.png", elsewhere = folder.Path() / "elsewhere.png";
    TestSupport::WriteText(elsewhere, "elsewhere");
    const struct {
        const char* Name;
        OutputObstacles::Kind By;
    } cases[] = {{"by a FIFO", OutputObstacles::Kind::Fifo},
                 {"by a link", OutputObstacles::Kind::LinkOutside},
                 {"by a folder", OutputObstacles::Kind::Folder}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove_all(source);
        ASSERT_TRUE(OutputObstacles::Place(c.By, source, elsewhere));
        std::string failure;
        EXPECT_FALSE(ToolFiles::WriteNewFileAt(
            folder.Fd(), "copy.png", [&source](int out) { return ToolFiles::CopyFileInto(source, out); },
            &failure));
        EXPECT_EQ(failure, ToolFiles::ContentNotMade);
        EXPECT_FALSE(fs::exists(folder.Path() / "copy.png"));
    }
}

TEST(ToolNewFile, ADeviceReplacedAfterItsCheckIsNotWrittenThrough) {
    const ToolOutputFolder folder;
    const fs::path device = folder.Path() / "out.wav", outside = folder.Path() / "outside.txt";
    enum class Replacement { File, LinkToAFileElsewhere, FifoWithoutReader };
    const struct {
        Replacement By;
        const char* Name;
    } cases[] = {{Replacement::File, "by a file"},
                 {Replacement::LinkToAFileElsewhere, "by a link to a file elsewhere"},
                 {Replacement::FifoWithoutReader, "by a FIFO that no one reads"}};
    for (const auto& [replacement, name] : cases) {
        SCOPED_TRACE(name);
        fs::remove(device);
        if (!OutputObstacles::Place(OutputObstacles::Kind::NullDevice, device, {}))
            GTEST_SKIP() << "a device node needs root";
        int descriptor = -1;
        const ToolFiles::OutputPlace place = ToolFiles::JudgeOutputPlace(folder.Fd(), "out.wav", &descriptor);
        ASSERT_EQ(place, ToolFiles::OutputPlace::Device);
        TestSupport::WriteText(outside, "the user's");
        fs::remove(device);
        if (replacement == Replacement::LinkToAFileElsewhere)
            fs::create_symlink(outside, device);
        else if (replacement == Replacement::File)
            fs::copy_file(outside, device);
        else
            ASSERT_TRUE(OutputObstacles::Place(OutputObstacles::Kind::Fifo, device, {}));
        std::string failure;
        EXPECT_FALSE(ToolFiles::WriteAsJudged(folder.Fd(), "out.wav", place, descriptor,
                                              ToolFiles::BytesWriter("new", 3), &failure));
        EXPECT_EQ(failure, ToolFiles::ReplacedSinceChecked);
        if (replacement != Replacement::FifoWithoutReader) {
            EXPECT_EQ(TestSupport::ReadText(device), "the user's");
        }
        EXPECT_EQ(TestSupport::ReadText(outside), "the user's");
    }
}

} // namespace
