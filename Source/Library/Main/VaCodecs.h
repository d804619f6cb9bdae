// The PNG, JPEG and TIFF decoders and writers over libpng, zlib, libjpeg and
// libtiff. The decoder and writer entry points are declared with the decoding
// front end; this header holds what the three files share with their tests.
#pragma once

#include "VaFile.h"
#include "VaImageDecode.h"

#include <cstdint>
#include <string>

namespace VaVor {

// The PNG file signature.
inline constexpr std::uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Grey levels of 1, 2 and 4 bits scaled to 8 bits.
inline constexpr std::uint8_t PngGreyScale1[2] = {0, 255};
inline constexpr std::uint8_t PngGreyScale2[4] = {0, 85, 170, 255};
inline constexpr std::uint8_t PngGreyScale4[16] = {0,   17,  34,  51,  68,  85,  102, 119,
                                                   136, 153, 170, 187, 204, 221, 238, 255};

int DecodeJpegStream(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly);

// Writes an encoded image as the whole file at the wide path, or at the narrow path (converted from
// NarrowCharFormat) when path is null: a failed write leaves the file that stood there as it was.
// 0, or -1 after a log line that begins with the writer's name ("PNG writer").
int WriteEncodedImageFile(const char16_t* path, const char* narrowPath, const char* writer,
                          const WholeFileFill& encode);

} // namespace VaVor
