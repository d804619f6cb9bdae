// Our own declarations of the registry functions (advapi32) and of the two
// helpers that lookups of registered classes use (user32's CharLowerBuffW and
// ole32's CLSIDFromString), with only what the library calls. This system's
// registry is empty: every key is reported missing.
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Com.h"

#include <cstdint>

namespace Win32 {

struct RegistryKey;
using HKEY = RegistryKey*;
using REGSAM = DWORD;
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));
constexpr REGSAM KEY_READ = 0x20019;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD REG_SZ = 1;

LONG RegOpenKeyW(HKEY key, LPCWSTR subKey, HKEY* result);
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, HKEY* result);
LONG RegEnumKeyW(HKEY key, DWORD index, LPWSTR name, DWORD nameUnits);
LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataBytes);

// Lower-cases ASCII letters in place; returns the units processed.
DWORD CharLowerBuffW(LPWSTR text, DWORD units);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" into a GUID.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid);

} // namespace Win32
