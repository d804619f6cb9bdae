// The Direct3D 11 bodies of the platform operations that are no drawing
// primitive: binding the draw target with its depth, extra render targets, the
// projection and the clip area, fog, texture addressing, the colour offset and
// the vertex colour, filling and copying render-target graphs, mapping the draw
// target for reading (a staging copy held until the access ends), writing and
// releasing vertex and index buffers, and releasing the objects of graph
// textures and constant buffers.
#include "Windows/VaGraphicsD3D11State.h"

#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaMaskD3D.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "graphics/platform/HardwareBackEndCommon.h"

#include <cstring>

namespace VaVor {

using namespace Win32;

namespace {

// The staging texture of the last map of a draw target, kept mapped until the access ends.
ID3D11Texture2D* HeldStaging = nullptr;

// What each render-target slot was last bound to here, with its view. The graphics core records a
// slot's new target before it asks for the binding, so the target being replaced is known only
// from this; it counts while the view is still the one the state cache has in the slot.
struct BoundTarget {
    DRAWTARGETSLOT Slot{-1, 0, 0};
    ID3D11RenderTargetView* View = nullptr;
};
BoundTarget Bound[8];

void Flush() {
    Graphics_D3D11_StateCache_FlushBatch();
}

bool IsScreenId(int id) {
    return id == -2 || id == -3 || id == -4 || id == -16;
}

// The objects of texture piece `index` of a hardware image, or null.
GRAPH_TEXTURE_D3D11* PieceObjects(const GRAPHTEX* image, int index = 0) {
    return HardwarePieceObjects<GRAPH_TEXTURE_D3D11>(image, index);
}

GRAPH_TEXTURE_D3D11* FirstPiece(const GRAPHREC* graph) {
    return graph != nullptr ? PieceObjects(graph->Image) : nullptr;
}

int FaceCount(const GRAPHTEX* image) {
    return image->Desc.Byte[TexCubeMap] ? 6 : 1;
}

int MipCount(const GRAPHTEX* image) {
    return image->MipCount > 0 ? image->MipCount : 1;
}

bool IsRenderTarget(const GRAPHTEX* image) {
    return IsRenderTargetImage(image);
}

// The render-target view of a piece for (surface, mip level); null outside the piece's views.
ID3D11RenderTargetView* TargetView(const GRAPHTEX* image, const GRAPH_TEXTURE_D3D11* piece, int surface,
                                   int mip) {
    if (piece == nullptr || piece->TextureRTVs == nullptr || surface < 0 || surface >= FaceCount(image) ||
        mip < 0 || mip >= MipCount(image))
        return nullptr;
    return piece->TextureRTVs[surface * MipCount(image) + mip];
}

DXGI_FORMAT FormatOf(const GRAPHTEX* image) {
    return image->FormatId >= 0 && image->FormatId < D3D11TexFormatCount
               ? D3D11TexFormatTable[image->FormatId]
               : DXGI_FORMAT_UNKNOWN;
}

ID3D11Texture2D* ShadowColour(const SHADOWMAPREC* map) {
    return static_cast<ID3D11Texture2D*>(map->PlatformObjects[0]);
}
ID3D11RenderTargetView* ShadowTargetView(const SHADOWMAPREC* map) {
    return static_cast<ID3D11RenderTargetView*>(map->PlatformObjects[2]);
}

// Makes what was drawn into the multisample texture of a graph's surface reach its texture. Only
// level 0 is multisampled; other levels are drawn into the texture itself.
void ResolveTarget(GRAPHREC* graph, int surface, int mip) {
    GRAPH_TEXTURE_D3D11* piece = FirstPiece(graph);
    if (piece != nullptr && piece->MSTexture != nullptr && piece->Texture != nullptr && surface >= 0 &&
        mip == 0)
        Graphics_D3D11_ResolvePieceTexture(&graph->Image->Pieces[0], surface, FormatOf(graph->Image));
}

void ReleaseHeldStaging() {
    if (HeldStaging == nullptr) return;
    D3D11Ctx_Unmap_MainThread(HeldStaging, 0, 0);
    D3D11Release(HeldStaging);
}

} // namespace

// ---- Draw targets ----

int Graphics_D3D11_SetDrawTarget(int, int previousSurface, int previousMip, GRAPHREC* graph,
                                 GRAPHREC* previousGraph, SHADOWMAPREC* shadowMap, SHADOWMAPREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetDrawTarget);
    return Graphics_D3D11_BindRenderTargets(previousSurface, graph, previousGraph, shadowMap, previousMip);
}

