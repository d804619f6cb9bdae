// The GDI text stand-in on damaged private fonts: the committed test face with its em made tiny and
// its ascent, descent and advances at their largest, so that a font of a few thousand pixels per em
// has metrics of millions of pixels; and the test face with damaged names, which are refused.

#include "platform/gdi_text/GdiText.h"
#include "platform/win32/Win32Gdi.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace Win32;
namespace fs = std::filesystem;

void Put16(std::vector<std::uint8_t>& font, std::size_t at, std::uint16_t value) {
    font.at(at) = static_cast<std::uint8_t>(value >> 8);
    font.at(at + 1) = static_cast<std::uint8_t>(value);
}

std::uint16_t Get16(const std::vector<std::uint8_t>& font, std::size_t at) {
    return static_cast<std::uint16_t>(font.at(at) << 8 | font.at(at + 1));
}

// The offset of a table of the font's table directory.
std::size_t TableOffset(const std::vector<std::uint8_t>& font, const char* tag) {
    for (std::size_t i = 0, count = Get16(font, 4); i < count; ++i) {
        const std::size_t record = 12 + 16 * i;
        if (std::string(font.begin() + record, font.begin() + record + 4) == tag)
            return static_cast<std::size_t>(Get16(font, record + 8)) << 16 | Get16(font, record + 10);
    }
    ADD_FAILURE() << "no table " << tag;
    return 0;
}

std::vector<std::uint8_t> TestFace() {
    return TestSupport::ReadBytes(std::string(ZOLK_SOURCE_DIR) + "/tests/fixtures/fonts/ZolkTestSans.ttf");
}

// "Zolk Huge Sans": the test face with 16 units per em, the largest ascent and descent, and every
// advance 65535 units.
std::vector<std::uint8_t> HugeFace() {
    std::vector<std::uint8_t> font = TestFace();
    Put16(font, TableOffset(font, "head") + 18, 16);
    const std::size_t hhea = TableOffset(font, "hhea"), os2 = TableOffset(font, "OS/2");
    Put16(font, hhea + 4, 0x7FFF);
    Put16(font, hhea + 6, 0x8000);
    Put16(font, os2 + 74, 0xFFFF);
    Put16(font, os2 + 76, 0xFFFF);
    const std::size_t hmtx = TableOffset(font, "hmtx");
    for (std::size_t i = 0, count = Get16(font, hhea + 34); i < count; ++i) Put16(font, hmtx + 4 * i, 0xFFFF);
    const std::string from = "Zolk Test Sans", to = "Zolk Huge Sans";
    for (auto at = std::search(font.begin(), font.end(), from.begin(), from.end()); at != font.end();
         at = std::search(at, font.end(), from.begin(), from.end()))
        at = std::copy(to.begin(), to.end(), at);
    return font;
}

// The offset in the file of the name table record (platform, name id), whose length and string
// offset are at +8 and +10; 0 when there is none.
std::size_t NameRecord(const std::vector<std::uint8_t>& font, std::uint16_t platform, std::uint16_t nameId) {
    const std::size_t name = TableOffset(font, "name");
    for (std::size_t i = 0, count = Get16(font, name + 2); i < count; ++i) {
        const std::size_t record = name + 6 + 12 * i;
        if (Get16(font, record) == platform && Get16(font, record + 6) == nameId) return record;
    }
    ADD_FAILURE() << "no name " << nameId << " of platform " << platform;
    return 0;
}

// The offset in the file of the string of that name.
std::size_t NameString(const std::vector<std::uint8_t>& font, std::uint16_t platform, std::uint16_t nameId) {
    const std::size_t name = TableOffset(font, "name");
    return name + Get16(font, name + 4) + Get16(font, NameRecord(font, platform, nameId) + 10);
}

