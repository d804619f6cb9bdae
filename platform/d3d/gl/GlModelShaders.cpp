// The GLSL of the model families of the Direct3D 11 back end. The variant components (d shadow maps,
// s skinning, n normal map, f fog, a alpha test, l second diffuse layer, S and U gradation blends,
// J sphere map, c lights, K and L light combinations, t material type) are those of
// ShaderDescriptor.h.
//
// The model vertex (POSITION, NORMAL, COLOR 0 and 1, TEXCOORD 0 and 1 as float4, TANGENT and BINORMAL
// with a normal map, BLENDINDICES and BLENDWEIGHT 0, and 1 for eight bones) is placed by the world
// matrix of vertex constant buffer 1 (registers 11 to 13) when rigid, and otherwise by the weighted
// sum of palette entries: constant buffer 3 holds up to 54 matrices of three rows, and a blend
// index is the register of its entry's first row. An outline vertex is pushed out along its placed
// normal by the width in register 14 of buffer 1 and takes the material diffuse (the outline colour)
// as its colour.
//
// Lighting, fog and shadow maps are those of the lit-3D families (GlLit3DShaders.cpp): per vertex for
// the three light slots of the combination, with each light's terms passed on apart so that the pixel
// stage can shadow them and toon materials can shape them (a plain material without shadow maps or
// normal map takes the colours clamped at the vertex instead, as the fixed-function pipeline does);
// per pixel for the first c + 1 light slots, their types read from their blocks (the back end keeps
// the enabled lights in the first blocks). The pixel stage works from the light-only sums: ambient
// (with the global term), diffuse, specular, the sum of the lights' diffuse colours and the light
// intensity (the attenuated cosines). Unlit drawing counts as full light: diffuse and specular 1, no
// ambient.
//
// Materials (pixel texture slots: 0 diffuse, 1 normal map, 2 specular map, 3 and 4 the diffuse and
// specular gradations, 5 sphere map, 6 the RGB volume, 7 the second diffuse layer):
// - normal: (ambient + diffuse x surface diffuse) x texture + specular x surface specular x specular
//   map; the second layer joins the texture by its blend type (0 by its alpha, 1 added, 2 multiplied,
//   3 multiplied twice);
// - toon type 1: the surface diffuse times the brightest colour of the diffuse light's hue (the RGB
//   volume) and the texture, then the diffuse gradation at the brightest channel of ambient + diffuse
//   (S: multiplied, else blended over it by its alpha); the highlight, the surface specular times the
//   peak of the specular light's hue and the specular gradation's colour at its brightest channel, is
//   added (U) or blended over the result by the gradation's alpha. These are the texture stages
//   of the Direct3D 9 fixed-function toon material, so both back ends shade alike;
// - toon type 2: (surface diffuse x the lights' colours + ambient) times the gradation at the light
//   intensity; the sphere map at the view-space normal is added (J 2) or multiplied (J 1);
// - types 3 to 8: unlit colour recipes of their own.
// The factor colour of pixel buffer 1 (the opacity in its alpha) scales the result, fog mixes the fog
// colour in, and the 2D pixel end adds the colour offset and runs the alpha test.
//
// The normal map (tangent-space normals, slot 1) bends the normal per pixel; lit per vertex it scales
// the diffuse light by its tilt.
#include "platform/d3d/gl/GlShaderSources.h"

