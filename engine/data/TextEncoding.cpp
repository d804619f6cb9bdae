/*
 * Converts text between UTF-8, UTF-16 and the code pages of the data languages, and adds small
 * helpers for searching, cutting and formatting text. Each change of encoding runs through the
 * Convert template, with ResolveCodePage turning a locale name into a code page the library
 * handles. The functions returning strings do the work; most of those returning pointers wrap them
 * and park the result in a ring. g_DataLanguage is read anew on each call that depends on it, so
 * changing it affects later conversions only.
 */
#include "data/TextEncoding.h"

#include "core/ErrorReports.h"

#include "VaArchive_Pack.h"
#include "VaChar.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>

// Indexed by data language. LocaleCodePage takes the number behind the dot, so "KOR_KOR.949" gives
// 949.
const char* const LocaleNameTable[LocaleNameCount] = {
    "jpn_jpn.932",
    "jpn_jpn.932",
    "KOR_KOR.949",
    "cht_hkg.950",
    "chs_chn.936",
    "ENU_USA.1252",
    "DEU_DEU.1252",
    "",
    "",
    "",
};

std::int32_t g_DataLanguage = 1;

const char* GetLocaleName(std::int32_t language) {
    if (language < 0 || language >= LocaleNameCount) return LocaleNameTable[0];
    return LocaleNameTable[language];
}

const char* GetDataLocaleName() {
    return GetLocaleName(g_DataLanguage);
}

int LocaleCodePage(std::string_view localeName) {
    std::size_t dot = localeName.find('.');
    std::string_view number = dot == std::string_view::npos ? localeName : localeName.substr(dot + 1);
    int value = 0;
    // Parsing stops at the first character that is not a digit, so "jpn_jpn.932x" still gives 932.
    // A number too large for an int is an error and gives 0.
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error != std::errc() || end == number.data()) return 0;
    return value;
}

namespace {

// The code pages the library converts; anything else (0 included) is the system's default.
int ResolveCodePage(std::string_view localeName) {
    int codePage = LocaleCodePage(localeName);
    switch (codePage) {
    case VaVor::CHAR_FORMAT_SHIFTJIS:
    case VaVor::CHAR_FORMAT_GB2312:
    case VaVor::CHAR_FORMAT_UHC:
    case VaVor::CHAR_FORMAT_BIG5:
    case VaVor::CHAR_FORMAT_WINDOWS_1252:
        return codePage;
    default:
        break;
    }
    // The system's OEM code page is used only if the library converts it. Any other, such as 437,
    // ends as Shift_JIS, which is why Shift_JIS needs no case of its own here.
    int system = static_cast<int>(Win32::GetOEMCP());
    switch (system) {
    case VaVor::CHAR_FORMAT_GB2312:
    case VaVor::CHAR_FORMAT_UHC:
    case VaVor::CHAR_FORMAT_BIG5:
    case VaVor::CHAR_FORMAT_WINDOWS_1252:
        return system;
    default:
        return VaVor::CHAR_FORMAT_SHIFTJIS;
    }
}

// Converts count units of source (up to its first zero unit) between two formats. The library
// converts a character that begins before the count whole, reading past the count; the units are
// therefore copied with a terminator first, so that a character cut by the count ends the text
// instead of reading beyond the caller's bytes.
template <typename To, typename From>
std::basic_string<To> Convert(const From* source, std::size_t count, int fromFormat, int toFormat) {
    std::basic_string<To> result;
    // The library takes the count as an int, and the bound keeps it far from overflow. A null,
    // empty or longer source gives an empty result.
    if (!source || count == 0 || count > static_cast<std::size_t>(INT_MAX / 4)) return result;
    const std::basic_string<From> terminated(source, count);
    source = terminated.c_str();
    int units = static_cast<int>(count);
    // The first call has no destination and only measures; the second one converts. Both return
    // sizes in bytes, not in units of To.
    int needed = VaVor::ConvertTextEncoding(source, units, fromFormat, nullptr, 0, toFormat);
    if (needed <= 0) return result;
    // One unit more than measured leaves room for a zero: 6 bytes of UTF-16 give 3 + 1 = 4 units.
    std::basic_string<To> buffer(static_cast<std::size_t>(needed) / sizeof(To) + 1, To(0));
    int written = VaVor::ConvertTextEncoding(source, units, fromFormat, buffer.data(),
                                             static_cast<int>(buffer.size() * sizeof(To)), toFormat);
    if (written <= 0) return result;
    buffer.resize(static_cast<std::size_t>(written) / sizeof(To));
    // The written size counts the terminator; keep the text up to its first zero.
    std::size_t zero = buffer.find(To(0));
    if (zero != std::basic_string<To>::npos) buffer.resize(zero);
    return buffer;
}

std::size_t WideLength(const char16_t* text) {
    std::size_t n = 0;
    if (text)
        while (text[n]) ++n;
    return n;
}

// Keeps the last ten results alive, so that several returned pointers can be used in one
// expression. Each Store replaces the oldest slot, and a pointer handed out for that slot earlier
// is no longer valid.
template <typename Char> class ResultRing {
public:
    const Char* Store(std::basic_string<Char> text) {
        next_ = (next_ + 1) % 10;
        slots_[next_] = std::move(text);
        return slots_[next_].c_str();
    }

private:
    std::array<std::basic_string<Char>, 10> slots_;
    int next_ = 0;
};

// A string_view must not be built from a null pointer, so null becomes the empty view here and the
// wrappers need no test of their own.
std::string_view View(const char* text) {
    return text ? std::string_view(text) : std::string_view();
}

} // namespace

