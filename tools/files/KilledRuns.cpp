// The end of what killed runs of StagedFolder left in an output folder (StagedFolder::EndKilledRuns).

#include "files/StageLayout.h"
#include "files/StagedFolder.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace ToolFiles {

namespace fs = std::filesystem;

namespace {

// A killed run's records are read up to the size a build of the files told writes: for each file its
// move (its path, and its stage, named by a folder of that path where it is on another mount, with
// their inodes and birth), for each folder on their ways its own (its path and identity), and 1 MiB
// besides, as the killed run may have built more files than this one (some ten thousand of common
// names); never more than 1 GiB, a description's own limit (a million files take about 100 MB).
constexpr off_t ToldRecordBytesBesides = off_t{1} << 20;
constexpr off_t ToldRecordBytesPerFile = 256;   // and twice its path
constexpr off_t ToldRecordBytesPerFolder = 128; // and its path
constexpr off_t MaxToldRecordBytes = off_t{1} << 30;

// What a killed run's moves are undone for (SETTLED_FILES), as found in the output folder.
class SettledPlaces {
public:
    // placeOf gives a file's place as a build finds it; one that cannot be resolved is no build's.
    SettledPlaces(const SETTLED_FILES& settled,
                  const std::function<bool(const std::string&, std::string*)>& placeOf)
        : settled_(settled) {
        if (!settled.Told) return;
        std::string place;
        // The record names the places found (a path resolved may be longer than the file's own).
        std::set<std::string> ways;
        off_t limit = ToldRecordBytesBesides;
        for (const std::string& file : settled.Files) {
            const bool found = IsPlainRelative(file) && placeOf(file, &place);
            const std::string& named = found ? place : file;
            if (found) files_.insert(place);
            limit += ToldRecordBytesPerFile + 2 * static_cast<off_t>(std::max(file.size(), named.size()));
            for (std::string folder = SplitLast(named).first; !folder.empty();
                 folder = SplitLast(folder).first) {
                if (found) folders_.insert(folder);
                if (ways.insert(folder).second)
                    limit += ToldRecordBytesPerFolder + static_cast<off_t>(folder.size());
            }
            limit = std::min(limit, MaxToldRecordBytes);
        }
        limit_ = limit;
    }

