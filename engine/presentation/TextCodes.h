#pragma once

// The control codes of game texts and the marked text they turn into.
//
// A text as written in the game data carries escape codes ("\v[12]", "\c[3]", "<C>", a carriage
// return). ExpandTextCodes replaces every value code by the value it names and every display code
// by a text marker, the compact byte form the renderer reads: 0x01, a size byte L, a code byte and
// L - 2 argument bytes (L + 1 bytes in all), so that every reader can step over a marker by its
// size byte. The conversions turn markers back into escape text for file names, logs and stored
// strings. All texts are UTF-8.

#include "data/TextMarkers.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Code kinds ----

// What TokenizeTextCodes reports for each code: 1 and 2 escapes, 10 to 52 value codes (replaced
// by text), 100 to 150 display codes (replaced by markers; 150 by text).
enum TextCodeKind : std::int32_t {
    TEXT_CODE_BACKSLASH = 1,  // "\\": a literal backslash
    TEXT_CODE_UNMATCHED = 2,  // "\" before a character that begins no code, or at the end
    TEXT_CODE_V = 10,         // "\v[n]": normal variable
    TEXT_CODE_V1_TO_V9 = 11,  // "\v1[n]" .. "\v9[n]": kinds 11 to 19, spare group 1 to 9
    TEXT_CODE_S = 20,         // "\s[n]": string variable
    TEXT_CODE_SELF = 30,      // "\self[n]": self variable of the map event
    TEXT_CODE_CSELF = 31,     // "\cself[n]": self variable of the common event
    TEXT_CODE_SYS = 40,       // "\sys[n]": system value
    TEXT_CODE_SYSS = 41,      // "\sysS[n]": system string
    TEXT_CODE_UDB = 50,       // "\udb[t]", "\udb[t:d]", "\udb[t:d:i]"
    TEXT_CODE_CDB = 51,       // the same for the changeable database
    TEXT_CODE_SDB = 52,       // the same for the system database
    TEXT_CODE_NEWLINE = 100,  // byte 13: removed
    TEXT_CODE_C = 101,        // "\c[n]": text colour
    TEXT_CODE_FONT = 102,     // "\font[n]": font slot
    TEXT_CODE_F = 103,        // "\f[n]": font size
    TEXT_CODE_M = 104,        // "\m[n]": line height
    TEXT_CODE_E = 105,        // "\E": edged characters on
    TEXT_CODE_N = 106,        // "\N": edged characters off
    TEXT_CODE_MINUS = 107,    // "\-[n]": letter spacing reduced
    TEXT_CODE_R = 108,        // "\r[base,ruby]": ruby text
    TEXT_CODE_GT = 112,       // "\>": begin instant display
    TEXT_CODE_LT = 113,       // "\<": end instant display
    TEXT_CODE_SP = 114,       // "\sp[n]": typing speed
    TEXT_CODE_DOT = 116,      // "\.": short wait
    TEXT_CODE_BANG = 117,     // "\!": pause until advanced
    TEXT_CODE_CARET = 120,    // "\^": end without waiting
    TEXT_CODE_SPACE = 122,    // "\space[n]": line spacing
    TEXT_CODE_ALIGN_L = 123,  // "<L>"
    TEXT_CODE_ALIGN_C = 124,  // "<C>"
    TEXT_CODE_ALIGN_R = 125,  // "<R>"
    TEXT_CODE_I = 126,        // "\i[n]": icon
    TEXT_CODE_IMG = 127,      // "\img[file]": image from a file
    TEXT_CODE_MX = 130,       // "\mx[n]": pen moved right
    TEXT_CODE_MY = 131,       // "\my[n]": pen moved down
    TEXT_CODE_A_PLUS = 132,   // "\A+": anti-aliased characters on
    TEXT_CODE_A_MINUS = 133,  // "\A-": anti-aliased characters off
    TEXT_CODE_AX = 135,       // "\ax[n]": pen x
    TEXT_CODE_AY = 136,       // "\ay[n]": pen y
    TEXT_CODE_IS = 137,       // "\iS[n]": icon with point sampling
    TEXT_CODE_CE = 141,       // "\cE[n]": edge colour
    TEXT_CODE_IMGS = 142,     // "\imgS[file]": image with point sampling
    TEXT_CODE_WE = 143,       // "\wE[n]": edge width
    TEXT_CODE_CS = 144,       // "\cS[n]": shadow colour
    TEXT_CODE_ISIZE = 145,    // "\isize[n]": icon and image size in percent
    TEXT_CODE_BX = 146,       // "\bx[n]": x at which following lines begin
    TEXT_CODE_F_PLUS = 147,   // "\f+[n]": font size changed by n
    TEXT_CODE_SH_PLUS = 148,  // "\sh+": shadow on
    TEXT_CODE_SH_MINUS = 149, // "\sh-": shadow off
    TEXT_CODE_PIC = 150,      // "\pic[n]": text or file name of picture n
};

// True for the kinds replaced by values (10 to 52).
constexpr bool IsValueTextCode(std::int32_t kind) {
    return kind >= 10 && kind <= 52;
}

// The characters that open a code of the kind ("\v[", "\E", "<C>", the carriage return, "\" for
// kind 2); empty for a kind that is not used.
std::string_view TextCodeOpening(std::int32_t kind);

// ---- Scanning and expansion ----

// Appends, for every code of the text in text order, its kind and the byte position of its first
// character; the caller clears the lists. With valueOnly set only value codes (kinds 10 to 52) are
// reported. Markers are stepped over by their size byte.
void TokenizeTextCodes(const std::string& text, std::vector<std::int32_t>& kinds,
                       std::vector<std::int32_t>& positions, bool valueOnly);

// The text with its value codes replaced by their values, "\pic[n]" by the picture's text, display
// codes by markers, escapes by the backslash marker and carriage returns removed.
// mapEventId and mapId name the event whose "\self[n]" values are read, commonEventId the common
// event of "\cself[n]" (a running runner passes its own). valueOnly: only value codes are
// expanded. wrap: the text is first made prefix + text + suffix (null counts as empty).
// firstLineNumber: a first line "@n" is removed and n stored into system value 0.
// Errors are reported with the location of the running event; the call always returns a text.
std::string ExpandTextCodes(std::string text, std::int32_t mapEventId, std::int32_t commonEventId,
                            std::int32_t mapId, bool valueOnly = false, bool wrap = false,
                            const char* prefix = nullptr, const char* suffix = nullptr,
                            bool firstLineNumber = false);
