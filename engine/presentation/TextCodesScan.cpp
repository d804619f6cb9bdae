// The scanner of text control codes: finds every code of a text with its kind and position.

#include "presentation/TextCodes.h"

#include "VaChar.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace {

// A backslash code: the characters that open it and its kind. Codes sharing the character after
// the backslash form a family, tried in this order.
struct BackslashCode {
    std::string_view Opening;
    std::int32_t Kind;
};
constexpr BackslashCode kBackslashCodes[] = {
    {"\\\\", TEXT_CODE_BACKSLASH},
    {"\\v1[", 11},
    {"\\v2[", 12},
    {"\\v3[", 13},
    {"\\v4[", 14},
    {"\\v5[", 15},
    {"\\v6[", 16},
    {"\\v7[", 17},
    {"\\v8[", 18},
    {"\\v9[", 19},
    {"\\v[", TEXT_CODE_V},
    {"\\s[", TEXT_CODE_S},
    {"\\sdb[", TEXT_CODE_SDB},
    {"\\self[", TEXT_CODE_SELF},
    {"\\sh+", TEXT_CODE_SH_PLUS},
    {"\\sh-", TEXT_CODE_SH_MINUS},
    {"\\sp[", TEXT_CODE_SP},
    {"\\space[", TEXT_CODE_SPACE},
    {"\\sys[", TEXT_CODE_SYS},
    {"\\sysS[", TEXT_CODE_SYSS},
    {"\\bx[", TEXT_CODE_BX},
    {"\\cself[", TEXT_CODE_CSELF},
    {"\\c[", TEXT_CODE_C},
    {"\\cE[", TEXT_CODE_CE},
    {"\\cS[", TEXT_CODE_CS},
    {"\\cdb[", TEXT_CODE_CDB},
    {"\\udb[", TEXT_CODE_UDB},
    {"\\f[", TEXT_CODE_F},
    {"\\font[", TEXT_CODE_FONT},
    {"\\f+[", TEXT_CODE_F_PLUS},
    {"\\m[", TEXT_CODE_M},
    {"\\mx[", TEXT_CODE_MX},
    {"\\my[", TEXT_CODE_MY},
    {"\\wE[", TEXT_CODE_WE},
    {"\\E", TEXT_CODE_E},
    {"\\N", TEXT_CODE_N},
    {"\\-[", TEXT_CODE_MINUS},
    {"\\r[", TEXT_CODE_R},
    {"\\i[", TEXT_CODE_I},
    {"\\img[", TEXT_CODE_IMG},
    {"\\iS[", TEXT_CODE_IS},
    {"\\imgS[", TEXT_CODE_IMGS},
    {"\\isize[", TEXT_CODE_ISIZE},
    {"\\ax[", TEXT_CODE_AX},
    {"\\ay[", TEXT_CODE_AY},
    {"\\A+", TEXT_CODE_A_PLUS},
    {"\\A-", TEXT_CODE_A_MINUS},
    {"\\pic[", TEXT_CODE_PIC},
    {"\\>", TEXT_CODE_GT},
    {"\\<", TEXT_CODE_LT},
    {"\\.", TEXT_CODE_DOT},
    {"\\!", TEXT_CODE_BANG},
    {"\\^", TEXT_CODE_CARET},
};

// Codes that are recognised only with one more character after their "[".
constexpr bool NeedsCharacterAfterOpening(std::int32_t kind) {
    return kind == TEXT_CODE_V || (kind >= TEXT_CODE_V1_TO_V9 && kind <= TEXT_CODE_V1_TO_V9 + 8) ||
           kind == TEXT_CODE_PIC;
}

// The codes of kBackslashCodes grouped by the character after the backslash, each family in the
// table's order, and the opening of every kind.
struct ScanTables {
    struct Family {
        std::uint8_t First = 0;
        std::uint8_t Count = 0;
    };
    std::array<Family, 256> Families{};
    std::array<const BackslashCode*, std::size(kBackslashCodes)> Ordered{};
    std::array<std::string_view, TEXT_CODE_PIC + 1> Openings{};

