// The Direct3D 9 bodies of the platform operations that are no drawing primitive:
// clearing, filling and copying render targets, reading the draw target through
// the CPU (a lock of the surface itself, or a copy into a pooled system-memory
// surface held until the access ends), binding draw targets and their depth,
// extra render targets, clip area and projection, blend graph, colour offset and
// the vertex colour, fog, lights, sampling and addressing, GPU buffers, shadow
// maps, the movie frame copy, the release of graph textures and the grid of
// triangle strips of the subdivided quadrilateral.
#include "Windows/VaGraphicsD3D9.h"

#include "VaLog.h"
#include "VaMath.h"
#include "VaMovie.h"
#include "VaOggTheora.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaMaskD3D.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "graphics/platform/GridStripIndices.h"
#include "graphics/platform/HardwareBackEndCommon.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace VaVor {

using namespace Win32;

namespace {

// Vertex shader float registers of the projection and of the three shadow-map matrices, pixel shader
// float registers of the colour offset and of the shadow-map settings.
constexpr int ProjectionRegister = 2;
constexpr int ShadowMatrixRegister = 44;
constexpr int ColourOffsetRegister = 22;
constexpr int ShadowParamsRegister = 18;

// The shadow map's objects: its texture, the texture's level surface and its depth surface.
constexpr int ShadowTexture = 0, ShadowSurface = 1, ShadowDepth = 2;

bool IsScreenId(int id) {
    return id == -2 || id == -3 || id == -4 || id == -16;
}

// The batched vertices, then a pending model draw.
void Flush(int loaderThread = 0) {
    PlatformFlushBatch(loaderThread);
    FlushPendingModelDraw();
}

void FlushAndEndScene() {
    Flush();
    Graphics_D3D9_EndSceneIfOpen();
}

// The objects of texture piece `index` of a hardware image, or null.
GRAPH_TEXTURE_D3D9* PieceObjects(const GRAPHTEX* image, int index = 0) {
    return HardwarePieceObjects<GRAPH_TEXTURE_D3D9>(image, index);
}

GRAPH_TEXTURE_D3D9* FirstPiece(const GRAPHREC* graph) {
    return graph != nullptr ? PieceObjects(graph->Image) : nullptr;
}

bool IsRenderTarget(const GRAPHTEX* image) {
    return IsRenderTargetImage(image);
}

// What a piece is drawn into: its multisample surface, else its surface of the face.
IDirect3DSurface9* DrawSurface(const GRAPH_TEXTURE_D3D9* objects, int face) {
    if (objects == nullptr) return nullptr;
    if (objects->MSRenderTarget != nullptr) return objects->MSRenderTarget;
    return face >= 0 && face < 6 ? objects->FaceSurfaces[face] : nullptr;
}

// The screen the back end draws: the sub back buffer when there is one, else the back buffer.
IDirect3DSurface9* ScreenSurface() {
    return D3D9StartupState.SubBackBufferSurface != nullptr ? D3D9StartupState.SubBackBufferSurface
                                                            : D3D9StartupState.BackBuffer;
}

D3DSURFACE_DESC DescOf(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    if (surface != nullptr) ComObject_GetDesc(surface, &desc);
    return desc;
}

D3DCOLOR PackColour(int alpha, int red, int green, int blue) {
    const auto byte = [](int v) { return static_cast<D3DCOLOR>(std::clamp(v, 0, 255)); };
    return byte(alpha) << 24 | byte(red) << 16 | byte(green) << 8 | byte(blue);
}

// A pending change of the user blend makes the next draw choose its state again.
void SettlePendingBlend() {
    if (D3D9StateCache.BlendDirty == 0 && D3D9StateCache.TextureDirty == 0 &&
        D3D9StateCache.ForceReapply == 0)
        return;
    if (D3D9StateCache.ForceReapply == 0) Flush();
    D3D9StateCache.ShaderReselect = 1;
}

void SetConstants(int kind, int first, const float* values, int count) {
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, kind, D3D9_USEAREA_BASE, first, values, count, 1);
}

D3DMATRIX AsD3D(const MAT4F& m) {
    D3DMATRIX out;
    std::memcpy(out.m, m.m, sizeof out.m);
    return out;
}

// What each extra render-target slot was last bound to here. The graphics core records a slot's
// new target before it asks for the binding, so the target being replaced is known only from this;
// it counts while the surface is still the one the state cache has in the slot.
struct BOUNDTARGET {
    DRAWTARGETSLOT Slot;
    IDirect3DSurface9* Surface;
};
BOUNDTARGET BoundExtra[8];

template <class T> void ReleaseSlot(void*& slot) {
    if (slot != nullptr) ComObject_Release(static_cast<T*>(slot));
    slot = nullptr;
}

// ---- The open draw-target access ----

struct TARGETACCESS {
    IDirect3DSurface9* Pooled; // a pooled system-memory surface holding a copy
    int PoolIndex;             // its pool entry, -1 when none
    IDirect3DSurface9* Locked; // else the surface locked in place
};
TARGETACCESS Access{nullptr, -1, nullptr};

