// The software renderer's drawing state, its setters and the product and
// difference tables, with the per-call preparation every kernel shares.
#include "VaSoftImage.h"
#include "VaSoftImageKernel.h"

namespace VaVor {

// Holds the drawing state and the lookup tables that the drawing kernels share. The setters store
// what they are given, apart from the blend-image threshold, which is turned into a 256-entry
// table at once. PrepareBlend then reads state and tables for each call and hands the kernel table
// rows, a reduced mode and a white flag. MemImgBuildTables has to run before drawing, because
// those rows point into its tables.
MEMIMG_DRAWSTATE MemImgDrawState;
MEMIMG_BLENDTABLES MemImgBlendTables;

namespace {

int ClampByte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

} // namespace

int MemImgBuildTables() {
    for (int c = 0; c < 256; ++c) {
        for (int x = 0; x < 256; ++x) MemImgBlendTables.Product[c][x] = x * c / 255;
        // Differences are signed, so they are stored 255 entries up: d = -100 with c = 128 sits at
        // index 155 and holds -50, the division truncating toward zero.
        for (int d = -255; d <= 255; ++d) MemImgBlendTables.Difference[c][d + 255] = d * c / 255;
        MemImgBlendTables.Difference[c][511] = 0;
    }
    return 0;
}

int MemImgSetBlendImageParam(int border, int range) {
    // The caller clamps both; clamping again keeps the division below defined.
    border = ClampByte(border);
    range = ClampByte(range);
    const int r = range + 1;
    // The ramp climbs from 0 to 255 over about r values: border 128 and range 63 give r = 64 and
    // base -384, so v = 96 maps to 0 and v = 160 to 255.
    const int base = 256 - border * (65536 / r + 256) / 256;
    for (int v = 0; v < 256; ++v) {
        MemImgDrawState.ThresholdTable[v] = static_cast<std::uint8_t>(ClampByte(v * 256 / r + base));
    }
    return 0;
}

int MemImgSetDefaultColorType(int colorType) {
    MemImgDrawState.DefaultColorType = colorType;
    return 0;
}

int MemImgSetDrawArea(const RECT* area) {
    if (area == nullptr) return -1;
    MemImgDrawState.DrawArea = *area;
    return 0;
}

int MemImgSetBlendMode(int mode, int param) {
    MemImgDrawState.BlendMode = mode;
    MemImgDrawState.BlendParam = param;
    return 0;
}

int MemImgSetDrawBright(std::uint32_t color) {
    MemImgDrawState.DrawBright = color;
    return 0;
}

namespace MemImgKernel {

bool PrepareBlend(const MEMIMG_STORE* source, BlendParams* params, int* mode, bool* white) {
    const MEMIMG_DRAWSTATE& state = MemImgDrawState;
    // The parameter indexes the tables; the graphics core keeps it in range.
    const int p = ClampByte(state.BlendParam);
    int m = state.BlendMode;
    // A false return means nothing to draw and leaves all outputs unwritten.
    if ((m == BlendAlpha || m == BlendAdd || m == BlendSubtract) && p == 0) return false;
    if (m == BlendAlpha && p == 255) m = BlendCopy;
    if (m != BlendCopy && m != BlendAlpha && m != BlendAdd && m != BlendSubtract && m != BlendMultiply &&
        m != BlendInvert && m != BlendMultiplyMean)
        return false;

    const std::uint32_t bright = state.DrawBright;
    params->Param = p;
    params->ProductRow = MemImgBlendTables.Product[p];
    params->DifferenceRow = MemImgBlendTables.Difference[p] + 255;
    params->BrightRow[0] = MemImgBlendTables.Product[(bright >> 16) & 0xFF];
    params->BrightRow[1] = MemImgBlendTables.Product[(bright >> 8) & 0xFF];
    params->BrightRow[2] = MemImgBlendTables.Product[bright & 0xFF];
    params->Threshold = state.ThresholdTable;
    params->Palette = source->Palette;
    params->Transparent = source->TransparentColor;
    *mode = m;
    *white = (bright & 0xFFFFFF) == 0xFFFFFF;
    return true;
}

} // namespace MemImgKernel

} // namespace VaVor
