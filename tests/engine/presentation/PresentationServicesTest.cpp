#include "presentation/PresentationServices.h"

#include "frame/InputPolling.h"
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

TEST(PresentationServicesTest, MouseOverTestsTheBoxOfTheLastDrawing) {
    const Game_InputState saved = g_InputState;
    Game_PictureEntry picture;
    // Drawn mirrored: right and bottom before left and top.
    picture.LastRect = {110, 80, 10, 20};
    const struct {
        std::int32_t X, Y, Expected;
    } cases[] = {
        {10, 20, 1}, {110, 80, 1}, {60, 50, 1}, {9, 50, 0}, {111, 50, 0}, {60, 19, 0}, {60, 81, 0},
    };
    for (const auto& c : cases) {
        g_InputState.MouseX = c.X;
        g_InputState.MouseY = c.Y;
        EXPECT_EQ(picture.QueryInfo(8), c.Expected) << c.X << "," << c.Y;
    }
    EXPECT_EQ(picture.QueryInfo(7), 0);
    g_InputState = saved;
}

} // namespace
