// The stage of a zip file's extraction (DownloadZipStage.h): its entries staged, committed or taken
// back, and the settling of an extraction in the state its journal gives, which the start-up's
// settling of the journals a run left shares (DownloadZipSettle.cpp, DownloadZipStageInternal.h).

#include "interpreter/DownloadZipStage.h"
#include "interpreter/DownloadZipStageInternal.h"

#include "core/RunValues.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"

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
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <unordered_map>
#include <utility>

using namespace ZipStageDetail;

namespace {

// How many times a journal's name is drawn again when the one drawn is taken.
constexpr int JournalNameAttempts = 16;
// Folders of staged entries an extraction holds open until it ends, at the most; the entries of
// further folders are reached again by their paths, and only while a path still leads to the folder
// the entry was staged in.
constexpr std::size_t StagedFoldersHeld = 256;
// Descriptors an extraction keeps in reserve from its beginning, let go as it commits or is taken back,
// so that it can always be settled, however few the rest of the process leaves it; or sooner, where
// the extraction finds none left for an entry once it holds no folder (it needs no more to commit).
constexpr int ReservedDescriptors = 4;
// How many times an entry's place is set aside again where something is written into it between its
// setting aside and the entry's rename (on a file system that exchanges no entries).
constexpr int PlaceAttempts = 8;

bool NoDescriptorLeft(int error) {
    return error == EMFILE || error == ENFILE;
}

// The descriptors the process may still open: its limit less those it holds now.
std::size_t DescriptorsFree() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    const auto most = static_cast<std::size_t>(limit.rlim_cur);
    DIR* listing = ::opendir("/proc/self/fd");
    // None left even for the listing: none free.
    if (listing == nullptr) return NoDescriptorLeft(errno) ? 0 : most / 2;
    std::size_t open = 0;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.') ++open;
    ::closedir(listing);
    // The listing's own is free again.
    open = open > 0 ? open - 1 : 0;
    return most > open ? most - open : 0;
}

// The folders an extraction holds open at once: each takes three descriptors (the folder, its stage
// folder and the flush's own), and together they take half of those the process may still open as
// the extraction begins, so that the player keeps the rest (its files, sounds and fonts, whatever it
// holds already). Holding is a speed-up only: a folder not held is reached again by its path.
std::size_t FoldersHeldAtMost() {
    const std::size_t free = DescriptorsFree();
    return free == SIZE_MAX ? StagedFoldersHeld : std::min(StagedFoldersHeld, free / 6);
}

// Why nothing is written at the entry name of the open folder where the journal cannot name the place
// as it stands (a name on the folder's path that no journal takes: a control character, a backslash, a
// name of the player's own): as the judgement of written names refuses it where it lands, else as a
// place no journal may name (EINVAL), never as one that is missing.
int UnnamedPlace(int folder, const std::string& name, Win32::LandingKind kind) {
    const int refused = Win32::JudgeLanding(folder, name, kind);
    return refused != 0 ? refused : EINVAL;
}

ZipExtractionStepHook StepHook = nullptr;

void Reach(ZipStep step, std::size_t entry, std::size_t point) {
    ReachZipExtractionStep({step, entry, point});
}

// The stamp of a new journal: the 16 hexadecimal digits of a temporary name of the whole-file writes.
std::string NewStamp() {
    const std::string name = Win32::NewTemporaryName();
    return name.substr(name.size() - 16);
}

std::string KeptName(const std::string& stamp, std::size_t entry) {
    return std::string(ZipKeptPrefix) + stamp + "-" + std::to_string(entry);
}

