#pragma once

// The stage of a zip file's extraction and its journal, so that the extraction is whole or not at all
// whatever stops it, a kill, a crash or a power loss included, and needs no more room than its content.
//
// Every file entry is first written whole beside its place, in a stage folder of the extraction's in the
// folder its place is in (so on its file system, and out of the way of the names the game looks up
// there), under a stage name of its own; the game's files stay as they are. Only once every entry is
// whole are they put in place, each by one rename, the file it replaces set aside into the stage
// folder under a kept name (a second name of the same file, or the file itself renamed where the file
// system makes no second names), and the files set aside go once every entry is in place, and the
// stage folders with them. A journal in the game folder records the plan before anything is written,
// and every step that a later run must know of, so that the next start settles an extraction that
// stopped at any moment: one not committed (not every entry whole) is taken back, one committed is
// completed, and one whose completion failed is taken back: every file set aside is put back in its
// place. A file set aside that cannot be put back is never removed: it stays under its kept name, said
// with why, and the journal stays for the next start to try again.
//
// The stage folder of an extraction is ".zolk-stage-" and its stamp; entry n of the plan is staged in
// it as ".zolk-stage-" stamp "-" n and what it replaces is kept in it as ".zolk-kept-" stamp "-" n; so
// where each entry stands is told by the names alone: its stage name standing means it is not in
// place, and its kept name standing means the file it replaced is set aside. Once committed, an entry
// is put in place by setting its place aside (where something stands there and nothing is kept yet)
// and renaming its staged file into the place; it goes again by renaming the file in its place back to
// its stage name (where that is gone) and its kept file into its place. Either way round, a step done
// again does nothing, so that a stop at any moment, of the extraction or of its settling, leaves what
// the next settling completes.
//
// Journal: a text file ".zolk-journal-" and 16 hexadecimal digits in the game folder (in the
// destination folder for an extraction outside the game folder, the tools' and tests' own, which no
// start looks for), one record a line, fields separated by
// tabs, paths relative to the journal's folder with "/" between names ("%" escapes "%", tab, CR and LF):
//   ZOLK ZIP JOURNAL 1 <tab> stamp <tab> time <tab> state   the first line: the stamp names the stage
//       and kept names, the time (nanoseconds) orders journals, and the state is one letter changed in
//       place: P planned (no entry in place), C committed (every entry whole and on the disk: put in
//       place, or taken back should one not go in place), B going back, D done (every entry in place:
//       what they replaced is let go)
//   E <tab> path                           a file entry of the plan, in order (entry n is the n-th)
//   F <tab> path                           a folder made (the download's before), or about to be made
//   S <tab> n <tab> node <tab> size <tab> time   entry n staged: its file's node, size and modification
//       time (nanoseconds), by which a settling tells it from any other file in its place (every
//       entry's at once, on the disk before the state committed)
// The extraction holds its journal locked until it ends, and a start leaves a locked journal alone (an
// extraction under way). A journal whose first line is not whole (a stop as it was made, before it
// reached the disk) stands for an extraction that wrote nothing: the next start removes it.

#include "interpreter/Download.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

class ZipJournal;
class FolderFlush;
struct ZipPlan;

// A file staged: the device and node it had, its size and its modification time.
struct StagedFile {
    bool Known = false;
    std::uint64_t Device = 0, Node = 0, Size = 0;
    std::int64_t Modified = 0; // nanoseconds since 1970
};

// The stage of one extraction, on the thread that extracts. Entries are staged in the order of the
// plan; an unfinished stage is taken back when it goes.
class ZipStage {
public:
    // An extraction into destinationFolder (a path as ExtractZipFile takes it); the folders it makes are
    // added to *madeFolders (its caller's, that already holds the folders the download made before).
    ZipStage(const std::string& destinationFolder, std::vector<DownloadMadeFolder>* madeFolders);
    ~ZipStage();
    ZipStage(const ZipStage&) = delete;
    ZipStage& operator=(const ZipStage&) = delete;

    // Makes the journal with the plan: the file entries' paths (destination folder and entry name), in
    // order, and the folders the download made before. 0, or errno's value (nothing is written then).
    int Begin(const std::vector<std::string>& paths);
    // The folder the journal is made in (the game folder, or the destination outside it), as the paths
    // given begin with it.
    const std::string& JournalFolder() const { return base_; }
    // The missing folders along the path of an entry, recorded before and after they are made
    // (CreatePathFolders): Written, or why one could not be made, its reason in *notMade.
    FileWriteResult MakeFolders(const std::string& path, int* notMade);
    // Writes file entry index (of the plan) whole under its stage name beside its place, filled by fill:
    // Written, or why not, with the system's reason in *error where one is told (else 0).
    FileWriteResult Stage(std::size_t index, const std::function<bool(int file)>& fill, int* error);
    // Puts every staged entry in place, then lets go of what they replaced: true. False when an entry
    // cannot be put in place (*failed its index, *error the system's reason): every entry put in place
    // goes again and every file set aside is put back; one that cannot be is left under its kept name
    // and listed in *notPutBack (its path as the game names it, and why).
    bool Commit(std::size_t* failed, int* error, std::vector<EntryNotMoved>* notPutBack);
    // Takes back an extraction that stopped before its commit: every staged file goes, and the folders
    // it made that stand empty.
    void TakeBack();

private:
    void RemoveMadeFolders();

    std::string base_; // the journal's folder as the paths begin with it
    std::vector<DownloadMadeFolder>* madeFolders_;
    std::vector<DownloadMadeFolder> ownFolders_; // when the caller keeps none
    // Where a file entry was staged: the folder held (an index into heldFolders_, or -1 past their
    // limit: then reached again by its path), that folder's device and node, and the entry's name there.
    struct StagedPlace {
        int Held = -1;
        std::uint64_t Device = 0, Node = 0;
        std::string Name;
        StagedFile File;      // the file staged
        std::string JudgedIn; // its folder's path where its landing was judged
    };
    // The plan with every entry reached where it was staged (StagedHere: all staged).
    struct ZipPlan PlanOfStage(bool stagedHere) const;

    std::vector<std::string> targets_;     // the file entries' paths below base_
    std::vector<std::string> hostTargets_; // and as they name the entries here
    struct HeldFolder {
        int Fd = -1;
        int Stage = -1; // its stage folder
        std::uint64_t Device = 0, Node = 0;
    };
    std::vector<StagedPlace> staged_;
    // The names staged in each folder (its device and node), by their ASCII letters in lower case.
    std::map<std::tuple<std::uint64_t, std::uint64_t, std::string>, std::string> stagedNames_;
    std::vector<HeldFolder> heldFolders_;
    std::size_t heldAtMost_; // FoldersHeldAtMost
    std::string stamp_;
    // Where the game's own files led as the extraction began (GameOwnPlacesNow): the entries judged
    // as they were staged are judged again at the commit where they lead elsewhere by then.
    std::string ownPlaces_;
    std::unique_ptr<ZipJournal> journal_;
    std::unique_ptr<FolderFlush> flush_;
    bool settled_ = true;
};

// The test hook's call at a step of an extraction or of its settling (SetZipExtractionStepHook).
void ReachZipExtractionStep(const ZipExtractionStep& step);
