// The GLSL of the 2D families of the Direct3D 9 back end: its 2D vertex
// shader, the untextured and textured pixel shaders of its blend kinds, and the
// mask shaders. Their constants are the float registers of the back end's
// register map: vertex 2..5 the projection (transposed), pixel 5 the texture
// factor as its bytes blue, green, red, alpha over 255, pixel 22 the colour
// offset (0, r, g, b). The program around them (GlFixedFunction9.cpp) declares
// the register arrays VsF / PsF, defines ZOLK_COLOR_QUALIFIER (flat for flat
// shading) and applies fog and the alpha test after them, as the device's fixed
// units do.
//
// A pixel shader produces the colour combination of its blend kind as the
// fixed-function stage programs of the kind do: 0 the colour as it is; 1 the
// colour faded towards the texture factor by the alpha; 2 the inverted source;
// 3 the colour times four, saturated; 4 the colour times the vertex alpha; 5 the
// inverted source times the vertex alpha; 6 kind 3 times the vertex alpha. The
// texel is tinted by the vertex colour in whole steps (s * b / 255, truncated),
// as the software renderer applies its draw bright. Of the variants with a blend
// texture only the border wipe (blend 2) has templates, the others are never
// selected: the blend graph in stage 0 (its alpha, which holds its pattern) and
// the image in stage 1 weigh the alpha by the software renderer's threshold
// table of the border and range in pixel register 6 (x and y).
#include "platform/d3d/gl/GlShaderSources.h"
#include "platform/d3d/gl/GlTexelSteps.h"

