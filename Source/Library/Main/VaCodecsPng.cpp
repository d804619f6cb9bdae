// PNG: the library's own decoder (chunks parsed in place, zlib inflate,
// unfiltering and conversion into the BASEIMAGE layout), the decoder through
// libpng, and the writer.
#include "VaCodecs.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaLog.h"
#include "VaMemory.h"

#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include <emmintrin.h>
#include <new>
#include <png.h>
#include <zlib.h>

namespace VaVor {

namespace {

// Images larger than this many bytes of pixels or of inflated data are refused.
constexpr std::uint64_t MaxPngBytes = 0x7FFFFFFF;

// PNG stores its numbers with the highest byte first. The bytes are widened to unsigned before the
// shift, since a first byte of 0x80 or more would not fit a signed int when moved up 24 bits.
std::uint32_t LoadBe32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
           static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// Compares exactly four bytes, because a chunk type in the file has no terminator. Case counts.
bool ChunkIs(const std::uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

// The member order matters: LoadPngImage fills the struct by position from the IHDR fields in file
// order.
struct PngHeader {
    std::uint32_t Width, Height;
    int BitDepth, ColorType, Compression, Filter, Interlace;
};

// What the first walk over the file found. The pointers lead into the stream's own memory, not to
// copies, so that memory has to stay in place until the last row is converted. Null means that the
// chunk is absent or, for Trns, that it was dropped as unusable.
struct PngChunks {
    const std::uint8_t* Ihdr = nullptr;
    const std::uint8_t* Plte = nullptr;
    std::uint32_t PlteLength = 0;
    const std::uint8_t* Trns = nullptr;
    std::uint32_t TrnsLength = 0;
    bool SawIdat = false;
    // Sum over all IDAT chunks, used to judge whether the data can fill the image at all.
    std::int64_t IdatBytes = 0;
};

// Walks the chunks from byte 8 to IEND, calling visit(type, data, length) for
// each; false when a chunk runs past the data or the data ends before IEND, or
// when visit answers false.
template <typename Visit> bool WalkChunks(const std::uint8_t* data, std::uint32_t size, Visit visit) {
    // 64 bits wide, so that adding a chunk length near 4 GiB cannot wrap around and send the walk
    // backwards.
    std::uint64_t pos = 8;
    while (pos + 8 <= size) {
        const std::uint32_t length = LoadBe32(data + pos);
        const std::uint8_t* type = data + pos + 4;
        // The loop condition guarantees pos + 8 <= size, so the subtraction cannot go below zero.
        // After this check the visitor may read all length bytes.
        if (length > size - (pos + 8)) return false;
        if (ChunkIs(type, "IEND")) return true;
        if (!visit(type, data + pos + 8, length)) return false;
        // Twelve bytes surround the data: length, type and checksum, the last being stepped over.
        // An IHDR of 13 bytes at position 8 puts the next chunk at 8 + 25 = 33.
        pos += 12 + static_cast<std::uint64_t>(length);
    }
    return false;
}

// A palette pixel counts as one sample, its index. The 0 for unknown types does not reach the size
// calculation, because DepthAllowed has refused them by then.
int SamplesPerPixel(int colorType) {
    switch (colorType) {
    case 0:
        return 1;
    case 2:
        return 3;
    case 3:
        return 1;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// Also serves as the check of the colour type itself, since unknown types answer false for any
// depth.
bool DepthAllowed(int colorType, int depth) {
    switch (colorType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Null for 8 and 16 bits, where the sample, or its first byte, is already the level; callers test
// for it or branch on the depth first.
const std::uint8_t* GreyScaleTable(int depth) {
    return depth == 1 ? PngGreyScale1 : depth == 2 ? PngGreyScale2 : depth == 4 ? PngGreyScale4 : nullptr;
}

// The tRNS chunk as a key: usable when long enough for the colour type.
bool TrnsKeyUsable(int colorType, std::uint32_t trnsLength) {
    return (colorType == 0 && trnsLength >= 2) || (colorType == 2 && trnsLength >= 6);
}

// The palette of a palette image: entries from PLTE (blue, green, red), alphas
// from tRNS for its first entries and 255 after them, or 0 without tRNS.
void FillPngPalette(COLORFORMAT* format, const std::uint8_t* plte, std::uint32_t plteLength,
                    const std::uint8_t* trns, std::uint32_t trnsLength) {
    // An incomplete last entry is dropped: 10 bytes give 3 colours.
    int count = static_cast<int>(plteLength / 3);
    if (count > 256) count = 256;
    const int alphas = trns == nullptr ? 0 : static_cast<int>(trnsLength > 256 ? 256 : trnsLength);
    for (int i = 0; i < count; ++i) {
        format->Palette[i].Blue = plte[3 * i + 2];
        format->Palette[i].Green = plte[3 * i + 1];
        format->Palette[i].Red = plte[3 * i];
        // With four colours and a tRNS of two bytes, entries 0 and 1 take their alpha from the
        // file, and 2 and 3 get 255.
        format->Palette[i].Alpha = trns == nullptr ? 0 : i < alphas ? trns[i] : 255;
    }
    // Entries past the palette are no colours of the file: both decoders leave them zero.
    for (int i = count; i < 256; ++i) format->Palette[i] = PALETTEENTRY{0, 0, 0, 0};
    // The last valid index, not the count; it becomes -1 when there are no entries.
    format->MaxPaletteIndex = count - 1;
}

// Sets the output format and pitch of the own decoder.
void SetPngOutputFormat(BASEIMAGE* image, const PngHeader& h, bool keyed, const PngChunks& c) {
    COLORFORMAT* f = &image->ColorFormat;
    int bytes = 4;
    switch (h.ColorType) {
    case 0:
        // A transparent key needs somewhere to put its alpha, so a keyed grey or RGB image widens
        // to four bytes per pixel. Unkeyed images keep one or three.
        if (keyed)
            SetArgb8ColorFormat(f);
        else
            SetGray8ColorFormat(f), bytes = 1;
        break;
    case 2:
        if (keyed)
            SetArgb8ColorFormat(f);
        else
            SetRgb888ColorFormat(f), bytes = 3;
        break;
    case 3:
        // The palette is part of the colour format, so it is filled in here and a header-only call
        // reports it as well.
        SetPal8ColorFormat(f, c.Trns != nullptr ? 1 : 0);
        FillPngPalette(f, c.Plte, c.PlteLength, c.Trns, c.TrnsLength);
        bytes = 1;
        break;
    default:
        SetArgb8ColorFormat(f);
        break;
    }
    image->Width = static_cast<std::int32_t>(h.Width);
    image->Height = static_cast<std::int32_t>(h.Height);
    // Rows are not padded. LoadPngImage has already bounded four bytes per pixel over the whole
    // image, so the product fits.
    image->Pitch = bytes * image->Width;
}

// The Paeth predictor without branches: the left byte when its distance is not
// greater than the other two, else the upper byte when its distance is not
// greater than the upper-left one, else the upper-left byte.
inline int Paeth(int a, int b, int c) {
    // For a = 10, b = 20, c = 15 the estimate p is 15, which gives distances 5, 5 and 0, so the
    // upper-left byte is chosen.
    const int pa = std::abs(b - c);         // |p - a| with p = a + b - c
    const int pb = std::abs(a - c);         // |p - b|
    const int pc = std::abs(a + b - 2 * c); // |p - c|
    const int upper = pb <= pc ? b : c;
    return pa <= pb && pa <= pc ? a : upper;
}

// The filters of one row for a byte distance known at compile time (0: any,
// taken from the argument), each a straight loop: the bytes without a left
// neighbour first, then the rest.
template <std::size_t D>
bool UnfilterRowFor(int type, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                    std::size_t distance) {
    // With D given, the distance is a constant in the loops below; D = 0 falls back to the
    // argument.
    const std::size_t d = D != 0 ? D : distance;
    // Keeps the loops over the first pixel inside a row that is shorter than the distance.
    const std::size_t head = d < length ? d : length;
    switch (type) {
    case 0:
        return true;
    case 1:
        // Runs from left to right because row[i - d] must already be unfiltered. With distance 1
        // the bytes 5, 3, 2 become 5, 8, 10; sums wrap at 256.
        for (std::size_t i = d; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - d]);
        return true;
    case 2:
        // A missing row above counts as zeros, which leaves the bytes unchanged.
        if (prior != nullptr)
            for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        return true;
    case 3:
        if (prior == nullptr) {
            for (std::size_t i = d; i < length; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + (row[i - d] >> 1));
            return true;
        }
        for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
        // The sum is formed as int, so its ninth bit survives the shift: 255 and 255 average to
        // 255.
        for (std::size_t i = d; i < length; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - d] + prior[i]) >> 1));
        return true;
    case 4:
        // Without a row above, the predictor is always the left byte.
        if (prior == nullptr) {
            for (std::size_t i = d; i < length; ++i) row[i] = static_cast<std::uint8_t>(row[i] + row[i - d]);
            return true;
        }
        // The first bytes have only the byte above.
        for (std::size_t i = 0; i < head; ++i) row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
        for (std::size_t i = d; i < length; ++i)
            row[i] = static_cast<std::uint8_t>(row[i] + Paeth(row[i - d], prior[i], prior[i - d]));
        return true;
    // An unknown filter byte makes LoadPngImage refuse the whole image.
    default:
        return false;
    }
}

// Pixels of 3 or 4 bytes: each pixel's bytes in 16-bit lanes of one register,
// the left and upper-left pixels carried in registers from one pixel to the next.
template <std::size_t D> __m128i LoadPixel(const std::uint8_t* p) {
    // Starts at zero so that the fourth byte of a 3-byte pixel is defined. Copying only D bytes
    // avoids a read past the end of the row.
    std::uint32_t v = 0;
    std::memcpy(&v, p, D);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
template <std::size_t D> void StorePixel(std::uint8_t* p, __m128i lanes) {
    // The packing saturates instead of wrapping, so the lanes must already be within 0 to 255; the
    // callers mask them first.
    const auto v = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, lanes)));
    // Writes D bytes only: a fourth one would overwrite the start of the next, still filtered
    // pixel.
    std::memcpy(p, &v, D);
}
// SSE2 has no 16-bit absolute value, so this takes the larger of v and -v. The Paeth differences
// stay within -510 to 510, far from overflow.
inline __m128i Abs16(__m128i v) {
    return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
}
// Expects each lane of the mask to be all ones or all zeros, as the comparisons produce them.
inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// Sub, Average and Paeth rows of whole pixels (length a multiple of D); the
// other filters and distances take the byte loops.
template <std::size_t D>
bool UnfilterPixelRow(int type, std::uint8_t* row, const std::uint8_t* prior, std::size_t length) {
    // Reduces sums modulo 256 in each lane, as the byte loops do with their casts: 200 + 100 = 300
    // becomes 44.
    const __m128i low = _mm_set1_epi16(0xFF);
    // Both neighbours start as zero, which stands for the missing pixel before the row, so the
    // first pixel needs no loop of its own.
    __m128i a = _mm_setzero_si128(); // the unfiltered pixel to the left
    __m128i c = _mm_setzero_si128(); // the one above it
    switch (type) {
    case 1:
        for (std::size_t i = 0; i < length; i += D) {
            a = _mm_and_si128(_mm_add_epi16(LoadPixel<D>(row + i), a), low);
            StorePixel<D>(row + i, a);
        }
        return true;
    // This case and the next read prior without a test; UnfilterRow comes here only when there is
    // a row above.
    case 3:
        for (std::size_t i = 0; i < length; i += D) {
            const __m128i b = LoadPixel<D>(prior + i);
            a = _mm_and_si128(_mm_add_epi16(LoadPixel<D>(row + i), _mm_srli_epi16(_mm_add_epi16(a, b), 1)),
                              low);
            StorePixel<D>(row + i, a);
        }
        return true;
    case 4:
        for (std::size_t i = 0; i < length; i += D) {
            const __m128i b = LoadPixel<D>(prior + i);
            // With p = a + b - c, bc equals p - a and ac equals p - b; their sum is p - c. The
            // three distances thus need no separate p.
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i pa = Abs16(bc), pb = Abs16(ac), pc = Abs16(_mm_add_epi16(bc, ac));
            // Only a greater-than comparison is used, so "not greater than either" is built by
            // inverting the two results. Ties therefore go to the left pixel, as in Paeth.
            const __m128i takeA = _mm_andnot_si128(
                _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc)), _mm_set1_epi16(-1));
            const __m128i takeB = _mm_andnot_si128(_mm_cmpgt_epi16(pb, pc), _mm_set1_epi16(-1));
            // Each lane chooses on its own, since the bytes of one pixel may have different
            // predictors. In the first pixel, where a and c are zero, this comes out as the pixel
            // above.
            const __m128i predicted = Select(takeA, a, Select(takeB, b, c));
            a = _mm_and_si128(_mm_add_epi16(LoadPixel<D>(row + i), predicted), low);
            StorePixel<D>(row + i, a);
            // The pixel above becomes the upper-left one of the next pixel. It can be kept in the
            // register because prior is not modified.
            c = b;
        }
        return true;
    default:
        return UnfilterRowFor<D>(type, row, prior, length, D);
    }
}

