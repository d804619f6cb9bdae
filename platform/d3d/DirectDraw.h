// Our own declaration of the DirectDraw 7 object, used only to wait for the
// vertical blank. It is a COM class (CLSID_DirectDraw7) made by CoCreateInstance;
// the class is registered only while a device executor is selected (D3DFront.h).
// The wait blocks until the next multiple of the display's refresh period on the
// front's clock (60 Hz without a display); ZOLK_UNPACED=1 makes it return at once.
#pragma once

#include "platform/d3d/D3DCommon.h"

namespace Win32 {

constexpr DWORD DDWAITVB_BLOCKBEGIN = 0x1;
constexpr DWORD DDSCL_NORMAL = 0x8;

extern const CLSID CLSID_DirectDraw7;
extern const IID IID_IDirectDraw7;

struct IDirectDraw7 : IUnknown {
    // driverGuid null: the display the desktop is on. DDERR_... on a second call.
    virtual HRESULT Initialize(GUID* driverGuid) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) = 0;
};

// The class factory of the COM class table (Win32Com.cpp).
HRESULT CreateDirectDrawObject(REFIID iid, void** object);

} // namespace Win32
