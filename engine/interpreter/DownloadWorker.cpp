// The download worker: one HTTP or HTTPS request on its own thread. It writes only the download
// record; the main thread collects the result at its next poll.

#include "interpreter/Download.h"

#include "data/EngineMath.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "Windows/VaSystemWin.h"
#include "platform/win32/Win32FileNames.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr char UserAgent[] = "ZOLK RPG EDITOR";
constexpr char ContentOpenMarker[] = "<<CONTENT>>";
constexpr char ContentCloseMarker[] = "<<CONTENT_END>>";
constexpr std::size_t UrlPartBufferSize = 4096;
constexpr Win32::DWORD ContentLengthBufferSize = 1024;
// The body buffer reserves at most this much ahead of the bytes that arrive.
constexpr std::size_t BodyReserveLimit = std::size_t{16} << 20;
// Certificates are verified: the flags that would accept a wrong host name or date are not sent.
constexpr Win32::DWORD HttpRequestFlags =
    WinInet::INTERNET_FLAG_RELOAD | WinInet::INTERNET_FLAG_NO_CACHE_WRITE;
constexpr Win32::DWORD HttpsRequestFlags = HttpRequestFlags | WinInet::INTERNET_FLAG_SECURE;

Win32::DWORD Fail(Game_DownloadState& record) {
    record.Result = -1;
    return 0;
}

DownloadWorkerStepHook WorkerStepHook = nullptr;

void AtStep(DownloadWorkerStep step) {
    if (WorkerStepHook != nullptr) WorkerStepHook(step);
}

Win32::DWORD Succeed(Game_DownloadState& record) {
    AtStep(DownloadWorkerStep::Succeeding);
    record.Result = 1;
    return 0;
}

// The first line of a download's failure report: the file that was not downloaded.
std::string DownloadFailedLine(const Game_DownloadState& record) {
    return FormatText(TranslateUiText(u"ファイル %s のダウンロードに失敗しました"), record.FileName.c_str());
}

// The proxy of the settings file: "NO" for none, else host and port; empty for the system's own.
std::string ProxyTextOf(const GameIniSettings& settings) {
    if (settings.Proxy == "NO") return "NO";
    if (!settings.Proxy.empty()) return settings.Proxy + ":" + settings.ProxyPort;
    return {};
}

// Makes the temporary file in the temporary folder under a name of the whole-file writes' own, so
// that no entry standing under a name of the file's (a user's file, a link to one of the game's
// files) is ever opened, truncated or deleted; false after leaving the lines that say so.
bool MakeBodyTemporary(Game_DownloadState& record) {
    const int error = record.TemporaryFile.Make(Win32::HostFilePath(record.TemporaryFolder));
    record.TemporaryPath = record.TemporaryFolder + record.TemporaryFile.Name();
    if (error == 0) return true;
    record.ErrorLine1 = TranslateUiText(u"ネット接続エラー：一時ファイルが作成できませんでした");
    record.ErrorLine2 = TranslateUiText(u"アクセス制限などの設定をご確認ください");
    record.ErrorLine3 = record.TemporaryPath;
    return false;
}

