// The Direct3D 11 back end's output windows and presents: the table of output
// windows with their swap chains and back-buffer views, the sub back buffer
// (the off-screen render target of the logical screen size that all screen
// drawing goes to), the present that copies it scaled into the main window's
// back buffer and shows it, and the re-application of the device state after
// a present; and the clearing of the draw targets, the screen's among them.
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11State.h"

#include "VaHandle.h"
#include "VaLog.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "Windows/VaWindowFeatures.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cstdint>

namespace VaVor {

using namespace Win32;

D3D11OUTPUTWINDOWTABLE D3D11OutputWindows;
D3D11SUBBACKBUFFER D3D11SubBackBuffer;

namespace {

// Short names for the shared objects. They are references, so a change through them is seen by
// every other user of the same object.
D3D11OUTPUTWINDOWTABLE& Table = D3D11OutputWindows;
D3D11SUBBACKBUFFER& Sub = D3D11SubBackBuffer;
D3D11StateCache& Cache = D3D11Cache;

// Swap chains, their resizing and the sub back buffer share this one format, which lets the
// picture move between them without a change of channel layout.
constexpr DXGI_FORMAT BufferFormat = DXGI_FORMAT_R8G8B8A8_UNORM;

bool ValidIndex(int index) {
    return index >= 0 && index < D3D11OutputWindowMax;
}

template <class T> void ReleaseAndClear(T*& object) {
    if (object != nullptr) ComObject_Release(object);
    object = nullptr;
}

// A texture's shader-resource view, render-target view and the texture itself, in this order; each
// reference is cleared.
void ReleaseTextureAndViews(ID3D11ShaderResourceView*& resourceView, ID3D11RenderTargetView*& targetView,
                            ID3D11Texture2D*& texture) {
    if (resourceView != nullptr) D3D11Res_ReleaseShaderResourceView(resourceView);
    resourceView = nullptr;
    if (targetView != nullptr) D3D11Res_ReleaseRenderTargetView(targetView);
    targetView = nullptr;
    if (texture != nullptr) D3D11Res_ReleaseTexture2D(texture);
    texture = nullptr;
}

void ReleaseBuffers(D3D11OutputWindow& entry) {
    ReleaseTextureAndViews(entry.BackBufferSRV, entry.BackBufferRTV, entry.BackBuffer);
    // Clearing the description sets the stored size to 0 x 0, so a later present with a non-empty
    // client area sees a mismatch and asks for a resize.
    entry.BackBufferDesc = D3D11_TEXTURE2D_DESC{};
}

// Views, texture, output and swap chain of an entry; the entry keeps its place and window.
void ReleaseEntryObjects(D3D11OutputWindow& entry) {
    // Views and texture hold references into the swap chain's buffers, so they go before the chain
    // itself.
    ReleaseBuffers(entry);
    ReleaseAndClear(entry.Output);
    ReleaseAndClear(entry.SwapChain);
}

// Unbinds the entry's back buffer from the state cache's render-target slot that holds it; the
// slot, or -1 when none held it.
int UnbindBackBuffer(const D3D11OutputWindow& entry) {
    if (entry.BackBuffer == nullptr) return -1;
    // The search stops at the first match; the slot number returned is what the caller later gives
    // to RebindBackBuffer.
    for (int slot = 0; slot < 8; ++slot) {
        if (Cache.Targets[slot] != entry.BackBuffer) continue;
        Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, slot);
        return slot;
    }
    return -1;
}

void RebindBackBuffer(const D3D11OutputWindow& entry, int slot) {
    // A slot of -1, meaning the back buffer was not bound, makes this a no-op, so callers can pass
    // on the result of the unbinding unchecked.
    if (slot >= 0) Graphics_D3D11_StateCache_SetRenderTarget(entry.BackBuffer, entry.BackBufferRTV, slot);
}

void LogFailureCode(HRESULT result) {
    LogPrintfUTF16(u"失敗 エラーコード：0x%08x", static_cast<unsigned>(result));
}

// Takes the part of the destination beyond `limit` off the far edges of both rectangles, off the
// source in proportion (unsigned arithmetic), so that the picture is cut rather than squeezed.
void ClipToBuffer(LONG& sourceFar, LONG& destFar, UINT limit) {
    // An edge of 0 or less must leave here, since it would be the divisor below and would turn
    // into a huge number as unsigned.
    if (destFar <= 0 || static_cast<UINT>(destFar) <= limit) return;
    // With source 640, destination 1280 and limit 1000 the excess is 280, the cut is 280 * 640 /
    // 1280 = 140, and the edges become 500 and 1000: the scale of 2 is kept. The 64-bit type keeps
    // the product from overflowing.
    const std::uint64_t excess = static_cast<UINT>(destFar) - limit;
    const std::uint64_t cut = excess * static_cast<UINT>(sourceFar) / static_cast<UINT>(destFar);
    sourceFar = static_cast<LONG>(static_cast<UINT>(sourceFar) - static_cast<UINT>(cut));
    destFar = static_cast<LONG>(limit);
}

// Where the picture goes in the main window's back buffer in window mode.
void WindowDestination(RECT& source, RECT& dest) {
    double rx = 1.0, ry = 1.0;
    QueryWindowExtendRate(&rx, &ry);
    if (GraphSys.LowResEmulation) {
        // The low-resolution emulation takes just the 320 x 240 corner of the screen picture and
        // spreads it over 640 x 480 times the window's extension rate. Centring and the tool bar
        // are not considered on this path.
        source = RECT{0, 0, 320, 240};
        dest = RECT{0, 0, static_cast<int>(640 * rx), static_cast<int>(480 * ry)};
        return;
    }
    const int scaledWidth = static_cast<int>(GraphSys.ScreenWidth * rx);
    const int scaledHeight = static_cast<int>(GraphSys.ScreenHeight * ry);
    // A client size that the user has just set but that is still pending switches the centring off
    // until it has been taken over.
    const bool fitToWindow = !WindowState.NoFitToWindow && !WindowState.UserClientSize.Pending;
    int left = 0, top = 0;
    if (WindowState.WindowMaximized && fitToWindow) {
        const Win32::RECT& client = WindowState.MaximizedClientRect;
        // Half of the space left over goes to each side: a client width of 1920 with a picture
        // 1280 wide gives left = 320. A picture wider than the client area gives a negative
        // offset.
        left = (client.right - client.left - scaledWidth) / 2;
        top = (client.bottom - client.top - scaledHeight) / 2;
    }
    dest = RECT{left, top, left + scaledWidth, top + scaledHeight};
    // Top and bottom are passed by address, so the tool bar can shift or shorten the picture
    // vertically; left and right stay as computed.
    PictureRowsUnderToolBar(scaledHeight, &dest.top, &dest.bottom);
}

// Hands the back screen to the layered window through the window code; -1 when it cannot be read.
int PresentToLayeredWindow(const D3D11OutputWindow& main) {
    // No swap chain present takes place on this path, so nothing else would wait for the vertical
    // blank.
    if (IsPresentVSync()) Dxgi_WaitForOutputVBlank(main.Output);
    return PushBackScreenToLayeredWindow();
}

} // namespace

