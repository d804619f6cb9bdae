#pragma once

// What a stage of ToolFiles::StagedFolder holds, and how the run that makes it and the run that ends
// it after a kill read and write it. A stage is a folder named as a temporary of ours
// (Win32::IsTemporaryName) that holds its folders of new and set-aside files ("new" and "old", each
// file under its path below the output folder) and the records of its run, made before anything
// else is put in it:
// - the main stage, directly in the output folder, holds the list of the further stages ("stages"),
//   the moves while they are made ("moves") and the mark that they were all made ("done");
// - a further stage, directly in the folder where another mount below the output folder is
//   mounted, holds the name of its main stage ("main").
// Only a folder laid out so, with its record, is taken for a stage: it holds nothing else (but the
// temporaries of a record's write).
// The main stage, which no record lists, has its name only while it holds its record: it is made
// under its transient name (TransientStageName) and renamed to its own once its record and folders
// are in it, and it goes back to the transient name, emptied, before its records go. A folder under
// a transient name that no live run holds is a stage a kill cut short in its making or its removal,
// which the next run removes as long as it holds nothing of a build (its records, the temporaries of
// a record's write, and "new" and "old" empty). A further stage is listed in the main stage before
// it is made and removed before the main stage goes, so the main stage's record tells it for one.

#include "files/FolderWalk.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ToolFiles {

inline constexpr const char* NewFolder = "new";
inline constexpr const char* OldFolder = "old";
inline constexpr const char* StagesRecord = "stages";
inline constexpr const char* MovesRecord = "moves";
inline constexpr const char* DoneRecord = "done";
inline constexpr const char* MainRecord = "main";

// The identity of what a run makes, a folder of the moves or a staged file, as the record tells it:
// its file system and inode, and its birth time in nanoseconds (0 where the file system keeps none),
// which a record cannot guess as it can the number of an inode (a fresh file system numbers the files
// of an archive unpacked into it alike on every machine). A made folder is told by its inode and
// birth alone (IsMadeFolder): the number of its file system may change across a remount or a
// restart, and the folder is reached from the output folder, never through a link.
struct MADE_ID {
    FOLDER_ID Id;
    std::int64_t Birth = 0;
    bool operator==(const MADE_ID&) const = default;
};

// A record of the moves: a folder the moves make ("D", its path and, in the record of a run that
// bears its token, its identity), or a file moved ("N" when it replaces nothing, "R" when it replaces
// a file, which it sets aside first: its stage, its path, the inode of its staged file and, for "R",
// that of the file it replaces, and, in the record of a run that bears its token, the birth time of
// its staged file), every path relative to the output folder. The inodes, which a rename keeps, tell
// what each move did: whether the file in its place is the staged one or the one it replaced, and
// whether a file set aside is that one. A file moved in is a second link of its staged one, which
// stays in the stage's "new" until the stage goes: the file in a place is the staged one only when it
// is that very file (its file system and inode), and the staged file the one its run made only when
// it was born as the record tells, which no record can tell of a file its run did not stage (a second
// name of a file of the output folder that an archive put in a stage, say). Fields end with a zero
// byte, which no name holds.
struct MOVE_RECORD {
    bool Folder;
    std::string Stage;
    std::string Relative;
    ino_t File = 0;
    bool Replaces = false;
    ino_t Replaced = 0;
    MADE_ID Made = {}; // "D"
    // The file system of the staged file, which its run knows (not recorded: a killed run's is that
    // of the file its stage holds), and its birth time.
    dev_t FileDevice = 0;
    std::int64_t FileBirth = 0;
};

// The records of the main stage ("stages", "moves" and "done") begin with the run's token: "T" and
// 32 hexadecimal digits drawn at random as the run begins, the same in each. A killed run's moves are
// followed only under the token of its stage's list: a record of an older builder, which bears none,
// or one put together from another stage's, is not its run's.
inline constexpr const char* TokenField = "T";
std::string NewRunToken();
bool IsRunToken(const std::string& token);

// The most of a killed run's record that is read unless its reader sets a limit of its own: the moves
// of a build of some 600,000 files.
inline constexpr off_t MaxRecordBytes = off_t{64} << 20;

// A path below a folder that cannot leave it by its text: relative, without empty, "." or ".."
// components.
bool IsPlainRelative(const std::string& relative);

// The fields of a record of the open stage, read up to maxBytes: false when it is no regular file or
// cannot be read, with errno 0 for a damaged one (no regular file, cut short, or with an empty field,
// which no record has: refused where it is found), EFBIG for one larger than maxBytes (told by its
// size, unread), else the system's reason.
bool ReadRecord(int stage, const char* name, std::vector<std::string>* fields,
                off_t maxBytes = MaxRecordBytes);