// Names the font configuration library would read wrongly (a Windows style name that starts with a
// control character makes it copy the string over itself) or that are not well-formed UTF-16 are
// refused with the font file; the same names with ordinary characters are taken.
TEST(GdiText, PrivateFontsWithDamagedNamesAreRefused) {
    constexpr std::uint16_t Windows = 3, Mac = 1, Family = 1, Style = 2;
    struct Case {
        const char* What;
        std::function<void(std::vector<std::uint8_t>&)> Damage;
        int Added;
    };
    const Case cases[] = {
        {"as made", [](std::vector<std::uint8_t>&) {}, 1},
        {"style starting with a line feed",
         [&](std::vector<std::uint8_t>& font) { Put16(font, NameString(font, Windows, Style), u'\n'); }, 0},
        {"style starting with a tab",
         [&](std::vector<std::uint8_t>& font) { Put16(font, NameString(font, Windows, Style), u'\t'); }, 0},
        {"style starting with a space",
         [&](std::vector<std::uint8_t>& font) { Put16(font, NameString(font, Windows, Style), u' '); }, 1},
        {"Mac family with a control byte",
         [&](std::vector<std::uint8_t>& font) { font.at(NameString(font, Mac, Family) + 2) = 0x1B; }, 0},
        {"family with a lone low surrogate",
         [&](std::vector<std::uint8_t>& font) { Put16(font, NameString(font, Windows, Family), 0xDC6F); }, 0},
        {"family of an odd length",
         [&](std::vector<std::uint8_t>& font) {
             const std::size_t record = NameRecord(font, Windows, Family);
             Put16(font, record + 8, Get16(font, record + 8) - 1);
         },
         0},
    };
    const TestSupport::TempFolder temp("zolk-gdi-names");
    const fs::path& folder = temp.Path();
    for (const Case& c : cases) {
        std::vector<std::uint8_t> font = TestFace();
        c.Damage(font);
        const fs::path file = folder / "Names.ttf";
        TestSupport::WriteBytes(file, font);
        const std::u16string path = file.u16string();
        EXPECT_EQ(AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr), c.Added) << c.What;
        RemoveFontResourceExW(path.c_str(), FR_PRIVATE, nullptr);
    }
}

TEST(GdiText, FontOfEnormousMetricsDrawsAndMeasuresWithinItsBitmapAndRanges) {
    const TestSupport::TempFolder temp("zolk-gdi-text");
    const fs::path& folder = temp.Path();
    const fs::path file = folder / "Huge.ttf";
    const std::vector<std::uint8_t> face = HugeFace();
    TestSupport::WriteBytes(file, face);
    const std::u16string path = file.u16string();
    ASSERT_EQ(AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr), 1);

    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-4000, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                             CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, u"Zolk Huge Sans");
    ASSERT_NE(font, nullptr);
    SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ASSERT_TRUE(GetTextMetricsW(dc, &metrics));
    EXPECT_GT(metrics.tmHeight, 10'000'000);

    // The opaque cell of two characters, millions of pixels each way, paints the whole small bitmap
    // with the background (the glyphs are too large to be rendered) and nothing else.
    struct {
        BITMAPINFOHEADER Header;
        RGBQUAD Colors[2];
    } info{};
    info.Header = {sizeof info.Header, 40, -20, 1, 8, BI_RGB, 0, 0, 0, 2, 0};
    info.Colors[1] = {255, 255, 255, 0};
    void* bits = nullptr;
    HBITMAP bitmap =
        CreateDIBSection(dc, reinterpret_cast<const BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(bitmap, nullptr);
    SelectObject(dc, bitmap);
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, 0xFFFFFF);
    SetTextColor(dc, 0);
    EXPECT_TRUE(TextOutW(dc, -3, -5, u"AB", 2));
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    for (int i = 0; i < 40 * 20; ++i) ASSERT_EQ(pixels[i], 1) << "pixel " << i;

    // A width past 32 bits is held at the largest one.
    const std::u16string line(200, u'A');
    SIZE size{};
    ASSERT_TRUE(GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size));
    EXPECT_EQ(size.cx, INT32_MAX);

    DeleteDC(dc);
    DeleteObject(bitmap);
    DeleteObject(font);
    RemoveFontResourceExW(path.c_str(), FR_PRIVATE, nullptr);
}

