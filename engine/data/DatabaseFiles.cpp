#include "data/DatabaseFiles.h"

#include "core/ProgramEnd.h"
#include "data/DatFileHeader.h"
#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/RuntimeRandom.h"

#include "platform/win32/Win32.h"

#include <algorithm>

DbNameMap g_DbTypeNameIndex[DbIndexSlotCount];
std::vector<DbNameMap> g_DbDataNameIndex[DbIndexSlotCount];
std::vector<DbNameMap> g_DbItemNameIndex[DbIndexSlotCount];

std::vector<std::vector<std::int32_t>> g_CdbItemKinds;
std::vector<std::vector<std::int32_t>> g_CdbItemDefaults;
std::vector<std::int32_t> g_CdbRowCounts;

std::uint8_t g_UserDbProjectSeed = 0;
std::uint8_t g_UserDbProjectProtected = 0;

namespace {

// How the changeable database's files were stored when they were last loaded: its ".project"
// file is read again for every save, after other data files (maps, CSV imports) or a fresh
// database object may have changed the text flag and the version left in the stream, and its
// pair may be scrambled with a seed of its own.
struct ChangeableDbFileForm {
    bool Known = false;
    int Utf8Flag = 0;
    std::int32_t Version = DbFileVersionDefault;
    bool Protected = false;
    std::uint8_t ProjectSeed = 0;
};
ChangeableDbFileForm g_CdbFileForm;

// Smallest stored records: a type-data record (item count 0, row count) and a definition of
// the oldest form (name, two counts, description).
constexpr std::int64_t MinTypeDataBytes = 8;
constexpr std::int64_t MinTypeDefBytes = 16;

bool IsDbVersionByte(std::uint8_t value) {
    return value == DbFileVersionOldest || value == DbFileVersionDefault || value == DbFileVersionNewest;
}

// A database file that cannot be opened: the game cannot run without it.
[[noreturn]] void FailMissingDatabaseFile(const std::string& path) {
    ShowDataMessage(u"データベースファイル読み込みに失敗、強制終了します。\n\r\n\r%"
                    u"s\r\nのファイルがあるか確認してください",
                    u"読み込みエラー", Win32::MB_OK, {path}, UnreadableFileNote(path));
    EndProgram(1);
}

void ShowDamagedDatabase(const std::string& baseName) {
    ShowDataMessageRawCaption(
        u"データベースファイル\n%sが\n破損しているか、バージョンが古い可能性があります。", u"MsgBox",
        Win32::MB_OK, {baseName});
}

std::vector<std::uint8_t> LoadDatabaseFileOrExit(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (LoadWholeFile(path, bytes) != 0) FailMissingDatabaseFile(path);
    return bytes;
}

// The ".dat" file in g_DataFileStream; fills the types. False on a wrong version or end byte
// or a damaged file. protectedPair and seed tell how the ".project" file is stored.
bool ReadDatabaseDat(Game_Database& database, std::vector<std::uint8_t> bytes, const std::string& baseName,
                     const std::string& datPath, bool& protectedPair, std::uint8_t& seed) {
    DataFileStream& stream = g_DataFileStream;
    stream.Attach(std::move(bytes));
    protectedPair = false;
    seed = 0;
    g_DbFileVersion = DbFileVersionOldest;
    DatFileHeader header;
    if (OpenDatBody(stream, DatFileKind::Database, header) != 0) {
        stream.Release();
        ShowDamagedDatabase(baseName);
        return false;
    }
    if (header.Form == DatFileForm::Protected) {
        protectedPair = true;
        // The first byte of the extra block's data, behind key, 4 bytes and length.
        std::size_t at = static_cast<std::size_t>(header.HeaderSize + ProtectedBlockFixedSize);
        if (static_cast<std::int32_t>(at) < header.BodyStart) seed = stream.Buffer[at];
    }

    std::uint8_t version = stream.ReadByte();
    if (stream.ReadPastEnd || !IsDbVersionByte(version)) {
        stream.Release();
        return false;
    }
    g_DbFileVersion = version;

    std::int32_t typeCount = stream.ReadInt32();
    if (!stream.ReadPastEnd && stream.CheckCount(typeCount, MinTypeDataBytes)) {
        database.Types.assign(static_cast<std::size_t>(typeCount), DbTypeData{});
        std::int64_t rowBudget = DbMaxFileRowCount;
        std::size_t read = 0;
        while (read < database.Types.size() && ReadDbTypeData(stream, database.Types[read], &rowBudget))
            ++read;
        database.Types.resize(read);
    }

    // A damaged body reads as zeros from here on, so it fails the end byte too.
    std::uint8_t endByte = stream.ReadByte();
    if (stream.ReadPastEnd || !IsDbVersionByte(endByte)) {
        stream.Release();
        ShowDamagedDatabase(baseName);
        return false;
    }
    if (header.AnySeed()) VerifyDatChecksum(stream, header, datPath);
    stream.Release();
    return true;
}

// The definitions from a ".project" file; the text encoding and the definition form follow
// what the ".dat" file read before left in the stream and g_DbFileVersion.
bool ReadDatabaseProject(Game_Database& database, std::vector<std::uint8_t> bytes, bool scrambled,
                         std::uint8_t seed) {
    if (scrambled) ScrambleDbProjectFile(bytes, seed);
    DataFileStream& stream = g_DataFileStream;
    int utf8 = stream.Utf8Flag;
    stream.Attach(std::move(bytes));
    stream.Utf8Flag = utf8;
    std::int32_t count = stream.ReadInt32();
    bool complete = false;
    if (!stream.ReadPastEnd && stream.CheckCount(count, MinTypeDefBytes)) {
        database.Defs.assign(static_cast<std::size_t>(count), DbTypeDef{});
        std::size_t read = 0;
        while (read < database.Defs.size() && ReadDbTypeDef(stream, database.Defs[read], g_DbFileVersion))
            ++read;
        complete = read == database.Defs.size();
        database.Defs.resize(read);
    } else {
        database.Defs.clear();
    }
    stream.Release();
    return complete;
}

} // namespace

