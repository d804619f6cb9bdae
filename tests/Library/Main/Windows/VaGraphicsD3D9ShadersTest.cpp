// The Direct3D 9 shader-constant registers and shaders on the recording device: range lists, which
// area's values the device holds and what is sent when, the 2D shader set made from the base pack
// (the file that serves each draw state), its failure rules, the use indexes and shader handles.
#include "D3D9BackEndTestSupport.h"

#include "VaArchive_Writer.h"
#include "VaHandle.h"
#include "VaMemory.h"
#include "Windows/VaGraphicsShaderPacks.h"
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/ShaderDescriptor.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

using namespace VaVor;
using namespace D3D9Test;
namespace D3DTesting = Win32::D3D::Testing;

namespace {

using ConstRanges = std::vector<std::pair<int, int>>;

ConstRanges ConstRangesOf(const D3D9SHADERCONSTAREA& area) {
    ConstRanges out;
    for (int i = 0; i < area.RangeCount; ++i) out.emplace_back(area.Ranges[i][0], area.Ranges[i][1]);
    return out;
}

class VaGraphicsD3D9Shaders : public D3D9DeviceFixture {
protected:
    void SetUp() override {
        D3D9DeviceFixture::SetUp();
        for (int& flag : D3D9StartupState.ShaderModelFlags) flag = 0;
    }
    void TearDown() override {
        Graphics_D3D9_ReleaseShaders();
        Graphics_D3D9_CloseShaderPacks();
        D3D9DeviceFixture::TearDown();
    }

    // Shader registers.
    const Win32::D3D::Device9State& Device() const {
        return static_cast<Win32::D3D::Device9*>(GraphicsApiRefs.D3D9Device)->State();
    }
    static std::array<float, 4> Reg(float v) { return {v, v + 1, v + 2, v + 3}; }
    static void Set(int kind, int area, int first, float v, int mark = 1) {
        const std::array<float, 4> value = Reg(v);
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, kind, area, first, value.data(), 1, mark);
    }
    std::array<float, 4> DeviceVs(int r) const {
        const float* v = Device().VSConstantsF[r];
        return {v[0], v[1], v[2], v[3]};
    }
    static std::array<float, 4> CopyVs(int r) {
        std::array<float, 4> v;
        std::memcpy(v.data(), D3D9ShaderConstSet.DeviceCopy[0].Values + r * 16, 16);
        return v;
    }

    // Shaders.
    static void ShaderModel2() {
        D3D9StartupState.ShaderModelFlags[0] = D3D9StartupState.ShaderModelFlags[1] = 1;
    }
    // The descriptor a shader object was made from.
    static Win32::D3D::ShaderDescriptor DescriptorOf(Win32::IDirect3DPixelShader9* shader) {
        const auto* object = static_cast<Win32::D3D::PixelShader9*>(shader);
        std::uint8_t bytes[16];
        std::memcpy(bytes, object->Description.data(), 16);
        return *Win32::D3D::ReadShaderDescriptor(bytes, 16);
    }
    // Our own Direct3D 9 code of a no-texture pixel shader.
    static void PixelDescriptor(std::uint8_t out[16]) {
        Win32::D3D::ShaderDescriptor d;
        d.Api = 9;
        d.Stage = Win32::D3D::ShaderStage::Pixel;
        d.Family = Win32::D3D::ShaderFamily::NoTexturePS;
        Win32::D3D::WriteShaderDescriptor(d, out);
    }
    // The text of a base pack like the real one, with one file cut to `size` bytes (left out when
    // the size is negative); null when it cannot be built.
    static char* BasePackTextWith(const char* name, int size) {
        const int count = CountShaderPackEntries(ShaderPackId::D3D9Base);
        std::vector<SHADERPACKENTRY> entries(static_cast<std::size_t>(count));
        std::vector<std::array<std::uint8_t, 16>> programs(entries.size());
        std::vector<ARCHIVE_WRITE_ITEM> items;
        for (int i = 0; i < count; ++i) {
            DescribeShaderPackEntry(ShaderPackId::D3D9Base, i, &entries[i]);
            const bool cut = std::strcmp(entries[i].Name, name) == 0;
            if (cut && size < 0) continue;
            Win32::D3D::WriteShaderDescriptor(entries[i].Descriptor, programs[i].data());
            items.push_back(ARCHIVE_WRITE_ITEM{entries[i].Name, 0, programs[i].data(),
                                               cut ? std::uint64_t(size) : 16, 0, 0, 0});
        }
        ARCHIVE_WRITE_OPTIONS options{};
        options.NoKey = 1;
        options.Codec = ArchiveCodecNone;
        options.NameFormat = CHAR_FORMAT_SHIFTJIS;
        std::uint8_t* image = nullptr;
        std::uint64_t imageSize = 0;
        if (BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &imageSize) !=
            0)
            return nullptr;
        char* text = nullptr;
        const int encoded = EncodeArchivePackText(image, imageSize, &text, nullptr);
        MemFree(image);
        return encoded == 0 ? text : nullptr;
    }
    // The descriptor stored under a file name of the base pack.
    static Win32::D3D::ShaderDescriptor PackDescriptor(const char* name) {
        const std::uint8_t* code = nullptr;
        std::uint64_t size = 0;
        EXPECT_EQ(GetArchivePackMember(&D3D9ShaderPacks.Base, name, &code, &size), 0) << name;
        return *Win32::D3D::ReadShaderDescriptor(code, static_cast<std::size_t>(size));
    }
};

