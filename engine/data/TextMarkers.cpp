// Text markers: writing them, converting the old two-byte form, turning them back into escape
// text, and the display width of a text.

#include "data/TextMarkers.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The markers of older data (0x01, code) and the header of their current form (0x01, size,
// code): size and code per old code.
struct MarkerUpgrade {
    std::uint8_t OldCode;
    std::uint8_t Size;
    std::uint8_t Code;
};
constexpr MarkerUpgrade kMarkerUpgrades[] = {
    {0x01, 0x02, 0x01}, {0x02, 0x06, 0x02}, {0x11, 0x04, 0x11}, {0x03, 0x05, 0x03}, {0x04, 0x05, 0x04},
    {0x05, 0x02, 0x05}, {0x06, 0x02, 0x06}, {0x07, 0x03, 0x07}, {0x09, 0x02, 0x09}, {0x20, 0x02, 0x20},
    {0x0B, 0x02, 0x0B}, {0x0C, 0x06, 0x0C}, {0x0E, 0x02, 0x0E}, {0x0F, 0x02, 0x0F}, {0x10, 0x02, 0x10},
    {0x12, 0x04, 0x12}, {0x13, 0x02, 0x13}, {0x14, 0x02, 0x14}, {0x15, 0x02, 0x15}, {0x16, 0x05, 0x16},
    {0x17, 0x02, 0x17}, {0x18, 0x05, 0x18}, {0x19, 0x05, 0x19}, {0x1A, 0x02, 0x1A}, {0x1B, 0x02, 0x1B},
    {0x1D, 0x05, 0x1D}, {0x1E, 0x05, 0x1E}, {0x1F, 0x05, 0x1F},
};

// Escape texts of the markers without arguments (header 0x01 0x02), by code.
struct MarkerEscape {
    std::uint8_t Code;
    const char* Text;
};
constexpr MarkerEscape kMarkerEscapes[] = {
    {TEXT_MARKER_BACKSLASH, "\\"},      {TEXT_MARKER_EDGE_ON, "\\E"},
    {TEXT_MARKER_EDGE_OFF, "\\N"},      {TEXT_MARKER_RUBY, "\\r["},
    {TEXT_MARKER_INSTANT_END, "\\<"},   {TEXT_MARKER_SHORT_WAIT, "\\."},
    {TEXT_MARKER_PAUSE, "\\!"},         {TEXT_MARKER_NO_WAIT_END, "\\^"},
    {TEXT_MARKER_ALIGN_L, "<L>"},       {TEXT_MARKER_ALIGN_C, "<C>"},
    {TEXT_MARKER_ALIGN_R, "<R>"},       {TEXT_MARKER_IMAGE, "\\img["},
    {TEXT_MARKER_ANTIALIAS_ON, "\\A+"}, {TEXT_MARKER_ANTIALIAS_OFF, "\\A-"},
    {TEXT_MARKER_INSTANT_BEGIN, "\\>"}, {TEXT_MARKER_IMAGE_POINT, "\\imgS["},
    {TEXT_MARKER_SHADOW_ON, "\\sh+"},   {TEXT_MARKER_SHADOW_OFF, "\\sh-"},
};

// The escape text of an argument-free marker; a code without one (a damaged marker) is dropped,
// so that the search for the next marker header cannot find it again.
const char* EscapeTextOf(std::uint8_t code) {
    for (const auto& escape : kMarkerEscapes)
        if (escape.Code == code) return escape.Text;
    return "";
}

char DigitByte(std::int64_t number) {
    return static_cast<char>(
        std::clamp<std::int64_t>(number + TextMarkerDigitBase, TextMarkerDigitBase, 255));
}

} // namespace

std::string MakeTextMarker(std::uint8_t code, int digitCount, std::int32_t value, bool trailingLead) {
    digitCount = std::clamp(digitCount, 0, 3);
    std::string marker;
    marker += TextMarkerLead;
    marker += static_cast<char>(2 + digitCount + (trailingLead ? 1 : 0));
    marker += static_cast<char>(code);
    switch (digitCount) {
    case 1:
        marker += DigitByte(value);
        break;
    case 2:
        marker += DigitByte(value / 64);
        marker += DigitByte(value % 64);
        break;
    case 3:
        marker += DigitByte(value / 4096);
        marker += DigitByte(value / 64 % 64);
        marker += DigitByte(value % 64);
        break;
    default:
        break;
    }
    if (trailingLead) marker += TextMarkerLead;
    return marker;
}

std::string UpgradeTextMarkers(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != TextMarkerLead || i + 1 >= text.size()) continue;
        const auto oldCode = static_cast<std::uint8_t>(text[i + 1]);
        for (const auto& upgrade : kMarkerUpgrades) {
            if (upgrade.OldCode != oldCode) continue;
            const char header[3] = {TextMarkerLead, static_cast<char>(upgrade.Size),
                                    static_cast<char>(upgrade.Code)};
            text.replace(i, 2, header, 3);
            // The old argument bytes follow unchanged: step over the whole marker.
            i += upgrade.Size;
            break;
        }
    }
    return text;
}

std::string MarkersToEscapeText(std::string text) {
    // Argument-free markers become their escape text.
    for (std::size_t at = text.find("\x01\x02"); at != std::string::npos; at = text.find("\x01\x02")) {
        const std::size_t length = at + 2 < text.size() ? 3 : 2;
        const char* escape = length == 3 ? EscapeTextOf(static_cast<std::uint8_t>(text[at + 2])) : "";
        text.replace(at, length, escape);
    }
    // Six-byte markers are removed whatever their code.
    for (std::size_t at = text.find("\x01\x05"); at != std::string::npos; at = text.find("\x01\x05"))
        text.erase(at, 6);
    return text;
}

std::string ToOneLineEscapeText(std::string text) {
    text = MarkersToEscapeText(std::move(text));
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 2))
        text.replace(at, 1, "\\n");
    return text;
}

std::string BackslashMarkersToText(std::string text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, BackslashMarker.size(), BackslashMarker) == 0) {
            result += '\\';
            i += BackslashMarker.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

std::int32_t CountTextWidth(std::string_view text) {
    std::int32_t width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = 1;
        if (lead >= 0x20 && lead <= 0x7E) {
            width += 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            width += 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            // The half-width forms U+FF66 to U+FFDF: EF BD A6 to EF BF 9F.
            const unsigned second = i + 1 < text.size() ? static_cast<std::uint8_t>(text[i + 1]) : 0;
            const unsigned third = i + 2 < text.size() ? static_cast<std::uint8_t>(text[i + 2]) : 0;
            const unsigned tail = second << 8 | third;
            width += lead == 0xEF && tail >= 0xBDA6 && tail <= 0xBF9F ? 1 : 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            width += 2;
        }
        i += length;
    }
    return width;
}
