// The interface between the device front and an executor. The front checks
// every call, keeps the objects and the bound state, and hands the executor
// what has an effect on contents: the storage of buffers, textures and
// surfaces, CPU access to it, copies, clears, draws and presents. The
// recording executor (RecordingExecutor.h) keeps the contents in memory; the
// GL executor carries the same calls out on OpenGL.
//
// Every resource of either interface is described by one ResourceStorage: its
// shape, format and the byte layout of each subresource (mip level of an
// array slice or cube face), which the front works out once. An executor may
// keep its own state in ResourceStorage::Exec and FrontObject::ExecState.
#pragma once

#include "platform/d3d/D3DCommon.h"
#include "platform/d3d/D3DFormats.h"
#include "platform/d3d/D3DFront.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Win32::D3D {

enum class ResourceDimension : std::uint8_t { Buffer, Texture2D, Texture3D, Cube, Surface };

struct ResourceShape {
    int Api = 11; // 11 (DXGI formats, D3D11 usage and bind flags) or 9 (D3DFORMAT, usage and pool)
    ResourceDimension Dimension = ResourceDimension::Buffer;
    UINT Width = 0, Height = 1, Depth = 1;
    UINT MipLevels = 1;
    UINT ArraySize = 1; // 6 for a cube
    UINT Format = 0;
    UINT SampleCount = 1, SampleQuality = 0;
    UINT Usage = 0;     // D3D11_USAGE, or the D3DUSAGE flags
    UINT BindFlags = 0; // D3D11_BIND flags; the D3DPOOL for Direct3D 9
    UINT CpuAccess = 0; // D3D11_CPU_ACCESS flags; 1 for a Direct3D 9 resource that the CPU may lock
    UINT Misc = 0;
};

struct SubresourceLayout {
    std::size_t Offset;
    std::size_t Size;
    UINT RowPitch;             // bytes from one row of pixels (or of 4 x 4 blocks) to the next
    UINT DepthPitch;           // bytes from one slice to the next
    UINT Width, Height, Depth; // in pixels
    UINT Rows;                 // rows of pixels or of blocks
};

struct ResourceStorage {
    ResourceShape Shape;
    const FormatInfo* Format = nullptr; // null for buffers
    std::vector<SubresourceLayout> Subresources;
    std::size_t TotalBytes = 0;
    std::uint32_t Serial = 0; // of the front object that owns the storage
    void* Exec = nullptr;     // the executor's own state
};

// Fills Subresources and TotalBytes from the shape; false when the shape makes no sense
// (a size of 0, a format without a table row, more bytes than an allocation can hold).
bool BuildStorageLayout(ResourceStorage& storage);
// The number of mip levels of a full chain for the size.
UINT FullMipCount(UINT width, UINT height, UINT depth);

// A box of pixels in one subresource: left, top, front inclusive; right, bottom, back exclusive.
struct Region {
    UINT Left = 0, Top = 0, Front = 0, Right = 0, Bottom = 0, Back = 1;
};
Region WholeRegion(const SubresourceLayout& layout);

enum class AccessMode : std::uint8_t { Read, Write, ReadWrite, WriteDiscard, WriteNoOverwrite };

struct MappedRegion {
    std::uint8_t* Data = nullptr;
    UINT RowPitch = 0;
    UINT DepthPitch = 0;
};

struct Context11State;
struct Device9State;

struct DrawCall {
    int Api = 11;
    const Context11State* State11 = nullptr;
    const Device9State* State9 = nullptr;
    UINT Topology = 0; // D3D11_PRIMITIVE_TOPOLOGY, or D3DPRIMITIVETYPE
    bool Indexed = false;
    UINT Count = 0;          // vertices, or indices when indexed
    UINT Start = 0;          // first vertex, or first index
    INT BaseVertex = 0;      // added to each index
    UINT PrimitiveCount = 0; // Direct3D 9
    // Direct3D 9 draws from the caller's memory (the ...UP draws); null otherwise.
    const void* UserVertices = nullptr;
    UINT UserStride = 0;
    const void* UserIndices = nullptr;
    UINT UserIndexFormat = 0;
    UINT MinIndex = 0, VertexCount = 0;
};

struct PresentCall {
    ResourceStorage* BackBuffer = nullptr;
    UINT BackBufferSubresource = 0;
    HWND Window = nullptr;
    const RECT* Source = nullptr; // null: the whole back buffer
    const RECT* Dest = nullptr;   // null: the whole window
    UINT SyncInterval = 0;
};

