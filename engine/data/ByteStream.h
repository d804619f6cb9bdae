#pragma once

// The two byte streams over whole files in memory: DataFileStream reads the game's data
// files, SaveDataStream writes save data in two passes and reads it back with bounds checks.
// DataFileWriter builds data files for the game builder and the tests, with the same field
// encodings the data-file readers take.
//
// All integers are little-endian. Strings are a length that counts the terminating zero,
// then the bytes and that zero.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Reads a whole file through the media library's file layer (archives included).
// 0 on success; -1 when it cannot be opened or read.
int LoadWholeFile(const std::string& path, std::vector<std::uint8_t>& bytes);

class DataFileStream {
public:
    std::vector<std::uint8_t> Buffer; // the whole file
    std::int32_t Position = 0;        // next byte to read
    int Utf8Flag = 0;                 // 1 when the file's texts are UTF-8
    // Set by any read that would pass the end of the buffer; such a read yields 0 or the
    // empty text and leaves the position at the end. Valid files never set it.
    bool ReadPastEnd = false;

    // Loads a file (LoadWholeFile) and resets position and flags; 0 or -1.
    int Open(const std::string& path);
    // Takes bytes already in memory and resets position and flags.
    void Attach(std::vector<std::uint8_t> bytes);
    // Frees the buffer.
    void Release();

    std::int32_t Size() const { return static_cast<std::int32_t>(Buffer.size()); }
    std::int64_t Remaining() const;
    // True when n more bytes can be read; otherwise sets ReadPastEnd.
    bool Require(std::int64_t n);
    // True when count records of at least minBytesEach bytes can still follow (count >= 0);
    // otherwise sets ReadPastEnd. For checking counts before resizing lists.
    bool CheckCount(std::int64_t count, std::int64_t minBytesEach);

    std::uint8_t ReadByte();
    std::int16_t ReadInt16();
    std::int32_t ReadInt32();
    void Skip(std::int32_t n);
    // int32 length L, then L bytes; the text up to its first zero, converted to UTF-8 from
    // the data language's code page unless Utf8Flag is set.
    std::string ReadString();
    // The same without conversion (the bytes up to the first zero).
    std::string ReadRawString();
};

// The one process-wide data-file stream.
extern DataFileStream g_DataFileStream;

// Marks the stream as read past its end and answers false, for the readers' failure paths.
inline bool FailRead(DataFileStream& stream) {
    stream.ReadPastEnd = true;
    return false;
}

class SaveDataStream {
public:
    std::vector<std::uint8_t> Buffer; // body being written, or the whole save being read
    std::int32_t Position = 0;
    std::int32_t Size = 0;      // valid bytes (reading)
    bool CountOnly = false;     // writers only advance the position
    bool ReadPastEnd = false;   // a read would have passed Size
    bool WriteOverflow = false; // a write pass wrote more than its counting pass measured
    // A section refused to be written (it reported why in the counting pass): no save is made.
    bool WriteRefused = false;
    int Utf8Flag = 0;           // the save's texts are UTF-8
    std::int16_t SaveVersion = 0;

    // Two-pass writing: BeginCountPass, run the writers, BeginWritePass (allocates
    // Position + slack zero bytes), run them again; Position is then the body size.
    void BeginCountPass();
    void BeginWritePass(std::int32_t slack);
    // Starts reading bytes: position 0, Size = bytes, flag cleared.
    void BeginRead(std::vector<std::uint8_t> bytes);

    void WriteByte(std::uint8_t value);
    void WriteInt16(std::int16_t value);
    void WriteInt32(std::int32_t value);
    void WriteBlock(const void* data, std::int32_t n);
    // int16 length (text length + 1), text, zero.
    void WriteShortString(std::string_view text);
    // int32 length (text length + 1), text, zero.
    void WriteLongString(std::string_view text);

    // Each read checks the remaining size first: on failure it sets ReadPastEnd, stores
    // nothing and returns false.
    bool ReadByte(std::uint8_t& value);
    bool ReadInt16(std::int16_t& value);
    bool ReadInt32(std::int32_t& value);
    bool ReadBlock(void* data, std::int32_t n);
    // Strings are converted with MarkedLocaleToUtf8 when Utf8Flag is clear. A length below 1
    // counts as damage and fails like a read past the end.
    bool ReadShortString(std::string& text);
    bool ReadLongString(std::string& text);

    // Bytes left to read.
    std::int64_t Remaining() const;
    // True when count records of at least minBytesEach bytes can still follow (count >= 0);
    // otherwise sets ReadPastEnd. For checking counts before lists are sized for them.
    bool CheckCount(std::int64_t count, std::int64_t minBytesEach);

private:
    bool Fits(std::int64_t n) const;
    bool ReadString(std::int32_t length, std::string& text);
};

// The one process-wide save-data stream.
extern SaveDataStream g_SaveDataStream;

// Builds a data file body (little-endian), the writer's side of DataFileStream.
class DataFileWriter {
public:
    std::vector<std::uint8_t> Bytes;
    int Utf8Flag = 0; // 0: strings are converted to the data language's code page

    void WriteByte(std::uint8_t value);
    void WriteInt16(std::int16_t value);
    void WriteInt32(std::int32_t value);
    void WriteBlock(const void* data, std::size_t n);
    // int32 length (bytes + 1), bytes, zero; UTF-8 text is converted first unless Utf8Flag.
    void WriteString(std::string_view utf8Text);
    // The same without conversion.
    void WriteRawString(std::string_view bytes);
};
