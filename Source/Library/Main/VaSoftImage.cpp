// Software images: MEMIMG records and their shared stores, views, release, raw
// fill, rectangle copy and the shared colour formats of the colour types.
#include "VaSoftImage.h"

#include "VaMemory.h"
#include "VaSoftImageKernel.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace VaVor {

namespace {

// Frees a store and every buffer it owns.
void FreeStore(MEMIMG_STORE* store) {
    // External pixels belong to whoever passed them to MemImgSetup and are not freed here. After a
    // failed set-up some of these buffers are still null, so the code relies on MemFree accepting
    // null.
    if (store->ExternalBuffer == 0) MemFree(store->Pixels);
    store->Pixels = nullptr;
    MemFree(store->Premultiplied);
    store->Premultiplied = nullptr;
    MemFree(store->RunTable);
    store->RunTable = nullptr;
    MemFree(store->RunSpans);
    store->RunSpans = nullptr;
    MemFree(store->Palette);
    store->Palette = nullptr;
    // Points into the Palette block, so it is cleared and not freed separately.
    store->PaletteCopy = nullptr;
    MemFree(store);
}

// All four channels share the same bits, so each mask covers the whole pixel: 1 byte gives depth 8
// and mask 0xFF, 2 bytes give depth 16 and mask 0xFFFF.
COLORFORMAT MakeSingleChannelFormat(int bytes) {
    COLORFORMAT f;
    std::memset(&f, 0, sizeof(f));
    const std::uint8_t bits = static_cast<std::uint8_t>(bytes * 8);
    const std::uint32_t mask = bytes == 1 ? 0xFFu : 0xFFFFu;
    f.BytesPerPixel = static_cast<std::uint8_t>(bytes);
    f.ColorBitDepth = bits;
    f.RedWidth = f.GreenWidth = f.BlueWidth = f.AlphaWidth = bits;
    f.RedMask = f.GreenMask = f.BlueMask = f.AlphaMask = mask;
    return f;
}

// The ten shared formats, indexed by type * 4 + alpha * 2 + palette for types 0
// and 1, then 8 and 9 for types 2 and 3.
struct SharedColorFormats {
    COLORFORMAT Formats[10];
    SharedColorFormats() {
        for (int type = 0; type < 2; ++type) {
            const std::uint32_t r = type == 0 ? 0xF800u : 0xFF0000u;
            const std::uint32_t g = type == 0 ? 0x07E0u : 0xFF00u;
            const std::uint32_t b = type == 0 ? 0x001Fu : 0xFFu;
            // For type 0 the alpha bits lie above the 16 colour bits, which is why that type needs
            // 32-bit pixels once it has alpha.
            const std::uint32_t a = type == 0 ? 0xFF0000u : 0xFF000000u;
            for (int alpha = 0; alpha < 2; ++alpha) {
                for (int palette = 0; palette < 2; ++palette) {
                    // Palette formats are 8 bits deep whatever the type, though they keep the
                    // type's masks. Type 0 without alpha is the one 16-bit case.
                    const int depth = palette ? 8 : (type == 0 && alpha == 0 ? 16 : 32);
                    BuildColorFormatFromMasks(&Formats[type * 4 + alpha * 2 + palette], depth, r, g, b,
                                              alpha ? a : 0, 0, 0, 0);
                }
            }
        }
        Formats[8] = MakeSingleChannelFormat(1);
        Formats[9] = MakeSingleChannelFormat(2);
    }
};

} // namespace

// The result points at shared, constant data and must not be freed. The flags count as set when
// non-zero and are ignored for the gray types; an unknown type gives null.
const COLORFORMAT* MemImgGetColorFormat(int colorType, int alphaFlag, int paletteFlag) {
    // Built together on the first request (thread-safe), shared for the life of the process.
    static const SharedColorFormats shared;
    switch (colorType) {
    case MemImgColorR5G6B5:
    case MemImgColorX8R8G8B8:
        // Relies on these two colour types having the values 0 and 1: type 1 with alpha and no
        // palette gives 4 + 2 = 6.
        return &shared.Formats[colorType * 4 + (alphaFlag ? 2 : 0) + (paletteFlag ? 1 : 0)];
    case MemImgColorGray8:
        return &shared.Formats[8];
    case MemImgColorGray16:
        return &shared.Formats[9];
    default:
        return nullptr;
    }
}

