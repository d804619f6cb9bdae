// The DXGI objects of the front: the factory (one object answering every factory
// interface, the sixth as the profile says), adapters and outputs from the
// profile, and swap chains whose back buffer is a texture of the device.
#include "platform/d3d/D3D11Objects.h"
#include "platform/d3d/D3DGuids.h"
#include "platform/d3d/D3DProfile.h"

#include <algorithm>

namespace Win32::D3D {

namespace {

// Implements factories, adapters, outputs and swap chains on top of the current profile and the
// selected executor. An entry point makes a Factory, which hands out Adapter objects, which hand
// out Output objects; these keep only indices and read the profile anew on each call. Both ways of
// creating a swap chain meet in MakeSwapChain, which ties a SwapChain to its device and back
// buffer by internal references. Methods share one pattern: open a trace entry, ask for an
// injected fault, check arguments while the result is still a success, act, then record the
// result.
constexpr const char* FactoryName = "IDXGIFactory";

// Stands for one output by its position in the profile. It holds no pointer into the profile, so
// it survives a change of profile, after which the same position may describe another output or
// none.
class Output final : public ComObject<IDXGIOutput> {
public:
    Output(UINT adapter, UINT index) : ComObject(ObjectType::DxgiOutput), Adapter(adapter), Index(index) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return AnswerQuery(this, "IDXGIOutput", iid, object,
                           {{&IID_IDXGIOutput, static_cast<IDXGIOutput*>(this)}});
    }
    HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) override {
        TraceCall call("GetDesc", this);
        HRESULT result = InjectedResult("IDXGIOutput", "GetDesc", false);
        const auto& adapters = CurrentProfile().Adapters;
        // The order of the tests matters: the adapter index is proved valid before it is used to
        // reach the outputs. A position that no longer exists is reported as an invalid argument.
        if (SUCCEEDED(result) &&
            (desc == nullptr || Adapter >= adapters.size() || Index >= adapters[Adapter].Outputs.size()))
            result = E_INVALIDARG;
        if (SUCCEEDED(result)) {
            const OutputProfile& output = adapters[Adapter].Outputs[Index];
            *desc = DXGI_OUTPUT_DESC{};
            // The struct was just zeroed, so copying at most 31 of its 32 units leaves a
            // terminator. A 12-unit name is copied whole; a 40-unit one is cut to 31.
            const std::size_t units = std::min<std::size_t>(output.DeviceName.size(), 31);
            std::copy_n(output.DeviceName.data(), units, desc->DeviceName);
            desc->DesktopCoordinates = output.DesktopCoordinates;
            desc->AttachedToDesktop = output.AttachedToDesktop;
        }
        call.Returns(result);
        return result;
    }
    HRESULT WaitForVBlank() override {
        TraceCall call("WaitForVBlank", this);
        const HRESULT result = InjectedResult("IDXGIOutput", "WaitForVBlank", false);
        // An injected failure returns at once, without waiting for the blank.
        if (SUCCEEDED(result)) WaitForNextVerticalBlank();
        call.Returns(result);
        return result;
    }
    // Positions in the profile's adapter list and in that adapter's output list.
    UINT Adapter, Index;
};

