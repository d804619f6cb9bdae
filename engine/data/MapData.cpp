/*
 * Turns the bytes of a map file into a MapData and a MapData back into such bytes. The loading
 * functions differ only in where the bytes come from and meet in ReadMapFileBody, which reads
 * header, layers and events in strict file order. BuildMapFile writes the same fields in the same
 * order, so a change to the layout has to be made on both sides. Loads by path or from memory go
 * through the shared g_DataFileStream, so one has to end before the next begins.
 */
#include "data/MapData.h"

#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32.h"

namespace {

// Smallest stored sizes, for checking counts against what remains of a file.
constexpr int MinEventRecordBytes = 30;
constexpr int MinPageRecordBytes = 70;

// Touches the header fields only; each caller deals with Layers and Events itself.
void ResetHeader(MapData& map) {
    map.Name = TranslateUiText(u"なし");
    map.NameW.clear();
    map.TilesetNumber = 0;
    map.Width = 20;
    map.Height = 15;
    map.EventCount = 0;
}

// Releases the stream before the message box and returns false, so that a reader can give up in
// one return statement.
bool ShowDamagedMap(DataFileStream& stream, const std::string& fileName) {
    stream.Release();
    ShowDataMessage(u"エラー：マップデータ %s が破損しているか、\r\nマップファイル形式ではありません。",
                    u"マップ移動エラー", Win32::MB_OK, {fileName});
    return false;
}

} // namespace

void SizeMapLayers(MapData& map, std::int32_t width, std::int32_t height) {
    for (auto& layer : map.Layers) {
        // The outer index is x and the inner one y, so a tile is layer[x][y]. Earlier tile ids are
        // discarded, not carried over to the new size.
        layer.assign(static_cast<std::size_t>(width),
                     std::vector<std::int32_t>(static_cast<std::size_t>(height), MapEmptyTile));
    }
}

MapData::MapData() {
    InitMapData(*this);
}

void InitMapData(MapData& map) {
    ResetHeader(map);
    SizeMapLayers(map, map.Width, map.Height);
    map.Events.clear();
}

// Scans from the front, so of several events with the same id the one that came first in the file
// is found.
int FindMapEventIndex(const MapData& map, std::int32_t eventId) {
    for (std::size_t i = 0; i < map.Events.size(); ++i) {
        if (map.Events[i].Id == eventId) return static_cast<int>(i);
    }
    return -1;
}

// Expects a freshly made event, whose single default page takes the first page record. A page
// count of 0 leaves that default page in place.
bool ReadMapEventRecord(DataFileStream& stream, MapEventDef& event) {
    // WriteMapEventRecord stores a zero byte and a zero int32 here; their values are not looked
    // at.
    stream.Skip(1 + 4);
    event.Id = stream.ReadInt32();
    if (!ReadLimitedString(stream, MapEventNameLimit, event.Name)) return false;
    event.X = stream.ReadInt32();
    event.Y = stream.ReadInt32();
    event.PageCount = stream.ReadInt32();
    std::int32_t byteCount = stream.ReadInt32();
    // The count is checked before the block is allocated, so that a damaged count cannot ask for a
    // huge vector.
    if (stream.ReadPastEnd || !stream.CheckCount(byteCount, 1)) return false;
    event.Bytes.assign(static_cast<std::size_t>(byteCount), 0);
    for (auto& b : event.Bytes) b = stream.ReadByte();
    // The page count was stored ahead of the byte block but is checked after it, when only the
    // bytes that can still hold pages remain.
    if (!stream.CheckCount(event.PageCount, MinPageRecordBytes)) return false;
    if (event.Pages.empty()) event.Pages.emplace_back();
    for (std::int32_t i = 0; i < event.PageCount; ++i) {
        // The first record fills the default page; each further one is appended.
        if (i > 0) event.Pages.emplace_back();
        if (!ReadEventPage(stream, event.Pages.back())) return false;
    }
    stream.Skip(1);
    return !stream.ReadPastEnd;
}

