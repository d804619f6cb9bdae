// The DirectDraw 7 object: Initialize, SetCooperativeLevel and the
// vertical-blank wait, which blocks until the next multiple of the display's
// refresh period on the front's clock.
#include "platform/d3d/DirectDraw.h"

#include "platform/d3d/D3DFront.h"
#include "platform/d3d/D3DGuids.h"

namespace Win32::D3D {

namespace {

// A DirectDraw 7 object whose one lasting effect is to block until the next vertical blank.
// Initialize has to succeed before the other two methods do anything but fail. Each method opens a
// trace entry, asks for an injected fault and runs its own checks only while the result is still a
// success, so an injected code is what the caller sees.
constexpr const char* Name = "IDirectDraw7";

class DirectDraw7 final : public ComObject<IDirectDraw7> {
public:
    DirectDraw7() : ComObject(ObjectType::DirectDraw7) {}
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return AnswerQuery(this, Name, iid, object, {{&IID_IDirectDraw7, static_cast<IDirectDraw7*>(this)}});
    }
    HRESULT Initialize(GUID* driverGuid) override {
        TraceCall call("Initialize", this);
        call.Data(driverGuid);
        HRESULT result = InjectedResult(Name, "Initialize", false);
        if (SUCCEEDED(result) && Initialized_) result = DDERR_ALREADYINITIALIZED;
        // Only the display the desktop is on is known here.
        if (SUCCEEDED(result) && driverGuid != nullptr) result = DDERR_INVALIDPARAMS;
        // Set only on success, so a call that failed can be repeated.
        if (SUCCEEDED(result)) Initialized_ = true;
        call.Returns(result);
        return result;
    }
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        TraceCall call("SetCooperativeLevel", this);
        call.Data(window).Hex(flags);
        HRESULT result = InjectedResult(Name, "SetCooperativeLevel", false);
        if (SUCCEEDED(result) && !Initialized_) result = DDERR_NOTINITIALIZED;
        call.Returns(result);
        return result;
    }
    HRESULT WaitForVerticalBlank(DWORD flags, HANDLE event) override {
        TraceCall call("WaitForVerticalBlank", this);
        call.Hex(flags).Data(event);
        HRESULT result = InjectedResult(Name, "WaitForVerticalBlank", false);
        if (SUCCEEDED(result) && !Initialized_) result = DDERR_NOTINITIALIZED;
        // Waiting for the start of the blank is the one mode offered; the event handle is only
        // traced.
        if (SUCCEEDED(result) && flags != DDWAITVB_BLOCKBEGIN) result = DDERR_UNSUPPORTED;
        if (SUCCEEDED(result)) WaitForNextVerticalBlank();
        call.Returns(result);
        return result;
    }

private:
    bool Initialized_ = false;
};

} // namespace

} // namespace Win32::D3D

namespace Win32 {

HRESULT CreateDirectDrawObject(REFIID iid, void** object) {
    using namespace D3D;
    // Tested before the trace entry is opened, so an unregistered class leaves no trace line.
    if (!DirectDrawPresent()) return REGDB_E_CLASSNOTREG;
    TraceCall call("CoCreateInstance");
    call.Text(IidName(iid));
    HRESULT result = InjectedResult("ole32.dll", "CoCreateInstance", true);
    if (SUCCEEDED(result) && !IsEqualGUID(iid, IID_IDirectDraw7)) result = E_NOINTERFACE;
    DirectDraw7* made = nullptr;
    // The new object's first reference passes to the caller, who must release it.
    if (SUCCEEDED(result)) *object = static_cast<IDirectDraw7*>(made = new DirectDraw7);
    call.Returns(result, made);
    return result;
}

} // namespace Win32
