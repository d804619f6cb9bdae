// The text helpers of Win32Text.h. UTF-16 and UTF-8 are converted here by
// hand: the platform sits below the library's own converters.
#include "platform/win32/Win32Text.h"

#include <algorithm>
#include <cstring>

namespace Win32::detail {

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

Utf8Char DecodeUtf8Char(const unsigned char* text, std::size_t left) {
    const unsigned int lead = text[0];
    if (lead < 0x80) return {lead, 1, true};
    int length;
    std::uint32_t code, minimum;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2, code = lead & 0x1F, minimum = 0x80;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, code = lead & 0x0F, minimum = 0x800;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, code = lead & 0x07, minimum = 0x10000;
    else
        return {0, 1, false};
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= left || (text[i] & 0xC0) != 0x80) return {0, i, false};
        code = code << 6 | (text[i] & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, length, false};
    return {code, length, true};
}

std::string WideToUtf8(LPCWSTR text) {
    std::string result;
    if (!text) return result;
    for (SIZE_T i = 0; text[i]; ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD; // a lone surrogate
        }
        if (code < 0x80) {
            result.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            result.push_back(static_cast<char>(0xC0 | code >> 6));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            result.push_back(static_cast<char>(0xE0 | code >> 12));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            result.push_back(static_cast<char>(0xF0 | code >> 18));
            result.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }
    return result;
}

std::u16string Utf8ToWide(LPCSTR text) {
    std::u16string result;
    if (!text) return result;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const std::size_t length = std::strlen(text);
    for (std::size_t i = 0; i < length;) {
        const Utf8Char decoded = DecodeUtf8Char(bytes + i, length - i);
        PutUtf16(decoded.WellFormed ? decoded.Code : 0xFFFD,
                 [&result](char16_t unit) { result.push_back(unit); });
        i += static_cast<std::size_t>(decoded.Length);
    }
    return result;
}

void CopyWideText(std::u16string_view text, WCHAR* field, std::size_t capacity) {
    const std::size_t count = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), count * sizeof(WCHAR));
    field[count] = 0;
}

} // namespace Win32::detail
