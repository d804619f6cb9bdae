// The shader packs and the Direct3D 11 shaders on the recording device: what every pack holds, the
// base set made at start-up (a failed object at any index or a damaged pack ends in the fallback),
// texts decoded once per process, the lit-3D choice, the native shaders behind shader handles, the
// shadow-map objects and constants, and the pack tool's output.
#include "D3D11BackEndTestSupport.h"

#include "VaArchive_Pack.h"
#include "VaGraphics.h"
#include "VaHandle.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaGraphicsD3D9.h"
#include "Windows/VaGraphicsShaderPackTexts.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/ShaderDescriptor.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace VaVor;
using Win32::D3D::ReadShaderDescriptor;
using Win32::D3D::ShaderDescriptor;
using Win32::D3D::ShaderFamily;
using Win32::D3D::ShaderStage;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- Models written from the rules, apart from the code ----

// The number of each non-increasing tuple: all tuples in lexicographic order, counting only those.
std::map<std::vector<int>, int> NumberTuples(int length, int limit) {
    std::map<std::vector<int>, int> numbers;
    std::vector<int> t(static_cast<std::size_t>(length), 0);
    int next = 0;
    for (;;) {
        bool nonIncreasing = true;
        for (int i = 1; i < length; ++i) nonIncreasing = nonIncreasing && t[i] <= t[i - 1];
        if (nonIncreasing) numbers[t] = next++;
        int i = length - 1;
        while (i >= 0 && t[i] == limit - 1) t[i--] = 0;
        if (i < 0) return numbers;
        ++t[i];
    }
}

// The pack text as first written: decoded already (in place, by an earlier opening), it is encoded
// again from the LZ bytes that the decoding left.
std::string OriginalText(const ARCHIVE_PACK& pack, const char* text) {
    if (!pack.Decoded) return text;
    const auto size = static_cast<std::uint32_t>(pack.LzSize);
    const std::uint8_t header[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                                    std::uint8_t(size >> 24)};
    std::string out(8 + (size + 2) / 3 * 4, '\0');
    EncodeBase64Groups(header, 4, out.data(), 0);
    out.resize(6 + EncodeBase64Groups(text, size, out.data() + 6, 0));
    return out;
}

// A copy of a pack, opened: its image, or an empty one when it does not open.
struct OpenedCopy {
    std::string Text;
    ARCHIVE_PACK Pack{};
    OpenedCopy(const std::string& text, int archive) : Text(text) {
        InitArchivePack(&Pack, Text.data(), archive);
        Opened = OpenArchivePack(&Pack) == 0;
    }
    ~OpenedCopy() { CloseArchivePack(&Pack); }
    bool Opened = false;
};

// The programs of a sliced image: one per size-table entry (empty for size 0); nothing when the
// table and the programs do not fill the image exactly.
std::vector<Bytes> Slices(const ARCHIVE_PACK& pack, int entries) {
    std::vector<Bytes> out;
    if (pack.Size < static_cast<std::uint64_t>(entries) * 2) return out;
    std::uint64_t cursor = static_cast<std::uint64_t>(entries) * 2;
    for (int i = 0; i < entries; ++i) {
        const std::uint32_t size = pack.Buffer[i * 2] | pack.Buffer[i * 2 + 1] << 8;
        if (cursor + size > pack.Size) return {};
        out.emplace_back(pack.Buffer + cursor, pack.Buffer + cursor + size);
        cursor += size;
    }
    if (cursor != pack.Size) return {};
    return out;
}

std::vector<std::string> ArchiveNames(ARCHIVE_PACK& pack) {
    std::vector<std::string> names;
    FOUND_FILE_W found{};
    ARCHIVE_FIND* find = ArchiveFindFirst(&pack.Archive, "*", &found);
    if (find == nullptr) return names;
    do {
        if (found.Directory) continue;
        std::string name;
        for (const char16_t* c = found.Name; *c != 0; ++c) name += static_cast<char>(*c);
        names.push_back(name);
    } while (ArchiveFindNext(find, &found) == 0);
    MemFree(find);
    return names;
}

// The descriptor a member of an archive pack holds; nothing when the member is missing or holds
// something else.
std::optional<ShaderDescriptor> MemberDescriptor(ARCHIVE_PACK& pack, const std::string& name) {
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    if (GetArchivePackMember(&pack, name.c_str(), &data, &size) != 0) return std::nullopt;
    return ReadShaderDescriptor(data, size);
}

Bytes Descriptor(std::uint8_t api, ShaderStage stage, ShaderFamily family, std::uint32_t variant) {
    Bytes bytes(Win32::D3D::ShaderDescriptorSize);
    Win32::D3D::WriteShaderDescriptor(ShaderDescriptor{api, stage, family, variant, 0}, bytes.data());
    return bytes;
}

using D3D11Test::Contains;

class VaGraphicsD3D11Shaders : public D3D11Test::BackEndTest {};

// ---- What the packs hold ----

struct GroupModel {
    int Count;
    ShaderFamily Family;
};

