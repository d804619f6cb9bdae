// The Direct3D 9 back end's life: d3d9.dll, the Direct3D 9 object (9Ex while the
// system gives 9Ex devices, plain Direct3D 9 once it refused one), the device in
// window or exclusive full-screen presentation with up to four attempts, the
// capabilities and the native format of every texture format id, the screen
// depth buffer, the RGB volume texture, the circle-offset test of the second
// stage, and the ordered shutdown.
#include "Windows/VaGraphicsD3D9.h"

#include "VaImage.h"
#include "VaLog.h"
#include "VaMask.h"
#include "VaMovie.h"
#include "VaPendingServices.h"
#include "VaSoftImage.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaGraphicsD3D11.h" // RgbToPeakRgb, shared by both back ends
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/display/DisplaySettings.h"

#include <cstring>
#include <string>

namespace VaVor {

using namespace Win32;

// Shared by the start-up stages, the measurements and the shutdown; the code below reaches it
// through the short alias S.
D3D9STARTUPSTATE D3D9StartupState;
// Cleared and filled once a device exists. WriteCapabilities then corrects zero texture sizes in
// place, so later readers see the corrected values.
D3DCAPS9 D3D9DeviceCaps;
// The format of the real back buffer, read from its surface description after the device is made.
// The format probes pass it to Direct3D as the adapter format, so it has to be set before them.
D3DFORMAT D3D9ScreenFormat;
// Indexed by texture format id. Ids 0 to 5 follow the colour depth, 6 to 11 are required, 12 to 16
// are DXT1 to DXT5, 24 to 34 optional textures, 35 to 48 optional render targets, and 49 and 50
// repeat earlier entries. D3DFMT_UNKNOWN marks an id the device cannot serve.
D3DFORMAT D3D9TexFormatTable[D3D9TexFormatTableSize];
// The 16-, 24- and 32-bit depth choices in that order; the screen depth buffer uses entry 0.
D3DFORMAT D3D9DepthFormatSet[3];

namespace {

D3D9STARTUPSTATE& S = D3D9StartupState;

// Both conditions count: full screen with a fit mode of 0 still runs on a windowed device, whose
// back buffer takes its size from ChooseFullScreenMode.
bool ExclusiveFullScreen() {
    return QueryWindowModeFlag() == 0 && ReadFullScreenFitMode() != 0;
}

// With no display selected the primary adapter, number 0, is used.
UINT ChosenAdapter() {
    return GraphSys.DisplaySelected ? static_cast<UINT>(GraphSys.DisplayIndex) : 0u;
}

// Direct3D puts a tag for the shader kind in the high word, so it must be masked off before
// comparing. Vertex shader 3.0 is 0xFFFE0300, which leaves 0x300 and passes a wanted 0x200.
bool ShaderVersionAtLeast(DWORD version, DWORD wanted) {
    return (version & 0xFFFFu) >= wanted;
}

// ---- Format names and probing ----

const char16_t* FormatName(D3DFORMAT format) {
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return u"D3DFMT_A8R8G8B8";
    case D3DFMT_X8R8G8B8:
        return u"D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5:
        return u"D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5:
        return u"D3DFMT_X1R5G5B5";
    case D3DFMT_A1R5G5B5:
        return u"D3DFMT_A1R5G5B5";
    case D3DFMT_A4R4G4B4:
        return u"D3DFMT_A4R4G4B4";
    case D3DFMT_G16R16:
        return u"D3DFMT_G16R16";
    case D3DFMT_A16B16G16R16:
        return u"D3DFMT_A16B16G16R16";
    case D3DFMT_L8:
        return u"D3DFMT_L8";
    case D3DFMT_A8L8:
        return u"D3DFMT_A8L8";
    case D3DFMT_L16:
        return u"D3DFMT_L16";
    case D3DFMT_R16F:
        return u"D3DFMT_R16F";
    case D3DFMT_G16R16F:
        return u"D3DFMT_G16R16F";
    case D3DFMT_A16B16G16R16F:
        return u"D3DFMT_A16B16G16R16F";
    case D3DFMT_R32F:
        return u"D3DFMT_R32F";
    case D3DFMT_G32R32F:
        return u"D3DFMT_G32R32F";
    case D3DFMT_A32B32G32R32F:
        return u"D3DFMT_A32B32G32R32F";
    case D3DFMT_D16:
        return u"D3DFMT_D16";
    case D3DFMT_D24X8:
        return u"D3DFMT_D24X8";
    case D3DFMT_D32:
        return u"D3DFMT_D32";
    default:
        // An empty string rather than null, so callers can hand the result straight to a %s in a
        // log line.
        return u"";
    }
}

// Asks whether the chosen adapter, running in the screen format, can make a texture of this format
// with this usage. The answer depends on D3D9ScreenFormat being set already.
bool Accepted(DWORD usage, D3DFORMAT format) {
    return D3D9Obj_CheckDeviceFormat(ChosenAdapter(), D3DDEVTYPE_HAL, D3D9ScreenFormat, usage,
                                     D3DRTYPE_TEXTURE, format) == D3D_OK;
}

// The first format of the list the device accepts, or 0.
D3DFORMAT Probe(DWORD usage, std::initializer_list<D3DFORMAT> formats) {
    // List order is order of preference, so moving an entry changes which format the device ends
    // up with.
    for (D3DFORMAT format : formats)
        if (format != D3DFMT_UNKNOWN && Accepted(usage, format)) return format;
    return D3DFMT_UNKNOWN;
}

// Drops the plain space U+0020 and keeps other characters, wide spaces included. The "not found"
// log lines use it to write the kind text closed up, where the success lines keep the spaces.
std::u16string WithoutSpaces(const std::u16string& text) {
    std::u16string out;
    for (char16_t unit : text)
        if (unit != u' ') out += unit;
    return out;
}

// The optional formats 24 to 48: the kind text of 24-34, the probe order, the render-target flag.
struct OptionalFormat {
    int Id;
    // An initializer_list does not own its elements. The lists live as long as the local tables
    // that hold them, so an entry must not be copied out and kept after the function returns.
    std::initializer_list<D3DFORMAT> Order;
};

// Read with two offsets: id minus 24 for textures and id minus 38 for render targets. Ids 24 and
// 38 both give text 0, and ids 34 and 48 both give text 10, so the order here must match both id
// ranges.
const char16_t* const OptionalKinds[11] = {
    u"ABGR 整数 16 ビット型カラーフォーマット",
    u"ABGR 浮動小数点 16 ビット型カラーフォーマット",
    u"ABGR 浮動小数点 32 ビット型カラーフォーマット",
    u"１チャンネル整数 8 ビット型カラーフォーマット",
    u"１チャンネル整数 16 ビット型カラーフォーマット",
    u"１チャンネル浮動小数点 16 ビット型カラーフォーマット",
    u"１チャンネル浮動小数点 32 ビット型カラーフォーマット",
    u"２チャンネル整数 8 ビット型カラーフォーマット",
    u"２チャンネル整数 16 ビット型カラーフォーマット",
    u"２チャンネル浮動小数点 16 ビット型カラーフォーマット",
    u"２チャンネル浮動小数点 32 ビット型カラーフォーマット",
};

// Fills ids 6 to 11 and returns -1 at the first one without a usable format, which fails the whole
// start-up. The exception is id 7, which has a fallback.
int ChooseRequiredFormats() {
    D3DFORMAT* t = D3D9TexFormatTable;
    const struct {
        int Id;
        std::initializer_list<D3DFORMAT> Order;
        const char16_t* Kind;
        // Null means the entry has a fallback and its absence is no error.
        const char16_t* Missing;
    } required[] = {
        {6,
         {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5},
         u"16bit カラーフォーマット",
         u"使用できる 16bit カラーフォーマットが見つかりませんでした\n"},
        {7, {D3DFMT_X8R8G8B8}, u"32bit カラーフォーマット", nullptr},
        {8,
         {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8},
         u"アルファ付き 16bit カラーフォーマット",
         u"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n"},
        {9,
         {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
         u"アルファ付き 32bit カラーフォーマット",
         u"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n"},
        {10,
         {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4},
         u"アルファテスト用 16bit カラーフォーマット",
         u"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n"},
        {11,
         {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4},
         u"アルファテスト用 32bit カラーフォーマット",
         u"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n"},
    };
    // Id 6 has to stay ahead of id 7, because the fallback of id 7 reads the entry that id 6 has
    // just written.
    for (const auto& entry : required) {
        D3DFORMAT chosen = Probe(0, entry.Order);
        if (chosen == D3DFMT_UNKNOWN) {
            if (entry.Missing != nullptr) {
                LogWriteUTF16(entry.Missing);
                return -1;
            }
            chosen = t[6]; // 32-bit colour falls back to the 16-bit one
        }
        t[entry.Id] = chosen;
        // The kind text becomes part of the format string, so a percent sign in it would be read
        // as a conversion.
        LogPrintfUTF16((std::u16string(entry.Kind) + u"は %s です").c_str(), FormatName(chosen));
    }
    return 0;
}

// Fills ids 24 to 48. A missing format is logged and left as D3DFMT_UNKNOWN instead of failing, so
// users of these ids must be ready for that value.
void ChooseOptionalFormats() {
    D3DFORMAT* t = D3D9TexFormatTable;
    // Affects just the order for id 35. A R5G6B5 screen tries R5G6B5 first; otherwise X1R5G5B5
    // leads, which also suits a screen in that format.
    const bool screen16 = D3D9ScreenFormat == D3DFMT_R5G6B5;
    const OptionalFormat textures[] = {
        {24, {D3DFMT_A16B16G16R16}},
        {25, {D3DFMT_A16B16G16R16F}},
        {26, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {27, {D3DFMT_A8R8G8B8}},
        {28, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {29, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {30, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {31, {D3DFMT_A8R8G8B8}},
        {32, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {33, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {34, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
    };
    for (const OptionalFormat& entry : textures) {
        // The offset works because this table holds ids 24 to 34 and nothing else; a new id
        // outside that range would index past the texts.
        const std::u16string kind = OptionalKinds[entry.Id - 24];
        t[entry.Id] = Probe(0, entry.Order);
        if (t[entry.Id] != D3DFMT_UNKNOWN)
            LogPrintfUTF16((kind + u"は %s です").c_str(), FormatName(t[entry.Id]));
        else
            LogWriteUTF16((u"使用できる" + WithoutSpaces(kind) + u"がありませんでした\n").c_str());
    }
    // The same scheme for textures that can be drawn to. Ids 38 to 48 mirror the kinds of 24 to
    // 34, but some lists differ, since fewer formats are usable as render targets on much
    // hardware.
    const OptionalFormat targets[] = {
        {35,
         {screen16 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5, screen16 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5,
          D3DFMT_X8R8G8B8}},
        {36, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}},
        {37, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}},
        {38, {D3DFMT_A16B16G16R16}},
        {39, {D3DFMT_A16B16G16R16F}},
        {40, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {41, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8}},
        {42, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {43, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {44, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
        {45, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}},
        {46, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}},
        {47, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F}},
        {48, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}},
    };
    for (const OptionalFormat& entry : targets) {
        std::u16string kind, missing;
        if (entry.Id == 35) {
            kind = u"描画用 16bit カラーフォーマット";
            missing = u"使用できる描画用 16bit カラーフォーマットがありませんでした\n";
        } else if (entry.Id == 36) {
            kind = u"描画用 32bit カラーフォーマット";
            missing = u"使用できる描画用 32bit カラーフォーマットがありませんでした\n";
        } else if (entry.Id == 37) {
            kind = u"描画用アルファ付き 32bit カラーフォーマット";
            missing = u"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n";
        } else {
            // Ids 35 to 37 have texts of their own above, so this subtraction starts at id 38 and
            // yields 0 to 10.
            const std::u16string base = OptionalKinds[entry.Id - 38];
            // The four-channel kinds, ids 38 to 40, start with Latin letters and get a space after
            // the prefix; from 41 on the text follows directly. The missing line is written
            // without spaces in both cases.
            kind = (entry.Id <= 40 ? u"描画用 " : u"描画用") + base;
            missing = u"使用できる描画用" + WithoutSpaces(base) + u"がありませんでした\n";
        }
        // The render-target usage makes this a stricter question than the one asked for ids 24 to
        // 34, so a format accepted there can be refused here.
        t[entry.Id] = Probe(D3DUSAGE_RENDERTARGET, entry.Order);
        if (t[entry.Id] == D3DFMT_UNKNOWN) {
            LogWriteUTF16(missing.c_str());
            continue;
        }
        // The 16-bit render-target lines call X1R5G5B5 by its older name.
        const char16_t* name = (entry.Id == 35 || entry.Id == 36) && t[entry.Id] == D3DFMT_X1R5G5B5
                                   ? u"D3DFMT_R5G5B5"
                                   : FormatName(t[entry.Id]);
        LogPrintfUTF16((kind + u"は %s です").c_str(), name);
    }
}

// Fills the whole table, and the order matters. The required formats come first because ids 0 to
// 5, the DXT fallbacks and ids 17 and 18 copy from them; ids 49 and 50 come after the optional
// formats because they copy ids 35 and 36.
int ChooseTextureFormats() {
    D3DFORMAT* t = D3D9TexFormatTable;
    if (ChooseRequiredFormats() != 0) return -1;
    const bool depth16 = GraphSys.ColorBits == 16;
    // The colour depth picks between the 16-bit and 32-bit member of each pair: at 16 bits ids 0
    // to 5 come from 6, 8 and 10, at other depths from 7, 9 and 11.
    t[0] = t[1] = depth16 ? t[6] : t[7];
    t[2] = t[3] = depth16 ? t[8] : t[9];
    t[4] = t[5] = depth16 ? t[10] : t[11];
    const char16_t* const dxtLines[5] = {
        u"ＤＸＴ１テクスチャフォーマットは%s", u"ＤＸＴ２テクスチャフォーマットは%s",
        u"ＤＸＴ３テクスチャフォーマットは%s", u"ＤＸＴ４テクスチャフォーマットは%s",
        u"ＤＸＴ５テクスチャフォーマットは%s"};
    const char16_t* const dxtNames[5] = {u"D3DFMT_DXT1 です", u"D3DFMT_DXT2 です", u"D3DFMT_DXT3 です",
                                         u"D3DFMT_DXT4 です", u"D3DFMT_DXT5 です"};
    const D3DFORMAT dxt[5] = {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5};
    for (int i = 0; i < 5; ++i) {
        const bool ok = Accepted(0, dxt[i]);
        // A refused DXT1 becomes the 16-bit alpha-test format of id 10, and DXT2 to DXT5 become
        // the 32-bit alpha format of id 9. If DXT3 is refused, for instance, entry 14 holds what
        // entry 9 holds, so ids 12 to 16 are filled either way.
        t[12 + i] = ok ? dxt[i] : (i == 0 ? t[10] : t[9]);
        LogPrintfUTF16(dxtLines[i], ok ? dxtNames[i] : u"使えません");
    }
    t[17] = t[18] = t[9];
    for (int id = 19; id <= 23; ++id) t[id] = D3DFMT_UNKNOWN;
    ChooseOptionalFormats();
    // Entry 49 copies an optional render target and may therefore be D3DFMT_UNKNOWN; entry 50
    // copies a required format and cannot be.
    t[49] = GraphSys.ColorBits == 32 ? t[36] : t[35];
    t[50] = GraphSys.ColorBits == 32 ? t[11] : t[10];
    // The mask screen's buffers: a colour render target and an alpha texture.
    S.MaskColourFormat = Probe(D3DUSAGE_RENDERTARGET, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4});
    // These two probes write no log line and do not fail the start-up; a refusal leaves
    // D3DFMT_UNKNOWN in the state.
    S.MaskAlphaFormat = Probe(0, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4});
    return 0;
}

// Fills the three depth entries for the current screen format, which also serves as the
// render-target format in each check. Zero from the check means the combination works.
void ChooseDepthFormats() {
    const UINT adapter = ChosenAdapter();
    const auto usable = [&](D3DFORMAT format) {
        return Graphics_D3D9_CheckDepthFormat(adapter, D3DDEVTYPE_HAL, D3D9ScreenFormat, D3D9ScreenFormat,
                                              format) == 0;
    };
    D3DFORMAT* d = D3D9DepthFormatSet;
    // D16 is entered without asking the device, unlike the two deeper entries.
    d[0] = D3DFMT_D16;
    LogPrintfUTF16(u"16bit Zバッファフォーマットは %s です", FormatName(d[0]));
    // Prefers the exact depth, then the deeper D32, and ends at D16 without a test. A device with
    // D32 but no D24X8 gets D32 here.
    d[1] = usable(D3DFMT_D24X8) ? D3DFMT_D24X8 : usable(D3DFMT_D32) ? D3DFMT_D32 : D3DFMT_D16;
    LogPrintfUTF16(u"24bit Zバッファフォーマットは %s です", FormatName(d[1]));
    // Tries the depths from D32 downwards, the reverse preference of the 24-bit entry for its
    // first two candidates.
    bool found = true;
    if (usable(D3DFMT_D32))
        d[2] = D3DFMT_D32;
    else if (usable(D3DFMT_D24X8))
        d[2] = D3DFMT_D24X8;
    else if (usable(D3DFMT_D16))
        d[2] = D3DFMT_D16;
    else
        found = false;
    // When not even D16 is usable the entry keeps its value and the line repeats the 24-bit name.
    LogPrintfUTF16(u"32bit Zバッファフォーマットは %s です", FormatName(found ? d[2] : d[1]));
}

// Informational: the answers go to the log and are not kept. The query usage asks whether a vertex
// shader may sample the format, which is separate from being usable as an ordinary texture.
void LogVertexTextureFormats() {
    const struct {
        D3DFORMAT Format;
        const char16_t* Name;
    } formats[] = {{D3DFMT_A8R8G8B8, u"A8R8G8B8"},
                   {D3DFMT_X8R8G8B8, u"X8R8G8B8"},
                   {D3DFMT_R5G6B5, u"R5G6B5"},
                   {D3DFMT_A1R5G5B5, u"A1R5G5B5"},
                   {D3DFMT_X1R5G5B5, u"X1R5G5B5"}};
    for (const auto& f : formats) {
        const bool ok =
            D3D9Obj_CheckDeviceFormat(ChosenAdapter(), D3DDEVTYPE_HAL, D3D9ScreenFormat,
                                      D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, f.Format) == D3D_OK;
        LogWriteUTF16(
            (f.Name + std::u16string(ok ? u" カラーフォーマットは頂点テクスチャフェッチに使用できます\n"
                                        : u" カラーフォーマットは頂点テクスチャフェッチに使用できません\n"))
                .c_str());
    }
}

// Has to run after WriteCapabilities, because it mixes the raw device capabilities with values
// derived there, such as the capped render-target count.
void LogCapabilities() {
    const D3DCAPS9& caps = D3D9DeviceCaps;
    LogPrintfUTF16(u"一度に描画できるプリミティブの最大数:%d", static_cast<int>(caps.MaxPrimitiveCount));
    LogPrintfUTF16(u"対応している最大頂点インデックス:%d", static_cast<int>(caps.MaxVertexIndex));
    LogPrintfUTF16(u"同時にレンダリングできるバッファの数:%d", GraphSys.RenderTargetSlots);
    LogPrintfUTF16(u"最大テクスチャサイズ　幅:%d 高さ:%d", static_cast<int>(caps.MaxTextureWidth),
                   static_cast<int>(caps.MaxTextureHeight));
    LogPrintfUTF16(u"テクスチャステージテンポラリレジスタ：%s", S.HasTempArg ? u"使用可" : u"使用不可");
    LogPrintfUTF16(u"減算合成のハードウェア対応：%s", S.HasBlendOp ? u"ネイティブ" : u"エミュレート");
    // With hardware vertex processing the device's version is printed as the hardware one. In
    // software mode the device's version is printed as the emulated one, and the adapter's, saved
    // before the device was made, stands for the hardware.
    if (S.HardwareVertexProcessing) {
        LogPrintfUTF16(u"ハードウェア頂点シェーダーバージョンコード：%x",
                       static_cast<unsigned>(caps.VertexShaderVersion & 0xFFFFu));
        LogPrintfUTF16(u"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し");
    } else {
        LogPrintfUTF16(u"ハードウェア頂点シェーダーバージョンコード：%x",
                       static_cast<unsigned>(S.AdapterVertexShaderVersion & 0xFFFFu));
        LogPrintfUTF16(u"エミュレーション頂点シェーダーバージョンコード：%x",
                       static_cast<unsigned>(caps.VertexShaderVersion & 0xFFFFu));
    }
    LogPrintfUTF16(u"ピクセルシェーダーバージョンコード：%x",
                   static_cast<unsigned>(caps.PixelShaderVersion & 0xFFFFu));
}

// Turns the raw capabilities into the flags and limits used by the start-up state, the graphics
// core and the state cache. It expects D3D9DeviceCaps to be filled, and writes to it through the
// reference.
void WriteCapabilities() {
    D3DCAPS9& caps = D3D9DeviceCaps;
    S.StageLimit = static_cast<std::int32_t>(caps.MaxTextureBlendStages);
    S.HasTempArg = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) != 0 ? 1 : 0;
    S.HasBlendOp = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) != 0 ? 1 : 0;
    // The structure is cleared before it is queried, so a zero size can reach this point. 256
    // keeps later size limits from becoming zero.
    if (caps.MaxTextureWidth == 0) caps.MaxTextureWidth = 256;
    if (caps.MaxTextureHeight == 0) caps.MaxTextureHeight = 256;
    GraphSys.ReverseSubtract = S.HasBlendOp;
    GraphSys.SquareOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) != 0 ? 1 : 0;
    // Capped at 8: a device reporting 4 gives 4, one reporting 16 gives 8.
    GraphSys.RenderTargetSlots =
        static_cast<std::int32_t>(caps.NumSimultaneousRTs > 8 ? 8 : caps.NumSimultaneousRTs);
    // The two flags are not opposites. A device with conditional support reports both bits, so
    // both can be 1; a device without restrictions reports neither.
    GraphSys.PowerOfTwoOnly = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0 ? 1 : 0;
    GraphSys.NonPowerOfTwo = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) != 0 ? 1 : 0;
    GraphSys.MaxTextureWidth = static_cast<std::int32_t>(caps.MaxTextureWidth);
    GraphSys.MaxTextureHeight = static_cast<std::int32_t>(caps.MaxTextureHeight);
    // The smaller side becomes the single limit, so a square of this size fits: 8192 by 4096 gives
    // 4096.
    GraphSys.MaxTextureSize = GraphSys.MaxTextureWidth < GraphSys.MaxTextureHeight
                                  ? GraphSys.MaxTextureWidth
                                  : GraphSys.MaxTextureHeight;
    // A Direct3D 9 vertex colour is a packed ARGB integer, which lies in memory as blue, green,
    // red, alpha.
    GraphSys.VertexColourBgra = 1;
    GraphSys.NoHalfPixelShift = 0;
    // Direct3D 9 puts pixel edges at -0.5: the graphics core shifts its coordinates.
    GraphSys.PixelCentre = 0;
    const bool vs2 = ShaderVersionAtLeast(caps.VertexShaderVersion, 0x200);
    const bool ps2 = ShaderVersionAtLeast(caps.PixelShaderVersion, 0x200);
    // One flag for both stages: vertex shader 3.0 with pixel shader 2.0 is not 3.0 here.
    const bool both3 = ShaderVersionAtLeast(caps.VertexShaderVersion, 0x300) &&
                       ShaderVersionAtLeast(caps.PixelShaderVersion, 0x300);
    // Entries 0 and 1 describe the vertex and pixel stage at 2.0; entries 2 and 3 both carry the
    // joint 3.0 result. Graphics_D3D9_ShaderModelLevel reads them.
    S.ShaderModelFlags[0] = vs2 ? 1 : 0;
    S.ShaderModelFlags[1] = ps2 ? 1 : 0;
    S.ShaderModelFlags[2] = both3 ? 1 : 0;
    S.ShaderModelFlags[3] = both3 ? 1 : 0;
    // Needs both stages at 2.0. StartUp skips the vertex declarations and the volume texture when
    // this is 0.
    GraphSys.ShadersUsable = vs2 && ps2 ? 1 : 0;
    D3D9StateCache.ShaderReselect = 1;
    D3D9StateCache.DiffuseFromVertex = 255;
    D3D9StateCache.SpecularFromVertex = 255;
}

