#pragma once

// Support of the download tests: the local HTTP(S) server of
// download_test_server.py run by python3, certificates made with openssl, zip archives
// (ZipWriter.h), and the extraction journals the process holds.

#include "ZipWriter.h"

#include "data/FileUtilities.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace DownloadTest {

namespace fs = std::filesystem;

using TestSupport::WaitUntil;

// Every file below folder, relative to it, sorted; a link is named as it stands (one to a folder
// with a "/"), and not followed.
inline std::vector<std::string> ListFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(entry.path().lexically_relative(folder).generic_string() +
                        (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// Entries that declare more content than the free space of the folder's disk (a zip bomb: little
// data, huge declared sizes); none when the disk has more room than a zip file can declare.
inline std::vector<ZipEntry> EntriesLargerThanTheFreeSpace(const fs::path& folder) {
    struct statvfs info {};
    // A file system that counts no blocks has no free space to pass.
    if (statvfs(folder.c_str(), &info) != 0 || info.f_blocks == 0) return {};
    const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    constexpr std::uint64_t stated = 0xFFFFFFFFu;
    const std::uint64_t count = free / stated + 2;
    if (count > 60000) return {};
    std::vector<ZipEntry> entries;
    for (std::uint64_t i = 0; i < count; ++i)
        entries.push_back(
            {"bomb" + std::to_string(i) + ".bin", "x", false, false, static_cast<std::uint32_t>(stated)});
    return entries;
}

// Runs a program (found on PATH) to its end with its output dropped; its exit status.
inline int RunQuietly(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A self-signed certificate (P-256) whose subject alternative name is san ("IP:127.0.0.1",
// "DNS:wrong.invalid"); writes name.pem and name.key into folder.
inline void MakeCertificate(const fs::path& folder, const std::string& name, const std::string& san) {
    const int status = RunQuietly(
        {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-days", "2", "-subj", "/CN=zolk test", "-addext", "subjectAltName=" + san, "-keyout",
         (folder / (name + ".key")).string(), "-out", (folder / (name + ".pem")).string()});
    ASSERT_EQ(status, 0) << "openssl could not make a certificate";
}

// The system's Python where it stands (the one the dependencies install): a python3 found first
// on the PATH may be a version manager's shim that costs a second of processor time per start.
inline std::string PythonInterpreter() {
    return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
}

// A certificate with its key, served over HTTPS.
struct ServedCertificate {
    fs::path Certificate, Key;
};

// The local server of download_test_server.py, serving root: over HTTP, or, when certificates are
// given, over HTTPS at a port of its own for each (one process for all, for a start of it costs about
// a tenth of a second of processor time).
class TestServer {
public:
    explicit TestServer(const fs::path& root, const std::vector<ServedCertificate>& certificates = {})
        : root_(root) {
        const fs::path portFile = root / ".port";
        fs::remove(portFile);
        std::vector<std::string> arguments = {PythonInterpreter(),
                                              std::string(ZOLK_SOURCE_DIR) +
                                                  "/tests/engine/interpreter/download_test_server.py",
                                              "--root",
                                              root.string(),
                                              "--port-file",
                                              portFile.string()};
        for (const ServedCertificate& served : certificates)
            arguments.insert(arguments.end(),
                             {"--cert", served.Certificate.string(), "--key", served.Key.string()});
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        if (pid_ != 0 && WaitUntil([&] { return fs::exists(portFile); }, 30)) {
            std::istringstream ports(TestSupport::ReadText(portFile));
            for (int port = 0; ports >> port;) ports_.push_back(port);
        }
        scheme_ = certificates.empty() ? "http" : "https";
    }
    ~TestServer() {
        Release();
        if (pid_ != 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Running() const { return !ports_.empty(); }
    // The port of the server, or of its HTTPS with the certificate given at that place.
    int Port(std::size_t certificate = 0) const { return ports_.at(certificate); }
    std::string Url(const std::string& path, std::size_t certificate = 0) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(Port(certificate)) + path;
    }
    // Lets a stalled answer go on (it then ends).
    void Release() const { TestSupport::WriteText(root_ / "release", "", TestSupport::Folders::Made); }
    bool Arrived(const std::string& what) const { return fs::exists(root_ / ("arrived-" + what)); }

private:
    fs::path root_;
    pid_t pid_ = 0;
    std::vector<int> ports_;
    std::string scheme_;
};

// Makes every zip extraction journal this process holds read only where it is held: a write of its
// state fails from then on.
inline void MakeHeldZipJournalsReadOnly() {
    for (const auto& descriptor : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const fs::path held = fs::read_symlink(descriptor.path(), error);
        if (error || !IsZipJournalName(held.filename().string())) continue;
        const int reading = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
        ::dup2(reading, std::stoi(descriptor.path().filename().string()));
        ::close(reading);
    }
}

} // namespace DownloadTest
