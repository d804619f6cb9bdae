// Pixels of the lit-3D families on the GL executor against a scalar model of the fixed-function
// lighting rules written here (directional, point and spot lights with attenuation, range and cone,
// ambient, diffuse and specular with power), per vertex (colours clamped at the vertices, then
// interpolated) and per pixel; the three fog formulas at known depths; the shadow-map comparison
// on a tiny map and the depth that the shadow draw writes; and the families compiling and linking.
#include "GlTestSupport.h"

#include "../../../Library/Main/Windows/D3D11PipelineTestSupport.h"

#include "platform/d3d/gl/GlPrograms.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <tuple>

namespace GlTest {
namespace {

constexpr UINT N = 16; // the target is N x N pixels over view-space x and y from -8 to 8

// A vertex of type 5: position, normal, diffuse and specular colour (0xAARRGGBB), two coordinates.
struct Vertex5 {
    float X, Y, Z, Nx, Ny, Nz;
    std::uint32_t Diffuse, Specular;
    float U0, V0, U1, V1;
};
static_assert(sizeof(Vertex5) == 48);

// ---- The model, straight from the rules ----

struct Light {
    int Type; // 1 point, 2 spot, 3 directional
    double Diffuse[3], Specular[3], Ambient[3];
    double Position[3], Direction[3];
    double Range, Falloff, A0, A1, A2, Theta, Phi;
};

struct Scene {
    std::vector<Light> Lights;
    double VertexDiffuse[4]; // from the vertex (the switch is on)
    double MaterialSpecular[3];
    double Power;
    double Base[3]; // global ambient x material ambient + emissive
    double Z;       // the quad's depth in view space
};

using Rgb = std::array<double, 3>;

double Dot(const double* a, const double* b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The terms at view-space point p with normal n: the ambient sum (with the global term) and each
// light's diffuse and specular terms.
struct Terms {
    Rgb Ambient;
    std::vector<Rgb> Diffuse, Specular;
};

Terms LightTerms(const Scene& s, const double p[3], const double n[3]) {
    Terms out{{s.Base[0], s.Base[1], s.Base[2]}, {}, {}};
    for (const Light& L : s.Lights) {
        Rgb diffuse{0, 0, 0}, specular{0, 0, 0};
        double l[3], scale = 1;
        bool reaches = true;
        if (L.Type == 3) {
            const double len = std::sqrt(Dot(L.Direction, L.Direction));
            for (int k = 0; k < 3; ++k) l[k] = -L.Direction[k] / len;
        } else {
            const double to[3] = {L.Position[0] - p[0], L.Position[1] - p[1], L.Position[2] - p[2]};
            const double d = std::sqrt(Dot(to, to));
            reaches = d <= L.Range;
            for (int k = 0; k < 3; ++k) l[k] = to[k] / d;
            scale = 1.0 / (L.A0 + L.A1 * d + L.A2 * d * d);
            if (L.Type == 2) {
                const double len = std::sqrt(Dot(L.Direction, L.Direction));
                double rho = 0;
                for (int k = 0; k < 3; ++k) rho -= L.Direction[k] / len * l[k];
                const double inner = std::cos(L.Theta / 2), outer = std::cos(L.Phi / 2);
                scale *= rho > inner    ? 1.0
                         : rho <= outer ? 0.0
                                        : std::pow((rho - outer) / (inner - outer), L.Falloff);
            }
        }
        if (reaches) {
            const double nl = Dot(n, l);
            double h[3];
            const double plen = std::sqrt(Dot(p, p));
            for (int c = 0; c < 3; ++c) h[c] = -p[c] / plen + l[c];
            const double nh = std::max(0.0, Dot(n, h) / std::sqrt(Dot(h, h)));
            for (int c = 0; c < 3; ++c) {
                out.Ambient[c] += scale * L.Ambient[c];
                if (nl > 0) {
                    diffuse[c] = scale * nl * L.Diffuse[c] * s.VertexDiffuse[c];
                    specular[c] = scale * std::pow(nh, s.Power) * L.Specular[c] * s.MaterialSpecular[c];
                }
            }
        }
        out.Diffuse.push_back(diffuse);
        out.Specular.push_back(specular);
    }
    return out;
}

// The lit colours, diffuse and specular, each clamped; `share` scales each light's diffuse and
// specular terms (the shadows).
std::pair<Rgb, Rgb> Combine(const Terms& t, const std::vector<double>& share = {}) {
    Rgb diffuse = t.Ambient, specular{0, 0, 0};
    for (std::size_t i = 0; i < t.Diffuse.size(); ++i) {
        const double k = i < share.size() ? share[i] : 1.0;
        for (int c = 0; c < 3; ++c) {
            diffuse[c] += k * t.Diffuse[i][c];
            specular[c] += k * t.Specular[i][c];
        }
    }
    for (int c = 0; c < 3; ++c) {
        diffuse[c] = std::clamp(diffuse[c], 0.0, 1.0);
        specular[c] = std::clamp(specular[c], 0.0, 1.0);
    }
    return {diffuse, specular};
}

// The number of each non-increasing tuple of light types, counted in lexicographic order.
int ComboNumber(std::vector<int> tuple) {
    const int length = static_cast<int>(tuple.size());
    std::vector<int> t(tuple.size(), 0);
    int next = 0;
    for (;;) {
        bool ok = true;
        for (int i = 1; i < length; ++i) ok = ok && t[i] <= t[i - 1];
        if (ok && t == tuple) return next;
        if (ok) ++next;
        int i = length - 1;
        while (i >= 0 && t[i] == 3) t[i--] = 0;
        if (i < 0) return -1;
        ++t[i];
    }
}

// The view-space point at the centre of pixel (x, y).
std::array<double, 3> PixelPoint(int x, int y, double z) {
    return {x + 0.5 - 8.0, 8.0 - (y + 0.5), z};
}

std::uint32_t Pack(const double c[4]) {
    auto b = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    return b(c[3]) << 24 | b(c[0]) << 16 | b(c[1]) << 8 | b(c[2]);
}

class GlLit3D : public GlDeviceTest {
protected:
    // The registers of constant buffer 0 for a scene, written from the register table.
    static std::vector<float> CommonRegisters(const Scene& s) {
        std::vector<float> r(48 * 4, 0.0f);
        auto put = [&](int reg, double x, double y, double z, double w) {
            r[reg * 4] = float(x), r[reg * 4 + 1] = float(y), r[reg * 4 + 2] = float(z),
                    r[reg * 4 + 3] = float(w);
        };
        for (std::size_t i = 0; i < s.Lights.size(); ++i) {
            const Light& L = s.Lights[i];
            const int b = static_cast<int>(i) * 7;
            std::memcpy(&r[b * 4], &L.Type, 4);
            put(b + 1, L.Position[0], L.Position[1], L.Position[2], L.Range * L.Range);
            put(b + 2, L.Direction[0], L.Direction[1], L.Direction[2], L.Falloff);
            const double inner = std::cos(L.Theta / 2), outer = std::cos(L.Phi / 2);
            put(b + 3, L.Diffuse[0], L.Diffuse[1], L.Diffuse[2], outer);
            put(b + 4, L.Specular[0], L.Specular[1], L.Specular[2],
                std::fabs(inner - outer) < 1e-7 ? 100000.0 : 1.0 / (inner - outer));
            put(b + 5, L.Ambient[0], L.Ambient[1], L.Ambient[2], 0);
            put(b + 6, L.A0, L.A1, L.A2, 0);
        }
        put(42, 0.3, 0.3, 0.3, 1); // the material diffuse, not used: the diffuse comes from the vertex
        put(43, s.MaterialSpecular[0], s.MaterialSpecular[1], s.MaterialSpecular[2], 1);
        put(44, s.Base[0], s.Base[1], s.Base[2], 0);
        put(45, s.Power, 0, 0, 0);
        return r;
    }

    // Binds the lit pipeline on an N x N target: orthographic projection (x and y / 8, z / 100), view
    // and world identity, diffuse from the vertex, specular from the material and on; the pixel
    // constants ignore the texture (colour and alpha).
    ID3D11Texture2D* Begin(std::vector<float> common, DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM) {
        ID3D11Texture2D* target = Texture(N, N, format, D3D11_BIND_RENDER_TARGET);
        Begin2D(TargetView(target), N, N);
        std::vector<float> base(16 * 4, 0.0f);
        const float rows[10][4] = {{1.0f / 8, 0, 0, 0}, {0, 1.0f / 8, 0, 0}, {0, 0, 0.01f, 0}, {0, 0, 0, 1},
                                   {1, 0, 0, 0},        {0, 1, 0, 0},        {0, 0, 1, 0},     {1, 0, 0, 0},
                                   {0, 1, 0, 0},        {0, 0, 1, 0}};
        std::memcpy(&base[16], rows, sizeof rows);
        const float switches[4] = {1, 0, 1, 0};
        std::memcpy(&base[60], switches, sizeof switches);
        std::vector<float> extra = ShadowMatrices(false);
        std::vector<float> pixel(5 * 4, 0.0f);
        pixel[5] = -1.0f / 255;
        const int comparison = 5;
        std::memcpy(&pixel[8], &comparison, 4);
        for (int k = 0; k < 4; ++k) pixel[12 + k] = 1.0f;
        ID3D11Buffer* vertex[3] = {ConstantBuffer(common), ConstantBuffer(base), ConstantBuffer(extra)};
        ID3D11Buffer* pixels[3] = {vertex[0], ConstantBuffer(pixel), ConstantBuffer(ShadowParams(0, 1))};
        context_->VSSetConstantBuffers(0, 3, vertex);
        context_->PSSetConstantBuffers(0, 3, pixels);
        return target;
    }

    // Registers of vertex constant buffer 2: slot 0's map projects as the camera does (when asked),
    // the other slots hold the empty rows; then the identity texture transform.
    static std::vector<float> ShadowMatrices(bool slot0) {
        std::vector<float> r(18 * 4, 0.0f);
        for (int reg = 0; reg < 12; ++reg) r[reg * 4 + 3] = -1.0f;
        if (slot0) {
            const float rows[4][4] = {
                {1.0f / 8, 0, 0, 0}, {0, 1.0f / 8, 0, 0}, {0, 0, 0.01f, 0}, {0, 0, 0, 1}};
            std::memcpy(r.data(), rows, sizeof rows);
        }
        r[48] = 1.0f;
        r[53] = 1.0f;
        return r;
    }
    // Pixel constant buffer 2: slot 0 with its bias, edge width and flag for light 0 (the only light it
    // shadows); the other slots as empty slots.
    static std::vector<float> ShadowParams(float bias, float width, float flag0 = 1.0f) {
        std::vector<float> r(6 * 4, 0.0f);
        for (int s = 0; s < 3; ++s) {
            r[s * 8] = 1.0f;
            r[s * 8 + 2] = r[s * 8 + 3] = r[s * 8 + 4] = 1.0f;
        }
        r[0] = bias;
        r[1] = width;
        r[2] = flag0;
        r[3] = r[4] = 0.0f; // lights 1 and 2 are not shadowed by slot 0's map
        return r;
    }

    ID3D11InputLayout* Layout5() {
        const D3D11_INPUT_ELEMENT_DESC elements[] = {
            {"POSITION", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"NORMAL", 0, DXGI_FORMAT_R32G32B32_FLOAT, 0, 12, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 24, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"COLOR", 1, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 28, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 32, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 1, DXGI_FORMAT_R32G32_FLOAT, 0, 40, D3D11_INPUT_PER_VERTEX_DATA, 0},
        };
        const auto code = Descriptor(ShaderStage::Vertex, ShaderFamily::Lit3DUnlitVS, 0);
        ID3D11InputLayout* layout = nullptr;
        EXPECT_EQ(device_->CreateInputLayout(elements, 6, code.data(), code.size(), &layout), S_OK);
        return Keep(layout);
    }

    // The quad over the whole target at depth z, facing the viewer.
    void DrawQuad(double z, std::uint32_t diffuse, ShaderFamily vs, std::uint32_t vsVariant, ShaderFamily ps,
                  std::uint32_t psVariant) {
        const float Z = static_cast<float>(z);
        auto v = [&](float x, float y) {
            return Vertex5{x, y, Z, 0, 0, -1, diffuse, 0xFF000000, 0, 0, 0, 0};
        };
        const Vertex5 quad[6] = {v(-8, 8), v(8, 8), v(-8, -8), v(8, 8), v(8, -8), v(-8, -8)};
        BindVertices(quad, sizeof quad, sizeof(Vertex5));
        context_->IASetInputLayout(Layout5());
        context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        context_->VSSetShader(VertexShader(vs, vsVariant), nullptr, 0);
        context_->PSSetShader(PixelShader(ps, psVariant), nullptr, 0);
        context_->Draw(6, 0);
    }

    // The largest difference over all pixels and channels between the target and the model.
    int Worst(ID3D11Texture2D* target, const std::function<std::array<double, 4>(int, int)>& model) {
        const auto drawn = ReadBack(target, N * 4, N);
        int worst = 0;
        for (int y = 0; y < int(N); ++y)
            for (int x = 0; x < int(N); ++x) {
                const auto want = model(x, y);
                for (int c = 0; c < 4; ++c) {
                    const int expected = static_cast<int>(std::lround(std::clamp(want[c], 0.0, 1.0) * 255));
                    const int difference = std::abs(drawn[(y * N + x) * 4 + c] - expected);
                    if (difference > worst) {
                        worst = difference;
                        if (difference > 1)
                            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": "
                                          << int(drawn[(y * N + x) * 4 + c]) << " for " << expected;
                    }
                }
            }
        return worst;
    }
};

// The model of a pixel lit per pixel: texture ignored, the sum of diffuse and specular.
std::array<double, 4> PerPixel(const Scene& s, int x, int y, const std::vector<double>& share = {}) {
    const auto p = PixelPoint(x, y, s.Z);
    const double n[3] = {0, 0, -1};
    const auto [d, sp] = Combine(LightTerms(s, p.data(), n), share);
    return {std::min(1.0, d[0] + sp[0]), std::min(1.0, d[1] + sp[1]), std::min(1.0, d[2] + sp[2]),
            s.VertexDiffuse[3]};
}

// The model of a pixel lit per vertex: the terms of the quad's corners interpolated over the
// triangle that holds the pixel's centre. Without shadows the corners' colours are clamped first
// and then interpolated; with shadows each light's terms are interpolated and shaded at the pixel.
std::array<double, 4> PerVertex(const Scene& s, int x, int y, const std::vector<double>* share = nullptr) {
    const double corners[4][2] = {{-8, 8}, {8, 8}, {-8, -8}, {8, -8}};
    const int triangles[2][3] = {{0, 1, 2}, {1, 3, 2}};
    const auto p = PixelPoint(x, y, s.Z);
    const double n[3] = {0, 0, -1};
    for (const auto& t : triangles) {
        const double* a = corners[t[0]];
        const double* b = corners[t[1]];
        const double* c = corners[t[2]];
        const double area = (b[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (b[1] - a[1]);
        const double wb = ((p[0] - a[0]) * (c[1] - a[1]) - (c[0] - a[0]) * (p[1] - a[1])) / area;
        const double wc = ((b[0] - a[0]) * (p[1] - a[1]) - (p[0] - a[0]) * (b[1] - a[1])) / area;
        const double wa = 1 - wb - wc;
        if (wa < -1e-9 || wb < -1e-9 || wc < -1e-9) continue;
        const double weights[3] = {wa, wb, wc};
        Terms mixed{{0, 0, 0}, std::vector<Rgb>(s.Lights.size()), std::vector<Rgb>(s.Lights.size())};
        Rgb diffuse{}, specular{};
        for (int k = 0; k < 3; ++k) {
            const double q[3] = {corners[t[k]][0], corners[t[k]][1], s.Z};
            const Terms terms = LightTerms(s, q, n);
            const auto [d, sp] = Combine(terms);
            for (int ch = 0; ch < 3; ++ch) {
                diffuse[ch] += weights[k] * d[ch];
                specular[ch] += weights[k] * sp[ch];
                mixed.Ambient[ch] += weights[k] * terms.Ambient[ch];
                for (std::size_t i = 0; i < s.Lights.size(); ++i) {
                    mixed.Diffuse[i][ch] += weights[k] * terms.Diffuse[i][ch];
                    mixed.Specular[i][ch] += weights[k] * terms.Specular[i][ch];
                }
            }
        }
        if (share != nullptr) std::tie(diffuse, specular) = Combine(mixed, *share);
        std::array<double, 4> out{0, 0, 0, s.VertexDiffuse[3]};
        for (int ch = 0; ch < 3; ++ch) out[ch] = std::min(1.0, diffuse[ch] + specular[ch]);
        return out;
    }
    return {};
}

Light Directional() {
    return {3, {0.9, 0.8, 0.7}, {1, 1, 1}, {0.1, 0.1, 0.1}, {0, 0, 0}, {0.3, -0.4, 1}, 0, 0, 0, 0, 0, 0, 0};
}
Light Point() {
    return {1,
            {0.9, 0.9, 0.6},
            {0.8, 0.8, 0.8},
            {0.05, 0.1, 0.05},
            {2, -1, 25},
            {0, 0, 1},
            30,
            0,
            0.2,
            0.05,
            0.01,
            0,
            0};
}
Light Spot(double falloff) {
    return {2,
            {1, 0.9, 0.8},
            {0.6, 0.6, 0.6},
            {0.05, 0.05, 0.1},
            {0, 0, 20},
            {0, 0, 1},
            100,
            falloff,
            1,
            0,
            0,
            0.6,
            1.0};
}

Scene MakeScene(std::vector<Light> lights) {
    return Scene{
        std::move(lights), {0.75, 0.5, 0.25, 200.0 / 255}, {0.5, 0.6, 0.7}, 10, {0.05, 0.1, 0.15}, 30};
}

std::uint32_t VertexDiffuse(const Scene& s) {
    return Pack(s.VertexDiffuse);
}

TEST_F(GlLit3D, OneLightPerVertexAndPerPixelMatchesTheModel) {
    struct Case {
        const char* Name;
        Light L;
        int Type;
    };
    const Case cases[] = {{"directional", Directional(), 3},
                          {"point with attenuation", Point(), 1},
                          {"spot, falloff 1", Spot(1.0), 2},
                          {"spot, falloff 2", Spot(2.0), 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Scene s = MakeScene({c.L});
        const auto l20 = static_cast<std::uint32_t>(ComboNumber({c.Type, 0, 0}));
        const auto l10 = static_cast<std::uint32_t>(ComboNumber({c.Type == 3 ? 2 : 1, 0, 0})); // classes
        const auto l84 = static_cast<std::uint32_t>(ComboNumber({c.Type, 0, 0, 0, 0, 0}));
        ID3D11Texture2D* target = Begin(CommonRegisters(s));
        DrawQuad(s.Z, VertexDiffuse(s), ShaderFamily::Lit3DVertexLitVS, l20, ShaderFamily::Lit3DVertexLitPS,
                 l10 * 14);
        EXPECT_LE(Worst(target, [&](int x, int y) { return PerVertex(s, x, y); }), 1) << "per vertex";
        target = Begin(CommonRegisters(s));
        DrawQuad(s.Z, VertexDiffuse(s), ShaderFamily::Lit3DPixelLitVS, 0, ShaderFamily::Lit3DPixelLitPS,
                 l84 * 14);
        EXPECT_LE(Worst(target, [&](int x, int y) { return PerPixel(s, x, y); }), 1) << "per pixel";
    }
}

TEST_F(GlLit3D, TheSpotConeIsFullInsideThetaAndDarkOutsidePhi) {
    // Only the spot's diffuse term on a black surface base: the cone's inner radius on the quad is
    // 10 tan(0.3) = 3.09, the outer 10 tan(0.5) = 5.46.
    Light spot = Spot(1.0);
    spot.Ambient[0] = spot.Ambient[1] = spot.Ambient[2] = 0;
    spot.Specular[0] = spot.Specular[1] = spot.Specular[2] = 0;
    Scene s = MakeScene({spot});
    s.Base[0] = s.Base[1] = s.Base[2] = 0;
    ID3D11Texture2D* target = Begin(CommonRegisters(s));
    DrawQuad(s.Z, VertexDiffuse(s), ShaderFamily::Lit3DPixelLitVS, 0, ShaderFamily::Lit3DPixelLitPS,
             static_cast<std::uint32_t>(ComboNumber({2, 0, 0, 0, 0, 0})) * 14);
    const auto drawn = ReadBack(target, N * 4, N);
    // Row 8 has its centres at y = -0.5; column x at x + 0.5 - 8. Inside the inner cone the diffuse
    // is the full light times the surface colour (the normal faces the light within cos 0.3).
    const int inside = drawn[(8 * N + 8) * 4];
    const int edge = drawn[(8 * N + 3) * 4];    // r = 4.53: between the cones
    const int outside = drawn[(8 * N + 1) * 4]; // r = 6.53: beyond the outer cone
    EXPECT_GT(inside, 150);
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, inside);
    EXPECT_EQ(outside, 0);
    EXPECT_LE(Worst(target, [&](int x, int y) { return PerPixel(s, x, y); }), 1);
}

TEST_F(GlLit3D, SixLightsPerPixelMatchTheModel) {
    Light d2 = Directional();
    d2.Direction[0] = -0.5, d2.Direction[1] = 0.2;
    Light s2 = Spot(1.5);
    s2.Position[0] = -4, s2.Position[1] = 3, s2.Direction[0] = 0.2;
    Light p2 = Point();
    p2.Position[0] = -5, p2.Position[1] = -6, p2.Range = 9; // reaches only part of the quad
    // The lights as the back end orders them: directional, then spot, then point; dimmed so that the
    // sums stay below 1 over most of the quad.
    std::vector<Light> lights = {Directional(), d2, Spot(1.0), s2, Point(), p2};
    for (Light& l : lights)
        for (int c = 0; c < 3; ++c) l.Diffuse[c] *= 0.3, l.Specular[c] *= 0.3, l.Ambient[c] *= 0.3;
    const Scene s = MakeScene(lights);
    ID3D11Texture2D* target = Begin(CommonRegisters(s));
    // Kind 0 with and without the ach bit (the test passes every pixel), and kind 4, which
    // premultiplies the colour by the alpha, as the 2D pixel shaders do.
    for (std::uint32_t kindAch : {0u, 1u, 8u}) {
        SCOPED_TRACE(kindAch);
        DrawQuad(s.Z, VertexDiffuse(s), ShaderFamily::Lit3DPixelLitVS, 0, ShaderFamily::Lit3DPixelLitPS,
                 static_cast<std::uint32_t>(ComboNumber({3, 3, 2, 2, 1, 1})) * 14 + kindAch);
        EXPECT_LE(Worst(target,
                        [&](int x, int y) {
                            auto out = PerPixel(s, x, y);
                            if (kindAch == 8)
                                for (int c = 0; c < 3; ++c) out[c] *= out[3];
                            return out;
                        }),
                  1);
    }
}

TEST_F(GlLit3D, TheTextureTakesTheLitColours) {
    // A texel (0x40, 0x80, 0xC0, 0x80) under the unlit colours: texel times the diffuse colour plus
    // the specular colour, alpha texel times diffuse.
    const std::uint8_t texel[4] = {0x40, 0x80, 0xC0, 0x80};
    ID3D11ShaderResourceView* view =
        ResourceView(Texture(1, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, texel, 4));
    ID3D11Texture2D* target = Begin(std::vector<float>(48 * 4, 0.0f));
    std::vector<float> pixel(5 * 4, 0.0f);
    pixel[5] = -1.0f / 255;
    const int comparison = 5;
    std::memcpy(&pixel[8], &comparison, 4);
    ID3D11Buffer* constants = ConstantBuffer(pixel); // the texture's colour and alpha count
    context_->PSSetConstantBuffers(1, 1, &constants);
    context_->PSSetShaderResources(0, 1, &view);
    DrawQuad(10, 0xC0FF8040, ShaderFamily::Lit3DUnlitVS, 0, ShaderFamily::Lit3DUnlitPS, 0);
    EXPECT_LE(Worst(target,
                    [&](int, int) {
                        const double diffuse[4] = {1.0, 0x80 / 255.0, 0x40 / 255.0, 0xC0 / 255.0};
                        std::array<double, 4> out{};
                        for (int c = 0; c < 4; ++c) out[c] = texel[c] / 255.0 * diffuse[c];
                        return out;
                    }),
              1);
}

TEST_F(GlLit3D, FogMixesTheFogColourByDepth) {
    struct Case {
        std::uint32_t Mode;
        double Z, Expected; // the share of the surface's own colour
        double End = 60;
    };
    const double density = 0.02, start = 10;
    // An empty linear range (its constants infinite) fogs fully instead of giving an undefined value.
    const Case cases[] = {
        {1, 30, std::exp(-0.6)}, {2, 30, std::exp(-0.36)}, {3, 30, 0.6}, {3, 5, 1.0}, {3, 80, 0.0},
        {1, 90, std::exp(-1.8)}, {3, 30, 0.0, start}};
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.Mode) + " at " + std::to_string(c.Z));
        std::vector<float> common(48 * 4, 0.0f);
        const float fog[4] = {float(c.End) / float(c.End - start), -1.0f / float(c.End - start),
                              float(density), 2.7182817f};
        const float colour[4] = {0.2f, 0.4f, 1.0f, 1.0f};
        std::memcpy(&common[46 * 4], fog, sizeof fog);
        std::memcpy(&common[47 * 4], colour, sizeof colour);
        ID3D11Texture2D* target = Begin(common);
        DrawQuad(c.Z, 0xFFF08010, ShaderFamily::Lit3DUnlitVS, c.Mode, ShaderFamily::Lit3DUnlitPS, 0);
        const double surface[3] = {0xF0 / 255.0, 0x80 / 255.0, 0x10 / 255.0};
        EXPECT_LE(Worst(target,
                        [&](int, int) {
                            std::array<double, 4> out{0, 0, 0, 1};
                            for (int ch = 0; ch < 3; ++ch)
                                out[ch] = c.Expected * surface[ch] + (1 - c.Expected) * colour[ch];
                            return out;
                        }),
                  1);
    }
}

TEST_F(GlLit3D, TheShadowDrawWritesTheLightsDepth) {
    ID3D11Texture2D* target = Begin(std::vector<float>(48 * 4, 0.0f), DXGI_FORMAT_R32_FLOAT);
    DrawQuad(40, 0xFFFFFFFF, ShaderFamily::Lit3DShadowDrawVS, 0, ShaderFamily::Lit3DShadowDrawPS, 0);
    const auto bytes = ReadBack(target, N * 4, N);
    for (UINT i = 0; i < N * N; ++i) {
        float depth = 0;
        std::memcpy(&depth, &bytes[i * 4], 4);
        EXPECT_NEAR(depth, 0.4f, 1e-6f) << i;
    }
}

TEST_F(GlLit3D, TheShadowMapDarkensOnlyTheLightsItShadows) {
    // A 4 x 4 map seen through the camera's own projection: each texel covers 4 x 4 pixels. The
    // quad lies at depth 0.5; less the bias 0.002 that is beyond 0.2 (shadowed), before 0.9 (lit),
    // 0.0003 beyond 0.4977 (three sevenths into the edge of width 0.0007) and before 0.4985.
    const float columns[4] = {0.2f, 0.9f, 0.4977f, 0.4985f};
    const double occlusion[4] = {1, 0, 0.0003 / 0.0007, 0};
    std::vector<float> depths(16);
    for (int i = 0; i < 16; ++i) depths[i] = columns[i % 4];
    ID3D11ShaderResourceView* map =
        ResourceView(Texture(4, 4, DXGI_FORMAT_R32_FLOAT, D3D11_BIND_SHADER_RESOURCE, depths.data(), 16));
    Light light = Directional();
    light.Direction[0] = 0, light.Direction[1] = 0;
    Light point = Point();
    const Scene s = MakeScene({light, point});
    const std::vector<float> extra = ShadowMatrices(true);
    for (float flag : {1.0f, 0.0f})
        for (bool perPixel : {false, true}) {
            SCOPED_TRACE(std::string(perPixel ? "per pixel" : "per vertex") +
                         (flag != 0 ? "" : ", flag off"));
            ID3D11Texture2D* target = Begin(CommonRegisters(s));
            ID3D11Buffer* vertexExtra = ConstantBuffer(extra);
            ID3D11Buffer* params = ConstantBuffer(ShadowParams(0.002f, 0.0007f, flag));
            context_->VSSetConstantBuffers(2, 1, &vertexExtra);
            context_->PSSetConstantBuffers(2, 1, &params);
            context_->PSSetShaderResources(8, 1, &map);
            if (perPixel)
                DrawQuad(s.Z + 20, VertexDiffuse(s), ShaderFamily::Lit3DPixelLitVS, 4,
                         ShaderFamily::Lit3DPixelLitPS,
                         (84 + static_cast<std::uint32_t>(ComboNumber({3, 1, 0, 0, 0, 0}))) * 14);
            else
                DrawQuad(s.Z + 20, VertexDiffuse(s), ShaderFamily::Lit3DVertexLitVS,
                         80 + static_cast<std::uint32_t>(ComboNumber({3, 1, 0})),
                         ShaderFamily::Lit3DVertexLitPS,
                         (10 + static_cast<std::uint32_t>(ComboNumber({2, 1, 0}))) * 14);
            Scene at = s;
            at.Z = s.Z + 20;
            // Light 0 is shadowed by the map, light 1 (the point light) is not: its flag is clear.
            EXPECT_LE(Worst(target,
                            [&](int x, int y) {
                                const std::vector<double> share = {1 - flag * occlusion[x / 4], 1};
                                return perPixel ? PerPixel(at, x, y, share) : PerVertex(at, x, y, &share);
                            }),
                      1);
        }
}

// ---- Through the back end ----

// The Direct3D 11 back end on GL, drawing vertex type 5 into an N x N target with the lights the
// graphics core hands it.
class GlLit3DBackEnd : public D3D11Test::PipelineTest {
protected:
    GlLit3DBackEnd() { executor_ = ExecutorKind::Gl; }
    void SetUp() override {
        using namespace VaVor;
        PipelineTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // No light of an earlier suite (the default light of a started core included) takes part.
        DeleteAllLights();
        DeleteDefaultLight();
        target_ = MakeTexture(N, N, D3D11_BIND_RENDER_TARGET);
        ASSERT_NE(target_, nullptr);
        Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
        ASSERT_EQ(Graphics_D3D11_StateCache_SetRenderTarget(target_, MakeTargetView(target_), 0), 0);
        Graphics_D3D11_StateCache_SetViewportRect(0, 0, N, N);
        MAT4F identity{}, projection{};
        for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
        projection.m[0][0] = projection.m[1][1] = 1.0f / 8;
        projection.m[2][2] = 0.01f;
        projection.m[3][3] = 1.0f;
        GraphTransforms.ViewF = identity;
        Graphics_D3D11_StateCache_SetViewMatrix(&identity);
        Graphics_D3D11_StateCache_SetWorldMatrix(&identity);
        Graphics_D3D11_StateCache_SetProjectionMatrix(&projection);
    }
    void TearDown() override {
        VaVor::DeleteAllLights();
        PipelineTest::TearDown();
    }
    ID3D11Texture2D* target_ = nullptr;
};

// Six directional lights from the graphics core (each with its defaults: diffuse and specular 1,
// ambient 0.33) choose the per-pixel pair, and the pixels are the model's evaluation at each pixel:
// the base state's material (no ambient, no emissive, power 20) with the vertex's diffuse and
// specular colours.
TEST_F(GlLit3DBackEnd, SixLightsChooseThePerPixelPairAndMatchTheModel) {
    using namespace VaVor;
    Scene s = MakeScene({});
    s.VertexDiffuse[0] = 0.25, s.VertexDiffuse[1] = 0.2, s.VertexDiffuse[2] = 0.15, s.VertexDiffuse[3] = 1;
    s.MaterialSpecular[0] = s.MaterialSpecular[1] = s.MaterialSpecular[2] = 0x80 / 255.0;
    s.Power = 20;
    s.Base[0] = s.Base[1] = s.Base[2] = 0;
    for (int i = 0; i < 6; ++i) {
        const double angle = i * 3.14159265358979 / 3;
        const VEC3F direction{static_cast<float>(3 * std::cos(angle)),
                              static_cast<float>(3 * std::sin(angle)), 1.0f};
        ASSERT_GE(CreateDirectionalLight(&direction), 0);
        Light light = Directional();
        for (int c = 0; c < 3; ++c) light.Diffuse[c] = light.Specular[c] = 1, light.Ambient[c] = 0;
        light.Direction[0] = direction.x, light.Direction[1] = direction.y, light.Direction[2] = direction.z;
        s.Lights.push_back(light);
    }
    GraphTransforms.LightsChanged = 1;
    ASSERT_EQ(ApplyLightSettings(), 0);
    ASSERT_EQ(CountEnabledLights(), 6);
    Graphics_D3D11_StateCache_SetLighting(1);
    Graphics_D3D11_SetDrawIgnoreColour(1);
    auto v = [&](float x, float y) {
        return Vertex5{x, y, 30, 0, 0, -1, VertexDiffuse(s), 0xFF808080, 0, 0, 0, 0};
    };
    const Vertex5 quad[6] = {v(-8, 8), v(8, 8), v(-8, -8), v(8, 8), v(8, -8), v(-8, -8)};
    ASSERT_EQ(Graphics_D3D11_DrawUserPrimitives(5, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, quad, 6, 1), 0);
    const int l84 = ComboNumber({3, 3, 3, 3, 3, 3});
    EXPECT_EQ(D3D11Test::C.PixelShader, D3D11Normal3DShaderSet.PixelLitPS[l84 * 14]);
    EXPECT_NE(D3D11Test::C.PixelShader, nullptr);
    const auto drawn = ReadTexture(target_, N * 4, N);
    ASSERT_EQ(drawn.size(), std::size_t{N * N * 4});
    int worst = 0, lowest = 255, highest = 0;
    for (int y = 0; y < int(N); ++y)
        for (int x = 0; x < int(N); ++x) {
            lowest = std::min<int>(lowest, drawn[(y * N + x) * 4]);
            highest = std::max<int>(highest, drawn[(y * N + x) * 4]);
            const auto want = PerPixel(s, x, y);
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(drawn[(y * N + x) * 4 + c] -
                                                 static_cast<int>(std::lround(want[c] * 255))));
        }
    EXPECT_LE(worst, 1);
    // The highlights make the picture vary over the quad (what per-vertex lighting would flatten).
    EXPECT_GT(lowest, 100) << highest;
    EXPECT_GT(highest - lowest, 5) << lowest;
}

TEST_F(GlLit3D, TheFamiliesCompileAndLink) {
    const auto d = &Described;
    using F = ShaderFamily;
    constexpr ShaderStage V = ShaderStage::Vertex, P = ShaderStage::Pixel;
    // Every light combination per vertex, shadow, fog and kind in turn (each pixel variant meets the
    // vertex variant of its lights); the class of a type is 0 none, 1 point or spot, 2 directional.
    auto cls = [](int t) { return t == 3 ? 2 : t != 0 ? 1 : 0; };
    for (int a = 0, l20 = 0; a < 4; ++a)
        for (int b = 0; b <= a; ++b)
            for (int c = 0; c <= b; ++c, ++l20) {
                const auto shadow = static_cast<std::uint32_t>(l20 & 1),
                           fog = static_cast<std::uint32_t>(l20 % 4);
                const auto kind = static_cast<std::uint32_t>(l20 % 7);
                const auto l10 = static_cast<std::uint32_t>(ComboNumber({cls(a), cls(b), cls(c)}));
                const ShaderDescriptor pixel =
                    d(P, F::Lit3DVertexLitPS, ((shadow * 10 + l10) * 7 + kind) * 2 + (l20 >> 1 & 1));
                EXPECT_NE(Gl::ProgramFor(d(V, F::Lit3DVertexLitVS, (shadow * 4 + fog) * 20 + l20), &pixel),
                          0u)
                    << l20;
            }
    // Per pixel: one, six and mixed lights of each type, with and without shadow.
    for (const std::vector<int>& types : {std::vector<int>{0, 0, 0, 0, 0, 0},
                                          {1, 0, 0, 0, 0, 0},
                                          {1, 1, 1, 1, 1, 1},
                                          {2, 2, 2, 2, 2, 2},
                                          {3, 3, 3, 3, 3, 3},
                                          {3, 3, 2, 2, 1, 1},
                                          {3, 2, 1, 0, 0, 0},
                                          {2, 2, 2, 1, 1, 0}})
        for (std::uint32_t shadow = 0; shadow < 2; ++shadow) {
            const auto l84 = static_cast<std::uint32_t>(ComboNumber(types));
            const ShaderDescriptor pixel =
                d(P, F::Lit3DPixelLitPS, ((shadow * 84 + l84) * 7 + l84 % 7) * 2 + shadow);
            EXPECT_NE(Gl::ProgramFor(d(V, F::Lit3DPixelLitVS, shadow * 4 + l84 % 4), &pixel), 0u) << l84;
        }
    for (std::uint32_t variant = 0; variant < 14; ++variant) {
        const ShaderDescriptor pixel = d(P, F::Lit3DUnlitPS, variant);
        EXPECT_NE(Gl::ProgramFor(d(V, F::Lit3DUnlitVS, variant % 4), &pixel), 0u) << variant;
    }
    for (std::uint32_t ach = 0; ach < 2; ++ach) {
        const ShaderDescriptor pixel = d(P, F::Lit3DShadowDrawPS, ach);
        EXPECT_NE(Gl::ProgramFor(d(V, F::Lit3DShadowDrawVS, 0), &pixel), 0u);
    }
    // One past the last variant, asked for on purpose (no back end makes it): no program, and the
    // executor says why.
    const ProgramMessages messages;
    const ShaderDescriptor beyond = d(P, F::Lit3DPixelLitPS, 2352);
    EXPECT_EQ(Gl::ProgramFor(d(V, F::Lit3DPixelLitVS, 0), &beyond), 0u);
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{"no template for pixel family 35 variant 2352"});
}

} // namespace
} // namespace GlTest
