// The mask screen on Direct3D 9: the mask image (the mask bytes in the alpha of
// a dynamic texture) and the mask screen texture, both of the mask size rounded
// up to powers of two. Before each outermost primitive the real target's
// rectangle is copied into the mask screen (a surface copy); after it the
// rectangle is drawn back onto the real target as a strip with both textures:
// the stages pass the mask screen's colour and the mask's alpha, and the alpha
// test keeps only the pixels whose mask value is 0 (not 0 for the reverse rule).
#include "Windows/VaMaskD3D.h"

#include "VaLog.h"
#include "VaMask.h"
#include "Windows/VaGraphicsD3D9.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

using namespace Win32;

D3D9MASKOBJECTS D3D9MaskObjects;

namespace {

D3D9MASKOBJECTS& MaskD3D9 = D3D9MaskObjects;

// The vertex of the pass (XYZRHW, diffuse, specular, two texture sets: 40 bytes).
constexpr DWORD MaskPassFvf = 0x2C4;

int PowerOfTwoAtLeast(int size) {
    int power = 1;
    while (power < size && power < (1 << 30)) power <<= 1;
    return power;
}

// Bytes per pixel of the mask image: 4 for A8R8G8B8, 2 for the 16-bit formats.
int MaskImagePixelBytes() {
    return D3D9StartupState.MaskAlphaFormat == D3DFMT_A8R8G8B8 ? 4 : 2;
}

bool IsMask9ScreenId(int id) {
    return id == -2 || id == -3 || id == -4 || id == -16;
}

// The real draw target of slot 0: a shadow map's surface, a graph's multisample surface when it has
// one, else its face, the screen.
IDirect3DSurface9* RealDrawSurface() {
    const DRAWTARGETSLOT& slot = GraphSys.Targets[0];
    if (!IsMask9ScreenId(slot.Id)) {
        if (SHADOWMAPREC* map = LookupShadowMap(slot.Id, 0))
            return static_cast<IDirect3DSurface9*>(map->PlatformObjects[1]);
        GRAPHREC* graph = LookupGraph(slot.Id, 0);
        if (graph == nullptr || graph->Image == nullptr || !IsHardwareImage(graph->Image) ||
            graph->Image->PieceCount < 1 || graph->Image->Pieces == nullptr)
            return nullptr;
        const auto* piece = static_cast<const GRAPH_TEXTURE_D3D9*>(graph->Image->Pieces[0].PlatformSlot);
        if (piece == nullptr) return nullptr;
        if (piece->MSRenderTarget != nullptr) return piece->MSRenderTarget;
        return slot.Surface >= 0 && slot.Surface < 6 ? piece->FaceSurfaces[slot.Surface] : nullptr;
    }
    return D3D9StartupState.SubBackBufferSurface != nullptr ? D3D9StartupState.SubBackBufferSurface
                                                            : D3D9StartupState.BackBuffer;
}

bool Mask9ScreenReady() {
    return MaskScreen.InUse && MaskD3D9.ScreenTexture != nullptr && MaskD3D9.DrawingSurface != nullptr;
}

void ViewportToDrawArea() {
    const RECT& area = GraphSys.DrawArea;
    if (area.right <= area.left || area.bottom <= area.top) return;
    D3D9StateCache.ForceReapply = 1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    D3D9StateCache.ForceReapply = 0;
}

// Writes the mask bytes of the rectangle into the mask image texture (clipped to the mask and the
// texture): 0, or -1 when the lock fails.
int WriteMaskImage(int left, int top, int right, int bottom) {
    if (MaskD3D9.ImageTexture == nullptr || MaskScreen.Bytes == nullptr) return 0;
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min({right, MaskScreen.Width, static_cast<int>(MaskD3D9.TextureWidth)});
    bottom = std::min({bottom, MaskScreen.Height, static_cast<int>(MaskD3D9.TextureHeight)});
    if (left >= right || top >= bottom) return 0;
    const Win32::RECT area{left, top, right, bottom};
    D3DLOCKED_RECT locked{};
    if (D3D9Tex_LockRect_MainThread(MaskD3D9.ImageTexture, 0, &locked, &area, 0, 0) != 0 ||
        locked.pBits == nullptr)
        return -1;
    const int pixelBytes = MaskImagePixelBytes();
    for (int y = top; y < bottom; ++y) {
        const std::uint8_t* from =
            MaskScreen.Bytes + static_cast<std::ptrdiff_t>(y) * MaskScreen.Pitch + left;
        std::uint8_t* to =
            static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y - top) * locked.Pitch;
        // The alpha byte of A8R8G8B8, the high byte of the 16-bit formats (little-endian pixels).
        for (int x = 0; x < right - left; ++x) to[x * pixelBytes + pixelBytes - 1] = from[x];
    }
    D3D9Tex_UnlockRect_MainThread(MaskD3D9.ImageTexture, 0, 0);
    return 0;
}

