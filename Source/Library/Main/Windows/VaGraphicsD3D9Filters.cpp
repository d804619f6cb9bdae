// The graph filters on the Direct3D 9 back end: each pass is one quad drawn with
// a pixel shader of the filter pack into the pass output, through the back end's
// user-shader draw preparation. The prepare step pushes a fixed base state
// (blend mode, sampling, alpha test, fog, lighting, render targets, no depth
// buffer) that the restore step pops; each pass saves the user shaders and
// shader textures it replaces, writes its constants into the filter area of the
// constant manager (float registers from c0), draws and puts everything back.
// Work graphs (power-of-two render targets) hold the output of intermediate
// passes and the assembled copy of a source made of several texture pieces.
#include "Windows/VaGraphicsD3D9.h"

#include "VaImage.h"
#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "images/filters/GraphFilterPlatform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace VaVor {

using namespace Win32;

std::int32_t D3D9FilterWorkGraphs[2][2][18][18][2];

namespace {

constexpr int Api = 9;

const int WorkGraphsCleared = [] {
    std::memset(D3D9FilterWorkGraphs, 0xFF, sizeof D3D9FilterWorkGraphs);
    return 0;
}();

// The state the prepare step replaces for the passes of one run.
struct FILTERSAVEDBASESTATE {
    IDirect3DSurface9* RenderTargets[8];
    IDirect3DSurface9* DepthStencil;
    std::int32_t BlendMode, BlendParam;
    std::int32_t AlphaTestMode, AlphaTestRef;
    std::int32_t DepthTest3D;
    std::int32_t SamplingMode;
    std::int32_t FogOn;
    std::int32_t LightingOn;
};
FILTERSAVEDBASESTATE FilterSavedBaseState;

// What a pass replaces of the draw API's user-shader state.
struct FILTERSHADERSAVE {
    std::int32_t VertexShader, PixelShader;
    std::int32_t Textures[8];
    std::int32_t TextureCount;
};

// The default quad: XYZRHW, diffuse, specular, two coordinate sets (40 bytes).
struct FILTERVERTEX {
    float X, Y, Z, Rhw;
    DWORD Diffuse, Specular;
    float U0, V0, U1, V1;
};
static_assert(sizeof(FILTERVERTEX) == 40);
constexpr DWORD FilterQuadFvf = 0x2C4; // XYZRHW | DIFFUSE | SPECULAR | TEX2

// The resampling quad: XYZRHW, diffuse, eight coordinate sets (84 bytes).
struct FILTERVERTEX8 {
    float X, Y, Z, Rhw;
    DWORD Diffuse;
    float UV[8][2];
};
static_assert(sizeof(FILTERVERTEX8) == 84);
constexpr DWORD FilterQuad8Fvf = 0x844; // XYZRHW | DIFFUSE | TEX8

bool PlatformHasDevice() {
    return PlatformDeviceExists() != 0;
}

// The piece objects of a graph's first draw piece, or null.
GRAPH_TEXTURE_D3D9* FirstPieceObjects(GRAPHREC* graph) {
    if (graph == nullptr || graph->DrawPieceCount < 1) return nullptr;
    GRAPHTEXPIECE* piece = GraphDrawPieces(graph)[0].Piece;
    return piece != nullptr ? static_cast<GRAPH_TEXTURE_D3D9*>(piece->PlatformSlot) : nullptr;
}

// The surface a pass writes: the screen (its sub back buffer when there is one), a graph's first
// piece (its multisample surface when it has one), or a shadow map's surface.
IDirect3DSurface9* OutputSurface(int handle) {
    if (handle == DrawTargetBackScreen)
        return D3D9StartupState.SubBackBufferSurface != nullptr ? D3D9StartupState.SubBackBufferSurface
                                                                : D3D9StartupState.BackBuffer;
    if (GRAPHREC* graph = LookupGraph(handle, 0)) {
        GRAPH_TEXTURE_D3D9* objects = FirstPieceObjects(graph);
        if (objects == nullptr) return nullptr;
        if (TestGraphTextureOption(handle) == 1 && objects->MSRenderTarget != nullptr)
            return objects->MSRenderTarget;
        return objects->FaceSurfaces[0];
    }
    if (SHADOWMAPREC* map = LookupShadowMap(handle, 0))
        return static_cast<IDirect3DSurface9*>(map->PlatformObjects[1]);
    return nullptr;
}

int TextureSize(int handle, float* width, float* height) {
    int w = 0, h = 0;
    if (MeasureGraphTexture(handle, &w, &h) < 0 || w <= 0 || h <= 0) return -1;
    *width = static_cast<float>(w);
    *height = static_cast<float>(h);
    return 0;
}

void SaveShaders(FILTERSHADERSAVE* save, int textures) {
    save->VertexShader = GraphSys.UserVertexShader;
    save->PixelShader = GraphSys.UserPixelShader;
    save->TextureCount = textures;
    for (int i = 0; i < 8; ++i) save->Textures[i] = GraphSys.ShaderTextures[i];
}

void RestoreShaders(const FILTERSHADERSAVE& save) {
    for (int i = 0; i < save.TextureCount; ++i)
        BindShaderTexture(i, save.Textures[i] != 0 ? save.Textures[i] : -1);
    SelectUserVertexShader(save.VertexShader);
    SelectUserPixelShader(save.PixelShader);
}

// Draws one pass: source to output through the bound user pixel shader. 0, or -1 (nothing drawn) when
// the source, the blend graph or the output is not live.
int DrawPass(const GRAPHFILTER_INFO* info, int scale, const FILTERVERTEX8* custom) {
    if (LookupGraph(info->SourceHandle, 0) == nullptr && LookupShadowMap(info->SourceHandle, 0) == nullptr)
        return -1;
    IDirect3DSurface9* output = OutputSurface(info->DestHandle);
    if (output == nullptr) return -1;
    FILTERVERTEX quad[4] = {};
    if (custom == nullptr) {
        const RECT from = FilterPassSourceRect(info);
        const int s = scale > 0 ? scale : 1;
        const int w = (from.right - from.left) / s, h = (from.bottom - from.top) / s;
        float tw = 0, th = 0;
        if (TextureSize(info->SourceHandle, &tw, &th) < 0) return -1;
        for (int corner = 0; corner < 4; ++corner) {
            FILTERVERTEX& v = quad[corner];
            const bool right = (corner & 1) != 0, bottom = (corner & 2) != 0;
            v.X = static_cast<float>(info->DestX + (right ? w : 0)) - 0.5f;
            v.Y = static_cast<float>(info->DestY + (bottom ? h : 0)) - 0.5f;
            v.Rhw = 1.0f;
            v.U0 = static_cast<float>(right ? from.right : from.left) / tw;
            v.V0 = static_cast<float>(bottom ? from.bottom : from.top) / th;
        }
    }
    if (info->BlendFlag) {
        GRAPHREC* blend = LookupGraph(info->BlendGraph, 0);
        if (blend == nullptr || blend->DrawPieceCount < 1 || GraphDrawPieces(blend)[0].Piece == nullptr)
            return -1;
        if (custom == nullptr) {
            const GRAPHDRAWPIECE& piece = GraphDrawPieces(blend)[0];
            float u0 = piece.Vertex[0].U, u1 = piece.Vertex[1].U, v0 = piece.Vertex[0].V,
                  v1 = piece.Vertex[2].V;
            if (info->BlendUsePosition != 0) {
                const RECT from = FilterPassSourceRect(info);
                const float bw = static_cast<float>(piece.Piece->TextureWidth);
                const float bh = static_cast<float>(piece.Piece->TextureHeight);
                const int x = info->BlendX + piece.SourceX, y = info->BlendY + piece.SourceY;
                const int right =
                    info->BlendUseRect == 0 ? x + (from.right - from.left) : info->BlendRight + piece.SourceX;
                const int bottom = info->BlendUseRect == 0 ? y + (from.bottom - from.top)
                                                           : info->BlendBottom + piece.SourceY;
                u0 = static_cast<float>(x) / bw, v0 = static_cast<float>(y) / bh;
                u1 = static_cast<float>(right) / bw, v1 = static_cast<float>(bottom) / bh;
            }
            for (int corner = 0; corner < 4; ++corner) {
                quad[corner].U1 = (corner & 1) ? u1 : u0;
                quad[corner].V1 = (corner & 2) ? v1 : v0;
            }
        }
        BindShaderTexture(1, info->BlendGraph);
    }
    BindShaderTexture(0, info->SourceHandle);
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    Graphics_D3D9_StateCache_SetRenderTarget(output, 0);
    Graphics_D3D9_EnsureBeginScene();
    Graphics_D3D9_ApplyDrawStateForUserShader(0, -1, 1, 1);
    // A pass without a shader of its own (an RGBA mix without its table) draws the plain copy.
    if (GraphSys.UserPixelShader < 0) Graphics_D3D9_StateCache_SetPixelShader(nullptr, 0);
    // Setting the states may have closed the scene.
    Graphics_D3D9_EnsureBeginScene();
    if (custom != nullptr) {
        Graphics_D3D9_StateCache_SetFVF(FilterQuad8Fvf);
        D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, custom, sizeof(FILTERVERTEX8));
    } else {
        Graphics_D3D9_StateCache_SetFVF(FilterQuadFvf);
        D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(FILTERVERTEX));
    }
    ++GraphSys.DrawCalls;
    if (info->DestHandle != DrawTargetBackScreen && TestGraphTextureOption(info->DestHandle) == 1) {
        GRAPHREC* graph = LookupGraph(info->DestHandle, 0);
        Graphics_D3D9_EndSceneIfOpen();
        if (graph != nullptr && graph->DrawPieceCount > 0)
            Graphics_D3D9_ResolveMultiSampleTarget(GraphDrawPieces(graph)[0].Piece, 0);
    }
    return 0;
}