// Every pack decodes; a sliced pack to exactly its slot count, an archive pack to its file count;
// the groups of the sliced packs hold their families in order, variant = index in the group.
TEST_F(VaGraphicsD3D11Shaders, EveryPackDecodesToItsSlotsOrNames) {
    using F = ShaderFamily;
    const struct {
        const char* name;
        char* text;
        const ARCHIVE_PACK* held; // the record that may have decoded the text in place already
        std::uint8_t api;
        int entries; // slots; archives: files
        std::vector<GroupModel> groups;
    } cases[] = {
        {"base 1",
         D3D11BaseShaderPack1Text,
         &D3D11ShaderPacks.Base1,
         11,
         258,
         {{7, F::StandardVS},
          {14, F::NoTexturePS},
          {224, F::TexturePS},
          {1, F::MaskPS},
          {1, F::MaskReversePS},
          {4, F::MaskChannelPS},
          {4, F::MaskChannelReversePS},
          {1, F::BlitVS},
          {1, F::Blit8TexCoordVS},
          {1, F::BlitPS}}},
        {"base 2", D3D11BaseShaderPack2Text, &D3D11ShaderPacks.Base2, 11, 512, {{512, F::RgbaMixPS}}},
        {"lit 3D",
         D3D11Normal3DShaderPackText,
         &D3D11ShaderPacks.Normal3D,
         11,
         2822,
         {{8, F::Lit3DPixelLitVS},
          {2352, F::Lit3DPixelLitPS},
          {2, F::Lit3DShadowDrawVS},
          {4, F::Lit3DUnlitVS},
          {160, F::Lit3DVertexLitVS},
          {2, F::Lit3DShadowDrawPS},
          {14, F::Lit3DUnlitPS},
          {280, F::Lit3DVertexLitPS}}},
        {"model",
         D3D11ModelShaderPackText,
         &D3D11ShaderPacks.Model,
         11,
         2476,
         {{2, F::None},
          {48, F::ModelPixelLitVS},
          {192, F::ModelPixelLitToon1PS},
          {72, F::ModelPixelLitToon2PS},
          {240, F::ModelPixelLitPS},
          {18, F::ModelMaterialTypePS},
          {6, F::None},
          {24, F::ModelOutlineVS},
          {6, F::ModelShadowDrawVS},
          {24, F::ModelUnlitVS},
          {960, F::ModelVertexLitVS},
          {24, F::ModelToonShadowDrawPS},
          {20, F::ModelSinglePS},
          {320, F::ModelVertexLitToon1PS},
          {120, F::ModelVertexLitToon2PS},
          {400, F::ModelVertexLitPS}}},
        {"Direct3D 9 channel table",
         D3D9ChannelShaderTableText,
         &D3D9ShaderPacks.Channel,
         9,
         512,
         {{512, F::RgbaMixPS}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedCopy copy(c.held != nullptr ? OriginalText(*c.held, c.text) : std::string(c.text), 0);
        ASSERT_TRUE(copy.Opened);
        const std::vector<Bytes> slices = Slices(copy.Pack, c.entries);
        ASSERT_EQ(slices.size(), static_cast<std::size_t>(c.entries));
        int slot = 0;
        for (const GroupModel& group : c.groups) {
            for (int v = 0; v < group.Count; ++v, ++slot) {
                if (slices[slot].empty()) continue;
                const auto d = ReadShaderDescriptor(slices[slot].data(), slices[slot].size());
                ASSERT_TRUE(d.has_value()) << slot;
                EXPECT_EQ(d->Api, c.api) << slot;
                EXPECT_EQ(d->Family, group.Family) << slot;
                EXPECT_EQ(d->Variant, static_cast<std::uint32_t>(v)) << slot;
            }
        }
    }

    // Empty slots: per-pixel lit-3D programs of combinations with three lights or fewer (never
    // chosen), and the model pack's reserved entries; the others hold code.
    OpenedCopy lit(OriginalText(D3D11ShaderPacks.Normal3D, D3D11Normal3DShaderPackText), 0);
    const std::vector<Bytes> litSlices = Slices(lit.Pack, 2822);
    ASSERT_EQ(litSlices.size(), 2822u);
    const auto numbers84 = NumberTuples(6, 4);
    const auto pixelLitPS = [&](std::vector<int> lights, int kind, int ach) {
        return 8 + (numbers84.at(lights) * 7 + kind) * 2 + ach;
    };
    EXPECT_TRUE(litSlices[pixelLitPS({3, 0, 0, 0, 0, 0}, 0, 0)].empty());
    EXPECT_TRUE(litSlices[pixelLitPS({3, 2, 1, 0, 0, 0}, 6, 1)].empty());
    EXPECT_FALSE(litSlices[pixelLitPS({3, 3, 3, 3, 0, 0}, 0, 0)].empty());
    EXPECT_FALSE(litSlices[pixelLitPS({1, 1, 1, 1, 1, 1}, 6, 1)].empty());
    EXPECT_FALSE(litSlices[2360].empty()) << "the shadow-draw vertex program";
    OpenedCopy model(OriginalText(D3D11ShaderPacks.Model, D3D11ModelShaderPackText), 0);
    const std::vector<Bytes> modelSlices = Slices(model.Pack, 2476);
    ASSERT_EQ(modelSlices.size(), 2476u);
    for (int slot : {0, 1, 554, 559, 572, 577, 1624, 1625}) EXPECT_TRUE(modelSlices[slot].empty()) << slot;
    for (int slot : {2, 560, 571, 578, 1616, 1626, 2475}) EXPECT_FALSE(modelSlices[slot].empty()) << slot;

    // Archives: the file count and the names the back ends and the filters ask for.
    const struct {
        const char* name;
        std::string text;
        std::uint8_t api;
        int files;
        std::vector<std::pair<std::string, ShaderDescriptor>> members;
        std::vector<std::string> absent;
    } archives[] = {
        {"base 3",
         OriginalText(D3D11ShaderPacks.Base3, D3D11BaseShaderPack3Text),
         11,
         111,
         {{"Mono.pso", {11, ShaderStage::Pixel, F::FilterMono, 0, 0}},
          {"Hsb_HSB_BASE_PMA.pso", {11, ShaderStage::Pixel, F::FilterHsb, 7, 0}},
          {"SSAO_MIX.pso", {11, ShaderStage::Pixel, F::FilterSsao, 2, 0}},
          {"BasBF_Multiple_AOnly_PMA.pso", {11, ShaderStage::Pixel, F::FilterBlend, 33, 0}},
          {"RGBAMix_Base_PMA.pso", {11, ShaderStage::Pixel, F::RgbaMixBasePS, 1, 0}},
          // A grey from the source's green, alpha from the blend graph's red (1, 1, 1, 4 -> A = 0).
          {"RGBAMix_SGSGSGBR.pso",
           {11, ShaderStage::Pixel, F::RgbaMixBlendAlphaPS, 2 * (4 * (1 + 4 * (1 + 4))), 0}},
          {"RGBAMix_SRSGSBBA_PMA.pso",
           {11, ShaderStage::Pixel, F::RgbaMixBlendAlphaPS, 1 + 2 * (3 + 4 * (2 + 4 * (1 + 4 * 0))), 0}}},
         {"Hsb_RGB_TO_HSB.pso", "BasBF_Add_PMA_PMA.pso", "RGBAMix_SASASABR.pso"}},
        {"Direct3D 9 filters",
         OriginalText(D3D9ShaderPacks.Filter, D3D9FilterShaderPackText),
         9,
         109,
         {{"Hsb_RGB_TO_HSB_PMA.pso", {9, ShaderStage::Pixel, F::FilterHsb, 1, 0}},
          {"Hsb_HSB_HLOCK.pso", {9, ShaderStage::Pixel, F::FilterHsb, 4, 0}},
          {"Y2uv1ToRgb_RRA.pso", {9, ShaderStage::Pixel, F::FilterYuvToRgb, 3, 0}}},
         {"SSAO.pso", "FloatColorScale.pso", "Hsb_HSB_BASE.pso"}},
        {"Direct3D 9 base",
         OriginalText(D3D9ShaderPacks.Base, D3D9BaseShaderPackText),
         9,
         248,
         {{"Base2DVertexShader.vso", {9, ShaderStage::Vertex, F::Base2DVS, 0, 16}},
          {"ps_nonetex_type6_ach1.pso", {9, ShaderStage::Pixel, F::NoTexturePS, 13, 0}},
          {"ps_blend3_type6_igcolor1_igtalpha1_ach1.pso", {9, ShaderStage::Pixel, F::TexturePS, 223, 0}},
          {"ps_blend0_type2_igcolor1_igtalpha0_ach1.pso", {9, ShaderStage::Pixel, F::TexturePS, 21, 0}},
          {"ps_mask_blend.pso", {9, ShaderStage::Pixel, F::MaskPS, 0, 0}},
          {"ps_mask_blend_use_grhandle_chb_reverse.pso",
           {9, ShaderStage::Pixel, F::MaskChannelReversePS, 3, 0}}},
         {"ps_mask_blend_reverse.pso"}},
        {"Live2D, Direct3D 11", Live2DShaderPackD3D11Text, 11, 11, {}, {}},
        {"Live2D, Direct3D 9", Live2DShaderPackD3D9Text, 9, 11, {}, {}},
    };
    for (const auto& a : archives) {
        SCOPED_TRACE(a.name);
        OpenedCopy copy(a.text, 1);
        ASSERT_TRUE(copy.Opened);
        const std::vector<std::string> names = ArchiveNames(copy.Pack);
        EXPECT_EQ(names.size(), static_cast<std::size_t>(a.files));
        for (const std::string& name : names) {
            const auto d = MemberDescriptor(copy.Pack, name);
            ASSERT_TRUE(d.has_value()) << name;
            EXPECT_EQ(d->Api, a.api) << name;
        }
        for (const auto& [name, expected] : a.members) {
            const auto d = MemberDescriptor(copy.Pack, name);
            ASSERT_TRUE(d.has_value()) << name;
            EXPECT_EQ(d->Api, expected.Api) << name;
            EXPECT_EQ(d->Stage, expected.Stage) << name;
            EXPECT_EQ(d->Family, expected.Family) << name;
            EXPECT_EQ(d->Variant, expected.Variant) << name;
            EXPECT_EQ(d->InputSignature, expected.InputSignature) << name;
        }
        for (const std::string& name : a.absent) EXPECT_FALSE(MemberDescriptor(copy.Pack, name)) << name;
    }
}

// ---- Start-up ----

// The base set is made at start-up, 258 objects in member order, and nothing is compiled; a second
// start-up in the process opens the packs from the bytes the first one decoded.
TEST_F(VaGraphicsD3D11Shaders, StartUpMakesTheBaseSetAndASecondStartUpDecodesNoText) {
    D3DTesting::SetTracing(true);
    D3D11ObjectCounters = D3D11OBJECTCOUNTERS{};
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    EXPECT_EQ(GraphSys.ShadersUsable, 1);
    std::vector<std::string> created;
    for (const std::string& method : D3DTesting::TraceMethods())
        if (method == "CreateVertexShader" || method == "CreatePixelShader") created.push_back(method);
    std::vector<std::string> expected(7, "CreateVertexShader");
    expected.insert(expected.end(), 14 + 224 + 1 + 1 + 4 + 4, "CreatePixelShader");
    expected.insert(expected.end(), 2, "CreateVertexShader");
    expected.push_back("CreatePixelShader");
    EXPECT_EQ(created, expected);
    EXPECT_EQ(D3D11ObjectCounters.VertexShader, 9);
    EXPECT_EQ(D3D11ObjectCounters.PixelShader, 249);
    const D3D11BASESHADERSET& set = D3D11BaseShaderSet;
    for (int type = 0; type < 7; ++type) {
        const auto d = ReadShaderDescriptor(set.StandardVSCode[type].Code, set.StandardVSCode[type].Size);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->Family, ShaderFamily::StandardVS);
        EXPECT_EQ(d->InputSignature, 1 + type) << "the vertex layout of type " << type;
        EXPECT_NE(set.StandardVS[type], nullptr);
    }
    const auto texture = ReadShaderDescriptor(set.TexturePSCode[D3D11TexturePSIndex(3, 6, 1, 1, 1)].Code, 16);
    ASSERT_TRUE(texture.has_value());
    EXPECT_EQ(texture->Variant, 223u);
    EXPECT_NE(set.BlitPS[0], nullptr);
    // What the state cache and the copy bind, by index; nothing outside a member.
    EXPECT_EQ(Graphics_D3D11_StandardVS(6), set.StandardVS[6]);
    EXPECT_EQ(Graphics_D3D11_StandardVS(7), nullptr);
    EXPECT_EQ(Graphics_D3D11_NoTexturePS(13), set.NoTexturePS[13]);
    EXPECT_EQ(Graphics_D3D11_TexturePS(223), set.TexturePS[223]);
    EXPECT_EQ(Graphics_D3D11_TexturePS(-1), nullptr);
    EXPECT_EQ(Graphics_D3D11_BlitVS(), set.BlitVS[0]);
    EXPECT_EQ(Graphics_D3D11_Blit8TexCoordVS(), set.Blit8TexCoordVS[0]);
    EXPECT_EQ(Graphics_D3D11_BlitPS(), set.BlitPS[0]);
    const auto blit = ReadShaderDescriptor(set.Blit8TexCoordVSCode[0].Code, set.Blit8TexCoordVSCode[0].Size);
    ASSERT_TRUE(blit.has_value());
    EXPECT_EQ(blit->InputSignature, 9);
    const auto mix = ReadShaderDescriptor(D3D11RgbaMixShaderCode[150].Code, D3D11RgbaMixShaderCode[150].Size);
    ASSERT_TRUE(mix.has_value());
    EXPECT_EQ(mix->Variant, 150u);
    const std::uint8_t* data = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(GetArchivePackMember(&D3D11ShaderPacks.Base3, "Lanczos3.pso", &data, &size), 0);
    Graphics_D3D11_TerminatePlatform();
    EXPECT_EQ(D3D11ShaderPacks.BaseOpened, 0);
    EXPECT_EQ(D3D11BaseShaderSet.StandardVSCode[0].Code, nullptr) << "no slot outlives its pack";
    EXPECT_EQ(D3D11ObjectCounters.VertexShader, 0);
    EXPECT_EQ(D3D11ObjectCounters.PixelShader, 0);

    // The texts now hold their LZ bytes: decoding them again as text would fail the start-up.
    ARCHIVE_PACK* packs[] = {&D3D11ShaderPacks.Base1, &D3D11ShaderPacks.Base2, &D3D11ShaderPacks.Base3};
    std::vector<std::string> decoded;
    for (ARCHIVE_PACK* pack : packs) {
        ASSERT_EQ(pack->Decoded, 1);
        decoded.emplace_back(pack->Text, pack->Text + pack->LzSize);
    }
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::string(packs[i]->Text, packs[i]->Text + packs[i]->LzSize), decoded[i]);
    Graphics_D3D11_TerminatePlatform();
}

