// Resources of the GL executor: storage, maps, uploads, read-backs, copies,
// clears, resolves and scaled copies.
#include "platform/d3d/gl/GlResources.h"

#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3D9.h"
#include "platform/d3d/gl/GlContext.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <thread>

namespace Win32::D3D::Gl {

namespace {

// Names of GL objects whose release was asked for on a thread other than the owner. DeleteTexture
// and DeleteBuffer queue them here and CollectDeletions empties the queues, since GL calls only
// work on the thread where the context is current.
struct Pending {
    std::mutex Mutex;
    // Counts delete events, not objects: a direct delete adds one, and CollectDeletions adds one
    // for a whole batch. It is only good for noticing that something was deleted since the last
    // look. It changes on the owner thread and is not covered by Mutex.
    std::uint32_t Deleted = 0;
    // Both lists are touched only with Mutex held.
    std::vector<GLuint> Textures, Buffers;
    // The thread that first reaches Deletions() becomes the owner for good, so that first call has
    // to come from the thread of the GL context.
    std::thread::id Owner = std::this_thread::get_id();
};

// Allocated once and never freed, so resources destroyed late, during the destruction of other
// static objects, still find a valid mutex and queue.
Pending& Deletions() {
    static Pending* pending = new Pending;
    return *pending;
}

// The mip level and the array slice (or cube face) of a subresource.
GLint LevelOf(const ResourceStorage& s, UINT subresource) {
    return static_cast<GLint>(subresource % s.Shape.MipLevels);
}
GLint LayerOf(const ResourceStorage& s, UINT subresource) {
    return static_cast<GLint>(subresource / s.Shape.MipLevels);
}

// A storage without a format (CreateResource looks formats up for textures only) counts in single
// bytes; otherwise this is the size of one pixel or one compressed block.
UINT UnitBytes(const ResourceStorage& s) {
    return s.Format != nullptr ? s.Format->BlockBytes : 1;
}
// Edge length in pixels of the unit that UnitBytes measures: 1 for plain pixels, the block edge
// for compressed formats.
UINT UnitSize(const ResourceStorage& s) {
    return s.Format != nullptr ? s.Format->BlockSize : 1;
}

// Rows (of pixels or blocks) and bytes per row of a region.
struct RegionRows {
    // Rows of blocks for compressed formats, so fewer than the region's height in pixels.
    UINT Rows;
    std::size_t RowBytes;
    UINT Slices;
};
// Partial blocks at the right and bottom edges count as whole ones. A region 10 pixels wide in a
// format of 4x4 blocks of 8 bytes has (10 + 3) / 4 = 3 blocks across, so RowBytes is 24. The
// region must not be reversed, because the differences are unsigned.
RegionRows RowsOf(const ResourceStorage& s, const Region& region) {
    const UINT unit = UnitSize(s);
    const UINT across = (region.Right - region.Left + unit - 1) / unit;
    return {(region.Bottom - region.Top + unit - 1) / unit, static_cast<std::size_t>(across) * UnitBytes(s),
            region.Back - region.Front};
}

// Address of a pixel, or of the block holding it, in the CPU copy. Coordinates are in pixels and
// round down to a block: x = 9, y = 5 with 4x4 blocks of 16 bytes lies one RowPitch plus 32 bytes
// into the slice. The shadow must be allocated.
std::uint8_t* ShadowAt(GlResource& r, const ResourceStorage& s, UINT subresource, UINT x, UINT y, UINT z) {
    const SubresourceLayout& layout = s.Subresources[subresource];
    const UINT unit = UnitSize(s);
    return r.Shadow.data() + layout.Offset + static_cast<std::size_t>(z) * layout.DepthPitch +
           static_cast<std::size_t>(y / unit) * layout.RowPitch +
           static_cast<std::size_t>(x / unit) * UnitBytes(s);
}

// Copies rows between two layouts.
void CopyRows(std::uint8_t* to, UINT toRowPitch, UINT toDepthPitch, const std::uint8_t* from,
              UINT fromRowPitch, UINT fromDepthPitch, const RegionRows& rows) {
    // The move tolerates overlap, which matters here: EndResourceAccess passes the shadow itself
    // as the data of a decoded texture, and UploadTexture then copies those rows onto themselves.
    // With one slice the depth pitches are multiplied by zero, so callers may pass 0 for them.
    for (UINT z = 0; z < rows.Slices; ++z)
        for (UINT y = 0; y < rows.Rows; ++y)
            std::memmove(to + static_cast<std::size_t>(z) * toDepthPitch +
                             static_cast<std::size_t>(y) * toRowPitch,
                         from + static_cast<std::size_t>(z) * fromDepthPitch +
                             static_cast<std::size_t>(y) * fromRowPitch,
                         rows.RowBytes);
}

// A cube map is uploaded and attached face by face, and GL numbers the six face targets
// consecutively from positive X, so layer must be 0 to 5. Other targets are returned unchanged.
GLenum FaceTarget(const GlResource& r, GLint layer) {
    return r.Target == GL_TEXTURE_CUBE_MAP ? static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + layer)
                                           : r.Target;
}

// Tells which textures need the 3D upload calls and the layer form of attachment. A single cube
// map is not among them although it has six faces; a cube array is, because DefineTexture makes it
// a 2D array.
bool Layered(const GlResource& r) {
    return r.Target == GL_TEXTURE_2D_ARRAY || r.Target == GL_TEXTURE_3D;
}

// Binds on UploadUnit, so the bindings of the other units stay as they are. UploadUnit remains the
// active unit afterwards.
void BindForUpload(const GlResource& r) {
    SelectUnit(UploadUnit);
    gl.BindTexture(r.Target, r.Name);
}

bool IsWhole(const SubresourceLayout& layout, const Region& region) {
    return region.Left == 0 && region.Top == 0 && region.Front == 0 && region.Right == layout.Width &&
           region.Bottom == layout.Height && region.Back == layout.Depth;
}

// ---- Framebuffers of target sets ----

// Texture names and subresources of the nine attachments (colour 0 to 7, depth).
using TargetKey = std::array<std::pair<GLuint, UINT>, 9>;

// Cache of FramebufferFor. An unused attachment has the key {0, 0}. A value of 0 records a target
// set that was found incomplete.
std::map<TargetKey, GLuint>& TargetFramebuffers() {
    static auto* framebuffers = new std::map<TargetKey, GLuint>;
    return *framebuffers;
}

// Drops the framebuffers that hold a texture about to be deleted (its name may be given out again).
void ForgetFramebuffersOf(GLuint texture) {
    auto& framebuffers = TargetFramebuffers();
    for (auto it = framebuffers.begin(); it != framebuffers.end();) {
        bool holds = false;
        for (const auto& attachment : it->first) holds = holds || attachment.first == texture;
        if (!holds) {
            ++it;
            continue;
        }
        // GL falls back to framebuffer 0 when a bound one is deleted, but the cached state would
        // keep the dead name. A new framebuffer given the same name would then seem bound already
        // and its bind would be skipped.
        if (Shared().DrawFramebuffer == it->second) BindDrawFramebuffer(0);
        if (Shared().ReadFramebuffer == it->second) BindReadFramebuffer(0);
        gl.DeleteFramebuffers(1, &it->second);
        it = framebuffers.erase(it);
    }
}

// ---- Textures ----

// Uploads tightly packed rows (pixels in the storage's upload format, or blocks) to a region.
void UploadTight(GlResource& r, const ResourceStorage& s, UINT subresource, const Region& region,
                 const std::uint8_t* data, std::size_t bytes) {
    const GLint level = LevelOf(s, subresource), layer = LayerOf(s, subresource);
    const GLsizei w = static_cast<GLsizei>(region.Right - region.Left);
    const GLsizei h = static_cast<GLsizei>(region.Bottom - region.Top);
    const GLsizei d = static_cast<GLsizei>(region.Back - region.Front);
    // The third coordinate is the slice for a volume and the array layer for a 2D array. An array
    // layer is a subresource of its own, so such an upload has a depth of 1.
    const GLint z = r.Target == GL_TEXTURE_3D ? static_cast<GLint>(region.Front) : layer;
    BindForUpload(r);
    const PixelStorage& p = r.Storage.Pixels;
    const bool compressed = r.Format->Pack == Packing::Blocks && !r.Storage.Decoded;
    if (compressed) {
        if (Layered(r))
            gl.CompressedTexSubImage3D(r.Target, level, static_cast<GLint>(region.Left),
                                       static_cast<GLint>(region.Top), z, w, h,
                                       Layered(r) && r.Target == GL_TEXTURE_3D ? d : 1, p.Internal,
                                       static_cast<GLsizei>(bytes), data);
        else
            gl.CompressedTexSubImage2D(FaceTarget(r, layer), level, static_cast<GLint>(region.Left),
                                       static_cast<GLint>(region.Top), w, h, p.Internal,
                                       static_cast<GLsizei>(bytes), data);
        return;
    }
    if (Layered(r))
        gl.TexSubImage3D(r.Target, level, static_cast<GLint>(region.Left), static_cast<GLint>(region.Top), z,
                         w, h, r.Target == GL_TEXTURE_3D ? d : 1, p.Format, p.Type, data);
    else
        gl.TexSubImage2D(FaceTarget(r, layer), level, static_cast<GLint>(region.Left),
                         static_cast<GLint>(region.Top), w, h, p.Format, p.Type, data);
}

// Decodes the blocks of a region (aligned outward to whole blocks) from the shadow and uploads them.
void UploadDecoded(GlResource& r, const ResourceStorage& s, UINT subresource, Region region) {
    const SubresourceLayout& layout = s.Subresources[subresource];
    region.Left &= ~3u;
    region.Top &= ~3u;
    // After the alignment a region from 5 to 10 starts at 4 and is 6 pixels wide, which gives (6 +
    // 3) / 4 = 2 blocks.
    const UINT blocksAcross = (region.Right - region.Left + 3) / 4,
               blocksDown = (region.Bottom - region.Top + 3) / 4;
    const UINT width = region.Right - region.Left, height = region.Bottom - region.Top;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t block[64];
    for (UINT by = 0; by < blocksDown; ++by)
        for (UINT bx = 0; bx < blocksAcross; ++bx) {
            const std::uint8_t* source =
                ShadowAt(r, s, subresource, region.Left + bx * 4, region.Top + by * 4, 0);
            // A block that cannot be decoded becomes zeros, so the pixels left in the buffer by
            // the block before it are not repeated.
            if (!DecodeBlock(r.Format->Code, source, block)) std::memset(block, 0, sizeof block);
            for (UINT py = 0; py < 4; ++py)
                for (UINT px = 0; px < 4; ++px) {
                    const UINT x = bx * 4 + px, y = by * 4 + py;
                    // Drops the decoded pixels beyond the region. For a width of 6, columns 2 and
                    // 3 of the second block would be x = 6 and 7, outside the upload buffer's row.
                    if (x < width && y < height)
                        std::memcpy(&pixels[(static_cast<std::size_t>(y) * width + x) * 4],
                                    &block[(py * 4 + px) * 4], 4);
                }
        }
    (void)layout;
    UploadTight(r, s, subresource, region, pixels.data(), pixels.size());
}

// Takes one of three ways: decoded formats go through the shadow and UploadDecoded; plain pixels
// with usable pitches are read by GL straight from the caller's memory; everything else is packed
// into a temporary buffer first.
void UploadTexture(GlResource& r, const ResourceStorage& s, UINT subresource, const Region& region,
                   const std::uint8_t* data, UINT rowPitch, UINT depthPitch) {
    const RegionRows rows = RowsOf(s, region);
    if (r.Storage.Decoded) {
        // For a decoded format the shadow holds the real blocks and GL only their decoded image.
        // ReadTexture relies on this and answers from the shadow.
        CopyRows(ShadowAt(r, s, subresource, region.Left, region.Top, region.Front),
                 s.Subresources[subresource].RowPitch, s.Subresources[subresource].DepthPitch, data, rowPitch,
                 depthPitch, rows);
        UploadDecoded(r, s, subresource, region);
        return;
    }
    const UINT unit = UnitBytes(s);
    // GL takes the row pitch in pixels and the slice pitch in rows, so both must divide evenly.
    // With 4-byte pixels, a row pitch of 1024 gives a row length of 256, and a depth pitch of
    // 65536 an image height of 64. The test for zero guards the division.
    const bool direct = r.Format->Pack == Packing::Plain && rowPitch % unit == 0 &&
                        (rows.Slices <= 1 || (rowPitch != 0 && depthPitch % rowPitch == 0));
    if (direct) {
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(rowPitch / unit));
        gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT,
                       rows.Slices > 1 ? static_cast<GLint>(depthPitch / rowPitch) : 0);
        UploadTight(r, s, subresource, region, data, 0);
        // The packed uploads expect both values at 0, meaning rows and slices without gaps, so
        // they are put back at once.
        gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        gl.PixelStorei(GL_UNPACK_IMAGE_HEIGHT, 0);
        return;
    }
    std::vector<std::uint8_t> tight(rows.RowBytes * rows.Rows * rows.Slices);
    CopyRows(tight.data(), static_cast<UINT>(rows.RowBytes), static_cast<UINT>(rows.RowBytes * rows.Rows),
             data, rowPitch, depthPitch, rows);
    // The interface and GL order the depth and stencil bits of a pixel differently, so the packed
    // copy is rearranged, never the caller's data. The last argument gives the direction: true
    // here for uploads, false in ReadTexture.
    if (r.Format->Pack == Packing::DepthStencil24) SwapDepthStencil24(tight.data(), tight.size() / 4, true);
    UploadTight(r, s, subresource, region, tight.data(), tight.size());
}

