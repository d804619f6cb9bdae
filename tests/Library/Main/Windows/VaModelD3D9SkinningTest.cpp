// The processor's share of fixed-function model drawing: bone blending of the three skinned record
// kinds, the renormalise check, the peak colour, and the toon lighting of vertex colours and
// gradation coordinates. Expected values come from a scalar model in double precision written here
// from the rules, or are worked out by hand.
#include "Windows/VaModelD3D9Skinning.h"

#include "../ModelFixture.h"
#include "VaGraphics.h"
#include "VaHandle.h"
#include "Windows/VaGraphicsD3D9.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// A compact bone in double precision: rows are the three output coordinates.
struct SkinBone {
    double m[3][4];
};

SkinBone SkinAffine(double scale, double angle, double tx, double ty, double tz) {
    const double c = std::cos(angle) * scale, s = std::sin(angle) * scale;
    return SkinBone{{{c, -s, 0, tx}, {s, c, 0, ty}, {0, 0, scale, tz}}};
}

// The model: sum of w x bone applied to p (with translation) and to n (without).
void ScalarSkin(const std::vector<std::pair<SkinBone, double>>& blend, const float* p, const float* n,
                double* out) {
    for (int r = 0; r < 3; ++r) {
        double position = 0, normal = 0;
        for (const auto& [bone, w] : blend) {
            position += w * (bone.m[r][0] * p[0] + bone.m[r][1] * p[1] + bone.m[r][2] * p[2] + bone.m[r][3]);
            normal += w * (bone.m[r][0] * n[0] + bone.m[r][1] * n[1] + bone.m[r][2] * n[2]);
        }
        out[r] = position;
        out[3 + r] = normal;
    }
}

template <typename T> void PutSkinValue(std::vector<std::uint8_t>& bytes, int at, const T& value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// Toon input of a kind: a coloured material under the identity view, no light yet.
MODEL_TOON_INPUT ToonInput(int kind);

// The bones of a test in both precisions, addressed through pointer tables as the drawer hands them.
struct SkinBoneTables {
    std::vector<SkinBone> Values;
    std::vector<MODEL_MATRIX34> Doubles, Floats;
    std::vector<const MODEL_MATRIX34*> DoubleTable, FloatTable;

    explicit SkinBoneTables(std::vector<SkinBone> values) : Values(std::move(values)) {
        for (const SkinBone& b : Values) {
            MODEL_MATRIX34 d{}, f{};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 4; ++c) {
                    d.Double.m[r][c] = b.m[r][c];
                    f.Float.m[r][c] = static_cast<float>(b.m[r][c]);
                }
            Doubles.push_back(d);
            Floats.push_back(f);
        }
        for (std::size_t i = 0; i < Values.size(); ++i) {
            DoubleTable.push_back(&Doubles[i]);
            FloatTable.push_back(&Floats[i]);
        }
    }
    const MODEL_MATRIX34* const* Table(bool precise) const {
        return precise ? DoubleTable.data() : FloatTable.data();
    }
};

} // namespace

