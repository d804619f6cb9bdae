/*
 * Checks how ExpandTextCodes turns escape codes in a text into values and display markers, and how
 * MarkersToEscapeText turns such results back. M and Digits build the expected markers by hand,
 * apart from the code under test. The fixture first fills variables, databases and pictures with
 * values that tell the sources apart, and Expand then reads them with one fixed event, common
 * event and map. Errors end up in g_Reports, which SetUp empties last, so a test can require
 * silence or one exact report.
 */
#include "presentation/TextCodes.h"

#include "frame/PlayerStartup.h"
#include "presentation/PresentationServices.h"
#include "tests/engine/data/VariableStoreTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace VariableStoreTest;

namespace {

using namespace std::string_literals;

// A marker built from the format's rules: lead byte, size, code, argument bytes.
std::string M(int code, const std::vector<int>& arguments = {}) {
    // The size byte counts itself, the code and the arguments but not the lead byte, so a marker
    // takes size + 1 bytes. Three digits and a closing 0x01 give size 6 and seven bytes in all.
    std::string marker{'\x01', static_cast<char>(2 + arguments.size()), static_cast<char>(code)};
    for (int byte : arguments) marker += static_cast<char>(byte);
    return marker;
}

// Digit bytes of a value (14 + each base-64 digit, most significant first), and the closing 0x01.
std::vector<int> Digits(long long value, int count, bool closing) {
    // The first digit is not reduced modulo 64, so a value too large for its digit count goes
    // whole into the first byte. 5060 in two digits is 79 and 4, written as 93 and 18. For values
    // from 0 up, the 14 keeps digit bytes clear of zero, the lead byte and line ends.
    std::vector<int> bytes;
    for (int i = count - 1; i >= 0; --i) {
        long long digit = value;
        for (int k = 0; k < i; ++k) digit /= 64;
        bytes.push_back(static_cast<int>(i == count - 1 ? digit : digit % 64) + 14);
    }
    if (closing) bytes.push_back(1);
    return bytes;
}

const std::string kBackslash = M(1);

// The tests change engine globals. Those copied into the saved members are put back in TearDown,
// so a new test that changes another global has to see to its restoring as well.
class TextCodesExpandTest : public StoreFixture {
protected:
    void SetUp() override {
        // The base runs first, so the copies below hold the state it leaves, and TearDown can undo
        // the two layers in reverse order.
        StoreFixture::SetUp();
        savedStore_ = g_VariableStore;
        savedPictures_ = g_PictureList;
        savedTestPlay_ = g_TestPlay;
        savedScreenWidth_ = g_ScreenWidth;
        // Test play is off by default because it adds a report for letter spacing out of range;
        // one test switches it on. The screen width is the upper limit of \m, which is why
        // \m[5000] is expected as 640.
        g_TestPlay = 0;
        g_ScreenWidth = 640;

        g_VariableStore.InitVariableStore();
        // These numbers are the store's addresses for what the codes read: 2000003 is \v[3],
        // 2100002 is \v1[2] and 3000001 is \s[1].
        g_VariableStore.StoreVariableInt(2000003, -12);
        g_VariableStore.StoreVariableInt(2100002, 77);
        g_VariableStore.StoreVariableString(3000001, nullptr, "str");
        // The string holds a code itself, so the tests can see whether text brought in by a value
        // is expanded again.
        g_VariableStore.StoreVariableString(3000002, nullptr, "\\v[3]");
        // The address 1000032 gives an event and a slot but no map, so the override supplies the
        // map for this one write. It is set back before any expansion, where Expand passes the map
        // as an argument.
        g_VariableStore.MapOverride = 2;
        g_VariableStore.StoreVariableInt(1000032, 55); // map 2, event 3, slot 2
        g_VariableStore.MapOverride = -1;
        g_VariableStore.StoreVariableInt(15000104, 44); // common event 1, slot 4
        g_VariableStore.StoreVariableString(15000107, nullptr, "cs");
        // \sys[0] reads this variable, and a leading "@number" line is stored in it too.
        g_VariableStore.StoreVariableInt(9000000, 42);
        g_SystemState.TextBeforeMessage = "pre";

        g_UserDatabase.Defs[1].Name = "Items";
        g_UserDatabase.Defs[1].DataNames[2] = "Potion";
        g_UserDatabase.WriteDbInt(1, 2, 0, -7);
        g_UserDatabase.WriteDbString(1, 2, 1, "Sword");
        g_ChangeableDatabase.WriteDbInt(0, 1, 2, 9);
        g_SystemDatabase.Defs[2].Name = "Sounds";

        g_PictureList.Entries.clear();
        // Both pictures have a text and a source name, so the result shows which one was chosen:
        // the string picture 5 gives its text, marker included, and picture 6 its source name.
        for (int number : {5, 6}) {
            Game_PictureEntry picture;
            picture.Number = number;
            picture.IsStringPicture = number == 5;
            picture.TextContext.sourceText = "shown\x01\x02\x14text";
            picture.SourceName = "Picture/a.png";
            g_PictureList.Entries.push_back(picture);
        }
        g_Reports.clear();
    }

