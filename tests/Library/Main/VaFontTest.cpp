// The font system: handles and the default font, the built-in font, font
// image files, the glyph cache's sizing and ring, measuring and layout, and
// the glyphs of each font type drawn into a software image (golden images).
// The face is the committed test face "Zolk Test Sans", added as a private font.
#include "VaFont.h"
#include "LogTestSupport.h"
#include "VaArchive_Codec.h"
#include "VaGraphics.h"
#include "Windows/VaFontWin.h"
#include "platform/gdi_text/GdiText.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace VaVor;

const std::string SourceDir = ZOLK_SOURCE_DIR;

std::u16string Widen(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

class VaFont : public testing::Test {
protected:
    void SetUp() override {
        log_ = std::make_unique<VaVorTest::ScopedLogDirectory>();
        const std::u16string path = Widen(SourceDir) + u"/tests/fixtures/fonts/ZolkTestSans.ttf";
        ASSERT_EQ(Win32::AddFontResourceExW(path.c_str(), Win32::FR_PRIVATE, nullptr), 1);
        savedOptions_ = FontSys.Options;
        // The drawing state as the graphics core resets it: no tint.
        GraphSys.Draw.TintRed = GraphSys.Draw.TintGreen = GraphSys.Draw.TintBlue = 255;
        MemImgSetDrawBright(0xFFFFFF);
        ASSERT_EQ(InitFontSystem(), 0);
    }
    void TearDown() override {
        TerminateFontSystem();
        FontSys.Options = savedOptions_;
        const std::u16string path = Widen(SourceDir) + u"/tests/fixtures/fonts/ZolkTestSans.ttf";
        Win32::RemoveFontResourceExW(path.c_str(), Win32::FR_PRIVATE, nullptr);
        log_.reset();
    }
    static int MakeFont(int type, int size = 20, int edge = 1) {
        return CreateFontToHandle("Zolk Test Sans", size, 5, type, 7, edge, 0, -1);
    }
    std::string ReadLog() const { return log_->ReadLog(); }

    std::unique_ptr<VaVorTest::ScopedLogDirectory> log_;
    FONTCREATEOPTIONS savedOptions_{};
};

TEST_F(VaFont, TextureCacheSizingGrowsByTheRuleToTheSlotCount) {
    struct Case {
        int cell, edge, maxTexture, glyphCount, width, height, slots;
    };
    // With 170 glyphs asked and 16-pixel cells: 8x8, 16x8, 16x16, 32x16 ... up to 256x256.
    const Case cases[] = {
        {16, 0, 4096, 170, 256, 256, 256},
        {16, 1, 4096, 170, 256, 256, 256},
        // No count: the screen area (640 x 480 x 85 %) and at least 10 slots.
        {16, 0, 4096, 0, 512, 512, 1024},
        {64, 0, 4096, 0, 512, 512, 64},
        // A small maximum texture stops the growth.
        {16, 1, 256, 170, 128, 256, 128},
    };
    for (const Case& c : cases) {
        int w = 0, h = 0, n = 0;
        ComputeGlyphTextureSize(c.cell, c.edge, c.maxTexture, 640, 480, c.glyphCount, &w, &h, &n);
        EXPECT_EQ(w, c.width) << c.cell << " " << c.glyphCount;
        EXPECT_EQ(h, c.height) << c.cell << " " << c.glyphCount;
        EXPECT_EQ(n, c.slots) << c.cell << " " << c.glyphCount;
    }
}

TEST_F(VaFont, SoftwareCacheSlotCounts) {
    EXPECT_EQ(ComputeSoftGlyphCacheSlots(16, 0), 1280);
    EXPECT_EQ(ComputeSoftGlyphCacheSlots(128, 0), 20);
    EXPECT_EQ(ComputeSoftGlyphCacheSlots(4, 0), 2024);
    EXPECT_EQ(ComputeSoftGlyphCacheSlots(16, 170), 170);
    EXPECT_EQ(ComputeSoftGlyphCacheSlots(16, 5000), 2024);
}

TEST_F(VaFont, PrivateFontIsFoundByItsFaceName) {
    EXPECT_EQ(ListInstalledFontFaces("Zolk Test Sans", -1), 1);
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    ASSERT_GT(font, 0);
    char16_t face[256] = {};
    int size = 0, thickness = 0, type = -1;
    ASSERT_EQ(ReadFontState(face, &size, &thickness, font, &type, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::u16string(face), u"Zolk Test Sans");
    EXPECT_EQ(size, 20);
    EXPECT_EQ(thickness, 5);
    // The test face: em 1000, cell ascent 880 + descent 220: the leading-free height equals the size.
    FONTREC* record = LookupFontRecord(font);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->TextureCache, 0u);
    // Cell 20: em 18 with 2 pixels of leading, so the font is made 2 pixels larger (height 22 + 1, made
    // even).
    EXPECT_EQ(record->Params.SizeAdjust, 2);
    EXPECT_EQ(record->Params.Height, 24);
    EXPECT_EQ(FontUsesTextureCache(font), 0);
}

TEST_F(VaFont, UnknownFaceFailsWithTheMessage) {
    EXPECT_EQ(CreateFontToHandle("No Such Face At All", 16, 5, 0, 7, 1, 0, -1), -1);
    EXPECT_NE(ReadLog().find("指定のフォントの作成に失敗しました"), std::string::npos);
    EXPECT_EQ(ListInstalledFontFaces("No Such Face At All", -1), 0);
}

TEST_F(VaFont, InvalidHandleGivesTheMessageAndMinusOne) {
    EXPECT_EQ(MeasureTextWidthWide(u"A", 0, -1, 0x20000005, 0), -1);
    EXPECT_EQ(PrintTextWithFontWide(0, 0, u"A", 1, 0xFFFFFF, 12345, 0, 0), -1);
    EXPECT_NE(ReadLog().find("フォントハンドル値が異常です"), std::string::npos);
    EXPECT_EQ(IsFontHandleValid(12345), 0);
    EXPECT_EQ(ReadFontSize(-1), -1);
}

TEST_F(VaFont, SizeAndThicknessDefaults) {
    const int font = CreateFontToHandle("Zolk Test Sans", -5, -1, 0, 7, 1, 0, -1);
    ASSERT_GT(font, 0);
    EXPECT_EQ(ReadFontSize(font), 16);
    int thickness = 0;
    ReadFontState(nullptr, nullptr, &thickness, font, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(thickness, 6);
}

// Advances of the test face at 20 pixels: Latin 600/1000 em, CJK 1000/1000, pair A V -150.
int Advance(int font, const char16_t* text) {
    return MeasureTextWidthWide(text, 0, -1, font, 0);
}

TEST_F(VaFont, MeasuringLinesKerningAndLimits) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    ASSERT_GT(font, 0);
    const int a = Advance(font, u"A"), v = Advance(font, u"V"), ja = Advance(font, u"あ");
    EXPECT_GT(a, 0);
    EXPECT_GT(ja, a);
    // Kerning: "AV" narrower than its two advances; Japanese and Latin in one line.
    const int av = Advance(font, u"AV");
    EXPECT_LT(av, a + v);
    EXPECT_EQ(Advance(font, u"AVあ漢"), av + 2 * ja);
    EXPECT_EQ(Advance(font, u"VA"), av);
    EXPECT_EQ(Advance(font, u"AHV"), a + Advance(font, u"H") + v);
    // The maximum caps the units measured.
    EXPECT_EQ(MeasureTextWidthWide(u"HHHHH", 0, 3, font, 0), 3 * Advance(font, u"H"));
    // Lines: B one line step below A; a final line feed adds a line.
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0, w3 = 0, h3 = 0;
    MeasureTextSize(u"A", -1, font, 0, &w1, &h1);
    MeasureTextSize(u"A\nB", -1, font, 0, &w2, &h2);
    MeasureTextSize(u"A\nB\n", -1, font, 0, &w3, &h3);
    EXPECT_EQ(h2, 2 * h1);
    EXPECT_EQ(h3, 3 * h1);
    EXPECT_EQ(w2, a);
    // Vertical text: the width is the line step, the height the extent.
    int vw = 0, vh = 0;
    MeasureTextSize(u"HH", -1, font, 1, &vw, &vh);
    EXPECT_EQ(vw, h1);
    EXPECT_EQ(vh, 2 * Advance(font, u"H"));
    // Spacing adds to every advance.
    const int h = Advance(font, u"H");
    SetFontSpacing(3, font);
    EXPECT_EQ(Advance(font, u"HH"), 2 * h + 6);
}

TEST_F(VaFont, SupplementaryAndVariationSequenceGlyphs) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    FONTREC* record = LookupFontRecord(font);
    ASSERT_NE(record, nullptr);
    // U+20B9F as a surrogate pair, U+845B with and without selector U+E0100.
    const char16_t text[] = {0xD842, 0xDF9F, 0x845B, 0xDB40, 0xDD00, 0x845B, 0};
    std::uint32_t codes[8] = {}, selectors[8] = {};
    int count = 0;
    ASSERT_EQ(PrefillGlyphCache(record, text, -1, codes, selectors, &count), 0);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(codes[0], 0x20B9Fu);
    EXPECT_EQ(codes[1], 0x845Bu);
    EXPECT_EQ(selectors[1], 0xE0100u);
    EXPECT_EQ(selectors[2], 0u);
    EXPECT_EQ(record->ListCount, 2); // the supplementary glyph and the sequence
    // A selector cut off by the length is not read.
    ASSERT_EQ(PrefillGlyphCache(record, text + 2, 2, codes, selectors, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(selectors[0], 0u);
}

TEST_F(VaFont, LoneLeadSurrogateIsNotReadAsAPair) {
    const char16_t lone[] = {0xD800, u'A', 0};
    int bytes = 0;
    EXPECT_EQ(ReadUtf16Char(lone, CHAR_FORMAT_UTF16LE, &bytes), 0xD800u);
    EXPECT_EQ(bytes, 2);
    const char16_t pair[] = {0xD842, 0xDF9F, 0};
    EXPECT_EQ(ReadUtf16Char(pair, CHAR_FORMAT_UTF16LE, &bytes), 0x20B9Fu);
    EXPECT_EQ(bytes, 4);
}

TEST_F(VaFont, RingReplacementAndBatchLimit) {
    SetDefaultFontOption(4);
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    SetDefaultFontOption(0);
    FONTREC* record = LookupFontRecord(font);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->SlotCount, 4);
    // Six distinct characters: only the first four are pre-filled.
    ASSERT_EQ(PrefillGlyphCache(record, u"AVHio漢", -1, nullptr, nullptr, nullptr), 0);
    EXPECT_TRUE(record->Direct[u'A'].Used);
    EXPECT_TRUE(record->Direct[u'i'].Used);
    EXPECT_FALSE(record->Direct[u'o'].Used);
    EXPECT_EQ(record->NextSlot, 0);
    // The next glyph replaces the oldest, whether or not it was used since.
    ASSERT_NE(LookupGlyph(record, u'o', 0, nullptr, nullptr, nullptr, 1, 0), nullptr);
    EXPECT_FALSE(record->Direct[u'A'].Used);
    EXPECT_TRUE(record->Direct[u'o'].Used);
    EXPECT_EQ(record->Direct[u'o'].Slot, &record->Slots[0]);
    EXPECT_EQ(record->NextSlot, 1);
    // Measuring a text longer than the cache still counts every character.
    EXPECT_EQ(Advance(font, u"AVHio"), Advance(font, u"AV") + Advance(font, u"H") + Advance(font, u"io"));
}

// Resetting the slots empties the direct table, and a new font leaves the pages of its table
// unwritten.
TEST_F(VaFont, ResetSlotsEmptyTheDirectTableWithoutWritingItsPages) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    FONTREC* record = LookupFontRecord(font);
    ASSERT_NE(record, nullptr);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto first = (reinterpret_cast<std::uintptr_t>(record->Direct) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(record->Direct + 65536)) / page * page;
    std::vector<unsigned char> resident((end - first) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), end - first, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), 0);

    ASSERT_EQ(PrefillGlyphCache(record, u"Az漢", -1, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(record->Direct[u'漢'].Used);
    ResetGlyphSlots(record);
    for (int code = 0; code < 65536; ++code) {
        ASSERT_EQ(record->Direct[code].Used, 0) << code;
        ASSERT_EQ(record->Direct[code].Slot, nullptr) << code;
    }
    EXPECT_EQ(record->NextSlot, 0);
    EXPECT_FALSE(record->Slots[0].Used);
    ASSERT_NE(LookupGlyph(record, u'z', 0, nullptr, nullptr, nullptr, 1, 0), nullptr);
    EXPECT_EQ(record->Direct[u'z'].Slot, &record->Slots[0]);
}

// A new font writes only the slots it numbers (the pages of the others stay unwritten), and a reset
// to fewer slots still empties every slot numbered before, with their direct-table entries.
TEST_F(VaFont, SlotsPastTheCountStayUnwrittenAndAResetEmptiesEveryNumberedSlot) {
    SetDefaultFontOption(4);
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    SetDefaultFontOption(0);
    FONTREC* record = LookupFontRecord(font);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->SlotCount, 4);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const auto first =
        (reinterpret_cast<std::uintptr_t>(&record->Slots[record->SlotCount + 1]) + page - 1) / page * page;
    const auto end = reinterpret_cast<std::uintptr_t>(record->Slots + GlyphSlotMax + 1) / page * page;
    ASSERT_GT(end, first);
    std::vector<unsigned char> resident((end - first) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(first), end - first, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }), 0);

    ASSERT_EQ(PrefillGlyphCache(record, u"AVHi", -1, nullptr, nullptr, nullptr), 0);
    ASSERT_TRUE(record->Slots[3].Used);
    ASSERT_TRUE(record->Direct[u'i'].Used);
    record->SlotCount = 2;
    ResetGlyphSlots(record);
    EXPECT_EQ(record->Slots[2].Index, -1);
    EXPECT_FALSE(record->Slots[3].Used);
    EXPECT_EQ(record->Slots[3].Code, 0u);
    EXPECT_EQ(record->Slots[3].TableEntry, nullptr);
    for (char16_t code : std::u16string(u"AVHi")) {
        EXPECT_EQ(record->Direct[code].Used, 0) << static_cast<int>(code);
        EXPECT_EQ(record->Direct[code].Slot, nullptr) << static_cast<int>(code);
    }
    record->SlotCount = 4;
    ResetGlyphSlots(record);
    EXPECT_EQ(record->Slots[3].Index, 3);
    EXPECT_EQ(record->Slots[4].Index, -1);
}