// Bytes from one pixel to the next in the store. This must agree with bytesPerPixel in
// MemImgSetup, or MemImgMakeView would compute wrong offsets.
int MemImgKernel::StoreUnitBytes(const MEMIMG_STORE* store) {
    if (store->PaletteFlag) return 1;
    switch (store->ColorType) {
    case MemImgColorR5G6B5:
        return store->AlphaFlag ? 4 : 2;
    case MemImgColorX8R8G8B8:
        return 4;
    case MemImgColorGray8:
        return 1;
    case MemImgColorGray16:
        return 2;
    default:
        return 0;
    }
}

// Builds a new store with one reference and fills the record only once every allocation has
// succeeded. A pitch of -1 asks for an automatic one. External pixels are used in place, not
// copied, so they must outlive the store and hold pitch times height bytes.
int MemImgSetup(MEMIMG* image, int width, int height, int pitch, std::uint32_t transparentColor,
                int colorType, int paletteFlag, int alphaFlag, int extraPlanesFlag, void* externalPixels) {
    // A record that is already live is refused, since its store would be lost. Magic is read here,
    // so the record must be initialised first, as MemImgCreate does by zeroing it.
    if (image == nullptr || image->Magic == MemImgMagic) return -1;
    if (width < 0 || height < 0 || colorType < MemImgColorR5G6B5 || colorType > MemImgColorGray16) return -1;

    paletteFlag = paletteFlag != 0;
    alphaFlag = alphaFlag != 0;
    // Gray images have neither palette nor alpha, and a palette rules out alpha. The flags must be
    // settled before the pixel size and format are derived from them.
    if (colorType == MemImgColorGray8 || colorType == MemImgColorGray16) paletteFlag = alphaFlag = 0;
    if (paletteFlag) alphaFlag = 0;

    int bytesPerPixel = colorType == MemImgColorR5G6B5     ? 2
                        : colorType == MemImgColorX8R8G8B8 ? 4
                        : colorType == MemImgColorGray8    ? 1
                                                           : 2;
    if (paletteFlag) bytesPerPixel = 1;
    if (colorType == MemImgColorR5G6B5 && alphaFlag) bytesPerPixel = 4;

    // Sizes that the 32-bit pitch and the buffers cannot hold are refused.
    const std::int64_t rowBytes = static_cast<std::int64_t>(width) * bytesPerPixel;
    std::int64_t pitch64 = pitch;
    // Rounds the row up to 16 bytes: 5 pixels of 2 bytes are 10 bytes and give a pitch of 16.
    if (pitch == -1) pitch64 = (rowBytes + 15) / 16 * 16;
    // This also refuses any negative pitch other than -1, as rowBytes is never below 0.
    if (pitch64 < rowBytes || pitch64 > std::numeric_limits<std::int32_t>::max()) return -1;
    const std::size_t bufferBytes = static_cast<std::size_t>(pitch64) * static_cast<std::size_t>(height);
    const std::size_t runTableBytes =
        (static_cast<std::size_t>(width) + 5) * static_cast<std::size_t>(height);

    // A fresh store every time: a failed set-up releases what it allocated at
    // once, so no record is left holding a half-built store.
    auto* store = static_cast<MEMIMG_STORE*>(VA_MEMALLOC_ZERO(sizeof(MEMIMG_STORE)));
    if (store == nullptr) return -1;
    image->Store = store;

    store->Width = width;
    store->Height = height;
    // Counts the record being set up; each view made later adds one.
    store->RefCount = 1;
    store->UseTransparent = 1;
    store->TransparentColor = transparentColor;
    store->ColorType = colorType;
    store->PaletteFlag = paletteFlag;
    store->AlphaFlag = alphaFlag;
    // The extra planes are allocated below but not filled, so both start out as not valid.
    store->PremultipliedValid = 0;
    store->RunTableValid = 0;
    store->Pitch = static_cast<std::int32_t>(pitch64);
    store->ColorFormat = MemImgGetColorFormat(colorType, alphaFlag, paletteFlag);

    // A failed allocation only sets this flag; the later steps are then skipped and one clean-up
    // below frees whatever was obtained.
    bool failed = false;
    if (paletteFlag) {
        // One block holds two halves of 1024 bytes, the palette and its copy, so a single free
        // releases both.
        store->Palette = static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(2048));
        if (store->Palette == nullptr)
            failed = true;
        else
            store->PaletteCopy = store->Palette + 1024;
    }
    if (!failed) {
        if (externalPixels != nullptr) {
            store->Pixels = static_cast<std::uint8_t*>(externalPixels);
            store->ExternalBuffer = 1;
        } else {
            // On a cache line: rows of a pitch that is a multiple of 64 then start on
            // one, and the blits' vector steps along them never straddle two.
            store->Pixels =
                static_cast<std::uint8_t*>(::VaVor::MemAllocEx(bufferBytes, 64, VA_FILE, __LINE__, 0));
            store->ExternalBuffer = 0;
            if (store->Pixels == nullptr) failed = true;
        }
    }
    // Same size and pitch as the pixels, which lets a view use one offset for both planes.
    if (!failed && alphaFlag && extraPlanesFlag) {
        store->Premultiplied = static_cast<std::uint8_t*>(VA_MEMALLOC(bufferBytes));
        if (store->Premultiplied == nullptr) failed = true;
    }
    if (!failed && colorType != MemImgColorGray8 && extraPlanesFlag) {
        store->RunTable = static_cast<std::uint8_t*>(VA_MEMALLOC(runTableBytes));
        if (store->RunTable == nullptr) failed = true;
    }
    if (failed) {
        FreeStore(store);
        image->Store = nullptr;
        return -1;
    }

    image->Width = width;
    image->Height = height;
    // Set only on success, so a failed set-up leaves a record that MemImgRelease ignores.
    image->Magic = MemImgMagic;
    image->Pixels = store->Pixels;
    image->Premultiplied = store->Premultiplied;
    return 0;
}