// The settings of one pass besides its shader and constants.
struct PASSDRAW {
    bool Point = true; // sampling mode 0 for the pass (else the base state's bilinear)
    int Textures = 1;  // shader-texture slots saved: 2 when slot 1 is bound
    int Extra = -2;    // what slot 1 gets besides a blend graph (-2: nothing bound)
    int Scale = 1;
    const FILTERVERTEX8* Custom = nullptr;
};

// The frame of every pass: device, shader, saves, constants, the draw, and everything put back. 0
// whatever the draw gave; -1 without a device or shader.
int RunPass(const GRAPHFILTER_INFO* info, int shader, bool shaderFailed, const float* constants,
            int registers, const PASSDRAW& draw) {
    if (draw.Point) SetSamplingMode(0);
    if (shaderFailed) return -1;
    FILTERSHADERSAVE save;
    SaveShaders(&save, draw.Textures);
    Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 3);
    if (registers > 0)
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_PS_FLOAT, D3D9_USEAREA_FILTER, 0,
                                      constants, registers, 0);
    SelectUserPixelShader(shader);
    if (draw.Extra != -2) BindShaderTexture(1, draw.Extra);
    if (DrawPass(info, draw.Scale, draw.Custom) < 0) FilterNotePassUndrawn();
    RestoreShaders(save);
    if (registers > 0)
        Graphics_D3D9_ShaderConst_Unset(&D3D9ShaderConstSet, D3D9_CONST_PS_FLOAT, D3D9_USEAREA_FILTER, 0,
                                        registers);
    return 0;
}

