// The GLSL of the 2D families of the Direct3D 11 back end: the standard vertex
// shaders of vertex types 0 to 4, the untextured and textured pixel shaders of
// 2D drawing with their blend kinds, alpha tests and blend textures, and the
// rectangle copy.
//
// Constants read (16-byte registers): the vertex shaders take the projection
// (registers 4 to 7, columns of the row-major matrix), the view (8 to 10) and
// the world matrix (11 to 13) from constant buffer 1; the pixel shaders take,
// from constant buffer 1, the factor colour (register 0), the multiply-by-alpha
// switch and the alpha-test reference / 255 (register 1), the alpha-test
// comparison as an integer (register 2) and the colour offset (register 4).
//
// The blend kinds shape the colour that the blend state then combines with the
// destination: 0 as it is; 1 the colour faded towards white by the alpha (the
// multiply that the alpha weakens, destination alpha kept); 2 the inverted
// source (the texel, or the vertex colour where there is none, inverted before
// the tint, as the software renderer inverts before its draw bright); 3 the
// colour times four, saturated; 4 the colour premultiplied by the alpha; 5 a
// premultiplied texture faded by the vertex alpha; 6 the inverted source
// premultiplied. Blend textures weigh the alpha: type 0 by the blend
// graph's red value swept by the factor alpha (0 shows nothing, 1 everything),
// type 1 with a border range above 1 by the weight that the software renderer's
// threshold table gives the red value for the border and range in the factor's
// x and y (a hard edge, range 1 or less: by the red value, which the alpha test
// then compares with the border), type 2 by the blend graph's alpha.
#include "platform/d3d/gl/GlShaderSources.h"
#include "platform/d3d/gl/GlTexelSteps.h"

