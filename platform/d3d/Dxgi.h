// Our own declarations of the DXGI interfaces the Direct3D 11 back end calls:
// factories, adapters, outputs, swap chains and the device's DXGI interface,
// with the real format and result codes (logs and cache keys depend on them).
// "dxgi.dll" is a stand-in library of ours exporting the three factory entry
// points; it is present only while a device executor is selected (D3DFront.h).
#pragma once

#include "platform/d3d/D3DCommon.h"

namespace Win32 {

// Declares the constants, descriptions and abstract interfaces through which a caller reaches the
// display. A caller gets a factory from an entry point, lists adapters and their outputs from it,
// and gives it a device and a window to get a swap chain, whose buffer 0 is then drawn to and
// presented. Descriptions are plain structs filled by the caller when creating and by the object
// in GetDesc. The enumerators leave gaps because each carries its explicit platform value, so an
// added one needs its own number too.
enum DXGI_FORMAT : UINT {
    DXGI_FORMAT_UNKNOWN = 0,
    DXGI_FORMAT_R32G32B32A32_TYPELESS = 1,
    DXGI_FORMAT_R32G32B32A32_FLOAT = 2,
    DXGI_FORMAT_R32G32B32A32_UINT = 3,
    DXGI_FORMAT_R32G32B32_FLOAT = 6,
    DXGI_FORMAT_R16G16B16A16_TYPELESS = 9,
    DXGI_FORMAT_R16G16B16A16_FLOAT = 10,
    DXGI_FORMAT_R16G16B16A16_UNORM = 11,
    DXGI_FORMAT_R32G32_FLOAT = 16,
    DXGI_FORMAT_R8G8B8A8_TYPELESS = 27,
    DXGI_FORMAT_R8G8B8A8_UNORM = 28,
    DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29,
    DXGI_FORMAT_R8G8B8A8_UINT = 30,
    DXGI_FORMAT_R16G16_FLOAT = 34,
    DXGI_FORMAT_R16G16_UNORM = 35,
    DXGI_FORMAT_R32_TYPELESS = 39,
    DXGI_FORMAT_D32_FLOAT = 40,
    DXGI_FORMAT_R32_FLOAT = 41,
    DXGI_FORMAT_R32_UINT = 42,
    DXGI_FORMAT_R24G8_TYPELESS = 44,
    DXGI_FORMAT_D24_UNORM_S8_UINT = 45,
    DXGI_FORMAT_R24_UNORM_X8_TYPELESS = 46,
    DXGI_FORMAT_R8G8_UNORM = 49,
    DXGI_FORMAT_R16_TYPELESS = 53,
    DXGI_FORMAT_R16_FLOAT = 54,
    DXGI_FORMAT_D16_UNORM = 55,
    DXGI_FORMAT_R16_UNORM = 56,
    DXGI_FORMAT_R16_UINT = 57,
    DXGI_FORMAT_R8_UNORM = 61,
    DXGI_FORMAT_A8_UNORM = 65,
    DXGI_FORMAT_BC1_UNORM = 71,
    DXGI_FORMAT_BC2_UNORM = 74,
    DXGI_FORMAT_BC3_UNORM = 77,
    DXGI_FORMAT_B5G6R5_UNORM = 85,
    DXGI_FORMAT_B5G5R5A1_UNORM = 86,
    DXGI_FORMAT_B8G8R8A8_UNORM = 87,
    DXGI_FORMAT_B8G8R8X8_UNORM = 88,
    DXGI_FORMAT_B8G8R8A8_TYPELESS = 90,
    DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91,
    DXGI_FORMAT_BC7_UNORM = 98,
    DXGI_FORMAT_BC7_UNORM_SRGB = 99,
    DXGI_FORMAT_B4G4R4A4_UNORM = 115,
};

// HIGH_PERFORMANCE must stay the largest value: EnumAdapterByGpuPreference rejects whatever lies
// above it.
enum DXGI_GPU_PREFERENCE : UINT {
    DXGI_GPU_PREFERENCE_UNSPECIFIED = 0,
    DXGI_GPU_PREFERENCE_MINIMUM_POWER = 1,
    DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE = 2,
};

// The first two effects copy the back buffer and may be multisampled; the two flip effects may
// not, and MakeSwapChain refuses them with more than one sample.
enum DXGI_SWAP_EFFECT : UINT {
    DXGI_SWAP_EFFECT_DISCARD = 0,
    DXGI_SWAP_EFFECT_SEQUENTIAL = 1,
    DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3,
    DXGI_SWAP_EFFECT_FLIP_DISCARD = 4,
};

enum DXGI_SCALING : UINT {
    DXGI_SCALING_STRETCH = 0,
    DXGI_SCALING_NONE = 1,
};

enum DXGI_ALPHA_MODE : UINT {
    DXGI_ALPHA_MODE_UNSPECIFIED = 0,
    DXGI_ALPHA_MODE_IGNORE = 3,
};

using DXGI_USAGE = UINT;
// A swap chain asked for with this usage gets a back buffer that shaders can also read.
constexpr DXGI_USAGE DXGI_USAGE_SHADER_INPUT = 0x10;
constexpr DXGI_USAGE DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
// Bits for MakeWindowAssociation, which may be combined: both together are 0x3.
constexpr UINT DXGI_MWA_NO_WINDOW_CHANGES = 0x1;
constexpr UINT DXGI_MWA_NO_ALT_ENTER = 0x2;
// Present with this bit checks the call and shows nothing.
constexpr UINT DXGI_PRESENT_TEST = 0x1;
constexpr UINT DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 0x2;

// A rate as a fraction, so that uneven ones stay exact: 60000 / 1001 is about 59.94 Hz.
struct DXGI_RATIONAL {
    UINT Numerator;
    UINT Denominator;
};

// Count 1 means no multisampling. Count 0 is not valid, so a zeroed description must have it set
// before a swap chain is made.
struct DXGI_SAMPLE_DESC {
    UINT Count;
    UINT Quality;
};

struct DXGI_MODE_DESC {
    // If either side is 0 when a swap chain is made, both are taken from the window's client area.
    UINT Width;
    UINT Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    UINT ScanlineOrdering;
    UINT Scaling;
};

struct DXGI_ADAPTER_DESC {
    // Room for 127 characters and the terminating zero.
    WCHAR Description[128];
    UINT VendorId;
    UINT DeviceId;
    UINT SubSysId;
    UINT Revision;
    SIZE_T DedicatedVideoMemory;
    SIZE_T DedicatedSystemMemory;
    SIZE_T SharedSystemMemory;
    LUID AdapterLuid;
};

struct DXGI_OUTPUT_DESC {
    // Room for 31 characters and the terminating zero.
    WCHAR DeviceName[32];
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop;
    UINT Rotation;
    HMONITOR Monitor;
};

struct DXGI_SWAP_CHAIN_DESC {
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    UINT BufferCount;
    HWND OutputWindow;
    // On creation this chooses the starting state; in GetDesc it reports the current one, which
    // SetFullscreenState may have changed since.
    BOOL Windowed;
    DXGI_SWAP_EFFECT SwapEffect;
    UINT Flags;
};

// Unlike the older description, this one has neither window nor windowed flag:
// CreateSwapChainForHwnd takes the window as an argument and the flag from the full-screen
// description.
struct DXGI_SWAP_CHAIN_DESC1 {
    UINT Width;
    UINT Height;
    DXGI_FORMAT Format;
    BOOL Stereo;
    DXGI_SAMPLE_DESC SampleDesc;
    DXGI_USAGE BufferUsage;
    UINT BufferCount;
    DXGI_SCALING Scaling;
    DXGI_SWAP_EFFECT SwapEffect;
    DXGI_ALPHA_MODE AlphaMode;
    UINT Flags;
};

// Passing no such description at all asks for a windowed swap chain.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC {
    DXGI_RATIONAL RefreshRate;
    UINT ScanlineOrdering;
    UINT Scaling;
    BOOL Windowed;
};

