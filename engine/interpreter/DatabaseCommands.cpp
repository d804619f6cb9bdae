// The database commands: 250 reads a cell, a name or a count into a variable or writes a value or
// an initialisation into a cell; 251 exports rows of a type to a CSV file of the game folder or
// imports them; 252 inserts, removes or copies rows of the changeable database.

#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/DatabaseCsv.h"
#include "data/DatabaseFiles.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "interpreter/OptimisedForms.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {

enum DbFlag : std::int32_t {
    FlagTypeByName = 1 << 16,
    FlagDataByName = 1 << 17,
    FlagItemByName = 1 << 18,
};
constexpr std::int32_t NameFlags = FlagTypeByName | FlagDataByName | FlagItemByName;

// The plain operand values of the special forms.
constexpr std::int32_t FormCount = -1;
constexpr std::int32_t FormInitialise = -2;
constexpr std::int32_t FormName = -3;

// Strings a command needs before command 250 looks its names up.
constexpr std::size_t NameStringsOf250 = 4;
// Commands 251 and 252 name a type and a row by strings 1 and 2.
constexpr std::size_t NameStringsOfRows = 3;

constexpr std::int32_t DbBaseOfSelector[] = {VarIdChangeableDb.First, VarIdSystemDb.First, VarIdUserDb.First};
constexpr std::int32_t FileSoundTypes[] = {1, 2, 3};

struct DbCommandFields {
    std::int32_t Flags = 0;
    std::int32_t Selector = 0;
    std::int32_t Operator = 0;
    std::int32_t Source = 0;
    std::int32_t Direction = 0;
};

DbCommandFields SplitFlags(std::int32_t flags) {
    DbCommandFields f;
    f.Flags = flags;
    f.Source = flags & 15;
    f.Operator = (flags >> 4) & 15;
    f.Selector = (flags >> 8) & 15;
    f.Direction = (flags >> 12) & 15;
    return f;
}

std::string Location() {
    return FormatEventLocation();
}

void ReportDatabaseError(const std::string& line1, const std::string& line2, const std::string& line3) {
    ReportDataError(1, line1, line2, line3);
}

std::string Formatted(const char16_t* format, auto... values) {
    return FormatText(TranslateUiText(format), values...);
}

std::int32_t RowCount(const Game_Database& db, std::int32_t type) {
    return std::max(db.GetDbDataCount(type), 0);
}

// ---- Names ----

// The number the index holds for the name; false (after the report) when there is none.
bool LookUpName(const DbNameMap* index, const std::string& name, std::int32_t& number) {
    if (index == nullptr) return false;
    const auto found = index->find(name);
    if (found == index->end()) return false;
    number = found->second;
    return true;
}

const DbNameMap* IndexOfType(const std::vector<DbNameMap>* indexes, int slot, std::int32_t type) {
    const std::vector<DbNameMap>& list = indexes[slot];
    if (type < 0 || static_cast<std::size_t>(type) >= list.size()) return nullptr;
    return &list[static_cast<std::size_t>(type)];
}

// Command 250 (and 251, 252 without the item), after reading its numbers: the names the flags ask
// for replace t, d and i; false after the report of a name not found.
bool ResolveNames(const Game_EventRunner& runner, int slot, std::int32_t flags, std::int32_t& t,
                  std::int32_t& d, std::int32_t* i) {
    if ((flags & FlagTypeByName) != 0) {
        const std::string& name = CommandText(runner, 1);
        if (!LookUpName(&g_DbTypeNameIndex[slot], name, t)) {
            ReportDatabaseError(TranslateUiText(u"【DB操作】 以下のタイプ名は存在しません"), name,
                                Location());
            return false;
        }
    }
    if ((flags & FlagDataByName) != 0) {
        const std::string& name = CommandText(runner, 2);
        if (!LookUpName(IndexOfType(g_DbDataNameIndex, slot, t), name, d)) {
            ReportDatabaseError(Formatted(u"【DB操作】 タイプ%d  には以下のデータ名は存在しません", t), name,
                                Location());
            return false;
        }
    }
    if (i != nullptr && (flags & FlagItemByName) != 0) {
        const std::string& name = CommandText(runner, 3);
        if (!LookUpName(IndexOfType(g_DbItemNameIndex, slot, t), name, *i)) {
            ReportDatabaseError(
                Formatted(u"【DB操作】 タイプ%d データ%d には以下の項目名は存在しません", t, d), name,
                Location());
            return false;
        }
    }
    return true;
}

