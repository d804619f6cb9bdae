// Turns the message table (engine/translation/MessageTable.tsv) into C++:
//   message-table-gen INPUT.tsv OUTPUT.cpp
// Every row becomes UTF-16 and UTF-8 literals in which each non-ASCII character, each
// backslash, each quote and each control character is escaped, so that no key (a text
// code such as "\v[" included) can be misread by the compiler. The file is checked as it
// is read; any fault stops the build with the line at fault. The output is rewritten only
// when its content changes.

#include "ToolUsage.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Row {
    int line;
    std::string group;
    std::string origin; // "Fixed", "Same" or "Ours"
    std::u32string key;
    std::u32string english;
    std::u16string keyUtf16;
};

[[noreturn]] void Fail(const std::string& path, int line, const std::string& what) {
    std::fprintf(stderr, "%s:%d: error: %s\n", path.c_str(), line, what.c_str());
    std::exit(1);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Strict UTF-8 decoding (no overlong forms, no surrogates), then the field's escapes.
std::u32string DecodeField(const std::string& path, int line, const std::string& field) {
    std::u32string chars;
    for (size_t i = 0; i < field.size();) {
        const auto b = static_cast<unsigned char>(field[i]);
        char32_t c = 0;
        size_t extra = 0;
        if (b < 0x80)
            c = b;
        else if (b >= 0xC2 && b <= 0xDF)
            c = b & 0x1F, extra = 1;
        else if (b >= 0xE0 && b <= 0xEF)
            c = b & 0x0F, extra = 2;
        else if (b >= 0xF0 && b <= 0xF4)
            c = b & 0x07, extra = 3;
        else
            Fail(path, line, "invalid UTF-8");
        if (i + extra >= field.size() && extra != 0) Fail(path, line, "truncated UTF-8 sequence");
        for (size_t k = 1; k <= extra; ++k) {
            const auto cb = static_cast<unsigned char>(field[i + k]);
            if ((cb & 0xC0) != 0x80) Fail(path, line, "invalid UTF-8");
            c = (c << 6) | (cb & 0x3F);
        }
        if ((extra == 2 && c < 0x800) || (extra == 3 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c <= 0xDFFF))
            Fail(path, line, "invalid UTF-8");
        if (c < 0x20 || c == 0x7F) Fail(path, line, "raw control character (write it as an escape)");
        chars.push_back(c);
        i += extra + 1;
    }

    std::u32string text;
    for (size_t i = 0; i < chars.size(); ++i) {
        if (chars[i] != U'\\') {
            text.push_back(chars[i]);
            continue;
        }
        if (i + 1 >= chars.size()) Fail(path, line, "lone backslash at the end of a field");
        const char32_t e = chars[++i];
        if (e == U'\\')
            text.push_back(U'\\');
        else if (e == U'r')
            text.push_back(U'\r');
        else if (e == U'n')
            text.push_back(U'\n');
        else if (e == U't')
            text.push_back(U'\t');
        else if (e == U'u') {
            if (i + 4 >= chars.size()) Fail(path, line, "short \\u escape");
            char32_t v = 0;
            for (int k = 1; k <= 4; ++k) {
                const char32_t h = chars[i + k];
                const int d = h < 0x80 ? HexValue(static_cast<char>(h)) : -1;
                if (d < 0) Fail(path, line, "bad \\u escape");
                v = v * 16 + static_cast<char32_t>(d);
            }
            if (v == 0 || (v >= 0xD800 && v <= 0xDFFF))
                Fail(path, line, "\\u escape of a zero or a surrogate");
            text.push_back(v);
            i += 4;
        } else {
            Fail(path, line, "unknown escape (a backslash of the text is written \\\\)");
        }
    }
    return text;
}

std::u16string ToUtf16(const std::u32string& text) {
    std::u16string out;
    for (char32_t c : text) {
        if (c < 0x10000) {
            out.push_back(static_cast<char16_t>(c));
        } else {
            c -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        }
    }
    return out;
}

void AppendSimpleEscape(std::string& out, char32_t c) {
    switch (c) {
    case U'\\':
        out += "\\\\";
        break;
    case U'"':
        out += "\\\"";
        break;
    case U'\r':
        out += "\\r";
        break;
    case U'\n':
        out += "\\n";
        break;
    case U'\t':
        out += "\\t";
        break;
    case U'?': // never the start of a trigraph, whatever the compiler's mode
        out += "\\?";
        break;
    default:
        out.push_back(static_cast<char>(c));
        break;
    }
}

std::string Utf16Literal(const std::u32string& text) {
    std::string out = "u\"";
    char buffer[16];
    for (char32_t c : text) {
        if (c < 0x80) {
            AppendSimpleEscape(out, c);
        } else {
            // \u takes exactly four digits and \U exactly eight: nothing after them is absorbed.
            std::snprintf(buffer, sizeof buffer, c < 0x10000 ? "\\u%04X" : "\\U%08X",
                          static_cast<unsigned>(c));
            out += buffer;
        }
    }
    return out + "\"sv";
}

std::string Utf8Literal(const std::u32string& text) {
    std::string out = "\"";
    char buffer[8];
    for (char32_t c : text) {
        if (c < 0x80) {
            AppendSimpleEscape(out, c);
            continue;
        }
        unsigned char bytes[4];
        int n;
        if (c < 0x800) {
            bytes[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
            n = 1;
        } else if (c < 0x10000) {
            bytes[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            n = 2;
        } else {
            bytes[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
            bytes[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
            bytes[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
            n = 3;
        }
        bytes[n++] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        // Always three octal digits, so that a following digit is never taken into the escape.
        for (int k = 0; k < n; ++k) {
            std::snprintf(buffer, sizeof buffer, "\\%03o", bytes[k]);
            out += buffer;
        }
    }
    return out + "\"";
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

} // namespace

int main(int argc, char** argv) {
    constexpr char usage[] = "usage: message-table-gen INPUT.tsv OUTPUT.cpp\n";
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("message-table-gen", usage);
    if (argc != 3) return ToolUsage::Refuse(usage);
    const std::string inputPath = argv[1];
    const std::string outputPath = argv[2];

    std::ifstream input(inputPath, std::ios::binary);
    if (!input) Fail(inputPath, 0, "cannot open");
    std::vector<Row> rows;
    std::map<std::u16string, int> keyLines;
    std::string line;
    int lineNumber = 0;
    while (std::getline(input, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back(); // tolerate a CR LF checkout
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> fields = SplitTabs(line);
        if (fields.size() != 4) Fail(inputPath, lineNumber, "a row has exactly four TAB-separated fields");
        Row row;
        row.line = lineNumber;
        row.group = fields[0];
        if (row.group.empty() || !std::all_of(row.group.begin(), row.group.end(),
                                              [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; }))
            Fail(inputPath, lineNumber, "bad group name");
        if (fields[1] == "fixed")
            row.origin = "Fixed";
        else if (fields[1] == "same")
            row.origin = "Same";
        else if (fields[1] == "ours")
            row.origin = "Ours";
        else
            Fail(inputPath, lineNumber, "origin must be fixed, same or ours");
        row.key = DecodeField(inputPath, lineNumber, fields[2]);
        row.english = DecodeField(inputPath, lineNumber, fields[3]);
        if (row.key.empty()) Fail(inputPath, lineNumber, "empty key");
        if (row.origin == "Same") {
            if (!row.english.empty())
                Fail(inputPath, lineNumber, "a row whose English is the key leaves it empty");
            row.english = row.key;
        } else if (row.english.empty()) {
            Fail(inputPath, lineNumber, "missing English text");
        }
        row.keyUtf16 = ToUtf16(row.key);
        const auto [it, inserted] = keyLines.emplace(row.keyUtf16, lineNumber);
        if (!inserted) Fail(inputPath, lineNumber, "key already used on line " + std::to_string(it->second));
        rows.push_back(std::move(row));
    }
    if (rows.empty()) Fail(inputPath, lineNumber, "no rows");
    if (rows.size() > UINT16_MAX) Fail(inputPath, lineNumber, "too many rows");

    std::vector<std::uint16_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::uint16_t a, std::uint16_t b) { return rows[a].keyUtf16 < rows[b].keyUtf16; });

    std::ostringstream out;
    out << "// Generated from engine/translation/MessageTable.tsv by tools/message-table-gen.cpp.\n"
           "// Do not edit: edit the table and rebuild.\n\n"
           "#include \"translation/MessageTable.h\"\n\n"
           "using namespace std::string_view_literals;\n\n"
           "namespace {\n\n"
           "constexpr Game_MessageRow kMessageRows[] = {\n";
    for (const Row& row : rows) {
        out << "    // MessageTable.tsv:" << row.line << "\n"
            << "    {" << Utf16Literal(row.key) << ",\n     " << Utf16Literal(row.english) << ",\n     "
            << Utf8Literal(row.key) << ",\n     " << Utf8Literal(row.english) << ",\n     \"" << row.group
            << "\", MessageOrigin::" << row.origin << "},\n";
    }
    out << "};\n\nconstexpr std::uint16_t kMessageKeyOrder[] = {";
    for (size_t i = 0; i < order.size(); ++i) out << (i % 16 == 0 ? "\n    " : " ") << order[i] << ",";
    out << "\n};\n\n} // namespace\n\n"
           "std::span<const Game_MessageRow> GetMessageTable() { return kMessageRows; }\n\n"
           "std::span<const std::uint16_t> GetMessageKeyOrder() { return kMessageKeyOrder; }\n";
    const std::string text = out.str();

    {
        std::ifstream existing(outputPath, std::ios::binary);
        if (existing) {
            const std::string old((std::istreambuf_iterator<char>(existing)),
                                  std::istreambuf_iterator<char>());
            if (old == text) return 0;
        }
    }
    const std::string temporary = outputPath + ".tmp";
    {
        std::ofstream output(temporary, std::ios::binary | std::ios::trunc);
        output << text;
        if (!output.flush()) Fail(outputPath, 0, "cannot write");
    }
    if (std::rename(temporary.c_str(), outputPath.c_str()) != 0) Fail(outputPath, 0, "cannot replace");
    return 0;
}
