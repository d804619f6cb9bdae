#include "files/StageLayout.h"

#include "files/NewFile.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ToolFiles {

namespace fs = std::filesystem;

namespace {

// The most of a record that is read: far above the moves of any game (a million files take about
// 100 MB), and a damaged or hostile record stops here.
constexpr off_t MaxRecordBytes = off_t{1} << 30;

bool IsMainRecord(const std::string& name) {
    return name == StagesRecord || name == MovesRecord || name == DoneRecord;
}

bool IsRecord(const std::string& name) {
    return IsMainRecord(name) || name == MainRecord;
}

// Whether the entry of the open folder is of the kind a stage holds under its name.
bool IsStageEntry(int stage, const std::string& name) {
    struct stat info {};
    if (::fstatat(stage, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (name == NewFolder || name == OldFolder) return S_ISDIR(info.st_mode);
    return S_ISREG(info.st_mode) && (IsRecord(name) || Win32::IsTemporaryName(name));
}

// Whether anything stands under the name in the open folder (a link counts, wherever it leads).
bool ExistsAt(int folder, const std::string& name) {
    struct stat info {};
    return ::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// Puts back one file's move: "" or the failure.
std::string UndoMove(int out, const HELD_STAGE& stage, const MOVE_RECORD& move) {
    const auto [folder, name] = SplitLast(move.Relative);
    const OpenFolder target = OpenBelow(out, folder);
    const OpenFolder staged = MakeBelow(stage.Fd, std::string(NewFolder) + "/" + folder);
    const OpenFolder setAside = OpenBelow(stage.Fd, std::string(OldFolder) + "/" + folder);
    // A staged file that is no longer in its stage was moved into its place. A folder found there
    // is not ours (a rename would take it, with all it holds, into the stage).
    if (!staged.IsOpen() || !ExistsAt(staged.Fd(), name)) {
        struct stat info {};
        const bool there =
            target.IsOpen() && ::fstatat(target.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (there && S_ISDIR(info.st_mode)) return move.Relative + ": " + FolderInPlace;
        if (there &&
            (!staged.IsOpen() || ::renameat(target.Fd(), name.c_str(), staged.Fd(), name.c_str()) != 0))
            return move.Relative + ": " + std::strerror(errno);
    }
    if (!setAside.IsOpen() || !ExistsAt(setAside.Fd(), name)) return {};
    if (!target.IsOpen() || ::renameat(setAside.Fd(), name.c_str(), target.Fd(), name.c_str()) != 0)
        return move.Relative + ": " + std::strerror(errno) + "; what it replaced stays as " +
               (stage.Path / OldFolder / move.Relative).string();
    return {};
}

} // namespace

bool IsPlainRelative(const std::string& relative) {
    if (relative.empty() || relative.front() == '/' || relative.back() == '/') return false;
    for (const fs::path& part : fs::path(relative)) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "..") return false;
    }
    return true;
}

bool ReadRecord(int stage, const char* name, std::vector<std::string>* fields) {
    const int file = ::openat(stage, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return false;
    struct stat info {};
    std::string text;
    bool read = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= MaxRecordBytes;
    char buffer[1 << 14];
    while (read) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            read = got == 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        read = text.size() <= static_cast<std::size_t>(MaxRecordBytes);
    }
    ::close(file);
    if (!read) return false;
    fields->clear();
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) return false;
        fields->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

bool WriteRecord(int stage, const fs::path& stagePath, const char* name,
                 const std::vector<std::string>& fields, std::string* failure) {
    std::string text;
    for (const std::string& field : fields) text.append(field).push_back('\0');
    const int error = Win32::WriteEntryWhole(
        stage, name, [&text](int file) { return Win32::WriteAllBytes(file, text.data(), text.size()); });
    if (error != 0) *failure = "cannot write " + (stagePath / name).string() + ": " + std::strerror(error);
    return error == 0;
}

bool ParseMoves(const std::vector<std::string>& fields, std::vector<MOVE_RECORD>* moves) {
    for (std::size_t i = 0; i < fields.size();) {
        MOVE_RECORD move;
        move.Folder = fields[i] == "D";
        if (!move.Folder && fields[i] != "F") return false;
        const std::size_t count = move.Folder ? 1 : 2;
        if (i + count >= fields.size()) return false;
        if (!move.Folder) move.Stage = fields[i + 1];
        move.Relative = fields[i + count];
        if (!IsPlainRelative(move.Relative) || (!move.Folder && !IsPlainRelative(move.Stage))) return false;
        moves->push_back(std::move(move));
        i += count + 1;
    }
    return true;
}

std::vector<std::string> MovesFields(const std::vector<MOVE_RECORD>& moves) {
    std::vector<std::string> fields;
    for (const MOVE_RECORD& move : moves) {
        fields.push_back(move.Folder ? "D" : "F");
        if (!move.Folder) fields.push_back(move.Stage);
        fields.push_back(move.Relative);
    }
    return fields;
}

StageKind JudgeStage(int stage, std::string* holds) {
    std::vector<std::string> names;
    if (!ListNames(stage, &names)) {
        *holds = std::strerror(errno);
        return StageKind::NotOurs;
    }
    bool mainRecord = false, furtherRecord = false, folders = false;
    for (const std::string& name : names) {
        if (!IsStageEntry(stage, name)) {
            *holds = name;
            return StageKind::NotOurs;
        }
        mainRecord = mainRecord || IsMainRecord(name);
        furtherRecord = furtherRecord || name == MainRecord;
        folders = folders || name == NewFolder || name == OldFolder;
    }
    if (mainRecord != furtherRecord) return mainRecord ? StageKind::Main : StageKind::Further;
    *holds = mainRecord ? MainRecord : NoBuildRecord;
    return mainRecord || folders ? StageKind::NotOurs : StageKind::Unmade;
}

std::string StaysWarning(const fs::path& folder, const std::string& holds) {
    return folder.string() + " is named as a stage of this builder's but holds " + holds +
           ": it stays as it is";
}

bool RemoveStage(int folder, const std::string& name, const std::function<void()>& step) {
    const OpenFolder stage(OpenFolderAt(folder, name));
    // Gone, or no folder (a link in its place): nothing but its name to remove.
    if (!stage.IsOpen()) return RemoveTree(folder, name);
    std::vector<std::string> names;
    if (!ListNames(stage.Fd(), &names)) return false;
    // The records last, and only once all else has gone.
    std::stable_partition(names.begin(), names.end(),
                          [](const std::string& held) { return !IsRecord(held); });
    for (const std::string& held : names) {
        if (step) step();
        if (!RemoveTree(stage.Fd(), held)) return false;
    }
    return ::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT;
}

int LockFolder(int folder, const std::string& name, bool wait) {
    const int open = OpenFolderAt(folder, name);
    if (open < 0) return -1;
    int locked;
    do {
        locked = ::flock(open, LOCK_EX | (wait ? 0 : LOCK_NB));
    } while (locked != 0 && errno == EINTR);
    // A file system without locks: the run goes on unguarded.
    if (locked != 0 && errno != ENOLCK && errno != EOPNOTSUPP) {
        ::close(open);
        return -1;
    }
    return open;
}

OpenFolder MakeStage(int folder, const std::string& name, const fs::path& path, const char* record,
                     const std::vector<std::string>& fields, std::string* failure) {
    if (::mkdirat(folder, name.c_str(), 0700) != 0) {
        *failure = std::strerror(errno);
        return {};
    }
    // Locked before its record is written: a run that ends killed runs takes a stage for one only
    // once it holds its record, and never while this run lives.
    OpenFolder stage(LockFolder(folder, name, true));
    std::string reason;
    const bool made = stage.IsOpen() && WriteRecord(stage.Fd(), path, record, fields, &reason) &&
                      ::mkdirat(stage.Fd(), NewFolder, 0700) == 0 &&
                      ::mkdirat(stage.Fd(), OldFolder, 0700) == 0;
    if (made) return stage;
    *failure = reason.empty() ? std::strerror(errno) : reason;
    RemoveTree(folder, name);
    return {};
}

bool MountOfFolder(int folder, const std::string& path, dev_t* device, std::uint64_t* mount) {
    struct statx info {};
    if (::statx(folder, path.c_str(), path.empty() ? AT_EMPTY_PATH : 0, STATX_TYPE | STATX_MNT_ID, &info) !=
            0 ||
        !S_ISDIR(info.stx_mode))
        return false;
    *device = makedev(info.stx_dev_major, info.stx_dev_minor);
    *mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
    return true;
}

std::string UndoMoves(int out, const std::map<std::string, HELD_STAGE>& stages,
                      const std::vector<MOVE_RECORD>& moves) {
    std::string failure;
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        const auto stage = stages.find(move->Stage);
        if (move->Folder || stage == stages.end()) continue;
        const std::string undo = UndoMove(out, stage->second, *move);
        if (failure.empty()) failure = undo;
    }
    if (!failure.empty()) return failure;
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (!move->Folder) continue;
        const auto [folder, name] = SplitLast(move->Relative);
        const OpenFolder parent = OpenBelow(out, folder);
        if (parent.IsOpen()) ::unlinkat(parent.Fd(), name.c_str(), AT_REMOVEDIR);
    }
    return failure;
}

} // namespace ToolFiles