// ---- Back-buffer read test ----

std::uint64_t Elapsed(std::uint64_t start) {
    // In counter ticks, not nanoseconds; PerfCountToNs converts them for the log.
    return GetPerfTick() - start;
}

// Copies a square of n by n pixels, where bytes is the size of one pixel; 256 pixels of 4 bytes
// make 1024 bytes a row. It goes row by row because the two surfaces may have different pitches.
// Both must stay locked during the copy and be at least n pixels in each direction.
void CopyRows(const D3DLOCKED_RECT& from, const D3DLOCKED_RECT& to, int n, int bytes) {
    for (int y = 0; y < n; ++y)
        std::memcpy(static_cast<std::uint8_t*>(to.pBits) + static_cast<std::ptrdiff_t>(y) * to.Pitch,
                    static_cast<const std::uint8_t*>(from.pBits) +
                        static_cast<std::ptrdiff_t>(y) * from.Pitch,
                    static_cast<std::size_t>(n) * static_cast<std::size_t>(bytes));
}

// Times two ways of getting a corner of the back buffer into system memory: locking it directly,
// and copying it through a temporary render target. UseBackBufferLock becomes 1 just when the
// direct lock was faster; failures and early exits leave it 0.
void MeasureBackBufferRead() {
    S.UseBackBufferLock = 0;
    // The device is created with a lockable back buffer only when multisampling is off, so there
    // is nothing to measure otherwise.
    if (S.MultiSampleCount != 0) {
        LogWriteUTF16(u"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return;
    }
    const COLORFORMAT* screen = Graphics_D3D9_FormatColorData(D3D9ScreenFormat);
    // An unknown screen format gives 0 bytes, which ends the loop below before a surface is made
    // and leads to the "cannot be locked" line.
    const int bytes = screen != nullptr ? screen->BytesPerPixel : 0;
    std::uint64_t lockTime = 0, targetTime = 0;
    bool lockMeasured = false, targetMeasured = false;
    // The flags are reset and the times overwritten in each pass, so the verdict rests on the last
    // pass. The first two influence it merely by having exercised the driver beforehand.
    for (int pass = 0; pass < 3; ++pass) {
        // Halves the square until it fits the screen: 640 by 480 keeps 256, while 320 by 200 gives
        // 128.
        int n = 256;
        while (n > GraphSys.ScreenWidth || n > GraphSys.ScreenHeight) n /= 2;
        lockMeasured = targetMeasured = false;
        if (n <= 0 || bytes == 0 || S.BackBuffer == nullptr) break;
        const Win32::RECT rect{0, 0, n, n};
        IDirect3DSurface9* dest = nullptr;
        IDirect3DSurface9* target = nullptr;
        IDirect3DSurface9* system = nullptr;
        D3DLOCKED_RECT destLock{};
        bool destLocked = false;
        // Both methods write into this one locked system-memory surface. It is made before the
        // clock starts, so its cost falls on neither side.
        if (D3D9Dev_CreateOffscreenPlainSurface(n, n, D3D9ScreenFormat, D3DPOOL_SYSTEMMEM, &dest, nullptr) ==
                D3D_OK &&
            D3D9Surf_LockRect(dest, &destLock, &rect, D3DLOCK_READONLY) == D3D_OK) {
            destLocked = true;
            std::uint64_t start = GetPerfTick();
            D3DLOCKED_RECT back{};
            if (D3D9Surf_LockRect(S.BackBuffer, &back, &rect, D3DLOCK_READONLY) == D3D_OK) {
                CopyRows(back, destLock, n, bytes);
                D3D9Surf_UnlockRect(S.BackBuffer);
                lockTime = Elapsed(start);
                lockMeasured = true;
                // The clock restarts before the temporary surfaces are made and is read after they
                // are released, so this time includes creating and freeing them.
                start = GetPerfTick();
                D3DLOCKED_RECT read{};
                // The chain stops at the first failing call. The intermediate target is without
                // multisampling, and the system surface repeats its size and format, because
                // GetRenderTargetData demands a matching pair with the destination in system
                // memory.
                const bool done =
                    D3D9Dev_CreateRenderTarget(n, n, D3D9ScreenFormat, D3DMULTISAMPLE_NONE, 0, FALSE, &target,
                                               nullptr) == D3D_OK &&
                    D3D9Dev_CreateOffscreenPlainSurface(n, n, D3D9ScreenFormat, D3DPOOL_SYSTEMMEM, &system,
                                                        nullptr) == D3D_OK &&
                    D3D9Dev_StretchRect(S.BackBuffer, &rect, target, &rect, D3DTEXF_NONE) == D3D_OK &&
                    D3D9Dev_GetRenderTargetData(target, system) == D3D_OK &&
                    D3D9Surf_LockRect(system, &read, nullptr, D3DLOCK_READONLY) == D3D_OK;
                if (done) {
                    CopyRows(read, destLock, n, bytes);
                    D3D9Surf_UnlockRect(system);
                }
                ComObject_ReleaseAndClear(system);
                ComObject_ReleaseAndClear(target);
                // A failed copy through the render target counts as slower than the lock.
                targetTime = done ? Elapsed(start) : lockTime + 1;
                targetMeasured = true;
            }
        }
        // Kept apart from the inner branch, since the destination may be locked although the back
        // buffer refused its lock.
        if (destLocked) D3D9Surf_UnlockRect(dest);
        ComObject_ReleaseAndClear(dest);
    }
    if (!lockMeasured || !targetMeasured) {
        LogWriteUTF16(u"バックバッファはロックできません\n");
        return;
    }
    LogPrintfUTF16(
        u"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
        static_cast<int>(PerfCountToNs(lockTime)), static_cast<int>(PerfCountToNs(targetTime)));
    // A tie goes to the render-target path.
    if (lockTime < targetTime) {
        S.UseBackBufferLock = 1;
        LogWriteUTF16(u"バックバッファロックを使用します\n");
    } else {
        LogWriteUTF16(u"バックバッファロックを使用しません\n");
    }
}

// One creation call with the given behaviour: CreateDeviceEx with the 9Ex object, else CreateDevice.
HRESULT CreateDeviceOnce(UINT adapter, HWND focus, DWORD behaviour, D3DPRESENT_PARAMETERS parameters,
                         D3DDISPLAYMODEEX* mode) {
    // The parameters arrive by value because Direct3D may write into the structure during
    // creation. A second call from the same caller therefore starts from the original settings and
    // not from what a failed call left behind.
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;
    if (refs.D3D9ObjectEx != nullptr) {
        IDirect3DDevice9Ex* device = nullptr;
        const HRESULT result = refs.D3D9ObjectEx->CreateDeviceEx(adapter, D3DDEVTYPE_HAL, focus, behaviour,
                                                                 &parameters, mode, &device);
        if (result == D3D_OK && device != nullptr) {
            // Both pointers name one object with one reference between them. Release goes through
            // D3D9Device, and D3D9DeviceEx is merely cleared; releasing both would drop a
            // reference that was not taken.
            refs.D3D9DeviceEx = device;
            refs.D3D9Device = device;
            return D3D_OK;
        }
        if (device != nullptr) device->Release();
        // A success code other than D3D_OK, or a null device, is turned into E_FAIL, so the
        // caller's comparison with D3D_OK is enough.
        return FAILED(result) ? result : E_FAIL;
    }
    IDirect3DDevice9* device = nullptr;
    const HRESULT result =
        refs.D3D9Object->CreateDevice(adapter, D3DDEVTYPE_HAL, focus, behaviour, &parameters, &device);
    if (result == D3D_OK && device != nullptr) {
        refs.D3D9Device = device;
        return D3D_OK;
    }
    if (device != nullptr) device->Release();
    return FAILED(result) ? result : E_FAIL;
}

} // namespace

