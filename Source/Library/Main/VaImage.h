// The library's software image model: pixel formats (COLORFORMAT), software
// images (BASEIMAGE), the pixel-format converter and colour codes, video frame
// conversions, block-compressed expansion, drawing on software images, mip
// halving, and the image module with its shared lookup tables.
#pragma once

#include "VaCommon.h"

namespace VaVor {

// A rectangle in pixels: right and bottom are exclusive.
struct RECT {
    std::int32_t left;
    std::int32_t top;
    std::int32_t right;
    std::int32_t bottom;
};

// One palette entry, in the byte order of a Windows colour-table entry.
struct PALETTEENTRY {
    std::uint8_t Blue;
    std::uint8_t Green;
    std::uint8_t Red;
    std::uint8_t Alpha;
};

// Kinds of COLORFORMAT: plain pixels, or 4 x 4 compressed blocks.
enum ColorFormatKind : std::uint8_t {
    ColorKindPlain = 0,
    ColorKindDxt1 = 1,
    ColorKindDxt2 = 2,
    ColorKindDxt3 = 3,
    ColorKindDxt4 = 4,
    ColorKindDxt5 = 5,
    ColorKindBc7 = 6,
    ColorKindBc7Srgb = 7,
};

// A pixel format. Mask formats (ChannelCount 0): a pixel is BytesPerPixel bytes
// read as a little-endian integer, each channel (value & mask) >> shift. Palette
// formats: depth 8, the masks describe an entry read as a 32-bit value.
// Multi-channel formats: ChannelCount channels of ChannelBits bits in the order
// red, green, blue, alpha; floating point with FloatFlag.
struct COLORFORMAT {
    std::uint8_t Kind;
    std::uint8_t ChannelCount;
    std::uint8_t ChannelBits;
    std::uint8_t FloatFlag;
    std::uint8_t BytesPerPixel;
    std::uint8_t ColorBitDepth;
    std::uint8_t UnusedShift;
    std::uint8_t UnusedWidth;
    std::uint8_t RedWidth;
    std::uint8_t GreenWidth;
    std::uint8_t BlueWidth;
    std::uint8_t AlphaWidth;
    std::uint8_t RedShift;
    std::uint8_t GreenShift;
    std::uint8_t BlueShift;
    std::uint8_t AlphaShift;
    std::uint32_t RedMask;
    std::uint32_t GreenMask;
    std::uint32_t BlueMask;
    std::uint32_t AlphaMask;
    std::uint32_t UnusedMask;
    std::int32_t MaxPaletteIndex;
    PALETTEENTRY Palette[256];
};

// A software image. Rows top to bottom at Pitch bytes; pixels from MemAlloc,
// owned by the record except in a view. MipCount 0 or 1: one level; ImageCount
// non-zero: a cube map of six faces.
struct BASEIMAGE {
    COLORFORMAT ColorFormat;
    std::int32_t Width;
    std::int32_t Height;
    std::int32_t Pitch;
    void* Pixels;
    std::int32_t MipCount;
    std::int32_t ImageCount;
};

// ---- Format builders (each returns 0) ----
int SetArgb8ColorFormat(COLORFORMAT* format);
int SetXrgb8ColorFormat(COLORFORMAT* format);
int SetAbgr8ColorFormat(COLORFORMAT* format);
int SetRgb888ColorFormat(COLORFORMAT* format);
int SetBgr888ColorFormat(COLORFORMAT* format);
int SetR5G6B5ColorFormat(COLORFORMAT* format);
int SetX1R5G5B5ColorFormat(COLORFORMAT* format);
int SetPaletteColorFormat(COLORFORMAT* format);
int SetGray8ColorFormat(COLORFORMAT* format);
int SetPal8ColorFormat(COLORFORMAT* format, int alphaFlag);
int BuildColorFormatFromMasks(COLORFORMAT* format, int colorBitDepth, std::uint32_t redMask,
                              std::uint32_t greenMask, std::uint32_t blueMask, std::uint32_t alphaMask,
                              int channelCount, int channelBits, int floatFlag);

// One row of a table of formats that BuildColorFormatFromMasks describes: by bit depth and masks
// (Bits non-zero), or by channel count, bits per channel and the float flag.
struct MASKEDCOLORFORMAT {
    std::uint32_t Key;
    int Bits;
    std::uint32_t Red, Green, Blue, Alpha;
    int Channels, ChannelBits, Float;
};
// The COLORFORMAT of a key of the table, or null. The table's formats are built into `built` (one per
// row) at the first call and kept: callers hold on to the pointers.
const COLORFORMAT* FindMaskedColorFormat(const MASKEDCOLORFORMAT* rows, int count, COLORFORMAT* built,
                                         bool* ready, std::uint32_t key);

// ---- Allocators (0, or -1 when the pixels cannot be allocated) ----
int AllocArgb8BaseImage(int width, int height, BASEIMAGE* image);
int AllocXrgb8BaseImage(int width, int height, BASEIMAGE* image);
int AllocRgb888BaseImage(int width, int height, BASEIMAGE* image);
int AllocPal8BaseImage(int width, int height, BASEIMAGE* image, int alphaFlag);
int AllocArgbFloatBaseImage(int width, int height, BASEIMAGE* image);
int AllocBaseImageWithFormat(int width, int height, const COLORFORMAT* format, BASEIMAGE* image);

// The rectangle (x1, y1)-(x2, y2) of the source as an image sharing its pixels.
int MakeBaseImageView(const BASEIMAGE* source, int x1, int y1, int x2, int y2, BASEIMAGE* view);

// ---- Pixel-format conversion and colour codes ----

// Copies the source rectangle to (destX, destY), converting every pixel. The
// alpha image (pixels, pitch, format) may be null / 0. Returns 0, the highest
// index copied for a plain 8-bit index copy, or -1 when refused.
int ConvertPixelsBetweenFormats(void* destPixels, int destPitch, const COLORFORMAT* destFormat,
                                const void* sourcePixels, int sourcePitch, const COLORFORMAT* sourceFormat,
                                const void* alphaPixels, int alphaPitch, const COLORFORMAT* alphaFormat,
                                int destX, int destY, const RECT* sourceRect, int colorKeyFlag,
                                std::uint32_t colorKey, int alphaOnly, int redIsAlpha, int paletteMatch);

std::uint32_t EncodeColorForFormat(const COLORFORMAT* format, int red, int green, int blue, int alpha);
int DecodePixelToRgba255(const COLORFORMAT* format, std::uint32_t value, int* red, int* green, int* blue,
                         int* alpha);
int ReadBaseImagePixelRgba255(BASEIMAGE* image, unsigned int x, unsigned int y, int* red, int* green,
                              int* blue, int* alpha);
std::uint32_t ReadBaseImagePixelArgb(const BASEIMAGE* image, int x, int y);
// A colour in the current screen format, and back (graphics state decides the format).
std::uint32_t PackScreenColor(int red, int green, int blue);
int UnpackScreenColor(std::uint32_t value, int* red, int* green, int* blue);
std::uint32_t PackArgbColor(int red, int green, int blue, int alpha);
float* StoreFourFloats(float* out, float a, float b, float c, float d);
float ConvertHalfToFloat(std::uint16_t half);
std::uint16_t ConvertFloatToHalf(float value);
int ComputeBaseImageByteSize(const BASEIMAGE* image);
int FindMaxUsedPaletteIndex(const BASEIMAGE* image);
void RecomputeUnusedBitsMask(COLORFORMAT* format);

// ---- Video frames, block-compressed images, premultiplication, blits ----
int ConvertYuy2FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertUyvyFrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertYvyuFrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertNv12FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertYv12FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest);
int ConvertNv11FrameToXrgb(const void* frame, int width, int height, BASEIMAGE* dest);
int SplitYuy2FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane);
int SplitUyvyFrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane);
int SplitYvyuFrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane);
int SplitNv12FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane);
int SplitYv12FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane);
int SplitNv11FrameToPlanes(const void* frame, int width, int height, void* yPlane, void* uvPlane);