int Graphics_D3D11_BindRenderTargets(int previousSurface, GRAPHREC* graph, GRAPHREC* previousGraph,
                                     SHADOWMAPREC* shadowMap, int previousMip) {
    if (!D3D11HasDevice()) return -1;
    Flush();
    // No texture stays bound while it may become the target.
    Graphics_D3D11_SetDrawTexture(nullptr, nullptr);
    ID3D11ShaderResourceView* const none[D3D11PSViewSlots] = {};
    Graphics_D3D11_StateCache_SetPSTextures(0, D3D11PSViewSlots, none);

    // What was drawn into the previous graph's multisample texture reaches the texture shaders sample.
    ResolveTarget(previousGraph, previousSurface, previousMip);

    // While the mask is in use primitives draw into the mask screen.
    ID3D11Texture2D* texture = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    const bool masked = Mask_D3D11_DrawingTarget(&texture, &view);
    if (masked) {
        // Bound as it is.
    } else if (shadowMap != nullptr) {
        texture = ShadowColour(shadowMap);
        view = ShadowTargetView(shadowMap);
    } else if (graph != nullptr) {
        GRAPH_TEXTURE_D3D11* piece = FirstPiece(graph);
        texture = piece != nullptr ? piece->Texture : nullptr;
        view = TargetView(graph->Image, piece, GraphSys.Targets[0].Surface, GraphSys.Targets[0].MipLevel);
    } else {
        Graphics_D3D11_ScreenTarget(&texture, &view);
    }
    Graphics_D3D11_StateCache_SetRenderTarget(texture, view, 0);
    Bound[0] = {graph != nullptr ? GraphSys.Targets[0] : DRAWTARGETSLOT{-1, 0, 0}, view};
    Graphics_D3D11_BindDepthForTarget();
    return 0;
}

int Graphics_D3D11_BindDepthForTarget() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_BindDepthForTarget);
    const DRAWTARGETSLOT& slot = GraphSys.Targets[0];
    ID3D11Texture2D* texture = D3D11Cache.DepthTexture;
    ID3D11DepthStencilView* view = D3D11Cache.DepthView;
    if (!IsScreenId(slot.Id)) {
        // The lookups finish pending loads of the handle first.
        if (SHADOWMAPREC* map = LookupShadowMap(slot.Id, 0)) {
            texture = static_cast<ID3D11Texture2D*>(map->PlatformObjects[3]);
            view = static_cast<ID3D11DepthStencilView*>(map->PlatformObjects[4]);
        } else if (GRAPHREC* graph = LookupGraph(slot.Id, 0)) {
            GRAPH_TEXTURE_D3D11* piece = FirstPiece(graph);
            if (piece != nullptr && piece->DepthTexture != nullptr) {
                texture = piece->DepthTexture;
                view = piece->DepthDSVs != nullptr && slot.MipLevel >= 0 &&
                               slot.MipLevel < MipCount(graph->Image)
                           ? piece->DepthDSVs[slot.MipLevel]
                           : nullptr;
            } else if (graph->Width != D3D11Cache.DepthWidth || graph->Height != D3D11Cache.DepthHeight) {
                // A target of another size than the depth buffer is drawn without depth.
                texture = nullptr;
                view = nullptr;
            }
        }
    }
    Graphics_D3D11_StateCache_SetDepthStencilView(texture, view);
    return 0;
}

int Graphics_D3D11_SetExtraRenderTarget(int slot, int graph, int surface, int mip) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetExtraRenderTarget);
    if (!GraphSys.ShadersUsable || !D3D11HasDevice() || slot < 0 || slot > 7) return -1;
    Flush();
    Graphics_D3D11_SetDrawTexture(nullptr, nullptr);

    // The graphics core has listed the new target already: the one it replaces is the back end's.
    GRAPHREC* record = IsScreenId(graph) ? nullptr : LookupGraph(graph, 0);
    if (record != nullptr && !IsRenderTarget(record->Image)) return -1;
    const BoundTarget previous = Bound[slot];
    if (previous.View != nullptr && previous.View == D3D11Cache.TargetViews[slot] &&
        !IsScreenId(previous.Slot.Id))
        ResolveTarget(LookupGraph(previous.Slot.Id, 0), previous.Slot.Surface, previous.Slot.MipLevel);

    if (record != nullptr) {
        GRAPH_TEXTURE_D3D11* piece = FirstPiece(record);
        ID3D11RenderTargetView* view = TargetView(record->Image, piece, surface, mip);
        Graphics_D3D11_StateCache_SetRenderTarget(piece != nullptr ? piece->Texture : nullptr, view, slot);
        Bound[slot] = {DRAWTARGETSLOT{graph, surface, mip}, view};
        if (slot == 0) RebindDrawTarget();
        return 0;
    }
    GraphSys.Targets[slot] = DRAWTARGETSLOT{-1, 0, 0};
    Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
    Bound[slot] = BoundTarget{};
    return 0;
}

