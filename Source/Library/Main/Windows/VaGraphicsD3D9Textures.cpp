// The Direct3D 9 objects behind graph images: the texture of each piece with its face surfaces,
// multisampled render-target and depth surfaces; the formats of graph textures and their
// COLORFORMAT descriptions; and the checks that decide what an upload must convert.
#include "Windows/VaGraphicsD3D9.h"

#include "VaImage.h"
#include "VaLog.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

namespace VaVor {

using namespace Win32;

D3DFORMAT D3D9TexFormatTable[D3D9TexFormatTableSize];
D3DFORMAT D3D9DepthFormatSet[3];

namespace {

// The explicit Direct3D 9 format indexes 1..22 of a graph.
constexpr D3DFORMAT ExplicitFormats[23] = {
    D3DFMT_UNKNOWN,      D3DFMT_R8G8B8,        D3DFMT_A8R8G8B8,       D3DFMT_X8R8G8B8,     D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5,     D3DFMT_A1R5G5B5,      D3DFMT_A4R4G4B4,       D3DFMT_R3G3B2,       D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4,     D3DFMT_A2B10G10R10,   D3DFMT_G16R16,         D3DFMT_A8B8G8R8,     D3DFMT_X8B8G8R8,
    D3DFMT_A2R10G10B10,  D3DFMT_A16B16G16R16,  D3DFMT_R16F,           D3DFMT_G16R16F,      D3DFMT_A16B16G16R16F,
    D3DFMT_R32F,         D3DFMT_G32R32F,       D3DFMT_A32B32G32R32F,
};

GRAPH_TEXTURE_D3D9* PieceObjects(GRAPHTEXPIECE* piece) {
    return static_cast<GRAPH_TEXTURE_D3D9*>(piece->PlatformSlot);
}

// The graphics core keeps no multisampling of the screen: its back buffer is single-sampled.
constexpr D3DMULTISAMPLE_TYPE ScreenMultiSampleType = D3DMULTISAMPLE_NONE;

void Release(IDirect3DSurface9*& surface, int loaderThread) {
    if (surface != nullptr) ComObject_Release_MainThread(surface, loaderThread);
    surface = nullptr;
}

// The render-target surfaces of one piece: its multisampled surface and its own depth surface.
int CreatePieceTargetSurfaces(const GRAPHTEX* image, GRAPHTEXPIECE* piece, D3DFORMAT format, int loaderThread) {
    GRAPH_TEXTURE_D3D9* objects = PieceObjects(piece);
    auto type = static_cast<D3DMULTISAMPLE_TYPE>(image->Desc.Byte[TexMultiSampleCount]);
    DWORD quality = image->Desc.Byte[TexMultiSampleQuality];
    if (type != D3DMULTISAMPLE_NONE) D3D9Obj_AdjustMultisampleSettings_MainThread(format, &type, &quality, 0, loaderThread);
    const auto width = static_cast<UINT>(piece->TextureWidth), height = static_cast<UINT>(piece->TextureHeight);
    if (type != D3DMULTISAMPLE_NONE && objects->MSRenderTarget == nullptr &&
        D3D9Dev_CreateRenderTarget_MainThread(width, height, format, type, quality, FALSE, &objects->MSRenderTarget,
                                              nullptr, loaderThread) != D3D_OK) {
        objects->MSRenderTarget = nullptr;
        LogWriteUTF16(u"書き込み専用サーフェスの作成に失敗しました\n");
        return -1;
    }
    const bool ownDepth = image->DepthBuffer != 0 || (ScreenMultiSampleType == D3DMULTISAMPLE_NONE) !=
                                                         (type == D3DMULTISAMPLE_NONE);
    Release(objects->MSDepthSurface, loaderThread);
    if (!ownDepth) return 0;
    const int depthIndex = image->DepthSizeCode >= 0 && image->DepthSizeCode <= 2 ? image->DepthSizeCode : 0;
    if (D3D9Dev_CreateDepthStencilSurface_MainThread(width, height, D3D9DepthFormatSet[depthIndex], type, quality,
                                                     FALSE, &objects->MSDepthSurface, nullptr,
                                                     loaderThread) != D3D_OK) {
        objects->MSDepthSurface = nullptr;
        LogWriteUTF16(u"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
        return -1;
    }
    return 0;
}

int CreatePieceTexture(const GRAPHTEX* image, GRAPHTEXPIECE* piece, D3DFORMAT format, int loaderThread) {
    GRAPH_TEXTURE_D3D9* objects = PieceObjects(piece);
    const bool cube = image->Desc.Byte[TexCubeMap] != 0;
    const bool target = image->Desc.Byte[TexRenderTarget] != 0;
    const auto levels = static_cast<UINT>(image->MipCount > 0 ? image->MipCount : 1);
    const DWORD usage = target ? D3DUSAGE_RENDERTARGET : 0;
    const D3DPOOL pool = image->Desc.Byte[TexManaged] != 0 && !target ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
    if (objects->Texture == nullptr) {
        if (cube) {
            IDirect3DCubeTexture9* texture = nullptr;
            if (D3D9Dev_CreateCubeTexture_MainThread(static_cast<UINT>(piece->TextureWidth), levels, usage, format,
                                                     pool, &texture, nullptr, loaderThread) != D3D_OK) {
                LogWriteUTF16(u"キューブマップテクスチャの作成に失敗しました\n");
                return -1;
            }
            objects->Texture = texture;
        } else {
            IDirect3DTexture9* texture = nullptr;
            if (D3D9Dev_CreateTexture_MainThread(static_cast<UINT>(piece->TextureWidth),
                                                 static_cast<UINT>(piece->TextureHeight), levels, usage, format, pool,
                                                 &texture, nullptr, loaderThread) != D3D_OK) {
                LogWriteUTF16(u"テクスチャの作成に失敗しました\n");
                return -1;
            }
            objects->Texture = texture;
        }
    }
    const int faces = cube ? 6 : 1;
    for (int face = 0; face < faces; ++face) {
        if (objects->FaceSurfaces[face] != nullptr) continue;
        const int got =
            cube ? D3D9CubeTex_GetCubeMapSurface_MainThread(static_cast<IDirect3DCubeTexture9*>(objects->Texture),
                                                            static_cast<D3DCUBEMAP_FACES>(face), 0,
                                                            &objects->FaceSurfaces[face], loaderThread)
                 : D3D9Tex_GetSurfaceLevel_MainThread(static_cast<IDirect3DTexture9*>(objects->Texture), 0,
                                                      &objects->FaceSurfaces[face], loaderThread);
        if (got != D3D_OK) {
            objects->FaceSurfaces[face] = nullptr;
            LogWriteUTF16(cube ? u"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                               : u"テクスチャのサーフェスアドレスの取得に失敗しました\n");
            return -1;
        }
    }
    if (target)
        for (IDirect3DSurface9* surface : objects->FaceSurfaces)
            if (surface != nullptr) D3D9Dev_ColorFill_MainThread(surface, nullptr, 0, loaderThread);
    return 0;
}

} // namespace

D3DFORMAT Graphics_D3D9_GraphTextureFormat(const GRAPHTEX* image) {
    const int explicitIndex = image->Desc.Byte[TexNativeOverride];
    if (explicitIndex >= 1 && explicitIndex <= 22) return ExplicitFormats[explicitIndex];
    if (image->FormatId < 0 || image->FormatId >= D3D9TexFormatTableSize) return D3DFMT_UNKNOWN;
    return D3D9TexFormatTable[image->FormatId];
}

const COLORFORMAT* Graphics_D3D9_FormatColorData(D3DFORMAT format) {
    struct Record {
        D3DFORMAT Format;
        int Bits;
        std::uint32_t Red, Green, Blue, Alpha;
        int Channels, ChannelBits, Float;
    };
    static const Record Records[] = {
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
    constexpr int Count = sizeof Records / sizeof Records[0];
    // Built on first use and never freed: callers keep pointers to them.
    static COLORFORMAT Shared[Count];
    static bool built = false;
    if (!built) {
        for (int i = 0; i < Count; ++i) {
            const Record& r = Records[i];
            BuildColorFormatFromMasks(&Shared[i], r.Bits, r.Red, r.Green, r.Blue, r.Alpha, r.Channels,
                                      r.ChannelBits, r.Float);
        }
        built = true;
    }
    for (int i = 0; i < Count; ++i)
        if (Records[i].Format == format) return &Shared[i];
    return nullptr;
}

int Graphics_D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                   D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    if (D3D9Obj_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                  depthFormat) != D3D_OK)
        return -1;
    return D3D9Obj_CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthFormat) == D3D_OK
               ? 0
               : -1;
}

int Graphics_D3D9_ResolveMultiSampleTarget(GRAPHTEXPIECE* piece, int face) {
    GRAPH_TEXTURE_D3D9* objects = PieceObjects(piece);
    if (face < 0 || face > 5) return 0;
    D3D9Dev_StretchRect(objects->MSRenderTarget, nullptr, objects->FaceSurfaces[face], nullptr, D3DTEXF_NONE);
    return 0;
}

int Graphics_D3D9_CheckImageConversion(GRAPHTEX* image, int kind, int* convert, int alphaKind, int* convertAlpha) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CheckImageConversion);
    const bool hardware = image != nullptr && image->Desc.Byte[TexHardware] != 0;
    const D3DFORMAT format = hardware ? Graphics_D3D9_GraphTextureFormat(image) : D3DFMT_UNKNOWN;
    constexpr D3DFORMAT BlockFormats[6] = {D3DFMT_UNKNOWN, D3DFMT_DXT1, D3DFMT_DXT2,
                                           D3DFMT_DXT3,    D3DFMT_DXT4, D3DFMT_DXT5};
    const auto answer = [&](int k) {
        if (hardware) return k >= 1 && k <= 5 && format != BlockFormats[k] ? 1 : 0;
        return k >= 1 && k <= 7 ? 1 : 0;
    };
    if (convert != nullptr) *convert = answer(kind);
    if (convertAlpha != nullptr) *convertAlpha = alphaKind < 0 ? 0 : answer(alphaKind);
    return 0;
}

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
        if (target && !cube && CreatePieceTargetSurfaces(image, piece, format, loaderThread) != 0) return -1;
        if (CreatePieceTexture(image, piece, format, loaderThread) != 0) return -1;
    }
    return 0;
}

} // namespace VaVor
