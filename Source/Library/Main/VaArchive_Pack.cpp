// Embedded data packs: the pack text's decoding and the set-up route of a pack.
#include "VaArchive_Pack.h"

#include "VaArchive_Codec.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaMemory.h"

#include <cstddef>

namespace VaVor {

namespace {

// The value of a Base64 character, or -1.
int Base64Value(char c) {
    // Relies on each run of letters and digits having consecutive codes: 'c' gives 2 + 26 = 28 and
    // '5' gives 5 + 52 = 57. The terminating zero and '=' fall through to -1, so a text that ends
    // early is caught as a bad character before anything past its end is read.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// A 32-bit size needs 32 bits and six characters carry 36, hence the four spare ones.
constexpr std::uint64_t HeaderCharacters = 6;

// Length of a whole pack text, header included, without the terminator. 7 bytes give 6 + 2 * 4 + 2
// = 16 characters, 8 bytes give 6 + 8 + 3 = 17. Decoder and encoder share it, so they agree on
// where a text ends.
std::uint64_t TextCharactersFor(std::uint64_t decoded) {
    const std::uint64_t rest = decoded % 3;
    return HeaderCharacters + decoded / 3 * 4 + (rest == 1 ? 2 : rest == 2 ? 3 : 0);
}

} // namespace

std::int64_t DecodeBase64Text(const char* text, void* output) {
    if (text == nullptr) return -1;
    int values[6];
    for (std::uint64_t i = 0; i < HeaderCharacters; ++i) {
        values[i] = Base64Value(text[i]);
        if (values[i] < 0) return -1;
    }
    // Puts the little-endian size together from six-bit values. A size of 5 is written "BQAAAA",
    // values 1, 16, 0, 0, 0, 0: the lowest byte is (1 << 2) | (16 >> 4) = 5 and the others are 0.
    const std::uint32_t size = static_cast<std::uint32_t>((values[0] << 2) | (values[1] >> 4)) |
                               static_cast<std::uint32_t>(((values[1] & 15) << 4) | (values[2] >> 2)) << 8 |
                               static_cast<std::uint32_t>(((values[2] & 3) << 6) | values[3]) << 16 |
                               static_cast<std::uint32_t>((values[4] << 2) | (values[5] >> 4)) << 24;
    // A caller that only asks for the size gets it with nothing but the header checked; the body
    // can still prove bad in the full call.
    if (output == nullptr) return size;

    // Every character is checked before the first byte is written, so a bad
    // text leaves the output (which may be the text) untouched.
    const std::uint64_t needed = TextCharactersFor(size);
    for (std::uint64_t i = HeaderCharacters; i < needed; ++i)
        if (Base64Value(text[i]) < 0) return -1;

    auto* out = static_cast<std::uint8_t*>(output);
    const char* in = text + HeaderCharacters;
    std::uint64_t written = 0;
    // Group g reads characters 6 + 4g onward and writes bytes 3g to 3g + 2. Its four characters
    // are gathered in bits before the first byte is stored, which is what lets the output share
    // the text's memory.
    for (std::uint64_t group = 0; group < size / 3; ++group, in += 4) {
        const std::uint32_t bits = static_cast<std::uint32_t>(Base64Value(in[0])) << 18 |
                                   static_cast<std::uint32_t>(Base64Value(in[1])) << 12 |
                                   static_cast<std::uint32_t>(Base64Value(in[2])) << 6 |
                                   static_cast<std::uint32_t>(Base64Value(in[3]));
        out[written++] = static_cast<std::uint8_t>(bits >> 16);
        out[written++] = static_cast<std::uint8_t>(bits >> 8);
        out[written++] = static_cast<std::uint8_t>(bits);
    }
    const std::uint32_t rest = size % 3;
    if (rest != 0) {
        // One last byte takes two characters (12 bits, the low four dropped), two last bytes take
        // three (18 bits, the low two dropped). A fourth character is not read, because the text
        // need not have one.
        std::uint32_t bits = static_cast<std::uint32_t>(Base64Value(in[0])) << 18 |
                             static_cast<std::uint32_t>(Base64Value(in[1])) << 12;
        if (rest == 2) bits |= static_cast<std::uint32_t>(Base64Value(in[2])) << 6;
        out[written++] = static_cast<std::uint8_t>(bits >> 16);
        if (rest == 2) out[written++] = static_cast<std::uint8_t>(bits >> 8);
    }
    return size;
}

// Writes no terminator, so the caller adds one and provides up to four characters for every
// started group of three bytes. The single byte 0x4D becomes "TQ", or "TQ==" with pad set.
std::size_t EncodeBase64Groups(const void* bytes, std::size_t size, char* out, int pad) {
    static constexpr char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* data = static_cast<const std::uint8_t*>(bytes);
    std::size_t written = 0;
    for (std::size_t i = 0; i < size; i += 3) {
        std::uint32_t group = static_cast<std::uint32_t>(data[i]) << 16;
        if (i + 1 < size) group |= static_cast<std::uint32_t>(data[i + 1]) << 8;
        if (i + 2 < size) group |= data[i + 2];
        out[written++] = Alphabet[(group >> 18) & 63];
        out[written++] = Alphabet[(group >> 12) & 63];
        if (i + 1 < size || pad) out[written++] = i + 1 < size ? Alphabet[(group >> 6) & 63] : '=';
        if (i + 2 < size || pad) out[written++] = i + 2 < size ? Alphabet[group & 63] : '=';
    }
    return written;
}

// On success the caller owns *text. Once the arguments have been accepted, *text is null on
// failure, so it can be tested or freed without looking at the result.
int EncodeArchivePackText(const void* bytes, std::uint64_t size, char** text, std::uint64_t* length) {
    if (text == nullptr || (bytes == nullptr && size > 0) || size > 0xFFFFFFFFu) return -1;
    *text = nullptr;
    const std::size_t bound = GetArchiveLzBound(static_cast<std::size_t>(size));
    auto* coded = static_cast<std::uint8_t*>(VA_MEMALLOC(bound));
    if (coded == nullptr) return -1;
    const std::int64_t codedSize = EncodeArchiveLz(bytes, static_cast<std::size_t>(size), coded, bound);
    // The header records the length of the LZ stream, not of the input, so the 32-bit limit is
    // tested again on what the coder produced.
    if (codedSize < 0 || static_cast<std::uint64_t>(codedSize) > 0xFFFFFFFFu) {
        MemFree(coded);
        return -1;
    }
    const std::uint64_t characters = TextCharactersFor(static_cast<std::uint64_t>(codedSize));
    auto* out = static_cast<char*>(VA_MEMALLOC(static_cast<std::size_t>(characters) + 1));
    if (out == nullptr) {
        MemFree(coded);
        return -1;
    }
    // The size header: the four size bytes' first six characters (their last four bits unused).
    const auto n = static_cast<std::uint32_t>(codedSize);
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
                                    static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
    // Four bytes without fill give 4 + 2 = 6 characters, which fits the eight reserved here; they
    // are then copied to the front of the text.
    char headerText[8];
    EncodeBase64Groups(header, 4, headerText, 0);
    for (std::uint64_t i = 0; i < HeaderCharacters; ++i) out[i] = headerText[i];
    const std::size_t body =
        EncodeBase64Groups(coded, static_cast<std::size_t>(codedSize), out + HeaderCharacters, 0);
    out[HeaderCharacters + body] = 0;
    MemFree(coded);
    *text = out;
    if (length != nullptr) *length = HeaderCharacters + body;
    return 0;
}

// Keeps the pointer and not a copy: the text must stay writable and outlive the pack, as the first
// set-up decodes over it.
void InitArchivePack(ARCHIVE_PACK* pack, char* text, int isArchive) {
    FillBytes(pack, 0, sizeof(ARCHIVE_PACK));
    pack->Text = text;
    pack->IsArchive = isArchive;
}

// Refuses a pack that still has a buffer, so a second set-up needs CloseArchivePack first. That
// early return leaves Damaged as the previous set-up left it.
int OpenArchivePack(ARCHIVE_PACK* pack) {
    if (pack == nullptr || pack->Text == nullptr || pack->Buffer != nullptr) return -1;
    // Set in advance so that the returns for bad data need not do it; a failed buffer allocation
    // and success clear it again.
    pack->Damaged = 1;
    // After the first decoding Text holds LZ bytes and no longer Base64, so a second pass would
    // garble it. A failed decoding writes nothing, and the next attempt meets the same text.
    if (!pack->Decoded) {
        const std::int64_t lzSize = DecodeBase64Text(pack->Text, pack->Text);
        if (lzSize < 0) return -1;
        pack->Decoded = 1;
        pack->LzSize = static_cast<std::uint64_t>(lzSize);
    }
    const std::int64_t size = DecodeArchiveLz(pack->Text, static_cast<std::size_t>(pack->LzSize), nullptr, 0);
    // A size the stream cannot expand to is a damaged header, not a request for that much memory.
    if (size < 0 || static_cast<std::uint64_t>(size) > GetArchiveLzMaxDecodedSize(pack->LzSize)) return -1;
    // An empty layout still gets a buffer of its own.
    pack->Buffer = static_cast<std::uint8_t*>(VA_MEMALLOC(size > 0 ? static_cast<std::size_t>(size) : 1));
    if (pack->Buffer == nullptr) {
        pack->Damaged = 0;
        return -1;
    }
    if (DecodeArchiveLz(pack->Text, static_cast<std::size_t>(pack->LzSize), pack->Buffer,
                        static_cast<std::size_t>(size)) != size) {
        MemFree(pack->Buffer);
        pack->Buffer = nullptr;
        return -1;
    }
    pack->Size = static_cast<std::uint64_t>(size);
    if (pack->IsArchive) {
        ClearArchiveState(&pack->Archive);
        // The image is used where it lies, with its members unscrambled in place. On failure the
        // archive state releases its own tables but not a caller's image, so the buffer is freed
        // here.
        if (OpenArchiveImage(&pack->Archive, pack->Buffer, pack->Size, 0, 0, nullptr, nullptr) != 0) {
            MemFree(pack->Buffer);
            pack->Buffer = nullptr;
            pack->Size = 0;
            return -1;
        }
    }
    pack->Damaged = 0;
    return 0;
}

// *data points into the pack's buffer and is valid until CloseArchivePack; nothing is copied and
// the caller frees nothing. Either output may be null.
int GetArchivePackMember(ARCHIVE_PACK* pack, const char* asciiName, const std::uint8_t** data,
                         std::uint64_t* size) {
    if (pack == nullptr || !pack->IsArchive || pack->Buffer == nullptr || asciiName == nullptr) return -1;
    int position = 0, length = 0;
    if (GetArchiveFileInfo(&pack->Archive, CHAR_FORMAT_ASCII, asciiName, &position, &length) != 0) return -1;
    const auto* image = static_cast<const std::uint8_t*>(GetArchiveImage(&pack->Archive));
    if (image == nullptr || position < 0 || length < 0 ||
        static_cast<std::uint64_t>(position) + static_cast<std::uint64_t>(length) > pack->Size)
        return -1;
    if (data != nullptr) *data = image + position;
    if (size != nullptr) *size = static_cast<std::uint64_t>(length);
    return 0;
}

// The archive state goes first because closing it may scramble the image back in place, which
// needs the buffer. Decoded and LzSize are kept, so the next OpenArchivePack starts at the LZ
// step.
int CloseArchivePack(ARCHIVE_PACK* pack) {
    if (pack == nullptr) return -1;
    if (pack->IsArchive && pack->Buffer != nullptr) FreeArchiveState(&pack->Archive);
    if (pack->Buffer != nullptr) MemFree(pack->Buffer);
    pack->Buffer = nullptr;
    pack->Size = 0;
    return 0;
}

} // namespace VaVor
