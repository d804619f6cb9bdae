// What the files of a zip file's extraction (DownloadZipStage.h) share: the stage, its commit and its
// taking back, with the settling of an extraction in the state its journal gives (DownloadZipStage.cpp),
// and the settling at start-up of the journals a run left, which reaches every place from the game folder
// without following a link and tells a staged file by its content (DownloadZipSettle.cpp).
#pragma once

#include "interpreter/DownloadZipJournal.h"
#include "interpreter/DownloadZipStage.h"

#include "platform/win32/Win32FileGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace ZipStageDetail {

// A file's content as it stands: its device, node, size and modification time (which a write of its
// content changes, and a rename does not).
using ContentKey = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::int64_t>;

} // namespace ZipStageDetail

// Where an entry's place is, while it is held: an open folder and the entry's name in it (the folder
// the entry's write holds, a link in its place that stays in the game folder followed, as the write
// followed it; in a later run the folder where the journal says it stands, reached name by name).
struct EntryPlace {
    EntryPlace() = default;
    ~EntryPlace() {
        if (OwnsStage && Stage >= 0) ::close(Stage);
        if (OwnedFolder >= 0) ::close(OwnedFolder);
    }
    EntryPlace(const EntryPlace&) = delete;
    EntryPlace& operator=(const EntryPlace&) = delete;
    // Lets go of what it holds, to be reached anew.
    void Clear() {
        if (OwnsStage && Stage >= 0) ::close(Stage);
        if (OwnedFolder >= 0) ::close(OwnedFolder);
        Write.reset();
        OwnedFolder = Folder = Stage = -1;
        OwnsStage = false;
        Name.clear();
        JudgedIn.clear();
    }

    std::optional<Win32::WriteFolder> Write; // when reached by its path
    int OwnedFolder = -1;                    // when reached from the journal's folder
    int Folder = -1;
    std::string Name;
    // The extraction's stage folder in Folder, where the entry is staged and what it replaces is kept;
    // -1 where none stands.
    int Stage = -1;
    bool OwnsStage = false;
    // The folder's path where the entry's landing was judged as it was staged; empty where it was not.
    std::string JudgedIn;
};

// Where a folder the extraction made stands: the open folder that holds it and its name there, and the
// folder made as this run tells it, where it is this run.
struct FolderPlace {
    FolderPlace() = default;
    ~FolderPlace() {
        if (OwnedFolder >= 0) ::close(OwnedFolder);
    }
    FolderPlace(const FolderPlace&) = delete;
    FolderPlace& operator=(const FolderPlace&) = delete;

    std::optional<Win32::WriteFolder> Write;
    int OwnedFolder = -1;
    int Folder = -1;
    std::string Name;
    std::size_t Record = 0;                   // its record's number, which names its note
    const DownloadMadeFolder* Made = nullptr; // this run's
    std::string Said;                         // as what is said names it
};

// An extraction as its journal tells it, or as its stage holds it.
struct ZipPlan {
    std::string Stamp;
    std::vector<std::string> Targets; // relative to the journal's folder, as what is said names them
    std::vector<StagedFile> Staged;   // for each entry
    std::vector<std::string> Places;  // where each stands, as the journal names it (where told)
    // Reaches entry n's place: 0, or why it cannot be reached.
    std::function<int(std::size_t n, EntryPlace& place)> Place;
    // The folders the extraction made, and folder k's place (the first made first).
    std::size_t Folders = 0;
    std::function<int(std::size_t k, FolderPlace& place)> Folder;
    // Calls each with every folder other than the entries' places that may hold a stage folder (one
    // with notes of folders made, one of a stage folder the entries' paths do not lead to), held, and
    // how what is said names it; with -1 for one that cannot be reached, errno saying why (one that is
    // not there holds none).
    std::function<void(const std::function<void(int folder, const std::string& said)>& each)> OtherStages;
    // Every entry was staged by this run and its place is held: a staged file missing, or a place
    // out of reach, is a failure, not an entry in place or nothing to remove; and a staged file is
    // told by its device and node too.
    bool StagedHere = false;
    // The plan of this run's own stage (else of a journal a later run read).
    bool SameRun = false;
    // The CRC-32s of the contents a later run has read, by the file as it stood (ContentKeyOf), so that
    // no file is read twice however many entries name it, or name its second names.
    mutable std::map<ZipStageDetail::ContentKey, std::uint32_t> Crcs;
    // For each entry, the next entry of the same place (Places), or SIZE_MAX: made once, where asked for.
    mutable std::vector<std::size_t> NextOfPlace;
};

// A journal file in its folder, held open and locked: made new by an extraction, or opened by the
// settling of one (DownloadZipSettle.cpp). Locked while it is held, so that a start (of another player in
// the folder) leaves an extraction under way alone.
class ZipJournal {
public:
    ZipJournal() = default;
    ~ZipJournal() { Close(); }
    ZipJournal(const ZipJournal&) = delete;
    ZipJournal& operator=(const ZipJournal&) = delete;

