// Platform file access: plain and threaded read-ahead modes, the cache, write
// files, temporary files and searches through the narrow system functions.
#include "VaFile.h"

#include "../VaFileTestSupport.h"
#include "Windows/VaWinAPI.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace VaVor;
using VaVorTest::FileLayerTest;

namespace {

using Bytes = std::vector<unsigned char>;
using VaFileWin = FileLayerTest;

DIRECT_FILE_STREAM* AsDirect(STREAM_VALUE stream) {
    return reinterpret_cast<DIRECT_FILE_STREAM*>(stream);
}

// Waits until a threaded stream has no command in progress.
void WaitIdle(STREAM_VALUE stream) {
    while (DirectFileIdleCheck(stream) != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Reads the stream in pieces that cross the 128 KB cache boundary, with seeks
// back and forth, and checks every byte against the file's contents.
void CheckReads(STREAM_VALUE stream, const Bytes& data) {
    Bytes whole(data.size());
    ASSERT_EQ(DirectFileRead(whole.data(), 1, whole.size(), stream), data.size());
    EXPECT_EQ(whole, data);
    EXPECT_EQ(DirectFileRead(whole.data(), 1, 1, stream), 0u);
    EXPECT_NE(DirectFileEof(stream), 0);

    ASSERT_EQ(DirectFileSeek(stream, 0, SeekFromStart), 0);
    Bytes pieces;
    const std::size_t sizes[] = {1, 4095, 65536, 70000, 3, 131072, 99999};
    for (std::size_t i = 0; pieces.size() < data.size(); ++i) {
        Bytes piece(sizes[i % 7]);
        const std::size_t read = DirectFileRead(piece.data(), 1, piece.size(), stream);
        ASSERT_GT(read, 0u);
        pieces.insert(pieces.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(read));
    }
    EXPECT_EQ(pieces, data);

    const std::int64_t positions[] = {131070, 5, 262144, 131072, 200000};
    for (std::int64_t position : positions) {
        ASSERT_EQ(DirectFileSeek(stream, position, SeekFromStart), 0);
        unsigned char four[4];
        ASSERT_EQ(DirectFileRead(four, 4, 1, stream), 1u);
        EXPECT_TRUE(std::equal(four, four + 4, data.begin() + position)) << position;
        EXPECT_EQ(DirectFileTell(stream), position + 4);
    }
}

TEST_F(VaFileWin, PlainAndThreadedModesReadTheSameBytes) {
    const Bytes data = RandomBytes(300000, 4);
    WriteBytes("big.bin", data);
    struct Mode {
        int Cache;
        int AsyncRead;
        int ThreadMode;
    };
    for (const Mode mode : {Mode{0, 0, 0}, Mode{1, 0, 1}}) {
        const STREAM_VALUE stream = DirectFileOpen(u"BIG.bin", mode.Cache, 1, mode.AsyncRead);
        ASSERT_NE(stream, 0);
        EXPECT_EQ(AsDirect(stream)->ThreadMode, mode.ThreadMode);
        EXPECT_EQ(AsDirect(stream)->FileSize, data.size());
        CheckReads(stream, data);
        EXPECT_EQ(DirectFileClose(stream), 0);
    }
}

TEST_F(VaFileWin, AsynchronousReadsFinishInTheBackground) {
    const Bytes data = RandomBytes(50000, 5);
    WriteBytes("async.bin", data);
    const STREAM_VALUE stream = DirectFileOpen(u"async.bin", 0, 1, 1);
    ASSERT_NE(stream, 0);
    EXPECT_EQ(AsDirect(stream)->ThreadMode, 1);
    EXPECT_EQ(AsDirect(stream)->Thread.Cache, nullptr);
    Bytes read(data.size());
    // The bytes asked for are answered at once; the data is there once idle.
    EXPECT_EQ(DirectFileRead(read.data(), 1, 30000, stream), 30000u);
    WaitIdle(stream);
    EXPECT_EQ(DirectFileRead(read.data() + 30000, 1, 30000, stream), 20000u);
    WaitIdle(stream);
    EXPECT_EQ(read, data);
    EXPECT_EQ(DirectFileClose(stream), 0);
}

TEST_F(VaFileWin, CacheServesSequentialReadsAndRestartsElsewhere) {
    const Bytes data = RandomBytes(400000, 6);
    WriteBytes("cache.bin", data);
    const STREAM_VALUE stream = DirectFileOpen(u"cache.bin", 1, 1, 0);
    ASSERT_NE(stream, 0);
    FILE_THREAD_CONTEXT& thread = AsDirect(stream)->Thread;
    auto cached = [&thread] { return thread.CacheEnd.load() - thread.CachePosition.load(); };
    // The worker reads ahead at once, until the cache is full.
    for (int i = 0; i < 100 && cached() < FileReadCacheSize; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WaitIdle(stream);
    ASSERT_EQ(cached(), FileReadCacheSize);
    ASSERT_EQ(thread.CachePosition, 0u);

    unsigned char ten[10];
    ASSERT_EQ(DirectFileRead(ten, 1, 10, stream), 10u);
    EXPECT_TRUE(std::equal(ten, ten + 10, data.begin()));
    // The worker may top the cache up again; it still starts at position 10.
    EXPECT_EQ(thread.CachePosition, 10u);
    const std::uint64_t held = cached();
    EXPECT_TRUE(held == FileReadCacheSize - 10 || held == FileReadCacheSize) << held;

    // A read elsewhere bypasses the cache and restarts it after the bytes read.
    ASSERT_EQ(DirectFileSeek(stream, 5000, SeekFromStart), 0);
    WaitIdle(stream);
    EXPECT_EQ(thread.CachePosition, 5000u);
    ASSERT_EQ(DirectFileSeek(stream, 300000, SeekFromStart), 0);
    ASSERT_EQ(DirectFileRead(ten, 1, 10, stream), 10u);
    EXPECT_TRUE(std::equal(ten, ten + 10, data.begin() + 300000));
    EXPECT_EQ(thread.CachePosition, 300010u);
    // Refilled from there: the next sequential read is served from the cache.
    for (int i = 0; i < 100 && cached() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    WaitIdle(stream);
    ASSERT_GT(cached(), 0u);
    ASSERT_EQ(DirectFileRead(ten, 1, 10, stream), 10u);
    EXPECT_TRUE(std::equal(ten, ten + 10, data.begin() + 300010));
    EXPECT_EQ(thread.CachePosition, 300020u);
    EXPECT_EQ(DirectFileClose(stream), 0);
}

// A worker is kept when its stream closes and serves the next threaded stream, which reads
// its own file correctly; a sequential reader is served from the cache it fills itself.
TEST_F(VaFileWin, WorkersServeOneStreamAfterAnother) {
    const Bytes first = RandomBytes(300000, 8), second = RandomBytes(280000, 9);
    WriteBytes("first.bin", first);
    WriteBytes("second.bin", second);
    const STREAM_VALUE a = DirectFileOpen(u"first.bin", 1, 1, 0);
    ASSERT_NE(a, 0);
    const Win32::DWORD worker = AsDirect(a)->Thread.ThreadId;
    CheckReads(a, first);
    EXPECT_EQ(DirectFileClose(a), 0);
    STREAM_VALUE b = DirectFileOpen(u"second.bin", 1, 1, 0);
    ASSERT_NE(b, 0);
    // The first stream's worker is idle again shortly after its close.
    for (int i = 0; i < 100 && AsDirect(b)->Thread.ThreadId != worker; ++i) {
        EXPECT_EQ(DirectFileClose(b), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        b = DirectFileOpen(u"second.bin", 1, 1, 0);
        ASSERT_NE(b, 0);
    }
    EXPECT_EQ(AsDirect(b)->Thread.ThreadId, worker);
    CheckReads(b, second);
    EXPECT_EQ(DirectFileClose(b), 0);
}

TEST_F(VaFileWin, MissingFilesFailInEveryMode) {
    const std::string failed = "ファイルのオープンに失敗しました";
    // Plain mode fails without a line; the threaded modes log the failure.
    EXPECT_EQ(DirectFileOpen(u"missing.bin", 0, 1, 0), 0);
    EXPECT_EQ(ReadLog().find(failed), std::string::npos);
    for (int cache : {0, 1}) {
        for (int asyncRead : {0, 1}) {
            if (!cache && !asyncRead) continue;
            const std::size_t before = ReadLog().size();
            EXPECT_EQ(DirectFileOpen(u"missing.bin", cache, 1, asyncRead), 0);
            EXPECT_NE(ReadLog().find(failed, before), std::string::npos) << cache << asyncRead;
        }
    }
}

TEST_F(VaFileWin, WriteFilesReplaceSeekAndWrite) {
    WriteBytes("out.bin", Bytes(100, 0xEE));
    Win32::HANDLE file = OpenWriteFile(u"out.bin");
    ASSERT_NE(file, nullptr);
    const Bytes first = {1, 2, 3, 4, 5, 6};
    std::size_t written = 0;
    EXPECT_EQ(WriteFileBytes(file, first.data(), first.size(), &written), 0);
    EXPECT_EQ(written, 6u);
    EXPECT_EQ(SeekWriteFile(file, 1, SeekFromStart), 0);
    EXPECT_EQ(WriteFileBytes(file, "\x09", 1, nullptr), 0);
    EXPECT_EQ(SeekWriteFile(file, -1, SeekFromEnd), 0);
    EXPECT_EQ(WriteFileBytes(file, "\x08", 1, nullptr), 0);
    EXPECT_EQ(SeekWriteFile(file, 2, 99), 0); // any other origin is the start
    EXPECT_EQ(WriteFileBytes(file, "\x07", 1, nullptr), 0);
    EXPECT_EQ(CloseWriteFile(file), 0);
    EXPECT_EQ(ReadBytes("out.bin"), (Bytes{1, 9, 7, 4, 5, 8}));
    EXPECT_EQ(DeleteFileByPath(u"OUT.BIN"), 0);
    EXPECT_FALSE(std::filesystem::exists("out.bin"));
    EXPECT_EQ(DeleteFileByPath(u"out.bin"), -1);
    EXPECT_EQ(OpenWriteFile(u"no/such/folder/x.bin"), nullptr);
}

TEST_F(VaFileWin, WriteFileSeeksBeyondFourGigabytes) {
    Win32::HANDLE file = OpenWriteFile(u"sparse.bin");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(SeekWriteFile(file, 5000000000, SeekFromStart), 0);
    EXPECT_EQ(WriteFileBytes(file, "z", 1, nullptr), 0);
    EXPECT_EQ(CloseWriteFile(file), 0);
    EXPECT_EQ(std::filesystem::file_size("sparse.bin"), 5000000001u);
    // A threaded, cached stream restarts its cache exactly at a seek beyond 4 GB.
    const STREAM_VALUE stream = DirectFileOpen(u"sparse.bin", 1, 1, 0);
    ASSERT_NE(stream, 0);
    ASSERT_EQ(DirectFileSeek(stream, 5000000000, SeekFromStart), 0);
    WaitIdle(stream);
    EXPECT_EQ(AsDirect(stream)->Thread.CachePosition, 5000000000u);
    char byte = 0;
    ASSERT_EQ(DirectFileRead(&byte, 1, 1, stream), 1u);
    EXPECT_EQ(byte, 'z');
    EXPECT_EQ(DirectFileClose(stream), 0);
    std::filesystem::remove("sparse.bin");
}

TEST_F(VaFileWin, TemporaryFilesInBothTextForms) {
    const char* saved = std::getenv("TMPDIR");
    const std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", Folder().c_str(), 1);
    for (int wide : {1, 0}) {
        SetWinApiWideUsable(wide);
        char16_t path[1024];
        Win32::HANDLE file = MakeTempWriteFile(path, sizeof path, u"png");
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(WriteFileBytes(file, "png", 3, nullptr), 0);
        EXPECT_EQ(CloseWriteFile(file), 0);
        // The path is absolute with backslashes; the unique name's own file stays beside it.
        std::string narrow;
        for (const char16_t* c = path; *c; ++c) narrow += *c == u'\\' ? '/' : static_cast<char>(*c);
        const std::filesystem::path made(narrow);
        EXPECT_EQ(made.parent_path(), Folder());
        EXPECT_EQ(made.extension(), ".png");
        EXPECT_EQ(made.filename().string().rfind("tmp", 0), 0u);
        EXPECT_EQ(std::filesystem::file_size(made), 3u);
        EXPECT_TRUE(std::filesystem::exists(made.parent_path() / made.stem()));
        Win32::HANDLE plain = MakeTempWriteFile(nullptr, 0, nullptr);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(CloseWriteFile(plain), 0);
    }
    SetWinApiWideUsable(1);
    if (saved)
        setenv("TMPDIR", savedValue.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST_F(VaFileWin, SearchesThroughTheNarrowSystemFunctions) {
    SetNarrowCodePage(CHAR_FORMAT_UTF8);
    WriteBytes("ゲーム.dat", {1, 2});
    WriteBytes("Other.dat", {1});
    SetWinApiWideUsable(0);
    FOUND_FILE_W found{};
    const FIND_VALUE find = DirectFileFindFirst(u"*.DAT", &found);
    ASSERT_NE(find, -1);
    EXPECT_EQ(std::u16string(found.Name), u"Other.dat");
    ASSERT_EQ(DirectFileFindNext(find, &found), 0);
    EXPECT_EQ(std::u16string(found.Name), u"ゲーム.dat");
    EXPECT_EQ(found.Size, 2u);
    EXPECT_EQ(DirectFileFindNext(find, &found), -1);
    EXPECT_EQ(DirectFileFindClose(find), 0);
    SetWinApiWideUsable(1);
}

} // namespace
