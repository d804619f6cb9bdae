#pragma once

// The variable store: every value an event command, text code, condition or save-file access
// reads or writes is named by one signed 32-bit VariableId. The ranges of that number are
// listed once below; Game_VariableStore holds the engine's own variables and decodes ids
// for its four access operations.

#include "data/EventRecords.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class Game_SystemState;
class Game_Database;
class SaveDataStream;

// ---- VariableId grammar ----

// What a VariableId names (after the interpreter has rewritten the relative forms).
enum class VariableIdKind : int {
    Nothing,       // no range: integer reads 0, string reads "<<ERROR>>"
    Literal,       // the number itself
    MapEventSelf,  // self variable of a map event
    OldCommonSelf, // obsolete common-event self form, refused
    Normal,        // integer group 0
    Spare,         // integer groups 1 to 9
    String,        // string variable
    Random,        // fresh random number 0 .. id - RandomFirst
    System,        // system value
    MapEventInfo,  // information field of a map event
    PartyInfo,     // information field of the player or a party member
    SystemString,  // system string
    CommonSelf,    // self variable of a common event
    UserDb,        // user database cell
    ChangeableDb,  // changeable database cell
    SystemDb,      // system database cell
};

// An inclusive range of ids.
struct VariableIdRange {
    std::int32_t First;
    std::int32_t Last;
    constexpr bool Contains(std::int32_t id) const { return id >= First && id <= Last; }
};

inline constexpr VariableIdRange VarIdLiteral{std::numeric_limits<std::int32_t>::min(), 999999};
inline constexpr VariableIdRange VarIdMapEventSelf{1000000, 1499999};
inline constexpr VariableIdRange VarIdThisMapEventSelf{1100000, 1199999}; // relative form
inline constexpr VariableIdRange VarIdOldCommonSelf{1500000, 1599999};
inline constexpr VariableIdRange VarIdThisCommonSelf{1600000, 1699999}; // relative form
inline constexpr VariableIdRange VarIdNormal{2000000, 2099999};
inline constexpr VariableIdRange VarIdSpare{2100000, 2999999};
inline constexpr VariableIdRange VarIdIntGroups{2000000, 2999999}; // normal and spare together
inline constexpr VariableIdRange VarIdString{3000000, 3999999};
inline constexpr VariableIdRange VarIdRandom{8000000, 8999999};
inline constexpr VariableIdRange VarIdSystem{9000000, 9099999};
inline constexpr VariableIdRange VarIdMapEventInfo{9100000, 9179999};
inline constexpr VariableIdRange VarIdPartyInfo{9180000, 9189999};
inline constexpr VariableIdRange VarIdThisEventInfo{9190000, 9199999}; // relative form
inline constexpr VariableIdRange VarIdSystemString{9900000, 9999999};
inline constexpr VariableIdRange VarIdCommonSelf{15000000, 15999999};
inline constexpr VariableIdRange VarIdUserDb{1000000000, 1099999999};
inline constexpr VariableIdRange VarIdChangeableDb{1100000000, 1199999999};
inline constexpr VariableIdRange VarIdSystemDb{1300000000, 1399999999};

struct VariableIdKindRange {
    VariableIdKind Kind;
    VariableIdRange Range;
};

// The ranges that name something, in ascending order; every id outside them names nothing.
inline constexpr VariableIdKindRange VariableIdRanges[] = {
    {VariableIdKind::Literal, VarIdLiteral},
    {VariableIdKind::MapEventSelf, VarIdMapEventSelf},
    {VariableIdKind::OldCommonSelf, VarIdOldCommonSelf},
    {VariableIdKind::Normal, VarIdNormal},
    {VariableIdKind::Spare, VarIdSpare},
    {VariableIdKind::String, VarIdString},
    {VariableIdKind::Random, VarIdRandom},
    {VariableIdKind::System, VarIdSystem},
    {VariableIdKind::MapEventInfo, VarIdMapEventInfo},
    {VariableIdKind::PartyInfo, VarIdPartyInfo},
    {VariableIdKind::SystemString, VarIdSystemString},
    {VariableIdKind::CommonSelf, VarIdCommonSelf},
    {VariableIdKind::UserDb, VarIdUserDb},
    {VariableIdKind::ChangeableDb, VarIdChangeableDb},
    {VariableIdKind::SystemDb, VarIdSystemDb},
};

VariableIdKind ClassifyVariableId(std::int32_t id);

