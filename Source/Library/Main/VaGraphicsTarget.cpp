// Draw targets, the draw area, and access to the target's pixels from the CPU.
#include "VaGraphics.h"

#include "VaMask.h"
#include "VaPendingServices.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <utility>

namespace VaVor {

namespace {

// These ids stand for screens and not for graph handles, so callers test them before calling
// LookupGraph.
bool IsScreenId(int id) {
    return id == -2 || id == -3 || id == -4 || id == -16;
}

} // namespace

// Gives the software image behind the current target. A target that is a screen, does not resolve
// or has a hardware image falls back to ScreenImage.
MEMIMG* CurrentTargetOwnImage() {
    const int id = GraphSys.Targets[0].Id;
    if (!IsScreenId(id)) {
        if (GRAPHREC* graph = LookupGraph(id, 0)) {
            if (!IsHardwareImage(graph->Image)) return &graph->SoftView;
        }
    }
    return &GraphSys.ScreenImage;
}

int SelectDrawTarget(int target) {
    if (!GraphSys.Initialized) return -1;
    WaitForActiveWindow();
    GRAPHREC* graph = nullptr;
    if (!IsScreenId(target)) {
        graph = LookupGraph(target, 0);
        // A loaded picture is no draw target, though software images carry the render-target byte.
        if (graph == nullptr || !graph->Image->Desc.Byte[TexRenderTarget] || !graph->Image->CreatedAsTarget)
            return -1;
        // Software drawing accepts no graph with an alpha channel as its target. All refusals come
        // before any state is changed, so the old target stays in force.
        if (!GraphSys.HardwareReady && graph->Image->Desc.Byte[TexAlpha]) return -1;
    }
    // Leaving the front screen presents what was drawn on it, and this must happen while it is
    // still the current target.
    if (GraphSys.Targets[0].Id == DrawTargetFrontScreen) {
        if (GraphSys.HardwareReady) PlatformSyncSubBackBuffer(1);
        PresentFrameCore();
    }
    // The mask request is saved before the layer is switched off for the change, so that it can be
    // put back at the end.
    const int maskUse = MaskScreen.UseRequested;
    if (MaskScreen.Initialized && MaskScreen.Bytes != nullptr) SetMaskLayerActive(0);
    // The old slot is copied before it is overwritten, because the platform needs its surface and
    // mip level to finish with the old target.
    const DRAWTARGETSLOT previous = GraphSys.Targets[0];
    GraphSys.Targets[0] = DRAWTARGETSLOT{target, 0, 0};
    // The size must be known before the mask layer is fitted to it on the next line.
    MeasureGraph(target, &GraphSys.TargetWidth, &GraphSys.TargetHeight);
    if (MaskScreen.Created) EnsureMaskLayer(1, GraphSys.TargetWidth, GraphSys.TargetHeight);
    PlatformTargetHasAlpha();
    if (GraphSys.HardwareReady) {
        PlatformSetDrawTarget(target, previous.Surface, previous.MipLevel, graph, LookupGraph(previous.Id, 0),
                              nullptr, LookupShadowMap(previous.Id, 0));
    } else {
        GraphSys.TargetImage = graph != nullptr ? &graph->SoftView : &GraphSys.ScreenImage;
    }
    ResetViewForTarget();
    // With a mask layer present the saved request is applied to it; otherwise it is only stored.
    if (MaskScreen.Initialized && MaskScreen.Bytes != nullptr)
        SetMaskLayerActive(maskUse);
    else
        MaskScreen.UseRequested = maskUse;
    PlatformAfterDrawTargetChange(target);
    return 0;
}

int ReadDrawTarget() {
    return GraphSys.Targets[0].Id;
}

int SetClipArea(int left, int top, int right, int bottom) {
    // What is queued belongs to the old area, so it is drawn before the area changes.
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    SettlePendingMask();
    // Keeps the area as it was asked for, before the edges are swapped and clamped; DrawArea holds
    // the result.
    GraphSys.RequestedArea = RECT{left, top, right, bottom};
    int width = 0, height = 0;
    const int id = GraphSys.Targets[0].Id;
    if (id == DrawTargetBackScreen || id == DrawTargetFrontScreen) {
        ReadScreenSize(&width, &height);
    } else if (GRAPHREC* graph = LookupGraph(id, 0)) {
        ComputeMipLevelSize(graph->Width, graph->Height, GraphSys.Targets[0].MipLevel, &width, &height);
    } else if (SHADOWMAPREC* map = LookupShadowMap(id, 0)) {
        width = map->Width;
        height = map->Height;
    } else {
        return -1;
    }
    // Edges may come in either order. On a target 640 wide, left 700 and right 100 are swapped to
    // 100 and 700, and the right edge is then clamped to 640.
    if (left > right) std::swap(left, right);
    if (top > bottom) std::swap(top, bottom);
    auto clamp = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    left = clamp(left, width);
    right = clamp(right, width);
    top = clamp(top, height);
    bottom = clamp(bottom, height);
    GraphSys.DrawArea = RECT{left, top, right, bottom};
    GraphSys.DrawAreaF[0] = static_cast<float>(left);
    GraphSys.DrawAreaF[1] = static_cast<float>(top);
    GraphSys.DrawAreaF[2] = static_cast<float>(right);
    GraphSys.DrawAreaF[3] = static_cast<float>(bottom);
    MemImgSetDrawArea(&GraphSys.DrawArea);
    // An empty area is a success, not an error: DrawAreaEmpty is raised and the viewport keeps its
    // last values, since a matrix of zero width or height could not be inverted.
    if (left == right || top == bottom) {
        GraphSys.DrawAreaEmpty = 1;
        return 0;
    }
    GraphSys.DrawAreaEmpty = 0;
    GRAPHTRANSFORMS& t = GraphTransforms;
    // The viewport is given by its centre and size: edges 100 and 640 give a centre of 370 and a
    // width of 540.
    MakeViewportMatrixDouble(&t.Viewport, left + (right - left) * 0.5, top + (bottom - top) * 0.5,
                             right - left, bottom - top);
    InvertMatrixDouble(&t.ViewportInverse, &t.Viewport);
    ConvertMatrixDoubleToFloat(&t.ViewportF, &t.Viewport);
    ConvertMatrixDoubleToFloat(&t.ViewportInverseF, &t.ViewportInverse);
    // The combined matrices contain the viewport, so they are marked stale here.
    t.CombinedValid = 0;
    t.CombinedInverseValid = 0;
    if (GraphSys.HardwareReady) PlatformSetClipArea(left, top, right, bottom);
    return 0;
}

int ReadDrawArea(RECT* rect) {
    if (rect != nullptr) *rect = GraphSys.DrawArea;
    return 0;
}

// Describes the pixels of a rectangle for direct access. In software the image points into the
// target's own memory and owns nothing, so it must not be freed. After a success, call
// EndDrawTargetPixelAccess when done.
int ReadDrawTargetPixels(const RECT* rect, BASEIMAGE* image, int target, int surface, int mip, int flag1,
                         int flag2) {
    if (rect == nullptr || image == nullptr) return -1;
    // A target of -1 means the current one, and the surface and mip arguments are then replaced by
    // those of its slot. For a named target, -1 in either means 0.
    if (target == -1) {
        target = GraphSys.Targets[0].Id;
        surface = GraphSys.Targets[0].Surface;
        mip = GraphSys.Targets[0].MipLevel;
    } else {
        if (surface == -1) surface = 0;
        if (mip == -1) mip = 0;
    }
    GRAPHREC* graph = IsScreenId(target) ? nullptr : LookupGraph(target, 0);
    int width = GraphSys.TargetWidth, height = GraphSys.TargetHeight;
    if (graph != nullptr) ComputeMipLevelSize(graph->Width, graph->Height, mip, &width, &height);
    // The right and bottom edges are exclusive. Empty or reversed rectangles, and ones reaching
    // outside the target, are refused and not clipped.
    if (rect->left < 0 || rect->left >= rect->right || rect->right > width || rect->top < 0 ||
        rect->top >= rect->bottom || rect->bottom > height)
        return -1;
    if (GraphSys.HardwareReady) {
        if (PlatformMapDrawTarget(rect, image, target, graph, surface, mip, flag1, flag2) < 0) return -1;
    } else {
        const MEMIMG* source = graph != nullptr ? &graph->SoftView : &GraphSys.ScreenImage;
        if (!MemImgIsValid(source)) return -1;
        const MEMIMG_STORE* store = source->Store;
        image->ColorFormat = *store->ColorFormat;
        image->Width = rect->right - rect->left;
        image->Height = rect->bottom - rect->top;
        image->Pitch = store->Pitch;
        // Points at the rectangle's first pixel while the pitch stays that of the whole image.
        // With a pitch of 1280 and 2 bytes per pixel, left 10 and top 5 give an offset of 6420
        // bytes.
        image->Pixels = source->Pixels + static_cast<std::ptrdiff_t>(rect->top) * store->Pitch +
                        static_cast<std::ptrdiff_t>(rect->left) * store->ColorFormat->BytesPerPixel;
        image->MipCount = 0;
        image->ImageCount = 0;
    }
    GraphSys.PixelAccess = 1;
    return 0;
}

int EndDrawTargetPixelAccess() {
    // Without an open access this does nothing, so an extra call is harmless.
    if (GraphSys.PixelAccess) {
        if (GraphSys.HardwareReady) PlatformEndTargetAccess();
        GraphSys.PixelAccess = 0;
    }
    return 0;
}

// Software drawing returns the raw pixel in the screen's format, not separate colour parts. The
// screen depth and the image's pixel size must agree, or the result is -1.
int ReadPixelColour(int x, int y) {
    if (GraphSys.HardwareReady) return PlatformReadPixel(x, y);
    if (x < 0 || y < 0 || x >= GraphSys.TargetWidth || y >= GraphSys.TargetHeight) return -1;
    const MEMIMG* image = CurrentTargetOwnImage();
    if (!MemImgIsValid(image)) return -1;
    const int bits = ReadScreenColourBits();
    const std::uint8_t* row = image->Pixels + static_cast<std::ptrdiff_t>(y) * image->Store->Pitch;
    if (bits == 16 && image->Store->ColorFormat->BytesPerPixel == 2)
        return reinterpret_cast<const std::uint16_t*>(row)[x];
    if (bits == 32 && image->Store->ColorFormat->BytesPerPixel == 4)
        return static_cast<int>(reinterpret_cast<const std::uint32_t*>(row)[x]);
    return -1;
}

int CopyDrawTargetToGraph(int x1, int y1, int x2, int y2, int graph) {
    GRAPHREC* record = LookupGraph(graph, 0);
    // The graph must be exactly as large as the rectangle; nothing is scaled or cropped.
    if (record == nullptr || record->Width != x2 - x1 || record->Height != y2 - y1) return -1;
    const DRAWTARGETSLOT& slot = GraphSys.Targets[0];
    return CopyGraphRectToGraph(slot.Id, slot.Surface, slot.MipLevel, x1, y1, x2, y2, 0, 0, graph);
}

int CopyDrawTargetToBaseImage(int x1, int y1, int x2, int y2, BASEIMAGE* image) {
    return CopyDrawTargetToBaseImageAt(x1, y1, x2, y2, image, 0, 0);
}

int CopyDrawTargetToBaseImageAt(int x1, int y1, int x2, int y2, BASEIMAGE* image, int destX, int destY) {
    if (image == nullptr || x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || destX < 0 || destY < 0) return -1;
    // The rectangle has to fit at the destination offset: 80 pixels placed at destX 30 need a
    // width of 110, so an image 100 wide is refused.
    if (image->Width < x2 - x1 + destX || image->Height < y2 - y1 + destY) return -1;
    const RECT rect{x1, y1, x2, y2};
    BASEIMAGE mapped;
    if (ReadDrawTargetPixels(&rect, &mapped, -1, -1, -1, 1, 0) < 0) return -1;
    // The mapped image borrows the target's pixels, so it is copied before the access is ended.
    BlitWholeBaseImage(destX, destY, &mapped, image);
    EndDrawTargetPixelAccess();
    return 0;
}

int RebindDrawTarget() {
    return PlatformBindDrawTarget();
}

} // namespace VaVor
