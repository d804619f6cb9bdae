// The four access operations of the variable store: integer and string reads and stores by
// VariableId, over the store's lists, the databases, the system values and the characters of
// the current map. Misuse a game author should see is reported with the event location.

#include "world/VariableStore.h"

#include "core/EngineRandom.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace {

// Callers choose which line carries the message, the event location or the id, and pass an empty
// string for a line they do not need.
void Report(const std::string& line1, const std::string& line2, const std::string& line3) {
    ReportDataError(1, line1, line2, line3);
}

std::string IdText(std::int32_t id) {
    return std::to_string(id);
}

std::string TargetText(std::int32_t id) {
    return FormatText(TranslateUiText(u"格納先 %d"), id);
}

// One of the three database ranges: the database (the override replaces the changeable one),
// the cell, and the message heads of a failed store.
struct DbTarget {
    // Not owned: it points at one of the global databases or at the caller's override, and stays
    // null until FindDbTarget succeeds.
    Game_Database* Database = nullptr;
    DbCellId Cell{};
    // Stays true when an override replaces the database. The read methods therefore test the
    // override as well before they grow a type.
    bool Changeable = false;
    // Both heads are untranslated literals. They go through TranslateUiText only when a store has
    // failed.
    const char16_t* IntStoreError = nullptr;
    const char16_t* StringStoreError = nullptr;
};

// Returns false and leaves the target untouched when the id lies in none of the three ranges. The
// override counts for the changeable range alone; user and system ids reach their global database
// even when one is passed.
bool FindDbTarget(std::int32_t id, Game_Database* dbOverride, DbTarget& target) {
    if (VarIdChangeableDb.Contains(id)) {
        target.Database = dbOverride ? dbOverride : &g_ChangeableDatabase;
        target.Cell = SplitDbCellId(id, VarIdChangeableDb.First);
        target.Changeable = true;
        target.IntStoreError = u"可変DBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました";
        target.StringStoreError = u"可変DBの「変数」を格納すべき場所に「文字列」を代入しようとしました";
        return true;
    }
    if (VarIdUserDb.Contains(id)) {
        target.Database = &g_UserDatabase;
        target.Cell = SplitDbCellId(id, VarIdUserDb.First);
        target.IntStoreError = u"ユーザDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました";
        target.StringStoreError = u"ユーザDBの「変数」を格納すべき場所に「文字列」を代入しようとしました";
        return true;
    }
    if (VarIdSystemDb.Contains(id)) {
        target.Database = &g_SystemDatabase;
        target.Cell = SplitDbCellId(id, VarIdSystemDb.First);
        target.IntStoreError = u"システムDBの「変数」を格納すべき場所に「文字列変数」を代入しようとしました";
        target.StringStoreError = u"システムDBの「変数」を格納すべき場所に「文字列」を代入しようとしました";
        return true;
    }
    return false;
}

// Gives the type at least row + 1 rows (a missing type is reported by ResizeDbTypeData).
void GrowDbTypeToRow(Game_Database& database, const DbCellId& cell) {
    // The cell's row counts from 0, so row 5 needs 6 rows: a type with 3 rows is resized to 6, and
    // one that already has 6 is left alone.
    if (database.GetDbDataCount(cell.Type) <= cell.Data) ResizeDbTypeData(database, cell.Type, cell.Data + 1);
}

// Before a store: grows the type to the row; false when the type does not exist, which is then
// reported once (by ResizeDbTypeData) rather than again as a store of the wrong kind. A save's
// changeable database without any types is left to the store, which reports just that.
bool PrepareDbStore(Game_Database& database, const DbCellId& cell) {
    if (database.Kind == DbKindChangeable && database.Types.empty()) return true;
    const bool exists = cell.Type >= 0 && cell.Type < database.GetDbTypeCount();
    GrowDbTypeToRow(database, cell);
    return exists;
}

// ---- Characters addressed by information ids ----

// Party position of an information id: 0 the player, k >= 1 the k-th party member; -1 for a
// map event.
std::int32_t PartyPositionOf(std::int32_t id) {
    // Ten consecutive ids belong to one character, so the offset 23 from the start of the range
    // gives position 2, and its last digit 3 is the field. The -1 doubles as the "is a map event"
    // test in StoreInfoField.
    return VarIdPartyInfo.Contains(id) ? (id - VarIdPartyInfo.First) / 10 : -1;
}

