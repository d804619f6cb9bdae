// The mask screen on Direct3D 11: the mask image (the mask bytes in an 8-bit
// single-channel texture of the mask size), the mask screen texture that
// primitives draw into while the mask is in use, and the two copies around each
// outermost primitive, both done by the textured rectangle copy: the real
// target's rectangle into the mask screen before, and back through the mask
// pixel shader (which drops every pixel whose mask byte is not 0) after.
#include "Windows/VaMaskD3D.h"

#include "VaLog.h"
#include "VaMask.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"

#include <algorithm>

namespace VaVor {

using namespace Win32;

// Static storage starts every pointer at null, and the code below takes null to mean "not made".
// RealTexture and RealRTV are borrowed from the current draw target and are not released here; the
// other fields are owned by the mask.
D3D11MASKOBJECTS D3D11MaskObjects;

namespace {

D3D11MASKOBJECTS& MaskD3D11 = D3D11MaskObjects;

bool MaskD3D11HasDevice() {
    return D3D11Dev_IsCreated() != 0;
}

void ReleaseMaskRTV(ID3D11RenderTargetView*& view) {
    // Empty slots of the state cache hold null too, so without this return a null view would match
    // each of them.
    if (view == nullptr) return;
    // No render-target slot of the state cache keeps the view.
    for (int slot = 0; slot < 8; ++slot)
        if (D3D11Cache.TargetViews[slot] == view)
            Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
    D3D11Res_ReleaseRenderTargetView(view);
    view = nullptr;
}

// The render-target view goes first because ReleaseMaskRTV must take it out of the state cache
// while the pointer can still be compared. The parameters are references, so the fields of the
// object table themselves are changed. Null views are accepted, which lets callers release a set
// that was only partly made.
void ReleaseMaskScreen(ID3D11Texture2D*& texture, ID3D11ShaderResourceView*& resourceView,
                       ID3D11RenderTargetView*& targetView) {
    ReleaseMaskRTV(targetView);
    Graphics_D3D11_UnbindAndReleaseSRV(resourceView);
    resourceView = nullptr;
    D3D11Release(texture);
}

void ReleaseMaskImage() {
    Graphics_D3D11_UnbindAndReleaseSRV(MaskD3D11.ImageSRV);
    MaskD3D11.ImageSRV = nullptr;
    D3D11Release(MaskD3D11.ImageTexture);
}

// Copies the mask bytes of the rectangle into the same box of the mask image texture.
void UploadMaskBytes(int left, int top, int right, int bottom) {
    if (MaskD3D11.ImageTexture == nullptr || MaskScreen.Bytes == nullptr) return;
    D3D11_TEXTURE2D_DESC desc{};
    D3D11Res_GetTexture2DDesc(MaskD3D11.ImageTexture, &desc);
    // The rectangle is clipped to the mask and to the texture, so neither the read from
    // MaskScreen.Bytes nor the write box goes out of bounds. With both 640x480, a rectangle
    // (-10,20)-(700,30) becomes (0,20)-(640,30).
    const int width = std::min(MaskScreen.Width, static_cast<int>(desc.Width));
    const int height = std::min(MaskScreen.Height, static_cast<int>(desc.Height));
    left = std::max(left, 0);
    top = std::max(top, 0);
    right = std::min(right, width);
    bottom = std::min(bottom, height);
    if (left >= right || top >= bottom) return;
    const D3D11_BOX box{static_cast<UINT>(left),  static_cast<UINT>(top),    0,
                        static_cast<UINT>(right), static_cast<UINT>(bottom), 1};
    // The source pointer must address the first byte of the box, not the start of the mask,
    // because Direct3D reads the source from the box's own corner. One byte per pixel makes the
    // offset top * Pitch + left: for top 20, left 8 and a pitch of 640 it is 12808. The right and
    // bottom of the box are exclusive.
    D3D11Ctx_UpdateSubresource_MainThread(MaskD3D11.ImageTexture, 0, &box,
                                          MaskScreen.Bytes +
                                              static_cast<std::ptrdiff_t>(top) * MaskScreen.Pitch + left,
                                          static_cast<UINT>(MaskScreen.Pitch), 0, 0);
}

// These ids make slot 0 count as the screen; for other ids a shadow map is looked up first, then a
// graph.
bool IsMaskScreenId(int id) {
    return id == -2 || id == -3 || id == -4 || id == -16;
}

// The hardware image of the graph a draw-target slot names, with its pieces, or null.
const GRAPHTEX* TargetGraphImage(const DRAWTARGETSLOT& slot) {
    GRAPHREC* graph = LookupGraph(slot.Id, 0);
    // Callers read Pieces[0] without a further check, so an image without pieces must end as null
    // here.
    if (graph == nullptr || graph->Image == nullptr || !IsHardwareImage(graph->Image) ||
        graph->Image->PieceCount < 1 || graph->Image->Pieces == nullptr)
        return nullptr;
    return graph->Image;
}

// The real draw target of slot 0: texture, shader view and render-target view (null when missing).
void RealDrawTarget(ID3D11Texture2D** texture, ID3D11ShaderResourceView** resourceView,
                    ID3D11RenderTargetView** targetView) {
    *texture = nullptr;
    *resourceView = nullptr;
    *targetView = nullptr;
    const DRAWTARGETSLOT& slot = GraphSys.Targets[0];
    if (!IsMaskScreenId(slot.Id)) {
        if (SHADOWMAPREC* map = LookupShadowMap(slot.Id, 0)) {
            *texture = static_cast<ID3D11Texture2D*>(map->PlatformObjects[0]);
            *resourceView = static_cast<ID3D11ShaderResourceView*>(map->PlatformObjects[1]);
            *targetView = static_cast<ID3D11RenderTargetView*>(map->PlatformObjects[2]);
            return;
        }
        const GRAPHTEX* target = TargetGraphImage(slot);
        if (target == nullptr) return;
        const GRAPHTEX& image = *target;
        const GRAPH_TEXTURE_D3D11* piece = GraphTextureOf(&image.Pieces[0]);
        if (piece == nullptr) return;
        // A cube map has six faces, other images one, and a mip count of 0 is taken as one level.
        // These are the limits for the view index below.
        const int faces = image.Desc.Byte[TexCubeMap] ? 6 : 1;
        const int mips = image.MipCount > 0 ? image.MipCount : 1;
        *texture = piece->Texture;
        *resourceView = piece->TextureSRV;
        // The views lie face by face, with all mip levels of a face together: with 4 levels, face
        // 2 at level 1 is entry 2 * 4 + 1 = 9. A face or level out of range leaves the view null
        // while the texture is still given; Mask_D3D11_ApplyAfterDraw then draws nothing back.
        if (piece->TextureRTVs != nullptr && slot.Surface >= 0 && slot.Surface < faces &&
            slot.MipLevel >= 0 && slot.MipLevel < mips)
            *targetView = piece->TextureRTVs[slot.Surface * mips + slot.MipLevel];
        return;
    }
    Graphics_D3D11_ScreenSource(texture, resourceView);
    // Only the view is wanted from this call; the texture stays the one that
    // Graphics_D3D11_ScreenSource gave with its shader view.
    ID3D11Texture2D* same = nullptr;
    Graphics_D3D11_ScreenTarget(&same, targetView);
}

// A graph target drawn through its multisample texture (level 0 only): what was drawn there, the
// earlier masked primitives included, reaches the texture that the copy into the mask screen reads.
void ResolveRealTarget() {
    const DRAWTARGETSLOT& slot = GraphSys.Targets[0];
    if (IsMaskScreenId(slot.Id) || slot.MipLevel != 0 || slot.Surface < 0) return;
    const GRAPHTEX* target = TargetGraphImage(slot);
    if (target == nullptr) return;
    const GRAPHTEX& image = *target;
    const GRAPH_TEXTURE_D3D11* piece = GraphTextureOf(&image.Pieces[0]);
    // The format id is checked here because it indexes D3D11TexFormatTable below.
    if (piece == nullptr || piece->MSTexture == nullptr || image.FormatId < 0 ||
        image.FormatId >= D3D11TexFormatCount)
        return;
    // The flush comes before the resolve, so that batched primitives are in the multisample
    // texture when it is resolved.
    Graphics_D3D11_StateCache_FlushBatch();
    Graphics_D3D11_ResolvePieceTexture(&image.Pieces[0], slot.Surface, D3D11TexFormatTable[image.FormatId]);
}

// The drawing target and both copies go through this one test. If the mask screen could not be
// made, primitives are therefore bound to the real target and no copy runs around them.
bool MaskScreenReady() {
    return MaskScreen.InUse && MaskD3D11.ScreenTexture != nullptr && MaskD3D11.ScreenRTV != nullptr;
}

} // namespace

bool Mask_D3D11_DrawingTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
    // On false the outputs are left untouched; Mask_D3D11_SetActive then fills them from the real
    // target.
    if (!MaskScreenReady()) return false;
    *texture = MaskD3D11.ScreenTexture;
    *view = MaskD3D11.ScreenRTV;
    return true;
}

