// Mask screens: mask images loaded from files, stamped in each mode, filled,
// and the draw hooks that keep the target wherever the mask holds a non-zero byte.
#include "VaGraphicsTestSupport.h"

namespace VaGraphicsTest {
namespace {

class MaskTest : public GraphicsTest {
protected:
    // A grey picture written as PNG and loaded as a mask: value(x, y) is the grey level.
    template <class Value> static int LoadMask(int width, int height, Value value) {
        Picture p;
        p.Width = width;
        p.Height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t v = value(x, y) & 0xFF;
                p.Pixels.push_back(v << 16 | v << 8 | v);
            }
        const std::string path = (std::filesystem::current_path() / "mask.png").string();
        EXPECT_TRUE(WritePng(path, p));
        return LoadMaskImage(path.c_str());
    }
    static std::uint8_t MaskByte(int x, int y) {
        return MaskScreen.Bytes[static_cast<std::ptrdiff_t>(y) * MaskScreen.Pitch + x];
    }
};

TEST_F(MaskTest, LoadedMaskTakesEachPixelsBlueLevel) {
    const int mask = LoadMask(5, 3, [](int x, int y) { return x * 40 + y; });
    ASSERT_GE(mask, 0);
    int w = 0, h = 0;
    EXPECT_EQ(MeasureMask(&w, &h, mask), 0);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    const MASKREC* record = reinterpret_cast<const MASKREC*>(GetResRecord(mask));
    EXPECT_EQ(record->Pitch, 8);
    EXPECT_EQ(record->Bytes[2 * 8 + 4], 162);
    EXPECT_EQ(DiscardMask(mask), 0);
    EXPECT_EQ(MeasureMask(&w, &h, mask), -1);
    EXPECT_EQ(LoadMaskImage("no_such_mask.png"), -1);
    // Loaded on a loading thread, the mask is complete at its first use.
    const std::string path = (std::filesystem::current_path() / "mask.png").string();
    SetUseAsyncLoad(1);
    const int later = LoadMaskImage(path.c_str());
    const int missing = LoadMaskImage("no_such_mask.png");
    SetUseAsyncLoad(0);
    ASSERT_GE(later, 0);
    EXPECT_EQ(MeasureMask(&w, &h, later), 0);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(MeasureMask(&w, &h, missing), -1);
}

TEST_F(MaskTest, StampModesAndTheirClipping) {
    ASSERT_EQ(CreateMaskLayer(), 0);
    const int checker = LoadMask(8, 8, [](int x, int y) { return (x + y) % 2 ? 0xF0 : 0x0F; });
    const int zero = LoadMask(4, 4, [](int, int) { return 0; });
    FillMaskLayer(0);
    SetClipArea(0, 0, 20, 20);
    EXPECT_EQ(StampMask(16, 2, checker, 2), 0); // copy, cut at the draw area's right edge
    EXPECT_EQ(MaskByte(16, 2), 0x0F);
    EXPECT_EQ(MaskByte(19, 2), 0xF0);
    EXPECT_EQ(MaskByte(20, 2), 0);
    FillMaskLayer(1);
    EXPECT_EQ(StampMask(0, 0, checker, 0), 0); // AND
    EXPECT_EQ(MaskByte(0, 0), 0x0F);
    EXPECT_EQ(MaskByte(1, 0), 0xF0);
    EXPECT_EQ(StampMask(0, 0, checker, 1), 0); // OR of a checker with itself
    EXPECT_EQ(MaskByte(1, 0), 0xF0);
    EXPECT_EQ(StampMask(2, 2, zero, 0), 0); // AND with zeros clears the covered part
    EXPECT_EQ(MaskByte(3, 3), 0);
    EXPECT_EQ(MaskByte(6, 6), 0x0F);
    EXPECT_EQ(StampMask(0, 0, checker, 3), 0); // any other mode changes nothing
    EXPECT_EQ(MaskByte(3, 3), 0);
    EXPECT_EQ(StampMask(0, 0, -1, 2), -1);
}

TEST_F(MaskTest, MaskedDrawingKeepsTheTargetWhereTheMaskIsSet) {
    ASSERT_EQ(CreateMaskLayer(), 0);
    const int stripes = LoadMask(64, 48, [](int x, int) { return (x / 8) % 2 ? 255 : 0; });
    const int disc = LoadMask(
        24, 24, [](int x, int y) { return (x - 12) * (x - 12) + (y - 12) * (y - 12) < 100 ? 255 : 0; });
    SetBackgroundColour(30, 30, 60);
    WipeDrawTarget(nullptr);
    FillMaskLayer(0);
    StampMask(0, 0, stripes, 2);
    StampMask(20, 12, disc, 1);
    const unsigned int yellow = PackScreenColor(250, 220, 40);
    ChooseBlendMode(0, 255);
    PaintBox(4, 4, 60, 44, yellow, 1);
    ChooseBlendMode(1, 128);
    PaintCircle(32, 24, 14, PackScreenColor(40, 200, 250), 1);
    SetMaskLayerActive(0);
    PaintLine(0, 47, 64, 47, PackScreenColor(255, 255, 255)); // unmasked
    const RECT area{0, 0, 64, 48};
    BASEIMAGE mapped;
    ASSERT_EQ(ReadDrawTargetPixels(&area, &mapped, DrawTargetBackScreen, 0, 0, 1, 0), 0);
    Picture picture;
    picture.Width = 64;
    picture.Height = 48;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            std::uint32_t v;
            std::memcpy(&v, static_cast<unsigned char*>(mapped.Pixels) + y * mapped.Pitch + x * 4, 4);
            picture.Pixels.push_back(v & 0xFFFFFF);
        }
    EndDrawTargetPixelAccess();
    ExpectMatchesGolden(picture, "mask_stamps");
    EXPECT_EQ(picture.At(10, 10), 0x1E1E3Cu); // mask set: the wiped ground
    EXPECT_NE(picture.At(4, 10), 0x1E1E3Cu);  // mask clear: drawn
}