int Graphics_D3D11_AfterDrawTargetChange(int target) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_AfterDrawTargetChange);
    return StartFrontScreenTimer(target);
}

int Graphics_D3D11_UpdateTargetAlphaFlag() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_UpdateTargetAlphaFlag);
    const int flag = DrawTargetAlphaFlag();
    if (GraphSys.Draw.AlphaTarget != flag) {
        GraphSys.Draw.AlphaTarget = flag;
        D3D11Cache.Draw.SelectionDirty = 1;
        GraphSys.DrawStateChanged = 1;
    }
    return 0;
}

// ---- Projection and clip area ----

int Graphics_D3D11_ComposeProjection() {
    MAT4F product;
    ComposeDeviceProjection(&product);
    return Graphics_D3D11_StateCache_SetProjectionMatrix(&product);
}

int Graphics_D3D11_ApplyProjection(const void*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ApplyProjection);
    Graphics_D3D11_ComposeProjection();
    return 0;
}

int Graphics_D3D11_SetClipArea(int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetClipArea);
    if (!D3D11HasDevice()) return -1;
    const RECT& area = GraphSys.DrawArea;
    if (area.right - area.left <= 0 || area.bottom - area.top <= 0) return -1;
    const D3D11_VIEWPORT viewport{static_cast<float>(area.left),
                                  static_cast<float>(area.top),
                                  static_cast<float>(area.right - area.left),
                                  static_cast<float>(area.bottom - area.top),
                                  0.0f,
                                  1.0f};
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    Graphics_D3D11_ComposeProjection();
    // The device now holds the current projection for this area. In 2D mode that is the 2D one: the
    // 3D projection still has to be sent before the next 3D draw.
    if (!GraphTransforms.Mode2D) GraphTransforms.ProjectionApplied = 1;
    Graphics_D3D11_StateCache_SetViewportMatrix(&GraphTransforms.ViewportF);
    return 0;
}

// ---- Fog, addressing, colour offset, vertex colour, shader constants ----

int Graphics_D3D11_SetFogOn(int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetFogOn);
    if (D3D11HasDevice()) Graphics_D3D11_StateCache_SetFogEnable(flag);
    return 0;
}

int Graphics_D3D11_SetFogMode(int mode) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetFogMode);
    if (!D3D11HasDevice() || (D3D11Cache.ForceReapply == 0 && D3D11Cache.FogMode == mode)) return 0;
    Flush();
    D3D11Cache.FogMode = mode;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_SetTextureAddressMode(int u, int v, int stage) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetTextureAddressMode);
    Graphics_D3D11_StateCache_SetTextureAddressU(static_cast<D3D11_TEXTURE_ADDRESS_MODE>(u), stage);
    Graphics_D3D11_StateCache_SetTextureAddressV(static_cast<D3D11_TEXTURE_ADDRESS_MODE>(v), stage);
    return 0;
}

int Graphics_D3D11_SetColourOffset(int red, int green, int blue) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SetColourOffset);
    if (!D3D11HasDevice()) return -1;
    Flush();
    float* reg = Graphics_D3D11_ConstRegister(D3D11_CB_PS_BASE, 4);
    if (reg == nullptr) return -1;
    reg[0] = static_cast<float>(red) / 255.0f;
    reg[1] = static_cast<float>(green) / 255.0f;
    reg[2] = static_cast<float>(blue) / 255.0f;
    reg[3] = 0.0f;
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_PS_BASE);
    return 0;
}

int Graphics_D3D11_ApplyBlendSettings(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ApplyBlendSettings);
    D3D11Cache.BatchDiffuse = Graphics_D3D11_GetVertexDrawColor();
    return 0;
}

int Graphics_D3D11_RefreshShaderConstUse() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_RefreshShaderConstUse);
    D3D11Cache.Draw.SelectionDirty = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

// ---- Filling, clearing and copying ----

