// The Direct3D 9 back end's device life after start-up: the check of a lost
// device when the window comes back, the rebuild of the device after a loss or a
// screen-mode change (every device object made again and the cached state pushed
// onto the new device), the dialog-box mode, the choice of 9Ex, and the sub back
// buffer that the present scales to the window.
#include "Windows/VaGraphicsD3D9.h"

#include "VaInput.h"
#include "VaLog.h"
#include "VaMask.h"
#include "VaPendingServices.h"
#include "VaSoftImage.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cmath>
#include <cstring>

namespace VaVor {

using namespace Win32;
using namespace D3D9Num;

// Brings a Direct3D 9 device back to the state the library remembers. A found loss or a mode
// change leads to a full teardown and start-up. Textures, buffers and shaders are then made again
// from the copies kept in their handle records, and D3D9StateCache and GraphTransforms are
// replayed through the ordinary setters. That order matters, since targets and state can only
// refer to objects that already exist on the new device. The cache is both the source of the
// replay and the thing the setters update, so values are often copied out before they are handed
// back.
D3DFORMAT D3D9SubBackBufferFormat = D3DFMT_UNKNOWN;

namespace {

// Shorthand for the state shared with the start-up code, so a write through it is seen there too.
D3D9STARTUPSTATE& S = D3D9StartupState;

// The fog setters take their floats as raw bits, the form in which Direct3D 9 render states carry
// them. A start of 1.0f is passed as 0x3F800000, where a plain cast would pass 1.
int FloatBits(float value) {
    int bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A 0-1 component of the cache back to its 0-255 value (the cache holds value / 255).
DWORD ByteOf(float component) {
    // Rounds because a value stored as n / 255 may come back slightly below n, and truncation
    // would then lose one step.
    const long value = std::lround(component * 255.0f);
    // The clamp keeps a component outside 0-1 from spilling into the neighbouring byte when the
    // colour is packed: 1.2 gives 306 and becomes 255, and -0.1 becomes 0.
    return static_cast<DWORD>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// Doubles from 1 until the size is reached: 640 gives 1024, 512 stays 512, and anything at or
// below 1 gives 1. The size must not exceed 2^30, since the next doubling no longer fits an int.
int RoundUpPowerOfTwo(int size) {
    int power = 1;
    while (power < size) power <<= 1;
    return power;
}

} // namespace

// ---- Loss ----

int Graphics_D3D9_CheckDeviceLost() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_CheckDeviceLost);
    // Having no device is not an error here: there is nothing to check, and the caller gets 0.
    if (!D3D9Dev_IsCreated()) return 0;
    // Closes the scene before the test, so a rebuild does not start with SceneOpen still set for a
    // device that is about to go.
    if (D3D9Obj_IsCreated()) Graphics_D3D9_EndSceneIfOpen();
    // Lost and not yet reset alike: the device is made again.
    if (D3D9Dev_TestCooperativeLevel() == 1) return RebuildAfterDeviceLoss();
    return 0;
}

// The size, colour depth and refresh rate are read only when modeChange is 1; for any other value
// they are ignored and the input system is restarted instead. Returns 0, or -1 when no new device
// could be made, in which case nothing after the start-up has run.
int Graphics_D3D9_RebuildDevice(int modeChange, int width, int height, int colourBits, int refreshRate) {
    TerminateGraphicsDevice();
    if (modeChange == 1) {
        // The new mode has to be recorded before the start-up below, and after the old device has
        // been taken down under the old values.
        SetScreenSizeValues(width, height);
        GraphSys.ColorBits = colourBits;
        GraphSys.RefreshRate = refreshRate;
        MemImgSetDefaultColorType(colourBits == 32 ? 1 : 0);
    } else {
        TerminateInputSystem();
        InitializeInputSystem();
    }
    // A requested fit mode takes effect only at this point of a rebuild, on both paths, so that
    // the new device starts with it.
    GraphSys.FitMode = GraphSys.FitModeRequested;
    // Every later step needs the device: without one the screen would stay black, so the rebuild
    // ends here with -1 and the graphics core carries on drawing in software.
    if (Graphics_D3D9_StartUp() != 0) {
        LogWriteUTF16(u"Direct3D9 デバイスの再作成に失敗しました、ソフトウエアレンダリングに切り替えます\n");
        return -1;
    }
    // The new device holds its own back buffer as render target 0 (or the sub back buffer the
    // start-up put there) and nothing in the other slots.
    if (S.SubBackBufferSurface == nullptr) D3D9StateCache.RenderTargets[0] = S.BackBuffer;
    // The cached pointers still name surfaces of the device that was torn down and must not be
    // used or compared again.
    for (int slot = 1; slot < 8; ++slot) D3D9StateCache.RenderTargets[slot] = nullptr;
    // Runs ahead of the target and state calls below, because a draw target or a bound texture
    // needs its device object first.
    Graphics_D3D9_RecreateResources();
    RebuildMaskLayer();
    const GRAPHTRANSFORMS& t = GraphTransforms;
    // Copied by value because t refers to the live transforms, which the calls below store into.
    // The copies keep the matrices as they were before any of those steps.
    const MAT4D view = t.View, projection = t.Projection, shift = t.ScreenShift;
    // Slot 0 is set before the state replay and the other slots after it. The slot is copied
    // first, so the call does not depend on an entry it may rewrite.
    const DRAWTARGETSLOT first = GraphSys.Targets[0];
    SetShaderRenderTarget(0, first.Id, first.Surface, 0);
    Graphics_D3D9_SetupAfterRestore();
    DropRebuildGraphs();
    RestoreGraphicsContent();
    Graphics_D3D9_StateCache_Reapply();
    RebuildAllModelVertexBuffers(0);
    GraphTransforms.ResendAllLights = 1;
    if (modeChange == 0) {
        // Only a rebuild without a mode change puts the draw area and the saved matrices back
        // here. The projection goes in as a custom one, unlike in Graphics_D3D9_SetupAfterRestore,
        // which stores it plainly.
        const VaVor::RECT area = GraphSys.DrawArea;
        SetClipArea(area.left, area.top, area.right, area.bottom);
        const MAT4D world = GraphTransforms.World;
        StoreWorldMatrixD(&world);
        StoreViewMatrixD(&view);
        UseCustomProjectionD(&projection);
        StoreScreenShiftMatrixD(&shift);
    }
    // Slot 0 is already set. Both limits apply: with RenderTargetSlots at 4 the loop sets slots 1
    // to 3, and it never passes slot 7, the last one cleared above.
    for (int slot = 1; slot < GraphSys.RenderTargetSlots && slot < 8; ++slot) {
        const DRAWTARGETSLOT target = GraphSys.Targets[slot];
        SetShaderRenderTarget(slot, target.Id, target.Surface, 0);
    }
    return 0;
}

// Replays the cached state onto a new device, mostly by giving each setter the value the cache
// already holds. Needs a created device and returns -1 without one.
int Graphics_D3D9_SetupAfterRestore() {
    if (!D3D9Dev_IsCreated()) return -1;
    D3D9Dev_SetRenderState(RS_DITHERENABLE, FALSE);
    // The cache describes the old device while the new one has its defaults, so a setter that
    // skips unchanged values would send nothing. The flag has to stay raised for the whole replay.
    D3D9StateCache.ForceReapply = 1;
    D3D9StateCache.ShaderReselect = 1;
    // This pointer belonged to the old device; clearing it means that no texture counts as bound.
    D3D9StateCache.Texture = nullptr;
    D3D9StateCache.BatchCount = 0; // the vertices batched for the lost device are dropped

    // The order is enable, source, destination and operation for colour, then source, destination
    // and operation for alpha. The array is a copy, so the setter can write the cache without
    // changing its own input.
    const int user[7] = {D3D9StateCache.UserBlendEnable,   D3D9StateCache.UserSrcBlend,
                         D3D9StateCache.UserDestBlend,     D3D9StateCache.UserBlendOp,
                         D3D9StateCache.UserSrcBlendAlpha, D3D9StateCache.UserDestBlendAlpha,
                         D3D9StateCache.UserBlendOpAlpha};
    Graphics_D3D9_DrawInput_SetBlendMode(D3D9StateCache.BlendMode, user, D3D9StateCache.TextureAlphaTest,
                                         D3D9StateCache.TextureAlphaBlend);

    Graphics_D3D9_StateCache_SetCullMode(D3D9StateCache.CullMode);
    // Modes 0 to 2 describe all samplers at once. Any other value means that the samplers may
    // differ, so the three filters of each are sent one by one, with 16, 17 and 18 selecting the
    // mag, min and mip filter.
    if (D3D9StateCache.SamplingMode >= 0 && D3D9StateCache.SamplingMode <= 2) {
        Graphics_D3D9_StateCache_SetSamplingMode(D3D9StateCache.SamplingMode);
    } else {
        // Filters chosen per sampler: each goes to the new device as the cache holds it.
        for (int s = 0; s < 16; ++s) {
            Graphics_D3D9_StateCache_SetSamplerFilter(s, 16, D3D9StateCache.MagFilter[s]);
            Graphics_D3D9_StateCache_SetSamplerFilter(s, 17, D3D9StateCache.MinFilter[s]);
            Graphics_D3D9_StateCache_SetSamplerFilter(s, 18, D3D9StateCache.MipFilter[s]);
        }
    }
    Graphics_D3D9_StateCache_SetShadeMode(D3D9StateCache.ShadeMode);
    // A common value of 1 or more goes out once with sampler -1, meaning all of them; below 1
    // there is no common value and each sampler's own is sent.
    if (D3D9StateCache.MaxAnisotropyAll >= 1) {
        Graphics_D3D9_StateCache_SetMaxAnisotropy(D3D9StateCache.MaxAnisotropyAll, -1);
    } else {
        for (int s = 0; s < 16; ++s)
            Graphics_D3D9_StateCache_SetMaxAnisotropy(D3D9StateCache.MaxAnisotropy[s], s);
    }
    Graphics_D3D9_StateCache_SetCullMode(D3D9StateCache.CullMode);

    for (int s = 0; s < 8; ++s) {
        Graphics_D3D9_StateCache_SetTextureAddressU(D3D9StateCache.AddressU[s], s);
        Graphics_D3D9_StateCache_SetTextureAddressV(D3D9StateCache.AddressV[s], s);
        Graphics_D3D9_StateCache_SetTextureAddressW(D3D9StateCache.AddressW[s], s);
    }
    for (int stage = 0; stage < 8; ++stage) {
        // The new device holds no transform: the setter sends what it sends from nothing.
        const int use = D3D9StateCache.TextureTransformUse[stage];
        // Copied because the setter gets an address: a pointer into the cache would let it read
        // the entry while writing it. The material and the lights below are copied for the same
        // reason.
        const D3DMATRIX matrix = D3D9StateCache.TextureTransforms[stage];
        D3D9StateCache.TextureTransformUse[stage] = 0;
        Graphics_D3D9_StateCache_SetTextureTransform(use, &matrix, stage);
        D3D9StateCache.TextureTransformUse[stage] = use;
    }

    Graphics_D3D9_StateCache_SetFogEnable(D3D9StateCache.FogEnable);
    Graphics_D3D9_StateCache_SetFogVertexMode(D3D9StateCache.FogVertexMode);
    Graphics_D3D9_StateCache_SetFogColour(D3D9StateCache.FogColour);
    Graphics_D3D9_StateCache_SetFogRange(FloatBits(D3D9StateCache.FogStart),
                                         FloatBits(D3D9StateCache.FogEnd));
    Graphics_D3D9_StateCache_SetFogDensity(FloatBits(D3D9StateCache.FogDensity));

    // These states go straight to the device from the cache, so ForceReapply plays no part. Only a
    // ZEnable of exactly 1 turns the depth test on.
    D3D9Dev_SetRenderState(RS_ZENABLE, D3D9StateCache.ZEnable == 1 ? 1u : 0u);
    D3D9Dev_SetRenderState(RS_ZWRITEENABLE, static_cast<DWORD>(D3D9StateCache.ZWriteEnable));
    D3D9Dev_SetRenderState(RS_ZFUNC, static_cast<DWORD>(D3D9StateCache.ZFunc));
    D3D9Dev_SetRenderState(RS_DEPTHBIAS, static_cast<DWORD>(D3D9StateCache.DepthBias));
    D3D9Dev_SetRenderState(RS_FILLMODE, static_cast<DWORD>(D3D9StateCache.FillMode));
    // Raised again in case one of the setters since the first time has used up the request.
    D3D9StateCache.ShaderReselect = 1;

    const GRAPHTRANSFORMS& t = GraphTransforms;
    const MAT4D world = t.World, view = t.View, projection = t.Projection, shift = t.ScreenShift;
    StoreWorldMatrixD(&world);
    StoreViewMatrixD(&view);
    StoreProjectionMatrixD(&projection);
    StoreScreenShiftMatrixD(&shift);

    const D3DMATERIAL9 material = D3D9StateCache.Material;
    Graphics_D3D9_StateCache_SetMaterial(&material);
    D3D9Dev_SetRenderState(RS_SPECULARENABLE, static_cast<DWORD>(D3D9StateCache.SpecularEnable));
    Graphics_D3D9_StateCache_SetDiffuseFromVertex(D3D9StateCache.DiffuseFromVertex);
    Graphics_D3D9_StateCache_SetSpecularFromVertex(D3D9StateCache.SpecularFromVertex);
    // Packs the cache's red, green, blue, alpha order into D3DCOLOR's alpha, red, green, blue.
    // Components {1, 0.5, 0, 1} become the bytes 255, 128, 0 and 255, which gives 0xFFFF8000.
    const D3DCOLOR ambient = ByteOf(D3D9StateCache.Ambient[3]) << 24 |
                             ByteOf(D3D9StateCache.Ambient[0]) << 16 |
                             ByteOf(D3D9StateCache.Ambient[1]) << 8 | ByteOf(D3D9StateCache.Ambient[2]);
    Graphics_D3D9_StateCache_SetAmbient(ambient);
    Graphics_D3D9_RefreshShaderUseIndex();
    D3D9Dev_SetRenderState(RS_LIGHTING, static_cast<DWORD>(D3D9StateCache.Lighting));
    for (int index = 0; index < 256; ++index) {
        // Type 0 is no Direct3D light type, so it marks an entry that was never set, and the
        // device is not told about it.
        if (D3D9StateCache.Lights[index].Type == 0) continue;
        const D3DLIGHT9 light = D3D9StateCache.Lights[index];
        Graphics_D3D9_StateCache_SetLight(index, &light);
        // Follows the definition, because enabling an index that has no light makes Direct3D 9
        // create a default one there.
        Graphics_D3D9_StateCache_SetLightEnable(index, D3D9StateCache.LightEnabled[index]);
    }

    const VaVor::RECT area = GraphSys.DrawArea;
    Graphics_D3D9_StateCache_SetViewportRect(area.left, area.top, area.right, area.bottom);
    // The library's RECT and the Windows one are separate types, so the fields are carried over
    // one by one.
    const Win32::RECT scissor{area.left, area.top, area.right, area.bottom};
    Graphics_D3D9_StateCache_SetScissorRect(&scissor);
    for (int stage = 0; stage < S.StageLimit && stage < 16; ++stage) {
        D3D9Dev_SetTextureStageState(static_cast<DWORD>(stage), TSS_TEXCOORDINDEX, static_cast<DWORD>(stage));
        // Records what was just sent, so the applied blend in the cache agrees with the device.
        D3D9StateCache.AppliedBlend.Stages[stage].TexCoordIndex = stage;
    }
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 0);
    Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 1);
    // Must run while ForceReapply is still raised. The flag then ends at 0 whatever it was on
    // entry, and later setters are no longer forced.
    Graphics_D3D9_StateCache_Reapply();
    D3D9StateCache.ForceReapply = 0;
    return 0;
}

