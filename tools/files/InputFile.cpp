/*
 * Reads an input through one descriptor in two ways, whole into a vector or piecewise behind a
 * stream buffer, both held to a byte limit. Either way one byte is asked for past the limit, so an
 * input of exactly that size passes and a longer one is told apart. The stream buffer borrows the
 * descriptor, so the InputFile must outlive its use; both ways move the same file offset.
 */
#include "files/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ToolFiles {

namespace {

constexpr std::size_t Chunk = 1 << 16;

// One read of at most size bytes, retried when a signal interrupts it: the count, or -1.
ssize_t ReadSome(int file, void* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(file, buffer, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

} // namespace

std::string LargerThan(std::size_t maxBytes) {
    return "it holds more than " + std::to_string(maxBytes) + " bytes, the most this tool reads";
}

InputFile::~InputFile() {
    if (file_ >= 0) ::close(file_);
}

bool InputFile::Open(const std::filesystem::path& path, std::string* failure) {
    file_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file_ < 0) {
        *failure = std::strerror(errno);
        return false;
    }
    // Zeroed, so that a failed fstat is not taken for a folder and the system's reason is given.
    struct stat info {};
    if (fstat(file_, &info) != 0 || S_ISDIR(info.st_mode)) {
        *failure = S_ISDIR(info.st_mode) ? FolderGiven : std::strerror(errno);
        ::close(file_);
        // Keeps the destructor from closing a number that may by then belong to another file.
        file_ = -1;
        return false;
    }
    return true;
}

bool InputFile::ReadAll(std::size_t maxBytes, std::vector<std::uint8_t>* bytes, std::string* failure) {
    bytes->clear();
    // Keeps maxBytes + 1 below from wrapping to 0.
    maxBytes = std::min(maxBytes, SIZE_MAX - 1);
    struct stat info {};
    if (fstat(file_, &info) == 0 && S_ISREG(info.st_mode)) {
        if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
            *failure = LargerThan(maxBytes);
            return false;
        }
        bytes->reserve(static_cast<std::size_t>(info.st_size));
    }
    for (;;) {
        // One byte past the limit tells an input that holds more.
        const std::size_t have = bytes->size();
        // For a limit of 100000, a full first read of 65536 bytes leaves room for 34465, one past
        // the limit. Room is never 0 here, so a read of 0 bytes means the end.
        const std::size_t room = std::min(Chunk, maxBytes + 1 - have);
        bytes->resize(have + room);
        const ssize_t got = ReadSome(file_, bytes->data() + have, room);
        if (got < 0) {
            *failure = std::strerror(errno);
            bytes->clear();
            return false;
        }
        bytes->resize(have + static_cast<std::size_t>(got));
        if (got == 0) return true;
        if (bytes->size() > maxBytes) {
            *failure = LargerThan(maxBytes);
            bytes->clear();
            return false;
        }
    }
}

LimitedInputBuffer::LimitedInputBuffer(const InputFile& input, std::size_t maxBytes)
    : file_(input.Descriptor()), left_(maxBytes), buffer_(Chunk) {}

LimitedInputBuffer::int_type LimitedInputBuffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (tooLarge_ || !failure_.empty()) return traits_type::eof();
    // At the limit one more byte tells an input that holds more from one that ends there.
    const std::size_t want = left_ > 0 ? std::min(buffer_.size(), left_) : 1;
    const ssize_t got = ReadSome(file_, buffer_.data(), want);
    if (got < 0) {
        failure_ = std::strerror(errno);
        return traits_type::eof();
    }
    if (got == 0) return traits_type::eof();
    // The extra byte is dropped, never handed to the reader.
    if (left_ == 0) {
        tooLarge_ = true;
        return traits_type::eof();
    }
    // Cannot wrap: got is at most want, which is at most left_ here.
    left_ -= static_cast<std::size_t>(got);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

} // namespace ToolFiles
