// The built-in font used when no platform font can be made: a font image that
// declares its parameters and no glyphs, and a 128 x 128 sheet of 8 x 16 ASCII
// glyphs (white on the transparent colour (255, 0, 255)) as a BMP file, whose
// cells become the font's image glyphs.
#include "VaArchive_Codec.h"
#include "VaFont.h"
#include "VaMemory.h"

#include <cstring>

namespace VaVor {

namespace {

// Glyphs of the codes 0x20-0x7E: nine rows of five pixels each, a base-32
// digit per row (bit 4 the leftmost pixel); rows 0-6 hold the body down to the
// baseline, rows 7-8 the descenders.
const char* const GlyphRows[95] = {
    "000000000", "444440400", "AA0000000", "AAVAVAA00", "4FKE5U400", "OP248J300", "CIK8LID00", "448000000",
    "248884200", "842224800", "04LEL4000", "044V44000", "0000C4800", "000V00000", "00000CC00", "11248GG00",
    "EHJLPHE00", "4C4444E00", "EH1248V00", "V2421HE00", "26AIV2200", "VGU11HE00", "68GUHHE00", "V12488800",
    "EHHEHHE00", "EHHF12C00", "0CC0CC000", "0CC0C4800", "248G84200", "00V0V0000", "842124800", "EH1240400",
    "EH1DLLE00", "EHHHVHH00", "UHHUHHU00", "EHGGGHE00", "SIHHHIS00", "VGGUGGV00", "VGGUGGG00", "EHGNHHF00",
    "HHHVHHH00", "E44444E00", "72222IC00", "HIKOKIH00", "GGGGGGV00", "HRLLHHH00", "HHPLJHH00", "EHHHHHE00",
    "UHHUGGG00", "EHHHLID00", "UHHUKIH00", "FGGE11U00", "V44444400", "HHHHHHE00", "HHHHHA400", "HHHLLLA00",
    "HHA4AHH00", "HHA444400", "V1248GV00", "E88888E00", "GG8421100", "E22222E00", "4AH000000", "00000000V",
    "842000000", "00E1FHF00", "GGMPHHU00", "00EGGHE00", "11DJHHF00", "00EHVGE00", "698S88800", "00FHHF1HE",
    "GGMPHHH00", "40C444E00", "2062222IC", "GGIKOKI00", "C44444E00", "00QLLHH00", "00MPHHH00", "00EHHHE00",
    "00UHHUGGG", "00FHHF111", "00MPGGG00", "00FGE1U00", "88S889600", "00HHHJD00", "00HHHA400", "00HHLLA00",
    "00HA4AH00", "00HHHF1HE", "00V248V00", "244844200", "444444400", "844244800", "008L20000",
};

int Base32Digit(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c - 'A' + 10;
}

void PutFontLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v), p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutFontLe32(std::uint8_t* p, std::uint32_t v) {
    PutFontLe16(p, v), PutFontLe16(p + 2, v >> 16);
}

constexpr int SheetSide = 128;
constexpr int SheetRowBytes = SheetSide * 3;
constexpr int SheetFileSize = 54 + SheetRowBytes * SheetSide;

} // namespace

int BuildBuiltInFontImage(std::uint8_t* out, int size) {
    std::uint8_t rest[FontFileGlyphTableOffset - FontFileHeaderSize] = {};
    const char16_t face[] = u"Built-in 8x16";
    for (int i = 0; face[i] != 0; ++i) PutFontLe16(rest + 2 * i, face[i]);
    FONTPARAMS params{};
    params.Thickness = 6, params.Size = 16, params.Height = 16, params.CellSize = 8;
    params.CharFormat = 0xFFFF, params.Ascent = 12;
    WriteFontParams(&params, rest + 256);
    rest[320] = 0; // 1 bit per pixel
    const std::int64_t coded = EncodeArchiveLz(rest, sizeof(rest), out + FontFileHeaderSize,
                                               static_cast<std::size_t>(size - FontFileHeaderSize));
    if (coded < 0) return 0;
    const int total = FontFileHeaderSize + static_cast<int>(coded);
    std::memcpy(out, "FNTF", 4);
    PutFontLe32(out + 4, 1);
    PutFontLe32(out + 8, static_cast<std::uint32_t>(total));
    PutFontLe32(out + 12, 0);
    PutFontLe32(out + 16, 0);
    PutFontLe32(out + 20, 0);
    return total;
}

int BuildBuiltInGlyphSheet(std::uint8_t** bytes, int* size) {
    auto* file = static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(SheetFileSize));
    if (file == nullptr) return -1;
    file[0] = 'B', file[1] = 'M';
    PutFontLe32(file + 2, SheetFileSize);
    PutFontLe32(file + 10, 54);
    PutFontLe32(file + 14, 40);
    PutFontLe32(file + 18, SheetSide);
    PutFontLe32(file + 22, SheetSide);
    PutFontLe16(file + 26, 1);
    PutFontLe16(file + 28, 24);
    PutFontLe32(file + 34, SheetRowBytes * SheetSide);
    // Rows are stored bottom-up; pixels are blue, green, red.
    const auto pixel = [&](int x, int y) { return file + 54 + (SheetSide - 1 - y) * SheetRowBytes + 3 * x; };
    for (int y = 0; y < SheetSide; ++y)
        for (int x = 0; x < SheetSide; ++x) {
            std::uint8_t* p = pixel(x, y);
            p[0] = 255, p[1] = 0, p[2] = 255;
        }
    for (int code = 0x20; code < 0x7F; ++code) {
        const int left = (code % 16) * 8 + 1, top = (code / 16) * 16 + 3;
        const char* rows = GlyphRows[code - 0x20];
        for (int r = 0; r < 9; ++r) {
            const int bits = Base32Digit(rows[r]);
            for (int c = 0; c < 5; ++c)
                if ((bits >> (4 - c) & 1) != 0) {
                    std::uint8_t* p = pixel(left + c, top + r);
                    p[0] = p[1] = p[2] = 255;
                }
        }
    }
    *bytes = file;
    *size = SheetFileSize;
    return 0;
}

} // namespace VaVor