int Graphics_D3D11_FillGraph(GRAPHREC* graph, int red, int green, int blue, int alpha, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_FillGraph);
    if (!D3D11HasDevice() || graph == nullptr) return -1;
    if (!IsRenderTarget(graph->Image)) return 2;
    Flush();
    const FLOAT colour[4] = {static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
                             static_cast<float>(blue) / 255.0f, static_cast<float>(alpha) / 255.0f};
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPHTEXPIECE* piece = pieces[i].Piece;
        const auto* objects =
            piece != nullptr ? static_cast<const GRAPH_TEXTURE_D3D11*>(piece->PlatformSlot) : nullptr;
        if (objects == nullptr || objects->TextureRTVs == nullptr || objects->TextureRTVs[0] == nullptr)
            continue;
        D3D11Ctx_ClearRenderTargetView(objects->TextureRTVs[0], colour);
        // The view of a multisampled piece clears its multisampled texture: the texture that shaders
        // sample takes the fill as well.
        Graphics_D3D11_ResolvePieceTexture(piece, 0, FormatOf(graph->Image));
    }
    return 0;
}

int Graphics_D3D11_CopyGraphRect(GRAPHREC* dest, GRAPHREC* source, int sourceHandle, int face, int mip, int,
                                 int, int left, int top, int right, int bottom, int x, int y) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_CopyGraphRect);
    if (dest == nullptr) return -1;
    Flush();
    const int width = right - left, height = bottom - top;
    if (!IsRenderTarget(dest->Image)) {
        // Through the CPU: map the source, upload what it shows into the destination.
        const RECT rect{left, top, right, bottom};
        BASEIMAGE image;
        if (ReadDrawTargetPixels(&rect, &image, sourceHandle, face, mip, 1, 0) < 0) return -1;
        const RECT whole{0, 0, image.Width, image.Height};
        const int result = UploadImageToGraph(&whole, x, y, dest->Header.Handle, &image, nullptr, 0, 0, 0, 0);
        EndDrawTargetPixelAccess();
        return result < 0 ? -1 : 0;
    }
    ID3D11Texture2D* from = nullptr;
    ID3D11ShaderResourceView* fromView = nullptr;
    if (source != nullptr) {
        // A multisampled source holds what was drawn into it in its multisampled texture.
        ResolveTarget(source, 0, 0);
        if (GRAPH_TEXTURE_D3D11* piece = FirstPiece(source)) {
            from = piece->Texture;
            fromView = piece->TextureSRV;
        }
    } else {
        Graphics_D3D11_ScreenSource(&from, &fromView);
    }
    GRAPH_TEXTURE_D3D11* to = FirstPiece(dest);
    ID3D11RenderTargetView* toView = TargetView(dest->Image, to, 0, 0);
    // Nothing to copy from or into is a failed copy, not a finished one.
    if (from == nullptr || fromView == nullptr || to == nullptr || to->Texture == nullptr ||
        toView == nullptr)
        return -1;
    const RECT sourceRect{left, top, right, bottom};
    const RECT destRect{x, y, x + width, y + height};
    Graphics_D3D11_BlitTextureRect(from, fromView, &sourceRect, to->Texture, toView, &destRect, 0, 0, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    // A multisampled destination was drawn through its multisampled texture.
    ResolveTarget(dest, 0, 0);
    return 0;
}

// ---- Reading the draw target ----

int Graphics_D3D11_MapDrawTarget(const RECT* rect, BASEIMAGE* image, int, GRAPHREC* graph, int surface,
                                 int mip, int, int piece) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_MapDrawTarget);
    if (!D3D11HasDevice()) return -1;
    Flush();
    // A map replaces the access before it: its staging copy goes first.
    ReleaseHeldStaging();
    ID3D11Texture2D* texture = nullptr;
    if (graph != nullptr) {
        // A multisampled piece is drawn into its multisampled texture, which holds its level 0.
        if (GRAPH_TEXTURE_D3D11* objects = PieceObjects(graph->Image, piece))
            texture = objects->MSTexture != nullptr && mip == 0 ? objects->MSTexture : objects->Texture;
    } else {
        ID3D11RenderTargetView* view = nullptr;
        Graphics_D3D11_ScreenTarget(&texture, &view);
    }
    // A target without a texture (the screen before its buffer exists) has nothing to lock.
    if (texture == nullptr) return -1;
    if (Graphics_D3D11_MapTextureForRead(texture, surface, mip, rect, image, &HeldStaging) < 0) {
        LogWriteUTF16(u"描画対象バッファのロックに失敗しました\n");
        return -1;
    }
    return 0;
}