// Fields within ids.
inline constexpr std::int32_t MapEventSelfSlotCount = 10; // slots 0..9 of a map event
inline constexpr std::int32_t IntGroupCount = 10;         // normal + nine spare groups
inline constexpr std::int32_t IntGroupSpan = 100000;      // ids per integer group
inline constexpr std::int32_t CommonSelfSlotCount = 100;  // integer slots of a common event
inline constexpr std::int32_t CommonSelfStringFirst = 5;  // slots 5..9 hold strings
inline constexpr std::int32_t CommonSelfStringLast = 9;
inline constexpr std::int32_t CommonSelfStringCount = 5;
// Slots 5 to 9 of a common event's self variables hold strings.
constexpr bool IsCommonSelfStringSlot(std::int32_t slot) {
    return slot >= CommonSelfStringFirst && slot <= CommonSelfStringLast;
}
inline constexpr std::int32_t InfoFieldGraphic = 9;           // information field 9: graphic file
inline constexpr std::int32_t IntGroupFirstSystemDbType = 14; // group i is sized by type 14 + i
inline constexpr std::int32_t IntGroupMinSystemDbTypes = 16;  // fewer types: every group empty

// The split of a database cell id.
struct DbCellId {
    std::int32_t Type;
    std::int32_t Data;
    std::int32_t Item;
};
// For ids of the three database ranges (the range's first id subtracted).
constexpr DbCellId SplitDbCellId(std::int32_t id, std::int32_t rangeFirst) {
    return DbCellId{(id - rangeFirst) / 1000000, (id % 1000000) / 100, id % 100};
}

// What a string read of a name-nothing id gives.
inline constexpr const char* VariableErrorText = "<<ERROR>>";

// ---- The system values' seam ----

// One read or write of a system value or string. The values reach every layer of the running game
// (characters, windows, fonts, the runner being dispatched, the title bar), so that the interpreter
// defines the one operation that serves them (interpreter/SystemValues.cpp); the store's four
// access operations hand their request to it.
struct SystemValueAccess {
    enum class Operation { ReadValue, WriteValue, ReadString, WriteString };
    Operation What = Operation::ReadValue;
    Game_SystemState* SystemState = nullptr; // the store's system state
    std::int32_t N = 0;
    std::int32_t Value = 0; // the value written, or read
    std::string Text;       // the text written, or read
};
void AccessSystemValue(SystemValueAccess& access);

// ---- The store ----

class Game_VariableStore {
public:
    // The system state whose system values this store reads and writes (borrowed).
    Game_SystemState* SystemState = nullptr;
    // Map used by the next access to a map-event self variable; -1 the current map.
    std::int32_t MapOverride = -1;
    // [map][event id][slot]
    std::vector<std::vector<std::vector<std::int32_t>>> MapEventSelf;
    // [group][index]: group 0 normal variables, 1 to 9 spare variables.
    std::vector<std::vector<std::int32_t>> IntGroups;
    std::vector<std::string> Strings;
    // [common event][slot 0..99]
    std::vector<std::vector<std::int32_t>> CommonSelfInts;
    // [common event][slot - 5]
    std::vector<std::vector<std::string>> CommonSelfStrings;

    // Linked to g_SystemState and reset.
    Game_VariableStore();
    // Tag for the process-wide instance: linked, lists empty, not reset (title processing resets it).
    struct NoReset {};
    explicit Game_VariableStore(NoReset);

    void InitVariableStore();
    void ResetVariableStore();

    // The integer behind id for binding an operand once; commonEvent is the running common
    // event for 1,600,000 - 1,600,099. Null when the id does not name an existing integer slot.
    std::int32_t* ResolveVariablePointer(std::int32_t id, std::int32_t commonEvent);
    // False when id names a string slot.
    bool IsIntVariableSlot(std::int32_t id) const;

    // dbOverride replaces the changeable database for its range when not null.
    void StoreVariableInt(std::int32_t id, std::int32_t value, Game_Database* dbOverride = nullptr);
    void StoreVariableString(std::int32_t id, Game_Database* dbOverride, const std::string& text);
    std::int32_t ReadVariableInt(std::int32_t id, Game_Database* dbOverride = nullptr);
    std::string ReadVariableString(std::int32_t id, Game_Database* dbOverride = nullptr);

    // System values 9,000,000 + n and system strings 9,900,000 + n of the store's system state,
    // through AccessSystemValue.
    std::int32_t ReadSystemValue(std::int32_t n);
    void WriteSystemValue(std::int32_t n, std::int32_t value);
    std::string ReadSystemString(std::int32_t n);
    void WriteSystemString(std::int32_t n, const std::string& text);

    // The store's section of save data, on g_SaveDataStream or the given stream. Writing runs
    // in the stream's current pass; reading answers false when the section is damaged or cut
    // short. restoreSeed 1: the saved seed becomes the engine's random seed (live store).
    bool WriteVariableStore() const;
    bool WriteVariableStore(SaveDataStream& stream) const;
    bool ReadVariableStore(int restoreSeed);
    bool ReadVariableStore(SaveDataStream& stream, int restoreSeed);
};

// The live store.
extern Game_VariableStore g_VariableStore;

// Integer reads through a store (the form the page and common-event conditions take).
VariableIntReader MakeVariableIntReader(Game_VariableStore& store);