TEST_F(VaFont, ListedGlyphsLeaveOldestFirst) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL, 10);
    FONTREC* record = LookupFontRecord(font);
    ASSERT_NE(record, nullptr);
    ASSERT_GT(record->SlotCount, GlyphListMax);
    // Register more listed glyphs than the list holds, by hand on free slots.
    for (int i = 0; i < GlyphListMax + 1; ++i) {
        GLYPHSLOT* slot = &record->Slots[i % record->SlotCount];
        UnregisterGlyphSlot(record, slot);
        slot->Code = 0x20000 + i;
        slot->Selector = 0;
        RegisterGlyphSlot(record, slot);
    }
    EXPECT_EQ(record->ListCount, GlyphListMax);
    EXPECT_EQ(record->List[GlyphListMax - 1]->Code, 0x20000u + GlyphListMax);
}

TEST_F(VaFont, DefaultFontFollowsItsSettingsAndFallsBackToTheBuiltInFont) {
    ASSERT_EQ(ChangeDefaultFontFace("Zolk Test Sans", 7), 0);
    SetDefaultFontPixelSize(-1);
    const int first = ReadDefaultFont();
    ASSERT_GT(first, 0);
    EXPECT_EQ(ReadFontSize(-2), 16);
    // The same values again leave the font in place.
    SetDefaultFontPixelSize(16);
    ChangeDefaultFontFace("Zolk Test Sans", 7);
    EXPECT_EQ(ReadDefaultFont(), first);
    // A face that does not exist: the built-in image font, every glyph 8 pixels wide.
    ChangeDefaultFontFace("No Such Face At All", 7);
    EXPECT_EQ(FontSys.BuiltInFontFlag, 1);
    EXPECT_EQ(MeasureDefaultTextWidth("ABC xyz", 7, 0), 56);
    // Characters outside 0-127 have no glyph and no advance.
    EXPECT_EQ(MeasureDefaultTextWidth("A\xC3\xA9", -1, 0), 8);
}