int Graphics_D3D11_EndTargetAccess() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_EndTargetAccess);
    ReleaseHeldStaging();
    return 0;
}

// ---- Buffers and releases ----

int Graphics_D3D11_BufferHandle_SetData(GPUBUFFERREC* record, int first, const void* data, int count) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_BufferHandle_SetData);
    if (record == nullptr || record->PlatformBuffer == nullptr || data == nullptr) return -1;
    const UINT size = static_cast<UINT>(record->ElementSize);
    const D3D11_BOX box{static_cast<UINT>(first) * size, 0, 0, static_cast<UINT>(first + count) * size, 1, 1};
    D3D11Ctx_UpdateSubresource_MainThread(static_cast<ID3D11Buffer*>(record->PlatformBuffer), 0, &box, data,
                                          0, 0, 0);
    return 0;
}

int Graphics_D3D11_BufferHandle_Release(GPUBUFFERREC* record) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_BufferHandle_Release);
    if (record == nullptr || record->PlatformBuffer == nullptr) return 0;
    auto* buffer = static_cast<ID3D11Buffer*>(record->PlatformBuffer);
    // A binding of the cache that names the buffer would outlive it.
    if (D3D11Cache.VertexBuffer == buffer) D3D11Cache.VertexBuffer = nullptr;
    if (D3D11Cache.IndexBuffer == buffer) D3D11Cache.IndexBuffer = nullptr;
    D3D11Release(buffer);
    record->PlatformBuffer = nullptr;
    return 0;
}

void Graphics_D3D11_UnbindAndReleaseSRV(ID3D11ShaderResourceView*& view) {
    if (view == nullptr) return;
    bool unbound = false;
    for (int slot = 0; slot < D3D11PSViewSlots; ++slot) {
        if (D3D11Cache.PSViews[slot] != view) continue;
        if (!unbound) Flush();
        unbound = true;
        ID3D11ShaderResourceView* const none = nullptr;
        Graphics_D3D11_StateCache_SetPSTextures(slot, 1, &none);
    }
    if (D3D11HasDevice()) {
        // The draw settings must not keep the view either: their next draw would bind it again.
        if (unbound || D3D11Cache.Draw.TextureView == view) Graphics_D3D11_SetDrawTexture(nullptr, nullptr);
        if (D3D11Cache.Draw.BlendTextureView == view)
            Graphics_D3D11_SetDrawBlendTexture(nullptr, nullptr, 0, 0);
    }
    D3D11Res_ReleaseShaderResourceView(view);
    view = nullptr;
}

int Graphics_D3D11_ReleaseGraphTexture(GRAPHTEX* image) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ReleaseGraphTexture);
    if (image == nullptr || !IsHardwareImage(image)) return 0;
    const int views = FaceCount(image) * MipCount(image);
    for (int i = 0; i < image->PieceCount; ++i) {
        GRAPH_TEXTURE_D3D11* piece = PieceObjects(image, i);
        if (piece == nullptr) continue;
        if (piece->TextureRTVs != nullptr) {
            for (int v = 0; v < views; ++v) {
                if (piece->TextureRTVs[v] != nullptr) D3D11Res_ReleaseRenderTargetView(piece->TextureRTVs[v]);
                piece->TextureRTVs[v] = nullptr;
            }
            MemFree(piece->TextureRTVs);
            piece->TextureRTVs = nullptr;
        }
        Graphics_D3D11_UnbindAndReleaseSRV(piece->TextureSRV);
        D3D11Release(piece->MSTexture);
        D3D11Release(piece->Texture);
        if (piece->DepthDSVs != nullptr) {
            for (int level = 0; level < MipCount(image); ++level) D3D11Release(piece->DepthDSVs[level]);
            MemFree(piece->DepthDSVs);
            piece->DepthDSVs = nullptr;
        }
        Graphics_D3D11_UnbindAndReleaseSRV(piece->DepthSRV);
        D3D11Release(piece->DepthTexture);
    }
    return 0;
}

int Graphics_D3D11_ReleaseConstBufferHandle(CONSTBUFFERREC* record) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ReleaseConstBufferHandle);
    if (record == nullptr) return 0;
    if (record->PlatformData != nullptr)
        Graphics_D3D11_ConstBuf_Release(static_cast<D3D11_CONSTBUF_REC*>(record->PlatformData));
    record->PlatformData = nullptr;
    return 0;
}

} // namespace VaVor
