#pragma once

// The files of one tool run made together: each is written as a new file into a fresh folder (the
// stage, named as a temporary of ours, Win32::IsTemporaryName) on the mount of its place in the
// output folder: inside the output folder, or inside the folder where another file system, or
// another mount of the same one (a bind mount), is mounted below it, since no rename crosses a
// mount. Only when every one was written are they moved into their places, one rename each, so
// that a run that fails leaves the output folder as it was: what it held stays, what the run would
// have replaced too, and nothing of the run is left.
//
// A file's place is the path it is named by with the links of its folders resolved, as long as they
// stay inside the output folder; every act below the output folder (a move, a folder made, a stage
// made or removed) is then made in folders opened one inside the other without following a link
// (files/FolderWalk.h), so that a link put on the way after the check never leads an act out of it.
//
// The stage is held open (and locked) from its making, but of the folders below it and those of the
// output folder a run holds only the way to the folder of the act in hand (files/FolderWalk.h,
// FolderTrail), so that the descriptors it needs grow with the depth of its deepest path, not with
// the number of its folders: a move that replaces a file holds three ways at once (in the output
// folder and in the stage's "new" and "old"), about three descriptors a folder deep, so that under
// a limit of 1,024 a path some 340 folders deep fails (as a run short of descriptors does). Each
// folder is known by its identity from its making or judging, and whenever it is reached again it
// must be that very folder under its name, with no link on the way: a stage whose folders were
// renamed, or replaced by a link, a file or another folder, while the run ran is found so, and a
// folder of the output folder replaced so fails the move into it. The run then fails, puts back
// what its moves replaced, in the very folders they acted in (found again by their identity beside
// their names where they were renamed), and keeps a changed stage, or one it cannot check, as it
// was found (named in its failure), removing nothing it did not make. A run that fails removes its
// stages, or names in its failure each that it must keep; so does a run whose files are all in
// place, naming each stage that cannot be removed (a busy, read-only or forbidden folder), whose
// records it keeps, so that a later run still takes it for one and removes it.
//
// A run stopped at any moment (killed, or interrupted: the tools keep no handler of their own) leaves
// nothing that the next run into that output folder does not end: its stage is a stage of ours from
// its making on (files/StageLayout.h), and a run killed while it moves files is undone: before the
// moves start the folders they need are made and the stage holds a record of them (written whole,
// under the run's token) that tells each folder made by its identity and each file and the file it
// replaces by their inodes, each file that a moved one replaces is set aside in its stage under its
// own relative name, each file moved in stays a link of its staged one in the stage's "new", and the
// files found in the file's place and where it is set aside tell how far its moves went. The record
// is marked done after the last move.
// EndKilledRuns finds the stages of killed runs (those no live run holds locked) and puts back what
// their moves replaced, or, when their moves were done, removes them. It takes only folders laid out
// as stages of ours, with their records, and removes those of a transient name that hold nothing of
// a build (files/StageLayout.h); it follows a record only where every path it names reaches, without
// a link, a place this builder's run would have used, and only a record of its run: under the token
// of its stage, within the size a build writes, naming each place once and each staged file as its
// stage holds it (its inode and birth: on a file system that keeps no birth times, none is told for
// one, nor a folder for one the run made) or as an undo cut short left it (gone, where it was renamed
// into its place, with what it replaced back there or still set aside), and no place that is spared
// (SETTLED_FILES). So no record, whoever wrote it, makes it remove or replace a file but the very
// file that run staged, nor remove a folder but one it made. A file whose set-aside one is not found
// where its record says keeps the run's file in its place, and the stage stays, named; so does a stage
// of a killed run that holds what its run did not leave there.

#include "files/FolderWalk.h"
#include "files/NewFile.h"
#include "files/StageLayout.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ToolFiles {

// What a killed run's moves are undone for (StagedFolder::EndKilledRuns), beside the checks that
// every record meets. Unless told otherwise, any file of the output folder.
struct SETTLED_FILES {
    // The files the build writes (below the output folder, as it names them), when told: the record
    // is then read up to a size that grows with their number, and a spared place is settled only
    // where it is one of them.
    bool Told = false;
    std::vector<std::string> Files = {};
    // The places (below the output folder, links resolved: a file's, or a folder's that moves made)
    // that a record's moves are never undone for unless the build writes them: the files of others.
    std::function<bool(const std::string& place)> Spared = {};
};