void ScrambleDbProjectFile(std::vector<std::uint8_t>& bytes, std::uint8_t seed) {
    // The seed byte is taken as signed and widened.
    RuntimeSrand(static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(seed))));
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(byte ^ (RuntimeRand() & 0xFF));
}

bool ParseDatabaseFiles(Game_Database& database, std::vector<std::uint8_t> datBytes,
                        std::vector<std::uint8_t> projectBytes, const std::string& baseName,
                        const std::string& datPath) {
    g_DbUseSaveStream = 0;
    database.Types.clear();
    database.Defs.clear();
    database.ProjectProtected = 0;
    database.ProjectSeed = 0;
    bool protectedPair = false;
    std::uint8_t seed = 0;
    if (!ReadDatabaseDat(database, std::move(datBytes), baseName, datPath, protectedPair, seed)) return false;
    if (!ReadDatabaseProject(database, std::move(projectBytes), protectedPair, seed)) {
        ShowDamagedDatabase(baseName);
        return false;
    }
    if (protectedPair) {
        database.ProjectProtected = 1;
        database.ProjectSeed = seed;
    }
    return true;
}

bool LoadDatabaseFiles(Game_Database& database, const std::string& baseName) {
    g_DbUseSaveStream = 0;
    database.Types.clear();
    database.Defs.clear();
    database.ProjectProtected = 0;
    database.ProjectSeed = 0;
    std::string datPath = g_DataFolder + baseName + DbDatExtension;
    bool protectedPair = false;
    std::uint8_t seed = 0;
    if (!ReadDatabaseDat(database, LoadDatabaseFileOrExit(datPath), baseName, datPath, protectedPair, seed))
        return false;
    std::string projectPath = g_DataFolder + baseName + DbProjectExtension;
    if (!ReadDatabaseProject(database, LoadDatabaseFileOrExit(projectPath), protectedPair, seed)) {
        ShowDamagedDatabase(baseName);
        return false;
    }
    if (protectedPair) {
        database.ProjectProtected = 1;
        database.ProjectSeed = seed;
    }
    return true;
}

