// The Direct3D 11 objects behind the texture pieces of hardware images: their
// creation and release, uploads from software images with and without mip
// levels, the staging copy that reads a texture back, the pixel read and the
// clear of the draw targets, the resolve of a multisampled piece, the RGB volume
// texture of the model shaders, the packed vertex colour and the indexed draw
// of caller vertices with its grid of strips.
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"

#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "graphics/platform/GridStripIndices.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace VaVor {

using namespace Win32;

// Graphics_D3D11_CreateRgbVolumeTexture sets this pointer and the view below, and
// Graphics_D3D11_ReleaseRgbVolumeTexture returns both to null, also when creation fails half way.
ID3D11Texture3D* RgbVolumeTexture;
ID3D11ShaderResourceView* RgbVolumeTextureSRV;

namespace {

// The staging block of main-thread uploads.
struct COMMONUPLOADBUFFER {
    // Null exactly while Size is 0.
    void* Memory;
    // The capacity in bytes, not the size of the last upload: the block grows on demand and is
    // never shrunk by an upload.
    int Size;
};
// One block serves upload after upload, so its contents last only until the next one. That is
// enough because UpdateSubresource has taken its copy of the data by the time it returns.
COMMONUPLOADBUFFER CommonUploadBuffer;

// Shared by both transfer routines, which log it when compressed blocks cannot be copied as they
// stand.
constexpr const char16_t* CannotCopyBlocksMessage =
    u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";

// Kinds 1 to 7 are the block-compressed ones. Their data is laid out in 4 x 4 texel blocks, so the
// transfer routines copy it whole and never send it through the pixel conversion.
bool IsBlockKind(int kind) {
    return kind >= 1 && kind <= 7;
}

// An identifier outside the table yields DXGI_FORMAT_UNKNOWN instead of reading past its end;
// texture creation tests for that value.
DXGI_FORMAT TextureFormatOf(const GRAPHTEX* image) {
    return image->FormatId >= 0 && image->FormatId < D3D11TexFormatCount
               ? D3D11TexFormatTable[image->FormatId]
               : DXGI_FORMAT_UNKNOWN;
}

// The face count is also the array size of the texture. Subresources and render-target views are
// numbered face x levels + level, so face 2, level 1 of a cube with 4 levels is number 9.
int FacesOf(const GRAPHTEX* image) {
    return image->Desc.Byte[TexCubeMap] ? 6 : 1;
}

// A mip count of 0 or 1 both mean a single level. The result is at least 1, so it can size arrays
// and serve as the stride between faces.
int LevelsOf(const GRAPHTEX* image) {
    return image->MipCount > 1 ? image->MipCount : 1;
}

// The screen is drawn without multisampling: the swap chain and the sub back buffer are made with
// one sample.
int ScreenSampleCount() {
    // Texture creation compares this with a target's own sample count to decide whether the target
    // needs a depth texture of its own.
    return 1;
}

// Takes the pointer by reference so that the owner's field becomes null along with the release;
// creation reads a null field as "still to be made".
void ReleaseTexture(ID3D11Texture2D*& texture) {
    D3D11Res_ReleaseTexture2D(texture);
    texture = nullptr;
}

// The piece's own depth texture with its views and their array.
void ReleaseDepthObjects(GRAPH_TEXTURE_D3D11* t, int levels) {
    // The levels argument must be the count the array was allocated for, since every entry up to
    // it is read. Entries whose view was never made are null.
    if (t->DepthDSVs != nullptr) {
        for (int level = 0; level < levels; ++level) D3D11Res_ReleaseDepthStencilView(t->DepthDSVs[level]);
        MemFree(t->DepthDSVs);
        // Null here tells creation and the clearing step that no depth views exist.
        t->DepthDSVs = nullptr;
    }
    Graphics_D3D11_UnbindAndReleaseSRV(t->DepthSRV);
    t->DepthSRV = nullptr;
    ReleaseTexture(t->DepthTexture);
}

// The staging block of one upload: a private one on a loading thread, else the common one.
struct UploadBlock {
    // The block is owned only when Private is set. The common block belongs to CommonUploadBuffer
    // and must outlive this object.
    std::uint8_t* Memory = nullptr;
    bool Private = false;
    // The destructor gives a private block back on every way out of an upload, including a return
    // in the middle of the face loop.
    ~UploadBlock() {
        if (Private) MemFree(Memory);
    }
    // Returns false when no memory is to be had, after a message has been logged. Call it once per
    // object: a second private allocation would overwrite the pointer to the first.
    bool Get(int bytes, int loaderThread, const char16_t* privateFailure) {
        // The common block has no lock, so a loading thread must not touch it while the main
        // thread fills it. It allocates its own instead.
        if (loaderThread) {
            Memory = static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(bytes)));
            Private = Memory != nullptr;
            if (Memory == nullptr) LogWriteUTF16(privateFailure);
            return Memory != nullptr;
        }
        if (Graphics_D3D11_Texture_SetupCommonBuffer(bytes) != 0) return false;
        // The pointer is fetched after the setup call because growing the block frees the old
        // memory and moves it.
        Memory = static_cast<std::uint8_t*>(CommonUploadBuffer.Memory);
        return true;
    }
};

// Right and bottom are exclusive, so they may equal the width and height. Empty and inverted
// rectangles are refused, which lets the callers rely on a width and height of at least 1.
bool RectInside(const RECT& r, int width, int height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= width &&
           r.bottom <= height;
}

// What the two transfer routines need to know of a transfer. It fits when it reads a rectangle inside
// the image and writes one of the same size inside the texture.
struct TransferShape {
    // Six for a cube map, else one; the source image must then hold as many faces.
    int Faces;
    // Taken from the source image's kind, not from the texture's format.
    bool Block;
    // True when the destination covers the full texture size and not merely the used area. Blocks
    // are copied only in that case.
    bool WholeTexture;
    bool Fits;
};

TransferShape DescribeTransfer(const GRAPHTEX* image, const BASEIMAGE* source, const RECT& s, const RECT& d,
                               int textureWidth, int textureHeight) {
    // No scaling takes place. A source of (10, 10)-(42, 42) fits a destination of (0, 0)-(32, 32)
    // in a 64 x 64 texture because both are 32 x 32, but WholeTexture is then false.
    return TransferShape{FacesOf(image), IsBlockKind(source->ColorFormat.Kind),
                         d.left == 0 && d.top == 0 && d.right == textureWidth && d.bottom == textureHeight,
                         RectInside(d, textureWidth, textureHeight) &&
                             RectInside(s, source->Width, source->Height) &&
                             s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top};
}

// Converts the source rectangle of one face into the block at its start; the transparent colour
// becomes alpha only when asked, the texture has alpha and no alpha image is given. A blend pattern
// takes its alpha from the red channel.
int ConvertFace(std::uint8_t* dest, int destPitch, const COLORFORMAT* destFormat, const GRAPHTEX* image,
                const RECT& sourceRect, int face, const BASEIMAGE* source, const BASEIMAGE* alphaImage,
                int blendPattern, int useTransparent) {
    // An alpha image without pixels counts as none, so its pitch and format are never read.
    const bool alphaGiven = alphaImage != nullptr && alphaImage->Pixels != nullptr;
    // The faces of a cube image lie one below the other. With a height of 256 and a pitch of 1024,
    // face 2 starts at byte 2 x 256 x 1024 = 524288.
    const auto* pixels = static_cast<const std::uint8_t*>(source->Pixels) +
                         static_cast<std::ptrdiff_t>(face) * source->Height * source->Pitch;
    const std::uint8_t* alphaPixels =
        alphaGiven ? static_cast<const std::uint8_t*>(alphaImage->Pixels) +
                         static_cast<std::ptrdiff_t>(face) * alphaImage->Height * alphaImage->Pitch
                   : nullptr;
    const int keyToAlpha = useTransparent && destFormat->AlphaWidth != 0 && !alphaGiven ? 1 : 0;
    // Negative results of the conversion are folded into -1 and all others into 0, so callers need
    // only test the sign.
    return ConvertPixelsBetweenFormats(
               dest, destPitch, destFormat, pixels, source->Pitch, &source->ColorFormat, alphaPixels,
               alphaGiven ? alphaImage->Pitch : 0, alphaGiven ? &alphaImage->ColorFormat : nullptr, 0, 0,
               &sourceRect, keyToAlpha, image->TransparentColor, 0, blendPattern != 0 ? 1 : 0, 0) < 0
               ? -1
               : 0;
}

