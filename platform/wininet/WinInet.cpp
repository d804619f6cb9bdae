// WinINet stand-ins over libcurl. A request runs on the calling thread through
// a curl multi handle: HttpSendRequestA drives the transfer until the final
// response's headers are in, InternetReadFile until body bytes are buffered or
// the transfer ends. InternetCloseHandle from another thread marks the handle
// closed and wakes the waiting call, which then fails as cancelled; the objects
// themselves live on while a call still holds them.
#include "platform/wininet/WinInet.h"

#include "platform/loader/OnDemandLibrary.h"

// The option calls go through the function table: curl's checking macros would take their place.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace WinInet {

namespace {

// The libcurl functions the stand-ins call.
// clang-format off
#define CURL_FUNCTIONS(X) \
    X(curl_global_init) X(curl_easy_init) X(curl_easy_cleanup) X(curl_easy_setopt) X(curl_easy_getinfo) \
    X(curl_multi_init) X(curl_multi_cleanup) X(curl_multi_add_handle) X(curl_multi_remove_handle) \
    X(curl_multi_perform) X(curl_multi_poll) X(curl_multi_wakeup) X(curl_multi_info_read) \
    X(curl_slist_append) X(curl_slist_free_all)
// clang-format on

struct CurlFunctions {
    // The fields and the entry list below expand from the same CURL_FUNCTIONS list, so a function
    // added there gets both its slot and its lookup entry and the two cannot drift apart.
    CURL_FUNCTIONS(LOADER_TABLE_FIELD)
};

CurlFunctions Curl;

#define LOADER_TABLE Curl
const Loader::EntryPoint CurlEntries[] = {CURL_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const CurlFiles[] = {ZOLK_SONAME_CURL};

// Constant initialisation makes the object ready before any dynamic initialiser runs, so an early
// caller does not depend on the order in which globals are built.
constinit Loader::OnDemandLibrary CurlLibrary(CurlLibraryName, CurlFiles, CurlEntries);

// How long a connection may take to open, and how long a transfer may go without
// receiving a byte, before the request fails as timed out (WinINet's own defaults
// are of the same order).
constexpr long ConnectTimeoutSeconds = 60;
// Used with a low-speed limit of 1 byte per second: a transfer that stays below that for 60
// seconds ends as CURLE_OPERATION_TIMEDOUT, which ErrorOfResult turns into ERROR_INTERNET_TIMEOUT.
constexpr long StalledTransferSeconds = 60;
// One redirect more than this ends the transfer with CURLE_TOO_MANY_REDIRECTS, reported as
// ERROR_HTTP_REDIRECT_FAILED.
constexpr long RedirectLimit = 10;
// Longest wait of one poll; a close wakes it at once.
constexpr int PollMilliseconds = 1000;

enum class Kind { Session, Connection, Request };

// What the handle table stores for a handle. Ownership runs upwards: a request holds its
// connection and a connection its session through strong pointers, while Children points down with
// weak ones. Strong pointers both ways would form a cycle and nothing would ever be freed.
struct Object {
    explicit Object(Kind kind) : TheKind(kind) {}
    virtual ~Object() = default;
    // Lookup compares this before it casts down to the concrete type, so it has to match the class
    // that passes it to the constructor.
    const Kind TheKind;
    std::uintptr_t Handle = 0;
    // Set once, under the table's mutex, and not cleared again. It is atomic because the transfer
    // callbacks and Pump read it without taking that mutex.
    std::atomic<bool> Closed{false};
    // Handles made from this one (guarded by the table's mutex).
    std::vector<std::weak_ptr<Object>> Children;
};

struct Session final : Object {
    Session() : Object(Kind::Session) {}
    std::string Agent;
    DWORD AccessType = INTERNET_OPEN_TYPE_PRECONFIG;
    std::string Proxy;
};

struct Connection final : Object {
    Connection() : Object(Kind::Connection) {}
    std::shared_ptr<Session> Owner;
    std::string Host;
    // 0 means the default port. It stays 0 here because only the request's INTERNET_FLAG_SECURE
    // decides between 80 and 443, in SetUpTransfer.
    INTERNET_PORT Port = 0;
};

struct Request final : Object {
    Request() : Object(Kind::Request) {}
    // Runs when the last holder lets go, which may be a call still in progress after the handle
    // was closed. The order matters: the easy handle leaves the multi handle before either is
    // cleaned up, and the header list goes after the easy handle, because libcurl keeps a pointer
    // to the list instead of copying it. The function table is filled by then, since a request can
    // only descend from a session that InternetOpenA opened after loading libcurl.
    ~Request() override {
        if (Multi != nullptr && Easy != nullptr) Curl.curl_multi_remove_handle(Multi, Easy);
        if (Easy != nullptr) Curl.curl_easy_cleanup(Easy);
        if (Multi != nullptr) Curl.curl_multi_cleanup(Multi);
        Curl.curl_slist_free_all(HeaderList);
    }

    std::shared_ptr<Connection> Owner;
    std::string Verb;
    std::string Path;
    DWORD Flags = 0;

    // Used only by the thread that sends and reads; Multi is set under WakeMutex
    // so that a close on another thread can wake a poll on it.
    CURL* Easy = nullptr;
    CURLM* Multi = nullptr;
    std::mutex WakeMutex;
    curl_slist* HeaderList = nullptr;
    // Set at the first send and left set even when that send fails, so Easy, Multi and HeaderList
    // are created at most once per request.
    bool Sent = false;
    // The transfer has ended, well or badly, and Result holds the outcome. Pump does no more
    // network work once this is set.
    bool Done = false;
    CURLcode Result = CURLE_OK;

    // The response being received: its status and headers (a new status line
    // starts them again), and whether the final response's headers are complete.
    int Status = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    bool HeadersDone = false;

    // Body bytes received and not yet read.
    std::string Pending;
    // Offset of the first unread byte in Pending. Reading moves this offset instead of erasing
    // from the front of the string. With 10 bytes received and 4 read it is 4, and PendingSize()
    // gives 6.
    std::size_t PendingStart = 0;

    std::size_t PendingSize() const { return Pending.size() - PendingStart; }
};

std::mutex& TableMutex() {
    static std::mutex mutex;
    return mutex;
}
std::unordered_map<std::uintptr_t, std::shared_ptr<Object>>& Table() {
    static std::unordered_map<std::uintptr_t, std::shared_ptr<Object>> table;
    return table;
}
// Guarded by the table's mutex. Numbers count up from a nonzero start and are not handed out again
// after a close, so a stale handle fails in Lookup instead of reaching a newer object, and a valid
// handle is distinct from null.
std::uintptr_t g_NextHandle = 0x100;

// Guards the certificate path below, which one thread may set while another prepares a transfer.
std::mutex g_TrustMutex;
std::string g_ExtraTrustedCertificates;

// Opens libcurl and starts it, once; false when it is not there.
bool EnsureCurl() {
    if (!CurlLibrary.Load()) return false;
    static std::once_flag once;
    // libcurl's global start must not run twice at the same time; call_once makes concurrent first
    // sessions wait until it has finished.
    std::call_once(once, [] { Curl.curl_global_init(CURL_GLOBAL_DEFAULT); });
    return true;
}

// Folds only ASCII letters, whatever the locale, which suits header names, schemes and verbs. The
// size check comes first because std::equal gets no end for b and would otherwise read past it.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) {
                   return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

// Line ends are stripped only at the back, so a header line of just CR LF becomes empty;
// ReceiveHeader recognises the end of a header block by that.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// Registers obj as a child of parent (null for a session); null when the parent
// was closed meanwhile.
HINTERNET Register(const std::shared_ptr<Object>& object, const std::shared_ptr<Object>& parent) {
    // The lock covers both the check of the parent and the insertion. InternetCloseHandle marks
    // and collects under the same mutex, so a child is either in Children when its parent closes,
    // and is closed with it, or is refused here. Split into two locks, a child could stay in the
    // table under a closed parent.
    std::lock_guard guard(TableMutex());
    if (parent && parent->Closed.load()) {
        Win32::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return nullptr;
    }
    object->Handle = g_NextHandle++;
    Table().emplace(object->Handle, object);
    if (parent) parent->Children.push_back(object);
    return reinterpret_cast<HINTERNET>(object->Handle);
}

// Turns a handle into a strong pointer to its object. The caller holds that pointer for the whole
// call, so a close on another thread can take the object out of the table but cannot destroy it
// under the call. An unknown or closed handle and a handle of the wrong kind set different errors,
// and both give null.
template <class T> std::shared_ptr<T> Lookup(HINTERNET handle, Kind kind) {
    std::lock_guard guard(TableMutex());
    auto found = Table().find(reinterpret_cast<std::uintptr_t>(handle));
    if (found == Table().end()) {
        Win32::SetLastError(Win32::ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (found->second->TheKind != kind) {
        Win32::SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(found->second);
}

// Takes object and its descendants out of the table (the caller holds the mutex).
void CollectClosed(const std::shared_ptr<Object>& object, std::vector<std::shared_ptr<Object>>& closed) {
    object->Closed.store(true);
    Table().erase(object->Handle);
    closed.push_back(object);
    for (const auto& weak : object->Children) {
        if (auto child = weak.lock()) CollectClosed(child, closed);
    }
    object->Children.clear();
}

// Translates the result of an ended transfer into a WinINet error code. CURLE_OK arrives here when
// a transfer finished without complete final headers, and therefore counts as an invalid response.
DWORD ErrorOfResult(Request& request) {
    switch (request.Result) {
    case CURLE_OK:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_ABORTED_BY_CALLBACK:
        return ERROR_INTERNET_OPERATION_CANCELLED;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ERROR_INTERNET_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT:
        return ERROR_INTERNET_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT:
        return ERROR_INTERNET_TIMEOUT;
    case CURLE_PEER_FAILED_VERIFICATION: {
        // A chain that verifies but names another host leaves the verify result at 0.
        long verify = 0;
        Curl.curl_easy_getinfo(request.Easy, CURLINFO_SSL_VERIFYRESULT, &verify);
        return verify == 0 ? ERROR_INTERNET_SEC_CERT_CN_INVALID : ERROR_INTERNET_INVALID_CA;
    }
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
        return ERROR_INTERNET_SEC_CERT_ERRORS;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return ERROR_INTERNET_CONNECTION_RESET;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
        return ERROR_HTTP_INVALID_SERVER_RESPONSE;
    case CURLE_TOO_MANY_REDIRECTS:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ERROR_HTTP_REDIRECT_FAILED;
    default:
        return ERROR_INTERNET_CONNECTION_ABORTED;
    }
}

// ---- libcurl callbacks ----

std::size_t ReceiveBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    if (request->Closed.load()) return 0; // fails the transfer
    const std::size_t bytes = size * count;
    // Once everything has been read, the buffer starts again from the front; otherwise Pending
    // would keep every byte of the body until the request ends.
    if (request->PendingStart == request->Pending.size()) {
        request->Pending.clear();
        request->PendingStart = 0;
    }
    request->Pending.append(data, bytes);
    return bytes;
}

bool IsFollowedRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl calls this once for each header line, including the status line and the empty line that
// ends a block. With redirects or interim answers several blocks arrive in one transfer, and a new
// status line discards what the earlier block left.
std::size_t ReceiveHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* request = static_cast<Request*>(user);
    const std::size_t bytes = size * count;
    const std::string_view line = Trim(std::string_view(data, bytes));
    if (line.starts_with("HTTP/")) {
        request->Headers.clear();
        request->Status = 0;
        const std::size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            // Reads the digits after the first space: "HTTP/1.1 404 Not Found" goes 4, 40, 404.
            // The cap at 100000 keeps an endless run of digits from overflowing the int.
            for (std::size_t k = space + 1; k < line.size() && line[k] >= '0' && line[k] <= '9'; ++k)
                request->Status = std::min(request->Status * 10 + (line[k] - '0'), 100000);
        }
    } else if (line.empty()) {
        // The end of one response's headers: interim answers and redirects that
        // libcurl follows are not the final response.
        bool hasLocation = false;
        for (const auto& [name, value] : request->Headers) hasLocation |= EqualsNoCase(name, "Location");
        const bool interim = request->Status >= 100 && request->Status < 200;
        // A redirect status without a Location header gives libcurl nowhere to go, so that
        // response is the final one. A 302 with Location leaves HeadersDone false, and Pump
        // continues into the next response.
        if (!interim && !(IsFollowedRedirect(request->Status) && hasLocation)) request->HeadersDone = true;
    } else {
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos)
            request->Headers.emplace_back(std::string(Trim(line.substr(0, colon))),
                                          std::string(Trim(line.substr(colon + 1))));
    }
    return bytes;
}

// A nonzero return makes libcurl abort the transfer, so a close also takes effect during a long
// curl_multi_perform and not only between polls.
int ReportProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Request*>(user)->Closed.load() ? 1 : 0;
}

