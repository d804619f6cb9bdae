#pragma once

// Reaching what lies below an open folder without following a symbolic link: each folder on a path
// is opened inside the one above it by its own name (openat with O_NOFOLLOW), so that a link on the
// way, also one put there after a check, stops the walk instead of leading it elsewhere, and an act
// on the entry at the walk's end (a rename, a removal) is made in the folder that was reached.
// Paths are relative, "/" between names, without empty, "." or ".." components.

#include <sys/types.h>

#include <map>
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

// The path of name in folder ("" for the folder at the top).
std::string JoinNames(const std::string& folder, const std::string& name);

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
// told of what lies past it. When true, errno is 0 for a link, else the system's reason.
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

// What tells a folder from any other while it lives, wherever it is renamed: its file system and inode.
struct FOLDER_ID {
    dev_t Device = 0;
    ino_t Inode = 0;
    bool operator==(const FOLDER_ID&) const = default;
};

// The identity of name in the open folder (of the open folder itself for ""), never following a link:
// false when there is none.
bool IdentityAt(int folder, const std::string& name, FOLDER_ID* id);

// How FolderTrail::Reach takes a folder of the way that it does not hold.
enum class TrailStep {
    Judge, // one it does not know yet is taken as found there, and known from then on
    Known, // it must be the folder known under its path
    Make,  // one it does not know yet is made there (and refused when a name is there already; one
           // made that cannot be opened goes again while empty)
    Find,  // it must be the folder known under its path, looked for by its identity among the entries
           // of the folder above when it is no longer under its name (renamed beside it)
};

// Why FolderTrail::Reach stopped: at Path (below the root), for the system's reason Error, or, with
// Error 0, because what is there is not the folder known under that path (a link, a file, another
// folder, nothing); Make gives EEXIST for a name it did not make.
struct TRAIL_MISS {
    std::string Path;
    int Error = 0;
};

// The way from an open folder (the root, which the caller holds) down to the folder a run acts in,
// held open while it acts there: a run that acts in any number of folders holds only the folders of
// one way at a time. Each folder below the root is known by its identity from the first time it is
// reached or made; when it is reached again, each folder of its way is judged again: one still held
// must still be under its name in the folder above, one opened anew (by its name, never through a
// link) must be the very folder known under its path.
class FolderTrail {
public:
    explicit FolderTrail(int root = -1) : root_(root) {}

    // The open folder at relative (a plain path) below the root (the root for ""), held until the
    // trail reaches another way: -1 with *miss set (when given) when a folder of the way is not there
    // as how asks.
    int Reach(const std::string& relative, TrailStep how, TRAIL_MISS* miss = nullptr);
    // Knows the open folder as the one at relative (made and opened by the caller).
    bool Know(const std::string& relative, int folder);
    // The identity known at relative, or nullptr.
    const FOLDER_ID* Known(const std::string& relative) const;
    // Whether every folder known is still under its path, each judged once: false with *miss set (when
    // given) for the first that is not.
    bool AllInPlace(TRAIL_MISS* miss = nullptr);
    // Closes the way held.
    void Release() { way_.clear(); }

private:
    struct STEP {
        std::string Path;  // below the root
        std::string Found; // its name in the folder above (another than the path's for one found renamed)
        FOLDER_ID Id;
        OpenFolder Folder;
    };
    int Open(int above, const std::string& path, const std::string& name, TrailStep how, std::string* found);

    int root_;
    std::map<std::string, FOLDER_ID> known_;
    std::vector<STEP> way_;
};

// Renames from (in the open folder fromFolder) to to (in toFolder), but only when nothing stands
// under to: 0, or -1 with errno (EEXIST when something does).
int RenameWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to);

// Removes name from the open folder with everything it holds, never following a link (a link is
// removed, not what it leads to): false with errno when something stays.
bool RemoveTree(int folder, const std::string& name);

} // namespace ToolFiles
