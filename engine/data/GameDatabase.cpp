/*
 * Holds the game's three databases and all access to them: cells, rows, types, names, and the
 * binary form in which they are stored. A type keeps a list of item ids, and an id gives both the
 * kind of an item and its slot in each row's integers or strings, so cell reads and writes turn an
 * item number into an id and the id into a slot. Operations that change items or rows bring every
 * row back to one slot per counted id and then write the defaults through the ordinary cell write.
 * The record readers and writers are templates over small stream adapters, so data files and save
 * data share one field order. Names can be borrowed from other types or databases, which works
 * across databases once LinkDatabases has set the pointers between them.
 */
#include "data/GameDatabase.h"

#include "data/DataErrorReport.h"
#include "data/EventRecords.h"
#include "data/TextEncoding.h"
#include "data/TextMarkers.h"
#include "translation/MessageTranslation.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

Game_Database g_UserDatabase;
Game_Database g_ChangeableDatabase;
Game_Database g_SystemDatabase;

// Chooses the source for the ReadDbDataRow and ReadDbTypeData overloads that take no stream:
// non-zero reads the save-data stream, 0 the data-file stream. Constructing a Game_Database sets
// it back to 0, and InitDatabase constructs one, so it has to be set after those calls.
std::uint8_t g_DbUseSaveStream = 0;
// Passed as the file version by the ReadDbTypeDef overload that takes no stream. Like the stream
// choice, it returns to its default whenever a Game_Database is constructed.
std::int32_t g_DbFileVersion = DbFileVersionDefault;
// Set to 1 with every reported cell access error. Nothing here sets it back to 0, so whoever tests
// it has to clear it before the access in question.
std::int32_t g_DbAccessErrorFlag = 0;

