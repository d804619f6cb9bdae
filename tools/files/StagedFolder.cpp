#include "files/StagedFolder.h"

#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace ToolFiles {

namespace fs = std::filesystem;

namespace {

// The records of the main stage: the further stages (on other file systems), the moves while they
// are made, and the mark that they were all made.
constexpr const char* StagesRecord = "stages";
constexpr const char* MovesRecord = "moves";
constexpr const char* DoneRecord = "done";

// A record of the moves: a folder the moves make ("D", its path) or a file moved ("F", its stage
// and its path), every path relative to the output folder. Fields end with a zero byte, which no
// name holds.
struct MOVE_RECORD {
    bool Folder;
    std::string Stage;
    std::string Relative;
};

// Whether the folder is laid out as a stage of ours: nothing in it but its folders of new and set-aside
// files, its records, and temporaries of a record's write. Else *stranger names the first thing
// that is not, and nothing there may be removed as ours.
bool LaidOutAsStage(const fs::path& stage, std::string* stranger) {
    std::error_code error;
    for (fs::directory_iterator entry(stage, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        const fs::file_status status = entry->symlink_status(error);
        const bool folder = fs::is_directory(status), file = fs::is_regular_file(status);
        const bool ours = name == "new" || name == "old"
                              ? folder
                              : file && (name == StagesRecord || name == MovesRecord || name == DoneRecord ||
                                         Win32::IsTemporaryName(name));
        if (!ours) {
            *stranger = name;
            return false;
        }
    }
    if (error) *stranger = error.message();
    return !error;
}

// Whether anything stands under the path (a link counts, wherever it leads).
bool Exists(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

// Whether a folder stands under the path, a link followed.
bool IsFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// A path below a folder that cannot leave it: relative, without empty, "." or ".." components.
bool IsPlainRelative(const std::string& relative) {
    if (relative.empty() || relative.front() == '/') return false;
    for (const fs::path& part : fs::path(relative)) {
        const std::string name = part.string();
        if (name.empty() || name == "." || name == "..") return false;
    }
    return relative.back() != '/';
}

// The fields of a record file; false when it cannot be read.
bool ReadRecord(const fs::path& file, std::vector<std::string>* fields) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return false;
    fields->clear();
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\0', start);
        if (end == std::string::npos) return false;
        fields->push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Writes a record file whole into the folder, flushed to the disk.
bool WriteRecord(const fs::path& folder, const char* name, const std::vector<std::string>& fields,
                 std::string* failure) {
    std::string text;
    for (const std::string& field : fields) text.append(field).push_back('\0');
    const int open = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int error = open < 0 ? errno : Win32::WriteEntryWhole(open, name, [&text](int file) {
        return Win32::WriteAllBytes(file, text.data(), text.size());
    });
    if (open >= 0) ::close(open);
    if (error != 0) *failure = "cannot write " + (folder / name).string() + ": " + std::strerror(error);
    return error == 0;
}

bool ParseMoves(const std::vector<std::string>& fields, std::vector<MOVE_RECORD>* records) {
    for (std::size_t i = 0; i < fields.size();) {
        MOVE_RECORD record;
        record.Folder = fields[i] == "D";
        if (!record.Folder && fields[i] != "F") return false;
        const std::size_t count = record.Folder ? 1 : 2;
        if (i + count >= fields.size()) return false;
        if (!record.Folder) record.Stage = fields[i + 1];
        record.Relative = fields[i + count];
        if (!IsPlainRelative(record.Relative) || (!record.Folder && !IsPlainRelative(record.Stage)))
            return false;
        records->push_back(std::move(record));
        i += count + 1;
    }
    return true;
}

// Puts back what the recorded moves did, the last first: a file that reached its place goes back
// into its stage, and what it replaced comes back from where it was set aside; then the folders
// they made go, when empty. Every file is tried; "" when all went back, else the first failure.
std::string UndoMoves(const fs::path& out, const std::vector<MOVE_RECORD>& records) {
    std::string failure;
    for (auto record = records.rbegin(); record != records.rend(); ++record) {
        if (record->Folder) continue;
        const fs::path stage = out / record->Stage;
        const fs::path target = out / record->Relative, staged = stage / "new" / record->Relative,
                       setAside = stage / "old" / record->Relative;
        // A staged file that is no longer in its stage was moved into its place. A folder found
        // there is not ours (a rename would take it, with all it holds, into the stage).
        if (!Exists(staged)) {
            struct stat info {};
            const bool folder = ::lstat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
            if ((folder || (::rename(target.c_str(), staged.c_str()) != 0 && errno != ENOENT)) &&
                failure.empty())
                failure = record->Relative + ": " + (folder ? FolderInPlace : std::strerror(errno));
            if (folder) continue;
        }
        if (Exists(setAside) && ::rename(setAside.c_str(), target.c_str()) != 0 && failure.empty())
            failure = record->Relative + ": " + std::strerror(errno) + "; what it replaced stays as " +
                      setAside.string();
    }
    if (!failure.empty()) return failure;
    for (auto record = records.rbegin(); record != records.rend(); ++record)
        if (record->Folder) ::rmdir((out / record->Relative).c_str());
    return failure;
}

// The file system and the mount of the folder at path (the mount 0 where the system does not tell
// it): a rename moves a file only within one mount, and two mounts of one file system (a bind
// mount) share their device. False when path is no folder.
bool MountOfFolder(const fs::path& path, dev_t* device, std::uint64_t* mount) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MNT_ID, &info) != 0 || !S_ISDIR(info.stx_mode))
        return false;
    *device = makedev(info.stx_dev_major, info.stx_dev_minor);
    *mount = (info.stx_mask & STATX_MNT_ID) != 0 ? info.stx_mnt_id : 0;
    return true;
}

