// The download command and service against a local HTTP(S) server: files, text into a string
// variable, forms, zip files, errors, cancels, stalls, certificates and proxies, and a machine
// without the transfer library.

#include "interpreter/Download.h"

#include "core/FrameValues.h"
#include "core/InputState.h"
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "frame/ErrorReporter.h"
#include "frame/FunctionKeys.h"
#include "interpreter/InterpreterServices.h"
#include "platform/loader/OnDemandLibrary.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32Testing.h"
#include "world/RuntimeState.h"

#include "DownloadTestSupport.h"
#include "InterpreterTestSupport.h"

#include "tests/TestSupport/Descriptors.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/MountNamespace.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace {

using namespace DownloadTest;
using namespace InterpreterTest;

constexpr std::int32_t ContentOnly = 1;
constexpr std::int32_t WaitForDownload = 2;
constexpr std::int32_t PostFlag = 1 << 4;

// Bytes of every value, as a file of a game would hold them.
std::string SampleBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

class DownloadTestBase : public InterpreterFixture {
public:
    // The suite's tests share one plain server, serving one folder that each test starts empty: a
    // start of the server costs about a tenth of a second of processor time. It ends with the suite.
    static void SetUpTestSuite() {
        SharedSite() = std::make_unique<TestSupport::TempFolder>("zolk-download-site");
    }
    static void TearDownTestSuite() {
        SharedServer().reset();
        SharedSite().reset();
    }

protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        savedGameFolder_ = g_GameFolder;
        savedDataPath_ = g_DataPath;
        savedIni_ = g_GameIniSettings;
        savedLanguage_ = g_DataLanguage;
        savedFolder_ = fs::current_path();
        savedBodyLimit_ = g_DownloadBodyLimit;
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        game_ = scratch_.Path() / "game";
        site_ = SharedSite()->Path();
        for (const auto& entry : fs::directory_iterator(site_)) fs::remove_all(entry.path());
        fs::create_directories(game_);
        g_GameFolder = game_.string() + "/";
        g_GameIniSettings = GameIniSettings();
        g_DataLanguage = 0;
        InitDownloadState();
    }
    void TearDown() override {
        // A stalled answer of the shared server goes on and ends; a server of the test's own ends.
        if (SharedServer()) SharedServer()->Release();
        ownServer_.reset();
        server_ = nullptr;
        WaitForDownloadThread();
        PollDownload();
        InitDownloadState();
        g_DownloadProgress = DownloadProgress();
        WinInet::Testing::SetExtraTrustedCertificates(nullptr);
        fs::current_path(savedFolder_);
        g_GameFolder = savedGameFolder_;
        g_DataPath = savedDataPath_;
        g_GameIniSettings = savedIni_;
        g_DataLanguage = savedLanguage_;
        g_DownloadBodyLimit = savedBodyLimit_;
        Win32::Testing::SetFileHandlesGiven(true);
        InterpreterFixture::TearDown();
    }

    // The shared plain server, or, for HTTPS, a server of the test's own with the certificates.
    void StartServer(const std::vector<ServedCertificate>& certificates = {}) {
        std::unique_ptr<TestServer>& server = certificates.empty() ? SharedServer() : ownServer_;
        if (!server || !certificates.empty()) server = std::make_unique<TestServer>(site_, certificates);
        server_ = server.get();
        ASSERT_TRUE(server_->Running()) << "python3 could not start the test server";
    }
    std::string Url(const std::string& path) const { return server_->Url(path); }

    // Runs command 260 in common event 1 on runner_ for one frame.
    void Issue(const std::string& url, const std::string& destination, std::int32_t mode,
               std::int32_t contentVariable = 0, std::int32_t encoding = 0, const std::string& body = "") {
        SetCommonEvent(1, {Cmd({260, mode, contentVariable, encoding}, 0, {url, destination, body})});
        StartEventRunner(runner_, g_CommonEvents[1].Commands, -1, 1);
        g_CommandStepCount = 0;
        UpdateEventRunner(runner_);
    }
    // Polls as the frame does until the download is collected, then once more (the progress
    // mirror shows the state at the previous poll's end).
    void Finish() {
        ASSERT_TRUE(WaitUntil([] {
            PollDownload();
            return !g_DownloadState.Busy;
        }));
        PollDownload();
    }
    static std::int32_t SystemValue(std::int32_t n) { return g_VariableStore.ReadSystemValue(n); }
    std::vector<std::string> GameFiles() const { return ListFiles(game_); }

    const TestSupport::TempFolder scratch_{"zolk-download"};
    fs::path game_, site_;
    TestServer* server_ = nullptr;
    Game_EventRunner runner_;

private:
    static std::unique_ptr<TestServer>& SharedServer() {
        static std::unique_ptr<TestServer> server;
        return server;
    }
    static std::unique_ptr<TestSupport::TempFolder>& SharedSite() {
        static std::unique_ptr<TestSupport::TempFolder> site;
        return site;
    }

    std::unique_ptr<TestServer> ownServer_;
    std::string savedGameFolder_, savedDataPath_;
    GameIniSettings savedIni_;
    std::int32_t savedLanguage_ = 0;
    fs::path savedFolder_;
    std::size_t savedBodyLimit_ = 0;
};

using DownloadCommandTest = DownloadTestBase;

TEST(DownloadFileName, IsTheLastPartOfThePathBeforeTheQuery) {
    const struct {
        const char* Url;
        const char* Name;
    } cases[] = {
        {"http://host/a/b.zip?x=1", "b.zip"},
        {"http://host/a/b?c/d", "b"},
        {"http://host/dir/", "index.htm"},
        {"http://host", "host"},
        {"/only.txt", ""},
        {"no-slash", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(DownloadFileNameOfUrl(c.Url), c.Name) << c.Url;
}

TEST_F(DownloadCommandTest, RefusalsReportAndStartNothing) {
    const struct {
        const char* Url;
        const char* Destination;
        std::int32_t ContentVariable;
        int TestPlay;
        const char* Line1; // empty: no report
        const char* Line2;
    } cases[] = {
        {"ftp://host/file.zip", "", DownloadOpensBrowser, 0,
         "【ダウンロード】「http://」または「https://」から始まるURL以外を開くことはできません。",
         "ftp://host/file.zip"},
        {"http://127.0.0.1/a.zip", "/etc/", 0, 0,
         "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)", "/etc/"},
        {"http://127.0.0.1/a.zip", "..up/", 0, 1,
         "[ダウンロード] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。",
         "エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"},
        {"http://127.0.0.1/a.zip", "..up/", 0, 0, "", ""},
        {"http://www.zolk-rpg.jp/a.zip", "", 0, 0, "公式サイトのURLには接続できません",
         "URL : http://www.zolk-rpg.jp/a.zip"},
        {"/a.zip", "", 0, 0, "URLにファイル名が指定されていません", "URL : /a.zip"},
        {"http://127.0.0.1/a\\..\\..\\evil", "", 0, 0, "URLにファイル名が指定されていません",
         "URL : http://127.0.0.1/a\\..\\..\\evil"},
        // A file the player writes and keeps, and a folder in the place of a temporary of the player's.
        {"http://127.0.0.1/DebugLog.txt", "", 0, 0,
         "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。",
         "DebugLog.txt"},
        {"http://127.0.0.1/a.zip", ".zolk-new-0123456789abcdef/", DownloadExtractsZip, 0,
         "【ファイル操作】プレイヤーがファイルの書き込みに使う一時ファイルの名前のため使えません。",
         ".zolk-new-0123456789abcdef"},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        g_TestPlay = c.TestPlay;
        Issue(c.Url, c.Destination, WaitForDownload, c.ContentVariable);
        if (*c.Line1 == '\0') {
            EXPECT_TRUE(g_Reports.empty()) << c.Url;
        } else {
            ASSERT_EQ(g_Reports.size(), 1u) << c.Url;
            EXPECT_EQ(g_Reports[0].Line1, c.Line1);
            EXPECT_EQ(g_Reports[0].Line2, c.Line2);
        }
        EXPECT_FALSE(g_DownloadState.Busy) << c.Url;
        EXPECT_EQ(g_DownloadState.Thread, nullptr) << c.Url;
        // A waiting runner is never left waiting.
        EXPECT_EQ(runner_.DownloadWait, 0) << c.Url;
        EXPECT_EQ(GameFiles(), std::vector<std::string>{}) << c.Url;
    }
}

// Files arrive with their progress. What stands under a name a download would use: under its file
// name with "_tmp" (where a temporary of its own stood once) nothing is opened, truncated or
// deleted, whether the download ends whole or is cut short; under the target, a file or a FIFO is
// what the download replaces (never opened), and one of the game's own files in any form, or a
// folder, is refused and kept. The game's data stay whole, and no temporary is left. When no
// temporary can be made, the report names the one the download tried. One server for all.
TEST_F(DownloadCommandTest, FilesArriveWithTheirProgressAndTouchNothingElse) {
    const std::string bytes = SampleBytes(200000);
    TestSupport::WriteText(site_ / "data.bin", bytes, TestSupport::Folders::Made);
    const std::string body = SampleBytes(3000);
    TestSupport::WriteText(site_ / "payload.bin", body);
    StartServer();
    const struct {
        const char* Path;
        const char* Destination;
        const char* Written;
        std::int32_t Expected; // system value 44
    } arriving[] = {
        {"/files/data.bin?v=1", "dl/", "dl/data.bin", 200000},
        {"/nolength/data.bin", "dl/sub/", "dl/sub/data.bin", -1},
        {"/files/data.bin", "dl/other.bin", "dl/other.bin", 200000},
    };
    for (const auto& c : arriving) {
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        Issue(Url(c.Path), c.Destination, WaitForDownload);
        EXPECT_EQ(runner_.DownloadWait, 1);
        Finish();
        EXPECT_TRUE(g_Reports.empty()) << c.Path;
        EXPECT_EQ(TestSupport::ReadText(game_ / c.Written), bytes) << c.Path;
        EXPECT_EQ(SystemValue(43), 200000) << c.Path;
        EXPECT_EQ(SystemValue(44), c.Expected) << c.Path;
        EXPECT_EQ(SystemValue(48), 1) << c.Path;
        EXPECT_EQ(SystemValue(51), 200) << c.Path;
        if (c.Expected == -1) {
            EXPECT_EQ(SystemValue(47), 0) << c.Path;
        }
        // The temporary file is gone; the waiting runner goes on and ends.
        EXPECT_EQ(DataTest::TemporariesLeftIn(game_), std::vector<std::string>()) << c.Path;
        EXPECT_EQ(RunFrames(runner_, 2), 1) << c.Path;
    }
    EXPECT_EQ(WinInet::Testing::GetOpenHandleCount(), 0);

    const std::string savedDataFolder = g_DataFolder;
    g_DataFolder = "Data/";
    // The game folder is the player's, so that the links below stay inside it.
    SetProgramPath((game_ / "zolk").string());
    const std::string gameData = "Data/BasicData/Game.dat";
    const std::string interrupted = "ファイル 1000 のダウンロードが途中中断されてしまいました";
    const std::string gameOwn =
        "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。";
    const std::string folderName =
        "【ファイル操作】ファイルの名前ではなく、フォルダの名前が指定されています。";
    enum class Entry { File, LinkToGameData, HardLinkToGameData, Folder, Fifo };
    const struct {
        const char* Path; // served
        const char* Name; // the entry stands under it
        Entry Kind;
        std::string Line1; // the report, empty for none
        bool Downloaded;   // payload.bin holds the body
    } cases[] = {
        {"/files/payload.bin", "payload.bin_tmp", Entry::File, "", true},
        {"/files/payload.bin", "payload.bin_tmp", Entry::LinkToGameData, "", true},
        {"/files/payload.bin", "payload.bin_tmp", Entry::HardLinkToGameData, "", true},
        {"/files/payload.bin", "payload.bin_tmp", Entry::Folder, "", true},
        {"/files/payload.bin", "payload.bin_tmp", Entry::Fifo, "", true},
        {"/truncated/1000", "1000_tmp", Entry::LinkToGameData, interrupted, false},
        {"/files/payload.bin", "payload.bin", Entry::File, "", true},
        {"/files/payload.bin", "payload.bin", Entry::LinkToGameData, gameOwn, false},
        {"/files/payload.bin", "payload.bin", Entry::HardLinkToGameData, gameOwn, false},
        {"/files/payload.bin", "payload.bin", Entry::Folder, folderName, false},
        {"/files/payload.bin", "payload.bin", Entry::Fifo, "", true},
    };
    const auto describe = [](const fs::path& path) -> std::string {
        switch (fs::symlink_status(path).type()) {
        case fs::file_type::symlink:
            return "link to " + fs::read_symlink(path).string();
        case fs::file_type::directory:
            return "folder";
        case fs::file_type::fifo:
            return "FIFO";
        case fs::file_type::regular:
            return std::to_string(fs::hard_link_count(path)) + " names: " + TestSupport::ReadText(path);
        default:
            return "nothing";
        }
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Path) + " " + c.Name + " " + std::to_string(static_cast<int>(c.Kind)));
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        TestSupport::WriteText(game_ / gameData, "game data", TestSupport::Folders::Made);
        const fs::path entry = game_ / c.Name;
        switch (c.Kind) {
        case Entry::File:
            TestSupport::WriteText(entry, "the user's");
            break;
        case Entry::LinkToGameData:
            fs::create_symlink(gameData, entry);
            break;
        case Entry::HardLinkToGameData:
            fs::create_hard_link(game_ / gameData, entry);
            break;
        case Entry::Folder:
            fs::create_directory(entry);
            break;
        case Entry::Fifo:
            ASSERT_EQ(mkfifo(entry.c_str(), 0644), 0);
            break;
        }
        const std::string before = describe(entry);
        std::vector<std::string> files = GameFiles();
        if (c.Downloaded && c.Name != std::string("payload.bin")) files.push_back("payload.bin");
        std::sort(files.begin(), files.end());
        g_Reports.clear();
        Issue(Url(c.Path), "", WaitForDownload);
        Finish();
        if (c.Line1.empty()) {
            EXPECT_TRUE(g_Reports.empty()) << g_Reports[0].Line1;
        } else {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.Line1);
        }
        EXPECT_EQ(SystemValue(48), c.Downloaded ? 1 : -1);
        EXPECT_EQ(TestSupport::ReadText(game_ / gameData), "game data");
        if (c.Downloaded) {
            EXPECT_EQ(describe(game_ / "payload.bin"), "1 names: " + body);
        }
        if (!c.Downloaded || c.Name != std::string("payload.bin")) {
            EXPECT_EQ(describe(entry), before);
        }
        EXPECT_EQ(GameFiles(), files);
        EXPECT_EQ(RunFrames(runner_, 2), 1);
    }

    // A temporary that cannot be made (here, in a game folder that is missing) is reported with the
    // name the download tried, one of the whole-file writes' own.
    g_GameFolder = (game_ / "missing").string() + "/";
    g_Reports.clear();
    Issue(Url("/files/payload.bin"), "", WaitForDownload);
    Finish();
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "ネット接続エラー：一時ファイルが作成できませんでした");
    EXPECT_EQ(g_Reports[0].Line2, "アクセス制限などの設定をご確認ください");
    ASSERT_TRUE(g_Reports[0].Line3.starts_with(g_GameFolder)) << g_Reports[0].Line3;
    EXPECT_TRUE(Win32::IsTemporaryName(g_Reports[0].Line3.substr(g_GameFolder.size()))) << g_Reports[0].Line3;
    EXPECT_EQ(SystemValue(48), -1);
    SetProgramPath("");
    g_DataFolder = savedDataFolder;
}

