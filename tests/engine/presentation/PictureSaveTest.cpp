// The pictures' save section against pictures laid out by hand at every save version that
// changed the form, and the picture list's search index.

#include "data/TextEncoding.h"
#include "presentation/PresentationServices.h"

#include "tests/engine/data/SaveLayoutTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace SaveLayout;

// Copies one of the hand picture's fixed arrays into a vector, so that a whole group compares in
// one check and a failure prints its values side by side. The size comes from the array itself and
// cannot disagree with it.
template <std::size_t N> std::vector<std::int32_t> Values(const std::int32_t (&values)[N]) {
    return std::vector<std::int32_t>(values, values + N);
}

// Lays the hand picture out in the form of one version, reads it into a fresh entry and compares
// group by group: a group the version already has must hold the hand values, a later one must keep
// the defaults of an entry that read nothing.
TEST(PictureSave, EveryVersionTakesExactlyItsGroups) {
    for (int version : kGateVersions) {
        SCOPED_TRACE(version);
        const HandPicture h;
        Bytes bytes;
        h.Lay(bytes, version);
        SaveDataStream stream = ReaderOver(bytes.Data, static_cast<std::int16_t>(version));
        Game_PictureEntry p;
        const Game_PictureEntry d; // the defaults
        ASSERT_TRUE(p.ReadFromSave(false, stream));
        // The reader must stop exactly at the end of the bytes. A group taken at the wrong version
        // would leave bytes over or run past the end, even where the values happen to agree.
        EXPECT_EQ(stream.Position, static_cast<std::int32_t>(bytes.Data.size()));

        EXPECT_EQ(p.Number, h.Number);
        EXPECT_EQ(p.EraseAtEnd, h.EraseAtEnd);
        EXPECT_EQ(p.Anchor, h.Anchor);
        EXPECT_EQ(p.SourceName, h.Text);
        EXPECT_EQ(p.XTarget, h.X);
        EXPECT_EQ(p.YTarget, h.Y);
        EXPECT_EQ(p.DivisionsX, h.DivX);
        EXPECT_EQ(p.DivisionsY, h.DivY);
        EXPECT_EQ((std::vector<std::int32_t>{p.PatternTarget, p.OpacityTarget, p.BlendTarget,
                                             p.TweenRemaining, p.TweenTotal, p.AngleTarget}),
                  (std::vector<std::int32_t>{h.Pattern, h.Opacity, h.Blend, h.Remaining, h.Total, h.Angle}));
        EXPECT_EQ(p.ZoomXTarget, h.ZoomX);
        EXPECT_EQ(p.ZoomYTarget, h.ZoomY);
        EXPECT_EQ((std::vector<std::int32_t>{p.ColourTarget[0], p.ColourTarget[1], p.ColourTarget[2],
                                             p.ColourStart[0], p.ColourStart[1], p.ColourStart[2]}),
                  Values(h.Colour));

        // Chooses the side to compare with by the version: at 116 a group with gate 116 must show
        // the hand values, while one with gate 117 must still show the defaults. The trace names
        // the gate, since one loop pass checks many groups.
        auto group = [&](int gate, const std::vector<std::int32_t>& read,
                         const std::vector<std::int32_t>& hand, const std::vector<std::int32_t>& defaults) {
            EXPECT_EQ(read, version >= gate ? hand : defaults) << "group of version " << gate;
        };
        // The order of the fields has to match the hand array, and it is not uniform: Effect2
        // gives both targets before both starts, Effect4 pairs target with start, and its C pair
        // comes after the counters.
        auto effects = [](const Game_PictureEntry& e) {
            return std::vector<std::int32_t>{
                e.Effect1.ColourTarget, e.Effect1.ColourStart, e.Effect1.Remaining, e.Effect1.Total,
                e.Effect2.ATarget,      e.Effect2.BTarget,     e.Effect2.AStart,    e.Effect2.BStart,
                e.Effect2.Remaining,    e.Effect2.Total,       e.Effect4.ATarget,   e.Effect4.AStart,
                e.Effect4.BTarget,      e.Effect4.BStart,      e.Effect4.Remaining, e.Effect4.Total,
                e.Effect4.CTarget,      e.Effect4.CStart};
        };
        group(105, effects(p), Values(h.Effects124), effects(d));
        group(107, {p.MapFixed}, {h.MapFixed}, {d.MapFixed});
        // Corners are doubles in the entry but whole numbers in the hand picture, so they are cast
        // before comparing. The four x values come first, then the four y values.
        auto corners = [](const Game_PictureEntry& e) {
            std::vector<std::int32_t> out{e.Tiled, e.FreeCorners};
            for (double v : e.CornerXTarget) out.push_back(static_cast<std::int32_t>(v));
            for (double v : e.CornerYTarget) out.push_back(static_cast<std::int32_t>(v));
            return out;
        };
        std::vector<std::int32_t> handCorners{h.Tiled, h.FreeCorners};
        for (std::int32_t v : h.Corners) handCorners.push_back(v);
        group(114, corners(p), handCorners, corners(d));
        group(115, {p.Effect5.Colour, p.Effect5.Period, p.Effect5.Phase, p.Effect5.Mode}, Values(h.Effect5),
              {0, 0, 0, 0});
        group(
            116,
            {p.Effect7.ZoomAddX, p.Effect7.ZoomAddY, p.Effect7.Timer, p.Effect7.Period, p.Effect7.RestFrames},
            Values(h.Effect7), {0, 0, 0, 0, 0});
        const PicturePatternAnimation& a = p.PatternAnimation;
        group(117, {a.First, a.Last, a.Timer, a.Interval, a.Mode, a.Current}, Values(h.Animation),
              {0, 0, 0, 0, 0, 0});
        // The groups are not in order of version: this one has gate 115 although one of 117 stands
        // before it. Element 0 of ShownBy and MovedBy is not compared, and -1 is what the others
        // hold when the save has no such group.
        group(115, {p.ShownBy[1], p.ShownBy[2], p.ShownBy[3], p.MovedBy[1], p.MovedBy[2], p.MovedBy[3]},
              Values(h.Location), {-1, -1, -1, -1, -1, -1});
        // A save from before 118 must give no shape (-1, -1) but the filled flag set, so a zeroed
        // entry would not pass here.
        group(118, {p.ShapeKind, p.ShapeParameter, p.ShapeFilled}, Values(h.Shape), {-1, -1, 1});
        // Here the total stands before the remaining count, the reverse of the effects of version
        // 105, and DrawOption sits between Effect13 and Effect14. The hand list below is joined in
        // the same order; a change to one needs the same change to the other.
        auto later = [](const Game_PictureEntry& e) {
            std::vector<std::int32_t> out;
            for (const PicturePairEffect* x : {&e.Effect11, &e.Effect12})
                for (std::int32_t v : {x->ATarget, x->AStart, x->BTarget, x->BStart, x->Total, x->Remaining})
                    out.push_back(v);
            for (std::int32_t v :
                 {e.Effect13.Target, e.Effect13.Start, e.Effect13.Total, e.Effect13.Remaining, e.DrawOption,
                  e.Effect14.Target, e.Effect14.Start, e.Effect14.Total, e.Effect14.Remaining})
                out.push_back(v);
            return out;
        };
        std::vector<std::int32_t> handLater = Values(h.Effect11);
        for (std::int32_t v : h.Effect12) handLater.push_back(v);
        for (std::int32_t v : h.Effect13) handLater.push_back(v);
        handLater.push_back(h.DrawOption);
        for (std::int32_t v : h.Effect14) handLater.push_back(v);
        group(129, later(p), handLater, later(d));
        // The literals are the movie values the hand picture lays out. The last one is a state of
        // the loaded entry: it is 1 once movie fields came from the save, so that the next update
        // can put the movie back, and 0 for older saves.
        group(135,
              {p.MoviePosition, p.MoviePlaying, p.MovieLoops, p.MovieVolume, p.MovieSpeed,
               p.MovieRestorePending},
              {131, 1, 1, 80, 120, 1}, {-1, -1, 0, 100, 100, 0});
        EXPECT_EQ(p.Filters, version >= 137 ? h.Filters : std::vector<std::vector<std::int32_t>>());
        group(137, {p.MaskFlag, p.ScreenshotKind, p.Cut, p.CutX, p.CutWidth, p.CutY, p.CutHeight},
              Values(h.Last), {0, 0, 0, 0, 0, 0, 0});
        // From 137 on the previous anchor equals the anchor after loading. For older saves it is
        // 0, even though the anchor itself was read.
        EXPECT_EQ(p.PreviousAnchor, version >= 137 ? h.Anchor : 0);
        EXPECT_EQ(p.Erased, 0);
    }
}

