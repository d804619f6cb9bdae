// Downloads: a 4 MB file fetched from a server on this machine through the WinINet stand-in as
// the download worker reads it (4,096-byte reads), beside libcurl's own easy interface; and the
// extraction of a zip of 300 game files, ours (checks, folders, 81,920-byte chunks) beside a
// plain minizip loop.
#include "interpreter/Download.h"

#include "../tests/engine/interpreter/ZipWriter.h"
#include "tests/TestSupport/TempFolder.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <minizip/unzip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Game-like data: map and event text with runs of binary tables.
std::string GameData(std::size_t size, unsigned seed) {
    // The standard fixes this generator's sequence, and its raw output is used without a
    // distribution, so the same size and seed give the same bytes with any standard library.
    std::mt19937 random(seed);
    const char* words[] = {"MapEvent ", "Picture\\Face01.png ", "SE\\Cursor.ogg ", "\r\n", "0 0 0 1 ",
                           "Var[12] "};
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        // About one turn in eight adds a table of 64 bytes with values 0 to 15; the others add one
        // of the six words.
        if (random() % 8 == 0) {
            for (int i = 0; i < 64; ++i) out.push_back(static_cast<char>(random() % 16));
        } else {
            out += words[random() % 6];
        }
    }
    // The last piece may run up to 63 bytes past the size. Cutting it matters because the download
    // checks and the zip's byte count expect exactly the size asked for.
    out.resize(size);
    return out;
}

// An HTTP/1.1 server on 127.0.0.1 that answers every request with the same body and closes.
class LocalServer {
public:
    // The port is left at zero in the address, so the system picks a free one and getsockname
    // reads it back for the clients. The socket already listens before the thread starts, so a
    // client may connect as soon as the constructor returns.
    explicit LocalServer(std::string body) : body_(std::move(body)) {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 16);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~LocalServer() {
        // The order matters: the flag is set first, so that when shutdown wakes the thread waiting
        // in accept, the loop sees it and ends. The join must come before the members go, since
        // Serve uses them and destroying a joinable std::thread ends the program.
        stopping_ = true;
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/data.bin"; }
    int Port() const { return port_; }

private:
    // Clients are served one after another on the single thread: the next connection waits in the
    // listen queue until the current one is answered and closed.
    void Serve() {
        const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                 "\r\nConnection: close\r\n\r\n";
        while (!stopping_) {
            const int client = accept(listener_, nullptr, nullptr);
            // A failed accept, such as the one shutdown causes, goes back to the test of the flag.
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            // The search covers all the text received so far, so the blank line ending the headers
            // is found even when it is split over two reads. A GET has no body to read after it.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t count = recv(client, buffer, sizeof buffer, 0);
                if (count <= 0) break;
                request.append(buffer, static_cast<std::size_t>(count));
            }
            const std::string answer = head + body_;
            // One send may take only part of 4 MB, so the loop goes on from where it stopped.
            // MSG_NOSIGNAL turns writing to a closed connection into an error that ends the loop,
            // where SIGPIPE would end the whole process.
            for (std::size_t sent = 0; sent < answer.size();) {
                const ssize_t count = send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (count <= 0) break;
                sent += static_cast<std::size_t>(count);
            }
            close(client);
        }
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// 4 << 20 is 4,194,304 bytes; both download benchmarks compare the received body with it.
constexpr std::size_t DownloadSize = 4 << 20;

LocalServer& Server() {
    // Started by the first benchmark that asks for it and shared by both; its destructor stops the
    // thread at program exit.
    static LocalServer server(GameData(DownloadSize, 7));
    return server;
}

void BM_DownloadOurs(benchmark::State& state) {
    LocalServer& server = Server();
    // Both buffers outlive the iterations, and clear keeps the body's capacity, so after the first
    // pass the body no longer has to grow.
    std::vector<char> body, chunk(DownloadReadBufferSize);
    for (auto _ : state) {
        body.clear();
        using namespace WinInet;
        HINTERNET internet = InternetOpenA("ZOLK RPG EDITOR", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
        HINTERNET connection =
            InternetConnectA(internet, "127.0.0.1", static_cast<INTERNET_PORT>(server.Port()), nullptr,
                             nullptr, INTERNET_SERVICE_HTTP, 0, 0);
        HINTERNET request = HttpOpenRequestA(connection, "GET", "/data.bin", nullptr, nullptr, nullptr,
                                             INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0);
        const char headers[] = "Accept: */*\r\n\r\n";
        // The length leaves out the terminating zero of the array.
        HttpSendRequestA(request, headers, sizeof headers - 1, nullptr, 0);
        DWORD got = 0;
        // A successful read of zero bytes marks the end of the body, so both the result and the
        // count are tested. With 4,096-byte reads the file takes at least 1,024 of them.
        while (InternetReadFile(request, chunk.data(), static_cast<DWORD>(chunk.size()), &got) && got > 0)
            body.insert(body.end(), chunk.begin(), chunk.begin() + got);
        InternetCloseHandle(internet);
        if (body.size() != DownloadSize) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DownloadSize));
}
BENCHMARK(BM_DownloadOurs)->Name("download_4MB/ours")->Unit(benchmark::kMillisecond);

// libcurl's write callback: user is the pointer given as CURLOPT_WRITEDATA. It must return the
// full byte count, because libcurl takes any other number as a failed write and aborts the
// transfer.
std::size_t AppendBody(char* data, std::size_t size, std::size_t count, void* user) {
    static_cast<std::vector<char>*>(user)->insert(static_cast<std::vector<char>*>(user)->end(), data,
                                                  data + size * count);
    return size * count;
}

void BM_DownloadCurl(benchmark::State& state) {
    LocalServer& server = Server();
    std::vector<char> body;
    const std::string url = server.Url();
    for (auto _ : state) {
        body.clear();
        // A new handle per iteration keeps no connection from the one before, so connecting is
        // part of the time here as it is in BM_DownloadOurs.
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROXY, "");
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, AppendBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        // The result of the transfer is judged by this size alone, which also catches a transfer
        // that failed midway.
        if (body.size() != DownloadSize) state.SkipWithError("short body");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * DownloadSize));
}
BENCHMARK(BM_DownloadCurl)->Name("download_4MB/libcurl")->Unit(benchmark::kMillisecond);

