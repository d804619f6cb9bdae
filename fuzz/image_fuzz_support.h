#pragma once

// Shared by the image fuzz targets: reading the first and the last pixel byte that the image model
// gives a decoded image, so that a pixel buffer shorter than the model shows up under
// AddressSanitizer without a walk over every byte (which made large images slow to fuzz).

#include "VaImage.h"

#include <cstdint>

inline void TouchImagePixels(const VaVor::BASEIMAGE& image) {
    const int bytes = VaVor::ComputeBaseImageByteSize(&image);
    const auto* p = static_cast<const std::uint8_t*>(image.Pixels);
    if (p == nullptr || bytes <= 0) return;
    volatile unsigned sum = p[0] + p[bytes - 1];
    (void)sum;
}
