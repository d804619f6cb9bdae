/*
 * Drives the log through its public functions and compares the bytes that reach Log.txt in a
 * directory of the test's own. Most tests write a few lines and compare the file through Masked,
 * which checks the byte-order mark and replaces the changing milliseconds with '#'. The log keeps
 * global state between calls: the open file, the indentation level, whether the last line is
 * finished, and the last error. A test that needs a new log in its middle therefore calls
 * LogResetState first. The remaining tests cover failures to write, several threads and the screen
 * log without a window.
 */
#include "VaLog.h"

#include "LogTestSupport.h"
#include "VaChar.h"
#include "Windows/VaSystemWin.h"

#include "tests/engine/data/DataTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace VaVor;
using VaVorTest::ScopedLogDirectory;

namespace {

// The UTF-8 byte-order mark; its three bytes are the length that Body cuts off.
const std::string Bom = "\xEF\xBB\xBF";

class VaLogTest : public ::testing::Test {
protected:
    ScopedLogDirectory dir_;

    // The file without its byte-order mark; fails the test when the mark is missing.
    std::string Body() const {
        const std::string log = dir_.ReadLog();
        EXPECT_EQ(log.substr(0, 3), Bom);
        // substr throws when its start lies past the end, so a log shorter than the mark gives an
        // empty body and the test fails on the check above instead.
        return log.size() >= 3 ? log.substr(3) : std::string();
    }