// Reading the hand bytes and writing the entry again must give the same bytes, which checks the
// order and width of the written fields against a layout made without the writer. After that,
// values with fractions go through the same round trip.
TEST(PictureSave, WriterLaysOutTheCurrentFormWithWholePositions) {
    Bytes bytes;
    HandPicture{}.Lay(bytes, 140);
    SaveDataStream stream = ReaderOver(bytes.Data, 140);
    Game_PictureEntry picture;
    ASSERT_TRUE(picture.ReadFromSave(false, stream));
    EXPECT_EQ(Written([&](SaveDataStream& s) { picture.WriteToSave(s); }), bytes.Data);

    // Doubles are kept as their whole part.
    picture.XTarget = 10.75;
    // The negative value tells truncation from rounding down: -3.5 comes back as -3, where a floor
    // would give -4. In the same way 99.9 must become 99, which rules out rounding to the nearest.
    picture.YTarget = -3.5;
    picture.ZoomXTarget = 99.9;
    stream = ReaderOver(Written([&](SaveDataStream& s) { picture.WriteToSave(s); }), 140);
    Game_PictureEntry read;
    ASSERT_TRUE(read.ReadFromSave(false, stream));
    EXPECT_EQ(read.XTarget, 10);
    EXPECT_EQ(read.YTarget, -3);
    EXPECT_EQ(read.ZoomXTarget, 99);
}

