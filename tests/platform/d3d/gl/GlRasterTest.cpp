// Pixels drawn by the GL executor through our Direct3D 11 calls: the top-left
// fill rule and the diamond-exit line rule against a model of the rules, a
// point-sampled textured quad at integer positions reproducing its texture,
// the blend kinds of the 2D pixel shaders against a scalar model of the
// software renderer's blend arithmetic (written here from its rules), and the
// templates of the 2D families compiling and linking.
#include "GlTestSupport.h"

#include "platform/d3d/gl/GlPrograms.h"

#include <random>
#include <set>
#include <utility>

namespace GlTest {
namespace {

class GlRaster : public GlDeviceTest {
protected:
    static constexpr UINT Size = 32;

    // A Size x Size target cleared to 0, the untextured 2D pipeline bound.
    void BeginShapes() {
        target_ = Texture(Size, Size, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
        Begin2D(TargetView(target_), Size, Size);
        context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 0), nullptr, 0);
        context_->PSSetShader(PixelShader(ShaderFamily::NoTexturePS, 0), nullptr, 0);
    }
    std::set<std::pair<int, int>> Covered() {
        const auto bytes = ReadBack(target_, Size * 4, Size);
        std::set<std::pair<int, int>> covered;
        for (int y = 0; y < static_cast<int>(Size); ++y)
            for (int x = 0; x < static_cast<int>(Size); ++x)
                if (bytes[(y * Size + x) * 4] != 0) covered.insert({x, y});
        return covered;
    }
    void Clear() {
        const float zero[4] = {0, 0, 0, 0};
        ID3D11RenderTargetView* view = nullptr;
        ASSERT_EQ(device_->CreateRenderTargetView(target_, nullptr, &view), S_OK);
        context_->ClearRenderTargetView(view, zero);
        view->Release();
    }

    ID3D11Texture2D* target_ = nullptr;
};

// The top-left rule, for a triangle given in pixels with y down: a pixel centre is covered when it
// lies inside every edge, or on an edge that is a top edge (horizontal, the third vertex below it)
// or a left edge (not horizontal, the third vertex to its right).
std::set<std::pair<int, int>> TopLeftModel(const float (&v)[3][2]) {
    std::set<std::pair<int, int>> covered;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const double px = x + 0.5, py = y + 0.5;
            bool inside = true;
            for (int e = 0; e < 3 && inside; ++e) {
                const double ax = v[e][0], ay = v[e][1], bx = v[(e + 1) % 3][0], by = v[(e + 1) % 3][1];
                const double cx = v[(e + 2) % 3][0], cy = v[(e + 2) % 3][1];
                auto side = [&](double qx, double qy) {
                    return (bx - ax) * (qy - ay) - (by - ay) * (qx - ax);
                };
                const double p = side(px, py), c = side(cx, cy);
                if (p * c > 0) continue;
                if (p != 0) {
                    inside = false;
                    continue;
                }
                const bool top = ay == by && cy > ay;
                const bool left = ay != by && cx > ax + (cy - ay) * (bx - ax) / (by - ay);
                inside = top || left;
            }
            if (inside) covered.insert({x, y});
        }
    return covered;
}

TEST_F(GlRaster, TrianglesFollowTheTopLeftRuleOnEdgesThroughPixelCentres) {
    BeginShapes();
    // A square with edges through centres 10.5 and 20.5 covers 10..19 both ways.
    DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, Quad(10.5f, 10.5f, 20.5f, 20.5f, 0xFFFFFFFF));
    std::set<std::pair<int, int>> square;
    for (int y = 10; y < 20; ++y)
        for (int x = 10; x < 20; ++x) square.insert({x, y});
    EXPECT_EQ(Covered(), square);
    // Triangles of both windings whose slanted edges pass through centres, as left and as right edges.
    const float triangles[][3][2] = {
        {{10.5f, 10.5f}, {20.5f, 10.5f}, {10.5f, 20.5f}}, {{20.5f, 10.5f}, {20.5f, 20.5f}, {10.5f, 20.5f}},
        {{3.5f, 2.5f}, {12.5f, 11.5f}, {3.5f, 11.5f}},    {{25.5f, 3.5f}, {16.5f, 12.5f}, {25.5f, 21.5f}},
        {{5.25f, 20.0f}, {14.5f, 29.5f}, {1.5f, 30.75f}},
    };
    for (const auto& t : triangles) {
        Clear();
        for (bool reversed : {false, true}) {
            Clear();
            const int order[2][3] = {{0, 1, 2}, {0, 2, 1}};
            std::vector<Vertex> vertices;
            for (int i : order[reversed]) vertices.push_back({t[i][0], t[i][1], 0, 1, 0xFFFFFFFF, 0, 0});
            DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices);
            EXPECT_EQ(Covered(), TopLeftModel(t))
                << "triangle from (" << t[0][0] << ", " << t[0][1] << ")" << (reversed ? " reversed" : "");
        }
    }
}