// Writes the region to out with the given pitches. Decoded formats come from the shadow,
// compressed ones from a read of the whole level, and the rest through the scratch read
// framebuffer slice by slice. It waits for the GPU whenever GL is read, and leaves no scratch
// framebuffer bound.
void ReadTexture(GlResource& r, const ResourceStorage& s, UINT subresource, const Region& region,
                 std::uint8_t* out, UINT rowPitch, UINT depthPitch) {
    const RegionRows rows = RowsOf(s, region);
    if (r.Storage.Decoded) {
        const SubresourceLayout& layout = s.Subresources[subresource];
        CopyRows(out, rowPitch, depthPitch,
                 ShadowAt(r, s, subresource, region.Left, region.Top, region.Front), layout.RowPitch,
                 layout.DepthPitch, rows);
        return;
    }
    const GLint level = LevelOf(s, subresource), layer = LayerOf(s, subresource);
    if (r.Format->Pack == Packing::Blocks) {
        // The whole level (every layer of an array) comes back; the region's rows of blocks are taken out.
        const SubresourceLayout& layout = s.Subresources[subresource];
        // Rounded up to whole blocks, as GL returns them: a level 10 pixels wide has 3 blocks in
        // each row.
        const std::size_t blockRow = static_cast<std::size_t>((layout.Width + 3) / 4) * UnitBytes(s);
        const std::size_t levelBytes = blockRow * layout.Rows;
        const std::size_t layers = Layered(r) ? s.Shape.ArraySize : 1;
        std::vector<std::uint8_t> whole(levelBytes * layers);
        BindForUpload(r);
        gl.GetCompressedTexImage(FaceTarget(r, layer), level, whole.data());
        // Start of the region in the returned data, in steps of layers, block rows and blocks.
        // Layer 1, Top 8 and Left 4 give one levelBytes, two block rows and one block.
        const std::uint8_t* from = whole.data() +
                                   (Layered(r) ? levelBytes * static_cast<std::size_t>(layer) : 0) +
                                   (region.Top / 4) * blockRow + (region.Left / 4) * UnitBytes(s);
        CopyRows(out, rowPitch, depthPitch, from, static_cast<UINT>(blockRow), static_cast<UINT>(levelBytes),
                 rows);
        return;
    }
    // A working copy, so that the name and target can be exchanged for those of a resolved texture
    // without changing the resource itself.
    GlResource source = r;
    const ResourceStorage* sourceStorage = &s;
    UINT sourceSubresource = subresource;
    GLuint resolved = 0;
    if (r.Target == GL_TEXTURE_2D_MULTISAMPLE) {
        // GL cannot read pixels from a multisampled framebuffer. The copy has a single level and
        // layer, hence subresource 0 below. This has to come before the scratch framebuffer is
        // bound, because SingleSampleCopy unbinds it at its end.
        resolved = SingleSampleCopy(r, s, subresource);
        source.Name = resolved;
        source.Target = GL_TEXTURE_2D;
        sourceSubresource = 0;
    }
    const UINT unit = UnitBytes(s);
    const bool direct = r.Format->Pack == Packing::Plain && rowPitch % unit == 0;
    std::vector<std::uint8_t> tight;
    // Holds one slice and is reused for each slice in turn, unlike the buffer of the upload, which
    // holds them all.
    if (!direct) tight.resize(rows.RowBytes * rows.Rows);
    const PixelStorage& p = r.Storage.Pixels;
    BindReadFramebuffer(Shared().ScratchRead);
    for (UINT slice = 0; slice < rows.Slices; ++slice) {
        // A slice of a volume is read as a layer of its own.
        const UINT layerSubresource = sourceSubresource;
        if (r.Storage.Depth) {
            AttachDepth(GL_READ_FRAMEBUFFER, &source, sourceStorage, layerSubresource);
            // No colour image is attached in this case, so the read buffer is turned off. The
            // setting stays with the scratch framebuffer, which is why the colour path selects its
            // attachment again each time.
            gl.ReadBuffer(GL_NONE);
        } else {
            // The slices of a volume level share one subresource, so AttachColour could not tell
            // them apart; the slice is attached here by its number.
            if (r.Target == GL_TEXTURE_3D)
                gl.FramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, source.Name, level,
                                           static_cast<GLint>(region.Front + slice));
            else
                AttachColour(GL_READ_FRAMEBUFFER, 0, &source, sourceStorage, layerSubresource);
            gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
        }
        std::uint8_t* target = direct ? out + static_cast<std::size_t>(slice) * depthPitch : tight.data();
        // The row length counts pixels and applies only when GL writes into the caller's memory; 0
        // means packed rows for the temporary buffer.
        gl.PixelStorei(GL_PACK_ROW_LENGTH, direct ? static_cast<GLint>(rowPitch / unit) : 0);
        gl.ReadPixels(static_cast<GLint>(region.Left), static_cast<GLint>(region.Top),
                      static_cast<GLsizei>(region.Right - region.Left),
                      static_cast<GLsizei>(region.Bottom - region.Top), p.Format, p.Type, target);
        gl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
        if (!direct) {
            if (r.Format->Pack == Packing::DepthStencil24)
                SwapDepthStencil24(tight.data(), tight.size() / 4, false);
            CopyRows(out + static_cast<std::size_t>(slice) * depthPitch, rowPitch, 0, tight.data(),
                     static_cast<UINT>(rows.RowBytes), 0, {rows.Rows, rows.RowBytes, 1});
        }
    }
    // Detached before the resolved copy is deleted: GL removes a deleted texture only from the
    // framebuffers bound at that moment, so the scratch framebuffer would otherwise keep it alive.
    AttachColour(GL_READ_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    AttachDepth(GL_READ_FRAMEBUFFER, nullptr, nullptr, 0);
    EndScratchUse();
    if (resolved != 0) gl.DeleteTextures(1, &resolved);
}

