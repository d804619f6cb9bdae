// What the hardware back ends read alike from the graphics core: the objects of a hardware image's
// texture piece, whether an image is a render target, whether the draw target has an alpha
// channel, and the projection the device draws with.
#pragma once

#include "VaGraphics.h"
#include "VaMath.h"

namespace VaVor {

// The back end's objects of texture piece `index` of a hardware image, or null.
template <class Objects> Objects* HardwarePieceObjects(const GRAPHTEX* image, int index = 0) {
    if (image == nullptr || !IsHardwareImage(image) || index < 0 || index >= image->PieceCount ||
        image->Pieces == nullptr)
        return nullptr;
    return static_cast<Objects*>(image->Pieces[index].PlatformSlot);
}

inline bool IsRenderTargetImage(const GRAPHTEX* image) {
    return image != nullptr && IsHardwareImage(image) && image->Desc.Byte[TexRenderTarget] != 0;
}

// 1 when slot 0 is the only draw target and names a hardware graph with an alpha channel (a pending
// load of the graph is finished first), else 0.
inline int DrawTargetAlphaFlag() {
    for (int slot = 1; slot < 8; ++slot)
        if (GraphSys.Targets[slot].Id > 0) return 0;
    const int id = GraphSys.Targets[0].Id;
    if (id == -2 || id == -3 || id == -4 || id == -16) return 0;
    const GRAPHREC* graph = LookupGraph(id, 0);
    return graph != nullptr && graph->Image != nullptr && IsHardwareImage(graph->Image) &&
                   graph->Image->Desc.Byte[TexAlpha]
               ? 1
               : 0;
}

// The projection of the current mode times the inverse draw-area viewport: the 2D projection, or
// the 3D one after the screen shift.
inline void ComposeDeviceProjection(MAT4F* product) {
    const GRAPHTRANSFORMS& t = GraphTransforms;
    if (t.Mode2D) {
        MultiplyMatrices(product, &t.Projection2DF, &t.ViewportInverseF);
    } else {
        MAT4F shifted;
        MultiplyMatrices(&shifted, &t.ProjectionF, &t.ScreenShiftF);
        MultiplyMatrices(product, &shifted, &t.ViewportInverseF);
    }
}

} // namespace VaVor
