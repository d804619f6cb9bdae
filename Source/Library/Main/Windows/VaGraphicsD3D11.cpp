// The Direct3D 11 back end's life: d3d11.dll and dxgi.dll, the DXGI factory,
// the adapters and their outputs, the device on the adapter that shows the
// window, the capabilities and formats, the start-up steps of the rest of the
// back end, the ordered shutdown with the object-count report, the rebuild
// after a screen-mode change, and the exclusive full-screen state.
#include "Windows/VaGraphicsD3D11.h"
#include "Windows/VaGraphicsD3D11Shaders.h"

#include "VaImage.h"
#include "VaLog.h"
#include "VaMask.h"
#include "VaMovie.h"
#include "VaPendingServices.h"
#include "VaSoftImage.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"

namespace VaVor {

using namespace Win32;

// Brings Direct3D 11 up and takes it down again around two globals, the adapter table and the
// start-up state, plus the interface pointers in GraphicsApiRefs. Start-up runs in a fixed order:
// the two DLLs, the factory, the adapter list, the device, the main output window, then the
// shaders, buffers and states, each step needing what the earlier ones made. A failed step during
// start-up leads to the full shutdown, which frees objects first, then the device and factory,
// then the modules. A rebuild is a shutdown and a new start-up, and the adapter table outlives
// both.
D3D11ADAPTERTABLE D3D11AdapterTable;
D3D11STARTUPSTATE D3D11StartupState;

namespace {

D3D11STARTUPSTATE& S = D3D11StartupState;

// Nulling the pointer makes a second call harmless. The shutdown depends on that, since it reaches
// the factory release twice.
template <class T> void ReleaseAndClear(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

// Gets adapter index through the factory-6 interface when there is one, else the base factory.
HRESULT GetAdapter(UINT index, IDXGIAdapter** adapter) {
    // With factory 6 the index counts in high-performance order, which can differ from the plain
    // order. Listing and device creation must both go through this function, or an index in the
    // table would name another adapter.
    if (Dxgi_IsFactory6Created())
        return Dxgi_EnumAdapterByGpuPreference(index, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE, IID_IDXGIAdapter,
                                               reinterpret_cast<void**>(adapter));
    return Dxgi_EnumAdapters(index, adapter);
}

// Edges may touch: a window of (0,0)-(1920,1080) is held by an output of the same rectangle, but
// one whose right edge is 1921 is not.
bool Holds(const Win32::RECT& output, const Win32::RECT& window) {
    return window.left >= output.left && window.top >= output.top && window.right <= output.right &&
           window.bottom <= output.bottom;
}

// Each later interface came from its own QueryInterface and so carries its own reference, even
// though all of them belong to one adapter.
void ReleaseAdapterInterfaces() {
    ReleaseAndClear(S.Adapter4);
    ReleaseAndClear(S.Adapter3);
    ReleaseAndClear(S.Adapter2);
    ReleaseAndClear(S.Adapter1);
    ReleaseAndClear(S.Adapter);
}

// The failure path of the device creation: everything but the factory goes.
int FailDeviceCreation() {
    // Completes the log line that the caller has left open, so this may be called only after a
    // step was announced and before its outcome was logged.
    LogOutcome(false);
    ReleaseAndClear(GraphicsApiRefs.D3D11Context);
    ReleaseAndClear(GraphicsApiRefs.D3D11Device);
    ReleaseAdapterInterfaces();
    ReleaseAndClear(S.DxgiDevice1);
    return -1;
}

} // namespace

void LogOutcome(bool success) {
    LogWriteUTF16(success ? u"成功\n" : u"失敗\n");
}

// ---- System libraries ----

int D3D11Dll_Load() {
    WinApiPreamble();
    LogWriteUTF16(u"d3d11.dll の読み込み.... ");
    S.D3D11Module = LoadLibraryW(u"d3d11.dll");
    LogOutcome(S.D3D11Module != nullptr);
    return S.D3D11Module != nullptr ? 0 : -1;
}

// A zero logFlag loads silently; the result is the same either way.
int DxgiDll_Load(int logFlag) {
    if (logFlag) LogWriteUTF16(u"dxgi.dll の読み込み.... ");
    S.DxgiModule = LoadLibraryW(u"dxgi.dll");
    if (logFlag) LogOutcome(S.DxgiModule != nullptr);
    if (S.DxgiModule != nullptr) return 0;
    // Without dxgi.dll the device cannot be made: d3d11.dll goes as well.
    if (S.D3D11Module != nullptr) FreeLibrary(S.D3D11Module);
    S.D3D11Module = nullptr;
    return -1;
}

int D3D11Dll_Unload() {
    // Nothing loaded is a success, so the shutdown can also run after a start-up that stopped
    // early.
    if (S.D3D11Module == nullptr) return 0;
    LogPrintfUTF16(u"d3d11.dll の解放 1");
    // The code behind every Direct3D interface lives in this module, so all of them must have been
    // released before it is freed.
    FreeLibrary(S.D3D11Module);
    S.D3D11Module = nullptr;
    return 0;
}

int DxgiDll_Unload(int logFlag) {
    if (S.DxgiModule == nullptr) return 0;
    if (logFlag) LogPrintfUTF16(u"dxgi.dll の解放 1");
    FreeLibrary(S.DxgiModule);
    S.DxgiModule = nullptr;
    return 0;
}

// ---- Factory ----

int Dxgi_CreateFactory(int logFlag) {
    // Besides avoiding a leak, this resets the references to null, which the fallback tests below
    // use to tell whether a factory has been made yet.
    if (Dxgi_IsFactoryCreated()) Dxgi_ReleaseFactory();
    const auto announce = [&](const char16_t* text) {
        if (logFlag) LogWriteUTF16(text);
    };
    const auto result = [&](bool success) {
        if (logFlag) LogOutcome(success);
    };
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;

    // The creation functions are looked up at run time, newest first, because a direct import
    // would keep the program from loading on a Windows version whose dxgi.dll lacks one of them.
    announce(u"API CreateDXGIFactory2 のアドレスを取得します.... ");
    auto create2 =
        reinterpret_cast<decltype(&CreateDXGIFactory2)>(GetProcAddress(S.DxgiModule, "CreateDXGIFactory2"));
    result(create2 != nullptr);
    if (create2 != nullptr) {
        announce(u"IDXGIFactory2 を作成します.... ");
        IDXGIFactory2* factory = nullptr;
        const bool made =
            create2(0, IID_IDXGIFactory2, reinterpret_cast<void**>(&factory)) >= 0 && factory != nullptr;
        result(made);
        if (made) {
            // IDXGIFactory2 derives from IDXGIFactory1 and that from IDXGIFactory, so one pointer
            // serves all three fields without further AddRef calls.
            refs.DxgiFactory2 = factory;
            refs.DxgiFactory1 = factory;
            refs.DxgiFactory = factory;
        }
    }
    // Reached both when the newer function is missing and when it exists but its call failed.
    if (refs.DxgiFactory == nullptr) {
        announce(u"API CreateDXGIFactory1 のアドレスを取得します.... ");
        auto create1 = reinterpret_cast<decltype(&CreateDXGIFactory1)>(
            GetProcAddress(S.DxgiModule, "CreateDXGIFactory1"));
        result(create1 != nullptr);
        if (create1 != nullptr) {
            announce(u"IDXGIFactory1 を作成します.... ");
            IDXGIFactory1* factory = nullptr;
            const bool made =
                create1(IID_IDXGIFactory1, reinterpret_cast<void**>(&factory)) >= 0 && factory != nullptr;
            result(made);
            if (made) {
                refs.DxgiFactory1 = factory;
                refs.DxgiFactory = factory;
            }
        }
    }
    // The last resort: only a failure here makes the whole function fail, since no factory is left
    // to try.
    if (refs.DxgiFactory == nullptr) {
        announce(u"API CreateDXGIFactory のアドレスを取得します.... ");
        auto create =
            reinterpret_cast<decltype(&CreateDXGIFactory)>(GetProcAddress(S.DxgiModule, "CreateDXGIFactory"));
        if (create == nullptr) {
            result(false);
            return -1;
        }
        result(true);
        announce(u"IDXGIFactory を作成します.... ");
        IDXGIFactory* factory = nullptr;
        if (create(IID_IDXGIFactory, reinterpret_cast<void**>(&factory)) < 0 || factory == nullptr) {
            result(false);
            return -1;
        }
        result(true);
        refs.DxgiFactory = factory;
    }
    announce(u"API CreateDXGIFactory6 のアドレスを取得します.... ");
    // Factory 6 is asked of the factory just made and is optional: without it GetAdapter falls
    // back to the plain enumeration, and the function still returns 0.
    IDXGIFactory6* factory6 = nullptr;
    const bool queried =
        refs.DxgiFactory->QueryInterface(IID_IDXGIFactory6, reinterpret_cast<void**>(&factory6)) >= 0 &&
        factory6;
    refs.DxgiFactory6 = queried ? factory6 : nullptr;
    result(queried);
    return 0;
}

int Dxgi_ReleaseFactory() {
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;
    // The base, factory-1 and factory-2 references are one object and one reference.
    ReleaseAndClear(refs.DxgiFactory);
    refs.DxgiFactory1 = nullptr;
    refs.DxgiFactory2 = nullptr;
    // This one came from QueryInterface and holds a reference of its own, so it needs its own
    // Release.
    ReleaseAndClear(refs.DxgiFactory6);
    return 0;
}

// ---- Adapters ----

int Graphics_D3D11_ListAdapters() {
    D3D11ADAPTERTABLE& table = D3D11AdapterTable;
    // Later device creations keep the first list, so InUse goes on naming the same entry after a
    // rebuild.
    if (table.Filled) return 0;
    LogWriteUTF16(u"IDXGIAdapter を列挙\n");
    table.Count = 0;
    // The limits of 16 adapters and 32 outputs are the sizes of the table's arrays; further ones
    // are ignored.
    for (UINT index = 0; index < 16; ++index) {
        IDXGIAdapter* adapter = nullptr;
        if (GetAdapter(index, &adapter) < 0 || adapter == nullptr) break;
        D3D11AdapterEntry& entry = table.Entries[index];
        entry = D3D11AdapterEntry{};
        Dxgi_GetAdapterDesc(adapter, &entry.Desc);
        // The shift by 20 turns bytes into megabytes: 8589934592 bytes are logged as 8192.
        LogPrintfUTF16(u"\tAdapter No.%d Desc:%s  VRAM:%dMB", static_cast<int>(index), entry.Desc.Description,
                       static_cast<int>(entry.Desc.DedicatedVideoMemory >> 20));
        for (UINT o = 0; o < 32; ++o) {
            IDXGIOutput* output = nullptr;
            if (Dxgi_EnumAdapterOutputs(adapter, o, &output) < 0 || output == nullptr) break;
            DXGI_OUTPUT_DESC& desc = entry.Outputs[o];
            Dxgi_GetOutputDesc(output, &desc);
            LogPrintfUTF16(u"\t\tOutput Device No.%d Name:%s ( %d, %d )-( %d, %d )", static_cast<int>(o),
                           desc.DeviceName, desc.DesktopCoordinates.left, desc.DesktopCoordinates.top,
                           desc.DesktopCoordinates.right, desc.DesktopCoordinates.bottom);
            ComObject_Release(output);
            // The count follows each stored entry, so when the enumeration breaks off at index 2
            // it already stands at 2.
            entry.OutputCount = static_cast<int>(o) + 1;
        }
        // Only descriptions are kept. The device creation fetches the chosen adapter again by its
        // index.
        ComObject_Release(adapter);
        table.Count = static_cast<int>(index) + 1;
    }
    table.Filled = 1;
    return 0;
}

int D3D11_ChooseAdapter(const Win32::RECT& window, int current) {
    const D3D11ADAPTERTABLE& table = D3D11AdapterTable;
    const auto holdsWindow = [&](int adapter) {
        const D3D11AdapterEntry& entry = table.Entries[adapter];
        for (int o = 0; o < entry.OutputCount; ++o)
            if (Holds(entry.Outputs[o].DesktopCoordinates, window)) return true;
        return false;
    };
    // The range check comes first because holdsWindow indexes the table without one. Preferring
    // the current adapter keeps a rebuild from moving to another one that would serve equally
    // well.
    if (current >= 0 && current < table.Count && holdsWindow(current)) return current;
    for (int a = 0; a < table.Count; ++a)
        if (holdsWindow(a)) return a;
    // No single output holds the whole window, as when it straddles two screens or hangs over an
    // edge. Since best starts at 0, an adapter without overlap cannot replace the current choice.
    int chosen = current;
    std::int64_t best = 0;
    for (int a = 0; a < table.Count; ++a) {
        const D3D11AdapterEntry& entry = table.Entries[a];
        Win32::RECT bounds{0, 0, 0, 0};
        for (int o = 0; o < entry.OutputCount; ++o) {
            if (entry.Outputs[o].AttachedToDesktop != 0) bounds = entry.Outputs[o].DesktopCoordinates;
        }
        // The clamped copy is the part of the window on that output. For a window of
        // (1800,100)-(2200,400), an output of (0,0)-(1920,1080) gets 120 x 300 = 36000 and one of
        // (1920,0)-(3840,1080) gets 280 x 300 = 84000, so the second adapter wins.
        VaVor::RECT clamped{window.left, window.top, window.right, window.bottom};
        const VaVor::RECT within{bounds.left, bounds.top, bounds.right, bounds.bottom};
        ClampRectInto(&clamped, &within);
        // Both sides are widened before the multiplication, so the product is formed in 64 bits.
        const std::int64_t overlap = static_cast<std::int64_t>(clamped.right - clamped.left) *
                                     static_cast<std::int64_t>(clamped.bottom - clamped.top);
        if (overlap > best) {
            best = overlap;
            chosen = a;
        }
    }
    return chosen;
}

// ---- Device ----

int D3D11_CreateDeviceOnAdapter() {
    // Needs the module loaded, the factory made and the adapter table filled, in that order.
    if (S.D3D11Module == nullptr) return -1;
    if (QueryWindowModeFlag() != 0 || ReadFullScreenFitMode() == 0) SetDesktopCompositionEnabled(1);
    LogWriteUTF16(u"API D3D11CreateDevice のアドレスを取得します.... ");
    auto create =
        reinterpret_cast<decltype(&D3D11CreateDevice)>(GetProcAddress(S.D3D11Module, "D3D11CreateDevice"));
    if (create == nullptr) {
        LogOutcome(false);
        return -1;
    }
    LogOutcome(true);
    LogWriteUTF16(u"IDXGIAdapter を取得します.... ");
    // The choice is stored and becomes the preferred adapter of the next device creation.
    D3D11AdapterTable.InUse = D3D11_ChooseAdapter(WindowState.ClientScreenRect, D3D11AdapterTable.InUse);
    if (GetAdapter(static_cast<UINT>(D3D11AdapterTable.InUse), &S.Adapter) < 0 || S.Adapter == nullptr)
        return FailDeviceCreation();
    LogOutcome(true);
    const struct {
        const char16_t* Line;
        const IID* Iid;
        void** Out;
    } later[] = {
        {u"IDXGIAdapter1 を取得します.... ", &IID_IDXGIAdapter1, reinterpret_cast<void**>(&S.Adapter1)},
        {u"IDXGIAdapter2 を取得します.... ", &IID_IDXGIAdapter2, reinterpret_cast<void**>(&S.Adapter2)},
        {u"IDXGIAdapter3 を取得します.... ", &IID_IDXGIAdapter3, reinterpret_cast<void**>(&S.Adapter3)},
        {u"IDXGIAdapter4 を取得します.... ", &IID_IDXGIAdapter4, reinterpret_cast<void**>(&S.Adapter4)},
    };
    // Each interface extends the one before, so the first refusal ends the search. A missing one
    // is logged but does not stop the device creation.
    for (const auto& step : later) {
        LogWriteUTF16(step.Line);
        const bool got = S.Adapter->QueryInterface(*step.Iid, step.Out) >= 0 && *step.Out != nullptr;
        // Keeps the field null, so that the later release does not touch a pointer that was never
        // handed out.
        if (!got) *step.Out = nullptr;
        LogOutcome(got);
        if (!got) break;
    }
    LogWriteUTF16(u"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
    // The runtime tries the levels in array order and takes the first one the adapter supports, so
    // the higher level must stand first. The level obtained goes to S.FeatureLevel.
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    LogWriteUTF16(u"ID3D11Device オブジェクトを取得します.... ");
    // An explicit adapter requires the UNKNOWN driver type; any other makes the call fail. The
    // single-threaded flag drops the runtime's locking, so calls into the device must not overlap
    // between threads.
    const HRESULT made = create(S.Adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr,
                                D3D11_CREATE_DEVICE_SINGLETHREADED, levels, 2, D3D11_SDK_VERSION,
                                &GraphicsApiRefs.D3D11Device, &S.FeatureLevel, &GraphicsApiRefs.D3D11Context);
    // Only exactly S_OK counts: a success code such as S_FALSE made no usable device.
    if (made != S_OK) return FailDeviceCreation();
    LogOutcome(true);
    LogWriteUTF16(u"IDXGIDevice1 を取得します.... ");
    const bool got = GraphicsApiRefs.D3D11Device->QueryInterface(
                         IID_IDXGIDevice1, reinterpret_cast<void**>(&S.DxgiDevice1)) >= 0 &&
                     S.DxgiDevice1 != nullptr;
    if (!got) S.DxgiDevice1 = nullptr;
    LogOutcome(got);
    if (got) {
        // At most one finished frame may wait for display, which shortens the delay between input
        // and picture. Without IDXGIDevice1 the default queue length stays and start-up goes on.
        S.DxgiDevice1->SetMaximumFrameLatency(1);
        LogWriteUTF16(u"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
    }
    return 0;
}

int Graphics_D3D11_CreateDeviceAndFormats() {
    // Drops an earlier device and factory first, since the steps below overwrite the pointers to
    // them.
    D3D11Dev_ReleaseAll();
    // The chain stops at the first failure and leaves what was already made in place; the
    // start-up's call to the shutdown removes it.
    if (Dxgi_CreateFactory(1) != 0 || Graphics_D3D11_ListAdapters() != 0 ||
        D3D11_CreateDeviceOnAdapter() != 0 || Graphics_D3D11_AddOutputWindow(GetRenderTargetWindow(), 1) != 0)
        return -1;
    // Applies to full screen with a fit mode other than 0 only: the origin rectangle is that of
    // the selected display, or of the default one when none was selected.
    if (QueryWindowModeFlag() == 0 && ReadFullScreenFitMode() != 0) {
        if (GraphSys.Displays == nullptr) CollectDisplayInfo();
        if (GraphSys.Displays != nullptr && GraphSys.DisplayCount > 0) {
            int display = GraphSys.DisplaySelected ? GraphSys.DisplayIndex : GraphSys.DefaultDisplay;
            // An index that no longer fits the list falls back to the first display: with two
            // displays, index 2 becomes 0.
            if (display < 0 || display >= GraphSys.DisplayCount) display = 0;
            GraphSys.DisplayOrigin = GraphSys.Displays[display].MonitorRect;
        }
    }
    // These capabilities are fixed values, not queries: the device has at least feature level
    // 11_0, which guarantees 8 render targets and 2D textures of 16384 x 16384.
    GraphSys.ReverseSubtract = 1;
    GraphSys.SquareOnly = 0;
    GraphSys.RenderTargetSlots = 8;
    GraphSys.PowerOfTwoOnly = 0;
    GraphSys.NonPowerOfTwo = 1;
    GraphSys.MaxTextureWidth = 16384;
    GraphSys.MaxTextureHeight = 16384;
    GraphSys.MaxTextureSize = 16384;
    GraphSys.VertexColourBgra = 1;
    GraphSys.NoHalfPixelShift = 1;
    GraphSys.PixelCentre = 1;
    const int adapter = D3D11AdapterTable.InUse;
    // The index is checked because the chooser can hand back the current value unchanged, even
    // when the table has no entries.
    LogPrintfUTF16(u"Graphics Device:%s", adapter >= 0 && adapter < D3D11AdapterTable.Count
                                              ? D3D11AdapterTable.Entries[adapter].Desc.Description
                                              : u"");
    // Asks the device what it supports, so it cannot run before the device exists.
    Graphics_D3D11_ChooseFormats();
    LogPrintfUTF16(u"使用する機能レベル:%s", D3D11FeatureLevelName(S.FeatureLevel));
    LogPrintfUTF16(u"同時にレンダリングできるバッファの数:%d", 8);
    LogPrintfUTF16(u"最大テクスチャサイズ　幅:%d 高さ:%d", 16384, 16384);
    Graphics_D3D11_FormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
    return 0;
}

// ---- Start-up and its stages ----

int Graphics_D3D11_StartUp() {
    const bool fitScreen = QueryWindowModeFlag() == 0 && ReadFullScreenFitMode() != 0;
    // The shutdown is the one clean-up path for every failure, so it must cope with a start-up
    // that stopped at any of these steps. A new step belongs after what it depends on, with its
    // release added there.
    if (D3D11Dll_Load() != 0 || DxgiDll_Load(1) != 0 || Graphics_D3D11_CreateDeviceAndFormats() != 0 ||
        Graphics_D3D11_CreateBatchVertexBuffer() != 0 || Graphics_D3D11_CreateBaseShaders() != 0 ||
        Graphics_D3D11_ConstBuf_CreateStandard() != 0 || Graphics_D3D11_CreateBaseInputLayouts() != 0) {
        Graphics_D3D11_Shutdown();
        return -1;
    }
    Graphics_D3D11_CreateRgbVolumeTexture(); // its result is not looked at
    // The sub back buffer is made only for full screen with a fit mode; otherwise drawing has no
    // separate target of the logical screen size.
    if (Graphics_D3D11_CreateBlitStates() != 0 || Graphics_D3D11_DepthBuffer_Create() != 0 ||
        (fitScreen && Graphics_D3D11_CreateSubBackBuffer() != 0)) {
        Graphics_D3D11_Shutdown();
        return -1;
    }
    // Set last, when every required object exists.
    GraphSys.HardwareReady = 1;
    return 0;
}

int Graphics_D3D11_PlatformStage0() {
    return Graphics_D3D11_StartUp() == -1 ? -1 : 0;
}

// Runs after stage 0, since both calls work on the device and targets made there.
int Graphics_D3D11_PlatformStage1() {
    Graphics_D3D11_StateCache_Reapply();
    Graphics_D3D11_ClearDrawTargets(0);
    return 0;
}

// ---- Shutdown ----

int D3D11Dev_ReleaseAll() {
    GRAPHICS_API_REFS& refs = GraphicsApiRefs;
    if (refs.D3D11Context != nullptr) {
        // Objects still bound to the context are kept alive by it, and Direct3D 11 puts off
        // destruction until the context is flushed. Clearing and flushing first lets released
        // objects really go.
        refs.D3D11Context->ClearState();
        refs.D3D11Context->Flush();
        ReleaseAndClear(refs.D3D11Context);
    }
    ReleaseAndClear(S.DxgiDevice1);
    ReleaseAndClear(refs.D3D11Device);
    ReleaseAdapterInterfaces();
    Dxgi_ReleaseFactory();
    return 0;
}

// Meant for the end of the shutdown, when a count above 0 shows an object that was created but not
// released.
void D3D11_DumpObjectCounts() {
    LogWriteUTF16(u"Direct3D11 のオブジェクト数を出力\n");
    const D3D11OBJECTCOUNTERS& c = D3D11ObjectCounters;
    // Listed and summed in this order; the geometry-shader counter is neither.
    const struct {
        const char16_t* Format;
        std::int32_t Count;
    } rows[] = {
        {u"ID3D11Buffer : %d", c.Buffer},
        {u"ID3D11Texture1D : %d", c.Texture1D},
        {u"ID3D11Texture2D : %d", c.Texture2D},
        {u"ID3D11Texture3D : %d", c.Texture3D},
        {u"ID3D11ShaderResourceView : %d", c.ShaderResourceView},
        {u"ID3D11RenderTargetView : %d", c.RenderTargetView},
        {u"ID3D11DepthStencilView : %d", c.DepthStencilView},
        {u"ID3D11InputLayout : %d", c.InputLayout},
        {u"ID3D11VertexShader : %d", c.VertexShader},
        {u"ID3D11PixelShader : %d", c.PixelShader},
        {u"ID3D11BlendState : %d", c.BlendState},
        {u"ID3D11DepthStencilState : %d", c.DepthStencilState},
        {u"ID3D11RasterizerState : %d", c.RasterizerState},
        {u"ID3D11SamplerState : %d", c.SamplerState},
    };
    int total = 0;
    for (const auto& row : rows) {
        // Only positive counts get a line, but every row enters the total: a buffer count of 2 and
        // a 2D texture count of -1 print one line and a total of 1.
        if (row.Count > 0) LogPrintfUTF16(row.Format, row.Count);
        total += row.Count;
    }
    LogPrintfUTF16(u"Direct3D11 のオブジェクト合計数 : %d", total);
}

int Graphics_D3D11_Shutdown() {
    ReleaseAllModelVertexBuffers();
    Graphics_D3D11_ReleaseBlitStates();
    Graphics_D3D11_Texture_FreeCommonBuffer();
    Graphics_D3D11_StateCache_ReleaseStates();
    Graphics_D3D11_ReleaseGeneralBuffers();
    Graphics_D3D11_ReleaseBatchVertexBuffer();
    Graphics_D3D11_ReleaseBaseInputLayouts();
    Graphics_D3D11_ReleaseModelInputLayouts();
    Graphics_D3D11_ReleaseShaders();
    Graphics_D3D11_ConstBuf_ReleaseStandard();
    // DXGI does not allow a swap chain to be released while it is in exclusive full screen, so the
    // switch to windowed mode comes before the output windows are removed.
    if (S.FullScreenState) {
        S.FullScreenState = 0;
        if (IDXGISwapChain* chain = Graphics_D3D11_MainSwapChain())
            Dxgi_SetFullscreenState(chain, FALSE, nullptr);
    }
    Graphics_D3D11_DepthBuffer_Release();
    Graphics_D3D11_ReleaseSubBackBuffer();
    Graphics_D3D11_ReleaseRgbVolumeTexture();
    // Walks all slots of the output-window table, whether in use or not; 256 equals
    // D3D11OutputWindowMax.
    for (int index = 0; index < 256; ++index) Graphics_D3D11_RemoveOutputWindow(index);
    // The device goes after the objects made from it, and the modules only after the device and
    // factory.
    D3D11Dev_ReleaseAll();
    Dxgi_ReleaseFactory();
    D3D11Dll_Unload();
    DxgiDll_Unload(1);
    D3D11_DumpObjectCounts();
    Graphics_D3D11_StateCache_Forget();
    return 0;
}

int Graphics_D3D11_TerminatePlatform() {
    // The shader packs are closed only here. A rebuild goes through Graphics_D3D11_TerminateDevice
    // instead, which leaves them open for the next start-up.
    Graphics_D3D11_Shutdown();
    Graphics_D3D11_CloseShaderPacks();
    Graphics_D3D11_CloseNormal3DAndModelShaderPacks();
    return 0;
}

// Frees the device objects behind the handles while the handle records themselves remain, so a
// rebuild can fill the same handles again.
int Graphics_D3D11_ReleaseHandleObjects() {
    const auto walk = [](RESHANDLE_KIND kind, auto&& release) { ForEachLiveHandleAfterLoads(kind, release); };
    ReleaseAllGraphPlatformTextures();
    walk(RESHANDLE_KIND_SHADOWMAP, [](RESHANDLE_HEADER* header) {
        Graphics_D3D11_ShadowMap_ReleaseTextures(reinterpret_cast<SHADOWMAPREC*>(header));
    });
    for (RESHANDLE_KIND kind : {RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER})
        walk(kind, [](RESHANDLE_HEADER* header) {
            // The walk hands out the common header, and each callback casts it to the record of
            // the kind it asked for. The kind and the cast must therefore match.
            GPUBUFFERREC* buffer = reinterpret_cast<GPUBUFFERREC*>(header);
            D3D11Res_ReleaseBuffer(static_cast<ID3D11Buffer*>(buffer->PlatformBuffer));
            // Marks the record as having no device buffer, so the released pointer cannot be used
            // or released again.
            buffer->PlatformBuffer = nullptr;
        });
    walk(RESHANDLE_KIND_SHADER, [](RESHANDLE_HEADER* header) {
        Graphics_D3D11_ShaderHandle_Release(reinterpret_cast<SHADERREC*>(header));
    });
    Graphics_D3D11_StateCache_ForgetBindings();
    return 0;
}

// Unlike the platform termination, this also empties the handles, and it does so while the device
// that made their objects still exists.
int Graphics_D3D11_TerminateDevice() {
    ReleaseMaskSurfaces();
    Graphics_D3D11_ReleaseHandleObjects();
    Graphics_D3D11_Shutdown();
    return 0;
}

// ---- Rebuild ----

int Graphics_D3D11_RebuildDevice(int, int width, int height, int colourBits, int refreshRate) {
    // The old device goes before the size changes. The first argument is not used.
    Graphics_D3D11_TerminateDevice();
    // The new size and colour depth must be stored before the start-up, which makes screen-sized
    // objects such as the sub back buffer.
    SetScreenSizeValues(width, height);
    GraphSys.ColorBits = colourBits;
    GraphSys.RefreshRate = refreshRate;
    GraphSys.FitMode = GraphSys.FitModeRequested;
    // Every later step needs the device and its main swap chain: a failed start-up ends the rebuild
    // here with -1, so that the caller falls back instead of drawing through a device that is not there.
    if (Graphics_D3D11_StartUp() != 0) return -1;
    // The shutdown emptied the state cache: the new device gets the base state, and the next draw
    // preparation carries the graphics core's draw state in again.
    Graphics_D3D11_StateCache_SetupBase();
    GraphSys.DrawStateChanged = 1;
    Graphics_D3D11_RecreateHandleObjects();
    RebuildMaskLayer();
    // In a window, outside a mode change, the swap chain just made only needs its new size. Full
    // screen, or a mode change still under way, makes it anew.
    if (QueryWindowModeFlag() != 0 && !WindowState.ModeChangeInProgress)
        Graphics_D3D11_ResizeSwapChain(0, width, height);
    else
        Graphics_D3D11_RecreateSwapChain(0);
    RebuildAllModelVertexBuffers(0);
    // Opens the clip area to the whole new screen, so that a rectangle from the old size does not
    // cut off drawing.
    SetClipArea(0, 0, width, height);
    return 0;
}

// ---- Exclusive full screen ----

int Graphics_D3D11_SetFullScreenState(int flag) {
    IDXGISwapChain* chain = Graphics_D3D11_MainSwapChain();
    // Both sides are reduced to true or false, so a flag of 5 with a stored state of 1 counts as
    // no change. Without a main swap chain there is nothing to switch, and the stored state stays.
    if (chain == nullptr || (flag != 0) == (S.FullScreenState != 0)) return 0;
    // Full screen goes on the output that was found for the main swap chain at its creation.
    if (flag)
        Dxgi_SetFullscreenState(chain, TRUE, D3D11OutputWindows.Entries[0].Output);
    else
        Dxgi_SetFullscreenState(chain, FALSE, nullptr);
    S.FullScreenState = flag != 0 ? 1 : 0;
    return 0;
}

} // namespace VaVor
