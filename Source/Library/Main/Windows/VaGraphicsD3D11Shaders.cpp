// The Direct3D 11 back end's shaders per draw and per handle: the choice and binding of the lit-3D
// pair, the native shaders behind the library's shader handles, and the textures and constants of
// shadow maps.
#include "Windows/VaGraphicsD3D11Shaders.h"

#include "VaLog.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <cstring>

namespace VaVor {

using namespace Win32;

namespace {

int Clamp(int value, int low, int high) {
    return value < low ? low : value > high ? high : value;
}

// The light class of a light type: 0 none, 1 point or spot, 2 directional.
int LightClass(int type) {
    // The mapping keeps order: kinds 3, 2, 1, 0 become classes 2, 1, 1, 0. A non-increasing run of
    // kinds therefore stays non-increasing as classes, which the lookup in D3D11LightCombo10
    // depends on.
    return type == 3 ? 2 : type != 0 ? 1 : 0;
}

// The standard constant buffers that carry the shadow maps (numbered in creation order).
constexpr int VertexExtraBuffer = 3;
// Graphics_D3D11_ShadowMap_RefreshMatrices writes the vertex buffer above and
// Graphics_D3D11_ShadowMap_RefreshParams this pixel one. Both numbers must follow if the order of
// creation changes.
constexpr int PixelShadowBuffer = 6;

// The shadow map of slot 0-2 of the draw state, or null when the slot holds no live map (a pending
// load is finished first).
SHADOWMAPREC* SlotShadowMap(int slot) {
    // The range test comes first because the slot indexes the draw state's array directly.
    if (slot < 0 || slot > 2) return nullptr;
    return LookupShadowMap(GraphSys.Draw.ShadowMaps[slot], 0);
}

// T is deduced from the release function, so the slot must hold a pointer that was stored as
// exactly that type. Nulling the slot makes a second release do nothing and lets the creation code
// see the object as missing.
template <class T> void ReleaseObject(void*& slot, ULONG (*release)(T*)) {
    if (slot != nullptr) release(static_cast<T*>(slot));
    slot = nullptr;
}

} // namespace

// ---- The base set's objects ----

namespace {
// N comes from the array itself, so the bound follows the set's declaration. An index outside it
// answers null instead of reading past the array.
template <class T, std::size_t N> T* At(T* (&objects)[N], int index) {
    return index >= 0 && index < static_cast<int>(N) ? objects[index] : nullptr;
}
} // namespace

ID3D11VertexShader* Graphics_D3D11_StandardVS(int type) {
    return At(D3D11BaseShaderSet.StandardVS, type);
}
ID3D11PixelShader* Graphics_D3D11_NoTexturePS(int index) {
    return At(D3D11BaseShaderSet.NoTexturePS, index);
}
ID3D11PixelShader* Graphics_D3D11_TexturePS(int index) {
    return At(D3D11BaseShaderSet.TexturePS, index);
}
// Null until Graphics_D3D11_CreateBaseShaders has made the set, and null again after
// Graphics_D3D11_ReleaseShaders.
ID3D11VertexShader* Graphics_D3D11_BlitVS() {
    return D3D11BaseShaderSet.BlitVS[0];
}
ID3D11VertexShader* Graphics_D3D11_Blit8TexCoordVS() {
    return D3D11BaseShaderSet.Blit8TexCoordVS[0];
}
ID3D11PixelShader* Graphics_D3D11_BlitPS() {
    return D3D11BaseShaderSet.BlitPS[0];
}

// ---- The lit-3D choice ----

int Graphics_D3D11_Normal3DBlendRow(const D3D11NORMAL3DSTATE& state, int targetHasAlpha) {
    // Turns the blend mode into a row number, which the draw setup passes on to get the shader
    // kind. Modes 1 to 32 are their own row except 3, which becomes 16; a mode outside 0 to 32,
    // such as 40, falls back to row 0.
    const int mode = state.BlendMode;
    if (mode == 0) {
        // The texture's alpha is tested before the target's: with mode 0, an alpha texture gives
        // row 1 even on a target that has alpha.
        if (state.TextureSet && state.TextureAlpha) return 1;
        return targetHasAlpha ? 14 : 0;
    }
    if (mode == 3) return 16;
    return mode > 0 && mode <= 32 ? mode : 0;
}

// Needs the tables that Graphics_D3D11_OpenShaderPacks builds; before that each lookup reads 0.
D3D11LIGHTCOMBOS Graphics_D3D11_LightCombinations(const D3D11NORMAL3DSTATE& state) {
    // The kinds as the lights' register blocks hold them, which never increase from block to block.
    int kinds[6], blocks[6], t[6];
    for (int i = 0; i < 6; ++i) kinds[i] = Graphics_D3D11_LightKind(state.LightOn[i], state.LightType[i]);
    Graphics_D3D11_LightBlocks(kinds, blocks);
    // Puts each light's kind at the place of its block. The tables number non-increasing tuples
    // and hold 0 elsewhere, so an unsorted tuple would silently select combination 0.
    for (int i = 0; i < 6; ++i) t[blocks[i]] = kinds[i];
    // Blocks holding kinds 3, 1, 0, 0, 0, 0 give L20 = 11 for (3, 1, 0) and L10 = 5 for the
    // classes (2, 1, 0). L20 and L10 look at the first three blocks, L84 at the full six.
    return {D3D11LightCombo84[t[0]][t[1]][t[2]][t[3]][t[4]][t[5]], D3D11LightCombo20[t[0]][t[1]][t[2]],
            D3D11LightCombo10[LightClass(t[0])][LightClass(t[1])][LightClass(t[2])]};
}

// Makes and binds nothing: it answers pointers into the shader set. The cases are tried in order:
// drawing into a shadow map, unlit, lit per pixel, and lit per vertex as the remaining case.
D3D11NORMAL3DCHOICE Graphics_D3D11_ChooseNormal3DShaders(const D3D11NORMAL3DINPUT& input) {
    const D3D11NORMAL3DSTATE& state = input.State;
    D3D11NORMAL3DSHADERSET& set = D3D11Normal3DShaderSet;
    D3D11NORMAL3DCHOICE choice{};
    // Set to 1 when the texture has no alpha, no transparent colour is in use and the depth test
    // is off; one of the three is enough to clear it.
    choice.IgnoreTextureAlpha = !state.TextureAlpha && !state.TransparentColour && !state.DepthTest ? 1 : 0;
    const int shadow = input.ShadowMapsInUse > 0 ? 1 : 0;
    // Fog switched off shares value 0 with fog mode 0. The clamps here and on the kind keep the
    // table indices below inside their arrays whatever the state holds.
    const int fog = state.FogOn ? Clamp(state.FogMode, 0, 3) : 0;
    const int kind = Clamp(input.Kind, 0, 6);
    const int ach = state.Ach != 0 ? 1 : 0;
    const auto pick = [&](SHADERCODE_SLOT* vertexCode, ID3D11VertexShader** vertex,
                          SHADERCODE_SLOT* pixelCode, ID3D11PixelShader** pixel, int v, int p) {
        choice.VertexCode = &vertexCode[v];
        // The address of the object's place in the set, not its value, so that the caller can
        // store a newly made shader there and later draws find it.
        choice.Vertex = &vertex[v];
        choice.PixelCode = &pixelCode[p];
        choice.Pixel = &pixel[p];
    };
    if (input.ShadowMapDrawing) {
        // While a shadow map is being drawn, lights, fog and blend kind play no part; ach alone
        // picks between two pixel shaders.
        pick(set.ShadowDrawVSCode, set.ShadowDrawVS, set.ShadowDrawPSCode, set.ShadowDrawPS, 0, ach);
        return choice;
    }
    if (!state.Lighting) {
        // Four vertex shaders by fog, and fourteen pixel shaders by seven kinds times two: kind 3
        // with ach 1 is entry 7.
        pick(set.UnlitVSCode, set.UnlitVS, set.UnlitPSCode, set.UnlitPS, fog, kind * 2 + ach);
        return choice;
    }
    const D3D11LIGHTCOMBOS combos = Graphics_D3D11_LightCombinations(state);
    const int l84 = combos.L84, l20 = combos.L20, l10 = combos.L10;
    const int pixelLitVS = shadow * 4 + fog;
    // The index nests shadow, light combination, kind and ach, the last varying fastest. Shadow 1,
    // l84 5, kind 2 and ach 1 give ((84 + 5) * 7 + 2) * 2 + 1 = 1251. The order must match that of
    // the pack's programs.
    const int pixelLitPS = ((shadow * 84 + l84) * 7 + kind) * 2 + ach;
    // A program whose size in the pack is 0 leaves its slot null, so both codes are checked before
    // this pair is taken. With three lights or fewer, or without either program, the per-vertex
    // pair below is used.
    if (input.EnabledLights > 3 && set.PixelLitVSCode[pixelLitVS].Code != nullptr &&
        set.PixelLitPSCode[pixelLitPS].Code != nullptr) {
        pick(set.PixelLitVSCode, set.PixelLitVS, set.PixelLitPSCode, set.PixelLitPS, pixelLitVS, pixelLitPS);
        return choice;
    }
    // With shadow 1, fog 2 and l20 11 the vertex index is (4 + 2) * 20 + 11 = 131; with l10 5,
    // kind 0 and ach 0 the pixel index is (10 + 5) * 7 * 2 = 210.
    pick(set.VertexLitVSCode, set.VertexLitVS, set.VertexLitPSCode, set.VertexLitPS,
         (shadow * 4 + fog) * 20 + l20, ((shadow * 10 + l10) * 7 + kind) * 2 + ach);
    return choice;
}

// Gathers the draw state, chooses the pair, makes whichever of the two does not exist yet and
// binds both. Answers 1 when both are bound, and 0 when the pack cannot be opened or a shader
// cannot be made.
int Graphics_D3D11_Shader_Normal3DDraw_Setup() {
    // The pack has to be open before the choice, which tests its code slots and hands out pointers
    // to them.
    if (!Graphics_D3D11_OpenNormal3DShaderPack()) return 0;
    D3D11NORMAL3DINPUT input{};
    Graphics_D3D11_StateCache_ReadNormal3DState(&input.State);
    input.TargetHasAlpha = GraphSys.Draw.AlphaTarget;
    input.ShadowMapsInUse = GraphSys.Draw.ShadowMapsInUse;
    input.ShadowMapDrawing = GraphSys.Draw.ShadowMapDrawing;
    input.EnabledLights = CountEnabledLights();
    // The row depends on the texture and the target's alpha as well as on the blend mode, so the
    // state and the target flag must be filled in before this.
    input.Kind =
        Graphics_D3D11_BlendRowKind(Graphics_D3D11_Normal3DBlendRow(input.State, input.TargetHasAlpha));
    const D3D11NORMAL3DCHOICE choice = Graphics_D3D11_ChooseNormal3DShaders(input);
    if (choice.IgnoreTextureAlpha != input.State.IgnoreTextureAlpha)
        Graphics_D3D11_SetDrawIgnoreTextureAlpha(choice.IgnoreTextureAlpha);
    // A shader that cannot be made stays null and is tried again by the next flush that chooses it.
    if (*choice.Vertex == nullptr &&
        Graphics_D3D11_CreateVertexShaders(choice.VertexCode, choice.Vertex, 1) != 0) {
        LogWriteUTF16(u"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました\n");
        return 0;
    }
    Graphics_D3D11_StateCache_SetVertexShader(*choice.Vertex, 0);
    // The lit-3D pair has no geometry stage. A geometry shader still bound from an earlier draw
    // would run between the two shaders.
    Graphics_D3D11_StateCache_ResetGeometryShader();
    if (*choice.Pixel == nullptr &&
        Graphics_D3D11_CreatePixelShaders(choice.PixelCode, choice.Pixel, 1) != 0) {
        LogWriteUTF16(u"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました\n");
        return 0;
    }
    Graphics_D3D11_StateCache_SetPixelShader(*choice.Pixel, 0);
    return 1;
}

// ---- Shader handles ----

ID3D11DeviceChild*& Graphics_D3D11_ShaderHandleObject(SHADERREC* record) {
    // The platform data begins with the object's pointer. It is returned by reference so that
    // callers can store or null it; the record's PlatformData must not be null.
    return *static_cast<ID3D11DeviceChild**>(record->PlatformData);
}

// Makes the native shader (type 0 vertex, 1 pixel, 2 geometry) and keeps a private copy of its
// code in the record. Answers 0, or -1 with the record unchanged.
int Graphics_D3D11_ShaderHandle_Create(int handle, int type, const void* code, int size, int freeCode,
                                       int loaderThread) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ShaderHandle_Create);
    // The call owns the caller's code when the free flag is set, whatever becomes of it.
    const auto done = [&](int result) {
        // Runs on each return path, so it must come after the last read of the code; the success
        // path copies the bytes first.
        if (freeCode && code != nullptr) MemFree(const_cast<void*>(code));
        return result;
    };
    SHADERREC* record = LookupShader(handle, loaderThread);
    // A size of 0 or less is refused before the cast to the unsigned SIZE_T, where -1 would become
    // an enormous length.
    if (record == nullptr || record->PlatformData == nullptr || code == nullptr || size <= 0) return done(-1);
    const SIZE_T length = static_cast<SIZE_T>(size);
    ID3D11DeviceChild* object = nullptr;
    int failed = 0;
    if (type == 0) {
        ID3D11VertexShader* shader = nullptr;
        failed = D3D11Dev_CreateVertexShader_MainThread(code, length, nullptr, &shader, loaderThread) != S_OK;
        object = shader;
        if (failed) LogWriteUTF16(u"頂点シェーダーの作成に失敗しました\n");
    } else if (type == 1) {
        ID3D11PixelShader* shader = nullptr;
        failed = D3D11Dev_CreatePixelShader_MainThread(code, length, nullptr, &shader, loaderThread) != S_OK;
        object = shader;
        if (failed) LogWriteUTF16(u"ピクセルシェーダーの作成に失敗しました\n");
    } else if (type == 2) {
        ID3D11GeometryShader* shader = nullptr;
        failed =
            D3D11Dev_CreateGeometryShader_MainThread(code, length, nullptr, &shader, loaderThread) != S_OK;
        object = shader;
        if (failed) LogWriteUTF16(u"ジオメトリシェーダーの作成に失敗しました\n");
    }
    // The copy is allocated before the record is touched, so a want of memory can still be undone
    // by releasing the new object alone.
    void* copy = failed ? nullptr : VA_MEMALLOC_ZERO(static_cast<std::size_t>(size));
    if (!failed && copy == nullptr) {
        LogWriteUTF16(u"メモリの確保に失敗しました");
        failed = 1;
    }
    // Reached with a live object when the shader was made but its copy could not be allocated. The
    // release must match the type the object was created as.
    if (failed) {
        if (object != nullptr && type == 0)
            D3D11Res_ReleaseVertexShader_MainThread(static_cast<ID3D11VertexShader*>(object), loaderThread);
        if (object != nullptr && type == 1)
            D3D11Res_ReleasePixelShader_MainThread(static_cast<ID3D11PixelShader*>(object), loaderThread);
        if (object != nullptr && type == 2)
            D3D11Res_ReleaseGeometryShader_MainThread(static_cast<ID3D11GeometryShader*>(object),
                                                      loaderThread);
        return done(-1);
    }
    std::memcpy(copy, code, static_cast<std::size_t>(size));
    // These fields are overwritten without releasing what they held, so the record must own no
    // code or object when the call is made. Type must stay as set here, because the release
    // chooses its function by it.
    record->Type = type;
    record->Code = copy;
    record->CodeSize = size;
    Graphics_D3D11_ShaderHandleObject(record) = object;
    return done(0);
}

