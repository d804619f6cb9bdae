// How many calls of the file stand-ins reach the file system and how many of them change it: the
// count of changes keeps the probes' caches valid (Win32FileChanges.h); the count of calls is a test
// read-out, in total and, with ZOLK_FILE_CALLS_AT_EXIT, per game frame.
#include "platform/win32/Win32FileChanges.h"
#include "platform/win32/Win32FilesInternal.h"
#include "platform/win32/Win32Testing.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Win32 {

using namespace detail;

namespace {

std::atomic<std::uint64_t> FileSystemChanges{0};
std::atomic<std::uint64_t> FileSystemCalls{0};

} // namespace

namespace detail {

void CountCall() {
    FileSystemCalls.fetch_add(1, std::memory_order_relaxed);
}
void CountChange() {
    FileSystemChanges.fetch_add(1, std::memory_order_release);
}

} // namespace detail

std::uint64_t GetFileSystemChangeCount() {
    return FileSystemChanges.load(std::memory_order_acquire);
}

namespace Testing {
std::uint64_t GetFileSystemCallCount() {
    return FileSystemCalls.load(std::memory_order_relaxed);
}
} // namespace Testing

namespace {

struct FILE_CALL_FRAMES {
    int Enabled = -1; // -1: not read yet
    std::string Path;
    std::uint64_t Last = 0;
    std::vector<std::uint64_t> PerFrame;
};

FILE_CALL_FRAMES& FileCallFrames() {
    static auto* frames = new FILE_CALL_FRAMES; // written at exit: never destroyed
    return *frames;
}

// A count that cannot be written is said on the error output, not lost without a word.
void WriteFileCallFrames() {
    FILE_CALL_FRAMES& frames = FileCallFrames();
    std::FILE* out = std::fopen(frames.Path.c_str(), "w");
    bool written = out != nullptr;
    for (std::size_t i = 0; written && i < frames.PerFrame.size(); ++i)
        written =
            std::fprintf(out, "%zu %llu\n", i + 1, static_cast<unsigned long long>(frames.PerFrame[i])) > 0;
    if (out != nullptr) written = std::fclose(out) == 0 && written;
    if (!written)
        std::fprintf(stderr, "ZOLK_FILE_CALLS_AT_EXIT: cannot write %s (%s)\n", frames.Path.c_str(),
                     std::strerror(errno));
}

} // namespace

void StartFileCallFrame() {
    FILE_CALL_FRAMES& frames = FileCallFrames();
    if (frames.Enabled < 0) {
        const char* path = std::getenv("ZOLK_FILE_CALLS_AT_EXIT");
        frames.Enabled = path != nullptr && *path != 0 ? 1 : 0;
        if (frames.Enabled) {
            frames.Path = path;
            std::atexit(WriteFileCallFrames);
        }
        frames.Last = FileSystemCalls.load(std::memory_order_relaxed);
        return;
    }
    if (!frames.Enabled) return;
    const std::uint64_t now = FileSystemCalls.load(std::memory_order_relaxed);
    frames.PerFrame.push_back(now - frames.Last);
    frames.Last = now;
}

} // namespace Win32