// Runs the transfer until ready() holds or it ends; false when the handle was
// closed meanwhile.
template <class Ready> bool Pump(Request& request, Ready ready) {
    // ready() is tested before any network work, so InternetReadFile hands out bytes it already
    // has without waiting. Data is therefore fetched only when the caller has used up what was
    // buffered.
    while (!ready() && !request.Done) {
        if (request.Closed.load()) return false;
        int running = 0;
        if (Curl.curl_multi_perform(request.Multi, &running) != CURLM_OK) {
            // A failure of the multi handle itself produces no completion message, so the end is
            // recorded by hand; without it the loop would go on polling a broken transfer.
            request.Done = true;
            request.Result = CURLE_RECV_ERROR;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = Curl.curl_multi_info_read(request.Multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                request.Done = true;
                request.Result = message->data.result;
            }
        }
        // Tested again after the callbacks have run, because curl_multi_perform may have delivered
        // the awaited data, and polling then would delay the caller for nothing.
        if (ready() || request.Done) break;
        Curl.curl_multi_poll(request.Multi, nullptr, 0, PollMilliseconds, nullptr);
    }
    // A close wins over success: even when ready() holds, a request closed in the meantime reports
    // cancellation.
    return !request.Closed.load();
}

// Splits the caller's header block at line feeds and adds each line that is not blank. "A: 1\r\nB:
// 2" gives two entries, as the last line needs no line end.
void AddHeaderLines(Request& request, std::string_view headers) {
    while (!headers.empty()) {
        const std::size_t end = headers.find('\n');
        const std::string_view line = Trim(headers.substr(0, end));
        if (!line.empty())
            request.HeaderList = Curl.curl_slist_append(request.HeaderList, std::string(line).c_str());
        // Without this exit, end + 1 would wrap round to 0, nothing would be removed and the loop
        // would not end.
        if (end == std::string_view::npos) break;
        headers.remove_prefix(end + 1);
    }
}

