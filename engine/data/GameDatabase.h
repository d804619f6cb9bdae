#pragma once

// The game's three databases (user, changeable, system): each a list of types, a type being a
// table whose columns are items and whose rows are data. Cells are addressed by (type, data,
// item) indexes; the item's id tells whether it is an integer (1000 + slot) or a string
// (2000 + slot) and where the row keeps its value.
//
// Also the stream encodings of the records, shared by the database files and the save data.

#include "data/ByteStream.h"

#include <cstdint>
#include <string>
#include <vector>

// Which database an object is; chooses the display name in messages.
inline constexpr std::int32_t DbKindUser = 0;
inline constexpr std::int32_t DbKindChangeable = 1;
inline constexpr std::int32_t DbKindSystem = 2;

// Item ids: 1000 + k is the k-th integer of every row, 2000 + k the k-th string.
inline constexpr std::int32_t DbIntItemBase = 1000;
inline constexpr std::int32_t DbStringItemBase = 2000;
inline constexpr std::int32_t DbItemKindInt = 1;
inline constexpr std::int32_t DbItemKindString = 2;

// A type has at most this many items (one setting code each).
inline constexpr int DbMaxItemCount = 100;
// Row operations of the game never grow a type beyond this many rows.
inline constexpr std::int32_t DbMaxRowCount = 10000;
// Rows one database file (or the changeable database of one save) may create in all: as many as
// the 100 types that variable ids can address, each full. Rows of types without items take no
// bytes in a file, so only this bound keeps a small damaged file from creating millions.
inline constexpr std::int64_t DbMaxFileRowCount = 100 * static_cast<std::int64_t>(DbMaxRowCount);
// The format marker the encoding writes first.
inline constexpr std::int32_t DbTypeFormatMarker = -2;
// Version bytes of the database ".dat" file (also its end bytes).
inline constexpr std::uint8_t DbFileVersionOldest = 0xC0;
inline constexpr std::uint8_t DbFileVersionDefault = 0xC1;
inline constexpr std::uint8_t DbFileVersionNewest = 0xC2;

// How the display name of a row is found (GetDbDataName).
inline constexpr std::int32_t DbNameFromDataNames = 0;
inline constexpr std::int32_t DbNameFromFirstString = 1;
inline constexpr std::int32_t DbNameFromPrecedingType = 2;
inline constexpr std::int32_t DbNameFromSystemDb = 10000; // + type
inline constexpr std::int32_t DbNameFromUserDb = 20000;
inline constexpr std::int32_t DbNameFromChangeableDb = 30000;

// Text of a string cell that could not be read.
inline constexpr const char* DbErrorText = "<<ERROR>>";

struct DbDataRow {
    std::vector<std::int32_t> Ints;                  // by slot (id - 1000)
    std::vector<std::string> Strings{std::string()}; // by slot (id - 2000), UTF-8
};

struct DbTypeData {
    std::vector<std::int32_t> ItemIds{DbStringItemBase}; // one per item, in item order
    std::vector<DbDataRow> Rows{DbDataRow{}};
    std::int32_t FormatMarker = DbTypeFormatMarker;
    std::int32_t DataNameSource = DbNameFromDataNames;
};

// One type's definition from the ".project" file. The player uses the name, the data names,
// the item names and the item defaults; the rest is kept as read.
struct DbTypeDef {
    std::string Name;
    std::string Description;
    std::vector<std::string> DataNames{std::string()};
    std::vector<std::string> ItemNames{std::string()};
    std::vector<std::uint8_t> SettingCodes = std::vector<std::uint8_t>(DbMaxItemCount, 0);
    std::vector<std::string> SettingTexts{std::string()};
    std::vector<std::vector<std::string>> ChoiceTexts{std::vector<std::string>()};
    std::vector<std::vector<std::int32_t>> ChoiceValues{std::vector<std::int32_t>()};
    std::vector<std::int32_t> ItemDefaults{0};
};

class Game_Database {
public:
    std::int32_t Kind = DbKindChangeable;
    // The three global databases, for data names taken from another database; set by
    // BuildDbNameIndexes, null in a fresh object.
    Game_Database* SystemDb = nullptr;
    Game_Database* UserDb = nullptr;
    Game_Database* ChangeableDb = nullptr;
    std::vector<DbTypeData> Types;
    std::vector<DbTypeDef> Defs;
    // The files were in the protected form: the ".project" file is scrambled with ProjectSeed
    // (which may be 0 too).
    std::uint8_t ProjectProtected = 0;
    std::uint8_t ProjectSeed = 0;

    // A fresh database; also selects the data-file stream and sets g_DbFileVersion to 0xC1.
    Game_Database();
    Game_Database(const Game_Database&) = default;
    Game_Database& operator=(const Game_Database&) = default;
    Game_Database(Game_Database&&) = default;
    Game_Database& operator=(Game_Database&&) = default;

    // ---- Counts and kinds ----
    std::int32_t GetDbTypeCount() const;
    // Rows of the type; -1 when the type does not exist or has no rows.
    std::int32_t GetDbDataCount(std::int32_t type) const;
    // Items of the type; -1 when the type does not exist.
    std::int32_t GetDbItemCount(std::int32_t type) const;
    // Item id / 1000 (1 integer, 2 string); -1 when type or item does not exist.
    std::int32_t GetDbItemKind(std::int32_t type, std::int32_t item) const;
    // The integer cell, or null when it does not exist or the item is not an integer item.
    std::int32_t* GetDbIntCellPointer(std::int32_t type, std::int32_t data, std::int32_t item);

