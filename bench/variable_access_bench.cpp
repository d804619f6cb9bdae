// Variable access by id: mixed integer reads and stores over every kind of id (literals, map-event
// self variables, normal and spare variables, common-event self variables, random numbers,
// system values, character fields and the cells of the three databases), on a game built in code.

#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Appends one type whose rows all hold 20 integers and 5 strings. Types and Defs grow together, so
// a type and its definition share one index.
void AddType(Game_Database& database, std::int32_t rows) {
    DbTypeData type;
    // Empties the list first so that the items sit at exactly 0 to 24: integers 0 to 19, strings
    // 20 to 24.
    type.ItemIds.clear();
    for (int k = 0; k < 20; ++k) type.ItemIds.push_back(DbIntItemBase + k);
    for (int k = 0; k < 5; ++k) type.ItemIds.push_back(DbStringItemBase + k);
    DbDataRow row;
    row.Ints.assign(20, 0);
    row.Strings.assign(5, std::string());
    type.Rows.assign(static_cast<std::size_t>(rows), row);
    DbTypeDef def;
    def.DataNames.assign(static_cast<std::size_t>(rows), std::string());
    def.ItemNames.assign(type.ItemIds.size(), std::string());
    def.ItemDefaults.assign(type.ItemIds.size(), 0);
    database.Types.push_back(type);
    database.Defs.push_back(def);
}

// Rebuilds the global game state from nothing, so a benchmark function that the library calls
// several times meets the same sizes on each call.
void BuildGame() {
    // An empty handler keeps a data report raised during the timed loop from costing more than a
    // call.
    g_DataReports.Report = [](int, const std::string&, const std::string&, const std::string&) {};
    g_CommonEvents.assign(200, CommonEventData{});
    g_UserDatabase.Kind = DbKindUser;
    g_ChangeableDatabase.Kind = DbKindChangeable;
    g_SystemDatabase.Kind = DbKindSystem;
    for (Game_Database* database : {&g_UserDatabase, &g_ChangeableDatabase, &g_SystemDatabase}) {
        database->Types.clear();
        database->Defs.clear();
        // These sizes bound the database ids in IdsOfKind: types stay below 30 and rows below
        // 1,000.
        for (int t = 0; t < 30; ++t) AddType(*database, 1000);
    }
    g_CurrentMap = Game_MapState();
    g_CurrentMap.MapNumber = 3;
    // Ids 0 to 49 match the `i % 50` used for map events below. Each event goes in twice, as a
    // definition and as a running event with the same id.
    for (std::int32_t id = 0; id < 50; ++id) {
        MapEventDef def;
        def.Id = id;
        g_CurrentMap.Map.Events.push_back(def);
        Game_Event event;
        event.Id = id;
        g_CurrentMap.Events.push_back(event);
    }
    g_VariableStore.InitVariableStore();
}

// One id of each kind; stores to the read-only kinds change nothing.
std::vector<std::int32_t> IdsOfKind(int kind) {
    // Every kind must yield exactly 64 ids, because BM_VariableAccessMixed finds them by multiples
    // of 64.
    std::vector<std::int32_t> ids;
    for (std::int32_t i = 0; i < 64; ++i) {
        switch (kind) {
        case 0:
            ids.push_back(i * 1000);
            break; // literal
        case 1:
            // For i = 57 this is 1,000,077: event 7, variable 7.
            ids.push_back(1000000 + (i % 50) * 10 + i % 10);
            break; // map-event self
        case 2:
            ids.push_back(2000000 + i * 13);
            break; // normal
        case 3:
            ids.push_back(2100000 + (i % 9) * 100000 + i);
            break; // spare
        case 4:
            // For i = 63 this is 15,006,373: common event 63, slot 73. Slots start at 10.
            ids.push_back(15000000 + (i % 200) * 100 + 10 + i % 80);
            break; // common self
        case 5:
            ids.push_back(8000000 + i * 100);
            break; // random
        case 6:
            // The same id 64 times, so this kind measures one repeated access.
            ids.push_back(9000008);
            break; // system value
        case 7:
            ids.push_back(9100000 + (i % 50) * 10 + i % 5);
            break; // map-event field
        case 8:
            // For i = 63 this is 1,003,094,503: type 3, row 945, item 3. `i % 20` keeps to the
            // integer items, and row 945 is the highest reached.
            ids.push_back(1000000000 + (i % 30) * 1000000 + i * 1500 + i % 20);
            break; // user DB
        case 9:
            ids.push_back(1100000000 + (i % 30) * 1000000 + i * 1500 + i % 20);
            break; // changeable DB
        default:
            ids.push_back(1300000000 + (i % 30) * 1000000 + i * 1500 + i % 20);
            break; // system DB
        }
    }
    return ids;
}

constexpr int KindCount = 11;
// In the order of the cases in IdsOfKind; the last name belongs to its default case.
const char* const KindNames[KindCount] = {"literal",     "map self",      "normal",       "spare",
                                          "common self", "random",        "system value", "event field",
                                          "user db",     "changeable db", "system db"};

void BM_VariableAccessByKind(benchmark::State& state) {
    BuildGame();
    const std::vector<std::int32_t> ids = IdsOfKind(static_cast<int>(state.range(0)));
    state.SetLabel(KindNames[state.range(0)]);
    for (auto _ : state) {
        for (std::int32_t id : ids) {
            std::int32_t value = g_VariableStore.ReadVariableInt(id);
            // The mask keeps stored values within 0 to 255 however long the run is: 255 is
            // followed by 0.
            g_VariableStore.StoreVariableInt(id, (value + 1) & 0xFF);
        }
    }
    // A read and a store count as two items, so one pass over 64 ids is 128.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(ids.size()) * 2);
}

void BM_VariableAccessMixed(benchmark::State& state) {
    BuildGame();
    std::vector<std::int32_t> ids;
    for (int kind = 0; kind < KindCount; ++kind) {
        std::vector<std::int32_t> some = IdsOfKind(kind);
        ids.insert(ids.end(), some.begin(), some.end());
    }
    // Interleave the kinds as an event's commands would.
    std::vector<std::int32_t> mixed;
    // `ids` holds the kinds one after another, so kind 2 at i = 5 is element 133. The result takes
    // one id of each kind in turn, 704 in all.
    for (std::size_t i = 0; i < 64; ++i) {
        for (int kind = 0; kind < KindCount; ++kind)
            mixed.push_back(ids[static_cast<std::size_t>(kind) * 64 + i]);
    }
    for (auto _ : state) {
        for (std::int32_t id : mixed) {
            std::int32_t value = g_VariableStore.ReadVariableInt(id);
            g_VariableStore.StoreVariableInt(id, (value + 1) & 0xFF);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(mixed.size()) * 2);
}

} // namespace

// DenseRange includes its upper end, hence the minus one.
BENCHMARK(BM_VariableAccessByKind)->DenseRange(0, KindCount - 1);
BENCHMARK(BM_VariableAccessMixed);
BENCHMARK_MAIN();