// Gives a new texture its levels and zero contents.
bool DefineTexture(GlResource& r, const ResourceStorage& s) {
    const ResourceShape& shape = s.Shape;
    const bool multisampled = shape.SampleCount > 1;
    switch (shape.Dimension) {
    case ResourceDimension::Texture3D:
        r.Target = GL_TEXTURE_3D;
        break;
    case ResourceDimension::Cube:
        // Six slices make one cube map. A cube resource with more slices becomes a plain 2D array,
        // whose layers are the faces in order.
        r.Target = shape.ArraySize == 6 ? GL_TEXTURE_CUBE_MAP : GL_TEXTURE_2D_ARRAY;
        break;
    default:
        r.Target = multisampled          ? GL_TEXTURE_2D_MULTISAMPLE
                   : shape.ArraySize > 1 ? GL_TEXTURE_2D_ARRAY
                                         : GL_TEXTURE_2D;
        break;
    }
    // Refused before a name is generated, so the caller has nothing in GL to release.
    if (multisampled && shape.ArraySize > 1) return false;
    gl.GenTextures(1, &r.Name);
    BindForUpload(r);
    const PixelStorage& p = r.Storage.Pixels;
    const bool compressed = r.Format->Pack == Packing::Blocks && !r.Storage.Decoded;
    if (multisampled) {
        gl.TexImage2DMultisample(r.Target, static_cast<GLsizei>(shape.SampleCount), p.Internal,
                                 static_cast<GLsizei>(shape.Width), static_cast<GLsizei>(shape.Height),
                                 GL_TRUE);
    } else {
        std::vector<std::uint8_t> zeros;
        for (UINT level = 0; level < shape.MipLevels; ++level) {
            // The first MipLevels subresources are the levels of slice 0. Slices of one level have
            // equal sizes, so these layouts serve for all of them.
            const SubresourceLayout& layout = s.Subresources[level];
            const GLsizei w = static_cast<GLsizei>(layout.Width), h = static_cast<GLsizei>(layout.Height);
            const GLsizei layers = r.Target == GL_TEXTURE_3D ? static_cast<GLsizei>(layout.Depth)
                                                             : static_cast<GLsizei>(shape.ArraySize);
            if (compressed) {
                // For a layered texture one call covers all layers. A level of 10x10 pixels with
                // 8-byte blocks takes 3 * 3 * 8 = 72 bytes a layer.
                const std::size_t bytes = static_cast<std::size_t>((layout.Width + 3) / 4) *
                                          ((layout.Height + 3) / 4) * UnitBytes(s) *
                                          (Layered(r) ? layers : 1);
                // Compressed levels get their zeros here, because ClearTexImage does not accept
                // compressed formats.
                zeros.assign(bytes, 0);
                if (Layered(r))
                    gl.CompressedTexImage3D(r.Target, static_cast<GLint>(level), p.Internal, w, h, layers, 0,
                                            static_cast<GLsizei>(bytes), zeros.data());
                else
                    for (int face = 0; face < (r.Target == GL_TEXTURE_CUBE_MAP ? 6 : 1); ++face)
                        gl.CompressedTexImage2D(FaceTarget(r, face), static_cast<GLint>(level), p.Internal, w,
                                                h, 0, static_cast<GLsizei>(bytes), zeros.data());
                continue;
            }
            if (Layered(r))
                gl.TexImage3D(r.Target, static_cast<GLint>(level), static_cast<GLint>(p.Internal), w, h,
                              layers, 0, p.Format, p.Type, nullptr);
            else
                for (int face = 0; face < (r.Target == GL_TEXTURE_CUBE_MAP ? 6 : 1); ++face)
                    gl.TexImage2D(FaceTarget(r, face), static_cast<GLint>(level),
                                  static_cast<GLint>(p.Internal), w, h, 0, p.Format, p.Type, nullptr);
        }
        gl.TexParameteri(r.Target, GL_TEXTURE_BASE_LEVEL, 0);
        // GL expects levels up to 1000 by default and treats a texture with a shorter chain as
        // incomplete when it is sampled with mipmaps. BaseLevel and MaxLevel in the resource
        // record what GL has been told.
        gl.TexParameteri(r.Target, GL_TEXTURE_MAX_LEVEL, static_cast<GLint>(shape.MipLevels - 1));
        r.BaseLevel = 0;
        r.MaxLevel = static_cast<GLint>(shape.MipLevels - 1);
    }
    if (GLint swizzle[4]; !r.Storage.Depth && SwizzleOf(*r.Format, swizzle))
        gl.TexParameteriv(r.Target, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    // New textures read as zero, as the interface's do on this machine.
    if (!compressed && !r.Storage.Decoded && gl.ClearTexImage != nullptr) {
        // A null data pointer makes ClearTexImage fill the level with zeros, all layers and faces
        // included. A multisampled texture has only level 0.
        for (UINT level = 0; level < (multisampled ? 1 : shape.MipLevels); ++level)
            gl.ClearTexImage(r.Name, static_cast<GLint>(level), p.Format, p.Type, nullptr);
    } else if (!compressed && !multisampled) {
        // Slower way for contexts without ClearTexImage, and the usual one for decoded formats,
        // whose shadow is filled and decoded along with it.
        for (UINT sub = 0; sub < s.Subresources.size(); ++sub) {
            const SubresourceLayout& layout = s.Subresources[sub];
            std::vector<std::uint8_t> zeros(layout.Size, 0);
            UploadTexture(r, s, sub, WholeRegion(layout), zeros.data(), layout.RowPitch, layout.DepthPitch);
        }
    }
    return true;
}

// ---- Buffers ----

// Binds a buffer that is about to be written again. Its first rewrite gives storage made with the
// static hint new storage with the dynamic hint, keeping its contents: the back ends rewrite buffers
// of default usage (constants, batches) often, and drivers place static buffers where updates are slow.
void BindForRewrite(GlResource& r, std::size_t total) {
    gl.BindBuffer(GL_COPY_WRITE_BUFFER, r.Name);
    if (!r.StaticHint) return;
    r.StaticHint = false;
    // The old contents are read back because the coming write may cover only a part of the buffer.
    // This costs one wait for the GPU, on the first rewrite alone, as StaticHint is cleared.
    std::vector<std::uint8_t> contents(total);
    gl.GetBufferSubData(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(total), contents.data());
    gl.BufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(total), contents.data(), GL_DYNAMIC_DRAW);
}