TEST(ModelD3D9SkinningTest, BlendsTheBonesOfEachRecordKind) {
    const SkinBoneTables bones({SkinAffine(1.0, 0.3, 1, 2, 3), SkinAffine(2.0, -0.7, -1, 0.5, 0),
                                SkinAffine(0.5, 1.1, 0, 0, 4), SkinAffine(1.0, 0.0, 5, 5, 5),
                                SkinAffine(1.5, 2.0, 0, -3, 1), SkinAffine(1.0, -1.2, 2, 0, -2),
                                SkinAffine(3.0, 0.4, 0, 0, 0)});
    const float p[3] = {0.25f, -1.5f, 2.0f}, n[3] = {0.0f, 0.6f, 0.8f};
    struct Case {
        const char* Name;
        int Kind;
        std::vector<std::pair<int, float>> Pairs; // bone, weight as stored
        int MaxBones;
        std::vector<std::pair<int, double>> Expected; // bone, weight of the model
    };
    const std::vector<Case> cases = {
        {"kind 1, one bone of weight 1", 1, {{2, 1.0f}, {0, 0.0f}, {0, 0.0f}, {0, 0.0f}}, 4, {{2, 1.0}}},
        {"kind 1, four bones",
         1,
         {{0, 0.1f}, {1, 0.2f}, {3, 0.3f}, {6, 0.4f}},
         4,
         {{0, 0.1f}, {1, 0.2f}, {3, 0.3f}, {6, 0.4f}}},
        {"kind 2, bones 0 and 5 at 0.5",
         2,
         {{0, 0.5f}, {1, 0.0f}, {2, 0.0f}, {3, 0.0f}, {4, 0.0f}, {5, 0.5f}, {6, 0.0f}, {6, 0.0f}},
         8,
         {{0, 0.5}, {5, 0.5}}},
        {"kind 2, weights in both halves",
         2,
         {{6, 0.125f},
          {1, 0.125f},
          {2, 0.125f},
          {3, 0.125f},
          {4, 0.125f},
          {5, 0.125f},
          {0, 0.125f},
          {1, 0.125f}},
         8,
         {{6, 0.125}, {1, 0.25}, {2, 0.125}, {3, 0.125}, {4, 0.125}, {5, 0.125}, {0, 0.125}}},
        {"kind 3, second slot -1", 3, {{4, 0.75f}, {-1, 0.0f}, {2, 0.25f}}, 3, {{4, 0.75}}},
        {"kind 3, three pairs", 3, {{4, 0.5f}, {1, 0.25f}, {6, 0.25f}}, 3, {{4, 0.5}, {1, 0.25}, {6, 0.25}}},
        {"kind 3, the most bones per vertex ends the pairs",
         3,
         {{4, 0.5f}, {1, 0.5f}, {6, 0.25f}},
         2,
         {{4, 0.5}, {1, 0.5}}},
        {"kind 3, single bone", 3, {{3, 1.0f}, {0, 0.5f}}, 2, {{3, 1.0}}},
    };
    for (const Case& c : cases)
        for (bool precise : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (precise ? ", double" : ", float"));
            const int stride = c.Kind == 1 ? 48 : c.Kind == 2 ? 64 : 32 + 8 * 3;
            std::vector<std::uint8_t> record(stride, 0);
            if (c.Kind == 3) {
                PutSkinValue(record, 0, p);
                PutSkinValue(record, 16, n);
                for (std::size_t k = 0; k < c.Pairs.size(); ++k) {
                    PutSkinValue(record, 32 + 8 * static_cast<int>(k),
                                 static_cast<std::int32_t>(c.Pairs[k].first));
                    PutSkinValue(record, 36 + 8 * static_cast<int>(k), c.Pairs[k].second);
                }
            } else {
                const int positionAt = c.Kind == 1 ? 16 : 48;
                PutSkinValue(record, positionAt, p);
                PutSkinValue(record, 32, n);
                for (std::size_t k = 0; k < c.Pairs.size(); ++k) {
                    const int half = static_cast<int>(k) / 4, slot = static_cast<int>(k) % 4;
                    PutSkinValue(record, 16 * half + 4 * slot, c.Pairs[k].second);
                    record[(half == 0 ? 44 : 60) + slot] = static_cast<std::uint8_t>(c.Pairs[k].first);
                }
            }
            std::vector<std::uint8_t> out(80 * 2, 0xEE);
            SkinModelVertices(c.Kind, record.data(), stride, 1, c.MaxBones, bones.Table(precise),
                              static_cast<int>(bones.Values.size()), precise ? 1 : 0, out.data(), 80);
            std::vector<std::pair<SkinBone, double>> blend;
            for (const auto& [bone, w] : c.Expected) blend.push_back({bones.Values[bone], w});
            double expected[6];
            ScalarSkin(blend, p, n, expected);
            float got[6];
            std::memcpy(got, out.data(), sizeof got);
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], expected[k], 1e-4) << "component " << k;
            // Only position and normal are written.
            for (int k = 24; k < 160; ++k) ASSERT_EQ(out[k], 0xEE) << "byte " << k;
        }
}

TEST(ModelD3D9SkinningTest, SkinsEveryVertexAtTheStridesGiven) {
    // Kind 3 records of 48 bytes into 96-byte draw vertices; a bone slot beyond the table adds nothing.
    const SkinBoneTables bones({SkinAffine(1.0, 0.0, 10, 0, 0), SkinAffine(1.0, 0.0, 0, 20, 0)});
    const int stride = 48, count = 3;
    std::vector<std::uint8_t> records(stride * count, 0);
    const struct {
        int Slot0;
        float W0;
        int Slot1;
        float W1;
        float X;
        float Expected[3];
    } rows[] = {{0, 1.0f, -1, 0.0f, 1.0f, {11, 0, 0}},
                {0, 0.5f, 1, 0.5f, 2.0f, {7, 10, 0}},
                {1, 0.5f, 9, 0.5f, 3.0f, {1.5f, 10, 0}}};
    for (int i = 0; i < count; ++i) {
        const float position[3] = {rows[i].X, 0, 0};
        PutSkinValue(records, i * stride, position);
        PutSkinValue(records, i * stride + 32, static_cast<std::int32_t>(rows[i].Slot0));
        PutSkinValue(records, i * stride + 36, rows[i].W0);
        PutSkinValue(records, i * stride + 40, static_cast<std::int32_t>(rows[i].Slot1));
        PutSkinValue(records, i * stride + 44, rows[i].W1);
    }
    std::vector<std::uint8_t> out(96 * count, 0);
    SkinModelVertices(3, records.data(), stride, count, 2, bones.Table(false), 2, 0, out.data(), 96);
    for (int i = 0; i < count; ++i) {
        float got[3];
        std::memcpy(got, out.data() + 96 * i, sizeof got);
        for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(got[k], rows[i].Expected[k]) << "vertex " << i;
    }
    // Draw vertices too narrow for a position and a normal are left alone, by both operations.
    std::vector<std::uint8_t> narrow(16 * count, 0xEE);
    const std::vector<std::uint8_t> untouched = narrow;
    SkinModelVertices(3, records.data(), stride, count, 2, bones.Table(false), 2, 0, narrow.data(), 16);
    LightModelToonVertices(ToonInput(1), narrow.data(), 16, count, nullptr, 0, 0, nullptr, 0, nullptr);
    EXPECT_EQ(narrow, untouched);
}