TEST_F(GlRaster, LinesLightThePixelsWhoseDiamondsTheyLeave) {
    BeginShapes();
    struct Case {
        float X1, Y1, X2, Y2;
        std::set<std::pair<int, int>> Lit;
    };
    const Case cases[] = {
        {10.5f, 5.5f, 20.5f, 5.5f, {}}, {20.5f, 6.5f, 10.5f, 6.5f, {}},   {5.5f, 10.5f, 5.5f, 20.5f, {}},
        {6.5f, 20.5f, 6.5f, 10.5f, {}}, {10.5f, 10.5f, 20.5f, 20.5f, {}}, {20.5f, 10.5f, 10.5f, 20.5f, {}},
    };
    for (const Case& c : cases) {
        Clear();
        DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_LINELIST,
                     {{c.X1, c.Y1, 0, 1, 0xFFFFFFFF, 0, 0}, {c.X2, c.Y2, 0, 1, 0xFFFFFFFF, 0, 0}});
        // From centre to centre, ten steps: the first pixel is left, the last is not.
        std::set<std::pair<int, int>> lit;
        const int dx = c.X2 > c.X1 ? 1 : c.X2 < c.X1 ? -1 : 0, dy = c.Y2 > c.Y1 ? 1 : c.Y2 < c.Y1 ? -1 : 0;
        for (int i = 0; i < 10; ++i)
            lit.insert({static_cast<int>(c.X1) + i * dx, static_cast<int>(c.Y1) + i * dy});
        EXPECT_EQ(Covered(), lit) << "line (" << c.X1 << ", " << c.Y1 << ") to (" << c.X2 << ", " << c.Y2
                                  << ")";
    }
}

// A point is a one-pixel square about its vertex under the top-left rule: it lights the one pixel whose
// centre the square holds, the centre on its left or top edge counting and on its right or bottom not.
TEST_F(GlRaster, PointsLightThePixelWhoseCentreTheirSquareHolds) {
    BeginShapes();
    const struct {
        float X, Y;
        int PixelX, PixelY;
    } points[] = {{10.1f, 10.1f, 10, 10}, {20.5f, 20.5f, 20, 20}, {3.0f, 3.0f, 2, 2},
                  {7.9f, 7.2f, 7, 7},     {0.1f, 31.1f, 0, 31},   {31.0f, 0.0f, 30, -1}};
    for (const auto& p : points) {
        Clear();
        DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST, {{p.X, p.Y, 0, 1, 0xFFFFFFFF, 0, 0}});
        std::set<std::pair<int, int>> lit;
        if (p.PixelY >= 0) lit.insert({p.PixelX, p.PixelY});
        EXPECT_EQ(Covered(), lit) << "point (" << p.X << ", " << p.Y << ")";
    }
    // A list lights each of its points.
    Clear();
    DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST,
                 {{4.1f, 5.1f, 0, 1, 0xFFFFFFFF, 0, 0}, {6.1f, 5.1f, 0, 1, 0xFFFFFFFF, 0, 0}});
    EXPECT_EQ(Covered(), (std::set<std::pair<int, int>>{{4, 5}, {6, 5}}));
}

