// Our own minimal COM: GUIDs, the IUnknown base of every interface the library
// creates, and CoCreateInstance over the stand-in classes of the platform
// folders. A class that has no stand-in is reported as not registered, as on a
// system without it.
#pragma once

#include "platform/win32/Win32.h"

namespace Win32 {

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const GUID&;
using REFCLSID = const GUID&;

bool IsEqualGUID(REFGUID a, REFGUID b);

constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_ALL = 0x17;

inline bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}
inline bool FAILED(HRESULT result) {
    return result < 0;
}

struct IUnknown {
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// A stand-in class: its id and the function that makes an instance answering iid.
struct ComClassEntry {
    const CLSID* Clsid;
    HRESULT (*Create)(REFIID iid, void** object);
};

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);

// ---- COM memory and property values (ole32) ----
void* CoTaskMemAlloc(SIZE_T bytes);
void CoTaskMemFree(void* memory);

constexpr WORD VT_EMPTY = 0;
constexpr WORD VT_I8 = 20;
constexpr WORD VT_UI8 = 21;
constexpr WORD VT_LPWSTR = 31;
struct PROPVARIANT {
    WORD vt;
    WORD wReserved1, wReserved2, wReserved3;
    union {
        LPWSTR pwszVal; // VT_LPWSTR, from CoTaskMemAlloc
        ULONGLONG uhVal;
        LONGLONG hVal; // VT_I8
    };
};
HRESULT PropVariantClear(PROPVARIANT* value);

} // namespace Win32