// How a run goes; the tools use the defaults.
struct STAGED_RUN_OPTIONS {
    // For tests: the process kills itself when this many steps are done (a step: as the main stage is
    // made, its folder made, its record written, its folders made and its rename to its own name;
    // then the folders the moves need made and the record of the moves written, one move (a file set
    // aside, or one put in its place), the record marked done, and, as the stages are removed, one
    // thing a stage holds removed and the main stage's rename to its transient name before its
    // records; 0 kills it once its main stage's folder is made, before it is locked); -1: never.
    long KillAfterSteps = -1;
    // For tests: called at each step with the number of steps done (where KillAfterSteps kills), so
    // that a test can change the stage or the output folder there, as another process could.
    std::function<void(long done)> AtStep;
    // What Begin ends killed runs for.
    SETTLED_FILES Settled = {};
    // Whether Begin ends killed runs: not for a caller that ended them itself (EndKilledRuns, for
    // Settled) before it judged its input.
    bool EndsKilledRuns = true;
};

class StagedFolder {
public:
    explicit StagedFolder(STAGED_RUN_OPTIONS options = {}) : options_(options) {}
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    // Abandon, unless the run ended so already or committed.
    ~StagedFolder();

    // Undoes or ends what killed runs left in the output folder: false, naming the stage, when
    // something cannot be put back (the stage stays) or a record names what this builder's run
    // would not have used, or is not its run's, or is spared (nothing is changed). A folder named
    // as a stage that is not laid out as one of ours with its record stays, named in *warnings (when
    // given). Needs nothing but the output folder: a tool can run it before it judges its input.
    static bool EndKilledRuns(const std::filesystem::path& outFolder, std::string* failure,
                              std::vector<std::string>* warnings, const SETTLED_FILES& settled = {});

    // EndKilledRuns (for the options' Settled, unless they say it was run), then makes the output
    // folder (and the folders above it) when missing, and the stage inside it.
    bool Begin(const std::filesystem::path& outFolder, std::string* failure);

    // Writes the file at relative (below the output folder, "/" between folders) into the stage on
    // its place's file system; a second write of one place replaces the first.
    bool Write(const std::string& relative, const ContentWriter& write, std::string* failure);

    // Moves every file written into its place, making the folders it needs: what stands under a
    // file's name is replaced, and a character device there is written to as a stream (both as
    // ToolFiles::WriteNewFileAt does; a folder or another special file there is refused). On a
    // failure, also that of a stage changed under the moves or one that cannot be checked after them
    // (for the system's reason: too many open files, say), the output folder is put back as it was
    // and *failure says which file and why (and, when something could not be put back, where it
    // stays, and which stage stays); the run is then abandoned. When every file is in its place, the
    // stages are removed: *stays is "", or names each stage that stays and why (a busy, read-only or
    // forbidden folder, say), which keeps its records, so that a later run's EndKilledRuns removes it.
    bool Commit(std::string* failure, std::string* stays);

    // Ends a run that will not commit (a Write failed, or the caller's own work failed): removes the
    // stages, and the folders Begin made when nothing was moved into them. A stage stays as it is
    // when it was changed under the run (or cannot be checked for it) or its failed moves could not
    // all be put back, and when it cannot be removed: *failure (when given) then names it, unless it
    // does already. Nothing more is done, or said, once the run ended so.
    void Abandon(std::string* failure);

private:
    struct STAGE {
        std::string Relative; // the stage below the output folder
        std::filesystem::path Path;
        int Parent;              // the open folder that holds it: the output folder's, or ParentFolder
        OpenFolder ParentFolder; // held for a stage on another mount
        OpenFolder Folder;       // held open, and locked while the run lives
        dev_t Device;            // its file system
        std::uint64_t Mount;     // and its mount there (0 where the system does not tell)
        // Its folders "new" and "old" and those the run made below them ("old/Data/MapData"), each
        // known from its making: every file of the run is staged, set aside and put back in them.
        FolderTrail New;
        FolderTrail Old;
    };
    struct STAGED_FILE {
        std::string Named; // as the caller named it
        std::string Place; // below the output folder, its folders' links resolved
        std::size_t Stage; // in stages_
    };
    // A file written to as a stream, as it was judged in the folder that holds it.
    struct STREAM {
        std::size_t File;
        OutputPlace Place;
        int Descriptor;
    };

