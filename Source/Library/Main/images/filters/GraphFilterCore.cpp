// The filter core: the three public operations, RunGraphFilter with its handle
// checks, clipping, argument conversion and passes, and the software-path helpers
// that read a graph's rectangle into an ARGB8 image and write the result back.
#include "images/filters/GraphFilter.h"

#include "VaBase.h"
#include "VaPendingServices.h"
#include "images/filters/GraphFilterPlatform.h"
#include "images/filters/GraphFilterSoft.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

// One table of handles for the whole filter code, with -1 in a slot meaning that no shader exists
// for it. As a global it would begin as zeros, which is why the initialiser below has to run
// before a slot is read.
std::int32_t FilterShaderHandles[FilterShaderSlotCount];

// Filling every byte with 0xFF makes each 32-bit slot -1. Only the table is overwritten and no
// shader is released here. The constant 0 is returned so that the call can initialise a
// namespace-level constant.
int ForgetFilterShaderHandles() {
    std::memset(FilterShaderHandles, 0xFF, sizeof FilterShaderHandles);
    return 0;
}

namespace {

// Every slot starts "not created".
const int FilterSlotsCleared = ForgetFilterShaderHandles();

// A 64-bit coordinate of the clipping held inside the int range.
int SaturateInt(std::int64_t value) {
    // The cast loses nothing because the clamp comes first: 3000000000 becomes 2147483647 instead
    // of wrapping to a negative number.
    return static_cast<int>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// A screen colour value and an alpha, as the four floats red, green, blue, alpha in 0..1.
void ScreenColourToFloats(std::uint32_t colour, int alpha, float* out) {
    int red = 0, green = 0, blue = 0;
    UnpackScreenColor(colour, &red, &green, &blue);
    out[0] = static_cast<float>(red) / 255.0f;
    out[1] = static_cast<float>(green) / 255.0f;
    out[2] = static_cast<float>(blue) / 255.0f;
    // Alpha is a separate argument because the screen colour value only supplies red, green and
    // blue. An alpha of 51 gives 0.2.
    out[3] = static_cast<float>(alpha) / 255.0f;
}

// An int argument times 100 over 255, as the core hands colour and saturation values on.
float Percent255(int value) {
    // 255 becomes 100, 51 becomes 20 and -255 becomes -100. The conversion to float comes before
    // the multiplication, so a large int cannot overflow.
    return static_cast<float>(value) * 100.0f / 255.0f;
}

// The variable arguments of one run, read in order (a copy, so that it can be passed on).
struct ArgList {
    va_list List;
    // The copy has its own read position, and the caller still ends its own list. Copying an
    // ArgList is deleted because each va_copy must be matched by exactly one va_end.
    explicit ArgList(va_list args) { va_copy(List, args); }
    ~ArgList() { va_end(List); }
    ArgList(const ArgList&) = delete;
    ArgList& operator=(const ArgList&) = delete;
    // Each read moves the list on by one argument, so the calls must follow the caller's argument
    // order and types exactly. Nothing in the list tells how many arguments were passed.
    int Int() { return va_arg(List, int); }
    std::uint32_t Colour() { return va_arg(List, std::uint32_t); }
    // A float passed through variable arguments arrives as a double, so it has to be read as one
    // and narrowed afterwards.
    float Double() { return static_cast<float>(va_arg(List, double)); }
};

// Accepts the same three sorts of handle as the core's destination check. The core uses it on the
// output that each pass setup chooses; an output left at -1 is meant to stop there.
bool IsLiveTarget(int handle) {
    return handle == DrawTargetBackScreen || LookupGraph(handle, 0) != nullptr ||
           LookupShadowMap(handle, 0) != nullptr;
}

// A UV plane of a YUV kind must have the source's width or its half or quarter, and the same
// for the height.
bool UvPlaneFits(int uvGraph, int sourceWidth, int sourceHeight) {
    int uw = 0, uh = 0;
    if (MeasureGraph(uvGraph, &uw, &uh) < 0) return false;
    // Width and height are judged separately, so a plane may be halved in one direction only. The
    // divisions round down: a source 101 wide accepts 101, 50 or 25.
    const bool widthFits = uw == sourceWidth || uw == sourceWidth / 2 || uw == sourceWidth / 4;
    const bool heightFits = uh == sourceHeight || uh == sourceHeight / 2 || uh == sourceHeight / 4;
    return widthFits && heightFits;
}

// Reads and converts the arguments of a filter-form kind; false when the run must fail.
bool ReadFilterArgs(int kind, ArgList& args, GRAPHFILTER_ARGS* a, int sourceWidth, int sourceHeight) {
    // A premultiplied kind is folded onto its plain kind, so both forms read the same arguments in
    // the same order. CallFilterFunction folds the kind the same way when it picks the function.
    const int base = kind >= GraphFilterPmaBrightClip ? kind - GraphFilterPmaOffset : kind;
    switch (base) {
    case GraphFilterMono:
        a->MonoCb = Percent255(args.Int());
        a->MonoCr = Percent255(args.Int());
        break;
    case GraphFilterGauss:
        a->GaussPixelWidth = args.Int();
        // The parameter arrives in hundredths: 150 becomes 1.5.
        a->GaussParam = static_cast<float>(args.Int()) / 100.0f;
        break;
    case GraphFilterBrightClip: {
        a->BrightClipCompare = args.Int();
        a->BrightClipThreshold = static_cast<float>(args.Int());
        a->BrightClipFill = args.Int();
        // The fill colour and its alpha are read only when filling is on. With a fill of 0 the
        // caller need not pass them, and reading them anyway would run past the end of the list.
        if (a->BrightClipFill != 0) {
            // The colour is read in a statement of its own because C++ does not fix the order in
            // which function arguments are evaluated. With both reads inside one call, alpha could
            // be taken first.
            const std::uint32_t colour = args.Colour();
            ScreenColourToFloats(colour, args.Int(), a->BrightClipFillColor);
        }
        break;
    }
    case GraphFilterBrightnessScale:
        a->BrightnessMin = args.Int();
        a->BrightnessMax = args.Int();
        break;
    case GraphFilterHsb:
        a->HsbType = args.Int();
        a->HsbHue = static_cast<float>(args.Int());
        a->HsbSaturation = Percent255(args.Int());
        a->HsbBrightness = Percent255(args.Int());
        break;
    case GraphFilterLevel:
        a->LevelMin = static_cast<float>(args.Int());
        a->LevelMax = static_cast<float>(args.Int());
        // Gamma is also given in hundredths, so 100 means 1.0, while the four level bounds are
        // passed on unscaled.
        a->LevelGamma = static_cast<float>(args.Int()) / 100.0f;
        a->LevelOutMin = static_cast<float>(args.Int());
        a->LevelOutMax = static_cast<float>(args.Int());
        break;
    case GraphFilterTwoColor: {
        a->TwoColorThreshold = static_cast<float>(args.Int());
        // As with the bright-clip fill, each colour is read before its alpha in a separate
        // statement, which keeps the order low colour, low alpha, high colour, high alpha.
        const std::uint32_t low = args.Colour();
        ScreenColourToFloats(low, args.Int(), a->TwoColorLow);
        const std::uint32_t high = args.Colour();
        ScreenColourToFloats(high, args.Int(), a->TwoColorHigh);
        break;
    }
    case GraphFilterGradientMap:
        a->GradientGraph = args.Int();
        a->GradientReverse = args.Int();
        break;
    case GraphFilterReplacement: {
        std::uint32_t bytes[8];
        // Eight ints are read, four for the colour to find and four for its replacement. Only the
        // low byte of each is kept, so 256 counts as 0.
        for (std::uint32_t& b : bytes) b = static_cast<std::uint32_t>(args.Int()) & 0xFF;
        // The fourth value of a group goes into the top byte and the first three follow it. The
        // arguments 255, 128, 0, 255 give 0xFFFF8000.
        a->ReplaceTarget = bytes[3] << 24 | bytes[0] << 16 | bytes[1] << 8 | bytes[2];
        a->ReplaceWith = bytes[7] << 24 | bytes[4] << 16 | bytes[5] << 8 | bytes[6];
        break;
    }
    case GraphFilterY2uv2ToRgb:
    case GraphFilterY2uv2ToRgb_RRA:
        // These kinds take no further argument; -1 tells FilterYuvToRgb that there is no separate
        // UV graph.
        a->YuvUvGraph = -1;
        break;
    case GraphFilterY2uv1ToRgb:
    case GraphFilterY2uv1ToRgb_RRA:
        a->YuvUvGraph = args.Int();
        // A plane of the wrong size, or a handle that cannot be measured, makes the run return -1
        // before any platform preparation has begun.
        if (!UvPlaneFits(a->YuvUvGraph, sourceWidth, sourceHeight)) return false;
        break;
    case GraphFilterBicubic:
        a->BicubicWidth = args.Int();
        a->BicubicHeight = args.Int();
        break;
    case GraphFilterLanczos3:
        a->Lanczos3Width = args.Int();
        a->Lanczos3Height = args.Int();
        break;
    case GraphFilterSsao:
        a->SsaoDepthGraph = args.Int();
        for (float& f : a->SsaoParams) f = args.Double();
        a->SsaoColor = args.Colour();
        a->SsaoMix = args.Double();
        // The mix graph is not an argument of its own: it starts out as the depth graph.
        a->SsaoMixGraph = a->SsaoDepthGraph;
        break;
    case GraphFilterFloatColorScale:
        for (float& f : a->ColorScale) f = args.Double();
        break;
    default: // Invert, PremultipliedAlpha, InterpolatedAlpha; DownScale was read before
        break;
    }
    return true;
}

// Runs the kind's filter function for the current pass.
int CallFilterFunction(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS& a) {
    const int kind = info->Kind;
    // The blend flag has to be tested first. Blend kinds and filter kinds are both numbered from
    // 0, so the same number can name one of each.
    if (info->BlendFlag) {
        if (kind == GraphBlendRgbaMix || kind == GraphBlendPmaRgbaMix)
            return BlendRgbaMix(info, a.RgbaMixSelectors[0], a.RgbaMixSelectors[1], a.RgbaMixSelectors[2],
                                a.RgbaMixSelectors[3], kind == GraphBlendPmaRgbaMix ? 1 : 0);
        return BlendGraphImages(info, kind >= GraphBlendPmaOffset ? 1 : 0);
    }
    // The premultiplied form uses the same function as the plain one and differs only in this
    // flag.
    const int pma = kind >= GraphFilterPmaBrightClip ? 1 : 0;
    switch (pma ? kind - GraphFilterPmaOffset : kind) {
    case GraphFilterMono:
        return FilterMono(info, a.MonoCb, a.MonoCr);
    case GraphFilterGauss:
        return FilterGauss(info, a.GaussPixelWidth, a.GaussParam);
    case GraphFilterDownScale:
        return FilterDownScale(info, a.DownScaleScale);
    case GraphFilterBrightClip:
        return FilterBrightClip(info, a.BrightClipCompare, a.BrightClipThreshold, a.BrightClipFill,
                                a.BrightClipFillColor, pma);
    case GraphFilterBrightnessScale:
        return FilterBrightnessScale(info, a.BrightnessMin, a.BrightnessMax, pma);
    case GraphFilterHsb:
        return FilterHsb(info, a.HsbType, a.HsbHue, a.HsbSaturation, a.HsbBrightness, pma);
    case GraphFilterInvert:
        return FilterInvert(info, pma);
    case GraphFilterLevel:
        return FilterLevel(info, a.LevelMin, a.LevelMax, a.LevelGamma, a.LevelOutMin, a.LevelOutMax, pma);
    case GraphFilterTwoColor:
        return FilterTwoColor(info, a.TwoColorThreshold, a.TwoColorLow, a.TwoColorHigh, pma);
    case GraphFilterGradientMap:
        return FilterGradientMap(info, a.GradientGraph, a.GradientReverse, pma);
    case GraphFilterReplacement:
        return FilterReplacement(info, a.ReplaceTarget, a.ReplaceWith, pma);
    case GraphFilterPremultipliedAlpha:
        return FilterPremultipliedAlpha(info);
    case GraphFilterInterpolatedAlpha:
        return FilterInterpolatedAlpha(info);
    case GraphFilterY2uv2ToRgb:
    case GraphFilterY2uv1ToRgb:
    case GraphFilterY2uv2ToRgb_RRA:
    case GraphFilterY2uv1ToRgb_RRA:
        // All four YUV kinds end here. The function can still tell them apart because info keeps
        // the unfolded kind.
        return FilterYuvToRgb(info, a.YuvUvGraph);
    case GraphFilterBicubic:
        return FilterBicubic(info, a.BicubicWidth, a.BicubicHeight);
    case GraphFilterLanczos3:
        return FilterLanczos3(info, a.Lanczos3Width, a.Lanczos3Height);
    case GraphFilterSsao:
        return FilterSsao(info, a.SsaoDepthGraph, a.SsaoParams[0], a.SsaoParams[1], a.SsaoParams[2],
                          a.SsaoParams[3], a.SsaoColor, a.SsaoMix, a.SsaoMixGraph);
    case GraphFilterFloatColorScale:
        // The scale array is handed over as two parts, the second beginning at its fifth value.
        return FilterFloatColorScale(info, a.ColorScale, a.ColorScale + 4);
    default:
        return -1;
    }
}

} // namespace

// Packs four floats, ordered red, green, blue, alpha, into one value with alpha in the top byte.
// Opaque red, {1, 0, 0, 1}, gives 0xFFFF0000.
std::uint32_t FilterColourToArgb8(const float* colour, int premultiplied) {
    int c[4];
    for (int i = 0; i < 4; ++i)
        c[i] = FilterClampByte(SaturateToInt(static_cast<double>(colour[i] * 255.0f)));
    if (premultiplied) {
        // All four channels must already be bytes at this point, since the colour and the alpha
        // are both used as table indexes. Alpha itself is left as it is.
        for (int i = 0; i < 3; ++i) c[i] = PremultiplyTable[c[i]][c[3]];
    }
    // The casts to unsigned come before the shifts because an alpha of 128 or more, shifted by 24,
    // does not fit a signed int.
    return static_cast<std::uint32_t>(c[3]) << 24 | static_cast<std::uint32_t>(c[0]) << 16 |
           static_cast<std::uint32_t>(c[1]) << 8 | static_cast<std::uint32_t>(c[2]);
}

// Overwrites the rectangle with transparent black by uploading a zero-filled image of the same
// size at its corner. The image is temporary and is freed whether or not the transfer succeeds.
int ClearDownScaleSource(int graph, const RECT* rect) {
    BASEIMAGE clear;
    if (AllocArgb8BaseImage(rect->right - rect->left, rect->bottom - rect->top, &clear) < 0) return -1;
    FillBaseImageColor(&clear, 0, 0, 0, 0);
    const int result = TransferImageIntoGraph(&clear, nullptr, rect->left, rect->top, graph);
    FreeBaseImage(&clear);
    return result;
}

// ---- Software-path helpers ----

int ReadGraphRectImage(int handle, BASEIMAGE* image, const RECT* rect) {
    // Cleared before the first possible return, so a caller that frees the image after a failure
    // finds no stale pointer in it.
    std::memset(image, 0, sizeof *image);
    GRAPHREC* graph = nullptr;
    // The back screen has no graph record. Its pointer stays null, which later selects the single
    // direct read instead of the piece loop.
    if (handle != DrawTargetBackScreen) {
        graph = LookupGraph(handle, 0);
        if (graph == nullptr) return -1;
    }
    RECT whole;
    // A null rectangle stands for the whole surface.
    if (rect == nullptr) {
        int width = 0, height = 0;
        if (MeasureGraph(handle, &width, &height) < 0) return -1;
        whole = RECT{0, 0, width, height};
        rect = &whole;
    }
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    if (width <= 0 || height <= 0) return -1;
    if (AllocArgb8BaseImage(width, height, image) < 0) {
        FreeBaseImage(image);
        return -1;
    }
    bool failed = false;
    if (graph != nullptr && IsHardwareImage(graph->Image)) {
        // Each texture piece of the graph contributes the part of it that overlaps the rectangle.
        GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
        for (int i = 0; i < graph->DrawPieceCount && !failed; ++i) {
            const GRAPHDRAWPIECE& piece = pieces[i];
            // DestX and DestY place the piece within the graph, SourceX and SourceY within its
            // texture. Both positions have to move together when the piece is cut.
            int x1 = piece.DestX, y1 = piece.DestY, x2 = piece.DestX + piece.Width,
                y2 = piece.DestY + piece.Height;
            int tx = piece.SourceX, ty = piece.SourceY;
            // Right and bottom edges are exclusive, so a piece that only touches the rectangle is
            // skipped, and what remains after cutting is never empty.
            if (x2 <= rect->left || x1 >= rect->right || y2 <= rect->top || y1 >= rect->bottom) continue;
            // The texture position is advanced before x1 is overwritten, since the shift depends
            // on the old x1. For a piece at 256 that is 256 wide and a rectangle from 300 to 400,
            // tx grows by 44 and x1 becomes 300.
            if (x1 < rect->left) tx += rect->left - x1, x1 = rect->left;
            if (y1 < rect->top) ty += rect->top - y1, y1 = rect->top;
            x2 = std::min(x2, static_cast<int>(rect->right));
            y2 = std::min(y2, static_cast<int>(rect->bottom));
            const RECT texel{tx, ty, tx + (x2 - x1), ty + (y2 - y1)};
            BASEIMAGE mapped;
            if (ReadDrawTargetPixels(&texel, &mapped, handle, i, 0, 1, 0) < 0) {
                failed = true;
                break;
            }
            // The target position is relative to the rectangle's corner, because the image holds
            // only the rectangle and not the whole graph.
            BlitBaseImageRect(0, 0, x2 - x1, y2 - y1, x1 - rect->left, y1 - rect->top, &mapped, image);
            // Every successful read is ended before the next piece is read. The mapped image is
            // only borrowed and must not be used after this call.
            EndDrawTargetPixelAccess();
        }
    } else {
        BASEIMAGE mapped;
        // Back screens and graphs without hardware textures are not split into pieces, so one read
        // covers the rectangle.
        if (ReadDrawTargetPixels(rect, &mapped, handle, 0, 0, 1, 0) < 0) {
            failed = true;
        } else {
            BlitBaseImageRect(0, 0, width, height, 0, 0, &mapped, image);
            EndDrawTargetPixelAccess();
        }
    }
    if (failed) {
        // A partly filled image is dropped as a whole, so the caller gets either the full
        // rectangle or an error.
        FreeBaseImage(image);
        return -1;
    }
    return 0;
}

// Loads the images that a software filter works on. After a return of 0 the three images belong to
// info until EndSoftwareFilter writes the output and frees them; after -1 they have already been
// freed.
int BeginSoftwareFilter(GRAPHFILTER_INFO* info, int newOutput, int width, int height, const RECT* rect) {
    const RECT area = rect != nullptr ? *rect : info->SourceRect;
    info->WorkWidth = area.right - area.left;
    info->WorkHeight = area.bottom - area.top;
    // An explicit size replaces the area's size only when both values are non-negative. It sets
    // the output size alone: an area of 200 by 100 with a size of 100 by 50 still reads the full
    // source area.
    if (width >= 0 && height >= 0) {
        info->WorkWidth = width;
        info->WorkHeight = height;
    }
    // The pointers are reset before the first possible failure, because the fail helper frees all
    // three images no matter how far the loading got.
    info->SourceImage.Pixels = nullptr;
    info->BlendImage.Pixels = nullptr;
    info->OutputImage.Pixels = nullptr;
    auto fail = [info] {
        FreeBaseImage(&info->SourceImage);
        FreeBaseImage(&info->BlendImage);
        FreeBaseImage(&info->OutputImage);
        return -1;
    };
    if (info->WorkWidth <= 0 || info->WorkHeight <= 0) return fail();
    if (ReadGraphRectImage(info->SourceHandle, &info->SourceImage, &area) < 0) return fail();
    // The blend graph is read with the source's area, which gives both images the same size.
    if (info->BlendFlag && ReadGraphRectImage(info->BlendGraph, &info->BlendImage, &area) < 0) return fail();
    if (newOutput) {
        // A new output is allocated without reading the destination. Otherwise the destination's
        // present pixels are loaded, so that whatever the filter leaves alone is written back
        // unchanged.
        if (AllocArgb8BaseImage(info->WorkWidth, info->WorkHeight, &info->OutputImage) < 0) return fail();
    } else {
        const RECT destArea{info->DestX, info->DestY, info->DestX + info->WorkWidth,
                            info->DestY + info->WorkHeight};
        if (ReadGraphRectImage(info->DestHandle, &info->OutputImage, &destArea) < 0) return fail();
    }
    return 0;
}

int EndSoftwareFilter(GRAPHFILTER_INFO* info) {
    FreeBaseImage(&info->SourceImage);
    FreeBaseImage(&info->BlendImage);
    // Without output pixels nothing is drawn or uploaded, and the call only cleans up.
    if (info->OutputImage.Pixels != nullptr) {
        if (info->DestHandle == DrawTargetBackScreen) {
            int mode = 0, param = 0;
            // Painting on the back screen needs its own blend mode, so the current mode and
            // parameter are saved here and put back after the paint.
            ReadBlendMode(&mode, &param);
            if (GraphSys.HardwareReady) {
                ChooseBlendMode(14, 255);
                PaintBaseImage(info->DestX, info->DestY, &info->OutputImage);
            } else {
                // The software renderer draws nothing in blend mode 14 (copy with blending on): a
                // plain copy of the colours is the same write on a screen without alpha.
                BASEIMAGE colours = info->OutputImage;
                // The struct copy shares its pixels with OutputImage and only its format
                // description changes. It must not be freed as well, or the same pixels would be
                // freed twice.
                SetXrgb8ColorFormat(&colours.ColorFormat);
                ChooseBlendMode(0, 255);
                PaintBaseImage(info->DestX, info->DestY, &colours);
            }
            ChooseBlendMode(mode, param);
        } else {
            const RECT rect{0, 0, info->WorkWidth, info->WorkHeight};
            UploadImageToGraph(&rect, info->DestX, info->DestY, info->DestHandle, &info->OutputImage, nullptr,
                               0, 0, 0, 0);
        }
    }
    FreeBaseImage(&info->OutputImage);
    return 0;
}

// ---- The core ----

int RunGraphFilterV(int blendFlag, int source, int blendGraph, int dest, int blendRatio, int kind, int left,
                    int top, int right, int bottom, int blendX, int blendY, int blendUsePosition,
                    int blendRight, int blendBottom, int blendUseRect, int destX, int destY, va_list args) {
    // The kind's arguments are read only after the handle checks and the clipping, so a run that
    // ends early never touches them.
    ArgList list(args);
    // Source: a live graph (its movie brought up to date) or a live shadow map.
    int sourceWidth = 0, sourceHeight = 0;
    if (GRAPHREC* graph = LookupGraph(source, 0)) {
        sourceWidth = graph->Width;
        sourceHeight = graph->Height;
        // The movie frame is refreshed before any pass runs, so the filter reads the current
        // picture.
        if (graph->Image->MovieHandle >= 0) UpdateMovieFrame(graph->Image->MovieHandle, 0);
    } else if (SHADOWMAPREC* map = LookupShadowMap(source, 0)) {
        sourceWidth = map->Width;
        sourceHeight = map->Height;
    } else {
        return -1;
    }
    // Destination: the back screen, a live graph or a live shadow map.
    int destWidth = 0, destHeight = 0;
    if (dest == DrawTargetBackScreen) {
        ReadScreenSize(&destWidth, &destHeight);
    } else if (GRAPHREC* graph = LookupGraph(dest, 0)) {
        destWidth = graph->Width;
        destHeight = graph->Height;
    } else if (SHADOWMAPREC* map = LookupShadowMap(dest, 0)) {
        destWidth = map->Width;
        destHeight = map->Height;
    } else {
        return -1;
    }
    // A multisampled graph that is the current draw target.
    GRAPHREC* drawTargetRecord = nullptr;
    const int target = ReadDrawTarget();
    if (target >= 0 && TestGraphTextureOption(target) == 1) drawTargetRecord = LookupGraph(target, 0);
    // The rectangle, the kind and the blend graph.
    if (right <= left || bottom <= top) return -1;
    if (blendFlag) {
        // Unlike source and destination, the blend input must be a graph; a shadow map handle is
        // refused.
        GRAPHREC* blend = LookupGraph(blendGraph, 0);
        if (blend == nullptr) return -1;
        // As unsigned, a negative kind becomes a very large number, so this one comparison rejects
        // both ends of the range.
        if (static_cast<unsigned>(kind) >= static_cast<unsigned>(GraphBlendKindCount)) return -1;
        if (blend->Image->MovieHandle >= 0) UpdateMovieFrame(blend->Image->MovieHandle, 0);
    } else if (static_cast<unsigned>(kind) >= static_cast<unsigned>(GraphFilterKindCount)) {
        return -1;
    }
    // The blend ratio.
    const float ratio = static_cast<float>(std::clamp(blendRatio, 0, 255)) / 255.0f;
    // Clipping, in 64 bits so that no rectangle or position can overflow.
    std::int64_t l = left, t = top, r = right, b = bottom, bx = blendX, by = blendY, dx = destX, dy = destY;
    // Cutting the source's left edge moves the destination and blend positions by the same amount,
    // and l is zeroed last because the others need its old value. With left -10, destX 5 and
    // blendX 0, the result is dx 15, bx 10 and l 0.
    if (l < 0) dx -= l, bx -= l, l = 0;
    if (t < 0) dy -= t, by -= t, t = 0;
    // The reverse case: a destination at -20 skips the first 20 source columns. This follows the
    // source cut because it can only raise l, just as the source cut can only raise dx, so neither
    // becomes negative again.
    if (dx < 0) bx -= dx, l -= dx, dx = 0;
    if (dy < 0) by -= dy, t -= dy, dy = 0;
    // A rectangle that is clipped away completely is a successful run with nothing to do and
    // returns 0, whereas one that was empty or inverted from the start returned -1 above.
    if (r <= l || b <= t) return 0;
    r = std::min<std::int64_t>(r, sourceWidth);
    b = std::min<std::int64_t>(b, sourceHeight);
    if (l >= sourceWidth || t >= sourceHeight || r <= 0 || b <= 0 || dx >= destWidth || dy >= destHeight)
        return 0;
    std::int64_t w = r - l, h = b - t;
    if (w <= 0 || h <= 0) return 0;
    // The destination fit (DownScale measures it in destination pixels).
    GRAPHFILTER_ARGS a;
    std::memset(&a, 0, sizeof a);
    const bool downScale = !blendFlag && kind == GraphFilterDownScale;
    int scale = 1;
    if (downScale) {
        // DownScale's only argument is read here because the fit below depends on it. It is raised
        // to a supported step: 2 or less gives 2, 3 and 4 give 4, and anything larger gives 8.
        const int divisor = list.Int();
        scale = divisor <= 2 ? 2 : (divisor > 4 ? 8 : 4);
        a.DownScaleScale = scale;
        // The source width is cut so that its scaled width fits. With w 400, scale 4, dx 50 and a
        // destination 100 wide, 100 + 50 is too much, so w becomes 50 * 4 = 200.
        if (w / scale + dx > destWidth) w = (destWidth - dx) * scale, r = l + w;
        if (h / scale + dy > destHeight) h = (destHeight - dy) * scale, b = t + h;
    } else {
        if (w + dx > destWidth) w = destWidth - dx, r = l + w;
        if (h + dy > destHeight) h = destHeight - dy, b = t + h;
    }
    if (w <= 0 || h <= 0) return 0;
    // The run's record and the kind's arguments.
    GRAPHFILTER_INFO info;
    std::memset(&info, 0, sizeof info);
    info.SamplingFlag = 1;
    info.OutputBlendMode = 0;
    info.BlendFlag = blendFlag ? 1 : 0;
    info.Kind = kind;
    info.SourceHandle = source;
    // A filter run carries -1 here and a null BlendRecord, so no blend graph is named by accident.
    info.BlendGraph = blendFlag ? blendGraph : -1;
    info.DestHandle = dest;
    info.DownScaleFlag = downScale ? 1 : 0;
    // Ratios outside 0..255 were clamped before the division, so this lies in 0..1; 300 ends up as
    // 1.0.
    info.BlendRatio = ratio;
    info.PassIndex = 0;
    info.SourceRect =
        RECT{static_cast<int>(l), static_cast<int>(t), static_cast<int>(r), static_cast<int>(b)};
    info.Scale = scale;
    // The blend position is never clipped against a surface, so it may have left the int range and
    // needs saturating. The source rectangle and destination position were already bounded by
    // their surfaces, so plain casts are enough for them.
    info.BlendX = SaturateInt(bx);
    info.BlendY = SaturateInt(by);
    info.BlendUsePosition = blendUsePosition;
    info.BlendRight = blendRight;
    info.BlendBottom = blendBottom;
    info.BlendUseRect = blendUseRect;
    info.DestX = static_cast<int>(dx);
    info.DestY = static_cast<int>(dy);
    // The record is null when the source is a shadow map, and likewise for the destination.
    info.SourceRecord = LookupGraph(source, 0);
    info.DestRecord = dest == DrawTargetBackScreen ? nullptr : LookupGraph(dest, 0);
    info.BlendRecord = blendFlag ? LookupGraph(blendGraph, 0) : nullptr;
    info.DrawTargetRecord = drawTargetRecord;
    if (blendFlag) {
        if (kind == GraphBlendRgbaMix || kind == GraphBlendPmaRgbaMix)
            for (std::int32_t& selector : a.RgbaMixSelectors) selector = list.Int();
    } else if (!downScale && !ReadFilterArgs(kind, list, &a, sourceWidth, sourceHeight)) {
        // Leaving here is still simple: no device state has been touched, so nothing needs
        // restoring.
        return -1;
    }
    // The passes.
    PlatformFilterPrepare(&info, &a);
    int current = source, lastOutput = -1, lastResult = -1;
    bool ended = false;
    for (int i = 0; i < info.PassCount; ++i) {
        // The previous pass left its own handles in info. The caller's handles are put back so
        // that each setup starts from the same view of the run.
        info.SourceHandle = source;
        info.DestHandle = dest;
        info.PassIndex = i;
        int output = -1;
        // The setup receives the previous output as its input and may replace it. If it fails or
        // names a dead output, the loop stops, but the restore and finish steps below still run.
        if (PlatformFilterPassSetup(&info, &current, &output) < 0 || !IsLiveTarget(output)) {
            ended = true;
            break;
        }
        info.SourceHandle = current;
        info.DestHandle = output;
        // The filter's result does not stop the loop; the last one is kept for
        // PlatformFilterFinish.
        lastResult = CallFilterFunction(&info, a);
        // The software path clears an in-place DownScale's source itself, before its upload.
        if (downScale && source == dest && i == 0 && GraphSys.ShadersUsable == 1)
            ClearDownScaleSource(source, &info.SourceRect);
        lastOutput = output;
        // This links the passes: the first reads the source, and each later one starts from what
        // the pass before it wrote.
        current = output;
    }
    // The device state back as it was, and the run finished on the last output.
    PlatformFilterRestoreState();
    info.SourceHandle = source;
    info.DestHandle = dest;
    // If no pass completed, the last output and the last result are both still -1 here.
    PlatformFilterFinish(&info, lastOutput, lastResult);
    return ended ? -1 : 0;
}

int RunGraphFilter(int blendFlag, int source, int blendGraph, int dest, int blendRatio, int kind, int left,
                   int top, int right, int bottom, int blendX, int blendY, int blendUsePosition,
                   int blendRight, int blendBottom, int blendUseRect, int destX, int destY, ...) {
    // This wrapper only turns the variable arguments into a list. The core reads from its own
    // copy, so the list is started and ended in this function.
    va_list args;
    va_start(args, destY);
    const int result = RunGraphFilterV(blendFlag, source, blendGraph, dest, blendRatio, kind, left, top,
                                       right, bottom, blendX, blendY, blendUsePosition, blendRight,
                                       blendBottom, blendUseRect, destX, destY, args);
    va_end(args);
    return result;
}

// Filters a whole graph in place: source and destination are the same handle, both at 0, 0. A
// handle that cannot be measured returns -1 before the argument list is opened.
int ApplyGraphFilter(int graph, int kind, ...) {
    int width = 0, height = 0;
    if (MeasureGraph(graph, &width, &height) < 0) return -1;
    va_list args;
    va_start(args, kind);
    const int result =
        RunGraphFilterV(0, graph, -1, graph, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0, args);
    va_end(args);
    return result;
}

// The rectangle comes from the source's size alone. When the destination is smaller, the core cuts
// the rectangle to fit and does not fail.
int FilterGraphInto(int source, int dest, int kind, ...) {
    int width = 0, height = 0;
    if (MeasureGraph(source, &width, &height) < 0) return -1;
    va_list args;
    va_start(args, kind);
    const int result =
        RunGraphFilterV(0, source, -1, dest, 0, kind, 0, 0, width, height, 0, 0, 0, 0, 0, 0, 0, 0, args);
    va_end(args);
    return result;
}

// Nothing is measured here, as the caller supplies the rectangle. The core checks both handles,
// returns -1 for an empty rectangle and clips one that reaches outside.
int FilterGraphRectInto(int source, int dest, int left, int top, int right, int bottom, int destX, int destY,
                        int kind, ...) {
    va_list args;
    va_start(args, kind);
    const int result = RunGraphFilterV(0, source, -1, dest, 0, kind, left, top, right, bottom, 0, 0, 0, 0, 0,
                                       0, destX, destY, args);
    va_end(args);
    return result;
}

} // namespace VaVor
