// Pixel work on whole software images: YUV video frames into X8R8G8B8 or into
// luma and chroma planes, expansion of block-compressed (DXT) images,
// premultiplied alpha, and rectangle copies and clears between images.
#include "VaImage.h"

#include "VaImagePixel.h"
#include "VaBase.h"
#include "VaMemory.h"

#include <cstring>

namespace VaVor {

using namespace PixelIo;

namespace {

// ---- YUV to RGB: full-range BT.601 in integers scaled by 32,768 ----

constexpr int YuvScaleMax = 255 * 32768;

// Input is a channel value times 32,768, so the shift by 15 brings it back and drops the fraction.
// Y 100 with V 200 gives red 3,276,800 + 45,940 * 72 = 6,584,480, which becomes 200. Values
// outside the scaled range are caught first, since a plain cast to a byte would wrap.
inline std::uint8_t ClampScaled(int v) {
    if (v < 0) return 0;
    if (v > YuvScaleMax) return 255;
    return static_cast<std::uint8_t>(v >> 15);
}

// Chroma terms shared by the pixels of one pair or group.
struct Chroma {
    // 128 is neutral chroma, so U = V = 128 makes all three terms 0 and the pixel grey. Computing
    // the terms once per group saves the multiplications for each pixel that shares them.
    int blue, green, red;
    Chroma(int u, int v)
        : blue(58064 * (u - 128)), green(-11272 * (u - 128) - 23396 * (v - 128)), red(45940 * (v - 128)) {}
};

// Writes one pixel as blue, green, red and a full fourth byte. Luma is used over its whole range
// of 0 to 255, with no offset for black.
inline void WriteYuvPixel(std::uint8_t* d, int y, const Chroma& c) {
    const int luma = y * 32768;
    d[0] = ClampScaled(luma + c.blue);
    d[1] = ClampScaled(luma + c.green);
    d[2] = ClampScaled(luma + c.red);
    d[3] = 255;
}

// Byte positions of Y0, U, Y1, V inside a packed pair.
struct PackedOrder {
    int y0, u, y1, v;
};
// Each initialiser lists the positions in field order: y0, u, y1, v. UYVY stores U first, so its u
// is 0 and its y0 is 1.
constexpr PackedOrder Yuy2Order{0, 1, 2, 3};
constexpr PackedOrder UyvyOrder{1, 0, 3, 2};
constexpr PackedOrder YvyuOrder{0, 3, 2, 1};

// The row offset is widened before the multiplication, so large images don't overflow int. The
// destination's pitch is used, which may be more than its visible row.
std::uint8_t* DestRow(BASEIMAGE* dest, int y) {
    return static_cast<std::uint8_t*>(dest->Pixels) + static_cast<std::ptrdiff_t>(y) * dest->Pitch;
}

// The shared loop behind the three packed converters; `o` is the only difference between them. The
// caller provides a destination with four bytes per pixel and room for the whole frame, as neither
// size nor pointers are checked here.
int ConvertPackedFrame(const void* frame, int width, int height, BASEIMAGE* dest, const PackedOrder& o) {
    const auto* src = static_cast<const std::uint8_t*>(frame);
    for (int y = 0; y < height; ++y) {
        // Source rows are tightly packed at two bytes per pixel, so a 640-pixel row takes 1,280
        // bytes.
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * 2 * width;
        std::uint8_t* d = DestRow(dest, y);
        // One step reads 4 bytes and writes two pixels of 4 bytes. The halved width means an odd
        // last column is not written.
        for (int pair = 0; pair < width / 2; ++pair, s += 4, d += 8) {
            const Chroma c(s[o.u], s[o.v]);
            WriteYuvPixel(d, s[o.y0], c);
            WriteYuvPixel(d + 4, s[o.y1], c);
        }
    }
    return 0;
}

// Frames whose chroma covers 2 x 2 pixels; uAt / vAt give the chroma of pair
// (column pair i, row pair j).
template <class ChromaAt>
int ConvertQuadFrame(const std::uint8_t* luma, int width, int height, BASEIMAGE* dest, ChromaAt at) {
    // Each pass writes two destination rows, and each inner step a 2 x 2 square from one chroma
    // sample. An odd last row or column is not written.
    for (int j = 0; j < height / 2; ++j) {
        const std::uint8_t* y0 = luma + static_cast<std::ptrdiff_t>(2 * j) * width;
        const std::uint8_t* y1 = y0 + width;
        std::uint8_t* d0 = DestRow(dest, 2 * j);
        std::uint8_t* d1 = DestRow(dest, 2 * j + 1);
        for (int i = 0; i < width / 2; ++i) {
            int u, v;
            // The callback knows where the format keeps its chroma, so this loop serves both
            // interleaved and separate planes.
            at(i, j, u, v);
            const Chroma c(u, v);
            WriteYuvPixel(d0 + 8 * i, y0[2 * i], c);
            WriteYuvPixel(d0 + 8 * i + 4, y0[2 * i + 1], c);
            WriteYuvPixel(d1 + 8 * i, y1[2 * i], c);
            WriteYuvPixel(d1 + 8 * i + 4, y1[2 * i + 1], c);
        }
    }
    return 0;
}

// Separates packed pairs into a luma plane and a plane of U, V byte pairs, in that order whatever
// the source order was. Chroma keeps the full height here, so both planes need width * height
// bytes.
int SplitPackedFrame(const void* frame, int width, int height, void* yPlane, void* uvPlane,
                     const PackedOrder& o) {
    const auto* src = static_cast<const std::uint8_t*>(frame);
    auto* yOut = static_cast<std::uint8_t*>(yPlane);
    auto* uvOut = static_cast<std::uint8_t*>(uvPlane);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = src + static_cast<std::ptrdiff_t>(y) * 2 * width;
        // Output rows follow each other at `width` bytes with no padding; there is no pitch
        // parameter.
        std::uint8_t* yRow = yOut + static_cast<std::ptrdiff_t>(y) * width;
        std::uint8_t* uvRow = uvOut + static_cast<std::ptrdiff_t>(y) * width;
        for (int pair = 0; pair < width / 2; ++pair, s += 4) {
            yRow[2 * pair] = s[o.y0];
            yRow[2 * pair + 1] = s[o.y1];
            uvRow[2 * pair] = s[o.u];
            uvRow[2 * pair + 1] = s[o.v];
        }
    }
    return 0;
}

// Gives 0 for an empty or negative size. Without that test a negative int would turn into a huge
// size_t, and the size_t product avoids overflow in int.
std::size_t PlaneBytes(int rowBytes, int rows) {
    return rowBytes > 0 && rows > 0 ? static_cast<std::size_t>(rowBytes) * static_cast<std::size_t>(rows) : 0;
}

// ---- DXT blocks ----

struct Rgba {
    // Red comes first here, whereas the decoded pixels are stored blue first; DecodeDxtFace swaps
    // the order when it writes.
    std::uint8_t r, g, b, a;
};

// Each field is scaled so that its maximum becomes 255: a 5-bit 31 gives 255 and 16 gives 16 * 255
// / 31 = 131. `c` must fit 16 bits, because the red field is shifted down without a mask.
Rgba Expand565(std::uint32_t c) {
    return Rgba{static_cast<std::uint8_t>((c >> 11) * 255 / 31),
                static_cast<std::uint8_t>(((c >> 5) & 63) * 255 / 63),
                static_cast<std::uint8_t>((c & 31) * 255 / 31), 255};
}

// The four colours of a colour block; DXT1 blocks with c0 <= c1 have three
// colours and a transparent one.
void BuildColorTable(const std::uint8_t* block, bool dxt1, Rgba table[4]) {
    // The raw 16-bit values are kept as well as the expanded colours, since their order selects
    // the block's mode.
    const std::uint32_t c0 = Load16(block), c1 = Load16(block + 2);
    const Rgba a = Expand565(c0), b = Expand565(c1);
    table[0] = a;
    table[1] = b;
    // The other DXT kinds use four colours whatever the order of c0 and c1. Between red 255 and
    // red 0 the two steps are 170 and 85.
    if (!dxt1 || c0 > c1) {
        table[2] = Rgba{static_cast<std::uint8_t>((2 * a.r + b.r) / 3),
                        static_cast<std::uint8_t>((2 * a.g + b.g) / 3),
                        static_cast<std::uint8_t>((2 * a.b + b.b) / 3), 255};
        table[3] = Rgba{static_cast<std::uint8_t>((a.r + 2 * b.r) / 3),
                        static_cast<std::uint8_t>((a.g + 2 * b.g) / 3),
                        static_cast<std::uint8_t>((a.b + 2 * b.b) / 3), 255};
    } else {
        table[2] =
            Rgba{static_cast<std::uint8_t>((a.r + b.r) / 2), static_cast<std::uint8_t>((a.g + b.g) / 2),
                 static_cast<std::uint8_t>((a.b + b.b) / 2), 255};
        // Index 3 keeps the halfway colour and differs from index 2 only in its alpha of 0.
        table[3] = table[2];
        table[3].a = 0;
    }
}

// The eight alphas of a DXT4/DXT5 alpha block.
void BuildAlphaTable(const std::uint8_t* block, std::uint8_t table[8]) {
    const int a0 = block[0], a1 = block[1];
    table[0] = static_cast<std::uint8_t>(a0);
    table[1] = static_cast<std::uint8_t>(a1);
    // The order of the two end values selects the mode. With 210 and 70 the six steps between them
    // are 190, 170, 150, 130, 110 and 90.
    if (a0 > a1) {
        for (int i = 1; i <= 6; ++i) table[i + 1] = static_cast<std::uint8_t>(((7 - i) * a0 + i * a1) / 7);
    } else {
        // With 50 and 100 the four steps are 60, 70, 80 and 90; the last two entries are then
        // fixed at clear and opaque.
        for (int i = 1; i <= 4; ++i) table[i + 1] = static_cast<std::uint8_t>(((5 - i) * a0 + i * a1) / 5);
        table[6] = 0;
        table[7] = 255;
    }
}

// Reads six bytes with the lowest first: starting at p[5] leaves p[0] in the low bits. They hold
// sixteen 3-bit alpha indices.
std::uint64_t Load48(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 5; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// The same byte order over eight bytes, which hold sixteen 4-bit alphas.
std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Turns a premultiplied colour back into straight colour.
inline void Unpremultiply(std::uint8_t* px, bool blackWhenClear) {
    // Alpha 0 must leave early, as it would divide by zero.
    const int a = px[3];
    if (a == 0) {
        if (blackWhenClear) px[0] = px[1] = px[2] = 0;
        return;
    }
    for (int c = 0; c < 3; ++c) {
        // A channel of 64 at alpha 128 becomes 127. A channel larger than its alpha would pass
        // 255, as 200 at alpha 100 gives 510, and is limited.
        const int v = px[c] * 255 / a;
        px[c] = static_cast<std::uint8_t>(v > 255 ? 255 : v);
    }
}

// Decodes one face's top level into rows of bytes blue, green, red, alpha.
void DecodeDxtFace(const std::uint8_t* data, int kind, int blocksWide, int blocksHigh, std::uint8_t* out,
                   int pitch) {
    // A DXT1 block is colour data alone; the other kinds put 8 bytes of alpha in front of the same
    // 8 bytes of colour.
    const int blockBytes = kind == ColorKindDxt1 ? 8 : 16;
    for (int by = 0; by < blocksHigh; ++by) {
        // Blocks are stored row by row, so `data` simply moves on. Whole blocks are written, so
        // `out` needs 4 * blocksHigh rows even if the image has fewer.
        for (int bx = 0; bx < blocksWide; ++bx, data += blockBytes) {
            const std::uint8_t* colorBlock = kind == ColorKindDxt1 ? data : data + 8;
            Rgba colors[4];
            BuildColorTable(colorBlock, kind == ColorKindDxt1, colors);
            const std::uint32_t indices = Load32(colorBlock + 4);
            // Filled for DXT4 and DXT5 only, the kinds that read it in the default case below.
            std::uint8_t alphas[8];
            std::uint64_t alphaBits = 0;
            if (kind == ColorKindDxt2 || kind == ColorKindDxt3) alphaBits = Load64(data);
            if (kind == ColorKindDxt4 || kind == ColorKindDxt5) {
                BuildAlphaTable(data, alphas);
                alphaBits = Load48(data + 2);
            }
            for (int py = 0; py < 4; ++py) {
                // A block is four pixels wide, 16 bytes in the output, hence 16 * bx.
                std::uint8_t* row = out + static_cast<std::ptrdiff_t>(4 * by + py) * pitch + 16 * bx;
                for (int px = 0; px < 4; ++px) {
                    const int i = 4 * py + px;
                    // Two bits per pixel from the lowest up: the pixel in row 1, column 1 is
                    // number 5 and uses bits 10 and 11.
                    const Rgba& c = colors[(indices >> (2 * i)) & 3];
                    std::uint8_t* d = row + 4 * px;
                    d[0] = c.b;
                    d[1] = c.g;
                    d[2] = c.r;
                    switch (kind) {
                    case ColorKindDxt1:
                        d[3] = c.a;
                        break;
                    case ColorKindDxt2:
                    case ColorKindDxt3:
                        // Multiplying by 17 spreads 0 to 15 over 0 to 255 exactly, so 8 becomes
                        // 136 and 15 becomes 255.
                        d[3] = static_cast<std::uint8_t>(((alphaBits >> (4 * i)) & 15) * 17);
                        break;
                    default:
                        d[3] = alphas[(alphaBits >> (3 * i)) & 7];
                        break;
                    }
                    // Has to come after the alpha is stored, because the division reads it from
                    // d[3]. Fully clear pixels turn black for DXT2 and keep their colour for DXT4.
                    if (kind == ColorKindDxt2) Unpremultiply(d, true);
                    if (kind == ColorKindDxt4) Unpremultiply(d, false);
                }
            }
        }
    }
}

} // namespace

// One pass of ConvertPackedFrame with the byte order Y, U, Y, V.
int ConvertYuy2FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest) {
    return ConvertPackedFrame(frame, width, height, dest, Yuy2Order);
}

int ConvertUyvyFrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest) {
    return ConvertPackedFrame(frame, width, height, dest, UyvyOrder);
}

int ConvertYvyuFrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest) {
    return ConvertPackedFrame(frame, width, height, dest, YvyuOrder);
}

// The chroma plane starts right after the luma and holds U, V byte pairs, one pair for each 2 x 2
// pixels. Its rows are also `width` bytes long but there are half as many.
int ConvertNv12FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest) {
    const auto* luma = static_cast<const std::uint8_t*>(frame);
    const std::uint8_t* uv = luma + PlaneBytes(width, height);
    return ConvertQuadFrame(luma, width, height, dest, [&](int i, int j, int& u, int& v) {
        const std::uint8_t* p = uv + static_cast<std::ptrdiff_t>(j) * width + 2 * i;
        u = p[0];
        v = p[1];
    });
}

// V comes before U, each plane at half width and half height. For 640 x 480 the V plane starts at
// byte 307,200 and the U plane at 384,000.
int ConvertYv12FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest) {
    const auto* luma = static_cast<const std::uint8_t*>(frame);
    const int chromaWidth = width / 2;
    const std::uint8_t* vPlane = luma + PlaneBytes(width, height);
    const std::uint8_t* uPlane = vPlane + PlaneBytes(chromaWidth, height / 2);
    return ConvertQuadFrame(luma, width, height, dest, [&](int i, int j, int& u, int& v) {
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * chromaWidth + i;
        u = uPlane[at];
        v = vPlane[at];
    });
}

