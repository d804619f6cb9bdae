/*
 * Checks that a picture list hands out entries by position, not by picture number, gives null on
 * either side of the range, and is emptied by FreeImageCache.
 */
#include "presentation/PresentationServices.h"

#include "frame/PlayerStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PresentationServicesTest, PictureListIsReadByPosition) {
    Game_PictureList list;
    list.Entries.resize(2);
    list.Entries[1].Number = 100000;
    EXPECT_EQ(list.Count(), 2);
    ASSERT_NE(list.At(1), nullptr);
    EXPECT_EQ(list.At(1)->Number, 100000);
    EXPECT_EQ(list.At(2), nullptr);
    EXPECT_EQ(list.At(-1), nullptr);
    list.FreeImageCache(1);
    EXPECT_EQ(list.Count(), 0);
}

} // namespace
