// What the file stand-ins refuse, so that no entry of a game folder can stall the player or carry
// a write out of the folder:
// - a file is opened without waiting and kept only when it is a regular file: a FIFO, a device, a
//   socket or a folder in its place is refused (reading one could block for ever or never end);
// - a write whose path lies in the game folder (the folder of the program's path as
//   SetProgramFilePath recorded it) never follows a symbolic link out of that folder: such a link in
//   the written file's place is replaced when the write makes the file anew and refused otherwise, and
//   a write below a linked folder that leads outside is refused. Links that stay inside the folder
//   are followed. Paths outside the game folder as written (the temporary folder, a data folder
//   named by an absolute path) are the caller's own choice and are not judged.
// - the folder a write was judged in is the folder it is made in: the stand-ins hold it open from the
//   check to the write (WriteFolder) and reach the written entry by its name there, so that a link
//   swapped in on the path after the check is never followed.
// Every open, creation, copy, deletion and folder change of the stand-ins passes here; code that
// writes with system calls of its own holds a WriteFolder and writes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <sys/stat.h>

namespace Win32 {

// Whether two entries' stats tell one entry: the same device and node.
inline bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Opens an existing regular file (a path as it names the file here, Win32FileNames.h) for
// reading, close-on-exec, without waiting on a FIFO or a device: the descriptor, its reads
// blocking as usual, or -1 with errno (EISDIR for a folder, EINVAL for anything else that is no
// regular file).
int OpenRegularFileForReading(const std::string& hostPath);

// Opens the entry name of the open folder (or AT_FDCWD and a path) only where it is a regular file
// itself: pinned first without being opened or a link in its place followed (O_PATH), and the entry
// judged so is the one opened, through the pin, with flags (the access mode and such as O_TRUNC;
// close-on-exec), so that a link, a FIFO, a device or a socket there, or swapped in, is never opened.
// *entry: the stat of what stands there (zero where nothing does), of the file opened when it opens.
// The descriptor, or -1 with errno (the pin's failure where nothing could be pinned: ENOENT for nothing
// there; ELOOP for a link, EISDIR for a folder, EINVAL for anything else).
int OpenRegularEntry(int folder, const std::string& name, int flags, struct stat* entry);

enum class WriteTarget {
    Free,          // a write may go on (inside the game folder, or not in it as written)
    LinkOutside,   // the path names a symbolic link that leads out of the game folder, or nowhere
    FolderOutside, // a folder on the path leads out of the game folder: nothing may be written there
};

// How a write to a path (as it names the file here) stands to the game folder.
WriteTarget JudgeWriteTarget(const std::string& hostPath);

// The folder of a write, judged and held open until the write is made. For a path in the game
// folder, the folder that holds the written entry is judged as JudgeWriteTarget judges it and
// opened from the root along its path with the links resolved, each folder in turn without
// following a link: a link swapped in on that path later stops the write (ELOOP or ENOTDIR)
// instead of leading it elsewhere, and a folder moved meanwhile takes the write with it. The entry
// is then reached by its name in the held folder with the *at calls, NameFlags (O_NOFOLLOW) added
// to every open, so that a link swapped into its place is not followed either. A path outside the
// game folder as written is the caller's own choice: its folder is opened by its path and its
// entry followed as usual (NameFlags 0). Either way, an entry whose name holds a control byte in
// a held folder that is the game folder or lies inside it names nothing: no folder is held (ENOENT).
class WriteFolder {
public:
    // followLinkInside: a link in the entry's place that stays in the game folder is followed (the
    // held folder and name are those of the entry it leads to), as an open for writing follows it;
    // otherwise, and always while OwnWrites stands, the link itself is the entry (it is replaced or
    // removed).
    WriteFolder(const std::string& hostPath, bool followLinkInside);
    ~WriteFolder();
    WriteFolder(const WriteFolder&) = delete;
    WriteFolder& operator=(const WriteFolder&) = delete;

    WriteTarget Target() const { return target_; }
    // The held folder, or -1 when it leads out of the game folder (Target FolderOutside) or cannot
    // be opened (Error gives errno's value).
    int Folder() const { return folder_; }
    int Error() const { return error_; }
    // The entry's name in the held folder.
    const std::string& Name() const { return name_; }
    int NameFlags() const { return nameFlags_; }

private:
    // Lets go of the folder (ENOENT) when the entry's name holds a control byte and the folder is
    // the game folder or lies inside it (Win32FilesInternal.h, NamesWithControlByteIn).
    void RefuseNameRefusedInGameFolder();