void UploadBuffer(GlResource& r, std::size_t total, std::size_t offset, std::size_t size, const void* data) {
    BindForRewrite(r, total);
    gl.BufferSubData(GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(offset), static_cast<GLsizeiptr>(size),
                     data);
}

} // namespace

// Null before CreateResource has stored its object and after DestroyResource has cleared it, so
// the resource calls below test the result and do nothing.
GlResource* GlResourceOf(const ResourceStorage& storage) {
    return static_cast<GlResource*>(storage.Exec);
}

// ---- Shared state ----

SharedState& Shared() {
    static SharedState state;
    return state;
}

void BindDrawFramebuffer(GLuint framebuffer) {
    SharedState& s = Shared();
    if (s.DrawFramebuffer == framebuffer) return;
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    s.DrawFramebuffer = framebuffer;
}

// Called at the end of each use of the scratch framebuffers. A scratch framebuffer that is bound
// gives way to 0, while any other stays bound. The earlier binding is not restored, so code that
// draws next must bind its own target.
void EndScratchUse() {
    const SharedState& s = Shared();
    if (s.ReadFramebuffer == s.ScratchRead) BindReadFramebuffer(0);
    if (s.DrawFramebuffer == s.ScratchDraw) BindDrawFramebuffer(0);
}

void BindReadFramebuffer(GLuint framebuffer) {
    SharedState& s = Shared();
    if (s.ReadFramebuffer == framebuffer) return;
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    s.ReadFramebuffer = framebuffer;
}

// Blits and clears obey the scissor test, so the copies and fills below set it through here. They
// do not restore it; drawing code has to set what it needs.
void SetScissor(bool on) {
    SharedState& s = Shared();
    if (s.Scissor == on) return;
    if (on)
        gl.Enable(GL_SCISSOR_TEST);
    else
        gl.Disable(GL_SCISSOR_TEST);
    s.Scissor = on;
}

// Bits 1, 2, 4 and 8 allow writes of red, green, blue and alpha, so 15 writes everything and 7
// leaves alpha alone. The mask is kept per draw buffer.
void SetColourMask(int target, std::uint8_t mask) {
    SharedState& s = Shared();
    if (s.ColourMask[target] == mask) return;
    gl.ColorMaski(static_cast<GLuint>(target), (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0,
                  (mask & 8) != 0);
    s.ColourMask[target] = mask;
}

// Depth clears obey this mask as well, so a fill must turn it on first.
void SetDepthMask(bool on) {
    SharedState& s = Shared();
    if (s.DepthMask == on) return;
    gl.DepthMask(on ? GL_TRUE : GL_FALSE);
    s.DepthMask = on;
}

void SetStencilWriteMask(GLuint mask) {
    SharedState& s = Shared();
    if (s.StencilWriteMask == mask) return;
    gl.StencilMaskSeparate(GL_FRONT_AND_BACK, mask);
    s.StencilWriteMask = mask;
}

// Takes the plain number of the unit, not a GL_TEXTURE constant: 3 selects GL_TEXTURE0 + 3.
void SelectUnit(GLenum unit) {
    SharedState& s = Shared();
    if (s.ActiveUnit == unit) return;
    gl.ActiveTexture(GL_TEXTURE0 + unit);
    s.ActiveUnit = unit;
}

// Works on whatever framebuffer is bound to framebufferTarget, so that must be bound first. A null
// texture detaches, and storage and subresource are then not looked at. For a volume the
// subresource carries no slice number; callers that need a certain slice attach it themselves.
void AttachColour(GLenum framebufferTarget, int index, const GlResource* texture,
                  const ResourceStorage* storage, UINT subresource) {
    const GLenum attachment = GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(index);
    if (texture == nullptr) {
        gl.FramebufferTexture2D(framebufferTarget, attachment, GL_TEXTURE_2D, 0, 0);
        return;
    }
    const GLint level = LevelOf(*storage, subresource), layer = LayerOf(*storage, subresource);
    if (Layered(*texture))
        gl.FramebufferTextureLayer(framebufferTarget, attachment, texture->Name, level, layer);
    else
        gl.FramebufferTexture2D(framebufferTarget, attachment, FaceTarget(*texture, layer), texture->Name,
                                level);
}

void AttachDepth(GLenum framebufferTarget, const GlResource* texture, const ResourceStorage* storage,
                 UINT subresource) {
    if (texture == nullptr) {
        // The combined attachment point clears depth and stencil together, whichever of the two
        // forms below was used to attach.
        gl.FramebufferTexture2D(framebufferTarget, GL_DEPTH_STENCIL_ATTACHMENT, GL_TEXTURE_2D, 0, 0);
        return;
    }
    // A format without stencil may be attached only at the depth point; at the combined one the
    // framebuffer would be incomplete.
    const GLenum attachment = texture->Storage.Stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT;
    const GLint level = LevelOf(*storage, subresource), layer = LayerOf(*storage, subresource);
    if (Layered(*texture))
        gl.FramebufferTextureLayer(framebufferTarget, attachment, texture->Name, level, layer);
    else
        gl.FramebufferTexture2D(framebufferTarget, attachment, FaceTarget(*texture, layer), texture->Name,
                                level);
}

// Resolves one subresource into a new 2D texture of the same size and internal format. The caller
// owns the returned name and deletes it directly; it never enters the framebuffer cache, so
// DeleteTexture is not needed for it. The scratch framebuffers are used and left unbound, so
// callers bind theirs afterwards.
GLuint SingleSampleCopy(const GlResource& r, const ResourceStorage& s, UINT subresource) {
    const SubresourceLayout& layout = s.Subresources[subresource];
    GLuint copy = 0;
    gl.GenTextures(1, &copy);
    SelectUnit(UploadUnit);
    gl.BindTexture(GL_TEXTURE_2D, copy);
    gl.TexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(r.Storage.Pixels.Internal),
                  static_cast<GLsizei>(layout.Width), static_cast<GLsizei>(layout.Height), 0,
                  r.Storage.Pixels.Format, r.Storage.Pixels.Type, nullptr);
    BindReadFramebuffer(Shared().ScratchRead);
    BindDrawFramebuffer(Shared().ScratchDraw);
    const GLbitfield mask = r.Storage.Depth
                                ? GL_DEPTH_BUFFER_BIT | (r.Storage.Stencil ? GL_STENCIL_BUFFER_BIT : 0u)
                                : GL_COLOR_BUFFER_BIT;
    // Keeps the storage description, so that the attach calls choose the same kind of attachment
    // for the copy as for the source. With subresource 0 they address its only level.
    GlResource target = r;
    target.Name = copy;
    target.Target = GL_TEXTURE_2D;
    if (r.Storage.Depth) {
        AttachDepth(GL_READ_FRAMEBUFFER, &r, &s, subresource);
        AttachDepth(GL_DRAW_FRAMEBUFFER, &target, &s, 0);
    } else {
        AttachColour(GL_READ_FRAMEBUFFER, 0, &r, &s, subresource);
        AttachColour(GL_DRAW_FRAMEBUFFER, 0, &target, &s, 0);
    }
    // The scissor rectangle of an earlier draw would otherwise cut the blit.
    SetScissor(false);
    gl.BlitFramebuffer(0, 0, static_cast<GLint>(layout.Width), static_cast<GLint>(layout.Height), 0, 0,
                       static_cast<GLint>(layout.Width), static_cast<GLint>(layout.Height), mask, GL_NEAREST);
    AttachColour(GL_READ_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    AttachDepth(GL_READ_FRAMEBUFFER, nullptr, nullptr, 0);
    AttachColour(GL_DRAW_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr, nullptr, 0);
    EndScratchUse();
    return copy;
}

// Finds or makes the framebuffer for a set of targets. A new one is left bound for drawing but a
// cached one is not, so the caller must bind the result in either case. 0 means the set is
// incomplete and cannot be drawn to.
GLuint FramebufferFor(const TargetAttachment colours[8], const TargetAttachment& depth) {
    TargetKey key{};
    for (int i = 0; i < 8; ++i)
        if (colours[i].Texture != nullptr) key[i] = {colours[i].Texture->Name, colours[i].Subresource};
    if (depth.Texture != nullptr) key[8] = {depth.Texture->Name, depth.Subresource};
    auto& framebuffers = TargetFramebuffers();
    const auto found = framebuffers.find(key);
    if (found != framebuffers.end()) return found->second;
    GLuint framebuffer = 0;
    gl.GenFramebuffers(1, &framebuffer);
    BindDrawFramebuffer(framebuffer);
    GLenum buffers[8];
    for (int i = 0; i < 8; ++i) {
        // A gap keeps its place in the list, so that shader output i still reaches target i: with
        // targets 0 and 2 set, entry 1 is GL_NONE. The list is part of the framebuffer's own
        // state, so it is set only once.
        buffers[i] = colours[i].Texture != nullptr ? GL_COLOR_ATTACHMENT0 + static_cast<GLenum>(i) : GL_NONE;
        if (colours[i].Texture != nullptr)
            AttachColour(GL_DRAW_FRAMEBUFFER, i, colours[i].Texture, colours[i].Storage,
                         colours[i].Subresource);
    }
    if (depth.Texture != nullptr)
        AttachDepth(GL_DRAW_FRAMEBUFFER, depth.Texture, depth.Storage, depth.Subresource);
    gl.DrawBuffers(8, buffers);
    const GLenum status = gl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        static bool reported = false;
        if (!reported) std::fprintf(stderr, "GL: a render-target set is incomplete (0x%x)\n", status);
        reported = true;
        BindDrawFramebuffer(0);
        gl.DeleteFramebuffers(1, &framebuffer);
        framebuffer = 0;
    }
    // Failures are stored too, as 0, so an incomplete set is not built and checked again at every
    // draw. The entry goes away when one of its textures is deleted.
    framebuffers.emplace(key, framebuffer);
    return framebuffer;
}

