#pragma once

// A test's body run in a child process set up as the test needs (a mount namespace of its own, a
// limit of open files), so that what the set-up changes goes with the child: what the body says
// comes back through a file.

#include "tests/TestSupport/FileContents.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace TestSupport {

// Runs setUp and then body in a child process: what body says (passed through the file report), or
// nullopt when setUp failed (false) or the child could not start or ended otherwise.
inline std::optional<std::string> InChildProcess(const std::filesystem::path& report,
                                                 const std::function<bool()>& setUp,
                                                 const std::function<std::string()>& body) {
    std::filesystem::remove(report);
    const pid_t child = fork();
    if (child == 0) {
        if (!setUp()) _exit(9);
        WriteText(report, body());
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return ReadText(report);
}

} // namespace TestSupport
