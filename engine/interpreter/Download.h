#pragma once

// The download of event command 260: the one download record, its set-up, the per-frame poll
// on the main thread, abort and cancel, the worker thread that performs the HTTP or HTTPS
// request, and the extraction of a downloaded zip file into the game folder.
//
// Two threads share the record. The main thread sets it up completely before the worker starts;
// while the worker runs it alone writes the record, and the main thread reads only the atomic
// progress fields and the result. Everything else the main thread reads or frees only after the
// worker has ended: a cancel closes the worker's connection first, then waits for it to end.

#include "data/FileUtilities.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/wininet/WinInet.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class Game_EventRunner;

// Progress of the download as read by system values 43 to 48 (copied by every poll).
struct DownloadProgress {
    std::int32_t BytesReceived = 0;
    std::int32_t ExpectedSize = -1; // -1 when the response announces no size
    std::int32_t Speed = 0;
    std::int32_t SecondsElapsed = 0;
    std::int32_t SecondsLeft = 0;
    std::int32_t State = 0; // -1 failed, 0 running, 1 done
};
extern DownloadProgress g_DownloadProgress;

// Bytes total when the server announced no length.
inline constexpr std::int32_t UnknownDownloadSize = 100000000;
// Longest file name taken from a URL; a longer one is cut there.
inline constexpr std::size_t DownloadFileNameLimit = 2559;
inline constexpr std::int32_t DownloadReadBufferSize = 4096;
// Content variables with a meaning of their own.
inline constexpr std::int32_t DownloadOpensBrowser = -4;
inline constexpr std::int32_t DownloadExtractsZip = -5;
// The body is kept in memory while it arrives; a body larger than this is refused: the download
// fails, says why and leaves no folder it made (tests lower it).
extern std::size_t g_DownloadBodyLimit;

// A folder a download made: its path, and the folder itself, told apart from any folder made again in
// its place until the download ends, by which it is removed again only while it is still that folder.
struct DownloadMadeFolder {
    std::string Path;
    Win32::MadeFolder Made;
};
// Most folders one download holds open. Only a folder whose file system gives it no lasting identity
// (no file handle, Win32::FolderIdentity) is held to be told apart, each at the cost of a descriptor
// until the download ends. One that can be told apart in no way (past this limit, or with no
// descriptor left) is not made: the download fails there and says so, and what it made goes (tests
// lower it).
extern std::size_t g_DownloadHeldFolderLimit;
// Why MakeDownloadFolder made no folder when it could not be told apart from one made again in its
// place (beside the system's reasons, errno values).
inline constexpr int FolderPastTelling = -1;

struct Game_DownloadState {
    bool Busy = false;
    bool IsPost = false;
    std::string FileName;
    bool ContentOnly = false;
    std::atomic<std::int32_t> Result{-1}; // -1 failed or cancelled, 0 transferring, 1 finished
    std::atomic<std::int32_t> BytesReceived{0};
    std::atomic<std::int32_t> BytesTotal{0};
    std::atomic<std::int32_t> Speed{0};
    std::int32_t StartTick = 0;
    std::atomic<std::int32_t> ElapsedSeconds{0};
    std::atomic<std::int32_t> RemainingSeconds{0};
    std::int32_t ContentVariable = 0;
    std::string Destination;
    std::string Url;
    std::string TemporaryFolder;
    // The waiting runner's download wait (or null): 1 while the download runs.
    std::int32_t* WaitFlag = nullptr;
    // The temporary file's path: the temporary folder and the name the worker made it under.
    std::string TemporaryPath;
    std::string PostBody;
    bool ConvertContent = false;
    // The locale of the game's texts, taken at set-up for the worker's conversions.
    std::string ContentLocale;
    // Where the command stands, taken at set-up for the worker's reports.
    std::string EventLocation;

    // ---- Worker data ----
    std::string ProxyText;
    bool ReadStatus = false;
    std::uint32_t LastReadBytes = 0;
    // Published by the worker as it opens them, so that a cancel can close them.
    std::atomic<WinInet::HINTERNET> Internet{nullptr};
    std::atomic<WinInet::HINTERNET> Connection{nullptr};
    std::atomic<WinInet::HINTERNET> Request{nullptr};
    // In file mode, the body's temporary file in the temporary folder: a name of the whole-file
    // writes' own, never one a user's entry could stand under, held by the worker until it takes the
    // target's place (HeldTemporaryFile::Land) or has been extracted, and otherwise removed (by
    // AbortDownload when the worker failed).
    Win32::HeldTemporaryFile TemporaryFile;
    std::string Host;
    std::string Path;
    std::uint16_t Port = 0;
    std::string Verb;
    std::string Headers;
    std::vector<char> ReadBuffer;
    std::vector<char> Body;
    std::string ErrorLine1, ErrorLine2, ErrorLine3;
    // The folders the download made and holds, its destination's at set-up and then its zip entries',
    // in the order made; the worker adds to them, the main thread settles them once the worker has
    // ended: a download that fails, however it fails, has those that stand empty and are still the
    // folders made (not a link or another folder put in the place of one since) removed, so that it
    // leaves no folder behind and removes none it did not make; one that ends well keeps them. Either
    // way they are let go.
    std::vector<DownloadMadeFolder> MadeFolders;
    std::string ContentText;
    // The status of the last response (-1 until one arrives); the poll copies it to the
    // run-time state.
    std::atomic<std::int32_t> LastHttpStatus{-1};
    // Set by a cancel before it closes the handles; the worker stops at its next step.
    std::atomic<bool> CancelRequested{false};

