// The GLSL of the lit-3D families of the Direct3D 11 back end (vertex type 5: position, normal,
// diffuse and specular colour, two texture coordinates): unlit, lit per vertex (up to three
// lights), lit per pixel (up to six lights), and drawing into a shadow map.
//
// Constants read (16-byte registers):
//   constant buffer 0 of both stages: the six light blocks of seven registers (light i from 7i:
//     type, view-space position and range squared, view-space direction and falloff, diffuse and
//     cos(phi / 2), specular and 1 / (cos(theta / 2) - cos(phi / 2)), ambient times the material
//     ambient, attenuation 0, 1, 2), the material diffuse (42) and specular (43), the global
//     ambient term with the emissive colour (44), the power (45.x), the fog constants (46:
//     end / (end - start), -1 / (end - start), density) and the fog colour (47);
//   vertex constant buffer 1: projection (4 to 7), view (8 to 10) and world (11 to 13) as columns,
//     and in 15 the diffuse-from-vertex, specular-from-vertex and specular switches;
//   vertex constant buffer 2: the light view-projection matrices of the three shadow maps (4s to
//     4s + 3) and the texture transform's first two columns (12, 13);
//   pixel constant buffer 1: as the 2D pixel shaders, with the ignore-colour switch in 3.x and the
//     ignore-texture-alpha switch of lit drawing in 3.w;
//   pixel constant buffer 2: per shadow map s, from register 2s, the depth bias, the width of the
//     shadow's edge, and one factor per light of the first three (1 where the map shadows the light).
// Shadow maps are sampled from slots 8 to 10.
//
// Lighting is the fixed-function model of the older interface, in view space with the viewer at
// the origin: each light adds its ambient term, its diffuse term (the normal against the direction
// to the light) and its specular term (the normal against the half vector, to the power), all
// scaled by the attenuation 1 / (a0 + a1 d + a2 d^2) and the spot factor of point and spot lights;
// a point or spot light beyond its range adds nothing. The spot factor is 1 inside the inner cone,
// 0 outside the outer cone and ((rho - cos(phi / 2)) / (cos(theta / 2) - cos(phi / 2)))^falloff
// between, rho being the cosine between the spot's axis and the ray to the point. The diffuse and
// specular colours of the surface are the vertex colours or the material's, as the switches say.
// Per-vertex lighting clamps its sums at each vertex, as the older interface does; with shadow
// maps the lights reach the pixel shader one by one, so that each can be shadowed on its own.
// Fog is worked out per vertex from the view-space depth (exponential, squared exponential or
// linear) and mixes the fog colour in before the blend kind.
//
// A point is in the shadow of a map when its depth in the light's projection, less the depth bias,
// lies beyond the depth the map holds at the nearest texel; the edge width, when above 0, turns the
// step into a ramp over that much depth. Points outside the map, or behind the light, are lit; the
// defaults of an empty slot (bias 1, rows (0, 0, 0, -1)) therefore shadow nothing.
#include "platform/d3d/gl/GlShaderSources.h"

#include <array>

