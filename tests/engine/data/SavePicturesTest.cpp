// The pictures' section in a save written and read by the player: window and shape pictures
// (which need no image files) come back byte for byte; a list the 16-bit count cannot hold is
// refused whole, reported once, and no file is written.
#include "presentation/Pictures.h"

#include "tests/engine/data/SaveFilesTestSupport.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"

namespace {

using namespace SaveFilesTest;
using DataTestReports::g_Reports;

class SavePictures : public SaveFixture {};

std::vector<std::uint8_t> Section(const Game_PictureList& list) {
    return SaveLayout::Written([&](SaveDataStream& s) { WritePicturesToSave(list, s); });
}

TEST_F(SavePictures, PicturesOfASaveReadBackIdentical) {
    FillLiveGame();
    ShowPictureRange(3, 5, "<SQUARE>FRAME", 120, 40, 10, 20, 1, 200, PictureMapFixedFlag | 2, 30, 150, 80,
                     450, 1, 0x00C86432, 0, false, true);
    ShowPictureRange(9, 9, "<GRADY-090-909>", 16, 64, -7, 300, 1, 255, PictureTiledFlag, 0, 100, 100, 0, 4,
                     PictureNeutralColour, 0, false, true);
    MovePictureRange(4, 4, 99, 98, PictureKeepValue, 64, 1, 12, 70, 70, 900, PictureKeepColour, 0, true);
    g_PictureList.Entries[1].Effect5 = {6579300, 4, 2, 1};
    g_PictureList.Entries[2].Filters = {{0, 30, 10, 5, 0}, {3}};
    ASSERT_EQ(g_PictureList.Count(), 4);
    ASSERT_TRUE(SaveGameToFile(7, SaveSlotBaseName));
    Game_SaveCache cache;
    ASSERT_TRUE(LoadGameFromFile(cache, 7, 0, 0, SaveSlotBaseName));
    const Game_PictureList& loaded = cache.SnapshotFor(SlotPath(7)).PictureList;
    ASSERT_EQ(loaded.Count(), 4);
    EXPECT_EQ(Section(loaded), Section(g_PictureList));
    EXPECT_EQ(loaded.Entries[3].Number, 9);
    EXPECT_EQ(loaded.Entries[1].XTarget, g_PictureList.Entries[1].XTarget);
    EXPECT_TRUE(g_Reports.empty());
    g_PictureList.FreeImageCache(true);
}

TEST_F(SavePictures, AListTheCountCannotHoldIsNotSaved) {
    g_PictureList.Entries.resize(32768);
    for (std::size_t i = 0; i < g_PictureList.Entries.size(); ++i)
        g_PictureList.Entries[i].Number = static_cast<std::int32_t>(i);
    EXPECT_FALSE(SaveGameToFile(8, SaveSlotBaseName));
    EXPECT_FALSE(std::filesystem::exists(SlotPath(8)));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_NE(g_Reports[0].Line1.find("32768"), std::string::npos);
    g_PictureList.FreeImageCache(false);
}

} // namespace
