// What the file stand-ins refuse, so that no entry of a game folder can stall the player or carry
// a write out of the folder:
// - a file is opened without waiting and kept only when it is a regular file: a FIFO, a device, a
//   socket or a folder in its place is refused (reading one could block for ever or never end);
// - a write whose path lies in the game folder (the folder of the program's path as
//   SetProgramFilePath recorded it) never follows a symbolic link out of that folder: a link in the
//   written file's place is replaced when the write makes the file anew and refused otherwise, and
//   a write below a linked folder that leads outside is refused. Links that stay inside the folder
//   are followed. Paths outside the game folder as written (the temporary folder, a data folder
//   named by an absolute path) are the caller's own choice and are not judged.
// Every open, creation, copy, deletion and folder change of the stand-ins passes here; code that
// writes with system calls of its own asks JudgeWriteTarget first.
#pragma once

#include <string>

namespace Win32 {

// Opens an existing regular file (a path as it names the file here, Win32FileNames.h) for
// reading, close-on-exec, without waiting on a FIFO or a device: the descriptor, its reads
// blocking as usual, or -1 with errno (EISDIR for a folder, EINVAL for anything else that is no
// regular file).
int OpenRegularFileForReading(const std::string& hostPath);

enum class WriteTarget {
    Free,          // a write may go on (inside the game folder, or not in it as written)
    LinkOutside,   // the path names a symbolic link that leads out of the game folder, or nowhere
    FolderOutside, // a folder on the path leads out of the game folder: nothing may be written there
};

// How a write to a path (as it names the file here) stands to the game folder.
WriteTarget JudgeWriteTarget(const std::string& hostPath);

} // namespace Win32