// The id must already be known to lie in one of the two information ranges, because whatever is
// not a party id is taken for a map event. Callers must handle null. A party member's pointer
// leads into the PartyMembers vector, so it must not be kept across a change of the party.
Game_Character* FindInfoCharacter(std::int32_t id) {
    std::int32_t position = PartyPositionOf(id);
    if (position == 0) return &g_Player;
    if (position > 0) {
        // Position 0 is the player, who is not in PartyMembers, so position 1 is entry 0.
        auto index = static_cast<std::size_t>(position - 1);
        return index < g_Player.PartyMembers.size() ? &g_Player.PartyMembers[index] : nullptr;
    }
    return g_CurrentMap.FindEvent((id - VarIdMapEventInfo.First) / 10);
}

std::int32_t ReadInfoField(Game_Character& character, std::int32_t field) {
    switch (field) {
    case 0:
        // CellX and CellY count half cells, and fields 0 and 1 give whole cells. The division cuts
        // toward zero: 7 reads as 3, and -1 reads as 0.
        return character.CellX / 2;
    case 1:
        return character.CellY / 2;
    case 2:
        return character.CellX;
    case 3:
        return character.CellY;
    case 4:
        return character.HeightOffset;
    case 5:
        return character.ShadowNumber();
    case 6:
        return character.Direction;
    case 7:
        return character.PixelOffsetX;
    case 8:
        return character.PixelOffsetY;
    default:
        return 0;
    }
}

// Direction after a store: clamped to 1..9; characters that may not face diagonally turn odd
// directions into straight ones (the player and party members keep up or down by the
// vertical half, map events face down); 5 is no direction and becomes down.
std::int32_t AdjustStoredDirection(std::int32_t value, bool mayFaceDiagonally, bool isMapEvent) {
    // Out-of-range values are pulled in before the odd test, so 0 becomes 1 and 12 becomes 9.
    // Without diagonals, a player then turns 1 into 2 and 9 into 8, while a map event turns both
    // into 2.
    std::int32_t direction = std::clamp(value, 1, 9);
    if (!mayFaceDiagonally) {
        if (direction % 2 == 1) {
            if (isMapEvent) return 2;
            return direction <= 5 ? 2 : 8;
        }
        return direction;
    }
    return direction == 5 ? 2 : direction;
}

// a - b in 32 bits, wrapping as the stored values may be anything.
std::int32_t WrappedDifference(std::int32_t a, std::int32_t b) {
    // Unsigned subtraction wraps where signed overflow would be undefined: 2147483647 minus -1
    // gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

// The counterpart of ReadInfoField. The last digit of the id selects the field, and the position
// decides whether a shadow is also recorded in the system state and how a direction is adjusted. A
// field without a case is ignored.
void StoreInfoField(Game_VariableStore& store, std::int32_t id, Game_Character& character,
                    std::int32_t value) {
    std::int32_t field = id % 10;
    std::int32_t position = PartyPositionOf(id);
    switch (field) {
    case 0:
        // Whole cells become half cells, so 5 is kept as 10 and field 0 reads it back as 5. The
        // unsigned product wraps for huge values instead of overflowing.
        character.CellX = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 2u);
        break;
    case 1:
        character.CellY = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * 2u);
        break;
    case 2:
        character.CellX = value;
        break;
    case 3:
        character.CellY = value;
        break;
    case 4:
        character.HeightOffset = value;
        break;
    case 5:
        // Refresh comes before the write, so the new shadow number is what remains in InfoBytes
        // whatever Refresh does to it.
        character.Refresh();
        if (character.InfoBytes.empty()) character.InfoBytes.push_back(0);
        // Only the low eight bits are kept, so 300 becomes 44. The guard above makes sure that
        // entry 0 exists.
        character.InfoBytes[0] = static_cast<std::uint8_t>(value);
        // The shadow of the player or a party member is recorded in the system state too, if there
        // is one. A map event has position -1 and matches neither branch. Member k uses entry k -
        // 1, within both the fixed count and the vector's real size.
        if (store.SystemState) {
            if (position == 0) {
                store.SystemState->PlayerShadow = static_cast<std::int16_t>(value);
            } else if (position >= 1 && position <= PartyShadowCount &&
                       static_cast<std::size_t>(position) <= store.SystemState->PartyShadows.size()) {
                store.SystemState->PartyShadows[static_cast<std::size_t>(position - 1)] = value;
            }
        }
        break;
    case 6:
        // As for the shadow, Refresh runs first; EightDirectionChip is then read in its refreshed
        // state and the adjusted direction is written last.
        character.Refresh();
        character.Direction = static_cast<std::int16_t>(
            AdjustStoredDirection(value, character.EightDirectionChip != 0, position < 0));
        break;
    case 7:
        // The value is the wanted offset, but MoveByPixels takes a distance: with an offset of 3,
        // storing 10 asks for a move of 7.
        character.MoveByPixels(WrappedDifference(value, character.PixelOffsetX), 0);
        break;
    case 8:
        character.MoveByPixels(0, WrappedDifference(value, character.PixelOffsetY));
        break;
    default:
        break;
    }
}

} // namespace