namespace Win32::D3D::Gl {

namespace {

const char* const PixelConstants = "layout(std140) uniform PsCb1 { vec4 PsBase[5]; };\n";

} // namespace

std::string PixelAlphaTestSource(bool alphaTest) {
    std::string text = PixelConstants;
    text += "int Byte(float value) { return int(floor(value * 255.0 + 0.5)); }\n"
            "void AlphaTest(float a) {\n"
            "    int value = Byte(clamp(a, 0.0, 1.0));\n"
            "    int reference = Byte(PsBase[1].y);\n";
    if (alphaTest)
        text += "    int mode = floatBitsToInt(PsBase[2].x);\n"
                "    bool pass = mode == 1 ? false : mode == 2 ? value < reference : mode == 3 ? value == "
                "reference :\n"
                "                mode == 4 ? value <= reference : mode == 5 ? value > reference :\n"
                "                mode == 6 ? value != reference : mode == 7 ? value >= reference : true;\n"
                "    if (!pass) discard;\n";
    else
        text += "    if (value <= reference) discard;\n";
    text += "}\n";
    return text;
}

std::string PixelFinishSource(int kind, bool alphaTest) {
    std::string text = PixelAlphaTestSource(alphaTest);
    text += "out vec4 o_TARGET0;\n"
            "vec3 Tint(vec3 s, vec3 b) {\n"
            "    return floor(floor(s * 255.0 + 0.5) * floor(b * 255.0 + 0.5) / 255.0 + 0.001) / 255.0;\n"
            "}\n"
            "void Finish(vec3 rgb, float a, float fade) {\n"
            "    rgb = clamp(rgb + PsBase[4].rgb, 0.0, 1.0);\n"
            "    if (PsBase[1].x != 0.0) rgb *= a;\n"
            "    AlphaTest(a);\n";
    static const char* const kinds[7] = {
        "    o_TARGET0 = vec4(rgb, a);\n",     "    o_TARGET0 = vec4(mix(vec3(1.0), rgb, a), 1.0);\n",
        "    o_TARGET0 = vec4(rgb, a);\n",     "    o_TARGET0 = vec4(min(rgb * 4.0, vec3(1.0)), a);\n",
        "    o_TARGET0 = vec4(rgb * a, a);\n", "    o_TARGET0 = vec4(rgb * fade, a);\n",
        "    o_TARGET0 = vec4(rgb * a, a);\n",
    };
    text += kinds[kind];
    text += "}\n";
    return text;
}

bool PixelKindInverts(int kind) {
    return kind == 2 || kind == 6;
}

// With r = range + 1: base = 256 - border x (65536 / r + 256) / 256 and the weight clamp(v x 256 / r +
// base, 0, 255), every division truncating (all operands but base are positive).
std::string BorderWeightSource() {
    return "int BorderWeight(int v, int border, int range) {\n"
           "    int r = range + 1;\n"
           "    int base = 256 - border * (65536 / r + 256) / 256;\n"
           "    return clamp(v * 256 / r + base, 0, 255);\n"
           "}\n";
}

std::string TexelWeightSource() {
    return "layout(std140) uniform ZolkBlend { float WeighedByAlpha; float WeighedAndAdded; };\n"
           "int WeightByte(float v) { return int(floor(v * 255.0 + 0.5)); }\n"
           "bool SoftWeighed(float texel) {\n"
           "    int t = WeightByte(texel);\n"
           "    return WeighedByAlpha != 0.0 && t > 0 && t < 255;\n"
           "}\n"
           "float TexelWeight(float texel, float opacity, vec3 tint) {\n"
           "    bool tinted = WeighedAndAdded != 0.0 || any(lessThan(tint, vec3(1.0)));\n"
           "    if (!tinted || !SoftWeighed(texel)) return texel * opacity;\n"
           "    return float(WeightByte(texel) * WeightByte(opacity)) / 65536.0;\n"
           "}\n"
           "vec4 AddedTexel(vec4 colour, float texel, float opacity) {\n"
           "    int t = WeightByte(texel);\n"
           "    if (WeighedAndAdded == 0.0 || t == 0) return colour;\n"
           "    ivec3 x = ivec3(floor(colour.rgb * 255.0 + 0.5));\n"
           "    int p = WeightByte(opacity);\n"
           "    ivec3 amount = t == 255 ? x * p / 255 : (x * (t * p)) >> 16;\n"
           "    return vec4(vec3(amount) / 255.0, 1.0);\n"
           "}\n";
}

std::string StandardVsSource(std::uint32_t variant) {
    if (variant > 4) return {};
    const bool screen = variant <= 2; // x, y, z, rhw in draw-target pixels
    const bool textured = variant == 1 || variant == 2 || variant == 4;
    std::string text = "layout(std140) uniform VsCb1 { vec4 VsBase[16]; };\n"
                       "in vec4 a_POSITION0;\n"
                       "in vec4 a_COLOR0;\n"
                       "out vec4 v_COLOR0;\n";
    if (variant == 2)
        text += "in vec4 a_COLOR1;\nout vec4 v_COLOR1;\n"
                "in vec2 a_TEXCOORD0;\nout vec2 v_TEXCOORD0;\n"
                "in vec2 a_TEXCOORD1;\nout vec2 v_TEXCOORD1;\n";
    else if (textured)
        text += "in vec2 a_TEXCOORD0;\nout vec2 v_TEXCOORD0;\n";
    text += "vec4 Project(vec4 p) {\n"
            "    return vec4(dot(VsBase[4], p), dot(VsBase[5], p), dot(VsBase[6], p), dot(VsBase[7], p));\n"
            "}\n"
            "void main() {\n";
    if (screen)
        text += "    vec4 p = Project(vec4(a_POSITION0.xyz, 1.0));\n"
                "    float rhw = a_POSITION0.w;\n"
                "    if (rhw != 0.0 && rhw != 1.0) p /= rhw;\n"
                "    EmitPosition(p);\n";
    else
        text += "    vec4 local = vec4(a_POSITION0.xyz, 1.0);\n"
                "    vec4 world = vec4(dot(VsBase[11], local), dot(VsBase[12], local), dot(VsBase[13], "
                "local), 1.0);\n"
                "    vec4 view = vec4(dot(VsBase[8], world), dot(VsBase[9], world), dot(VsBase[10], world), "
                "1.0);\n"
                "    EmitPosition(Project(view));\n";
    text += "    v_COLOR0 = a_COLOR0;\n";
    if (variant == 2)
        text += "    v_COLOR1 = a_COLOR1;\n    v_TEXCOORD0 = a_TEXCOORD0;\n    v_TEXCOORD1 = a_TEXCOORD1;\n";
    else if (textured)
        text += "    v_TEXCOORD0 = a_TEXCOORD0;\n";
    text += "}\n";
    return text;
}

std::string NoTexturePsSource(std::uint32_t variant) {
    if (variant >= 14) return {};
    std::string text = PixelFinishSource(static_cast<int>(variant / 2), (variant & 1) != 0);
    text += "in vec4 v_COLOR0;\n";
    text += PixelKindInverts(static_cast<int>(variant / 2))
                ? "void main() { Finish(vec3(1.0) - v_COLOR0.rgb, v_COLOR0.a, v_COLOR0.a); }\n"
                : "void main() { Finish(v_COLOR0.rgb, v_COLOR0.a, v_COLOR0.a); }\n";
    return text;
}

std::string TexturePsSource(std::uint32_t variant) {
    if (variant >= 224) return {};
    const std::uint32_t group = variant / 56;
    const int kind = static_cast<int>((variant / 8) % 7);
    const bool ignoreColour = (variant & 4) != 0;
    const bool ignoreTextureAlpha = (variant & 2) != 0;
    const bool alphaTest = (variant & 1) != 0;
    std::string text = PixelFinishSource(kind, alphaTest);
    text += "uniform sampler2D t0;\nin vec4 v_COLOR0;\nin vec2 v_TEXCOORD0;\n";
    if (group > 0) text += "uniform sampler2D t1;\nin vec2 v_TEXCOORD1;\n";
    if (group == 2) text += BorderWeightSource();
    if (group == 0) text += TexelWeightSource() + TexelStepsSource();
    text += "void main() {\n";
    // With a blend texture the image's coordinates are the second set, the blend graph's the first.
    if (group == 0)
        text += "    vec4 t = SteppedTexel(t0, v_TEXCOORD0);\n";
    else
        text += "    vec4 t = texture(t0, v_TEXCOORD1);\n    vec4 b = texture(t1, v_TEXCOORD0);\n";
    text += "    vec4 c = v_COLOR0;\n";
    if (ignoreColour)
        text += PixelKindInverts(kind) ? "    vec3 rgb = vec3(1.0) - c.rgb;\n" : "    vec3 rgb = c.rgb;\n";
    else
        text += PixelKindInverts(kind) ? "    vec3 rgb = Tint(vec3(1.0) - t.rgb, c.rgb);\n"
                                       : "    vec3 rgb = Tint(t.rgb, c.rgb);\n";
    text += ignoreTextureAlpha ? "    float a = c.a;\n"
            : group == 0       ? "    float a = TexelWeight(t.a, c.a, c.rgb);\n"
                               : "    float a = t.a * c.a;\n";
    if (group == 1) text += "    a *= clamp(b.r + PsBase[0].a * 2.0 - 1.0, 0.0, 1.0);\n";
    if (group == 2)
        text += "    a *= PsBase[0].y > 1.0\n"
                "             ? float(BorderWeight(Byte(b.r), int(PsBase[0].x), int(PsBase[0].y))) / 256.0\n"
                "             : clamp(b.r * PsBase[0].z + PsBase[0].w, 0.0, 1.0);\n";
    if (group == 3) text += "    a *= b.a;\n";
    text += "    Finish(rgb, a, c.a);\n";
    if (group == 0)
        text += ignoreTextureAlpha ? "    o_TARGET0 = AddedTexel(o_TARGET0, 1.0, c.a);\n"
                                   : "    o_TARGET0 = AddedTexel(o_TARGET0, t.a, c.a);\n";
    text += "}\n";
    return text;
}

std::string BlitVsSource(std::uint32_t variant) {
    if (variant != 0) return {};
    return "in vec4 a_POSITION0;\n"
           "in vec2 a_TEXCOORD0;\n"
           "in vec2 a_TEXCOORD1;\n"
           "out vec2 v_TEXCOORD0;\n"
           "out vec2 v_TEXCOORD1;\n"
           "void main() {\n"
           "    EmitPosition(vec4(a_POSITION0.xy, 0.0, 1.0));\n"
           "    v_TEXCOORD0 = a_TEXCOORD0;\n"
           "    v_TEXCOORD1 = a_TEXCOORD1;\n"
           "}\n";
}

std::string Blit8TexCoordVsSource(std::uint32_t variant) {
    if (variant != 0) return {};
    std::string text = "in vec4 a_POSITION0;\n";
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        text += "in vec2 a_TEXCOORD" + n + ";\nout vec2 v_TEXCOORD" + n + ";\n";
    }
    text += "void main() {\n    EmitPosition(vec4(a_POSITION0.xy, 0.0, 1.0));\n";
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        text += "    v_TEXCOORD" + n + " = a_TEXCOORD" + n + ";\n";
    }
    text += "}\n";
    return text;
}

std::string BlitPsSource(std::uint32_t variant) {
    if (variant != 0) return {};
    return "uniform sampler2D t0;\n"
           "in vec2 v_TEXCOORD0;\n"
           "out vec4 o_TARGET0;\n"
           "void main() { o_TARGET0 = texture(t0, v_TEXCOORD0); }\n";
}

} // namespace Win32::D3D::Gl
