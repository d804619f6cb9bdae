// The Direct3D 11 back end's formats: the depth formats and the format of every
// TexFormatId, chosen by asking the device about each candidate in a fixed
// order and logging each choice, and the pixel layouts of DXGI formats for CPU
// transfers. The tables are written once, as data.
#include "Windows/VaGraphicsD3D11.h"

#include "VaImage.h"
#include "VaLog.h"

namespace VaVor {

using namespace Win32;

// Fills three globals for the rest of the back end: the depth formats, the texture format per id
// and the screen format. Graphics_D3D11_ChooseFormats drives it, walking the constant row tables
// and letting small helpers ask the device whether a candidate is usable. The order of the walk
// matters, because some rows fall back on table entries that earlier rows wrote. A query that
// fails counts as a refusal, so the device has to exist before the choice is made. The pixel
// layouts at the end depend only on the DXGI format passed in, not on what was chosen.
D3D11DepthFormatRow D3D11DepthFormatSet[3];
// Indexed by texture format id. None (DXGI_FORMAT_UNKNOWN) marks an id without a usable format;
// ids 19 to 23 have no row and keep it, so a reader must be ready to meet it.
DXGI_FORMAT D3D11TexFormatTable[D3D11TexFormatCount];
// Holds a valid value even before the choice runs, which assigns the same format again without
// asking the device.
DXGI_FORMAT D3D11ScreenFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

namespace {

struct FormatName {
    DXGI_FORMAT Format;
    const char16_t* Name;
};

// Used for log text only. A format used as a candidate but absent here would still work, yet be
// logged as DXGI_FORMAT_UNKNOWN, so a new candidate needs an entry too.
const FormatName FormatNames[] = {
    {DXGI_FORMAT_R32G32B32A32_FLOAT, u"DXGI_FORMAT_R32G32B32A32_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, u"DXGI_FORMAT_R16G16B16A16_FLOAT"},
    {DXGI_FORMAT_R16G16B16A16_UNORM, u"DXGI_FORMAT_R16G16B16A16_UNORM"},
    {DXGI_FORMAT_R32G32_FLOAT, u"DXGI_FORMAT_R32G32_FLOAT"},
    {DXGI_FORMAT_R8G8B8A8_UNORM, u"DXGI_FORMAT_R8G8B8A8_UNORM"},
    {DXGI_FORMAT_R16G16_FLOAT, u"DXGI_FORMAT_R16G16_FLOAT"},
    {DXGI_FORMAT_R16G16_UNORM, u"DXGI_FORMAT_R16G16_UNORM"},
    {DXGI_FORMAT_D32_FLOAT, u"DXGI_FORMAT_D32_FLOAT"},
    {DXGI_FORMAT_R32_FLOAT, u"DXGI_FORMAT_R32_FLOAT"},
    {DXGI_FORMAT_D24_UNORM_S8_UINT, u"DXGI_FORMAT_D24_UNORM_S8_UINT"},
    {DXGI_FORMAT_R8G8_UNORM, u"DXGI_FORMAT_R8G8_UNORM"},
    {DXGI_FORMAT_R16_FLOAT, u"DXGI_FORMAT_R16_FLOAT"},
    {DXGI_FORMAT_D16_UNORM, u"DXGI_FORMAT_D16_UNORM"},
    {DXGI_FORMAT_R16_UNORM, u"DXGI_FORMAT_R16_UNORM"},
    {DXGI_FORMAT_R8_UNORM, u"DXGI_FORMAT_R8_UNORM"},
    {DXGI_FORMAT_BC1_UNORM, u"DXGI_FORMAT_BC1_UNORM"},
    {DXGI_FORMAT_BC2_UNORM, u"DXGI_FORMAT_BC2_UNORM"},
    {DXGI_FORMAT_BC3_UNORM, u"DXGI_FORMAT_BC3_UNORM"},
    {DXGI_FORMAT_B5G6R5_UNORM, u"DXGI_FORMAT_B5G6R5_UNORM"},
    {DXGI_FORMAT_B5G5R5A1_UNORM, u"DXGI_FORMAT_B5G5R5A1_UNORM"},
    {DXGI_FORMAT_B8G8R8A8_UNORM, u"DXGI_FORMAT_B8G8R8A8_UNORM"},
    {DXGI_FORMAT_B8G8R8X8_UNORM, u"DXGI_FORMAT_B8G8R8X8_UNORM"},
    {DXGI_FORMAT_BC7_UNORM, u"DXGI_FORMAT_BC7_UNORM"},
    {DXGI_FORMAT_BC7_UNORM_SRGB, u"DXGI_FORMAT_BC7_UNORM_SRGB"},
    {DXGI_FORMAT_B4G4R4A4_UNORM, u"DXGI_FORMAT_B4G4R4A4_UNORM"},
};

// The acceptance tests of a probe. The text lets the three render-target ids 35-37 accept any
// answered query, flags or not; a format that cannot be drawn to would then be chosen for drawing,
// so those ids take the render-target test like the others.
enum class Test { Texture, RenderTarget };

bool Accepts(DXGI_FORMAT format, Test test) {
    UINT support = 0;
    // A negative HRESULT is a failure; support then says nothing about the format, so it is
    // refused.
    if (D3D11Dev_CheckFormatSupport(format, &support) < 0) return false;
    const UINT wanted = test == Test::Texture
                            ? D3D11_FORMAT_SUPPORT_TEXTURE2D
                            : D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    // Compares with the whole mask instead of testing for nonzero: a format with only the
    // TEXTURE2D bit gives a nonzero result under Test::RenderTarget, but must be refused there.
    return (support & wanted) == wanted;
}

// Takes the depth format itself (D24 or D32), not the typeless one stored beside it, because the
// depth-stencil bit belongs to the former.
bool DepthAccepted(DXGI_FORMAT format) {
    UINT support = 0;
    return D3D11Dev_CheckFormatSupport(format, &support) >= 0 &&
           (support & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL) != 0;
}

// Serves three purposes: the end of a candidate list, "no fixed fallback" or "no probe" in a row,
// and "nothing chosen" in the result table.
constexpr DXGI_FORMAT None = DXGI_FORMAT_UNKNOWN;

// The first accepted candidate of a list ending in None, or None.
DXGI_FORMAT FirstAccepted(const DXGI_FORMAT* candidates, Test test) {
    // There is no length check, so each list must hold a None within its array. A list that starts
    // with None asks the device nothing and yields None at once.
    for (; *candidates != None; ++candidates)
        if (Accepts(*candidates, test)) return *candidates;
    return None;
}

// Plain textures 6 to 11: candidates, then a fixed fallback or the format of another id.
struct PlainRow {
    int Id;
    // Room for two candidates and the closing None.
    DXGI_FORMAT Candidates[3];
    DXGI_FORMAT Fallback; // None: FallbackId's format
    // Read only when Fallback is None, so the 0 in the other rows is a filler. The id named must
    // belong to an earlier row, or its entry is still None when read.
    int FallbackId;
    const char16_t* Log;
};
// Row order is part of the data: id 7 borrows from id 6. Ids 9 and 11 have empty lists and so get
// R8G8B8A8 without a query.
const PlainRow PlainRows[] = {
    {6,
     {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM, None},
     DXGI_FORMAT_R8G8B8A8_UNORM,
     0,
     u"16bit カラーフォーマットは %s です"},
    {7, {DXGI_FORMAT_B8G8R8X8_UNORM, None}, None, 6, u"32bit カラーフォーマットは %s です"},
    {8,
     {DXGI_FORMAT_B4G4R4A4_UNORM, None},
     DXGI_FORMAT_R8G8B8A8_UNORM,
     0,
     u"アルファ付き 16bit カラーフォーマットは %s です"},
    {9, {None}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, u"アルファ付き 32bit カラーフォーマットは %s です"},
    {10,
     {DXGI_FORMAT_B5G5R5A1_UNORM, None},
     DXGI_FORMAT_R8G8B8A8_UNORM,
     0,
     u"アルファテスト用 16bit カラーフォーマットは %s です"},
    {11, {None}, DXGI_FORMAT_R8G8B8A8_UNORM, 0, u"アルファテスト用 32bit カラーフォーマットは %s です"},
};

// Block-compressed textures 12 to 18: one candidate (None: no probe), then the format of another id.
struct BlockRow {
    int Id;
    DXGI_FORMAT Candidate;
    // Must name a plain id, as those are settled before the block rows run. Both ids used here, 9
    // and 10, end with a real format in every case.
    int FallbackId;
    const char16_t* Log;      // with %s: the accepted text or "使えません"
    // Starts with a space because the log text has none before its %s.
    const char16_t* Accepted; // null for an id without a probe
};
const BlockRow BlockRows[] = {
    {12, DXGI_FORMAT_BC1_UNORM, 10, u"ＤＸＴ１テクスチャフォーマットは%s", u" DXGI_FORMAT_BC1_UNORM です"},
    {13, None, 9, u"ＤＸＴ２テクスチャフォーマットは使えません", nullptr},
    {14, DXGI_FORMAT_BC2_UNORM, 9, u"ＤＸＴ３テクスチャフォーマットは%s", u" DXGI_FORMAT_BC2_UNORM です"},
    {15, None, 9, u"ＤＸＴ４テクスチャフォーマットは使えません", nullptr},
    {16, DXGI_FORMAT_BC3_UNORM, 9, u"ＤＸＴ５テクスチャフォーマットは%s", u" DXGI_FORMAT_BC3_UNORM です"},
    {17, DXGI_FORMAT_BC7_UNORM, 9, u"BC7_UNORM テクスチャフォーマットは%s", u" DXGI_FORMAT_BC7_UNORM です"},
    {18, DXGI_FORMAT_BC7_UNORM_SRGB, 9, u"BC7_UNORM_SRGB テクスチャフォーマットは%s",
     u" DXGI_FORMAT_BC7_UNORM_SRGB です"},
};

// Channel textures 24 to 34 and drawable textures 35 to 48: 0 when no candidate is accepted.
struct ListRow {
    int Id;
    Test Probe;
    // Sized for the longest lists, four candidates and None; a fifth candidate needs a larger
    // array.
    DXGI_FORMAT Candidates[5];
    const char16_t* Success;
    // Has no %s, as there is no format to name.
    const char16_t* Failure;
};

constexpr DXGI_FORMAT RGBA16 = DXGI_FORMAT_R16G16B16A16_UNORM;
constexpr DXGI_FORMAT RGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT;
constexpr DXGI_FORMAT RGBA32F = DXGI_FORMAT_R32G32B32A32_FLOAT;
constexpr DXGI_FORMAT RGBA8 = DXGI_FORMAT_R8G8B8A8_UNORM;
constexpr Test T = Test::Texture;
constexpr Test R = Test::RenderTarget;

// Candidates run from the closest match to looser ones, usually adding channels before changing
// the channel type. Id 30 tries R32, R32G32 and R32G32B32A32 floats, and only then gives up
// precision for R16G16B16A16. A one-channel id can therefore end up with a two- or four-channel
// format, and users of the table must not infer the channel count from the id.
const ListRow ListRows[] = {
    {24,
     T,
     {RGBA16, None},
     u"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした"},
    {25,
     T,
     {RGBA16F, None},
     u"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {26,
     T,
     {RGBA32F, RGBA16F, None},
     u"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {27,
     T,
     {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8, None},
     u"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {28,
     T,
     {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, RGBA16, None},
     u"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {29,
     T,
     {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F, None},
     u"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {30,
     T,
     {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F, None},
     u"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {31,
     T,
     {DXGI_FORMAT_R8G8_UNORM, RGBA8, None},
     u"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {32,
     T,
     {DXGI_FORMAT_R16G16_UNORM, RGBA16, None},
     u"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {33,
     T,
     {DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F, None},
     u"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {34,
     T,
     {DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F, None},
     u"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {35,
     R,
     {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8, None},
     u"描画用 16bit カラーフォーマットは %s です",
     u"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした"},
    {36,
     R,
     {DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8, None},
     u"描画用 32bit カラーフォーマットは %s です",
     u"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした"},
    {37,
     R,
     {RGBA8, None},
     u"描画用アルファ付き 32bit カラーフォーマットは %s です",
     u"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした"},
    {38,
     R,
     {RGBA16, None},
     u"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした"},
    {39,
     R,
     {RGBA16F, None},
     u"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {40,
     R,
     {RGBA32F, RGBA16F, None},
     u"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {41,
     R,
     {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8, None},
     u"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {42,
     R,
     {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, RGBA16, None},
     u"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {43,
     R,
     {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F, None},
     u"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {44,
     R,
     {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F, None},
     u"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
    {45,
     R,
     {DXGI_FORMAT_R8G8_UNORM, RGBA8, None},
     u"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした"},
    {46,
     R,
     {DXGI_FORMAT_R16G16_UNORM, RGBA16, None},
     u"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした"},
    {47,
     R,
     {DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F, None},
     u"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした"},
    {48,
     R,
     {DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F, None},
     u"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     u"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした"},
};

void ChooseDepthFormats() {
    // Set without a query, as the end of the fallback chain.
    D3D11DepthFormatSet[0] = {DXGI_FORMAT_D16_UNORM, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_D16_UNORM};
    // The rows must be filled in ascending order, since each refused depth copies the row before
    // it. With D24 and D32 both refused, all three rows hold the D16 set; with only D32 refused,
    // row 2 repeats the D24 set.
    D3D11DepthFormatSet[1] =
        DepthAccepted(DXGI_FORMAT_D24_UNORM_S8_UINT)
            ? D3D11DepthFormatRow{DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24_UNORM_X8_TYPELESS,
                                  DXGI_FORMAT_D24_UNORM_S8_UINT}
            : D3D11DepthFormatSet[0];
    D3D11DepthFormatSet[2] =
        DepthAccepted(DXGI_FORMAT_D32_FLOAT)
            ? D3D11DepthFormatRow{DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_D32_FLOAT}
            : D3D11DepthFormatSet[1];
}

} // namespace

// The result is a string literal or a table entry pointing to one, so it is not null and needs no
// freeing; the log calls pass it straight to %s.
const char16_t* D3D11FormatName(DXGI_FORMAT format) {
    for (const FormatName& entry : FormatNames)
        if (entry.Format == format) return entry.Name;
    return u"DXGI_FORMAT_UNKNOWN";
}

const char16_t* D3D11FeatureLevelName(D3D_FEATURE_LEVEL level) {
    // Only two levels are told apart: anything other than 11_1 is named 11_0.
    return level == D3D_FEATURE_LEVEL_11_1 ? u"D3D_FEATURE_LEVEL_11_1" : u"D3D_FEATURE_LEVEL_11_0";
}

void Graphics_D3D11_ChooseFormats() {
    DXGI_FORMAT* table = D3D11TexFormatTable;
    // Clears results of an earlier run, and gives ids without a row a defined value.
    for (int id = 0; id < D3D11TexFormatCount; ++id) table[id] = None;
    D3D11ScreenFormat = DXGI_FORMAT_R8G8B8A8_UNORM;
    LogPrintfUTF16(u"画面のフォーマットは %s です", D3D11FormatName(D3D11ScreenFormat));
    ChooseDepthFormats();
    LogPrintfUTF16(u"16bit Zバッファフォーマットは %s です",
                   D3D11FormatName(D3D11DepthFormatSet[0].DepthView));
    LogPrintfUTF16(u"24bit Zバッファフォーマットは %s です",
                   D3D11FormatName(D3D11DepthFormatSet[1].DepthView));
    LogPrintfUTF16(u"32bit Zバッファフォーマットは %s です",
                   D3D11FormatName(D3D11DepthFormatSet[2].DepthView));

    for (const PlainRow& row : PlainRows) {
        DXGI_FORMAT chosen = FirstAccepted(row.Candidates, Test::Texture);
        // If B8G8R8X8 is refused for id 7, Fallback is None and the row takes what id 6 has just
        // received, for instance B5G6R5.
        if (chosen == None) chosen = row.Fallback != None ? row.Fallback : table[row.FallbackId];
        table[row.Id] = chosen;
        LogPrintfUTF16(row.Log, D3D11FormatName(chosen));
    }
    // Not probed. These entries are still None while the plain rows run, so a plain row could not
    // use them as its FallbackId.
    for (int id = 0; id <= 5; ++id) table[id] = DXGI_FORMAT_R8G8B8A8_UNORM;
    for (const BlockRow& row : BlockRows) {
        // The None test comes first, so ids 13 and 15 cause no device query.
        const bool accepted = row.Candidate != None && Accepts(row.Candidate, Test::Texture);
        // With BC1 refused, id 12 takes id 10's format, B5G5R5A1 or R8G8B8A8; the other block ids
        // take id 9's R8G8B8A8. An id here may thus name an uncompressed format.
        table[row.Id] = accepted ? row.Candidate : table[row.FallbackId];
        // A null Accepted also means that the log text has no %s, so it is printed without an
        // argument.
        if (row.Accepted == nullptr)
            LogPrintfUTF16(row.Log);
        else
            LogPrintfUTF16(row.Log, accepted ? row.Accepted : u"使えません");
    }
    for (const ListRow& row : ListRows) {
        // Unlike the rows above there is no fallback: when every candidate is refused the entry
        // stays None and only the log tells of it.
        table[row.Id] = FirstAccepted(row.Candidates, row.Probe);
        if (table[row.Id] != None)
            LogPrintfUTF16(row.Success, D3D11FormatName(table[row.Id]));
        else
            LogPrintfUTF16(row.Failure);
    }
    // Has to follow the list rows, whose results it copies. Any depth other than 32 bits selects
    // id 35, and a None there is copied as well.
    table[49] = ReadScreenColourBits() == 32 ? table[36] : table[35];
    table[50] = DXGI_FORMAT_R8_UNORM;
}

const COLORFORMAT* Graphics_D3D11_FormatColorData(DXGI_FORMAT format) {
    // A record describes its pixels in one of two ways. Packed formats give the bits per pixel and
    // the red, green, blue and alpha masks: full red in B5G6R5 is 31 << 11 = 0xF800, and a zero
    // alpha mask means no alpha, as in B8G8R8X8. The others leave those at 0 and give the channel
    // count, the bits per channel and 1 for float, so R16G16_FLOAT ends in 2, 16, 1.
    // Block-compressed and depth formats have no record.
    static const MASKEDCOLORFORMAT Records[] = {
        {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
        {DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
        {DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
        {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0, 0, 0},
        {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0},
        {DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0, 0, 0},
        {DXGI_FORMAT_R16G16B16A16_UNORM, 0, 0, 0, 0, 0, 4, 16, 0},
        {DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0, 0, 0, 0, 4, 16, 1},
        {DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0, 0, 0, 4, 32, 1},
        {DXGI_FORMAT_R8_UNORM, 0, 0, 0, 0, 0, 1, 8, 0},
        {DXGI_FORMAT_R16_UNORM, 0, 0, 0, 0, 0, 1, 16, 0},
        {DXGI_FORMAT_R16_FLOAT, 0, 0, 0, 0, 0, 1, 16, 1},
        {DXGI_FORMAT_R32_FLOAT, 0, 0, 0, 0, 0, 1, 32, 1},
        {DXGI_FORMAT_R8G8_UNORM, 0, 0, 0, 0, 0, 2, 8, 0},
        {DXGI_FORMAT_R16G16_UNORM, 0, 0, 0, 0, 0, 2, 16, 0},
        {DXGI_FORMAT_R16G16_FLOAT, 0, 0, 0, 0, 0, 2, 16, 1},
        {DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0, 0, 0, 2, 32, 1},
    };
    // Derived from the array, so a new record enlarges Shared with it.
    constexpr int Count = sizeof Records / sizeof Records[0];
    static COLORFORMAT Shared[Count];
    // Static like Shared, so its state lasts from call to call.
    static bool built = false;
    return FindMaskedColorFormat(Records, Count, Shared, &built, format);
}

} // namespace VaVor