// One adapter by its position in the profile. It derives from the newest adapter interface so that
// the same object can answer for each earlier one, as far as the profile allows.
class Adapter final : public ComObject<IDXGIAdapter4> {
public:
    explicit Adapter(UINT index) : ComObject(ObjectType::DxgiAdapter), Index(index) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        const int level = CurrentProfile().AdapterInterfaceLevel;
        // Gives the object for interface n, or null when the profile stops below n. With level 2,
        // interfaces 1 and 2 are found while 3 and 4 are not; the plain IDXGIAdapter does not
        // depend on the level.
        auto at = [&](int n) -> void* { return level >= n ? static_cast<IDXGIAdapter4*>(this) : nullptr; };
        return AnswerQuery(this, "IDXGIAdapter", iid, object,
                           {{&IID_IDXGIAdapter, static_cast<IDXGIAdapter*>(this)},
                            {&IID_IDXGIAdapter1, at(1)},
                            {&IID_IDXGIAdapter2, at(2)},
                            {&IID_IDXGIAdapter3, at(3)},
                            {&IID_IDXGIAdapter4, at(4)}});
    }
    HRESULT EnumOutputs(UINT output, IDXGIOutput** out) override {
        TraceCall call("EnumOutputs", this);
        call.Int(output);
        HRESULT result = InjectedResult("IDXGIAdapter", "EnumOutputs", true);
        // Cleared before any check, so a caller never finds a stale pointer after a failure.
        if (out != nullptr) *out = nullptr;
        const auto& adapters = CurrentProfile().Adapters;
        if (SUCCEEDED(result) && out == nullptr) result = E_INVALIDARG;
        // Also ends a caller's enumeration: with one output, index 0 succeeds and index 1 gives
        // this code.
        if (SUCCEEDED(result) && (Index >= adapters.size() || output >= adapters[Index].Outputs.size()))
            result = DXGI_ERROR_NOT_FOUND;
        Output* made = nullptr;
        // A new object is made on each call and its first reference goes to the caller, so two
        // calls with the same index return different pointers.
        if (SUCCEEDED(result)) *out = made = new Output(Index, output);
        call.Returns(result, made);
        return result;
    }
    HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) override {
        TraceCall call("GetDesc", this);
        HRESULT result = InjectedResult("IDXGIAdapter", "GetDesc", false);
        const auto& adapters = CurrentProfile().Adapters;
        if (SUCCEEDED(result) && (desc == nullptr || Index >= adapters.size())) result = E_INVALIDARG;
        if (SUCCEEDED(result)) {
            const AdapterProfile& adapter = adapters[Index];
            *desc = DXGI_ADAPTER_DESC{};
            const std::u16string description = AdapterDescription(adapter);
            // At most 127 of the 128 units are copied; the last stays 0 from the clearing above
            // and ends the string.
            const std::size_t units = std::min<std::size_t>(description.size(), 127);
            std::copy_n(description.data(), units, desc->Description);
            desc->VendorId = adapter.VendorId;
            desc->DeviceId = adapter.DeviceId;
            desc->DedicatedVideoMemory = static_cast<SIZE_T>(adapter.DedicatedVideoMemory);
            // Index + 1 keeps the identifier of the first adapter from being all zero: adapter 0
            // gets {1, 0}, adapter 1 gets {2, 0}.
            desc->AdapterLuid = LUID{Index + 1, 0};
        }
        call.Returns(result);
        return result;
    }
    UINT Index;
};

// The window's client size, or 8 x 8 for a window that has none.
void ClientSize(HWND window, UINT* width, UINT* height) {
    // Starting from an empty rectangle makes a null window fall through to 8 x 8. Each side is
    // judged by itself, so a client area of 640 x 0 becomes 640 x 8.
    RECT client{0, 0, 0, 0};
    if (window != nullptr) GetClientRect(window, &client);
    *width = client.right > client.left ? static_cast<UINT>(client.right - client.left) : 8;
    *height = client.bottom > client.top ? static_cast<UINT>(client.bottom - client.top) : 8;
}

// The formats a back buffer may have. DXGI_FORMAT_UNKNOWN is not among them, so creation refuses
// it, while ResizeBuffers tests for it first because there it means keeping the present format.
bool DisplayFormat(DXGI_FORMAT format) {
    return format == DXGI_FORMAT_R8G8B8A8_UNORM || format == DXGI_FORMAT_B8G8R8A8_UNORM ||
           format == DXGI_FORMAT_R16G16B16A16_FLOAT || format == DXGI_FORMAT_R8G8B8A8_UNORM_SRGB ||
           format == DXGI_FORMAT_B8G8R8A8_UNORM_SRGB;
}

