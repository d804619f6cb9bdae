// The quit signals: SIGINT and SIGTERM note a quit request, except a signal the program was
// started with ignored, which stays ignored. Each case runs in a child process that starts with
// its signals ignored, installs the handlers and sends itself signals in turn.
#include "platform/win32/Win32QuitSignal.h"

#include "tests/TestSupport/ChildProcess.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace {

TEST(QuitSignals, ASignalStartedIgnoredStaysIgnoredAndTheOtherStillQuits) {
    struct SIGNAL_CASE {
        const char* Name;
        std::vector<int> Ignored; // ignored as the program starts
        std::vector<int> Sent;
        // After each signal sent: "running" without a quit request, "quit" with one.
        std::string Expected;
    } cases[] = {
        {"nothing ignored, SIGINT", {}, {SIGINT}, "running quit"},
        {"SIGINT ignored", {SIGINT}, {SIGINT, SIGINT, SIGTERM}, "running running running quit"},
        {"SIGTERM ignored", {SIGTERM}, {SIGTERM, SIGINT}, "running running quit"},
        {"both ignored", {SIGINT, SIGTERM}, {SIGINT, SIGTERM}, "running running running"},
    };
    const TestSupport::TempFolder folder("zolk-quit-signals");
    for (const SIGNAL_CASE& c : cases) {
        const std::optional<std::string> said = TestSupport::InChildProcess(
            folder.File("report.txt"),
            [&] {
                for (const int signal : {SIGINT, SIGTERM}) std::signal(signal, SIG_DFL);
                for (const int signal : c.Ignored) std::signal(signal, SIG_IGN);
                Win32::InstallQuitSignalHandlers();
                return true;
            },
            [&] {
                std::string report = Win32::QuitSignalled() ? "quit" : "running";
                for (const int signal : c.Sent) {
                    std::raise(signal);
                    report += Win32::QuitSignalled() ? " quit" : " running";
                }
                return report;
            });
        EXPECT_EQ(said.value_or("ended by a signal"), c.Expected) << c.Name;
    }
}

} // namespace
