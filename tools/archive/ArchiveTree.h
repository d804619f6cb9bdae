#pragma once

// The tree of a data archive as the archive tool sees it: names converted between the archive's
// name format and UTF-8, the walk over every member, and the extraction into a folder.

#include "VaArchive_Reader.h"
#include "VaChar.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace ArchiveTree {

// Converts a text between two formats (of any unit size; the text holds no terminator); false
// when a character has no form in the target.
bool ConvertName(const std::string& text, VaVor::CHAR_FORMAT from, VaVor::CHAR_FORMAT to, std::string* out);

// A name that can be one file or folder of an archive and of the folder it is extracted to: not
// empty, "." or "..", and without a separator, a drive colon, a zero or a control character
// (bytes below 0x20 and 0x7F).
bool IsPlainName(const std::string& name);

// A name or path as it is shown: control characters, and every byte above 0x7F when nonAscii
// (a name that is not UTF-8), written as \xNN.
std::string Escaped(const std::string& text, bool nonAscii = false);

struct MEMBER {
    std::string Path; // UTF-8, "/" between folders
    int Depth;        // folders above it in the archive (0 at the root)
    bool Directory;
    VaVor::ARCHIVE_FILE_ENTRY Entry;
    std::uint64_t EntryOffset;
    std::uint64_t DirectoryOffset;
};

// Called for each member, a folder before what it holds, with its name as UTF-8 (nullopt when the
// name has no form there); false stops the walk.
using MemberVisit = std::function<bool(const MEMBER& member, const std::optional<std::string>& name)>;

// Visits every member of the archive; false when a table cannot be read or a visit stops the walk.
bool WalkArchive(VaVor::ARCHIVE_STATE* state, const MemberVisit& visit);

// What an extraction asked of the file system: each call that looks up names counts the names
// of the path it is handed (a name inside an open folder counts one).
struct EXTRACT_COUNTS {
    std::uint64_t NameLookups = 0;
};

// Writes every member into outputFolder (made when missing). Each member is made inside the open
// folder of its parent by its one plain name and no link is followed, so nothing is written
// outside the folder and the work grows with the number of members, not with their depth. A file
// is written as a tool's output (ToolFiles::WriteNewFileAt): a new file that replaces what stands
// under its name (a file, a symbolic link, a FIFO, a hard link) without opening it, a character
// device written to as a stream; a folder or another special file in a file's place, and anything
// but a folder in a folder's place, is refused. What killed writes left in a folder a file is
// written to goes first. Messages go to the error output; false at the first failure.
bool ExtractArchive(VaVor::ARCHIVE_STATE* state, const std::string& outputFolder,
                    EXTRACT_COUNTS* counts = nullptr);

} // namespace ArchiveTree