// ---- Command 250 ----

// The range checks of a cell, each reported; false when one failed. Writes name the number in
// line 2, reads give the location there.
bool CheckCellRange(std::int32_t t, std::int32_t d, std::int32_t i, bool write) {
    bool ok = true;
    if (t < 0) {
        const std::string message = TranslateUiText(u"DB操作：タイプ番号がマイナスです！");
        if (write)
            ReportDatabaseError(message, IntToTextRing(t), Location());
        else
            ReportDatabaseError(message, Location(), "");
        ok = false;
    }
    if (d < 0) {
        ReportDatabaseError(Formatted(u"DB操作：データ番号がマイナスです！ => データ %d", d), Location(), "");
        ok = false;
    }
    if (i < 0) {
        const std::string message = TranslateUiText(u"DB操作：内容番号がマイナスです！");
        if (write)
            ReportDatabaseError(message, IntToTextRing(i), Location());
        else
            ReportDatabaseError(message, Location(), "");
        ok = false;
    }
    return ok;
}

bool IsIntSlot(std::int32_t id) {
    return g_VariableStore.IsIntVariableSlot(id);
}

// The text operators: 0 sets, 1 appends; false for the others, which store nothing.
bool CombineText(std::int32_t op, const std::string& current, const std::string& value, std::string& result) {
    if (op == 0) {
        result = value;
        return true;
    }
    if (op == 1) {
        result = current + value;
        return true;
    }
    return false;
}

// Writing by the initialisation forms, always on the changeable database.
void InitialiseRows(std::int32_t t, std::int32_t d, std::int32_t i) {
    Game_Database& db = g_ChangeableDatabase;
    if (d == FormInitialise) {
        // A type the changeable database did not have at load has no count to go back to.
        if (t < 0 || static_cast<std::size_t>(t) >= g_CdbRowCounts.size() || t >= db.GetDbTypeCount()) return;
        const std::int32_t count = std::max(g_CdbRowCounts[static_cast<std::size_t>(t)], 0);
        ResizeDbTypeData(db, t, count);
        for (std::int32_t row = 0; row < count; ++row) db.InitDbDataRow(t, row);
    } else if (i == FormInitialise) {
        db.InitDbDataRow(t, d);
    }
}

void WriteCell(Game_EventRunner& runner, const DbCommandFields& f, std::int32_t t, std::int32_t d,
               std::int32_t i, std::int32_t offset) {
    const std::int32_t raw2 = CommandInt(runner, 2);
    const std::int32_t raw3 = CommandInt(runner, 3);
    if (raw2 == FormInitialise || raw3 == FormInitialise) {
        InitialiseRows(t, d, i);
        return;
    }
    if (!CheckCellRange(t, d, i, true)) return;
    const std::int32_t cell = WrapAdd(offset, DbBaseOfSelector[f.Selector]);
    const bool intCell = IsIntSlot(cell);
    const std::int32_t element5 = CommandInt(runner, 5);

    std::int32_t intValue = 0;
    std::string textValue;
    switch (f.Source) {
    case 0:
        if (intCell && !IsIntSlot(element5)) {
            ReportDatabaseError(
                TranslateUiText(u"DB書込 ERROR1：変数を格納すべき場所に文字列を代入しようとしました"),
                Location(), "");
            return;
        }
        if (!intCell && IsIntSlot(element5)) {
            ReportDatabaseError(
                TranslateUiText(u"DB書込 ERROR2：文字列を格納すべき場所に変数を代入しようとしました"),
                Location(), IntToTextRing(cell));
            return;
        }
        if (intCell)
            intValue = ReadIntArgument(runner, element5);
        else
            textValue = ReadStringArgument(runner, element5);
        break;
    case 1: {
        const std::int32_t n = ReadIntArgument(runner, element5);
        if (intCell && !IsIntSlot(n)) {
            ReportDatabaseError(
                TranslateUiText(u"DB書込 ERROR3.5：変数を格納すべき場所に文字列を代入しようとしました"),
                Formatted(u"代入先 %d", cell), Location());
            return;
        }
        if (!intCell && IsIntSlot(n)) {
            ReportDatabaseError(
                TranslateUiText(u"DB書込 ERROR4：文字列を格納すべき場所に変数を代入しようとしました"),
                Location(), "");
            return;
        }
        if (intCell)
            intValue = ReadIntArgument(runner, n);
        else
            textValue = ReadStringArgument(runner, n);
        break;
    }
    case 2:
        if (intCell) {
            ReportDatabaseError(
                TranslateUiText(u"DB書込 ERROR5：変数を格納すべき場所に文字列を代入しようとしました"),
                Location(), "");
            return;
        }
        textValue = ExpandRunnerText(runner, CommandText(runner, 0));
        break;
    default:
        return;
    }

    if (intCell) {
        // Operator 0 needs no current value: a row the write is about to add is not read first.
        const std::int32_t current = f.Operator == 0 ? 0 : ReadIntArgument(runner, cell);
        StoreIntArgument(runner, cell, ApplyDatabaseOperator(f.Operator, current, intValue));
    } else {
        const std::string current = f.Operator == 1 ? ReadStringArgument(runner, cell) : std::string();
        std::string result;
        if (CombineText(f.Operator, current, textValue, result)) StoreStringArgument(runner, cell, result);
    }
}