void LoadAllDatabases(bool keepChangeable) {
    g_SystemDatabase = Game_Database();
    g_SystemDatabase.Kind = DbKindSystem;
    g_UserDatabase = Game_Database();
    g_UserDatabase.Kind = DbKindUser;
    LoadDatabaseFiles(g_SystemDatabase, SystemDbBaseName);
    LoadDatabaseFiles(g_UserDatabase, UserDbBaseName);
    g_UserDbProjectSeed = g_UserDatabase.ProjectSeed;
    g_UserDbProjectProtected = g_UserDatabase.ProjectProtected;

    // Room for the sounds that the sound command registers by file name.
    for (std::int32_t type = 1; type <= 3; ++type) {
        if (type >= g_SystemDatabase.GetDbTypeCount()) continue;
        auto rows =
            static_cast<std::int32_t>(g_SystemDatabase.Types[static_cast<std::size_t>(type)].Rows.size());
        ResizeDbTypeData(g_SystemDatabase, type, rows + DbFileSoundSlotCount);
    }
    if (keepChangeable) return;

    g_ChangeableDatabase = Game_Database();
    g_ChangeableDatabase.Kind = DbKindChangeable;
    LoadDatabaseFiles(g_ChangeableDatabase, ChangeableDbBaseName);
    g_CdbFileForm = {true, g_DataFileStream.Utf8Flag, g_DbFileVersion,
                     g_ChangeableDatabase.ProjectProtected != 0, g_ChangeableDatabase.ProjectSeed};

    const Game_Database& cdb = g_ChangeableDatabase;
    g_CdbItemKinds.assign(cdb.Types.size(), {});
    g_CdbItemDefaults.assign(cdb.Types.size(), {});
    g_CdbRowCounts.clear();
    for (std::int32_t t = 0; t < cdb.GetDbTypeCount(); ++t) {
        g_CdbRowCounts.push_back(cdb.GetDbDataCount(t));
        const DbTypeData& type = cdb.Types[static_cast<std::size_t>(t)];
        const DbTypeDef* def =
            t < static_cast<std::int32_t>(cdb.Defs.size()) ? &cdb.Defs[static_cast<std::size_t>(t)] : nullptr;
        for (std::size_t j = 0; j < type.ItemIds.size(); ++j) {
            g_CdbItemKinds[static_cast<std::size_t>(t)].push_back(type.ItemIds[j] / 1000);
            std::int32_t value = def && j < def->ItemDefaults.size() ? def->ItemDefaults[j] : 0;
            g_CdbItemDefaults[static_cast<std::size_t>(t)].push_back(value);
        }
    }
}

void BuildDbNameIndexes() {
    Game_Database* databases[DbIndexSlotCount] = {&g_ChangeableDatabase, &g_SystemDatabase, &g_UserDatabase};
    for (Game_Database* db : databases) {
        db->SystemDb = &g_SystemDatabase;
        db->UserDb = &g_UserDatabase;
        db->ChangeableDb = &g_ChangeableDatabase;
    }
    for (int slot = 0; slot < DbIndexSlotCount; ++slot) {
        const Game_Database& db = *databases[slot];
        auto typeCount = static_cast<std::size_t>(db.GetDbTypeCount());
        g_DbTypeNameIndex[slot].clear();
        g_DbDataNameIndex[slot].assign(typeCount, DbNameMap{});
        g_DbItemNameIndex[slot].assign(typeCount, DbNameMap{});
        // Walking downwards lets the lowest index of a repeated name win.
        for (std::int32_t t = db.GetDbTypeCount() - 1; t >= 0; --t) {
            g_DbTypeNameIndex[slot][db.GetDbTypeName(t)] = t;
            DbNameMap& dataNames = g_DbDataNameIndex[slot][static_cast<std::size_t>(t)];
            for (auto r = static_cast<std::int32_t>(db.Types[static_cast<std::size_t>(t)].Rows.size()) - 1;
                 r >= 0; --r)
                dataNames[db.GetDbDataName(t, r, 0)] = r;
            DbNameMap& itemNames = g_DbItemNameIndex[slot][static_cast<std::size_t>(t)];
            for (std::int32_t i = db.GetDbItemCount(t) - 1; i >= 0; --i)
                itemNames[db.GetDbItemName(t, i)] = i;
        }
    }
}

