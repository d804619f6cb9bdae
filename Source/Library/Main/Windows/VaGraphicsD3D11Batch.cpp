// The vertex batch of the Direct3D 11 back end: one 64 KB dynamic buffer, kept
// mapped between draws, that the 2D drawing appends to and that is drawn with
// one call when something forces it (a state change, another vertex type or
// topology, a full buffer, the end of the frame); the growable general-purpose
// buffers of caller vertices; the draw preparation that carries the graphics
// core's draw state into the state cache; and the draw-setting operations.
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"

#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsApiMainThread.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace VaVor {

using namespace Win32;

// Bytes per vertex for types 0 to 6. Each value must equal the end of the last element in the
// VertexElements list of the same type: type 2 ends with two floats at offset 32, so 40. The
// batch, the caller-vertex draws and the vertex-buffer binding all take their stride from here.
const int D3D11VertexStride[7] = {20, 28, 40, 16, 24, 48, 88};

namespace {

// The vertex type of the batch: the texture variant for the 2D family.
int BatchVertexType() {
    // The clamp keeps the result a legal index into the stride and layout tables whatever
    // BatchVariant holds: -1 gives type 0, 5 gives type 2.
    return std::clamp(D3D11Cache.BatchVariant, 0, 2);
}

// The flush of a draw-setting operation: none while a re-apply is forced.
void FlushUnlessForced() {
    // The batched vertices must be drawn with the settings they were added under, so this runs
    // before a setter stores its new value. During a forced re-apply the setters also skip their
    // "already set" test and rewrite the value without drawing.
    if (!D3D11ReapplyForced()) Graphics_D3D11_StateCache_FlushBatch();
}

// Dynamic usage together with CPU write access is what allows the later maps with WRITE_DISCARD.
// The buffer starts without data, and null is returned when the device cannot make it.
ID3D11Buffer* CreateDynamicBuffer(int bytes, UINT bind) {
    const D3D11_BUFFER_DESC desc{
        static_cast<UINT>(bytes), D3D11_USAGE_DYNAMIC, bind, D3D11_CPU_ACCESS_WRITE, 0, 0};
    ID3D11Buffer* buffer = nullptr;
    return D3D11Made(D3D11Dev_CreateBuffer(&desc, nullptr, &buffer), buffer) ? buffer : nullptr;
}

// The size the general-purpose buffers grow to: the need with 16 KB to spare, rounded up to 16;
// 0 for a need that cannot be met.
int GrownSize(int bytes) {
    // The upper limit keeps the addition below from overflowing an int; a negative need is refused
    // in the same way.
    if (bytes < 0 || bytes > INT_MAX - 16399) return 0;
    // 16399 is 16384 to spare plus 15 for the rounding. A need of 100 gives 16499 / 16 = 1031,
    // times 16 = 16496, which still leaves more than 16 KB free.
    return (bytes + 16399) / 16 * 16;
}

} // namespace

// ---- The batch buffer ----

int Graphics_D3D11_CreateBatchVertexBuffer() {
    LogWriteUTF16(u"標準描画用の頂点バッファの作成.... ");
    // The buffer is only created here, not mapped. The first flush or Graphics_D3D11_Batch_Map
    // call maps it, and until then BatchAppend gets no memory to hand out.
    D3D11Cache.BatchBuffer = CreateDynamicBuffer(D3D11BatchBufferBytes, D3D11_BIND_VERTEX_BUFFER);
    LogWriteUTF16(D3D11Cache.BatchBuffer != nullptr ? u"成功\n" : u"失敗\n");
    return D3D11Cache.BatchBuffer != nullptr ? 0 : -1;
}

// Vertices still waiting in the batch are dropped, not drawn; a caller that wants them on screen
// flushes first.
int Graphics_D3D11_ReleaseBatchVertexBuffer() {
    if (D3D11Cache.BatchBuffer != nullptr) {
        if (D3D11Cache.BatchMapped != nullptr) D3D11Ctx_Unmap_MainThread(D3D11Cache.BatchBuffer, 0, 0);
        // The cache must forget the pointer. A later buffer could be given the same address, and
        // the comparison in the flush would then take it for already bound.
        if (D3D11Cache.VertexBuffer == D3D11Cache.BatchBuffer) D3D11Cache.VertexBuffer = nullptr;
    }
    D3D11Release(D3D11Cache.BatchBuffer);
    D3D11Cache.BatchMapped = nullptr;
    D3D11Cache.BatchCursor = nullptr;
    D3D11Cache.BatchCount = 0;
    return 0;
}

// Calling this on a mapped buffer changes nothing, so callers need not check first. It returns -1
// without a buffer or when the map fails, and BatchMapped then stays null.
int Graphics_D3D11_Batch_Map() {
    if (D3D11Cache.BatchMapped != nullptr) return 0;
    if (D3D11Cache.BatchBuffer == nullptr) return -1;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // WRITE_DISCARD hands out new memory, so the CPU need not wait for the GPU to finish the
    // previous batch. The old contents are undefined afterwards and have to be written again in
    // full.
    if (D3D11Ctx_Map_MainThread(D3D11Cache.BatchBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) != S_OK ||
        mapped.pData == nullptr)
        return -1;
    D3D11Cache.BatchMapped = static_cast<std::uint8_t*>(mapped.pData);
    // The cursor goes behind the vertices already counted: 3 vertices of type 1 put it 84 bytes
    // in. The flush sets the count to 0 before it maps, so there it lands at the start.
    D3D11Cache.BatchCursor =
        D3D11Cache.BatchMapped + D3D11Cache.BatchCount * D3D11VertexStride[BatchVertexType()];
    return 0;
}

