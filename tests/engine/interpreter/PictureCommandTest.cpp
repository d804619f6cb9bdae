// The picture command (150) decoded from its flags word and operands and run by the interpreter:
// ranges in either order, the optional elements, blend flags, colours from variables, zoom
// modes, erasing, corner forms, PictureWatch lines and commands shorter than their operation.
// The pictures are window shapes, which need no image files.
#include "PictureCommandTestSupport.h"

#include "frame/ErrorReporter.h"
#include "interpreter/EventLocation.h"
#include "presentation/Pictures.h"

namespace {

using namespace InterpreterTest;

// The flags word: operation, show kind, blend, anchor, relative, zoom mode, and the range,
// map-fixed, corner and tiled bits.
struct PictureFlags {
    int Op = 0, Kind = 3, Blend = 0, Anchor = 0, Relative = 0, Zoom = 0;
    bool Range = false, MapFixed = false, Corners = false, Tiled = false;
    std::int32_t Word() const {
        return Op | Kind << 4 | Blend << 8 | Anchor << 12 | Relative << 16 | Zoom << 20 |
               (Range ? 1 << 24 : 0) | (MapFixed ? 1 << 25 : 0) | (Corners ? 1 << 26 : 0) |
               (Tiled ? 1 << 27 : 0);
    }
};

// Elements 2 onward of a command of the given length (missing ones 0 up to it).
EventCommand Picture150(const PictureFlags& flags, std::vector<std::int32_t> elements, std::size_t length,
                        const std::string& text = "<SQUARE>") {
    EventCommand command = Cmd({150, flags.Word()}, 0, {text});
    elements.resize(length - 2, 0);
    command.Ints.insert(command.Ints.end(), elements.begin(), elements.end());
    return command;
}

// Number, duration, width, height, pattern, opacity, x, y, zoom, angle: a typical show.
std::vector<std::int32_t> ShowElements(std::int32_t number, std::int32_t x = 10, std::int32_t y = 20) {
    return {number, 0, 64, 32, 1, 255, x, y, 100, 0};
}

class PictureCommandTest : public PictureInterpreterFixture {
protected:
    void SetUp() override {
        PictureInterpreterFixture::SetUp();
        g_PictureList.FreeImageCache(true);
    }
    void TearDown() override {
        g_PictureList.FreeImageCache(true);
        PictureInterpreterFixture::TearDown();
    }
    static std::vector<std::int32_t> Numbers() {
        std::vector<std::int32_t> numbers;
        for (const Game_PictureEntry& p : g_PictureList.Entries) numbers.push_back(p.Number);
        return numbers;
    }
};

TEST_F(PictureCommandTest, RangesInEitherOrderAndOnlyWhenTheEndIsPresent) {
    PictureFlags range;
    range.Range = true;
    std::vector<std::int32_t> e = ShowElements(10);
    e.resize(14, 0);
    e[11] = PictureNeutralColour;
    e[13] = 5; // element 15, the range end
    Run({Picture150(range, e, 16)});
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{5, 6, 7, 8, 9, 10}));
    g_PictureList.FreeImageCache(true);
    Run({Picture150(range, e, 15)});
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{10}));
    // The number and the end may come from variables.
    g_PictureList.FreeImageCache(true);
    Var(1) = 3;
    Var(2) = 1;
    e[0] = V + 1;
    e[13] = V + 2;
    Run({Picture150(range, e, 16)});
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(PictureCommandTest, BlendFlagsAnchorAndRelativeOfAShow) {
    const struct {
        bool MapFixed, Tiled;
        std::uint8_t ExpectMapFixed, ExpectTiled;
    } cases[] = {{false, false, 0, 0}, {true, false, 1, 0}, {false, true, 0, 1}, {true, true, 0, 1}};
    for (const auto& c : cases) {
        g_PictureList.FreeImageCache(true);
        PictureFlags f;
        f.Blend = 2;
        f.Anchor = 4;
        f.MapFixed = c.MapFixed;
        f.Tiled = c.Tiled;
        Run({Picture150(f, ShowElements(1), 12)});
        EXPECT_EQ(P(1).MapFixed, c.ExpectMapFixed);
        EXPECT_EQ(P(1).Tiled, c.ExpectTiled);
        EXPECT_EQ(P(1).BlendTarget, 2);
        EXPECT_EQ(P(1).Anchor, 4);
    }
    // Relative: added to the position in force.
    PictureFlags relative;
    relative.Relative = 1;
    Run({Picture150(relative, ShowElements(1, 5, -5), 12)});
    EXPECT_EQ(P(1).XTarget, 15);
    EXPECT_EQ(P(1).YTarget, 15);
    // Show kind 5 and above show nothing.
    PictureFlags none;
    none.Kind = 5;
    Run({Picture150(none, ShowElements(2), 12)});
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1}));
}

