/*
 * Loads whole files into memory and turns their bytes into typed values and back. Data files are
 * decoded by a moving position; a read that does not fit gives zero or an empty text and leaves a
 * flag set, so a caller can read several fields and test the flag once. Save data is written by
 * running the same writers twice, first to measure and then to store, and its reads report failure
 * one by one. Texts pass through the data language's code page unless the stream's UTF-8 flag is
 * set, so that flag must be right before the first text.
 */
#include "data/ByteStream.h"

#include "data/TextEncoding.h"

#include "VaFile.h"
#include "VaHandle.h"

#include <algorithm>
#include <cstring>
#include <limits>

DataFileStream g_DataFileStream;
SaveDataStream g_SaveDataStream;

// Sizes above 2,147,483,647 are refused because positions and read lengths are 32-bit. An empty
// file succeeds with no bytes; after a failure bytes is empty.
int LoadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::int64_t size = VaVor::GetFileSizeByPath(path.c_str());
    if (size < 0 || size > std::numeric_limits<std::int32_t>::max()) return -1;
    int handle = VaVor::OpenFileHandle(path.c_str(), 0);
    if (handle == 0 || handle == -1) return -1;
    bytes.assign(static_cast<std::size_t>(size), 0);
    int read = size > 0 ? VaVor::ReadFileHandle(bytes.data(), static_cast<int>(size), handle) : 0;
    VaVor::DeleteResHandle(handle);
    // A short read counts as a failure and the partial bytes are dropped, so callers get the whole
    // file or nothing.
    if (read < 0 || read != static_cast<int>(size)) {
        bytes.clear();
        return -1;
    }
    return 0;
}

// ---- DataFileStream ----

int DataFileStream::Open(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    int result = LoadWholeFile(path, bytes);
    // Attached after a failure as well: the stream is then empty and no longer holds the previous
    // file.
    Attach(std::move(bytes));
    return result;
}

void DataFileStream::Attach(std::vector<std::uint8_t> bytes) {
    Buffer = std::move(bytes);
    Position = 0;
    // The flag falls back to code-page texts with each new buffer, so a reader has to set it after
    // attaching, not before.
    Utf8Flag = 0;
    ReadPastEnd = false;
}

// ReadPastEnd and Utf8Flag stay as they are, so the outcome of the reading can still be tested
// after the release.
void DataFileStream::Release() {
    Buffer.clear();
    Buffer.shrink_to_fit();
    Position = 0;
}

std::int64_t DataFileStream::Remaining() const {
    std::int64_t left = static_cast<std::int64_t>(Buffer.size()) - Position;
    return left > 0 ? left : 0;
}

bool DataFileStream::Require(std::int64_t n) {
    if (n >= 0 && Position >= 0 && n <= Remaining()) return true;
    ReadPastEnd = true;
    // Moving to the end makes the reads that follow fail too. With 3 bytes left, a failed
    // ReadInt32 keeps a later ReadByte from returning one of those 3 as if it were the next field.
    Position = Size();
    return false;
}

bool DataFileStream::CheckCount(std::int64_t count, std::int64_t minBytesEach) {
    // Dividing avoids the overflow that count * minBytesEach could have. With 100 bytes left and
    // 33 per record, 100 / 33 = 3, so a count of 4 fails. Unlike Require, a failure leaves the
    // position alone.
    if (count >= 0 && (minBytesEach <= 0 || count <= Remaining() / minBytesEach)) return true;
    ReadPastEnd = true;
    return false;
}

std::uint8_t DataFileStream::ReadByte() {
    if (!Require(1)) return 0;
    return Buffer[static_cast<std::size_t>(Position++)];
}

std::int16_t DataFileStream::ReadInt16() {
    if (!Require(2)) return 0;
    const std::uint8_t* p = Buffer.data() + Position;
    Position += 2;
    return static_cast<std::int16_t>(p[0] | (p[1] << 8));
}

std::int32_t DataFileStream::ReadInt32() {
    if (!Require(4)) return 0;
    const std::uint8_t* p = Buffer.data() + Position;
    Position += 4;
    // Each byte is widened to unsigned first, because shifting a byte of 0x80 or more by 24 would
    // not fit a signed int.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
        (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24));
}