namespace Win32::D3D::Gl {

namespace {

// The components of one variant (those its family does not have stay 0).
struct ModelVariant {
    int Shadow = 0, Skinning = 0, NormalMap = 0, Fog = 0, AlphaTest = 0, Layer = 0;
    int DiffuseGradation = 0, SpecularGradation = 0, Sphere = 0, Lights = 0, Combination = 0, Type = 0;
};

// The next digit of a mixed-radix index, least significant first.
int Take(std::uint32_t& rest, int radix) {
    const int digit = static_cast<int>(rest % static_cast<std::uint32_t>(radix));
    rest /= static_cast<std::uint32_t>(radix);
    return digit;
}

// The number of lights of a combination: the leading non-zero entries of its tuple.
int LightCount(int combination, int limit) {
    const std::array<int, 6> tuple = NonIncreasingTuple(combination, 3, limit);
    int count = 0;
    while (count < 3 && tuple[count] != 0) ++count;
    return count;
}

std::string Number(int value) {
    return std::to_string(value);
}

// ---- The vertex stage ----

enum class VertexKind { PixelLit, VertexLit, Unlit, Outline, ShadowDraw };

std::string ModelVertexSource(VertexKind kind, const ModelVariant& v) {
    const bool skinned = v.Skinning != 0;
    std::string text = Lit3DVertexConstantsSource();
    if (skinned) text += "layout(std140) uniform VsCb3 { vec4 Palette[162]; };\n";
    text += "in vec4 a_POSITION0;\nin vec3 a_NORMAL0;\nin vec4 a_COLOR0;\nin vec4 a_COLOR1;\n"
            "in vec4 a_TEXCOORD0;\nin vec4 a_TEXCOORD1;\n";
    if (v.NormalMap) text += "in vec3 a_TANGENT0;\nin vec3 a_BINORMAL0;\n";
    if (skinned) text += "in uvec4 a_BLENDINDICES0;\nin vec4 a_BLENDWEIGHT0;\n";
    if (v.Skinning == 2) text += "in uvec4 a_BLENDINDICES1;\nin vec4 a_BLENDWEIGHT1;\n";
    text += Lit3DVertexFunctionsSource(v.Fog);
    text += "vec4 Rows[3];\n";
    if (skinned)
        text += "void AddBone(uint index, float weight) {\n"
                "    int i = int(index);\n"
                "    if (weight == 0.0 || i > 159) return;\n"
                "    Rows[0] += weight * Palette[i];\n"
                "    Rows[1] += weight * Palette[i + 1];\n"
                "    Rows[2] += weight * Palette[i + 2];\n"
                "}\n";
    text += "void Place() {\n";
    if (!skinned) {
        text += "    Rows[0] = VsBase[11];\n    Rows[1] = VsBase[12];\n    Rows[2] = VsBase[13];\n";
    } else {
        text += "    Rows[0] = vec4(0.0);\n    Rows[1] = vec4(0.0);\n    Rows[2] = vec4(0.0);\n"
                "    for (int k = 0; k < 4; ++k) AddBone(a_BLENDINDICES0[k], a_BLENDWEIGHT0[k]);\n";
        if (v.Skinning == 2)
            text += "    for (int k = 0; k < 4; ++k) AddBone(a_BLENDINDICES1[k], a_BLENDWEIGHT1[k]);\n";
    }
    text +=
        "}\n"
        "vec3 Placed(vec4 p) { return vec3(dot(Rows[0], p), dot(Rows[1], p), dot(Rows[2], p)); }\n"
        "vec3 ViewDirection(vec3 local) { return SafeNormalize(View(vec4(Placed(vec4(local, 0.0)), 0.0))); "
        "}\n"
        "out vec2 v_TEXCOORD0;\nout vec2 v_TEXCOORD1;\nout float v_FOG0;\nout vec4 v_COLOR0;\n"
        "out vec4 v_COLOR1;\nout vec3 v_NORMAL0;\n";
    int lights = 0;
    std::array<int, 6> types{};
    switch (kind) {
    case VertexKind::PixelLit:
        text += "out vec3 v_VIEWPOS0;\n";
        if (v.NormalMap) text += "out vec3 v_TANGENT0;\nout vec3 v_BINORMAL0;\n";
        break;
    case VertexKind::VertexLit:
        text += Lit3DLightSource();
        types = NonIncreasingTuple(v.Combination, 3, 4);
        lights = LightCount(v.Combination, 4);
        text += "out vec3 v_AMBIENT0;\nout vec3 v_LIT0;\nout vec3 v_LIT1;\n";
        for (int i = 0; i < lights; ++i)
            text += "out vec4 v_LIGHT" + Number(i) + ";\nout vec3 v_SPECULAR" + Number(i) + ";\n";
        break;
    case VertexKind::ShadowDraw:
        text += "out vec2 v_DEPTH0;\n";
        break;
    default:
        break;
    }
    if (v.Shadow) text += Lit3DShadowPositionsOutSource();
    text += "void main() {\n"
            "    Place();\n"
            "    vec3 world = Placed(vec4(a_POSITION0.xyz, 1.0));\n";
    if (kind == VertexKind::Outline)
        text += "    world += SafeNormalize(Placed(vec4(a_NORMAL0, 0.0))) * VsBase[14].x;\n";
    text += "    vec3 view = View(vec4(world, 1.0));\n"
            "    vec4 clip = Project(vec4(view, 1.0));\n"
            "    EmitPosition(clip);\n"
            "    vec3 n = ViewDirection(a_NORMAL0);\n"
            "    vec4 cd = VsBase[15].x != 0.0 ? a_COLOR0 : Common[42];\n"
            "    vec4 cs = VsBase[15].y != 0.0 ? a_COLOR1 : Common[43];\n"
            "    bool specular = VsBase[15].z != 0.0;\n"
            "    v_TEXCOORD0 = TextureCoordinate(a_TEXCOORD0.xy);\n"
            "    v_TEXCOORD1 = a_TEXCOORD1.xy;\n"
            "    v_FOG0 = Fog(view.z);\n"
            "    v_NORMAL0 = n;\n";
    text += kind == VertexKind::Outline
                ? "    v_COLOR0 = vec4(Common[42].rgb, 1.0);\n    v_COLOR1 = vec4(0.0);\n"
                : "    v_COLOR0 = cd;\n    v_COLOR1 = specular ? cs : vec4(0.0);\n";
    switch (kind) {
    case VertexKind::PixelLit:
        text += "    v_VIEWPOS0 = view;\n";
        if (v.NormalMap)
            text += "    v_TANGENT0 = ViewDirection(a_TANGENT0);\n    v_BINORMAL0 = "
                    "ViewDirection(a_BINORMAL0);\n";
        break;
    case VertexKind::VertexLit:
        text += "    vec3 ambient = Common[44].rgb;\n    vec3 diffuse = vec3(0.0);\n    vec3 highlight = "
                "vec3(0.0);\n"
                "    vec3 l;\n";
        for (int i = 0; i < lights; ++i) {
            const std::string k = Number(i), base = Number(7 * i), type = Number(types[i]);
            text += "    LightTerms t" + k + " = LightAt(" + base + ", " + type +
                    ", view, n, vec3(1.0), vec3(1.0), specular);\n"
                    "    ambient += t" +
                    k +
                    ".Ambient;\n"
                    "    v_LIGHT" +
                    k + " = vec4(t" + k + ".Diffuse, LightScale(" + base + ", " + type +
                    ", view, l) * max(dot(n, l), 0.0));\n"
                    "    v_SPECULAR" +
                    k + " = t" + k + ".Specular;\n" + "    diffuse += t" + k +
                    ".Diffuse;\n    highlight += t" + k + ".Specular;\n";
        }
        // The colours of a plain material, clamped at the vertex as the fixed-function pipeline does.
        text += "    v_AMBIENT0 = ambient;\n"
                "    v_LIT0 = clamp(ambient + diffuse * cd.rgb, 0.0, 1.0);\n"
                "    v_LIT1 = clamp(highlight * cs.rgb, 0.0, 1.0);\n";
        break;
    case VertexKind::ShadowDraw:
        text += "    v_DEPTH0 = clip.zw;\n";
        break;
    default:
        break;
    }
    if (v.Shadow) text += Lit3DShadowPositionsWriteSource();
    text += "}\n";
    return text;
}

// ---- The pixel stage ----

enum class PixelKind { PixelLit, VertexLit, Unlit };

// The light-only sums of the pixel: Lighting() for a lit kind, full light unlit.
std::string PixelLighting(PixelKind kind, const ModelVariant& v) {
    std::string text =
        "struct Lit { vec3 Ambient; vec3 Diffuse; vec3 Specular; vec3 Colour; float Intensity; };\n";
    if (kind == PixelKind::Unlit)
        return text +
               "vec3 SurfaceNormal() { return SafeNormalize(v_NORMAL0); }\n"
               "Lit Lighting(vec3 n) { return Lit(vec3(0.0), vec3(1.0), vec3(1.0), vec3(1.0), 1.0); }\n";
    if (v.Shadow) text += Lit3DPixelShadowsSource();
    if (kind == PixelKind::PixelLit) {
        text += Lit3DLightSource();
        text += "in vec3 v_VIEWPOS0;\n";
        if (v.NormalMap)
            text += "in vec3 v_TANGENT0;\nin vec3 v_BINORMAL0;\n"
                    "vec3 SurfaceNormal() {\n"
                    "    vec3 m = texture(t1, v_TEXCOORD0).xyz * 2.0 - 1.0;\n"
                    "    return SafeNormalize(m.x * SafeNormalize(v_TANGENT0) + m.y * "
                    "SafeNormalize(v_BINORMAL0) +\n"
                    "                         m.z * SafeNormalize(v_NORMAL0));\n"
                    "}\n";
        else
            text += "vec3 SurfaceNormal() { return SafeNormalize(v_NORMAL0); }\n";
        text +=
            "Lit Lighting(vec3 n) {\n"
            "    Lit lit = Lit(Common[44].rgb, vec3(0.0), vec3(0.0), vec3(0.0), 0.0);\n"
            "    vec3 l;\n"
            "    for (int i = 0; i < " +
            Number(v.Lights) +
            "; ++i) {\n"
            "        int type = floatBitsToInt(Common[7 * i].x);\n"
            "        LightTerms t = LightAt(7 * i, type, v_VIEWPOS0, n, vec3(1.0), vec3(1.0), true);\n"
            "        float share = " +
            std::string(v.Shadow ? "i < 3 ? Shade(i) : 1.0" : "1.0") +
            ";\n"
            "        lit.Ambient += t.Ambient;\n"
            "        lit.Diffuse += share * t.Diffuse;\n"
            "        lit.Specular += share * t.Specular;\n"
            "        lit.Colour += Common[7 * i + 3].rgb;\n"
            "        lit.Intensity += share * LightScale(7 * i, type, v_VIEWPOS0, l) * max(dot(n, l), 0.0);\n"
            "    }\n"
            "    return lit;\n"
            "}\n";
        return text;
    }
    const int lights = LightCount(v.Combination, 3);
    text += "in vec3 v_AMBIENT0;\n";
    for (int i = 0; i < lights; ++i)
        text += "in vec4 v_LIGHT" + Number(i) + ";\nin vec3 v_SPECULAR" + Number(i) + ";\n";
    text += "vec3 SurfaceNormal() { return SafeNormalize(v_NORMAL0); }\n"
            "Lit Lighting(vec3 n) {\n"
            "    Lit lit = Lit(v_AMBIENT0, vec3(0.0), vec3(0.0), vec3(0.0), 0.0);\n";
    for (int i = 0; i < lights; ++i) {
        const std::string k = Number(i);
        text += "    float share" + k + " = " + (v.Shadow ? "Shade(" + k + ")" : std::string("1.0")) +
                ";\n"
                "    lit.Diffuse += share" +
                k + " * v_LIGHT" + k +
                ".rgb;\n"
                "    lit.Specular += share" +
                k + " * v_SPECULAR" + k +
                ";\n"
                "    lit.Colour += Common[" +
                Number(7 * i + 3) +
                "].rgb;\n"
                "    lit.Intensity += share" +
                k + " * v_LIGHT" + k + ".w;\n";
    }
    if (v.NormalMap)
        text += "    vec3 m = SafeNormalize(texture(t1, v_TEXCOORD0).xyz * 2.0 - 1.0);\n"
                "    lit.Diffuse *= max(m.z, 0.0);\n";
    text += "    return lit;\n}\n";
    return text;
}

// The diffuse texture, with the second layer joined by its blend type.
std::string PixelTexture(int layer) {
    std::string text = "vec4 DiffuseTexture() {\n    vec4 c = texture(t0, v_TEXCOORD0);\n";
    if (layer > 0) {
        text += "    vec4 b = texture(t7, v_TEXCOORD1);\n";
        static const char* const joins[4] = {
            "    c.rgb = mix(c.rgb, b.rgb, b.a);\n", "    c.rgb = min(c.rgb + b.rgb, vec3(1.0));\n",
            "    c.rgb *= b.rgb;\n", "    c.rgb = min(c.rgb * b.rgb * 2.0, vec3(1.0));\n"};
        text += joins[layer - 1];
    }
    text += "    return c;\n}\n";
    return text;
}

// The colour of material type 0, 1 or 2 from the light sums; the samplers it reads.
std::string PixelMaterial(const ModelVariant& v) {
    std::string text;
    switch (v.Type) {
    case 1:
        text += "uniform sampler2D t3;\nuniform sampler2D t4;\nuniform sampler3D t6;\n"
                "float Brightest(vec3 c) { return max(c.r, max(c.g, c.b)); }\n"
                // Texel (x, y, z) of the volume holds the peak of the colour (2x, 2y, 2z) / 255, red last.
                "vec3 PeakColour(vec3 c) { return texture(t6, clamp(c, 0.0, 1.0) * (255.0 / 256.0) + 1.0 / "
                "256.0).bgr; }\n"
                "vec3 MaterialColour(Lit lit, vec4 tex, vec4 cd, vec3 cs, vec3 specularMap, vec3 n) {\n"
                "    float u = clamp(Brightest(lit.Ambient + lit.Diffuse), 0.0, 1.0);\n"
                "    vec4 gradation = texture(t3, vec2(u, u));\n"
                "    vec3 base = cd.rgb * PeakColour(lit.Diffuse) * tex.rgb;\n";
        text += v.DiffuseGradation ? "    base *= gradation.rgb;\n"
                                   : "    base = mix(base, gradation.rgb, gradation.a);\n";
        text += "    float s = clamp(Brightest(lit.Specular), 0.0, 1.0);\n"
                "    vec4 highlight = texture(t4, vec2(s, s));\n"
                "    vec3 spot = cs * PeakColour(lit.Specular) * specularMap * highlight.rgb;\n";
        text += v.SpecularGradation ? "    return base + spot;\n}\n"
                                    : "    return mix(base, spot, highlight.a);\n}\n";
        break;
    case 2:
        text += "uniform sampler2D t3;\n";
        if (v.Sphere) text += "uniform sampler2D t5;\n";
        text += "vec3 MaterialColour(Lit lit, vec4 tex, vec4 cd, vec3 cs, vec3 specularMap, vec3 n) {\n"
                "    float g = clamp(lit.Intensity, 0.0, 1.0);\n"
                "    vec3 rgb = clamp(cd.rgb * lit.Colour + lit.Ambient, 0.0, 1.0) * texture(t3, vec2(g, "
                "g)).rgb * "
                "tex.rgb;\n";
        if (v.Sphere) {
            text += "    vec3 sphere = texture(t5, vec2(n.x * 0.5 + 0.5, 0.5 - n.y * 0.5)).rgb;\n";
            text += v.Sphere == 2 ? "    rgb += sphere;\n" : "    rgb *= sphere;\n";
        }
        text += "    return rgb + clamp(lit.Specular * cs, 0.0, 1.0) * specularMap;\n}\n";
        break;
    default:
        text += "vec3 MaterialColour(Lit lit, vec4 tex, vec4 cd, vec3 cs, vec3 specularMap, vec3 n) {\n"
                "    return clamp(lit.Ambient + lit.Diffuse * cd.rgb, 0.0, 1.0) * tex.rgb +\n"
                "           clamp(lit.Specular * cs, 0.0, 1.0) * specularMap;\n"
                "}\n";
        break;
    }
    return text;
}

// The head of every surface pixel shader: constants, the 2D pixel end, the stage inputs, the
// textures every material reads, and Surface(rgb, a), which ends the shader.
std::string PixelHead(const ModelVariant& v) {
    std::string text = Lit3DPixelCommonSource();
    text += PixelFinishSource(0, v.AlphaTest != 0);
    text +=
        "in vec2 v_TEXCOORD0;\nin vec2 v_TEXCOORD1;\nin float v_FOG0;\nin vec4 v_COLOR0;\nin vec4 v_COLOR1;\n"
        "in vec3 v_NORMAL0;\n"
        "uniform sampler2D t0;\nuniform sampler2D t2;\n";
    if (v.NormalMap) text += "uniform sampler2D t1;\n";
    if (v.Layer > 0) text += "uniform sampler2D t7;\n";
    text += "void Surface(vec3 rgb, float a) {\n"
            "    rgb = clamp(rgb, 0.0, 1.0) * PsBase[0].rgb;\n"
            "    a *= PsBase[0].a;\n"
            "    rgb = mix(Common[47].rgb, rgb, clamp(v_FOG0, 0.0, 1.0));\n"
            "    Finish(rgb, a, a);\n"
            "}\n";
    text += PixelTexture(v.Layer);
    return text;
}

std::string ModelPixelSource(PixelKind kind, const ModelVariant& v) {
    std::string text = PixelHead(v);
    text += PixelLighting(kind, v);
    text += PixelMaterial(v);
    if (kind == PixelKind::VertexLit && !v.Shadow && !v.NormalMap && v.Type == 0)
        return text +
               "in vec3 v_LIT0;\nin vec3 v_LIT1;\n"
               "void main() {\n"
               "    vec4 tex = DiffuseTexture();\n"
               "    Surface(v_LIT0 * tex.rgb + v_LIT1 * texture(t2, v_TEXCOORD0).rgb, v_COLOR0.a * tex.a);\n"
               "}\n";
    text += "void main() {\n";
    if (v.Shadow && kind != PixelKind::Unlit) text += "    FindOcclusion();\n";
    text += "    vec3 n = SurfaceNormal();\n"
            "    vec4 tex = DiffuseTexture();\n"
            "    vec3 rgb = MaterialColour(Lighting(n), tex, v_COLOR0, v_COLOR1.rgb, texture(t2, "
            "v_TEXCOORD0).rgb, n);\n"
            "    Surface(rgb, v_COLOR0.a * tex.a);\n"
            "}\n";
    return text;
}

// Material types 3 to 8: unlit recipes of texture, colour and specular map.
std::string MaterialTypePixelSource(int type, bool alphaTest) {
    ModelVariant v;
    v.AlphaTest = alphaTest ? 1 : 0;
    std::string text = PixelHead(v);
    static const char* const recipes[6] = {
        "    Surface(tex.rgb * c.rgb, tex.a * c.a);\n",
        "    Surface(tex.rgb, tex.a);\n",
        "    Surface(c.rgb, c.a);\n",
        "    Surface(vec3(dot(tex.rgb, vec3(0.299, 0.587, 0.114))) * c.rgb, tex.a * c.a);\n",
        "    Surface((vec3(1.0) - tex.rgb) * c.rgb, tex.a * c.a);\n",
        "    Surface(tex.rgb * c.rgb + v_COLOR1.rgb * texture(t2, v_TEXCOORD0).rgb, tex.a * c.a);\n",
    };
    text += "void main() {\n    vec4 tex = DiffuseTexture();\n    vec4 c = v_COLOR0;\n";
    text += recipes[type - 3];
    text += "}\n";
    return text;
}

} // namespace

// ---- Vertex families ----

std::string ModelPixelLitVsSource(std::uint32_t variant) {
    if (variant >= 48) return {};
    ModelVariant v;
    v.Fog = Take(variant, 4), v.NormalMap = Take(variant, 2), v.Skinning = Take(variant, 3);
    v.Shadow = static_cast<int>(variant);
    return ModelVertexSource(VertexKind::PixelLit, v);
}

std::string ModelOutlineVsSource(std::uint32_t variant) {
    if (variant >= 24) return {};
    ModelVariant v;
    v.Fog = Take(variant, 4), v.NormalMap = Take(variant, 2), v.Skinning = static_cast<int>(variant);
    return ModelVertexSource(VertexKind::Outline, v);
}

std::string ModelShadowDrawVsSource(std::uint32_t variant) {
    if (variant >= 6) return {};
    ModelVariant v;
    v.NormalMap = Take(variant, 2), v.Skinning = static_cast<int>(variant);
    return ModelVertexSource(VertexKind::ShadowDraw, v);
}

std::string ModelUnlitVsSource(std::uint32_t variant) {
    if (variant >= 24) return {};
    ModelVariant v;
    v.Fog = Take(variant, 4), v.NormalMap = Take(variant, 2), v.Skinning = static_cast<int>(variant);
    return ModelVertexSource(VertexKind::Unlit, v);
}

std::string ModelVertexLitVsSource(std::uint32_t variant) {
    if (variant >= 960) return {};
    ModelVariant v;
    v.Combination = Take(variant, 20), v.Fog = Take(variant, 4), v.NormalMap = Take(variant, 2);
    v.Skinning = Take(variant, 3), v.Shadow = static_cast<int>(variant);
    return ModelVertexSource(VertexKind::VertexLit, v);
}

// ---- Pixel families ----

std::string ModelPixelLitToon1PsSource(std::uint32_t variant) {
    if (variant >= 192) return {};
    ModelVariant v;
    v.Type = 1;
    v.AlphaTest = Take(variant, 2), v.Lights = Take(variant, 6) + 1, v.NormalMap = Take(variant, 2);
    v.SpecularGradation = Take(variant, 2), v.DiffuseGradation = Take(variant, 2);
    v.Shadow = static_cast<int>(variant);
    return ModelPixelSource(PixelKind::PixelLit, v);
}

std::string ModelPixelLitToon2PsSource(std::uint32_t variant) {
    if (variant >= 72) return {};
    ModelVariant v;
    v.Type = 2;
    v.AlphaTest = Take(variant, 2), v.Lights = Take(variant, 6) + 1, v.Sphere = Take(variant, 3);
    v.Shadow = static_cast<int>(variant);
    return ModelPixelSource(PixelKind::PixelLit, v);
}

std::string ModelPixelLitPsSource(std::uint32_t variant) {
    if (variant >= 240) return {};
    ModelVariant v;
    v.AlphaTest = Take(variant, 2), v.Lights = Take(variant, 6) + 1, v.NormalMap = Take(variant, 2);
    v.Layer = Take(variant, 5), v.Shadow = static_cast<int>(variant);
    return ModelPixelSource(PixelKind::PixelLit, v);
}

std::string ModelMaterialTypePsSource(std::uint32_t variant) {
    if (variant >= 18 || variant / 2 < 3) return {};
    return MaterialTypePixelSource(static_cast<int>(variant / 2), (variant & 1) != 0);
}

// Every toon material draws into a shadow map as the other materials do: depth, with the alpha test.
std::string ModelToonShadowDrawPsSource(std::uint32_t variant) {
    if (variant >= 24) return {};
    return Lit3DShadowDrawPsSource(variant & 1);
}

std::string ModelSinglePsSource(std::uint32_t variant) {
    if (variant >= 20 || variant == 8 || variant == 9) return {};
    if (variant < 2) return Lit3DShadowDrawPsSource(variant);
    ModelVariant v;
    v.AlphaTest = static_cast<int>(variant & 1);
    if (variant < 6) {
        v.Type = 1;
        v.DiffuseGradation = static_cast<int>(variant - 2) / 2;
        v.SpecularGradation = 1; // unlit variants carry no specular blend: the highlight is added
    } else if (variant < 8) {
        v.Type = 2;
    } else {
        v.Layer = static_cast<int>(variant - 10) / 2;
    }
    return ModelPixelSource(PixelKind::Unlit, v);
}

std::string ModelVertexLitToon1PsSource(std::uint32_t variant) {
    if (variant >= 320) return {};
    ModelVariant v;
    v.Type = 1;
    v.AlphaTest = Take(variant, 2), v.Combination = Take(variant, 10), v.NormalMap = Take(variant, 2);
    v.SpecularGradation = Take(variant, 2), v.DiffuseGradation = Take(variant, 2);
    v.Shadow = static_cast<int>(variant);
    return ModelPixelSource(PixelKind::VertexLit, v);
}

std::string ModelVertexLitToon2PsSource(std::uint32_t variant) {
    if (variant >= 120) return {};
    ModelVariant v;
    v.Type = 2;
    v.AlphaTest = Take(variant, 2), v.Combination = Take(variant, 10), v.Sphere = Take(variant, 3);
    v.Shadow = static_cast<int>(variant);
    return ModelPixelSource(PixelKind::VertexLit, v);
}

std::string ModelVertexLitPsSource(std::uint32_t variant) {
    if (variant >= 400) return {};
    ModelVariant v;
    v.AlphaTest = Take(variant, 2), v.Combination = Take(variant, 10), v.NormalMap = Take(variant, 2);
    v.Layer = Take(variant, 5), v.Shadow = static_cast<int>(variant);
    return ModelPixelSource(PixelKind::VertexLit, v);
}

} // namespace Win32::D3D::Gl