TEST(ModelD3D9SkinningTest, RenormalisesOnlyForScaledRows) {
    const auto scaled = [](double x, double y, double z) {
        return SkinBone{{{x, 0, 0, 7}, {0, y, 0, 8}, {0, 0, z, 9}}};
    };
    const struct {
        const char* Name;
        std::vector<SkinBone> Matrices;
        int Expected;
    } cases[] = {
        {"rotations and translations", {SkinAffine(1.0, 0.4, 3, 4, 5), SkinAffine(1.0, -2.0, 0, 0, 0)}, 0},
        {"a bone scaled by 2", {SkinAffine(1.0, 0.4, 0, 0, 0), SkinAffine(2.0, 0.0, 0, 0, 0)}, 1},
        {"squared length 0.9995", {scaled(1, std::sqrt(0.9995), 1)}, 0},
        {"squared length 0.9985", {scaled(1, 1, std::sqrt(0.9985))}, 1},
        {"squared length 1.0015", {scaled(std::sqrt(1.0015), 1, 1)}, 1},
    };
    for (const auto& c : cases)
        for (bool precise : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (precise ? ", double" : ", float"));
            const SkinBoneTables bones(c.Matrices);
            EXPECT_EQ(ModelBonesNeedRenormalise(bones.Table(precise), static_cast<int>(c.Matrices.size()),
                                                precise ? 1 : 0),
                      c.Expected);
            // The same matrix as a 4 x 4 world matrix: compact row r is column r.
            MAT4F world{};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 3; ++k) world.m[k][r] = static_cast<float>(c.Matrices.back().m[r][k]);
            world.m[3][3] = 1.0f;
            const int lastScaled =
                ModelBonesNeedRenormalise(bones.Table(precise) + c.Matrices.size() - 1, 1, precise ? 1 : 0);
            EXPECT_EQ(Model_D3D9_WorldNeedsRenormalise(&world), lastScaled);
        }
}

TEST(ModelD3D9SkinningTest, PeakColourKeepsTheHueWithItsLargestComponentOne) {
    const struct {
        float In[3], Out[3];
    } cases[] = {{{0.2f, 0.4f, 0.1f}, {0.5f, 1.0f, 0.25f}},
                 {{0.3f, 0.3f, 0.3f}, {1, 1, 1}},
                 {{0, 0, 0}, {1, 1, 1}},
                 {{3.0f, 0.0f, 1.5f}, {1.0f, 0.0f, 0.5f}},
                 {{0.000002f, 0.000001f, 0.0f}, {1, 1, 1}}};
    for (const auto& c : cases) {
        float r, g, b;
        RgbToPeakRgb(c.In[0], c.In[1], c.In[2], &r, &g, &b);
        EXPECT_FLOAT_EQ(r, c.Out[0]);
        EXPECT_FLOAT_EQ(g, c.Out[1]);
        EXPECT_FLOAT_EQ(b, c.Out[2]);
    }
}

