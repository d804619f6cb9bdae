// The network remnant: the TCP layer's global record and the operations that
// the message pump, the window procedure and the library's end call. Nothing
// in this system starts the layer, so every operation finds it idle.
#pragma once

#include "VaCommon.h"
#include "VaRingBuffer.h"
#include "platform/win32/Win32Window.h"

namespace VaVor {

struct NETWORK_STATE {
    int Initialized;
    int ListenHandle;
    Win32::HWND MessageWindow;
    Win32::HANDLE WorkerThread;
    int WorkerStopRequest;
    int WorkerFinished;
    void* Buffers[2];
    int NoPrefix;   // new connections do not use the 4-byte length prefix
    int KeepClosed; // connections closed by the peer are not deleted automatically
    int ReceiveGuard;
    int SendGuard;
};

extern NETWORK_STATE NetworkState;

int AcceptNetWork();
int RecvSocket(int handle);
int SendSocket(int handle);
int HandleSocketMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM socket,
                        Win32::LPARAM eventWord);
int PumpNetworkWindowMessages(int prune);
int ShutdownNetwork();
int LogNetworkError(const char16_t* format, ...);
RING_BUFFER* WrapRingBufferPositions(RING_BUFFER* ring);

} // namespace VaVor
