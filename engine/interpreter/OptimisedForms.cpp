// The prepared variable-operation and database forms of common events: their preparation, the
// re-derivation of their operand addresses, and their inline execution.

#include "interpreter/OptimisedForms.h"

#include "core/EngineRandom.h"
#include "data/DataErrorReport.h"
#include "data/DatabaseFiles.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

#include <algorithm>
#include <cmath>
#include <limits>

// ---- Wrapping arithmetic ----

std::int32_t WrapAdd(std::int32_t a, std::int32_t b) {
    // Signed overflow is undefined in C++, so the sum is formed unsigned, where it wraps:
    // 2147483647 + 1 gives -2147483648.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t WrapSub(std::int32_t a, std::int32_t b) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

std::int32_t WrapMul(std::int32_t a, std::int32_t b) {
    // Keeps the low 32 bits: 65536 * 65536 gives 0.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

std::int32_t WrapDiv(std::int32_t a, std::int32_t b) {
    // The lowest int divided by -1 does not fit an int and can stop the program. Negating with
    // WrapSub returns the lowest int itself instead. A divisor of 0 is not handled here: callers
    // must test for it first.
    if (b == -1) return WrapSub(0, a);
    return a / b;
}

std::int32_t WrapRem(std::int32_t a, std::int32_t b) {
    // The remainder by -1 is 0 for any value, and computing it for the lowest int would be
    // undefined. As with WrapDiv, b must not be 0.
    if (b == -1) return 0;
    return a % b;
}

std::int32_t RandomBetween(std::int32_t a, std::int32_t b, std::uint32_t r) {
    // Both ends are included and their order does not matter. For a = 3 and b = -2 the span is 6,
    // the offset 0 to 5 and the result -2 to 3. The difference needs 64 bits, since two ints can
    // lie almost 2^32 apart.
    const std::uint32_t span = static_cast<std::uint32_t>(
        std::llabs(static_cast<std::int64_t>(a) - static_cast<std::int64_t>(b)) + 1);
    // A span of 2^32 wraps to 0: every value is in range.
    const std::uint32_t offset = span == 0 ? r : r % span;
    return WrapAdd(std::min(a, b), static_cast<std::int32_t>(offset));
}

namespace {

// A 121 command with this target is not prepared and keeps its general form.
constexpr std::int32_t ChangeableDbFormTarget = 1100000000;
// Operand ids from here on are not prepared.
constexpr std::int32_t DatabaseIdFirst = 1000000000;
// Operands below this are plain numbers, negative ones included; from here on they name storage.
constexpr std::int32_t LiteralLimit = 1000000;

std::int32_t* ResolveOperand(const EventCommand& command, std::size_t element, std::int32_t commonEvent) {
    const std::int32_t id = command.Ints[element];
    // A literal is addressed inside the command's own Ints, so execution reads literals and
    // variables alike through a pointer. The address holds as long as that vector keeps its
    // storage. It must not be written through.
    if (id < LiteralLimit) return const_cast<std::int32_t*>(&command.Ints[element]);
    return g_VariableStore.ResolveVariablePointer(id, commonEvent);
}

bool IsVariableForm(std::int32_t code) {
    // The offset from the first code is 10 * kind + operator, so its last digit must be 0 to 3:
    // offset 12 passes, 14 does not.
    return code >= VariableFormFirst && code <= DivideFormFirst + 3 && (code - VariableFormFirst) % 10 <= 3;
}

// ---- 121 ----

bool ResolveVariablePointers(const EventCommand& command) {
    if (command.Ints.size() < 5) return false;
    std::vector<std::int32_t*>& p = command.ResolvedPointers;
    // Order: target, left operand, right operand. After a failure some entries may be null, so the
    // pointers may be used only when this returns true.
    p.assign(3, nullptr);
    p[0] = g_VariableStore.ResolveVariablePointer(command.Ints[1], command.ResolvedCommonEvent);
    p[1] = ResolveOperand(command, 2, command.ResolvedCommonEvent);
    p[2] = ResolveOperand(command, 3, command.ResolvedCommonEvent);
    return p[0] != nullptr && p[1] != nullptr && p[2] != nullptr;
}

// ---- 111 ----

bool ResolveBranch(const EventCommand& command) {
    if (command.JumpLines.size() < 2) return false;
    // JumpLines[1] holds the number of conditions. Each gets two pointers: 2i for the left side
    // and 2i + 1 for the right.
    const std::int32_t count = command.JumpLines[1];
    std::vector<std::int32_t*>& p = command.ResolvedPointers;
    p.assign(static_cast<std::size_t>(2 * count), nullptr);
    for (std::int32_t i = 0; i < count; ++i) {
        // Each condition takes three integers, starting at element 2: left, right, flags.
        // Condition 1 uses elements 5 to 7 and so needs 8 integers, which is base 3 + 5.
        const std::size_t base = static_cast<std::size_t>(3 * i);
        if (command.Ints.size() < base + 5) return false;
        const std::int32_t left = command.Ints[base + 2];
        const std::int32_t right = command.Ints[base + 3];
        const std::int32_t flags = command.Ints[base + 4];
        if (left > 1099999999) return false;
        p[2 * i] = g_VariableStore.ResolveVariablePointer(left, command.ResolvedCommonEvent);
        if (p[2 * i] == nullptr) return false;
        // Flag 16 marks the right side as a plain number however large it is. Without it, values
        // above 999999 name a variable. RunPreparedBranch repeats this rule when it has to read
        // the operands itself.
        if ((flags & 16) == 0 && right > 999999) {
            p[2 * i + 1] = g_VariableStore.ResolveVariablePointer(right, command.ResolvedCommonEvent);
            if (p[2 * i + 1] == nullptr) return false;
        } else {
            p[2 * i + 1] = const_cast<std::int32_t*>(&command.Ints[base + 3]);
        }
    }
    return true;
}

// ---- 250 ----

bool ResolveDatabasePointers(const EventCommand& command) {
    if (command.Ints.size() < 6) return false;
    std::vector<std::int32_t*>& p = command.ResolvedPointers;
    // Entry 0 stays null: the database cell is looked up at each run, because growing a type can
    // move its rows.
    p.assign(3, nullptr);
    p[1] = ResolveOperand(command, 2, command.ResolvedCommonEvent);
    p[2] = ResolveOperand(command, 5, command.ResolvedCommonEvent);
    return p[1] != nullptr && p[2] != nullptr;
}

// On failure number keeps its old value, so callers must look at the result before using it.
bool LookUpName(const DbNameMap& index, const std::vector<std::string>& texts, std::size_t k,
                std::int32_t& number) {
    if (k >= texts.size()) return false;
    auto found = index.find(texts[k]);
    if (found == index.end()) return false;
    number = found->second;
    return true;
}

// Only the type is checked; slot must already be a valid index into the list.
const DbNameMap* IndexOf(const std::vector<DbNameMap>* list, int slot, std::int32_t type) {
    if (type < 0 || static_cast<std::size_t>(type) >= list[slot].size()) return nullptr;
    return &list[slot][static_cast<std::size_t>(type)];
}

// The integer cell (type, row, slot), or null.
std::int32_t* DatabaseCell(Game_Database& db, std::int32_t type, std::int32_t row, std::int32_t slot) {
    // Each level is checked before it is indexed. The pointer holds until the rows or their
    // integers are resized.
    if (type < 0 || type >= db.GetDbTypeCount()) return nullptr;
    DbTypeData& data = db.Types[static_cast<std::size_t>(type)];
    if (row < 0 || static_cast<std::size_t>(row) >= data.Rows.size()) return nullptr;
    std::vector<std::int32_t>& ints = data.Rows[static_cast<std::size_t>(row)].Ints;
    if (slot < 0 || static_cast<std::size_t>(slot) >= ints.size()) return nullptr;
    return &ints[static_cast<std::size_t>(slot)];
}

// Gives 0 for an unknown type or item. It takes the item number, whereas DatabaseCell takes the
// position among a row's integers.
std::int32_t ItemDefault(const Game_Database& db, std::int32_t type, std::int32_t item) {
    if (type < 0 || static_cast<std::size_t>(type) >= db.Defs.size()) return 0;
    const std::vector<std::int32_t>& defaults = db.Defs[static_cast<std::size_t>(type)].ItemDefaults;
    return (item >= 0 && static_cast<std::size_t>(item) < defaults.size())
               ? defaults[static_cast<std::size_t>(item)]
               : 0;
}

void ReportNegativeRow(std::int32_t d) {
    ReportDataError(1, FormatText(TranslateUiText(u"DB操作：データ番号がマイナスです！ => データ %d"), d),
                    FormatEventLocation(), "");
}

// Carries out a prepared 250 command: DatabaseFormFirst writes an operand into the database, the
// next code reads a database value into a variable. If the operand addresses cannot be derived
// again, nothing is read or written.
void RunDatabaseForm(Game_EventRunner& runner, const EventCommand& command) {
    if (!EnsureResolved(command)) return;
    const std::vector<std::int32_t>& j = command.JumpLines;
    // Not null for a prepared command, since preparation gives up on a selector without a
    // database.
    Game_Database* db = DatabaseOfSelector((command.Ints[4] >> 8) & 15);
    const std::int32_t type = command.Ints[1];
    const std::int32_t slot = j[1];
    // The data number is read at each run, as it may come from a variable.
    const std::int32_t d = *command.ResolvedPointers[1];
    if (d < 0) {
        ReportNegativeRow(d);
        return;
    }
    const std::int32_t rows = db->GetDbDataCount(type);
    if (command.Code() == DatabaseFormFirst) {
        const std::int32_t v = *command.ResolvedPointers[2];
        // Writing past the last row first grows the type: with 10 rows and d = 12 it gets 13.
        // JumpLines[4] = 1 means the row was found to exist during preparation.
        if (j[4] == 0 && d >= rows) {
            if (d >= DbMaxRowCount) {
                // Beyond what a type may hold: the database refuses it with its own report.
                db->WriteDbInt(type, d, command.Ints[3], v);
                return;
            }
            ResizeDbTypeData(*db, type, d + 1);
        }
        // Looked up after the resize, which may have moved the rows. A row too short for the slot
        // gives null, and the write is dropped.
        if (std::int32_t* cell = DatabaseCell(*db, type, d, slot))
            *cell = ApplyDatabaseOperator(j[2], *cell, v);
        return;
    }
    // Reading does not grow the type: a missing row or cell yields the item's default value.
    const std::int32_t* cell = (j[4] == 1 || d < rows) ? DatabaseCell(*db, type, d, slot) : nullptr;
    const std::int32_t s = cell != nullptr ? *cell : ItemDefault(*db, type, command.Ints[3]);
    std::int32_t& t = *command.ResolvedPointers[2];
    // The variable is the left side here (t op s), while the write above has the cell on the left.
    t = ApplyDatabaseOperator(j[2], t, s);
}

// ---- The 2100xx forms and the resolved 121 forms ----

std::int32_t ApplyResolvedOperator(std::int32_t op, std::int32_t x, std::int32_t y) {
    switch (op) {
    case 0:
        return WrapAdd(x, y);
    case 1:
        return WrapSub(x, y);
    case 2:
        return WrapMul(x, y);
    case 3:
        // Dividing by zero leaves the left operand, but a remainder by zero gives 0. This also
        // keeps the divisor rule of WrapDiv and WrapRem.
        return y == 0 ? x : WrapDiv(x, y);
    case 4:
        return y == 0 ? 0 : WrapRem(x, y);
    case 5:
        return x & y;
    case 6:
        return RandomBetween(x, y, EngineRandom(EngineRandomNext, 0));
    default:
        return 0;
    }
}

void RunVariableForm(const EventCommand& command) {
    // Both operands are copied before the target is written, so the target may also be one of
    // them.
    std::int32_t& t = *command.ResolvedPointers[0];
    const std::int32_t x = *command.ResolvedPointers[1];
    const std::int32_t y = *command.ResolvedPointers[2];
    const std::int32_t code = command.Code();
    if (code >= DivideFormFirst) {
        // The first divide form divides by x + y, the second by x - y. A divisor of 0 leaves the
        // target unchanged.
        const std::int32_t divisor = code == DivideFormFirst ? WrapAdd(x, y) : WrapSub(x, y);
        if (divisor != 0) t = WrapDiv(t, divisor);
        return;
    }
    // The last digit of the offset combines the operands, the tens digit says how the result meets
    // the target. Offset 21 is kind 2, operator 1: t = t - (x - y).
    const std::int32_t r = ApplyResolvedOperator((code - VariableFormFirst) % 10, x, y);
    switch ((code - VariableFormFirst) / 10) {
    case 0:
        t = r;
        break;
    case 1:
        t = WrapAdd(t, r);
        break;
    case 2:
        t = WrapSub(t, r);
        break;
    default:
        t = WrapMul(t, r);
        break;
    }
}

} // namespace

Game_Database* DatabaseOfSelector(std::int32_t selector) {
    switch (selector) {
    case 0:
        return &g_ChangeableDatabase;
    case 1:
        return &g_SystemDatabase;
    case 2:
        return &g_UserDatabase;
    default:
        // Callers must be ready for null: the selector is four bits wide and can reach 15.
        return nullptr;
    }
}

// Combines the old value t with v. Division by zero keeps t, a remainder by zero gives 0, and an
// unknown operator keeps t, unlike ApplyResolvedOperator, which gives 0.
std::int32_t ApplyDatabaseOperator(std::int32_t op, std::int32_t t, std::int32_t v) {
    switch (op) {
    case 0:
        return v;
    case 1:
        return WrapAdd(t, v);
    case 2:
        return WrapSub(t, v);
    case 3:
        return WrapMul(t, v);
    case 4:
        return v == 0 ? t : WrapDiv(t, v);
    case 5:
        return v == 0 ? 0 : WrapRem(t, v);
    case 6:
        return std::max(t, v);
    case 7:
        return std::min(t, v);
    default:
        return t;
    }
}

// ---- Preparation ----

void PrepareVariableOperation(EventCommand& command, std::int32_t commonEvent) {
    // A command prepared earlier goes back to its plain code first, so preparing it again starts
    // from the same state and can end in another form.
    if (IsVariableForm(command.Code())) command.Ints[0] = 121;
    command.JumpLines.clear();
    command.ResolvedPointers.clear();
    command.ResolvedGeneration = 0;
    command.ResolvedCommonEvent = commonEvent;
    if (command.Ints.size() < 5) return;
    const std::int32_t target = command.Ints[1];
    const std::int32_t a = command.Ints[2];
    const std::int32_t b = command.Ints[3];
    const std::int32_t flags = command.Ints[4];
    // These cases stay with the general path. JumpLines is empty by now, which makes
    // RunResolvedVariableOperation decline them.
    if (target == ChangeableDbFormTarget || (flags & 0xFF) != 0 || (flags & 0x10000) != 0) return;
    if (!g_VariableStore.IsIntVariableSlot(a) || !g_VariableStore.IsIntVariableSlot(b)) return;
    if (a >= DatabaseIdFirst || b >= DatabaseIdFirst) return;
    // Element 0 is still 0 here, which RunResolvedVariableOperation does not accept, so a failed
    // resolve below leaves the command unprepared.
    command.JumpLines.assign(8, 0);
    if (!ResolveVariablePointers(command)) return;
    // Bits 8 to 11 say how the result meets the target, bits 12 to 15 how the operands combine.
    // Flags 0x1200 give kind 2 and operator 1.
    const std::int32_t kind = (flags >> 8) & 15;
    const std::int32_t op = (flags >> 12) & 15;
    command.JumpLines[1] = kind;
    command.JumpLines[2] = op;
    // Adding or subtracting a literal 0 changes nothing, so mode 2 takes the left operand as the
    // result; mode 1 computes it.
    command.JumpLines[0] = (op <= 1 && b == 0) ? 2 : 1;
    command.ResolvedGeneration = g_DataStorageGeneration;
    // Simple kinds with add, subtract or multiply get a code of their own: kind 2 with operator 1
    // becomes VariableFormFirst + 21. The rest keep 121 and run from JumpLines.
    if (kind <= 3 && op <= 2) {
        command.Ints[0] = VariableFormFirst + 10 * kind + op;
    } else if (kind == 4 && a < LiteralLimit && b < LiteralLimit &&
               ((op == 0 && WrapAdd(a, b) != 0) || (op == 1 && a != b))) {
        command.Ints[0] = DivideFormFirst + op;
    }
}

void PrepareDatabaseOperation(EventCommand& command, std::int32_t commonEvent) {
    command.ResolvedCommonEvent = commonEvent;
    command.ResolvedGeneration = 0;
    if (command.Ints.size() < 5) return;
    std::vector<std::int32_t>& e = command.Ints;
    const std::int32_t selector = (e[4] >> 8) & 15;
    // Bits 0x10000, 0x20000 and 0x40000 ask for the type, data and item to be found by name, using
    // texts 1, 2 and 3. The upper bound on the selector protects the index arrays used below.
    if ((e[4] & 0x70000) != 0 && command.Texts.size() >= 2 && selector >= 0 && selector < DbIndexSlotCount) {
        const int slot = selector;
        std::int32_t number = 0;
        if ((e[4] & 0x10000) != 0 && LookUpName(g_DbTypeNameIndex[slot], command.Texts, 1, number)) {
            e[1] = number;
            // The bit is dropped once the number stands in, but stays set while the data or item
            // element is -3.
            if (e[2] != -3 && (e.size() < 4 || e[3] != -3)) e[4] &= ~0x10000;
        }
        // Data and item names are looked up within one type, so the type must be a plain number by
        // now.
        if (e[1] >= 0 && e[1] <= 999999) {
            // With selector 0 the data name is not looked up. Its bit stays set, and the 0x20000
            // test further down then leaves the command unprepared.
            if ((e[4] & 0x20000) != 0 && selector != 0) {
                const DbNameMap* index = IndexOf(g_DbDataNameIndex, slot, e[1]);
                if (index == nullptr || !LookUpName(*index, command.Texts, 2, number)) return;
                e[2] = number;
                if (e.size() < 4 || e[3] != -3) e[4] &= ~0x20000;
            }
            if ((e[4] & 0x40000) != 0) {
                const DbNameMap* index = IndexOf(g_DbItemNameIndex, slot, e[1]);
                if (index == nullptr || !LookUpName(*index, command.Texts, 3, number) || e.size() < 4) return;
                e[3] = number;
                if (e[2] != -3) e[4] &= ~0x40000;
            }
        }
    }
    Game_Database* db = DatabaseOfSelector(selector);
    if (db == nullptr) return;
    command.JumpLines.clear();
    command.ResolvedPointers.clear();
    if (e.size() < 6) return;
    if (!g_VariableStore.IsIntVariableSlot(e[5]) || e[5] >= DatabaseIdFirst) return;
    // Type and item must be plain numbers. The data number may also be a variable id, as it is
    // read at run time.
    if (e[1] >= LiteralLimit || e[3] >= LiteralLimit || e[1] < 0 || e[2] < 0 || e[3] < 0) return;
    if ((e[4] & 15) != 0 || (e[4] & 0x20000) != 0) return;
    // Both bounds must hold before Types and ItemIds are indexed below.
    if (e[1] >= db->GetDbTypeCount() || e[3] >= db->GetDbItemCount(e[1])) return;
    const std::int32_t itemId =
        db->Types[static_cast<std::size_t>(e[1])].ItemIds[static_cast<std::size_t>(e[3])];
    // Accepts integer items only. The distance from DbIntItemBase is the position among a row's
    // integers: DbIntItemBase + 3 is slot 3.
    if (itemId < DbIntItemBase || itemId >= DbStringItemBase) return;
    const std::int32_t op = (e[4] >> 4) & 15;
    const std::int32_t direction = (e[4] >> 12) & 15;
    // Layout: prepared mark, integer slot, operator, direction, row-exists mark. RunDatabaseForm
    // depends on this order.
    command.JumpLines = {1, itemId - DbIntItemBase, op, direction, 0};
    if (!ResolveDatabasePointers(command)) {
        command.JumpLines.clear();
        command.ResolvedPointers.clear();
        return;
    }
    command.ResolvedGeneration = g_DataStorageGeneration;
    // The code changes last, once every check has passed, so a command given up earlier keeps its
    // general code. Direction 0 writes to the database, 1 reads from it.
    e[0] = DatabaseFormFirst + direction;
    // Lets later runs skip the row count test. For selector 0 the mark stays 0 and the count is
    // tested at each run.
    if (selector != 0 && e[2] < db->GetDbDataCount(e[1])) command.JumpLines[4] = 1;
}

bool ResolveBranchPointers(const EventCommand& command) {
    // The generation is stamped after success alone; a stamp on failed pointers would let
    // EnsureResolved accept nulls.
    if (!ResolveBranch(command)) return false;
    command.ResolvedGeneration = g_DataStorageGeneration;
    return true;
}

// The pointers lead into storage that can be replaced. They count as good while the command's
// generation matches the global one; otherwise they are derived again by command code. After a
// failure the old generation stays, so the next run tries again.
bool EnsureResolved(const EventCommand& command) {
    if (command.ResolvedGeneration == g_DataStorageGeneration) return true;
    const std::int32_t code = command.Code();
    bool resolved = false;
    if (code == 121 || IsVariableForm(code)) {
        resolved = ResolveVariablePointers(command);
    } else if (code == 111 || (code >= BranchFormFirst && code < BranchFormFirst + 1000)) {
        resolved = ResolveBranch(command);
    } else if (code == DatabaseFormFirst || code == DatabaseFormFirst + 1) {
        resolved = ResolveDatabasePointers(command);
    }
    if (resolved) command.ResolvedGeneration = g_DataStorageGeneration;
    return resolved;
}

// ---- Execution ----

void RunOptimisedForm(Game_EventRunner& runner, const EventCommand& command) {
    // Sends a prepared command to its runner by code: variable forms, then the two database forms,
    // and whatever is left to the control-flow forms.
    const std::int32_t code = command.Code();
    if (code >= VariableFormFirst && code <= DivideFormFirst + 1 && IsVariableForm(code)) {
        if (EnsureResolved(command)) {
            RunVariableForm(command);
        } else {
            // The storage an operand named is gone: the general path decides.
            RunGeneralVariableOperation(runner);
        }
        return;
    }
    if (code == DatabaseFormFirst || code == DatabaseFormFirst + 1) {
        RunDatabaseForm(runner, command);
        return;
    }
    RunControlFlowForm(runner, command);
}

// Runs a 121 command that was prepared without getting its own code. False means that nothing was
// changed and the command still has to be carried out another way.
bool RunResolvedVariableOperation(Game_EventRunner& runner, const EventCommand& command) {
    const std::vector<std::int32_t>& j = command.JumpLines;
    if (j.size() < 3 || (j[0] != 1 && j[0] != 2)) return false;
    if (!EnsureResolved(command)) return false;
    std::int32_t& t = *command.ResolvedPointers[0];
    const std::int32_t x = *command.ResolvedPointers[1];
    // In mode 2 the right operand is the literal 0, so y = 0 is its true value and the angle below
    // still comes out right.
    const std::int32_t y = j[0] == 2 ? 0 : *command.ResolvedPointers[2];
    const std::int32_t r = j[0] == 2 ? x : ApplyResolvedOperator(j[2], x, y);
    switch (j[1]) {
    case 0:
        t = r;
        break;
    case 1:
        t = WrapAdd(t, r);
        break;
    case 2:
        t = WrapSub(t, r);
        break;
    case 3:
        t = WrapMul(t, r);
        break;
    case 4:
        if (r != 0) t = WrapDiv(t, r);
        break;
    case 5:
        t = r == 0 ? 0 : WrapRem(t, r);
        break;
    case 6:
        t = std::max(t, r);
        break;
    case 7:
        t = std::min(t, r);
        break;
    case 8:
        // WrapSub keeps the lowest int as it is, since its positive counterpart does not fit.
        t = r < 0 ? WrapSub(0, r) : r;
        break;
    case 9:
        // The angle of (x, y) in tenths of a degree. It uses the operands, not r. Adding 3600
        // before the remainder makes negative angles positive: x = 1, y = -2 gives about -634.3,
        // then 2965.
        t = static_cast<std::int32_t>(std::trunc(
                std::atan2(static_cast<double>(y), static_cast<double>(x)) * 1800.0 / EnginePi + 3600.0)) %
            3600;
        break;
    case 10:
        // r is in tenths of a degree and the result in thousandths: r = 450 gives 707.
        t = static_cast<std::int32_t>(std::trunc(std::sin(r * EnginePi / 1800.0) * 1000.0));
        break;
    case 11:
        t = static_cast<std::int32_t>(std::trunc(std::cos(r * EnginePi / 1800.0) * 1000.0));
        break;
    default:
        break;
    }
    (void)runner;
    return true;
}

// Tests the conditions in order and jumps at the first that holds. JumpLines holds the count at 1,
// the operators from 2, the matching target lines from 6 and the line for no match at 10, which
// leaves room for four conditions.
void RunPreparedBranch(Game_EventRunner& runner, const EventCommand& command) {
    const std::vector<std::int32_t>& j = command.JumpLines;
    // Set before any jump, so the branch state of this indent does not keep a result from an
    // earlier branch.
    BranchStateAt(runner, command.Indent) = BranchNoCase;
    const bool resolved = EnsureResolved(command);
    const std::int32_t count = j[1];
    for (std::int32_t i = 0; i < count; ++i) {
        std::int32_t x = 0;
        std::int32_t y = 0;
        if (resolved) {
            x = *command.ResolvedPointers[static_cast<std::size_t>(2 * i)];
            y = *command.ResolvedPointers[static_cast<std::size_t>(2 * i + 1)];
        } else {
            // An operand's storage is gone: read the operands as the unprepared branch does.
            const std::size_t base = static_cast<std::size_t>(3 * i);
            x = ReadIntArgument(runner, command.Ints[base + 2]);
            y = (command.Ints[base + 4] & 16) != 0 ? command.Ints[base + 3]
                                                   : ReadIntArgument(runner, command.Ints[base + 3]);
        }
        if (EvaluateConditionOperator(j[static_cast<std::size_t>(2 + i)], x, y)) {
            runner.Line = j[static_cast<std::size_t>(6 + i)];
            return;
        }
    }
    // No condition held, or there were none.
    runner.Line = j[10];
}