// ---- Deletion ----

void DeleteTexture(GLuint name) {
    Pending& p = Deletions();
    if (std::this_thread::get_id() == p.Owner) {
        ForgetFramebuffersOf(name);
        gl.DeleteTextures(1, &name);
        ++p.Deleted;
        return;
    }
    std::lock_guard guard(p.Mutex);
    p.Textures.push_back(name);
}

void DeleteBuffer(GLuint name) {
    Pending& p = Deletions();
    if (std::this_thread::get_id() == p.Owner) {
        gl.DeleteBuffers(1, &name);
        ++p.Deleted;
        return;
    }
    std::lock_guard guard(p.Mutex);
    p.Buffers.push_back(name);
}

// Must run on the thread of the GL context. The lock is held throughout, so threads that queue a
// name meanwhile wait; the functions called here do not take it again.
void CollectDeletions() {
    Pending& p = Deletions();
    std::lock_guard guard(p.Mutex);
    // Before the textures go, since a name given out again would match the old cache entries.
    for (GLuint name : p.Textures) ForgetFramebuffersOf(name);
    if (!p.Textures.empty()) gl.DeleteTextures(static_cast<GLsizei>(p.Textures.size()), p.Textures.data());
    if (!p.Buffers.empty()) gl.DeleteBuffers(static_cast<GLsizei>(p.Buffers.size()), p.Buffers.data());
    if (!p.Textures.empty() || !p.Buffers.empty()) ++p.Deleted;
    p.Textures.clear();
    p.Buffers.clear();
}

std::uint32_t DeletionCount() {
    return Deletions().Deleted;
}

// ---- The executor's resource calls ----

bool CreateResource(ResourceStorage& storage, const Executor::InitialData* data, UINT count) {
    auto* r = new (std::nothrow) GlResource;
    if (r == nullptr) return false;
    const ResourceShape& shape = storage.Shape;
    // The shape's fields mean different things for the two interfaces: for Direct3D 9, BindFlags
    // carries the pool and Usage the D3DUSAGE flags, and a nonzero CpuAccess asks for a CPU copy.
    const bool api9 = shape.Api == 9;
    // Direct3D 9: the system-memory and scratch pools stay in memory; the CPU copy of the others
    // serves Lock (buffers, the managed pool, dynamic and lockable resources of the default pool).
    const bool staging = api9 ? shape.BindFlags == D3DPOOL_SYSTEMMEM || shape.BindFlags == D3DPOOL_SCRATCH
                              : shape.Usage == D3D11_USAGE_STAGING;
    try {
        if (shape.Dimension == ResourceDimension::Buffer) {
            r->Where = staging ? GlResource::Kind::Memory : GlResource::Kind::Buffer;
        } else {
            r->Format = api9 ? D3d9GlFormat(shape.Format) : DxgiGlFormat(shape.Format);
            if (r->Format == nullptr) {
                delete r;
                return false;
            }
            r->Where = staging ? GlResource::Kind::Memory : GlResource::Kind::Texture;
            const bool depthBound = api9 ? (shape.Usage & D3DUSAGE_DEPTHSTENCIL) != 0
                                         : (shape.BindFlags & D3D11_BIND_DEPTH_STENCIL) != 0;
            // The storage depends on the use as well as on the format, so a texture bound for
            // depth may be stored differently from a sampled one of the same format.
            r->Storage = ChooseStorage(*r->Format, depthBound);
        }
        const bool dynamic = api9 ? shape.CpuAccess != 0 : shape.Usage == D3D11_USAGE_DYNAMIC;
        // The shadow is what BeginResourceAccess hands out, so a resource without one cannot be
        // mapped. Decoded textures need it regardless of usage, because only the shadow keeps
        // their blocks.
        if (r->Where == GlResource::Kind::Memory || dynamic || r->Storage.Decoded)
            r->Shadow.assign(storage.TotalBytes, 0);
    } catch (const std::bad_alloc&) {
        delete r;
        return false;
    }
    // Stored before any contents are written, since WriteRegion and DestroyResource find the
    // object through the storage.
    storage.Exec = r;
    if (r->Where == GlResource::Kind::Buffer) {
        gl.GenBuffers(1, &r->Name);
        gl.BindBuffer(GL_COPY_WRITE_BUFFER, r->Name);
        // Not the same test as the one above: for Direct3D 9 the shadow depends on CpuAccess, but
        // the hint to the driver on D3DUSAGE_DYNAMIC alone.
        const bool dynamic =
            api9 ? (shape.Usage & D3DUSAGE_DYNAMIC) != 0 : shape.Usage == D3D11_USAGE_DYNAMIC;
        std::vector<std::uint8_t> zeros;
        // A buffer has one subresource, so only the first entry counts, and it must supply
        // TotalBytes bytes.
        const void* initial = data != nullptr && count > 0 ? data[0].Data : nullptr;
        if (initial == nullptr) zeros.assign(storage.TotalBytes, 0);
        gl.BufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(storage.TotalBytes),
                      initial != nullptr ? initial : zeros.data(),
                      dynamic ? GL_DYNAMIC_DRAW : GL_STATIC_DRAW);
        r->StaticHint = !dynamic;
        if (initial != nullptr && !r->Shadow.empty())
            std::memcpy(r->Shadow.data(), initial, storage.TotalBytes);
        return true;
    }
    if (r->Where == GlResource::Kind::Texture && !DefineTexture(*r, storage)) {
        DestroyResource(storage);
        return false;
    }
    // Entries beyond the last subresource are ignored, and ones without data leave their
    // subresource zero. A pitch of 0 stands for the pitch of the storage's own layout.
    for (UINT i = 0; data != nullptr && i < count && i < storage.Subresources.size(); ++i) {
        if (data[i].Data == nullptr) continue;
        const SubresourceLayout& layout = storage.Subresources[i];
        WriteRegion(storage, i, WholeRegion(layout), data[i].Data,
                    data[i].RowPitch != 0 ? data[i].RowPitch : layout.RowPitch,
                    data[i].SlicePitch != 0 ? data[i].SlicePitch : layout.DepthPitch);
    }
    return true;
}

// Can be called twice, and on any thread: the object is freed at once, while its GL name may wait
// in the deletion queue.
void DestroyResource(ResourceStorage& storage) {
    GlResource* r = GlResourceOf(storage);
    if (r == nullptr) return;
    if (r->Name != 0) {
        if (r->Where == GlResource::Kind::Buffer) {
            DeleteBuffer(r->Name);
        } else {
            DeleteTexture(r->Name);
        }
    }
    delete r;
    storage.Exec = nullptr;
}