TEST_F(VaFont, ApplyDefaultSettingsSetsTheEdgeBit) {
    ApplyDefaultFontSettings(u"Zolk Test Sans", 16, 5, 0, 7, 3, 0);
    EXPECT_EQ(FontSys.DefaultType, 1);
}

TEST_F(VaFont, ImageGlyphsAreLimitedAndReplaceByCode) {
    const int font = MakeFont(DA_VIDOZOVA_NORMAL);
    for (int i = 0; i < ImageGlyphMax; ++i) {
        const char16_t text[2] = {static_cast<char16_t>(0x4E00 + i), 0};
        ASSERT_EQ(AddFontImageToHandleWide(font, text, -1, 0, 0, 10), 0);
    }
    EXPECT_EQ(AddFontImageToHandleWide(font, u"Z", -1, 0, 0, 10), -1);
    EXPECT_EQ(AddFontImageToHandleWide(font, u"\u4E00", -1, 0, 0, 12), 0);
    EXPECT_EQ(Advance(font, u"\u4E00"), 12);
}

// ---- Font image files ----

// A font image with one 1-bit glyph 'A' (3 x 2 pixels), built field by field.
std::vector<std::uint8_t> MakeFontImage(int version, std::uint32_t bitsOffsetShift = 0,
                                        std::uint32_t pitch = 1, std::uint32_t count = 1) {
    std::vector<std::uint8_t> rest(412 - 24 + 32, 0);
    const char16_t face[] = u"Img";
    for (int i = 0; face[i] != 0; ++i) rest[2 * i] = static_cast<std::uint8_t>(face[i]);
    FONTPARAMS params{};
    params.Thickness = 6, params.Size = 8, params.Height = 8, params.CellSize = 8, params.CharFormat = 0xFFFF;
    WriteFontParams(&params, rest.data() + 256);
    std::uint8_t* glyph = rest.data() + 412 - 24;
    glyph[0] = 'A';
    glyph[10] = 5;                // advance
    glyph[12] = 3, glyph[14] = 2; // width, height
    glyph[16] = static_cast<std::uint8_t>(bitsOffsetShift);
    glyph[20] = static_cast<std::uint8_t>(pitch);
    if (version == 0) rest.erase(rest.begin() + (300 - 24), rest.begin() + (344 - 24));
    std::vector<std::uint8_t> coded(GetArchiveLzBound(rest.size()) + 16);
    const std::int64_t n = EncodeArchiveLz(rest.data(), rest.size(), coded.data(), coded.size());
    EXPECT_GT(n, 0);
    const std::size_t codedSize = n > 0 ? static_cast<std::size_t>(n) : 0;
    std::vector<std::uint8_t> image(24 + codedSize);
    std::memcpy(image.data(), "FNTF", 4);
    image[4] = static_cast<std::uint8_t>(version);
    const std::uint32_t bitsOffset = static_cast<std::uint32_t>(image.size());
    std::memcpy(image.data() + 8, &bitsOffset, 4);
    std::memcpy(image.data() + 16, &count, 4);
    std::memcpy(image.data() + 24, coded.data(), codedSize);
    image.push_back(0xE0);
    image.push_back(0xA0);
    return image;
}

