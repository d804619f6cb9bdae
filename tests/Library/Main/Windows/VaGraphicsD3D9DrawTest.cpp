// The Direct3D 9 draw preparation on the recording device: the stage programs
// of textured drawing, the blend record an image or shape draw puts on the
// device (rows, alpha test, factor, border wipe), the texture-only re-binding
// and the draw-input setters that leave an unchanged value alone.
#include "D3D9BackEndTestSupport.h"

#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3DFront.h"
#include "platform/d3d/ShaderDescriptor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;
namespace D3DTesting = Win32::D3D::Testing;

namespace D3D9DrawTest {
using D3D9Test::DeleteShaderHandle;
using D3D9Test::MakeShaderHandle;
using D3D9Test::ShaderHandleKinds;

// Stage programs written out as in the tables: s<stage>[<coordinate set>] colour / alpha.
std::string ArgName(int a) {
    std::string base;
    // The low four bits pick the argument and the two higher bits modify it, in the layout of the
    // D3DTA constants: 0x12 gives "~T" (the complemented texture), 0x20 gives "D.a" (the diffuse
    // alpha copied to the colour channels). The modifiers stack in this order, so 0x32 gives
    // "~T.a". An unset argument of -1 has these bits set as well and reads "~?.a", which makes it
    // stand out in a failed comparison.
    switch (a & 0xF) {
    case 0:
        base = "D";
        break;
    case 1:
        base = "C";
        break;
    case 2:
        base = "T";
        break;
    case 3:
        base = "F";
        break;
    case 4:
        base = "S";
        break;
    default:
        base = "?";
        break;
    }
    if (a & 0x10) base = "~" + base;
    if (a & 0x20) base += ".a";
    return base;
}

std::string OpText(int op, int a1, int a2) {
    // The numbers are the D3DTOP values. The two select operations, 2 and 3, collapse to the
    // argument they pass on, so the text shows the result of a stage and not how it was encoded:
    // op 2 with D first and op 3 with D second both read "D". The ignored argument does not
    // appear, so the tables do not check it. An operation without a case here reads "op" and its
    // number, which matches no table row.
    switch (op) {
    case 2:
        return ArgName(a1);
    case 3:
        return ArgName(a2);
    case 4:
        return "MOD(" + ArgName(a1) + ", " + ArgName(a2) + ")";
    case 6:
        return "MOD4X(" + ArgName(a1) + ", " + ArgName(a2) + ")";
    case 7:
        return "ADD(" + ArgName(a1) + ", " + ArgName(a2) + ")";
    case 10:
        return "SUB(" + ArgName(a1) + ", " + ArgName(a2) + ")";
    case 14:
        return "BFA(" + ArgName(a1) + ", " + ArgName(a2) + ")";
    case 16:
        return "BCA(" + ArgName(a1) + ", " + ArgName(a2) + ")";
    default:
        return "op" + std::to_string(op);
    }
}

std::string Program(int kind, int variant, int mc, int ma, int use) {
    D3D9TextureStageEntry stages[16];
    // The array has room for 16 stages, and the returned count says how many were filled. A count
    // of 0 gives an empty text, which is what the rows of kind 1 with a blend graph expect.
    const int count = Graphics_D3D9_StageProgram(kind, variant, mc, ma, use, stages);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const D3D9TextureStageEntry& e = stages[i];
        // Colour and alpha are compared as text and the alpha part is left out when both read the
        // same. "s0[0] T" therefore means that colour and alpha both come from the texture, while
        // "s0[0] T / D" takes the alpha from the diffuse colour.
        const std::string colour = OpText(e.ColorOp, e.ColorArg1, e.ColorArg2);
        const std::string alpha = OpText(e.AlphaOp, e.AlphaArg1, e.AlphaArg2);
        if (!text.empty()) text += "; ";
        text += "s" + std::to_string(i) + "[" + std::to_string(e.TexCoordIndex) + "] " + colour;
        if (alpha != colour) text += " / " + alpha;
    }
    // The entry after the last stage disables the stage.
    if (count < 16) {
        // Operation 1 is D3DTOP_DISABLE, which ends the stage cascade, and the arguments and the
        // coordinate set of the end entry are expected to be -1. A wrong end entry is reported
        // inside the text, so the table comparison fails and shows the reason. With 16 stages
        // there is no room for an end entry and the check is skipped.
        const D3D9TextureStageEntry& end = stages[count];
        if (end.ColorOp != 1 || end.AlphaOp != 1 || end.ColorArg1 != -1 || end.ColorArg2 != -1 ||
            end.AlphaArg1 != -1 || end.AlphaArg2 != -1 || end.TexCoordIndex != -1)
            text += " (not terminated)";
    }
    return text;
}

// Fixture for the draw preparation. It works on the global draw settings in GraphSys and on the
// state cache, which outlive a test, so SetUp brings them to a known starting point and TearDown
// takes the test's textures out of them again. The usual course of a test is to settle the state
// with one draw, start the trace, change one thing, and compare the device calls and the applied
// record.
class VaGraphicsD3D9Draw : public D3D9Test::StartedDeviceTest {
protected:
    void SetUp() override {
        // The base class has to run first, since the textures are created on the device it starts.
        // A failed creation leaves SetUp at once; the pointers not yet filled are still null,
        // which TearDown checks for.
        D3D9Test::StartedDeviceTest::SetUp();
        for (auto*& t : textures_) {
            ASSERT_EQ(D3D9Dev_CreateTexture(16, 16, 1, 0, Win32::D3DFMT_A8R8G8B8, Win32::D3DPOOL_MANAGED, &t,
                                            nullptr),
                      Win32::D3D_OK);
        }
        // The fixed-function path: the stage programs reach the device.
        savedShaders_ = GraphSys.ShadersUsable;
        GraphSys.ShadersUsable = 0;
        GraphSys.Draw.TintRed = GraphSys.Draw.TintGreen = GraphSys.Draw.TintBlue = 0xFF;
        // The requested sampling mode is taken from the cache so that an ordinary draw has no
        // filter change to send, which would add sampler lines to the traces. Mode 3 is the
        // exception and becomes 0; a cached 1, for example, stays 1.
        GraphSys.Draw.SamplingMode = D3D9StateCache.SamplingMode == 3 ? 0 : D3D9StateCache.SamplingMode;
        GraphSys.Draw.AlphaTestMode = -1;
        // Brings the device and the cache in line with the settings above before a test starts its
        // own trace.
        Graphics_D3D9_ApplyDrawState(0);
    }
    void TearDown() override {
        // The setters change the cached inputs and ApplyDrawState carries the change to the
        // device, so both are needed before the textures are released. Releasing first would leave
        // the cache with pointers to textures the fixture no longer holds.
        Graphics_D3D9_DrawInput_SetTexture(nullptr);
        Graphics_D3D9_DrawInput_SetBlendTexture(nullptr, 0, 0);
        Graphics_D3D9_ApplyDrawState(0);
        for (auto*& t : textures_)
            if (t != nullptr) t->Release();
        // The base class is torn down last because the unbinding and the releases above still need
        // the running device.
        GraphSys.ShadersUsable = savedShaders_;
        D3D9Test::StartedDeviceTest::TearDown();
    }
    // One image draw as a draw body prepares it.
    void Draw(int flags, Win32::IDirect3DTexture9* texture) {
        // The texture has to be set before the state is applied, because ApplyDrawState works from
        // the cached inputs. No vertices are submitted here, so what a test sees afterwards is the
        // preparation alone. Null prepares an untextured draw.
        Graphics_D3D9_DrawInput_SetTexture(texture);
        Graphics_D3D9_ApplyDrawState(flags);
    }
    static std::vector<std::string> RenderStates() {
        std::vector<std::string> calls;
        for (const std::string& line : Calls())
            if (line.rfind("SetRenderState", 0) == 0 || line.find("SetRenderState(") != std::string::npos)
                calls.push_back(line);
        return calls;
    }
    // The calls since StartTrace, shader constants left out, the two textures and the given objects
    // named.
    std::vector<std::string> Named(std::vector<std::pair<Win32::IUnknown*, std::string>> names = {}) const {
        std::vector<std::string> out;
        // The caller's names come first and the two fixture textures are added behind them. After
        // a match the token is a word and no longer a serial number, so a later entry does not
        // replace it.
        names.emplace_back(textures_[0], "#image");
        names.emplace_back(textures_[1], "#blend");
        for (std::string line : Calls()) {
            std::string named;
            for (std::size_t at = 0; at < line.size();) {
                // Characters outside an object token are copied unchanged. The loop moves on by
                // one character here and by a whole token below, so it ends for a line without
                // objects too.
                if (line[at] != '#') {
                    named += line[at++];
                    continue;
                }
                // A token is the "#" and the digits behind it. If the first texture has serial 12,
                // "SetTexture(0, #12) = S_OK" becomes "SetTexture(0, #image) = S_OK". The whole
                // number is read before comparing, so #12 is not mistaken for the start of #123.
                // Serial numbers depend on how many objects were made before, which is why the
                // expected traces use names.
                std::size_t end = at + 1;
                while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end]))) ++end;
                std::string token = line.substr(at, end - at);
                for (const auto& [object, name] : names)
                    if (object != nullptr &&
                        token == "#" + std::to_string(Win32::D3D::FrontOf(object)->Serial()))
                        token = name;
                // An object that nobody named keeps its serial number, so an unexpected binding
                // remains visible in the failure output.
                named += token;
                at = end;
            }
            out.push_back(named);
        }
        return out;
    }
    // The filters of a sampling mode written again on all 16 samplers (magnification, minification,
    // mip), then the anisotropy 1 of samplers 0-3, as a change of the stage count re-applies them.
    static std::vector<std::string> SamplerFilters(int filter, bool anisotropy) {
        // The order is part of the expectation: for each sampler the types 5, 6 and 7, and after
        // all of these the anisotropy lines (type 10). That makes 16 * 3 = 48 lines, or 52 with
        // the anisotropy. The filter is written as a decimal digit behind "0x", which fits the
        // values used here, 1 for point and 2 for linear filtering.
        std::vector<std::string> lines;
        for (int s = 0; s < 16; ++s)
            for (int type = 5; type <= 7; ++type)
                lines.push_back("SetSamplerState(" + std::to_string(s) + ", " + std::to_string(type) +
                                ", 0x" + std::to_string(filter) + ") = S_OK");
        if (anisotropy)
            for (int s = 0; s < 4; ++s)
                lines.push_back("SetSamplerState(" + std::to_string(s) + ", 10, 0x1) = S_OK");
        return lines;
    }
    // The whole trace, one call a line, for a failure message.
    static std::string Listed(const std::vector<std::string>& lines) {
        std::string text = "calls:\n";
        for (const std::string& line : lines) text += "    " + line + "\n";
        return text;
    }
    // The first texture serves as the image and the second as the blend graph, or as another image
    // where a test needs a change. The fixture owns one reference to each; a test that releases
    // them itself must set them to null so that TearDown leaves them alone.
    Win32::IDirect3DTexture9* textures_[2] = {nullptr, nullptr};
    // The value found by SetUp, since a test may switch the shaders on or off freely in between.
    int savedShaders_ = 0;
};

