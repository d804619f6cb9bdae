// Texture formats and creation settings: the format id of a description, the
// division of one axis into texture pieces, the format records and mip sizes.
#include "VaGraphics.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace VaVor;

// Starts from a zeroed description and sets only the listed bytes, so a byte that a case leaves
// out counts as 0.
TEXFORMATDESC Desc(std::initializer_list<std::pair<int, int>> bytes) {
    TEXFORMATDESC d{};
    for (const auto& [index, value] : bytes) d.Byte[index] = static_cast<std::uint8_t>(value);
    return d;
}

TEST(TexFormat, IdOfEachKindOfDescription) {
    // At 16 colour bits the plain, alpha and colour-key ids are 6, 8 and 10, and at 32 bits each
    // is one higher. The block-kind row also sets 32 colour bits and still expects 12, so the
    // block kind decides before the colour depth does.
    const struct {
        TEXFORMATDESC D;
        int Id;
    } cases[] = {
        {Desc({{TexColorBits, 16}}), 6},
        {Desc({{TexColorBits, 16}, {TexAlpha, 1}}), 8},
        {Desc({{TexColorBits, 16}, {TexColorKey, 1}}), 10},
        {Desc({{TexColorBits, 32}}), 7},
        {Desc({{TexColorBits, 32}, {TexAlpha, 1}}), 9},
        {Desc({{TexColorBits, 32}, {TexColorKey, 1}}), 11},
        {Desc({{TexColorBits, 16}, {TexRenderTarget, 1}}), 35},
        {Desc({{TexColorBits, 32}, {TexRenderTarget, 1}}), 36},
        {Desc({{TexColorBits, 32}, {TexRenderTarget, 1}, {TexAlpha, 1}}), 37},
        {Desc({{TexColorBits, 8}}), 1},
        {Desc({{TexColorBits, 8}, {TexAlpha, 1}}), 3},
        {Desc({{TexColorBits, 4}, {TexColorKey, 1}}), 4},
        {Desc({{TexBlockKind, 1}, {TexColorBits, 32}}), 12},
        {Desc({{TexBlockKind, 7}}), 18},
        {Desc({{TexChannelCount, 1}, {TexChannelBits, 8}}), 27},
        {Desc({{TexChannelCount, 1}, {TexChannelBits, 16}, {TexFloat, 1}}), 29},
        {Desc({{TexChannelCount, 1}, {TexChannelBits, 32}, {TexFloat, 1}, {TexRenderTarget, 1}}), 44},
        {Desc({{TexChannelCount, 2}, {TexChannelBits, 8}, {TexRenderTarget, 1}}), 45},
        {Desc({{TexChannelCount, 2}, {TexColorBits, 64}, {TexFloat, 1}}), 34},
        {Desc({{TexChannelCount, 4}, {TexChannelBits, 16}, {TexColorBits, 64}}), 24},
        {Desc({{TexChannelCount, 4}, {TexChannelBits, 32}, {TexColorBits, 128}, {TexFloat, 1}}), 26},
        {Desc({{TexColorBits, 128}, {TexFloat, 1}, {TexRenderTarget, 1}}), 40},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseTexFormatId(&c.D), c.Id) << c.Id;
}

TEST(TexFormat, FormatRecordsAndTheirEnd) {
    // Ids outside the table, above or below, give null. The ids further down are dereferenced
    // unchecked and so must have a readable entry.
    EXPECT_EQ(GetTexFormatColorFormat(49), nullptr);
    EXPECT_EQ(GetTexFormatColorFormat(-1), nullptr);
    // 0xF800 is the top five bits of a 16-bit pixel, 0xF000 the top four.
    EXPECT_EQ(GetTexFormatColorFormat(6)->RedMask, 0xF800u);
    EXPECT_EQ(GetTexFormatColorFormat(8)->AlphaMask, 0xF000u);
    EXPECT_EQ(GetTexFormatColorFormat(12)->Kind, 1);
    EXPECT_EQ(GetTexFormatColorFormat(12)->ColorBitDepth, 4);
    EXPECT_EQ(GetTexFormatColorFormat(13)->ColorBitDepth, 8);
    EXPECT_EQ(GetTexFormatColorFormat(0)->BytesPerPixel, 0); // palette ids have no record
    // Compares addresses, so the lookup by properties has to return the table's own entry and not
    // an equal copy.
    EXPECT_EQ(GetTexColorFormatFor(1, 0, 1, 0), GetTexFormatColorFormat(9));
}