TEST_F(VaFont, FontImagesOfBothVersionsLoad) {
    FONTCREATEOPTIONS options{};
    for (int version : {0, 1}) {
        const std::vector<std::uint8_t> image = MakeFontImage(version);
        const int font =
            CreateFontFromImage(&options, image.data(), static_cast<int>(image.size()), 0, -1, 0);
        ASSERT_GT(font, 0) << version;
        EXPECT_EQ(MeasureTextWidthWide(u"AA", 0, -1, font, 0), 10);
        FONTREC* record = LookupFontRecord(font);
        EXPECT_EQ(record->Type, DA_VIDOZOVA_NORMAL);
        EXPECT_EQ(std::u16string(record->Face), u"Img");
    }
}

TEST_F(VaFont, DamagedFontImagesAreRefused) {
    FONTCREATEOPTIONS options{};
    std::vector<std::vector<std::uint8_t>> damaged = {
        MakeFontImage(1, 5),       // bits beyond the file
        MakeFontImage(1, 0, 0),    // pitch smaller than a row
        MakeFontImage(1, 0, 200),  // rows beyond the file
        MakeFontImage(1, 0, 1, 9), // more glyphs than the table holds
    };
    std::vector<std::uint8_t> magic = MakeFontImage(1);
    magic[0] = 'X';
    damaged.push_back(magic);
    std::vector<std::uint8_t> version = MakeFontImage(1);
    version[4] = 2;
    damaged.push_back(version);
    const std::vector<std::uint8_t> good = MakeFontImage(1);
    for (std::size_t cut = 0; cut < good.size() - 2; cut += 7)
        damaged.emplace_back(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
    for (const std::vector<std::uint8_t>& image : damaged)
        EXPECT_EQ(CreateFontFromImage(&options, image.data(), static_cast<int>(image.size()), 0, -1, 0), -1);
}

// ---- Golden images ----

struct Rgba {
    std::vector<std::uint8_t> Pixels;
    int Width = 0, Height = 0;
};

bool ReadPng(const std::string& path, Rgba* out) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out->Width = static_cast<int>(image.width), out->Height = static_cast<int>(image.height);
    out->Pixels.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, out->Pixels.data(), 0, nullptr) != 0;
}