// Database ids, the highest ones, are settled first; the other ranges follow, and each branch that
// takes an id returns. Stores of the wrong kind and missing group storage are reported, while
// several other unusable ids are dropped silently.
void Game_VariableStore::StoreVariableInt(std::int32_t id, std::int32_t value, Game_Database* dbOverride) {
    if (id >= VarIdUserDb.First) {
        DbTarget target;
        if (!FindDbTarget(id, dbOverride, target)) {
            Report(FormatText(TranslateUiText(u"格納先 %d 代入値 %d  変数処理:エラー、代入できません"), id,
                              value),
                   FormatDataEventLocation(), std::string());
            return;
        }
        if (!PrepareDbStore(*target.Database, target.Cell)) return;
        const DbCellId& c = target.Cell;
        if (!target.Database->WriteDbInt(c.Type, c.Data, c.Item, value)) {
            Report(TranslateUiText(target.IntStoreError), FormatDataEventLocation(), TargetText(id));
        }
        return;
    }

    // MapOverride redirects a map event self variable to another map for one access. It is taken
    // and cleared before the ranges are tested, so an id that does not use it still consumes it.
    // Database ids have returned by now and leave it set.
    std::int32_t map = MapOverride >= 0 ? MapOverride : g_CurrentMap.MapNumber;
    MapOverride = -1;

    if (VarIdMapEventSelf.Contains(id)) {
        if (map < 0) return;
        // The last digit is the slot and the four before it are the event: an id ending in 00123
        // means event 12, slot 3.
        auto event = static_cast<std::size_t>((id % 100000) / 10);
        auto slot = static_cast<std::size_t>(id % 10);
        auto m = static_cast<std::size_t>(map);
        // Each of the three levels grows just far enough for this slot, so a store works for a map
        // or event not seen before. New slots hold 0, which is also what a read gives for a
        // missing one.
        if (MapEventSelf.size() < m + 1) MapEventSelf.resize(m + 1);
        auto& events = MapEventSelf[m];
        if (events.size() < event + 1) events.resize(event + 1);
        auto& slots = events[event];
        if (slots.size() < slot + 1) slots.resize(slot + 1, 0);
        slots[slot] = value;
        return;
    }
    if (VarIdCommonSelf.Contains(id)) {
        // The last two digits are the slot and the four before them the common event: an id ending
        // in 001234 means common event 12, slot 34.
        std::int32_t slot = id % 100;
        if (IsCommonSelfStringSlot(slot)) {
            Report(TranslateUiText(u"整数をコモンセルフの文字列域に代入しようとしました"),
                   FormatDataEventLocation(), IdText(id));
            return;
        }
        auto c = static_cast<std::size_t>((id % 1000000) / 100);
        // Unlike the map event variables, this list is not grown; a store beyond it is dropped
        // without a report.
        if (c >= CommonSelfInts.size()) return;
        // An entry read from a save may hold fewer slots than a fresh one.
        auto& slots = CommonSelfInts[c];
        if (static_cast<std::size_t>(slot) < slots.size()) slots[static_cast<std::size_t>(slot)] = value;
        return;
    }
    if (VarIdIntGroups.Contains(id)) {
        // The group comes from the offset into the range but the index from the id itself, so the
        // two agree only while the range starts at a multiple of IntGroupSpan.
        std::int32_t group = (id - VarIdIntGroups.First) / IntGroupSpan;
        std::int32_t index = id % IntGroupSpan;
        std::vector<std::int32_t>* list = static_cast<std::size_t>(group) < IntGroups.size()
                                              ? &IntGroups[static_cast<std::size_t>(group)]
                                              : nullptr;
        // Groups keep their configured size. A store past the end is refused with the size that
        // would be enough: index 120 asks for 121 variables. Group 0 has its own wording; the
        // others are named by number.
        if (!list || static_cast<std::size_t>(index) >= list->size()) {
            std::string advice =
                group == 0 ? FormatText(TranslateUiText(u"エラー：以下の変数の保存領域が確保されていません、"
                                                        u"通常変数のサイズを%d個に増やしてください"),
                                        index + 1)
                           : FormatText(TranslateUiText(u"エラー：以下の変数の保存領域が確保されていません、"
                                                        u"予備変数%dのサイズを%d個に増やしてください"),
                                        group, index + 1);
            Report(FormatDataEventLocation(), advice, IdText(id));
            return;
        }
        (*list)[static_cast<std::size_t>(index)] = value;
        return;
    }
    // An id below the system values that no range above has taken is dropped without a report.
    if (id < VarIdSystem.First) return;
    if (VarIdSystem.Contains(id)) {
        WriteSystemValue(id - VarIdSystem.First, value);
        return;
    }
    // This bound is needed because FindInfoCharacter takes an id outside the party range for a map
    // event and would look one up for these ids as well.
    if (id >= VarIdThisEventInfo.First) return;
    // 9,100,000 - 9,189,999: information fields.
    if (Game_Character* character = FindInfoCharacter(id)) StoreInfoField(*this, id, *character, value);
}

