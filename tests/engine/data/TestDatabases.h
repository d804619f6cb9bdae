#pragma once

// Small databases built in code for the variable store tests and the text-code fuzz target: types
// of a few rows with an integer, a string and an integer item, and a system database whose types
// 14 to 23 size the ten integer variable groups.

#include "data/GameDatabase.h"
#include "world/VariableStore.h"

#include <string>
#include <vector>

namespace VariableStoreTest {

// A type of rows x items; item ids as given (1000 + k integers, 2000 + k strings).
inline void AddDbType(Game_Database& database, std::int32_t rows, const std::vector<std::int32_t>& itemIds) {
    DbTypeData type;
    type.ItemIds = itemIds;
    std::int32_t ints = 0, strings = 0;
    for (std::int32_t id : itemIds) {
        if (id >= DbIntItemBase && id < DbStringItemBase) ++ints;
        if (id >= DbStringItemBase && id < DbStringItemBase + 1000) ++strings;
    }
    DbDataRow row;
    row.Ints.assign(static_cast<std::size_t>(ints), 0);
    row.Strings.assign(static_cast<std::size_t>(strings), std::string());
    type.Rows.assign(static_cast<std::size_t>(rows), row);
    DbTypeDef def;
    def.Name = "type" + std::to_string(database.Types.size());
    def.DataNames.assign(static_cast<std::size_t>(rows), std::string());
    def.ItemNames.assign(itemIds.size(), std::string());
    def.ItemDefaults.assign(itemIds.size(), 0);
    database.Types.push_back(type);
    database.Defs.push_back(def);
}

// Items of every test type: item 0 integer, item 1 string, item 2 integer.
inline const std::vector<std::int32_t> kTestItems = {1000, 2000, 1001};

// Rows of system database types 14 to 23, which size the ten integer groups.
inline constexpr std::int32_t kGroupRows[IntGroupCount] = {10, 3, 1, 7, 1, 1, 1, 1, 1, 2};

inline void BuildSystemDatabase(std::int32_t typeCount) {
    g_SystemDatabase = Game_Database();
    g_SystemDatabase.Kind = DbKindSystem;
    g_SystemDatabase.Types.clear();
    g_SystemDatabase.Defs.clear();
    for (std::int32_t t = 0; t < typeCount; ++t) {
        std::int32_t group = t - IntGroupFirstSystemDbType;
        std::int32_t rows = group >= 0 && group < IntGroupCount ? kGroupRows[group] : 4;
        AddDbType(g_SystemDatabase, rows, kTestItems);
    }
}

} // namespace VariableStoreTest