// Fills the block beyond a width x height image up to fullWidth x fullHeight with copies of its
// last column and row, so that a level built from the block sees only the image's own colours.
void ReplicateEdges(std::uint8_t* block, int pitch, int bytesPerPixel, int width, int height, int fullWidth,
                    int fullHeight) {
    // Columns come before rows: the row copied downwards must already be filled to fullWidth, or
    // the bottom right corner would stay unset. For 100 x 60 in 128 x 64, columns 100 to 127
    // repeat column 99, then rows 60 to 63 repeat row 59.
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = block + static_cast<std::ptrdiff_t>(y) * pitch;
        for (int x = width; x < fullWidth; ++x)
            std::memcpy(row + x * bytesPerPixel, row + (width - 1) * bytesPerPixel, bytesPerPixel);
    }
    // The height must be at least 1, as this row is read from inside the image; the same holds for
    // the width in the loop above.
    const std::uint8_t* last = block + static_cast<std::ptrdiff_t>(height - 1) * pitch;
    for (int y = height; y < fullHeight; ++y)
        std::memcpy(block + static_cast<std::ptrdiff_t>(y) * pitch, last,
                    static_cast<std::size_t>(fullWidth) * bytesPerPixel);
}

// Halves a level by averaging 2 x 2 blocks; formats the averaging does not handle take the top-left
// pixel of each block.
void HalveLevel(const COLORFORMAT* format, std::uint8_t* dest, const std::uint8_t* source, int pitch,
                int width, int height) {
    // A result of 0 means the averaging has written the level. Any other value leads to the plain
    // copy below.
    if (HalveImageForMip(format, dest, pitch, source, pitch, width, height) == 0) return;
    const int bytes = format->BytesPerPixel;
    // A side that has reached 1 stays at 1, so an 8 x 1 level becomes 4 x 1. The source step below
    // is 1 along such a side, to keep the read inside the level.
    const int halfWidth = std::max(1, width / 2), halfHeight = std::max(1, height / 2);
    // Source and destination share one pitch, that of level 0, whatever the size of the level.
    for (int y = 0; y < halfHeight; ++y)
        for (int x = 0; x < halfWidth; ++x)
            std::memcpy(dest + static_cast<std::ptrdiff_t>(y) * pitch + x * bytes,
                        source + static_cast<std::ptrdiff_t>(y * (height > 1 ? 2 : 1)) * pitch +
                            x * (width > 1 ? 2 : 1) * bytes,
                        bytes);
}

// Rounds 100 up to 128 and leaves 128 as it is; values below 1 give 1. The bound of 2 to the power
// 30 stops the shift before it overflows an int.
int RoundUpToPowerOfTwo(int value) {
    int result = 1;
    while (result < value && result < (1 << 30)) result <<= 1;
    return result;
}

// The intersection of an upload with an entry of a graph's own piece table.
int ClipToTexturePiece(const GRAPHDRAWPIECE* entry, const RECT* sourceRect, int width, int height, int x,
                       int y, RECT* pieceRect, RECT* imageRect, int blockFlag) {
    // A temporary piece carries the entry's rectangle, so the clipping written for whole graphs
    // also serves graphs that show only a part of a texture. The fields left at zero are not
    // filled for it.
    GRAPHTEXPIECE area{};
    area.X = entry->DestX;
    area.Y = entry->DestY;
    area.UsedWidth = entry->Width;
    area.UsedHeight = entry->Height;
    // Clipping runs in the graph's own coordinates and without block rounding, because the texture
    // position of the entry is added only afterwards.
    if (ClipToGraphPiece(&area, sourceRect->left, sourceRect->top, width, height, x, y, pieceRect, imageRect,
                         0) < 0)
        return -1;
    // Moves the clipped rectangle from the graph's coordinates to the texture's. The image
    // rectangle needs no shift, as it refers to the source.
    pieceRect->left += entry->SourceX;
    pieceRect->right += entry->SourceX;
    pieceRect->top += entry->SourceY;
    pieceRect->bottom += entry->SourceY;
    // Rounding comes last so that the final texture coordinates are the ones on block borders.
    // Each edge goes up to a multiple of 4: 5 becomes 8, while 8 stays 8.
    if (blockFlag) {
        for (std::int32_t* v : {&pieceRect->left, &pieceRect->top, &pieceRect->right, &pieceRect->bottom,
                                &imageRect->left, &imageRect->top, &imageRect->right, &imageRect->bottom})
            *v = (*v + 3) / 4 * 4;
    }
    return 0;
}

// Whether an image of this kind must be expanded before it reaches a texture of this format.
int MustConvert(const GRAPHTEX* image, int kind) {
    // Ordinary pixel images are never expanded here; ConvertFace handles their format differences
    // during the upload.
    if (!IsBlockKind(kind)) return 0;
    // Blocks are of use only to a hardware texture of the same block format, so an image without
    // one always needs expanding.
    if (!IsHardwareImage(image)) return 1;
    const DXGI_FORMAT format = TextureFormatOf(image);
    // Each block kind can be copied into exactly one format. BC7 appears twice, since its plain
    // and sRGB forms are different formats.
    switch (kind) {
    case 1:
        return format != DXGI_FORMAT_BC1_UNORM;
    case 3:
        return format != DXGI_FORMAT_BC2_UNORM;
    case 5:
        return format != DXGI_FORMAT_BC3_UNORM;
    case 6:
        return format != DXGI_FORMAT_BC7_UNORM;
    case 7:
        return format != DXGI_FORMAT_BC7_UNORM_SRGB;
    default:
        return 1; // 2 and 4: premultiplied blocks have no Direct3D 11 format
    }
}

// Clamps to 0..1 and then cuts off the fraction rather than rounding: 0.5 x 255 = 127.5 gives 127.
int ToByte(float value) {
    if (value <= 0.0f) return 0;
    if (value >= 1.0f) return 255;
    return static_cast<int>(value * 255.0f);
}

} // namespace

// ---- Creation and release ----