void WritePng(const std::string& path, const Rgba& in) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(in.Width), image.height = static_cast<png_uint_32>(in.Height);
    image.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&image, path.c_str(), 0, in.Pixels.data(), 0, nullptr);
}

// Draws a text in white with a red edge into a 32-bit image with alpha, over
// transparent black, and returns it as RGBA.
Rgba DrawText(int font, const char16_t* text, int width, int height, int vertical = 0) {
    MEMIMG image{};
    MemImgSetup(&image, width, height, -1, 0, MemImgColorX8R8G8B8, 0, 1, 0, nullptr);
    const RECT all{0, 0, width, height};
    MemImgRawFill(&image, &all, 0);
    LayoutAndPaintText(1, vertical ? width - 24 : 2, 2, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0, text, 0xFFFFFF, &image,
                       &all, 1, LookupFontRecord(font), 0xFF0000, -1, vertical, nullptr);
    Rgba out;
    out.Width = width, out.Height = height;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t p = 0;
            std::memcpy(&p, image.Pixels + y * image.Store->Pitch + 4 * x, 4);
            out.Pixels.push_back(static_cast<std::uint8_t>(p >> 16));
            out.Pixels.push_back(static_cast<std::uint8_t>(p >> 8));
            out.Pixels.push_back(static_cast<std::uint8_t>(p));
            out.Pixels.push_back(static_cast<std::uint8_t>(p >> 24));
        }
    MemImgRelease(&image);
    return out;
}

