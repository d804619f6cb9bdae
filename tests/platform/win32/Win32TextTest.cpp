#include "platform/win32/Win32Objects.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace {

using namespace Win32;

std::u16string WidenLeniently(const std::string& bytes) {
    char16_t out[64];
    const int count = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out, 64);
    return std::u16string(out, static_cast<std::size_t>(count));
}

// One decoder serves both converters, each with its own measure of what a
// broken sequence becomes: the narrow/wide pairs give one U+FFFD for the whole
// broken sequence, MultiByteToWideChar gives one for each byte.
TEST(Win32Text, BrokenUtf8BecomesReplacementsByEachConvertersMeasure) {
    struct Case {
        const char* Bytes;
        const char16_t* Pairs;
        const char16_t* CodePage;
    };
    const Case cases[] = {
        {"a\xE3\x81z", u"a\uFFFDz", u"a\uFFFD\uFFFDz"},                 // truncated by a plain byte
        {"a\xF0\x9F\x98", u"a\uFFFD", u"a\uFFFD\uFFFD\uFFFD"},          // truncated by the end
        {"\xE0\x80\x80!", u"\uFFFD!", u"\uFFFD\uFFFD\uFFFD!"},          // overlong
        {"\xED\xA0\x80!", u"\uFFFD!", u"\uFFFD\uFFFD\uFFFD!"},          // a surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD", u"\uFFFD\uFFFD\uFFFD\uFFFD"},   // above U+10FFFF
        {"\x80\xC1\xF5", u"\uFFFD\uFFFD\uFFFD", u"\uFFFD\uFFFD\uFFFD"}, // bytes that begin nothing
        {"\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600", u"\u00E9\U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detail::Utf8ToWide(c.Bytes), c.Pairs) << c.Bytes;
        EXPECT_EQ(WidenLeniently(c.Bytes), c.CodePage) << c.Bytes;
    }
}

class Win32DisplayServer : public testing::Test {
protected:
    static constexpr const char* Names[] = {"SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "DISPLAY"};

    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const char* value = std::getenv(Names[i]);
            if (value) Saved[i] = value;
        }
    }
    void TearDown() override {
        for (int i = 0; i < 3; ++i) Set(Names[i], Saved[i] ? Saved[i]->c_str() : nullptr);
    }
    static void Set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }

    std::optional<std::string> Saved[3];
};

// SDL picks its video driver without regard to case, so "Dummy" is as
// headless as "dummy": no display is shared and no message box can be seen.
TEST_F(Win32DisplayServer, HeadlessDriversInAnyCaseHideTheDisplayServer) {
    struct Case {
        const char* Driver;
        const char* Wayland;
        const char* X11;
        const char* Expected;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, ""},
        {nullptr, nullptr, ":1", ":1"},
        {nullptr, "wayland-0", ":1", "wayland-0"},
        {nullptr, "", ":1", ":1"},
        {"x11", nullptr, ":1", ":1"},
        {"dummy", "wayland-0", ":1", ""},
        {"Dummy", nullptr, ":1", ""},
        {"OFFSCREEN", "wayland-0", nullptr, ""},
    };
    for (const Case& c : cases) {
        Set("SDL_VIDEODRIVER", c.Driver);
        Set("WAYLAND_DISPLAY", c.Wayland);
        Set("DISPLAY", c.X11);
        EXPECT_EQ(detail::DisplayServerName(), c.Expected) << (c.Driver ? c.Driver : "(no driver)");
    }
}

// A leap second from a time zone that counts them is clamped for every
// SYSTEMTIME, whichever call fills it.
TEST(Win32Text, CalendarTimesKeepSecondsWithinTheRecord) {
    std::tm calendar{};
    calendar.tm_year = 116;
    calendar.tm_mon = 11;
    calendar.tm_mday = 31;
    calendar.tm_wday = 6;
    calendar.tm_hour = 23;
    calendar.tm_min = 59;
    calendar.tm_sec = 60;
    const SYSTEMTIME time = detail::SystemTimeFromCalendar(calendar, 999);
    EXPECT_EQ(time.wYear, 2016);
    EXPECT_EQ(time.wMonth, 12);
    EXPECT_EQ(time.wDay, 31);
    EXPECT_EQ(time.wDayOfWeek, 6);
    EXPECT_EQ(time.wHour, 23);
    EXPECT_EQ(time.wMinute, 59);
    EXPECT_EQ(time.wSecond, 59);
    EXPECT_EQ(time.wMilliseconds, 999);
}

} // namespace

namespace {

using namespace Win32;

// File names that are not UTF-8 keep their bytes through the narrow and the wide text: each byte
// outside well-formed UTF-8 becomes the escape U+DC00 + byte (a code page 932 double-byte
// character whole), and only escapes turn back into bytes.
TEST(Win32Text, FileNamesSurviveTheRoundTripThroughTheNarrowAndWideText) {
    struct Case {
        const char* Host;
        const char16_t* Wide;
    };
    const Case cases[] = {
        {"Data/チャイム.ogg", u"Data/チャイム.ogg"}, // UTF-8 as it is
        {"\x83\x5C\x83\x74\x83\x67",
         u"\xDC83\xDC5C\xDC83\xDC74\xDC83\xDC67"}, // "ソフト": its '\' and 't' escaped
        {"caf\xE9/x", u"caf\xDCE9/x"},             // a Latin-1 byte
        {"\x95\x5C.png", u"\xDC95\xDC5C.png"},     // "表": no separator inside
        {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},   // the bytes of an escape
        {"a\xFF\xFE", u"a\xDCFF\xDCFE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Host);
        const std::string text = detail::HostNameToText(c.Host);
        EXPECT_EQ(detail::TextNameToWide(text.c_str()), c.Wide);
        EXPECT_EQ(detail::HostNameToWide(c.Host), c.Wide);
        EXPECT_EQ(detail::TextToHostName(text), c.Host);
        EXPECT_EQ(detail::WideToHostName(c.Wide), c.Host);
        EXPECT_EQ(detail::WideNameToText(c.Wide), text);
        // An escaped byte never reads as a separator of the narrow text.
        EXPECT_EQ(text.find('\\'), std::string::npos);
    }
    // In a path a separator stays one, whatever byte ends the name before it.
    const std::string path = detail::HostNameToText("caf\xE9") + "\\x";
    EXPECT_EQ(detail::TextNameToWide(path.c_str()), u"caf\xDCE9\\x");
    EXPECT_EQ(detail::WideNameToText(u"caf\xDCE9\\x"), path);
    // Escapes of bytes that would make a separator, a dot or a terminator, and other surrogates,
    // stand for no byte: U+FFFD in either text.
    const std::string replaced = "a\uFFFD\uFFFD\uFFFD\uFFFD";
    EXPECT_EQ(detail::WideToHostName(u"a\xDC2F\xDC2E\xDC01\xD800"), replaced);
    EXPECT_EQ(detail::TextToHostName("a\xED\xB0\xAF\xED\xB0\xAE\xED\xB0\x81\xED\xA0\x80"), replaced);
}

} // namespace