// Unfilters one row in place; prior is the unfiltered row above or null.
bool UnfilterRow(int type, std::uint8_t* row, const std::uint8_t* prior, std::size_t length,
                 std::size_t distance) {
    // The distance is the size of a whole pixel in bytes, at least 1. The register version needs a
    // row above and whole pixels; the first row and other distances, such as 2, 6 and 8, use the
    // byte loops.
    switch (distance) {
    case 1:
        return UnfilterRowFor<1>(type, row, prior, length, distance);
    case 3:
        if (prior != nullptr && length % 3 == 0) return UnfilterPixelRow<3>(type, row, prior, length);
        return UnfilterRowFor<3>(type, row, prior, length, distance);
    case 4:
        if (prior != nullptr && length % 4 == 0) return UnfilterPixelRow<4>(type, row, prior, length);
        return UnfilterRowFor<4>(type, row, prior, length, distance);
    default:
        return UnfilterRowFor<0>(type, row, prior, length, distance);
    }
}

// Converts one unfiltered row of the file into one row of the output.
void ConvertPngRow(const PngHeader& h, bool keyed, const PngChunks& c, const std::uint8_t* in,
                   std::uint8_t* out) {
    const std::uint32_t w = h.Width;
    const int depth = h.BitDepth;
    const int step = depth == 16 ? 2 : 1; // 16-bit samples keep their first byte
    switch (h.ColorType) {
    case 0: {
        const std::uint8_t* scale = GreyScaleTable(depth);
        // The key is stored as a two-byte number. Samples of up to 8 bits lie in its second byte;
        // 16-bit samples are cut to their first byte, so the key is too.
        const int key = keyed ? (depth == 16 ? c.Trns[0] : c.Trns[1]) : -1;
        for (std::uint32_t x = 0; x < w; ++x) {
            int sample, level;
            if (depth < 8) {
                // Samples are packed from the highest bit down. At depth 2, x = 5 starts at bit
                // 10: byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
                const std::uint32_t bit = x * depth;
                sample = (in[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1);
                level = scale[sample];
            } else {
                sample = level = in[x * step];
            }
            if (!keyed) {
                out[x] = static_cast<std::uint8_t>(level);
            } else {
                std::uint8_t* p = out + 4 * x;
                p[0] = p[1] = p[2] = static_cast<std::uint8_t>(level);
                // The key is in units of the file, so the raw sample is compared, not the scaled
                // level: at depth 2 a key of 1 matches sample 1, which is shown as 85.
                p[3] = sample == key ? 0 : 255;
            }
        }
        break;
    }
    case 2: {
        // Picks the first or second byte of each two-byte key component, by the same rule as for
        // grey.
        const int o = depth == 16 ? 0 : 1;
        const int kr = keyed ? c.Trns[0 + o] : -1, kg = keyed ? c.Trns[2 + o] : -1,
                  kb = keyed ? c.Trns[4 + o] : -1;
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = in + x * 3 * step;
            // step moves from one sample to the next, so for 16-bit data these are the first bytes
            // of red, green and blue.
            const std::uint8_t r = s[0], g = s[step], b = s[2 * step];
            if (!keyed) {
                std::uint8_t* p = out + 3 * x;
                p[0] = b, p[1] = g, p[2] = r;
            } else {
                std::uint8_t* p = out + 4 * x;
                p[0] = b, p[1] = g, p[2] = r;
                // A pixel becomes transparent only when all three components match the key; its
                // colour is stored either way.
                p[3] = r == kr && g == kg && b == kb ? 0 : 255;
            }
        }
        break;
    }
    case 3:
        if (depth == 8) {
            std::memcpy(out, in, w);
        } else {
            // Smaller indices are spread to one byte each but not scaled, because they are
            // positions in the palette and not levels.
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint32_t bit = x * depth;
                out[x] =
                    static_cast<std::uint8_t>((in[bit >> 3] >> (8 - depth - (bit & 7))) & ((1 << depth) - 1));
            }
        }
        break;
    case 4:
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = in + x * 2 * step;
            std::uint8_t* p = out + 4 * x;
            // Grey fills the three colour bytes, and the file's own alpha follows.
            p[0] = p[1] = p[2] = s[0];
            p[3] = s[step];
        }
        break;
    case 6:
        if (step == 1) {
            // Red and blue change places in each 32-bit pixel.
            for (std::uint32_t x = 0; x < w; ++x) {
                std::uint32_t v;
                std::memcpy(&v, in + 4 * x, 4);
                // Red 0x11, green 0x22, blue 0x33 and alpha 0x44 load as 0x44332211 and become
                // 0x44112233, which is stored as blue, green, red, alpha.
                v = (v & 0xFF00FF00u) | (v >> 16 & 0xFFu) | (v & 0xFFu) << 16;
                std::memcpy(out + 4 * x, &v, 4);
            }
            break;
        }
        for (std::uint32_t x = 0; x < w; ++x) {
            const std::uint8_t* s = in + x * 4 * step;
            std::uint8_t* p = out + 4 * x;
            p[0] = s[2 * step], p[1] = s[step], p[2] = s[0], p[3] = s[3 * step];
        }
        break;
    default:
        break;
    }
}

} // namespace

int LoadPngImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    // Works on memory streams alone, recognised by their read function, because the chunks are
    // parsed in place. It starts at the beginning of the memory whatever the stream's position;
    // other streams get -1.
    if (stream->Table.Read != GetMemoryAccessTable()->Read || stream->Data == nullptr) return -1;
    const auto* memory = static_cast<const MEMORY_STREAM*>(stream->Data);
    const auto* data = static_cast<const std::uint8_t*>(memory->Data);
    const std::uint32_t size = memory->Size;
    if (data == nullptr || size < 8 || std::memcmp(data, PngSignature, 8) != 0) return -1;

    PngChunks c;
    // The first walk checks the structure and collects pointers before anything is allocated or
    // the image is changed.
    const bool walked =
        WalkChunks(data, size, [&](const std::uint8_t* type, const std::uint8_t* body, std::uint32_t length) {
            if (ChunkIs(type, "IHDR")) {
                // LoadPngImage reads 13 bytes from this chunk without a further check, so a
                // shorter one is refused, as is a second IHDR.
                if (c.Ihdr != nullptr || length < 13) return false;
                c.Ihdr = body;
            } else if (ChunkIs(type, "PLTE")) {
                if (c.Plte != nullptr) return false;
                c.Plte = body, c.PlteLength = length;
            } else if (ChunkIs(type, "tRNS")) {
                // A repeated tRNS replaces the earlier one. The decoder through libpng follows the
                // same rule, so both give the same alpha.
                c.Trns = body, c.TrnsLength = length;
            } else if (ChunkIs(type, "IDAT")) {
                // Kept apart from the byte count, which would not show that an empty IDAT was
                // present.
                c.SawIdat = true;
                c.IdatBytes += length;
            }
            return true;
        });
    if (!walked || c.Ihdr == nullptr || !c.SawIdat) return -1;

    PngHeader h{LoadBe32(c.Ihdr), LoadBe32(c.Ihdr + 4), c.Ihdr[8], c.Ihdr[9],
                c.Ihdr[10],       c.Ihdr[11],           c.Ihdr[12]};
    // Only rows stored in plain order are unpacked below, so interlaced files end here with -1.
    if (h.Interlace != 0 || h.Compression != 0 || h.Filter != 0) return -1;
    if (!DepthAllowed(h.ColorType, h.BitDepth)) return -1;
    // At least one full colour is needed, so the palette never comes out empty in this decoder.
    if (h.ColorType == 3 && (c.Plte == nullptr || c.PlteLength < 3)) return -1;
    if (!DecodedImageSizeAllowed(h.Width, h.Height)) return -1;
    // A key that is too short, or one in an image with its own alpha, is dropped, and the image
    // decodes as if it had no tRNS. This has to come before keyed is worked out.
    if (h.ColorType != 3 && c.Trns != nullptr && !TrnsKeyUsable(h.ColorType, c.TrnsLength)) c.Trns = nullptr;
    const bool keyed = c.Trns != nullptr && (h.ColorType == 0 || h.ColorType == 2);

    const std::uint64_t bitsPerPixel = static_cast<std::uint64_t>(h.BitDepth) * SamplesPerPixel(h.ColorType);
    // Rounded up to whole bytes: 10 pixels of 1 bit take 2 bytes.
    const std::uint64_t rowBytes = (bitsPerPixel * h.Width + 7) / 8;
    // Each row is preceded by one byte that names its filter.
    const std::uint64_t inflated = (rowBytes + 1) * h.Height;
    // Every output pixel takes at most 4 bytes: bound the largest layout.
    if (inflated > MaxPngBytes || static_cast<std::uint64_t>(h.Width) * 4 * h.Height > MaxPngBytes) return -1;
    // One byte of deflate data gives at most 1,032 bytes.
    if (headerOnly == 0 && !CodedDataCanFill(c.IdatBytes, static_cast<std::int64_t>(inflated), 1032))
        return -1;
    SetPngOutputFormat(image, h, keyed, c);
    const std::uint64_t pixelBytes = static_cast<std::uint64_t>(image->Pitch) * h.Height;
    // A header call ends here with format, size and pitch filled in and nothing allocated.
    if (headerOnly != 0) return 0;

    auto* pixels = static_cast<std::uint8_t*>(VA_MEMALLOC(pixelBytes));
    if (pixels == nullptr) return -1;
    auto* buffer = static_cast<std::uint8_t*>(VA_MEMALLOC(inflated));
    if (buffer == nullptr) {
        MemFree(pixels);
        return -1;
    }
    // Common failure path once both buffers exist. It also clears image->Pixels, so the caller is
    // not left with a stale pointer.
    auto refuse = [&]() {
        MemFree(buffer);
        MemFree(pixels);
        image->Pixels = nullptr;
        return -1;
    };

    z_stream z;
    // Zeroed fields make zlib use its default allocator and start without input.
    std::memset(&z, 0, sizeof(z));
    if (inflateInit(&z) != Z_OK) return refuse();
    z.next_out = buffer;
    // Fits because inflated was checked against MaxPngBytes. It is also a hard stop: longer data
    // cannot write past the buffer.
    z.avail_out = static_cast<uInt>(inflated);
    int last = Z_OK;
    // The second walk feeds the IDAT chunks to zlib straight from the file, as one continuous
    // stream. Stopping early is normal here, at the end of the stream or on an error, so the
    // result of the walk is ignored and last decides.
    WalkChunks(data, size, [&](const std::uint8_t* type, const std::uint8_t* body, std::uint32_t length) {
        if (!ChunkIs(type, "IDAT")) return true;
        z.next_in = const_cast<Bytef*>(body);
        z.avail_in = length;
        last = inflate(&z, Z_NO_FLUSH);
        return last == Z_OK;
    });
    // Both conditions are needed: a stream may end properly with too few bytes, or fill the buffer
    // without reaching its end.
    const bool complete = last == Z_STREAM_END && z.total_out == inflated;
    inflateEnd(&z);
    if (!complete) return refuse();

    // Pixels smaller than a byte use a distance of 1, since the filters work on bytes: 24 bits
    // give 3, 2 bits give 1.
    const std::size_t distance = bitsPerPixel >= 8 ? static_cast<std::size_t>(bitsPerPixel / 8) : 1;
    const std::uint8_t* prior = nullptr;
    // Rows have to be handled from the top, because each filter refers to the unfiltered row
    // above. The conversion writes to a separate buffer, so that row is still intact in buffer
    // when the next one needs it.
    for (std::uint32_t y = 0; y < h.Height; ++y) {
        std::uint8_t* row = buffer + y * (rowBytes + 1);
        if (!UnfilterRow(row[0], row + 1, prior, rowBytes, distance)) return refuse();
        ConvertPngRow(h, keyed, c, row + 1, pixels + static_cast<std::size_t>(y) * image->Pitch);
        prior = row + 1;
    }
    MemFree(buffer);
    // Handed over only after the last row succeeded; from here on the image holds the pixels.
    image->Pixels = pixels;
    return 0;
}