int RunSlotPass(const GRAPHFILTER_INFO* info, int slot, const float* constants, int registers,
                const PASSDRAW& draw = {}) {
    if (!PlatformHasDevice()) return -1;
    const int shader = AcquireFilterShader(Api, slot, &Graphics_D3D9_LoadFilterShader);
    return RunPass(info, shader, shader < 0, constants, registers, draw);
}

// Draws each draw piece of the source graph at its place into the work graph under the filter's copying
// blend mode. The draws are transparent ones: an opaque draw takes its alpha from the vertices, and the
// copy would lose the texture's alpha.
int AssemblePieces(GRAPHREC* source, int workGraph) {
    IDirect3DSurface9* target = OutputSurface(workGraph);
    if (target == nullptr) return -1;
    PlatformFlushBatch(0);
    Graphics_D3D9_StateCache_SetRenderTarget(target, 0);
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(source);
    for (int i = 0; i < source->DrawPieceCount; ++i) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        VERTEX2D strip[4] = {};
        for (int corner = 0; corner < 4; ++corner) {
            VERTEX2D& v = strip[corner];
            v.X = static_cast<float>(piece.DestX + ((corner & 1) ? piece.Width : 0)) - 0.5f;
            v.Y = static_cast<float>(piece.DestY + ((corner & 2) ? piece.Height : 0)) - 0.5f;
            v.Rhw = 1.0f;
            v.Blue = v.Green = v.Red = v.Alpha = 255;
            v.U = piece.Vertex[corner].U;
            v.V = piece.Vertex[corner].V;
        }
        Graphics_D3D9_DrawTexturedVertices(strip, 4, D3DPT_TRIANGLESTRIP, source, -1,
                                           DRAWFLAG_TEXTURED | DRAWFLAG_TRANSPARENT, 0, 0, 0, 0, i, 0);
    }
    return 0;
}