TEST_F(VaGraphicsD3D9Shaders, RangeListsMergeTouchingRangesAndRemovingCutsAndSplits) {
    static D3D9SHADERCONSTAREA area;
    area = D3D9SHADERCONSTAREA{};
    struct Step {
        int add, first, count;
        ConstRanges expected;
    };
    const Step steps[] = {
        {1, 0, 4, {{0, 4}}},
        {1, 4, 4, {{0, 8}}},
        {1, 10, 2, {{0, 8}, {10, 12}}},
        {1, 8, 2, {{0, 12}}},
        {0, 2, 1, {{0, 2}, {3, 12}}},
        {1, 3, 0, {{0, 2}, {3, 12}}},
        {0, 3, 0, {{0, 2}, {3, 12}}},
        {1, 20, 5, {{0, 2}, {3, 12}, {20, 25}}},
        {1, 1, 20, {{0, 25}}},
        {0, 5, 10, {{0, 5}, {15, 25}}},
        {0, 0, 12, {{15, 25}}},
        {1, 30, 226, {{15, 25}, {30, 256}}},
        {0, 0, 256, {}},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Graphics_D3D9_ShaderConst_UpdateRanges(&area, step.add, step.first, step.count), 0);
        EXPECT_EQ(ConstRangesOf(area), step.expected) << step.add << " " << step.first << " " << step.count;
    }
    // Every other register: the most ranges a list can hold.
    for (int r = 0; r < 256; r += 2) Graphics_D3D9_ShaderConst_UpdateRanges(&area, 1, r, 1);
    EXPECT_EQ(area.RangeCount, 128);
    Graphics_D3D9_ShaderConst_UpdateRanges(&area, 1, 0, 256);
    EXPECT_EQ(ConstRangesOf(area), (ConstRanges{{0, 256}}));
}

TEST_F(VaGraphicsD3D9Shaders, AHigherEnabledAreaKeepsItsRegisterAndHandsItBackWhenUnset) {
    GraphSys.ShadersUsable = 1;
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 5), 0);
    Set(D3D9_CONST_VS_FLOAT, 2, 7, 20.0f);
    EXPECT_EQ(DeviceVs(7), Reg(20.0f));
    StartTrace();
    Set(D3D9_CONST_VS_FLOAT, 0, 7, 1.0f);
    // Area 0 keeps its value; the device is sent area 2's.
    EXPECT_EQ(AllMethods(), (std::vector<std::string>{"SetVertexShaderConstantF"}));
    EXPECT_EQ(DeviceVs(7), Reg(20.0f));
    EXPECT_EQ(D3D9ShaderConstSet.Owner[0][7], 2);
    Graphics_D3D9_ShaderConst_Unset(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, 2, 7, 1);
    EXPECT_EQ(D3D9ShaderConstSet.Owner[0][7], 0);
    EXPECT_EQ(DeviceVs(7), Reg(1.0f));
    EXPECT_EQ(CopyVs(7), Reg(1.0f));
    // Unset by the last holder: the device keeps its value and nothing is sent.
    StartTrace();
    Graphics_D3D9_ShaderConst_Unset(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, 0, 7, 1);
    EXPECT_EQ(D3D9ShaderConstSet.Owner[0][7], D3D9ConstNoOwner);
    EXPECT_TRUE(AllMethods().empty());
    EXPECT_EQ(DeviceVs(7), Reg(1.0f));
}

