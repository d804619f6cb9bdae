#pragma once

// The journal of a zip file's extraction (DownloadZipStage.h) as text: the encoders of its records and
// the one reader of them, side by side. A journal is a file of the game folder, and a game folder comes
// from elsewhere (packed by a game maker, copied from another machine, restored from a backup), so the
// reader takes its text as any other input of a game: it checks every path and number of it here, and
// what the settling of an extraction is given is a plan checked whole, or a refusal.
//
// The text: one record a line, fields separated by tabs, paths relative to the journal's folder with
// "/" between names ("%" escapes "%", tab, CR and LF):
//   ZOLK ZIP JOURNAL 1 <tab> stamp <tab> time <tab> state   the first line: the stamp (16 hexadecimal
//       digits, those of the journal's name) names the stage and kept names, the time (nanoseconds)
//       orders journals, and the state is one letter changed in place: P planned (no entry in place),
//       C committed (every entry whole and on the disk: put in place, or taken back should one not go
//       in place), B going back, D done (every entry in place: what they replaced is let go)
//   E <tab> path          a file entry of the plan, in order (entry n is the n-th), as the archive names it
//   F <tab> path          a folder made (the download's before), or about to be made, where it stands
//   T <tab> path          a folder (where it stands, empty for the journal's own) in which a stage folder
//                         is made that the entries' paths do not lead to (through a link, or another
//                         letter case)
//   S <tab> n <tab> node <tab> size <tab> time <tab> crc <tab> place
//                         entry n staged: its file's node, size, modification time (nanoseconds) and
//                         content's CRC-32 (8 hexadecimal digits), and where it was staged (the folder
//                         where it stands, its links resolved, and the entry's name there)
// "Where it stands" is a path that leads to its folder name by name, without a link: the settling of a
// later run reaches every place by it, from the journal's folder, and follows no link.
//
// A path the reader takes names a place below the journal's folder in every spelling the file layer
// accepts (Win32FileNames.h): relative, each of its names neither empty nor "." or "..", without "\"
// (which the file layer takes as "/"), a control byte, a name of the player's own (a temporary, a name
// of an extraction), or a spelling that is not the one text of its bytes here.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The most file entries an extraction takes (g_ZipEntryLimit: a zip of more is refused), and so the most
// a journal names; of folders (made, and of stage folders) it names at most three times as many. A
// journal past either is refused, so that what a start holds of one stays bounded.
inline constexpr std::size_t ZipJournalEntryLimit = std::size_t{1} << 20;
inline constexpr std::size_t ZipJournalFolderLimit = 3 * ZipJournalEntryLimit;
// The largest journal a start reads; a larger one is refused unread.
inline constexpr std::uint64_t ZipJournalSizeLimit = std::uint64_t{256} << 20;
// The most entries and folders a journal's reader takes (tests lower them), and the most folders and
// bytes an extraction writes in its journal (ZipJournalWriteLimits): where its journal would pass them,
// an extraction stops, so that a start can always read the journal it leaves.
struct ZipJournalLimits {
    std::size_t Entries = ZipJournalEntryLimit;
    std::size_t Folders = ZipJournalFolderLimit;
    std::uint64_t Bytes = ZipJournalSizeLimit;
};
// What an extraction writes at the most in its journal (tests lower it).
extern ZipJournalLimits g_ZipJournalWriteLimits;

// The state of an extraction, its journal's first line's last letter.
enum class ZipJournalState : char { Planned = 'P', Committed = 'C', GoingBack = 'B', Done = 'D' };

// A file entry staged, as its record tells it.
struct ZipJournalStaged {
    std::uint64_t Node = 0;
    std::uint64_t Size = 0;
    std::int64_t Modified = 0; // nanoseconds since 1970
    std::uint32_t Crc = 0;
    std::string Place; // where it was staged: the folder where it stands and the entry's name there
    bool operator==(const ZipJournalStaged&) const = default;
};