void ShiftDbNameIndexes(int slot, std::int32_t type, std::int32_t position, std::int32_t delta) {
    if (slot < 0 || slot >= DbIndexSlotCount || type < 0 ||
        type >= static_cast<std::int32_t>(g_DbDataNameIndex[slot].size()))
        return;
    for (auto& [name, row] : g_DbDataNameIndex[slot][static_cast<std::size_t>(type)]) {
        if (delta > 0) {
            if (row >= position) row += delta;
        } else if (delta < 0) {
            if (row >= position && row < position - delta)
                row = -1;
            else if (row >= position - delta)
                row += delta;
        }
    }
}

void WriteChangeableDb(const Game_Database& database) {
    g_DbUseSaveStream = 1;
    g_SaveDataStream.WriteByte(SaveDbSectionMarker);
    g_SaveDataStream.WriteInt32(database.GetDbTypeCount());
    for (const DbTypeData& type : database.Types) WriteDbTypeData(g_SaveDataStream, type);
    g_DbUseSaveStream = 0;
}

bool ReadChangeableDbFromSave(Game_Database& database, std::vector<std::uint8_t> projectBytes) {
    SaveDataStream& save = g_SaveDataStream;
    g_DbUseSaveStream = 1;
    std::uint8_t marker = 0;
    std::int32_t savedTypes = 0;
    std::int32_t start = save.Position;
    if (!save.ReadByte(marker) || !save.ReadInt32(savedTypes)) {
        save.Position = start;
        save.ReadPastEnd = true;
        g_DbUseSaveStream = 0;
        return false;
    }
    database.Types.clear();
    // Every type takes at least its marker, item count and row count.
    std::int64_t left = std::max<std::int64_t>(
        0, std::min<std::int64_t>(save.Size, static_cast<std::int64_t>(save.Buffer.size())) - save.Position);
    if (savedTypes < 0 || savedTypes > left / MinTypeDataBytes) {
        save.ReadPastEnd = true;
    } else {
        database.Types.assign(static_cast<std::size_t>(savedTypes), DbTypeData{});
        std::int64_t rowBudget = DbMaxFileRowCount;
        std::size_t read = 0;
        while (read < database.Types.size() && ReadDbTypeData(save, database.Types[read], &rowBudget)) ++read;
        database.Types.resize(read);
    }
    g_DbUseSaveStream = 0;

    // The form is a flag of its own: a protected pair may have the seed 0.
    bool scrambled = g_UserDbProjectProtected != 0;
    std::uint8_t seed = g_UserDbProjectSeed;
    if (g_CdbFileForm.Known) {
        g_DataFileStream.Utf8Flag = g_CdbFileForm.Utf8Flag;
        g_DbFileVersion = g_CdbFileForm.Version;
        scrambled = g_CdbFileForm.Protected;
        seed = g_CdbFileForm.ProjectSeed;
    }
    ReadDatabaseProject(database, std::move(projectBytes), scrambled, seed);
    auto defCount = static_cast<std::int32_t>(database.Defs.size());
    if (savedTypes <= 0) return true;

    // Types added to the game after the save was written start fresh, with their defaults.
    std::int32_t firstAdded = database.GetDbTypeCount();
    if (firstAdded < defCount) {
        SetDbTypeCount(database, defCount);
    }
    for (std::int32_t t = 0; t < defCount && t < database.GetDbTypeCount(); ++t) {
        if (t >= static_cast<std::int32_t>(g_CdbItemKinds.size())) break;
        const auto& kinds = g_CdbItemKinds[static_cast<std::size_t>(t)];
        auto wanted = static_cast<std::int32_t>(std::min<std::size_t>(kinds.size(), DbMaxItemCount));
        DbTypeData& type = database.Types[static_cast<std::size_t>(t)];
        bool added = t >= firstAdded;
        // Saved types are only extended; an added type takes the game's items whatever their kinds.
        if (static_cast<std::int32_t>(type.ItemIds.size()) >= wanted && !(added && wanted > 0)) continue;
        static const std::vector<std::int32_t> noDefaults;
        const auto& defaults = t < static_cast<std::int32_t>(g_CdbItemDefaults.size())
                                   ? g_CdbItemDefaults[static_cast<std::size_t>(t)]
                                   : noDefaults;
        ExtendDbTypeItems(database, t, kinds.data(), wanted, defaults);
        // A fresh type's single string item may have become an integer item: its rows are
        // set to the definition's defaults rather than left with a misplaced value.
        if (added) {
            for (std::int32_t r = 0; r < static_cast<std::int32_t>(type.Rows.size()); ++r)
                database.InitDbDataRow(t, r);
        }
    }
    return true;
}