// Sets every row of the mask image texture's used width to `value` bytes (rows up to `rows`).
void FillMaskImage(int width, int rows, std::uint8_t value) {
    D3DLOCKED_RECT locked{};
    if (D3D9Tex_LockRect_MainThread(MaskD3D9.ImageTexture, 0, &locked, nullptr, 0, 0) != 0 ||
        locked.pBits == nullptr)
        return;
    width = std::min(width, static_cast<int>(MaskD3D9.TextureWidth));
    rows = std::min(rows, static_cast<int>(MaskD3D9.TextureHeight));
    for (int y = 0; y < rows; ++y)
        std::memset(static_cast<std::uint8_t*>(locked.pBits) + static_cast<std::ptrdiff_t>(y) * locked.Pitch,
                    value, static_cast<std::size_t>(width) * MaskImagePixelBytes());
    D3D9Tex_UnlockRect_MainThread(MaskD3D9.ImageTexture, 0, 0);
}

// Points every render-target slot that holds `from` at `to` (slot 0 at the real target for null).
void RetargetSlots(IDirect3DSurface9* from, IDirect3DSurface9* to) {
    if (from == nullptr) return;
    for (int slot = 0; slot < 8; ++slot) {
        if (D3D9StateCache.RenderTargets[slot] != from) continue;
        IDirect3DSurface9* surface = to != nullptr || slot > 0 ? to : RealDrawSurface();
        Graphics_D3D9_StateCache_SetRenderTarget(surface, slot);
    }
}

// Unbinds a mask texture from the texture stages that the last user blend set-up gave it.
void UnbindMaskTexture(IDirect3DTexture9* texture) {
    if (texture == nullptr) return;
    for (int stage = 0; stage < 16; ++stage) {
        D3D9TextureStageEntry& entry = D3D9StateCache.AppliedBlend.Stages[stage];
        if (entry.Texture != static_cast<void*>(static_cast<IDirect3DBaseTexture9*>(texture))) continue;
        if (D3D9Dev_IsCreated()) D3D9Dev_SetTexture(static_cast<DWORD>(stage), nullptr);
        entry.Texture = nullptr;
    }
}

void ReleaseMask9Screen(IDirect3DTexture9*& texture, IDirect3DSurface9*& surface) {
    RetargetSlots(surface, nullptr);
    ComObject_ReleaseAndClear(surface);
    UnbindMaskTexture(texture);
    ComObject_ReleaseAndClear(texture);
}

void ReleaseMask9Image(IDirect3DTexture9*& texture) {
    UnbindMaskTexture(texture);
    ComObject_ReleaseAndClear(texture);
}

} // namespace