namespace {

// Name lookups follow references between types at most this deep.
constexpr std::int32_t DbNameDepthLimit = 50;

// The translated message with printf-style arguments.
std::string FormatDbMessage(const char16_t* key, ...) {
    // va_start needs a last named parameter that is not a reference or a class object, hence the
    // plain pointer. The arguments must match the format specifiers of the translated text as well
    // as those of the key; strings go in as c_str(), whose temporaries live until the call is
    // over.
    va_list args;
    va_start(args, key);
    std::string text = FormatTextV(TranslateUiText(key), args);
    va_end(args);
    return text;
}

std::string Translated(std::u16string_view key) {
    return TranslateUiText(key);
}

// A cell access that went wrong: the engine's error box and the flag the interpreter tests.
void ReportCellError(const std::string& line1, const std::string& line2, const std::string& line3) {
    ReportDataError(1, line1, line2, line3);
    g_DbAccessErrorFlag = 1;
}

void ReportMissingChangeableDb() {
    // Used by the cell functions when a changeable database has no types at all, ahead of their
    // range checks, which would otherwise blame the type number.
    ReportCellError(
        Translated(u"【DBアクセスエラー】 対象のセーブデータ内に可変DBが存在しません！"),
        Translated(
            u"※Tips:「セーブデータへの書き込み」機能で無から作成したセーブデータには可変DBが保存されません"),
        FormatDataEventLocation());
}

bool IsIntItemId(std::int32_t id) {
    // An integer item's id less DbIntItemBase is its slot in a row's Ints, so this test must pass
    // before that subtraction is used as an index.
    return id >= DbIntItemBase && id < DbIntItemBase + 1000;
}

bool IsStringItemId(std::int32_t id) {
    return id >= DbStringItemBase && id < DbStringItemBase + 1000;
}

// The range checks shared by the cell reads (checks 2 to 4); true when the cell's type, data
// and item exist. dataMissing tells the caller that only the data number failed.
bool CheckCellRead(const Game_Database& db, std::int32_t type, std::int32_t data, std::int32_t item,
                   bool& dataMissing) {
    // Cleared first, so that a failure of the type or item check cannot be taken for a missing
    // row.
    dataMissing = false;
    // The display name is looked up only for a report: reads are frequent.
    if (type < 0 || type >= db.GetDbTypeCount()) {
        ReportCellError(FormatDbMessage(u"【%s】エラー：存在しないタイプ番号 %d を読みに行っています",
                                        db.GetDbDisplayName().c_str(), type),
                        FormatDataEventLocation(), "");
        return false;
    }
    const DbTypeData& typeData = db.Types[static_cast<std::size_t>(type)];
    if (data < 0 || data >= static_cast<std::int32_t>(typeData.Rows.size())) {
        ReportCellError(
            FormatDbMessage(u"【%s】エラー：タイプ %d に存在しないデータ番号 %d を読みに行っています",
                            db.GetDbDisplayName().c_str(), type, data),
            FormatDataEventLocation(), "");
        // The item number has not been checked at this point: a caller that goes on with a missing
        // row must test the item's range itself, as ReadDbInt does against the defaults.
        dataMissing = true;
        return false;
    }
    auto itemCount = static_cast<std::int32_t>(typeData.ItemIds.size());
    if (item < 0 || item >= itemCount) {
        ReportCellError(Translated(u"エラー：存在しない内容番号を読みに行っています"),
                        FormatDbMessage(u"【%s】タイプ %d データ番号%d 項目%d(Max%d種)",
                                        db.GetDbDisplayName().c_str(), type, data, item, itemCount),
                        FormatDataEventLocation());
        return false;
    }
    return true;
}

// Gives every row of the type exactly as many integers and strings as it has items of each kind.
void FitRowsToItems(DbTypeData& typeData) {
    // The sizes come from the number of ids of each kind, not from the highest id. With the
    // integer ids DbIntItemBase and DbIntItemBase + 5, rows get 2 integers and the second id
    // points at slot 5, which does not exist; this is why the cell functions still compare the
    // slot with the size.
    auto ints = static_cast<std::size_t>(CountDbIntItems(typeData));
    auto strings = static_cast<std::size_t>(CountDbStringItems(typeData));
    for (DbDataRow& row : typeData.Rows) {
        // Growing fills with 0 and empty strings and keeps the values already there; shrinking
        // cuts from the end.
        row.Ints.resize(ints, 0);
        row.Strings.resize(strings);
    }
}

// Writes the integer defaults of the definition into rows [first, last) of the type.
void WriteRowDefaults(Game_Database& db, std::int32_t type, std::int32_t first, std::int32_t last) {
    // The caller guarantees that the type exists and that FitRowsToItems has run: without its slot
    // a cell is refused by WriteDbInt and the default is dropped without a report.
    const DbTypeData& typeData = db.Types[static_cast<std::size_t>(type)];
    const std::vector<std::int32_t>* defaults = type < static_cast<std::int32_t>(db.Defs.size())
                                                    ? &db.Defs[static_cast<std::size_t>(type)].ItemDefaults
                                                    : nullptr;
    auto itemCount = static_cast<std::int32_t>(typeData.ItemIds.size());
    for (std::int32_t row = first; row < last; ++row) {
        for (std::int32_t j = 0; j < itemCount; ++j) {
            if (!IsIntItemId(typeData.ItemIds[static_cast<std::size_t>(j)])) continue;
            std::int32_t value = 0;
            // The list of defaults can be shorter than the list of items; items past its end get
            // 0.
            if (defaults && j < static_cast<std::int32_t>(defaults->size()))
                value = (*defaults)[static_cast<std::size_t>(j)];
            db.WriteDbInt(type, row, j, value);
        }
    }
}

// Saves older than this keep text markers in their old form.
constexpr std::int16_t DbMarkerUpgradeSaveVersion = 125;

std::string UpgradeDbTextMarkers(const std::string& text) {
    return UpgradeTextMarkers(text);
}

// ---- Stream adapters: the record encodings are written once over these ----

template <class Stream> struct DbStreamReader;

// The data-file stream: reads past the end yield 0 or "" and set ReadPastEnd.
// Rows of a file taken from its budget; false when the budget is spent.
bool TakeRows(std::int64_t* budget, std::int64_t rows) {
    if (budget == nullptr) return true;
    // The comparison comes before the subtraction, so a refusal leaves the budget as it was. From
    // a budget of 10, 4 rows leave 6; a request for 7 is then refused and 6 remain.
    if (rows > *budget) return false;
    *budget -= rows;
    return true;
}

template <> struct DbStreamReader<DataFileStream> {
    DataFileStream& Stream;
    std::int64_t* RowBudget = nullptr;
    bool Int(std::int32_t& value) {
        // The value is assigned even when the read fails, so callers go by the returned flag and
        // not by the value.
        value = Stream.ReadInt32();
        return !Stream.ReadPastEnd;
    }
    bool Byte(std::uint8_t& value) {
        value = Stream.ReadByte();
        return !Stream.ReadPastEnd;
    }
    bool Str(std::string& text) {
        text = Stream.ReadString();
        return !Stream.ReadPastEnd;
    }
    bool Count(std::int64_t count, std::int64_t minBytesEach) {
        return Stream.CheckCount(count, minBytesEach);
    }
    // Marks the stream itself, so code that looks only at the stream afterwards also learns that
    // the record was refused.
    void Fail() { Stream.ReadPastEnd = true; }
};

// The save-data stream: every field is checked before it is read.
template <> struct DbStreamReader<SaveDataStream> {
    SaveDataStream& Stream;
    std::int64_t* RowBudget = nullptr;
    bool Int(std::int32_t& value) { return Stream.ReadInt32(value); }
    bool Byte(std::uint8_t& value) { return Stream.ReadByte(value); }
    bool Str(std::string& text) {
        if (!Stream.ReadLongString(text)) return false;
        // Old markers are converted while the text is read, so the rows in memory hold the new
        // form only: a save of version 124 is converted, one of version 125 is taken as it is.
        if (Stream.SaveVersion < DbMarkerUpgradeSaveVersion) text = UpgradeDbTextMarkers(text);
        return true;
    }
    bool Count(std::int64_t count, std::int64_t minBytesEach) {
        // The readable end is the smaller of the declared size and the bytes really held, and a
        // position past it counts as nothing left instead of a negative rest.
        std::int64_t end =
            std::min<std::int64_t>(Stream.Size, static_cast<std::int64_t>(Stream.Buffer.size()));
        std::int64_t left = std::max<std::int64_t>(0, end - Stream.Position);
        // Dividing the rest avoids a product that could overflow. With 10 bytes left and 4 bytes
        // each, 10 / 4 = 2, so a count of 2 passes and 3 fails. A minimum of 0 bytes lets every
        // count from 0 up pass, so the caller needs a limit of its own.
        if (count >= 0 && (minBytesEach <= 0 || count <= left / minBytesEach)) return true;
        Fail();
        return false;
    }
    void Fail() { Stream.ReadPastEnd = true; }
};

template <class Out> struct DbStreamWriter {
    Out& Stream;
    void Int(std::int32_t value) { Stream.WriteInt32(value); }
    void Byte(std::uint8_t value) { Stream.WriteByte(value); }
    void Str(const std::string& text);
};

// The counterpart of ReadLongString in the save-data reader; the data-file pair is WriteString and
// ReadString. Changing one side of a pair alone makes written records unreadable.
template <> void DbStreamWriter<SaveDataStream>::Str(const std::string& text) {
    Stream.WriteLongString(text);
}

template <> void DbStreamWriter<DataFileWriter>::Str(const std::string& text) {
    Stream.WriteString(text);
}

// A row without values, to be filled by a reader (a fresh row would hold one string).
DbDataRow BareDbDataRow() {
    return DbDataRow{std::vector<std::int32_t>(), std::vector<std::string>()};
}

// A string's stored size is at least its length field.
constexpr std::int64_t MinDatabaseStringBytes = 4;

template <class Reader>
bool ReadDbDataRowFrom(Reader& in, DbDataRow& row, std::int32_t intCount, std::int32_t stringCount) {
    // Both counts are held against the bytes left before anything is resized, so a damaged count
    // fails here and not in a huge allocation. On a later failure the row stays partly filled, and
    // the caller must not use it.
    if (!in.Count(intCount, 4) || !in.Count(stringCount, MinDatabaseStringBytes)) return false;
    row.Ints.resize(static_cast<std::size_t>(intCount));
    row.Strings.resize(static_cast<std::size_t>(stringCount));
    for (std::int32_t& value : row.Ints)
        if (!in.Int(value)) return false;
    for (std::string& text : row.Strings)
        if (!in.Str(text)) return false;
    return true;
}

template <class Reader> bool ReadDbTypeDataFrom(Reader& in, DbTypeData& type) {
    std::int32_t first = 0;
    // The first integer has two meanings. From 0 up it is the item count itself: 3 means that
    // three ids follow. At -1 the item count follows it; at -2 or below the name source comes
    // first and then the item count.
    if (!in.Int(first)) return false;
    type.FormatMarker = first;
    std::int32_t itemCount = first;
    // Records without this field leave DataNameSource as the caller's object had it.
    if (first <= -2 && !in.Int(type.DataNameSource)) return false;
    if (first < 0 && !in.Int(itemCount)) return false;
    if (!in.Count(itemCount, 4)) return false;
    type.ItemIds.assign(static_cast<std::size_t>(itemCount), 0);
    for (std::int32_t& id : type.ItemIds)
        if (!in.Int(id)) return false;
    std::int32_t rowCount = 0;
    if (!in.Int(rowCount)) return false;
    // The record stores no value counts: both are worked out from the ids just read, so an id
    // outside both ranges has no value in the rows. The writer counts with the same two functions,
    // which keeps the two sides in step.
    std::int32_t ints = CountDbIntItems(type);
    std::int32_t strings = CountDbStringItems(type);
    // The least size of one row: with 2 integers and 1 string, 4 * 2 + 4 * 1 = 12 bytes, so 30
    // bytes left allow at most 2 rows.
    std::int64_t rowBytes = 4 * static_cast<std::int64_t>(ints) + MinDatabaseStringBytes * strings;
    // Rows without items take no bytes: their number is held to the row limit instead, and all
    // rows of a file to the file's budget.
    if (!in.Count(rowCount, rowBytes) || (rowBytes == 0 && rowCount > DbMaxRowCount) ||
        !TakeRows(in.RowBudget, rowCount)) {
        // The row limit and the budget refuse a count without touching the stream, so the failure
        // is marked here for those cases.
        in.Fail();
        return false;
    }
    type.Rows.clear();
    // Reserving is done only after the count has passed the checks above, as it allocates for the
    // whole count at once.
    type.Rows.reserve(static_cast<std::size_t>(rowCount));
    for (std::int32_t r = 0; r < rowCount; ++r) {
        DbDataRow& row = type.Rows.emplace_back(BareDbDataRow());
        // A failure leaves the rows read so far in the type, the last one perhaps incomplete; the
        // type is usable only when the result is true.
        if (!ReadDbDataRowFrom(in, row, ints, strings)) return false;
    }
    return true;
}

template <class Reader> bool ReadStringList(Reader& in, std::vector<std::string>& list) {
    std::int32_t count = 0;
    // An empty string still takes its 4-byte length field, so the check holds for a list of empty
    // texts too.
    if (!in.Int(count) || !in.Count(count, MinDatabaseStringBytes)) return false;
    list.assign(static_cast<std::size_t>(count), std::string());
    for (std::string& text : list)
        if (!in.Str(text)) return false;
    return true;
}

template <class Reader> bool ReadIntList(Reader& in, std::vector<std::int32_t>& list) {
    std::int32_t count = 0;
    if (!in.Int(count) || !in.Count(count, 4)) return false;
    list.assign(static_cast<std::size_t>(count), 0);
    for (std::int32_t& value : list)
        if (!in.Int(value)) return false;
    return true;
}

template <class Reader> bool ReadDbTypeDefFrom(Reader& in, DbTypeDef& def, std::int32_t fileVersion) {
    if (!in.Str(def.Name)) return false;
    if (!ReadStringList(in, def.ItemNames)) return false;
    if (!ReadStringList(in, def.DataNames)) return false;
    // Gives each item an entry in the per-item lists before the version test, so a definition of
    // the oldest version, which ends after the description, still has lists as long as its items.
    auto items = def.ItemNames.size();
    def.SettingTexts.assign(items, std::string());
    def.ChoiceTexts.assign(items, std::vector<std::string>());
    def.ChoiceValues.assign(items, std::vector<std::int32_t>());
    def.ItemDefaults.assign(items, 0);
    if (!in.Str(def.Description)) return false;
    if (fileVersion == DbFileVersionOldest) return true;

    std::int32_t codeCount = 0;
    if (!in.Int(codeCount) || !in.Count(codeCount, 1)) return false;
    // The codes always get the full DbMaxItemCount entries, whatever the file holds;
    // WriteDbTypeDefTo cuts them back to the number of items.
    def.SettingCodes.assign(DbMaxItemCount, 0);
    // Runs over all stored codes, also those past the limit: each byte has to be taken from the
    // stream or the next field would be read from the wrong place.
    for (std::int32_t i = 0; i < codeCount; ++i) {
        std::uint8_t code = 0;
        if (!in.Byte(code)) return false;
        // Only one code per possible item is kept.
        if (i < DbMaxItemCount) def.SettingCodes[static_cast<std::size_t>(i)] = code;
    }
    if (!ReadStringList(in, def.SettingTexts)) return false;
    std::int32_t listCount = 0;
    // Each inner list starts with its own 4-byte count, so even an empty one takes 4 bytes.
    if (!in.Int(listCount) || !in.Count(listCount, 4)) return false;
    def.ChoiceTexts.assign(static_cast<std::size_t>(listCount), std::vector<std::string>());
    for (auto& list : def.ChoiceTexts)
        if (!ReadStringList(in, list)) return false;
    if (!in.Int(listCount) || !in.Count(listCount, 4)) return false;
    // This list and the ones before it take the count stored with them, which may differ from the
    // number of items; code that indexes them by item has to test their size.
    def.ChoiceValues.assign(static_cast<std::size_t>(listCount), std::vector<std::int32_t>());
    for (auto& list : def.ChoiceValues)
        if (!ReadIntList(in, list)) return false;
    return ReadIntList(in, def.ItemDefaults);
}

template <class Writer>
void WriteDbDataRowTo(Writer& out, const DbDataRow& row, std::int32_t intCount, std::int32_t stringCount) {
    static const std::string empty;
    // Exactly intCount integers and stringCount strings go out, whatever the row holds, because
    // the reader expects that many: a row with the single integer 7 and an intCount of 3 is
    // written as 7, 0, 0. Without the filling every later field would be read from the wrong
    // place.
    for (std::int32_t i = 0; i < intCount; ++i)
        out.Int(i < static_cast<std::int32_t>(row.Ints.size()) ? row.Ints[static_cast<std::size_t>(i)] : 0);
    for (std::int32_t i = 0; i < stringCount; ++i)
        out.Str(i < static_cast<std::int32_t>(row.Strings.size()) ? row.Strings[static_cast<std::size_t>(i)]
                                                                  : empty);
}

template <class Writer> void WriteDbTypeDataTo(Writer& out, const DbTypeData& type) {
    // Writes the one current form, whatever FormatMarker the type was read with. The name source
    // follows at once, so the marker has to be -2 or lower for ReadDbTypeDataFrom to take the
    // fields in this order.
    out.Int(DbTypeFormatMarker);
    out.Int(type.DataNameSource);
    out.Int(static_cast<std::int32_t>(type.ItemIds.size()));
    for (std::int32_t id : type.ItemIds) out.Int(id);
    out.Int(static_cast<std::int32_t>(type.Rows.size()));
    std::int32_t ints = CountDbIntItems(type);
    std::int32_t strings = CountDbStringItems(type);
    for (const DbDataRow& row : type.Rows) WriteDbDataRowTo(out, row, ints, strings);
}

template <class Writer> void WriteStringList(Writer& out, const std::vector<std::string>& list) {
    out.Int(static_cast<std::int32_t>(list.size()));
    for (const std::string& text : list) out.Str(text);
}

template <class Writer> void WriteDbTypeDefTo(Writer& out, const DbTypeDef& def, std::int32_t fileVersion) {
    out.Str(def.Name);
    WriteStringList(out, def.ItemNames);
    WriteStringList(out, def.DataNames);
    out.Str(def.Description);
    // Ends at the same field as the reader does for this version. A field added to one of the two
    // functions has to be added to the other at the same place.
    if (fileVersion == DbFileVersionOldest) return;
    // One setting code per item, as the editor stores them.
    std::size_t codes = std::min<std::size_t>(def.ItemNames.size(), def.SettingCodes.size());
    out.Int(static_cast<std::int32_t>(codes));
    for (std::size_t i = 0; i < codes; ++i) out.Byte(def.SettingCodes[i]);
    WriteStringList(out, def.SettingTexts);
    out.Int(static_cast<std::int32_t>(def.ChoiceTexts.size()));
    for (const auto& list : def.ChoiceTexts) WriteStringList(out, list);
    out.Int(static_cast<std::int32_t>(def.ChoiceValues.size()));
    for (const auto& list : def.ChoiceValues) {
        out.Int(static_cast<std::int32_t>(list.size()));
        for (std::int32_t value : list) out.Int(value);
    }
    out.Int(static_cast<std::int32_t>(def.ItemDefaults.size()));
    for (std::int32_t value : def.ItemDefaults) out.Int(value);
}

} // namespace

