#pragma once

// The stage of a zip file's extraction and its journal, so that the extraction is whole or not at all
// whatever stops it, a kill, a crash or a power loss included, and needs no more room than its content.
//
// Every file entry is first written whole beside its place, in a stage folder of the extraction's in the
// folder its place is in (so on its file system, and out of the way of the names the game looks up
// there), under a stage name of its own; the game's files stay as they are. Only once every entry is
// whole are they put in place, each by one exchange with what stands there (or one rename where nothing
// does), the file it replaces kept in the stage folder under a kept name, and the files kept go once
// every entry is in place, and the stage folders with them. A journal in the game folder records the
// plan before anything is written, and every step that a later run must know of, so that the next start
// settles an extraction that stopped at any moment: one not committed (not every entry whole) is taken
// back, one committed is completed, and one whose completion failed is taken back: every file kept is
// put back in its place. A file kept that cannot be put back is never removed: it stays under its kept
// name, said with why, and the journal stays for the next start to try again.
//
// The stage folder of an extraction is ".zolk-stage-" and its stamp; entry n of the plan is staged in
// it as ".zolk-stage-" stamp "-" n and what it replaces is kept in it as ".zolk-kept-" stamp "-" n; so
// where each entry stands is told by the names and the files under them: its staged file under its
// stage name means it is not in place, and its kept name standing means the file it replaced is set
// aside. Once committed, an entry is put in place by exchanging its staged file with what stands in its
// place (which then takes the kept name), or by renaming it there where nothing stands; it goes again
// by exchanging it with its kept file (which then takes the stage name again), or by renaming it back
// to its stage name where nothing was kept. Either way round, a step done again does nothing, so that a
// stop at any moment, of the extraction or of its settling, leaves what the next settling completes.
//
// Journal: a text file ".zolk-journal-" and the 16 hexadecimal digits of the extraction's stamp in the
// game folder (in the destination folder for an extraction outside the game folder, the tools' and
// tests' own, which no start looks for), in the format of DownloadZipJournal.h, which the settling reads
// as any other input of a game: it acts only on a plan checked whole, and only on what the extraction
// staged itself. The extraction holds its journal locked until it ends, and a start leaves a locked
// journal alone (an extraction under way). A journal whose first line is not whole (a stop as it was
// made, before it reached the disk) stands for an extraction that wrote nothing: the next start removes
// it.
//
// A later run reaches every place of a journal from the game folder, name by name, and follows no link:
// a journal tells each place where it stands (its folder's links resolved as the extraction found them),
// and a place that a link leads to now is left as it is, and said. It tells an entry's file by more than
// its size and time: by its content (its CRC-32) too, where the run is a later one, and by its device and
// node where it is the same run; what stands in a place that it cannot tell as the entry's own is never
// taken out of it, nor is one of the game's own files (judged as the extraction judges the places it
// writes), and the settling says what it leaves. A folder the extraction makes is noted first in the
// stage folder of the folder that is to hold it (a folder under the stage name of the number of file
// entries and the folder's record's number), and a later run removes only a folder so noted, and empty.
// An entry goes in place by one exchange with what stands there (renameat2 RENAME_EXCHANGE, where the
// file system has it), so that nothing written into the place in between is lost; elsewhere what stands
// there is set aside by a rename first, and what is written there meanwhile is kept in its stead.

#include "interpreter/Download.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

class ZipJournal;
class FolderFlush;
struct ZipPlan;

// A file staged: the device and node it had, its size, its modification time and its content's CRC-32.
struct StagedFile {
    bool Known = false;
    std::uint64_t Device = 0, Node = 0, Size = 0;
    std::int64_t Modified = 0; // nanoseconds since 1970
    std::uint32_t Crc = 0;
};