namespace {

// One draw vertex of 80 bytes (one texture set of the mesh, two toon sets) at a position and normal.
std::vector<std::uint8_t> ToonDrawVertex(VEC3F p, VEC3F n, int stride = 80) {
    std::vector<std::uint8_t> v(stride, 0);
    std::memcpy(v.data(), &p, 12);
    std::memcpy(v.data() + 12, &n, 12);
    return v;
}

MODEL_TOON_INPUT ToonInput(int kind) {
    MODEL_TOON_INPUT in{};
    in.Kind = kind;
    const float diffuse[4] = {0.5f, 0.25f, 1.0f, 0.8f}, specular[4] = {0.2f, 0.4f, 0.6f, 1.0f};
    std::memcpy(in.MaterialDiffuse, diffuse, sizeof diffuse);
    std::memcpy(in.MaterialSpecular, specular, sizeof specular);
    in.Power = 20.0f;
    for (int i = 0; i < 4; ++i) in.View.m[i][i] = 1.0f;
    return in;
}

// A white light of a type without ambient, attenuation 1.
MODEL_TOON_LIGHT WhiteToonLight(int type) {
    MODEL_TOON_LIGHT l{};
    l.Type = type;
    l.Diffuse[0] = l.Diffuse[1] = l.Diffuse[2] = 1.0f;
    l.Attenuation[0] = 1.0f;
    return l;
}

MODEL_TOON_LIGHT DirectionalToonLight(VEC3F direction) {
    MODEL_TOON_LIGHT l = WhiteToonLight(3);
    l.Direction = direction;
    return l;
}

std::uint32_t ToonColourAt(const std::vector<std::uint8_t>& v, int at) {
    return static_cast<std::uint32_t>(v[at]) | static_cast<std::uint32_t>(v[at + 1]) << 8 |
           static_cast<std::uint32_t>(v[at + 2]) << 16 | static_cast<std::uint32_t>(v[at + 3]) << 24;
}

float ToonFloatAt(const std::vector<std::uint8_t>& v, int at) {
    float f;
    std::memcpy(&f, v.data() + at, 4);
    return f;
}

} // namespace

TEST(ModelD3D9SkinningTest, ToonKind1HeadOnTakesTheMaterialColours) {
    // White directional light straight onto the normal, no ambient, no specular light: D = (1, 1, 1)
    // gives the material's diffuse bytes (0.5, 0.25, 1.0, 0.8 -> 127, 63, 255, 204), u = 1, s = 0.
    MODEL_TOON_INPUT in = ToonInput(1);
    in.LightCount = 1;
    in.Lights[0] = DirectionalToonLight({0, 0, 1});
    std::vector<std::uint8_t> v = ToonDrawVertex({0, 0, 5}, {0, 0, -1});
    LightModelToonVertices(in, v.data(), 80, 1, nullptr, 0, 0, nullptr, 0, nullptr);
    EXPECT_EQ(ToonColourAt(v, 24), 0xCC7F3FFFu);
    EXPECT_EQ(ToonColourAt(v, 28), 0xFF336699u); // specular bytes 51, 102, 153, 255 times peak (1, 1, 1)
    EXPECT_FLOAT_EQ(ToonFloatAt(v, 48), 1.0f);
    EXPECT_FLOAT_EQ(ToonFloatAt(v, 52), 1.0f);
    EXPECT_FLOAT_EQ(ToonFloatAt(v, 64), 0.0f);

    // Half the light from a tinted source: D = (0.5, 0.25, 0.5) peaks at (1, 0.5, 1); the mesh
    // vertex's own diffuse colour replaces the material's when the switch asks for it.
    in.Lights[0].Diffuse[1] = 0.5f;
    in.Lights[0].Direction = {0, std::sqrt(0.75f), 0.5f};
    in.UseVertexDiffuse = 1;
    std::vector<std::uint8_t> mesh(2 * 28, 0);
    const std::uint8_t own[4] = {100, 200, 40, 77}; // blue, green, red, alpha
    std::memcpy(mesh.data() + 28 + 8, own, 4);
    const std::int32_t index = 1;
    v = ToonDrawVertex({0, 0, 5}, {0, 0, -1});
    LightModelToonVertices(in, v.data(), 80, 1, mesh.data(), 28, 2, &index, 0, nullptr);
    EXPECT_EQ(ToonColourAt(v, 24), 0x4D286464u); // red 40, green 200 x 0.5, blue 100, alpha 77
    EXPECT_NEAR(ToonFloatAt(v, 48), 0.5f, 1e-6f);
}