void EndAccess() {
    if (Access.PoolIndex >= 0) {
        if (Access.Pooled != nullptr) D3D9Surf_UnlockRect(Access.Pooled);
        Graphics_D3D9_GiveBackPoolSurface(Access.PoolIndex, 0);
    } else if (Access.Locked != nullptr) {
        D3D9Surf_UnlockRect(Access.Locked);
    }
    Access = TARGETACCESS{nullptr, -1, nullptr};
}

// Copies a rectangle of a surface that cannot be locked into a pooled system-memory surface (through
// a render target of the rectangle's size) and locks that; 0, or -1 with nothing held.
int LockThroughPool(IDirect3DSurface9* surface, const RECT& rect, D3DFORMAT format, DWORD flags,
                    D3DLOCKED_RECT* locked) {
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    IDirect3DSurface9* target = nullptr;
    if (D3D9Dev_CreateRenderTarget(static_cast<UINT>(width), static_cast<UINT>(height), format,
                                   D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr) != D3D_OK) {
        LogWriteUTF16(u"バックバッファロック用描画可能サーフェスの作成に失敗しました\n");
        return -1;
    }
    // The wait for a pooled surface is bounded: a pool lent out whole would otherwise hang the caller.
    const int index = Graphics_D3D9_AcquirePoolSurfaceWaiting(width, height, format, 0);
    if (index < 0) {
        LogWriteUTF16(u"バックバッファロック用システムメモリサーフェスの作成に失敗しました\n");
        ComObject_Release(target);
        return -1;
    }
    IDirect3DSurface9* pooled = SysMemSurfacePool.Entries[index].Surface;
    const Win32::RECT source{rect.left, rect.top, rect.right, rect.bottom};
    if (D3D9Dev_StretchRect(surface, &source, target, nullptr, D3DTEXF_NONE) != D3D_OK ||
        D3D9Dev_GetRenderTargetData(target, pooled) != D3D_OK ||
        D3D9Surf_LockRect(pooled, locked, nullptr, flags) != D3D_OK) {
        ComObject_Release(target);
        Graphics_D3D9_GiveBackPoolSurface(index, 0);
        return -1;
    }
    ComObject_Release(target);
    Access.Pooled = pooled;
    Access.PoolIndex = index;
    return 0;
}

void ApplyProjectionNow() {
    MAT4F product;
    ComposeDeviceProjection(&product);
    if (!D3D9HasDevice()) return;
    const D3DMATRIX m = AsD3D(product);
    D3D9Dev_SetTransform(D3DTS_PROJECTION, &m);
    MAT4F transposed;
    TransposeMatrix(&transposed, &product);
    SetConstants(D3D9_CONST_VS_FLOAT, ProjectionRegister, &transposed.m[0][0], 4);
}

} // namespace

// ---- Clearing, filling and copying ----

int Graphics_D3D9_ClearDrawTarget(const RECT* rect) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ClearDrawTarget);
    if (!D3D9HasDevice()) return 0;
    // The target's pending load finishes before anything is drawn into it.
    const int id = GraphSys.Targets[0].Id;
    if (!IsScreenId(id) && id > 0 && LookupShadowMap(id, 0) == nullptr) LookupGraph(id, 0);
    FlushAndEndScene();
    // Render target 0 is the draw target already: the clear goes to what the device has bound.
    const D3DVIEWPORT9 whole{0,
                             0,
                             static_cast<DWORD>(std::max(GraphSys.TargetWidth, 0)),
                             static_cast<DWORD>(std::max(GraphSys.TargetHeight, 0)),
                             0.0f,
                             1.0f};
    // While the mask is in use the mask screen is bound, but the clear goes to the real target (only
    // primitives pass through the mask); the mask screen is bound again afterwards.
    IDirect3DSurface9* mask = nullptr;
    IDirect3DSurface9* const real = Mask_D3D9_DrawingTarget(&mask) ? Mask_D3D9_RealTarget() : nullptr;
    if (real != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(real, 0);
    Graphics_D3D9_StateCache_SetViewport(&whole);
    D3DRECT area{};
    if (rect != nullptr) area = D3DRECT{rect->left, rect->top, rect->right, rect->bottom};
    const DWORD count = rect != nullptr ? 1 : 0;
    D3D9Dev_Clear(count, rect != nullptr ? &area : nullptr, D3DCLEAR_TARGET,
                  PackColour(GraphSys.BackAlpha, GraphSys.BackRed, GraphSys.BackGreen, GraphSys.BackBlue),
                  1.0f, 0);
    if (D3D9StartupState.DepthSurface != nullptr)
        D3D9Dev_Clear(count, rect != nullptr ? &area : nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    if (real != nullptr) Graphics_D3D9_StateCache_SetRenderTarget(mask, 0);
    const RECT& a = GraphSys.DrawArea;
    Graphics_D3D9_StateCache_SetViewportRect(a.left, a.top, a.right, a.bottom);
    return 0;
}

int Graphics_D3D9_FillGraph(GRAPHREC* graph, int red, int green, int blue, int alpha, int loaderThread) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_FillGraph);
    if (!D3D9HasDevice() || graph == nullptr) return -1;
    if (!IsRenderTarget(graph->Image)) return 2;
    Flush(loaderThread);
    Graphics_D3D9_EndSceneIfOpen();
    const D3DCOLOR colour = PackColour(alpha, red, green, blue);
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        const auto* objects = piece.Piece != nullptr
                                  ? static_cast<const GRAPH_TEXTURE_D3D9*>(piece.Piece->PlatformSlot)
                                  : nullptr;
        if (objects == nullptr || objects->FaceSurfaces[0] == nullptr) continue;
        const Win32::RECT area{piece.SourceX, piece.SourceY, piece.SourceX + piece.Width,
                               piece.SourceY + piece.Height};
        D3D9Dev_ColorFill_MainThread(objects->FaceSurfaces[0], &area, colour, loaderThread);
        // A multisampled piece is drawn, read and resolved through its multisample surface, which
        // takes the fill as well.
        if (objects->MSRenderTarget != nullptr)
            D3D9Dev_ColorFill_MainThread(objects->MSRenderTarget, &area, colour, loaderThread);
    }
    return 0;
}