    // Makes a new journal in the open folder, named with a stamp drawn for it (*stamp), holding the text
    // textOf gives of that stamp, the first line of which holds its state as its last letter; the
    // journal and its name are on the disk before it answers 0 (else errno's value, and no journal is
    // left).
    int Make(int folder, std::string* stamp,
             const std::function<std::string(const std::string& stamp)>& textOf);
    // Opens the journal name of the open folder (a regular file, told as one before it is opened, never
    // through a link), locks it and reads it through reader, a part at a time: 0, or errno's value:
    // EWOULDBLOCK for a journal an extraction under way holds, ENOENT for one that went as it was
    // locked, EFBIG for one past the size of any journal, ELOOP, EISDIR or EINVAL for an entry of the
    // name that is no regular file (a link, a folder, anything else), which is never opened, EMLINK for a
    // file of other names too (a hard link).
    int Open(int folder, const std::string& name, ZipJournalReader& reader);
    // Adds text at the journal's end, whole or not at all (a write cut short is taken back), kept by the
    // system at once and on the disk by the next Sync (or state made lasting).
    int Append(std::string_view text);
    // Puts the journal on the disk: 0, or errno's value.
    int Sync() const;
    // Changes the state letter in place, and, where lasting is set, puts the journal (all of it) on the
    // disk before it answers: 0, or errno's value.
    int SetState(ZipJournalState state, bool lasting);

    const std::string& Name() const { return name_; }
    // The folder the journal is in, held.
    int Folder() const { return folder_; }

    // Removes the journal, while its name still names it.
    void Remove();

private:
    int Lock(int how) const;
    // The journal's name names the file held.
    bool Named() const;
    void Close();

    int folder_ = -1;
    int file_ = -1;
    std::string name_;
    off_t stateAt_ = -1;
    off_t end_ = 0;
};

namespace ZipStageDetail {

// ---- Names and entries (DownloadZipStage.cpp) ----

// The stage folder of the extraction of stamp, and entry's stage name in it (DownloadZipStage.h).
std::string StageFolderName(const std::string& stamp);
std::string StageName(const std::string& stamp, std::size_t entry);

int OpenAt(int folder, const std::string& name, int flags);
// An entry of the open folder: 0 when it stands (*info what it is), ENOENT when nothing does, else
// errno's value.
int EntryAt(int folder, const std::string& name, struct stat* info);
using Win32::SameEntry;
// Opens the stage folder name of the open folder (never through a link), made first when make is set:
// the descriptor, or -1 with errno (ENOENT where none stands and none is made).
int OpenStageFolder(int folder, const std::string& name, bool make);
// An entry of the stage folder, as EntryAt: ENOENT where the place has no stage folder.
int StagedAt(const EntryPlace& place, const std::string& name, struct stat* info);

// ---- Reaching places, and telling a file by its content (DownloadZipSettle.cpp) ----

// Opens the folder that a journal's path of folders names below the open folder root (empty: root
// itself), each folder of it in turn by its name, never through a link: the descriptor, or -1 with
// errno (ELOOP for a link on the way, ENOTDIR for an entry that is no folder, ENOENT for one missing).
int OpenFolderBelow(int root, std::string_view path);
// The CRC-32 of the content of the regular file name of the open folder, while it is the file info
// tells: false where it cannot be read whole. Each file is read once by a plan's settling (Crcs).
bool ContentCrc(const ZipPlan& plan, int folder, const std::string& name, const struct stat& info,
                std::uint32_t* crc);
// Whether the file system of the open folder keeps a file's node number from one mount to the next (it
// stores it, or keeps it while it lasts), so that a later run may tell a file by it too.
bool KeepsNodeNumbers(int folder);

// ---- Settling (DownloadZipStage.cpp) ----

struct Settling {
    bool Whole = false;                    // every entry is in place (else none is)
    std::size_t Failed = 0;                // the entry that could not be put in place
    int Error = 0;                         // and why (0: none failed)
    std::vector<EntryNotMoved> NotSettled; // what is left as it stands, with why
    std::vector<EntryNotMoved> Refused;    // what was refused as the rest was settled, said all the same
    bool JournalKept = false;              // settled but for the journal's state: the journal stays
    int JournalError = 0;                  // and why its state could not be written
    // Going back could not be told in the journal: the extraction is left committed as it stands.
    bool LeftCommitted = false;
};

// Settles an extraction in the state its journal gives: one planned is taken back (its staged files
// removed); one committed is completed (every entry put in place, in order, and what they replaced let
// go), or, when an entry cannot be put in place, taken back (the journal's state going back first);
// one going back is taken back; one done lets go of what its entries replaced.
Settling Settle(const ZipPlan& plan, ZipJournalState state, ZipJournal& journal);

} // namespace ZipStageDetail