// True when the folder holds anything but folders, at any depth.
bool HoldsFiles(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error))
        if (!entry->is_directory(error) || entry->is_symlink(error)) return true;
    return false;
}

// Opens the folder and locks it, without waiting: -1 when it cannot be opened or another holds it.
int LockFolder(const fs::path& folder, bool wait) {
    const int open = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// The further stages a main stage's record lists (those that are plain paths ending in a stage's
// name).
std::vector<std::string> ListedStages(const fs::path& mainStage) {
    std::vector<std::string> listed, fields;
    if (!ReadRecord(mainStage / StagesRecord, &fields)) return listed;
    for (const std::string& field : fields)
        if (IsPlainRelative(field) && Win32::IsTemporaryName(fs::path(field).filename().string()))
            listed.push_back(field);
    return listed;
}

// Ends what a killed run left in its main stage (named name in out): its moves undone when its
// record of them is there, then its stages removed. False with *failure set when something cannot
// be put back or the stage holds files set aside without a record (a stage then stays). A stage
// a live run holds is left alone, and so is a folder of a stage's name that is not laid out as
// one (named in *warnings).
bool EndKilledRun(const fs::path& out, const std::string& name, std::string* failure,
                  std::vector<std::string>* warnings) {
    const fs::path stage = out / name;
    const int lock = LockFolder(stage, false);
    if (lock < 0) return true;
    std::string stranger;
    if (!LaidOutAsStage(stage, &stranger)) {
        warnings->push_back(stage.string() + " is named as a stage of this builder's but holds " + stranger +
                            ": it stays as it is");
        ::close(lock);
        return true;
    }
    bool ended = true;
    std::vector<std::string> fields;
    std::vector<MOVE_RECORD> records;
    if (Exists(stage / MovesRecord)) {
        if (!ReadRecord(stage / MovesRecord, &fields) || !ParseMoves(fields, &records)) {
            *failure = "the record of a killed run's moves in " + stage.string() + " cannot be read";
            ended = false;
        } else if (const std::string undo = UndoMoves(out, records); !undo.empty()) {
            *failure =
                "cannot undo a killed run's moves: " + undo + " (the stage " + stage.string() + " stays)";
            ended = false;
        } else {
            // Undone: no later end may take the files back out of their places.
            ::unlink((stage / MovesRecord).c_str());
        }
    } else if (!Exists(stage / DoneRecord) && HoldsFiles(stage / "old")) {
        // Set aside with no record of where they came from (a stage of an older builder).
        *failure = stage.string() + " holds files a killed run set aside, without a record of its moves: "
                                    "put them back from there, or remove it";
        ended = false;
    }
    if (ended) {
        std::error_code error;
        for (const std::string& listed : ListedStages(stage)) {
            if (!Exists(out / listed)) continue;
            if (LaidOutAsStage(out / listed, &stranger))
                fs::remove_all(out / listed, error);
            else
                warnings->push_back((out / listed).string() +
                                    " is named as a stage of this builder's but holds " + stranger +
                                    ": it stays as it is");
        }
        fs::remove_all(stage, error);
    }
    ::close(lock);
    return ended;
}

// The test hook ZOLK_GAMEBUILD_KILL_AFTER_STEPS=N: the run is killed when N steps of its moves
// are done (a step: the record written, one rename, the record marked done).
class KillHook {
public:
    KillHook() {
        const char* text = std::getenv("ZOLK_GAMEBUILD_KILL_AFTER_STEPS");
        if (text == nullptr || *text == 0) return;
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (*end == 0 && value >= 0) limit_ = value;
    }
    // Before each step, and after the last.
    void Step() {
        if (limit_ >= 0 && done_ == limit_) ::kill(::getpid(), SIGKILL);
        ++done_;
    }

private:
    long limit_ = -1;
    long done_ = 0;
};

} // namespace