bool LoadChangeableDbFromSave(Game_Database& database) {
    SaveDataStream& save = g_SaveDataStream;
    std::int64_t end = std::min<std::int64_t>(save.Size, static_cast<std::int64_t>(save.Buffer.size()));
    if (end - save.Position < 5) {
        save.ReadPastEnd = true;
        g_DbUseSaveStream = 0;
        return false;
    }
    // The ".project" file is needed only once the save's contents are known to be there.
    std::string path = g_DataFolder + ChangeableDbBaseName + DbProjectExtension;
    std::vector<std::uint8_t> projectBytes;
    if (LoadWholeFile(path, projectBytes) != 0) FailMissingDatabaseFile(path);
    return ReadChangeableDbFromSave(database, std::move(projectBytes));
}

// ---- Writers ----

std::vector<std::uint8_t> BuildDatabaseDatFile(const Game_Database& database, const DatWriteOptions& options,
                                               const DatabaseFileOptions& fileOptions) {
    DataFileWriter writer;
    writer.Utf8Flag = options.Utf8 ? 1 : 0;
    writer.WriteByte(fileOptions.VersionByte);
    writer.WriteInt32(database.GetDbTypeCount());
    for (const DbTypeData& type : database.Types) WriteDbTypeData(writer, type);
    writer.WriteByte(fileOptions.EndByte);
    DatWriteOptions fileForm = options;
    if (fileForm.Form == DatFileForm::Protected) {
        if (fileForm.ProtectedExtra.empty()) fileForm.ProtectedExtra.push_back(0);
        fileForm.ProtectedExtra[0] = fileOptions.ProjectSeed;
    }
    return WrapDatBody(DatFileKind::Database, fileForm, writer.Bytes);
}

std::vector<std::uint8_t> BuildDatabaseProjectFile(const Game_Database& database,
                                                   const DatWriteOptions& options,
                                                   const DatabaseFileOptions& fileOptions) {
    DataFileWriter writer;
    writer.Utf8Flag = options.Utf8 ? 1 : 0;
    writer.WriteInt32(static_cast<std::int32_t>(database.Defs.size()));
    for (const DbTypeDef& def : database.Defs) WriteDbTypeDef(writer, def, fileOptions.VersionByte);
    if (options.Form == DatFileForm::Protected) ScrambleDbProjectFile(writer.Bytes, fileOptions.ProjectSeed);
    return writer.Bytes;
}