// A swap chain with a single real back buffer, whatever buffer count was asked for. It is made in
// two steps, the constructor and then MakeBackBuffer, because only the second can fail and report
// it. BackBuffer can be null after a failed resize, so the methods that use it test for that.
class SwapChain final : public ComObject<IDXGISwapChain1> {
public:
    SwapChain(Device11* device, const DXGI_SWAP_CHAIN_DESC& desc)
        : ComObject(ObjectType::DxgiSwapChain), Desc(desc), Fullscreen(desc.Windowed == FALSE) {
        Device = device;
        // Keeps the device alive as long as the swap chain exists; DropReferences gives this
        // reference back.
        Device->AddInternal();
    }
    // Makes the back buffer of the current description; false when the executor has no room.
    bool MakeBackBuffer() {
        D3D11_TEXTURE2D_DESC texture{};
        texture.Width = Desc.BufferDesc.Width;
        texture.Height = Desc.BufferDesc.Height;
        texture.MipLevels = 1;
        texture.ArraySize = 1;
        texture.Format = Desc.BufferDesc.Format;
        texture.SampleDesc = Desc.SampleDesc;
        texture.Usage = D3D11_USAGE_DEFAULT;
        // The buffer can always be a render target; binding it to shaders has to be asked for
        // through the usage bits.
        texture.BindFlags = D3D11_BIND_RENDER_TARGET |
                            ((Desc.BufferUsage & DXGI_USAGE_SHADER_INPUT) ? D3D11_BIND_SHADER_RESOURCE : 0u);
        Texture2D11* made = NewTexture2D(Device, texture);
        if (made == nullptr) return false;
        // The swap chain holds its buffer by an internal reference only.
        made->AddInternal();
        // Must follow AddInternal: giving up the only reference first would destroy the texture.
        // The counts are now public 0 and internal 1, the very state ResizeBuffers demands before
        // it replaces the buffer.
        made->ReleasePublic();
        BackBuffer = made;
        return true;
    }
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return AnswerQuery(this, "IDXGISwapChain", iid, object,
                           {{&IID_IDXGISwapChain, static_cast<IDXGISwapChain*>(this)},
                            {&IID_IDXGISwapChain1, static_cast<IDXGISwapChain1*>(this)}});
    }
    HRESULT Present(UINT syncInterval, UINT flags) override {
        TraceCall call("Present", this);
        call.Int(syncInterval).Hex(flags);
        HRESULT result = InjectedResult("IDXGISwapChain", "Present", false);
        if (SUCCEEDED(result) && syncInterval > 4) result = DXGI_ERROR_INVALID_CALL;
        // A test call, or a swap chain without a buffer, succeeds and hands nothing to the
        // executor.
        if (SUCCEEDED(result) && !(flags & DXGI_PRESENT_TEST) && BackBuffer != nullptr &&
            BackBuffer->Exec != nullptr) {
            PresentCall present;
            // Points at the texture's own storage without copying it, so the buffer has to stay in
            // place during the executor's call.
            present.BackBuffer = &BackBuffer->Storage;
            present.Window = Desc.OutputWindow;
            present.SyncInterval = syncInterval;
            BackBuffer->Exec->Present(present);
        }
        call.Returns(result);
        return result;
    }
    HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) override {
        TraceCall call("GetBuffer", this);
        call.Int(buffer).Text(IidName(riid));
        HRESULT result = InjectedResult("IDXGISwapChain", "GetBuffer", false);
        if (surface != nullptr) *surface = nullptr;
        if (SUCCEEDED(result) && (surface == nullptr || !IsEqualGUID(riid, IID_ID3D11Texture2D)))
            result = E_INVALIDARG;
        // Only the first buffer of a discarding swap chain is reachable.
        if (SUCCEEDED(result) && (buffer != 0 || BackBuffer == nullptr)) result = DXGI_ERROR_INVALID_CALL;
        if (SUCCEEDED(result)) {
            // The caller gets a public reference besides the chain's internal one. Until it is
            // released, the public count is above 0 and ResizeBuffers fails.
            BackBuffer->AddRefPublic();
            *surface = static_cast<ID3D11Texture2D*>(BackBuffer);
        }
        call.Returns(result, SUCCEEDED(result) ? BackBuffer : nullptr);
        return result;
    }
    HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) override {
        TraceCall call("SetFullscreenState", this);
        call.Int(fullscreen).Object(target);
        const HRESULT result = InjectedResult("IDXGISwapChain", "SetFullscreenState", false);
        // Only the state is remembered, for GetDesc to report; neither the window nor the target
        // output is touched.
        if (SUCCEEDED(result)) Fullscreen = fullscreen != FALSE;
        call.Returns(result);
        return result;
    }
    HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) override {
        TraceCall call("GetDesc", this);
        HRESULT result = InjectedResult("IDXGISwapChain", "GetDesc", false);
        if (SUCCEEDED(result) && desc == nullptr) result = E_INVALIDARG;
        if (SUCCEEDED(result)) {
            *desc = Desc;
            // Desc keeps the flag from creation, so the current state is put in its place here.
            desc->Windowed = Fullscreen ? FALSE : TRUE;
        }
        call.Returns(result);
        return result;
    }
    HRESULT ResizeBuffers(UINT bufferCount, UINT width, UINT height, DXGI_FORMAT format,
                          UINT flags) override {
        TraceCall call("ResizeBuffers", this);
        call.Int(bufferCount).Int(width).Int(height).Text(DescribeFormat(format)).Hex(flags);
        HRESULT result = InjectedResult("IDXGISwapChain", "ResizeBuffers", false);
        // DXGI_FORMAT_UNKNOWN passes because it means keeping the present format.
        if (SUCCEEDED(result) && format != DXGI_FORMAT_UNKNOWN && !DisplayFormat(format))
            result = E_INVALIDARG;
        // Every reference to the old buffer, its views included, must be gone.
        if (SUCCEEDED(result) && BackBuffer != nullptr &&
            (BackBuffer->PublicCount() != 0 || BackBuffer->InternalCount() != 1))
            result = DXGI_ERROR_INVALID_CALL;
        if (SUCCEEDED(result)) {
            // One zero side replaces both: 800 x 0 on a window with a 640 x 480 client area gives
            // 640 x 480.
            if (width == 0 || height == 0) ClientSize(Desc.OutputWindow, &width, &height);
            Desc.BufferDesc.Width = width;
            Desc.BufferDesc.Height = height;
            // A count of 0 keeps the present one.
            if (bufferCount != 0) Desc.BufferCount = bufferCount;
            if (format != DXGI_FORMAT_UNKNOWN) Desc.BufferDesc.Format = format;
            // The old buffer goes before the new one is made, so the two never need room at the
            // same time. If making the new one fails, the chain has no buffer: GetBuffer then
            // gives DXGI_ERROR_INVALID_CALL until a later resize succeeds.
            DropBackBuffer();
            if (!MakeBackBuffer()) result = E_OUTOFMEMORY;
        }
        call.Returns(result);
        return result;
    }
    HRESULT GetContainingOutput(IDXGIOutput** output) override {
        TraceCall call("GetContainingOutput", this);
        HRESULT result = InjectedResult("IDXGISwapChain", "GetContainingOutput", true);
        if (output != nullptr) *output = nullptr;
        if (SUCCEEDED(result) && output == nullptr) result = E_INVALIDARG;
        const auto& adapters = CurrentProfile().Adapters;
        if (SUCCEEDED(result) && (adapters.empty() || adapters[0].Outputs.empty()))
            result = DXGI_ERROR_NOT_FOUND;
        Output* made = nullptr;
        // The answer is the first output of the first adapter, wherever the window lies.
        if (SUCCEEDED(result)) *output = made = new Output(0, 0);
        call.Returns(result, made);
        return result;
    }

    // The description as created, with size, format and buffer count kept up to date by
    // ResizeBuffers. Its Windowed field is not; Fullscreen holds that state.
    DXGI_SWAP_CHAIN_DESC Desc;
    // Held by an internal reference from the constructor until DropReferences.
    Device11* Device = nullptr;
    // Held by one internal reference; null before MakeBackBuffer succeeds and after a resize that
    // ran out of room.
    Texture2D11* BackBuffer = nullptr;
    bool Fullscreen = false;

