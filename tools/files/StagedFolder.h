#pragma once

// The files of one tool run made together: each is written as a new file into a fresh folder (the
// stage, named as a temporary of ours, Win32::IsTemporaryName) on the mount of its place in the
// output folder: inside the output folder, or inside the folder where another file system, or
// another mount of the same one (a bind mount), is mounted below it, since no rename crosses a
// mount. Only when every one was written are they moved into their places, one rename each, so
// that a run that fails leaves the output folder as it was: what it held stays, what the run would
// have replaced too, and nothing of the run is left.
//
// A run killed while it moves files is undone by the next run into that output folder: before the
// moves start the stage holds a record of them (written whole), each file that a moved one replaces
// is set aside in its stage under its own relative name, and where each file is (still staged,
// moved, set aside) tells how far its moves went. The record is marked done after the last move.
// EndKilledRuns finds the stages of killed runs (those no live run holds locked) and puts back what
// their moves replaced, or, when their moves were done, removes them; it removes only folders laid
// out as stages of ours.

#include "files/NewFile.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ToolFiles {

class StagedFolder {
public:
    StagedFolder() = default;
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    // Removes the stages (unless undoing failed moves failed: then they keep what was set aside),
    // and the folders Begin made when nothing was moved into them.
    ~StagedFolder();

    // Undoes or ends what killed runs left in the output folder: false, naming the stage, when
    // something cannot be put back (the stage stays). A folder named as a stage that is not laid out
    // as one of ours (it holds anything but our files and records) stays, named in *warnings (when
    // given). Needs nothing but the output folder: a tool runs it before it judges its input.
    static bool EndKilledRuns(const std::filesystem::path& outFolder, std::string* failure,
                              std::vector<std::string>* warnings);

    // EndKilledRuns, then makes the output folder (and the folders above it) when missing, and the
    // stage inside it.
    bool Begin(const std::filesystem::path& outFolder, std::string* failure);

    // Writes the file at relative (below the output folder, "/" between folders) into the stage on
    // its place's file system; a second write of one name replaces the first.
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
        dev_t Device;        // its file system
        std::uint64_t Mount; // and its mount there (0 where the system does not tell)
    };

    bool MakeFolders(const std::filesystem::path& folder, std::string* failure);
    void RemoveMadeFolders();
    bool AddStage(const std::string& relative, dev_t device, std::uint64_t mount, std::string* failure);
    const STAGE* StageFor(const std::string& relative, std::string* failure);
    void RemoveStages();

    std::filesystem::path out_;
    std::vector<STAGE> stages_;           // the first is the main stage, which holds the records
    int lock_ = -1;                       // the main stage, held open and locked while the run lives
    std::vector<std::string> files_;      // in the order first written
    std::vector<std::string> fileStages_; // the Relative of each file's stage
    std::set<std::string> named_;
    std::vector<std::filesystem::path> madeFolders_; // in the order made
    bool committed_ = false;
    bool keepStages_ = false;
};

} // namespace ToolFiles
