// The byte layout of resources, worked out once by the front for every executor.
#include "platform/d3d/D3DExecutor.h"

#include <limits>

namespace Win32::D3D {

// Computes mip counts and lays out the subresources of a resource one after another in a single
// run of bytes. BuildStorageLayout fills the list and total that executors share, and WholeRegion
// turns one entry into a box covering it. The mip count follows the largest side, halved until it
// is 1: 1920 x 1080 x 1 passes through 960, 480, 240, 120, 60, 30, 15, 7 and 3 to 1, giving 11
// levels.
UINT FullMipCount(UINT width, UINT height, UINT depth) {
    UINT largest = width > height ? width : height;
    if (depth > largest) largest = depth;
    UINT levels = 1;
    while (largest > 1) {
        largest >>= 1;
        ++levels;
    }
    return levels;
}

// The old layout is cleared first. After false the list may be partly filled and must not be used.
bool BuildStorageLayout(ResourceStorage& storage) {
    const ResourceShape& shape = storage.Shape;
    storage.Subresources.clear();
    storage.TotalBytes = 0;
    if (shape.Width == 0 || shape.Height == 0 || shape.Depth == 0 || shape.MipLevels == 0 ||
        shape.ArraySize == 0)
        return false;
    constexpr std::size_t Limit = std::size_t{1} << 40;
    // A buffer is one row of Width bytes and needs no format, so it is handled before the format
    // check.
    if (shape.Dimension == ResourceDimension::Buffer) {
        storage.Subresources.push_back({0, shape.Width, shape.Width, shape.Width, shape.Width, 1, 1, 1});
        storage.TotalBytes = shape.Width;
        return true;
    }
    if (storage.Format == nullptr) return false;
    const UINT block = storage.Format->BlockSize;
    const UINT blockBytes = storage.Format->BlockBytes;
    std::size_t offset = 0;
    // Slices outside, mips inside: subresource index = mip + slice * MipLevels, the Direct3D 11
    // order.
    for (UINT slice = 0; slice < shape.ArraySize; ++slice) {
        UINT w = shape.Width, h = shape.Height, d = shape.Depth;
        for (UINT mip = 0; mip < shape.MipLevels; ++mip) {
            // Partial blocks count as whole ones. For 5 x 5 texels with 1-texel blocks of 4 bytes,
            // a row is 20 bytes, padded to 32, and the level takes 160.
            const std::size_t blocksAcross = (static_cast<std::size_t>(w) + block - 1) / block;
            const std::size_t rows = (static_cast<std::size_t>(h) + block - 1) / block;
            // Rows are padded to 16 bytes, so that a caller who assumes tight rows is caught.
            const std::size_t rowPitch = (blocksAcross * blockBytes + 15) & ~static_cast<std::size_t>(15);
            const std::size_t depthPitch = rowPitch * rows;
            const std::size_t size = depthPitch * d;
            if (rowPitch > std::numeric_limits<UINT>::max() ||
                depthPitch > std::numeric_limits<UINT>::max() || size > Limit || offset > Limit)
                return false;
            storage.Subresources.push_back({offset, size, static_cast<UINT>(rowPitch),
                                            static_cast<UINT>(depthPitch), w, h, d, static_cast<UINT>(rows)});
            offset += size;
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
            d = d > 1 ? d / 2 : 1;
        }
    }
    storage.TotalBytes = offset;
    return offset <= Limit;
}

Region WholeRegion(const SubresourceLayout& layout) {
    return Region{0, 0, 0, layout.Width, layout.Height, layout.Depth};
}

} // namespace Win32::D3D
