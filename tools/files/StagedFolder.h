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
// A run killed while it moves files is undone by the next run into that output folder: before the
// moves start the stage holds a record of them (written whole), each file that a moved one replaces
// is set aside in its stage under its own relative name, and where each file is (still staged,
// moved, set aside) tells how far its moves went. The record is marked done after the last move.
// EndKilledRuns finds the stages of killed runs (those no live run holds locked) and puts back what
// their moves replaced, or, when their moves were done, removes them. It takes only folders laid out
// as stages of ours, with their records (files/StageLayout.h), and follows a record only where
// every path it names reaches, without a link, a place this builder's run would have used.

#include "files/FolderWalk.h"
#include "files/NewFile.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ToolFiles {

struct MOVE_RECORD;

// How a run goes; the tools use the defaults.
struct STAGED_RUN_OPTIONS {
    // For tests: the process kills itself when this many steps are done (a step: the record of the
    // moves written, one rename, the record marked done, and then, as the stages are removed, one
    // thing a stage holds removed; 0 kills it before the record); -1: never.
    long KillAfterSteps = -1;
};

class StagedFolder {
public:
    explicit StagedFolder(STAGED_RUN_OPTIONS options = {}) : options_(options) {}
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    // Removes the stages (unless undoing failed moves failed: then they keep what was set aside),
    // and the folders Begin made when nothing was moved into them.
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
    // failure the output folder is put back as it was and *failure says which file and why (and,
    // when something could not be put back, where it stays).
    bool Commit(std::string* failure);

private:
    struct STAGE {
        std::string Relative; // the stage below the output folder
        std::filesystem::path Path;
        OpenFolder Folder;   // held open, and locked while the run lives
        dev_t Device;        // its file system
        std::uint64_t Mount; // and its mount there (0 where the system does not tell)
    };
    struct STAGED_FILE {
        std::string Named; // as the caller named it
        std::string Place; // below the output folder, its folders' links resolved
        std::size_t Stage; // in stages_
    };
    // A file written to as a stream, in the folder that holds it, as it was judged.
    struct STREAM {
        std::size_t File;
        OpenFolder Holder;
        OutputPlace Place;
        int Descriptor;
    };

    bool MakeFolders(const std::filesystem::path& folder, std::string* failure);
    void RemoveMadeFolders();
    bool PlaceOf(const std::string& relative, std::string* place, std::string* failure) const;
    bool AddStage(const std::string& folder, dev_t device, std::uint64_t mount, std::string* failure);
    const STAGE* StageFor(const std::string& place, std::string* failure);
    void RemoveStages();

    bool PlanMoves(std::vector<MOVE_RECORD>* moves, std::vector<STREAM>* streams, std::string* failure) const;
    bool WriteStreams(const std::vector<STREAM>& streams, std::string* failure) const;
    bool MakeMoves(const std::vector<MOVE_RECORD>& moves, std::string* failure);
    std::string MoveIntoPlace(int target, const std::string& name, const MOVE_RECORD& move);
    void UndoFailedMoves(const std::vector<MOVE_RECORD>& moves, std::string* failure);
    void MarkDone();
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
    bool committed_ = false;
    bool keepStages_ = false;
    long stepsDone_ = 0;
};

} // namespace ToolFiles
