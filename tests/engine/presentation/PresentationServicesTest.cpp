#include "presentation/PresentationServices.h"

#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

TEST(PresentationServicesTest, BackslashMarkersBecomePlainBackslashes) {
    const struct {
        std::string Text, Expected;
    } cases[] = {
        {"", ""},
        {"plain \\ text", "plain \\ text"},
        {"Picture\x01\x02\x01"s + "Chara.png", "Picture\\Chara.png"},
        {"\x01\x02\x01\x01\x02\x01"s, "\\\\"},
        // Other markers and broken marker ends stay as they are.
        {"a\x01\x06\x02"s + "255\x01" + "b", "a\x01\x06\x02"s + "255\x01" + "b"},
        {"x\x01\x02"s, "x\x01\x02"s},
        {"\x01\x02\x01\x02\x01"s, "\\\x02\x01"s},
    };
    for (const auto& c : cases) EXPECT_EQ(UnmarkBackslashes(c.Text), c.Expected);
}

TEST(PresentationServicesTest, OldMarkersAreUpgradedToTheSizedForm) {
    const struct {
        std::string Text, Expected;
    } cases[] = {
        // No 0x01: byte for byte the same.
        {"plain text \x02\x03", "plain text \x02\x03"},
        // An old colour marker: its argument bytes follow the new header.
        {"A\x01\x02"s + "123\x01", "A\x01\x06\x02"s + "123\x01"},
        // An old backslash marker followed by text.
        {"\x01\x01"s + "x", "\x01\x02\x01"s + "x"},
        // Argument bytes are stepped over: the 0x01 inside them is not converted.
        {"\x01\x03\x01\x05"s + "Z\x01\x05", "\x01\x05\x03\x01\x05"s + "Z\x01\x02\x05"},
        // Unknown codes and a lead byte at the end stay.
        {"\x01\x08q\x01"s, "\x01\x08q\x01"s},
    };
    for (const auto& c : cases) EXPECT_EQ(UpgradeTextMarkers(c.Text), c.Expected);
}

TEST(PresentationServicesTest, MarkersTurnBackIntoEscapeText) {
    const struct {
        std::string Text, Expected;
    } cases[] = {
        {"Picture\x01\x02\x01"s + "Chara.png", "Picture\\Chara.png"},
        {"\x01\x02\x15"s + "Title", "<R>Title"},
        {"\x01\x02\x17"s + "3]", "\\img[3]"},
        // Colour markers stay; six-byte markers go.
        {"a\x01\x06\x02"s + "255\x01" + "b", "a\x01\x06\x02"s + "255\x01" + "b"},
        {"a\x01\x05\x03"s + "123b", "ab"},
        {"\x01\x05\x03"s + "1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MarkersToEscapeText(c.Text), c.Expected);
}

TEST(PresentationServicesTest, FadesMoveTheVolumeToTheTargetAndEnd) {
    const int savedTicks = g_FrameTicks;
    g_FrameTicks = 1;
    Game_SoundManager manager;
    // A three-frame fade from 0 to 90, as a BGM volume change starts it.
    manager.Fades[0] = SoundFade{3, 3, 0, 90};
    std::vector<std::int32_t> volumes;
    for (int frame = 0; frame < 5; ++frame) {
        manager.UpdateFrame();
        volumes.push_back(manager.CurrentVolume[0]);
    }
    EXPECT_EQ(volumes, (std::vector<std::int32_t>{0, 30, 60, 90, 90}));
    EXPECT_EQ(manager.Fades[0].FramesLeft, -1);
    // A fade that ends at the next frame.
    manager.Fades[1] = SoundFade{0, 1, 100, 40};
    manager.UpdateFrame();
    EXPECT_EQ(manager.CurrentVolume[1], 40);
    EXPECT_EQ(manager.Fades[1].FramesLeft, -1);
    g_FrameTicks = savedTicks;
}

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
