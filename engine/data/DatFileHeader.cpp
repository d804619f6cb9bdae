/*
 * Wraps the bodies of data and save files in a small header and takes them apart again, with one
 * layout table steering both directions. On reading, the header is parsed to choose a form, the
 * body is unscrambled in place, and the checksum is compared as a separate step once the caller
 * has read the last field, since the stream position then marks the end of the summed range. On
 * writing, prefix and body are joined first, then header bytes are filled in, and the checksum
 * goes in last. Both directions share one XOR routine. A mismatch renames the file, reports it and
 * ends the program.
 */
#include "data/DatFileHeader.h"

#include "core/ProgramEnd.h"
#include "data/DataErrorReport.h"
#include "data/RuntimeRandom.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// Indexed by the numeric value of DatFileKind, so the rows must stay in the order of that enum. An
// offset of -1 marks a field the kind does not have, and a MagicCount of 0 leaves the kind without
// a plain form.
constexpr DatHeaderLayout DatHeaderLayouts[] = {
    // CommonEvent
    {DatFileHeaderSize, {0, 3, 9}, 2, {6, 4}, 6, 5, {1, 4, 5, 7, 8}, {'Z', 'O', 'L', 'K', 'C'}, true},
    // Database
    {DatFileHeaderSize, {0, 3, 9}, 2, {6, 8}, 6, 5, {1, 4, 5, 7, 8}, {'Z', 'O', 'L', 'K', 'M'}, true},
    // TileSet
    {DatFileHeaderSize, {0, 3, 9}, 2, {6, 8}, 6, 5, {1, 4, 5, 7, 8}, {'Z', 'O', 'L', 'K', 'M'}, true},
    // GameDat
    {DatFileHeaderSize, {0, 8, 6}, -1, {-1, -1}, 9, 5, {1, 4, 5, 7, 8}, {'Z', 'O', 'L', 'K', 'M'}, true},
    // Map
    {MapFileHeaderSize, {0, 3, 9}, 2, {6, 8}, 16, 5, {10, 11, 12, 13, 14}, {'Z', 'O', 'L', 'K', 'M'}, false},
    // Save
    {MapFileHeaderSize, {0, 3, 9}, 2, {6, 8}, 6, 0, {}, {}, false},
};

// The protected marker, at bytes 1, 5 and 7.
constexpr int ProtectedOffsets[3] = {1, 5, 7};
constexpr char ProtectedMarker[3] = {'P', 'T', 'K'};

// Renaming gives up after this many names.
constexpr int RenameAttempts = 100;

// The sum wraps at 256: bytes 200 and 100 give 44. An empty range gives 0.
std::uint8_t ByteSum(const std::uint8_t* buffer, std::int32_t start, std::int32_t end) {
    std::uint8_t sum = 0;
    for (std::int32_t i = start; i < end; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
    return sum;
}

} // namespace

// The error_code overload makes a failed lookup count as no file instead of throwing. A folder of
// that name also gives the empty result.
std::string FindLooseFile(std::string path) {
    std::error_code error;
    const std::string resolved = Win32::HostFilePath(path);
    return std::filesystem::is_regular_file(std::filesystem::path(resolved), error) ? resolved
                                                                                    : std::string();
}

// The index is not checked, so kind must be one of the enumerators.
const DatHeaderLayout& GetDatHeaderLayout(DatFileKind kind) {
    return DatHeaderLayouts[static_cast<int>(kind)];
}

// Kind, sizes, key and HasChecksum are set before the length test, so they are valid even after
// -1; seeds, checksum bytes, Utf8 and Form then keep their earlier values.
int DatFileHeader::Parse(DatFileKind kind, const std::uint8_t* data, std::size_t size) {
    const DatHeaderLayout& layout = GetDatHeaderLayout(kind);
    Kind = kind;
    HeaderSize = layout.HeaderSize;
    BodyStart = layout.HeaderSize;
    ProtectedKey = 0;
    HasChecksum = layout.ChecksumOffset >= 0;
    if (!data || size < static_cast<std::size_t>(layout.HeaderSize)) return -1;
    for (int i = 0; i < 3; ++i) Seeds[i] = data[layout.SeedOffsets[i]];
    Checksum[0] = HasChecksum ? data[layout.ChecksumOffset] : 0;
    for (int i = 0; i < 2; ++i)
        Checksum[i + 1] = layout.HandedOverOffsets[i] >= 0 ? data[layout.HandedOverOffsets[i]] : 0;
    Utf8 = data[layout.Utf8Offset] == DatUtf8Marker;

    // Starts false for a kind without magic; otherwise the loop, having nothing to compare, would
    // leave a save file marked as plain.
    bool plain = layout.MagicCount > 0;
    for (int i = 0; i < layout.MagicCount; ++i)
        if (data[layout.MagicOffsets[i]] != static_cast<std::uint8_t>(layout.Magic[i])) plain = false;
    bool isProtected = layout.ProtectedPossible;
    for (int i = 0; i < 3; ++i)
        if (data[ProtectedOffsets[i]] != static_cast<std::uint8_t>(ProtectedMarker[i])) isProtected = false;
    // Plain and protected cannot both match where both are possible: byte 1 would have to be 'Z'
    // and 'P' at once.
    Form = plain ? DatFileForm::Plain : isProtected ? DatFileForm::Protected : DatFileForm::Scrambled;
    return 0;
}