void DataFileStream::Skip(std::int32_t n) {
    // A negative n fails in Require, so a damaged length cannot move the position backwards.
    if (Require(n)) Position += n;
}

std::string DataFileStream::ReadRawString() {
    std::int32_t length = ReadInt32();
    if (ReadPastEnd || !Require(length)) return {};
    auto* start = reinterpret_cast<const char*>(Buffer.data() + Position);
    // The position passes the full stored length even when the text stops at an earlier zero.
    // Length 5 with the bytes a, b, 0, x, 0 gives "ab" and still moves 5, so the next field is
    // read from its right place.
    Position += length;
    std::string_view bytes(start, static_cast<std::size_t>(length));
    return std::string(bytes.substr(0, bytes.find('\0')));
}

std::string DataFileStream::ReadString() {
    std::string bytes = ReadRawString();
    if (Utf8Flag || bytes.empty()) return bytes;
    return LocaleBytesToUtf8String(GetDataLocaleName(), bytes);
}

// ---- SaveDataStream ----

void SaveDataStream::BeginCountPass() {
    CountOnly = true;
    Position = 0;
    ReadPastEnd = false;
    WriteOverflow = false;
    // Cleared here and not in BeginWritePass, so a refusal noted while counting still stands after
    // the write pass.
    WriteRefused = false;
}

void SaveDataStream::BeginWritePass(std::int32_t slack) {
    // Position still holds the size the counting pass measured, so it must be used before it is
    // reset below. A measured 120 with a slack of 16 gives 136 zero bytes, and the last 16 stay
    // zero after an equal second pass.
    std::int32_t size = Position + (slack > 0 ? slack : 0);
    Buffer.assign(static_cast<std::size_t>(size), 0);
    Size = size;
    CountOnly = false;
    Position = 0;
}

// Utf8Flag and SaveVersion are not touched; Utf8Flag has to be set before the first text is read.
void SaveDataStream::BeginRead(std::vector<std::uint8_t> bytes) {
    Buffer = std::move(bytes);
    Size = static_cast<std::int32_t>(Buffer.size());
    Position = 0;
    CountOnly = false;
    ReadPastEnd = false;
}

void SaveDataStream::WriteBlock(const void* data, std::int32_t n) {
    if (n <= 0) return;
    if (!CountOnly) {
        if (static_cast<std::int64_t>(Position) + n > static_cast<std::int64_t>(Buffer.size())) {
            // The two passes disagree: store nothing beyond the buffer.
            WriteOverflow = true;
        } else if (data) {
            std::memcpy(Buffer.data() + Position, data, static_cast<std::size_t>(n));
        }
    }
    // Moves on even when nothing was stored. The counting pass measures by this, and after an
    // overflow Position shows the size that was really asked for.
    Position += n;
}

void SaveDataStream::WriteByte(std::uint8_t value) {
    WriteBlock(&value, 1);
}