// A journal read whole and checked.
struct ZipJournalPlan {
    std::string Stamp;
    std::uint64_t Time = 0;
    ZipJournalState State = ZipJournalState::Planned;
    std::vector<std::string> Entries;                    // the file entries' paths, in order
    std::vector<std::optional<ZipJournalStaged>> Staged; // for each entry, where told
    std::vector<std::string> Folders;                    // made, or about to be made, in order
    std::vector<std::string> StageFolders;               // the folders of stage folders told apart, once
    bool operator==(const ZipJournalPlan&) const = default;
};

// Why a journal's text is refused.
enum class ZipJournalRefusal {
    None,
    CutShort,        // its first line is not whole: a stop cut its making short, before it told anything
    NotAJournal,     // its first line is none of a journal's
    StampNotItsName, // the stamp of its first line is not the one of its name
    BadRecord,       // committed or after, a record after a line that is none (ZipJournalReader)
    PathRefused,     // a record names a path that names no place below the journal's folder (see above)
    NotTold,         // committed, going back or done, without every entry's staged file told
    TooLarge,        // it names more entries or folders than an extraction does (ZipJournalEntryLimit)
};

// True for a path a journal may name (decoded; the journal's own folder, empty, is not one).
bool IsZipJournalPath(std::string_view path);

// The records, each a whole line. A path given must be one IsZipJournalPath takes (the stage folder
// record's may be empty too): the journal's reader refuses any other.
std::string ZipJournalFirstLine(std::string_view stamp, std::uint64_t time, ZipJournalState state);
std::string ZipJournalEntryRecord(std::string_view path);
std::string ZipJournalFolderRecord(std::string_view path);
std::string ZipJournalStageFolderRecord(std::string_view path);
std::string ZipJournalStagedRecord(std::size_t entry, const ZipJournalStaged& staged);
// The whole text of a plan, its records in the order an extraction writes them.
std::string ZipJournalText(const ZipJournalPlan& plan);

// Reads a journal's text as it comes, a part at a time, in little memory beside the plan. Its lines are
// read in order; the last, without a line end, is a record cut short by a stop and is dropped; a line
// that is no record (a zero byte in it, or not a record's form) begins the journal's tail, what a stop
// left of its last part: a power loss may leave zeros, or bytes of another file's, where the size of the
// file grew on the disk before its bytes did. Planned, every part of the journal is on the disk before
// the step it tells is taken, so the tail, and whatever follows it, told nothing done yet: it is
// dropped. Committed, going back or done, nothing is appended after the journal's records are on the
// disk: a tail with a record after it is damage, and refuses the journal. A record that names a path it
// may not refuses the journal wherever it stands.
class ZipJournalReader {
public:
    // The journal named with stamp (the 16 hexadecimal digits of its name).
    explicit ZipJournalReader(std::string_view stamp, ZipJournalLimits limits = {});
    // Reads the next part: false once the journal is refused or no more of it is read.
    bool Read(std::string_view part);
    // The plan read (none when refused; Refusal() says why), once every part is read.
    std::optional<ZipJournalPlan> Finish();
    ZipJournalRefusal Refusal() const { return refusal_; }
    // The offset of the state letter, once the first line is read; 0 before.
    std::size_t StateOffset() const { return stateOffset_; }

private:
    void Line(std::string_view line);
    // Whether line is a record (taken into the plan where take is set); a path refused refuses.
    bool Record(std::string_view line, bool take);
    void Refuse(ZipJournalRefusal why);

    std::string stamp_;
    ZipJournalLimits limits_;
    std::string pending_; // the line read in part
    bool first_ = true;
    bool tail_ = false;  // its tail has begun
    bool ended_ = false; // no more of it is read
    bool stagedSeen_ = false;
    std::size_t stateOffset_ = 0;
    ZipJournalRefusal refusal_ = ZipJournalRefusal::None;
    ZipJournalPlan plan_;
};

// The journal's text read whole (ZipJournalReader): the plan, or none with *refusal (when given) why.
std::optional<ZipJournalPlan> ReadZipJournal(std::string_view text, std::string_view stamp,
                                             ZipJournalRefusal* refusal = nullptr,
                                             ZipJournalLimits limits = {});
// The time of the first line of a journal's beginning (its first bytes), by which journals are settled
// oldest first; none when it is no whole first line of a journal.
std::optional<std::uint64_t> ZipJournalTime(std::string_view beginning);
