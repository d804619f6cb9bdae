// The stage of a zip file's extraction and its journal, and the settling at start-up of extractions
// that a run left unsettled (DownloadZipStage.h).

#include "interpreter/DownloadZipStage.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>
#include <utility>

namespace {

constexpr std::string_view JournalMark = "ZOLK ZIP JOURNAL 1";
constexpr char Planned = 'P';
constexpr char Committed = 'C';
constexpr char GoingBack = 'B';
constexpr char Done = 'D';
// How many times a journal's name is drawn again when the one drawn is taken.
constexpr int JournalNameAttempts = 16;
// Folders of staged entries an extraction holds open until it ends, at the most; the entries of
// further folders are reached again by their paths, and only while a path still leads to the folder
// the entry was staged in.
constexpr std::size_t StagedFoldersHeld = 256;
// No journal of an extraction comes near this size (a line for each entry and folder).
constexpr std::uint64_t JournalSizeLimit = std::uint64_t{1} << 30;

// The folders an extraction holds open at once: each takes three descriptors (the folder, its stage
// folder and the flush's own), and together they take half of what the process may open at the most,
// so that a low limit leaves the player its files.
std::size_t FoldersHeldAtMost() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return StagedFoldersHeld;
    return std::min<std::size_t>(StagedFoldersHeld, static_cast<std::size_t>(limit.rlim_cur) / 6);
}

ZipExtractionStepHook StepHook = nullptr;

void Reach(int pass, std::size_t entry, std::size_t chunk) {
    ReachZipExtractionStep({pass, entry, chunk});
}

// ---- The journal's text ----

std::string Escaped(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '%':
            escaped += "%25";
            break;
        case '\t':
            escaped += "%09";
            break;
        case '\n':
            escaped += "%0A";
            break;
        case '\r':
            escaped += "%0D";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of text with "%" and two hexadecimal digits turned back; false for a "%" without them.
bool Unescaped(std::string_view text, std::string* bytes) {
    bytes->clear();
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text[k] != '%') {
            *bytes += text[k];
            continue;
        }
        const int high = k + 1 < text.size() ? HexDigit(text[k + 1]) : -1;
        const int low = k + 2 < text.size() ? HexDigit(text[k + 2]) : -1;
        if (high < 0 || low < 0) return false;
        *bytes += static_cast<char>(high << 4 | low);
        k += 2;
    }
    return true;
}

std::vector<std::string_view> FieldsOf(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t tab; (tab = line.find('\t', start)) != std::string_view::npos; start = tab + 1)
        fields.push_back(line.substr(start, tab - start));
    fields.push_back(line.substr(start));
    return fields;
}

bool NumberOf(std::string_view text, std::uint64_t* number) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *number = value;
    return true;
}

// The stamp of a new journal: the 16 hexadecimal digits of a temporary name of the whole-file writes.
std::string NewStamp() {
    const std::string name = Win32::NewTemporaryName();
    return name.substr(name.size() - 16);
}

std::string StageFolderName(const std::string& stamp) {
    return std::string(ZipStagePrefix) + stamp;
}

std::string StageName(const std::string& stamp, std::size_t entry) {
    return std::string(ZipStagePrefix) + stamp + "-" + std::to_string(entry);
}

std::string KeptName(const std::string& stamp, std::size_t entry) {
    return std::string(ZipKeptPrefix) + stamp + "-" + std::to_string(entry);
}

// The part of path below base ("/" between names, none at either end): base is the journal's folder
// as the system names it (a backslash in it is a character of a name), and below it "\" separates
// folders as "/" does. Empty when path does not lie below base.
std::string RelativeTo(const std::string& base, const std::string& path) {
    if (!path.starts_with(base)) return {};
    const std::string below = ReplaceAllText(path.substr(base.size()), "\\", "/");
    // The names between the separators; repeated separators and "." name no folder of their own.
    std::string relative;
    std::size_t start = 0;
    while (start <= below.size()) {
        std::size_t end = below.find('/', start);
        if (end == std::string::npos) end = below.size();
        const std::string_view name = std::string_view(below).substr(start, end - start);
        if (!name.empty() && name != ".") relative.append(relative.empty() ? "" : "/").append(name);
        start = end + 1;
    }
    return relative;
}

// ---- The journal ----

} // namespace

// Where an entry's place is, while it is held: an open folder and the entry's name in it (the folder
// the entry's write holds, a link in its place that stays in the game folder followed, as the write
// followed it).
struct EntryPlace {
    EntryPlace() = default;
    ~EntryPlace() {
        if (OwnsStage && Stage >= 0) ::close(Stage);
    }
    EntryPlace(const EntryPlace&) = delete;
    EntryPlace& operator=(const EntryPlace&) = delete;

    std::optional<Win32::WriteFolder> Write; // when reached by its path
    int Folder = -1;
    std::string Name;
    // The extraction's stage folder in Folder, where the entry is staged and what it replaces is kept;
    // -1 where none stands.
    int Stage = -1;
    bool OwnsStage = false;
    // The folder's path where the entry's landing was judged as it was staged; empty where it was not.
    std::string JudgedIn;
};

// An extraction as its journal tells it, or as its stage holds it.
struct ZipPlan {
    std::string Stamp;
    std::vector<std::string> Targets; // relative to the journal's folder
    std::vector<StagedFile> Staged;   // for each entry
    // Reaches entry n's place: 0, or why it cannot be reached.
    std::function<int(std::size_t n, EntryPlace& place)> Place;
    // Every entry was staged by this run and its place is held: a staged file missing, or a place
    // out of reach, is a failure, not an entry in place or nothing to remove; and a staged file is
    // told by its device and node too.
    bool StagedHere = false;
};

