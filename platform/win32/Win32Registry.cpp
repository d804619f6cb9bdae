// The empty registry and the class-id helpers (see the header).
#include "platform/win32/Win32Registry.h"

namespace Win32 {

namespace {

constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// Returns the digit's value from 0 to 15, or -1 for any other character.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Reads count hex digits at text[at]; -1 when one is missing.
long long ReadHex(LPCWSTR text, int at, int count) {
    // Eight digits reach at most 0xFFFFFFFF, which stays positive in a long long, so -1 can only
    // mean a bad digit.
    long long value = 0;
    for (int i = 0; i < count; ++i) {
        const int digit = HexDigit(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

} // namespace

// The result is nulled so that a caller who ignores the error holds no stale key.
LONG RegOpenKeyW(HKEY, LPCWSTR, HKEY* result) {
    if (result != nullptr) *result = nullptr;
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

LONG RegOpenKeyExW(HKEY, LPCWSTR, DWORD, REGSAM, HKEY* result) {
    if (result != nullptr) *result = nullptr;
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

// Every index reports the end, so an enumeration loop stops at its first call.
LONG RegEnumKeyW(HKEY, DWORD, LPWSTR, DWORD) {
    return ERROR_NO_MORE_ITEMS;
}

// The output arguments are left untouched.
LONG RegQueryValueExW(HKEY, LPCWSTR, DWORD*, DWORD*, BYTE*, DWORD*) {
    return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
}

// Exactly units characters are visited; a null among them does not end the work.
DWORD CharLowerBuffW(LPWSTR text, DWORD units) {
    if (text == nullptr) return 0;
    for (DWORD i = 0; i < units; ++i)
        if (text[i] >= u'A' && text[i] <= u'Z') text[i] = static_cast<char16_t>(text[i] + 32);
    return units;
}

// The id is built in a local value, so clsid stays unchanged on every failure.
HRESULT CLSIDFromString(LPCWSTR text, CLSID* clsid) {
    if (text == nullptr || clsid == nullptr) return E_INVALIDARG;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    for (int i = 0; i < 38; ++i)
        if (text[i] == 0) return CO_E_CLASSSTRING;
    // The loop above has found no null in units 0 to 37, so reading text[38] stays within the
    // string; it must be the terminator.
    if (text[0] != u'{' || text[9] != u'-' || text[14] != u'-' || text[19] != u'-' || text[24] != u'-' ||
        text[37] != u'}' || text[38] != 0)
        return CO_E_CLASSSTRING;
    const long long data1 = ReadHex(text, 1, 8), data2 = ReadHex(text, 10, 4), data3 = ReadHex(text, 15, 4);
    if (data1 < 0 || data2 < 0 || data3 < 0) return CO_E_CLASSSTRING;
    CLSID value{static_cast<DWORD>(data1), static_cast<WORD>(data2), static_cast<WORD>(data3), {}};
    // Offsets 20 and 22 are the fourth group's two bytes; the hyphen at 24 is skipped, and 25 to
    // 35 are the last group's six.
    const int byteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        const long long byte = ReadHex(text, byteAt[i], 2);
        if (byte < 0) return CO_E_CLASSSTRING;
        value.Data4[i] = static_cast<BYTE>(byte);
    }
    *clsid = value;
    return S_OK;
}

} // namespace Win32