TEST_F(VaGraphicsD3D9Shaders, EnablingAnAreaSendsOnlyTheRunsWhoseOwnerChanges) {
    GraphSys.ShadersUsable = 1;
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 1), 0);
    for (int r = 0; r < 8; ++r) Set(D3D9_CONST_PS_FLOAT, 0, r, 100.0f + r);
    StartTrace();
    // A disabled area only stores.
    Set(D3D9_CONST_PS_FLOAT, 1, 2, 10.0f);
    Set(D3D9_CONST_PS_FLOAT, 1, 3, 11.0f);
    Set(D3D9_CONST_PS_FLOAT, 1, 6, 12.0f);
    Set(D3D9_CONST_PS_FLOAT, 1, 7, 13.0f, 0); // not marked: does not count
    EXPECT_TRUE(AllMethods().empty());
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 3), 0);
    // Registers 2-3 and 6 change owner: two calls.
    const std::vector<std::string>& trace = D3DTesting::Trace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_NE(trace[0].find("SetPixelShaderConstantF(2, "), std::string::npos) << trace[0];
    EXPECT_NE(trace[0].find(", 2)"), std::string::npos) << trace[0];
    EXPECT_NE(trace[1].find("SetPixelShaderConstantF(6, "), std::string::npos) << trace[1];
    EXPECT_NE(trace[1].find(", 1)"), std::string::npos) << trace[1];
    EXPECT_EQ(Device().PSConstantsF[3][0], 11.0f);
    EXPECT_EQ(Device().PSConstantsF[7][0], 107.0f);
    // The same mask sends nothing.
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 3), 0);
    EXPECT_TRUE(AllMethods().empty());
    // Back to area 0 alone: the owners return to 0 and its values go out again.
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 1), 0);
    EXPECT_EQ(Device().PSConstantsF[2][0], 102.0f);
    EXPECT_EQ(Device().PSConstantsF[6][0], 106.0f);
}

TEST_F(VaGraphicsD3D9Shaders, UnmarkedRegistersLoseTheirOwnerAtTheNextMaskChange) {
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 1), 0);
    Set(D3D9_CONST_VS_FLOAT, 0, 94, 5.0f, 0);
    EXPECT_EQ(D3D9ShaderConstSet.Owner[0][94], 0);
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 5), 0);
    EXPECT_EQ(D3D9ShaderConstSet.Owner[0][94], D3D9ConstNoOwner);
}

TEST_F(VaGraphicsD3D9Shaders, ARunReachingTheLastRegisterIsSentWhole) {
    GraphSys.ShadersUsable = 1;
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 1), 0);
    std::vector<float> values(16 * 4, 3.0f);
    Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, 2, 240, values.data(), 16, 1);
    StartTrace();
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 5), 0);
    ASSERT_EQ(D3DTesting::Trace().size(), 1u);
    EXPECT_NE(D3DTesting::Trace()[0].find("SetVertexShaderConstantF(240, "), std::string::npos);
    EXPECT_NE(D3DTesting::Trace()[0].find(", 16)"), std::string::npos);
    EXPECT_EQ(Device().VSConstantsF[255][3], 3.0f);
    // Registers past the kind's file are refused, not written past the area's values.
    EXPECT_EQ(
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_VS_FLOAT, 0, 250, values.data(), 16, 1),
        -1);
    EXPECT_EQ(
        Graphics_D3D9_ShaderConst_Set(&D3D9ShaderConstSet, D3D9_CONST_PS_BOOL, 0, 16, values.data(), 1, 1),
        -1);
}

