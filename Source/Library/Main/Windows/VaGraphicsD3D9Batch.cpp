// The Direct3D 9 vertex batch and vertex declarations: draw bodies append their
// vertices to one of four system-memory buffers, and one user-pointer draw hands
// the batch to the device when a state changes, the vertex kind or primitive
// type changes, the buffer is full, or the graphics core flushes. The twelve
// vertex-format declarations and the 54 model declarations are made with the
// device and released with it.
#include "Windows/VaGraphicsD3D9.h"

#include "VaASyncLoad.h"
#include "VaImage.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsApiMainThread.h"
#include "Windows/VaSystemWin.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

#include <cstring>
#include <vector>

namespace VaVor {

using namespace Win32;
using namespace D3D9Num;

// Types 0-4: 2D untextured, 2D one texture, 2D two coordinate sets, 3D untextured, 3D one texture.
const int D3D9BatchStride[5] = {20, 28, 40, 16, 24};
// Each capacity times its stride stays within 65536 bytes: 2340 * 28 = 65520, 1638 * 40 = 65520
// and 4096 * 16 = 65536. The three tables are indexed by the same type number, so an entry changed
// in one has to be checked against the others.
const int D3D9BatchCapacity[5] = {3225, 2340, 1638, 4096, 2730};
// These ids index D3D9VertexFormatFvf and match the cases of FormatDeclaration. Type 4 maps to id
// 6, whose FVF 0x142 is position, diffuse and one coordinate pair: 12 + 4 + 8 = 24 bytes, the
// stride of type 4.
const int D3D9BatchFormatId[5] = {1, 2, 3, 5, 6};
const DWORD D3D9VertexFormatFvf[12] = {0x144, 0x44,  0x144, 0x2C4, 0x2C4, 0x42,
                                       0x142, 0x2D2, 0x2D2, 0x844, 0,     0};

namespace {

// Row 0 gives types 0 to 2 and row 1 gives 3 and 4. Row 1 with column 2 would give 5, past the end
// of the five-entry tables, which is why BatchReserve refuses that pair.
int BatchType() {
    return D3D9StateCache.BatchRow * 3 + D3D9StateCache.BatchColumn;
}

} // namespace

// Integer division drops vertices that do not complete a primitive: 7 vertices of a triangle list
// give 2 triangles. Strips and fans can give zero or less, as 2 - 2 = 0, so the caller has to test
// the result before passing it on as unsigned.
int Graphics_D3D9_PrimitiveCount(int primitive, int n) {
    switch (primitive) {
    case D3DPT_POINTLIST:
        return n;
    case D3DPT_LINELIST:
        return n / 2;
    case D3DPT_LINESTRIP:
        return n - 1;
    case D3DPT_TRIANGLELIST:
        return n / 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return n - 2;
    default:
        return 0;
    }
}

namespace {

// The batch drawn with one user-pointer call, unless the blend set-up suppressed it. Too few
// vertices for one primitive draw nothing: a strip of one vertex would count -1 primitives.
void DrawBatch() {
    // A suppressed batch is discarded, not postponed, because the callers set BatchCount to zero
    // after this returns.
    if (D3D9StateCache.BatchSuppressed) return;
    // Type, buffer and stride are worked out from the current row and column, not from those in
    // force when the vertices were written. Neither may change while vertices are waiting, or the
    // draw would read the wrong buffer.
    const int type = BatchType();
    const int count = Graphics_D3D9_PrimitiveCount(D3D9StateCache.BatchPrimitive, D3D9StateCache.BatchCount);
    if (count <= 0) return;
    Graphics_D3D9_SelectVertexProcessing(D3D9BatchFormatId[type]);
    // Direct3D 9 is finished with user-pointer vertex data when the draw returns, so the same
    // buffer can be refilled from its start straight away.
    D3D9Dev_DrawPrimitiveUP(static_cast<D3DPRIMITIVETYPE>(D3D9StateCache.BatchPrimitive),
                            static_cast<UINT>(count),
                            D3D9StateCache.BatchBuffers[D3D9StateCache.BatchRow][D3D9StateCache.BatchColumn],
                            static_cast<UINT>(D3D9BatchStride[type]));
    ++GraphSys.DrawCalls;
}

// ---- Declarations ----

using Element = D3DVERTEXELEMENT9;

// All elements read from stream 0 with the default method. The offset is in bytes from the start
// of the vertex.
Element Make(int offset, BYTE type, BYTE usage, BYTE index) {
    return Element{0, static_cast<WORD>(offset), type, 0, usage, index};
}

// The create call receives no element count and reads up to this terminator, so both builders must
// append it last.
constexpr Element DeclEnd{0xFF, 0, DECLTYPE_UNUSED, 0, 0, 0};

// Builds a packed layout in which each element starts where the one before it ended. With no
// tangent, skinning 1 and one coordinate set, the normal starts at 12 + 4 + 16 = 32, the colours
// at 44 and 48, the coordinates at 52, and the vertex is 68 bytes long.
std::vector<Element> ModelDeclaration(int tangent, int skinning, int sets) {
    std::vector<Element> elements;
    int offset = 0;
    // The order of the add calls is the memory order of the vertex, so moving one shifts the
    // offsets of those after it. The size must agree with the type, since nothing derives one from
    // the other.
    const auto add = [&](BYTE type, BYTE usage, BYTE index, int size) {
        elements.push_back(Make(offset, type, usage, index));
        offset += size;
    };
    add(DECLTYPE_FLOAT3, DECLUSAGE_POSITION, 0, 12);
    if (skinning == 1) {
        add(DECLTYPE_UBYTE4, DECLUSAGE_BLENDINDICES, 0, 4);
        add(DECLTYPE_FLOAT4, DECLUSAGE_BLENDWEIGHT, 0, 16);
    } else if (skinning == 2) {
        // Both index groups come before both weight groups: indices at 12 and 16, weights at 20
        // and 36.
        add(DECLTYPE_UBYTE4, DECLUSAGE_BLENDINDICES, 0, 4);
        add(DECLTYPE_UBYTE4, DECLUSAGE_BLENDINDICES, 1, 4);
        add(DECLTYPE_FLOAT4, DECLUSAGE_BLENDWEIGHT, 0, 16);
        add(DECLTYPE_FLOAT4, DECLUSAGE_BLENDWEIGHT, 1, 16);
    }
    if (tangent) {
        add(DECLTYPE_FLOAT3, DECLUSAGE_TANGENT, 0, 12);
        add(DECLTYPE_FLOAT3, DECLUSAGE_BINORMAL, 0, 12);
    }
    add(DECLTYPE_FLOAT3, DECLUSAGE_NORMAL, 0, 12);
    add(DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0, 4);
    add(DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 1, 4);
    // Each set takes four floats, unlike the two-float sets of FormatDeclaration. Zero sets add
    // nothing, and eight use indices 0 to 7.
    for (int n = 0; n < sets; ++n) add(DECLTYPE_FLOAT4, DECLUSAGE_TEXCOORD, static_cast<BYTE>(n), 16);
    elements.push_back(DeclEnd);
    return elements;
}

// Offsets are written by hand here, so a new element means recomputing those behind it. An id
// outside 0 to 11 yields the terminator alone.
std::vector<Element> FormatDeclaration(int id) {
    const Element position4 = Make(0, DECLTYPE_FLOAT4, DECLUSAGE_POSITION, 0);
    const Element position3 = Make(0, DECLTYPE_FLOAT3, DECLUSAGE_POSITION, 0);
    std::vector<Element> e;
    switch (id) {
    case 0:
    case 2:
        e = {position4, Make(16, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0),
             Make(20, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 0)};
        break;
    case 1:
        e = {position4, Make(16, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0)};
        break;
    case 3:
    case 4:
        // The last pair starts at 32 and ends at 40, the stride of batch type 2. The second colour
        // at offset 20 is the field that PrefillBatchBuffers sets to white.
        e = {position4, Make(16, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0),
             Make(20, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 1),
             Make(24, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 0),
             Make(32, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 1)};
        break;
    case 5:
        e = {position3, Make(12, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0)};
        break;
    case 6:
        e = {position3, Make(12, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0),
             Make(16, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 0)};
        break;
    case 7:
    case 10:
        e = {position3,
             Make(12, DECLTYPE_FLOAT3, DECLUSAGE_NORMAL, 0),
             Make(24, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0),
             Make(28, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 1),
             Make(32, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 0),
             Make(40, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 1)};
        break;
    case 8:
    case 11:
        // The second position element has four floats, so the normal starts at 12 + 16 = 28. The
        // whole vertex is 80 + 8 = 88 bytes.
        e = {position3,
             Make(12, DECLTYPE_FLOAT4, DECLUSAGE_POSITION, 1),
             Make(28, DECLTYPE_FLOAT3, DECLUSAGE_NORMAL, 0),
             Make(40, DECLTYPE_FLOAT3, DECLUSAGE_TANGENT, 0),
             Make(52, DECLTYPE_FLOAT3, DECLUSAGE_BINORMAL, 0),
             Make(64, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0),
             Make(68, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 1),
             Make(72, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 0),
             Make(80, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, 1)};
        break;
    case 9:
        e = {position4, Make(16, DECLTYPE_D3DCOLOR, DECLUSAGE_COLOR, 0)};
        // Eight coordinate pairs follow the colour; the last starts at 20 + 8 * 7 = 76, which
        // makes the vertex 84 bytes.
        for (int n = 0; n < 8; ++n)
            e.push_back(Make(20 + 8 * n, DECLTYPE_FLOAT2, DECLUSAGE_TEXCOORD, static_cast<BYTE>(n)));
        break;
    default:
        break;
    }
    e.push_back(DeclEnd);
    return e;
}

} // namespace

// ---- Flush ----

int Graphics_D3D9_FlushVertexBatch(int loaderThread) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_FlushVertexBatch);
    if (loaderThread) {
        MAINTHREAD_REQUEST request{};
        // The request function calls the flush again with loaderThread 0, so it takes the direct
        // path instead of making another request.
        request.Function = &Graphics_D3D9_FlushVertexBatch_Request;
        return RunOnMainThread(&request);
    }
    if (!D3D9Dev_IsCreated()) return -1;
    // While the library is ending the waiting vertices are dropped, but the count and pointer
    // below are still reset.
    if (D3D9StateCache.BatchCount != 0 && !IsLibEnding()) {
        // Direct3D 9 accepts draw calls only between BeginScene and EndScene, so the scene must be
        // open before DrawBatch.
        if (!D3D9StateCache.SceneOpen) Graphics_D3D9_EnsureBeginScene();
        DrawBatch();
    }
    D3D9StateCache.BatchCount = 0;
    // BatchReserve can return this pointer without comparing it with the buffer table. Code that
    // changes the row or column must therefore bring the pointer into step as well.
    D3D9StateCache.BatchWritePointer =
        D3D9StateCache.BatchBuffers[D3D9StateCache.BatchRow][D3D9StateCache.BatchColumn];
    return 0;
}

