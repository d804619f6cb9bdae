// Writes the mapping data of code pages 932, 936, 949, 950 and 1252 to UTF-16,
// taken from the C library's iconv, as a C++ source for our MultiByteToWideChar
// (platform/win32/Win32CodePages.cpp). Usage: codepage-gen OUTPUT.cpp
//
// The iconv converters used are the Windows forms of the code pages. A few
// bytes that Windows maps and iconv leaves undefined are added, and known
// distinguishing codes of the Windows form of 932 are checked, so that a C
// library with a different form of a code page stops the build instead of
// producing wrong tables.
#include "ToolUsage.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct LeadRange {
    int First, Last;
};

struct CodePageSource {
    unsigned int Id;
    const char* IconvName;
    std::vector<LeadRange> Leads;
    // Single bytes that Windows maps although iconv leaves them undefined.
    std::vector<std::pair<int, std::uint16_t>> Extras;
};

const CodePageSource Sources[] = {
    {932,
     "WINDOWS-31J",
     {{0x81, 0x9F}, {0xE0, 0xFC}},
     {{0x80, 0x0080}, {0xA0, 0xF8F0}, {0xFD, 0xF8F1}, {0xFE, 0xF8F2}, {0xFF, 0xF8F3}}},
    {936, "CP936", {{0x81, 0xFE}}, {}},
    {949, "CP949", {{0x81, 0xFE}}, {}},
    {950, "CP950", {{0x81, 0xFE}}, {}},
    {1252, "CP1252", {}, {{0x81, 0x0081}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}}},
};

// Codes whose mapping tells the Windows form of a code page from its other forms.
struct KnownCode {
    unsigned int CodePage;
    int Code;
    std::uint16_t Unit;
};
const KnownCode KnownCodes[] = {
    {932, 0x5C, 0x005C},   {932, 0x7E, 0x007E},   {932, 0x815F, 0xFF3C}, {932, 0x8160, 0xFF5E},
    {932, 0x8161, 0x2225}, {932, 0x817C, 0xFF0D}, {932, 0x8191, 0xFFE0}, {932, 0x81CA, 0xFFE2},
    {932, 0x8740, 0x2460}, {932, 0x8790, 0x2252}, {932, 0xED40, 0x7E8A}, {932, 0xFA40, 0x2170},
    {932, 0xFA55, 0xFFE4}, {932, 0xF040, 0xE000}, {936, 0x80, 0x20AC},   {950, 0xA1C3, 0xFFE3},
};

// The UTF-16 unit of a byte string, or -1 when iconv does not turn the whole
// string into exactly one unit.
int ConvertOne(iconv_t cd, const unsigned char* bytes, std::size_t count) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char in[2];
    std::memcpy(in, bytes, count);
    char out[16];
    char* inPtr = in;
    std::size_t inLeft = count;
    char* outPtr = out;
    std::size_t outLeft = sizeof out;
    if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
        return -1;
    if (sizeof out - outLeft != 2) return -1;
    return static_cast<unsigned char>(out[0]) | static_cast<unsigned char>(out[1]) << 8;
}

struct Run {
    int First, Count, Value;
    bool Linear;
};