// ---- Output windows ----

int Graphics_D3D11_AddOutputWindow(HWND window, int mainFlag) {
    int seen = 0, freeSlot = -1;
    // The scan ends once as many used entries have been seen as the table counts, which may be
    // before the last slot. A window already listed returns its present index and is not added
    // again.
    for (int index = 0; index < D3D11OutputWindowMax && seen < Table.Count; ++index) {
        const D3D11OutputWindow& entry = Table.Entries[index];
        if (!entry.Used) {
            freeSlot = index;
            continue;
        }
        ++seen;
        if (entry.Desc.OutputWindow == window) return index;
    }
    if (Table.Count >= D3D11OutputWindowMax) return -1;
    // The first scan can end without having met a free slot: in an empty table it does not run at
    // all, and with entries 0 and 1 used it stops after index 1. This one then finds the lowest
    // free slot.
    for (int index = 0; freeSlot < 0 && index < D3D11OutputWindowMax; ++index)
        if (!Table.Entries[index].Used) freeSlot = index;
    D3D11OutputWindow& entry = Table.Entries[freeSlot];
    // The slot may hold leftovers, so it is reset before the window is stored; creating the swap
    // chain reads the window from the entry.
    entry = D3D11OutputWindow{};
    entry.Window = window;
    entry.MainTarget = mainFlag;
    if (Graphics_D3D11_CreateSwapChain(freeSlot) == 0 &&
        Graphics_D3D11_SetupSwapChainBuffers(freeSlot) == 0) {
        // Used and the count change together, and only after both steps succeeded, so a failed
        // attempt never shows up as an output window.
        entry.Used = 1;
        ++Table.Count;
        return freeSlot;
    }
    ReleaseEntryObjects(entry);
    return -1;
}

