// MultiByteToWideChar over the generated tables of code pages 932, 936, 949,
// 950 and 1252 (and UTF-8), and GetOEMCP from the process locale.
#include "platform/win32/Win32.h"
#include "platform/win32/Win32CodePageData.h"
#include "platform/win32/Win32Text.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Win32 {

namespace {

// What an undecodable byte becomes when the caller does not ask for failure.
constexpr WCHAR DefaultChar = u'?';
constexpr WCHAR ReplacementChar = 0xFFFD;

using CodePageData::CODE_PAGE;
using CodePageData::CODE_RUN;

const CODE_PAGE* FindCodePage(UINT id) {
    for (int i = 0; i < CodePageData::CodePageCount; ++i)
        if (CodePageData::CodePages[i].Id == id) return &CodePageData::CodePages[i];
    return nullptr;
}

bool IsLeadByte(const CODE_PAGE& page, unsigned int byte) {
    return page.LeadBytes[byte >> 5] >> (byte & 31) & 1;
}

// The UTF-16 unit of a code (single byte, or lead byte × 256 + trail byte), or -1.
int LookUpCode(const CODE_PAGE& page, unsigned int code) {
    const CODE_RUN* end = page.Runs + page.RunCount;
    const CODE_RUN* run =
        std::upper_bound(page.Runs, end, code, [](unsigned int c, const CODE_RUN& r) { return c < r.First; });
    if (run == page.Runs) return -1;
    --run;
    unsigned int offset = code - run->First;
    if (offset >= run->Count) return -1;
    return run->Linear ? run->Value + offset : page.Units[run->Value + offset];
}

// Collects decoded units, writing them while the caller's buffer has room.
struct WideSink {
    LPWSTR Buffer;
    int Capacity; // 0: only count
    int Count = 0;
    bool Overflow = false;

    void Put(WCHAR unit) {
        if (Capacity > 0) {
            if (Count < Capacity)
                Buffer[Count] = unit;
            else
                Overflow = true;
        }
        ++Count;
    }
};

// Decodes one character of a code-page text; returns the bytes used, or 0 when
// the bytes at text are no valid character.
int DecodeCodePageChar(const CODE_PAGE& page, const unsigned char* text, int left, WCHAR* unit) {
    unsigned int lead = text[0];
    if (IsLeadByte(page, lead)) {
        if (left < 2 || text[1] == 0) return 0;
        int value = LookUpCode(page, lead << 8 | text[1]);
        if (value < 0) return 0;
        *unit = static_cast<WCHAR>(value);
        return 2;
    }
    int value = LookUpCode(page, lead);
    if (value < 0) return 0;
    *unit = static_cast<WCHAR>(value);
    return 1;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int byteCount, LPWSTR wide, int wideCount) {
    const CODE_PAGE* page = codePage == CP_UTF8 ? nullptr : FindCodePage(codePage);
    if ((codePage != CP_UTF8 && !page) || !text || byteCount == 0 || byteCount < -1 || wideCount < 0 ||
        (wideCount > 0 && !wide)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // With -1 the text runs up to and including its terminating zero byte.
    int length = byteCount >= 0 ? byteCount : static_cast<int>(std::strlen(text)) + 1;
    bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;

    WideSink sink{wide, wideCount};
    for (int position = 0; position < length;) {
        int used;
        if (page) {
            WCHAR unit = 0;
            used = DecodeCodePageChar(*page, bytes + position, length - position, &unit);
            if (used) sink.Put(unit);
        } else {
            const detail::Utf8Char decoded =
                detail::DecodeUtf8Char(bytes + position, static_cast<std::size_t>(length - position));
            used = decoded.WellFormed ? decoded.Length : 0;
            if (used) detail::PutUtf16(decoded.Code, [&sink](WCHAR unit) { sink.Put(unit); });
        }
        if (used == 0) {
            if (strict) {
                SetLastError(ERROR_NO_UNICODE_TRANSLATION);
                return 0;
            }
            sink.Put(page ? DefaultChar : ReplacementChar);
            used = 1;
        }
        position += used;
    }
    if (sink.Overflow) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return sink.Count;
}

UINT GetOEMCP() {
    // The locale that decides the character type, by the POSIX order of precedence.
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale) return 437;
    std::size_t languageLength = std::strcspn(locale, "_.@");
    auto language = [&](const char* name) {
        return languageLength == std::strlen(name) && std::strncmp(locale, name, languageLength) == 0;
    };
    const char* territory = locale[languageLength] == '_' ? locale + languageLength + 1 : "";
    auto inTerritory = [&](const char* name) {
        std::size_t length = std::strcspn(territory, ".@");
        return length == std::strlen(name) && std::strncmp(territory, name, length) == 0;
    };
    if (language("ja")) return 932;
    if (language("ko")) return 949;
    if (language("zh")) return inTerritory("TW") || inTerritory("HK") || inTerritory("MO") ? 950 : 936;
    return 437;
}

} // namespace Win32
