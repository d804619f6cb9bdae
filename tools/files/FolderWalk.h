#pragma once

// Reaching what lies below an open folder without following a symbolic link: each folder on a path
// is opened inside the one above it by its own name (openat with O_NOFOLLOW), so that a link on the
// way, also one put there after a check, stops the walk instead of leading it elsewhere, and an act
// on the entry at the walk's end (a rename, a removal) is made in the folder that was reached.
// Paths are relative, "/" between names, without empty, "." or ".." components.

#include <string>
#include <utility>
#include <vector>

namespace ToolFiles {

// An open folder, closed with it; -1 when none is open.
class OpenFolder {
public:
    OpenFolder() = default;
    explicit OpenFolder(int fd) : fd_(fd) {}
    ~OpenFolder();
    OpenFolder(OpenFolder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    int Fd() const { return fd_; }
    bool IsOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// The names of a path, in order.
std::vector<std::string> SplitNames(const std::string& relative);

// The folder of a path and the last name in it ("" and the path itself for one name).
std::pair<std::string, std::string> SplitLast(const std::string& relative);

// Opens the folder at relative below the open folder (itself for ""), without following a link: not
// open, with errno, when a folder on the way is missing (ENOENT), a symbolic link (ELOOP) or no
// folder (ENOTDIR), or a name climbs out of the folder (EINVAL).
OpenFolder OpenBelow(int folder, const std::string& relative);

// The same, making the folders that are missing (mode 0777 less the umask).
OpenFolder MakeBelow(int folder, const std::string& relative);

// The path with every link on it resolved, or "" when it cannot be.
std::string RealPath(const std::string& path);

// True when a symbolic link stands on the way to relative below the open folder, as far as the way
// exists: a path whose folders are all there and no links, or that ends at a missing name or a file,
// leads through none. A folder on the way that cannot be opened counts as a link: nothing can be
// told of what lies past it.
bool LeadsThroughLink(int folder, const std::string& relative);

// Opens name in the open folder as a folder, without following a link: -1 with errno as OpenBelow
// (EINVAL for a name that is no one name inside it: "", ".", "..", or one holding "/").
int OpenFolderAt(int folder, const std::string& name);

// The names in the open folder ("." and ".." left out); false with errno when it cannot be listed.
bool ListNames(int folder, std::vector<std::string>* names);

// The path of the open folder as the system names it now (where it was moved since it was opened),
// or "" when it cannot tell.
std::string PathOfOpenFolder(int folder);

// Whether name in the open folder is the open folder held (the same file system and inode), never
// following a link: a folder of the same name put in its place is not.
bool IsHeldAt(int folder, const std::string& name, int held);

// Renames from (in the open folder fromFolder) to to (in toFolder), but only when nothing stands
// under to: 0, or -1 with errno (EEXIST when something does).
int RenameWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Removes name from the open folder with everything it holds, never following a link (a link is
// removed, not what it leads to): false with errno when something stays.
bool RemoveTree(int folder, const std::string& name);

} // namespace ToolFiles
