#pragma once

// What may stand in an output folder under the name a tool is about to write, and what every tool
// does with it: the tools' tests put each of these in the place of a file they write and check
// that the tool neither blocks nor writes through a link, a hard link or a FIFO, that a device
// stays the device it was (and takes the output as a stream), and that a link to the process's own
// output writes there.

#include "tests/engine/data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

namespace OutputObstacles {

enum class Kind { Fifo, NullDevice, FullDevice, OwnOutput, HardLinkOutside, LinkOutside, Folder, Socket };

enum class Outcome {
    Replaced, // a new regular file takes its place: status 0
    Streamed, // it takes the output as a stream and stays: status 0
    NoSpace,  // it takes the output as a stream, which fails: status 1, and it stays
    Refused,  // status 1 with Said, and it stays
};

struct OBSTACLE {
    Kind What;
    const char* Name;
    Outcome Then;
    const char* Said; // what a refusal or failure says
};

inline constexpr OBSTACLE All[] = {
    {Kind::Fifo, "a FIFO", Outcome::Replaced, nullptr},
    {Kind::NullDevice, "a null device", Outcome::Streamed, nullptr},
    {Kind::FullDevice, "a full device", Outcome::NoSpace, "No space left on device"},
    {Kind::OwnOutput, "a link to the standard output", Outcome::Streamed, nullptr},
    {Kind::HardLinkOutside, "a hard link to a file outside", Outcome::Replaced, nullptr},
    {Kind::LinkOutside, "a symbolic link to a file outside", Outcome::Replaced, nullptr},
    {Kind::Folder, "a folder", Outcome::Refused, "a folder stands in its place"},
    {Kind::Socket, "a socket", Outcome::Refused,
     "a special file that is no character device stands in its place"},
};

// The device numbers of the null and the full device.
inline dev_t DeviceOf(Kind what) {
    return what == Kind::NullDevice ? makedev(1, 3) : makedev(1, 7);
}

// Puts the obstacle at path (whose folder exists); outside is a file outside the output folder,
// on the same file system. A device is a node made in place, where the process may make one (as
// root): false when the obstacle was not made, for a device also when the process may not (the
// case is then skipped, as the machine's own devices are never named).
inline bool Place(Kind what, const std::filesystem::path& path, const std::filesystem::path& outside) {
    std::error_code error;
    switch (what) {
    case Kind::Fifo:
        return mkfifo(path.c_str(), 0666) == 0;
    case Kind::NullDevice:
    case Kind::FullDevice:
        return mknod(path.c_str(), S_IFCHR | 0666, DeviceOf(what)) == 0;
    case Kind::OwnOutput:
        // A link in the chain of /dev/stdout (to /proc/self/fd/1): only ever followed, never written.
        std::filesystem::create_symlink("/dev/stdout", path, error);
        return !error;
    case Kind::HardLinkOutside:
        std::filesystem::create_hard_link(outside, path, error);
        return !error;
    case Kind::LinkOutside:
        std::filesystem::create_symlink(outside, path, error);
        return !error;
    case Kind::Folder:
        return std::filesystem::create_directory(path, error) && !error;
    case Kind::Socket:
        return DataTest::MakeSocketFile(path.string());
    }
    return false;
}

// True when what Place put at path is still there as it was made (a device with its numbers).
inline bool StillThere(Kind what, const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) return false;
    switch (what) {
    case Kind::NullDevice:
    case Kind::FullDevice:
        return S_ISCHR(info.st_mode) && info.st_rdev == DeviceOf(what);
    case Kind::OwnOutput:
        return S_ISLNK(info.st_mode) && std::filesystem::read_symlink(path) == "/dev/stdout";
    case Kind::Folder:
        return S_ISDIR(info.st_mode);
    case Kind::Socket:
        return S_ISSOCK(info.st_mode);
    default:
        return true;
    }
}

// Checks a tool's run with the obstacle in its output's place: its status and, for a refusal or a
// failure, its message (with said) as the outcome then tells (the obstacle's own unless the tool
// has a rule of its own for it), and the obstacle still there as made unless it was replaced. True
// when a new regular file took its place, for the caller to read.
inline bool CheckRun(const OBSTACLE& obstacle, const std::filesystem::path& path, int status,
                     const std::string& messages, Outcome then, const char* said) {
    EXPECT_EQ(status, then == Outcome::Replaced || then == Outcome::Streamed ? 0 : 1) << messages;
    if (said != nullptr) {
        EXPECT_NE(messages.find(said), std::string::npos) << messages;
    }
    if (then != Outcome::Replaced) {
        EXPECT_TRUE(StillThere(obstacle.What, path));
        return false;
    }
    // Read only a regular file: the test must not block on a FIFO either.
    const bool replaced = std::filesystem::is_regular_file(std::filesystem::symlink_status(path));
    EXPECT_TRUE(replaced);
    return replaced && status == 0;
}

inline bool CheckRun(const OBSTACLE& obstacle, const std::filesystem::path& path, int status,
                     const std::string& messages) {
    return CheckRun(obstacle, path, status, messages, obstacle.Then, obstacle.Said);
}

} // namespace OutputObstacles