TEST_F(VaFont, EachFontTypeDrawsItsGoldenImage) {
    struct Case {
        const char* name;
        int type;
        int edge;
        int vertical;
    };
    const Case cases[] = {
        {"normal", DA_VIDOZOVA_NORMAL, 1, 0},
        {"edge1", DA_VIDOZOVA_EDGE, 1, 0},
        {"edge2", DA_VIDOZOVA_EDGE, 2, 0},
        {"edge5", DA_VIDOZOVA_EDGE, 5, 0},
        {"antialiasing", DA_VIDOZOVA_ANTIALIASING, 1, 0},
        {"antialiasing_edge", DA_VIDOZOVA_ANTIALIASING_EDGE, 1, 0},
        {"antialiasing_4x4", DA_VIDOZOVA_ANTIALIASING_4X4, 1, 0},
        {"antialiasing_8x8", DA_VIDOZOVA_ANTIALIASING_8X8, 1, 0},
        {"antialiasing_16x16", DA_VIDOZOVA_ANTIALIASING_16X16, 1, 0},
        {"antialiasing_edge_8x8", DA_VIDOZOVA_ANTIALIASING_EDGE_8X8, 2, 0},
        {"vertical", DA_VIDOZOVA_EDGE, 1, 1},
    };
    const bool update = std::getenv("ZOLK_UPDATE_GOLDEN") != nullptr;
    for (const Case& c : cases) {
        const int font = MakeFont(c.type, 20, c.edge);
        ASSERT_GT(font, 0) << c.name;
        const Rgba drawn =
            c.vertical ? DrawText(font, u"AVあ", 32, 72, 1) : DrawText(font, u"AVあ\n葛𠮟", 72, 56);
        const std::string path = SourceDir + "/tests/Library/Main/golden/font_" + c.name + ".png";
        if (update) WritePng(path, drawn);
        Rgba golden;
        ASSERT_TRUE(ReadPng(path, &golden)) << path;
        EXPECT_EQ(golden.Width, drawn.Width) << c.name;
        EXPECT_TRUE(golden.Pixels == drawn.Pixels) << c.name;
    }
}

TEST_F(VaFont, AntialiasedLevelsOnTheSoftwareCache) {
    // Fully covered pixels: alpha 240 (16 x 15) without edge, 255 for the body of an edge type.
    const auto maxAlpha = [](const Rgba& image) {
        int most = 0;
        for (std::size_t i = 3; i < image.Pixels.size(); i += 4) most = std::max<int>(most, image.Pixels[i]);
        return most;
    };
    EXPECT_EQ(maxAlpha(DrawText(MakeFont(DA_VIDOZOVA_ANTIALIASING), u"H", 32, 32)), 240);
    EXPECT_EQ(maxAlpha(DrawText(MakeFont(DA_VIDOZOVA_ANTIALIASING_EDGE), u"H", 32, 32)), 255);
}

// A font record whose glyph cache of one 16-pixel cell is made by hand, for converting glyphs into:
// a texture cache (a 32-bit image, twice as wide for edge types: the outline half on the right) or a
// software cache (8 bits a pixel).
class HandMadeCache {
public:
    HandMadeCache(int type, int edge, bool texture) {
        font_->Type = type;
        font_->EdgeSize = edge;
        font_->Params.CellSize = Cell;
        font_->SlotCount = 1, font_->CellsPerColumn = 1;
        ResetGlyphSlots(font_.get());
        font_->WorkBuffer = work_.data();
        font_->WorkBufferSize = static_cast<int>(work_.size());
        font_->TextureCache = texture ? 1 : 0;
        font_->CacheWidth = Cell;
        if (texture) {
            SetArgb8ColorFormat(&font_->CacheImage.ColorFormat);
            font_->CacheImage.Width = 2 * Cell, font_->CacheImage.Height = Cell;
            font_->CacheImage.Pitch = 4 * 2 * Cell;
            font_->CacheImage.Pixels = image_.data();
        } else {
            font_->SoftCache = soft_.data();
            font_->SoftCachePitch = Cell;
            font_->SoftCacheBits = 8;
        }
    }
    ~HandMadeCache() {
        font_->CacheImage.Pixels = nullptr;
        ResetGlyphSlots(font_.get());
    }
    HandMadeCache(const HandMadeCache&) = delete;
    HandMadeCache& operator=(const HandMadeCache&) = delete;

