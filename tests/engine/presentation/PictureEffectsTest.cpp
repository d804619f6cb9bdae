// Picture effects and image filters: each effect kind evaluated frame by frame against values
// worked out from the rules, the frame step, the reset, the range and copy operations, and the
// filters run on a private copy of the picture's image (invert by hand, a golden image of a
// filtered picture, removal, copies, and the filters kept across a save round trip).
#include "PictureTestSupport.h"

#include "data/GameIni.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"

#include <algorithm>
#include <cmath>

namespace {

using namespace PictureTest;
using VaGraphicsTest::ExpectMatchesGolden;

// A 16 x 16 picture: opaque red, green, blue and a colour 0x336699 in its quarters.
std::uint32_t EffectQuarters(int x, int y) {
    if (y < 8) return x < 8 ? 0xFFFF0000u : 0xFF00FF00u;
    return x < 8 ? 0xFF0000FFu : 0xFF336699u;
}

class PictureEffectsTest : public PictureFixture {
protected:
    void SetUp() override {
        PictureFixture::SetUp();
        WriteImage("Picture/q.png", 16, 16, EffectQuarters);
        savedSoftMode_ = g_GameIniSettings.SoftModeFlag;
        g_GameIniSettings.SoftModeFlag = 0;
    }
    void TearDown() override {
        g_GameIniSettings.SoftModeFlag = savedSoftMode_;
        PictureFixture::TearDown();
    }
    static Game_PictureEntry& ShowOne(std::int32_t n = 1) {
        Show(n, "Picture/q.png", 0, 0);
        return *Picture(n);
    }
    static PictureEffectValues Values(const Game_PictureEntry& p) {
        PictureEffectValues v;
        p.EvaluateEffects(v);
        return v;
    }
    // The layer drawn on a dark canvas.
    static VaGraphicsTest::Picture Drawn(int width = 20, int height = 20) {
        const int target = MakeTarget(width, height);
        VaVor::PaintBox(0, 0, width, height, VaVor::PackScreenColor(0x40, 0x40, 0x40), 1);
        DrawPictureLayer(0);
        return ReadGraph(target);
    }
    int savedSoftMode_ = 0;
};

// Tint units of a channel percentage step count, 2.55 per percent taken exactly.
std::int64_t TintOf(std::int64_t percentSteps) {
    return percentSteps * 255 / 100;
}

TEST_F(PictureEffectsTest, ColourEffectsFollowTheirFrames) {
    Game_PictureEntry& p = ShowOne();
    // Flash: red 200 % (c = 200), green -200 (c = 0), over 30 frames: 510 falling by 17 a frame.
    p.ApplyEffect(0, 200, -200, 0, 30);
    for (int frame = 0; frame <= 31; ++frame) {
        const std::int64_t left = std::max(30 - frame, 0);
        const PictureEffectValues v = Values(*Picture(1));
        EXPECT_EQ(v.ColourAdd[0], 2 * TintOf(100) * left / 30) << frame;
        EXPECT_EQ(v.ColourAdd[1], -2 * TintOf(100) * left / 30) << frame;
        EXPECT_EQ(v.ColourAdd[2], 0);
        Frames(1);
    }
    // Colour change to red 200 % over 10 frames: half-way 150 %, i.e. 2 x 50 x 2.55.
    Picture(1)->ApplyEffect(1, 200, 0, 0, 10);
    Frames(5);
    EXPECT_EQ(Values(*Picture(1)).ColourAdd[0], 255);
    Frames(5);
    EXPECT_EQ(Values(*Picture(1)).ColourAdd[0], 510);
    // A new change starts from the colour in force (each channel).
    Picture(1)->ApplyEffect(1, 0, 0, 0, 4);
    EXPECT_EQ(Picture(1)->Effect1.ColourStart, 200 * 65536 + 100 * 256 + 100);
    Picture(1)->ApplyEffect(25, 0, 0, 0, 0);

    // Pulse over 20 frames: rises to the full colour half-way and falls back.
    Picture(1)->ApplyEffect(17, 0, 0, 200, 20);
    const std::int32_t pulse[][2] = {{0, 0}, {5, 127}, {10, 255}, {15, 127}, {19, 25}, {20, 0}};
    int at = 0;
    for (const auto& c : pulse) {
        Frames(c[0] - at);
        at = c[0];
        EXPECT_EQ(Values(*Picture(1)).ColourAdd[2], c[1]) << c[0];
    }
    // A pulse of one frame has no half to rise over: it adds nothing (no division by zero); nor
    // do totals of 0 that only a damaged save holds.
    Picture(1)->ApplyEffect(17, 0, 0, 200, 1);
    EXPECT_EQ(Values(*Picture(1)).ColourAdd[2], 0);
    Picture(1)->Effect0 = {200 * 65536, 0, 3};
    Picture(1)->Effect4 = {4, 4, 4, 4, 200, 100, 0, 3};
    EXPECT_EQ(Values(*Picture(1)).ColourAdd[0], 3 * 510);
    EXPECT_EQ(Values(*Picture(1)).PointZoom, 200 - 100 * 3);
    Picture(1)->ApplyEffect(25, 0, 0, 0, 0);
    // Blink of period 4: mode 0 falls and rises again (|phase - 4| / 4), mode 1 falls and jumps.
    Picture(1)->ApplyEffect(5, 0, 200, 0, 4);
    std::vector<std::int32_t> mode0;
    for (int frame = 0; frame < 9; ++frame, Frames(1)) mode0.push_back(Values(*Picture(1)).ColourAdd[1]);
    EXPECT_EQ(mode0, (std::vector<std::int32_t>{510, 382, 255, 127, 0, 127, 255, 382, 510}));
    Picture(1)->ApplyEffect(6, 0, 200, 0, 4);
    std::vector<std::int32_t> mode1;
    for (int frame = 0; frame < 5; ++frame, Frames(1)) mode1.push_back(Values(*Picture(1)).ColourAdd[1]);
    EXPECT_EQ(mode1, (std::vector<std::int32_t>{510, 382, 255, 127, 510}));
}

TEST_F(PictureEffectsTest, OffsetsAndShakes) {
    Game_PictureEntry& p = ShowOne();
    // With no frames the offset applies at once and stays.
    p.ApplyEffect(2, 30, -8, 0, 0);
    Frames(3);
    EXPECT_EQ(Values(*Picture(1)).ShiftX, 30);
    EXPECT_EQ(Values(*Picture(1)).ShiftY, -8);
    // Over 10 frames from the offset in force.
    Picture(1)->ApplyEffect(2, 50, 2, 0, 10);
    Frames(5);
    EXPECT_EQ(Values(*Picture(1)).ShiftX, 40);
    EXPECT_EQ(Values(*Picture(1)).ShiftY, -3);
    Picture(1)->ApplyEffect(2, 0, 0, 0, 0);

    // Shake of amplitude 8 with a half period of 2, three times: a model stepped frame by frame.
    Picture(1)->ApplyEffect(3, 8, 0, 3, 2);
    std::int32_t count = 3, timer = 4;
    std::vector<std::int32_t> seen, expected;
    for (int frame = 0; frame < 16; ++frame) {
        std::int32_t dx = 0;
        if (count >= 1) {
            const int sign = count % 2 == 1 ? 1 : -1;
            dx = timer < 2 ? timer * 8 / 2 * sign : (8 - (timer - 2) * 8 / 2) * sign;
        }
        expected.push_back(dx);
        seen.push_back(Values(*Picture(1)).ShiftX);
        Frames(1);
        if (count > 0 && --timer < 1) {
            --count;
            timer = 4;
        }
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(seen.back(), 0);
    EXPECT_NE(std::count_if(seen.begin(), seen.end(), [](int v) { return v < 0; }), 0);
    // A count of 100,000 never stops.
    Picture(1)->ApplyEffect(3, 8, 0, 100000, 2);
    Frames(1000);
    EXPECT_GE(Picture(1)->Effect3.Count, 100000);
}

TEST_F(PictureEffectsTest, ZoomsAnglesOpacityAndTheRotationPoint) {
    Game_PictureEntry& p = ShowOne();
    // Zoom about a point at 100 % with none running: nothing changes.
    p.ApplyEffect(4, 10, 20, 100, 0);
    PictureEffectValues v = Values(*Picture(1));
    EXPECT_EQ(v.PointZoom, 100);
    EXPECT_EQ(v.PointX, 0);
    // To 200 % about (10, 20) over 10 frames: the point starts there; 150 % half-way.
    Picture(1)->ApplyEffect(4, 10, 20, 200, 10);
    Frames(5);
    v = Values(*Picture(1));
    EXPECT_EQ(v.PointZoom, 150);
    EXPECT_EQ(v.PointX, 10);
    EXPECT_EQ(v.PointY, 20);
    Picture(1)->ApplyEffect(25, 0, 0, 0, 0);

    // Zoom pulse of 50 % and 20 % over a period of 4 with 3 frames of rest.
    Picture(1)->ApplyEffect(7, 50, 20, 3, 4);
    std::vector<std::int32_t> pulse;
    for (int frame = 0; frame < 13; ++frame, Frames(1)) pulse.push_back(Values(*Picture(1)).ZoomAddX);
    EXPECT_EQ(pulse, (std::vector<std::int32_t>{0, 12, 25, 37, 50, 37, 25, 12, 0, 0, 0, 0, 12}));
    Picture(1)->ApplyEffect(25, 0, 0, 0, 0);

    // Zoom factor, extra angle and opacity take effect once the frame update marks them active.
    Picture(1)->ApplyEffect(12, 200, 50, 0, 0);
    Picture(1)->ApplyEffect(13, 1800, 0, 0, 0);
    Picture(1)->ApplyEffect(14, -55, 0, 0, 0);
    Frames(1);
    v = Values(*Picture(1));
    EXPECT_EQ(v.ZoomFactorX, 200);
    EXPECT_EQ(v.ZoomFactorY, 50);
    EXPECT_EQ(v.AngleAdd, 1800);
    EXPECT_EQ(v.OpacityAdd, -55);
    // The rotation point (10, 5) turned by half a turn and scaled by the zooms 200 % and 50 %:
    // dx = -(10 x 200) / 100, dy = -(5 x 50) / 100 toward zero.
    Picture(1)->ApplyEffect(11, 10, 5, 0, 0);
    Frames(1);
    v = Values(*Picture(1));
    EXPECT_EQ(v.PivotX, -20);
    EXPECT_EQ(v.PivotY, -2);

    // The reset returns every group to its default and keeps the filters.
    Picture(1)->Filters.push_back({3, 0, 0, 0, 0});
    Picture(1)->ApplyEffect(25, 0, 0, 0, 0);
    Frames(1);
    v = Values(*Picture(1));
    const PictureEffectValues neutral;
    EXPECT_EQ(v.ZoomFactorX, neutral.ZoomFactorX);
    EXPECT_EQ(v.AngleAdd, 0);
    EXPECT_EQ(v.PivotY, 0);
    EXPECT_EQ(v.ColourAdd, neutral.ColourAdd);
    EXPECT_EQ(Picture(1)->Effect1.ColourTarget, PictureNeutralColour);
    EXPECT_EQ(Picture(1)->Filters.size(), 1u);
}

TEST_F(PictureEffectsTest, FramesAreCountedInFrameSteps) {
    g_FrameTicks = 2;
    Game_PictureEntry& p = ShowOne();
    p.ApplyEffect(0, 200, 0, 0, 10);
    EXPECT_EQ(p.Effect0.Total, 5);
    p.ApplyEffect(7, 10, 10, 0, 1);
    EXPECT_EQ(p.Effect7.Period, 1);
    // Pattern animation: first, last, interval and mode by kind.
    const std::int32_t kinds[][2] = {{8, 0}, {9, 1}, {10, 2}};
    for (const auto& k : kinds) {
        p.ApplyEffect(k[0], 2, 4, 0, 6);
        EXPECT_EQ(p.PatternAnimation.Mode, k[1]);
        EXPECT_EQ(p.PatternAnimation.Interval, 3);
        EXPECT_EQ(p.PatternAnimation.Current, 2);
        EXPECT_EQ(p.PatternAnimation.Last, 4);
    }
}

TEST_F(PictureEffectsTest, RangesCopiesAndMaskUse) {
    for (std::int32_t n : {1, 5, 11, 20}) ShowOne(n);
    ApplyPictureEffectRange(4, 12, 2, 7, 0, 0, 0);
    for (std::int32_t n : {1, 5, 11, 20})
        EXPECT_EQ(Picture(n)->Effect2.ATarget, n >= 4 && n <= 12 ? 7 : 0) << n;
    ApplyPictureEffectRange(1, 11, 1001, 0, 0, 0, 0);
    ApplyPictureEffectRange(5, 5, 1002, 0, 0, 0, 0);
    EXPECT_EQ(Picture(1)->MaskFlag, 1);
    EXPECT_EQ(Picture(5)->MaskFlag, 0);
    EXPECT_EQ(Picture(20)->MaskFlag, 0);

    // Picture 5 copied to 10..12: 11 is replaced (its old entry erased behind the copy).
    Picture(5)->ApplyEffect(0, 100, 0, 0, 8);
    ApplyPictureEffectRange(10, 12, 15, 5, 0, 0, 0);
    Frames(1);
    std::vector<std::int32_t> numbers;
    for (const Game_PictureEntry& p : g_PictureList.Entries) numbers.push_back(p.Number);
    EXPECT_EQ(numbers, (std::vector<std::int32_t>{1, 5, 10, 11, 12, 20}));
    for (std::int32_t n : {10, 11, 12}) {
        EXPECT_EQ(Picture(n)->Effect2.ATarget, 7) << n;
        EXPECT_EQ(Picture(n)->Effect0.Remaining, 7) << n;
        EXPECT_EQ(Picture(n)->Image, Picture(5)->Image) << n;
    }
    // Copy and erase the source; a missing source copies nothing.
    ApplyPictureEffectRange(30, 30, 16, 20, 0, 0, 0);
    ApplyPictureEffectRange(40, 41, 15, 99, 0, 0, 0);
    Frames(1);
    EXPECT_EQ(Picture(20), nullptr);
    ASSERT_NE(Picture(30), nullptr);
    EXPECT_GT(Picture(30)->Image, 0);
    EXPECT_EQ(Picture(40), nullptr);
    // A range far beyond what the list holds stops at its limit, reported.
    g_Reports.clear();
    ApplyPictureEffectRange(1000, 2147483647, 15, 1, 0, 0, 0);
    EXPECT_EQ(g_PictureList.Count(), PictureListLimit);
    EXPECT_EQ(g_Reports.size(), 1u);
}

TEST_F(PictureEffectsTest, FiltersChangeOnlyThePicturesOwnCopy) {
    ShowOne(1);
    Show(2, "Picture/q.png", 20, 0);
    const std::int32_t shared = Picture(1)->Image;
    // Invert, worked by hand: 0x336699 becomes 0xCC9966.
    Picture(1)->ApplyEffect(24, 0, 0, 0, 0);
    EXPECT_NE(Picture(1)->FilteredImage, -1);
    EXPECT_EQ(Picture(1)->UnfilteredImage, shared);
    EXPECT_EQ(Picture(1)->Filters, (std::vector<std::vector<std::int32_t>>{{3, 0, 0, 0, 0}}));
    VaGraphicsTest::Picture frame = Drawn(40, 20);
    EXPECT_EQ(frame.At(12, 12), 0xCC9966u);
    EXPECT_EQ(frame.At(3, 3), 0x00FFFFu);
    // Picture 2 shows the same image, untouched.
    EXPECT_EQ(frame.At(32, 12), 0x336699u);
    EXPECT_EQ(Picture(2)->Image, shared);
    // Twice inverted: the first colours again, with two entries.
    Picture(1)->ApplyEffect(24, 0, 0, 0, 0);
    EXPECT_EQ(Picture(1)->Filters.size(), 2u);
    EXPECT_EQ(Drawn(40, 20).At(12, 12), 0x336699u);
    // Kind 27 returns to the shared image and cells and empties the list.
    Picture(1)->ApplyEffect(27, 0, 0, 0, 0);
    EXPECT_EQ(Picture(1)->Image, shared);
    EXPECT_EQ(Picture(1)->FilteredImage, -1);
    EXPECT_TRUE(Picture(1)->Filters.empty());
    EXPECT_EQ(Picture(1)->Cells.size(), 1u);

    // Shapes and string pictures take no filter.
    ShowPictureRange(3, 3, "<SQUARE>", 16, 16, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, PictureNeutralColour, 0,
                     false, true);
    Picture(3)->ApplyEffect(24, 0, 0, 0, 0);
    EXPECT_TRUE(Picture(3)->Filters.empty());
    EXPECT_EQ(Picture(3)->FilteredImage, -1);
}

TEST_F(PictureEffectsTest, GoldenFilteredPictures) {
    // Hue turned by 180 degrees, blurred, inverted and levelled copies of the same picture.
    const std::int32_t filters[][4] = {{21, 180, 0, 0}, {23, 4, 0, 0}, {24, 0, 0, 0}, {26, 0, 255, 128}};
    int n = 1;
    for (const auto& f : filters) {
        Show(n, "Picture/q.png", 2 + 18 * (n - 1), 2);
        Picture(n)->ApplyEffect(f[0], f[1], f[2], f[3], f[0] == 26 ? 255 : 0);
        ++n;
    }
    const VaGraphicsTest::Picture frame = Drawn(74, 20);
    ExpectMatchesGolden(frame, "picture_filtered");
    // By hand: red turned half a hue circle is cyan at the lightness (255 + 0) >> 1 = 127, each
    // full channel 2 x 127 x 255 >> 8 = 253; inverted blue is yellow; the level maps 0..255 onto
    // 128..255 as (v x 127 + 128 x 256) >> 8, so 0 gives 128 and 255 gives 254.
    EXPECT_EQ(frame.At(4, 4), 0x00FDFDu);
    EXPECT_EQ(frame.At(40, 12), 0xFFFF00u);
    EXPECT_EQ(frame.At(58, 4), 0xFE8080u);
}

TEST_F(PictureEffectsTest, CopiesFilterTheirOwnImage) {
    ShowOne(1);
    Picture(1)->ApplyEffect(24, 0, 0, 0, 0);
    const std::int32_t sourceCopy = Picture(1)->FilteredImage;
    // Copied and the source erased: the copy keeps an inverted image of its own.
    ApplyPictureEffectRange(2, 2, 16, 1, 0, 0, 0);
    Frames(1);
    ASSERT_NE(Picture(2), nullptr);
    EXPECT_NE(Picture(2)->FilteredImage, -1);
    EXPECT_NE(Picture(2)->FilteredImage, sourceCopy);
    EXPECT_EQ(Picture(2)->Filters.size(), 1u);
    EXPECT_EQ(Drawn().At(12, 12), 0xCC9966u);
}

TEST_F(PictureEffectsTest, FiltersSurviveASaveRoundTrip) {
    ShowOne(1);
    Picture(1)->ApplyEffect(24, 0, 0, 0, 0);
    Picture(1)->ApplyEffect(2, 3, 4, 0, 8);
    const std::vector<std::uint8_t> written =
        SaveLayout::Written([](SaveDataStream& s) { WritePicturesToSave(g_PictureList, s); });
    g_PictureList.FreeImageCache(true);
    SaveDataStream stream = SaveLayout::ReaderOver(written, 140);
    ASSERT_TRUE(ReadPicturesFromSave(g_PictureList, true, stream));
    ASSERT_NE(Picture(1), nullptr);
    EXPECT_EQ(Picture(1)->Filters, (std::vector<std::vector<std::int32_t>>{{3, 0, 0, 0, 0}}));
    EXPECT_NE(Picture(1)->FilteredImage, -1);
    EXPECT_EQ(Picture(1)->Effect2.Remaining, 8);
    EXPECT_EQ(Picture(1)->Effect2.BTarget, 4);
    EXPECT_EQ(SaveLayout::Written([](SaveDataStream& s) { WritePicturesToSave(g_PictureList, s); }), written);
    Picture(1)->ApplyEffect(25, 0, 0, 0, 0);
    EXPECT_EQ(Drawn().At(12, 12), 0xCC9966u);
}

TEST_F(PictureEffectsTest, SoftwareModeFiltersAPrivateReload) {
    g_GameIniSettings.SoftModeFlag = 1;
    ShowOne(1);
    const std::int32_t shared = Picture(1)->Image;
    Picture(1)->ApplyEffect(24, 0, 0, 0, 0);
    EXPECT_NE(Picture(1)->Image, shared);
    EXPECT_EQ(Picture(1)->FilteredImage, Picture(1)->Image);
    EXPECT_EQ(Drawn().At(12, 12), 0xCC9966u);
    Picture(1)->ApplyEffect(27, 0, 0, 0, 0);
    EXPECT_EQ(Picture(1)->Image, shared);
    EXPECT_EQ(Drawn().At(12, 12), 0x336699u);
}

} // namespace