int Graphics_D3D11_CreateSwapChain(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11OutputWindow& entry = Table.Entries[index];
    // Exclusive full screen needs both full-screen mode and a fit mode other than 0. With fit mode
    // 0 the swap chain is created windowed even in full-screen mode.
    const bool exclusive = QueryWindowModeFlag() == 0 && ReadFullScreenFitMode() != 0;
    UINT width = 0, height = 0;
    if (exclusive) {
        int modeWidth = 0, modeHeight = 0;
        ChooseFullScreenMode(&modeWidth, &modeHeight);
        width = static_cast<UINT>(modeWidth);
        height = static_cast<UINT>(modeHeight);
        LogPrintfUTF16(u"[フルスクリーンモード %dx%d]", modeWidth, modeHeight);
    } else {
        // A windowed chain starts out with the logical screen size; the present later resizes it
        // to the client area if the two differ.
        width = static_cast<UINT>(GraphSys.ScreenWidth);
        height = static_cast<UINT>(GraphSys.ScreenHeight);
        const Win32::RECT& client = WindowState.ClientScreenRect;
        LogPrintfUTF16(u"[ウインドウモード %dx%d ( %d, %d )-( %d, %d )]", GraphSys.ScreenWidth,
                       GraphSys.ScreenHeight, client.left, client.top, client.right, client.bottom);
    }
    entry.ExclusiveFullScreen = exclusive ? 1 : 0;
    D3D11StartupState.FullScreenState = exclusive ? 1 : 0;
    // A refresh rate of 0 means that none was asked for, and 60 Hz takes its place.
    const UINT refresh = GraphSys.RefreshRate != 0 ? static_cast<UINT>(GraphSys.RefreshRate) : 60u;
    const BOOL windowed = exclusive ? FALSE : TRUE;
    // Shader input is needed besides the target usage because a shader-resource view is made of
    // the back buffer as well, to copy the picture out of it.
    constexpr DXGI_USAGE usage = DXGI_USAGE_SHADER_INPUT | DXGI_USAGE_RENDER_TARGET_OUTPUT;

    // The newer creation call is used if the second factory interface is available. Both branches
    // describe the same chain, with two buffers, one sample and discard, so a change to one
    // belongs in the other too.
    const bool second = GraphicsApiRefs.DxgiFactory2 != nullptr;
    HRESULT result = E_FAIL;
    IDXGISwapChain* chain = nullptr;
    if (second) {
        LogWriteUTF16(u"IDXGISwapChain2 を作成します.... ");
        const DXGI_SWAP_CHAIN_DESC1 desc{width,
                                         height,
                                         BufferFormat,
                                         FALSE,
                                         {1, 0},
                                         usage,
                                         2,
                                         DXGI_SCALING_STRETCH,
                                         DXGI_SWAP_EFFECT_DISCARD,
                                         DXGI_ALPHA_MODE_UNSPECIFIED,
                                         DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH};
        const DXGI_SWAP_CHAIN_FULLSCREEN_DESC fullscreen{{refresh, 1}, 0, 0, windowed};
        IDXGISwapChain1* made = nullptr;
        result = Dxgi_CreateSwapChainForHwnd(entry.Window, &desc, &fullscreen, nullptr, &made);
        // IDXGISwapChain1 derives from IDXGISwapChain, so the rest of the code can treat both
        // results alike.
        chain = made;
    } else {
        LogWriteUTF16(u"IDXGISwapChain を作成します.... ");
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc = DXGI_MODE_DESC{width, height, {refresh, 1}, BufferFormat, 0, 0};
        desc.SampleDesc = {1, 0};
        desc.BufferUsage = usage;
        desc.BufferCount = 2;
        desc.OutputWindow = entry.Window;
        desc.Windowed = windowed;
        desc.SwapEffect = DXGI_SWAP_EFFECT_DISCARD;
        desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
        result = Dxgi_CreateSwapChain(&desc, &chain);
    }
    // Success is judged by the pointer; the result code only goes to the log.
    if (chain == nullptr) {
        LogFailureCode(result);
        ReleaseEntryObjects(entry);
        return -1;
    }
    entry.SwapChain = chain;
    // DXGI is told to leave the window's messages and Alt+Enter alone, so it does not switch to
    // full screen by itself and alter a state that the entry has recorded.
    Dxgi_MakeWindowAssociation(entry.Window, DXGI_MWA_NO_WINDOW_CHANGES | DXGI_MWA_NO_ALT_ENTER);
    LogOutcome(true);
    LogPrintfUTF16(second ? u"IDXGIFactory2->CreateSwapChainForHwnd の戻り値：0x%08x"
                          : u"IDXGIFactory->CreateSwapChain の戻り値：0x%08x",
                   static_cast<unsigned>(result));
    // The window in this description is what the later searches of the table compare with, not the
    // entry's own Window field.
    ComObject_GetDesc(chain, &entry.Desc);
    LogWriteUTF16(u"IDXGIOutput を取得します.... ");
    // The output is needed for waiting on the vertical blank. A chain without one counts as a
    // failure and is released along with the rest.
    result = Dxgi_GetContainingOutput(chain, &entry.Output);
    if (result < 0 || entry.Output == nullptr) {
        entry.Output = nullptr;
        LogFailureCode(result);
        ReleaseEntryObjects(entry);
        return -1;
    }
    LogOutcome(true);
    return 0;
}