// A base object that cannot be made fails the start-up whatever its index (also past a group's
// first), with the group's message and number, and the graphics core falls back to software.
TEST_F(VaGraphicsD3D11Shaders, AFailedBaseObjectAtAnyIndexFailsTheStartUp) {
    setenv("ZOLK_UNPACED", "1", 1);
    WithoutDirect3D9();
    const struct {
        const char* method;
        int occurrence;
        const char* message;
    } cases[] = {
        {"CreateVertexShader", 1,
         "標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.0 の作成に失敗しました"},
        {"CreateVertexShader", 7,
         "標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.6 の作成に失敗しました"},
        {"CreatePixelShader", 2, "( テクスチャなし ) No.1 の作成に失敗しました"},
        {"CreatePixelShader", 15, "( テクスチャあり ) No.0 の作成に失敗しました"},
        {"CreatePixelShader", 20, "( テクスチャあり ) No.5 の作成に失敗しました"},
        {"CreatePixelShader", 238, "( テクスチャあり ) No.223 の作成に失敗しました"},
        {"CreatePixelShader", 239, "マスク処理用のピクセルシェーダーオブジェクト No.0 の作成に失敗しました"},
        {"CreatePixelShader", 240,
         "反転効果マスク処理用のピクセルシェーダーオブジェクト No.0 の作成に失敗しました"},
        {"CreatePixelShader", 244, "マスク処理用のピクセルシェーダーオブジェクト No.3 の作成に失敗しました"},
        {"CreatePixelShader", 248,
         "反転効果マスク処理用のピクセルシェーダーオブジェクト No.3 の作成に失敗しました"},
        {"CreateVertexShader", 8, "単純転送用の頂点シェーダーオブジェクト No.0 の作成に失敗しました"},
        {"CreateVertexShader", 9,
         "テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.0 の作成に失敗しました"},
        {"CreatePixelShader", 249, "単純転送用のピクセルシェーダーオブジェクト No.0 の作成に失敗しました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + std::to_string(c.occurrence));
        PrepareAnotherStartUp();
        D3DTesting::FailMethod(c.method, Win32::E_FAIL, c.occurrence);
        ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
        EXPECT_EQ(GraphicsApiKind, 0) << "software drawing";
        EXPECT_EQ(GraphSys.ShadersUsable, 0);
        const std::string log = Log();
        EXPECT_TRUE(Contains(log, "シェーダーコード関係の初期化.... ")) << log;
        EXPECT_TRUE(Contains(log, c.message)) << log;
        EXPECT_FALSE(Contains(log, "シェーダーコード関係の初期化.... 成功")) << log;
        EXPECT_EQ(D3D11ShaderPacks.BaseOpened, 0) << "the fallback keeps no pack image";
        TerminateGraphicsPlatform();
        EXPECT_EQ(D3DTesting::LiveTotal(), 0) << Describe(D3DTesting::LiveObjects());
        GraphicsApiKind = 0;
    }
    unsetenv("ZOLK_UNPACED");
}

// A damaged pack fails the start-up with a line that says so, and the fallback takes over; the
// pack's record is put back afterwards, so that the real text serves the later tests.
TEST_F(VaGraphicsD3D11Shaders, ADamagedPackFailsTheStartUpWithALogLine) {
    setenv("ZOLK_UNPACED", "1", 1);
    WithoutDirect3D9();
    // A sliced image whose size table claims more than the image holds.
    Bytes overrun(258 * 2, 0);
    overrun[0] = 200;
    char* overrunText = nullptr;
    std::uint64_t overrunLength = 0;
    ASSERT_EQ(EncodeArchivePackText(overrun.data(), overrun.size(), &overrunText, &overrunLength), 0);
    const std::string original = OriginalText(D3D11ShaderPacks.Base1, D3D11BaseShaderPack1Text);
    // The same LZ stream with a size header six bytes short: the stream is cut.
    OpenedCopy whole(original, 0);
    ASSERT_TRUE(whole.Opened);
    std::string shortStream = original;
    {
        const std::uint32_t size = static_cast<std::uint32_t>(whole.Pack.LzSize) - 6;
        const std::uint8_t header[4] = {std::uint8_t(size), std::uint8_t(size >> 8), std::uint8_t(size >> 16),
                                        std::uint8_t(size >> 24)};
        char headerText[8];
        EncodeBase64Groups(header, 4, headerText, 0);
        shortStream.replace(0, 6, headerText, 6);
        shortStream.resize(6 + (size / 3) * 4 + (size % 3 == 0 ? 0 : size % 3 + 1));
    }
    std::string badCharacter = original;
    badCharacter[40] = '!';
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a character outside Base64", badCharacter},
        {"a truncated text", original.substr(0, original.size() / 2)},
        {"a cut LZ stream", shortStream},
        {"a size table past the image", std::string(overrunText, overrunLength)},
    };
    MemFree(overrunText);
    Graphics_D3D11_CloseShaderPacks();
    const ARCHIVE_PACK saved = D3D11ShaderPacks.Base1;
    const int savedInitialised = D3D11ShaderPacks.Initialised;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrepareAnotherStartUp();
        std::string text = c.text;
        // Make sure the other packs' records exist, then put the damaged text in place of base 1.
        if (!D3D11ShaderPacks.Initialised) {
            ASSERT_EQ(Graphics_D3D11_OpenShaderPacks(), 1);
            Graphics_D3D11_CloseShaderPacks();
        }
        InitArchivePack(&D3D11ShaderPacks.Base1, text.data(), 0);
        ASSERT_EQ(InitGraphicsPlatformStage0(), 0);
        EXPECT_EQ(GraphicsApiKind, 0);
        EXPECT_EQ(D3D11ShaderPacks.BaseOpened, 0);
        EXPECT_EQ(D3D11ShaderPacks.Base2.Buffer, nullptr) << "no pack stays half open";
        const std::string log = Log();
        EXPECT_TRUE(Contains(log, "シェーダーコード関係の初期化.... "
                                  "シェーダーコードのデータが壊れているため展開できませんでした"))
            << log;
        TerminateGraphicsPlatform();
        EXPECT_EQ(D3DTesting::LiveTotal(), 0);
        GraphicsApiKind = 0;
        D3D11ShaderPacks.Base1 = saved;
        D3D11ShaderPacks.Initialised = savedInitialised || D3D11ShaderPacks.Initialised;
    }
    unsetenv("ZOLK_UNPACED");
}