TEST_F(DownloadCommandTest, TextGoesIntoAStringVariable) {
    // "あいう" in Shift-JIS, then a zero byte that ends the text.
    TestSupport::WriteText(site_ / "text.txt", std::string("\x82\xA0\x82\xA2\x82\xA4\0tail", 11),
                           TestSupport::Folders::Made);
    StartServer();
    Issue(Url("/files/text.txt"), "", ContentOnly, S + 3);
    Finish();
    EXPECT_EQ(Str(3), "あいう");
    EXPECT_EQ(GameFiles(), std::vector<std::string>{});
    // The this-common-event form names the running common event's own string variable.
    Issue(Url("/files/text.txt"), "", ContentOnly, 1600005);
    Finish();
    EXPECT_EQ(g_VariableStore.CommonSelfStrings[1][0], "あいう");
}

TEST_F(DownloadCommandTest, FormsArePostedWithTheirContentType) {
    StartServer();
    const struct {
        const char* Body;
        const char* Sent;
    } cases[] = {
        {"<<CONTENT>>text/plain<<CONTENT_END>>a=1", "POST\n/echo\ntext/plain\nZOLK RPG EDITOR\na=1"},
        {"a=1&b=2", "POST\n/echo\napplication/x-www-form-urlencoded\nZOLK RPG EDITOR\na=1&b=2"},
    };
    for (const auto& c : cases) {
        Issue(Url("/echo"), "", ContentOnly, S + 1, PostFlag, c.Body);
        Finish();
        EXPECT_EQ(Str(1), c.Sent);
    }
    Issue(Url("/echo"), "", ContentOnly, S + 1);
    Finish();
    EXPECT_EQ(Str(1), "GET\n/echo\n\nZOLK RPG EDITOR\n");
}

TEST_F(DownloadCommandTest, AnErrorStatusFailsWithoutAReport) {
    StartServer();
    Issue(Url("/status/404"), "dl/", WaitForDownload);
    Finish();
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_EQ(SystemValue(48), -1);
    EXPECT_EQ(SystemValue(51), 404);
    EXPECT_EQ(GameFiles(), std::vector<std::string>{});
    EXPECT_EQ(RunFrames(runner_, 2), 1);
}

// However a download fails, it leaves no folder it made: an error status (404, 500), a refused
// connection, a body cut short, no transfer library, a cancel by system value 48 and one by a reset
// or the shutdown (both cancel through WaitForDownloadThread) while the body arrives, for a file, a
// text and a zip file, each with a destination three folders deep. A download that failed and ended
// but was not collected yet when a reset or the shutdown comes leaves nothing from then on (no poll
// follows the shutdown) and ends as cancelled: no poll says why it failed. A folder of the game's own
// on the way ("Save/" where it stood before) stays, and so does "Kept/", an empty folder of the game's.
// However many folders it made: more than the limit of held folders (lowered here), for a destination
// and for a zip file of empty folders and a damaged entry. Where folders are told by their device and
// node alone (a file system without file handles), each is held open, as many as the
// limit allows; a folder past it is not made, and the download fails there, saying so. A download
// that ends well keeps its folders. Whatever a download held is let go when it ends.
TEST_F(DownloadCommandTest, AFailedDownloadLeavesNoFolderItMade) {
    TestSupport::WriteText(site_ / "x.bin", "downloaded", TestSupport::Folders::Made);
    std::vector<ZipEntry> folderEntries;
    for (int n = 0; n < 6; ++n) folderEntries.push_back({"f" + std::to_string(n) + "/", ""});
    folderEntries.push_back({"damaged.txt", "damaged"});
    // The last entry's local header damaged: it cannot be opened, so no file is written.
    std::string folders = MakeZip(folderEntries);
    folders[folders.rfind("PK\x03\x04") + 2] = 'X';
    TestSupport::WriteText(site_ / "folders.zip", folders);
    StartServer();
    // A port that refuses connections: bound while the test runs, never listening.
    const int refusing = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(refusing, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(refusing, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(refusing, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string refused =
        "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/files/x.bin";

    enum class End { Finished, CancelledBy48, CancelledByReset, EndedBeforeReset };
    const std::string file = "Save/new1/new2/x.bin";
    const struct {
        const char* Name;
        std::string Url;
        std::string Destination = "Save/new1/new2/x.bin";
        std::int32_t Mode = WaitForDownload;
        std::int32_t ContentVariable = 0;
        End How = End::Finished;
        bool SaveStood = false; // "Save/" is the game's own
        bool WithoutLibrary = false;
        bool Lasting = true; // folders are told by a lasting identity
        std::size_t HeldLimit = g_DownloadHeldFolderLimit;
        std::string Line1 = "";             // the report, empty for none
        std::string Line2 = "";             // checked when given
        std::vector<std::string> Left = {}; // what the download leaves of what it made
        std::int32_t Result = -1;
    } cases[] = {
        {.Name = "404", .Url = Url("/status/404")},
        {.Name = "404, Save/ stood", .Url = Url("/status/404"), .SaveStood = true},
        {.Name = "cancelled by system value 48", .Url = Url("/stall-body/1000"), .How = End::CancelledBy48},
        {.Name = "500", .Url = Url("/status/500")},
        {.Name = "refused connection", .Url = refused},
        {.Name = "cancelled by a reset or the shutdown, Save/ stood",
         .Url = Url("/stall-body/1000"),
         .How = End::CancelledByReset,
         .SaveStood = true},
        {.Name = "body cut short",
         .Url = Url("/truncated/1000/x.bin"),
         .Line1 = "ファイル x.bin のダウンロードが途中中断されてしまいました"},
        {.Name = "body cut short, then a reset or the shutdown before the poll",
         .Url = Url("/truncated/1000/x.bin"),
         .How = End::EndedBeforeReset},
        {.Name = "no transfer library",
         .Url = Url("/files/x.bin"),
         .WithoutLibrary = true,
         .Line1 = "ファイル x.bin のダウンロードに失敗しました"},
        {.Name = "text, 404",
         .Url = Url("/status/404"),
         .Mode = ContentOnly | WaitForDownload,
         .ContentVariable = S + 1},
        {.Name = "zip file, 500",
         .Url = Url("/status/500"),
         .Destination = "Save/new1/new2/",
         .ContentVariable = DownloadExtractsZip},
        {.Name = "404, more folders than are held", .Url = Url("/status/404"), .HeldLimit = 2},
        {.Name = "zip file of empty folders and a damaged entry, more folders than are held",
         .Url = Url("/files/folders.zip"),
         .Destination = "Save/new1/new2/",
         .ContentVariable = DownloadExtractsZip,
         .HeldLimit = 4,
         .Line1 = "ファイル folders.zip のダウンロードに失敗しました",
         .Line2 = "ZIPファイルが壊れているため、展開を途中で止めました: " + g_GameFolder +
                  "Save/new1/new2/damaged.txt"},
        {.Name = "404, told by holding", .Url = Url("/status/404"), .Lasting = false, .HeldLimit = 3},
        {.Name = "a folder past the held ones, told by holding",
         .Url = Url("/files/x.bin"),
         .Lasting = false,
         .HeldLimit = 2,
         .Line1 = "ファイル x.bin のダウンロードに失敗しました",
         .Line2 = "作るフォルダが多すぎて見分けられないため、ダウンロードを止めました: " + g_GameFolder +
                  "Save/new1/new2/"},
        {.Name = "zip file of empty folders, told by holding",
         .Url = Url("/files/folders.zip"),
         .Destination = "Save/new1/new2/",
         .ContentVariable = DownloadExtractsZip,
         .Lasting = false,
         .HeldLimit = 5,
         .Line1 = "ファイル folders.zip のダウンロードに失敗しました",
         .Line2 = "作るフォルダが多すぎて見分けられないため、ダウンロードを止めました: " + g_GameFolder +
                  "Save/new1/new2/f2/"},
        {.Name = "downloaded",
         .Url = Url("/files/x.bin"),
         .Left = {"Save/", "Save/new1/", "Save/new1/new2/", file},
         .Result = 1},
    };
    const std::size_t savedLimit = g_DownloadHeldFolderLimit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        fs::create_directory(game_ / "Kept");
        if (c.SaveStood) fs::create_directory(game_ / "Save");
        fs::remove(site_ / "release");
        fs::remove(site_ / "arrived-stall-body");
        std::vector<std::string> left = c.Left;
        left.push_back("Kept/");
        if (c.SaveStood) left.push_back("Save/");
        std::sort(left.begin(), left.end());
        left.erase(std::unique(left.begin(), left.end()), left.end());
        g_Reports.clear();
        g_DownloadHeldFolderLimit = c.HeldLimit;
        Win32::Testing::SetFileHandlesGiven(c.Lasting);
        Loader::Testing::SetLibraryMissing(WinInet::CurlLibraryName, c.WithoutLibrary);
        const std::size_t descriptors = TestSupport::OpenDescriptorCount();
        Issue(c.Url, c.Destination, c.Mode, c.ContentVariable);
        if (c.How == End::Finished) {
            Finish();
        } else if (c.How == End::EndedBeforeReset) {
            ASSERT_TRUE(WaitUntil([] {
                Win32::DWORD code = 0;
                return Win32::GetExitCodeThread(g_DownloadState.Thread, &code) && code != Win32::STILL_ACTIVE;
            }));
            WaitForDownloadThread();
            EXPECT_EQ(GameFiles(), left);
            EXPECT_EQ(TestSupport::OpenDescriptorCount(), descriptors);
            Finish();
        } else {
            ASSERT_TRUE(WaitUntil([] {
                PollDownload();
                return SystemValue(43) == 1000;
            }));
            if (c.How == End::CancelledBy48) {
                g_VariableStore.StoreVariableInt(9000048, -1);
            } else {
                WaitForDownloadThread();
            }
            server_->Release();
        }
        Loader::Testing::SetLibraryMissing(WinInet::CurlLibraryName, false);
        Win32::Testing::SetFileHandlesGiven(true);
        g_DownloadHeldFolderLimit = savedLimit;
        EXPECT_FALSE(g_DownloadState.Busy);
        EXPECT_EQ(SystemValue(48), c.Result);
        if (c.Line1.empty()) {
            EXPECT_TRUE(g_Reports.empty()) << g_Reports[0].Line1;
        } else {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.Line1);
            if (!c.Line2.empty()) {
                EXPECT_EQ(g_Reports[0].Line2, c.Line2);
            }
        }
        EXPECT_EQ(GameFiles(), left);
        EXPECT_EQ(TestSupport::OpenDescriptorCount(), descriptors);
        EXPECT_EQ(runner_.DownloadWait, 0);
    }
    close(refusing);
}

// A failed download removes no folder of the game's own: while it runs, the game removes the folder
// the download made for its destination and makes it again under its name (on ext4 the new folder
// takes the removed one's node number, unless the removed one is still held). The game's folder stays,
// and so does the folder made around it, which holds it, whether the download fails by refusing what
// it received (no zip file) or by losing its connection (a body cut short); whether the download tells
// its folders by a lasting identity or, where there is none, by holding them.
TEST_F(DownloadCommandTest, AFailedDownloadKeepsAFolderTheGameMadeAgainWhereOneItMadeStood) {
    TestSupport::WriteText(site_ / "pack.zip", "<html>not a zip file</html>", TestSupport::Folders::Made);
    StartServer();
    const struct {
        const char* Name;
        const char* Path;
        std::int32_t ContentVariable;
        const char* Arrived;
    } cases[] = {
        {"no zip file", "/held/pack.zip", DownloadExtractsZip, "held"},
        {"body cut short", "/stall-body/1000", 0, "stall-body"},
    };
    for (const bool lasting : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (lasting ? ", lasting identities" : ", held"));
            for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
            for (const char* name : {"release", "arrived-held", "arrived-stall-body"})
                fs::remove(site_ / name);
            const std::size_t descriptors = TestSupport::OpenDescriptorCount();
            Win32::Testing::SetFileHandlesGiven(lasting);
            Issue(Url(c.Path), "Save/new1/", WaitForDownload, c.ContentVariable);
            ASSERT_TRUE(WaitUntil([&] { return server_->Arrived(c.Arrived); }));
            fs::remove(game_ / "Save/new1");
            fs::create_directory(game_ / "Save/new1");
            server_->Release();
            Finish();
            Win32::Testing::SetFileHandlesGiven(true);
            EXPECT_EQ(SystemValue(48), -1);
            EXPECT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(GameFiles(), (std::vector<std::string>{"Save/", "Save/new1/"}));
            EXPECT_EQ(TestSupport::OpenDescriptorCount(), descriptors);
            g_Reports.clear();
        }
    }
}