// XOR with the same seeds undoes itself, so this one routine both scrambles and unscrambles. The
// range must start at the same offset both times, because the generator's values are handed out by
// position from start.
bool ScrambleDatBodyCore(std::uint8_t* buffer, std::int32_t start, std::int32_t end, int seedCount,
                         const std::uint8_t* seeds, int checksumMode, std::uint8_t* checksum) {
    if (seedCount >= 1) {
        bool allZero = true;
        for (int i = 0; i < seedCount && i < 3; ++i)
            if (seeds[i] != 0) allZero = false;
        // Leaves before any checksum work: in produce mode *checksum is not written, and in verify
        // mode the result is true without a comparison.
        if (allZero) return true;
    }
    // Taken before the XOR when producing and after it when verifying, so both sums cover the
    // unscrambled bytes.
    if (checksumMode < 0 && checksum) *checksum = ByteSum(buffer, start, end);

    static constexpr int PassSteps[3] = {1, 2, 5};
    // With start 10, the passes touch 10, 11, 12…, then 10, 12, 14…, then 10, 15, 20…. Byte 11 is
    // thus changed once, byte 10 three times. Reseeding per pass makes each one depend on its own
    // seed byte alone.
    for (int pass = 0; pass < seedCount && pass < 3; ++pass) {
        RuntimeSrand(seeds[pass]);
        for (std::int32_t i = start; i < end; i += PassSteps[pass])
            buffer[i] ^= static_cast<std::uint8_t>(RuntimeRand() >> 12);
    }

    if (checksumMode > 0 && checksum) return ByteSum(buffer, start, end) == *checksum;
    return true;
}

void ScrambleDatBody(std::uint8_t* buffer, std::int32_t start, std::int32_t end, int seedCount,
                     const std::uint8_t* seeds, int checksumMode, std::uint8_t* checksum,
                     const std::string& fileName) {
    if (!ScrambleDatBodyCore(buffer, start, end, seedCount, seeds, checksumMode, checksum))
        ReportDamagedDataFile(fileName);
}