TEST_F(VaGraphicsD3D9Shaders, WithoutShadersTheCopyIsKeptAndWithoutDeviceTheMaskIsRefused) {
    GraphSys.ShadersUsable = 0;
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 1), 0);
    StartTrace();
    Set(D3D9_CONST_VS_FLOAT, 0, 10, 9.0f);
    EXPECT_TRUE(AllMethods().empty());
    EXPECT_EQ(CopyVs(10), Reg(9.0f));
    ReleaseDevice();
    EXPECT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 3), -1);
    EXPECT_EQ(D3D9ShaderConstSet.AreaMask, 1u);
    EXPECT_EQ(Graphics_D3D9_ShaderConst_Upload(&D3D9ShaderConstSet, 0, 0, nullptr, 1), -1);
}

// ---- Shaders ----

TEST_F(VaGraphicsD3D9Shaders, WithoutShaderModelTwoNoPackIsOpenedAndTheConstantsAreOnlyStored) {
    D3D9StartupState.ShaderModelFlags[0] = 1; // vertex 2.0 but pixel 1.x
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_LoadShaders(), 1);
    EXPECT_EQ(GraphSys.ShadersUsable, 0);
    EXPECT_EQ(D3D9ShaderPacks.Opened, 0);
    EXPECT_TRUE(Logged({"プログラマブルシェーダーを使用しません"})) << Log();
    for (const std::string& method : AllMethods())
        EXPECT_EQ(method.find("Constant"), std::string::npos) << method;
    float stored[4];
    std::memcpy(stored, D3D9ShaderConstSet.Areas[D3D9_CONST_PS_FLOAT][0].Values, 16);
    EXPECT_EQ((std::array<float, 4>{stored[0], stored[1], stored[2], stored[3]}),
              (std::array<float, 4>{0.0f, 0.5f, 1.0f, 2.0f}));
}

TEST_F(VaGraphicsD3D9Shaders, TheSetHoldsEveryFileOfThePackAndEachDrawStateFindsItsFile) {
    ShaderModel2();
    ASSERT_EQ(Graphics_D3D9_ShaderConst_SetAreaMask(&D3D9ShaderConstSet, 1), 0);
    EXPECT_EQ(Graphics_D3D9_LoadShaders(), 1);
    EXPECT_EQ(GraphSys.ShadersUsable, 1);
    EXPECT_TRUE(Logged({"プログラマブルシェーダーを使用します"})) << Log();
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::PixelShader9), 247);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::VertexShader9), 1);
    // The two register-0 constants went to the device through enabled area 0.
    const auto& device = static_cast<Win32::D3D::Device9*>(GraphicsApiRefs.D3D9Device)->State();
    EXPECT_EQ(device.PSConstantsF[0][1], 0.5f);
    EXPECT_EQ(device.VSConstantsF[0][1], 1.0f);

    // The files the draw states select (blend 0, ach 0): type by blend-table kind, the two ignore
    // switches, and the mask channels; 43 of the pack's 248 names.
    struct Row {
        const char* name;
        Win32::IDirect3DPixelShader9* shader;
    };
    std::vector<Row> rows;
    char name[64];
    const D3D9BASESHADERSET& set = D3D9BaseShaderSet;
    for (int type = 0; type < 7; ++type) {
        std::snprintf(name, sizeof name, "ps_nonetex_type%d_ach0.pso", type);
        rows.push_back({strdup(name), set.NoTexturePS[type * 2]});
        for (int igcolor = 0; igcolor < 2; ++igcolor)
            for (int igtalpha = 0; igtalpha < 2; ++igtalpha) {
                std::snprintf(name, sizeof name, "ps_blend0_type%d_igcolor%d_igtalpha%d_ach0.pso", type,
                              igcolor, igtalpha);
                rows.push_back({strdup(name), set.TexturePS[((type * 2 + igcolor) * 2 + igtalpha) * 2]});
            }
    }
    const char* channels = "argb";
    for (int c = 0; c < 4; ++c) {
        std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%c.pso", channels[c]);
        rows.push_back({strdup(name), set.MaskChannelPS[c]});
        std::snprintf(name, sizeof name, "ps_mask_blend_use_grhandle_ch%c_reverse.pso", channels[c]);
        rows.push_back({strdup(name), set.MaskChannelReversePS[c]});
    }
    EXPECT_EQ(rows.size(), 43u);
    for (const Row& row : rows) {
        ASSERT_NE(row.shader, nullptr) << row.name;
        const Win32::D3D::ShaderDescriptor made = DescriptorOf(row.shader), stored = PackDescriptor(row.name);
        EXPECT_EQ(made.Family, stored.Family) << row.name;
        EXPECT_EQ(made.Variant, stored.Variant) << row.name;
        std::free(const_cast<char*>(row.name));
    }
    // The last slots of the two groups.
    EXPECT_EQ(DescriptorOf(set.NoTexturePS[13]).Variant, PackDescriptor("ps_nonetex_type6_ach1.pso").Variant);
    EXPECT_EQ(DescriptorOf(set.TexturePS[223]).Variant,
              PackDescriptor("ps_blend3_type6_igcolor1_igtalpha1_ach1.pso").Variant);

    // Loading again (a rebuild) releases the set first; the packs stay open.
    EXPECT_EQ(Graphics_D3D9_LoadShaders(), 1);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::PixelShader9), 247);
}