// One U, V pair covers four pixels of a single row, so chroma has the full height and width / 2
// bytes per row. That shape doesn't fit ConvertQuadFrame, hence the separate loop. Up to three
// columns past a multiple of four are not written.
int ConvertNv11FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest) {
    const auto* luma = static_cast<const std::uint8_t*>(frame);
    const std::uint8_t* uv = luma + PlaneBytes(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* s = luma + static_cast<std::ptrdiff_t>(y) * width;
        const std::uint8_t* c = uv + static_cast<std::ptrdiff_t>(y) * (width / 2);
        std::uint8_t* d = DestRow(dest, y);
        for (int group = 0; group < width / 4; ++group, s += 4, c += 2, d += 16) {
            const Chroma chroma(c[0], c[1]);
            for (int k = 0; k < 4; ++k) WriteYuvPixel(d + 4 * k, s[k], chroma);
        }
    }
    return 0;
}

// The outputs have the shape described at SplitPackedFrame: two planes of equal size.
int SplitYuy2FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane) {
    return SplitPackedFrame(frame, width, height, yPlane, uvPlane, Yuy2Order);
}

int SplitUyvyFrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane) {
    return SplitPackedFrame(frame, width, height, yPlane, uvPlane, UyvyOrder);
}

int SplitYvyuFrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane) {
    return SplitPackedFrame(frame, width, height, yPlane, uvPlane, YvyuOrder);
}

