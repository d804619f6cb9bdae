// Expansion of a typical message text: variables, a string variable, colours, a wait, a database
// name and cell, on a game built in code. Beside it, the standard library's regular expressions
// replace the same codes by the same values (a general substitution engine doing the same job),
// and the width count of the expanded text.

#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "presentation/TextCodes.h"
#include "world/VariableStore.h"

#include <benchmark/benchmark.h>

#include <regex>
#include <string>

namespace {

// Appends one type with the given number of rows, as a pair: its data to Types and its definition
// to Defs. Both are pushed in the same call, so an index means the same type in the two lists.
void AddType(Game_Database& database, const std::string& name, std::int32_t rows) {
    DbTypeData type;
    // Two int items with a string item between them. The row below must hold the same columns: two
    // ints and one string.
    type.ItemIds = {DbIntItemBase, DbStringItemBase, DbIntItemBase + 1};
    DbDataRow row;
    row.Ints.assign(2, 0);
    row.Strings.assign(1, std::string());
    type.Rows.assign(static_cast<std::size_t>(rows), row);
    DbTypeDef def;
    def.Name = name;
    for (std::int32_t r = 0; r < rows; ++r) def.DataNames.push_back(name + " " + std::to_string(r));
    def.ItemNames.assign(type.ItemIds.size(), std::string());
    def.ItemDefaults.assign(type.ItemIds.size(), 0);
    database.Types.push_back(type);
    database.Defs.push_back(def);
}

// Builds the globals that the benchmarks read. Each benchmark calls it before its timed loop, and
// clearing Types and Defs first keeps repeated calls from piling up types. The values stored at
// the end belong to the codes in kMessage, so the two change together.
void BuildGame() {
    // An empty handler, so a data report costs no output while a benchmark runs.
    g_DataReports.Report = [](int, const std::string&, const std::string&, const std::string&) {};
    g_CommonEvents.assign(10, CommonEventData{});
    g_UserDatabase.Kind = DbKindUser;
    g_ChangeableDatabase.Kind = DbKindChangeable;
    g_SystemDatabase.Kind = DbKindSystem;
    for (Game_Database* database : {&g_UserDatabase, &g_ChangeableDatabase, &g_SystemDatabase}) {
        database->Types.clear();
        database->Defs.clear();
        for (int t = 0; t < 30; ++t) AddType(*database, "Type" + std::to_string(t), 100);
    }
    g_VariableStore.InitVariableStore();
    // Variable n lives at 2000000 + n, so \v[3] reads 1250 from 2000003; string n lives at 3000000
    // + n in the same way.
    g_VariableStore.StoreVariableInt(2000003, 1250);
    g_VariableStore.StoreVariableInt(2000004, 1800);
    g_VariableStore.StoreVariableInt(2000005, -35);
    g_VariableStore.StoreVariableString(3000001, nullptr, "Aria");
    g_UserDatabase.WriteDbInt(2, 7, 0, 480);
}

// A code used here must also be matched by the pattern in BM_ExpandMessage_Regex, or that side
// would copy it through as plain text.
const std::string kMessage = "\\E\\c[2]\\s[1]\\c[0] found \\udb[1:4]!\r\n"
                             "HP \\v[3] / \\v[4]\\.  Gold \\v[5]  Atk \\udb[2:7:0]\r\n"
                             "<C>\\f[22]Onward!\\sp[2]\\!";

void BM_ExpandMessage_Ours(benchmark::State& state) {
    BuildGame();
    for (auto _ : state) {
        std::string expanded = ExpandTextCodes(kMessage, 3, -1, 1);
        benchmark::DoNotOptimize(expanded);
    }
    // Bytes are counted on the source text, as in the regex benchmark, so the two rates compare
    // directly.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage.size()));
}
BENCHMARK(BM_ExpandMessage_Ours)->Name("message/ours");

// The same substitutions through std::regex: each code found by one pattern and replaced by the
// value the store gives (display codes by a marker of the same length).
void BM_ExpandMessage_Regex(benchmark::State& state) {
    BuildGame();
    // Group 1 holds the code's name and groups 2 to 4 its numbers. The alternatives without groups
    // (\E, \., \!, <C> and the carriage return) leave the name empty. The pattern is compiled
    // before the loop, so its cost is not timed.
    const std::regex code(R"(\\(v|s|udb|c|f|sp)\[(\d+)(?::(\d+)(?::(\d+))?)?\]|\\[E.!]|<C>|\r)");
    for (auto _ : state) {
        std::string out;
        // Marks the end of the input already handled: the plain text from here to the next match
        // is copied, then the mark moves past the match.
        auto last = kMessage.cbegin();
        for (std::sregex_iterator it(kMessage.begin(), kMessage.end(), code), end; it != end; ++it) {
            const std::smatch& m = *it;
            out.append(last, m[0].first);
            last = m[0].second;
            const std::string name = m[1].str();
            const std::int32_t n = m[2].matched ? std::stoi(m[2].str()) : 0;
            if (name == "v") {
                out += std::to_string(g_VariableStore.ReadVariableInt(2000000 + n));
            } else if (name == "s") {
                out += g_VariableStore.ReadVariableString(3000000 + n);
            } else if (name == "udb") {
                const std::int32_t d = m[3].matched ? std::stoi(m[3].str()) : 0;
                if (m[4].matched)
                    out += std::to_string(g_VariableStore.ReadVariableInt(1000000000 + n * 1000000 + d * 100 +
                                                                          std::stoi(m[4].str())));
                else
                    out += g_UserDatabase.GetDbDataName(n, d);
            } else if (m[0].str() != "\r") {
                // A carriage return gets no marker and is dropped, so "\r\n" becomes "\n".
                out += "\x01\x02\x05";
            }
        }
        // The text after the last match, or the whole message if nothing matched.
        out.append(last, kMessage.cend());
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessage.size()));
}
BENCHMARK(BM_ExpandMessage_Regex)->Name("message/std_regex");

// The text is expanded once before the loop, so just the count is timed, and the byte rate refers
// to the expanded text.
void BM_CountTextWidth(benchmark::State& state) {
    BuildGame();
    const std::string expanded = ExpandTextCodes(kMessage, 3, -1, 1);
    for (auto _ : state) benchmark::DoNotOptimize(CountTextWidth(expanded));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * expanded.size()));
}
BENCHMARK(BM_CountTextWidth)->Name("width/ours");

} // namespace

BENCHMARK_MAIN();