const FILTERFRAMING Framing{Api, &Graphics_D3D9_FilterWorkGraph, &AssemblePieces};

void PushBaseState(FILTERSAVEDBASESTATE* saved, int mode) {
    const int slots =
        GraphSys.RenderTargetSlots > 0 && GraphSys.RenderTargetSlots <= 8 ? GraphSys.RenderTargetSlots : 1;
    for (int i = 0; i < 8; ++i) {
        saved->RenderTargets[i] = i < slots ? D3D9StateCache.RenderTargets[i] : nullptr;
        if (i >= 1 && i < slots && saved->RenderTargets[i] != nullptr)
            Graphics_D3D9_StateCache_SetRenderTarget(nullptr, i);
    }
    const DRAWSTATE& d = GraphSys.Draw;
    saved->DepthTest3D = d.DepthEnable3D;
    saved->BlendMode = d.BlendMode;
    saved->BlendParam = d.BlendParam;
    saved->SamplingMode = d.SamplingMode;
    saved->AlphaTestMode = d.AlphaTestMode;
    saved->AlphaTestRef = d.AlphaTestRef;
    saved->FogOn = d.FogOn;
    saved->LightingOn = GraphTransforms.LightingOff ? 0 : 1;
    SetDepthTestFor3D(0);
    ChooseBlendMode(mode == 0 ? 14 : mode, 255);
    SetSamplingMode(1);
    SetAlphaTestMode(8, 0);
    SetFogOn(0);
    SetLightingEnabled(0);
    saved->DepthStencil = nullptr;
    if (PlatformHasDevice()) {
        D3D9Dev_GetDepthStencilSurface(&saved->DepthStencil);
        D3D9Dev_SetDepthStencilSurface(nullptr);
    }
}

void PopBaseState(FILTERSAVEDBASESTATE* saved) {
    if (PlatformHasDevice()) {
        D3D9Dev_SetDepthStencilSurface(saved->DepthStencil);
        if (saved->DepthStencil != nullptr) ComObject_Release(saved->DepthStencil);
    }
    saved->DepthStencil = nullptr;
    for (int i = 0; i < 8; ++i)
        if (saved->RenderTargets[i] != nullptr)
            Graphics_D3D9_StateCache_SetRenderTarget(saved->RenderTargets[i], i);
    const RECT& area = GraphSys.DrawArea;
    D3D9StateCache.ForceReapply = 1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    D3D9StateCache.ForceReapply = 0;
    SetLightingEnabled(saved->LightingOn);
    SetFogOn(saved->FogOn);
    SetAlphaTestMode(saved->AlphaTestMode, saved->AlphaTestRef);
    SetSamplingMode(saved->SamplingMode);
    ChooseBlendMode(saved->BlendMode, saved->BlendParam);
    SetDepthTestFor3D(saved->DepthTest3D);
    std::memset(saved->RenderTargets, 0, sizeof saved->RenderTargets);
}