    int Convert(int sourceKind, const std::uint8_t* bits, int width, int height, int pitch) {
        return ConvertGlyphToCache(font_.get(), &Glyph(), 'A', 0, 0, sourceKind, bits, width, height, pitch,
                                   0, 0, 40, 0);
    }
    const GLYPHSLOT& Glyph() const { return font_->Slots[0]; }
    GLYPHSLOT& Glyph() { return font_->Slots[0]; }
    // The glyph image's pixel (x, y): texture cache: the alpha of its body half and of its outline half
    // (the glyph one pixel inside the cell); software cache: its byte.
    int BodyAlpha(int x, int y) const { return static_cast<int>(image_[(1 + y) * 2 * Cell + 1 + x] >> 24); }
    int OutlineAlpha(int x, int y) const {
        return static_cast<int>(image_[(1 + y) * 2 * Cell + Cell + 1 + x] >> 24);
    }
    int SoftByte(int x, int y) const { return soft_[y * Cell + x]; }

private:
    static constexpr int Cell = 16;
    std::unique_ptr<FONTREC> font_ = std::make_unique<FONTREC>();
    std::vector<std::uint8_t> work_ = std::vector<std::uint8_t>((Cell + 4) * (Cell + 4));
    std::vector<std::uint8_t> soft_ = std::vector<std::uint8_t>(Cell * Cell);
    std::vector<std::uint32_t> image_ = std::vector<std::uint32_t>(2 * Cell * Cell);
};