// Draws what has been collected and leaves an empty, mapped batch for the next append. A call with
// loaderThread set is passed to the main thread, where the wrapper below enters again with 0. A
// negative nextKind leaves BatchKind as it is.
int Graphics_D3D11_FlushVertexBatch(int nextKind, int loaderThread) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_FlushVertexBatch);
    if (loaderThread)
        return RunGraphicsCall(1, [=] { return Graphics_D3D11_FlushVertexBatch_OnMainThread(nextKind); });
    if (!D3D11HasDevice()) return -1;
    // While the library is ending or SkipDraw is set, the draw is left out but the count is still
    // cleared below, so those vertices are lost on purpose of the caller's state and not kept for
    // later.
    if (D3D11Cache.BatchCount > 0 && !IsLibEnding() && !D3D11Cache.SkipDraw) {
        const int type = BatchVertexType();
        if (D3D11Cache.BatchMapped != nullptr) {
            // Direct3D 11 does not allow a draw from a buffer that is still mapped, so the unmap
            // has to come before the draw.
            D3D11Ctx_Unmap_MainThread(D3D11Cache.BatchBuffer, 0, 0);
            D3D11Cache.BatchMapped = nullptr;
        }
        const auto topology = static_cast<D3D11_PRIMITIVE_TOPOLOGY>(D3D11Cache.BatchTopology);
        // Each part of the pipeline is set only where the cache differs, because other draws may
        // have left their own topology, layout, shader or buffer bound since the last batch.
        if (D3D11Cache.Topology != topology) Graphics_D3D11_StateCache_SetTopology(topology);
        if (D3D11Cache.InputLayout != D3D11Cache.VertexLayouts[type])
            Graphics_D3D11_StateCache_SetInputLayout(D3D11Cache.VertexLayouts[type]);
        ID3D11VertexShader* shader = Graphics_D3D11_StandardVS(type);
        if (D3D11Cache.VertexShader != shader || !D3D11Cache.VertexShaderStandard)
            Graphics_D3D11_StateCache_SetVertexShader(shader, 1);
        // A geometry shader left from another draw would also process the batch vertices, so it is
        // taken off.
        if (D3D11Cache.GeometryShader != nullptr) Graphics_D3D11_StateCache_ResetGeometryShader();
        const UINT stride = static_cast<UINT>(D3D11VertexStride[type]);
        if (D3D11Cache.VertexBuffer != D3D11Cache.BatchBuffer || D3D11Cache.VertexStride != stride)
            Graphics_D3D11_StateCache_SetVertexBuffer(D3D11Cache.BatchBuffer, stride);
        // This comes after the setters above and directly before the draw, so that states only
        // marked as changed reach the device for this batch.
        Graphics_D3D11_StateCache_ApplyPending();
        D3D11Ctx_Draw(static_cast<UINT>(D3D11Cache.BatchCount), 0);
        ++GraphSys.DrawCalls;
    }
    // This must precede the map, which works out the cursor from the count.
    D3D11Cache.BatchCount = 0;
    if (nextKind >= 0) D3D11Cache.BatchKind = nextKind;
    // The result is not passed on: if the map fails, the cursor becomes null and the flush still
    // returns 0. BatchAppend notices the failure through BatchMapped. After a skipped draw the
    // buffer is still mapped, and only the cursor goes back to the start.
    Graphics_D3D11_Batch_Map();
    D3D11Cache.BatchCursor = D3D11Cache.BatchMapped;
    return 0;
}

// The entry point for the call handed over by a loader thread; the 0 keeps it from being handed
// over a second time.
int Graphics_D3D11_FlushVertexBatch_OnMainThread(int nextKind) {
    return Graphics_D3D11_FlushVertexBatch(nextKind, 0);
}

// Reserves room for count vertices and returns where to write them. They are counted at once, so
// the caller has to fill count * stride bytes before anything can flush. Null means nothing was
// reserved.
std::uint8_t* Graphics_D3D11_BatchAppend(int count, D3D11_PRIMITIVE_TOPOLOGY topology) {
    if (!D3D11HasDevice() || count <= 0) return nullptr;
    // A model draw still waiting was issued before these vertices, so it goes out first to keep
    // the drawing order.
    FlushPendingModelDraw();
    // The flush draws the whole batch with a single stride, read at that time, so BatchVariant may
    // only change while the batch is empty.
    const int stride = D3D11VertexStride[BatchVertexType()];
    const int capacity = D3D11BatchBufferBytes / stride;
    // For 28-byte vertices the capacity is 65536 / 28 = 2340, so 2339 is the largest count
    // accepted. A larger request could not fit even in an empty batch, and flushing would not
    // help.
    if (count >= capacity) return nullptr;
    // The test is count + N >= capacity: a batch never holds exactly its capacity.
    if (D3D11Cache.BatchKind != 0 || D3D11Cache.BatchTopology != static_cast<std::int32_t>(topology) ||
        D3D11Cache.BatchCount + count >= capacity) {
        Graphics_D3D11_FlushVertexBatch(0, 0);
        // The new topology is stored after the flush, because the flush draws the old vertices
        // with the value in BatchTopology.
        D3D11Cache.BatchTopology = topology;
    }
    if (D3D11Cache.BatchMapped == nullptr) return nullptr;
    std::uint8_t* at = D3D11Cache.BatchCursor;
    D3D11Cache.BatchCursor += count * stride;
    D3D11Cache.BatchCount += count;
    return at;
}

// ---- Caller vertices ----

namespace {

// Makes a general-purpose buffer for a need of bytes once the old one is gone: 0, or -1 with the
// log line when it cannot be made (its size then stays 0, so that the next request tries again).
int MakeGeneralBuffer(ID3D11Buffer*& buffer, std::int32_t& size, int bytes, UINT bind,
                      const char16_t* failure) {
    // A size of 0 stands for a need that cannot be met; it skips the creation and shows up as 0 in
    // the log line.
    const int grown = GrownSize(bytes);
    buffer = grown > 0 ? CreateDynamicBuffer(grown, bind) : nullptr;
    if (buffer == nullptr) {
        LogPrintfUTF16(failure, grown);
        return -1;
    }
    size = grown;
    return 0;
}

} // namespace

