// Fuzz target: the download's URL and response handling. The first byte chooses the request (GET or
// POST, the body kept as text in a string variable or not, converted from the game's code page or
// not); the rest is split at each zero byte into the URL, the POST body (with its optional
// "<<CONTENT>>type<<CONTENT_END>>"), the answer to the first request and the answer to every later
// one (a redirect's). The URL's file name is taken and the URL is split with buffers of several
// sizes; then the download worker runs on the calling thread, through the WinINet stand-in and
// libcurl, with a proxy that is a server of this process on the loopback interface: every request
// of any URL, redirects included, reaches it, and it answers with the input's bytes. No request
// leaves the machine.
#include "data_fuzz_support.h"

#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "interpreter/Download.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

struct Answers {
    std::mutex Lock;
    std::string First, Later;
    int Served = 0;
};

Answers& TheAnswers() {
    static Answers answers;
    return answers;
}

// The bytes the request announces after its head (Content-Length), at most a limit.
std::size_t AnnouncedBody(std::string_view head) {
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::min<std::size_t>(std::strtoul(lower.c_str() + at + 17, nullptr, 10), 1 << 20);
}

// Reads the request (its head and announced body), answers, closes its side and waits for the
// client to close, so that the answer is not cut by a reset.
void Serve(int client) {
    timeval timeout{2, 0};
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string request;
    char buffer[4096];
    std::size_t headEnd = std::string::npos;
    while (headEnd == std::string::npos && request.size() < (64u << 10)) {
        const ssize_t got = recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
        headEnd = request.find("\r\n\r\n");
    }
    if (headEnd != std::string::npos) {
        std::size_t wanted = headEnd + 4 + AnnouncedBody(std::string_view(request).substr(0, headEnd));
        while (request.size() < wanted) {
            const ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
    }
    std::string answer;
    {
        Answers& answers = TheAnswers();
        std::lock_guard guard(answers.Lock);
        answer = answers.Served++ == 0 ? answers.First : answers.Later;
    }
    for (std::size_t sent = 0; sent < answer.size();) {
        const ssize_t put = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) break;
        sent += static_cast<std::size_t>(put);
    }
    shutdown(client, SHUT_WR);
    while (recv(client, buffer, sizeof buffer, 0) > 0) {
    }
    close(client);
}

// The port of the process's server, started at first use; 0 when it cannot be.
int ServerPort() {
    static const int port = [] {
        const int listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, 16) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return 0;
        std::thread([listener] {
            for (;;) {
                const int client = accept(listener, nullptr, nullptr);
                if (client >= 0) Serve(client);
            }
        }).detach();
        return static_cast<int>(ntohs(address.sin_port));
    }();
    return port;
}

std::vector<std::string> Split(std::string_view rest) {
    std::vector<std::string> pieces;
    while (pieces.size() < 3) {
        const std::size_t at = rest.find('\0');
        if (at == std::string_view::npos) break;
        pieces.emplace_back(rest.substr(0, at));
        rest.remove_prefix(at + 1);
    }
    pieces.emplace_back(rest);
    pieces.resize(4);
    return pieces;
}

// The URL split with every part asked for in buffers of the given size, whole and by its length.
void CrackUrl(const std::string& url, std::size_t bufferSize) {
    std::vector<char> buffers[6];
    for (auto& buffer : buffers) buffer.resize(bufferSize);
    for (Win32::DWORD length : {Win32::DWORD{0}, static_cast<Win32::DWORD>(url.size())}) {
        // The length fields give each buffer's size and receive the part's length.
        const auto size = static_cast<Win32::DWORD>(bufferSize);
        WinInet::URL_COMPONENTSA parts{};
        parts.dwStructSize = sizeof parts;
        parts.lpszScheme = buffers[0].data();
        parts.dwSchemeLength = size;
        parts.lpszHostName = buffers[1].data();
        parts.dwHostNameLength = size;
        parts.lpszUserName = buffers[2].data();
        parts.dwUserNameLength = size;
        parts.lpszPassword = buffers[3].data();
        parts.dwPasswordLength = size;
        parts.lpszUrlPath = buffers[4].data();
        parts.dwUrlPathLength = size;
        parts.lpszExtraInfo = buffers[5].data();
        parts.dwExtraInfoLength = size;
        WinInet::InternetCrackUrlA(url.c_str(), length, 0, &parts);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const int port = [] {
        FuzzGameFolder();
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        return ServerPort();
    }();
    if (size == 0 || port == 0) return 0;
    const std::uint8_t options = data[0];
    const std::vector<std::string> pieces = Split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    const std::string& url = pieces[0];

    DownloadFileNameOfUrl(url);
    CrackUrl(url, 4096);
    CrackUrl(url, 1 + options % 16);

    {
        Answers& answers = TheAnswers();
        std::lock_guard guard(answers.Lock);
        answers.First = pieces[2];
        answers.Later = pieces[3];
        answers.Served = 0;
    }
    g_GameIniSettings.Proxy = "127.0.0.1";
    g_GameIniSettings.ProxyPort = std::to_string(port);
    // The record as the service sets it up for a download kept in memory.
    InitDownloadState();
    Game_DownloadState& record = g_DownloadState;
    record.Busy = true;
    record.Url = url;
    record.FileName = DownloadFileNameOfUrl(url);
    record.ContentOnly = true;
    record.IsPost = (options & 1) != 0;
    record.PostBody = pieces[1];
    record.ContentVariable = (options & 2) != 0 ? 3000001 : 0;
    record.ConvertContent = (options & 4) != 0;
    record.ContentLocale = GetDataLocaleName();
    RunDownloadWorker(record);
    AbortDownload("", "", "");
    return 0;
}