TEST(ModelD3D9SkinningTest, ToonKind2FacingAwayKeepsItsAmbientColour) {
    // The normal faces away from the light: g = 0, and the diffuse colour is still
    // Bd x C + (G + A) x 255 clamped below 255.
    MODEL_TOON_INPUT in = ToonInput(2);
    const float diffuse[4] = {1.0f, 0.5f, 0.25f, 1.0f}; // bytes 255, 127, 63, 255
    std::memcpy(in.MaterialDiffuse, diffuse, sizeof diffuse);
    in.GlobalAmbient[0] = in.GlobalAmbient[1] = in.GlobalAmbient[2] = 0.05f;
    in.LightCount = 1;
    in.Lights[0] = DirectionalToonLight({0, 0, 1});
    in.Lights[0].Diffuse[1] = in.Lights[0].Diffuse[2] = 0.5f;
    in.Lights[0].AmbientProduct[0] = 0.1f;
    in.Lights[0].AmbientProduct[1] = 0.2f;
    in.Lights[0].AmbientProduct[2] = 0.3f;
    std::vector<std::uint8_t> v = ToonDrawVertex({0, 0, 5}, {0, 0, 1});
    LightModelToonVertices(in, v.data(), 80, 1, nullptr, 0, 0, nullptr, 0, nullptr);
    // red 255 + 0.15 x 255 > 254.9999 -> 254; green 63.5 + 63.75 -> 127; blue 31.5 + 89.25 -> 120.
    EXPECT_EQ(ToonColourAt(v, 24), 0xFFFE7F78u);
    EXPECT_EQ(ToonFloatAt(v, 48), 0.0f);
    EXPECT_EQ(ToonFloatAt(v, 52), 0.0f);

    // Head-on with a sphere map: g = 1, and the sphere coordinates come from the view-space normal.
    in.SphereMap = 1;
    const float s = std::sqrt(0.5f);
    in.Lights[0].Direction = {-s, 0, s};
    v = ToonDrawVertex({0, 0, 5}, {s, 0, -s});
    LightModelToonVertices(in, v.data(), 80, 1, nullptr, 0, 0, nullptr, 0, nullptr);
    EXPECT_NEAR(ToonFloatAt(v, 48), 1.0f, 1e-6f);
    EXPECT_NEAR(ToonFloatAt(v, 64), s * 0.5f + 0.5f, 1e-6f);
    EXPECT_NEAR(ToonFloatAt(v, 68), 0.5f, 1e-6f);
}

TEST(ModelD3D9SkinningTest, SpecularLightFollowsTheHalfVector) {
    // Head-on under the identity view: the half vector meets the normal (s = 1 at any power), so the
    // specular sum is the light's specular colour. Kind 1 peaks it (0.5, 0.25, 0 -> 1, 0.5, 0) over the
    // material's specular bytes (51, 102, 153) and puts its largest channel into set 2; kind 2
    // multiplies the bytes by the sum itself, a product beyond the byte staying at 255.
    const struct {
        int Kind;
        float MaterialRed;
        float Light[3];
        std::uint32_t Specular;
        float Set2;
    } cases[] = {{1, 0.2f, {0.5f, 0.25f, 0.0f}, 0xFF333300u, 0.5f},
                 {2, 1.0f, {2.0f, 0.5f, 0.0f}, 0xFFFF3300u, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Kind);
        MODEL_TOON_INPUT in = ToonInput(c.Kind);
        in.MaterialSpecular[0] = c.MaterialRed;
        in.LightCount = 1;
        in.Lights[0] = DirectionalToonLight({0, 0, 1});
        std::memcpy(in.Lights[0].Specular, c.Light, sizeof c.Light);
        std::vector<std::uint8_t> v = ToonDrawVertex({0, 0, 5}, {0, 0, -1});
        LightModelToonVertices(in, v.data(), 80, 1, nullptr, 0, 0, nullptr, 0, nullptr);
        EXPECT_EQ(ToonColourAt(v, 28), c.Specular);
        EXPECT_FLOAT_EQ(ToonFloatAt(v, 64), c.Set2);
    }
    // Lit from the side, the half vector lies halfway between the viewer and the light:
    // s = cos(pi / 4)^2 = 0.5.
    MODEL_TOON_INPUT in = ToonInput(1);
    in.Power = 2.0f;
    in.LightCount = 1;
    in.Lights[0] = DirectionalToonLight({1, 0, 0});
    in.Lights[0].Specular[0] = 1.0f;
    std::vector<std::uint8_t> v = ToonDrawVertex({0, 0, 5}, {0, 0, -1});
    LightModelToonVertices(in, v.data(), 80, 1, nullptr, 0, 0, nullptr, 0, nullptr);
    EXPECT_NEAR(ToonFloatAt(v, 64), 0.5f, 1e-5f);
}

