// shcore stand-ins: the process's DPI awareness is recorded, nothing more;
// SDL decides how the window meets the display's scale.
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Testing.h"

#include <atomic>

namespace Win32 {

namespace {
std::atomic<int> DpiAwareness{0};
std::atomic<int> DpiAwarenessCalls{0};
} // namespace

HRESULT SetProcessDpiAwareness(int value) {
    DpiAwareness.store(value);
    DpiAwarenessCalls.fetch_add(1);
    return S_OK;
}

HRESULT GetProcessDpiAwareness(HANDLE process, int* value) {
    if (!value) return E_INVALIDARG;
    *value = DpiAwareness.load();
    return S_OK;
}

int Testing::GetDpiAwarenessCallCount() {
    return DpiAwarenessCalls.load();
}

} // namespace Win32