TEST_F(VaGraphicsD3D9Shaders, AFailedShaderEndsTheSetAndLeavesTheFixedFunctionPipeline) {
    ShaderModel2();
    // The fourth pixel shader (no-texture slot 3) fails.
    D3DTesting::FailMethod("CreatePixelShader", Win32::E_FAIL, 4);
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_LoadShaders(), 1);
    EXPECT_EQ(GraphSys.ShadersUsable, 0);
    const std::vector<std::string> methods = AllMethods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "CreatePixelShader"), 4);
    EXPECT_TRUE(
        Logged({"基本シェーダーオブジェクトの作成に失敗しました", "プログラマブルシェーダーを使用しません"}))
        << Log();
    EXPECT_NE(D3D9BaseShaderSet.NoTexturePS[2], nullptr);
    EXPECT_EQ(D3D9BaseShaderSet.NoTexturePS[3], nullptr);
}

TEST_F(VaGraphicsD3D9Shaders, APackWithoutAMaskFileFailsTheSet) {
    // A base pack like the real one, without the green channel mask.
    char* text = BasePackTextWith("ps_mask_blend_use_grhandle_chg.pso", -1);
    ASSERT_NE(text, nullptr);

    ShaderModel2();
    ASSERT_EQ(Graphics_D3D9_OpenShaderPacks(), 1);
    Graphics_D3D9_CloseShaderPacks();
    const ARCHIVE_PACK real = D3D9ShaderPacks.Base;
    InitArchivePack(&D3D9ShaderPacks.Base, text, 1);
    EXPECT_EQ(Graphics_D3D9_LoadShaders(), 1);
    EXPECT_EQ(GraphSys.ShadersUsable, 0);
    EXPECT_TRUE(Logged(
        {"マスク処理用シェーダーオブジェクトの作成に失敗しました", "プログラマブルシェーダーを使用しません"}))
        << Log();
    Graphics_D3D9_ReleaseShaders();
    Graphics_D3D9_CloseShaderPacks();
    D3D9ShaderPacks.Base = real;
    MemFree(text);
    // The real pack opens again from its decoded bytes.
    EXPECT_EQ(Graphics_D3D9_OpenShaderPacks(), 1);
    EXPECT_EQ(D3D9ShaderPacks.Base.Decoded, 1);
}

