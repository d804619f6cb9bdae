// The Direct3D 9 shaders: the three packs carried in the program (the base pack of 2D shaders, the
// graph filters' named pack and their table of channel shaders), the 2D shader set made from the base
// pack at every start of the device, the light-combination tables and use indexes that model drawing
// reads, and the shaders of shader handles.
#include "Windows/VaGraphicsD3D9.h"

#include "VaHandle.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaSoundDecode.h" // ReadLe32
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsShaderPackTexts.h"
#include "Windows/VaGraphicsShaderPacks.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <cstring>
#include <type_traits>

namespace VaVor {

using namespace Win32;

D3D9BASESHADERSET D3D9BaseShaderSet;
D3D9SHADERPACKSTATE D3D9ShaderPacks;
std::uint16_t D3D9LightCombo84[4096];
std::uint8_t D3D9LightCombo84Kinds[84][6];
std::uint16_t D3D9LightCombo20[64];
std::uint8_t D3D9LightCombo20Kinds[20][3];
std::uint16_t D3D9LightCombo10[27];
std::uint8_t D3D9LightCombo10Kinds[10][3];
D3D9SHADERUSEINDEX D3D9ShaderUseIndex;

namespace {

D3D9SHADERPACKSTATE& Packs = D3D9ShaderPacks;

// The key of a tuple of `length` values in base `base`, first value most significant.
int TupleKey(const int* values, int length, int base) {
    int key = 0;
    for (int i = 0; i < length; ++i) key = key * base + values[i];
    return key;
}

template <std::size_t Keys, std::size_t Width>
void NumberTuples(std::uint16_t (&keys)[Keys], std::uint8_t (*reverse)[Width], int limit, int classToKind) {
    std::memset(keys, 0, sizeof keys);
    int t[6];
    for (int n = 0; NonIncreasingTupleOf(n, static_cast<int>(Width), limit, t) == 0; ++n) {
        keys[TupleKey(t, static_cast<int>(Width), limit)] = static_cast<std::uint16_t>(n);
        for (std::size_t i = 0; i < Width; ++i)
            reverse[n][i] = static_cast<std::uint8_t>(classToKind && t[i] == 2 ? 3 : t[i]);
    }
}

void BuildLightCombos() {
    NumberTuples(D3D9LightCombo84, D3D9LightCombo84Kinds, 4, 0);
    NumberTuples(D3D9LightCombo20, D3D9LightCombo20Kinds, 4, 0);
    NumberTuples(D3D9LightCombo10, D3D9LightCombo10Kinds, 3, 1);
}

void InitialisePacks() {
    if (Packs.Initialised) return;
    InitArchivePack(&Packs.Base, D3D9BaseShaderPackText, 1);
    InitArchivePack(&Packs.Filter, D3D9FilterShaderPackText, 1);
    InitArchivePack(&Packs.Channel, D3D9ChannelShaderTableText, 0);
    Packs.Initialised = 1;
}

void ClearChannelTable() {
    for (int i = 0; i < D3D9ChannelShaderCount; ++i) {
        Packs.ChannelShaderCode[i] = nullptr;
        Packs.ChannelShaderSize[i] = 0;
    }
}

// The channel table: 512 16-bit sizes, then the shaders back to back. False when a shader would lie
// past the end of the image.
bool AssignChannelTable(const ARCHIVE_PACK& pack) {
    constexpr std::uint64_t Header = D3D9ChannelShaderCount * 2;
    if (pack.Size < Header) return false;
    std::uint64_t cursor = Header;
    for (int i = 0; i < D3D9ChannelShaderCount; ++i) {
        const auto size = static_cast<std::uint16_t>(pack.Buffer[i * 2] | pack.Buffer[i * 2 + 1] << 8);
        Packs.ChannelShaderSize[i] = size;
        if (size == 0) continue;
        if (cursor + size > pack.Size) {
            ClearChannelTable();
            return false;
        }
        Packs.ChannelShaderCode[i] = pack.Buffer + cursor;
        cursor += size;
    }
    return true;
}

// The device takes a shader's code without its size and reads it to the shader's end: code shorter
// than the shortest shader (a descriptor of our own) is refused before the device reads past it.
bool HoldsAShader(std::uint64_t size) {
    return size >= Win32::D3D::ShaderDescriptorSize;
}

// Base-pack entries by group, as the pack catalogue numbers them.
enum BaseGroup {
    GroupBase2DVS,
    GroupNoTexture,
    GroupTexture,
    GroupMask,
    GroupMaskChannel,
    GroupMaskChannelReverse
};

int BaseEntryIndex(int group, int index) {
    const SHADERPACKINFO& info = GetShaderPackInfo(ShaderPackId::D3D9Base);
    int entry = index;
    for (int g = 0; g < group; ++g) entry += info.Groups[g].Count;
    return entry;
}

// Looks a base-pack file up and makes its shader. 1 made, 0 not in the pack, -1 creation failed.
template <class Shader> int CreateFromBasePack(int group, int index, Shader** slot) {
    SHADERPACKENTRY entry;
    if (DescribeShaderPackEntry(ShaderPackId::D3D9Base, BaseEntryIndex(group, index), &entry) != 0) return 0;
    const std::uint8_t* code = nullptr;
    std::uint64_t size = 0;
    if (GetArchivePackMember(&Packs.Base, entry.Name, &code, &size) != 0) return 0;
    if (!HoldsAShader(size)) {
        *slot = nullptr;
        return -1;
    }
    HRESULT made;
    if constexpr (std::is_same_v<Shader, IDirect3DVertexShader9>)
        made = D3D9Dev_CreateVertexShader(reinterpret_cast<const DWORD*>(code), slot);
    else
        made = D3D9Dev_CreatePixelShader(reinterpret_cast<const DWORD*>(code), slot);
    if (made == D3D_OK) return 1;
    *slot = nullptr;
    return -1;
}

// The 2D set; false (its message logged) on the first failure.
bool CreateBaseSet() {
    D3D9BASESHADERSET& set = D3D9BaseShaderSet;
    if (CreateFromBasePack(GroupBase2DVS, 0, &set.Base2DVS) < 0) {
        LogWriteUTF16(u"２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n");
        return false;
    }
    for (int i = 0; i < 14; ++i)
        if (CreateFromBasePack(GroupNoTexture, i, &set.NoTexturePS[i]) < 0) {
            LogWriteUTF16(u"基本シェーダーオブジェクトの作成に失敗しました\n");
            return false;
        }
    for (int i = 0; i < 224; ++i)
        if (CreateFromBasePack(GroupTexture, i, &set.TexturePS[i]) < 0) {
            LogWriteUTF16(u"基本シェーダーオブジェクトの作成に失敗しました\n");
            return false;
        }
    // The mask drawing binds these without checking: a file missing from the pack fails the set as
    // a failed creation does, instead of leaving a null shader to be bound.
    bool masks = CreateFromBasePack(GroupMask, 0, &set.MaskPS) > 0;
    for (int channel = 0; masks && channel < 4; ++channel)
        masks = CreateFromBasePack(GroupMaskChannel, channel, &set.MaskChannelPS[channel]) > 0 &&
                CreateFromBasePack(GroupMaskChannelReverse, channel, &set.MaskChannelReversePS[channel]) > 0;
    if (!masks) {
        LogWriteUTF16(u"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
        return false;
    }
    return true;
}

// The back end's part of a shader handle's record.
struct D3D9SHADERHANDLEDATA {
    IUnknown* Object;
    std::int32_t ConstantCount;
    const std::uint8_t* Constants;
};
static_assert(sizeof(D3D9SHADERHANDLEDATA) <= 64, "fits the record's platform storage");

} // namespace

// ---- Packs ----

int Graphics_D3D9_OpenShaderPacks() {
    if (Packs.Opened) return 1;
    BuildLightCombos();
    InitialisePacks();
    const bool opened = OpenArchivePack(&Packs.Base) == 0 && OpenArchivePack(&Packs.Channel) == 0 &&
                        AssignChannelTable(Packs.Channel) && OpenArchivePack(&Packs.Filter) == 0;
    if (!opened) {
        CloseArchivePack(&Packs.Base);
        CloseArchivePack(&Packs.Channel);
        CloseArchivePack(&Packs.Filter);
        ClearChannelTable();
        return 0;
    }
    Packs.Opened = 1;
    return 1;
}

int Graphics_D3D9_CloseShaderPacks() {
    if (!Packs.Opened) return 1;
    CloseArchivePack(&Packs.Base);
    CloseArchivePack(&Packs.Filter);
    CloseArchivePack(&Packs.Channel);
    ClearChannelTable();
    Packs.Opened = 0;
    return 1;
}

// ---- The 2D shader set ----

int Graphics_D3D9_LoadShaders() {
    Graphics_D3D9_ReleaseShaders();
    GraphSys.ShadersUsable = 0;
    const std::int32_t* model = D3D9StartupState.ShaderModelFlags;
    const bool model3 = model[2] && model[3];
    const bool model2 = model[0] && model[1];
    if (!model3 && !model2) {
        LogWriteUTF16(u"プログラマブルシェーダーを使用しません\n");
    } else {
        GraphSys.ShadersUsable = 1;
        bool made = false;
        if (!Graphics_D3D9_OpenShaderPacks())
            LogWriteUTF16(u"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        else
            made = CreateBaseSet();
        if (made) {
            LogWriteUTF16(u"プログラマブルシェーダーを使用します\n");
        } else {
            GraphSys.ShadersUsable = 0;
            LogWriteUTF16(u"プログラマブルシェーダーを使用しません\n");
        }
    }
    static const float VertexZeroOne[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float PixelConstants[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, D3D9_USEAREA_BASE, 0,
                                  VertexZeroOne, 1, 1);
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_PS_FLOAT, D3D9_USEAREA_BASE, 0,
                                  PixelConstants, 1, 1);
    return 1;
}

int Graphics_D3D9_ReleaseShaders() {
    if (!D3D9Dev_IsCreated()) return 0;
    // Nothing released may stay bound, and the state cache must not think it is.
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    D3D9BASESHADERSET& set = D3D9BaseShaderSet;
    ComObject_ReleaseAndClear(set.Base2DVS);
    for (IDirect3DPixelShader9*& shader : set.NoTexturePS) ComObject_ReleaseAndClear(shader);
    for (IDirect3DPixelShader9*& shader : set.TexturePS) ComObject_ReleaseAndClear(shader);
    ComObject_ReleaseAndClear(set.MaskPS);
    for (IDirect3DPixelShader9*& shader : set.MaskChannelPS) ComObject_ReleaseAndClear(shader);
    for (IDirect3DPixelShader9*& shader : set.MaskChannelReversePS) ComObject_ReleaseAndClear(shader);
    return 0;
}

int Graphics_D3D9_SetupModelShaders(int vertexSelector, int, int pixelSelector, int) {
    if (!GraphSys.ShadersUsable) return 0;
    // This back end carries no model shader code: any requested shader is missing.
    return vertexSelector < 0 && pixelSelector < 0 ? 1 : 0;
}

void Graphics_D3D9_RefreshShaderUseIndex(const D3D9SHADERUSEINPUT* input) {
    if (!GraphSys.ShadersUsable || input == nullptr) return;
    int kinds[6];
    int classes[3];
    for (int i = 0; i < 6; ++i) {
        const int type = input->LightType[i];
        kinds[i] = input->Lighting && input->LightEnabled[i] && type >= 1 && type <= 3 ? type : 0;
    }
    for (int i = 0; i < 3; ++i) classes[i] = kinds[i] == 0 ? 0 : kinds[i] == 3 ? 2 : 1;
    const int s = input->ShadowMaps[0] > 0 || input->ShadowMaps[1] > 0 || input->ShadowMaps[2] > 0 ? 1 : 0;
    const int p = input->ShadowMapDrawing ? 1 : 0;
    const int x = s + 4 * p;
    const int f = input->FogOn && input->FogMode >= 0 && input->FogMode <= 3 ? input->FogMode : 0;
    D3D9SHADERUSEINDEX& index = D3D9ShaderUseIndex;
    index.ExtraLights =
        input->Lighting && (input->LightEnabled[3] || input->LightEnabled[4] || input->LightEnabled[5]) ? 1
                                                                                                        : 0;
    index.VertexLighting = 2 * (D3D9LightCombo20[TupleKey(kinds, 3, 4)] + 20 * (f + 24 * x));
    index.PixelLighting = 2 * (D3D9LightCombo10[TupleKey(classes, 3, 3)] + 9600 * x);
    index.FogShadow = f + 24 * s;
    index.SixLight = 2 * (D3D9LightCombo84[TupleKey(kinds, 6, 4)] + 40320 * s);
}

// ---- Shader handles ----

int Graphics_D3D9_ReadShaderConstantTable(const void* code, int size, int* constantCount,
                                          const std::uint8_t** constants) {
    *constantCount = 0;
    *constants = nullptr;
    constexpr int CountOffset = 24, EntriesOffset = 40, EntrySize = 20;
    const auto* bytes = static_cast<const std::uint8_t*>(code);
    if (bytes == nullptr || size < EntriesOffset) return -1;
    const std::uint32_t comment = ReadLe32(bytes + 4);
    if ((comment & 0xFFFFu) != 0xFFFEu) return -1;
    // The code comes from the game: the table and its entries must lie inside the comment, and the
    // comment inside the code.
    const std::uint64_t commentEnd = 8 + 4 * static_cast<std::uint64_t>(comment >> 16);
    const std::uint32_t count = ReadLe32(bytes + CountOffset);
    if (commentEnd > static_cast<std::uint64_t>(size) ||
        EntriesOffset + static_cast<std::uint64_t>(count) * EntrySize > commentEnd)
        return -1;
    *constantCount = static_cast<int>(count);
    *constants = bytes + EntriesOffset;
    return 0;
}

int Graphics_D3D9_CreateShader(int handle, int type, const void* code, int size, int freeCode,
                               int loaderThread) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CreateShader);
    // The call owns the caller's code when the free flag is set, whatever becomes of it.
    const auto done = [&](int result) {
        if (freeCode && code != nullptr) MemFree(const_cast<void*>(code));
        return result;
    };
    SHADERREC* record = LookupShader(handle, loaderThread);
    if (record == nullptr || record->PlatformData == nullptr || code == nullptr || size <= 0) return done(-1);
    IUnknown* object = nullptr;
    int failed = 0;
    const auto* function = static_cast<const DWORD*>(code);
    if (type == 0) {
        IDirect3DVertexShader9* shader = nullptr;
        failed = !HoldsAShader(static_cast<std::uint64_t>(size)) ||
                 D3D9Dev_CreateVertexShader_MainThread(function, &shader, loaderThread) != D3D_OK;
        object = shader;
        if (failed) LogWriteUTF16(u"頂点シェーダーの作成に失敗しました\n");
    } else if (type == 1) {
        IDirect3DPixelShader9* shader = nullptr;
        failed = !HoldsAShader(static_cast<std::uint64_t>(size)) ||
                 D3D9Dev_CreatePixelShader_MainThread(function, &shader, loaderThread) != D3D_OK;
        object = shader;
        if (failed) LogWriteUTF16(u"ピクセルシェーダーの作成に失敗しました\n");
    } else {
        LogWriteUTF16(u"対応していないタイプのシェーダーを作成しようとしました\n");
        failed = 1;
    }
    void* copy = failed ? nullptr : VA_MEMALLOC_ZERO(static_cast<std::size_t>(size));
    if (!failed && copy == nullptr) {
        LogWriteUTF16(u"メモリの確保に失敗しました\n");
        failed = 1;
    }
    if (failed) {
        if (object != nullptr) ComObject_Release_MainThread(object, loaderThread);
        return done(-1);
    }
    std::memcpy(copy, code, static_cast<std::size_t>(size));
    record->Type = type;
    record->Code = copy;
    record->CodeSize = size;
    auto* data = static_cast<D3D9SHADERHANDLEDATA*>(record->PlatformData);
    data->Object = object;
    // The table points into the record's own copy, which lives as long as the record.
    Graphics_D3D9_ReadShaderConstantTable(copy, size, &data->ConstantCount, &data->Constants);
    return done(0);
}

int Graphics_D3D9_ReleaseShader(SHADERREC* record) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReleaseShader);
    if (record == nullptr || record->PlatformData == nullptr) return 0;
    auto* data = static_cast<D3D9SHADERHANDLEDATA*>(record->PlatformData);
    if (data->Object != nullptr) ComObject_Release(data->Object);
    data->Object = nullptr;
    return 0;
}

namespace {
// The native shader of a shader handle of the type (0 vertex, 1 pixel), its pending load finished
// first; null for an invalid handle, a failed load or another type.
IUnknown* ShaderOfHandle(int handle, int type) {
    if (handle <= 0 || FinishResAsyncLoad(handle) != 0) return nullptr;
    SHADERREC* record = LookupShader(handle, 0);
    if (record == nullptr || record->Type != type || record->PlatformData == nullptr) return nullptr;
    return static_cast<const D3D9SHADERHANDLEDATA*>(record->PlatformData)->Object;
}
} // namespace

int Graphics_D3D9_ShaderHandle_BindVertex(int handle) {
    IUnknown* shader = ShaderOfHandle(handle, 0);
    if (shader == nullptr) return -1;
    return Graphics_D3D9_StateCache_SetVertexShader(static_cast<IDirect3DVertexShader9*>(shader), 0);
}

int Graphics_D3D9_ShaderHandle_BindPixel(int handle) {
    IUnknown* shader = ShaderOfHandle(handle, 1);
    if (shader == nullptr) return -1;
    return Graphics_D3D9_StateCache_SetPixelShader(static_cast<IDirect3DPixelShader9*>(shader), 0);
}

} // namespace VaVor