// ---- Device-level switches ----

int Graphics_D3D9_SetDialogBoxMode(int flag) {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_SetDialogBoxMode);
    if (!D3D9Dev_IsCreated()) return 0;
    if (D3D9Obj_IsCreated()) Graphics_D3D9_EndSceneIfOpen();
    D3D9Dev_SetDialogBoxMode(flag ? TRUE : FALSE);
    return 0;
}

int Graphics_D3D9_SelectDirect3D9Ex(int flag) {
    // The graphics core's switch allows hardware drawing and refuses Direct3D 11 (and refuses
    // itself once the library runs); the back end keeps its own 9Ex switch beside it.
    if (SetDirect3D9ExAllowed(flag) != 0) return -1;
    // The sense is inverted: a flag of 0 stores 1. It is written only after the core has accepted
    // the change, so a refusal leaves both switches as they were.
    S.No9Ex = flag == 0 ? 1 : 0;
    return 0;
}

// ---- Sub back buffer ----

int Graphics_D3D9_CreateSubBackBuffer() {
    // A second call is harmless: an existing surface is kept and reported as success.
    if (S.SubBackBufferSurface != nullptr) return 0;
    if (!D3D9Dev_IsCreated()) return -1;
    // Batched and pending draws were meant for the current target, so they must land there before
    // its picture is copied. The scene is closed last because the flushes may themselves open one.
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    Graphics_D3D9_EndSceneIfOpen();
    // A texture left by a failed earlier attempt has no surface: it goes, so that it does not leak.
    ComObject_ReleaseAndClear(S.SubBackBufferTexture);
    const int screenWidth = GraphSys.ScreenWidth, screenHeight = GraphSys.ScreenHeight;
    // Direct3D 9 textures cannot be multisampled, so the texture form is tried only with
    // multisampling off.
    if (S.MultiSampleCount == 0 && S.MultiSampleQuality == 0) {
        int width = screenWidth, height = screenHeight;
        if (GraphSys.PowerOfTwoOnly) {
            // A 640 x 480 screen gets a 1024 x 512 texture on such hardware.
            width = RoundUpPowerOfTwo(width);
            height = RoundUpPowerOfTwo(height);
        }
        D3D9SubBackBufferFormat = D3D9ScreenFormat;
        // A local pointer keeps the shared field null unless the creation succeeds.
        IDirect3DTexture9* texture = nullptr;
        if (D3D9Dev_CreateTexture_MainThread(static_cast<UINT>(width), static_cast<UINT>(height), 1,
                                             D3DUSAGE_RENDERTARGET, D3D9SubBackBufferFormat, D3DPOOL_DEFAULT,
                                             &texture, nullptr, 0) == 0 &&
            texture != nullptr) {
            S.SubBackBufferTexture = texture;
            // These hold the texture's real size, which can exceed the screen's after the
            // rounding.
            D3D9SubBackBufferWidth = width;
            D3D9SubBackBufferHeight = height;
            if (D3D9Tex_GetSurfaceLevel_MainThread(texture, 0, &S.SubBackBufferSurface, 0) != 0 ||
                S.SubBackBufferSurface == nullptr) {
                // Losing the surface ends the call with -1 and releases the texture, whereas a
                // texture that could not be created at all falls through to the plain render
                // target below.
                S.SubBackBufferSurface = nullptr;
                ComObject_ReleaseAndClear(S.SubBackBufferTexture);
                LogWriteUTF16(u"サブバックバッファ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
                return -1;
            }
        } else {
            LogPrintfUTF16(
                u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d \n",
                static_cast<int>(D3D9SubBackBufferFormat), width, height);
        }
    }
    // Reached with multisampling on or after a failed texture creation. The plain render target
    // takes the exact screen size and the back buffer's multisample settings, and
    // SubBackBufferTexture stays null.
    if (S.SubBackBufferSurface == nullptr) {
        D3D9SubBackBufferFormat = D3D9ScreenFormat;
        if (D3D9Dev_CreateRenderTarget(static_cast<UINT>(screenWidth), static_cast<UINT>(screenHeight),
                                       D3D9SubBackBufferFormat,
                                       static_cast<D3DMULTISAMPLE_TYPE>(S.MultiSampleCount),
                                       static_cast<DWORD>(S.MultiSampleQuality), FALSE,
                                       &S.SubBackBufferSurface, nullptr) != D3D_OK ||
            S.SubBackBufferSurface == nullptr) {
            S.SubBackBufferSurface = nullptr;
            LogWriteUTF16(u"サブバックバッファの作成に失敗しました\n");
            return -1;
        }
    }
    // Carries over what has been drawn so far, then blanks the real back buffer. In the opposite
    // order the copy would be black.
    D3D9Dev_StretchRect(S.BackBuffer, nullptr, S.SubBackBufferSurface, nullptr, D3DTEXF_NONE);
    D3D9Dev_ColorFill(S.BackBuffer, nullptr, 0);
    // Saved rather than simply cleared afterwards, because a caller may already have the flag
    // raised. Forcing makes the switch reach the device whatever the cache says about slot 0.
    const int forced = D3D9StateCache.ForceReapply;
    D3D9StateCache.ForceReapply = 1;
    Graphics_D3D9_StateCache_SetRenderTarget(S.SubBackBufferSurface, 0);
    D3D9StateCache.ForceReapply = forced;
    return 0;
}

// ---- Device objects after a rebuild ----

namespace {

// Makes the device buffer again and refills it from the element data kept in the record. The cast
// relies on the handle header being the start of GPUBUFFERREC.
void RecreateGpuBuffer(RESHANDLE_HEADER* header, bool vertex) {
    auto* record = reinterpret_cast<GPUBUFFERREC*>(header);
    // A record without elements has nothing to rebuild, and Direct3D refuses a buffer of size
    // zero.
    if (record->ElementSize <= 0 || record->ElementCount <= 0) return;
    // The size is in bytes: 100 vertices of 48 bytes make 4800.
    const UINT size = static_cast<UINT>(record->ElementSize) * static_cast<UINT>(record->ElementCount);
    // The record keeps no kind: its element size tells the 48-byte vertex of the fixed pipeline and
    // the 32-bit indexes.
    if (vertex) {
        IDirect3DVertexBuffer9* buffer = nullptr;
        const DWORD fvf = record->ElementSize == 48 ? 0x2D2u : 0u;
        if (D3D9Dev_CreateVertexBuffer_MainThread(size, D3DUSAGE_WRITEONLY, fvf, D3DPOOL_DEFAULT, &buffer,
                                                  0) != 0 ||
            buffer == nullptr) {
            LogWriteUTF16(u"頂点バッファの作成に失敗しました\n");
            return;
        }
        // Stored before the refill, because the update gets only the handle and has to find the
        // new buffer through the record.
        record->PlatformBuffer = buffer;
        UpdateVertexBufferRange(0, record->Data, record->ElementCount, header->Handle);
    } else {
        IDirect3DIndexBuffer9* buffer = nullptr;
        // Every element size other than 4 is treated as 16-bit indexes.
        const D3DFORMAT format = record->ElementSize == 4 ? D3DFMT_INDEX32 : D3DFMT_INDEX16;
        if (D3D9Dev_CreateIndexBuffer_MainThread(size, D3DUSAGE_WRITEONLY, format, D3DPOOL_DEFAULT, &buffer,
                                                 0) != 0 ||
            buffer == nullptr) {
            LogWriteUTF16(u"インデックスバッファの作成に失敗しました\n");
            return;
        }
        record->PlatformBuffer = buffer;
        UpdateIndexBufferRange(0, record->Data, record->ElementCount, header->Handle);
    }
}

} // namespace

// Walks both system-memory pools and then each kind of handle. A failure does not stop the walk
// and the result is always 0, so callers cannot learn from it whether every object came back.
int Graphics_D3D9_RecreateResources() {
    // Only valid entries whose object is gone are made again; one that still has its texture is
    // left alone.
    for (SYSMEM_TEXTURE_ENTRY& entry : SysMemTexturePool.Entries)
        if (entry.Valid && entry.Texture == nullptr) Graphics_D3D9_CreateSysMemTexture(&entry);
    for (SYSMEM_SURFACE_ENTRY& entry : SysMemSurfacePool.Entries)
        if (entry.Valid && entry.Surface == nullptr) Graphics_D3D9_CreateSysMemSurface(&entry);
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_GRAPH, [](RESHANDLE_HEADER* header) {
        GRAPHREC* graph = reinterpret_cast<GRAPHREC*>(header);
        // A graph without an image has no texture to make and is passed over.
        if (graph->Image != nullptr) PlatformCreateGraphTexture(graph->Image, 0);
    });
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_SHADOWMAP, [](RESHANDLE_HEADER* header) {
        Graphics_D3D9_CreateShadowMapTexture(reinterpret_cast<SHADOWMAPREC*>(header), 0);
    });
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_VERTEXBUFFER,
                                [](RESHANDLE_HEADER* header) { RecreateGpuBuffer(header, true); });
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_INDEXBUFFER,
                                [](RESHANDLE_HEADER* header) { RecreateGpuBuffer(header, false); });
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_SHADER, [](RESHANDLE_HEADER* header) {
        SHADERREC* record = reinterpret_cast<SHADERREC*>(header);
        // The kept byte code is the only source for a new shader, so a record without it is
        // skipped.
        if (record->Code == nullptr || record->CodeSize <= 0) return;
        // The creation keeps a copy of its own; the old copy goes once the new one is in place.
        void* old = record->Code;
        // The old pointer is read out beforehand because the creation puts its own copy in the
        // record. If the creation fails, the old code is not freed.
        if (Graphics_D3D9_CreateShader(header->Handle, record->Type, old, record->CodeSize, 0, 0) == 0)
            MemFree(old);
    });
    return 0;
}

} // namespace VaVor
