// The text helpers of Win32Text.h. UTF-16 and UTF-8 are converted here by
// hand: the platform sits below the library's own converters.
#include "platform/win32/Win32Text.h"

#include "platform/win32/Win32FileNames.h"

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

namespace {

constexpr std::uint32_t EscapeBase = 0xDC00;

// The byte an escape stands for, or -1 for any other code.
int EscapedByte(std::uint32_t code) {
    if (code < EscapeBase || code > EscapeBase + 0xFF) return -1;
    const unsigned int byte = code - EscapeBase;
    return (byte >= 0x40 && byte <= 0x7E) || byte >= 0x80 ? static_cast<int>(byte) : -1;
}

bool IsCodePage932Lead(unsigned int byte) {
    return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}

bool IsCodePage932Trail(unsigned int byte) {
    return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

void PutUtf8(std::uint32_t code, std::string& out) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | code >> 6));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | code >> 12));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | code >> 18));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Hands put the code of each character of a name's bytes, its escapes included.
template <class Put> void DecodeHostName(std::string_view host, Put&& put) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(host.data());
    for (std::size_t i = 0; i < host.size();) {
        const Utf8Char decoded = DecodeUtf8Char(bytes + i, host.size() - i);
        if (decoded.WellFormed) {
            put(decoded.Code);
            i += static_cast<std::size_t>(decoded.Length);
            continue;
        }
        // A double-byte character of code page 932 is escaped whole, so that the next character
        // is read where it begins.
        const unsigned int lead = bytes[i++];
        put(EscapeBase + lead);
        if (IsCodePage932Lead(lead) && i < host.size() && IsCodePage932Trail(bytes[i]))
            put(EscapeBase + bytes[i++]);
    }
}

// Hands put the code of each character of a name's narrow text: an escape as its code, any other
// surrogate as U+FFFD, well-formed UTF-8 as its code, and a byte outside it (a caller's raw name
// byte) as its escape. A '\\' of the text stays itself (a separator), whatever byte precedes it.
template <class Put> void DecodeTextName(std::string_view text, Put&& put) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {
        // A surrogate in its three-byte form: ED, then 0xA0-0xBF, then a continuation byte.
        if (bytes[i] == 0xED && i + 2 < text.size() && (bytes[i + 1] & 0xE0) == 0xA0 &&
            (bytes[i + 2] & 0xC0) == 0x80) {
            const std::uint32_t code = 0xD000 | (bytes[i + 1] & 0x3Fu) << 6 | (bytes[i + 2] & 0x3Fu);
            put(EscapedByte(code) >= 0 ? code : 0xFFFD);
            i += 3;
            continue;
        }
        const Utf8Char decoded = DecodeUtf8Char(bytes + i, text.size() - i);
        if (decoded.WellFormed) {
            put(decoded.Code);
            i += static_cast<std::size_t>(decoded.Length);
        } else {
            put(EscapeBase + bytes[i++]);
        }
    }
}

// The same for a name's wide text (null gives nothing): a surrogate pair as its code.
template <class Put> void DecodeWideName(LPCWSTR text, Put&& put) {
    if (!text) return;
    for (SIZE_T i = 0; text[i]; ++i) {
        std::uint32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (code >= 0xD800 && code <= 0xDFFF && EscapedByte(code) < 0) {
            code = 0xFFFD; // a lone surrogate that stands for no byte
        }
        put(code);
    }
}

// Puts a code into a name's bytes: an escape as its byte, any other code in UTF-8.
void PutHostCode(std::uint32_t code, std::string& host) {
    if (const int byte = EscapedByte(code); byte >= 0)
        host.push_back(static_cast<char>(byte));
    else
        PutUtf8(code, host);
}

auto WidePutter(std::u16string& wide) {
    return [&wide](char16_t unit) { wide.push_back(unit); };
}

} // namespace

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
        PutUtf8(code, result);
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

std::string HostNameToText(std::string_view host) {
    std::string text;
    text.reserve(host.size());
    DecodeHostName(host, [&text](std::uint32_t code) { PutUtf8(code, text); });
    return text;
}

std::string TextToHostName(std::string_view text) {
    std::string host;
    host.reserve(text.size());
    DecodeTextName(text, [&host](std::uint32_t code) { PutHostCode(code, host); });
    return host;
}

std::u16string HostNameToWide(std::string_view host) {
    std::u16string wide;
    wide.reserve(host.size());
    DecodeHostName(host, [&wide](std::uint32_t code) { PutUtf16(code, WidePutter(wide)); });
    return wide;
}

std::string WideToHostName(LPCWSTR text) {
    std::string host;
    DecodeWideName(text, [&host](std::uint32_t code) { PutHostCode(code, host); });
    return host;
}

std::string WideNameToText(LPCWSTR text) {
    std::string narrow;
    DecodeWideName(text, [&narrow](std::uint32_t code) { PutUtf8(code, narrow); });
    return narrow;
}

std::u16string TextNameToWide(LPCSTR text) {
    std::u16string wide;
    if (text) DecodeTextName(text, [&wide](std::uint32_t code) { PutUtf16(code, WidePutter(wide)); });
    return wide;
}

void CopyWideText(std::u16string_view text, WCHAR* field, std::size_t capacity) {
    const std::size_t count = std::min(text.size(), capacity - 1);
    std::memcpy(field, text.data(), count * sizeof(WCHAR));
    field[count] = 0;
}

} // namespace Win32::detail

// Win32FileNames.h: the raw bytes between the escapes read as a name's bytes are read
// (HostNameToText), each escape already formed kept (one that stands for no byte as U+FFFD).
std::string Win32::WellFormedNameText(std::string_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t raw = 0; // where the raw bytes not read yet begin
    for (std::size_t i = 0; i + 2 < text.size();) {
        // An escape in its three-byte form: ED, then 0xA0-0xBF, then a continuation byte.
        if (bytes[i] != 0xED || (bytes[i + 1] & 0xE0) != 0xA0 || (bytes[i + 2] & 0xC0) != 0x80) {
            ++i;
            continue;
        }
        narrow += detail::HostNameToText(text.substr(raw, i - raw));
        detail::DecodeTextName(text.substr(i, 3),
                               [&narrow](std::uint32_t code) { detail::PutUtf8(code, narrow); });
        i += 3;
        raw = i;
    }
    narrow += detail::HostNameToText(text.substr(raw));
    return narrow;
}