int Graphics_D3D9_FlushVertexBatch_Request(MAINTHREAD_REQUEST*) {
    return Graphics_D3D9_FlushVertexBatch(0);
}

// ---- Append protocol ----

D3DCOLOR Graphics_D3D9_BatchVertexColour(unsigned int screenColour) {
    // Each channel is scaled by the matching channel of BatchColour and rounded down: 200 with a
    // batch value of 128 gives 200 * 128 / 255 = 100. Alpha comes from BatchColour alone.
    int r = 0, g = 0, b = 0;
    UnpackScreenColor(screenColour, &r, &g, &b);
    const D3DCOLOR batch = D3D9StateCache.BatchColour;
    const unsigned red = static_cast<unsigned>(r) * ((batch >> 16) & 0xFFu) / 255u;
    const unsigned green = static_cast<unsigned>(g) * ((batch >> 8) & 0xFFu) / 255u;
    const unsigned blue = static_cast<unsigned>(b) * (batch & 0xFFu) / 255u;
    return (batch & 0xFF000000u) | red << 16 | green << 8 | blue;
}

// Returns room for count vertices, or null when the request cannot be met. Nothing is counted
// until BatchCommit, so a caller writes the vertices and then commits them before reserving again.
std::uint8_t* Graphics_D3D9_BatchReserve(int count, int row, int primitive) {
    if (!D3D9Dev_IsCreated() || count <= 0 || row < 0 || row > 1) return nullptr;
    // A model draw still pending was asked for earlier, so it goes out before these vertices join
    // the batch.
    FlushPendingModelDraw();
    // The test for more than 4 must stay first, because it keeps the capacity table from being
    // read at index 5. The capacity itself is refused too: type 2 takes at most 1637 vertices at
    // once.
    const int wanted = row * 3 + D3D9StateCache.BatchColumn;
    // A 3D row has no two-coordinate buffer; a column the row does not have cannot be filled.
    if (wanted > 4 || D3D9StateCache.BatchBuffers[row][D3D9StateCache.BatchColumn] == nullptr ||
        count >= D3D9BatchCapacity[wanted])
        return nullptr;
    // The comparison is strict, so a batch never quite fills its buffer: 2724 waiting vertices
    // plus 6 make 2730, and type 4 draws first.
    if (D3D9StateCache.BatchRow == row && D3D9StateCache.BatchPrimitive == primitive &&
        D3D9StateCache.BatchCount + count < D3D9BatchCapacity[BatchType()])
        return D3D9StateCache.BatchWritePointer;
    // The old batch must be drawn before row and primitive are overwritten, because DrawBatch
    // reads both.
    if (D3D9StateCache.BatchCount != 0) DrawBatch();
    D3D9StateCache.BatchCount = 0;
    D3D9StateCache.BatchRow = row;
    D3D9StateCache.BatchPrimitive = primitive;
    D3D9StateCache.BatchWritePointer = D3D9StateCache.BatchBuffers[row][D3D9StateCache.BatchColumn];
    return D3D9StateCache.BatchWritePointer;
}

