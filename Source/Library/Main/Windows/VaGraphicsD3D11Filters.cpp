// The graph filters on the Direct3D 11 back end: each pass writes its constants
// into the filter constant buffer and draws the source rectangle into the pass
// output through the textured rectangle copy with the filter's pixel shader. The
// copy brings its own states and puts the cached ones back, so the filters keep
// no state of their own between passes. Work graphs (power-of-two render targets)
// hold the output of intermediate passes and the assembled copy of a source made
// of several texture pieces.
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"

#include "VaImage.h"
#include "VaLog.h"
#include "VaMath.h"
#include "images/filters/GraphFilterPlatform.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace VaVor {

using namespace Win32;

// Cache of work graph handles, indexed by float flag, width class, height class and slot. Class i
// stands for a side of 1 << i pixels, so the 18 classes run from 1 to 131072. An entry holds a
// graph handle, or -1 while there is none.
std::int32_t D3D11FilterWorkGraphs[2][18][18][2];

// Sixty-four sample offsets of four floats each, 256 floats in all. Pass 0 of the SSAO filter
// copies the table as one block to the end of its constants, so a change of its size also changes
// the length of that array and the count passed with it.
const float SsaoSampleKernel[64][4] = {
    {-0.079099f, 0.057714f, 0.020306f, 1.0f},  {-0.026312f, 0.096703f, 0.000505f, 1.0f},
    {0.071966f, -0.070681f, 0.001288f, 1.0f},  {0.061954f, 0.080808f, 0.005577f, 1.0f},
    {-0.101681f, -0.017986f, 0.007278f, 1.0f}, {0.088681f, -0.056412f, 0.009066f, 1.0f},
    {-0.027869f, 0.103672f, 0.010960f, 1.0f},  {-0.050701f, -0.097622f, 0.012980f, 1.0f},
    {0.106192f, 0.038781f, 0.015149f, 1.0f},   {-0.107680f, 0.044449f, 0.017486f, 1.0f},
    {0.050997f, -0.108978f, 0.020011f, 1.0f},  {0.037269f, 0.118819f, 0.022746f, 1.0f},
    {-0.111703f, -0.064734f, 0.025711f, 1.0f}, {0.130922f, -0.028783f, 0.028927f, 1.0f},
    {-0.080142f, 0.113994f, 0.032413f, 1.0f},  {-0.018633f, -0.143787f, 0.036192f, 1.0f},
    {0.115438f, 0.097291f, 0.040283f, 1.0f},   {-0.157136f, 0.006498f, 0.044707f, 1.0f},
    {0.116165f, -0.115600f, 0.049485f, 1.0f},  {-0.007889f, 0.170613f, 0.054637f, 1.0f},
    {-0.114040f, -0.136659f, 0.060184f, 1.0f}, {0.183800f, 0.024730f, 0.066146f, 1.0f},
    {-0.158570f, 0.110329f, 0.072544f, 1.0f},  {0.044144f, -0.196226f, 0.079399f, 1.0f},
    {0.104062f, 0.181602f, 0.086731f, 1.0f},   {-0.207379f, -0.066160f, 0.094561f, 1.0f},
    {0.205368f, -0.094885f, 0.102909f, 1.0f},  {-0.090700f, 0.216723f, 0.111796f, 1.0f},
    {-0.082508f, -0.229393f, 0.121243f, 1.0f}, {0.223716f, 0.117579f, 0.131270f, 1.0f},
    {-0.253121f, 0.066722f, 0.141898f, 1.0f},  {0.146491f, -0.227827f, 0.153148f, 1.0f},
    {0.047421f, 0.275932f, 0.165039f, 1.0f},   {-0.228561f, -0.177011f, 0.177593f, 1.0f},
    {0.297147f, -0.024618f, 0.190830f, 1.0f},  {-0.208591f, 0.225481f, 0.204771f, 1.0f},
    {0.001542f, -0.316053f, 0.219437f, 1.0f},  {0.218225f, 0.240561f, 0.234847f, 1.0f},
    {-0.331916f, -0.030762f, 0.251023f, 1.0f}, {0.272136f, -0.206541f, 0.267985f, 1.0f},
    {-0.062581f, 0.344001f, 0.285754f, 1.0f},  {-0.190305f, -0.302413f, 0.304351f, 1.0f},
    {0.351601f, 0.096359f, 0.323795f, 1.0f},   {-0.330388f, 0.169550f, 0.344108f, 1.0f},
    {0.131261f, -0.354054f, 0.365311f, 1.0f},  {0.144496f, 0.354952f, 0.387423f, 1.0f},
    {-0.350773f, -0.166238f, 0.410465f, 1.0f}, {0.374901f, -0.115586f, 0.434459f, 1.0f},
    {-0.200005f, 0.341273f, 0.459424f, 1.0f},  {-0.083518f, -0.388929f, 0.485381f, 1.0f},
    {0.325189f, 0.230999f, 0.512351f, 1.0f},   {-0.395613f, 0.049305f, 0.540355f, 1.0f},
    {0.257317f, -0.302306f, 0.569412f, 1.0f},  {0.014345f, 0.393362f, 0.599544f, 1.0f},
    {-0.272571f, -0.276590f, 0.630772f, 1.0f}, {0.380296f, 0.019445f, 0.663115f, 1.0f},
    {-0.285729f, 0.236083f, 0.696594f, 1.0f},  {0.049383f, -0.353953f, 0.731231f, 1.0f},
    {0.193014f, 0.280317f, 0.767045f, 1.0f},   {-0.310461f, -0.071436f, 0.804057f, 1.0f},
    {0.252857f, -0.143258f, 0.842288f, 1.0f},  {-0.078367f, 0.241567f, 0.881759f, 1.0f},
    {-0.084374f, -0.184983f, 0.922489f, 1.0f}, {-0.230385f, 0.924516f, 0.192770f, 1.0f},
};

