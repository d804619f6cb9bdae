#pragma once

// A map file and its records: the header, three tile layers and the map events with their
// pages; the reader and the writer of the same layout.

#include "data/DatWriteOptions.h"
#include "data/EventRecords.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr std::int32_t MapEmptyTile = 100000;
inline constexpr int MapLayerCount = 3;
inline constexpr int MapNameLimit = 512;
inline constexpr int MapEventNameLimit = 512;
// Largest map the reader accepts (tiles per layer): its layers are built in memory even when
// the file stores no tiles.
inline constexpr std::int64_t MapMaxTilesPerLayer = 4 * 1024 * 1024;
inline constexpr std::int32_t MapMaxSide = 16384;

struct MapEventDef {
    std::int32_t Id = -1;
    std::string Name;
    std::u16string NameW;
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t PageCount = 1;
    std::vector<std::uint8_t> Bytes;
    std::vector<EventPageDef> Pages{EventPageDef{}};
};

// Tile ids of one layer: Width columns of Height ids each.
using MapLayer = std::vector<std::vector<std::int32_t>>;

struct MapData {
    std::string Name; // default: the translated "なし"
    std::u16string NameW;
    std::uint32_t TilesetNumber = 0;
    std::int32_t Width = 20;
    std::int32_t Height = 15;
    std::uint32_t EventCount = 0;
    MapLayer Layers[MapLayerCount];
    std::vector<MapEventDef> Events; // ascending by id, equal ids in file order

    MapData();
};

// The default header, three layers of 20 x 15 empty tiles, no events.
void InitMapData(MapData& map);
// Three layers of width columns of height empty tiles.
void SizeMapLayers(MapData& map, std::int32_t width, std::int32_t height);

// Index of the first event with the id, or -1.
int FindMapEventIndex(const MapData& map, std::int32_t eventId);

// Reads one event record (its pages included) at the stream's position; false when damaged.
bool ReadMapEventRecord(DataFileStream& stream, MapEventDef& event);

// Reads the map file at path into map; false after a message box. fileName is the name the
// caller asked for (for the messages).
bool LoadMapFileAt(const std::string& path, const std::string& fileName, MapData& map);
// The same over a whole file already in memory, and over the file in stream.
bool ParseMapFile(std::vector<std::uint8_t> bytes, const std::string& path, const std::string& fileName,
                  MapData& map);
bool ReadMapFileBody(DataFileStream& stream, const std::string& path, const std::string& fileName,
                     MapData& map);
// The map file g_DataPath + fileName.
bool LoadMapFile(MapData& map, const std::string& fileName);

struct MapFileOptions {
    char VersionByte = 'f'; // 'e' or 'f'
    bool OmitTiles = false; // store the int32 -1 instead of the tile ids (every tile empty)
};

bool WriteMapEventRecord(DataFileWriter& writer, const MapEventDef& event);
// The whole map file; false when a layer does not match the size or a record cannot be stored.
bool BuildMapFile(const MapData& map, const DatWriteOptions& options, const MapFileOptions& fileOptions,
                  std::vector<std::uint8_t>& file);