TEST_F(PictureCommandTest, ColoursDelaysAndZoomModes) {
    // Element 13 with bit 25: channels from elements 16 to 18, limited to 0 .. 200.
    Var(1) = 250;
    Var(2) = -5;
    std::vector<std::int32_t> e = ShowElements(1);
    e.resize(17, 0);
    e[11] = 0x2000000;
    e[14] = V + 1;
    e[15] = V + 2;
    e[16] = 100;
    Run({Picture150(PictureFlags{}, e, 19)});
    EXPECT_EQ(P(1).ColourTarget, (std::array<std::int32_t, 3>{255, -255, 0}));
    // A raw colour with bit 24 keeps it; a command of 13 integers has no colour: neutral.
    e[11] = PictureKeepColour | 0x00323232;
    Run({Picture150(PictureFlags{}, e, 19)});
    EXPECT_EQ(P(1).ColourTarget, (std::array<std::int32_t, 3>{255, -255, 0}));
    Run({Picture150(PictureFlags{}, e, 13)});
    EXPECT_EQ(P(1).ColourTarget, (std::array<std::int32_t, 3>{0, 0, 0}));

    // Zoom modes with element 10 = 50 and element 19 = 30.
    const struct {
        int Mode;
        double X, Y;
    } zooms[] = {{0, 50, 50}, {1, 100, 50}, {2, 50, 100}, {3, 50, 30}, {5, 100, 100}, {4, 100, 100}};
    for (const auto& z : zooms) {
        PictureFlags f;
        f.Zoom = z.Mode;
        std::vector<std::int32_t> ze = ShowElements(2);
        ze[8] = 50;
        ze.resize(18, 0);
        ze[11] = PictureNeutralColour;
        ze[17] = 30;
        Run({Picture150(f, ze, 20)});
        EXPECT_EQ(P(2).ZoomXTarget, z.X) << z.Mode;
        EXPECT_EQ(P(2).ZoomYTarget, z.Y) << z.Mode;
    }
    // Zoom mode 4 on a move leaves both zooms; mode 1 sets y only.
    PictureFlags move;
    move.Op = 1;
    move.Zoom = 1;
    std::vector<std::int32_t> me = ShowElements(2);
    me[8] = 70;
    Run({Picture150(move, me, 12)});
    EXPECT_EQ(P(2).ZoomXTarget, 100);
    EXPECT_EQ(P(2).ZoomYTarget, 70);
    move.Zoom = 4;
    me[8] = 10;
    Run({Picture150(move, me, 12)});
    EXPECT_EQ(P(2).ZoomYTarget, 70);

    // A delay (element 14) queues the show.
    std::vector<std::int32_t> de = ShowElements(3);
    de.resize(13, 0);
    de[11] = PictureNeutralColour;
    de[12] = 4;
    Run({Picture150(PictureFlags{}, de, 15)});
    ASSERT_EQ(P(3).QueuedNumbers.size(), 1u);
    EXPECT_EQ(P(3).QueuedNumbers[0][0], 4);
}

TEST_F(PictureCommandTest, ErasingWithAndWithoutRangeAndDelay) {
    PictureFlags show;
    show.Range = true;
    std::vector<std::int32_t> e = ShowElements(1);
    e.resize(14, 0);
    e[11] = PictureNeutralColour;
    e[13] = 6;
    Run({Picture150(show, e, 16)});
    ASSERT_EQ(g_PictureList.Count(), 6);
    // Four integers: picture 1 at once.
    PictureFlags erase;
    erase.Op = 2;
    Run({Picture150(erase, {1, 0}, 4)});
    EXPECT_EQ(P(1).Erased, 1);
    // Seven integers with the range bit: 2 to element 6, over 10 frames after a delay of 3.
    erase.Range = true;
    Run({Picture150(erase, {2, 10, 3, 0, 4}, 7)});
    EXPECT_EQ(P(2).QueuedNumbers.size(), 1u);
    EXPECT_EQ(P(4).QueuedNumbers.size(), 1u);
    EXPECT_TRUE(P(5).QueuedNumbers.empty());
    // Dropping the delays of 1 to 3 (range end in element 3).
    PictureFlags reset;
    reset.Op = 3;
    reset.Range = true;
    Run({Picture150(reset, {3, 1}, 4)});
    EXPECT_TRUE(P(2).QueuedNumbers.empty());
    EXPECT_EQ(P(4).QueuedNumbers.size(), 1u);
}

