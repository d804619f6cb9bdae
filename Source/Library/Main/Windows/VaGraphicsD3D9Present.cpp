// The Direct3D 9 back end's present: the sub back buffer is copied into the
// device's back buffer (scaled to the display in full screen), the swap chain
// is presented (scaled into the window through its rectangles in window mode),
// the bands around a centred picture are painted after a paint message, and a
// layered window gets the screen's pixels through the window code instead.
#include "Windows/VaGraphicsD3D9.h"

#include "VaLog.h"
#include "VaPendingServices.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "Windows/VaWindowFeatures.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstdlib>

namespace VaVor {

using namespace Win32;

// Puts the finished frame on the screen: pending drawing is flushed, the sub back buffer is copied
// to the back buffer, and the swap chain shows it. Graphics_D3D9_PresentScreen asks for the sub
// back buffer and hands over to D3D9Dev_PresentWithScaling, which picks a StretchRect or a
// textured strip for the copy. The strip divides by D3D9SubBackBufferWidth and
// D3D9SubBackBufferHeight, so they must match the texture's size. In window mode one destination
// rectangle serves both the present and the band painting after it, and BorderFillCountdown
// carries the band paints still due from one present to the next.
int D3D9SubBackBufferWidth = 0;
int D3D9SubBackBufferHeight = 0;
int BorderFillCountdown = 0;

namespace {

// The GDI calls of the band painting, as the Windows function table holds them.
using FillRectEntry = int (*)(HDC dc, const Win32::RECT* rect, HANDLE brush);
using CreateSolidBrushEntry = HANDLE (*)(DWORD colour);
using GetStockObjectEntry = HANDLE (*)(int object);
using DeleteObjectEntry = BOOL (*)(HANDLE object);
using GetDCEntry = HDC (*)(HWND window);
using ReleaseDCEntry = int (*)(HWND window, HDC dc);
using GetClientRectEntry = BOOL (*)(HWND window, Win32::RECT* rect);
constexpr int BlackBrushObject = 4;

// Changes only the type: a null entry stays null, so the result is tested before it is called.
template <class Proc> Proc GdiEntry(FARPROC entry) {
    return reinterpret_cast<Proc>(entry);
}

bool PictureFitsMaximisedWindow() {
    // Centring and band painting share this test, so bands are considered only when the picture
    // was centred by the same rule.
    return WindowState.WindowMaximized && !WindowState.NoFitToWindow && !WindowState.UserClientSize.Pending;
}

// Where the picture goes in the window: centred in a maximised window fitted to its size, with each
// edge within one pixel of the client edge moved onto it; else at the origin, scaled; under a tool bar.
Win32::RECT PresentDestination(int width, int height) {
    double rx = 1.0, ry = 1.0;
    QueryWindowExtendRate(&rx, &ry);
    // The fraction is cut off: a width of 641 at rate 1.5 gives 961.
    const int scaledWidth = static_cast<int>(width * rx), scaledHeight = static_cast<int>(height * ry);
    Win32::RECT dest{0, 0, scaledWidth, scaledHeight};
    if (PictureFitsMaximisedWindow())
        dest = D3D9Dev_CentredPresentRect(scaledWidth, scaledHeight, WindowState.MaximizedClientRect);
    // Comes after the centring, which would otherwise overwrite the rows set here.
    PictureRowsUnderToolBar(scaledHeight, &dest.top, &dest.bottom);
    return dest;
}

// Paints the parts of the window around the picture for three presents after each paint message.
void PaintPictureBands(const Win32::RECT& dest) {
    if (WindowFeatures.ToolBarInUse || !PictureFitsMaximisedWindow()) return;
    if (WindowState.WindowPainted) {
        // Clearing the flag makes one paint message start one round, and a new message during the
        // round starts it again. With the decrement below, this present and the next two take a
        // turn.
        WindowState.WindowPainted = 0;
        BorderFillCountdown = 3;
    } else if (BorderFillCountdown <= 0) {
        return;
    }
    // Counted before the checks that follow, so a present that finds nothing to paint still uses
    // up its turn.
    --BorderFillCountdown;
    const HWND window = GetRenderTargetWindow();
    const auto getClientRect = GdiEntry<GetClientRectEntry>(LoadedWinApi.GetClientRect);
    const auto getDC = GdiEntry<GetDCEntry>(LoadedWinApi.GetDC);
    const auto releaseDC = GdiEntry<ReleaseDCEntry>(LoadedWinApi.ReleaseDC);
    const auto fillRect = GdiEntry<FillRectEntry>(LoadedWinApi.FillRect);
    Win32::RECT c{};
    if (getClientRect == nullptr || !getClientRect(window, &c)) return;
    if (c.left == dest.left && c.top == dest.top && c.right == dest.right && c.bottom == dest.bottom) return;
    if (getDC == nullptr || fillRect == nullptr) return;
    // Once the DC is held there is no early return, so the code always reaches the release at the
    // end.
    const HDC dc = getDC(window);
    if (dc == nullptr) return;
    HANDLE brush = nullptr;
    bool created = false;
    if (GraphSys.BackgroundSet) {
        const auto createBrush = GdiEntry<CreateSolidBrushEntry>(LoadedWinApi.CreateSolidBrush);
        // GDI colours keep red in the lowest byte: red 255, green 128 and blue 0 give 0x000080FF.
        const DWORD colour = static_cast<DWORD>(GraphSys.BackRed & 0xFF) |
                             static_cast<DWORD>(GraphSys.BackGreen & 0xFF) << 8 |
                             static_cast<DWORD>(GraphSys.BackBlue & 0xFF) << 16;
        if (createBrush != nullptr) brush = createBrush(colour);
        // Remembers that the brush is ours to delete; a stock brush belongs to the system.
        created = brush != nullptr;
    }
    // Also reached when the coloured brush could not be made: the bands are then black.
    if (brush == nullptr) {
        const auto stockObject = GdiEntry<GetStockObjectEntry>(LoadedWinApi.GetStockObject);
        if (stockObject != nullptr) brush = stockObject(BlackBrushObject);
    }
    if (brush != nullptr) {
        // The top and bottom bands take the full width and the side bands only the picture's rows,
        // so no corner is filled twice. With a 1920 by 1080 client and a picture from x 240 to
        // 1680 at full height, only 0 to 240 and 1680 to 1920 are filled.
        const Win32::RECT bands[4] = {{c.left, c.top, c.right, dest.top},
                                      {c.left, dest.bottom, c.right, c.bottom},
                                      {c.left, dest.top, dest.left, dest.bottom},
                                      {dest.right, dest.top, c.right, dest.bottom}};
        const bool paint[4] = {c.top != dest.top, c.bottom != dest.bottom, c.left != dest.left,
                               c.right != dest.right};
        for (int band = 0; band < 4; ++band)
            if (paint[band]) fillRect(dc, &bands[band], brush);
    }
    if (created) {
        const auto deleteObject = GdiEntry<DeleteObjectEntry>(LoadedWinApi.DeleteObject);
        if (deleteObject != nullptr) deleteObject(brush);
    }
    if (releaseDC != nullptr) releaseDC(window, dc);
}

// The place must be 1 to 3, as it indexes the table: 1 is the window-mode copy, 2 the full-screen
// copy in fit mode 2, 3 the copy into the fit rectangle.
void LogStretchRectFailure(int place, HRESULT result) {
    static const char16_t* const formats[3] = {u"Direct3DDevice9 StretchRect 失敗 箇所１ 戻り値 0x%08x",
                                               u"Direct3DDevice9 StretchRect 失敗 箇所２ 戻り値 0x%08x",
                                               u"Direct3DDevice9 StretchRect 失敗 箇所３ 戻り値 0x%08x"};
    LogPrintfUTF16(formats[place - 1], static_cast<unsigned>(result));
}

// The vertex format fixes the field order: transformed position with reciprocal w, diffuse colour,
// one pair of texture coordinates. That is 16 + 4 + 8 = 28 bytes.
struct PRESENTVERTEX {
    float X, Y, Z, Rhw;
    D3DCOLOR Colour;
    float U, V;
};
static_assert(sizeof(PRESENTVERTEX) == 28, "the vertex of FVF 0x144");

// The copy as one textured strip from the sub back buffer's texture onto the back buffer.
void DrawSubBackBufferStrip(const Win32::RECT& s, const Win32::RECT& f) {
    IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    D3D9STATECACHE& cache = D3D9StateCache;
    IDirect3DSurface9* savedTargets[8];
    // The targets, viewport, filters and depth switch are read from the cache before the calls
    // below change them, and are put back at the end.
    for (int slot = 0; slot < 8; ++slot) savedTargets[slot] = cache.RenderTargets[slot];
    const D3DVIEWPORT9 savedViewport = cache.Viewport;
    const int savedMag = cache.MagFilter[0], savedMin = cache.MinFilter[0], savedZ = cache.ZEnable;

    Graphics_D3D9_StateCache_SetRenderTarget(D3D9StartupState.BackBuffer, 0);
    // Emptying the other slots leaves the back buffer as the only target. Direct3D 9 does not
    // allow a texture to be read while it is also bound as a render target.
    for (int slot = 1; slot < 8; ++slot) Graphics_D3D9_StateCache_SetRenderTarget(nullptr, slot);
    Graphics_D3D9_EnsureBeginScene();
    const DWORD filter = GraphSys.FullScreenScale[0] == 1 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
    // The filter calls go straight to the device and leave the cache's record as it was, so the
    // saved values must go back the same way.
    device->SetSamplerState(0, D3D9Num::SAMP_MAGFILTER, filter);
    device->SetSamplerState(0, D3D9Num::SAMP_MINFILTER, filter);
    // The strip has to cover its rectangle whatever the depth buffer holds.
    Graphics_D3D9_StateCache_SetZEnable(0);
    // With both shaders off, the fixed pipeline draws from the vertex format and texture stages
    // set below.
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    // DrawPrimitiveUP leaves stream 0 unset on the device; emptying it through the cache keeps the
    // two in agreement.
    Graphics_D3D9_StateCache_SetVertexBuffer(nullptr, 0);
    Graphics_D3D9_StateCache_SetIndexBuffer(nullptr);

    D3D9UserBlendInfo blend{};
    blend.AlphaFunc = 2;
    blend.SrcBlend = blend.DestBlend = blend.BlendOp = -1;
    blend.SrcBlendAlpha = blend.DestBlendAlpha = blend.BlendOpAlpha = -1;
    blend.StageCount = 2;
    D3D9TextureStageEntry& copy = blend.Stages[0];
    copy.Texture = D3D9StartupState.SubBackBufferTexture;
    copy.ResultToTemp = -1;
    // In stage 0 the current value is the vertex's diffuse colour, whose alpha is 0xFF here, so
    // the texture's own alpha is not used.
    copy.AlphaArg1 = D3D9Num::TA_CURRENT;
    copy.AlphaArg2 = -1;
    copy.AlphaOp = 2; // select argument 1
    copy.ColorArg1 = D3D9Num::TA_TEXTURE;
    copy.ColorArg2 = -1;
    copy.ColorOp = 2;
    // A disabled stage ends the chain, so the result of stage 0 is what gets drawn.
    D3D9TextureStageEntry& end = blend.Stages[1];
    end.ResultToTemp = -1;
    end.AlphaArg1 = end.ColorArg1 = D3D9Num::TA_TEXTURE;
    end.AlphaArg2 = end.ColorArg2 = D3D9Num::TA_DIFFUSE;
    end.AlphaOp = end.ColorOp = D3D9Num::TOP_DISABLE;
    Graphics_D3D9_StateCache_SetUserBlendInfo(&blend, 0, 0, 0);
    Graphics_D3D9_StateCache_SetFVF(0x144);

    // A zero size would divide by zero: such a texture cannot exist, so the whole texture is meant.
    const float width = D3D9SubBackBufferWidth > 0 ? static_cast<float>(D3D9SubBackBufferWidth) : 1.0f;
    const float height = D3D9SubBackBufferHeight > 0 ? static_cast<float>(D3D9SubBackBufferHeight) : 1.0f;
    // Direct3D 9 puts pixel centres on whole coordinates but texel centres on halves. For a
    // 640-wide texture shown 640 wide, the edges become -0.5 and 639.5, and pixel 0 reads u =
    // 0.5/640, the middle of the first texel. Without the shift, linear filtering would blend
    // neighbouring texels.
    const float left = f.left - 0.5f, top = f.top - 0.5f, right = f.right - 0.5f, bottom = f.bottom - 0.5f;
    const float u0 = s.left / width, u1 = s.right / width, v0 = s.top / height, v1 = s.bottom / height;
    const PRESENTVERTEX strip[4] = {{left, top, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v0},
                                    {right, top, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v0},
                                    {left, bottom, 0.0f, 1.0f, 0xFFFFFFFFu, u0, v1},
                                    {right, bottom, 0.0f, 1.0f, 0xFFFFFFFFu, u1, v1}};
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, strip, sizeof(PRESENTVERTEX));
    // The scene is closed here because the caller goes on to present, which must happen outside a
    // scene.
    Graphics_D3D9_EndSceneIfOpen();

