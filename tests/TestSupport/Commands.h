#pragma once

// Shell commands run by tests: quoting a word, running a command for its exit code, and running
// one with what it writes captured.

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <cstdlib>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace TestSupport {

// The text as one shell word in single quotes.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The words that run a command of the player's for at most the given seconds: it is asked to end
// then (SIGTERM), and killed 10 s later, as a frozen player never reads the quit event that SDL makes
// of SIGTERM. A run that ends so exits with 124 or 137.
inline std::string TimeLimited(int seconds) {
    return "timeout -k 10 " + std::to_string(seconds) + " ";
}

// The exit code of a shell command, or -1 when it did not exit normally.
inline int RunCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct CommandRun {
    int ExitCode = -1; // as RunCommand gives it
    std::string Output, Errors;
};

// Runs a shell command with its standard output and error captured apart (a command that ends
// with "2>&1" has both in Output).
inline CommandRun RunCapturing(const std::string& command) {
    const TempFolder capture("zolk-command");
    const std::string output = capture.File("output"), errors = capture.File("errors");
    CommandRun run;
    run.ExitCode = RunCommand("(" + command + "\n) >" + Quote(output) + " 2>" + Quote(errors));
    run.Output = ReadText(output);
    run.Errors = ReadText(errors);
    return run;
}

// Starts a shell command in the background: its process id, or -1. The command's last step should
// exec the program the caller waits for (a player), so that the process id is the program's.
inline pid_t StartInBackground(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
        return -1;
    return pid;
}

} // namespace TestSupport