void SaveDataStream::WriteInt16(std::int16_t value) {
    auto v = static_cast<std::uint16_t>(value);
    std::uint8_t bytes[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
    WriteBlock(bytes, 2);
}

void SaveDataStream::WriteInt32(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    WriteBlock(bytes, 4);
}

void SaveDataStream::WriteShortString(std::string_view text) {
    // The int16 length holds at most 32,767 including the zero.
    text = text.substr(0, std::min<std::size_t>(text.size(), 32766));
    WriteInt16(static_cast<std::int16_t>(text.size() + 1));
    WriteBlock(text.data(), static_cast<std::int32_t>(text.size()));
    WriteByte(0);
}

void SaveDataStream::WriteLongString(std::string_view text) {
    WriteInt32(static_cast<std::int32_t>(text.size() + 1));
    WriteBlock(text.data(), static_cast<std::int32_t>(text.size()));
    WriteByte(0);
}

bool SaveDataStream::Fits(std::int64_t n) const {
    // Size and the buffer are public and can be changed apart, so the smaller one is the limit.
    std::int64_t limit = std::min<std::int64_t>(Size, static_cast<std::int64_t>(Buffer.size()));
    return n >= 0 && Position >= 0 && static_cast<std::int64_t>(Position) + n <= limit;
}

std::int64_t SaveDataStream::Remaining() const {
    std::int64_t limit = std::min<std::int64_t>(Size, static_cast<std::int64_t>(Buffer.size()));
    return std::max<std::int64_t>(0, limit - Position);
}

bool SaveDataStream::CheckCount(std::int64_t count, std::int64_t minBytesEach) {
    if (count >= 0 && (minBytesEach <= 0 || count <= Remaining() / minBytesEach)) return true;
    ReadPastEnd = true;
    return false;
}

// A failed read leaves the position where it was, unlike DataFileStream, which moves to its end.
bool SaveDataStream::ReadBlock(void* data, std::int32_t n) {
    if (!Fits(n)) {
        ReadPastEnd = true;
        return false;
    }
    if (n > 0 && data) std::memcpy(data, Buffer.data() + Position, static_cast<std::size_t>(n));
    Position += n;
    return true;
}

bool SaveDataStream::ReadByte(std::uint8_t& value) {
    return ReadBlock(&value, 1);
}

bool SaveDataStream::ReadInt16(std::int16_t& value) {
    std::uint8_t b[2];
    if (!ReadBlock(b, 2)) return false;
    value = static_cast<std::int16_t>(b[0] | (b[1] << 8));
    return true;
}

bool SaveDataStream::ReadInt32(std::int32_t& value) {
    std::uint8_t b[4];
    if (!ReadBlock(b, 4)) return false;
    value = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
        (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
    return true;
}

bool SaveDataStream::ReadString(std::int32_t length, std::string& text) {
    // The length counts the terminating zero, so even an empty text has length 1.
    if (length < 1 || !Fits(length)) {
        ReadPastEnd = true;
        return false;
    }
    std::string_view bytes(reinterpret_cast<const char*>(Buffer.data() + Position),
                           static_cast<std::size_t>(length));
    Position += length;
    bytes = bytes.substr(0, bytes.find('\0'));
    text = Utf8Flag ? std::string(bytes) : MarkedLocaleToUtf8String(GetDataLocaleName(), bytes);
    return true;
}

bool SaveDataStream::ReadShortString(std::string& text) {
    std::int32_t start = Position;
    std::int16_t length = 0;
    if (!ReadInt16(length)) return false;
    if (ReadString(length, text)) return true;
    // Goes back to before the length field, so a failed text leaves the position as if nothing had
    // been read.
    Position = start;
    return false;
}

bool SaveDataStream::ReadLongString(std::string& text) {
    std::int32_t start = Position;
    std::int32_t length = 0;
    if (!ReadInt32(length)) return false;
    if (ReadString(length, text)) return true;
    Position = start;
    return false;
}

// ---- DataFileWriter ----

void DataFileWriter::WriteBlock(const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    // An empty list may pass a null pointer with n = 0; the range is then empty and nothing is
    // added.
    Bytes.insert(Bytes.end(), p, p + n);
}

void DataFileWriter::WriteByte(std::uint8_t value) {
    Bytes.push_back(value);
}

void DataFileWriter::WriteInt16(std::int16_t value) {
    auto v = static_cast<std::uint16_t>(value);
    Bytes.push_back(static_cast<std::uint8_t>(v));
    Bytes.push_back(static_cast<std::uint8_t>(v >> 8));
}

void DataFileWriter::WriteInt32(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value);
    // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8) Bytes.push_back(static_cast<std::uint8_t>(v >> shift));
}

void DataFileWriter::WriteRawString(std::string_view bytes) {
    // An empty text still takes 5 bytes: the length 1 and its zero.
    WriteInt32(static_cast<std::int32_t>(bytes.size() + 1));
    WriteBlock(bytes.data(), bytes.size());
    WriteByte(0);
}

void DataFileWriter::WriteString(std::string_view utf8Text) {
    if (Utf8Flag)
        WriteRawString(utf8Text);
    else
        WriteRawString(Utf8ToLocaleBytesString(GetDataLocaleName(), utf8Text));
}