// Makes sure the buffer holds at least bytes. It never shrinks, and the old contents are not
// carried over, so vertices are written after this call. A need of 0 succeeds at once, even when
// no buffer exists yet.
int Graphics_D3D11_GeneralVertexBuffer_Grow(int bytes) {
    if (!D3D11HasDevice()) return -1;
    if (D3D11Cache.GeneralVertexBufferSize >= bytes) return 0;
    if (D3D11Cache.GeneralVertexBuffer != nullptr) {
        // A buffer still bound for drawing is unbound through the cache before its release, so
        // neither the cache nor the device goes on referring to it.
        if (D3D11Cache.VertexBuffer == D3D11Cache.GeneralVertexBuffer)
            Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
        D3D11Release(D3D11Cache.GeneralVertexBuffer);
        // The size is cleared before the new buffer is tried. If that fails, a leftover size would
        // make the next request return success without a buffer.
        D3D11Cache.GeneralVertexBufferSize = 0;
    }
    return MakeGeneralBuffer(D3D11Cache.GeneralVertexBuffer, D3D11Cache.GeneralVertexBufferSize, bytes,
                             D3D11_BIND_VERTEX_BUFFER,
                             u"汎用描画用の頂点バッファの作成に失敗しました( サイズ %d byte )\n");
}

// Works like the vertex version, but the release function does the cleanup of the old buffer and
// its cache entries, including setting the size to 0.
int Graphics_D3D11_GeneralIndexBuffer_Grow(int bytes) {
    if (!D3D11HasDevice()) return -1;
    if (D3D11Cache.GeneralIndexBufferSize >= bytes) return 0;
    Graphics_D3D11_GeneralIndexBuffer_Release();
    return MakeGeneralBuffer(D3D11Cache.GeneralIndexBuffer, D3D11Cache.GeneralIndexBufferSize, bytes,
                             D3D11_BIND_INDEX_BUFFER,
                             u"汎用描画用のインデックスバッファの作成に失敗しました( サイズ %d byte )\n");
}

// May be called without a buffer. If the cache holds this buffer as the bound one, the pointer is
// cleared and the format goes back to 16-bit indices, so that the next comparison cannot match a
// freed buffer.
int Graphics_D3D11_GeneralIndexBuffer_Release() {
    if (D3D11Cache.GeneralIndexBuffer != nullptr && D3D11Cache.IndexBuffer == D3D11Cache.GeneralIndexBuffer) {
        D3D11Cache.IndexBuffer = nullptr;
        D3D11Cache.IndexFormat = DXGI_FORMAT_R16_UINT;
    }
    D3D11Release(D3D11Cache.GeneralIndexBuffer);
    D3D11Cache.GeneralIndexBufferSize = 0;
    return 0;
}

// Both sizes end at 0, so the next request for either buffer creates it anew.
int Graphics_D3D11_ReleaseGeneralBuffers() {
    if (D3D11Cache.GeneralVertexBuffer != nullptr &&
        D3D11Cache.VertexBuffer == D3D11Cache.GeneralVertexBuffer)
        Graphics_D3D11_StateCache_SetVertexBuffer(nullptr, 0);
    D3D11Release(D3D11Cache.GeneralVertexBuffer);
    D3D11Cache.GeneralVertexBufferSize = 0;
    Graphics_D3D11_GeneralIndexBuffer_Release();
    return 0;
}

int Graphics_D3D11_DrawUserPrimitives(int type, D3D11_PRIMITIVE_TOPOLOGY topology, const void* vertices,
                                      int count, int useStandardShader) {
    // Copies the caller's vertices into the general-purpose buffer and draws them at once, outside
    // the batch. Without useStandardShader the vertex shader is left as it is, so the caller must
    // have set one that matches the layout of type.
    if (!D3D11HasDevice()) return -1;
    // The division tests count * stride for overflow before it is calculated below. The test of
    // type comes first because it guards the index into the stride table.
    if (type < 0 || type > 6 || vertices == nullptr || count <= 0 ||
        count > INT_MAX / D3D11VertexStride[type])
        return -1;
    const int stride = D3D11VertexStride[type];
    const int bytes = stride * count;
    // Without a buffer large enough there is nothing to draw from.
    if (Graphics_D3D11_GeneralVertexBuffer_Grow(bytes) != 0) return -1;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Every call starts again at offset 0. Discarding the old contents makes that possible while
    // the GPU may still be reading the vertices of an earlier draw.
    if (D3D11Ctx_Map_MainThread(D3D11Cache.GeneralVertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) !=
            S_OK ||
        mapped.pData == nullptr)
        return -1;
    std::memcpy(mapped.pData, vertices, static_cast<std::size_t>(bytes));
    D3D11Ctx_Unmap_MainThread(D3D11Cache.GeneralVertexBuffer, 0, 0);
    Graphics_D3D11_StateCache_SetTopology(topology);
    Graphics_D3D11_StateCache_SetInputLayout(D3D11Cache.VertexLayouts[type]);
    if (useStandardShader && type == 5) {
        // The lit 3D vertices take the pair their lights and fog choose.
        if (Graphics_D3D11_Shader_Normal3DDraw_Setup() == 0) return -1;
    } else if (useStandardShader) {
        ID3D11VertexShader* shader = Graphics_D3D11_StandardVS(type);
        // The shader is set directly on the context here, so the cached pointer and the standard
        // flag must be updated by hand for the next comparison in the flush to be right.
        if (D3D11Cache.VertexShader != shader || D3D11ReapplyForced()) {
            D3D11Ctx_VSSetShader(shader, nullptr, 0);
            D3D11Cache.VertexShader = shader;
        }
        D3D11Cache.VertexShaderStandard = 1;
    }
    // Bound only now, since the growing above may have replaced the buffer with a new one.
    Graphics_D3D11_StateCache_SetVertexBuffer(D3D11Cache.GeneralVertexBuffer, static_cast<UINT>(stride));
    Graphics_D3D11_StateCache_ApplyPending();
    D3D11Ctx_Draw(static_cast<UINT>(count), 0);
    ++GraphSys.DrawCalls;
    return 0;
}

