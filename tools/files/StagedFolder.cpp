#include "files/StagedFolder.h"

#include "files/StageLayout.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace ToolFiles {

namespace fs = std::filesystem;

namespace {

std::string Join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The path of folder (below the output folder) in a stage's folder "new" or "old".
std::string InStage(const char* held, const std::string& folder) {
    return folder.empty() ? held : std::string(held) + "/" + folder;
}

} // namespace

void StagedFolder::Step() {
    if (options_.AtStep) options_.AtStep(stepsDone_);
    if (options_.KillAfterSteps >= 0 && stepsDone_ == options_.KillAfterSteps) ::kill(::getpid(), SIGKILL);
    ++stepsDone_;
}

StagedFolder::~StagedFolder() {
    if (!keepStages_) RemoveStages();
    stages_.clear();
    if (!committed_ && !keepStages_) RemoveMadeFolders();
}

void StagedFolder::RemoveStages() {
    // A stage changed under the run stays as it was found: it may hold what the run did not make.
    if (!changed_.empty() || !ChangedStage().empty()) return;
    // The further stages first: the main stage lists them until it goes.
    for (std::size_t i = stages_.size(); i-- > 0;) {
        const STAGE& stage = stages_[i];
        RemoveStage(stage.Parent, SplitLast(stage.Relative).second, stage.Folder.Fd(), [this] { Step(); });
    }
}

std::string StagedFolder::Changed(const STAGE& stage, const std::string& what) const {
    return "the stage " + stage.Path.string() + " was changed while the build ran (" + what + ")";
}

std::string StagedFolder::ChangedStage() const {
    for (const STAGE& stage : stages_) {
        if (!IsHeldAt(stage.Parent, SplitLast(stage.Relative).second, stage.Folder.Fd()))
            return Changed(stage, "it is no longer where the build made it");
        for (const auto& [path, held] : stage.Held) {
            const auto [above, name] = SplitLast(path);
            const int parent = above.empty() ? stage.Folder.Fd() : stage.Held.at(above).Fd();
            if (!IsHeldAt(parent, name, held.Fd()))
                return Changed(stage, "its " + path + " is no longer the folder the build made there");
        }
    }
    // And each file it set aside is still there.
    for (std::size_t i = 0; i < done_.size(); ++i) {
        const MOVE_RECORD& move = moves_[i];
        struct stat info {};
        if (move.Replaces && done_[i].Made &&
            (::fstatat(done_[i].SetAside, SplitLast(move.Relative).second.c_str(), &info,
                       AT_SYMLINK_NOFOLLOW) != 0 ||
             info.st_ino != move.Replaced))
            return Changed(stages_[StageOf(move)], "its " + InStage(OldFolder, move.Relative) +
                                                       " is no longer the file the build set aside there");
    }
    return {};
}

