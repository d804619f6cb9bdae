#pragma once

// Save files: their names, the save cache through which every save and load passes, the
// writer, the reader with all of its checks, and the renaming of files that cannot be used.
//
// A save file is a 20-byte header (three scrambling seeds, a checksum byte, the UTF-8 mark)
// followed by a scrambled body: the opening marker, the title block (game title and format
// version), the game-state sections and the closing marker.

#include "data/FileUtilities.h"
#include "interpreter/SaveState.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

inline constexpr std::int16_t SaveFormatVersion = 140;
inline constexpr std::int32_t SaveHeaderSize = 20;
inline constexpr std::uint8_t SaveBodyMarker = 25;
// Bytes a reader tolerates after the closing marker; also the free-space margin of a write.
inline constexpr std::int32_t SaveTrailingTolerance = 200;
// Spare zero bytes behind the counted body in the writing pass.
inline constexpr std::int32_t SaveWriteSlack = 100;
// Header offsets.
inline constexpr int SaveSeedOffsets[3] = {0, 3, 9};
inline constexpr int SaveChecksumOffset = 2;
inline constexpr int SaveUtf8Offset = 6;
inline constexpr int SaveZeroOffset = 8;
// The base name the save and load command passes for numbered slots.
inline constexpr const char* SaveSlotBaseName = "Save/SaveData";
// Suffixes of files that cannot be used.
inline constexpr const char* SaveBrokenSuffix = ".broken";
inline constexpr const char* SaveForeignSuffix = ".anotherGame";

// The snapshots of every save file touched since the last title processing. Paths compare byte
// by byte.
class Game_SaveCache {
public:
    std::map<std::string, Game_SaveState> Snapshots;
    // Set when the snapshot holds the file's content (read, written, or written into).
    std::map<std::string, int> LoadedFlags;
    // Set when the file could not be opened.
    std::map<std::string, int> MissingFlags;
    // The path being read.
    std::string CurrentPath;
    // 1 while a write of the snapshot into its file is pending.
    std::map<std::string, std::int32_t> DeferredWrites;
    // The paths whose failed write the player has been told of since their last write: a deferred
    // write that fails again says nothing more.
    std::set<std::string> UnwrittenSaid;
    // A file at a save's name as it stood: its identity, size and times; absent, or in an archive.
    struct FileStamp {
        bool Loose = false;
        unsigned long long Device = 0, Inode = 0;
        long long Size = 0, Modified = 0, ModifiedNanoseconds = 0, Changed = 0, ChangedNanoseconds = 0;
        bool operator==(const FileStamp&) const = default;
    };
    // The paths whose file could not be used (reported, set aside or left where it was), with the
    // stamp of the file then at the path: until it changes, a variable's access answers as for a
    // missing save, without reading the file or saying it again.
    std::map<std::string, FileStamp> Unusable;

    // The snapshot of path, a fresh one entered first when there is none.
    Game_SaveState& SnapshotFor(const std::string& path);
    bool IsLoaded(const std::string& path) const;
    bool IsMissing(const std::string& path) const;
};

extern Game_SaveCache g_SaveCache;

// An empty cache, and the replacement of a cache by another (title processing).
void InitSaveCache(Game_SaveCache& cache);
void AssignSaveCache(Game_SaveCache& target, Game_SaveCache&& source);

// g_GameFolder followed by "%s%.2i.sav" (base name, slot) for a slot other than 0, or the name
// as given for slot 0.
std::string BuildSaveFilePath(std::int32_t slot, const std::string& name);
// The save file's name as the game names it, as reports give it: its path without the game folder.
std::string SaveFileGameName(const std::string& path);

// Saves the live game into the slot's file. True when written, or during replay playback (when
// nothing is saved); false for a refused name or a failed write (reported).
bool SaveGameToFile(std::int32_t slot, const std::string& name);

// Loads the slot's file: into the live game (load 1), into its snapshot for replay playback
// (replay 1), or into its snapshot for variable access (both 0, answered from the cache when
// the file was read or found missing before). True when the snapshot is usable afterwards. A
// file is checked and parsed in full before the live game is replaced: a damaged, foreign or
// newer file leaves the running game as it was. Such a file is set aside under a new name and
// reported; one that cannot be renamed is reported so and stays where it is, and variable accesses
// take it as no save, saying nothing more, until it changes. An empty file is no save: false, without
// a report and left in place (a variable write sets it aside, ClearWayForVariableWrite).
bool LoadGameFromFile(Game_SaveCache& cache, std::int32_t slot, int load, int replay,
                      const std::string& name);

// A variable write into the save at path, whose file the load did not take (LoadGameFromFile with
// load and replay 0): an empty file there is no save either (a write of the player's own that a
// crash cut short leaves one), and is set aside as a damaged save is (one of the game's own files
// keeps its name), said once. True when the write may go on: nothing stands at path (any more), or
// the file could not be opened and is none of the game's own; false when a file that is no save
// stays in the way.
bool ClearWayForVariableWrite(Game_SaveCache& cache, const std::string& path);

// The first line of the report of a save whose name the judgement of written names refuses: the
// save's own line for one of the game's own files, else the judgement's (GameFileNameRefusal).
std::string SaveNameRefusal(GameFileName verdict);

// A save that could not be written, said with its reason: the judgement of written names that
// refused the place where it landed (refused), no room on the disk, a folder that leads out of the
// game folder, or anything else (no access, a read-only file, a body that outgrew its count). The
// player sees it also when the game's error box is silent (a deferred save written at the end).
void ReportSaveNotWritten(const std::string& path, FileWriteResult why,
                          GameFileName refused = GameFileName::Free);

// Writes the cache's snapshot of path into its file, through a temporary file in the same
// folder that replaces the old file only once it is complete. report 1: failures are
// reported (and the path noted in the cache's UnwrittenSaid). True when written.
bool WriteSaveFile(Game_SaveCache& cache, int report, const std::string& path);

// The title block at the stream's position: int16 L, the game title with its zero (L bytes),
// int16 version.
bool WriteSaveTitleBlock();
// False for a damaged block, another game's save or a newer format (the last two renamed and
// reported).
bool ReadSaveTitleBlock(Game_SaveCache& cache);

// ---- Reading a save without the cache (tools) ----

enum class SaveReadResult { Ok, TooShort, Damaged, ForeignTitle, NewerVersion, ChecksumMismatch };

struct SaveFileInfo {
    std::string Title; // up to its first zero, UTF-8
    std::int16_t Version = 0;
    int Utf8 = 0;
    std::uint8_t Seeds[3] = {0, 0, 0};
    std::int32_t SectionsStart = 0; // offset of the first section in the file
};

// Reads a whole save file held in memory into snapshot with every check of a load (markers,
// title, version, sections, trailing bytes, checksum), but renames, reports and caches nothing.
// expectedTitle null: any title is accepted. The changeable database takes its definitions from
// the ".project" file under g_DataFolder.
SaveReadResult ReadSaveFileBytes(std::vector<std::uint8_t> bytes, Game_SaveState& snapshot,
                                 SaveFileInfo& info, const std::string* expectedTitle);