// Every "\d[n]" of an item name becomes the decimal text of n + add.
std::string SubstituteItemNumbers(std::string name, std::int32_t add) {
    std::size_t at = 0;
    for (;;) {
        at = name.find("\\d[", at);
        if (at == std::string::npos) return name;
        const std::size_t close = name.find(']', at + 3);
        // Without its closing bracket the code stays as written.
        if (close == std::string::npos) return name;
        const std::int32_t n = std::atoi(name.substr(at + 3, close - at - 3).c_str());
        const std::string number = IntToTextRing(WrapAdd(n, add));
        name.replace(at, close + 1 - at, number);
        at += number.size();
    }
}

// Stores a name read from a database into the text target (operator 0 sets, 1 appends).
void StoreName(Game_EventRunner& runner, std::int32_t op, std::int32_t target, const std::string& name) {
    const std::string current = op == 1 ? ReadStringArgument(runner, target) : std::string();
    std::string result;
    if (CombineText(op, current, ExpandRunnerText(runner, name), result))
        StoreStringArgument(runner, target, result);
}

void ReadCell(Game_EventRunner& runner, const DbCommandFields& f, std::int32_t t, std::int32_t d,
              std::int32_t i, std::int32_t offset) {
    if (f.Source > 1) return;
    const std::int32_t element5 = CommandInt(runner, 5);
    const std::int32_t target = f.Source == 0 ? element5 : ReadIntArgument(runner, element5);
    const auto current = [&] { return ReadIntArgument(runner, target); };
    const auto storeNumber = [&](std::int32_t value) {
        StoreIntArgument(runner, target, ApplyDatabaseOperator(f.Operator, current(), value));
    };
    // A number read by name needs an integer target.
    const auto storeNumberByName = [&](std::int32_t value) {
        if (!IsIntSlot(target)) {
            ReportDatabaseError(
                TranslateUiText(u"DB書込 ERROR3.5：変数を格納すべき場所に文字列を代入しようとしました"),
                Location(), "");
            return;
        }
        storeNumber(value);
    };
    const Game_Database& db = *DatabaseOfSelector(f.Selector);
    const std::int32_t raw2 = CommandInt(runner, 2);
    const std::int32_t raw3 = CommandInt(runner, 3);

    if (raw2 == FormName && raw3 == FormName) {
        if ((f.Flags & FlagTypeByName) != 0) {
            storeNumberByName(t);
        } else if (IsIntSlot(target)) {
            ReportDatabaseError(
                Formatted(
                    u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (タイプ名を%dに)",
                    target),
                Location(), "");
        } else {
            StoreName(runner, f.Operator, target, db.GetDbTypeName(t));
        }
        return;
    }
    if (raw3 == FormName) {
        if ((f.Flags & FlagDataByName) != 0) {
            storeNumberByName(d);
        } else if (IsIntSlot(target)) {
            ReportDatabaseError(
                Formatted(
                    u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (データ名を%dに)",
                    target),
                Location(), "");
        } else {
            StoreName(runner, f.Operator, target, db.GetDbDataName(t, d, 0));
        }
        return;
    }
    if (raw2 == FormName) {
        if ((f.Flags & FlagItemByName) != 0) {
            storeNumberByName(i);
        } else if (IsIntSlot(target)) {
            ReportDatabaseError(
                Formatted(u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (項目名を%dに)",
                          target),
                Location(), "");
        } else {
            StoreName(runner, f.Operator, target, SubstituteItemNumbers(db.GetDbItemName(t, i), i));
        }
        return;
    }
    if (raw2 == FormCount || raw3 == FormCount) {
        std::int32_t count = 0;
        if (raw2 == FormCount) {
            count = db.GetDbDataCount(t);
            // The last rows of the sound types are kept for sounds played by file name.
            if (f.Selector == DbIndexSlotSystem && count != -1 &&
                std::find(std::begin(FileSoundTypes), std::end(FileSoundTypes), t) !=
                    std::end(FileSoundTypes))
                count -= DbFileSoundSlotCount;
        }
        if (raw3 == FormCount) count = db.GetDbItemCount(t);
        if (count == -1) {
            const char16_t* names[] = {u"可変DB タイプ%d", u"ｼｽﾃﾑDB タイプ%d", u"ユーザDB タイプ%d"};
            ReportDatabaseError(TranslateUiText(u"DB読込 ERROR：読み込もうとしたタイプ番号が存在しません "),
                                Formatted(names[f.Selector], t), Location());
            return;
        }
        storeNumber(count);
        return;
    }

    if (!CheckCellRange(t, d, i, false)) return;
    const std::int32_t cell = WrapAdd(offset, DbBaseOfSelector[f.Selector]);
    if (IsIntSlot(cell)) {
        if (!IsIntSlot(target)) {
            ReportDatabaseError(
                TranslateUiText(u"DB読込 ERROR6：文字列を格納すべき場所に変数を代入しようとしました"),
                Formatted(u"代入先 %d 代入元 %d", target, cell), Location());
            return;
        }
        storeNumber(ReadIntArgument(runner, cell));
    } else if (IsIntSlot(target)) {
        ReportDatabaseError(
            Formatted(u"DB読込 ERROR7：変数を格納すべき場所に文字列を代入しようとしました (%dを%dに)", cell,
                      target),
            Location(), "");
    } else {
        StoreName(runner, f.Operator, target, ReadStringArgument(runner, cell));
    }
}