// A folder of the destination that cannot be made fails the download at once, before anything is
// asked of the server, said as a write of the file there says its reason (a read-only folder as the
// file straight into it), and leaves no folder it made: a file where a folder is needed; with file
// systems of the test's own (root), a read-only folder, a file system without free nodes (after two folders
// made on it) and one without file handles, where a folder past the held ones could not be told apart. Each
// report says only what its own download's failure says. The game goes on. A text, which lands in no
// folder, arrives all the same.
TEST_F(DownloadCommandTest, AFolderThatCannotBeMadeFailsTheDownloadBeforeItsBody) {
    TestSupport::WriteText(site_ / "x.bin", "downloaded", TestSupport::Folders::Made);
    TestSupport::WriteText(game_ / "Kept/file", "kept", TestSupport::Folders::Made);
    StartServer();
    // The download's result, whether the runner still waits and whether the server was asked, the
    // report and the game's files.
    const auto attempt = [&](const std::string& destination) {
        fs::remove(site_ / "requests");
        g_Reports.clear();
        Issue(Url("/files/x.bin"), destination, WaitForDownload);
        Finish();
        std::string said = "result " + std::to_string(SystemValue(48)) + ", wait " +
                           std::to_string(runner_.DownloadWait) +
                           (fs::exists(site_ / "requests") ? ", asked" : "") + "\n";
        for (const auto& report : g_Reports)
            said += report.Line1 + "\n" + report.Line2 + "\n" + report.Line3 + "\n";
        for (const std::string& file : GameFiles()) said += file + "\n";
        return said;
    };
    const std::string failed = "result -1, wait 0\nファイル x.bin のダウンロードに失敗しました\n";
    const std::string location = "\n処理地点:【コモンEv 1 行 0 】\n";
    EXPECT_EQ(attempt("Kept/file/new/x.bin"), failed + g_GameFolder +
                                                  "Kept/file/ (書き込みエラー: Not a directory)" + location +
                                                  "Kept/\nKept/file\n");
    EXPECT_EQ(RunFrames(runner_, 2), 1);
    // A text lands in no folder: it arrives all the same.
    Issue(Url("/files/x.bin"), "Kept/file/new/", ContentOnly | WaitForDownload, S + 1);
    Finish();
    EXPECT_EQ(SystemValue(48), 1);
    EXPECT_EQ(Str(1), "downloaded");

    if (geteuid() != 0) GTEST_SKIP() << "file systems of the test's own need root";
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        fs::remove_all(game_ / "Kept");
        for (const char* folder : {"ReadOnly", "Small", "Plain"}) fs::create_directory(game_ / folder);
        if (mount("tmpfs", (game_ / "ReadOnly").c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0 ||
            mount("tmpfs", (game_ / "Small").c_str(), "tmpfs", 0, "size=64k,nr_inodes=3") != 0 ||
            mount("ramfs", (game_ / "Plain").c_str(), "ramfs", 0, nullptr) != 0)
            return notMounted;
        // One after another: a report says only what its own download's failure says, whatever the
        // one before it said (the place of the command, which a read-only folder's report has not).
        std::string said = attempt("ReadOnly/x.bin");
        said += attempt("Small/a/b/c/x.bin");
        said += attempt("ReadOnly/new/x.bin");
        g_DownloadHeldFolderLimit = 2;
        return said + attempt("Plain/a/b/c/x.bin");
    });
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or file system of the test's own";
    const std::string standing = "Plain/\nReadOnly/\nSmall/\n";
    const std::string readOnly = "[ダウンロード] ファイルがダウンロードできませんでした。"
                                 "以下のファイルが読み取り専用になっていないかご確認下さい。\n";
    EXPECT_EQ(*said, "result -1, wait 0, asked\n" + readOnly + g_GameFolder + "ReadOnly/x.bin\n\n" +
                         standing + failed + "ハードディスク容量が足りませんでした: " + g_GameFolder +
                         "Small/a/b/c/" + location + standing + "result -1, wait 0\n" + readOnly +
                         g_GameFolder + "ReadOnly/new/\n\n" + standing + failed +
                         "作るフォルダが多すぎて見分けられないため、ダウンロードを止めました: " +
                         g_GameFolder + "Plain/a/b/c/" + location + standing);
}

TEST_F(DownloadCommandTest, WithoutItsTransferLibraryADownloadFailsAsAtAnUnreachableSite) {
    TestSupport::WriteText(site_ / "a.txt", "a", TestSupport::Folders::Made);
    StartServer();
    Loader::Testing::SetLibraryMissing(WinInet::CurlLibraryName, true);
    Issue(Url("/files/a.txt"), "dl/", WaitForDownload);
    Finish();
    Loader::Testing::SetLibraryMissing(WinInet::CurlLibraryName, false);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "ファイル a.txt のダウンロードに失敗しました");
    EXPECT_EQ(g_Reports[0].Line2, Url("/files/a.txt"));
    EXPECT_EQ(SystemValue(48), -1);
    EXPECT_EQ(GameFiles(), std::vector<std::string>{});
}

TEST_F(DownloadCommandTest, ZipFilesAreExtractedIntoTheDestination) {
    TestSupport::WriteText(site_ / "pack.zip",
                           MakeZip({{"dir/", ""}, {"dir/a.txt", "alpha", true}, {"b.txt", "beta"}}),
                           TestSupport::Folders::Made);
    TestSupport::WriteText(site_ / "evil.zip", MakeZip({{"ok.txt", "ok"}, {"../../evil.txt", "evil"}}),
                           TestSupport::Folders::Made);
    StartServer();
    Issue(Url("/files/pack.zip"), "ext/", WaitForDownload, DownloadExtractsZip);
    Finish();
    EXPECT_EQ(SystemValue(48), 1);
    EXPECT_EQ(GameFiles(), (std::vector<std::string>{"ext/", "ext/b.txt", "ext/dir/", "ext/dir/a.txt"}));
    EXPECT_EQ(TestSupport::ReadText(game_ / "ext/dir/a.txt"), "alpha");

    // A zip whose names leave the folder writes nothing and fails, leaving no folder it made.
    Issue(Url("/files/evil.zip"), "ext2/", WaitForDownload, DownloadExtractsZip);
    Finish();
    EXPECT_EQ(SystemValue(48), -1);
    for (const std::string& file : ListFiles(scratch_.Path()))
        EXPECT_FALSE(file.ends_with("evil.txt")) << file;
    EXPECT_EQ(GameFiles(), (std::vector<std::string>{"ext/", "ext/b.txt", "ext/dir/", "ext/dir/a.txt"}));

    // So does one that would replace a map of the game (in its data folder), and it says which file.
    const std::string savedData = g_DataFolder;
    g_DataFolder = "Data/";
    TestSupport::WriteText(site_ / "maps.zip", MakeZip({{"ok.txt", "ok"}, {"MapData/Map000.mps", "map"}}));
    g_Reports.clear();
    Issue(Url("/files/maps.zip"), "Data/", WaitForDownload, DownloadExtractsZip);
    Finish();
    g_DataFolder = savedData;
    EXPECT_EQ(SystemValue(48), -1);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1,
              "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。");
    EXPECT_EQ(g_Reports[0].Line2, g_GameFolder + "Data/MapData/Map000.mps");
    EXPECT_EQ(g_Reports[0].Line3, "処理地点:【コモンEv 1 行 0 】");
    EXPECT_EQ(GameFiles(), (std::vector<std::string>{"ext/", "ext/b.txt", "ext/dir/", "ext/dir/a.txt"}));

    // One whose entry is damaged stops there and says so, naming the entry, and takes back what it
    // wrote: nothing of it stays, the folders it made included.
    std::string damaged = MakeZip({{"ok.txt", "ok"}, {"sub/bad.txt", std::string(5000, 'b'), true}});
    damaged[38 + 30 + 11 + 2] ^= 0x55; // inside bad.txt's compressed data, after ok.txt's entry
    TestSupport::WriteText(site_ / "damaged.zip", damaged);
    g_Reports.clear();
    Issue(Url("/files/damaged.zip"), "ext3/", WaitForDownload, DownloadExtractsZip);
    Finish();
    EXPECT_EQ(SystemValue(48), -1);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "ファイル damaged.zip のダウンロードに失敗しました");
    EXPECT_EQ(g_Reports[0].Line2,
              "ZIPファイルが壊れているため、展開を途中で止めました: " + g_GameFolder + "ext3/sub/bad.txt");
    EXPECT_EQ(g_Reports[0].Line3, "処理地点:【コモンEv 1 行 0 】");
    EXPECT_EQ(GameFiles(), (std::vector<std::string>{"ext/", "ext/b.txt", "ext/dir/", "ext/dir/a.txt"}));
}

TEST_F(DownloadCommandTest, WritingMinusOneCancelsAStalledTransfer) {
    StartServer();
    Issue(Url("/stall-body/50000"), "dl/", WaitForDownload);
    // The server has sent half of the announced body and waits; so does the worker's read.
    ASSERT_TRUE(WaitUntil([] {
        PollDownload();
        return SystemValue(43) == 50000;
    }));
    EXPECT_EQ(SystemValue(44), 100000);
    EXPECT_EQ(SystemValue(48), 0);
    g_VariableStore.StoreVariableInt(9000048, -1);
    EXPECT_FALSE(g_DownloadState.Busy);
    EXPECT_EQ(SystemValue(48), -1);
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_EQ(runner_.DownloadWait, 0);
    EXPECT_EQ(GameFiles(), std::vector<std::string>{}); // the temporary file and the folder made are gone
    EXPECT_EQ(WinInet::Testing::GetOpenHandleCount(), 0);
    EXPECT_EQ(RunFrames(runner_, 2), 1);
}

TEST_F(DownloadCommandTest, AStalledServerKeepsTheServiceBusyUntilTheCancel) {
    StartServer();
    Issue(Url("/stall-headers"), "", ContentOnly | WaitForDownload, S + 2);
    ASSERT_TRUE(WaitUntil([&] { return server_->Arrived("stall-headers"); }));
    PollDownload();
    EXPECT_TRUE(g_DownloadState.Busy);

    // A second download is refused while the first runs; the first goes on.
    Game_EventRunner second;
    SetCommonEvent(2, {Cmd({260, 0, 0, 0}, 0, {"http://127.0.0.1/\\v[0].zip", "", ""})});
    StartEventRunner(second, g_CommonEvents[2].Commands, -1, 2);
    UpdateEventRunner(second);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "前のインターネット接続が未終了です、以下のURLに接続できませんでした");
    EXPECT_EQ(g_Reports[0].Line2, "http://127.0.0.1/\\v[0].zip");
    EXPECT_TRUE(g_DownloadState.Busy);
    EXPECT_EQ(g_DownloadState.Url, Url("/stall-headers"));

    WaitForDownloadThread();
    EXPECT_FALSE(g_DownloadState.Busy);
    EXPECT_EQ(SystemValue(48), -1);
    EXPECT_EQ(runner_.DownloadWait, 0);
    EXPECT_EQ(Str(2), "");
}

// Where the worker is held to meet a cancel (DownloadWorkerStep), and whether it got there.
struct WorkerHold {
    std::atomic<bool> Holds{false};
    std::atomic<DownloadWorkerStep> At{DownloadWorkerStep::LastLook};
    std::atomic<bool> Reached{false};
};
WorkerHold g_WorkerHold;

void HoldTheWorkerForTheCancel(DownloadWorkerStep step) {
    if (!g_WorkerHold.Holds || step != g_WorkerHold.At) return;
    g_WorkerHold.Reached = true;
    WaitUntil([] { return g_DownloadState.CancelRequested.load(); });
}

// Takes the worker's step hook away when a test that set it ends, however it ends.
struct WorkerStepHookRemoved {
    ~WorkerStepHookRemoved() { SetDownloadWorkerStepHook(nullptr); }
};

// A download that finishes as the reset to the title (F12) or the game's own cancel (a write of -1
// to system value 48) comes ends as cancelled, however the two meet: its worker had ended well before
// the cancel looked and no poll had collected it; it was running when the cancel looked and finished
// its last step before it saw the mark; or it saw the mark before its last step. For a text into a
// string variable, a file (its text also asked for) and a zip file. At once, and still after two
// more polls: idle, result -1, the variable untouched, the runner's wait released and forgotten,
// nothing said. What the download had put in place completely (the file landed, the zip extracted
// whole) stays; nothing else of it is left, no temporary and no part of a file.
TEST_F(DownloadCommandTest, ADownloadThatFinishesAsTheCancelComesEndsCancelled) {
    TestSupport::WriteText(site_ / "x.txt", "downloaded", TestSupport::Folders::Made);
    TestSupport::WriteText(site_ / "pack.zip",
                           MakeZip({{"a/", ""}, {"a/one.txt", "one"}, {"two.txt", "two", true}}));
    StartServer();
    const WorkerStepHookRemoved removed;
    SetDownloadWorkerStepHook(HoldTheWorkerForTheCancel);
    // The reset through the player's keys, as a frame takes F12 outside a modal wait; what it
    // changes is put back when the test ends.
    struct ResetUndone {
        const BasicGameInfo Info = g_BasicGameInfo;
        const Game_InputState Input = g_InputState;
        const std::int32_t Scene = g_RuntimeState.SceneIndex, Cause = g_TitleReturnCause;
        ~ResetUndone() {
            g_BasicGameInfo = Info;
            g_InputState = Input;
            g_RuntimeState.SceneIndex = Scene;
            g_TitleReturnCause = Cause;
            g_ResetFlag = 0;
        }
    } const undone;
    // True when it went back to the title; the scene and the reset flag are then put back, so that
    // the runner of the next case runs at once.
    const auto pressF12 = [] {
        const std::int32_t scene = g_RuntimeState.SceneIndex;
        g_GameIniSettings.F12_Reset = 1;
        g_BasicGameInfo.Settings.resize(std::max<std::size_t>(g_BasicGameInfo.Settings.size(), 40));
        g_BasicGameInfo.Settings[26] = 1; // the game lets F12 reset
        g_InputState = Game_InputState();
        g_InputState.F12Pressed = 1;
        HandleFunctionKeys(0);
        g_InputState = Game_InputState();
        const bool reset = g_RuntimeState.SceneIndex == 0 && g_ResetFlag == 1;
        g_RuntimeState.SceneIndex = scene;
        g_ResetFlag = 0;
        return reset;
    };

    enum class When { EndedBefore, FinishesAfterTheLook, SeesTheMarkFirst };
    const struct {
        const char* Name;
        When How;
    } timings[] = {
        {"ended before the cancel, not collected", When::EndedBefore},
        {"running when the cancel looks, finishing its last step before it sees the mark",
         When::FinishesAfterTheLook},
        {"seeing the mark before its last step", When::SeesTheMarkFirst},
    };
    const struct {
        const char* Name;
        const char* Path;
        const char* Destination;
        std::int32_t Mode;
        std::int32_t ContentVariable;
        std::string Landed; // the game folder once the download put everything in place
    } kinds[] = {
        {"a text", "/files/x.txt", "", ContentOnly | WaitForDownload, S + 1, ""},
        {"a file", "/files/x.txt", "dl/", WaitForDownload, S + 1, "dl/\ndl/x.txt: downloaded\n"},
        {"a zip file", "/files/pack.zip", "ext/", WaitForDownload, DownloadExtractsZip,
         "ext/\next/a/\next/a/one.txt: one\next/two.txt: two\n"},
    };
    enum class Route { Reset, SystemValue48 };
    // The game folder's entries, each file with its content.
    const auto files = [&] {
        std::string listed;
        for (const std::string& name : GameFiles()) {
            listed += name;
            if (!name.ends_with('/')) listed += ": " + TestSupport::ReadText(game_ / name);
            listed += "\n";
        }
        return listed;
    };
    // What the cancel must leave, seen from the game.
    const auto state = [&] {
        return std::string(g_DownloadState.Busy ? "busy" : "idle") + ", result " +
               std::to_string(SystemValue(48)) + ", variable \"" + Str(1) + "\", wait " +
               std::to_string(runner_.DownloadWait) + (g_DownloadState.WaitFlag != nullptr ? ", held" : "") +
               ", reports " + std::to_string(g_Reports.size()) + "\n" + files();
    };
    for (const Route route : {Route::Reset, Route::SystemValue48}) {
        for (const auto& timing : timings) {
            for (const auto& kind : kinds) {
                SCOPED_TRACE(std::string(route == Route::Reset ? "F12, " : "system value 48, ") + kind.Name +
                             ", " + timing.Name);
                for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
                g_Reports.clear();
                Str(1) = "untouched";
                g_WorkerHold.Holds = timing.How != When::EndedBefore;
                g_WorkerHold.At = timing.How == When::SeesTheMarkFirst ? DownloadWorkerStep::LastLook
                                                                       : DownloadWorkerStep::Succeeding;
                g_WorkerHold.Reached = false;
                Issue(Url(kind.Path), kind.Destination, kind.Mode, kind.ContentVariable);
                ASSERT_EQ(runner_.DownloadWait, 1);
                if (timing.How == When::EndedBefore) {
                    ASSERT_TRUE(WaitUntil([] {
                        Win32::DWORD code = 0;
                        return Win32::GetExitCodeThread(g_DownloadState.Thread, &code) &&
                               code != Win32::STILL_ACTIVE;
                    }));
                    ASSERT_EQ(g_DownloadState.Result, 1);
                } else {
                    ASSERT_TRUE(WaitUntil([] { return g_WorkerHold.Reached.load(); }));
                }
                if (route == Route::Reset) {
                    EXPECT_TRUE(pressF12());
                } else {
                    g_VariableStore.StoreVariableInt(9000048, -1);
                }
                const std::string expected = "idle, result -1, variable \"untouched\", wait 0, reports 0\n" +
                                             (timing.How == When::SeesTheMarkFirst ? "" : kind.Landed);
                EXPECT_EQ(state(), expected);
                PollDownload();
                PollDownload();
                EXPECT_EQ(state(), expected);
                EXPECT_EQ(WinInet::Testing::GetOpenHandleCount(), 0);
            }
        }
    }
}