TEST_F(GlRaster, APointSampledQuadAtIntegerPositionsReproducesItsTexture) {
    constexpr UINT W = 37, H = 23;
    std::mt19937 random(3);
    std::vector<std::uint8_t> texels(W * H * 4);
    for (auto& b : texels) b = static_cast<std::uint8_t>(random());
    ID3D11Texture2D* texture =
        Texture(W, H, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, texels.data(), W * 4);
    ID3D11Texture2D* target = Texture(64, 48, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    Begin2D(TargetView(target), 64, 48);
    ID3D11ShaderResourceView* view = ResourceView(texture);
    context_->PSSetShaderResources(0, 1, &view);
    context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 1), nullptr, 0);
    context_->PSSetShader(PixelShader(ShaderFamily::TexturePS, 0), nullptr, 0);
    DrawVertices(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, Quad(5, 7, 5 + W, 7 + H, 0xFFFFFFFF));
    const auto drawn = ReadBack(target, 64 * 4, 48);
    for (UINT y = 0; y < 48; ++y)
        for (UINT x = 0; x < 64; ++x)
            for (UINT c = 0; c < 4; ++c) {
                const bool inside = x >= 5 && x < 5 + W && y >= 7 && y < 7 + H;
                const int expected = inside ? texels[((y - 7) * W + (x - 5)) * 4 + c] : 0;
                ASSERT_EQ(drawn[(y * 64 + x) * 4 + c], expected) << x << ", " << y << " channel " << c;
            }
}

// A draw that would read past the end of its vertex or index buffer is dropped whole (GL leaves such
// reads undefined); the same draw inside the buffers draws.
TEST_F(GlRaster, DrawsPastTheEndOfTheirBuffersDrawNothing) {
    BeginShapes();
    const std::vector<Vertex> quad = Quad(4, 4, 12, 12, 0xFFFFFFFF);
    D3D11_BUFFER_DESC desc{
        static_cast<UINT>(quad.size() * 20), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    std::vector<std::uint8_t> bytes(desc.ByteWidth);
    for (std::size_t i = 0; i < quad.size(); ++i) std::memcpy(&bytes[i * 20], &quad[i], 20);
    const D3D11_SUBRESOURCE_DATA initial{bytes.data(), 0, 0};
    ID3D11Buffer* vertices = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&desc, &initial, &vertices), S_OK);
    Keep(vertices);
    const std::uint16_t indices[6] = {0, 1, 2, 3, 4, 5};
    D3D11_BUFFER_DESC indexDesc{sizeof indices, D3D11_USAGE_DEFAULT, D3D11_BIND_INDEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA indexData{indices, 0, 0};
    ID3D11Buffer* indexBuffer = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&indexDesc, &indexData, &indexBuffer), S_OK);
    Keep(indexBuffer);
    const UINT stride = 20, offset = 0;
    context_->IASetVertexBuffers(0, 1, &vertices, &stride, &offset);
    context_->IASetIndexBuffer(indexBuffer, DXGI_FORMAT_R16_UINT, 0);
    context_->IASetInputLayout(Layout(0));
    context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    std::set<std::pair<int, int>> square;
    for (int y = 4; y < 12; ++y)
        for (int x = 4; x < 12; ++x) square.insert({x, y});
    const struct {
        bool Indexed;
        UINT Count, Start;
        bool Draws;
    } cases[] = {{false, 6, 0, true}, {false, 12, 0, false}, {false, 6, 1, false},
                 {true, 6, 0, true},  {true, 9, 0, false},   {true, 6, 3, false}};
    for (const auto& c : cases) {
        Clear();
        if (c.Indexed)
            context_->DrawIndexed(c.Count, c.Start, 0);
        else
            context_->Draw(c.Count, c.Start);
        const std::set<std::pair<int, int>> none;
        EXPECT_EQ(Covered(), c.Draws ? square : none)
            << (c.Indexed ? "indexed " : "") << c.Count << " from " << c.Start;
    }
}

// ---- Blend kinds against the software renderer's arithmetic ----

// One channel of the software renderer's blend of source S onto D with parameter p and draw bright
// b, 32-bit pixels: X = S (255 - S for mode 10) times b / 255, then the cell of the mode, from the
// table of opaque sources (shapes and images without alpha) or of alpha sources (alpha a, drawn
// without transparency). Saturating adds and subtracts are taken exactly here; the renderer's packed
// forms differ from them by at most the lowest bit.
int SoftwareBlend(int mode, int s, bool alphaSource, int a, int d, int p, int bright) {
    int x = mode == 10 ? 255 - s : s;
    x = x * bright / 255;
    if (!alphaSource) {
        const int addend = p == 255 ? x : x * p / 255;
        switch (mode) {
        case 0:
            return x;
        case 1:
        case 10:
            return d + ((x - d) * p >> 8);
        case 2:
            return std::min(255, d + addend);
        case 3:
            return std::max(0, d - addend);
        case 4:
            return x * d >> 8;
        case 11:
            return d + (((x * d >> 8) - d) * p >> 8);
        }
        return d;
    }
    switch (mode) {
    case 0:
        return d + ((x - d) * a >> 8);
    case 1:
    case 10:
        return d + ((x - d) * p * a >> 16);
    case 2:
        return std::min(255, d + (x * a * p >> 16));
    case 3:
        return std::max(0, d - (x * a * p >> 16));
    case 4:
        return x * d * a >> 16;
    case 11:
        return d + (((x * d >> 8) - d) * p * a >> 16);
    }
    return d;
}