// ---- Zip extraction ----

// The archive, and the folder the extractions write into: a temporary folder, or the folder
// ZOLK_BENCH_ZIP_FOLDER names (one on another file system: exFAT through FUSE, as on a USB stick).
struct ZipFixture {
    // Must stay declared before Root, whose initializer calls Folder.Path(): members are
    // initialized in the order of their declaration.
    const TestSupport::TempFolder Folder{"zolk-zip-bench"};
    const fs::path Root = [this] {
        const char* chosen = std::getenv("ZOLK_BENCH_ZIP_FOLDER");
        // A variable that is unset or empty falls back to the temporary folder.
        return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : Folder.Path();
    }();
    fs::path Zip;
    std::size_t Bytes = 0;
    // Writes 4 folder entries and then 300 files, so the entries are numbered 0 to 303.
    // BM_TakeBackOurs names the last of them by its number, so a change to these counts must be
    // made there too.
    ZipFixture() {
        std::vector<DownloadTest::ZipEntry> entries;
        std::mt19937 random(3);
        const char* folders[] = {"Data/Picture/", "Data/SE/", "Data/MapData/", "Data/BasicData/"};
        for (const char* folder : folders) entries.push_back({folder, ""});
        for (int k = 0; k < 300; ++k) {
            // Sizes run from 1,024 to 66,559 bytes.
            const std::size_t size = 1024 + random() % (64 * 1024);
            // The files go to the four folders in turn, 75 each: k = 5 becomes
            // "Data/SE/file5.dat". Using k as the seed gives each file its own content.
            entries.push_back({std::string(folders[k % 4]) + "file" + std::to_string(k) + ".dat",
                               GameData(size, static_cast<unsigned>(k)), true});
            // Counts unpacked sizes, so the reported rates are of extracted data and not of
            // archive bytes.
            Bytes += size;
        }
        Zip = Root / "pack.zip";
        // The stream is a temporary, closed at the end of this statement, so the archive is
        // completely written before a benchmark opens it.
        std::ofstream(Zip, std::ios::binary) << DownloadTest::MakeZip(entries);
    }
};

ZipFixture& Zips() {
    static ZipFixture fixture;
    return fixture;
}

void BM_ExtractOurs(benchmark::State& state) {
    ZipFixture& zips = Zips();
    const fs::path destination = zips.Root / "ours";
    for (auto _ : state) {
        // Emptying the folder is kept out of the time, and it makes each iteration create new
        // files; replacing existing ones is what BM_ExtractOverOurs measures.
        state.PauseTiming();
        fs::remove_all(destination);
        fs::create_directories(destination);
        state.ResumeTiming();
        if (!ExtractZipFile(zips.Zip.string(), destination.string() + "\\", "jpn_jpn.932"))
            state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zips.Bytes));
}
BENCHMARK(BM_ExtractOurs)->Name("zip_extract_300_files/ours")->Unit(benchmark::kMillisecond);

// A new folder of the name holding the archive's files: false when the extraction failed.
bool ExtractedIntoNewFolder(const ZipFixture& zips, const fs::path& destination) {
    // Removes what an earlier run may have left, which can happen when the folder is one chosen
    // through the environment. The callers do this before their timed loops.
    fs::remove_all(destination);
    fs::create_directories(destination);
    return ExtractZipFile(zips.Zip.string(), destination.string() + "\\", "jpn_jpn.932");
}