int Graphics_D3D9_CopyGraphRect(GRAPHREC* dest, GRAPHREC* source, int sourceHandle, int face, int piece, int,
                                int, int left, int top, int right, int bottom, int x, int y) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CopyGraphRect);
    if (dest == nullptr) return -1;
    FlushAndEndScene();
    const int width = right - left, height = bottom - top;
    if (!IsRenderTarget(dest->Image)) {
        // Through the CPU: read the source, upload what it shows into the destination.
        const RECT rect{left, top, right, bottom};
        BASEIMAGE image{};
        if (ReadDrawTargetPixels(&rect, &image, sourceHandle, face, 0, 1, piece) < 0) return -1;
        const RECT whole{0, 0, image.Width, image.Height};
        const int result = UploadImageToGraph(&whole, x, y, dest->Header.Handle, &image, nullptr, 0, 0, 0, 0);
        EndDrawTargetPixelAccess();
        return result < 0 ? -1 : 0;
    }
    IDirect3DSurface9* from = source != nullptr ? DrawSurface(FirstPiece(source), face) : ScreenSurface();
    const GRAPH_TEXTURE_D3D9* to = FirstPiece(dest);
    // Nothing to copy from or into is a failed copy, not a finished one.
    if (from == nullptr || to == nullptr || to->FaceSurfaces[0] == nullptr) return -1;
    const Win32::RECT sourceRect{left, top, right, bottom};
    const Win32::RECT destRect{x, y, x + width, y + height};
    if (D3D9Dev_StretchRect(from, &sourceRect, to->FaceSurfaces[0], &destRect, D3DTEXF_NONE) != D3D_OK)
        return -1;
    // A multisampled destination is drawn, read and resolved through its multisample surface.
    if (to->MSRenderTarget != nullptr && to->MSRenderTarget != from)
        D3D9Dev_StretchRect(from, &sourceRect, to->MSRenderTarget, &destRect, D3DTEXF_NONE);
    return 0;
}

int Graphics_D3D9_ReadPixel(int x, int y) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReadPixel);
    if (!D3D9HasDevice()) return -1;
    Graphics_D3D9_EndSceneIfOpen();
    Flush();
    return ReadDrawTargetPixelColour(x, y);
}

// ---- Reading the draw target ----

int Graphics_D3D9_MapDrawTarget(const RECT* rect, BASEIMAGE* image, int, GRAPHREC* graph, int face, int,
                                int readOnly, int piece) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_MapDrawTarget);
    if (!D3D9HasDevice() || rect == nullptr || image == nullptr || rect->right <= rect->left ||
        rect->bottom <= rect->top)
        return -1;
    FlushAndEndScene();
    // One access at a time: a new map ends the one before it.
    EndAccess();
    IDirect3DSurface9* surface = nullptr;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    bool lockable = false;
    if (graph != nullptr) {
        surface = DrawSurface(PieceObjects(graph->Image, piece), face);
        format = Graphics_D3D9_GraphTextureFormat(graph->Image);
    } else {
        surface = ScreenSurface();
        format = DescOf(surface).Format;
        lockable = D3D9StartupState.UseBackBufferLock != 0;
    }
    const COLORFORMAT* colourFormat = Graphics_D3D9_FormatColorData(format);
    // Without a surface or a known pixel layout there is nothing the caller could read.
    if (surface == nullptr || colourFormat == nullptr) return -1;
    const DWORD flags = readOnly ? D3DLOCK_READONLY : 0;
    const Win32::RECT area{rect->left, rect->top, rect->right, rect->bottom};
    D3DLOCKED_RECT locked{};
    if (lockable && D3D9Surf_LockRect(surface, &locked, &area, flags) == D3D_OK) {
        Access.Locked = surface;
    } else if (LockThroughPool(surface, *rect, format, flags, &locked) < 0) {
        return -1;
    }
    image->ColorFormat = *colourFormat;
    image->Width = rect->right - rect->left;
    image->Height = rect->bottom - rect->top;
    image->Pitch = locked.Pitch;
    image->Pixels = locked.pBits;
    image->MipCount = 0;
    image->ImageCount = 0;
    return 0;
}

