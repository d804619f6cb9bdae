// The recording executor: contents in memory, draws counted.
#include "platform/d3d/RecordingExecutor.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Win32::D3D {

namespace {

// All subresources of one storage share this single buffer, each starting at its layout's Offset.
// CreateStorage hangs it on the resource's Exec pointer and DestroyStorage deletes it. A null Exec
// means the resource has no contents, and the methods check for that before they touch bytes.
struct Contents {
    std::vector<std::uint8_t> Bytes;
};

// The cast is unchecked: Exec must be null or hold what CreateStorage put there.
Contents* ContentsOf(ResourceStorage& resource) {
    return static_cast<Contents*>(resource.Exec);
}

// Bytes per pixel of a storage (per block for block formats, 1 for buffers) and its block size.
UINT UnitBytes(const ResourceStorage& resource) {
    // A storage without a format is addressed byte by byte, so its x coordinates and region widths
    // count bytes.
    return resource.Format != nullptr ? resource.Format->BlockBytes : 1;
}
UINT UnitSize(const ResourceStorage& resource) {
    return resource.Format != nullptr ? resource.Format->BlockSize : 1;
}

// Takes x and y in pixels and rounds them down to the unit that holds them. With 4x4 blocks of 8
// bytes, x = 8 and y = 4 give one RowPitch plus 2 * 8 bytes past the start of the slice. Nothing
// is range-checked, so callers must pass an existing subresource, coordinates inside it and a
// resource that has contents.
std::uint8_t* At(ResourceStorage& resource, UINT subresource, UINT x, UINT y, UINT z) {
    const SubresourceLayout& layout = resource.Subresources[subresource];
    const UINT unit = UnitSize(resource);
    return ContentsOf(resource)->Bytes.data() + layout.Offset +
           static_cast<std::size_t>(z) * layout.DepthPitch +
           static_cast<std::size_t>(y / unit) * layout.RowPitch +
           static_cast<std::size_t>(x / unit) * UnitBytes(resource);
}

// The region's rows in units (pixels or blocks) and its row bytes.
void RegionUnits(const ResourceStorage& resource, const Region& region, UINT* rows, std::size_t* rowBytes) {
    const UINT unit = UnitSize(resource);
    // Rounds up so that a partly covered block counts whole: 6 pixels across 4-pixel blocks give
    // (6 + 3) / 4 = 2 blocks.
    const UINT across = (region.Right - region.Left + unit - 1) / unit;
    *rows = (region.Bottom - region.Top + unit - 1) / unit;
    *rowBytes = static_cast<std::size_t>(across) * UnitBytes(resource);
}

// The pixels across a region (none when it is empty or reversed).
std::size_t Across(const Region& region) {
    // The edges are unsigned, so a plain subtraction on a reversed region would wrap to a huge
    // count.
    return region.Right > region.Left ? region.Right - region.Left : 0;
}

// Writes `count` copies of a pixel of `bytes` bytes from `row` on: the first pixel, then what is
// written so far copied after itself, so that a row costs a few block copies.
void FillRow(std::uint8_t* row, std::size_t count, const std::uint8_t* pixel, std::size_t bytes) {
    // Without this the first memcpy would write one pixel even for an empty row.
    if (count == 0) return;
    std::memcpy(row, pixel, bytes);
    const std::size_t total = count * bytes;
    // The filled part doubles each time and the last copy is cut to what remains. Five 4-byte
    // pixels make 20 bytes, filled up to 4, 8, 16 and then 20. Source and target never overlap,
    // because at most `done` bytes are copied to `row + done`.
    for (std::size_t done = bytes; done < total; done *= 2)
        std::memcpy(row + done, row, std::min(done, total - done));
}

} // namespace

RecordingExecutor& TheRecordingExecutor() {
    // Built on the first call; every caller shares this one object and therefore its noted
    // steppings.
    static RecordingExecutor executor;
    return executor;
}

std::uint8_t* RecordingExecutor::Bytes(ResourceStorage& resource) {
    Contents* contents = ContentsOf(resource);
    return contents != nullptr ? contents->Bytes.data() : nullptr;
}

bool RecordingExecutor::CreateStorage(ResourceStorage& resource, const InitialData* data, UINT dataCount) {
    // Both allocations report failure as false, and Exec is assigned only once both have
    // succeeded.
    auto* contents = new (std::nothrow) Contents;
    if (contents == nullptr) return false;
    try {
        // Subresources that get no initial data read back as zeros.
        contents->Bytes.assign(resource.TotalBytes, 0);
    } catch (const std::bad_alloc&) {
        delete contents;
        return false;
    }
    // Must come before the loop: Write finds the buffer through Exec and does nothing while it is
    // null.
    resource.Exec = contents;
    for (UINT i = 0; data != nullptr && i < dataCount && i < resource.Subresources.size(); ++i) {
        if (data[i].Data == nullptr) continue;
        const SubresourceLayout& layout = resource.Subresources[i];
        // A pitch of 0 stands for the storage's own pitch, so such data must be laid out like the
        // subresource.
        Write(resource, i, WholeRegion(layout), data[i].Data,
              data[i].RowPitch != 0 ? data[i].RowPitch : layout.RowPitch,
              data[i].SlicePitch != 0 ? data[i].SlicePitch : layout.DepthPitch);
    }
    return true;
}