extern const IID IID_IDXGIFactory;
extern const IID IID_IDXGIFactory1;
extern const IID IID_IDXGIFactory2;
extern const IID IID_IDXGIFactory6;
extern const IID IID_IDXGIAdapter;
extern const IID IID_IDXGIAdapter1;
extern const IID IID_IDXGIAdapter2;
extern const IID IID_IDXGIAdapter3;
extern const IID IID_IDXGIAdapter4;
extern const IID IID_IDXGIOutput;
extern const IID IID_IDXGISwapChain;
extern const IID IID_IDXGISwapChain1;
extern const IID IID_IDXGIDevice1;

struct IDXGIOutput : IUnknown {
    virtual HRESULT GetDesc(DXGI_OUTPUT_DESC* desc) = 0;
    // Blocks until the output's next vertical blank.
    virtual HRESULT WaitForVBlank() = 0;
};

// Callers list outputs by counting up from 0 until the call fails. Each success hands over a
// reference that the caller releases.
struct IDXGIAdapter : IUnknown {
    // DXGI_ERROR_NOT_FOUND past the last output.
    virtual HRESULT EnumOutputs(UINT output, IDXGIOutput** out) = 0;
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};
// Later adapter interfaces: the back end only asks for them.
struct IDXGIAdapter1 : IDXGIAdapter {};
struct IDXGIAdapter2 : IDXGIAdapter1 {};
struct IDXGIAdapter3 : IDXGIAdapter2 {};
// The adapter object implements this last interface of the chain, so one object can answer for the
// earlier ones too.
struct IDXGIAdapter4 : IDXGIAdapter3 {};

