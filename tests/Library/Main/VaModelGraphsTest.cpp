// The model system's own graphs on the started library: made once on first use, with the pixels of
// the toon bands, the grey ramp and the white and black stand-ins for missing textures, and dropped
// (their globals back at -1) at a graphics rebuild.
#include "VaGraphicsTestSupport.h"
#include "VaModelMesh.h"

namespace VaGraphicsTest {
namespace {

class ModelGraphs : public GraphicsTest {};

TEST_F(ModelGraphs, ToonAndGradationGraphsAreMadeOnceAndDroppedAtARebuild) {
    const int before = CountGraphHandles();
    EXPECT_EQ(GetDefaultToonGraph(0), -1);
    EXPECT_EQ(GetDefaultToonGraph(-3), -1);
    EXPECT_EQ(CountGraphHandles(), before);

    const int toon = GetDefaultToonGraph(-1);
    ASSERT_GE(toon, 0);
    EXPECT_EQ(GetDefaultToonGraph(-1), toon);
    const int ramp = GetDefaultToonGraph(-2);
    ASSERT_GE(ramp, 0);
    EXPECT_EQ(GetDefaultToonGraph(-2), ramp);
    EXPECT_EQ(CountGraphHandles(), before + 2);

    const Picture bands = ReadGraph(toon);
    const Picture grey = ReadGraph(ramp);
    ASSERT_EQ(bands.Width, 256);
    ASSERT_EQ(bands.Height, 8);
    ASSERT_EQ(grey.Width, 256);
    ASSERT_EQ(grey.Height, 8);
    const std::uint32_t levels[4] = {0x00, 0x55, 0xAA, 0xFF};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 256; ++x) {
            ASSERT_EQ(bands.At(x, y), levels[x / 64] * 0x10101u) << x << "," << y;
            ASSERT_EQ(grey.At(x, y), static_cast<std::uint32_t>(x) * 0x10101u) << x << "," << y;
        }

    // A rebuild deletes both; the globals read -1 and the next use makes them again.
    DropRebuildGraphs();
    EXPECT_EQ(ModelSystem.DefaultToonGraph, -1);
    EXPECT_EQ(ModelSystem.GradationGraph, -1);
    EXPECT_EQ(CountGraphHandles(), before);
    EXPECT_GE(GetDefaultToonGraph(-1), 0);
    EXPECT_EQ(CountGraphHandles(), before + 1);
}

TEST_F(ModelGraphs, NoTextureGraphsAreWhiteAndBlackAndMadeOnce) {
    const int before = CountGraphHandles();
    ASSERT_EQ(MakeModelNoTextureGraphs(), 0);
    ASSERT_GE(ModelSystem.NoTextureGraph, 0);
    ASSERT_GE(ModelSystem.NoTextureBlackGraph, 0);
    const Picture white = ReadGraph(ModelSystem.NoTextureGraph);
    const Picture black = ReadGraph(ModelSystem.NoTextureBlackGraph);
    ASSERT_EQ(white.Width * white.Height, 64);
    ASSERT_EQ(black.Width * black.Height, 64);
    for (std::uint32_t pixel : white.Pixels) EXPECT_EQ(pixel & 0xFFFFFFu, 0xFFFFFFu);
    for (std::uint32_t pixel : black.Pixels) EXPECT_EQ(pixel & 0xFFFFFFu, 0u);
    // Both exist: nothing more is made.
    EXPECT_EQ(MakeModelNoTextureGraphs(), 0);
    EXPECT_EQ(CountGraphHandles(), before + 2);
    DiscardGraph(ModelSystem.NoTextureGraph);
    EXPECT_EQ(ModelSystem.NoTextureGraph, -1);
    DiscardGraph(ModelSystem.NoTextureBlackGraph);
}

} // namespace
} // namespace VaGraphicsTest