private:
    // Does nothing without a buffer, so it can run after a failed MakeBackBuffer or a failed
    // resize.
    void DropBackBuffer() {
        if (BackBuffer != nullptr) BackBuffer->ReleaseInternal();
        BackBuffer = nullptr;
    }
    void DropReferences() override {
        // The buffer is let go before the device it was made on.
        DropBackBuffer();
        Device->ReleaseInternal();
        Device = nullptr;
    }
};

// The common end of both creation methods. The caller has already opened the trace entry and
// written its arguments; this function records the result in it. The method name is passed on so
// that a fault can be aimed at one of the two.
HRESULT MakeSwapChain(TraceCall& call, const char* method, IUnknown* device,
                      const DXGI_SWAP_CHAIN_DESC& asked, IDXGISwapChain** out) {
    HRESULT result = InjectedResult(FactoryName, method, true);
    if (out != nullptr) *out = nullptr;
    // Null when the argument is not a device of this front, which the check below turns into
    // DXGI_ERROR_INVALID_CALL.
    auto* owner = FrontAs<Device11>(device);
    // A copy, because a size of 0 is replaced below and the caller's description must stay as it
    // was.
    DXGI_SWAP_CHAIN_DESC desc = asked;
    // Accepts 1 to 16 buffers, a display format and at least one sample. Four samples pass with
    // the discard or sequential effect but are refused with a flip effect; one sample passes with
    // either kind.
    if (SUCCEEDED(result) &&
        (out == nullptr || owner == nullptr || desc.OutputWindow == nullptr || desc.BufferCount < 1 ||
         desc.BufferCount > 16 || !DisplayFormat(desc.BufferDesc.Format) || desc.SampleDesc.Count < 1 ||
         (desc.SampleDesc.Count > 1 && desc.SwapEffect != DXGI_SWAP_EFFECT_DISCARD &&
          desc.SwapEffect != DXGI_SWAP_EFFECT_SEQUENTIAL)))
        result = DXGI_ERROR_INVALID_CALL;
    SwapChain* made = nullptr;
    if (SUCCEEDED(result)) {
        if (desc.BufferDesc.Width == 0 || desc.BufferDesc.Height == 0)
            ClientSize(desc.OutputWindow, &desc.BufferDesc.Width, &desc.BufferDesc.Height);
        made = new SwapChain(owner, desc);
        if (!made->MakeBackBuffer()) {
            // Releasing the only reference disposes of the half-made chain and, through
            // DropReferences, its hold on the device. Clearing the pointer then keeps it out of
            // both the trace and the caller's result.
            made->ReleasePublic();
            made = nullptr;
            result = E_OUTOFMEMORY;
        }
    }
    if (made != nullptr) *out = made;
    call.Returns(result, made);
    return result;
}