// ---- Life ----

Game_Database::Game_Database() {
    // Any new object, even a temporary one, resets both globals. A load that has chosen the save
    // stream or a file version must not construct a database in the middle.
    g_DbUseSaveStream = 0;
    g_DbFileVersion = DbFileVersionDefault;
}

void InitDatabase(Game_Database& database) {
    // The assignment below replaces the rows, so cell pointers taken earlier from
    // GetDbIntCellPointer end with it; the generation is raised before that happens.
    BumpDataStorageGeneration();
    database = Game_Database();
}

void AssignDatabase(Game_Database& target, const Game_Database& source) {
    BumpDataStorageGeneration();
    // Assigning a database to itself changes nothing, yet the generation has been raised by then.
    if (&target != &source) target = source;
}

void DestroyDatabase(Game_Database& database) {
    BumpDataStorageGeneration();
    // Only the types and definitions go; Kind stays, so a changeable database emptied here answers
    // cell access with the report of a missing database.
    database.Types.clear();
    database.Types.shrink_to_fit();
    database.Defs.clear();
    database.Defs.shrink_to_fit();
}

std::int32_t CountDbIntItems(const DbTypeData& type) {
    return static_cast<std::int32_t>(std::count_if(type.ItemIds.begin(), type.ItemIds.end(), IsIntItemId));
}

