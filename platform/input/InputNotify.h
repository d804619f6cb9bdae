// The notification events of the input devices: a DirectInput device's event
// (SetEventNotification) is signalled whenever the input state may have changed,
// by SDL's events or by the test input script.
#pragma once

#include "platform/win32/Win32.h"

namespace Win32 {

// Puts event in the place of previous among the signalled events (either may be null).
void ReplaceInputNotifyEvent(HANDLE previous, HANDLE event);
// Signals the notification events of the devices: their state may have changed.
void NotifyInputDevices();

} // namespace Win32