// Splits the URL into host, path and port; false for a URL that cannot be split or whose scheme is
// neither http nor https.
bool CrackUrl(Game_DownloadState& record, bool& secure) {
    std::vector<char> host(UrlPartBufferSize), path(UrlPartBufferSize);
    WinInet::URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<Win32::DWORD>(host.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<Win32::DWORD>(path.size());
    if (!WinInet::InternetCrackUrlA(record.Url.c_str(), 0, 0, &parts)) return false;
    secure = parts.nScheme == WinInet::INTERNET_SCHEME_HTTPS;
    if (!secure && parts.nScheme != WinInet::INTERNET_SCHEME_HTTP) return false;
    record.Host = host.data();
    record.Path = path.data();
    record.Port = parts.nPort;
    return true;
}

// The verb and headers of the request; the post data (null for GET). A POST body that names its
// content type between the markers is sent without them, with that type.
const char* PrepareVerbAndHeaders(Game_DownloadState& record) {
    if (!record.IsPost) {
        record.Verb = "GET";
        record.Headers = "Accept: */*\r\n\r\n";
        return nullptr;
    }
    record.Verb = "POST";
    std::string contentType = "application/x-www-form-urlencoded";
    const std::size_t open = record.PostBody.find(ContentOpenMarker);
    if (open != std::string::npos) {
        const std::size_t typeStart = open + std::strlen(ContentOpenMarker);
        const std::size_t close = record.PostBody.find(ContentCloseMarker, typeStart);
        if (close != std::string::npos) {
            contentType = record.PostBody.substr(typeStart, close - typeStart);
            record.PostBody = record.PostBody.substr(close + std::strlen(ContentCloseMarker));
        }
    }
    record.Headers = "Content-Type: " + contentType;
    return record.PostBody.c_str();
}

// Publishes a handle the worker opened, so that a cancel can close it; false when a cancel came
// first (the cancel either sees the handle or the worker sees the cancel).
bool Publish(Game_DownloadState& record, std::atomic<WinInet::HINTERNET>& slot, WinInet::HINTERNET handle) {
    slot = handle;
    return !record.CancelRequested;
}

void CloseHandles(Game_DownloadState& record) {
    for (std::atomic<WinInet::HINTERNET>* slot : {&record.Request, &record.Internet, &record.Connection}) {
        if (WinInet::HINTERNET open = slot->exchange(nullptr)) WinInet::InternetCloseHandle(open);
    }
}

// Opens the connection through the proxy of the settings and the request on it, each handle
// published for a cancel: the request's handle, or null when the download fails (after the lines that
// say so when the internet handle cannot be opened).
WinInet::HINTERNET OpenRequest(Game_DownloadState& record, bool secure) {
    Win32::DWORD access = WinInet::INTERNET_OPEN_TYPE_PROXY;
    if (record.ProxyText.empty()) access = WinInet::INTERNET_OPEN_TYPE_PRECONFIG;
    if (record.ProxyText == "NO") access = WinInet::INTERNET_OPEN_TYPE_DIRECT;
    WinInet::HINTERNET internet = WinInet::InternetOpenA(
        UserAgent, access, access == WinInet::INTERNET_OPEN_TYPE_PROXY ? record.ProxyText.c_str() : nullptr,
        nullptr, 0);
    if (internet == nullptr) {
        record.ErrorLine1 = DownloadFailedLine(record);
        record.ErrorLine2 = record.Url;
        return nullptr;
    }
    if (!Publish(record, record.Internet, internet)) return nullptr;
    WinInet::HINTERNET connection = WinInet::InternetConnectA(
        internet, record.Host.c_str(), record.Port, nullptr, nullptr, WinInet::INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr || !Publish(record, record.Connection, connection)) return nullptr;
    WinInet::HINTERNET request =
        WinInet::HttpOpenRequestA(connection, record.Verb.c_str(), record.Path.c_str(), nullptr, nullptr,
                                  nullptr, secure ? HttpsRequestFlags : HttpRequestFlags, 0);
    if (request == nullptr || !Publish(record, record.Request, request)) return nullptr;
    return request;
}

// Sends the request with its post data and takes the answer's status: true for 200.
bool SendAndReceiveStatus(Game_DownloadState& record, WinInet::HINTERNET request, const char* postData) {
    if (!WinInet::HttpSendRequestA(
            request, record.Headers.c_str(), static_cast<Win32::DWORD>(record.Headers.size()),
            const_cast<char*>(postData),
            postData != nullptr ? static_cast<Win32::DWORD>(record.PostBody.size()) : 0))
        return false;
    Win32::DWORD status = 0;
    Win32::DWORD statusSize = sizeof status;
    if (!WinInet::HttpQueryInfoA(request, WinInet::HTTP_QUERY_STATUS_CODE | WinInet::HTTP_QUERY_FLAG_NUMBER,
                                 &status, &statusSize, nullptr))
        return false;
    record.LastHttpStatus = ClampToInt32(status);
    return status == 200;
}

// Sends the request and takes the answer's status: the request's handle, or null when the download
// fails (any status other than 200 fails it).
WinInet::HINTERNET SendRequest(Game_DownloadState& record) {
    bool secure = false;
    if (!CrackUrl(record, secure)) return nullptr;
    const char* postData = PrepareVerbAndHeaders(record);
    record.LastHttpStatus = -1;
    const WinInet::HINTERNET request = OpenRequest(record, secure);
    return request != nullptr && SendAndReceiveStatus(record, request, postData) ? request : nullptr;
}

void UpdateProgress(Game_DownloadState& record, Win32::DWORD bytes) {
    const std::int32_t received = record.BytesReceived + static_cast<std::int32_t>(bytes);
    record.BytesReceived = received;
    const std::int32_t elapsed = static_cast<std::int32_t>(
        (static_cast<std::uint32_t>(VaVor::GetMsTick() - record.StartTick) & 0x7FFFFFFFu) / 1000u);
    record.ElapsedSeconds = elapsed;
    const std::int32_t speed = received / std::max(elapsed, 1);
    record.Speed = speed;
    const std::int32_t total = record.BytesTotal;
    if (total != UnknownDownloadSize)
        record.RemainingSeconds =
            ClampToInt32((static_cast<std::int64_t>(total) - received) / std::max(speed, 1));
    record.Result = 0;
}

// Reads the body into memory as it arrives, keeping the progress up to date; false, after the lines
// that say so, when a read fails (interrupted) or the body passes its limit: the player refuses it, as
// a body it cannot write, so that the download says why.
bool ReadBody(Game_DownloadState& record, WinInet::HINTERNET request) {
    char lengthText[ContentLengthBufferSize] = {};
    Win32::DWORD lengthSize = sizeof lengthText;
    record.BytesTotal =
        WinInet::HttpQueryInfoA(request, WinInet::HTTP_QUERY_CONTENT_LENGTH, lengthText, &lengthSize, nullptr)
            ? DecimalTextToInt(lengthText)
            : UnknownDownloadSize;
    record.BytesReceived = 0;

    // The body grows as it arrives, so a missing or wrong length cannot overrun it.
    record.Body.clear();
    const std::int32_t announced = record.BytesTotal;
    if (announced > 0 && announced != UnknownDownloadSize)
        record.Body.reserve(std::min<std::size_t>(static_cast<std::size_t>(announced), BodyReserveLimit));
    record.Result = 0;

    record.ReadBuffer.resize(DownloadReadBufferSize);
    for (;;) {
        Win32::DWORD got = 0;
        record.ReadStatus =
            WinInet::InternetReadFile(request, record.ReadBuffer.data(),
                                      static_cast<Win32::DWORD>(record.ReadBuffer.size()), &got) != 0;
        record.LastReadBytes = got;
        if (!record.ReadStatus) {
            record.ErrorLine1 =
                FormatText(TranslateUiText(u"ファイル %s のダウンロードが途中中断されてしまいました"),
                           record.FileName.c_str());
            return false;
        }
        if (record.Body.size() + got > g_DownloadBodyLimit) {
            record.ErrorLine1 = DownloadFailedLine(record);
            record.ErrorLine2 =
                FormatText(TranslateUiText(u"受信したデータが大きすぎるため、ダウンロードを止めました: %s"),
                           record.Url.c_str());
            record.ErrorLine3 = record.EventLocation;
            return false;
        }
        if (got == 0) return true;
        UpdateProgress(record, got);
        record.Body.insert(record.Body.end(), record.ReadBuffer.begin(), record.ReadBuffer.begin() + got);
    }
}

// The body as a zero-terminated text, converted from the game's code page where the command asks.
std::string ContentTextOf(const Game_DownloadState& record) {
    const auto end = std::find(record.Body.begin(), record.Body.end(), '\0');
    std::string text(record.Body.begin(), end);
    return record.ConvertContent ? LocaleBytesToUtf8String(record.ContentLocale, text) : text;
}

// Leaves the lines of a download whose file, or an entry of its zip file, could not be written
// (name): a failure with a reason of its own (a folder that leads out of the game folder, no room, a
// path too long) is said with that reason, a file the player may not write (error EACCES, EPERM or
// EROFS, or 0 when the system's reason is not known) with the line that asks whether it is read-only,
// any other with the system's reason.
void SayNotWritten(Game_DownloadState& record, FileWriteResult why, int error, const std::string& name) {
    const std::string reason = WriteFailureReason(why, name);
    if (reason.empty() && (error == 0 || error == EACCES || error == EPERM || error == EROFS)) {
        // Shown as it stands, untranslated.
        record.ErrorLine1 =
            "[ダウンロード] "
            "ファイルがダウンロードできませんでした。以下のファイルが読み取り専用になっていないかご確認"
            "下さい。";
        record.ErrorLine2 = name;
        record.ErrorLine3.clear();
        return;
    }
    record.ErrorLine1 = DownloadFailedLine(record);
    record.ErrorLine2 = reason.empty() ? name + " " + WriteErrorNote(error) : reason;
    record.ErrorLine3 = record.EventLocation;
}

} // namespace

