#pragma once

// The sound rows of a small game's system database, for the sound tests and benchmarks: types 1 to
// 3 (BGM, BGS, SE) hold the listed rows followed by ten reserved rows for sounds played by file name.
// No test framework: benchmarks use it as well.

#include "data/GameDatabase.h"
#include "presentation/SoundManager.h"
#include "world/RuntimeState.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SoundTest {

// One listed row of a sound type: file name, volume, tempo, item 3.
struct Row {
    std::string File;
    std::int32_t Volume = 0;
    std::int32_t Tempo = 0;
    std::int32_t Item3 = 0;
};

inline constexpr std::int32_t ReservedRows = 10;

// A sound type: item 0 the file name, items 1 to 3 integers; the rows, then ten reserved rows.
inline DbTypeData SoundType(const std::vector<Row>& rows) {
    DbTypeData type;
    type.ItemIds = {2000, 1000, 1001, 1002};
    type.Rows.clear();
    for (const Row& row : rows) {
        DbDataRow data;
        data.Strings = {row.File};
        data.Ints = {row.Volume, row.Tempo, row.Item3};
        type.Rows.push_back(data);
    }
    for (int i = 0; i < ReservedRows; ++i) {
        DbDataRow data;
        data.Strings = {""};
        data.Ints = {0, 0, 0};
        type.Rows.push_back(data);
    }
    return type;
}

// The system database with the sound rows of the three kinds, their reserved rows after them, and
// the sound manager's tables sized to them.
inline void SetSoundRows(const std::vector<Row>& bgm, const std::vector<Row>& bgs,
                         const std::vector<Row>& se) {
    g_SystemDatabase = Game_Database();
    g_SystemDatabase.Kind = DbKindSystem;
    g_SystemDatabase.Types.resize(1);
    g_SystemDatabase.Types.push_back(SoundType(bgm));
    g_SystemDatabase.Types.push_back(SoundType(bgs));
    g_SystemDatabase.Types.push_back(SoundType(se));
    g_SystemDatabase.Defs.resize(g_SystemDatabase.Types.size());
    g_RuntimeState.FileSoundFirstSlot = {static_cast<std::int32_t>(bgm.size()),
                                         static_cast<std::int32_t>(bgs.size()),
                                         static_cast<std::int32_t>(se.size())};
    g_SoundManager.SizeTables();
}

} // namespace SoundTest