int Graphics_D3D11_SetupSwapChainBuffers(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11OutputWindow& entry = Table.Entries[index];
    if (entry.SwapChain == nullptr) return -1;
    // A failure leaves nothing half made behind: the views and texture made so far go again.
    const auto fail = [&](const char16_t* message) {
        LogWriteUTF16(message);
        ReleaseBuffers(entry);
        return -1;
    };
    // The buffer comes with a reference of its own, which the entry holds until ReleaseBuffers.
    if (Dxgi_GetSwapChainBuffer(entry.SwapChain, 0, IID_ID3D11Texture2D,
                                reinterpret_cast<void**>(&entry.BackBuffer)) < 0 ||
        entry.BackBuffer == nullptr) {
        entry.BackBuffer = nullptr;
        return fail(u"スワップチェインのバッファの ID3D11Texture2D の取得に失敗しました\n");
    }
    // The size kept here is compared with the client area at each present and bounds the copy, so
    // it must be read anew whenever the buffers change.
    D3D11Res_GetTexture2DDesc(entry.BackBuffer, &entry.BackBufferDesc);
    // With no description given, the view covers the whole texture in the texture's own format.
    if (D3D11Dev_CreateShaderResourceView(entry.BackBuffer, nullptr, &entry.BackBufferSRV) < 0 ||
        entry.BackBufferSRV == nullptr) {
        entry.BackBufferSRV = nullptr;
        return fail(u"スワップチェインのバッファの ID3D11ShaderResourceView の作成に失敗しました\n");
    }
    if (D3D11Dev_CreateRenderTargetView(entry.BackBuffer, nullptr, &entry.BackBufferRTV) < 0 ||
        entry.BackBufferRTV == nullptr) {
        entry.BackBufferRTV = nullptr;
        return fail(u"スワップチェインのバッファの ID3D11RenderTargetView の作成に失敗しました\n");
    }
    return 0;
}

