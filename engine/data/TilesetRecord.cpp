/*
 * Reads the tileset data file, brings older layouts up to the newest form in memory, and writes
 * any of the four versions. A file on disk or a byte buffer is put into the shared
 * g_DataFileStream and handed to ReadTilesetFileBody, which checks the header, sets
 * g_TilesetDataVersion from the version byte and reads the records in turn. The record reader
 * takes its layout from that global, so it must be set before a record is read. Writing takes the
 * version as a parameter instead and builds the body in memory before it is wrapped.
 */
#include "data/TilesetRecord.h"

#include "data/DataMessageBox.h"
#include "data/DataPaths.h"

#include "platform/win32/Win32.h"

int g_TilesetDataVersion = 4;

namespace {

// Smallest stored record of version 1: name and 8 images, separator, two counts, one byte.
constexpr int MinTilesetRecordBytes = 9 * 4 + 1 + 4 + 1 + 4;

// With present false nothing is taken from the stream and the names are emptied, so that a reused
// record does not keep names its version cannot hold. ImageNames must already reach past last.
bool ReadImageNames(DataFileStream& stream, TilesetRecord& record, int first, int last, bool present) {
    for (int i = first; i <= last; ++i) {
        auto& name = record.ImageNames[static_cast<std::size_t>(i)];
        if (!present) {
            name.clear();
        } else if (!ReadLimitedString(stream, TilesetTextLimit, name)) {
            return false;
        }
    }
    return true;
}

// Returns 0 so that a reader can release the stream, show the message and leave in one return
// statement.
int FailTilesetFile(DataFileStream& stream) {
    stream.Release();
    ShowDataMessage(u"タイルセットデータの読み込みに失敗しました", u"ファイル読み込みエラー",
                    Win32::MB_OKCANCEL);
    return 0;
}

} // namespace

// The single default record has tag numbers 0 to 31 and 32 zero flags.
void InitTilesetList(TilesetList& list) {
    list.assign(1, TilesetRecord{});
}

void FreeTilesetList(TilesetList& list) {
    list.clear();
    list.shrink_to_fit();
}

int CountTilesets(const TilesetList& list) {
    return static_cast<int>(list.size());
}

// Fills record in place, so a false result can leave it half read. ReadTilesetFileBody therefore
// reads into a list of its own.
bool ReadTilesetRecord(DataFileStream& stream, TilesetRecord& record) {
    const int version = g_TilesetDataVersion;
    record.ImageNames.resize(TilesetImageCount);
    record.ImageNamesW.resize(TilesetImageCount);
    if (!ReadLimitedString(stream, TilesetTextLimit, record.Name)) return false;
    if (!ReadImageNames(stream, record, 0, 7, true)) return false;
    if (!ReadImageNames(stream, record, 8, 15, version >= 3)) return false;
    if (!ReadImageNames(stream, record, 16, 31, version == 4)) return false;

    std::uint8_t separator = stream.ReadByte();
    if (stream.ReadPastEnd) return false;
    if (separator != TilesetSeparator) {
        ShowDataMessage(u"タイルセットのロードに失敗しました、ファイル破損の可能性があります", u"",
                        Win32::MB_OK);
    }

    std::int32_t tagCount = stream.ReadInt32();
    // The count is checked before it sizes the vector. The second argument is what one entry takes
    // in the file: 1 byte for a tag, and for a flag 4 bytes from version 2 on, 1 before.
    if (stream.ReadPastEnd || !stream.CheckCount(tagCount, 1)) return false;
    record.TagNumbers.assign(static_cast<std::size_t>(tagCount), 0);
    for (auto& tag : record.TagNumbers) tag = stream.ReadByte();

    stream.Skip(1);
    std::int32_t flagCount = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(flagCount, version >= 2 ? 4 : 1)) return false;
    record.Flags.assign(static_cast<std::size_t>(flagCount), 0);
    for (auto& flag : record.Flags) flag = version >= 2 ? stream.ReadInt32() : stream.ReadByte();
    if (stream.ReadPastEnd) return false;

    // Older data: 8 more tiles from version 3 on, whose flags bit 9 joins bits 4 and 8;
    // 16 more tiles in version 4.
    if (version < 3) {
        record.TagNumbers.insert(record.TagNumbers.end(), 8, 0);
        record.Flags.insert(record.Flags.end(), 8, 0);
        // The 8 new flags are zero and pass through unchanged. An old flag 0x010 becomes 0x210.
        for (auto& flag : record.Flags) {
            if (flag & (0x10 | 0x100)) flag |= 0x200;
        }
    }
    if (version < 4) {
        // Versions 1 and 2 have already gained 8 entries above and end up with 24 more; version 3
        // gains only these 16.
        record.TagNumbers.insert(record.TagNumbers.end(), 16, 0);
        record.Flags.insert(record.Flags.end(), 16, 0);
    }
    return true;
}