std::u16string Utf8ToWideString(std::string_view text) {
    return Convert<char16_t>(text.data(), text.size(), VaVor::CHAR_FORMAT_UTF8, VaVor::CHAR_FORMAT_UTF16LE);
}

std::string WideToUtf8String(std::u16string_view text) {
    return Convert<char>(text.data(), text.size(), VaVor::CHAR_FORMAT_UTF16LE, VaVor::CHAR_FORMAT_UTF8);
}

std::string LocaleBytesToUtf8String(std::string_view localeName, std::string_view bytes) {
    return Convert<char>(bytes.data(), bytes.size(), ResolveCodePage(localeName), VaVor::CHAR_FORMAT_UTF8);
}

std::string Utf8ToLocaleBytesString(std::string_view localeName, std::string_view text) {
    return Convert<char>(text.data(), text.size(), VaVor::CHAR_FORMAT_UTF8, ResolveCodePage(localeName));
}

std::string ToDataCodePage(std::string_view utf8) {
    return Utf8ToLocaleBytesString(GetDataLocaleName(), utf8);
}

void AppendDebugTextLine(std::string_view utf8Line) {
    g_DebugLogText += ToDataCodePage(utf8Line);
    g_DebugLogText += "\r\n";
}

std::string MarkedLocaleToUtf8String(std::string_view localeName, std::string_view text) {
    // The text ends at its first zero byte, even within the view. A marker's size byte can
    // therefore not be 0 below.
    text = text.substr(0, std::min(text.size(), text.find('\0')));
    if (text.find('\x01') == std::string_view::npos) return LocaleBytesToUtf8String(localeName, text);
    std::string out;
    std::size_t runStart = 0;
    std::size_t p = 0;
    // Plain runs are converted and markers copied, since a conversion could alter argument bytes.
    // For "A", 01 02 05, "B", the run "A" is converted, 02 + 1 = 3 bytes are copied, and the next
    // run starts at "B". Looking for 01 byte by byte works because the second bytes of double-byte
    // characters in these code pages are 0x40 or higher.
    while (p < text.size()) {
        if (text[p] != '\x01') {
            ++p;
            continue;
        }
        out += LocaleBytesToUtf8String(localeName, text.substr(runStart, p - runStart));
        // A marker without a size byte makes the whole text plain; what was gathered in out so far
        // is dropped.
        if (p + 1 >= text.size()) return LocaleBytesToUtf8String(localeName, text);
        auto size = static_cast<std::uint8_t>(text[p + 1]);
        if (size >= 16) return LocaleBytesToUtf8String(localeName, text);
        // A marker cut off by the end of the text is copied as far as it goes.
        std::size_t length = std::min<std::size_t>(size + 1u, text.size() - p);
        out.append(text.substr(p, length));
        p += length;
        runStart = p;
    }
    out += LocaleBytesToUtf8String(localeName, text.substr(runStart));
    return out;
}

namespace {
// Each function has its own ring, so that many calls of one conversion do not push out the results
// of another.
thread_local ResultRing<char16_t> Utf8ToWideRing;
thread_local ResultRing<char> WideToUtf8Ring;
thread_local ResultRing<char16_t> LocaleBytesToWideRing;
thread_local ResultRing<char> WideToLocaleBytesRing;
thread_local ResultRing<char> LocaleBytesToUtf8Ring;
thread_local ResultRing<char> Utf8ToLocaleBytesRing;
thread_local ResultRing<char> MarkedLocaleToUtf8Ring;
} // namespace

const char16_t* Utf8ToWide(const char* text) {
    return Utf8ToWideRing.Store(Utf8ToWideString(View(text)));
}