// Has no state of its own: adapters come from the current profile on each call, and swap chains do
// not refer back to the factory.
class Factory final : public ComObject<IDXGIFactory6> {
public:
    Factory() : ComObject(ObjectType::DxgiFactory) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return AnswerQuery(this, FactoryName, iid, object,
                           {{&IID_IDXGIFactory, static_cast<IDXGIFactory*>(this)},
                            {&IID_IDXGIFactory1, static_cast<IDXGIFactory1*>(this)},
                            {&IID_IDXGIFactory2, static_cast<IDXGIFactory2*>(this)},
                            {&IID_IDXGIFactory6,
                             CurrentProfile().HasFactory6 ? static_cast<IDXGIFactory6*>(this) : nullptr}});
    }
    HRESULT EnumAdapters(UINT adapter, IDXGIAdapter** out) override {
        TraceCall call("EnumAdapters", this);
        call.Int(adapter);
        HRESULT result = InjectedResult(FactoryName, "EnumAdapters", true);
        if (out != nullptr) *out = nullptr;
        if (SUCCEEDED(result) && out == nullptr) result = E_INVALIDARG;
        // The index is checked against the profile in use now, so an enumeration ends where the
        // list ends.
        if (SUCCEEDED(result) && adapter >= CurrentProfile().Adapters.size()) result = DXGI_ERROR_NOT_FOUND;
        Adapter* made = nullptr;
        if (SUCCEEDED(result)) *out = made = new Adapter(adapter);
        call.Returns(result, made);
        return result;
    }
    HRESULT EnumAdapterByGpuPreference(UINT adapter, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                       void** out) override {
        TraceCall call("EnumAdapterByGpuPreference", this);
        call.Int(adapter).Int(preference).Text(IidName(riid));
        HRESULT result = InjectedResult("IDXGIFactory6", "EnumAdapterByGpuPreference", true);
        if (out != nullptr) *out = nullptr;
        // The preference is only checked for range; it does not change the order, so index 0 is
        // the profile's first adapter under each preference.
        if (SUCCEEDED(result) && (out == nullptr || preference > DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE))
            result = E_INVALIDARG;
        if (SUCCEEDED(result) && adapter >= CurrentProfile().Adapters.size()) result = DXGI_ERROR_NOT_FOUND;
        // Comes after the index test, so an index past the end gives DXGI_ERROR_NOT_FOUND whatever
        // interface is asked for, and an enumerating loop still stops.
        if (SUCCEEDED(result) && !IsEqualGUID(riid, IID_IDXGIAdapter)) result = E_NOINTERFACE;
        Adapter* made = nullptr;
        // The out pointer is untyped, so the object is converted to the requested interface before
        // its address is stored.
        if (SUCCEEDED(result)) *out = static_cast<IDXGIAdapter*>(made = new Adapter(adapter));
        call.Returns(result, made);
        return result;
    }
    HRESULT MakeWindowAssociation(HWND window, UINT flags) override {
        TraceCall call("MakeWindowAssociation", this);
        call.Data(window).Hex(flags);
        const HRESULT result = InjectedResult(FactoryName, "MakeWindowAssociation", false);
        call.Returns(result);
        return result;
    }
    HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc,
                            IDXGISwapChain** swapChain) override {
        TraceCall call("CreateSwapChain", this);
        call.Object(device);
        // The text is put together only when the trace entry is active, which spares the string
        // work otherwise.
        if (call && desc != nullptr)
            call.Text(std::to_string(desc->BufferDesc.Width) + "x" + std::to_string(desc->BufferDesc.Height) +
                      " " + DescribeFormat(desc->BufferDesc.Format) + " buffers" +
                      std::to_string(desc->BufferCount) + " samples" +
                      std::to_string(desc->SampleDesc.Count) + " windowed" + std::to_string(desc->Windowed) +
                      " effect" + std::to_string(desc->SwapEffect));
        // Leaves before MakeSwapChain, so this branch clears the caller's pointer and records the
        // result itself.
        if (desc == nullptr) {
            if (swapChain != nullptr) *swapChain = nullptr;
            call.Returns(DXGI_ERROR_INVALID_CALL);
            return DXGI_ERROR_INVALID_CALL;
        }
        return MakeSwapChain(call, "CreateSwapChain", device, *desc, swapChain);
    }
    HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc1,
                                   const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc, IDXGIOutput*,
                                   IDXGISwapChain1** swapChain) override {
        TraceCall call("CreateSwapChainForHwnd", this);
        call.Object(device).Data(window);
        if (call && desc1 != nullptr)
            call.Text(std::to_string(desc1->Width) + "x" + std::to_string(desc1->Height) + " " +
                      DescribeFormat(desc1->Format) + " buffers" + std::to_string(desc1->BufferCount) +
                      " samples" + std::to_string(desc1->SampleDesc.Count) + " effect" +
                      std::to_string(desc1->SwapEffect));
        if (desc1 == nullptr) {
            if (swapChain != nullptr) *swapChain = nullptr;
            call.Returns(DXGI_ERROR_INVALID_CALL);
            return DXGI_ERROR_INVALID_CALL;
        }
        // The newer description is translated to the older one that SwapChain stores. Refresh rate
        // and scanline order stay 0, and stereo, scaling and alpha mode have no counterpart, so
        // GetDesc cannot report them.
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc.Width = desc1->Width;
        desc.BufferDesc.Height = desc1->Height;
        desc.BufferDesc.Format = desc1->Format;
        desc.SampleDesc = desc1->SampleDesc;
        desc.BufferUsage = desc1->BufferUsage;
        desc.BufferCount = desc1->BufferCount;
        desc.OutputWindow = window;
        // Without a full-screen description the chain starts windowed.
        desc.Windowed = fullscreenDesc != nullptr ? fullscreenDesc->Windowed : TRUE;
        desc.SwapEffect = desc1->SwapEffect;
        desc.Flags = desc1->Flags;
        // MakeSwapChain hands out the base interface while this method returns the derived one, so
        // the result passes through a local. It is a SwapChain whenever it is not null, which
        // makes the cast below valid, and after a failure null is passed on.
        IDXGISwapChain* made = nullptr;
        const HRESULT result = MakeSwapChain(call, "CreateSwapChainForHwnd", device, desc, &made);
        if (swapChain != nullptr)
            *swapChain = static_cast<SwapChain*>(made);
        else if (made != nullptr)
            made->Release();
        return result;
    }
};

