// The journal of a zip file's extraction as text: its records and their one reader
// (DownloadZipJournal.h).

#include "interpreter/DownloadZipJournal.h"

#include "data/FileUtilities.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <algorithm>
#include <cstdint>
#include <utility>

ZipJournalLimits g_ZipJournalWriteLimits;

namespace {

constexpr std::string_view JournalMark = "ZOLK ZIP JOURNAL 1";
// No record comes near this length (a path of the system's longest, escaped): a longer line is no
// record.
constexpr std::size_t LineLimit = std::size_t{64} << 10;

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

// A decimal number of at most 20 digits that fits 64 bits.
bool NumberOf(std::string_view text, std::uint64_t* number) {
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *number = value;
    return true;
}

// The 8 hexadecimal digits (lower case) of a CRC-32.
std::string Hex(std::uint32_t value) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text(8, '0');
    for (std::size_t k = 8; k-- > 0; value >>= 4) text[k] = Digits[value & 15];
    return text;
}

// A name of a journal's path: one the file layer opens as that name alone, inside the folder that holds
// it, and only so.
bool IsJournalName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('\\') != std::string_view::npos ||
        name.find('\0') != std::string_view::npos || Win32::HoldsControlCharacter(name))
        return false;
    // The player's own names are never a place of an entry (the judgement of written names refuses
    // them), nor a folder on the way to one.
    if (Win32::IsTemporaryName(name) || IsZipExtractionName(name)) return false;
    // The one text of its bytes here: an escape (Win32Text.h) that the file layer turns into a byte
    // of the name, never a separator or a step, and no other spelling of the same bytes.
    const std::string host = Win32::FileNameBytes(name);
    if (host.empty() || host == "." || host == ".." || host.find('/') != std::string::npos ||
        host.find('\0') != std::string::npos)
        return false;
    return Win32::FileNameText(host) == name;
}

// The decoded path of a record's field: false for a field that is no escaped text or a path that the
// check refuses (*refused then tells which).
bool PathOf(std::string_view field, bool mayBeEmpty, std::string* path, bool* refused) {
    *refused = false;
    if (!Unescaped(field, path)) return false;
    // An escape is never a separator (the journal's writer escapes none).
    const bool separatorsWritten =
        std::count(path->begin(), path->end(), '/') == std::count(field.begin(), field.end(), '/');
    if (separatorsWritten && ((mayBeEmpty && path->empty()) || IsZipJournalPath(*path))) return true;
    *refused = true;
    return false;
}

} // namespace