    ScanTables() {
        std::size_t next = 0;
        for (int c = 0; c < 256; ++c) {
            Families[c].First = static_cast<std::uint8_t>(next);
            for (const BackslashCode& code : kBackslashCodes)
                if (static_cast<std::uint8_t>(code.Opening[1]) == c) Ordered[next++] = &code;
            Families[c].Count = static_cast<std::uint8_t>(next - Families[c].First);
        }
        for (const BackslashCode& code : kBackslashCodes) Openings[code.Kind] = code.Opening;
        Openings[TEXT_CODE_UNMATCHED] = "\\";
        Openings[TEXT_CODE_NEWLINE] = "\r";
        Openings[TEXT_CODE_ALIGN_L] = "<L>";
        Openings[TEXT_CODE_ALIGN_C] = "<C>";
        Openings[TEXT_CODE_ALIGN_R] = "<R>";
    }
};

const ScanTables& Tables() {
    static const ScanTables tables;
    return tables;
}

// True when the opening stands at u and, where the code needs it, one more character follows.
bool OpeningMatches(const std::string& text, std::size_t u, const BackslashCode& code) {
    const std::size_t need = code.Opening.size() + (NeedsCharacterAfterOpening(code.Kind) ? 1 : 0);
    if (text.size() - u < need) return false;
    for (std::size_t i = 2; i < code.Opening.size(); ++i)
        if (text[u + i] != code.Opening[i]) return false;
    return true;
}

void RecordCode(std::int32_t kind, std::size_t at, bool valueOnly, std::vector<std::int32_t>& kinds,
                std::vector<std::int32_t>& positions) {
    if (valueOnly && !IsValueTextCode(kind)) return;
    kinds.push_back(kind);
    positions.push_back(static_cast<std::int32_t>(at));
}

} // namespace

std::string_view TextCodeOpening(std::int32_t kind) {
    if (kind < 0 || kind > TEXT_CODE_PIC) return {};
    return Tables().Openings[static_cast<std::size_t>(kind)];
}

void TokenizeTextCodes(const std::string& text, std::vector<std::int32_t>& kinds,
                       std::vector<std::int32_t>& positions, bool valueOnly) {
    const std::size_t size = text.size();
    std::size_t u = 0;
    while (u < size) {
        const char byte = text[u];
        if (byte == TextMarkerLead) {
            // A marker: stepped over by its size byte (read as signed). A damaged size below 0
            // steps over the lead byte alone, so the walk always moves on.
            const int length = u + 1 < size ? static_cast<signed char>(text[u + 1]) : 0;
            u += static_cast<std::size_t>(length > 0 ? length : 0) + 1;
            continue;
        }
        if (byte == '\r') {
            RecordCode(TEXT_CODE_NEWLINE, u, valueOnly, kinds, positions);
            ++u;
            continue;
        }
        if (byte == '<') {
            if (u + 2 < size && text[u + 2] == '>') {
                const char letter = text[u + 1];
                const std::int32_t kind = letter == 'L'   ? TEXT_CODE_ALIGN_L
                                          : letter == 'C' ? TEXT_CODE_ALIGN_C
                                          : letter == 'R' ? TEXT_CODE_ALIGN_R
                                                          : 0;
                if (kind != 0) {
                    RecordCode(kind, u, valueOnly, kinds, positions);
                    u += 3;
                    continue;
                }
            }
            ++u;
            continue;
        }
        if (byte == '\\') {
            const auto next = static_cast<std::uint8_t>(u + 1 < size ? text[u + 1] : '\0');
            const ScanTables& tables = Tables();
            const ScanTables::Family family = tables.Families[next];
            std::int32_t found = 0;
            for (std::size_t i = family.First; i < family.First + family.Count; ++i) {
                if (!OpeningMatches(text, u, *tables.Ordered[i])) continue;
                found = tables.Ordered[i]->Kind;
                break;
            }
            if (found != 0) {
                RecordCode(found, u, valueOnly, kinds, positions);
                // The second backslash of "\\" starts nothing.
                u += found == TEXT_CODE_BACKSLASH ? 2 : 1;
            } else {
                if (family.Count == 0) RecordCode(TEXT_CODE_UNMATCHED, u, valueOnly, kinds, positions);
                ++u;
            }
            continue;
        }
        // Any other character: stepped over whole (the text's terminating zero stops a cut one).
        if (static_cast<unsigned char>(byte) < 0x80) {
            ++u;
            continue;
        }
        const int length = VaVor::CharByteLength(VaVor::CHAR_FORMAT_UTF8, text.c_str() + u);
        u += static_cast<std::size_t>(length > 1 ? length : 1);
    }
}