// How a commit ended (ZipStage::Commit).
struct ZipCommitEnd {
    std::size_t Failed = 0; // the entry that could not be put in place
    int Error = 0;          // and why
    // Files replaced that could not be put back as it went back (EntryNotMoved): each stays beside its
    // place, and the next start puts it back.
    std::vector<EntryNotMoved> NotPutBack;
    // Going back could not be told in the journal: the extraction stays committed as it stands, and the
    // next start settles it (completes it, or takes it back should an entry still not go in place).
    bool LeftCommitted = false;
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
    // order, and the folders the download made before, each noted. 0, or errno's value (nothing is
    // written then, and nothing is left: EINVAL for a path the journal cannot name).
    int Begin(const std::vector<std::string>& paths);
    // The folder the journal is made in (the game folder, or the destination outside it), as the paths
    // given begin with it.
    const std::string& JournalFolder() const { return base_; }
    // The missing folders along the path of an entry, each recorded and noted before it is made
    // (MakeDownloadFolder), and none made where either cannot be: Written, or why one could not be made,
    // its reason in *notMade (for a place the journal cannot name, the judgement of written names' refusal,
    // else EINVAL).
    FileWriteResult MakeFolders(const std::string& path, int* notMade);
    // Writes file entry index (of the plan), whose content's CRC-32 is crc, whole under its stage name
    // beside its place, filled by fill: Written, or why not, with the system's reason in *error where one
    // is told (else 0). Holding folders open is a speed-up only: where no descriptor is left for one, the
    // entry's folder is reached again by its path, and the entry fails only where none is left at all.
    FileWriteResult Stage(std::size_t index, std::uint32_t crc, const std::function<bool(int file)>& fill,
                          int* error);
    // Puts every staged entry in place, then lets go of what they replaced: true. False when an entry
    // cannot be put in place (*end says which and why): every entry put in place goes again and every
    // file set aside is put back; one that cannot be is left under its kept name and listed.
    bool Commit(ZipCommitEnd* end);
    // Takes back an extraction that stopped before its commit: every staged file goes, and the folders
    // it made that stand empty.
    void TakeBack();

private:
    // A folder the extraction made (or the download before it) that its journal records: its place in
    // *madeFolders_ and the number of its record.
    struct RecordedFolder {
        std::size_t Made = 0;
        std::size_t Record = 0;
    };
    FileWriteResult StageOnce(std::size_t index, std::uint32_t crc, const std::function<bool(int file)>& fill,
                              int* error, bool* filled);
    // Where no descriptor is left: lets go of every folder held, so that their descriptors are free
    // again, and where that was done already (again), of the reserve; false once nothing is left to let
    // go of.
    bool LetGoOfDescriptors(bool again);
    void LetGoOfHeldFolders();
    // Lets go of the descriptors kept in reserve for the extraction's settling.
    void LetGoOfReserve();
    // Appends text, which holds count folder records (of folders made, or of stage folders), to the
    // journal, on the disk: 0, or errno's value (EFBIG where the journal would name more folders than
    // an extraction writes, ZipJournalWriteLimits).
    int TellFolders(const std::string& text, std::size_t count);
    // The path below the journal's folder where the open folder stands (its links resolved), as the
    // journal names it; false where it does not stand below it.
    bool WhereBelow(int folder, std::string* path) const;
    // Notes the folder that record number record names in the stage folder of the open folder that is to
    // hold it: 0, or errno's value (a stage folder made for the note alone goes again).
    int NoteFolder(int folder, std::size_t record) const;
    // Takes back that note, and the stage folder with it where it holds nothing else.
    void ForgetNote(int folder, std::size_t record) const;
    void RemoveUnrecordedMadeFolders();

    std::string base_;     // the journal's folder as the paths begin with it
    std::string hostBase_; // and where it stands here, its links resolved
    std::vector<DownloadMadeFolder>* madeFolders_;
    std::vector<DownloadMadeFolder> ownFolders_; // when the caller keeps none
    std::vector<RecordedFolder> recorded_;
    std::size_t folderRecords_ = 0; // the folder records written
    std::size_t folderLines_ = 0;   // and with the stage folder records
    // Where a file entry was staged: the folder held (an index into heldFolders_, or -1 past their
    // limit: then reached again by its path), that folder's device and node, and the entry's name there.
    struct StagedPlace {
        int Held = -1;
        std::uint64_t Device = 0, Node = 0;
        std::string Name;
        StagedFile File;      // the file staged
        std::string JudgedIn; // its folder's path where its landing was judged
        std::string Where;    // where it stands below the journal's folder, as the journal names it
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
    // The folders (device and node) a stage folder was made in that the journal can find.
    std::set<std::pair<std::uint64_t, std::uint64_t>> stageFoldersTold_;
    // The folders cleaned of leftovers once the folders held were let go (not held as cleaned then).
    std::set<std::pair<std::uint64_t, std::uint64_t>> cleanedUnheld_;
    std::vector<HeldFolder> heldFolders_;
    std::size_t heldAtMost_; // FoldersHeldAtMost
    std::string stamp_;
    // Where the game's own files led as the extraction began (GameOwnPlacesNow): the entries judged
    // as they were staged are judged again at the commit where they lead elsewhere by then.
    std::string ownPlaces_;
    std::unique_ptr<ZipJournal> journal_;
    std::unique_ptr<FolderFlush> flush_;
    std::vector<int> reserve_; // descriptors kept for the settling
    bool settled_ = true;
};

// The test hook's call at a step of an extraction or of its settling (SetZipExtractionStepHook).
void ReachZipExtractionStep(const ZipExtractionStep& step);