struct BlendCase {
    int Mode;
    int Row;
    int Kind;
    D3D11_BLEND Source, Dest;
    D3D11_BLEND_OP Op;
    D3D11_BLEND SourceAlpha, DestAlpha;
    bool Opaque; // drawn from an image without alpha (the GPU's multiply does not weigh by the alpha)
};

// The blend-table rows the back end draws the software modes with, and their kinds.
const BlendCase BlendCases[] = {
    {0, 1, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
     D3D11_BLEND_INV_SRC_ALPHA, false},
    {1, 1, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
     D3D11_BLEND_INV_SRC_ALPHA, false},
    {2, 2, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
     D3D11_BLEND_ONE, false},
    {3, 16, 0, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_ONE, D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_SRC_ALPHA,
     D3D11_BLEND_ONE, false},
    {4, 4, 0, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO,
     D3D11_BLEND_SRC_ALPHA, true},
    {10, 10, 2, D3D11_BLEND_SRC_ALPHA, D3D11_BLEND_INV_SRC_ALPHA, D3D11_BLEND_OP_ADD, D3D11_BLEND_SRC_ALPHA,
     D3D11_BLEND_INV_SRC_ALPHA, false},
    {11, 11, 1, D3D11_BLEND_ZERO, D3D11_BLEND_SRC_COLOR, D3D11_BLEND_OP_ADD, D3D11_BLEND_ZERO,
     D3D11_BLEND_SRC_ALPHA, false},
};

TEST_F(GlRaster, BlendKindsMatchTheSoftwareRenderersArithmetic) {
    constexpr UINT N = 16;
    std::mt19937 random(11);
    std::vector<std::uint8_t> dest(N * N * 4), source(N * N * 4);
    for (auto& b : dest) b = static_cast<std::uint8_t>(random());
    for (auto& b : source) b = static_cast<std::uint8_t>(random());
    const int p = 200, tint[3] = {250, 180, 120};
    const std::uint32_t colour = static_cast<std::uint32_t>(tint[0]) << 16 | tint[1] << 8 | tint[2];
    for (const BlendCase& c : BlendCases)
        for (bool textured : {true, false}) {
            SCOPED_TRACE("mode " + std::to_string(c.Mode) + (textured ? " textured" : " untextured"));
            std::vector<std::uint8_t> src = source;
            if (c.Opaque || !textured)
                for (std::size_t i = 3; i < src.size(); i += 4) src[i] = 255;
            const bool alphaSource = textured && !c.Opaque;
            ID3D11Texture2D* target =
                Texture(N, N, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET, dest.data(), N * 4);
            Begin2D(TargetView(target), N, N);
            context_->OMSetBlendState(Blend(true, c.Source, c.Dest, c.Op, c.SourceAlpha, c.DestAlpha, c.Op),
                                      nullptr, 0xFFFFFFFF);
            // Copy mode draws with a vertex alpha of 255, every other mode with the parameter.
            const int vertexAlpha = c.Mode == 0 ? 255 : p;
            const std::uint32_t vertexColour =
                static_cast<std::uint32_t>(vertexAlpha) << 24 | (textured ? colour : 0u);
            if (textured) {
                std::vector<std::uint8_t> bgra = src;
                for (std::size_t i = 0; i < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
                ID3D11ShaderResourceView* view = ResourceView(
                    Texture(N, N, c.Opaque ? DXGI_FORMAT_B8G8R8X8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM,
                            D3D11_BIND_SHADER_RESOURCE, bgra.data(), N * 4));
                context_->PSSetShaderResources(0, 1, &view);
                context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 1), nullptr, 0);
                context_->PSSetShader(
                    PixelShader(ShaderFamily::TexturePS, static_cast<std::uint32_t>(c.Kind) * 8), nullptr, 0);
                DrawVertices(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, Quad(0, 0, N, N, vertexColour));
            } else {
                context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 0), nullptr, 0);
                context_->PSSetShader(
                    PixelShader(ShaderFamily::NoTexturePS, static_cast<std::uint32_t>(c.Kind) * 2), nullptr,
                    0);
                // A shape's colour is its source: every pixel blends the same colour.
                DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
                             Quad(0, 0, N, N, vertexAlpha << 24 | colour));
            }
            const auto drawn = ReadBack(target, N * 4, N);
            int worst = 0;
            for (UINT i = 0; i < N * N; ++i)
                for (int ch = 0; ch < 3; ++ch) {
                    const int s = textured ? src[i * 4 + ch] : tint[ch];
                    const int a = textured ? src[i * 4 + 3] : 255;
                    const int b = textured ? tint[ch] : 255;
                    const int expected = SoftwareBlend(c.Mode, s, alphaSource, a, dest[i * 4 + ch], p, b);
                    worst = std::max(worst, std::abs(drawn[i * 4 + ch] - expected));
                }
            EXPECT_LE(worst, 2);
        }
}