void Mask_D3D9_PassBlend(int reverse, D3D9UserBlendInfo* blend) {
    *blend = D3D9UserBlendInfo{};
    blend->AlphaTestEnable = 1;
    blend->AlphaRef = 0;
    blend->AlphaFunc = reverse ? 6 : 3; // D3DCMP_NOTEQUAL : D3DCMP_EQUAL
    // The colour replaces the target's; the target keeps its alpha (the output alpha is the mask's).
    blend->AlphaBlendEnable = 1;
    blend->SeparateAlphaBlendEnable = 1;
    blend->SrcBlend = 2;      // ONE
    blend->DestBlend = 1;     // ZERO
    blend->BlendOp = 1;       // ADD
    blend->SrcBlendAlpha = 1; // ZERO
    blend->DestBlendAlpha = 2;
    blend->BlendOpAlpha = 1;
    blend->StageCount = 3;
    constexpr std::int16_t SelectArg1 = 2;
    D3D9TextureStageEntry& screen = blend->Stages[0];
    screen.Texture = static_cast<IDirect3DBaseTexture9*>(MaskD3D9.ScreenTexture);
    screen.TexCoordIndex = 0;
    screen.ResultToTemp = 0;
    screen.ColorArg1 = screen.AlphaArg1 = D3D9Num::TA_TEXTURE;
    screen.ColorArg2 = screen.AlphaArg2 = -1;
    screen.ColorOp = screen.AlphaOp = SelectArg1;
    D3D9TextureStageEntry& mask = blend->Stages[1];
    mask.Texture = static_cast<IDirect3DBaseTexture9*>(MaskD3D9.ImageTexture);
    mask.TexCoordIndex = 1;
    mask.ResultToTemp = 0;
    mask.ColorArg1 = D3D9Num::TA_CURRENT;
    mask.AlphaArg1 = D3D9Num::TA_TEXTURE;
    mask.ColorArg2 = mask.AlphaArg2 = -1;
    mask.ColorOp = mask.AlphaOp = SelectArg1;
    D3D9TextureStageEntry& end = blend->Stages[2];
    end.ResultToTemp = -1;
    end.AlphaArg1 = end.ColorArg1 = D3D9Num::TA_TEXTURE;
    end.AlphaArg2 = end.ColorArg2 = D3D9Num::TA_DIFFUSE;
    end.AlphaOp = end.ColorOp = D3D9Num::TOP_DISABLE;
}

void Mask_D3D9_PassStrip(const RECT* rect, int textureWidth, int textureHeight, D3D9MASKVERTEX strip[4]) {
    const float width = textureWidth > 0 ? static_cast<float>(textureWidth) : 1.0f;
    const float height = textureHeight > 0 ? static_cast<float>(textureHeight) : 1.0f;
    const int xs[4] = {rect->left, rect->right, rect->left, rect->right};
    const int ys[4] = {rect->top, rect->top, rect->bottom, rect->bottom};
    for (int i = 0; i < 4; ++i) {
        D3D9MASKVERTEX& v = strip[i];
        v.X = static_cast<float>(xs[i]) - 0.5f;
        v.Y = static_cast<float>(ys[i]) - 0.5f;
        v.Z = 0.0f;
        v.Rhw = 1.0f;
        v.Diffuse = 0xFFFFFFFFu;
        v.Specular = 0;
        v.U0 = v.U1 = static_cast<float>(xs[i]) / width;
        v.V0 = v.V1 = static_cast<float>(ys[i]) / height;
    }
}

int Mask_D3D9_StashSurfaces() {
    ReleaseMask9Screen(MaskD3D9.StashScreenTexture, MaskD3D9.StashSurface);
    ReleaseMask9Image(MaskD3D9.StashImageTexture);
    MaskD3D9.StashScreenTexture = MaskD3D9.ScreenTexture;
    MaskD3D9.StashSurface = MaskD3D9.DrawingSurface;
    MaskD3D9.StashImageTexture = MaskD3D9.ImageTexture;
    MaskD3D9.ScreenTexture = nullptr;
    MaskD3D9.DrawingSurface = nullptr;
    MaskD3D9.ImageTexture = nullptr;
    return 0;
}