// The string ranges are tested before the databases, and an id that no branch takes ends in the
// report at the bottom. Only string slots, database cells and the graphic field of a character
// accept text.
void Game_VariableStore::StoreVariableString(std::int32_t id, Game_Database* dbOverride,
                                             const std::string& text) {
    // No string is kept per map, so a pending override is discarded here rather than left to
    // redirect a later integer access.
    MapOverride = -1;

    if (VarIdOldCommonSelf.Contains(id)) {
        Report(TranslateUiText(u"格納先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数指定]です､格納できません"),
               FormatDataEventLocation(), std::string());
        return;
    }
    if (VarIdCommonSelf.Contains(id)) {
        std::int32_t slot = id % 100;
        if (!IsCommonSelfStringSlot(slot)) {
            Report(TranslateUiText(u"文字列をコモンセルフの整数域に代入しようとしました"),
                   FormatDataEventLocation(), TargetText(id));
            return;
        }
        auto c = static_cast<std::size_t>((id % 1000000) / 100);
        // String slots start at CommonSelfStringFirst, so that slot is entry 0 of the common
        // event's texts.
        auto index = static_cast<std::size_t>(slot - CommonSelfStringFirst);
        // Strings grow on demand, unlike the integers of a common event, and the entries added on
        // the way are empty.
        if (CommonSelfStrings.size() < c + 1) CommonSelfStrings.resize(c + 1);
        auto& texts = CommonSelfStrings[c];
        if (texts.size() < index + 1) texts.resize(index + 1);
        texts[index] = text;
        return;
    }
    if (VarIdString.Contains(id)) {
        auto index = static_cast<std::size_t>(id % 1000000);
        // An id ending in 000500 makes the list at least 501 strings long.
        if (Strings.size() < index + 1) Strings.resize(index + 1);
        Strings[index] = text;
        return;
    }
    if (VarIdSystemString.Contains(id)) {
        WriteSystemString(id % 100000, text);
        return;
    }
    DbTarget target;
    if (FindDbTarget(id, dbOverride, target)) {
        // False means that the missing type has already been reported, so no second message
        // follows.
        if (!PrepareDbStore(*target.Database, target.Cell)) return;
        const DbCellId& c = target.Cell;
        if (!target.Database->WriteDbString(c.Type, c.Data, c.Item, text)) {
            Report(TranslateUiText(target.StringStoreError), FormatDataEventLocation(), TargetText(id));
        }
        return;
    }
    if (id >= VarIdMapEventInfo.First && id <= VarIdPartyInfo.Last) {
        // The graphic file is the one text field of a character; a string stored to another field
        // is ignored without a report.
        if (id % 10 != InfoFieldGraphic) return;
        Game_Character* character = FindInfoCharacter(id);
        if (!character) return;
        character->SetGraphicFile(FileNameOfText(text));
        // Raised only after a character was found and its file set, so a store to a missing
        // character leaves the flag as it was.
        g_RuntimeState.CharacterGraphicsChanged = 1;
        return;
    }
    Report(
        FormatText(TranslateUiText(u"格納先 %d 代入値「%s」  "
                                   u"文字列操作：「文字列」を格納すべき場所に「変数」を代入しようとしました"),
                   id, text.c_str()),
        FormatDataEventLocation(), std::string());
}