// The source already has the luma plane followed by U, V pairs, so two block copies are enough.
// The chroma output has half the rows.
int SplitNv12FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane) {
    const auto* src = static_cast<const std::uint8_t*>(frame);
    const std::size_t lumaBytes = PlaneBytes(width, height);
    // An empty plane skips the copy, so its pointers are not used.
    if (lumaBytes) std::memcpy(yPlane, src, lumaBytes);
    const std::size_t chromaBytes = PlaneBytes(width, height / 2);
    if (chromaBytes) std::memcpy(uvPlane, src + lumaBytes, chromaBytes);
    return 0;
}

// The chroma output is width / 2 bytes wide over the full height, unlike the half-height chroma
// plane of NV12.
int SplitNv11FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane) {
    const auto* src = static_cast<const std::uint8_t*>(frame);
    const std::size_t lumaBytes = PlaneBytes(width, height);
    if (lumaBytes) std::memcpy(yPlane, src, lumaBytes);
    const std::size_t chromaBytes = PlaneBytes(width / 2, height);
    if (chromaBytes) std::memcpy(uvPlane, src + lumaBytes, chromaBytes);
    return 0;
}

// Weaves the separate V and U planes into U, V pairs, which gives the same output layout as the
// NV12 split.
int SplitYv12FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane) {
    const auto* src = static_cast<const std::uint8_t*>(frame);
    const std::size_t lumaBytes = PlaneBytes(width, height);
    if (lumaBytes) std::memcpy(yPlane, src, lumaBytes);
    const int chromaWidth = width / 2;
    const std::uint8_t* vPlane = src + lumaBytes;
    const std::uint8_t* uPlane = vPlane + PlaneBytes(chromaWidth, height / 2);
    auto* out = static_cast<std::uint8_t*>(uvPlane);
    for (int j = 0; j < height / 2; ++j) {
        std::uint8_t* row = out + static_cast<std::ptrdiff_t>(j) * width;
        for (int i = 0; i < chromaWidth; ++i) {
            const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(j) * chromaWidth + i;
            row[2 * i] = uPlane[at];
            row[2 * i + 1] = vPlane[at];
        }
    }
    return 0;
}

