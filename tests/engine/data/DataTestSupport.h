#pragma once

// Bytes from a list of values or a text; a full disk for this process or a command; a call that
// may wait on a FIFO; a socket file. The folders, files and commands of every test: tests/TestSupport.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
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

// A byte of a file name as the narrow text carries it when it is not UTF-8: U+DC00 + byte in its
// three-byte form, which the file layer turns back into the byte (for a letter, the letter itself).
inline std::string EscapedNameByte(char byte) {
    const unsigned code = 0xDC00u + static_cast<unsigned char>(byte);
    return std::string{static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (code & 0x3F))};
}

} // namespace DataTest