int Graphics_D3D9_EndTargetAccess() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_EndTargetAccess);
    EndAccess();
    return 0;
}

// ---- GPU buffers ----

namespace {

template <class Buffer>
int WriteBuffer(GPUBUFFERREC* record, int first, const void* data, int count, const char16_t* failure) {
    if (record == nullptr || record->PlatformBuffer == nullptr) return 0;
    const long long size = record->ElementSize;
    // A range outside the buffer is refused before the lock, which would write past its end.
    if (data == nullptr || first < 0 || count < 0 || size <= 0 ||
        static_cast<long long>(first) + count > record->ElementCount)
        return -1;
    if (count == 0) return 0;
    auto* buffer = static_cast<Buffer*>(record->PlatformBuffer);
    void* locked = nullptr;
    if (D3D9Buf_Lock(buffer, static_cast<UINT>(first * size), static_cast<UINT>(count * size), &locked, 0) !=
            D3D_OK ||
        locked == nullptr) {
        LogWriteUTF16(failure);
        return -1;
    }
    std::memcpy(locked, data, static_cast<std::size_t>(count * size));
    D3D9Buf_Unlock(buffer);
    return 0;
}

} // namespace

int Graphics_D3D9_UpdateIndexBuffer(GPUBUFFERREC* record, int first, const void* data, int count) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateIndexBuffer);
    return WriteBuffer<IDirect3DIndexBuffer9>(record, first, data, count,
                                              u"インデックスバッファのロックに失敗しました\n");
}

int Graphics_D3D9_UpdateVertexBuffer(GPUBUFFERREC* record, int first, const void* data, int count) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateVertexBuffer);
    return WriteBuffer<IDirect3DVertexBuffer9>(record, first, data, count,
                                               u"頂点バッファのロックに失敗しました\n");
}

int Graphics_D3D9_ReleaseGpuBuffer(GPUBUFFERREC* record) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReleaseGpuBuffer);
    if (record == nullptr || record->PlatformBuffer == nullptr) return 0;
    // A binding of the device that names the buffer would outlive it: a pending draw that may use it
    // is drawn, the device lets it go, and the cache forgets it.
    void* const buffer = record->PlatformBuffer;
    if ((static_cast<void*>(D3D9StateCache.StreamBuffer) == buffer ||
         static_cast<void*>(D3D9StateCache.BoundIndexBuffer) == buffer) &&
        D3D9HasDevice())
        Flush();
    if (static_cast<void*>(D3D9StateCache.StreamBuffer) == record->PlatformBuffer) {
        if (D3D9HasDevice()) D3D9Dev_SetStreamSource(0, nullptr, 0, 0);
        D3D9StateCache.StreamBuffer = nullptr;
        D3D9StateCache.StreamStride = 0;
    }
    if (static_cast<void*>(D3D9StateCache.BoundIndexBuffer) == record->PlatformBuffer) {
        if (D3D9HasDevice()) D3D9Dev_SetIndices(nullptr);
        D3D9StateCache.BoundIndexBuffer = nullptr;
    }
    ComObject_Release(static_cast<IUnknown*>(record->PlatformBuffer));
    record->PlatformBuffer = nullptr;
    return 0;
}

// ---- Lights, fog, sampling and addressing ----

int Graphics_D3D9_SetLightEnable(int index, int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetLightEnable);
    return Graphics_D3D9_StateCache_SetLightEnable(index, flag);
}

int Graphics_D3D9_SetLightParams(int index, const void* params) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetLightParams);
    if (params == nullptr) return -1;
    // The light table's block from the type to the outer angle is laid out as a D3DLIGHT9.
    D3DLIGHT9 light;
    std::memcpy(&light, params, sizeof light);
    return Graphics_D3D9_StateCache_SetLight(index, &light);
}

int Graphics_D3D9_SetFogColour(unsigned int colour) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogColour);
    return Graphics_D3D9_StateCache_SetFogColour(static_cast<int>(colour));
}

int Graphics_D3D9_SetFogOn(int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogOn);
    return Graphics_D3D9_StateCache_SetFogEnable(flag);
}

int Graphics_D3D9_SetFogMode(int mode) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogMode);
    return Graphics_D3D9_StateCache_SetFogVertexMode(mode);
}

int Graphics_D3D9_SetFogRange(float start, float end) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetFogRange);
    int startBits = 0, endBits = 0;
    std::memcpy(&startBits, &start, sizeof startBits);
    std::memcpy(&endBits, &end, sizeof endBits);
    return Graphics_D3D9_StateCache_SetFogRange(startBits, endBits);
}

int Graphics_D3D9_SetSamplingMode(int mode) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetSamplingMode);
    return Graphics_D3D9_StateCache_SetSamplingMode(mode);
}

int Graphics_D3D9_SetMaxAnisotropy(int value) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetMaxAnisotropy);
    return Graphics_D3D9_StateCache_SetMaxAnisotropy(value, -1);
}