// Maps a subresource by handing out a pointer into the shadow; no GL mapping is made. Writes reach
// GL only through EndResourceAccess with the same subresource. False means there is no such
// subresource or no shadow.
bool BeginResourceAccess(ResourceStorage& storage, UINT subresource, AccessMode mode, MappedRegion* out) {
    GlResource* r = GlResourceOf(storage);
    if (r == nullptr || subresource >= storage.Subresources.size() || r->Shadow.empty()) return false;
    const SubresourceLayout& layout = storage.Subresources[subresource];
    // A Direct3D 9 render target the GPU draws into: its copy is brought up to date for reading.
    if (storage.Shape.Api == 9 && r->Where == GlResource::Kind::Texture &&
        (storage.Shape.Usage & D3DUSAGE_RENDERTARGET) != 0 && !r->Storage.Decoded &&
        mode != AccessMode::WriteDiscard)
        ReadTexture(*r, storage, subresource, WholeRegion(layout), r->Shadow.data() + layout.Offset,
                    layout.RowPitch, layout.DepthPitch);
    out->Data = r->Shadow.data() + layout.Offset;
    out->RowPitch = layout.RowPitch;
    out->DepthPitch = layout.DepthPitch;
    return true;
}

// Sends the shadow to GL after a write. The whole subresource goes, or the whole buffer, however
// little was changed, so the shadow must be current everywhere and not just where it was written.
// Reads and memory resources need nothing.
void EndResourceAccess(ResourceStorage& storage, UINT subresource, AccessMode mode) {
    GlResource* r = GlResourceOf(storage);
    if (r == nullptr || r->Where == GlResource::Kind::Memory || mode == AccessMode::Read) return;
    if (r->Where == GlResource::Kind::Buffer) {
        gl.BindBuffer(GL_COPY_WRITE_BUFFER, r->Name);
        // A discarded buffer gets new storage, so that draws still reading the old contents keep them;
        // so does one written whole for the first time since it was made with the static hint.
        if (mode == AccessMode::WriteDiscard || r->StaticHint)
            gl.BufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(r->Shadow.size()), r->Shadow.data(),
                          GL_DYNAMIC_DRAW);
        else
            gl.BufferSubData(GL_COPY_WRITE_BUFFER, 0, static_cast<GLsizeiptr>(r->Shadow.size()),
                             r->Shadow.data());
        r->StaticHint = false;
        return;
    }
    const SubresourceLayout& layout = storage.Subresources[subresource];
    UploadTexture(*r, storage, subresource, WholeRegion(layout), r->Shadow.data() + layout.Offset,
                  layout.RowPitch, layout.DepthPitch);
}

// Writes caller data to a region and keeps the shadow, if there is one, in step with GL. For
// buffers Left and Right are byte offsets, and the pitches are ignored.
void WriteRegion(ResourceStorage& storage, UINT subresource, const Region& region, const void* data,
                 UINT rowPitch, UINT depthPitch) {
    GlResource* r = GlResourceOf(storage);
    if (r == nullptr || data == nullptr) return;
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (r->Where == GlResource::Kind::Buffer) {
        UploadBuffer(*r, storage.TotalBytes, region.Left, region.Right - region.Left, bytes);
        if (!r->Shadow.empty())
            std::memcpy(r->Shadow.data() + region.Left, bytes, region.Right - region.Left);
        return;
    }
    const SubresourceLayout& layout = storage.Subresources[subresource];
    if (r->Where == GlResource::Kind::Memory) {
        if (storage.Shape.Dimension == ResourceDimension::Buffer) {
            std::memcpy(r->Shadow.data() + region.Left, bytes, region.Right - region.Left);
            return;
        }
        CopyRows(ShadowAt(*r, storage, subresource, region.Left, region.Top, region.Front), layout.RowPitch,
                 layout.DepthPitch, bytes, rowPitch, depthPitch, RowsOf(storage, region));
        return;
    }
    // Decoded textures are left out because UploadTexture stores the blocks in their shadow
    // itself.
    if (!r->Shadow.empty() && !r->Storage.Decoded)
        CopyRows(ShadowAt(*r, storage, subresource, region.Left, region.Top, region.Front), layout.RowPitch,
                 layout.DepthPitch, bytes, rowPitch, depthPitch, RowsOf(storage, region));
    UploadTexture(*r, storage, subresource, region, bytes, rowPitch, depthPitch);
}

// Counterpart of WriteRegion. Buffers and textures in GL are read from GL even when a shadow
// exists, except decoded textures, whose blocks exist only in the shadow. Such GL reads wait for
// the GPU.
void ReadRegion(ResourceStorage& storage, UINT subresource, const Region& region, void* out, UINT rowPitch,
                UINT depthPitch) {
    GlResource* r = GlResourceOf(storage);
    if (r == nullptr || out == nullptr) return;
    auto* bytes = static_cast<std::uint8_t*>(out);
    if (r->Where == GlResource::Kind::Buffer) {
        gl.BindBuffer(GL_COPY_READ_BUFFER, r->Name);
        gl.GetBufferSubData(GL_COPY_READ_BUFFER, static_cast<GLintptr>(region.Left),
                            static_cast<GLsizeiptr>(region.Right - region.Left), bytes);
        return;
    }
    if (r->Where == GlResource::Kind::Memory) {
        if (storage.Shape.Dimension == ResourceDimension::Buffer) {
            std::memcpy(bytes, r->Shadow.data() + region.Left, region.Right - region.Left);
            return;
        }
        const SubresourceLayout& layout = storage.Subresources[subresource];
        CopyRows(bytes, rowPitch, depthPitch,
                 ShadowAt(*r, storage, subresource, region.Left, region.Top, region.Front), layout.RowPitch,
                 layout.DepthPitch, RowsOf(storage, region));
        return;
    }
    ReadTexture(*r, storage, subresource, region, bytes, rowPitch, depthPitch);
}

// Copies without scaling, by where the two sides live: within GL where possible, straight between
// GL and a shadow when one side is in memory, and through a temporary buffer for textures that GL
// cannot copy directly. A copy between a GL buffer and a GL texture does nothing.
void CopyRegion(ResourceStorage& dest, UINT destSubresource, UINT x, UINT y, UINT z, ResourceStorage& source,
                UINT sourceSubresource, const Region& region) {
    GlResource* to = GlResourceOf(dest);
    GlResource* from = GlResourceOf(source);
    if (to == nullptr || from == nullptr) return;
    const Region target{x,
                        y,
                        z,
                        x + (region.Right - region.Left),
                        y + (region.Bottom - region.Top),
                        z + (region.Back - region.Front)};
    using Kind = GlResource::Kind;
    if (to->Where == Kind::Buffer && from->Where == Kind::Buffer) {
        gl.BindBuffer(GL_COPY_READ_BUFFER, from->Name);
        gl.BindBuffer(GL_COPY_WRITE_BUFFER, to->Name);
        gl.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, static_cast<GLintptr>(region.Left),
                             static_cast<GLintptr>(x), static_cast<GLsizeiptr>(region.Right - region.Left));
        // GL did the copy, so the shadow of the destination is stale in that range and is read
        // back; otherwise a later mapping would show old data and its end would upload it again.
        if (!to->Shadow.empty()) ReadRegion(dest, 0, target, to->Shadow.data() + x, 0, 0);
        return;
    }
    if (to->Where == Kind::Memory) {
        const SubresourceLayout& layout = dest.Subresources[destSubresource];
        std::uint8_t* at = dest.Shape.Dimension == ResourceDimension::Buffer
                               ? to->Shadow.data() + x
                               : ShadowAt(*to, dest, destSubresource, x, y, z);
        // Reads straight into the destination's shadow with its own pitches. This covers a source
        // in memory as well as one in GL.
        ReadRegion(source, sourceSubresource, region, at, layout.RowPitch, layout.DepthPitch);
        return;
    }
    if (from->Where == Kind::Memory) {
        const SubresourceLayout& layout = source.Subresources[sourceSubresource];
        const std::uint8_t* at =
            source.Shape.Dimension == ResourceDimension::Buffer
                ? from->Shadow.data() + region.Left
                : ShadowAt(*from, source, sourceSubresource, region.Left, region.Top, region.Front);
        WriteRegion(dest, destSubresource, target, at, layout.RowPitch, layout.DepthPitch);
        return;
    }
    if (to->Where != Kind::Texture || from->Where != Kind::Texture) return;
    // Compares the internal formats actually used, not the interface's formats. A decoded texture
    // is excluded because copying its image would leave its shadow, which holds the true blocks,
    // behind.
    const bool sameStorage = to->Storage.Pixels.Internal == from->Storage.Pixels.Internal &&
                             !to->Storage.Decoded && !from->Storage.Decoded &&
                             dest.Shape.SampleCount == source.Shape.SampleCount;
    if (sameStorage && gl.CopyImageSubData != nullptr) {
        // CopyImageSubData has one z for both meanings: the slice in a volume, the layer or face
        // elsewhere. A copy between a volume and an array slice therefore works as well.
        const GLint fromZ = from->Target == GL_TEXTURE_3D ? static_cast<GLint>(region.Front)
                                                          : LayerOf(source, sourceSubresource);
        const GLint toZ =
            to->Target == GL_TEXTURE_3D ? static_cast<GLint>(z) : LayerOf(dest, destSubresource);
        gl.CopyImageSubData(from->Name, from->Target, LevelOf(source, sourceSubresource),
                            static_cast<GLint>(region.Left), static_cast<GLint>(region.Top), fromZ, to->Name,
                            to->Target, LevelOf(dest, destSubresource), static_cast<GLint>(x),
                            static_cast<GLint>(y), toZ, static_cast<GLsizei>(region.Right - region.Left),
                            static_cast<GLsizei>(region.Bottom - region.Top),
                            static_cast<GLsizei>(region.Back - region.Front));
        if (!to->Shadow.empty()) {
            const SubresourceLayout& layout = dest.Subresources[destSubresource];
            ReadTexture(*to, dest, destSubresource, target, ShadowAt(*to, dest, destSubresource, x, y, z),
                        layout.RowPitch, layout.DepthPitch);
        }
        return;
    }
    // Bytes through memory: formats of equal size whose storage GL cannot copy between.
    const RegionRows rows = RowsOf(source, region);
    // For a decoded texture these bytes are its blocks, taken from or put into the shadow, so a
    // decoded and a truly compressed texture can exchange data here.
    std::vector<std::uint8_t> bytes(rows.RowBytes * rows.Rows * std::max<UINT>(rows.Slices, 1));
    ReadRegion(source, sourceSubresource, region, bytes.data(), static_cast<UINT>(rows.RowBytes),
               static_cast<UINT>(rows.RowBytes * rows.Rows));
    WriteRegion(dest, destSubresource, target, bytes.data(), static_cast<UINT>(rows.RowBytes),
                static_cast<UINT>(rows.RowBytes * rows.Rows));
}

