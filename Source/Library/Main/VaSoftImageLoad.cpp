// Loading a BASEIMAGE into a MEMIMG: pixel conversion, the palette in the
// image's own format, the use-transparent flag, and for whole-image loads the
// premultiplied-alpha plane and the transparent-run table the plain blit reads.
#include "VaSoftImage.h"
#include "VaSoftImageKernel.h"

#include <cstdint>
#include <cstring>

namespace VaVor {

namespace {

using MemImgKernel::LoadUnit;
using MemImgKernel::StoreUnit;

// Run classes of the transparent-run table.
constexpr int RunSkip = 0;
constexpr int RunOpaque = 1;
constexpr int RunBlended = 2;
// The two high bits of a table byte hold the run class. Classes stop at 2, so a byte with class 3
// can't be a run and marks the end of a row.
constexpr std::uint8_t RunRowEnd = 0xC0;
// The six low bits store the length minus one, 0 to 63, so 64 is the longest run one byte can
// carry.
constexpr int RunMaxLength = 64;

// Writes 256 entries packed at two or four bytes each, depending on the store's colour type.
void ConvertPalette(MEMIMG_STORE* store, const COLORFORMAT& format) {
    for (int i = 0; i < 256; ++i) {
        const PALETTEENTRY& e = format.Palette[i];
        if (store->ColorType == MemImgColorR5G6B5) {
            // Keeps the top 5, 6 and 5 bits: red 255, green 128, blue 8 gives 31, 32 and 1, packed
            // as 0xFC01.
            const auto v =
                static_cast<std::uint16_t>(((e.Red >> 3) << 11) | ((e.Green >> 2) << 5) | (e.Blue >> 3));
            StoreUnit<std::uint16_t>(store->Palette + i * 2, v);
        } else {
            const std::uint32_t v = (static_cast<std::uint32_t>(e.Red) << 16) | (e.Green << 8) | e.Blue;
            StoreUnit<std::uint32_t>(store->Palette + i * 4, v);
        }
    }
    // Copies 1024 bytes in either format, so both buffers must be that large. With two-byte
    // entries the loop above filled just the first 512.
    std::memcpy(store->PaletteCopy, store->Palette, 1024);
}

// Expects four-byte units with alpha. Both planes are walked with the store's pitch, so the
// premultiplied plane must share the pixel plane's layout.
void BuildPremultiplied(const MEMIMG* image) {
    const MEMIMG_STORE* store = image->Store;
    for (int y = 0; y < image->Height; ++y) {
        const std::uint8_t* s = image->Pixels + static_cast<std::ptrdiff_t>(y) * store->Pitch;
        std::uint8_t* d = image->Premultiplied + static_cast<std::ptrdiff_t>(y) * store->Pitch;
        for (int x = 0; x < image->Width; ++x) {
            const std::uint32_t u = LoadUnit<std::uint32_t>(s + x * 4);
            std::uint32_t out;
            if (store->ColorType == MemImgColorX8R8G8B8) {
                const std::uint32_t a = u >> 24;
                out = a << 24;
                // The shift divides by 256, not 255, so a channel of 255 at alpha 255 becomes 254.
                for (int shift = 0; shift < 24; shift += 8)
                    out |= ((((u >> shift) & 0xFF) * a) >> 8) << shift;
            } else {
                // Here the unit is R5G6B5 in the low 16 bits with alpha in bits 16 to 23. Red 31
                // at alpha 128 becomes 15.
                const std::uint32_t a = (u >> 16) & 0xFF;
                const std::uint32_t r = (((u >> 11) & 31) * a) >> 8;
                const std::uint32_t g = (((u >> 5) & 63) * a) >> 8;
                const std::uint32_t b = ((u & 31) * a) >> 8;
                out = (a << 16) | (r << 11) | (g << 5) | b;
            }
            StoreUnit<std::uint32_t>(d + x * 4, out);
        }
    }
}

// The order of tests matters: palette images compare the index with the transparent colour, while
// alpha images ignore that colour and go by alpha alone.
int ClassifyPixel(const MEMIMG_STORE* store, const std::uint8_t* p) {
    if (store->PaletteFlag) return *p == store->TransparentColor ? RunSkip : RunOpaque;
    if (store->AlphaFlag) {
        const std::uint32_t u = LoadUnit<std::uint32_t>(p);
        const std::uint32_t a = store->ColorType == MemImgColorX8R8G8B8 ? u >> 24 : (u >> 16) & 0xFF;
        return a == 0 ? RunSkip : (a == 255 ? RunOpaque : RunBlended);
    }
    // A 32-bit unit is compared whole, so its top byte must match the transparent colour too.
    const std::uint32_t raw =
        store->ColorType == MemImgColorR5G6B5 ? LoadUnit<std::uint16_t>(p) : LoadUnit<std::uint32_t>(p);
    return raw == store->TransparentColor ? RunSkip : RunOpaque;
}

// Writes without a bounds check. In the worst case each pixel is its own run, so the table needs
// Height * (Width + 1) bytes.
void BuildRunTable(const MEMIMG* image) {
    const MEMIMG_STORE* store = image->Store;
    const int unit = MemImgKernel::StoreUnitBytes(store);
    std::uint8_t* out = store->RunTable;
    for (int y = 0; y < image->Height; ++y) {
        const std::uint8_t* row = image->Pixels + static_cast<std::ptrdiff_t>(y) * store->Pitch;
        int x = 0;
        while (x < image->Width) {
            const int kind = ClassifyPixel(store, row + x * unit);
            int length = 1;
            // A run ends at the row's edge, at a change of class or at 64 pixels: 100 opaque
            // pixels become 0x7F (64) and 0x63 (36).
            while (x + length < image->Width && length < RunMaxLength &&
                   ClassifyPixel(store, row + (x + length) * unit) == kind)
                ++length;
            *out++ = static_cast<std::uint8_t>((kind << 6) | (length - 1));
            x += length;
        }
        *out++ = RunRowEnd;
    }
}

// The sums are 64-bit so that a large offset plus size can't wrap and pass. Negative sizes are not
// caught here; the caller rejects them first.
bool RectInside(const BASEIMAGE* image, int x, int y, int width, int height) {
    return x >= 0 && y >= 0 && static_cast<std::int64_t>(x) + width <= image->Width &&
           static_cast<std::int64_t>(y) + height <= image->Height;
}

} // namespace

// Returns -1 for refused arguments, a negative conversion result unchanged, 0 for gray images, and
// otherwise the conversion's result. The alpha image is read at the same coordinates as the
// source.
int MemImgLoadBaseImage(const BASEIMAGE* source, const BASEIMAGE* alphaImage, MEMIMG* dest, int sourceX,
                        int sourceY, int width, int height, int destX, int destY, int transparentFlag) {
    if (source == nullptr || !MemImgIsValid(dest)) return -1;
    // Nothing is clipped here, so a rectangle outside either image is refused.
    if (width < 0 || height < 0 || !RectInside(source, sourceX, sourceY, width, height)) return -1;
    if (alphaImage != nullptr && !RectInside(alphaImage, sourceX, sourceY, width, height)) return -1;
    if (destX < 0 || destY < 0 || static_cast<std::int64_t>(destX) + width > dest->Width ||
        static_cast<std::int64_t>(destY) + height > dest->Height)
        return -1;

    MEMIMG_STORE* store = dest->Store;
    const RECT rect{sourceX, sourceY, sourceX + width, sourceY + height};

    if (store->ColorType == MemImgColorGray8 || store->ColorType == MemImgColorGray16) {
        // Single-channel images take the source's red channel; failures are not reported.
        ConvertPixelsBetweenFormats(dest->Pixels, store->Pitch, store->ColorFormat, source->Pixels,
                                    source->Pitch, &source->ColorFormat, nullptr, 0, nullptr, destX, destY,
                                    &rect, 0, 0, 1, 1, 0);
        // The pixels changed, so both derived tables are stale. Gray images return here, without
        // touching the palette or the use-transparent flag.
        store->PremultipliedValid = 0;
        store->RunTableValid = 0;
        return 0;
    }

    const int result = ConvertPixelsBetweenFormats(
        dest->Pixels, store->Pitch, store->ColorFormat, source->Pixels, source->Pitch, &source->ColorFormat,
        alphaImage != nullptr ? alphaImage->Pixels : nullptr, alphaImage != nullptr ? alphaImage->Pitch : 0,
        alphaImage != nullptr ? &alphaImage->ColorFormat : nullptr, destX, destY, &rect, transparentFlag,
        store->TransparentColor, 0, 0, 0);
    if (result < 0) return result;
    // The result is taken as the highest palette index, so 15 gives a count of 16. With an alpha
    // image the count is left as it was.
    if (alphaImage == nullptr && store->PaletteFlag) store->PaletteCount = result + 1;

    // Even a partial load replaces the palette of the whole store, so pixels outside the rectangle
    // are looked up in the new one too.
    if (store->PaletteFlag && store->Palette != nullptr) ConvertPalette(store, source->ColorFormat);
    // Alpha stores keep their flag whatever the caller passes.
    if (!store->AlphaFlag) store->UseTransparent = transparentFlag != 0 ? 1 : 0;
    store->PremultipliedValid = 0;
    store->RunTableValid = 0;

    // The tables describe the whole store, so only a load that covers the whole
    // store (not just the whole of a view into it) prepares them.
    if (width == dest->Width && height == dest->Height && dest->Width == store->Width &&
        dest->Height == store->Height && store->RunTable != nullptr) {
        store->RunTableValid = 1;
        // Reached only when a run table exists, so a store without one gets no premultiplied plane
        // either.
        if (store->AlphaFlag && store->Premultiplied != nullptr) {
            store->PremultipliedValid = 1;
            BuildPremultiplied(dest);
        }
        BuildRunTable(dest);
        MemImgKernel::BuildRunSpans(store);
    }
    return result;
}

} // namespace VaVor