    for (int slot = 0; slot < 8; ++slot) Graphics_D3D9_StateCache_SetRenderTarget(savedTargets[slot], slot);
    device->SetSamplerState(0, D3D9Num::SAMP_MAGFILTER, static_cast<DWORD>(savedMag));
    device->SetSamplerState(0, D3D9Num::SAMP_MINFILTER, static_cast<DWORD>(savedMin));
    Graphics_D3D9_StateCache_SetZEnable(savedZ);
    cache.ForceReapply = 1;
    // Setting target 0 makes Direct3D 9 reset the viewport to the whole target, so the saved
    // viewport must follow the targets. ForceReapply is raised for this one call.
    Graphics_D3D9_StateCache_SetViewport(&savedViewport);
    cache.ForceReapply = 0;
}

} // namespace

Win32::RECT D3D9Dev_CentredPresentRect(int scaledWidth, int scaledHeight, const Win32::RECT& c) {
    Win32::RECT dest{};
    dest.left = (c.right - scaledWidth - c.left) / 2;
    dest.top = (c.bottom - scaledHeight - c.top) / 2;
    dest.right = dest.left + scaledWidth;
    dest.bottom = dest.top + scaledHeight;
    // Edges off by one pixel are moved so that no thin band remains. In a client area from 0 to
    // 1922, a 1920-wide picture is first placed from 1 to 1921 and then widened to 0 to 1922.
    if (std::abs(dest.left - c.left) <= 1) dest.left = c.left;
    if (std::abs(dest.right - c.right) <= 1) dest.right = c.right;
    if (std::abs(dest.top - c.top) <= 1) dest.top = c.top;
    if (std::abs(dest.bottom - c.bottom) <= 1) dest.bottom = c.bottom;
    return dest;
}

