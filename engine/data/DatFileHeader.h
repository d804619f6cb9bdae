#pragma once

// The header of the game's data files and save files, the XOR scrambling of their bodies
// and the one-byte checksum that detects a damaged file.
//
// Readers: load the file (DataFileStream::Open), call OpenDatBody, read the fields, then
// VerifyDatChecksum. Writers: build the body with DataFileWriter and wrap it with BuildDatFile.

#include "data/ByteStream.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class DatFileKind : int {
    CommonEvent, // "CommonEvent.dat"
    Database,    // database ".dat" files
    TileSet,     // "TileSetData.dat"
    GameDat,     // "Game.dat" (no checksum)
    Map,         // map files (20-byte header, never protected)
    Save,        // save files (20-byte header, always scrambled)
};

enum class DatFileForm : int {
    Plain,     // the plain-form magic stands in the header; the body is stored as it is
    Protected, // 'P' 'T' 'K' at bytes 1, 5, 7; scrambled body led by an extra block
    Scrambled, // any other header
};

// Where a kind of file keeps its header fields (offsets from the start of the file).
struct DatHeaderLayout {
    int HeaderSize;
    int SeedOffsets[3];       // in pass order
    int ChecksumOffset;       // the compared byte; -1: no checksum
    int HandedOverOffsets[2]; // handed to the check with it but not compared
    int Utf8Offset;           // holds 'U' when the texts are UTF-8
    int MagicCount;           // 0: no plain form
    int MagicOffsets[5];
    char Magic[5];
    bool ProtectedPossible;
};

const DatHeaderLayout& GetDatHeaderLayout(DatFileKind kind);

// The loose file a path names, found as the file layer finds it: "\\" separates folders too,
// and a component that does not exist exactly is matched without regard to ASCII case (and then
// by its reading in code page 932). The path as the system takes it (bytes, Win32FileNames.h);
// empty when there is no such file.
std::string FindLooseFile(std::string path);

inline constexpr std::uint8_t DatUtf8Marker = 'U';
inline constexpr int DatFileHeaderSize = 10;
inline constexpr int MapFileHeaderSize = 20;
// The extra block of a protected body: 5 bytes (the first is the key), int32 L, L bytes.
inline constexpr int ProtectedBlockFixedSize = 9;

struct DatFileHeader {
    DatFileKind Kind = DatFileKind::CommonEvent;
    DatFileForm Form = DatFileForm::Scrambled;
    int HeaderSize = DatFileHeaderSize;
    std::uint8_t Seeds[3] = {0, 0, 0};
    std::uint8_t Checksum[3] = {0, 0, 0}; // the compared byte first
    bool HasChecksum = true;
    bool Utf8 = false;
    std::uint8_t ProtectedKey = 0; // first byte of a protected body's extra block
    std::int32_t BodyStart = 0;    // offset of the first field (behind the extra block)

    bool AnySeed() const { return Seeds[0] != 0 || Seeds[1] != 0 || Seeds[2] != 0; }

    // Reads the header fields and decides the form; -1 when the file is shorter than its header.
    int Parse(DatFileKind kind, const std::uint8_t* data, std::size_t size);
};

// The checksum modes of ScrambleDatBody.
inline constexpr int DatChecksumProduce = -1;
inline constexpr int DatChecksumNone = 0;
inline constexpr int DatChecksumVerify = 3;

// XORs buffer[start, end) with up to three passes of the runtime generator seeded by the seed
// bytes (every byte, every second byte, every fifth byte; each XOR value is rand() >> 12),
// and produces (mode < 0, before the XOR) or verifies (mode > 0, after it) the 8-bit byte sum.
// Returns at once when a seed count >= 1 is given and every seed is 0.
// A failed verification renames fileName with ".broken", reports it and ends the program
// (EndProgram, exit code 1).
void ScrambleDatBody(std::uint8_t* buffer, std::int32_t start, std::int32_t end, int seedCount,
                     const std::uint8_t* seeds, int checksumMode, std::uint8_t* checksum,
                     const std::string& fileName);

// The same without the failure handling: false when a verification fails.
bool ScrambleDatBodyCore(std::uint8_t* buffer, std::int32_t start, std::int32_t end, int seedCount,
                         const std::uint8_t* seeds, int checksumMode, std::uint8_t* checksum);

// Renames path to path + suffix, appending "x" while the rename fails (bounded: it gives up
// after 100 tries or when the file does not exist as a loose file). The file is found as the
// file layer finds it ("\\" or "/" between folders, names matched without regard to case).
// The new name (narrow text), or "" when nothing was renamed.
std::string RenameWithSuffix(const std::string& path, std::string_view suffix);

// Renames the file with ".broken", reports "ファイル %s が改竄されたか、破損している可能性があります。…"
// (named shownName when one is given), saying so when the file could not be renamed, through the
// engine's error reporter and ends the program through its orderly end (EndProgram) with exit code 1.
[[noreturn]] void ReportDamagedDataFile(const std::string& fileName, const std::string& shownName = {});

// Reader side: parses the header of stream.Buffer, unscrambles the body unless the form is
// plain, steps over the extra block of a protected body, sets stream.Utf8Flag and leaves
// stream.Position at header.BodyStart. -1 (stream.ReadPastEnd set) when the file is shorter
// than its header or its extra block.
int OpenDatBody(DataFileStream& stream, DatFileKind kind, DatFileHeader& header);

// After the file's last field (end byte included): when the kind has a checksum and a seed byte
// is non-zero, verifies the sum of [header size, stream.Position). A mismatch does not return
// (ReportDamagedDataFile with path).
void VerifyDatChecksum(const DataFileStream& stream, const DatFileHeader& header, const std::string& path);

// The same check without the failure handling: true when the file passes (or has nothing to check).
bool DatChecksumMatches(const DataFileStream& stream, const DatFileHeader& header);

// Writer side: the whole file for a body (the fields that follow the header). Seeds are the
// three seed bytes in pass order; a scrambled or protected file needs one non-zero seed
// (an all-zero set is replaced by 1, 1, 1). A plain file with non-zero seeds gets a checksum that
// its reader verifies. The protected form puts the extra block (key, 4 zero bytes, int32
// length, extra bytes) before the body.
std::vector<std::uint8_t> BuildDatFile(DatFileKind kind, DatFileForm form, const std::uint8_t seeds[3],
                                       bool utf8, const std::vector<std::uint8_t>& body,
                                       std::uint8_t protectedKey = 0,
                                       const std::vector<std::uint8_t>& protectedExtra = {});
// The same made in the body's own storage, which the file takes over: a large file is not held
// twice.
std::vector<std::uint8_t> BuildDatFile(DatFileKind kind, DatFileForm form, const std::uint8_t seeds[3],
                                       bool utf8, std::vector<std::uint8_t>&& body,
                                       std::uint8_t protectedKey = 0,
                                       const std::vector<std::uint8_t>& protectedExtra = {});
