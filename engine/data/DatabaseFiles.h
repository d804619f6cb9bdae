#pragma once

// The database files: each database is a ".dat" file (contents of every type) with a ".project"
// file (definitions) in "BasicData". Loading of the three global databases, the tables that
// find types, rows and items by name, the changeable database in the save data, and the
// writers that build a file pair.

#include "data/DatWriteOptions.h"
#include "data/GameDatabase.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Base names of the three file pairs, relative to the data folder.
inline constexpr const char* SystemDbBaseName = "BasicData/SysDataBase";
inline constexpr const char* UserDbBaseName = "BasicData/DataBase";
inline constexpr const char* ChangeableDbBaseName = "BasicData/CDataBase";
inline constexpr const char* DbDatExtension = ".dat";
inline constexpr const char* DbProjectExtension = ".project";

// The byte that leads the changeable database in the save data.
inline constexpr std::uint8_t SaveDbSectionMarker = 0x6F;
// System database types 1 to 3 (BGM, BGS, SE) get this many rows beyond the file's for sounds
// registered by file name.
inline constexpr std::int32_t DbFileSoundSlotCount = 10;

// Name index slots: 0 changeable, 1 system, 2 user database.
inline constexpr int DbIndexSlotChangeable = 0;
inline constexpr int DbIndexSlotSystem = 1;
inline constexpr int DbIndexSlotUser = 2;
inline constexpr int DbIndexSlotCount = 3;

using DbNameMap = std::map<std::string, std::int32_t>;

extern DbNameMap g_DbTypeNameIndex[DbIndexSlotCount];
extern std::vector<DbNameMap> g_DbDataNameIndex[DbIndexSlotCount];
extern std::vector<DbNameMap> g_DbItemNameIndex[DbIndexSlotCount];

// The changeable database as its files describe it: per type and item the kind and default,
// per type the row count (-1 for a type without rows).
extern std::vector<std::vector<std::int32_t>> g_CdbItemKinds;
extern std::vector<std::vector<std::int32_t>> g_CdbItemDefaults;
extern std::vector<std::int32_t> g_CdbRowCounts;

// The user database's project seed, with which the changeable ".project" file is descrambled
// when a save is read before the changeable database's own files were ever loaded (which
// otherwise give their own seed, text flag and version).
extern std::uint8_t g_UserDbProjectSeed;
// Whether the user database's pair was in the protected form (its seed may be 0).
extern std::uint8_t g_UserDbProjectProtected;

// Reads g_DataFolder + baseName + ".dat" / ".project" into database. False when a version or
// end byte is wrong or a file is damaged. A file that cannot be opened ends the program.
bool LoadDatabaseFiles(Game_Database& database, const std::string& baseName);
// The same over files already in memory; datPath names the ".dat" file in the checksum report
// and baseName the pair in the damage message.
bool ParseDatabaseFiles(Game_Database& database, std::vector<std::uint8_t> datBytes,
                        std::vector<std::uint8_t> projectBytes, const std::string& baseName,
                        const std::string& datPath);

// Loads the system and user databases and, unless keepChangeable, the changeable one.
void LoadAllDatabases(bool keepChangeable);
void BuildDbNameIndexes();
// Keeps one type's data-name map in step after rows were inserted (delta > 0) or removed
// (delta < 0) at position.
void ShiftDbNameIndexes(int slot, std::int32_t type, std::int32_t position, std::int32_t delta);

// The changeable database in the save data (g_SaveDataStream).
void WriteChangeableDb(const Game_Database& database);
bool LoadChangeableDbFromSave(Game_Database& database);
// As LoadChangeableDbFromSave, with the ".project" file already in memory.
bool ReadChangeableDbFromSave(Game_Database& database, std::vector<std::uint8_t> projectBytes);

// XORs bytes with the runtime generator seeded by the signed seed byte (the ".project" file of
// a protected pair). Its own inverse.
void ScrambleDbProjectFile(std::vector<std::uint8_t>& bytes, std::uint8_t seed);

// ---- Writers ----
struct DatabaseFileOptions {
    std::uint8_t VersionByte = DbFileVersionNewest;
    std::uint8_t EndByte = DbFileVersionNewest;
    // Protected form: the first byte of the extra block's data, with which the ".project" file
    // is scrambled.
    std::uint8_t ProjectSeed = 0x5A;
};

// The ".dat" file of a database.
std::vector<std::uint8_t> BuildDatabaseDatFile(const Game_Database& database, const DatWriteOptions& options,
                                               const DatabaseFileOptions& fileOptions = {});
// The ".project" file (scrambled with fileOptions.ProjectSeed when the form is protected); its
// definitions take the form of fileOptions.VersionByte.
std::vector<std::uint8_t> BuildDatabaseProjectFile(const Game_Database& database,
                                                   const DatWriteOptions& options,
                                                   const DatabaseFileOptions& fileOptions = {});