// The resampling quad of Bicubic and Lanczos3: the whole source texture over (0, 0)-(Wo, Ho), each
// coordinate set shifted by its offset in texels.
void ResamplingQuad(float outWidth, float outHeight, float width, float height, const float (*offsets)[2],
                    int sets, FILTERVERTEX8* quad) {
    for (int corner = 0; corner < 4; ++corner) {
        const float cu = static_cast<float>(corner & 1), cv = static_cast<float>(corner >> 1);
        FILTERVERTEX8& v = quad[corner];
        v = FILTERVERTEX8{};
        v.X = cu * outWidth - 0.5f;
        v.Y = cv * outHeight - 0.5f;
        v.Rhw = 1.0f;
        FilterResamplingCoords(corner, width, height, offsets, sets, v.UV);
    }
}

bool IsWorkGraph(int handle) {
    if (handle < 0) return false;
    const std::int32_t* first = &D3D9FilterWorkGraphs[0][0][0][0][0];
    const std::int32_t* last = first + sizeof D3D9FilterWorkGraphs / sizeof *first;
    return std::find(first, last, handle) != last;
}

// SSAO and the float colour scale have no pass on this back end.
bool LacksPass(const GRAPHFILTER_INFO* info) {
    return !info->BlendFlag && (info->Kind == GraphFilterSsao || info->Kind == GraphFilterFloatColorScale);
}

} // namespace

// ---- Helpers ----

int Graphics_D3D9_LoadFilterShader(const char* name, int shaderType) {
    if (!D3D9ShaderPacks.Opened || name == nullptr) return -1;
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    if (GetArchivePackMember(&D3D9ShaderPacks.Filter, name, &data, &size) != 0) return -1;
    return CreateShaderFromMemory(shaderType, data, static_cast<int>(size), 0, 0, 0);
}

