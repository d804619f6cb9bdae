// The Direct3D 9 object of the front (adapters, modes, format and capability checks, device
// creation) and the two entry points of "d3d9.dll".
#include "platform/d3d/D3D9DeviceChecks.h"
#include "platform/d3d/D3DGuids.h"
#include "platform/d3d/D3DProfile.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace Win32::D3D {

// ---- The Direct3D 9 object ----

namespace {

// Passed to InjectedResult and AnswerQuery as the object's name, for plain and 9Ex objects alike.
constexpr const char* ObjectName = "IDirect3D9";

// Runs the body of a checking method around the injected result. When a failure is injected, work
// never runs, so the caller's output stays as it was. Otherwise work's answer wins if it is
// anything but D3D_OK, and an injected success code other than D3D_OK survives a work that returns
// D3D_OK. The trace gets the final value.
template <class Work> HRESULT ObjectCall(TraceCall& call, const char* method, bool creating, Work work) {
    HRESULT result = InjectedResult(ObjectName, method, creating);
    if (SUCCEEDED(result)) {
        const HRESULT worked = work();
        if (worked != D3D_OK) result = worked;
    }
    call.Returns(result);
    return result;
}

// At least 1, even for a profile with no adapters listed. An index below this count may therefore
// still lie outside Adapters, and code that reads the list must test its size as well.
UINT AdapterCount() {
    const std::size_t count = CurrentProfile().Adapters.size();
    return count > 0 ? static_cast<UINT>(count) : 1;
}

// Counts come from the profile per format and not per adapter. A format missing from the table has
// 0 modes, which MakeDevice takes as not usable in full screen.
UINT ModeCount(D3DFORMAT format) {
    const auto& counts = CurrentProfile().ModeCount9;
    const auto found = counts.find(format);
    return found != counts.end() ? found->second : 0;
}

// Formats accepted as an adapter format in CheckDeviceFormat and as a full-screen back buffer in
// MakeDevice. D3DFMT_UNKNOWN and formats with alpha fail.
bool DisplayFormat9(D3DFORMAT format) {
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5;
}

} // namespace

// The 9Ex entry carries a null pointer unless Ex is set, so a plain object never hands out its
// IDirect3D9Ex side.
HRESULT Direct3D9Object::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, ObjectName, iid, object,
                       {{&IID_IDirect3D9, static_cast<IDirect3D9*>(this)},
                        {&IID_IDirect3D9Ex, Ex ? static_cast<IDirect3D9Ex*>(this) : nullptr}});
}

UINT Direct3D9Object::GetAdapterCount() {
    TraceCall("GetAdapterCount").ReturnsCount(AdapterCount());
    return AdapterCount();
}

HRESULT Direct3D9Object::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
    TraceCall call("GetAdapterIdentifier");
    call.Int(adapter).Hex(flags);
    return ObjectCall(call, "GetAdapterIdentifier", false, [&] {
        // Adapter 0 passes here even if the profile lists none. It then gets an empty description
        // and zero ids from the cleared structure.
        if (identifier == nullptr || adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
        *identifier = D3DADAPTER_IDENTIFIER9{};
        std::snprintf(identifier->Driver, sizeof identifier->Driver, "%s", "zolk");
        const auto& adapters = CurrentProfile().Adapters;
        // Narrowed one UTF-16 unit at a time: anything from 0x80 up becomes '?', so a character
        // stored as a surrogate pair gives two of them.
        std::string description;
        if (adapter < adapters.size())
            for (char16_t unit : AdapterDescription(adapters[adapter]))
                description += unit < 0x80 ? static_cast<char>(unit) : '?';
        std::snprintf(identifier->Description, sizeof identifier->Description, "%s", description.c_str());
        // Display names count from one: adapter 0 is \\.\DISPLAY1.
        std::snprintf(identifier->DeviceName, sizeof identifier->DeviceName, "\\\\.\\DISPLAY%u", adapter + 1);
        if (adapter < adapters.size()) {
            identifier->VendorId = adapters[adapter].VendorId;
            identifier->DeviceId = adapters[adapter].DeviceId;
        }
        return D3D_OK;
    });
}