int D3D9Dev_DrawSubBackBufferToBackBuffer(const Win32::RECT* copy) {
    IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    if (device == nullptr || copy == nullptr) return -1;
    // Has to run before FitRect is read for the destination.
    ComputeFullScreenFitRect();
    const Win32::RECT fit{GraphSys.FitRect.left, GraphSys.FitRect.top, GraphSys.FitRect.right,
                          GraphSys.FitRect.bottom};
    // Without a texture there is nothing for the strip to sample, so StretchRect does the scaling.
    if (D3D9StartupState.SubBackBufferTexture == nullptr) {
        D3DTEXTUREFILTERTYPE filter = D3DTEXF_POINT;
        // Linear filtering needs the device's support for magnifying in StretchRect; without it
        // the copy falls back to point filtering.
        if (GraphSys.FullScreenScale[0] != 1 &&
            (D3D9DeviceCaps.StretchRectFilterCaps & D3DPTFILTERCAPS_MAGFLINEAR) != 0)
            filter = D3DTEXF_LINEAR;
        const HRESULT result = device->StretchRect(D3D9StartupState.SubBackBufferSurface, copy,
                                                   D3D9StartupState.BackBuffer, &fit, filter);
        if (FAILED(result)) {
            LogStretchRectFailure(3, result);
            return -1;
        }
        return 0;
    }
    DrawSubBackBufferStrip(*copy, fit);
    return 0;
}