int Graphics_D3D11_ReleaseSwapChainBuffers(int index) {
    if (!ValidIndex(index)) return -1;
    // Just the buffer and its views go; the swap chain, the output and the table entry stay.
    ReleaseBuffers(Table.Entries[index]);
    return 0;
}

int Graphics_D3D11_ResizeSwapChain(int index, int width, int height) {
    if (!ValidIndex(index) || width <= 0 || height <= 0) return -1;
    D3D11OutputWindow& entry = Table.Entries[index];
    if (!D3D11Dev_IsCreated() || entry.SwapChain == nullptr) return -1;
    // DXGI refuses to resize while a reference to a back buffer is still held. Therefore the
    // buffer is first unbound from the cache, then released, and only after the resize fetched and
    // bound again to the same slot.
    const int slot = UnbindBackBuffer(entry);
    ReleaseBuffers(entry);
    if (Dxgi_ResizeSwapChainBuffers(entry.SwapChain, 2, static_cast<UINT>(width), static_cast<UINT>(height),
                                    BufferFormat, 0) < 0) {
        LogWriteUTF16(u"バックバッファのサイズ変更に失敗しました\n");
        // The old buffers are still the swap chain's: the window keeps showing them.
        if (Graphics_D3D11_SetupSwapChainBuffers(index) == 0) RebindBackBuffer(entry, slot);
        return -1;
    }
    // If the new buffers cannot be fetched, the slot stays unbound, since there is no target left
    // to put back.
    if (Graphics_D3D11_SetupSwapChainBuffers(index) != 0) return -1;
    RebindBackBuffer(entry, slot);
    return 0;
}

int Graphics_D3D11_RecreateSwapChain(int index) {
    if (!ValidIndex(index)) return -1;
    D3D11OutputWindow& entry = Table.Entries[index];
    if (!D3D11Dev_IsCreated() || !entry.Used) return -1;
    const int slot = UnbindBackBuffer(entry);
    // DXGI requires a chain to leave exclusive full screen before its release, so it is switched
    // to windowed first.
    if (entry.ExclusiveFullScreen && entry.SwapChain != nullptr)
        Dxgi_SetFullscreenState(entry.SwapChain, FALSE, nullptr);
    ReleaseEntryObjects(entry);
    // After a failure the entry remains in the table with its window but has no swap chain, so
    // another attempt is possible.
    if (Graphics_D3D11_CreateSwapChain(index) != 0 || Graphics_D3D11_SetupSwapChainBuffers(index) != 0) {
        ReleaseEntryObjects(entry);
        return -1;
    }
    RebindBackBuffer(entry, slot);
    return 0;
}

int Graphics_D3D11_RemoveOutputWindow(HWND window, int index) {
    if (window != nullptr) {
        // A given window overrides the index: the -1 makes an unlisted window fail instead of
        // removing whatever entry the caller's index named.
        index = -1;
        for (int i = 0; i < D3D11OutputWindowMax && index < 0; ++i)
            if (Table.Entries[i].Used && Table.Entries[i].Desc.OutputWindow == window) index = i;
    }
    if (!ValidIndex(index) || !Table.Entries[index].Used) return -1;
    D3D11OutputWindow& entry = Table.Entries[index];
    ReleaseEntryObjects(entry);
    // The reset also clears Used, so the slot is free for the next window, while the other entries
    // keep their indices.
    entry = D3D11OutputWindow{};
    --Table.Count;
    return 0;
}