StagedFolder::~StagedFolder() {
    if (!keepStages_) RemoveStages();
    if (lock_ >= 0) ::close(lock_);
    if (!committed_ && !keepStages_) RemoveMadeFolders();
}

void StagedFolder::RemoveStages() {
    std::error_code error;
    // The further stages first: the main stage lists them until it goes.
    for (std::size_t i = stages_.size(); i-- > 0;) fs::remove_all(stages_[i].Path, error);
    stages_.clear();
}

bool StagedFolder::MakeFolders(const fs::path& folder, std::string* failure) {
    // The folders missing above it, the highest first, to be removed again after a failure.
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path step = folder; !step.empty() && !fs::exists(fs::symlink_status(step, error));
         step = step.parent_path()) {
        missing.insert(missing.begin(), step);
        if (step == step.parent_path()) break;
    }
    fs::create_directories(folder, error);
    madeFolders_.insert(madeFolders_.end(), missing.begin(), missing.end());
    std::error_code statusError;
    if (fs::is_directory(folder, statusError)) return true;
    *failure = fs::exists(fs::symlink_status(folder, statusError))
                   ? "a file stands in the place of its folder"
               : error ? error.message()
                       : std::strerror(ENOTDIR);
    return false;
}

void StagedFolder::RemoveMadeFolders() {
    // Only an empty folder is removed: one that something else filled in the meantime stays.
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder)
        ::rmdir(folder->c_str());
    madeFolders_.clear();
}

bool StagedFolder::EndKilledRuns(const fs::path& outFolder, std::string* failure,
                                 std::vector<std::string>* warnings) {
    if (!IsFolder(outFolder)) return true;
    std::error_code error;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(outFolder, error)) {
        const std::string name = entry.path().filename().string();
        if (Win32::IsTemporaryName(name) && entry.is_directory(error) && !entry.is_symlink(error))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> unused;
    for (const std::string& name : names)
        if (!EndKilledRun(outFolder, name, failure, warnings != nullptr ? warnings : &unused)) return false;
    return true;
}