// Releases the native object alone and leaves the record's code copy in place. A record without
// platform data or without an object is accepted, and the answer is 0 in each case.
int Graphics_D3D11_ShaderHandle_Release(SHADERREC* record) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ShaderHandle_Release);
    if (record == nullptr || record->PlatformData == nullptr) return 0;
    ID3D11DeviceChild*& object = Graphics_D3D11_ShaderHandleObject(record);
    if (object == nullptr) return 0;
    switch (record->Type) {
    case 0:
        D3D11Res_ReleaseVertexShader(static_cast<ID3D11VertexShader*>(object));
        break;
    case 1:
        D3D11Res_ReleasePixelShader(static_cast<ID3D11PixelShader*>(object));
        break;
    case 2:
        D3D11Res_ReleaseGeometryShader(static_cast<ID3D11GeometryShader*>(object));
        break;
    default:
        return 0;
    }
    // Nulled through the reference, so the record itself forgets the object and a repeated release
    // stops at the null test.
    object = nullptr;
    return 0;
}

// ---- Shadow maps ----

int Graphics_D3D11_ShadowMap_CreateTextures(SHADOWMAPREC* record, int loaderThread) {
    if (record == nullptr) return -1;
    const bool sixteen = record->BitDepth == 16;
    // A depth of 16 takes entry 43 with the float flag and 42 without it; any other depth takes
    // 44, whatever the flag.
    record->ColourFormat = sixteen ? (record->FloatFlag ? 43 : 42) : 44;
    record->DepthFormatIndex = sixteen ? 0 : 2;
    const DXGI_FORMAT format = D3D11TexFormatTable[record->ColourFormat];
    // Tested before anything is made, so this failure leaves the record's objects as they were.
    if (format == DXGI_FORMAT_UNKNOWN) {
        LogWriteUTF16(
            u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const D3D11DepthFormatRow& depth = D3D11DepthFormatSet[record->DepthFormatIndex];
    // The places are fixed: 0 the colour texture, 1 its shader view, 2 its render target view, 3
    // the depth texture, 4 its depth view. The release function and Graphics_D3D11_ShadowMap_View
    // rely on the same numbers.
    void** objects = record->PlatformObjects;
    D3D11_TEXTURE2D_DESC desc{};
    desc.Width = static_cast<UINT>(record->Width);
    desc.Height = static_cast<UINT>(record->Height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    // Both textures are made from this one description, since a render target and a depth buffer
    // bound together must agree in size and sample count.
    desc.SampleDesc = DXGI_SAMPLE_DESC{1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    // Each object is made when it is missing, so that a second call completes a map whose first
    // creation stopped half way.
    if (objects[3] == nullptr) {
        desc.Format = depth.Texture;
        // The depth texture serves the depth test while the map is drawn. Shaders read the colour
        // texture instead, so this one needs no shader binding.
        desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
        ID3D11Texture2D* texture = nullptr;
        if (D3D11Dev_CreateTexture2D_MainThread(&desc, nullptr, &texture, loaderThread) != S_OK) {
            LogWriteUTF16(u"シャドウマップ用深度バッファテクスチャの作成に失敗しました\n");
            // Objects already made stay in the record, here and on the later failures, for a
            // further call to build on or for the release function to free.
            return -1;
        }
        objects[3] = texture;
    }
    if (objects[4] == nullptr) {
        D3D11_DEPTH_STENCIL_VIEW_DESC view{};
        view.Format = depth.DepthView;
        view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
        ID3D11DepthStencilView* depthView = nullptr;
        if (D3D11Dev_CreateDepthStencilView_MainThread(static_cast<ID3D11Texture2D*>(objects[3]), &view,
                                                       &depthView, loaderThread) != S_OK) {
            LogWriteUTF16(u"シャドウマップ用深度ステンシルビューの作成に失敗しました\n");
            return -1;
        }
        objects[4] = depthView;
    }
    if (objects[0] == nullptr) {
        desc.Format = format;
        // The map is first drawn into and later sampled, so the texture needs both bindings. Size,
        // mip count and sampling carry over from the depth texture.
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        ID3D11Texture2D* texture = nullptr;
        if (D3D11Dev_CreateTexture2D_MainThread(&desc, nullptr, &texture, loaderThread) != S_OK) {
            LogWriteUTF16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
            return -1;
        }
        objects[0] = texture;
    }
    // Read back from the record, so the views below are made on the right texture whether it was
    // created just now or by an earlier call.
    auto* colour = static_cast<ID3D11Texture2D*>(objects[0]);
    if (objects[2] == nullptr) {
        D3D11_RENDER_TARGET_VIEW_DESC target{};
        target.Format = format;
        target.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        ID3D11RenderTargetView* targetView = nullptr;
        if (D3D11Dev_CreateRenderTargetView_MainThread(colour, &target, &targetView, loaderThread) != S_OK) {
            LogPrintfUTF16(u"シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:%d  "
                           u"SizeX:%d  SizeY:%d ",
                           static_cast<int>(format), record->Width, record->Height);
            return -1;
        }
        objects[2] = targetView;
    }
    if (objects[1] == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC resource{};
        resource.Format = format;
        resource.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        // Starts at mip 0 and covers one level, the single level the texture was created with.
        resource.Texture2D = D3D11_TEX2D_SRV{0, 1};
        ID3D11ShaderResourceView* resourceView = nullptr;
        if (D3D11Dev_CreateShaderResourceView_MainThread(colour, &resource, &resourceView, loaderThread) !=
            S_OK) {
            LogPrintfUTF16(u"シャドウマップ用シェーダーリソースビューの作成に失敗しました  Format:%d  "
                           u"SizeX:%d  SizeY:%d ",
                           static_cast<int>(format), record->Width, record->Height);
            return -1;
        }
        objects[1] = resourceView;
    }
    return 0;
}

int Graphics_D3D11_ShadowMap_ReleaseTextures(SHADOWMAPREC* record) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ShadowMap_ReleaseTextures);
    if (record == nullptr) return 0;
    void** objects = record->PlatformObjects;
    // A Direct3D 11 view holds its own reference to its texture, so releasing the texture ahead of
    // its views is allowed. Afterwards the places are null and the creation function can build the
    // map afresh.
    ReleaseObject(objects[0], &D3D11Res_ReleaseTexture2D);
    ReleaseObject(objects[1], &D3D11Res_ReleaseShaderResourceView);
    ReleaseObject(objects[2], &D3D11Res_ReleaseRenderTargetView);
    ReleaseObject(objects[3], &D3D11Res_ReleaseTexture2D);
    ReleaseObject(objects[4], &D3D11Res_ReleaseDepthStencilView);
    return 0;
}

// Null both for no map and for a map whose shader view has not been made.
ID3D11ShaderResourceView* Graphics_D3D11_ShadowMap_View(const SHADOWMAPREC* map) {
    return map != nullptr ? static_cast<ID3D11ShaderResourceView*>(map->PlatformObjects[1]) : nullptr;
}

void Graphics_D3D11_ShadowMap_SlotParams(int slot, float params[5]) {
    const SHADOWMAPREC* map = SlotShadowMap(slot);
    // A slot without a live map gets 1.0 and 0.0, so the five values are defined in either case.
    params[0] = map != nullptr ? map->DepthParams[0] : 1.0f;
    params[1] = map != nullptr ? map->DepthParams[1] : 0.0f;
    // One factor per light of the first three enabled ones: 1.0 where the light's shadow flag for the
    // slot is set. The graphics core sets no light apart from a shadow map, so every flag is set.
    params[2] = params[3] = params[4] = 1.0f;
}

void Graphics_D3D11_ShadowMap_SlotMatrix(int slot, float matrix[16]) {
    const SHADOWMAPREC* map = SlotShadowMap(slot);
    // Copies the matrix transposed: row 1, column 3 (element 7) comes from element 13 of the map's
    // matrix. Without a map each row is 0, 0, 0, -1, which turns any point with a fourth component
    // of 1 into -1 in each component.
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            matrix[row * 4 + column] =
                map != nullptr ? map->LightViewProjection[column * 4 + row] : (column == 3 ? -1.0f : 0.0f);
}

void Graphics_D3D11_ShadowMap_RefreshParams() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ShadowMap_RefreshParams);
    if (!D3D11Dev_IsCreated()) return;
    // Slots without a map are written too, with the defaults, so the values of a map that has been
    // taken away do not linger in the buffer.
    for (int slot = 0; slot < 3; ++slot) {
        float params[5];
        // The slots start at 0, 8 and 16 with five values each; the step must match the layout the
        // pixel shaders read.
        Graphics_D3D11_ShadowMap_SlotParams(slot, params);
        Graphics_D3D11_ConstBuf_WriteStandard(PixelShadowBuffer, slot * 8, params, 5);
    }
}

void Graphics_D3D11_ShadowMap_RefreshMatrices() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ShadowMap_RefreshMatrices);
    // Without a device there is no constant buffer to fill, so the call does nothing.
    if (!D3D11Dev_IsCreated()) return;
    for (int slot = 0; slot < 3; ++slot) {
        float matrix[16];
        Graphics_D3D11_ShadowMap_SlotMatrix(slot, matrix);
        // The three matrices lie back to back at 0, 16 and 32, sixteen values each.
        Graphics_D3D11_ConstBuf_WriteStandard(VertexExtraBuffer, slot * 16, matrix, 16);
    }
}

} // namespace VaVor