// ---- d3d9.dll and the Direct3D 9 object ----

int D3D9Dll_Load() {
    WinApiPreamble();
    // The module handle is what D3D9Obj_Create looks up its entry points in, so this has to
    // succeed first.
    S.Module = LoadLibraryW(u"d3d9.dll");
    if (S.Module == nullptr) {
        LogWriteUTF16(u"d3d9.dll の読み込みに失敗しました\n");
        return -1;
    }
    return 0;
}

// Call it after the device and the Direct3D object are released, because the code behind their
// Release lives in this DLL. Clearing the handle makes a second call do nothing.
int D3D9Dll_Unload() {
    if (S.Module == nullptr) return 0;
    LogWriteUTF16(u"d3d9.dll の解放 1\n");
    FreeLibrary(S.Module);
    S.Module = nullptr;
    return 0;
}

// Replaces an existing object. It tries 9Ex first unless that was ruled out, then falls back to
// the plain interface, and returns -1 when neither can be had. After a refused 9Ex device, No9Ex
// is set and a new call goes straight to the plain object.
int D3D9Obj_Create() {
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;
    ComObject_ReleaseAndClear(refs.D3D9Object);
    // This pointer shares the single reference of D3D9Object, so it is cleared and not released.
    refs.D3D9ObjectEx = nullptr;
    // A refusal of 9Ex by the settings counts as a refused 9Ex device.
    if (!S.No9Ex && !GraphPlatform.Direct3D9ExRefused) {
        LogWriteUTF16(u"IDirect3D9Ex オブジェクトを取得します.... ");
        // Looked up at run time, because systems older than Windows Vista do not export it; a null
        // address leads to the plain path below.
        auto createEx =
            reinterpret_cast<decltype(&Direct3DCreate9Ex)>(GetProcAddress(S.Module, "Direct3DCreate9Ex"));
        IDirect3D9Ex* object = nullptr;
        if (createEx != nullptr && createEx(D3D_SDK_VERSION, &object) == S_OK && object != nullptr) {
            refs.D3D9ObjectEx = object;
            refs.D3D9Object = object;
        } else if (object != nullptr) {
            object->Release();
        }
    }
    if (refs.D3D9Object == nullptr) {
        LogWriteUTF16(u"IDirect3D9 オブジェクトを取得します.... ");
        auto create =
            reinterpret_cast<decltype(&Direct3DCreate9)>(GetProcAddress(S.Module, "Direct3DCreate9"));
        if (create == nullptr) {
            LogWriteUTF16(u"Direct3DCreate9 APIのアドレス取得に失敗しました\n");
            return -1;
        }
        refs.D3D9Object = create(D3D_SDK_VERSION);
        if (refs.D3D9Object == nullptr) {
            LogWriteUTF16(u"IDirect3D9 オブジェクトの取得に失敗しました\n");
            return -1;
        }
    }
    LogOutcome(true);
    return 0;
}