int ExpandCompressedBaseImage(BASEIMAGE* image, int freeOld);
// Brings an image to A8R8G8B8 in place (compressed images expanded first); 0, or -1
// with the image unchanged when the new pixels cannot be had.
int ConvertBaseImageToArgb8(BASEIMAGE* image);
int ConvertToPremultipliedAlpha(BASEIMAGE* image);
int BlitBaseImageRect(int sx, int sy, int width, int height, int dx, int dy, BASEIMAGE* source,
                      BASEIMAGE* dest);
int BlitWholeBaseImage(int dx, int dy, BASEIMAGE* source, BASEIMAGE* dest);
int ClearBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height);

// ---- Drawing on software images and mip halving ----
int FillBaseImageColor(BASEIMAGE* image, int red, int green, int blue, int alpha);
int FillBaseImageRect(BASEIMAGE* image, int x, int y, int width, int height, int red, int green, int blue,
                      int alpha);
int DrawCircleOnBaseImage(BASEIMAGE* image, int cx, int cy, int radius, int red, int green, int blue,
                          int alpha, int fillFlag);
int WriteBaseImagePixel(BASEIMAGE* image, unsigned int x, unsigned int y, int red, int green, int blue,
                        int alpha);
int FlipBaseImageVertically(BASEIMAGE* image);
int MirrorBaseImageRows(BASEIMAGE* image);
int HalveImageForMip(const COLORFORMAT* format, void* destPixels, int destPitch, const void* sourcePixels,
                     int sourcePitch, int sourceWidth, int sourceHeight);

// ---- The image module ----

// The id of a writer chosen by the capture operations.
enum ImageSaveFormat : int {
    ImageSaveBmp = 0,
    ImageSaveJpeg = 1,
    ImageSavePng = 2,
    ImageSaveDds = 3,
};

// Five tables in 14-bit fixed point for the video-range YUV to RGB conversion.
struct YUVTORGBTABLES {
    std::int32_t Luma[256];       // 19070 * (y - 16)
    std::int32_t RedFromV[256];   // 26148 * (v - 128)
    std::int32_t GreenFromV[256]; // -13320 * (v - 128)
    std::int32_t GreenFromU[256]; // -6406 * (u - 128)
    std::int32_t BlueFromU[256];  // 33062 * (u - 128)
};

// Shared tables, built once by StartBaseImageModule and read-only afterwards.
extern std::uint8_t ClampToByteTableStore[1280];
// Addressed by a signed index from -512 to 767.
inline const std::uint8_t* const ClampToByteTable = ClampToByteTableStore + 512;
extern YUVTORGBTABLES YuvToRgbTables;
// [a][b] = floor(a * b / 255).
extern std::uint8_t PremultiplyTable[256][256];
// [c][a] = 0 for a = 0, else min(255, floor(255 * c / a)).
extern std::uint8_t UnpremultiplyTable[256][256];

int StartBaseImageModule();
int StopBaseImageModule();
// Frees the pixels (when there are any) and clears the whole record.
int FreeBaseImage(BASEIMAGE* image);

} // namespace VaVor