TEST_F(PictureCommandTest, MovesIgnoreShowFlagsAndWindowsIgnoreCorners) {
    Run({Picture150(PictureFlags{}, ShowElements(1), 12)});
    PictureFlags move;
    move.Op = 1;
    move.MapFixed = true;
    move.Tiled = true;
    move.Corners = true;
    move.Blend = 15;
    std::vector<std::int32_t> e = ShowElements(1, 40, 50);
    e.resize(24, 0);
    e[11] = PictureNeutralColour;
    Run({Picture150(move, e, 26)});
    EXPECT_EQ(P(1).MapFixed, 0);
    EXPECT_EQ(P(1).Tiled, 0);
    EXPECT_EQ(P(1).FreeCorners, 0);
    EXPECT_EQ(P(1).XTarget, 40);
    EXPECT_EQ(P(1).YTarget, 50);
    // A window picture named by a string variable.
    Str(1) = "<CIRCLE>";
    PictureFlags byVariable;
    byVariable.Kind = 4;
    std::vector<std::int32_t> v = ShowElements(2);
    v.push_back(S + 1);
    Run({Picture150(byVariable, v, 13)});
    EXPECT_EQ(P(2).ShapeKind, 2);
}

TEST_F(PictureCommandTest, ShortCommandsReadNeutralValues) {
    Run({Cmd({150, PictureFlags{}.Word(), 7}, 0, {"<SQUARE>"})});
    ASSERT_EQ(Numbers(), (std::vector<std::int32_t>{7}));
    EXPECT_EQ(P(7).OpacityTarget, 255);
    EXPECT_EQ(P(7).PatternTarget, 1);
    EXPECT_EQ(P(7).ZoomXTarget, 100);
    EXPECT_EQ(P(7).DivisionsX, 1);
    PictureFlags move;
    move.Op = 1;
    Run({Cmd({150, move.Word(), 7, 0}, 0, {})});
    EXPECT_EQ(P(7).OpacityTarget, 255);
    EXPECT_EQ(P(7).XTarget, 0);
    Run({Cmd({150}, 0, {})});
    EXPECT_EQ(g_PictureList.Count(), 2);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(PictureCommandTest, WatchedPicturesGetLinesAtCommandTimeAndWhenTheyRun) {
    g_DebugWindowOpen = 1;
    g_TestPlay = 1;
    g_PictureWatchList = {2, 9};
    g_DebugLogText.clear();
    PictureFlags none;
    none.Kind = 5;
    none.Range = true;
    std::vector<std::int32_t> e = ShowElements(1);
    e.resize(14, 0);
    e[11] = PictureNeutralColour;
    e[13] = 3;
    Run({Picture150(none, e, 16)});
    EXPECT_EQ(g_DebugLogText.find("# PictureWatch=> 2 <New>"), 0u) << g_DebugLogText;
    EXPECT_EQ(g_DebugLogText.find("PictureWatch=> 9"), std::string::npos);

    Run({Picture150(PictureFlags{}, ShowElements(2), 12)});
    g_DebugLogText.clear();
    PictureFlags move;
    move.Op = 1;
    std::vector<std::int32_t> m = ShowElements(2);
    m.resize(13, 0);
    m[11] = PictureNeutralColour;
    m[12] = 30;
    Run({Picture150(move, m, 15)});
    EXPECT_NE(g_DebugLogText.find("# PictureWatch=> 2 <Move(D30)>"), std::string::npos) << g_DebugLogText;
    // The queued move writes its own line when it runs.
    g_DebugLogText.clear();
    for (int i = 0; i < 31; ++i) UpdateAllPictures();
    EXPECT_NE(g_DebugLogText.find("# PictureWatch=> 2 <Move/D>"), std::string::npos) << g_DebugLogText;
}

} // namespace
