// The input method stand-ins (the IMM functions the key input calls) over SDL's
// text input and text editing events, and the dropped-file stand-ins (shell32)
// over SDL's drop events.
//
// Each window has one input context while it is associated (ImmAssociateContext
// with null detaches it). SDL's editing events become the composition of the
// window's context, announced by WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION and
// WM_IME_ENDCOMPOSITION; text that SDL commits while a composition runs (or
// while the context is open) becomes the composition's result (GCS_RESULTSTR)
// instead of WM_CHAR. SDL offers no candidate list, so ImmGetCandidateListW
// always reports none.
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

namespace Win32 {

using HIMC = void*;
using HDROP = void*;

constexpr DWORD GCS_COMPREADSTR = 0x0001;
constexpr DWORD GCS_COMPSTR = 0x0008;
constexpr DWORD GCS_COMPATTR = 0x0010;
constexpr DWORD GCS_COMPCLAUSE = 0x0020;
constexpr DWORD GCS_CURSORPOS = 0x0080;
constexpr DWORD GCS_RESULTSTR = 0x0800;
constexpr DWORD SCS_SETSTR = GCS_COMPREADSTR | GCS_COMPSTR;
constexpr DWORD SCS_SETRECONVERTSTRING = 0x00010000;
constexpr DWORD SCS_QUERYRECONVERTSTRING = 0x00020000;

constexpr DWORD NI_CHANGECANDIDATELIST = 0x0013;
constexpr DWORD NI_COMPOSITIONSTR = 0x0015;
constexpr DWORD NI_SETCANDIDATE_PAGESTART = 0x0016;
constexpr DWORD NI_SETCANDIDATE_PAGESIZE = 0x0017;
constexpr DWORD CPS_CANCEL = 0x0004;

constexpr WPARAM IMN_CLOSECANDIDATE = 0x0004;
constexpr WPARAM IMN_CHANGECANDIDATE = 0x0003;
constexpr WPARAM IMN_OPENCANDIDATE = 0x0005;
constexpr WPARAM IMN_SETOPENSTATUS = 0x0008;
constexpr WPARAM IMN_SETCANDIDATEPOS = 0x0009;
constexpr WPARAM IMR_RECONVERTSTRING = 0x0004;

constexpr DWORD CFS_POINT = 0x0002;

// The reconversion request's header (32 bytes); the text follows it.
struct RECONVERTSTRING {
    DWORD dwSize;
    DWORD dwVersion;
    DWORD dwStrLen;
    DWORD dwStrOffset;
    DWORD dwCompStrLen;
    DWORD dwCompStrOffset;
    DWORD dwTargetStrLen;
    DWORD dwTargetStrOffset;
};

struct COMPOSITIONFORM {
    DWORD dwStyle;
    POINT ptCurrentPos;
    RECT rcArea;
};

HIMC ImmGetContext(HWND window);
BOOL ImmReleaseContext(HWND window, HIMC context);
// Associates context with the window (null detaches); returns the previous one.
HIMC ImmAssociateContext(HWND window, HIMC context);
BOOL ImmGetOpenStatus(HIMC context);
// Records the open status and tells the window (WM_IME_NOTIFY, IMN_SETOPENSTATUS).
BOOL ImmSetOpenStatus(HIMC context, BOOL open);
// NI_COMPOSITIONSTR with CPS_CANCEL ends the composition without a result; other
// requests are accepted and change nothing.
BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value);
// Bytes copied (or needed, with a zero size); GCS_RESULTSTR hands the committed
// text over once. Negative for an unknown index or a null context.
LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bufferBytes);
// The input method here takes no text back: always FALSE.
BOOL ImmSetCompositionStringW(HIMC context, DWORD index, const void* composition, DWORD compositionBytes,
                              const void* reading, DWORD readingBytes);
// No candidate list can be read from SDL: always 0.
DWORD ImmGetCandidateListW(HIMC context, DWORD index, void* list, DWORD bufferBytes);
// Places the input method's own windows near the caret (SDL's text input rectangle,
// client coordinates).
BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form);

// ---- Dropped files (shell32) ----
void DragAcceptFiles(HWND window, BOOL accept);
// With index 0xFFFFFFFF the file count; with a null buffer the name's length;
// else the name copied (at most size - 1 units and a terminator) and its length.
UINT DragQueryFileW(HDROP drop, UINT index, WCHAR* buffer, UINT size);
void DragFinish(HDROP drop);

namespace detail {
// What the window layer hands over from SDL's events (on the video thread).
void ImeTakeTextEditing(HWND window, const char* utf8, int start, int length);
// True when the text went into the window's composition as its result.
bool ImeTakeTextInput(HWND window, const char* utf8);
// A file of a drop in progress, and the drop's end (posts WM_DROPFILES when accepted).
void DropTakeFile(HWND window, const char* utf8);
void DropComplete(HWND window);
// Forgets the window's context and pending drop (the window is destroyed).
void ImeForgetWindow(HWND window);
} // namespace detail

} // namespace Win32