    bool MakeFolders(const std::filesystem::path& folder, std::string* failure);
    void RemoveMadeFolders();
    bool PlaceOf(const std::string& relative, std::string* place, std::string* failure) const;
    // The place of relative (below the output folder at outPath, open as out, whose path with its
    // links resolved is outReal): the path with the links of its folders resolved, as long as they
    // stay inside the output folder.
    static bool PlaceIn(int out, const std::string& outReal, const std::filesystem::path& outPath,
                        const std::string& relative, std::string* place, std::string* failure);
    bool AddStage(const std::string& folder, dev_t device, std::uint64_t mount, std::string* failure);
    void AddMadeStage(const std::string& relative, int parent, OpenFolder parentFolder, MADE_STAGE made,
                      dev_t device, std::uint64_t mount);
    STAGE* StageFor(const std::string& place, std::string* failure);
    std::size_t StageOf(const MOVE_RECORD& move) const; // in stages_
    // The folder at folder (below the output folder) in the stage's "new" or "old" (held), reached
    // as how asks (TrailStep::Make makes it when the run has not made it yet): -1 when it cannot be,
    // with *failure set, and changed_ too when the stage was changed.
    int StageFolder(STAGE& stage, const char* held, const std::string& folder, TrailStep how,
                    std::string* failure);
    // The folder of the output folder that a move acts in, reached as how asks: -1 with *failure set.
    int TargetFolder(const std::string& folder, TrailStep how, std::string* failure);
    // A stage changed while the run ran: a folder it made is no longer under its name there, or a
    // file it set aside no longer in its place. "" when none was, else what changed, or what of a
    // stage cannot be checked and the system's reason (the stage is then kept all the same). The
    // folders held on the ways are closed before and after.
    std::string ChangedStage();
    std::string FindStageChange();
    std::string Changed(const STAGE& stage, const std::string& what) const;
    std::string Unchecked(const STAGE& stage, const std::string& what, int error) const;
    // Ends the run, removing the stages unless they must stay: "" when none stays, else which stays
    // and why (not what said, the failure so far, says already).
    std::string End(const std::string* said);
    // Closes the folders held on the ways of the stages and of the output folder.
    void ReleaseWays();
    // Removes the stages: "" when all went, else which stays and why.
    std::string RemoveStages();

    bool PlanMoves(std::vector<MOVE_RECORD>* moves, std::vector<STREAM>* streams, std::string* failure);
    bool WriteStreams(const std::vector<STREAM>& streams, std::string* failure);
    bool MakeMoves(std::string* failure);
    bool MakeTargetFolders(std::string* failure);
    std::string MakeTargetFolder(std::size_t move);
    std::string MoveIntoPlace(std::size_t move);
    void UndoFailedMoves(std::string* failure);
    // A step of the moves or of the stages' removal: the process is killed here when
    // options_.KillAfterSteps are done.
    void Step();

    STAGED_RUN_OPTIONS options_;
    std::filesystem::path out_;
    OpenFolder outFolder_;
    std::string outReal_;            // the output folder's path, its links resolved
    std::vector<STAGE> stages_;      // the first is the main stage, which holds the records
    std::vector<STAGED_FILE> files_; // in the order first written
    std::map<std::string, std::size_t> filesByPlace_;
    std::vector<std::filesystem::path> madeFolders_; // in the order made
    // The folders of the output folder that the moves act in, each known from its judging or making.
    FolderTrail targets_;
    std::string token_;              // of the run, in its records
    std::vector<MOVE_RECORD> moves_; // as recorded
    std::vector<bool> made_;         // whether each was made (a file set aside or moved in, a folder made)
    std::string changed_;            // how a stage was found changed while the run ran, when it was
    bool committed_ = false;
    bool ended_ = false;
    bool keepStages_ = false; // named in the failure that kept them
    long stepsDone_ = 0;
};

} // namespace ToolFiles