    WriteTarget target_ = WriteTarget::Free;
    int folder_ = -1;
    int error_ = 0;
    std::string name_;
    int nameFlags_ = 0;
};

// Opens the folder (a path as it names the folder here) to make entries in, judged and held as
// WriteFolder holds the folder of a write of an entry in it: the descriptor (close-on-exec), or -1
// with errno set (EACCES for a folder that leads out of the game folder).
int OpenFolderForWrites(const std::string& hostFolder);

// True when the entry name of the open folder (a link counts as the file it leads to) may not be
// written: it has the read-only attribute, that is its mode has no write bit (judged by the bits, so
// that it holds for a process that may write anything, as root may), or this process may not write
// it. Such a file is neither written nor replaced; a folder or a missing file is not protected.
bool IsWriteProtected(int folder, const std::string& name);

// Writes all of size bytes to an open file: false with errno set when a write fails (ENOSPC when
// one takes nothing).
bool WriteAllBytes(int file, const void* bytes, std::size_t size);

// How WriteEntryWhole writes: flushed to the disk before it takes the name's place (Durable); with
// the mode, and the owner where the process may give it, of a regular file it replaces (KeepMode);
// only where nothing stands under the name, else EEXIST (NoReplace).
struct WholeEntryOptions {
    bool Durable = true;
    bool KeepMode = false;
    bool NoReplace = false;
};

// Temporary files of whole-file writes, the engine's, the library's and the tools' alike (and the
// tools' stage folders, tools/files/StagedFolder.h): a name of its own for each (".zolk-new-" and
// 16 hexadecimal digits), fixed in length so that it fits beside any name the system allows, and
// recognisable, so that a clean-up removes only what a write of ours left.
std::string NewTemporaryName();
bool IsTemporaryName(std::string_view name);

// What a write makes where it lands.
enum class LandingKind { File, Folder };

// The judgement of the places where the writes of the calling thread land, while it stands: every
// file a whole-file write puts in place (WriteEntryWhole, and so the engine's files, copies and the
// library's image files), every file moved into place (MoveEntryWhole, HeldTemporaryFile::Land) and
// every folder made (CreateDirectoryA) is judged in the folder the write holds, once its content is
// complete and just before the one rename or folder creation that makes it. So a name judged earlier
// (by a command, at a download's start, in a zip extraction's first pass), whose folder or entry has
// become a link since, is judged again by what it is where the write lands, and nothing can change
// between that judgement and the write. judge is given the place as it names the entry here now (the
// held folder's path, with links resolved, "/" and the entry's name) and answers 0 to go on or
// errno's value to refuse: the write then leaves everything as it was and fails with that value. A
// place whose path cannot be told is refused (EACCES). One stands inside another: the innermost
// judges, and writes that judge makes are not judged.
class LandingJudgement {
public:
    using Judge = std::function<int(const std::string& hostPath, LandingKind kind)>;
    explicit LandingJudgement(Judge judge);
    ~LandingJudgement();
    LandingJudgement(const LandingJudgement&) = delete;
    LandingJudgement& operator=(const LandingJudgement&) = delete;

private:
    friend int JudgeLanding(int folder, const std::string& name, LandingKind kind);
    Judge judge_;
    LandingJudgement* outer_;
};

// The judgement in force on the calling thread of the entry name of the open folder: 0 when none
// stands, else its answer.
int JudgeLanding(int folder, const std::string& name, LandingKind kind);

// How many places the judgements on the calling thread have refused so far (answers of a judge other
// than 0): a write that failed while it rose was refused where it lands.
std::uint64_t LandingsRefused();

// The rule of the writes the player makes by itself, not on a game command's behalf (its settings
// file, its logs, its screenshots, the start's merge of a download's work folder), while it stands on
// the calling thread: no write follows a symbolic link in the place of the entry it writes, wherever
// the link leads (every WriteFolder is made without followLinkInside, and its entry is reached with
// O_NOFOLLOW in the game folder and outside it alike). A whole-file write replaces such a link,
// whatever it names. A file opened to be written or made (CreateFile) where such a link, or a regular
// file with a second name (a hard link, whose other name a write into it would change), stands is
// made anew in its place where the open makes the file anew (CREATE_ALWAYS, OPEN_ALWAYS: the entry
// removed, what it leads to or shares untouched), and refused (ERROR_ACCESS_DENIED) otherwise. One
// stands inside another.
class OwnWrites {
public:
    OwnWrites();
    ~OwnWrites();
    OwnWrites(const OwnWrites&) = delete;
    OwnWrites& operator=(const OwnWrites&) = delete;

private:
    bool outer_;
};

// True while an OwnWrites stands on the calling thread.
bool OwnWritesStand();

// The path that names the open folder now (the system's own record of it, links resolved), as a
// judgement is given it; empty when it cannot be told.
std::string PathOfOpenFolder(int folder);

// Writes the entry name of the open folder whole: into a new file made beside it under a temporary
// name of its own (NewTemporaryName; made exclusively, never through a link and never over an
// entry that has the name, so that two writes of one file never take each other's), locked while it
// is filled so that no clean-up takes it (RemoveTemporaryLeftovers), filled by fill (false with
// errno set on a failure), closed, judged where it lands (LandingJudgement) and then put in name's
// place by one rename. So a full disk or a failed fill leaves what stood under name as it was, and
// whatever stood there (a file, a link, a FIFO, a device, a hard link to a file elsewhere) is
// replaced, never opened. 0 when written, else errno's value (EISDIR for a folder under name);
// nothing is left under the temporary name after a failure.
int WriteEntryWhole(int folder, const std::string& name, const std::function<bool(int file)>& fill,
                    WholeEntryOptions options = {});

// Writes the entry name of the open folder whole (WriteEntryWhole) as a copy of the rest of the open
// file input, with the input's mode, owner (where the process may give it) and times: 0, or errno's
// value (that of a failed read when a read failed).
int WriteEntryCopy(int folder, const std::string& name, int input);

// Moves the regular file fromName of the open folder from into the place of the entry name of the
// open folder to, whole: judged where it lands (LandingJudgement), then one rename; across mounts a
// whole-entry write of its copy (WriteEntryCopy) and then the removal of fromName. Whatever stood
// under name (a file, a link, a FIFO) is replaced, never opened or written through. 0, or errno's
// value with both places as they were (EISDIR for a folder under name).
int MoveEntryWhole(int from, const std::string& fromName, int to, const std::string& name);

// A temporary file of the one scheme that its maker fills and keeps for a while before it uses and
// removes it (a download's body): made in a folder under a name of its own (NewTemporaryName),
// exclusively as WriteEntryWhole makes its own (never through a link, never over an entry that has
// the name, whoever made it), and locked while it is held, so that no clean-up of leftovers takes
// it. Discard (and the destructor) removes it only while its name still names the file made: no
// other entry is ever deleted.
class HeldTemporaryFile {
public:
    HeldTemporaryFile() = default;
    ~HeldTemporaryFile() { Discard(); }
    HeldTemporaryFile(const HeldTemporaryFile&) = delete;
    HeldTemporaryFile& operator=(const HeldTemporaryFile&) = delete;