// A pack file shorter than a shader fails the set as a failed creation does, and never reaches the
// device, which would read the code past the file's end.
TEST_F(VaGraphicsD3D9Shaders, APackFileShorterThanAShaderFailsTheSetUnread) {
    struct Case {
        const char* File;
        const char* Method;
        const char* Message;
    };
    const Case cases[] = {
        {"Base2DVertexShader.vso", "CreateVertexShader",
         "２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました"},
        {"ps_nonetex_type0_ach0.pso", "CreatePixelShader", "基本シェーダーオブジェクトの作成に失敗しました"},
    };
    ShaderModel2();
    ASSERT_EQ(Graphics_D3D9_OpenShaderPacks(), 1);
    Graphics_D3D9_CloseShaderPacks();
    const ARCHIVE_PACK real = D3D9ShaderPacks.Base;
    for (const Case& c : cases) {
        char* text = BasePackTextWith(c.File, 4); // the descriptor's first word only
        ASSERT_NE(text, nullptr);
        InitArchivePack(&D3D9ShaderPacks.Base, text, 1);
        StartTrace();
        EXPECT_EQ(Graphics_D3D9_LoadShaders(), 1);
        EXPECT_EQ(GraphSys.ShadersUsable, 0) << c.File;
        EXPECT_TRUE(Logged({c.Message, "プログラマブルシェーダーを使用しません"})) << Log();
        const std::vector<std::string> methods = AllMethods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(), c.Method), 0) << c.File;
        Graphics_D3D9_ReleaseShaders();
        Graphics_D3D9_CloseShaderPacks();
        MemFree(text);
    }
    D3D9ShaderPacks.Base = real;
}

TEST_F(VaGraphicsD3D9Shaders, PacksOpenOnceAndTheChannelTableAddressesItsShaders) {
    EXPECT_EQ(Graphics_D3D9_OpenShaderPacks(), 1);
    const std::uint8_t* base = D3D9ShaderPacks.Base.Buffer;
    EXPECT_EQ(Graphics_D3D9_OpenShaderPacks(), 1);
    EXPECT_EQ(D3D9ShaderPacks.Base.Buffer, base);
    // Shaders follow the 1,024-byte size table back to back.
    const std::uint8_t* table = D3D9ShaderPacks.Channel.Buffer;
    std::uint64_t cursor = 1024;
    for (int i = 0; i < D3D9ChannelShaderCount; ++i) {
        const int size = table[i * 2] | table[i * 2 + 1] << 8;
        EXPECT_EQ(D3D9ShaderPacks.ChannelShaderSize[i], size);
        EXPECT_EQ(D3D9ShaderPacks.ChannelShaderCode[i], size == 0 ? nullptr : table + cursor) << i;
        cursor += static_cast<std::uint64_t>(size);
    }
    EXPECT_EQ(Graphics_D3D9_CloseShaderPacks(), 1);
    EXPECT_EQ(D3D9ShaderPacks.ChannelShaderCode[0], nullptr);
    EXPECT_EQ(Graphics_D3D9_OpenShaderPacks(), 1);
}

