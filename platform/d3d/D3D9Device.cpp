// The Direct3D 9 device of the front (the Direct3D 9 object and the entry points
// of "d3d9.dll" are in D3D9Object.cpp). The device keeps its state for the executor,
// checks creations against the profile's formats and capabilities, and checks copies
// and draws against the platform's rules (pools, render targets, scenes).
#include "platform/d3d/D3D9DeviceChecks.h"
#include "platform/d3d/D3D9States.h"
#include "platform/d3d/D3DGuids.h"
#include "platform/d3d/D3DProfile.h"
#include "platform/d3d/D3DTesting.h"
#include "platform/d3d/ShaderDescriptor.h"
#include "platform/input/InputScript.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

namespace Win32::D3D {

namespace {

// The name under which the device's calls ask InjectedResult for a fault, together with the
// method's name.
constexpr const char* D3D9DeviceName = "IDirect3DDevice9";

} // namespace

// Guards the list of LiveDevices. The mutex is made on first use and deliberately never freed by
// this function, so it can still be locked while static objects are being destroyed at exit.
std::mutex& LiveDevicesMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

namespace {

// A call of the device that can fail: its fault, then the work.
template <class Work> HRESULT Checked(TraceCall& call, const char* method, bool creating, Work work) {
    // The fault is asked for before the work runs, so an injected failure leaves the device's
    // state as it was and also leaves the out parameters that the work would have set untouched.
    HRESULT result = InjectedResult(D3D9DeviceName, method, creating);
    if (SUCCEEDED(result)) {
        const HRESULT worked = work();
        // The work's answer replaces the injected one only when it is not D3D_OK. An injected
        // success code such as S_FALSE thus survives work that went well, while an error of the
        // work still wins over it.
        if (worked != D3D_OK) result = worked;
    }
    return result;
}

} // namespace

// Looks the format up in the profile in force at the moment of the call. Null means the profile
// does not list it, and the creating calls treat that as unsupported. The pointer leads into the
// profile's own table, so do not keep it.
const D3D9FormatSupport* Support(UINT format) {
    const auto& formats = CurrentProfile().Formats9;
    const auto found = formats.find(format);
    return found != formats.end() ? &found->second : nullptr;
}

namespace {

// A D3DCOLOR holds alpha in its top byte, then red, green and blue; the executor wants red, green,
// blue, alpha from 0 to 1. For example 0x80FF0000 becomes 1, 0, 0 and 128 / 255, about 0.5.
void FloatColour(D3DCOLOR colour, float rgba[4]) {
    rgba[0] = static_cast<float>((colour >> 16) & 0xFF) / 255.0f;
    rgba[1] = static_cast<float>((colour >> 8) & 0xFF) / 255.0f;
    rgba[2] = static_cast<float>(colour & 0xFF) / 255.0f;
    rgba[3] = static_cast<float>((colour >> 24) & 0xFF) / 255.0f;
}

// A rectangle of a surface as a region; false when it does not lie inside.
bool RectInside(const SubresourceLayout& layout, const RECT* rect, Region* region) {
    // No rectangle stands for the whole subresource, as on the platform.
    if (rect == nullptr) {
        *region = WholeRegion(layout);
        return true;
    }
    // The signs are tested before the casts to UINT, since a negative edge would turn into a huge
    // number. Empty and reversed rectangles are refused. Right and bottom are exclusive: on a 64
    // by 64 surface {0, 0, 64, 64} is inside and a right edge of 65 is not.
    if (rect->left < 0 || rect->top < 0 || rect->left >= rect->right || rect->top >= rect->bottom ||
        static_cast<UINT>(rect->right) > layout.Width || static_cast<UINT>(rect->bottom) > layout.Height)
        return false;
    *region = Region{static_cast<UINT>(rect->left),  static_cast<UINT>(rect->top),    0,
                     static_cast<UINT>(rect->right), static_cast<UINT>(rect->bottom), 1};
    return true;
}

// Number of vertices a draw reads, or of indices for an indexed one: 10 triangles are 30 in a list
// and 12 in a strip or fan. Strips and fans give 2 even for no primitives, which does no harm
// because RunDraw refuses such a draw.
UINT VerticesOf(D3DPRIMITIVETYPE type, UINT primitives) {
    switch (type) {
    case D3DPT_POINTLIST:
        return primitives;
    case D3DPT_LINELIST:
        return primitives * 2;
    case D3DPT_LINESTRIP:
        return primitives + 1;
    case D3DPT_TRIANGLELIST:
        return primitives * 3;
    case D3DPT_TRIANGLESTRIP:
    case D3DPT_TRIANGLEFAN:
        return primitives + 2;
    }
    // Reached for a type that is none of the six, as the caller may pass any number.
    return 0;
}

// The sampler slot of a stage number: 0-15, then 256-260.
int SamplerSlot(DWORD stage) {
    if (stage < 16) return static_cast<int>(stage);
    // The platform numbers the samplers beyond the pixel stages from 256. They are packed behind
    // the first sixteen: 256 becomes 16 and 260 becomes 20, so the tables indexed by slot need 21
    // rows.
    if (stage >= 256 && stage <= 260) return static_cast<int>(stage - 256 + 16);
    // Callers must test for a negative slot before they index with it; both of them answer
    // D3DERR_INVALIDCALL.
    return -1;
}

// A shader's tokens up to and with its end token; empty when the code is not a shader of that kind.
// The code of a shader: a Direct3D 9 descriptor of the stage (ShaderDescriptor.h), kept as its four
// words, or nothing for anything else (a game's own compiled code among it). The first word is read
// alone, so code shorter than a descriptor is never read past its end.
std::vector<DWORD> ShaderTokens(const DWORD* function, ShaderStage stage) {
    if (function == nullptr) return {};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(function);
    // Put together from single bytes, so the result does not depend on the byte order of the
    // machine. ReadShaderDescriptor may look at the full size only after this word has matched.
    const std::uint32_t first = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
    if (first != ShaderDescriptorMagic) return {};
    const std::optional<ShaderDescriptor> descriptor = ReadShaderDescriptor(bytes, ShaderDescriptorSize);
    // A descriptor of another interface or of the other stage counts as no shader, so pixel shader
    // code given to CreateVertexShader fails there and not later in a draw.
    if (!descriptor || descriptor->Api != 9 || descriptor->Stage != stage) return {};
    std::vector<DWORD> tokens(ShaderDescriptorSize / sizeof(DWORD));
    // The tokens are a copy; the caller may free its code once the shader is made.
    std::memcpy(tokens.data(), bytes, ShaderDescriptorSize);
    return tokens;
}

} // namespace

// Text for the trace. A format without an entry is still told apart by its number: an unknown 999
// reads "format999".
std::string DescribeFormat9(UINT format) {
    const FormatInfo* info = D3D9FormatInfo(format);
    return info != nullptr ? info->Name : "format" + std::to_string(format);
}

// Takes the active executor once and keeps it for life. The swap chain is not made here:
// MakeSwapChain can fail and a constructor cannot report that, so the maker of the device has to
// call it afterwards and look at its answer.
Device9::Device9(bool ex, const D3DPRESENT_PARAMETERS& parameters)
    : ComObject(ObjectType::Device9), Ex(ex), Parameters(parameters), Exec(ActiveExecutor()) {
    States9::SetInitialStates(State_.RenderStates, State_.SamplerStates, State_.StageStates);
    // Has to follow SetInitialStates, which fills the same table: the start value of the depth
    // test depends on whether the device gets its own depth surface.
    State_.RenderStates[D3DRS_ZENABLE] = parameters.EnableAutoDepthStencil ? D3DZB_TRUE : 0;
    if (Exec != nullptr) Exec->ObjectCreated(*this);
    // Joining the list comes last, because from then on LoseDevices9 may reach the device from
    // another thread.
    std::lock_guard guard(LiveDevicesMutex());
    LiveDevices().push_back(this);
}

// Plain pointers without a reference. The list may be read or changed only while LiveDevicesMutex
// is held, and a device takes itself out in DropReferences.
std::vector<Device9*>& Device9::LiveDevices() {
    static auto* devices = new std::vector<Device9*>;
    return *devices;
}

// Counts a default-pool resource towards those that block a reset. DefaultPoolOwner doubles as the
// mark that a resource has been counted, so a second call for the same one changes nothing. Null
// and other pools are passed over.
void Device9::CountDefaultPool(Resource9* resource) {
    if (resource == nullptr || resource->Pool() != D3DPOOL_DEFAULT || resource->DefaultPoolOwner != nullptr)
        return;
    resource->DefaultPoolOwner = this;
    ++DefaultPoolLive;
}

void LoseDevices9(bool postToWindows) {
    // The windows are gathered under the lock and used after it is gone, so that no window call is
    // made while the mutex is held.
    std::vector<HWND> windows;
    {
        std::lock_guard guard(LiveDevicesMutex());
        for (Device9* device : Device9::LiveDevices()) {
            // A device that is already lost keeps its stage. Setting it back to 1 would make
            // TestCooperativeLevel answer D3DERR_DEVICELOST once more after it had reached
            // D3DERR_DEVICENOTRESET.
            if (device->LossState == 0) device->LossState = 1;
            windows.push_back(device->Parameters.hDeviceWindow);
        }
    }
    if (!postToWindows) return;
    // Posted and not sent, so the window handles them later in its own message loop. The order is
    // that of a window losing the focus and getting it back. Two devices on one window give it the
    // pair twice.
    for (HWND window : windows) {
        PostMessageW(window, WM_ACTIVATE, WA_INACTIVE, 0);
        PostMessageW(window, WM_ACTIVATE, WA_ACTIVE, 0);
    }
}

void NoteFramePresent() {
    // The variable is read at the first present and not again; changing it later has no effect.
    // Without it, or with text that is not a number, the value is 0, which the counter below never
    // equals in practice as it starts at 1.
    static const long loseAt = [] {
        const char* text = std::getenv("ZOLK_D3D9_LOSE_AT_FRAME");
        return text != nullptr ? std::strtol(text, nullptr, 10) : 0L;
    }();
    // Counts the presents of the whole process, not of one device.
    static std::atomic<long> presents{0};
    // The test is for equality, so the loss happens at one present: with 100 it is the hundredth,
    // and the ones after it pass.
    if (++presents == loseAt) LoseDevices9(true);
    // ZOLK_D3D9_LOSE_AT_GAME_FRAMES=N,M,...: the first present in each listed game frame (counted as
    // ZOLK_SCREENSHOT_FRAMES counts them) loses the devices too.
    static std::atomic<int> lostInFrame{-1};
    // A game frame may present more than once. The frame in which the devices were last lost is
    // remembered, so further presents in that frame do not lose them again, while the next listed
    // frame does.
    if (Win32::InputFrameListed("ZOLK_D3D9_LOSE_AT_GAME_FRAMES") && lostInFrame != Win32::QueryInputFrame()) {
        lostInFrame = Win32::QueryInputFrame();
        LoseDevices9(true);
    }
}

// Makes the back buffer, the chain that holds it and, when asked, a depth surface, all from
// Parameters, and binds them into State_. The previous chain must have been released before, since
// Chain is simply overwritten. If the depth surface fails, the chain is already in place and is
// let go by DropReferences.
bool Device9::MakeSwapChain() {
    // Until a Surface9 takes it over, the storage belongs to this function, hence the delete when
    // its memory cannot be had.
    auto* storage = new SurfaceStorage;
    ResourceShape& shape = storage->Storage.Shape;
    shape.Api = 9;
    shape.Dimension = ResourceDimension::Surface;
    shape.Width = Parameters.BackBufferWidth;
    shape.Height = Parameters.BackBufferHeight;
    shape.Format = Parameters.BackBufferFormat;
    // 0 and 1 both mean one sample; from 2 on the type is the number of samples, so 4 gives 4.
    shape.SampleCount = Parameters.MultiSampleType > 1 ? static_cast<UINT>(Parameters.MultiSampleType) : 1u;
    shape.SampleQuality = Parameters.MultiSampleQuality;
    shape.Usage = D3DUSAGE_RENDERTARGET;
    // For Direct3D 9 shapes the pool goes into BindFlags. D3DPOOL_DEFAULT is 0, but the line shows
    // where the value belongs.
    shape.BindFlags = D3DPOOL_DEFAULT;
    // May be null for a format that is not known; Clear and ColorFill test for that before they
    // use it.
    storage->Storage.Format = D3D9FormatInfo(shape.Format);
    storage->Lockable = (Parameters.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0;
    if (!storage->MakeStorage()) {
        delete storage;
        return false;
    }
    // Made without a device, and not passed through CountedInPool as the surfaces of the Create
    // calls are. The chain's own surfaces therefore do not add to DefaultPoolLive and cannot block
    // the reset that replaces them.
    auto* backBuffer = new Surface9(nullptr, storage);
    Chain = new SwapChain9(this, backBuffer);
    backBuffer->ReleasePublic(); // the swap chain holds it
    // The cast gives Bind the interface type of the slot. The state now holds the back buffer in
    // addition to the chain.
    Bind(State_.RenderTargets[0], static_cast<IDirect3DSurface9*>(backBuffer));
    State_.Viewport = D3DVIEWPORT9{0, 0, shape.Width, shape.Height, 0.0f, 1.0f};
    if (Parameters.EnableAutoDepthStencil) {
        auto* depth = new SurfaceStorage;
        // Copying the shape gives the depth surface the size, sample count and quality of the back
        // buffer, which have to agree for the two to be used together; only format and usage
        // differ.
        depth->Storage.Shape = shape;
        depth->Storage.Shape.Format = Parameters.AutoDepthStencilFormat;
        depth->Storage.Shape.Usage = D3DUSAGE_DEPTHSTENCIL;
        depth->Storage.Format = D3D9FormatInfo(Parameters.AutoDepthStencilFormat);
        if (!depth->MakeStorage()) {
            delete depth;
            return false;
        }
        auto* surface = new Surface9(nullptr, depth);
        Bind(State_.DepthStencil, static_cast<IDirect3DSurface9*>(surface));
        // Bound first and released second: the binding must hold the surface before the reference
        // it was born with goes, or it would be gone at once.
        surface->ReleasePublic();
    }
    return true;
}

// Empties the slots that hold objects and leaves plain values such as render states and matrices
// alone. The casts are needed because a bare nullptr has no interface type for Bind. Calling it
// twice in a row is harmless.
void Device9::ClearBindings() {
    Device9State& s = State_;
    for (auto& slot : s.Textures) Bind(slot, static_cast<IDirect3DBaseTexture9*>(nullptr));
    for (auto& stream : s.Streams) Bind(stream.Buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
    Bind(s.Indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    Bind(s.Declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
    Bind(s.VertexShader, static_cast<IDirect3DVertexShader9*>(nullptr));
    Bind(s.PixelShader, static_cast<IDirect3DPixelShader9*>(nullptr));
    // Slot 0 is emptied too, which SetRenderTarget does not allow a caller to do. Until a target
    // is bound again, draws, Clear and SetViewport fail.
    for (auto& slot : s.RenderTargets) Bind(slot, static_cast<IDirect3DSurface9*>(nullptr));
    Bind(s.DepthStencil, static_cast<IDirect3DSurface9*>(nullptr));
}

// The last public reference unbinds everything, so that bound children, which hold the device,
// can go and the device with them.
void Device9::LastPublicReleased() {
    ClearBindings();
}

// The device leaves the list before anything is released, so LoseDevices9 cannot meet one that is
// half taken down. The lock ends with its block, as releasing objects runs other code that should
// not run under it.
void Device9::DropReferences() {
    {
        std::lock_guard guard(LiveDevicesMutex());
        auto& devices = LiveDevices();
        devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
    }
    ClearBindings();
    if (Chain != nullptr) {
        // A program may still hold the chain after the device has gone. Its way back to the device
        // is cut first, so that it does not point at a dead object.
        Chain->Owner = nullptr;
        Chain->ReleasePublic();
        Chain = nullptr;
    }
}

HRESULT Device9::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, D3D9DeviceName, iid, object, {});
}

// Moves a lost device on by one stage: after a loss the first call answers D3DERR_DEVICELOST, the
// second and later ones D3DERR_DEVICENOTRESET, until Reset brings LossState back to 0. This gives
// a program's waiting loop both answers to handle. An injected failure does not move the stage.
HRESULT Device9::TestCooperativeLevel() {
    TraceCall call("TestCooperativeLevel");
    const HRESULT result = Checked(call, "TestCooperativeLevel", false, [&] {
        if (LossState == 0) return D3D_OK;
        const HRESULT answer = LossState == 1 ? D3DERR_DEVICELOST : D3DERR_DEVICENOTRESET;
        // Set only after the answer was taken from the old stage; the other way round
        // D3DERR_DEVICELOST would not be seen.
        LossState = 2;
        return answer;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::Reset(D3DPRESENT_PARAMETERS* parameters) {
    TraceCall call("Reset");
    const HRESULT result = Checked(call, "Reset", false, [&] {
        // These two refusals change nothing. From the next step on the bindings are gone, even
        // when the reset is then refused.
        if (parameters == nullptr || InScene) return D3DERR_INVALIDCALL;
        // A reset discards the device's state, bindings included: what the caller released but left
        // bound (a depth surface, a render target, a texture of a stage) goes with them. Every
        // default-pool object the caller still holds must be gone: the new swap chain cannot keep it.
        ClearBindings();
        // Tested after the unbinding: a resource the caller has released can live on through its
        // binding alone and would be counted here otherwise.
        if (DefaultPoolLive > 0) return D3DERR_INVALIDCALL;
        // Works on a copy, so the caller does not get the completed values back. With 1024 by 768
        // before, a request of 1280 by 0 gives 1280 by 768.
        D3DPRESENT_PARAMETERS p = *parameters;
        if (p.BackBufferFormat == D3DFMT_UNKNOWN) p.BackBufferFormat = Parameters.BackBufferFormat;
        if (p.BackBufferWidth == 0) p.BackBufferWidth = Parameters.BackBufferWidth;
        if (p.BackBufferHeight == 0) p.BackBufferHeight = Parameters.BackBufferHeight;
        if (p.BackBufferCount == 0) p.BackBufferCount = 1;
        if (p.hDeviceWindow == nullptr) p.hDeviceWindow = Parameters.hDeviceWindow;
        ClearBindings();
        // The old chain goes before the new one is made, as MakeSwapChain overwrites the pointer.
        // A chain the program still holds lives on without an owner.
        if (Chain != nullptr) {
            Chain->Owner = nullptr;
            Chain->ReleasePublic();
            Chain = nullptr;
        }
        // Must come before MakeSwapChain, which writes the new back buffer, depth surface and
        // viewport into this state.
        State_ = Device9State{};
        State_.RenderStates[D3DRS_ZENABLE] = p.EnableAutoDepthStencil ? D3DZB_TRUE : 0;
        Parameters = p;
        // On failure the device keeps its loss stage, while Parameters already hold the new
        // values, which a further Reset falls back on.
        if (!MakeSwapChain()) return D3DERR_OUTOFVIDEOMEMORY;
        LossState = 0;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

// Read from the profile in force at the call and copied out whole, so the caller may change its
// copy.
HRESULT Device9::GetDeviceCaps(D3DCAPS9* caps) {
    TraceCall call("GetDeviceCaps");
    const HRESULT result = Checked(call, "GetDeviceCaps", false, [&] {
        if (caps == nullptr) return D3DERR_INVALIDCALL;
        *caps = CurrentProfile().Caps9;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::GetSwapChain(UINT index, IDirect3DSwapChain9** swapChain) {
    TraceCall call("GetSwapChain");
    call.Int(index);
    const HRESULT result = Checked(call, "GetSwapChain", false, [&] {
        if (swapChain == nullptr) return D3DERR_INVALIDCALL;
        *swapChain = nullptr;
        // The out pointer was cleared just before, so a wrong index leaves the caller with null
        // and not with an old pointer.
        if (index != 0 || Chain == nullptr) return D3DERR_INVALIDCALL;
        // The reference is for the caller, who has to release it.
        Chain->AddRefPublic();
        *swapChain = Chain;
        return D3D_OK;
    });
    // The chain goes to the trace only on success; on failure the trace gets null.
    call.Returns(result, SUCCEEDED(result) ? Chain : nullptr);
    return result;
}

// The dirty region has no name here because nothing uses it, not even the trace.
HRESULT Device9::Present(const RECT* source, const RECT* dest, HWND window, const void*) {
    TraceCall call("Present");
    call.Data(source).Data(dest).Data(window);
    const HRESULT result = Checked(call, "Present", false, [&] {
        // A lost device answers D3DERR_DEVICELOST in both stages of the loss. Only
        // TestCooperativeLevel tells a program that it may reset.
        if (LossState != 0) return D3DERR_DEVICELOST;
        return Chain != nullptr ? Chain->PresentNow(source, dest, window) : D3DERR_INVALIDCALL;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::GetBackBuffer(UINT swapChain, UINT index, D3DBACKBUFFER_TYPE type,
                               IDirect3DSurface9** surface) {
    // The buffer type is traced but not checked.
    TraceCall call("GetBackBuffer");
    call.Int(swapChain).Int(index).Int(type);
    const HRESULT result = Checked(call, "GetBackBuffer", false, [&] {
        if (surface == nullptr) return D3DERR_INVALIDCALL;
        *surface = nullptr;
        // One chain with one back buffer, so both numbers have to be 0 whatever BackBufferCount
        // was asked for.
        if (swapChain != 0 || index != 0 || Chain == nullptr) return D3DERR_INVALIDCALL;
        Chain->BackBuffer->AddRefPublic();
        *surface = Chain->BackBuffer;
        return D3D_OK;
    });
    // Chain may be looked through here because success means that the work above found it.
    call.Returns(result, SUCCEEDED(result) ? Chain->BackBuffer : nullptr);
    return result;
}

HRESULT Device9::SetDialogBoxMode(BOOL enable) {
    TraceCall call("SetDialogBoxMode");
    call.Int(enable);
    const HRESULT result = Checked(call, "SetDialogBoxMode", false, [&] {
        // Dialog boxes need a lockable back buffer.
        return enable && !(Parameters.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) ? D3DERR_INVALIDCALL
                                                                                  : D3D_OK;
    });
    call.Returns(result);
    return result;
}

namespace {

// The texture rules of the profile: size, format support for the use, pool and usage.
bool TextureValid(UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                  D3DPOOL pool, UINT maxSize) {
    // Two lookups with different answers: the profile says what the adapter allows, the format
    // table how the texels are laid out. A format needs both.
    const D3D9FormatSupport* support = Support(format);
    const FormatInfo* info = D3D9FormatInfo(format);
    // Zero and oversized dimensions are refused, and a pool number beyond the last one. A 2D or
    // cube texture passes a depth of 1.
    if (support == nullptr || info == nullptr || !support->Texture || width == 0 || height == 0 ||
        depth == 0 || width > maxSize || height > maxSize || depth > maxSize || pool > D3DPOOL_SCRATCH)
        return false;
    // 0 levels passes, as it asks for the chain that ShapeTexture works out; more levels than the
    // size can be halved into do not.
    if (levels > FullMipCount(width, height, depth)) return false;
    // Needs both the profile's leave for the format and the default pool; the line below holds
    // depth textures to the same rule.
    if ((usage & D3DUSAGE_RENDERTARGET) && (!support->RenderTarget || pool != D3DPOOL_DEFAULT)) return false;
    if ((usage & D3DUSAGE_DEPTHSTENCIL) && (!support->DepthStencil || pool != D3DPOOL_DEFAULT)) return false;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return false;
    // Compressed formats store blocks of 4 by 4 texels, so the top level must consist of whole
    // blocks: 64 by 64 passes, 66 by 64 does not. The smaller levels are not asked about.
    if (info->BlockSize == 4 && (width % 4 != 0 || height % 4 != 0)) return false;
    return true;
}

template <class Object>
void ShapeTexture(Object* object, ResourceDimension dimension, UINT width, UINT height, UINT depth,
                  UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
    // The shape has to be complete before Stored asks for the memory, since the storage is made
    // from it.
    ResourceShape& shape = object->Storage.Shape;
    shape.Api = 9;
    shape.Dimension = dimension;
    shape.Width = width;
    shape.Height = height;
    shape.Depth = depth;
    // A number given by the caller is kept. For 0 it is one level with automatic mipmaps and the
    // full chain otherwise, so MipLevels is not 0 afterwards and can be used to work out
    // subresource numbers.
    shape.MipLevels = levels != 0                        ? levels
                      : (usage & D3DUSAGE_AUTOGENMIPMAP) ? 1
                                                         : FullMipCount(width, height, depth);
    // The six faces of a cube are stored as array slices; UpdateTexture walks over ArraySize to
    // reach them.
    shape.ArraySize = dimension == ResourceDimension::Cube ? 6 : 1;
    shape.Format = format;
    shape.Usage = usage;
    shape.BindFlags = pool;
    object->Storage.Format = D3D9FormatInfo(format);
    // Outside the default pool a texture can be locked; inside it only a dynamic one can.
    object->Lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC) != 0;
}

// The end of every Create... of the device: fault, check, object or out of memory, trace.
template <class Interface, class Make>
HRESULT Create9(TraceCall& call, const char* method, bool valid, Interface** out, HANDLE* shared, Make make) {
    // Asked first, so an injected failure is reported even when the arguments are wrong too.
    HRESULT result = InjectedResult(D3D9DeviceName, method, true);
    // Cleared before the result is looked at: unlike the calls that go through Checked, a creation
    // leaves null behind even when the failure was injected.
    if (out != nullptr) *out = nullptr;
    // Shared resources are not supported, so any shared handle is an error. The creators without
    // such a parameter pass null for it.
    if (SUCCEEDED(result) && (!valid || out == nullptr || shared != nullptr)) result = D3DERR_INVALIDCALL;
    FrontObject* made = nullptr;
    if (SUCCEEDED(result)) {
        // Runs only once the checks have passed, so a make function need not test its arguments
        // again. Null from it means that the storage could not be had.
        auto* object = make();
        if (object == nullptr) {
            result = D3DERR_OUTOFVIDEOMEMORY;
        } else {
            *out = object;
            made = object;
        }
    }
    call.Returns(result, made);
    return result;
}

template <class Object> Object* Stored(Object* object) {
    // Given back with ReleasePublic and not with delete, because the object counts its references.
    // A successful object keeps the reference it was born with, and that one becomes the caller's.
    if (!object->MakeStorage()) {
        object->ReleasePublic();
        return nullptr;
    }
    return object;
}

} // namespace

HRESULT Device9::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                               D3DPOOL pool, IDirect3DTexture9** texture, HANDLE* shared) {
    TraceCall call("CreateTexture");
    call.Int(width).Int(height).Int(levels).Hex(usage).Text(DescribeFormat9(format)).Int(pool);
    // The one limit serves for both sides of the texture.
    const DWORD maxSize = CurrentProfile().Caps9.MaxTextureWidth;
    const bool valid = TextureValid(width, height, 1, levels, usage, format, pool, maxSize);
    return Create9(call, "CreateTexture", valid, texture, shared, [&]() -> Texture9* {
        auto* object = new Texture9(this, ObjectType::Texture9);
        ShapeTexture(object, ResourceDimension::Texture2D, width, height, 1, levels, usage, format, pool);
        // The order counts: the shape first, then the memory made from it, and the entry in the
        // default-pool count only for a texture whose memory exists. A count for one that failed
        // would block resets.
        return CountedInPool(Stored(object));
    });
}

HRESULT Device9::CreateVolumeTexture(UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                                     D3DFORMAT format, D3DPOOL pool, IDirect3DVolumeTexture9** texture,
                                     HANDLE* shared) {
    TraceCall call("CreateVolumeTexture");
    call.Int(width).Int(height).Int(depth).Int(levels).Hex(usage).Text(DescribeFormat9(format)).Int(pool);
    // All three sides are held to MaxVolumeExtent, and a volume can be neither a render target nor
    // a depth surface, whatever the profile says of the format.
    const bool valid = TextureValid(width, height, depth, levels, usage, format, pool,
                                    CurrentProfile().Caps9.MaxVolumeExtent) &&
                       (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) == 0;
    return Create9(call, "CreateVolumeTexture", valid, texture, shared, [&]() -> VolumeTexture9* {
        auto* object = new VolumeTexture9(this);
        ShapeTexture(object, ResourceDimension::Texture3D, width, height, depth, levels, usage, format, pool);
        return CountedInPool(Stored(object));
    });
}

HRESULT Device9::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9** texture, HANDLE* shared) {
    TraceCall call("CreateCubeTexture");
    call.Int(edge).Int(levels).Hex(usage).Text(DescribeFormat9(format)).Int(pool);
    // One edge stands for width and height. The limit is that of 2D textures.
    const bool valid =
        TextureValid(edge, edge, 1, levels, usage, format, pool, CurrentProfile().Caps9.MaxTextureWidth);
    return Create9(call, "CreateCubeTexture", valid, texture, shared, [&]() -> CubeTexture9* {
        auto* object = new CubeTexture9(this);
        ShapeTexture(object, ResourceDimension::Cube, edge, edge, 1, levels, usage, format, pool);
        return CountedInPool(Stored(object));
    });
}

HRESULT Device9::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                    IDirect3DVertexBuffer9** buffer, HANDLE* shared) {
    TraceCall call("CreateVertexBuffer");
    call.Int(length).Hex(usage).Hex(fvf).Int(pool);
    // A buffer has no texel format, so the profile's format table is not consulted. The pool rules
    // are those of a dynamic texture: dynamic and managed exclude each other.
    const bool valid =
        length > 0 && pool <= D3DPOOL_SCRATCH && !((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED);
    return Create9(call, "CreateVertexBuffer", valid, buffer, shared, [&]() -> VertexBuffer9* {
        auto* object = new VertexBuffer9(this, ObjectType::VertexBuffer9);
        // Filled by position, with the byte length as the width and 1 for the other extents.
        // Reordering the members of ResourceShape would silently change what these numbers mean.
        object->Storage.Shape =
            ResourceShape{9, ResourceDimension::Buffer, length, 1, 1, 1, 1, 0, 1, 0, usage, pool};
        // Only kept with the buffer; what a draw uses is the code given to SetFVF.
        object->Fvf = fvf;
        return CountedInPool(Stored(object));
    });
}

HRESULT Device9::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DIndexBuffer9** buffer, HANDLE* shared) {
    TraceCall call("CreateIndexBuffer");
    call.Int(length).Hex(usage).Text(DescribeFormat9(format)).Int(pool);
    // The vertex buffer's rules, and in addition the format has to be one of the two index
    // formats.
    const bool valid = length > 0 && pool <= D3DPOOL_SCRATCH &&
                       (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) &&
                       !((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED);
    return Create9(call, "CreateIndexBuffer", valid, buffer, shared, [&]() -> IndexBuffer9* {
        auto* object = new IndexBuffer9(this, ObjectType::IndexBuffer9);
        // The same positions as for a vertex buffer, but with the index format in the format's
        // place, so the width of an index travels with the buffer and SetIndices needs no format.
        object->Storage.Shape = ResourceShape{9, ResourceDimension::Buffer, length, 1, 1,     1,
                                              1, static_cast<UINT>(format), 1,      0, usage, pool};
        return CountedInPool(Stored(object));
    });
}

namespace {

Surface9* NewSurface(Device9* device, UINT width, UINT height, D3DFORMAT format, UINT samples, DWORD quality,
                     DWORD usage, D3DPOOL pool, bool lockable) {
    // The same steps as for the back buffer, for surfaces that stand alone and belong to a device.
    // The storage is deleted here if its memory fails, as no Surface9 has taken it yet, and null
    // then tells Create9 that memory ran out.
    auto* storage = new SurfaceStorage;
    ResourceShape& shape = storage->Storage.Shape;
    shape.Api = 9;
    shape.Dimension = ResourceDimension::Surface;
    shape.Width = width;
    shape.Height = height;
    shape.Format = format;
    // Callers pass the multisample type itself, whose "none" is 0, so 0 has to become one sample.
    shape.SampleCount = samples > 1 ? samples : 1;
    shape.SampleQuality = quality;
    shape.Usage = usage;
    shape.BindFlags = pool;
    storage->Storage.Format = D3D9FormatInfo(format);
    storage->Lockable = lockable;
    if (!storage->MakeStorage()) {
        delete storage;
        return nullptr;
    }
    return new Surface9(device, storage);
}

} // namespace

// The profile's table holds the number of quality levels for a format and sample type. With 4
// levels the qualities 0 to 3 are valid and 4 is not; a pair without an entry has none. Without
// multisampling only quality 0 passes, and no entry is needed.
bool SampleSupported(D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality) {
    if (type == D3DMULTISAMPLE_NONE) return quality == 0;
    const auto& table = CurrentProfile().SampleQuality;
    const auto found = table.find({static_cast<UINT>(format), static_cast<UINT>(type)});
    return found != table.end() && quality < found->second;
}

HRESULT Device9::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format,
                                    D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL lockable,
                                    IDirect3DSurface9** surface, HANDLE* shared) {
    TraceCall call("CreateRenderTarget");
    call.Int(width).Int(height).Text(DescribeFormat9(format)).Int(multisample).Int(quality).Int(lockable);
    const D3D9FormatSupport* support = Support(format);
    // The profile must allow the format as a render target. Both sides must be above zero, but
    // they are not held to the texture limits. A multisampled target cannot be lockable.
    const bool valid = support != nullptr && support->RenderTarget && width > 0 && height > 0 &&
                       SampleSupported(format, multisample, quality) && !(lockable && multisample != 0);
    return Create9(call, "CreateRenderTarget", valid, surface, shared, [&] {
        return CountedInPool(NewSurface(this, width, height, format, multisample, quality,
                                        D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, lockable != FALSE));
    });
}

HRESULT Device9::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                           D3DMULTISAMPLE_TYPE multisample, DWORD quality, BOOL discard,
                                           IDirect3DSurface9** surface, HANDLE* shared) {
    TraceCall call("CreateDepthStencilSurface");
    call.Int(width).Int(height).Text(DescribeFormat9(format)).Int(multisample).Int(quality).Int(discard);
    const D3D9FormatSupport* support = Support(format);
    // Like a render target, but judged by the format's depth support. The discard argument is
    // traced and otherwise has no effect, and the surface is made not lockable.
    const bool valid = support != nullptr && support->DepthStencil && width > 0 && height > 0 &&
                       SampleSupported(format, multisample, quality);
    return Create9(call, "CreateDepthStencilSurface", valid, surface, shared, [&] {
        return CountedInPool(NewSurface(this, width, height, format, multisample, quality,
                                        D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false));
    });
}

HRESULT Device9::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DSurface9** surface, HANDLE* shared) {
    TraceCall call("CreateOffscreenPlainSurface");
    call.Int(width).Int(height).Text(DescribeFormat9(format)).Int(pool);
    const D3D9FormatSupport* support = Support(format);
    // Judged by the format's support as a plain surface. The managed pool is left out, and the
    // comparison with the last pool refuses numbers beyond it.
    const bool valid = support != nullptr && support->Surface && width > 0 && height > 0 &&
                       pool != D3DPOOL_MANAGED && pool <= D3DPOOL_SCRATCH;
    return Create9(call, "CreateOffscreenPlainSurface", valid, surface, shared, [&] {
        // One sample, no usage bits, and lockable in every pool it accepts, the default pool
        // included.
        return CountedInPool(NewSurface(this, width, height, format, 1, 0, 0, pool, true));
    });
}

HRESULT Device9::UpdateSurface(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                               const POINT* destPoint) {
    TraceCall call("UpdateSurface");
    call.Object(source).Data(sourceRect).Object(dest).Data(destPoint);
    const HRESULT result = Checked(call, "UpdateSurface", false, [&] {
        auto* from = FrontAs<Surface9>(source);
        auto* to = FrontAs<Surface9>(dest);
        // The direction is fixed, from system memory to the default pool, and the formats must be
        // equal because the copy converts nothing. Without an executor there is nothing to carry
        // it out, so the call fails.
        if (from == nullptr || to == nullptr || from->Storage->Pool() != D3DPOOL_SYSTEMMEM ||
            to->Storage->Pool() != D3DPOOL_DEFAULT || from->Storage->Format() != to->Storage->Format() ||
            to->Storage->Exec == nullptr)
            return D3DERR_INVALIDCALL;
        Region region;
        if (!RectInside(from->Storage->Storage.Subresources[from->Subresource], sourceRect, &region))
            return D3DERR_INVALIDCALL;
        // Without a point the pixels land at the place they have in the source: a rectangle
        // starting at 16, 8 goes to 16, 8.
        const UINT x = destPoint != nullptr ? static_cast<UINT>(destPoint->x) : region.Left;
        const UINT y = destPoint != nullptr ? static_cast<UINT>(destPoint->y) : region.Top;
        const SubresourceLayout& target = to->Storage->Storage.Subresources[to->Subresource];
        // A negative point has already been cast to a huge number above, so its sign is tested on
        // the original value first. The rest makes sure that the whole rectangle fits at its new
        // place, since nothing is clipped.
        if ((destPoint != nullptr && (destPoint->x < 0 || destPoint->y < 0)) ||
            x + (region.Right - region.Left) > target.Width ||
            y + (region.Bottom - region.Top) > target.Height)
            return D3DERR_INVALIDCALL;
        // Copy takes the destination first and the source after it, as Stretch does.
        to->Storage->Exec->Copy(to->Storage->Storage, to->Subresource, x, y, 0, from->Storage->Storage,
                                from->Subresource, region);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::UpdateTexture(IDirect3DBaseTexture9* source, IDirect3DBaseTexture9* dest) {
    TraceCall call("UpdateTexture");
    call.Object(source).Object(dest);
    const HRESULT result = Checked(call, "UpdateTexture", false, [&] {
        Resource9* from = ResourceOf9(source);
        Resource9* to = ResourceOf9(dest);
        // Both must have the same kind, format and top-level size, so that equal level numbers
        // have equal sizes. The source may have more levels; its surplus ones are left alone.
        if (from == nullptr || to == nullptr || from->Pool() != D3DPOOL_SYSTEMMEM ||
            to->Pool() != D3DPOOL_DEFAULT || from->Format() != to->Format() ||
            from->Storage.Shape.Dimension != to->Storage.Shape.Dimension ||
            from->Storage.Shape.Width != to->Storage.Shape.Width ||
            from->Storage.Shape.Height != to->Storage.Shape.Height ||
            from->Storage.Shape.Depth != to->Storage.Shape.Depth ||
            from->Storage.Shape.MipLevels < to->Storage.Shape.MipLevels || to->Exec == nullptr)
            return D3DERR_INVALIDCALL;
        const UINT fromLevels = from->Storage.Shape.MipLevels, toLevels = to->Storage.Shape.MipLevels;
        // Each side is numbered with its own count of levels. With 3 levels in the destination and
        // 5 in the source, face 2 level 1 is subresource 7 there and 11 here; one shared count
        // would mix up the faces.
        for (UINT face = 0; face < to->Storage.Shape.ArraySize; ++face)
            for (UINT level = 0; level < toLevels; ++level)
                to->Exec->Copy(to->Storage, face * toLevels + level, 0, 0, 0, from->Storage,
                               face * fromLevels + level,
                               WholeRegion(from->Storage.Subresources[face * fromLevels + level]));
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* dest) {
    TraceCall call("GetRenderTargetData");
    call.Object(renderTarget).Object(dest);
    const HRESULT result = Checked(call, "GetRenderTargetData", false, [&] {
        auto* from = FrontAs<Surface9>(renderTarget);
        auto* to = FrontAs<Surface9>(dest);
        // Reads a target back into system memory. A multisampled one is refused, as this copy does
        // not resolve samples.
        if (from == nullptr || to == nullptr || !from->RenderTarget() ||
            from->Storage->Storage.Shape.SampleCount > 1 || to->Storage->Pool() != D3DPOOL_SYSTEMMEM ||
            from->Storage->Format() != to->Storage->Format() || to->Storage->Exec == nullptr)
            return D3DERR_INVALIDCALL;
        const SubresourceLayout& a = from->Storage->Storage.Subresources[from->Subresource];
        const SubresourceLayout& b = to->Storage->Storage.Subresources[to->Subresource];
        // There are no rectangles in this call, so the sizes must match exactly.
        if (a.Width != b.Width || a.Height != b.Height) return D3DERR_INVALIDCALL;
        to->Storage->Exec->Copy(to->Storage->Storage, to->Subresource, 0, 0, 0, from->Storage->Storage,
                                from->Subresource, WholeRegion(a));
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::StretchRect(IDirect3DSurface9* source, const RECT* sourceRect, IDirect3DSurface9* dest,
                             const RECT* destRect, D3DTEXTUREFILTERTYPE filter) {
    TraceCall call("StretchRect");
    call.Object(source);
    // The edges are spelled out only when the call tests true and a rectangle was given, which
    // spares the building of strings otherwise; a null rectangle is traced as a pointer.
    if (call && sourceRect != nullptr)
        call.Text("(" + std::to_string(sourceRect->left) + ", " + std::to_string(sourceRect->top) + ", " +
                  std::to_string(sourceRect->right) + ", " + std::to_string(sourceRect->bottom) + ")");
    else
        call.Data(sourceRect);
    call.Object(dest);
    if (call && destRect != nullptr)
        call.Text("(" + std::to_string(destRect->left) + ", " + std::to_string(destRect->top) + ", " +
                  std::to_string(destRect->right) + ", " + std::to_string(destRect->bottom) + ")");
    else
        call.Data(destRect);
    call.Int(filter);
    const HRESULT result = Checked(call, "StretchRect", false, [&] {
        auto* from = FrontAs<Surface9>(source);
        auto* to = FrontAs<Surface9>(dest);
        // Source and destination must differ, lie in the default pool and be both depth surfaces
        // or both not. The filter test relies on the order of the enum and lets none, point and
        // linear through.
        if (from == nullptr || to == nullptr || from == to || from->Storage->Pool() != D3DPOOL_DEFAULT ||
            to->Storage->Pool() != D3DPOOL_DEFAULT || to->DepthStencil() != from->DepthStencil() ||
            filter > D3DTEXF_LINEAR || to->Storage->Exec == nullptr)
            return D3DERR_INVALIDCALL;
        // The destination is a render target or a plain surface, never a texture level that is not one.
        if (to->Container != nullptr && !to->RenderTarget()) return D3DERR_INVALIDCALL;
        // The first is the source's region and the second the destination's. They may differ in
        // size, which is what the stretching is for, but each must lie inside its own surface.
        Region a, b;
        if (!RectInside(from->Storage->Storage.Subresources[from->Subresource], sourceRect, &a) ||
            !RectInside(to->Storage->Storage.Subresources[to->Subresource], destRect, &b))
            return D3DERR_INVALIDCALL;
        to->Storage->Exec->Stretch(to->Storage->Storage, to->Subresource, b, from->Storage->Storage,
                                   from->Subresource, a, filter);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::ColorFill(IDirect3DSurface9* surface, const RECT* rect, D3DCOLOR colour) {
    TraceCall call("ColorFill");
    call.Object(surface).Data(rect).Hex(colour);
    const HRESULT result = Checked(call, "ColorFill", false, [&] {
        auto* target = FrontAs<Surface9>(surface);
        // Accepts default-pool surfaces that are not depth surfaces; a texture's level passes only
        // if it is a render target. The format is tested here because Fill gets it by reference
        // below.
        if (target == nullptr || target->Storage->Pool() != D3DPOOL_DEFAULT || target->DepthStencil() ||
            (target->Container != nullptr && !target->RenderTarget()) || target->Storage->Exec == nullptr ||
            target->Storage->Storage.Format == nullptr)
            return D3DERR_INVALIDCALL;
        Region region;
        if (!RectInside(target->Storage->Storage.Subresources[target->Subresource], rect, &region))
            return D3DERR_INVALIDCALL;
        float rgba[4];
        FloatColour(colour, rgba);
        target->Storage->Exec->Fill(target->Storage->Storage, target->Subresource, region,
                                    *target->Storage->Storage.Format, rgba);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    TraceCall call("SetRenderTarget");
    call.Int(index).Object(surface);
    const HRESULT result = Checked(call, "SetRenderTarget", false, [&] {
        auto* target = FrontAs<Surface9>(surface);
        const DWORD slots = CurrentProfile().Caps9.NumSimultaneousRTs;
        // Two limits hold at once: the slots the state has and the number the profile allows. Slot
        // 0 must have a surface, while null empties a higher slot.
        if (index >= RenderTargetSlots9 || index >= slots || (index == 0 && target == nullptr) ||
            (target != nullptr && !target->RenderTarget()))
            return D3DERR_INVALIDCALL;
        Bind(State_.RenderTargets[index], surface);
        // Setting the main target sets the viewport back to all of it, so SetViewport has to come
        // after this call. The higher slots leave the viewport alone. The surface cannot be null
        // here, as that was refused above for slot 0.
        if (index == 0) {
            const SubresourceLayout& layout = target->Storage->Storage.Subresources[target->Subresource];
            State_.Viewport = D3DVIEWPORT9{0, 0, layout.Width, layout.Height, 0.0f, 1.0f};
        }
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    TraceCall call("SetDepthStencilSurface");
    call.Object(surface);
    const HRESULT result = Checked(call, "SetDepthStencilSurface", false, [&] {
        auto* target = FrontAs<Surface9>(surface);
        // Null is allowed and unbinds. A pointer that is given has to turn out to be a depth
        // surface of this front.
        if (surface != nullptr && (target == nullptr || !target->DepthStencil())) return D3DERR_INVALIDCALL;
        Bind(State_.DepthStencil, surface);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    TraceCall call("GetDepthStencilSurface");
    const HRESULT result = Checked(call, "GetDepthStencilSurface", false, [&] {
        if (surface == nullptr) return D3DERR_INVALIDCALL;
        *surface = State_.DepthStencil;
        // The caller's pointer has been set to null by then, and no reference is taken.
        if (*surface == nullptr) return D3DERR_NOTFOUND;
        // The binding keeps its own reference; this one is for the caller.
        FrontOf(*surface)->AddRefPublic();
        return D3D_OK;
    });
    call.Returns(result, SUCCEEDED(result) ? FrontOf(*surface) : nullptr);
    return result;
}

HRESULT Device9::BeginScene() {
    TraceCall call("BeginScene");
    const HRESULT result = Checked(call, "BeginScene", false, [&] {
        // A second BeginScene without an EndScene between them fails and leaves the open scene
        // open.
        if (InScene) return D3DERR_INVALIDCALL;
        InScene = true;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

// Closes the scene that RunDraw asks for and that Reset will not run in. It fails when none is
// open.
HRESULT Device9::EndScene() {
    TraceCall call("EndScene");
    const HRESULT result = Checked(call, "EndScene", false, [&] {
        if (!InScene) return D3DERR_INVALIDCALL;
        InScene = false;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR colour, float z,
                       DWORD stencil) {
    TraceCall call("Clear");
    call.Int(count).Data(rects).Hex(flags).Hex(colour).Real(z).Int(stencil);
    const HRESULT result = Checked(call, "Clear", false, [&] {
        auto* target = FrontAs<Surface9>(State_.RenderTargets[0]);
        auto* depth = FrontAs<Surface9>(State_.DepthStencil);
        // Tested before anything is filled, so a refused call has cleared nothing. A render target
        // is needed even to clear depth alone, and depth or stencil flags need a depth surface.
        if ((count > 0 && rects == nullptr) ||
            ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && depth == nullptr) || target == nullptr)
            return D3DERR_INVALIDCALL;
        const D3DVIEWPORT9& v = State_.Viewport;
        // The viewport as edges: X 100 and Width 200 become 100 and 300. It is the area cleared
        // when no rectangles are given, and the outer limit of those that are.
        const D3DRECT whole{static_cast<LONG>(v.X), static_cast<LONG>(v.Y), static_cast<LONG>(v.X + v.Width),
                            static_cast<LONG>(v.Y + v.Height)};
        float rgba[4];
        FloatColour(colour, rgba);
        // With a count of 0 the loop runs once, for the viewport itself.
        for (DWORD i = 0; i < (count > 0 ? count : 1); ++i) {
            const D3DRECT& r = count > 0 ? rects[i] : whole;
            // Cuts a rectangle to the viewport and to one surface. It is done for each surface on
            // its own because target and depth surface may differ in size. An x range of 50 to 400
            // with a viewport of 100 to 300 on a target 256 wide becomes 100 to 256.
            const auto clip = [&](Surface9* surface, Region* region) {
                const SubresourceLayout& layout =
                    surface->Storage->Storage.Subresources[surface->Subresource];
                const LONG left = std::max({r.x1, whole.x1, LONG{0}}),
                           top = std::max({r.y1, whole.y1, LONG{0}});
                const LONG right = std::min({r.x2, whole.x2, static_cast<LONG>(layout.Width)});
                const LONG bottom = std::min({r.y2, whole.y2, static_cast<LONG>(layout.Height)});
                *region = Region{static_cast<UINT>(left),  static_cast<UINT>(top),    0,
                                 static_cast<UINT>(right), static_cast<UINT>(bottom), 1};
                // False when nothing is left after the cut. The region has been written by then
                // and may be reversed, so it must not be used unless this is true.
                return left < right && top < bottom;
            };
            Region region;
            if ((flags & D3DCLEAR_TARGET) && target->Storage->Exec != nullptr &&
                target->Storage->Storage.Format && clip(target, &region))
                target->Storage->Exec->Fill(target->Storage->Storage, target->Subresource, region,
                                            *target->Storage->Storage.Format, rgba);
            // The depth surface is not null if one of these flags is set, as that was tested
            // before the loop. Depth and stencil go in one call with a switch for each, so
            // clearing one leaves the other's values standing.
            if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && depth->Storage->Exec != nullptr &&
                depth->Storage->Storage.Format && clip(depth, &region))
                depth->Storage->Exec->FillDepthStencil(
                    depth->Storage->Storage, depth->Subresource, region, *depth->Storage->Storage.Format,
                    (flags & D3DCLEAR_ZBUFFER) != 0, z, (flags & D3DCLEAR_STENCIL) != 0, stencil);
        }
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX* matrix) {
    TraceCall call("SetTransform");
    call.Int(state).Data(matrix);
    const HRESULT result = Checked(call, "SetTransform", false, [&] {
        if (matrix == nullptr) return D3DERR_INVALIDCALL;
        // Copied under its raw number, so the caller's matrix may change afterwards without effect
        // on the draws.
        State_.Transforms[state] = *matrix;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetViewport(const D3DVIEWPORT9* viewport) {
    TraceCall call("SetViewport");
    if (call && viewport != nullptr)
        call.Int(viewport->X)
            .Int(viewport->Y)
            .Int(viewport->Width)
            .Int(viewport->Height)
            .Real(viewport->MinZ)
            .Real(viewport->MaxZ);
    const HRESULT result = Checked(call, "SetViewport", false, [&] {
        auto* target = FrontAs<Surface9>(State_.RenderTargets[0]);
        if (viewport == nullptr || target == nullptr) return D3DERR_INVALIDCALL;
        const SubresourceLayout& layout = target->Storage->Storage.Subresources[target->Subresource];
        // The viewport has to lie within render target 0: on a target 1024 wide, X 800 with Width
        // 224 just fits and 225 does not. This is why a target must be bound.
        if (viewport->X + viewport->Width > layout.Width || viewport->Y + viewport->Height > layout.Height)
            return D3DERR_INVALIDCALL;
        State_.Viewport = *viewport;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetMaterial(const D3DMATERIAL9* material) {
    TraceCall call("SetMaterial");
    call.Data(material);
    const HRESULT result = Checked(call, "SetMaterial", false, [&] {
        if (material == nullptr) return D3DERR_INVALIDCALL;
        // Copied, so GetMaterial gives back these values and not later changes to the caller's
        // structure.
        State_.Material = *material;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::GetMaterial(D3DMATERIAL9* material) {
    TraceCall call("GetMaterial");
    const HRESULT result = Checked(call, "GetMaterial", false, [&] {
        if (material == nullptr) return D3DERR_INVALIDCALL;
        *material = State_.Material;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetLight(DWORD index, const D3DLIGHT9* light) {
    TraceCall call("SetLight");
    call.Int(index).Data(light);
    const HRESULT result = Checked(call, "SetLight", false, [&] {
        // Types outside 1 to 3 are refused. The index is not held to MaxActiveLights here: a light
        // may be described first and is checked when it is enabled.
        if (light == nullptr || light->Type < 1 || light->Type > 3) return D3DERR_INVALIDCALL;
        State_.Lights[index] = *light;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::LightEnable(DWORD index, BOOL enable) {
    TraceCall call("LightEnable");
    call.Int(index).Int(enable);
    const HRESULT result = Checked(call, "LightEnable", false, [&] {
        // Only enabling is limited. With 8 active lights index 8 cannot be switched on, but
        // switching it off is accepted.
        if (index >= CurrentProfile().Caps9.MaxActiveLights && enable) return D3DERR_INVALIDCALL;
        State_.LightEnabled[index] = enable;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    TraceCall call("SetRenderState");
    call.Int(state).Hex(value);
    const HRESULT result = Checked(call, "SetRenderState", false, [&] {
        // The state numbers index the table directly, so this bound is what keeps the write inside
        // it. The values themselves are not looked at.
        if (state >= 256) return D3DERR_INVALIDCALL;
        State_.RenderStates[state] = value;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetTexture(DWORD stage, IDirect3DBaseTexture9* texture) {
    TraceCall call("SetTexture");
    call.Int(stage).Object(texture);
    const HRESULT result = Checked(call, "SetTexture", false, [&] {
        const int slot = SamplerSlot(stage);
        Resource9* resource = ResourceOf9(texture);
        // Textures in system memory or the scratch pool cannot be sampled and are refused, as is a
        // pointer behind which no resource is found. Null is allowed and empties the slot.
        if (slot < 0 ||
            (texture != nullptr && (resource == nullptr || resource->Pool() == D3DPOOL_SYSTEMMEM ||
                                    resource->Pool() == D3DPOOL_SCRATCH)))
            return D3DERR_INVALIDCALL;
        Bind(State_.Textures[slot], texture);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    TraceCall call("SetTextureStageState");
    call.Int(stage).Int(type).Hex(value);
    const HRESULT result = Checked(call, "SetTextureStageState", false, [&] {
        // Types run from 1 to 32 and are used as they are, so a row needs 33 entries and entry 0
        // is not written here.
        if (stage >= StageSlots9 || type == 0 || type > 32) return D3DERR_INVALIDCALL;
        State_.StageStates[stage][type] = value;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    TraceCall call("SetSamplerState");
    call.Int(sampler).Int(type).Hex(value);
    const HRESULT result = Checked(call, "SetSamplerState", false, [&] {
        const int slot = SamplerSlot(sampler);
        // Types run from 1 to 13. The sampler number has been packed by SamplerSlot, the same way
        // as for SetTexture, so sampler 257 is row 17 and its states and texture share one slot
        // number.
        if (slot < 0 || type == 0 || type > 13) return D3DERR_INVALIDCALL;
        State_.SamplerStates[slot][type] = value;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetScissorRect(const RECT* rect) {
    TraceCall call("SetScissorRect");
    if (call && rect != nullptr) call.Int(rect->left).Int(rect->top).Int(rect->right).Int(rect->bottom);
    const HRESULT result = Checked(call, "SetScissorRect", false, [&] {
        if (rect == nullptr) return D3DERR_INVALIDCALL;
        // Copied as given. A null rectangle is an error here and does not stand for the whole
        // target as it does in the copies.
        State_.Scissor = *rect;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

// The common end of the three draws: it makes the checks they share, completes the draw and hands
// it to the executor. A draw whose own arguments are wrong arrives with PrimitiveCount 0 and is
// refused here, so that fault, trace and result stay in one place.
HRESULT Device9::RunDraw(TraceCall& call, const char* method, DrawCall& draw) {
    const HRESULT result = Checked(call, method, false, [&] {
        // Drawing happens inside a scene, on a device with a render target.
        if (!InScene || State_.RenderTargets[0] == nullptr || draw.PrimitiveCount == 0)
            return D3DERR_INVALIDCALL;
        draw.Api = 9;
        // Points at the live state and is no copy, so the executor must take what it needs before
        // the next call of the device changes it.
        draw.State9 = &State_;
        // Without an executor the checks still run and a valid draw succeeds without drawing.
        if (Exec != nullptr) Exec->Draw(draw);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT primitiveCount, const void* vertices,
                                 UINT stride) {
    TraceCall call("DrawPrimitiveUP");
    call.Int(type).Int(primitiveCount).Data(vertices).Int(stride);
    DrawCall draw;
    draw.Topology = type;
    // Missing vertices or a zero stride are passed on as 0 primitives, which RunDraw turns into
    // D3DERR_INVALIDCALL.
    draw.PrimitiveCount = vertices != nullptr && stride > 0 ? primitiveCount : 0;
    draw.Count = VerticesOf(type, primitiveCount);
    draw.UserVertices = vertices;
    draw.UserStride = stride;
    const HRESULT result = RunDraw(call, "DrawPrimitiveUP", draw);
    // A draw from the caller's memory leaves stream 0 unbound, as on the platform.
    if (SUCCEEDED(result)) {
        Bind(State_.Streams[0].Buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
        // Offset and stride are cleared with the buffer. This follows the draw because the
        // executor reads the same state, and a failed draw leaves the stream as it was.
        State_.Streams[0].Offset = State_.Streams[0].Stride = 0;
    }
    return result;
}

HRESULT Device9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT vertexCount,
                                      UINT startIndex, UINT primitiveCount) {
    TraceCall call("DrawIndexedPrimitive");
    call.Int(type).Int(baseVertex).Int(minIndex).Int(vertexCount).Int(startIndex).Int(primitiveCount);
    DrawCall draw;
    draw.Topology = type;
    draw.Indexed = true;
    // An indexed draw needs an index buffer and a buffer on stream 0; if either is missing, the 0
    // makes RunDraw refuse it.
    draw.PrimitiveCount =
        State_.Indices != nullptr && State_.Streams[0].Buffer != nullptr ? primitiveCount : 0;
    // A count of indices here, not of vertices: 10 triangles of a list read 30 indices from
    // startIndex on.
    draw.Count = VerticesOf(type, primitiveCount);
    draw.Start = startIndex;
    // Added to each index and signed, so it may be negative. MinIndex and VertexCount tell the
    // range of vertices the indices stay in, counted before this is added.
    draw.BaseVertex = baseVertex;
    draw.MinIndex = minIndex;
    draw.VertexCount = vertexCount;
    return RunDraw(call, "DrawIndexedPrimitive", draw);
}

HRESULT Device9::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT vertexCount,
                                        UINT primitiveCount, const void* indices, D3DFORMAT indexFormat,
                                        const void* vertices, UINT stride) {
    TraceCall call("DrawIndexedPrimitiveUP");
    call.Int(type)
        .Int(minIndex)
        .Int(vertexCount)
        .Int(primitiveCount)
        .Data(indices)
        .Text(DescribeFormat9(indexFormat))
        .Data(vertices)
        .Int(stride);
    DrawCall draw;
    draw.Topology = type;
    draw.Indexed = true;
    // Both arrays must be given, and the index format has to be one of the two known, since it
    // decides how wide each index in the caller's memory is.
    const bool given = indices != nullptr && vertices != nullptr && stride > 0 &&
                       (indexFormat == D3DFMT_INDEX16 || indexFormat == D3DFMT_INDEX32);
    draw.PrimitiveCount = given ? primitiveCount : 0;
    draw.Count = VerticesOf(type, primitiveCount);
    draw.UserVertices = vertices;
    draw.UserStride = stride;
    draw.UserIndices = indices;
    draw.UserIndexFormat = indexFormat;
    draw.MinIndex = minIndex;
    draw.VertexCount = vertexCount;
    const HRESULT result = RunDraw(call, "DrawIndexedPrimitiveUP", draw);
    if (SUCCEEDED(result)) {
        Bind(State_.Streams[0].Buffer, static_cast<IDirect3DVertexBuffer9*>(nullptr));
        State_.Streams[0].Offset = State_.Streams[0].Stride = 0;
        // This draw took its indices from the caller as well, so the index buffer is unbound along
        // with stream 0. The next DrawIndexedPrimitive needs both set again.
        Bind(State_.Indices, static_cast<IDirect3DIndexBuffer9*>(nullptr));
    }
    return result;
}

HRESULT Device9::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                         IDirect3DVertexDeclaration9** declaration) {
    TraceCall call("CreateVertexDeclaration");
    std::vector<D3DVERTEXELEMENT9> list;
    bool ended = false;
    // Copies up to and with the end mark and stops after 65 entries, that is 64 elements and the
    // mark, so a list without a mark is not followed without end. A null pointer leaves the list
    // empty.
    for (int i = 0; elements != nullptr && i <= 64 && !ended; ++i) {
        list.push_back(elements[i]);
        ended = elements[i].Stream == 0xFF;
    }
    call.Int(static_cast<std::int64_t>(list.size()));
    // A list that did not end is invalid, and so is a null one, since the loop then never set the
    // flag.
    return Create9(call, "CreateVertexDeclaration", ended, declaration, nullptr, [&] {
        auto* object = new VertexDeclaration9(ObjectType::VertexDeclaration9, this, list);
        // The executor learns of the declaration only once it exists; a refused creation is not
        // reported to it.
        if (Exec != nullptr) Exec->ObjectCreated(*object);
        return object;
    });
}

HRESULT Device9::SetVertexDeclaration(IDirect3DVertexDeclaration9* declaration) {
    TraceCall call("SetVertexDeclaration");
    call.Object(declaration);
    const HRESULT result = Checked(call, "SetVertexDeclaration", false, [&] {
        Bind(State_.Declaration, declaration);
        // Declaration and vertex format code describe the same thing, and the last one set counts.
        // Null unbinds the declaration without touching the code.
        if (declaration != nullptr) State_.Fvf = 0;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetFVF(DWORD fvf) {
    TraceCall call("SetFVF");
    call.Hex(fvf);
    const HRESULT result = Checked(call, "SetFVF", false, [&] {
        State_.Fvf = fvf;
        // The counterpart of SetVertexDeclaration: a code in use drives out the declaration, while
        // 0 leaves it bound.
        if (fvf != 0) Bind(State_.Declaration, static_cast<IDirect3DVertexDeclaration9*>(nullptr));
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::CreateVertexShader(const DWORD* function, IDirect3DVertexShader9** shader) {
    TraceCall call("CreateVertexShader");
    call.Data(function);
    // Empty for null, for code that is no descriptor and for a descriptor of another stage; the
    // creation then fails with D3DERR_INVALIDCALL.
    std::vector<DWORD> tokens = ShaderTokens(function, ShaderStage::Vertex);
    // Worked out before the tokens are moved into the shader, as the vector is not to be relied on
    // afterwards.
    const bool valid = !tokens.empty();
    return Create9(call, "CreateVertexShader", valid, shader, nullptr, [&] {
        // The tokens are captured by reference and moved out. That is sound because Create9 calls
        // the function at most once, and before this method returns.
        auto* object = new VertexShader9(ObjectType::VertexShader9, this, std::move(tokens));
        if (Exec != nullptr) Exec->ObjectCreated(*object);
        return object;
    });
}

HRESULT Device9::CreatePixelShader(const DWORD* function, IDirect3DPixelShader9** shader) {
    TraceCall call("CreatePixelShader");
    call.Data(function);
    // The stage is what differs from CreateVertexShader: vertex shader code comes back empty here.
    std::vector<DWORD> tokens = ShaderTokens(function, ShaderStage::Pixel);
    const bool valid = !tokens.empty();
    return Create9(call, "CreatePixelShader", valid, shader, nullptr, [&] {
        auto* object = new PixelShader9(ObjectType::PixelShader9, this, std::move(tokens));
        if (Exec != nullptr) Exec->ObjectCreated(*object);
        return object;
    });
}

HRESULT Device9::SetVertexShader(IDirect3DVertexShader9* shader) {
    TraceCall call("SetVertexShader");
    call.Object(shader);
    const HRESULT result = Checked(call, "SetVertexShader", false, [&] {
        // Null is accepted and empties the slot. The binding holds a reference, so the caller may
        // release the shader while it is in use.
        Bind(State_.VertexShader, shader);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetPixelShader(IDirect3DPixelShader9* shader) {
    TraceCall call("SetPixelShader");
    call.Object(shader);
    const HRESULT result = Checked(call, "SetPixelShader", false, [&] {
        // Independent of the vertex shader: the two are bound separately, and nothing here checks
        // that they fit together.
        Bind(State_.PixelShader, shader);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

namespace {

// Stores whole registers of Width values each. The table's size is taken from its type, so a
// changed array in the state moves the check along with it.
template <class T, std::size_t Rows, std::size_t Width>
HRESULT StoreConstants(T (&table)[Rows][Width], UINT start, const T* data, UINT count) {
    // The start is tested first, so that Rows - start cannot wrap below zero; start + count could
    // overflow and pass. With 256 rows, start 250 takes 6 registers and refuses 7. A count of 0
    // passes and writes nothing, even at start 256.
    if (data == nullptr || start > Rows || count > Rows - start) return D3DERR_INVALIDCALL;
    std::memcpy(table[start], data, sizeof(T) * Width * count);
    return D3D_OK;
}

// The overload for boolean registers, which hold one BOOL each and not a row of values. The
// compiler picks it by the single dimension of the table.
template <std::size_t Rows>
HRESULT StoreConstants(BOOL (&table)[Rows], UINT start, const BOOL* data, UINT count) {
    if (data == nullptr || start > Rows || count > Rows - start) return D3DERR_INVALIDCALL;
    std::memcpy(table + start, data, sizeof(BOOL) * count);
    return D3D_OK;
}

} // namespace

// One body for the six setters. Method gives the function's name as well as, through #Method, the
// text for trace and fault, so the two cannot drift apart. Table is the member of State_ written
// to and Type the element type, which must match it.
#define ZOLK_D3D9_CONSTANTS(Method, Table, Type)                                                             \
    HRESULT Device9::Method(UINT start, const Type* data, UINT count) {                                      \
        TraceCall call(#Method);                                                                             \
        call.Int(start).Data(data).Int(count);                                                               \
        const HRESULT result =                                                                               \
            Checked(call, #Method, false, [&] { return StoreConstants(State_.Table, start, data, count); }); \
        call.Returns(result);                                                                                \
        return result;                                                                                       \
    }
// The vertex and pixel tables are separate: setting a register for one stage leaves the other
// stage's register of the same number as it was.
ZOLK_D3D9_CONSTANTS(SetVertexShaderConstantF, VSConstantsF, float)
ZOLK_D3D9_CONSTANTS(SetVertexShaderConstantI, VSConstantsI, int)
ZOLK_D3D9_CONSTANTS(SetVertexShaderConstantB, VSConstantsB, BOOL)
ZOLK_D3D9_CONSTANTS(SetPixelShaderConstantF, PSConstantsF, float)
ZOLK_D3D9_CONSTANTS(SetPixelShaderConstantI, PSConstantsI, int)
ZOLK_D3D9_CONSTANTS(SetPixelShaderConstantB, PSConstantsB, BOOL)
#undef ZOLK_D3D9_CONSTANTS

HRESULT Device9::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    TraceCall call("SetStreamSource");
    call.Int(stream).Object(buffer).Int(offset).Int(stride);
    const HRESULT result = Checked(call, "SetStreamSource", false, [&] {
        // Tested before the bind, so a refused stream number leaves the bindings unchanged.
        if (stream >= StreamSlots9) return D3DERR_INVALIDCALL;
        Bind(State_.Streams[stream].Buffer, buffer);
        // Offset and stride are stored whatever the buffer is, null included; DrawIndexedPrimitive
        // decides by the buffer of stream 0 alone.
        State_.Streams[stream].Offset = offset;
        State_.Streams[stream].Stride = stride;
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetIndices(IDirect3DIndexBuffer9* buffer) {
    TraceCall call("SetIndices");
    call.Object(buffer);
    const HRESULT result = Checked(call, "SetIndices", false, [&] {
        // Null unbinds, after which DrawIndexedPrimitive fails until a buffer is set again.
        Bind(State_.Indices, buffer);
        return D3D_OK;
    });
    call.Returns(result);
    return result;
}

HRESULT Device9::SetMaximumFrameLatency(UINT maxLatency) {
    TraceCall call("SetMaximumFrameLatency");
    call.Int(maxLatency);
    // The number is checked and not kept: 20 is accepted, 21 is refused, and presenting is not
    // changed by it.
    const HRESULT result = Checked(call, "SetMaximumFrameLatency", false,
                                   [&] { return maxLatency > 20 ? D3DERR_INVALIDCALL : D3D_OK; });
    call.Returns(result);
    return result;
}

} // namespace Win32::D3D

namespace Win32::D3D::Testing {

void LoseDevices9(bool postToWindows) {
    // The D3D:: is needed: without it the name would find this very function and call it without
    // end.
    D3D::LoseDevices9(postToWindows);
}

} // namespace Win32::D3D::Testing
