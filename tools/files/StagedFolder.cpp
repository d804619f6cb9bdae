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

} // namespace

void StagedFolder::Step() {
    if (options_.KillAfterSteps >= 0 && stepsDone_ == options_.KillAfterSteps) ::kill(::getpid(), SIGKILL);
    ++stepsDone_;
}

StagedFolder::~StagedFolder() {
    if (!keepStages_) RemoveStages();
    stages_.clear();
    if (!committed_ && !keepStages_) RemoveMadeFolders();
}

void StagedFolder::RemoveStages() {
    // The further stages first: the main stage lists them until it goes.
    for (std::size_t i = stages_.size(); i-- > 0;) {
        const auto [folder, name] = SplitLast(stages_[i].Relative);
        const OpenFolder parent = OpenBelow(outFolder_.Fd(), folder);
        if (parent.IsOpen()) RemoveStage(parent.Fd(), name, [this] { Step(); });
    }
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
    OpenFolder stage;
    if (reason.empty()) stage = MakeStage(outFolder_.Fd(), name, out_ / name, StagesRecord, {}, &reason);
    if (!stage.IsOpen()) {
        *failure = "cannot make " + out_.string() + ": " + reason;
        return false;
    }
    STAGE main{name, out_ / name, std::move(stage), 0, 0};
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
    const OpenFolder parent = OpenBelow(outFolder_.Fd(), folder);
    std::string reason = std::strerror(errno);
    OpenFolder stage;
    if (parent.IsOpen())
        stage = MakeStage(parent.Fd(), name, out_ / relative, MainRecord, {stages_[0].Relative}, &reason);
    if (!stage.IsOpen()) {
        *failure = "cannot make a stage in " + (out_ / folder).string() + ": " + reason;
        return false;
    }
    stages_.push_back({relative, out_ / relative, std::move(stage), device, mount});
    return true;
}

const StagedFolder::STAGE* StagedFolder::StageFor(const std::string& place, std::string* failure) {
    // The nearest folder of the file's place that is there already tells its mount.
    fs::path folder = fs::path(place).parent_path();
    dev_t device = 0;
    std::uint64_t mount = 0;
    while (!folder.empty() && !MountOfFolder(outFolder_.Fd(), folder.string(), &device, &mount))
        folder = folder.parent_path();
    if (folder.empty()) return &stages_[0];
    for (const STAGE& stage : stages_)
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
    const STAGE* stage = StageFor(place, failure);
    if (stage == nullptr) return false;
    const auto [folder, name] = SplitLast(place);
    const OpenFolder staged = MakeBelow(stage->Folder.Fd(), Join(NewFolder, folder));
    if (!staged.IsOpen()) {
        *failure = std::strerror(errno);
        return false;
    }
    if (!WriteNewFileAt(staged.Fd(), name, write, failure)) return false;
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
                             std::string* failure) const {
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
        OpenFolder holder;
        OutputPlace place = OutputPlace::NewFile;
        int descriptor = -1;
        if (folderThere) holder = OpenBelow(outFolder_.Fd(), folder);
        if (holder.IsOpen()) place = JudgeOutputPlace(holder.Fd(), name, &descriptor);
        if (place == OutputPlace::Folder || place == OutputPlace::Special) {
            *failure = file.Named + ": " + (place == OutputPlace::Folder ? FolderInPlace : SpecialInPlace);
            return false;
        }
        if (place == OutputPlace::NewFile)
            moves->push_back({false, stages_[file.Stage].Relative, file.Place});
        else
            streams->push_back({i, std::move(holder), place, descriptor});
    }
    return true;
}

// A device in a file's place takes the file as a stream (which no undo could take back).
bool StagedFolder::WriteStreams(const std::vector<STREAM>& streams, std::string* failure) const {
    for (const STREAM& stream : streams) {
        const STAGED_FILE& file = files_[stream.File];
        const fs::path staged = stages_[file.Stage].Path / NewFolder / file.Place;
        std::string reason;
        if (!WriteAsJudged(
                stream.Holder.Fd(), SplitLast(file.Place).second, stream.Place, stream.Descriptor,
                [&staged](int out) { return CopyFileInto(staged, out); }, &reason)) {
            *failure = file.Named + ": " + reason;
            return false;
        }
    }
    return true;
}

// Sets aside what stands under the name in the open folder target (until every file is in place)
// and moves the staged file there: "" or the reason of a failure.
std::string StagedFolder::MoveIntoPlace(int target, const std::string& name, const MOVE_RECORD& move) {
    const std::string folder = SplitLast(move.Relative).first;
    const STAGE* stage = &stages_[0];
    for (const STAGE& each : stages_)
        if (each.Relative == move.Stage) stage = &each;
    const OpenFolder staged = OpenBelow(stage->Folder.Fd(), Join(NewFolder, folder));
    if (!staged.IsOpen()) return std::strerror(errno);
    struct stat info {};
    if (::fstatat(target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const OpenFolder setAside = MakeBelow(stage->Folder.Fd(), Join(OldFolder, folder));
        Step();
        if (!setAside.IsOpen() || ::renameat(target, name.c_str(), setAside.Fd(), name.c_str()) != 0)
            return std::strerror(errno);
    }
    Step();
    if (::renameat(staged.Fd(), name.c_str(), target, name.c_str()) != 0) return std::strerror(errno);
    return {};
}

bool StagedFolder::MakeMoves(const std::vector<MOVE_RECORD>& moves, std::string* failure) {
    for (const MOVE_RECORD& move : moves) {
        const auto [folder, name] = SplitLast(move.Relative);
        const OpenFolder target = OpenBelow(outFolder_.Fd(), folder);
        std::string reason;
        if (!target.IsOpen())
            reason = std::strerror(errno);
        else if (move.Folder)
            reason = ::mkdirat(target.Fd(), name.c_str(), 0777) == 0 ? "" : std::strerror(errno);
        else
            reason = MoveIntoPlace(target.Fd(), name, move);
        if (!reason.empty()) {
            *failure = move.Relative + ": " + reason;
            return false;
        }
    }
    return true;
}

void StagedFolder::UndoFailedMoves(const std::vector<MOVE_RECORD>& moves, std::string* failure) {
    std::map<std::string, HELD_STAGE> held;
    for (const STAGE& stage : stages_) held[stage.Relative] = {stage.Folder.Fd(), stage.Path};
    const std::string undo = UndoMoves(outFolder_.Fd(), held, moves);
    if (undo.empty()) {
        ::unlinkat(stages_[0].Folder.Fd(), MovesRecord, 0);
        return;
    }
    keepStages_ = true;
    *failure += "; cannot put back what the build replaced: " + undo + " (the stage " +
                stages_[0].Path.string() + " stays)";
}

void StagedFolder::MarkDone() {
    const int main = stages_[0].Folder.Fd();
    Step();
    if (::renameat(main, MovesRecord, main, DoneRecord) != 0) ::unlinkat(main, MovesRecord, 0);
}

bool StagedFolder::Commit(std::string* failure) {
    std::vector<MOVE_RECORD> moves;
    std::vector<STREAM> streams;
    if (!PlanMoves(&moves, &streams, failure) || !WriteStreams(streams, failure)) return false;
    Step();
    if (!WriteRecord(stages_[0].Folder.Fd(), stages_[0].Path, MovesRecord, MovesFields(moves), failure))
        return false;
    if (!MakeMoves(moves, failure)) {
        UndoFailedMoves(moves, failure);
        return false;
    }
    MarkDone();
    committed_ = true;
    madeFolders_.clear();
    return true;
}

} // namespace ToolFiles
