#pragma once

// Single variables of a save file, read and written without loading the save for play: a read
// loads the file into its snapshot in the save cache once and answers from memory; a write
// changes the snapshot and marks the file for a deferred write, which FlushDeferredSaves
// performs once per frame.

#include "data/DataErrorReport.h"

#include <cstdint>
#include <string>

class Game_SaveCache;

// The value of variable id in the save of slot (slot 0: the file name as given). 0 for a negative
// slot, a relative self-variable id, or a file that is missing, damaged or refused.
std::int32_t ReadSaveFileInt(std::int32_t slot, std::int32_t id, const std::string& name);
// The same for texts; a negative slot gives the error text, a refused id or a failed load "".
std::string ReadSaveFileString(std::int32_t slot, std::int32_t id, const std::string& name);
// Stores the value in the slot's snapshot (a missing or empty file is created empty at once) and
// marks the file for the next flush. A file that holds something and is no save stays as it is,
// unwritten: one of the game's own files, or a damaged or foreign save that could not be set aside.
// A file that cannot be made is said at once, and its flush says nothing more.
void WriteSaveFileInt(std::int32_t slot, std::int32_t id, std::int32_t value, const std::string& name);
void WriteSaveFileString(std::int32_t slot, std::int32_t id, const std::string& text,
                         const std::string& name);

// Marks path in g_SaveCache for the next flush.
void MarkDeferredSave(const std::string& path);
// Clears the deferred-write flag of path (after the snapshot was written to its file).
void ClearDeferredSave(Game_SaveCache& cache, const std::string& path);
// FlushDeferredSaves (data/DataErrorReport.h) writes the marked snapshots.
