#pragma once

// Game data records and whole data files as JSON: the one mapping that the dump tool
// (file -> JSON) and the game builder (JSON -> file, description -> game folder) share, so
// that a record built from a description dumps back as the same JSON.
//
// Keys are the records' member names. Texts are UTF-8 strings (a text that is not valid UTF-8
// is the object {"Hex": "..."}); blobs are arrays of numbers or hex strings. Counts that follow
// from a list's size, wide copies of texts and fields the engine fills at run time are left out.

#include "data/BasicGameInfo.h"
#include "data/CommonEventData.h"
#include "data/DatWriteOptions.h"
#include "data/GameDatabase.h"
#include "data/MapData.h"
#include "data/TilesetRecord.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace ToolFiles {
struct SETTLED_FILES;
}

namespace GameJson {

using Json = nlohmann::ordered_json;

// A description, entry or file that cannot be used; the message says where and why.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FileKind {
    GameDat,      // "Game.dat"
    CommonEvent,  // "CommonEvent.dat"
    CommonInsert, // ".common" insert files
    TileSet,      // "TileSetData.dat"
    Map,          // ".mps" map files
    Database,     // a database: its ".dat" file with the ".project" file beside it
    Save,         // ".sav" save files (read only)
};

const char* FileKindName(FileKind kind);
std::optional<FileKind> FileKindFromName(std::string_view kindName);
// From the file name alone ("Game.dat", "CommonEvent.dat", "TileSetData.dat", "*.common", "*.mps",
// "*.project", "*DataBase.dat"; case does not matter).
std::optional<FileKind> FileKindFromFileName(std::string_view fileName);
// From the file name, else from the content (header, version byte or marker).
std::optional<FileKind> DetectFileKind(std::string_view fileName, const std::vector<std::uint8_t>& bytes);

// ---- Records ----
// FromJson starts from the record as it stands (normally its defaults) and sets the fields the
// object names; an unknown key or a value of the wrong type or range throws Error naming where.
Json ToJson(const BasicGameInfo& info);
void FromJson(const Json& json, BasicGameInfo& info, const std::string& where);
Json ToJson(const MoveCommand& command);
void FromJson(const Json& json, MoveCommand& command, const std::string& where);
Json ToJson(const PageMoveRoute& route);
void FromJson(const Json& json, PageMoveRoute& route, const std::string& where);
Json ToJson(const EventCommand& command);
void FromJson(const Json& json, EventCommand& command, const std::string& where);
Json ToJson(const EventPageDef& page);
void FromJson(const Json& json, EventPageDef& page, const std::string& where);
Json ToJson(const MapEventDef& event);
void FromJson(const Json& json, MapEventDef& event, const std::string& where);
Json ToJson(const MapData& map);
void FromJson(const Json& json, MapData& map, const std::string& where);
Json ToJson(const CommonEventData& record);
void FromJson(const Json& json, CommonEventData& record, const std::string& where);
Json ToJson(const TilesetRecord& record);
void FromJson(const Json& json, TilesetRecord& record, const std::string& where);
// Rows shorter than the type's integer and string items are filled with 0 and "" as the writer
// stores them; the type's format marker is always the newest (-2), the one the writer stores.
Json ToJson(const DbTypeData& type);
void FromJson(const Json& json, DbTypeData& type, const std::string& where);
Json ToJson(const DbTypeDef& def);
void FromJson(const Json& json, DbTypeDef& def, const std::string& where);
// {"Types", "Defs"}.
Json ToJson(const Game_Database& database);
void FromJson(const Json& json, Game_Database& database, const std::string& where);

// ---- Whole files ----
// A file entry: {"Kind", "Form", "Seeds", "Utf8", "ProtectedKey", "ProtectedExtra", the kind's
// own file options, "Data"}. Data is the record (Game.dat, map) or the list of records
// (common events, insert files, tilesets), or {"Types", "Defs"} of a database.