// Resolves a whole colour subresource at the source's size, so the destination level must have the
// same size. Resources in memory are ignored.
void ResolveSubresource(ResourceStorage& dest, UINT destSubresource, ResourceStorage& source,
                        UINT sourceSubresource) {
    GlResource* to = GlResourceOf(dest);
    GlResource* from = GlResourceOf(source);
    if (to == nullptr || from == nullptr || to->Where != GlResource::Kind::Texture ||
        from->Where != GlResource::Kind::Texture)
        return;
    const SubresourceLayout& layout = source.Subresources[sourceSubresource];
    BindReadFramebuffer(Shared().ScratchRead);
    BindDrawFramebuffer(Shared().ScratchDraw);
    AttachColour(GL_READ_FRAMEBUFFER, 0, from, &source, sourceSubresource);
    AttachColour(GL_DRAW_FRAMEBUFFER, 0, to, &dest, destSubresource);
    // The scratch framebuffers keep their read and draw buffers from earlier uses; a depth read in
    // ReadTexture, for one, leaves the read buffer at GL_NONE.
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
    gl.DrawBuffers(1, &drawBuffer);
    SetScissor(false);
    SetColourMask(0, 15);
    gl.BlitFramebuffer(0, 0, static_cast<GLint>(layout.Width), static_cast<GLint>(layout.Height), 0, 0,
                       static_cast<GLint>(layout.Width), static_cast<GLint>(layout.Height),
                       GL_COLOR_BUFFER_BIT, GL_NEAREST);
    AttachColour(GL_READ_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    AttachColour(GL_DRAW_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    EndScratchUse();
}

// Copies between rectangles that may differ in size. Two textures of the same kind, both colour or
// both depth, go through a GL blit; other pairs go through memory when their pixels have the same
// size, and otherwise nothing is copied.
void StretchRegion(ResourceStorage& dest, UINT destSubresource, const Region& destRegion,
                   ResourceStorage& source, UINT sourceSubresource, const Region& sourceRegion, bool linear) {
    GlResource* to = GlResourceOf(dest);
    GlResource* from = GlResourceOf(source);
    if (to == nullptr || from == nullptr || to->Format == nullptr || from->Format == nullptr) return;
    const bool gpu = to->Where == GlResource::Kind::Texture && from->Where == GlResource::Kind::Texture &&
                     to->Format->Pack != Packing::Blocks && from->Format->Pack != Packing::Blocks &&
                     to->Storage.Depth == from->Storage.Depth;
    // GL reads a multisampled framebuffer only into a single-sampled one over the same rectangle;
    // any other copy reads a resolved copy of the source.
    GlResource resolved;
    const bool sameRectangle = sourceRegion.Left == destRegion.Left && sourceRegion.Top == destRegion.Top &&
                               sourceRegion.Right == destRegion.Right &&
                               sourceRegion.Bottom == destRegion.Bottom;
    if (gpu && from->Target == GL_TEXTURE_2D_MULTISAMPLE) {
        if (sameRectangle && to->Target != GL_TEXTURE_2D_MULTISAMPLE) {
            // Nothing is scaled when the rectangles are equal, so the filter is not needed.
            linear = false;
        } else {
            // Stands in for the source during the blit. It has one level, so the subresource
            // becomes 0; its texture is deleted after the blit, once it is detached.
            resolved.Where = GlResource::Kind::Texture;
            resolved.Name = SingleSampleCopy(*from, source, sourceSubresource);
            resolved.Target = GL_TEXTURE_2D;
            resolved.Format = from->Format;
            resolved.Storage = from->Storage;
            from = &resolved;
            sourceSubresource = 0;
        }
    }
    if (gpu) {
        BindReadFramebuffer(Shared().ScratchRead);
        BindDrawFramebuffer(Shared().ScratchDraw);
        GLbitfield mask = GL_COLOR_BUFFER_BIT;
        if (to->Storage.Depth) {
            AttachDepth(GL_READ_FRAMEBUFFER, from, &source, sourceSubresource);
            AttachDepth(GL_DRAW_FRAMEBUFFER, to, &dest, destSubresource);
            // Stencil is copied only when both sides have it, as the blit cannot take it from or
            // put it into an attachment that is missing.
            mask = GL_DEPTH_BUFFER_BIT |
                   (to->Storage.Stencil && from->Storage.Stencil ? GL_STENCIL_BUFFER_BIT : 0u);
            SetDepthMask(true);
            SetStencilWriteMask(0xFFFFFFFFu);
            // GL rejects a depth or stencil blit with a linear filter.
            linear = false;
        } else {
            AttachColour(GL_READ_FRAMEBUFFER, 0, from, &source, sourceSubresource);
            AttachColour(GL_DRAW_FRAMEBUFFER, 0, to, &dest, destSubresource);
            gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
            const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
            gl.DrawBuffers(1, &drawBuffer);
            SetColourMask(0, 15);
        }
        SetScissor(false);
        gl.BlitFramebuffer(static_cast<GLint>(sourceRegion.Left), static_cast<GLint>(sourceRegion.Top),
                           static_cast<GLint>(sourceRegion.Right), static_cast<GLint>(sourceRegion.Bottom),
                           static_cast<GLint>(destRegion.Left), static_cast<GLint>(destRegion.Top),
                           static_cast<GLint>(destRegion.Right), static_cast<GLint>(destRegion.Bottom), mask,
                           linear ? GL_LINEAR : GL_NEAREST);
        AttachColour(GL_READ_FRAMEBUFFER, 0, nullptr, nullptr, 0);
        AttachColour(GL_DRAW_FRAMEBUFFER, 0, nullptr, nullptr, 0);
        AttachDepth(GL_READ_FRAMEBUFFER, nullptr, nullptr, 0);
        AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr, nullptr, 0);
        if (resolved.Name != 0) gl.DeleteTextures(1, &resolved.Name);
        EndScratchUse();
        return;
    }
    // Through memory, the nearest source pixel of each destination pixel's centre.
    if (UnitSize(dest) != 1 || UnitSize(source) != 1 || UnitBytes(dest) != UnitBytes(source)) return;
    const UINT sw = sourceRegion.Right - sourceRegion.Left, sh = sourceRegion.Bottom - sourceRegion.Top;
    const UINT dw = destRegion.Right - destRegion.Left, dh = destRegion.Bottom - destRegion.Top;
    // Also keeps the divisions below from dividing by zero.
    if (sw == 0 || sh == 0 || dw == 0 || dh == 0) return;
    const UINT unit = UnitBytes(source);
    std::vector<std::uint8_t> from8(static_cast<std::size_t>(sw) * sh * unit),
        to8(static_cast<std::size_t>(dw) * dh * unit);
    ReadRegion(source, sourceSubresource, sourceRegion, from8.data(), sw * unit, sw * sh * unit);
    for (UINT y = 0; y < dh; ++y) {
        // Takes (y + 1/2) * sh / dh in whole numbers. Shrinking 4 rows to 2 picks rows 1 and 3;
        // stretching 2 rows to 4 picks 0, 0, 1, 1. The result stays below sh, because 2y + 1 is
        // less than 2dh, and the 64-bit product cannot overflow.
        const UINT sy = static_cast<UINT>((static_cast<std::uint64_t>(y) * 2 + 1) * sh / (2 * dh));
        for (UINT xx = 0; xx < dw; ++xx) {
            const UINT sx = static_cast<UINT>((static_cast<std::uint64_t>(xx) * 2 + 1) * sw / (2 * dw));
            std::memcpy(&to8[(static_cast<std::size_t>(y) * dw + xx) * unit],
                        &from8[(static_cast<std::size_t>(sy) * sw + sx) * unit], unit);
        }
    }
    WriteRegion(dest, destSubresource, destRegion, to8.data(), dw * unit, dw * dh * unit);
}

// Fills a region with one colour. Memory resources get the encoded pixel written into the shadow,
// textures a GL clear limited by the scissor. Depth and block formats are refused without effect.
void FillColour(ResourceStorage& dest, UINT subresource, const Region& region, const FormatInfo& format,
                const float rgba[4]) {
    GlResource* r = GlResourceOf(dest);
    if (r == nullptr || format.BlockSize != 1 || format.Depth) return;
    if (r->Where == GlResource::Kind::Memory) {
        // The colour is encoded in the format passed in, which may differ from the storage's own;
        // the pixel sizes must agree or the writes would run across pixel borders.
        if (format.BlockBytes != UnitBytes(dest)) return;
        std::uint8_t pixel[16] = {};
        EncodeColour(format, rgba, pixel);
        for (UINT z = region.Front; z < region.Back; ++z)
            for (UINT y = region.Top; y < region.Bottom; ++y)
                for (UINT x = region.Left; x < region.Right; ++x)
                    std::memcpy(ShadowAt(*r, dest, subresource, x, y, z), pixel, format.BlockBytes);
        return;
    }
    if (r->Where != GlResource::Kind::Texture || r->Storage.Depth || r->Format->Pack == Packing::Blocks)
        return;
    const SubresourceLayout& layout = dest.Subresources[subresource];
    BindDrawFramebuffer(Shared().ScratchDraw);
    // Only colour is cleared here, so no depth image may limit or invalidate the framebuffer.
    AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr, nullptr, 0);
    for (UINT slice = region.Front; slice < region.Back; ++slice) {
        if (r->Target == GL_TEXTURE_3D)
            gl.FramebufferTextureLayer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, r->Name,
                                       LevelOf(dest, subresource), static_cast<GLint>(slice));
        else
            AttachColour(GL_DRAW_FRAMEBUFFER, 0, r, &dest, subresource);
        const GLenum drawBuffer = GL_COLOR_ATTACHMENT0;
        gl.DrawBuffers(1, &drawBuffer);
        // Clears obey the colour mask, so one left by a draw would keep channels from being
        // filled.
        SetColourMask(0, 15);
        const bool whole = region.Left == 0 && region.Top == 0 && region.Right == layout.Width &&
                           region.Bottom == layout.Height;
        // The clear has no rectangle of its own; the scissor supplies it. Front and Back are not
        // part of the test because each slice is cleared separately.
        SetScissor(!whole);
        if (!whole)
            gl.Scissor(static_cast<GLint>(region.Left), static_cast<GLint>(region.Top),
                       static_cast<GLsizei>(region.Right - region.Left),
                       static_cast<GLsizei>(region.Bottom - region.Top));
        if (r->Format->Integer) {
            // An integer target needs the integer clear; the float form has no defined result
            // there. Negative values become 0 and fractions are cut off, so 3.7 gives 3.
            const GLuint values[4] = {static_cast<GLuint>(rgba[0] > 0 ? rgba[0] : 0),
                                      static_cast<GLuint>(rgba[1] > 0 ? rgba[1] : 0),
                                      static_cast<GLuint>(rgba[2] > 0 ? rgba[2] : 0),
                                      static_cast<GLuint>(rgba[3] > 0 ? rgba[3] : 0)};
            gl.ClearBufferuiv(GL_COLOR, 0, values);
        } else if (r->Format->AlphaOnly) {
            // Alpha-only formats are stored in the red channel, so alpha is passed as the first
            // component.
            const float alpha[4] = {rgba[3], 0, 0, 0};
            gl.ClearBufferfv(GL_COLOR, 0, alpha);
        } else {
            gl.ClearBufferfv(GL_COLOR, 0, rgba);
        }
        // Only a volume has several slices behind one subresource; for other targets one clear is
        // enough.
        if (r->Target != GL_TEXTURE_3D) break;
    }
    AttachColour(GL_DRAW_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    EndScratchUse();
    // The clear happened in GL only, so the same region is read back to keep a later mapping
    // correct.
    if (!r->Shadow.empty())
        ReadTexture(*r, dest, subresource, region,
                    ShadowAt(*r, dest, subresource, region.Left, region.Top, region.Front), layout.RowPitch,
                    layout.DepthPitch);
}