    // Makes it, empty, in the folder (a path as it names the folder here), which is judged and held
    // as WriteFolder holds the folder of a write (EACCES for one that leads out of the game folder).
    // 0, or errno's value; Name() is then the last name tried.
    int Make(const std::string& hostFolder);
    const std::string& Name() const { return name_; }
    // Writes all of the bytes into it and flushes them to the disk: false with errno set.
    bool Fill(const void* bytes, std::size_t size);
    // Opens it for reading from its start, by its name in its folder, but only while that name still
    // names the file made (whatever was swapped in there, a link or a FIFO, is never read or waited
    // on): the descriptor (close-on-exec, the caller's to close), or -1 with errno (ENOENT when the
    // name names another entry now).
    int OpenForReading() const;
    // Puts it in the place of the entry place holds (made without following a link in the entry's
    // place), whole (MoveEntryWhole): whatever stands there, a link included, is replaced and never
    // written through. Refused (EACCES) for a place that leads out of the game folder and for a file
    // the player may not write (IsWriteProtected; a link is replaced whatever it names). 0, after
    // which it is held no more; else errno's value, and it is still held.
    int Land(const WriteFolder& place);
    void Discard();

private:
    int folder_ = -1;
    int file_ = -1;
    std::string name_;
};

// Removes from the open folder the temporary files that whole-file writes left there (a process
// killed in the middle of one): regular files whose names IsTemporaryName accepts and that no live
// write holds; nothing else. The number removed.
int RemoveTemporaryLeftovers(int folder);
// Lets go of the folders that the whole-file writes of this run hold as cleaned of leftovers (each held
// open from its first write on, up to a few dozen), so that their descriptors are free again for a
// writer that finds none left: each is cleaned again at its next write.
void ForgetCleanedFolders();

// The whole-file write of a file named by a path, one rule for every such write (the engine's
// files, the stand-ins' copies, the library's image files, a download's extraction): in the folder
// place holds, made with followLinkInside, so that a link that stays in the game folder keeps its
// place and the file it leads to is judged and written, as opening it for writing would. Refused
// when place holds no folder (EACCES for a folder that leads out of the game folder, else
// place.Error()) and, with EACCES, for a file IsWriteProtected judges so; a link out of the game
// folder in the file's place, or one place did not follow (OwnWrites), is replaced whatever it names
// (its mode not kept). The first write of
// a run in a folder removes the leftovers there first (RemoveTemporaryLeftovers). Otherwise as
// WriteEntryWhole.
int WriteFileWhole(const WriteFolder& place, const std::function<bool(int file)>& fill,
                   WholeEntryOptions options = {});

// A file written whole for the entry of the folder place holds (place.Name()) under stageName in the
// open folder stage (a folder of the caller's own on the same file system, such as one inside place's
// folder), and left there: the caller records the name first and later renames the file into the
// entry's place or removes it (a download's zip extraction, which puts its entries in place only once
// every one is whole). Refused as WriteFileWhole refuses; the leftovers in place's folder are removed
// first as cleaning says. Made exclusively under the name (never through a link, never over an entry
// of it), with the mode and owner of a regular file in the entry's place (not of a link out of the
// game folder there), filled by fill and flushed to the disk. 0, or errno's value with nothing left
// under stageName.
enum class LeftoverCleaning {
    OnceHeld, // at the run's first whole-file write in the folder, which is then held as cleaned
    Unheld,   // unless the folder is held as cleaned, and without holding it (a caller short of
              // descriptors, that tells its folders apart itself)
    Done,     // not at all: the caller had them removed in this run already
};
int StageEntryWhole(const WriteFolder& place, int stage, const std::string& stageName,
                    const std::function<bool(int file)>& fill,
                    LeftoverCleaning cleaning = LeftoverCleaning::OnceHeld);

// WriteFileWhole of a path as the wide file stand-ins take it (UTF-16, "\" and "/" separators,
// letter case resolved), told as they tell it: true, or false with the last error set
// (ERROR_DISK_FULL when there was no room, ERROR_ACCESS_DENIED for a file the player may not
// write or a folder that leads out of the game folder).
bool WritePathWhole(const char16_t* path, const std::function<bool(int file)>& fill,
                    WholeEntryOptions options = {});

// A folder as it stood right after it was made, the entry itself (a link is never followed): its device
// and node and, where its file system gives one, its file handle (the node with its generation). A
// removed folder's node number goes to the next folder made (ext4 gives it again at once), its
// generation does not: an identity with a file handle is the folder's own for good (Lasting). A birth
// time is no such identity: it comes of a coarse clock, and a folder made again at once (ext4 under
// overlayfs, which gives no file handles) often has both the node number and the birth time of the
// one removed. Zero names no folder.
struct FolderIdentity {
    std::uint64_t Device = 0;
    std::uint64_t Node = 0;
    std::string Handle; // the file handle's type and bytes; empty where the file system gives none
    bool Lasting() const { return !Handle.empty(); }
    bool operator==(const FolderIdentity&) const = default;
};

// A folder made (CreateFolderWithIdentity), told apart from every other folder until its maker lets go
// (Release, the destructor): by its identity where that is lasting, else by holding it open, as the
// node number of a folder held passes to no other. Holding costs a descriptor (O_PATH, close-on-exec)
// until it is let go; a lasting identity costs none.
class MadeFolder {
public:
    MadeFolder() = default;
    ~MadeFolder() { Release(); }
    MadeFolder(MadeFolder&& other) noexcept;
    MadeFolder& operator=(MadeFolder&& other) noexcept;
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;

