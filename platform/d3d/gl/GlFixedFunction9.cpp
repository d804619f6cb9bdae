// The GLSL of Direct3D 9 programs, made from their keys: the fixed-function
// vertex stage (transform, vertex blending, per-vertex lighting with material
// sources, texture-coordinate generation and transforms, vertex fog), the
// fixed-function pixel stage (the texture stages with their arguments, the
// temporary register, specular add) and the finish that every pixel stage gets
// (fog, alpha test). Descriptor stages are the api-9 family templates with
// their main renamed, called from a main of ours.
//
// Lighting runs per vertex in camera space (the viewer at the origin looking
// along +z; without a local viewer the view vector is -z), with the enabled
// lights in index order, at most eight. Not drawn: indexed vertex blending
// (the weights blend world matrices 0..3 only), premodulation and bump mapping
// (those stages pass the current value on), user clip planes and point
// sprites.
//
// Pixel centres: Direct3D 9 samples pixels at integer screen coordinates, GL at
// half-integers, so every position moves half a pixel right and down before
// rasterisation (transformed positions get +0.5 before their conversion to clip
// space, the others are shifted in clip space by the viewport's size).
#include "platform/d3d/gl/GlFixedFunction9.h"

#include "platform/d3d/D3D9States.h"
#include "platform/d3d/gl/GlPrograms.h"

#include <string>

