// The picture list: its search, the range operations, the frame update that removes erased
// pictures, the layers, the image cache shared by pictures with its release and refresh, and
// the picture section of saves read back with images.
#include "PictureTestSupport.h"

#include "interpreter/EventRunner.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"

namespace {

using namespace PictureTest;

// Numbers must be given in ascending order: entries are appended as listed and nothing here sorts
// them, while the search looks for the first number not below the one asked for.
Game_PictureList ListOf(std::initializer_list<std::int32_t> numbers) {
    Game_PictureList list;
    for (std::int32_t n : numbers) {
        list.Entries.emplace_back();
        list.Entries.back().Number = n;
    }
    RebuildPictureIndex(list);
    return list;
}

TEST(PictureListSearch, FindsTheFirstNumberNotBelow) {
    Game_PictureList list = ListOf({5, 9, 12});
    // Each pair is the number sought and the index expected. 10 falls between 9 and 12 and gives
    // 2, the place where it would be inserted; 13 lies above every entry and gives 3, the size of
    // the list.
    const std::int32_t cases[][2] = {{-3, 0}, {5, 0}, {6, 1}, {9, 1}, {10, 2}, {12, 2}, {13, 3}};
    for (const auto& c : cases) EXPECT_EQ(FindPictureIndex(c[0], list), c[1]) << c[0];
    Game_PictureList empty;
    EXPECT_EQ(FindPictureIndex(7, empty), 0);

    Game_PictureList many;
    for (int n = 0; n < 64; ++n) {
        many.Entries.emplace_back();
        many.Entries.back().Number = n;
    }
    RebuildPictureIndex(many);
    for (int i = 0; i < PictureThresholdCount; ++i)
        EXPECT_EQ(many.Thresholds[static_cast<std::size_t>(i)], 2 * (i + 1));
    EXPECT_EQ(FindPictureIndex(40, many), 40);
    // Thresholds left from a longer list still find the right place.
    many.Entries.erase(many.Entries.begin(), many.Entries.begin() + 30);
    // Entries 30 to 63 remain, 34 in all, and the index is deliberately not rebuilt. Number 40 now
    // sits at 40 - 30 = 10, and 100 is above every number, so the result is the new size, 34.
    EXPECT_EQ(FindPictureIndex(40, many), 10);
    EXPECT_EQ(FindPictureIndex(100, many), 34);
}

class PictureListTest : public PictureFixture {
protected:
    // A delay above 0 still creates the list entry at once but leaves the show waiting in the
    // picture's queue. The range and erasure tests rely on that difference.
    static void ShowSquares(std::int32_t first, std::int32_t last, std::int32_t delay = 0) {
        ShowPictureRange(first, last, "<SQUARE>", 20, 10, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0,
                         PictureNeutralColour, delay, false, true);
    }
    // Numbers come back in list order, so comparing the result checks the sorting as well as which
    // pictures exist.
    static std::vector<std::int32_t> Numbers() {
        std::vector<std::int32_t> numbers;
        for (const Game_PictureEntry& p : g_PictureList.Entries) numbers.push_back(p.Number);
        return numbers;
    }
};

TEST_F(PictureListTest, RangesCreateShowsAndWalkOnlyWhatExists) {
    ShowSquares(1, 1);
    ShowSquares(4, 4);
    Picture(4)->MaskFlag = 7; // a field no show touches: the record is reused, not replaced
    ShowSquares(3, 5);
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(Picture(4)->MaskFlag, 7);
    EXPECT_EQ(g_PictureList.IndexCount, 4);
    // A range whose last number is below its first is empty; its ends are not swapped.
    ShowSquares(9, 8);
    EXPECT_EQ(g_PictureList.Count(), 4);

    // Moving 2..4 moves 3 and 4 and records the mover; erasing 5..100 erases 5.
    MovePictureRange(2, 4, 30, 40, PictureKeepValue, PictureKeepValue, 15, 0, PictureKeepValue,
                     PictureKeepValue, PictureKeepValue, PictureKeepColour, 0, false);
    EXPECT_EQ(Picture(1)->XTarget, 0);
    EXPECT_EQ(Picture(3)->XTarget, 30);
    EXPECT_EQ(Picture(4)->YTarget, 40);
    EXPECT_EQ(Picture(4)->MovedBy[3], g_ErrorLocation.Line);
    ErasePictureRange(5, 100, 0, 0, PictureKeepColour);
    // Erasing only marks the entry. It stays in the list, and can still be looked up, until the
    // next frame update removes it.
    EXPECT_EQ(Picture(5)->Erased, 1);
    EXPECT_EQ(GetPictureSourceText(3), "<SQUARE>");
    EXPECT_EQ(GetPictureSourceText(2), "<<NotFound>>");
    Frames(1);
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{1, 3, 4}));

    // 10,001 numbers are reported and still shown; 10,000 are not reported.
    g_Reports.clear();
    ShowSquares(100, 10099, 5);
    EXPECT_TRUE(g_Reports.empty());
    // Both ends count: 30000 - 20000 + 1 = 10,001, one more than the range above, which passes
    // without a report.
    ShowSquares(20000, 30000, 5);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line2, "20000 - 30000");
    EXPECT_EQ(g_PictureList.Count(), 3 + 10000 + 10001);
}