    Win32::HANDLE Thread = nullptr;
    Win32::DWORD ThreadId = 0;
    Win32::DWORD ThreadExitCode = 0;

    Game_DownloadState();
    ~Game_DownloadState();
    Game_DownloadState(const Game_DownloadState&) = delete;
    Game_DownloadState& operator=(const Game_DownloadState&) = delete;
};
extern Game_DownloadState g_DownloadState;

// ---- Command and service ----
bool RunDownloadCommand(Game_EventRunner& runner);
// False only when a download is busy; refusals report (or not) and answer true.
bool StartDownload(const std::string& url, const std::string& destination, bool contentOnly,
                   std::int32_t contentVariable, std::int32_t* waitFlag, bool isPost, const std::string& body,
                   bool convertContent);
void PollDownload();
void AbortDownload(const std::string& line1, const std::string& line2, const std::string& line3);
// Cancels the download (at shutdown, by the reset to the title, and by a write of -1 to system value
// 48): closes a running worker's connection and waits for it to end (a zip extraction stops at its
// next entry or chunk), then ends the download as failed without a report, also one whose worker
// had ended but was not collected yet: idle at once, result -1 (also as system value 48 reads it),
// the waiting runner released; no later poll collects it or stores its text. What a download that
// finished its last step before it could stop completed (a file landed, a zip extracted whole)
// stays; only its own temporaries and what it had not finished go.
void WaitForDownloadThread();
// At start-up: merges "<data folder>_NetDownloadData" into the data folder and removes it, as a
// write of the player's own (WritePlayersOwn), each entry judged where it lands as the download's
// writes are (GameFileWriter::WorkFolderMerge). An entry that would take the place of one of the
// game's own files (the player, its settings file, the logs, the data folder itself, as where the
// data folder is a link to the game folder) is left out and removed with the work folder. An entry
// that cannot be moved otherwise (a file where the data folder has a folder of its name, or the
// reverse) stays in the work folder and the rest moves on; a work folder that is a link moves
// nothing. The lines that say so, for the error log (empty when everything moved; CR LF between
// two): the entries removed, one named or several counted with the first three named; then the
// entries that stay, one (or the work folder that is a link) named with why, as the game names it,
// several counted, the first three named with why.
std::string RemoveDownloadWorkFolder();
// A line for the error log about entries left as they stand (none: empty): one named with why, the
// text one with its name for %s; several counted, the first three named with why, the text several with
// the count for %d and the names for %s. The names are as the line says them.
std::string SayEntriesWithWhy(const std::vector<EntryNotMoved>& entries, const std::string& one,
                              const std::string& several);
// At the start of a run, before anything of the game is read: settles every extraction whose journal
// stands in the folder (the game folder; DownloadZipStage.h), oldest first, and removes the journals of those
// settled, and removes the temporaries that downloads stopped by a kill left there (their bodies). The line
// for the error log (empty when every one was settled): the entries that could not be settled and stay as
// they are, with why; their journals stay for the next start to try again.
std::string SettleInterruptedDownloads(const std::string& folder);

void InitDownloadState();
void DestroyDownloadState();
void StartDownloadThread();
Win32::DWORD DownloadThreadMain(void* record);

// The file part of a URL: after the last "/" (at a position of 1 or more) of the text before
// the first "?"; "index.htm" for a URL that ends with "/"; empty without such a "/".
std::string DownloadFileNameOfUrl(std::string_view url);

// A runner's download wait that goes away or moves is forgotten or followed.
void ForgetDownloadWaitFlag(const std::int32_t* flag);
void MoveDownloadWaitFlag(const std::int32_t* from, std::int32_t* to);

// ---- Worker ----
Win32::DWORD RunDownloadWorker(Game_DownloadState& record);
// For tests: called by the worker on its own thread at its last steps, where a test holds it to
// meet a cancel. Null for none.
enum class DownloadWorkerStep {
    LastLook,   // the body received and kept, just before the worker's last look at the cancel mark
    Succeeding, // everything done (the text taken, the file landed, the zip extracted), just before
                // the result 1
};
using DownloadWorkerStepHook = void (*)(DownloadWorkerStep step);
void SetDownloadWorkerStepHook(DownloadWorkerStepHook hook);