int D3D9Dev_PresentWithScaling() {
    IDirect3DDevice9* device = GraphicsApiRefs.D3D9Device;
    if (device == nullptr) return -1;
    WinApiPreamble();
    int width = 0, height = 0;
    ReadScreenSize(&width, &height);
    const bool windowMode = QueryWindowModeFlag() != 0;
    Win32::RECT source{0, 0, width, height};
    Win32::RECT dest = PresentDestination(width, height);

    // Waiting batches and model draws must land in the picture before it is copied. The scene is
    // closed after them, since flushing may still draw.
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    Graphics_D3D9_EndSceneIfOpen();

    if (WindowFeatures.LayeredWindow || WindowFeatures.LayeredKeepTransparent) {
        // This path returns without a swap chain present, so the wait for the vertical blank is
        // made separately.
        if (IsPresentVSync()) DDraw7_WaitVSync();
        return PushBackScreenToLayeredWindow();
    }

    if (windowMode && GraphSys.LowResEmulation) {
        double rx = 1.0, ry = 1.0;
        QueryWindowExtendRate(&rx, &ry);
        // Replaces both rectangles, centring and tool bar rows included. At rate 1.5 the 320 by
        // 240 source is shown at 960 by 720.
        source = Win32::RECT{0, 0, 320, 240};
        dest = Win32::RECT{0, 0, static_cast<int>(640 * rx), static_cast<int>(480 * ry)};
    }

    // With no sub back buffer the copy is skipped and the back buffer is presented as it stands.
    if (D3D9StartupState.SubBackBufferSurface != nullptr) {
        const Win32::RECT copy{0, 0, width, height};
        const int fitMode = ReadFullScreenFitMode();
        if (windowMode || fitMode == 2) {
            // Copies over the whole back buffer without a filter; scaling to the window is left to
            // the rectangles given to Present.
            const HRESULT result = device->StretchRect(D3D9StartupState.SubBackBufferSurface, &copy,
                                                       D3D9StartupState.BackBuffer, nullptr, D3DTEXF_NONE);
            if (FAILED(result)) {
                LogStretchRectFailure(windowMode ? 1 : 2, result);
                return -1;
            }
        } else if (D3D9Dev_DrawSubBackBufferToBackBuffer(&copy) < 0) {
            LogWriteUTF16(u"サブバックバッファの内容をバックバッファへ転送する処理が失敗しました\n");
            return -1;
        }
    }

    IDirect3DSwapChain9* swapChain = GraphicsApiRefs.D3D9SwapChain;
    if (swapChain == nullptr) return 0;
    if (!WindowState.WindowMinimized) {
        if (windowMode) {
            // Direct3D 9 takes source and destination rectangles only for a swap chain made with
            // the copy swap effect; the full-screen call passes none.
            if (FAILED(swapChain->Present(&source, &dest, GetRenderTargetWindow(), nullptr, 0))) return -1;
            PaintPictureBands(dest);
        } else if (FAILED(swapChain->Present(nullptr, nullptr, GetRenderTargetWindow(), nullptr, 0))) {
            return -1;
        }
    }
    // A minimised window skipped Present and any wait within it. A program that runs on while
    // inactive waits here instead, so its loop keeps to the display's pace.
    if (QueryRunWhileInactiveFlag() && IsPresentVSync() && WindowState.WindowMinimized) DDraw7_WaitVSync();
    return 0;
}

int Graphics_D3D9_PresentScreen() {
    NoteBackEndBody(BackEndBody::Graphics_D3D9_PresentScreen);
    if (GraphicsApiRefs.D3D9Device == nullptr) return -1;
    // In full screen with fit mode 2 no sub back buffer is requested here, though one that already
    // exists is still copied.
    if (QueryWindowModeFlag() != 0 || ReadFullScreenFitMode() != 2) Graphics_D3D9_CreateSubBackBuffer();
    return D3D9Dev_PresentWithScaling();
}

int D3D9Dev_SetupPresentTimer(int flag) {
    // A zero flag changes nothing; in particular it does not stop a timer already running.
    if (flag != 0) StartFrontScreenTimer(DrawTargetFrontScreen);
    return 0;
}

} // namespace VaVor
