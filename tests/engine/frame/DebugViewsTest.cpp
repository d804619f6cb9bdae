// The layouts of the debug views, apart from their drawing: the variable view's width, its
// columns and pages and its four sections, the picture view's page size, and the text of who
// showed or moved a picture.

#include "frame/DebugViews.h"

#include "data/GameDatabase.h"
#include "presentation/Pictures.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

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

// Ten integer groups, of which only the first two have rows, still make one section of normal
// variables: four headers in all, each followed by its entries.
TEST(DebugViews, WatchSectionsHaveOneHeaderEach) {
    const Game_Database savedDatabase = g_SystemDatabase;
    const Game_VariableStore savedStore = g_VariableStore;
    const std::int32_t language = g_UiLanguage;
    g_UiLanguage = 0;
    g_SystemDatabase = Game_Database();
    g_SystemDatabase.Kind = DbKindSystem;
    g_SystemDatabase.Types.assign(24, DbTypeData{});
    g_SystemDatabase.Defs.assign(24, DbTypeDef{});
    const auto rows = [](std::int32_t type, std::vector<std::string> names) {
        g_SystemDatabase.Types[static_cast<std::size_t>(type)].Rows.assign(names.size(), DbDataRow{});
        g_SystemDatabase.Defs[static_cast<std::size_t>(type)].DataNames = std::move(names);
    };
    for (std::int32_t type = 16; type < 24; ++type) rows(type, {});
    rows(14, {"Gold", "Day"});
    rows(15, {"Spare"});
    rows(4, {"Hero"});
    rows(6, {});
    rows(5, {"Folder"});
    g_VariableStore.ResetVariableStore();
    ASSERT_EQ(g_VariableStore.IntGroups.size(), 10u);
    g_VariableStore.StoreVariableInt(2000001, 42);
    g_VariableStore.StoreVariableInt(2100000, -7);
    g_VariableStore.StoreVariableString(3000000, nullptr, "Alice");

    const std::vector<WatchSectionText> sections = CollectWatchSections();
    ASSERT_EQ(sections.size(), 4u);
    EXPECT_EQ(sections[0].Header, "■通常変数-----");
    EXPECT_EQ(sections[0].Entries,
              (std::vector<std::string>{"■V0-00:    0(Gold)", "■V0-01:   42(Day)", "■V1-00:   -7(Spare)"}));
    EXPECT_EQ(sections[1].Header, "■文字列変数---");
    EXPECT_EQ(sections[1].Entries, (std::vector<std::string>{"●S00:Alice(Hero)"}));
    EXPECT_EQ(sections[2].Header, "■ｼｽﾃﾑ変数-----");
    EXPECT_TRUE(sections[2].Entries.empty());
    EXPECT_EQ(sections[3].Header, "■ｼｽﾃﾑ文字列(読み取り専用)---");
    ASSERT_EQ(sections[3].Entries.size(), 1u);
    EXPECT_EQ(sections[3].Entries[0].rfind("※SysS00:", 0), 0u) << sections[3].Entries[0];

    g_SystemDatabase = savedDatabase;
    g_VariableStore = savedStore;
    g_UiLanguage = language;
}

// A string picture's size is its text's; a window picture's its window times its zoom; an image
// picture's its image's.
TEST(DebugViews, PictureSizes) {
    Game_PictureEntry text;
    text.IsStringPicture = 1;
    text.CellWidth = 208;
    text.CellHeight = 32;
    EXPECT_EQ(PictureInfoSize(text), (std::array<int, 2>{208, 32}));
    Game_PictureEntry window;
    window.IsWindowPicture = 1;
    window.DivisionsX = 280;
    window.DivisionsY = 64;
    window.ZoomXTarget = window.ZoomXStart = 150;
    EXPECT_EQ(PictureInfoSize(window), (std::array<int, 2>{420, 64}));
    Game_PictureEntry image;
    image.ImageWidth = 160;
    image.ImageHeight = 120;
    image.CellWidth = 80;
    EXPECT_EQ(PictureInfoSize(image), (std::array<int, 2>{160, 120}));
}

// The miniature maps a 640 x 480 screen into 30 pixels of height (16 screen pixels to one): a
// window of 280 x 64 at (180, 40) is a box of 17 x 4; a line of text 208 x 32 at (216, 58) would
// truncate to 2 pixels of height, and gets 3 so that its fill shows; a picture never drawn has no box.
TEST(DebugViews, PictureMiniatureBoxes) {
    EXPECT_EQ(PictureMiniatureBox({180, 460, 40, 104}, 480, 1, 500, 20),
              (std::array<int, 4>{511, 22, 528, 26}));
    EXPECT_EQ(PictureMiniatureBox({216, 424, 58, 90}, 480, 1, 500, 20),
              (std::array<int, 4>{513, 23, 526, 26}));
    EXPECT_EQ(PictureMiniatureBox({-100, -100, -100, -100}, 480, 1, 500, 20),
              (std::array<int, 4>{494, 14, 494, 14}));
    // Window scale 2: the screen is 960 high, 16 game pixels still give one.
    EXPECT_EQ(PictureMiniatureBox({180, 460, 40, 104}, 960, 2, 630, 0), (std::array<int, 4>{641, 2, 658, 6}));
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