// ---- Zip extraction ----
// Why a zip file was refused before anything of it was written.
enum class ZipRefusal {
    None,
    Unreadable,   // no zip archive, cut short, or an entry list or name that cannot be read
    NameLeadsOut, // an entry's name leaves the destination folder
    NameTooLong,  // an entry's name is past the reader's limit (512 bytes)
    NoRoom,       // the content the entries declare does not fit the disk's free space
    TooLarge,     // the content the entries declare passes g_ZipExtractLimit, or it has more entries
                  // than g_ZipEntryLimit
};

// What stopped an extraction, for its report: the file or folder it stopped at, named as the report
// names it (with "/" alone below the game folder), and why. A refused archive names the entry whose
// name it refuses (below the archive, "/" separated; one past the limit by its first 64 bytes and
// "..."), otherwise the destination folder.
struct ZipExtractionStop {
    std::string File;
    GameFileName Refusal = GameFileName::Free;             // the judgement of written names refused it
    FileWriteResult NotWritten = FileWriteResult::Written; // it could not be written, so
    int Error = 0;                                         // and the system's reason, where told
    bool Damaged = false;                                  // its content could not be read whole
    int FolderNotMade = 0;                                 // a folder for it could not be made: why, or 0
    ZipRefusal Refused = ZipRefusal::None;                 // the archive was refused, so
    bool Cancelled = false;                                // the cancel mark stopped it
    // Files the extraction replaced that could not be put back as it went back (named relative to the
    // game folder, with why): each stays beside its place, and the next start puts it back.
    std::vector<EntryNotMoved> NotPutBack;
    // An entry could not be put in place (File, NotWritten and Error say which and why), and neither
    // could going back be told in the journal: the extraction stays committed as it stands, and the next
    // start settles it.
    bool LeftCommitted = false;
};

// Extracts every entry of the zip file into the folder (paths UTF-8, "/" or "\" separated). Entry
// names are UTF-8 when the entry says so, else in the code page of nameLocale (null: the game's);
// in a double-byte code page a "\" after a lead byte ends a file name, not a folder. False, writing
// nothing, when the file is not a readable zip archive, an entry's name would leave the folder (a
// ".." part, a leading separator, a drive or stream ":") or is past the limit, or the sizes the
// entries declare pass g_ZipExtractLimit or do not fit the destination's free space with a margin,
// or it holds more entries than g_ZipEntryLimit (Refused says which), or the judgement of written names
// refuses an entry or a folder it makes (one of the game's own files, a folder's name where a file is meant:
// JudgeGameFileName of the download), or an entry or a folder it makes lies below a folder that leads out of
// the game folder (NotWritten LeavesGameFolder). False part way, when an entry gives more than its declared
// size, fails its check, or the extracted bytes pass g_ZipExtractLimit (Damaged); when the judgement of
// written names refuses an entry or a folder where it lands (WriteJudgedWhereItLands: a folder of the
// destination that became a link since its name was judged); or when an entry or a folder cannot be
// written or made, or an entry put in place (a folder of it that became a link out of the game folder,
// no room, a file the player may not write, a folder in the place of a file: NotWritten). *stop, when
// given, says what stopped it and why. The archive is the open file zipFile when given (read from its
// start), else the regular file at zipPath (a FIFO there is never waited on). Every folder the
// extraction makes is added to *madeFolders, when given, in the order made, as MakeDownloadFolder adds
// it. With cancel given, the extraction looks at the mark before each entry of both passes, before each
// chunk of an entry's content and before the entries are put in place, and stops there once it is set
// (Cancelled), so that a quit or a reset never waits for the rest of a large archive.
// Whole or not at all, through any stop (ZipStage, DownloadZipStage.h): every entry is written whole
// beside its place first and put in place only once all are, so that the extraction needs no more room
// than the content, and a journal lets the next start settle an extraction that a kill or a crash
// stopped. An extraction that stops part way, for any reason, leaves the destination as it was: what it
// wrote and the folders made for it (those in *madeFolders too) go, and every file it replaced stands
// again as it was (one that cannot be put back stays beside its place and is listed in NotPutBack).
bool ExtractZipFile(const std::string& zipPath, const std::string& destinationFolder,
                    const char* nameLocale = nullptr, ZipExtractionStop* stop = nullptr, int zipFile = -1,
                    std::vector<DownloadMadeFolder>* madeFolders = nullptr,
                    const std::atomic<bool>* cancel = nullptr);