// Builds the URL and both curl handles for the one send of this request. On failure it leaves what
// it has created in the request, whose destructor releases it.
bool SetUpTransfer(Request& request, std::string_view headers, const void* body, DWORD bodyLength) {
    const Connection& connection = *request.Owner;
    const Session& session = *connection.Owner;
    const bool secure = (request.Flags & INTERNET_FLAG_SECURE) != 0;
    INTERNET_PORT port = connection.Port;
    if (port == 0) port = secure ? 443 : 80;
    const bool ipv6 = connection.Host.find(':') != std::string::npos;
    std::string url = secure ? "https://" : "http://";
    url += ipv6 ? "[" + connection.Host + "]" : connection.Host;
    url += ":" + std::to_string(port);
    url += request.Path.starts_with("/") ? request.Path : "/" + request.Path;

    CURL* easy = Curl.curl_easy_init();
    if (easy == nullptr) return false;
    request.Easy = easy;
    Curl.curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Keeps libcurl from using signals for its timeouts; signals act on the whole process, and
    // requests run on whichever thread calls.
    Curl.curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    Curl.curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect to any other scheme ends with CURLE_UNSUPPORTED_PROTOCOL, which ErrorOfResult
    // reports as a failed redirect.
    Curl.curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    Curl.curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    Curl.curl_easy_setopt(easy, CURLOPT_MAXREDIRS, RedirectLimit);
    Curl.curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, ConnectTimeoutSeconds);
    Curl.curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl.curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, StalledTransferSeconds);
    // Without this, a proxy's answer to CONNECT would reach ReceiveHeader, and its 200 would be
    // taken for the final response.
    Curl.curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (!session.Agent.empty()) Curl.curl_easy_setopt(easy, CURLOPT_USERAGENT, session.Agent.c_str());
    // With INTERNET_OPEN_TYPE_PRECONFIG neither branch applies, and libcurl follows the proxy
    // variables of the environment.
    if (session.AccessType == INTERNET_OPEN_TYPE_DIRECT) {
        Curl.curl_easy_setopt(easy, CURLOPT_PROXY, ""); // no proxy, whatever the environment says
    } else if (session.AccessType == INTERNET_OPEN_TYPE_PROXY) {
        Curl.curl_easy_setopt(easy, CURLOPT_PROXY, session.Proxy.c_str());
    }
    {
        std::lock_guard guard(g_TrustMutex);
        if (!g_ExtraTrustedCertificates.empty())
            Curl.curl_easy_setopt(easy, CURLOPT_CAINFO, g_ExtraTrustedCertificates.c_str());
    }

    AddHeaderLines(request, headers);
    // No "Expect: 100-continue" round trip before a body.
    request.HeaderList = Curl.curl_slist_append(request.HeaderList, "Expect:");
    // libcurl keeps only the pointer, so the list has to stay in the request until the easy handle
    // is gone.
    Curl.curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request.HeaderList);

    if (EqualsNoCase(request.Verb, "GET")) {
        Curl.curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (EqualsNoCase(request.Verb, "HEAD")) {
        Curl.curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (!EqualsNoCase(request.Verb, "POST"))
            Curl.curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.Verb.c_str());
        // The size has to be set before the copy: COPYPOSTFIELDS copies at once, and without a
        // known size it would stop at the first zero byte of a binary body.
        Curl.curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body ? bodyLength : 0));
        Curl.curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body ? static_cast<const char*>(body) : "");
    }

    Curl.curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, ReceiveBody);
    Curl.curl_easy_setopt(easy, CURLOPT_WRITEDATA, &request);
    Curl.curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, ReceiveHeader);
    Curl.curl_easy_setopt(easy, CURLOPT_HEADERDATA, &request);
    // Despite its name this option has to be 0 here, since libcurl calls the progress function
    // only when progress is not switched off.
    Curl.curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    Curl.curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, ReportProgress);
    Curl.curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &request);

    CURLM* multi = Curl.curl_multi_init();
    if (multi == nullptr) return false;
    {
        // InternetCloseHandle reads Multi under the same mutex. If it finds null there, the closed
        // mark is already set, and Pump sees it before its first poll.
        std::lock_guard guard(request.WakeMutex);
        request.Multi = multi;
    }
    return Curl.curl_multi_add_handle(multi, easy) == CURLM_OK;
}