// A body cut short is said as interrupted; the folder the download made goes, as for any failure.
// (A body past the limit is refused: ARefusedDownloadSaysWhyAndLeavesNoFolderItMade.)
TEST_F(DownloadCommandTest, ACutBodyIsReportedAsInterrupted) {
    StartServer();
    Issue(Url("/truncated/1000"), "dl/", WaitForDownload);
    Finish();
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "ファイル 1000 のダウンロードが途中中断されてしまいました");
    EXPECT_EQ(g_Reports[0].Line2, "");
    EXPECT_EQ(SystemValue(48), -1);
    EXPECT_EQ(GameFiles(), std::vector<std::string>{});
}

TEST_F(DownloadCommandTest, CertificatesAreVerified) {
    MakeCertificate(scratch_.Path(), "right", "IP:127.0.0.1");
    MakeCertificate(scratch_.Path(), "wrong", "DNS:wrong.invalid");
    TestSupport::WriteText(site_ / "a.txt", "secret", TestSupport::Folders::Made);
    // One server serves both, each at a port of its own.
    const char* const served[] = {"right", "wrong"};
    std::vector<ServedCertificate> certificates;
    for (const char* name : served)
        certificates.push_back(
            {scratch_.Path() / (std::string(name) + ".pem"), scratch_.Path() / (std::string(name) + ".key")});
    StartServer(certificates);
    const struct {
        std::size_t Served;  // the server's certificate
        const char* Trusted; // the certificate the client trusts
        std::int32_t Result;
    } cases[] = {
        {0, "right", 1},
        {1, "wrong", -1}, // trusted, but made out for another host
        {0, "wrong", -1}, // the right host, but from nobody trusted
    };
    for (const auto& c : cases) {
        WinInet::Testing::SetExtraTrustedCertificates(
            (scratch_.Path() / (std::string(c.Trusted) + ".pem")).c_str());
        Str(4).clear();
        Issue(server_->Url("/files/a.txt", c.Served), "", ContentOnly, S + 4);
        Finish();
        EXPECT_EQ(SystemValue(48), c.Result) << served[c.Served] << " " << c.Trusted;
        EXPECT_EQ(Str(4), c.Result == 1 ? "secret" : "") << served[c.Served] << " " << c.Trusted;
        EXPECT_TRUE(g_Reports.empty());
    }
}

TEST_F(DownloadCommandTest, ProxySettingsOfTheSettingsFile) {
    StartServer();
    // The environment names a proxy that answers nothing.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    g_GameIniSettings.Proxy = "NO";
    Issue(Url("/echo"), "", ContentOnly, S + 5);
    Finish();
    EXPECT_EQ(SystemValue(48), 1);
    EXPECT_EQ(Str(5), "GET\n/echo\n\nZOLK RPG EDITOR\n");

    // A proxy of the settings gets the whole URL.
    g_GameIniSettings.Proxy = "127.0.0.1";
    g_GameIniSettings.ProxyPort = std::to_string(server_->Port());
    Issue("http://download.invalid/echo", "", ContentOnly, S + 5);
    Finish();
    unsetenv("http_proxy");
    EXPECT_EQ(SystemValue(48), 1);
    EXPECT_EQ(Str(5), "GET\nhttp://download.invalid/echo\n\nZOLK RPG EDITOR\n");
}

TEST_F(DownloadCommandTest, AWaitingRunnerThatGoesAwayIsForgotten) {
    TestSupport::WriteText(site_ / "a.txt", "a", TestSupport::Folders::Made);
    StartServer();
    // A runner that moves takes its wait along.
    Issue(Url("/files/a.txt"), "", ContentOnly | WaitForDownload);
    Game_EventRunner moved(std::move(runner_));
    EXPECT_EQ(g_DownloadState.WaitFlag, &moved.DownloadWait);
    Finish();
    EXPECT_EQ(moved.DownloadWait, 0);

    // One that is destroyed is not written to afterwards (the sanitizer watches).
    auto waiting = std::make_unique<Game_EventRunner>();
    SetCommonEvent(1, {Cmd({260, ContentOnly | WaitForDownload, 0, 0}, 0, {Url("/files/a.txt"), "", ""})});
    StartEventRunner(*waiting, g_CommonEvents[1].Commands, -1, 1);
    UpdateEventRunner(*waiting);
    EXPECT_EQ(g_DownloadState.WaitFlag, &waiting->DownloadWait);
    waiting.reset();
    EXPECT_EQ(g_DownloadState.WaitFlag, nullptr);
    Finish();
    EXPECT_EQ(SystemValue(48), 1);
}

TEST_F(DownloadCommandTest, ACopyThatFailsIsReported) {
    TestSupport::WriteText(site_ / "a.txt", "a", TestSupport::Folders::Made);
    StartServer();
    // A read-only file where the file should go.
    TestSupport::WriteText(game_ / "dl/a.txt", "kept", TestSupport::Folders::Made);
    fs::permissions(game_ / "dl/a.txt",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    Issue(Url("/files/a.txt"), "dl/", WaitForDownload);
    Finish();
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "[ダウンロード] ファイルがダウンロードできませんでした。"
                                  "以下のファイルが読み取り専用になっていないかご確認下さい。");
    EXPECT_EQ(g_Reports[0].Line2, g_GameFolder + "dl/a.txt");
    EXPECT_EQ(SystemValue(48), -1);
    EXPECT_EQ(GameFiles(), (std::vector<std::string>{"dl/", "dl/a.txt"}));
    EXPECT_EQ(TestSupport::ReadText(game_ / "dl/a.txt"), "kept");
}

// What the hook of the file guard swaps in, once, when it judges a write whose path ends with the
// trigger, after letting the first Skip such judgements go by (a zip file's first pass judges each
// entry once before its writes): the swap and the game folder's files right after it.
struct LandingSwap {
    std::string Trigger;
    std::function<void()> Swap;
    std::atomic<int> Skip{0};
    std::atomic<bool> Done{false};
};
LandingSwap g_LandingSwap;

void SwapAtTheTrigger(const std::string& hostPath) {
    if (!g_LandingSwap.Done && hostPath.ends_with(g_LandingSwap.Trigger) && g_LandingSwap.Skip-- <= 0) {
        g_LandingSwap.Done = true;
        g_LandingSwap.Swap();
    }
}

// Every file and link of the game folder with its content, or what it links to; the temporaries of
// the whole-file writes, which a download removes, left out.
std::map<std::string, std::string> GameFolderContents(const fs::path& game) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(game)) {
        const std::string name = entry.path().lexically_relative(game).generic_string();
        if (Win32::IsTemporaryName(entry.path().filename().string())) continue;
        if (entry.is_symlink()) {
            files[name] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            files[name] = TestSupport::ReadText(entry.path());
        }
    }
    return files;
}

// The game folder's contents as an extraction that has not ended holds them, without what it holds
// of its own until it ends (its journal, its staged files): what stands for the game.
std::map<std::string, std::string> WithoutExtractionFiles(std::map<std::string, std::string> files) {
    std::erase_if(files, [](const auto& file) {
        return IsZipExtractionName(fs::path(file.first).filename().string());
    });
    return files;
}

// Takes the write-check hook away when a test that set it ends, however it ends.
struct WriteCheckHookRemoved {
    ~WriteCheckHookRemoved() { Win32::Testing::SetWriteCheckHook(nullptr); }
};

// A whole game downloads while its destination is replaced by a link at each moment of the
// download: while the body arrives (the server holds its second half until the swap is made), and as
// the body lands (the file guard's hook, once the place of a write is held). The file downloaded
// becomes a link to the game's basic data or to a user's file, or its folder is renamed away and
// replaced by a link to the basic data folder with the file named as the basic data; the folder of a
// zip file's entry, or the zip file's destination, is replaced in the same way, also between the
// extraction's judgement of the names and its writes. The body lands only where the judgement of
// written names allows it at that moment, and there whole, in the place of a link that stands there
// (never written through it): the game's basic data and every other file of the game folder stay as
// they were, the links the swaps made included where nothing landed; a refusal says why, with the
// file's name, and a zip file refused part way takes back what it wrote while that stands under its
// name (a file written into the destination that was renamed away stays there).

TEST_F(DownloadCommandTest, ADestinationReplacedByALinkAtAnyMomentKeepsTheGamesFiles) {
    std::string data;
    for (int n = 0; n < 40; ++n) data += "downloaded " + std::to_string(n) + "\n";
    const std::string gameData = "game data";
    TestSupport::WriteText(site_ / "data.bin", data, TestSupport::Folders::Made);
    TestSupport::WriteText(site_ / "Game.dat", data);
    TestSupport::WriteText(site_ / "pack.zip",
                           MakeZip({{"a.txt", "alpha"}, {"sub/Game.dat", "zipped data"}}));
    TestSupport::WriteText(site_ / "flat.zip", MakeZip({{"a.txt", "alpha"}, {"Game.dat", "zipped data"}}));
    StartServer();
    const std::string savedDataFolder = g_DataFolder;
    g_DataFolder = "Data/";
    SetProgramPath((game_ / "zolk").string());
    const fs::path basicData = game_ / "Data/BasicData";
    const auto contents = [this] { return GameFolderContents(game_); };
    enum class Swap { FileToGameData, FileToUsersFile, FolderToBasicData };
    enum class Moment { Arriving, Landing };
    const std::string own =
        "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。";
    const struct {
        const char* Name;
        const char* File; // served
        const char* Destination;
        bool Zip;
        Swap What;
        const char* Swapped; // the file or folder the swap replaces
        Moment When;
        const char* Trigger; // the write at whose judgement the swap is made, as the body lands
        std::map<std::string, std::string> Landed; // the files the download writes
        std::string Refused;                       // the file a refusal names, empty for none
    } cases[] = {
        {"file, arriving",
         "data.bin",
         "dl/data.bin",
         false,
         Swap::FileToGameData,
         "dl/data.bin",
         Moment::Arriving,
         "",
         {},
         "dl/data.bin"},
        {"file, landing",
         "data.bin",
         "dl/data.bin",
         false,
         Swap::FileToGameData,
         "dl/data.bin",
         Moment::Landing,
         "dl/data.bin",
         {},
         "dl/data.bin"},
        {"file to a user's file, arriving",
         "data.bin",
         "dl/data.bin",
         false,
         Swap::FileToUsersFile,
         "dl/data.bin",
         Moment::Arriving,
         "",
         {{"dl/data.bin", data}},
         ""},
        {"folder, arriving",
         "Game.dat",
         "dl/",
         false,
         Swap::FolderToBasicData,
         "dl",
         Moment::Arriving,
         "",
         {},
         "dl/Game.dat"},
        // The folder held is the one judged: moved away, it takes the body with it.
        {"folder, landing",
         "Game.dat",
         "dl/",
         false,
         Swap::FolderToBasicData,
         "dl",
         Moment::Landing,
         "dl/Game.dat",
         {{"dl-away/Game.dat", data}},
         ""},
        {"zip entry's folder, arriving",
         "pack.zip",
         "ext/",
         true,
         Swap::FolderToBasicData,
         "ext/sub",
         Moment::Arriving,
         "",
         {},
         "ext/sub/Game.dat"},
        {"zip entry's folder, landing",
         "pack.zip",
         "ext/",
         true,
         Swap::FolderToBasicData,
         "ext/sub",
         Moment::Landing,
         "/a.txt",
         {}, // a.txt, written before the refusal, is taken back
         "ext/sub/Game.dat"},
        {"zip destination, arriving",
         "flat.zip",
         "ext/",
         true,
         Swap::FolderToBasicData,
         "ext",
         Moment::Arriving,
         "",
         {},
         "ext/Game.dat"},
        {"zip destination, landing",
         "flat.zip",
         "ext/",
         true,
         Swap::FolderToBasicData,
         "ext",
         Moment::Landing,
         "/a.txt",
         {}, // a.txt, staged before the refusal, is taken back from the folder moved away too
         "ext/Game.dat"},
    };
    std::map<std::string, std::string> swapped;
    const WriteCheckHookRemoved hookRemoved;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        TestSupport::WriteText(basicData / "Game.dat", gameData, TestSupport::Folders::Made);
        TestSupport::WriteText(game_ / "notes.txt", "the user's notes");
        fs::create_directories(game_ / "ext/sub");
        fs::create_directories(game_ / "dl");
        fs::remove(site_ / "release");
        fs::remove(site_ / "arrived-held");
        g_LandingSwap.Trigger = c.Trigger;
        g_LandingSwap.Skip = c.Zip ? 1 : 0;
        g_LandingSwap.Done = false;
        g_LandingSwap.Swap = [&, c] {
            const fs::path place = game_ / c.Swapped;
            if (c.What != Swap::FolderToBasicData) {
                fs::remove(place);
                fs::create_symlink(
                    c.What == Swap::FileToGameData ? basicData / "Game.dat" : game_ / "notes.txt", place);
            } else {
                fs::rename(place, place.string() + "-away");
                fs::create_symlink(basicData, place);
            }
            swapped = WithoutExtractionFiles(contents());
        };
        g_Reports.clear();
        if (c.When == Moment::Landing) Win32::Testing::SetWriteCheckHook(SwapAtTheTrigger);
        Issue(Url((c.When == Moment::Arriving ? "/held/" : "/files/") + std::string(c.File)), c.Destination,
              WaitForDownload, c.Zip ? DownloadExtractsZip : 0);
        if (c.When == Moment::Arriving) {
            ASSERT_TRUE(WaitUntil([&] { return server_->Arrived("held"); }));
            g_LandingSwap.Swap();
            server_->Release();
        }
        Finish();
        Win32::Testing::SetWriteCheckHook(nullptr);
        ASSERT_FALSE(swapped.empty());
        std::map<std::string, std::string> expected = swapped;
        for (const auto& [name, content] : c.Landed) expected[name] = content;
        EXPECT_EQ(contents(), expected);
        EXPECT_EQ(TestSupport::ReadText(basicData / "Game.dat"), gameData);
        EXPECT_EQ(SystemValue(48), c.Refused.empty() ? 1 : -1);
        if (c.Refused.empty()) {
            EXPECT_TRUE(g_Reports.empty());
        } else {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, own);
            EXPECT_EQ(g_Reports[0].Line2, g_GameFolder + c.Refused);
        }
        EXPECT_EQ(DataTest::TemporariesLeftIn(game_), std::vector<std::string>());
    }
    SetProgramPath("");
    g_DataFolder = savedDataFolder;
}