TEST_F(GlRaster, OpaqueCopiesAreExact) {
    constexpr UINT N = 16;
    std::mt19937 random(5);
    std::vector<std::uint8_t> source(N * N * 4);
    for (auto& b : source) b = static_cast<std::uint8_t>(random());
    for (std::size_t i = 3; i < source.size(); i += 4) source[i] = 255;
    ID3D11Texture2D* target = Texture(N, N, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    Begin2D(TargetView(target), N, N);
    ID3D11ShaderResourceView* view = ResourceView(
        Texture(N, N, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, source.data(), N * 4));
    context_->PSSetShaderResources(0, 1, &view);
    context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 1), nullptr, 0);
    context_->PSSetShader(PixelShader(ShaderFamily::TexturePS, 0), nullptr, 0);
    DrawVertices(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, Quad(0, 0, N, N, 0xFFFFFFFF));
    EXPECT_EQ(ReadBack(target, N * 4, N), source);
}

TEST_F(GlRaster, TheTwoDimensionalFamiliesCompileAndLink) {
    const auto d = &Described;
    const ShaderDescriptor blit8 = d(ShaderStage::Vertex, ShaderFamily::Blit8TexCoordVS, 0);
    const ShaderDescriptor blitPixel = d(ShaderStage::Pixel, ShaderFamily::BlitPS, 0);
    EXPECT_NE(Gl::ProgramFor(d(ShaderStage::Vertex, ShaderFamily::BlitVS, 0), &blitPixel), 0u);
    EXPECT_NE(Gl::ProgramFor(blit8, &blitPixel), 0u);
    for (std::uint32_t type = 0; type < 5; ++type) {
        const ShaderDescriptor vertex = d(ShaderStage::Vertex, ShaderFamily::StandardVS, type);
        const ShaderDescriptor untextured = d(ShaderStage::Pixel, ShaderFamily::NoTexturePS, type * 2 + 1);
        EXPECT_NE(Gl::ProgramFor(vertex, &untextured), 0u) << "type " << type;
    }
    // Every kind and switch of the textured shaders of each blend-texture group, with the vertex type
    // that carries their coordinates.
    for (std::uint32_t group = 0; group < 4; ++group)
        for (std::uint32_t kind = 0; kind < 7; ++kind) {
            const std::uint32_t variant = group * 56 + kind * 8 + (kind & 7);
            const ShaderDescriptor vertex =
                d(ShaderStage::Vertex, ShaderFamily::StandardVS, group == 0 ? 1 : 2);
            const ShaderDescriptor pixel = d(ShaderStage::Pixel, ShaderFamily::TexturePS, variant);
            EXPECT_NE(Gl::ProgramFor(vertex, &pixel), 0u) << "variant " << variant;
        }
    // A descriptor beyond its family's variants (asked for on purpose: no back end makes one) has no
    // program, and the executor says why.
    const ProgramMessages messages;
    const ShaderDescriptor beyond = d(ShaderStage::Pixel, ShaderFamily::TexturePS, 224);
    EXPECT_EQ(Gl::ProgramFor(d(ShaderStage::Vertex, ShaderFamily::StandardVS, 1), &beyond), 0u);
    EXPECT_EQ(messages.Messages(), std::vector<std::string>{"no template for pixel family 3 variant 224"});
}

} // namespace
} // namespace GlTest
