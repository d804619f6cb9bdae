#pragma once

// Text markers: the compact byte form that game texts carry once their display codes are
// expanded (0x01, a size byte L, a code byte and L - 2 argument bytes), as stored in the game's
// data and save files, and the conversions of marked text back into escape text. All texts are
// UTF-8.

#include <cstdint>
#include <string>
#include <string_view>

// ---- Text markers ----

inline constexpr char TextMarkerLead = 0x01;
// Argument digits are written as 14 + a number, so that they never take the values 0, 1, 13 or
// a backslash.
inline constexpr std::int32_t TextMarkerDigitBase = 14;

// Code bytes of the markers (their own numbering, not kinds).
enum TextMarkerCode : std::uint8_t {
    TEXT_MARKER_BACKSLASH = 1, // a literal backslash (L 2)
    TEXT_MARKER_COLOUR = 2,    // 3 digits, 0x01 (L 6)
    TEXT_MARKER_FONT_SIZE = 3, // 2 digits, 0x01 (L 5)
    TEXT_MARKER_LINE_HEIGHT = 4,
    TEXT_MARKER_EDGE_ON = 5,
    TEXT_MARKER_EDGE_OFF = 6,
    TEXT_MARKER_LETTER_SPACING = 7, // one plain byte n + 120 (L 3)
    TEXT_MARKER_RUBY = 9,           // followed by "base,ruby]"
    TEXT_MARKER_INSTANT_END = 11,
    TEXT_MARKER_SPEED = 12, // 3 digits, 0x01 (L 6)
    TEXT_MARKER_SHORT_WAIT = 14,
    TEXT_MARKER_PAUSE = 15,
    TEXT_MARKER_NO_WAIT_END = 16,
    TEXT_MARKER_FONT_SLOT = 17,    // 1 digit, 0x01 (L 4)
    TEXT_MARKER_LINE_SPACING = 18, // 2 digits (L 4)
    TEXT_MARKER_ALIGN_L = 19,
    TEXT_MARKER_ALIGN_C = 20,
    TEXT_MARKER_ALIGN_R = 21,
    TEXT_MARKER_ICON = 22,   // 3 digits (L 5)
    TEXT_MARKER_IMAGE = 23,  // followed by "file]"
    TEXT_MARKER_MOVE_X = 24, // 2 digits, 0x01 (L 5)
    TEXT_MARKER_MOVE_Y = 25,
    TEXT_MARKER_ANTIALIAS_ON = 26,
    TEXT_MARKER_ANTIALIAS_OFF = 27,
    TEXT_MARKER_PEN_X = 29, // 2 digits, 0x01 (L 5)
    TEXT_MARKER_PEN_Y = 30,
    TEXT_MARKER_ICON_POINT = 31, // 3 digits (L 5)
    TEXT_MARKER_INSTANT_BEGIN = 32,
    TEXT_MARKER_EDGE_COLOUR = 33,   // 3 digits (L 5)
    TEXT_MARKER_IMAGE_POINT = 34,   // followed by "file]"
    TEXT_MARKER_EDGE_WIDTH = 35,    // 2 digits, 0x01 (L 5)
    TEXT_MARKER_SHADOW_COLOUR = 36, // 3 digits (L 5)
    TEXT_MARKER_ICON_SIZE = 37,     // 3 digits (L 5)
    TEXT_MARKER_LINE_START_X = 38,  // 2 digits, 0x01 (L 5)
    TEXT_MARKER_FONT_SIZE_DELTA = 39,
    TEXT_MARKER_SHADOW_ON = 40,
    TEXT_MARKER_SHADOW_OFF = 41,
};
// The backslash marker: what the expander makes of a backslash.
inline constexpr std::string_view BackslashMarker{"\x01\x02\x01", 3};

// A marker of the code with digitCount (0 to 3) digit bytes of value and, when trailingLead is
// set, the closing 0x01. A digit that would fall outside a byte is held at the nearest end, so
// that no argument byte becomes 0, 1 or 13.
std::string MakeTextMarker(std::uint8_t code, int digitCount, std::int32_t value, bool trailingLead);

// ---- Conversions and width ----

// Markers of the old two-byte form (0x01, code) in their current form (0x01, size, code); a text
// without 0x01 comes back unchanged.
std::string UpgradeTextMarkers(std::string text);
// Argument-free markers become their escape text (the backslash marker a single "\"), six-byte
// markers are removed, other markers stay.
std::string MarkersToEscapeText(std::string text);
// MarkersToEscapeText, then every line feed as the two characters "\n".
std::string ToOneLineEscapeText(std::string text);
// Backslash markers become backslashes; plain backslashes and other bytes stay.
std::string BackslashMarkersToText(std::string text);
// Display width in half-width units: a one-byte character 1, a longer one 2, the half-width forms
// U+FF66 to U+FFDF 1; control bytes and bytes that start no character count nothing.
std::int32_t CountTextWidth(std::string_view text);