// Fonts made on one face file share what is read of it: two fonts of a face measure alike, a
// shaping cache made with a font still shapes after every font of the face is deleted, and a file
// put anew in the same place (another file renamed over it) is read anew by the next font.
TEST(GdiText, FontsOfOneFileMeasureAlikeAndSeeTheFilePutAnew) {
    const TestSupport::TempFolder temp("zolk-gdi-shared");
    const fs::path& folder = temp.Path();
    const fs::path file = folder / "Shared.ttf";
    TestSupport::WriteBytes(file, TestFace());
    const std::u16string path = file.u16string();
    ASSERT_EQ(AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr), 1);
    const auto make = [] {
        return CreateFontW(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH, u"Zolk Test Sans");
    };
    HDC dc = CreateCompatibleDC(nullptr);
    const auto metricsOf = [&dc](HFONT font) {
        SelectObject(dc, font);
        TEXTMETRICW metrics{};
        EXPECT_TRUE(GetTextMetricsW(dc, &metrics));
        return metrics;
    };
    HFONT first = make(), second = make();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const TEXTMETRICW firstMetrics = metricsOf(first), secondMetrics = metricsOf(second);
    EXPECT_EQ(firstMetrics.tmHeight, secondMetrics.tmHeight);
    EXPECT_EQ(firstMetrics.tmAscent, secondMetrics.tmAscent);
    EXPECT_EQ(firstMetrics.tmAveCharWidth, secondMetrics.tmAveCharWidth);
    EXPECT_GT(firstMetrics.tmHeight, 15);
    EXPECT_LT(firstMetrics.tmHeight, 40);

    SCRIPT_CACHE cache = nullptr;
    WORD glyphs[8] = {}, again[8] = {};
    int count = 0, countAgain = 0;
    ASSERT_EQ(ScriptShape(dc, &cache, u"AB", 2, 8, nullptr, glyphs, nullptr, nullptr, &count), S_OK);
    DeleteDC(dc);
    DeleteObject(first);
    DeleteObject(second);
    ASSERT_EQ(ScriptShape(nullptr, &cache, u"AB", 2, 8, nullptr, again, nullptr, nullptr, &countAgain), S_OK);
    EXPECT_EQ(countAgain, count);
    EXPECT_EQ(std::vector<WORD>(again, again + countAgain), std::vector<WORD>(glyphs, glyphs + count));
    ScriptFreeCache(&cache);

    // The face with enormous metrics under the same family name, renamed over the file.
    std::vector<std::uint8_t> huge = HugeFace();
    const std::string from = "Zolk Huge Sans", to = "Zolk Test Sans";
    for (auto at = std::search(huge.begin(), huge.end(), from.begin(), from.end()); at != huge.end();
         at = std::search(at, huge.end(), from.begin(), from.end()))
        at = std::copy(to.begin(), to.end(), at);
    TestSupport::WriteBytes(folder / "Next.ttf", huge);
    fs::rename(folder / "Next.ttf", file);
    HFONT third = make();
    ASSERT_NE(third, nullptr);
    dc = CreateCompatibleDC(nullptr);
    EXPECT_GT(metricsOf(third).tmHeight, 100'000);

    DeleteDC(dc);
    DeleteObject(third);
    RemoveFontResourceExW(path.c_str(), FR_PRIVATE, nullptr);
}

} // namespace

namespace {

// Every face name the text stand-in lists for the default character set, in its order.
std::vector<std::u16string> ListedFaceNames() {
    std::vector<std::u16string> names;
    LOGFONTW all{};
    all.lfCharSet = DEFAULT_CHARSET;
    EnumFontFamiliesExW(
        nullptr, &all,
        [](const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM data) {
            reinterpret_cast<std::vector<std::u16string>*>(data)->push_back(font->lfFaceName);
            return 1;
        },
        reinterpret_cast<LPARAM>(&names), 0);
    return names;
}

} // namespace

// The installed faces read ahead as the player starts are the faces read at the first font, and a
// font made at once waits for the reading to end; reading ahead twice reads once.
TEST(GdiText, InstalledFacesReadAheadAreTheFacesReadAtTheFirstFont) {
    Testing::ForgetInstalledFaces();
    const std::vector<std::u16string> readAtFirstFont = ListedFaceNames();
    ASSERT_FALSE(readAtFirstFont.empty());

    Testing::ForgetInstalledFaces();
    PrefetchInstalledFaces();
    PrefetchInstalledFaces();
    EXPECT_EQ(ListedFaceNames(), readAtFirstFont);
    // Once taken, the list is kept: a later reading ahead changes nothing.
    PrefetchInstalledFaces();
    EXPECT_EQ(ListedFaceNames(), readAtFirstFont);
    Testing::ForgetInstalledFaces();
}

// A fork while the faces are read ahead (the display and session bus libraries fork helpers as they
// start) waits for the reading to end: the child, which has no reading thread, finds the list read
// and does not wait for a thread it lacks. The reading waits for the fork to begin, so the fork comes
// while it is under way. In a process of its own, as a fork beside other running threads may leave
// the child on a lock.
TEST(GdiText, AForkWhileTheFacesAreReadAheadFindsThemRead) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Testing::ForgetInstalledFaces();
            const std::vector<std::u16string> expected = ListedFaceNames();
            Testing::ForgetInstalledFaces();
            Testing::HoldFaceReadingUntilAFork(true);
            PrefetchInstalledFaces();
            const pid_t child = fork();
            Testing::HoldFaceReadingUntilAFork(false);
            if (child == 0) _exit(!expected.empty() && ListedFaceNames() == expected ? 0 : 3);
            int status = 0;
            pid_t ended = 0;
            for (int i = 0; i < 300 && (ended = waitpid(child, &status, WNOHANG)) == 0; ++i) usleep(100000);
            if (ended != child) {
                kill(child, SIGKILL);
                std::fprintf(stderr, "the child forked while the faces were read stood still\n");
                std::_Exit(1);
            }
            std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 2);
        },
        ::testing::ExitedWithCode(0), "");
}
