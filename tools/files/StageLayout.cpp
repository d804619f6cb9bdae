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
#include <charconv>
#include <cstring>
#include <string_view>

namespace ToolFiles {

namespace fs = std::filesystem;

namespace {

// A stage's name (Win32::NewTemporaryName) and its transient name begin so, and end in the same 16
// hexadecimal digits.
constexpr std::string_view StagePrefix = ".zolk-new-";
constexpr std::string_view TransientPrefix = ".zolk-stage-";

// Off for tests: no birth time is told, as on a file system that keeps none.
bool birthTimesKept = true;

// How many times the main stage is made again when a run that ends killed runs removed it before
// this run locked it (the folder was made and not yet held: it looked like a killed run's).
constexpr int StageMakingAttempts = 8;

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

// What a stage's entry that IsStageEntry refuses holds that no stage does: a folder or a record of
// a stage's name is named with what it is not.
std::string NoStageEntry(const std::string& name) {
    if (name == NewFolder || name == OldFolder) return name + ", which is no folder";
    return IsRecord(name) ? name + ", which is no regular file" : name;
}

// A number written as a record's field, in decimal.
template <class NUMBER> bool ParseNumber(const std::string& field, NUMBER* number) {
    const char* const end = field.data() + field.size();
    const auto [stop, error] = std::from_chars(field.data(), end, *number);
    return !field.empty() && error == std::errc() && stop == end;
}

bool ParseInode(const std::string& field, ino_t* inode) {
    std::uint64_t value = 0;
    if (!ParseNumber(field, &value)) return false;
    *inode = static_cast<ino_t>(value);
    return true;
}

// The token a record begins with: its fields from there on.
std::size_t ParseToken(const std::vector<std::string>& fields, std::string* token) {
    token->clear();
    if (fields.size() < 2 || fields[0] != TokenField) return 0;
    *token = fields[1];
    return 2;
}

// Where the file of the move is set aside in the open folder setAside (-1 when it cannot be opened)
// of its stage at stagePath: named as the system names that folder now, wherever it was moved.
fs::path SetAsidePlace(int setAside, const fs::path& stagePath, const MOVE_RECORD& move) {
    const std::string folder = setAside >= 0 ? PathOfOpenFolder(setAside) : "";
    if (folder.empty()) return stagePath / OldFolder / move.Relative;
    return fs::path(folder) / SplitLast(move.Relative).second;
}

} // namespace

bool IsPlainRelative(const std::string& relative) {
    // Split on each '/' as written: a path iterator would fold "a//b" into "a/b", and so name one
    // place by two texts.
    if (relative.empty()) return false;
    for (std::size_t start = 0; start <= relative.size();) {
        std::size_t end = relative.find('/', start);
        if (end == std::string::npos) end = relative.size();
        const std::string_view name = std::string_view(relative).substr(start, end - start);
        if (name.empty() || name == "." || name == "..") return false;
        start = end + 1;
    }
    return true;
}

std::string NewRunToken() {
    // The digits of two names of temporaries, drawn from the process's random seed.
    std::string token;
    for (int half = 0; half < 2; ++half) {
        const std::string name = Win32::NewTemporaryName();
        token += name.substr(name.size() - 16);
    }
    return token;
}

bool IsRunToken(const std::string& token) {
    return token.size() == 32 && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool ReadRecord(int stage, const char* name, std::vector<std::string>* fields, off_t maxBytes) {
    const int file = ::openat(stage, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) {
        if (errno == ELOOP) errno = 0; // a link: no record
        return false;
    }
    struct stat info {};
    bool read = ::fstat(file, &info) == 0 && S_ISREG(info.st_mode);
    errno = 0;
    // Told by its size: a larger one is not read at all.
    if (read && info.st_size > maxBytes) {
        ::close(file);
        errno = EFBIG;
        return false;
    }
    // Split into its fields as it is read: no record has an empty field, and one that has is
    // refused there, unread beyond it. Only a field cut by the end of a block is gathered apart.
    fields->clear();
    std::string cut;
    off_t total = 0;
    char buffer[1 << 14];
    while (read) {
        const ssize_t got = ::read(file, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            read = got == 0;
            break;
        }
        total += got;
        // One that grows as it is read.
        if (total > maxBytes) {
            errno = EFBIG;
            read = false;
            break;
        }
        std::string_view block(buffer, static_cast<std::size_t>(got));
        for (std::size_t end; read && (end = block.find('\0')) != std::string_view::npos;
             block.remove_prefix(end + 1)) {
            if (end == 0 && cut.empty()) {
                errno = 0;
                read = false;
            } else if (cut.empty()) {
                fields->emplace_back(block.substr(0, end));
            } else {
                fields->push_back(std::move(cut.append(block.substr(0, end))));
                cut.clear();
            }
        }
        if (read) cut.append(block);
    }
    // Cut short: its last field has no end.
    if (read && !cut.empty()) {
        errno = 0;
        read = false;
    }
    const int error = read ? 0 : errno;
    ::close(file);
    if (!read) fields->clear();
    errno = error;
    return read;
}

bool WriteRecord(int stage, const fs::path& stagePath, const char* name,
                 const std::vector<std::string>& fields, std::string* failure) {
    std::string text;
    for (const std::string& field : fields) text.append(field).push_back('\0');
    const int error = Win32::WriteEntryWhole(
        stage, name, [&text](int file) { return Win32::WriteAllBytes(file, text.data(), text.size()); });
    if (error != 0) *failure = (stagePath / name).string() + ": " + std::strerror(error);
    return error == 0;
}

bool ParseMoves(const std::vector<std::string>& fields, std::string* token, std::vector<MOVE_RECORD>* moves) {
    // A made folder's identity follows its path, and the birth of a staged file its inodes, in a
    // record of a run that bears its token.
    const std::size_t first = ParseToken(fields, token);
    const bool ofRun = !token->empty();
    for (std::size_t i = first; i < fields.size();) {
        MOVE_RECORD move;
        move.Folder = fields[i] == "D";
        move.Replaces = fields[i] == "R";
        if (!move.Folder && !move.Replaces && fields[i] != "N") return false;
        const std::size_t count = move.Folder ? (ofRun ? 4 : 1) : (move.Replaces ? 4 : 3) + (ofRun ? 1 : 0);
        if (i + count >= fields.size()) return false;
        if (move.Folder) {
            move.Relative = fields[i + 1];
            std::uint64_t device = 0;
            if (ofRun &&
                (!ParseNumber(fields[i + 2], &device) || !ParseInode(fields[i + 3], &move.Made.Id.Inode) ||
                 !ParseNumber(fields[i + 4], &move.Made.Birth)))
                return false;
            move.Made.Id.Device = static_cast<dev_t>(device);
        } else {
            move.Stage = fields[i + 1];
            move.Relative = fields[i + 2];
            if (!ParseInode(fields[i + 3], &move.File) ||
                (move.Replaces && !ParseInode(fields[i + 4], &move.Replaced)) ||
                (ofRun && !ParseNumber(fields[i + count], &move.FileBirth)) || !IsPlainRelative(move.Stage))
                return false;
        }
        if (!IsPlainRelative(move.Relative)) return false;
        moves->push_back(std::move(move));
        i += count + 1;
    }
    return true;
}

std::vector<std::string> MovesFields(const std::string& token, const std::vector<MOVE_RECORD>& moves) {
    std::vector<std::string> fields = {TokenField, token};
    for (const MOVE_RECORD& move : moves) {
        if (move.Folder) {
            fields.insert(fields.end(),
                          {"D", move.Relative, std::to_string(move.Made.Id.Device),
                           std::to_string(move.Made.Id.Inode), std::to_string(move.Made.Birth)});
            continue;
        }
        fields.insert(fields.end(),
                      {move.Replaces ? "R" : "N", move.Stage, move.Relative, std::to_string(move.File)});
        if (move.Replaces) fields.push_back(std::to_string(move.Replaced));
        fields.push_back(std::to_string(move.FileBirth));
    }
    return fields;
}

std::vector<std::string> StagesFields(const std::string& token, const std::vector<std::string>& stages) {
    std::vector<std::string> fields = {TokenField, token};
    fields.insert(fields.end(), stages.begin(), stages.end());
    return fields;
}

void ParseStages(std::vector<std::string> fields, std::string* token, std::vector<std::string>* stages) {
    fields.erase(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(ParseToken(fields, token)));
    *stages = std::move(fields);
}

bool MadeIdentityAt(int folder, const std::string& name, MADE_ID* id, mode_t* type) {
    struct statx info {};
    if (::statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW | (name.empty() ? AT_EMPTY_PATH : 0),
                STATX_TYPE | STATX_INO | STATX_BTIME, &info) != 0)
        return false;
    *type = info.stx_mode & S_IFMT;
    id->Id = {makedev(info.stx_dev_major, info.stx_dev_minor), static_cast<ino_t>(info.stx_ino)};
    id->Birth = birthTimesKept && (info.stx_mask & STATX_BTIME) != 0
                    ? info.stx_btime.tv_sec * std::int64_t{1000000000} + info.stx_btime.tv_nsec
                    : 0;
    return true;
}

void SetBirthTimesKept(bool on) {
    birthTimesKept = on;
}

bool IsStagedFile(const MADE_ID& id, mode_t type, const MOVE_RECORD& move) {
    return S_ISREG(type) && id.Id.Inode == move.File && id.Birth != 0 && id.Birth == move.FileBirth;
}

bool IsUntoldFile(const MADE_ID& id, mode_t type, const MOVE_RECORD& move) {
    return S_ISREG(type) && id.Id.Inode == move.File && id.Birth == 0;
}

FOUND_STAGED_FILE FindStagedFile(int stageNew, int target, const MOVE_RECORD& move) {
    const auto [folder, name] = SplitLast(move.Relative);
    FOUND_STAGED_FILE found;
    MADE_ID there;
    mode_t type = 0;
    const auto judge = [&](bool inStage) {
        found.InStage = inStage;
        found.Found = IsStagedFile(there, type, move)   ? FOUND_STAGED_FILE::Staged
                      : IsUntoldFile(there, type, move) ? FOUND_STAGED_FILE::Untold
                                                        : FOUND_STAGED_FILE::Another;
        if (found.Found == FOUND_STAGED_FILE::Staged) found.Id = there.Id;
        return found;
    };
    // Under its name in the stage: whatever stands there is the staged file or none.
    errno = ENOENT;
    const OpenFolder stagedIn = stageNew >= 0 ? OpenBelow(stageNew, folder) : OpenFolder();
    if (stagedIn.IsOpen() && MadeIdentityAt(stagedIn.Fd(), name, &there, &type)) return judge(true);
    if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
        found.Found = FOUND_STAGED_FILE::Unjudged;
        found.Error = errno;
        return found;
    }
    // Renamed into its place, where the file system makes no hard links: the very file there, or none
    // (what else stands there is no staged file's).
    if (target >= 0 && MadeIdentityAt(target, name, &there, &type)) {
        judge(false);
        if (found.Found == FOUND_STAGED_FILE::Another) found.Found = FOUND_STAGED_FILE::None;
    }
    return found;
}