// ---- The lit-3D choice ----

TEST_F(VaGraphicsD3D11Shaders, TheLit3DPairFollowsLightsFogShadowAndDrawTarget) {
    ASSERT_EQ(Graphics_D3D11_OpenShaderPacks(), 1);
    ASSERT_EQ(Graphics_D3D11_OpenNormal3DShaderPack(), 1);
    const auto n84 = NumberTuples(6, 4);
    const auto n20 = NumberTuples(3, 4);
    const auto n10 = NumberTuples(3, 3);
    D3D11NORMAL3DSHADERSET& set = D3D11Normal3DShaderSet;
    enum Pair { PixelLit, VertexLit, Unlit, ShadowDraw };
    const struct {
        const char* name;
        std::vector<int> types; // of the six slots, 0 for a disabled one
        int enabled, lighting, fogOn, fogMode, shadows, shadowDraw, kind, ach;
        Pair pair;
        int vertex, pixel; // indexes within the pair's groups
    } cases[] = {
        {"four lights, per pixel",
         {3, 3, 3, 3, 0, 0},
         4,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         PixelLit,
         0,
         (n84.at({3, 3, 3, 3, 0, 0}) * 7) * 2},
        {"six mixed lights, shadow, fog 2, kind 4, ach",
         {3, 2, 2, 1, 1, 1},
         6,
         1,
         1,
         2,
         1,
         0,
         4,
         1,
         PixelLit,
         1 * 4 + 2,
         ((84 + n84.at({3, 2, 2, 1, 1, 1})) * 7 + 4) * 2 + 1},
        {"three lights, per vertex",
         {3, 3, 3, 0, 0, 0},
         3,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         VertexLit,
         n20.at({3, 3, 3}),
         (n10.at({2, 2, 2}) * 7) * 2},
        {"three lights: point, spot and directional classes",
         {3, 2, 1, 0, 0, 0},
         3,
         1,
         1,
         3,
         1,
         0,
         2,
         1,
         VertexLit,
         (4 + 3) * 20 + n20.at({3, 2, 1}),
         ((10 + n10.at({2, 1, 1})) * 7 + 2) * 2 + 1},
        {"lighting with every slot off", {0, 0, 0, 0, 0, 0}, 0, 1, 0, 0, 0, 0, 0, 0, VertexLit, 0, 0},
        // Slots in any order, or with gaps, take the pair of the same kinds in falling order.
        {"a point light before a directional one",
         {1, 3, 0, 0, 0, 0},
         2,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         VertexLit,
         n20.at({3, 1, 0}),
         n10.at({2, 1, 0}) * 14},
        {"a switched-off slot between spot lights",
         {2, 0, 2, 0, 0, 0},
         2,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         VertexLit,
         n20.at({2, 2, 0}),
         n10.at({1, 1, 0}) * 14},
        {"six lights rising",
         {1, 1, 2, 2, 3, 3},
         6,
         1,
         0,
         0,
         0,
         0,
         0,
         0,
         PixelLit,
         0,
         n84.at({3, 3, 2, 2, 1, 1}) * 14},
        {"fog off keeps fog 0",
         {3, 0, 0, 0, 0, 0},
         1,
         1,
         0,
         3,
         0,
         0,
         0,
         0,
         VertexLit,
         n20.at({3, 0, 0}),
         n10.at({2, 0, 0}) * 14},
        {"lighting off", {3, 3, 3, 3, 3, 3}, 6, 0, 1, 1, 1, 0, 5, 1, Unlit, 1, 5 * 2 + 1},
        {"into a shadow map", {3, 3, 3, 3, 0, 0}, 4, 1, 1, 3, 1, 1, 6, 1, ShadowDraw, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        D3D11NORMAL3DINPUT input{};
        input.State.Lighting = c.lighting;
        input.State.FogOn = c.fogOn;
        input.State.FogMode = c.fogMode;
        input.State.Ach = c.ach;
        for (int i = 0; i < 6; ++i) {
            input.State.LightOn[i] = c.types[i] != 0;
            input.State.LightType[i] = c.types[i];
        }
        input.EnabledLights = c.enabled;
        input.ShadowMapsInUse = c.shadows;
        input.ShadowMapDrawing = c.shadowDraw;
        input.Kind = c.kind;
        const D3D11NORMAL3DCHOICE choice = Graphics_D3D11_ChooseNormal3DShaders(input);
        switch (c.pair) {
        case PixelLit:
            EXPECT_EQ(choice.Vertex, &set.PixelLitVS[c.vertex]);
            EXPECT_EQ(choice.Pixel, &set.PixelLitPS[c.pixel]);
            EXPECT_EQ(choice.PixelCode, &set.PixelLitPSCode[c.pixel]);
            break;
        case VertexLit:
            EXPECT_EQ(choice.Vertex, &set.VertexLitVS[c.vertex]);
            EXPECT_EQ(choice.Pixel, &set.VertexLitPS[c.pixel]);
            break;
        case Unlit:
            EXPECT_EQ(choice.Vertex, &set.UnlitVS[c.vertex]);
            EXPECT_EQ(choice.Pixel, &set.UnlitPS[c.pixel]);
            break;
        case ShadowDraw:
            EXPECT_EQ(choice.Vertex, &set.ShadowDrawVS[c.vertex]);
            EXPECT_EQ(choice.Pixel, &set.ShadowDrawPS[c.pixel]);
            break;
        }
        EXPECT_NE(choice.VertexCode->Code, nullptr);
        EXPECT_NE(choice.PixelCode->Code, nullptr);
    }

    // With the per-pixel program missing, four lights take the per-vertex pair of the first three.
    D3D11NORMAL3DINPUT four{};
    four.State.Lighting = 1;
    for (int i = 0; i < 4; ++i) four.State.LightOn[i] = 1, four.State.LightType[i] = 3;
    four.EnabledLights = 4;
    const int pixel = n84.at({3, 3, 3, 3, 0, 0}) * 14;
    const SHADERCODE_SLOT kept = set.PixelLitPSCode[pixel];
    set.PixelLitPSCode[pixel] = SHADERCODE_SLOT{nullptr, 0};
    const D3D11NORMAL3DCHOICE fallback = Graphics_D3D11_ChooseNormal3DShaders(four);
    set.PixelLitPSCode[pixel] = kept;
    EXPECT_EQ(fallback.Vertex, &set.VertexLitVS[n20.at({3, 3, 3})]);
    EXPECT_EQ(fallback.Pixel, &set.VertexLitPS[n10.at({2, 2, 2}) * 14]);

    // The blend row of the pair's kind, and the texture-alpha switch of the lit shaders.
    const struct {
        int mode, targetAlpha, texture, textureAlpha, row;
    } rows[] = {{0, 0, 0, 0, 0},  {0, 1, 0, 0, 14},  {0, 1, 1, 1, 1},   {0, 0, 1, 0, 0},
                {3, 0, 0, 0, 16}, {10, 0, 0, 0, 10}, {32, 1, 1, 1, 32}, {40, 0, 0, 0, 0}};
    for (const auto& r : rows) {
        D3D11NORMAL3DSTATE state{};
        state.BlendMode = r.mode;
        state.TextureSet = r.texture;
        state.TextureAlpha = r.textureAlpha;
        EXPECT_EQ(Graphics_D3D11_Normal3DBlendRow(state, r.targetAlpha), r.row) << r.mode;
    }
    D3D11NORMAL3DINPUT plain{};
    EXPECT_EQ(Graphics_D3D11_ChooseNormal3DShaders(plain).IgnoreTextureAlpha, 1);
    plain.State.DepthTest = 1;
    EXPECT_EQ(Graphics_D3D11_ChooseNormal3DShaders(plain).IgnoreTextureAlpha, 0);
    Graphics_D3D11_CloseNormal3DAndModelShaderPacks();
    Graphics_D3D11_CloseShaderPacks();
}

// The chosen pair is made at its first flush and kept; a program that cannot be made fails the
// flush and is tried again at the next.
TEST_F(VaGraphicsD3D11Shaders, TheLit3DPairIsMadeOnFirstUse) {
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    D3DTesting::SetTracing(true);
    D3DTesting::FailMethod("CreatePixelShader", Win32::E_FAIL, 1);
    EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 0);
    EXPECT_TRUE(
        Contains(Log(), "Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました"));
    EXPECT_EQ(D3D11Normal3DShaderSet.UnlitPS[0], nullptr);
    EXPECT_NE(D3D11Normal3DShaderSet.UnlitVS[0], nullptr);
    EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
    EXPECT_NE(D3D11Normal3DShaderSet.UnlitPS[0], nullptr);
    // The state cache binds each shader once it is made.
    EXPECT_EQ(D3DTesting::TraceMethods(),
              (std::vector<std::string>{"CreateVertexShader", "VSSetShader", "CreatePixelShader",
                                        "CreatePixelShader", "PSSetShader"}));
    D3DTesting::ClearTrace();
    EXPECT_EQ(Graphics_D3D11_Shader_Normal3DDraw_Setup(), 1);
    EXPECT_TRUE(D3DTesting::TraceMethods().empty()) << "nothing is made twice";
    Graphics_D3D11_TerminatePlatform();
    EXPECT_EQ(D3D11Normal3DShaderSet.UnlitVS[0], nullptr);
    EXPECT_EQ(D3D11ShaderPacks.Normal3DOpened, 0);
}