UINT Direct3D9Object::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    // A bad adapter yields 0 and not an error, since the method returns a plain count.
    const UINT count = adapter < AdapterCount() ? ModeCount(format) : 0;
    TraceCall("GetAdapterModeCount").Int(adapter).Text(DescribeFormat9(format)).ReturnsCount(count);
    return count;
}

HRESULT Direct3D9Object::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    TraceCall call("GetAdapterDisplayMode");
    call.Int(adapter);
    return ObjectCall(call, "GetAdapterDisplayMode", false, [&] {
        // Every valid adapter reports the same desktop mode, as the profile holds just one.
        if (mode == nullptr || adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
        *mode = CurrentProfile().DesktopMode9;
        return D3D_OK;
    });
}

// Answers from the profile's support entry for checkFormat. The device type is traced but does not
// affect the answer.
HRESULT Direct3D9Object::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           DWORD usage, D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat) {
    TraceCall call("CheckDeviceFormat");
    call.Int(adapter)
        .Int(type)
        .Text(DescribeFormat9(adapterFormat))
        .Hex(usage)
        .Int(resourceType)
        .Text(DescribeFormat9(checkFormat));
    return ObjectCall(call, "CheckDeviceFormat", false, [&] {
        // A bad adapter or adapter format is an invalid call, while a check format the profile
        // does not know is merely not available.
        if (adapter >= AdapterCount() || !DisplayFormat9(adapterFormat)) return D3DERR_INVALIDCALL;
        const D3D9FormatSupport* support = Support(checkFormat);
        if (support == nullptr) return D3DERR_NOTAVAILABLE;
        // A plain surface may be a colour or a depth format. Every other resource type is judged
        // by the Texture flag.
        bool ok =
            resourceType == D3DRTYPE_SURFACE ? support->Surface || support->DepthStencil : support->Texture;
        // Usage bits can only turn a yes into a no. They are tested one after another, so asking
        // for render target and vertex texture together needs both flags.
        if (usage & D3DUSAGE_RENDERTARGET) ok = ok && support->RenderTarget;
        if (usage & D3DUSAGE_DEPTHSTENCIL) ok = ok && support->DepthStencil;
        if (usage & D3DUSAGE_QUERY_VERTEXTEXTURE) ok = ok && support->VertexTexture;
        return ok ? D3D_OK : D3DERR_NOTAVAILABLE;
    });
}

HRESULT Direct3D9Object::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat,
                                                    BOOL windowed, D3DMULTISAMPLE_TYPE multisample,
                                                    DWORD* qualityLevels) {
    TraceCall call("CheckDeviceMultiSampleType");
    call.Int(adapter).Int(type).Text(DescribeFormat9(surfaceFormat)).Int(windowed).Int(multisample);
    return ObjectCall(call, "CheckDeviceMultiSampleType", false, [&] {
        // 16 samples is the highest multisample type Direct3D 9 defines.
        if (adapter >= AdapterCount() || multisample > 16) return D3DERR_INVALIDCALL;
        // No multisampling has one quality level for any format, without a table lookup.
        UINT levels = 1;
        if (multisample != D3DMULTISAMPLE_NONE) {
            const auto& table = CurrentProfile().SampleQuality;
            // The key is the pair of format and sample type; a missing pair means 0 levels.
            const auto found = table.find({static_cast<UINT>(surfaceFormat), static_cast<UINT>(multisample)});
            levels = found != table.end() ? found->second : 0;
        }
        // Written on refusal too: a pair missing from the table stores 0 and returns
        // D3DERR_NOTAVAILABLE, while an entry of 3 stores 3 and returns D3D_OK. The pointer may be
        // null, but on an invalid call it is not written.
        if (qualityLevels != nullptr) *qualityLevels = levels;
        return levels > 0 ? D3D_OK : D3DERR_NOTAVAILABLE;
    });
}