// A journal file in its folder, held open and locked: made new by an extraction, or opened by the
// settling of one. Locked while it is held, so that a start (of another player in the folder) leaves an
// extraction under way alone.
class ZipJournal {
public:
    ZipJournal() = default;
    ~ZipJournal() { Close(); }
    ZipJournal(const ZipJournal&) = delete;
    ZipJournal& operator=(const ZipJournal&) = delete;

    // Makes a new journal in the folder (a path as it names the folder here) holding text, the first
    // line of which holds its state as its last letter; the journal and its name are on the disk before
    // it answers 0 (else errno's value, and no journal is left).
    int Make(const std::string& hostFolder, const std::string& text) {
        Close();
        folder_ = Win32::OpenFolderForWrites(hostFolder);
        if (folder_ < 0) return errno;
        for (int attempt = 0; attempt < JournalNameAttempts && file_ < 0; ++attempt) {
            name_ = std::string(ZipJournalPrefix) + NewStamp();
            do {
                file_ = ::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                 0600);
            } while (file_ < 0 && errno == EINTR);
            if (file_ < 0 && errno != EEXIST) break;
            if (file_ < 0) continue;
            // A start that took the journal, still empty, before the lock (one cut short as it was made,
            // as it seemed): another name. A file system without locks goes on unguarded.
            if (Lock(LOCK_EX) == 0 && !Named()) {
                ::close(file_);
                file_ = -1;
            }
        }
        if (file_ < 0) {
            const int error = errno;
            Close();
            return error;
        }
        stateAt_ = static_cast<off_t>(text.find('\n') - 1);
        end_ = 0;
        int error = Append(text);
        if (error == 0 && ::fsync(file_) != 0 && errno != EINVAL) error = errno;
        if (error == 0 && ::fsync(folder_) != 0 && errno != EINVAL) error = errno;
        if (error != 0) {
            Remove();
            return error;
        }
        return 0;
    }

    // Opens the journal name of the open folder (a regular file, never through a link), locks it and
    // reads it whole into *text: 0, or errno's value: EWOULDBLOCK for a journal an extraction under way
    // holds, ENOENT for one that went as it was locked, EFBIG for one past the size of any journal.
    int Open(int folder, const std::string& name, std::string* text) {
        Close();
        folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (folder_ < 0) return errno;
        name_ = name;
        do {
            file_ = ::openat(folder_, name_.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        } while (file_ < 0 && errno == EINTR);
        struct stat info {};
        if (file_ < 0 || ::fstat(file_, &info) != 0) return errno;
        if (!S_ISREG(info.st_mode)) return EINVAL;
        if (Lock(LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EWOULDBLOCK;
        if (!Named()) return ENOENT;
        if (static_cast<std::uint64_t>(info.st_size) > JournalSizeLimit) return EFBIG;
        ::fcntl(file_, F_SETFL, ::fcntl(file_, F_GETFL) & ~O_NONBLOCK);
        text->clear();
        char buffer[1 << 16];
        for (;;) {
            const ssize_t count = ::read(file_, buffer, sizeof buffer);
            if (count < 0 && errno == EINTR) continue;
            if (count < 0) return errno;
            if (count == 0) break;
            text->append(buffer, static_cast<std::size_t>(count));
            if (text->size() > JournalSizeLimit) return EFBIG;
        }
        end_ = static_cast<off_t>(text->size());
        const std::size_t firstEnd = text->find('\n');
        stateAt_ = firstEnd == std::string::npos || firstEnd == 0 ? -1 : static_cast<off_t>(firstEnd - 1);
        return 0;
    }

    // Adds text at the journal's end, whole or not at all (a write cut short is taken back), kept by the
    // system at once and on the disk by the next Sync (or state made lasting).
    int Append(std::string_view text) {
        if (file_ < 0) return EBADF;
        const off_t start = end_;
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t count = ::pwrite(file_, text.data() + done, text.size() - done, end_);
            if (count < 0 && errno == EINTR) continue;
            if (count <= 0) {
                const int error = count == 0 ? ENOSPC : errno;
                if (::ftruncate(file_, start) == 0) end_ = start;
                return error;
            }
            done += static_cast<std::size_t>(count);
            end_ += count;
        }
        return 0;
    }

    // Puts the journal on the disk: 0, or errno's value.
    int Sync() const {
        if (file_ < 0) return EBADF;
        return ::fdatasync(file_) == 0 || errno == EINVAL ? 0 : errno;
    }

    // Changes the state letter in place, and, where lasting is set, puts the journal (all of it) on the
    // disk before it answers: 0, or errno's value.
    int SetState(char state, bool lasting) {
        if (file_ < 0 || stateAt_ < 0) return EBADF;
        ssize_t count;
        do {
            count = ::pwrite(file_, &state, 1, stateAt_);
        } while (count < 0 && errno == EINTR);
        if (count != 1) return count == 0 ? ENOSPC : errno;
        return lasting ? Sync() : 0;
    }

    const std::string& Name() const { return name_; }

    // Removes the journal, while its name still names it.
    void Remove() {
        if (Named()) ::unlinkat(folder_, name_.c_str(), 0);
        Close();
    }

private:
    int Lock(int how) const {
        int locked;
        do {
            locked = ::flock(file_, how);
        } while (locked != 0 && errno == EINTR);
        return locked;
    }
    // The journal's name names the file held.
    bool Named() const {
        struct stat held {
        }, named{};
        return file_ >= 0 && ::fstat(file_, &held) == 0 &&
               ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }
    void Close() {
        if (file_ >= 0) ::close(file_);
        if (folder_ >= 0) ::close(folder_);
        file_ = folder_ = -1;
    }

    int folder_ = -1;
    int file_ = -1;
    std::string name_;
    off_t stateAt_ = -1;
    off_t end_ = 0;
};

// The folders an extraction changes, each put on the disk (its entries' names) once: at the end of a
// step of the extraction (its entries staged, put in place, put back). The folders are held open until
// then, up to a limit past which the one held longest is put on the disk at once.
class FolderFlush {
public:
    FolderFlush() = default;
    ~FolderFlush() { Finish(); }
    FolderFlush(const FolderFlush&) = delete;
    FolderFlush& operator=(const FolderFlush&) = delete;

    void Note(int folder) {
        struct stat info {};
        if (::fstat(folder, &info) != 0) return;
        // The entries of a folder mostly follow one another: the last first.
        for (auto held = held_.rbegin(); held != held_.rend(); ++held)
            if (held->Device == info.st_dev && held->Node == info.st_ino) return;
        if (!held_.empty() && held_.size() >= heldAtMost_) {
            Flush(held_.front());
            held_.erase(held_.begin());
        }
        // One that cannot be held is put on the disk at once.
        if (const int fd = ::fcntl(folder, F_DUPFD_CLOEXEC, 0); fd >= 0 && heldAtMost_ > 0)
            held_.push_back({fd, info.st_dev, info.st_ino});
        else if (fd >= 0)
            Flush({fd, info.st_dev, info.st_ino});
        else
            ::fsync(folder);
    }
    void Finish() {
        for (const Held& held : held_) Flush(held);
        held_.clear();
    }

private:
    struct Held {
        int Fd;
        dev_t Device;
        ino_t Node;
    };
    static void Flush(const Held& held) {
        ::fsync(held.Fd);
        ::close(held.Fd);
    }
    std::vector<Held> held_;
    std::size_t heldAtMost_ = FoldersHeldAtMost();
};

namespace {

// ---- The steps of one entry ----

// An entry of the open folder: 0 when it stands (*info what it is), ENOENT when nothing does, else
// errno's value.
int EntryAt(int folder, const std::string& name, struct stat* info) {
    return ::fstatat(folder, name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

bool SameEntry(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Renames from of the open folder fromFolder to to of the open folder toFolder (on one file system)
// where nothing stands under to.
int RenameToFreeName(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system that does not take the flag: nothing stood under to a moment ago.
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// Sets what stands in the place aside under kept in its stage folder: as a second name of it where the
// file system makes one, so that the place is never empty, else by renaming it.
int SetAside(const EntryPlace& place, const std::string& kept) {
    if (::linkat(place.Folder, place.Name.c_str(), place.Stage, kept.c_str(), 0) == 0) return 0;
    if (errno == EEXIST) return EEXIST;
    return RenameToFreeName(place.Folder, place.Name, place.Stage, kept);
}

// Opens the stage folder name of the open folder (never through a link), made first when make is set:
// the descriptor, or -1 with errno (ENOENT where none stands and none is made).
int OpenStageFolder(int folder, const std::string& name, bool make) {
    if (make && ::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    int held;
    do {
        held = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (held < 0 && errno == EINTR);
    if (held < 0 && errno == ELOOP) errno = ENOTDIR;
    return held;
}

// The place of a write by its path, with the stage folder of the extraction of stamp in its folder
// where one stands: 0, or why it cannot be held.
int HoldPlaceOf(const std::string& hostTarget, const std::string& stamp, EntryPlace& place) {
    const Win32::WriteFolder& write = place.Write.emplace(hostTarget, true);
    if (write.Folder() < 0)
        return write.Target() == Win32::WriteTarget::FolderOutside ? EACCES : write.Error();
    place.Folder = write.Folder();
    place.Name = write.Name();
    place.Stage = OpenStageFolder(place.Folder, StageFolderName(stamp), false);
    if (place.Stage < 0 && errno != ENOENT) return errno;
    place.OwnsStage = true;
    return 0;
}

struct Settling {
    bool Whole = false;                    // every entry is in place (else none is)
    std::size_t Failed = 0;                // the entry that could not be put in place
    int Error = 0;                         // and why (0: none failed)
    std::vector<EntryNotMoved> NotSettled; // the entries left as they stand, with why
    bool JournalKept = false;              // settled but for the journal's state: the journal stays
};

// An entry of the stage folder, as EntryAt: ENOENT where the place has no stage folder.
int StagedAt(const EntryPlace& place, const std::string& name, struct stat* info) {
    return place.Stage < 0 ? ENOENT : EntryAt(place.Stage, name, info);
}

StagedFile StagedFileOf(const struct stat& info) {
    return {true, static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                          info.st_mtim.tv_nsec)};
}

// Whether what stands (info, when found is set) is entry n's staged file: told by its device and node in
// the run that staged it, and by its size and modification time in a later one, where a file system may
// give a file other numbers (FUSE, FAT), within the coarsest clock of a file system's times (two seconds).
bool IsStagedFile(const ZipPlan& plan, std::size_t n, bool found, const struct stat& info) {
    const StagedFile& staged = plan.Staged[n];
    if (!found || !staged.Known || !S_ISREG(info.st_mode)) return false;
    const StagedFile standing = StagedFileOf(info);
    if (standing.Size != staged.Size) return false;
    if (plan.StagedHere)
        return standing.Device == staged.Device && standing.Node == staged.Node &&
               standing.Modified == staged.Modified;
    const std::int64_t apart = standing.Modified - staged.Modified;
    return apart >= -2000000000 && apart <= 2000000000;
}

// Whether entry n's staged file stands in its place (standing, when standingFound is set): the file
// there is its staged file (IsStagedFile), and its stage name (staged, when stagedFound is set) stands
// for no other file. A stage name that still stands means the entry is not in place: in a later run an
// earlier entry's file of one place (a name given again) may be of the same size and time.
bool StandsInPlace(const ZipPlan& plan, std::size_t n, bool standingFound, const struct stat& standing,
                   bool stagedFound, const struct stat& staged) {
    return IsStagedFile(plan, n, standingFound, standing) && (!stagedFound || SameEntry(staged, standing));
}

// Puts staged entry n in place: what stands in its place is set aside under its kept name first,
// unless something is kept already. An entry whose staged file stands in its place (StandsInPlace) is
// there already (its stage name, where it stands too as a second name of it, goes). A staged file found
// nowhere is a failure.
int PutInPlace(const ZipPlan& plan, std::size_t n, FolderFlush& flush) {
    EntryPlace place;
    if (const int error = plan.Place(n, place)) return error;
    const std::string stage = StageName(plan.Stamp, n), kept = KeptName(plan.Stamp, n);
    struct stat staged {
    }, standing{}, keptInfo{};
    const int stagedError = StagedAt(place, stage, &staged);
    if (stagedError != 0 && stagedError != ENOENT) return stagedError;
    const int standingError = EntryAt(place.Folder, place.Name, &standing);
    if (standingError != 0 && standingError != ENOENT) return standingError;
    if (StandsInPlace(plan, n, standingError == 0, standing, stagedError == 0, staged)) {
        if (stagedError == 0 && ::unlinkat(place.Stage, stage.c_str(), 0) != 0) return errno;
        return 0;
    }
    // Only the file staged: whatever else stood under the name would be put in the game's place.
    if (!IsStagedFile(plan, n, stagedError == 0, staged)) return stagedError == 0 ? EINVAL : ENOENT;
    // Judged as it stands, before a second name of what stands there is made: judged as it was staged,
    // again only where its folder has moved since or the game's own names lead elsewhere (Commit; what
    // stands under the name is replaced by a rename, never written through).
    if (place.JudgedIn.empty() || Win32::PathOfOpenFolder(place.Folder) != place.JudgedIn) {
        if (const int refused = Win32::JudgeLanding(place.Folder, place.Name, Win32::LandingKind::File))
            return refused;
    }
    if (standingError == 0) {
        if (S_ISDIR(standing.st_mode)) return EISDIR;
        if (const int keptError = EntryAt(place.Stage, kept, &keptInfo); keptError == ENOENT) {
            if (const int error = SetAside(place, kept)) return error;
        } else if (keptError != 0) {
            return keptError;
        }
    }
    Reach(3, n, 2);
    if (::renameat(place.Stage, stage.c_str(), place.Folder, place.Name.c_str()) != 0) return errno;
    flush.Note(place.Folder);
    flush.Note(place.Stage);
    return 0;
}

// Takes entry n out of its place again and puts what it replaced back (from its kept name). Only the
// entry's own staged file is taken out of the place: it takes its stage name first (as a second name
// where the file system makes one, so that the place never stands empty, and a link in the game folder
// that leads there never leads nowhere), and only then goes from the place, replaced by what it
// replaced or removed. A kept file goes back only into a place that holds nothing else: one that holds
// a file of another's (a later download's, say) stays, and the kept file with it (EEXIST).
int PutBack(const ZipPlan& plan, std::size_t n, FolderFlush& flush) {
    EntryPlace place;
    if (const int error = plan.Place(n, place)) return error;
    // Going back, every entry was staged: its place's folder holds the stage folder.
    if (place.Stage < 0) return ENOENT;
    const std::string stage = StageName(plan.Stamp, n), kept = KeptName(plan.Stamp, n);
    struct stat staged {
    }, standing{}, keptInfo{};
    int standingError = EntryAt(place.Folder, place.Name, &standing);
    if (standingError != 0 && standingError != ENOENT) return standingError;
    const int keptError = EntryAt(place.Stage, kept, &keptInfo);
    if (keptError != 0 && keptError != ENOENT) return keptError;
    const int stagedError = EntryAt(place.Stage, stage, &staged);
    if (stagedError != 0 && stagedError != ENOENT) return stagedError;
    if (StandsInPlace(plan, n, standingError == 0, standing, stagedError == 0, staged)) {
        if (stagedError == ENOENT) {
            if (::linkat(place.Folder, place.Name.c_str(), place.Stage, stage.c_str(), 0) != 0) {
                if (const int error = RenameToFreeName(place.Folder, place.Name, place.Stage, stage))
                    return error;
                standingError = ENOENT;
            }
            flush.Note(place.Stage);
        }
        Reach(5, n, 1);
        if (keptError == ENOENT) {
            // Nothing was set aside: the entry's own name in its place goes.
            if (standingError == 0 && ::unlinkat(place.Folder, place.Name.c_str(), 0) != 0 && errno != ENOENT)
                return errno;
            flush.Note(place.Folder);
            return 0;
        }
    } else if (keptError == ENOENT) {
        return 0;
    } else if (standingError == 0) {
        // Set aside as a second name and never replaced: the place holds it still.
        if (SameEntry(standing, keptInfo)) return ::unlinkat(place.Stage, kept.c_str(), 0) == 0 ? 0 : errno;
        return EEXIST;
    }
    if (::renameat(place.Stage, kept.c_str(), place.Folder, place.Name.c_str()) != 0) return errno;
    flush.Note(place.Folder);
    flush.Note(place.Stage);
    return 0;
}

// Whether a failure to reach a place, settling a run's extraction, means that it holds nothing of the
// extraction's: its folder gone, or a link out of the game folder now.
bool PlaceGone(const ZipPlan& plan, int error) {
    return !plan.StagedHere && (error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES);
}

// Removes the entry name (entry n's staged or kept file) from the stage folder of entry n's place; a
// folder under the name is no file of the extraction's and stays.
int RemoveStaged(const ZipPlan& plan, std::size_t n, const std::string& name) {
    EntryPlace place;
    if (const int error = plan.Place(n, place)) return PlaceGone(plan, error) ? 0 : error;
    struct stat info {};
    if (const int error = StagedAt(place, name, &info)) return error == ENOENT ? 0 : error;
    if (S_ISDIR(info.st_mode)) return EISDIR;
    return ::unlinkat(place.Stage, name.c_str(), 0) == 0 || errno == ENOENT ? 0 : errno;
}

// Removes the stage folders of the entries' places, once every staged and kept file has gone from
// them: each while it is still the folder held, and empty (one that holds anything stays, said).
void RemoveStageFolders(const ZipPlan& plan, Settling& settling) {
    Reach(7, 0, 0);
    std::vector<std::pair<dev_t, ino_t>> removed;
    const std::string name = StageFolderName(plan.Stamp);
    for (std::size_t n = 0; n < plan.Targets.size(); ++n) {
        EntryPlace place;
        if (const int error = plan.Place(n, place); error != 0 || place.Stage < 0) {
            if (error != 0 && !PlaceGone(plan, error) && error != ENOENT)
                settling.NotSettled.push_back({plan.Targets[n], error});
            continue;
        }
        struct stat held {
        }, named{};
        if (::fstat(place.Stage, &held) != 0) continue;
        const std::pair<dev_t, ino_t> identity{held.st_dev, held.st_ino};
        if (std::find(removed.begin(), removed.end(), identity) != removed.end()) continue;
        removed.push_back(identity);
        if (EntryAt(place.Folder, name, &named) != 0 || !SameEntry(held, named)) continue;
        if (::unlinkat(place.Folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            settling.NotSettled.push_back({plan.Targets[n], errno});
    }
}

// ---- Settling ----

// Removes every staged file of an extraction not committed.
void RemoveEveryStaged(const ZipPlan& plan, Settling& settling) {
    for (std::size_t n = 0; n < plan.Targets.size(); ++n) {
        Reach(6, n, 0);
        if (const int error = RemoveStaged(plan, n, StageName(plan.Stamp, n)))
            settling.NotSettled.push_back({plan.Targets[n], error});
    }
    RemoveStageFolders(plan, settling);
}

// Takes back every entry of a committed extraction, the last first; then, once every one is back and
// the journal says so (planned again: no entry in place), removes the staged files. While an entry is
// not back, its staged file tells that it is not in place, so none goes before.
void PutEveryEntryBack(const ZipPlan& plan, ZipJournal& journal, Settling& settling) {
    FolderFlush flush;
    for (std::size_t n = plan.Targets.size(); n-- > 0;) {
        Reach(5, n, 0);
        if (const int error = PutBack(plan, n, flush))
            settling.NotSettled.push_back({plan.Targets[n], error});
    }
    flush.Finish();
    if (!settling.NotSettled.empty()) return;
    // Planned again: no entry is in place. Lost to a power loss, the state is going back still, and a
    // later settling goes back again, which changes nothing, and then removes the staged files.
    if (journal.SetState(Planned, false) != 0) {
        settling.JournalKept = true;
        return;
    }
    RemoveEveryStaged(plan, settling);
}

// Lets go of what the entries of a completed extraction replaced, once the journal says that every
// one is in place (done: nothing is taken back any more).
void LetGoOfEveryKept(const ZipPlan& plan, ZipJournal& journal, Settling& settling) {
    // Lost to a power loss, the state is committed still, and a later settling finds every entry in
    // place and lets go then.
    if (journal.SetState(Done, false) != 0) {
        settling.JournalKept = true;
        return;
    }
    for (std::size_t n = 0; n < plan.Targets.size(); ++n) {
        Reach(4, n, 0);
        if (const int error = RemoveStaged(plan, n, KeptName(plan.Stamp, n)))
            settling.NotSettled.push_back({plan.Targets[n], error});
    }
    RemoveStageFolders(plan, settling);
}

// Settles an extraction in the state its journal gives: one planned is taken back (its staged files
// removed); one committed is completed (every entry put in place, in order, and what they replaced let
// go), or, when an entry cannot be put in place, taken back (the journal's state going back first);
// one going back is taken back; one done lets go of what its entries replaced.
Settling Settle(const ZipPlan& plan, char state, ZipJournal& journal) {
    Settling settling;
    switch (state) {
    case Planned:
        RemoveEveryStaged(plan, settling);
        return settling;
    case Done:
        settling.Whole = true;
        LetGoOfEveryKept(plan, journal, settling);
        return settling;
    case Committed: {
        FolderFlush flush;
        std::size_t n = 0;
        for (; n < plan.Targets.size(); ++n) {
            Reach(3, n, 1);
            settling.Error = PutInPlace(plan, n, flush);
            if (settling.Error != 0) break;
        }
        flush.Finish();
        if (settling.Error == 0) {
            settling.Whole = true;
            LetGoOfEveryKept(plan, journal, settling);
            return settling;
        }
        settling.Failed = n;
        // Should the state not change, a later settling completes the extraction instead: every step
        // of putting an entry in place can be taken again after a step back.
        journal.SetState(GoingBack, false);
        break;
    }
    default:
        break;
    }
    PutEveryEntryBack(plan, journal, settling);
    return settling;
}

// The folder's path here for a path below it.
std::string HostPathBelow(const std::string& base, const std::string& relative) {
    return Win32::HostFilePath(base + relative);
}

// A path a journal may name: relative, below its folder, without "." or ".." parts.
bool NamesBelow(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        start = end + 1;
    }
    return true;
}

// A journal read: its plan, its state and the folders it made; false for a text that is no journal or
// names a path outside its folder (a journal's last line, cut short by a stop, is no record).
struct ReadJournal {
    std::uint64_t Time = 0;
    char State = Planned;
    ZipPlan Plan;
    std::vector<std::string> Folders; // made, or about to be made, in order
};

bool ParseJournal(const std::string& text, const std::string& base, ReadJournal* journal) {
    std::size_t start = 0;
    bool first = true;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::vector<std::string_view> fields =
            FieldsOf(std::string_view(text).substr(start, end - start));
        if (first) {
            first = false;
            if (fields.size() != 4 || fields[0] != JournalMark || fields[1].size() != 16 ||
                !std::all_of(fields[1].begin(), fields[1].end(), [](char c) { return HexDigit(c) >= 0; }) ||
                !NumberOf(fields[2], &journal->Time) || fields[3].size() != 1 ||
                std::string_view("PCBD").find(fields[3][0]) == std::string_view::npos)
                return false;
            journal->Plan.Stamp = fields[1];
            journal->State = fields[3][0];
            continue;
        }
        if (fields[0] == "S") {
            // Entry n staged: its file's node, size and modification time.
            std::uint64_t entry = 0, modified = 0;
            StagedFile staged{true};
            if (fields.size() != 5 || !NumberOf(fields[1], &entry) || entry >= journal->Plan.Targets.size() ||
                !NumberOf(fields[2], &staged.Node) || !NumberOf(fields[3], &staged.Size) ||
                !NumberOf(fields[4], &modified) || modified > static_cast<std::uint64_t>(INT64_MAX))
                return false;
            staged.Modified = static_cast<std::int64_t>(modified);
            journal->Plan.Staged[entry] = staged;
            continue;
        }
        std::string path;
        if (fields.size() < 2 || !Unescaped(fields[1], &path) || !NamesBelow(path)) return false;
        if (fields[0] == "E" && fields.size() == 2) {
            journal->Plan.Targets.push_back(path);
            journal->Plan.Staged.emplace_back();
        } else if (fields[0] == "F" && fields.size() == 2) {
            journal->Folders.push_back(path);
        } else {
            return false;
        }
    }
    if (first) return false;
    // Committed, every entry was staged and its file told: a journal that does not tell one cannot be
    // settled by telling files apart.
    return journal->State == Planned || std::all_of(journal->Plan.Staged.begin(), journal->Plan.Staged.end(),
                                                    [](const StagedFile& staged) { return staged.Known; });
}

// A journal whose making a stop cut short before its first line was whole: its text is empty or the
// beginning of a first line. Nothing was staged for it, as nothing is before the journal is whole on the
// disk.
bool MakingCutShort(std::string_view text) {
    if (text.find('\n') != std::string_view::npos) return false;
    return text.size() <= JournalMark.size() ? JournalMark.starts_with(text) : text.starts_with(JournalMark);
}

// Removes the folders a journal was to make that stand empty, the last first: made by the extraction
// (each was missing as it was journaled), and holding nothing, they are nothing of anyone's. Their
// identity is not told apart: a file system may give a folder other numbers from one run to the next.
void RemoveJournalFolders(const std::string& base, const std::vector<std::string>& folders) {
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder)
        Win32::RemoveDirectoryA(HostPathBelow(base, *folder).c_str());
}

std::string FolderRecord(const std::string& path) {
    return "F\t" + Escaped(path) + "\n";
}

} // namespace

// ---- The stage ----

ZipStage::ZipStage(const std::string& destinationFolder, std::vector<DownloadMadeFolder>* madeFolders)
    : base_(!g_GameFolder.empty() && destinationFolder.starts_with(g_GameFolder) ? g_GameFolder
                                                                                 : destinationFolder),
      madeFolders_(madeFolders != nullptr ? madeFolders : &ownFolders_), heldAtMost_(FoldersHeldAtMost()),
      journal_(std::make_unique<ZipJournal>()), flush_(std::make_unique<FolderFlush>()) {}

ZipStage::~ZipStage() {
    TakeBack();
    for (const HeldFolder& folder : heldFolders_) {
        ::close(folder.Fd);
        ::close(folder.Stage);
    }
}

int ZipStage::Begin(const std::vector<std::string>& paths) {
    stamp_ = NewStamp();
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto time =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    std::string text =
        std::string(JournalMark) + "\t" + stamp_ + "\t" + std::to_string(time) + "\t" + Planned + "\n";
    for (const DownloadMadeFolder& folder : *madeFolders_) {
        const std::string path = RelativeTo(base_, folder.Path);
        if (!path.empty()) text += FolderRecord(path);
    }
    targets_.clear();
    hostTargets_.assign(paths.size(), {});
    staged_.assign(paths.size(), {});
    for (const std::string& path : paths) {
        std::string target = RelativeTo(base_, path);
        // Only a path the journal can name again is staged.
        if (!NamesBelow(target)) return ENOENT;
        text += "E\t" + Escaped(target) + "\n";
        targets_.push_back(std::move(target));
    }
    if (const int error = journal_->Make(Win32::HostFilePath(base_), text)) return error;
    ownPlaces_ = GameOwnPlacesNow();
    settled_ = false;
    return 0;
}

FileWriteResult ZipStage::MakeFolders(const std::string& path, int* notMade) {
    // The folders about to be made are journaled first, on the disk, so that a stop right after one
    // was made (a power loss too) still finds it: only where a folder on the path is missing (rarely:
    // most entries go into folders that stand).
    const std::size_t last = path.find_last_of("/\\");
    if (last != std::string::npos && last > 0 && !PathExists(path.substr(0, last))) {
        std::string records;
        for (std::size_t k = 1; k < path.size(); ++k) {
            if (path[k] != '\\' && path[k] != '/') continue;
            const std::string folder = path.substr(0, k);
            const std::string below = RelativeTo(base_, folder);
            if (below.empty() || PathExists(folder)) continue;
            records += FolderRecord(below);
        }
        int error = records.empty() ? 0 : journal_->Append(records);
        if (error == 0 && !records.empty()) error = journal_->Sync();
        if (error != 0) {
            *notMade = error;
            return WriteFailure(error);
        }
    }
    Win32::SetLastError(Win32::ERROR_SUCCESS);
    *notMade = CreatePathFolders(path, madeFolders_);
    return *notMade == 0 ? FileWriteResult::Written : PlatformWriteFailure(path);
}

FileWriteResult ZipStage::Stage(std::size_t index, const std::function<bool(int file)>& fill, int* error) {
    *error = 0;
    const auto failure = [error](int reason) {
        *error = reason;
        return WriteFailure(reason);
    };
    // Looked up as it stands now, its folders made: an earlier entry may have made one of them under
    // another letter case.
    const std::string& host = hostTargets_[index] = HostPathBelow(base_, targets_[index]);
    if (host.empty()) return FileWriteResult::Failed;
    // The folder judged is the folder written: its entries are reached by name, never through a link.
    const Win32::WriteFolder place(host, true);
    if (place.Target() == Win32::WriteTarget::FolderOutside) return FileWriteResult::LeavesGameFolder;
    if (place.Folder() < 0) return failure(place.Error());
    StagedPlace staged;
    staged.Name = place.Name();
    struct stat folder {};
    if (::fstat(place.Folder(), &folder) != 0) return failure(errno);
    staged.Device = static_cast<std::uint64_t>(folder.st_dev);
    staged.Node = static_cast<std::uint64_t>(folder.st_ino);
    // The folder and its stage folder are held once for all their entries (the entries of a folder
    // mostly follow one another: the last first); past the limit, the stage folder only for this one.
    for (std::size_t k = heldFolders_.size(); k-- > 0 && staged.Held < 0;) {
        if (heldFolders_[k].Device == staged.Device && heldFolders_[k].Node == staged.Node)
            staged.Held = static_cast<int>(k);
    }
    int stage = staged.Held >= 0 ? heldFolders_[static_cast<std::size_t>(staged.Held)].Stage : -1;
    if (stage < 0) {
        stage = OpenStageFolder(place.Folder(), StageFolderName(stamp_), true);
        if (stage < 0) {
            const int reason = errno;
            // A stage folder made but not opened (a link swapped in at once) goes with the others'.
            staged_[index] = std::move(staged);
            return failure(reason);
        }
        const int held = heldFolders_.size() < heldAtMost_ ? ::fcntl(place.Folder(), F_DUPFD_CLOEXEC, 0) : -1;
        if (held >= 0) {
            heldFolders_.push_back({held, stage, staged.Device, staged.Node});
            staged.Held = static_cast<int>(heldFolders_.size() - 1);
        }
    }
    int written = Win32::StageEntryWhole(place, stage, StageName(stamp_, index), fill);
    // The file staged, told in the journal as the extraction commits, so that a later run takes out of a
    // place only this file.
    struct stat file {};
    if (written == 0 && ::fstatat(stage, StageName(stamp_, index).c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        written = errno;
    if (written == 0) {
        // Judged where it lands once its content is whole, so that the commit takes little more than
        // the renames (the folder's path told first: one moved as it is judged is judged again).
        staged.JudgedIn = Win32::PathOfOpenFolder(place.Folder());
        written = Win32::JudgeLanding(place.Folder(), place.Name(), Win32::LandingKind::File);
    }
    if (written == 0) staged.File = StagedFileOf(file);
    if (staged.Held < 0) ::close(stage);
    // Where it was staged, or was to be: its stage folder goes with the others'.
    if (written != 0) {
        staged_[index] = std::move(staged);
        return failure(written);
    }
    flush_->Note(place.Folder());
    flush_->Note(stage);
    // A name that no entry of the folder has yet, but an earlier entry of the archive staged there
    // has without regard to case, is that entry's place, as it will be once that entry is in place.
    std::string folded = staged.Name;
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    struct stat standing {};
    const auto [named, first] = stagedNames_.try_emplace({staged.Device, staged.Node, folded}, staged.Name);
    if (!first && named->second != staged.Name && hostTargets_[index].ends_with("/" + staged.Name) &&
        ::fstatat(place.Folder(), staged.Name.c_str(), &standing, AT_SYMLINK_NOFOLLOW) != 0) {
        hostTargets_[index].replace(hostTargets_[index].size() - staged.Name.size(), staged.Name.size(),
                                    named->second);
        staged.Name = named->second;
    }
    staged_[index] = std::move(staged);
    return FileWriteResult::Written;
}

ZipPlan ZipStage::PlanOfStage(bool stagedHere) const {
    std::vector<StagedFile> files;
    for (const StagedPlace& staged : staged_) files.push_back(staged.File);
    return {stamp_, targets_, std::move(files),
            [this](std::size_t n, EntryPlace& place) {
                const StagedPlace& staged = staged_[n];
                // Not staged: nothing of it stands anywhere.
                if (staged.Name.empty()) return ENOENT;
                if (staged.Held >= 0) {
                    const HeldFolder& held = heldFolders_[static_cast<std::size_t>(staged.Held)];
                    place.Folder = held.Fd;
                    place.Stage = held.Stage;
                    place.Name = staged.Name;
                    place.JudgedIn = staged.JudgedIn;
                    return 0;
                }
                if (const int error = HoldPlaceOf(hostTargets_[n], stamp_, place)) return error;
                place.JudgedIn = staged.JudgedIn;
                struct stat folder {};
                if (::fstat(place.Folder, &folder) != 0) return errno;
                // The folder staged in, moved or replaced since, is out of reach.
                return static_cast<std::uint64_t>(folder.st_dev) == staged.Device &&
                               static_cast<std::uint64_t>(folder.st_ino) == staged.Node &&
                               place.Name == staged.Name
                           ? 0
                           : ENOENT;
            },
            stagedHere};
}

bool ZipStage::Commit(std::size_t* failed, int* error, std::vector<EntryNotMoved>* notPutBack) {
    flush_->Finish();
    // The staged files, told at once and on the disk before the state that needs them: told as each
    // was staged, each record would go to the disk again with every staged file put there.
    std::string told;
    for (std::size_t n = 0; n < staged_.size(); ++n) {
        const StagedFile& file = staged_[n].File;
        told += "S\t" + std::to_string(n) + "\t" + std::to_string(file.Node) + "\t" +
                std::to_string(file.Size) + "\t" + std::to_string(file.Modified) + "\n";
    }
    int notCommitted = journal_->Append(told);
    if (notCommitted == 0) notCommitted = journal_->Sync();
    // On the disk, every entry is whole; from here on a stop completes the extraction.
    if (notCommitted == 0) notCommitted = journal_->SetState(Committed, true);
    if (notCommitted != 0) {
        *failed = targets_.size();
        *error = notCommitted;
        return false;
    }
    settled_ = true;
    // One of the game's own names that leads elsewhere now (made a link into a folder staged in) may
    // make a place its own file that was none as it was staged: every entry is judged again.
    if (GameOwnPlacesNow() != ownPlaces_)
        for (StagedPlace& staged : staged_) staged.JudgedIn.clear();
    Settling settling = Settle(PlanOfStage(true), Committed, *journal_);
    // What is left for the next start to settle keeps the journal.
    const bool settled = settling.NotSettled.empty() && !settling.JournalKept;
    if (settling.Whole) {
        if (settled) journal_->Remove();
        return true;
    }
    *failed = settling.Failed;
    *error = settling.Error;
    if (settling.NotSettled.empty()) RemoveMadeFolders();
    if (settled) journal_->Remove();
    *notPutBack = std::move(settling.NotSettled);
    return false;
}

void ZipStage::TakeBack() {
    if (settled_) return;
    settled_ = true;
    flush_->Finish();
    Settling settling;
    RemoveEveryStaged(PlanOfStage(false), settling);
    RemoveMadeFolders();
    if (settling.NotSettled.empty()) journal_->Remove();
}

void ZipStage::RemoveMadeFolders() {
    for (auto folder = madeFolders_->rbegin(); folder != madeFolders_->rend(); ++folder)
        Win32::RemoveFolderOfIdentity(folder->Path.c_str(), folder->Made);
}

// ---- Settling at start-up ----

std::string SettleInterruptedDownloads(const std::string& folder) {
    const int held = Win32::OpenFolderForWrites(Win32::HostFilePath(folder));
    if (held < 0) return {};
    // The journals, settled oldest first.
    std::vector<std::string> names;
    if (const int listed = ::openat(held, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); listed >= 0) {
        if (DIR* listing = ::fdopendir(listed)) {
            while (const dirent* entry = ::readdir(listing))
                if (IsZipJournalName(entry->d_name)) names.emplace_back(entry->d_name);
            ::closedir(listing);
        } else {
            ::close(listed);
        }
    }
    std::vector<EntryNotMoved> notSettled;
    struct Held {
        std::unique_ptr<ZipJournal> Journal;
        ReadJournal Read;
    };
    std::vector<Held> journals;
    for (const std::string& name : names) {
        Held journal{std::make_unique<ZipJournal>(), {}};
        std::string text;
        const int error = journal.Journal->Open(held, name, &text);
        // A power loss may leave zeros where the size of a journal grew on the disk before the bytes of
        // its last record did: it is read up to them. A record is on the disk before what it tells is
        // done, so the one lost told nothing done yet.
        if (const std::size_t zeros = text.find('\0'); zeros != std::string::npos) text.resize(zeros);
        if (error != 0) {
            // Another player's extraction under way, or one that has just ended, is its own.
            if (error != EWOULDBLOCK && error != ENOENT) notSettled.push_back({name, error});
        } else if (MakingCutShort(text)) {
            journal.Journal->Remove();
        } else if (!ParseJournal(text, folder, &journal.Read)) {
            notSettled.push_back({name, EINVAL});
        } else {
            journals.push_back(std::move(journal));
        }
    }
    std::sort(journals.begin(), journals.end(),
              [](const Held& a, const Held& b) { return a.Read.Time < b.Read.Time; });
    for (Held& journal : journals) {
        ZipPlan& plan = journal.Read.Plan;
        plan.Place = [&plan, &folder](std::size_t n, EntryPlace& place) {
            return HoldPlaceOf(HostPathBelow(folder, plan.Targets[n]), plan.Stamp, place);
        };
        const Settling settling = Settle(plan, journal.Read.State, *journal.Journal);
        if (!settling.NotSettled.empty()) {
            notSettled.insert(notSettled.end(), settling.NotSettled.begin(), settling.NotSettled.end());
            continue;
        }
        if (!settling.Whole) RemoveJournalFolders(folder, journal.Read.Folders);
        if (!settling.JournalKept) journal.Journal->Remove();
    }
    // The bodies of downloads that a stop left in the folder.
    Win32::RemoveTemporaryLeftovers(held);
    ::close(held);
    return SayEntriesWithWhy(
        notSettled,
        TranslateUiText(u"中断されたZIPファイルの展開の「%s」を片付けられないため、そのままにします"),
        TranslateUiText(
            u"中断されたZIPファイルの展開の%d個の項目を片付けられないため、そのままにします: %s"));
}

void ReachZipExtractionStep(const ZipExtractionStep& step) {
    if (StepHook != nullptr) StepHook(step);
}

void SetZipExtractionStepHook(ZipExtractionStepHook hook) {
    StepHook = hook;
}