// ---- Commands 251 and 252 ----

// The start both share: t and d from elements 1 and 2, resolved by name when the flags ask, and
// negative numbers reported (the command goes on with them). False after a report that stops it.
bool ReadRowOperands(Game_EventRunner& runner, const DbCommandFields& f, std::int32_t& t, std::int32_t& d) {
    t = ReadIntArgument(runner, CommandInt(runner, 1));
    d = ReadIntArgument(runner, CommandInt(runner, 2));
    if ((f.Flags & (FlagTypeByName | FlagDataByName)) != 0 &&
        runner.CurrentCommand->Texts.size() >= NameStringsOfRows &&
        !ResolveNames(runner, f.Selector, f.Flags, t, d, nullptr))
        return false;
    if (t < 0) ReportDatabaseError(TranslateUiText(u"DB操作：タイプ番号がマイナスです！"), Location(), "");
    if (d < 0)
        ReportDatabaseError(Formatted(u"DB操作：データ番号がマイナスです！ => データ %d", d), Location(), "");
    return true;
}

} // namespace

void RunDatabaseOperation(Game_EventRunner& runner) {
    // A command the optimiser prepared carries its own code (250100, 250101): the dispatcher runs
    // it as an optimised form, so only the unprepared command arrives here.
    const DbCommandFields f = SplitFlags(CommandInt(runner, 4));
    std::int32_t t = ReadIntArgument(runner, CommandInt(runner, 1));
    std::int32_t d = ReadIntArgument(runner, CommandInt(runner, 2));
    std::int32_t i = ReadIntArgument(runner, CommandInt(runner, 3));
    // Selectors 3 to 15 name no database: the command does nothing.
    if (DatabaseOfSelector(f.Selector) == nullptr) return;
    if ((f.Flags & NameFlags) != 0 && runner.CurrentCommand->Texts.size() >= NameStringsOf250 &&
        !ResolveNames(runner, f.Selector, f.Flags, t, d, &i))
        return;
    const std::int32_t offset = WrapAdd(WrapMul(WrapAdd(WrapMul(t, 10000), d), 100), i);
    if (f.Direction == 0)
        WriteCell(runner, f, t, d, i, offset);
    else if (f.Direction == 1)
        ReadCell(runner, f, t, d, i, offset);
}