bool ReadTilesetRecord(TilesetRecord& record) {
    return ReadTilesetRecord(g_DataFileStream, record);
}

int LoadTilesetFileAt(const std::string& path, TilesetList& list) {
    DataFileStream& stream = g_DataFileStream;
    // A file that does not open gives 0 without a message, as an unknown version byte does later;
    // damage found further on is reported through FailTilesetFile.
    if (stream.Open(path) != 0) {
        stream.Release();
        return 0;
    }
    return ReadTilesetFileBody(stream, path, list);
}

int ParseTilesetFile(std::vector<std::uint8_t> bytes, const std::string& path, TilesetList& list) {
    g_DataFileStream.Attach(std::move(bytes));
    return ReadTilesetFileBody(g_DataFileStream, path, list);
}

int ReadTilesetFileBody(DataFileStream& stream, const std::string& path, TilesetList& list) {
    DatFileHeader header;
    if (OpenDatBody(stream, DatFileKind::TileSet, header) != 0) return FailTilesetFile(stream);
    std::uint8_t versionByte = stream.ReadByte();
    int version = 0;
    for (int v = 1; v <= 4; ++v) {
        if (versionByte == TilesetVersionBytes[v - 1]) version = v;
    }
    if (stream.ReadPastEnd || version == 0) {
        stream.Release();
        return 0;
    }
    g_TilesetDataVersion = version;
    std::int32_t count = stream.ReadInt32();
    // A record takes at least 46 bytes, which bounds the count before the list is allocated.
    if (stream.ReadPastEnd || !stream.CheckCount(count, MinTilesetRecordBytes))
        return FailTilesetFile(stream);
    // A damaged record leaves the list as it was.
    TilesetList read(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < read.size(); ++i) {
        // Starting from the present record keeps the fields the reader does not fill, such as
        // NameW.
        if (i < list.size()) read[i] = list[i];
        if (!ReadTilesetRecord(stream, read[i])) return FailTilesetFile(stream);
    }
    std::uint8_t endByte = stream.ReadByte();
    if (stream.ReadPastEnd || endByte != TilesetEndByte) return FailTilesetFile(stream);
    VerifyDatChecksum(stream, header, path);
    stream.Release();
    list = std::move(read);
    return 1;
}

int LoadTilesetFile(TilesetList& list) {
    return LoadTilesetFileAt(g_DataPath + "BasicData/TileSetData.dat", list);
}

bool WriteTilesetRecord(DataFileWriter& writer, const TilesetRecord& record, int version) {
    if (version < 1 || version > 4) return false;
    if (!WriteLimitedString(writer, record.Name, TilesetTextLimit)) return false;
    int imageCount = version == 4 ? 32 : version == 3 ? 16 : 8;
    for (int i = 0; i < imageCount; ++i) {
        const std::string empty;
        // A short name list is filled up with empty names, because the reader expects the full 8,
        // 16 or 32 of the version.
        const auto& name = static_cast<std::size_t>(i) < record.ImageNames.size()
                               ? record.ImageNames[static_cast<std::size_t>(i)]
                               : empty;
        if (!WriteLimitedString(writer, name, TilesetTextLimit)) return false;
    }
    writer.WriteByte(TilesetSeparator);
    writer.WriteInt32(static_cast<std::int32_t>(record.TagNumbers.size()));
    writer.WriteBlock(record.TagNumbers.data(), record.TagNumbers.size());
    writer.WriteByte(0);
    writer.WriteInt32(static_cast<std::int32_t>(record.Flags.size()));
    for (std::int32_t flag : record.Flags) {
        if (version >= 2) {
            writer.WriteInt32(flag);
        } else {
            // Version 1 stores one byte per flag.
            if (flag < 0 || flag > 0xFF) return false;
            writer.WriteByte(static_cast<std::uint8_t>(flag));
        }
    }
    return true;
}

// file is assigned only after every record was written, so a false result leaves it untouched.
bool BuildTilesetFile(const TilesetList& list, const DatWriteOptions& options, int version,
                      std::vector<std::uint8_t>& file) {
    if (version < 1 || version > 4) return false;
    DataFileWriter writer;
    writer.Utf8Flag = options.Utf8 ? 1 : 0;
    writer.WriteByte(TilesetVersionBytes[version - 1]);
    writer.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (const auto& record : list) {
        if (!WriteTilesetRecord(writer, record, version)) return false;
    }
    writer.WriteByte(TilesetEndByte);
    file = WrapDatBody(DatFileKind::TileSet, options, writer.Bytes);
    return true;
}
