// The variable store: its lists, their reset, and the two id queries the interpreter uses
// to bind operands (ResolveVariablePointer) and to choose integer or string handling
// (IsIntVariableSlot).

#include "world/VariableStore.h"

#include "data/CommonEventData.h"
#include "data/GameDatabase.h"
#include "world/SystemState.h"

// The live store is built before the databases and common events are loaded (and possibly
// before their globals are constructed), so it starts empty; title processing resets it.
Game_VariableStore g_VariableStore{Game_VariableStore::NoReset{}};

VariableIdKind ClassifyVariableId(std::int32_t id) {
    for (const auto& entry : VariableIdRanges) {
        if (entry.Range.Contains(id)) return entry.Kind;
    }
    return VariableIdKind::Nothing;
}

namespace {

// The database behind an id of the three database ranges (the changeable one unless
// overridden), with the first id of its range; null for any other id.
Game_Database* DatabaseOfId(std::int32_t id, std::int32_t& rangeFirst) {
    if (VarIdUserDb.Contains(id)) {
        rangeFirst = VarIdUserDb.First;
        return &g_UserDatabase;
    }
    if (VarIdChangeableDb.Contains(id)) {
        rangeFirst = VarIdChangeableDb.First;
        return &g_ChangeableDatabase;
    }
    if (VarIdSystemDb.Contains(id)) {
        rangeFirst = VarIdSystemDb.First;
        return &g_SystemDatabase;
    }
    return nullptr;
}

// Ids from here up are database cells or name nothing.
constexpr std::int32_t HighIdThreshold = 16000000;
// The relative common-self form the optimiser resolves with an explicit common event.
constexpr VariableIdRange BoundCommonSelf{1600000, 1600099};
constexpr VariableIdRange BoundCommonSelfStrings{1600005, 1600009};

} // namespace

Game_VariableStore::Game_VariableStore() {
    InitVariableStore();
}

Game_VariableStore::Game_VariableStore(NoReset) : SystemState(&g_SystemState) {}

void Game_VariableStore::InitVariableStore() {
    BumpDataStorageGeneration();
    MapEventSelf.clear();
    IntGroups.clear();
    Strings.clear();
    CommonSelfInts.clear();
    CommonSelfStrings.clear();
    SystemState = &g_SystemState;
    ResetVariableStore();
}

void Game_VariableStore::ResetVariableStore() {
    BumpDataStorageGeneration();
    MapOverride = -1;
    MapEventSelf.clear();
    IntGroups.clear();
    Strings.clear();
    CommonSelfInts.clear();
    CommonSelfStrings.clear();

    std::size_t commonCount = g_CommonEvents.size();
    CommonSelfInts.assign(commonCount, std::vector<std::int32_t>(CommonSelfSlotCount, 0));
    CommonSelfStrings.assign(commonCount, std::vector<std::string>(CommonSelfStringCount));

    IntGroups.resize(IntGroupCount);
    if (g_SystemDatabase.GetDbTypeCount() >= IntGroupMinSystemDbTypes) {
        for (std::int32_t group = 0; group < IntGroupCount; ++group) {
            std::int32_t rows = g_SystemDatabase.GetDbDataCount(IntGroupFirstSystemDbType + group);
            if (rows > 0)
                IntGroups[static_cast<std::size_t>(group)].assign(static_cast<std::size_t>(rows), 0);
        }
    }
}

std::int32_t* Game_VariableStore::ResolveVariablePointer(std::int32_t id, std::int32_t commonEvent) {
    if (id > HighIdThreshold) {
        std::int32_t first = 0;
        Game_Database* database = DatabaseOfId(id, first);
        if (!database) return nullptr;
        DbCellId cell = SplitDbCellId(id, first);
        return database->GetDbIntCellPointer(cell.Type, cell.Data, cell.Item);
    }
    if (VarIdIntGroups.Contains(id)) {
        auto group = static_cast<std::size_t>((id - VarIdIntGroups.First) / IntGroupSpan);
        auto index = static_cast<std::size_t>(id % IntGroupSpan);
        if (group < IntGroups.size() && index < IntGroups[group].size()) return &IntGroups[group][index];
        return nullptr;
    }
    if (commonEvent < 0) return nullptr;
    if (BoundCommonSelfStrings.Contains(id)) return nullptr;
    if (BoundCommonSelf.Contains(id)) {
        auto c = static_cast<std::size_t>(commonEvent);
        auto slot = static_cast<std::size_t>(id % 100);
        if (c < CommonSelfInts.size() && slot < CommonSelfInts[c].size()) return &CommonSelfInts[c][slot];
        return nullptr;
    }
    if (VarIdCommonSelf.Contains(id)) {
        std::int32_t slot = id % 100;
        if (IsCommonSelfStringSlot(slot)) return nullptr;
        auto c = static_cast<std::size_t>((id % 1000000) / 100);
        if (c < CommonSelfInts.size() && static_cast<std::size_t>(slot) < CommonSelfInts[c].size()) {
            return &CommonSelfInts[c][static_cast<std::size_t>(slot)];
        }
        return nullptr;
    }
    return nullptr;
}

bool Game_VariableStore::IsIntVariableSlot(std::int32_t id) const {
    if (id > HighIdThreshold) {
        std::int32_t first = 0;
        const Game_Database* database = DatabaseOfId(id, first);
        if (!database) return true;
        DbCellId cell = SplitDbCellId(id, first);
        return database->GetDbItemKind(cell.Type, cell.Item) == DbItemKindInt;
    }
    if (BoundCommonSelfStrings.Contains(id)) return false;
    if (id < VarIdString.First) return true;
    if (VarIdCommonSelf.Contains(id)) return !IsCommonSelfStringSlot(id % 100);
    if (VarIdString.Contains(id)) return false;
    if (id >= VarIdMapEventInfo.First && id <= VarIdThisEventInfo.Last && id % 10 == InfoFieldGraphic)
        return false;
    if (VarIdSystemString.Contains(id)) return false;
    return true;
}

VariableIntReader MakeVariableIntReader(Game_VariableStore& store) {
    return [&store](std::int32_t id) { return store.ReadVariableInt(id, nullptr); };
}