int D3D9Obj_Release() {
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;
    ComObject_ReleaseAndClear(refs.D3D9Object);
    refs.D3D9ObjectEx = nullptr;
    return 0;
}

// Safe to repeat, since each released pointer is cleared. The swap chain reference taken at device
// creation is given back before the device itself.
int D3D9Dev_Release() {
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;
    ComObject_ReleaseAndClear(refs.D3D9SwapChain);
    if (refs.D3D9Device != nullptr) {
        LogWriteUTF16(u"Direct3DDevice9 の解放 2\n");
        ComObject_ReleaseAndClear(refs.D3D9Device);
        refs.D3D9DeviceEx = nullptr;
    }
    return 0;
}

// ---- The device ----

int D3D9Obj_CreateDeviceWithMode() {
    // Makes one attempt with the current settings. It returns 0 on success, -1 for a failure
    // another resolution or depth might cure, and -2 when the 9Ex device was refused, in which
    // case the Direct3D object itself must be replaced. An earlier device has to be released
    // before the call.
    WinApiPreamble();
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;
    if (refs.D3D9Object == nullptr) return -1;
    const UINT adapter = ChosenAdapter();
    D3DPRESENT_PARAMETERS parameters{};
    D3DDISPLAYMODEEX mode{};
    const bool exclusive = ExclusiveFullScreen();
    if (exclusive) {
        ChooseFullScreenMode();
        const DISPLAYMODEREC& chosen = GraphSys.FullScreenMode;
        D3DFORMAT format;
        if (chosen.ColorBits == 16) {
            // At 16 bits R5G6B5 is taken if the adapter lists at least one mode in it, otherwise
            // X1R5G5B5.
            format = refs.D3D9Object->GetAdapterModeCount(adapter, D3DFMT_R5G6B5) != 0 ? D3DFMT_R5G6B5
                                                                                       : D3DFMT_X1R5G5B5;
        } else if (chosen.ColorBits == 32) {
            format = D3DFMT_X8R8G8B8;
        } else {
            // Counts as a failed attempt, so the caller goes on to its next setting.
            LogWriteUTF16(u"非対応のバックバッファービット深度が指定されました\n");
            return -1;
        }
        parameters.BackBufferWidth = static_cast<UINT>(chosen.Width);
        parameters.BackBufferHeight = static_cast<UINT>(chosen.Height);
        parameters.BackBufferFormat = format;
        parameters.BackBufferCount = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.Windowed = FALSE;
        parameters.FullScreen_RefreshRateInHz = static_cast<UINT>(chosen.RefreshRate);
        // CreateDeviceEx wants the structure's own size first: six 4-byte members make 24. The
        // size, rate and format must agree with the presentation parameters, which is why they are
        // taken from the same values.
        mode = D3DDISPLAYMODEEX{24,
                                parameters.BackBufferWidth,
                                parameters.BackBufferHeight,
                                static_cast<UINT>(chosen.RefreshRate),
                                format,
                                D3DSCANLINEORDERING_PROGRESSIVE};
        LogPrintfUTF16(u"画面解像度を %u x %u  リフレッシュレートを %dHz に変更します",
                       parameters.BackBufferWidth, parameters.BackBufferHeight, chosen.RefreshRate);
        SetDesktopCompositionEnabled(0);
        if (LoadedWinApi.DwmEnableComposition != nullptr)
            LogWriteUTF16(u"Desktop Window Manager を無効にしました\n");
    } else {
        D3DDISPLAYMODE desktop{};
        refs.D3D9Object->GetAdapterDisplayMode(0, &desktop);
        // The windowed back buffer takes over the desktop's format, so the chosen colour depth has
        // no say here and is itself adjusted below.
        parameters.BackBufferFormat = desktop.Format;
        parameters.BackBufferCount = 1;
        // The copy effect keeps the back buffer's contents after Present. Direct3D allows
        // multisampling only with the discard effect, so that property is lost there.
        parameters.SwapEffect = S.MultiSampleCount == 0 ? D3DSWAPEFFECT_COPY : D3DSWAPEFFECT_DISCARD;
        parameters.Windowed = TRUE;
        // A real window uses the program's screen size; full screen on a windowed device uses the
        // size picked for the display.
        if (QueryWindowModeFlag() != 0) {
            parameters.BackBufferWidth = static_cast<UINT>(GraphSys.ScreenWidth);
            parameters.BackBufferHeight = static_cast<UINT>(GraphSys.ScreenHeight);
        } else {
            int width = 0, height = 0;
            ChooseFullScreenMode(&width, &height);
            parameters.BackBufferWidth = static_cast<UINT>(width);
            parameters.BackBufferHeight = static_cast<UINT>(height);
        }
        // The colour depth follows the desktop, overriding an earlier choice, including the 32
        // bits set by the second attempt. A desktop format outside these lists leaves it
        // unchanged.
        if (desktop.Format == D3DFMT_X8R8G8B8) {
            GraphSys.ColorBits = 32;
            MemImgSetDefaultColorType(1);
        } else if (desktop.Format == D3DFMT_R5G6B5 || desktop.Format == D3DFMT_X1R5G5B5 ||
                   desktop.Format == D3DFMT_A1R5G5B5) {
            GraphSys.ColorBits = 16;
            MemImgSetDefaultColorType(0);
        }
        SetDesktopCompositionEnabled(1);
    }
    parameters.MultiSampleType = static_cast<D3DMULTISAMPLE_TYPE>(S.MultiSampleCount);
    parameters.MultiSampleQuality = static_cast<DWORD>(S.MultiSampleQuality);
    parameters.hDeviceWindow = GetRenderTargetWindow();
    parameters.EnableAutoDepthStencil = FALSE;
    // Direct3D refuses a lockable back buffer with multisampling, so the flag is set just without
    // it. MeasureBackBufferRead relies on this.
    parameters.Flags = S.MultiSampleCount == 0 ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
    parameters.PresentationInterval =
        GraphSys.VSyncOff ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
    if (S.MultiSampleCount != 0) {
        D3DMULTISAMPLE_TYPE type = parameters.MultiSampleType;
        DWORD quality = parameters.MultiSampleQuality;
        // May change the type and quality requested for this back-buffer format. The outcome is
        // written back to the state because the screen depth buffer is made from those fields and
        // must match the back buffer's multisampling.
        D3D9Obj_AdjustMultisampleSettings(parameters.BackBufferFormat, &type, &quality, 0);
        parameters.MultiSampleType = type;
        parameters.MultiSampleQuality = quality;
        S.MultiSampleCount = static_cast<std::int32_t>(type);
        S.MultiSampleQuality = static_cast<std::int32_t>(quality);
    } else {
        S.MultiSampleQuality = 0;
        parameters.MultiSampleQuality = 0;
    }

    D3DCAPS9 adapterCaps{};
    D3D9Obj_GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &adapterCaps);
    S.AdapterVertexShaderVersion = adapterCaps.VertexShaderVersion;
    // Hardware vertex processing is tried when both adapter stages reach 2.0. Below that, vertices
    // are processed in software.
    S.HardwareVertexProcessing = ShaderVersionAtLeast(adapterCaps.VertexShaderVersion, 0x200) &&
                                         ShaderVersionAtLeast(adapterCaps.PixelShaderVersion, 0x200)
                                     ? 1
                                     : 0;
    DWORD behaviour =
        S.HardwareVertexProcessing ? D3DCREATE_MIXED_VERTEXPROCESSING : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    const HWND focus = QueryMainWindow();
    const bool ex = refs.D3D9ObjectEx != nullptr;
    LogWriteUTF16(ex ? u"IDirect3DDevice9Ex オブジェクトを取得します.... "
                     : u"IDirect3DDevice9 オブジェクトを取得します.... ");
    // The mode pointer must be null for a windowed device, and the plain interface ignores it, so
    // it is passed just for exclusive 9Ex creation.
    if (CreateDeviceOnce(adapter, focus, behaviour, parameters, exclusive && ex ? &mode : nullptr) !=
        D3D_OK) {
        // A second try on the same object with software vertex processing, which may work where
        // the mixed mode was refused. If mixed mode was not used in the first place, the same call
        // is repeated.
        S.HardwareVertexProcessing = 0;
        behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
        if (CreateDeviceOnce(adapter, focus, behaviour, parameters, exclusive && ex ? &mode : nullptr) !=
            D3D_OK) {
            if (ex) {
                // Remembered so that the next D3D9Obj_Create skips 9Ex; without it the retry would
                // meet the same refusal.
                S.No9Ex = 1;
                LogWriteUTF16(u"Direct3DDevice9Ex の作成に失敗しました\n");
                return -2;
            }
            LogWriteUTF16(u"Direct3DDevice9 の作成に失敗しました\n");
            return -1;
        }
    }
    // At most one frame may wait in the queue, which keeps the delay between drawing and display
    // short. Only the 9Ex interface has this call.
    if (ex) refs.D3D9DeviceEx->SetMaximumFrameLatency(1);
    LogWriteUTF16(behaviour == D3DCREATE_MIXED_VERTEXPROCESSING ? u"ハードウエア頂点演算を使用します\n"
                                                                : u"ソフトウエア頂点演算を使用します\n");
    // The background colour is used in a window or with fit mode 2, otherwise 0. Its four parts
    // are packed as ARGB: alpha 255, red 64, green 32 and blue 16 give 0xFF402010.
    const bool useBackground = QueryWindowModeFlag() != 0 || ReadFullScreenFitMode() == 2;
    const D3DCOLOR clear =
        useBackground
            ? static_cast<D3DCOLOR>((GraphSys.BackAlpha & 0xFF) << 24 | (GraphSys.BackRed & 0xFF) << 16 |
                                    (GraphSys.BackGreen & 0xFF) << 8 | (GraphSys.BackBlue & 0xFF))
            : 0u;
    D3D9Dev_SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    // Presents the cleared picture three times so that no old contents show up. The clear after
    // the loop is needed too, because with the discard effect Present leaves the back buffer
    // undefined.
    for (int i = 0; i < 3; ++i) {
        D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
        refs.D3D9Device->Present(nullptr, nullptr, GetRenderTargetWindow(), nullptr);
    }
    D3D9Dev_Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.0f, 0);
    // Adds a reference, which D3D9Dev_Release gives back.
    refs.D3D9Device->GetSwapChain(0, &refs.D3D9SwapChain);
    return 0;
}