int Graphics_D3D9_FilterWorkGraph(int floatFlag, int bits, int width, int height, int slot) {
    const int i = FilterSizeClass(width), j = FilterSizeClass(height);
    if (i < 0 || j < 0 || slot < 0 || slot > 1) {
        LogPrintfUTF16(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", width, height);
        return -1;
    }
    const int isFloat = floatFlag != 0 ? 1 : 0;
    std::int32_t& entry = D3D9FilterWorkGraphs[isFloat][isFloat && bits == 32 ? 1 : 0][i][j][slot];
    if (entry >= 0 && LookupGraph(entry, 0) != nullptr) return entry;
    GRAPHSETUPOPTIONS settings{};
    InitWorkTextureSetupOptions(&settings, 32, 1);
    if (isFloat) {
        settings.RenderTargetFloat = 1;
        settings.RenderTargetChannels = 4;
        settings.ChannelBits = bits;
    }
    const int graph = CreateBlankGraph(&settings, 1 << i, 1 << j, 0, 0, 0, 0, 0);
    if (graph < 0) {
        entry = -1;
        LogPrintfUTF16(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", 1 << i, 1 << j);
        return -1;
    }
    entry = graph;
    SetResLostFlag(graph, &entry);
    return graph;
}

// ---- Framing ----

int Graphics_D3D9_FilterPrepare(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS* args) {
    info->PassCount = 1;
    if (!info->BlendFlag && GraphSys.ShadersUsable == 1) {
        const bool hsb = info->Kind == GraphFilterHsb || info->Kind == GraphFilterPmaHsb;
        if (info->Kind == GraphFilterGauss || (hsb && (args == nullptr || args->HsbType != 1)))
            info->PassCount = 2;
        const bool gradient = info->Kind == GraphFilterGradientMap || info->Kind == GraphFilterPmaGradientMap;
        // A gradient that is the current (multisampled) draw target is read as drawn so far.
        if (gradient && args != nullptr && info->DrawTargetRecord != nullptr &&
            args->GradientGraph == GraphSys.Targets[0].Id &&
            TestGraphTextureOption(args->GradientGraph) == 1) {
            GRAPHREC* graph = LookupGraph(args->GradientGraph, 0);
            Graphics_D3D9_EndSceneIfOpen();
            if (graph != nullptr && graph->DrawPieceCount > 0)
                Graphics_D3D9_ResolveMultiSampleTarget(GraphDrawPieces(graph)[0].Piece,
                                                       GraphSys.Targets[0].Surface);
        }
    }
    info->SeparateOutput = 1;
    Graphics_D3D9_EnsureBeginScene();
    PushBaseState(&FilterSavedBaseState, info->OutputBlendMode);
    return 0;
}

int Graphics_D3D9_FilterPassSetup(GRAPHFILTER_INFO* info, int* currentSource, int* passOutput) {
    // A kind without a pass here writes nothing: no work graph stands in for the destination.
    if (LacksPass(info)) {
        *passOutput = info->DestHandle;
        return 0;
    }
    return FilterPassSetupFramed(Framing, info, currentSource, passOutput);
}

int Graphics_D3D9_FilterRestoreState() {
    PopBaseState(&FilterSavedBaseState);
    return 0;
}

int Graphics_D3D9_FilterFinish(GRAPHFILTER_INFO* info, int lastOutput, int lastResult) {
    // A kind without a pass leaves the destination as it was, also in place (the copy back would write
    // the destination onto itself).
    if (GraphSys.ShadersUsable != 1 || LacksPass(info)) return 0;
    return FilterFinishFramed(info, lastOutput, lastResult);
}

// ---- The passes ----

int Graphics_D3D9_FilterBlend(GRAPHFILTER_INFO* info, int) {
    const float constants[8] = {
        info->BlendRatio, info->BlendRatio, info->BlendRatio, info->BlendRatio, 1.0f, 1.0f, 1.0f, 1.0f};
    PASSDRAW draw;
    draw.Point = false;
    draw.Textures = 2;
    return RunSlotPass(info, FilterSlotBlend + info->Kind, constants, 2, draw);
}

int Graphics_D3D9_FilterRgbaMix(GRAPHFILTER_INFO* info, int red, int green, int blue, int alpha,
                                int premultiplied) {
    if (!PlatformHasDevice()) return -1;
    SetSamplingMode(0);
    FILTERRGBAMIXCHOICE choice;
    ChooseFilterRgbaMix(red, green, blue, alpha, premultiplied, &choice);
    const bool table = D3D9ShaderPacks.Opened != 0;
    const std::uint8_t* code = choice.Code >= 0 ? D3D9ShaderPacks.ChannelShaderCode[choice.Code] : nullptr;
    const int size = choice.Code >= 0 ? D3D9ShaderPacks.ChannelShaderSize[choice.Code] : 0;
    int failed = 0;
    const int shader =
        AcquireFilterRgbaMixShader(Api, choice, &Graphics_D3D9_LoadFilterShader, code, size, table, &failed);
    float constants[8] = {info->BlendRatio, info->BlendRatio, info->BlendRatio, info->BlendRatio};
    for (int i = 0; i < 4; ++i) constants[4 + i] = static_cast<float>(choice.Selectors[i]) + 0.5f;
    GRAPHFILTER_INFO pass = *info;
    if (choice.Swap) std::swap(pass.SourceHandle, pass.BlendGraph);
    PASSDRAW draw;
    draw.Textures = 2;
    return RunPass(&pass, shader, failed != 0, constants, 2, draw);
}

int Graphics_D3D9_FilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    float w = 0, h = 0;
    if (!PlatformHasDevice() || TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    const float constants[8] = {w, h, 0.0f, 0.0f, 2.0f / w, 0.0f, 0.0f, 0.0f};
    FILTERVERTEX8 quad[4];
    ResamplingQuad(static_cast<float>(outWidth), static_cast<float>(outHeight), w, h, FilterBicubicOffsets, 8,
                   quad);
    PASSDRAW draw;
    draw.Custom = quad;
    return RunSlotPass(info, FilterSlotBicubic, constants, 2, draw);
}

int Graphics_D3D9_FilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    float w = 0, h = 0;
    if (!PlatformHasDevice() || TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    const float constants[8] = {w, h, 0.0f, 0.0f, 1.0f / w, 0.0f, 0.0f, 0.0f};
    FILTERVERTEX8 quad[4];
    ResamplingQuad(static_cast<float>(outWidth), static_cast<float>(outHeight), w, h, FilterLanczos3Offsets,
                   6, quad);
    PASSDRAW draw;
    draw.Custom = quad;
    return RunSlotPass(info, FilterSlotLanczos3, constants, 2, draw);
}

int Graphics_D3D9_FilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                                   const float* fillColor, int premultiplied) {
    float constants[12];
    FilterBrightClipConstants(threshold, fillColor, constants);
    const int slot = FilterBrightClipSlot(compareType, fillFlag, premultiplied);
    // Without a fill colour a clipped pixel keeps what the destination held. A work graph standing in
    // for the destination (a graph clipped in place, or one that cannot be drawn to) is given the
    // destination's pixels at the destination position first.
    if (fillFlag == 0 && PlatformHasDevice() && IsWorkGraph(info->DestHandle) &&
        info->DestRecord != nullptr) {
        const RECT from = FilterPassSourceRect(info);
        const int dx = info->DestX, dy = info->DestY;
        CopyGraphRectToGraph(info->DestRecord->Header.Handle, 0, 0, dx, dy, dx + (from.right - from.left),
                             dy + (from.bottom - from.top), dx, dy, info->DestHandle);
    }
    return RunSlotPass(info, slot, constants, 3);
}

int Graphics_D3D9_FilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum, int premultiplied) {
    const int span = maximum > minimum ? maximum - minimum : 1;
    const float constants[4] = {static_cast<float>(minimum) / 255.0f, 255.0f / static_cast<float>(span), 0.0f,
                                0.0f};
    return RunSlotPass(info, FilterSlotBrightnessScale + (premultiplied ? 1 : 0), constants, 1);
}