// Reads a whole file with the engine's readers into an entry. Messages the readers show (they
// go on reading) are added to messages; a file the engine refuses throws Error. Never renames
// the file and never ends the process. A database is read from its ".dat" file (bytes) and its
// ".project" file (projectBytes).
Json ReadDataFile(std::vector<std::uint8_t> bytes, FileKind kind, const std::string& name,
                  std::vector<std::string>& messages, std::vector<std::uint8_t> projectBytes = {});

// A save file as {"Kind":"Save", "Title", "Version", "Utf8", "Seeds", "Data": {"VariableStore",
// "ChangeableDatabase", "Replay"}}. The changeable database takes its definitions from the
// ".project" file of the game's data folder: dataFolder, or "" for "<game>/Data/" found from the
// save's path "<game>/Save/...". A file the engine refuses throws Error; nothing is renamed.
Json ReadSaveFile(std::vector<std::uint8_t> bytes, const std::string& path,
                  std::vector<std::string>& messages, const std::string& dataFolder = "");
// The data folder (with its trailing "/") of the game a save file belongs to.
std::string SaveDataFolder(const std::string& savePath);

// Runs read with the engine's readers set up as ReadDataFile sets them: messages collected, a
// reported error thrown as Error, the globals they set put back afterwards.
Json RunEngineReader(std::vector<std::string>& messages, const std::function<Json()>& read);

// Builds a whole file from an entry with the engine's writers. Texts of files other than
// "Game.dat" are stored in the code page of the current data language unless UTF-8. A database
// gives its ".dat" file and puts its ".project" file into projectFile (required for it).
std::vector<std::uint8_t> BuildDataFile(const Json& entry, FileKind kind, const std::string& where,
                                        std::vector<std::uint8_t>* projectFile = nullptr);

// The two file names of a database from the name of either half or of their common base.
std::string DatabaseDatName(const std::string& path);
std::string DatabaseProjectName(const std::string& path);

// The entry as readable text: one object member per line, lists of numbers or texts on one line.
std::string FormatJson(const Json& json);

// ---- Game folders ----
// Reads a description (comments allowed). Nesting deeper than MaxDescriptionDepth levels is refused
// with Error, before the value grows that deep: the library's copies and comparisons recurse.
constexpr int MaxDescriptionDepth = 256;
Json ParseDescription(std::istream& in);

// Writes the game folder a description names into outFolder: each entry of "Files" below the
// data folder, each entry of "Copy" from beside the description (a link that leads out of the
// description's folder is refused). Paths that are absolute or hold ".." are refused before
// anything is written. The files are made in a fresh folder inside outFolder and moved into place
// only when every one was made (ToolFiles::StagedFolder): a failure leaves outFolder as it was.
// What outFolder holds besides the files of the description stays. Returns the files written,
// relative to outFolder. A fresh folder that cannot be removed once every file is in its place stays
// (a later build into outFolder removes it): *stageStays then names it with the system's reason ("" when
// none stays); without stageStays that throws Error, the files being in place all the same.
// What killed builds left in outFolder is ended first, once every path is checked and before the
// sources of the copies are judged, for the files of this description and no other of the player's
// own (IsPlayersOwnFile); planned, when given, is called then instead, with what is ended so, for a
// caller that ends them itself.
std::vector<std::string>
BuildGameFolder(Json description, const std::filesystem::path& descriptionFolder,
                const std::filesystem::path& outFolder, std::string* stageStays = nullptr,
                const std::function<void(const ToolFiles::SETTLED_FILES&)>& planned = {});

// Whether a place in a game folder (its path below it, links resolved) is one of the files the player
// keeps there, which a build writes only where its description names them: the settings file
// "Game.ini", and anything in a folder "Save" (the saves of the data folder, wherever that is).
bool IsPlayersOwnFile(const std::string& place);

// The data language a description's files are written in: its "DataLanguage", else byte 17 of
// its "Game.dat" entry, else 1.
std::int32_t DescriptionDataLanguage(const Json& description);

} // namespace GameJson
