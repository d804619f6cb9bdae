#pragma once

// The engine's small services around files, folders and the clipboard, and the chip-number
// conversion of two event commands.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace Win32 {
class WriteFolder;
}

// The path the program was started through (argv[0]), recorded by the entry point: the
// program's folder is taken from it made absolute, with symbolic links left unresolved, so a
// link to an installed player inside a game folder runs that game. Unset, /proc/self/exe is used.
void SetProgramPath(std::string_view startPath);

// The program's folder, ending with a separator.
std::u16string GetProgramFolderW();
std::string GetProgramFolder();

// The program's own file as the system's module file name gives it, whole at any length.
std::u16string GetProgramFileW();

// The game folder's lock, held from the start of a run to its end (or until released for a
// restart): a second copy of the player started in the same folder finds it taken before it
// touches the first copy's log and settings file. False when another process holds it; a
// folder that cannot be opened or a file system without locks counts as free.
bool LockGameFolder(const std::string& folder);
void UnlockGameFolder();

// What PathExists looks for.
enum class PathKind { Any, File, Folder };

// True when something of the kind stands at path, looked up through the platform's file layer
// ("\\" counts as "/", letter case is ignored where the exact name is missing, a link counts as
// what it leads to).
bool PathExists(const std::string& path, PathKind kind = PathKind::Any);

// Creates every folder of relativePath below baseFolder (backslashes count as "/", ".." is
// removed) and returns the file part behind the last "/". The base folder is the current
// folder afterwards.
std::string CreateDirectoryPath(std::string_view relativePath, std::string_view baseFolder);

// An entry a move of a folder tree left where it was: its path below the source ("/" between
// names) and the system's reason (an errno value); Removed: refused where it lands and removed from
// the source (MoveDirectoryTree's removeRefused).
struct EntryNotMoved {
    std::string Name;
    int Error = 0;
    bool Removed = false;
};

// Moves every entry of source (names not starting with ".") into destination, replacing files
// of the same name; the source folder stays, empty. False at the first failure, for missing
// arguments, a missing source, a source that is a link, or source = destination (without regard to
// case). Paths of any length the system takes are moved. Each entry is reached by its name in the
// folder held (the destination held as a write's folder, Win32::OpenFolderForWrites), and no link is
// followed: a file takes the place of whatever stands under its name (a link included, replaced and
// never written through, Win32::MoveEntryWhole), a folder's entries go only into a folder of its
// name, and a link in source is not moved. An entry is judged by what it is itself and only the
// entry judged moves: whatever is swapped in under its name after the judgement stays in source. With
// notMoved given, an entry that cannot be moved (a file where a folder stands, a folder where a file
// or a link stands, a link, a file the player may not replace, an entry swapped since its judgement)
// does not stop the move: it stays in source, is noted there, and the rest moves on; false when one
// was noted. A source that stands but cannot be opened as a folder of its own (a link) is noted under
// the empty name, and nothing moves. Every file moved and folder made is judged where it lands
// (Win32::LandingJudgement): one refused stays, noted with the judgement's answer; with removeRefused it is
// removed from source instead (a folder with all it holds, and a folder left empty once such entries went),
// reached through the folder held and only while its name names the entry judged, and noted as Removed
// (one whose removal fails stays, noted with the judgement's answer). A process stopped in the middle leaves
// every file under its own name, in source or destination or both (a following move takes it again), never
// only under a temporary one.
bool MoveDirectoryTree(std::string_view source, std::string_view destination,
                       std::vector<EntryNotMoved>* notMoved = nullptr, bool removeRefused = false);

// For tests: called by MoveDirectoryTree at each step of its move of an entry of an open source
// folder, with that folder and the entry's name: once it has judged the entry and before it takes it
// (a test swaps another entry in there), once a judged file has a second name in the destination
// folder under a temporary name, and once the file has taken its place there, before its name in the
// source goes (a test stops the process there). Null for none.
enum class MoveStep { Judged, Linked, Landed };
using MoveJudgedEntryHook = void (*)(MoveStep step, int folder, const std::string& name);
void SetMoveJudgedEntryHook(MoveJudgedEntryHook hook);

// Free space for the process on the file system that holds folder ("\\" counts as "/"; a folder
// not made yet is looked up at its nearest existing parent): the bytes available, and in
// *blockBytes the size of a block (a file takes whole blocks). -1 when it cannot be told: the
// query fails, or the file system keeps no block counts (it reports no blocks at all, as ramfs and
// some FUSE file systems do), so that its figure of 0 free says nothing.
long long FreeBytesInFolder(const std::string& folder, long long* blockBytes = nullptr);