// ---- The draw preparation ----

int Graphics_D3D11_ApplyDrawState(std::uint32_t flags) {
    if (!D3D11HasDevice()) return -1;
    // Both marks are cleared at the start and not at the end, so that a mark set by a step below
    // is not wiped out by this function itself.
    D3D11Cache.StateChanged = 0;
    GraphSys.DrawStateChanged = 0;
    GRAPHTRANSFORMS& t = GraphTransforms;
    DRAWSTATE& d = GraphSys.Draw;

    // Lighting needs both the flag of this draw and the core's setting. Changed lights go through
    // ApplyLightSettings, unchanged ones only need the switch; in all other cases lighting that is
    // still on is turned off.
    if ((flags & D3D11DrawLighting) && !t.LightingOff) {
        if (t.LightsChanged)
            ApplyLightSettings();
        else if (!D3D11Cache.Lighting)
            Graphics_D3D11_StateCache_SetLighting(1);
    } else if (D3D11Cache.Lighting) {
        Graphics_D3D11_StateCache_SetLighting(0);
    }
    if (t.MaterialChanged) {
        // Material changes are taken over even when this draw is unlit, so a later lit draw finds
        // them in the cache.
        t.MaterialChanged = 0;
        D3D11MATERIAL material{};
        std::copy(t.MaterialDiffuse, t.MaterialDiffuse + 4, material.Diffuse);
        std::copy(t.MaterialAmbient, t.MaterialAmbient + 4, material.Ambient);
        std::copy(t.MaterialSpecular, t.MaterialSpecular + 4, material.Specular);
        std::copy(t.MaterialEmissive, t.MaterialEmissive + 4, material.Emissive);
        material.Power = t.MaterialPower;
        Graphics_D3D11_StateCache_SetMaterial(&material);
    }
    // A source of 0 selects the vertex colour; any other value takes the colour from elsewhere
    // than the vertex.
    const int diffuseFromVertex = t.DiffuseSource == 0 ? 1 : 0;
    const int specularFromVertex = t.SpecularSource == 0 ? 1 : 0;
    const int specular = d.SpecularOff == 0 && (flags & D3D11DrawSpecular) ? 1 : 0;
    if (D3D11Cache.DiffuseFromVertex != diffuseFromVertex)
        Graphics_D3D11_StateCache_SetDiffuseFromVertex(diffuseFromVertex);
    if (D3D11Cache.SpecularFromVertex != specularFromVertex)
        Graphics_D3D11_StateCache_SetSpecularFromVertex(specularFromVertex);
    if (D3D11Cache.SpecularEnable != specular) Graphics_D3D11_StateCache_SetSpecularEnable(specular);

    // The core keeps separate depth settings for 2D and 3D drawing, and the flag chooses which set
    // this draw uses.
    const bool depth3D = (flags & D3D11Draw3DDepth) != 0;
    const int zOn = depth3D ? d.DepthEnable3D : d.DepthEnable2D;
    const int zWrite = depth3D ? d.DepthWrite3D : d.DepthWrite2D;
    const auto zFunc = static_cast<D3D11_COMPARISON_FUNC>(depth3D ? d.DepthCompare3D : d.DepthCompare2D);
    const int zBias = depth3D ? d.DepthBias3D : d.DepthBias2D;
    D3D11_DEPTH_STENCIL_DESC& depth = D3D11Cache.DepthStencil;
    if (zOn) {
        const auto mask = zWrite ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
        if (!depth.DepthEnable) Graphics_D3D11_StateCache_SetDepthEnable(1);
        if (depth.DepthWriteMask != mask) Graphics_D3D11_StateCache_SetDepthWrite(zWrite);
        if (depth.DepthFunc != zFunc) Graphics_D3D11_StateCache_SetDepthFunc(zFunc);
        if (D3D11Cache.Rasterizer.DepthBias != zBias) Graphics_D3D11_StateCache_SetDepthBias(zBias);
    } else {
        // With the test off, the comparison and the bias stay in the cache as they are; the branch
        // above compares them again when the test comes back on.
        if (depth.DepthEnable) Graphics_D3D11_StateCache_SetDepthEnable(0);
        // Without the depth test nothing may write depth either.
        if (depth.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL) {
            // The description is changed directly here, so the steps of a setter are done by hand:
            // draw the batch under the old state, mark the state object for rebuilding, then
            // change the value.
            Graphics_D3D11_StateCache_FlushBatch();
            D3D11Cache.DepthStencilDirty = 1;
            depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
            D3D11Cache.StateChanged = 1;
        }
    }
    const auto fill = static_cast<D3D11_FILL_MODE>(d.FillMode);
    if (D3D11Cache.Rasterizer.FillMode != fill) Graphics_D3D11_StateCache_SetFillMode(fill);
    const int fog = (flags & D3D11DrawFog) && d.FogOn ? 1 : 0;
    if (D3D11Cache.FogEnable != fog) Graphics_D3D11_StateCache_SetFogEnable(fog);

    // With D3D11DrawKeepSelection the blend, alpha-test and shader choice of the earlier draw
    // stays in force, and the whole block is skipped.
    if (!(flags & D3D11DrawKeepSelection)) {
        // At most one kind of transparency handling is forced here. An image with only
        // D3D11DrawTransparentColour gives transparentColor 1 and alphaChannel 0 under blend mode
        // 0 with sampling mode 0; under blend mode 1 it gives alphaChannel 1 and transparentColor
        // 0.
        int alphaChannel = 0, transparentColor = 0;
        if ((flags & D3D11DrawTransparent) && (flags & D3D11DrawImage) &&
            (flags & (D3D11DrawAlphaChannel | D3D11DrawTransparentColour))) {
            // Blending other than copy, and bilinear sampling, use the alpha channel the
            // transparent colour became.
            if ((d.BlendMode != 0 && d.BlendMode != 8) ||
                (!(flags & D3D11DrawBilinearNoAlpha) && d.SamplingMode == 1)) {
                alphaChannel = 1;
            } else {
                alphaChannel = (flags & D3D11DrawAlphaChannel) ? 1 : 0;
                transparentColor = (flags & D3D11DrawTransparentColour) ? 1 : 0;
            }
        }
        D3D11DrawSettings& s = D3D11Cache.Draw;
        const int ignoreColour = d.IgnoreTextureColour != 0 ? 1 : 0;
        const int keepDestAlpha = d.KeepDestAlpha != 0 ? 1 : 0;
        if (s.IgnoreColour != ignoreColour) Graphics_D3D11_SetDrawIgnoreColour(ignoreColour);
        if (s.KeepDestAlpha != keepDestAlpha) Graphics_D3D11_SetDrawKeepDestAlpha(keepDestAlpha);
        // The seven user factors are compared in every blend mode, not just mode 32, as the setter
        // stores them in every mode too.
        if (s.BlendMode != d.BlendMode || s.AlphaChannel != alphaChannel ||
            s.TransparentColor != transparentColor ||
            !std::equal(s.UserBlend, s.UserBlend + 7, d.UserBlendFactors))
            Graphics_D3D11_SetDrawBlendMode(d.BlendMode, d.UserBlendFactors, transparentColor, alphaChannel);
        if (s.AlphaTestCompare != d.AlphaTestMode || s.AlphaTestRef != d.AlphaTestRef)
            Graphics_D3D11_SetDrawAlphaTest(d.AlphaTestMode, d.AlphaTestRef);
        // Has to come last in this block: the setters above raise SelectionDirty, and the resolve
        // then chooses once for all of them. A pixel shader that is not the standard one also
        // calls for it, even if no setting changed.
        if (s.SelectionDirty || s.TextureChanged ||
            (GraphSys.ShadersUsable && !D3D11Cache.PixelShaderStandard))
            Graphics_D3D11_DrawInput_Resolve();
    }

    if (D3D11Cache.SamplingMode != d.SamplingMode) Graphics_D3D11_StateCache_SetSamplingMode(d.SamplingMode);
    if (D3D11Cache.MaxAnisotropyAll != d.MaxAnisotropy)
        Graphics_D3D11_StateCache_SetMaxAnisotropy(d.MaxAnisotropy, -1);

    // Mode 1 culls back faces, mode 2 front faces, and other values cull nothing. The comparison
    // uses the Direct3D value, while the setter is given the core's own number.
    if (flags & D3D11DrawCull) {
        const D3D11_CULL_MODE wanted = d.CullMode == 1   ? D3D11_CULL_BACK
                                       : d.CullMode == 2 ? D3D11_CULL_FRONT
                                                         : D3D11_CULL_NONE;
        if (D3D11Cache.Rasterizer.CullMode != wanted) Graphics_D3D11_StateCache_SetCullMode(d.CullMode);
    } else if (D3D11Cache.Rasterizer.CullMode != D3D11_CULL_NONE) {
        // Draws without the cull flag show both sides. The change is made directly in the
        // description, hence the flush before it and the dirty mark.
        Graphics_D3D11_StateCache_FlushBatch();
        D3D11Cache.RasterizerDirty = 1;
        D3D11Cache.Rasterizer.CullMode = D3D11_CULL_NONE;
        D3D11Cache.StateChanged = 1;
    }
    // The core's texture transform goes back to the cache after a model mesh set its own.
    if (!t.TextureTransformApplied) {
        Graphics_D3D11_StateCache_SetTextureTransform(t.TextureTransformUse, &t.TextureTransform);
        t.TextureTransformApplied = 1;
        D3D11Cache.StateChanged = 1;
    }

    // With the flag, all 16 samplers follow the core's address modes. Without it only the first 4
    // are forced to clamp, and samplers 4 to 15 keep what they had.
    if (flags & D3D11DrawAddressModes) {
        for (int m = 0; m < 16; ++m) {
            const auto u = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(d.AddressU[m]);
            const auto v = static_cast<D3D11_TEXTURE_ADDRESS_MODE>(d.AddressV[m]);
            const D3D11_SAMPLER_DESC& s = D3D11Cache.Samplers[m];
            // Equal modes are set with one call; different ones, such as wrap across and clamp
            // down, are set separately and only for the axis that differs.
            if (u == v) {
                if (s.AddressU != u || s.AddressV != v) Graphics_D3D11_StateCache_SetTextureAddress(u, m);
            } else {
                if (s.AddressU != u) Graphics_D3D11_StateCache_SetTextureAddressU(u, m);
                if (s.AddressV != v) Graphics_D3D11_StateCache_SetTextureAddressV(v, m);
            }
        }
    } else {
        for (int m = 0; m < 4; ++m) {
            const D3D11_SAMPLER_DESC& s = D3D11Cache.Samplers[m];
            if (s.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || s.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP)
                Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_CLAMP, m);
        }
    }
    D3D11Cache.LastDrawFlags = flags;
    return 0;
}

