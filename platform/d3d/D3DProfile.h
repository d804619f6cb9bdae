// What the stand-ins report about the machine: the libraries and entry points
// that exist, the adapters with their outputs, the feature level, the format
// support of Direct3D 11 and Direct3D 9, multisampling, and the Direct3D 9
// object's capabilities. Tests change a copy and install it (D3DTesting.h);
// Full() is a capable machine with one adapter and one 1920 x 1080 output.
#pragma once

#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3D9.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Win32::D3D {

struct OutputProfile {
    std::u16string DeviceName;
    RECT DesktopCoordinates;
    BOOL AttachedToDesktop = TRUE;
};

struct AdapterProfile {
    std::u16string Description;
    std::uint64_t DedicatedVideoMemory = 0;
    UINT VendorId = 0;
    UINT DeviceId = 0;
    std::vector<OutputProfile> Outputs;
};

// Support of one Direct3D 9 format, per use.
struct D3D9FormatSupport {
    bool Texture = false;
    bool RenderTarget = false;
    bool DepthStencil = false;
    bool VertexTexture = false;
    bool Surface = false;
};

struct DeviceProfile {
    // Libraries and entry points.
    bool HasD3D11 = true;
    bool HasDxgi = true;
    bool HasD3D9 = true;
    bool HasCreateDXGIFactory = true;
    bool HasCreateDXGIFactory1 = true;
    bool HasCreateDXGIFactory2 = true;
    bool HasDirect3DCreate9Ex = true;
    // Interfaces that queries find.
    bool HasFactory6 = true;
    int AdapterInterfaceLevel = 4; // IDXGIAdapter1 ... IDXGIAdapterN answer, 0 to 4
    bool HasDxgiDevice1 = true;

    std::vector<AdapterProfile> Adapters;
    // The highest level a device can be made at.
    D3D_FEATURE_LEVEL FeatureLevel = D3D_FEATURE_LEVEL_11_1;
    // Direct3D 11 CheckFormatSupport answers; a format missing here fails the query.
    std::map<UINT, UINT> FormatSupport11;
    // Quality levels by (format, sample count) of either interface; count 1 always has 1.
    std::map<std::pair<UINT, UINT>, UINT> SampleQuality;

    // Direct3D 9.
    bool D3D9ExDeviceWorks = true;
    D3DCAPS9 Caps9{};
    D3DDISPLAYMODE DesktopMode9{1920, 1080, 60, D3DFMT_X8R8G8B8};
    std::map<UINT, UINT> ModeCount9; // display modes per format
    std::map<UINT, D3D9FormatSupport> Formats9;

    static DeviceProfile Full();

    // Format-support edits of tests.
    void DropFormat11(UINT format) { FormatSupport11.erase(format); }
    void DropFormat9(UINT format) { Formats9.erase(format); }
};

const DeviceProfile& CurrentProfile();
// The description of an adapter of the profile: what the executor in use draws on (the GL executor's
// renderer), else the profile's own (the recording executor draws nothing).
std::u16string AdapterDescription(const AdapterProfile& adapter);

} // namespace Win32::D3D