TEST_F(MaskTest, FilledMaskKeepsTheTargetAndEmptyMaskChangesNothing) {
    const int target = MakeTarget(16, 16);
    ASSERT_EQ(CreateMaskLayer(), 0);
    FillMaskLayer(1);
    PaintBox(0, 0, 16, 16, PackScreenColor(255, 0, 0), 1);
    for (std::uint32_t p : ReadGraph(target).Pixels) EXPECT_EQ(p & 0xFFFFFF, 0u);
    FillMaskLayer(0);
    PaintBox(0, 0, 16, 16, PackScreenColor(255, 0, 0), 1);
    for (std::uint32_t p : ReadGraph(target).Pixels) EXPECT_EQ(p & 0xFFFFFF, 0xFF0000u);
    // Without a mask screen, filling fails and stamping does nothing.
    DropMaskLayer();
    EXPECT_EQ(FillMaskLayer(1), -1);
}

TEST_F(MaskTest, LargerTargetGrowsTheMaskScreenKeepingItsContent) {
    ASSERT_EQ(CreateMaskLayer(), 0);
    const int dot = LoadMask(1, 1, [](int, int) { return 77; });
    StampMask(5, 5, dot, 2);
    const int large = CreateRenderTargetGraph(800, 500, 0);
    ASSERT_EQ(SelectDrawTarget(large), 0);
    EXPECT_EQ(MaskScreen.Width, 800);
    EXPECT_EQ(MaskScreen.Height, 500);
    EXPECT_EQ(MaskByte(5, 5), 77);
    SelectDrawTarget(MakeTarget(10, 10));
    EXPECT_EQ(MaskScreen.Width, 800);
    EXPECT_EQ(ReadMaskLayerActive(), 1);
}

TEST_F(MaskTest, NestedHooksSaveAndApplyOnce) {
    const int target = MakeTarget(8, 8);
    ASSERT_EQ(CreateMaskLayer(), 0);
    FillMaskLayer(1);
    PrepareMaskBeforeDraw(0, 0, 8, 8);
    PaintBox(0, 0, 8, 8, PackScreenColor(0, 255, 0), 1); // an inner pair of its own
    EXPECT_EQ(MaskScreen.Nesting, 1);
    ApplyMaskAfterDraw(0, 0, 8, 8);
    EXPECT_EQ(MaskScreen.Nesting, 0);
    for (std::uint32_t p : ReadGraph(target).Pixels) EXPECT_EQ(p & 0xFFFFFF, 0u);
}

} // namespace
} // namespace VaGraphicsTest