bool Generate(const CodePageSource& source, std::string& text, std::string& table) {
    iconv_t cd = iconv_open("UTF-16LE", source.IconvName);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fprintf(stderr, "codepage-gen: iconv has no converter \"%s\" for code page %u\n",
                     source.IconvName, source.Id);
        return false;
    }
    bool lead[256] = {};
    for (const LeadRange& range : source.Leads)
        for (int b = range.First; b <= range.Last; ++b) lead[b] = true;

    std::vector<int> map(65536, -1);
    for (int b = 0; b < 256; ++b) {
        if (lead[b]) continue;
        unsigned char bytes[1] = {static_cast<unsigned char>(b)};
        map[b] = ConvertOne(cd, bytes, 1);
    }
    for (int b = 0; b < 256; ++b) {
        if (!lead[b]) continue;
        for (int t = 1; t < 256; ++t) {
            unsigned char bytes[2] = {static_cast<unsigned char>(b), static_cast<unsigned char>(t)};
            map[b << 8 | t] = ConvertOne(cd, bytes, 2);
        }
    }
    iconv_close(cd);
    for (const auto& [code, unit] : source.Extras)
        if (map[code] < 0) map[code] = unit;

    for (const KnownCode& known : KnownCodes) {
        if (known.CodePage != source.Id || map[known.Code] == known.Unit) continue;
        std::fprintf(stderr,
                     "codepage-gen: \"%s\" is not the Windows form of code page %u: code 0x%X gives %d, "
                     "expected U+%04X\n",
                     source.IconvName, source.Id, known.Code, map[known.Code], known.Unit);
        return false;
    }

    // Split the mapped codes into runs of consecutive codes; a stretch where
    // code and unit rise together becomes a linear run of its own.
    constexpr int MinLinear = 4;
    std::vector<Run> runs;
    std::vector<std::uint16_t> units;
    for (int code = 0; code < 65536;) {
        if (map[code] < 0) {
            ++code;
            continue;
        }
        int linear = 1;
        while (code + linear < 65536 && map[code + linear] >= 0 && map[code + linear] == map[code] + linear)
            ++linear;
        if (linear >= MinLinear) {
            runs.push_back({code, linear, map[code], true});
            code += linear;
            continue;
        }
        if (runs.empty() || runs.back().Linear || runs.back().First + runs.back().Count != code)
            runs.push_back({code, 0, static_cast<int>(units.size()), false});
        units.push_back(static_cast<std::uint16_t>(map[code]));
        ++runs.back().Count;
        ++code;
    }
    if (units.size() > 65535) {
        std::fprintf(stderr, "codepage-gen: code page %u has too many listed units\n", source.Id);
        return false;
    }

    std::uint32_t leadBits[8] = {};
    for (int b = 0; b < 256; ++b)
        if (lead[b]) leadBits[b >> 5] |= 1u << (b & 31);

    char line[128];
    std::snprintf(line, sizeof line, "const std::uint16_t Units%u[] = {", source.Id);
    text += line;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::snprintf(line, sizeof line, "%s0x%X,", i % 16 == 0 ? "\n" : "", units[i]);
        text += line;
    }
    text += units.empty() ? "0};\n" : "\n};\n";
    std::snprintf(line, sizeof line, "const CODE_RUN Runs%u[] = {", source.Id);
    text += line;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::snprintf(line, sizeof line, "%s{0x%X,%d,0x%X,%d},", i % 6 == 0 ? "\n" : "", runs[i].First,
                      runs[i].Count, runs[i].Value, runs[i].Linear ? 1 : 0);
        text += line;
    }
    text += "\n};\n";

    table += "    {" + std::to_string(source.Id) + ", {";
    for (int i = 0; i < 8; ++i) {
        std::snprintf(line, sizeof line, "%s0x%08X", i ? ", " : "", leadBits[i]);
        table += line;
    }
    std::snprintf(line, sizeof line, "}, Runs%u, %zu, Units%u},\n", source.Id, runs.size(), source.Id);
    table += line;
    std::printf("codepage-gen: code page %u: %zu runs, %zu listed units\n", source.Id, runs.size(),
                units.size());
    return true;
}

} // namespace

int main(int argc, char** argv) {
    constexpr char usage[] = "usage: codepage-gen OUTPUT.cpp\n";
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("codepage-gen", usage);
    if (argc != 2) return ToolUsage::Refuse(usage);
    std::string text = "// Generated by tools/codepage-gen.cpp from the C library's iconv. Do not edit.\n"
                       "#include \"platform/win32/Win32CodePageData.h\"\n\n"
                       "namespace Win32::CodePageData {\n"
                       "namespace {\n";
    std::string table = "} // namespace\n\nconst CODE_PAGE CodePages[] = {\n";
    for (const CodePageSource& source : Sources)
        if (!Generate(source, text, table)) return 1;
    text += table;
    text += "};\nconst int CodePageCount = " + std::to_string(std::size(Sources)) +
            ";\n\n} // namespace Win32::CodePageData\n";

    // Write through a temporary file so that a failed run leaves no partial output.
    std::string temporary = std::string(argv[1]) + ".tmp";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::fprintf(stderr, "codepage-gen: cannot write %s: %s\n", temporary.c_str(), std::strerror(errno));
        return 1;
    }
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    written = std::fclose(file) == 0 && written;
    if (!written || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "codepage-gen: cannot write %s\n", argv[1]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
