// The layouts of the debug views, apart from their drawing: the variable view's width and its
// columns and pages, the picture view's page size, and the text of who showed or moved a picture.

#include "frame/DebugViews.h"

#include "translation/MessageTranslation.h"

#include <gtest/gtest.h>

namespace {

TEST(DebugViews, WatchViewWidthIsWholeColumns) {
    const struct {
        int Width, Scale, Expected;
    } cases[] = {{640, 1, 640}, {800, 1, 640}, {940, 1, 960}, {300, 1, 320}, {1281, 2, 1280}};
    for (const auto& c : cases) EXPECT_EQ(WatchViewWidth(c.Width, c.Scale), c.Expected) << c.Width;
}

struct Placed {
    int Section, Index, X, Y;
};

TEST(DebugViews, WatchLayoutFillsColumnsAndPages) {
    // 640 × 480: the first header at y 10, entries at y 20 to 450 (44 of them); the 45th starts the
    // second column at x 320, y 0; the page is full once a third column would begin.
    std::vector<Placed> headers, entries;
    std::vector<std::pair<int, int>> pages;
    const int lastX = WalkWatchLayout(
        480, 640, {100, 3},
        [&](int section, int x, int y) {
            headers.push_back({section, 0, x, y});
        },
        [&](int section, int index, int x, int y) {
            entries.push_back({section, index, x, y});
        },
        [&](int first, int end) { pages.emplace_back(first, end); });
    ASSERT_EQ(entries.size(), 103u);
    EXPECT_EQ(headers[0].Y, 10);
    EXPECT_EQ(entries[0].Y, 20);
    EXPECT_EQ(entries[43].Y, 450);
    EXPECT_EQ(entries[43].X, 0);
    EXPECT_EQ(entries[44].X, 320);
    EXPECT_EQ(entries[44].Y, 0);
    // Column 2 holds 46 entries (y 0 to 450); the 91st entry would start column 3 at x 640: a
    // new page from x 0.
    EXPECT_EQ(entries[89].X, 320);
    EXPECT_EQ(entries[89].Y, 450);
    EXPECT_EQ(entries[90].X, 0);
    EXPECT_EQ(entries[90].Y, 0);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0], std::make_pair(0, 90));
    EXPECT_EQ(pages[1], std::make_pair(90, 103));
    // The second section's header follows the first's last entry in the same column.
    EXPECT_EQ(headers[1].X, 0);
    EXPECT_EQ(headers[1].Y, 100);
    EXPECT_EQ(lastX, 0);
}

TEST(DebugViews, PicturePagesAndSources) {
    const std::int32_t language = g_UiLanguage;
    g_UiLanguage = 0;
    EXPECT_EQ(PictureViewPageSize(480, 10), 11);
    EXPECT_EQ(PictureViewPageSize(480, 9), 12);
    EXPECT_EQ(PictureViewPageSize(20, 10), 1);
    EXPECT_EQ(DescribePictureSource(3, 12, -1, 7, " Ev"), " Map3 Ev12 / 7行 ");
    EXPECT_EQ(DescribePictureSource(-1, -1, 4, -1, " MapEv"), " コモン4");
    EXPECT_EQ(DescribePictureSource(-1, -1, -1, -1, " Ev"), "");
    g_UiLanguage = language;
}

} // namespace