    // It can be told from any folder made again in its place.
    bool Told() const { return descriptor_ >= 0 || identity_.Lasting(); }
    bool Held() const { return descriptor_ >= 0; }
    // The identity of the folder made; zero when none is told.
    const FolderIdentity& Identity() const { return identity_; }
    void Release();

private:
    friend bool CreateFolderWithIdentity(const char* path, MadeFolder* made, bool mayHold);
    int descriptor_ = -1;
    FolderIdentity identity_;
};

// CreateDirectoryA (a path as the narrow or wide file stand-ins take it) that tells the folder it made
// (*made, when given) by its identity, taken in the folder the write holds right after making it,
// without following a link, and holds it open where that identity is not lasting and mayHold allows.
// True, or false with the last error set as CreateDirectoryA sets it, errno the system's reason
// (EEXIST for an entry under the name) and *made left as it was. A folder that could be neither told
// nor held is not made: refused before it is made where its folder's file system gives no lasting
// identity and mayHold forbids holding, removed again at once where no descriptor is left (false,
// ERROR_TOO_MANY_OPEN_FILES, EMFILE). A folder made that a link took the place of at once answers
// true with *made telling none.
bool CreateFolderWithIdentity(const char* path, MadeFolder* made, bool mayHold = true);
bool CreateFolderWithIdentity(const char16_t* path, MadeFolder* made, bool mayHold = true);

// RemoveDirectoryA of a folder the caller made and tells (CreateFolderWithIdentity): the entry at path,
// judged in the folder the write holds without following a link, is removed only while it is still
// the folder made and empty. A link in its place (wherever it leads), another folder (also one made
// anew under the name), the folder holding anything, or a folder made that is told no more stays:
// false, with the last error set (ERROR_FILE_NOT_FOUND for an entry that is not the folder made,
// ERROR_DIR_NOT_EMPTY for the folder holding anything).
bool RemoveFolderOfIdentity(const char* path, const MadeFolder& made);

} // namespace Win32
