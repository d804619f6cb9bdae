// Graph creation settings, the format description of an image, its texture
// format id and pixel format, the division of a hardware image into texture
// pieces, and the creation of a graph's shared image (GRAPHTEX).
#include "VaGraphics.h"

#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>
#include <mutex>

namespace VaVor {

namespace {

// Keeps the low eight bits, since the description stores each setting in one byte: 255 fits, 256
// would become 0 and -1 would become 255.
std::uint8_t Byte(int v) {
    return static_cast<std::uint8_t>(v);
}

// Halves until both sides are 1, counting the levels.
int FullMipChain(int width, int height) {
    // The starting level counts too, and a side that reaches 1 stays there while the other goes on
    // halving. 256x64 passes through 128x32, 64x16, 32x8, 16x4, 8x2, 4x1 and 2x1 to 1x1, which
    // gives 9.
    int count = 1;
    while (!(width == 1 && height == 1)) {
        width = width / 2 < 1 ? 1 : width / 2;
        height = height / 2 < 1 ? 1 : height / 2;
        ++count;
    }
    return count;
}

// Pixel formats indexed by the ids that ChooseTexFormatId returns, so both must change together.
// Masks fill 6-11 and 35-37, block kinds fill 12-22, and channel layouts fill 24-34 and 38-48. Ids
// 0-5 and 23 stay zeroed.
struct TexFormatTable {
    COLORFORMAT Formats[49];
    TexFormatTable() {
        std::memset(Formats, 0, sizeof Formats);
        auto masks = [this](int id, int bits, std::uint32_t r, std::uint32_t g, std::uint32_t b,
                            std::uint32_t a) {
            BuildColorFormatFromMasks(&Formats[id], bits, r, g, b, a, 0, 0, 0);
        };
        masks(6, 16, 0xF800, 0x07E0, 0x001F, 0);
        masks(7, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        masks(8, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
        masks(9, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        masks(10, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
        masks(11, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        masks(35, 16, 0xF800, 0x07E0, 0x001F, 0);
        masks(36, 32, 0xFF0000, 0xFF00, 0xFF, 0);
        masks(37, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u);
        for (int kind = 1; kind <= 11; ++kind) {
            // Block kind 1 lands on id 12 and kind 11 on id 22, the same 11 + kind sum that
            // ChooseTexFormatId uses. Kind and ColorBitDepth are written after the build call so
            // that they replace whatever it put there for a 32-bit format.
            COLORFORMAT& f = Formats[11 + kind];
            BuildColorFormatFromMasks(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 0, 0, 0);
            f.Kind = static_cast<std::uint8_t>(kind);
            f.ColorBitDepth = kind == 1 ? 4 : 8;
        }
        // Channel formats: (count, bits, float) for ids 24-34, the render-target forms 38-48.
        struct Channels {
            int id, count, bits, isFloat;
        };
        const Channels channels[] = {
            {24, 4, 16, 0}, {25, 4, 16, 1}, {26, 4, 32, 1}, {27, 1, 8, 0},  {28, 1, 16, 0}, {29, 1, 16, 1},
            {30, 1, 32, 1}, {31, 2, 8, 0},  {32, 2, 16, 0}, {33, 2, 16, 1}, {34, 2, 32, 1}, {38, 4, 16, 0},
            {39, 4, 16, 1}, {40, 4, 32, 1}, {41, 1, 8, 0},  {42, 1, 16, 0}, {43, 1, 16, 1}, {44, 1, 32, 1},
            {45, 2, 8, 0},  {46, 2, 16, 0}, {47, 2, 16, 1}, {48, 2, 32, 1}};
        // The pixel size is the channel count times the bits of one channel: id 26 has 4 channels
        // of 32 bits, so 128 bits, and id 27 has one of 8 bits. The masks are 0 because the layout
        // is given by channels instead.
        for (const Channels& c : channels)
            BuildColorFormatFromMasks(&Formats[c.id], c.count * c.bits, 0, 0, 0, 0, c.count, c.bits,
                                      c.isFloat);
    }
};

} // namespace

// Takes a snapshot of the global creation settings, so later changes to them do not affect a graph
// already being set up. The handle list is a heap copy owned by the caller, who must free
// DivHandles, as CreateEmptyGraph does.
int CaptureGraphSetupOptions(GRAPHSETUPOPTIONS* s) {
    std::memset(s, 0, sizeof *s);
    s->TransparentColor = GraphSys.TransparentColor;
    s->ColorBitDepth = GraphSys.CreateColorBits;
    s->ColorKeyAlpha = GraphSys.ColorKeyAlpha;
    s->BlendGraph = GraphSys.BlendGraphSetting;
    s->Managed = 1;
    s->DepthBuffer = 1;
    s->NoAlphaImage = GraphSys.NoAlphaImageSetting;
    s->NoPaletteTexture = GraphSys.NoPaletteTextureSetting;
    s->KeepUntilTermination = GraphSys.KeepUntilTerminationSetting;
    if (GraphSys.DivHandleList != nullptr && GraphSys.DivHandleCount > 0) {
        const int bytes = GraphSys.DivHandleCount * 4;
        s->DivHandles = static_cast<std::int32_t*>(VA_MEMALLOC(bytes));
        // Running out of memory here is logged but is not an error for the caller: the list stays
        // null with a count of 0, and the function still returns 0.
        if (s->DivHandles == nullptr) {
            LogPrintfUTF16(u"分割画像グラフィックハンドル値指定用配列のメモリ %dbyte の確保に失敗しました",
                           bytes);
        } else {
            std::memcpy(s->DivHandles, GraphSys.DivHandleList, bytes);
            s->DivHandleCount = GraphSys.DivHandleCount;
        }
    }
    return 0;
}

namespace {

// Resets everything but the heap list, whose only pointer may be in this structure; a plain memset
// would leak it. The structure must therefore already hold a valid or null list, not uninitialised
// memory.
void ClearKeepingHandleList(GRAPHSETUPOPTIONS* s) {
    std::int32_t* list = s->DivHandles;
    const std::int32_t count = s->DivHandleCount;
    std::memset(s, 0, sizeof *s);
    s->DivHandles = list;
    s->DivHandleCount = count;
}

} // namespace

// Builds settings that do not depend on the global ones, apart from the kept handle list.
// RenderTarget stays 0, so FillTexFormatDesc takes the alpha flag from its own argument and the
// color key from ColorKeyAlpha.
int InitPlainGraphSetupOptions(GRAPHSETUPOPTIONS* s, int bitDepth, int alphaFlag, int colorKeyFlag) {
    ClearKeepingHandleList(s);
    s->TransparentColor = 0xFF00FF;
    s->ColorBitDepth = bitDepth;
    s->AlphaChannel = alphaFlag;
    s->ColorKeyAlpha = colorKeyFlag;
    s->Managed = 1;
    s->MipCount = 1;
    s->MovieFlag = 1;
    s->NoAlphaImage = 1;
    return 0;
}

// The render-target counterpart of InitPlainGraphSetupOptions. Alpha is stored twice because
// FillTexFormatDesc reads RenderTargetAlpha for targets, while CreateBlankGraph passes
// AlphaChannel on as the alpha argument. DepthBuffer stays 0, so CreateGraphImageRecord requests
// no depth buffer for it.
int InitWorkTextureSetupOptions(GRAPHSETUPOPTIONS* s, int bitDepth, int alphaFlag) {
    ClearKeepingHandleList(s);
    s->TransparentColor = 0xFF00FF;
    s->ColorBitDepth = bitDepth;
    s->AlphaChannel = alphaFlag;
    s->RenderTarget = 1;
    s->RenderTargetAlpha = alphaFlag;
    s->MipCount = 1;
    s->MovieFlag = 1;
    s->NoAlphaImage = 1;
    return 0;
}

int InitGraphLoadOptions(GRAPHLOADOPTIONS* options) {
    std::memset(options, 0, sizeof *options);
    InitImageLoadParams(&options->LoadParams, 0);
    CopyMovieLoadDefaults(options->MovieDefaults);
    // This allocates the copy of the handle list inside options->Setup, so whoever fills load
    // options also has to free Setup.DivHandles. It runs after the memset, which would otherwise
    // wipe the pointer.
    CaptureGraphSetupOptions(&options->Setup);
    options->KeyingOff = GraphSys.KeyingOffSetting;
    return 0;
}

// Translates creation settings into the byte description that ChooseTexFormatId reads. General
// values are written first and later branches overwrite them, so the order of the blocks decides
// which setting wins when two conflict.
int FillTexFormatDesc(TEXFORMATDESC* desc, const GRAPHSETUPOPTIONS* s, int width, int height, int alphaFlag,
                      int paletteFlag, int paletteBits, int blockKind, int mipCount) {
    std::uint8_t* b = desc->Byte;
    std::memset(b, 0, sizeof desc->Byte);
    const bool hardware = GraphSys.HardwareReady != 0;
    b[TexHardware] = hardware ? 1 : 0;
    b[TexCubeMap] = Byte(s->CubeMap);
    b[TexManaged] = Byte(s->Managed);
    b[TexBackEndOption] = Byte(s->BackEndOption);
    b[TexNativeOverride] = Byte(s->NativeFormatOverride);
    b[TexBlockKind] = Byte(blockKind);
    // An explicit mipCount argument wins. With -1 the settings decide: -1 there asks for the full
    // chain, 0 means one level and other values are used as they are. For 256x64 the full chain is
    // 9 levels.
    if (mipCount != -1)
        b[TexMipCount] = Byte(mipCount);
    else if (s->MipCount == -1)
        b[TexMipCount] = Byte(FullMipChain(width, height));
    else
        b[TexMipCount] = Byte(s->MipCount != 0 ? s->MipCount : 1);
    // A target gives up color key, blend use and the managed flag, and takes its alpha from
    // RenderTargetAlpha instead of the argument. The single mip level set here is replaced further
    // down when hardware is in use.
    if (s->RenderTarget == 1) {
        b[TexRenderTarget] = 1;
        b[TexAlpha] = Byte(s->RenderTargetAlpha);
        b[TexMipCount] = 1;
        b[TexColorKey] = 0;
        b[TexBlendGraph] = 0;
        b[TexManaged] = 0;
    } else {
        b[TexRenderTarget] = 0;
        b[TexAlpha] = Byte(alphaFlag);
        b[TexColorKey] = Byte(s->ColorKeyAlpha);
        b[TexBlendGraph] = Byte(s->BlendGraph);
    }
    const int screenBits = ReadScreenColourBits();
    if (hardware) {
        // An explicit depth wins; otherwise an image with alpha gets 32 bits and one without
        // follows the screen. With a 16-bit screen and depth 0, alphaFlag 1 gives 32 and alphaFlag
        // 0 gives 16.
        b[TexColorBits] = Byte(s->ColorBitDepth != 0 ? s->ColorBitDepth : (alphaFlag == 1 ? 32 : screenBits));
        b[TexChannelCount] = Byte(s->ChannelCount);
        b[TexChannelBits] = Byte(s->ChannelCount > 0 ? s->ChannelBits : 0);
        b[TexFloat] = Byte(s->FloatChannels);
        b[TexSystemMemory] = 0;
        // Alpha and color key exclude each other, and alpha wins. ChooseTexFormatId tests them in
        // the same order.
        if (b[TexAlpha]) b[TexColorKey] = 0;
        // A blend image is forced to 32 bits with alpha whatever was asked for, and returns before
        // the palette step could lower its depth. Targets do not get here, because their blend
        // byte was cleared above.
        if (b[TexBlendGraph] == 1) {
            b[TexColorBits] = 32;
            b[TexColorKey] = 0;
            b[TexAlpha] = 1;
            b[TexRenderTarget] = 0;
            return 0;
        }
        if (b[TexRenderTarget]) {
            b[TexMipCount] = Byte(s->RenderTargetMipCount > 0 ? s->RenderTargetMipCount : 1);
            b[TexChannelCount] = Byte(s->RenderTargetChannels);
            b[TexChannelBits] = Byte(s->ChannelBits);
            b[TexFloat] = Byte(s->RenderTargetFloat);
            b[TexMultiSampleCount] = Byte(s->MultiSampleCount);
            b[TexMultiSampleQuality] = Byte(s->MultiSampleQuality);
            return 0;
        }
        // Palette use shows up in a hardware description only as a depth of 4 or 8, which
        // ChooseTexFormatId maps to ids 0-5. TexPalette itself is set on the software path.
        if (paletteFlag) b[TexColorBits] = Byte(paletteBits == 4 ? 4 : 8);
        return 0;
    }
    FinishSoftwareTexFormatDesc(desc, s->ColorBitDepth != 0 ? s->ColorBitDepth : screenBits, paletteFlag);
    return 0;
}

// Turns a description into a software one, both for new images and for the hardware images
// converted by MakeAllGraphImagesSoftware. The alpha and blend bytes are kept as input, since
// SetUpSoftwareGraphImage still chooses by them. Non-blend images end up with the render-target
// byte set.
void FinishSoftwareTexFormatDesc(TEXFORMATDESC* desc, int colorBits, int paletteFlag) {
    std::uint8_t* b = desc->Byte;
    b[TexHardware] = 0;
    b[TexBlockKind] = 0;
    b[TexColorBits] = Byte(colorBits);
    b[TexPalette] = Byte(paletteFlag);
    b[TexChannelCount] = b[TexChannelBits] = b[TexColorKey] = b[TexFloat] = 0;
    b[TexSystemMemory] = 1;
    b[TexManaged] = 0;
    b[TexCubeMap] = 0;
    b[TexRenderTarget] = b[TexBlendGraph] ? 0 : 1;
    b[TexMipCount] = 0;
    b[TexMultiSampleCount] = b[TexMultiSampleQuality] = 0;
}

// Creates the memory image from a description already finished for software. It frees nothing on
// failure: the GRAPHTEX remains with its graph record and goes when the handle is deleted.
int SetUpSoftwareGraphImage(GRAPHTEX* image) {
    const TEXFORMATDESC& desc = image->Desc;
    if (desc.Byte[TexBlendGraph]) {
        image->FormatId = 0;
        if (MemImgSetup(&image->SoftImage, image->Width, image->Height, -1, 0, MemImgColorGray8, 0, 0, 0,
                        nullptr) < 0) {
            LogWriteUTF16(u"ブレンド画像用メモリイメージの作成に失敗しました\n");
            return -1;
        }
        return 0;
    }
    const bool use32 = desc.Byte[TexColorBits] == 32;
    const int alpha = desc.Byte[TexAlpha];
    const int palette = desc.Byte[TexPalette];
    image->FormatId = use32 ? (alpha ? TexFormatSoft32Alpha : TexFormatSoft32)
                            : (alpha ? TexFormatSoft16Alpha : TexFormatSoft16);
    const int type = use32 ? MemImgColorX8R8G8B8 : MemImgColorR5G6B5;
    // A paletted image keeps 0xFFFF as its transparent value. For the others the 0xRRGGBB setting
    // is split into channels and encoded in the image's own pixel format, so it can be compared
    // with stored pixels.
    std::uint32_t transparent = 0xFFFF;
    if (!palette) {
        const std::uint32_t c = GraphSys.TransparentColor;
        transparent = EncodeColorForFormat(MemImgGetColorFormat(type, alpha, 0), (c >> 16) & 0xFF,
                                           (c >> 8) & 0xFF, c & 0xFF, 0);
    }
    if (MemImgSetup(&image->SoftImage, image->Width, image->Height, -1, transparent, type, palette, alpha, 1,
                    nullptr) < 0) {
        LogWriteUTF16(u"メモリイメージの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// Narrows the description down to one id. The tests run from most to least specific: block kind,
// one channel, two channels, palette depth, then ordinary color. Moving one up would let it catch
// descriptions meant for another.
TexFormatId ChooseTexFormatId(const TEXFORMATDESC* desc) {
    const std::uint8_t* b = desc->Byte;
    const int block = b[TexBlockKind];
    if (block >= 1 && block <= 11) return 11 + block;
    const bool rt = b[TexRenderTarget] != 0;
    const bool isFloat = b[TexFloat] != 0;
    const int channels = b[TexChannelCount];
    if (channels == 1) {
        // The width of a channel may be left at 0, and then the whole pixel depth stands in for
        // it, which is the same thing for one channel.
        const int bits = b[TexChannelBits] != 0 ? b[TexChannelBits] : b[TexColorBits];
        if (isFloat) return rt ? (bits < 32 ? 43 : 44) : (bits < 32 ? 29 : 30);
        return rt ? (bits < 16 ? 41 : 42) : (bits < 16 ? 27 : 28);
    }
    if (channels == 2) {
        // Without a channel width the limit doubles, because the pixel depth covers two channels.
        // An integer format of 32 bits in total counts as 16 bits per channel and gives id 32, or
        // 46 for a target.
        const bool small = isFloat ? (b[TexChannelBits] != 0 ? b[TexChannelBits] < 32 : b[TexColorBits] < 64)
                                   : (b[TexChannelBits] != 0 ? b[TexChannelBits] < 16 : b[TexColorBits] < 32);
        if (isFloat) return rt ? (small ? 47 : 48) : (small ? 33 : 34);
        return rt ? (small ? 45 : 46) : (small ? 31 : 32);
    }
    const int depth = b[TexColorBits];
    const bool alpha = b[TexAlpha] != 0, key = b[TexColorKey] != 0;
    if (depth == 4) return alpha ? 2 : (key ? 4 : 0);
    if (depth == 8) return alpha ? 3 : (key ? 5 : 1);
    // Four-channel floats: 128 bits in total means 32 per channel and picks the larger id, while
    // anything below picks the 16-bit one. A given channel width takes precedence over the depth.
    auto floatId = [&](int smaller, int larger) {
        if (b[TexChannelBits] == 0) return depth < 128 ? smaller : larger;
        return b[TexChannelBits] < 32 ? smaller : larger;
    };
    if (rt) {
        if (isFloat) return floatId(39, 40);
        if (b[TexChannelBits] > 8) return 38;
        if (alpha || key) return 37;
        return depth == 16 ? 35 : 36;
    }
    if (isFloat) return floatId(25, 26);
    if (b[TexChannelBits] > 8) return 24;
    // Any depth other than 16 that gets this far uses a 32-bit id, so 24 ends up as 9, 11 or 7. At
    // 16 bits alpha and color key differ in layout: id 8 has four alpha bits, id 10 has one.
    if (depth == 16) return alpha ? 8 : (key ? 10 : 6);
    return alpha ? 9 : (key ? 11 : 7);
}

const COLORFORMAT* GetTexFormatColorFormat(int id) {
    static TexFormatTable* table = nullptr;
    static std::once_flag once;
    if (id < 0 || id > 48) return nullptr;
    // The table is built once, on the first valid request, even if several threads ask together.
    // It is not freed, so returned pointers stay usable until the program ends. Ids without an
    // entry of their own, such as 0-5, give a pointer to a zeroed format, not null.
    std::call_once(once, [] { table = new TexFormatTable; });
    return &table->Formats[id];
}

// Block kind, channel and float bytes stay zero here, so the answer is one of ids 6-11 or, for a
// target, 35-37. If both flags are set, alpha wins.
const COLORFORMAT* GetTexColorFormatFor(int alphaFlag, int colorKeyFlag, int use32, int renderTarget) {
    TEXFORMATDESC desc{};
    desc.Byte[TexColorBits] = Byte(use32 ? 32 : 16);
    desc.Byte[TexAlpha] = Byte(alphaFlag);
    desc.Byte[TexColorKey] = Byte(colorKeyFlag);
    desc.Byte[TexRenderTarget] = Byte(renderTarget);
    return GetTexFormatColorFormat(ChooseTexFormatId(&desc));
}

int ReadTransparentColour(int* red, int* green, int* blue) {
    // On an 8-bit screen the call fails and leaves the outputs untouched. Otherwise any output
    // pointer may be null.
    if (ReadScreenColourBits() == 8) return -1;
    const std::uint32_t c = GraphSys.TransparentColor;
    if (red != nullptr) *red = static_cast<int>((c >> 16) & 0xFF);
    if (green != nullptr) *green = static_cast<int>((c >> 8) & 0xFF);
    if (blue != nullptr) *blue = static_cast<int>(c & 0xFF);
    return 0;
}

// Splits one side of an image into texture sizes, written to out, which needs room for
// MaxTexturePieces entries. Returns the number of pieces, 0 for a size or maximum that is not
// positive, or -1 if the pieces run out first. The sum may exceed size; the caller clips the
// excess.
int ListTexturePieceSizes(int size, int* out, int preferOne, int forcePowerOfTwo, int maximum,
                          int blockFlag) {
    const int unit = blockFlag ? 4 : 1;
    const int max = maximum != 0 ? maximum : GraphSys.MaxTextureSize;
    if (max <= 0 || size <= 0) return 0;
    if (!forcePowerOfTwo && !GraphSys.PowerOfTwoOnly && size <= max) {
        // Block formats store 4x4 pixel groups, so the side is rounded up to a multiple of 4: 10
        // becomes 12, and 12 stays 12.
        out[0] = blockFlag ? (size + 3) / 4 * 4 : size;
        return 1;
    }
    if (size <= unit) {
        out[0] = unit;
        return 1;
    }
    // Finds the starting piece by halving the maximum until it no longer exceeds the size. With a
    // maximum of 1024, 600 gives 512 and 2500 gives 1024.
    int e = max;
    while (e > size && e > unit) e /= 2;
    if (preferOne || (maximum == 0 && size <= GraphSys.ScreenWidth)) {
        // One texture is enough if the next step up still fits: 600 with e at 512 becomes a single
        // 1024, and exactly 512 stays 512. If doubling would pass the maximum, the splitting loop
        // below handles it.
        if (2 * e <= max) {
            out[0] = e == size ? e : 2 * e;
            return 1;
        }
    }
    int count = 0;
    int remaining = size;
    while (remaining > 0 && count < MaxTexturePieces) {
        out[count++] = e;
        remaining -= e;
        if (remaining <= 0) break;
        // When the rest would fill more than three quarters of another such piece, doubling this
        // one wastes little and saves pieces. For 2500 with a maximum of 1024 the loop takes 1024
        // and 1024, then 256 for the remaining 452; 196 is left, more than 192, so the 256 becomes
        // 512 and the list ends.
        if (remaining > 3 * e / 4 && e < max) {
            out[count - 1] = 2 * e;
            remaining = 0;
            break;
        }
        while (remaining < e && e > unit) e /= 2;
    }
    // Two equal pieces at the end are joined if the maximum allows. A block side of 6 that reaches
    // the loop gives 4 and 4, which become one 8.
    if (count >= 2 && out[count - 1] == out[count - 2] && 2 * out[count - 1] <= max) {
        out[count - 2] *= 2;
        --count;
    }
    return remaining > 0 ? -1 : count;
}

// Makes the GRAPHTEX for a handle that already exists and attaches it. The record should have no
// image yet, as the pointer is overwritten without dropping a reference. On failure the caller has
// to delete the handle, which releases whatever was attached by then.
int CreateGraphImageRecord(const GRAPHSETUPOPTIONS* s, int graph, int width, int height, int ignored,
                           int alphaFlag, int paletteFlag, int paletteBits, int blockKind, int mipCount,
                           int loaderThread) {
    (void)ignored;
    GRAPHREC* record = LookupGraph(graph, 1);
    if (record == nullptr) return -1;
    // Sizes beyond what a pixel buffer can address are refused before anything is made.
    if (width <= 0 || height <= 0 || static_cast<std::int64_t>(width) * height > 0x10000000LL) return -1;
    TEXFORMATDESC desc;
    FillTexFormatDesc(&desc, s, width, height, alphaFlag, paletteFlag, paletteBits, blockKind, mipCount);
    const bool hardware = GraphSys.HardwareReady != 0;
    // Block kinds 1-7 need sides in multiples of 4, which ListTexturePieceSizes provides when this
    // flag is set.
    const int blockFlag = blockKind >= 1 && blockKind <= 7 ? 1 : 0;

    struct PieceRect {
        int x, y, w, h;
    };
    PieceRect pieces[MaxTexturePieces];
    int pieceCount = 0;
    if (hardware) {
        if (s->ExactSingleTexture) {
            pieces[pieceCount++] = {0, 0, width, height};
        } else {
            int widths[MaxTexturePieces], heights[MaxTexturePieces];
            const int across = ListTexturePieceSizes(width, widths, 1, 0, s->MaxTextureSize, blockFlag);
            const int down = ListTexturePieceSizes(height, heights, 1, 0, s->MaxTextureSize, blockFlag);
            if (across <= 0 || down <= 0 || across * down > MaxTexturePieces) return -1;
            // A render target must fit in one texture, so a size that would need splitting is
            // refused.
            if (desc.Byte[TexRenderTarget] && across * down > 1) return -1;
            int y = 0;
            for (int r = 0; r < down; ++r) {
                int x = 0;
                for (int c = 0; c < across; ++c) {
                    pieces[pieceCount++] = {x, y, widths[c], heights[r]};
                    x += widths[c];
                }
                y += heights[r];
            }
        }
        // Square-only hardware: each oblong piece is replaced by squares of its shorter side.
        // 1024x256 becomes four 256x256 squares at x offsets 0, 256, 512 and 768. The loop stops
        // at the original count because the appended squares need no further splitting.
        if (GraphSys.SquareOnly) {
            const int original = pieceCount;
            for (int i = 0; i < original; ++i) {
                PieceRect p = pieces[i];
                if (p.w == p.h) continue;
                const int side = p.w < p.h ? p.w : p.h;
                pieces[i] = {p.x, p.y, side, side};
                for (int k = 1; k * side < (p.w > p.h ? p.w : p.h); ++k) {
                    if (pieceCount >= MaxTexturePieces) return -1;
                    pieces[pieceCount++] = p.h > p.w ? PieceRect{p.x, p.y + k * side, side, side}
                                                     : PieceRect{p.x + k * side, p.y, side, side};
                }
            }
        }
    }

    // The header, the piece array and the platform slots share one allocation, so a single MemFree
    // of the image releases them all. Pieces and PlatformSlot are pointers into that block and
    // must not be freed separately.
    const std::size_t bytes =
        sizeof(GRAPHTEX) + (hardware ? pieceCount * (sizeof(GRAPHTEXPIECE) + PlatformSlotBytes) : 0);
    GRAPHTEX* image = static_cast<GRAPHTEX*>(VA_MEMALLOC_ZERO(bytes));
    if (image == nullptr) {
        LogWriteUTF16(u"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return -1;
    }
    // The block is zeroed, but 0 would pass the MovieHandle >= 0 test in ReleaseGraphRecord, so
    // "no movie" has to be written as -1.
    image->MovieHandle = -1;
    image->Desc = desc;
    image->TransparentColor = s->TransparentColor;
    image->Width = width;
    image->Height = height;
    image->RefCount = 1;
    image->ExactSingleTexture = s->ExactSingleTexture;
    image->CreatedAsTarget = s->RenderTarget == 1 ? 1 : 0;
    // Attached before the texture is created, so that if a later step fails, deleting the handle
    // finds the image and frees it.
    record->Image = image;
    record->KeepAlways = s->KeepAlways;
    record->KeepUntilTermination = s->KeepUntilTermination;
    record->Width = width;
    record->Height = height;
    record->WidthF = static_cast<float>(width);
    record->HeightF = static_cast<float>(height);
    record->OffsetX = record->OffsetY = 0;
    record->OffsetXF = record->OffsetYF = 0.0f;

    if (hardware) {
        image->FormatId = ChooseTexFormatId(&desc);
        image->PieceCount = pieceCount;
        image->MipCount = desc.Byte[TexMipCount];
        image->Pieces = reinterpret_cast<GRAPHTEXPIECE*>(image + 1);
        unsigned char* slots = reinterpret_cast<unsigned char*>(image->Pieces + pieceCount);
        for (int i = 0; i < pieceCount; ++i) {
            GRAPHTEXPIECE& p = image->Pieces[i];
            p.PlatformSlot = slots + i * PlatformSlotBytes;
            p.X = pieces[i].x;
            p.Y = pieces[i].y;
            p.TextureWidth = pieces[i].w;
            p.TextureHeight = pieces[i].h;
            // A texture may reach past the image edge. For a 600-pixel image in a 1024 texture the
            // used width is 600, and draw pieces are cut from that part.
            p.UsedWidth = p.X + p.TextureWidth > width ? width - p.X : p.TextureWidth;
            p.UsedHeight = p.Y + p.TextureHeight > height ? height - p.Y : p.TextureHeight;
        }
        if (desc.Byte[TexRenderTarget] && s->DepthBuffer) {
            image->DepthBuffer = 1;
            image->DepthSizeCode = s->DepthBits == 24 ? 1 : (s->DepthBits == 32 ? 2 : 0);
        }
        if (PlatformCreateGraphTexture(image, loaderThread) < 0) return -1;
    } else if (SetUpSoftwareGraphImage(image) < 0) {
        return -1;
    }
    return BuildGraphDrawPieces(graph, 0, 1);
}

// Derives the creation settings from a loaded image and creates the texture for it; no pixels are
// copied here. The caller's settings are changed in one place, CubeMap, and the remaining
// adjustments go into a local copy.
int CreateGraphTextureForImage(GRAPHSETUPOPTIONS* s, int graph, const BASEIMAGE* image,
                               const BASEIMAGE* alphaImage, int ignored, int loaderThread) {
    if (!GraphSys.Initialized) return -1;
    if (!loaderThread) WaitForActiveWindow();
    if (alphaImage != nullptr && (alphaImage->Width != image->Width || alphaImage->Height != image->Height))
        return -1;
    s->CubeMap = image->ImageCount != 0 ? 1 : 0;
    const COLORFORMAT& f = image->ColorFormat;
    int palette = 0, paletteBits = 0;
    // The palette is kept just for plain 8-bit images with the usual 0xRRGGBB palette masks, no
    // separate alpha image and no setting against it. Palette entries with alpha are accepted with
    // hardware only.
    if (f.BytesPerPixel == 1 && f.ColorBitDepth == 8 && f.ChannelCount == 0 && f.RedMask == 0xFF0000 &&
        f.GreenMask == 0xFF00 && f.BlueMask == 0xFF && (f.AlphaMask == 0 || GraphSys.HardwareReady) &&
        alphaImage == nullptr && !s->NoPaletteTexture) {
        palette = 1;
        paletteBits = 8;
    }
    GRAPHSETUPOPTIONS settings = *s;
    // An image described by channels overrides the channel settings. Targets and ordinary textures
    // keep them in separate fields, and FillTexFormatDesc reads the pair that matches.
    if (f.ChannelCount != 0 && f.ChannelBits != 0) {
        settings.ChannelBits = f.ChannelBits;
        if (settings.RenderTarget) {
            settings.RenderTargetChannels = f.ChannelCount;
            settings.RenderTargetFloat = f.FloatFlag;
        } else {
            settings.ChannelCount = f.ChannelCount;
            settings.FloatChannels = f.FloatFlag;
        }
    }
    // An image without mip levels of its own passes -1, which leaves the number to the settings.
    const int mip = image->MipCount != 0 ? image->MipCount : -1;
    const int alpha = f.AlphaMask != 0 || alphaImage != nullptr ? 1 : 0;
    return CreateGraphImageRecord(&settings, graph, image->Width, image->Height, ignored, alpha, palette,
                                  paletteBits, f.Kind, mip, loaderThread) < 0
               ? -1
               : 0;
}

int ComputeMipLevelSize(int width, int height, int level, int* outWidth, int* outHeight) {
    for (int i = 0; i < level; ++i) {
        width /= 2;
        height /= 2;
    }
    // Sides are raised to 1 after the halving, since a short side reaches 0 first: level 7 of
    // 256x64 is 2x0 and becomes 2x1. A level of 0 returns the original size.
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    if (outWidth != nullptr) *outWidth = width;
    if (outHeight != nullptr) *outHeight = height;
    return 0;
}

} // namespace VaVor