// The depth format alone decides; the adapter and render target formats are only traced.
HRESULT Direct3D9Object::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                                D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    TraceCall call("CheckDepthStencilMatch");
    call.Int(adapter)
        .Int(type)
        .Text(DescribeFormat9(adapterFormat))
        .Text(DescribeFormat9(renderTargetFormat))
        .Text(DescribeFormat9(depthFormat));
    return ObjectCall(call, "CheckDepthStencilMatch", false, [&] {
        if (adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
        const D3D9FormatSupport* support = Support(depthFormat);
        return support != nullptr && support->DepthStencil ? D3D_OK : D3DERR_NOTAVAILABLE;
    });
}

HRESULT Direct3D9Object::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    TraceCall call("GetDeviceCaps");
    call.Int(adapter).Int(type);
    return ObjectCall(call, "GetDeviceCaps", false, [&] {
        if (caps == nullptr || adapter >= AdapterCount()) return D3DERR_INVALIDCALL;
        if (type != D3DDEVTYPE_HAL) return D3DERR_NOTAVAILABLE;
        *caps = CurrentProfile().Caps9;
        // Must follow the copy, which would overwrite it: one set of capabilities serves all
        // adapters, and only the ordinal differs.
        caps->AdapterOrdinal = adapter;
        return D3D_OK;
    });
}

HMONITOR Direct3D9Object::GetAdapterMonitor(UINT adapter) {
    // Adding one keeps the handle of adapter 0 apart from the null returned for an adapter out of
    // range.
    TraceCall("GetAdapterMonitor").Int(adapter);
    // The monitor handles of our user32 stand-in are the display index plus one.
    return adapter < AdapterCount() ? reinterpret_cast<HMONITOR>(static_cast<std::uintptr_t>(adapter) + 1)
                                    : nullptr;
}