// The count must not exceed what was reserved, as no limit is checked here. Six vertices of type 1
// move the pointer by 6 * 28 = 168 bytes.
void Graphics_D3D9_BatchCommit(int count) {
    D3D9StateCache.BatchWritePointer += static_cast<std::ptrdiff_t>(count) * D3D9BatchStride[BatchType()];
    D3D9StateCache.BatchCount += count;
}

// Sets up the buffer table and writes the constant fields of the 2D vertices once, so code
// appending them can leave z, rhw and the second colour alone. The 3D buffer gets no such fill:
// its two columns share it with strides of 16 and 24, and offset 8 holds a real z.
void Graphics_D3D9_PrefillBatchBuffers() {
    D3D9StateCache.BatchBuffers[0][0] = D3D9StateCache.Buffer20;
    D3D9StateCache.BatchBuffers[0][1] = D3D9StateCache.Buffer28;
    D3D9StateCache.BatchBuffers[0][2] = D3D9StateCache.Buffer40;
    D3D9StateCache.BatchBuffers[1][0] = D3D9StateCache.Buffer3D;
    D3D9StateCache.BatchBuffers[1][1] = D3D9StateCache.Buffer3D;
    D3D9StateCache.BatchBuffers[1][2] = nullptr;
    const float z = 0.0f, rhw = 1.0f;
    const D3DCOLOR specular = 0xFFFFFFFFu;
    const struct {
        std::uint8_t* Buffer;
        int Bytes, Stride;
    } buffers[] = {{D3D9StateCache.Buffer20, D3D9Batch20Bytes, 20},
                   {D3D9StateCache.Buffer28, D3D9BatchBufferBytes, 28},
                   {D3D9StateCache.Buffer40, D3D9BatchBufferBytes, 40}};
    // Only whole vertices are filled; leftover bytes shorter than a stride stay untouched.
    for (const auto& b : buffers)
        for (int at = 0; at + b.Stride <= b.Bytes; at += b.Stride) {
            std::memcpy(b.Buffer + at + 8, &z, sizeof z);
            std::memcpy(b.Buffer + at + 12, &rhw, sizeof rhw);
            if (b.Stride == 40) std::memcpy(b.Buffer + at + 20, &specular, sizeof specular);
        }
}