struct IDXGISwapChain : IUnknown {
    // Intervals 0 to 4 are accepted; a larger one gives DXGI_ERROR_INVALID_CALL.
    virtual HRESULT Present(UINT syncInterval, UINT flags) = 0;
    // Buffer 0 is the back buffer; riid is IID_ID3D11Texture2D.
    virtual HRESULT GetBuffer(UINT buffer, REFIID riid, void** surface) = 0;
    virtual HRESULT SetFullscreenState(BOOL fullscreen, IDXGIOutput* target) = 0;
    virtual HRESULT GetDesc(DXGI_SWAP_CHAIN_DESC* desc) = 0;
    // DXGI_ERROR_INVALID_CALL while a buffer is still referenced by the caller.
    virtual HRESULT ResizeBuffers(UINT bufferCount, UINT width, UINT height, DXGI_FORMAT format,
                                  UINT flags) = 0;
    // Returns a reference that the caller releases.
    virtual HRESULT GetContainingOutput(IDXGIOutput** output) = 0;
};
struct IDXGISwapChain1 : IDXGISwapChain {};

struct IDXGIFactory : IUnknown {
    // DXGI_ERROR_NOT_FOUND past the last adapter.
    virtual HRESULT EnumAdapters(UINT adapter, IDXGIAdapter** out) = 0;
    virtual HRESULT MakeWindowAssociation(HWND window, UINT flags) = 0;
    // The description is read, not written back. A caller who asked for 0 x 0 learns the real size
    // from the swap chain's GetDesc.
    virtual HRESULT CreateSwapChain(IUnknown* device, DXGI_SWAP_CHAIN_DESC* desc,
                                    IDXGISwapChain** swapChain) = 0;
};
struct IDXGIFactory1 : IDXGIFactory {};
struct IDXGIFactory2 : IDXGIFactory1 {
    virtual HRESULT CreateSwapChainForHwnd(IUnknown* device, HWND window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                           const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                           IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
};
// Reached through QueryInterface on a factory, and only while the profile's HasFactory6 is set;
// the entry points below answer for the plain factory, 1 and 2.
struct IDXGIFactory6 : IDXGIFactory2 {
    virtual HRESULT EnumAdapterByGpuPreference(UINT adapter, DXGI_GPU_PREFERENCE preference, REFIID riid,
                                               void** out) = 0;
};

struct IDXGIDevice1 : IUnknown {
    virtual HRESULT SetMaximumFrameLatency(UINT maxLatency) = 0;
};

// The entry points of "dxgi.dll".
HRESULT CreateDXGIFactory(REFIID riid, void** factory);
HRESULT CreateDXGIFactory1(REFIID riid, void** factory);
HRESULT CreateDXGIFactory2(UINT flags, REFIID riid, void** factory);

} // namespace Win32
