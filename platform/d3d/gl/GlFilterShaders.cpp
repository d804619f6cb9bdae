// The GLSL of the graph filters of both Direct3D back ends: one pixel shader per
// pass (texture 0 the pass source at the first texture coordinate, texture 1 the
// blend or extra graph at the second, texture 2 the noise). Direct3D 11 draws
// them through the rectangle copy with the pass's constants in constant buffer
// 3; Direct3D 9 draws a quad through its user-shader path with the constants in
// the float registers from c0. Each template is written once and given the
// constant source and coordinates of its interface (Head).
//
// The colour filters, the blur, the blend forms, the box down-scaling and the
// channel mix read whole texels (texelFetch at the texel under the coordinate)
// and repeat the software filters' integer arithmetic on 0..255 values, so that
// they land on the same bytes; only the soft-light blend (a power) and the
// colour constants of Mono (a product formed in float here, in double there)
// may differ by one. Bicubic, Lanczos3, SSAO and the float colour scale have no
// software twin and filter in float.
#include "platform/d3d/gl/GlShaderSources.h"

namespace Win32::D3D::Gl {

namespace {

// Constants, textures and the byte helpers every filter shares.
// Where the constants and the coordinates come from: constant buffer 3 and two-component
// coordinates on Direct3D 11; the float registers (PsF, declared by the program around the
// template) and four-component coordinates on Direct3D 9. The bodies read F, UV0 and UV1.
std::string Head(int api, int sets = 2) {
    // A body may read UV0 up to the set before the given count, no further. The input types must
    // agree with the outputs of the vertex stage or the program does not link, hence vec4 with .xy
    // on Direct3D 9 and vec2 on Direct3D 11.
    std::string text;
    if (api == 9) {
        text = "#define F PsF\n";
        for (int i = 0; i < sets; ++i) {
            const std::string n = std::to_string(i);
            text += "in vec4 v_TEXCOORD" + n + ";\n#define UV" + n + " v_TEXCOORD" + n + ".xy\n";
        }
    } else {
        // In std140 an array of vec4 has a stride of 16 bytes, so F[i] is the buffer's four-float
        // register i.
        text = "layout(std140) uniform PsCb3 { vec4 F[80]; };\n";
        for (int i = 0; i < sets; ++i) {
            const std::string n = std::to_string(i);
            text += "in vec2 v_TEXCOORD" + n + ";\n#define UV" + n + " v_TEXCOORD" + n + "\n";
        }
    }
    return text;
}

// The end of a template: its macros go, so that the text after it (the Direct3D 9 program's finish)
// keeps its own names.
std::string Tail(std::string text, int sets = 2) {
    // Empty text means that the variant does not exist. It must stay empty, or the lines added
    // below would make a refused variant look like a shader.
    if (text.empty()) return text;
    text += "#undef F\n";
    // The count must be the one given to Head; a smaller one would leave some UV macros defined in
    // the text that follows.
    for (int i = 0; i < sets; ++i) text += "#undef UV" + std::to_string(i) + "\n";
    return text;
}

const char* const CommonHelpers =
    "uniform sampler2D t0;\n"
    "uniform sampler2D t1;\n"
    "out vec4 o_TARGET0;\n"
    "float K(int i) { return F[i >> 2][i & 3]; }\n"
    "ivec4 Bytes(vec4 c) { return ivec4(floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5)); }\n"
    "ivec2 TexelAt(sampler2D t, vec2 uv) {\n"
    "    ivec2 size = textureSize(t, 0);\n"
    "    return clamp(ivec2(floor(uv * vec2(size))), ivec2(0), size - 1);\n"
    "}\n"
    "ivec4 Fetch(sampler2D t, ivec2 p) { return Bytes(texelFetch(t, clamp(p, ivec2(0), textureSize(t, 0) - "
    "1), 0)); }\n"
    "ivec4 Read(sampler2D t, vec2 uv) { return Fetch(t, TexelAt(t, uv)); }\n"
    "void Write(ivec4 c) { o_TARGET0 = vec4(clamp(c, 0, 255)) / 255.0; }\n"
    "int Div(int a, int b) { return a >= 0 ? a / b : -((-a) / b); }\n"
    "int Pre(int c, int a) { return c * a / 255; }\n"
    "int Unpre(int c, int a) { return a == 0 ? 0 : min(255, 255 * c / a); }\n"
    "ivec3 ReadColour(ivec4 s, bool p) {\n"
    "    return p ? ivec3(Unpre(s.r, s.a), Unpre(s.g, s.a), Unpre(s.b, s.a)) : s.rgb;\n"
    "}\n"
    "ivec4 WriteColour(ivec3 c, int a, bool p) {\n"
    "    return p ? ivec4(Pre(c.r, a), Pre(c.g, a), Pre(c.b, a), a) : ivec4(c, a);\n"
    "}\n"
    "int Lum(ivec3 c) { return 1224 * c.r + 2404 * c.g + 466 * c.b; }\n"
    // A 0..1 colour of four constants as bytes, truncated, premultiplied when asked.
    "ivec4 ConstantColour(int first, bool p) {\n"
    "    ivec4 c = clamp(ivec4(K(first) * 255.0, K(first + 1) * 255.0, K(first + 2) * 255.0, K(first + 3) * "
    "255.0), 0, 255);\n"
    "    return p ? ivec4(Pre(c.r, c.a), Pre(c.g, c.a), Pre(c.b, c.a), c.a) : c;\n"
    "}\n";

std::string Common(int api) {
    // Head is called with its default of two sets, which is also Tail's default; the two have to
    // change together.
    return Head(api) + CommonHelpers;
}

// The flag becomes a GLSL constant, so the choice is made when the shader is compiled and each
// variant is a program of its own. The text must come before the body that uses the name.
std::string WithFlag(const char* name, bool value) {
    return std::string("const bool ") + name + (value ? " = true;\n" : " = false;\n");
}

std::string WithInt(const char* name, int value) {
    return std::string("const int ") + name + " = " + std::to_string(value) + ";\n";
}

// The hue colour and the saturation and lightness steps of the HSB filters.
const char* const HueHelpers = "int Saturate(int c, int s) { return c + (((128 - c) * (256 - s)) >> 8); }\n"
                               "int Lighten(int c, int l) {\n"
                               "    if (l <= 128) return (2 * l * c) >> 8;\n"
                               "    return (c + (((255 - c) * (l - 128) * 2) >> 8)) & 255;\n"
                               "}\n";

} // namespace

static std::string FilterMonoText(int api, std::uint32_t variant) {
    // Each template answers a variant number it does not know with empty text.
    if (variant != 0) return {};
    // Weights and offsets are 12-bit fixed point. With weights 0.25, 0.5 and 0.25, the pixel (100,
    // 200, 40) sums to 552960, which is 135 after the shift. The offset colour from K(4) is added
    // before the shift, so its fraction counts too. Alpha passes through.
    return Common(api) +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    int y = int(K(0) * 4096.0) * s.r + int(K(1) * 4096.0) * s.g + int(K(2) * 4096.0) * s.b;\n"
           "    ivec3 k = ivec3(K(4) * 255.0 * 4096.0, K(5) * 255.0 * 4096.0, K(6) * 255.0 * 4096.0);\n"
           "    Write(ivec4(clamp((ivec3(y) + k) >> 12, 0, 255), s.a));\n"
           "}\n";
}

static std::string FilterGaussText(int api, std::uint32_t variant) {
    if (variant > 2) return {};
    // Direct3D 11: weights from 0, the offsets as pairs from 16, the rectangle from 48; Direct3D 9: the
    // texture size in c0, weights from c1, the offsets one to a register from c5, the rectangle in c21.
    const bool d3d9 = api == 9;
    // COUNT is 4, 8 or 16. Weight 0 belongs to the centre and weight k to the four texels at
    // distances 2k-1 and 2k on both sides, so COUNT 4 reaches 6 texels each way. Halving the sum
    // makes each weight count for the mean of its pairs: a flat colour is kept when weight 0 plus
    // twice the others is 1. Only the x of offset 1 is read, to tell a horizontal pass from a
    // vertical one. The rectangle's bounds are inclusive, and texels beyond them repeat its edge.
    return Common(api) + WithInt("COUNT", 4 << variant) + WithInt("KW", d3d9 ? 4 : 0) +
           WithInt("KDIR", d3d9 ? 24 : 18) + WithInt("KR", d3d9 ? 84 : 48) +
           "ivec4 At(ivec2 p) {\n"
           "    return Fetch(t0, clamp(p, ivec2(int(K(KR)), int(K(KR + 1))), ivec2(int(K(KR + 2)), int(K(KR "
           "+ "
           "3)))));\n"
           "}\n"
           "void main() {\n"

           "    ivec2 p = TexelAt(t0, UV0);\n"
           "    ivec2 d = K(KDIR) != 0.0 ? ivec2(1, 0) : ivec2(0, 1);\n"
           "    ivec4 sum = ivec4(0);\n"
           "    for (int k = 1; k < COUNT; ++k) {\n"
           "        int w = int(K(KW + k) * 65536.0);\n"
           "        sum += w * (At(p - d * (2 * k - 1)) + At(p - d * (2 * k)) + At(p + d * (2 * k - 1)) +\n"
           "                    At(p + d * (2 * k)));\n"
           "    }\n"
           "    Write(((sum >> 1) + int(K(KW) * 65536.0) * At(p)) >> 16);\n"
           "}\n";
}

static std::string FilterDownScaleText(int api, std::uint32_t variant) {
    if (variant > 2) return {};
    const int scale = 2 << variant;
    // The box has S x S texels and SHIFT is the base-2 logarithm of that count: 2, 4 or 6 for S of
    // 2, 4 or 8. Both must change together. At scale 2, output pixel 2 has its centre at 5.0, so
    // the origin is floor(5 - 1 + 0.5) = 4 and texels 4 and 5 are summed. The shift truncates: 10
    // + 11 + 12 + 14 = 47 gives 11.
    return Common(api) + WithInt("S", scale) + WithInt("SHIFT", 2 + 2 * static_cast<int>(variant)) +
           "void main() {\n"
           "    vec2 centre = UV0 * vec2(textureSize(t0, 0));\n"
           "    ivec2 origin = ivec2(floor(centre - vec2(float(S) * 0.5) + 0.5));\n"
           "    ivec4 sum = ivec4(0);\n"
           "    for (int j = 0; j < S; ++j)\n"
           "        for (int i = 0; i < S; ++i) sum += Fetch(t0, origin + ivec2(i, j));\n"
           "    Write(sum >> SHIFT);\n"
           "}\n";
}

static std::string FilterBrightClipText(int api, std::uint32_t variant) {
    if (variant > 7) return {};
    // Bit 0 means premultiplied pixels, bit 1 a fill colour, bit 2 clipping above the limit
    // instead of below it. The limit has the scale of Lum: 0.5 becomes 522240, which lies between
    // grey 127 (519938) and grey 128 (524032). A pixel exactly at the limit is kept in both
    // directions. The fill colour is read from K(8), that is F[2].
    return Common(api) + WithFlag("P", (variant & 1) != 0) + WithFlag("FILL", (variant & 2) != 0) +
           WithFlag("GREATER", (variant & 4) != 0) +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    int limit = int(K(0) * 255.0 * 4096.0);\n"
           "    int y = Lum(ReadColour(s, P));\n"
           "    bool clipped = GREATER ? y > limit : y < limit;\n"
           "    if (!clipped) { Write(s); return; }\n"
           // Without a fill colour a clipped pixel keeps what the output held.
           "    if (!FILL) discard;\n"
           "    Write(ConstantColour(8, P));\n"
           "}\n";
}

static std::string FilterBrightnessScaleText(int api, std::uint32_t variant) {
    if (variant > 1) return {};
    // The pixel is split into a pure hue, a saturation of 0 to 256 and a lightness; only the
    // lightness is changed, then the colour is rebuilt. 1044480 is 255 * 4096, so k stretches the
    // range above lo to 0..255 in 12-bit fixed point. With K(0) = 0.2 and K(1) = 2, lo is 51, k is
    // 1044480 / 128 = 8160, and lightness 115 becomes 127. The max with 1 prevents a division by
    // zero for a large K(1). A grey has saturation 0, which Saturate turns into 128 in each
    // channel, so it stays grey.
    return Common(api) + WithFlag("P", variant != 0) + HueHelpers +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    ivec3 c = ReadColour(s, P);\n"
           "    int lo = int(floor(K(0) * 255.0 + 0.5));\n"
           "    int k = 1044480 / max(int(floor(255.0 / K(1) + 0.5)), 1);\n"
           "    int r = c.r, g = c.g, b = c.b;\n"
           "    int mx = max(r, max(g, b)), mn = min(r, min(g, b));\n"
           "    int l = (mx + mn) >> 1;\n"
           "    int hr = 0, hg = 0, hb = 0, sat = 0;\n"
           "    if (mx != mn) {\n"
           "        int range = mx - mn;\n"
           "        sat = (range << 8) / (l > 128 ? 512 - mx - mn : mx + mn);\n"
           "        int db = ((mx - b) << 8) / range, dg = ((mx - g) << 8) / range, dr = ((mx - r) << 8) / "
           "range;\n"
           "        if (r == mx) { hr = 255; if (db > dg) hg = db - dg; else hb = dg - db; }\n"
           "        else if (g == mx) { hg = 255; if (dr > db) hb = dr - db; else hr = db - dr; }\n"
           "        else { hb = 255; if (dg > dr) hr = dg - dr; else hg = dr - dg; }\n"
           "    }\n"
           "    int lightness = clamp(((l - lo) * k) >> 12, 0, 255);\n"
           "    ivec3 o = ivec3(Lighten(Saturate(hr, sat), lightness), Lighten(Saturate(hg, sat), "
           "lightness),\n"
           "                    Lighten(Saturate(hb, sat), lightness));\n"
           "    Write(WriteColour(o, s.a, P));\n"
           "}\n";
}

// Direct3D 11 uses forms 2 (hue lock, type 1) and 3 (the base shader, any other type); each does
// the whole filter in one pass. Direct3D 9 runs type 0 in two passes: form 0 (pass 0) does the whole
// change, since a work graph of bytes cannot hold the hue at its full precision, and form 1 (pass 1)
// writes it out; form 2 is the hue lock.
static std::string FilterHsbText(int api, std::uint32_t variant) {
    if (api == 9 && variant < 6) {
        // The first pass has already written the finished pixel, so this one copies the bytes as
        // stored, whatever the premultiplied bit says.
        if (variant / 2 == 1) return Common(api) + "void main() { Write(Read(t0, UV0)); }\n";
        // Variants 0 and 1 become 6 and 7, the base shader; adding an even number keeps the
        // premultiplied bit.
        if (variant / 2 == 0) variant += 6;
    }
    // On Direct3D 11 the variants 0 to 3 are refused here; on Direct3D 9 they were dealt with
    // above.
    if (variant < 4 || variant > 7) return {};
    const bool hueLock = variant / 2 == 2;
    // The hue circle has 1536 steps, 256 for each sixth, so K(0) = 1.0 turns by 60 degrees. K(2)
    // first moves the colour towards white or black: 0.5 takes 100 to 177, -0.5 to 50. The pixel
    // (200, 100, 50) has hue 86, whose pure colour is (255, 86, 0). With the hue lock K(0) is the
    // hue itself; otherwise it is added to the pixel's own, and the single wrap is enough for
    // steps from -1536 to 1536. K(1) = -1 removes all saturation and 0 keeps it.
    return Common(api) + WithFlag("P", (variant & 1) != 0) + WithFlag("HLOCK", hueLock) + HueHelpers +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    ivec3 c = ReadColour(s, P);\n"
           "    int hueStep = int(K(0) * 256.0);\n"
           "    int gain = int(K(1) * 256.0);\n"
           "    int v = clamp(int(K(2) * 256.0), -256, 256);\n"
           "    c = v > 0 ? c + (((255 - c) * v) >> 8) : (c * (v + 256)) >> 8;\n"
           "    int r = c.r, g = c.g, b = c.b;\n"
           "    int mx = max(r, max(g, b)), mn = min(r, min(g, b));\n"
           "    int l = (mx + mn) >> 1;\n"
           "    int s8 = mx == mn ? 0 : ((mx - mn) << 8) / (l > 128 ? 512 - mx - mn : mx + mn);\n"
           "    int h = hueStep >= 1536 ? hueStep - 1536 : hueStep;\n"
           "    if (!HLOCK) {\n"
           "        int own = 0;\n"
           "        if (mx != mn) {\n"
           "            int range = mx - mn;\n"
           "            int db = ((mx - b) << 8) / range, dg = ((mx - g) << 8) / range, dr = ((mx - r) << 8) "
           "/ range;\n"
           "            if (r == mx) own = db - dg;\n"
           "            else if (g == mx) own = dr - db + 512;\n"
           "            else own = dg - dr + 1024;\n"
           "            if (own < 0) own += 1536;\n"
           "        }\n"
           "        h = own + hueStep;\n"
           "        if (h < 0) h += 1536; else if (h >= 1536) h -= 1536;\n"
           "    }\n"
           "    int t = h & 255;\n"
           "    ivec3 hc;\n"
           "    if (h < 256) hc = ivec3(255, t, 0);\n"
           "    else if (h < 512) hc = ivec3(255 - t, 255, 0);\n"
           "    else if (h < 768) hc = ivec3(0, 255, t);\n"
           "    else if (h < 1024) hc = ivec3(0, 255 - t, 255);\n"
           "    else if (h < 1280) hc = ivec3(t, 0, 255);\n"
           "    else hc = ivec3(255, 0, 255 - t);\n"
           "    int sat2 = min(((gain + 256) * s8) >> 8, 256);\n"
           "    ivec3 o = ivec3(Lighten(Saturate(hc.r, sat2), l), Lighten(Saturate(hc.g, sat2), l),\n"
           "                    Lighten(Saturate(hc.b, sat2), l));\n"
           "    Write(WriteColour(o, s.a, P));\n"
           "}\n";
}

static std::string FilterInvertText(int api, std::uint32_t variant) {
    if (variant > 1) return {};
    // The inversion has to work on the plain colour: a premultiplied 50 at alpha 128 is read as
    // 99, inverted to 156 and stored as 78. Inverting the stored 50 would give 205, more than its
    // alpha allows.
    return Common(api) + WithFlag("P", variant != 0) +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    Write(WriteColour(ivec3(255) - ReadColour(s, P), s.a, P));\n"
           "}\n";
}

static std::string FilterLevelText(int api, std::uint32_t variant) {
    if (variant > 1) return {};
    // K(0) and K(4) bound the input, K(2) and K(3) the output. The scaled input picks a texel in
    // row 0 of texture 1, whose red is the curve. With input bytes 51 to 204, the value 128 gives
    // 77 * 256 / 153 = 128. An input range of zero or less becomes a threshold: values above the
    // minimum take entry 255, the others entry 0. An output maximum below the minimum reverses the
    // result.
    return Common(api) + WithFlag("P", variant != 0) +
           // k: the input minimum and range, the output minimum and range, in bytes.
           "int Curve(int c, ivec4 k) {\n"
           "    int i = k.y > 0 ? Div((c - k.x) * 256, k.y) : (c > k.x ? 256 : -1);\n"
           "    int g = Fetch(t1, ivec2(clamp(i, 0, 255), 0)).r;\n"
           "    return (g * k.w + k.z * 256) >> 8;\n"
           "}\n"
           "void main() {\n"
           "    int lo = int(K(0) * 255.0), outLo = int(K(2) * 255.0);\n"
           "    ivec4 k = ivec4(lo, int(K(4) * 255.0) - lo, outLo, int(K(3) * 255.0) - outLo);\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    ivec3 c = ReadColour(s, P);\n"
           "    Write(WriteColour(ivec3(Curve(c.r, k), Curve(c.g, k), Curve(c.b, k)), s.a, P));\n"
           "}\n";
}

static std::string FilterTwoColorText(int api, std::uint32_t variant) {
    if (variant > 1) return {};
    // The limit is rounded to a byte before it is scaled. At 0.5 it is 128 * 4096 = 524288, so
    // grey 128 with a Lum of 524032 still takes the first colour and grey 129 the second. The
    // pixel's alpha is replaced by that of the chosen colour.
    return Common(api) + WithFlag("P", variant != 0) +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    int limit = int(floor(K(3) * 255.0 + 0.5)) * 4096;\n"
           "    Write(Lum(ReadColour(s, P)) < limit ? ConstantColour(4, P) : ConstantColour(8, P));\n"
           "}\n";
}

static std::string FilterGradientMapText(int api, std::uint32_t variant) {
    if (variant > 3) return {};
    // K(4) is the width of the gradient, K(5) its first texel and K(6) its row in texture 1, so
    // one texture can hold several. With a width of 128, brightness 200 reads entry 100. The min
    // keeps the index inside this gradient. The result takes the alpha of the entry, not of the
    // pixel.
    return Common(api) + WithFlag("P", (variant & 1) != 0) + WithFlag("REV", (variant & 2) != 0) +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    int j = Lum(ReadColour(s, P)) >> 12;\n"
           "    int k = REV ? 255 - j : j;\n"
           "    int width = int(K(4));\n"
           "    int x = min((k * width) >> 8, width - 1);\n"
           "    ivec4 e = Fetch(t1, ivec2(int(K(5)) + x, int(K(6))));\n"
           "    Write(WriteColour(e.rgb, e.a, P));\n"
           "}\n";
}

static std::string FilterReplacementText(int api, std::uint32_t variant) {
    if (variant > 1) return {};
    // The match is exact, byte for byte and alpha included. Premultiplied pixels are compared by
    // their plain colour, but an unmatched pixel is written back as stored, so the replacement is
    // premultiplied to be in the same form.
    return Common(api) + WithFlag("P", variant != 0) +
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    ivec4 want = ivec4(floor(vec4(K(0), K(1), K(2), K(3)) * 255.0 + 0.5));\n"
           "    ivec4 with = ivec4(floor(vec4(K(4), K(5), K(6), K(7)) * 255.0 + 0.5));\n"
           "    if (P) with = WriteColour(with.rgb, with.a, true);\n"
           "    bool match = P ? ReadColour(s, true) == want.rgb && s.a == want.a : s == want;\n"
           "    Write(match ? with : s);\n"
           "}\n";
}

static std::string FilterPremultipliedAlphaText(int api, std::uint32_t variant) {
    if (variant != 0) return {};
    // This divides by 256 where Pre divides by 255, so opaque white comes out as 254. Using Pre
    // here would change the bytes.
    return Common(api) + "void main() {\n"
                         "    ivec4 s = Read(t0, UV0);\n"
                         "    Write(ivec4((s.rgb * s.a) >> 8, s.a));\n"
                         "}\n";
}

static std::string FilterInterpolatedAlphaText(int api, std::uint32_t variant) {
    if (variant != 0) return {};
    // The colour is divided by its alpha: 100 at alpha 128 becomes 199. Alpha 0 gives black
    // instead of a division by zero, and a colour above its alpha is capped at 255.
    return Common(api) + "void main() {\n"
                         "    ivec4 s = Read(t0, UV0);\n"
                         "    ivec3 c = s.a == 0 ? ivec3(0) : min(ivec3(255), s.rgb * 255 / s.a);\n"
                         "    Write(ivec4(c, s.a));\n"
                         "}\n";
}

// Y in the source's blue, U and V in the UV graph's blue and green (or, without a UV graph, in the
// source's green and red); the right-half forms take the alpha from the right half of both.
static std::string FilterYuvToRgbText(int api, std::uint32_t variant) {
    if (variant > 3) return {};
    // The factors are 15-bit fixed point: 45940 is 1.402, 11272 is 0.344, 23396 is 0.714 and 58064
    // is 1.772. Clamp15 tests the range before it shifts, 8355840 being 255 * 32768. A luma of 128
    // with V 50 above its middle gives red 6491304 >> 15 = 198. K(0) and K(1) scale the coordinate
    // for the UV graph; K(2) and K(3) are the steps to the right halves, where alpha is computed
    // with the formula for red.
    return Common(api) + WithFlag("UV", (variant & 1) != 0) + WithFlag("RRA", (variant & 2) != 0) +
           "int Clamp15(int v) { return v < 0 ? 0 : (v > 8355840 ? 255 : v >> 15); }\n"
           "void main() {\n"
           "    ivec4 s = Read(t0, UV0);\n"
           "    vec2 uvAt = UV0 * vec2(K(0), K(1));\n"
           "    ivec4 q = UV ? Read(t1, uvAt) : ivec4(0, s.r, s.g, 0).gbra;\n"
           "    int u = (UV ? q.b : s.g) - 128, v = (UV ? q.g : s.r) - 128;\n"
           "    int luma = s.b * 32768;\n"
           "    int a = 255;\n"
           "    if (RRA) {\n"
           "        int alphaLuma = Read(t0, UV0 + vec2(K(2), 0.0)).b;\n"
           "        int alphaV = UV ? Read(t1, uvAt + vec2(K(3), 0.0)).g - 128 : 0;\n"
           "        a = Clamp15(alphaLuma * 32768 + alphaV * 45940);\n"
           "    }\n"
           "    Write(ivec4(Clamp15(luma + v * 45940), Clamp15(luma - u * 11272 - v * 23396),\n"
           "                Clamp15(luma + u * 58064), a));\n"
           "}\n";
}

namespace {

// The sample position of the resampling filters in source texels (texel centres at whole numbers),
// from a coordinate set that lies half a texel up and left of the output pixel's centre.
std::string ResamplingHead(int api, int sets) {
    std::string text = Head(api, sets) + "uniform sampler2D t0;\n"
                                         "out vec4 o_TARGET0;\n";
    // Texels stay floats here, without the rounding of Bytes. Taps beyond an edge repeat the edge
    // texel, so the loops need no test of their own.
    text += "vec4 At(ivec2 p) { return texelFetch(t0, clamp(p, ivec2(0), textureSize(t0, 0) - 1), 0); }\n";
    return text;
}

} // namespace

static std::string FilterBicubicText(int api, std::uint32_t variant) {
    if (variant != 0) return {};
    // Sixteen texels are weighted, from one before the base texel to two after it. Halfway between
    // two texels the weights are -0.0625, 0.5625, 0.5625 and -0.0625; they add up to 1 at any
    // position, so no division follows. At a whole position only the base texel counts. Negative
    // weights can overshoot, hence the clamp. The body reads UV5, so at least six sets must be
    // declared.
    return ResamplingHead(api, 8) +
           "float W(float x) {\n" // Catmull-Rom
           "    x = abs(x);\n"
           "    if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;\n"
           "    if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;\n"
           "    return 0.0;\n"
           "}\n"
           "void main() {\n"
           "    vec2 pos = UV5 * vec2(textureSize(t0, 0));\n"
           "    vec2 base = floor(pos);\n"
           "    vec2 f = pos - base;\n"
           "    vec4 sum = vec4(0.0);\n"
           "    for (int j = -1; j <= 2; ++j)\n"
           "        for (int i = -1; i <= 2; ++i)\n"
           "            sum += W(float(i) - f.x) * W(float(j) - f.y) * At(ivec2(base) + ivec2(i, j));\n"
           "    o_TARGET0 = clamp(sum, 0.0, 1.0);\n"
           "}\n";
}

static std::string FilterLanczos3Text(int api, std::uint32_t variant) {
    if (variant != 0) return {};
    // Six texels in each direction are weighted by a windowed sine. These weights do not add up to
    // exactly 1, so the sum is divided by their total; without that, flat areas would show a faint
    // pattern. The test near zero avoids 0 / 0 at the centre. The body reads UV2.
    return ResamplingHead(api, 6) + "float L(float x) {\n"
                                    "    x = abs(x);\n"
                                    "    if (x < 1e-5) return 1.0;\n"
                                    "    if (x >= 3.0) return 0.0;\n"
                                    "    float px = 3.14159265 * x;\n"
                                    "    return 3.0 * sin(px) * sin(px / 3.0) / (px * px);\n"
                                    "}\n"
                                    "void main() {\n"
                                    "    vec2 pos = UV2 * vec2(textureSize(t0, 0));\n"
                                    "    vec2 base = floor(pos);\n"
                                    "    vec2 f = pos - base;\n"
                                    "    vec4 sum = vec4(0.0);\n"
                                    "    float total = 0.0;\n"
                                    "    for (int j = -2; j <= 3; ++j)\n"
                                    "        for (int i = -2; i <= 3; ++i) {\n"
                                    "            float w = L(float(i) - f.x) * L(float(j) - f.y);\n"
                                    "            sum += w * At(ivec2(base) + ivec2(i, j));\n"
                                    "            total += w;\n"
                                    "        }\n"
                                    "    o_TARGET0 = clamp(sum / total, 0.0, 1.0);\n"
                                    "}\n";
}

// Pass 0: the occlusion of each pixel from the depth buffer (texture 1) by the sample kernel turned
// by the noise (texture 2), with the projection and its inverse; pass 1: a 4 x 4 blur of it; pass 2:
// the colour darkened towards the constant colour by the occlusion times the mix.
std::string FilterSsaoSource(std::uint32_t variant) {
    if (variant > 2) return {};
    // These shaders are for Direct3D 11 only and write their own declarations, because they need a
    // third texture. The kernel takes F[10] to F[73], which the 80 registers cover.
    std::string text = "layout(std140) uniform PsCb3 { vec4 F[80]; };\n"
                       "uniform sampler2D t0;\n"
                       "uniform sampler2D t1;\n"
                       "uniform sampler2D t2;\n"
                       "in vec2 v_TEXCOORD0;\n"
                       "in vec2 v_TEXCOORD1;\n"
                       "out vec4 o_TARGET0;\n";
    // F[2] to F[5] project and F[6] to F[9] undo it, each register a matrix column. ViewAt flips
    // y, since texture rows run downwards. The tiny vector added to the noise keeps normalize away
    // from zero length. Each of 64 samples within the radius F[0].x counts when the stored surface
    // is nearer by at least F[0].y; a surface four radii off in depth counts only a quarter.
    // Sixteen full hits with strength F[0].z = 2 give 16 / 64 * 2 = 0.5. A radius or strength of
    // zero or less means 1.
    if (variant == 0)
        return text + "mat4 M(int at) { return mat4(F[at], F[at + 1], F[at + 2], F[at + 3]); }\n"
                      "vec3 ViewAt(vec2 uv) {\n"
                      "    float z = texture(t1, uv).r;\n"
                      "    vec4 p = M(6) * vec4(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0, z, 1.0);\n"
                      "    return p.xyz / p.w;\n"
                      "}\n"
                      "void main() {\n"
                      "    vec3 origin = ViewAt(v_TEXCOORD1);\n"
                      "    vec2 noiseAt = v_TEXCOORD0 * vec2(F[1].z, F[1].w) / 4.0;\n"
                      "    vec3 turn = normalize(vec3(texture(t2, noiseAt).xy * 2.0 - 1.0, 0.0) + vec3(1e-4, "
                      "0.0, 0.0));\n"
                      "    float radius = F[0].x > 0.0 ? F[0].x : 1.0;\n"
                      "    float occluded = 0.0;\n"
                      "    for (int i = 0; i < 64; ++i) {\n"
                      "        vec3 k = F[10 + i].xyz;\n"
                      "        vec3 d = reflect(k, turn);\n"
                      "        vec3 at = origin + d * radius;\n"
                      "        vec4 clip = M(2) * vec4(at, 1.0);\n"
                      "        vec2 uv = vec2(clip.x / clip.w * 0.5 + 0.5, 0.5 - clip.y / clip.w * 0.5);\n"
                      "        float there = ViewAt(uv).z;\n"
                      "        float range = clamp(radius / max(abs(origin.z - there), 1e-4), 0.0, 1.0);\n"
                      "        occluded += there <= at.z - F[0].y ? range : 0.0;\n"
                      "    }\n"
                      "    float a = clamp(occluded / 64.0 * (F[0].z > 0.0 ? F[0].z : 1.0), 0.0, 1.0);\n"
                      "    o_TARGET0 = vec4(a, a, a, 1.0);\n"
                      "}\n";
    // The offsets run from -2 to 1, sixteen reads in all, so the sum is divided by 16. F[1].xy
    // must hold the texture size, from which the step of one texel is made.
    if (variant == 1)
        return text + "void main() {\n"
                      "    vec2 texel = 1.0 / vec2(F[1].x, F[1].y);\n"
                      "    float sum = 0.0;\n"
                      "    for (int j = -2; j < 2; ++j)\n"
                      "        for (int i = -2; i < 2; ++i) sum += texture(t0, v_TEXCOORD0 + vec2(i, j) * "
                      "texel).r;\n"
                      "    float a = sum / 16.0;\n"
                      "    o_TARGET0 = vec4(a, a, a, 1.0);\n"
                      "}\n";
    // The registers mean something else in this pass: F[0].rgb is the colour to darken towards and
    // F[1].x the mix. An occlusion of 0.5 with a mix of 0.8 moves the picture 40 percent of the
    // way. Alpha comes from the picture.
    return text + "void main() {\n"
                  "    float a = texture(t0, v_TEXCOORD0).r * F[1].x;\n"
                  "    vec4 c = texture(t1, v_TEXCOORD1);\n"
                  "    o_TARGET0 = vec4(mix(c.rgb, F[0].rgb, clamp(a, 0.0, 1.0)), c.a);\n"
                  "}\n";
}

std::string FilterFloatColorScaleSource(std::uint32_t variant) {
    if (variant != 0) return {};
    // Scale and offset apply to alpha as well. The shader does not clamp, so values outside 0..1
    // reach a target whose format can hold them.
    return "layout(std140) uniform PsCb3 { vec4 F[80]; };\n"
           "uniform sampler2D t0;\n"
           "in vec2 v_TEXCOORD0;\n"
           "out vec4 o_TARGET0;\n"
           "void main() { o_TARGET0 = texture(t0, v_TEXCOORD0) * F[0] + F[1]; }\n";
}

static std::string FilterBlendText(int api, std::uint32_t variant) {
    // Kind 1 has no shader in either half, which rules out variants 1 and 18.
    if (variant > 33 || variant == 1 || variant == 18) return {};
    // The upper half repeats the kinds for premultiplied pixels: variant 19 is kind 2 again.
    const int kind = static_cast<int>(variant >= 17 ? variant - 17 : variant);
    // Kinds 0 to 13 blend towards Value by the blend alpha times the ratio K(0), in 16-bit fixed
    // point, and keep the source alpha. Multiply (kind 2) of 200 and 100 is 78; at ratio 0.5 and
    // alpha 255 the result is 139. Kinds 14 and 15 also combine the alphas and divide the colour
    // by the total, giving 0 when that is 0. Kind 16 changes only the alpha. Kinds 7 and 8 avoid a
    // zero divisor by the test for 255 and by b + 1.
    return Common(api) + WithFlag("P", variant >= 17) + WithInt("KIND", kind) +
           "int Value(int s, int b) {\n"
           "    if (KIND == 0) return b;\n"
           "    if (KIND == 2) return (b * s) >> 8;\n"
           "    if (KIND == 3) return max(s - b, 0);\n"
           "    if (KIND == 4) return min(s + b, 255);\n"
           "    if (KIND == 5) return 255 - (((255 - b) * (255 - s)) >> 8);\n"
           "    if (KIND == 6) return s < 128 ? (2 * b * s) >> 8 : min(255, ((2 * ((256 - b) * s + 256 * b)) "
           ">> 8) - 255);\n"
           "    if (KIND == 7) return b == 255 ? 255 : min(255, (s * 256) / (255 - b));\n"
           "    if (KIND == 8) return max(0, 255 + Div((s - 255) * 256, b + 1));\n"
           "    if (KIND == 9) return min(s, b);\n"
           "    if (KIND == 10) return max(s, b);\n"
           "    if (KIND == 11) {\n"
           "        float bf = float(b) / 255.0;\n"
           "        float e = b < 128 ? 2.0 * (1.0 - bf) : 0.5 / bf;\n"
           "        return clamp(int(255.0 * pow(float(s) / 255.0, e)), 0, 255);\n"
           "    }\n"
           "    if (KIND == 12) return b < 128 ? (2 * s * b) >> 8 : min(255, ((2 * ((256 - b) * s + 256 * "
           "b)) >> 8) - 255);\n"
           "    if (KIND == 13) return min(255, (2 * ((128 - b) * s + 128 * b)) >> 8);\n"
           "    return s;\n"
           "}\n"
           "void main() {\n"
           "    ivec4 sp = Read(t0, UV0), bp = Read(t1, UV1);\n"
           "    int r = int(K(0) * 256.0);\n"
           "    ivec3 s = ReadColour(sp, P), b = ReadColour(bp, P);\n"
           "    int sa = sp.a, ba = bp.a;\n"
           "    ivec3 o;\n"
           "    int oa = sa;\n"
           "    if (KIND == 14) {\n"
           "        int a = (ba * r) >> 8;\n"
           "        uint d = uint(sa * (256 - a) + a * 256);\n"
           "        oa = int(d >> 8u);\n"
           "        for (int c = 0; c < 3; ++c)\n"
           "            o[c] = d == 0u ? 0 : int(uint(s[c] * sa * (256 - a) + b[c] * a * 256) / d);\n"
           "    } else if (KIND == 15) {\n"
           "        int a = (ba * r) >> 8;\n"
           "        int total = (sa * (256 - a) + a * 256) >> 8;\n"
           "        oa = total;\n"
           "        for (int c = 0; c < 3; ++c) o[c] = total == 0 ? 0 : min(255, (s[c] * sa + b[c] * a) / "
           "total);\n"
           "    } else if (KIND == 16) {\n"
           "        o = s;\n"
           "        oa = (sa * 65536 + (((ba * sa) >> 8) - sa) * r * 255) >> 16;\n"
           "    } else {\n"
           "        int m = ba * r;\n"
           "        for (int c = 0; c < 3; ++c) o[c] = (s[c] * 65536 + (Value(s[c], b[c]) - s[c]) * m) >> "
           "16;\n"
           "    }\n"
           "    Write(WriteColour(o, oa, P));\n"
           "}\n";
}

namespace {

// The channel mixes: each output channel a byte of the source (selectors 0-3) or of the blend graph
// (4-7); any other selector gives 0.
std::string RgbaMix(int api, const std::string& selectors) {
    // The selectors are GLSL text put into the body, either literal numbers or an expression on a
    // register. Selector 5 takes the green of the blend graph. Bytes are moved as stored, with no
    // premultiplying or its reverse.
    return Common(api) +
           "int Pick(int at, ivec4 s, ivec4 b) { return at < 0 || at > 7 ? 0 : (at < 4 ? s[at] : b[at - 4]); "
           "}\n"
           "void main() {\n"
           "    ivec4 sel = " +
           selectors +
           ";\n"
           "    ivec4 s = Read(t0, UV0), b = Read(t1, UV1);\n"
           "    Write(ivec4(Pick(sel.x, s, b), Pick(sel.y, s, b), Pick(sel.z, s, b), Pick(sel.w, s, b)));\n"
           "}\n";
}

std::string SelectorsOf(std::uint32_t variant, int alphaOffset) {
    // Bits 1-2 choose alpha, 3-4 blue, 5-6 green and 7-8 red; bit 0 is not read, so 54 and 55 give
    // the same text. Variant 54 is 32 + 16 + 6, which makes ivec4(0, 1, 2, 3), the unchanged
    // pixel.
    const std::uint32_t a = (variant >> 1) & 3, b = (variant >> 3) & 3, g = (variant >> 5) & 3,
                        r = (variant >> 7) & 3;
    return "ivec4(" + std::to_string(r) + ", " + std::to_string(g) + ", " + std::to_string(b) + ", " +
           std::to_string(static_cast<int>(a) + alphaOffset) + ")";
}

} // namespace

static std::string RgbaMixText(int api, std::uint32_t variant) {
    if (variant >= 512) return {};
    return RgbaMix(api, SelectorsOf(variant, 0));
}

static std::string RgbaMixBlendAlphaText(int api, std::uint32_t variant) {
    if (variant >= 512) return {};
    // The offset of 4 moves only the alpha selector to the blend graph: variant 54 gives ivec4(0,
    // 1, 2, 7).
    return RgbaMix(api, SelectorsOf(variant, 4));
}

// The floor takes the added half off again: 3.5 gives 3, and a small float error cannot slip to
// the neighbouring selector. Both variants give the same text, since the choice is in the
// constants.
static std::string RgbaMixBaseText(int api, std::uint32_t variant) {
    if (variant > 1) return {};
    // The selectors arrive as floats, each plus 0.5: in c0 on Direct3D 11, in c1 (after the blend
    // ratio) on Direct3D 9.
    return RgbaMix(api, api == 9 ? "ivec4(floor(F[1]))" : "ivec4(floor(F[0]))");
}

// ---- The two interfaces ----

std::string FilterMonoSource(std::uint32_t variant) {
    return FilterMonoText(11, variant);
}
// The Direct3D 9 functions pass their text through Tail because more program text follows it; the
// Direct3D 11 ones return the template as it is, macros included.
std::string FilterMono9Source(std::uint32_t variant) {
    return Tail(FilterMonoText(9, variant));
}
std::string FilterGaussSource(std::uint32_t variant) {
    return FilterGaussText(11, variant);
}
std::string FilterGauss9Source(std::uint32_t variant) {
    return Tail(FilterGaussText(9, variant));
}
std::string FilterDownScaleSource(std::uint32_t variant) {
    return FilterDownScaleText(11, variant);
}
std::string FilterDownScale9Source(std::uint32_t variant) {
    return Tail(FilterDownScaleText(9, variant));
}
std::string FilterBrightClipSource(std::uint32_t variant) {
    return FilterBrightClipText(11, variant);
}
std::string FilterBrightClip9Source(std::uint32_t variant) {
    return Tail(FilterBrightClipText(9, variant));
}
std::string FilterBrightnessScaleSource(std::uint32_t variant) {
    return FilterBrightnessScaleText(11, variant);
}
std::string FilterBrightnessScale9Source(std::uint32_t variant) {
    return Tail(FilterBrightnessScaleText(9, variant));
}
std::string FilterHsbSource(std::uint32_t variant) {
    return FilterHsbText(11, variant);
}
std::string FilterHsb9Source(std::uint32_t variant) {
    // Variants 0 to 3, the two passes of type 0, exist only through this function.
    return Tail(FilterHsbText(9, variant));
}
std::string FilterInvertSource(std::uint32_t variant) {
    return FilterInvertText(11, variant);
}
std::string FilterInvert9Source(std::uint32_t variant) {
    return Tail(FilterInvertText(9, variant));
}
std::string FilterLevelSource(std::uint32_t variant) {
    return FilterLevelText(11, variant);
}
std::string FilterLevel9Source(std::uint32_t variant) {
    return Tail(FilterLevelText(9, variant));
}
std::string FilterTwoColorSource(std::uint32_t variant) {
    return FilterTwoColorText(11, variant);
}
std::string FilterTwoColor9Source(std::uint32_t variant) {
    return Tail(FilterTwoColorText(9, variant));
}
std::string FilterGradientMapSource(std::uint32_t variant) {
    return FilterGradientMapText(11, variant);
}
std::string FilterGradientMap9Source(std::uint32_t variant) {
    return Tail(FilterGradientMapText(9, variant));
}
std::string FilterReplacementSource(std::uint32_t variant) {
    return FilterReplacementText(11, variant);
}
std::string FilterReplacement9Source(std::uint32_t variant) {
    return Tail(FilterReplacementText(9, variant));
}
std::string FilterPremultipliedAlphaSource(std::uint32_t variant) {
    return FilterPremultipliedAlphaText(11, variant);
}
std::string FilterPremultipliedAlpha9Source(std::uint32_t variant) {
    return Tail(FilterPremultipliedAlphaText(9, variant));
}
std::string FilterInterpolatedAlphaSource(std::uint32_t variant) {
    return FilterInterpolatedAlphaText(11, variant);
}
std::string FilterInterpolatedAlpha9Source(std::uint32_t variant) {
    return Tail(FilterInterpolatedAlphaText(9, variant));
}
std::string FilterYuvToRgbSource(std::uint32_t variant) {
    return FilterYuvToRgbText(11, variant);
}
std::string FilterYuvToRgb9Source(std::uint32_t variant) {
    return Tail(FilterYuvToRgbText(9, variant));
}
std::string FilterBicubicSource(std::uint32_t variant) {
    return FilterBicubicText(11, variant);
}
std::string FilterBicubic9Source(std::uint32_t variant) {
    // The 8 repeats the count given to ResamplingHead in the template, so that all its UV macros
    // are removed.
    return Tail(FilterBicubicText(9, variant), 8);
}
std::string FilterLanczos3Source(std::uint32_t variant) {
    return FilterLanczos3Text(11, variant);
}
std::string FilterLanczos39Source(std::uint32_t variant) {
    // Six sets here, as declared by the Lanczos template.
    return Tail(FilterLanczos3Text(9, variant), 6);
}
std::string FilterBlendSource(std::uint32_t variant) {
    return FilterBlendText(11, variant);
}
std::string FilterBlend9Source(std::uint32_t variant) {
    return Tail(FilterBlendText(9, variant));
}
std::string RgbaMixSource(std::uint32_t variant) {
    return RgbaMixText(11, variant);
}
std::string RgbaMix9Source(std::uint32_t variant) {
    return Tail(RgbaMixText(9, variant));
}
std::string RgbaMixBlendAlphaSource(std::uint32_t variant) {
    return RgbaMixBlendAlphaText(11, variant);
}
std::string RgbaMixBlendAlpha9Source(std::uint32_t variant) {
    return Tail(RgbaMixBlendAlphaText(9, variant));
}
std::string RgbaMixBaseSource(std::uint32_t variant) {
    return RgbaMixBaseText(11, variant);
}
std::string RgbaMixBase9Source(std::uint32_t variant) {
    return Tail(RgbaMixBaseText(9, variant));
}

} // namespace Win32::D3D::Gl