// Missing storage reads as 0 without a report. Reports are kept for the old common self range and
// for string ids, where the id itself is of the wrong kind.
std::int32_t Game_VariableStore::ReadVariableInt(std::int32_t id, Game_Database* dbOverride) {
    if (id >= VarIdUserDb.First) {
        DbTarget target;
        if (!FindDbTarget(id, dbOverride, target)) return 0;
        const DbCellId& c = target.Cell;
        // Reading a row past the end adds it to the global changeable database, so a read can
        // change that database. An override, like the user and system databases, is read as it
        // stands.
        if (target.Changeable && !dbOverride) GrowDbTypeToRow(*target.Database, c);
        return target.Database->ReadDbInt(c.Type, c.Data, c.Item);
    }

    std::int32_t map = MapOverride >= 0 ? MapOverride : g_CurrentMap.MapNumber;
    MapOverride = -1;

    if (VarIdOldCommonSelf.Contains(id)) {
        Report(TranslateUiText(u"読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"),
               FormatDataEventLocation(), std::string());
        return 0;
    }
    // Ids below the first variable range are plain numbers and stand for themselves: 250 reads as
    // 250 and -3 as -3. A caller can thus pass a constant or a variable id through the same
    // parameter.
    if (id < VarIdMapEventSelf.First) return id;
    if (VarIdMapEventSelf.Contains(id)) {
        if (map < 0) return 0;
        auto m = static_cast<std::size_t>(map);
        auto event = static_cast<std::size_t>((id % 100000) / 10);
        auto slot = static_cast<std::size_t>(id % 10);
        // Each level is checked before the next is indexed, because the lists grow only as far as
        // stores have reached. Nothing is grown for a read.
        if (m >= MapEventSelf.size() || event >= MapEventSelf[m].size() ||
            slot >= MapEventSelf[m][event].size()) {
            return 0;
        }
        return MapEventSelf[m][event][slot];
    }
    if (VarIdCommonSelf.Contains(id)) {
        std::int32_t slot = id % 100;
        if (IsCommonSelfStringSlot(slot)) return 0;
        auto c = static_cast<std::size_t>((id % 1000000) / 100);
        if (c >= CommonSelfInts.size() || static_cast<std::size_t>(slot) >= CommonSelfInts[c].size())
            return 0;
        return CommonSelfInts[c][static_cast<std::size_t>(slot)];
    }
    if (VarIdIntGroups.Contains(id)) {
        auto group = static_cast<std::size_t>((id - VarIdIntGroups.First) / IntGroupSpan);
        auto index = static_cast<std::size_t>(id % IntGroupSpan);
        // A variable without storage reads as 0 here, although storing to it is reported.
        if (group >= IntGroups.size() || index >= IntGroups[group].size()) return 0;
        return IntGroups[group][index];
    }
    if (VarIdString.Contains(id)) {
        Report(FormatText(TranslateUiText(u"「変数」呼び出し時の呼び出しIDが不適切です => ID %d"), id),
               FormatDataEventLocation(), std::string());
        // A string id gives -1, not the 0 of most other failures.
        return -1;
    }
    if (id < VarIdRandom.First) return 0;
    if (VarIdRandom.Contains(id)) {
        std::uint32_t r = EngineRandom(EngineRandomNext, 0);
        // The offset into the range is the highest result: the first id divides by 1 and gives 0,
        // and the id 5 above it divides by 6 and gives 0 to 5. The divisor is at least 1, and
        // every read draws a new number.
        return static_cast<std::int32_t>(r % static_cast<std::uint32_t>(id - (VarIdRandom.First - 1)));
    }
    if (VarIdSystem.Contains(id)) return ReadSystemValue(id - VarIdSystem.First);
    if (VarIdMapEventInfo.Contains(id)) {
        Game_Character* character = FindInfoCharacter(id);
        // A missing map event reads as 0, whereas a missing party member below reads as -1.
        return character ? ReadInfoField(*character, id % 10) : 0;
    }
    if (VarIdPartyInfo.Contains(id)) {
        Game_Character* character = FindInfoCharacter(id);
        return character ? ReadInfoField(*character, id % 10) : -1;
    }
    return 0;
}