std::int32_t CountDbStringItems(const DbTypeData& type) {
    return static_cast<std::int32_t>(std::count_if(type.ItemIds.begin(), type.ItemIds.end(), IsStringItemId));
}

// ---- Counts and kinds ----

std::int32_t Game_Database::GetDbTypeCount() const {
    return static_cast<std::int32_t>(Types.size());
}

std::int32_t Game_Database::GetDbDataCount(std::int32_t type) const {
    if (type < 0 || type >= GetDbTypeCount()) return -1;
    auto rows = static_cast<std::int32_t>(Types[static_cast<std::size_t>(type)].Rows.size());
    // A type without rows answers -1 just as a missing type does, so 0 is never returned.
    // GetDbItemCount differs: it gives 0 for a type without items.
    return rows > 0 ? rows : -1;
}

std::int32_t Game_Database::GetDbItemCount(std::int32_t type) const {
    if (type < 0 || type >= GetDbTypeCount()) return -1;
    return static_cast<std::int32_t>(Types[static_cast<std::size_t>(type)].ItemIds.size());
}

std::int32_t Game_Database::GetDbItemKind(std::int32_t type, std::int32_t item) const {
    if (type < 0 || type >= GetDbTypeCount()) return -1;
    const auto& ids = Types[static_cast<std::size_t>(type)].ItemIds;
    if (item < 0 || item >= static_cast<std::int32_t>(ids.size())) return -1;
    // The thousands of the id are the kind: 3007 gives 3. ExtendDbTypeItems relies on this when it
    // stores an item of neither kind as its kind times 1000.
    return ids[static_cast<std::size_t>(item)] / 1000;
}