bool IsMadeFolder(const MADE_ID& there, const MOVE_RECORD& move) {
    // Without a birth time (on a file system that keeps none) its inode alone, which a record can
    // guess, tells nothing: the folder is never taken for one the run made.
    return there.Id.Inode == move.Made.Id.Inode && there.Birth != 0 && there.Birth == move.Made.Birth;
}

bool MadeFolderAt(int folder, const std::string& name, MADE_ID* id) {
    mode_t type = 0;
    if (!MadeIdentityAt(folder, name, id, &type)) return false;
    if (S_ISDIR(type)) return true;
    errno = ENOTDIR;
    return false;
}

StageKind JudgeStage(int stage, std::string* holds) {
    std::vector<std::string> names;
    if (!ListNames(stage, &names)) {
        *holds = std::strerror(errno);
        return StageKind::Unlisted;
    }
    bool mainRecord = false, furtherRecord = false, folders = false;
    for (const std::string& name : names) {
        if (!IsStageEntry(stage, name)) {
            *holds = NoStageEntry(name);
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

std::string TransientStageName(const std::string& stageName) {
    return std::string(TransientPrefix) + stageName.substr(std::min(stageName.size(), StagePrefix.size()));
}

bool IsTransientStageName(const std::string& name) {
    return name.starts_with(TransientPrefix) &&
           Win32::IsTemporaryName(std::string(StagePrefix) + name.substr(TransientPrefix.size()));
}

StageKind JudgeTransientStage(int stage, std::string* holds) {
    std::vector<std::string> names;
    if (!ListNames(stage, &names)) {
        *holds = std::strerror(errno);
        return StageKind::Unlisted;
    }
    for (const std::string& name : names) {
        if (!IsStageEntry(stage, name)) {
            *holds = NoStageEntry(name);
            return StageKind::NotOurs;
        }
        if (name != NewFolder && name != OldFolder) continue;
        std::vector<std::string> inside;
        const OpenFolder folder(OpenFolderAt(stage, name));
        if (!folder.IsOpen() || !ListNames(folder.Fd(), &inside)) {
            *holds = name + ": " + std::strerror(errno);
            return StageKind::Unlisted;
        }
        if (!inside.empty()) {
            *holds = name + "/" + inside.front();
            return StageKind::NotOurs;
        }
    }
    return StageKind::Unmade;
}

std::string WhyStageStays(int error) {
    return error != 0 ? std::strerror(error) : "another folder stands under its name";
}

std::string StaysWarning(const fs::path& folder, const std::string& holds) {
    return folder.string() + " is named as a stage of this builder's but holds " + holds +
           ": it stays as it is";
}

bool RemoveStage(int folder, const std::string& name, int stage, bool transient, off_t recordLimit,
                 const std::function<void()>& step) {
    std::vector<std::string> names;
    if (!ListNames(stage, &names)) return false;
    // The records last, and only once all else has gone.
    const auto records = std::stable_partition(names.begin(), names.end(),
                                               [](const std::string& held) { return !IsRecord(held); });
    // The records that tell what the stage is, to be written back should its name not go. Never the
    // moves: what they set aside is gone by then. The mark that they were all made is told by its
    // being there alone, and is written back as the token of its run's list, unread.
    std::vector<std::pair<const char*, std::vector<std::string>>> kept;
    for (const char* record : {StagesRecord, MainRecord}) {
        std::vector<std::string> fields;
        if (ReadRecord(stage, record, &fields, recordLimit)) kept.emplace_back(record, std::move(fields));
    }
    if (std::find(records, names.end(), DoneRecord) != names.end()) {
        std::string token;
        if (!kept.empty() && kept.front().first == StagesRecord) ParseToken(kept.front().second, &token);
        kept.emplace_back(DoneRecord, token.empty() ? std::vector<std::string>{}
                                                    : std::vector<std::string>{TokenField, token});
    }
    for (auto held = names.begin(); held != records; ++held) {
        if (step) step();
        if (!RemoveTree(stage, *held)) return false;
    }
    // A folder put in its place since is not the stage (errno 0).
    errno = 0;
    std::string last = name;
    if (transient) {
        // Emptied, it leaves its name for the transient one before its records go: a kill from here on
        // leaves no folder under a stage's name without its record.
        if (step) step();
        const std::string renamed = TransientStageName(name);
        if (!IsHeldAt(folder, name, stage) || RenameWithoutReplacing(folder, name, folder, renamed) != 0)
            return false;
        last = renamed;
    }
    bool removed = true;
    for (auto held = records; removed && held != names.end(); ++held) {
        if (step) step();
        removed = RemoveTree(stage, *held);
    }
    if (removed) errno = 0;
    if (removed && IsHeldAt(folder, last, stage) && ::unlinkat(folder, last.c_str(), AT_REMOVEDIR) == 0)
        return true;
    // Its name cannot go (a busy, read-only or forbidden folder): an empty folder would be no one's,
    // so the stage gets its records, and its name, back, and a later run still takes it for a stage
    // and removes it.
    const int error = errno;
    std::string unused;
    for (const auto& [record, fields] : kept) WriteRecord(stage, {}, record, fields, &unused);
    if (last != name && IsHeldAt(folder, last, stage)) RenameWithoutReplacing(folder, last, folder, name);
    errno = error;
    return false;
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
        const int error = errno;
        ::close(open);
        errno = error;
        return -1;
    }
    return open;
}

MADE_STAGE MakeStage(int folder, const std::string& name, const fs::path& path, const char* record,
                     const std::vector<std::string>& fields, bool transient, std::string* failure,
                     const std::function<void()>& step) {
    const std::string madeName = transient ? TransientStageName(name) : name;
    const fs::path madePath = path.parent_path() / madeName;
    MADE_STAGE made;
    for (int attempt = 0;; ++attempt) {
        if (attempt == StageMakingAttempts) {
            *failure = std::strerror(ENOENT);
            return {};
        }
        if (::mkdirat(folder, madeName.c_str(), 0700) != 0) {
            *failure = std::strerror(errno);
            return {};
        }
        if (step) step();
        // Locked before its record is written: a run that ends killed runs takes a stage for one only
        // once it holds its record, and never while this run lives. One that such a run removed
        // before this one held it (a transient one, as a killed run's), gone or not, is made again,
        // and what stands under its name now is left alone.
        made.Stage = OpenFolder(LockFolder(folder, madeName, true));
        if (made.Stage.IsOpen() ? IsHeldAt(folder, madeName, made.Stage.Fd()) : errno != ENOENT) break;
        made.Stage = OpenFolder();
    }
    std::string reason;
    const auto makeFolder = [&made](const char* held, OpenFolder* open) {
        if (::mkdirat(made.Stage.Fd(), held, 0700) != 0) return false;
        *open = OpenFolder(OpenFolderAt(made.Stage.Fd(), held));
        return open->IsOpen();
    };
    // Its record (flushed to the disk) and folders, then the main stage's rename to its own name: a
    // crash before the rename is on the disk leaves it under its transient name, which the next run
    // removes all the same.
    const auto complete = [&] {
        if (step) step();
        if (!WriteRecord(made.Stage.Fd(), madePath, record, fields, &reason)) return false;
        if (step) step();
        if (!makeFolder(NewFolder, &made.New) || !makeFolder(OldFolder, &made.Old)) return false;
        if (!transient) return true;
        if (step) step();
        return RenameWithoutReplacing(folder, madeName, folder, name) == 0;
    };
    if (made.Stage.IsOpen() && complete()) return made;
    *failure = reason.empty() ? std::strerror(errno) : reason;
    // Closed first: a run short of descriptors has them to remove it. One that cannot be removed is
    // named, as no later run may find it (a stage on another mount is found only through the main
    // stage, which goes).
    made = {};
    errno = 0;
    if (!RemoveTree(folder, madeName))
        *failure += "; the stage " + madePath.string() + " cannot be removed" +
                    (errno != 0 ? ": " + std::string(std::strerror(errno)) : "") + " (it stays)";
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

std::string UndoFileMove(const MOVE_FOLDERS& folders, const fs::path& stagePath, const MOVE_RECORD& move) {
    const std::string name = SplitLast(move.Relative).second;
    struct stat inPlace {};
    const bool there =
        folders.Target >= 0 && ::fstatat(folders.Target, name.c_str(), &inPlace, AT_SYMLINK_NOFOLLOW) == 0;
    // That very file, not one of the same number elsewhere.
    const bool staged = there && folders.Staged.Inode != 0 && inPlace.st_dev == folders.Staged.Device &&
                        inPlace.st_ino == folders.Staged.Inode;
    // A place that cannot be reached may hold the staged file all the same.
    if (folders.Target < 0 && !folders.TargetGone && !move.Replaces)
        return move.Relative + ": " + folders.TargetFailure;
    if (!move.Replaces) {
        // Moved in: it goes, as the stage's files do. Anything else there is not the move's.
        if (staged && ::unlinkat(folders.Target, name.c_str(), 0) != 0)
            return move.Relative + ": " + std::strerror(errno);
        return {};
    }
    // Never set aside, or back already.
    if (there && inPlace.st_ino == move.Replaced) return {};
    const std::string kept = SetAsidePlace(folders.SetAside, stagePath, move).string();
    struct stat setAside {};
    if (folders.SetAside < 0 ||
        ::fstatat(folders.SetAside, name.c_str(), &setAside, AT_SYMLINK_NOFOLLOW) != 0 ||
        setAside.st_ino != move.Replaced)
        return move.Relative + ": what it replaced is no longer where it was set aside, " + kept;
    std::string reason;
    if (folders.Target < 0)
        reason = folders.TargetFailure;
    else if (there && !staged)
        reason = S_ISDIR(inPlace.st_mode) ? std::strerror(EISDIR) : "another file took its place";
    // What it replaced takes the staged file's place in one rename, or a place left empty.
    else if ((staged ? ::renameat(folders.SetAside, name.c_str(), folders.Target, name.c_str())
                     : RenameWithoutReplacing(folders.SetAside, name, folders.Target, name)) != 0)
        reason = std::strerror(errno);
    if (reason.empty()) return {};
    return move.Relative + ": " + reason + "; what it replaced stays as " + kept;
}

std::string UndoMoves(int out, const std::map<std::string, HELD_STAGE>& stages,
                      const std::vector<MOVE_RECORD>& moves) {
    std::vector<std::string> failures;
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        const auto stage = stages.find(move->Stage);
        if (move->Folder || stage == stages.end()) continue;
        const std::string folder = SplitLast(move->Relative).first;
        MOVE_FOLDERS folders;
        const OpenFolder target = OpenBelow(out, folder);
        folders.Target = target.Fd();
        if (!target.IsOpen()) {
            folders.TargetFailure = std::strerror(errno);
            folders.TargetGone = errno == ENOENT;
        }
        // The staged file as its record was judged by: anything else found is no file of the run, and
        // no file in a place is then the staged one.
        const FOUND_STAGED_FILE staged = FindStagedFile(stage->second.New, target.Fd(), *move);
        if (staged.Found == FOUND_STAGED_FILE::Unjudged) {
            failures.push_back(move->Relative + ": " + std::strerror(staged.Error));
            continue;
        }
        if (staged.Found == FOUND_STAGED_FILE::Staged) folders.Staged = staged.Id;
        OpenFolder setAside;
        if (stage->second.Old >= 0) setAside = OpenBelow(stage->second.Old, folder);
        folders.SetAside = setAside.Fd();
        const std::string undo = UndoFileMove(folders, stage->second.Path, *move);
        if (!undo.empty()) failures.push_back(undo);
    }
    if (!failures.empty()) return ListFailures(failures);
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        if (!move->Folder) continue;
        const auto [folder, name] = SplitLast(move->Relative);
        const OpenFolder parent = OpenBelow(out, folder);
        MADE_ID there;
        if (parent.IsOpen() && MadeFolderAt(parent.Fd(), name, &there) && IsMadeFolder(there, *move))
            ::unlinkat(parent.Fd(), name.c_str(), AT_REMOVEDIR);
    }
    return {};
}

std::string ListFailures(const std::vector<std::string>& failures) {
    constexpr std::size_t Listed = 5;
    std::string list;
    for (std::size_t i = 0; i < failures.size() && i < Listed; ++i)
        list += (i == 0 ? "" : "; ") + failures[i];
    if (failures.size() > Listed) list += "; and " + std::to_string(failures.size() - Listed) + " more";
    return list;
}

} // namespace ToolFiles