void RecordingExecutor::DestroyStorage(ResourceStorage& resource) {
    delete ContentsOf(resource);
    // Clearing the pointer makes a second destroy harmless and lets the other methods see that the
    // contents are gone.
    resource.Exec = nullptr;
}

bool RecordingExecutor::BeginAccess(ResourceStorage& resource, UINT subresource, AccessMode mode,
                                    MappedRegion* out) {
    Contents* contents = ContentsOf(resource);
    if (contents == nullptr || subresource >= resource.Subresources.size()) return false;
    const SubresourceLayout& layout = resource.Subresources[subresource];
    // The caller gets a pointer straight into the storage, so its writes take effect at once and
    // EndAccess has nothing to copy back.
    std::uint8_t* data = contents->Bytes.data() + layout.Offset;
    // Discarded contents are gone: a caller that reads them back sees a pattern, not old pixels.
    if (mode == AccessMode::WriteDiscard) std::memset(data, 0xCD, layout.Size);
    out->Data = data;
    out->RowPitch = layout.RowPitch;
    out->DepthPitch = layout.DepthPitch;
    return true;
}

void RecordingExecutor::EndAccess(ResourceStorage&, UINT, AccessMode) {}

void RecordingExecutor::Write(ResourceStorage& dest, UINT subresource, const Region& region, const void* data,
                              UINT rowPitch, UINT depthPitch) {
    if (ContentsOf(dest) == nullptr || data == nullptr) return;
    UINT rows = 0;
    std::size_t rowBytes = 0;
    RegionUnits(dest, region, &rows, &rowBytes);
    const auto* from = static_cast<const std::uint8_t*>(data);
    // `data` begins at the region's corner, so source offsets count from Front and from row 0.
    // Rows step in units while At expects pixels, hence the multiplication by UnitSize.
    for (UINT z = region.Front; z < region.Back; ++z)
        for (UINT row = 0; row < rows; ++row)
            std::memcpy(At(dest, subresource, region.Left, region.Top + row * UnitSize(dest), z),
                        from + static_cast<std::size_t>(z - region.Front) * depthPitch +
                            static_cast<std::size_t>(row) * rowPitch,
                        rowBytes);
}

void RecordingExecutor::Copy(ResourceStorage& dest, UINT destSubresource, UINT x, UINT y, UINT z,
                             ResourceStorage& source, UINT sourceSubresource, const Region& region) {
    if (ContentsOf(dest) == nullptr || ContentsOf(source) == nullptr) return;
    UINT rows = 0;
    std::size_t rowBytes = 0;
    // Rows and row bytes are measured in the source's units, and each side then steps by its own
    // unit size. An 8-pixel-high region of 4x4 blocks is two rows, which land at y and y + 1 in a
    // destination with a block size of 1.
    RegionUnits(source, region, &rows, &rowBytes);
    for (UINT slice = 0; slice < region.Back - region.Front; ++slice)
        for (UINT row = 0; row < rows; ++row)
            std::memmove(At(dest, destSubresource, x, y + row * UnitSize(dest), z + slice),
                         At(source, sourceSubresource, region.Left, region.Top + row * UnitSize(source),
                            region.Front + slice),
                         rowBytes);
}

// The source subresource must exist, since its layout is read before Copy checks for contents.
void RecordingExecutor::Resolve(ResourceStorage& dest, UINT destSubresource, ResourceStorage& source,
                                UINT sourceSubresource) {
    // Multisampled storage keeps one sample per pixel here: resolving is a copy.
    Copy(dest, destSubresource, 0, 0, 0, source, sourceSubresource,
         WholeRegion(source.Subresources[sourceSubresource]));
}