// Builds the device and then what depends on it, in a fixed order: back buffer, capabilities,
// screen format, the depth and texture formats, and the read test. It passes on -2 for a refused
// 9Ex device and returns -1 for other failures. Leftovers of a failure are cleaned up by the
// caller.
int Graphics_D3D9_CreateDeviceAndFormats() {
    WinApiPreamble();
    if (GraphicsApiRefs.D3D9Object == nullptr) return -1;
    D3D9Dev_Release();
    D3D9StateCache.SceneOpen = 0;
    // Multisampling needs shader model 2.0 of the adapter; with no device yet, its capabilities decide.
    D3DCAPS9 adapterCaps{};
    const bool shaders2 = D3D9Obj_GetDeviceCaps(ChosenAdapter(), D3DDEVTYPE_HAL, &adapterCaps) == D3D_OK &&
                          ShaderVersionAtLeast(adapterCaps.VertexShaderVersion, 0x200) &&
                          ShaderVersionAtLeast(adapterCaps.PixelShaderVersion, 0x200);
    if (!shaders2) {
        S.MultiSampleCount = 0;
        S.MultiSampleQuality = 0;
    }
    // The attempts are the settings as given, then 32-bit colour, then 800 by 600, then 1024 by
    // 768. Changes are not undone: the last two start from the 32-bit choice, and whatever
    // succeeded stays in force for the program.
    int attempt = 0;
    for (; attempt < 4; ++attempt) {
        if (attempt == 1) {
            GraphSys.ColorBits = 32;
            MemImgSetDefaultColorType(1);
        } else if (attempt == 2) {
            SetScreenSizeValues(800, 600);
        } else if (attempt == 3) {
            SetScreenSizeValues(1024, 768);
        }
        const int made = D3D9Obj_CreateDeviceWithMode();
        // Another size would not help a refused 9Ex device, so the remaining attempts are skipped
        // and the caller switches interfaces.
        if (made == -2) return -2;
        if (made == 0) break;
    }
    // The loop leaves early on success, so 4 means that the four attempts failed.
    if (attempt == 4) return -1;
    DDraw7_MeasureVSyncPeriod();
    Graphics_D3D9_StateCache_ForgetBindings();
    // The surface comes with a reference that has to be released before the device goes; both
    // StartUp's failure path and the shutdown do so.
    if (D3D9Dev_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &S.BackBuffer) != D3D_OK) {
        S.BackBuffer = nullptr;
        return -1;
    }
    LogOutcome(true);
    // Read after device creation, because exclusive mode may have changed the resolution and with
    // it the monitor's rectangle.
    if (ExclusiveFullScreen()) {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (CallGetMonitorInfo(D3D9Obj_GetAdapterMonitor(ChosenAdapter()), &info))
            GraphSys.DisplayOrigin = VaVor::RECT{info.rcMonitor.left, info.rcMonitor.top,
                                                 info.rcMonitor.right, info.rcMonitor.bottom};
    }
    D3D9DeviceCaps = D3DCAPS9{};
    D3D9Dev_GetDeviceCaps(&D3D9DeviceCaps);
    WriteCapabilities();
    D3DADAPTER_IDENTIFIER9 identifier{};
    D3D9Obj_GetAdapterIdentifier(0, 0, &identifier);
    std::u16string driver, description;
    // The detour through unsigned char stops bytes from 0x80 up from being sign-extended: 0xE9
    // becomes 0x00E9 and not 0xFFE9.
    for (const char* c = identifier.Driver; *c != 0; ++c)
        driver += static_cast<char16_t>(static_cast<unsigned char>(*c));
    for (const char* c = identifier.Description; *c != 0; ++c)
        description += static_cast<char16_t>(static_cast<unsigned char>(*c));
    LogPrintfUTF16(u"Driver:%s  Description:%s", driver.c_str(), description.c_str());
    D3DSURFACE_DESC desc{};
    ComObject_GetDesc(S.BackBuffer, &desc);
    // Taken from the surface that was really created. From here on the format probes have a valid
    // adapter format to ask with.
    D3D9ScreenFormat = desc.Format;
    const char16_t* screenName = u"";
    // An unexpected format is reported and the name stays empty, but start-up goes on; the probes
    // below decide whether it is workable.
    if (D3D9ScreenFormat == D3DFMT_X8R8G8B8 || D3D9ScreenFormat == D3DFMT_R5G6B5 ||
        D3D9ScreenFormat == D3DFMT_X1R5G5B5)
        screenName = FormatName(D3D9ScreenFormat);
    else
        LogPrintfUTF16(u"バックバッファが対応していないフォーマット %d です",
                       static_cast<int>(D3D9ScreenFormat));
    LogPrintfUTF16(u"画面のフォーマットは %s です", screenName);
    ChooseDepthFormats();
    if (ChooseTextureFormats() != 0) return -1;
    LogVertexTextureFormats();
    LogCapabilities();
    MeasureBackBufferRead();
    return 0;
}

