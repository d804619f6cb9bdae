#pragma once

// Support of the download tests: a scratch folder, the local HTTP(S) server of
// download_test_server.py run by python3, certificates made with openssl, and zip archives
// written here byte by byte (zlib for deflate and the CRC), independently of the reader.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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
#include <thread>
#include <vector>

extern char** environ;

namespace DownloadTest {

namespace fs = std::filesystem;

// Waits until ready() holds; false after the limit (which matters only on failure).
inline bool WaitUntil(const std::function<bool()>& ready, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every file below folder, relative to it, sorted.
inline std::vector<std::string> ListFiles(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).generic_string() +
                        (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder under the temporary folder, removed with the object.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "zolk-download-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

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

// The local server of download_test_server.py, serving root; HTTPS when a certificate is given.
class TestServer {
public:
    TestServer(const fs::path& root, const fs::path& certificate = {}, const fs::path& key = {})
        : root_(root) {
        const fs::path portFile = root / ".port";
        fs::remove(portFile);
        std::vector<std::string> arguments = {
            "python3",     std::string(ZOLK_SOURCE_DIR) + "/tests/engine/interpreter/download_test_server.py",
            "--root",      root.string(),
            "--port-file", portFile.string()};
        if (!certificate.empty())
            arguments.insert(arguments.end(), {"--cert", certificate.string(), "--key", key.string()});
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        if (pid_ != 0 && WaitUntil([&] { return fs::exists(portFile); }, 30))
            port_ = std::stoi(ReadFile(portFile));
        scheme_ = certificate.empty() ? "http" : "https";
    }
    ~TestServer() {
        Release();
        if (pid_ != 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Running() const { return port_ != 0; }
    int Port() const { return port_; }
    std::string Url(const std::string& path) const {
        return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Lets a stalled answer go on (it then ends).
    void Release() const { WriteFile(root_ / "release", ""); }
    bool Arrived(const std::string& what) const { return fs::exists(root_ / ("arrived-" + what)); }

private:
    fs::path root_;
    pid_t pid_ = 0;
    int port_ = 0;
    std::string scheme_;
};

// ---- Zip archives ----

struct ZipEntry {
    std::string Name; // bytes as stored
    std::string Data;
    bool Deflate = false;
    bool Utf8Name = false;
};

inline void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zip archive of the entries: local headers with their data, the central directory, its end.
inline std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string archive, directory;
    for (const ZipEntry& entry : entries) {
        const std::string stored = entry.Deflate ? RawDeflate(entry.Data) : entry.Data;
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(entry.Data.data()), static_cast<uInt>(entry.Data.size())));
        const std::uint32_t flags = entry.Utf8Name ? 0x800 : 0;
        const std::uint32_t method = entry.Deflate ? 8 : 0;
        const auto offset = static_cast<std::uint32_t>(archive.size());
        Put32(archive, 0x04034b50);
        for (std::uint32_t value : {20u, flags, method, 0u, 0x21u}) Put16(archive, value);
        Put32(archive, crc);
        Put32(archive, static_cast<std::uint32_t>(stored.size()));
        Put32(archive, static_cast<std::uint32_t>(entry.Data.size()));
        Put16(archive, static_cast<std::uint32_t>(entry.Name.size()));
        Put16(archive, 0);
        archive += entry.Name + stored;

        Put32(directory, 0x02014b50);
        for (std::uint32_t value : {20u, 20u, flags, method, 0u, 0x21u}) Put16(directory, value);
        Put32(directory, crc);
        Put32(directory, static_cast<std::uint32_t>(stored.size()));
        Put32(directory, static_cast<std::uint32_t>(entry.Data.size()));
        for (std::uint32_t value : {static_cast<std::uint32_t>(entry.Name.size()), 0u, 0u, 0u, 0u})
            Put16(directory, value);
        Put32(directory, entry.Name.ends_with('/') ? 0x10 : 0);
        Put32(directory, offset);
        directory += entry.Name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    Put32(archive, 0x06054b50);
    for (std::uint32_t value :
         {0u, 0u, static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(entries.size())})
        Put16(archive, value);
    Put32(archive, static_cast<std::uint32_t>(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0);
    return archive;
}

} // namespace DownloadTest
