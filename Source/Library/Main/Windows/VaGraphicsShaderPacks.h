// The shader packs carried inside the library, as data: which pack holds which programs in which
// slot or under which file name. The pack tool (zolk-shaderpack) writes the packs from it, and the
// back ends' shader sets are laid out by the same counts.
//
// A pack is a run of groups. In a sliced pack each group is a run of slots of one family, in the
// order of the pack's size table; an absent slot has size 0. In an archive pack each group is a
// run of named files. Either way entry v of a group holds the family's variant v (or, for named
// filter files, the variant the catalogue gives).
//
// The texts themselves (VaGraphicsShaderPackTexts.h, in ShaderPackId order) are compiled in from what the
// tool writes at build time.
#pragma once

#include "platform/d3d/ShaderDescriptor.h"

#include <cstdint>

namespace VaVor {

enum class ShaderPackId : int {
    D3D11Base1,    // sliced, 258: the 2D shader set
    D3D11Base2,    // sliced, 512: the RGBA-mix programs of the graph filters
    D3D11Base3,    // archive, 111: the graph filters' named programs
    D3D11Normal3D, // sliced, 2,822: lit 3D drawing
    D3D11Model,    // sliced, 2,476: models
    D3D9Base,      // archive, 248: the Direct3D 9 2D shader set
    D3D9Filter,    // archive, 109: the graph filters' named programs
    D3D9Channel,   // sliced, 512: the RGBA-mix programs
    Live2DD3D11,   // archive
    Live2DD3D9,    // archive
    Count
};
constexpr int ShaderPackCount = static_cast<int>(ShaderPackId::Count);

struct SHADERPACKGROUP {
    const char* Member; // the shader-set member the group fills (sliced), or what the files are
    Win32::D3D::ShaderStage Stage;
    Win32::D3D::ShaderFamily Family;
    int Count;
};

struct SHADERPACKINFO {
    int Archive; // 1: an archive image of named files; 0: a sliced pack
    int Api;     // 11 or 9
    int NoKey;   // archives: stored without the archive key (else with the default key)
    const SHADERPACKGROUP* Groups;
    int GroupCount;
};
const SHADERPACKINFO& GetShaderPackInfo(ShaderPackId pack);
// The number of slots (sliced) or files (archive) of a pack.
int CountShaderPackEntries(ShaderPackId pack);

// One slot or file of a pack.
struct SHADERPACKENTRY {
    int Group;
    int Index;     // within the group
    char Name[64]; // archive packs: the ASCII file name; sliced packs: ""
    int Present;   // 0: the slot holds no code (size 0)
    Win32::D3D::ShaderDescriptor Descriptor;
};
// Entry index (0 ... CountShaderPackEntries - 1) of a pack: 0, or -1 for an index outside it.
int DescribeShaderPackEntry(ShaderPackId pack, int index, SHADERPACKENTRY* entry);

// The file name of entry `index` of a back end's filter shader name table (api 9 or 11), or null for
// an entry without a name there.
const char* FindFilterShaderName(int api, int index);

// The slot counts of the sliced packs' groups (the shader sets' members), in size-table order.
namespace D3D11BaseCounts {
constexpr int StandardVS = 7, NoTexturePS = 14, TexturePS = 224, MaskPS = 1, MaskReversePS = 1,
              MaskChannelPS = 4, MaskChannelReversePS = 4, BlitVS = 1, Blit8TexCoordVS = 1, BlitPS = 1,
              Total = 258;
}
namespace D3D11Normal3DCounts {
constexpr int PixelLitVS = 8, PixelLitPS = 2352, ShadowDrawVS = 2, UnlitVS = 4, VertexLitVS = 160,
              ShadowDrawPS = 2, UnlitPS = 14, VertexLitPS = 280, Total = 2822;
}
constexpr int D3D11RgbaMixSlotCount = 512;
constexpr int D3D11ModelSlotCount = 2476;
// The first slot of each group of the model pack, in pack order (the next group's first slot ends a
// group).
namespace D3D11ModelSlots {
constexpr int ReservedPS = 0, PixelLitVS = 2, PixelLitToon1PS = 50, PixelLitToon2PS = 242, PixelLitPS = 314,
              MaterialTypePS = 554, ReservedOutlineVS = 572, OutlineVS = 578, ShadowDrawVS = 602,
              UnlitVS = 608, VertexLitVS = 632, ToonShadowDrawPS = 1592, SinglePS = 1616,
              VertexLitToon1PS = 1636, VertexLitToon2PS = 1956, VertexLitPS = 2076, End = D3D11ModelSlotCount;
}
constexpr int D3D9ChannelSlotCount = 512;

// The non-increasing tuple of `length` values below `limit` that has the given number, counting
// through the tuples with the first value slowest and each later one from 0 up to the one before
// it: 0, or -1 for a number outside the numbering.
int NonIncreasingTupleOf(int number, int length, int limit, int* values);

} // namespace VaVor
