// The end of what killed runs of StagedFolder left in an output folder (StagedFolder::EndKilledRuns).

#include "files/StageLayout.h"
#include "files/StagedFolder.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

namespace ToolFiles {

namespace fs = std::filesystem;

namespace {

bool ExistsAt(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// True when the open folder holds anything but folders, at any depth.
bool HoldsFiles(int folder) {
    std::vector<std::string> names;
    if (folder < 0 || !ListNames(folder, &names)) return false;
    return std::any_of(names.begin(), names.end(), [folder](const std::string& held) {
        struct stat info {};
        if (::fstatat(folder, held.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(info.st_mode))
            return true;
        const OpenFolder inside(OpenFolderAt(folder, held));
        return HoldsFiles(inside.Fd());
    });
}

// A killed run found by its main stage (laid out as one, with its records), held locked. Its records
// are followed only when every path they name reaches, without a link, a place its run would have
// used: each file's folders below the output folder and in its stage, each stage one of its own
// (the main stage, or a further stage listed in "stages", directly in the folder where a mount
// below the output folder is mounted, holding the main stage's name, or nothing yet when the run was
// killed in its making).
class KilledRun {
public:
    KilledRun(int out, const fs::path& outPath, const std::string& name, OpenFolder main)
        : out_(out), outPath_(outPath), name_(name), path_(outPath / name), main_(std::move(main)),
          mainNew_(OpenFolderAt(main_.Fd(), NewFolder)), mainOld_(OpenFolderAt(main_.Fd(), OldFolder)) {
        held_[name_] = {main_.Fd(), mainNew_.Fd(), mainOld_.Fd(), path_};
    }

    // Reads the records and judges what they name: "" when they may be followed, else the failure.
    std::string Judge();
    // Undoes the recorded moves: "" when done, else the failure (the stages then stay).
    std::string Undo();
    // Removes the stages.
    void Remove();

private:
    struct FURTHER_STAGE {
        OpenFolder Parent;
        std::string Name;
        OpenFolder Stage;
        OpenFolder New;
        OpenFolder Old;
    };

    std::string JudgeFurtherStage(const std::string& listed);
    std::string JudgeMove(const MOVE_RECORD& move) const;
    // A record that cannot be read (damaged, or of another form) is not followed: what the run set
    // aside stays where it is.
    std::string Unreadable(const char* record) const {
        return "the record of a killed run's " + std::string(record) + " in " + path_.string() +
               " cannot be read (nothing was changed: the stage stays, with what the run set aside)";
    }
    std::string Refused(const std::string& why) const {
        return "the record of a killed run in " + path_.string() + " is refused: " + why +
               " (nothing was changed)";
    }

    int out_;
    fs::path outPath_;
    std::string name_;
    fs::path path_;
    OpenFolder main_;
    // Its folders, held open from its judging on: what it set aside is judged and put back in them.
    OpenFolder mainNew_;
    OpenFolder mainOld_;
    std::set<std::string> listed_;
    std::vector<FURTHER_STAGE> further_; // those that are there
    std::map<std::string, HELD_STAGE> held_;
    std::vector<MOVE_RECORD> moves_;
    bool hasMoves_ = false;
};

std::string KilledRun::Judge() {
    std::vector<std::string> fields;
    if (ExistsAt(main_.Fd(), StagesRecord) && !ReadRecord(main_.Fd(), StagesRecord, &fields))
        return Unreadable(StagesRecord);
    for (const std::string& listed : fields) {
        if (!listed_.insert(listed).second) continue;
        if (const std::string failed = JudgeFurtherStage(listed); !failed.empty()) return failed;
    }
    hasMoves_ = ExistsAt(main_.Fd(), MovesRecord);
    if (hasMoves_ && (!ReadRecord(main_.Fd(), MovesRecord, &fields) || !ParseMoves(fields, &moves_)))
        return Unreadable(MovesRecord);
    for (const MOVE_RECORD& move : moves_)
        if (const std::string failed = JudgeMove(move); !failed.empty()) return failed;
    return {};
}

std::string KilledRun::JudgeFurtherStage(const std::string& listed) {
    const auto [folder, name] = SplitLast(listed);
    if (!IsPlainRelative(listed) || folder.empty() || !Win32::IsTemporaryName(name))
        return Unreadable(StagesRecord);
    if (LeadsThroughLink(out_, folder)) return Refused(listed + " leads through a symbolic link");
    OpenFolder parent = OpenBelow(out_, folder);
    if (!parent.IsOpen()) return {}; // gone with its folder
    const OpenFolder above = OpenBelow(out_, SplitLast(folder).first);
    dev_t device = 0, aboveDevice = 0;
    std::uint64_t mount = 0, aboveMount = 0;
    if (!above.IsOpen() || !MountOfFolder(parent.Fd(), "", &device, &mount) ||
        !MountOfFolder(above.Fd(), "", &aboveDevice, &aboveMount) ||
        (device == aboveDevice && mount == aboveMount))
        return Refused(listed + " is not in a folder where a mount is mounted");
    OpenFolder stage(OpenFolderAt(parent.Fd(), name));
    if (!stage.IsOpen() && errno == ENOENT) return {};
    std::string holds;
    const StageKind kind = stage.IsOpen() ? JudgeStage(stage.Fd(), &holds) : StageKind::NotOurs;
    std::vector<std::string> owner;
    // Killed in its making: it goes with the run, and no move of it is made (none could be yet).
    if (kind != StageKind::Unmade &&
        (kind != StageKind::Further || !ReadRecord(stage.Fd(), MainRecord, &owner) ||
         owner != std::vector<std::string>{name_}))
        return Refused(listed + " is no stage of this run");
    OpenFolder made(OpenFolderAt(stage.Fd(), NewFolder)), setAside(OpenFolderAt(stage.Fd(), OldFolder));
    if (kind == StageKind::Further) held_[listed] = {stage.Fd(), made.Fd(), setAside.Fd(), outPath_ / listed};
    further_.push_back({std::move(parent), name, std::move(stage), std::move(made), std::move(setAside)});
    return {};
}

std::string KilledRun::JudgeMove(const MOVE_RECORD& move) const {
    const std::string folder = SplitLast(move.Relative).first;
    if (LeadsThroughLink(out_, folder)) return Refused(move.Relative + " leads through a symbolic link");
    if (move.Folder) return {};
    const auto stage = held_.find(move.Stage);
    // A listed stage that is gone took its files with it: its moves are passed over.
    if (stage == held_.end())
        return listed_.count(move.Stage) != 0 ? "" : Refused(move.Stage + " is none of its stages");
    for (const auto& [kept, held] :
         {std::pair{NewFolder, stage->second.New}, std::pair{OldFolder, stage->second.Old}})
        if (held >= 0 && LeadsThroughLink(held, folder))
            return Refused(move.Stage + "/" + kept + "/" + move.Relative + " leads through a symbolic link");
    return {};
}

std::string KilledRun::Undo() {
    if (hasMoves_) {
        if (const std::string undo = UndoMoves(out_, held_, moves_); !undo.empty())
            return "cannot undo a killed run's moves: " + undo + " (the stage " + path_.string() + " stays)";
        // Undone: no later end may take the files back out of their places.
        ::unlinkat(main_.Fd(), MovesRecord, 0);
    } else if (!ExistsAt(main_.Fd(), DoneRecord) && HoldsFiles(mainOld_.Fd())) {
        // Set aside with no record of where they came from.
        return path_.string() +
               " holds files a killed run set aside, without a record of its moves: put them "
               "back from there, or remove it";
    }
    return {};
}

void KilledRun::Remove() {
    // The further stages first: the main stage lists them until it goes.
    for (const FURTHER_STAGE& stage : further_) RemoveStage(stage.Parent.Fd(), stage.Name, stage.Stage.Fd());
    RemoveStage(out_, name_, main_.Fd());
}

// Ends what a killed run left in its main stage (named name in the open output folder): false with
// *failure set when its records are refused or something cannot be put back (its stages then
// stay). A stage a live run holds is left alone, and so is a folder of a stage's name that is not
// laid out as one with its record (named in *warnings).
bool EndKilledRun(int out, const fs::path& outPath, const std::string& name, std::string* failure,
                  std::vector<std::string>* warnings) {
    OpenFolder main(LockFolder(out, name, false));
    if (!main.IsOpen()) return true;
    std::string holds;
    const StageKind kind = JudgeStage(main.Fd(), &holds);
    // A stage of a run killed in its moves that holds what its run did not leave there (its "old"
    // renamed, something else in its place) stays as it is: what the run set aside may be anywhere
    // in it, and its moves are not undone.
    if (kind == StageKind::NotOurs && ExistsAt(main.Fd(), MovesRecord)) {
        *failure =
            "cannot undo a killed run's moves: its stage was changed since the run was killed (it holds " +
            holds + "); what the run set aside stays in it (the stage " + (outPath / name).string() +
            " stays)";
        return false;
    }
    if (kind != StageKind::Main) {
        warnings->push_back(StaysWarning(outPath / name, kind == StageKind::Further ? NoBuildRecord : holds));
        return true;
    }
    KilledRun run(out, outPath, name, std::move(main));
    std::string failed = run.Judge();
    if (failed.empty()) failed = run.Undo();
    if (!failed.empty()) {
        *failure = failed;
        return false;
    }
    run.Remove();
    return true;
}

} // namespace

bool StagedFolder::EndKilledRuns(const fs::path& outFolder, std::string* failure,
                                 std::vector<std::string>* warnings) {
    const OpenFolder out(::open(outFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names, stages;
    if (!out.IsOpen() || !ListNames(out.Fd(), &names)) return true;
    for (const std::string& name : names) {
        struct stat info {};
        if (Win32::IsTemporaryName(name) &&
            ::fstatat(out.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            stages.push_back(name);
    }
    std::sort(stages.begin(), stages.end());
    std::vector<std::string> unused;
    for (const std::string& name : stages)
        if (!EndKilledRun(out.Fd(), outFolder, name, failure, warnings != nullptr ? warnings : &unused))
            return false;
    return true;
}

} // namespace ToolFiles