bool LoadMapFileAt(const std::string& path, const std::string& fileName, MapData& map) {
    DataFileStream& stream = g_DataFileStream;
    if (stream.Open(path) != 0) {
        stream.Release();
        // With an empty name LoadMapFile would have passed g_DataPath alone as the path, so this
        // case gets its own message instead of naming a file.
        if (fileName.empty()) {
            ShowDataMessage(u"マップファイル名が設定されていないマップに移動しようとしました。",
                            u"読み込みエラー", Win32::MB_OKCANCEL);
        } else {
            ShowDataMessage(u"マップファイル %s がありません", u"読み込みエラー", Win32::MB_OKCANCEL, {path},
                            UnreadableFileNote(path));
        }
        return false;
    }
    return ReadMapFileBody(stream, path, fileName, map);
}

bool ParseMapFile(std::vector<std::uint8_t> bytes, const std::string& path, const std::string& fileName,
                  MapData& map) {
    g_DataFileStream.Attach(std::move(bytes));
    return ReadMapFileBody(g_DataFileStream, path, fileName, map);
}

bool ReadMapFileBody(DataFileStream& stream, const std::string& path, const std::string& fileName,
                     MapData& map) {
    // Nothing of the previous map may survive a failed load. After a false return the map must not
    // be used as it stands: a failure in the header can leave a size of 20 x 15 with empty layers.
    ResetHeader(map);
    for (auto& layer : map.Layers) layer.clear();
    map.Events.clear();

    DatFileHeader header;
    if (OpenDatBody(stream, DatFileKind::Map, header) != 0) return ShowDamagedMap(stream, fileName);
    stream.Skip(4);
    std::uint8_t version = stream.ReadByte();
    // Both version bytes are read by the same code below; the byte is not kept in the map.
    if (stream.ReadPastEnd || (version != 'e' && version != 'f')) return ShowDamagedMap(stream, fileName);

    if (!ReadLimitedString(stream, MapNameLimit, map.Name)) return ShowDamagedMap(stream, fileName);
    map.TilesetNumber = static_cast<std::uint32_t>(stream.ReadInt32());
    map.Width = stream.ReadInt32();
    map.Height = stream.ReadInt32();
    map.EventCount = static_cast<std::uint32_t>(stream.ReadInt32());
    // Each side and the area are limited separately: 16384 x 256 is exactly 4194304 tiles and
    // passes, 16384 x 257 does not.
    if (stream.ReadPastEnd || map.Width < 0 || map.Height < 0 || map.Width > MapMaxSide ||
        map.Height > MapMaxSide || static_cast<std::int64_t>(map.Width) * map.Height > MapMaxTilesPerLayer) {
        return ShowDamagedMap(stream, fileName);
    }
    // The layer section is either the int32 -1 alone or every tile id. The tile ids are checked to
    // be there before the layers are made, so that a short file cannot make a large map.
    std::int32_t mark = stream.Position;
    // Running out of data here also counts as having tile ids. The position and the flag are then
    // put back, and the count check below decides whether the file is too short.
    const bool tileIds = stream.ReadInt32() != -1 || stream.ReadPastEnd;
    if (tileIds) {
        stream.Position = mark;
        stream.ReadPastEnd = false;
        std::int64_t tiles = static_cast<std::int64_t>(map.Width) * map.Height;
        // A 20 x 15 map needs 900 ids over its three layers, which is 3600 bytes.
        if (!stream.CheckCount(tiles * MapLayerCount, 4)) return ShowDamagedMap(stream, fileName);
    }
    SizeMapLayers(map, map.Width, map.Height);
    if (tileIds) {
        // The file stores a layer column by column, from top to bottom, so these loops must keep
        // the nesting used in BuildMapFile.
        for (auto& layer : map.Layers) {
            for (auto& column : layer) {
                for (auto& tile : column) tile = stream.ReadInt32();
            }
        }
    }

    if (!stream.CheckCount(map.EventCount, MinEventRecordBytes)) return ShowDamagedMap(stream, fileName);
    map.Events.reserve(map.EventCount);
    for (std::uint32_t i = 0; i < map.EventCount; ++i) {
        // The record is read in place at the end of the list and then moved down to its position.
        // With ids 3, 7 and then 5, the 5 swaps with the 7 and stops behind the 3.
        map.Events.emplace_back();
        if (!ReadMapEventRecord(stream, map.Events.back())) return ShowDamagedMap(stream, fileName);
        // Keep the list ascending by id; equal ids stay in file order.
        for (std::size_t k = map.Events.size() - 1; k > 0 && map.Events[k].Id < map.Events[k - 1].Id; --k) {
            std::swap(map.Events[k], map.Events[k - 1]);
        }
    }
    stream.Skip(1);
    if (stream.ReadPastEnd) return ShowDamagedMap(stream, fileName);
    // This needs the stream still open, so it comes before Release. The map counts as loaded
    // whatever the check finds.
    VerifyDatChecksum(stream, header, path);
    stream.Release();
    return true;
}