// The note a report gives beside its text for a file or folder the system refused: "(File Read
// Error: reason)" in the message language with the system's reason for error (an errno value).
std::string FileErrorNote(int error);
// True when the system refuses path for its length: the whole path, or one of its names, is past
// the system's limit. Nothing can be opened or made there.
bool PathTooLong(const std::string& path);
// For a report that calls a file missing: when the loose file at path (letter case ignored as the
// file layer ignores it) is there but cannot be read, stands as a link that leads nowhere or in a
// loop (or in a folder that does), cannot be looked for (a folder that may not be searched), or
// its path is past the system's length limit, FileErrorNote with the system's reason; empty when
// nothing stands there or the file reads.
std::string UnreadableFileNote(const std::string& path);
// A report's line that calls the file at path missing, with that note beside its text (before a
// closing line feed) when the file is there but cannot be read.
std::string WithUnreadableFileNote(const std::string& line, const std::string& path);

// True when a path a game supplies may be used: relative, without ".." components, drive,
// "%", "./" or ".\"; strict > 0 also refuses "../" and "..\".
bool IsSafeRelativePath(std::string_view path, int strict);

// The file name a command's text names (a text argument with its codes expanded, or a string
// variable's text), as every command that names a file takes it: markers back into escape text (a
// backslash, which expansion holds as a backslash marker, into "\"), "\\" as one "\", and bytes
// outside UTF-8 as the file layer takes them (Win32::WellFormedNameText): a double-byte character
// of code page 932 whole, so that its trail byte 0x5C stays in the name and separates nothing.
std::string FileNameOfText(std::string_view text);

// True for a path that names a basic data file: its upper-case form holds "BASICDATA" followed
// by a "/" or a backslash, and ".DAT" or ".PROJECT".
bool IsBasicDataFilePath(std::string_view path);

// What an event command does to a file it names.
enum class GameFileUse {
    Write,      // writes or replaces it, or uses it as a save
    SetAside,   // renames it out of the way (a damaged save, another game's save)
    Delete,     // removes it
    MakeFolder, // makes a folder under its name
};

// Who writes a name: an event command, the download of files (event command 260), or the start's
// merge of the download's work folder into the data folder, which brings the download's updates of
// the data folder's files (its basic data, maps and archives among them) and meets the download's
// rules otherwise.
enum class GameFileWriter { Command, Download, WorkFolderMerge };

// How a name that an event command writes, renames, deletes or makes a folder at stands.
enum class GameFileName {
    Free,         // the command may go on
    HoldsNul,     // the name holds a NUL: the file layer would open the shorter name before it
    HoldsControl, // the name holds a control character (0x01 to 0x1F), which the system refuses in a
                  // name (Win32::HoldsRefusedNameCharacter)
    NoName,       // empty, "." or another name of the game folder itself
    Folder,       // a folder's name (it ends with a separator or ".", or a folder stands there)
                  // where a file is meant
    GameOwn,      // one of the game's own files, or a folder the command would make on its way
                  // would take the place of one
    Temporary,    // the name of a temporary file of the player's whole-file writes, or a folder the
                  // command would make on its way has one
    InDataFolder, // to be deleted, and inside the data folder (or the data folder itself)
    DownloadWork, // an entry the command would make, or write, in the data folder's download work
                  // folder (or that folder), where only the download makes entries
};

// The names of a download's zip extraction (interpreter/DownloadZipStage.h): its stage folder in each
// folder its entries go into (prefix and 16 hexadecimal digits of the extraction's stamp), its entries
// staged there (the same, "-" and the entry's number), what they replace kept there (the same form),
// and its journal in the game folder (prefix and 16 hexadecimal digits). Like the temporaries of whole-file
// writes, they are the player's own wherever they stand.
inline constexpr std::string_view ZipStagePrefix = ".zolk-stage-";
inline constexpr std::string_view ZipKeptPrefix = ".zolk-kept-";
inline constexpr std::string_view ZipJournalPrefix = ".zolk-journal-";
bool IsZipExtractionName(std::string_view name);
bool IsZipJournalName(std::string_view name);
// True for count hexadecimal digits in lower case, and nothing else.
bool IsLowerHexDigits(std::string_view digits, std::size_t count);
// True for the 16 hexadecimal digits (lower case) of an extraction's stamp.
bool IsZipStamp(std::string_view digits);