// The note of the folder of record number record, in the stage folder of the folder that holds it: the
// stage name after those of the file entries.
std::string NoteName(const std::string& stamp, std::size_t entries, std::size_t record) {
    return StageName(stamp, entries + record);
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

// A journal's path with name added below it.
std::string Below(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

} // namespace

// ---- Names and entries ----

namespace ZipStageDetail {

std::string StageFolderName(const std::string& stamp) {
    return std::string(ZipStagePrefix) + stamp;
}

std::string StageName(const std::string& stamp, std::size_t entry) {
    return std::string(ZipStagePrefix) + stamp + "-" + std::to_string(entry);
}

int OpenAt(int folder, const std::string& name, int flags) {
    int opened;
    do {
        opened = ::openat(folder, name.c_str(), flags | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    return opened;
}

int EntryAt(int folder, const std::string& name, struct stat* info) {
    return ::fstatat(folder, name.c_str(), info, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int OpenStageFolder(int folder, const std::string& name, bool make) {
    if (make && ::mkdirat(folder, name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int held = OpenAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (held < 0 && errno == ELOOP) errno = ENOTDIR;
    return held;
}

int StagedAt(const EntryPlace& place, const std::string& name, struct stat* info) {
    return place.Stage < 0 ? ENOENT : EntryAt(place.Stage, name, info);
}

} // namespace ZipStageDetail

// ---- The journal file ----

int ZipJournal::Make(int folder, std::string* stamp,
                     const std::function<std::string(const std::string& stamp)>& textOf) {
    Close();
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) return errno;
    for (int attempt = 0; attempt < JournalNameAttempts && file_ < 0; ++attempt) {
        *stamp = NewStamp();
        name_ = std::string(ZipJournalPrefix) + *stamp;
        file_ = OpenAt(folder_, name_, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW);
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
    const std::string text = textOf(*stamp);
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

int ZipJournal::Append(std::string_view text) {
    if (file_ < 0) return EBADF;
    if (static_cast<std::uint64_t>(end_) + text.size() > g_ZipJournalWriteLimits.Bytes) return EFBIG;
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

int ZipJournal::Sync() const {
    if (file_ < 0) return EBADF;
    return ::fdatasync(file_) == 0 || errno == EINVAL ? 0 : errno;
}

int ZipJournal::SetState(ZipJournalState state, bool lasting) {
    if (file_ < 0 || stateAt_ < 0) return EBADF;
    const char letter = static_cast<char>(state);
    ssize_t count;
    do {
        count = ::pwrite(file_, &letter, 1, stateAt_);
    } while (count < 0 && errno == EINTR);
    if (count != 1) return count == 0 ? ENOSPC : errno;
    return lasting ? Sync() : 0;
}

void ZipJournal::Remove() {
    if (Named()) ::unlinkat(folder_, name_.c_str(), 0);
    Close();
}

int ZipJournal::Lock(int how) const {
    int locked;
    do {
        locked = ::flock(file_, how);
    } while (locked != 0 && errno == EINTR);
    return locked;
}

bool ZipJournal::Named() const {
    struct stat held {
    }, named{};
    return file_ >= 0 && ::fstat(file_, &held) == 0 &&
           ::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           Win32::SameEntry(held, named);
}

void ZipJournal::Close() {
    if (file_ >= 0) ::close(file_);
    if (folder_ >= 0) ::close(folder_);
    file_ = folder_ = -1;
}

// The folders an extraction changes, each put on the disk (its entries' names) once: at the end of a
// step of the extraction (its entries staged, put in place, put back). The folders are held open until
// then, up to a limit past which the one held longest is put on the disk at once; one that cannot be
// held (no descriptor left) is put on the disk at once.
class FolderFlush {
public:
    explicit FolderFlush(std::size_t heldAtMost) : heldAtMost_(heldAtMost) {}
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
        const int fd = heldAtMost_ > 0 ? ::fcntl(folder, F_DUPFD_CLOEXEC, 0) : -1;
        if (fd >= 0)
            held_.push_back({fd, info.st_dev, info.st_ino});
        else
            ::fsync(folder);
    }
    void Finish() {
        for (const Held& held : held_) Flush(held);
        held_.clear();
    }
    // Puts every folder held on the disk and holds none from now on.
    void LetGo() {
        Finish();
        heldAtMost_ = 0;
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
    std::size_t heldAtMost_;
};

namespace {

// ---- The steps of one entry ----

bool Unsupported(int error) {
    return error == EINVAL || error == ENOSYS;
}

// Renames from of the open folder fromFolder to to of the open folder toFolder (on one file system)
// where nothing stands under to: EEXIST where something does.
int RenameToFreeName(int fromFolder, const std::string& from, int toFolder, const std::string& to) {
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (!Unsupported(errno)) return errno;
    // A file system that does not take the flag: nothing stood under to a moment ago.
    struct stat standing {};
    if (EntryAt(toFolder, to, &standing) == 0) return EEXIST;
    return ::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) == 0 ? 0 : errno;
}

// Exchanges the entries a of the open folder aFolder and b of the open folder bFolder in one step:
// 0, or errno's value (EINVAL or ENOSYS where the file system exchanges no entries).
int Exchange(int aFolder, const std::string& a, int bFolder, const std::string& b) {
    return ::renameat2(aFolder, a.c_str(), bFolder, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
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

StagedFile StagedFileOf(const struct stat& info) {
    return {true,
            static_cast<std::uint64_t>(info.st_dev),
            static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            std::max<std::int64_t>(0, static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                                          info.st_mtim.tv_nsec),
            0};
}

// Whether what stands under name in the open folder (info, when found is set) is entry n's staged file:
// told by its device and node in the run that staged it, and by its size, its modification time
// (within the coarsest clock of a file system's times, two seconds) and its content in a later one,
// where a file system may give a file other numbers (FUSE, FAT), so that a file of the same size and
// time that is not the entry's own is never taken for it; by its node too where the file system keeps
// node numbers, so that a journal made by hand telling a file's true size, time and content does not
// make another file the entry's.
bool IsStagedFile(const ZipPlan& plan, std::size_t n, int folder, const std::string& name, bool found,
                  const struct stat& info) {
    const StagedFile& staged = plan.Staged[n];
    if (!found || !staged.Known || !S_ISREG(info.st_mode)) return false;
    const StagedFile standing = StagedFileOf(info);
    if (standing.Size != staged.Size) return false;
    if (plan.StagedHere)
        return standing.Device == staged.Device && standing.Node == staged.Node &&
               standing.Modified == staged.Modified;
    const std::int64_t apart = standing.Modified - staged.Modified;
    if (apart < -2000000000 || apart > 2000000000) return false;
    if (!plan.SameRun && standing.Node != staged.Node && KeepsNodeNumbers(folder)) return false;
    std::uint32_t crc = 0;
    return ContentCrc(plan, folder, name, info, &crc) && crc == staged.Crc;
}

// The judgement of the place of an entry before it is changed: as it was staged, again only where its
// folder has moved since or the game's own names lead elsewhere (Commit), and always in a later run
// (what stands under the name is replaced by a rename or an exchange, never written through).
int JudgedPlace(const EntryPlace& place) {
    if (!place.JudgedIn.empty() && Win32::PathOfOpenFolder(place.Folder) == place.JudgedIn) return 0;
    return Win32::JudgeLanding(place.Folder, place.Name, Win32::LandingKind::File);
}

// Whether entry n went in place before a later entry of the same place took its place: its file is
// under that entry's stage name (exchanged there) or kept name. Only the next entry of the place took
// n's file; each after it took the file of the one before it.
bool Superseded(const ZipPlan& plan, std::size_t n, const EntryPlace& place) {
    if (n >= plan.Places.size() || plan.Places[n].empty()) return false;
    if (plan.NextOfPlace.empty()) {
        plan.NextOfPlace.assign(plan.Places.size(), SIZE_MAX);
        std::unordered_map<std::string_view, std::size_t> later;
        for (std::size_t m = plan.Places.size(); m-- > 0;) {
            if (plan.Places[m].empty()) continue;
            const auto [at, fresh] = later.try_emplace(plan.Places[m], m);
            if (!fresh) {
                plan.NextOfPlace[m] = at->second;
                at->second = m;
            }
        }
    }
    const std::size_t m = plan.NextOfPlace[n];
    if (m == SIZE_MAX) return false;
    for (const std::string& name : {StageName(plan.Stamp, m), KeptName(plan.Stamp, m)}) {
        struct stat info {};
        if (IsStagedFile(plan, n, place.Stage, name, StagedAt(place, name, &info) == 0, info)) return true;
    }
    return false;
}

// The judgement of the place of an entry going back, before it is changed, in a later run (this run's
// entries were judged as they went in place, and what they replaced goes back where it stood).
int JudgedPlaceGoingBack(const ZipPlan& plan, const EntryPlace& place) {
    return plan.SameRun ? 0 : JudgedPlace(place);
}

// Whether a failure to reach a place, settling a run's extraction, means that it holds nothing of the
// extraction's: its folder gone, or no folder there now; in this run also a link out of the game folder
// now (a later run follows no link, and says where one stands on the way).
bool PlaceGone(const ZipPlan& plan, int error) {
    return !plan.StagedHere &&
           (error == ENOENT || error == ENOTDIR || (plan.SameRun && (error == ELOOP || error == EACCES)));
}

// Puts staged entry n in place by one exchange with what stands in its place, which then takes the
// entry's kept name; by a rename where nothing stands there. An entry whose staged file stands in its
// place is there already (what it replaced, where still under its stage name, takes its kept name). A
// staged file found nowhere is a failure. Where the file system exchanges no entries, what stands in
// the place is set aside by a rename first, and whatever is written there before the staged file's
// rename is set aside in its stead, so that what the place last held is what is kept. In a later run, an
// entry whose place's folder is gone has nothing of it left to put in place.
int PutInPlace(const ZipPlan& plan, std::size_t n, FolderFlush& flush, bool* refused) {
    EntryPlace place;
    if (const int error = plan.Place(n, place)) return !plan.SameRun && PlaceGone(plan, error) ? 0 : error;
    const std::string stage = StageName(plan.Stamp, n), kept = KeptName(plan.Stamp, n);
    bool judged = false;
    for (int attempt = 0; attempt < PlaceAttempts; ++attempt) {
        struct stat staged {
        }, standing{}, keptInfo{};
        const int stagedError = StagedAt(place, stage, &staged);
        if (stagedError != 0 && stagedError != ENOENT) return stagedError;
        const int standingError = EntryAt(place.Folder, place.Name, &standing);
        if (standingError != 0 && standingError != ENOENT) return standingError;
        const int keptError = StagedAt(place, kept, &keptInfo);
        if (keptError != 0 && keptError != ENOENT) return keptError;
        if (!IsStagedFile(plan, n, place.Stage, stage, stagedError == 0, staged)) {
            // Only the file staged goes in place: whatever else stood under the name would be put in
            // the game's place.
            // In a later run, a committed entry whose staged file is nowhere went in place before the
            // stop (its staged file was on the disk before the journal said committed), and what
            // stands there now, or nothing, came since: the game's, after the download ended.
            if (!IsStagedFile(plan, n, place.Folder, place.Name, standingError == 0, standing))
                return (stagedError == ENOENT && !plan.SameRun) || Superseded(plan, n, place) ? 0
                       : stagedError == 0                                                     ? EINVAL
                                                                                              : ENOENT;
            // In place; what it replaced under its stage name still, where it was exchanged there.
            if (stagedError != 0) return 0;
            if (keptError == 0) return EEXIST;
            if (const int error = RenameToFreeName(place.Stage, stage, place.Stage, kept)) return error;
            flush.Note(place.Stage);
            return 0;
        }
        if (standingError == 0 && S_ISDIR(standing.st_mode)) return EISDIR;
        if (!judged) {
            if (const int refusal = JudgedPlace(place)) {
                *refused = true;
                return refusal;
            }
            judged = true;
        }
        int moved;
        if (keptError == 0) {
            // Set aside by a rename already: what stands in the place now was written there since, and
            // is the one kept.
            if (standingError == 0 &&
                ::renameat(place.Folder, place.Name.c_str(), place.Stage, kept.c_str()) != 0)
                return errno;
            moved = RenameToFreeName(place.Stage, stage, place.Folder, place.Name);
        } else if (standingError == ENOENT) {
            moved = RenameToFreeName(place.Stage, stage, place.Folder, place.Name);
        } else {
            moved = Exchange(place.Stage, stage, place.Folder, place.Name);
            if (moved == 0) {
                struct stat swapped {};
                if (EntryAt(place.Stage, stage, &swapped) == 0 && S_ISDIR(swapped.st_mode)) {
                    // A folder made in the place the moment before: back where it stood.
                    Exchange(place.Stage, stage, place.Folder, place.Name);
                    return EISDIR;
                }
                Reach(ZipStep::Committing, n, ZipEntrySetAside);
                moved = RenameToFreeName(place.Stage, stage, place.Stage, kept);
            } else if (Unsupported(moved)) {
                if (const int error = RenameToFreeName(place.Folder, place.Name, place.Stage, kept))
                    return error;
                Reach(ZipStep::Committing, n, ZipEntrySetAside);
                moved = RenameToFreeName(place.Stage, stage, place.Folder, place.Name);
            }
        }
        // Something took the place meanwhile: set aside in its turn.
        if (moved == EEXIST) continue;
        if (moved != 0) return moved;
        flush.Note(place.Folder);
        flush.Note(place.Stage);
        return 0;
    }
    return EEXIST;
}

// Takes entry n out of its place again and puts what it replaced back (from its kept name), by one
// exchange where the file system has it; then the entry's file takes its stage name again. Only the
// entry's own staged file is taken out of the place, and, in a later run, none of the game's own files
// (the place is judged first). A kept file goes back only into a place that holds nothing else: one that
// holds a file of another's (a later download's, say) stays, and the kept file with it (EEXIST). In a later
// run, a place holding a file that is not the entry's, where the entry's file is found neither there nor
// under its stage name, is left as it is and said (EEXIST); one whose folder is gone, or that has no
// stage folder and holds no file of the entry's, has nothing of it to put back.
int PutBack(const ZipPlan& plan, std::size_t n, FolderFlush& flush) {
    EntryPlace place;
    if (const int error = plan.Place(n, place)) return !plan.SameRun && PlaceGone(plan, error) ? 0 : error;
    const std::string stage = StageName(plan.Stamp, n), kept = KeptName(plan.Stamp, n);
    struct stat staged {
    }, standing{}, keptInfo{};
    const int standingError = EntryAt(place.Folder, place.Name, &standing);
    if (standingError != 0 && standingError != ENOENT) return standingError;
    // Going back, every entry was staged: its place's folder holds the stage folder.
    if (place.Stage < 0)
        return !plan.SameRun && !IsStagedFile(plan, n, place.Folder, place.Name, standingError == 0, standing)
                   ? 0
                   : ENOENT;
    const int keptError = EntryAt(place.Stage, kept, &keptInfo);
    if (keptError != 0 && keptError != ENOENT) return keptError;
    const int stagedError = EntryAt(place.Stage, stage, &staged);
    if (stagedError != 0 && stagedError != ENOENT) return stagedError;
    const bool stagedStands = IsStagedFile(plan, n, place.Stage, stage, stagedError == 0, staged);
    const bool inPlace =
        !stagedStands && IsStagedFile(plan, n, place.Folder, place.Name, standingError == 0, standing);
    const auto done = [&](int error) {
        flush.Note(place.Folder);
        flush.Note(place.Stage);
        return error;
    };
    if (inPlace) {
        if (const int refused = JudgedPlaceGoingBack(plan, place)) return refused;
        if (stagedError == 0) {
            // What it replaced under its stage name still (exchanged there as it went in place).
            if (keptError == 0) return EEXIST;
            return done(Exchange(place.Stage, stage, place.Folder, place.Name));
        }
        if (keptError == ENOENT) {
            // Nothing was set aside: the entry's file leaves the place, under its stage name again.
            const int error = RenameToFreeName(place.Folder, place.Name, place.Stage, stage);
            Reach(ZipStep::GoingBack, n, ZipEntryTakenOut);
            return done(error);
        }
        int error = Exchange(place.Stage, kept, place.Folder, place.Name);
        if (error == 0) {
            Reach(ZipStep::GoingBack, n, ZipEntryTakenOut);
            return done(RenameToFreeName(place.Stage, kept, place.Stage, stage));
        }
        if (!Unsupported(error)) return error;
        // Where the file system exchanges no entries: out of its place, then what it replaced in.
        if ((error = RenameToFreeName(place.Folder, place.Name, place.Stage, stage)) != 0) return error;
        Reach(ZipStep::GoingBack, n, ZipEntryTakenOut);
        return done(RenameToFreeName(place.Stage, kept, place.Folder, place.Name));
    }
    if (keptError == 0) {
        // Taken out by an exchange, before it took its stage name again.
        if (IsStagedFile(plan, n, place.Stage, kept, true, keptInfo))
            return stagedError == 0 ? EEXIST : done(RenameToFreeName(place.Stage, kept, place.Stage, stage));
        if (standingError == 0) {
            // Set aside as a second name and never replaced: the place holds it still.
            if (SameEntry(standing, keptInfo))
                return ::unlinkat(place.Stage, kept.c_str(), 0) == 0 ? 0 : errno;
            return EEXIST;
        }
        if (const int refused = JudgedPlaceGoingBack(plan, place)) return refused;
        return done(RenameToFreeName(place.Stage, kept, place.Folder, place.Name));
    }
    // A file that is not the entry's under its stage name (what it replaced, exchanged there, with the
    // entry's file gone from the place since) is no staged file to remove: it stays, said.
    if (stagedError == 0 && !stagedStands) return EEXIST;
    if (!plan.StagedHere && stagedError == ENOENT && standingError == 0) return EEXIST;
    return 0;
}

// The same for a folder the extraction made: in this run one that cannot be held is not the folder made
// any more, whatever the reason.
bool FolderGone(const ZipPlan& plan, int error) {
    return plan.SameRun || error == ENOENT || error == ENOTDIR;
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

// Removes the stage folders of the entries' places and of the other folders that may hold one, once
// every staged and kept file and every note has gone from them: each while it is still the folder held,
// and empty (one that holds anything stays, said).
void RemoveStageFolders(const ZipPlan& plan, Settling& settling) {
    Reach(ZipStep::RemovingStageFolders, 0, 0);
    std::set<std::pair<dev_t, ino_t>> removed;
    const std::string name = StageFolderName(plan.Stamp);
    const auto removeIn = [&](int folder, int stage, const std::string& said) {
        struct stat held {
        }, named{};
        if (::fstat(stage, &held) != 0) return;
        const std::pair<dev_t, ino_t> identity{held.st_dev, held.st_ino};
        if (!removed.insert(identity).second) return;
        if (EntryAt(folder, name, &named) != 0 || !SameEntry(held, named)) return;
        if (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            settling.NotSettled.push_back({said, errno});
    };
    for (std::size_t n = 0; n < plan.Targets.size(); ++n) {
        EntryPlace place;
        if (const int error = plan.Place(n, place); error != 0 || place.Stage < 0) {
            if (error != 0 && !PlaceGone(plan, error) && error != ENOENT)
                settling.NotSettled.push_back({plan.Targets[n], error});
            continue;
        }
        removeIn(place.Folder, place.Stage, plan.Targets[n]);
    }
    if (!plan.OtherStages) return;
    plan.OtherStages([&](int folder, const std::string& said) {
        if (folder < 0) {
            settling.NotSettled.push_back({said, errno});
            return;
        }
        const int stage = OpenStageFolder(folder, name, false);
        if (stage < 0) {
            if (errno != ENOENT && errno != ENOTDIR) settling.NotSettled.push_back({said, errno});
            return;
        }
        removeIn(folder, stage, said);
        ::close(stage);
    });
}

// Removes the folder of place, a folder the extraction made, where it is still that folder and empty
// (its own stage folder gone first, where that is empty): told by the folder made in this run, and in a
// later one by its note, which goes after it. One that holds anything stays, as it is someone's now.
// 0, or why it could not be removed.
int RemoveMadeFolder(const ZipPlan& plan, const FolderPlace& place) {
    const std::string stageName = StageFolderName(plan.Stamp);
    const std::string note = NoteName(plan.Stamp, plan.Targets.size(), place.Record);
    const int stage = OpenStageFolder(place.Folder, stageName, false);
    if (stage < 0 && errno != ENOENT && errno != ENOTDIR) return errno;
    struct stat noted {
    }, standing{};
    const bool hasNote = stage >= 0 && EntryAt(stage, note, &noted) == 0 && S_ISDIR(noted.st_mode);
    const int standingError = EntryAt(place.Folder, place.Name, &standing);
    int error = standingError == ENOENT ? 0 : standingError;
    if (error == 0 && standingError == 0 && S_ISDIR(standing.st_mode) && (place.Made != nullptr || hasNote)) {
        // Its own stage folder (that of the entries staged in it, and of the notes of the folders made
        // in it) holds nothing by now.
        if (const int made = OpenAt(place.Folder, place.Name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
            made >= 0) {
            struct stat opened {};
            if (::fstat(made, &opened) == 0 && SameEntry(opened, standing))
                ::unlinkat(made, stageName.c_str(), AT_REMOVEDIR);
            ::close(made);
        }
        if (place.Made != nullptr) {
            // This run's: removed while it is the folder made, however it is told.
            errno = 0;
            if (!Win32::RemoveFolderOfIdentity(place.Made->Path.c_str(), place.Made->Made)) {
                const Win32::DWORD why = Win32::GetLastError();
                if (why != Win32::ERROR_DIR_NOT_EMPTY && why != Win32::ERROR_FILE_NOT_FOUND &&
                    why != Win32::ERROR_PATH_NOT_FOUND)
                    error = errno != 0 ? errno : EACCES;
            }
        } else if (::unlinkat(place.Folder, place.Name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOTEMPTY &&
                   errno != EEXIST && errno != ENOENT) {
            error = errno;
        }
    }
    if (error == 0) {
        Reach(ZipStep::RemovingFolder, place.Record, ZipFolderRemoved);
        if (hasNote && ::unlinkat(stage, note.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) error = errno;
    }
    if (stage >= 0) ::close(stage);
    return error;
}

// Removes the folders the extraction made that stand empty, the last first (so those made in others
// first).
void RemoveMadeFolders(const ZipPlan& plan, Settling& settling) {
    for (std::size_t k = plan.Folders; k-- > 0;) {
        FolderPlace place;
        const int reached = plan.Folder(k, place);
        Reach(ZipStep::RemovingFolder, place.Record, ZipAtEntry);
        const int error =
            reached != 0 ? (FolderGone(plan, reached) ? 0 : reached) : RemoveMadeFolder(plan, place);
        if (error != 0) settling.NotSettled.push_back({place.Said, error});
    }
}

// Removes the notes of the folders the extraction made, which stay (the extraction is whole).
void RemoveFolderNotes(const ZipPlan& plan, Settling& settling) {
    for (std::size_t k = 0; k < plan.Folders; ++k) {
        FolderPlace place;
        if (const int error = plan.Folder(k, place)) {
            if (!FolderGone(plan, error)) settling.NotSettled.push_back({place.Said, error});
            continue;
        }
        const int stage = OpenStageFolder(place.Folder, StageFolderName(plan.Stamp), false);
        if (stage < 0) {
            if (errno != ENOENT && errno != ENOTDIR) settling.NotSettled.push_back({place.Said, errno});
            continue;
        }
        const std::string note = NoteName(plan.Stamp, plan.Targets.size(), place.Record);
        if (::unlinkat(stage, note.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
            settling.NotSettled.push_back({place.Said, errno});
        ::close(stage);
    }
}

// ---- Settling ----

// Removes the file of every entry under the name nameOf gives it (its staged or its kept name), each
// reached as step: what cannot be removed is noted as not settled.
void RemoveEveryEntrysFile(const ZipPlan& plan, ZipStep step,
                           std::string (*nameOf)(const std::string& stamp, std::size_t entry),
                           Settling& settling) {
    for (std::size_t n = 0; n < plan.Targets.size(); ++n) {
        Reach(step, n, ZipAtEntry);
        if (const int error = RemoveStaged(plan, n, nameOf(plan.Stamp, n)))
            settling.NotSettled.push_back({plan.Targets[n], error});
    }
}

// Takes back an extraction whose entries are none in place: every staged file goes, then the folders
// it made that stand empty, then the stage folders; each only once all before it have gone (what holds
// them waits for the next start).
void TakeBackStaged(const ZipPlan& plan, Settling& settling) {
    RemoveEveryEntrysFile(plan, ZipStep::RemovingStaged, StageName, settling);
    if (!settling.NotSettled.empty()) return;
    RemoveMadeFolders(plan, settling);
    if (!settling.NotSettled.empty()) return;
    RemoveStageFolders(plan, settling);
}

// Lets go of what the entries of a completed extraction replaced, once the journal says that every
// one is in place (done: nothing is taken back any more).
void LetGoOfEveryKept(const ZipPlan& plan, ZipJournal& journal, Settling& settling) {
    // Lost to a power loss, the state is committed still, and a later settling finds every entry in
    // place and lets go then.
    if (const int error = journal.SetState(ZipJournalState::Done, false)) {
        settling.JournalKept = true;
        settling.JournalError = error;
        return;
    }
    RemoveEveryEntrysFile(plan, ZipStep::LettingGo, KeptName, settling);
    if (!settling.NotSettled.empty()) return;
    RemoveFolderNotes(plan, settling);
    if (!settling.NotSettled.empty()) return;
    RemoveStageFolders(plan, settling);
}

// Takes back every entry of a committed extraction, the last first; then, once every one is back and
// the journal says so (planned again: no entry in place), removes the staged files and the folders
// made. While an entry is not back, its staged file tells that it is not in place, so none goes before.
void PutEveryEntryBack(const ZipPlan& plan, ZipJournal& journal, Settling& settling) {
    FolderFlush flush(FoldersHeldAtMost());
    for (std::size_t n = plan.Targets.size(); n-- > 0;) {
        Reach(ZipStep::GoingBack, n, ZipAtEntry);
        if (const int error = PutBack(plan, n, flush))
            settling.NotSettled.push_back({plan.Targets[n], error});
    }
    flush.Finish();
    if (!settling.NotSettled.empty()) return;
    // Planned again, on the disk before any staged file goes: no entry is in place. Going back again
    // changes nothing while every staged file stands, but one gone would leave its place with what it
    // replaced back in it, which a later run cannot tell from a file of another's.
    if (const int error = journal.SetState(ZipJournalState::Planned, true)) {
        settling.JournalKept = true;
        settling.JournalError = error;
        return;
    }
    TakeBackStaged(plan, settling);
}

// Puts every entry of a committed extraction in place, in order, and lets go of what they replaced;
// where one cannot be put in place, takes the extraction back, its journal going back first, on the
// disk: where that cannot be told, the extraction stays committed as it stands, as the next start
// finds it (and settles it, completing it or taking it back).
void PutEveryEntryInPlace(const ZipPlan& plan, ZipJournal& journal, Settling& settling) {
    FolderFlush flush(FoldersHeldAtMost());
    std::size_t n = 0;
    bool refused = false;
    for (; n < plan.Targets.size(); ++n) {
        Reach(ZipStep::Committing, n, ZipEntryGoesInPlace);
        settling.Error = PutInPlace(plan, n, flush, &refused);
        if (settling.Error != 0) break;
    }
    flush.Finish();
    if (settling.Error == 0) {
        settling.Whole = true;
        LetGoOfEveryKept(plan, journal, settling);
        return;
    }
    settling.Failed = n;
    if (journal.SetState(ZipJournalState::GoingBack, true) != 0) {
        journal.SetState(ZipJournalState::Committed, false);
        settling.LeftCommitted = true;
        return;
    }
    // A place the judgement of written names refuses is said by a later run as it takes the extraction
    // back (this run's says it with the refusal of the extraction).
    if (refused && !plan.SameRun) settling.Refused.push_back({plan.Targets[n], settling.Error});
    PutEveryEntryBack(plan, journal, settling);
}

} // namespace

Settling ZipStageDetail::Settle(const ZipPlan& plan, ZipJournalState state, ZipJournal& journal) {
    Settling settling;
    switch (state) {
    case ZipJournalState::Planned:
        TakeBackStaged(plan, settling);
        break;
    case ZipJournalState::Committed:
        PutEveryEntryInPlace(plan, journal, settling);
        break;
    case ZipJournalState::GoingBack:
        PutEveryEntryBack(plan, journal, settling);
        break;
    case ZipJournalState::Done:
        settling.Whole = true;
        LetGoOfEveryKept(plan, journal, settling);
        break;
    }
    return settling;
}

// ---- The stage ----

ZipStage::ZipStage(const std::string& destinationFolder, std::vector<DownloadMadeFolder>* madeFolders)
    : base_(!g_GameFolder.empty() && destinationFolder.starts_with(g_GameFolder) ? g_GameFolder
                                                                                 : destinationFolder),
      madeFolders_(madeFolders != nullptr ? madeFolders : &ownFolders_), heldAtMost_(FoldersHeldAtMost()),
      journal_(std::make_unique<ZipJournal>()), flush_(std::make_unique<FolderFlush>(heldAtMost_)) {}

ZipStage::~ZipStage() {
    TakeBack();
    LetGoOfReserve();
    for (const HeldFolder& folder : heldFolders_) {
        ::close(folder.Fd);
        ::close(folder.Stage);
    }
}

bool ZipStage::WhereBelow(int folder, std::string* path) const {
    const std::string held = Win32::PathOfOpenFolder(folder);
    if (hostBase_.empty() || !held.starts_with(hostBase_)) return false;
    std::string_view rest = std::string_view(held).substr(hostBase_.size());
    if (!rest.empty() && rest.front() != '/' && !hostBase_.ends_with('/')) return false;
    path->clear();
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view name = rest.substr(0, slash);
        if (!name.empty()) *path = Below(*path, Win32::FileNameText(name));
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    return path->empty() || IsZipJournalPath(*path);
}

int ZipStage::NoteFolder(int folder, std::size_t record) const {
    const int stage = OpenStageFolder(folder, StageFolderName(stamp_), true);
    int noted = stage < 0 ? errno : 0;
    if (stage >= 0) {
        if (::mkdirat(stage, NoteName(stamp_, targets_.size(), record).c_str(), 0700) != 0 && errno != EEXIST)
            noted = errno;
        ::close(stage);
    }
    // Not noted: a stage folder made for the note alone goes again (one that holds anything stays).
    if (noted != 0) ::unlinkat(folder, StageFolderName(stamp_).c_str(), AT_REMOVEDIR);
    return noted;
}

void ZipStage::ForgetNote(int folder, std::size_t record) const {
    const int stage = OpenStageFolder(folder, StageFolderName(stamp_), false);
    if (stage < 0) return;
    ::unlinkat(stage, NoteName(stamp_, targets_.size(), record).c_str(), AT_REMOVEDIR);
    ::close(stage);
    // Made for the note alone, it goes with it (one that holds anything stays).
    ::unlinkat(folder, StageFolderName(stamp_).c_str(), AT_REMOVEDIR);
}

int ZipStage::Begin(const std::vector<std::string>& paths) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const auto time =
        static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    const int base = Win32::OpenFolderForWrites(Win32::HostFilePath(base_));
    if (base < 0) return errno;
    hostBase_ = Win32::PathOfOpenFolder(base);
    // The folders the download made before, where they stand: each held once, so that its note goes
    // where its record says it stands (the download made few: the folders of its destination).
    std::string folders;
    std::vector<RecordedFolder> recorded;
    std::vector<std::unique_ptr<Win32::WriteFolder>> places;
    for (std::size_t k = 0; k < madeFolders_->size(); ++k) {
        const DownloadMadeFolder& folder = (*madeFolders_)[k];
        if (RelativeTo(base_, folder.Path).empty()) continue;
        auto place = std::make_unique<Win32::WriteFolder>(Win32::HostFilePath(folder.Path), false);
        std::string where;
        if (place->Folder() < 0 || !WhereBelow(place->Folder(), &where)) continue;
        where = Below(where, Win32::FileNameText(place->Name()));
        if (!IsZipJournalPath(where)) continue;
        folders += ZipJournalFolderRecord(where);
        recorded.push_back({k, recorded.size()});
        places.push_back(std::move(place));
    }
    targets_.clear();
    hostTargets_.assign(paths.size(), {});
    staged_.assign(paths.size(), {});
    std::string entries;
    for (const std::string& path : paths) {
        std::string target = RelativeTo(base_, path);
        // Only a path the journal can name again is staged.
        if (!IsZipJournalPath(target)) {
            ::close(base);
            return EINVAL;
        }
        entries += ZipJournalEntryRecord(target);
        targets_.push_back(std::move(target));
    }
    const int made = journal_->Make(base, &stamp_, [&](const std::string& stamp) {
        return ZipJournalFirstLine(stamp, time, ZipJournalState::Planned) + folders + entries;
    });
    ::close(base);
    if (made != 0) return made;
    // Each noted, so that a later run tells it from a folder made by anyone else; where one cannot be,
    // nothing is begun: the notes made go, and then the journal.
    for (std::size_t k = 0; k < recorded.size(); ++k) {
        if (const int error = NoteFolder(places[k]->Folder(), recorded[k].Record)) {
            while (k-- > 0) ForgetNote(places[k]->Folder(), recorded[k].Record);
            journal_->Remove();
            return error;
        }
    }
    places.clear();
    recorded_ = std::move(recorded);
    folderRecords_ = folderLines_ = recorded_.size();
    ownPlaces_ = GameOwnPlacesNow();
    for (int k = 0; k < ReservedDescriptors; ++k)
        if (const int reserved = ::fcntl(journal_->Folder(), F_DUPFD_CLOEXEC, 0); reserved >= 0)
            reserve_.push_back(reserved);
    settled_ = false;
    return 0;
}

FileWriteResult ZipStage::MakeFolders(const std::string& path, int* notMade) {
    *notMade = 0;
    // Only where a folder on the path is missing (rarely: most entries go into folders that stand).
    const std::size_t last = path.find_last_of("/\\");
    if (last == std::string::npos || last == 0 || PathExists(path.substr(0, last)))
        return FileWriteResult::Written;
    // The folders missing below the journal's folder, the first first (each once, however its path is
    // spelled). Below the first missing every folder is missing too, as the entry's own folder is: none
    // is looked up after it, and that one only where it is not the entry's own.
    struct Missing {
        std::size_t End = 0;    // path.substr(0, End) names it
        std::size_t Parent = 0; // and path.substr(0, Parent) the folder that is to hold it
    };
    std::vector<Missing> missing;
    std::string previous;
    for (std::size_t k = 1, separator = 0; k <= last; ++k) {
        if (path[k] != '\\' && path[k] != '/') continue;
        const std::size_t parent = separator;
        separator = k;
        std::string folder = RelativeTo(base_, path.substr(0, k));
        if (folder.empty() || folder == previous) continue;
        previous = std::move(folder);
        if (missing.empty() && k != last && PathExists(path.substr(0, k))) continue;
        missing.push_back({k, parent});
    }
    // Each recorded (the first's record with the others', on the disk where they are to stand, so that a
    // stop right after one was made, a power loss too, still finds it) and noted before it is made, in
    // the stage folder of the folder that holds it, held once for both: a later run removes only a
    // folder so noted, and none is made unless both are written. Where no descriptor is left for a step,
    // the folders held are let go and it is taken again.
    std::size_t firstRecord = SIZE_MAX;
    for (std::size_t k = 0; k < missing.size(); ++k) {
        const std::string folder = path.substr(0, missing[k].End);
        bool making = false;
        const auto make = [&]() {
            making = false;
            // The folder that holds it stands (the one made before it, for all but the first): its path is
            // looked up as it stands, and the folder's name, missing, is kept as the entry's path has it.
            std::string host;
            if (missing[k].Parent == 0) {
                host = Win32::HostFilePath(folder);
            } else if (host = Win32::HostFilePath(path.substr(0, missing[k].Parent)); !host.empty()) {
                while (host.size() > 1 && host.ends_with('/')) host.pop_back();
                const std::size_t name = missing[k].Parent + 1;
                host = (host == "/" ? "" : host) + "/" +
                       Win32::FileNameBytes(std::string_view(path).substr(name, missing[k].End - name));
            }
            const Win32::WriteFolder held(host, false);
            if (held.Folder() < 0)
                return held.Target() == Win32::WriteTarget::FolderOutside ? EACCES : held.Error();
            if (firstRecord == SIZE_MAX) {
                std::string where, text;
                if (!WhereBelow(held.Folder(), &where))
                    return UnnamedPlace(held.Folder(), held.Name(), Win32::LandingKind::Folder);
                where = Below(where, Win32::FileNameText(held.Name()));
                for (std::size_t m = 0; m < missing.size(); ++m) {
                    if (m > 0) {
                        const std::size_t at = missing[m].Parent + 1;
                        where = Below(where, Win32::FileNameText(Win32::FileNameBytes(
                                                 std::string_view(path).substr(at, missing[m].End - at))));
                    }
                    if (!IsZipJournalPath(where))
                        return UnnamedPlace(held.Folder(), held.Name(), Win32::LandingKind::Folder);
                    text += ZipJournalFolderRecord(where);
                }
                if (const int error = TellFolders(text, missing.size())) return error;
                firstRecord = folderRecords_;
                folderRecords_ += missing.size();
            }
            const std::size_t record = firstRecord + k;
            Reach(ZipStep::MakingFolder, record, ZipAtEntry);
            if (const int error = NoteFolder(held.Folder(), record)) return error;
            Reach(ZipStep::MakingFolder, record, ZipFolderNoted);
            making = true;
            const std::size_t before = madeFolders_->size();
            const int error = MakeDownloadFolder(folder, madeFolders_);
            if (madeFolders_->size() > before) {
                recorded_.push_back({before, record});
                return error;
            }
            // Not made (one stood there, or it could not be): not the extraction's.
            ForgetNote(held.Folder(), record);
            return error;
        };
        Win32::SetLastError(Win32::ERROR_SUCCESS);
        *notMade = make();
        for (bool again = false; NoDescriptorLeft(*notMade) && LetGoOfDescriptors(again); again = true) {
            Win32::SetLastError(Win32::ERROR_SUCCESS);
            *notMade = make();
        }
        if (*notMade != 0)
            return making || *notMade == EACCES ? PlatformWriteFailure(path) : WriteFailure(*notMade);
    }
    return FileWriteResult::Written;
}

int ZipStage::TellFolders(const std::string& text, std::size_t count) {
    if (folderLines_ + count > g_ZipJournalWriteLimits.Folders) return EFBIG;
    int error = journal_->Append(text);
    if (error == 0) error = journal_->Sync();
    if (error == 0) folderLines_ += count;
    return error;
}

void ZipStage::LetGoOfReserve() {
    for (const int reserved : reserve_) ::close(reserved);
    reserve_.clear();
}

bool ZipStage::LetGoOfDescriptors(bool again) {
    if (!again) {
        LetGoOfHeldFolders();
        return true;
    }
    if (reserve_.empty()) return false;
    LetGoOfReserve();
    return true;
}

void ZipStage::LetGoOfHeldFolders() {
    for (const HeldFolder& folder : heldFolders_) {
        ::close(folder.Fd);
        ::close(folder.Stage);
    }
    heldFolders_.clear();
    for (StagedPlace& staged : staged_) staged.Held = -1;
    heldAtMost_ = 0;
    flush_->LetGo();
    // And the folders the whole-file writes hold as cleaned of leftovers.
    Win32::ForgetCleanedFolders();
}

FileWriteResult ZipStage::Stage(std::size_t index, std::uint32_t crc,
                                const std::function<bool(int file)>& fill, int* error) {
    bool filled = false;
    FileWriteResult written = StageOnce(index, crc, fill, error, &filled);
    // No descriptor left before the content was read: the folders held are let go (the whole-file
    // writes' too), and it is reached again by its path, as every entry after it; where that is not
    // enough, the reserve goes too.
    for (bool again = false; written != FileWriteResult::Written && !filled && NoDescriptorLeft(*error) &&
                             LetGoOfDescriptors(again);
         again = true)
        written = StageOnce(index, crc, fill, error, &filled);
    return written;
}

FileWriteResult ZipStage::StageOnce(std::size_t index, std::uint32_t crc,
                                    const std::function<bool(int file)>& fill, int* error, bool* filled) {
    *error = 0;
    const auto failure = [error](int reason) {
        *error = reason;
        return WriteFailure(reason);
    };
    // Looked up as it stands now, its folders made: an earlier entry may have made one of them under
    // another letter case.
    const std::string& host = hostTargets_[index] = Win32::HostFilePath(base_ + targets_[index]);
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
    // Only a place the journal can name again where it stands is staged.
    std::string where;
    if (!WhereBelow(place.Folder(), &where) ||
        !IsZipJournalPath(Below(where, Win32::FileNameText(place.Name()))))
        return failure(UnnamedPlace(place.Folder(), place.Name(), Win32::LandingKind::File));
    // A stage folder that the entry's path does not lead to (through a link, or in another letter case)
    // is journaled first, on the disk, so that a later run finds it without following the link.
    const std::pair<std::uint64_t, std::uint64_t> identity{staged.Device, staged.Node};
    if (!stageFoldersTold_.contains(identity)) {
        const std::size_t slash = targets_[index].rfind('/');
        const int led =
            OpenFolderBelow(journal_->Folder(), slash == std::string::npos
                                                    ? std::string_view()
                                                    : std::string_view(targets_[index]).substr(0, slash));
        const int notLed = led < 0 ? errno : 0;
        struct stat leads {};
        const bool leadsThere = led >= 0 && ::fstat(led, &leads) == 0 && SameEntry(leads, folder);
        if (led >= 0) ::close(led);
        if (NoDescriptorLeft(notLed)) return failure(notLed);
        if (!leadsThere) {
            if (const int told = TellFolders(ZipJournalStageFolderRecord(where), 1)) return failure(told);
        }
        stageFoldersTold_.insert(identity);
    }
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
    // Once the folders held are let go, the folders cleaned of leftovers are not held either: each is
    // cleaned at its first entry after that, told by its identity.
    const Win32::LeftoverCleaning cleaning = heldAtMost_ > 0 ? Win32::LeftoverCleaning::OnceHeld
                                             : cleanedUnheld_.insert(identity).second
                                                 ? Win32::LeftoverCleaning::Unheld
                                                 : Win32::LeftoverCleaning::Done;
    int written = Win32::StageEntryWhole(
        place, stage, StageName(stamp_, index),
        [&](int file) {
            *filled = true;
            return fill(file);
        },
        cleaning);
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
    if (written == 0) {
        staged.File = StagedFileOf(file);
        staged.File.Crc = crc;
    }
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
    staged.Where = Below(where, Win32::FileNameText(staged.Name));
    staged_[index] = std::move(staged);
    return FileWriteResult::Written;
}

ZipPlan ZipStage::PlanOfStage(bool stagedHere) const {
    ZipPlan plan;
    plan.Stamp = stamp_;
    plan.Targets = targets_;
    for (const StagedPlace& staged : staged_) {
        plan.Staged.push_back(staged.File);
        plan.Places.push_back(staged.Where);
    }
    plan.Place = [this](std::size_t n, EntryPlace& place) {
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
                       static_cast<std::uint64_t>(folder.st_ino) == staged.Node && place.Name == staged.Name
                   ? 0
                   : ENOENT;
    };
    plan.Folders = recorded_.size();
    plan.Folder = [this](std::size_t k, FolderPlace& place) {
        const DownloadMadeFolder& made = (*madeFolders_)[recorded_[k].Made];
        place.Record = recorded_[k].Record;
        place.Made = &made;
        place.Said = RelativeTo(base_, made.Path);
        const Win32::WriteFolder& write = place.Write.emplace(Win32::HostFilePath(made.Path), false);
        if (write.Folder() < 0)
            return write.Target() == Win32::WriteTarget::FolderOutside ? EACCES : write.Error();
        place.Folder = write.Folder();
        place.Name = write.Name();
        return 0;
    };
    plan.OtherStages = [this](const std::function<void(int folder, const std::string& said)>& each) {
        for (const RecordedFolder& recorded : recorded_) {
            const std::string& path = (*madeFolders_)[recorded.Made].Path;
            const Win32::WriteFolder write(Win32::HostFilePath(path), false);
            if (write.Folder() >= 0) each(write.Folder(), RelativeTo(base_, path));
        }
    };
    plan.StagedHere = stagedHere;
    plan.SameRun = true;
    return plan;
}

bool ZipStage::Commit(ZipCommitEnd* end) {
    flush_->Finish();
    LetGoOfReserve();
    // The staged files, told at once and on the disk before the state that needs them: told as each
    // was staged, each record would go to the disk again with every staged file put there.
    std::string told;
    for (std::size_t n = 0; n < staged_.size(); ++n) {
        const StagedPlace& staged = staged_[n];
        told += ZipJournalStagedRecord(
            n, {staged.File.Node, staged.File.Size, staged.File.Modified, staged.File.Crc, staged.Where});
    }
    int notCommitted = journal_->Append(told);
    if (notCommitted == 0) notCommitted = journal_->Sync();
    // On the disk, every entry is whole; from here on a stop completes the extraction.
    if (notCommitted == 0) notCommitted = journal_->SetState(ZipJournalState::Committed, true);
    if (notCommitted != 0) {
        // Planned again, where the state was written but could not be put on the disk: the extraction
        // is taken back, and a start must not find it committed.
        journal_->SetState(ZipJournalState::Planned, true);
        end->Failed = targets_.size();
        end->Error = notCommitted;
        return false;
    }
    settled_ = true;
    // One of the game's own names that leads elsewhere now (made a link into a folder staged in) may
    // make a place its own file that was none as it was staged: every entry is judged again.
    if (GameOwnPlacesNow() != ownPlaces_)
        for (StagedPlace& staged : staged_) staged.JudgedIn.clear();
    Settling settling = Settle(PlanOfStage(true), ZipJournalState::Committed, *journal_);
    // What is left for the next start to settle keeps the journal.
    const bool settled = settling.NotSettled.empty() && !settling.JournalKept;
    if (settling.Whole) {
        if (settled) journal_->Remove();
        return true;
    }
    end->Failed = settling.Failed;
    end->Error = settling.Error;
    // Left committed: the next start settles it as it stands, the journal says so.
    if (settling.LeftCommitted) {
        end->LeftCommitted = true;
        return false;
    }
    if (settling.NotSettled.empty()) RemoveUnrecordedMadeFolders();
    if (settled) journal_->Remove();
    end->NotPutBack = std::move(settling.NotSettled);
    return false;
}

void ZipStage::TakeBack() {
    if (settled_) return;
    settled_ = true;
    flush_->Finish();
    LetGoOfReserve();
    Settling settling;
    TakeBackStaged(PlanOfStage(false), settling);
    RemoveUnrecordedMadeFolders();
    if (settling.NotSettled.empty()) journal_->Remove();
}

void ZipStage::RemoveUnrecordedMadeFolders() {
    std::vector<bool> recorded(madeFolders_->size(), false);
    for (const RecordedFolder& folder : recorded_)
        if (folder.Made < recorded.size()) recorded[folder.Made] = true;
    for (std::size_t k = madeFolders_->size(); k-- > 0;) {
        if (recorded[k]) continue;
        const DownloadMadeFolder& folder = (*madeFolders_)[k];
        Win32::RemoveFolderOfIdentity(folder.Path.c_str(), folder.Made);
    }
}

void ReachZipExtractionStep(const ZipExtractionStep& step) {
    if (StepHook != nullptr) StepHook(step);
}

void SetZipExtractionStepHook(ZipExtractionStepHook hook) {
    StepHook = hook;
}
