#pragma once

// A test's body run where the mounts it makes are its own: a child process with a mount namespace of
// its own, so that a small file system mounted over a test's folder (a full disk, a bind mount) goes
// with the child and never stays on the machine.

#include "tests/TestSupport/ChildProcess.h"

#include <sched.h>
#include <sys/mount.h>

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
    return InChildProcess(
        report,
        [] {
            return unshare(CLONE_NEWNS) == 0 &&
                   mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        },
        body);
}

} // namespace TestSupport
