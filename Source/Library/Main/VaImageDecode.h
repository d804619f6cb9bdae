// The image decoding front end: the load parameters, the decoder contract and
// the fixed chain of decoders, decoding files or memory into a BASEIMAGE, the
// load options (mirror, expansion, transparent colour, premultiplied alpha,
// alpha side image) and the conversion of a BASEIMAGE into a Windows DIB.
#pragma once

#include "VaFile.h"
#include "VaImage.h"

#include <cstdint>

namespace VaVor {

// A decoder: the stream is positioned at 0 and the image arrives cleared.
// Returns 0 when it recognised and decoded the data (with headerOnly: size and,
// where it knows it, the format, without pixels); any other value lets the next
// decoder try. A decoder that refuses frees what it allocated.
using ImageLoaderProc = int (*)(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);

constexpr int MaxExtraImageLoaders = 10;
// Bytes of the DIB header buffer: a 40-byte header, 3 masks and 256 colour entries.
constexpr int DibHeaderBufferSize = 1068;

struct IMAGE_LOAD_PARAMS {
    ImageLoaderProc ExtraLoaders[MaxExtraImageLoaders];
    std::int32_t ExtraLoaderCount;
    std::int32_t HeaderOnly;
    STREAM_FUNCTION_TABLE StreamFunctions;
    STREAM_ACCESS_TABLE FileAccess;
    STREAM_ACCESS_TABLE MemoryAccess;
    std::int32_t PremultiplyFlag;
    std::int32_t ExpandFlag;
    std::int32_t UseTransparentColorFlag;
    std::uint32_t TransparentColor; // red << 16 | green << 8 | blue
};

// ---- Limits of one decode ----
// The most pixels one decoded image may hold: 8,192 x 8,192, that is 256 MB at 32 bits. Larger
// images are beyond any texture or screen a game can show and beyond what the player can hold;
// every decoder refuses them before it allocates anything, in header-only mode too.
constexpr std::int64_t MaxDecodedImagePixels = std::int64_t{1} << 26;

inline bool DecodedImageSizeAllowed(std::int64_t width, std::int64_t height) {
    return width > 0 && height > 0 && width <= MaxDecodedImagePixels && height <= MaxDecodedImagePixels &&
           width * height <= MaxDecodedImagePixels;
}

// True when `available` bytes of coded data can give `decoded` bytes, where one byte of the
// format's coding gives at most `maxRatio` bytes. Decoders check this before allocating, so that
// a few bytes declaring a large image are refused instead of decoded into a mostly empty image.
inline bool CodedDataCanFill(std::int64_t available, std::int64_t decoded, std::int64_t maxRatio) {
    if (available < 0 || decoded < 0 || maxRatio <= 0) return false;
    return decoded / maxRatio <= available;
}

// ---- The decoders of the default chain, in the order tried ----
int DecodeBmpImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
int LoadJpegImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
int LoadPngImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
int LoadPngImageWithLibpng(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
int DecodeTgaImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
int DecodeDdsImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
// libtiff is opened at the first TIFF read; without it every TIFF read fails.
constexpr char TiffLibraryName[] = "libtiff";
int LoadTiffImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
int DecodeRawBgraImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);
int DecodeDbimImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);

// The built-in chain: DefaultImageLoaderCount decoders in the order above and
// a final null.
constexpr int DefaultImageLoaderCount = 9;
extern const ImageLoaderProc DefaultImageLoaderList[DefaultImageLoaderCount + 1];
// The platform decoders (null-terminated); empty on this platform.
extern const ImageLoaderProc PlatformImageLoaderList[1];

// The library-wide settings the load parameters are copied from.
extern ImageLoaderProc ExtraImageLoaderList[MaxExtraImageLoaders];
extern int ExtraImageLoaderCount;
extern int DefaultUseTransparentColorFlag; // 1 after the graphics state's reset of draw settings
extern std::uint32_t DefaultTransparentColor;

// ---- Front end ----
int InitImageLoaderList(IMAGE_LOAD_PARAMS* params, int headerOnly);
int InitImageLoadParams(IMAGE_LOAD_PARAMS* params, int headerOnly);
// 0 decoded, -1 when no decoder accepted the data.
int DecodeImageWithLoaders(IMAGE_LOAD_PARAMS* params, DATA_STREAM* stream, BASEIMAGE* image);
// Decodes a file (fromMemory 0) or bytes in memory and applies the options.
// With makeDib the result goes to dibHeader (a DibHeaderBufferSize MemAlloc
// block) and dibPixels, and image is not written.
int DecodeImageToBaseImageOrDib(IMAGE_LOAD_PARAMS* params, const char16_t* path, const void* memoryImage,
                                int memorySize, int fromMemory, int makeDib, int mirror, int alphaImage,
                                BASEIMAGE* image, void** dibHeader, void** dibPixels);
int DecodeImageFileOrMemory(const char16_t* path, const void* memoryImage, int memorySize, int fromMemory,
                            int makeDib, int mirror, int alphaImage, BASEIMAGE* image, void** dibHeader,
                            void** dibPixels);
// 0 image and alpha image decoded, 1 image only, -1 failure. alphaSourceKind:
// 0 the side file named by BuildAlphaImageName, 1 the alpha memory image.
int LoadImageWithAlphaImage(IMAGE_LOAD_PARAMS* params, const char16_t* path, const void* memoryImage,
                            int memorySize, int fromMemory, const void* alphaMemoryImage, int alphaMemorySize,
                            int alphaSourceKind, BASEIMAGE* image, BASEIMAGE* alphaImage, int mirror,
                            int alphaImageFlag);
// The alpha side image's name: "_a" before the extension of the file name.
// bufferSize in bytes.
int BuildAlphaImageName(const char16_t* path, char16_t* buffer, int bufferSize);
// Fills header (at least DibHeaderBufferSize bytes) as a top-down DIB of the
// image. -1 failure, 0 the DIB uses the image's pixels, 1 a new pixel buffer.
int ConvertBaseImageToDib(const BASEIMAGE* image, void* header, void** pixels, int copyFlag, int trueColor);

// ---- Writers (log one line and return -1 on failure) ----
// path: the wide path, or null to use narrowPath in NarrowCharFormat.
int WritePngFile(const char16_t* path, const char* narrowPath, BASEIMAGE* image, int compressionLevel);
int WriteJpegFile(const char16_t* path, const char* narrowPath, BASEIMAGE* image, int quality,
                  int samplingOption);
int SaveBaseImageAsPng(const char16_t* path, BASEIMAGE* image, int compressionLevel);
int SaveBaseImageAsJpeg(const char16_t* path, BASEIMAGE* image, int quality, int samplingOption);

} // namespace VaVor