bool IsZipJournalPath(std::string_view path) {
    if (path.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        if (!IsJournalName(path.substr(start, end == std::string_view::npos ? end : end - start)))
            return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

std::string ZipJournalFirstLine(std::string_view stamp, std::uint64_t time, ZipJournalState state) {
    return std::string(JournalMark) + "\t" + std::string(stamp) + "\t" + std::to_string(time) + "\t" +
           static_cast<char>(state) + "\n";
}

std::string ZipJournalEntryRecord(std::string_view path) {
    return "E\t" + Escaped(path) + "\n";
}

std::string ZipJournalFolderRecord(std::string_view path) {
    return "F\t" + Escaped(path) + "\n";
}

std::string ZipJournalStageFolderRecord(std::string_view path) {
    return "T\t" + Escaped(path) + "\n";
}

std::string ZipJournalStagedRecord(std::size_t entry, const ZipJournalStaged& staged) {
    return "S\t" + std::to_string(entry) + "\t" + std::to_string(staged.Node) + "\t" +
           std::to_string(staged.Size) + "\t" + std::to_string(staged.Modified) + "\t" + Hex(staged.Crc) +
           "\t" + Escaped(staged.Place) + "\n";
}

std::string ZipJournalText(const ZipJournalPlan& plan) {
    std::string text = ZipJournalFirstLine(plan.Stamp, plan.Time, plan.State);
    for (const std::string& folder : plan.Folders) text += ZipJournalFolderRecord(folder);
    for (const std::string& entry : plan.Entries) text += ZipJournalEntryRecord(entry);
    for (const std::string& folder : plan.StageFolders) text += ZipJournalStageFolderRecord(folder);
    for (std::size_t n = 0; n < plan.Staged.size(); ++n)
        if (plan.Staged[n]) text += ZipJournalStagedRecord(n, *plan.Staged[n]);
    return text;
}

ZipJournalReader::ZipJournalReader(std::string_view stamp, ZipJournalLimits limits)
    : stamp_(stamp), limits_(limits) {}

void ZipJournalReader::Refuse(ZipJournalRefusal why) {
    if (refusal_ == ZipJournalRefusal::None) refusal_ = why;
}

bool ZipJournalReader::Read(std::string_view part) {
    if (ended_ || refusal_ != ZipJournalRefusal::None) return false;
    while (!part.empty() && refusal_ == ZipJournalRefusal::None && !ended_) {
        const std::size_t end = part.find('\n');
        const std::string_view piece = part.substr(0, end);
        // Past any record's length: no record (its bytes are not kept).
        if (pending_.size() + piece.size() > LineLimit)
            pending_.assign(LineLimit + 1, ' ');
        else
            pending_.append(piece);
        if (end == std::string_view::npos) break;
        Line(pending_);
        pending_.clear();
        part.remove_prefix(end + 1);
    }
    return !ended_ && refusal_ == ZipJournalRefusal::None;
}

void ZipJournalReader::Line(std::string_view line) {
    if (first_) {
        first_ = false;
        const std::vector<std::string_view> fields = FieldsOf(line);
        std::uint64_t time = 0;
        if (line.size() > LineLimit || fields.size() != 4 || fields[0] != JournalMark ||
            !IsZipStamp(fields[1]) || !NumberOf(fields[2], &time) || fields[3].size() != 1 ||
            std::string_view("PCBD").find(fields[3][0]) == std::string_view::npos)
            return Refuse(ZipJournalRefusal::NotAJournal);
        if (fields[1] != stamp_) return Refuse(ZipJournalRefusal::StampNotItsName);
        plan_.Stamp = std::string(fields[1]);
        plan_.Time = time;
        plan_.State = static_cast<ZipJournalState>(fields[3][0]);
        stateOffset_ = line.size() - 1;
        return;
    }
    const bool record = Record(line, !tail_);
    if (refusal_ != ZipJournalRefusal::None) return;
    if (!record) {
        // The journal's tail begins: what a stop left of its last part (a record cut short, or what a
        // power loss left in it stale, zeros or bytes of another file's, where the size of the file
        // grew on the disk before its bytes did). Planned, the part appended last had not reached the
        // disk before the step it tells was taken (every part does before its step): nothing of the
        // tail is taken. Committed, going back or done, nothing was appended after its records reached
        // the disk: a tail holds no record.
        tail_ = true;
        if (plan_.State == ZipJournalState::Planned) ended_ = true;
    } else if (tail_) {
        Refuse(ZipJournalRefusal::BadRecord);
    }
}

bool ZipJournalReader::Record(std::string_view line, bool take) {
    if (line.size() > LineLimit || line.find('\0') != std::string_view::npos) return false;
    const std::vector<std::string_view> fields = FieldsOf(line);
    std::string path;
    bool refused = false;
    // A record that names a path it may not is refused, wherever it stands; any other that is no
    // record's form is none.
    const auto pathRefused = [&] {
        if (refused) Refuse(ZipJournalRefusal::PathRefused);
        return false;
    };
    if (fields[0] == "E" && fields.size() == 2) {
        if (!PathOf(fields[1], false, &path, &refused)) return pathRefused();
        // Every entry is planned before any is told staged.
        if (stagedSeen_) return false;
        if (take && plan_.Entries.size() >= limits_.Entries) {
            Refuse(ZipJournalRefusal::TooLarge);
            return false;
        }
        if (take) {
            plan_.Entries.push_back(std::move(path));
            plan_.Staged.emplace_back();
        }
        return true;
    }
    const bool folder = (fields[0] == "F" || fields[0] == "T") && fields.size() == 2;
    if (folder && take && plan_.Folders.size() + plan_.StageFolders.size() >= limits_.Folders) {
        Refuse(ZipJournalRefusal::TooLarge);
        return false;
    }
    if (folder && fields[0] == "F") {
        if (!PathOf(fields[1], false, &path, &refused)) return pathRefused();
        if (take) plan_.Folders.push_back(std::move(path));
        return true;
    }
    if (folder) {
        if (!PathOf(fields[1], true, &path, &refused)) return pathRefused();
        if (take) plan_.StageFolders.push_back(std::move(path));
        return true;
    }
    if (fields[0] != "S" || fields.size() != 7) return false;
    std::uint64_t entry = 0, modified = 0;
    ZipJournalStaged staged;
    if (!NumberOf(fields[1], &entry) || entry >= plan_.Entries.size() || plan_.Staged[entry] ||
        !NumberOf(fields[2], &staged.Node) || !NumberOf(fields[3], &staged.Size) ||
        !NumberOf(fields[4], &modified) || modified > static_cast<std::uint64_t>(INT64_MAX) ||
        !IsLowerHexDigits(fields[5], 8))
        return false;
    if (!PathOf(fields[6], false, &staged.Place, &refused)) return pathRefused();
    if (!take) return true;
    staged.Modified = static_cast<std::int64_t>(modified);
    for (const char c : fields[5]) staged.Crc = staged.Crc << 4 | static_cast<std::uint32_t>(HexDigit(c));
    plan_.Staged[entry] = std::move(staged);
    stagedSeen_ = true;
    return true;
}

std::optional<ZipJournalPlan> ZipJournalReader::Finish() {
    if (refusal_ != ZipJournalRefusal::None) return std::nullopt;
    if (first_) {
        // Not one whole line: the making of the journal cut short (it is written whole before anything
        // is staged), where what stands is the beginning of the first line of a journal of this name,
        // up to the zeros a power loss may leave where its size grew before its bytes.
        const std::string begun = std::string(JournalMark) + "\t" + stamp_ + "\t";
        const std::string_view text = std::string_view(pending_).substr(0, pending_.find('\0'));
        const bool cut = text.size() <= begun.size() ? begun.starts_with(text) : text.starts_with(begun);
        const bool zeros = std::all_of(pending_.begin() + static_cast<std::ptrdiff_t>(text.size()),
                                       pending_.end(), [](char c) { return c == '\0'; });
        Refuse(cut && zeros && pending_.size() <= LineLimit ? ZipJournalRefusal::CutShort
                                                            : ZipJournalRefusal::NotAJournal);
        return std::nullopt;
    }
    // A stage folder told again is the same folder: it is told once (the first time), so that what its
    // settling looks through is bounded by the folders the journal names.
    if (plan_.StageFolders.size() > 1) {
        std::vector<std::size_t> order(plan_.StageFolders.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
            return plan_.StageFolders[a] < plan_.StageFolders[b];
        });
        std::vector<bool> again(order.size(), false);
        for (std::size_t k = 1; k < order.size(); ++k)
            again[order[k]] = plan_.StageFolders[order[k]] == plan_.StageFolders[order[k - 1]];
        std::size_t kept = 0;
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (again[k]) continue;
            if (kept != k) plan_.StageFolders[kept] = std::move(plan_.StageFolders[k]);
            ++kept;
        }
        plan_.StageFolders.resize(kept);
    }
    // Committed, every entry was staged and its file told: a journal that does not tell one cannot be
    // settled by telling files apart.
    if (plan_.State != ZipJournalState::Planned &&
        !std::all_of(plan_.Staged.begin(), plan_.Staged.end(),
                     [](const auto& staged) { return staged.has_value(); })) {
        Refuse(ZipJournalRefusal::NotTold);
        return std::nullopt;
    }
    return std::move(plan_);
}

std::optional<ZipJournalPlan> ReadZipJournal(std::string_view text, std::string_view stamp,
                                             ZipJournalRefusal* refusal, ZipJournalLimits limits) {
    ZipJournalReader reader(stamp, limits);
    reader.Read(text);
    std::optional<ZipJournalPlan> plan = reader.Finish();
    if (refusal != nullptr) *refusal = reader.Refusal();
    return plan;
}

std::optional<std::uint64_t> ZipJournalTime(std::string_view beginning) {
    const std::size_t end = beginning.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::vector<std::string_view> fields = FieldsOf(beginning.substr(0, end));
    std::uint64_t time = 0;
    if (fields.size() != 4 || fields[0] != JournalMark || !NumberOf(fields[2], &time)) return std::nullopt;
    return time;
}