namespace Win32::D3D::Gl {

std::array<int, 6> NonIncreasingTuple(int number, int length, int limit) {
    std::array<int, 6> tuple{};
    std::array<int, 6> current{};
    int next = 0;
    bool found = false;
    const auto walk = [&](auto&& self, int position, int highest) -> void {
        if (found) return;
        if (position == length) {
            if (next++ == number) {
                tuple = current;
                found = true;
            }
            return;
        }
        for (int value = 0; value <= highest && !found; ++value) {
            current[position] = value;
            self(self, position + 1, value);
        }
    };
    walk(walk, 0, limit - 1);
    return tuple;
}

const char* Lit3DVertexConstantsSource() {
    return "layout(std140) uniform VsCb0 { vec4 VsCommon[48]; };\n"
           "#define Common VsCommon\n"
           "layout(std140) uniform VsCb1 { vec4 VsBase[16]; };\n"
           "layout(std140) uniform VsCb2 { vec4 VsExtra[18]; };\n";
}

namespace {

const char* const VertexInputs = "in vec4 a_POSITION0;\n"
                                 "in vec3 a_NORMAL0;\n"
                                 "in vec4 a_COLOR0;\n"
                                 "in vec4 a_COLOR1;\n"
                                 "in vec2 a_TEXCOORD0;\n";

} // namespace

std::string Lit3DVertexFunctionsSource(int fog) {
    std::string text =
        "vec3 SafeNormalize(vec3 v) { float l = length(v); return l > 0.0 ? v / l : v; }\n"
        "vec3 World(vec4 p) { return vec3(dot(VsBase[11], p), dot(VsBase[12], p), dot(VsBase[13], p)); }\n"
        "vec3 View(vec4 p) { return vec3(dot(VsBase[8], p), dot(VsBase[9], p), dot(VsBase[10], p)); }\n"
        "vec4 Project(vec4 p) {\n"
        "    return vec4(dot(VsBase[4], p), dot(VsBase[5], p), dot(VsBase[6], p), dot(VsBase[7], p));\n"
        "}\n"
        "vec2 TextureCoordinate(vec2 uv) {\n"
        "    vec4 t = vec4(uv, 1.0, 0.0);\n"
        "    return vec2(dot(VsExtra[12], t), dot(VsExtra[13], t));\n"
        "}\n"
        "float Fog(float z) {\n";
    switch (fog) {
    case 1:
        text += "    return clamp(exp(-z * Common[46].z), 0.0, 1.0);\n";
        break;
    case 2:
        text += "    float e = z * Common[46].z;\n    return clamp(exp(-e * e), 0.0, 1.0);\n";
        break;
    case 3:
        // An empty range (start = end) has infinite constants: full fog rather than an undefined value.
        text += "    float f = Common[46].x + Common[46].y * z;\n"
                "    return isnan(f) ? 0.0 : clamp(f, 0.0, 1.0);\n";
        break;
    default:
        text += "    return 1.0;\n";
        break;
    }
    text += "}\n";
    return text;
}

const char* Lit3DLightSource() {
    return "struct LightTerms { vec3 Ambient; vec3 Diffuse; vec3 Specular; };\n"
           "float LightScale(int base, int type, vec3 p, out vec3 l) {\n"
           "    if (type == 3) {\n"
           "        l = -SafeNormalize(Common[base + 2].xyz);\n"
           "        return 1.0;\n"
           "    }\n"
           "    vec3 toLight = Common[base + 1].xyz - p;\n"
           "    float d2 = dot(toLight, toLight);\n"
           "    float d = sqrt(d2);\n"
           "    l = d > 0.0 ? toLight / d : vec3(0.0);\n"
           "    if (d2 > Common[base + 1].w) return 0.0;\n"
           "    vec3 a = Common[base + 6].xyz;\n"
           "    float denominator = a.x + a.y * d + a.z * d2;\n"
           // A light without attenuation constants is taken as unattenuated rather than infinite.
           "    float scale = denominator > 0.0 ? 1.0 / denominator : 1.0;\n"
           "    if (type == 2) {\n"
           "        float rho = dot(-SafeNormalize(Common[base + 2].xyz), l);\n"
           "        float x = (rho - Common[base + 3].w) * Common[base + 4].w;\n"
           "        scale *= x >= 1.0 ? 1.0 : x <= 0.0 ? 0.0 : pow(x, Common[base + 2].w);\n"
           "    }\n"
           "    return scale;\n"
           "}\n"
           "LightTerms LightAt(int base, int type, vec3 p, vec3 n, vec3 cd, vec3 cs, bool specular) {\n"
           "    LightTerms terms = LightTerms(vec3(0.0), vec3(0.0), vec3(0.0));\n"
           "    vec3 l;\n"
           "    float scale = LightScale(base, type, p, l);\n"
           "    if (scale <= 0.0) return terms;\n"
           "    terms.Ambient = scale * Common[base + 5].rgb;\n"
           "    float nl = dot(n, l);\n"
           "    if (nl > 0.0) {\n"
           "        terms.Diffuse = scale * nl * Common[base + 3].rgb * cd;\n"
           "        if (specular) {\n"
           "            vec3 h = SafeNormalize(SafeNormalize(-p) + l);\n"
           "            terms.Specular = scale * pow(max(dot(n, h), 0.0), Common[45].x) * Common[base + "
           "4].rgb * cs;\n"
           "        }\n"
           "    }\n"
           "    return terms;\n"
           "}\n";
}

std::string Lit3DShadowPositionsOutSource() {
    return "out vec4 v_SHADOWPOS0;\nout vec4 v_SHADOWPOS1;\nout vec4 v_SHADOWPOS2;\n"
           "vec4 LightSpace(int s, vec4 world) {\n"
           "    return vec4(dot(VsExtra[4 * s], world), dot(VsExtra[4 * s + 1], world), dot(VsExtra[4 * s + "
           "2], "
           "world),\n"
           "                dot(VsExtra[4 * s + 3], world));\n"
           "}\n";
}
const char* Lit3DShadowPositionsWriteSource() {
    return "    v_SHADOWPOS0 = LightSpace(0, vec4(world, 1.0));\n"
           "    v_SHADOWPOS1 = LightSpace(1, vec4(world, 1.0));\n"
           "    v_SHADOWPOS2 = LightSpace(2, vec4(world, 1.0));\n";
}

const char* Lit3DPixelCommonSource() {
    return "layout(std140) uniform PsCb0 { vec4 PsCommon[48]; };\n"
           "#define Common PsCommon\n"
           "vec3 SafeNormalize(vec3 v) { float l = length(v); return l > 0.0 ? v / l : v; }\n";
}

namespace {

// The start of every lit-3D vertex main: positions, texture coordinate and fog.
const char* const VertexMainStart = "void main() {\n"
                                    "    vec4 local = vec4(a_POSITION0.xyz, 1.0);\n"
                                    "    vec3 world = World(local);\n"
                                    "    vec3 view = View(vec4(world, 1.0));\n"
                                    "    EmitPosition(Project(vec4(view, 1.0)));\n"
                                    "    v_TEXCOORD0 = TextureCoordinate(a_TEXCOORD0);\n"
                                    "    v_FOG0 = Fog(view.z);\n";

const char* const VertexSurfaceColours =
    "    vec4 cd = VsBase[15].x != 0.0 ? a_COLOR0 : Common[42];\n"
    "    vec4 cs = VsBase[15].y != 0.0 ? a_COLOR1 : Common[43];\n"
    "    vec3 n = SafeNormalize(View(vec4(World(vec4(a_NORMAL0, 0.0)), 0.0)));\n";

std::string VertexHead(int fog) {
    std::string text = Lit3DVertexConstantsSource();
    text += VertexInputs;
    text += "out vec2 v_TEXCOORD0;\nout float v_FOG0;\n";
    text += Lit3DVertexFunctionsSource(fog);
    return text;
}

// ---- The pixel stage ----

// Texture, lit colours, fog and the blend kind: Surface(diffuse, specular) ends every lit-3D pixel
// shader but the shadow draw.
std::string PixelSurface(int kind, bool alphaTest) {
    std::string text = PixelFinishSource(kind, alphaTest);
    text += "uniform sampler2D t0;\nin vec2 v_TEXCOORD0;\nin float v_FOG0;\n"
            "void Surface(vec4 diffuse, vec3 specular) {\n"
            "    vec4 t = texture(t0, v_TEXCOORD0);\n"
            "    bool ignoreColour = PsBase[3].x != 0.0;\n"
            "    float a = (PsBase[3].w != 0.0 ? 1.0 : t.a) * diffuse.a;\n";
    text +=
        PixelKindInverts(kind)
            ? "    vec3 rgb = ignoreColour ? vec3(1.0) - diffuse.rgb : (vec3(1.0) - t.rgb) * diffuse.rgb;\n"
            : "    vec3 rgb = ignoreColour ? diffuse.rgb : t.rgb * diffuse.rgb;\n";
    text += "    rgb = clamp(rgb + specular, 0.0, 1.0);\n"
            "    rgb = mix(Common[47].rgb, rgb, clamp(v_FOG0, 0.0, 1.0));\n"
            "    Finish(rgb, a, diffuse.a);\n"
            "}\n";
    return text;
}

} // namespace

const char* Lit3DPixelShadowsSource() {
    return "layout(std140) uniform PsCb2 { vec4 ShadowParams[6]; };\n"
           "uniform sampler2D t8;\nuniform sampler2D t9;\nuniform sampler2D t10;\n"
           "in vec4 v_SHADOWPOS0;\nin vec4 v_SHADOWPOS1;\nin vec4 v_SHADOWPOS2;\n"
           "float Occlusion(sampler2D map, vec4 q, vec4 params) {\n"
           "    if (q.w <= 0.0) return 0.0;\n"
           "    vec3 ndc = q.xyz / q.w;\n"
           "    vec2 uv = vec2(ndc.x * 0.5 + 0.5, 0.5 - ndc.y * 0.5);\n"
           "    if (uv.x < 0.0 || uv.x >= 1.0 || uv.y < 0.0 || uv.y >= 1.0) return 0.0;\n"
           "    ivec2 size = textureSize(map, 0);\n"
           "    if (size.x <= 0 || size.y <= 0) return 0.0;\n"
           "    float stored = texelFetch(map, min(ivec2(uv * vec2(size)), size - 1), 0).r;\n"
           "    float excess = ndc.z - params.x - stored;\n"
           "    return params.y > 0.0 ? clamp(excess / params.y, 0.0, 1.0) : (excess > 0.0 ? 1.0 : 0.0);\n"
           "}\n"
           "float Occluded[3];\n"
           "void FindOcclusion() {\n"
           "    Occluded[0] = Occlusion(t8, v_SHADOWPOS0, ShadowParams[0]);\n"
           "    Occluded[1] = Occlusion(t9, v_SHADOWPOS1, ShadowParams[2]);\n"
           "    Occluded[2] = Occlusion(t10, v_SHADOWPOS2, ShadowParams[4]);\n"
           "}\n"
           "float Shade(int light) {\n"
           "    float share = 1.0;\n"
           "    for (int s = 0; s < 3; ++s) {\n"
           "        float flag = light == 0 ? ShadowParams[2 * s].z : light == 1 ? ShadowParams[2 * s].w :\n"
           "                     ShadowParams[2 * s + 1].x;\n"
           "        share *= 1.0 - Occluded[s] * flag;\n"
           "    }\n"
           "    return share;\n"
           "}\n";
}

namespace {

// The components of a lit pixel-shader variant: ((shadow * combinations + combination) * 7 + kind) * 2
// + ach.
struct PixelVariant {
    int Kind;
    bool AlphaTest;
    int Combination;
    bool Shadow;
};
PixelVariant DecodePixelVariant(std::uint32_t variant, std::uint32_t combinations) {
    return {static_cast<int>(variant / 2 % 7), (variant & 1) != 0,
            static_cast<int>(variant / 14 % combinations), variant / (14 * combinations) != 0};
}

std::string Index(int i) {
    return std::to_string(i);
}

} // namespace

// ---- Unlit ----

std::string Lit3DUnlitVsSource(std::uint32_t variant) {
    if (variant >= 4) return {};
    std::string text = VertexHead(static_cast<int>(variant));
    text += "out vec4 v_COLOR0;\nout vec4 v_COLOR1;\n";
    text += VertexMainStart;
    text += "    v_COLOR0 = a_COLOR0;\n"
            "    v_COLOR1 = VsBase[15].z != 0.0 ? a_COLOR1 : vec4(0.0);\n"
            "}\n";
    return text;
}

std::string Lit3DUnlitPsSource(std::uint32_t variant) {
    if (variant >= 14) return {};
    std::string text = Lit3DPixelCommonSource();
    text += PixelSurface(static_cast<int>(variant / 2), (variant & 1) != 0);
    text += "in vec4 v_COLOR0;\nin vec4 v_COLOR1;\n"
            "void main() { Surface(v_COLOR0, v_COLOR1.rgb); }\n";
    return text;
}

// ---- Lit per vertex ----

std::string Lit3DVertexLitVsSource(std::uint32_t variant) {
    if (variant >= 160) return {};
    const std::array<int, 6> types = NonIncreasingTuple(static_cast<int>(variant % 20), 3, 4);
    const int fog = static_cast<int>(variant / 20 % 4);
    const bool shadow = variant / 80 != 0;
    std::string text = VertexHead(fog);
    text += Lit3DLightSource();
    int lights = 0;
    while (lights < 3 && types[lights] != 0) ++lights;
    if (shadow) {
        text += Lit3DShadowPositionsOutSource();
        text += "out vec4 v_AMBIENT0;\n";
        for (int i = 0; i < lights; ++i)
            text += "out vec3 v_LIGHT" + Index(i) + ";\nout vec3 v_SPECULAR" + Index(i) + ";\n";
    } else {
        text += "out vec4 v_COLOR0;\nout vec4 v_COLOR1;\n";
    }
    text += VertexMainStart;
    text += VertexSurfaceColours;
    text += "    bool specular = VsBase[15].z != 0.0;\n"
            "    vec3 ambient = Common[44].rgb;\n"
            "    vec3 diffuse = vec3(0.0);\n"
            "    vec3 highlight = vec3(0.0);\n";
    for (int i = 0; i < lights; ++i) {
        const std::string n = Index(i);
        text += "    LightTerms t" + n + " = LightAt(" + Index(7 * i) + ", " + Index(types[i]) +
                ", view, n, cd.rgb, cs.rgb, specular);\n"
                "    ambient += t" +
                n + ".Ambient;\n";
        if (shadow)
            text += "    v_LIGHT" + n + " = t" + n + ".Diffuse;\n    v_SPECULAR" + n + " = t" + n +
                    ".Specular;\n";
        else
            text += "    diffuse += t" + n + ".Diffuse;\n    highlight += t" + n + ".Specular;\n";
    }
    if (shadow)
        text += "    v_AMBIENT0 = vec4(ambient, cd.a);\n" + std::string(Lit3DShadowPositionsWriteSource());
    else
        text += "    v_COLOR0 = vec4(clamp(ambient + diffuse, 0.0, 1.0), cd.a);\n"
                "    v_COLOR1 = vec4(clamp(highlight, 0.0, 1.0), 0.0);\n";
    text += "}\n";
    return text;
}

std::string Lit3DVertexLitPsSource(std::uint32_t variant) {
    if (variant >= 280) return {};
    const PixelVariant v = DecodePixelVariant(variant, 10);
    const std::array<int, 6> classes = NonIncreasingTuple(v.Combination, 3, 3);
    std::string text = Lit3DPixelCommonSource();
    text += PixelSurface(v.Kind, v.AlphaTest);
    if (!v.Shadow) {
        text += "in vec4 v_COLOR0;\nin vec4 v_COLOR1;\n"
                "void main() { Surface(v_COLOR0, v_COLOR1.rgb); }\n";
        return text;
    }
    int lights = 0;
    while (lights < 3 && classes[lights] != 0) ++lights;
    text += Lit3DPixelShadowsSource();
    text += "in vec4 v_AMBIENT0;\n";
    for (int i = 0; i < lights; ++i)
        text += "in vec3 v_LIGHT" + Index(i) + ";\nin vec3 v_SPECULAR" + Index(i) + ";\n";
    text += "void main() {\n"
            "    FindOcclusion();\n"
            "    vec3 diffuse = v_AMBIENT0.rgb;\n"
            "    vec3 highlight = vec3(0.0);\n";
    for (int i = 0; i < lights; ++i) {
        const std::string n = Index(i);
        text += "    diffuse += Shade(" + n + ") * v_LIGHT" + n + ";\n    highlight += Shade(" + n +
                ") * v_SPECULAR" + n + ";\n";
    }
    text += "    Surface(vec4(clamp(diffuse, 0.0, 1.0), v_AMBIENT0.a), clamp(highlight, 0.0, 1.0));\n}\n";
    return text;
}

// ---- Lit per pixel ----

std::string Lit3DPixelLitVsSource(std::uint32_t variant) {
    if (variant >= 8) return {};
    const bool shadow = variant / 4 != 0;
    std::string text = VertexHead(static_cast<int>(variant % 4));
    text += "out vec3 v_VIEWPOS0;\nout vec3 v_NORMAL0;\nout vec4 v_COLOR0;\nout vec4 v_COLOR1;\n";
    if (shadow) text += Lit3DShadowPositionsOutSource();
    text += VertexMainStart;
    text += VertexSurfaceColours;
    text += "    v_VIEWPOS0 = view;\n"
            "    v_NORMAL0 = n;\n"
            "    v_COLOR0 = cd;\n"
            "    v_COLOR1 = VsBase[15].z != 0.0 ? cs : vec4(0.0);\n";
    if (shadow) text += Lit3DShadowPositionsWriteSource();
    text += "}\n";
    return text;
}

std::string Lit3DPixelLitPsSource(std::uint32_t variant) {
    if (variant >= 2352) return {};
    const PixelVariant v = DecodePixelVariant(variant, 84);
    const std::array<int, 6> types = NonIncreasingTuple(v.Combination, 6, 4);
    const bool shadow = v.Shadow;
    std::string text = Lit3DPixelCommonSource();
    text += PixelSurface(v.Kind, v.AlphaTest);
    text += Lit3DLightSource();
    if (shadow) text += Lit3DPixelShadowsSource();
    text += "in vec3 v_VIEWPOS0;\nin vec3 v_NORMAL0;\nin vec4 v_COLOR0;\nin vec4 v_COLOR1;\n"
            "void main() {\n";
    if (shadow) text += "    FindOcclusion();\n";
    text += "    vec3 n = SafeNormalize(v_NORMAL0);\n"
            "    vec3 ambient = Common[44].rgb;\n"
            "    vec3 diffuse = vec3(0.0);\n"
            "    vec3 highlight = vec3(0.0);\n";
    for (int i = 0; i < 6 && types[i] != 0; ++i) {
        const std::string n = Index(i);
        const std::string share = shadow && i < 3 ? "Shade(" + n + ") * " : "";
        text += "    LightTerms t" + n + " = LightAt(" + Index(7 * i) + ", " + Index(types[i]) +
                ", v_VIEWPOS0, n, v_COLOR0.rgb, v_COLOR1.rgb, true);\n"
                "    ambient += t" +
                n +
                ".Ambient;\n"
                "    diffuse += " +
                share + "t" + n +
                ".Diffuse;\n"
                "    highlight += " +
                share + "t" + n + ".Specular;\n";
    }
    text +=
        "    Surface(vec4(clamp(ambient + diffuse, 0.0, 1.0), v_COLOR0.a), clamp(highlight, 0.0, 1.0));\n}\n";
    return text;
}

// ---- Into a shadow map ----

std::string Lit3DShadowDrawVsSource(std::uint32_t variant) {
    if (variant >= 2) return {};
    std::string text = VertexHead(0);
    text += "out vec4 v_COLOR0;\nout vec2 v_DEPTH0;\n";
    text += VertexMainStart;
    text += "    vec4 clip = Project(vec4(view, 1.0));\n"
            "    v_DEPTH0 = clip.zw;\n"
            "    v_COLOR0 = VsBase[15].x != 0.0 ? a_COLOR0 : Common[42];\n"
            "}\n";
    return text;
}

// The depth in the light's projection goes to the map's one channel; the alpha test (texture alpha
// times the diffuse alpha) keeps cut-out shapes out of the map.
std::string Lit3DShadowDrawPsSource(std::uint32_t variant) {
    if (variant >= 2) return {};
    std::string text = PixelAlphaTestSource(variant != 0);
    text += "uniform sampler2D t0;\nin vec2 v_TEXCOORD0;\nin float v_FOG0;\nin vec4 v_COLOR0;\nin vec2 "
            "v_DEPTH0;\n"
            "out vec4 o_TARGET0;\n"
            "void main() {\n"
            "    float a = (PsBase[3].w != 0.0 ? 1.0 : texture(t0, v_TEXCOORD0).a) * v_COLOR0.a;\n"
            "    AlphaTest(a);\n"
            "    o_TARGET0 = vec4(v_DEPTH0.x / v_DEPTH0.y, 0.0, 0.0, 1.0);\n"
            "}\n";
    return text;
}

} // namespace Win32::D3D::Gl