int Graphics_D3D9_SetTextureAddressMode(int u, int v, int stage) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetTextureAddressMode);
    Graphics_D3D9_StateCache_SetTextureAddressU(u, stage);
    Graphics_D3D9_StateCache_SetTextureAddressV(v, stage);
    return 0;
}

int Graphics_D3D9_SetTextureTransform(int useFlag, const MAT4F* matrix, int stage) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetTextureTransform);
    if (matrix == nullptr) return Graphics_D3D9_StateCache_SetTextureTransform(useFlag, nullptr, stage);
    const D3DMATRIX m = AsD3D(*matrix);
    return Graphics_D3D9_StateCache_SetTextureTransform(useFlag, &m, stage);
}

int Graphics_D3D9_SetViewMatrix(const MAT4F* matrix) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetViewMatrix);
    // The setter does nothing without a device; it is a body of its own and is not reached then.
    if (D3D9HasDevice()) Graphics_D3D9_StateCache_SetViewMatrix(matrix);
    return 0;
}

// ---- Projection and clip area ----

int Graphics_D3D9_ApplyProjection(const void*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ApplyProjection);
    ApplyProjectionNow();
    return 0;
}

int Graphics_D3D9_ApplyProjectionIfNeeded(int flag, int, int secondFlag) {
    if (flag != 0 || secondFlag != 0) ApplyProjectionNow();
    return 0;
}

int Graphics_D3D9_SetClipArea(int, int, int, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetClipArea);
    if (!D3D9HasDevice()) return -1;
    const RECT& area = GraphSys.DrawArea;
    if (area.right - area.left <= 0 || area.bottom - area.top <= 0) return -1;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    const Win32::RECT scissor{area.left, area.top, area.right, area.bottom};
    Graphics_D3D9_StateCache_SetScissorRect(&scissor);
    Graphics_D3D9_ApplyProjectionIfNeeded(0, 0, 1);
    // In 2D mode the device now holds the 2D projection: the 3D one still has to be sent before the
    // next 3D draw, so only a 3D projection counts as applied.
    if (!GraphTransforms.Mode2D) GraphTransforms.ProjectionApplied = 1;
    return 0;
}

// ---- Blend graph, colour offset, vertex colour ----

int Graphics_D3D9_SetBlendGraph(GRAPHREC* graph, int kind, const int* params) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetBlendGraph);
    if (!D3D9HasDevice()) return -1;
    if (graph != nullptr && graph->Image != nullptr && IsHardwareImage(graph->Image)) {
        const GRAPH_TEXTURE_D3D9* objects = FirstPiece(graph);
        const GRAPHTEXPIECE& piece = graph->Image->Pieces[0];
        Graphics_D3D9_DrawInput_SetBlendTexture(objects != nullptr ? objects->Texture : nullptr,
                                                piece.TextureWidth, piece.TextureHeight);
        Graphics_D3D9_DrawInput_SetBlendParams(kind, params);
        return 0;
    }
    GraphSys.Draw.BlendGraph = -1;
    if (D3D9StateCache.BlendTexture != nullptr || D3D9StateCache.ForceReapply != 0) {
        if (D3D9StateCache.ForceReapply == 0) Flush();
        Graphics_D3D9_DrawInput_SetBlendTexture(nullptr, 0, 0);
        D3D9StateCache.BlendDirty = 1;
        D3D9StateCache.TextureDirty = 1;
        D3D9StateCache.ShaderReselect = 1;
    }
    return 0;
}

int Graphics_D3D9_SetColourOffset(int red, int green, int blue) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetColourOffset);
    if (!D3D9HasDevice()) return -1;
    if (D3D9StateCache.ForceReapply == 0) Flush();
    const float offset[4] = {0.0f, static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f,
                             static_cast<float>(blue) / 255.0f};
    SetConstants(D3D9_CONST_PS_FLOAT, ColourOffsetRegister, offset, 1);
    return 0;
}

int Graphics_D3D9_ApplyBlendSettings(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ApplyBlendSettings);
    // The same colour as Direct3D 11 draws with, always packed as 0xAARRGGBB.
    const std::uint32_t colour = Graphics_D3D11_GetVertexDrawColor();
    D3D9StateCache.BatchColour =
        GraphSys.VertexColourBgra ? colour
                                  : (colour & 0xFF00FF00u) | (colour & 0xFFu) << 16 | (colour >> 16 & 0xFFu);
    return 0;
}

int Graphics_D3D9_RefreshShaderConstUse() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_RefreshShaderConstUse);
    Graphics_D3D9_RefreshShaderUseIndex();
    D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.ShaderReselect = 1;
    return 0;
}

// ---- Draw targets ----

int Graphics_D3D9_UpdateTargetAlphaFlag() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateTargetAlphaFlag);
    const int flag = DrawTargetAlphaFlag();
    if (GraphSys.Draw.AlphaTarget != flag) {
        GraphSys.Draw.AlphaTarget = flag;
        D3D9StateCache.BlendDirty = 1;
        GraphSys.DrawStateChanged = 1;
    }
    return 0;
}