// The two versions stand on either side of the change at 125. Below it the marker 01 05 gains a 02
// in the middle, so four bytes become five; at 125 the text comes back byte for byte.
TEST(PictureSave, StringPicturesOfOldSavesGetTheCurrentMarkers) {
    for (int version : {124, 125}) {
        HandPicture hand;
        hand.IsString = 1;
        // The literal is split before the B because B is a hex digit and would otherwise be taken
        // into the escape \x05. The explicit length counts the control bytes as text.
        hand.Text = std::string("A\x01\x05"
                                "B",
                                4);
        Bytes bytes;
        hand.Lay(bytes, version);
        SaveDataStream stream = ReaderOver(bytes.Data, static_cast<std::int16_t>(version));
        Game_PictureEntry picture;
        ASSERT_TRUE(picture.ReadFromSave(true, stream));
        EXPECT_EQ(picture.TextContext.sourceText, version < 125 ? std::string("A\x01\x02\x05"
                                                                              "B",
                                                                              5)
                                                                : hand.Text);
        // The stored text of a string picture goes to its text context, and the source name stays
        // empty, so it is not taken for a file name.
        EXPECT_TRUE(picture.SourceName.empty());
        EXPECT_EQ(picture.ImageMissing, 0); // a string picture needs no image file
        EXPECT_EQ(picture.Erased, 0);
    }
}

// A save whose texts are not UTF-8 holds them in the data language's code page (932 here):
// a source name comes back in UTF-8, a string picture's text keeps its markers as they are.
TEST(PictureSave, TextsOfSavesInTheDataCodePageAreConverted) {
    // The data language is a global that other tests share, so it is kept here and put back after
    // the cases.
    const std::int32_t savedLanguage = g_DataLanguage;
    g_DataLanguage = 1;
    struct Case {
        int IsString;
        std::string Stored, Read;
    } cases[] = {
        {0, "pic/\x83\x65\x83\x58\x83\x67.png", "pic/テスト.png"},
        {1, std::string("\x82\xCD\x01\x02\x05\x82\xA2", 7), std::string("は\x01\x02\x05い")},
    };
    for (const Case& c : cases) {
        HandPicture hand;
        hand.IsString = c.IsString;
        hand.Text = c.Stored;
        Bytes bytes;
        hand.Lay(bytes, 140);
        // The third argument 0 sets this reader apart from the others in these tests: the stored
        // texts count as code page text and are converted.
        SaveDataStream stream = ReaderOver(bytes.Data, 140, 0);
        Game_PictureEntry picture;
        ASSERT_TRUE(picture.ReadFromSave(false, stream));
        // Conversion changes the length of a text: the first name takes 14 bytes in the save and
        // 17 in UTF-8. The stream has to advance by the stored length, or the fields after the
        // text would be read from the wrong place.
        EXPECT_EQ(stream.Position, static_cast<std::int32_t>(bytes.Data.size()));
        EXPECT_EQ(c.IsString != 0 ? picture.TextContext.sourceText : picture.SourceName, c.Read);
        EXPECT_EQ(picture.XTarget, hand.X); // the fields after the text are where the table puts them
        EXPECT_EQ(picture.CutHeight, hand.Last[6]);
    }
    g_DataLanguage = savedLanguage;
}