// Needs a live device and replaces an earlier depth buffer. It reads the size, multisampling and
// depth format that device creation has settled, so it runs after it.
int Graphics_D3D9_CreateDepthSurface() {
    if (!D3D9Dev_IsCreated()) return -1;
    ComObject_ReleaseAndClear(S.DepthSurface);
    LogWriteUTF16(u"Ｚバッファを作成します.... ");
    // Each side is rounded up to a power of two: 640 by 480 gives 1024 by 512, while 1024 stays
    // 1024. Direct3D needs the depth buffer to be at least as large as the render target.
    UINT width = 1, height = 1;
    while (width < static_cast<UINT>(GraphSys.ScreenWidth)) width <<= 1;
    while (height < static_cast<UINT>(GraphSys.ScreenHeight)) height <<= 1;
    if (D3D9Dev_CreateDepthStencilSurface(
            width, height, D3D9DepthFormatSet[0], static_cast<D3DMULTISAMPLE_TYPE>(S.MultiSampleCount),
            static_cast<DWORD>(S.MultiSampleQuality), TRUE, &S.DepthSurface, nullptr) != D3D_OK) {
        S.DepthSurface = nullptr;
        LogWriteUTF16(u"Ｚバッファの作成に失敗しました\n");
        return -1;
    }
    // Bound before the clear, since Clear works on the surface that is currently set.
    D3D9Dev_SetDepthStencilSurface(S.DepthSurface);
    D3D9Dev_Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    LogOutcome(true);
    return 0;
}