const char* WideToUtf8(const char16_t* text) {
    return WideToUtf8Ring.Store(WideToUtf8String(std::u16string_view(text ? text : u"", WideLength(text))));
}

const char16_t* LocaleBytesToWide(const char* localeName, const char* bytes) {
    std::string_view source = View(bytes);
    return LocaleBytesToWideRing.Store(Convert<char16_t>(
        source.data(), source.size(), ResolveCodePage(View(localeName)), VaVor::CHAR_FORMAT_UTF16LE));
}

const char* WideToLocaleBytes(const char* localeName, const char16_t* text) {
    std::u16string_view source(text ? text : u"", WideLength(text));
    // The mark carries no text. The conversion below reads the units as little-endian whichever
    // mark was found.
    if (source.size() >= 2 && (source[0] == 0xFEFF || source[0] == 0xFFFE)) source.remove_prefix(1);
    return WideToLocaleBytesRing.Store(Convert<char>(source.data(), source.size(), VaVor::CHAR_FORMAT_UTF16LE,
                                                     ResolveCodePage(View(localeName))));
}

const char* LocaleBytesToUtf8(const char* localeName, const char* bytes, int* outLength) {
    std::string result = LocaleBytesToUtf8String(View(localeName), View(bytes));
    // The length is taken before the string is moved into the ring, as its content is unspecified
    // afterwards.
    if (outLength) *outLength = static_cast<int>(result.size());
    return LocaleBytesToUtf8Ring.Store(std::move(result));
}

const char* Utf8ToLocaleBytes(const char* localeName, const char* text) {
    return Utf8ToLocaleBytesRing.Store(Utf8ToLocaleBytesString(View(localeName), View(text)));
}

const char* MarkedLocaleToUtf8(const char* localeName, const char* text) {
    return MarkedLocaleToUtf8Ring.Store(MarkedLocaleToUtf8String(View(localeName), View(text)));
}

bool IsValidUtf8(const char* text) {
    if (!text) return false;
    auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        // The top bits of the first byte tell how many continuation bytes (10xxxxxx) must follow:
        // E3 81 82 begins with 1110, so two are checked. A continuation byte in first place
        // matches no pattern and fails. The empty text is valid.
        int follow;
        if (*p < 0x80)
            follow = 0;
        else if ((*p & 0xE0) == 0xC0)
            follow = 1;
        else if ((*p & 0xF0) == 0xE0)
            follow = 2;
        else if ((*p & 0xF8) == 0xF0)
            follow = 3;
        else
            return false;
        ++p;
        for (int i = 0; i < follow; ++i, ++p)
            if ((*p & 0xC0) != 0x80) return false; // a zero ends the text inside the sequence
    }
    return true;
}

int FindInMarkedText(std::string_view text, std::string_view pattern, int start) {
    if (pattern.empty() || start < 0) return -1;
    // A pattern of four or more bytes is searched for plainly, so it can also match inside a
    // marker's arguments.
    if (pattern.size() >= 4) {
        if (static_cast<std::size_t>(start) > text.size()) return -1;
        std::size_t found = text.find(pattern, static_cast<std::size_t>(start));
        return found == std::string_view::npos ? -1 : static_cast<int>(found);
    }
    bool patternIsMarker = pattern[0] == '\x01';
    // A pattern that itself begins with 01 is looking for a marker, so markers must not be stepped
    // over then.
    std::size_t p = static_cast<std::size_t>(start);
    while (p + pattern.size() <= text.size()) {
        if (text[p] == '\x01' && !patternIsMarker) {
            std::size_t size = p + 1 < text.size() ? static_cast<std::uint8_t>(text[p + 1]) : 0;
            // The size byte counts itself but not the 01, hence the + 1. In "a", 01 03 05 "b", "b"
            // a search for "b" jumps from 1 to 5 and skips the argument at 4. A start inside a
            // marker would have its remaining bytes taken for text.
            p += size + 1;
            continue;
        }
        if (text.compare(p, pattern.size(), pattern) == 0) return static_cast<int>(p);
        ++p;
    }
    return -1;
}