int Graphics_D3D11_RemoveOutputWindow(int index) {
    return Graphics_D3D11_RemoveOutputWindow(nullptr, index);
}

IDXGISwapChain* Graphics_D3D11_MainSwapChain() {
    // Entry 0 is treated as the main window throughout; without it the result is null.
    const D3D11OutputWindow& main = Table.Entries[0];
    return main.Used ? main.SwapChain : nullptr;
}

void Graphics_D3D11_ScreenTarget(ID3D11Texture2D** texture, ID3D11RenderTargetView** view) {
    // Drawing and reading back go by the same rule, the sub back buffer first and the window's
    // buffer otherwise, so ScreenSource shows what was drawn to ScreenTarget. Callers must expect
    // nulls.
    const D3D11OutputWindow& main = Table.Entries[0];
    if (Sub.Texture != nullptr) {
        *texture = Sub.Texture;
        *view = Sub.TextureRTV;
    } else {
        *texture = main.Used ? main.BackBuffer : nullptr;
        *view = main.Used ? main.BackBufferRTV : nullptr;
    }
}

void Graphics_D3D11_ScreenSource(ID3D11Texture2D** texture, ID3D11ShaderResourceView** view) {
    const D3D11OutputWindow& main = Table.Entries[0];
    if (Sub.Texture != nullptr) {
        *texture = Sub.Texture;
        *view = Sub.TextureSRV;
    } else {
        *texture = main.Used ? main.BackBuffer : nullptr;
        *view = main.Used ? main.BackBufferSRV : nullptr;
    }
}

// ---- The sub back buffer ----

int Graphics_D3D11_CreateSubBackBuffer() {
    // An existing buffer makes the call succeed at once, so the present can ask for it every time
    // at no cost. It also means that a new screen size takes effect only after a release.
    if (Sub.Texture != nullptr) return 0;
    if (!D3D11Dev_IsCreated()) return -1;
    // Queued vertices belong to the target bound so far. Sending them now puts them into the
    // window's back buffer in time for the copy further down.
    Graphics_D3D11_StateCache_FlushBatch();
    const int width = GraphSys.ScreenWidth, height = GraphSys.ScreenHeight;
    const auto fail = [&](const char16_t* format) {
        LogPrintfUTF16(format, static_cast<int>(BufferFormat), width, height);
        // Nothing half made stays: the existence test looks at the texture only, and a texture
        // without its views would be bound as a target without a view.
        Graphics_D3D11_ReleaseSubBackBuffer();
        return -1;
    };
    const D3D11_TEXTURE2D_DESC desc{static_cast<UINT>(width),
                                    static_cast<UINT>(height),
                                    1,
                                    1,
                                    BufferFormat,
                                    {1, 0},
                                    D3D11_USAGE_DEFAULT,
                                    D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE,
                                    0,
                                    0};
    if (D3D11Dev_CreateTexture2D(&desc, nullptr, &Sub.Texture) < 0 || Sub.Texture == nullptr) {
        Sub.Texture = nullptr;
        return fail(u"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ");
    }
    D3D11_RENDER_TARGET_VIEW_DESC targetDesc{};
    targetDesc.Format = BufferFormat;
    targetDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
    targetDesc.Texture2D.MipSlice = 0;
    if (D3D11Dev_CreateRenderTargetView(Sub.Texture, &targetDesc, &Sub.TextureRTV) < 0 ||
        Sub.TextureRTV == nullptr) {
        Sub.TextureRTV = nullptr;
        return fail(u"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  "
                    u"SizeY:%d ");
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC resourceDesc{};
    resourceDesc.Format = BufferFormat;
    resourceDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
    resourceDesc.Texture2D.MostDetailedMip = 0;
    resourceDesc.Texture2D.MipLevels = 1;
    if (D3D11Dev_CreateShaderResourceView(Sub.Texture, &resourceDesc, &Sub.TextureSRV) < 0 ||
        Sub.TextureSRV == nullptr) {
        Sub.TextureSRV = nullptr;
        return fail(u"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  "
                    u"SizeY:%d ");
    }
    // These sizes are later compared with the back buffer to decide whether a border has to be
    // cleared.
    Sub.Width = width;
    Sub.Height = height;
    Sub.Format = BufferFormat;
    // The picture drawn so far into the window's back buffer moves over.
    D3D11OutputWindow& main = Table.Entries[0];
    if (main.Used && main.BackBuffer != nullptr) {
        // The rectangle is the smaller of the two sizes and serves as source and destination
        // alike, so the picture is carried over unscaled: an 800 x 600 screen over a 640 x 480
        // buffer copies 640 x 480.
        const RECT copied{0, 0, std::min(width, static_cast<int>(main.BackBufferDesc.Width)),
                          std::min(height, static_cast<int>(main.BackBufferDesc.Height))};
        Graphics_D3D11_BlitTextureRect(main.BackBuffer, main.BackBufferSRV, &copied, Sub.Texture,
                                       Sub.TextureRTV, &copied, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr, nullptr, 0);
        const FLOAT clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // What has moved over is wiped from the window's buffer.
        if (main.BackBufferRTV != nullptr) D3D11Ctx_ClearRenderTargetView(main.BackBufferRTV, clear);
    }
    // The forced mode makes the new target go through to the context whatever the cache holds for
    // slot 0.
    Cache.ForceReapply = 1;
    Graphics_D3D11_StateCache_SetRenderTarget(Sub.Texture, Sub.TextureRTV, 0);
    Cache.ForceReapply = 0;
    return 0;
}

int Graphics_D3D11_ReleaseSubBackBuffer() {
    // The texture pointer becomes null here, which is the sign by which the other functions fall
    // back to the window's own back buffer.
    ReleaseTextureAndViews(Sub.TextureSRV, Sub.TextureRTV, Sub.Texture);
    return 0;
}

int Graphics_D3D11_SyncSubBackBuffer(int) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_SyncSubBackBuffer);
    // Only exclusive full screen makes the buffer ahead of time; in the other cases the present
    // takes care of it. The argument is not used, and a failed creation is not reported.
    if (QueryWindowModeFlag() == 0 && ReadFullScreenFitMode() != 0) Graphics_D3D11_CreateSubBackBuffer();
    return 0;
}