// Builds a lookup table from a colour to the same colour at peak brightness, with red along x,
// green along y and blue along z. It is filled in system memory and then uploaded, because a
// texture in the default pool cannot be locked here.
int Graphics_D3D9_CreateRgbVolumeTexture() {
    if (!D3D9Dev_IsCreated()) return -1;
    IDirect3DVolumeTexture9* source = nullptr;
    // Releases whatever exists so far, so a failure leaves no half-made texture in the state.
    const auto fail = [&](const char16_t* message) {
        LogWriteUTF16(message);
        ComObject_ReleaseAndClear(source);
        ComObject_ReleaseAndClear(S.RgbVolumeTexture);
        return -1;
    };
    if (D3D9Dev_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                    &S.RgbVolumeTexture, nullptr) != D3D_OK) {
        S.RgbVolumeTexture = nullptr;
        return fail(
            u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    }
    if (D3D9Dev_CreateVolumeTexture(128, 128, 128, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &source,
                                    nullptr) != D3D_OK) {
        source = nullptr;
        return fail(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャの作成に失"
                    u"敗しました\n");
    }
    const D3DBOX box{0, 0, 128, 128, 0, 128};
    D3DLOCKED_BOX locked{};
    if (source->LockBox(0, &locked, &box, 0) != D3D_OK || locked.pBits == nullptr)
        return fail(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用ボリュームテクスチャのロックに"
                    u"失敗しました\n");
    for (int z = 0; z < 128; ++z)
        for (int y = 0; y < 128; ++y) {
            std::uint8_t* row = static_cast<std::uint8_t*>(locked.pBits) +
                                static_cast<std::ptrdiff_t>(z) * locked.SlicePitch +
                                static_cast<std::ptrdiff_t>(y) * locked.RowPitch;
            for (int x = 0; x < 128; ++x) {
                std::uint8_t r = 255, g = 255, b = 255;
                // A step along an axis stands for 2 colour levels, so index 64 means 128. Cells
                // below 8 on all three axes, levels 0 to 14, keep the preset white, because
                // scaling up nearly black colours would give erratic hues. The cell (8, 0, 0) is
                // already computed, from red 16.
                if (x >= 8 || y >= 8 || z >= 8) RgbToPeakRgb(2 * x, 2 * y, 2 * z, &r, &g, &b);
                // X8R8G8B8 lies in memory as blue, green, red and an unused byte.
                row[x * 4 + 0] = b;
                row[x * 4 + 1] = g;
                row[x * 4 + 2] = r;
                row[x * 4 + 3] = 255;
            }
        }
    source->UnlockBox(0);
    // Copies the system-memory texture into the default-pool one; the source is no longer needed
    // afterwards.
    D3D9Dev_UpdateTexture(source, S.RgbVolumeTexture);
    ComObject_ReleaseAndClear(source);
    return 0;
}