// Fills depth, stencil or both. Parts not asked for keep their contents in a GL texture, since
// each has its own clear. A colour texture in GL is left alone.
void FillDepthStencilRegion(ResourceStorage& dest, UINT subresource, const Region& region,
                            const FormatInfo& format, bool depth, float depthValue, bool stencil,
                            UINT stencilValue) {
    GlResource* r = GlResourceOf(dest);
    if (r == nullptr) return;
    if (r->Where == GlResource::Kind::Memory) {
        if (format.BlockBytes != UnitBytes(dest)) return;
        for (UINT z = region.Front; z < region.Back; ++z)
            for (UINT y = region.Top; y < region.Bottom; ++y)
                for (UINT x = region.Left; x < region.Right; ++x)
                    EncodeDepthStencil(format, depth, depthValue, stencil, stencilValue,
                                       ShadowAt(*r, dest, subresource, x, y, z));
        return;
    }
    if (r->Where != GlResource::Kind::Texture || !r->Storage.Depth) return;
    const SubresourceLayout& layout = dest.Subresources[subresource];
    BindDrawFramebuffer(Shared().ScratchDraw);
    // Leaves depth as the only attachment, so a colour image of another size or kind cannot
    // interfere.
    AttachColour(GL_DRAW_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    AttachDepth(GL_DRAW_FRAMEBUFFER, r, &dest, subresource);
    // Clears obey the depth and stencil write masks, and a draw may have left either of them
    // closed.
    SetDepthMask(true);
    SetStencilWriteMask(0xFFFFFFFFu);
    const bool whole = IsWhole(layout, region);
    SetScissor(!whole);
    if (!whole)
        gl.Scissor(static_cast<GLint>(region.Left), static_cast<GLint>(region.Top),
                   static_cast<GLsizei>(region.Right - region.Left),
                   static_cast<GLsizei>(region.Bottom - region.Top));
    // A request for stencil on a format without it is dropped, so that the clear below becomes a
    // depth clear or nothing.
    stencil = stencil && r->Storage.Stencil;
    // Only the low 8 bits count: 0x1FF clears to 0xFF.
    const GLint stencilInt = static_cast<GLint>(stencilValue & 0xFFu);
    // Depth and stencil together take one combined call, so that the packed pixels are written
    // once.
    if (depth && stencil)
        gl.ClearBufferfi(GL_DEPTH_STENCIL, 0, depthValue, stencilInt);
    else if (depth)
        gl.ClearBufferfv(GL_DEPTH, 0, &depthValue);
    else if (stencil)
        gl.ClearBufferiv(GL_STENCIL, 0, &stencilInt);
    AttachDepth(GL_DRAW_FRAMEBUFFER, nullptr, nullptr, 0);
    EndScratchUse();
}

} // namespace Win32::D3D::Gl
