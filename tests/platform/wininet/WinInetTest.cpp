// The WinINet stand-in's own rules: URL splitting, handle checks and closing.

#include "platform/wininet/WinInet.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace WinInet;

struct Cracked {
    BOOL Ok;
    INTERNET_SCHEME Scheme;
    std::string Host;
    INTERNET_PORT Port;
    std::string Path;
};

// Splits a URL and returns the parts as strings. No buffer is given for the extra information, so
// a query stays in Path. The host size is passed on as stated, though the buffer holds 256, which
// lets a test claim a smaller one; it must not be larger than that.
Cracked Crack(const char* url, DWORD hostSize = 256) {
    // Zeroed, so that the results are valid empty strings even when the call fails before writing.
    char host[256] = {}, path[256] = {};
    URL_COMPONENTSA parts{};
    parts.dwStructSize = sizeof parts;
    parts.lpszHostName = host;
    parts.dwHostNameLength = hostSize;
    parts.lpszUrlPath = path;
    parts.dwUrlPathLength = sizeof path;
    const BOOL ok = InternetCrackUrlA(url, 0, 0, &parts);
    return {ok, parts.nScheme, host, parts.nPort, path};
}

TEST(WinInet, CrackUrlSplitsSchemeHostPortAndPath) {
    // A missing port comes from the scheme, 80 for http, and is 0 for a scheme that is not known,
    // whose URL is still split. User and password stay out of the host, an IPv6 address loses its
    // brackets, the fragment is dropped, and a query without a path becomes the path.
    const struct {
        const char* Url;
        INTERNET_SCHEME Scheme;
        const char* Host;
        INTERNET_PORT Port;
        const char* Path;
    } cases[] = {
        {"http://example.org/a/b.zip?x=1#top", INTERNET_SCHEME_HTTP, "example.org", 80, "/a/b.zip?x=1"},
        {"HTTPS://user:pw@127.0.0.1:8443/", INTERNET_SCHEME_HTTPS, "127.0.0.1", 8443, "/"},
        {"http://[::1]:81/x", INTERNET_SCHEME_HTTP, "::1", 81, "/x"},
        {"http://host?q", INTERNET_SCHEME_HTTP, "host", 80, "?q"},
        {"ftp://host/file", INTERNET_SCHEME_UNKNOWN, "host", 0, "/file"},
    };
    for (const auto& c : cases) {
        const Cracked cracked = Crack(c.Url);
        ASSERT_TRUE(cracked.Ok) << c.Url;
        EXPECT_EQ(cracked.Scheme, c.Scheme) << c.Url;
        EXPECT_EQ(cracked.Host, c.Host) << c.Url;
        EXPECT_EQ(cracked.Port, c.Port) << c.Url;
        EXPECT_EQ(cracked.Path, c.Path) << c.Url;
    }
}

TEST(WinInet, CrackUrlRefusesMalformedUrlsAndSmallBuffers) {
    // In order: no scheme, an empty scheme, an empty host, a port above 65535, a port with a
    // letter, a space in the scheme and a bracket left open.
    for (const char* url : {"no scheme", "://host/", "http:///path", "http://host:99999/", "http://host:8x/",
                            "ht tp://host/", "http://[::1/"}) {
        EXPECT_FALSE(Crack(url).Ok) << url;
        EXPECT_EQ(Win32::GetLastError(), ERROR_INTERNET_INVALID_URL) << url;
    }
    // The name has 16 characters and needs 17 with its terminator. The URL is well formed, so the
    // error differs from the one above.
    EXPECT_FALSE(Crack("http://a-long-host-name/", 8).Ok);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INSUFFICIENT_BUFFER);
}

TEST(WinInet, CrackUrlGivesEveryAskedPartEvenWhenEmpty) {
    const struct {
        const char* Url;
        const char* User;
        const char* Password;
        const char* Path;
        const char* Extra;
    } cases[] = {
        {"http://host", "", "", "", ""},
        {"http://u:p@host/a?q=1", "u", "p", "/a", "?q=1"},
        {"http://@host?", "", "", "", "?"},
    };
    for (const auto& c : cases) {
        // Filled with a dash beforehand, so a buffer that the call left alone would not pass for
        // an empty part.
        char user[16] = "-", password[16] = "-", path[16] = "-", extra[16] = "-";
        URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        parts.lpszUserName = user;
        parts.dwUserNameLength = sizeof user;
        parts.lpszPassword = password;
        parts.dwPasswordLength = sizeof password;
        parts.lpszUrlPath = path;
        parts.dwUrlPathLength = sizeof path;
        // Asking for the extra information moves the query out of the path: /a?q=1 gives /a and
        // ?q=1. A lone question mark is kept there too.
        parts.lpszExtraInfo = extra;
        parts.dwExtraInfoLength = sizeof extra;
        ASSERT_TRUE(InternetCrackUrlA(c.Url, 0, 0, &parts)) << c.Url;
        EXPECT_STREQ(user, c.User) << c.Url;
        EXPECT_STREQ(password, c.Password) << c.Url;
        EXPECT_STREQ(path, c.Path) << c.Url;
        EXPECT_STREQ(extra, c.Extra) << c.Url;
        // The length goes in as the buffer's size and comes back as the text's length without the
        // terminator, so /a gives 2.
        EXPECT_EQ(parts.dwUserNameLength, std::string(c.User).size()) << c.Url;
        EXPECT_EQ(parts.dwUrlPathLength, std::string(c.Path).size()) << c.Url;
    }
}

TEST(WinInet, ClosingASessionClosesWhatWasMadeFromIt) {
    // Counts are compared with this starting value, so handles left open elsewhere do not disturb
    // them.
    const int before = Testing::GetOpenHandleCount();
    HINTERNET session = InternetOpenA("agent", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    ASSERT_NE(session, nullptr);
    HINTERNET connection =
        InternetConnectA(session, "127.0.0.1", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    ASSERT_NE(connection, nullptr);
    HINTERNET request = HttpOpenRequestA(connection, "GET", "/", nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(request, nullptr);
    // A handle of another kind is refused.
    EXPECT_EQ(InternetConnectA(request, "h", 80, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0), nullptr);
    EXPECT_EQ(Win32::GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
    // The three are session, connection and request; the refused call left no handle behind.
    EXPECT_EQ(Testing::GetOpenHandleCount(), before + 3);

    EXPECT_TRUE(InternetCloseHandle(session));
    EXPECT_EQ(Testing::GetOpenHandleCount(), before);
    char buffer[16];
    // Starts at 1, so the 0 checked below shows that the call sets it even when it fails.
    DWORD read = 1;
    EXPECT_FALSE(InternetReadFile(request, buffer, sizeof buffer, &read));
    EXPECT_EQ(read, 0u);
    EXPECT_EQ(Win32::GetLastError(), Win32::ERROR_INVALID_HANDLE);
    // The connection was closed along with its session, so closing it again is refused.
    EXPECT_FALSE(InternetCloseHandle(connection));
    // A proxy session needs its proxy.
    EXPECT_EQ(InternetOpenA("agent", INTERNET_OPEN_TYPE_PROXY, "", nullptr, 0), nullptr);
}

} // namespace