// Copies one part of a cracked URL into the caller's buffer when one is given.
bool CopyUrlPart(std::string_view part, LPSTR buffer, DWORD& length) {
    if (buffer == nullptr) return true;
    if (part.size() + 1 > length) {
        length = static_cast<DWORD>(part.size() + 1);
        Win32::SetLastError(Win32::ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    // An empty part may have no characters at all to copy from.
    if (!part.empty()) std::memcpy(buffer, part.data(), part.size());
    buffer[part.size()] = '\0';
    length = static_cast<DWORD>(part.size());
    return true;
}

} // namespace

BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components) {
    if (url == nullptr || components == nullptr || components->dwStructSize != sizeof(URL_COMPONENTSA)) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return Win32::FALSE;
    }
    const std::string_view text = urlLength != 0 ? std::string_view(url, urlLength) : std::string_view(url);
    auto invalid = [] {
        Win32::SetLastError(ERROR_INTERNET_INVALID_URL);
        return Win32::FALSE;
    };
    const std::size_t schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos || schemeEnd == 0) return invalid();
    const std::string_view scheme = text.substr(0, schemeEnd);
    for (char c : scheme) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '+' || c == '-' || c == '.';
        if (!allowed) return invalid();
    }
    INTERNET_SCHEME kind = INTERNET_SCHEME_UNKNOWN;
    INTERNET_PORT port = 0;
    if (EqualsNoCase(scheme, "http")) {
        kind = INTERNET_SCHEME_HTTP;
        port = 80;
    } else if (EqualsNoCase(scheme, "https")) {
        kind = INTERNET_SCHEME_HTTPS;
        port = 443;
    }

    std::string_view rest = text.substr(schemeEnd + 3);
    const std::size_t fragment = rest.find('#');
    if (fragment != std::string_view::npos) rest = rest.substr(0, fragment);
    const std::size_t authorityEnd = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view path =
        authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);

    std::string_view user, password;
    // The last @ ends the user part, so an earlier one stays within it, while the first colon
    // splits name from password, so a password may contain colons.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        user = authority.substr(0, at);
        authority = authority.substr(at + 1);
        const std::size_t colon = user.find(':');
        if (colon != std::string_view::npos) {
            password = user.substr(colon + 1);
            user = user.substr(0, colon);
        }
    }
    std::string_view host = authority;
    std::string_view portText;
    if (authority.starts_with("[")) {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return invalid();
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return invalid();
            portText = after.substr(1);
        }
    } else {
        const std::size_t colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            portText = authority.substr(colon + 1);
        }
    }
    if (host.empty()) return invalid();
    if (!portText.empty()) {
        std::uint32_t value = 0;
        for (char c : portText) {
            if (c < '0' || c > '9') return invalid();
            value = value * 10 + static_cast<std::uint32_t>(c - '0');
            if (value > 65535) return invalid();
        }
        port = static_cast<INTERNET_PORT>(value);
    }

    std::string_view extra;
    // The query is split off only when the caller supplies a buffer for it; otherwise it stays at
    // the end of the path.
    if (components->lpszExtraInfo != nullptr) {
        const std::size_t query = path.find('?');
        if (query != std::string_view::npos) {
            extra = path.substr(query);
            path = path.substr(0, query);
        }
    }
    // Copying stops at the first part that does not fit. Parts before it are already written, and
    // the scheme and port fields below stay untouched.
    if (!CopyUrlPart(scheme, components->lpszScheme, components->dwSchemeLength) ||
        !CopyUrlPart(host, components->lpszHostName, components->dwHostNameLength) ||
        !CopyUrlPart(user, components->lpszUserName, components->dwUserNameLength) ||
        !CopyUrlPart(password, components->lpszPassword, components->dwPasswordLength) ||
        !CopyUrlPart(path, components->lpszUrlPath, components->dwUrlPathLength) ||
        !CopyUrlPart(extra, components->lpszExtraInfo, components->dwExtraInfoLength))
        return Win32::FALSE;
    components->nScheme = kind;
    components->nPort = port;
    return Win32::TRUE;
}

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags) {
    // Without its transfer library no session opens (and no other handle can be made).
    if (!EnsureCurl()) {
        Win32::SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return nullptr;
    }
    const bool proxyGiven = proxy != nullptr && *proxy != '\0';
    if ((accessType != INTERNET_OPEN_TYPE_PRECONFIG && accessType != INTERNET_OPEN_TYPE_DIRECT &&
         accessType != INTERNET_OPEN_TYPE_PROXY) ||
        (accessType == INTERNET_OPEN_TYPE_PROXY && !proxyGiven)) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->Agent = agent != nullptr ? agent : "";
    session->AccessType = accessType;
    if (accessType == INTERNET_OPEN_TYPE_PROXY) session->Proxy = proxy;
    return Register(session, nullptr);
}

HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT serverPort, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context) {
    auto session = Lookup<Session>(internet, Kind::Session);
    if (!session) return nullptr;
    if (service != INTERNET_SERVICE_HTTP || serverName == nullptr || *serverName == '\0') {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    // This strong pointer keeps the session's agent and proxy settings readable in SetUpTransfer,
    // even when the session is closed during a send.
    connection->Owner = session;
    connection->Host = serverName;
    connection->Port = serverPort;
    return Register(connection, session);
}

HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version,
                           LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context) {
    auto owner = Lookup<Connection>(connection, Kind::Connection);
    if (!owner) return nullptr;
    auto request = std::make_shared<Request>();
    request->Owner = owner;
    request->Verb = verb != nullptr && *verb != '\0' ? verb : "GET";
    request->Path = objectName != nullptr && *objectName != '\0' ? objectName : "/";
    request->Flags = flags;
    return Register(request, owner);
}

BOOL HttpSendRequestA(HINTERNET handle, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength) {
    auto request = Lookup<Request>(handle, Kind::Request);
    if (!request) return Win32::FALSE;
    if (request->Sent) {
        Win32::SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return Win32::FALSE;
    }
    request->Sent = true;
    std::string_view headerText;
    if (headers != nullptr)
        headerText = headersLength == static_cast<DWORD>(-1) ? std::string_view(headers)
                                                             : std::string_view(headers, headersLength);
    if (!SetUpTransfer(*request, headerText, optional, optionalLength)) {
        Win32::SetLastError(ERROR_INTERNET_INTERNAL_ERROR);
        return Win32::FALSE;
    }
    if (!Pump(*request, [&] { return request->HeadersDone; })) {
        Win32::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return Win32::FALSE;
    }
    // The transfer ended before a final response was complete, so its result decides the error. If
    // the headers did arrive and the transfer failed afterwards, the send succeeds and
    // InternetReadFile reports the failure.
    if (!request->HeadersDone) {
        Win32::SetLastError(ErrorOfResult(*request));
        return Win32::FALSE;
    }
    return Win32::TRUE;
}

