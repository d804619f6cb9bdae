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

// The path of folder (below the output folder) in a stage's folder "new" or "old".
std::string InStage(const char* held, const std::string& folder) {
    return folder.empty() ? held : std::string(held) + "/" + folder;
}

// Puts the staged file name (in the open folder staged) in its place (in the open folder target) as
// a second link of it, which never replaces what stands there (EEXIST): the stage keeps it under its
// name until the stage goes, and so tells the file in the place for the one it staged. A file system
// without hard links (which refuses them with EPERM or EOPNOTSUPP, or, without a link operation at all,
// ENOSYS) has it renamed there instead (a killed run's record then tells it in its place by its birth,
// where the file system keeps one).
int LinkIntoPlace(int staged, const std::string& name, int target) {
    if (::linkat(staged, name.c_str(), target, name.c_str(), 0) == 0) return 0;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    return RenameWithoutReplacing(staged, name, target, name);
}

} // namespace

void StagedFolder::Step() {
    if (options_.AtStep) options_.AtStep(stepsDone_);
    if (options_.KillAfterSteps >= 0 && stepsDone_ == options_.KillAfterSteps) ::kill(::getpid(), SIGKILL);
    ++stepsDone_;
}

StagedFolder::~StagedFolder() {
    Abandon(nullptr);
}

void StagedFolder::Abandon(std::string* failure) {
    if (ended_) return;
    const std::string stays = End(failure);
    if (failure != nullptr && !stays.empty()) *failure += "; " + stays;
}

std::string StagedFolder::End(const std::string* said) {
    ended_ = true;
    // A stage kept already (its failed moves not all put back) is named by the failure.
    std::string stays;
    // The folders held go first, so that a run short of descriptors can still judge and remove its
    // stages.
    ReleaseWays();
    if (!keepStages_) {
        // A stage changed under the run stays as it was found: it may hold what the run did not make.
        // A committed run's stages were checked after its last move already.
        const std::string changed = !changed_.empty() ? changed_ : committed_ ? "" : ChangedStage();
        keepStages_ = !changed.empty();
        if (!keepStages_)
            stays = RemoveStages();
        else if (said == nullptr || said->find(changed) == std::string::npos)
            stays = changed + "; the stage stays as it was found";
        else
            stays = "the stage stays as it was found";
    }
    stages_.clear();
    if (!committed_ && !keepStages_) RemoveMadeFolders();
    return stays;
}

void StagedFolder::ReleaseWays() {
    targets_.Release();
    for (STAGE& stage : stages_) {
        stage.New.Release();
        stage.Old.Release();
    }
}

std::string StagedFolder::RemoveStages() {
    // The further stages first: the main stage lists them until it goes.
    for (std::size_t i = stages_.size(); i-- > 0;) {
        const STAGE& stage = stages_[i];
        errno = 0;
        if (RemoveStage(stage.Parent, SplitLast(stage.Relative).second, stage.Folder.Fd(), i == 0,
                        MaxRecordBytes, [this] { Step(); }))
            continue;
        const std::string stays =
            "the stage " + stage.Path.string() + " cannot be removed: " + WhyStageStays(errno) + " (it stays";
        // The main stage, which lists it, stays with it.
        return stays + (i == 0 ? ")" : ", and so does the stage " + stages_[0].Path.string() + ")");
    }
    return {};
}

std::string StagedFolder::Changed(const STAGE& stage, const std::string& what) const {
    return "the stage " + stage.Path.string() + " was changed while the build ran (" + what + ")";
}

std::string StagedFolder::Unchecked(const STAGE& stage, const std::string& what, int error) const {
    return "the stage " + stage.Path.string() + " cannot be checked for changes made while the build ran (" +
           (what.empty() ? "" : what + ": ") + std::strerror(error) + ")";
}

std::string StagedFolder::ChangedStage() {
    // Judged with no other way held, and one way at a time: the check needs no more descriptors than
    // the acts it follows had.
    ReleaseWays();
    const std::string changed = FindStageChange();
    ReleaseWays();
    return changed;
}

