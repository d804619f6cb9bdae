// The engine's fonts and icons: default faces by language, font slots by system string (a game's
// private font file found by its face name), fonts made once per list entry and the cache limit,
// and the icon list from "EncodedIconList.xxxxx" or from the icon files of "BasicData".
#include "../../Library/Main/VaGraphicsTestSupport.h"

#include "data/DataPaths.h"
#include "presentation/FontCache.h"
#include "world/SystemState.h"

#include "VaFont.h"
#include "platform/gdi_text/GdiText.h"

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using VaGraphicsTest::TestFacePath;

class FontCacheTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(VaGraphicsTest::StartLibraryOnce());
        savedFolder_ = g_DataFolder, savedPath_ = g_DataPath;
        g_FontCache.Clear();
        g_FontCache.fontsMade = 0;
    }
    void TearDown() override {
        g_FontCache.Clear();
        g_FontCache.iconHandles.clear();
        g_DataFolder = savedFolder_, g_DataPath = savedPath_;
        std::error_code error;
        fs::remove_all("Data", error);
    }
    std::string savedFolder_, savedPath_;
};

TEST_F(FontCacheTest, DefaultFaceByLanguage) {
    // Every name of the chains stands for an installed face here, so the first one is taken.
    const struct {
        int language;
        const char* face;
    } cases[] = {{0, "Meiryo"},
                 {1, "Meiryo"},
                 {101, "Meiryo"},
                 {2, "Malgun Gothic"},
                 {102, "Malgun Gothic"},
                 {5, "Arial"},
                 {7, "Segoe UI"},
                 {8, ""},
                 {9, ""}};
    for (const auto& c : cases) EXPECT_EQ(DefaultFaceForLanguage(c.language), c.face) << c.language;
}

TEST_F(FontCacheTest, FontSlotsTakeInstalledFacesIncludingPrivateOnes) {
    g_FontCache.defaultFontName = "Meiryo";
    SetFontSlot(1, "No Such Face At All");
    EXPECT_EQ(g_SystemState.FontStates[1], -1);
    EXPECT_EQ(g_FontCache.fontNames[1], "Meiryo");
    SetFontSlot(1, "");
    EXPECT_EQ(g_SystemState.FontStates[1], 0);
    // A game's font file, added as a private font at start-up, is found by its face name.
    ASSERT_EQ(Win32::AddFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr), 1);
    SetFontSlot(1, "Zolk Test Sans");
    EXPECT_EQ(g_SystemState.FontStates[1], 1);
    EXPECT_EQ(g_FontCache.fontNames[1], "Zolk Test Sans");
    g_FontCache.CreateTextFont(1, 20, 5, 0, 0);
    const int handle =
        g_FontCache.fontLists[static_cast<std::size_t>(Game_FontCache::ListIndex(1, 0, 0))][20];
    ASSERT_GT(handle, 0);
    char16_t face[256] = {};
    VaVor::ReadFontState(face, nullptr, nullptr, handle, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(std::u16string(face), u"Zolk Test Sans");
    Win32::RemoveFontResourceExW(TestFacePath().c_str(), Win32::FR_PRIVATE, nullptr);
}

TEST_F(FontCacheTest, FontsAreMadeOncePerEntryAndTheCacheIsBounded) {
    g_FontCache.fontNames[0] = "Meiryo";
    g_FontCache.CreateTextFont(0, 16, 5, 1, 1);
    std::vector<std::int32_t>& list =
        g_FontCache.fontLists[static_cast<std::size_t>(Game_FontCache::ListIndex(0, 1, 1))];
    const int handle = list[16];
    ASSERT_GT(handle, 0);
    VaVor::FONTREC* record = VaVor::LookupFontRecord(handle);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type, VaVor::DA_VIDOZOVA_ANTIALIASING_EDGE_8X8);
    g_FontCache.CreateTextFont(0, 16, 5, 1, 1);
    EXPECT_EQ(list[16], handle);
    EXPECT_EQ(g_FontCache.fontsMade, 1);
    // More than 100 fonts made: the next request empties the cache first, even for a made font.
    g_FontCache.fontsMade = 101;
    g_FontCache.CreateTextFont(0, 16, 5, 1, 1);
    EXPECT_EQ(g_FontCache.fontsMade, 1);
    EXPECT_EQ(VaVor::IsFontHandleValid(handle), 0);
}

void WriteIcon(const std::string& path, int size) {
    VaGraphicsTest::Picture icon;
    icon.Width = icon.Height = size;
    icon.Pixels.assign(static_cast<std::size_t>(size) * size, 0xFF8000);
    ASSERT_TRUE(VaGraphicsTest::WritePng(path, icon));
}

TEST_F(FontCacheTest, IconListFromTheListFileOrTheIconFiles) {
    fs::create_directories("Data/BasicData");
    g_DataFolder = "Data/";
    g_DataPath = (fs::current_path() / "Data").string() + "/";
    WriteIcon("Data/BasicData/icon001.png", 8);
    WriteIcon("Data/BasicData/icon0001.png", 9);
    WriteIcon("Data/BasicData/icon1001.png", 10);
    WriteIcon("Data/BasicData/icon0003.png", 11);
    WriteIcon("Data/BasicData/icon0010.png", 12);
    // Without the list file: three-digit names, then four-digit names of 1000 and above.
    LoadIconList();
    ASSERT_GT(g_FontCache.iconHandles.size(), 1001u);
    EXPECT_GT(g_FontCache.iconHandles[1], 0);
    EXPECT_EQ(g_FontCache.iconWidths[1], 8);
    EXPECT_GT(g_FontCache.iconHandles[1001], 0);
    EXPECT_EQ(g_FontCache.iconWidths[1001], 10);
    EXPECT_EQ(g_FontCache.iconHandles[3], 0);
    // With the list file, exactly its entries, numbered by the four characters after "icon".
    std::ofstream("Data/BasicData/EncodedIconList.xxxxx") << "icon0003.png\r\nicon0010.png";
    LoadIconList();
    EXPECT_EQ(g_FontCache.iconHandles.size(), 11u);
    EXPECT_GT(g_FontCache.iconHandles[3], 0);
    EXPECT_EQ(g_FontCache.iconHeights[10], 12);
    EXPECT_EQ(g_FontCache.iconHandles[1], 0);
}

} // namespace