void RunDatabaseCsv(Game_EventRunner& runner) {
    const DbCommandFields f = SplitFlags(CommandInt(runner, 4));
    Game_Database* db = DatabaseOfSelector(f.Selector);
    if (db == nullptr) {
        ReportDatabaseError(TranslateUiText(u"DB操作：CSV読み書き　データベース指定がおかしいです"),
                            Location(), "");
        return;
    }
    std::int32_t t = 0, d0 = 0;
    if (!ReadRowOperands(runner, f, t, d0)) return;
    std::int32_t n = ReadIntArgument(runner, CommandInt(runner, 5));
    // The rows of a negative type or row do not exist: nothing is read or written.
    if (n <= 0 || t < 0 || d0 < 0) return;
    const std::string name = FileNameOfText(ExpandRunnerText(runner, CommandText(runner, 0)));
    if (!IsSafeRelativePath(name, 1)) {
        ReportDatabaseError(
            TranslateUiText(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
            name, Location());
        return;
    }
    const std::string path = g_GameFolder + name;
    if (f.Direction == 1) {
        // An export never replaces the game's own files, nor writes where its name does not lead.
        if (const GameFileName verdict = JudgeGameFileName(name, GameFileUse::Write);
            verdict != GameFileName::Free) {
            ReportDatabaseError(GameFileNameRefusal(verdict), name, Location());
            return;
        }
        n = std::min(n, RowCount(*db, t) - d0);
        FileWriteResult written = FileWriteResult::Written;
        // Judged again where the file and its folders land.
        const GameFileName landing = WriteJudgedWhereItLands(GameFileUse::Write, [&] {
            CreateDirectoryPath(name, g_GameFolder);
            ExportDbCsv(*db, path, t, d0, n, &written);
        });
        if (landing != GameFileName::Free)
            ReportDatabaseError(GameFileNameRefusal(landing), name, Location());
        else if (written != FileWriteResult::Written)
            ReportFileNotWritten(written, name, TranslateUiText(u"DB操作：CSVファイルを出力できませんでした"),
                                 name, Location());
    } else if (f.Direction == 0) {
        const std::int32_t rows = RowCount(*db, t);
        if (std::int64_t{d0} + n >= rows) {
            // Counting every data line of the file; a missing file is reported once and ends it.
            bool missing = false;
            const std::int32_t lines = ImportDbCsv(*db, path, t, d0, INT32_MAX, false, &missing);
            if (missing) return;
            // A type holds at most DbMaxRowCount rows, whatever the file's length.
            const std::int64_t grown = std::min<std::int64_t>(std::int64_t{d0} + lines, DbMaxRowCount);
            if (grown >= rows) ResizeDbTypeData(*db, t, static_cast<std::int32_t>(grown));
        }
        ImportDbCsv(*db, path, t, d0, n, true);
    }
}

void RunDatabaseRowEdit(Game_EventRunner& runner) {
    const DbCommandFields f = SplitFlags(CommandInt(runner, 4));
    if (f.Selector != DbIndexSlotChangeable) {
        ReportDatabaseError(
            TranslateUiText(u"DB操作：データの挿入/抜き取り　CDB以外のデータベース操作はできません"),
            Location(), "");
        return;
    }
    std::int32_t t = 0, d = 0;
    if (!ReadRowOperands(runner, f, t, d)) return;
    Game_Database& db = g_ChangeableDatabase;
    std::int32_t n = ReadIntArgument(runner, CommandInt(runner, 5));
    switch (f.Direction) {
    case 0:
        if (n <= 0) return;
        n = std::min(n, DbMaxRowCount - RowCount(db, t));
        if (db.InsertDbDataRows(t, d, n)) ShiftDbNameIndexes(DbIndexSlotChangeable, t, d, n);
        return;
    case 1:
        if (n <= 0) return;
        n = std::min(n, RowCount(db, t) - d);
        if (db.RemoveDbDataRows(t, d, n)) ShiftDbNameIndexes(DbIndexSlotChangeable, t, d, -n);
        return;
    case 2:
        n = std::max(n, 0);
        if (!db.CopyDbDataRow(t, d, n))
            ReportDatabaseError(
                Formatted(u"【DB操作】 データのコピーに失敗しました (タイプ%d データ%d => データ%d)", t, n,
                          d),
                Location(), "");
        return;
    default:
        return;
    }
}
