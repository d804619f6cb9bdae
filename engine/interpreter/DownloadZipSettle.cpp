// The settling at start-up of the zip extractions a run left unsettled (SettleInterruptedDownloads,
// DownloadZipStage.h): every journal in the game folder read one at a time, as any input of a game,
// into a plan whose places are reached from the game folder name by name, never through a link, and
// whose staged files are told by their content.

#include "interpreter/DownloadZipStageInternal.h"

#include "data/FileUtilities.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

using namespace ZipStageDetail;

namespace {

// A journal is read in parts of this size, and no more of it is held at once beside its plan.
constexpr std::size_t JournalReadPart = std::size_t{64} << 10;

} // namespace

// ---- Reaching places from the game folder ----

int ZipStageDetail::OpenFolderBelow(int root, std::string_view path) {
    int folder = ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    for (std::size_t start = 0; folder >= 0 && start < path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string name = Win32::FileNameBytes(path.substr(start, end - start));
        int next = OpenAt(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        // A folder that may not be read is still one to reach entries in.
        if (next < 0 && errno == EACCES) next = OpenAt(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW);
        int error = errno;
        struct stat entry {};
        if (next < 0 && error == ENOTDIR &&
            ::fstatat(folder, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(entry.st_mode))
            error = ELOOP;
        ::close(folder);
        errno = error;
        folder = next;
        start = end + 1;
    }
    return folder;
}

namespace {

// Opens the folder of the place a journal's path names below root: the descriptor and, in *name, the
// place's name there as the system names it; -1 with errno as OpenFolderBelow.
int OpenPlaceBelow(int root, std::string_view path, std::string* name) {
    const std::size_t slash = path.rfind('/');
    *name = Win32::FileNameBytes(slash == std::string_view::npos ? path : path.substr(slash + 1));
    return OpenFolderBelow(root,
                           slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
}

// The place where a later run's journal says entry's file stands, reached from the journal's folder
// root name by name: 0, or why it cannot be reached (a link on the way: ELOOP).
int ReachPlace(int root, const std::string& where, const std::string& stamp, EntryPlace& place) {
    place.OwnedFolder = OpenPlaceBelow(root, where, &place.Name);
    if (place.OwnedFolder < 0) return errno;
    place.Folder = place.OwnedFolder;
    place.Stage = OpenStageFolder(place.Folder, StageFolderName(stamp), false);
    if (place.Stage < 0 && errno != ENOENT) return errno;
    place.OwnsStage = true;
    return 0;
}

} // namespace

// ---- Telling a file by its content ----

namespace {

ContentKey ContentKeyOf(const struct stat& info) {
    return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
            static_cast<std::uint64_t>(info.st_size),
            static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec};
}

} // namespace

bool ZipStageDetail::ContentCrc(const ZipPlan& plan, int folder, const std::string& name,
                                const struct stat& info, std::uint32_t* crc) {
    if (const auto known = plan.Crcs.find(ContentKeyOf(info)); known != plan.Crcs.end()) {
        *crc = known->second;
        return true;
    }
    const int file = OpenAt(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (file < 0) return false;
    struct stat opened {};
    bool read = ::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode) && SameEntry(opened, info);
    uLong sum = ::crc32(0, nullptr, 0);
    std::vector<unsigned char> part(JournalReadPart);
    while (read) {
        const ssize_t count = ::read(file, part.data(), part.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            read = count == 0;
            break;
        }
        sum = ::crc32(sum, part.data(), static_cast<uInt>(count));
    }
    ::close(file);
    *crc = static_cast<std::uint32_t>(sum);
    if (read) plan.Crcs.emplace(ContentKeyOf(opened), *crc);
    return read;
}

bool ZipStageDetail::KeepsNodeNumbers(int folder) {
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0) return false;
    switch (static_cast<std::uint32_t>(info.f_type)) {
    case 0xEF53u:     // ext2, ext3, ext4
    case 0x58465342u: // xfs
    case 0x9123683Eu: // btrfs
    case 0x01021994u: // tmpfs
    case 0xF2F52010u: // f2fs
    case 0x2FC12FC1u: // zfs
    case 0x794C7630u: // overlayfs
        return true;
    default:
        return false;
    }
}

// ---- The journals, read ----

namespace {

// Opens the journal name of the open folder with flags, only where it is a regular file, told before it
// is opened: an entry of another kind under the name (a device node, whose opening may act on its
// device, a FIFO, a folder) is never opened, nor is a link followed; nor is a file of other names (a
// hard link), whose content the journal's state written in place would change under those names. The
// descriptor (not waiting, and *info what it is), or -1 with errno: ELOOP for a link, EISDIR for a
// folder, EINVAL for any other entry that is no regular file, EMLINK for a file of other names, EAGAIN
// where another took the name meanwhile.
int OpenJournalFile(int folder, const std::string& name, int flags, struct stat* info) {
    struct stat named {};
    if (const int error = EntryAt(folder, name, &named)) {
        errno = error;
        return -1;
    }
    if (!S_ISREG(named.st_mode)) {
        errno = S_ISLNK(named.st_mode) ? ELOOP : S_ISDIR(named.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    if (named.st_nlink > 1) {
        errno = EMLINK;
        return -1;
    }
    const int file = OpenAt(folder, name, flags | O_NOFOLLOW | O_NONBLOCK);
    if (file < 0) return -1;
    int error = ::fstat(file, info) == 0 ? 0 : errno;
    if (error == 0 && (!S_ISREG(info->st_mode) || !SameEntry(*info, named))) error = EAGAIN;
    if (error == 0 && info->st_nlink > 1) error = EMLINK;
    if (error != 0) {
        ::close(file);
        errno = error;
        return -1;
    }
    return file;
}

// The time of the journal name of the open folder, from its first line (0 where it has none), by which
// journals are settled oldest first; read without holding it.
std::uint64_t JournalTime(int folder, const std::string& name) {
    struct stat info {};
    const int file = OpenJournalFile(folder, name, O_RDONLY, &info);
    if (file < 0) return 0;
    char beginning[256];
    const ssize_t count = ::pread(file, beginning, sizeof beginning, 0);
    ::close(file);
    if (count <= 0) return 0;
    return ZipJournalTime(std::string_view(beginning, static_cast<std::size_t>(count))).value_or(0);
}

} // namespace

int ZipJournal::Open(int folder, const std::string& name, ZipJournalReader& reader) {
    Close();
    folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (folder_ < 0) return errno;
    name_ = name;
    struct stat info {};
    file_ = OpenJournalFile(folder_, name_, O_RDWR, &info);
    if (file_ < 0) return errno;
    if (Lock(LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) return EWOULDBLOCK;
    if (!Named()) return ENOENT;
    if (static_cast<std::uint64_t>(info.st_size) > ZipJournalSizeLimit) return EFBIG;
    ::fcntl(file_, F_SETFL, ::fcntl(file_, F_GETFL) & ~O_NONBLOCK);
    std::vector<char> part(JournalReadPart);
    for (off_t at = 0;;) {
        const ssize_t count = ::pread(file_, part.data(), part.size(), at);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return errno;
        if (count == 0 || !reader.Read(std::string_view(part.data(), static_cast<std::size_t>(count)))) break;
        at += count;
        if (static_cast<std::uint64_t>(at) > ZipJournalSizeLimit) return EFBIG;
    }
    stateAt_ = reader.StateOffset() > 0 ? static_cast<off_t>(reader.StateOffset()) : -1;
    return 0;
}

namespace {

// ---- A later run's plan ----

// Where the staged files of a journal's entries stand in the stage folders it tells apart (T records),
// each listed once, when first asked for: an entry is then found by one look-up, however many folders
// the journal tells, and no stage folder is held beyond its listing.
struct StageFolderListing {
    bool Listed = false;
    // Why the first stage folder that could not be listed could not be, where that is not its absence.
    int Unreached = 0;
    // (entry, stage folder record) for each staged name found, sorted.
    std::vector<std::pair<std::size_t, std::size_t>> Holding;
    // The stage folders whose listing failed part way: looked in for each entry.
    std::vector<std::size_t> Unlisted;
};

// The number of the entry whose stage name name is in the stage folder named folder, below entries:
// false for any other name.
bool StagedEntryOf(const std::string& folder, std::string_view name, std::size_t entries, std::size_t* n) {
    if (name.size() <= folder.size() + 1 || !name.starts_with(folder) || name[folder.size()] != '-')
        return false;
    const std::string_view digits = name.substr(folder.size() + 1);
    if (digits.size() > 19 || (digits.size() > 1 && digits[0] == '0')) return false;
    std::size_t number = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<std::size_t>(c - '0');
    }
    if (number >= entries) return false;
    *n = number;
    return true;
}

// Lists each stage folder of the folders read tells apart, one at a time, into listing.
void ListStageFolders(const ZipJournalPlan& read, std::size_t entries, int root,
                      StageFolderListing& listing) {
    listing.Listed = true;
    const std::string stageFolder = StageFolderName(read.Stamp);
    const auto unreached = [&](int error) {
        if (listing.Unreached == 0 && error != ENOENT && error != ENOTDIR) listing.Unreached = error;
    };
    for (std::size_t t = 0; t < read.StageFolders.size(); ++t) {
        const int held = OpenFolderBelow(root, read.StageFolders[t]);
        if (held < 0) {
            unreached(errno);
            continue;
        }
        const int holding = OpenStageFolder(held, stageFolder, false);
        const int why = errno;
        ::close(held);
        if (holding < 0) {
            unreached(why);
            continue;
        }
        DIR* names = ::fdopendir(holding);
        if (names == nullptr) {
            ::close(holding);
            listing.Unlisted.push_back(t);
            continue;
        }
        errno = 0;
        while (const dirent* entry = ::readdir(names)) {
            std::size_t n = 0;
            if (StagedEntryOf(stageFolder, entry->d_name, entries, &n)) listing.Holding.emplace_back(n, t);
            errno = 0;
        }
        if (errno != 0) listing.Unlisted.push_back(t);
        ::closedir(names);
    }
    std::sort(listing.Holding.begin(), listing.Holding.end());
}

// The plan of a journal read (checked whole), every place of it reached from the journal's folder
// root, name by name, never through a link; made in plan, whose functions refer to it and to read
// (both held until the settling ends). The entries' paths and places move from read into the plan.
void PlanOfJournal(ZipJournalPlan& read, int root, ZipPlan& plan) {
    plan.Stamp = read.Stamp;
    plan.Targets = std::move(read.Entries);
    plan.Staged.reserve(read.Staged.size());
    plan.Places.reserve(read.Staged.size());
    for (std::optional<ZipJournalStaged>& told : read.Staged) {
        StagedFile file;
        if (told) file = {true, 0, told->Node, told->Size, told->Modified, told->Crc};
        plan.Staged.push_back(file);
        plan.Places.push_back(told ? std::move(told->Place) : std::string());
    }
    read.Staged = {};
    const auto listing = std::make_shared<StageFolderListing>();
    plan.Place = [&read, &plan, root, listing](std::size_t n, EntryPlace& place) {
        const std::string stage = StageName(read.Stamp, n);
        if (plan.Staged[n].Known) return ReachPlace(root, plan.Places[n], read.Stamp, place);
        // Not told yet (not committed): where the entry's path leads, or, where its staged file is not
        // there, in a folder of a stage folder the journal tells apart.
        struct stat info {};
        const int reached = ReachPlace(root, plan.Targets[n], read.Stamp, place);
        if (reached == 0 && StagedAt(place, stage, &info) == 0) return 0;
        if (!listing->Listed) ListStageFolders(read, plan.Targets.size(), root, *listing);
        // Why a folder that may hold it cannot be reached, where that is not its absence: nothing is
        // then known of it to remove, and it is said.
        int unreached = reached == ENOENT || reached == ENOTDIR ? 0 : reached;
        if (unreached == 0) unreached = listing->Unreached;
        // The stage folders that held its name as they were listed (and those not listed whole), in
        // the journal's order, each reached again and looked in.
        std::vector<std::size_t> folders = listing->Unlisted;
        for (auto at = std::lower_bound(listing->Holding.begin(), listing->Holding.end(),
                                        std::pair<std::size_t, std::size_t>{n, 0});
             at != listing->Holding.end() && at->first == n; ++at)
            folders.push_back(at->second);
        std::sort(folders.begin(), folders.end());
        for (const std::size_t t : folders) {
            const int held = OpenFolderBelow(root, read.StageFolders[t]);
            if (held < 0) {
                if (unreached == 0 && errno != ENOENT && errno != ENOTDIR) unreached = errno;
                continue;
            }
            const int holding = OpenStageFolder(held, StageFolderName(read.Stamp), false);
            if (holding >= 0 && EntryAt(holding, stage, &info) == 0) {
                place.Clear();
                place.OwnedFolder = place.Folder = held;
                place.Stage = holding;
                place.OwnsStage = true;
                return 0;
            }
            if (holding < 0 && unreached == 0 && errno != ENOENT && errno != ENOTDIR) unreached = errno;
            if (holding >= 0) ::close(holding);
            ::close(held);
        }
        if (unreached != 0) return unreached;
        // Nothing of it staged where the journal leads: nothing of it to remove.
        return reached == 0 ? 0 : ENOENT;
    };
    plan.Folders = read.Folders.size();
    plan.Folder = [&read, root](std::size_t k, FolderPlace& place) {
        place.Record = k;
        place.Said = read.Folders[k];
        place.OwnedFolder = OpenPlaceBelow(root, read.Folders[k], &place.Name);
        place.Folder = place.OwnedFolder;
        return place.Folder < 0 ? errno : 0;
    };
    plan.OtherStages = [&read, root](const std::function<void(int folder, const std::string& said)>& each) {
        std::vector<std::string> folders = read.StageFolders;
        for (const std::string& folder : read.Folders) {
            const std::size_t slash = folder.rfind('/');
            folders.push_back(slash == std::string::npos ? std::string() : folder.substr(0, slash));
        }
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        for (const std::string& folder : folders) {
            const int held = OpenFolderBelow(root, folder);
            const int why = errno;
            const std::string said = folder.empty() ? StageFolderName(read.Stamp) : folder;
            if (held < 0) {
                errno = why;
                if (why != ENOENT && why != ENOTDIR) each(-1, said);
                continue;
            }
            each(held, said);
            ::close(held);
        }
    };
}

// ---- Settling at start-up ----

// What the start says of a journal it refuses (and the system's reason it gives).
int RefusalReason(ZipJournalRefusal refusal) {
    return refusal == ZipJournalRefusal::PathRefused ? EACCES
           : refusal == ZipJournalRefusal::TooLarge  ? EFBIG
                                                     : EINVAL;
}

// Settles the extraction whose journal is name in the open folder root (the game folder), adding to
// *notSettled what it leaves, with why; the journal goes once everything it names is settled.
void SettleJournal(int root, const std::string& name, std::vector<EntryNotMoved>* notSettled) {
    ZipJournal journal;
    ZipJournalReader reader(std::string_view(name).substr(ZipJournalPrefix.size()));
    if (const int error = journal.Open(root, name, reader)) {
        // Another player's extraction under way, or one that has just ended, is its own.
        if (error != EWOULDBLOCK && error != ENOENT) notSettled->push_back({name, error});
        return;
    }
    std::optional<ZipJournalPlan> read = reader.Finish();
    if (!read) {
        if (reader.Refusal() == ZipJournalRefusal::CutShort) {
            journal.Remove();
        } else {
            notSettled->push_back({name, RefusalReason(reader.Refusal())});
        }
        return;
    }
    ZipPlan plan;
    PlanOfJournal(*read, journal.Folder(), plan);
    const Settling settling = Settle(plan, read->State, journal);
    notSettled->insert(notSettled->end(), settling.Refused.begin(), settling.Refused.end());
    notSettled->insert(notSettled->end(), settling.NotSettled.begin(), settling.NotSettled.end());
    // Its state could not be written: the next start settles it again, and says so again.
    if (settling.JournalKept) notSettled->push_back({name, settling.JournalError});
    if (settling.LeftCommitted) notSettled->push_back({plan.Targets[settling.Failed], settling.Error});
    if (settling.NotSettled.empty() && !settling.JournalKept && !settling.LeftCommitted) journal.Remove();
}

} // namespace

std::string SettleInterruptedDownloads(const std::string& folder) {
    const int held = Win32::OpenFolderForWrites(Win32::HostFilePath(folder));
    if (held < 0) return {};
    // The journals, settled one at a time, oldest first.
    std::vector<std::pair<std::uint64_t, std::string>> journals;
    if (const int listed = OpenAt(held, ".", O_RDONLY | O_DIRECTORY); listed >= 0) {
        if (DIR* listing = ::fdopendir(listed)) {
            while (const dirent* entry = ::readdir(listing))
                if (IsZipJournalName(entry->d_name)) journals.emplace_back(0, entry->d_name);
            ::closedir(listing);
        } else {
            ::close(listed);
        }
    }
    for (auto& [time, name] : journals) time = JournalTime(held, name);
    std::sort(journals.begin(), journals.end());
    std::vector<EntryNotMoved> notSettled;
    // Every place a journal names is judged as the download's writes are judged where they land: none of
    // the game's own files is taken out of its place, or written. Before the game starts nothing else
    // moves those files: they are collected once for all the places.
    WriteJudgedWhereItLands(
        GameFileUse::Write,
        [&] {
            for (const auto& [time, name] : journals) SettleJournal(held, name, &notSettled);
        },
        GameFileWriter::Download, true);
    // The bodies of downloads that a stop left in the folder.
    Win32::RemoveTemporaryLeftovers(held);
    ::close(held);
    return SayEntriesWithWhy(
        notSettled,
        TranslateUiText(u"中断されたZIPファイルの展開の「%s」を片付けられないため、そのままにします"),
        TranslateUiText(
            u"中断されたZIPファイルの展開の%d個の項目を片付けられないため、そのままにします: %s"));
}