// The stage programs of every cell: [kind][variant][ModulateColour, ModulateAlpha, alpha use]. Axis
// values "any" cover every value, "all others" the cells no earlier row of the kind and variant gives.
struct ProgramRow {
    // The row applies to this kind and variant alone; the same axes may appear again under another
    // pair.
    int kind, variant;
    // Alternatives are separated by "; " and each holds ModulateColour, ModulateAlpha and the
    // alpha use in this order. "0,1,1; 0,1,2" thus covers two cells, and "0,0,any" covers three.
    const char* axes;
    // Compared literally with the result of Program, so the spacing and the omission of an equal
    // alpha part have to follow that function.
    const char* stages;
};
// Each of the 7 * 4 * 12 = 336 cells has to be covered by exactly one row, and an "all others" row
// has to follow the rows it completes. For kind 0, variant 1, "0,0,any" takes three cells and "all
// others" the remaining nine. In variant 0 the kinds 4, 5 and 6 equal 0, 2 and 3 while
// ModulateAlpha is 0; with ModulateAlpha 1 they multiply the colour by the diffuse alpha as well.
const ProgramRow ProgramRows[] = {
    // Variant 0 of kind 0; kinds 1-6 as their changes of it give.
    {0, 0, "0,0,0; 0,1,0", "s0[0] T / D"},
    {0, 0, "0,0,1; 0,0,2", "s0[0] T"},
    {0, 0, "0,1,1; 0,1,2", "s0[0] T / MOD(T, D)"},
    {0, 0, "1,0,0; 1,1,0", "s0[0] MOD(T, D) / D"},
    {0, 0, "1,0,1; 1,0,2", "s0[0] MOD(T, D) / T"},
    {0, 0, "1,1,1; 1,1,2", "s0[0] MOD(T, D)"},
    {1, 0, "0,0,0; 0,1,0", "s0[0] T / D; s1[1] BCA(C, F) / C"},
    {1, 0, "0,0,1; 0,0,2", "s0[0] T; s1[1] BCA(C, F) / C"},
    {1, 0, "0,1,1; 0,1,2", "s0[0] T / MOD(T, D); s1[1] BCA(C, F) / C"},
    {1, 0, "1,0,0; 1,1,0", "s0[0] MOD(T, D) / D; s1[1] BCA(C, F) / C"},
    {1, 0, "1,0,1; 1,0,2", "s0[0] MOD(T, D) / T; s1[1] BCA(C, F) / C"},
    {1, 0, "1,1,1; 1,1,2", "s0[0] MOD(T, D); s1[1] BCA(C, F) / C"},
    {2, 0, "0,0,0; 0,1,0", "s0[0] ~T / D"},
    {2, 0, "0,0,1; 0,0,2", "s0[0] ~T / T"},
    {2, 0, "0,1,1; 0,1,2", "s0[0] ~T / MOD(T, D)"},
    {2, 0, "1,0,0; 1,1,0", "s0[0] MOD(~T, D) / D"},
    {2, 0, "1,0,1; 1,0,2", "s0[0] MOD(~T, D) / T"},
    {2, 0, "1,1,1; 1,1,2", "s0[0] MOD(~T, D) / MOD(T, D)"},
    {3, 0, "0,0,0; 0,1,0; 1,0,0; 1,1,0", "s0[0] MOD4X(T, D) / D"},
    {3, 0, "0,0,1; 0,0,2; 1,0,1; 1,0,2", "s0[0] MOD4X(T, D) / T"},
    {3, 0, "0,1,1; 0,1,2; 1,1,1; 1,1,2", "s0[0] MOD4X(T, D) / MOD(T, D)"},
    {4, 0, "0,0,0", "s0[0] T / D"},
    {4, 0, "0,1,0", "s0[0] MOD(T, D.a) / D"},
    {4, 0, "0,0,1; 0,0,2", "s0[0] T"},
    {4, 0, "0,1,1; 0,1,2", "s0[0] MOD(T, D.a) / MOD(T, D)"},
    {4, 0, "1,0,0", "s0[0] MOD(T, D) / D"},
    {4, 0, "1,1,0", "s0[0] MOD(T, D) / D; s1[0] MOD(C, D.a) / C"},
    {4, 0, "1,0,1; 1,0,2", "s0[0] MOD(T, D) / T"},
    {4, 0, "1,1,1; 1,1,2", "s0[0] MOD(T, D); s1[0] MOD(C, D.a) / C"},
    {5, 0, "0,0,0", "s0[0] ~T / D"},
    {5, 0, "0,1,0", "s0[0] MOD(~T, D.a) / D"},
    {5, 0, "0,0,1; 0,0,2", "s0[0] ~T / T"},
    {5, 0, "0,1,1; 0,1,2", "s0[0] MOD(~T, D.a) / MOD(T, D)"},
    {5, 0, "1,0,0", "s0[0] MOD(~T, D) / D"},
    {5, 0, "1,1,0", "s0[0] MOD(~T, D) / D; s1[0] MOD(C, D.a) / C"},
    {5, 0, "1,0,1; 1,0,2", "s0[0] MOD(~T, D) / T"},
    {5, 0, "1,1,1; 1,1,2", "s0[0] MOD(~T, D) / MOD(T, D); s1[0] MOD(C, D.a) / C"},
    {6, 0, "0,0,0; 1,0,0", "s0[0] MOD4X(T, D) / D"},
    {6, 0, "0,1,0; 1,1,0", "s0[0] MOD4X(T, D) / D; s1[0] MOD(C, D.a) / C"},
    {6, 0, "0,0,1; 0,0,2; 1,0,1; 1,0,2", "s0[0] MOD4X(T, D) / T"},
    {6, 0, "0,1,1; 0,1,2; 1,1,1; 1,1,2", "s0[0] MOD4X(T, D) / MOD(T, D); s1[0] MOD(C, D.a) / C"},
    // The blend-graph variants of kind 0: cross-fade, border wipe, blend-graph alpha.
    {0, 1, "0,0,any", "s0[0] T; s1[1] BFA(C, T)"},
    {0, 1, "all others", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(C, D)"},
    {0, 2, "0,0,0", "s0[0] D / MOD(T, F); s1[1] T / MOD(C, D)"},
    {0, 2, "0,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] T / MOD(T, C)"},
    {0, 2, "0,0,2", "s0[0] D / ADD(T, F); s1[1] T / MOD(T, C)"},
    {0, 2, "0,1,0", "s0[0] D / ADD(T, F); s1[1] T / MOD(D, C)"},
    {0, 2, "0,1,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] T / MOD(T, C); s3[0] C / MOD(D, C)"},
    {0, 2, "0,1,2", "s0[0] D / ADD(T, F); s1[1] T / MOD(T, C); s2[1] C / MOD(D, C)"},
    {0, 2, "1,0,0", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(C, D)"},
    {0, 2, "1,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(T, D) / MOD(T, C)"},
    {0, 2, "1,0,2", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(T, C)"},
    {0, 2, "1,1,0", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(D, C)"},
    {0, 2, "1,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(T, D) / MOD(T, C); s3[0] C / MOD(D, C)"},
    {0, 2, "1,1,2", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(T, C); s2[1] C / MOD(D, C)"},
    {0, 3, "0,0,any", "s0[1] T; s1[0] C / MOD(C, T)"},
    {0, 3, "all others", "s0[1] T; s1[0] C / MOD(C, T); s2[0] MOD(C, D)"},
    // Kind 1 has no blend-graph stages.
    {1, 1, "any", ""},
    {1, 2, "any", ""},
    {1, 3, "any", ""},
    {2, 1, "any", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(~C, D) / MOD(C, D)"},
    {2, 2, "0,0,0; 0,1,0", "s0[0] D / ADD(T, F); s1[1] ~T / MOD(D, C)"},
    {2, 2, "0,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] ~T / MOD(T, C)"},
    {2, 2, "0,0,2", "s0[0] D / ADD(T, F); s1[1] ~T / MOD(T, C)"},
    {2, 2, "0,1,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] ~T / MOD(T, C); s3[0] C / MOD(D, C)"},
    {2, 2, "0,1,2", "s0[0] D / ADD(T, F); s1[1] ~T / MOD(T, C); s2[1] C / MOD(D, C)"},
    {2, 2, "1,0,0", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(C, D)"},
    {2, 2, "1,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(~T, D) / MOD(T, C)"},
    {2, 2, "1,0,2", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(T, C)"},
    {2, 2, "1,1,0", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(D, C)"},
    {2, 2, "1,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(~T, D) / MOD(T, C); s3[0] C / MOD(D, C)"},
    {2, 2, "1,1,2", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(T, C); s2[1] C / MOD(D, C)"},
    {2, 3, "any", "s0[0] T; s1[1] C / MOD(C, T); s2[0] MOD(~C, D) / MOD(C, D)"},
    {3, 1, "any",
     "s0[1] T; s1[0] SUB(C, T); s2[0] MOD(C, F); s3[0] ADD(C, T); s4[0] MOD4X(C, D) / MOD(C, D)"},
    {3, 2, "0,0,0; 1,0,0", "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(C, D)"},
    {3, 2, "0,0,1; 1,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD4X(T, D) / MOD(T, C)"},
    {3, 2, "0,0,2; 1,0,2", "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(T, C)"},
    {3, 2, "0,1,0; 1,1,0", "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(D, C)"},
    {3, 2, "0,1,1; 1,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD4X(T, D) / MOD(T, C); s3[0] C / MOD(D, C)"},
    {3, 2, "0,1,2; 1,1,2", "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(T, C); s2[1] C / MOD(D, C)"},
    {3, 3, "0,0,any", "s0[0] T; s1[1] MOD4X(C, D) / MOD(C, T)"},
    {3, 3, "0,1,any; 1,0,any; 1,1,any", "s0[0] T; s1[1] C / MOD(C, T); s2[0] MOD4X(C, D) / MOD(C, D)"},
    {4, 1, "0,0,any", "s0[0] T; s1[1] BFA(C, T)"},
    {4, 1, "0,1,any", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(C, D.a) / MOD(C, D)"},
    {4, 1, "1,0,any", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(C, D)"},
    {4, 1, "1,1,any", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(C, D); s3[0] MOD(C, D.a) / C"},
    {4, 2, "0,0,0", "s0[0] D / MOD(T, F); s1[1] T / MOD(C, D)"},
    {4, 2, "0,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] T / MOD(T, C)"},
    {4, 2, "0,0,2", "s0[0] D / ADD(T, F); s1[1] T / MOD(T, C)"},
    {4, 2, "0,1,0", "s0[0] D / ADD(T, F); s1[1] MOD(T, D.a) / MOD(D, C)"},
    {4, 2, "0,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(T, D.a) / MOD(T, C); s3[0] C / MOD(D, C)"},
    {4, 2, "0,1,2", "s0[0] D / ADD(T, F); s1[1] MOD(T, D.a) / MOD(T, C); s2[1] C / MOD(D, C)"},
    {4, 2, "1,0,0", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(C, D)"},
    {4, 2, "1,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(T, D) / MOD(T, C)"},
    {4, 2, "1,0,2", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(T, C)"},
    {4, 2, "1,1,0", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(D, C); s2[0] MOD(C, D.a) / C"},
    {4, 2, "1,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(T, D) / MOD(T, C); s3[0] MOD(C, D.a) / MOD(D, C)"},
    {4, 2, "1,1,2", "s0[0] D / ADD(T, F); s1[1] MOD(T, D) / MOD(T, C); s2[1] MOD(C, D.a) / MOD(D, C)"},
    {4, 3, "0,0,any", "s0[1] T; s1[0] C / MOD(C, T)"},
    {4, 3, "0,1,any; 1,1,any", "s0[1] MOD(T, D.a) / T; s1[0] C / MOD(C, T); s2[0] MOD(C, D)"},
    {4, 3, "1,0,any", "s0[1] T; s1[0] C / MOD(C, T); s2[0] MOD(C, D)"},
    {5, 1, "0,0,any; 1,0,any", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(~C, D) / MOD(C, D)"},
    {5, 1, "0,1,any", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(~C, D.a) / MOD(C, D)"},
    {5, 1, "1,1,any", "s0[0] T; s1[1] BFA(C, T); s2[0] MOD(~C, D) / MOD(C, D); s3[0] MOD(C, D.a) / C"},
    {5, 2, "0,0,0", "s0[0] D / ADD(T, F); s1[1] ~T / MOD(D, C)"},
    {5, 2, "0,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] ~T / MOD(T, C)"},
    {5, 2, "0,0,2", "s0[0] D / ADD(T, F); s1[1] ~T / MOD(T, C)"},
    {5, 2, "0,1,0", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D.a) / MOD(D, C)"},
    {5, 2, "0,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(~T, D.a) / MOD(T, C); s3[0] C / MOD(D, C)"},
    {5, 2, "0,1,2", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D.a) / MOD(T, C); s2[1] C / MOD(D, C)"},
    {5, 2, "1,0,0", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(C, D)"},
    {5, 2, "1,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(~T, D) / MOD(T, C)"},
    {5, 2, "1,0,2", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(T, C)"},
    {5, 2, "1,1,0", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(D, C); s2[0] MOD(C, D.a) / C"},
    {5, 2, "1,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD(~T, D) / MOD(T, C); s3[0] MOD(C, D.a) / MOD(D, C)"},
    {5, 2, "1,1,2", "s0[0] D / ADD(T, F); s1[1] MOD(~T, D) / MOD(T, C); s2[1] MOD(C, D.a) / MOD(D, C)"},
    {5, 3, "0,0,any; 1,0,any", "s0[0] T; s1[1] C / MOD(C, T); s2[0] MOD(~C, D) / MOD(C, D)"},
    {5, 3, "0,1,any; 1,1,any",
     "s0[0] T; s1[1] C / MOD(C, T); s2[0] MOD(~C, D) / MOD(C, D); s3[0] MOD(C, D.a) / C"},
    {6, 1, "0,0,any; 1,0,any",
     "s0[1] T; s1[0] SUB(C, T); s2[0] MOD(C, F); s3[0] ADD(C, T); s4[0] MOD4X(C, D) / MOD(C, D)"},
    {6, 1, "0,1,any; 1,1,any",
     "s0[1] T; s1[0] SUB(C, T); s2[0] MOD(C, F); s3[0] ADD(C, T); s4[0] MOD4X(C, D) / MOD(C, D); s5[0] "
     "MOD(C, D.a) / C"},
    {6, 2, "0,0,0; 1,0,0", "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(C, D)"},
    {6, 2, "0,0,1; 1,0,1", "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD4X(T, D) / MOD(T, C)"},
    {6, 2, "0,0,2; 1,0,2", "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(T, C)"},
    {6, 2, "0,1,0; 1,1,0", "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(D, C); s2[0] MOD(C, D.a) / C"},
    {6, 2, "0,1,1; 1,1,1",
     "s0[0] D / ADD(T, F); s1[1] C / MOD(S, C); s2[1] MOD4X(T, D) / MOD(T, C); s3[0] MOD(C, D.a) / MOD(D, "
     "C)"},
    {6, 2, "0,1,2; 1,1,2",
     "s0[0] D / ADD(T, F); s1[1] MOD4X(T, D) / MOD(T, C); s2[1] MOD(C, D.a) / MOD(D, C)"},
    {6, 3, "0,0,any", "s0[0] T; s1[1] MOD4X(C, D) / MOD(C, T)"},
    {6, 3, "0,1,any; 1,1,any",
     "s0[0] T; s1[1] C / MOD(C, T); s2[0] MOD4X(C, D) / MOD(C, D); s3[0] MOD(C, D.a) / C"},
    {6, 3, "1,0,any", "s0[0] T; s1[1] C / MOD(C, T); s2[0] MOD4X(C, D) / MOD(C, D)"},
};

// Whether a cell's axis values are among a row's ("a,b,c" with "any" for a value, "; " between).
bool AxesMatch(const std::string& axes, int mc, int ma, int use) {
    // A lone "any" has to be answered before the parsing below, which expects three values in an
    // alternative. After its one field the next start would lie past the end of the text and
    // substr would throw.
    if (axes == "any") return true;
    const int values[3] = {mc, ma, use};
    std::size_t at = 0;
    // Each round tests one alternative. For "0,0,1; 0,0,2" and the cell 0,0,2 the first
    // alternative fails at its third value, "at" moves behind the separator, and the second one
    // matches. At the last alternative "end" is the length of the text, so "at" becomes two more
    // than that and the loop ends.
    while (at <= axes.size()) {
        std::size_t end = axes.find("; ", at);
        if (end == std::string::npos) end = axes.size();
        const std::string one = axes.substr(at, end - at);
        bool match = true;
        std::size_t field = 0;
        for (int i = 0; i < 3 && match; ++i) {
            std::size_t comma = one.find(',', field);
            if (comma == std::string::npos) comma = one.size();
            const std::string value = one.substr(field, comma - field);
            // The first value that differs ends the loop over the fields, since all three have to
            // agree.
            match = value == "any" || value == std::to_string(values[i]);
            field = comma + 1;
        }
        if (match) return true;
        at = end + 2;
    }
    return false;
}

TEST_F(VaGraphicsD3D9Draw, EveryCellOfTheStageProgramsFollowsTheTables) {
    int cells = 0;
    for (int kind = 0; kind < 7; ++kind)
        for (int variant = 0; variant < 4; ++variant)
            for (int mc = 0; mc < 2; ++mc)
                for (int ma = 0; ma < 2; ++ma)
                    for (int use = 0; use < 3; ++use) {
                        SCOPED_TRACE(std::to_string(kind) + "/" + std::to_string(variant) + " " +
                                     std::to_string(mc) + "," + std::to_string(ma) + "," +
                                     std::to_string(use));
                        // Null means that no row has matched yet. The "all others" test below
                        // relies on this as well as the comparison at the end.
                        const char* expected = nullptr;
                        int matches = 0;
                        for (const ProgramRow& row : ProgramRows) {
                            if (row.kind != kind || row.variant != variant) continue;
                            const std::string axes = row.axes;
                            // "all others" matches when no earlier row did, so the order of the
                            // rows decides about it. The other rows are tested even after a match,
                            // so that two overlapping rows raise the count to 2 instead of the
                            // first one silently winning.
                            if (axes == "all others" ? expected == nullptr : AxesMatch(axes, mc, ma, use)) {
                                if (expected == nullptr) expected = row.stages;
                                ++matches;
                            }
                        }
                        // This has to stop the test: with no matching row the expected text is
                        // null and could not be compared with a string below. A count of 2 or more
                        // points to overlapping rows.
                        ASSERT_EQ(matches, 1) << "rows for the cell";
                        EXPECT_EQ(Program(kind, variant, mc, ma, use), expected);
                        ++cells;
                    }
    // Guards the loops themselves: 7 kinds, 4 variants and 12 combinations of the axes are 336
    // cells.
    EXPECT_EQ(cells, 7 * 4 * 2 * 2 * 3);
    D3D9TextureStageEntry stages[16];
    // One step past the end of a range is refused with -1: kind 7 of 0-6, then alpha use 3 of 0-2,
    // then variant 4 of 0-3. The other arguments are valid, so each call tests a single limit.
    EXPECT_EQ(Graphics_D3D9_StageProgram(7, 0, 0, 0, 0, stages), -1);
    EXPECT_EQ(Graphics_D3D9_StageProgram(0, 0, 0, 0, 3, stages), -1);
    EXPECT_EQ(Graphics_D3D9_StageProgram(0, 4, 0, 0, 0, stages), -1);
}

// A read-only view of the cache for the checks. Where a test has to change the cache itself it
// writes to D3D9StateCache by name, which keeps such places easy to find.
const D3D9STATECACHE& State9 = D3D9StateCache;
constexpr int Textured = 0x8000, Transparent = 0x1, Aligned = 0x2, HasAlpha = 0x10000, ColourKey = 0x20000;

TEST_F(VaGraphicsD3D9Draw, AnAlphaImageInModeZeroBlendsWithTheAlphaUseOneProgram) {
    // An opaque draw with the other texture settles the state first. The trace then holds what the
    // alpha image changes and nothing from the start-up, and the image has to be bound anew.
    Draw(Textured | Aligned, textures_[1]);
    StartTrace();
    Draw(Textured | Transparent | Aligned | HasAlpha, textures_[0]);
    // Row 1: SRCALPHA, INVSRCALPHA, ADD with blending on, the skip-transparent cut-out at reference 0
    // (GREATER); stage 0 takes its alpha from the texture; the vertex-texture samplers past the
    // stages are unbound.
    EXPECT_EQ(Named(), (std::vector<std::string>{
                           "SetRenderState(25, 0x5) = S_OK",
                           "SetRenderState(15, 0x1) = S_OK",
                           "SetRenderState(27, 0x1) = S_OK",
                           "SetRenderState(19, 0x5) = S_OK",
                           "SetRenderState(20, 0x6) = S_OK",
                           "SetRenderState(207, 0x5) = S_OK",
                           "SetRenderState(208, 0x6) = S_OK",
                           "SetTexture(0, #image) = S_OK",
                           "SetTexture(257, #image) = S_OK",
                           "SetTextureStageState(0, 5, 0x2) = S_OK",
                           "SetTexture(259, null) = S_OK",
                           "SetTexture(260, null) = S_OK",
                       }));
    // The reference was 0 already, so the trace has no line for render state 24 and the value can
    // be checked in the record alone. The same goes for the operations of stage 0: only its first
    // alpha argument had to change, from the diffuse colour to the texture.
    EXPECT_EQ(State9.AppliedBlend.AlphaRef, 0);
    // Stage 0: colour TEXTURE, alpha TEXTURE (no modulation in mode 0 without vertex colour).
    EXPECT_EQ(State9.AppliedBlend.Stages[0].ColorOp, 2);
    EXPECT_EQ(State9.AppliedBlend.Stages[0].AlphaOp, 2);
    EXPECT_EQ(State9.AppliedBlend.Stages[0].AlphaArg1, 2);
    // Operation 1 disables the stage, so the program ends after stage 0.
    EXPECT_EQ(State9.AppliedBlend.Stages[1].ColorOp, 1);
    EXPECT_EQ(State9.AppliedBlend.Stages[0].Texture, textures_[0]);
    // The column tells the sorts of draw apart: 1 for this textured image, 0 for the untextured
    // shape in the subtraction test and 2 for the border wipes.
    EXPECT_EQ(State9.BatchColumn, 1);
}

TEST_F(VaGraphicsD3D9Draw, AColourKeyedImageIsCutOutWhenAlignedAndBlendedWhenFractionalAndLinear) {
    Draw(Textured | Aligned, textures_[1]);
    StartTrace();
    Draw(Textured | Transparent | Aligned | ColourKey, textures_[0]);
    // GREATER at reference 16, alpha test on, no blending; stage 0's alpha from the texture.
    EXPECT_EQ(Named(), (std::vector<std::string>{
                           "SetRenderState(25, 0x5) = S_OK",
                           "SetRenderState(24, 0x10) = S_OK",
                           "SetRenderState(15, 0x1) = S_OK",
                           "SetTexture(0, #image) = S_OK",
                           "SetTexture(257, #image) = S_OK",
                           "SetTextureStageState(0, 5, 0x2) = S_OK",
                           "SetTexture(259, null) = S_OK",
                           "SetTexture(260, null) = S_OK",
                       }));
    // The trace above has no blend line because blending was already off after the opaque draw.
    // The record confirms that it stayed off and that the cut-out comes from the alpha test alone,
    // which passes an alpha of 17 and rejects 16.
    EXPECT_EQ(State9.AppliedBlend.AlphaTestEnable, 1);
    EXPECT_EQ(State9.AppliedBlend.AlphaRef, 16);
    EXPECT_EQ(State9.AppliedBlend.AlphaFunc, 5);
    EXPECT_EQ(State9.AppliedBlend.AlphaBlendEnable, 0);
    // The two changes belong together: sampling mode 1 here and the missing Aligned flag in the
    // next draw. They turn the hard cut-out of the colour-keyed image into blending.
    GraphSys.Draw.SamplingMode = 1;
    StartTrace();
    Draw(Textured | Transparent | ColourKey, textures_[0]);
    // Row 1 with the cut-out at reference 0, then the linear filters of the sampling mode.
    std::vector<std::string> expected = {
        "SetRenderState(24, 0x0) = S_OK",  "SetRenderState(27, 0x1) = S_OK",
        "SetRenderState(19, 0x5) = S_OK",  "SetRenderState(20, 0x6) = S_OK",
        "SetRenderState(207, 0x5) = S_OK", "SetRenderState(208, 0x6) = S_OK",
        "SetTexture(259, null) = S_OK",    "SetTexture(260, null) = S_OK",
    };
    // Both draws use the same image, so no line binds it again; the filters follow because the
    // sampling mode changed. No anisotropy lines are expected with them.
    for (const std::string& line : SamplerFilters(2, false)) expected.push_back(line);
    EXPECT_EQ(Named(), expected) << Listed(Named());
    // The two marks swap roles between the cut-out and the blended form. The alpha test itself
    // stays enabled on the device, now with reference 0, so fully transparent pixels are still
    // skipped.
    EXPECT_EQ(State9.TextureAlphaBlend, 1);
    EXPECT_EQ(State9.TextureAlphaTest, 0);
    EXPECT_EQ(State9.AppliedBlend.AlphaBlendEnable, 1);
    EXPECT_EQ(State9.AppliedBlend.SrcBlend, 5);
    EXPECT_EQ(State9.AppliedBlend.AlphaRef, 0);
}

TEST_F(VaGraphicsD3D9Draw, SubtractionUsesReverseSubtractOnlyWhereTheDeviceHasTheOperation) {
    // Settles the state of an untextured draw, so that the next trace shows the change of the
    // blend mode alone.
    Draw(0x20, nullptr);
    GraphSys.Draw.BlendMode = 3;
    // The capability is forced on and later off, so both branches run whatever the recording
    // device reports.
    D3D9StartupState.HasBlendOp = 1;
    StartTrace();
    Draw(0x20, nullptr);
    EXPECT_EQ(Named(), (std::vector<std::string>{
                           "SetRenderState(27, 0x1) = S_OK",
                           "SetRenderState(19, 0x5) = S_OK",
                           "SetRenderState(20, 0x2) = S_OK",
                           "SetRenderState(171, 0x3) = S_OK",
                           "SetRenderState(207, 0x5) = S_OK",
                           "SetRenderState(208, 0x2) = S_OK",
                           "SetRenderState(209, 0x3) = S_OK",
                           "SetTexture(259, null) = S_OK",
                           "SetTexture(260, null) = S_OK",
                       }));
    // Factors 5 and 2 are SRCALPHA and ONE, and operation 3 is REVSUBTRACT: the destination minus
    // the source weighted by its alpha. A destination of 200 and a source of 100 at half alpha
    // give 150.
    EXPECT_EQ(State9.AppliedBlend.SrcBlend, 5);
    EXPECT_EQ(State9.AppliedBlend.DestBlend, 2);
    EXPECT_EQ(State9.AppliedBlend.BlendOp, 3);
    D3D9StartupState.HasBlendOp = 0;
    // The capability was changed directly and not through a setter, so the test marks the blend
    // record as dirty itself. The same draw then works the record out again.
    D3D9StateCache.BlendDirty = 1;
    StartTrace();
    Draw(0x20, nullptr);
    // Row 3: INVDESTCOLOR, ZERO, ADD (INVDESTALPHA, ZERO for the alpha), and its own stage: colour and
    // alpha the diffuse.
    EXPECT_EQ(Named(), (std::vector<std::string>{
                           "SetRenderState(19, 0xa) = S_OK",
                           "SetRenderState(20, 0x1) = S_OK",
                           "SetRenderState(171, 0x1) = S_OK",
                           "SetRenderState(207, 0x8) = S_OK",
                           "SetRenderState(208, 0x1) = S_OK",
                           "SetRenderState(209, 0x1) = S_OK",
                           "SetTextureStageState(0, 1, 0x2) = S_OK",
                           "SetTextureStageState(0, 2, 0x0) = S_OK",
                           "SetTexture(259, null) = S_OK",
                           "SetTexture(260, null) = S_OK",
                       }));
    // INVDESTCOLOR and ZERO with ADD give the source multiplied by one minus the destination. A
    // source of 0.5 over a destination of 0.25 becomes 0.375.
    EXPECT_EQ(State9.AppliedBlend.SrcBlend, 10);
    EXPECT_EQ(State9.AppliedBlend.DestBlend, 1);
    EXPECT_EQ(State9.AppliedBlend.BlendOp, 1);
    // The emulated subtraction's own single stage: colour and alpha the diffuse.
    EXPECT_EQ(State9.AppliedBlend.Stages[0].ColorOp, 2);
    EXPECT_EQ(State9.AppliedBlend.Stages[0].ColorArg1, 0);
    // The alpha uses operation 3, which passes on the second argument, while the colour uses
    // operation 2 with the first. The trace has no alpha line for the stage, so the device had
    // this setting before.
    EXPECT_EQ(State9.AppliedBlend.Stages[0].AlphaOp, 3);
    EXPECT_EQ(State9.BatchColumn, 0);
}

TEST_F(VaGraphicsD3D9Draw, BorderWipesSuppressAtFullBorderAndCutAtOneWithAlpha) {
    // The blend graph and its parameters have to be set before the draw, because Draw sets the
    // image and then applies what is cached.
    Graphics_D3D9_DrawInput_SetBlendTexture(textures_[1], 16, 16);
    // The parameters are the border and the range, in this order. A border of 255 is the full one,
    // at which the batch is suppressed.
    const int full[2] = {255, 64};
    Graphics_D3D9_DrawInput_SetBlendParams(1, full);
    Draw(Textured | Aligned, textures_[0]);
    EXPECT_EQ(State9.BatchSuppressed, 1);
    EXPECT_EQ(State9.BatchColumn, 2);
    // The batched vertices are dropped without a draw.
    ASSERT_NE(Graphics_D3D9_BatchReserve(6, 0, Win32::D3DPT_TRIANGLELIST), nullptr);
    // Six vertices, two triangles, are put into the batch to show that suppression acts at the
    // flush: reserving and committing work as usual, and the flush then returns success, makes no
    // device call and empties the batch.
    Graphics_D3D9_BatchCommit(6);
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_FlushVertexBatch(0), 0);
    EXPECT_EQ(Named(), std::vector<std::string>{});
    EXPECT_EQ(State9.BatchCount, 0);

    const int hard[2] = {0, 1};
    // The trace starts before the parameters are set, so a call made by the setter itself would
    // show up too.
    StartTrace();
    Graphics_D3D9_DrawInput_SetBlendParams(1, hard);
    Draw(Textured | Transparent | Aligned | HasAlpha, textures_[0]);
    // Three stages now: the filters again for the new count; GREATEREQUAL at reference 1, blending off,
    // factor alpha 0; the blend graph stays in stage 0, the image moves to stage 2 (the texture's alpha
    // is blended: alpha use 1).
    std::vector<std::string> expected = SamplerFilters(1, true);
    // The lines encode the row of kind 0, variant 2 with the axes 0,0,1. Stage 0 adds the factor
    // alpha to the blend graph's alpha (operation 7), stage 1 multiplies the specular by the
    // current alpha (operation 4, arguments 4 and 1), and stage 2 takes the image's colour and
    // multiplies its alpha in, with coordinate set 1. Settings that already have their value are
    // not sent.
    for (const char* line : {
             "SetRenderState(25, 0x7) = S_OK",
             "SetRenderState(24, 0x1) = S_OK",
             "SetRenderState(15, 0x1) = S_OK",
             "SetRenderState(27, 0x0) = S_OK",
             "SetRenderState(60, 0xffffff) = S_OK",
             "SetTextureStageState(0, 4, 0x7) = S_OK",
             "SetTexture(1, null) = S_OK",
             "SetTexture(258, null) = S_OK",
             "SetTextureStageState(1, 4, 0x4) = S_OK",
             "SetTextureStageState(1, 5, 0x4) = S_OK",
             "SetTextureStageState(1, 6, 0x1) = S_OK",
             "SetTextureStageState(1, 2, 0x1) = S_OK",
             "SetTexture(2, #image) = S_OK",
             "SetTexture(259, #image) = S_OK",
             "SetTextureStageState(2, 11, 0x1) = S_OK",
             "SetTextureStageState(2, 4, 0x4) = S_OK",
             "SetTextureStageState(2, 5, 0x2) = S_OK",
             "SetTextureStageState(2, 6, 0x1) = S_OK",
             "SetTextureStageState(2, 1, 0x2) = S_OK",
             "SetTextureStageState(2, 2, 0x2) = S_OK",
         })
        expected.push_back(line);
    EXPECT_EQ(Named(), expected) << Listed(Named());
    // The suppression of the first draw must not stick: the new parameters have to clear it, or
    // later batches would be dropped as well.
    EXPECT_EQ(State9.BatchSuppressed, 0);
    EXPECT_EQ(State9.AppliedBlend.AlphaTestEnable, 1);
    // Border 0 gives reference 1 here, so with GREATEREQUAL an alpha of 0 is still rejected. In
    // the shader test below border 40 gives reference 40.
    EXPECT_EQ(State9.AppliedBlend.AlphaRef, 1);
    EXPECT_EQ(State9.AppliedBlend.AlphaFunc, 7);
    // The factor's alpha is the top byte. It is 0 for the hard edge, so the addition in stage 0
    // leaves the blend graph's alpha as it is for the alpha test.
    EXPECT_EQ(State9.AppliedBlend.TextureFactor, 0xFFFFFFu);
    // With the texture's alpha blended the image moves to stage 2.
    EXPECT_EQ(State9.AppliedBlend.Stages[0].Texture, textures_[1]);
    EXPECT_EQ(State9.AppliedBlend.Stages[2].Texture, textures_[0]);
}

TEST_F(VaGraphicsD3D9Draw, SoftBorderFactorsFollowTheScaleOfTheRange) {
    Graphics_D3D9_DrawInput_SetBlendTexture(textures_[1], 16, 16);
    // Worked by hand: S = 4, t = 128 * 1280 / 255 = 642, c = 638 < 1024: SUBTRACT, a = 255 - 638*255/1024
    // = 97. S = 2 (range 100), b = 0: c = 768 >= 512: ADD, a = 256 * 128 / 256 = 128. S = 1 (range 200), b =
    // 255: c = 0 < 256: SUBTRACT, a = 255.
    const struct {
        // The operations are those expected for the alpha of stages 1 and 0. In stage 1,
        // operations 6, 5 and 4 multiply by 4, 2 and 1, which is the scale S of the case. In stage
        // 0, 7 adds the factor and 10 subtracts it.
        int border, range, op1, op0;
        unsigned alpha;
    } cases[] = {{128, 10, 6, 10, 97}, {0, 100, 5, 7, 128}, {255, 200, 4, 10, 255}};
    // In the three cases c is what t leaves of 256 * S + 256: 1280 - 642 = 638, 768 - 0 = 768 and
    // 512 - 512 = 0. The comparison with 256 * S then decides between adding and subtracting, so
    // the cases reach both branches and all three scales.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range);
        const int params[2] = {c.border, c.range};
        Graphics_D3D9_DrawInput_SetBlendParams(1, params);
        Draw(Textured | Aligned, textures_[0]);
        // A soft edge is blended and not cut, so the alpha test has to be off, the reverse of the
        // hard edge above.
        EXPECT_EQ(State9.AppliedBlend.AlphaTestEnable, 0);
        EXPECT_EQ(State9.AppliedBlend.AlphaBlendEnable, 1);
        EXPECT_EQ(State9.AppliedBlend.Stages[1].AlphaOp, c.op1);
        EXPECT_EQ(State9.AppliedBlend.Stages[0].AlphaOp, c.op0);
        // The alpha goes into the top byte above white: 97 is 0x61 and gives 0x61FFFFFF, and 128
        // gives 0x80FFFFFF.
        EXPECT_EQ(State9.AppliedBlend.TextureFactor, (c.alpha << 24) | 0xFFFFFFu);
    }
}

// Where shaders are usable a soft border wipe is drawn by the border-wipe pixel shader (blend group 2
// of the textured set), which weighs by the border and the range themselves, in pixel register 6:
// the blend graph in stage 0 and the image in stage 1 with their own coordinate sets, blending on,
// no alpha test. A hard edge (range 1) stays with the stages' alpha test; a full border still
// suppresses the batch.
TEST_F(VaGraphicsD3D9Draw, WithShadersASoftBorderWipeDrawsThroughItsShaderWithTheBorderAndRange) {
    // Reverses what SetUp chose for the other tests; TearDown puts the saved value back.
    GraphSys.ShadersUsable = 1;
    Graphics_D3D9_DrawInput_SetBlendTexture(textures_[1], 16, 16);
    struct Case {
        int Border, Range;
        bool Shader;
        int Suppressed;
    };
    // Two soft wipes, a full border and a hard edge. The full border still selects the shader, and
    // the suppression is a separate mark on top of that.
    for (const Case& c :
         {Case{90, 64, true, 0}, Case{200, 100, true, 0}, Case{255, 64, true, 1}, Case{40, 1, false, 0}}) {
        SCOPED_TRACE(std::to_string(c.Border) + " / " + std::to_string(c.Range));
        const int params[2] = {c.Border, c.Range};
        Graphics_D3D9_DrawInput_SetBlendParams(1, params);
        Draw(Textured | Aligned, textures_[0]);
        EXPECT_EQ(State9.BatchSuppressed, c.Suppressed);
        EXPECT_EQ(State9.BatchColumn, 2);
        // These hold on both paths because the image is opaque: its stage program also has the
        // blend graph in stage 0 and the image in stage 1. The paths part when the image's alpha
        // is blended, which the end of the test covers.
        EXPECT_EQ(State9.AppliedBlend.Stages[0].Texture, textures_[1]);
        EXPECT_EQ(State9.AppliedBlend.Stages[1].Texture, textures_[0]);
        if (!c.Shader) {
            // The hard edge has to leave the shader of the previous case, so both the mode and the
            // bound shader are checked to be reset.
            EXPECT_EQ(State9.PixelShaderMode, 0);
            EXPECT_EQ(State9.PixelShader, nullptr);
            EXPECT_EQ(State9.AppliedBlend.AlphaTestEnable, 1);
            EXPECT_EQ(State9.AppliedBlend.AlphaRef, c.Border);
            continue;
        }
        // Kind 0 (row 1), igcolor 0, igtalpha 1 (the image's alpha is not used), ach 0.
        EXPECT_EQ(State9.PixelShaderMode, 1);
        // The index is built up digit by digit: group 2 of 7 kinds each gives 14, igcolor 0 gives
        // 28, igtalpha 1 gives 57 and ach 0 gives 114. Changing the number of choices of a digit
        // shifts the entries behind it.
        EXPECT_EQ(State9.PixelShader, D3D9BaseShaderSet.TexturePS[(((2 * 7 + 0) * 2 + 0) * 2 + 1) * 2 + 0]);
        EXPECT_EQ(State9.AppliedBlend.AlphaTestEnable, 0);
        EXPECT_EQ(State9.AppliedBlend.AlphaBlendEnable, 1);
        EXPECT_EQ(State9.AppliedBlend.Stages[0].TexCoordIndex, 0);
        EXPECT_EQ(State9.AppliedBlend.Stages[1].TexCoordIndex, 1);
        float border[4];
        // A register is four floats of 4 bytes, so register 6 starts at byte 96 of the copy. The
        // values are expected unscaled, 90 and 64 for the first case, and not as the factor worked
        // out for the stages.
        std::memcpy(border, &D3D9ShaderConstSet.DeviceCopy[D3D9_CONST_PS_FLOAT].Values[6 * 16],
                    sizeof border);
        EXPECT_EQ(border[0], static_cast<float>(c.Border));
        EXPECT_EQ(border[1], static_cast<float>(c.Range));
    }
    // An image whose alpha is blended stays in stage 1 for the shader (the stages would take it in
    // stage 2), also when only the texture changes.
    Win32::IDirect3DTexture9* other = nullptr;
    ASSERT_EQ(
        D3D9Dev_CreateTexture(16, 16, 1, 0, Win32::D3DFMT_A8R8G8B8, Win32::D3DPOOL_MANAGED, &other, nullptr),
        Win32::D3D_OK);
    // A soft wipe again, since the last case of the loop was the hard edge, which does not use the
    // shader.
    const int soft[2] = {90, 64};
    Graphics_D3D9_DrawInput_SetBlendParams(1, soft);
    Draw(Textured | Transparent | Aligned | HasAlpha, textures_[0]);
    EXPECT_EQ(State9.PixelShaderMode, 1);
    EXPECT_EQ(State9.AppliedBlend.Stages[1].Texture, textures_[0]);
    EXPECT_EQ(State9.AppliedBlend.Stages[2].Texture, nullptr);
    // Nothing but the texture changes here, which can take the shorter re-binding route. That
    // route has to know about the shader too, or it would put the new image into stage 2, where
    // the stage program has it.
    Draw(Textured | Transparent | Aligned | HasAlpha, other);
    EXPECT_EQ(State9.AppliedBlend.Stages[1].Texture, other);
    EXPECT_EQ(State9.AppliedBlend.Stages[2].Texture, nullptr);
    // The third texture belongs to this test and not to the fixture, so it is unbound from the
    // cache and the device here before its reference is given up.
    Graphics_D3D9_DrawInput_SetTexture(nullptr);
    Graphics_D3D9_ApplyDrawState(0);
    other->Release();
}

TEST_F(VaGraphicsD3D9Draw, ChangingOnlyTheTextureRebindsStageZeroWithoutBlendStates) {
    // The first draw applies the complete record. The second has the same flags, so the texture is
    // the single difference between them.
    Draw(Textured | Aligned, textures_[0]);
    StartTrace();
    Draw(Textured | Aligned, textures_[1]);
    // The image is bound twice, at sampler 0 and at vertex-texture sampler 0, which Direct3D 9
    // numbers 257. No render state or stage state may appear next to these two lines.
    EXPECT_EQ(Named(),
              (std::vector<std::string>{"SetTexture(0, #blend) = S_OK", "SetTexture(257, #blend) = S_OK"}));
    EXPECT_EQ(State9.AppliedBlend.Stages[0].Texture, textures_[1]);
}

TEST_F(VaGraphicsD3D9Draw, ASetterGivenTheCachedValueDoesNotDrawTheBatch) {
    // Three pending vertices make an early flush visible: it would leave a draw call in the trace
    // and empty the batch.
    ASSERT_NE(Graphics_D3D9_BatchReserve(3, 0, Win32::D3DPT_TRIANGLELIST), nullptr);
    Graphics_D3D9_BatchCommit(3);
    // The array holds enable, source, destination and operation for the colour, then source,
    // destination and operation for the alpha. It is filled from the cache so that the setter
    // finds nothing changed; a swapped entry could count as a change and draw the batch.
    const int user[7] = {State9.UserBlendEnable, State9.UserSrcBlend,      State9.UserDestBlend,
                         State9.UserBlendOp,     State9.UserSrcBlendAlpha, State9.UserDestBlendAlpha,
                         State9.UserBlendOpAlpha};
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetBlendMode(State9.BlendMode, user, State9.TextureAlphaTest,
                                                   State9.TextureAlphaBlend),
              0);
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetModulateColour(State9.ModulateColour), 0);
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetAlphaTest(State9.AlphaTestMode, State9.AlphaTestRef), 0);
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetTexture(State9.Texture), 0);
    EXPECT_EQ(Calls(), std::vector<std::string>{});
    EXPECT_EQ(State9.BatchCount, 3);
    // A changed value draws it first.
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetModulateColour(State9.ModulateColour ? 0 : 1), 0);
    EXPECT_TRUE(Traced("DrawPrimitiveUP"));
    EXPECT_EQ(State9.BlendDirty, 1);
}

TEST_F(VaGraphicsD3D9Draw, WithoutADeviceTheSettersAndTheSetUpAnswerMinusOne) {
    // The image is taken out of the cache and the textures are released while the device still
    // exists. Setting the pointers to null keeps TearDown from releasing them a second time.
    Graphics_D3D9_DrawInput_SetTexture(nullptr);
    for (auto*& t : textures_) {
        t->Release();
        t = nullptr;
    }
    Graphics_D3D9_TerminatePlatform();
    // Seven zeros serve as the user blend values and also as the parameters of the call after it.
    const int user[7] = {};
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetTexture(nullptr), -1);
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetBlendMode(1, user, 0, 0), -1);
    EXPECT_EQ(Graphics_D3D9_DrawInput_SetBlendParams(0, user), -1);
    EXPECT_EQ(Graphics_D3D9_ApplyUserBlendSetup(nullptr, 0, 1, 0), -1);
    // TearDown applies states and shuts the device down through the base class, so it needs a
    // running device again.
    StartDevice();
}

TEST_F(VaGraphicsD3D9Draw, TheTextureTransformIsAppliedOnceAfterEachChange) {
    Draw(Textured | Aligned, textures_[0]);
    // The three fields are written directly, so the test clears the applied mark itself, as the
    // setter used further down does.
    GraphTransforms.TextureTransformUse = 1;
    // The values 2, 3 and 0.5 differ, so an element in the wrong place shows. In a transposed copy
    // the 0.5 would stand at [0][3] and the check of [3][0] would fail.
    GraphTransforms.TextureTransform = MAT4F{{{2, 0, 0, 0}, {0, 3, 0, 0}, {0, 0, 1, 0}, {0.5f, 0, 0, 1}}};
    GraphTransforms.TextureTransformApplied = 0;
    StartTrace();
    Graphics_D3D9_ApplyDrawState(Textured | Aligned);
    // Stages 0-3: the count-3 transform flag and the matrix.
    EXPECT_EQ(Named(), (std::vector<std::string>{
                           "SetTextureStageState(0, 24, 0x3) = S_OK",
                           "SetTransform(16, data) = S_OK",
                           "SetTextureStageState(1, 24, 0x3) = S_OK",
                           "SetTransform(17, data) = S_OK",
                           "SetTextureStageState(2, 24, 0x3) = S_OK",
                           "SetTransform(18, data) = S_OK",
                           "SetTextureStageState(3, 24, 0x3) = S_OK",
                           "SetTransform(19, data) = S_OK",
                       }));
    // The mark is now set, which is why the same draw further down sends nothing.
    EXPECT_EQ(GraphTransforms.TextureTransformApplied, 1);
    EXPECT_EQ(State9.ShaderReselect, 1);
    // Stage 2 stands for the four copies in the cache; one element from the diagonal and one from
    // the last row are enough to tell the matrix from the identity.
    EXPECT_FLOAT_EQ(State9.TextureTransforms[2].m[1][1], 3.0f);
    EXPECT_FLOAT_EQ(State9.TextureTransforms[2].m[3][0], 0.5f);
    StartTrace();
    Graphics_D3D9_ApplyDrawState(Textured | Aligned);
    EXPECT_EQ(Named(), std::vector<std::string>{});
    // The graphics core's own setter marks it for the next draw; switched off, it disables the stages.
    SetTextureTransform(0, nullptr, -1);
    // The setter only clears the mark. The device calls wait for the next preparation, so the
    // trace starts after the setter.
    EXPECT_EQ(GraphTransforms.TextureTransformApplied, 0);
    StartTrace();
    Graphics_D3D9_ApplyDrawState(Textured | Aligned);
    // Flag 0 disables the transform of a stage. The matrix no longer matters then, so no
    // SetTransform line is expected.
    EXPECT_EQ(Named(), (std::vector<std::string>{
                           "SetTextureStageState(0, 24, 0x0) = S_OK",
                           "SetTextureStageState(1, 24, 0x0) = S_OK",
                           "SetTextureStageState(2, 24, 0x0) = S_OK",
                           "SetTextureStageState(3, 24, 0x0) = S_OK",
                       }));
}

TEST_F(VaGraphicsD3D9Draw, AnAnisotropyOutsideTheDevicesRangeDoesNotDrawTheBatchAtEveryDraw) {
    // One value below the smallest anisotropy of 1 and one far above what a device offers.
    for (const int anisotropy : {0, 1000}) {
        SCOPED_TRACE(anisotropy);
        GraphSys.Draw.MaxAnisotropy = anisotropy;
        Draw(Textured | Aligned, textures_[0]);
        // The batch is filled after the first draw has applied the setting. If the raw request
        // were compared with the applied value, the two would differ at every preparation and the
        // batch would be drawn each time.
        ASSERT_NE(Graphics_D3D9_BatchReserve(6, 0, Win32::D3DPT_TRIANGLELIST), nullptr);
        Graphics_D3D9_BatchCommit(6);
        // The preparation runs again (the reset shaders ask for it) and finds nothing to change.
        StartTrace();
        Graphics_D3D9_ApplyDrawState(Textured | Aligned);
        EXPECT_EQ(Named(), std::vector<std::string>{});
        // The six vertices are still waiting, so the second preparation did not flush them.
        EXPECT_EQ(State9.BatchCount, 6);
        // Empties the batch so that the next value starts without pending vertices.
        Graphics_D3D9_FlushVertexBatch(0);
    }
    // The setting is global and the fixture does not reset it, so the test does.
    GraphSys.Draw.MaxAnisotropy = 1;
}

// Stands in for the three callbacks that registering a resource kind takes. It reports success and
// leaves the record alone, since the test fills and clears the graph record by hand.
int NoGraphWork(RESHANDLE_HEADER*) {
    return 0;
}

// A user shader of the stage (0 vertex, 1 pixel) made from our own shader code.
int MakeUserShader(int type) {
    // The handle comes first and the shader is then created under it. The caller owns the handle
    // and has to give it to DeleteShaderHandle.
    const int handle = MakeShaderHandle();
    Win32::D3D::ShaderDescriptor d;
    d.Api = 9;
    d.Stage = type ? Win32::D3D::ShaderStage::Pixel : Win32::D3D::ShaderStage::Vertex;
    d.Family = type ? Win32::D3D::ShaderFamily::NoTexturePS : Win32::D3D::ShaderFamily::Base2DVS;
    // The code is a descriptor and not compiled shader code. The 16 bytes have to agree with the
    // length passed to the creation below.
    std::uint8_t code[16];
    Win32::D3D::WriteShaderDescriptor(d, code);
    // An EXPECT is used because the function returns a value, and the ASSERT macros of GoogleTest
    // need a function returning void.
    EXPECT_EQ(Graphics_D3D9_CreateShader(handle, type, code, 16, 0, 0), 0);
    return handle;
}

TEST_F(VaGraphicsD3D9Draw, TheUserShaderDrawBindsTheUserTexturesDeclarationAndShaders) {
    // A graph handle whose one piece holds the second texture, as the user's texture of stage 2.
    ShaderHandleKinds kinds;
    // A graph kind an earlier suite left registered is set aside for the test and put back after.
    struct GraphKindAside {
        // The member is copied before the constructor body runs, so the saved entry still has its
        // old Registered value.
        RESHANDLE_MANAGER Saved = ResKindManagers[RESHANDLE_KIND_GRAPH];
        GraphKindAside() { ResKindManagers[RESHANDLE_KIND_GRAPH].Registered = 0; }
        ~GraphKindAside() {
            // The test's own registration has to go before the saved entry is put back; the other
            // way round would unregister the restored kind. As a destructor this also runs when an
            // ASSERT leaves the test early.
            UnregisterResKind(RESHANDLE_KIND_GRAPH);
            ResKindManagers[RESHANDLE_KIND_GRAPH] = Saved;
        }
    } aside;
    ASSERT_EQ(RegisterResKind(RESHANDLE_KIND_GRAPH, sizeof(GRAPHREC), 16, &NoGraphWork, &NoGraphWork,
                              &NoGraphWork, u"Graph"),
              0);
    // The slot, the piece and the image live on the stack and point to one another: the graph
    // record to the image, the image to its piece, the piece to the slot with the texture. They
    // have to outlive each draw that uses the graph.
    GRAPH_TEXTURE_D3D9 slot{textures_[1], {}, nullptr, nullptr};
    GRAPHTEXPIECE piece{};
    piece.PlatformSlot = &slot;
    GRAPHTEX image{};
    image.PieceCount = 1;
    image.Pieces = &piece;
    const int graph = AddResHandle(RESHANDLE_KIND_GRAPH, 0, -1);
    LookupGraph(graph, 1)->Image = &image;
    const int vs = MakeUserShader(0), ps = MakeUserShader(1);
    GraphSys.UserVertexShader = vs;
    GraphSys.UserPixelShader = ps;
    GraphSys.ShaderTextures[2] = graph;
    GraphSys.ShadersUsable = 1;
    // An ordinary textured draw comes first, so that the user-shader trace starts with a bound
    // image, a blend record and the textured pixel shader.
    Draw(Textured | Aligned, textures_[0]);

    StartTrace();
    EXPECT_EQ(Graphics_D3D9_ApplyDrawStateForUserShader(0, 0, 0, 1), 0);
    // The draw has just bound the user's shaders, so the cache now holds the objects behind the
    // two handles. They are read here to be given names in the expected trace.
    Win32::IUnknown* userVs = State9.VertexShader;
    Win32::IUnknown* userPs = State9.PixelShader;
    const std::vector<std::pair<Win32::IUnknown*, std::string>> names = {
        {userVs, "#user-vs"},
        {userPs, "#user-ps"},
        {D3D9BaseShaderSet.NoTexturePS[0], "#no-texture-ps"},
        {State9.VertexFormatDecls[10], "#decl-48"},
    };
    // The preparation with the user-shader flags: specular on (the textured draw's pixel shader stays:
    // no set-up); the record: alpha test GREATER 0, the image unbound, the user texture in stage 2;
    // the coordinate indexes i; then the 48-byte declaration and the user's shaders.
    const std::vector<std::string> expected = {
        "SetRenderState(29, 0x1) = S_OK",
        "SetRenderState(25, 0x5) = S_OK",
        "SetRenderState(15, 0x1) = S_OK",
        "SetTexture(0, null) = S_OK",
        "SetTexture(257, null) = S_OK",
        "SetTexture(2, #blend) = S_OK",
        "SetTexture(259, #blend) = S_OK",
        "SetTextureStageState(2, 11, 0x2) = S_OK",
        "SetTextureStageState(3, 11, 0x3) = S_OK",
        "SetTextureStageState(4, 11, 0x4) = S_OK",
        "SetTextureStageState(5, 11, 0x5) = S_OK",
        "SetTextureStageState(6, 11, 0x6) = S_OK",
        "SetTextureStageState(7, 11, 0x7) = S_OK",
        "SetVertexDeclaration(#decl-48) = S_OK",
        "SetVertexShader(#user-vs) = S_OK",
        "SetPixelShader(#user-ps) = S_OK",
    };
    EXPECT_EQ(Named(names), expected) << Listed(Named(names));
    EXPECT_EQ(State9.Texture, nullptr);
    // The user-shader draw has left bindings that no ordinary draw would expect. The cleared
    // texture and the two dirty marks make the next preparation work its record out again and not
    // rely on the cache.
    EXPECT_EQ(State9.BlendDirty, 1);
    EXPECT_EQ(State9.TextureDirty, 1);
    EXPECT_EQ(State9.PixelShaderMode, 0);

    // The smaller FVF without a declaration: with the user's pixel shader bound (mode 0) the untextured
    // shader set-up runs (no stage now: the filters again), the user texture's stage unbound, then
    // the declaration unbound, the record again, the vertex shader reset.
    StartTrace();
    // A declaration of -1 means none, so the vertices are described by an FVF code. The expected
    // 0x2c4 is 0x4 + 0x40 + 0x80 + 0x200: a transformed position, diffuse, specular and two
    // coordinate sets, which makes 16 + 4 + 4 + 16 = 40 bytes against the 48 of the declaration.
    EXPECT_EQ(Graphics_D3D9_ApplyDrawStateForUserShader(0, -1, 1, 0), 0);
    std::vector<std::string> again = SamplerFilters(1, true);
    // The alpha test goes off and on again within one call: first the untextured set-up, then the
    // user's record. The user texture likewise leaves stage 2 and returns, and the user's pixel
    // shader is bound last so that it replaces the one the set-up selected.
    for (const char* line : {
             "SetRenderState(15, 0x0) = S_OK",
             "SetPixelShader(#no-texture-ps) = S_OK",
             "SetTexture(258, null) = S_OK",
             "SetTexture(2, null) = S_OK",
             "SetTexture(259, null) = S_OK",
             "SetTexture(260, null) = S_OK",
             "SetVertexDeclaration(null) = S_OK",
             "SetRenderState(15, 0x1) = S_OK",
             "SetTexture(2, #blend) = S_OK",
             "SetTexture(259, #blend) = S_OK",
             "SetVertexShader(null) = S_OK",
             "SetFVF(0x2c4) = S_OK",
             "SetPixelShader(#user-ps) = S_OK",
         })
        again.push_back(line);
    EXPECT_EQ(Named(names), again) << Listed(Named(names));
    // A declaration past the model declarations, and a pixel shader handle of the wrong kind.
    EXPECT_EQ(Graphics_D3D9_ApplyDrawStateForUserShader(0, 2 + 54, 0, 0), -1);
    // The handle is valid but belongs to a vertex shader, so the refusal tests the kind of the
    // handle and not its existence.
    GraphSys.UserPixelShader = vs;
    EXPECT_EQ(Graphics_D3D9_ApplyDrawStateForUserShader(0, -1, 0, 0), -1);

    // The global settings give up the handles first and the preparation with flags 0 then moves
    // the state away from them, so the shaders and the graph are deleted after their last use.
    GraphSys.ShaderTextures[2] = 0;
    GraphSys.UserVertexShader = GraphSys.UserPixelShader = 0;
    GraphSys.ShadersUsable = 0;
    Graphics_D3D9_ApplyDrawState(0);
    DeleteShaderHandle(vs);
    DeleteShaderHandle(ps);
    // The image is a local variable, so the record is detached from it before the handle is
    // deleted and no pointer into the stack stays behind.
    LookupGraph(graph, 1)->Image = nullptr;
    DeleteResHandle(graph);
}
} // namespace D3D9DrawTest