// Common path of CreateDevice and CreateDeviceEx. The stages run in order, each only while the
// result is still a success: injected result, argument checks, lost devices, completing and
// checking the parameters, then creation. Defaults are written into the caller's parameters.
HRESULT Direct3D9Object::MakeDevice(TraceCall& call, const char* method, UINT adapter, D3DDEVTYPE type,
                                    HWND focusWindow, DWORD behaviour, D3DPRESENT_PARAMETERS* parameters,
                                    bool ex, Device9** device) {
    HRESULT result = InjectedResult(ObjectName, method, true);
    Device9* made = nullptr;
    if (SUCCEEDED(result)) {
        const DWORD processing =
            behaviour & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                         D3DCREATE_MIXED_VERTEXPROCESSING);
        // Exactly one processing bit must be set. Software with hardware gives 0x20 | 0x40 = 0x60,
        // which equals none of the three, and neither does 0.
        const bool oneProcessing = processing == D3DCREATE_SOFTWARE_VERTEXPROCESSING ||
                                   processing == D3DCREATE_HARDWARE_VERTEXPROCESSING ||
                                   processing == D3DCREATE_MIXED_VERTEXPROCESSING;
        // One of the two windows is enough. The public methods pass a null device when their own
        // output pointer is null, so that case is refused here.
        if (device == nullptr || parameters == nullptr || adapter >= AdapterCount() || !oneProcessing ||
            (focusWindow == nullptr && parameters->hDeviceWindow == nullptr) ||
            parameters->BackBufferCount > 3 || ActiveExecutor() == nullptr) {
            result = D3DERR_INVALIDCALL;
        } else if (type != D3DDEVTYPE_HAL) {
            result = D3DERR_NOTAVAILABLE;
        }
    }
    // A lost device whose default-pool objects still live keeps the adapter: no new device until
    // every one of them is released.
    if (SUCCEEDED(result)) {
        // The list may only be walked under this lock. A single lost device with one live
        // default-pool object is enough to refuse.
        std::lock_guard guard(LiveDevicesMutex());
        for (const Device9* old : Device9::LiveDevices())
            if (old->LossState != 0 && old->DefaultPoolLive > 0) result = D3DERR_INVALIDCALL;
    }
    if (SUCCEEDED(result)) {
        // A reference, so the caller sees the format, size, buffer count and window filled in
        // below, even if a later check fails.
        D3DPRESENT_PARAMETERS& p = *parameters;
        HWND window = p.hDeviceWindow != nullptr ? p.hDeviceWindow : focusWindow;
        if (p.Windowed) {
            if (p.BackBufferFormat == D3DFMT_UNKNOWN)
                p.BackBufferFormat = CurrentProfile().DesktopMode9.Format;
            // Only the missing side is taken from the window: a request of 0x480 in an 800x600
            // client area becomes 800x480.
            if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
                RECT client{0, 0, 0, 0};
                GetClientRect(window, &client);
                // An empty client area, as a minimised window has, still gives a size of 1 and not
                // 0.
                if (p.BackBufferWidth == 0) p.BackBufferWidth = client.right > 0 ? client.right : 1;
                if (p.BackBufferHeight == 0) p.BackBufferHeight = client.bottom > 0 ? client.bottom : 1;
            }
        } else if (!DisplayFormat9(p.BackBufferFormat) || ModeCount(p.BackBufferFormat) == 0 ||
                   p.BackBufferWidth == 0 || p.BackBufferHeight == 0) {
            // Full screen gets no defaults: the format must be a display format with at least one
            // mode, and both sizes must be given.
            result = D3DERR_INVALIDCALL;
        }
        // With the earlier limit of 3, the count is now between 1 and 3.
        if (p.BackBufferCount == 0) p.BackBufferCount = 1;
        // Has to come after the defaults, so that the sample check sees the real format and not
        // D3DFMT_UNKNOWN. Multisampling needs the discard swap effect, and an automatic depth
        // buffer needs a known depth format.
        if (SUCCEEDED(result) &&
            (!SampleSupported(p.BackBufferFormat, p.MultiSampleType, p.MultiSampleQuality) ||
             (p.MultiSampleType != 0 && p.SwapEffect != D3DSWAPEFFECT_DISCARD) ||
             (p.EnableAutoDepthStencil &&
              !(Support(p.AutoDepthStencilFormat) && Support(p.AutoDepthStencilFormat)->DepthStencil))))
            result = D3DERR_INVALIDCALL;
        if (SUCCEEDED(result)) {
            if (p.hDeviceWindow == nullptr) p.hDeviceWindow = focusWindow;
            made = new Device9(ex, p);
            // Creation has two steps. If the swap chain fails, the half-made device is released
            // and the pointer cleared, so that neither the caller nor the trace gets it.
            if (!made->MakeSwapChain()) {
                made->ReleasePublic();
                made = nullptr;
                result = D3DERR_OUTOFVIDEOMEMORY;
            }
        }
    }
    // Reached on every path, so a failure stores null.
    if (device != nullptr) *device = made;
    call.Returns(result, made);
    return result;
}

HRESULT Direct3D9Object::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                                      D3DPRESENT_PARAMETERS* parameters, IDirect3DDevice9** device) {
    TraceCall call("CreateDevice");
    call.Int(adapter).Int(type).Data(focusWindow).Hex(behaviour);
    // The text is built only when the trace wants it, and before MakeDevice fills in defaults, so
    // it shows what the caller asked for. Parameters are not checked yet, hence the null test.
    if (call && parameters != nullptr)
        call.Text(std::to_string(parameters->BackBufferWidth) + "x" +
                  std::to_string(parameters->BackBufferHeight) + " " +
                  DescribeFormat9(parameters->BackBufferFormat) + " windowed" +
                  std::to_string(parameters->Windowed) + " effect" + std::to_string(parameters->SwapEffect) +
                  " interval" + std::to_string(parameters->PresentationInterval));
    // MakeDevice writes a Device9 pointer, which is converted to the public interface afterwards.
    Device9* made = nullptr;
    const HRESULT result = MakeDevice(call, "CreateDevice", adapter, type, focusWindow, behaviour, parameters,
                                      false, device != nullptr ? &made : nullptr);
    if (device != nullptr) *device = made;
    return result;
}