bool StagedFolder::Begin(const fs::path& outFolder, std::string* failure) {
    out_ = outFolder;
    // What killed runs left goes before this run changes anything.
    if (!EndKilledRuns(out_, failure, nullptr)) return false;
    std::error_code error;
    std::string reason;
    const std::string name = Win32::NewTemporaryName();
    const fs::path stage = out_ / name;
    if (!MakeFolders(out_, &reason) || ::mkdir(stage.c_str(), 0700) != 0) {
        *failure = "cannot make " + out_.string() + ": " + (reason.empty() ? std::strerror(errno) : reason);
        return false;
    }
    STAGE main{name, stage, 0, 0};
    MountOfFolder(stage, &main.Device, &main.Mount);
    stages_.push_back(main);
    lock_ = LockFolder(stage, true);
    fs::create_directory(stage / "new", error);
    if (!error) fs::create_directory(stage / "old", error);
    if (error) {
        *failure = "cannot make " + stage.string() + ": " + error.message();
        return false;
    }
    return true;
}

bool StagedFolder::AddStage(const std::string& relative, dev_t device, std::uint64_t mount,
                            std::string* failure) {
    const std::string stage = (fs::path(relative) / Win32::NewTemporaryName()).string();
    // Listed before it is made, so that a run killed at any point leaves no stage unlisted.
    std::vector<std::string> listed;
    for (std::size_t i = 1; i < stages_.size(); ++i) listed.push_back(stages_[i].Relative);
    listed.push_back(stage);
    if (!WriteRecord(stages_[0].Path, StagesRecord, listed, failure)) return false;
    const fs::path path = out_ / stage;
    std::error_code error;
    if (::mkdir(path.c_str(), 0700) != 0) error.assign(errno, std::generic_category());
    if (!error) fs::create_directory(path / "new", error);
    if (!error) fs::create_directory(path / "old", error);
    if (error) {
        *failure = "cannot make a stage in " + (out_ / relative).string() + ": " + error.message();
        fs::remove_all(path, error);
        return false;
    }
    stages_.push_back({stage, path, device, mount});
    return true;
}

const StagedFolder::STAGE* StagedFolder::StageFor(const std::string& relative, std::string* failure) {
    // The nearest folder of the file's place that is there already tells its mount.
    fs::path folder = fs::path(relative).parent_path();
    dev_t device = 0;
    std::uint64_t mount = 0;
    while (!folder.empty() && !MountOfFolder(out_ / folder, &device, &mount)) folder = folder.parent_path();
    if (folder.empty()) return &stages_[0];
    for (const STAGE& stage : stages_)
        if (stage.Device == device && stage.Mount == mount) return &stage;
    // Another mount: its stage goes into the highest folder of it below the output folder, where it
    // is mounted.
    dev_t aboveDevice = 0;
    std::uint64_t aboveMount = 0;
    while (!folder.parent_path().empty() &&
           MountOfFolder(out_ / folder.parent_path(), &aboveDevice, &aboveMount) && aboveDevice == device &&
           aboveMount == mount)
        folder = folder.parent_path();
    if (!AddStage(folder.string(), device, mount, failure)) return nullptr;
    return &stages_.back();
}

bool StagedFolder::Write(const std::string& relative, const ContentWriter& write, std::string* failure) {
    const STAGE* stage = StageFor(relative, failure);
    if (stage == nullptr) return false;
    const std::string stageRelative = stage->Relative;
    const fs::path staged = stage->Path / "new" / relative;
    std::error_code error;
    fs::create_directories(staged.parent_path(), error);
    const int folder = error ? -1 : ::open(staged.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        *failure = error ? error.message() : std::strerror(errno);
        return false;
    }
    const bool written = WriteNewFileAt(folder, staged.filename().string(), write, failure);
    ::close(folder);
    if (!written) return false;
    if (named_.insert(relative).second) {
        files_.push_back(relative);
        fileStages_.push_back(stageRelative);
    } else {
        fileStages_[static_cast<std::size_t>(std::find(files_.begin(), files_.end(), relative) -
                                             files_.begin())] = stageRelative;
    }
    return true;
}

