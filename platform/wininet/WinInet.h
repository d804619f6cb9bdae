// Our own declarations of the WinINet functions that the engine's download
// calls, with only the types, constants and functions that it uses. They are
// implemented over libcurl in this folder.
//
// Handles are numbers looked up in a table, never reused, so a closed or stale
// handle is refused (ERROR_INVALID_HANDLE) instead of being followed. Closing a
// handle closes the handles made from it, and a call that is running on one of
// them on another thread ends at once with ERROR_INTERNET_OPERATION_CANCELLED.
//
// libcurl is opened at the first InternetOpenA (platform/loader); without it no
// session opens (ERROR_INTERNET_INTERNAL_ERROR).
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

namespace WinInet {

using Win32::BOOL;
using Win32::DWORD;
using Win32::LPCSTR;
using Win32::LPSTR;
using Win32::LPVOID;

using HINTERNET = void*;
using INTERNET_PORT = std::uint16_t;
using DWORD_PTR = std::uintptr_t;

// The name of libcurl for the loader's test hooks.
constexpr char CurlLibraryName[] = "libcurl";

// ---- Error codes (GetLastError) ----
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_INVALID_URL = 12005;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
constexpr DWORD ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038;
constexpr DWORD ERROR_INTERNET_INVALID_CA = 12045;
constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
constexpr DWORD ERROR_HTTP_HEADER_NOT_FOUND = 12150;
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;
constexpr DWORD ERROR_HTTP_REDIRECT_FAILED = 12156;

// ---- InternetCrackUrlA ----
enum INTERNET_SCHEME : int {
    INTERNET_SCHEME_UNKNOWN = -1,
    INTERNET_SCHEME_HTTP = 3,
    INTERNET_SCHEME_HTTPS = 4,
};

// A part is returned when its buffer is given (copied there, its length field
// giving the buffer's size in and the text's length out). Without an extra-info
// buffer the query stays in the URL path.
struct URL_COMPONENTSA {
    DWORD dwStructSize;
    LPSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPSTR lpszUserName;
    DWORD dwUserNameLength;
    LPSTR lpszPassword;
    DWORD dwPasswordLength;
    LPSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
};

BOOL InternetCrackUrlA(LPCSTR url, DWORD urlLength, DWORD flags, URL_COMPONENTSA* components);

// ---- Sessions, connections, requests ----
constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0; // the system's settings (the proxy variables)
constexpr DWORD INTERNET_OPEN_TYPE_DIRECT = 1;
constexpr DWORD INTERNET_OPEN_TYPE_PROXY = 3;
constexpr DWORD INTERNET_SERVICE_HTTP = 3;

constexpr DWORD INTERNET_FLAG_RELOAD = 0x80000000u;
constexpr DWORD INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000u;
constexpr DWORD INTERNET_FLAG_SECURE = 0x00800000u;

HINTERNET InternetOpenA(LPCSTR agent, DWORD accessType, LPCSTR proxy, LPCSTR proxyBypass, DWORD flags);
HINTERNET InternetConnectA(HINTERNET internet, LPCSTR serverName, INTERNET_PORT serverPort, LPCSTR userName,
                           LPCSTR password, DWORD service, DWORD flags, DWORD_PTR context);
HINTERNET HttpOpenRequestA(HINTERNET connection, LPCSTR verb, LPCSTR objectName, LPCSTR version,
                           LPCSTR referrer, LPCSTR* acceptTypes, DWORD flags, DWORD_PTR context);
// Sends the request and returns once the final response's headers have arrived
// (redirects are followed). headersLength (DWORD)-1: the headers are zero-terminated.
BOOL HttpSendRequestA(HINTERNET request, LPCSTR headers, DWORD headersLength, LPVOID optional,
                      DWORD optionalLength);

constexpr DWORD HTTP_QUERY_CONTENT_LENGTH = 5;
constexpr DWORD HTTP_QUERY_STATUS_CODE = 19;
constexpr DWORD HTTP_QUERY_FLAG_NUMBER = 0x20000000u;
// A header of the final response as text (its length without the terminator in
// *bufferLength), or with HTTP_QUERY_FLAG_NUMBER as a DWORD.
BOOL HttpQueryInfoA(HINTERNET request, DWORD infoLevel, LPVOID buffer, DWORD* bufferLength, DWORD* index);

// Reads body bytes; TRUE with 0 bytes read at the end of the body. A body that
// ends before its announced length, a lost connection or a cancel fail.
BOOL InternetReadFile(HINTERNET file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead);
BOOL InternetCloseHandle(HINTERNET handle);

} // namespace WinInet

namespace WinInet::Testing {

// Requests sent from now on trust the certificates of this file in place of the
// system's bundle (null or empty: the system's again).
void SetExtraTrustedCertificates(const char* pemFile);
// Handles open now (closed ones that a running call still uses are not counted).
int GetOpenHandleCount();

} // namespace WinInet::Testing