HRESULT Direct3D9Object::CreateDeviceEx(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviour,
                                        D3DPRESENT_PARAMETERS* parameters, D3DDISPLAYMODEEX* fullscreenMode,
                                        IDirect3DDevice9Ex** device) {
    TraceCall call("CreateDeviceEx");
    call.Int(adapter).Int(type).Data(focusWindow).Hex(behaviour).Data(fullscreenMode);
    // Cleared first, so the early returns below leave null behind.
    if (device != nullptr) *device = nullptr;
    if (!Ex) {
        call.Returns(D3DERR_INVALIDCALL);
        return D3DERR_INVALIDCALL;
    }
    // A profile whose driver refuses 9Ex devices answers so before anything else.
    if (!CurrentProfile().D3D9ExDeviceWorks) {
        // The injected result is dropped here: the profile's refusal stands whatever was injected.
        InjectedResult(ObjectName, "CreateDeviceEx", true);
        call.Returns(D3DERR_NOTAVAILABLE);
        return D3DERR_NOTAVAILABLE;
    }
    // A full-screen 9Ex device needs its display mode. Null parameters pass this test and are
    // refused in MakeDevice.
    if (parameters != nullptr && !parameters->Windowed && fullscreenMode == nullptr) {
        InjectedResult(ObjectName, "CreateDeviceEx", true);
        call.Returns(D3DERR_INVALIDCALL);
        return D3DERR_INVALIDCALL;
    }
    Device9* made = nullptr;
    const HRESULT result = MakeDevice(call, "CreateDeviceEx", adapter, type, focusWindow, behaviour,
                                      parameters, true, device != nullptr ? &made : nullptr);
    if (device != nullptr) *device = made;
    return result;
}

} // namespace Win32::D3D

namespace Win32 {

// The caller gets only a pointer, so the reason for a failure shows up in the trace alone.
IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    using namespace D3D;
    TraceCall call("Direct3DCreate9");
    call.Int(sdkVersion);
    const HRESULT injected = InjectedResult("d3d9.dll", "Direct3DCreate9", true);
    if (FAILED(injected) || sdkVersion != D3D_SDK_VERSION || ActiveExecutor() == nullptr) {
        // An injected failure takes precedence over the code for a wrong SDK version or no active
        // executor.
        call.Returns(FAILED(injected) ? injected : D3DERR_INVALIDCALL);
        return nullptr;
    }
    auto* made = new Direct3D9Object(false);
    call.Returns(S_OK, made);
    return made;
}

HRESULT Direct3DCreate9Ex(UINT sdkVersion, IDirect3D9Ex** direct3D) {
    using namespace D3D;
    TraceCall call("Direct3DCreate9Ex");
    call.Int(sdkVersion);
    HRESULT result = InjectedResult("d3d9.dll", "Direct3DCreate9Ex", true);
    // Cleared ahead of the checks, so every failure leaves null.
    if (direct3D != nullptr) *direct3D = nullptr;
    if (SUCCEEDED(result) &&
        (direct3D == nullptr || sdkVersion != D3D_SDK_VERSION || ActiveExecutor() == nullptr))
        result = D3DERR_INVALIDCALL;
    Direct3D9Object* made = nullptr;
    // The pointer is known to be non-null here, because a null one has already turned the result
    // into a failure.
    if (SUCCEEDED(result)) *direct3D = made = new Direct3D9Object(true);
    call.Returns(result, made);
    return result;
}

} // namespace Win32