TEST_F(PictureListTest, TheListStopsAtWhatASaveCanHold) {
    // The range asks for 40,001 numbers, but the list stops at 32,767 entries, the largest signed
    // 16-bit count. As numbering starts at 0, the last picture kept is 32766.
    ShowSquares(0, 40000, 1);
    EXPECT_EQ(g_PictureList.Count(), 32767);
    ASSERT_EQ(g_Reports.size(), 2u); // the large range, then the limit
    EXPECT_NE(g_Reports[1].Line1.find("32767"), std::string::npos);
    EXPECT_EQ(g_PictureList.Entries.back().Number, 32766);
}

TEST_F(PictureListTest, ErasedPicturesLeaveOnceTheirQueueIsEmpty) {
    ShowSquares(1, 3);
    ErasePictureRange(1, 3, 0, 0, PictureKeepColour);
    // Picture 2 has a show waiting: it stays, erased, until the show runs.
    ShowSquares(2, 2, 2);
    Frames(1);
    EXPECT_EQ(Numbers(), (std::vector<std::int32_t>{2}));
    EXPECT_EQ(Picture(2)->Erased, 1);
    // The waiting show runs within these two frames and clears the erased mark, so the same entry
    // is in use again.
    Frames(2);
    ASSERT_NE(Picture(2), nullptr);
    EXPECT_EQ(Picture(2)->Erased, 0);
}

TEST_F(PictureListTest, LayersDrawTheirNumbersOnly) {
    const std::int32_t numbers[] = {-100001, -100000, -99999, -1, 0, 99999, 100000};
    for (std::int32_t n : numbers) ShowSquares(n, n);
    // A layer spans 100,000 numbers and is rounded down, not towards zero: -1 belongs to layer -1,
    // although -1 / 100000 is 0 in C++. Likewise -100000 is still in layer -1, and -100001 is the
    // first in layer -2.
    const int expectedLayer[] = {-2, -2, -1, -1, 0, 0, 1};
    for (int layer = -2; layer <= 1; ++layer) {
        // The reset before each layer makes DrawCache a witness: a picture drawn by this call
        // leaves 255 there, and one that was skipped keeps -1.
        for (Game_PictureEntry& p : g_PictureList.Entries) p.DrawCache = -1;
        DrawPictureLayer(layer);
        for (std::size_t i = 0; i < std::size(numbers); ++i)
            EXPECT_EQ(Picture(numbers[i])->DrawCache, expectedLayer[i] == layer ? 255 : -1)
                << "layer " << layer << " picture " << numbers[i];
    }
}

