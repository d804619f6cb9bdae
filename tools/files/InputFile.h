#pragma once

// Reading a tool's input file: a folder is refused by name, and no more than a limit is ever read,
// so that an endless input (/dev/zero, a FIFO that never ends) is refused at the limit instead of
// being read until the memory runs out.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <streambuf>
#include <string>
#include <vector>

namespace ToolFiles {

// The failure of an input refused because it is a folder.
inline constexpr const char* FolderGiven = "it is a folder, not a file";

// The failure of an input that holds more than the limit.
std::string LargerThan(std::size_t maxBytes);

// An input file open for reading (a FIFO's open waits for its writer, as reading it would).
class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // False with *failure set (FolderGiven, or the system's words) when path cannot be read.
    bool Open(const std::filesystem::path& path, std::string* failure);

    // Reads the input to its end into *bytes, never more than maxBytes: false with *failure set
    // on a read error or when the input holds more (LargerThan). A regular file larger than the
    // limit is refused before anything is read.
    bool ReadAll(std::size_t maxBytes, std::vector<std::uint8_t>* bytes, std::string* failure);

    int Descriptor() const { return file_; }

private:
    int file_ = -1;
};

// A stream buffer over an open input that gives at most maxBytes and then ends: a reader that
// parses as it reads stops there, and TooLarge() tells an input cut at the limit from one that
// ended; Failure() holds the system's words after a read error.
class LimitedInputBuffer : public std::streambuf {
public:
    LimitedInputBuffer(const InputFile& input, std::size_t maxBytes);

    bool TooLarge() const { return tooLarge_; }
    const std::string& Failure() const { return failure_; }

protected:
    int_type underflow() override;

private:
    int file_;
    std::size_t left_;
    bool tooLarge_ = false;
    std::string failure_;
    std::vector<char> buffer_;
};

} // namespace ToolFiles