namespace {

// Back end number given to the shared shader acquisition and to the framing, which take the API as
// a parameter.
constexpr int Api = 11;

// Filling the bytes with 0xFF makes each 32-bit entry -1. The zeros of static storage would not
// do: 0 passes the entry >= 0 test in Graphics_D3D11_FilterWorkGraph, and IsWorkGraph(0) would
// find a match. The lambda runs while the program's statics are initialised, and the int exists
// only to trigger it.
const int WorkGraphsCleared = [] {
    std::memset(D3D11FilterWorkGraphs, 0xFF, sizeof D3D11FilterWorkGraphs);
    return 0;
}();

// The texture and view of a graph's first draw piece, or of a shadow map's colour; false for a handle
// that is neither (a pending load is completed first).
bool ReadSource(int handle, ID3D11Texture2D** texture, ID3D11ShaderResourceView** view) {
    if (GRAPHREC* graph = LookupGraph(handle, 0)) {
        // Only the first piece is read, so a source made of several pieces has to be assembled
        // into a work graph before a pass can see the whole of it.
        if (graph->DrawPieceCount < 1 || GraphDrawPieces(graph)[0].Piece == nullptr) return false;
        const GRAPH_TEXTURE_D3D11* objects = GraphTextureOf(GraphDrawPieces(graph)[0].Piece);
        if (objects == nullptr || objects->Texture == nullptr || objects->TextureSRV == nullptr) return false;
        *texture = objects->Texture;
        *view = objects->TextureSRV;
        return true;
    }
    // A shadow map's PlatformObjects are untyped pointers. Index 0 is the texture, 1 its shader
    // resource view and 2 its render-target view, and the casts here and in ReadOutput depend on
    // that order.
    if (SHADOWMAPREC* map = LookupShadowMap(handle, 0)) {
        *texture = static_cast<ID3D11Texture2D*>(map->PlatformObjects[0]);
        *view = static_cast<ID3D11ShaderResourceView*>(map->PlatformObjects[1]);
        return *texture != nullptr && *view != nullptr;
    }
    return false;
}

// The texture and render-target view a pass writes: the screen (its sub back buffer when there is
// one), a graph's first draw piece, or a shadow map's colour.
bool ReadOutput(int handle, ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
    // The screen is tested before the handle lookups because DrawTargetBackScreen is a marker
    // value and not a graph. The sub back buffer is taken only when both its texture and its view
    // exist; otherwise the screen target is asked for.
    if (handle == DrawTargetBackScreen) {
        if (D3D11SubBackBuffer.Texture != nullptr && D3D11SubBackBuffer.TextureRTV != nullptr) {
            *texture = D3D11SubBackBuffer.Texture;
            *view = D3D11SubBackBuffer.TextureRTV;
        } else {
            Graphics_D3D11_ScreenTarget(texture, view);
        }
        return *texture != nullptr && *view != nullptr;
    }
    if (GRAPHREC* graph = LookupGraph(handle, 0)) {
        if (graph->DrawPieceCount < 1 || GraphDrawPieces(graph)[0].Piece == nullptr) return false;
        const GRAPH_TEXTURE_D3D11* objects = GraphTextureOf(GraphDrawPieces(graph)[0].Piece);
        // A graph without render-target views cannot be written by a pass, and the caller gets
        // false instead of a null view. View 0 is the one used.
        if (objects == nullptr || objects->TextureRTVs == nullptr) return false;
        *texture = objects->Texture;
        *view = objects->TextureRTVs[0];
        return *texture != nullptr && *view != nullptr;
    }
    if (SHADOWMAPREC* map = LookupShadowMap(handle, 0)) {
        *texture = static_cast<ID3D11Texture2D*>(map->PlatformObjects[0]);
        *view = static_cast<ID3D11RenderTargetView*>(map->PlatformObjects[2]);
        return *texture != nullptr && *view != nullptr;
    }
    return false;
}

// Writes a pass's constants from the start of the filter buffer and uploads them.
void WriteConstants(const float* values, int count) {
    D3D11_CONSTBUF_REC* buffer = D3D11Cache.Standard[D3D11_CB_PS_FILTER];
    // A count of 0 leaves before values is touched, so passes without constants may hand over
    // nullptr.
    if (buffer == nullptr || count <= 0) return;
    // Size is in bytes and the limit in floats: a 1024-byte buffer takes 256 values. Anything past
    // the limit is dropped, and floats beyond count keep what an earlier pass wrote there.
    const int limit = buffer->Size / 4;
    std::memcpy(buffer->Data, values, static_cast<std::size_t>(count < limit ? count : limit) * 4);
    buffer->Dirty = 1;
    Graphics_D3D11_ConstBuf_Flush(buffer);
}

// The settings of one pass besides its shader and constants.
struct PASSDRAW {
    int Bilinear = 0;
    // Divisor of the output size: with 4, a 512x256 source rectangle is drawn as 128x64.
    int Scale = 1;
    // Graph bound as the second texture, or -1 for none. It is ignored in the blend form, where
    // the blend graph of the filter info takes that place.
    int Extra = -1;
    // Nonzero binds the extra graph's depth texture instead of its colour; it has no effect in the
    // blend form.
    int ExtraDepth = 0;
    // Borrowed, not owned: the array has to live until the pass has been drawn.
    const D3D11BLITVERTEX* Vertices = nullptr;
    // Graph bound as the third texture, or -1 for none.
    int Noise = -1;
    int NoiseWrap = 0;
};

// The frame of every pass with a shader of its own: device, shader, constants, the draw. 0 whatever the
// draw gave; -1 without a device or shader.
int RunPass(GRAPHFILTER_INFO* info, int shader, const float* constants, int count, const PASSDRAW& draw) {
    if (shader < 0) return -1;
    // The constants go up before the draw because Graphics_D3D11_FilterDrawPass binds this same
    // shared buffer. It holds one pass's values at a time, so nothing may write it between these
    // two calls.
    WriteConstants(constants, count);
    // A draw that could not be made is reported through FilterNotePassUndrawn and not through the
    // return value, so the caller carries on with the remaining passes.
    if (Graphics_D3D11_FilterDrawPass(shader, info, draw.Bilinear, draw.Scale, draw.Extra, draw.ExtraDepth,
                                      draw.Vertices, draw.Noise, draw.NoiseWrap) < 0)
        FilterNotePassUndrawn();
    return 0;
}

// Common entry for filters whose shader is chosen by slot number alone. The device is checked
// first, so no shader is loaded without one; a shader that cannot be acquired comes back negative
// and RunPass turns it into -1.
int RunSlotPass(GRAPHFILTER_INFO* info, int slot, const float* constants, int count,
                const PASSDRAW& draw = {}) {
    if (!D3D11HasDevice()) return -1;
    return RunPass(info, AcquireFilterShader(Api, slot, &Graphics_D3D11_LoadFilterShader), constants, count,
                   draw);
}

// Adapts the work graph lookup to the signature the framing expects; the unnamed second argument
// is not used on this back end.
int WorkGraphOfKind(int floatFlag, int, int width, int height, int slot) {
    return Graphics_D3D11_FilterWorkGraph(floatFlag, width, height, slot);
}

// Copies each draw piece of the source graph from its texture piece to its place in the work graph.
int AssemblePieces(GRAPHREC* source, int workGraph) {
    ID3D11Texture2D* to = nullptr;
    ID3D11RenderTargetView* toView = nullptr;
    // The target is resolved once for all pieces, since a work graph is drawn through its first
    // piece.
    if (!ReadOutput(workGraph, &to, &toView)) return -1;
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(source);
    for (int i = 0; i < source->DrawPieceCount; ++i) {
        const GRAPHDRAWPIECE& piece = pieces[i];
        const GRAPH_TEXTURE_D3D11* objects = piece.Piece != nullptr ? GraphTextureOf(piece.Piece) : nullptr;
        // A piece without a texture or view is skipped and the others are still copied; its area
        // of the work graph keeps its former contents.
        if (objects == nullptr || objects->Texture == nullptr || objects->TextureSRV == nullptr) continue;
        // Source coordinates are inside the piece's own texture, destination coordinates inside
        // the whole graph. A piece 128 wide with SourceX 0 and DestX 256 is read from columns 0 to
        // 128 and written to 256 to 384, right edges exclusive.
        const RECT from{piece.SourceX, piece.SourceY, piece.SourceX + piece.Width,
                        piece.SourceY + piece.Height};
        const RECT place{piece.DestX, piece.DestY, piece.DestX + piece.Width, piece.DestY + piece.Height};
        Graphics_D3D11_BlitTextureRect(objects->Texture, objects->TextureSRV, &from, to, toView, &place, 0, 0,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       0);
    }
    return 0;
}

// What the shared pass setup needs from this back end: its number, how to get a work graph and how
// to join the pieces of a source.
const FILTERFRAMING Framing{Api, &WorkGraphOfKind, &AssemblePieces};

bool IsWorkGraph(int handle) {
    // Empty cache entries hold -1, so without this test a negative handle would be found in the
    // table.
    if (handle < 0) return false;
    const std::int32_t* first = &D3D11FilterWorkGraphs[0][0][0][0];
    // The four dimensions are scanned as one flat run of 2 * 18 * 18 * 2 = 1296 handles.
    const std::int32_t* last = first + sizeof D3D11FilterWorkGraphs / sizeof *first;
    return std::find(first, last, handle) != last;
}

// A plain point-sampled copy of a rectangle between two filter targets.
void CopyRect(int source, const RECT& from, int output, const RECT& to) {
    ID3D11Texture2D *sourceTexture = nullptr, *outputTexture = nullptr;
    ID3D11ShaderResourceView* sourceView = nullptr;
    ID3D11RenderTargetView* outputView = nullptr;
    // Failure is silent: with either side unreadable nothing is copied and the caller is not told.
    if (!ReadSource(source, &sourceTexture, &sourceView) || !ReadOutput(output, &outputTexture, &outputView))
        return;
    Graphics_D3D11_BlitTextureRect(sourceTexture, sourceView, &from, outputTexture, outputView, &to, 0, 0,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
}

int TextureSize(int handle, float* width, float* height) {
    int w = 0, h = 0;
    // Zero sizes count as failure because callers divide by the results to turn texels into
    // texture coordinates. On failure the outputs are left untouched.
    if (MeasureGraphTexture(handle, &w, &h) < 0 || w <= 0 || h <= 0) return -1;
    *width = static_cast<float>(w);
    *height = static_cast<float>(h);
    return 0;
}

} // namespace

// ---- Helpers ----

int Graphics_D3D11_LoadFilterShader(const char* name, int shaderType) {
    // Loads a shader by member name from the base shader pack. It is passed as a callback to the
    // shared acquisition functions, and gives -1 when the pack is not open, the name is null or
    // the member is not found.
    if (!D3D11ShaderPacks.BaseOpened || name == nullptr) return -1;
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    if (GetArchivePackMember(&D3D11ShaderPacks.Base3, name, &data, &size) != 0) return -1;
    return CreateShaderFromMemory(shaderType, data, static_cast<int>(size), 0, 0, 0);
}

int Graphics_D3D11_FilterWorkGraph(int floatFlag, int width, int height, int slot) {
    // Width and height are classed separately, so work graphs need not be square. A negative class
    // means the size cannot be served; that is logged like a failed creation.
    const int i = FilterSizeClass(width), j = FilterSizeClass(height);
    if (i < 0 || j < 0 || slot < 0 || slot > 1) {
        LogPrintfUTF16(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", width, height);
        return -1;
    }
    // Held by reference so that the code below updates the table itself. The two slots let two
    // work graphs of the same size and format exist side by side, for example when one pass reads
    // what another wrote.
    std::int32_t& entry = D3D11FilterWorkGraphs[floatFlag != 0 ? 1 : 0][i][j][slot];
    // A remembered handle is reused only while it still resolves to a graph. If the graph has been
    // deleted meanwhile, a new one is created and takes over the entry.
    if (entry >= 0 && LookupGraph(entry, 0) != nullptr) return entry;
    GRAPHSETUPOPTIONS settings{};
    InitWorkTextureSetupOptions(&settings, 32, 1);
    if (floatFlag != 0) settings.RenderTargetFloat = 1;
    // The graph gets the full power-of-two size and not the requested one: classes 9 and 8 give
    // 512x256. Callers therefore have to measure the texture when they need texel steps.
    const int graph = CreateBlankGraph(&settings, 1 << i, 1 << j, 0, 0, 0, 0, 0);
    if (graph < 0) {
        entry = -1;
        LogPrintfUTF16(u"作業用描画可能テクスチャの作成に失敗しました Size:%dx%d", 1 << i, 1 << j);
        return -1;
    }
    entry = graph;
    // The address of the table entry is handed over, which is sound because the table has static
    // storage and never moves.
    SetResLostFlag(graph, &entry);
    return graph;
}

// Source, output, shader and the optional textures are all resolved before anything is bound, so a
// return of -1 means that nothing was drawn and no binding was changed. The constants must already
// have been uploaded; this function only binds their buffer.
int Graphics_D3D11_FilterDrawPass(int shader, const GRAPHFILTER_INFO* info, int bilinear, int scale,
                                  int extraGraph, int extraDepth, const D3D11BLITVERTEX* vertices,
                                  int noiseGraph, int noiseWrap) {
    ID3D11Texture2D *source = nullptr, *output = nullptr, *second = nullptr, *third = nullptr;
    ID3D11ShaderResourceView *sourceView = nullptr, *secondView = nullptr, *thirdView = nullptr;
    ID3D11RenderTargetView* outputView = nullptr;
    if (!ReadSource(info->SourceHandle, &source, &sourceView)) return -1;
    if (!ReadOutput(info->DestHandle, &output, &outputView)) return -1;
    SHADERREC* record = LookupShader(shader, 0);
    // Type 1 is the pixel shader type here; the object is cast to ID3D11PixelShader just below, so
    // any other type has to be refused.
    if (record == nullptr || record->Type != 1 || record->PlatformData == nullptr) return -1;
    auto* pixel = static_cast<ID3D11PixelShader*>(Graphics_D3D11_ShaderHandleObject(record));
    if (pixel == nullptr) return -1;
    const RECT from = FilterPassSourceRect(info);
    // A scale of zero or less counts as 1, which also keeps the divisions valid. They drop the
    // remainder: a rectangle 101 wide at scale 2 gives 50 output columns.
    const int s = scale > 0 ? scale : 1;
    const int w = (from.right - from.left) / s, h = (from.bottom - from.top) / s;
    const RECT to{info->DestX, info->DestY, info->DestX + w, info->DestY + h};
    // The second texture: the blend graph of the blend form, or the pass's extra graph.
    RECT secondRect{};
    const int secondHandle = info->BlendFlag ? info->BlendGraph : extraGraph;
    // In the blend form a missing blend graph fails the pass, whereas a negative extra graph just
    // means there is no second texture.
    if (info->BlendFlag || extraGraph >= 0) {
        GRAPHREC* graph = LookupGraph(secondHandle, 0);
        if (graph == nullptr || graph->DrawPieceCount < 1 || GraphDrawPieces(graph)[0].Piece == nullptr)
            return -1;
        const GRAPHDRAWPIECE& piece = GraphDrawPieces(graph)[0];
        const GRAPH_TEXTURE_D3D11* objects = GraphTextureOf(piece.Piece);
        if (objects == nullptr) return -1;
        second = !info->BlendFlag && extraDepth ? objects->DepthTexture : objects->Texture;
        secondView = !info->BlendFlag && extraDepth ? objects->DepthSRV : objects->TextureSRV;
        if (second == nullptr || secondView == nullptr) return -1;
        // Without a position the whole piece of the second graph is used, whatever the size of the
        // source rectangle.
        if (info->BlendUsePosition == 0) {
            secondRect =
                RECT{piece.SourceX, piece.SourceY, piece.SourceX + piece.Width, piece.SourceY + piece.Height};
        } else {
            // Positions are relative to the graph, so the piece's place in its texture is added.
            // With BlendX 10, SourceX 0 and a source rectangle 64 wide, columns 10 to 74 are read;
            // with BlendUseRect set, BlendRight and BlendBottom give the far edges instead.
            const int x = info->BlendX + piece.SourceX, y = info->BlendY + piece.SourceY;
            secondRect =
                info->BlendUseRect == 0
                    ? RECT{x, y, x + (from.right - from.left), y + (from.bottom - from.top)}
                    : RECT{x, y, info->BlendRight + piece.SourceX, info->BlendBottom + piece.SourceY};
        }
    }
    if (noiseGraph >= 0) {
        GRAPHREC* graph = LookupGraph(noiseGraph, 0);
        // ReadSource alone would also accept a shadow map, so the graph lookup limits the third
        // texture to graphs.
        if (graph == nullptr || !ReadSource(noiseGraph, &third, &thirdView)) return -1;
    }
    D3D11_CONSTBUF_REC* constants = D3D11Cache.Standard[D3D11_CB_PS_FILTER];
    ID3D11Buffer* buffer = constants != nullptr ? constants->Buffer : nullptr;
    // The filter constants sit in pixel shader constant buffer slot 3. Going through the state
    // cache keeps its record of the bound buffers in step with the device.
    Graphics_D3D11_StateCache_SetPSConstBuffers(3, 1, &buffer);
    Graphics_D3D11_BlitTextureRect(source, sourceView, &from, output, outputView, &to, bilinear,
                                   info->OutputBlendMode == 1 ? 1 : 0, nullptr, pixel, second, secondView,
                                   second != nullptr ? &secondRect : nullptr, vertices, third, thirdView,
                                   static_cast<std::uint8_t>(noiseWrap != 0));
    return 0;
}

// ---- Framing ----

int Graphics_D3D11_FilterPrepare(GRAPHFILTER_INFO* info, const GRAPHFILTER_ARGS*) {
    info->PassCount = 1;
    info->SeparateOutput = 0;
    // Without shaders the software filter does the whole kind in its one pass (a second would blur twice).
    if (!info->BlendFlag && GraphSys.ShadersUsable == 1) {
        // The Gaussian blur is separable: pass 0 blurs along x and pass 1 along y. SSAO takes
        // three passes, matching the three branches of Graphics_D3D11_FilterSsao.
        if (info->Kind == GraphFilterGauss) info->PassCount = 2, info->SeparateOutput = 1;
        if (info->Kind == GraphFilterSsao) info->PassCount = 3, info->SeparateOutput = 1;
    }
    // A filter that also moves its pixels, for example from left 16 to DestX 0, asks for a
    // separate output even when it has one pass.
    if (info->SourceRect.left != info->DestX || info->SourceRect.top != info->DestY) info->SeparateOutput = 1;
    return 0;
}

int Graphics_D3D11_FilterPassSetup(GRAPHFILTER_INFO* info, int* currentSource, int* passOutput) {
    return FilterPassSetupFramed(Framing, info, currentSource, passOutput);
}

int Graphics_D3D11_FilterFinish(GRAPHFILTER_INFO* info, int lastOutput, int lastResult) {
    return FilterFinishFramed(info, lastOutput, lastResult);
}

// ---- The passes ----

int Graphics_D3D11_FilterBlend(GRAPHFILTER_INFO* info, int) {
    // The one ratio is repeated in all four components of the constant. The blend shaders lie in
    // the order of the kinds from FilterSlotBlend, and the second texture comes from the blend
    // fields of the info.
    const float ratio[4] = {info->BlendRatio, info->BlendRatio, info->BlendRatio, info->BlendRatio};
    PASSDRAW draw;
    draw.Bilinear = info->SamplingFlag;
    return RunSlotPass(info, FilterSlotBlend + info->Kind, ratio, 4, draw);
}

int Graphics_D3D11_FilterRgbaMix(GRAPHFILTER_INFO* info, int red, int green, int blue, int alpha,
                                 int premultiplied) {
    if (!D3D11HasDevice()) return -1;
    FILTERRGBAMIXCHOICE choice;
    ChooseFilterRgbaMix(red, green, blue, alpha, premultiplied, &choice);
    // A negative code index means the choice has no built-in shader code, and null with size 0 is
    // passed on.
    const SHADERCODE_SLOT* code = choice.Code >= 0 ? &D3D11RgbaMixShaderCode[choice.Code] : nullptr;
    int failed = 0;
    const int shader = AcquireFilterRgbaMixShader(
        Api, choice, &Graphics_D3D11_LoadFilterShader, code != nullptr ? code->Code : nullptr,
        code != nullptr ? static_cast<int>(code->Size) : 0, D3D11ShaderPacks.BaseOpened, &failed);
    if (failed) return -1;
    float selectors[4];
    // Adding a half puts each selector midway between whole numbers, 2 becoming 2.5, so a small
    // floating-point error cannot carry it across an integer boundary.
    for (int i = 0; i < 4; ++i) selectors[i] = static_cast<float>(choice.Selectors[i]) + 0.5f;
    WriteConstants(selectors, 4);
    // The swap works on a copy, because the caller's info has to keep its own source and blend
    // handles.
    GRAPHFILTER_INFO pass = *info;
    if (choice.Swap) std::swap(pass.SourceHandle, pass.BlendGraph);
    if (Graphics_D3D11_FilterDrawPass(shader, &pass, info->SamplingFlag, 1, -1, 0, nullptr, -1, 0) < 0)
        FilterNotePassUndrawn();
    return 0;
}

namespace {

// The quad of Bicubic and Lanczos3: the whole source texture over (0, 0)-(Wo, Ho), each set of
// texture coordinates shifted by its offset in texels.
void ResamplingQuad(float outWidth, float outHeight, float width, float height, const float (*offsets)[2],
                    int sets, D3D11BLITVERTEX* quad) {
    // Bit 0 of the corner selects right and bit 1 selects bottom, so the order is top left, top
    // right, bottom left, bottom right.
    for (int corner = 0; corner < 4; ++corner) {
        const float cu = static_cast<float>(corner & 1), cv = static_cast<float>(corner >> 1);
        D3D11BLITVERTEX& v = quad[corner];
        v = D3D11BLITVERTEX{};
        v.X = cu * outWidth;
        v.Y = cv * outHeight;
        FilterResamplingCoords(corner, width, height, offsets, sets, v.UV);
    }
}

} // namespace

int Graphics_D3D11_FilterBicubic(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    float w = 0, h = 0;
    // The size check comes before the constants since they divide by the width.
    if (!D3D11HasDevice() || TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    const float constants[4] = {w, h, 2.0f / w, 0.0f};
    D3D11BLITVERTEX quad[4];
    ResamplingQuad(static_cast<float>(outWidth), static_cast<float>(outHeight), w, h, FilterBicubicOffsets, 8,
                   quad);
    PASSDRAW draw;
    // The quad is a local array; the pointer stays valid because the pass is drawn before this
    // function returns.
    draw.Vertices = quad;
    return RunSlotPass(info, FilterSlotBicubic, constants, 4, draw);
}

int Graphics_D3D11_FilterLanczos3(GRAPHFILTER_INFO* info, int outWidth, int outHeight) {
    float w = 0, h = 0;
    if (!D3D11HasDevice() || TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    // The third value is one texel step here and two in the bicubic filter, and six coordinate
    // sets are used instead of eight.
    const float constants[4] = {w, h, 1.0f / w, 0.0f};
    D3D11BLITVERTEX quad[4];
    ResamplingQuad(static_cast<float>(outWidth), static_cast<float>(outHeight), w, h, FilterLanczos3Offsets,
                   6, quad);
    PASSDRAW draw;
    draw.Vertices = quad;
    return RunSlotPass(info, FilterSlotLanczos3, constants, 4, draw);
}

int Graphics_D3D11_FilterBrightClip(GRAPHFILTER_INFO* info, int compareType, float threshold, int fillFlag,
                                    const float* fillColor, int premultiplied) {
    float constants[12];
    FilterBrightClipConstants(threshold, fillColor, constants);
    const int slot = FilterBrightClipSlot(compareType, fillFlag, premultiplied);
    // Without a fill colour a clipped pixel keeps what the destination held. A work graph standing in
    // for the destination (a graph clipped in place, or one that cannot be drawn to) is given the
    // destination's pixels at the destination position first.
    if (fillFlag == 0 && D3D11HasDevice() && IsWorkGraph(info->DestHandle) && info->DestRecord != nullptr) {
        const RECT from = FilterPassSourceRect(info);
        const int dx = info->DestX, dy = info->DestY;
        // The copied area is the one the pass will cover, at the same position on both sides:
        // DestX 32 with a rectangle 64 wide copies columns 32 to 96. It has to happen before the
        // draw, which leaves the clipped pixels as they are.
        CopyGraphRectToGraph(info->DestRecord->Header.Handle, 0, 0, dx, dy, dx + (from.right - from.left),
                             dy + (from.bottom - from.top), dx, dy, info->DestHandle);
    }
    return RunSlotPass(info, slot, constants, 12);
}

int Graphics_D3D11_FilterBrightnessScale(GRAPHFILTER_INFO* info, int minimum, int maximum,
                                         int premultiplied) {
    // The span is at least 1, so equal or reversed limits cannot divide by zero. With 64 and 192
    // the constants are about 0.251 and 255 / 128, about 1.99.
    const int span = maximum > minimum ? maximum - minimum : 1;
    const float constants[4] = {static_cast<float>(minimum) / 255.0f, 255.0f / static_cast<float>(span), 0.0f,
                                0.0f};
    return RunSlotPass(info, FilterSlotBrightnessScale + (premultiplied ? 1 : 0), constants, 4);
}

int Graphics_D3D11_FilterDownScale(GRAPHFILTER_INFO* info, int scale) {
    if (!D3D11HasDevice()) return -1;
    // Only graphs are accepted as the source here, while the Gaussian blur also takes shadow maps.
    if (LookupGraph(info->SourceHandle, 0) == nullptr) return -1;
    float w = 0, h = 0;
    if (TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    const int form = scale == 2 ? 0 : (scale == 4 ? 1 : 2);
    float constants[32] = {};
    int count = 0;
    if (form == 1) {
        // With bilinear sampling, a tap one texel from the centre of a 4x4 block falls on the
        // corner shared by four texels and averages them, so four taps cover all 16.
        static constexpr int Four[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
        for (const auto& offset : Four) {
            constants[count++] = static_cast<float>(offset[0]) / w;
            constants[count++] = static_cast<float>(offset[1]) / h;
        }
    } else if (form == 2) {
        // The same idea for an 8x8 block: offsets -3, -1, 1 and 3 on both axes give 16 taps of 2x2
        // texels, 64 in all, and fill the 32 constants exactly.
        for (int y = -3; y <= 3; y += 2)
            for (int x = -3; x <= 3; x += 2) {
                constants[count++] = static_cast<float>(x) / w;
                constants[count++] = static_cast<float>(y) / h;
            }
    } else {
        // Two zero floats are uploaded: at half size a single bilinear tap at the block centre
        // already averages its 2x2 texels.
        count = 2;
    }
    PASSDRAW draw;
    draw.Bilinear = 1;
    draw.Scale = scale == 2 || scale == 4 || scale == 8 ? scale : 2;
    return RunSlotPass(info, FilterSlotDownScale + form, constants, count, draw);
}

int Graphics_D3D11_FilterFloatColorScale(GRAPHFILTER_INFO* info, const float* first, const float* second) {
    // Zero-initialised, so a null first or second vector is uploaded as four zeros.
    float constants[8] = {};
    if (first != nullptr) std::memcpy(constants, first, 4 * sizeof(float));
    if (second != nullptr) std::memcpy(constants + 4, second, 4 * sizeof(float));
    return RunSlotPass(info, FilterSlotFloatColorScale, constants, 8);
}

int Graphics_D3D11_FilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float, const float* weights) {
    if (!D3D11HasDevice()) return -1;
    if (LookupGraph(info->SourceHandle, 0) == nullptr && LookupShadowMap(info->SourceHandle, 0) == nullptr)
        return -1;
    float w = 0, h = 0;
    if (TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    // The three shader variants follow the slot in the order 8, 16, 32; a width other than 16 or
    // 32 uses the first.
    const int shader =
        AcquireFilterShader(Api, FilterSlotGauss + (pixelWidth == 16 ? 1 : (pixelWidth == 32 ? 2 : 0)),
                            &Graphics_D3D11_LoadFilterShader);
    if (shader < 0) return -1;
    // 0-15 the weights, 16-47 the sixteen offsets, 48-51 the texels the taps stay within (the pass
    // source's rectangle, as the software blur repeats its edge pixels).
    float constants[52] = {};
    if (weights != nullptr) std::memcpy(constants, weights, 16 * sizeof(float));
    const bool vertical = info->PassIndex == 1;
    for (int k = 0; k < 16; ++k) {
        // Tap 0 is the pixel itself. Tap k lies at 2k - 0.5 texels, so tap 1 is at 1.5, tap 2 at
        // 3.5 and tap 15 at 29.5: halfway between two texels, where one bilinear fetch averages
        // both. Dividing by w or h turns texels into texture coordinates, and the other axis stays
        // 0.
        const float offset = k == 0 ? 0.0f : 2.0f * static_cast<float>(k) - 0.5f;
        constants[16 + 2 * k] = vertical ? 0.0f : offset / w;
        constants[17 + 2 * k] = vertical ? offset / h : 0.0f;
    }
    const RECT from = FilterPassSourceRect(info);
    constants[48] = static_cast<float>(from.left);
    constants[49] = static_cast<float>(from.top);
    // The rectangle's right and bottom edges are exclusive, so the last texel a tap may use is one
    // less.
    constants[50] = static_cast<float>(from.right - 1);
    constants[51] = static_cast<float>(from.bottom - 1);
    PASSDRAW draw;
    draw.Bilinear = 1;
    // The result is not passed on: the shader was checked above, and an undrawn pass is noted
    // inside RunPass.
    RunPass(info, shader, constants, 52, draw);
    // Below the blurred rectangle, down to the texture's bottom, the source's last row.
    float outWidth = 0, outHeight = 0;
    const int bottom = info->DestY + (from.bottom - from.top);
    // Only after the horizontal pass, whose output is what the vertical pass reads. If 100 rows
    // were blurred into a texture 128 high at DestY 0, source row 99 is stretched over rows 100 to
    // 127, so stale work graph contents do not remain under the image.
    if (info->PassIndex == 0 && TextureSize(info->DestHandle, &outWidth, &outHeight) == 0 &&
        bottom != static_cast<int>(outHeight)) {
        const RECT row{from.left, from.bottom - 1, from.right, from.bottom};
        const RECT below{info->DestX, bottom, info->DestX + (from.right - from.left),
                         static_cast<int>(outHeight)};
        CopyRect(info->SourceHandle, row, info->DestHandle, below);
    }
    return 0;
}

int Graphics_D3D11_FilterGradientMap(GRAPHFILTER_INFO* info, int gradientGraph, int reverse,
                                     int premultiplied) {
    float constants[8];
    FilterGradientMapConstants(gradientGraph, constants);
    PASSDRAW draw;
    draw.Extra = gradientGraph;
    // Four variants follow the base slot: bit 0 for premultiplied alpha and bit 1 for the reversed
    // form, so both together give base + 3.
    return RunSlotPass(info, FilterSlotGradientMap + (premultiplied ? 1 : 0) + 2 * (reverse != 0 ? 1 : 0),
                       constants, 8, draw);
}

int Graphics_D3D11_FilterHsb(GRAPHFILTER_INFO* info, int type, float hueSixths, float saturation,
                             float brightness, int premultiplied) {
    float constants[12];
    FilterHsbConstants(hueSixths, saturation, brightness, constants);
    // Any type other than 1 uses form 0.
    const int form = type == 1 ? 1 : 0;
    return RunSlotPass(info, FilterSlotHsb + (premultiplied ? 1 : 0) + 2 * form, constants, 12);
}

int Graphics_D3D11_FilterInterpolatedAlpha(GRAPHFILTER_INFO* info) {
    // No constants are needed; null with a count of 0 leaves the buffer alone.
    return RunSlotPass(info, FilterSlotInterpolatedAlpha, nullptr, 0);
}

int Graphics_D3D11_FilterInvert(GRAPHFILTER_INFO* info, int premultiplied) {
    return RunSlotPass(info, FilterSlotInvert + (premultiplied ? 1 : 0), nullptr, 0);
}

int Graphics_D3D11_FilterLevel(GRAPHFILTER_INFO* info, float minimum, float maximum, float, float outMinimum,
                               float outMaximum, int premultiplied) {
    float constants[8];
    FilterLevelConstants(minimum, maximum, outMinimum, outMaximum, constants);
    PASSDRAW draw;
    draw.Bilinear = 1;
    // The shared shader handle table also stores this graph, at a slot of its own. It has to be in
    // place before the pass; a negative entry would draw without a second texture. The unnamed
    // float argument is not used here.
    draw.Extra = FilterShaderHandles[FilterSlotLevelGammaGraph];
    return RunSlotPass(info, FilterSlotLevel + (premultiplied ? 1 : 0), constants, 8, draw);
}

int Graphics_D3D11_FilterMono(GRAPHFILTER_INFO* info, float cb, float cr) {
    float constants[8];
    FilterMonoConstants(cb, cr, constants);
    return RunSlotPass(info, FilterSlotMono, constants, 8);
}

int Graphics_D3D11_FilterPremultipliedAlpha(GRAPHFILTER_INFO* info) {
    return RunSlotPass(info, FilterSlotPremultipliedAlpha, nullptr, 0);
}

int Graphics_D3D11_FilterReplacement(GRAPHFILTER_INFO* info, std::uint32_t target, std::uint32_t replacement,
                                     int premultiplied) {
    float constants[8];
    FilterReplacementConstants(target, replacement, constants);
    return RunSlotPass(info, FilterSlotReplacement + (premultiplied ? 1 : 0), constants, 8);
}

int Graphics_D3D11_FilterSsao(GRAPHFILTER_INFO* info, int depthGraph, float f1, float f2, float f3, float f4,
                              std::uint32_t colour, float mix, int mixGraph) {
    if (!D3D11HasDevice()) return -1;
    float w = 0, h = 0;
    if (TextureSize(info->SourceHandle, &w, &h) < 0) return -1;
    // The pass index is clamped to 0 to 2 because it is added to the slot and picks the branch
    // below.
    const int pass = info->PassIndex < 0 ? 0 : (info->PassIndex > 2 ? 2 : info->PassIndex);
    const int shader = AcquireFilterShader(Api, FilterSlotSsao + pass, &Graphics_D3D11_LoadFilterShader);
    if (shader < 0) return -1;
    PASSDRAW draw;
    if (pass == 0) {
        // Layout in floats: 0-7 the parameters, depth range and source size, 8-23 the projection,
        // 24-39 its inverse, 40-295 the sample kernel. The initialiser sets the first eight and
        // the rest start at zero.
        float constants[296] = {f1,
                                f2,
                                f3,
                                f4,
                                static_cast<float>(GraphTransforms.NearZ),
                                static_cast<float>(GraphTransforms.FarZ),
                                w,
                                h};
        const MAT4F& projection = GraphTransforms.ProjectionF;
        MAT4F inverse{};
        InvertMatrix(&inverse, &projection);
        for (int c = 0; c < 4; ++c)
            for (int r = 0; r < 4; ++r) {
                // The matrices are written transposed, each group of four floats holding one
                // column of m: m[3][2] lands at 8 + 4 * 2 + 3 = 19. Both loops must keep the same
                // order, or the projection and its inverse no longer match.
                constants[8 + 4 * c + r] = projection.m[r][c];
                constants[24 + 4 * c + r] = inverse.m[r][c];
            }
        // The kernel's 256 floats fill 40 to 295 exactly, which gives the count of 296.
        std::memcpy(constants + 40, SsaoSampleKernel, sizeof SsaoSampleKernel);
        draw.Extra = depthGraph;
        draw.ExtraDepth = 1;
        draw.Noise = GetSsaoNoiseGraph();
        draw.NoiseWrap = 1;
        return RunPass(info, shader, constants, 296, draw);
    }
    if (pass == 1) {
        // The second pass reads the depth texture again, now without noise, and takes the source
        // size from the second group of four constants.
        const float constants[8] = {0.1f, 0.0f, 0.0f, 0.0f, w, h, 0.0f, 0.0f};
        draw.Extra = depthGraph;
        draw.ExtraDepth = 1;
        return RunPass(info, shader, constants, 8, draw);
    }
    int red = 0, green = 0, blue = 0;
    UnpackScreenColor(colour, &red, &green, &blue);
    // Colour components go from 0-255 to 0-1, so 128 becomes about 0.502. The mix amount starts
    // the second group of four, and the mix graph is bound by its colour, not its depth.
    const float constants[8] = {static_cast<float>(red) / 255.0f,
                                static_cast<float>(green) / 255.0f,
                                static_cast<float>(blue) / 255.0f,
                                0.0f,
                                mix,
                                0.0f,
                                0.0f,
                                0.0f};
    draw.Extra = mixGraph;
    return RunPass(info, shader, constants, 8, draw);
}

int Graphics_D3D11_FilterTwoColor(GRAPHFILTER_INFO* info, float threshold, const float* lowColor,
                                  const float* highColor, int premultiplied) {
    float constants[12];
    FilterTwoColorConstants(threshold, lowColor, highColor, constants);
    return RunSlotPass(info, FilterSlotTwoColor + (premultiplied ? 1 : 0), constants, 12);
}

int Graphics_D3D11_FilterYuvToRgb(GRAPHFILTER_INFO* info, int uvGraph) {
    const bool rightHalfAlpha =
        info->Kind == GraphFilterY2uv2ToRgb_RRA || info->Kind == GraphFilterY2uv1ToRgb_RRA;
    // Bit 0 says that a separate UV graph is given and bit 1 that the kind is one of the two RRA
    // kinds, so a UV graph with an RRA kind uses base + 3.
    const int slot = FilterSlotYuvToRgb + (uvGraph >= 0 ? 1 : 0) + 2 * (rightHalfAlpha ? 1 : 0);
    float constants[4];
    // The helper decides how many constants this form needs, so its count is passed on instead of
    // a fixed 4.
    const int count = FilterYuvToRgbConstants(info, uvGraph, constants);
    PASSDRAW draw;
    draw.Extra = uvGraph;
    return RunSlotPass(info, slot, constants, count, draw);
}

} // namespace VaVor