void RecordingExecutor::Stretch(ResourceStorage& dest, UINT destSubresource, const Region& destRegion,
                                ResourceStorage& source, UINT sourceSubresource, const Region& sourceRegion,
                                UINT) {
    // Pixels are moved as raw bytes without conversion, so both sides need single-pixel units of
    // equal size. The filter argument is ignored.
    if (ContentsOf(dest) == nullptr || ContentsOf(source) == nullptr || UnitSize(dest) != 1 ||
        UnitSize(source) != 1 || UnitBytes(dest) != UnitBytes(source))
        return;
    const UINT dw = destRegion.Right - destRegion.Left, dh = destRegion.Bottom - destRegion.Top;
    const UINT sw = sourceRegion.Right - sourceRegion.Left, sh = sourceRegion.Bottom - sourceRegion.Top;
    // Also keeps the divisions by 2 * dh and 2 * dw below from dividing by zero.
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0) return;
    // The nearest source pixel of each destination pixel's centre.
    const UINT bytes = UnitBytes(dest);
    for (UINT y = 0; y < dh; ++y) {
        // Shrinking 4 rows to 2 picks rows 1 * 4 / 4 = 1 and 3 * 4 / 4 = 3. Growing 2 rows to 4
        // picks 0, 0, 1, 1. The product is formed in 64 bits so that large sizes don't overflow
        // it.
        const UINT sy =
            sourceRegion.Top + static_cast<UINT>((static_cast<std::uint64_t>(y) * 2 + 1) * sh / (2 * dh));
        std::uint8_t* to = At(dest, destSubresource, destRegion.Left, destRegion.Top + y, 0);
        // Starts at x = 0 because sx already includes the source region's left edge, whereas `to`
        // starts at the destination's left edge and x counts from there.
        const std::uint8_t* from = At(source, sourceSubresource, 0, sy, 0);
        for (UINT x = 0; x < dw; ++x) {
            const UINT sx = sourceRegion.Left +
                            static_cast<UINT>((static_cast<std::uint64_t>(x) * 2 + 1) * sw / (2 * dw));
            std::memmove(to + static_cast<std::size_t>(x) * bytes,
                         from + static_cast<std::size_t>(sx) * bytes, bytes);
        }
    }
}

void RecordingExecutor::Fill(ResourceStorage& dest, UINT subresource, const Region& region,
                             const FormatInfo& format, const float rgba[4]) {
    // `format` may differ from the storage's own format as long as a pixel takes the same number
    // of bytes.
    if (ContentsOf(dest) == nullptr || format.BlockSize != 1 || format.BlockBytes != UnitBytes(dest)) return;
    std::uint8_t pixel[16] = {};
    EncodeColour(format, rgba, pixel);
    const bool rows = UnitSize(dest) == 1;
    for (UINT z = region.Front; z < region.Back; ++z)
        for (UINT y = region.Top; y < region.Bottom; ++y) {
            if (rows) {
                FillRow(At(dest, subresource, region.Left, y, z), Across(region), pixel, format.BlockBytes);
                continue;
            }
            // In block storage several x and y values fall into one block, so At must locate each
            // one; the same bytes are then written to it repeatedly.
            for (UINT x = region.Left; x < region.Right; ++x)
                std::memcpy(At(dest, subresource, x, y, z), pixel, format.BlockBytes);
        }
}

void RecordingExecutor::FillDepthStencil(ResourceStorage& dest, UINT subresource, const Region& region,
                                         const FormatInfo& format, bool depth, float depthValue, bool stencil,
                                         UINT stencilValue) {
    // The scratch pixels below hold 16 bytes, which bounds the format's size.
    if (ContentsOf(dest) == nullptr || format.BlockBytes != UnitBytes(dest) || format.BlockBytes > 16) return;
    // The pixel is encoded once over all-zero and all-one bits: the bits that differ are those the
    // clear leaves as they are, the others take the encoded value in every pixel.
    std::uint8_t zeros[16] = {}, ones[16];
    std::memset(ones, 0xFF, sizeof ones);
    EncodeDepthStencil(format, depth, depthValue, stencil, stencilValue, zeros);
    EncodeDepthStencil(format, depth, depthValue, stencil, stencilValue, ones);
    std::uint8_t kept[16];
    bool keepsNone = true;
    for (UINT b = 0; b < format.BlockBytes; ++b) {
        // If only a stencil byte is cleared to 5, that byte encodes to 5 in both buffers and gives
        // 0, while an untouched byte gives 0x00 ^ 0xFF = 0xFF.
        kept[b] = zeros[b] ^ ones[b];
        keepsNone = keepsNone && kept[b] == 0;
    }
    const bool rows = UnitSize(dest) == 1;
    for (UINT z = region.Front; z < region.Back; ++z)
        for (UINT y = region.Top; y < region.Bottom; ++y) {
            std::uint8_t* row = rows ? At(dest, subresource, region.Left, y, z) : nullptr;
            // Whole rows can be overwritten only when no bit has to survive; otherwise each pixel
            // is read, masked and written back.
            if (rows && keepsNone) {
                FillRow(row, Across(region), zeros, format.BlockBytes);
                continue;
            }
            for (UINT x = region.Left; x < region.Right; ++x) {
                std::uint8_t* to = rows ? row + static_cast<std::size_t>(x - region.Left) * format.BlockBytes
                                        : At(dest, subresource, x, y, z);
                // Kept bits are 0 in `zeros`, so the OR adds only cleared values: an old byte 0x12
                // with mask 0xFF stays 0x12, and with mask 0 it becomes the encoded byte.
                for (UINT b = 0; b < format.BlockBytes; ++b)
                    to[b] = static_cast<std::uint8_t>((to[b] & kept[b]) | zeros[b]);
            }
        }
}

// Noted steppings belong to the next draw only, so this draw uses them up.
void RecordingExecutor::Draw(const DrawCall&) {
    Noted_.Clear();
}

// Steppings that no draw took are dropped here and don't carry over past the present.
void RecordingExecutor::Present(const PresentCall&) {
    Noted_.Clear();
}

} // namespace Win32::D3D