// Two kinds of nothing are kept apart: a string slot that was not stored yet reads as empty, while
// an id that cannot name a string gives VariableErrorText. MapOverride is not touched here.
std::string Game_VariableStore::ReadVariableString(std::int32_t id, Game_Database* dbOverride) {
    if (VarIdOldCommonSelf.Contains(id)) {
        Report(TranslateUiText(u"読込先IDが1500000～1600000[旧ｺﾓﾝｲﾍﾞﾝﾄｾﾙﾌ変数]です、読み込めません"),
               FormatDataEventLocation(), std::string());
        return VariableErrorText;
    }
    if (id >= 0 && id < VarIdMapEventSelf.First) return VariableErrorText;
    if (VarIdCommonSelf.Contains(id)) {
        std::int32_t slot = id % 100;
        if (IsCommonSelfStringSlot(slot)) {
            auto c = static_cast<std::size_t>((id % 1000000) / 100);
            auto index = static_cast<std::size_t>(slot - CommonSelfStringFirst);
            // A text may be missing because the lists grow only when strings are stored.
            if (c >= CommonSelfStrings.size() || index >= CommonSelfStrings[c].size()) return std::string();
            return CommonSelfStrings[c][index];
        }
        return VariableErrorText;
    }
    if (VarIdString.Contains(id)) {
        auto index = static_cast<std::size_t>(id % 1000000);
        return index < Strings.size() ? Strings[index] : std::string();
    }
    if (VarIdSystemString.Contains(id)) return ReadSystemString(id % 100000);
    DbTarget target;
    if (FindDbTarget(id, dbOverride, target)) {
        const DbCellId& c = target.Cell;
        // The same growth as in ReadVariableInt: only the global changeable database gains the
        // row, not an override.
        if (target.Changeable && !dbOverride) GrowDbTypeToRow(*target.Database, c);
        return target.Database->ReadDbString(c.Type, c.Data, c.Item);
    }
    if (id >= VarIdMapEventInfo.First && id <= VarIdPartyInfo.Last) {
        // The character is looked up for the graphic field alone, so another field and a missing
        // character both end in the error text.
        Game_Character* character = id % 10 == InfoFieldGraphic ? FindInfoCharacter(id) : nullptr;
        return character ? character->GraphicFile : std::string(VariableErrorText);
    }
    return VariableErrorText;
}

// ---- System values and strings ----

std::int32_t Game_VariableStore::ReadSystemValue(std::int32_t n) {
    // The four wrappers share AccessSystemValue, which takes its operation, number and data in one
    // record and hands results back in it. The 0 set here is the result if the call leaves Value
    // alone.
    SystemValueAccess access{SystemValueAccess::Operation::ReadValue, SystemState, n, 0, {}};
    AccessSystemValue(access);
    return access.Value;
}

void Game_VariableStore::WriteSystemValue(std::int32_t n, std::int32_t value) {
    SystemValueAccess access{SystemValueAccess::Operation::WriteValue, SystemState, n, value, {}};
    AccessSystemValue(access);
}

std::string Game_VariableStore::ReadSystemString(std::int32_t n) {
    SystemValueAccess access{SystemValueAccess::Operation::ReadString, SystemState, n, 0, {}};
    AccessSystemValue(access);
    // A member of a local is not moved by a plain return, so the move is written out to avoid
    // copying the text.
    return std::move(access.Text);
}

void Game_VariableStore::WriteSystemString(std::int32_t n, const std::string& text) {
    SystemValueAccess access{SystemValueAccess::Operation::WriteString, SystemState, n, 0, text};
    AccessSystemValue(access);
}
