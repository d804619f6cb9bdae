/*
 * Tests the ids that name every variable of the game and the store that acts on them.
 * ClassifyVariableId sorts an id into a range; storing and reading then go to the store's own
 * lists, a database cell, a character, a system value or the random generator. Failures are not
 * returned but sent as reports, so the tests read g_Reports after each call and clear it in
 * between. The fixture shares global databases, map and player with the store, and MapOverride is
 * state that one access leaves for the next.
 */
#include "world/VariableStore.h"

#include "core/EngineRandom.h"
#include "tests/engine/data/VariableStoreTestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>

using namespace VariableStoreTest;

namespace {

// The first id of each database range; DbId adds the cell's position to it.
constexpr std::int32_t kChangeable = 1100000000;
constexpr std::int32_t kUser = 1000000000;
constexpr std::int32_t kSystemDb = 1300000000;

// Types are 1000000 apart, rows 100 apart and items 1 apart. Type 2, row 15, item 3 of the
// changeable database is 1100000000 + 2000000 + 1500 + 3 = 1102001503. A row above 9999 or an item
// above 99 would run into the next type or row.
constexpr std::int32_t DbId(std::int32_t base, std::int32_t type, std::int32_t row, std::int32_t item) {
    return base + type * 1000000 + row * 100 + item;
}

} // namespace

TEST(VariableIdGrammar, ClassifiesEveryRangeAtItsEdges) {
    using K = VariableIdKind;
    // Each range is tested with its first and last id, so a limit that is off by one fails.
    // Everything below 1000000, negative numbers included, is a literal.
    struct Case {
        std::int32_t Id;
        K Kind;
    } cases[] = {
        {std::numeric_limits<std::int32_t>::min(), K::Literal},
        {-1, K::Literal},
        {999999, K::Literal},
        {1000000, K::MapEventSelf},
        {1499999, K::MapEventSelf},
        {1500000, K::OldCommonSelf},
        {1599999, K::OldCommonSelf},
        {1600000, K::Nothing},
        {1999999, K::Nothing},
        {2000000, K::Normal},
        {2099999, K::Normal},
        {2100000, K::Spare},
        {2999999, K::Spare},
        {3000000, K::String},
        {3999999, K::String},
        {4000000, K::Nothing},
        {7999999, K::Nothing},
        {8000000, K::Random},
        {8999999, K::Random},
        {9000000, K::System},
        {9099999, K::System},
        {9100000, K::MapEventInfo},
        {9179999, K::MapEventInfo},
        {9180000, K::PartyInfo},
        {9189999, K::PartyInfo},
        {9190000, K::Nothing},
        {9899999, K::Nothing},
        {9900000, K::SystemString},
        {9999999, K::SystemString},
        {10000000, K::Nothing},
        {14999999, K::Nothing},
        {15000000, K::CommonSelf},
        {15999999, K::CommonSelf},
        {16000000, K::Nothing},
        {999999999, K::Nothing},
        {1000000000, K::UserDb},
        {1099999999, K::UserDb},
        {1100000000, K::ChangeableDb},
        {1199999999, K::ChangeableDb},
        {1200000000, K::Nothing},
        {1299999999, K::Nothing},
        {1300000000, K::SystemDb},
        {1399999999, K::SystemDb},
        {1400000000, K::Nothing},
        {std::numeric_limits<std::int32_t>::max(), K::Nothing},
    };
    for (const auto& c : cases) EXPECT_EQ(ClassifyVariableId(c.Id), c.Kind) << c.Id;
}

TEST(VariableIdGrammar, SplitsDatabaseCells) {
    DbCellId cell = SplitDbCellId(DbId(kChangeable, 2, 15, 3), VarIdChangeableDb.First);
    EXPECT_EQ(cell.Type, 2);
    EXPECT_EQ(cell.Data, 15);
    EXPECT_EQ(cell.Item, 3);
    // The largest type, row and item together give 1399999999, the last id of the system database
    // range.
    cell = SplitDbCellId(DbId(kSystemDb, 99, 9999, 99), VarIdSystemDb.First);
    EXPECT_EQ(cell.Type, 99);
    EXPECT_EQ(cell.Data, 9999);
    EXPECT_EQ(cell.Item, 99);
}

class VariableStoreReset : public StoreFixture {};

