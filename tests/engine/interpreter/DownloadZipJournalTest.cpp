// The journal of a zip file's extraction read as any other input of a game: the paths it may name, the
// records it takes, the tail a stop or a power loss leaves, and the plan its records give read back the
// same.

#include "interpreter/DownloadZipJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr std::string_view JournalTestStamp = "0123456789abcdef";

std::string JournalTestHead(char state) {
    return "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t17\t" + std::string(1, state) + "\n";
}

// A path below the journal's folder in every spelling the file layer takes, and nothing else.
TEST(DownloadZipJournal, PathsNameOnlyPlacesBelowTheJournalsFolder) {
    const struct {
        std::string Path;
        bool Taken;
    } cases[] = {
        {"a.txt", true},
        {"dest/sub/b.txt", true},
        {"Data/画像/顔.png", true},
        {"dest/name with spaces and %", true},
        {"", false},
        {"/etc/hostname", false},
        {"dest//b.txt", false},
        {"dest/", false},
        {"./b.txt", false},
        {"dest/./b.txt", false},
        {"..", false},
        {"dest/../../outside", false},
        {"..\\outside\\victim.txt", false},
        {"dest\\b.txt", false},
        {"dest/a\tb", false},
        {"dest/a\x01", false},
        {std::string("dest/a\0b", 8), false},
        {"dest/\xff", false}, // no text of a name's bytes: the file layer would open another name
        {".zolk-new-0123456789abcdef", false},
        {"dest/.zolk-stage-0123456789abcdef/b.txt", false},
        {"dest/.zolk-kept-0123456789abcdef-3", false},
        {".zolk-journal-0123456789abcdef", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(IsZipJournalPath(c.Path), c.Taken);
    }
}

// What a journal's text gives: a plan, or why it is refused. A path refused refuses it wherever it
// stands, in any escape ("%5C" a backslash, "%2F" a separator, "%2E%2E" a step up); a stamp not its
// name's refuses it; a first line cut short is a making cut short; a tail (the last line without its
// end, zeros, another file's bytes) is dropped, planned with what follows it, and refuses a committed
// journal where a record follows it.
TEST(DownloadZipJournal, ATextGivesAPlanOrARefusal) {
    using R = ZipJournalRefusal;
    const std::string staged = "S\t0\t12\t5\t1700000000123456789\t0badcafe\tdest/Kept/a.txt\n";
    const struct {
        const char* Name;
        std::string Text;
        R Refusal;
        std::size_t Entries = 0, Folders = 0, StageFolders = 0, Told = 0;
    } cases[] = {
        {"a plan", JournalTestHead('P') + "F\tdest/new\nE\tdest/new/a.txt\nE\tdest/a.txt\nT\tdest/Kept\n",
         R::None, 2, 1, 1},
        {"the journal's own folder as a stage folder's", JournalTestHead('P') + "E\ta.txt\nT\t\n", R::None, 1,
         0, 1},
        {"stage folders told again, each taken once",
         JournalTestHead('P') + "E\ta.txt\nT\tx\nT\t\nT\tx\nT\ty\nT\t\n", R::None, 1, 0, 3},
        {"committed, its staged file told", JournalTestHead('C') + "E\tdest/a.txt\n" + staged, R::None, 1, 0,
         0, 1},
        {"committed, not told", JournalTestHead('C') + "E\tdest/a.txt\n", R::NotTold},
        {"a backslash", JournalTestHead('P') + "F\t..\\outside\\empty\n", R::PathRefused},
        {"an escaped backslash", JournalTestHead('C') + "E\t..%5Coutside%5Cvictim.txt\n" + staged,
         R::PathRefused},
        {"an escaped separator", JournalTestHead('P') + "E\tdest%2Fa.txt\n", R::PathRefused},
        {"an escaped step up", JournalTestHead('P') + "F\t%2E%2E/outside\n", R::PathRefused},
        {"a staged file's place outside",
         JournalTestHead('C') + "E\tdest/a.txt\nS\t0\t12\t5\t17\t0badcafe\t../a.txt\n", R::PathRefused},
        {"a path refused after the tail began", JournalTestHead('C') + "E\ta\n" + staged + "x\nF\t../up\n",
         R::PathRefused},
        {"its stamp not its name's", "ZOLK ZIP JOURNAL 1\tfedcba9876543210\t17\tP\n", R::StampNotItsName},
        {"no journal", "some other text\n", R::NotAJournal},
        {"an unknown state", "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t17\tX\n", R::NotAJournal},
        {"empty", "", R::CutShort},
        {"its mark cut short", "ZOLK ZIP JOU", R::CutShort},
        {"its first line cut short", "ZOLK ZIP JOURNAL 1\t0123456789abcdef\t17", R::CutShort},
        {"its first line cut short, then zeros", "ZOLK ZIP JOURNAL 1\t01" + std::string(100, '\0'),
         R::CutShort},
        {"another journal's first line cut short", "ZOLK ZIP JOURNAL 1\tfedcba", R::NotAJournal},
        {"planned, the last record cut short", JournalTestHead('P') + "E\ta\nF\tne", R::None, 1},
        {"planned, zeros, then a part of it",
         JournalTestHead('P') + "E\ta\n" + std::string(64, '\0') + "F\tb\n", R::None, 1},
        {"planned, another file's bytes, then records", JournalTestHead('P') + "E\ta\nold text\nF\tb\nE\tc\n",
         R::None, 1},
        {"planned, a record that does not fit, then records",
         JournalTestHead('P') + "E\ta\nS\t7\t1\t1\t1\t00000000\ta\nF\tb\n", R::None, 1},
        {"committed, another file's bytes after its records",
         JournalTestHead('C') + "E\tdest/a.txt\n" + staged + "old text\n\x01\x02 bytes\nno end", R::None, 1,
         0, 0, 1},
        {"committed, a record after a line that is none",
         JournalTestHead('C') + "E\tdest/a.txt\n" + staged + "old text\nF\tb\n", R::BadRecord},
        {"committed, its staged file told twice", JournalTestHead('C') + "E\tdest/a.txt\n" + staged + staged,
         R::None, 1, 0, 0, 1},
        {"committed, its staged file told twice, then a record",
         JournalTestHead('C') + "E\tdest/a.txt\n" + staged + staged + "F\tb\n", R::BadRecord},
        {"committed, an entry after its staged files, which fits no record",
         JournalTestHead('C') + "E\tdest/a.txt\n" + staged + "E\tb\n", R::None, 1, 0, 0, 1},
        {"a number past 64 bits",
         JournalTestHead('C') + "E\ta\nS\t0\t18446744073709551616\t5\t17\t0badcafe\ta\n", R::NotTold},
        {"a time past the clock's range",
         JournalTestHead('C') + "E\ta\nS\t0\t1\t5\t9223372036854775808\t0badcafe\ta\n", R::NotTold},
        {"a CRC in capitals", JournalTestHead('C') + "E\ta\nS\t0\t1\t5\t17\t0BADCAFE\ta\n", R::NotTold},
        {"a line past any record's length",
         JournalTestHead('C') + "E\ta\n" + staged + "E\t" + std::string(70000, 'x') + "\nF\tb\n",
         R::BadRecord},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ZipJournalRefusal refusal = R::None;
        const std::optional<ZipJournalPlan> plan = ReadZipJournal(c.Text, JournalTestStamp, &refusal);
        EXPECT_EQ(static_cast<int>(refusal), static_cast<int>(c.Refusal));
        ASSERT_EQ(plan.has_value(), c.Refusal == R::None);
        if (!plan) continue;
        EXPECT_EQ(plan->Stamp, JournalTestStamp);
        EXPECT_EQ(plan->Time, 17u);
        EXPECT_EQ(plan->Entries.size(), c.Entries);
        EXPECT_EQ(plan->Staged.size(), c.Entries);
        EXPECT_EQ(plan->Folders.size(), c.Folders);
        EXPECT_EQ(plan->StageFolders.size(), c.StageFolders);
        EXPECT_EQ(static_cast<std::size_t>(std::count_if(plan->Staged.begin(), plan->Staged.end(),
                                                         [](const auto& told) { return told.has_value(); })),
                  c.Told);
    }
}

// A journal names no more entries, and no more folders (made, and of stage folders), than an extraction
// makes (the limits lowered here): one that names more is refused whatever its state, so that what a
// start holds of a journal stays bounded.
TEST(DownloadZipJournal, AJournalOfMoreEntriesOrFoldersThanAnExtractionMakesIsRefused) {
    using R = ZipJournalRefusal;
    const ZipJournalLimits limits{2, 3};
    const struct {
        const char* Name;
        std::string Text;
        R Refusal;
    } cases[] = {
        {"as many as an extraction makes", JournalTestHead('P') + "E\ta\nE\tb\nF\tc\nF\td\nT\te\n", R::None},
        {"an entry more", JournalTestHead('P') + "E\ta\nE\tb\nE\tc\n", R::TooLarge},
        {"a folder more", JournalTestHead('P') + "F\ta\nT\tb\nF\tc\nF\td\n", R::TooLarge},
        {"a stage folder more", JournalTestHead('P') + "F\ta\nF\tb\nT\tc\nT\td\n", R::TooLarge},
        {"committed, an entry more", JournalTestHead('C') + "E\ta\nE\tb\nE\tc\nS\t0\t1\t5\t17\t0badcafe\ta\n",
         R::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        ZipJournalRefusal refusal = R::None;
        const bool read = ReadZipJournal(c.Text, JournalTestStamp, &refusal, limits).has_value();
        EXPECT_EQ(static_cast<int>(refusal), static_cast<int>(c.Refusal));
        EXPECT_EQ(read, c.Refusal == R::None);
    }
}

// A plan written by the records' encoders reads back the same, whole and a byte at a time, with its
// state letter where the state is changed in place.
TEST(DownloadZipJournal, APlanWrittenReadsBackTheSame) {
    ZipJournalPlan plan;
    plan.Stamp = JournalTestStamp;
    plan.Time = 1700000000123456789u;
    plan.State = ZipJournalState::GoingBack;
    plan.Entries = {"dest/a.txt", "dest/tab and 100% of it", "データ/b.png"};
    plan.Folders = {"dest", "dest/new"};
    plan.StageFolders = {"", "dest/Kept"};
    plan.Staged = {ZipJournalStaged{1, 5, 17, 0xffffffffu, "dest/a.txt"},
                   ZipJournalStaged{UINT64_MAX, 0, INT64_MAX, 0, "dest/tab and 100% of it"},
                   ZipJournalStaged{3, 7, 0, 0x0badcafe, "データ/Kept/b.png"}};
    const std::string text = ZipJournalText(plan);
    EXPECT_EQ(ReadZipJournal(text, JournalTestStamp), plan);
    ZipJournalReader reader(JournalTestStamp);
    for (const char c : text) reader.Read(std::string_view(&c, 1));
    EXPECT_EQ(reader.Finish(), plan);
    EXPECT_EQ(text[reader.StateOffset()], 'B');
    EXPECT_EQ(ZipJournalTime(text), plan.Time);
    EXPECT_FALSE(ZipJournalTime("ZOLK ZIP JOURNAL 1\t0123").has_value());
}

} // namespace