// Tries name + suffix, then the same with one more 'x' each time: "a.dat.broken", "a.dat.brokenx",
// "a.dat.brokenxx". The full path (target) and the name inside the folder (name) grow in step, as
// the system calls use the latter and the result the former.
std::string RenameWithSuffix(const std::string& path, std::string_view suffix) {
    // A file read from an archive has no loose file to rename.
    std::string source = FindLooseFile(path);
    if (source.empty()) return {};
    // A file read through a folder that leads out of the game folder is left as it is there; the
    // folder judged is the folder the file is renamed in.
    const Win32::WriteFolder place(source, false);
    if (place.Folder() < 0) return {};
    std::string target = source + std::string(suffix);
    std::string name = place.Name() + std::string(suffix);
    for (int attempt = 0; attempt < RenameAttempts; ++attempt, target += 'x', name += 'x') {
        // The system's rename replaces an existing file; the name must be free.
        struct stat entry {};
        // Not following links makes a link that points nowhere count as a taken name too, so it is
        // not replaced.
        if (::fstatat(place.Folder(), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0) continue;
        // Both names are relative to the same open folder, so the rename stays within the folder
        // that was judged. A failure here moves on to the next name.
        if (::renameat(place.Folder(), place.Name().c_str(), place.Folder(), name.c_str()) == 0)
            return Win32::FileNameText(target);
    }
    return {};
}

// The rename comes first because its outcome picks the message. shownName changes the text alone;
// the file renamed is the one fileName names.
void ReportDamagedDataFile(const std::string& fileName, const std::string& shownName) {
    const bool renamed = !RenameWithSuffix(fileName, ".broken").empty();
    const char16_t* message =
        renamed
            ? u"ファイル %s が改竄されたか、破損している可能性があります。\nファイル名を変更しました。"
            : u"ファイル %s "
              u"が改竄されたか、破損している可能性があります。\n名前を変更できないため、そのままにします。";
    const std::string& name = shownName.empty() ? fileName : shownName;
    ReportFatalDataError(FormatText(TranslateUiText(message), name.c_str()), "", "");
    EndProgram(1);
}

int OpenDatBody(DataFileStream& stream, DatFileKind kind, DatFileHeader& header) {
    stream.Position = 0;
    if (header.Parse(kind, stream.Buffer.data(), stream.Buffer.size()) != 0) {
        stream.ReadPastEnd = true;
        stream.Position = stream.Size();
        return -1;
    }
    stream.Utf8Flag = header.Utf8 ? 1 : 0;
    // The checksum cannot be verified yet, since its range ends behind the last field, which the
    // caller has still to read. With DatChecksumNone the call cannot fail.
    if (header.Form != DatFileForm::Plain)
        ScrambleDatBody(stream.Buffer.data(), header.HeaderSize, stream.Size(), 3, header.Seeds,
                        DatChecksumNone, nullptr, std::string());
    stream.Position = header.HeaderSize;
    // The extra block lies inside the scrambled range, so it is readable only after the step
    // above. With a 10-byte header and a length of 3, the body starts at 10 + 9 + 3 = 22.
    if (header.Form == DatFileForm::Protected) {
        if (!stream.Require(ProtectedBlockFixedSize)) return -1;
        header.ProtectedKey = stream.Buffer[static_cast<std::size_t>(header.HeaderSize)];
        stream.Skip(5);
        std::int32_t length = stream.ReadInt32();
        stream.Skip(length);
        if (stream.ReadPastEnd) return -1;
    }
    header.BodyStart = stream.Position;
    return 0;
}

// Call with the stream behind the last field: bytes after Position are not summed. The sum starts
// at HeaderSize, not BodyStart, so a protected file's extra block counts too.
bool DatChecksumMatches(const DataFileStream& stream, const DatFileHeader& header) {
    if (!header.HasChecksum || !header.AnySeed()) return true;
    std::int32_t end = std::min(stream.Position, stream.Size());
    if (end < header.HeaderSize) end = header.HeaderSize;
    // True when the buffer is shorter than the header, as end was just raised to HeaderSize;
    // summing would read outside the buffer.
    if (end > stream.Size()) return false;
    return ByteSum(stream.Buffer.data(), header.HeaderSize, end) == header.Checksum[0];
}

void VerifyDatChecksum(const DataFileStream& stream, const DatFileHeader& header, const std::string& path) {
    if (!DatChecksumMatches(stream, header)) ReportDamagedDataFile(path);
}

namespace {

// The file around body; a body of the caller's own (ownBody, the same vector) becomes the file
// when its storage has room for the header, so that a large file is not held twice.
std::vector<std::uint8_t> BuildDatFileAround(DatFileKind kind, DatFileForm form, const std::uint8_t seeds[3],
                                             bool utf8, const std::vector<std::uint8_t>& body,
                                             std::vector<std::uint8_t>* ownBody, std::uint8_t protectedKey,
                                             const std::vector<std::uint8_t>& protectedExtra) {
    const DatHeaderLayout& layout = GetDatHeaderLayout(kind);
    // A form the kind cannot have falls back to scrambled: a save file asked for as plain, or a
    // map asked for as protected.
    if (form == DatFileForm::Plain && layout.MagicCount == 0) form = DatFileForm::Scrambled;
    if (form == DatFileForm::Protected && !layout.ProtectedPossible) form = DatFileForm::Scrambled;

    std::uint8_t seedBytes[3] = {seeds ? seeds[0] : std::uint8_t(0), seeds ? seeds[1] : std::uint8_t(0),
                                 seeds ? seeds[2] : std::uint8_t(0)};
    // All-zero seeds would make ScrambleDatBodyCore return without scrambling or giving a sum. A
    // plain file may keep them, and its reader then skips the checksum.
    if (form != DatFileForm::Plain && seedBytes[0] == 0 && seedBytes[1] == 0 && seedBytes[2] == 0)
        seedBytes[0] = seedBytes[1] = seedBytes[2] = 1;

    std::vector<std::uint8_t> prefix(static_cast<std::size_t>(layout.HeaderSize), 0);
    if (form == DatFileForm::Protected) {
        prefix.push_back(protectedKey);
        prefix.insert(prefix.end(), 4, 0);
        auto length = static_cast<std::uint32_t>(protectedExtra.size());
        // Lowest byte first: a length of 300 is stored as 0x2C, 0x01, 0, 0.
        for (int shift = 0; shift < 32; shift += 8)
            prefix.push_back(static_cast<std::uint8_t>(length >> shift));
        prefix.insert(prefix.end(), protectedExtra.begin(), protectedExtra.end());
    }
    std::vector<std::uint8_t> file;
    // With enough spare capacity, the insert shifts the body up without a new allocation: 1000
    // bytes with capacity 1010 take a 10-byte prefix. body is the same vector as *ownBody, so it
    // must not be read after the move.
    if (ownBody != nullptr && ownBody->capacity() - ownBody->size() >= prefix.size()) {
        file = std::move(*ownBody);
        file.insert(file.begin(), prefix.begin(), prefix.end());
    } else {
        prefix.reserve(prefix.size() + body.size());
        prefix.insert(prefix.end(), body.begin(), body.end());
        // Must follow the copy, since body refers to this vector. The swap gives its storage back,
        // which clear() need not do.
        if (ownBody != nullptr) std::vector<std::uint8_t>().swap(*ownBody);
        file = std::move(prefix);
    }

    // Header: magic or marker first; seeds, flag and checksum may overwrite nothing of them
    // because the layouts keep them on separate bytes.
    if (form == DatFileForm::Plain) {
        for (int i = 0; i < layout.MagicCount; ++i)
            file[static_cast<std::size_t>(layout.MagicOffsets[i])] =
                static_cast<std::uint8_t>(layout.Magic[i]);
    } else if (form == DatFileForm::Protected) {
        for (int i = 0; i < 3; ++i)
            file[static_cast<std::size_t>(ProtectedOffsets[i])] =
                static_cast<std::uint8_t>(ProtectedMarker[i]);
    }
    // Runs after the magic is in place, so a nonzero byte at a seed offset means magic is there. A
    // plain Game.dat asked to use 5 as its second seed keeps 'M' (77) on byte 8, and its reader
    // takes 77 as that seed.
    for (int i = 0; i < 3; ++i) {
        std::size_t offset = static_cast<std::size_t>(layout.SeedOffsets[i]);
        // Game.dat keeps a seed on byte 8, where the plain magic has its 'M'.
        if (form == DatFileForm::Plain && offset < file.size() && file[offset] != 0 &&
            seedBytes[i] != file[offset])
            continue;
        file[offset] = seedBytes[i];
    }
    if (utf8) file[static_cast<std::size_t>(layout.Utf8Offset)] = DatUtf8Marker;

    std::uint8_t checksum = 0;
    std::uint8_t usedSeeds[3];
    // Read back from the header rather than from seedBytes, so that the body is scrambled with the
    // seeds a reader will find.
    for (int i = 0; i < 3; ++i) usedSeeds[i] = file[static_cast<std::size_t>(layout.SeedOffsets[i])];
    auto end = static_cast<std::int32_t>(file.size());
    if (form == DatFileForm::Plain) {
        checksum = ByteSum(file.data(), layout.HeaderSize, end);
    } else {
        // The sum runs to the end of the file, while the reader sums up to its own position, so
        // the body should end where the reader's last field ends.
        ScrambleDatBodyCore(file.data(), layout.HeaderSize, end, 3, usedSeeds, DatChecksumProduce, &checksum);
    }
    // Can be stored last because the header is outside the summed and scrambled range.
    if (layout.ChecksumOffset >= 0) file[static_cast<std::size_t>(layout.ChecksumOffset)] = checksum;
    return file;
}

} // namespace

// Leaves the caller's body untouched, at the cost of a second copy in memory while the file is
// built.
std::vector<std::uint8_t> BuildDatFile(DatFileKind kind, DatFileForm form, const std::uint8_t seeds[3],
                                       bool utf8, const std::vector<std::uint8_t>& body,
                                       std::uint8_t protectedKey,
                                       const std::vector<std::uint8_t>& protectedExtra) {
    return BuildDatFileAround(kind, form, seeds, utf8, body, nullptr, protectedKey, protectedExtra);
}

// body goes in twice, as the bytes to read and as storage to take over. It is given up on either
// path, so the caller must not count on its content afterwards.
std::vector<std::uint8_t> BuildDatFile(DatFileKind kind, DatFileForm form, const std::uint8_t seeds[3],
                                       bool utf8, std::vector<std::uint8_t>&& body, std::uint8_t protectedKey,
                                       const std::vector<std::uint8_t>& protectedExtra) {
    return BuildDatFileAround(kind, form, seeds, utf8, body, &body, protectedKey, protectedExtra);
}