// ---- Declarations ----

int Graphics_D3D9_CreateVertexDecls() {
    // Existing declarations are released first, since the loops below overwrite the slots without
    // looking at them.
    Graphics_D3D9_ReleaseVertexDecls();
    for (int t = 0; t < 2; ++t)
        for (int s = 0; s < 3; ++s)
            for (int n = 0; n < 9; ++n) {
                const std::vector<Element> elements = ModelDeclaration(t, s, n);
                IDirect3DVertexDeclaration9*& slot = D3D9StateCache.ModelVertexDecls[t][s][n];
                // A refused layout leaves a null slot and the loop goes on. The function returns 0
                // even then, so the slot itself shows whether a declaration exists.
                if (D3D9Dev_CreateVertexDeclaration(elements.data(), &slot) != D3D_OK) slot = nullptr;
            }
    for (int id = 0; id < 12; ++id) {
        const std::vector<Element> elements = FormatDeclaration(id);
        IDirect3DVertexDeclaration9*& slot = D3D9StateCache.VertexFormatDecls[id];
        if (D3D9Dev_CreateVertexDeclaration(elements.data(), &slot) != D3D_OK) slot = nullptr;
    }
    return 0;
}

int Graphics_D3D9_ReleaseVertexDecls() {
    // Without a device the slots are left exactly as they are.
    if (!D3D9Dev_IsCreated()) return 0;
    // Both shader resets run while the declarations still exist; the releases follow.
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    for (auto& byTangent : D3D9StateCache.ModelVertexDecls)
        for (auto& bySkinning : byTangent)
            for (IDirect3DVertexDeclaration9*& declaration : bySkinning)
                ComObject_ReleaseAndClear(declaration);
    for (IDirect3DVertexDeclaration9*& declaration : D3D9StateCache.VertexFormatDecls)
        ComObject_ReleaseAndClear(declaration);
    return 0;
}

} // namespace VaVor
