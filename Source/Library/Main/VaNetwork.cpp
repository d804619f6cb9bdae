// The network remnant. The layer's start-up (WinSock, the hidden message window,
// the listening handle and the table of network handles, kind 10) is not part of
// this system, so its initialised flag stays 0: the operations return at once,
// and the pump and the library's end find nothing to do.
#include "VaNetwork.h"

#include "VaLog.h"

#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>

namespace VaVor {

NETWORK_STATE NetworkState;

int AcceptNetWork() {
    if (!NetworkState.Initialized) return -1;
    // Unreachable here: no listening handle can exist without the layer's start-up.
    return -1;
}

int RecvSocket(int handle) {
    (void)handle;
    if (!NetworkState.Initialized) return -1;
    return -1;
}

int SendSocket(int handle) {
    (void)handle;
    if (!NetworkState.Initialized) return -1;
    return -1;
}

int HandleSocketMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM socket,
                        Win32::LPARAM eventWord) {
    (void)window, (void)message, (void)socket, (void)eventWord;
    if (!NetworkState.Initialized) return -1;
    // No network handle exists to match the socket.
    LogWriteUTF16(u"通信エラー No.1\n");
    return 0;
}

int PumpNetworkWindowMessages(int prune) {
    (void)prune;
    if (NetworkState.MessageWindow == nullptr || !NetworkState.Initialized) return 0;
    return 0;
}

int ShutdownNetwork() {
    if (!NetworkState.Initialized) return 0;
    LogNetworkError(u"ネットワーク関連の終了処理を行います \n");
    NetworkState = NETWORK_STATE{};
    LogNetworkError(u"ネットワーク関連の終了処理は完了しました\n");
    return 0;
}

int LogNetworkError(const char16_t* format, ...) {
    // The message is formatted into 512 wide units; WinSock's last error is 0 without WinSock.
    char16_t text[512];
    int length = 0;
    va_list arguments;
    va_start(arguments, format);
    // The formats of this layer carry no conversions beyond %d; they are copied as they stand.
    for (; format[length] != 0 && length < 511; ++length) text[length] = format[length];
    va_end(arguments);
    text[length] = 0;
    LogPrintfUTF16(u"ネットワークログ。%s[%d]", text, 0);
    return -1;
}

RING_BUFFER* WrapRingBufferPositions(RING_BUFFER* ring) {
    if (ring->ReadPosition == ring->Capacity) ring->ReadPosition = 0;
    if (ring->WritePosition == ring->Capacity) ring->WritePosition = 0;
    return ring;
}

} // namespace VaVor