namespace Win32::D3D::Gl {

namespace {

using namespace States9;

// Every program text built here embeds this same block, so its std140 offsets are one layout
// shared by both stages; moving or resizing a member shifts all that follow it. The packed vectors
// are read as: FfViewport origin in xy and size in zw, FfFog start, end and density, FfLightRange
// range, spot exponent, constant and linear attenuation, FfLightCone quadratic attenuation, inner
// and outer cosine, FfPointSize size, minimum and maximum.
const char* const FixedBlockText =
    "layout(std140) uniform Zolk9Fixed {\n"
    "    mat4 FfWorldView[4];\n"
    "    mat4 FfNormal[4];\n"
    "    mat4 FfProjection;\n"
    "    mat4 FfTexture[8];\n"
    "    vec4 FfViewport;\n"
    "    vec4 FfDepth;\n"
    "    vec4 FfMatDiffuse, FfMatAmbient, FfMatSpecular, FfMatEmissive, FfMatPower;\n"
    "    vec4 FfAmbient;\n"
    "    vec4 FfLightPosition[8], FfLightDirection[8], FfLightDiffuse[8], FfLightSpecular[8];\n"
    "    vec4 FfLightAmbient[8], FfLightRange[8], FfLightCone[8];\n"
    "    vec4 FfFog, FfFogColour, FfTextureFactor;\n"
    "    vec4 FfStageConstant[8];\n"
    "    vec4 FfAlphaTest;\n"
    "    vec4 FfPointSize;\n"
    "};\n";

// Under std140 each element takes 16 bytes: VsF fills bytes 0 to 4095, VsI starts at 4096, VsB at
// 4352, and the block ends at 4608.
const char* const VertexConstantsText =
    "layout(std140) uniform Zolk9Vs { vec4 VsF[256]; ivec4 VsI[16]; ivec4 VsB[16]; };\n";
// Same packing as the vertex block with 224 float registers: PsI starts at byte 3584, PsB at 3840,
// and the block ends at 4096.
const char* const PixelConstantsText =
    "layout(std140) uniform Zolk9Ps { vec4 PsF[224]; ivec4 PsI[16]; ivec4 PsB[16]; };\n";

std::string N(int value) {
    return std::to_string(value);
}

// The macro is defined in both cases because the colour declarations name it; the empty definition
// leaves the default smooth interpolation. Vertex and pixel text must come from keys with the same
// Flat, so that the qualifiers of the two stages agree.
std::string ColourQualifier(const ProgramKey9& key) {
    return key.Flat ? "#define ZOLK_COLOR_QUALIFIER flat\n" : "#define ZOLK_COLOR_QUALIFIER\n";
}

// The fog factor of a distance, for the key's fog mode (1 no fog, 0 all fog colour).
std::string FogFunction(const ProgramKey9& key) {
    // Emitted into the vertex text for vertex fog and into the pixel text for table fog, so one
    // formula serves both. It reads FfFog and must therefore follow the uniform block.
    std::string text = "float FogFactor(float d) {\n";
    switch (key.FogMode) {
    // With a density of 0.1 a distance of 10 gives exp(-1), about 0.37; the squared mode below
    // squares the product d * density before negating it.
    case FogExp:
        text += "    return clamp(exp(-d * FfFog.z), 0.0, 1.0);\n";
        break;
    case FogExp2:
        text += "    return clamp(exp(-(d * FfFog.z) * (d * FfFog.z)), 0.0, 1.0);\n";
        break;
    default: // linear; start and end equal: fogged from the end on
        // With start 10 and end 50, a distance of 20 gives (50 - 20) / 40 = 0.75. The test for a
        // zero range keeps the division defined.
        text += "    float range = FfFog.y - FfFog.x;\n"
                "    if (range == 0.0) return d < FfFog.y ? 1.0 : 0.0;\n"
                "    return clamp((FfFog.y - d) / range, 0.0, 1.0);\n";
        break;
    }
    text += "}\n";
    return text;
}

// Texture-coordinate generation of one output (the vertex stage knows P, N and the inputs).
std::string CoordText(const ProgramKey9& key, int n) {
    // The emitted braces give each output its own scope, so tc, r and m can be declared again for
    // the next one. P and N must already hold their camera-space values when this text runs.
    const FixedCoord9& c = key.Coord[n];
    std::string text = "    {\n        vec4 tc;\n";
    switch (c.Generate) {
    case 1:
        text += "        tc = vec4(N, 1.0);\n";
        break;
    case 2:
        text += "        tc = vec4(P, 1.0);\n";
        break;
    case 3:
        text += "        tc = vec4(Reflection(), 1.0);\n";
        break;
    case 4:
        // Sphere mapping: r = (0, 0, 1) gives m = 4 and the centre (0.5, 0.5), r = (1, 0, 0) gives
        // m = 2.83 and x = 0.85. For r = (0, 0, -1) m is zero, and the centre is returned instead
        // of dividing by it.
        text += "        vec3 r = Reflection();\n"
                "        float m = 2.0 * sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0) * (r.z + 1.0));\n"
                "        tc = m > 0.0 ? vec4(r.x / m + 0.5, r.y / m + 0.5, 1.0, 0.0) : vec4(0.5, 0.5, 1.0, "
                "0.0);\n";
        break;
    default: {
        // Missing components: the first is 1, the others 0 (so that a 2D set's translation is the
        // matrix's third row).
        const std::string a = "a_TEXCOORD" + N(c.Set);
        // Indexed by the number of components in the set, with % standing for the attribute's
        // name. Set 3 with two components becomes vec4(a_TEXCOORD3.xy, 1.0, 0.0). Size 0 names no
        // attribute, which matches FixedVertexText not declaring one for it.
        static const char* const padded[5] = {"vec4(0.0)", "vec4(%.x, 1.0, 0.0, 0.0)", "vec4(%.xy, 1.0, 0.0)",
                                              "vec4(%.xyz, 1.0)", "%"};
        std::string form = padded[c.SetSize > 4 ? 4 : c.SetSize];
        // Ends because the attribute name put in holds no % itself; the xyz and xy forms need one
        // pass, the plain zero vector none.
        for (std::size_t at; (at = form.find('%')) != std::string::npos;) form.replace(at, 1, a);
        text += "        tc = " + form + ";\n";
        break;
    }
    }
    // A count of zero means no transform. Otherwise the full matrix is applied here whatever the
    // count, and StageText uses the count to pick the divisor of a projected lookup.
    if (c.TransformCount != 0) text += "        tc = FfTexture[" + N(n) + "] * tc;\n";
    text += "        v_TEXCOORD" + N(n) + " = tc;\n    }\n";
    return text;
}

// Emits one light's block, which adds to ambientSum, diffuseSum and specularSum. FixedVertexText
// has to declare these and V, and settle P and N, ahead of it.
std::string LightText(const ProgramKey9& key, int i) {
    const std::string I = "[" + N(i) + "]";
    std::string text = "    {\n        vec3 L;\n        float att = 1.0;\n";
    // L points from the vertex to the light, hence the negated direction. A directional light has
    // no distance, so att stays 1.
    if (key.LightTypes[i] == LightDirectional) {
        text += "        L = -FfLightDirection" + I + ".xyz;\n";
    } else {
        // Attenuation is 1 / (constant + linear * d + quadratic * d * d), and zero beyond the
        // range: with 1, 0 and 0.01 at distance 10 it is 1 / 2. A vertex exactly at the light gets
        // a fixed L, and a denominator of zero or less gives 1, so neither case divides by zero.
        text += "        vec3 toLight = FfLightPosition" + I +
                ".xyz - P;\n"
                "        float dist = length(toLight);\n"
                "        L = dist > 0.0 ? toLight / dist : vec3(0.0, 0.0, -1.0);\n"
                "        float denominator = FfLightRange" +
                I + ".z + FfLightRange" + I + ".w * dist + FfLightCone" + I +
                ".x * dist * dist;\n"
                "        att = dist > FfLightRange" +
                I + ".x ? 0.0 : denominator > 0.0 ? 1.0 / denominator : 1.0;\n";
        // rho is the cosine between the spot's axis and the ray to the vertex, so larger means
        // nearer the axis. With inner 0.9, outer 0.7, rho 0.8 and exponent 1 the light is halved.
        // Testing the outer cone first keeps the base of pow positive, and with equal cones the
        // division is not reached, since rho is then above both.
        if (key.LightTypes[i] == LightSpot)
            text += "        float rho = dot(FfLightDirection" + I +
                    ".xyz, -L);\n"
                    "        float inner = FfLightCone" +
                    I + ".y, outer = FfLightCone" + I +
                    ".z;\n"
                    "        if (rho <= outer) att = 0.0;\n"
                    "        else if (rho < inner) att *= pow((rho - outer) / (inner - outer), FfLightRange" +
                    I + ".y);\n";
    }
    // The ambient part is attenuated but not scaled by nl, so it also reaches faces turned away
    // from the light.
    text += "        ambientSum += att * FfLightAmbient" + I +
            ".rgb;\n"
            "        float nl = max(dot(N, L), 0.0);\n"
            "        diffuseSum += att * nl * FfLightDiffuse" +
            I + ".rgb;\n";
    // The highlight uses the half vector between viewer and light. A power of zero or less is
    // settled first as a full highlight, because pow of a zero base with such an exponent is
    // undefined in GLSL.
    if (key.SpecularLighting)
        text += "        float nh = max(dot(N, normalize(V + L)), 0.0);\n"
                "        float power = FfMatPower.x;\n"
                "        float highlight = power <= 0.0 ? 1.0 : nh > 0.0 ? pow(nh, power) : 0.0;\n"
                "        specularSum += att * highlight * FfLightSpecular" +
                I + ".rgb;\n";
    text += "    }\n";
    return text;
}

// The returned text names a variable of the emitted main: source 1 the vertex's diffuse, 2 its
// specular, any other value the material uniform passed in.
std::string MaterialColour(int source, const char* material) {
    return source == 1 ? "diffuseIn" : source == 2 ? "specularIn" : material;
}

// The pieces are order-sensitive: prologue first, then the macro, the uniform block, the
// attributes and outputs, the helper functions and last main. EmitPosition is not defined by the
// text added here, so the prologue has to supply it.
std::string FixedVertexText(const ProgramKey9& key) {
    std::string text = VertexPrologueText();
    text += ColourQualifier(key);
    text += FixedBlockText;
    text += "in vec4 a_POSITION0;\n";
    if (key.Normal) text += "in vec3 a_NORMAL0;\n";
    if (key.Diffuse) text += "in vec4 a_COLOR0;\n";
    if (key.Specular) text += "in vec4 a_COLOR1;\n";
    if (key.PointSize) text += "in float a_PSIZE0;\n";
    if (key.BlendMatrices > 1) text += "in vec4 a_BLENDWEIGHT0;\n";
    // Several outputs may read the same input set, so the sets are gathered first and each is
    // declared once; a second declaration would not compile. Generated coordinates and empty sets
    // need no attribute.
    bool setRead[8] = {};
    for (int n = 0; n < key.Coords; ++n)
        if (key.Coord[n].Generate == 0 && key.Coord[n].SetSize != 0) setRead[key.Coord[n].Set & 7] = true;
    for (int set = 0; set < 8; ++set)
        if (setRead[set]) text += "in vec4 a_TEXCOORD" + N(set) + ";\n";
    text += "ZOLK_COLOR_QUALIFIER out vec4 v_COLOR0;\n"
            "ZOLK_COLOR_QUALIFIER out vec4 v_COLOR1;\n";
    for (int n = 0; n < key.Coords; ++n) text += "out vec4 v_TEXCOORD" + N(n) + ";\n";
    // v_FOG carries a finished factor for vertex and specular-alpha fog but a raw depth for table
    // fog. FinishText makes the same distinction by key.Fog, so the two must change together.
    if (key.Fog != FogKind9::None) text += "out float v_FOG;\n";
    if (key.Fog == FogKind9::Vertex) text += FogFunction(key);
    // Globals rather than locals of main, because Eye() and Reflection() read them without
    // parameters.
    text += "vec3 P = vec3(0.0);\nvec3 N = vec3(0.0);\n";
    bool reflects = false;
    // Generate modes 3 and 4 are the two that call Reflection(), which itself needs Eye() even
    // when lighting is off.
    for (int n = 0; n < key.Coords; ++n) reflects = reflects || key.Coord[n].Generate >= 3;
    if (key.Lighting || reflects)
        text += key.LocalViewer
                    ? "vec3 Eye() { return length(P) > 0.0 ? -normalize(P) : vec3(0.0, 0.0, -1.0); }\n"
                    : "vec3 Eye() { return vec3(0.0, 0.0, -1.0); }\n";
    // Mirrors the vector to the viewer about N. The result has unit length only if N has.
    if (reflects) text += "vec3 Reflection() { vec3 e = Eye(); return 2.0 * dot(e, N) * N - e; }\n";
    text += "void main() {\n";
    // Vertices without colours get opaque white diffuse and zero specular, so the later text can
    // use both names without checking the key.
    text += key.Diffuse ? "    vec4 diffuseIn = a_COLOR0;\n" : "    vec4 diffuseIn = vec4(1.0);\n";
    text += key.Specular ? "    vec4 specularIn = a_COLOR1;\n" : "    vec4 specularIn = vec4(0.0);\n";
    text += "    float eyeDepth;\n";
    // Already transformed vertices hold screen coordinates, which are turned back into clip space.
    // In a 640 by 480 viewport at the origin, (319.5, 239.5) becomes (320, 240) after the half
    // pixel and then ndc (0, 0). Multiplying by w cancels the later perspective divide while
    // keeping perspective-correct interpolation. A reciprocal w that is not positive, or too small
    // to invert, counts as w = 1. There is no camera-space position, so w serves as the fog depth.
    if (key.Transformed) {
        text +=
            "    float rhw = a_POSITION0.w;\n"
            "    float w = rhw > 0.0 && !isinf(1.0 / rhw) ? 1.0 / rhw : 1.0;\n"
            "    vec2 screen = a_POSITION0.xy + 0.5 - FfViewport.xy;\n"
            "    vec2 ndc = vec2(screen.x / FfViewport.z * 2.0 - 1.0, 1.0 - screen.y / FfViewport.w * 2.0);\n"
            "    float z = (a_POSITION0.z - FfDepth.x) * FfDepth.z;\n"
            "    EmitPosition(vec4(ndc * w, z * w, w));\n"
            "    P = vec3(0.0);\n    N = vec3(0.0);\n"
            "    eyeDepth = w;\n";
    } else {
        text += "    vec4 local = vec4(a_POSITION0.xyz, 1.0);\n";
        // The vertex supplies one weight fewer than there are matrices, and the last is what
        // remains to 1: three matrices with weights 0.5 and 0.3 give the third 0.2. The weights
        // and matrix arrays have four elements, so BlendMatrices must not exceed 4.
        if (key.BlendMatrices > 1) {
            text += "    float weights[4];\n    float last = 1.0;\n";
            for (int i = 0; i + 1 < key.BlendMatrices; ++i)
                text += "    weights[" + N(i) + "] = a_BLENDWEIGHT0[" + N(i) + "];\n    last -= weights[" +
                        N(i) + "];\n";
            text += "    weights[" + N(key.BlendMatrices - 1) + "] = last;\n";
            text += "    P = vec3(0.0);\n    N = vec3(0.0);\n";
            for (int i = 0; i < key.BlendMatrices; ++i) {
                text += "    P += weights[" + N(i) + "] * (FfWorldView[" + N(i) + "] * local).xyz;\n";
                // Normals use the same weights but their own matrices. The blended sum is
                // generally not of unit length even if its parts are.
                if (key.Normal)
                    text += "    N += weights[" + N(i) + "] * (mat3(FfNormal[" + N(i) + "]) * a_NORMAL0);\n";
            }
        } else {
            text += "    P = (FfWorldView[0] * local).xyz;\n";
            text += key.Normal ? "    N = mat3(FfNormal[0]) * a_NORMAL0;\n" : "    N = vec3(0.0);\n";
        }
        // Done after blending, on the final normal. Without the flag, a scaling left in the normal
        // matrix also scales the diffuse term. The length test avoids normalising a zero vector.
        if (key.Normal && key.NormalizeNormals) text += "    if (length(N) > 0.0) N = normalize(N);\n";
        // Ndc spans 2 units over the viewport's width, so half a pixel is 1 / width, or 1 / 640
        // for a width of 640. It is multiplied by clip.w because the perspective divide comes
        // later, and y is subtracted because clip space points up while the screen points down.
        text += "    vec4 clip = FfProjection * vec4(P, 1.0);\n"
                "    clip.x += clip.w / FfViewport.z;\n"
                "    clip.y -= clip.w / FfViewport.w;\n"
                "    EmitPosition(clip);\n"
                "    eyeDepth = P.z;\n";
    }
    if (key.Lighting) {
        text += "    vec3 V = Eye();\n"
                "    vec3 ambientSum = vec3(0.0), diffuseSum = vec3(0.0), specularSum = vec3(0.0);\n";
        // The first zero type ends the list, so the key must hold its lights packed from slot 0;
        // one placed after a gap would not be emitted.
        for (int i = 0; i < 8 && key.LightTypes[i] != 0; ++i) text += LightText(key, i);
        // Light sums are multiplied by the material after all lights are added, with the global
        // ambient joining the lights' ambient. The result's alpha comes from the diffuse material
        // source alone; lights do not affect it.
        text += "    vec4 matDiffuse = " + MaterialColour(key.DiffuseSource, "FfMatDiffuse") + ";\n" +
                "    vec4 matAmbient = " + MaterialColour(key.AmbientSource, "FfMatAmbient") + ";\n" +
                "    vec4 matSpecular = " + MaterialColour(key.SpecularSource, "FfMatSpecular") + ";\n" +
                "    vec4 matEmissive = " + MaterialColour(key.EmissiveSource, "FfMatEmissive") + ";\n" +
                "    vec3 lit = matEmissive.rgb + matAmbient.rgb * (FfAmbient.rgb + ambientSum) + "
                "matDiffuse.rgb * "
                "diffuseSum;\n"
                "    v_COLOR0 = clamp(vec4(lit, matDiffuse.a), 0.0, 1.0);\n";
        // The vertex's specular alpha is passed on in both cases; lighting replaces just the
        // colour.
        text += key.SpecularLighting
                    ? "    v_COLOR1 = clamp(vec4(matSpecular.rgb * specularSum, specularIn.a), 0.0, 1.0);\n"
                    : "    v_COLOR1 = vec4(0.0, 0.0, 0.0, specularIn.a);\n";
    } else {
        text += "    v_COLOR0 = diffuseIn;\n    v_COLOR1 = specularIn;\n";
    }
    // Has to follow the position and normal code above, because generated coordinates read P and
    // N.
    for (int n = 0; n < key.Coords; ++n) text += CoordText(key, n);
    // Vertex fog evaluates the factor here and interpolates it, table fog interpolates the depth
    // and leaves the factor to each pixel, and specular-alpha fog takes the factor from the
    // vertex, or 1 (no fog) when it has no specular colour.
    switch (key.Fog) {
    case FogKind9::Vertex:
        text += key.RangeFog ? "    v_FOG = FogFactor(length(P));\n" : "    v_FOG = FogFactor(eyeDepth);\n";
        break;
    case FogKind9::Table:
        text += "    v_FOG = eyeDepth;\n";
        break;
    case FogKind9::SpecularAlpha:
        text += key.Specular ? "    v_FOG = a_COLOR1.a;\n" : "    v_FOG = 1.0;\n";
        break;
    case FogKind9::None:
        break;
    }
    text += key.PointSize ? "    gl_PointSize = clamp(a_PSIZE0, FfPointSize.y, FfPointSize.z);\n"
                          : "    gl_PointSize = clamp(FfPointSize.x, FfPointSize.y, FfPointSize.z);\n";
    text += "}\n";
    return text;
}

// ---- Pixel stage ----

// An argument of a stage: its source with the alpha replicated and then complemented as asked. A
// stage without a texture reads its texture as opaque white.
std::string ArgumentText(int stage, std::uint8_t argument) {
    // The low bits choose the source and the remaining flags wrap its text. Texture with both
    // flags becomes (vec4(1.0) - vec4(tex.a)); the brackets let the caller append .rgb or .a to
    // the whole expression.
    std::string source;
    switch (argument & ArgSelectMask) {
    case ArgDiffuse:
        source = "diffuse";
        break;
    case ArgCurrent:
        source = "current";
        break;
    case ArgTexture:
        source = "tex";
        break;
    case ArgTFactor:
        source = "FfTextureFactor";
        break;
    case ArgSpecular:
        source = "specular";
        break;
    case ArgTemp:
        source = "temp";
        break;
    case ArgConstant:
        source = "FfStageConstant[" + N(stage) + "]";
        break;
    default:
        source = "vec4(0.0)";
        break;
    }
    if (argument & ArgAlphaReplicate) source = "vec4(" + source + ".a)";
    if (argument & ArgComplement) source = "(vec4(1.0) - " + source + ")";
    return source;
}

// The result of an operation on the channels sw (".rgb" or ".a") of its arguments.
std::string OperationText(std::uint8_t op, const std::string& a0, const std::string& a1,
                          const std::string& a2, const std::string& sw) {
    // x, y and z are arguments 1, 2 and 0. The returned expression is not bracketed as a whole, so
    // it should be used as a complete initialiser, as StageText does.
    const std::string x = a1 + sw, y = a2 + sw, z = a0 + sw;
    switch (op) {
    case OpSelectArg1:
        return x;
    case OpSelectArg2:
        return y;
    case OpModulate:
        return x + " * " + y;
    case OpModulate2x:
        return x + " * " + y + " * 2.0";
    case OpModulate4x:
        return x + " * " + y + " * 4.0";
    case OpAdd:
        return x + " + " + y;
    case OpAddSigned:
        return x + " + " + y + " - 0.5";
    case OpAddSigned2x:
        return "(" + x + " + " + y + " - 0.5) * 2.0";
    case OpSubtract:
        return x + " - " + y;
    // Equals x + y - x * y, so 0.5 and 0.5 give 0.75 and inputs within 0..1 do not exceed 1.
    case OpAddSmooth:
        return x + " + " + y + " * (1.0 - " + x + ")";
    // mix returns its first operand at weight 0, so argument 2 is put first: an alpha of 1 selects
    // argument 1. The other blend operations and the lerp follow the same order.
    case OpBlendDiffuseAlpha:
        return "mix(" + y + ", " + x + ", diffuse.a)";
    case OpBlendTextureAlpha:
        return "mix(" + y + ", " + x + ", tex.a)";
    case OpBlendFactorAlpha:
        return "mix(" + y + ", " + x + ", FfTextureFactor.a)";
    // Argument 1 is added in full, as its colour is expected to be multiplied by the texture alpha
    // already; only argument 2 is scaled.
    case OpBlendTextureAlphaPm:
        return x + " + " + y + " * (1.0 - tex.a)";
    case OpBlendCurrentAlpha:
        return "mix(" + y + ", " + x + ", current.a)";
    // This and the next three operations use argument 1's alpha as a scalar beside the colour, so
    // they append .a themselves instead of sw.
    case OpModulateAlphaAddColor:
        return x + " + " + a1 + ".a * " + y;
    case OpModulateColorAddAlpha:
        return x + " * " + y + " + " + a1 + ".a";
    case OpModulateInvAlphaAddColor:
        return "(1.0 - " + a1 + ".a) * " + y + " + " + x;
    case OpModulateInvColorAddAlpha:
        return "(1.0 - " + x + ") * " + y + " + " + a1 + ".a";
    // The factor 4 comes from expanding both arguments from 0..1 to -1..1, a doubling on each
    // side: (0.5, 0.5, 1) with itself gives 4 * 0.25 = 1. The scalar is widened to vec3 for the
    // colour channels.
    case OpDotProduct3:
        return (sw == ".a" ? "" : "vec3") + std::string("(4.0 * dot(") + a1 + ".rgb - 0.5, " + a2 +
               ".rgb - 0.5))";
    case OpMultiplyAdd:
        return z + " + " + x + " * " + y;
    case OpLerp:
        return "mix(" + y + ", " + x + ", " + z + ")";
    default: // premodulation and bump mapping are not drawn: the stage passes the current value on
        return "current" + sw;
    }
}

// Errs towards true: arguments are checked even if the operation ignores them, which costs at most
// a needless lookup. A missed use would instead read white.
bool ReadsTexture(const FixedStage9& s) {
    auto reads = [](std::uint8_t a) { return (a & ArgSelectMask) == ArgTexture; };
    for (int i = 0; i < 3; ++i)
        if (reads(s.ColorArg[i]) || reads(s.AlphaArg[i])) return true;
    // These operations read tex.a by themselves, with no argument naming the texture.
    return s.ColorOp == OpBlendTextureAlpha || s.ColorOp == OpBlendTextureAlphaPm ||
           s.AlphaOp == OpBlendTextureAlpha || s.AlphaOp == OpBlendTextureAlphaPm;
}

std::string StageText(const ProgramKey9& key, int n) {
    const FixedStage9& s = key.Stage[n];
    std::string text = "    {\n";
    if (s.Texture != 0 && ReadsTexture(s)) {
        const FixedCoord9& c = key.Coord[n];
        std::string coord = "v_TEXCOORD" + N(n);
        // The divisor is the last component the transform produces: a count of 3 divides by [2].
        // Below 2 no component is left to divide, and a count of 0 would give index -1.
        if (c.Projected && c.TransformCount >= 2)
            coord = "(" + coord + " / " + coord + "[" + N(c.TransformCount - 1) + "])";
        // Texture kind 1 is the 2D sampler; the cube and volume kinds take three components. The
        // codes must agree with the samplers table in FixedPixelText.
        text +=
            "        vec4 tex = texture(t" + N(n) + ", " + coord + (s.Texture == 1 ? ".xy" : ".xyz") + ");\n";
    } else {
        text += "        vec4 tex = vec4(1.0);\n";
    }
    const std::string c0 = ArgumentText(n, s.ColorArg[0]), c1 = ArgumentText(n, s.ColorArg[1]),
                      c2 = ArgumentText(n, s.ColorArg[2]);
    const std::string a0 = ArgumentText(n, s.AlphaArg[0]), a1 = ArgumentText(n, s.AlphaArg[1]),
                      a2 = ArgumentText(n, s.AlphaArg[2]);
    // rgb and a are both computed into locals before the result is stored, so the alpha operation
    // still sees the previous stage's current value.
    text += "        vec3 rgb = " + OperationText(s.ColorOp, c0, c1, c2, ".rgb") + ";\n";
    // A dot product fills alpha as well and overrides the stage's alpha operation. Failing that, a
    // disabled or unset alpha operation keeps the current alpha.
    if (s.ColorOp == OpDotProduct3)
        text += "        float a = rgb.r;\n";
    else if (s.AlphaOp == OpDisable || s.AlphaOp == 0)
        text += "        float a = current.a;\n";
    else
        text += "        float a = " + OperationText(s.AlphaOp, a0, a1, a2, ".a") + ";\n";
    // Clamping after each stage means an overflow does not carry on: 0.8 + 0.8 reaches the next
    // stage as 1.0.
    text +=
        std::string("        ") + (s.ResultTemp ? "temp" : "current") + " = clamp(vec4(rgb, a), 0.0, 1.0);\n";
    text += "    }\n";
    return text;
}

// Fog and alpha test of the colour in o_TARGET0.
std::string FinishText(const ProgramKey9& key) {
    // The parameter hides the global output of the same name, so the function works on a copy and
    // main writes what it returns. Fog changes rgb and leaves alpha alone, so the alpha test sees
    // the stages' own alpha.
    std::string text;
    if (key.Fog == FogKind9::Table) text += FogFunction(key);
    text += "vec4 ZolkFinish(vec4 o_TARGET0) {\n";
    switch (key.Fog) {
    case FogKind9::Vertex:
    case FogKind9::SpecularAlpha:
        // A factor of 1 keeps the pixel and 0 gives the fog colour. The clamp is needed here
        // because v_FOG may come straight from a vertex attribute; FogFactor in the table case
        // clamps its own result.
        text += "    o_TARGET0.rgb = mix(FfFogColour.rgb, o_TARGET0.rgb, clamp(v_FOG, 0.0, 1.0));\n";
        break;
    case FogKind9::Table:
        text += "    o_TARGET0.rgb = mix(FfFogColour.rgb, o_TARGET0.rgb, FogFactor(v_FOG));\n";
        break;
    case FogKind9::None:
        break;
    }
    if (key.AlphaFunc != 0 && key.AlphaFunc != CmpAlways) {
        // Alpha is rounded to 0..255 so that equality compares whole numbers: 0.5 becomes
        // floor(128.0) = 128. The reference is expected on the same 0..255 scale.
        text += "    int value = int(floor(clamp(o_TARGET0.a, 0.0, 1.0) * 255.0 + 0.5));\n"
                "    int reference = int(FfAlphaTest.x);\n";
        // Indexed by the comparison code. Slot 0 is a placeholder, as the condition above excludes
        // it, and a code beyond the table lets the pixel pass.
        static const char* const tests[] = {"",
                                            "false",
                                            "value < reference",
                                            "value == reference",
                                            "value <= reference",
                                            "value > reference",
                                            "value != reference",
                                            "value >= reference"};
        text +=
            std::string("    if (!(") + (key.AlphaFunc < 8 ? tests[key.AlphaFunc] : "true") + ")) discard;\n";
    }
    text += "    return o_TARGET0;\n}\n";
    return text;
}

// Names, types and qualifiers have to mirror the outputs written by FixedVertexText, since the
// stages are matched by name.
std::string PixelInputs(const ProgramKey9& key, int coords) {
    std::string text = "ZOLK_COLOR_QUALIFIER in vec4 v_COLOR0;\nZOLK_COLOR_QUALIFIER in vec4 v_COLOR1;\n";
    for (int n = 0; n < coords; ++n) text += "in vec4 v_TEXCOORD" + N(n) + ";\n";
    if (key.Fog != FogKind9::None) text += "in float v_FOG;\n";
    return text;
}

std::string FixedPixelText(const ProgramKey9& key) {
    std::string text = "#version 330 core\n";
    text += ColourQualifier(key);
    text += FixedBlockText;
    text += PixelInputs(key, key.Coords);
    static const char* const samplers[4] = {"", "sampler2D", "samplerCube", "sampler3D"};
    // Declared for each bound texture even if StageText decides not to sample it, so a sampler
    // uniform may be inactive.
    for (int n = 0; n < key.Stages; ++n)
        if (key.Stage[n].Texture != 0)
            text += std::string("uniform ") + samplers[key.Stage[n].Texture & 3] + " t" + N(n) + ";\n";
    text += "out vec4 o_TARGET0;\n";
    text += FinishText(key);
    // The first stage sees the diffuse colour as its current value, and with no stages at all the
    // diffuse colour is the result.
    text += "void main() {\n"
            "    vec4 diffuse = v_COLOR0;\n"
            "    vec4 specular = v_COLOR1;\n"
            "    vec4 current = diffuse;\n"
            "    vec4 temp = vec4(0.0);\n";
    for (int n = 0; n < key.Stages; ++n) text += StageText(key, n);
    // Runs after the last stage and before the finish, so fog also covers the specular part. Alpha
    // is left as the stages made it.
    if (key.SpecularAdd) text += "    current.rgb = min(current.rgb + specular.rgb, 1.0);\n";
    text += "    o_TARGET0 = ZolkFinish(current);\n}\n";
    return text;
}

// A template's text with its main renamed, or empty without a template.
std::string TemplateBody(const std::uint8_t* bytes, ShaderStage stage) {
    // Each failed check returns an empty string, which the callers pass on as an empty program
    // text. The variant is checked against the family's count before Source is asked for it.
    const std::optional<ShaderDescriptor> d = ReadShaderDescriptor(bytes, ShaderDescriptorSize);
    if (!d || d->Api != 9 || d->Stage != stage) return {};
    const ShaderFamilyEntry* family = FindShaderFamily(9, stage, d->Family);
    if (family == nullptr || d->Variant >= family->Variants) return {};
    std::string body = family->Source(d->Variant);
    const std::size_t at = body.find("void main()");
    if (body.empty() || at == std::string::npos) return {};
    // 11 is the length of the searched text. Templates must spell their main exactly that way, or
    // they are rejected above.
    body.replace(at, 11, "void ZolkShaderMain()");
    // A pixel template's output becomes a variable, which the main of ours finishes into the output.
    if (stage == ShaderStage::Pixel) {
        // The declaration is replaced before the other uses; renaming first would make this search
        // fail. The loop ends because the new name does not contain the old one.
        const std::string output = "out vec4 o_TARGET0;";
        const std::size_t declared = body.find(output);
        if (declared == std::string::npos) return {};
        body.replace(declared, output.size(), "vec4 ZolkShaderTarget = vec4(0.0);");
        for (std::size_t use; (use = body.find("o_TARGET0")) != std::string::npos;)
            body.replace(use, 9, "ZolkShaderTarget");
    }
    return body;
}

} // namespace

// An empty result means the key names a descriptor whose template could not be used; the
// fixed-function path does not return one.
std::string VertexText9(const ProgramKey9& key) {
    if (!key.VertexDescriptor()) return FixedVertexText(key);
    const std::string body = TemplateBody(key.VertexShader, ShaderStage::Vertex);
    if (body.empty()) return {};
    std::string text = VertexPrologueText();
    text += ColourQualifier(key);
    text += FixedBlockText;
    text += VertexConstantsText;
    text += body;
    // The half-pixel shift comes after the template's main because gl_Position is written there.
    // The fixed-function text shifts before EmitPosition and needs no sign, while here the y shift
    // is multiplied by RasterSign.x to follow the orientation of the written position.
    text += "void main() {\n"
            "    ZolkShaderMain();\n"
            "    gl_Position.x += gl_Position.w / FfViewport.z;\n"
            "    gl_Position.y -= RasterSign.x * gl_Position.w / FfViewport.w;\n"
            "}\n";
    return text;
}

std::string PixelText9(const ProgramKey9& key) {
    if (!key.PixelDescriptor()) return FixedPixelText(key);
    const std::string body = TemplateBody(key.PixelShader, ShaderStage::Pixel);
    if (body.empty()) return {};
    std::string text = "#version 330 core\n";
    text += ColourQualifier(key);
    text += FixedBlockText;
    text += PixelConstantsText;
    // The fog input is declared here because FinishText reads it; other inputs are left to the
    // template's own text.
    if (key.Fog != FogKind9::None) text += "in float v_FOG;\n";
    text += body;
    // Declared after the body, whose own output was turned into ZolkShaderTarget, so the program
    // has a single o_TARGET0.
    text += "out vec4 o_TARGET0;\n";
    text += FinishText(key);
    text += "void main() {\n    ZolkShaderMain();\n    o_TARGET0 = ZolkFinish(ZolkShaderTarget);\n}\n";
    return text;
}

} // namespace Win32::D3D::Gl
