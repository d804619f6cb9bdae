// The profile checks that the Direct3D 9 device and the Direct3D 9 object share, and the lock of
// the live devices.
#pragma once

#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3DProfile.h"

#include <mutex>

namespace Win32::D3D {

// Guards Device9::LiveDevices.
std::mutex& LiveDevicesMutex();
// The profile's support of a Direct3D 9 format; null for a format it does not know.
const D3D9FormatSupport* Support(UINT format);
// Whether the profile offers the multisample type and quality for the format.
bool SampleSupported(D3DFORMAT format, D3DMULTISAMPLE_TYPE type, DWORD quality);

} // namespace Win32::D3D