// Answers null, without a report, for any number out of range and for an item that is not an
// integer. The pointer leads into the row's vector and is good only until rows or items are added,
// removed or replaced.
std::int32_t* Game_Database::GetDbIntCellPointer(std::int32_t type, std::int32_t data, std::int32_t item) {
    if (type < 0 || type >= GetDbTypeCount()) return nullptr;
    DbTypeData& typeData = Types[static_cast<std::size_t>(type)];
    if (data < 0 || data >= static_cast<std::int32_t>(typeData.Rows.size())) return nullptr;
    if (item < 0 || item >= static_cast<std::int32_t>(typeData.ItemIds.size())) return nullptr;
    std::int32_t id = typeData.ItemIds[static_cast<std::size_t>(item)];
    if (!IsIntItemId(id)) return nullptr;
    auto& ints = typeData.Rows[static_cast<std::size_t>(data)].Ints;
    // The slot comes from the id and not from the item number. With the items integer, string,
    // integer numbered by ExtendDbTypeItems, item 2 has the id DbIntItemBase + 1 and lies in
    // Ints[1].
    auto slot = static_cast<std::size_t>(id - DbIntItemBase);
    return slot < ints.size() ? &ints[slot] : nullptr;
}

std::string Game_Database::GetDbDisplayName() const {
    switch (Kind) {
    case DbKindUser:
        return Translated(u"ユーザDB");
    case DbKindChangeable:
        return Translated(u"可変DB");
    case DbKindSystem:
        return Translated(u"システムDB");
    default:
        return "Error DB";
    }
}

// ---- Cells ----

std::int32_t Game_Database::ReadDbInt(std::int32_t type, std::int32_t data, std::int32_t item) const {
    if (Kind == DbKindChangeable && Types.empty()) {
        ReportMissingChangeableDb();
        return 0;
    }
    bool dataMissing = false;
    if (!CheckCellRead(*this, type, data, item, dataMissing)) {
        // A missing row answers the item's default, as a new row would hold it.
        if (dataMissing && type < static_cast<std::int32_t>(Defs.size())) {
            const auto& defaults = Defs[static_cast<std::size_t>(type)].ItemDefaults;
            if (item >= 0 && item < static_cast<std::int32_t>(defaults.size()))
                return defaults[static_cast<std::size_t>(item)];
        }
        return 0;
    }
    const DbTypeData& typeData = Types[static_cast<std::size_t>(type)];
    std::int32_t id = typeData.ItemIds[static_cast<std::size_t>(item)];
    // Reading a string item as an integer gives 0 without a report, and the error flag stays as it
    // was.
    if (!IsIntItemId(id)) return 0;
    const auto& ints = typeData.Rows[static_cast<std::size_t>(data)].Ints;
    auto slot = static_cast<std::size_t>(id - DbIntItemBase);
    return slot < ints.size() ? ints[slot] : 0;
}

std::string Game_Database::ReadDbString(std::int32_t type, std::int32_t data, std::int32_t item,
                                        std::string* out) const {
    // The error text stands until a cell is really found, so a bad number, an integer item and a
    // missing slot all answer it. Unlike ReadDbInt there is no fallback to a default for a missing
    // row.
    std::string result = DbErrorText;
    bool dataMissing = false;
    if (Kind == DbKindChangeable && Types.empty()) {
        ReportMissingChangeableDb();
    } else if (CheckCellRead(*this, type, data, item, dataMissing)) {
        const DbTypeData& typeData = Types[static_cast<std::size_t>(type)];
        std::int32_t id = typeData.ItemIds[static_cast<std::size_t>(item)];
        if (IsStringItemId(id)) {
            const auto& strings = typeData.Rows[static_cast<std::size_t>(data)].Strings;
            auto slot = static_cast<std::size_t>(id - DbStringItemBase);
            if (slot < strings.size()) result = strings[slot];
        }
    }
    if (out) *out = result;
    return result;
}

bool Game_Database::WriteDbInt(std::int32_t type, std::int32_t data, std::int32_t item, std::int32_t value) {
    if (Kind == DbKindChangeable && Types.empty()) {
        ReportMissingChangeableDb();
        // True although nothing was written: the error has been reported and flagged already.
        // False is kept for a cell that does not exist or is not an integer, which this function
        // does not report.
        return true;
    }
    std::int32_t* cell = GetDbIntCellPointer(type, data, item);
    if (!cell) return false;
    *cell = value;
    return true;
}

bool Game_Database::WriteDbString(std::int32_t type, std::int32_t data, std::int32_t item,
                                  const std::string& text) {
    if (Kind == DbKindChangeable && Types.empty()) {
        ReportMissingChangeableDb();
        return true;
    }
    if (type < 0 || type >= GetDbTypeCount()) return false;
    DbTypeData& typeData = Types[static_cast<std::size_t>(type)];
    if (data < 0 || data >= static_cast<std::int32_t>(typeData.Rows.size())) return false;
    if (item < 0 || item >= static_cast<std::int32_t>(typeData.ItemIds.size())) return false;
    std::int32_t id = typeData.ItemIds[static_cast<std::size_t>(item)];
    if (!IsStringItemId(id)) return false;
    auto& strings = typeData.Rows[static_cast<std::size_t>(data)].Strings;
    auto slot = static_cast<std::size_t>(id - DbStringItemBase);
    // An id read from a file may point past the strings its row holds, so the slot is tested here
    // as in the integer path.
    if (slot >= strings.size()) return false;
    strings[slot] = text;
    return true;
}

// ---- Row and type counts ----