TEST(ModelD3D9SkinningTest, SpotLightFadesBetweenItsCones) {
    // A spot light at the origin pointing along +z with theta 0.5 and phi 1.0; vertices at distance 1
    // and an angle off the axis face it. With white light and no ambient, u is the spot factor.
    MODEL_TOON_INPUT in = ToonInput(1);
    in.LightCount = 1;
    MODEL_TOON_LIGHT& l = in.Lights[0];
    l = WhiteToonLight(2);
    l.Direction = {0, 0, 1};
    l.CosHalfTheta = std::cos(0.25f);
    l.CosHalfPhi = std::cos(0.5f);
    const double middle = (std::cos(0.4) - std::cos(0.5)) / (std::cos(0.25) - std::cos(0.5));
    EXPECT_NEAR(middle, 0.48, 0.01);
    const struct {
        float Angle;
        double Factor;
    } cases[] = {{0.2f, 1.0}, {0.4f, middle}, {0.6f, 0.0}};
    for (const auto& c : cases) {
        const VEC3F p{std::sin(c.Angle), 0, std::cos(c.Angle)};
        std::vector<std::uint8_t> v = ToonDrawVertex(p, {-p.x, -p.y, -p.z});
        LightModelToonVertices(in, v.data(), 80, 1, nullptr, 0, 0, nullptr, 0, nullptr);
        EXPECT_NEAR(ToonFloatAt(v, 48), c.Factor, 1e-4) << "angle " << c.Angle;
    }
}

TEST(ModelD3D9SkinningTest, ToonLightingTransformsAndStaysInsideTheVertex) {
    // A point light at the vertex's world position has no direction: nothing is lit, and the
    // attenuated ambient still counts. The world matrix moves the vertex there; scaled normals are
    // brought back to unit length.
    MODEL_TOON_INPUT in = ToonInput(1);
    in.LightCount = 1;
    MODEL_TOON_LIGHT& l = in.Lights[0];
    l = WhiteToonLight(1);
    l.Position = {3, 0, 0};
    l.AmbientProduct[0] = 0.25f;
    l.Attenuation[0] = 0.5f;
    MAT4F world{};
    world.m[0][0] = world.m[1][1] = world.m[2][2] = 2.0f;
    world.m[3][0] = 1.0f;
    world.m[3][3] = 1.0f;
    // Two vertices of 64 bytes (no texture set of the mesh): set 2 would lie in the next vertex.
    std::vector<std::uint8_t> v = ToonDrawVertex({1, 0, 0}, {-1, 0, 0}, 64);
    const std::vector<std::uint8_t> second = ToonDrawVertex({0, 0, 0}, {-1, 0, 0}, 64);
    v.insert(v.end(), second.begin(), second.end());
    LightModelToonVertices(in, v.data(), 64, 1, nullptr, 0, 0, nullptr, 1, &world);
    EXPECT_FLOAT_EQ(ToonFloatAt(v, 48), 0.5f); // T = ambient 0.25 x attenuation 2
    EXPECT_EQ(std::vector<std::uint8_t>(v.begin() + 64, v.end()), second);
    // Skinned normals come in unscaled by a world matrix: the flag brings (-2, 0, 0) back to unit
    // length before it is lit, without it the light counts twice.
    l.AmbientProduct[0] = 0.0f;
    l.Attenuation[0] = 1.0f;
    for (int renormalise : {1, 0}) {
        v = ToonDrawVertex({5, 0, 0}, {-2, 0, 0});
        LightModelToonVertices(in, v.data(), 80, 1, nullptr, 0, 0, nullptr, renormalise, nullptr);
        EXPECT_NEAR(ToonFloatAt(v, 48), renormalise ? 1.0f : 2.0f, 1e-6f);
    }
}