    // Whether the moves may be undone for the place of a file, or of a folder they made.
    bool Settles(const std::string& place, bool folder) const {
        if (!settled_.Spared || !settled_.Spared(place)) return true;
        return (folder ? folders_ : files_).count(place) != 0;
    }
    off_t RecordLimit() const { return limit_; }
    // Whose build RecordLimit is, for the words.
    std::string Builder() const {
        return settled_.Told ? "a build of " + std::to_string(settled_.Files.size()) + " files" : "a build";
    }

private:
    const SETTLED_FILES& settled_;
    std::set<std::string> files_;
    std::set<std::string> folders_;
    off_t limit_ = MaxRecordBytes;
};

bool ExistsAt(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0;
}

// True when the open folder (at path, for the words) holds anything but folders, at any depth; also
// when a folder in it cannot be read, as it may hold files: *unread then names it and says why.
bool HoldsFiles(int folder, const fs::path& path, std::string* unread) {
    std::vector<std::string> names;
    if (!ListNames(folder, &names)) {
        *unread = path.string() + ": " + std::strerror(errno);
        return true;
    }
    return std::any_of(names.begin(), names.end(), [&](const std::string& held) {
        const auto unknown = [&] {
            *unread = (path / held).string() + ": " + std::strerror(errno);
            return true;
        };
        struct stat info {};
        if (::fstatat(folder, held.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return unknown();
        if (!S_ISDIR(info.st_mode)) return true;
        const OpenFolder inside(OpenFolderAt(folder, held));
        return inside.IsOpen() ? HoldsFiles(inside.Fd(), path / held, unread) : unknown();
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
    KilledRun(int out, const fs::path& outPath, const std::string& name, OpenFolder main,
              const SettledPlaces& settled)
        : out_(out), outPath_(outPath), name_(name), path_(outPath / name), main_(std::move(main)),
          settled_(settled) {}

    // Reads the records and judges what they name: "" when they may be followed, else the failure.
    std::string Judge();
    // Undoes the recorded moves: "" when done, else the failure (the stages then stay).
    std::string Undo();
    // Removes the stages: "" when they went, else the failure.
    std::string Remove();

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
    std::string JudgeRunsMove(const MOVE_RECORD& move, std::set<std::string>* named) const;
    // Whether what a file's move replaced is in its place (in the open folder target) again, or still
    // set aside (in the open "old" of its stage) with its place empty: told by its inode, as the undo
    // tells it.
    bool ReplacedIsBackOrKept(int target, int stageOld, const MOVE_RECORD& move) const;
    // A record that ReadRecord did not read, for its errno.
    std::string NotRead(const char* record, int error) const {
        if (error != EFBIG) return Unreadable(record, error);
        return Refused("its " + std::string(record) + " record is larger than the " +
                       std::to_string(settled_.RecordLimit()) + " bytes that " + settled_.Builder() +
                       " writes at most");
    }
    // Opens the folder name of the open stage at path into *open: "" when it is open or not there
    // (a stage killed in its making has no "new" and "old" yet), else the failure.
    std::string OpenStageFolder(int stage, const fs::path& path, const char* name, OpenFolder* open) const {
        *open = OpenFolder(OpenFolderAt(stage, name));
        if (open->IsOpen() || errno == ENOENT) return {};
        return Unjudged((path / name).string(), std::strerror(errno));
    }
    // A record that cannot be read (damaged, or of another form; or for the system's reason, error)
    // is not followed: what the run set aside stays where it is.
    std::string Unreadable(const char* record, int error) const {
        return "the record of a killed run's " + std::string(record) + " in " + path_.string() +
               " cannot be read" + (error != 0 ? ": " + std::string(std::strerror(error)) : "") +
               " (nothing was changed: the stage stays, with what the run set aside)";
    }
    std::string Refused(const std::string& why) const {
        return "the record of a killed run in " + path_.string() + " is refused: " + why +
               " (nothing was changed)";
    }
    // What the record names cannot be judged, for the system's reason: it is not followed either.
    std::string Unjudged(const std::string& what, const std::string& reason) const {
        return "the record of a killed run in " + path_.string() + " cannot be judged: " + what + ": " +
               reason + " (nothing was changed)";
    }
    // LeadsThroughLink said so, for what.
    std::string ThroughLink(const std::string& what) const {
        return errno == 0 ? Refused(what + " leads through a symbolic link")
                          : Unjudged(what, std::strerror(errno));
    }

    int out_;
    fs::path outPath_;
    std::string name_;
    fs::path path_;
    OpenFolder main_;
    const SettledPlaces& settled_;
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
    for (const auto& [name, open] : {std::pair{NewFolder, &mainNew_}, std::pair{OldFolder, &mainOld_}})
        if (const std::string failed = OpenStageFolder(main_.Fd(), path_, name, open); !failed.empty())
            return failed;
    held_[name_] = {main_.Fd(), mainNew_.Fd(), mainOld_.Fd(), path_};
    std::vector<std::string> fields, stages;
    if (ExistsAt(main_.Fd(), StagesRecord) &&
        !ReadRecord(main_.Fd(), StagesRecord, &fields, settled_.RecordLimit()))
        return NotRead(StagesRecord, errno);
    std::string token, movesToken;
    ParseStages(std::move(fields), &token, &stages);
    hasMoves_ = ExistsAt(main_.Fd(), MovesRecord);
    if (hasMoves_) {
        if (!ReadRecord(main_.Fd(), MovesRecord, &fields, settled_.RecordLimit()))
            return NotRead(MovesRecord, errno);
        if (!ParseMoves(fields, &movesToken, &moves_)) return Unreadable(MovesRecord, 0);
        // Its moves are followed only as its run's: nothing they name is looked at otherwise.
        if (!IsRunToken(movesToken) || movesToken != token)
            return Refused("its moves bear no token of the run that made the stage (an older builder's bear "
                           "none: what its old/ holds was in OUT_DIR before that run; put back by hand "
                           "what is wanted of it, then remove the stage)");
    }
    for (const std::string& listed : stages) {
        if (!listed_.insert(listed).second) continue;
        if (const std::string failed = JudgeFurtherStage(listed); !failed.empty()) return failed;
    }
    for (const MOVE_RECORD& move : moves_)
        if (const std::string failed = JudgeMove(move); !failed.empty()) return failed;
    std::set<std::string> named;
    for (const MOVE_RECORD& move : moves_)
        if (const std::string failed = JudgeRunsMove(move, &named); !failed.empty()) return failed;
    return {};
}

std::string KilledRun::JudgeFurtherStage(const std::string& listed) {
    const auto [folder, name] = SplitLast(listed);
    if (!IsPlainRelative(listed) || folder.empty() || !Win32::IsTemporaryName(name))
        return Unreadable(StagesRecord, 0);
    if (LeadsThroughLink(out_, folder)) return ThroughLink(listed);
    OpenFolder parent = OpenBelow(out_, folder);
    if (!parent.IsOpen() && errno == ENOENT) return {}; // gone with its folder
    if (!parent.IsOpen()) return Unjudged(listed, std::strerror(errno));
    const OpenFolder above = OpenBelow(out_, SplitLast(folder).first);
    if (!above.IsOpen() && errno != ENOENT && errno != ELOOP && errno != ENOTDIR)
        return Unjudged(listed, std::strerror(errno));
    dev_t device = 0, aboveDevice = 0;
    std::uint64_t mount = 0, aboveMount = 0;
    if (!above.IsOpen() || !MountOfFolder(parent.Fd(), "", &device, &mount) ||
        !MountOfFolder(above.Fd(), "", &aboveDevice, &aboveMount) ||
        (device == aboveDevice && mount == aboveMount))
        return Refused(listed + " is not in a folder where a mount is mounted");
    OpenFolder stage(OpenFolderAt(parent.Fd(), name));
    if (!stage.IsOpen() && errno == ENOENT) return {};
    if (!stage.IsOpen() && errno != ELOOP && errno != ENOTDIR) return Unjudged(listed, std::strerror(errno));
    std::string holds;
    const StageKind kind = stage.IsOpen() ? JudgeStage(stage.Fd(), &holds) : StageKind::NotOurs;
    if (kind == StageKind::Unlisted) return Unjudged(listed, holds);
    std::vector<std::string> owner;
    errno = 0;
    // Killed in its making: it goes with the run, and no move of it is made (none could be yet).
    if (kind != StageKind::Unmade &&
        (kind != StageKind::Further || !ReadRecord(stage.Fd(), MainRecord, &owner) ||
         owner != std::vector<std::string>{name_}))
        return errno == 0 ? Refused(listed + " is no stage of this run")
                          : Unjudged(listed, std::strerror(errno));
    OpenFolder made, setAside;
    for (const auto& [held, open] : {std::pair{NewFolder, &made}, std::pair{OldFolder, &setAside}})
        if (const std::string failed = OpenStageFolder(stage.Fd(), outPath_ / listed, held, open);
            !failed.empty())
            return failed;
    if (kind == StageKind::Further) held_[listed] = {stage.Fd(), made.Fd(), setAside.Fd(), outPath_ / listed};
    further_.push_back({std::move(parent), name, std::move(stage), std::move(made), std::move(setAside)});
    return {};
}

std::string KilledRun::JudgeMove(const MOVE_RECORD& move) const {
    const std::string folder = SplitLast(move.Relative).first;
    if (LeadsThroughLink(out_, folder)) return ThroughLink(move.Relative);
    if (move.Folder) return {};
    const auto stage = held_.find(move.Stage);
    // A listed stage that is gone took its files with it: its moves are passed over.
    if (stage == held_.end())
        return listed_.count(move.Stage) != 0 ? "" : Refused(move.Stage + " is none of its stages");
    for (const auto& [kept, held] :
         {std::pair{NewFolder, stage->second.New}, std::pair{OldFolder, stage->second.Old}})
        if (held >= 0 && LeadsThroughLink(held, folder))
            return ThroughLink(move.Stage + "/" + kept + "/" + move.Relative);
    return {};
}

// A move of its run names each place once, and none spared; its file is staged under its name in its
// stage as the record tells it (its inode and birth), or in its place, or gone with an undo cut short,
// and a folder it made is still that folder, or gone (or has no birth time to tell it by).
std::string KilledRun::JudgeRunsMove(const MOVE_RECORD& move, std::set<std::string>* named) const {
    if (!named->insert(move.Relative).second) return Refused(move.Relative + " is named twice");
    if (!settled_.Settles(move.Relative, move.Folder))
        return Refused(move.Relative + " is none of this build's " + (move.Folder ? "folders" : "files"));
    const auto [folder, name] = SplitLast(move.Relative);
    if (move.Folder) {
        const OpenFolder parent = OpenBelow(out_, folder);
        MADE_ID there;
        // One without a birth time (on a file system that keeps none) is never taken for it: the undo
        // leaves it standing.
        if (parent.IsOpen() && MadeFolderAt(parent.Fd(), name, &there))
            return IsMadeFolder(there, move) || there.Birth == 0
                       ? ""
                       : Refused(move.Relative + " is no folder that its run made");
        // Gone, or no folder: the undo removes nothing there.
        return errno == ENOENT || errno == ENOTDIR ? "" : Unjudged(move.Relative, std::strerror(errno));
    }
    const auto stage = held_.find(move.Stage);
    if (stage == held_.end()) return {}; // gone with its folder (JudgeMove)
    const std::string staged = move.Stage + "/" + NewFolder + "/" + move.Relative;
    // Born as its run made it, in the stage or renamed into its place: a second name of another file,
    // which an archive can put there, is not; nor can a file without a birth time be told from one.
    const OpenFolder target = OpenBelow(out_, folder);
    const FOUND_STAGED_FILE found = FindStagedFile(stage->second.New, target.Fd(), move);
    switch (found.Found) {
    case FOUND_STAGED_FILE::Staged:
        return {};
    case FOUND_STAGED_FILE::Another:
        return Refused(staged + " is not the file its record names");
    case FOUND_STAGED_FILE::Untold:
        return Refused(
            (found.InStage ? staged : move.Relative) +
            " cannot be told from another file of the same inode: the file system keeps no "
            "birth times (what its old/ holds was in OUT_DIR before that run; put back by hand what "
            "is wanted of it, then remove the stage)");
    case FOUND_STAGED_FILE::Unjudged:
        return Unjudged(staged, std::strerror(found.Error));
    case FOUND_STAGED_FILE::None:
        // Found nowhere, as an undo cut short leaves a file renamed into its place (where the file
        // system makes no hard links): a move that replaced nothing has nothing left to undo, and one
        // that replaced a file is undone already or is left for the undo to finish, as long as what
        // it replaced is back in its place, or still set aside with its place empty.
        if (!move.Replaces || ReplacedIsBackOrKept(target.Fd(), stage->second.Old, move)) return {};
        break;
    }
    return Refused(staged + ", the file its record names, is not there");
}

bool KilledRun::ReplacedIsBackOrKept(int target, int stageOld, const MOVE_RECORD& move) const {
    const auto [folder, name] = SplitLast(move.Relative);
    struct stat info {};
    if (target < 0) return false;
    if (::fstatat(target, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) return info.st_ino == move.Replaced;
    if (errno != ENOENT) return false;
    const OpenFolder setAside = stageOld >= 0 ? OpenBelow(stageOld, folder) : OpenFolder();
    return setAside.IsOpen() && ::fstatat(setAside.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           info.st_ino == move.Replaced;
}

std::string KilledRun::Undo() {
    if (hasMoves_) {
        if (const std::string undo = UndoMoves(out_, held_, moves_); !undo.empty())
            return "cannot undo a killed run's moves: " + undo + " (the stage " + path_.string() + " stays)";
        // Undone: no later end may take the files back out of their places.
        ::unlinkat(main_.Fd(), MovesRecord, 0);
        return {};
    }
    std::string unread;
    if (ExistsAt(main_.Fd(), DoneRecord) || !mainOld_.IsOpen() ||
        !HoldsFiles(mainOld_.Fd(), path_ / OldFolder, &unread))
        return {};
    // Set aside with no record of where they came from, or perhaps so: what cannot be read is not
    // taken for empty.
    if (!unread.empty())
        return "cannot tell whether " + path_.string() +
               " holds files a killed run set aside, without a record of its moves: " + unread +
               " (the stage stays)";
    return path_.string() +
           " holds files a killed run set aside, without a record of its moves: put them "
           "back from there, or remove it";
}

std::string KilledRun::Remove() {
    // Their folders are no longer needed: a run short of descriptors has them for the removal.
    held_.clear();
    mainNew_ = OpenFolder();
    mainOld_ = OpenFolder();
    for (FURTHER_STAGE& stage : further_) {
        stage.New = OpenFolder();
        stage.Old = OpenFolder();
    }
    // The further stages first: the main stage lists them until it goes.
    errno = 0;
    bool removed = true;
    for (const FURTHER_STAGE& stage : further_)
        removed = removed &&
                  RemoveStage(stage.Parent.Fd(), stage.Name, stage.Stage.Fd(), false, settled_.RecordLimit());
    if (removed && RemoveStage(out_, name_, main_.Fd(), true, settled_.RecordLimit())) return {};
    // Ended all the same: the next run takes what stays for a stage whose moves were undone or done
    // (a finished run's too, left by a removal that failed).
    return "cannot remove the stage " + path_.string() +
           " of an earlier run, whose moves were ended: " + WhyStageStays(errno) + " (it stays)";
}

// Ends what a killed run left in its main stage (named name in the open output folder, or its
// transient name): false with *failure set when its records are refused or something cannot be put
// back (its stages then stay). A stage a live run holds is left alone, and so is a folder of a
// stage's name that is not laid out as one with its record, or of a transient name that holds more
// than such a stage does (named in *warnings).
bool EndKilledRun(int out, const fs::path& outPath, const std::string& name, const SettledPlaces& settled,
                  std::string* failure, std::vector<std::string>* warnings) {
    OpenFolder main(LockFolder(out, name, false));
    // Held by a live run, or gone or replaced since it was listed (a file, a link: no stage).
    if (!main.IsOpen() && (errno == EWOULDBLOCK || errno == ENOENT || errno == ENOTDIR || errno == ELOOP))
        return true;
    if (!main.IsOpen()) {
        *failure = "cannot open " + (outPath / name).string() + ": " + std::strerror(errno);
        return false;
    }
    std::string holds;
    const bool transient = IsTransientStageName(name);
    const StageKind kind = transient ? JudgeTransientStage(main.Fd(), &holds) : JudgeStage(main.Fd(), &holds);
    if (kind == StageKind::Unlisted) {
        *failure = "cannot read " + (outPath / name).string() + ": " + holds;
        return false;
    }
    // A main stage killed in its making or its removal: nothing of its build is in it.
    if (transient && kind == StageKind::Unmade) {
        errno = 0;
        if (RemoveStage(out, name, main.Fd(), false, settled.RecordLimit())) return true;
        *failure = "cannot remove the stage " + (outPath / name).string() +
                   " of an earlier run, which holds nothing of its build: " + WhyStageStays(errno) +
                   " (it stays)";
        return false;
    }
    // A stage of a run killed in its moves that holds what its run did not leave there (its "old"
    // renamed, something else in its place) stays as it is: what the run set aside may be anywhere
    // in it, and its moves are not undone.
    if (!transient && kind == StageKind::NotOurs && ExistsAt(main.Fd(), MovesRecord)) {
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
    KilledRun run(out, outPath, name, std::move(main), settled);
    std::string failed = run.Judge();
    if (failed.empty()) failed = run.Undo();
    if (failed.empty()) failed = run.Remove();
    if (!failed.empty()) {
        *failure = failed;
        return false;
    }
    return true;
}

} // namespace

bool StagedFolder::EndKilledRuns(const fs::path& outFolder, std::string* failure,
                                 std::vector<std::string>* warnings, const SETTLED_FILES& settled) {
    const OpenFolder out(::open(outFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    std::vector<std::string> names, stages;
    // No output folder yet (or a file in its place, which the build then refuses): nothing to end.
    if (!out.IsOpen() && (errno == ENOENT || errno == ENOTDIR)) return true;
    if (!out.IsOpen() || !ListNames(out.Fd(), &names)) {
        *failure =
            "cannot look for what killed runs left in " + outFolder.string() + ": " + std::strerror(errno);
        return false;
    }
    for (const std::string& name : names) {
        struct stat info {};
        if ((Win32::IsTemporaryName(name) || IsTransientStageName(name)) &&
            ::fstatat(out.Fd(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode))
            stages.push_back(name);
    }
    // Those under a transient name first: one of them may stand where a stage of the same digits
    // would go as it is removed.
    std::sort(stages.begin(), stages.end(), [](const std::string& a, const std::string& b) {
        const bool aTransient = IsTransientStageName(a), bTransient = IsTransientStageName(b);
        return aTransient != bTransient ? aTransient : a < b;
    });
    if (stages.empty()) return true;
    const std::string outReal = settled.Told ? RealPath(outFolder.string()) : "";
    const SettledPlaces places(settled, [&](const std::string& file, std::string* place) {
        std::string unused;
        return !outReal.empty() && PlaceIn(out.Fd(), outReal, outFolder, file, place, &unused);
    });
    std::vector<std::string> unused;
    for (const std::string& name : stages)
        if (!EndKilledRun(out.Fd(), outFolder, name, places, failure,
                          warnings != nullptr ? warnings : &unused))
            return false;
    return true;
}

} // namespace ToolFiles