void ResizeDbTypeData(Game_Database& database, std::int32_t type, std::int32_t count) {
    BumpDataStorageGeneration();
    if (type < 0 || type >= database.GetDbTypeCount()) {
        // Reports through ReportDataError directly, so unlike a bad cell read this leaves
        // g_DbAccessErrorFlag alone.
        ReportDataError(
            1, FormatDbMessage(u"このDBにタイプ%dは存在しません、対象DBを間違えていないかご確認下さい", type),
            FormatDataEventLocation(), "");
        return;
    }
    if (count < 0) count = 0;
    DbTypeData& typeData = database.Types[static_cast<std::size_t>(type)];
    std::vector<std::string>* names = type < static_cast<std::int32_t>(database.Defs.size())
                                          ? &database.Defs[static_cast<std::size_t>(type)].DataNames
                                          : nullptr;
    auto oldRows = static_cast<std::int32_t>(typeData.Rows.size());
    auto target = static_cast<std::size_t>(count);
    if (oldRows < count) {
        typeData.Rows.resize(target);
        // The names grow by as many entries as the rows do, not to the row count: 5 rows with 6
        // names resized to 8 rows end with 9 names.
        if (names) names->resize(names->size() + (target - static_cast<std::size_t>(oldRows)));
    } else {
        typeData.Rows.resize(target);
        if (names && names->size() > target) names->resize(target);
    }
    // New rows need their slots before defaults can be written into them, so this comes before
    // WriteRowDefaults, which is given the added rows only; older rows keep their values.
    FitRowsToItems(typeData);
    if (oldRows < count) WriteRowDefaults(database, type, oldRows, count);
}

void SetDbTypeCount(Game_Database& database, std::int32_t count) {
    BumpDataStorageGeneration();
    if (count < 0) count = 0;
    auto target = static_cast<std::size_t>(count);
    // Types are dropped from the end, with any definitions past the new count; the types that stay
    // keep their numbers.
    if (database.Types.size() >= target) {
        database.Types.resize(target);
        if (database.Defs.size() > target) database.Defs.resize(target);
        return;
    }
    while (database.Types.size() < target) {
        database.Types.emplace_back();
        database.Defs.emplace_back();
        // The type and its definition are added as a pair first, because ResizeDbTypeData looks
        // both up by number. The new type is brought to one row.
        ResizeDbTypeData(database, database.GetDbTypeCount() - 1, 1);
    }
}

void ExtendDbTypeItems(Game_Database& database, std::int32_t type, const std::int32_t* kinds,
                       std::int32_t count, const std::vector<std::int32_t>& defaults) {
    BumpDataStorageGeneration();
    // count is the new total and kinds describes all items from the first on, not just the added
    // ones. A count below the present one drops items from the end.
    if (type < 0 || type >= database.GetDbTypeCount() || count < 0 || (count > 0 && !kinds)) return;
    DbTypeData& typeData = database.Types[static_cast<std::size_t>(type)];
    auto oldCount = static_cast<std::int32_t>(typeData.ItemIds.size());
    auto n = static_cast<std::size_t>(count);
    typeData.ItemIds.resize(n);
    if (type < static_cast<std::int32_t>(database.Defs.size())) {
        DbTypeDef& def = database.Defs[static_cast<std::size_t>(type)];
        def.ItemNames.resize(n);
        def.SettingTexts.resize(n);
        def.ChoiceTexts.resize(n);
        def.ChoiceValues.resize(n);
        def.ItemDefaults.resize(n, 0);
    }
    // All ids are handed out anew, counting each kind by itself: integer, string, integer, integer
    // become DbIntItemBase, DbStringItemBase, DbIntItemBase + 1 and DbIntItemBase + 2. Items whose
    // kinds are unchanged up to their place therefore keep their slots and values.
    std::int32_t nextInt = DbIntItemBase;
    std::int32_t nextString = DbStringItemBase;
    for (std::size_t i = 0; i < n; ++i) {
        if (kinds[i] == DbItemKindInt)
            typeData.ItemIds[i] = nextInt++;
        else if (kinds[i] == DbItemKindString)
            typeData.ItemIds[i] = nextString++;
        else
            typeData.ItemIds[i] = kinds[i] * 1000; // neither kind: reads neutral, writes refused
    }
    for (DbDataRow& row : typeData.Rows) {
        // Starts at the first added item. Values are appended in item order, the order in which
        // the ids above were numbered, so each lands in the slot of its id. defaults is indexed by
        // item number, so it covers the old items as well.
        for (std::int32_t i = oldCount; i < count; ++i) {
            if (kinds[i] == DbItemKindInt)
                row.Ints.push_back(i < static_cast<std::int32_t>(defaults.size())
                                       ? defaults[static_cast<std::size_t>(i)]
                                       : 0);
            else if (kinds[i] == DbItemKindString)
                row.Strings.emplace_back();
        }
    }
    // An item whose kind changed leaves rows with fewer values of one kind than ids: bring
    // them into line so that every id has its slot.
    FitRowsToItems(typeData);
}

// ---- Row operations ----

void Game_Database::InitDbDataRow(std::int32_t type, std::int32_t data) {
    if (type >= 0 && type < GetDbTypeCount() && data >= 0 &&
        data < static_cast<std::int32_t>(Types[static_cast<std::size_t>(type)].Rows.size())) {
        DbDataRow& row = Types[static_cast<std::size_t>(type)].Rows[static_cast<std::size_t>(data)];
        // Everything is cleared first, so an integer item without a default ends as 0 and strings
        // end empty.
        std::fill(row.Ints.begin(), row.Ints.end(), 0);
        for (std::string& text : row.Strings) text.clear();
        if (type < static_cast<std::int32_t>(Defs.size())) {
            const auto defaults = Defs[static_cast<std::size_t>(type)].ItemDefaults;
            for (std::size_t i = 0; i < defaults.size(); ++i) {
                // Defaults may outnumber the items; GetDbItemKind answers -1 for those, so they
                // are skipped along with string items.
                if (GetDbItemKind(type, static_cast<std::int32_t>(i)) == DbItemKindInt)
                    WriteDbInt(type, data, static_cast<std::int32_t>(i), defaults[i]);
            }
        }
        return;
    }
    // Two separate tests, so a type number too high together with a negative data number gives two
    // reports. A negative type number or a data number past the last row ends here without one.
    if (type >= GetDbTypeCount()) {
        ReportDataError(1, FormatDbMessage(u"DB初期化:初期化しようとしたタイプ番号%dがありません", type),
                        FormatDataEventLocation(), "");
    }
    if (data < 0) {
        ReportDataError(1, FormatDbMessage(u"DB初期化:初期化しようとしたデータ番号 %d はマイナスです", data),
                        FormatDataEventLocation(), "");
    }
}