TEST_F(VariableStoreReset, SizesGroupsFromTheSystemDatabase) {
    // Group 3 takes its size from type 17, so 18 types are enough for groups 0 to 3, and 24 types
    // fill all ten. With fewer than 16 types every group stays empty.
    struct Case {
        std::int32_t TypeCount;
        std::vector<std::size_t> GroupSizes;
    } cases[] = {
        {15, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {16, {10, 3, 0, 0, 0, 0, 0, 0, 0, 0}},
        {18, {10, 3, 1, 7, 0, 0, 0, 0, 0, 0}},
        {24, {10, 3, 1, 7, 1, 1, 1, 1, 1, 2}},
    };
    for (const auto& c : cases) {
        BuildSystemDatabase(c.TypeCount);
        store.ResetVariableStore();
        ASSERT_EQ(store.IntGroups.size(), 10u);
        for (std::size_t g = 0; g < 10; ++g)
            EXPECT_EQ(store.IntGroups[g].size(), c.GroupSizes[g]) << c.TypeCount << " group " << g;
    }
    // A type without rows gives its group no values.
    BuildSystemDatabase(24);
    // The type still exists but has no rows, which must empty its own group without an error.
    g_SystemDatabase.Types[17].Rows.clear();
    store.ResetVariableStore();
    EXPECT_TRUE(store.IntGroups[3].empty());
}

TEST_F(VariableStoreReset, EmptiesListsAndSizesCommonEventsFromTheList) {
    // Each list is given contents first, so the checks after the reset cannot pass on a store that
    // was empty anyway.
    store.StoreVariableInt(1000015, 4);
    store.StoreVariableString(3000002, nullptr, "x");
    store.StoreVariableInt(2000001, 9);
    // Set after the stores, because the string store above would have used it up. -1 means that no
    // override is pending.
    store.MapOverride = 7;
    g_CommonEvents.resize(6);
    store.ResetVariableStore();
    EXPECT_EQ(store.MapOverride, -1);
    EXPECT_TRUE(store.MapEventSelf.empty());
    EXPECT_TRUE(store.Strings.empty());
    EXPECT_EQ(store.IntGroups[0], std::vector<std::int32_t>(10, 0));
    ASSERT_EQ(store.CommonSelfInts.size(), 6u);
    ASSERT_EQ(store.CommonSelfStrings.size(), 6u);
    for (const auto& slots : store.CommonSelfInts) EXPECT_EQ(slots, std::vector<std::int32_t>(100, 0));
    for (const auto& texts : store.CommonSelfStrings) EXPECT_EQ(texts, std::vector<std::string>(5));
    // A reset store is tied to the global system state.
    EXPECT_EQ(store.SystemState, &g_SystemState);
}

class VariableAccess : public StoreFixture {
protected:
    void Fresh() {
        store.ResetVariableStore();
        // Cleared after the reset, so each case counts the reports of its own calls.
        g_Reports.clear();
    }
};

// Integer stores and reads over every range: what the read gives after the store, and the
// first line of the report the store or the read makes (empty: none).
TEST_F(VariableAccess, IntegersAcrossEveryRange) {
    // The ids sit at the edges of what the fixture allocates. Group 0 has 10 values, so 2000009
    // works and 2000010 reports; spare group 1 has 3, so 2100003 is the first to report. Slots 5
    // to 9 of a common event are texts, so 15000304 would take an integer but 15000305 does not.
    // 15000400 belongs to common event 4, which does not exist, and is ignored silently.
    struct Case {
        std::int32_t Id;
        std::int32_t Value;
        // What the read gives afterwards. A literal gives its own id and ignores the store: -7
        // reads as -7, not 5.
        std::int32_t Read;
        // Storing and reading differ in what they report: an integer stored to a string id is
        // dropped silently, while reading that id as an integer reports and gives -1.
        const char* StoreReport;
        const char* ReadReport;
    } cases[] = {
        {-7, 5, -7, "", ""},
        {0, 5, 0, "", ""},
        {999999, 5, 999999, "", ""},
        {1000000, 11, 11, "", ""},
        {1499999, 12, 12, "", ""},
        {1500000, 5, 0, "", "読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"},
        {1599999, 5, 0, "", "読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"},
        {1600000, 5, 0, "", ""},
        {1999999, 5, 0, "", ""},
        {2000000, 21, 21, "", ""},
        {2000009, 22, 22, "", ""},
        {2000010, 23, 0, "LOC", ""},
        {2100000, 24, 24, "", ""},
        {2100002, 25, 25, "", ""},
        {2100003, 26, 0, "LOC", ""},
        {2900001, 27, 27, "", ""},
        {2999999, 28, 0, "LOC", ""},
        {3000000, 5, -1, "", "「変数」呼び出し時の呼び出しIDが不適切です => ID 3000000"},
        {3999999, 5, -1, "", "「変数」呼び出し時の呼び出しIDが不適切です => ID 3999999"},
        {4000000, 5, 0, "", ""},
        {7999999, 5, 0, "", ""},
        {9190000, 5, 0, "", ""},
        {9899999, 5, 0, "", ""},
        {9900000, 5, 0, "", ""},
        {10000000, 5, 0, "", ""},
        {14999999, 5, 0, "", ""},
        {15000000, 31, 31, "", ""},
        {15000004, 32, 32, "", ""},
        {15000305, 33, 0, "整数をコモンセルフの文字列域に代入しようとしました", ""},
        {15000309, 33, 0, "整数をコモンセルフの文字列域に代入しようとしました", ""},
        {15000310, 34, 34, "", ""},
        {15000399, 35, 35, "", ""},
        {15000400, 36, 0, "", ""},
        {15999999, 36, 0, "", ""},
        {16000000, 5, 0, "", ""},
        {999999999, 5, 0, "", ""},
        {1200000000, 7, 0, "格納先 1200000000 代入値 7  変数処理:エラー、代入できません", ""},
        {1250000000, 7, 0, "格納先 1250000000 代入値 7  変数処理:エラー、代入できません", ""},
        {1400000000, 7, 0, "格納先 1400000000 代入値 7  変数処理:エラー、代入できません", ""},
        {std::numeric_limits<std::int32_t>::max(), 7, 0,
         "格納先 2147483647 代入値 7  変数処理:エラー、代入できません", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Id);
        Fresh();
        store.StoreVariableInt(c.Id, c.Value);
        if (*c.StoreReport) {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.StoreReport);
        } else {
            EXPECT_TRUE(g_Reports.empty());
        }
        // Without this, a report made by the store would be counted against the read.
        g_Reports.clear();
        EXPECT_EQ(store.ReadVariableInt(c.Id), c.Read);
        if (*c.ReadReport) {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.ReadReport);
            EXPECT_EQ(g_Reports[0].Line2, "LOC");
        } else {
            EXPECT_TRUE(g_Reports.empty());
        }
    }
}

