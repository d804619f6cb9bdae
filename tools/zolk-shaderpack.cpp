// zolk-shaderpack: writes the shader packs that the library carries, as one C++ source of
// writable character arrays (cmake/ShaderPacks.cmake runs it at build time).
//
//   zolk-shaderpack OUT.cpp
//
// Every program is a shader descriptor (platform/d3d/ShaderDescriptor.h); which pack holds which in
// which slot or under which name is the library's own pack layout (Windows/VaGraphicsShaderPacks.h).
// A sliced pack is its 16-bit size table and the descriptors back to back; an archive pack an image
// of the library's archive writer with the descriptors stored as they are. Each is LZ-coded and
// written as pack text. The output depends on nothing but the layout: a rebuild writes the same bytes.
#include "ToolUsage.h"
#include "VaArchive_Pack.h"
#include "VaArchive_Writer.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsShaderPackTexts.h"
#include "Windows/VaGraphicsShaderPacks.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace VaVor;

// The library that this tool links cannot hold the packs yet: its own pack texts are empty.
namespace VaVor {
#define VA_EMPTY_SHADER_PACK_TEXT(name) char name[] = "";
VA_SHADER_PACK_TEXTS(VA_EMPTY_SHADER_PACK_TEXT)
#undef VA_EMPTY_SHADER_PACK_TEXT
} // namespace VaVor

namespace {

const char* const TextNames[] = {
#define VA_SHADER_PACK_TEXT_NAME(name) #name,
    VA_SHADER_PACK_TEXTS(VA_SHADER_PACK_TEXT_NAME)
#undef VA_SHADER_PACK_TEXT_NAME
};
static_assert(sizeof TextNames / sizeof TextNames[0] == ShaderPackCount, "one text per pack");

using Bytes = std::vector<std::uint8_t>;

Bytes DescriptorBytes(const SHADERPACKENTRY& entry) {
    Bytes bytes(Win32::D3D::ShaderDescriptorSize);
    Win32::D3D::WriteShaderDescriptor(entry.Descriptor, bytes.data());
    return bytes;
}

// The size table, then the present programs back to back.
Bytes SlicedImage(ShaderPackId pack) {
    const int count = CountShaderPackEntries(pack);
    Bytes image(static_cast<std::size_t>(count) * 2);
    for (int i = 0; i < count; ++i) {
        SHADERPACKENTRY entry;
        DescribeShaderPackEntry(pack, i, &entry);
        if (!entry.Present) continue;
        const Bytes program = DescriptorBytes(entry);
        image[static_cast<std::size_t>(i) * 2] = static_cast<std::uint8_t>(program.size());
        image[static_cast<std::size_t>(i) * 2 + 1] = static_cast<std::uint8_t>(program.size() >> 8);
        image.insert(image.end(), program.begin(), program.end());
    }
    return image;
}

bool ArchiveImage(ShaderPackId pack, Bytes* out) {
    const int count = CountShaderPackEntries(pack);
    std::vector<SHADERPACKENTRY> entries(static_cast<std::size_t>(count));
    std::vector<Bytes> programs(entries.size());
    std::vector<ARCHIVE_WRITE_ITEM> items(entries.size());
    for (int i = 0; i < count; ++i) {
        DescribeShaderPackEntry(pack, i, &entries[i]);
        programs[i] = DescriptorBytes(entries[i]);
        items[i] = ARCHIVE_WRITE_ITEM{entries[i].Name, 0, programs[i].data(), programs[i].size(), 0, 0, 0};
    }
    ARCHIVE_WRITE_OPTIONS options{};
    options.NoKey = GetShaderPackInfo(pack).NoKey;
    // Stored as they are, so that the back ends use the programs in place.
    options.Codec = ArchiveCodecNone;
    options.NameFormat = CHAR_FORMAT_SHIFTJIS;
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    if (BuildArchiveImage(items.data(), count, &options, &image, &size) != 0) return false;
    out->assign(image, image + size);
    MemFree(image);
    return true;
}

bool AppendPack(std::string& source, ShaderPackId pack) {
    Bytes image;
    if (GetShaderPackInfo(pack).Archive) {
        if (!ArchiveImage(pack, &image)) return false;
    } else {
        image = SlicedImage(pack);
    }
    char* text = nullptr;
    std::uint64_t length = 0;
    if (EncodeArchivePackText(image.data(), image.size(), &text, &length) != 0) return false;
    source += "char ";
    source += TextNames[static_cast<int>(pack)];
    source += "[] =";
    constexpr std::uint64_t Line = 100;
    for (std::uint64_t at = 0; at < length; at += Line) {
        source += "\n    \"";
        source.append(text + at, static_cast<std::size_t>(length - at < Line ? length - at : Line));
        source += "\"";
    }
    source += ";\n\n";
    MemFree(text);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A tool keeps no log: the library's "Log.txt" would go to the current folder, perhaps a game
    // folder whose player's log it would replace.
    VaVor::LogSetEnabled(0);
    constexpr char usage[] = "usage: zolk-shaderpack OUT.cpp\n";
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("zolk-shaderpack", usage);
    if (argc != 2) return ToolUsage::Refuse(usage);
    std::string source = "// Written by zolk-shaderpack from the library's pack layout: the shader packs.\n"
                         "#include \"Windows/VaGraphicsShaderPackTexts.h\"\n\nnamespace VaVor {\n\n";
    for (int pack = 0; pack < ShaderPackCount; ++pack) {
        if (!AppendPack(source, static_cast<ShaderPackId>(pack))) {
            std::fprintf(stderr, "zolk-shaderpack: cannot write pack %s\n", TextNames[pack]);
            return 1;
        }
    }
    source += "} // namespace VaVor\n";
    // Written whole or not at all, so that a failed run leaves no half source behind.
    const std::string temporary = std::string(argv[1]) + ".part";
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (file == nullptr) {
        std::perror(temporary.c_str());
        return 1;
    }
    const bool written = std::fwrite(source.data(), 1, source.size(), file) == source.size();
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::perror(argv[1]);
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