bool Game_Database::InsertDbDataRows(std::int32_t type, std::int32_t position, std::int32_t count) {
    BumpDataStorageGeneration();
    if (type < 0 || position < 0 || count < 0 || type >= GetDbTypeCount()) return false;
    DbTypeData* typeData = &Types[static_cast<std::size_t>(type)];
    // Kept in 64 bits so that the sum in the limit check cannot overflow, however large position
    // and count are.
    auto rows = static_cast<std::int64_t>(typeData->Rows.size());
    // The type may not grow past the row limit, neither by the count nor by the growth up to
    // a position past the end.
    if (std::max<std::int64_t>(rows, position) + count > DbMaxRowCount) return false;
    if (position >= rows) {
        // Fills the gap up to the position with default rows: with 10 rows, inserting 3 at 15
        // first grows the type to 15 rows and then ends with 18.
        ResizeDbTypeData(*this, type, position);
        typeData = &Types[static_cast<std::size_t>(type)];
    }
    auto at = static_cast<std::size_t>(position);
    auto n = static_cast<std::size_t>(count);
    typeData->Rows.insert(typeData->Rows.begin() + static_cast<std::ptrdiff_t>(at), n, DbDataRow{});
    if (type < static_cast<std::int32_t>(Defs.size())) {
        auto& names = Defs[static_cast<std::size_t>(type)].DataNames;
        // There may be fewer names than rows; a position past the last name appends instead of
        // passing an iterator beyond the end.
        names.insert(names.begin() + static_cast<std::ptrdiff_t>(std::min(at, names.size())), n,
                     std::string());
    }
    // The inserted rows are plain new ones whose sizes need not suit the type's items, so they are
    // fitted before their defaults are written.
    FitRowsToItems(*typeData);
    WriteRowDefaults(*this, type, position, position + count);
    return true;
}

bool Game_Database::RemoveDbDataRows(std::int32_t type, std::int32_t position, std::int32_t count) {
    BumpDataStorageGeneration();
    if (type < 0 || position < 0 || count < 0 || type >= GetDbTypeCount()) return false;
    auto& rows = Types[static_cast<std::size_t>(type)].Rows;
    auto rowCount = static_cast<std::int32_t>(rows.size());
    if (position >= rowCount) return false;
    // Takes at most what is left after the position, computed without adding count to it, which
    // could overflow: with 10 rows, position 8 and count 5, min(5, 2) = 2 removes rows 8 and 9.
    std::int32_t last = position + std::min(count, rowCount - position);
    rows.erase(rows.begin() + position, rows.begin() + last);
    return true;
}

bool Game_Database::CopyDbDataRow(std::int32_t type, std::int32_t destination, std::int32_t source) {
    BumpDataStorageGeneration();
    if (type < 0 || type >= GetDbTypeCount()) return false;
    if (destination < 0 || destination >= DbMaxRowCount || source < 0) return false;
    // Tested before the type grows, so the source has to be a row that existed already and not one
    // made by the growth below.
    if (source >= static_cast<std::int32_t>(Types[static_cast<std::size_t>(type)].Rows.size())) return false;
    // With 4 rows, a copy to row 6 grows the type to 7; rows 4 and 5 are left holding defaults.
    // The limit on destination above keeps this growth within DbMaxRowCount.
    if (destination >= static_cast<std::int32_t>(Types[static_cast<std::size_t>(type)].Rows.size()))
        ResizeDbTypeData(*this, type, destination + 1);
    auto& rows = Types[static_cast<std::size_t>(type)].Rows;
    if (destination != source)
        rows[static_cast<std::size_t>(destination)] = rows[static_cast<std::size_t>(source)];
    return true;
}

// ---- Names ----

std::string Game_Database::GetDbTypeName(std::int32_t type) const {
    // Names are bounded by the definitions, not by the type data, since the two lists can differ
    // in length.
    if (type < 0 || type >= static_cast<std::int32_t>(Defs.size())) return Translated(u"×NoData");
    return Defs[static_cast<std::size_t>(type)].Name;
}

std::string Game_Database::GetDbItemName(std::int32_t type, std::int32_t item) const {
    if (type < 0 || type >= static_cast<std::int32_t>(Defs.size())) return Translated(u"×NoData");
    const auto& names = Defs[static_cast<std::size_t>(type)].ItemNames;
    if (item < 0 || item >= static_cast<std::int32_t>(names.size())) return Translated(u"×NoData");
    return names[static_cast<std::size_t>(item)];
}

