// The download service on the main thread: set-up of the one download record, the per-frame
// poll that collects a finished download, abort and cancel, the worker thread's start, and the
// start-up merge of the download work folder.

#include "interpreter/Download.h"

#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "interpreter/EventLocation.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "Windows/VaSystemWin.h"
#include "platform/win32/Win32FileGuard.h"

#include <algorithm>
#include <array>

DownloadProgress g_DownloadProgress;
std::size_t g_DownloadBodyLimit = std::size_t{1} << 30;

namespace {

// False before the record is constructed and after it is destroyed, so that runners made or
// destroyed with the program's globals leave it alone.
bool g_DownloadStateAlive = false;

// The hosts of the editor's official web site: downloads from them are refused.
constexpr std::array<std::string_view, 3> RefusedDownloadHosts = {
    "zolk-rpg.jp",
    "www.zolk-rpg.jp",
    "editor.zolk-rpg.jp",
};

void ResetRecord(Game_DownloadState& record) {
    record.Busy = false;
    record.IsPost = false;
    record.ContentOnly = false;
    record.Result = -1;
    record.BytesReceived = 0;
    record.BytesTotal = 0;
    record.Speed = 0;
    record.ElapsedSeconds = 0;
    record.RemainingSeconds = 0;
    record.ReadBuffer.assign(DownloadReadBufferSize, 0);
    record.WaitFlag = nullptr;
    for (std::string* text :
         {&record.FileName, &record.Destination, &record.Url, &record.TemporaryFolder, &record.TemporaryPath,
          &record.PostBody, &record.ProxyText, &record.Host, &record.Path, &record.Verb, &record.Headers,
          &record.ErrorLine1, &record.ErrorLine2, &record.ErrorLine3, &record.ContentText,
          &record.EventLocation})
        text->clear();
    record.Thread = nullptr;
    record.TemporaryFile.Discard();
    record.MadeFolders.clear();
    record.Body = {};
    record.LastHttpStatus = -1;
    record.CancelRequested = false;
}

std::string FoldDoubleSlashes(std::string text) {
    while (text.find("//") != std::string::npos) text = ReplaceAllText(text, "//", "/");
    return text;
}

void SetCurrentFolderToGame() {
    if (!g_GameFolder.empty()) Win32::SetCurrentDirectoryW(Utf8ToWideString(g_GameFolder).c_str());
}

bool WorkerRunning(const Game_DownloadState& record) {
    if (record.Thread == nullptr) return false;
    Win32::DWORD code = 0;
    return Win32::GetExitCodeThread(record.Thread, &code) && code == Win32::STILL_ACTIVE;
}

// Waits for an ended (or ending) worker and releases its thread handle.
void ReleaseWorkerThread(Game_DownloadState& record) {
    if (record.Thread == nullptr) return;
    Win32::WaitForSingleObject(record.Thread, Win32::INFINITE);
    Win32::GetExitCodeThread(record.Thread, &record.ThreadExitCode);
    Win32::CloseHandle(record.Thread);
    record.Thread = nullptr;
}

void CloseInternetHandle(std::atomic<WinInet::HINTERNET>& handle) {
    if (WinInet::HINTERNET open = handle.exchange(nullptr)) WinInet::InternetCloseHandle(open);
}

// Stops a running worker: the mark first, then its connection is closed (its pending call fails
// at once), then the worker is waited for. Only then may its data be touched.
void CancelWorker(Game_DownloadState& record) {
    record.CancelRequested = true;
    CloseInternetHandle(record.Request);
    CloseInternetHandle(record.Connection);
    CloseInternetHandle(record.Internet);
    ReleaseWorkerThread(record);
}

// Settles the folders the download made once its worker has ended: when it failed, those that stand
// empty go, the deepest first; a folder that holds anything (what the game put there meanwhile, an
// entry a zip file gave before it stopped) stays, and so does whatever stands in the place of a folder
// made (a link, which the path would follow to a folder that stood before, or another folder, also one
// the game removed and made again under the name). Either way every folder held is let go.
void SettleMadeFolders(Game_DownloadState& record, bool failed) {
    if (failed) {
        for (auto folder = record.MadeFolders.rbegin(); folder != record.MadeFolders.rend(); ++folder)
            Win32::RemoveFolderOfIdentity(folder->Path.c_str(), folder->Made);
    }
    record.MadeFolders.clear();
}

// Frees what an ended worker left (its body, its handles, its temporary file, only while that still has
// its name) and settles the folders the download made.
void CleanUpAfterWorker(Game_DownloadState& record, bool failed) {
    record.Body = {};
    CloseInternetHandle(record.Request);
    CloseInternetHandle(record.Internet);
    CloseInternetHandle(record.Connection);
    SetCurrentFolderToGame();
    record.TemporaryFile.Discard();
    SettleMadeFolders(record, failed);
}

void ReleaseWaitFlag(Game_DownloadState& record) {
    if (record.WaitFlag != nullptr) *record.WaitFlag = 0;
    record.WaitFlag = nullptr;
}

// A file name that names a path rather than a file is no file name.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("\\:") == std::string_view::npos;
}

} // namespace