    void TearDown() override {
        g_VariableStore = savedStore_;
        g_PictureList = savedPictures_;
        g_TestPlay = savedTestPlay_;
        g_ScreenWidth = savedScreenWidth_;
        StoreFixture::TearDown();
    }

    // Expansion as the runner of map event 3 on map 2 inside common event 1 calls it.
    static std::string Expand(const std::string& text, bool valueOnly = false) {
        return ExpandTextCodes(text, 3, 1, 2, valueOnly);
    }

private:
    Game_VariableStore savedStore_{Game_VariableStore::NoReset{}};
    Game_PictureList savedPictures_;
    int savedTestPlay_ = 0;
    int savedScreenWidth_ = 0;
};

struct Case {
    std::string Text;
    std::string Expected;
};

// The values differ in length from their codes, so the last row fails if the place of a later code
// is not moved along with the replacements. \v[3abc] shows that reading a number stops at the
// first other character, and \pic[7] that an absent picture gives a fixed text without a report.
TEST_F(TextCodesExpandTest, ValueCodesGiveTheirValues) {
    const Case cases[] = {
        {"a\\v[3]b", "a-12b"},
        {"\\v[3abc]", "-12"},
        {"\\v1[2]", "77"},
        {"\\s[1]", "str"},
        {"\\self[2]", "55"},
        {"\\cself[4]", "44"},
        {"\\cself[7]", "cs"},
        {"\\sys[0]", "42"},
        {"\\sysS[26]", "pre"},
        {"\\udb[1]", "Items"},
        {"\\udb[1:2]", "Potion"},
        {"\\udb[1:2:0]", "-7"},
        {"\\udb[1:2:1]", "Sword"},
        {"\\cdb[0:1:2]", "9"},
        {"\\sdb[2]", "Sounds"},
        {"\\pic[5]", "shown\x01\x02\x14text"},
        {"\\pic[6]", "Picture/a.png"},
        {"\\pic[7]", "<<NotFound>>"},
        {"\\v[3]\\s[1]\\v[3]", "-12str-12"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.Text), c.Expected) << c.Text;
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(TextCodesExpandTest, CodesBroughtInByValuesNeedADatabaseNameForTheSecondPass) {
    const Case cases[] = {
        {"\\s[2]", "\\v[3]"},
        {"\\s[2]\\udb[1:2]", "-12Potion"},
        {"\\s[2]\\udb[1:2:1]", "-12Sword"},
        // A type name and an integer cell do not bring the second pass.
        {"\\s[2]\\udb[1]", "\\v[3]Items"},
        {"\\s[2]\\udb[1:2:0]", "\\v[3]-7"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.Text), c.Expected) << c.Text;
}

TEST_F(TextCodesExpandTest, DisplayCodesBecomeMarkersWithinTheirRanges) {
    // Arguments are limited first and many are then shifted so that no negative number is written:
    // \- adds 120 (-150 becomes -100, byte 20), \space adds 1000, and \mx and its relatives add
    // 5000, so \my[7] is 5007. \cE and \cS add 1. The largest integer in \space checks that the
    // shift does not overflow. \r, \img and \imgS replace only their opening and leave the content
    // and the "]" in the text.
    const Case cases[] = {
        {"\\\\v[1]", kBackslash + "v[1]"},
        {"\\z", kBackslash + "z"},
        {"end\\", "end" + kBackslash},
        {"a\r\nb", "a\nb"},
        {"\\c[3]", M(2, Digits(3, 3, true))},
        {"\\c[-5]", M(2, Digits(0, 3, true))},
        {"\\font[2]", M(17, Digits(2, 1, true))},
        {"\\f[1]", M(3, Digits(2, 2, true))},
        {"\\f[1000]", M(3, Digits(999, 2, true))},
        {"\\m[0]", M(4, Digits(1, 2, true))},
        {"\\m[5000]", M(4, Digits(640, 2, true))},
        {"\\-[5]", M(7, {125})},
        {"\\-[-150]", M(7, {20})},
        {"\\-[150]", M(7, {220})},
        {"\\sp[0]", M(12, Digits(65535, 3, true))},
        {"\\sp[-4]", M(12, Digits(65535, 3, true))},
        {"\\sp[5]", M(12, Digits(5, 3, true))},
        {"\\sp[70000]", M(12, Digits(60000, 3, true))},
        {"\\space[3]", M(18, Digits(1003, 2, false))},
        {"\\space[-2000]", M(18, Digits(0, 2, false))},
        {"\\space[2147483647]", M(18, Digits(2000, 2, false))},
        {"\\i[12]", M(22, Digits(12, 3, false))},
        {"\\i[-1]", M(22, Digits(0, 3, false))},
        {"\\iS[20000]", M(31, Digits(9999, 3, false))},
        {"\\mx[-6000]", M(24, Digits(0, 2, true))},
        {"\\my[7]", M(25, Digits(5007, 2, true))},
        {"\\ax[1]", M(29, Digits(5001, 2, true))},
        {"\\ay[6000]", M(30, Digits(10000, 2, true))},
        {"\\bx[0]", M(38, Digits(5000, 2, true))},
        {"\\f+[-3]", M(39, Digits(4997, 2, true))},
        {"\\cE[-1]", M(33, Digits(0, 3, false))},
        {"\\cE[-9]", M(33, Digits(0, 3, false))},
        {"\\cS[5]", M(36, Digits(6, 3, false))},
        {"\\wE[0]", M(35, Digits(1, 2, true))},
        {"\\wE[9]", M(35, Digits(5, 2, true))},
        {"\\isize[1500]", M(37, Digits(999, 3, false))},
        {"\\r[base,ruby]", M(9) + "base,ruby]"},
        {"\\img[Picture/x.png]", M(23) + "Picture/x.png]"},
        {"\\imgS[x]", M(34) + "x]"},
        {"\\E\\N\\>\\<\\.\\!\\^", M(5) + M(6) + M(32) + M(11) + M(14) + M(15) + M(16)},
        {"\\A+\\A-\\sh+\\sh-<L><C><R>", M(26) + M(27) + M(40) + M(41) + M(19) + M(20) + M(21)},
        // No code matches: the backslash stays a plain character.
        {"<c>\\cx", "<c>\\cx"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.Text), c.Expected) << c.Text;
    // Limiting is silent for all these rows; the two \- rows out of range stay silent only because
    // test play is off.
    EXPECT_TRUE(g_Reports.empty());
}

// Here even \pic stays, though it stands for a value, and so does a carriage return. An escaped
// backslash is kept as two characters and still shields the v[3] behind it.
TEST_F(TextCodesExpandTest, ValueOnlyLeavesDisplayCodesAndEscapes) {
    const Case cases[] = {
        {"\\c[3]\\v[3]", "\\c[3]-12"},
        {"<C>\\v[3]\r\\pic[5]\\z", "<C>-12\r\\pic[5]\\z"},
        {"\\\\v[3]", "\\\\v[3]"},
        {"\\udb[1:2:1]", "Sword"},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.Text, true), c.Expected) << c.Text;
}

// Without a "]" most codes still read their number, but only the backslash and the first letter
// are replaced and the rest stays: \v1[2 gives 77 followed by 1[2. A database code is left whole
// instead.
TEST_F(TextCodesExpandTest, MissingBracketsAndRangesAreReported) {
    const std::string location = "LOC";
    const struct {
        std::string Text, Expected;
        Report Reported;
    } cases[] = {
        {"\\v[3", "-12[3", {"エラー：\\v[の「]」が見つかりません", location, ""}},
        {"\\v1[2", "771[2", {"エラー：\\v?の「]」が見つかりません", location, ""}},
        {"\\s[1", "str[1", {"エラー：\\sの「]」が見つかりません", location, ""}},
        {"\\c[5", M(2, Digits(5, 3, true)) + "[5", {"エラー：\\cの「]」が見つかりません", location, ""}},
        {"\\iS[5", M(31, Digits(5, 3, false)) + "S[5", {"エラー：\\iの「]」が見つかりません", location, ""}},
        {"\\pic[6", "Picture/a.pngic[6", {"エラー：\\pic[の「]」が見つかりません", location, ""}},
        {"\\udb[1:2", "\\udb[1:2", {"エラー：\\?dbの「]」が見つかりません", location, ""}},
        {"\\c[12000]",
         M(2, Digits(9999, 3, true)),
         {"エラー：\\cの[]内は9999以下までしか受け付けません", "指定色 > 12000", location}},
        {"\\font[5]",
         M(17, Digits(5, 1, true)),
         {"エラー：\\fontの[ ]内の値が0～3の範囲を超えています", "", ""}},
        // A slot far out of range is still written, but never as a zero or marker byte.
        {"\\font[-20]", M(17, {14, 1}), {"エラー：\\fontの[ ]内の値が0～3の範囲を超えています", "", ""}},
        // A "]" among a marker's argument bytes is not the code's: \mx[60] writes 5060 as 93 (']'), 18.
        {"\\v[3\\mx[60]",
         "-12[3" + M(24, {93, 18, 1}),
         {"エラー：\\v[の「]」が見つかりません", location, ""}},
    };
    for (const auto& c : cases) {
        // Emptied for each case, so the count below belongs to this text alone.
        g_Reports.clear();
        EXPECT_EQ(Expand(c.Text), c.Expected) << c.Text;
        // This has to stop the test on failure, since the lines below index the first report.
        ASSERT_EQ(g_Reports.size(), 1u) << c.Text;
        EXPECT_EQ(g_Reports[0].Line1, c.Reported.Line1) << c.Text;
        EXPECT_EQ(g_Reports[0].Line2, c.Reported.Line2) << c.Text;
        EXPECT_EQ(g_Reports[0].Line3, c.Reported.Line3) << c.Text;
    }
}

// The marker is limited the same way in both modes. The report carries the number as written,
// -101, not the limited -100.
TEST_F(TextCodesExpandTest, LetterSpacingIsReportedOnlyInTestPlay) {
    EXPECT_EQ(Expand("\\-[150]"), M(7, {220}));
    EXPECT_TRUE(g_Reports.empty());
    g_TestPlay = 1;
    EXPECT_EQ(Expand("\\-[-101]"), M(7, {20}));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "エラー：\\-の数値が-100～100の範囲を超えています");
    EXPECT_EQ(g_Reports[0].Line2, "-101");
    EXPECT_EQ(g_Reports[0].Line3, "LOC");
}