int Graphics_D3D9_SetDrawTarget(int, int previousFace, int, GRAPHREC* graph, GRAPHREC* previousGraph,
                                SHADOWMAPREC* shadowMap, SHADOWMAPREC*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetDrawTarget);
    if (!D3D9HasDevice()) return -1;
    FlushAndEndScene();
    SettlePendingBlend();
    // What was drawn into the previous graph's multisample surface reaches the texture it samples.
    if (const GRAPH_TEXTURE_D3D9* previous = FirstPiece(previousGraph);
        previous != nullptr && previous->MSRenderTarget != nullptr && previousFace >= 0 && previousFace < 6 &&
        previous->FaceSurfaces[previousFace] != nullptr)
        D3D9Dev_StretchRect(previous->MSRenderTarget, nullptr, previous->FaceSurfaces[previousFace], nullptr,
                            D3DTEXF_NONE);
    // While the mask is in use primitives draw into the mask screen.
    IDirect3DSurface9* surface = nullptr;
    if (Mask_D3D9_DrawingTarget(&surface)) {
        // Bound as it is.
    } else if (shadowMap != nullptr)
        surface = static_cast<IDirect3DSurface9*>(shadowMap->PlatformObjects[ShadowSurface]);
    else if (graph != nullptr)
        surface = DrawSurface(FirstPiece(graph), GraphSys.Targets[0].Surface);
    else
        surface = ScreenSurface();
    Graphics_D3D9_StateCache_SetRenderTarget(surface, 0);
    RebindDrawTarget();
    return 0;
}

int Graphics_D3D9_AfterDrawTargetChange(int target) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_AfterDrawTargetChange);
    return D3D9Dev_SetupPresentTimer(target == DrawTargetFrontScreen ? 1 : 0);
}

int Graphics_D3D9_CheckTargetTexture(int, GRAPHREC* graph) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CheckTargetTexture);
    if (graph == nullptr) return 0;
    const GRAPH_TEXTURE_D3D9* objects = FirstPiece(graph);
    return IsRenderTarget(graph->Image) && objects != nullptr && objects->MSDepthSurface != nullptr ? 0 : -1;
}

int Graphics_D3D9_SetExtraRenderTarget(int slot, int graph, int face, int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetExtraRenderTarget);
    if (!GraphSys.ShadersUsable || !D3D9HasDevice() || slot < 0 || slot > 7) return -1;
    FlushAndEndScene();
    SettlePendingBlend();
    GRAPHREC* record = IsScreenId(graph) ? nullptr : LookupGraph(graph, 0);
    if (record != nullptr && !IsRenderTarget(record->Image)) return -1;
    // What was drawn into the replaced graph's multisample surface reaches its texture.
    const BOUNDTARGET previous = BoundExtra[slot];
    if (GRAPHREC* replaced =
            previous.Surface != nullptr && previous.Surface == D3D9StateCache.RenderTargets[slot]
                ? LookupGraph(previous.Slot.Id, 0)
                : nullptr) {
        const GRAPH_TEXTURE_D3D9* objects = FirstPiece(replaced);
        if (objects != nullptr && objects->MSRenderTarget == previous.Surface && previous.Slot.Surface >= 0 &&
            previous.Slot.Surface < 6)
            Graphics_D3D9_ResolveMultiSampleTarget(&replaced->Image->Pieces[0], previous.Slot.Surface);
    }
    if (record != nullptr) {
        IDirect3DSurface9* surface = DrawSurface(FirstPiece(record), face);
        Graphics_D3D9_StateCache_SetRenderTarget(surface, slot);
        BoundExtra[slot] = BOUNDTARGET{DRAWTARGETSLOT{graph, face, 0}, surface};
        return 0;
    }
    GraphSys.Targets[slot].Id = 0;
    GraphSys.Targets[slot].Surface = 0;
    Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
    BoundExtra[slot] = BOUNDTARGET{DRAWTARGETSLOT{-1, 0, 0}, nullptr};
    return 0;
}

int Graphics_D3D9_BindDepthForDrawTarget() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_BindDepthForDrawTarget);
    if (!D3D9HasDevice()) return -1;
    IDirect3DSurface9* const device = D3D9StartupState.DepthSurface;
    IDirect3DSurface9* depth = device;
    const int id = GraphSys.Targets[0].Id;
    // The lookups finish pending loads of the handle first. The draw state names no depth graph of
    // its own, so a graph target takes its own depth surface or the device's.
    if (SHADOWMAPREC* map = IsScreenId(id) ? nullptr : LookupShadowMap(id, 0)) {
        depth = static_cast<IDirect3DSurface9*>(map->PlatformObjects[ShadowDepth]);
    } else if (GRAPHREC* target = IsScreenId(id) ? nullptr : LookupGraph(id, 0)) {
        const GRAPH_TEXTURE_D3D9* objects = FirstPiece(target);
        if (objects != nullptr && objects->MSDepthSurface != nullptr) {
            depth = objects->MSDepthSurface;
        } else {
            // The device's depth surface serves only a target it covers whole.
            const GRAPHTEXPIECE* piece = target->Image != nullptr && target->Image->PieceCount > 0
                                             ? &target->Image->Pieces[0]
                                             : nullptr;
            const D3DSURFACE_DESC desc = DescOf(device);
            const int width = piece != nullptr ? piece->TextureWidth : target->Width;
            const int height = piece != nullptr ? piece->TextureHeight : target->Height;
            if (device == nullptr || static_cast<int>(desc.Width) < width ||
                static_cast<int>(desc.Height) < height)
                depth = nullptr;
        }
    }
    D3D9Dev_SetDepthStencilSurface(depth);
    return 0;
}