// How a triangle of a 2D draw takes its texels where the software renderer's fixed-point stepping
// decides them: pixel (x, y) of the render target shows the texel ((U >> 18) + OffsetX,
// (V >> 18) + OffsetY) of the texture it samples, with U = U0 + (x - X0) DuDx + (y - Y0) DuDy and
// V = V0 + (x - X0) DvDx + (y - Y0) DvDy in 32-bit wrapping arithmetic (>> keeps the sign), and
// only while U >> 18 lies in [Left, Right) and V >> 18 in [Top, Bottom); its other pixels are not
// drawn. With Filtered, a pixel that passes samples the texture at its interpolated coordinates
// instead (a filtered draw whose pixels are the software renderer's). The triangle is known by its corners as
// its vertices carry them: x, y, u, v of each of the three, in the order drawn.
struct TexelStepping {
    std::int32_t X0, Y0, U0, V0, DuDx, DuDy, DvDx, DvDy;
    std::int32_t Left, Right, Top, Bottom, OffsetX, OffsetY;
    bool Filtered;
};
using TriangleCorners = std::array<float, 12>;

class Executor {
public:
    virtual ~Executor() = default;
    virtual const char* Name() const = 0;
    // What draws, as the adapters describe themselves (empty: the device profile's description).
    virtual std::string AdapterName() const { return {}; }

    // Storage for a new resource, filled from the initial data of each subresource (data[i] for
    // subresource i, with its row and slice pitch) or zeroed without. False: out of memory.
    struct InitialData {
        const void* Data;
        UINT RowPitch;
        UINT SlicePitch;
    };
    virtual bool CreateStorage(ResourceStorage& resource, const InitialData* data, UINT dataCount) = 0;
    virtual void DestroyStorage(ResourceStorage& resource) = 0;

    // CPU access to one whole subresource, until EndAccess (which uploads what was written).
    virtual bool BeginAccess(ResourceStorage& resource, UINT subresource, AccessMode mode,
                             MappedRegion* out) = 0;
    virtual void EndAccess(ResourceStorage& resource, UINT subresource, AccessMode mode) = 0;

    // Writes the caller's rows into a region of a subresource.
    virtual void Write(ResourceStorage& dest, UINT subresource, const Region& region, const void* data,
                       UINT rowPitch, UINT depthPitch) = 0;
    // Copies a region of equal size; both formats have the same bytes per pixel.
    virtual void Copy(ResourceStorage& dest, UINT destSubresource, UINT x, UINT y, UINT z,
                      ResourceStorage& source, UINT sourceSubresource, const Region& region) = 0;
    // Collapses a multisampled subresource into a plain one of the same size.
    virtual void Resolve(ResourceStorage& dest, UINT destSubresource, ResourceStorage& source,
                         UINT sourceSubresource) = 0;
    // Copies a region into a region of another size; filter is a D3DTEXTUREFILTERTYPE.
    virtual void Stretch(ResourceStorage& dest, UINT destSubresource, const Region& destRegion,
                         ResourceStorage& source, UINT sourceSubresource, const Region& sourceRegion,
                         UINT filter) = 0;
    // Fills a region with a colour, written in the given format (a view's format may differ
    // from the storage's); and the same for depth and stencil.
    virtual void Fill(ResourceStorage& dest, UINT subresource, const Region& region, const FormatInfo& format,
                      const float rgba[4]) = 0;
    virtual void FillDepthStencil(ResourceStorage& dest, UINT subresource, const Region& region,
                                  const FormatInfo& format, bool depth, float depthValue, bool stencil,
                                  UINT stencilValue) = 0;

    virtual void Draw(const DrawCall& call) = 0;
    virtual void Present(const PresentCall& call) = 0;
    // The texel stepping of a triangle just appended to a vertex batch, for the next draw: that draw
    // takes the steppings of its own triangles and drops the rest, and a present drops any left
    // (TexelSteppings.h). An executor that interpolates texture coordinates as they are may leave it
    // aside.
    virtual void NoteTexelStepping(const TriangleCorners& corners, const TexelStepping& stepping) {}

    // Objects other than resources (views, states, shaders, layouts, declarations): created and
    // gone, so that an executor can make and drop its own counterparts.
    virtual void ObjectCreated(FrontObject& object) {}
    virtual void ObjectDestroyed(FrontObject& object) {}
};

} // namespace Win32::D3D
