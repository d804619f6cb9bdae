// The tools' listings, reports and dumps on the standard output: one that cannot be written (the
// standard output on a full device) ends the run with status 1 and says why on the error output.
#include "tests/Library/Main/SoundOutputTestSupport.h"
#include "tests/Library/Main/VaArchiveTestSupport.h"
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/tools/OutputObstacles.h"
#include "tools/gamejson/GameJson.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

using TestSupport::Quote;

// Runs each tool as a process of its own through the shell, with its standard output redirected to
// one full-device node that all the cases share. The three tool macros must all be defined: with
// one missing, the whole test is skipped.
TEST(ToolReports, AReportThatCannotBeWrittenSaysWhy) {
#if defined(ZOLK_ARCHIVE_TOOL) && defined(ZOLK_SOUND_TOOL) && defined(ZOLK_DATA_TOOL)
    const TestSupport::TempFolder temp("tool-reports");
    const fs::path full = temp.Path() / "full";
    if (!OutputObstacles::Place(OutputObstacles::Kind::FullDevice, full, {}))
        GTEST_SKIP() << "a device node needs root";
    // The inputs are built to be ones their tools accept: a run that stopped at its input would
    // never reach the write that is tested here, and the expected message would be missing.
    TestSupport::WriteBytes(temp.File("tone.wav"),
                            VaVorTest::PcmWave(1, 8000, 16, VaVorTest::Tone(100, 1, 440, 8000)));
    TestSupport::WriteBytes(temp.File("list.zolk"), ArchiveTest::PatchedArchive({{"A.TXT"}}, {}));
    TestSupport::WriteBytes(temp.File("Map001.mps"),
                            GameJson::BuildDataFile(GameJson::Json{{"Data", GameJson::Json::object()}},
                                                    GameJson::FileKind::Map, "map"));
    const struct {
        const char* Tool;
        // Goes into the shell command as it stands, so each path in it is quoted here already.
        std::string Arguments;
        const char* Said;
    } cases[] = {
        {ZOLK_SOUND_TOOL, "decode " + Quote(temp.File("tone.wav")) + " " + Quote(temp.File("out.wav")),
         "zolk-sound: cannot write the report: No space left on device"},
        {ZOLK_ARCHIVE_TOOL, "list " + Quote(temp.File("list.zolk")),
         "zolk-archive: cannot write the listing: No space left on device"},
        {ZOLK_DATA_TOOL, "dump " + Quote(temp.File("Map001.mps")),
         "zolk-data: cannot write the dump: No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Said);
        // The redirection covers only the standard output, which leaves the error output to be
        // captured. A tool that hangs is killed after 60 seconds; timeout then ends with 137, not
        // 1, so the status check fails instead of the test blocking.
        const TestSupport::CommandRun run = TestSupport::RunCapturing(
            "timeout -s KILL 60 " + Quote(c.Tool) + " " + c.Arguments + " >" + Quote(full.string()));
        EXPECT_EQ(run.ExitCode, 1) << run.Errors;
        EXPECT_NE(run.Errors.find(c.Said), std::string::npos) << run.Errors;
        // The next case writes to the same node: had a regular file taken its place, that write
        // would succeed and the case would prove nothing.
        EXPECT_TRUE(OutputObstacles::StillThere(OutputObstacles::Kind::FullDevice, full));
    }
#else
    GTEST_SKIP() << "the tools are not built";
#endif
}

} // namespace