bool StagedFolder::Commit(std::string* failure) {
    // Everything that can be told before a move is told first: a failure then moves nothing.
    std::vector<MOVE_RECORD> records;
    std::set<std::string> toMake;
    std::vector<std::size_t> streams;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const fs::path relative(files_[i]);
        fs::path folder;
        bool folderThere = true;
        for (const fs::path& part : relative.parent_path()) {
            folder /= part;
            if (toMake.count(folder.string()) != 0) {
                folderThere = false;
                continue;
            }
            const fs::path path = out_ / folder;
            if (!Exists(path)) {
                toMake.insert(folder.string());
                records.push_back({true, {}, folder.string()});
                folderThere = false;
            } else if (!IsFolder(path)) {
                *failure = files_[i] + ": a file stands in the place of its folder";
                return false;
            }
        }
        OutputPlace place = OutputPlace::NewFile;
        if (folderThere) {
            const fs::path parent = out_ / relative.parent_path();
            const int open = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (open >= 0) {
                place = JudgeOutputPlace(open, relative.filename().string());
                ::close(open);
            }
        }
        if (place == OutputPlace::Folder || place == OutputPlace::Special) {
            *failure = files_[i] + ": " + (place == OutputPlace::Folder ? FolderInPlace : SpecialInPlace);
            return false;
        }
        if (place == OutputPlace::NewFile)
            records.push_back({false, fileStages_[i], files_[i]});
        else
            streams.push_back(i);
    }
    // A device in a file's place takes the file as a stream (which no undo could take back).
    for (const std::size_t i : streams) {
        const fs::path target = out_ / files_[i];
        const fs::path staged = out_ / fileStages_[i] / "new" / files_[i];
        const int open = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::string reason = std::strerror(errno);
        const bool written =
            open >= 0 && WriteNewFileAt(
                             open, target.filename().string(),
                             [&staged](int out) { return CopyFileInto(staged, out); }, &reason);
        if (open >= 0) ::close(open);
        if (!written) {
            *failure = files_[i] + ": " + reason;
            return false;
        }
    }

    KillHook hook;
    const fs::path& main = stages_[0].Path;
    std::vector<std::string> fields;
    for (const MOVE_RECORD& record : records) {
        fields.push_back(record.Folder ? "D" : "F");
        if (!record.Folder) fields.push_back(record.Stage);
        fields.push_back(record.Relative);
    }
    hook.Step();
    if (!WriteRecord(main, MovesRecord, fields, failure)) return false;
    std::string reason, where;
    for (const MOVE_RECORD& record : records) {
        const fs::path target = out_ / record.Relative;
        if (record.Folder) {
            if (::mkdir(target.c_str(), 0777) != 0) {
                reason = std::strerror(errno);
                where = record.Relative;
                break;
            }
            continue;
        }
        const fs::path staged = out_ / record.Stage / "new" / record.Relative;
        const fs::path setAside = out_ / record.Stage / "old" / record.Relative;
        // What stands under the name is set aside in the stage until every file is in place.
        if (Exists(target)) {
            std::error_code error;
            fs::create_directories(setAside.parent_path(), error);
            hook.Step();
            if (error || ::rename(target.c_str(), setAside.c_str()) != 0) {
                reason = error ? error.message() : std::strerror(errno);
                where = record.Relative;
                break;
            }
        }
        hook.Step();
        if (::rename(staged.c_str(), target.c_str()) != 0) {
            reason = std::strerror(errno);
            where = record.Relative;
            break;
        }
    }
    if (!where.empty()) {
        *failure = where + ": " + reason;
        const std::string undo = UndoMoves(out_, records);
        if (undo.empty()) {
            ::unlink((main / MovesRecord).c_str());
        } else {
            keepStages_ = true;
            *failure += "; cannot put back what the build replaced: " + undo + " (the stage " +
                        main.string() + " stays)";
        }
        return false;
    }
    hook.Step();
    if (::rename((main / MovesRecord).c_str(), (main / DoneRecord).c_str()) != 0)
        ::unlink((main / MovesRecord).c_str());
    hook.Step();
    committed_ = true;
    madeFolders_.clear();
    return true;
}

} // namespace ToolFiles