// ---- Start-up and its stages ----

int Graphics_D3D9_StartUp() {
    // Stays 0 until everything below has worked and is set to 1 as the last step.
    GraphSys.HardwareReady = 0;
    bool ok = D3D9Dll_Load() == 0 && DDraw7_Create() == 0 && D3D9Obj_Create() == 0;
    if (ok) {
        int made = Graphics_D3D9_CreateDeviceAndFormats();
        // A refused 9Ex device: once more on a plain Direct3D 9 object.
        if (made == -2) made = D3D9Obj_Create() == 0 ? Graphics_D3D9_CreateDeviceAndFormats() : -1;
        ok = made == 0 && Graphics_D3D9_CreateDepthSurface() == 0;
    }
    // Reached from whichever step failed. The order matters: surfaces before the device, the
    // device before the Direct3D object, and the DLL once nothing from it is left.
    if (!ok) {
        ComObject_ReleaseAndClear(S.DepthSurface);
        ComObject_ReleaseAndClear(S.BackBuffer);
        D3D9Dev_Release();
        D3D9StateCache.SceneOpen = 0;
        D3D9Obj_Release();
        D3D9Dll_Unload();
        DDraw7_Release();
        return -1;
    }
    Graphics_D3D9_LoadShaders(); // its result is not looked at
    // Without shader model 2.0 these extras are left out and start-up still succeeds.
    if (GraphSys.ShadersUsable) {
        Graphics_D3D9_CreateVertexDecls();
        Graphics_D3D9_CreateRgbVolumeTexture(); // nor is this one's
        if (ExclusiveFullScreen()) Graphics_D3D9_CreateSubBackBuffer();
    }
    GraphSys.HardwareReady = 1;
    return 0;
}

// The shader constants are set up after the device exists; a failed start-up leaves them
// untouched.
int Graphics_D3D9_PlatformStage0() {
    if (Graphics_D3D9_StartUp() == -1) return -1;
    Graphics_D3D9_ShaderConst_Init(&D3D9ShaderConstSet);
    Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 1);
    return 0;
}

// Finds the offset that makes circle spans land on the expected pixels. It draws and reads back
// real pixels, so the device has to be running and its states applied first. The end offset stays
// at -0.5; only the start offset is varied.
int Graphics_D3D9_PlatformStage1() {
    Graphics_D3D9_StateCache_Reapply();
    S.SpanStartOffset = -0.5f;
    S.SpanEndOffset = -0.5f;
    const auto probe = [] {
        // Centre 16 and radius 10 put the left edge at 16 - 10 = 6 and the right edge at 16 + 10 =
        // 26. Pixel 5 must therefore still be empty and pixel 26 drawn; a span shifted to the left
        // fails one of the two.
        PaintCircle(16, 16, 10, PackScreenColor(255, 255, 255), 1, 1);
        const int left = ReadPixelColour(5, 16);
        const int right = ReadPixelColour(26, 16);
        // Paints over the test circle in the background colour, so the trial does not stay on the
        // screen and a second trial does not read the first one's pixels.
        PaintBox(5, 5, 28, 28, PackScreenColor(GraphSys.BackRed, GraphSys.BackGreen, GraphSys.BackBlue), 1);
        return left == 0 && right != 0;
    };
    if (!probe()) {
        // Starts are tried at -0.5, then -0.1. If both fail, 0.0 is taken without a further test.
        S.SpanStartOffset = -0.1f;
        if (!probe()) S.SpanStartOffset = 0.0f;
    }
    return 0;
}

// Gives 300, 200 or 0. Vertex shader 3.0 with pixel shader 2.0 gives 200, since the 3.0 flags need
// both stages.
int Graphics_D3D9_ShaderModelLevel() {
    if (!D3D9Dev_IsCreated() || !GraphSys.ShadersUsable) return 0;
    if (S.ShaderModelFlags[2] && S.ShaderModelFlags[3]) return 300;
    if (!S.ShaderModelFlags[0] && !S.ShaderModelFlags[1]) return 0;
    return 200;
}

// ---- Shutdown ----

int Graphics_D3D9_Shutdown() {
    // Takes things down in the reverse of their dependence: buffers and shaders, surfaces and
    // textures, the device, the Direct3D object and finally the DLL, whose code the earlier
    // releases still run.
    WinApiPreamble();
    ReleaseAllModelVertexBuffers();
    Graphics_D3D9_ReleaseVertexDecls();
    Graphics_D3D9_ReleaseShaders();
    if (GraphPlatform.DisplayModeChanged) {
        // Cleared before the call, so a repeated shutdown does not reset the display mode again.
        GraphPlatform.DisplayModeChanged = 0;
        // The registry mode back (the wide form of the call; no mode, no flags).
        if (auto change = VA_WINAPI(ChangeDisplaySettingsW)) change(nullptr, 0);
    }
    ComObject_ReleaseAndClear(S.DepthSurface);
    ComObject_ReleaseAndClear(S.SubBackBufferSurface);
    ComObject_ReleaseAndClear(S.SubBackBufferTexture);
    ComObject_ReleaseAndClear(S.BackBuffer);
    ComObject_ReleaseAndClear(S.RgbVolumeTexture);
    D3D9Dev_Release();
    // With the device gone no scene can be open; a leftover 1 would mislead the next start.
    D3D9StateCache.SceneOpen = 0;
    D3D9Obj_Release();
    DDraw7_Release();
    D3D9Dll_Unload();
    FreeDisplayInfo(); // collected afresh by the next query of the displays
    return 0;
}

// The full ending, which also closes the shader packs; Graphics_D3D9_TerminateDevice makes no such
// call.
int Graphics_D3D9_TerminatePlatform() {
    Graphics_D3D9_Shutdown();
    Graphics_D3D9_CloseShaderPacks();
    return 0;
}

// Releases the device objects behind the resource handles while the handles themselves stay. It
// has to run before the device is released.
int Graphics_D3D9_ReleaseHandleObjects() {
    const auto walk = [](RESHANDLE_KIND kind, auto&& release) { ForEachLiveHandleAfterLoads(kind, release); };
    ReleaseAllGraphPlatformTextures();
    walk(RESHANDLE_KIND_SHADOWMAP, [](RESHANDLE_HEADER* header) {
        // The casts here and below rely on each record beginning with its RESHANDLE_HEADER and on
        // the kind passed to walk matching the record type.
        PlatformReleaseShadowMapTextures(reinterpret_cast<SHADOWMAPREC*>(header));
    });
    for (RESHANDLE_KIND kind : {RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER})
        walk(kind, [](RESHANDLE_HEADER* header) {
            GPUBUFFERREC* buffer = reinterpret_cast<GPUBUFFERREC*>(header);
            if (buffer->PlatformBuffer != nullptr)
                ComObject_Release(static_cast<IUnknown*>(buffer->PlatformBuffer));
            // Cleared so that a later walk or deletion of the handle does not release the buffer
            // twice.
            buffer->PlatformBuffer = nullptr;
        });
    walk(RESHANDLE_KIND_SHADER,
         [](RESHANDLE_HEADER* header) { PlatformReleaseShader(reinterpret_cast<SHADERREC*>(header)); });
    Graphics_D3D9_ReleasePoolObjects();
    return 0;
}

// The mask surfaces and the objects held by handles go first, because Shutdown releases the device
// they belong to.
int Graphics_D3D9_TerminateDevice() {
    ReleaseMaskSurfaces();
    Graphics_D3D9_ReleaseHandleObjects();
    return Graphics_D3D9_Shutdown();
}

} // namespace VaVor