int Graphics_D3D9_SyncSubBackBuffer(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SyncSubBackBuffer);
    if (QueryWindowModeFlag() == 0 && ReadFullScreenFitMode() != 0) Graphics_D3D9_CreateSubBackBuffer();
    return 0;
}

// ---- Releases ----

namespace {

// Drawing that still uses a piece's objects happens before they go, and no binding of the cache
// keeps a pointer to them: a new object made at the same address would otherwise look bound already.
void ForgetPieceBindings(const GRAPH_TEXTURE_D3D9& objects) {
    const auto isPiece = [&](const void* object) {
        if (object == nullptr) return false;
        if (object == objects.Texture || object == objects.MSRenderTarget) return true;
        return std::find(std::begin(objects.FaceSurfaces), std::end(objects.FaceSurfaces), object) !=
               std::end(objects.FaceSurfaces);
    };
    bool drawn = !D3D9HasDevice();
    const auto drawFirst = [&] {
        if (!drawn) Flush();
        drawn = true;
    };
    if (isPiece(D3D9StateCache.Texture)) {
        drawFirst();
        Graphics_D3D9_DrawInput_SetTexture(nullptr);
    }
    if (isPiece(D3D9StateCache.BlendTexture)) {
        drawFirst();
        Graphics_D3D9_DrawInput_SetBlendTexture(nullptr, 0, 0);
    }
    for (D3D9TextureStageEntry& stage : D3D9StateCache.AppliedBlend.Stages)
        if (isPiece(stage.Texture)) drawFirst(), stage.Texture = nullptr;
    for (int slot = 0; slot < 8; ++slot) {
        if (!isPiece(D3D9StateCache.RenderTargets[slot])) continue;
        drawFirst();
        // Render target 0 is never unset on the device: the next draw target replaces it.
        if (slot > 0 && D3D9HasDevice())
            Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
        else
            D3D9StateCache.RenderTargets[slot] = nullptr;
    }
}

} // namespace

int Graphics_D3D9_ReleaseGraphTexture(GRAPHTEX* image) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReleaseGraphTexture);
    if (image == nullptr || !IsHardwareImage(image)) return 0;
    for (int i = 0; i < image->PieceCount; ++i) {
        GRAPH_TEXTURE_D3D9* objects = PieceObjects(image, i);
        if (objects == nullptr) continue;
        ForgetPieceBindings(*objects);
        for (IDirect3DSurface9*& surface : objects->FaceSurfaces) ComObject_ReleaseAndClear(surface);
        ComObject_ReleaseAndClear(objects->MSRenderTarget);
        ComObject_ReleaseAndClear(objects->MSDepthSurface);
        ComObject_ReleaseAndClear(objects->Texture);
    }
    return 0;
}

// ---- Shadow maps ----

int Graphics_D3D9_CreateShadowMapTexture(SHADOWMAPREC* record, int loaderThread) {
    if (record == nullptr) return -1;
    const bool sixteen = record->BitDepth == 16;
    record->ColourFormat = sixteen ? (record->FloatFlag ? 43 : 42) : 44;
    record->DepthFormatIndex = sixteen ? 0 : 2;
    const D3DFORMAT format = D3D9TexFormatTable[record->ColourFormat];
    if (format == D3DFMT_UNKNOWN) {
        LogWriteUTF16(
            u"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    void** objects = record->PlatformObjects;
    const UINT width = static_cast<UINT>(record->Width), height = static_cast<UINT>(record->Height);
    if (objects[ShadowDepth] == nullptr) {
        IDirect3DSurface9* depth = nullptr;
        if (D3D9Dev_CreateDepthStencilSurface_MainThread(
                width, height, D3D9DepthFormatSet[record->DepthFormatIndex], D3DMULTISAMPLE_NONE, 0, FALSE,
                &depth, nullptr, loaderThread) != D3D_OK) {
            LogWriteUTF16(u"シャドウマップ用深度サーフェスの作成に失敗しました\n");
            return -1;
        }
        objects[ShadowDepth] = depth;
    }
    if (objects[ShadowTexture] != nullptr) return 0;
    IDirect3DTexture9* texture = nullptr;
    if (D3D9Dev_CreateTexture_MainThread(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT,
                                         &texture, nullptr, loaderThread) != D3D_OK) {
        LogWriteUTF16(u"シャドウマップ用テクスチャの作成に失敗しました\n");
        return -1;
    }
    objects[ShadowTexture] = static_cast<IDirect3DBaseTexture9*>(texture);
    IDirect3DSurface9* level = nullptr;
    if (D3D9Tex_GetSurfaceLevel_MainThread(texture, 0, &level, loaderThread) != D3D_OK) {
        LogWriteUTF16(u"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
        return -1;
    }
    objects[ShadowSurface] = level;
    return 0;
}

int Graphics_D3D9_ReleaseShadowMapTexture(SHADOWMAPREC* record) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReleaseShadowMapTexture);
    if (record == nullptr) return 0;
    ReleaseSlot<IDirect3DSurface9>(record->PlatformObjects[ShadowDepth]);
    ReleaseSlot<IDirect3DSurface9>(record->PlatformObjects[ShadowSurface]);
    ReleaseSlot<IDirect3DBaseTexture9>(record->PlatformObjects[ShadowTexture]);
    return 0;
}

int Graphics_D3D9_AfterShadowMapDraw() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_AfterShadowMapDraw);
    Graphics_D3D9_RefreshShaderUseIndex();
    return 0;
}