// ---- Present ----

int Graphics_D3D11_PresentScreen() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_PresentScreen);
    if (!D3D11Dev_IsCreated()) return -1;
    // While inactive the window shows its inactive-state picture instead.
    if (!WindowState.WindowActive && WindowState.InactiveImage != nullptr) return 0;
    const bool windowMode = QueryWindowModeFlag() != 0;
    const int fitMode = ReadFullScreenFitMode();
    // Full screen with fit mode 2 can draw straight into the window's back buffer, so the sub back
    // buffer is not forced there. It still comes into being if the sizes turn out to differ.
    if (windowMode || fitMode != 2) Graphics_D3D11_CreateSubBackBuffer();
    // What is still queued belongs to this picture and has to be drawn before the copy.
    Graphics_D3D11_StateCache_FlushBatch();
    const auto isWindow = VA_WINAPI(IsWindow);
    if (isWindow == nullptr || !isWindow(QueryMainWindow())) return 0;

    D3D11OutputWindow& main = Table.Entries[0];
    const Win32::RECT& client = WindowState.ClientScreenRect;
    const int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;
    // An empty client area, as with a minimised window, is left alone, because a swap chain cannot
    // be resized to nothing by ResizeSwapChain.
    if (clientWidth > 0 && clientHeight > 0 &&
        (static_cast<UINT>(clientWidth) != main.BackBufferDesc.Width ||
         static_cast<UINT>(clientHeight) != main.BackBufferDesc.Height)) {
        // The resize discards the contents of the back buffer, so the picture must be in the sub
        // back buffer before it. If one exists already, this does nothing.
        Graphics_D3D11_CreateSubBackBuffer();
        Graphics_D3D11_ResizeSwapChain(0, clientWidth, clientHeight);
    }

    // Without a sub back buffer the picture is already in the window's buffer and there is nothing
    // to copy.
    if (Sub.Texture != nullptr && main.BackBuffer != nullptr) {
        RECT source{0, 0, GraphSys.ScreenWidth, GraphSys.ScreenHeight};
        RECT dest{};
        if (windowMode) {
            WindowDestination(source, dest);
        } else if (fitMode == 2) {
            dest = RECT{0, 0, GraphSys.ScreenWidth, GraphSys.ScreenHeight};
        } else {
            ComputeFullScreenFitRect();
            dest = GraphSys.FitRect;
        }
        // Right and bottom edges are cut independently, each with the matching source edge, after
        // the destination has been settled for all modes.
        ClipToBuffer(source.right, dest.right, main.BackBufferDesc.Width);
        ClipToBuffer(source.bottom, dest.bottom, main.BackBufferDesc.Height);
        // With equal sizes no background clear is done; if they differ, the parts beside the
        // picture would otherwise keep old contents.
        if (main.BackBufferDesc.Width != static_cast<UINT>(Sub.Width) ||
            main.BackBufferDesc.Height != static_cast<UINT>(Sub.Height)) {
            const FLOAT background[4] = {GraphSys.BackRed / 255.0f, GraphSys.BackGreen / 255.0f,
                                         GraphSys.BackBlue / 255.0f, GraphSys.BackAlpha / 255.0f};
            D3D11Ctx_ClearRenderTargetView_MainThread(main.BackBufferRTV, background, 0);
        }
        // The flag behind the destination is 1 when the first full-screen scale entry is 0, and 0
        // otherwise.
        Graphics_D3D11_BlitTextureRect(Sub.Texture, Sub.TextureSRV, &source, main.BackBuffer,
                                       main.BackBufferRTV, &dest, GraphSys.FullScreenScale[0] == 0 ? 1 : 0, 0,
                                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       0);
    }

    // A layered window gets its picture through the window code in place of a swap chain present,
    // so only one of the two paths runs.
    if (WindowFeatures.LayeredWindow || WindowFeatures.LayeredKeepTransparent) {
        if (PresentToLayeredWindow(main) != 0) return -1;
    } else if (main.SwapChain != nullptr) {
        const bool vsync = IsPresentVSync() != 0;
        // The interval is 1 with vertical sync and 0 without. A negative result ends the call
        // before the state is re-applied.
        if (Dxgi_PresentSwapChain(main.SwapChain, vsync ? 1 : 0, 0) < 0) return -1;
        // A minimised window's present does not wait: the wait paces it instead.
        if (QueryRunWhileInactiveFlag() && vsync && WindowState.WindowMinimized)
            Dxgi_WaitForOutputVBlank(main.Output);
    }
    // Reached after a picture has gone out by either path, so that the next drawing starts from a
    // context matching the cache.
    ReapplyDrawStateAfterPresent();
    return 0;
}

int Graphics_D3D11_ReapplyAfterPresent() {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_ReapplyAfterPresent);
    if (!D3D11Dev_IsCreated()) return -1;
    Graphics_D3D11_StateCache_Reapply();
    // The re-application ends by switching the forced mode off, so it has to be raised again for
    // the two calls below, and lowered afterwards so that ordinary setters can skip unchanged
    // values again.
    Cache.ForceReapply = 1;
    // The cached mode, user blend values and alpha flags are handed back unchanged; the aim is to
    // have them sent again, not to alter the settings.
    Graphics_D3D11_SetDrawBlendMode(Cache.Draw.BlendMode, Cache.Draw.UserBlend, Cache.Draw.TransparentColor,
                                    Cache.Draw.AlphaChannel);
    Graphics_D3D11_ApplyDrawState(0);
    Cache.ForceReapply = 0;
    return 0;
}

} // namespace VaVor