// The first two rows have colons, and one a further "]", behind the code's own bracket. Taking
// them as separators would turn a type or data name into a cell lookup.
TEST_F(TextCodesExpandTest, DatabaseSeparatorsAreTakenOnlyInsideTheBrackets) {
    const Case cases[] = {
        {"\\udb[1] costs a:b", "Items costs a:b"},
        {"\\udb[1:2] x:y:z]", "Potion x:y:z]"},
        // A colour marker's digit byte 58 is a ":" too.
        {"\\udb[1]\\c[44]", "Items" + M(2, Digits(44, 3, true))},
    };
    for (const Case& c : cases) EXPECT_EQ(Expand(c.Text), c.Expected) << c.Text;
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(TextCodesExpandTest, FirstLineNumberAndWrapping) {
    // The last argument switches on the number line: "@12" and its line break are removed and 12
    // goes to the variable that \sys[0] reads.
    EXPECT_EQ(ExpandTextCodes("@12\nHello\\v[3]", 3, 1, 2, false, false, nullptr, nullptr, true), "Hello-12");
    EXPECT_EQ(g_VariableStore.ReadVariableInt(9000000), 12);
    // Without a line break the text is still removed, but the number is not stored, so the 12 from
    // before remains.
    EXPECT_EQ(ExpandTextCodes("@7", 3, 1, 2, false, false, nullptr, nullptr, true), "");
    EXPECT_EQ(g_VariableStore.ReadVariableInt(9000000), 12);
    EXPECT_EQ(ExpandTextCodes("@123456789\nX", 3, 1, 2, false, false, nullptr, nullptr, true), "X");
    EXPECT_EQ(g_VariableStore.ReadVariableInt(9000000), 123456789);
    EXPECT_TRUE(g_Reports.empty());
    // Nine digits are accepted above; ten give 0 and a report, although this number would fit in
    // 32 bits.
    EXPECT_EQ(ExpandTextCodes("@1234567890\nX", 3, 1, 2, false, false, nullptr, nullptr, true), "X");
    EXPECT_EQ(g_VariableStore.ReadVariableInt(9000000), 0);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "＠後に数字だけでなく、文字が入っている可能性があります");
    // Without the flag the line stays.
    EXPECT_EQ(Expand("@12\nHello"), "@12\nHello");

    // The sixth argument puts the two texts after it around the result. They are expanded as well,
    // and either may be null; with the flag off, both are ignored.
    EXPECT_EQ(ExpandTextCodes("\\v[3]", 3, 1, 2, false, true, "<C>", "\\."), M(20) + "-12" + M(14));
    EXPECT_EQ(ExpandTextCodes("x", 3, 1, 2, false, true, nullptr, "\\sysS[26]"), "xpre");
    EXPECT_EQ(ExpandTextCodes("x", 3, 1, 2, false, false, "<C>", "y"), "x");
}