void Graphics_D3D9_RefreshShadowMapParams() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_RefreshShadowMapParams);
    if (!D3D9HasDevice()) return;
    // Five values per slot, then a last one no setting of this back end raises: 0.
    float block[16] = {};
    for (int slot = 0; slot < 3; ++slot) Graphics_D3D11_ShadowMap_SlotParams(slot, &block[slot * 5]);
    SetConstants(D3D9_CONST_PS_FLOAT, ShadowParamsRegister, block, 4);
}

void Graphics_D3D9_RefreshShadowMapMatrices() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_RefreshShadowMapMatrices);
    if (!D3D9HasDevice()) return;
    for (int slot = 0; slot < 3; ++slot) {
        float matrix[16];
        Graphics_D3D11_ShadowMap_SlotMatrix(slot, matrix);
        SetConstants(D3D9_CONST_VS_FLOAT, ShadowMatrixRegister + slot * 4, matrix, 4);
    }
}

// ---- Movie frames and the state after a present ----

int Graphics_D3D9_UpdateMovieTexture(void* movie, GRAPHREC* graph) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UpdateMovieTexture);
    if (!D3D9HasDevice()) return -1;
    auto* record = static_cast<MOVIE_RECORD*>(movie);
    const GRAPH_TEXTURE_D3D9* objects = FirstPiece(graph);
    auto* source = record != nullptr && record->Decoder != nullptr
                       ? static_cast<IDirect3DSurface9*>(GetTheoraFrameSurface(record->Decoder))
                       : nullptr;
    // A movie without a decoded surface, or a graph without a texture, has nothing to copy.
    if (source == nullptr || objects == nullptr || objects->Texture == nullptr) return -1;
    IDirect3DSurface9* level = nullptr;
    if (D3D9Tex_GetSurfaceLevel(static_cast<IDirect3DTexture9*>(objects->Texture), 0, &level) != D3D_OK)
        return -1;
    const GRAPHTEXPIECE& piece = graph->Image->Pieces[0];
    const Win32::RECT used{0, 0, piece.UsedWidth, piece.UsedHeight};
    const HRESULT copied = D3D9Dev_StretchRect(source, &used, level, &used, D3DTEXF_NONE);
    ComObject_Release(level);
    return copied == D3D_OK ? 0 : -1;
}

int Graphics_D3D9_ReapplyStateAfterPresent() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_ReapplyStateAfterPresent);
    if (!D3D9HasDevice()) return -1;
    Graphics_D3D9_StateCache_Reapply();
    D3D9StateCache.ForceReapply = 1;
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
    Graphics_D3D9_ApplyDrawState(0);
    D3D9StateCache.ForceReapply = 0;
    return 0;
}

// ---- Vertex processing and the grid of strips ----

// The graphics core has no setting that sends 2D vertices through the transformation, so every
// vertex kind goes to the device by its FVF code.
int Graphics_D3D9_SelectVertexProcessing(int formatId) {
    if (formatId < 0 || formatId > 11) return -1;
    return Graphics_D3D9_StateCache_SetFVF(D3D9VertexFormatFvf[formatId]);
}

int Graphics_D3D9_DrawGridStrips(const VERTEX2D* vertices, int columns, int rows) {
    if (!D3D9HasDevice()) return 0;
    if (vertices == nullptr || !GridStripsFit(columns, rows)) return -1;
    // Vertices batched before the grid are drawn before it.
    Flush();
    Graphics_D3D9_EnsureBeginScene();
    int result = 0;
    ForEachGridStripBatch(columns, rows, [&](const std::uint16_t* indices, int count) {
        Graphics_D3D9_SelectVertexProcessing(2);
        if (D3D9Dev_DrawIndexedPrimitiveUP(D3DPT_TRIANGLESTRIP, 0, static_cast<UINT>(columns * rows),
                                           static_cast<UINT>(count - 2), indices, D3DFMT_INDEX16, vertices,
                                           28) != D3D_OK)
            result = -1;
        ++GraphSys.DrawCalls;
    });
    return result;
}

} // namespace VaVor