    // ---- Cells (errors are reported and set g_DbAccessErrorFlag) ----
    std::int32_t ReadDbInt(std::int32_t type, std::int32_t data, std::int32_t item) const;
    // The text, or "<<ERROR>>"; out (optional) receives the result as well.
    std::string ReadDbString(std::int32_t type, std::int32_t data, std::int32_t item,
                             std::string* out = nullptr) const;
    bool WriteDbInt(std::int32_t type, std::int32_t data, std::int32_t item, std::int32_t value);
    bool WriteDbString(std::int32_t type, std::int32_t data, std::int32_t item, const std::string& text);

    // ---- Row operations ----
    void InitDbDataRow(std::int32_t type, std::int32_t data);
    bool InsertDbDataRows(std::int32_t type, std::int32_t position, std::int32_t count);
    bool RemoveDbDataRows(std::int32_t type, std::int32_t position, std::int32_t count);
    bool CopyDbDataRow(std::int32_t type, std::int32_t destination, std::int32_t source);

    // ---- Names ----
    std::string GetDbTypeName(std::int32_t type) const;
    std::string GetDbItemName(std::int32_t type, std::int32_t item) const;
    std::string GetDbDataName(std::int32_t type, std::int32_t data, std::int32_t depth = 0) const;

    // The display name of the database in messages (translated).
    std::string GetDbDisplayName() const;
};

// Value-type operations on a database.
void InitDatabase(Game_Database& database);
void AssignDatabase(Game_Database& target, const Game_Database& source);
void DestroyDatabase(Game_Database& database);

// Row and type counts of any database.
void ResizeDbTypeData(Game_Database& database, std::int32_t type, std::int32_t count);
void SetDbTypeCount(Game_Database& database, std::int32_t count);
// Gives the type count items of the given kinds (1 integer, 2 string), renumbering the ids
// densely by kind; items beyond the old count get the default (integer) or "" in every row.
void ExtendDbTypeItems(Game_Database& database, std::int32_t type, const std::int32_t* kinds,
                       std::int32_t count, const std::vector<std::int32_t>& defaults);

// The three global databases.
extern Game_Database g_UserDatabase;
extern Game_Database g_ChangeableDatabase;
extern Game_Database g_SystemDatabase;
// Links the three databases to each other (each keeps the system, user and changeable one).
void LinkDatabases();

// 0: the record readers use g_DataFileStream; 1: g_SaveDataStream.
extern std::uint8_t g_DbUseSaveStream;
// Version byte of the database file being read (0xC0, 0xC1 or 0xC2).
extern std::int32_t g_DbFileVersion;
// Set to 1 by every cell access that reports an error; the interpreter clears it.
extern std::int32_t g_DbAccessErrorFlag;

// Counts of integer (1000-1999) and string (2000-2999) ids of a type.
std::int32_t CountDbIntItems(const DbTypeData& type);
std::int32_t CountDbStringItems(const DbTypeData& type);

// ---- Record encodings ----
// Readers follow g_DbUseSaveStream; false when the record is damaged or cut short (the
// stream's ReadPastEnd is then set).
bool ReadDbDataRow(DbDataRow& row, std::int32_t intCount, std::int32_t stringCount);
bool ReadDbTypeData(DbTypeData& type);
// Data-file stream only; its form follows g_DbFileVersion.
bool ReadDbTypeDef(DbTypeDef& def);

// Explicit-stream forms.
bool ReadDbDataRow(DataFileStream& stream, DbDataRow& row, std::int32_t intCount, std::int32_t stringCount);
// With a row budget, the type's rows are taken from it; a type with more rows than are left is
// damage (the stream's ReadPastEnd is set).
bool ReadDbTypeData(DataFileStream& stream, DbTypeData& type, std::int64_t* rowBudget = nullptr);
bool ReadDbTypeDef(DataFileStream& stream, DbTypeDef& def, std::int32_t fileVersion);
bool ReadDbDataRow(SaveDataStream& stream, DbDataRow& row, std::int32_t intCount, std::int32_t stringCount);
bool ReadDbTypeData(SaveDataStream& stream, DbTypeData& type, std::int64_t* rowBudget = nullptr);

// Writers of the same layouts. A row shorter than the counts is written padded with 0 and "".
void WriteDbDataRow(SaveDataStream& stream, const DbDataRow& row, std::int32_t intCount,
                    std::int32_t stringCount);
void WriteDbTypeData(SaveDataStream& stream, const DbTypeData& type);
void WriteDbDataRow(DataFileWriter& writer, const DbDataRow& row, std::int32_t intCount,
                    std::int32_t stringCount);
void WriteDbTypeData(DataFileWriter& writer, const DbTypeData& type);
// The definition as a ".project" file of the given version byte holds it.
void WriteDbTypeDef(DataFileWriter& writer, const DbTypeDef& def, std::int32_t fileVersion);
// Into g_SaveDataStream (the save data's changeable database).
void WriteDbDataRow(const DbDataRow& row, std::int32_t intCount, std::int32_t stringCount);
void WriteDbTypeData(const DbTypeData& type);