TEST_F(VariableAccess, UnallocatedGroupSlotsGiveTheSizeAdvice) {
    // The advised size is the slot index plus one: 2000010 is slot 10 of group 0 and needs 11
    // values, 2100003 is slot 3 and needs 4, and 2999999 is slot 99999 of group 9 and needs
    // 100000.
    struct Case {
        std::int32_t Id;
        const char* Advice;
    } cases[] = {
        {2000010,
         "エラー：以下の変数の保存領域が確保されていません、通常変数のサイズを11個に増やしてください"},
        {2100003,
         "エラー：以下の変数の保存領域が確保されていません、予備変数1のサイズを4個に増やしてください"},
        {2999999,
         "エラー：以下の変数の保存領域が確保されていません、予備変数9のサイズを100000個に増やしてください"},
    };
    for (const auto& c : cases) {
        Fresh();
        store.StoreVariableInt(c.Id, 1);
        ASSERT_EQ(g_Reports.size(), 1u);
        // In this report the place comes first, then the advice, then the id.
        EXPECT_EQ(g_Reports[0].Line1, "LOC");
        EXPECT_EQ(g_Reports[0].Line2, c.Advice);
        EXPECT_EQ(g_Reports[0].Line3, std::to_string(c.Id));
    }
    // With fewer than 16 system database types every group store reports.
    BuildSystemDatabase(15);
    Fresh();
    store.StoreVariableInt(2000000, 1);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line2,
              "エラー：以下の変数の保存領域が確保されていません、通常変数のサイズを1個に増やしてください");
}

TEST_F(VariableAccess, MapEventSelfVariablesAliasAndFollowTheMapOverride) {
    // Offset 12 splits into event 1 and slot 2. The hundred-thousands digit is ignored, which is
    // why 1100012 and 1400012 name the same value.
    store.StoreVariableInt(1000012, 42);
    EXPECT_EQ(store.ReadVariableInt(1100012), 42);
    EXPECT_EQ(store.ReadVariableInt(1400012), 42);
    ASSERT_EQ(store.MapEventSelf.size(), 3u);       // grown to map 2
    ASSERT_EQ(store.MapEventSelf[2].size(), 2u);    // event 1
    EXPECT_EQ(store.MapEventSelf[2][1].size(), 3u); // slot 2

    // The override names the map of the next access only.
    store.MapOverride = 5;
    store.StoreVariableInt(1000012, 7);
    EXPECT_EQ(store.MapOverride, -1);
    // The store above went to map 5 and used up the override, so this read sees map 2 again and
    // must still find 42.
    EXPECT_EQ(store.ReadVariableInt(1000012), 42);
    store.MapOverride = 5;
    EXPECT_EQ(store.ReadVariableInt(1000012), 7);
    EXPECT_EQ(store.MapOverride, -1);

    // Database ranges of the integer operations and the string read leave it alone; the
    // string store consumes it whatever the id.
    store.MapOverride = 5;
    store.StoreVariableInt(DbId(kChangeable, 0, 0, 0), 1);
    store.ReadVariableInt(DbId(kChangeable, 0, 0, 0));
    store.ReadVariableString(3000000);
    EXPECT_EQ(store.MapOverride, 5);
    store.StoreVariableString(3000000, nullptr, "a");
    EXPECT_EQ(store.MapOverride, -1);

    // Without a map nothing is stored and reads give 0.
    g_CurrentMap.MapNumber = -1;
    store.StoreVariableInt(1000013, 9);
    EXPECT_EQ(store.ReadVariableInt(1000013), 0);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableAccess, StringsAcrossEveryRange) {
    const std::string kWrongPlace =
        "格納先 %d 代入値「abc」  文字列操作：「文字列」を格納すべき場所に「変数」を代入しようとしました";
    auto wrongPlace = [&](std::int32_t id) {
        // The message repeats the target id, so the placeholder is filled in for each case.
        std::string text = kWrongPlace;
        return text.replace(text.find("%d"), 2, std::to_string(id));
    };
    // A string store to a text range works and grows the list, and most other ids report. Two ids
    // are worth noting: 9100000 is a character field other than the graphic and is ignored
    // silently, and 1500000 reports both on storing and on reading.
    struct Case {
        std::int32_t Id;
        std::string Read; // after storing "abc"
        std::string StoreReport;
        std::string ReadReport;
    } cases[] = {
        {-5, "<<ERROR>>", wrongPlace(-5), ""},
        {0, "<<ERROR>>", wrongPlace(0), ""},
        {999999, "<<ERROR>>", wrongPlace(999999), ""},
        {1000000, "<<ERROR>>", wrongPlace(1000000), ""},
        {1500000, "<<ERROR>>", "格納先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数指定]です､格納できません",
         "読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"},
        {1600005, "<<ERROR>>", wrongPlace(1600005), ""},
        {2000000, "<<ERROR>>", wrongPlace(2000000), ""},
        {2999999, "<<ERROR>>", wrongPlace(2999999), ""},
        {3000000, "abc", "", ""},
        {3000500, "abc", "", ""},
        {4000000, "<<ERROR>>", wrongPlace(4000000), ""},
        {8000000, "<<ERROR>>", wrongPlace(8000000), ""},
        {9000000, "<<ERROR>>", wrongPlace(9000000), ""},
        {9100000, "<<ERROR>>", "", ""}, // event 0, field 0: not the graphic
        {9199999, "<<ERROR>>", wrongPlace(9199999), ""},
        {15000000, "<<ERROR>>", "文字列をコモンセルフの整数域に代入しようとしました", ""},
        {15000305, "abc", "", ""},
        {15000309, "abc", "", ""},
        {15000310, "<<ERROR>>", "文字列をコモンセルフの整数域に代入しようとしました", ""},
        {15000905, "abc", "", ""}, // grows the common-event string list
        {16000000, "<<ERROR>>", wrongPlace(16000000), ""},
        {1200000000, "<<ERROR>>", wrongPlace(1200000000), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Id);
        Fresh();
        store.StoreVariableString(c.Id, nullptr, "abc");
        if (!c.StoreReport.empty()) {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.StoreReport);
            EXPECT_EQ(g_Reports[0].Line2, "LOC");
        } else {
            EXPECT_TRUE(g_Reports.empty());
        }
        // The store's report is checked by now; what follows must come from the read.
        g_Reports.clear();
        EXPECT_EQ(store.ReadVariableString(c.Id), c.Read);
        if (!c.ReadReport.empty()) {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.ReadReport);
        } else {
            EXPECT_TRUE(g_Reports.empty());
        }
    }
}

