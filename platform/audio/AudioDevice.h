// The one audio device of the process, over SDL2 audio: every sound output
// stand-in (XAudio2, DirectSound, WASAPI, waveOut) is a client that adds its
// samples into the device's mix when the device asks for the next block. The
// device plays 16-bit stereo at 44,100 Hz; clients mix in float, ±1.0 being
// full scale, and the sum is clamped and truncated to 16 bits.
//
// Headless, SDL's dummy driver still pulls blocks in real time, so clocks and
// stream ends advance. A device that cannot be opened fails every client, and
// the error output says once that the program runs without sound. Test hooks:
// ZOLK_AUDIO_CAPTURE=FILE.wav writes every block the device plays to a WAVE
// file (with no device to open, the mix runs on a real-time clock of its own
// for it, which the error output names); a virtual clock (AudioTesting.h)
// replaces SDL so that tests decide when blocks are played.
#pragma once

#include <cstdint>

namespace Audio {

constexpr int DeviceRate = 44100;
constexpr int DeviceChannels = 2;
// Frames per block that the device pulls (about 11.6 ms).
constexpr int DeviceBlockFrames = 512;

class DeviceClient {
public:
    // Adds frames frames of interleaved float stereo into mix. Runs on the
    // device's thread with the device's client lock held: it must not attach
    // or detach clients.
    virtual void Render(float* mix, int frames) = 0;

protected:
    ~DeviceClient() = default;
};

// The first client opens the device; -1 when no device can be opened.
int AttachClient(DeviceClient* client);
// The last client closes the device; once this returns the client is not called again.
void DetachClient(DeviceClient* client);
// Detaches a client after taking the frames it would play next, which the device plays fading
// out to silence over FadeOutFrames instead of cutting them off (a last client closes the device
// once they have been played). The caller must not hold a lock that the client's Render takes.
constexpr int FadeOutFrames = DeviceRate / 100;
void DetachClientFadingOut(DeviceClient* client);
// Detaches a client whose sound has been made to end by the client itself (falling to silence): the
// device takes the EndingFrames frames the client would play next and plays them as they are (a
// last client closes the device once they have been played). The caller must not hold a lock that
// the client's Render takes.
constexpr int EndingFrames = 2 * FadeOutFrames;
void DetachClientPlayingOut(DeviceClient* client);
// From a client's Render only: next, the FadeOutFrames frames that something the client ends would
// play from the start of the block being rendered, is played fading out to silence over them, as a
// detached client's last frames are.
void FadeOutFromRender(const float* next);
// Frees what SDL keeps for the calling thread (its error text, among others): a thread of our own
// that attached or detached a client calls it before it ends, as SDL frees it by itself only for
// its own threads.
void ReleaseThread();
// Frames the device has played since it was opened (0 while it is closed).
std::uint64_t FramesPlayed();

// Called (on a thread of the device layer) after the device disappeared and
// the default device was opened in its place.
using DeviceChangeListener = void (*)(void* context);
void AddDeviceChangeListener(DeviceChangeListener listener, void* context);

} // namespace Audio