// ---- libpng ----

namespace {

struct PNG_READ_RECORD {
    DATA_STREAM* Stream;
    std::int64_t Remaining; // bytes from the position at installation to the end
};

// libpng expects exactly length bytes or no return at all, and png_error does not return.
// Remaining stays up to date because the decoder later uses it to bound the image data.
void PngReadCallback(png_structp png, png_bytep buffer, png_size_t length) {
    auto* record = static_cast<PNG_READ_RECORD*>(png_get_io_ptr(png));
    DATA_STREAM* s = record->Stream;
    if (static_cast<std::int64_t>(length) > record->Remaining) png_error(png, "Read Error");
    if (length > 0 && s->Table.Read(buffer, length, 1, s->Data) != 1) png_error(png, "Read Error");
    record->Remaining -= static_cast<std::int64_t>(length);
}

void PngSilentWarning(png_structp, png_const_charp) {}
// Drops the message and jumps to the setjmp of the running decode or encode. The short texts
// passed to png_error in this code are therefore not shown.
[[noreturn]] void PngErrorJump(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The size is found by seeking to the end and back, so the stream must be seekable. record has to
// outlive png, which keeps the pointer.
int InstallPngReadFunction(png_structp png, PNG_READ_RECORD* record, DATA_STREAM* stream) {
    record->Stream = stream;
    const std::int64_t position = stream->Table.Tell(stream->Data);
    stream->Table.Seek(stream->Data, 0, SeekFromEnd);
    record->Remaining = stream->Table.Tell(stream->Data) - position;
    stream->Table.Seek(stream->Data, position, SeekFromStart);
    png_set_read_fn(png, record, PngReadCallback);
    return 0;
}

// What a libpng decode owns, released on every way out.
struct PNG_DECODE_STATE {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    png_bytepp Rows = nullptr;
    // The rows as libpng writes them, in libpng's own memory, so it is freed with png_free and not
    // with MemFree.
    png_bytep Block = nullptr;
    std::uint8_t* Pixels = nullptr;
    // Four-byte pixels for layouts that gain an alpha or repeat their grey; it replaces Pixels
    // once it is filled.
    std::uint8_t* Converted = nullptr;
    PNG_READ_RECORD Record{};
};

// Block goes first because png_free needs the live png structure. Null members are skipped, which
// lets this run from any stage of the decode. No destructor is called, so the state may hold only
// plain members.
void ReleasePngDecode(PNG_DECODE_STATE* st) {
    if (st->Block != nullptr) png_free(st->Png, st->Block);
    if (st->Rows != nullptr) MemFree(st->Rows);
    if (st->Pixels != nullptr) MemFree(st->Pixels);
    if (st->Converted != nullptr) MemFree(st->Converted);
    png_destroy_read_struct(&st->Png, st->Info != nullptr ? &st->Info : nullptr, nullptr);
    MemFree(st);
}

} // namespace

int LoadPngImageWithLibpng(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    std::uint8_t signature[8];
    if (stream->Table.Read(signature, 8, 1, stream->Data) != 1) return -1;
    // libpng checks the signature itself, so the eight bytes are given back; png_set_sig_bytes
    // with 0 below tells it the same.
    stream->Table.Seek(stream->Data, 0, SeekFromStart);
    if (std::memcmp(signature, PngSignature, 8) != 0) return -1;

    // The state lives on the heap so that a long jump back from libpng finds
    // every pointer as it was last stored.
    void* stateMemory = VA_MEMALLOC_ZERO(sizeof(PNG_DECODE_STATE));
    if (stateMemory == nullptr) return -1;
    PNG_DECODE_STATE& st = *new (stateMemory) PNG_DECODE_STATE;
    st.Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorJump, PngSilentWarning);
    if (st.Png != nullptr) st.Info = png_create_info_struct(st.Png);
    if (st.Png == nullptr || st.Info == nullptr) {
        ReleasePngDecode(&st);
        return -1;
    }
    // Errors from the libpng calls below, and the png_error calls in this function, return here.
    // Before this point failures show as null pointers.
    if (setjmp(png_jmpbuf(st.Png)) != 0) {
        ReleasePngDecode(&st);
        return -1;
    }
    InstallPngReadFunction(st.Png, &st.Record, stream);
    png_set_sig_bytes(st.Png, 0);
    // tRNS is taken as the own decoder takes it (the last chunk, whatever its length) rather
    // than through libpng's checks, which drop a tRNS longer than the palette or the key and a
    // second one: libpng keeps it as an unknown chunk.
    static const png_byte trnsName[5] = {'t', 'R', 'N', 'S', '\0'};
    png_set_keep_unknown_chunks(st.Png, PNG_HANDLE_CHUNK_ALWAYS, trnsName, 1);
    // Stops at the start of the image data, so chunks that follow the data are not known yet.
    png_read_info(st.Png, st.Info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(st.Png, st.Info, &width, &height, &bitDepth, &colorType, &interlace, nullptr, nullptr);
    if (!DecodedImageSizeAllowed(width, height)) png_error(st.Png, "size");
    // The rest of the file holds the image data, of which one byte gives at most 1,032 bytes.
    const std::int64_t rawRowBytes =
        (static_cast<std::int64_t>(bitDepth) * png_get_channels(st.Png, st.Info) * width + 7) / 8 + 1;
    // 100 x 50 RGB pixels of 8 bits need 301 * 50 = 15,050 bytes, so fewer than 15 bytes of data
    // cannot be enough. Remaining still includes later chunks, which only makes the test more
    // lenient.
    if (headerOnly == 0 && !CodedDataCanFill(st.Record.Remaining, rawRowBytes * height, 1032))
        png_error(st.Png, "size");
    // Keeps the first byte of each 16-bit sample, as ConvertPngRow does.
    png_set_strip_16(st.Png);
    // Gives each small sample a byte of its own without scaling it, so grey levels are scaled
    // further down and keys can be compared with the raw sample.
    png_set_packing(st.Png);
    png_set_packswap(st.Png);
    png_set_bgr(st.Png);
    // Has to follow the transformations and precede the two queries below, which then describe the
    // converted rows. bitDepth and colorType keep the values of the file, which the key and the
    // grey scaling depend on.
    png_read_update_info(st.Png, st.Info);
    const std::size_t rowBytes = png_get_rowbytes(st.Png, st.Info);
    const int channels = png_get_channels(st.Png, st.Info);
    if (static_cast<std::uint64_t>(rowBytes) * height > MaxPngBytes ||
        static_cast<std::uint64_t>(width) * 4 * height > MaxPngBytes)
        png_error(st.Png, "size");

    if (headerOnly == 0) {
        st.Rows = static_cast<png_bytepp>(VA_MEMALLOC(sizeof(png_bytep) * height));
        if (st.Rows == nullptr) png_error(st.Png, "memory");
        // Not tested for null, because png_malloc reports a failure through png_error.
        st.Block = static_cast<png_bytep>(png_malloc(st.Png, rowBytes * height));
        for (png_uint_32 y = 0; y < height; ++y) st.Rows[y] = st.Block + rowBytes * y;
        png_read_image(st.Png, st.Rows);
        // The pixels given to the image come from VA_MEMALLOC, as in the other decoders, while
        // Block belongs to libpng; hence the copy.
        st.Pixels = static_cast<std::uint8_t*>(VA_MEMALLOC(rowBytes * height));
        if (st.Pixels == nullptr) png_error(st.Png, "memory");
        std::memcpy(st.Pixels, st.Block, rowBytes * height);
        png_free(st.Png, st.Block);
        // Cleared at once, because png_read_end below can still jump to the release, which would
        // free the block a second time.
        st.Block = nullptr;
        MemFree(st.Rows);
        st.Rows = nullptr;
        // Reads the chunks after the image data, among which there may be another tRNS.
        png_read_end(st.Png, st.Info);
    }

    // The last tRNS chunk read (the ones after the image data only when it was decoded); the
    // key of a keyed image as the 8-bit samples it is compared with (the high byte of 16-bit
    // samples), as the own decoder takes them.
    const std::uint8_t* trns = nullptr;
    std::uint32_t trnsLength = 0;
    png_unknown_chunkp chunks = nullptr;
    const int chunkCount = png_get_unknown_chunks(st.Png, st.Info, &chunks);
    for (int i = 0; i < chunkCount; ++i) {
        if (std::memcmp(chunks[i].name, "tRNS", 4) != 0) continue;
        // Points into memory owned by st.Info, so it is used up before ReleasePngDecode.
        trns = chunks[i].data;
        trnsLength = static_cast<std::uint32_t>(chunks[i].size);
    }
    const bool hasTrns =
        trns != nullptr && (colorType == PNG_COLOR_TYPE_PALETTE || TrnsKeyUsable(colorType, trnsLength));
    const int o = bitDepth == 16 ? 0 : 1;
    const int keyGrey = hasTrns && colorType == PNG_COLOR_TYPE_GRAY ? trns[o] : -1;
    const int keyRed = hasTrns && colorType == PNG_COLOR_TYPE_RGB ? trns[o] : -1;
    const int keyGreen = hasTrns && colorType == PNG_COLOR_TYPE_RGB ? trns[2 + o] : -1;
    const int keyBlue = hasTrns && colorType == PNG_COLOR_TYPE_RGB ? trns[4 + o] : -1;

    image->Width = static_cast<std::int32_t>(width);
    image->Height = static_cast<std::int32_t>(height);
    image->Pitch = static_cast<std::int32_t>(rowBytes);
    COLORFORMAT* f = &image->ColorFormat;
    const std::size_t count = static_cast<std::size_t>(width) * height;
    const std::uint8_t* scale = GreyScaleTable(bitDepth);
    // Null in a header call, so the branches below then set only the format and pitch. A failed
    // allocation jumps to the release, which still owns Pixels.
    auto convert = [&]() -> std::uint8_t* {
        if (headerOnly != 0) return nullptr;
        st.Converted = static_cast<std::uint8_t*>(VA_MEMALLOC(count * 4));
        if (st.Converted == nullptr) png_error(st.Png, "memory");
        return st.Converted;
    };
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        if (png_get_PLTE(st.Png, st.Info, &palette, &entries) == 0) entries = 0;
        if (entries > 256) entries = 256;
        std::uint8_t plte[256 * 3];
        // Put back into the byte layout of a PLTE chunk, so that FillPngPalette serves both
        // decoders.
        for (int i = 0; i < entries; ++i) {
            plte[3 * i] = palette[i].red;
            plte[3 * i + 1] = palette[i].green;
            plte[3 * i + 2] = palette[i].blue;
        }
        SetPal8ColorFormat(f, hasTrns ? 1 : 0);
        FillPngPalette(f, plte, static_cast<std::uint32_t>(3 * entries), hasTrns ? trns : nullptr,
                       trnsLength);
    } else if (colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        image->Pitch = 4 * image->Width;
        SetArgb8ColorFormat(f);
        if (std::uint8_t* out = convert())
            for (std::size_t i = 0; i < count; ++i) {
                // i / width is the row and i % width the column. At width 10 with rows of 20
                // bytes, i = 25 is row 2, column 5, at byte 2 * 20 + 5 * 2 = 50.
                const std::uint8_t* s = st.Pixels + (i / width) * rowBytes + (i % width) * 2;
                out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = s[0];
                out[4 * i + 3] = s[1];
            }
    } else if (channels == 4) {
        // The rows already hold blue, green, red and alpha in the wanted order, so they are kept
        // without a second buffer.
        SetArgb8ColorFormat(f);
    } else if (colorType == PNG_COLOR_TYPE_RGB && hasTrns) {
        image->Pitch = 4 * image->Width;
        SetArgb8ColorFormat(f);
        if (std::uint8_t* out = convert())
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint8_t* s = st.Pixels + (i / width) * rowBytes + (i % width) * 3;
                out[4 * i] = s[0], out[4 * i + 1] = s[1], out[4 * i + 2] = s[2];
                // png_set_bgr has put blue first, so the first byte is compared with the blue key.
                out[4 * i + 3] = s[0] == keyBlue && s[1] == keyGreen && s[2] == keyRed ? 0 : 255;
            }
    } else if (colorType == PNG_COLOR_TYPE_RGB) {
        SetRgb888ColorFormat(f);
    } else if (hasTrns) {
        image->Pitch = 4 * image->Width;
        SetArgb8ColorFormat(f);
        if (std::uint8_t* out = convert())
            for (std::size_t i = 0; i < count; ++i) {
                const int sample = st.Pixels[(i / width) * rowBytes + (i % width)];
                // The level is scaled, but the key test below uses the raw sample: at 4 bits,
                // sample 10 is shown as 170 and matches a key of 10.
                out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = scale != nullptr
                                                                   ? scale[sample & ((1 << bitDepth) - 1)]
                                                                   : static_cast<std::uint8_t>(sample);
                out[4 * i + 3] = sample == keyGrey ? 0 : 255;
            }
    } else {
        SetGray8ColorFormat(f);
        // One byte stays one byte, so the scaling is done in place; at 8 and 16 bits there is no
        // table and nothing to do.
        if (headerOnly == 0 && scale != nullptr)
            for (std::size_t i = 0; i < rowBytes * height; ++i)
                st.Pixels[i] = scale[st.Pixels[i] & ((1 << bitDepth) - 1)];
    }
    // Frees the narrow pixels and leaves a single pointer to the result, so the release cannot
    // free either buffer twice.
    if (st.Converted != nullptr) {
        MemFree(st.Pixels);
        st.Pixels = st.Converted;
        st.Converted = nullptr;
    }
    image->Pixels = st.Pixels;
    // Cleared before the release, which would otherwise free the pixels just given to the image.
    // In a header call the image gets null.
    st.Pixels = nullptr;
    ReleasePngDecode(&st);
    return 0;
}