Game_DownloadState g_DownloadState;

Game_DownloadState::Game_DownloadState() {
    ResetRecord(*this);
    g_DownloadStateAlive = true;
}

Game_DownloadState::~Game_DownloadState() {
    g_DownloadStateAlive = false;
}

void InitDownloadState() {
    ResetRecord(g_DownloadState);
}

void DestroyDownloadState() {
    WaitForDownloadThread();
    Game_DownloadState& record = g_DownloadState;
    record.Body = {};
    record.ReadBuffer = {};
    record.ContentText.clear();
}

std::string DownloadFileNameOfUrl(std::string_view url) {
    const std::string_view beforeQuery = url.substr(0, url.find('?'));
    const std::size_t slash = beforeQuery.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    if (slash + 1 == beforeQuery.size()) return "index.htm";
    return std::string(beforeQuery.substr(slash + 1));
}

bool StartDownload(const std::string& url, const std::string& destination, bool contentOnly,
                   std::int32_t contentVariable, std::int32_t* waitFlag, bool isPost, const std::string& body,
                   bool convertContent) {
    Game_DownloadState& record = g_DownloadState;
    if (record.Busy) return false;
    record.Busy = true;
    record.WaitFlag = waitFlag;
    if (waitFlag != nullptr) *waitFlag = 1;
    record.ContentOnly = contentOnly;
    record.IsPost = isPost;
    record.PostBody = body;
    record.ConvertContent = convertContent;
    record.TemporaryPath.clear();
    record.TemporaryFile.Discard();
    record.MadeFolders.clear();
    // What an earlier download left to say goes before anything of this one is said.
    record.ErrorLine1.clear();
    record.ErrorLine2.clear();
    record.ErrorLine3.clear();

    for (std::string_view host : RefusedDownloadHosts) {
        if (url.find(host) == std::string::npos) continue;
        AbortDownload(TranslateUiText(u"公式サイトのURLには接続できません"),
                      FormatText("URL : %s", url.c_str()), FormatEventLocation());
        return true;
    }

    std::string fileName = DownloadFileNameOfUrl(url);
    if (destination.find(':') != std::string::npos || destination.find("..") != std::string::npos) {
        if (g_TestPlay != 0) {
            AbortDownload(
                TranslateUiText(
                    u"[ダウンロード] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                TranslateUiText(
                    u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
                FormatEventLocation());
        } else {
            AbortDownload("", "", "");
        }
        return true;
    }
    if (!IsPlainFileName(fileName)) {
        AbortDownload(TranslateUiText(u"URLにファイル名が指定されていません"),
                      FormatText("URL : %s", url.c_str()), "");
        return true;
    }
    if (fileName.size() > DownloadFileNameLimit) fileName.resize(DownloadFileNameLimit);
    // What a download writes is judged as every name a command writes: the file, with the folders
    // of its destination; for a zip file or a text only those folders (the entries of a zip file are
    // judged when it is extracted).
    std::string target = destination;
    GameFileUse use = GameFileUse::Write;
    if (contentOnly || contentVariable == DownloadExtractsZip) {
        const std::size_t slash = destination.find_last_of("/\\");
        target = slash == std::string::npos ? std::string() : destination.substr(0, slash);
        use = GameFileUse::MakeFolder;
    } else if (target.empty() || target.ends_with('/') || target.ends_with('\\')) {
        target += fileName;
    }
    if (!target.empty()) {
        if (const GameFileName verdict = JudgeGameFileName(target, use, GameFileWriter::Download);
            verdict != GameFileName::Free) {
            AbortDownload(GameFileNameRefusal(verdict), target, FormatEventLocation());
            return true;
        }
    }
    record.FileName = fileName;

    // Every folder of the destination, in order, each judged where it is made; a last part without
    // "/" names the file. A folder that cannot be made fails a download of a file or a zip file before
    // anything is fetched, with the system's reason, and what was made goes again; a text, which lands
    // in no folder, is fetched all the same.
    record.EventLocation = FormatEventLocation();
    const std::string folders = ReplaceAllText(destination, "\\", "/");
    std::string folder;
    int notMade = 0;
    const GameFileName made = WriteJudgedWhereItLands(
        GameFileUse::MakeFolder,
        [&] {
            std::size_t start = 0;
            for (std::size_t slash; notMade == 0 && (slash = folders.find('/', start)) != std::string::npos;
                 start = slash + 1) {
                folder = FoldDoubleSlashes(g_GameFolder + "/" + folders.substr(0, slash + 1));
                notMade = MakeDownloadFolder(folder, &record.MadeFolders);
                if (notMade == 0) Win32::SetCurrentDirectoryW(Utf8ToWideString(folder).c_str());
            }
        },
        GameFileWriter::Download);
    SetCurrentFolderToGame();
    if (made != GameFileName::Free) {
        AbortDownload(GameFileNameRefusal(made), target, record.EventLocation);
        return true;
    }
    if (notMade != 0 && !contentOnly) {
        SayFolderNotMade(record, notMade, folder);
        AbortDownload(record.ErrorLine1, record.ErrorLine2, record.ErrorLine3);
        return true;
    }

    record.Destination = FoldDoubleSlashes(g_GameFolder + destination);
    record.TemporaryFolder = g_GameFolder;
    record.ContentVariable = contentVariable;
    record.Url = url;
    record.ContentLocale = GetDataLocaleName();
    record.StartTick = VaVor::GetMsTick();
    record.BytesReceived = 0;
    record.Speed = 0;
    record.ElapsedSeconds = 0;
    record.RemainingSeconds = 0;
    record.ContentText.clear();
    record.Body.clear();
    record.CancelRequested = false;
    record.Result = 0;
    StartDownloadThread();
    return true;
}

void PollDownload() {
    Game_DownloadState& record = g_DownloadState;
    const std::int32_t total = record.BytesTotal;
    g_DownloadProgress.BytesReceived = record.BytesReceived;
    g_DownloadProgress.ExpectedSize = total == UnknownDownloadSize ? -1 : total;
    g_DownloadProgress.Speed = record.Speed;
    g_DownloadProgress.SecondsElapsed = record.ElapsedSeconds;
    g_DownloadProgress.SecondsLeft = record.RemainingSeconds;
    g_DownloadProgress.State = record.Result;
    g_RuntimeState.DownloadStatusCode = record.LastHttpStatus;

    if (!record.Busy) return;
    if (WorkerRunning(record)) {
        SetCurrentFolderToGame();
        return;
    }
    ReleaseWorkerThread(record);
    if (record.Result != 1) {
        AbortDownload(record.ErrorLine1, record.ErrorLine2, record.ErrorLine3);
        return;
    }
    if (record.ContentVariable > 0)
        g_VariableStore.StoreVariableString(record.ContentVariable, nullptr, record.ContentText);
    SettleMadeFolders(record, false);
    record.Busy = false;
    ReleaseWaitFlag(record);
    SetCurrentFolderToGame();
}

void AbortDownload(const std::string& line1, const std::string& line2, const std::string& line3) {
    Game_DownloadState& record = g_DownloadState;
    // Nothing of the worker's is freed while it may still use it.
    if (WorkerRunning(record)) CancelWorker(record);
    ReleaseWorkerThread(record);
    CleanUpAfterWorker(record, true);
    record.BytesTotal = -1;
    record.BytesReceived = -1;
    record.Result = -1;
    record.Busy = false;
    ReleaseWaitFlag(record);
    // Said once everything is cleaned up: a temporary that took a full disk's last bytes is gone, so
    // that the error log can take the report.
    if (!line1.empty() || !line2.empty() || !line3.empty()) ReportDataError(1, line1, line2, line3);
}

void WaitForDownloadThread() {
    Game_DownloadState& record = g_DownloadState;
    // A running worker stops at its next step. However it ended, also before the cancel came and
    // not yet collected, the download ends as cancelled: idle, failed, nothing said, and no later
    // poll collects it. One that finished its last step first keeps what it completed (a file landed,
    // a zip extracted whole) with the folders that hold it; only its own leftovers go.
    const bool running = WorkerRunning(record);
    if (running) CancelWorker(record);
    if (running || record.Busy) {
        ReleaseWorkerThread(record);
        if (record.Result == 1) SettleMadeFolders(record, false);
        AbortDownload("", "", "");
        g_DownloadProgress.State = -1;
    }
    SetCurrentFolderToGame();
}

namespace {

// Entries a line of the error log names; the rest are counted.
constexpr std::size_t EntriesNamedAtMost = 3;

// The names of the first entries a line of the error log names, each with why it was not moved when
// withWhy is set, and "..." for the rest.
std::string NamedEntries(const std::vector<EntryNotMoved>& entries, bool withWhy) {
    std::string named;
    for (std::size_t n = 0; n < std::min(entries.size(), EntriesNamedAtMost); ++n)
        named +=
            (n == 0 ? "" : ", ") + entries[n].Name + (withWhy ? " " + WriteErrorNote(entries[n].Error) : "");
    if (entries.size() > EntriesNamedAtMost) named += ", ...";
    return named;
}

// The entries of the work folder named as the error log names them, from the game folder; the entry
// of the empty name is the work folder itself.
std::vector<EntryNotMoved> NamedFromGameFolder(const std::string& folder,
                                               std::vector<EntryNotMoved> entries) {
    for (EntryNotMoved& entry : entries)
        entry.Name =
            StripGameFolderPrefix(entry.Name.empty() ? folder : folder + "/" + entry.Name, g_GameFolder);
    return entries;
}

// The error log's line for the entries the merge of the work folder left there (none: empty).
std::string NotMovedLine(const std::string& folder, std::vector<EntryNotMoved> notMoved) {
    return SayEntriesWithWhy(
        NamedFromGameFolder(folder, std::move(notMoved)),
        TranslateUiText(
            u"ダウンロードの作業フォルダの「%s」をデータフォルダに移せないため、そのままにします"),
        TranslateUiText(
            u"ダウンロードの作業フォルダの%d個の項目をデータフォルダに移せないため、そのままにします: %s"));
}

} // namespace

std::string SayEntriesWithWhy(const std::vector<EntryNotMoved>& entries, const std::string& one,
                              const std::string& several) {
    if (entries.empty()) return {};
    if (entries.size() == 1)
        return FormatText(one.c_str(), entries[0].Name.c_str()) + " " + WriteErrorNote(entries[0].Error);
    return FormatText(several.c_str(), static_cast<int>(std::min<std::size_t>(entries.size(), INT32_MAX)),
                      NamedEntries(entries, true).c_str());
}

namespace {

// The error log's line for the entries of the work folder that the merge refused and removed (none:
// empty), named as NotMovedLine names them.
std::string RefusedLine(const std::string& folder, const std::vector<EntryNotMoved>& refused) {
    if (refused.empty()) return {};
    const std::string named = NamedEntries(NamedFromGameFolder(folder, refused), false);
    if (refused.size() == 1)
        return FormatText(
            TranslateUiText(u"ダウンロードの作業フォルダの「%s」はゲームのファイルを書き換えるため、"
                            u"データフォルダに移さずに削除します"),
            named.c_str());
    return FormatText(
        TranslateUiText(u"ダウンロードの作業フォルダの%d個の項目はゲームのファイルを書き換えるため、"
                        u"データフォルダに移さずに削除します: %s"),
        static_cast<int>(std::min<std::size_t>(refused.size(), INT32_MAX)), named.c_str());
}

} // namespace

std::string RemoveDownloadWorkFolder() {
    const std::string folder = g_DataPath + std::string(DownloadWorkFolderName);
    if (!Win32::PathIsDirectoryA((folder + "\\").c_str())) return {};
    std::string dataFolder = g_DataPath;
    if (dataFolder.ends_with('/')) dataFolder.pop_back();
    // A write of the player's own, each entry judged where it lands as the download's own writes are:
    // one that would take the place of one of the game's own files (the player, the settings file, the
    // logs, the data folder itself: a data folder that is a link to the game folder leads there) stays
    // out of the data folder and is removed by the move itself, in the work folder it holds, never to be
    // tried again; what could not be moved for another reason (a refused entry whose removal failed
    // included, said with its refusal) stays in the work folder for the next start.
    std::vector<EntryNotMoved> notMoved;
    WritePlayersOwn([&] { MoveDirectoryTree(folder, dataFolder, &notMoved, true); }, {},
                    GameFileWriter::WorkFolderMerge);
    std::vector<EntryNotMoved> stays, refused;
    for (EntryNotMoved& entry : notMoved) (entry.Removed ? refused : stays).push_back(std::move(entry));
    Win32::RemoveDirectoryA(folder.c_str());
    const std::string refusedLine = RefusedLine(folder, refused);
    const std::string staysLine = NotMovedLine(folder, std::move(stays));
    return refusedLine.empty() || staysLine.empty() ? refusedLine + staysLine
                                                    : refusedLine + "\r\n" + staysLine;
}

void StartDownloadThread() {
    Game_DownloadState& record = g_DownloadState;
    record.Thread = Win32::CreateThread(nullptr, 0, DownloadThreadMain, &record, 0, &record.ThreadId);
    if (record.Thread == nullptr) record.Result = -1;
}

Win32::DWORD DownloadThreadMain(void* record) {
    RunDownloadWorker(*static_cast<Game_DownloadState*>(record));
    return 0;
}

void ForgetDownloadWaitFlag(const std::int32_t* flag) {
    if (g_DownloadStateAlive && flag != nullptr && g_DownloadState.WaitFlag == flag)
        g_DownloadState.WaitFlag = nullptr;
}

void MoveDownloadWaitFlag(const std::int32_t* from, std::int32_t* to) {
    if (!g_DownloadStateAlive || from == to) return;
    if (g_DownloadState.WaitFlag == from) {
        g_DownloadState.WaitFlag = to;
    } else if (g_DownloadState.WaitFlag == to) {
        // The runner that waited there has been replaced.
        g_DownloadState.WaitFlag = nullptr;
    }
}