    // The body with the milliseconds of every "%d:" prefix replaced by '#';
    // the milliseconds are collected in elapsed.
    std::string Masked(std::vector<int>* elapsed = nullptr) const {
        const std::string body = Body();
        std::string masked;
        std::size_t start = 0;
        while (start < body.size()) {
            std::size_t end = body.find("\r\n", start);
            // The line end stays part of the line, so a missing or doubled CR shows up in the
            // comparison.
            end = end == std::string::npos ? body.size() : end + 2;
            const std::string line = body.substr(start, end - start);
            std::size_t digits = 0;
            while (digits < line.size() && line[digits] >= '0' && line[digits] <= '9') ++digits;
            // "12:\tAB\r\n" becomes "#:\tAB\r\n". A continued line such as "bc\r\n" has no digits
            // and a colon at its front and passes unchanged, which lets tests see that it got no
            // prefix.
            if (digits > 0 && digits < line.size() && line[digits] == ':') {
                if (elapsed != nullptr) elapsed->push_back(std::stoi(line.substr(0, digits)));
                masked += "#" + line.substr(digits);
            } else {
                masked += line;
            }
            start = end;
        }
        return masked;
    }
};

TEST_F(VaLogTest, FileHasByteOrderMarkElapsedPrefixAndCrLf) {
    EXPECT_EQ(LogWrite("first\n"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(LogWrite("second\n"), 0);

    std::vector<int> elapsed;
    EXPECT_EQ(Masked(&elapsed), "#:first\r\n#:second\r\n");
    ASSERT_EQ(elapsed.size(), 2u);
    EXPECT_GE(elapsed[0], 0);
    // 10 ms less than the sleep, to leave room for rounding and for the clock's steps.
    EXPECT_GE(elapsed[1] - elapsed[0], 30);
    // The search starts behind the first mark, at byte 3.
    EXPECT_EQ(dir_.ReadLog().find(Bom, 3), std::string::npos) << "a single byte-order mark";
}

TEST_F(VaLogTest, OneTabPerIndentationLevelAndUnindentStopsAtZero) {
    LogWrite("level 0\n");
    LogIndent();
    LogWrite("level 1\n");
    LogIndent();
    LogWrite("level 2\n");
    LogUnindent();
    LogUnindent();
    LogUnindent(); // already at 0: stays 0
    LogUnindent();
    LogWrite("back\n");
    // Shows that the surplus calls were not counted: at a level of -2 this one would reach -1 and
    // the next line would have no tab.
    LogIndent();
    LogWrite("one again\n");
    LogUnindent();

    EXPECT_EQ(Masked(), "#:level 0\r\n#:\tlevel 1\r\n#:\t\tlevel 2\r\n#:back\r\n#:\tone again\r\n");
}

TEST_F(VaLogTest, UnfinishedLineIsContinuedWithoutPrefix) {
    LogWrite("open\n");
    LogIndent();
    // Without a line end the line stays open, so "B" follows directly, with neither time stamp nor
    // tab.
    LogWrite("A");
    LogWrite("B\n");
    LogWrite("C\n");
    // A text with its own line ends leaves the rest of its last line unfinished.
    LogWrite("a\nb");
    // Ends the open "b". The result is "a" with prefix and tab, then a bare "bc": the prefix goes
    // to the start of a write and not to each line within it.
    LogWrite("c\n");
    LogUnindent();
    EXPECT_EQ(Masked(), "#:open\r\n#:\tAB\r\n#:\tC\r\n#:\ta\r\nbc\r\n");
}

TEST_F(VaLogTest, IndentationBeforeTheFirstLineIsReset) {
    // Opening the log starts at level 0.
    LogIndent();
    LogWrite("first\n");
    EXPECT_EQ(Masked(), "#:first\r\n");
}

TEST_F(VaLogTest, LineFeedConversion) {
    struct Case {
        const char* text;
        const char* written; // after the prefix
    };
    const Case cases[] = {
        {"a\nb\n", "a\r\nb\r\n"},
        // Nothing is converted from the first LF that already has its CR on.
        {"x\r\ny\nz\n", "x\r\ny\nz\n"},
        {"p\nq\r\nr\ns\n", "p\r\nq\r\nr\ns\n"},
        // An LF at the very start counts as not preceded by a CR.
        {"\nq\n", "\r\nq\r\n"},
        {"\r\n", "\r\n"},
        {"no line end", "no line end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case needs a log of its own. With the file left in place, the new line would be
        // appended to the old one and the first colon would belong to the case before.
        LogResetState();
        std::filesystem::remove(dir_.LogPath());
        ASSERT_EQ(LogWrite(c.text), 0);
        std::string body = Body();
        // The first colon ends the time stamp; what follows it is compared byte for byte.
        const std::size_t colon = body.find(':');
        ASSERT_NE(colon, std::string::npos);
        EXPECT_EQ(body.substr(colon + 1), c.written);
    }
}

TEST_F(VaLogTest, OutputSwitchedOffStillRecordsErrorCode) {
    LogSetEnabled(0);
    // The error functions return -1 whether or not the line is written, so a caller can return
    // their result directly.
    EXPECT_EQ(LogWriteErrorUTF16(5, u"broken"), -1);
    EXPECT_EQ(GetLastErrorCode(), 5);
    EXPECT_EQ(std::u16string(GetLastErrorText()), u"broken");
    EXPECT_EQ(LogWrite("quiet\n"), 0);
    EXPECT_EQ(LogPrintfErrorUTF16(6, u"value %d", 12), -1);
    EXPECT_EQ(GetLastErrorCode(), 6);
    // The formatting function adds the line end itself and records the text with it, while the
    // plain one above recorded "broken" just as given.
    EXPECT_EQ(std::u16string(GetLastErrorText()), u"value 12\n");
    // Opening counts as a success while output is off, but creates no file.
    EXPECT_EQ(LogOpen(), 0);
    EXPECT_FALSE(dir_.LogExists());

    LogSetEnabled(1);
    EXPECT_EQ(LogWrite("heard\n"), 0);
    EXPECT_EQ(Masked(), "#:heard\r\n");
}

TEST_F(VaLogTest, FailureLinesEndWithOperationNameAndRecordTheError) {
    EXPECT_EQ(LogPrintfUTF16(u"フォントの作成に失敗しました in %s", u"CreateFontToHandle"), 0);
    EXPECT_EQ(LogPrintfErrorUTF16(0x01010001, u"ハンドル値が不正です %d in %s", 7, u"DiscardGraph"), -1);
    EXPECT_EQ(GetLastErrorCode(), 0x01010001);
    EXPECT_EQ(std::u16string(GetLastErrorText()), u"ハンドル値が不正です 7 in DiscardGraph\n");
    // This function adds no line end, so the text brings its own.
    EXPECT_EQ(LogWriteErrorUTF16(9, u"plain error\n"), -1);

    EXPECT_EQ(Masked(), "#:フォントの作成に失敗しました in CreateFontToHandle\r\n"
                        "#:ハンドル値が不正です 7 in DiscardGraph\r\n"
                        "#:plain error\r\n");
}

TEST_F(VaLogTest, EveryInputFormArrivesAsUtf8) {
    EXPECT_EQ(LogWrite("narrow é\n"), 0);
    // Spelled as byte values, because the source file is UTF-8 and a plain literal would not hold
    // CP932.
    EXPECT_EQ(LogWriteCP932("\x83\x65\x83\x58\x83\x67 cp932\n"), 0); // テスト
    // The emoji is a surrogate pair in UTF-16 and has to arrive as one four-byte UTF-8 sequence,
    // F0 9F 98 80, not as two separate halves.
    EXPECT_EQ(LogWriteUTF16(u"日本語 \U0001F600\n"), 0);
    EXPECT_EQ(LogWriteWide(u"wide\n"), 0);
    // Both the format and the argument hold CP932 bytes, so the conversion has to cover the
    // finished text.
    EXPECT_EQ(LogPrintfCP932("%d \x93\xfa %s", 42, "\x96\x7b"), 0); // 日, 本
    EXPECT_EQ(LogPrintfWide(u"%s=%d", u"値", -3), 0);
    // Writes the line like LogWrite but answers -1, for use in a return statement.
    EXPECT_EQ(LogWriteAndFail("Main 初期化開始\n"), -1);

    EXPECT_EQ(Masked(),
              "#:narrow é\r\n#:テスト cp932\r\n#:日本語 \xF0\x9F\x98\x80\r\n#:wide\r\n#:42 日 本\r\n"
              "#:値=-3\r\n#:Main 初期化開始\r\n");
}

TEST_F(VaLogTest, LongTextsTakeTheHeapPath) {
    // Longer than the stack buffers of conversion (512 units) and assembly (1,024 units).
    std::string narrow(3000, 'n');
    // A line end behind 3,000 letters, so that the LF conversion is also tested past the stack
    // buffers. "end" gets no tab, being inside the same write.
    narrow += "\nend\n";
    std::u16string wide(2000, u'w');
    wide += u"\n";
    LogWrite("open\n");
    LogIndent();
    EXPECT_EQ(LogWrite(narrow.c_str()), 0);
    EXPECT_EQ(LogWriteUTF16(wide.c_str()), 0);
    LogUnindent();

    const std::string expected =
        "#:open\r\n#:\t" + std::string(3000, 'n') + "\r\nend\r\n#:\t" + std::string(2000, 'w') + "\r\n";
    // Compared as a whole without printing 5,000 letters on failure.
    EXPECT_TRUE(Masked() == expected);
}

TEST_F(VaLogTest, LineAfterCloseIsAppendedToTheExistingFile) {
    LogWrite("before close\n");
    EXPECT_EQ(LogClose(), 0);
    LogWrite("after close\n");
    // Also shows that reopening adds no second byte-order mark: its bytes would stand before the
    // digits and keep the line from being masked.
    EXPECT_EQ(Masked(), "#:before close\r\n#:after close\r\n");
}

TEST_F(VaLogTest, FolderIsFixedByTheFirstLine) {
    LogWrite("here\n");
    const std::filesystem::path other = dir_.Path() / "other";
    std::filesystem::create_directory(other);
    std::filesystem::current_path(other);
    LogWrite("still here\n");
    EXPECT_FALSE(std::filesystem::exists(other / "Log.txt"));
    EXPECT_EQ(Masked(), "#:here\r\n#:still here\r\n");

    char16_t path[1536];
    // The size is given in bytes, not in characters, which is why sizeof is passed here.
    ASSERT_EQ(LogMakeFilePath(path, sizeof path), 0);
    std::u16string expected;
    // The log's own path has a backslash before the file name, whatever the platform. Widening
    // byte by byte holds for ASCII paths only.
    for (char c : std::filesystem::canonical(dir_.Path()).string() + "\\Log.txt")
        expected += static_cast<char16_t>(c);
    EXPECT_EQ(std::u16string(path), expected);
    // A buffer too small for the path is refused and left empty.
    EXPECT_EQ(LogMakeFilePath(path, 8), -1);
    // The array still held the full path from the call before, so this shows that a refusal clears
    // it.
    EXPECT_EQ(path[0], 0);
}

// A log that cannot be written (a folder in its place, a folder the player may not write) is said
// once on the error output, with its path and why, however many of its lines are lost; a new log
// says it anew.
TEST_F(VaLogTest, ALogThatCannotBeWrittenIsSaidOnce) {
    const std::string path = std::filesystem::canonical(dir_.Path()).string() + "/Log.txt";
    // One expected line serves both cases, so a folder in the file's place has to be reported with
    // the text of EACCES too.
    const std::string line = path + ": cannot write (" + std::strerror(EACCES) + "): the log is not kept\n";
    for (const bool folderInPlace : {true, false}) {
        SCOPED_TRACE(folderInPlace ? "a folder in its place" : "a read-only folder");
        LogResetState();
        if (folderInPlace) std::filesystem::create_directory(dir_.LogPath());
        // Optional, so that the change of user starts only after the folder is prepared and can be
        // ended by reset before the cleaning up.
        std::optional<DataTest::AsAnotherUser> user;
        if (!folderInPlace) {
            DataTest::AsAnotherUser::OpenFolders(dir_.Path(), dir_.Path(), std::filesystem::perms(0555));
            user.emplace();
        }
        testing::internal::CaptureStderr();
        for (int i = 0; i < 3; ++i) LogWrite("a line that is lost\n");
        // Closing is no new log: the line written after it must not bring the message again. Only
        // LogResetState does that.
        LogClose();
        LogWrite("and one more\n");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), line);
        // The first user has to be back before the rights are restored and the folder in the log's
        // place is removed, or the next round could not begin.
        user.reset();
        std::filesystem::permissions(dir_.Path(), std::filesystem::perms(0700));
        std::filesystem::remove_all(dir_.LogPath());
    }
    LogResetState();
}

TEST_F(VaLogTest, ConcurrentWritersKeepLinesWhole) {
    constexpr int Threads = 4;
    constexpr int LinesPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // t is captured by value, because the loop changes it while the threads are running.
        threads.emplace_back([t] {
            for (int i = 0; i < LinesPerThread; ++i) LogPrintfUTF16(u"thread %d line %d", t, i);
        });
    }
    for (auto& thread : threads) thread.join();

    const std::string masked = Masked();
    std::vector<int> next(Threads, 0);
    std::size_t start = 0;
    int count = 0;
    while (start < masked.size()) {
        const std::size_t end = masked.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = masked.substr(start, end - start);
        int t = -1;
        int i = -1;
        char tail = 0;
        // The %c at the end catches leftovers: a whole line fills two fields, while one with
        // another thread's text behind it would fill three.
        ASSERT_EQ(std::sscanf(line.c_str(), "#:thread %d line %d%c", &t, &i, &tail), 2) << line;
        ASSERT_TRUE(t >= 0 && t < Threads);
        EXPECT_EQ(i, next[t]++) << "lines of one thread stay in order";
        ++count;
        start = end + 2;
    }
    // The order check alone would miss lines lost at the end of a thread; the count does not.
    EXPECT_EQ(count, Threads * LinesPerThread);
}

TEST_F(VaLogTest, ScreenLogIsNeverShownWithoutAWindow) {
    EXPECT_EQ(CanShowScreenLog(), 0);
    EXPECT_EQ(ScreenLogStart(), -1);
    EXPECT_EQ(IsScreenLogShown(), 0);
    // Has no result to check; it only has to return when no screen log was started.
    ScreenLogDraw();
    EXPECT_EQ(ScreenLogEnd(), 0);
}

} // namespace
