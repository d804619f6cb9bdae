#pragma once

// Bytes from a list of values or a text; a full disk for this process or a command; a call that
// may wait on a FIFO; a socket file; a watch for opens of an entry. The folders, files and commands of
// every test: tests/TestSupport.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>

namespace DataTest {

// The bytes of a list of values, each cut to its low 8 bits.
inline std::vector<std::uint8_t> ByteValues(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// The bytes of a text, byte for byte.
inline std::vector<std::uint8_t> BytesOfText(std::string_view text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// A full disk for this process while it lives: no file may grow past `bytes` (the file-size
// limit, with SIGXFSZ ignored, so that a write past it fails with EFBIG instead of ending the
// process). Files already longer stay as they are.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        savedSignal_ = signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{bytes, saved_.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, savedSignal_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t savedSignal_ = SIG_DFL;
};

// The same for a shell command that follows: the words that limit every file it writes to
// `blocks` blocks of 512 bytes.
inline std::string FullDiskShellPrefix(int blocks) {
    return "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; ";
}

// Runs call, which touches the FIFO at fifo: true when it returns by itself within ten seconds.
// A call that waits for the other end of the FIFO longer is released, so that the test fails
// instead of stalling: a reader by a writer that closes at once (it reads the end), a writer by a
// reader kept until the call has returned (its writes land in the pipe).
template <class Call> bool ReturnsDespiteFifo(const std::string& fifo, Call call) {
    std::future<void> done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return true;
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (reader >= 0) close(reader);
    return false;
}

// A socket file of the given path, bound and left (its descriptor closed); false when the system
// refuses it (a path too long for a socket's address).
inline bool MakeSocketFile(const std::string& path) {
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    if (sock < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        close(sock);
        return false;
    }
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool bound = bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(sock);
    return bound;
}

// Watches the entry at path (a link not followed) for opens, as the system tells them (inotify): a look
// at it that opens nothing (O_PATH, a stat) is none.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) : watch_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (watch_ >= 0 && inotify_add_watch(watch_, path.c_str(), IN_OPEN | IN_DONT_FOLLOW) < 0) {
            close(watch_);
            watch_ = -1;
        }
    }
    ~OpenWatch() {
        if (watch_ >= 0) close(watch_);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;
    bool Watching() const { return watch_ >= 0; }
    // True once the entry was opened since the watch began (or the last call).
    bool Opened() const {
        alignas(inotify_event) char events[4096];
        bool opened = false;
        for (ssize_t got; watch_ >= 0 && (got = read(watch_, events, sizeof events)) > 0;)
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                opened = opened || (event->mask & IN_OPEN) != 0;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return opened;
    }

private:
    int watch_;
};

// A byte of a file name as the narrow text carries it when it is not UTF-8: U+DC00 + byte in its
// three-byte form, which the file layer turns back into the byte (for a letter, the letter itself).
inline std::string EscapedNameByte(char byte) {
    const unsigned code = 0xDC00u + static_cast<unsigned char>(byte);
    return std::string{static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (code & 0x3F))};
}

// The temporary files that whole-file writes made in folder and left there: names that start
// with ".zolk-new-".
inline std::vector<std::string> TemporariesLeftIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().string().starts_with(".zolk-new-")) names.push_back(it->path().filename());
    return names;
}

// While it lives, the test's thread acts as a user who owns none of the test's files, so that
// their permission bits hold for it: run as root (whom every file admits), as the user "nobody"
// (the thread's own identity, set by the system call, so that other threads keep theirs; the saved
// identity stays root's, to come back); otherwise as itself, the bits already holding. The test
// opens to it the folders it must reach.
class AsAnotherUser {
public:
    AsAnotherUser() : asRoot_(geteuid() == 0) {
        if (asRoot_) syscall(SYS_setresuid, 65534, 65534, 0);
    }
    ~AsAnotherUser() {
        if (asRoot_) syscall(SYS_setresuid, 0, 0, 0);
    }
    AsAnotherUser(const AsAnotherUser&) = delete;
    AsAnotherUser& operator=(const AsAnotherUser&) = delete;
    // True when the thread is another user than the files' owner (root), false when it is the owner.
    bool Stranger() const { return asRoot_; }

    // Opens top and the folders below it down to folder to every user (to read and pass through;
    // folder itself takes mode), before the thread changes.
    static void OpenFolders(const std::filesystem::path& folder, const std::filesystem::path& top,
                            std::filesystem::perms mode) {
        namespace fs = std::filesystem;
        for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
            fs::permissions(at, at == folder ? mode : fs::perms(0755));
            if (at == top || at == at.root_path()) break;
        }
    }

private:
    bool asRoot_;
};

// While it lives, the file at path is one that the test's thread may not write although its mode
// gives write permission, as a file of another user with mode 0644 is: as root, root's file with
// that mode in a folder every user may write, the thread another user (AsAnotherUser); otherwise
// the test's file with mode 0020, writable by its group but not by its owner, the test. The folders
// from top down are opened to the thread.
class FileOfAnotherOwner {
public:
    FileOfAnotherOwner(const std::filesystem::path& path, const std::filesystem::path& top) : path_(path) {
        const bool root = geteuid() == 0;
        std::filesystem::permissions(path,
                                     root ? std::filesystem::perms(0644) : std::filesystem::perms(0020));
        AsAnotherUser::OpenFolders(path.parent_path(), top, std::filesystem::perms(0777));
        user_.emplace();
    }
    ~FileOfAnotherOwner() {
        user_.reset();
        std::error_code error;
        std::filesystem::permissions(path_, std::filesystem::perms(0644), error);
    }
    FileOfAnotherOwner(const FileOfAnotherOwner&) = delete;
    FileOfAnotherOwner& operator=(const FileOfAnotherOwner&) = delete;

private:
    std::filesystem::path path_;
    std::optional<AsAnotherUser> user_;
};

} // namespace DataTest