// Replaces DXT pixels with 32-bit ones in the same BASEIMAGE. The image is changed only after
// every check and the allocation have succeeded, so a failure leaves it as it was.
int ExpandCompressedBaseImage(BASEIMAGE* image, int freeOld) {
    const int kind = image->ColorFormat.Kind;
    // Plain images count as done, so callers may pass either kind.
    if (kind == ColorKindPlain) return 0;
    if (kind < ColorKindDxt1 || kind > ColorKindDxt5 || image->Pixels == nullptr || image->Width < 0 ||
        image->Height < 0)
        return -1;
    const int faces = image->ImageCount != 0 ? 6 : 1;
    // Partial blocks are rounded up: a width of 5 takes 2 blocks, giving rows of 8 pixels and a
    // pitch of 32 bytes while Width stays 5.
    const int blocksWide = (image->Width + 3) / 4, blocksHigh = (image->Height + 3) / 4;
    const long long pitch = static_cast<long long>(blocksWide) * 16;
    // Faces follow each other at height x pitch, the layout every reader of a
    // cube map steps by; the last face keeps the rows that complete its blocks.
    const long long faceStride = pitch * image->Height;
    // At height 6 a face decodes to 8 rows but the next face starts after 6. Only the last face
    // needs room for its two extra rows.
    const long long paddedFace = static_cast<long long>(blocksHigh) * pitch * 4;
    const long long total = faceStride * (faces - 1) + paddedFace;
    if (pitch > 0x7FFFFFFF || total > 0x7FFFFFFF) return -1;

    // Each face's compressed data follows the complete level chain of the face before it.
    BASEIMAGE oneFace = *image;
    // Clearing the count on the copy makes the size that of one face with its levels, which is the
    // step between faces in the source.
    oneFace.ImageCount = 0;
    const int sourceFaceBytes = ComputeBaseImageByteSize(&oneFace);
    if (sourceFaceBytes < 0) return -1;

    // An empty image still asks for one byte, so it gets a real block rather than depending on
    // what a zero-sized request returns.
    auto* pixels = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(total > 0 ? total : 1)));
    if (pixels == nullptr) return -1;
    const auto* source = static_cast<const std::uint8_t*>(image->Pixels);
    // Faces must be decoded in rising order: the extra rows of one face spill into the start of
    // the next, which then overwrites them.
    for (int face = 0; face < faces; ++face)
        DecodeDxtFace(source + static_cast<std::ptrdiff_t>(face) * sourceFaceBytes, kind, blocksWide,
                      blocksHigh, pixels + face * faceStride, static_cast<int>(pitch));

    // The old block goes only after decoding, which still reads it. With freeOld 0 the caller must
    // have kept its own pointer, because Pixels is replaced next.
    if (freeOld) MemFree(image->Pixels);
    image->Pixels = pixels;
    SetArgb8ColorFormat(&image->ColorFormat);
    image->Pitch = static_cast<int>(pitch);
    // Only the top level of each face exists now.
    image->MipCount = 0;
    return 0;
}