// The one judgement of a name (relative to the game folder, or absolute) that an event command
// hands to the file layer to write, rename, delete or make a folder at. The name is judged as the
// file layer opens it (Win32::HostFilePath: "\" as "/", escapes turned back into bytes, letter case
// and code page 932 looked up where the exact name is missing), with "." and ".." parts and
// repeated separators resolved, ASCII letter case ignored, and links followed (also a link that
// leads to what is not there yet, where a write through it would make it): a name that leads to one
// of the game's own files through a symbolic link, or that is a hard link of one, is one; so is one
// that leads there by another path of a folder of the data folder (a bind mount of it), told by the
// identity of the folders that hold the name.
// The game's own files are:
// - the player (the program file or the link it was started through) and its settings file;
// - the files the player writes and keeps: the media library's log, the error log and the debug
//   log (in the game folder);
// - the key files the data archives were opened with (g_ArchiveKeyFiles);
// - the temporary files of whole-file writes (Win32::IsTemporaryName) and the names of a zip
//   extraction (IsZipExtractionName), wherever they stand (Temporary);
// - the data folder itself (but for making a folder) and the data archives (files with the
//   archive extension in the game folder or in the data folder);
// - the basic data files (IsBasicDataFilePath) and map files (".mps") of the data folder, wherever
//   the data folder is (outside it such names are the game's to use, a backup for one);
// - to be set aside, every other file of the data folder as well: the game reads them, whereas a
//   command may write one there on purpose (a screenshot that a picture shows).
// For the download nothing in the data folder's download work folder is one of them: it alone writes
// there (a game's updates of its data files), and the next start moves what it wrote into the data
// folder. Every other writer makes and writes no entry there at all (DownloadWork), whatever path
// leads there: what it left would stand in the way of the download's updates at the next start. For
// that merge (WorkFolderMerge) neither the work folder nor the data folder's archives, basic data and
// maps are among them: it brings the download's updates of them. Every folder
// that a write makes on its way (the name's missing folders) is judged as a folder to be made; making a
// folder where one stands already is free, as it changes nothing. A hard link is told by its identity against
// the named files, the files of the data folder and the game folder's archives (each folder's listing kept
// while the folder stands as it was), never by a walk of the game folder.
GameFileName JudgeGameFileName(std::string_view path, GameFileUse use,
                               GameFileWriter writer = GameFileWriter::Command);
// Runs write, judging every file and folder it makes by JudgeGameFileName (of the use and writer
// given; a folder made as MakeFolder) where it lands: in the folder the write holds, once the content
// is complete and just before the one rename or folder creation that makes it
// (Win32::LandingJudgement). So a name judged when a command ran but written later (at the frame's
// end, after a download, in a zip extraction's second pass), or one whose folder or entry became a
// link since it was judged, is judged by what it is where the write lands, with nothing that can
// change in between (a zip extraction's entry is judged as it is staged, whole, and as it goes in
// place by a rename only where its folder has moved since, or one of the game's own names leads
// elsewhere). A refused write leaves everything as it was and fails (a folder that stands in a file's
// place is left to fail the write by itself). The verdict that refused one (Free when none was
// refused). With ownPlacesFixed (nothing else runs that could move or make the game's own files, as
// at the start's settling), the game's own paths are collected once, at the first landing, for every
// landing of the write; otherwise at each.
GameFileName WriteJudgedWhereItLands(GameFileUse use, const std::function<void()>& write,
                                     GameFileWriter writer = GameFileWriter::Command,
                                     bool ownPlacesFixed = false);
// The one path of every write the player makes by itself, not on a game command's behalf: its settings
// file, its logs, its screenshots, the start's merge of the download's work folder. Runs write with the
// platform's rule of the player's own writes standing (Win32::OwnWrites: no link in the place of a
// written entry is followed, wherever it leads; a whole-file write replaces it, and a write into a file
// that makes it anew replaces it as it does a file with a second name), and with every file and folder
// it makes judged where it lands as WriteJudgedWhereItLands judges the game's writes (GameFileUse::Write,
// of the writer given), so that it never overwrites, appends to or replaces one of the game's own
// files, a save or a file of the data folder by a name that is not theirs. ownFile names the file of
// the game's own that the write is for (as the file layer takes it: relative to the game folder, or
// absolute; empty for a screenshot or the merge): in its own place (its name in its folder, never where
// a link there leads) it is the write's to make. The game's own paths are collected once for the write
// (at its first landing), and every landing is judged against them. The verdict that refused the first
// (Free when none was refused).
GameFileName WritePlayersOwn(const std::function<void()>& write, std::string_view ownFile = {},
                             GameFileWriter writer = GameFileWriter::Command);
// Where the game's own files and folders lead now, as JudgeGameFileName finds them: their paths with
// links followed, and the folders' identities. Two that differ mean that a name whose own place has not
// changed may be judged otherwise now (one of the game's own names made a link to it).
std::string GameOwnPlacesNow();
// True when JudgeGameFileName finds one of the game's own files (GameOwn or Temporary).
bool IsGameOwnFile(std::string_view path, GameFileUse use);
// How many folders JudgeGameFileName has read for the files it tells hard links by (the data
// folder's and the game folder's root, each read again only once it has changed).
std::uint64_t GameFileIdentityFolderReads();
// The first line of the report of a command that refuses to write one of the game's own files.
std::string GameOwnFileRefusal();
// The first line of the report of a command that refuses a name: GameOwnFileRefusal for one of the
// game's own files, a line that says what is wrong for a name with a NUL or a control character, no
// name, a folder's or a temporary's or one in the download work folder; empty for a free name and for
// InDataFolder (the delete command's own line says it).
std::string GameFileNameRefusal(GameFileName verdict);

