// The contents of the shader packs: the groups of every pack, which slots of a group hold code,
// the input layout a vertex program reads, and the file names of the archive packs (the 2D set of
// Direct3D 9 by its name templates, the graph filters by their catalogue).
#include "Windows/VaGraphicsShaderPacks.h"

#include <cstdio>
#include <cstring>

namespace VaVor {

using Win32::D3D::InputSignature;
using Win32::D3D::ShaderFamily;
using Win32::D3D::ShaderStage;

namespace {

constexpr ShaderStage VS = ShaderStage::Vertex;
constexpr ShaderStage PS = ShaderStage::Pixel;

// ---- Sliced packs ----

constexpr SHADERPACKGROUP D3D11Base1Groups[] = {
    {"StandardVS", VS, ShaderFamily::StandardVS, D3D11BaseCounts::StandardVS},
    {"NoTexturePS", PS, ShaderFamily::NoTexturePS, D3D11BaseCounts::NoTexturePS},
    {"TexturePS", PS, ShaderFamily::TexturePS, D3D11BaseCounts::TexturePS},
    {"MaskPS", PS, ShaderFamily::MaskPS, D3D11BaseCounts::MaskPS},
    {"MaskReversePS", PS, ShaderFamily::MaskReversePS, D3D11BaseCounts::MaskReversePS},
    {"MaskChannelPS", PS, ShaderFamily::MaskChannelPS, D3D11BaseCounts::MaskChannelPS},
    {"MaskChannelReversePS", PS, ShaderFamily::MaskChannelReversePS, D3D11BaseCounts::MaskChannelReversePS},
    {"BlitVS", VS, ShaderFamily::BlitVS, D3D11BaseCounts::BlitVS},
    {"Blit8TexCoordVS", VS, ShaderFamily::Blit8TexCoordVS, D3D11BaseCounts::Blit8TexCoordVS},
    {"BlitPS", PS, ShaderFamily::BlitPS, D3D11BaseCounts::BlitPS},
};

constexpr SHADERPACKGROUP D3D11RgbaMixGroups[] = {
    {"RgbaMixShaderCode", PS, ShaderFamily::RgbaMixPS, D3D11RgbaMixSlotCount},
};

// SlotHasCode picks groups of this pack by position, 1 for PixelLitPS and 2 for ShadowDrawVS, so
// reordering these rows means changing the numbers tested there too.
constexpr SHADERPACKGROUP D3D11Normal3DGroups[] = {
    {"PixelLitVS", VS, ShaderFamily::Lit3DPixelLitVS, D3D11Normal3DCounts::PixelLitVS},
    {"PixelLitPS", PS, ShaderFamily::Lit3DPixelLitPS, D3D11Normal3DCounts::PixelLitPS},
    {"ShadowDrawVS", VS, ShaderFamily::Lit3DShadowDrawVS, D3D11Normal3DCounts::ShadowDrawVS},
    {"UnlitVS", VS, ShaderFamily::Lit3DUnlitVS, D3D11Normal3DCounts::UnlitVS},
    {"VertexLitVS", VS, ShaderFamily::Lit3DVertexLitVS, D3D11Normal3DCounts::VertexLitVS},
    {"ShadowDrawPS", PS, ShaderFamily::Lit3DShadowDrawPS, D3D11Normal3DCounts::ShadowDrawPS},
    {"UnlitPS", PS, ShaderFamily::Lit3DUnlitPS, D3D11Normal3DCounts::UnlitPS},
    {"VertexLitPS", PS, ShaderFamily::Lit3DVertexLitPS, D3D11Normal3DCounts::VertexLitPS},
};

// The model pack's sixteen groups; the reserved groups carry no code.
namespace M = D3D11ModelSlots;
// Each count is the distance from a group's first slot to the next group's first slot, so the
// groups cover the pack without gaps as long as the slot constants keep this order. A reserved
// group has to stay in the list although it holds no code: without it, every later group would
// start at the wrong slot.
constexpr SHADERPACKGROUP D3D11ModelGroups[] = {
    {"reserved pixel shaders", PS, ShaderFamily::None, M::PixelLitVS - M::ReservedPS},
    {"per-pixel-lighting vertex shaders", VS, ShaderFamily::ModelPixelLitVS,
     M::PixelLitToon1PS - M::PixelLitVS},
    {"per-pixel-lighting pixel shaders, toon type 1", PS, ShaderFamily::ModelPixelLitToon1PS,
     M::PixelLitToon2PS - M::PixelLitToon1PS},
    {"per-pixel-lighting pixel shaders, toon type 2", PS, ShaderFamily::ModelPixelLitToon2PS,
     M::PixelLitPS - M::PixelLitToon2PS},
    {"per-pixel-lighting pixel shaders", PS, ShaderFamily::ModelPixelLitPS,
     M::MaterialTypePS - M::PixelLitPS},
    {"pixel shaders of material types", PS, ShaderFamily::ModelMaterialTypePS,
     M::ReservedOutlineVS - M::MaterialTypePS},
    {"reserved outline vertex shaders", VS, ShaderFamily::None, M::OutlineVS - M::ReservedOutlineVS},
    {"outline vertex shaders", VS, ShaderFamily::ModelOutlineVS, M::ShadowDrawVS - M::OutlineVS},
    {"shadow-map vertex shaders", VS, ShaderFamily::ModelShadowDrawVS, M::UnlitVS - M::ShadowDrawVS},
    {"unlit vertex shaders", VS, ShaderFamily::ModelUnlitVS, M::VertexLitVS - M::UnlitVS},
    {"vertex-lighting vertex shaders", VS, ShaderFamily::ModelVertexLitVS,
     M::ToonShadowDrawPS - M::VertexLitVS},
    {"toon shadow-map pixel shaders", PS, ShaderFamily::ModelToonShadowDrawPS,
     M::SinglePS - M::ToonShadowDrawPS},
    {"single pixel shaders", PS, ShaderFamily::ModelSinglePS, M::VertexLitToon1PS - M::SinglePS},
    {"vertex-lighting pixel shaders, toon type 1", PS, ShaderFamily::ModelVertexLitToon1PS,
     M::VertexLitToon2PS - M::VertexLitToon1PS},
    {"vertex-lighting pixel shaders, toon type 2", PS, ShaderFamily::ModelVertexLitToon2PS,
     M::VertexLitPS - M::VertexLitToon2PS},
    {"vertex-lighting pixel shaders", PS, ShaderFamily::ModelVertexLitPS, M::End - M::VertexLitPS},
};

// The family is the same as in the Direct3D 11 RGBA-mix pack. What tells the two apart in a
// descriptor is the Api value, which comes from the pack's row in Packs.
constexpr SHADERPACKGROUP D3D9ChannelGroups[] = {
    {"ChannelShaderTable", PS, ShaderFamily::RgbaMixPS, D3D9ChannelSlotCount},
};

// ---- Archive packs ----

constexpr SHADERPACKGROUP D3D9BaseGroups[] = {
    {"Base2DVS", VS, ShaderFamily::Base2DVS, 1},
    {"NoTexturePS", PS, ShaderFamily::NoTexturePS, 14},
    {"TexturePS", PS, ShaderFamily::TexturePS, 224},
    {"MaskPS", PS, ShaderFamily::MaskPS, 1},
    {"MaskChannelPS", PS, ShaderFamily::MaskChannelPS, 4},
    {"MaskChannelReversePS", PS, ShaderFamily::MaskChannelReversePS, 4},
};

// The graph filters' named programs: the catalogue (with each name's index in the Direct3D 9 and
// Direct3D 11 name tables of the filters, -1 where that interface has none), then the RGBA-mix
// programs that take one channel from the blend graph.
constexpr int FilterCatalogueCount = 83;
// 8 programs that keep the source's colour plus 24 that make a grey: four alpha channels times two
// alpha forms, once for colour and once for each of three grey sources.
constexpr int RgbaMixNamedCount = 32;

// Both interfaces share these groups, so the first count is the whole catalogue and is too large
// for either one. CountShaderPackEntries and DescribeShaderPackEntry put the interface's own row
// count in its place. The family None is a placeholder too, which NameArchiveEntry replaces with
// the family of the row.
constexpr SHADERPACKGROUP FilterGroups[] = {
    {"filter programs", PS, ShaderFamily::None, FilterCatalogueCount},
    {"RGBA-mix programs with the blend graph's channel", PS, ShaderFamily::RgbaMixBlendAlphaPS,
     RgbaMixNamedCount},
};

// The sizes 3 and 8 must agree with Live2DNames, where the vertex names come first and the pixel
// names start at position 3.
constexpr SHADERPACKGROUP Live2DGroups[] = {
    {"Live2D vertex programs", VS, ShaderFamily::Live2DVS, 3},
    {"Live2D pixel programs", PS, ShaderFamily::Live2DPS, 8},
};

// One filter program. Family and Variant go into the descriptor as they stand, while the two
// indices serve lookups by name-table index and mark which interface has the program.
struct FILTERSHADERROW {
    const char* Name;
    ShaderFamily Family;
    std::uint8_t Variant;
    // Signed so that -1 can mean that the interface lacks the program. The highest index in use is
    // 83, and the type ends at 127.
    std::int8_t Index9, Index11;
};

// Row order is entry order: an entry's index counts the rows its interface has, so inserting or
// moving a row renumbers the entries after it. FilterCatalogueCount must change together with the
// rows. A missing row would be zero-filled, and its indices of 0 would make it count as a present
// program with a null name.
constexpr FILTERSHADERROW FilterCatalogue[FilterCatalogueCount] = {
    {"Mono.pso", ShaderFamily::FilterMono, 0, 0, 0},
    {"Gauss_08Pixel_PS.pso", ShaderFamily::FilterGauss, 0, 1, 1},
    {"Gauss_16Pixel_PS.pso", ShaderFamily::FilterGauss, 1, 2, 2},
    {"Gauss_32Pixel_PS.pso", ShaderFamily::FilterGauss, 2, 3, 3},
    {"DownScaleX2.pso", ShaderFamily::FilterDownScale, 0, 4, 4},
    {"DownScaleX4.pso", ShaderFamily::FilterDownScale, 1, 5, 5},
    {"DownScaleX8.pso", ShaderFamily::FilterDownScale, 2, 6, 6},
    {"BrightClipLess.pso", ShaderFamily::FilterBrightClip, 0, 7, 7},
    {"BrightClipLess_PMA.pso", ShaderFamily::FilterBrightClip, 1, 8, 8},
    {"BrightClipFillLess.pso", ShaderFamily::FilterBrightClip, 2, 9, 9},
    {"BrightClipFillLess_PMA.pso", ShaderFamily::FilterBrightClip, 3, 10, 10},
    {"BrightClipGreater.pso", ShaderFamily::FilterBrightClip, 4, 11, 11},
    {"BrightClipGreater_PMA.pso", ShaderFamily::FilterBrightClip, 5, 12, 12},
    {"BrightClipFillGreater.pso", ShaderFamily::FilterBrightClip, 6, 13, 13},
    {"BrightClipFillGreater_PMA.pso", ShaderFamily::FilterBrightClip, 7, 14, 14},
    {"BrightnessScale.pso", ShaderFamily::FilterBrightnessScale, 0, 15, 15},
    {"BrightnessScale_PMA.pso", ShaderFamily::FilterBrightnessScale, 1, 16, 16},
    {"Hsb_RGB_TO_HSB.pso", ShaderFamily::FilterHsb, 0, 17, -1},
    {"Hsb_RGB_TO_HSB_PMA.pso", ShaderFamily::FilterHsb, 1, 18, -1},
    {"Hsb_HSB_TO_RGB.pso", ShaderFamily::FilterHsb, 2, 19, -1},
    {"Hsb_HSB_TO_RGB_PMA.pso", ShaderFamily::FilterHsb, 3, 20, -1},
    {"Hsb_HSB_HLOCK.pso", ShaderFamily::FilterHsb, 4, 21, 19},
    {"Hsb_HSB_HLOCK_PMA.pso", ShaderFamily::FilterHsb, 5, 22, 20},
    {"Hsb_HSB_BASE.pso", ShaderFamily::FilterHsb, 6, -1, 17},
    {"Hsb_HSB_BASE_PMA.pso", ShaderFamily::FilterHsb, 7, -1, 18},
    {"Invert.pso", ShaderFamily::FilterInvert, 0, 23, 23},
    {"Invert_PMA.pso", ShaderFamily::FilterInvert, 1, 24, 24},
    {"Level.pso", ShaderFamily::FilterLevel, 0, 25, 25},
    {"Level_PMA.pso", ShaderFamily::FilterLevel, 1, 26, 26},
    {"TwoColor.pso", ShaderFamily::FilterTwoColor, 0, 27, 27},
    {"TwoColor_PMA.pso", ShaderFamily::FilterTwoColor, 1, 28, 28},
    {"GradientMap.pso", ShaderFamily::FilterGradientMap, 0, 29, 29},
    {"GradientMap_PMA.pso", ShaderFamily::FilterGradientMap, 1, 30, 30},
    {"GradientMapRev.pso", ShaderFamily::FilterGradientMap, 2, 31, 31},
    {"GradientMapRev_PMA.pso", ShaderFamily::FilterGradientMap, 3, 32, 32},
    {"Replacement.pso", ShaderFamily::FilterReplacement, 0, 33, 33},
    {"Replacement_PMA.pso", ShaderFamily::FilterReplacement, 1, 34, 34},
    {"PremultipliedAlpha.pso", ShaderFamily::FilterPremultipliedAlpha, 0, 35, 35},
    {"InterpolatedAlpha.pso", ShaderFamily::FilterInterpolatedAlpha, 0, 36, 36},
    {"Y2uv2ToRgb.pso", ShaderFamily::FilterYuvToRgb, 0, 37, 37},
    {"Y2uv1ToRgb.pso", ShaderFamily::FilterYuvToRgb, 1, 38, 38},
    {"Y2uv2ToRgb_RRA.pso", ShaderFamily::FilterYuvToRgb, 2, 39, 39},
    {"Y2uv1ToRgb_RRA.pso", ShaderFamily::FilterYuvToRgb, 3, 40, 40},
    {"Bicubic.pso", ShaderFamily::FilterBicubic, 0, 41, 41},
    {"Lanczos3.pso", ShaderFamily::FilterLanczos3, 0, 42, 42},
    {"SSAO.pso", ShaderFamily::FilterSsao, 0, -1, 43},
    {"SSAO_Blur.pso", ShaderFamily::FilterSsao, 1, -1, 44},
    {"SSAO_MIX.pso", ShaderFamily::FilterSsao, 2, -1, 45},
    {"FloatColorScale.pso", ShaderFamily::FilterFloatColorScale, 0, -1, 46},
    // The blend forms by graph blend kind; kinds 1 and 18 have none.
    {"BasBF_Normal.pso", ShaderFamily::FilterBlend, 0, 44, 48},
    {"BasBF_Multiple.pso", ShaderFamily::FilterBlend, 2, 46, 50},
    {"BasBF_Difference.pso", ShaderFamily::FilterBlend, 3, 47, 51},
    {"BasBF_Add.pso", ShaderFamily::FilterBlend, 4, 48, 52},
    {"BasBF_Screen.pso", ShaderFamily::FilterBlend, 5, 49, 53},
    {"BasBF_Overlay.pso", ShaderFamily::FilterBlend, 6, 50, 54},
    {"BasBF_Dodge.pso", ShaderFamily::FilterBlend, 7, 51, 55},
    {"BasBF_Burn.pso", ShaderFamily::FilterBlend, 8, 52, 56},
    {"BasBF_Darken.pso", ShaderFamily::FilterBlend, 9, 53, 57},
    {"BasBF_Lighten.pso", ShaderFamily::FilterBlend, 10, 54, 58},
    {"BasBF_SoftLight.pso", ShaderFamily::FilterBlend, 11, 55, 59},
    {"BasBF_HardLight.pso", ShaderFamily::FilterBlend, 12, 56, 60},
    {"BasBF_Exclusion.pso", ShaderFamily::FilterBlend, 13, 57, 61},
    {"BasBF_Normal_AlphaCh.pso", ShaderFamily::FilterBlend, 14, 58, 62},
    {"BasBF_Add_AlphaCh.pso", ShaderFamily::FilterBlend, 15, 59, 63},
    {"BasBF_Multiple_AOnly.pso", ShaderFamily::FilterBlend, 16, 60, 64},
    {"BasBF_Normal_PMA.pso", ShaderFamily::FilterBlend, 17, 61, 65},
    {"BasBF_Multiple_PMA.pso", ShaderFamily::FilterBlend, 19, 63, 67},
    {"BasBF_Difference_PMA.pso", ShaderFamily::FilterBlend, 20, 64, 68},
    {"BasBF_Add_PMA.pso", ShaderFamily::FilterBlend, 21, 65, 69},
    {"BasBF_Screen_PMA.pso", ShaderFamily::FilterBlend, 22, 66, 70},
    {"BasBF_Overlay_PMA.pso", ShaderFamily::FilterBlend, 23, 67, 71},
    {"BasBF_Dodge_PMA.pso", ShaderFamily::FilterBlend, 24, 68, 72},
    {"BasBF_Burn_PMA.pso", ShaderFamily::FilterBlend, 25, 69, 73},
    {"BasBF_Darken_PMA.pso", ShaderFamily::FilterBlend, 26, 70, 74},
    {"BasBF_Lighten_PMA.pso", ShaderFamily::FilterBlend, 27, 71, 75},
    {"BasBF_SoftLight_PMA.pso", ShaderFamily::FilterBlend, 28, 72, 76},
    {"BasBF_HardLight_PMA.pso", ShaderFamily::FilterBlend, 29, 73, 77},
    {"BasBF_Exclusion_PMA.pso", ShaderFamily::FilterBlend, 30, 74, 78},
    {"BasBF_Normal_AlphaCh_PMA.pso", ShaderFamily::FilterBlend, 31, 75, 79},
    {"BasBF_Add_AlphaCh_PMA.pso", ShaderFamily::FilterBlend, 32, 76, 80},
    {"BasBF_Multiple_AOnly_PMA.pso", ShaderFamily::FilterBlend, 33, 77, 81},
    {"RGBAMix_Base.pso", ShaderFamily::RgbaMixBasePS, 0, 78, 82},
    {"RGBAMix_Base_PMA.pso", ShaderFamily::RgbaMixBasePS, 1, 79, 83},
};

// Indexed by group * 3 + index. The same names serve the Direct3D 11 and the Direct3D 9 pack.
const char* const Live2DNames[] = {
    "Live2D_SetupMask.vso",
    "Live2D_Normal.vso",
    "Live2D_Masked.vso",
    "Live2D_SetupMask.pso",
    "Live2D_Normal.pso",
    "Live2D_Masked.pso",
    "Live2D_MaskedInverted.pso",
    "Live2D_SetupMask_PMA.pso",
    "Live2D_Normal_PMA.pso",
    "Live2D_Masked_PMA.pso",
    "Live2D_MaskedInverted_PMA.pso",
};

// Takes the array by reference, so the length comes from the type and a group count in Packs
// follows every edit of its group list. A plain pointer does not compile here.
template <std::size_t N> constexpr int CountOf(const SHADERPACKGROUP (&)[N]) {
    return static_cast<int>(N);
}

// Indexed directly by the value of ShaderPackId, so the rows must stand in the order of that
// enumeration. The filter and Live2D group lists appear twice, once for each interface, and the
// Api value is what separates those rows.
const SHADERPACKINFO Packs[ShaderPackCount] = {
    {0, 11, 0, D3D11Base1Groups, CountOf(D3D11Base1Groups)},
    {0, 11, 0, D3D11RgbaMixGroups, CountOf(D3D11RgbaMixGroups)},
    {1, 11, 0, FilterGroups, CountOf(FilterGroups)},
    {0, 11, 0, D3D11Normal3DGroups, CountOf(D3D11Normal3DGroups)},
    {0, 11, 0, D3D11ModelGroups, CountOf(D3D11ModelGroups)},
    {1, 9, 1, D3D9BaseGroups, CountOf(D3D9BaseGroups)},
    {1, 9, 1, FilterGroups, CountOf(FilterGroups)},
    {0, 9, 0, D3D9ChannelGroups, CountOf(D3D9ChannelGroups)},
    {1, 11, 0, Live2DGroups, CountOf(Live2DGroups)},
    {1, 9, 0, Live2DGroups, CountOf(Live2DGroups)},
};

// The catalogue rows of one interface, in catalogue order: the index-th that has a name there.
const FILTERSHADERROW* FilterRow(int api, int index) {
    // The index counts only rows that the interface has, so it differs from the name-table index
    // once a row has been skipped. For Direct3D 11, index 17 passes the first 17 rows, skips the
    // four Hsb conversion rows marked -1 and returns Hsb_HSB_HLOCK.pso, whose Index11 is 19.
    for (const FILTERSHADERROW& row : FilterCatalogue) {
        if ((api == 9 ? row.Index9 : row.Index11) < 0) continue;
        if (index-- == 0) return &row;
    }
    // Reached when the index is at or past CountFilterRows of the same interface. NameArchiveEntry
    // uses the row without a null test and relies on DescribeShaderPackEntry having checked the
    // range.
    return nullptr;
}

// Must apply the same test as FilterRow, because this count is the upper bound of the indices
// given to it. With the present catalogue it is 77 for Direct3D 9, where six rows are marked -1,
// and 79 for Direct3D 11, where four are. Any api other than 9 is read as 11.
int CountFilterRows(int api) {
    int count = 0;
    for (const FILTERSHADERROW& row : FilterCatalogue) count += (api == 9 ? row.Index9 : row.Index11) >= 0;
    return count;
}

// The number of light types that are not 0 in light combination L84.
int LightsOfCombination84(int number) {
    // Six lights of four types, 0 to 3, in non-increasing order give exactly 84 tuples, numbered 0
    // to 83. Number 3 is (1,1,1,0,0,0) with three lights and number 4 is (1,1,1,1,0,0) with four.
    int types[6];
    // A number outside 0 to 83 has no tuple and counts as no lights, so a slot asking for it is
    // taken as empty.
    if (NonIncreasingTupleOf(number, 6, 4, types) != 0) return 0;
    int lights = 0;
    for (int type : types) lights += type != 0;
    return lights;
}

// Whether a slot of a sliced pack holds code. The per-pixel lit-3D programs exist only for the
// light combinations with more than three lights, the only ones the choice takes them for; the
// second shadow-draw vertex program is never used; the model pack's reserved entries and the toon
// shadow-map entries that no material reaches are empty.
bool SlotHasCode(ShaderPackId pack, int group, int index) {
    if (pack == ShaderPackId::D3D11Normal3D) {
        // Each light combination owns 14 consecutive slots, and the remainder by 84 repeats the
        // combinations over the group. Index 42 gives combination 3 with three lights and is
        // empty; index 56 gives combination 4 with four lights and holds code.
        if (group == 1) return LightsOfCombination84(index / 14 % 84) > 3;
        if (group == 2) return index == 0;
        return true;
    }
    if (pack == ShaderPackId::D3D11Model) {
        const ShaderFamily family = D3D11ModelGroups[group].Family;
        if (family == ShaderFamily::None) return false;
        // The slots come in pairs, and the first three pairs, indices 0 to 5, are empty.
        if (family == ShaderFamily::ModelMaterialTypePS) return index / 2 >= 3;
        if (family == ShaderFamily::ModelSinglePS) return index != 8 && index != 9;
        if (family == ShaderFamily::ModelToonShadowDrawPS) {
            // The index splits into blocks of 12 per type, 4 per sphere value and 2 per gradation
            // value. Type 1 has code at indices 0 to 3 only. A later type has it where gradation
            // is 0, so index 13 is filled and index 14, with gradation 1, is empty.
            const int type = index / 12 + 1, sphere = index / 4 % 3, gradation = index / 2 % 2;
            return type == 1 ? sphere == 0 : gradation == 0;
        }
    }
    // Groups without a rule of their own are full.
    return true;
}

// The vertex layout a vertex program of a sliced group reads.
std::uint16_t SignatureOf(ShaderFamily family, int index) {
    // The model layouts are six consecutive enumerators starting at ModelVertex: three skinning
    // values without a normal map, then the same three with one. Changing their order in
    // InputSignature would silently pair programs with the wrong layout.
    const auto model = [](int normalMap, int skinning) {
        return static_cast<std::uint16_t>(static_cast<int>(InputSignature::ModelVertex) + normalMap * 3 +
                                          skinning);
    };
    switch (family) {
    case ShaderFamily::StandardVS:
        // The index is added to the enumerator, so the order of the StandardVS slots must match
        // the order of the layouts that follow DrawVertex.
        return static_cast<std::uint16_t>(static_cast<int>(InputSignature::DrawVertex) + index);
    case ShaderFamily::BlitVS:
        return static_cast<std::uint16_t>(InputSignature::BlitCopy);
    case ShaderFamily::Blit8TexCoordVS:
        return static_cast<std::uint16_t>(InputSignature::Blit8TexCoord);
    case ShaderFamily::Lit3DPixelLitVS:
    case ShaderFamily::Lit3DShadowDrawVS:
    case ShaderFamily::Lit3DUnlitVS:
    case ShaderFamily::Lit3DVertexLitVS:
        // All lit-3D vertex programs read one layout, the sixth counted from DrawVertex, whatever
        // their index.
        return static_cast<std::uint16_t>(static_cast<int>(InputSignature::DrawVertex) + 5);
    case ShaderFamily::ModelPixelLitVS:
    case ShaderFamily::ModelOutlineVS:
    case ShaderFamily::ModelUnlitVS:
        // The lowest four slots of a block share a layout; the next factor of 2 is the normal map
        // and the next of 3 the skinning. Index 13 gives normal map 1 and skinning 1, which is
        // layout 4 counted from ModelVertex.
        return model(index / 4 % 2, index / 8 % 3);
    case ShaderFamily::ModelShadowDrawVS:
        // Here the normal map is the lowest factor, and the skinning value has no remainder taken.
        // An index above 5 would therefore run past the six model layouts.
        return model(index % 2, index / 2);
    case ShaderFamily::ModelVertexLitVS:
        // Same split as for the per-pixel programs once 20 slots per step are divided out, so 80
        // neighbouring slots share a layout. Index 260 becomes 13 and again gives layout 4.
        return model(index / 20 / 4 % 2, index / 20 / 8 % 3);
    case ShaderFamily::Base2DVS:
        return static_cast<std::uint16_t>(InputSignature::Draw2D9);
    case ShaderFamily::Live2DVS:
        return static_cast<std::uint16_t>(InputSignature::Live2DVertex);
    default:
        // Reserved vertex groups end here because their family is None.
        return 0;
    }
}

// Writes at most 64 characters including the terminator and cuts off a longer name, so the buffer
// must hold 64. Arguments the format does not use are ignored, which lets one helper serve names
// with no number and with up to five. Names that contain text or letters call snprintf themselves.
void Format(char* out, const char* format, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0) {
    std::snprintf(out, 64, format, a, b, c, d, e);
}

const char ChannelLetters[] = "RGBA";

// The file name of an entry of an archive pack; family and variant where the name decides them.
void NameArchiveEntry(ShaderPackId pack, int group, int index, SHADERPACKENTRY* entry) {
    // A reference into the entry, so the family and variant set below replace the defaults
    // DescribeShaderPackEntry has already stored.
    Win32::D3D::ShaderDescriptor& d = entry->Descriptor;
    switch (pack) {
    case ShaderPackId::D3D9Base: {
        // Alpha comes first here, unlike in ChannelLetters, so the same channel has a different
        // index in the two lists.
        static const char* const masks[] = {"a", "r", "g", "b"};
        if (group == 0) Format(entry->Name, "Base2DVertexShader.vso");
        // 7 types times 2 alpha-channel forms make the group's 14 entries, with the alpha-channel
        // form changing fastest.
        if (group == 1) Format(entry->Name, "ps_nonetex_type%d_ach%d.pso", index / 2, index % 2);
        // The 224 entries are 4 blends times 7 types times three two-way switches, hence 8 entries
        // per type and 56 per blend. Index 100 is 56 + 5 * 8 + 4 and gives
        // ps_blend1_type5_igcolor1_igtalpha0_ach0.pso.
        if (group == 2)
            Format(entry->Name, "ps_blend%d_type%d_igcolor%d_igtalpha%d_ach%d.pso", index / 56, index / 8 % 7,
                   index / 4 % 2, index / 2 % 2, index % 2);
        if (group == 3) Format(entry->Name, "ps_mask_blend.pso");
        if (group == 4) std::snprintf(entry->Name, 64, "ps_mask_blend_use_grhandle_ch%s.pso", masks[index]);
        if (group == 5)
            std::snprintf(entry->Name, 64, "ps_mask_blend_use_grhandle_ch%s_reverse.pso", masks[index]);
        return;
    }
    case ShaderPackId::D3D11Base3:
    case ShaderPackId::D3D9Filter: {
        const int api = pack == ShaderPackId::D3D9Filter ? 9 : 11;
        if (group == 0) {
            // The row is found by counting and not by its name-table index, since the pack holds
            // its programs without the gaps of that table.
            const FILTERSHADERROW* row = FilterRow(api, index);
            std::snprintf(entry->Name, 64, "%s", row->Name);
            d.Family = row->Family;
            d.Variant = row->Variant;
            return;
        }
        // Colour from the source's red, green and blue (8 files), or a grey from one of them (24):
        // the blend graph's channel a gives the alpha; p the premultiplied form.
        const int p = index % 2, a = index / 2 % 4, form = index / 8;
        // Form 0 keeps red, green and blue in place; forms 1 to 3 read one channel three times.
        // Index 13 has p 1, a 2 and form 1, so the name becomes RGBAMix_SRSRSRBB_PMA.pso.
        const int r = form == 0 ? 0 : form - 1, g = form == 0 ? 1 : form - 1, b = form == 0 ? 2 : form - 1;
        std::snprintf(entry->Name, 64, "RGBAMix_S%cS%cS%cB%c%s.pso", ChannelLetters[r], ChannelLetters[g],
                      ChannelLetters[b], ChannelLetters[a], p ? "_PMA" : "");
        // The variant is not the entry's index but the choice of channels packed into bits: p in
        // bit 0, then two bits each for a, b, g and r. Index 3 has p 1, a 1, b 2, g 1 and r 0,
        // which gives 1 + 2 * (1 + 4 * (2 + 4 * 1)) = 51.
        d.Variant = static_cast<std::uint32_t>(p + 2 * (a + 4 * (b + 4 * (g + 4 * r))));
        return;
    }
    case ShaderPackId::Live2DD3D11:
    case ShaderPackId::Live2DD3D9:
        // Group 0 has three names, so group 1 starts at 3: its index 4 reads position 7,
        // Live2D_SetupMask_PMA.pso.
        std::snprintf(entry->Name, 64, "%s", Live2DNames[group * 3 + index]);
        return;
    default:
        return;
    }
}

} // namespace

// Takes the index of the interface's name table, not an entry index of a pack. Gaps in the table
// return null, such as 45 for Direct3D 9, which would belong to blend kind 1. The returned text is
// a string literal, so the caller must not free it.
const char* FindFilterShaderName(int api, int index) {
    // Without this test -1 would match the first row that the interface lacks, and a Direct3D 9
    // lookup would return Hsb_HSB_BASE.pso.
    if (index < 0) return nullptr;
    for (const FILTERSHADERROW& row : FilterCatalogue)
        if ((api == 9 ? row.Index9 : row.Index11) == index) return row.Name;
    return nullptr;
}

// Does no range check: the caller must pass a value below ShaderPackId::Count.
// CountShaderPackEntries tests the value before it calls this.
const SHADERPACKINFO& GetShaderPackInfo(ShaderPackId pack) {
    return Packs[static_cast<int>(pack)];
}

// Counts slots, including those without code. An unknown pack has 0 entries, which also makes
// DescribeShaderPackEntry refuse every index for it.
int CountShaderPackEntries(ShaderPackId pack) {
    if (static_cast<int>(pack) < 0 || pack >= ShaderPackId::Count) return 0;
    const SHADERPACKINFO& info = GetShaderPackInfo(pack);
    int count = 0;
    for (int g = 0; g < info.GroupCount; ++g) count += info.Groups[g].Count;
    // The sum above took the whole catalogue for group 0, so the rows this interface lacks are
    // taken off again. For Direct3D 9 that is 83 + 32 + (77 - 83) = 109 entries, for Direct3D 11
    // it is 111.
    if (pack == ShaderPackId::D3D11Base3 || pack == ShaderPackId::D3D9Filter)
        count += CountFilterRows(info.Api) - FilterCatalogueCount;
    return count;
}

// Turns a pack-wide index into group, index within the group and descriptor. It returns -1 and
// leaves the entry untouched for a null entry or an index out of range. A slot without code is
// still a success, with Present 0.
int DescribeShaderPackEntry(ShaderPackId pack, int index, SHADERPACKENTRY* entry) {
    if (entry == nullptr || index < 0 || index >= CountShaderPackEntries(pack)) return -1;
    const SHADERPACKINFO& info = GetShaderPackInfo(pack);
    *entry = SHADERPACKENTRY{};
    int group = 0;
    // The loop needs no end test because the index is below the sum of these same counts. Both
    // functions must therefore correct group 0 of the filter packs alike. In the Direct3D 9 filter
    // pack, index 80 passes the 77 catalogue rows and ends as index 3 of group 1.
    for (;; ++group) {
        int count = info.Groups[group].Count;
        if (group == 0 && (pack == ShaderPackId::D3D11Base3 || pack == ShaderPackId::D3D9Filter))
            count = CountFilterRows(info.Api);
        if (index < count) break;
        index -= count;
    }
    const SHADERPACKGROUP& g = info.Groups[group];
    entry->Group = group;
    entry->Index = index;
    // Every entry of an archive pack counts as present; only sliced packs have empty slots.
    entry->Present = info.Archive ? 1 : SlotHasCode(pack, group, index);
    Win32::D3D::ShaderDescriptor& d = entry->Descriptor;
    d.Api = static_cast<std::uint8_t>(info.Api);
    d.Stage = g.Stage;
    d.Family = g.Family;
    d.Variant = static_cast<std::uint32_t>(index);
    // Runs after the defaults are stored, since it overrides family and variant for the filter
    // programs.
    if (info.Archive) NameArchiveEntry(pack, group, index, entry);
    // Pixel programs read no vertex layout and get 0.
    d.InputSignature = d.Stage == ShaderStage::Vertex ? SignatureOf(d.Family, index) : 0;
    // Comes last so that nothing fills the descriptor again. Group and Index stay set, so an empty
    // slot can still be located.
    if (!entry->Present) d = Win32::D3D::ShaderDescriptor{};
    return 0;
}

// Writes the number-th tuple of non-increasing values from 0 to limit - 1, in ascending order with
// the first value weighing most. The caller's array must hold length values. It starts from all
// zeros and takes number steps, so the cost grows with the number.
int NonIncreasingTupleOf(int number, int length, int limit, int* values) {
    if (number < 0 || length < 1 || length > 8) return -1;
    for (int i = 0; i < length; ++i) values[i] = 0;
    for (int n = 0; n < number; ++n) {
        // Finds the rightmost value that may still grow: the first is bounded by limit - 1, each
        // other by its left neighbour. From (1,1,0,0,0,0) that is the third value, which gives
        // (1,1,1,0,0,0).
        int position = length - 1;
        while (position >= 0 && values[position] == (position == 0 ? limit - 1 : values[position - 1]))
            --position;
        // Every value is at its bound, so the number is past the last tuple. The array then holds
        // that last tuple, and the caller has to go by the return value.
        if (position < 0) return -1;
        ++values[position];
        // Restarting the tail at zero keeps the order without gaps: after (1,1,1,1,1,1) the first
        // value grows and the result is (2,0,0,0,0,0).
        for (int i = position + 1; i < length; ++i) values[i] = 0;
    }
    return 0;
}

} // namespace VaVor