int Mask_D3D9_CreateStage1(int width, int height) {
    if (D3D9StartupState.MaskColourFormat == D3DFMT_UNKNOWN) {
        LogPrintfUTF16(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    if (D3D9StartupState.MaskAlphaFormat == D3DFMT_UNKNOWN) {
        LogPrintfUTF16(
            u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    if (!D3D9Dev_IsCreated() || width <= 0 || height <= 0) return -1;
    const int textureWidth = PowerOfTwoAtLeast(width), textureHeight = PowerOfTwoAtLeast(height);
    if (MaskD3D9.ImageTexture == nullptr) {
        if (D3D9Dev_CreateTexture(static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1,
                                  D3DUSAGE_DYNAMIC, D3D9StartupState.MaskAlphaFormat, D3DPOOL_DEFAULT,
                                  &MaskD3D9.ImageTexture, nullptr) != D3D_OK ||
            MaskD3D9.ImageTexture == nullptr) {
            MaskD3D9.ImageTexture = nullptr;
            LogPrintfUTF16(u"マスク用イメージテクスチャの作成に失敗しました");
            return -1;
        }
        MaskD3D9.TextureWidth = textureWidth;
        MaskD3D9.TextureHeight = textureHeight;
        FillMaskImage(textureWidth, textureHeight, 0);
    }
    if (MaskD3D9.ScreenTexture == nullptr) {
        if (D3D9Dev_CreateTexture(static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight), 1,
                                  D3DUSAGE_RENDERTARGET, D3D9StartupState.MaskColourFormat, D3DPOOL_DEFAULT,
                                  &MaskD3D9.ScreenTexture, nullptr) != D3D_OK ||
            MaskD3D9.ScreenTexture == nullptr) {
            MaskD3D9.ScreenTexture = nullptr;
            LogPrintfUTF16(u"マスク用スクリーンテクスチャの作成に失敗しました");
            return -1;
        }
    }
    MaskD3D9.TextureWidth = textureWidth;
    MaskD3D9.TextureHeight = textureHeight;
    if (MaskD3D9.DrawingSurface == nullptr &&
        D3D9Tex_GetSurfaceLevel(MaskD3D9.ScreenTexture, 0, &MaskD3D9.DrawingSurface) != D3D_OK)
        MaskD3D9.DrawingSurface = nullptr;
    return 0;
}

int Mask_D3D9_CreateStage2(int oldWidth, int oldHeight) {
    // The whole old mask, not only what lies in the draw area: the front end kept all its bytes.
    WriteMaskImage(0, 0, oldWidth, oldHeight);
    ReleaseMask9Image(MaskD3D9.StashImageTexture);
    if (MaskD3D9.StashSurface != nullptr && MaskD3D9.DrawingSurface != nullptr && oldWidth > 0 &&
        oldHeight > 0) {
        const Win32::RECT old{0, 0, oldWidth, oldHeight};
        Graphics_D3D9_EndSceneIfOpen();
        D3D9Dev_StretchRect(MaskD3D9.StashSurface, &old, MaskD3D9.DrawingSurface, &old, D3DTEXF_NONE);
    }
    // Binding slot 0 sets the viewport to the surface: the draw area comes back.
    const bool drawing = D3D9StateCache.RenderTargets[0] == MaskD3D9.StashSurface;
    RetargetSlots(MaskD3D9.StashSurface, MaskD3D9.DrawingSurface);
    if (drawing) ViewportToDrawArea();
    ReleaseMask9Screen(MaskD3D9.StashScreenTexture, MaskD3D9.StashSurface);
    return 0;
}

int Mask_D3D9_BeforeDraw(const RECT* rect) {
    if (!Mask9ScreenReady() || rect == nullptr || !D3D9Dev_IsCreated()) return 0;
    // A graph's multisample surface holds what was drawn into it (its texture gets that only at the
    // next target change): the copies take and give back that surface, so the resolve keeps the pass.
    MaskD3D9.RealSurface = RealDrawSurface();
    MaskD3D9.SavedMaskSurface = MaskD3D9.DrawingSurface;
    if (MaskD3D9.RealSurface == nullptr) return 0;
    Graphics_D3D9_FlushVertexBatch(0);
    Graphics_D3D9_EndSceneIfOpen();
    const Win32::RECT area{rect->left, rect->top, rect->right, rect->bottom};
    D3D9Dev_StretchRect(MaskD3D9.RealSurface, &area, MaskD3D9.DrawingSurface, &area, D3DTEXF_NONE);
    return 0;
}

int Mask_D3D9_ApplyAfterDraw(const RECT* rect) {
    if (!Mask9ScreenReady() || rect == nullptr || MaskD3D9.RealSurface == nullptr ||
        MaskD3D9.ImageTexture == nullptr || !D3D9Dev_IsCreated())
        return 0;
    Graphics_D3D9_FlushVertexBatch(0);
    D3D9STATECACHE& cache = D3D9StateCache;
    Graphics_D3D9_StateCache_SetRenderTarget(MaskD3D9.RealSurface, 0);
    const int savedZ = cache.ZEnable;
    Graphics_D3D9_StateCache_SetZEnable(0);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
    Graphics_D3D9_StateCache_SetIndexBuffer(nullptr);
    ViewportToDrawArea();
    D3D9UserBlendInfo blend;
    Mask_D3D9_PassBlend(MaskScreen.Reverse, &blend);
    Graphics_D3D9_StateCache_SetUserBlendInfo(&blend, 0, 0, 0);
    Graphics_D3D9_StateCache_SetFVF(MaskPassFvf);
    D3D9MASKVERTEX strip[4];
    Mask_D3D9_PassStrip(rect, MaskD3D9.TextureWidth, MaskD3D9.TextureHeight, strip);
    // The setters above may have closed the scene (a new viewport does).
    Graphics_D3D9_EnsureBeginScene();
    D3D9Dev_DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(D3D9MASKVERTEX));
    ++GraphSys.DrawCalls;
    Graphics_D3D9_EndSceneIfOpen();
    Graphics_D3D9_EnsureBeginScene();
    Graphics_D3D9_StateCache_SetZEnable(savedZ);
    Graphics_D3D9_StateCache_SetRenderTarget(MaskD3D9.DrawingSurface, 0);
    ViewportToDrawArea();
    return 0;
}

int Mask_D3D9_Fill(int flag) {
    // The rows the front end has just filled: as many as the draw target is high. The mask screen may
    // be higher (grown by a larger target), and its rows below keep their bytes.
    const int rows = std::min(GraphSys.TargetHeight, MaskScreen.Height);
    if (MaskD3D9.ImageTexture != nullptr) FillMaskImage(MaskScreen.Width, rows, flag ? 0xFF : 0);
    return 0;
}

int Mask_D3D9_UpdateImage(const RECT* rect) {
    if (rect == nullptr) return 0;
    RECT r = *rect;
    ClampRectInto(&r, &GraphSys.DrawArea);
    if (r.left >= r.right || r.top >= r.bottom) return 0;
    return WriteMaskImage(r.left, r.top, r.right, r.bottom);
}

int Mask_D3D9_ReleaseSurfaces() {
    ReleaseMask9Screen(MaskD3D9.ScreenTexture, MaskD3D9.DrawingSurface);
    ReleaseMask9Image(MaskD3D9.ImageTexture);
    ReleaseMask9Screen(MaskD3D9.StashScreenTexture, MaskD3D9.StashSurface);
    ReleaseMask9Image(MaskD3D9.StashImageTexture);
    MaskD3D9.RealSurface = nullptr;
    MaskD3D9.SavedMaskSurface = nullptr;
    MaskD3D9.TextureWidth = MaskD3D9.TextureHeight = 0;
    return 0;
}

bool Mask_D3D9_DrawingTarget(IDirect3DSurface9** surface) {
    if (!Mask9ScreenReady()) return false;
    *surface = MaskD3D9.DrawingSurface;
    return true;
}

IDirect3DSurface9* Mask_D3D9_RealTarget() {
    return RealDrawSurface();
}

int Mask_D3D9_SetActive() {
    if (!D3D9Dev_IsCreated()) return 0;
    Graphics_D3D9_FlushVertexBatch(0);
    IDirect3DSurface9* surface = Mask9ScreenReady() ? MaskD3D9.DrawingSurface : RealDrawSurface();
    if (surface != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    RebindDrawTarget();
    ViewportToDrawArea();
    return 0;
}

} // namespace VaVor
