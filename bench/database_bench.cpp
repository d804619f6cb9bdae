// Loading a database of 100 types x 10,000 rows (five integer and two string items per row)
// from a ".dat"/".project" pair in memory, in UTF-8 and in code page 932, and building the
// name indexes over it; and reading its cells.

#include "data/DatabaseFiles.h"
#include "data/TextEncoding.h"

#include <benchmark/benchmark.h>

namespace {

// LoadDatabase compares the parsed type count with this number, and BM_ReadDbCells keeps its type
// and row indexes inside both limits, so changing either constant changes the input and the checks
// together.
constexpr int TypeCount = 100;
constexpr int RowCount = 10000;

// Fills Types and Defs side by side: index t in both describes the same type. Seven items per type
// are spread over several parallel lists (ids, names, defaults, setting texts, choices), so adding
// an item means lengthening each of them and the matching row values.
Game_Database BuildLargeDatabase() {
    Game_Database db;
    db.Kind = DbKindUser;
    db.Types.resize(TypeCount);
    db.Defs.resize(TypeCount);
    for (int t = 0; t < TypeCount; ++t) {
        DbTypeData& type = db.Types[static_cast<std::size_t>(t)];
        DbTypeDef& def = db.Defs[static_cast<std::size_t>(t)];
        // The two ids from 2000 stand at items 0 and 4, the name and the description, matching the
        // two entries in Strings; the five from 1000 match the five in Ints. BM_ReadDbCells relies
        // on this order when it picks its items.
        type.ItemIds = {2000, 1000, 1001, 1002, 2001, 1003, 1004};
        type.DataNameSource = t % 2;
        def.Name = "タイプ" + std::to_string(t);
        def.ItemNames = {"名前", "HP", "MP", "攻撃", "説明", "防御", "速さ"};
        def.ItemDefaults.assign(7, 0);
        def.SettingTexts.assign(7, "");
        def.ChoiceTexts.assign(7, {});
        def.ChoiceValues.assign(7, {});
        type.Rows.resize(RowCount);
        def.DataNames.resize(RowCount);
        for (int r = 0; r < RowCount; ++r) {
            DbDataRow& row = type.Rows[static_cast<std::size_t>(r)];
            // Row 10 of type 3 gets {10, 20, -10, 3, 3}: the values differ between rows and
            // include negative numbers.
            row.Ints = {r, r * 2, -r, t, r % 7};
            row.Strings = {"データ" + std::to_string(r), "説明文の例"};
            def.DataNames[static_cast<std::size_t>(r)] = "名前" + std::to_string(r);
        }
    }
    return db;
}

struct Pair {
    std::vector<std::uint8_t> Dat, Project;
};

Pair BuildPair(bool utf8, DatFileForm form) {
    // Built on the first call and kept, so the variants all write their files from the same
    // content and differ only in encoding and form.
    static const Game_Database db = BuildLargeDatabase();
    DatWriteOptions options;
    options.Utf8 = utf8;
    options.Form = form;
    // The plain form leaves the seeds as the options were constructed; any other form gets these
    // three fixed values.
    if (form != DatFileForm::Plain) {
        options.Seeds[0] = 0x12;
        options.Seeds[1] = 0x34;
        options.Seeds[2] = 0x56;
    }
    return {BuildDatabaseDatFile(db, options), BuildDatabaseProjectFile(db, options)};
}

void LoadDatabase(benchmark::State& state, bool utf8, DatFileForm form) {
    g_DataLanguage = 1;
    const Pair pair = BuildPair(utf8, form);
    for (auto _ : state) {
        // A new database for each iteration, so no parse starts from the rows of the one before.
        // Its destruction falls within the timed loop too.
        Game_Database db;
        bool loaded = ParseDatabaseFiles(db, pair.Dat, pair.Project, UserDbBaseName, "DataBase.dat");
        benchmark::DoNotOptimize(db.Types.data());
        // The type count is checked as well as the result, so that a parse yielding too few types
        // is not reported as a speed.
        if (!loaded || db.GetDbTypeCount() != TypeCount) state.SkipWithError("the database was not read");
    }
    // The rate counts the encoded bytes of both files. Japanese text is longer in UTF-8 ("データ"
    // takes 9 bytes, against 6 in code page 932), so compare the times of the two encodings as
    // well as their rates.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(pair.Dat.size() + pair.Project.size()));
}

void BM_LoadDatabasePlainUtf8(benchmark::State& state) {
    LoadDatabase(state, true, DatFileForm::Plain);
}
void BM_LoadDatabasePlainCp932(benchmark::State& state) {
    LoadDatabase(state, false, DatFileForm::Plain);
}
void BM_LoadDatabaseProtectedUtf8(benchmark::State& state) {
    LoadDatabase(state, true, DatFileForm::Protected);
}

void BM_BuildDbNameIndexes(benchmark::State& state) {
    g_UserDatabase = BuildLargeDatabase();
    // Only the user database has rows; the other two are emptied so that they bring no content of
    // their own into the measurement.
    g_SystemDatabase = Game_Database();
    g_ChangeableDatabase = Game_Database();
    for (auto _ : state) {
        BuildDbNameIndexes();
        benchmark::DoNotOptimize(g_DbDataNameIndex[DbIndexSlotUser].data());
    }
}

// Cell reads as the variable access makes them, integer and string items alike.
void BM_ReadDbCells(benchmark::State& state) {
    static const Game_Database db = BuildLargeDatabase();
    std::int64_t sum = 0;
    for (auto _ : state) {
        for (std::int32_t r = 0; r < 1000; ++r) {
            // Items 1 to 3 are integer items and item 0 is a string item. For r = 999 the integer
            // read goes to type 99, row 6993, item 1, and the string read to type 99, row 999: the
            // factor 7 spreads the integer reads over more rows.
            sum += db.ReadDbInt(r % TypeCount, r * 7 % RowCount, 1 + r % 3);
            sum += static_cast<std::int64_t>(db.ReadDbString(r % TypeCount, r, 0).size());
        }
        benchmark::DoNotOptimize(sum);
    }
    // 1,000 passes with one integer and one string read each make 2,000 items per iteration.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
}

} // namespace

BENCHMARK(BM_LoadDatabasePlainUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDatabasePlainCp932)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadDatabaseProtectedUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildDbNameIndexes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadDbCells)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