// ---- Shader handles and shadow maps ----

class HandleKinds {
public:
    HandleKinds() { RegisterShaderHandleKinds(); }
    ~HandleKinds() {
        for (int kind : {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                         RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER})
            UnregisterResKind(kind);
    }
};

// A handle's shader keeps a private copy of its code; code that is not ours, and the mended list
// creation that stops at its second entry, fail with -1.
TEST_F(VaGraphicsD3D11Shaders, ShaderHandlesKeepACopyAndRefuseForeignCode) {
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    HandleKinds kinds;
    const Bytes pixel = Descriptor(11, ShaderStage::Pixel, ShaderFamily::FilterMono, 0);
    const int handle = AddResHandle(RESHANDLE_KIND_SHADER, 0, -1);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(Graphics_D3D11_ShaderHandle_Create(handle, 1, pixel.data(), 16, 0, 0), 0);
    SHADERREC* record = LookupShader(handle, 1);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->Type, 1);
    EXPECT_EQ(record->CodeSize, 16);
    ASSERT_NE(record->Code, nullptr);
    EXPECT_EQ(Bytes(static_cast<std::uint8_t*>(record->Code), static_cast<std::uint8_t*>(record->Code) + 16),
              pixel);
    EXPECT_NE(Graphics_D3D11_ShaderHandleObject(record), nullptr);
    EXPECT_EQ(Graphics_D3D11_ShaderHandle_Release(record), 0);
    EXPECT_EQ(Graphics_D3D11_ShaderHandleObject(record), nullptr);
    DeleteResHandle(handle);

    // A game's own compiled shader, a descriptor of the other stage and one of Direct3D 9: refused.
    const Bytes foreign = {'D', 'X', 'B', 'C', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        const char* name;
        int type;
        Bytes code;
        const char* message;
    } refused[] = {
        {"compiled bytes", 1, foreign, "ピクセルシェーダーの作成に失敗しました"},
        {"a pixel descriptor as vertex shader", 0, pixel, "頂点シェーダーの作成に失敗しました"},
        {"a Direct3D 9 descriptor", 2, Descriptor(9, ShaderStage::Geometry, ShaderFamily::None, 0),
         "ジオメトリシェーダーの作成に失敗しました"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        const int h = AddResHandle(RESHANDLE_KIND_SHADER, 0, -1);
        EXPECT_EQ(Graphics_D3D11_ShaderHandle_Create(h, r.type, r.code.data(),
                                                     static_cast<int>(r.code.size()), 0, 0),
                  -1);
        EXPECT_EQ(LookupShader(h, 1)->Code, nullptr);
        EXPECT_TRUE(Contains(Log(), r.message)) << Log();
        DeleteResHandle(h);
    }

    // A list whose second entry fails answers -1 (an answer of index - 1 would read as success).
    const SHADERCODE_SLOT code[2] = {{pixel.data(), 16}, {pixel.data(), 16}};
    Win32::ID3D11PixelShader* made[2] = {};
    D3DTesting::FailMethod("CreatePixelShader", Win32::E_FAIL, 2);
    EXPECT_EQ(Graphics_D3D11_CreatePixelShaders(code, made, 2), -1);
    ASSERT_NE(made[0], nullptr);
    EXPECT_EQ(made[1], nullptr);
    D3D11Res_ReleasePixelShader(made[0]);
    Graphics_D3D11_TerminatePlatform();
}