BOOL HttpQueryInfoA(HINTERNET handle, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index) {
    auto request = Lookup<Request>(handle, Kind::Request);
    if (!request) return Win32::FALSE;
    if (bufferLength == nullptr) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return Win32::FALSE;
    }
    if (!request->HeadersDone) {
        Win32::SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
        return Win32::FALSE;
    }
    const bool asNumber = (infoLevel & HTTP_QUERY_FLAG_NUMBER) != 0;
    std::string value;
    switch (infoLevel & ~HTTP_QUERY_FLAG_NUMBER) {
    case HTTP_QUERY_STATUS_CODE:
        value = std::to_string(request->Status);
        break;
    case HTTP_QUERY_CONTENT_LENGTH: {
        bool found = false;
        // The loop does not stop at a match, so the last of several Content-Length headers counts.
        for (const auto& [name, text] : request->Headers) {
            if (EqualsNoCase(name, "Content-Length")) {
                value = text;
                found = true;
            }
        }
        if (!found) {
            Win32::SetLastError(ERROR_HTTP_HEADER_NOT_FOUND);
            return Win32::FALSE;
        }
        break;
    }
    default:
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return Win32::FALSE;
    }
    if (asNumber) {
        if (*bufferLength < sizeof(DWORD) || buffer == nullptr) {
            *bufferLength = sizeof(DWORD);
            Win32::SetLastError(Win32::ERROR_INSUFFICIENT_BUFFER);
            return Win32::FALSE;
        }
        DWORD number = 0;
        // Conversion stops at the first character that is not a digit, so "12 bytes" gives 12, and
        // text that does not start with a digit gives 0.
        for (char c : value) {
            if (c < '0' || c > '9') break;
            number = number * 10 + static_cast<DWORD>(c - '0');
        }
        std::memcpy(buffer, &number, sizeof number);
        *bufferLength = sizeof(DWORD);
        return Win32::TRUE;
    }
    return CopyUrlPart(value, static_cast<LPSTR>(buffer), *bufferLength) ? Win32::TRUE : Win32::FALSE;
}