// Four pictures are laid out after a 16-bit count and one survives. The dropped ones must still be
// read in full, since the next picture starts where the previous one ends.
TEST(PictureSave, TheListDropsErasedPicturesScreenshotsAndEmptySources) {
    Bytes bytes;
    bytes.I16(4);
    HandPicture kept, erased, screenshot, empty;
    kept.Number = 3;
    erased.Number = 5;
    erased.Erased = 1;
    screenshot.Number = 7;
    screenshot.Text = "<SCREENSHOT>";
    // Element 1 of the last group is the screenshot kind, as the order of the version 137 check
    // shows.
    screenshot.Last[1] = 2;
    empty.Number = 9;
    empty.Text = "";
    for (const HandPicture* picture : {&kept, &erased, &screenshot, &empty}) picture->Lay(bytes, 140);
    SaveDataStream stream = ReaderOver(bytes.Data, 140);
    Game_PictureList list;
    ASSERT_TRUE(ReadPicturesFromSave(list, 0, stream));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Entries[0].Number, 3);
    // The search index is rebuilt for the pictures that were kept, not for the four that were
    // read.
    EXPECT_EQ(list.IndexCount, 1);

    // No pictures; a negative count; a count the data cannot hold.
    const struct {
        // Counts are low byte first: FF FF is -1 and is refused without reading further, FF 7F is
        // 32767 with three bytes behind it and runs past the end, and a lone 5 is not even a whole
        // count.
        std::vector<std::uint8_t> Data;
        bool Result, PastEnd;
    } cases[] = {
        {{0, 0}, true, false},
        {{0xFF, 0xFF}, false, false},
        {{0xFF, 0x7F, 1, 2, 3}, false, true},
        {{5}, false, true},
    };
    for (const auto& c : cases) {
        Game_PictureList other;
        // The entry put in beforehand shows what happens to an existing list: a successful read of
        // no pictures empties it, a failed read leaves it as it was.
        other.Entries.resize(1);
        SaveDataStream s = ReaderOver(c.Data, 140);
        EXPECT_EQ(ReadPicturesFromSave(other, 0, s), c.Result);
        EXPECT_EQ(s.ReadPastEnd, c.PastEnd);
        EXPECT_EQ(other.Count(), c.Result ? 0 : 1);
    }
}

// With three pictures the first ten thresholds hold the number 5, the next eleven hold 9 and the
// rest 12, so they follow positions in the list and not the size of the numbers. The entries are
// added in ascending order of number.
TEST(PictureSave, SearchThresholdsFollowTheListPositions) {
    Game_PictureList list;
    for (std::int32_t number : {5, 9, 12}) {
        list.Entries.emplace_back();
        list.Entries.back().Number = number;
    }
    RebuildPictureIndex(list);
    EXPECT_EQ(list.IndexCount, 3);
    for (int i = 0; i < PictureThresholdCount; ++i)
        EXPECT_EQ(list.Thresholds[static_cast<std::size_t>(i)], i <= 9 ? 5 : i <= 20 ? 9 : 12) << i;

    Game_PictureList empty;
    // The fill makes a write visible. For an empty list the rebuild sets the count to 0 and leaves
    // the old threshold, so a threshold means nothing without a look at the count.
    empty.Thresholds.fill(4);
    RebuildPictureIndex(empty);
    EXPECT_EQ(empty.IndexCount, 0);
    EXPECT_EQ(empty.Thresholds[30], 4);
}

} // namespace