// Writes a record whole into the open stage (at stagePath, for the failure's words), flushed to the
// disk: false with *failure naming the record and the system's reason (what was being done when it
// failed is the caller's to say).
bool WriteRecord(int stage, const std::filesystem::path& stagePath, const char* name,
                 const std::vector<std::string>& fields, std::string* failure);

// The moves of a record's fields and the token they begin with ("" for a record that bears none);
// false when they are damaged or name a path that is not plain.
bool ParseMoves(const std::vector<std::string>& fields, std::string* token, std::vector<MOVE_RECORD>* moves);
std::vector<std::string> MovesFields(const std::string& token, const std::vector<MOVE_RECORD>& moves);

// The fields of the main stage's list of its further stages, and back: the token and the stages
// (below the output folder); a list that bears no token gives "".
std::vector<std::string> StagesFields(const std::string& token, const std::vector<std::string>& stages);
void ParseStages(std::vector<std::string> fields, std::string* token, std::vector<std::string>* stages);

// The identity of name in the open folder (of the open folder itself for ""), never following a link,
// and its type (*type): false when there is none, with errno.
bool MadeIdentityAt(int folder, const std::string& name, MADE_ID* id, mode_t* type);
// The same of a folder: false when there is no folder there (errno ENOTDIR for anything else).
bool MadeFolderAt(int folder, const std::string& name, MADE_ID* id);

// For tests: off, MadeIdentityAt tells no birth time (0), as on a file system that keeps none (on by
// default).
void SetBirthTimesKept(bool on);

// Whether what stands somewhere (its identity and type, as MadeIdentityAt tells them) is the staged
// file of the move as its record tells it: a regular file of its inode, born when the record tells.
// A file without a birth time (on a file system that keeps none) is never told for one, whatever the
// record tells: any file of its inode, a second name of one of the output folder's, could stand
// there (IsUntoldFile).
bool IsStagedFile(const MADE_ID& id, mode_t type, const MOVE_RECORD& move);
// Whether it is what IsStagedFile cannot tell for want of a birth time: a regular file of the move's
// inode without one.
bool IsUntoldFile(const MADE_ID& id, mode_t type, const MOVE_RECORD& move);

// Where the staged file of a file's move is found (FindStagedFile): Staged, that file (in the stage's
// "new" or in its place, InStage tells, and its identity); None, no file in either; Another, another
// file under its path in "new"; Untold, a file of its inode, in "new" or in its place, that cannot be
// told for want of a birth time; Unjudged, for the system's reason (Error).
struct FOUND_STAGED_FILE {
    enum { Staged, None, Another, Untold, Unjudged } Found = None;
    bool InStage = false;
    FOLDER_ID Id = {};
    int Error = 0;
};

// Finds the staged file of a file's move as IsStagedFile tells it: under its path in the open "new"
// of its stage (-1 when it is not there), or, where nothing stands there, renamed into its place in
// the open folder target (-1 when it cannot be reached), as on a file system that makes no hard
// links. The judge of a killed run's record and its undo find it so alike.
FOUND_STAGED_FILE FindStagedFile(int stageNew, int target, const MOVE_RECORD& move);

// Whether the folder there (as MadeFolderAt tells it) is the folder the move made: its inode and
// birth, whatever the number of its file system. A folder without a birth time (on a file system that
// keeps none) is never told for one, whatever the record tells.
bool IsMadeFolder(const MADE_ID& there, const MOVE_RECORD& move);

// Main and Further: laid out as such a stage, with its record. Unmade: empty, or holding only the
// temporaries of a record's write, as a further stage is between its making and its record (a main
// stage is so only under its transient name, where it may also hold its records and its folders
// empty). Unlisted: what it holds cannot be told (the system's reason).
enum class StageKind { Main, Further, Unmade, NotOurs, Unlisted };

// What a folder of a stage's name holds that has no record of its own (or, found in an output
// folder, only that of a further stage of a build into a folder above).
inline constexpr const char* NoBuildRecord = "no record of a build into this folder";

// What the open folder of a stage's name is; for Unmade and NotOurs, *holds says what it holds that
// no stage does (the first such name, with what it is not for a folder or a record of a stage's
// name, or that it holds no record); for Unlisted, why.
StageKind JudgeStage(int stage, std::string* holds);

// The name the main stage of the given name has while it is made and removed: ".zolk-stage-" and
// the 16 hexadecimal digits of its own name. No other writer of ours makes a name of that form.
std::string TransientStageName(const std::string& stageName);
bool IsTransientStageName(const std::string& name);

// What the open folder of a transient stage's name is: Unmade when it holds nothing of a build (only
// records, the temporaries of a record's write, and "new" and "old" empty), else NotOurs with *holds
// naming the first thing it holds that no such stage does, or Unlisted with *holds saying why it
// cannot be told.
StageKind JudgeTransientStage(int stage, std::string* holds);