extern std::uint64_t g_ZipExtractLimit;
// The most entries (files and folders) of a zip file an extraction takes, as its journal names no more
// (ZipJournalEntryLimit, DownloadZipJournal.h); tests lower it.
extern std::size_t g_ZipEntryLimit;
// Space that must stay free on the destination's disk after an extraction, so that the game can still
// write its saves, its settings file and its logs, and the system keeps working (tests lower it).
extern std::uint64_t g_ZipFreeSpaceMargin;
// The steps of an extraction and of its settling, where it may stop or a kill may come (the test hook's
// calls, ZipExtractionStepHook).
enum class ZipStep {
    Judging = 1,          // the judgement of the names, at each entry
    Writing,              // the writes: at each entry, and before each chunk of an entry's content
    Committing,           // the commit, and putting each file entry in place
    LettingGo,            // letting go of what a file entry replaced
    GoingBack,            // taking a file entry back out of its place (the last first)
    RemovingStaged,       // removing a file entry's staged file
    RemovingStageFolders, // removing the stage folders
    MakingFolder,         // making a folder of the extraction (its record's number)
    RemovingFolder,       // removing a folder the extraction made (its record's number, the last first)
};
// Points within a step (ZipExtractionStep::Chunk).
inline constexpr std::size_t ZipAtEntry = 0;          // at the step of the entry (or folder)
inline constexpr std::size_t ZipCommitPoint = 0;      // Committing Entry 0: every entry whole, the last
                                                      // look at the cancel mark
inline constexpr std::size_t ZipEntryGoesInPlace = 1; // Committing: before file entry Entry goes in place
inline constexpr std::size_t ZipEntrySetAside = 2;    // Committing: once what it replaces is set aside
inline constexpr std::size_t ZipEntryTakenOut = 1;    // GoingBack: once it is out of its place
inline constexpr std::size_t ZipFolderNoted = 1;      // MakingFolder: noted, before it is made
inline constexpr std::size_t ZipFolderRemoved = 1;    // RemovingFolder: removed, before its note goes
// For tests: called by ExtractZipFile on its own thread, and by the settling of extractions at
// start-up, at each step where it may stop or a kill may come, just before the step: Judging and
// Writing at each Entry (counted from 0) with Chunk 0, and Writing before each chunk of an entry's
// content is read (Chunk 1, 2, ...), where the cancel mark is looked at; Committing Entry 0 at
// ZipCommitPoint before the entries are put in place, where the mark is looked at last; then, not
// looked at, Committing before file entry Entry (counted among the file entries) is put in place
// (ZipEntryGoesInPlace) and once what it replaces is set aside (ZipEntrySetAside); LettingGo before what
// file entry Entry replaced is let go; GoingBack before file entry Entry goes back out of its place (the
// last first) and once it is out (ZipEntryTakenOut); RemovingStaged before file entry Entry's staged
// file is removed; RemovingStageFolders (Entry 0) before the stage folders go; MakingFolder before the
// folder of record Entry is noted and once it is (ZipFolderNoted); RemovingFolder before that folder
// goes and once it has (ZipFolderRemoved). A test sets the mark there, waits there for a cancel, or
// stops the process there. Null for none.
struct ZipExtractionStep {
    ZipStep Pass = ZipStep::Judging;
    std::size_t Entry = 0;
    std::size_t Chunk = 0;
};
using ZipExtractionStepHook = void (*)(const ZipExtractionStep& step);
void SetZipExtractionStepHook(ZipExtractionStepHook hook);
// Creates the missing folders along a path (the part after the last separator is a file), each made
// folder told and added to *made, when given, as MakeDownloadFolder adds it: 0, or why the first
// folder that could not be made was not (MakeDownloadFolder).
int CreatePathFolders(const std::string& path, std::vector<DownloadMadeFolder>* made = nullptr);
// Makes the folder at path (CreateDirectoryA; UTF-8, "/" or "\" separated); when made is given, the
// folder made is told by its identity, held open where that is not lasting (at most
// g_DownloadHeldFolderLimit of made), and added to it. 0 when made or a folder stands there already
// (a link to one too); else the system's reason (an errno value, ENOTDIR for an entry that is no
// folder), or FolderPastTelling when the folder could be neither told nor held and so was not made.
int MakeDownloadFolder(const std::string& path, std::vector<DownloadMadeFolder>* made);
// The lines of a download that failed as the folder (of its destination or of a zip entry) could not
// be made for reason (MakeDownloadFolder's), naming it as a write of the file there would be said
// when it failed for that reason (a reason of its own for no room, a path too long or a folder that
// leads out of the game folder; the line that asks whether it is read-only where the player may not
// write; else the system's reason), or that there were folders past telling.
void SayFolderNotMade(Game_DownloadState& record, int reason, const std::string& folder);