// ---- Writing ----

int WriteEncodedImageFile(const char16_t* path, const char* narrowPath, const char* writer,
                          const WholeFileFill& encode) {
    // Declared out here because target may point into it until WriteWholeFile returns.
    std::u16string converted;
    const char16_t* target = path;
    // The narrow path counts only without a wide one. If its conversion fails, target stays null
    // and the result is the same as for a file that cannot be opened.
    if (target == nullptr && NarrowToWideText(narrowPath, converted)) target = converted.c_str();
    const WHOLE_FILE_RESULT written =
        target == nullptr ? WHOLE_FILE_NOT_OPENED : WriteWholeFile(target, encode);
    if (written == WHOLE_FILE_NOT_OPENED)
        LogWrite((std::string(writer) + ": the file cannot be opened\n").c_str());
    if (written == WHOLE_FILE_NOT_CLOSED)
        LogWrite((std::string(writer) + ": the file cannot be closed\n").c_str());
    // A failed encode also gives -1, without a line from here, since the encoders log their own
    // failures.
    return written == WHOLE_FILE_WRITTEN ? 0 : -1;
}

namespace {

// libpng carries a pointer to this as its I/O pointer, which is how PngWriteCallback finds Write.
// It lives on the heap for the same reason as the decode state.
struct PNG_WRITE_STATE {
    png_structp Png = nullptr;
    png_infop Info = nullptr;
    const WholeFileWrite* Write = nullptr;
    std::uint8_t** Rows = nullptr;
    int RowCount = 0;
};

void PngWriteCallback(png_structp png, png_bytep data, png_size_t length) {
    auto* st = static_cast<PNG_WRITE_STATE*>(png_get_io_ptr(png));
    // A failed write ends the encode as a failure instead of a truncated success.
    if (!(*st->Write)(data, length)) png_error(png, "Write Error");
}

// Does nothing but has to be passed: given null, libpng would use its own flush, which takes the
// I/O pointer for a FILE.
void PngFlushCallback(png_structp) {}

// Rows that were not reached are null in the zeroed array, so a write that stopped half way is
// released correctly.
void ReleasePngWrite(PNG_WRITE_STATE* st) {
    if (st->Rows != nullptr) {
        for (int i = 0; i < st->RowCount; ++i)
            if (st->Rows[i] != nullptr) MemFree(st->Rows[i]);
        MemFree(st->Rows);
        st->Rows = nullptr;
    }
    if (st->Png != nullptr) png_destroy_write_struct(&st->Png, st->Info != nullptr ? &st->Info : nullptr);
    MemFree(st);
}

// Encodes the image as PNG through write; false, after its log line, when it cannot.
bool EncodePng(BASEIMAGE* image, int compressionLevel, const WholeFileWrite& write) {
    void* stateMemory = VA_MEMALLOC_ZERO(sizeof(PNG_WRITE_STATE));
    if (stateMemory == nullptr) {
        LogWrite("PNG writer: out of memory\n");
        return false;
    }
    PNG_WRITE_STATE& st = *new (stateMemory) PNG_WRITE_STATE;
    st.Write = &write;
    st.Png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngErrorJump, PngSilentWarning);
    if (st.Png != nullptr) st.Info = png_create_info_struct(st.Png);
    if (st.Png == nullptr || st.Info == nullptr) {
        ReleasePngWrite(&st);
        LogWrite("PNG writer: libpng cannot be set up\n");
        return false;
    }
    if (setjmp(png_jmpbuf(st.Png)) != 0) {
        ReleasePngWrite(&st);
        LogWrite("PNG writer: the image cannot be written\n");
        return false;
    }
    // The format's alpha width decides the file type: without alpha bits the file is RGB with
    // three bytes per pixel, otherwise RGBA with four.
    const bool alpha = image->ColorFormat.AlphaWidth != 0;
    const int channels = alpha ? 4 : 3;
    png_set_write_fn(st.Png, &st, PngWriteCallback, PngFlushCallback);
    // Lets libpng choose among the five filters for each row.
    png_set_filter(st.Png, 0, PNG_ALL_FILTERS);
    png_set_compression_level(st.Png, compressionLevel);
    png_set_IHDR(st.Png, st.Info, static_cast<png_uint_32>(image->Width),
                 static_cast<png_uint_32>(image->Height), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(st.Png, st.Info);
    st.Rows = static_cast<std::uint8_t**>(VA_MEMALLOC_ZERO(sizeof(std::uint8_t*) * image->Height));
    if (st.Rows == nullptr) png_error(st.Png, "memory");
    // Set after the array is allocated, so the release never loops over an array that does not
    // exist.
    st.RowCount = image->Height;
    for (int y = 0; y < image->Height; ++y) {
        st.Rows[y] =
            static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(channels) * image->Width));
        if (st.Rows[y] == nullptr) png_error(st.Png, "memory");
        for (int x = 0; x < image->Width; ++x) {
            int r = 0, g = 0, b = 0, a = 0;
            // Converts from whatever format the image has to 0 to 255 per channel, so palette and
            // grey images are written as full colour too.
            ReadBaseImagePixelRgba255(image, x, y, &r, &g, &b, &a);
            std::uint8_t* p = st.Rows[y] + channels * x;
            p[0] = static_cast<std::uint8_t>(r), p[1] = static_cast<std::uint8_t>(g),
            p[2] = static_cast<std::uint8_t>(b);
            if (alpha) p[3] = static_cast<std::uint8_t>(a);
        }
    }
    png_write_image(st.Png, st.Rows);
    // Writes the closing IEND chunk, without which LoadPngImage would refuse the file. Null means
    // that no further text or time chunks follow.
    png_write_end(st.Png, nullptr);
    ReleasePngWrite(&st);
    return true;
}

} // namespace

int WritePngFile(const char16_t* path, const char* narrowPath, BASEIMAGE* image, int compressionLevel) {
    // Refused before the file is opened; EncodePng counts on positive sizes and existing pixels.
    if (image == nullptr || image->Width <= 0 || image->Height <= 0 || image->Pixels == nullptr) {
        LogWrite("PNG writer: the image has no pixels\n");
        return -1;
    }
    return WriteEncodedImageFile(path, narrowPath, "PNG writer", [&](const WholeFileWrite& write) {
        return EncodePng(image, compressionLevel, write);
    });
}

int SaveBaseImageAsPng(const char16_t* path, BASEIMAGE* image, int compressionLevel) {
    return WritePngFile(path, nullptr, image, compressionLevel);
}

} // namespace VaVor