BOOL InternetReadFile(HINTERNET handle, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead) {
    if (bytesRead == nullptr || (buffer == nullptr && bytesToRead != 0)) {
        Win32::SetLastError(Win32::ERROR_INVALID_PARAMETER);
        return Win32::FALSE;
    }
    *bytesRead = 0;
    auto request = Lookup<Request>(handle, Kind::Request);
    if (!request) return Win32::FALSE;
    if (!request->HeadersDone) {
        Win32::SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return Win32::FALSE;
    }
    if (!Pump(*request, [&] { return request->PendingSize() > 0; })) {
        Win32::SetLastError(ERROR_INTERNET_OPERATION_CANCELLED);
        return Win32::FALSE;
    }
    // Bytes that arrived before a failure are delivered first; the error below appears only once
    // the buffer is empty.
    if (request->PendingSize() > 0) {
        const std::size_t count = std::min<std::size_t>(bytesToRead, request->PendingSize());
        std::memcpy(buffer, request->Pending.data() + request->PendingStart, count);
        request->PendingStart += count;
        *bytesRead = static_cast<DWORD>(count);
        return Win32::TRUE;
    }
    if (request->Result != CURLE_OK) {
        Win32::SetLastError(ErrorOfResult(*request));
        return Win32::FALSE;
    }
    // Success with *bytesRead at 0 tells the caller that the body is complete.
    return Win32::TRUE;
}

