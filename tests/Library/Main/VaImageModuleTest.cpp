/*
 * Checks that the image module answers 0 to a start or stop that changes its state and -1 to a
 * repeated one, then reads the lookup tables that pixel conversions share. The first test ends
 * with the module started.
 */
#include "VaImage.h"

#include "VaImageTestUtil.h"

#include <gtest/gtest.h>

using namespace VaVor;

TEST(VaImageModule, StartsOnceAndStopsOnce) {
    StartBaseImageModule(); // whatever state an earlier test left
    EXPECT_EQ(StartBaseImageModule(), -1);
    EXPECT_EQ(StopBaseImageModule(), 0);
    EXPECT_EQ(StopBaseImageModule(), -1);
    EXPECT_EQ(StartBaseImageModule(), 0);
}

TEST(VaImageModule, SharedTables) {
    VaVorTest::EnsureImageModule();
    EXPECT_EQ(ClampToByteTable[-512], 0);
    EXPECT_EQ(ClampToByteTable[-1], 0);
    EXPECT_EQ(ClampToByteTable[0], 0);
    EXPECT_EQ(ClampToByteTable[200], 200);
    EXPECT_EQ(ClampToByteTable[300], 255);
    EXPECT_EQ(ClampToByteTable[767], 255);

    // Premultiply rounds 128 * 128 / 255 = 64.25 to 64. Unpremultiply takes colour, then alpha: 64
    // * 255 / 128 = 127.5 drops to 127, 510 saturates at 255, and zero alpha gives 0.
    EXPECT_EQ(PremultiplyTable[255][128], 128);
    EXPECT_EQ(PremultiplyTable[128][128], 64);
    EXPECT_EQ(UnpremultiplyTable[64][128], 127);
    EXPECT_EQ(UnpremultiplyTable[200][100], 255);
    EXPECT_EQ(UnpremultiplyTable[5][0], 0);

    const YUVTORGBTABLES& t = YuvToRgbTables;
    EXPECT_EQ(t.Luma[16], 0);
    // Chroma entries are the coefficient, scaled by 2^14, times the index less 128.
    EXPECT_EQ(t.RedFromV[0], 26148 * -128);
    EXPECT_EQ(t.GreenFromU[255], -6406 * 127);
    EXPECT_EQ(t.GreenFromV[255], -13320 * 127);
    EXPECT_EQ(t.BlueFromU[0], 33062 * -128);
    // Video-range white becomes 254 in every channel.
    const int y = 235, u = 128, v = 128;
    EXPECT_EQ(ClampToByteTable[(t.Luma[y] + t.RedFromV[v]) >> 14], 254);
    EXPECT_EQ(ClampToByteTable[(t.Luma[y] + t.GreenFromU[u] + t.GreenFromV[v]) >> 14], 254);
    EXPECT_EQ(ClampToByteTable[(t.Luma[y] + t.BlueFromU[u]) >> 14], 254);
    // The extremes stay inside the clamp table.
    EXPECT_GE((t.Luma[0] + t.GreenFromU[255] + t.GreenFromV[255]) >> 14, -512);
    EXPECT_LE((t.Luma[255] + t.BlueFromU[255]) >> 14, 767);
}