TEST_F(VaGraphicsD3D9Shaders, UseIndexesFollowTheLightKindsFogAndShadowMaps) {
    ShaderModel2();
    Graphics_D3D9_LoadShaders();
    // Combination numbers worked out by enumeration: (3,1,0) is number 11 among the non-increasing
    // triples of 0..3; out-of-order kinds read entry 0.
    D3D9SHADERUSEINPUT in{};
    in.Lighting = 1;
    in.LightEnabled[0] = in.LightEnabled[1] = 1;
    in.LightType[0] = 3;
    in.LightType[1] = 1;
    in.LightType[2] = 2; // disabled
    Graphics_D3D9_RefreshShaderUseIndex(&in);
    EXPECT_EQ(D3D9ShaderUseIndex.VertexLighting, 22);
    EXPECT_EQ(D3D9ShaderUseIndex.ExtraLights, 0);
    // Classes (2,1,0): number 5 of the triples of 0..2.
    EXPECT_EQ(D3D9ShaderUseIndex.PixelLighting, 10);
    in.LightType[0] = 1;
    in.LightType[1] = 3;
    Graphics_D3D9_RefreshShaderUseIndex(&in);
    EXPECT_EQ(D3D9ShaderUseIndex.VertexLighting, 0);
    // Fog 3 and a shadow map: F = 3, S = 1, X = 1.
    in.LightType[0] = 3;
    in.LightType[1] = 1;
    in.FogOn = 1;
    in.FogMode = 3;
    in.ShadowMaps[2] = 5;
    in.LightEnabled[4] = 1;
    in.LightType[4] = 2;
    Graphics_D3D9_RefreshShaderUseIndex(&in);
    EXPECT_EQ(D3D9ShaderUseIndex.VertexLighting, 2 * (11 + 20 * (3 + 24 * 1)));
    EXPECT_EQ(D3D9ShaderUseIndex.FogShadow, 3 + 24);
    EXPECT_EQ(D3D9ShaderUseIndex.ExtraLights, 1);
    // Kinds (3,1,0,0,2,0) are not non-increasing: entry 0.
    EXPECT_EQ(D3D9ShaderUseIndex.SixLight, 2 * (0 + 40320));
    // Lighting off: every kind 0 and no extra lights, whatever the lights hold.
    in.Lighting = 0;
    Graphics_D3D9_RefreshShaderUseIndex(&in);
    EXPECT_EQ(D3D9ShaderUseIndex.ExtraLights, 0);
    EXPECT_EQ(D3D9ShaderUseIndex.VertexLighting, 2 * (20 * (3 + 24)));
    // Reverse tables: number 83 is six directional lights; class 2 is stored as kind 3.
    EXPECT_EQ(D3D9LightCombo84Kinds[83][5], 3);
    EXPECT_EQ(D3D9LightCombo10Kinds[9][0], 3);
    EXPECT_EQ(D3D9LightCombo10Kinds[5][1], 1);
    EXPECT_EQ(D3D9LightCombo10Kinds[5][2], 0);
}

TEST_F(VaGraphicsD3D9Shaders, ModelShadersAreAvailableOnlyWhenNoneIsAskedFor) {
    EXPECT_EQ(Graphics_D3D9_SetupModelShaders(-1, -1, -1, -1), 0); // shaders not usable
    ShaderModel2();
    Graphics_D3D9_LoadShaders();
    EXPECT_EQ(Graphics_D3D9_SetupModelShaders(-1, 3, -1, 3), 1);
    EXPECT_EQ(Graphics_D3D9_SetupModelShaders(0, -1, -1, -1), 0);
    EXPECT_EQ(Graphics_D3D9_SetupModelShaders(-1, -1, 12, -1), 0);
}

// ---- Shader handles ----

// A game's compiled pixel shader: version 2.0, a comment of `commentWords` words holding a constant
// table of `count` entries, and the end token.
std::vector<std::uint8_t> D3D9GameShaderCode(int commentWords, std::uint32_t count) {
    std::vector<std::uint32_t> words = {0xFFFF0200u, 0xFFFEu | static_cast<std::uint32_t>(commentWords)
                                                                   << 16};
    for (int i = 0; i < commentWords; ++i) words.push_back(0);
    if (commentWords >= 5) words[2 + 4] = count; // code offset 24
    words.push_back(0x0000FFFFu);
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return bytes;
}

TEST_F(VaGraphicsD3D9Shaders, AGamesOwnShaderCodeFailsItsCreation) {
    ShaderHandleKinds kinds;
    const int handle = MakeShaderHandle();
    ASSERT_GE(handle, 0);
    const std::vector<std::uint8_t> code = D3D9GameShaderCode(16, 2);
    EXPECT_EQ(Graphics_D3D9_CreateShader(handle, 1, code.data(), static_cast<int>(code.size()), 0, 0), -1);
    EXPECT_TRUE(Logged({"ピクセルシェーダーの作成に失敗しました"})) << Log();
    EXPECT_EQ(Graphics_D3D9_CreateShader(handle, 0, code.data(), static_cast<int>(code.size()), 0, 0), -1);
    EXPECT_TRUE(Logged({"頂点シェーダーの作成に失敗しました"})) << Log();
    EXPECT_EQ(Graphics_D3D9_CreateShader(handle, 2, code.data(), static_cast<int>(code.size()), 0, 0), -1);
    EXPECT_TRUE(Logged({"対応していないタイプのシェーダーを作成しようとしました"})) << Log();
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::PixelShader9), 0);
    DeleteShaderHandle(handle);
}