int StagedFolder::HeldFolder(STAGE& stage, const std::string& path, std::string* failure) {
    if (const auto held = stage.Held.find(path); held != stage.Held.end()) return held->second.Fd();
    const auto [above, name] = SplitLast(path);
    // "new" and "old" are held from the stage's making.
    const int parent = above.empty() ? -1 : HeldFolder(stage, above, failure);
    if (parent < 0) return -1;
    // Below them, every name is the run's: one there already was put there by another.
    if (::mkdirat(parent, name.c_str(), 0777) != 0) {
        if (errno != EEXIST) {
            *failure = std::strerror(errno);
            return -1;
        }
        changed_ = *failure = Changed(stage, "its " + path + " was not made by the build");
        return -1;
    }
    OpenFolder made(OpenFolderAt(parent, name));
    if (!made.IsOpen()) {
        *failure = std::strerror(errno);
        return -1;
    }
    return stage.Held.emplace(path, std::move(made)).first->second.Fd();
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

bool StagedFolder::Begin(const fs::path& outFolder, std::string* failure) {
    out_ = outFolder;
    // What killed runs left goes before this run changes anything.
    if (!EndKilledRuns(out_, failure, nullptr)) return false;
    std::string reason;
    if (MakeFolders(out_, &reason)) {
        outFolder_ = OpenFolder(::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        outReal_ = RealPath(out_.string());
        if (!outFolder_.IsOpen() || outReal_.empty()) reason = std::strerror(errno);
    }
    const std::string name = Win32::NewTemporaryName();
    MADE_STAGE made;
    if (reason.empty()) made = MakeStage(outFolder_.Fd(), name, out_ / name, StagesRecord, {}, &reason);
    if (!made.Stage.IsOpen()) {
        *failure = "cannot make " + out_.string() + ": " + reason;
        return false;
    }
    STAGE main{name, out_ / name, outFolder_.Fd(), {}, std::move(made.Stage), 0, 0, {}};
    main.Held[NewFolder] = std::move(made.New);
    main.Held[OldFolder] = std::move(made.Old);
    MountOfFolder(main.Folder.Fd(), "", &main.Device, &main.Mount);
    stages_.push_back(std::move(main));
    return true;
}

// The file's folders are followed through links as long as they stay inside the output folder (a
// description may name a folder through one); its name is not: what stands there is replaced.
bool StagedFolder::PlaceOf(const std::string& relative, std::string* place, std::string* failure) const {
    const auto [folder, name] = SplitLast(relative);
    const std::string base = outReal_ == "/" ? outReal_ : outReal_ + "/";
    std::string resolved;
    bool missing = false;
    for (const std::string& part : SplitNames(folder)) {
        const std::string next = Join(resolved, part);
        struct stat info {};
        missing = missing || ::fstatat(outFolder_.Fd(), next.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0;
        if (missing || !S_ISLNK(info.st_mode)) {
            resolved = next;
            continue;
        }
        const std::string real = RealPath(base + next);
        if (real.empty() || (real != outReal_ && !real.starts_with(base))) {
            *failure = "a link on its way leads " +
                       (real.empty() ? std::string("nowhere") : "out of " + out_.string());
            return false;
        }
        resolved = real.substr(std::min(real.size(), base.size()));
    }
    *place = Join(resolved, name);
    return true;
}

bool StagedFolder::AddStage(const std::string& folder, dev_t device, std::uint64_t mount,
                            std::string* failure) {
    const std::string name = Win32::NewTemporaryName(), relative = Join(folder, name);
    // Listed before it is made, so that a run killed at any point leaves no stage unlisted.
    std::vector<std::string> listed;
    for (std::size_t i = 1; i < stages_.size(); ++i) listed.push_back(stages_[i].Relative);
    listed.push_back(relative);
    if (!WriteRecord(stages_[0].Folder.Fd(), stages_[0].Path, StagesRecord, listed, failure)) return false;
    OpenFolder parent = OpenBelow(outFolder_.Fd(), folder);
    std::string reason = std::strerror(errno);
    MADE_STAGE made;
    if (parent.IsOpen())
        made = MakeStage(parent.Fd(), name, out_ / relative, MainRecord, {stages_[0].Relative}, &reason);
    if (!made.Stage.IsOpen()) {
        *failure = "cannot make a stage in " + (out_ / folder).string() + ": " + reason;
        return false;
    }
    const int held = parent.Fd();
    STAGE stage{relative, out_ / relative, held, std::move(parent), std::move(made.Stage), device, mount, {}};
    stage.Held[NewFolder] = std::move(made.New);
    stage.Held[OldFolder] = std::move(made.Old);
    stages_.push_back(std::move(stage));
    return true;
}

std::size_t StagedFolder::StageOf(const MOVE_RECORD& move) const {
    for (std::size_t i = 0; i < stages_.size(); ++i)
        if (stages_[i].Relative == move.Stage) return i;
    return 0;
}

StagedFolder::STAGE* StagedFolder::StageFor(const std::string& place, std::string* failure) {
    // The nearest folder of the file's place that is there already tells its mount.
    fs::path folder = fs::path(place).parent_path();
    dev_t device = 0;
    std::uint64_t mount = 0;
    while (!folder.empty() && !MountOfFolder(outFolder_.Fd(), folder.string(), &device, &mount))
        folder = folder.parent_path();
    if (folder.empty()) return &stages_[0];
    for (STAGE& stage : stages_)
        if (stage.Device == device && stage.Mount == mount) return &stage;
    // Another mount: its stage goes into the highest folder of it below the output folder, where it
    // is mounted.
    dev_t aboveDevice = 0;
    std::uint64_t aboveMount = 0;
    while (!folder.parent_path().empty() &&
           MountOfFolder(outFolder_.Fd(), folder.parent_path().string(), &aboveDevice, &aboveMount) &&
           aboveDevice == device && aboveMount == mount)
        folder = folder.parent_path();
    if (!AddStage(folder.string(), device, mount, failure)) return nullptr;
    return &stages_.back();
}

bool StagedFolder::Write(const std::string& relative, const ContentWriter& write, std::string* failure) {
    std::string place;
    if (!IsPlainRelative(relative)) {
        *failure = "not a path below " + out_.string();
        return false;
    }
    if (!PlaceOf(relative, &place, failure)) return false;
    STAGE* stage = StageFor(place, failure);
    if (stage == nullptr) return false;
    const auto [folder, name] = SplitLast(place);
    const int staged = HeldFolder(*stage, InStage(NewFolder, folder), failure);
    if (staged < 0 || !WriteNewFileAt(staged, name, write, failure)) return false;
    const std::size_t stageIndex = static_cast<std::size_t>(stage - stages_.data());
    const auto [file, added] = filesByPlace_.emplace(place, files_.size());
    if (added)
        files_.push_back({relative, place, stageIndex});
    else
        files_[file->second].Stage = stageIndex;
    return true;
}

// Everything that can be told before a move is told: a failure then moves nothing. The folders
// missing on the way to a file are made by the moves (the highest first); a file whose place holds
// a device is written to as a stream, all others are moved.
bool StagedFolder::PlanMoves(std::vector<MOVE_RECORD>* moves, std::vector<STREAM>* streams,
                             std::string* failure) {
    std::set<std::string> toMake;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const STAGED_FILE& file = files_[i];
        const auto [folder, name] = SplitLast(file.Place);
        bool folderThere = true;
        std::string path;
        for (const std::string& part : SplitNames(folder)) {
            path = Join(path, part);
            struct stat info {};
            if (toMake.count(path) != 0) {
                folderThere = false;
            } else if (::fstatat(outFolder_.Fd(), path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                toMake.insert(path);
                moves->push_back({true, {}, path});
                folderThere = false;
            } else if (!S_ISDIR(info.st_mode)) {
                *failure = file.Named + ": a file stands in the place of its folder";
                return false;
            }
        }
        // Judged in the folder that the move or the stream then acts in.
        const int holder = folderThere ? TargetFolder(folder) : -1;
        OutputPlace place = OutputPlace::NewFile;
        int descriptor = -1;
        if (holder >= 0) place = JudgeOutputPlace(holder, name, &descriptor);
        if (place == OutputPlace::Folder || place == OutputPlace::Special) {
            *failure = file.Named + ": " + (place == OutputPlace::Folder ? FolderInPlace : SpecialInPlace);
            return false;
        }
        if (place != OutputPlace::NewFile) {
            streams->push_back({i, holder, place, descriptor});
            continue;
        }
        // The record tells each file and what it replaces by their inodes.
        const STAGE& stage = stages_[file.Stage];
        struct stat staged {};
        struct stat replaced {};
        if (::fstatat(stage.Held.at(InStage(NewFolder, folder)).Fd(), name.c_str(), &staged,
                      AT_SYMLINK_NOFOLLOW) != 0) {
            *failure = file.Named + ": " + std::strerror(errno);
            return false;
        }
        MOVE_RECORD move{false, stage.Relative, file.Place, staged.st_ino};
        move.Replaces = holder >= 0 && ::fstatat(holder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
        move.Replaced = replaced.st_ino;
        moves->push_back(std::move(move));
    }
    return true;
}

// A device in a file's place takes the file as a stream (which no undo could take back).
bool StagedFolder::WriteStreams(const std::vector<STREAM>& streams, std::string* failure) const {
    for (const STREAM& stream : streams) {
        const STAGED_FILE& file = files_[stream.File];
        const auto [folder, last] = SplitLast(file.Place);
        const std::string name = last;
        const int staged = stages_[file.Stage].Held.at(InStage(NewFolder, folder)).Fd();
        std::string reason;
        if (!WriteAsJudged(
                stream.Holder, name, stream.Place, stream.Descriptor,
                [staged, &name](int out) { return CopyFileAt(staged, name, out); }, &reason)) {
            *failure = file.Named + ": " + reason;
            return false;
        }
    }
    return true;
}

int StagedFolder::TargetFolder(const std::string& folder) {
    OpenFolder& held = targets_[folder];
    if (!held.IsOpen()) held = OpenBelow(outFolder_.Fd(), folder);
    return held.Fd();
}

// Sets aside what stands in the file's place (until every file is in place) and moves the staged
// file there: "" or the reason of a failure. The place must hold what the plan found there, and the
// stage the file it staged.
std::string StagedFolder::MoveIntoPlace(const MOVE_RECORD& move, MOVE_DONE* done) {
    const auto [folder, name] = SplitLast(move.Relative);
    STAGE& stage = stages_[StageOf(move)];
    std::string failure;
    const int staged = HeldFolder(stage, InStage(NewFolder, folder), &failure);
    if (staged < 0) return failure;
    struct stat info {};
    if (::fstatat(staged, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || info.st_ino != move.File)
        return changed_ = Changed(stage, "its " + InStage(NewFolder, move.Relative) +
                                             " is no longer the file the build made");
    const bool there = ::fstatat(done->Target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (there != move.Replaces || (there && info.st_ino != move.Replaced)) return ReplacedSinceChecked;
    if (move.Replaces) {
        const int setAside = HeldFolder(stage, InStage(OldFolder, folder), &failure);
        if (setAside < 0) return failure;
        Step();
        if (RenameWithoutReplacing(done->Target, name, setAside, name) != 0) return std::strerror(errno);
        done->SetAside = setAside;
        done->Made = true;
    }
    Step();
    if (RenameWithoutReplacing(staged, name, done->Target, name) != 0) return std::strerror(errno);
    done->Made = true;
    return {};
}

bool StagedFolder::MakeMoves(std::string* failure) {
    done_.assign(moves_.size(), {});
    for (std::size_t i = 0; i < moves_.size(); ++i) {
        const MOVE_RECORD& move = moves_[i];
        const auto [folder, name] = SplitLast(move.Relative);
        MOVE_DONE& did = done_[i];
        did.Target = TargetFolder(folder);
        std::string reason;
        if (did.Target < 0) {
            reason = std::strerror(errno);
        } else if (move.Folder) {
            did.Made = ::mkdirat(did.Target, name.c_str(), 0777) == 0;
            reason = did.Made ? "" : std::strerror(errno);
            // Held from its making: the files moved into it go where it was made.
            if (did.Made) targets_[move.Relative] = OpenFolder(OpenFolderAt(did.Target, name));
        } else {
            reason = MoveIntoPlace(move, &did);
        }
        if (!reason.empty()) {
            *failure = move.Relative + ": " + reason;
            return false;
        }
    }
    return true;
}

void StagedFolder::UndoFailedMoves(std::string* failure) {
    const std::vector<MOVE_RECORD>& moves = moves_;
    std::vector<MOVE_DONE>& done = done_;
    // What each move did, as this run knows it, is undone, the last first. A move undone is made no
    // more: what it set aside is back in its place, no longer looked for in the stage.
    std::vector<std::string> failures;
    for (std::size_t i = moves.size(); i-- > 0;) {
        if (moves[i].Folder || !done[i].Made) continue;
        MOVE_FOLDERS folders;
        folders.Target = done[i].Target;
        folders.SetAside = done[i].SetAside;
        const std::string undo = UndoFileMove(folders, stages_[StageOf(moves[i])].Path, moves[i]);
        if (undo.empty())
            done[i].Made = false;
        else
            failures.push_back(undo);
    }
    // The folders made go while empty, and only those it made.
    for (std::size_t i = moves.size(); i-- > 0 && failures.empty();) {
        const auto made = targets_.find(moves[i].Relative);
        const std::string name = SplitLast(moves[i].Relative).second;
        if (moves[i].Folder && done[i].Made && made != targets_.end() &&
            IsHeldAt(done[i].Target, name, made->second.Fd()))
            ::unlinkat(done[i].Target, name.c_str(), AT_REMOVEDIR);
    }
    const std::string changed = changed_.empty() ? ChangedStage() : changed_;
    // All undone: no later end may take the files back out of their places.
    if (failures.empty()) ::unlinkat(stages_[0].Folder.Fd(), MovesRecord, 0);
    if (failures.empty() && changed.empty()) return;
    keepStages_ = true;
    if (failure->find(changed) == std::string::npos) *failure += "; " + changed;
    if (failures.empty())
        *failure += "; what the build replaced was put back, and the stage stays as it was found";
    else
        *failure += "; cannot put back what the build replaced: " + ListFailures(failures) + " (the stage " +
                    stages_[0].Path.string() + " stays)";
}

bool StagedFolder::Commit(std::string* failure) {
    std::vector<STREAM> streams;
    if (!PlanMoves(&moves_, &streams, failure) || !WriteStreams(streams, failure)) {
        targets_.clear();
        return false;
    }
    Step();
    if (!WriteRecord(stages_[0].Folder.Fd(), stages_[0].Path, MovesRecord, MovesFields(moves_), failure))
        return false;
    bool moved = MakeMoves(failure);
    if (moved) {
        // The step of marking them done; a stage changed under the moves fails them all the same.
        Step();
        const std::string changed = ChangedStage();
        moved = changed.empty();
        if (!moved) *failure = "the build's files: " + changed;
    }
    if (!moved) {
        UndoFailedMoves(failure);
        targets_.clear();
        return false;
    }
    const int main = stages_[0].Folder.Fd();
    if (::renameat(main, MovesRecord, main, DoneRecord) != 0) ::unlinkat(main, MovesRecord, 0);
    targets_.clear();
    committed_ = true;
    madeFolders_.clear();
    return true;
}

} // namespace ToolFiles