TEST_F(PictureListTest, ImagesAreSharedAndReleasedWhenNoPictureShowsThem) {
    WriteImage("Picture/a.png", 20, 20);
    WriteImage("Picture/b.png", 20, 20);
    Show(1, "Picture/a.png", 0, 0, 0, 255, 0, 0, 2, 2);
    Show(2, "Picture/a.png", 0, 0, 0, 255, 0, 0, 2, 2);
    EXPECT_EQ(g_PictureImageCache.Size(), 1u);
    EXPECT_EQ(Picture(1)->Image, Picture(2)->Image);
    EXPECT_EQ(Picture(1)->Cells, Picture(2)->Cells);
    // The same file without the 2 x 2 cut needs a cache entry of its own, so the division is part
    // of what identifies a shared image.
    Show(3, "Picture/a.png", 0, 0);
    EXPECT_EQ(g_PictureImageCache.Size(), 2u);

    // Erasing one of the two 2 x 2 pictures keeps the image; erasing both releases it.
    ErasePictureRange(3, 3, 0, 0, PictureKeepColour);
    Picture(1)->Erase();
    Frames(1);
    EXPECT_EQ(g_PictureImageCache.Size(), 2u);
    Picture(2)->Erase();
    Frames(1);
    EXPECT_EQ(g_PictureImageCache.Size(), 0u);

    // Erased and shown again in the same frame: the image stays.
    Show(4, "Picture/b.png", 0, 0);
    // The number of graph handles is compared as well as the cache size, because a handle left
    // behind by a reload would not show in the cache size.
    const int graphs = VaVor::CountGraphHandles();
    Picture(4)->Erase();
    Show(4, "Picture/b.png", 0, 0);
    Frames(1);
    EXPECT_EQ(g_PictureImageCache.Size(), 1u);
    EXPECT_EQ(VaVor::CountGraphHandles(), graphs);
}

TEST_F(PictureListTest, RefreshingAFileReloadsThePicturesThatShowItWhateverTheCase) {
    WriteImage("picture/a.png", 10, 10, [](int, int) { return 0xFF0000FFu; });
    Show(1, "picture/a.png", 0, 0);
    const std::int32_t before = Picture(1)->Image;
    WriteImage("picture/a.png", 30, 10, [](int, int) { return 0xFFFF0000u; });
    // The name differs from the one shown in the case of both folder and file. The new width of 30
    // proves that the cell sizes are taken again along with the image, and the cache size that the
    // old entry does not linger.
    EXPECT_TRUE(RefreshPictureImageByFile("Picture/A.PNG"));
    EXPECT_NE(Picture(1)->Image, before);
    EXPECT_EQ(Picture(1)->CellWidth, 30);
    EXPECT_EQ(g_PictureImageCache.Size(), 1u);
}