std::string StripTextMarkers(std::string_view text) {
    std::string out;
    std::size_t p = 0;
    while (p < text.size()) {
        if (text[p] != '\x01') {
            out += text[p++];
            continue;
        }
        std::size_t size = p + 1 < text.size() ? static_cast<std::uint8_t>(text[p + 1]) : 0;
        // A marker cut off before its code gets -1, which matches none of the cases and falls
        // through to the plain skip.
        int code = p + 2 < text.size() ? static_cast<std::uint8_t>(text[p + 2]) : -1;
        if (code == 1) {
            out += '\\';
            // Exactly three bytes are consumed here, whatever the size byte says.
            p += 3;
            continue;
        }
        std::size_t after = std::min(text.size(), p + size + 1);
        // The text between the marker and the comma is kept, and the rest through "]" is dropped:
        // "abc,de]f" behind the marker leaves "abcf". Without a comma the remaining text is kept
        // as it stands, and without a "]" everything from the comma on is dropped.
        if (code == 9) {
            std::size_t comma = text.find(',', after);
            if (comma == std::string_view::npos) {
                out.append(text.substr(after));
                break;
            }
            out.append(text.substr(after, comma - after));
            std::size_t close = text.find(']', comma);
            p = close == std::string_view::npos ? text.size() : close + 1;
            continue;
        }
        // Nothing of the bracketed part is kept; without a "]" the rest of the text goes.
        if (code == 23 || code == 34) {
            std::size_t close = text.find(']', after);
            p = close == std::string_view::npos ? text.size() : close + 1;
            continue;
        }
        // Even a size of 0 moves on by one byte, so the loop always ends.
        p = after;
    }
    return out;
}

const char* IntToTextRing(std::int32_t value) {
    static thread_local char buffers[10][256];
    static thread_local int next = 0;
    next = (next + 1) % 10;
    // The last byte of the buffer is held back for the terminator. An int32 needs at most 11
    // characters, so the conversion cannot run out of room.
    auto [end, error] = std::to_chars(buffers[next], buffers[next] + 255, value);
    *end = '\0';
    return buffers[next];
}

std::int32_t DecimalTextToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Further digits cannot bring the number back into range. The test lets 2147483648 through
        // because with a minus sign it is a valid int32; without one the clamp turns it into
        // 2147483647.
        if (value > std::int64_t{INT32_MAX} + 1) break;
    }
    if (negative) value = -value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

namespace {
template <typename Char>
std::basic_string<Char> ReplaceAll(std::basic_string_view<Char> text, std::basic_string_view<Char> pattern,
                                   std::basic_string_view<Char> replacement) {
    std::basic_string<Char> out(text);
    // An empty pattern would be found at every position, and the loop would not end.
    if (pattern.empty()) return out;
    std::size_t p = out.find(pattern);
    while (p != std::basic_string<Char>::npos) {
        out.replace(p, pattern.size(), replacement);
        // Going on behind the inserted text lets a replacement contain the pattern: "a" to "aa"
        // turns "aXa" into "aaXaa" and stops.
        p = out.find(pattern, p + replacement.size());
    }
    return out;
}
} // namespace

std::string ReplaceAllText(std::string_view text, std::string_view pattern, std::string_view replacement) {
    return ReplaceAll(text, pattern, replacement);
}

std::string CutUtf8Text(const std::string& text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte to be cut off; while it is a continuation byte, the cut would
    // split a character. For 61 E3 81 82 and a limit of 3, end moves back from 3 to 1 and only the
    // 61 remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::u16string ReplaceAllTextW(std::u16string_view text, std::u16string_view pattern,
                               std::u16string_view replacement) {
    return ReplaceAll(text, pattern, replacement);
}

std::string EncodeBase64(const void* bytes, std::size_t length) {
    if (bytes == nullptr) return std::string();
    // Three bytes become four characters, with the number of groups rounded up: 4 bytes make 2
    // groups and 8 characters.
    std::string out((length + 2) / 3 * 4, '\0');
    out.resize(VaVor::EncodeBase64Groups(bytes, length, out.data(), 1));
    return out;
}

std::string UrlEncodeText(std::string_view text) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        bool alnum =
            (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9');
        // strchr also finds the terminator of its string, so a zero byte is ruled out first and
        // comes out as %00.
        if (alnum || (byte != 0 && std::strchr("&*-.=_", byte) != nullptr)) {
            out += c;
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += Hex[byte >> 4];
            out += Hex[byte & 15];
        }
    }
    return out;
}

std::string FormatTextV(const char* format, va_list args) {
    va_list copy;
    // The measuring call uses up the list it is given, so it gets a copy and args stays fresh for
    // the second call.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out;
    if (needed > 0) {
        // vsnprintf also writes a terminator, which needs the extra byte; the resize after it
        // takes that byte off again. A negative size, from a failed format, skips all this and
        // leaves the result empty.
        out.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, args);
        out.resize(static_cast<std::size_t>(needed));
    }
    return out;
}

std::string FormatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = FormatTextV(format, args);
    va_end(args);
    return out;
}