// How a whole-file write ended.
enum class FileWriteResult {
    Written,
    LeavesGameFolder, // a folder on the path is a link that leads out of the game folder
    DiskFull,         // no room (a full disk, a quota or the process's file-size limit)
    TooLong,          // the path, or a name on it, is past the system's length limit
    Failed,           // anything else (no access, no such folder)
};

// How a write that failed with the system's reason for error (an errno value) ended: no room, a path
// too long, or anything else.
FileWriteResult WriteFailure(int error);

// Writes bytes as the whole file at path: into a temporary file beside it, flushed to the disk,
// which then takes the file's place in one rename, so that a full disk, a short write or a crash
// leaves the previous file whole (or no file where there was none); what a crash leaves is removed
// by a later write (Win32::WriteFileWhole). The new file keeps the mode of the file it replaces,
// and its owner where the process may give it. A file the player may not write
// (Win32::IsWriteProtected) is not replaced: Failed. A link in the file's place that stays in the
// game folder is kept and the file it leads to is written, as opening the file would (but for the
// player's own writes, WritePlayersOwn, which replace it); a link out
// of the game folder, a FIFO or a device there is replaced, never written through; nothing is
// written below a folder that leads out of the game folder, the folder judged being the folder
// written (platform/win32/Win32FileGuard.h).
FileWriteResult ReplaceFileWhole(const std::string& path, std::string_view bytes);
// The same write with the content made by fill into the open file (false with errno set when it
// cannot be made: the previous file stays).
FileWriteResult ReplaceFileWholeWith(const std::string& path, const std::function<bool(int file)>& fill);
// The same write with a step of the caller's first, in the folder the write holds (the file's
// place as the write reaches it): prepare answers 0 to go on, or errno's value to leave everything
// as it was and fail the write with it.
FileWriteResult ReplaceFileWholeWith(const std::string& path, const std::function<bool(int file)>& fill,
                                     const std::function<int(const Win32::WriteFolder& place)>& prepare);

// Writes text as a new file in text mode (every line feed as CR LF), whole or not at all
// (ReplaceFileWhole). On failure shows the write-error box (which says so when there was no room
// or a folder leads out of the game folder) and returns false.
bool WriteTextFile(std::string_view text, const std::string& path);
// The same write without the box (callers with a message of their own); *why (when given) says
// how the write ended.
bool WriteTextModeFile(std::string_view text, const std::string& path, FileWriteResult* why = nullptr);
// The write-error box of WriteTextFile for path, with the reason of why, or line in its place where given
// (the refusal's line of a place refused where it lands, GameFileNameRefusal).
void ShowTextFileNotWritten(const std::string& path, FileWriteResult why, const std::string& line = {});

// Why a write of path through the platform's file layer failed, told right after the call that
// failed, with the last error cleared before that call: a folder on the path that leads out of the
// game folder, no room (the last error says the disk is full), a path too long, or anything else.
FileWriteResult PlatformWriteFailure(const std::string& path);

// For a report that a file could not be written: "(Write Error: reason)" in the message language
// with the system's reason for error (an errno value).
std::string WriteErrorNote(int error);
// WriteErrorNote when the path was past the system's length limit; empty for any other failure.
std::string WriteFailureNote(FileWriteResult why);

// The line that says why the file name was not written, for the failures that have a reason of
// their own (no room, a folder that leads out of the game folder, a path too long); empty for any
// other.
std::string WriteFailureReason(FileWriteResult why, const std::string& name);

// Reports a file that an event command asked to write and that was not written, as a failed save
// is reported: also while the engine's reporter is silent, and with why. Line 1 is the command's;
// line 2 says, with the file's name, that there was no room, that a folder on its path leads out
// of the game folder or that its path is too long, and is the command's own for any other failure;
// line 3 is the command's.
void ReportFileNotWritten(FileWriteResult why, const std::string& name, const std::string& line1,
                          const std::string& line2, const std::string& line3);

// Puts UTF-8 text on the clipboard as Unicode text; false for an empty text or a clipboard
// that cannot be opened.
bool SetClipboardText(std::string_view text);
// The clipboard's Unicode text, or an empty text.
std::u16string GetClipboardTextW();

// Map chip numbers of two event commands: n >= 8 -> n + 24, 0..7 -> n, -34..-11 -> -3 - n;
// anything else is reported and gives 0.
std::int32_t ConvertChipNumber(std::int32_t number);