// The same archive over its own files, as a game's update replaces the files it gave before: each file
// replaced is kept until the extraction has ended well.
void BM_ExtractOverOurs(benchmark::State& state) {
    ZipFixture& zips = Zips();
    const fs::path destination = zips.Root / "over";
    if (!ExtractedIntoNewFolder(zips, destination)) state.SkipWithError("extraction failed");
    // Nothing is reset between iterations: each extraction leaves the same set of files, which the
    // next one replaces.
    for (auto _ : state) {
        if (!ExtractZipFile(zips.Zip.string(), destination.string() + "\\", "jpn_jpn.932"))
            state.SkipWithError("extraction failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zips.Bytes));
}
BENCHMARK(BM_ExtractOverOurs)->Name("zip_extract_300_files_over_them/ours")->Unit(benchmark::kMillisecond);

// The same, stopped by a quit at its last entry: the time from the mark to the extraction's return,
// in which every file written goes again and each file it replaced takes its place back, the cost a
// quit or reset pays before the player goes on or ends.
void BM_TakeBackOurs(benchmark::State& state) {
    ZipFixture& zips = Zips();
    const fs::path destination = zips.Root / "stopped";
    if (!ExtractedIntoNewFolder(zips, destination)) state.SkipWithError("extraction failed");
    // Static, so that the hook, a lambda without captures, can reach both variables.
    static std::atomic<bool> cancel{false};
    static std::chrono::steady_clock::time_point marked;
    SetZipExtractionStepHook([](const ZipExtractionStep& step) {
        // Entry 303 is the last of 304, so the entries before it have been dealt with when the
        // mark is taken. If the number did not match an entry, cancel would stay false, the
        // extraction would succeed and the benchmark would report an error.
        if (step.Pass != ZipStep::Writing || step.Entry != 303 || step.Chunk != ZipAtEntry) return;
        marked = std::chrono::steady_clock::now();
        cancel = true;
    });
    for (auto _ : state) {
        // Must be cleared each time, or the next extraction would find itself already cancelled by
        // the previous one.
        cancel = false;
        // Success is the failure here: a stopped extraction has to return false.
        if (ExtractZipFile(zips.Zip.string(), destination.string() + "\\", "jpn_jpn.932", nullptr, -1,
                           nullptr, &cancel))
            state.SkipWithError("the extraction was not stopped");
        // Only the time since the mark is reported; the extraction up to the last entry is left
        // out. This value counts because the registration asks for UseManualTime.
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - marked).count());
    }
    // The hook would otherwise stay set for later extractions in this process.
    SetZipExtractionStepHook(nullptr);
}
BENCHMARK(BM_TakeBackOurs)
    ->Name("zip_extract_300_files_over_them_taken_back/ours")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The plain loop over minizip: every entry written where its name says, without checks.
void BM_ExtractMinizip(benchmark::State& state) {
    // Uses the archive, the emptied folder and the pauses of BM_ExtractOurs, so the two times can
    // be set side by side.
    ZipFixture& zips = Zips();
    const fs::path destination = zips.Root / "minizip";
    std::vector<char> chunk(81920);
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(destination);
        fs::create_directories(destination);
        state.ResumeTiming();
        unzFile zip = unzOpen64(zips.Zip.c_str());
        // After the last entry unzGoToNextFile returns a status other than UNZ_OK, as it does on
        // an error, and the loop ends.
        for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
            // Room for 512 characters and the terminating zero; the longest name in this archive,
            // "Data/BasicData/file299.dat", has 26.
            char name[513];
            unz_file_info64 info;
            unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
            const fs::path path = destination / name;
            // A name ending in a slash is a folder entry with no data to read.
            if (std::string(name).ends_with('/')) {
                fs::create_directories(path);
                continue;
            }
            // Lets a file be written even if the archive had no entry for its folder; here the
            // folder entries come first, so the folder is already there.
            fs::create_directories(path.parent_path());
            unzOpenCurrentFile(zip);
            std::FILE* file = std::fopen(path.c_str(), "wb");
            // The read returns the byte count, zero at the end and a negative number on an error,
            // so both of the latter end the loop. The largest file here is smaller than the
            // buffer, so each takes one read with data and one that returns zero.
            for (int count;
                 (count = unzReadCurrentFile(zip, chunk.data(), static_cast<unsigned>(chunk.size()))) > 0;)
                std::fwrite(chunk.data(), 1, static_cast<std::size_t>(count), file);
            std::fclose(file);
            unzCloseCurrentFile(zip);
        }
        unzClose(zip);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * zips.Bytes));
}
BENCHMARK(BM_ExtractMinizip)->Name("zip_extract_300_files/minizip")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
