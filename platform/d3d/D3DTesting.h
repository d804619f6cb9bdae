// The device front as tests see it: the executor choice in-process, the call
// trace, injected faults, the device profile, live objects and the clock of
// vertical blanks. Nothing here is used by the player.
#pragma once

#include "platform/d3d/D3DFront.h"
#include "platform/d3d/D3DProfile.h"

#include <string>
#include <vector>

namespace Win32::D3D::Testing {

// Chooses the executor as ZOLK_GPU would, for this process; UseEnvironment() gives the choice back.
void SelectExecutor(ExecutorKind kind);
void UseEnvironment();
// Leaves the choice to the player's default, not yet made, on the given system instead of the
// machine's (the renderer is faked with Gl::Testing::PretendRenderer). DefaultContextLooks counts
// the times the default made (or asked for) the GL context since then.
void SelectDefault(const GpuSystem& system);
int DefaultContextLooks();

// Puts the front back to its start: no trace (tracing off), no faults, call counts 0, the full
// profile, object serials from 1, the real clock. Objects still alive stay alive.
void Reset();

void SetTracing(bool on);
const std::vector<std::string>& Trace();
// The method names of the trace in order (what precedes "(", without a receiver).
std::vector<std::string> TraceMethods();
void ClearTrace();

// Faults. A call is one that can fail (it returns a result); void methods are not counted.
// Calls and creating calls are numbered from 1 since Reset or ClearFaults.
void FailCall(int number, HRESULT code = E_FAIL);
void FailCreatingCall(int number, HRESULT code = E_FAIL);
// Every call of a method ("Method" or "IInterface::Method"), or only its nth call.
void FailMethod(const std::string& method, HRESULT code = E_FAIL, int occurrence = 0);
void ClearFaults();
int CallCount();
int CreatingCallCount();

void SetProfile(const DeviceProfile& profile);

// Loses every live Direct3D 9 device (D3D9Objects.h); no window is told when postToWindows is false.
void LoseDevices9(bool postToWindows = true);

int LiveCount(ObjectType type);
int LiveTotal();
// One line per live object ("ID3D11Texture2D #12, 1 public, 0 internal").
std::vector<std::string> LiveObjects();

// A clock for the vertical-blank waits; null restores the real one.
void SetClock(FrontClock* clock);

} // namespace Win32::D3D::Testing
