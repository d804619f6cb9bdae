#pragma once

// A fresh folder of a test's own under the system's temporary folder, removed with everything in
// it when the object goes (at the end of its scope, also after a failed check; a function's static
// one at the process's exit). Other builds run the same tests at the same time, so every folder
// has a name of its own: "<prefix>-XXXXXX". Needs no test framework: benchmarks use it as well.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace TestSupport {

class TempFolder {
public:
    enum Role {
        Plain,
        // The folder is the process's current folder while the object lives; the folder that was
        // current comes back before it is removed.
        CurrentFolder,
    };

    // Made in parent, the system's temporary folder unless named. Throws std::runtime_error when
    // the folder cannot be made.
    explicit TempFolder(std::string_view prefix = "zolk-test", Role role = Plain,
                        const std::filesystem::path& parent = {})
        : maker_(getpid()) {
        const std::filesystem::path in = parent.empty() ? std::filesystem::temp_directory_path() : parent;
        std::string pattern = (in / prefix).string() + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                     std::strerror(errno));
        path_ = std::filesystem::canonical(pattern);
        if (role == CurrentFolder) {
            previous_ = std::filesystem::current_path();
            std::filesystem::current_path(path_);
        }
    }
    // A child process that ends through the exit handlers (a death test that calls exit) leaves
    // the folder to the process that made it.
    ~TempFolder() {
        if (getpid() != maker_) return;
        std::error_code error;
        if (!previous_.empty()) std::filesystem::current_path(previous_, error);
        std::filesystem::remove_all(path_, error);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // The folder's absolute path, with no link in it and no trailing "/".
    const std::filesystem::path& Path() const { return path_; }
    // The folder as the engine holds folders: with a trailing "/".
    std::string Slashed() const { return path_.string() + "/"; }
    // The path of a file (or folder) inside it; name may hold "/".
    std::string File(std::string_view name) const { return Slashed().append(name); }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
    pid_t maker_;
};

} // namespace TestSupport