// A download that a link out of the game folder stops says why, as the game's other writes do: its
// destination, a folder below it or one below that a link out of the game folder from the start, or
// swapped in while the body arrives (the folder renamed away, a link put in its place) or, for a zip
// file, while its entries are written (an entry's file, or a folder made on its way); or its temporary
// swapped for a link out while the body arrives. The report names the download, the file or entry with
// the link's note, and where the command stands; the game sees the download fail, and nothing is written
// outside the game folder. A zip file with an entry below a folder that leads out from the start
// writes none of its entries, and one stopped while its entries are written takes back those it
// wrote. A folder renamed away with nothing in its place is said with the
// system's reason, and so is a zip file's temporary swapped for a FIFO (never read or waited on); a
// zip entry over a read-only file, as a plain download's, with the line that asks whether the file is
// read-only.
TEST_F(DownloadCommandTest, ADownloadStoppedByALinkOutOfTheGameFolderSaysWhy) {
    std::string data;
    for (int n = 0; n < 40; ++n) data += "downloaded " + std::to_string(n) + "\n";
    TestSupport::WriteText(site_ / "data.bin", data, TestSupport::Folders::Made);
    TestSupport::WriteText(site_ / "pack.zip",
                           MakeZip({{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"sub/deep/c.txt", "gamma"}}));
    TestSupport::WriteText(site_ / "deep.zip", MakeZip({{"a.txt", "alpha"}, {"sub/deep/c.txt", "gamma"}}));
    StartServer();
    SetProgramPath((game_ / "zolk").string());
    const fs::path outside = scratch_.Path() / "outside";
    enum class Swap {
        None,
        FolderWhileArriving,
        TemporaryWhileArriving,
        TemporaryFifoWhileArriving,
        FolderAwayWhileArriving,
        FolderWhileExtracting
    };
    enum class Said { LinkOut, Missing, ReadOnly };
    const struct {
        const char* Name;
        const char* File; // served
        const char* Destination;
        std::vector<std::string> Links; // folders that are links out of the game folder from the start
        Swap When;
        const char* Swapped; // the folder the swap renames away
        Said Why;
        const char* Named; // the file the report names (the temporary when empty)
        std::map<std::string, std::string> Landed;
    } cases[] = {
        {"destination", "data.bin", "Save/", {"Save"}, Swap::None, "", Said::LinkOut, "Save/data.bin", {}},
        {"sub",
         "data.bin",
         "Save/sub/",
         {"Save/sub"},
         Swap::None,
         "",
         Said::LinkOut,
         "Save/sub/data.bin",
         {}},
        {"sub/deep",
         "data.bin",
         "Save/sub/deep/",
         {"Save/sub/deep"},
         Swap::None,
         "",
         Said::LinkOut,
         "Save/sub/deep/data.bin",
         {}},
        {"folder renamed away while the body arrives",
         "data.bin",
         "Save/sub/",
         {},
         Swap::FolderWhileArriving,
         "Save/sub",
         Said::LinkOut,
         "Save/sub/data.bin",
         {}},
        {"temporary swapped while the body arrives",
         "data.bin",
         "Save/",
         {},
         Swap::TemporaryWhileArriving,
         "",
         Said::LinkOut,
         "",
         {}},
        {"zip, temporary swapped while the body arrives",
         "pack.zip",
         "Save/",
         {},
         Swap::TemporaryWhileArriving,
         "",
         Said::LinkOut,
         "",
         {}},
        {"zip, temporary swapped for a FIFO while the body arrives",
         "pack.zip",
         "Save/",
         {},
         Swap::TemporaryFifoWhileArriving,
         "",
         Said::Missing,
         "",
         {}},
        {"zip, destination", "pack.zip", "Save/", {"Save"}, Swap::None, "", Said::LinkOut, "Save/a.txt", {}},
        {"zip, sub", "pack.zip", "Save/", {"Save/sub"}, Swap::None, "", Said::LinkOut, "Save/sub/b.txt", {}},
        {"zip, sub/deep",
         "pack.zip",
         "Save/",
         {"Save/sub/deep"},
         Swap::None,
         "",
         Said::LinkOut,
         "Save/sub/deep/c.txt",
         {}},
        {"zip, destination renamed away while the body arrives",
         "pack.zip",
         "Save/",
         {},
         Swap::FolderWhileArriving,
         "Save",
         Said::LinkOut,
         "Save/a.txt",
         {}},
        {"zip, sub swapped while extracting",
         "pack.zip",
         "Save/",
         {},
         Swap::FolderWhileExtracting,
         "Save/sub",
         Said::LinkOut,
         "Save/sub/b.txt",
         {}},
        {"zip, an entry's folder made through a link swapped in while extracting",
         "deep.zip",
         "Save/",
         {},
         Swap::FolderWhileExtracting,
         "Save/sub",
         Said::LinkOut,
         "Save/sub/deep/c.txt",
         {}},
        {"folder renamed away while the body arrives, nothing in its place",
         "data.bin",
         "Save/sub/",
         {},
         Swap::FolderAwayWhileArriving,
         "Save/sub",
         Said::Missing,
         "Save/sub/data.bin",
         {}},
        {"zip, an entry over a read-only file",
         "pack.zip",
         "Save/",
         {},
         Swap::None,
         "",
         Said::ReadOnly,
         "Save/a.txt",
         {}},
    };
    const WriteCheckHookRemoved hookRemoved;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        fs::remove_all(outside);
        fs::create_directories(outside / "dir");
        TestSupport::WriteText(outside / "kept.txt", "kept");
        fs::create_directories(game_ / "Save/sub/deep");
        for (const std::string& link : c.Links) {
            fs::remove_all(game_ / link);
            fs::create_directory_symlink(outside / "dir", game_ / link);
        }
        if (c.Why == Said::ReadOnly) {
            TestSupport::WriteText(game_ / c.Named, "the user's");
            fs::permissions(game_ / c.Named,
                            fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        }
        fs::remove(site_ / "release");
        fs::remove(site_ / "arrived-held");
        std::map<std::string, std::string> swapped = GameFolderContents(game_);
        std::string temporary;
        const auto swap = [&] {
            if (c.When == Swap::TemporaryWhileArriving || c.When == Swap::TemporaryFifoWhileArriving) {
                for (const auto& entry : fs::directory_iterator(game_)) {
                    if (!Win32::IsTemporaryName(entry.path().filename().string())) continue;
                    temporary = entry.path().filename().string();
                    fs::remove(entry.path());
                    if (c.When == Swap::TemporaryFifoWhileArriving)
                        ASSERT_EQ(mkfifo(entry.path().c_str(), 0666), 0);
                    else
                        fs::create_symlink(outside / "kept.txt", entry.path());
                }
            } else {
                fs::rename(game_ / c.Swapped, game_ / (std::string(c.Swapped) + "-away"));
                if (c.When != Swap::FolderAwayWhileArriving)
                    fs::create_directory_symlink(outside / "dir", game_ / c.Swapped);
            }
            swapped = WithoutExtractionFiles(GameFolderContents(game_));
        };
        g_LandingSwap.Trigger = "/a.txt";
        g_LandingSwap.Skip = 1;
        g_LandingSwap.Done = false;
        g_LandingSwap.Swap = swap;
        if (c.When == Swap::FolderWhileExtracting) Win32::Testing::SetWriteCheckHook(SwapAtTheTrigger);
        const bool arriving = c.When == Swap::FolderWhileArriving || c.When == Swap::TemporaryWhileArriving ||
                              c.When == Swap::TemporaryFifoWhileArriving ||
                              c.When == Swap::FolderAwayWhileArriving;
        const bool zip = std::string(c.File).ends_with(".zip");
        g_Reports.clear();
        Issue(Url((arriving ? "/held/" : "/files/") + std::string(c.File)), c.Destination, WaitForDownload,
              zip ? DownloadExtractsZip : 0);
        if (arriving) {
            ASSERT_TRUE(WaitUntil([&] { return server_->Arrived("held"); }));
            swap();
            server_->Release();
        }
        Finish();
        Win32::Testing::SetWriteCheckHook(nullptr);

        EXPECT_EQ(SystemValue(48), -1);
        const std::string named = g_GameFolder + (*c.Named == '\0' ? temporary : std::string(c.Named));
        ASSERT_EQ(g_Reports.size(), 1u);
        switch (c.Why) {
        case Said::LinkOut:
        case Said::Missing:
            EXPECT_EQ(g_Reports[0].Line1,
                      "ファイル " + std::string(c.File) + " のダウンロードに失敗しました");
            EXPECT_EQ(g_Reports[0].Line2, c.Why == Said::LinkOut
                                              ? "ゲームフォルダの外へのリンクがあります: " + named
                                              : named + " " + WriteErrorNote(ENOENT));
            EXPECT_EQ(g_Reports[0].Line3, "処理地点:【コモンEv 1 行 0 】");
            break;
        case Said::ReadOnly:
            EXPECT_EQ(g_Reports[0].Line1, "[ダウンロード] ファイルがダウンロードできませんでした。"
                                          "以下のファイルが読み取り専用になっていないかご確認下さい。");
            EXPECT_EQ(g_Reports[0].Line2, named);
            EXPECT_EQ(g_Reports[0].Line3, "");
            break;
        }
        // The waiting runner goes on; nothing was written outside the game folder, and inside it
        // nothing stays of the download: what a zip file's extraction wrote before the link stopped it
        // is taken back.
        EXPECT_EQ(RunFrames(runner_, 2), 1);
        EXPECT_EQ(ListFiles(outside), (std::vector<std::string>{"dir/", "kept.txt"}));
        EXPECT_EQ(TestSupport::ReadText(outside / "kept.txt"), "kept");
        std::map<std::string, std::string> expected = swapped;
        for (const auto& [name, content] : c.Landed) expected[name] = content;
        EXPECT_EQ(GameFolderContents(game_), expected);
        EXPECT_EQ(DataTest::TemporariesLeftIn(game_),
                  temporary.empty() ? std::vector<std::string>() : std::vector<std::string>{temporary});
    }
    SetProgramPath("");
}