int Graphics_D3D9_FilterDownScale(GRAPHFILTER_INFO* info, int scale) {
    if (!PlatformHasDevice() || LookupGraph(info->SourceHandle, 0) == nullptr) return -1;
    GRAPHREC* source = LookupGraph(info->SourceHandle, 0);
    if (source->DrawPieceCount < 1 || GraphDrawPieces(source)[0].Piece == nullptr) return -1;
    const GRAPHTEXPIECE* piece = GraphDrawPieces(source)[0].Piece;
    const float tw = static_cast<float>(piece->TextureWidth), th = static_cast<float>(piece->TextureHeight);
    if (tw <= 0 || th <= 0) return -1;
    const int form = scale == 4 ? 1 : (scale == 8 ? 2 : 0);
    float constants[64] = {};
    int registers = 0;
    const auto offset = [&](int x, int y) {
        constants[4 * registers] = static_cast<float>(x) / tw;
        constants[4 * registers + 1] = static_cast<float>(y) / th;
        ++registers;
    };
    if (form == 0) {
        offset(0, 0);
    } else if (form == 1) {
        offset(-1, -1), offset(1, -1), offset(-1, 1), offset(1, 1);
    } else {
        for (int y = -3; y <= 3; y += 2)
            for (int x = -3; x <= 3; x += 2) offset(x, y);
    }
    PASSDRAW draw;
    draw.Point = false;
    draw.Scale = 2 << form;
    return RunSlotPass(info, FilterSlotDownScale + form, constants, registers, draw);
}

int Graphics_D3D9_FilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float, const float* weights) {
    if (!PlatformHasDevice()) return -1;
    if (LookupGraph(info->SourceHandle, 0) == nullptr && LookupShadowMap(info->SourceHandle, 0) == nullptr)
        return -1;
    float w = 0, h = 0;
    if (TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    // c0 the texture size; c1-c4 the sixteen weights; c5-c20 the sixteen offsets; c21 the texels the
    // taps stay within (the pass source's rectangle: the software blur repeats its edge pixels, so no
    // tap reads beyond it and no edge rows need filling below it).
    float constants[88] = {w, h};
    if (weights != nullptr) std::memcpy(constants + 4, weights, 16 * sizeof(float));
    const bool vertical = info->PassIndex == 1;
    for (int k = 0; k < 16; ++k) {
        const float offset = k == 0 ? 0.0f : 2.0f * static_cast<float>(k) - 0.5f;
        constants[20 + 4 * k] = vertical ? 0.0f : offset / w;
        constants[21 + 4 * k] = vertical ? offset / h : 0.0f;
    }
    const RECT from = FilterPassSourceRect(info);
    constants[84] = static_cast<float>(from.left);
    constants[85] = static_cast<float>(from.top);
    constants[86] = static_cast<float>(from.right - 1);
    constants[87] = static_cast<float>(from.bottom - 1);
    PASSDRAW draw;
    draw.Point = false;
    return RunSlotPass(info, FilterSlotGauss + (pixelWidth == 16 ? 1 : (pixelWidth == 32 ? 2 : 0)), constants,
                       22, draw);
}

int Graphics_D3D9_FilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse,
                                    int premultiplied) {
    float constants[8];
    FilterGradientMapConstants(gradientGraph, constants);
    PASSDRAW draw;
    draw.Textures = 2;
    draw.Extra = gradientGraph;
    return RunSlotPass(info, FilterSlotGradientMap + (premultiplied ? 1 : 0) + 2 * (reverse != 0 ? 1 : 0),
                       constants, 2, draw);
}

