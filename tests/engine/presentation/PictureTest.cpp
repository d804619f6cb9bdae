// Showing, moving, erasing and the frame update of pictures: the tween rule, anchors, divisions,
// shapes, cut rectangles, patterns, delays, keep values, relative moves, the pattern animation
// and the information query, on images written into a fresh data folder.
#include "PictureTestSupport.h"

#include "frame/InputPolling.h"

#include <cmath>

namespace {

using namespace PictureTest;

// The value in force, straight from the rule: start + (target - start) x elapsed / total, written
// as target + (start - target) x left / total with the product truncated toward zero.
long long ModelTween(long long target, long long start, long long left, long long total) {
    // A finished tween may have -1 left, which counts as 0 and gives the target. A total below 1
    // counts as 1, so that a record without a duration does not divide by zero.
    left = left < 0 ? 0 : left;
    total = total < 1 ? 1 : total;
    const long long product = (start - target) * left;
    // The truncation favours the target. From 0 to 255 with 5 of 10 left the product is -1275, the
    // quotient -127 and the value 128; from 255 to 0 the quotient is 127 and so is the value.
    const long long quotient = product >= 0 ? product / total : -((-product) / total);
    return target + quotient;
}

// Runs the same numbers through opacity and angle, which are whole numbers, and through x, which
// is a double and keeps its fraction. The cases cover falling and negative values, a count of -1,
// a total of 0 and a tween that has not moved yet: 7 of 7 left gives the start, -300.
TEST(PictureRecord, TweenRuleTruncatesTowardZero) {
    const struct {
        std::int32_t Total, Left, Start, Target;
    } cases[] = {{10, 5, 0, 255}, {10, 5, 255, 0}, {3, 1, 0, 10}, {3, 2, 10, -7},
                 {30, 0, 0, 255}, {30, -1, 9, 4},  {0, 0, 9, 4},  {7, 7, -300, 200}};
    for (const auto& c : cases) {
        Game_PictureEntry p;
        p.TweenTotal = c.Total;
        p.TweenRemaining = c.Left;
        p.OpacityStart = p.AngleStart = c.Start;
        p.OpacityTarget = p.AngleTarget = c.Target;
        p.XStart = c.Start;
        p.XTarget = c.Target;
        EXPECT_EQ(p.OpacityInForce(), ModelTween(c.Target, c.Start, c.Left, c.Total))
            << c.Total << " " << c.Left;
        EXPECT_EQ(p.AngleInForce(), ModelTween(c.Target, c.Start, c.Left, c.Total));
        // The same limits as in the model, applied to doubles: at least 0 left and at least 1 in
        // total.
        const double left = std::max(c.Left, 0), total = std::max(c.Total, 1);
        EXPECT_DOUBLE_EQ(p.XInForce(), c.Start + (c.Target - c.Start) * (total - left) / total);
    }
    // The worked value: 0 to 255 over 10 frames with 5 left.
    Game_PictureEntry p;
    p.TweenTotal = 10;
    p.TweenRemaining = 5;
    p.OpacityTarget = 255;
    EXPECT_EQ(p.OpacityInForce(), 128);
}

TEST(PictureRecord, ColourPercentagesAndLayers) {
    // The offset is (percent - 100) x 255 / 100, truncated toward zero: 150 gives 127.5 and so
    // 127, 10 gives -229.5 and so -229.
    const std::int32_t percents[][2] = {{100, 0},   {200, 255}, {0, -255}, {150, 127},
                                        {10, -229}, {120, 51},  {199, 252}};
    for (const auto& c : percents) EXPECT_EQ(PictureColourOffset(c[0]), c[1]) << c[0];
    // A layer spans 100,000 numbers. Numbers from 0 up divide plainly, while negative ones divide
    // toward zero and then lose one more: -99999 gives -1 and -100000 gives -2, where a plain
    // floor would give -1.
    const std::int32_t layers[][2] = {{-100001, -2}, {-100000, -2}, {-99999, -1}, {-1, -1},
                                      {0, 0},        {99999, 0},    {100000, 1},  {2000000000, 1}};
    for (const auto& c : layers) EXPECT_EQ(PictureLayer(c[0]), c[1]) << c[0];
    // Anchor offsets in a 9 x 5 cell (halves truncated).
    const std::int32_t anchors[][3] = {{0, 0, 0}, {1, 4, 2}, {2, 0, 5}, {3, 9, 0},
                                       {4, 9, 5}, {5, 4, 0}, {6, 4, 5}, {7, 0, 0}};
    // Anchor 1 is the centre, 2 bottom left, 3 top right, 4 bottom right, 5 top centre and 6
    // bottom centre. Both 0 and the out-of-range 7 give the top left corner.
    for (const auto& a : anchors) {
        EXPECT_EQ(PictureAnchorOffsetX(a[0], 9), a[1]) << a[0];
        EXPECT_EQ(PictureAnchorOffsetY(a[0], 5), a[2]) << a[0];
    }
}

class PictureShowTest : public PictureFixture {};

// Follows one fade from its start to beyond its end. A picture that was not there before starts at
// opacity 0, and the count falls by the frame step, not by one for each update.
TEST_F(PictureShowTest, ANewPictureFadesInAndCountsDownByTheFrameStep) {
    WriteImage("Picture/a.png", 40, 20);
    Show(1, "Picture/a.png", 10, 20, 30, 255);
    Game_PictureEntry* p = Picture(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Erased, 0);
    EXPECT_EQ(p->ImageMissing, 0);
    EXPECT_EQ(p->TweenRemaining, 30);
    EXPECT_EQ(p->OpacityStart, 0);
    EXPECT_EQ(p->QueryInfo(5), 0);
    EXPECT_EQ(p->CellWidth, 40);
    EXPECT_EQ(p->CellHeight, 20);
    Frames(15);
    // With 15 of 30 left the value is 255 + (0 - 255) x 15 / 30 = 255 - 127 = 128.
    EXPECT_EQ(QueryPictureInfo(1, 5), 128);
    g_FrameTicks = 3;
    // Four updates of three ticks take the count from 15 to 3.
    Frames(4);
    EXPECT_EQ(Picture(1)->TweenRemaining, 3);
    Frames(1);
    EXPECT_EQ(Picture(1)->TweenRemaining, 0);
    EXPECT_EQ(QueryPictureInfo(1, 5), 255);
    // One update after reaching 0 the count stands at -1, not at -3: it stops there whatever the
    // frame step, which tells a finished tween from one that has just arrived.
    Frames(1);
    EXPECT_EQ(Picture(1)->TweenRemaining, -1);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(PictureShowTest, ANewAnchorKeepsTheTopLeftOfTheStart) {
    WriteImage("Picture/a.png", 40, 20);
    WriteImage("Picture/b.png", 60, 30);
    Show(1, "Picture/a.png", 100, 100);
    // Centre anchor with the zoom in force at 200 %: the start moves by half the new cell, doubled.
    MovePictureRange(1, 1, 100, 100, PictureKeepValue, PictureKeepValue, 15, 0, 200, 200, PictureKeepValue,
                     PictureKeepColour, 0, false);
    Show(1, "Picture/b.png", 100, 100, 10, 255, 1);
    Game_PictureEntry* p = Picture(1);
    // The half cell is that of the new 60 x 30 image; the old 40 x 20 one would give 140 and 120.
    // The target is not shifted, so the picture travels from 160 to 100 in terms of its new
    // anchor.
    EXPECT_EQ(p->XStart, 100 + 30 * 2);
    EXPECT_EQ(p->YStart, 100 + 15 * 2);
    EXPECT_EQ(p->XTarget, 100);
    EXPECT_EQ(p->Anchor, 1);
    // The start is taken with the new anchor from here on.
    EXPECT_EQ(p->PreviousAnchor, 1);
    // The picture's left edge starts where it was: 160 - 30 x 200 %.
    p->Draw(false);
    EXPECT_EQ(p->ShownRect[0], 100);
    EXPECT_EQ(p->ShownRect[2], 100);
}

TEST_F(PictureShowTest, DivisionsAndTheirLimits) {
    WriteImage("Picture/grid.png", 99, 101);
    // The limit lies between 9,999 and 10,000 cells: 100 x 100 is refused with a report, while 99
    // x 101 passes with cells of a single pixel. A division count of 0 is taken as 1.
    const struct {
        std::int32_t X, Y;
        bool Shown;
        std::size_t Cells;
    } cases[] = {{100, 100, false, 0}, {99, 101, true, 9999}, {3, 1, true, 3}, {0, 1, true, 1}};
    for (const auto& c : cases) {
        g_Reports.clear();
        g_PictureList.FreeImageCache(true);
        Show(1, "Picture/grid.png", 0, 0, 0, 255, 0, 0, c.X, c.Y);
        const Game_PictureEntry* p = Picture(1);
        EXPECT_EQ(p->Erased == 0, c.Shown) << c.X << "x" << c.Y;
        if (c.Shown) {
            EXPECT_EQ(p->Cells.size(), c.Cells);
        }
        EXPECT_EQ(g_Reports.size(), c.Shown ? 0u : 1u);
    }
    // More divisions than pixels: reported, the image is one cell.
    WriteImage("Picture/thin.png", 4, 4);
    g_Reports.clear();
    Show(2, "Picture/thin.png", 0, 0, 0, 255, 0, 0, 8, 1);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_NE(g_Reports[0].Line1.find("8"), std::string::npos);
    EXPECT_EQ(Picture(2)->Cells.size(), 1u);
    EXPECT_EQ(Picture(2)->CellWidth, 4);
}

TEST_F(PictureShowTest, MissingAndUndecodableFilesAreReportedAndErased) {
    std::filesystem::create_directories(folder_ / "Picture");
    // This file exists and opens but holds no image, so it reaches the decoder, while the other
    // name fails at opening. Both must end in the same report, with the file's name in its second
    // line.
    FILE* junk = std::fopen((folder_ / "Picture/junk.png").c_str(), "wb");
    ASSERT_NE(junk, nullptr);
    std::fputs("not an image at all", junk);
    std::fclose(junk);
    for (const char* name : {"Picture/none.png", "Picture/junk.png"}) {
        g_Reports.clear();
        Show(1, name, 0, 0);
        EXPECT_EQ(Picture(1)->Erased, 1) << name;
        ASSERT_EQ(g_Reports.size(), 1u) << name;
        EXPECT_EQ(g_Reports[0].Line1, "【ピクチャ表示】ファイル読み込みエラー");
        EXPECT_NE(g_Reports[0].Line2.find(name), std::string::npos);
    }
    // A failed show leaves its entry in the list, marked as erased; the next frame takes it out.
    // That is why the entry can still be examined above.
    Frames(1);
    EXPECT_EQ(g_PictureList.Count(), 0);
}

TEST_F(PictureShowTest, WindowShapesAndTheirNames) {
    // FRAME after the tag clears the filled flag. A gradient joins its two groups of three digits
    // into one number: 911 and 119 give 911119. An unknown triangle direction is reported but
    // still shown with parameter -1, while a gradient with too few digits is reported and erased.
    const struct {
        const char* Name;
        std::int32_t Kind, Parameter, Filled;
        bool Erased;
        std::size_t Reports;
    } cases[] = {
        {"<SQUARE>FRAME", 0, -1, 0, false, 0},
        {"<CIRCLE>", 2, -1, 1, false, 0},
        {"<LINE>", 1, -1, 1, false, 0},
        {"<TRI-LEFT>FRAME", 3, 2, 0, false, 0},
        {"<TRI-DIAGONAL>", 3, -1, 1, false, 1},
        {"<GRADX-999-000>", 4, 999000, 1, false, 0},
        {"<GRADY-911-119>", 5, 911119, 1, false, 0},
        {"<GRADX-99-000>", -1, -1, 1, true, 1},
    };
    for (const auto& c : cases) {
        g_Reports.clear();
        g_PictureList.FreeImageCache(true);
        // For a shape, which the last argument asks for, the two arguments that are divisions for
        // an image file give its width and height, here 200 and 80.
        ShowPictureRange(1, 1, c.Name, 200, 80, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, PictureNeutralColour, 0,
                         false, true);
        const Game_PictureEntry* p = Picture(1);
        EXPECT_EQ(p->Erased != 0, c.Erased) << c.Name;
        EXPECT_EQ(g_Reports.size(), c.Reports) << c.Name;
        // An erased case has no shape to check, so its kind, parameter and filled values in the
        // table are not used.
        if (c.Erased) continue;
        EXPECT_EQ(p->ShapeKind, c.Kind) << c.Name;
        EXPECT_EQ(p->ShapeParameter, c.Parameter) << c.Name;
        EXPECT_EQ(p->ShapeFilled, c.Filled) << c.Name;
        EXPECT_EQ(QueryPictureInfo(1, 2), 200);
        EXPECT_EQ(QueryPictureInfo(1, 3), 80);
    }
}

TEST_F(PictureShowTest, CutRectanglesAreKeptInsideTheImage) {
    WriteImage("face.png", 100, 100);
    // The tag gives edges, not sizes: X10-50 is a width of 40. A right edge of 150 is held at the
    // image's 100, so from 90 a width of 10 remains. The tag is taken off the source name, and the
    // cell has the size of the cut.
    const struct {
        const char* Name;
        std::int32_t X, Width, Y, Height;
    } cases[] = {{"<CUT/X10-50/Y20-80>face.png", 10, 40, 20, 60},
                 {"<CUT/X90-150/Y0-10>face.png", 90, 10, 0, 10}};
    for (const auto& c : cases) {
        Show(1, c.Name, 0, 0);
        const Game_PictureEntry* p = Picture(1);
        EXPECT_EQ(p->SourceName, "face.png");
        EXPECT_EQ((std::vector<std::int32_t>{p->Cut, p->CutX, p->CutWidth, p->CutY, p->CutHeight}),
                  (std::vector<std::int32_t>{1, c.X, c.Width, c.Y, c.Height}))
            << c.Name;
        EXPECT_EQ(p->CellWidth, c.Width);
        EXPECT_EQ(p->CellHeight, c.Height);
    }
}

TEST_F(PictureShowTest, PatternsBeyondTheCellsAreReportedAndApplyAtOnce) {
    WriteImage("Picture/cells.png", 60, 90);
    Show(1, "Picture/cells.png", 0, 0, 20, 255, 0, 0, 2, 3, 6);
    EXPECT_TRUE(g_Reports.empty());
    EXPECT_EQ(Picture(1)->TweenRemaining, 20);
    // Seven on six cells: the targets are set, the duration is not.
    Show(1, "Picture/cells.png", 50, 0, 20, 255, 0, 0, 2, 3, 7);
    // The report names the highest pattern the image has, 2 x 3 = 6.
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_NE(g_Reports[0].Line1.find("Max6"), std::string::npos);
    EXPECT_EQ(Picture(1)->PatternTarget, 7);
    EXPECT_EQ(Picture(1)->XTarget, 50);
    // The 19 is the first show's 20 less one count-down step taken during the second call. Had the
    // second duration been accepted, the count would be 20 again.
    EXPECT_EQ(Picture(1)->TweenRemaining, 19);
    // A pattern beyond the cells draws nothing.
    const int target = MakeTarget(100, 100);
    Picture(1)->Draw(true);
    // The mask leaves the top byte out of the comparison, so this checks the colour alone.
    for (std::uint32_t pixel : ReadGraph(target).Pixels) EXPECT_EQ(pixel & 0xFFFFFF, 0u);
}

// A delayed operation waits in a queue on the picture it is for. The checks stand on both sides of
// the moment it runs, since a delay of 60 still waits after 60 frames and runs in the 61st.
TEST_F(PictureShowTest, DelayedOperationsRunWhenTheirDelayHasPassed) {
    WriteImage("Picture/a.png", 10, 10);
    ShowPictureRange(1, 1, "Picture/a.png", 1, 1, 5, 5, 1, 255, 0, 0, 100, 100, 0, 0, PictureNeutralColour,
                     60, false, false);
    ASSERT_NE(Picture(1), nullptr);
    // The entry exists at once because it has to hold the queue, but it has no source until the
    // queued show runs.
    EXPECT_EQ(Picture(1)->SourceName, "");
    Frames(60);
    EXPECT_EQ(Picture(1)->SourceName, "");
    EXPECT_EQ(Picture(1)->QueuedNumbers.size(), 1u);
    Frames(1);
    EXPECT_EQ(Picture(1)->SourceName, "Picture/a.png");
    EXPECT_TRUE(Picture(1)->QueuedNumbers.empty());

    // A delayed move, then an immediate one: the immediate one now, the delayed one 10 frames on.
    MovePictureRange(1, 1, 100, 0, PictureKeepValue, PictureKeepValue, 15, 0, PictureKeepValue,
                     PictureKeepValue, PictureKeepValue, PictureKeepColour, 10, false);
    MovePictureRange(1, 1, 50, 0, PictureKeepValue, PictureKeepValue, 15, 0, PictureKeepValue,
                     PictureKeepValue, PictureKeepValue, PictureKeepColour, 0, false);
    // An immediate move neither waits for the queued one nor cancels it: x is 50 now and becomes
    // 100 in the eleventh frame.
    EXPECT_EQ(Picture(1)->XTarget, 50);
    Frames(10);
    EXPECT_EQ(Picture(1)->XTarget, 50);
    Frames(1);
    EXPECT_EQ(Picture(1)->XTarget, 100);
    // Dropping the queue.
    MovePictureRange(1, 1, 7, 0, PictureKeepValue, PictureKeepValue, 15, 0, PictureKeepValue,
                     PictureKeepValue, PictureKeepValue, PictureKeepColour, 5, false);
    // The range also covers numbers that have no picture. The dropped move had a delay of 5, so
    // ten frames would have been enough for x to become 7.
    ResetPictureDelayRange(0, 3);
    Frames(10);
    EXPECT_EQ(Picture(1)->XTarget, 100);
}

// Each move starts from the values in force at that moment, so a movement under way is not broken
// by a jump. Keep values leave their fields alone, and a relative move counts from the position
// reached, not from the old target.
TEST_F(PictureShowTest, MovesFreezeTheValuesInForceAndKeepWhatTheyDoNotGive) {
    WriteImage("Picture/a.png", 10, 10);
    Show(1, "Picture/a.png", 0, 0);
    // Duration 20 at a frame step of 2 lasts 10 frames.
    g_FrameTicks = 2;
    MovePictureRange(1, 1, 100, 0, PictureKeepValue, 255, 15, 20, PictureKeepValue, PictureKeepValue,
                     PictureKeepValue, PictureKeepColour, 0, false);
    Frames(5);
    Game_PictureEntry* p = Picture(1);
    // Five updates of two ticks take 10 from the 20, so x is halfway, at 50.
    EXPECT_EQ(p->TweenRemaining, 10);
    EXPECT_EQ(p->QueryInfo(0), 50);
    // Relative (10, 0) during the movement: from the position in force, to it plus 10.
    MovePictureRange(1, 1, 10, 0, PictureKeepValue, PictureKeepValue, 15, 20, PictureKeepValue,
                     PictureKeepValue, PictureKeepValue, PictureKeepColour, 0, true);
    // Frozen after one further count-down step: 100 + (0 - 100) x 8 / 20 = 60.
    EXPECT_EQ(p->XStart, 60);
    // The offset of 10 is added to the frozen 60. Adding it to the old target would give 110.
    EXPECT_EQ(p->XTarget, 70);
    Frames(10);
    EXPECT_EQ(p->QueryInfo(0), 70);
    // Zoom x alone is not taken; both are.
    MovePictureRange(1, 1, 0, 0, PictureKeepValue, PictureKeepValue, 15, 0, 200, PictureKeepValue,
                     PictureKeepValue, PictureKeepColour, 0, false);
    EXPECT_EQ(p->ZoomXTarget, 100);
    // The colour holds one percentage in each of its lower three bytes, red highest: C8 is 200, 64
    // is 100 and 32 is 50, which become the offsets 255, 0 and -127. The angle is in tenths of a
    // degree, so 450 is 45 degrees.
    MovePictureRange(1, 1, 0, 0, PictureKeepValue, PictureKeepValue, 3, 0, 200, 150, 450, 0x00C86432, 0,
                     false);
    EXPECT_EQ(p->ZoomXTarget, 200);
    EXPECT_EQ(p->ZoomYTarget, 150);
    EXPECT_EQ(p->AngleTarget, 450);
    EXPECT_EQ(p->BlendTarget, 3);
    // Red 200, green 100, blue 50 percent.
    EXPECT_EQ(p->ColourTarget, (std::array<std::int32_t, 3>{255, 0, -127}));
    EXPECT_EQ(p->QueryInfo(7), 200);
}

TEST_F(PictureShowTest, ErasingAtOnceAndOverTime) {
    WriteImage("Picture/a.png", 10, 10);
    Show(1, "Picture/a.png", 0, 0);
    Show(2, "Picture/a.png", 0, 0);
    ErasePictureRange(1, 1, 0, 0, PictureKeepColour);
    // An erase without a duration marks the entry at once and the next frame removes it. In
    // between, the query for existence already answers 0 although the entry is still in the list.
    EXPECT_EQ(Picture(1)->Erased, 1);
    EXPECT_EQ(QueryPictureInfo(1, 9), 0);
    ErasePictureRange(2, 2, 30, 0, PictureKeepColour);
    Frames(1);
    EXPECT_EQ(Picture(1), nullptr);
    // A picture that is fading out still counts as existing.
    EXPECT_EQ(QueryPictureInfo(2, 9), 1);
    // A second erase does not restart the fade.
    ErasePictureRange(2, 2, 100, 0, PictureKeepColour);
    Frames(28);
    ASSERT_NE(Picture(2), nullptr);
    // The 30 of the first erase, less the one frame before and these 28, leaves 1. A restart with
    // 100 would leave 72.
    EXPECT_EQ(Picture(2)->TweenRemaining, 1);
    // The fade removes its picture in the very update that brings the count to 0.
    Frames(1);
    EXPECT_EQ(Picture(2), nullptr);
    EXPECT_EQ(QueryPictureInfo(2, 9), 0);
}

TEST_F(PictureShowTest, PatternAnimationAndShakeCounters) {
    WriteImage("Picture/cells.png", 40, 10);
    Show(1, "Picture/cells.png", 0, 0, 0, 255, 0, 0, 4, 1);
    Game_PictureEntry* p = Picture(1);
    // Once from 1 to 4 every 5 updates.
    p->PatternAnimation = {1, 4, 5, 5, 0, 1};
    std::vector<std::int32_t> seen;
    // Four patterns of five updates need about 20, so 25 leave room to see that the animation does
    // not begin again. A pattern is noted when it differs from the last one seen, which makes the
    // list independent of the exact update of each change.
    for (int i = 0; i < 25; ++i) {
        UpdateAllPictures();
        p = Picture(1);
        if (seen.empty() || seen.back() != p->PatternTarget) seen.push_back(p->PatternTarget);
    }
    EXPECT_EQ(seen, (std::vector<std::int32_t>{1, 2, 3, 4}));
    // An interval of 0 marks the single run as finished.
    EXPECT_EQ(p->PatternAnimation.Interval, 0);
    // Back and forth from 1 to 3, one step a frame.
    p->PatternAnimation = {1, 3, 1, 1, 2, 1};
    std::vector<std::int32_t> current;
    for (int i = 0; i < 6; ++i) {
        UpdateAllPictures();
        current.push_back(Picture(1)->PatternAnimation.Current);
    }
    // The end patterns are not repeated when the direction turns: 3 is followed by 2, and 1 by 2.
    EXPECT_EQ(current, (std::vector<std::int32_t>{2, 3, 2, 1, 2, 3}));
    // A shake of count 5 runs out; one above 99,999 alternates for ever.
    p = Picture(1);
    p->Effect3 = {4, 0, 5, 1, 1};
    // More updates than the count needs, so this checks that a finite shake stays at 0 once it has
    // run out.
    Frames(12);
    EXPECT_EQ(Picture(1)->Effect3.Count, 0);
    Picture(1)->Effect3 = {4, 0, 100000, 1, 1};
    std::vector<std::int32_t> counts;
    // The count goes up to 100001 and back to 100000, with two updates at each value, so it does
    // not fall toward 0 as the finite one does.
    for (int i = 0; i < 4; ++i) {
        UpdateAllPictures();
        counts.push_back(Picture(1)->Effect3.Count);
    }
    EXPECT_EQ(counts, (std::vector<std::int32_t>{100001, 100001, 100000, 100000}));
}

TEST_F(PictureShowTest, InformationKinds) {
    WriteImage("Picture/a.png", 40, 20);
    Show(1, "Picture/a.png", 100, 50, 10, 255);
    MovePictureRange(1, 1, 100, 50, PictureKeepValue, PictureKeepValue, 15, 0, 100, 150, 30,
                     PictureKeepColour, 0, false);
    // With x zoom at 100 the single zoom query answers with the y zoom, 150. Once x is 120 it
    // answers 120, although y is larger; kinds 11 and 12 give the two apart.
    EXPECT_EQ(QueryPictureInfo(1, 7), 150);
    MovePictureRange(1, 1, 100, 50, PictureKeepValue, PictureKeepValue, 15, 0, 120, 150, 30,
                     PictureKeepColour, 0, false);
    // Opacity is already 255 because the moves without a duration ended the fade of the show.
    // Kinds 13 and 20 belong to corner pictures and give -1 for this one, as do unknown kinds,
    // while a still image has a movie length of 0.
    const struct {
        std::int32_t Kind, Expected;
    } cases[] = {{0, 100}, {1, 50},   {2, 40},   {3, 20},  {4, 1},   {5, 255}, {6, 30},  {7, 120}, {9, 1},
                 {10, -1}, {11, 120}, {12, 150}, {13, -1}, {20, -1}, {23, -1}, {-1, -1}, {22, 0}};
    for (const auto& c : cases) EXPECT_EQ(QueryPictureInfo(1, c.Kind), c.Expected) << c.Kind;
    // For a number without a picture the answer is -1, except that the query for existence gives a
    // plain 0.
    EXPECT_EQ(QueryPictureInfo(2, 3), -1);
    EXPECT_EQ(QueryPictureInfo(2, 9), 0);

    // A map-fixed picture at x 100 on a map scrolled 40 pixels right.
    g_CurrentMap.ScrollX = 160;
    ShowPictureRange(3, 3, "Picture/a.png", 1, 1, 100, 10, 1, 255, PictureMapFixedFlag, 0, 100, 100, 0, 0,
                     PictureNeutralColour, 0, false, false);
    // A map-fixed picture keeps its x in map terms: 100 on the screen plus 160 / 4 = 40 of scroll.
    // The query takes the current scroll off again, so at 320 the same picture stands at 140 - 80
    // = 60.
    EXPECT_EQ(Picture(3)->XTarget, 140);
    EXPECT_EQ(QueryPictureInfo(3, 0), 100);
    g_CurrentMap.ScrollX = 320;
    EXPECT_EQ(QueryPictureInfo(3, 0), 60);

    // The mouse over the drawn box (unrotated): edges included.
    Show(4, "Picture/a.png", 200, 100);
    // The input state is a global, so it is kept before the mouse is placed by hand and put back
    // at the end.
    const Game_InputState saved = g_InputState;
    const std::int32_t mouse[][3] = {
        {200, 100, 1}, {240, 120, 1}, {241, 110, 0}, {199, 110, 0}, {220, 121, 0}};
    for (const auto& m : mouse) {
        g_InputState.MouseX = m[0];
        g_InputState.MouseY = m[1];
        EXPECT_EQ(QueryPictureInfo(4, 8), m[2]) << m[0] << "," << m[1];
    }
    // Rotated a quarter turn about its centre (220, 110): 20 across, 40 down.
    MovePictureRange(4, 4, 200, 100, PictureKeepValue, PictureKeepValue, 15, 0, PictureKeepValue,
                     PictureKeepValue, 900, PictureKeepColour, 0, false);
    // The turned box runs from 210 to 230 across and from 90 to 130 down. The point (220, 92) lies
    // in it but above the unturned box, and (238, 110) the other way round, so a test that ignored
    // the angle would fail on both.
    const std::int32_t turned[][3] = {{220, 92, 1}, {238, 110, 0}, {212, 127, 1}, {200, 110, 0}};
    for (const auto& m : turned) {
        g_InputState.MouseX = m[0];
        g_InputState.MouseY = m[1];
        EXPECT_EQ(QueryPictureInfo(4, 8), m[2]) << m[0] << "," << m[1];
    }
    g_InputState = saved;
}

TEST_F(PictureShowTest, CornerShowsTakeFourPoints) {
    WriteImage("Picture/a.png", 40, 20);
    Show(1, "Picture/a.png", 10, 10);
    // This draw has to come before the corner show, because it records the rectangle from which
    // the corners start to move.
    Picture(1)->Draw(false);
    ShowPictureCornersRange(1, 1, "Picture/a.png", 1, 1, {0, 0, 100, 10, 0, 50, 100, 60}, 1, 255, 0, 10,
                            PictureKeepValue, PictureKeepValue, PictureKeepValue, 0, PictureNeutralColour, 0,
                            false);
    Game_PictureEntry* p = Picture(1);
    EXPECT_EQ(p->FreeCorners, 1);
    // From the rectangle last drawn (10, 10)-(50, 30) to the new corners.
    EXPECT_EQ(p->CornerXStart, (std::array<double, 4>{10, 50, 10, 50}));
    // The eight numbers are x, y pairs in the order top left, top right, bottom left, bottom
    // right, while the entry keeps x and y in separate arrays.
    EXPECT_EQ(p->CornerYTarget, (std::array<double, 4>{0, 10, 50, 60}));
    Frames(10);
    // Kinds 13 to 20 go through the corners pair by pair, so 15 is the x of the second corner and
    // 18 the y of the third.
    EXPECT_EQ(QueryPictureInfo(1, 15), 100);
    EXPECT_EQ(QueryPictureInfo(1, 18), 50);
    // The position of a corner picture is the average of its corners: (0 + 100 + 0 + 100) / 4 = 50
    // and (0 + 10 + 50 + 60) / 4 = 30.
    EXPECT_EQ(QueryPictureInfo(1, 0), 50);
    EXPECT_EQ(QueryPictureInfo(1, 1), 30);
    // A move carries the quadrilateral so that its average point lands on (x, y).
    MovePictureRange(1, 1, 0, 0, PictureKeepValue, PictureKeepValue, 15, 0, PictureKeepValue,
                     PictureKeepValue, PictureKeepValue, PictureKeepColour, 0, false);
    // The average x was 50 and has to become 0, so each corner moves by -50 and the shape is kept.
    EXPECT_EQ(p->CornerXTarget, (std::array<double, 4>{-50, 50, -50, 50}));
    EXPECT_EQ(QueryPictureInfo(1, 0), 0);
}

} // namespace