TEST(TexFormat, PiecesAlongOneAxis) {
    const GRAPHSYS saved = GraphSys;
    // With a maximum of 256, 1000 takes three full pieces (768), and the last 232 fit a fourth
    // 256. With Block set, 13 grows to 16 and 2 to 4. The last row leaves 600 - 512 = 88, then 24
    // after the 64, then 8 after the 16.
    const struct {
        int Size, Max, PowerOfTwo, PreferOne, Block;
        std::vector<int> Pieces;
    } cases[] = {
        {300, 2048, 1, 1, 0, {512}},
        {1000, 256, 0, 1, 0, {256, 256, 256, 256}},
        {13, 2048, 0, 1, 1, {16}},
        {256, 256, 1, 1, 0, {256}},
        {1, 2048, 1, 1, 0, {1}},
        {2, 2048, 1, 1, 1, {4}},
        {600, 256, 0, 0, 0, {256, 256, 64, 16, 8}}, // each remainder halves the step down
    };
    for (const auto& c : cases) {
        GraphSys.MaxTextureSize = c.Max;
        GraphSys.PowerOfTwoOnly = c.PowerOfTwo;
        GraphSys.ScreenWidth = 0;
        int out[MaxTexturePieces];
        const int n = ListTexturePieceSizes(c.Size, out, c.PreferOne, 0, 0, c.Block);
        // A negative result becomes an empty list, so a refusal fails the comparison instead of
        // building a vector from a reversed range.
        EXPECT_EQ(std::vector<int>(out, out + (n > 0 ? n : 0)), c.Pieces) << c.Size << " max " << c.Max;
    }
    // More than the table holds is refused.
    GraphSys.MaxTextureSize = 1;
    int out[MaxTexturePieces];
    GraphSys.PowerOfTwoOnly = 1;
    EXPECT_LT(ListTexturePieceSizes(1000, out, 0, 0, 1, 0), 0);
    // The checks above are EXPECT, which carries on after a failure, so these global values are
    // put back even then.
    GraphSys.MaxTextureSize = saved.MaxTextureSize;
    GraphSys.PowerOfTwoOnly = saved.PowerOfTwoOnly;
    GraphSys.ScreenWidth = saved.ScreenWidth;
}

TEST(TexFormat, SoftwareDescriptionAndMipSizes) {
    const int hardware = GraphSys.HardwareReady;
    GraphSys.HardwareReady = 0;
    GRAPHSETUPOPTIONS s{};
    s.ColorBitDepth = 32;
    s.ColorKeyAlpha = 1;
    // Left uninitialised, so each byte checked below has to be written by FillTexFormatDesc.
    TEXFORMATDESC d;
    FillTexFormatDesc(&d, &s, 10, 10, 1, 0, 0, 3, -1);
    EXPECT_EQ(d.Byte[TexHardware], 0);
    EXPECT_EQ(d.Byte[TexSystemMemory], 1);
    EXPECT_EQ(d.Byte[TexRenderTarget], 1);
    EXPECT_EQ(d.Byte[TexBlockKind], 0);
    EXPECT_EQ(d.Byte[TexColorBits], 32);
    EXPECT_EQ(d.Byte[TexAlpha], 1);
    EXPECT_EQ(d.Byte[TexColorKey], 0);
    // A mip count of -1 asks for the whole chain down to 1x1. The shorter side stays at 1, so the
    // longer one sets the count.
    s.MipCount = -1;
    GraphSys.HardwareReady = 1;
    FillTexFormatDesc(&d, &s, 8, 2, 0, 0, 0, 0, -1);
    EXPECT_EQ(d.Byte[TexMipCount], 4); // 8x2, 4x1, 2x1, 1x1
    GraphSys.HardwareReady = hardware;
    int w = 0, h = 0;
    // 13 halves to 6, 3, 1, while 2 reaches 1 at the first level and is held there instead of
    // falling to 0.
    ComputeMipLevelSize(13, 2, 3, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
    ComputeMipLevelSize(13, 40, 2, &w, nullptr);
    EXPECT_EQ(w, 3);
}

} // namespace