std::string StagedFolder::FindStageChange() {
    // Gone, or no folder where one was: not what the run made. Any other failure is the system's.
    const auto missing = [] { return errno == ENOENT || errno == ENOTDIR; };
    for (STAGE& stage : stages_) {
        const std::string name = SplitLast(stage.Relative).second;
        FOLDER_ID there, held;
        if ((!IdentityAt(stage.Parent, name, &there) && !missing()) ||
            !IdentityAt(stage.Folder.Fd(), "", &held))
            return Unchecked(stage, "", errno);
        if (there != held) return Changed(stage, "it is no longer where the build made it");
        for (FolderTrail* trail : {&stage.New, &stage.Old}) {
            TRAIL_MISS miss;
            const bool inPlace = trail->AllInPlace(&miss);
            trail->Release();
            if (inPlace) continue;
            if (miss.Error != 0) return Unchecked(stage, "its " + miss.Path, miss.Error);
            return Changed(stage, "its " + miss.Path + " is no longer the folder the build made there");
        }
    }
    // And each file it set aside is still there.
    for (std::size_t i = 0; i < made_.size(); ++i) {
        const MOVE_RECORD& move = moves_[i];
        if (!move.Replaces || !made_[i]) continue;
        STAGE& stage = stages_[StageOf(move)];
        const auto [folder, name] = SplitLast(move.Relative);
        const std::string setAsidePath = InStage(OldFolder, move.Relative);
        TRAIL_MISS miss;
        const int setAside = stage.Old.Reach(InStage(OldFolder, folder), TrailStep::Known, &miss);
        if (setAside < 0 && miss.Error != 0) return Unchecked(stage, "its " + miss.Path, miss.Error);
        struct stat info {};
        const bool there =
            setAside >= 0 && ::fstatat(setAside, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
        if (setAside >= 0 && !there && !missing()) return Unchecked(stage, "its " + setAsidePath, errno);
        if (!there || info.st_ino != move.Replaced)
            return Changed(stage, "its " + setAsidePath + " is no longer the file the build set aside there");
    }
    return {};
}

int StagedFolder::StageFolder(STAGE& stage, const char* held, const std::string& folder, TrailStep how,
                              std::string* failure) {
    FolderTrail& trail = std::strcmp(held, NewFolder) == 0 ? stage.New : stage.Old;
    TRAIL_MISS miss;
    const int reached = trail.Reach(InStage(held, folder), how, &miss);
    if (reached >= 0) return reached;
    // Below "new" and "old" every name is the run's: one there already was put there by another.
    if (miss.Error != 0 && miss.Error != EEXIST) {
        *failure = std::strerror(miss.Error);
        return -1;
    }
    changed_ = *failure =
        Changed(stage, "its " + miss.Path +
                           (miss.Error == 0 ? " is no longer the folder the build made there"
                                            : " was not made by the build"));
    return -1;
}

int StagedFolder::TargetFolder(const std::string& folder, TrailStep how, std::string* failure) {
    TRAIL_MISS miss;
    const int reached = targets_.Reach(folder, how, &miss);
    if (reached < 0)
        *failure = miss.Error != 0 ? std::strerror(miss.Error)
                                   : miss.Path + " is no longer the folder the build judged there";
    return reached;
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
    if (options_.EndsKilledRuns && !EndKilledRuns(out_, failure, nullptr, options_.Settled)) return false;
    token_ = NewRunToken();
    std::string reason;
    if (MakeFolders(out_, &reason)) {
        outFolder_ = OpenFolder(::open(out_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (outFolder_.IsOpen()) outReal_ = RealPath(out_.string());
        if (!outFolder_.IsOpen() || outReal_.empty()) reason = std::strerror(errno);
        targets_ = FolderTrail(outFolder_.Fd());
    }
    const std::string name = Win32::NewTemporaryName();
    MADE_STAGE made;
    if (reason.empty())
        made = MakeStage(outFolder_.Fd(), name, out_ / name, StagesRecord, StagesFields(token_, {}), true,
                         &reason, [this] { Step(); });
    if (!made.Stage.IsOpen()) {
        *failure = "cannot make " + out_.string() + ": " + reason;
        return false;
    }
    dev_t device = 0;
    std::uint64_t mount = 0;
    MountOfFolder(made.Stage.Fd(), "", &device, &mount);
    AddMadeStage(name, outFolder_.Fd(), {}, std::move(made), device, mount);
    return true;
}

// The file's folders are followed through links as long as they stay inside the output folder (a
// description may name a folder through one); its name is not: what stands there is replaced.
bool StagedFolder::PlaceOf(const std::string& relative, std::string* place, std::string* failure) const {
    return PlaceIn(outFolder_.Fd(), outReal_, out_, relative, place, failure);
}

bool StagedFolder::PlaceIn(int out, const std::string& outReal, const fs::path& outPath,
                           const std::string& relative, std::string* place, std::string* failure) {
    const auto [folder, name] = SplitLast(relative);
    const std::string base = outReal == "/" ? outReal : outReal + "/";
    std::string resolved;
    bool missing = false;
    for (const std::string& part : SplitNames(folder)) {
        const std::string next = JoinNames(resolved, part);
        struct stat info {};
        missing = missing || ::fstatat(out, next.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0;
        if (missing || !S_ISLNK(info.st_mode)) {
            resolved = next;
            continue;
        }
        const std::string real = RealPath(base + next);
        // One that cannot be resolved for another reason than a missing end (a loop, a folder that
        // may not be entered) is refused for that reason.
        if (real.empty()) {
            *failure = errno == ENOENT ? "a link on its way leads nowhere" : std::strerror(errno);
            return false;
        }
        if (real != outReal && !real.starts_with(base)) {
            *failure = "a link on its way leads out of " + outPath.string();
            return false;
        }
        resolved = real.substr(std::min(real.size(), base.size()));
    }
    *place = JoinNames(resolved, name);
    return true;
}

bool StagedFolder::AddStage(const std::string& folder, dev_t device, std::uint64_t mount,
                            std::string* failure) {
    const std::string name = Win32::NewTemporaryName(), relative = JoinNames(folder, name);
    // Listed before it is made, so that a run killed at any point leaves no stage unlisted.
    std::vector<std::string> listed;
    for (std::size_t i = 1; i < stages_.size(); ++i) listed.push_back(stages_[i].Relative);
    listed.push_back(relative);
    if (!WriteRecord(stages_[0].Folder.Fd(), stages_[0].Path, StagesRecord, StagesFields(token_, listed),
                     failure))
        return false;
    OpenFolder parent = OpenBelow(outFolder_.Fd(), folder);
    std::string reason = std::strerror(errno);
    MADE_STAGE made;
    if (parent.IsOpen())
        made =
            MakeStage(parent.Fd(), name, out_ / relative, MainRecord, {stages_[0].Relative}, false, &reason);
    if (!made.Stage.IsOpen()) {
        *failure = "cannot make a stage in " + (out_ / folder).string() + ": " + reason;
        return false;
    }
    const int held = parent.Fd();
    AddMadeStage(relative, held, std::move(parent), std::move(made), device, mount);
    return true;
}

void StagedFolder::AddMadeStage(const std::string& relative, int parent, OpenFolder parentFolder,
                                MADE_STAGE made, dev_t device, std::uint64_t mount) {
    const int folder = made.Stage.Fd();
    STAGE stage{relative,
                out_ / relative,
                parent,
                std::move(parentFolder),
                std::move(made.Stage),
                device,
                mount,
                FolderTrail(folder),
                FolderTrail(folder)};
    // Its "new" and "old", made with it, are known from then on; no more is held than the stage.
    stage.New.Know(NewFolder, made.New.Fd());
    stage.Old.Know(OldFolder, made.Old.Fd());
    stages_.push_back(std::move(stage));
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
    if (ended_ || stages_.empty()) {
        *failure = "no build is under way";
        return false;
    }
    if (!IsPlainRelative(relative)) {
        *failure = "not a path below " + out_.string();
        return false;
    }
    STAGE* stage = PlaceOf(relative, &place, failure) ? StageFor(place, failure) : nullptr;
    const auto [folder, name] = SplitLast(place);
    const int staged =
        stage != nullptr ? StageFolder(*stage, NewFolder, folder, TrailStep::Make, failure) : -1;
    if (staged < 0 || !WriteNewFileAt(staged, name, write, failure)) {
        // The folders held go at once: a run short of descriptors has them back for its end.
        ReleaseWays();
        return false;
    }
    const std::size_t stageIndex = static_cast<std::size_t>(stage - stages_.data());
    const auto [file, added] = filesByPlace_.emplace(place, files_.size());
    if (added)
        files_.push_back({relative, place, stageIndex});
    else
        files_[file->second].Stage = stageIndex;
    return true;
}

// Everything that can be told before a move is told: a failure then moves nothing. The folders
// missing on the way to a file are made before the files are moved (the highest first); a file whose
// place holds a device is written to as a stream, all others are moved.
bool StagedFolder::PlanMoves(std::vector<MOVE_RECORD>* moves, std::vector<STREAM>* streams,
                             std::string* failure) {
    std::set<std::string> toMake;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const STAGED_FILE& file = files_[i];
        const auto [folder, name] = SplitLast(file.Place);
        bool folderThere = true;
        std::string path, there; // there: the deepest folder of the way that is there
        for (const std::string& part : SplitNames(folder)) {
            path = JoinNames(path, part);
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
            if (folderThere) there = path;
        }
        // Judged, and known from here on: the folder that the move or the stream then acts in, or the
        // one that the folders the moves make go into.
        std::string reason;
        const int judged = TargetFolder(there, TrailStep::Judge, &reason);
        if (judged < 0) {
            *failure = file.Named + ": " + reason;
            return false;
        }
        const int holder = folderThere ? judged : -1;
        OutputPlace place = OutputPlace::NewFile;
        int descriptor = -1;
        if (holder >= 0) place = JudgeOutputPlace(holder, name, &descriptor);
        if (place == OutputPlace::Folder || place == OutputPlace::Special) {
            *failure = file.Named + ": " + (place == OutputPlace::Folder ? FolderInPlace : SpecialInPlace);
            return false;
        }
        if (place != OutputPlace::NewFile) {
            streams->push_back({i, place, descriptor});
            continue;
        }
        // The record tells each file and what it replaces by their inodes, and the staged file by its
        // birth too.
        STAGE& stage = stages_[file.Stage];
        MADE_ID staged;
        mode_t type = 0;
        struct stat replaced {};
        const int stagedIn = StageFolder(stage, NewFolder, folder, TrailStep::Known, &reason);
        if (stagedIn < 0 || !MadeIdentityAt(stagedIn, name, &staged, &type)) {
            *failure = file.Named + ": " + (stagedIn < 0 ? reason : std::strerror(errno));
            return false;
        }
        MOVE_RECORD move{false, stage.Relative, file.Place, staged.Id.Inode};
        move.Replaces = holder >= 0 && ::fstatat(holder, name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0;
        move.Replaced = replaced.st_ino;
        move.FileDevice = staged.Id.Device;
        move.FileBirth = staged.Birth;
        moves->push_back(std::move(move));
    }
    return true;
}

// A device in a file's place takes the file as a stream (which no undo could take back).
bool StagedFolder::WriteStreams(const std::vector<STREAM>& streams, std::string* failure) {
    for (const STREAM& stream : streams) {
        const STAGED_FILE& file = files_[stream.File];
        const auto [folder, last] = SplitLast(file.Place);
        const std::string name = last;
        std::string reason;
        const int holder = TargetFolder(folder, TrailStep::Known, &reason);
        const int staged =
            holder < 0 ? -1 : StageFolder(stages_[file.Stage], NewFolder, folder, TrailStep::Known, &reason);
        if (staged < 0 || !WriteAsJudged(
                              holder, name, stream.Place, stream.Descriptor,
                              [staged, &name](int out) { return CopyFileAt(staged, name, out); }, &reason)) {
            *failure = file.Named + ": " + reason;
            return false;
        }
    }
    return true;
}

// Sets aside what stands in the file's place (until every file is in place) and moves the staged
// file there: "" or the reason of a failure. The place must hold what the plan found there, and the
// stage the file it staged.
std::string StagedFolder::MoveIntoPlace(std::size_t i) {
    const MOVE_RECORD& move = moves_[i];
    const auto [folder, name] = SplitLast(move.Relative);
    STAGE& stage = stages_[StageOf(move)];
    std::string failure;
    const int target = TargetFolder(folder, TrailStep::Known, &failure);
    if (target < 0) return failure;
    const int staged = StageFolder(stage, NewFolder, folder, TrailStep::Known, &failure);
    if (staged < 0) return failure;
    struct stat info {};
    const bool stagedThere = ::fstatat(staged, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (!stagedThere && errno != ENOENT) return std::strerror(errno);
    if (!stagedThere || info.st_ino != move.File)
        return changed_ = Changed(stage, "its " + InStage(NewFolder, move.Relative) +
                                             " is no longer the file the build made");
    const bool there = ::fstatat(target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
    if (there != move.Replaces || (there && info.st_ino != move.Replaced)) return ReplacedSinceChecked;
    if (move.Replaces) {
        const int setAside = StageFolder(stage, OldFolder, folder, TrailStep::Make, &failure);
        if (setAside < 0) return failure;
        Step();
        if (RenameWithoutReplacing(target, name, setAside, name) != 0) return std::strerror(errno);
        made_[i] = true;
    }
    Step();
    if (LinkIntoPlace(staged, name, target) != 0) return std::strerror(errno);
    made_[i] = true;
    return {};
}

// Makes a folder of the output folder that the files need, known from its making: the files moved
// into it go where it was made, and the record tells it by its identity. "" or the reason of a
// failure.
std::string StagedFolder::MakeTargetFolder(std::size_t i) {
    const auto [folder, name] = SplitLast(moves_[i].Relative);
    std::string failure;
    const int parent = TargetFolder(folder, TrailStep::Known, &failure);
    if (parent < 0) return failure;
    if (::mkdirat(parent, name.c_str(), 0777) != 0) return std::strerror(errno);
    const OpenFolder made(OpenFolderAt(parent, name));
    if (!made.IsOpen() || !targets_.Know(moves_[i].Relative, made.Fd()) ||
        !MadeFolderAt(made.Fd(), "", &moves_[i].Made)) {
        failure = std::strerror(errno);
        ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return failure;
    }
    made_[i] = true;
    return {};
}

bool StagedFolder::MakeTargetFolders(std::string* failure) {
    made_.assign(moves_.size(), false);
    for (std::size_t i = 0; i < moves_.size(); ++i) {
        const std::string reason = moves_[i].Folder ? MakeTargetFolder(i) : "";
        if (!reason.empty()) {
            *failure = moves_[i].Relative + ": " + reason;
            return false;
        }
    }
    return true;
}

bool StagedFolder::MakeMoves(std::string* failure) {
    for (std::size_t i = 0; i < moves_.size(); ++i) {
        const std::string reason = moves_[i].Folder ? "" : MoveIntoPlace(i);
        if (!reason.empty()) {
            *failure = moves_[i].Relative + ": " + reason;
            return false;
        }
    }
    return true;
}

void StagedFolder::UndoFailedMoves(std::string* failure) {
    // What each move did, as this run knows it, is undone, the last first, in the very folders it
    // acted in (found again beside their names when they were renamed). A move undone is made no
    // more: what it set aside is back in its place, no longer looked for in the stage. The folders
    // held go first: a run short of descriptors has as many for its undo as for its moves.
    ReleaseWays();
    std::vector<std::string> failures;
    for (std::size_t i = moves_.size(); i-- > 0;) {
        const MOVE_RECORD& move = moves_[i];
        if (move.Folder || !made_[i]) continue;
        const std::string folder = SplitLast(move.Relative).first;
        STAGE& stage = stages_[StageOf(move)];
        MOVE_FOLDERS folders;
        folders.Target = TargetFolder(folder, TrailStep::Find, &folders.TargetFailure);
        folders.Staged = {move.FileDevice, move.File};
        std::string reason;
        if (move.Replaces) folders.SetAside = StageFolder(stage, OldFolder, folder, TrailStep::Find, &reason);
        const std::string undo = UndoFileMove(folders, stage.Path, move);
        if (undo.empty())
            made_[i] = false;
        else
            failures.push_back(undo);
    }
    // The folders made go while empty, and only those it made.
    for (std::size_t i = moves_.size(); i-- > 0 && failures.empty();) {
        if (!moves_[i].Folder || !made_[i]) continue;
        const auto [folder, name] = SplitLast(moves_[i].Relative);
        std::string reason;
        const int parent = TargetFolder(folder, TrailStep::Find, &reason);
        const FOLDER_ID* known = targets_.Known(moves_[i].Relative);
        FOLDER_ID there;
        if (parent >= 0 && known != nullptr && IdentityAt(parent, name, &there) && there == *known)
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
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

bool StagedFolder::Commit(std::string* failure, std::string* stays) {
    if (ended_ || stages_.empty()) {
        *failure = "no build is under way";
        return false;
    }
    std::vector<STREAM> streams;
    bool moved = PlanMoves(&moves_, &streams, failure) && WriteStreams(streams, failure);
    if (moved) {
        Step();
        // The folders first, so that the record tells each by the identity it was made with; a
        // failure puts back what was made.
        moved = MakeTargetFolders(failure) &&
                WriteRecord(stages_[0].Folder.Fd(), stages_[0].Path, MovesRecord, MovesFields(token_, moves_),
                            failure) &&
                MakeMoves(failure);
        if (!moved) UndoFailedMoves(failure);
    }
    if (moved) {
        // The step of marking them done; a stage changed under the moves fails them all the same, and
        // so does one that cannot be checked (for the system's reason): it may hold what the run did
        // not put there, so it stays, and the run fails as any other does, putting back what the
        // moves replaced, each folder and file judged as the moves judged them.
        Step();
        const std::string changed = ChangedStage();
        if (!changed.empty()) {
            *failure = "the build's files: " + changed;
            UndoFailedMoves(failure);
            moved = false;
        }
    }
    if (!moved) {
        Abandon(failure);
        return false;
    }
    const int main = stages_[0].Folder.Fd();
    if (::renameat(main, MovesRecord, main, DoneRecord) != 0) ::unlinkat(main, MovesRecord, 0);
    committed_ = true;
    madeFolders_.clear();
    // Every file is in its place: the stages go, and one that cannot is named.
    *stays = End(nullptr);
    return true;
}

} // namespace ToolFiles