// A download refused for what it received says so in three lines, as one stopped by a link out of
// the game folder does: that the download failed, why, and where the command stands. So a zip file
// with an entry whose name leads out of its folder (each form of it), one cut short or no zip file at
// all, one whose content is more than the disk's free space or than an extraction takes, one of more
// entries than an extraction takes, one with a name past the zip reader's limit, a destination whose folder's
// path is past the system's limit (said before anything is fetched), and a body past the limit of what a
// download takes (with its length announced or not). Nothing is written outside the game folder, the waiting
// runner goes on, and no folder the download made is left: the folder that stood before it stays.
TEST_F(DownloadCommandTest, ARefusedDownloadSaysWhyAndLeavesNoFolderItMade) {
    TestSupport::WriteText(site_ / "data.bin", "downloaded", TestSupport::Folders::Made);
    StartServer();
    const std::string good = MakeZip({{"a.txt", std::string(5000, 'a'), true}, {"b.txt", "bbbb"}});
    const std::vector<ZipEntry> bomb = EntriesLargerThanTheFreeSpace(game_);
    // Folders so deep that the file's path is past the system's limit.
    std::string deep = "Save/";
    for (int n = 0; n < 22; ++n) deep += std::string(200, 'd') + "/";
    const std::string into = g_GameFolder + "Save/a/b/";
    const std::string damaged =
        "ZIPファイルが壊れているか、ZIPファイルではないため、展開しませんでした: " + into;
    const std::string leadsOut = "展開先のフォルダの外を指す名前があるため、展開しませんでした: ";
    const std::string tooLarge = "受信したデータが大きすぎるため、ダウンロードを止めました: ";
    const struct {
        const char* Name;
        std::string Served; // as pack.zip, or as data.bin when empty
        std::string Destination;
        std::string Line2;
        std::uint64_t ExtractLimit = g_ZipExtractLimit;
        std::size_t BodyLimit = g_DownloadBodyLimit;
        const char* Via = "/files/"; // the server's answer
        std::size_t EntryLimit = g_ZipEntryLimit;
    } cases[] = {
        {"../", MakeZip({{"ok.txt", "ok"}, {"../../../../evil.txt", "evil"}}), "Save/a/b/",
         leadsOut + "../../../../evil.txt"},
        {"absolute", MakeZip({{"ok.txt", "ok"}, {"/evil.txt", "evil"}}), "Save/a/b/", leadsOut + "/evil.txt"},
        {"sub/../../", MakeZip({{"ok.txt", "ok"}, {"sub/../../../../../evil.txt", "evil"}}), "Save/a/b/",
         leadsOut + "sub/../../../../../evil.txt"},
        {"..\\", MakeZip({{"ok.txt", "ok"}, {"..\\..\\..\\..\\evil.txt", "evil"}}), "Save/a/b/",
         leadsOut + "../../../../evil.txt"},
        {"cut short", good.substr(0, good.size() - 30), "Save/a/b/", damaged},
        {"no zip file", "<html>not found</html>", "Save/a/b/", damaged},
        {"more than the free space", bomb.empty() ? std::string() : MakeZip(bomb), "Save/a/b/",
         "ハードディスク容量が足りませんでした: " + into, UINT64_MAX},
        {"more than an extraction takes", good, "Save/a/b/",
         "ZIPファイルの中身が大きすぎるため、展開しませんでした: " + into, 1000},
        {"more entries than an extraction takes", good, "Save/a/b/",
         "ZIPファイルの中身が大きすぎるため、展開しませんでした: " + into, g_ZipExtractLimit,
         g_DownloadBodyLimit, "/files/", 1},
        {"a name past the limit", MakeZip({{"ok.txt", "ok"}, {std::string(600, 'n'), "x"}}), "Save/a/b/",
         "ZIPファイルの中の名前が長すぎるため、展開しませんでした: " + std::string(64, 'n') + "..."},
        {"a folder's path past the limit", "", deep,
         g_GameFolder + deep + " " + WriteErrorNote(ENAMETOOLONG)},
        {"a body past the limit", "", "Save/a/b/", tooLarge + Url("/files/data.bin"), g_ZipExtractLimit, 4},
        {"a body of no length past the limit", "", "Save/a/b/", tooLarge + Url("/nolength/data.bin"),
         g_ZipExtractLimit, 9, "/nolength/"},
    };
    const std::uint64_t savedLimit = g_ZipExtractLimit;
    const std::size_t savedBodyLimit = g_DownloadBodyLimit;
    const std::size_t savedEntryLimit = g_ZipEntryLimit;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        if (std::string(c.Name) == "more than the free space" && bomb.empty()) continue;
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        fs::create_directory(game_ / "Save");
        const bool zip = !c.Served.empty();
        if (zip) TestSupport::WriteText(site_ / "pack.zip", c.Served);
        g_ZipExtractLimit = c.ExtractLimit;
        g_DownloadBodyLimit = c.BodyLimit;
        g_ZipEntryLimit = c.EntryLimit;
        g_Reports.clear();
        Issue(Url(c.Via + std::string(zip ? "pack.zip" : "data.bin")), c.Destination, WaitForDownload,
              zip ? DownloadExtractsZip : 0);
        Finish();
        g_ZipExtractLimit = savedLimit;
        g_DownloadBodyLimit = savedBodyLimit;
        g_ZipEntryLimit = savedEntryLimit;
        EXPECT_EQ(SystemValue(48), -1);
        EXPECT_EQ(g_Reports.size(), 1u);
        if (!g_Reports.empty()) {
            EXPECT_EQ(g_Reports[0].Line1, std::string("ファイル ") + (zip ? "pack.zip" : "data.bin") +
                                              " のダウンロードに失敗しました");
            EXPECT_EQ(g_Reports[0].Line2, c.Line2);
            EXPECT_EQ(g_Reports[0].Line3, "処理地点:【コモンEv 1 行 0 】");
        }
        EXPECT_EQ(RunFrames(runner_, 2), 1);
        EXPECT_EQ(ListFiles(scratch_.Path()), (std::vector<std::string>{"game/", "game/Save/"}));
    }
}

// A refused download removes a folder it made only while that folder still stands in its place: one
// swapped meanwhile for a link inside the game folder (which its path would follow to a folder that
// stood before the download) or for another folder stays, and so does what the link leads to. The
// download (no zip file, held half way while the swap is made) makes "dl/" and "dl/sub/".
TEST_F(DownloadCommandTest, ARefusedDownloadRemovesNoFolderPutInThePlaceOfOneItMade) {
    TestSupport::WriteText(site_ / "pack.zip", "<html>not a zip file</html>", TestSupport::Folders::Made);
    StartServer();
    const struct {
        const char* Name;
        std::function<void(const fs::path& game)> Swap;
        std::vector<std::string> Left; // below the game folder, a link to a folder listed as one
    } cases[] = {
        {"dl swapped for a link to Save",
         [](const fs::path& game) {
             fs::rename(game / "dl", game / "dl-away");
             fs::create_directory_symlink(game / "Save", game / "dl");
         },
         {"Save/", "Save/sub/", "dl-away/", "dl-away/sub/", "dl/"}},
        {"dl/sub replaced by a new folder",
         [](const fs::path& game) {
             fs::rename(game / "dl/sub", game / "sub-away");
             fs::create_directory(game / "dl/sub");
         },
         {"Save/", "Save/sub/", "dl/", "dl/sub/", "sub-away/"}},
        {"dl replaced by a new folder",
         [](const fs::path& game) {
             fs::rename(game / "dl", game / "dl-away");
             fs::create_directory(game / "dl");
         },
         {"Save/", "Save/sub/", "dl-away/", "dl-away/sub/", "dl/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        fs::remove(site_ / "arrived-held");
        fs::remove(site_ / "release");
        fs::create_directories(game_ / "Save/sub");
        g_Reports.clear();
        Issue(Url("/held/pack.zip"), "dl/sub/", WaitForDownload, DownloadExtractsZip);
        ASSERT_TRUE(WaitUntil([&] { return server_->Arrived("held"); }));
        c.Swap(game_);
        server_->Release();
        Finish();
        EXPECT_EQ(SystemValue(48), -1);
        EXPECT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(GameFiles(), c.Left);
    }
}

// Where a test's quit meets a zip file's extraction: the step of the extraction that waits there for
// the cancel (the worker's thread), whether it was reached, and how many steps the extraction took
// after the cancel mark was set.
struct QuitAtStep {
    std::atomic<int> Pass{0}; // a ZipStep, 0 for none
    std::atomic<std::size_t> Entry{0}, Chunk{0};
    std::atomic<bool> Reached{false};
    std::atomic<int> StepsAfterTheMark{0};
};
QuitAtStep g_QuitAt;

void WaitForTheQuitAtItsStep(const ZipExtractionStep& step) {
    if (g_DownloadState.CancelRequested) {
        // Steps of the extraction itself; those of its taking back come after the mark.
        if (step.Pass == ZipStep::Judging || step.Pass == ZipStep::Writing ||
            step.Pass == ZipStep::MakingFolder || step.Pass == ZipStep::Committing)
            ++g_QuitAt.StepsAfterTheMark;
        return;
    }
    if (static_cast<int>(step.Pass) != g_QuitAt.Pass || step.Entry != g_QuitAt.Entry ||
        step.Chunk != g_QuitAt.Chunk)
        return;
    g_QuitAt.Reached = true;
    WaitUntil([] { return g_DownloadState.CancelRequested.load(); });
}

// What a test does at a step of an extraction (SetZipExtractionStepHook through RunAtItsStep).
struct ActionAtStep {
    ZipExtractionStep At;
    std::function<void()> Action;
};
ActionAtStep g_ActionAt;

void RunAtItsStep(const ZipExtractionStep& step) {
    if (step.Pass == g_ActionAt.At.Pass && step.Entry == g_ActionAt.At.Entry &&
        step.Chunk == g_ActionAt.At.Chunk && g_ActionAt.Action)
        std::exchange(g_ActionAt.Action, nullptr)();
}

// The data folder "Data/" and the player in the game folder, so that the game's own files stand in it,
// for as long as a test runs.
struct GameOwnFilesInTheGameFolder {
    explicit GameOwnFilesInTheGameFolder(const fs::path& game) : SavedDataFolder(g_DataFolder) {
        g_DataFolder = "Data/";
        SetProgramPath((game / "zolk").string());
    }
    ~GameOwnFilesInTheGameFolder() {
        SetProgramPath("");
        g_DataFolder = SavedDataFolder;
    }
    GameOwnFilesInTheGameFolder(const GameOwnFilesInTheGameFolder&) = delete;
    GameOwnFilesInTheGameFolder& operator=(const GameOwnFilesInTheGameFolder&) = delete;
    std::string SavedDataFolder;
};

// Takes the extraction's step hook away when a test that set it ends, however it ends.
struct ZipStepHookRemoved {
    ~ZipStepHookRemoved() { SetZipExtractionStepHook(nullptr); }
};

// A quit (a signal, the window's close) or a reset while a zip file is extracted cancels it as every
// cancel does (WaitForDownloadThread): the extraction stops at its next step, between entries or
// between the chunks of a large one, in either pass (the judgement of the names, the writes), and
// takes none after the cancel. What it wrote goes: the files it wrote, the folders it made, and a
// file of the game's that an entry replaced (also the large one it stopped in) stands again as it
// was; nothing is said. An extraction that stops at a damaged entry takes back what it wrote in the
// same way, and says why. The game's folder is exactly as before the download, nothing of the
// extraction's is left, and the runner goes on. The next download of the same zip file ends whole.
TEST_F(DownloadCommandTest, AQuitDuringAZipsExtractionStopsItAndLeavesNothingOfIt) {
    const std::string big = SampleBytes(300000); // four chunks of the extraction
    const std::vector<ZipEntry> entries = {
        {"a/", ""},       {"a/one.txt", "one"},         {"old.txt", "new"},          {"empty/", ""},
        {"big.bin", big}, {"c/d/two.txt", "two", true}, {"Kept/three.txt", "three"},
    };
    TestSupport::WriteText(site_ / "pack.zip", MakeZip(entries), TestSupport::Folders::Made);
    std::vector<ZipEntry> damaged = entries;
    damaged.back().StatedCrc = 1;
    TestSupport::WriteText(site_ / "damaged.zip", MakeZip(damaged));
    StartServer();
    TestSupport::WriteText(game_ / "dest/old.txt", "previous", TestSupport::Folders::Made);
    TestSupport::WriteText(game_ / "dest/big.bin", "previous big");
    TestSupport::WriteText(game_ / "dest/Kept/mine.txt", "mine", TestSupport::Folders::Made);
    // The game folder's files with their contents, a long one by its length and a digest of it.
    const auto contents = [&] {
        std::map<std::string, std::string> files = GameFolderContents(game_);
        for (auto& [name, bytes] : files) {
            if (bytes.size() > 64)
                bytes = std::to_string(bytes.size()) + " bytes, " +
                        std::to_string(std::hash<std::string>{}(bytes));
        }
        return files;
    };
    const std::map<std::string, std::string> before = contents();
    const std::vector<std::string> listedBefore = GameFiles();
    const ZipStepHookRemoved removed;
    SetZipExtractionStepHook(WaitForTheQuitAtItsStep);
    // The descriptors the process holds on entries under a temporary's name (an extraction's own).
    const auto heldTemporaries = [] {
        std::size_t held = 0;
        for (const auto& descriptor : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(descriptor.path(), error).string().find("/.zolk-new-") != std::string::npos)
                ++held;
        }
        return held;
    };

    const struct {
        const char* Name;
        ZipExtractionStep At; // the step of the quit
        bool Quit = true;
        const char* Zip = "/files/pack.zip";
        std::string Line2 = ""; // of the report, none when empty
    } cases[] = {
        {"judging the names, at the first entry", {ZipStep::Judging, 0, ZipAtEntry}},
        {"judging the names, at the fourth entry", {ZipStep::Judging, 3, ZipAtEntry}},
        {"writing, at the first entry", {ZipStep::Writing, 0, ZipAtEntry}},
        {"writing, between entries, after a file of the game's was replaced",
         {ZipStep::Writing, 3, ZipAtEntry}},
        {"writing, at the large entry", {ZipStep::Writing, 4, ZipAtEntry}},
        {"writing, inside the large entry, over a file of the game's", {ZipStep::Writing, 4, 3}},
        {"writing, before the first chunk of a deflated entry", {ZipStep::Writing, 5, 1}},
        {"writing, at the last entry", {ZipStep::Writing, 6, ZipAtEntry}},
        {"a damaged last entry, without a quit",
         {},
         false,
         "/files/damaged.zip",
         "ZIPファイルが壊れているため、展開を途中で止めました: " + g_GameFolder + "dest/Kept/three.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        g_Reports.clear();
        g_QuitAt.Pass = c.Quit ? static_cast<int>(c.At.Pass) : 0;
        g_QuitAt.Entry = c.At.Entry;
        g_QuitAt.Chunk = c.At.Chunk;
        g_QuitAt.Reached = false;
        g_QuitAt.StepsAfterTheMark = 0;
        Issue(Url(c.Zip), "dest/", WaitForDownload, DownloadExtractsZip);
        if (c.Quit) {
            ASSERT_TRUE(WaitUntil([] { return g_QuitAt.Reached.load(); }));
            WaitForDownloadThread();
            EXPECT_FALSE(g_DownloadState.Busy);
            EXPECT_EQ(g_QuitAt.StepsAfterTheMark, 0);
        }
        Finish();
        EXPECT_EQ(SystemValue(48), -1);
        if (c.Line2.empty()) {
            EXPECT_TRUE(g_Reports.empty()) << g_Reports[0].Line2;
        } else {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line2, c.Line2);
        }
        EXPECT_EQ(contents(), before);
        EXPECT_EQ(GameFiles(), listedBefore);
        EXPECT_EQ(heldTemporaries(), 0u);
        EXPECT_EQ(runner_.DownloadWait, 0);
    }

    SetZipExtractionStepHook(nullptr);
    Issue(Url("/files/pack.zip"), "dest/", WaitForDownload, DownloadExtractsZip);
    Finish();
    EXPECT_EQ(SystemValue(48), 1);
    std::map<std::string, std::string> whole = GameFolderContents(game_);
    for (const ZipEntry& entry : entries) {
        if (!entry.Name.ends_with('/')) {
            EXPECT_EQ(whole["dest/" + entry.Name], entry.Data) << entry.Name;
        }
    }
    EXPECT_EQ(whole["dest/Kept/mine.txt"], "mine");
    EXPECT_EQ(GameFiles(),
              (std::vector<std::string>{"dest/", "dest/Kept/", "dest/Kept/mine.txt", "dest/Kept/three.txt",
                                        "dest/a/", "dest/a/one.txt", "dest/big.bin", "dest/c/", "dest/c/d/",
                                        "dest/c/d/two.txt", "dest/empty/", "dest/old.txt"}));
}

// An extraction taken back puts back a file of the game's that an entry replaced as it was, its bytes,
// mode, owner and modification time, also where it lies on another file system than the destination (a
// folder mounted inside it): what an entry replaces is kept beside it, on its own file system. Here the
// last entry cannot be put in place (a folder made where it goes) once both files were replaced. Run
// where the test may mount (root), in a child process whose mounts are its own.
TEST_F(DownloadCommandTest,
       ATakenBackExtractionPutsBackAReplacedFileOfAnotherFileSystemWithItsModeOwnerAndTime) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    TestSupport::WriteText(site_ / "pack.zip",
                           MakeZip({{"old.txt", "new"}, {"sub/deep.txt", "deep new"}, {"last.txt", "last"}}),
                           TestSupport::Folders::Made);
    StartServer();
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        fs::create_directories(game_ / "dest/sub");
        if (mount("tmpfs", (game_ / "dest/sub").c_str(), "tmpfs", 0, "size=1m") != 0) return notMounted;
        const struct {
            const char* Name;
            mode_t Mode;
        } files[] = {{"dest/old.txt", 0640}, {"dest/sub/deep.txt", 0604}};
        for (const auto& file : files) {
            const fs::path path = game_ / file.Name;
            TestSupport::WriteText(path, std::string("was ") + file.Name);
            const struct timespec times[2] = {{1000000000, 5}, {1000000000, 123456789}};
            if (::chmod(path.c_str(), file.Mode) != 0 || ::chown(path.c_str(), 65534, 65534) != 0 ||
                ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
                return std::string("the game's files could not be made");
        }
        // Each file's bytes, mode, owner and modification time (statted before it is read).
        const auto state = [&] {
            std::string text;
            for (const auto& file : files) {
                struct stat info {};
                ::stat((game_ / file.Name).c_str(), &info);
                char line[128];
                std::snprintf(line, sizeof line, " %o %u:%u %lld.%09ld: ", info.st_mode & 07777, info.st_uid,
                              info.st_gid, static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec);
                text += file.Name + std::string(line) + TestSupport::ReadText(game_ / file.Name) + "\n";
            }
            return text;
        };
        const std::string before = state();
        const ZipStepHookRemoved removed;
        // Putting the last entry in place: both files replaced.
        std::string replaced;
        g_ActionAt = {{ZipStep::Committing, 2, ZipEntryGoesInPlace}, [&] {
                          replaced = TestSupport::ReadText(game_ / "dest/old.txt") + ", " +
                                     TestSupport::ReadText(game_ / "dest/sub/deep.txt");
                          fs::create_directory(game_ / "dest/last.txt");
                      }};
        SetZipExtractionStepHook(RunAtItsStep);
        Issue(Url("/files/pack.zip"), "dest/", WaitForDownload, DownloadExtractsZip);
        Finish();
        if (replaced != "new, deep new") return "replaced before the last entry: " + replaced;
        fs::remove(game_ / "dest/last.txt");
        const std::string after = state();
        return after == before ? std::string("as before") : "before:\n" + before + "after:\n" + after;
    });
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or file system of the test's own";
    EXPECT_EQ(*said, "as before");
}