// One 8 x 8 supersampled glyph row converted into both caches: the texture cache (Direct3D text)
// keeps 65 levels, alpha 4 x (c - 1) of the coverage c of 64; the software cache keeps 16, cell value
// c / 4 - 1, drawn with alpha 16 x that. So the same glyph is fainter in software, by 12 to 24 of alpha
// where it has ink: text on the two renderers is not meant to match.
TEST_F(VaFont, SupersampledGlyphLevelsOfTheTextureAndTheSoftwareCache) {
    // Four glyph pixels of 8 x 8 bits each: 64, 63, 7 and 3 bits set.
    const int counts[4] = {64, 63, 7, 3};
    std::vector<std::uint8_t> bits(4 * 8, 0); // 32 bits wide, 8 rows, pitch 4
    for (int pixel = 0; pixel < 4; ++pixel)
        for (int n = 0; n < counts[pixel]; ++n) {
            const int x = pixel * 8 + n % 8, y = n / 8;
            bits[y * 4 + x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    struct Converted {
        int Texture[4];
        int Software[4];
    } got{};
    for (const bool texture : {true, false}) {
        HandMadeCache cache(DA_VIDOZOVA_ANTIALIASING_8X8, 0, texture);
        ASSERT_EQ(cache.Convert(GlyphSource1Bit8x, bits.data(), 32, 8, 4), 0);
        EXPECT_EQ(cache.Glyph().Width, 4);
        EXPECT_EQ(cache.Glyph().Height, 1);
        for (int pixel = 0; pixel < 4; ++pixel)
            if (texture)
                got.Texture[pixel] = cache.BodyAlpha(pixel, 0);
            else
                got.Software[pixel] = cache.SoftByte(pixel, 0);
    }
    const int texture[4] = {252, 248, 24, 8}, software[4] = {15, 14, 0, 0};
    for (int pixel = 0; pixel < 4; ++pixel) {
        EXPECT_EQ(got.Texture[pixel], texture[pixel]) << "coverage " << counts[pixel];
        EXPECT_EQ(got.Software[pixel], software[pixel]) << "coverage " << counts[pixel];
    }
}

// The outline of edged glyphs in both caches, worked out by hand. The texture cache (Direct3D text)
// keeps body and outline in two halves, each a white alpha: at edge width 1 the outline covers the
// 3 x 3 square around every body pixel; a covered pixel's outline value e (of 64) rises by
// (64 - e) x v >> 6 for each body pixel of coverage v around it, so that shares add up; alpha is
// 255 x value / 64, the outline's 0 under a fully covered body. The software cache keeps one byte: the
// body's level v - 1 (of 16) in the low half and in the high half the largest such level of the body
// pixels whose outline covers the pixel, at width 1 the four direct neighbours. At widths 2 to 4 both
// caches cover the same mask.
TEST_F(VaFont, EdgedGlyphOutlinesOfTheTextureAndTheSoftwareCache) {
    struct Case {
        const char* Name;
        int Type, Edge, SourceKind;
        std::vector<std::uint8_t> Bits; // one row
        int Width;                      // glyph pixels in the row
        int FullWidth, FullHeight;      // the glyph image with its outline
        std::vector<int> TextureBody, TextureOutline, Software;
    };
    const Case cases[] = {
        // A 1-bit dot: a square of outline around it on the texture, a cross in software.
        {"1-bit dot, edge 1",
         DA_VIDOZOVA_EDGE,
         1,
         GlyphSource1Bit,
         {0x80},
         1,
         3,
         3,
         {0, 0, 0, /**/ 0, 255, 0, /**/ 0, 0, 0},
         {255, 255, 255, /**/ 255, 0, 255, /**/ 255, 255, 255},
         {0, 2, 0, /**/ 2, 1, 2, /**/ 0, 2, 0}},
        // Two pixels of level 6 of 15: coverage 64 x 6 / 15 = 25 of 64 on the texture, alpha 255 x 25 / 64
        // = 99; where both pixels' squares meet the outline is 25 + (39 x 25 >> 6) = 40, alpha 159. In
        // software each is level 7 of 16, stored 6, the outline level 6 where either cross reaches.
        {"two pixels of level 6, edge 1",
         DA_VIDOZOVA_ANTIALIASING_EDGE_4X4,
         1,
         GlyphSource4Bit,
         {0x66},
         2,
         4,
         3,
         {0, 0, 0, 0, /**/ 0, 99, 99, 0, /**/ 0, 0, 0, 0},
         {99, 159, 159, 99, /**/ 99, 159, 159, 99, /**/ 99, 159, 159, 99},
         {0x00, 0x60, 0x60, 0x00, /**/ 0x60, 0x66, 0x66, 0x60, /**/ 0x00, 0x60, 0x60, 0x00}},
        // The same pixels at edge width 2: both caches cover the 5 x 5 mask without its corners; the
        // texture adds the shares where the two masks overlap, software keeps the largest.
        {"two pixels of level 6, edge 2",
         DA_VIDOZOVA_ANTIALIASING_EDGE_4X4,
         2,
         GlyphSource4Bit,
         {0x66},
         2,
         6,
         5,
         {0,  0, 0, 0,      0, 0, /**/ 0, 0, 0, 0,      0, 0, /**/ 0, 0, 99,
          99, 0, 0, /**/ 0, 0, 0, 0,      0, 0, /**/ 0, 0, 0, 0,      0, 0},
         {0,   99,  159, 159,     99,  0,   /**/ 99, 159, 159, 159,    159, 99,  /**/ 99, 159, 159,
          159, 159, 99,  /**/ 99, 159, 159, 159,     159, 99,  /**/ 0, 99,  159, 159,     99,  0},
         {0x00, 0x60, 0x60,      0x60, 0x60,      0x00, /**/ 0x60, 0x60, 0x60,      0x60,
          0x60, 0x60, /**/ 0x60, 0x60, 0x66,      0x66, 0x60,      0x60, /**/ 0x60, 0x60,
          0x60, 0x60, 0x60,      0x60, /**/ 0x00, 0x60, 0x60,      0x60, 0x60,      0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const bool texture : {true, false}) {
            HandMadeCache cache(c.Type, c.Edge, texture);
            ASSERT_EQ(cache.Convert(c.SourceKind, c.Bits.data(), c.Width, 1, 1), 0);
            EXPECT_EQ(cache.Glyph().Width, c.FullWidth);
            EXPECT_EQ(cache.Glyph().Height, c.FullHeight);
            EXPECT_EQ(cache.Glyph().Advance, 40 + 2 * c.Edge);
            std::vector<int> body, outline, bytes;
            for (int y = 0; y < c.FullHeight; ++y)
                for (int x = 0; x < c.FullWidth; ++x) {
                    if (texture) {
                        body.push_back(cache.BodyAlpha(x, y));
                        outline.push_back(cache.OutlineAlpha(x, y));
                    } else {
                        bytes.push_back(cache.SoftByte(x, y));
                    }
                }
            if (texture) {
                EXPECT_EQ(body, c.TextureBody);
                EXPECT_EQ(outline, c.TextureOutline);
            } else {
                EXPECT_EQ(bytes, c.Software);
            }
        }
    }
}

} // namespace
