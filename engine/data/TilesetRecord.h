#pragma once

// "TileSetData.dat": the tilesets with their image names, tag numbers and flags; the reader
// (versions 1 to 4, upgraded to the newest form) and the writer of each version.

#include "data/DatWriteOptions.h"
#include "data/EventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int TilesetImageCount = 32;
inline constexpr int TilesetTextLimit = 1024;
inline constexpr std::uint8_t TilesetSeparator = 0xFF;
inline constexpr std::uint8_t TilesetEndByte = 0xCF;
// Version byte of each data version 1 to 4.
inline constexpr std::uint8_t TilesetVersionBytes[4] = {0xCF, 0xD0, 0xD1, 0xD2};

struct TilesetRecord {
    std::string Name;
    std::u16string NameW;
    std::vector<std::string> ImageNames = std::vector<std::string>(TilesetImageCount);
    std::vector<std::u16string> ImageNamesW = std::vector<std::u16string>(TilesetImageCount);
    std::vector<std::uint8_t> TagNumbers;
    std::vector<std::int32_t> Flags = std::vector<std::int32_t>(32);

    TilesetRecord() {
        for (int i = 0; i < 32; ++i) TagNumbers.push_back(static_cast<std::uint8_t>(i));
    }
};

using TilesetList = std::vector<TilesetRecord>;

void InitTilesetList(TilesetList& list);
void FreeTilesetList(TilesetList& list);
int CountTilesets(const TilesetList& list);

// The data version (1 to 4) of the tileset file being read; set by the file reader.
extern int g_TilesetDataVersion;

// Reads one record of version g_TilesetDataVersion; false when it is damaged (a count or a
// text that cannot be in the file). A wrong separator shows the record message and reading goes on.
bool ReadTilesetRecord(DataFileStream& stream, TilesetRecord& record);
bool ReadTilesetRecord(TilesetRecord& record); // from g_DataFileStream

// Reads the tileset file at path into list: 1 when read, 0 otherwise.
int LoadTilesetFileAt(const std::string& path, TilesetList& list);
// The same over a whole file already in memory (path names it in the checksum report), and
// over the file in stream.
int ParseTilesetFile(std::vector<std::uint8_t> bytes, const std::string& path, TilesetList& list);
int ReadTilesetFileBody(DataFileStream& stream, const std::string& path, TilesetList& list);
// g_DataPath + "BasicData/TileSetData.dat".
int LoadTilesetFile(TilesetList& list);

// One record in the form of data version 1 to 4; false when a text or count cannot be stored.
bool WriteTilesetRecord(DataFileWriter& writer, const TilesetRecord& record, int version);
bool BuildTilesetFile(const TilesetList& list, const DatWriteOptions& options, int version,
                      std::vector<std::uint8_t>& file);