// Zeroes the record without releasing it, so a live image must be released first. A colorType of
// -1 takes the current default type.
int MemImgCreate(MEMIMG* image, int width, int height, int colorType) {
    if (image == nullptr) return -1;
    std::memset(image, 0, sizeof(*image));
    if (colorType == -1) colorType = MemImgDrawState.DefaultColorType;
    return MemImgSetup(image, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

// The view shares the source's store and holds its own reference, so it needs its own
// MemImgRelease, and the source may be released before it. Refusal is silent and leaves the view
// untouched, so clear the record beforehand to be able to tell. A live view must be released
// before it is reused here.
void MemImgMakeView(MEMIMG* view, const MEMIMG* source, int x, int y, int width, int height) {
    if (view == nullptr || !MemImgIsValid(source)) return;
    if (x < 0 || y < 0 || width < 0 || height < 0) return;
    // Summed in 64 bits so that a large x or y cannot overflow and pass the check.
    if (static_cast<std::int64_t>(x) + width > source->Width ||
        static_cast<std::int64_t>(y) + height > source->Height)
        return;
    MEMIMG_STORE* store = source->Store;
    // With 2-byte pixels, pitch 64, x 3 and y 2 this is 6 + 128 = 134. It is added to the source's
    // own pointers, so a view of a view lands in the right place.
    const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(x) * MemImgKernel::StoreUnitBytes(store) +
                                  static_cast<std::ptrdiff_t>(y) * store->Pitch;
    view->Width = width;
    view->Height = height;
    view->Magic = MemImgMagic;
    view->Pixels = source->Pixels + offset;
    view->Premultiplied = store->Premultiplied != nullptr ? source->Premultiplied + offset : nullptr;
    view->Store = store;
    ++store->RefCount;
}

// The store goes with its last reference. Clearing Magic makes a second release of the same record
// do nothing.
void MemImgRelease(MEMIMG* image) {
    if (image == nullptr || image->Magic != MemImgMagic) return;
    MEMIMG_STORE* store = image->Store;
    if (store != nullptr && --store->RefCount == 0) FreeStore(store);
    image->Store = nullptr;
    image->Magic = 0;
}

// Call this when pixels change, so that data derived from them is not taken as current. The flags
// sit in the shared store, so the call covers every view of it; the buffers themselves are kept.
void MemImgMarkWritten(MEMIMG* image) {
    if (!MemImgIsValid(image)) return;
    image->Store->RunTableValid = 0;
    image->Store->PremultipliedValid = 0;
}

// Writes the value as a raw pixel with no colour conversion. A null rect means the whole image,
// and a view fills only its own part of the store.
void MemImgRawFill(MEMIMG* image, const RECT* rect, std::uint32_t value) {
    if (!MemImgIsValid(image)) return;
    const RECT bounds{0, 0, image->Width, image->Height};
    RECT area = bounds;
    if (rect != nullptr) {
        area = *rect;
        ClampRectInto(&area, &bounds);
    }
    const int width = area.right - area.left;
    // Returning before MemImgMarkWritten keeps the derived planes valid when no pixel changes.
    if (width <= 0 || area.bottom <= area.top) return;

    const MEMIMG_STORE* store = image->Store;
    const int unit = store->ColorFormat != nullptr ? store->ColorFormat->BytesPerPixel : 0;
    if (unit != 1 && unit != 2 && unit != 4) return;
    MemImgMarkWritten(image);
    // The pixel repeated over four bytes, as it lies in memory.
    std::uint32_t pattern = value;
    // For example 0xAB becomes 0xABABABAB, and below, 0x1234 becomes 0x12341234. Higher bits of
    // the value are dropped; 4-byte pixels use it as it is.
    if (unit == 1) pattern = (value & 0xFFu) * 0x01010101u;
    if (unit == 2) pattern = (value & 0xFFFFu) * 0x00010001u;
    MemImgKernel::FillRows(image->Pixels + static_cast<std::ptrdiff_t>(area.top) * store->Pitch +
                               static_cast<std::ptrdiff_t>(area.left) * unit,
                           store->Pitch, static_cast<std::size_t>(width) * unit, area.bottom - area.top,
                           pattern);
}

// Copies a source rectangle, or the whole source when it is null, to x, y in dest, converting
// between the two colour formats.
int MemImgCopyRect(MEMIMG* dest, const MEMIMG* source, const RECT* sourceRect, int x, int y) {
    if (!MemImgIsValid(dest) || !MemImgIsValid(source)) return -1;
    const RECT rect = sourceRect != nullptr ? *sourceRect : RECT{0, 0, source->Width, source->Height};
    // The 64-bit sizes also keep x + width and y + height below from overflowing.
    const std::int64_t width = static_cast<std::int64_t>(rect.right) - rect.left;
    const std::int64_t height = static_cast<std::int64_t>(rect.bottom) - rect.top;
    // The copy is not clipped: a rectangle outside either image is refused
    // rather than read or written out of bounds.
    if (width > 0 && height > 0) {
        if (rect.left < 0 || rect.top < 0 || rect.right > source->Width || rect.bottom > source->Height)
            return -1;
        // Checked before anything is marked or written, so a refused copy leaves dest as it was.
        if (x < 0 || y < 0 || x + width > dest->Width || y + height > dest->Height) return -1;
        MemImgMarkWritten(dest);
    }
    // An empty or inverted rectangle skips the bounds checks and the marking but still reaches
    // this call, which then decides the result.
    return ConvertPixelsBetweenFormats(dest->Pixels, dest->Store->Pitch, dest->Store->ColorFormat,
                                       source->Pixels, source->Store->Pitch, source->Store->ColorFormat,
                                       nullptr, 0, nullptr, x, y, &rect, 0, 0, 0, 0, 0);
}

} // namespace VaVor
