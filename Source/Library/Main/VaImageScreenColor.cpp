// Colours of the current screen format: the engine builds all its colour values
// with PackScreenColor and the draw paths read them back with UnpackScreenColor.
#include "VaImage.h"

#include "VaPendingServices.h"
#include "VaSoftImage.h"

namespace VaVor {

namespace {

// The software screen's format: R5G6B5 at 16 bits, X8R8G8B8 otherwise.
const COLORFORMAT* SoftwareScreenFormat() {
    return MemImgGetColorFormat(ReadScreenColorBits() == 16 ? MemImgColorR5G6B5 : MemImgColorX8R8G8B8, 0, 0);
}

} // namespace

std::uint32_t PackScreenColor(int red, int green, int blue) {
    if (IsHardwareRendering())
        return 0xFF000000u | static_cast<std::uint32_t>(red) << 16 | static_cast<std::uint32_t>(green) << 8 |
               static_cast<std::uint32_t>(blue);
    // The screen formats have no alpha: each channel's top bits plus the unused bits.
    return EncodeColorForFormat(SoftwareScreenFormat(), red, green, blue, 0);
}

int UnpackScreenColor(std::uint32_t value, int* red, int* green, int* blue) {
    if (IsHardwareRendering()) {
        if (red) *red = static_cast<int>((value >> 16) & 0xFF);
        if (green) *green = static_cast<int>((value >> 8) & 0xFF);
        if (blue) *blue = static_cast<int>(value & 0xFF);
        return 0;
    }
    return DecodePixelToRgba255(SoftwareScreenFormat(), value, red, green, blue, nullptr);
}

} // namespace VaVor