BOOL InternetCloseHandle(HINTERNET handle) {
    // Declared outside the locked block so that the last references drop after the table's mutex
    // is released; a request's destructor cleans up curl handles and should not hold up other
    // handle calls.
    std::vector<std::shared_ptr<Object>> closed;
    {
        std::lock_guard guard(TableMutex());
        auto found = Table().find(reinterpret_cast<std::uintptr_t>(handle));
        if (found == Table().end()) {
            Win32::SetLastError(Win32::ERROR_INVALID_HANDLE);
            return Win32::FALSE;
        }
        // This has to be a copy and not a reference: CollectClosed erases the table entry that
        // found points to while it still uses the object.
        const std::shared_ptr<Object> object = found->second;
        CollectClosed(object, closed);
    }
    // Wake a call that waits on a closed request; it sees the mark and fails.
    for (const auto& object : closed) {
        if (object->TheKind != Kind::Request) continue;
        auto& request = static_cast<Request&>(*object);
        std::lock_guard guard(request.WakeMutex);
        // A wake-up sent just before the other thread starts to poll is not lost, as libcurl makes
        // the next poll return at once.
        if (request.Multi != nullptr) Curl.curl_multi_wakeup(request.Multi);
    }
    return Win32::TRUE;
}

} // namespace WinInet

namespace WinInet::Testing {

// Applies to transfers set up afterwards; a request already sent keeps the setting it started
// with. Null or an empty path leaves libcurl's own certificate file in place.
void SetExtraTrustedCertificates(const char* pemFile) {
    std::lock_guard guard(g_TrustMutex);
    g_ExtraTrustedCertificates = pemFile != nullptr ? pemFile : "";
}

// Counts table entries, so a closed object that a running call still holds is not included.
// Closing a session with one connection and one request lowers the count by 3.
int GetOpenHandleCount() {
    std::lock_guard guard(TableMutex());
    return static_cast<int>(Table().size());
}

} // namespace WinInet::Testing