void SayFolderNotMade(Game_DownloadState& record, int reason, const std::string& folder) {
    if (reason != FolderPastTelling) {
        const bool leadsOut =
            Win32::JudgeWriteTarget(Win32::HostFilePath(folder)) == Win32::WriteTarget::FolderOutside;
        SayNotWritten(record, leadsOut ? FileWriteResult::LeavesGameFolder : WriteFailure(reason), reason,
                      folder);
        return;
    }
    record.ErrorLine1 = DownloadFailedLine(record);
    record.ErrorLine2 =
        FormatText(TranslateUiText(u"作るフォルダが多すぎて見分けられないため、ダウンロードを止めました: %s"),
                   folder.c_str());
    record.ErrorLine3 = record.EventLocation;
}

namespace {

// The file a plain download writes: the destination, with the file name when it names a folder.
std::string TargetPath(const Game_DownloadState& record) {
    std::string target = record.Destination;
    if (target.ends_with('/') || target.ends_with('\\')) target += record.FileName;
    return target;
}

// Writes the body into the temporary file, flushed; the file stays held (and locked) until it has
// been used. False after the lines that say so, naming the target (a full disk says there was no
// room), with the temporary removed at once, so that the room it took is free again for the report.
bool KeepBody(Game_DownloadState& record) {
    if (record.TemporaryFile.Fill(record.Body.data(), record.Body.size())) return true;
    const int error = errno;
    record.TemporaryFile.Discard();
    SayNotWritten(record, WriteFailure(error), error, TargetPath(record));
    return false;
}

// The line that says why a zip file was refused before anything of it was written, naming the entry
// or the destination (name).
std::string ZipRefusalReason(ZipRefusal why, const std::string& name) {
    switch (why) {
    case ZipRefusal::NameLeadsOut:
        return FormatText(
            TranslateUiText(u"展開先のフォルダの外を指す名前があるため、展開しませんでした: %s"),
            name.c_str());
    case ZipRefusal::NameTooLong:
        return FormatText(TranslateUiText(u"ZIPファイルの中の名前が長すぎるため、展開しませんでした: %s"),
                          name.c_str());
    case ZipRefusal::NoRoom:
        return WriteFailureReason(FileWriteResult::DiskFull, name);
    case ZipRefusal::TooLarge:
        return FormatText(TranslateUiText(u"ZIPファイルの中身が大きすぎるため、展開しませんでした: %s"),
                          name.c_str());
    default:
        return FormatText(
            TranslateUiText(u"ZIPファイルが壊れているか、ZIPファイルではないため、展開しませんでした: %s"),
            name.c_str());
    }
}

// True, after the lines that say so, when the temporary was swapped for a link out of the game
// folder (error: why it could not be used): it is no longer there to land or to extract.
bool SaidTemporaryLinkedOut(Game_DownloadState& record, int error) {
    if (Win32::JudgeWriteTarget(Win32::HostFilePath(record.TemporaryPath)) != Win32::WriteTarget::LinkOutside)
        return false;
    SayNotWritten(record, FileWriteResult::LeavesGameFolder, error, record.TemporaryPath);
    return true;
}

// Extracts the zip file into the destination folder; an archive refused before anything was written
// (no zip file, cut short, a name that leaves the folder or is past the limit, more content than
// the disk's free space or than an extraction takes), an entry the judgement of written names
// refuses, one that could not be written and a damaged one that stopped the extraction part way are
// said with their lines: that the download failed, why, and where the command stands. The archive
// read is the file the body went into, while its name still names it: one swapped for another entry
// (a link, a FIFO) is never read and is said. The download ends well only when every entry was
// written.
Win32::DWORD ExtractBody(Game_DownloadState& record) {
    ZipExtractionStop stop;
    bool extracted = false;
    if (!record.ContentOnly) {
        const int zipFile = record.TemporaryFile.OpenForReading();
        const int error = errno;
        if (zipFile >= 0) {
            extracted =
                ExtractZipFile(record.TemporaryPath, record.Destination + "\\", record.ContentLocale.c_str(),
                               &stop, zipFile, &record.MadeFolders, &record.CancelRequested);
            ::close(zipFile);
        } else if (!SaidTemporaryLinkedOut(record, error)) {
            SayNotWritten(record, WriteFailure(error), error, record.TemporaryPath);
        }
    }
    record.TemporaryFile.Discard();
    if (record.ContentOnly) return Fail(record); // no body was kept to extract
    // A cancel says nothing: what the extraction wrote has gone again.
    if (stop.Cancelled) return Fail(record);
    if (!stop.NotPutBack.empty()) {
        // What matters most: files of the game's that stand aside until the next start.
        record.ErrorLine1 = DownloadFailedLine(record);
        record.ErrorLine2 = SayEntriesWithWhy(
            stop.NotPutBack,
            TranslateUiText(u"置き換えた「%s」を元に戻せないため、次の起動でもう一度戻します"),
            TranslateUiText(u"置き換えた%d個のファイルを元に戻せないため、次の起動でもう一度戻します: %s"));
        record.ErrorLine3 = record.EventLocation;
    } else if (stop.LeftCommitted) {
        // The journal could not be told that the extraction goes back: the next start finds it committed.
        // An entry that the judgement of written names refused heads it with the refusal's line; any
        // other, with the system's reason beside its name.
        const bool refused = stop.Refusal != GameFileName::Free;
        record.ErrorLine1 = refused ? GameFileNameRefusal(stop.Refusal) : DownloadFailedLine(record);
        record.ErrorLine2 =
            FormatText(TranslateUiText(u"ZIPファイルの展開を今は終えられないため、次の起動で片付けます: %s"),
                       (refused ? stop.File : stop.File + " " + WriteErrorNote(stop.Error)).c_str());
        record.ErrorLine3 = record.EventLocation;
    } else if (stop.Refusal != GameFileName::Free) {
        record.ErrorLine1 = GameFileNameRefusal(stop.Refusal);
        record.ErrorLine2 = stop.File;
        record.ErrorLine3 = record.EventLocation;
    } else if (stop.FolderNotMade != 0) {
        SayFolderNotMade(record, stop.FolderNotMade, stop.File);
    } else if (stop.NotWritten != FileWriteResult::Written) {
        SayNotWritten(record, stop.NotWritten, stop.Error, stop.File);
    } else if (stop.Damaged) {
        record.ErrorLine1 = DownloadFailedLine(record);
        record.ErrorLine2 = FormatText(
            TranslateUiText(u"ZIPファイルが壊れているため、展開を途中で止めました: %s"), stop.File.c_str());
        record.ErrorLine3 = record.EventLocation;
    } else if (stop.Refused != ZipRefusal::None) {
        record.ErrorLine1 = DownloadFailedLine(record);
        record.ErrorLine2 = ZipRefusalReason(stop.Refused, stop.File);
        record.ErrorLine3 = record.EventLocation;
    }
    return extracted ? Succeed(record) : Fail(record);
}

// Puts the body in the place of the target (the destination, with the file name when it names a
// folder): the temporary file takes the target's entry in the target's folder as it stands now by
// one rename, whatever stands there (a link included) replaced and never written through, judged
// there by the judgement of written names (WriteJudgedWhereItLands), so that a folder or file that
// became a link since the download started is judged by where it leads now. A refusal is said with
// its line; any other failure with why (SayNotWritten): a folder of the target that leads out of the
// game folder, or a link out of the game folder in the place of the temporary.
Win32::DWORD LandBody(Game_DownloadState& record) {
    const std::string target = TargetPath(record);
    int error = 0;
    Win32::WriteTarget held = Win32::WriteTarget::Free;
    const GameFileName refusal = WriteJudgedWhereItLands(
        GameFileUse::Write,
        [&] {
            const Win32::WriteFolder place(Win32::HostFilePath(target), false);
            held = place.Target();
            error = record.TemporaryFile.Land(place);
        },
        GameFileWriter::Download);
    record.TemporaryFile.Discard();
    if (error == 0) return Succeed(record);
    if (refusal != GameFileName::Free) {
        record.ErrorLine1 = GameFileNameRefusal(refusal);
        record.ErrorLine2 = target;
        record.ErrorLine3 = record.EventLocation;
    } else if (held == Win32::WriteTarget::FolderOutside) {
        SayNotWritten(record, FileWriteResult::LeavesGameFolder, error, target);
    } else if (!SaidTemporaryLinkedOut(record, error)) {
        SayNotWritten(record, WriteFailure(error), error, target);
    }
    return Fail(record);
}

} // namespace

void SetDownloadWorkerStepHook(DownloadWorkerStepHook hook) {
    WorkerStepHook = hook;
}

Win32::DWORD RunDownloadWorker(Game_DownloadState& record) {
    record.ProxyText = ProxyTextOf(g_GameIniSettings);
    if (!record.ContentOnly && !MakeBodyTemporary(record)) return Fail(record);
    const WinInet::HINTERNET request = SendRequest(record);
    if (request == nullptr || !ReadBody(record, request)) return Fail(record);
    if (record.ContentVariable > 0) record.ContentText = ContentTextOf(record);
    if (!record.ContentOnly && !KeepBody(record)) return Fail(record);
    record.Body = {};
    CloseHandles(record);
    AtStep(DownloadWorkerStep::LastLook);
    if (record.CancelRequested) {
        record.TemporaryFile.Discard();
        return Fail(record);
    }
    if (record.ContentVariable == DownloadExtractsZip) return ExtractBody(record);
    if (record.ContentOnly) return Succeed(record);
    return LandBody(record);
}