bool LoadMapFile(MapData& map, const std::string& fileName) {
    return LoadMapFileAt(g_DataPath + fileName, fileName, map);
}

bool WriteMapEventRecord(DataFileWriter& writer, const MapEventDef& event) {
    // The reader always ends with at least one page, so an event without pages is refused. The
    // stored page count comes from Pages, not from PageCount.
    if (event.Pages.empty()) return false;
    writer.WriteByte(0);
    writer.WriteInt32(0);
    writer.WriteInt32(event.Id);
    if (!WriteLimitedString(writer, event.Name, MapEventNameLimit)) return false;
    writer.WriteInt32(event.X);
    writer.WriteInt32(event.Y);
    writer.WriteInt32(static_cast<std::int32_t>(event.Pages.size()));
    writer.WriteInt32(static_cast<std::int32_t>(event.Bytes.size()));
    writer.WriteBlock(event.Bytes.data(), event.Bytes.size());
    for (const auto& page : event.Pages) {
        if (!WriteEventPage(writer, page)) return false;
    }
    writer.WriteByte(0);
    return true;
}

bool BuildMapFile(const MapData& map, const DatWriteOptions& options, const MapFileOptions& fileOptions,
                  std::vector<std::uint8_t>& file) {
    if (map.Width < 0 || map.Height < 0) return false;
    DataFileWriter writer;
    writer.Utf8Flag = options.Utf8 ? 1 : 0;
    writer.WriteInt32(0);
    writer.WriteByte(static_cast<std::uint8_t>(fileOptions.VersionByte));
    if (!WriteLimitedString(writer, map.Name, MapNameLimit)) return false;
    writer.WriteInt32(static_cast<std::int32_t>(map.TilesetNumber));
    writer.WriteInt32(map.Width);
    writer.WriteInt32(map.Height);
    writer.WriteInt32(static_cast<std::int32_t>(map.Events.size()));
    // A map without tiles (asked for, or of no width or height) stores the "no tiles" marker.
    if (fileOptions.OmitTiles || map.Width == 0 || map.Height == 0) {
        writer.WriteInt32(-1);
    } else {
        for (const auto& layer : map.Layers) {
            // The reader works out the number of ids from Width and Height alone, so a layer of
            // another shape would shift everything stored after it.
            if (layer.size() != static_cast<std::size_t>(map.Width)) return false;
            for (const auto& column : layer) {
                if (column.size() != static_cast<std::size_t>(map.Height)) return false;
                for (std::int32_t tile : column) writer.WriteInt32(tile);
            }
        }
    }
    for (const auto& event : map.Events) {
        if (!WriteMapEventRecord(writer, event)) return false;
    }
    writer.WriteByte(0);
    // file is assigned only here, so a false return leaves the caller's vector as it was.
    file = WrapDatBody(DatFileKind::Map, options, writer.Bytes);
    return true;
}
