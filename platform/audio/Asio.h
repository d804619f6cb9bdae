// Our own declarations of the ASIO driver interface as the library uses it.
// ASIO drivers are found through the registry, which holds none on this
// system (Win32Registry.h), so no driver is ever created.
#pragma once

#include "platform/win32/Win32Com.h"

namespace Win32 {

using ASIOBool = LONG;
using ASIOError = LONG;
using ASIOSampleRate = double;
using ASIOSampleType = LONG;
constexpr ASIOError ASE_OK = 0;

struct ASIOChannelInfo {
    LONG channel;
    ASIOBool isInput;
    ASIOBool isActive;
    LONG channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo {
    ASIOBool isInput;
    LONG channelNum;
    void* buffers[2];
};

struct ASIOTime;
struct ASIOCallbacks {
    void (*bufferSwitch)(LONG doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange)(ASIOSampleRate rate);
    LONG (*asioMessage)(LONG selector, LONG value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo)(ASIOTime* params, LONG doubleBufferIndex, ASIOBool directProcess);
};

class IASIO : public IUnknown {
public:
    virtual ASIOBool init(void* systemHandle) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getBufferSize(LONG* minimum, LONG* maximum, LONG* preferred, LONG* granularity) = 0;
    virtual ASIOError getSampleRate(ASIOSampleRate* rate) = 0;
    virtual ASIOError setSampleRate(ASIOSampleRate rate) = 0;
    virtual ASIOError getChannelInfo(ASIOChannelInfo* info) = 0;
    virtual ASIOError createBuffers(ASIOBufferInfo* infos, LONG channels, LONG bufferSize,
                                    ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError outputReady() = 0;

protected:
    ~IASIO() = default;
};

} // namespace Win32
