#include "files/FolderWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace ToolFiles {

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::vector<std::string> SplitNames(const std::string& relative) {
    std::vector<std::string> names;
    for (std::size_t start = 0; start < relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        if (end > start) names.push_back(relative.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

std::string JoinNames(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

std::pair<std::string, std::string> SplitLast(const std::string& relative) {
    const std::size_t slash = relative.rfind('/');
    if (slash == std::string::npos) return {"", relative};
    return {relative.substr(0, slash), relative.substr(slash + 1)};
}

int OpenFolderAt(int folder, const std::string& name) {
    // One name of a folder inside it: never one that climbs out of it.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
        errno = EINVAL;
        return -1;
    }
    const int open = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (open < 0 && errno == ENOTDIR) {
        // O_DIRECTORY tells a link as no folder: say that it is a link.
        struct stat info {};
        if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode))
            errno = ELOOP;
        else
            errno = ENOTDIR;
    }
    return open;
}

OpenFolder OpenBelow(int folder, const std::string& relative) {
    OpenFolder current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : SplitNames(relative)) {
        if (!current.IsOpen()) break;
        current = OpenFolder(OpenFolderAt(current.Fd(), name));
    }
    return current;
}

OpenFolder MakeBelow(int folder, const std::string& relative) {
    OpenFolder current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : SplitNames(relative)) {
        if (!current.IsOpen()) break;
        if (::mkdirat(current.Fd(), name.c_str(), 0777) != 0 && errno != EEXIST) return OpenFolder();
        current = OpenFolder(OpenFolderAt(current.Fd(), name));
    }
    return current;
}

std::string RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string real = resolved;
    std::free(resolved);
    return real;
}

bool LeadsThroughLink(int folder, const std::string& relative) {
    const auto unopened = [] {
        if (errno == ELOOP) errno = 0; // a link put there since it was looked at
        return true;
    };
    OpenFolder current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (const std::string& name : SplitNames(relative)) {
        if (!current.IsOpen()) return unopened();
        struct stat info {};
        // Missing, or past a file: nothing lies further.
        if (::fstatat(current.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return errno != ENOENT && errno != ENOTDIR;
        if (S_ISLNK(info.st_mode)) {
            errno = 0;
            return true;
        }
        if (!S_ISDIR(info.st_mode)) return false;
        current = OpenFolder(OpenFolderAt(current.Fd(), name));
    }
    return !current.IsOpen() && unopened();
}

std::string PathOfOpenFolder(int folder) {
    return RealPath("/proc/self/fd/" + std::to_string(folder));
}

bool IdentityAt(int folder, const std::string& name, FOLDER_ID* id) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0)) != 0)
        return false;
    *id = {info.st_dev, info.st_ino};
    return true;
}

bool IsHeldAt(int folder, const std::string& name, int held) {
    FOLDER_ID named, open;
    return !name.empty() && IdentityAt(folder, name, &named) && IdentityAt(held, "", &open) && named == open;
}

bool FolderTrail::Know(const std::string& relative, int folder) {
    FOLDER_ID id;
    if (!IdentityAt(folder, "", &id)) return false;
    known_[relative] = id;
    return true;
}

const FOLDER_ID* FolderTrail::Known(const std::string& relative) const {
    const auto known = known_.find(relative);
    return known == known_.end() ? nullptr : &known->second;
}

// Opens the folder name (at path below the root) in the open folder above as how asks: -1 with
// errno, 0 when what is there is not the folder known.
int FolderTrail::Open(int above, const std::string& path, const std::string& name, TrailStep how,
                      std::string* found) {
    *found = name;
    const FOLDER_ID* known = Known(path);
    if (known == nullptr) {
        if (how == TrailStep::Make && ::mkdirat(above, name.c_str(), 0777) != 0) return -1;
        if (how != TrailStep::Make && how != TrailStep::Judge) {
            errno = 0;
            return -1;
        }
        const int open = OpenFolderAt(above, name);
        if (open >= 0 && Know(path, open)) return open;
        const int error = errno;
        if (open >= 0) ::close(open);
        // One made here that cannot be held (for lack of descriptors, say) goes again while empty: the
        // run knows nothing of it, and its removal would need one descriptor more than the run had.
        if (how == TrailStep::Make) ::unlinkat(above, name.c_str(), AT_REMOVEDIR);
        errno = error;
        return -1;
    }
    FOLDER_ID id;
    const int open = OpenFolderAt(above, name);
    if (open >= 0 && IdentityAt(open, "", &id) && id == *known) return open;
    if (open >= 0) ::close(open);
    // Gone, a link or no folder: not the one known. Any other failure is the system's.
    else if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
        return -1;
    std::vector<std::string> names;
    if (how == TrailStep::Find) {
        if (!ListNames(above, &names)) return -1;
        for (const std::string& other : names) {
            if (!IdentityAt(above, other, &id) || id != *known) continue;
            const int renamed = OpenFolderAt(above, other);
            if (renamed >= 0 && IdentityAt(renamed, "", &id) && id == *known) {
                *found = other;
                return renamed;
            }
            if (renamed >= 0) ::close(renamed);
        }
    }
    errno = 0;
    return -1;
}