TEST(ModelD3D9SkinningTest, TriangleListsSkinAndLightFromTheirRecords) {
    // A kind-3 list of two vertices over a frame of two skinning bones, and a kind-2 list over six
    // bones of its own, in both precisions; then the toon lighting from the lights and the material
    // the Direct3D 9 state cache holds.
    const int savedPrecision = UseDoublePrecisionMatrices;
    MODELBASE_MATERIAL material{};
    material.Kind = ModelMaterialToon;
    material.SphereMapTexture = -1;
    MODELBASE_FRAME frame{};
    frame.SkinBoneCount = 2;
    MODELBASE_MESH mesh{};
    mesh.Frame = &frame;
    mesh.Material = &material;
    std::vector<std::uint8_t> draw(2 * 80, 0);
    MODELBASE_TRIANGLELIST list{};
    list.Mesh = &mesh;
    list.VertexCount = 2;
    list.CpuDrawVertices = draw.data();
    list.CpuDrawStride = 80;
    const SkinBoneTables bones({SkinAffine(1.0, 0.0, 10, 0, 0), SkinAffine(1.0, 0.0, 0, 20, 0),
                                SkinAffine(1.0, 0.0, 0, 0, 30), SkinAffine(1.0, 0.0, 1, 1, 1),
                                SkinAffine(1.0, 0.0, 2, 2, 2), SkinAffine(1.0, 0.0, 0, 0, -40)});
    for (bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "double" : "float");
        UseDoublePrecisionMatrices = precise ? 1 : 0;
        std::vector<const MODEL_MATRIX34*> table(bones.Table(precise), bones.Table(precise) + 6);
        std::vector<MODEL_MATRIX34*> mutableTable;
        for (const MODEL_MATRIX34* m : table) mutableTable.push_back(const_cast<MODEL_MATRIX34*>(m));

        list.SkinningKind = ModelSkinningCpu;
        list.CpuVertexStride = 48;
        list.MaxBonesPerVertex = 2;
        std::vector<std::uint8_t> records(96, 0);
        PutSkinValue(records, 32, std::int32_t{1}); // vertex 0: bone 1 alone
        PutSkinValue(records, 36, 1.0f);
        PutSkinValue(records, 48 + 32, std::int32_t{0}); // vertex 1: half of bone 0, half of slot 5 (outside)
        PutSkinValue(records, 48 + 36, 0.5f);
        PutSkinValue(records, 48 + 40, std::int32_t{5});
        PutSkinValue(records, 48 + 44, 0.5f);
        Model_D3D9_SkinVertices(&list, mutableTable.data(), records.data());
        EXPECT_FLOAT_EQ(ToonFloatAt(draw, 4), 20.0f);
        EXPECT_FLOAT_EQ(ToonFloatAt(draw, 80), 5.0f);

        list.SkinningKind = ModelSkinningEightBones;
        list.BoneCount = 6;
        std::vector<std::uint8_t> eight(2 * 64, 0);
        PutSkinValue(eight, 0, 0.5f);
        PutSkinValue(eight, 20, 0.5f); // weight 5
        eight[44] = 0;
        eight[61] = 5; // bone index 5 in the second half
        PutSkinValue(eight, 64, 1.0f);
        eight[64 + 44] = 2;
        Model_D3D9_SkinVertices(&list, mutableTable.data(), eight.data());
        EXPECT_FLOAT_EQ(ToonFloatAt(draw, 0), 5.0f);
        EXPECT_FLOAT_EQ(ToonFloatAt(draw, 8), -20.0f);
        EXPECT_FLOAT_EQ(ToonFloatAt(draw, 80 + 8), 30.0f);

        // A bone count beyond the drawer's table of 54 (a damaged list): an index past the table adds
        // nothing, however far the pointers reach.
        list.SkinningKind = ModelSkinningFourBones;
        list.BoneCount = 60;
        const std::vector<MODEL_MATRIX34*> wide(60, mutableTable[3]);
        std::vector<std::uint8_t> four(2 * 48, 0);
        PutSkinValue(four, 0, 1.0f);
        four[44] = 55;
        Model_D3D9_SkinVertices(&list, wide.data(), four.data());
        EXPECT_FLOAT_EQ(ToonFloatAt(draw, 0), 0.0f);

        EXPECT_EQ(Model_D3D9_MatricesNeedRenormalise(mutableTable.data(), 6), 0);
    }
    UseDoublePrecisionMatrices = savedPrecision;

    // Lights in slots 0 and 2 (slot 1 off): a white directional light head-on and a red point light
    // out of reach (attenuation 1e6), under the material the cache holds.
    auto saved = std::make_unique<D3D9STATECACHE>(D3D9StateCache);
    const MAT4F savedView = GraphTransforms.ViewF;
    D3D9STATECACHE& cache = D3D9StateCache;
    std::memset(cache.LightEnabled, 0, sizeof cache.LightEnabled);
    cache.MaxLightIndex = 2;
    cache.LightEnabled[0] = cache.LightEnabled[2] = 1;
    cache.Lights[0] = Win32::D3DLIGHT9{};
    cache.Lights[0].Type = 3;
    cache.Lights[0].Diffuse = {1, 1, 1, 1};
    cache.Lights[0].Direction = {0, 0, 1};
    cache.Lights[1] = cache.Lights[0];
    cache.Lights[2] = Win32::D3DLIGHT9{};
    cache.Lights[2].Type = 1;
    cache.Lights[2].Diffuse = {1, 0, 0, 1};
    cache.Lights[2].Attenuation0 = 1e6f;
    cache.Material = Win32::D3DMATERIAL9{};
    cache.Material.Diffuse = {0.5f, 0.25f, 1.0f, 0.8f};
    std::memset(cache.Ambient, 0, sizeof cache.Ambient);
    SetIdentityMatrix(&GraphTransforms.ViewF);
    std::fill(draw.begin(), draw.end(), 0);
    const VEC3F position{0, 0, 5}, normal{0, 0, -1};
    std::memcpy(draw.data(), &position, 12);
    std::memcpy(draw.data() + 12, &normal, 12);
    list.VertexCount = 1;
    Model_D3D9_LightToonVertices(&list, 0, nullptr);
    EXPECT_EQ(ToonColourAt(draw, 24), 0xCC7F3FFFu);
    EXPECT_NEAR(ToonFloatAt(draw, 48), 1.0f, 1e-5f);
    D3D9StateCache = *saved;
    GraphTransforms.ViewF = savedView;
}