// An entry whose place holds a link that stays in the game folder is written where the link leads,
// and taken back from there; the link stays as it was. A quit while the entries are written leaves the
// file the link leads to as it was (the entry is only staged); an entry after it that cannot be put in
// place (a folder made where it goes) takes the extraction back once that file was replaced, and the
// file stands again as it was.
TEST_F(DownloadCommandTest, AnExtractionTakenBackPutsBackTheFileAnEntryWroteThroughALink) {
    TestSupport::WriteText(site_ / "pack.zip", MakeZip({{"link.txt", "new"}, {"last.txt", "last"}}),
                           TestSupport::Folders::Made);
    StartServer();
    TestSupport::WriteText(game_ / "dest/Kept/target.txt", "target", TestSupport::Folders::Made);
    fs::create_symlink("Kept/target.txt", game_ / "dest/link.txt");
    // The game folder is the player's, so that the link stays inside it.
    SetProgramPath((game_ / "zolk").string());
    struct ProgramPathCleared {
        ~ProgramPathCleared() { SetProgramPath(""); }
    } cleared;
    const ZipStepHookRemoved removed;
    const std::vector<std::string> before = {"dest/", "dest/Kept/", "dest/Kept/target.txt", "dest/link.txt"};

    SetZipExtractionStepHook(WaitForTheQuitAtItsStep);
    g_QuitAt.Pass = static_cast<int>(ZipStep::Writing); // writing, at the last entry
    g_QuitAt.Entry = 1;
    g_QuitAt.Chunk = 0;
    g_QuitAt.Reached = false;
    g_QuitAt.StepsAfterTheMark = 0;
    Issue(Url("/files/pack.zip"), "dest/", WaitForDownload, DownloadExtractsZip);
    ASSERT_TRUE(WaitUntil([] { return g_QuitAt.Reached.load(); }));
    EXPECT_EQ(TestSupport::ReadText(game_ / "dest/Kept/target.txt"), "target");
    WaitForDownloadThread();
    Finish();
    EXPECT_EQ(TestSupport::ReadText(game_ / "dest/Kept/target.txt"), "target");
    EXPECT_EQ(fs::read_symlink(game_ / "dest/link.txt"), "Kept/target.txt");
    EXPECT_EQ(GameFiles(), before);

    g_Reports.clear();
    g_ActionAt = {{ZipStep::Committing, 1, ZipEntryGoesInPlace}, [this] {
                      EXPECT_EQ(TestSupport::ReadText(game_ / "dest/Kept/target.txt"), "new");
                      fs::create_directory(game_ / "dest/last.txt");
                  }};
    SetZipExtractionStepHook(RunAtItsStep);
    Issue(Url("/files/pack.zip"), "dest/", WaitForDownload, DownloadExtractsZip);
    Finish();
    EXPECT_EQ(SystemValue(48), -1);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line2, g_GameFolder + "dest/last.txt " + WriteErrorNote(EISDIR));
    EXPECT_EQ(TestSupport::ReadText(game_ / "dest/Kept/target.txt"), "target");
    EXPECT_EQ(fs::read_symlink(game_ / "dest/link.txt"), "Kept/target.txt");
    fs::remove(game_ / "dest/last.txt");
    EXPECT_EQ(GameFiles(), before);
}