int Graphics_D3D11_PrepareDraw(std::uint32_t flags) {
    // The shortcut for repeated draws. It looks only at the two marks and the flags, so code that
    // changes the core's draw state or transforms must raise a mark, or a draw with the same flags
    // goes on with the old state.
    if (!GraphSys.DrawStateChanged && !D3D11Cache.StateChanged && flags == D3D11Cache.LastDrawFlags) return 0;
    return Graphics_D3D11_ApplyDrawState(flags);
}

// ---- Draw-setting operations ----

int Graphics_D3D11_SetDrawTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view) {
    if (!D3D11HasDevice()) return -1;
    D3D11DrawSettings& s = D3D11Cache.Draw;
    // The texture alone decides whether anything changed: the same texture with another view is
    // taken as no change unless a re-apply is forced.
    if (!D3D11ReapplyForced() && s.Texture == texture) return 0;
    FlushUnlessForced();
    // Going from no texture to some texture, or back, changes which shader fits. Swapping one
    // texture for another only needs TextureChanged.
    if ((s.Texture == nullptr) != (texture == nullptr)) s.SelectionDirty = 1;
    s.Texture = texture;
    s.TextureView = view;
    s.TextureChanged = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_SetDrawBlendTexture(ID3D11Texture2D* texture, ID3D11ShaderResourceView* view, int width,
                                       int height) {
    if (!D3D11HasDevice()) return -1;
    D3D11DrawSettings& s = D3D11Cache.Draw;
    if (!D3D11ReapplyForced() && s.BlendTexture == texture) return 0;
    FlushUnlessForced();
    if ((s.BlendTexture == nullptr) != (texture == nullptr)) s.SelectionDirty = 1;
    s.BlendTexture = texture;
    s.BlendTextureView = view;
    // The size and its inverse are replaced only for a real texture with a positive size, which
    // also keeps the divisions from dividing by 0. Otherwise the previous values remain. A width
    // of 256 stores 0.00390625.
    if (texture != nullptr && width > 0 && height > 0) {
        s.BlendTextureWidth = width;
        s.BlendTextureHeight = height;
        s.BlendTextureInvWidth = 1.0f / static_cast<float>(width);
        s.BlendTextureInvHeight = 1.0f / static_cast<float>(height);
    }
    s.TextureChanged = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_SetDrawBlendTextureMode(int mode, const int* params) {
    if (!D3D11HasDevice() || mode < 0 || mode > 2) return -1;
    static const int NoParams[2] = {};
    // Null stands for two zeros, so the comparisons and copies below need no test of their own.
    if (params == nullptr) params = NoParams;
    D3D11DrawSettings& s = D3D11Cache.Draw;
    // Only the parameters the mode uses are compared: one for mode 0, two for mode 1, none for
    // mode 2. Calling mode 2 twice with different parameters is therefore no change and causes no
    // flush.
    bool same = s.BlendTextureMode == mode;
    if (mode == 0) same = same && s.Mode0Param == params[0];
    if (mode == 1) same = same && s.Mode1Threshold == params[0] && s.Mode1Range == params[1];
    if (!D3D11ReapplyForced() && same) return 0;
    FlushUnlessForced();
    if (mode == 0) s.Mode0Param = params[0];
    if (mode == 1) {
        s.Mode1Threshold = params[0];
        s.Mode1Range = params[1];
    }
    s.BlendTextureMode = mode;
    s.SelectionDirty = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_SetDrawBlendMode(int mode, const int* userBlend, int transparentColor, int alphaChannel) {
    static const int NoUserBlend[7] = {};
    if (!D3D11HasDevice() || mode < 0 || mode > 32) return -1;
    if (userBlend == nullptr) userBlend = NoUserBlend;
    // The user blend (mode 32) must name factors and operations that exist.
    if (mode == 32 && !D3D11UserBlendInRange(userBlend)) return -1;
    D3D11DrawSettings& s = D3D11Cache.Draw;
    // Any non-zero flag becomes 1. Otherwise passing 2 after 1 would count as a change and flush
    // the batch for nothing.
    transparentColor = transparentColor != 0 ? 1 : 0;
    alphaChannel = alphaChannel != 0 ? 1 : 0;
    if (!D3D11ReapplyForced() && s.BlendMode == mode && s.TransparentColor == transparentColor &&
        s.AlphaChannel == alphaChannel && std::equal(userBlend, userBlend + 7, s.UserBlend))
        return 0;
    FlushUnlessForced();
    s.BlendMode = mode;
    // The factors are stored whatever the mode is, and null has become seven zeros by now, so
    // setting another mode without factors clears those of an earlier user blend.
    std::copy(userBlend, userBlend + 7, s.UserBlend);
    s.TransparentColor = transparentColor;
    s.AlphaChannel = alphaChannel;
    s.SelectionDirty = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_SetDrawAlphaTest(int compare, int reference) {
    // Accepted are -1 and 1 to 8, the values of D3D11_COMPARISON_FUNC; 0 is refused. The reference
    // is stored without a range test.
    if (!D3D11HasDevice() || (compare != -1 && (compare < 1 || compare > 8))) return -1;
    D3D11DrawSettings& s = D3D11Cache.Draw;
    if (!D3D11ReapplyForced() && s.AlphaTestCompare == compare && s.AlphaTestRef == reference) return 0;
    FlushUnlessForced();
    s.AlphaTestCompare = compare;
    s.AlphaTestRef = reference;
    s.SelectionDirty = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_SetDrawKeepDestAlpha(int flag) {
    if (!D3D11HasDevice()) return -1;
    flag = flag != 0 ? 1 : 0;
    D3D11DrawSettings& s = D3D11Cache.Draw;
    if (!D3D11ReapplyForced() && s.KeepDestAlpha == flag) return 0;
    FlushUnlessForced();
    s.KeepDestAlpha = flag;
    s.SelectionDirty = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

namespace {

// A draw setting that is also a pixel-shader constant of D3D11_CB_PS_BASE.
template <class Write> int SetShaderSetting(std::int32_t& setting, int flag, Write write) {
    // The base pixel-shader constant buffer must exist, because write puts the value into its
    // registers.
    if (!D3D11HasDevice() || D3D11Cache.Standard[D3D11_CB_PS_BASE] == nullptr) return -1;
    flag = flag != 0 ? 1 : 0;
    if (!D3D11ReapplyForced() && setting == flag) return 0;
    // The flush comes before write, so vertices already in the batch are still drawn with the old
    // constant.
    FlushUnlessForced();
    setting = flag;
    write(flag);
    // Marked after the write, since the register alone changes nothing on the device until the
    // buffer is sent.
    Graphics_D3D11_ConstBuf_MarkDirty(D3D11_CB_PS_BASE);
    D3D11Cache.Draw.SelectionDirty = 1;
    return 0;
}

} // namespace

// Uses the first three floats of register 3 and leaves the fourth to the texture-alpha setting
// below, so the two can be switched independently.
int Graphics_D3D11_SetDrawIgnoreColour(int flag) {
    return SetShaderSetting(D3D11Cache.Draw.IgnoreColour, flag, [](int on) {
        float* reg = Graphics_D3D11_ConstRegister(D3D11_CB_PS_BASE, 3);
        reg[0] = reg[1] = reg[2] = on ? 1.0f : 0.0f;
    });
}

int Graphics_D3D11_SetDrawIgnoreTextureAlpha(int flag) {
    return SetShaderSetting(D3D11Cache.Draw.IgnoreTextureAlpha, flag, [](int on) {
        Graphics_D3D11_ConstRegister(D3D11_CB_PS_BASE, 3)[3] = on ? 1.0f : 0.0f;
    });
}

// The value is copied as an integer into the second float of register 2: the bits stored are those
// of the integer 1, not of 1.0f, which would be 0x3F800000.
int Graphics_D3D11_SetDrawShaderFlag(int flag) {
    return SetShaderSetting(D3D11Cache.Draw.ShaderFlag, flag, [](int on) {
        const std::int32_t value = on;
        std::memcpy(Graphics_D3D11_ConstRegister(D3D11_CB_PS_BASE, 2) + 1, &value, sizeof value);
    });
}

// ---- Input layouts ----

namespace {

using Element = D3D11_INPUT_ELEMENT_DESC;
constexpr DXGI_FORMAT F4 = DXGI_FORMAT_R32G32B32A32_FLOAT, F3 = DXGI_FORMAT_R32G32B32_FLOAT,
                      F2 = DXGI_FORMAT_R32G32_FLOAT, Colour = DXGI_FORMAT_R8G8B8A8_UNORM;

// All elements come from input slot 0 and advance per vertex, so each layout describes one
// interleaved buffer.
constexpr Element E(const char* semantic, UINT index, DXGI_FORMAT format, UINT offset) {
    return Element{semantic, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
}

// The elements of each DrawVertexType, then of the two copy vertices; an entry without a semantic
// ends a list.
constexpr int MaxElements = 9;
// Entries 0 to 6 must agree with D3D11VertexStride; the two copy vertices are 24 and 72 bytes.
// Entries 6 and 8 fill all nine places and so have no ending entry. A longer list needs a larger
// MaxElements.
constexpr Element VertexElements[9][MaxElements] = {
    {E("POSITION", 0, F4, 0), E("COLOR", 0, Colour, 16)},
    {E("POSITION", 0, F4, 0), E("COLOR", 0, Colour, 16), E("TEXCOORD", 0, F2, 20)},
    {E("POSITION", 0, F4, 0), E("COLOR", 0, Colour, 16), E("COLOR", 1, Colour, 20), E("TEXCOORD", 0, F2, 24),
     E("TEXCOORD", 1, F2, 32)},
    {E("POSITION", 0, F3, 0), E("COLOR", 0, Colour, 12)},
    {E("POSITION", 0, F3, 0), E("COLOR", 0, Colour, 12), E("TEXCOORD", 0, F2, 16)},
    {E("POSITION", 0, F3, 0), E("NORMAL", 0, F3, 12), E("COLOR", 0, Colour, 24), E("COLOR", 1, Colour, 28),
     E("TEXCOORD", 0, F2, 32), E("TEXCOORD", 1, F2, 40)},
    {E("POSITION", 0, F3, 0), E("POSITION", 1, F4, 12), E("NORMAL", 0, F3, 28), E("TANGENT", 0, F3, 40),
     E("BINORMAL", 0, F3, 52), E("COLOR", 0, Colour, 64), E("COLOR", 1, Colour, 68), E("TEXCOORD", 0, F2, 72),
     E("TEXCOORD", 1, F2, 80)},
    {E("POSITION", 0, F2, 0), E("TEXCOORD", 0, F2, 8), E("TEXCOORD", 1, F2, 16)},
    {E("POSITION", 0, F2, 0), E("TEXCOORD", 0, F2, 8), E("TEXCOORD", 1, F2, 16), E("TEXCOORD", 2, F2, 24),
     E("TEXCOORD", 3, F2, 32), E("TEXCOORD", 4, F2, 40), E("TEXCOORD", 5, F2, 48), E("TEXCOORD", 6, F2, 56),
     E("TEXCOORD", 7, F2, 64)},
};

// Makes the layout of list entry against the code of base vertex shader entry; null on failure.
ID3D11InputLayout* CreateLayout(int entry) {
    // The entry number indexes both the element table and the shader code, so the two must keep
    // the same order. The elements are copied because the colour format may have to be changed at
    // run time.
    Element elements[MaxElements];
    UINT count = 0;
    for (const Element& e : VertexElements[entry]) {
        if (e.SemanticName == nullptr) break;
        elements[count] = e;
        // Colours are packed as 0xAARRGGBB: blue first in memory where the device reads that order.
        if (e.Format == Colour && GraphSys.VertexColourBgra)
            elements[count].Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        ++count;
    }
    // Direct3D checks the elements against the input signature in the shader's code, so a layout
    // cannot be made before that code is loaded.
    const D3D11ShaderCode code = Graphics_D3D11_BaseVSCode(entry);
    ID3D11InputLayout* layout = nullptr;
    if (code.Code == nullptr ||
        !D3D11Made(D3D11Dev_CreateInputLayout(elements, count, code.Code, code.Size, &layout), layout))
        return nullptr;
    return layout;
}

} // namespace

// Returns a null code with size 0 for an unknown entry as well as for code that is not there, so
// callers have a single case to test.
D3D11ShaderCode Graphics_D3D11_BaseVSCode(int entry) {
    const D3D11BASESHADERSET& set = D3D11BaseShaderSet;
    const SHADERCODE_SLOT* slot = entry >= 0 && entry < 7             ? &set.StandardVSCode[entry]
                                  : entry == D3D11BaseVSBlit          ? &set.BlitVSCode[0]
                                  : entry == D3D11BaseVSBlit8TexCoord ? &set.Blit8TexCoordVSCode[0]
                                                                      : nullptr;
    if (slot == nullptr || slot->Code == nullptr) return {nullptr, 0};
    return {slot->Code, slot->Size};
}

int Graphics_D3D11_CreateBaseInputLayouts() {
    // Releasing first makes a repeated call start from nothing instead of overwriting layouts that
    // still hold a reference. When a step below fails, the layouts made so far stay in the cache
    // until the release function is called.
    Graphics_D3D11_ReleaseBaseInputLayouts();
    LogWriteUTF16(u"各種 ID3D11InputLayout の作成.... ");
    for (int type = 0; type < 7; ++type) {
        D3D11Cache.VertexLayouts[type] = CreateLayout(type);
        if (D3D11Cache.VertexLayouts[type] == nullptr) {
            LogWriteUTF16(u"標準描画用の ID3D11InputLayout の作成に失敗\n");
            return -1;
        }
    }
    D3D11Cache.BlitLayout = CreateLayout(D3D11BaseVSBlit);
    if (D3D11Cache.BlitLayout == nullptr) {
        LogWriteUTF16(u"単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    D3D11Cache.Blit8Layout = CreateLayout(D3D11BaseVSBlit8TexCoord);
    if (D3D11Cache.Blit8Layout == nullptr) {
        LogWriteUTF16(u"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n");
        return -1;
    }
    LogWriteUTF16(u"成功\n");
    return 0;
}

int Graphics_D3D11_ReleaseBaseInputLayouts() {
    for (ID3D11InputLayout*& layout : D3D11Cache.VertexLayouts) {
        // The bound layout is forgotten along with the object. Otherwise a new layout at the same
        // address would look already set, and the flush would skip setting it.
        if (D3D11Cache.InputLayout == layout) D3D11Cache.InputLayout = nullptr;
        D3D11Release(layout);
    }
    for (ID3D11InputLayout** layout : {&D3D11Cache.BlitLayout, &D3D11Cache.Blit8Layout}) {
        if (D3D11Cache.InputLayout == *layout) D3D11Cache.InputLayout = nullptr;
        D3D11Release(*layout);
    }
    return 0;
}

// The model vertex: a 64-byte base (88 with tangent and binormal) followed by the blend indices and
// weights of its skinning kind; its colours are in R8G8B8A8 order whatever the 2D vertices use.
int Graphics_D3D11_InputLayout_Model_Create(int normalMap, int skinning) {
    if (!D3D11HasDevice()) return -1;
    if (normalMap < 0 || normalMap > 1 || skinning < 0 || skinning > 2) return -1;
    ID3D11InputLayout*& layout = D3D11Cache.ModelLayouts[normalMap][skinning];
    // Each pair of normal map and skinning kind is made once, on first request; later calls return
    // here.
    if (layout != nullptr) return 0;
    // The array has room for exactly the largest case: 6 base elements, 2 for the normal map and 2
    // for each of 2 blend sets, 12 in all.
    Element elements[12] = {E("POSITION", 0, F3, 0),   E("NORMAL", 0, F3, 12),   E("COLOR", 0, Colour, 24),
                            E("COLOR", 1, Colour, 28), E("TEXCOORD", 0, F4, 32), E("TEXCOORD", 1, F4, 48)};
    UINT count = 6;
    if (normalMap) {
        elements[count++] = E("TANGENT", 0, F3, 64);
        elements[count++] = E("BINORMAL", 0, F3, 76);
    }
    const UINT base = normalMap ? 88 : 64;
    // One blend set takes 20 bytes: 4 for the indices and 16 for the weights. With a normal map
    // and skinning 2, the second set has its indices at 88 + 20 = 108 and its weights at 112, and
    // the vertex ends at 128.
    for (int set = 0; set < skinning; ++set) {
        elements[count++] =
            E("BLENDINDICES", static_cast<UINT>(set), DXGI_FORMAT_R8G8B8A8_UINT, base + 20 * set);
        elements[count++] = E("BLENDWEIGHT", static_cast<UINT>(set), F4, base + 20 * set + 4);
    }
    // The input signature comes from the unlit-light vertex-lighting shader of the same vertex,
    // made now when it is not made yet.
    const int slot = D3D11ModelSlots::VertexLitVS + (skinning * 2 + normalMap) * 80;
    const SHADERCODE_SLOT& code = D3D11ModelShaderCode.Code[slot];
    if (D3D11ModelShaderCode.Objects[slot] == nullptr) {
        ID3D11VertexShader* shader = nullptr;
        if (Graphics_D3D11_CreateVertexShaders(&code, &shader, 1) != 0) {
            LogWriteUTF16(u"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました\n");
            return -1;
        }
        // The shader is kept in the shared table, so later users of this slot find it made. It
        // stays there even if the layout below fails.
        D3D11ModelShaderCode.Objects[slot] = shader;
    }
    if (!D3D11Made(D3D11Dev_CreateInputLayout(elements, count, code.Code, code.Size, &layout), layout)) {
        // layout refers to the cache entry itself, so setting it to null lets the next call try
        // again instead of returning at the early check.
        layout = nullptr;
        return -1;
    }
    return 0;
}

// After this, a model layout is made again the next time it is requested. The vertex shaders
// created along with the layouts are not released here.
int Graphics_D3D11_ReleaseModelInputLayouts() {
    for (auto& kinds : D3D11Cache.ModelLayouts)
        for (ID3D11InputLayout*& layout : kinds) {
            if (D3D11Cache.InputLayout == layout) D3D11Cache.InputLayout = nullptr;
            D3D11Release(layout);
        }
    return 0;
}

} // namespace VaVor