// The two-bone strip of the test models, drawn from its lists of kinds 1, 2 and 3: every skinned
// vertex equals the plan's blend of its bones (a scalar model over the plan, in double precision), in
// both precisions of the model's matrices, and the strip's bones need no renormalising.
TEST(ModelD3D9SkinningTest, TheTwoBoneStripSkinsAsItsPlanBlends) {
    using namespace VaVorTest;
    // The model kinds exist on a Direct3D 9 core that is ready, whatever suites ran before; the
    // state is given back however the test ends.
    struct Direct3D9Core {
        int Kind = GraphicsApiKind, Precision = UseDoublePrecisionMatrices, Hardware = GraphSys.HardwareReady;
        Direct3D9Core() { GraphicsApiKind = 1, GraphSys.HardwareReady = 1; }
        ~Direct3D9Core() {
            ShutdownModelSystem();
            GraphicsApiKind = Kind, UseDoublePrecisionMatrices = Precision, GraphSys.HardwareReady = Hardware;
        }
    } core;
    ASSERT_EQ(StartModelSystem(), 0);
    const TestModelPlan plan = TwoBoneStripPlan();
    const TestModelFrame& planFrame = plan.Frames[0];
    const TestModelMesh& planMesh = planFrame.Meshes[0];
    for (bool precise : {false, true}) {
        SCOPED_TRACE(precise ? "double" : "float");
        UseDoublePrecisionMatrices = precise ? 1 : 0;
        const RESHANDLE baseHandle = MakeTestModelBase(plan);
        const RESHANDLE modelHandle = MakeTestModel(baseHandle);
        MODELBASE_RECORD* base = LookupModelBase(baseHandle);
        MODEL_RECORD* model = LookupModel(modelHandle);
        ASSERT_NE(model, nullptr);
        const MODEL_FRAME& frame = model->Frames[0];
        const MODELBASE_MESH& mesh = base->Meshes[0];
        ASSERT_EQ(mesh.TriangleListCount, 3);
        EXPECT_EQ(Model_D3D9_MatricesNeedRenormalise(frame.BoneMatrices, base->Frames[0].SkinBoneCount), 0);
        for (int l = 0; l < mesh.TriangleListCount; ++l) {
            MODELBASE_TRIANGLELIST& list = mesh.FirstTriangleList[l];
            const TestModelList& planList = planMesh.Lists[l];
            SCOPED_TRACE("kind " + std::to_string(list.SkinningKind));
            ASSERT_EQ(list.SkinningKind, planList.Kind);
            std::vector<MODEL_MATRIX34*> bones;
            if (list.SkinningKind == ModelSkinningCpu)
                bones.assign(frame.BoneMatrices, frame.BoneMatrices + base->Frames[0].SkinBoneCount);
            else
                for (int k = 0; k < list.BoneCount; ++k)
                    bones.push_back(frame.BoneMatrices[list.BoneSlots[k]]);
            std::vector<std::uint8_t> draw(std::size_t{80} * list.VertexCount, 0);
            list.CpuDrawVertices = draw.data();
            list.CpuDrawStride = 80;
            Model_D3D9_SkinVertices(&list, bones.data(), list.CpuVertices);
            list.CpuDrawVertices = nullptr;
            for (int v = 0; v < list.VertexCount; ++v) {
                const TestModelVertex& source = planMesh.Vertices[planList.Vertices[v]];
                std::vector<std::pair<SkinBone, double>> blend;
                for (const TestModelWeight& w : planList.Weights[v]) {
                    if (w.Bone < 0) break;
                    const int slot =
                        list.SkinningKind == ModelSkinningCpu ? w.Bone : planList.BoneSlots[w.Bone];
                    SkinBone b;
                    std::memcpy(b.m, plan.BoneMatrices[planFrame.Bones[slot]].M, sizeof b.m);
                    blend.push_back({b, w.Weight});
                }
                double expected[6];
                ScalarSkin(blend, source.Position, source.Normal, expected);
                for (int k = 0; k < 6; ++k)
                    EXPECT_NEAR(ToonFloatAt(draw, 80 * v + 4 * k), expected[k], 1e-5) << "vertex " << v;
            }
        }
        EXPECT_EQ(DeleteResHandle(modelHandle), 0);
        EXPECT_EQ(DeleteResHandle(baseHandle), 0);
    }
    EXPECT_EQ(ShutdownModelSystem(), 0);
}