namespace Win32::D3D::Gl {

namespace {

const char* const PixelCommon9 =
    "out vec4 o_TARGET0;\n"
    "vec3 Tint(vec3 s, vec3 b) {\n"
    "    return floor(floor(s * 255.0 + 0.5) * floor(b * 255.0 + 0.5) / 255.0 + 0.001) / 255.0;\n"
    "}\n"
    "vec4 Factor() { return PsF[5].zyxw; }\n"
    // The kind's finish of a base colour (texel and vertex colour combined, inverted for kinds 2
    // and 5) with the alpha a and the vertex alpha va.
    "vec4 Kind(int kind, vec3 rgb, float a, float va) {\n"
    "    rgb = clamp(rgb + PsF[22].yzw, 0.0, 1.0);\n"
    "    if (kind == 1) rgb = mix(Factor().rgb, rgb, a);\n"
    "    if (kind == 3 || kind == 6) rgb = min(rgb * 4.0, vec3(1.0));\n"
    "    if (kind >= 4) rgb *= va;\n"
    "    return vec4(rgb, a);\n"
    "}\n";

bool Inverts9(int kind) {
    return kind == 2 || kind == 5;
}

} // namespace

std::string Base2DVs9Source(std::uint32_t variant) {
    if (variant != 0) return {};
    return "in vec4 a_POSITION0;\n"
           "in vec4 a_COLOR0;\n"
           "in vec4 a_COLOR1;\n"
           "in vec4 a_TEXCOORD0;\n"
           "in vec4 a_TEXCOORD1;\n"
           "ZOLK_COLOR_QUALIFIER out vec4 v_COLOR0;\n"
           "ZOLK_COLOR_QUALIFIER out vec4 v_COLOR1;\n"
           "out vec4 v_TEXCOORD0;\n"
           "out vec4 v_TEXCOORD1;\n"
           "void main() {\n"
           "    vec4 p = vec4(a_POSITION0.xyz, 1.0);\n"
           "    EmitPosition(vec4(dot(VsF[2], p), dot(VsF[3], p), dot(VsF[4], p), dot(VsF[5], p)));\n"
           "    v_COLOR0 = a_COLOR0;\n"
           "    v_COLOR1 = a_COLOR1;\n"
           "    v_TEXCOORD0 = a_TEXCOORD0;\n"
           "    v_TEXCOORD1 = a_TEXCOORD1;\n"
           "}\n";
}

std::string NoTexturePs9Source(std::uint32_t variant) {
    if (variant >= 14) return {};
    const int kind = static_cast<int>(variant / 2);
    std::string text = "ZOLK_COLOR_QUALIFIER in vec4 v_COLOR0;\n";
    text += PixelCommon9;
    text += "void main() {\n    vec4 d = v_COLOR0;\n";
    text += Inverts9(kind) ? "    vec3 rgb = vec3(1.0) - d.rgb;\n" : "    vec3 rgb = d.rgb;\n";
    text += "    o_TARGET0 = Kind(" + std::to_string(kind) + ", rgb, d.a, d.a);\n}\n";
    return text;
}

std::string TexturePs9Source(std::uint32_t variant) {
    const std::uint32_t group = variant / 56;
    if (group != 0 && group != 2) return {}; // the other blend-texture groups: never selected
    const int kind = static_cast<int>((variant / 8) % 7);
    const bool ignoreColour = (variant & 4) != 0;
    const bool ignoreTextureAlpha = (variant & 2) != 0;
    std::string text = "uniform sampler2D t0;\n"
                       "ZOLK_COLOR_QUALIFIER in vec4 v_COLOR0;\n"
                       "in vec4 v_TEXCOORD0;\n";
    if (group == 2) text += "uniform sampler2D t1;\nin vec4 v_TEXCOORD1;\n" + BorderWeightSource();
    if (group == 0) text += TexelWeightSource() + TexelStepsSource();
    text += PixelCommon9;
    text += "void main() {\n";
    text += group == 0 ? "    vec4 t = SteppedTexel(t0, v_TEXCOORD0.xy);\n"
                       : "    vec4 t = texture(t1, v_TEXCOORD1.xy);\n"
                         "    vec4 b = texture(t0, v_TEXCOORD0.xy);\n";
    text += "    vec4 d = v_COLOR0;\n";
    if (ignoreColour)
        text += Inverts9(kind) ? "    vec3 rgb = vec3(1.0) - d.rgb;\n" : "    vec3 rgb = d.rgb;\n";
    else
        text += Inverts9(kind) ? "    vec3 rgb = Tint(vec3(1.0) - t.rgb, d.rgb);\n"
                               : "    vec3 rgb = Tint(t.rgb, d.rgb);\n";
    text += ignoreTextureAlpha ? "    float a = d.a;\n"
            : group == 0       ? "    float a = TexelWeight(t.a, d.a, d.rgb);\n"
                               : "    float a = t.a * d.a;\n";
    if (group == 2)
        text += "    a *= float(BorderWeight(int(floor(b.a * 255.0 + 0.5)), int(PsF[6].x), int(PsF[6].y))) / "
                "256.0;\n";
    text += "    o_TARGET0 = Kind(" + std::to_string(kind) + ", rgb, a, d.a);\n";
    if (group == 0)
        text += ignoreTextureAlpha ? "    o_TARGET0 = AddedTexel(o_TARGET0, 1.0, d.a);\n"
                                   : "    o_TARGET0 = AddedTexel(o_TARGET0, t.a, d.a);\n";
    text += "}\n";
    return text;
}

// The mask screen (texture 0, first coordinates) passes where the mask (texture 1, second
// coordinates) is 0, or for the reverse shaders where it is not; elsewhere the target keeps its
// pixel. The mask value is the alpha of the mask image, or a channel of a mask graph (0 alpha,
// 1 red, 2 green, 3 blue).
std::string MaskPs9(int channel, bool reverse) {
    static const char* const channels[4] = {"a", "r", "g", "b"};
    std::string text = "uniform sampler2D t0;\n"
                       "uniform sampler2D t1;\n"
                       "in vec4 v_TEXCOORD0;\n"
                       "in vec4 v_TEXCOORD1;\n"
                       "out vec4 o_TARGET0;\n"
                       "void main() {\n"
                       "    float mask = texture(t1, v_TEXCOORD1.xy)." +
                       std::string(channels[channel]) + ";\n";
    text += reverse ? "    if (floor(mask * 255.0 + 0.5) == 0.0) discard;\n"
                    : "    if (floor(mask * 255.0 + 0.5) != 0.0) discard;\n";
    text += "    o_TARGET0 = texture(t0, v_TEXCOORD0.xy);\n}\n";
    return text;
}

std::string MaskPs9Source(std::uint32_t variant) {
    return variant == 0 ? MaskPs9(0, false) : std::string();
}
std::string MaskReversePs9Source(std::uint32_t variant) {
    return variant == 0 ? MaskPs9(0, true) : std::string();
}
std::string MaskChannelPs9Source(std::uint32_t variant) {
    return variant < 4 ? MaskPs9(static_cast<int>(variant), false) : std::string();
}
std::string MaskChannelReversePs9Source(std::uint32_t variant) {
    return variant < 4 ? MaskPs9(static_cast<int>(variant), true) : std::string();
}

} // namespace Win32::D3D::Gl