TEST_F(VariableAccess, StringListsGrowOnStoreAndReadEmptyBeyond) {
    store.StoreVariableString(3000500, nullptr, "last");
    // Index 500 needs 501 entries; the ones skipped on the way read as empty texts.
    ASSERT_EQ(store.Strings.size(), 501u);
    EXPECT_EQ(store.Strings[500], "last");
    EXPECT_EQ(store.ReadVariableString(3000499), "");
    EXPECT_EQ(store.ReadVariableString(3001000), "");

    store.StoreVariableString(15000309, nullptr, "four");
    // Text slots start at 5, so slot 9 of common event 3 is index 4 in its text list.
    EXPECT_EQ(store.CommonSelfStrings[3][4], "four");
    EXPECT_EQ(store.ReadVariableString(15000905), ""); // common event 9 does not exist yet
    store.StoreVariableString(15000905, nullptr, "nine");
    ASSERT_EQ(store.CommonSelfStrings.size(), 10u);
    // An entry made by growing holds just the texts up to the stored one, unlike the five that a
    // reset creates. So 15000906, index 1, lies beyond the list and reads empty.
    EXPECT_EQ(store.CommonSelfStrings[9], std::vector<std::string>{"nine"});
    EXPECT_EQ(store.ReadVariableString(15000906), "");

    // The store-into-text report carries the whole text, however long.
    std::string longText(5000, 'z');
    store.StoreVariableString(2000000, nullptr, longText);
    ASSERT_EQ(g_Reports.size(), 1u);
    // Searches for the full text inside the report, so a message cut to a fixed length would fail.
    EXPECT_NE(g_Reports[0].Line1.find(longText), std::string::npos);
}

