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

#include <algorithm>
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

// Makes the temporary file in the temporary folder under a name of the whole-file writes' own, so
// that no entry standing under a name of the file's (a user's file, a link to one of the game's
// files) is ever opened, truncated or deleted.
bool CreateTemporaryFile(Game_DownloadState& record) {
    const int error = record.TemporaryFile.Make(Win32::HostFilePath(record.TemporaryFolder));
    record.TemporaryPath = record.TemporaryFolder + record.TemporaryFile.Name();
    return error == 0;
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

} // namespace

Win32::DWORD RunDownloadWorker(Game_DownloadState& record) {
    const GameIniSettings& settings = g_GameIniSettings;
    if (settings.Proxy == "NO") {
        record.ProxyText = "NO";
    } else if (!settings.Proxy.empty()) {
        record.ProxyText = settings.Proxy + ":" + settings.ProxyPort;
    } else {
        record.ProxyText.clear();
    }

    if (!record.ContentOnly && !CreateTemporaryFile(record)) {
        record.ErrorLine1 = TranslateUiText(u"ネット接続エラー：一時ファイルが作成できませんでした");
        record.ErrorLine2 = TranslateUiText(u"アクセス制限などの設定をご確認ください");
        record.ErrorLine3 = record.TemporaryPath;
        return Fail(record);
    }

    std::vector<char> host(UrlPartBufferSize), path(UrlPartBufferSize);
    WinInet::URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host.data();
    parts.dwHostNameLength = static_cast<Win32::DWORD>(host.size());
    parts.lpszUrlPath = path.data();
    parts.dwUrlPathLength = static_cast<Win32::DWORD>(path.size());
    if (!WinInet::InternetCrackUrlA(record.Url.c_str(), 0, 0, &parts)) return Fail(record);
    const bool secure = parts.nScheme == WinInet::INTERNET_SCHEME_HTTPS;
    if (!secure && parts.nScheme != WinInet::INTERNET_SCHEME_HTTP) return Fail(record);
    record.Host = host.data();
    record.Path = path.data();
    record.Port = parts.nPort;

    const char* postData = nullptr;
    if (!record.IsPost) {
        record.Verb = "GET";
        record.Headers = "Accept: */*\r\n\r\n";
    } else {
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
        postData = record.PostBody.c_str();
    }

    record.LastHttpStatus = -1;

    Win32::DWORD access = WinInet::INTERNET_OPEN_TYPE_PROXY;
    if (record.ProxyText.empty()) access = WinInet::INTERNET_OPEN_TYPE_PRECONFIG;
    if (record.ProxyText == "NO") access = WinInet::INTERNET_OPEN_TYPE_DIRECT;
    WinInet::HINTERNET internet = WinInet::InternetOpenA(
        UserAgent, access, access == WinInet::INTERNET_OPEN_TYPE_PROXY ? record.ProxyText.c_str() : nullptr,
        nullptr, 0);
    if (internet == nullptr) {
        record.ErrorLine1 =
            FormatText(TranslateUiText(u"ファイル %s のダウンロードに失敗しました"), record.FileName.c_str());
        record.ErrorLine2 = record.Url;
        return Fail(record);
    }
    if (!Publish(record, record.Internet, internet)) return Fail(record);

    WinInet::HINTERNET connection = WinInet::InternetConnectA(
        internet, record.Host.c_str(), record.Port, nullptr, nullptr, WinInet::INTERNET_SERVICE_HTTP, 0, 0);
    if (connection == nullptr || !Publish(record, record.Connection, connection)) return Fail(record);
    WinInet::HINTERNET request =
        WinInet::HttpOpenRequestA(connection, record.Verb.c_str(), record.Path.c_str(), nullptr, nullptr,
                                  nullptr, secure ? HttpsRequestFlags : HttpRequestFlags, 0);
    if (request == nullptr || !Publish(record, record.Request, request)) return Fail(record);
    if (!WinInet::HttpSendRequestA(
            request, record.Headers.c_str(), static_cast<Win32::DWORD>(record.Headers.size()),
            const_cast<char*>(postData),
            postData != nullptr ? static_cast<Win32::DWORD>(record.PostBody.size()) : 0))
        return Fail(record);

    Win32::DWORD status = 0;
    Win32::DWORD statusSize = sizeof status;
    if (!WinInet::HttpQueryInfoA(request, WinInet::HTTP_QUERY_STATUS_CODE | WinInet::HTTP_QUERY_FLAG_NUMBER,
                                 &status, &statusSize, nullptr))
        return Fail(record);
    record.LastHttpStatus = ClampToInt32(status);
    if (status != 200) return Fail(record);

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
        if (!record.ReadStatus || record.Body.size() + got > g_DownloadBodyLimit) {
            record.ErrorLine1 =
                FormatText(TranslateUiText(u"ファイル %s のダウンロードが途中中断されてしまいました"),
                           record.FileName.c_str());
            return Fail(record);
        }
        if (got == 0) break;
        UpdateProgress(record, got);
        record.Body.insert(record.Body.end(), record.ReadBuffer.begin(), record.ReadBuffer.begin() + got);
    }

    if (record.ContentVariable > 0) {
        // The body as a zero-terminated text.
        const auto end = std::find(record.Body.begin(), record.Body.end(), '\0');
        std::string text(record.Body.begin(), end);
        record.ContentText =
            record.ConvertContent ? LocaleBytesToUtf8String(record.ContentLocale, text) : text;
    }

    // The body, flushed; the file stays held (and locked) until it has been used.
    if (!record.ContentOnly && !record.TemporaryFile.Fill(record.Body.data(), record.Body.size())) {
        record.ErrorLine1 =
            FormatText(TranslateUiText(u"ファイル %s のダウンロードに失敗しました"), record.FileName.c_str());
        record.ErrorLine2 = record.Url;
        return Fail(record);
    }

    record.Body = {};
    CloseHandles(record);
    if (record.CancelRequested) {
        record.TemporaryFile.Discard();
        return Fail(record);
    }

    std::string target = record.Destination;
    if (target.ends_with('/') || target.ends_with('\\')) target += record.FileName;

    if (record.ContentVariable == DownloadExtractsZip) {
        std::string refusedFile;
        GameFileName refusal = GameFileName::Free;
        const bool extracted =
            !record.ContentOnly && ExtractZipFile(record.TemporaryPath, record.Destination + "\\",
                                                  record.ContentLocale.c_str(), &refusedFile, &refusal);
        record.TemporaryFile.Discard();
        if (refusal != GameFileName::Free) {
            record.ErrorLine1 = GameFileNameRefusal(refusal);
            record.ErrorLine2 = refusedFile;
            record.ErrorLine3 = record.EventLocation;
        }
        record.Result = extracted ? 1 : -1;
        return 0;
    }
    if (record.ContentOnly) {
        record.Result = 1;
        return 0;
    }
    if (Win32::CopyFileW(Utf8ToWideString(record.TemporaryPath).c_str(), Utf8ToWideString(target).c_str(),
                         Win32::FALSE)) {
        record.TemporaryFile.Discard();
        record.Result = 1;
        return 0;
    }
    // Shown as it stands, untranslated.
    record.ErrorLine1 =
        "[ダウンロード] "
        "ファイルがダウンロードできませんでした。以下のファイルが読み取り専用になっていないかご確認"
        "下さい。";
    record.ErrorLine2 = target;
    record.TemporaryFile.Discard();
    return Fail(record);
}