TEST_F(PictureListTest, SavedPicturesComeBackWithTheirImages) {
    WriteImage("Picture/a.png", 40, 30);
    Show(1, "Picture/a.png", 12, 34, 0, 200, 4, 2, 2, 3, 5);
    MovePictureRange(1, 1, 56, 78, PictureKeepValue, 180, 1, 30, 150, 50, 450, 0x00C86432, 0, false);
    Frames(10);
    ShowPictureRange(2, 2, "<CIRCLE>FRAME", 64, 32, 5, 6, 1, 255, PictureTiledFlag, 0, 100, 100, 0, 1,
                     PictureNeutralColour, 0, false, true);
    ShowPictureRange(3, 3, "Picture/a.png", 1, 1, 0, 0, 1, 255, 0, 0, 100, 100, 0, 0, PictureNeutralColour, 0,
                     false, true);
    const std::vector<std::uint8_t> written =
        SaveLayout::Written([](SaveDataStream& s) { WritePicturesToSave(g_PictureList, s); });

    // With the cache emptied, the pictures read back have to load their images again instead of
    // finding them still in memory.
    g_PictureList.FreeImageCache(true);
    SaveDataStream stream = SaveLayout::ReaderOver(written, 140);
    ASSERT_TRUE(ReadPicturesFromSave(g_PictureList, true, stream));
    ASSERT_EQ(g_PictureList.Count(), 3);
    // Writing the list again must give the same bytes, which also covers saved fields that the
    // checks below do not name.
    EXPECT_EQ(SaveLayout::Written([](SaveDataStream& s) { WritePicturesToSave(g_PictureList, s); }), written);
    const Game_PictureEntry* p = Picture(1);
    EXPECT_EQ(p->ImageMissing, 0);
    EXPECT_GT(p->Image, 0);
    // The 40 x 30 image cut 2 x 3 gives 6 cells of 20 x 10.
    EXPECT_EQ(p->Cells.size(), 6u);
    EXPECT_EQ(p->CellWidth, 20);
    EXPECT_EQ(p->PreviousCellHeight, 10);
    EXPECT_EQ(p->XTarget, 56);
    EXPECT_EQ(p->ZoomXTarget, 150);
    // The move was given 30 frames and 10 had run before the save, so 20 are left.
    EXPECT_EQ(p->TweenRemaining, 20);
    // The window keeps its size, its image cut 3 x 3.
    EXPECT_EQ(Picture(3)->Cells.size(), 9u);
    // The 3 x 3 cut shows only in the cells; the picture's own division stays 1.
    EXPECT_EQ(Picture(3)->DivisionsX, 1);
    EXPECT_EQ(Picture(2)->ImageMissing, 0);
    EXPECT_EQ(Picture(2)->Tiled, 1);
    EXPECT_EQ(g_PictureImageCache.Size(), 2u);
    EXPECT_TRUE(g_Reports.empty());
}

TEST(PictureSaveDamage, NegativeTextLengthsAndOversizedListsAreRefused) {
    // A text length of -2 in an otherwise whole picture.
    SaveLayout::Bytes bytes;
    SaveLayout::HandPicture{}.Lay(bytes, 140);
    // The offsets add up to bytes 10 and 11. The length is stored low byte first, so FE FF reads
    // as 0xFFFE, which is -2 in signed 16 bits.
    bytes.Data[4 + 1 + 1 + 2 + 1 + 1] = 0xFE;
    bytes.Data[4 + 1 + 1 + 2 + 1 + 1 + 1] = 0xFF;
    SaveDataStream stream = SaveLayout::ReaderOver(bytes.Data, 140);
    Game_PictureEntry picture;
    EXPECT_FALSE(picture.ReadFromSave(false, stream));
    EXPECT_TRUE(stream.ReadPastEnd);

    // A list the 16-bit count cannot hold: refused whole, reported once over both passes.
    const auto savedReporter = g_DataReports.Report;
    // This test has no fixture to put the global reporter back, so it is saved above and restored
    // on the last line.
    g_DataReports.Report = DataTestReports::RecordReport;
    g_Reports.clear();
    Game_PictureList list;
    list.Entries.resize(32768);
    SaveDataStream out;
    out.BeginCountPass();
    EXPECT_FALSE(WritePicturesToSave(list, out));
    out.BeginWritePass(0);
    EXPECT_FALSE(WritePicturesToSave(list, out));
    EXPECT_TRUE(out.WriteRefused);
    EXPECT_EQ(g_Reports.size(), 1u);
    // One entry fewer is the largest list accepted. The same stream is used again, so this also
    // checks that a new count pass clears the earlier refusal.
    list.Entries.resize(32767);
    out.BeginCountPass();
    EXPECT_TRUE(WritePicturesToSave(list, out));
    EXPECT_FALSE(out.WriteRefused);
    g_DataReports.Report = savedReporter;
}

} // namespace