// Makes a factory for the three entry points, which differ here only in the name used for the
// trace and for aimed faults. Without an active executor no factory is made and the answer is
// E_FAIL.
HRESULT MakeFactory(const char* entry, REFIID riid, void** out) {
    TraceCall call(entry);
    call.Text(IidName(riid));
    HRESULT result = InjectedResult("dxgi.dll", entry, true);
    if (out != nullptr) *out = nullptr;
    if (SUCCEEDED(result) && out == nullptr) result = E_INVALIDARG;
    if (SUCCEEDED(result) && ActiveExecutor() == nullptr) result = E_FAIL;
    Factory* made = nullptr;
    if (SUCCEEDED(result)) {
        made = new Factory;
        void* wanted = nullptr;
        // The factory's own query answers which interfaces it has; its trace line is not wanted here.
        if (IsEqualGUID(riid, IID_IDXGIFactory))
            wanted = static_cast<IDXGIFactory*>(made);
        else if (IsEqualGUID(riid, IID_IDXGIFactory1))
            wanted = static_cast<IDXGIFactory1*>(made);
        else if (IsEqualGUID(riid, IID_IDXGIFactory2))
            wanted = static_cast<IDXGIFactory2*>(made);
        // The factory was made before the identifier was matched, so an identifier that fits none
        // of the three has to release it again; otherwise the object would stay alive without an
        // owner.
        if (wanted == nullptr) {
            made->ReleasePublic();
            made = nullptr;
            result = E_NOINTERFACE;
        } else {
            *out = wanted;
        }
    }
    call.Returns(result, made);
    return result;
}

} // namespace

} // namespace Win32::D3D

namespace Win32 {

HRESULT CreateDXGIFactory(REFIID riid, void** factory) {
    return D3D::MakeFactory("CreateDXGIFactory", riid, factory);
}

HRESULT CreateDXGIFactory1(REFIID riid, void** factory) {
    return D3D::MakeFactory("CreateDXGIFactory1", riid, factory);
}

// The flags are accepted and ignored, and they do not appear in the trace either.
HRESULT CreateDXGIFactory2(UINT, REFIID riid, void** factory) {
    return D3D::MakeFactory("CreateDXGIFactory2", riid, factory);
}

} // namespace Win32