// The warning of a folder of a stage's name that is not taken for one.
std::string StaysWarning(const std::filesystem::path& folder, const std::string& holds);

// Removes the open stage, named name in the open folder, never following a link: what it holds first
// and its records last, so that a removal cut short (by a kill) leaves a folder that the next run
// still takes for a stage and ends; the records stay when anything else does, and the name goes only
// while it is still the open stage. The main stage (transient) takes its transient name before its
// records go, as no record lists it. When the name cannot go (a busy, read-only or forbidden
// folder), the records that tell what the stage is (all but the moves, whose set-aside files went)
// are written back into it, and the main stage gets its name back, so that a later run ends it as it
// does a killed run's ("done", which tells by its being there alone that the moves were all made, as
// the token of the run's list alone; the others as they were, read up to recordLimit). step, when
// given, is called before each thing the stage holds is removed and before the main stage is
// renamed. False when something stays, with errno, 0 when another folder stands under the name
// (WhyStageStays says so).
bool RemoveStage(int folder, const std::string& name, int stage, bool transient, off_t recordLimit,
                 const std::function<void()>& step = {});

// Why RemoveStage left a stage, from its errno.
std::string WhyStageStays(int error);

// Opens the folder name in the open folder (without following a link) and locks it, waiting for
// another holder when wait is given, else giving up at once: -1 when it cannot be opened or, not
// waiting, another holds it. On a file system without locks it is returned unlocked.
int LockFolder(int folder, const std::string& name, bool wait);

// A stage just made, held open with its folders "new" and "old".
struct MADE_STAGE {
    OpenFolder Stage;
    OpenFolder New;
    OpenFolder Old;
};

// Makes the stage name in the open folder (at path, for the failure's words), locked, with its
// record (record and fields) and its folders, each held open from its making: the stage open, or not
// open with *failure set and nothing left of it (or, where what was made of it cannot be removed,
// *failure naming it). The main stage (transient) is made under its transient name and renamed to
// name once it holds them all; step, when given, is called once its folder is made (before it is
// locked), before its record is written, before its folders are made and before the rename.
MADE_STAGE MakeStage(int folder, const std::string& name, const std::filesystem::path& path,
                     const char* record, const std::vector<std::string>& fields, bool transient,
                     std::string* failure, const std::function<void()>& step = {});

// The file system and the mount of the folder at path in the open folder ("" for the folder itself;
// the mount 0 where the system does not tell it), a link followed: a rename moves a file only within
// one mount, and two mounts of one file system (a bind mount) share their device. False when it is
// no folder.
bool MountOfFolder(int folder, const std::string& path, dev_t* device, std::uint64_t* mount);

// A stage open while its moves are undone, with its folders "new" and "old" (-1 when not open).
struct HELD_STAGE {
    int Fd;
    int New;
    int Old;
    std::filesystem::path Path; // for the failure's words
};

// The open folders of a file's move: that of its place (-1 when it cannot be reached, TargetFailure
// then telling why, and TargetGone whether it is no longer there, with what was moved into it) and
// that of its set-aside file in its stage (-1 when not open); and the identity of its staged file
// (none: no file in a place is it).
struct MOVE_FOLDERS {
    int Target = -1;
    std::string TargetFailure;
    bool TargetGone = false;
    int SetAside = -1;
    FOLDER_ID Staged;
};

// Puts back one file's move, in the open folders of its place and of its stage (at stagePath, for the
// words), as the identities tell, never a name alone: the staged file found in its place (that very
// file) goes, or, when the move replaced a file, that file takes its place again, but only while it is
// still where it was set aside and nothing other than the staged file stands in the place.
// Otherwise nothing is moved: the staged file stays in place rather than leave the place without
// what it replaced. "" when it was put back or not made, else the failure, saying where what it
// replaced stays; a place that cannot be reached fails too, but for one gone with its folder.
std::string UndoFileMove(const MOVE_FOLDERS& folders, const std::filesystem::path& stagePath,
                         const MOVE_RECORD& move);

// Puts back what the recorded moves of a killed run did in the open output folder, the last first
// (UndoFileMove, the staged file found as FindStagedFile finds it: none found, none in a place
// either); then the folders they made go, when empty and still the very folders made
// (IsMadeFolder). A move of a stage that is not held (gone) is passed over. No link is followed below
// the output folder or a stage.
// Every file is tried; "" when all went back, else the failures.
std::string UndoMoves(int out, const std::map<std::string, HELD_STAGE>& stages,
                      const std::vector<MOVE_RECORD>& moves);

// The failures of files that could not be put back, as a failure message lists them: the first few
// and how many more.
std::string ListFailures(const std::vector<std::string>& failures);

} // namespace ToolFiles