// Brings an image to 32-bit ARGB in up to two steps: block compression is expanded first, then any
// other plain format is blitted into a new image.
int ConvertBaseImageToArgb8(BASEIMAGE* image) {
    if (image->ColorFormat.Kind != ColorKindPlain && ExpandCompressedBaseImage(image, 1) != 0) return -1;
    const COLORFORMAT& f = image->ColorFormat;
    const bool exactArgb8 = f.Kind == ColorKindPlain && f.ChannelCount == 0 && f.ColorBitDepth == 32 &&
                            f.BytesPerPixel == 4 && f.FloatFlag == 0 && f.UnusedMask == 0 &&
                            f.AlphaMask == 0xFF000000u && f.RedMask == 0xFF0000u && f.GreenMask == 0xFF00u &&
                            f.BlueMask == 0xFFu;
    // An exact match returns without copying, so the pixel pointer stays the same in that case.
    if (exactArgb8) return 0;
    // A shallow copy that keeps hold of the old pixels while the allocation refills `image`; on
    // failure it is written back.
    BASEIMAGE old = *image;
    if (AllocArgb8BaseImage(old.Width, old.Height, image) != 0) {
        *image = old;
        return -1;
    }
    BlitWholeBaseImage(0, 0, &old, image);
    FreeBaseImage(&old);
    return 0;
}

// Images without an alpha channel are left as they are, format included. The method leaves no mark
// on the image, so a second call applies the table again.
int ConvertToPremultipliedAlpha(BASEIMAGE* image) {
    if (image->ColorFormat.AlphaWidth == 0) return 0;
    if (ConvertBaseImageToArgb8(image) != 0) return -1;
    if (image->Pixels == nullptr) return 0;
    for (int y = 0; y < image->Height; ++y) {
        std::uint8_t* p =
            static_cast<std::uint8_t*>(image->Pixels) + static_cast<std::ptrdiff_t>(y) * image->Pitch;
        for (int x = 0; x < image->Width; ++x, p += 4) {
            // The alpha selects one table row, which then maps the three colour bytes; the alpha
            // byte itself is not changed.
            const std::uint8_t* row = PremultiplyTable[p[3]];
            p[0] = row[p[0]];
            p[1] = row[p[1]];
            p[2] = row[p[2]];
        }
    }
    return 0;
}

