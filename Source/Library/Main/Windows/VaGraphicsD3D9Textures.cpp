// The Direct3D 9 objects behind graph images: the texture of each piece with its face surfaces,
// multisampled render-target and depth surfaces; the formats of graph textures and their
// COLORFORMAT descriptions; and the checks that decide what an upload must convert.
#include "Windows/VaGraphicsD3D9.h"

#include "VaImage.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>
#include <vector>

namespace VaVor {

using namespace Win32;

namespace {

// The explicit Direct3D 9 format indexes 1..22 of a graph.
constexpr D3DFORMAT ExplicitFormats[23] = {
    D3DFMT_UNKNOWN,     D3DFMT_R8G8B8,       D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5,    D3DFMT_A1R5G5B5,     D3DFMT_A4R4G4B4,      D3DFMT_R3G3B2,   D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4,    D3DFMT_A2B10G10R10,  D3DFMT_G16R16,        D3DFMT_A8B8G8R8, D3DFMT_X8B8G8R8,
    D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_R16F,          D3DFMT_G16R16F,  D3DFMT_A16B16G16R16F,
    D3DFMT_R32F,        D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F,
};

// The slot must already point at a GRAPH_TEXTURE_D3D9. Nothing here allocates one, and the
// functions below use the result without a null check.
GRAPH_TEXTURE_D3D9* PieceObjects(GRAPHTEXPIECE* piece) {
    return static_cast<GRAPH_TEXTURE_D3D9*>(piece->PlatformSlot);
}

// Nulling the caller's pointer matters as much as the release: the create functions take a null
// surface to mean "not made yet" and would otherwise keep using a released one.
void Release(IDirect3DSurface9*& surface, int loaderThread) {
    if (surface != nullptr) ComObject_Release_MainThread(surface, loaderThread);
    surface = nullptr;
}

// The render-target surfaces of one piece: its multisampled surface and its own depth surface.
int CreatePieceTargetSurfaces(const GRAPHTEX* image, GRAPHTEXPIECE* piece, D3DFORMAT format,
                              int loaderThread) {
    // Works on what the piece already holds, so it can be called again: an existing multisampled
    // surface is kept, while the depth surface is dropped and remade on each call. After a failure
    // the slot concerned is null and -1 is returned; a multisampled surface made just before a
    // depth failure stays in the piece.
    GRAPH_TEXTURE_D3D9* objects = PieceObjects(piece);
    auto type = static_cast<D3DMULTISAMPLE_TYPE>(image->Desc.Byte[TexMultiSampleCount]);
    DWORD quality = image->Desc.Byte[TexMultiSampleQuality];
    // The adjustment gets both values by address and may change them. What comes back is used for
    // the colour surface, for the depth decision and for the depth surface, so it has to run
    // before all three.
    if (type != D3DMULTISAMPLE_NONE)
        D3D9Obj_AdjustMultisampleSettings_MainThread(format, &type, &quality, 0, loaderThread);
    const auto width = static_cast<UINT>(piece->TextureWidth),
               height = static_cast<UINT>(piece->TextureHeight);
    if (type != D3DMULTISAMPLE_NONE && objects->MSRenderTarget == nullptr &&
        D3D9Dev_CreateRenderTarget_MainThread(width, height, format, type, quality, FALSE,
                                              &objects->MSRenderTarget, nullptr, loaderThread) != D3D_OK) {
        objects->MSRenderTarget = nullptr;
        LogWriteUTF16(u"書き込み専用サーフェスの作成に失敗しました\n");
        return -1;
    }
    // The screen's depth surface serves only targets sampled as the screen is (none or some).
    const bool screenMultiSampled = D3D9StartupState.MultiSampleCount != 0;
    // A target needs its own depth surface when the graph asks for one or when its sampling
    // differs from the screen's. With an unsampled screen and a 4-sample target the test is false
    // != true, so one is made. With both multisampled and DepthBuffer 0 it is true != true, so
    // none is made and MSDepthSurface stays null.
    const bool ownDepth = image->DepthBuffer != 0 || screenMultiSampled != (type != D3DMULTISAMPLE_NONE);
    // Released even when no new surface follows, so that a null MSDepthSurface reliably means that
    // the piece has no depth surface of its own.
    Release(objects->MSDepthSurface, loaderThread);
    if (!ownDepth) return 0;
    // A size code outside 0..2 falls back to entry 0 instead of indexing past the choices meant
    // for it.
    const int depthIndex = image->DepthSizeCode >= 0 && image->DepthSizeCode <= 2 ? image->DepthSizeCode : 0;
    // Size, sample type and quality are those of the colour surface. Direct3D 9 wants a depth
    // surface at least as large as the render target it is bound with, and of the same
    // multisampling.
    if (D3D9Dev_CreateDepthStencilSurface_MainThread(width, height, D3D9DepthFormatSet[depthIndex], type,
                                                     quality, FALSE, &objects->MSDepthSurface, nullptr,
                                                     loaderThread) != D3D_OK) {
        objects->MSDepthSurface = nullptr;
        LogWriteUTF16(u"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

// Makes the texture of one piece and fetches the level 0 surface of each face. What the piece
// already holds is kept, so a second call fills in only what is missing. On failure it returns -1
// and leaves the objects made so far in the piece.
int CreatePieceTexture(const GRAPHTEX* image, GRAPHTEXPIECE* piece, D3DFORMAT format, int loaderThread) {
    GRAPH_TEXTURE_D3D9* objects = PieceObjects(piece);
    const bool cube = image->Desc.Byte[TexCubeMap] != 0;
    const bool target = image->Desc.Byte[TexRenderTarget] != 0;
    // A count of zero or less means one level. The upload functions derive their level count by
    // the same rule, and the two must stay in step, since uploads write and copy that many levels.
    const auto levels = static_cast<UINT>(image->MipCount > 0 ? image->MipCount : 1);
    const DWORD usage = target ? D3DUSAGE_RENDERTARGET : 0;
    // Direct3D 9 allows render targets only in the default pool, so the managed flag is ignored
    // for them. The choice decides how pixels get in later: a managed texture is locked directly,
    // a default-pool one is filled by copies from system memory.
    const D3DPOOL pool = image->Desc.Byte[TexManaged] != 0 && !target ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    if (objects->Texture == nullptr) {
        if (cube) {
            // The result goes to a local of the exact interface type first, because the slot is a
            // base-texture pointer. It is stored only after success, so a failed creation leaves
            // Texture null. A cube has one edge length, hence the width alone.
            IDirect3DCubeTexture9* texture = nullptr;
            if (D3D9Dev_CreateCubeTexture_MainThread(static_cast<UINT>(piece->TextureWidth), levels, usage,
                                                     format, pool, &texture, nullptr,
                                                     loaderThread) != D3D_OK) {
                LogWriteUTF16(u"キューブマップテクスチャの作成に失敗しました\n");
                return -1;
            }
            objects->Texture = texture;
        } else {
            IDirect3DTexture9* texture = nullptr;
            if (D3D9Dev_CreateTexture_MainThread(static_cast<UINT>(piece->TextureWidth),
                                                 static_cast<UINT>(piece->TextureHeight), levels, usage,
                                                 format, pool, &texture, nullptr, loaderThread) != D3D_OK) {
                LogWriteUTF16(u"テクスチャの作成に失敗しました\n");
                return -1;
            }
            objects->Texture = texture;
        }
    }
    // A plain texture uses entry 0 only, and its other five entries are not touched here.
    const int faces = cube ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
        // A surface fetched earlier is kept. Fetching it again would add another reference and
        // lose the pointer that has to release the first one.
        if (objects->FaceSurfaces[face] != nullptr) continue;
        const int got =
            cube ? D3D9CubeTex_GetCubeMapSurface_MainThread(
                       static_cast<IDirect3DCubeTexture9*>(objects->Texture),
                       static_cast<D3DCUBEMAP_FACES>(face), 0, &objects->FaceSurfaces[face], loaderThread)
                 : D3D9Tex_GetSurfaceLevel_MainThread(static_cast<IDirect3DTexture9*>(objects->Texture), 0,
                                                      &objects->FaceSurfaces[face], loaderThread);
        // The texture stays in the piece when a face surface cannot be had; only the failed entry
        // is nulled. A later call therefore skips the creation and tries again from this face.
        if (got != D3D_OK) {
            objects->FaceSurfaces[face] = nullptr;
            LogWriteUTF16(cube ? u"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                               : u"テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
    }
    // The contents of a new default-pool texture are undefined, so targets start as zero in all
    // channels. The loop covers all six entries and skips the null ones of a plain texture. It
    // also runs when the texture was already there, so calling this again clears what was drawn on
    // the target.
    if (target)
        for (IDirect3DSurface9* surface : objects->FaceSurfaces)
            if (surface != nullptr) D3D9Dev_ColorFill_MainThread(surface, nullptr, 0, loaderThread);
    return 0;
}

} // namespace

// An override of 1..22 wins over the graph's FormatId; 2, for example, gives D3DFMT_A8R8G8B8. An
// override of 0 or above 22 falls through to the table, and a FormatId outside the table gives
// D3DFMT_UNKNOWN. Creation and uploads both ask here instead of storing the answer, so the fields
// read must not change during a texture's life: pooled surfaces would then be borrowed in a format
// that no longer matches it.
D3DFORMAT Graphics_D3D9_GraphTextureFormat(const GRAPHTEX* image) {
    const int explicitIndex = image->Desc.Byte[TexNativeOverride];
    if (explicitIndex >= 1 && explicitIndex <= 22) return ExplicitFormats[explicitIndex];
    if (image->FormatId < 0 || image->FormatId >= D3D9TexFormatTableSize) return D3DFMT_UNKNOWN;
    return D3D9TexFormatTable[image->FormatId];
}

// Describes a Direct3D format as a COLORFORMAT for the pixel converter. Packed formats give their
// bit count and the red, green, blue and alpha masks: in R5G6B5, 0xF800 is the top five bits,
// 0x7E0 the middle six and 0x1F the low five. The other formats have zeros there and give the
// channel count, the bits per channel and 1 for floating point. The DXT formats have no record,
// and callers must expect null for a format without one.
const COLORFORMAT* Graphics_D3D9_FormatColorData(D3DFORMAT format) {
    static const MASKEDCOLORFORMAT Records[] = {
        {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_R5G6B5, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
        {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
        {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
        {D3DFMT_A4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
        {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
        {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
        {D3DFMT_X4R4G4B4, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
        {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
        {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
        {D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
        {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
        {D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
        {D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
        {D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
        {D3DFMT_V8U8, 0, 0, 0, 0, 0, 2, 8, 0},
        {D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
        {D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
        {D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
        {D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
        {D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
        {D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
        {D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
    };
    // The count is taken from the table, so a new record needs no other change here. Shared and
    // built are static and outlive the call, so the same storage serves later lookups and a
    // returned description is not tied to this stack frame.
    constexpr int Count = sizeof Records / sizeof Records[0];
    static COLORFORMAT Shared[Count];
    static bool built = false;
    return FindMaskedColorFormat(Records, Count, Shared, &built, format);
}

// Two separate questions: whether the adapter can make a depth surface of this format at all, and
// whether that format works together with the given render-target format. The second is asked only
// after the first succeeds. The Direct3D results are reduced to 0 for usable and -1 for not.
int Graphics_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    if (D3D9Obj_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                  depthFormat) != D3D_OK)
        return -1;
    return D3D9Obj_CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthFormat) ==
                   D3D_OK
               ? 0
               : -1;
}

// Copies the multisampled surface into the texture's face, which is what makes the drawn result
// available for sampling. Both were created with the piece's texture size, so the whole-surface
// copy does not scale and needs no filter. The piece must have a multisampled surface, which is
// not checked here.
int Graphics_D3D9_ResolveMultiSampleTarget(GRAPHTEXPIECE* piece, int face) {
    GRAPH_TEXTURE_D3D9* objects = PieceObjects(piece);
    // Guards the six-entry FaceSurfaces array; a face outside 0..5 copies nothing and still
    // returns 0.
    if (face < 0 || face > 5) return 0;
    D3D9Dev_StretchRect(objects->MSRenderTarget, nullptr, objects->FaceSurfaces[face], nullptr, D3DTEXF_NONE);
    return 0;
}

// Tells the caller whether an image and its alpha image must be converted before this graph can
// take them. The graph's texture format is worked out once and both kinds are judged against it.
// Either output pointer may be null. A null image is treated like a graph without a hardware
// texture.
int Graphics_D3D9_CheckImageConversion(GRAPHTEX* image, int kind, int* convert, int alphaKind,
                                       int* convertAlpha) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CheckImageConversion);
    const bool hardware = image != nullptr && image->Desc.Byte[TexHardware] != 0;
    const D3DFORMAT format = hardware ? Graphics_D3D9_GraphTextureFormat(image) : D3DFMT_UNKNOWN;
    constexpr D3DFORMAT BlockFormats[6] = {D3DFMT_UNKNOWN, D3DFMT_DXT1, D3DFMT_DXT2,
                                           D3DFMT_DXT3,    D3DFMT_DXT4, D3DFMT_DXT5};
    // A hardware texture takes block data only in its own format: kind 1 needs no conversion for a
    // DXT1 texture (0) but does for an A8R8G8B8 one (1). Kinds outside 1..5 give 0 there. Without
    // a hardware texture each kind from 1 to 7 must be converted, and kind 0 gives 0.
    const auto answer = [&](int k) {
        if (hardware) return k >= 1 && k <= 5 && format != BlockFormats[k] ? 1 : 0;
        return k >= 1 && k <= 7 ? 1 : 0;
    };
    if (convert != nullptr) *convert = answer(kind);
    // A negative alphaKind gives 0 whatever the graph is.
    if (convertAlpha != nullptr) *convertAlpha = alphaKind < 0 ? 0 : answer(alphaKind);
    return 0;
}

// Makes the Direct3D objects of each piece of the image: for a render target that is no cube first
// the multisampled and depth surfaces, then the texture with its faces. It stops at the first
// failure with -1, and the objects made until then stay in their pieces. A graph without a
// hardware texture needs nothing here and returns 0.
int Graphics_D3D9_CreateGraphTexture(GRAPHTEX* image, int loaderThread) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CreateGraphTexture);
    if (!D3D9Dev_IsCreated()) return -1;
    if (image->Desc.Byte[TexHardware] == 0) return 0;
    const D3DFORMAT format = Graphics_D3D9_GraphTextureFormat(image);
    if (format == D3DFMT_UNKNOWN) {
        LogWriteUTF16(u"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    const bool target = image->Desc.Byte[TexRenderTarget] != 0;
    const bool cube = image->Desc.Byte[TexCubeMap] != 0;
    for (int i = 0; i < image->PieceCount; ++i) {
        // 9Ex has no managed pool.
        if (D3D9Obj_IsExCreated()) image->Desc.Byte[TexManaged] = 0;
        GRAPHTEXPIECE* piece = &image->Pieces[i];
        // Cube targets are left out: they get no multisampled surface and no depth surface of
        // their own.
        if (target && !cube && CreatePieceTargetSurfaces(image, piece, format, loaderThread) != 0) return -1;
        if (CreatePieceTexture(image, piece, format, loaderThread) != 0) return -1;
    }
    return 0;
}

// ---- Uploads ----

namespace {

bool IsDxtFormat(D3DFORMAT format) {
    return format == D3DFMT_DXT1 || format == D3DFMT_DXT2 || format == D3DFMT_DXT3 || format == D3DFMT_DXT4 ||
           format == D3DFMT_DXT5;
}

// The block format of an image kind 1..5, D3DFMT_UNKNOWN for a plain image.
D3DFORMAT BlockFormatOf(const BASEIMAGE* image) {
    constexpr D3DFORMAT Formats[6] = {D3DFMT_UNKNOWN, D3DFMT_DXT1, D3DFMT_DXT2,
                                      D3DFMT_DXT3,    D3DFMT_DXT4, D3DFMT_DXT5};
    const int kind = image->ColorFormat.Kind;
    return kind >= 1 && kind <= 5 ? Formats[kind] : D3DFMT_UNKNOWN;
}

// One rectangle of one level of one face being written: locked in the texture itself, or in a pooled
// surface of the level's size that is copied into the level afterwards.
struct LEVELWRITE {
    // Filled in by the caller before BeginLevelWrite: the texture, whether it is a cube, and the
    // face, level and rectangle in that level's pixels. The pointer is borrowed, with no reference
    // taken, and Face counts only for cubes.
    IDirect3DBaseTexture9* Texture;
    bool Cube;
    int Face, Level;
    Win32::RECT Rect;
    // Set by BeginLevelWrite. PoolIndex is -1 and Pooled is null for a direct lock, and
    // EndLevelWrite tells the two ways apart by Pooled. Locked.pBits points at the rectangle's top
    // left corner, not at the start of the level, so writers count from (0, 0) of the rectangle.
    int PoolIndex;
    IDirect3DSurface9* Pooled;
    D3DLOCKED_RECT Locked;
};

// 0 locked; -1 the lock failed; -2 no pooled surface could be borrowed.
int BeginLevelWrite(LEVELWRITE& w, bool throughSurface, int levelWidth, int levelHeight, D3DFORMAT format,
                    int loaderThread) {
    // Reset on each call, so values the caller put in these fields do not matter. EndLevelWrite
    // may follow only a return of 0: after a failed lock the pooled surface has already been given
    // back, while its index still stands in w.
    w.PoolIndex = -1;
    w.Pooled = nullptr;
    w.Locked = D3DLOCKED_RECT{0, nullptr};
    if (throughSurface) {
        // A default-pool texture that is not dynamic cannot be locked, so its pixels are written
        // to a system-memory surface first. The surface is requested in the level's full size,
        // which lets the same rectangle serve for the lock here and for the copy in EndLevelWrite.
        w.PoolIndex = Graphics_D3D9_AcquirePoolSurfaceWaiting(levelWidth, levelHeight, format, loaderThread);
        if (w.PoolIndex < 0) return -2;
        w.Pooled = SysMemSurfacePool.Entries[w.PoolIndex].Surface;
        if (D3D9Surf_LockRect_MainThread(w.Pooled, &w.Locked, &w.Rect, D3DLOCK_DISCARD, loaderThread) !=
            D3D_OK) {
            Graphics_D3D9_GiveBackPoolSurface(w.PoolIndex, loaderThread);
            return -1;
        }
        return 0;
    }
    const int locked =
        w.Cube
            ? D3D9CubeTex_LockRect_MainThread(static_cast<IDirect3DCubeTexture9*>(w.Texture),
                                              static_cast<D3DCUBEMAP_FACES>(w.Face),
                                              static_cast<UINT>(w.Level), &w.Locked, &w.Rect, 0, loaderThread)
            : D3D9Tex_LockRect_MainThread(static_cast<IDirect3DTexture9*>(w.Texture),
                                          static_cast<UINT>(w.Level), &w.Locked, &w.Rect, 0, loaderThread);
    return locked == D3D_OK ? 0 : -1;
}

// Finishes what BeginLevelWrite started. A direct lock is just undone, and the pixels are then in
// the texture. A pooled surface is unlocked, copied into the level and given back, in that order:
// UpdateSurface cannot read a locked surface, and after the return another caller may borrow it.
void EndLevelWrite(LEVELWRITE& w, int loaderThread) {
    if (w.Pooled == nullptr) {
        if (w.Cube)
            D3D9CubeTex_UnlockRect_MainThread(static_cast<IDirect3DCubeTexture9*>(w.Texture),
                                              static_cast<D3DCUBEMAP_FACES>(w.Face),
                                              static_cast<UINT>(w.Level), loaderThread);
        else
            D3D9Tex_UnlockRect_MainThread(static_cast<IDirect3DTexture9*>(w.Texture),
                                          static_cast<UINT>(w.Level), loaderThread);
        return;
    }
    D3D9Surf_UnlockRect_MainThread(w.Pooled, loaderThread);
    IDirect3DSurface9* level = nullptr;
    const int got =
        w.Cube ? D3D9CubeTex_GetCubeMapSurface_MainThread(static_cast<IDirect3DCubeTexture9*>(w.Texture),
                                                          static_cast<D3DCUBEMAP_FACES>(w.Face),
                                                          static_cast<UINT>(w.Level), &level, loaderThread)
               : D3D9Tex_GetSurfaceLevel_MainThread(static_cast<IDirect3DTexture9*>(w.Texture),
                                                    static_cast<UINT>(w.Level), &level, loaderThread);
    // If the level's surface cannot be had, the copy is skipped, but the pooled surface still goes
    // back below. The source rectangle and the target point share the same corner, since the
    // pooled surface mirrors the level. Fetching the level surface added a reference, which is
    // released here.
    if (got == D3D_OK && level != nullptr) {
        const POINT at{w.Rect.left, w.Rect.top};
        D3D9Dev_UpdateSurface_MainThread(w.Pooled, &w.Rect, level, &at, loaderThread);
        ComObject_Release_MainThread(level, loaderThread);
    }
    Graphics_D3D9_GiveBackPoolSurface(w.PoolIndex, loaderThread);
}

// The pixels of image (or alpha image) number `index` of a multi-image BASEIMAGE.
const void* ImagePixels(const BASEIMAGE* image, int index) {
    // Null stands for "no image", and ConvertImageRect relies on that to see that there is no
    // alpha image. Images lie one after another, each Height * Pitch bytes: with height 64 and
    // pitch 256, image 2 starts at byte 32768. The cast comes first so that the product is not
    // computed in int.
    if (image == nullptr || image->Pixels == nullptr) return nullptr;
    return static_cast<const std::uint8_t*>(image->Pixels) +
           static_cast<std::ptrdiff_t>(index) * image->Height * image->Pitch;
}

// Converts the source rectangle of image `index` (and its alpha image) to the start of dest. A blend
// pattern takes its alpha from the red channel.
int ConvertImageRect(void* dest, int destPitch, const COLORFORMAT* destFormat, const BASEIMAGE* image,
                     const BASEIMAGE* alphaImage, int index, const RECT& sourceRect,
                     std::uint32_t transparent, int transparentToAlpha, int blendPattern) {
    // The alpha image is read at the same index as the colour image, so a multi-image upload needs
    // an alpha image holding as many images.
    const void* alpha = ImagePixels(alphaImage, index);
    // The transparent colour is turned into alpha only if the target format has alpha bits and no
    // alpha image supplies them; an alpha image takes precedence over the colour key.
    const bool keyOn = transparentToAlpha && destFormat->AlphaWidth != 0 && alpha == nullptr;
    return ConvertPixelsBetweenFormats(
        dest, destPitch, destFormat, ImagePixels(image, index), image->Pitch, &image->ColorFormat, alpha,
        alpha != nullptr ? alphaImage->Pitch : 0, alpha != nullptr ? &alphaImage->ColorFormat : nullptr, 0, 0,
        &sourceRect, keyOn ? 1 : 0, transparent, 0, blendPattern != 0 ? 1 : 0, 0);
}

// One piece that an upload meets: the rectangle in the piece's texture and the one in the image.
struct PIECEHIT {
    // Both rectangles have the same meaning whichever coordinates the upload used: PieceRect is in
    // pixels of the piece's texture, SourceRect in pixels of the source image. Piece is borrowed
    // from the image and not owned.
    GRAPHTEXPIECE* Piece;
    RECT PieceRect, SourceRect;
};

// The pieces an upload of the source rectangle to (x, y) meets: the image's texture pieces when the
// destination is in image coordinates, else the graph's own piece table (a derived graph covers part
// of the shared image).
std::vector<PIECEHIT> PiecesMet(GRAPHREC* graph, const RECT* rect, int x, int y, int imageCoordinates,
                                int block) {
    std::vector<PIECEHIT> hits;
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    GRAPHTEX* image = graph->Image;
    if (imageCoordinates == 1) {
        for (int i = 0; i < image->PieceCount; ++i) {
            // ClipToGraphPiece returns 0 when the upload meets the piece and then has filled both
            // rectangles. Pieces it misses are left out, so the list may be empty and the upload
            // then writes nothing.
            PIECEHIT hit{&image->Pieces[i], {}, {}};
            if (ClipToGraphPiece(hit.Piece, rect->left, rect->top, width, height, x, y, &hit.PieceRect,
                                 &hit.SourceRect, block) == 0)
                hits.push_back(hit);
        }
        return hits;
    }
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    for (int i = 0; i < graph->DrawPieceCount; ++i) {
        const GRAPHDRAWPIECE& draw = pieces[i];
        // An entry without a piece has no texture behind it and takes no pixels.
        if (draw.Piece == nullptr) continue;
        // The draw piece as a piece of its own, placed in graph coordinates.
        GRAPHTEXPIECE area{};
        area.X = draw.DestX;
        area.Y = draw.DestY;
        area.UsedWidth = draw.Width;
        area.UsedHeight = draw.Height;
        PIECEHIT hit{draw.Piece, {}, {}};
        if (ClipToGraphPiece(&area, rect->left, rect->top, width, height, x, y, &hit.PieceRect,
                             &hit.SourceRect, block) != 0)
            continue;
        // The clipping saw the draw piece as starting at its own (0, 0), so the offset of that
        // area in the texture is added afterwards. For an area with DestX 0 and SourceX 64, an
        // upload to columns 10..20 gives PieceRect 10..20, which becomes 74..84. SourceRect stays
        // as it is, since it refers to the image.
        hit.PieceRect.left += draw.SourceX;
        hit.PieceRect.right += draw.SourceX;
        hit.PieceRect.top += draw.SourceY;
        hit.PieceRect.bottom += draw.SourceY;
        hits.push_back(hit);
    }
    return hits;
}

// Render-target graphs: the upload goes through system-memory surfaces and UpdateSurface.
int UploadToRenderTarget(GRAPHREC* graph, const RECT* rect, int x, int y, const BASEIMAGE* baseImage,
                         const BASEIMAGE* alphaImage, int images, D3DFORMAT format,
                         const COLORFORMAT* destFormat, int transparentToAlpha, int imageCoordinates,
                         int loaderThread) {
    // Converts each image once into a system-memory surface of its own, then copies from there the
    // part that each met piece needs. Render targets live in the default pool, so they cannot be
    // locked like managed textures. If the surfaces cannot be made, an image of one piece can
    // still go through a texture.
    GRAPHTEX* image = graph->Image;
    const int width = rect->right - rect->left, height = rect->bottom - rect->top;
    // The surfaces hold the upload's source rectangle: surface (0, 0) is image (left, top).
    const RECT whole{rect->left, rect->top, rect->right, rect->bottom};
    // The surfaces belong to this function, and each way out from here on has to pass through
    // releaseAll. Starting as null lets it run with only some of them made.
    std::vector<IDirect3DSurface9*> surfaces(static_cast<std::size_t>(images), nullptr);
    const auto releaseAll = [&] {
        for (IDirect3DSurface9*& surface : surfaces)
            if (surface != nullptr) ComObject_Release_MainThread(surface, loaderThread), surface = nullptr;
    };
    int made = 0;
    for (; made < images; ++made) {
        IDirect3DSurface9*& surface = surfaces[static_cast<std::size_t>(made)];
        if (D3D9Dev_CreateOffscreenPlainSurface_MainThread(
                static_cast<UINT>(width), static_cast<UINT>(height), format, D3DPOOL_SYSTEMMEM, &surface,
                nullptr, loaderThread) != D3D_OK) {
            surface = nullptr;
            break;
        }
        D3DLOCKED_RECT locked{};
        if (D3D9Surf_LockRect_MainThread(surface, &locked, nullptr, D3DLOCK_DISCARD, loaderThread) !=
            D3D_OK) {
            ++made;
            break;
        }
        // Surface number `made` receives image number `made`, so for a cube the index is also the
        // face. The last argument is 0 because this path takes no blend pattern.
        ConvertImageRect(locked.pBits, locked.Pitch, destFormat, baseImage, alphaImage, made, whole,
                         image->TransparentColor, transparentToAlpha, 0);
        D3D9Surf_UnlockRect_MainThread(surface, loaderThread);
    }
    const bool allMade = made == images && surfaces.back() != nullptr;
    if (!allMade) {
        releaseAll();
        const std::vector<PIECEHIT> hits = PiecesMet(graph, rect, x, y, imageCoordinates, 0);
        // The fallback handles a single image in a single piece. The hits are worked out again
        // here because an upload that meets nothing has no rectangle to convert.
        if (images != 1 || image->PieceCount != 1 || hits.empty()) {
            LogWriteUTF16(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
            return -1;
        }
        // One image and one piece: through a one-level system-memory texture of the piece's size.
        GRAPHTEXPIECE* piece = &image->Pieces[0];
        IDirect3DTexture9* texture = nullptr;
        D3DLOCKED_RECT locked{};
        // Made with the piece's full size and one level, because UpdateTexture works on whole
        // textures and has no rectangle arguments, unlike UpdateSurface.
        if (D3D9Dev_CreateTexture_MainThread(static_cast<UINT>(piece->TextureWidth),
                                             static_cast<UINT>(piece->TextureHeight), 1, 0, format,
                                             D3DPOOL_SYSTEMMEM, &texture, nullptr, loaderThread) != D3D_OK ||
            D3D9Tex_LockRect_MainThread(texture, 0, &locked, nullptr, D3DLOCK_DISCARD, loaderThread) !=
                D3D_OK) {
            // The pointer is not null here when the creation succeeded and only the lock failed,
            // and then the texture must be released.
            if (texture != nullptr) ComObject_Release_MainThread(texture, loaderThread);
            LogWriteUTF16(u"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
            return -1;
        }
        const PIECEHIT& hit = hits.front();
        // The lock covers the whole level, so the start of the rectangle is found by hand: for top
        // 8, left 16, pitch 1024 and 4 bytes per pixel that is 8 * 1024 + 16 * 4 = 8256 bytes in.
        auto* at = static_cast<std::uint8_t*>(locked.pBits) + hit.PieceRect.top * locked.Pitch +
                   hit.PieceRect.left * destFormat->BytesPerPixel;
        ConvertImageRect(at, locked.Pitch, destFormat, baseImage, alphaImage, 0, hit.SourceRect,
                         image->TransparentColor, transparentToAlpha, 0);
        D3D9Tex_UnlockRect_MainThread(texture, 0, loaderThread);
        D3D9Dev_UpdateTexture_MainThread(texture, PieceObjects(piece)->Texture, loaderThread);
        ComObject_Release_MainThread(texture, loaderThread);
        return 0;
    }
    for (const PIECEHIT& hit : PiecesMet(graph, rect, x, y, imageCoordinates, 0)) {
        // With an upload that starts at left 32, a hit on image columns 64..128 is read from
        // surface columns 32..96, because the surface holds only the uploaded rectangle.
        GRAPH_TEXTURE_D3D9* objects = PieceObjects(hit.Piece);
        // Intersections are in image coordinates; the surfaces begin at the source rectangle's corner.
        const Win32::RECT source{hit.SourceRect.left - rect->left, hit.SourceRect.top - rect->top,
                                 hit.SourceRect.right - rect->left, hit.SourceRect.bottom - rect->top};
        const POINT at{hit.PieceRect.left, hit.PieceRect.top};
        for (int i = 0; i < images && i < 6; ++i) {
            const int updated = D3D9Dev_UpdateSurface_MainThread(
                surfaces[static_cast<std::size_t>(i)], &source, objects->FaceSurfaces[i], &at, loaderThread);
            // A failed copy ends the upload when the destination is in graph coordinates; pieces
            // copied before it keep their new pixels. With image coordinates the result is not
            // looked at and the loop goes on.
            if (updated != D3D_OK && imageCoordinates != 1) {
                LogWriteUTF16(u"描画可能テクスチャへの画像の転送に失敗しました\n");
                releaseAll();
                return -1;
            }
        }
        if (objects->MSRenderTarget != nullptr)
            D3D9Dev_UpdateSurface_MainThread(surfaces[0], &source, objects->MSRenderTarget, &at,
                                             loaderThread);
    }
    releaseAll();
    return 0;
}

// Fills the column right of and the row below the written area with their neighbours, so that
// filtering at the image's edge sees the edge colour.
void ReplicateEdges(std::uint8_t* pixels, int pitch, int bytesPerPixel, int width, int height, bool column,
                    bool row) {
    // `pixels` is the corner of the written area, and the lock must reach one row or column
    // further for each flag that is set. The row goes first. For an area of 100 x 50, row 50
    // becomes a copy of row 49, which covers columns 0..99.
    if (row)
        std::memcpy(pixels + height * pitch, pixels + (height - 1) * pitch,
                    static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel));
    // The column is filled only for formats of 2 or 4 bytes per pixel; with other sizes just the
    // row above is replicated.
    if (!column || (bytesPerPixel != 2 && bytesPerPixel != 4)) return;
    // With both flags the extra row is included, which fills the corner as well. In the 100 x 50
    // case column 100 is written for rows 0..50, and row 50 takes its pixel from row 49.
    const int rows = height + (row ? 1 : 0);
    for (int j = 0; j < rows; ++j) {
        std::uint8_t* line = pixels + j * pitch;
        const std::uint8_t* from = j == height ? pixels + (height - 1) * pitch : line;
        std::memcpy(line + width * bytesPerPixel, from + (width - 1) * bytesPerPixel,
                    static_cast<std::size_t>(bytesPerPixel));
    }
}

} // namespace

int Graphics_D3D9_TransferImageToTextureNoMip(const GRAPHTEX* image, const RECT* sourceRect,
                                              const RECT* destRect, int throughSurface,
                                              IDirect3DBaseTexture9* texture, int textureWidth,
                                              int textureHeight, int usedWidth, int usedHeight,
                                              const BASEIMAGE* baseImage, const BASEIMAGE* alphaImage,
                                              const COLORFORMAT* destFormat, int blendPattern,
                                              int transparentToAlpha, int loaderThread) {
    // Writes level 0 of each face from the matching image. sourceRect and destRect must have the
    // same size, as the conversion does not scale. Block data is copied as it is when it fills the
    // whole texture in the texture's own format; plain pixels are converted to destFormat. A face
    // whose lock fails ends the call with -1, and the faces before it are already written.
    const D3DFORMAT format = Graphics_D3D9_GraphTextureFormat(image);
    const D3DFORMAT block = BlockFormatOf(baseImage);
    const bool plain = block == D3DFMT_UNKNOWN;
    // One more column is written only if the texture is wider than the image part in it and this
    // upload reaches that part's right edge. With 100 used columns of 128, a rectangle ending at
    // 100 also fills column 100, while one ending at 60 must not, as column 60 holds real pixels.
    // The row works the same way.
    const bool column = plain && usedWidth < textureWidth && destRect->right == usedWidth;
    const bool row = plain && usedHeight < textureHeight && destRect->bottom == usedHeight;
    // The locked rectangle has to include the extra column and row, because ReplicateEdges writes
    // there. The conversion itself still covers only the source rectangle.
    const RECT widened{destRect->left, destRect->top, destRect->right + (column ? 1 : 0),
                       destRect->bottom + (row ? 1 : 0)};
    // Tested on destRect and not on the widened rectangle: it asks whether the image data itself
    // covers the texture.
    const bool wholeTexture = destRect->left == 0 && destRect->top == 0 && destRect->right == textureWidth &&
                              destRect->bottom == textureHeight;
    const bool cube = image->Desc.Byte[TexCubeMap] != 0;
    for (int face = 0; face < (cube ? 6 : 1); ++face) {
        LEVELWRITE w{
            texture, cube,    face, 0, Win32::RECT{widened.left, widened.top, widened.right, widened.bottom},
            -1,      nullptr, {}};
        const int begun =
            BeginLevelWrite(w, throughSurface != 0, textureWidth, textureHeight, format, loaderThread);
        if (begun != 0) {
            // Only a failed lock is reported here; failing to borrow a pooled surface returns -1
            // without a message from this function.
            if (begun == -1) LogWriteUTF16(u"テクスチャのロックに失敗しました\n");
            return -1;
        }
        auto* out = static_cast<std::uint8_t*>(w.Locked.pBits);
        if (wholeTexture && block != D3DFMT_UNKNOWN && block == format) {
            // The blocks of the source rectangle, a row of blocks at a time: the image may be larger
            // than the texture (one piece of a larger image), so neither its size nor its start is
            // the texture's.
            const std::size_t bits = baseImage->ColorFormat.ColorBitDepth;
            const std::size_t faceBytes = static_cast<std::size_t>(baseImage->Height) *
                                          static_cast<std::size_t>(baseImage->Width) * bits / 8;
            // A 4 x 4 block has 16 pixels and so takes bits * 2 bytes, and a row of blocks takes
            // width / 4 times that, or width * bits / 2. For an image 512 wide at 4 bits that is
            // 1024 bytes. A texture 256 wide has 64 blocks, so rowBytes is 512, and a source left
            // of 256 starts 64 * 8 = 512 bytes in.
            const std::size_t imageRow = static_cast<std::size_t>(baseImage->Width) * bits / 2;
            const std::size_t rowBytes = static_cast<std::size_t>((textureWidth + 3) / 4) * bits * 2;
            const std::size_t first = static_cast<std::size_t>(sourceRect->top / 4) * imageRow +
                                      static_cast<std::size_t>(sourceRect->left / 4) * bits * 2;
            const auto* in = static_cast<const std::uint8_t*>(baseImage->Pixels) + face * faceBytes;
            for (std::size_t r = 0; r < static_cast<std::size_t>((textureHeight + 3) / 4); ++r) {
                const std::size_t at = first + r * imageRow;
                // Stops before a row that would read past this face's data, for instance when a
                // piece's texture reaches below the image. The block rows that remain are not
                // written.
                if (at + rowBytes > faceBytes) break;
                std::memcpy(out + r * static_cast<std::size_t>(w.Locked.Pitch), in + at, rowBytes);
            }
        } else if (IsDxtFormat(format)) {
            LogWriteUTF16(u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        } else {
            ConvertImageRect(out, w.Locked.Pitch, destFormat, baseImage, alphaImage, face, *sourceRect,
                             image->TransparentColor, transparentToAlpha, blendPattern);
            // Runs after the conversion, since it copies the finished edge pixels in the texture's
            // own format, and before EndLevelWrite, while the lock still holds.
            ReplicateEdges(out, w.Locked.Pitch, destFormat->BytesPerPixel,
                           sourceRect->right - sourceRect->left, sourceRect->bottom - sourceRect->top, column,
                           row);
        }
        EndLevelWrite(w, loaderThread);
    }
    return 0;
}

int Graphics_D3D9_TransferImageToTexture(const GRAPHTEX* image, const RECT* sourceRect, const RECT* destRect,
                                         int throughSurface, IDirect3DBaseTexture9* texture, int textureWidth,
                                         int textureHeight, const BASEIMAGE* baseImage,
                                         const BASEIMAGE* alphaImage, const COLORFORMAT* destFormat,
                                         int blendPattern, int transparentToAlpha, int loaderThread) {
    // Fills all levels of a texture with several. Levels that the image brings along are copied
    // unconverted when they cover the whole texture and suit its format; otherwise plain pixels
    // are converted once per face and the smaller levels are computed from them. Each level goes
    // through BeginLevelWrite and EndLevelWrite on its own, so a failure returns -1 with the
    // earlier levels already written.
    const D3DFORMAT format = Graphics_D3D9_GraphTextureFormat(image);
    const D3DFORMAT block = BlockFormatOf(baseImage);
    const bool cube = image->Desc.Byte[TexCubeMap] != 0;
    const int levels = image->MipCount > 0 ? image->MipCount : 1;
    const int held = baseImage->MipCount > 0 ? baseImage->MipCount : 1;
    const bool wholeTexture = destRect->left == 0 && destRect->top == 0 && destRect->right == textureWidth &&
                              destRect->bottom == textureHeight;
    const char16_t* lockFailure = cube ? u"キューブマップミップマップテクスチャのロックに失敗しました\n"
                                       : u"ミップマップテクスチャのロックに失敗しました\n";
    // Follows the Direct3D rule that each level halves both sides but no side falls below 1: a 64
    // x 16 texture has 2 x 1 pixels at level 5, where 16 >> 5 would give 0.
    const auto levelSize = [](int size, int level) { return size >> level > 0 ? size >> level : 1; };

    // Levels stored in the image: copied as they are, face after face, each face its levels in order.
    // Plain levels are copied only into a texture of the image's pixel size: bytes of another size
    // would run past each locked row; such an image is converted below from its first level.
    const bool sameSize =
        block != D3DFMT_UNKNOWN ||
        (destFormat != nullptr && baseImage->ColorFormat.BytesPerPixel == destFormat->BytesPerPixel);
    if (wholeTexture && held >= levels && (block == D3DFMT_UNKNOWN || block == format) &&
        (block != D3DFMT_UNKNOWN || !IsDxtFormat(format)) && sameSize) {
        const auto* in = static_cast<const std::uint8_t*>(baseImage->Pixels);
        const int bits = baseImage->ColorFormat.ColorBitDepth;
        for (int face = 0; face < (cube ? 6 : 1); ++face)
            for (int level = 0; level < levels; ++level) {
                const int w = levelSize(textureWidth, level), h = levelSize(textureHeight, level);
                // Block images: rows of 4 x 4 blocks; plain ones: rows of pixels.
                const int rows = block != D3DFMT_UNKNOWN ? (h + 3) / 4 : h;
                // Sizes are rounded up to whole blocks, so the smallest levels still take one: at
                // 4 bits a level 2 pixels wide has (2 + 3) / 4 = 1 block, or 8 bytes. Source rows
                // are read without padding between them, while the target advances by its locked
                // pitch.
                const std::size_t rowBytes =
                    block != D3DFMT_UNKNOWN
                        ? static_cast<std::size_t>((w + 3) / 4) * bits * 2
                        : static_cast<std::size_t>(w) * baseImage->ColorFormat.BytesPerPixel;
                LEVELWRITE lw{texture, cube, face, level, Win32::RECT{0, 0, w, h}, -1, nullptr, {}};
                const int begun = BeginLevelWrite(lw, throughSurface != 0, w, h, format, loaderThread);
                if (begun != 0) {
                    if (begun == -1) LogWriteUTF16(lockFailure);
                    return -1;
                }
                for (int r = 0; r < rows; ++r)
                    std::memcpy(static_cast<std::uint8_t*>(lw.Locked.pBits) + r * lw.Locked.Pitch,
                                in + r * rowBytes, rowBytes);
                in += rows * rowBytes;
                EndLevelWrite(lw, loaderThread);
            }
        return 0;
    }
    if (IsDxtFormat(format) || block != D3DFMT_UNKNOWN) {
        LogWriteUTF16(u"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n");
        return 0;
    }

    // Levels built here: level 0 converted, each further one halved from the one before, alternating
    // between the two halves of one buffer.
    const int destWidth = destRect->right - destRect->left, destHeight = destRect->bottom - destRect->top;
    // The working size is rounded up to powers of two so that each halving is exact until a side
    // reaches 1. A destination of 100 x 60 at 4 bytes per pixel gets a 128 x 64 buffer with pitch
    // 512, halves of 32768 bytes and 65536 bytes in all.
    int bufferWidth = 1, bufferHeight = 1;
    while (bufferWidth < destWidth) bufferWidth <<= 1;
    while (bufferHeight < destHeight) bufferHeight <<= 1;
    const int pitch = bufferWidth * destFormat->BytesPerPixel;
    const std::size_t half = static_cast<std::size_t>(pitch) * static_cast<std::size_t>(bufferHeight);
    auto* buffer = static_cast<std::uint8_t*>(VA_MEMALLOC(half * 2));
    if (buffer == nullptr) {
        LogWriteUTF16(u"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    // From here on the buffer is owned, so failures set result and leave the loops instead of
    // returning; the single exit below frees it. The face loop tests result too, because the break
    // leaves only the level loop.
    int result = 0;
    for (int face = 0; face < (cube ? 6 : 1) && result == 0; ++face) {
        int w = bufferWidth, h = bufferHeight;
        for (int level = 0; level < levels; ++level) {
            // Even levels lie in the first half and odd ones in the second, and the previous level
            // is in the other. Both keep the pitch of level 0, although smaller levels use only
            // the left part of each row.
            std::uint8_t* current = buffer + (level % 2 ? half : 0);
            if (level == 0) {
                ConvertImageRect(current, pitch, destFormat, baseImage, alphaImage, face, *sourceRect,
                                 image->TransparentColor, transparentToAlpha, blendPattern);
            } else {
                // Here w and h are still the size of the previous level, which is the source of
                // the halving. They must be halved after the call and not before it.
                HalveImageForMip(destFormat, current, pitch, buffer + (level % 2 ? 0 : half), pitch, w, h);
                w = w > 1 ? w / 2 : 1;
                h = h > 1 ? h / 2 : 1;
            }
            // The destination shrinks along with the level: 0..100 becomes 0..50 at level 1 and
            // 0..1 at level 6. At level 7 both ends are 0, and the rectangle is widened to one
            // pixel because an empty one could not be locked or filled.
            RECT r{destRect->left >> level, destRect->top >> level, destRect->right >> level,
                   destRect->bottom >> level};
            if (r.right == r.left) r.right = r.left + 1;
            if (r.bottom == r.top) r.bottom = r.top + 1;
            LEVELWRITE lw{texture, cube,    face, level, Win32::RECT{r.left, r.top, r.right, r.bottom},
                          -1,      nullptr, {}};
            const int begun = BeginLevelWrite(lw, throughSurface != 0, levelSize(textureWidth, level),
                                              levelSize(textureHeight, level), format, loaderThread);
            if (begun != 0) {
                LogWriteUTF16(begun == -2
                                  ? u"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n"
                                  : lockFailure);
                result = -1;
                break;
            }
            const RECT levelRect{0, 0, r.right - r.left, r.bottom - r.top};
            // The format is the same on both sides, as level 0 was already converted. This call
            // only moves the rows from the buffer's pitch to the locked one.
            ConvertPixelsBetweenFormats(lw.Locked.pBits, lw.Locked.Pitch, destFormat, current, pitch,
                                        destFormat, nullptr, 0, nullptr, 0, 0, &levelRect, 0, 0, 0, 0, 0);
            EndLevelWrite(lw, loaderThread);
        }
    }
    MemFree(buffer);
    return result;
}

// Checks the request, finds the pieces it meets and picks for each the way its texture can be
// written. Render targets are handed to UploadToRenderTarget. It returns 0 on success and also for
// a null image or a null or empty rectangle, and -1 on failure, when pieces handled earlier keep
// their new pixels.
int Graphics_D3D9_UploadImageToTexture(const RECT* rect, int x, int y, int graphHandle,
                                       const BASEIMAGE* baseImage, const BASEIMAGE* alphaImage, int option,
                                       int transparentToAlpha, int imageCoordinates, int loaderThread) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_UploadImageToTexture);
    if (!D3D9Dev_IsCreated()) return -1;
    // Queued drawing has to go out before any pixels change, or draws issued earlier could show
    // the new image. Both flushes come before the argument checks, so an upload of nothing still
    // flushes.
    PlatformFlushBatch(loaderThread);
    FlushPendingModelDraw();
    if (rect == nullptr || baseImage == nullptr || rect->right <= rect->left || rect->bottom <= rect->top)
        return 0;
    // The conversion does no clipping: a rectangle outside the image would be read past its pixels.
    if (rect->left < 0 || rect->top < 0 || rect->right > baseImage->Width || rect->bottom > baseImage->Height)
        return -1;
    GRAPHREC* graph = LookupGraph(graphHandle, loaderThread);
    if (graph == nullptr || graph->Image == nullptr) return -1;
    GRAPHTEX* image = graph->Image;
    const bool cube = image->Desc.Byte[TexCubeMap] != 0;
    // A cube needs six images, one per face, whatever ImageCount says. Only the render-target path
    // is given this count; the others work out their faces from the cube flag.
    const int images = cube ? 6 : baseImage->ImageCount > 0 ? baseImage->ImageCount : 1;
    // The texture was made in the graph's format: the pixels are converted to it.
    const D3DFORMAT format = Graphics_D3D9_GraphTextureFormat(image);
    const COLORFORMAT* destFormat = Graphics_D3D9_FormatColorData(format);
    // The DXT formats have no COLORFORMAT, so null is accepted for them alone. The transfer
    // functions must therefore rule out a DXT texture before they use destFormat.
    if (destFormat == nullptr && !IsDxtFormat(format)) return -1;
    if (image->Desc.Byte[TexRenderTarget] != 0)
        return UploadToRenderTarget(graph, rect, x, y, baseImage, alphaImage, images, format, destFormat,
                                    transparentToAlpha, imageCoordinates, loaderThread);

    const int block = BlockFormatOf(baseImage) != D3DFMT_UNKNOWN ? 1 : 0;
    const int levels = image->MipCount > 0 ? image->MipCount : 1;
    for (const PIECEHIT& hit : PiecesMet(graph, rect, x, y, imageCoordinates, block)) {
        GRAPHTEXPIECE* piece = hit.Piece;
        GRAPH_TEXTURE_D3D9* objects = PieceObjects(piece);
        const bool whole = hit.PieceRect.left == 0 && hit.PieceRect.top == 0 &&
                           hit.PieceRect.right == piece->TextureWidth &&
                           hit.PieceRect.bottom == piece->TextureHeight;
        // Three ways to write: a managed texture is locked directly, whole or in part. An
        // unmanaged one covered completely is filled in a borrowed system-memory texture and
        // copied with UpdateTexture. An unmanaged one covered in part keeps its own texture as the
        // target but goes level by level through pooled surfaces, so the pixels outside the
        // rectangle survive.
        const bool managed = image->Desc.Byte[TexManaged] != 0;
        IDirect3DBaseTexture9* target = objects->Texture;
        int borrowed = -1;
        if (!managed && whole) {
            // Requested with the same kind, size, level count and format as the piece's texture,
            // because UpdateTexture needs the two to match.
            borrowed = Graphics_D3D9_AcquirePoolTextureWaiting(
                cube ? 1 : 0, piece->TextureWidth, piece->TextureHeight, levels, format, loaderThread);
            if (borrowed < 0) return -1;
            target = SysMemTexturePool.Entries[borrowed].Texture;
        }
        const int through = !managed && !whole ? 1 : 0;
        const int moved =
            levels < 2
                ? Graphics_D3D9_TransferImageToTextureNoMip(
                      image, &hit.SourceRect, &hit.PieceRect, through, target, piece->TextureWidth,
                      piece->TextureHeight, piece->UsedWidth, piece->UsedHeight, baseImage, alphaImage,
                      destFormat, option, transparentToAlpha, loaderThread)
                : Graphics_D3D9_TransferImageToTexture(image, &hit.SourceRect, &hit.PieceRect, through,
                                                       target, piece->TextureWidth, piece->TextureHeight,
                                                       baseImage, alphaImage, destFormat, option,
                                                       transparentToAlpha, loaderThread);
        // The borrowed texture goes back to the pool whether or not the transfer worked, but it is
        // copied only after success, so a half-filled one does not reach the graph. This has to
        // happen before the return below, which would otherwise keep the pool entry.
        if (borrowed >= 0) {
            if (moved == 0) D3D9Dev_UpdateTexture_MainThread(target, objects->Texture, loaderThread);
            Graphics_D3D9_GiveBackPoolTexture(borrowed, loaderThread);
        }
        if (moved < 0) return -1;
    }
    return 0;
}

} // namespace VaVor
