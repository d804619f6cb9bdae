#pragma once

// What a stage of ToolFiles::StagedFolder holds, and how the run that makes it and the run that ends
// it after a kill read and write it. A stage is a folder named as a temporary of ours
// (Win32::IsTemporaryName) that holds its folders of new and set-aside files ("new" and "old", each
// file under its path below the output folder) and the records of its run, made before anything
// else is put in it:
// - the main stage, directly in the output folder, holds the list of the further stages ("stages"),
//   the moves while they are made ("moves") and the mark that they were all made ("done");
// - a further stage, directly in the folder where another mount below the output folder is
//   mounted, holds the name of its main stage ("main").
// Only a folder laid out so, with its record, is taken for a stage: it holds nothing else (but the
// temporaries of a record's write).

#include "files/FolderWalk.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ToolFiles {

inline constexpr const char* NewFolder = "new";
inline constexpr const char* OldFolder = "old";
inline constexpr const char* StagesRecord = "stages";
inline constexpr const char* MovesRecord = "moves";
inline constexpr const char* DoneRecord = "done";
inline constexpr const char* MainRecord = "main";

// A record of the moves: a folder the moves make ("D", its path) or a file moved ("F", its stage and
// its path), every path relative to the output folder. Fields end with a zero byte, which no name
// holds.
struct MOVE_RECORD {
    bool Folder;
    std::string Stage;
    std::string Relative;
};

// A path below a folder that cannot leave it by its text: relative, without empty, "." or ".."
// components.
bool IsPlainRelative(const std::string& relative);

// The fields of a record of the open stage; false when it is no regular file or cannot be read.
bool ReadRecord(int stage, const char* name, std::vector<std::string>* fields);

// Writes a record whole into the open stage (at stagePath, for the failure's words), flushed to the
// disk.
bool WriteRecord(int stage, const std::filesystem::path& stagePath, const char* name,
                 const std::vector<std::string>& fields, std::string* failure);

// The moves of a record's fields; false when they are damaged or name a path that is not plain.
bool ParseMoves(const std::vector<std::string>& fields, std::vector<MOVE_RECORD>* moves);
std::vector<std::string> MovesFields(const std::vector<MOVE_RECORD>& moves);

// Main and Further: laid out as such a stage, with its record. Unmade: empty, or holding only the
// temporaries of a record's write, as a stage is between its making and its record.
enum class StageKind { Main, Further, Unmade, NotOurs };

// What a folder of a stage's name holds that has no record of its own (or, found in an output
// folder, only that of a further stage of a build into a folder above).
inline constexpr const char* NoBuildRecord = "no record of a build into this folder";

// What the open folder of a stage's name is; for Unmade and NotOurs, *holds says what it holds that
// no stage does (the first such name, or that it holds no record).
StageKind JudgeStage(int stage, std::string* holds);

// The warning of a folder of a stage's name that is not taken for one.
std::string StaysWarning(const std::filesystem::path& folder, const std::string& holds);

// Removes the stage name in the open folder, never following a link: what it holds first and its
// records last, so that a removal cut short (by a kill) leaves a folder that the next run still
// takes for a stage and ends; the records stay when anything else does. step, when given, is called
// before each thing the stage holds is removed. False when something stays.
bool RemoveStage(int folder, const std::string& name, const std::function<void()>& step = {});

// Opens the folder name in the open folder (without following a link) and locks it, waiting for
// another holder when wait is given, else giving up at once: -1 when it cannot be opened or, not
// waiting, another holds it. On a file system without locks it is returned unlocked.
int LockFolder(int folder, const std::string& name, bool wait);

// Makes the stage name in the open folder (at path, for the failure's words), locked, with its
// record (record and fields) and its folders: the stage open, or not open with *failure set and
// nothing left of it.
OpenFolder MakeStage(int folder, const std::string& name, const std::filesystem::path& path,
                     const char* record, const std::vector<std::string>& fields, std::string* failure);

// The file system and the mount of the folder at path in the open folder ("" for the folder itself;
// the mount 0 where the system does not tell it), a link followed: a rename moves a file only within
// one mount, and two mounts of one file system (a bind mount) share their device. False when it is
// no folder.
bool MountOfFolder(int folder, const std::string& path, dev_t* device, std::uint64_t* mount);

// A stage open while its moves are undone.
struct HELD_STAGE {
    int Fd;
    std::filesystem::path Path; // for the failure's words
};

// Puts back what the recorded moves did in the open output folder, the last first: a file that
// reached its place goes back into its stage, and what it replaced comes back from where it was set
// aside; then the folders they made go, when empty. A move of a stage that is not held (gone) is
// passed over. No link is followed below the output folder or a stage. Every file is tried; "" when
// all went back, else the first failure.
std::string UndoMoves(int out, const std::map<std::string, HELD_STAGE>& stages,
                      const std::vector<MOVE_RECORD>& moves);

} // namespace ToolFiles