// An entry's landing is judged as it is staged and, where its folder has moved by the time the entry
// goes in place, judged again where it is now: a folder of entries moved into the basic data folder's
// place before they go in place is refused there, and the extraction is taken back; where going back
// cannot be told in the journal either, the refusal is said with the entry, and that the next start
// settles it. Moved elsewhere in the game folder, its entries land in it where it now stands.
TEST_F(DownloadCommandTest, AnEntrysFolderMovedBeforeItGoesInPlaceIsJudgedWhereItLandsNow) {
    TestSupport::WriteText(site_ / "pack.zip", MakeZip({{"a.txt", "alpha"}, {"sub/Game.dat", "zipped data"}}),
                           TestSupport::Folders::Made);
    StartServer();
    const GameOwnFilesInTheGameFolder own(game_);
    const ZipStepHookRemoved removed;
    const fs::path basicData = game_ / "Data/BasicData";
    const struct {
        const char* Name;
        fs::path MovedTo;
        bool Refused;
        bool GoingBackUntold = false;
    } cases[] = {
        {"into the basic data folder's place", basicData, true},
        {"into the basic data folder's place, going back untold", basicData, true, true},
        {"elsewhere in the game folder", game_ / "moved", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        TestSupport::WriteText(basicData / "Game.dat", "game data", TestSupport::Folders::Made);
        fs::create_directories(game_ / "ext/sub");
        g_Reports.clear();
        g_ActionAt = {
            {ZipStep::Committing, 0, ZipCommitPoint}, [&] {
                if (c.Refused) fs::rename(basicData, game_ / "BasicData-away");
                fs::rename(game_ / "ext/sub", c.MovedTo);
                // The journal can no longer be written once it says the extraction is committed.
                if (c.GoingBackUntold)
                    g_ActionAt = {{ZipStep::Committing, 0, ZipEntryGoesInPlace}, MakeHeldZipJournalsReadOnly};
            }};
        SetZipExtractionStepHook(RunAtItsStep);
        Issue(Url("/files/pack.zip"), "ext/", WaitForDownload, DownloadExtractsZip);
        Finish();
        SetZipExtractionStepHook(nullptr);
        std::map<std::string, std::string> expected;
        if (c.Refused) {
            expected = {{"BasicData-away/Game.dat", "game data"}};
            EXPECT_EQ(SystemValue(48), -1);
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(
                g_Reports[0].Line1,
                "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。");
            EXPECT_EQ(g_Reports[0].Line2,
                      c.GoingBackUntold ? "ZIPファイルの展開を今は終えられないため、次の起動で片付けます: " +
                                              g_GameFolder + "ext/sub/Game.dat"
                                        : g_GameFolder + "ext/sub/Game.dat");
            if (c.GoingBackUntold) {
                // Left as it stands for the next start: the game's data stays as it was, and no entry
                // lands in its place.
                const std::map<std::string, std::string> left = GameFolderContents(game_);
                EXPECT_EQ(left.at("BasicData-away/Game.dat"), "game data");
                EXPECT_FALSE(left.contains("Data/BasicData/Game.dat"));
                continue;
            }
        } else {
            expected = {{"Data/BasicData/Game.dat", "game data"},
                        {"ext/a.txt", "alpha"},
                        {"moved/Game.dat", "zipped data"}};
            EXPECT_EQ(SystemValue(48), 1);
            EXPECT_TRUE(g_Reports.empty());
        }
        EXPECT_EQ(GameFolderContents(game_), expected);
    }
}

// An entry judged as it was staged is judged again as it goes in place where one of the game's own
// names leads elsewhere by then, though its folder has not moved: made a link into the entry's folder
// (the data folder to the destination, the settings file to an entry's place), it makes the entry one
// of the game's own files, refused there; the extraction is taken back, and the user's file that the
// link leads to stays as it was.
TEST_F(DownloadCommandTest, AnEntryThatOneOfTheGamesOwnNamesLeadsToBeforeItGoesInPlaceIsRefused) {
    TestSupport::WriteText(
        site_ / "pack.zip",
        MakeZip(
            {{"a.txt", "alpha"}, {"BasicData/Game.dat", "zipped data"}, {"settings.ini", "zipped settings"}}),
        TestSupport::Folders::Made);
    StartServer();
    const GameOwnFilesInTheGameFolder own(game_);
    const ZipStepHookRemoved removed;
    const struct {
        const char* Name;
        fs::path Own;  // the game's own name made a link
        fs::path Link; // what it leads to then
        std::string Refused;
        std::map<std::string, std::string> After;
    } cases[] = {
        {"the data folder, to the destination",
         "Data",
         game_ / "ext",
         "ext/BasicData/Game.dat",
         {{"Data", "link to " + (game_ / "ext").string()},
          {"Data-away/BasicData/Game.dat", "game data"},
          {"ext/BasicData/Game.dat", "the user's file"},
          {"ext/settings.ini", "the user's settings"}}},
        {"the settings file, to an entry's place",
         "Game.ini",
         game_ / "ext/settings.ini",
         "ext/settings.ini",
         {{"Data/BasicData/Game.dat", "game data"},
          {"Game.ini", "link to " + (game_ / "ext/settings.ini").string()},
          {"ext/BasicData/Game.dat", "the user's file"},
          {"ext/settings.ini", "the user's settings"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        TestSupport::WriteText(game_ / "Data/BasicData/Game.dat", "game data", TestSupport::Folders::Made);
        TestSupport::WriteText(game_ / "ext/BasicData/Game.dat", "the user's file",
                               TestSupport::Folders::Made);
        TestSupport::WriteText(game_ / "ext/settings.ini", "the user's settings");
        g_Reports.clear();
        g_ActionAt = {{ZipStep::Committing, 0, ZipCommitPoint}, [&] {
                          if (fs::exists(game_ / c.Own)) fs::rename(game_ / c.Own, game_ / "Data-away");
                          fs::create_symlink(c.Link, game_ / c.Own);
                      }};
        SetZipExtractionStepHook(RunAtItsStep);
        Issue(Url("/files/pack.zip"), "ext/", WaitForDownload, DownloadExtractsZip);
        Finish();
        SetZipExtractionStepHook(nullptr);
        EXPECT_EQ(SystemValue(48), -1);
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(g_Reports[0].Line1,
                  "【ファイル操作】ゲームのデータファイル、プレイヤー本体とGame.iniは書き換えられません。");
        EXPECT_EQ(g_Reports[0].Line2, g_GameFolder + c.Refused);
        EXPECT_EQ(GameFolderContents(game_), c.After);
    }
}

// A download that fills the disk (a small file system of its own over the game folder) is said in
// the error log: its temporary, which took the disk's last bytes, is gone before the report is made.
// The report names the file and says there was no room, and the download leaves neither its
// temporary nor the folder it made. Run where the test may mount (as root with CAP_SYS_ADMIN), in a
// child process whose mounts are its own; skipped where it may not (a container without it).
TEST_F(DownloadCommandTest, AFullDiskStillTakesTheDownloadsReport) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    TestSupport::WriteText(site_ / "big.bin", SampleBytes(std::size_t{3} << 20), TestSupport::Folders::Made);
    StartServer();
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        if (mount("tmpfs", game_.c_str(), "tmpfs", 0, "size=1m") != 0) return notMounted;
        g_DataReports.Report = [](int, const std::string& line1, const std::string& line2,
                                  const std::string& line3) { AppendErrorLogEntry(line1, line2, line3); };
        Issue(Url("/files/big.bin"), "dl/", WaitForDownload);
        Finish();
        std::string files;
        for (const std::string& file : GameFiles()) files += " " + file;
        return "result " + std::to_string(SystemValue(48)) + ", files" + files + "\n" +
               TestSupport::ReadText(game_ / "Game_ErrorLog.txt");
    });
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or file system of the test's own";
    EXPECT_EQ(*said, "result -1, files Game_ErrorLog.txt\n"
                     "ファイル big.bin のダウンロードに失敗しました\r\n"
                     "ハードディスク容量が足りませんでした: " +
                         g_GameFolder +
                         "dl/big.bin\r\n"
                         "処理地点:【コモンEv 1 行 0 】\r\n"
                         "--------------------\r\n");
}

// A zip file downloaded onto a file system that keeps no block counts (ramfs and some FUSE file
// systems report neither blocks nor free ones) is extracted as on any other: its free space is not
// known, not none. Run where the test may mount (root), in a child process whose mounts are its own.
TEST_F(DownloadCommandTest, AFileSystemWithoutBlockCountsTakesAZipFile) {
    if (geteuid() != 0) GTEST_SKIP() << "a file system of the test's own needs root";
    TestSupport::WriteText(site_ / "pack.zip", MakeZip({{"a/b.txt", "bee"}}), TestSupport::Folders::Made);
    StartServer();
    const std::string notMounted = "no file system could be mounted";
    const std::optional<std::string> said = TestSupport::InOwnMountNamespace(scratch_.Path() / "said", [&] {
        fs::create_directory(game_ / "Plain");
        if (mount("ramfs", (game_ / "Plain").c_str(), "ramfs", 0, nullptr) != 0) return notMounted;
        Issue(Url("/files/pack.zip"), "Plain/in/", WaitForDownload, DownloadExtractsZip);
        Finish();
        std::string said = "result " + std::to_string(SystemValue(48)) + "\n";
        for (const auto& report : g_Reports) said += report.Line1 + "\n" + report.Line2 + "\n";
        return said + TestSupport::ReadText(game_ / "Plain/in/a/b.txt");
    });
    if (!said || *said == notMounted) GTEST_SKIP() << "no mount namespace or file system of the test's own";
    EXPECT_EQ(*said, "result 1\nbee");
}

TEST_F(DownloadCommandTest, TheWorkFolderIsMergedIntoTheDataFolderAtStartUp) {
    g_DataPath = g_GameFolder + "Data/";
    TestSupport::WriteText(game_ / "Data/_NetDownloadData/sub/x.txt", "x", TestSupport::Folders::Made);
    TestSupport::WriteText(game_ / "Data/_NetDownloadData/y.txt", "y", TestSupport::Folders::Made);
    TestSupport::WriteText(game_ / "Data/y.txt", "old", TestSupport::Folders::Made);
    EXPECT_EQ(RemoveDownloadWorkFolder(), "");
    EXPECT_EQ(GameFiles(), (std::vector<std::string>{"Data/", "Data/sub/", "Data/sub/x.txt", "Data/y.txt"}));
    EXPECT_EQ(TestSupport::ReadText(game_ / "Data/y.txt"), "y");
}

// A work folder that is a link (here out of the game folder) moves nothing through it: what it leads
// to stays as it is, and so does the link; the error log's line says so, naming the work folder.
TEST_F(DownloadCommandTest, AWorkFolderThatIsALinkMovesNothingAndSaysSo) {
    g_DataPath = g_GameFolder + "Data/";
    const fs::path outside = scratch_.Path() / "outside";
    TestSupport::WriteText(outside / "x.txt", "outside", TestSupport::Folders::Made);
    fs::create_directories(game_ / "Data");
    fs::create_directory_symlink(outside, game_ / "Data/_NetDownloadData");
    EXPECT_EQ(RemoveDownloadWorkFolder(),
              "ダウンロードの作業フォルダの「Data/"
              "_NetDownloadData」をデータフォルダに移せないため、そのままにします " +
                  WriteErrorNote(ELOOP));
    EXPECT_TRUE(fs::is_symlink(game_ / "Data/_NetDownloadData"));
    EXPECT_EQ(std::distance(fs::directory_iterator(game_ / "Data"), fs::directory_iterator()), 1);
    EXPECT_EQ(ListFiles(outside), std::vector<std::string>{"x.txt"});
    EXPECT_EQ(TestSupport::ReadText(outside / "x.txt"), "outside");
}

// An entry of the work folder that cannot take its place in the data folder (a file where a folder
// stands, a folder where a file stands) stays in the work folder, and everything else arrives, what
// comes after it in name order included. The error log's one line names one such entry with why;
// several it counts, naming the first three with why.
TEST_F(DownloadCommandTest, TheMergeGoesOnPastAnEntryItCannotMove) {
    g_DataPath = g_GameFolder + "Data/";
    using TestSupport::Folders;
    TestSupport::WriteText(game_ / "Data/MapData/Map000.mps", "map", Folders::Made);
    TestSupport::WriteText(game_ / "Data/note.txt", "note", Folders::Made);
    TestSupport::WriteText(game_ / "Data/_NetDownloadData/MapData", "a file", Folders::Made);
    TestSupport::WriteText(game_ / "Data/_NetDownloadData/note.txt/inner.txt", "inner", Folders::Made);
    TestSupport::WriteText(game_ / "Data/_NetDownloadData/Picture/p.txt", "p", Folders::Made);
    TestSupport::WriteText(game_ / "Data/_NetDownloadData/sub/x.txt", "x", Folders::Made);
    const std::string two = RemoveDownloadWorkFolder();
    EXPECT_EQ(GameFiles(),
              (std::vector<std::string>{"Data/", "Data/MapData/", "Data/MapData/Map000.mps", "Data/Picture/",
                                        "Data/Picture/p.txt", "Data/_NetDownloadData/",
                                        "Data/_NetDownloadData/MapData", "Data/_NetDownloadData/note.txt/",
                                        "Data/_NetDownloadData/note.txt/inner.txt", "Data/note.txt",
                                        "Data/sub/", "Data/sub/x.txt"}));
    const std::string isFolder = " " + WriteErrorNote(EISDIR), notFolder = " " + WriteErrorNote(ENOTDIR);
    const std::string several =
        "ダウンロードの作業フォルダの%d個の項目をデータフォルダに移せないため、そのままにします: %s";
    EXPECT_EQ(two, FormatText(several.c_str(), 2,
                              ("Data/_NetDownloadData/MapData" + isFolder +
                               ", Data/_NetDownloadData/note.txt" + notFolder)
                                  .c_str()));
    const struct {
        int Entries;
        std::string Line;
    } cases[] = {
        {1, "ダウンロードの作業フォルダの「Data/_NetDownloadData/MapData」をデータフォルダに移せないため、"
            "そのままにします" +
                isFolder},
        {4, FormatText(several.c_str(), 4,
                       ("Data/_NetDownloadData/MapData" + isFolder + ", Data/_NetDownloadData/f1" +
                        notFolder + ", Data/_NetDownloadData/f2" + notFolder + ", ...")
                           .c_str())},
    };
    for (const auto& c : cases) {
        fs::remove_all(game_ / "Data/_NetDownloadData");
        TestSupport::WriteText(game_ / "Data/_NetDownloadData/MapData", "a file", Folders::Made);
        for (int n = 1; n < c.Entries; ++n) {
            TestSupport::WriteText(game_ / ("Data/f" + std::to_string(n)), "a file");
            TestSupport::WriteText(game_ / ("Data/_NetDownloadData/f" + std::to_string(n) + "/inner.txt"),
                                   "inner", Folders::Made);
        }
        EXPECT_EQ(RemoveDownloadWorkFolder(), c.Line) << c.Entries;
    }
}

// The merge is judged where each entry lands as the download's own writes are: an entry that would
// take the place of one of the game's own files is left out, said in the error log's line and removed
// with the work folder, whereas the download's updates of the game's basic data and a map and a file
// of its own arrive. With the data folder a link to the game folder itself, the work folder's entries
// land in the game folder: the player, the settings file, the data folder's own link and a folder in
// the place of the library's log keep their places. With a plain data folder the same names are the
// data folder's files to take, and everything arrives.
TEST_F(DownloadCommandTest, TheMergeLeavesOutWhatWouldTakeThePlaceOfTheGamesOwnFiles) {
    const GameOwnFilesInTheGameFolder own(game_);
    g_DataPath = g_GameFolder + "Data/";
    // The data folder's own files, each with its update in the work folder.
    const std::map<std::string, std::pair<std::string, std::string>> gameData = {
        {"BasicData/Game.dat", {"game data", "updated game data"}},
        {"MapData/Map001.mps", {"map", "updated map"}},
    };
    std::map<std::string, std::string> planted = {
        {"zolk", "planted player"},      {"Game.ini", "planted settings"},
        {"Data", "planted data folder"}, {"Log.txt/x.txt", "planted log folder"},
        {"notes.txt", "arrived"},
    };
    for (const auto& [name, texts] : gameData) planted[name] = texts.second;
    const struct {
        const char* Name;
        bool DataIsTheGameFolder;
        std::map<std::string, std::string> After; // the game folder's files after the merge
        std::string Line;
    } cases[] = {
        {"a data folder that is a link to the game folder",
         true,
         {{"zolk", "player"},
          {"Game.ini", "settings"},
          {"Data", "link to ."},
          {"BasicData/Game.dat", "updated game data"},
          {"MapData/Map001.mps", "updated map"},
          {"notes.txt", "arrived"}},
         FormatText(
             "ダウンロードの作業フォルダの%"
             "d個の項目はゲームのファイルを書き換えるため、データフォルダに移さず"
             "に削除します: %s",
             4,
             "Data/_NetDownloadData/Data, Data/_NetDownloadData/Game.ini, Data/_NetDownloadData/Log.txt, "
             "...")},
        {"a plain data folder",
         false,
         {{"zolk", "player"},
          {"Game.ini", "settings"},
          {"Data/zolk", "planted player"},
          {"Data/Game.ini", "planted settings"},
          {"Data/Data", "planted data folder"},
          {"Data/Log.txt/x.txt", "planted log folder"},
          {"Data/notes.txt", "arrived"},
          {"Data/BasicData/Game.dat", "updated game data"},
          {"Data/MapData/Map001.mps", "updated map"}},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& entry : fs::directory_iterator(game_)) fs::remove_all(entry.path());
        TestSupport::WriteText(game_ / "zolk", "player");
        TestSupport::WriteText(game_ / "Game.ini", "settings");
        const fs::path data = c.DataIsTheGameFolder ? game_ : game_ / "Data";
        for (const auto& [name, texts] : gameData)
            TestSupport::WriteText(data / name, texts.first, TestSupport::Folders::Made);
        if (c.DataIsTheGameFolder) fs::create_directory_symlink(".", game_ / "Data");
        for (const auto& [name, text] : planted)
            TestSupport::WriteText(data / "_NetDownloadData" / name, text, TestSupport::Folders::Made);
        EXPECT_EQ(RemoveDownloadWorkFolder(), c.Line);
        EXPECT_EQ(GameFolderContents(game_), c.After);
        EXPECT_FALSE(fs::exists(fs::symlink_status(data / "_NetDownloadData")));
    }
}

// The merge's hook: once it has judged notes.txt, the work folder it holds is set aside and a link to a
// folder outside the game folder takes its name.
fs::path g_SwappedWorkFolder, g_WorkFolderLinkTarget;

void SwapTheWorkFolderForALink(MoveStep step, int, const std::string& name) {
    if (step != MoveStep::Judged || name != "notes.txt") return;
    fs::rename(g_SwappedWorkFolder, g_SwappedWorkFolder.parent_path() / "_aside");
    fs::create_directory_symlink(g_WorkFolderLinkTarget, g_SwappedWorkFolder);
}

// Takes the move's hook away when a test that set it ends, however it ends.
struct MoveHookRemoved {
    ~MoveHookRemoved() { SetMoveJudgedEntryHook(nullptr); }
};

// The entries the merge refuses go from the work folder it holds, as they are refused: a work folder
// swapped for a link out of the game folder afterwards (here as the next entry is judged) takes nothing
// outside with them where their names lead now, a file or a folder with what it holds. The rest arrives.
TEST_F(DownloadCommandTest, TheMergeRemovesWhatItRefusesInTheWorkFolderItHolds) {
    const GameOwnFilesInTheGameFolder own(game_);
    g_DataPath = g_GameFolder + "Data/";
    using TestSupport::Folders;
    TestSupport::WriteText(game_ / "zolk", "player");
    TestSupport::WriteText(game_ / "Game.ini", "settings");
    fs::create_directory_symlink(".", game_ / "Data");
    const fs::path work = game_ / "_NetDownloadData", outside = scratch_.Path() / "outside";
    TestSupport::WriteText(work / "Game.ini", "planted settings", Folders::Made);
    TestSupport::WriteText(work / "Log.txt/x.txt", "planted log folder", Folders::Made);
    TestSupport::WriteText(work / "notes.txt", "arrived");
    const std::map<std::string, std::string> users = {{"Game.ini", "the user's settings"},
                                                      {"Log.txt/x.txt", "the user's log"}};
    for (const auto& [name, text] : users) TestSupport::WriteText(outside / name, text, Folders::Made);
    g_SwappedWorkFolder = work;
    g_WorkFolderLinkTarget = outside;
    const MoveHookRemoved hookRemoved;
    SetMoveJudgedEntryHook(&SwapTheWorkFolderForALink);
    EXPECT_EQ(RemoveDownloadWorkFolder(),
              FormatText("ダウンロードの作業フォルダの%d個の項目はゲームのファイルを書き換えるため、"
                         "データフォルダに移さずに削除します: %s",
                         2, "Data/_NetDownloadData/Game.ini, Data/_NetDownloadData/Log.txt"));
    EXPECT_EQ(GameFolderContents(outside), users);
    EXPECT_EQ(ListFiles(game_ / "_aside"), std::vector<std::string>{});
    EXPECT_EQ(TestSupport::ReadText(game_ / "Game.ini"), "settings");
    EXPECT_EQ(TestSupport::ReadText(game_ / "notes.txt"), "arrived");
}

// A refused entry that cannot be removed (a folder holding a file that the sticky bit of its folder keeps
// from the player, running as another user than its owner; without root, a folder the player may not
// change) stays in the work folder and is said as what cannot be moved, with the refusal's reason rather
// than the removal's, at each start until it goes.
TEST_F(DownloadCommandTest, ARefusedEntryThatCannotBeRemovedStaysAndIsSaidWithItsRefusal) {
    const GameOwnFilesInTheGameFolder own(game_);
    g_DataPath = g_GameFolder + "Data/";
    TestSupport::WriteText(game_ / "Game.ini", "settings");
    fs::create_directory_symlink(".", game_ / "Data");
    const fs::path kept = game_ / "_NetDownloadData/Log.txt/kept";
    TestSupport::WriteText(kept / "x.txt", "planted", TestSupport::Folders::Made);
    const bool root = geteuid() == 0;
    DataTest::AsAnotherUser::OpenFolders(kept.parent_path(), scratch_.Path(), fs::perms(0777));
    fs::permissions(kept, root ? fs::perms(01777) : fs::perms(0555));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        std::optional<DataTest::AsAnotherUser> user;
        if (root) user.emplace();
        EXPECT_EQ(
            RemoveDownloadWorkFolder(),
            "ダウンロードの作業フォルダの「Data/_NetDownloadData/Log.txt」をデータフォルダに移せないため、"
            "そのままにします " +
                WriteErrorNote(EACCES));
    }
    fs::permissions(kept, fs::perms(0755));
    EXPECT_EQ(TestSupport::ReadText(kept / "x.txt"), "planted");
    EXPECT_FALSE(fs::exists(fs::symlink_status(game_ / "Log.txt")));
}

} // namespace