TEST_F(VaGraphicsD3D11Shaders, ShadowMapObjectsAndConstants) {
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    HandleKinds kinds;
    const int live = AddResHandle(RESHANDLE_KIND_SHADOWMAP, 0, -1);
    const int gone = AddResHandle(RESHANDLE_KIND_SHADOWMAP, 0, -1);
    SHADOWMAPREC* map = LookupShadowMap(live, 1);
    ASSERT_NE(map, nullptr);
    map->Width = 256;
    map->Height = 128;
    map->BitDepth = 16;
    map->FloatFlag = 1;
    for (int i = 0; i < 16; ++i) map->LightViewProjection[i] = static_cast<float>(i + 1);
    DeleteResHandle(gone);
    GraphSys.Draw.ShadowMaps[0] = gone;
    GraphSys.Draw.ShadowMaps[1] = live;
    GraphSys.Draw.ShadowMaps[2] = -1;

    // A slot holding a deleted handle (or none) gets the defaults.
    for (int slot : {0, 2}) {
        float params[5], matrix[16];
        Graphics_D3D11_ShadowMap_SlotParams(slot, params);
        Graphics_D3D11_ShadowMap_SlotMatrix(slot, matrix);
        EXPECT_EQ(std::vector<float>(params, params + 5), (std::vector<float>{1, 0, 1, 1, 1})) << slot;
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(std::vector<float>(matrix + row * 4, matrix + row * 4 + 4),
                      (std::vector<float>{0, 0, 0, -1}));
    }
    float params[5], matrix[16];
    Graphics_D3D11_ShadowMap_SlotParams(1, params);
    Graphics_D3D11_ShadowMap_SlotMatrix(1, matrix);
    EXPECT_EQ(std::vector<float>(params, params + 5), (std::vector<float>{0.002f, 0.0007f, 1, 1, 1}));
    EXPECT_EQ(matrix[1], 5.0f) << "transposed: row 0 holds column 0";
    EXPECT_EQ(matrix[4], 2.0f);

    // Formats by bit depth; a failed object stops the creation, and a second call completes the map.
    D3DTesting::SetTracing(true);
    D3DTesting::FailMethod("CreateRenderTargetView", Win32::E_FAIL, 1);
    EXPECT_EQ(Graphics_D3D11_ShadowMap_CreateTextures(map, 0), -1);
    EXPECT_TRUE(Contains(Log(), "シャドウマップ用レンダーターゲットビューの作成に失敗しました  Format:"));
    EXPECT_EQ(map->ColourFormat, 43);
    EXPECT_EQ(map->DepthFormatIndex, 0);
    EXPECT_EQ(map->PlatformObjects[2], nullptr);
    EXPECT_NE(map->PlatformObjects[0], nullptr);
    D3DTesting::ClearTrace();
    EXPECT_EQ(Graphics_D3D11_ShadowMap_CreateTextures(map, 0), 0);
    EXPECT_EQ(D3DTesting::TraceMethods(),
              (std::vector<std::string>{"CreateRenderTargetView", "CreateShaderResourceView"}));
    for (void* object : map->PlatformObjects) EXPECT_NE(object, nullptr);
    EXPECT_EQ(Graphics_D3D11_ShadowMap_ReleaseTextures(map), 0);
    for (void* object : map->PlatformObjects) EXPECT_EQ(object, nullptr);
    map->BitDepth = 32;
    EXPECT_EQ(Graphics_D3D11_ShadowMap_CreateTextures(map, 0), 0) << Log();
    EXPECT_EQ(map->ColourFormat, 44);
    EXPECT_EQ(map->DepthFormatIndex, 2);
    Graphics_D3D11_ShadowMap_ReleaseTextures(map);
    GraphSys.Draw.ShadowMaps[1] = 0;
    DeleteResHandle(live);
    Graphics_D3D11_TerminatePlatform();
}