int FolderTrail::Reach(const std::string& relative, TrailStep how, TRAIL_MISS* miss) {
    int above = root_;
    std::size_t level = 0;
    // Each folder of the way in turn: its path is the part of relative up to its name's end.
    for (std::size_t start = 0; start < relative.size();) {
        const std::size_t slash = relative.find('/', start);
        const std::size_t end = slash == std::string::npos ? relative.size() : slash;
        const std::string_view path(relative.data(), end), name(relative.data() + start, end - start);
        start = end + 1;
        // A folder held on the way is taken while it is still under the name it was reached by (a
        // renamed one only where one is looked for so).
        FOLDER_ID there;
        if (level < way_.size() && way_[level].Path == path &&
            (how == TrailStep::Find || way_[level].Found == name) &&
            IdentityAt(above, way_[level].Found, &there) && there == way_[level].Id) {
            above = way_[level++].Folder.Fd();
            continue;
        }
        way_.resize(level);
        const std::string pathText(path);
        std::string found;
        const int open = Open(above, pathText, std::string(name), how, &found);
        if (open < 0) {
            if (miss != nullptr) *miss = {pathText, errno};
            return -1;
        }
        way_.push_back({pathText, found, *Known(pathText), OpenFolder(open)});
        above = open;
        ++level;
    }
    way_.resize(level);
    return above;
}

bool FolderTrail::AllInPlace(TRAIL_MISS* miss) {
    way_.clear();
    for (auto known = known_.begin(); known != known_.end(); ++known) {
        const auto& [path, id] = *known;
        const auto [above, name] = SplitLast(path);
        // The folder above sorts before it, and is held on the way unless others came between.
        while (!way_.empty() && way_.back().Path != above) way_.pop_back();
        const int parent = above.empty()   ? root_
                           : !way_.empty() ? way_.back().Folder.Fd()
                                           : Reach(above, TrailStep::Known, miss);
        if (parent < 0) return false;
        FOLDER_ID there;
        const auto next = std::next(known);
        if (next == known_.end() || !next->first.starts_with(path + "/")) {
            // Nothing known below it: it is looked at, not opened.
            const bool looked = IdentityAt(parent, name, &there);
            if (looked && there == id) continue;
            if (miss != nullptr) *miss = {path, looked || errno == ENOENT || errno == ENOTDIR ? 0 : errno};
            return false;
        }
        std::string found;
        const int open = Open(parent, path, name, TrailStep::Known, &found);
        if (open < 0) {
            if (miss != nullptr) *miss = {path, errno};
            return false;
        }
        way_.push_back({path, found, id, OpenFolder(open)});
    }
    return true;
}

int RenameWithoutReplacing(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    // A file system that cannot rename so: the name is looked at first.
    struct stat info {};
    if (::fstatat(toFolder, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str());
}

bool ListNames(int folder, std::vector<std::string>* names) {
    const int readable = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (readable < 0) return false;
    names->clear();
    // Read in blocks on the stack: a run lists a folder for each it judges or removes, and a
    // listing of the C library's would allocate a block of its own each time.
    alignas(dirent64) char block[8192];
    ssize_t got;
    while ((got = ::getdents64(readable, block, sizeof block)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(block + at);
            const std::string_view name = entry->d_name;
            if (name != "." && name != "..") names->emplace_back(name);
            at += entry->d_reclen;
        }
    }
    const int error = got < 0 ? errno : 0;
    ::close(readable);
    errno = error;
    return error == 0;
}

bool RemoveTree(int folder, const std::string& name) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT) return true;
    const int unlinked = errno;
    // Anything but a folder is gone now (a link among them): what is left is a folder, removed at once
    // when empty, else emptied first.
    if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) return true;
    const OpenFolder inside(OpenFolderAt(folder, name));
    // No folder after all: it stays for the reason its removal as a file gave.
    if (!inside.IsOpen() && (errno == ENOTDIR || errno == ELOOP)) errno = unlinked;
    std::vector<std::string> names;
    if (!inside.IsOpen() || !ListNames(inside.Fd(), &names)) return false;
    // Everything is tried; the first failure tells why the folder stays.
    int failed = 0;
    for (const std::string& held : names)
        if (!RemoveTree(inside.Fd(), held) && failed == 0) failed = errno;
    errno = failed;
    return failed == 0 && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace ToolFiles
