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
// The stage and its folders are held open from their making, and every file is staged, set aside
// and put back through them, never through a path reopened by name: a stage whose folders were
// renamed, or replaced by a link, a file or another folder, while the run ran is found so, and the
// run then fails, puts back through the folders it holds what its moves replaced, and keeps the
// stage as it was found (named in its failure), removing nothing it did not make.
//
// A run killed while it moves files is undone by the next run into that output folder: before the
// moves start the stage holds a record of them (written whole) that tells each file and the file it
// replaces by their inodes, each file that a moved one replaces is set aside in its stage under its
// own relative name, and the inodes found in the file's place and where it is set aside tell how far
// its moves went. The record is marked done after the last move.
// EndKilledRuns finds the stages of killed runs (those no live run holds locked) and puts back what
// their moves replaced, or, when their moves were done, removes them. It takes only folders laid out
// as stages of ours, with their records (files/StageLayout.h), and follows a record only where
// every path it names reaches, without a link, a place this builder's run would have used. A file
// whose set-aside one is not found where its record says keeps the run's file in its place, and the
// stage stays, named; so does a stage of a killed run that holds what its run did not leave there.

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

// How a run goes; the tools use the defaults.
struct STAGED_RUN_OPTIONS {
    // For tests: the process kills itself when this many steps are done (a step: the record of the
    // moves written, one rename, the record marked done, and then, as the stages are removed, one
    // thing a stage holds removed; 0 kills it before the record); -1: never.
    long KillAfterSteps = -1;
    // For tests: called at each step with the number of steps done (where KillAfterSteps kills), so
    // that a test can change the stage or the output folder there, as another process could.
    std::function<void(long done)> AtStep;
};

class StagedFolder {
public:
    explicit StagedFolder(STAGED_RUN_OPTIONS options = {}) : options_(options) {}
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    // Removes the stages (unless undoing failed moves failed, or a stage was changed under the run:
    // then they stay as they are), and the folders Begin made when nothing was moved into them.
    ~StagedFolder();

    // Undoes or ends what killed runs left in the output folder: false, naming the stage, when
    // something cannot be put back (the stage stays) or a record names what this builder's run
    // would not have used (nothing is changed). A folder named as a stage that is not laid out as
    // one of ours with its record stays, named in *warnings (when given). Needs nothing but the
    // output folder: a tool runs it before it judges its input.
    static bool EndKilledRuns(const std::filesystem::path& outFolder, std::string* failure,
                              std::vector<std::string>* warnings);

    // EndKilledRuns, then makes the output folder (and the folders above it) when missing, and the
    // stage inside it.
    bool Begin(const std::filesystem::path& outFolder, std::string* failure);

    // Writes the file at relative (below the output folder, "/" between folders) into the stage on
    // its place's file system; a second write of one place replaces the first.
    bool Write(const std::string& relative, const ContentWriter& write, std::string* failure);

    // Moves every file written into its place, making the folders it needs: what stands under a
    // file's name is replaced, and a character device there is written to as a stream (both as
    // ToolFiles::WriteNewFileAt does; a folder or another special file there is refused). On a
    // failure, also that of a stage changed under the moves, the output folder is put back as it was
    // and *failure says which file and why (and, when something could not be put back, where it
    // stays, and which stage stays).
    bool Commit(std::string* failure);

private:
    struct STAGE {
        std::string Relative; // the stage below the output folder
        std::filesystem::path Path;
        int Parent;              // the open folder that holds it: the output folder's, or ParentFolder
        OpenFolder ParentFolder; // held for a stage on another mount
        OpenFolder Folder;       // held open, and locked while the run lives
        dev_t Device;            // its file system
        std::uint64_t Mount;     // and its mount there (0 where the system does not tell)
        // Its folders "new" and "old" and those the run made below them, by their path in it
        // ("old/Data/MapData"), each held open from its making: every file of the run is staged, set
        // aside and put back through them, wherever they are moved meanwhile.
        std::map<std::string, OpenFolder> Held;
    };
    struct STAGED_FILE {
        std::string Named; // as the caller named it
        std::string Place; // below the output folder, its folders' links resolved
        std::size_t Stage; // in stages_
    };
    // A file written to as a stream, in the folder that holds it (held in targets_), as it was judged.
    struct STREAM {
        std::size_t File;
        int Holder;
        OutputPlace Place;
        int Descriptor;
    };
    // What a move did, as the run knows it: the open folders it acted in, and whether it was made
    // (for a file that replaces one: set aside; for one that replaces none: moved in; a folder: made).
    struct MOVE_DONE {
        int Target = -1;
        int SetAside = -1;
        bool Made = false;
    };

    bool MakeFolders(const std::filesystem::path& folder, std::string* failure);
    void RemoveMadeFolders();
    bool PlaceOf(const std::string& relative, std::string* place, std::string* failure) const;
    bool AddStage(const std::string& folder, dev_t device, std::uint64_t mount, std::string* failure);
    STAGE* StageFor(const std::string& place, std::string* failure);
    std::size_t StageOf(const MOVE_RECORD& move) const; // in stages_
    // The folder at path in the stage ("new/Data"), held open, made when the run has not made it
    // yet: -1 when it cannot be, with *failure set.
    int HeldFolder(STAGE& stage, const std::string& path, std::string* failure);
    // A stage changed while the run ran: a folder it holds open is no longer under its name there.
    // "" when none was, else what changed.
    std::string ChangedStage() const;
    std::string Changed(const STAGE& stage, const std::string& what) const;
    void RemoveStages();

    bool PlanMoves(std::vector<MOVE_RECORD>* moves, std::vector<STREAM>* streams, std::string* failure);
    bool WriteStreams(const std::vector<STREAM>& streams, std::string* failure) const;
    int TargetFolder(const std::string& folder);
    bool MakeMoves(std::string* failure);
    std::string MoveIntoPlace(const MOVE_RECORD& move, MOVE_DONE* done);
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
    // The folders of the output folder that the moves act in, held open from their judging until
    // they are made or undone, by their path in it.
    std::map<std::string, OpenFolder> targets_;
    std::vector<MOVE_RECORD> moves_; // as recorded
    std::vector<MOVE_DONE> done_;    // what each did, as far as the moves went
    std::string changed_;            // how a stage was found changed while the run ran, when it was
    bool committed_ = false;
    bool keepStages_ = false;
    long stepsDone_ = 0;
};

} // namespace ToolFiles
