#pragma once

// What may stand in an output folder under the name a tool is about to write: the tools' tests
// put each of these in the place of a file they write and check that the tool neither blocks
// nor writes through it.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <string>

namespace OutputObstacles {

enum class Kind { Fifo, Device, HardLinkOutside, LinkOutside, Folder };

struct OBSTACLE {
    Kind What;
    const char* Name;
};

inline constexpr OBSTACLE All[] = {
    {Kind::Fifo, "a FIFO"},
    {Kind::Device, "a character device"},
    {Kind::HardLinkOutside, "a hard link to a file outside"},
    {Kind::LinkOutside, "a symbolic link to a file outside"},
    {Kind::Folder, "a folder"},
};

// Puts the obstacle at path (whose folder exists); outside is a file outside the output folder,
// on the same file system. A device is made like the null device where the process may make
// devices, else it is a symbolic link to the null device. False when the obstacle was not made.
inline bool Place(Kind what, const std::filesystem::path& path, const std::filesystem::path& outside) {
    std::error_code error;
    switch (what) {
    case Kind::Fifo:
        return mkfifo(path.c_str(), 0666) == 0;
    case Kind::Device:
        if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return true;
        std::filesystem::create_symlink("/dev/null", path, error);
        return !error;
    case Kind::HardLinkOutside:
        std::filesystem::create_hard_link(outside, path, error);
        return !error;
    case Kind::LinkOutside:
        std::filesystem::create_symlink(outside, path, error);
        return !error;
    case Kind::Folder:
        return std::filesystem::create_directory(path, error) && !error;
    }
    return false;
}

} // namespace OutputObstacles