// The shadow-map operations behind the platform layer: the two refreshes only write the CPU copies
// of their buffers (nothing reaches the device until the next upload, which sends each once) and
// do nothing without a device; the release gives back the five objects in their order; after
// shadow-map drawing nothing is to be done.
TEST_F(VaGraphicsD3D11Shaders, TheShadowMapOperationsTraceTheirWork) {
    const int savedKind = GraphicsApiKind;
    GraphicsApiKind = 2;
    D3DTesting::SetTracing(true);
    PlatformRefreshShadowMapParams(); // no device yet: nothing to write, nothing called
    PlatformRefreshShadowMapTextures();
    EXPECT_EQ(D3DTesting::Trace(), std::vector<std::string>{});
    ASSERT_EQ(Graphics_D3D11_PlatformStage0(), 0);
    HandleKinds kinds;
    const int live = AddResHandle(RESHANDLE_KIND_SHADOWMAP, 0, -1);
    SHADOWMAPREC* map = LookupShadowMap(live, 1);
    ASSERT_NE(map, nullptr);
    map->Width = map->Height = 8;
    map->BitDepth = 32;
    for (int i = 0; i < 16; ++i) map->LightViewProjection[i] = static_cast<float>(i + 1);
    ASSERT_EQ(Graphics_D3D11_ShadowMap_CreateTextures(map, 0), 0);
    GraphSys.Draw.ShadowMaps[2] = live;
    D3D11_CONSTBUF_REC* params = D3D11Cache.Standard[D3D11_CB_PS_SHADOW];
    D3D11_CONSTBUF_REC* matrices = D3D11Cache.Standard[D3D11_CB_VS_EXTRA];
    params->Dirty = matrices->Dirty = 0;
    auto id = [](void* object) {
        const auto* front = Win32::D3D::FrontOf(static_cast<Win32::IUnknown*>(object));
        return front != nullptr ? "#" + std::to_string(front->Serial()) : std::string("null");
    };

    D3DTesting::SetTracing(true);
    D3DTesting::ClearTrace();
    PlatformRefreshShadowMapParams();
    PlatformRefreshShadowMapTextures();
    EXPECT_EQ(D3DTesting::Trace(), std::vector<std::string>{});
    EXPECT_EQ(params->Dirty, 1);
    EXPECT_EQ(matrices->Dirty, 1);
    const float* p = reinterpret_cast<const float*>(params->Data);
    EXPECT_EQ(std::vector<float>(p, p + 5), (std::vector<float>{1, 0, 1, 1, 1}));
    EXPECT_EQ(std::vector<float>(p + 16, p + 21), (std::vector<float>{0.002f, 0.0007f, 1, 1, 1}));
    const float* m = reinterpret_cast<const float*>(matrices->Data);
    EXPECT_EQ(std::vector<float>(m + 32, m + 36), (std::vector<float>{1, 5, 9, 13})) << "slot 2, transposed";
    EXPECT_EQ(std::vector<float>(m + 16, m + 20), (std::vector<float>{0, 0, 0, -1})) << "slot 1, empty";
    Graphics_D3D11_ConstBuf_Flush(params);
    Graphics_D3D11_ConstBuf_Flush(matrices);
    Graphics_D3D11_ConstBuf_Flush(params);
    EXPECT_EQ(
        D3DTesting::Trace(),
        (std::vector<std::string>{"UpdateSubresource(" + id(params->Buffer) + ", 0, null, data, 0, 0)",
                                  "UpdateSubresource(" + id(matrices->Buffer) + ", 0, null, data, 0, 0)"}));
    EXPECT_EQ(PlatformAfterShadowMapDraw(), 0);

    // The release, object by object: colour texture, resource view, target view, depth texture and
    // depth view.
    std::vector<std::string> released;
    for (void* object : map->PlatformObjects) released.push_back(id(object) + " Release() = 0");
    D3DTesting::ClearTrace();
    EXPECT_EQ(PlatformReleaseShadowMapTextures(map), 0);
    EXPECT_EQ(D3DTesting::Trace(), released);
    for (void* object : map->PlatformObjects) EXPECT_EQ(object, nullptr);

    GraphSys.Draw.ShadowMaps[2] = 0;
    DeleteResHandle(live);
    Graphics_D3D11_TerminatePlatform();
    GraphicsApiKind = savedKind;
}

// ---- The pack tool ----

TEST_F(VaGraphicsD3D11Shaders, ThePackToolWritesTheSameBytesEveryRun) {
    const std::filesystem::path first = log_.Path() / "first.cpp", second = log_.Path() / "second.cpp";
    for (const auto& out : {first, second})
        ASSERT_EQ(std::system((std::string(ZOLK_SHADERPACK_TOOL) + " '" + out.string() + "'").c_str()), 0);
    const std::string a = TestSupport::ReadText(first);
    ASSERT_GT(a.size(), 1000u);
    EXPECT_EQ(a, TestSupport::ReadText(second));
    EXPECT_EQ(a, TestSupport::ReadText(ZOLK_SHADER_PACKS_SOURCE)) << "the packs built in";
}

} // namespace