int Mask_D3D11_StashSurfaces() {
    // A stash that an earlier growth left behind is released first, since the assignments below
    // would lose its pointers.
    ReleaseMaskScreen(MaskD3D11.StashTexture, MaskD3D11.StashSRV, MaskD3D11.StashRTV);
    // Ownership moves to the stash without a change of reference counts. The screen fields must
    // then become null, both so that stage 1 makes new objects and so that no object is released
    // twice. State cache slots may still hold the old view until stage 2 repoints them.
    MaskD3D11.StashTexture = MaskD3D11.ScreenTexture;
    MaskD3D11.StashSRV = MaskD3D11.ScreenSRV;
    MaskD3D11.StashRTV = MaskD3D11.ScreenRTV;
    MaskD3D11.ScreenTexture = nullptr;
    MaskD3D11.ScreenSRV = nullptr;
    MaskD3D11.ScreenRTV = nullptr;
    // Stage 1 makes the image again at the new size and fills it.
    ReleaseMaskImage();
    return 0;
}

// Each object is made only when its field is null, so a call after a failure keeps what exists and
// goes on with the missing part. The size of an existing object is not compared with width and
// height: for a new size the old objects must first be stashed or released. Returns 0, or -1 at
// the first failure.
int Mask_D3D11_CreateStage1(int width, int height) {
    const DXGI_FORMAT colour = D3D11ScreenFormat;
    const DXGI_FORMAT alpha = D3D11TexFormatTable[50];
    if (colour == DXGI_FORMAT_UNKNOWN) {
        LogPrintfUTF16(u"マスク描画用カラーバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    if (alpha == DXGI_FORMAT_UNKNOWN) {
        LogPrintfUTF16(
            u"マスク描画用アルファチャンネルバッファで使用できるテクスチャフォーマットがありませんでした");
        return -1;
    }
    if (!MaskD3D11HasDevice() || width <= 0 || height <= 0) return -1;
    if (MaskD3D11.ImageTexture == nullptr) {
        const D3D11_TEXTURE2D_DESC desc{
            static_cast<UINT>(width), static_cast<UINT>(height),  1, 1, alpha, {1, 0},
            D3D11_USAGE_DEFAULT,      D3D11_BIND_SHADER_RESOURCE, 0, 0};
        if (!D3D11Made(D3D11Dev_CreateTexture2D(&desc, nullptr, &MaskD3D11.ImageTexture),
                       MaskD3D11.ImageTexture)) {
            LogPrintfUTF16(u"マスクイメージ用テクスチャの作成に失敗しました");
            return -1;
        }
    }
    // Made apart from the texture, so that a creation retried after a failed view makes the view:
    // without it the pass would read a mask of 0 everywhere.
    if (MaskD3D11.ImageSRV == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = alpha;
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D.MipLevels = 1;
        if (!D3D11Made(D3D11Dev_CreateShaderResourceView(MaskD3D11.ImageTexture, &view, &MaskD3D11.ImageSRV),
                       MaskD3D11.ImageSRV)) {
            LogPrintfUTF16(u"マスクイメージテクスチャ用シェーダーリソースビューの作成に失敗しました");
            return -1;
        }
        // The upload belongs to the making of the view, so it also runs on a retry that found the
        // texture already there.
        UploadMaskBytes(0, 0, width, height);
    }
    if (MaskD3D11.ScreenTexture == nullptr) {
        // Both bind flags are needed: primitives render into this texture, and the pass after them
        // reads it as a shader resource.
        const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(width),
                                        static_cast<UINT>(height),
                                        1,
                                        1,
                                        colour,
                                        {1, 0},
                                        D3D11_USAGE_DEFAULT,
                                        D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                                        0,
                                        0};
        if (!D3D11Made(D3D11Dev_CreateTexture2D(&desc, nullptr, &MaskD3D11.ScreenTexture),
                       MaskD3D11.ScreenTexture)) {
            LogWriteUTF16(u"マスク用スクリーンテクスチャの作成に失敗しました\n");
            return -1;
        }
    }
    if (MaskD3D11.ScreenSRV == nullptr) {
        D3D11_SHADER_RESOURCE_VIEW_DESC view{};
        view.Format = colour;
        view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
        view.Texture2D.MipLevels = 1;
        if (!D3D11Made(
                D3D11Dev_CreateShaderResourceView(MaskD3D11.ScreenTexture, &view, &MaskD3D11.ScreenSRV),
                MaskD3D11.ScreenSRV)) {
            LogPrintfUTF16(u"マスクスクリーンテクスチャ用シェーダーリソースビューの作成に失敗しました");
            return -1;
        }
    }
    // This view is made last. MaskScreenReady tests it, so once that returns true the shader view
    // that Mask_D3D11_ApplyAfterDraw reads has been made as well.
    if (MaskD3D11.ScreenRTV == nullptr) {
        D3D11_RENDER_TARGET_VIEW_DESC view{};
        view.Format = colour;
        view.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
        if (!D3D11Made(D3D11Dev_CreateRenderTargetView(MaskD3D11.ScreenTexture, &view, &MaskD3D11.ScreenRTV),
                       MaskD3D11.ScreenRTV)) {
            LogPrintfUTF16(u"マスクスクリーンテクスチャ用レンダーターゲットビューの作成に失敗しました");
            return -1;
        }
    }
    return 0;
}