std::string Game_Database::GetDbDataName(std::int32_t type, std::int32_t data, std::int32_t depth) const {
    // References can run in a circle through several types, and this ends them: depths 0 to 50 are
    // followed, 51 answers the loop text.
    if (depth > DbNameDepthLimit) return Translated(u"×LoopError");
    // The number must lie within this type's own names even when the name comes from elsewhere, so
    // a type that borrows names needs a name list long enough for its data.
    if (type < 0 || data < 0 || type >= static_cast<std::int32_t>(Defs.size()) ||
        data >= static_cast<std::int32_t>(Defs[static_cast<std::size_t>(type)].DataNames.size()))
        return Translated(u"×NoData");
    // A definition without type data has no stored source and is treated as using its own names.
    auto sourceOf = [](const Game_Database& db, std::int32_t t) {
        return t >= 0 && t < db.GetDbTypeCount() ? db.Types[static_cast<std::size_t>(t)].DataNameSource
                                                 : DbNameFromDataNames;
    };
    std::int32_t source = sourceOf(*this, type);
    if (source == DbNameFromDataNames)
        return Defs[static_cast<std::size_t>(type)].DataNames[static_cast<std::size_t>(data)];
    if (source == DbNameFromFirstString) {
        // The data number was tested against the names only: a name without a row is empty.
        if (type >= GetDbTypeCount()) return {};
        const auto& rows = Types[static_cast<std::size_t>(type)].Rows;
        if (data >= static_cast<std::int32_t>(rows.size()) ||
            rows[static_cast<std::size_t>(data)].Strings.empty())
            return {};
        return rows[static_cast<std::size_t>(data)].Strings[0];
    }
    if (source == DbNameFromPrecedingType) {
        // Steps back over neighbours that also point to the type before them: if types 4 and 3 do
        // and type 2 does not, type 4 takes its names from type 2. The whole walk costs one level
        // of depth, and the source of type 2 is then followed by the recursive call.
        std::int32_t base = type - 1;
        while (base >= 0 && sourceOf(*this, base) == DbNameFromPrecedingType) --base;
        if (base < 0 ||
            data >= static_cast<std::int32_t>(Defs[static_cast<std::size_t>(base)].DataNames.size()))
            return Translated(u"×NoData");
        return GetDbDataName(base, data, depth + 1);
    }
    const Game_Database* target = nullptr;
    // Each database owns 10000 consecutive source values, and the offset in that range is the type
    // number: DbNameFromUserDb + 12 means type 12 of the user database. A value outside the three
    // ranges gives an empty name.
    if (source >= DbNameFromSystemDb && source < DbNameFromSystemDb + 10000)
        target = SystemDb;
    else if (source >= DbNameFromUserDb && source < DbNameFromUserDb + 10000)
        target = UserDb;
    else if (source >= DbNameFromChangeableDb && source < DbNameFromChangeableDb + 10000)
        target = ChangeableDb;
    else
        return {};
    if (!target) return {};
    // Gives the offset only while the three base values are multiples of 10000.
    std::int32_t t = source % 10000;
    // The source value stands for exactly this type of this database, so a target type with the
    // same source refers to itself; that is caught here at once, while longer circles run to the
    // depth limit.
    if (t >= static_cast<std::int32_t>(target->Defs.size()) ||
        data >= static_cast<std::int32_t>(target->Defs[static_cast<std::size_t>(t)].DataNames.size()) ||
        sourceOf(*target, t) == source)
        return Translated(u"×NoData");
    return target->GetDbDataName(t, data, depth + 1);
}

// ---- Record encodings ----

bool ReadDbDataRow(DataFileStream& stream, DbDataRow& row, std::int32_t intCount, std::int32_t stringCount) {
    DbStreamReader<DataFileStream> reader{stream};
    return ReadDbDataRowFrom(reader, row, intCount, stringCount);
}

bool ReadDbDataRow(SaveDataStream& stream, DbDataRow& row, std::int32_t intCount, std::int32_t stringCount) {
    DbStreamReader<SaveDataStream> reader{stream};
    return ReadDbDataRowFrom(reader, row, intCount, stringCount);
}

bool ReadDbTypeData(DataFileStream& stream, DbTypeData& type, std::int64_t* rowBudget) {
    // The budget belongs to the caller and is lowered by each type read, so passing the same one
    // for all types of a file limits their rows together. Null sets no such limit.
    DbStreamReader<DataFileStream> reader{stream, rowBudget};
    return ReadDbTypeDataFrom(reader, type);
}

bool ReadDbTypeData(SaveDataStream& stream, DbTypeData& type, std::int64_t* rowBudget) {
    DbStreamReader<SaveDataStream> reader{stream, rowBudget};
    return ReadDbTypeDataFrom(reader, type);
}

bool ReadDbTypeDef(DataFileStream& stream, DbTypeDef& def, std::int32_t fileVersion) {
    DbStreamReader<DataFileStream> reader{stream};
    return ReadDbTypeDefFrom(reader, def, fileVersion);
}

bool ReadDbDataRow(DbDataRow& row, std::int32_t intCount, std::int32_t stringCount) {
    if (g_DbUseSaveStream) return ReadDbDataRow(g_SaveDataStream, row, intCount, stringCount);
    return ReadDbDataRow(g_DataFileStream, row, intCount, stringCount);
}

bool ReadDbTypeData(DbTypeData& type) {
    if (g_DbUseSaveStream) return ReadDbTypeData(g_SaveDataStream, type);
    return ReadDbTypeData(g_DataFileStream, type);
}

bool ReadDbTypeDef(DbTypeDef& def) {
    // Reads from the data-file stream whatever g_DbUseSaveStream says; definitions have no reader
    // for save data here.
    return ReadDbTypeDef(g_DataFileStream, def, g_DbFileVersion);
}

void WriteDbDataRow(SaveDataStream& stream, const DbDataRow& row, std::int32_t intCount,
                    std::int32_t stringCount) {
    DbStreamWriter<SaveDataStream> writer{stream};
    WriteDbDataRowTo(writer, row, intCount, stringCount);
}

void WriteDbTypeData(SaveDataStream& stream, const DbTypeData& type) {
    DbStreamWriter<SaveDataStream> writer{stream};
    WriteDbTypeDataTo(writer, type);
}

void WriteDbDataRow(DataFileWriter& writer, const DbDataRow& row, std::int32_t intCount,
                    std::int32_t stringCount) {
    DbStreamWriter<DataFileWriter> out{writer};
    WriteDbDataRowTo(out, row, intCount, stringCount);
}

void WriteDbTypeData(DataFileWriter& writer, const DbTypeData& type) {
    DbStreamWriter<DataFileWriter> out{writer};
    WriteDbTypeDataTo(out, type);
}

void WriteDbTypeDef(DataFileWriter& writer, const DbTypeDef& def, std::int32_t fileVersion) {
    DbStreamWriter<DataFileWriter> out{writer};
    WriteDbTypeDefTo(out, def, fileVersion);
}

void WriteDbDataRow(const DbDataRow& row, std::int32_t intCount, std::int32_t stringCount) {
    // The writers without a stream go to the save-data stream and do not look at
    // g_DbUseSaveStream, which concerns reading only.
    WriteDbDataRow(g_SaveDataStream, row, intCount, stringCount);
}

void WriteDbTypeData(const DbTypeData& type) {
    WriteDbTypeData(g_SaveDataStream, type);
}

void LinkDatabases() {
    // Each database gets all three pointers, the one to itself included, so GetDbDataName can
    // follow a source the same way from any of them. A pointer that is null gives an empty name
    // there.
    for (Game_Database* database : {&g_SystemDatabase, &g_UserDatabase, &g_ChangeableDatabase}) {
        database->SystemDb = &g_SystemDatabase;
        database->UserDb = &g_UserDatabase;
        database->ChangeableDb = &g_ChangeableDatabase;
    }
}
