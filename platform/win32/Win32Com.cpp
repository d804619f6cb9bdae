// CoCreateInstance over the stand-in COM classes, listed once here as data.
#include "platform/win32/Win32Com.h"

#include "platform/audio/DirectSound.h"
#include "platform/audio/Wasapi.h"
#include "platform/d3d/DirectDraw.h"
#include "platform/directshow/DirectShowFilters.h"
#include "platform/input/InputDevices.h"

#include <cstring>

namespace Win32 {

namespace {

// CoCreateInstance scans these rows from the top, so a class becomes creatable by adding its row
// here.
const ComClassEntry ComClasses[] = {
    {&CLSID_DirectInput8, &CreateDirectInput8Object},
    {&CLSID_DirectSound, &CreateDirectSoundObject},
    {&CLSID_MMDeviceEnumerator, &CreateDeviceEnumeratorObject},
    {&CLSID_FilterGraph, &CreateFilterGraphObject},
    {&CLSID_NullRenderer, &CreateNullRendererObject},
    // Registered only while a device executor is selected.
    {&CLSID_DirectDraw7, &CreateDirectDrawObject},
};

} // namespace

// Data4 is a plain byte array without padding, so memcmp may compare it whole.
bool IsEqualGUID(REFGUID a, REFGUID b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
    // This test must come before the write through the pointer; the refusals after it then leave
    // the caller a null object.
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // CLSCTX_ALL (0x17) contains this bit, so it passes as well.
    if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
    for (const ComClassEntry& entry : ComClasses)
        if (IsEqualGUID(*entry.Clsid, clsid)) return entry.Create(iid, object);
    // No row matched the class id.
    return REGDB_E_CLASSNOTREG;
}

} // namespace Win32
