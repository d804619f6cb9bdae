// The text services' thread manager (a COM class), as far as the library uses
// it: activation, one UI element sink advised on it, and the candidate-list UI
// elements it announces to that sink; and the string allocator of oleaut32.
//
// SDL offers no candidate lists, so no element arises from typing: elements
// come only from the test hooks below, and are announced to the sink by the
// message pump (PeekMessage, GetMessage) of the thread that activated the
// manager, as the system announces them from the thread's message loop. An
// input-method back end that knows candidate lists would feed the same hooks.
#pragma once

#include "platform/win32/Win32Com.h"

#include <optional>
#include <string>
#include <vector>

namespace Win32 {

using BSTR = char16_t*;
using TfClientId = DWORD;

constexpr DWORD TF_TMAE_UIELEMENTENABLEDONLY = 0x00000004;
constexpr DWORD TF_INVALID_COOKIE = 0xFFFFFFFF;
constexpr HRESULT CONNECT_E_ADVISELIMIT = static_cast<HRESULT>(0x80040201u);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);

extern const CLSID CLSID_TF_ThreadMgr;
extern const IID IID_ITfThreadMgrEx;
extern const IID IID_ITfSource;
extern const IID IID_ITfUIElementMgr;
extern const IID IID_ITfUIElement;
extern const IID IID_ITfUIElementSink;
extern const IID IID_ITfCandidateListUIElement;

struct ITfUIElementSink : IUnknown {
    virtual HRESULT BeginUIElement(DWORD elementId, BOOL* show) = 0;
    virtual HRESULT UpdateUIElement(DWORD elementId) = 0;
    virtual HRESULT EndUIElement(DWORD elementId) = 0;

protected:
    ~ITfUIElementSink() = default;
};

struct ITfThreadMgrEx : IUnknown {
    virtual HRESULT ActivateEx(TfClientId* clientId, DWORD flags) = 0;
    virtual HRESULT Deactivate() = 0;

protected:
    ~ITfThreadMgrEx() = default;
};

struct ITfSource : IUnknown {
    // One sink per interface; the cookie names it for UnadviseSink.
    virtual HRESULT AdviseSink(REFIID iid, IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT UnadviseSink(DWORD cookie) = 0;

protected:
    ~ITfSource() = default;
};

struct ITfUIElement : IUnknown {
protected:
    ~ITfUIElement() = default;
};

struct ITfUIElementMgr : IUnknown {
    // E_INVALIDARG for an id the manager does not know.
    virtual HRESULT GetUIElement(DWORD elementId, ITfUIElement** element) = 0;

protected:
    ~ITfUIElementMgr() = default;
};

struct ITfCandidateListUIElement : ITfUIElement {
    virtual HRESULT GetCount(UINT* count) = 0;
    virtual HRESULT GetSelection(UINT* index) = 0;
    // A string from SysAllocString, which the caller frees.
    virtual HRESULT GetString(UINT index, BSTR* text) = 0;

protected:
    ~ITfCandidateListUIElement() = default;
};

HRESULT CreateThreadManagerObject(REFIID iid, void** object);

// ---- oleaut32 ----
BSTR SysAllocString(const char16_t* text);
void SysFreeString(BSTR text);

namespace detail {
// Announces the waiting element changes to the advised sink; the message pump calls it.
void DeliverTextServiceEvents();
} // namespace detail

} // namespace Win32

namespace Win32::Testing {

// One candidate; an empty optional is a string the element fails to hand out.
using CandidateText = std::optional<std::u16string>;

// Makes a candidate element and announces its begin; returns its id.
DWORD BeginCandidateElement(const std::vector<CandidateText>& candidates, UINT selection);
// Replaces an element's list and selection and announces the update.
void UpdateCandidateElement(DWORD elementId, const std::vector<CandidateText>& candidates, UINT selection);
// Announces the element's end; the element is gone after that.
void EndCandidateElement(DWORD elementId);
// The show flag the sink gave back at the last begin.
BOOL LastCandidateShowFlag();
// Thread managers and candidate elements alive, and the strings SysAllocString made not yet freed.
int LiveTextServiceObjects();
int LiveSysStrings();
// Makes the next AdviseSink fail.
void SetAdviseSinkFails(bool fails);

} // namespace Win32::Testing
