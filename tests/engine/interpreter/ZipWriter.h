/*
 * Builds whole zip archives in memory, including ones whose headers state a wrong size or CRC.
 * MakeZip walks the entries once and grows two strings side by side: the archive, with each local
 * header and its data, and the directory, which records where that header began. The directory can
 * only be appended after the loop, followed by the end record that gives its size and offset.
 */
#pragma once

// Zip archives written byte by byte (zlib for raw deflate and the CRC), independently of the
// reader under test; used by the download tests and the zip extraction fuzz target.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace DownloadTest {

struct ZipEntry {
    std::string Name; // bytes as stored
    std::string Data;
    bool Deflate = false;
    bool Utf8Name = false;
    // Set: the headers state this size and CRC in place of the true ones.
    std::optional<std::uint32_t> StatedSize{};
    std::optional<std::uint32_t> StatedCrc{};
};

// Zip fields are little-endian, so the low byte goes first. Bits above the lower 16 are dropped,
// which limits names and entry counts to 65535.
inline void Put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
inline void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

inline std::string RawDeflate(const std::string& data) {
    z_stream stream{};
    // Negative window bits leave out the zlib header and checksum, as zip method 8 expects the
    // bare deflate stream.
    deflateInit2(&stream, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // The bound covers the worst case for this stream, so a single deflate call with Z_FINISH can
    // complete; the string is cut to the real length afterwards.
    std::string out(deflateBound(&stream, static_cast<uLong>(data.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A zip archive of the entries: local headers with their data, the central directory, its end.
inline std::string MakeZip(const std::vector<ZipEntry>& entries) {
    std::string archive, directory;
    for (const ZipEntry& entry : entries) {
        const std::string stored = entry.Deflate ? RawDeflate(entry.Data) : entry.Data;
        // The CRC and size describe the data before compression. A stated value goes into both
        // headers, so they agree with each other, while the compressed size stays true.
        const auto crc = entry.StatedCrc.value_or(static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(entry.Data.data()), static_cast<uInt>(entry.Data.size()))));
        const auto size = entry.StatedSize.value_or(static_cast<std::uint32_t>(entry.Data.size()));
        const std::uint32_t flags = entry.Utf8Name ? 0x800 : 0;
        const std::uint32_t method = entry.Deflate ? 8 : 0;
        // Must be taken before the local header is written, since the directory points at the
        // header's first byte.
        const auto offset = static_cast<std::uint32_t>(archive.size());
        Put32(archive, 0x04034b50);
        for (std::uint32_t value : {20u, flags, method, 0u, 0x21u}) Put16(archive, value);
        Put32(archive, crc);
        Put32(archive, static_cast<std::uint32_t>(stored.size()));
        Put32(archive, size);
        Put16(archive, static_cast<std::uint32_t>(entry.Name.size()));
        Put16(archive, 0);
        archive += entry.Name + stored;

        Put32(directory, 0x02014b50);
        for (std::uint32_t value : {20u, 20u, flags, method, 0u, 0x21u}) Put16(directory, value);
        Put32(directory, crc);
        Put32(directory, static_cast<std::uint32_t>(stored.size()));
        Put32(directory, size);
        for (std::uint32_t value : {static_cast<std::uint32_t>(entry.Name.size()), 0u, 0u, 0u, 0u})
            Put16(directory, value);
        Put32(directory, entry.Name.ends_with('/') ? 0x10 : 0);
        Put32(directory, offset);
        directory += entry.Name;
    }
    const auto directoryOffset = static_cast<std::uint32_t>(archive.size());
    archive += directory;
    Put32(archive, 0x06054b50);
    for (std::uint32_t value :
         {0u, 0u, static_cast<std::uint32_t>(entries.size()), static_cast<std::uint32_t>(entries.size())})
        Put16(archive, value);
    Put32(archive, static_cast<std::uint32_t>(directory.size()));
    Put32(archive, directoryOffset);
    Put16(archive, 0);
    return archive;
}

} // namespace DownloadTest