// Clips the rectangle against both images and converts pixel formats on the way. A compressed
// image on either side is expanded in place first, so even `source` can come back with new pixels
// and a new format.
int BlitBaseImageRect(int sx, int sy, int width, int height, int dx, int dy, BASEIMAGE* source,
                      BASEIMAGE* dest) {
    if (source->ColorFormat.Kind != ColorKindPlain && ExpandCompressedBaseImage(source, 1) != 0) return -1;
    if (dest->ColorFormat.Kind != ColorKindPlain && ExpandCompressedBaseImage(dest, 1) != 0) return -1;
    // A negative source start drops the missing columns and moves the target by the same amount:
    // sx -3, width 10, dx 0 become sx 0, width 7, dx 3.
    if (sx < 0) {
        width += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        height += sy;
        dy -= sy;
        sy = 0;
    }
    // Tested after the source clip, which may already have moved dx to the right. Here the skipped
    // columns are taken off the source side instead.
    if (dx < 0) {
        width += dx;
        sx -= dx;
        dx = 0;
    }
    if (dy < 0) {
        height += dy;
        sy -= dy;
        dy = 0;
    }
    // Both starts are final by now, so the size can be cut to what remains in each image.
    if (width > dest->Width - dx) width = dest->Width - dx;
    if (width > source->Width - sx) width = source->Width - sx;
    if (height > dest->Height - dy) height = dest->Height - dy;
    if (height > source->Height - sy) height = source->Height - sy;
    // A rectangle that misses either image is a success with nothing copied, and it is settled
    // before the pixel pointers are tested.
    if (width <= 0 || height <= 0) return 0;
    if (source->Pixels == nullptr || dest->Pixels == nullptr) return -1;
    // Right and bottom are exclusive, one past the last pixel.
    const RECT rect{sx, sy, sx + width, sy + height};
    ConvertPixelsBetweenFormats(dest->Pixels, dest->Pitch, &dest->ColorFormat, source->Pixels, source->Pitch,
                                &source->ColorFormat, nullptr, 0, nullptr, dx, dy, &rect, 0, 0, 0, 0, 1);
    return 0;
}

int BlitWholeBaseImage(int dx, int dy, BASEIMAGE* source, BASEIMAGE* dest) {
    return BlitBaseImageRect(0, 0, source->Width, source->Height, dx, dy, source, dest);
}

// Sets the bytes of the clipped rectangle to 0. A start past the right or bottom edge or an empty
// size gives -1, while a rectangle lying wholly left of or above the image is clipped to nothing
// and gives 0.
int ClearBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height) {
    if (x >= image->Width || width <= 0 || y >= image->Height || height <= 0) return -1;
    // With x -4 and width 10, the 6 columns from 0 on remain.
    if (x < 0) {
        width += x;
        x = 0;
    }
    if (y < 0) {
        height += y;
        y = 0;
    }
    if (width > image->Width - x) width = image->Width - x;
    if (height > image->Height - y) height = image->Height - y;
    if (width <= 0 || height <= 0 || image->Pixels == nullptr) return 0;
    const int bytes = image->ColorFormat.BytesPerPixel;
    // Rows are cleared one at a time, because the pitch may be larger than the cleared width.
    for (int row = y; row < y + height; ++row)
        FillBytes(static_cast<std::uint8_t*>(image->Pixels) +
                      static_cast<std::ptrdiff_t>(row) * image->Pitch +
                      static_cast<std::ptrdiff_t>(x) * bytes,
                  0, static_cast<std::size_t>(width) * bytes);
    return 0;
}

} // namespace VaVor