TEST_F(VariableAccess, DatabaseCellsByTypeRowAndItem) {
    // One row per database: its id base, the object behind it, and the two messages for storing
    // the wrong kind.
    struct Case {
        std::int32_t Base;
        Game_Database* Database;
        const char* IntIntoString;
        const char* StringIntoInt;
    } cases[] = {
        {kUser, &g_UserDatabase, "ユーザDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました",
         "ユーザDBの「変数」を格納すべき場所に「文字列」を代入しようとしました"},
        {kChangeable, &g_ChangeableDatabase,
         "可変DBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました",
         "可変DBの「変数」を格納すべき場所に「文字列」を代入しようとしました"},
        {kSystemDb, &g_SystemDatabase,
         "システムDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました",
         "システムDBの「変数」を格納すべき場所に「文字列」を代入しようとしました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Base);
        Fresh();
        // Item 0 integer slot 0, item 1 string slot 0, item 2 integer slot 1.
        store.StoreVariableInt(DbId(c.Base, 1, 4, 2), 77);
        // Items count across both kinds while integers and texts have separate arrays: item 2 is
        // the second integer and so lands in Ints[1].
        EXPECT_EQ(c.Database->Types[1].Rows[4].Ints[1], 77);
        EXPECT_EQ(store.ReadVariableInt(DbId(c.Base, 1, 4, 2)), 77);
        store.StoreVariableString(DbId(c.Base, 2, 9, 1), nullptr, "cell");
        EXPECT_EQ(c.Database->Types[2].Rows[9].Strings[0], "cell");
        EXPECT_EQ(store.ReadVariableString(DbId(c.Base, 2, 9, 1)), "cell");
        EXPECT_TRUE(g_Reports.empty());

        // A store beyond the rows grows the type.
        store.StoreVariableInt(DbId(c.Base, 0, 12, 0), 5);
        EXPECT_EQ(c.Database->Types[0].Rows.size(), 13u);
        EXPECT_EQ(store.ReadVariableInt(DbId(c.Base, 0, 12, 0)), 5);

        // Wrong kinds report with the target id.
        store.StoreVariableInt(DbId(c.Base, 1, 0, 1), 1);
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(g_Reports[0].Line1, c.IntIntoString);
        EXPECT_EQ(g_Reports[0].Line2, "LOC");
        EXPECT_EQ(g_Reports[0].Line3, "格納先 " + std::to_string(DbId(c.Base, 1, 0, 1)));
        g_Reports.clear();
        store.StoreVariableString(DbId(c.Base, 1, 0, 0), nullptr, "x");
        ASSERT_EQ(g_Reports.size(), 1u);
        EXPECT_EQ(g_Reports[0].Line1, c.StringIntoInt);
        g_Reports.clear();
        // Reads of the other kind give 0 / "<<ERROR>>" without a report.
        EXPECT_EQ(store.ReadVariableInt(DbId(c.Base, 1, 0, 1)), 0);
        EXPECT_EQ(store.ReadVariableString(DbId(c.Base, 1, 0, 0)), "<<ERROR>>");
        EXPECT_TRUE(g_Reports.empty());
    }
}

TEST_F(VariableAccess, AStoreIntoAMissingTypeIsReportedOnce) {
    const std::string missing = "このDBにタイプ50は存在しません、対象DBを間違えていないかご確認下さい";
    for (std::int32_t base : {kUser, kChangeable, kSystemDb}) {
        SCOPED_TRACE(base);
        Fresh();
        // Type 50 does not exist in any of the three databases. Rows are added on demand, but
        // types are not.
        store.StoreVariableInt(DbId(base, 50, 0, 0), 1);
        store.StoreVariableString(DbId(base, 50, 0, 1), nullptr, "x");
        // Exactly one report for each of the two stores, so the lookup and the store do not both
        // complain.
        ASSERT_EQ(g_Reports.size(), 2u);
        EXPECT_EQ(g_Reports[0].Line1, missing);
        EXPECT_EQ(g_Reports[1].Line1, missing);
    }
    // A save's changeable database without types: the one report says so.
    Fresh();
    Game_Database empty;
    empty.Types.clear();
    // The third argument replaces the changeable database for this one call. Without any types it
    // counts as missing, which gives another message than a single absent type.
    store.StoreVariableInt(DbId(kChangeable, 0, 0, 0), 1, &empty);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！");
}

TEST_F(VariableAccess, ChangeableReadsGrowTheTypeUnlessOverridden) {
    // Type 2 has 10 rows; reading row 15 grows it to 16 rows.
    EXPECT_EQ(store.ReadVariableInt(DbId(kChangeable, 2, 15, 0)), 0);
    EXPECT_EQ(g_ChangeableDatabase.Types[2].Rows.size(), 16u);
    EXPECT_EQ(store.ReadVariableString(DbId(kChangeable, 1, 11, 1)), "");
    EXPECT_EQ(g_ChangeableDatabase.Types[1].Rows.size(), 12u);
    // The user database is not grown by reads: a missing row is reported by the database.
    store.ReadVariableInt(DbId(kUser, 2, 15, 0));
    EXPECT_EQ(g_UserDatabase.Types[2].Rows.size(), 10u);
    EXPECT_FALSE(g_Reports.empty());

    // The override stands in for the changeable database, for stores and reads.
    Game_Database saved = g_ChangeableDatabase;
    // Works on a copy of the live database, so a write that went to the wrong one shows at once:
    // row 3 becomes 123 in the copy and stays 0 in the live database.
    store.StoreVariableInt(DbId(kChangeable, 0, 3, 0), 123, &saved);
    store.StoreVariableString(DbId(kChangeable, 0, 3, 1), &saved, "s");
    EXPECT_EQ(saved.Types[0].Rows[3].Ints[0], 123);
    EXPECT_EQ(g_ChangeableDatabase.Types[0].Rows[3].Ints[0], 0);
    EXPECT_EQ(store.ReadVariableInt(DbId(kChangeable, 0, 3, 0), &saved), 123);
    EXPECT_EQ(store.ReadVariableString(DbId(kChangeable, 0, 3, 1), &saved), "s");
    EXPECT_EQ(store.ReadVariableInt(DbId(kChangeable, 0, 3, 0)), 0);
    // ... but never for the user database.
    store.StoreVariableInt(DbId(kUser, 0, 3, 0), 9, &saved);
    EXPECT_EQ(g_UserDatabase.Types[0].Rows[3].Ints[0], 9);
}

TEST_F(VariableAccess, RandomNumbersStayInTheirRange) {
    std::set<std::int32_t> seen;
    for (int i = 0; i < 200; ++i) {
        // The offset is the highest number that can be drawn, itself included: 8000000 gives 0,
        // 8000001 gives 0 or 1, and 8999999 gives up to 999999.
        EXPECT_EQ(store.ReadVariableInt(8000000), 0);
        std::int32_t bit = store.ReadVariableInt(8000001);
        EXPECT_TRUE(bit == 0 || bit == 1);
        seen.insert(bit);
        std::int32_t wide = store.ReadVariableInt(8999999);
        EXPECT_GE(wide, 0);
        EXPECT_LE(wide, 999999);
    }
    // Both values must turn up in the 200 draws, so a generator stuck on 0 or 1 fails.
    EXPECT_EQ(seen.size(), 2u);
    // The same seed gives the same numbers.
    std::uint32_t seed = EngineRandom(EngineRandomCurrent, 0);
    std::int32_t first = store.ReadVariableInt(8000999);
    // The seed was taken before the first draw, so setting it again must repeat that draw.
    EngineRandom(EngineRandomSetSeed, seed);
    EXPECT_EQ(store.ReadVariableInt(8000999), first);
}

TEST_F(VariableAccess, CharacterInformationFields) {
    Game_Event& event0 = *g_CurrentMap.FindEvent(0);
    Game_Event& event3 = *g_CurrentMap.FindEvent(3);
    // A tile is two cells wide. Cell -3 gives tile -1 because -3 / 2 is rounded toward zero;
    // rounding down would give -2. Cell 9 gives tile 4.
    event3.CellX = -3;
    event3.CellY = 9;
    g_Player.HeightOffset = 6;
    g_Player.Direction = 4;
    // The player is position 0 in the ids, so index 1 of the list is party member 2, read through
    // 9180020: cell 14 is tile 7.
    g_Player.PartyMembers[1].CellX = 14;

    // The last digit is the field and the digits before it the event or party position: 9100031 is
    // event 3, field 1. A missing event reads 0, while a position beyond the party reads -1.
    struct Case {
        std::int32_t Id;
        std::int32_t Read;
    } reads[] = {
        {9100030, -1}, // tile x of cell -3, rounded toward zero
        {9100031, 4},  {9100032, -3}, {9100033, 9}, {9100039, 0},
        {9180004, 6},  {9180006, 4},  {9180020, 7}, // party member 2: cell 14
        {9100050, 0},                               // no event 5 on the map
        {9180060, -1},                              // party position 6 is beyond the list
    };
    for (const auto& c : reads) EXPECT_EQ(store.ReadVariableInt(c.Id), c.Read) << c.Id;

    // Field 0 takes tiles, so 5 is stored as cell 10; field 3 takes a cell directly and keeps 7.
    store.StoreVariableInt(9100000, 5); // tile x
    EXPECT_EQ(event0.CellX, 10);
    store.StoreVariableInt(9100003, 7);
    EXPECT_EQ(event0.CellY, 7);
    store.StoreVariableInt(9180014, 12);
    EXPECT_EQ(g_Player.PartyMembers[0].HeightOffset, 12);
    store.StoreVariableInt(9100050, 5); // absent event: nothing
    store.StoreVariableInt(9180064, 5); // beyond the party: nothing
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableAccess, StoredDirectionsAreClampedAndAdjusted) {
    // Values are first limited to 1 to 9: -4 becomes 1, and 20 becomes 9. Without diagonal
    // pictures the diagonals are then replaced: for the player and party 7 and 9 become 8, and 1
    // and 3 become 2, while a map event turns 7 and 9 into 2. The middle value 5 becomes 2 in
    // either mode.
    struct Case {
        std::int32_t Id;
        bool Diagonal;
        std::int32_t Value;
        std::int16_t Direction;
    } cases[] = {
        {9180006, false, 7, 8}, {9180006, false, 9, 8},  {9180006, false, 1, 2},
        {9180006, false, 3, 2}, {9180006, false, 5, 2},  {9180006, false, 6, 6},
        {9180006, false, 0, 2}, {9180006, false, 20, 8}, {9180016, false, 9, 8}, // party member 1
        {9100006, false, 7, 2}, {9100006, false, 9, 2},  {9100006, false, 4, 4}, // map event 0
        {9180006, true, 7, 7},  {9180006, true, 5, 2},   {9180006, true, -4, 1},
        {9180006, true, 12, 9}, {9100006, true, 3, 3},
    };
    for (const auto& c : cases) {
        // Picks the character that the id addresses: party ids start at 9180010, the player has
        // 9180000 to 9180009, and lower ids belong to map event 0.
        Game_Character* character = c.Id >= 9180010 ? static_cast<Game_Character*>(&g_Player.PartyMembers[0])
                                    : c.Id >= 9180000 ? static_cast<Game_Character*>(&g_Player)
                                                      : g_CurrentMap.FindEvent(0);
        // Must be set before the store, because the store adjusts the value by this setting.
        character->EightDirectionChip = c.Diagonal ? 1 : 0;
        store.StoreVariableInt(c.Id, c.Value);
        EXPECT_EQ(character->Direction, c.Direction) << c.Id << " " << c.Value << " diagonal " << c.Diagonal;
        EXPECT_EQ(store.ReadVariableInt(c.Id), c.Direction);
    }
}

TEST_F(VariableAccess, ExtremePositionsWrapInsteadOfOverflowing) {
    // Events may store any value: far-out positions and pixel offsets stay 32-bit arithmetic.
    store.StoreVariableInt(9180007, 3);
    EXPECT_EQ(g_Player.PixelOffsetX, 3);
    store.StoreVariableInt(9180007, INT32_MIN);
    store.StoreVariableInt(9180008, INT32_MAX);
    // Field 2 is the cell position. At 2000000000 even doubling the value would leave the 32-bit
    // range.
    store.StoreVariableInt(9180002, 2000000000);
    store.StoreVariableInt(9180007, 9);
    EXPECT_EQ(store.ReadVariableInt(9180002), 2000000000);
    // Far off the map the pixel move is refused, and the player walks toward its new cell.
    EXPECT_EQ(g_Player.PixelOffsetX, 0);
    // Shows that the player counts as walking after the far move.
    EXPECT_EQ(store.ReadVariableInt(9000035), 1);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableAccess, ShadowStoresReachTheSystemState) {
    store.StoreVariableInt(9180005, 5);
    // One store changes two places, the character and the system state, and the system id 9000036
    // reads the second of them.
    EXPECT_EQ(g_Player.ShadowNumber(), 5);
    EXPECT_EQ(g_SystemState.PlayerShadow, 5);
    EXPECT_EQ(store.ReadVariableInt(9000036), 5);
    // 261 is 256 + 5, so the character keeps 5 while the system state keeps the full 261. The two
    // ids below therefore read different numbers after the same store.
    store.StoreVariableInt(9180035, 261); // party member 3; the character keeps the low 8 bits
    EXPECT_EQ(g_Player.PartyMembers[2].ShadowNumber(), 5);
    EXPECT_EQ(g_SystemState.PartyShadows[2], 261);
    EXPECT_EQ(store.ReadVariableInt(9000089), 261);
    EXPECT_EQ(store.ReadVariableInt(9180035), 5);
    store.StoreVariableInt(9100035, 3); // map event 3: no system value
    EXPECT_EQ(g_CurrentMap.FindEvent(3)->ShadowNumber(), 3);
    EXPECT_EQ(g_SystemState.PlayerShadow, 5);
    // A store through a store without a system state still reaches the character.
    Game_VariableStore detached{Game_VariableStore::NoReset{}};
    // Without a system state the second half of the store is skipped; the character is still
    // changed.
    detached.SystemState = nullptr;
    detached.StoreVariableInt(9180005, 9);
    EXPECT_EQ(g_Player.ShadowNumber(), 9);
}

TEST_F(VariableAccess, GraphicFileIsTheStringOfFieldNine) {
    store.StoreVariableString(9180009, nullptr, "hero.png");
    EXPECT_EQ(g_Player.GraphicFile, "hero.png");
    // Storing a graphic also raises this mark, besides changing the file name.
    EXPECT_EQ(g_RuntimeState.CharacterGraphicsChanged, 1);
    EXPECT_EQ(store.ReadVariableString(9180009), "hero.png");
    store.StoreVariableString(9100039, nullptr, "door.png");
    EXPECT_EQ(g_CurrentMap.FindEvent(3)->GraphicFile, "door.png");
    EXPECT_EQ(store.ReadVariableString(9100039), "door.png");
    EXPECT_EQ(store.ReadVariableString(9100059), "<<ERROR>>"); // no event 5
    EXPECT_EQ(store.ReadVariableString(9180008), "<<ERROR>>"); // not field 9
    // Field 9 is a text; reading it as an integer gives 0 without a report.
    EXPECT_EQ(store.ReadVariableInt(9180009), 0);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(VariableAccess, SystemValuesGoThroughTheStoresSystemState) {
    store.StoreVariableInt(9000008, 18); // base font size
    EXPECT_EQ(g_SystemState.BaseFontSize, 18);
    EXPECT_EQ(store.ReadVariableInt(9000008), 18);
    Game_SystemState other;
    Game_VariableStore snapshot = store;
    // The copy gets its own state before storing, so the value 30 must go there and leave the
    // global 18 untouched.
    snapshot.SystemState = &other;
    snapshot.StoreVariableInt(9000008, 30);
    EXPECT_EQ(other.BaseFontSize, 30);
    EXPECT_EQ(g_SystemState.BaseFontSize, 18);
}

TEST_F(VariableAccess, PointersAndSlotKinds) {
    // An id from 1600000 on names a slot of the common event passed beside it, so 1600012 with
    // event 2 is slot 12 of event 2, and without an event it resolves to nothing. Text slots,
    // missing rows and values that are not plain integers in a list or cell also give null.
    struct Case {
        std::int32_t Id;
        std::int32_t CommonEvent;
        // Points into the live lists, so nothing may grow or reset them between building this
        // table and the comparisons below.
        std::int32_t* Expected;
    } cases[] = {
        {15000305, 0, nullptr},
        {15000304, 0, &store.CommonSelfInts[3][4]},
        {15000499, 0, nullptr}, // common event 4 does not exist
        {1600007, 2, nullptr},
        {1600012, -1, nullptr},
        {1600012, 2, &store.CommonSelfInts[2][12]},
        {1600099, 3, &store.CommonSelfInts[3][99]},
        {1600012, 4, nullptr},
        {1600100, 2, nullptr},
        {2000009, -1, &store.IntGroups[0][9]},
        {2000010, -1, nullptr},
        {2900001, -1, &store.IntGroups[9][1]},
        {DbId(kChangeable, 1, 4, 2), -1, &g_ChangeableDatabase.Types[1].Rows[4].Ints[1]},
        {DbId(kUser, 0, 0, 0), -1, &g_UserDatabase.Types[0].Rows[0].Ints[0]},
        {DbId(kSystemDb, 2, 3, 0), -1, &g_SystemDatabase.Types[2].Rows[3].Ints[0]},
        {DbId(kChangeable, 1, 4, 1), -1, nullptr},  // string item
        {DbId(kChangeable, 1, 10, 0), -1, nullptr}, // no such row (not added)
        {DbId(kChangeable, 9, 0, 0), -1, nullptr},  // no such type
        {1250000000, -1, nullptr},
        {1000015, 0, nullptr},
        {42, 0, nullptr},
        {9000008, 0, nullptr},
    };
    for (const auto& c : cases)
        EXPECT_EQ(store.ResolveVariablePointer(c.Id, c.CommonEvent), c.Expected) << c.Id;
    // Resolving row 10 must not have added it, unlike an ordinary read of the changeable database.
    EXPECT_EQ(g_ChangeableDatabase.Types[1].Rows.size(), 10u);

    // A bound pointer reads and writes the same value as the access operations.
    *store.ResolveVariablePointer(1600012, 2) = 55;
    // 15000000 + 2 * 100 + 12 is the absolute id of the slot bound above.
    EXPECT_EQ(store.ReadVariableInt(15000212), 55);

    // The answer depends on the kind of the id, not on whether storage exists: 2999999 counts as
    // an integer although its slot is not allocated. In a database the item decides, and a missing
    // item counts as not an integer.
    struct KindCase {
        std::int32_t Id;
        bool Int;
    } kinds[] = {
        {-1, true},
        {1600005, false},
        {1600009, false},
        {1600010, true},
        {2999999, true},
        {3000000, false},
        {3999999, false},
        {15000305, false},
        {15000309, false},
        {15000304, true},
        {15000310, true},
        {9100019, false},
        {9100018, true},
        {9189999, false},
        {9199999, false},
        {9900000, false},
        {9999999, false},
        {9000000, true},
        {20000000, true},
        {8000000, true},
        {DbId(kChangeable, 1, 0, 0), true},
        {DbId(kChangeable, 1, 0, 1), false},
        {DbId(kUser, 1, 0, 2), true},
        {DbId(kSystemDb, 1, 0, 1), false},
        {DbId(kSystemDb, 1, 0, 50), false}, // missing item
        {1250000000, true},
    };
    for (const auto& k : kinds) EXPECT_EQ(store.IsIntVariableSlot(k.Id), k.Int) << k.Id;
}

TEST_F(VariableAccess, ConditionsReadThroughTheStore) {
    // Page conditions of map event 3: its own self variable 5 equals 7.
    store.StoreVariableInt(1000035, 7);
    PageConditionBlock block;
    // Bit 0 turns the first condition on, and its operator sits in the upper four bits of the same
    // byte.
    block.Bytes[0] = 0x01 | (static_cast<int>(ConditionOperator::Equal) << 4);
    // This id names variable 5 without an event; the event number 3 passed to the test makes it
    // the value stored through 1000035.
    block.Left[0] = 1100005;
    block.Right[0] = 7;
    EXPECT_TRUE(TestPageConditions(block, 3, MakeVariableIntReader(store)));
    block.Right[0] = 8;
    EXPECT_FALSE(TestPageConditions(block, 3, MakeVariableIntReader(store)));

    // A common event's condition on its own self variable 3.
    store.StoreVariableInt(15000203, 4);
    CommonEventData& event = g_CommonEvents[2];
    // The trigger byte is packed in the same way, with the kind in the lower bits and the operator
    // in the upper four.
    event.Trigger = static_cast<std::uint8_t>(1 | (static_cast<int>(ConditionOperator::GreaterEqual) << 4));
    // Slot 3 relative to the event itself, which for common event 2 is the 4 stored through
    // 15000203. So 4 >= 4 holds, and 4 >= 5 does not.
    event.ConditionVariable = 1600003;
    event.ConditionValue = 4;
    EXPECT_TRUE(TestCommonEventCondition(event, MakeVariableIntReader(store)));
    event.ConditionValue = 5;
    EXPECT_FALSE(TestCommonEventCondition(event, MakeVariableIntReader(store)));
}
