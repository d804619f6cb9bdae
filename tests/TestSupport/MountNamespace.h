#pragma once

// A test's body run where the mounts it makes are its own: a child process with a mount namespace of
// its own, so that a small file system mounted over a test's folder (a full disk, a bind mount) goes
// with the child and never stays on the machine.

#include "tests/TestSupport/FileContents.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace TestSupport {

// Runs body in a child process with a mount namespace of its own: what body says (passed through
// the file report), or nullopt when the namespace could not be made (the process is no root) or the
// child ended otherwise.
inline std::optional<std::string> InOwnMountNamespace(const std::filesystem::path& report,
                                                      const std::function<std::string()>& body) {
    std::filesystem::remove(report);
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            _exit(9);
        WriteText(report, body());
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return ReadText(report);
}

} // namespace TestSupport