int Graphics_D3D11_CreateGraphTexture(GRAPHTEX* image, int loaderThread) {
    // Makes whatever the pieces still lack: existing colour textures and views are kept, because
    // each is guarded by a null test, while the depth objects of a draw target are rebuilt.
    // Calling it on a finished draw target also clears its contents. On failure it returns -1 and
    // leaves the objects made so far in the pieces.
    NoteBackEndBody(BackEndBody::Graphics_D3D11_CreateGraphTexture);
    if (!D3D11Dev_IsCreated()) return -1;
    // No image, or one without hardware textures, is a success with nothing to do.
    if (image == nullptr || !IsHardwareImage(image)) return 0;
    const DXGI_FORMAT format = TextureFormatOf(image);
    if (format == DXGI_FORMAT_UNKNOWN) {
        LogWriteUTF16(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const bool cube = image->Desc.Byte[TexCubeMap] != 0;
    const bool target = image->Desc.Byte[TexRenderTarget] != 0;
    // One sample and quality 0 describe an ordinary texture. They stay so for cube maps, for
    // graphs that ask for no multisampling and below feature level 10.0.
    UINT samples = 1, quality = 0;
    if (image->Desc.Byte[TexMultiSampleCount] != 0 && !cube &&
        D3D11StartupState.FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
        samples = image->Desc.Byte[TexMultiSampleCount];
        quality = image->Desc.Byte[TexMultiSampleQuality];
        // Both values are passed by address, so every later test of samples uses what this call
        // leaves in them, not the graph's request.
        D3D11Dev_AdjustMultisampleSettings_MainThread(format, &samples, &quality, 0, loaderThread);
    }
    const int faces = FacesOf(image);
    const int levels = LevelsOf(image);
    // Keeps the index within the three rows of the depth format table, whatever the code holds.
    const int depthIndex = std::clamp(image->DepthSizeCode, 0, 2);
    const D3D11DepthFormatRow& depthFormats = D3D11DepthFormatSet[depthIndex];
    image->Desc.Byte[TexManaged] = 0;

    for (int p = 0; p < image->PieceCount; ++p) {
        const GRAPHTEXPIECE& piece = image->Pieces[p];
        GRAPH_TEXTURE_D3D11* t = GraphTextureOf(&piece);
        // This description is the common base: the single-sampled, multisampled and depth textures
        // below each start from a copy and change only what differs.
        D3D11_TEXTURE2D_DESC desc{};
        desc.Width = static_cast<UINT>(piece.TextureWidth);
        desc.Height = static_cast<UINT>(piece.TextureHeight);
        desc.MipLevels = static_cast<UINT>(levels);
        desc.ArraySize = static_cast<UINT>(faces);
        desc.Format = format;
        desc.SampleDesc = {samples, quality};
        desc.Usage = D3D11_USAGE_DEFAULT;
        desc.BindFlags =
            target ? D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET : D3D11_BIND_SHADER_RESOURCE;
        desc.MiscFlags = cube ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
        // A multisampled texture has one level: the graph's other levels are drawn single-sampled.
        D3D11_TEXTURE2D_DESC multi = desc;
        // Direct3D 11 refuses a multisampled texture with more than one level.
        multi.MipLevels = 1;
        // The multisampled texture is an addition to the plain one, not a replacement. Drawing
        // goes into it, and Graphics_D3D11_ResolvePieceTexture brings the result into Texture,
        // which shaders read.
        if (samples > 1 && t->MSTexture == nullptr &&
            D3D11Dev_CreateTexture2D_MainThread(&multi, nullptr, &t->MSTexture, loaderThread) != S_OK) {
            t->MSTexture = nullptr;
            LogWriteUTF16(u"マルチサンプルテクスチャの作成に失敗しました\n");
            return -1;
        }
        if (t->Texture == nullptr) {
            D3D11_TEXTURE2D_DESC single = desc;
            // Texture always has one sample, as a resolve needs a single-sampled destination and
            // the shader view below is a plain 2D or cube view.
            single.SampleDesc = {1, 0};
            if (D3D11Dev_CreateTexture2D_MainThread(&single, nullptr, &t->Texture, loaderThread) != S_OK) {
                t->Texture = nullptr;
                LogWriteUTF16(u"テクスチャの作成に失敗しました\n");
                return -1;
            }
        }

        if (target) {
            if (t->TextureRTVs == nullptr) {
                // Zeroed memory matters: the loop below takes a null entry as a view still to be
                // made.
                t->TextureRTVs = static_cast<ID3D11RenderTargetView**>(VA_MEMALLOC_ZERO(
                    sizeof(ID3D11RenderTargetView*) * static_cast<std::size_t>(faces * levels)));
                if (t->TextureRTVs == nullptr) {
                    LogWriteUTF16(u"テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確"
                                  u"保に失敗しました\n");
                    return -1;
                }
            }
            for (int face = 0; face < faces; ++face) {
                for (int level = 0; level < levels; ++level) {
                    // Faces are the outer index, in the same order as the subresources.
                    // TargetViewOfSlot computes the same index when it looks a view up.
                    ID3D11RenderTargetView*& view = t->TextureRTVs[face * levels + level];
                    if (view != nullptr) continue;
                    // Only level 0 exists in the multisampled texture, so views of the smaller
                    // levels point into the plain one.
                    const bool multisampled = t->MSTexture != nullptr && level == 0;
                    ID3D11Texture2D* viewed = multisampled ? t->MSTexture : t->Texture;
                    D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
                    viewDesc.Format = format;
                    // A render-target view cannot address a cube as such. Each face is viewed as a
                    // one-element slice of a texture array.
                    if (cube) {
                        viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                        viewDesc.Texture2DArray = {static_cast<UINT>(level), static_cast<UINT>(face), 1};
                    } else if (multisampled) {
                        viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
                    } else {
                        viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
                        viewDesc.Texture2D.MipSlice = static_cast<UINT>(level);
                    }
                    if (D3D11Dev_CreateRenderTargetView_MainThread(viewed, &viewDesc, &view, loaderThread) !=
                        S_OK) {
                        view = nullptr;
                        LogPrintfUTF16(u"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d "
                                       u" SizeX:%d  SizeY:%d ",
                                       static_cast<int>(format), piece.TextureWidth, piece.TextureHeight);
                        return -1;
                    }
                }
            }

            const int screenSamples = ScreenSampleCount();
            // Direct3D 11 demands equal sample counts of the colour and depth targets bound
            // together. With a single-sampled screen this means a depth texture of its own for
            // each multisampled target, besides the graphs that ask for one.
            const bool ownDepth = image->DepthBuffer != 0 || (screenSamples == 1 && samples > 1) ||
                                  (screenSamples > 1 && samples == 1);
            // The old depth objects go first, even when none are wanted any more, so that a graph
            // which no longer needs its own depth does not keep stale ones.
            ReleaseDepthObjects(t, levels);
            if (ownDepth) {
                // The depth copies the colour texture's size and sample count, since the two are
                // bound as a pair. With one sample it also has the same levels.
                D3D11_TEXTURE2D_DESC depthDesc = samples > 1 ? multi : desc;
                // One depth slice is shared by all six faces of a cube, so the depth of one face
                // does not survive drawing another.
                depthDesc.ArraySize = 1;
                depthDesc.Format = depthFormats.Texture;
                // DXGI_FORMAT_D16_UNORM is a pure depth format that cannot be bound for sampling;
                // the shader flag would make the creation fail.
                depthDesc.BindFlags = depthFormats.Texture == DXGI_FORMAT_D16_UNORM
                                          ? D3D11_BIND_DEPTH_STENCIL
                                          : D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE;
                depthDesc.MiscFlags = 0;
                if (D3D11Dev_CreateTexture2D_MainThread(&depthDesc, nullptr, &t->DepthTexture,
                                                        loaderThread) != S_OK) {
                    // The second attempt gives up sampling. A depth texture that can only be drawn
                    // with is enough for rendering.
                    depthDesc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
                    if (D3D11Dev_CreateTexture2D_MainThread(&depthDesc, nullptr, &t->DepthTexture,
                                                            loaderThread) != S_OK) {
                        t->DepthTexture = nullptr;
                        LogWriteUTF16(u"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
                        return -1;
                    }
                }
                // Sized for all levels even when only level 0 gets a view. The unused entries stay
                // null, and the clearing and the release run over the full count.
                t->DepthDSVs = static_cast<ID3D11DepthStencilView**>(
                    VA_MEMALLOC_ZERO(sizeof(ID3D11DepthStencilView*) * static_cast<std::size_t>(levels)));
                if (t->DepthDSVs == nullptr) {
                    LogWriteUTF16(u"深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保"
                                  u"に失敗しました\n");
                    return -1;
                }
                // A multisampled depth texture has views for level 0 only: the other levels are
                // drawn without depth.
                for (int level = 0; level < (samples > 1 ? 1 : levels); ++level) {
                    D3D11_DEPTH_STENCIL_VIEW_DESC viewDesc{};
                    viewDesc.Format = depthFormats.DepthView;
                    if (samples > 1) {
                        viewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
                    } else {
                        viewDesc.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
                        viewDesc.Texture2D.MipSlice = static_cast<UINT>(level);
                    }
                    if (D3D11Dev_CreateDepthStencilView_MainThread(
                            t->DepthTexture, &viewDesc, &t->DepthDSVs[level], loaderThread) != S_OK) {
                        t->DepthDSVs[level] = nullptr;
                        LogWriteUTF16(u"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
                        return -1;
                    }
                }
            }
        }

        if (t->TextureSRV == nullptr) {
            D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
            viewDesc.Format = format;
            viewDesc.ViewDimension = cube ? D3D11_SRV_DIMENSION_TEXTURECUBE : D3D11_SRV_DIMENSION_TEXTURE2D;
            // The 2D and cube members of this union both consist of the first level and the level
            // count, so filling the 2D one serves cubes too.
            viewDesc.Texture2D = {0, static_cast<UINT>(levels)};
            if (D3D11Dev_CreateShaderResourceView_MainThread(t->Texture, &viewDesc, &t->TextureSRV,
                                                             loaderThread) != S_OK) {
                t->TextureSRV = nullptr;
                LogPrintfUTF16(u"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  "
                               u"SizeX:%d  SizeY:%d ",
                               static_cast<int>(format), piece.TextureWidth, piece.TextureHeight);
                return -1;
            }
        }
        // Skips a depth that already has its view and the 16-bit format, which was created without
        // the shader flag.
        if (t->DepthTexture != nullptr && t->DepthSRV == nullptr &&
            depthFormats.Texture != DXGI_FORMAT_D16_UNORM) {
            D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
            viewDesc.Format = depthFormats.ShaderView;
            viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
            viewDesc.Texture2D = {0, static_cast<UINT>(samples > 1 ? 1 : levels)};
            // Sampling the depth is optional: a refused view leaves it unsampled.
            if (D3D11Dev_CreateShaderResourceView_MainThread(t->DepthTexture, &viewDesc, &t->DepthSRV,
                                                             loaderThread) != S_OK)
                t->DepthSRV = nullptr;
        }

        // A texture created without initial data has undefined contents, so a new draw target is
        // set to transparent black and its depth to the far value 1.0.
        if (target) {
            static constexpr FLOAT Clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int i = 0; i < faces * levels; ++i)
                D3D11Ctx_ClearRenderTargetView_MainThread(t->TextureRTVs[i], Clear, loaderThread);
            // Null entries are the smaller levels of a multisampled target, which have no depth
            // view.
            if (t->DepthDSVs != nullptr)
                for (int level = 0; level < levels; ++level)
                    if (t->DepthDSVs[level] != nullptr)
                        D3D11Ctx_ClearDepthStencilView_MainThread(t->DepthDSVs[level], D3D11_CLEAR_DEPTH,
                                                                  1.0f, 0, loaderThread);
        }
    }
    return 0;
}

// ---- Uploads ----

int Graphics_D3D11_CheckImageConversion(GRAPHTEX* image, int kind, int* convert, int alphaKind,
                                        int* convertAlpha) {
    // Tells a loader, before it uploads, whether the colour image and the alpha image must be
    // expanded from blocks first. Either output may be null. Without an image the outputs keep
    // their values, so the caller should set them beforehand.
    NoteBackEndBody(BackEndBody::Graphics_D3D11_CheckImageConversion);
    if (image == nullptr) return 0;
    if (convert != nullptr) *convert = MustConvert(image, kind);
    // A negative kind stands for no alpha image, which needs no conversion.
    if (convertAlpha != nullptr) *convertAlpha = alphaKind < 0 ? 0 : MustConvert(image, alphaKind);
    return 0;
}

int Graphics_D3D11_Texture_SetupCommonBuffer(int bytes) {
    // A block that is large enough is kept, so a run of uploads of similar size allocates once.
    if (CommonUploadBuffer.Size >= bytes) return 0;
    // The old block is freed before the new one is allocated, which keeps the peak memory low. Its
    // contents are lost, so callers fill the block only after this call.
    MemFree(CommonUploadBuffer.Memory);
    CommonUploadBuffer.Memory = nullptr;
    // Size drops to 0 before the allocation. If that fails, the record says "empty" and the next
    // upload tries again.
    CommonUploadBuffer.Size = 0;
    CommonUploadBuffer.Memory = bytes > 0 ? VA_MEMALLOC(static_cast<std::size_t>(bytes)) : nullptr;
    if (CommonUploadBuffer.Memory == nullptr) {
        LogPrintfUTF16(u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_"
                       u"SetupCommonBuffer]");
        return -1;
    }
    // Set only once the memory is there, so that Size never promises more than Memory holds.
    CommonUploadBuffer.Size = bytes;
    return 0;
}

void Graphics_D3D11_Texture_FreeCommonBuffer() {
    // Leaves the record in its initial state; the next main-thread upload simply allocates again.
    // It must not run while an upload is using the block.
    MemFree(CommonUploadBuffer.Memory);
    CommonUploadBuffer.Memory = nullptr;
    CommonUploadBuffer.Size = 0;
}

int Graphics_D3D11_UploadImageToTexture(const RECT* rect, int x, int y, int graph, const BASEIMAGE* image,
                                        const BASEIMAGE* alphaImage, int blendPattern, int useTransparent,
                                        int wholeImage, int loaderThread) {
    // Splits the upload over the texture pieces it touches and hands each part to the routine with
    // or without mip levels. A failure in one piece returns -1 at once, and pieces already written
    // keep their new contents.
    NoteBackEndBody(BackEndBody::Graphics_D3D11_UploadImageToTexture);
    if (!D3D11Dev_IsCreated()) return -1;
    // Draws still waiting in the batches may use this texture. They are issued first, so that they
    // show the old contents and not the ones about to be written.
    PlatformFlushBatch(loaderThread);
    FlushPendingModelDraw();
    if (rect == nullptr || image == nullptr) return -1;
    const int block = IsBlockKind(image->ColorFormat.Kind) ? 1 : 0;
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    // An empty or inverted rectangle is a success without any work. This test comes before the
    // graph lookup, so it holds even for an invalid handle.
    if (width <= 0 || height <= 0) return 0;
    GRAPHREC* record = LookupGraph(graph, loaderThread);
    if (record == nullptr || record->Image == nullptr || !IsHardwareImage(record->Image)) return -1;
    GRAPHTEX* tex = record->Image;
    const COLORFORMAT* destFormat = Graphics_D3D11_FormatColorData(TextureFormatOf(tex));
    if (destFormat == nullptr) return -1;

    // Expects two rectangles of the same size, the destination in the piece's texture and the
    // source in the image.
    auto upload = [&](const GRAPHTEXPIECE* piece, const RECT& pieceRect, const RECT& imageRect) {
        GRAPH_TEXTURE_D3D11* t = GraphTextureOf(piece);
        // A piece whose texture was never created fails the whole upload instead of being skipped.
        if (t->Texture == nullptr) return -1;
        if (tex->MipCount < 2)
            return Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                tex, &imageRect, &pieceRect, t->Texture, piece->TextureWidth, piece->TextureHeight,
                piece->UsedWidth, piece->UsedHeight, image, alphaImage, destFormat, blendPattern,
                useTransparent, loaderThread);
        return Graphics_D3D11_UploadImageWithMips(
            tex, &imageRect, &pieceRect, t->Texture, piece->TextureWidth, piece->TextureHeight, image,
            alphaImage, destFormat, blendPattern, useTransparent, loaderThread);
    };
    RECT pieceRect, imageRect;
    // With 1 the upload covers the whole texture image, so its own pieces are walked. Otherwise
    // only the part that this graph shows is written, through the graph's own table.
    if (wholeImage == 1) {
        for (int i = 0; i < tex->PieceCount; ++i) {
            const GRAPHTEXPIECE* piece = &tex->Pieces[i];
            // A negative result means that the upload does not touch this piece, which is no
            // error.
            if (ClipToGraphPiece(piece, rect->left, rect->top, width, height, x, y, &pieceRect, &imageRect,
                                 block) < 0)
                continue;
            if (upload(piece, pieceRect, imageRect) < 0) return -1;
        }
    } else {
        const GRAPHDRAWPIECE* entries = GraphDrawPieces(record);
        for (int i = 0; i < record->DrawPieceCount; ++i) {
            // Entries without a piece are passed over before the clipping.
            if (entries[i].Piece == nullptr ||
                ClipToTexturePiece(&entries[i], rect, width, height, x, y, &pieceRect, &imageRect, block) < 0)
                continue;
            if (upload(entries[i].Piece, pieceRect, imageRect) < 0) return -1;
        }
    }
    return 0;
}

int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
    GRAPHTEX* image, const RECT* sourceRect, const RECT* destRect, ID3D11Texture2D* texture, int textureWidth,
    int textureHeight, int usedWidth, int usedHeight, const BASEIMAGE* source, const BASEIMAGE* alphaImage,
    const COLORFORMAT* destFormat, int blendPattern, int useTransparent, int loaderThread) {
    const RECT& s = *sourceRect;
    const RECT& d = *destRect;
    const TransferShape shape = DescribeTransfer(image, source, s, d, textureWidth, textureHeight);
    if (!shape.Fits) return -1;

    if (shape.Block) {
        const int bits = source->ColorFormat.ColorBitDepth;
        // Bytes in one row of blocks: width / 4 blocks of 16 texels at the given bits. At 4 bits a
        // width of 256 gives 256 x 4 / 2 = 512 bytes, which is 64 blocks of 8.
        const int imageRowBytes = source->Width * bits / 2;
        const std::size_t faceBytes = static_cast<std::size_t>(source->Height) * source->Width * bits / 8;
        for (int face = 0; face < shape.Faces; ++face) {
            // Blocks are copied only when the destination is the entire texture. Otherwise each
            // face logs the message and writes nothing.
            if (!shape.WholeTexture) {
                LogWriteUTF16(CannotCopyBlocksMessage);
                continue;
            }
            // The blocks of the source rectangle, rows of blocks as the image holds them.
            const auto* pixels = static_cast<const std::uint8_t*>(source->Pixels) + face * faceBytes +
                                 static_cast<std::size_t>(s.top / 4) * imageRowBytes + s.left / 4 * bits * 2;
            const D3D11_BOX box{0, 0, 0, static_cast<UINT>(textureWidth), static_cast<UINT>(textureHeight),
                                1};
            D3D11Ctx_UpdateSubresource_MainThread(texture, static_cast<UINT>(face), &box, pixels,
                                                  static_cast<UINT>(imageRowBytes), 0, loaderThread);
        }
        return 0;
    }

    // The block holds the used area of the piece and no more.
    if (d.right > usedWidth || d.bottom > usedHeight) return -1;
    // From here on the source has ordinary pixels. They are converted into the buffer in the
    // texture's format and sent from there.
    const int bytesPerPixel = destFormat->BytesPerPixel;
    // One extra column is needed only where the texture is wider than the used area and this
    // upload reaches that area's right edge. For a used width of 100 in a texture of 128, an
    // upload ending at 100 also writes column 100, and one ending at 60 does not.
    const int extraColumn = usedWidth < textureWidth && d.right == usedWidth ? 1 : 0;
    const int extraRow = usedHeight < textureHeight && d.bottom == usedHeight ? 1 : 0;
    // The pitch follows the used width and not the rectangle, so a small rectangle fills only the
    // left part of each row. The check above guarantees that it fits.
    const int pitch = (usedWidth + extraColumn) * bytesPerPixel;
    const int bytes = (usedHeight + extraRow) * pitch;
    UploadBlock buffer;
    if (!buffer.Get(bytes, loaderThread,
                    u"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_"
                    u"BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n"))
        return -1;
    const int width = s.right - s.left, height = s.bottom - s.top;
    for (int face = 0; face < shape.Faces; ++face) {
        if (ConvertFace(buffer.Memory, pitch, destFormat, image, s, face, source, alphaImage, blendPattern,
                        useTransparent) < 0)
            return -1;
        // The texels beyond the used area repeat its edge, so that filtering at the edge of the image
        // sees the edge's colour.
        if (extraRow)
            std::memcpy(buffer.Memory + static_cast<std::ptrdiff_t>(height) * pitch,
                        buffer.Memory + static_cast<std::ptrdiff_t>(height - 1) * pitch,
                        static_cast<std::size_t>(width) * bytesPerPixel);
        // Runs after the extra row and includes it, so that the texel at the corner is filled as
        // well.
        if (extraColumn)
            for (int row = 0; row < height + extraRow; ++row) {
                std::uint8_t* at =
                    buffer.Memory + static_cast<std::ptrdiff_t>(row) * pitch + width * bytesPerPixel;
                std::memcpy(at, at - bytesPerPixel, bytesPerPixel);
            }
        // The box grows by the extra column and row, which the buffer holds directly beside the
        // converted pixels.
        const D3D11_BOX box{static_cast<UINT>(d.left),
                            static_cast<UINT>(d.top),
                            0,
                            static_cast<UINT>(d.right + extraColumn),
                            static_cast<UINT>(d.bottom + extraRow),
                            1};
        D3D11Ctx_UpdateSubresource_MainThread(texture, static_cast<UINT>(face), &box, buffer.Memory,
                                              static_cast<UINT>(pitch), 0, loaderThread);
    }
    return 0;
}

int Graphics_D3D11_UploadImageWithMips(GRAPHTEX* image, const RECT* sourceRect, const RECT* destRect,
                                       ID3D11Texture2D* texture, int textureWidth, int textureHeight,
                                       const BASEIMAGE* source, const BASEIMAGE* alphaImage,
                                       const COLORFORMAT* destFormat, int blendPattern, int useTransparent,
                                       int loaderThread) {
    const RECT& s = *sourceRect;
    const RECT& d = *destRect;
    // The used area is not passed in: with mip levels the edges are repeated inside the buffer
    // only, and nothing beyond the destination rectangle is written on level 0.
    const TransferShape shape = DescribeTransfer(image, source, s, d, textureWidth, textureHeight);
    if (!shape.Fits) return -1;
    const int levels = LevelsOf(image);

    // An image that holds the texture's level chain in the texture's own layout is copied as it is.
    const bool sameLayout = source->Width == textureWidth && source->Height == textureHeight &&
                            (shape.Block ? source->ColorFormat.Kind == destFormat->Kind
                                         : source->ColorFormat.BytesPerPixel == destFormat->BytesPerPixel);
    if (shape.WholeTexture && source->MipCount >= levels && sameLayout) {
        const int bits = source->ColorFormat.ColorBitDepth;
        const auto* at = static_cast<const std::uint8_t*>(source->Pixels);
        // The data is walked in one pass, face by face and level by level within each face, so the
        // pointer must advance by exactly the bytes of each level.
        for (int face = 0; face < shape.Faces; ++face) {
            int w = textureWidth, h = textureHeight;
            for (int level = 0; level < levels; ++level) {
                D3D11_BOX box{0, 0, 0, static_cast<UINT>(w), static_cast<UINT>(h), 1};
                UINT pitch;
                std::size_t bytes;
                if (shape.Block) {
                    // Blocks are counted rounding up, because a 2 x 2 level still takes a whole 4
                    // x 4 block.
                    const int across = (w + 3) / 4, down = (h + 3) / 4;
                    pitch = static_cast<UINT>(across * bits * 2);
                    bytes = static_cast<std::size_t>(down) * pitch;
                    // Boxes for compressed formats must lie on block borders, so the box of a 2 x
                    // 2 level becomes 4 x 4.
                    box.right = static_cast<UINT>(across * 4);
                    box.bottom = static_cast<UINT>(down * 4);
                } else {
                    pitch = static_cast<UINT>(w * destFormat->BytesPerPixel);
                    bytes = static_cast<std::size_t>(h) * pitch;
                }
                D3D11Ctx_UpdateSubresource_MainThread(texture, static_cast<UINT>(face * levels + level), &box,
                                                      at, pitch, 0, loaderThread);
                at += bytes;
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
            }
        }
        return 0;
    }
    // Blocks that did not qualify for the direct copy are not decoded here: the message is logged
    // and the texture stays as it was.
    if (shape.Block) {
        LogWriteUTF16(CannotCopyBlocksMessage);
        return 0;
    }

    const int width = d.right - d.left, height = d.bottom - d.top;
    // Sides that are powers of two halve evenly down to 1, so the averaging never meets an odd row
    // or column. An image of 100 x 60 is built as 128 x 64.
    const int fullWidth = RoundUpToPowerOfTwo(width), fullHeight = RoundUpToPowerOfTwo(height);
    const int bytesPerPixel = destFormat->BytesPerPixel;
    // Computed in 64 bits, since the product can exceed an int. The limit leaves room for the
    // doubled size, which is passed on as an int.
    const long long half = static_cast<long long>(fullWidth) * bytesPerPixel * fullHeight;
    if (half > INT_MAX / 2) return -1;
    const int pitch = fullWidth * bytesPerPixel;
    UploadBlock buffer;
    if (!buffer.Get(static_cast<int>(2 * half), loaderThread,
                    u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n"))
        return -1;
    // The two halves take turns: level 0 goes to the first, level 1 is made from it in the second,
    // and level 2 goes back to the first. Only the previous level is needed, so two are enough for
    // any chain.
    std::uint8_t* halves[2] = {buffer.Memory, buffer.Memory + half};
    for (int face = 0; face < shape.Faces; ++face) {
        int levelWidth = fullWidth, levelHeight = fullHeight;
        for (int level = 0; level < levels; ++level) {
            std::uint8_t* data = halves[level & 1];
            if (level == 0) {
                if (ConvertFace(data, pitch, destFormat, image, s, face, source, alphaImage, blendPattern,
                                useTransparent) < 0)
                    return -1;
                // Must follow the conversion and come before the first halving, which reads the
                // full power-of-two area.
                ReplicateEdges(data, pitch, bytesPerPixel, width, height, fullWidth, fullHeight);
            } else {
                // The width and height passed are those of the level being read. They are halved
                // only afterwards, to describe the level just written.
                HalveLevel(destFormat, data, halves[(level - 1) & 1], pitch, levelWidth, levelHeight);
                levelWidth = std::max(1, levelWidth / 2);
                levelHeight = std::max(1, levelHeight / 2);
            }
            // The destination shrinks with the level. A rectangle from 0 to 100 gives 50 columns
            // on level 1, though the buffer holds 64; the repeated edge columns beyond are not
            // sent.
            D3D11_BOX box{static_cast<UINT>(d.left >> level),  static_cast<UINT>(d.top >> level),    0,
                          static_cast<UINT>(d.right >> level), static_cast<UINT>(d.bottom >> level), 1};
            // Shifting can make the box empty, as with 100 >> 7 = 0 on level 7. It is widened to
            // one texel, because an empty box would write nothing.
            if (box.right == box.left) box.right = box.left + 1;
            if (box.bottom == box.top) box.bottom = box.top + 1;
            D3D11Ctx_UpdateSubresource_MainThread(texture, static_cast<UINT>(face * levels + level), &box,
                                                  data, static_cast<UINT>(pitch), 0, loaderThread);
        }
    }
    return 0;
}

// ---- Reading back ----

int Graphics_D3D11_MapTextureForRead(ID3D11Texture2D* texture, int slice, int level, const RECT* rect,
                                     BASEIMAGE* image, ID3D11Texture2D** staging) {
    // Cleared before the other checks so that the caller finds null after any failure and has
    // nothing to release.
    if (staging != nullptr) *staging = nullptr;
    if (texture == nullptr || image == nullptr || staging == nullptr) return -1;
    // Waiting draws are issued first, otherwise the copy would lack them.
    Graphics_D3D11_StateCache_FlushBatch();
    D3D11_TEXTURE2D_DESC desc{};
    D3D11Res_GetTexture2DDesc(texture, &desc);
    // Formats without a pixel description (block-compressed ones) cannot be described as an image.
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(desc.Format);
    if (format == nullptr || level < 0 || slice < 0 || static_cast<UINT>(level) >= desc.MipLevels ||
        static_cast<UINT>(slice) >= desc.ArraySize)
        return -1;
    int width = 0, height = 0;
    // The rectangle is checked against the size of the chosen level, not of level 0.
    ComputeMipLevelSize(static_cast<int>(desc.Width), static_cast<int>(desc.Height), level, &width, &height);
    const RECT area = rect != nullptr ? *rect : RECT{0, 0, width, height};
    if (!RectInside(area, width, height)) return -1;

    // Levels count fastest. With 4 levels, slice 2, level 1 is subresource 1 + 2 x 4 = 9.
    const UINT subresource = static_cast<UINT>(level + slice * static_cast<int>(desc.MipLevels));
    ID3D11Texture2D* single = nullptr;
    // Describes one level of one slice with a single sample. It serves the intermediate texture
    // and, with another usage, the staging copy.
    const D3D11_TEXTURE2D_DESC singleDesc{static_cast<UINT>(width),
                                          static_cast<UINT>(height),
                                          1,
                                          1,
                                          desc.Format,
                                          {1, 0},
                                          D3D11_USAGE_DEFAULT,
                                          0,
                                          0,
                                          0};
    // CopyResource needs two textures of the same size, levels, slices and samples. A texture that
    // has more than one of any of these goes through an intermediate one first.
    if (desc.SampleDesc.Count > 1 || desc.MipLevels > 1 || desc.ArraySize > 1) {
        if (D3D11Dev_CreateTexture2D(&singleDesc, nullptr, &single) != S_OK) {
            LogWriteUTF16(u"ダウンサンプリング用テクスチャの作成に失敗しました\n");
            return -1;
        }
        // A resolve only takes multisampled textures: a level or slice of any other is copied.
        if (desc.SampleDesc.Count > 1)
            D3D11Ctx_ResolveSubresource(single, 0, texture, subresource, desc.Format);
        else
            D3D11Ctx_CopySubresourceRegion(single, 0, 0, 0, 0, texture, subresource, nullptr);
    }
    D3D11_TEXTURE2D_DESC stagingDesc = singleDesc;
    // Only a staging texture can be mapped for reading, and it cannot be bound for drawing or
    // sampling, so the bind flags stay 0.
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D* copy = nullptr;
    if (D3D11Dev_CreateTexture2D(&stagingDesc, nullptr, &copy) != S_OK) {
        LogWriteUTF16(u"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
        D3D11Res_ReleaseTexture2D(single);
        return -1;
    }
    // Mapping the copy for reading waits until the graphics card has finished this transfer.
    D3D11Ctx_CopyResource(copy, single != nullptr ? single : texture);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    if (D3D11Ctx_Map(copy, 0, D3D11_MAP_READ, 0, &mapped) != S_OK || mapped.pData == nullptr) {
        LogWriteUTF16(u"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
        D3D11Res_ReleaseTexture2D(copy);
        D3D11Res_ReleaseTexture2D(single);
        return -1;
    }
    D3D11Res_ReleaseTexture2D(single);
    // From here on nothing can fail. The image borrows the mapped memory, and the staging texture
    // is handed out still mapped: the caller reads the pixels, then unmaps and releases it.
    image->ColorFormat = *format;
    image->Width = area.right - area.left;
    image->Height = area.bottom - area.top;
    // The driver chooses the row pitch, which may exceed width x bytes per pixel, so readers must
    // step by it.
    image->Pitch = static_cast<std::int32_t>(mapped.RowPitch);
    image->MipCount = 0;
    image->ImageCount = 0;
    // Points at the rectangle's top left texel. The whole level was copied, so the offset is
    // applied here.
    image->Pixels = static_cast<std::uint8_t*>(mapped.pData) +
                    static_cast<std::ptrdiff_t>(area.top) * mapped.RowPitch +
                    static_cast<std::ptrdiff_t>(area.left) * format->BytesPerPixel;
    *staging = copy;
    return 0;
}

// Reads the first pixel of the image and returns it as 0xFFRRGGBB, with the alpha always full. A
// layout that neither branch handles gives opaque black.
int Graphics_D3D11_PixelColourOf(const BASEIMAGE* image) {
    const COLORFORMAT& f = image->ColorFormat;
    int red = 0, green = 0, blue = 0;
    if (f.FloatFlag) {
        float channel[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // Formats with fewer than four channels fill only the first entries; more than four would
        // overrun the array.
        const int count = std::min<int>(f.ChannelCount, 4);
        bool known = true;
        for (int i = 0; i < count; ++i) {
            if (f.ChannelBits == 16) {
                std::uint16_t half;
                std::memcpy(&half, static_cast<const std::uint8_t*>(image->Pixels) + 2 * i, 2);
                channel[i] = ConvertHalfToFloat(half);
            } else if (f.ChannelBits == 32) {
                std::memcpy(&channel[i], static_cast<const std::uint8_t*>(image->Pixels) + 4 * i, 4);
            } else {
                // Channel sizes other than 16 and 32 bits leave the colour at 0.
                known = false;
            }
        }
        if (known) {
            // Channels the format lacks read as full.
            if (count < 2) channel[1] = 1.0f;
            if (count < 3) channel[2] = 1.0f;
            // A texture with a red channel only, holding 0.5, returns 0xFF7FFFFF: 127 for red and
            // full green and blue.
            red = ToByte(channel[0]);
            green = ToByte(channel[1]);
            blue = ToByte(channel[2]);
        }
    } else if (f.ColorBitDepth == 16 || f.ColorBitDepth == 32) {
        std::uint32_t value = 0;
        std::memcpy(&value, image->Pixels, f.ColorBitDepth / 8);
        int alpha = 0;
        DecodePixelToRgba255(&f, value, &red, &green, &blue, &alpha);
    }
    return static_cast<int>(0xFF000000u | static_cast<std::uint32_t>(red) << 16 |
                            static_cast<std::uint32_t>(green) << 8 | static_cast<std::uint32_t>(blue));
}

int Graphics_D3D11_ReadPixel(int x, int y) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ReadPixel);
    if (!D3D11Dev_IsCreated()) return -1;
    Graphics_D3D11_StateCache_FlushBatch();
    return ReadDrawTargetPixelColour(x, y);
}

int ReadDrawTargetPixelColour(int x, int y) {
    // A rectangle of one pixel, as right and bottom are exclusive.
    const RECT rect{x, y, x + 1, y + 1};
    BASEIMAGE image{};
    if (ReadDrawTargetPixels(&rect, &image, -1, -1, -1, 1, 0) < 0) return -1;
    const int colour = Graphics_D3D11_PixelColourOf(&image);
    // Must come after the colour is taken, because the image's pixels belong to the access that
    // ends here.
    EndDrawTargetPixelAccess();
    return colour;
}

int Graphics_D3D11_ResolvePieceTexture(const GRAPHTEXPIECE* piece, int subresource, DXGI_FORMAT format) {
    const GRAPH_TEXTURE_D3D11* t = GraphTextureOf(piece);
    // A piece without a multisampled texture needs no resolve, since drawing went straight into
    // Texture. Both textures are addressed by the same subresource number, and the multisampled
    // one has level 0 only.
    if (t->MSTexture != nullptr && t->Texture != nullptr)
        D3D11Ctx_ResolveSubresource(t->Texture, static_cast<UINT>(subresource), t->MSTexture,
                                    static_cast<UINT>(subresource), format);
    return 0;
}

// ---- Clearing the draw targets ----

namespace {

// The render-target view of a draw-target slot, or null: a shadow map's, a graph's first piece's
// for the slot's face and mip level, the cache's own for id -6, else the screen's.
ID3D11RenderTargetView* TargetViewOfSlot(int slot) {
    const DRAWTARGETSLOT& target = GraphSys.Targets[slot];
    if (target.Id >= 0) {
        WaitResAsync(target.Id);
        // Graphs and shadow maps are told apart by lookup, with the shadow map tried first.
        if (SHADOWMAPREC* shadow = LookupShadowMap(target.Id, 0))
            return static_cast<ID3D11RenderTargetView*>(shadow->PlatformObjects[2]);
        GRAPHREC* graph = LookupGraph(target.Id, 0);
        if (graph == nullptr || graph->Image == nullptr || graph->Image->PieceCount < 1) return nullptr;
        const GRAPHTEX& image = *graph->Image;
        const auto* piece = static_cast<const GRAPH_TEXTURE_D3D11*>(image.Pieces[0].PlatformSlot);
        // Must agree with the level count used at creation, since it is the stride between faces
        // in the view array.
        const int mips = image.MipCount > 0 ? image.MipCount : 1;
        // A face or level outside the graph would read beyond the view array, so the slot then has
        // no view and is not cleared.
        if (piece == nullptr || piece->TextureRTVs == nullptr || target.Surface < 0 || target.MipLevel < 0 ||
            target.MipLevel >= mips || target.Surface >= FacesOf(&image))
            return nullptr;
        return piece->TextureRTVs[target.Surface * mips + target.MipLevel];
    }
    // Negative identifiers have a meaning only in slot 0; the other slots hold graphs or nothing.
    if (slot > 0) return nullptr;
    if (target.Id == -6) return D3D11Cache.TargetViews[slot];
    ID3D11Texture2D* screen = nullptr;
    ID3D11RenderTargetView* view = nullptr;
    Graphics_D3D11_ScreenTarget(&screen, &view);
    return view;
}

} // namespace

int Graphics_D3D11_ClearDrawTargets(int) {
    if (!D3D11Dev_IsCreated()) return 0;
    // Render-target views take their clear colour as floats, so the 0..255 components are scaled
    // to 0..1.
    const FLOAT background[4] = {GraphSys.BackRed / 255.0f, GraphSys.BackGreen / 255.0f,
                                 GraphSys.BackBlue / 255.0f, GraphSys.BackAlpha / 255.0f};
    // At least the main slot is cleared, and no more than the eight targets Direct3D 11 can bind
    // at once.
    const int slots = std::clamp(GraphSys.RenderTargetSlots, 1, 8);
    for (int slot = 0; slot < slots; ++slot) {
        const int id = GraphSys.Targets[slot].Id;
        if (id == -1) continue;
        // Above slot 0 only graphs are drawn to.
        if (slot > 0 && (id < 0 || LookupGraph(id, 0) == nullptr)) continue;
        // Draws waiting in the batch belong before the clear. Issued later, they would appear on
        // top of the cleared target.
        Graphics_D3D11_StateCache_FlushBatch();
        if (ID3D11RenderTargetView* view = TargetViewOfSlot(slot))
            D3D11Ctx_ClearRenderTargetView(view, background);
    }
    // Only the depth is reset, to the far value; the stencil keeps its contents.
    if (D3D11Cache.DepthTargetView != nullptr)
        D3D11Ctx_ClearDepthStencilView(D3D11Cache.DepthTargetView, D3D11_CLEAR_DEPTH, 1.0f, 0);
    return 0;
}

int Graphics_D3D11_ClearDrawTarget(const RECT*) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ClearDrawTarget);
    return Graphics_D3D11_ClearDrawTargets(0);
}

// ---- The RGB volume texture ----

namespace {

// The brightest colour of the hue of (red, green, blue) as 0x00RRGGBB.
std::uint32_t PeakColour(int red, int green, int blue) {
    // Black has no hue and counts as white, so that a later multiplication by the peak colour
    // leaves it unchanged.
    if (red + green + blue == 0) return 0xFFFFFF;
    // Negative inputs count as 0 (the hue of a negative channel is undefined). Plain comparisons:
    // the volume texture asks two million times at every start-up.
    const int r = red < 0 ? 0 : (red > 255 ? 255 : red);
    const int g = green < 0 ? 0 : (green > 255 ? 255 : green);
    const int b = blue < 0 ? 0 : (blue > 255 ? 255 : blue);
    int max = r > g ? r : g;
    if (b > max) max = b;
    int min = r < g ? r : g;
    if (b < min) min = b;
    // Greys give white. The test also protects both divisions below: past it max - min is at least
    // 1, and therefore max is too.
    if (max == min) return 0xFFFFFF;
    // The sum without the largest and the smallest leaves the middle channel, with no sorting
    // needed.
    const int mid = r + g + b - max - min;
    // The saturation on a scale of 255. For (200, 150, 100) it is 255 x 100 / 200 = 127, which
    // puts the smallest channel at 255 - 127 = 128.
    const int s = 255 * (max - min) / max;
    const std::uint32_t atMin = static_cast<std::uint32_t>(255 - s);
    // Places the middle channel between the others in proportion. For (200, 150, 100), 255 x (-50)
    // / 100 = -127, plus 255 is 128, x 127 / 255 is 63, and 255 - 63 = 192. The result (255, 192,
    // 128) is the input scaled up to full brightness.
    const std::uint32_t atMid =
        static_cast<std::uint32_t>(255 - ((255 * (min - mid) / (max - min)) + 255) * s / 255);
    // Channels are matched by value, so equal channels get equal results. A channel equal to both
    // the middle and the smallest takes the smallest's value.
    return (r == max ? 255u : (r == min ? atMin : atMid)) << 16 |
           (g == max ? 255u : (g == min ? atMin : atMid)) << 8 |
           (b == max ? 255u : (b == min ? atMin : atMid));
}

} // namespace

void RgbToPeakRgb(int red, int green, int blue, std::uint8_t* outRed, std::uint8_t* outGreen,
                  std::uint8_t* outBlue) {
    // Offers the same calculation as the volume texture for a single colour, at full 8-bit
    // precision instead of steps of 2.
    const std::uint32_t peak = PeakColour(red, green, blue);
    *outRed = static_cast<std::uint8_t>(peak >> 16);
    *outGreen = static_cast<std::uint8_t>(peak >> 8);
    *outBlue = static_cast<std::uint8_t>(peak);
}

int Graphics_D3D11_CreateRgbVolumeTexture() {
    if (!D3D11Dev_IsCreated()) return -1;
    // The pointers are overwritten without a release, so an earlier volume texture must be
    // released before this is called again.
    RgbVolumeTexture = nullptr;
    RgbVolumeTextureSRV = nullptr;
    // Every failure ends here, so the log, the release of what was already made and the -1 stay
    // together.
    auto fail = [](const char16_t* message) {
        LogWriteUTF16(message);
        Graphics_D3D11_ReleaseRgbVolumeTexture();
        return -1;
    };
    const D3D11_TEXTURE3D_DESC desc{
        128, 128, 128, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE, 0, 0};
    if (D3D11Dev_CreateTexture3D_MainThread(&desc, nullptr, &RgbVolumeTexture, 0) != S_OK) {
        RgbVolumeTexture = nullptr;
        return fail(
            u"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc{};
    viewDesc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    viewDesc.Texture3D = {0, 1};
    if (D3D11Dev_CreateShaderResourceView(RgbVolumeTexture, &viewDesc, &RgbVolumeTextureSRV) != S_OK) {
        RgbVolumeTextureSRV = nullptr;
        return fail(u"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソース"
                    u"ビューの作成に失敗しました\n");
    }
    // 128 x 128 x 128 texels of 4 bytes are 8388608 bytes.
    auto* texels = static_cast<std::uint8_t*>(VA_MEMALLOC(8388608));
    if (texels == nullptr)
        return fail(u"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
    // Texel (x, y, z) at byte (z x 128 + y) x 512 + x x 4: blue, green, red, alpha 255.
    std::uint8_t* at = texels;
    for (int z = 0; z < 128; ++z)
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x, at += 4) {
                // Each coordinate is doubled, so 128 steps cover the values 0 to 254. The darkest
                // corner, with all inputs below 16, is set to white rather than to a strong hue
                // taken from almost no light.
                const std::uint32_t peak =
                    x < 8 && y < 8 && z < 8 ? 0xFFFFFFu : PeakColour(2 * x, 2 * y, 2 * z);
                at[0] = static_cast<std::uint8_t>(peak);
                at[1] = static_cast<std::uint8_t>(peak >> 8);
                at[2] = static_cast<std::uint8_t>(peak >> 16);
                at[3] = 255;
            }
    const D3D11_BOX box{0, 0, 0, 128, 128, 128};
    // The row pitch is 128 x 4 = 512 bytes and the slice pitch 512 x 128 = 65536.
    D3D11Ctx_UpdateSubresource(RgbVolumeTexture, 0, &box, texels, 512, 65536);
    MemFree(texels);
    return 0;
}

int Graphics_D3D11_ReleaseRgbVolumeTexture() {
    // Both pointers are set to null afterwards, so a later creation or release does not meet freed
    // objects.
    D3D11Res_ReleaseShaderResourceView(RgbVolumeTextureSRV);
    RgbVolumeTextureSRV = nullptr;
    D3D11Res_ReleaseTexture3D(RgbVolumeTexture);
    RgbVolumeTexture = nullptr;
    return 0;
}

// ---- Vertex colour and caller-vertex draws ----

std::uint32_t Graphics_D3D11_GetVertexDrawColor() {
    const DRAWSTATE& d = GraphSys.Draw;
    // Copy mode (blend mode 0) draws opaque.
    const std::uint32_t alpha =
        d.BlendMode != 0 ? static_cast<std::uint32_t>(std::clamp(d.BlendParam, 0, 255)) : 255u;
    const std::uint32_t red = d.TintRed, green = d.TintGreen, blue = d.TintBlue;
    // Packs the colour in the byte order the vertex layout expects. An alpha of 128 with the tint
    // (255, 128, 0) gives 0x80FF8000 in the first order and 0x800080FF in the second.
    return GraphSys.VertexColourBgra ? alpha << 24 | red << 16 | green << 8 | blue
                                     : alpha << 24 | blue << 16 | green << 8 | red;
}

int Graphics_D3D11_DrawIndexedUserPrimitives(int type, D3D11_PRIMITIVE_TOPOLOGY topology,
                                             const void* vertices, int vertexCount, const void* indices,
                                             int indexCount, DXGI_FORMAT indexFormat, int useStandardShader) {
    // Copies the caller's vertices and indices into the shared dynamic buffers, sets the pipeline
    // state through the cache and draws once. The caller's arrays are free again on return. It
    // does not issue waiting batches itself; Graphics_D3D11_DrawGridStrips does so before its
    // first call.
    if (!D3D11Dev_IsCreated()) return -1;
    // Index buffers exist only with 16-bit and 32-bit indices; 0 marks any other format and is
    // refused below.
    const int indexSize =
        indexFormat == DXGI_FORMAT_R32_UINT ? 4 : (indexFormat == DXGI_FORMAT_R16_UINT ? 2 : 0);
    // The order counts: the type must be in range before it indexes the stride table, and the
    // index size must be non-zero before it divides. The two quotients keep the byte sizes below
    // within an int.
    if (type < 0 || type > 6 || vertices == nullptr || indices == nullptr || vertexCount <= 0 ||
        indexCount <= 0 || indexSize == 0 || vertexCount > INT_MAX / D3D11VertexStride[type] ||
        indexCount > INT_MAX / indexSize)
        return -1;
    const int stride = D3D11VertexStride[type];
    // Both buffers must be large enough before either is filled, because growing may replace the
    // buffer object that fill receives.
    if (Graphics_D3D11_GeneralVertexBuffer_Grow(stride * vertexCount) != 0 ||
        Graphics_D3D11_GeneralIndexBuffer_Grow(indexSize * indexCount) != 0)
        return -1;
    auto fill = [](ID3D11Buffer* buffer, const void* data, int bytes) {
        D3D11_MAPPED_SUBRESOURCE mapped{};
        // Discarding gives fresh memory, so draws already issued from this buffer keep their data
        // and no wait is needed.
        if (D3D11Ctx_Map(buffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped) != S_OK || mapped.pData == nullptr)
            return false;
        std::memcpy(mapped.pData, data, static_cast<std::size_t>(bytes));
        D3D11Ctx_Unmap_MainThread(buffer, 0, 0);
        return true;
    };
    if (!fill(D3D11Cache.GeneralVertexBuffer, vertices, stride * vertexCount) ||
        !fill(D3D11Cache.GeneralIndexBuffer, indices, indexSize * indexCount))
        return -1;
    Graphics_D3D11_StateCache_SetTopology(topology);
    Graphics_D3D11_StateCache_SetInputLayout(D3D11Cache.VertexLayouts[type]);
    // Type 5 goes through a setup of its own, which reports failure with 0, unlike most calls
    // here.
    if (useStandardShader && type == 5) {
        if (Graphics_D3D11_Shader_Normal3DDraw_Setup() == 0) return -1;
    } else if (useStandardShader) {
        Graphics_D3D11_StateCache_SetVertexShader(Graphics_D3D11_StandardVS(type), 1);
        // Marks the cached state as changed so that the new shader is not passed over.
        D3D11Cache.StateChanged = 1;
        // A geometry shader left from an earlier draw would otherwise process these primitives
        // too.
        if (D3D11Cache.GeometryShader != nullptr) Graphics_D3D11_StateCache_ResetGeometryShader();
    }
    Graphics_D3D11_StateCache_SetVertexBuffer(D3D11Cache.GeneralVertexBuffer, static_cast<UINT>(stride));
    Graphics_D3D11_StateCache_SetIndexBuffer(D3D11Cache.GeneralIndexBuffer, indexFormat);
    // The calls above only record state in the cache. It has to reach the device before the draw
    // is issued.
    Graphics_D3D11_StateCache_ApplyPending();
    D3D11Ctx_DrawIndexed(static_cast<UINT>(indexCount), 0, 0);
    // Counted only for draws that were really issued; the early returns above leave it alone.
    ++GraphSys.DrawCalls;
    return 0;
}

int Graphics_D3D11_DrawGridStrips(const void* vertices, int columns, int rows) {
    if (!D3D11Dev_IsCreated()) return 0;
    // The strips use 16-bit indices, so the grid must be small enough for its vertices to be
    // numbered that way.
    if (vertices == nullptr || !GridStripsFit(columns, rows)) return -1;
    Graphics_D3D11_StateCache_FlushBatch();
    int result = 0;
    // A grid may take several batches of indices. Each one uploads the full vertex array again, so
    // the indices always count from the first vertex of the grid.
    ForEachGridStripBatch(columns, rows, [&](const std::uint16_t* indices, int count) {
        // A failed batch is remembered but does not stop the others; the caller gets -1 if at
        // least one of them failed.
        if (Graphics_D3D11_DrawIndexedUserPrimitives(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, vertices,
                                                     columns * rows, indices, count, DXGI_FORMAT_R16_UINT,
                                                     1) < 0)
            result = -1;
    });
    return result;
}

} // namespace VaVor
