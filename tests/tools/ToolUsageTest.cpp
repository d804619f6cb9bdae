// Every tool of the project (the programs and the scripts of tools/), asked for its usage with
// --help (or -h, also after other arguments), prints the usage it refuses a wrong call with, on the
// standard output with status 0, and writes nothing: no file or folder of the name the option would
// have been taken for, nor any other.
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

using TestSupport::Quote;

// The tools of tools/: each program's source (one with a main) by its name, each script (one that
// starts with "#!") by its file name.
std::set<std::string> ToolsOfTheTree() {
    std::set<std::string> tools;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(ZOLK_SOURCE_DIR) / "tools")) {
        const fs::path& path = entry.path();
        if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".py")) continue;
        const std::string text = TestSupport::ReadText(path);
        if (path.extension() == ".cpp" && text.find("\nint main(") != std::string::npos)
            tools.insert(path.stem().string());
        else if (path.extension() == ".py" && text.starts_with("#!"))
            tools.insert(path.filename().string());
    }
    return tools;
}

TEST(ToolUsage, EveryToolAnswersHelpWithItsUsageAndWritesNothing) {
#if defined(ZOLK_ARCHIVE_TOOL) && defined(ZOLK_DATA_TOOL) && defined(ZOLK_GAMEBUILD_TOOL) &&                 \
    defined(ZOLK_SOUND_TOOL) && defined(ZOLK_SHADERPACK_TOOL) && defined(ZOLK_SAMPLE_MOVIE_TOOL) &&          \
    defined(ZOLK_SAMPLE_SOUNDS_TOOL) && defined(ZOLK_CODEPAGE_TOOL) && defined(ZOLK_MESSAGE_TABLE_TOOL)
    const std::string scripts = std::string(ZOLK_SOURCE_DIR) + "/tools/";
    const struct {
        std::string Name;
        std::string Command;
        const char* Arguments; // that a call with -h after them would otherwise take
    } tools[] = {
        {"codepage-gen", Quote(ZOLK_CODEPAGE_TOOL), "OUT"},
        {"message-table-gen", Quote(ZOLK_MESSAGE_TABLE_TOOL), "IN OUT"},
        {"zolk-archive", Quote(ZOLK_ARCHIVE_TOOL), "pack IN OUT"},
        {"zolk-data", Quote(ZOLK_DATA_TOOL), "dump IN"},
        {"zolk-gamebuild", Quote(ZOLK_GAMEBUILD_TOOL), "IN OUT"},
        {"zolk-sample-movie", Quote(ZOLK_SAMPLE_MOVIE_TOOL), "OUT"},
        {"zolk-sample-sounds", Quote(ZOLK_SAMPLE_SOUNDS_TOOL), "OUT"},
        {"zolk-shaderpack", Quote(ZOLK_SHADERPACK_TOOL), "OUT"},
        {"zolk-sound", Quote(ZOLK_SOUND_TOOL), "decode IN OUT"},
        // -B: python3 leaves no compiled module beside the scripts.
        {"make-sample-art.py", "python3 -B " + Quote(scripts + "make-sample-art.py"), "OUT"},
        {"make-sample-frame.py", "python3 -B " + Quote(scripts + "make-sample-frame.py"), "OUT"},
        {"make-test-font.py", "python3 -B " + Quote(scripts + "make-test-font.py"), "OUT"},
    };
    std::set<std::string> named;
    for (const auto& tool : tools) named.insert(tool.Name);
    EXPECT_EQ(named, ToolsOfTheTree()) << "a tool of tools/ is missing here";

    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.Name);
        const TestSupport::TempFolder temp("zolk-tool-usage");
        const std::string in = "cd " + Quote(temp.Path().string()) + " && " + tool.Command + " ";
        // More arguments than any tool takes: the usage on the error output.
        const TestSupport::CommandRun refused = TestSupport::RunCapturing(in + "A B C D");
        EXPECT_EQ(refused.ExitCode, 2);
        EXPECT_EQ(refused.Errors.rfind("usage:", 0), 0u) << refused.Errors;
        EXPECT_EQ(refused.Output, "");
        for (const std::string& arguments : {std::string("--help"), std::string(tool.Arguments) + " -h"}) {
            SCOPED_TRACE(arguments);
            const TestSupport::CommandRun run = TestSupport::RunCapturing(in + arguments);
            EXPECT_EQ(run.ExitCode, 0) << run.Errors;
            EXPECT_EQ(run.Output, refused.Errors);
            EXPECT_EQ(run.Errors, "");
        }
        EXPECT_TRUE(fs::is_empty(temp.Path())) << "the tool wrote into its folder";
    }
#else
    GTEST_SKIP() << "the tools are not built";
#endif
}

} // namespace
