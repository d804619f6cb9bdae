// The tools' input reading: a folder is refused, and an input is read up to a limit and no
// further, whether it is a file, an endless device or a FIFO; both ways of reading (whole, and as
// a stream a parser reads) agree.
#include "files/InputFile.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/tools/FifoFeeder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <istream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t InputLimit = 64 * 1024;

TEST(ToolInputFile, InputsAreReadUpToTheLimit) {
    const TestSupport::TempFolder temp("tool-input");
    const fs::path fifo = temp.Path() / "input.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    TestSupport::WriteText(temp.Path() / "at-limit.bin", std::string(InputLimit, 'x'));
    TestSupport::WriteText(temp.Path() / "past-limit.bin", std::string(InputLimit + 1, 'x'));
    const struct {
        const char* Name;
        fs::path Path;
        std::size_t Fed; // through the FIFO
        bool Read;       // to its end, within the limit
    } cases[] = {
        {"a file at the limit", temp.Path() / "at-limit.bin", 0, true},
        {"a file past the limit", temp.Path() / "past-limit.bin", 0, false},
        {"an endless device", "/dev/zero", 0, false},
        {"a FIFO fed to the limit", fifo, InputLimit, true},
        {"a FIFO fed past the limit", fifo, InputLimit + 1000, false},
    };
    for (const bool whole : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (whole ? ", read whole" : ", read as a stream"));
            std::unique_ptr<FifoFeeder> feeder;
            if (c.Fed > 0) feeder = std::make_unique<FifoFeeder>(fifo, std::vector<std::uint8_t>(c.Fed, 'x'));
            ToolFiles::InputFile input;
            std::string failure;
            ASSERT_TRUE(input.Open(c.Path, &failure)) << failure;
            if (whole) {
                std::vector<std::uint8_t> bytes;
                EXPECT_EQ(input.ReadAll(InputLimit, &bytes, &failure), c.Read);
                EXPECT_EQ(bytes.size(), c.Read ? InputLimit : 0u);
                EXPECT_EQ(failure, c.Read ? "" : ToolFiles::LargerThan(InputLimit));
            } else {
                ToolFiles::LimitedInputBuffer buffer(input, InputLimit);
                std::istream in(&buffer);
                const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                EXPECT_EQ(text.size(), InputLimit);
                EXPECT_EQ(buffer.TooLarge(), !c.Read);
                EXPECT_EQ(buffer.Failure(), "");
            }
        }
    }
    // A folder is refused by name.
    ToolFiles::InputFile folder;
    std::string failure;
    EXPECT_FALSE(folder.Open(temp.Path(), &failure));
    EXPECT_EQ(failure, ToolFiles::FolderGiven);
}

} // namespace
