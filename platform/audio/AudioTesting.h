// Test hooks of the audio stand-ins: the virtual clock of the audio device and
// read-outs of the stand-ins' own state.
#pragma once

#include <cstdint>

namespace Audio::Testing {

// With the virtual clock on no SDL device plays: blocks are played only when
// AdvanceFrames asks for them. Set while the device is open (a library started
// for the whole process holds it), the device goes on with its clients on the
// clock asked for: SDL's device is closed, or opened again.
void SetVirtualClock(bool on);
bool VirtualClock();
// Plays frames frames on the calling thread (in blocks of DeviceBlockFrames).
void AdvanceFrames(int frames);
// As if SDL had reported the device removed: the device is opened again and
// the change listeners run.
void SimulateDeviceRemoval();
bool DeviceOpen();
int ClientCount();
// Times the device was opened again after a removal.
int DeviceReopenCount();
// Once SDL could not open a device, the process has none for good: this forgets it (for a test
// that made SDL fail on purpose), so that the next opening asks SDL again.
void ForgetAbsentDevice();
// Runs hook each time a new capture file has been made, before anything is written into it (a test
// holds the opening there to show that no block can reach the file before its header); null: none.
void SetCaptureMadeHook(void (*hook)());

// Makes the next XAudio2Create fail (tests of the fall-back to DirectSound).
void SetXAudio2CreateFails(bool fails);
// Makes the next count source voices fail to be created.
void SetSourceVoiceFailures(int count);

} // namespace Audio::Testing