TEST_F(VaGraphicsD3D9Shaders, TheConstantTableIsReadOnlyWhenItLiesInsideTheComment) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> code;
        int result, count;
    };
    std::vector<std::uint8_t> noComment = D3D9GameShaderCode(16, 2);
    noComment[4] = 0x01; // the second token is an instruction
    std::vector<std::uint8_t> longComment = D3D9GameShaderCode(16, 2);
    longComment[6] = 0xFF; // claims 255 words more than the code has
    const Case cases[] = {
        {"three entries in a 24-word comment", D3D9GameShaderCode(24, 3), 0, 3},
        {"no entries", D3D9GameShaderCode(8, 0), 0, 0},
        {"entries past the comment", D3D9GameShaderCode(24, 4), -1, 0},
        {"a huge count", D3D9GameShaderCode(16, 0x7FFFFFFFu), -1, 0},
        {"comment past the code", longComment, -1, 0},
        {"no comment", noComment, -1, 0},
        {"code too short for the header", D3D9GameShaderCode(2, 0), -1, 0},
    };
    for (const Case& c : cases) {
        int count = -5;
        const std::uint8_t* entries = nullptr;
        EXPECT_EQ(Graphics_D3D9_ReadShaderConstantTable(c.code.data(), static_cast<int>(c.code.size()),
                                                        &count, &entries),
                  c.result)
            << c.name;
        EXPECT_EQ(count, c.count) << c.name;
        EXPECT_EQ(entries, c.result == 0 ? c.code.data() + 40 : nullptr) << c.name;
    }
}

TEST_F(VaGraphicsD3D9Shaders, OurOwnShaderCodeMakesAShaderThatTheHandleReleases) {
    ShaderHandleKinds kinds;
    const int handle = MakeShaderHandle();
    ASSERT_GE(handle, 0);
    std::uint8_t code[16];
    PixelDescriptor(code);
    EXPECT_EQ(Graphics_D3D9_CreateShader(handle, 1, code, 16, 0, 0), 0);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::PixelShader9), 1);
    // A descriptor of the other stage is refused.
    EXPECT_EQ(Graphics_D3D9_CreateShader(handle, 0, code, 16, 0, 0), -1);
    DeleteShaderHandle(handle);
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::PixelShader9), 0);
}

// The device reads a shader's code without its size: code shorter than a shader is refused before
// the device reads past its end (here, the start of a descriptor of our own, cut short).
TEST_F(VaGraphicsD3D9Shaders, CodeShorterThanAShaderIsRefusedUnread) {
    ShaderHandleKinds kinds;
    const int handle = MakeShaderHandle();
    ASSERT_GE(handle, 0);
    std::uint8_t whole[16];
    PixelDescriptor(whole);
    struct Case {
        int Type, Size;
        const char* Message;
    };
    const Case cases[] = {{1, 4, "ピクセルシェーダーの作成に失敗しました"},
                          {1, 15, "ピクセルシェーダーの作成に失敗しました"},
                          {0, 2, "頂点シェーダーの作成に失敗しました"}};
    for (const Case& c : cases) {
        // A block of exactly the code's size, so that a read past it is caught.
        std::vector<std::uint8_t> code(whole, whole + c.Size);
        StartTrace();
        EXPECT_EQ(Graphics_D3D9_CreateShader(handle, c.Type, code.data(), c.Size, 0, 0), -1) << c.Size;
        EXPECT_TRUE(Logged({c.Message})) << Log();
        const std::vector<std::string> methods = AllMethods();
        EXPECT_EQ(std::count(methods.begin(), methods.end(),
                             c.Type == 1 ? "CreatePixelShader" : "CreateVertexShader"),
                  0)
            << c.Size;
    }
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::PixelShader9), 0);
    DeleteShaderHandle(handle);
}

} // namespace