int Graphics_D3D9_FilterHsb(GRAPHFILTER_INFO* info, int type, float hueSixths, float saturation,
                            float brightness, int premultiplied) {
    float constants[12];
    FilterHsbConstants(hueSixths, saturation, brightness, constants);
    const int form = type == 1 ? 2 : (info->PassIndex == 1 ? 1 : 0);
    return RunSlotPass(info, FilterSlotHsb + (premultiplied ? 1 : 0) + 2 * form, constants, 3);
}

int Graphics_D3D9_FilterInterpolatedAlpha(GRAPHFILTER_INFO* info) {
    return RunSlotPass(info, FilterSlotInterpolatedAlpha, nullptr, 0);
}

int Graphics_D3D9_FilterInvert(GRAPHFILTER_INFO* info, int premultiplied) {
    return RunSlotPass(info, FilterSlotInvert + (premultiplied ? 1 : 0), nullptr, 0);
}

int Graphics_D3D9_FilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float, float outMinimum,
                              float outMaximum, int premultiplied) {
    float constants[8];
    FilterLevelConstants(minimum, maximum, outMinimum, outMaximum, constants);
    PASSDRAW draw;
    draw.Point = false;
    draw.Textures = 2;
    draw.Extra = FilterShaderHandles[FilterSlotLevelGammaGraph];
    return RunSlotPass(info, FilterSlotLevel + (premultiplied ? 1 : 0), constants, 2, draw);
}

int Graphics_D3D9_FilterMono(GRAPHFILTER_INFO* info, float cb, float cr) {
    float constants[8];
    FilterMonoConstants(cb, cr, constants);
    return RunSlotPass(info, FilterSlotMono, constants, 2);
}

int Graphics_D3D9_FilterPremultipliedAlpha(GRAPHFILTER_INFO* info) {
    return RunSlotPass(info, FilterSlotPremultipliedAlpha, nullptr, 0);
}

int Graphics_D3D9_FilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                                    int premultiplied) {
    float constants[8];
    FilterReplacementConstants(target, replacement, constants);
    return RunSlotPass(info, FilterSlotReplacement + (premultiplied ? 1 : 0), constants, 2);
}

int Graphics_D3D9_FilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor,
                                 const float* highColor, int premultiplied) {
    float constants[12];
    FilterTwoColorConstants(threshold, lowColor, highColor, constants);
    return RunSlotPass(info, FilterSlotTwoColor + (premultiplied ? 1 : 0), constants, 3);
}

int Graphics_D3D9_FilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph) {
    const bool rightHalfAlpha =
        info->Kind == GraphFilterY2uv2ToRgb_RRA || info->Kind == GraphFilterY2uv1ToRgb_RRA;
    const int slot = FilterSlotYuvToRgb + (uvGraph >= 0 ? 1 : 0) + 2 * (rightHalfAlpha ? 1 : 0);
    float constants[4];
    const int registers = FilterYuvToRgbConstants(info, uvGraph, constants) / 4;
    PASSDRAW draw;
    draw.Textures = 2;
    draw.Extra = uvGraph >= 0 ? uvGraph : -1;
    return RunSlotPass(info, slot, constants, registers, draw);
}

} // namespace VaVor