// Finishes a growth after stage 1: the old mask bytes and the old picture go into the new objects,
// then bindings move over and the stash is released.
int Mask_D3D11_CreateStage2(int oldWidth, int oldHeight) {
    UploadMaskBytes(0, 0, oldWidth, oldHeight);
    const RECT old{0, 0, oldWidth, oldHeight};
    // Source and destination are the same rectangle, so the picture keeps its place and scale.
    // Growing from 640x480 to 1024x768 copies (0,0)-(640,480), and this copy does not write the
    // new area to the right and below.
    if (MaskD3D11.StashTexture != nullptr && MaskD3D11.ScreenTexture != nullptr && oldWidth > 0 &&
        oldHeight > 0)
        Graphics_D3D11_BlitTextureRect(MaskD3D11.StashTexture, MaskD3D11.StashSRV, &old,
                                       MaskD3D11.ScreenTexture, MaskD3D11.ScreenRTV, &old, 0, 0, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    // Slots that draw into the old mask screen are moved to the new one before the release;
    // ReleaseMaskRTV would otherwise set them to null. The null test keeps empty slots from
    // matching.
    if (MaskD3D11.StashRTV != nullptr)
        for (int slot = 0; slot < 8; ++slot)
            if (D3D11Cache.TargetViews[slot] == MaskD3D11.StashRTV)
                Graphics_D3D11_StateCache_SetRenderTarget(MaskD3D11.ScreenTexture, MaskD3D11.ScreenRTV, slot);
    ReleaseMaskScreen(MaskD3D11.StashTexture, MaskD3D11.StashSRV, MaskD3D11.StashRTV);
    return 0;
}

// Must run before the primitive, as it records the real target that Mask_D3D11_ApplyAfterDraw
// writes to.
int Mask_D3D11_BeforeDraw(const RECT* rect) {
    if (!MaskScreenReady() || rect == nullptr) return 0;
    ID3D11ShaderResourceView* source = nullptr;
    RealDrawTarget(&MaskD3D11.RealTexture, &source, &MaskD3D11.RealRTV);
    if (MaskD3D11.RealTexture == nullptr || source == nullptr) return 0;
    ResolveRealTarget();
    // The mask screen needs the target's present pixels for two reasons: blended primitives must
    // mix with the true background, and the pass afterwards returns the whole rectangle, including
    // pixels that the primitive did not touch.
    Graphics_D3D11_BlitTextureRect(MaskD3D11.RealTexture, source, rect, MaskD3D11.ScreenTexture,
                                   MaskD3D11.ScreenRTV, rect, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, 0);
    return 0;
}

// Expects the rectangle given to Mask_D3D11_BeforeDraw: pixels outside that one were not refreshed
// from the real target. Under the normal rule a pixel with mask byte 0 is written back, while one
// with byte 255 leaves the real target as it was.
int Mask_D3D11_ApplyAfterDraw(const RECT* rect) {
    if (!MaskScreenReady() || rect == nullptr || MaskD3D11.RealTexture == nullptr ||
        MaskD3D11.RealRTV == nullptr || MaskD3D11.ImageTexture == nullptr)
        return 0;
    ID3D11PixelShader* shader =
        MaskScreen.Reverse ? D3D11BaseShaderSet.MaskReversePS[0] : D3D11BaseShaderSet.MaskPS[0];
    // Without its shader the pass would copy every drawn pixel: nothing reaches the target instead.
    if (shader == nullptr) return 0;
    // The same rectangle serves the mask screen, the real target and the mask image, because all
    // three share pixel coordinates.
    Graphics_D3D11_BlitTextureRect(MaskD3D11.ScreenTexture, MaskD3D11.ScreenSRV, rect, MaskD3D11.RealTexture,
                                   MaskD3D11.RealRTV, rect, 0, 0, nullptr, shader, MaskD3D11.ImageTexture,
                                   MaskD3D11.ImageSRV, rect, nullptr, nullptr, nullptr, 0);
    return 0;
}

// The flag is not used: the whole mask is uploaded from MaskScreen.Bytes, so those bytes must
// already hold the fill when this is called.
int Mask_D3D11_Fill(int) {
    UploadMaskBytes(0, 0, MaskScreen.Width, MaskScreen.Height);
    return 0;
}

int Mask_D3D11_UpdateImage(const RECT* rect) {
    // The rectangle may reach beyond the mask or be empty; UploadMaskBytes clips it.
    if (rect != nullptr) UploadMaskBytes(rect->left, rect->top, rect->right, rect->bottom);
    return 0;
}

int Mask_D3D11_ReleaseSurfaces() {
    ReleaseMaskScreen(MaskD3D11.ScreenTexture, MaskD3D11.ScreenSRV, MaskD3D11.ScreenRTV);
    ReleaseMaskScreen(MaskD3D11.StashTexture, MaskD3D11.StashSRV, MaskD3D11.StashRTV);
    ReleaseMaskImage();
    // These two are only forgotten, not released, since they belong to the draw target. Clearing
    // them also stops a later Mask_D3D11_ApplyAfterDraw from using a stale target.
    MaskD3D11.RealTexture = nullptr;
    MaskD3D11.RealRTV = nullptr;
    return 0;
}

int Mask_D3D11_SetActive() {
    if (!MaskD3D11HasDevice()) return 0;
    // Batched primitives are flushed while the previous target is still bound, so they land where
    // they were meant to.
    Graphics_D3D11_StateCache_FlushBatch();
    ID3D11Texture2D* texture = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    if (!Mask_D3D11_DrawingTarget(&texture, &view)) {
        ID3D11ShaderResourceView* unused = nullptr;
        RealDrawTarget(&texture, &unused, &view);
    }
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, 0);
    RebindDrawTarget();
    const RECT& area = GraphSys.DrawArea;
    // The viewport is set after the target has been bound and rebound. An empty draw area leaves
    // it as it is.
    if (area.right > area.left && area.bottom > area.top)
        Graphics_D3D11_StateCache_SetViewportRect(static_cast<float>(area.left), static_cast<float>(area.top),
                                                  static_cast<float>(area.right),
                                                  static_cast<float>(area.bottom));
    return 0;
}

} // namespace VaVor