TEST_F(TextCodesExpandTest, ExpandedTextsComeBackAsEscapeText) {
    // \C is no code, so its backslash becomes a marker and has to come back as a plain backslash
    // for the path to survive.
    EXPECT_EQ(MarkersToEscapeText(Expand("Picture\\Chara.png")), "Picture\\Chara.png");
    EXPECT_EQ(MarkersToEscapeText(Expand("<R>Title\\img[a.png]")), "<R>Title\\img[a.png]");
    // Markers for size, icon and position have no way back and are dropped, while the colour
    // marker in the next check stays a marker.
    EXPECT_EQ(MarkersToEscapeText(Expand("\\E\\f[20]\\i[3]\\mx[4]x")), "\\Ex");
    EXPECT_EQ(MarkersToEscapeText(Expand("\\c[3]x")), Expand("\\c[3]x"));
}

// Every expansion of texts made of code fragments is a sequence of whole markers and plain
// bytes without carriage returns.
TEST_F(TextCodesExpandTest, ArbitraryTextsExpandIntoWholeMarkers) {
    const char* fragments[] = {"\\",      "\\v[",  "3",      "]",      "\\c[",    "\\udb[",      ":",
                               "1",       "\\mx[", "-",      "<C>",    "\r",      "\n",          "a",
                               "あ",      "\\r[",  ",",      "\\pic[", "\\i[",    "99999999999", "\\sp[",
                               "\\font[", "\\-[",  "\\cdb[", "\\E",    "\\cself["};
    // The fixed seed and the plain remainder give the same texts on every run, so a failure can be
    // repeated. A count of 0 also tries the empty text.
    std::mt19937 random(17);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 12);
        for (int i = 0; i < count; ++i) text += fragments[random() % std::size(fragments)];
        const std::string result = Expand(text);
        for (std::size_t i = 0; i < result.size();) {
            // The walk stands on a plain byte or a marker's lead byte here, since each marker is
            // skipped whole below.
            ASSERT_NE(result[i], '\r') << text;
            if (result[i] != '\x01') {
                ++i;
                continue;
            }
            ASSERT_LT(i + 2, result.size()) << text;
            // Read as unsigned, so a byte from 0x80 up fails the upper limit instead of turning
            // negative.
            const int size = static_cast<unsigned char>(result[i + 1]);
            ASSERT_GE(size, 2) << text;
            // Size 2 is a marker without arguments; 6 is the longest, with three digits and the
            // closing byte.
            ASSERT_LE(size, 6) << text;
            ASSERT_LE(i + size + 1, result.size()) << text;
            // Arguments begin at offset 3, after lead, size and code. A zero among them would end
            // the text early for a reader of C strings.
            for (int k = 3; k <= size; ++k) ASSERT_NE(result[i + k], '\0') << text;
            i += size + 1;
        }
    }
}

} // namespace
