// The Direct3D 11 back end's shader packs and shader sets: opening and closing the packs (their
// texts decoded in place once per process, their images expanded while open), the light-combination
// tables, the 2D base set made at start-up, and the release of every shader object.
#include "Windows/VaGraphicsD3D11Shaders.h"

#include "VaHandle.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsShaderPackTexts.h"
#include "Windows/VaThreadWin.h"

#include <cstring>

namespace VaVor {

using namespace Win32;

D3D11BASESHADERSET D3D11BaseShaderSet;
D3D11NORMAL3DSHADERSET D3D11Normal3DShaderSet;
D3D11MODELSHADERCODE D3D11ModelShaderCode;
SHADERCODE_SLOT D3D11RgbaMixShaderCode[D3D11RgbaMixSlotCount];
std::uint16_t D3D11LightCombo84[4][4][4][4][4][4];
std::uint16_t D3D11LightCombo20[4][4][4];
std::uint16_t D3D11LightCombo10[3][3][3];
D3D11SHADERPACKSTATE D3D11ShaderPacks;

namespace {

D3D11SHADERPACKSTATE& Packs = D3D11ShaderPacks;

// A run of code slots that a sliced pack fills, in size-table order.
struct SLOTRUN {
    SHADERCODE_SLOT* First;
    int Count;
};

template <std::size_t N> SLOTRUN Run(SHADERCODE_SLOT (&slots)[N]) {
    return SLOTRUN{slots, static_cast<int>(N)};
}

// The base set's groups, in member (and size-table) order, with the message of a failed creation.
struct BASEGROUP {
    SHADERCODE_SLOT* Code;
    ID3D11VertexShader** Vertex; // the objects: vertex shaders,
    ID3D11PixelShader** Pixel;   // or pixel shaders
    int Count;
    const char16_t* Failure; // a line of its own (the printf form adds the line break)
};

constexpr const char16_t* MaskFailure =
    u"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました";
constexpr const char16_t* MaskReverseFailure =
    u"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました";

template <std::size_t N>
BASEGROUP Group(SHADERCODE_SLOT (&code)[N], ID3D11VertexShader* (&objects)[N], const char16_t* failure) {
    return BASEGROUP{code, objects, nullptr, static_cast<int>(N), failure};
}
template <std::size_t N>
BASEGROUP Group(SHADERCODE_SLOT (&code)[N], ID3D11PixelShader* (&objects)[N], const char16_t* failure) {
    return BASEGROUP{code, nullptr, objects, static_cast<int>(N), failure};
}

const BASEGROUP* BaseGroups(int* count) {
    D3D11BASESHADERSET& s = D3D11BaseShaderSet;
    static const BASEGROUP groups[] = {
        Group(s.StandardVSCode, s.StandardVS,
              u"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました"),
        Group(s.NoTexturePSCode, s.NoTexturePS,
              u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d "
              u"の作成に失敗しました"),
        Group(s.TexturePSCode, s.TexturePS,
              u"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d "
              u"の作成に失敗しました"),
        Group(s.MaskPSCode, s.MaskPS, MaskFailure),
        Group(s.MaskReversePSCode, s.MaskReversePS, MaskReverseFailure),
        Group(s.MaskChannelPSCode, s.MaskChannelPS, MaskFailure),
        Group(s.MaskChannelReversePSCode, s.MaskChannelReversePS, MaskReverseFailure),
        Group(s.BlitVSCode, s.BlitVS, u"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました"),
        Group(s.Blit8TexCoordVSCode, s.Blit8TexCoordVS,
              u"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました"),
        Group(s.BlitPSCode, s.BlitPS,
              u"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました"),
    };
    *count = static_cast<int>(sizeof groups / sizeof groups[0]);
    return groups;
}

void ReleaseVertex(ID3D11VertexShader*& shader) {
    if (shader != nullptr) D3D11Res_ReleaseVertexShader(shader);
    shader = nullptr;
}

void ReleasePixel(ID3D11PixelShader*& shader) {
    if (shader != nullptr) D3D11Res_ReleasePixelShader(shader);
    shader = nullptr;
}

template <std::size_t N> void ReleaseAll(ID3D11VertexShader* (&shaders)[N]) {
    for (ID3D11VertexShader*& shader : shaders) ReleaseVertex(shader);
}
template <std::size_t N> void ReleaseAll(ID3D11PixelShader* (&shaders)[N]) {
    for (ID3D11PixelShader*& shader : shaders) ReleasePixel(shader);
}

// The pack records over their texts; their decoded flags then live as long as the process.
void InitialisePacks() {
    if (Packs.Initialised) return;
    InitArchivePack(&Packs.Base1, D3D11BaseShaderPack1Text, 0);
    InitArchivePack(&Packs.Base2, D3D11BaseShaderPack2Text, 0);
    InitArchivePack(&Packs.Base3, D3D11BaseShaderPack3Text, 1);
    InitArchivePack(&Packs.Normal3D, D3D11Normal3DShaderPackText, 0);
    InitArchivePack(&Packs.Model, D3D11ModelShaderPackText, 0);
    Packs.Initialised = 1;
}

void ClearRuns(const SLOTRUN* runs, int count) {
    for (int r = 0; r < count; ++r)
        for (int i = 0; i < runs[r].Count; ++i) runs[r].First[i] = SHADERCODE_SLOT{nullptr, 0};
}

// Points the runs' slots at the programs of an opened sliced pack: N 16-bit sizes, then the programs
// back to back. A size of 0 leaves its slot as it is. False (nothing kept) when the table or a
// program runs past the image.
bool AssignSlices(const ARCHIVE_PACK& pack, const SLOTRUN* runs, int count) {
    std::uint64_t entries = 0;
    for (int r = 0; r < count; ++r) entries += static_cast<std::uint64_t>(runs[r].Count);
    if (pack.Size < entries * 2) return false;
    const std::uint8_t* table = pack.Buffer;
    std::uint64_t cursor = entries * 2, entry = 0;
    for (int r = 0; r < count; ++r) {
        for (int i = 0; i < runs[r].Count; ++i, ++entry) {
            const std::uint32_t size = table[entry * 2] | static_cast<std::uint32_t>(table[entry * 2 + 1])
                                                              << 8;
            if (size == 0) continue;
            if (cursor + size > pack.Size) {
                ClearRuns(runs, count);
                return false;
            }
            runs[r].First[i] = SHADERCODE_SLOT{pack.Buffer + cursor, size};
            cursor += size;
        }
    }
    return true;
}

// Opens a pack and, for a sliced one, fills the runs. False when it could not be opened; the pack's
// Damaged flag then tells damaged data from a want of memory.
bool OpenPack(ARCHIVE_PACK& pack, const SLOTRUN* runs, int count) {
    if (OpenArchivePack(&pack) != 0) return false;
    if (pack.IsArchive || AssignSlices(pack, runs, count)) return true;
    CloseArchivePack(&pack);
    pack.Damaged = 1;
    return false;
}

// The base set's code slots, in size-table order.
int BaseRuns(SLOTRUN* runs) {
    int groupCount = 0;
    const BASEGROUP* groups = BaseGroups(&groupCount);
    for (int g = 0; g < groupCount; ++g) runs[g] = SLOTRUN{groups[g].Code, groups[g].Count};
    return groupCount;
}

int Normal3DRuns(SLOTRUN* runs) {
    D3D11NORMAL3DSHADERSET& s = D3D11Normal3DShaderSet;
    const SLOTRUN list[] = {Run(s.PixelLitVSCode), Run(s.PixelLitPSCode),  Run(s.ShadowDrawVSCode),
                            Run(s.UnlitVSCode),    Run(s.VertexLitVSCode), Run(s.ShadowDrawPSCode),
                            Run(s.UnlitPSCode),    Run(s.VertexLitPSCode)};
    for (std::size_t i = 0; i < sizeof list / sizeof list[0]; ++i) runs[i] = list[i];
    return static_cast<int>(sizeof list / sizeof list[0]);
}

// Numbers the non-increasing tuples of each table in lexicographic order.
void BuildLightCombos() {
    std::memset(D3D11LightCombo84, 0, sizeof D3D11LightCombo84);
    std::memset(D3D11LightCombo20, 0, sizeof D3D11LightCombo20);
    std::memset(D3D11LightCombo10, 0, sizeof D3D11LightCombo10);
    int t[6];
    for (int n = 0; NonIncreasingTupleOf(n, 6, 4, t) == 0; ++n)
        D3D11LightCombo84[t[0]][t[1]][t[2]][t[3]][t[4]][t[5]] = static_cast<std::uint16_t>(n);
    for (int n = 0; NonIncreasingTupleOf(n, 3, 4, t) == 0; ++n)
        D3D11LightCombo20[t[0]][t[1]][t[2]] = static_cast<std::uint16_t>(n);
    for (int n = 0; NonIncreasingTupleOf(n, 3, 3, t) == 0; ++n)
        D3D11LightCombo10[t[0]][t[1]][t[2]] = static_cast<std::uint16_t>(n);
}

// Opens the lit-3D or model pack on first use, under the lock of the graph handle kind.
int OpenLazyPack(ARCHIVE_PACK& pack, int& opened, const SLOTRUN* runs, int count) {
    if (opened) return 1;
    RESHANDLE_MANAGER& graphs = ResKindManagers[RESHANDLE_KIND_GRAPH];
    const bool locked = graphs.Registered != 0;
    if (locked) VA_ENTER_LOCK(&graphs.Lock);
    InitialisePacks();
    const bool now = opened || OpenPack(pack, runs, count);
    if (now) opened = 1;
    if (locked) LeaveTrackedLock(&graphs.Lock);
    return now ? 1 : 0;
}

} // namespace

// ---- Packs ----

int Graphics_D3D11_OpenShaderPacks() {
    if (Packs.BaseOpened) return 1;
    BuildLightCombos();
    InitialisePacks();
    SLOTRUN runs[16];
    const int runCount = BaseRuns(runs);
    const SLOTRUN rgbaMix = Run(D3D11RgbaMixShaderCode);
    ARCHIVE_PACK* const order[] = {&Packs.Base1, &Packs.Base2, &Packs.Base3};
    const bool opened = OpenPack(Packs.Base1, runs, runCount) && OpenPack(Packs.Base2, &rgbaMix, 1) &&
                        OpenPack(Packs.Base3, nullptr, 0);
    if (!opened) {
        int damaged = 0;
        for (ARCHIVE_PACK* pack : order) {
            damaged |= pack->Buffer == nullptr && pack->Damaged;
            CloseArchivePack(pack);
        }
        ClearRuns(runs, runCount);
        ClearRuns(&rgbaMix, 1);
        Packs.BaseDamaged = damaged;
        return 0;
    }
    Packs.BaseDamaged = 0;
    Packs.BaseOpened = 1;
    return 1;
}

int Graphics_D3D11_CloseShaderPacks() {
    if (!Packs.BaseOpened) return 1;
    CloseArchivePack(&Packs.Base1);
    CloseArchivePack(&Packs.Base3);
    CloseArchivePack(&Packs.Base2);
    // The slots pointed into the images: none outlives its pack.
    SLOTRUN runs[16];
    ClearRuns(runs, BaseRuns(runs));
    const SLOTRUN rgbaMix = Run(D3D11RgbaMixShaderCode);
    ClearRuns(&rgbaMix, 1);
    Packs.BaseOpened = 0;
    return 1;
}

int Graphics_D3D11_OpenNormal3DShaderPack() {
    SLOTRUN runs[8];
    const int count = Normal3DRuns(runs);
    return OpenLazyPack(Packs.Normal3D, Packs.Normal3DOpened, runs, count);
}

int Graphics_D3D11_OpenModelShaderPack() {
    const SLOTRUN run = Run(D3D11ModelShaderCode.Code);
    return OpenLazyPack(Packs.Model, Packs.ModelOpened, &run, 1);
}

int Graphics_D3D11_CloseNormal3DAndModelShaderPacks() {
    if (Packs.Normal3DOpened) {
        CloseArchivePack(&Packs.Normal3D);
        SLOTRUN runs[8];
        ClearRuns(runs, Normal3DRuns(runs));
        Packs.Normal3DOpened = 0;
    }
    if (Packs.ModelOpened) {
        CloseArchivePack(&Packs.Model);
        const SLOTRUN run = Run(D3D11ModelShaderCode.Code);
        ClearRuns(&run, 1);
        Packs.ModelOpened = 0;
    }
    return 0;
}

// ---- Shader objects ----

int Graphics_D3D11_CreateVertexShaders(const SHADERCODE_SLOT* code, ID3D11VertexShader** shaders, int count) {
    for (int i = 0; i < count; ++i)
        if (D3D11Dev_CreateVertexShader(code[i].Code, code[i].Size, nullptr, &shaders[i]) != S_OK) return -1;
    return 0;
}

// A failure answers -1 whichever entry failed: an answer of the failing index less one would read as
// success for entry 1.
int Graphics_D3D11_CreatePixelShaders(const SHADERCODE_SLOT* code, ID3D11PixelShader** shaders, int count) {
    for (int i = 0; i < count; ++i)
        if (D3D11Dev_CreatePixelShader(code[i].Code, code[i].Size, nullptr, &shaders[i]) != S_OK) return -1;
    return 0;
}

int Graphics_D3D11_NeedAlphaTestShader(int alphaTest, int comparison) {
    return alphaTest != 0 && comparison != 5 ? 1 : 0;
}

int Graphics_D3D11_CreateBaseShaders() {
    Graphics_D3D11_ReleaseShaders();
    LogWriteUTF16(u"シェーダーコード関係の初期化.... ");
    GraphSys.ShadersUsable = 1;
    if (!Graphics_D3D11_OpenShaderPacks()) {
        LogWriteUTF16(Packs.BaseDamaged ? u"シェーダーコードのデータが壊れているため展開できませんでした\n"
                                        : u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        GraphSys.ShadersUsable = 0;
        return -1;
    }
    int groupCount = 0;
    const BASEGROUP* groups = BaseGroups(&groupCount);
    for (int g = 0; g < groupCount; ++g) {
        const BASEGROUP& group = groups[g];
        for (int i = 0; i < group.Count; ++i) {
            const SHADERCODE_SLOT& code = group.Code[i];
            const HRESULT made =
                group.Vertex != nullptr
                    ? D3D11Dev_CreateVertexShader(code.Code, code.Size, nullptr, &group.Vertex[i])
                    : D3D11Dev_CreatePixelShader(code.Code, code.Size, nullptr, &group.Pixel[i]);
            if (made == S_OK) continue;
            // Any failed object fails the start-up, not only a group's first: a set with holes would
            // make the draws that choose them vanish, where the fallback draws them.
            LogPrintfUTF16(group.Failure, i);
            GraphSys.ShadersUsable = 0;
            // The back end will not run: the fallback does not keep its images.
            Graphics_D3D11_CloseShaderPacks();
            return -1;
        }
    }
    LogWriteUTF16(u"成功\n");
    return 0;
}

int Graphics_D3D11_ReleaseShaders() {
    if (!D3D11Dev_IsCreated()) return -1;
    Graphics_D3D11_StateCache_ResetVertexShader(0);
    Graphics_D3D11_StateCache_SetPixelShader(nullptr, 0);
    D3D11BASESHADERSET& b = D3D11BaseShaderSet;
    ReleaseAll(b.StandardVS);
    ReleaseAll(b.NoTexturePS);
    ReleaseAll(b.TexturePS);
    ReleaseAll(b.MaskPS);
    ReleaseAll(b.MaskReversePS);
    ReleaseAll(b.MaskChannelPS);
    ReleaseAll(b.MaskChannelReversePS);
    ReleaseAll(b.BlitVS);
    ReleaseAll(b.Blit8TexCoordVS);
    ReleaseAll(b.BlitPS);
    D3D11NORMAL3DSHADERSET& n = D3D11Normal3DShaderSet;
    ReleaseAll(n.PixelLitVS);
    ReleaseAll(n.PixelLitPS);
    ReleaseAll(n.ShadowDrawVS);
    ReleaseAll(n.UnlitVS);
    ReleaseAll(n.VertexLitVS);
    ReleaseAll(n.ShadowDrawPS);
    ReleaseAll(n.UnlitPS);
    ReleaseAll(n.VertexLitPS);
    // The model objects by the stage of their slot's group.
    SHADERPACKENTRY entry;
    for (int i = 0; i < D3D11ModelSlotCount; ++i) {
        ID3D11DeviceChild*& object = D3D11ModelShaderCode.Objects[i];
        if (object == nullptr) continue;
        DescribeShaderPackEntry(ShaderPackId::D3D11Model, i, &entry);
        const SHADERPACKGROUP& group = GetShaderPackInfo(ShaderPackId::D3D11Model).Groups[entry.Group];
        if (group.Stage == D3D::ShaderStage::Vertex)
            D3D11Res_ReleaseVertexShader(static_cast<ID3D11VertexShader*>(object));
        else
            D3D11Res_ReleasePixelShader(static_cast<ID3D11PixelShader*>(object));
        object = nullptr;
    }
    return 0;
}

} // namespace VaVor
