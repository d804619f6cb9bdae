// CPU skinning and toon lighting for the fixed-function path of Direct3D 9. The fixed pipeline blends
// no bones of this kind and knows no gradation textures, so skinned lists are blended here into the
// list's persistent draw vertices, and toon materials get their vertex colours and gradation
// coordinates computed here. Nothing is allocated per draw.
#include "Windows/VaModelD3D9Skinning.h"

#include "VaBase.h"
#include "VaGraphics.h"
#include "Windows/VaGraphicsD3D9.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace VaVor {

namespace {

// Copies through memcpy because the byte pointers may be unaligned for T and point into raw
// buffers; T must be trivially copyable, and its full size must be readable at the address.
template <typename T> T Load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The blend matrix of one vertex, in the precision of the bones.
template <typename Real> struct Blend {
    // Three rows of four: columns 0 to 2 hold rotation and scale, column 3 the translation.
    Real m[3][4];

    // Set and Scaled overwrite all twelve values, so they can start a blend on uninitialised
    // storage. Add accumulates and is valid only after Set, Scaled or Clear.
    void Set(const Real (&b)[3][4]) { std::memcpy(m, b, sizeof m); }
    void Scaled(const Real (&b)[3][4], Real w) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] = b[r][c] * w;
    }
    void Add(const Real (&b)[3][4], Real w) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) m[r][c] += b[r][c] * w;
    }
    void Clear() { std::memset(m, 0, sizeof m); }

    // Position with translation and normal without, written as floats.
    void Apply(const float* position, const float* normal, std::uint8_t* out) const {
        // Collected locally and copied out as 24 bytes, position first and normal right behind it,
        // so out needs no float alignment. The normal is not brought back to unit length here;
        // that is left to the lighting step.
        float result[6];
        for (int r = 0; r < 3; ++r) {
            // The sum runs in Real and is narrowed once at the end, so with double bones a large
            // translation can cancel against a large position before precision is lost.
            result[r] = static_cast<float>(m[r][0] * static_cast<Real>(position[0]) +
                                           m[r][1] * static_cast<Real>(position[1]) +
                                           m[r][2] * static_cast<Real>(position[2]) + m[r][3]);
            result[3 + r] = static_cast<float>(m[r][0] * static_cast<Real>(normal[0]) +
                                               m[r][1] * static_cast<Real>(normal[1]) +
                                               m[r][2] * static_cast<Real>(normal[2]));
        }
        std::memcpy(out, result, sizeof result);
    }
};

// A pointer to the rows rather than a reference, so that null can stand for a missing bone.
template <typename Real> using Compact = const Real (*)[3][4];

// Real must match the form in which the matrix is currently held; the choice is made at compile
// time and nothing checks it at run time.
template <typename Real> Compact<Real> RowsOf(const MODEL_MATRIX34& m) {
    if constexpr (sizeof(Real) == sizeof(double))
        return &m.Double.m;
    else
        return &m.Float.m;
}

// A view of the caller's pointer table. It owns nothing, and the table and its matrices must
// outlive the skinning loop.
template <typename Real> struct BoneTable {
    const MODEL_MATRIX34* const* Bones;
    int Count;

    // The rows of bone number index, or null outside the table.
    Compact<Real> operator[](int index) const {
        // Indices come straight from vertex records, so they are checked on every lookup. A slot
        // of -1, or a Count of 0, ends here as null.
        if (index < 0 || index >= Count || Bones[index] == nullptr) return nullptr;
        return RowsOf<Real>(*Bones[index]);
    }
};

// Kinds 1 and 2: weights at 0 (and 16), indices at 44 (and 60), position and normal at fixed bytes.
template <typename Real, int Weights>
void SkinFixed(const std::uint8_t* records, int count, BoneTable<Real> bones, std::uint8_t* out,
               int outStride) {
    // Four weights: weights 0 to 15, position from 16, normal from 32, indices 44 to 47, 48 bytes
    // in all. Eight weights: weights 0 to 31, normal from 32, indices 44 to 47, position from 48,
    // indices 60 to 63, 64 bytes in all. The caller's record stride is not used for these two
    // kinds.
    constexpr int stride = Weights == 4 ? 48 : 64;
    constexpr int positionAt = Weights == 4 ? 16 : 48;
    for (int i = 0; i < count; ++i, records += stride, out += outStride) {
        float weights[Weights];
        std::memcpy(weights, records, sizeof weights);
        std::uint8_t index[8];
        std::memcpy(index, records + 44, 4);
        if constexpr (Weights == 8) std::memcpy(index + 4, records + 60, 4);
        float position[3], normal[3];
        std::memcpy(position, records + positionAt, sizeof position);
        std::memcpy(normal, records + 32, sizeof normal);
        Blend<Real> blend;
        Compact<Real> first = bones[index[0]];
        // A full first weight copies the matrix and ignores the remaining weights, which spares
        // rigid vertices the blend. If that bone is missing, the general path runs instead.
        if (weights[0] == 1.0f && first != nullptr) {
            blend.Set(*first);
        } else {
            // Weights are used as stored and never rescaled to sum to 1. With weights 0.75 and
            // 0.25 and the second bone missing, the vertex gets 0.75 of the first transform and is
            // drawn towards the origin.
            if (first != nullptr)
                blend.Scaled(*first, static_cast<Real>(weights[0]));
            else
                blend.Clear();
            for (int k = 1; k < Weights; ++k) {
                // A zero weight skips only its own entry; later weights are still examined.
                if (weights[k] == 0.0f) continue;
                if (Compact<Real> bone = bones[index[k]]) blend.Add(*bone, static_cast<Real>(weights[k]));
            }
        }
        blend.Apply(position, normal, out);
    }
}

// Kind 3: position at 0, normal at 16, then (slot, weight) pairs from byte 32 until a slot of -1 or
// maxBones pairs; the first pair is always there.
template <typename Real>
void SkinPairs(const std::uint8_t* records, int stride, int count, int maxBones, BoneTable<Real> bones,
               std::uint8_t* out, int outStride) {
    // The pair count is held within the record: a stride of 64 leaves (64 - 32) / 8 = 4 pairs,
    // even if maxBones is 8. The lower bound of 1 matches the first pair being read
    // unconditionally.
    const int pairs = std::max(1, std::min(maxBones, (stride - 32) / 8));
    for (int i = 0; i < count; ++i, records += stride, out += outStride) {
        float position[3], normal[3];
        std::memcpy(position, records, sizeof position);
        std::memcpy(normal, records + 16, sizeof normal);
        const std::uint8_t* pair = records + 32;
        const float w0 = Load<float>(pair + 4);
        // The first slot is not compared with -1; the table lookup turns such a slot into null,
        // and the blend then starts from zero.
        Compact<Real> first = bones[Load<std::int32_t>(pair)];
        Blend<Real> blend;
        if (w0 == 1.0f && first != nullptr) {
            blend.Set(*first);
        } else {
            if (first != nullptr)
                blend.Scaled(*first, static_cast<Real>(w0));
            else
                blend.Clear();
            for (int k = 1; k < pairs; ++k) {
                // Advanced before reading, so k = 1 reads the pair at byte 40. It also has to
                // happen ahead of the zero-weight continue, or the same pair would be read again.
                pair += 8;
                const std::int32_t slot = Load<std::int32_t>(pair);
                // A slot of -1 ends the list, while a zero weight below merely skips one pair.
                if (slot == -1) break;
                const float w = Load<float>(pair + 4);
                if (w == 0.0f) continue;
                if (Compact<Real> bone = bones[slot]) blend.Add(*bone, static_cast<Real>(w));
            }
        }
        blend.Apply(position, normal, out);
    }
}

// Chooses the record layout once per call rather than per vertex. Kind 3 needs at least 40 bytes,
// the 32 fixed ones plus the first pair. Other kinds, or a shorter kind 3 record, leave the output
// as it was.
template <typename Real>
void Skin(int kind, const std::uint8_t* records, int recordStride, int count, int maxBones,
          BoneTable<Real> bones, std::uint8_t* out, int outStride) {
    if (kind == 1)
        SkinFixed<Real, 4>(records, count, bones, out, outStride);
    else if (kind == 2)
        SkinFixed<Real, 8>(records, count, bones, out, outStride);
    else if (kind == 3 && recordStride >= 40)
        SkinPairs<Real>(records, recordStride, count, maxBones, bones, out, outStride);
}

// Takes a squared length, so no root is needed; the band allows lengths from about 0.9995 to
// 1.0005, enough to absorb rounding in pure rotations.
bool OutsideUnit(float squared) {
    return squared < 0.999f || squared > 1.001f;
}

float Dot(const VEC3F& a, const VEC3F& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

VEC3F Times(const VEC3F& v, const MAT4F& m) {
    VEC3F out;
    TransformVector(&out, &v, &m);
    return out;
}

VEC3F TimesNoTranslate(const VEC3F& v, const MAT4F& m) {
    VEC3F out;
    TransformVectorNoTranslate(&out, &v, &m);
    return out;
}

// A colour channel as a byte: truncated, 0 to 255 (NaN counts as 0).
std::uint8_t ToByte(float value) {
    // Written as a negated comparison so that NaN, for which every ordering is false, lands here.
    // Both bounds must come before the cast, because converting an out-of-range float to an
    // integer is undefined.
    if (!(value > 0.0f)) return 0;
    if (value >= 255.0f) return 255;
    return static_cast<std::uint8_t>(value);
}

// Field order is the memory order of a Direct3D 9 vertex colour. Mesh colours are loaded directly
// into this struct, so it must stay four bytes in this order.
struct Bgra {
    std::uint8_t B, G, R, A;
};

// The input is in red, green, blue, alpha order from 0 to 1, so indices 2 and 0 swap places.
// Truncation makes 0.5 into 127.
Bgra BytesOf(const float (&colour)[4]) {
    return Bgra{ToByte(colour[2] * 255.0f), ToByte(colour[1] * 255.0f), ToByte(colour[0] * 255.0f),
                ToByte(colour[3] * 255.0f)};
}

void StoreColour(std::uint8_t* at, const Bgra& colour) {
    const std::uint8_t bytes[4] = {colour.B, colour.G, colour.R, colour.A};
    std::memcpy(at, bytes, 4);
}

} // namespace

// Writes only the first 24 bytes of each draw vertex, leaving its colours and texture coordinates
// alone. The source records stay unchanged, so every call starts from the unskinned pose and
// results do not accumulate.
void SkinModelVertices(int kind, const std::uint8_t* records, int recordStride, int count, int maxBones,
                       const MODEL_MATRIX34* const* bones, int boneCount, int doublePrecision,
                       std::uint8_t* drawVertices, int drawStride) {
    // A draw vertex narrower than its position and normal would overrun the next one.
    if (records == nullptr || drawVertices == nullptr || bones == nullptr || count <= 0 ||
        drawStride < ModelDrawVertexDiffuse)
        return;
    // Only the blending differs in precision; both branches read float records and write float
    // vertices.
    if (doublePrecision)
        Skin<double>(kind, records, recordStride, count, maxBones, BoneTable<double>{bones, boneCount},
                     drawVertices, drawStride);
    else
        Skin<float>(kind, records, recordStride, count, maxBones, BoneTable<float>{bones, boneCount},
                    drawVertices, drawStride);
}

// Returns 1 as soon as one row is not of unit length, the sign of a scale that skinned normals
// would inherit. A uniform scale of 2 gives a squared length of 4. Translation is left out of the
// sum, null bones are skipped, and an empty table gives 0.
int ModelBonesNeedRenormalise(const MODEL_MATRIX34* const* matrices, int count, int doublePrecision) {
    for (int i = 0; i < count; ++i) {
        if (matrices[i] == nullptr) continue;
        for (int r = 0; r < 3; ++r) {
            float squared;
            if (doublePrecision) {
                const double* row = matrices[i]->Double.m[r];
                // Summed in double and narrowed only for the comparison.
                squared = static_cast<float>(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
            } else {
                const float* row = matrices[i]->Float.m[r];
                squared = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
            }
            if (OutsideUnit(squared)) return 1;
        }
    }
    return 0;
}

// The same test for a single float world matrix, which must not be null.
int Model_D3D9_WorldNeedsRenormalise(const MAT4F* world) {
    // Row r of the compact form is column r of the 4 x 4 matrix.
    for (int c = 0; c < 3; ++c) {
        const float squared = world->m[0][c] * world->m[0][c] + world->m[1][c] * world->m[1][c] +
                              world->m[2][c] * world->m[2][c];
        if (OutsideUnit(squared)) return 1;
    }
    return 0;
}

// Separates hue from brightness by scaling the largest channel to 1: (0.2, 0.4, 0.1) becomes (0.5,
// 1, 0.25). Nearly black or nearly grey input becomes white, so a material multiplied by it keeps
// its own colour.
void RgbToPeakRgb(float red, float green, float blue, float* outRed, float* outGreen, float* outBlue) {
    const float high = std::max(red, std::max(green, blue));
    const float low = std::min(red, std::min(green, blue));
    // Passing this test also means high is positive, so the divisions below cannot be by zero.
    if (red + green + blue < 1e-5f || high - low < 1e-5f) {
        *outRed = *outGreen = *outBlue = 1.0f;
        return;
    }
    *outRed = red / high;
    *outGreen = green / high;
    *outBlue = blue / high;
}

// Reads position and normal from the draw vertices, so skinning must already have run. With a null
// world they are taken to be in world space, the space of the light positions and directions.
// Transformed values stay local; only colours and coordinate sets are written back, with position
// and normal left for drawing.
void LightModelToonVertices(const MODEL_TOON_INPUT& input, std::uint8_t* drawVertices, int drawStride,
                            int count, const std::uint8_t* meshVertices, int meshStride, int meshCount,
                            const std::int32_t* meshIndices, int renormalise, const MAT4F* world) {
    // Both colours are written for each vertex, so the stride must cover them; the two coordinate
    // sets are optional and have their own tests below.
    if (drawVertices == nullptr || count <= 0 || drawStride < ModelDrawVertexSpecular + 4) return;
    const Bgra materialDiffuse = BytesOf(input.MaterialDiffuse);
    const Bgra materialSpecular = BytesOf(input.MaterialSpecular);
    // Keeps the loop within the fixed Lights array whatever count the input carries.
    const int lights = std::clamp(input.LightCount, 0, ModelToonLightMax);
    const bool kind2 = input.Kind == 2;
    const bool writeSet1 = ModelDrawVertexToonSet1 + 8 <= drawStride;
    const bool writeSet2 = ModelDrawVertexToonSet2 + 8 <= drawStride;
    const MAT4F& view = input.View;
    const float* G = input.GlobalAmbient;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* vertex = drawVertices + static_cast<std::ptrdiff_t>(i) * drawStride;
        VEC3F p = Load<VEC3F>(vertex);
        VEC3F n = Load<VEC3F>(vertex + ModelDrawVertexNormal);
        if (world != nullptr) {
            p = Times(p, *world);
            // Normalised here regardless of the renormalise flag, since the world matrix may carry
            // scale.
            n = NormalizeVector(TimesNoTranslate(n, *world));
        }
        // For normals lengthened or shortened by scaled bones: one of length 2 would double every
        // lit term.
        if (renormalise) {
            const float length = SquareRootF(Dot(n, n));
            n = VEC3F{n.x / length, n.y / length, n.z / length};
        }
        // Sums over the lights. Kind 2 uses g, C and A, the other kinds use D and T, and S serves
        // both. They must start from zero for each vertex.
        float g = 0.0f, C[3] = {0, 0, 0}, A[3] = {0, 0, 0};
        float D[3] = {0, 0, 0}, T[3] = {0, 0, 0}, S[3] = {0, 0, 0};
        // Diffuse terms are worked out with the untransformed-by-view p and n; P, N and E are in
        // view space for the highlight and sphere coordinates. The eye sits at the view origin, so
        // E is simply the direction back from P.
        const VEC3F P = Times(p, view);
        const VEC3F N = TimesNoTranslate(n, view);
        const VEC3F E = NormalizeVector(VEC3F{-P.x, -P.y, -P.z});
        for (int l = 0; l < lights; ++l) {
            const MODEL_TOON_LIGHT& light = input.Lights[l];
            float lit, a = 1.0f, f = 1.0f;
            VEC3F d;
            // Type 3 is a Direct3D directional light: it has no position, so a and f stay 1.
            if (light.Type == 3) {
                lit = std::max(0.0f, -Dot(light.Direction, n));
                d = light.Direction;
            } else {
                const VEC3F v{light.Position.x - p.x, light.Position.y - p.y, light.Position.z - p.z};
                const float dist = GetVectorLength(v);
                // A light on the vertex has no direction to it (instead of a division by zero).
                const VEC3F L = dist > 0.0f ? VEC3F{v.x / dist, v.y / dist, v.z / dist} : VEC3F{0, 0, 0};
                lit = std::max(0.0f, Dot(L, n));
                // Turned round to point away from the light, as Direction does, so the highlight
                // code below works for every light type.
                d = VEC3F{-L.x, -L.y, -L.z};
                // Constant, linear and quadratic terms: with 1, 0 and 0.01 at distance 10 this is
                // 1 / (1 + 0 + 1) = 0.5.
                a = 1.0f /
                    (light.Attenuation[0] + light.Attenuation[1] * dist + light.Attenuation[2] * dist * dist);
                if (light.Type == 2) {
                    // Cosine of the angle between the spot's axis and the line from light to
                    // vertex. Larger means nearer the axis, so a value below the outer cone's
                    // cosine is outside.
                    const float rho = -Dot(light.Direction, L);
                    if (rho < light.CosHalfPhi) {
                        f = 0.0f;
                    } else if (rho > light.CosHalfTheta) {
                        f = 1.0f;
                    } else {
                        float spread = light.CosHalfTheta - light.CosHalfPhi;
                        // Reached with equal cones when rho equals both cosines. The small divisor
                        // then gives 0 / 1e-7 = 0 instead of 0 / 0. Normally, with cosines 0.5 and
                        // 0.9, a rho of 0.7 gives 0.2 / 0.4 = 0.5.
                        if (std::fabs(spread) < 1e-7f) spread = 1e-7f;
                        f = (rho - light.CosHalfPhi) / spread;
                    }
                }
            }
            // Kind 2 keeps intensity apart in g, for the gradation lookup, and adds the light
            // colours unweighted. Weighting them as well would shade the vertex twice.
            if (kind2) {
                g += lit * a * f;
                for (int c = 0; c < 3; ++c) {
                    C[c] += light.Diffuse[c];
                    A[c] += light.AmbientProduct[c];
                }
            } else {
                for (int c = 0; c < 3; ++c) {
                    D[c] += light.Diffuse[c] * lit * a * f;
                    // Ambient is not multiplied by lit, so a face turned from the light still gets
                    // it, reduced only by distance and cone.
                    T[c] += (light.Diffuse[c] * lit + light.AmbientProduct[c]) * a * f;
                }
            }
            const VEC3F Dv = TimesNoTranslate(d, view);
            // Subtracting Dv adds the direction towards the light, giving the half vector between
            // eye and light.
            const VEC3F H = NormalizeVector(VEC3F{E.x - Dv.x, E.y - Dv.y, E.z - Dv.z});
            // A negative base gives NaN, which the comparison turns into 0.
            const float s = std::max(0.0f, PowF(Dot(H, N), input.Power));
            for (int c = 0; c < 3; ++c) S[c] += light.Specular[c] * s * a * f;
        }
        // Material colours are the fallback whenever the mesh supplies no colour or the vertex
        // index lies outside the mesh.
        Bgra bd = materialDiffuse, bs = materialSpecular;
        if (meshVertices != nullptr && meshIndices != nullptr &&
            (input.UseVertexDiffuse || input.UseVertexSpecular) && meshIndices[i] >= 0 &&
            meshIndices[i] < meshCount) {
            const std::uint8_t* mesh =
                meshVertices + static_cast<std::ptrdiff_t>(meshIndices[i]) * meshStride;
            // The mesh vertex holds its diffuse colour at byte 8 and its specular colour at byte
            // 12, both as four bytes, so meshStride must be at least 16 when these are used.
            if (input.UseVertexDiffuse) bd = Load<Bgra>(mesh + 8);
            if (input.UseVertexSpecular) bs = Load<Bgra>(mesh + 12);
        }
        // Kept on the 0 to 255 scale, while the light sums are on the scale of 1.
        const float bdRgb[3] = {static_cast<float>(bd.R), static_cast<float>(bd.G), static_cast<float>(bd.B)};
        const float bsRgb[3] = {static_cast<float>(bs.R), static_cast<float>(bs.G), static_cast<float>(bs.B)};
        float diffuse[3], specular[3];
        if (kind2) {
            for (int c = 0; c < 3; ++c) {
                // Ambient joins unscaled by the vertex colour and therefore needs the factor 255:
                // a byte of 200, C of 0.5 and G + A of 0.1 give 100 + 25.5, stored as 125. The
                // upper limit truncates to 254.
                diffuse[c] = std::clamp(bdRgb[c] * C[c] + (G[c] + A[c]) * 255.0f, 0.0f, 254.9999f);
                // The sum is bounded before the product; the product itself is bounded by the byte.
                specular[c] = bsRgb[c] * std::clamp(S[c], 0.0f, 254.9999f);
            }
            if (writeSet1) {
                // The same value goes in both coordinates, so a gradation running along either
                // axis is looked up alike.
                const float gg[2] = {g, g};
                std::memcpy(vertex + ModelDrawVertexToonSet1, gg, sizeof gg);
            }
            if (input.SphereMap && writeSet2) {
                // Maps the view-space normal from -1..1 to 0..1 with the vertical axis flipped: a
                // normal straight up, (0, 1), gives (0.5, 0).
                const float st[2] = {N.x * 0.5f + 0.5f, 0.5f - N.y * 0.5f};
                std::memcpy(vertex + ModelDrawVertexToonSet2, st, sizeof st);
            }
        } else {
            float peak[3];
            // For the other kinds the vertex colour carries only the hue of the light. D of (0.3,
            // 0.6, 0) becomes (0.5, 1, 0), so a material of 200 in each channel gives 100, 200, 0.
            RgbToPeakRgb(D[0], D[1], D[2], &peak[0], &peak[1], &peak[2]);
            for (int c = 0; c < 3; ++c) diffuse[c] = bdRgb[c] * peak[c];
            RgbToPeakRgb(S[0], S[1], S[2], &peak[0], &peak[1], &peak[2]);
            for (int c = 0; c < 3; ++c) specular[c] = bsRgb[c] * peak[c];
            // The brightness removed from the colours returns here as a coordinate. T and G
            // include ambient and emissive light, which thus move the lookup without tinting the
            // diffuse colour.
            const float u = std::max({G[0] + T[0], G[1] + T[1], G[2] + T[2]});
            const float s = std::max({S[0], S[1], S[2]});
            if (writeSet1) {
                const float uu[2] = {u, u};
                std::memcpy(vertex + ModelDrawVertexToonSet1, uu, sizeof uu);
            }
            if (writeSet2) {
                // The strongest highlight channel selects the place in the second gradation, apart
                // from the diffuse one.
                const float ss[2] = {s, s};
                std::memcpy(vertex + ModelDrawVertexToonSet2, ss, sizeof ss);
            }
        }
        // Alpha comes unchanged from the material or mesh colour; lighting does not affect it.
        StoreColour(vertex + ModelDrawVertexDiffuse,
                    Bgra{ToByte(diffuse[2]), ToByte(diffuse[1]), ToByte(diffuse[0]), bd.A});
        StoreColour(vertex + ModelDrawVertexSpecular,
                    Bgra{ToByte(specular[2]), ToByte(specular[1]), ToByte(specular[0]), bs.A});
    }
}

// ---- The triangle-list operations of the mesh drawer ----

void Model_D3D9_SkinVertices(MODELBASE_TRIANGLELIST* list, MODEL_MATRIX34* const* bones,
                             const void* records) {
    const int kind = list->SkinningKind;
    if (kind < ModelSkinningFourBones || kind > ModelSkinningCpu || list->CpuDrawVertices == nullptr) return;
    // Kinds 1 and 2 address the list's own bones, a table of at most 54; kind 3 the frame's skinning
    // bones by slot.
    int boneCount = std::min<int>(list->BoneCount, ModelSkinBoneTableSize);
    // Without a mesh or frame the count is 0, so every lookup fails and the vertices collapse to
    // the origin instead of reading beyond a table.
    if (kind == ModelSkinningCpu)
        boneCount =
            list->Mesh != nullptr && list->Mesh->Frame != nullptr ? list->Mesh->Frame->SkinBoneCount : 0;
    SkinModelVertices(kind, static_cast<const std::uint8_t*>(records), list->CpuVertexStride,
                      list->VertexCount, list->MaxBonesPerVertex, bones, boneCount,
                      UseDoublePrecisionMatrices, static_cast<std::uint8_t*>(list->CpuDrawVertices),
                      list->CpuDrawStride);
}

// Uses the same precision flag as the skinning call, so both read the matrices in the same form.
int Model_D3D9_MatricesNeedRenormalise(MODEL_MATRIX34* const* matrices, int count) {
    return ModelBonesNeedRenormalise(matrices, count, UseDoublePrecisionMatrices);
}

// Gathers the lighting input from the cached device state, so the material, lights and view must
// be set before this call, and the list's draw vertices must already be filled.
void Model_D3D9_LightToonVertices(MODELBASE_TRIANGLELIST* list, int renormalise, const MAT4F* world) {
    const MODELBASE_MESH* mesh = list->Mesh;
    if (mesh == nullptr || mesh->Material == nullptr || list->CpuDrawVertices == nullptr) return;
    const MODELBASE_MATERIAL* material = mesh->Material;
    const D3D9STATECACHE& cache = D3D9StateCache;
    const Win32::D3DMATERIAL9& m = cache.Material;
    // Value-initialised because LightCount is advanced by the loop below and has to begin at 0.
    MODEL_TOON_INPUT input{};
    input.Kind = material->Kind;
    // A negative texture index means no sphere map, in which case the second coordinate set is not
    // written for this kind.
    input.SphereMap = material->Kind == ModelMaterialToonSphere && material->SphereMapTexture >= 0 ? 1 : 0;
    const float diffuse[4] = {m.Diffuse.r, m.Diffuse.g, m.Diffuse.b, m.Diffuse.a};
    const float specular[4] = {m.Specular.r, m.Specular.g, m.Specular.b, m.Specular.a};
    std::memcpy(input.MaterialDiffuse, diffuse, sizeof diffuse);
    std::memcpy(input.MaterialSpecular, specular, sizeof specular);
    input.Power = m.Power;
    const float ambient[3] = {m.Ambient.r, m.Ambient.g, m.Ambient.b};
    const float emissive[3] = {m.Emissive.r, m.Emissive.g, m.Emissive.b};
    // Folded into one constant per draw: a scene ambient of 0.2, material ambient of 0.5 and
    // emissive of 0.1 give 0.2.
    for (int c = 0; c < 3; ++c) input.GlobalAmbient[c] = cache.Ambient[c] * ambient[c] + emissive[c];
    // The enabled lights in slot order (the graphics core packs them from slot 0), at most eight:
    // colours, attenuation and cones come from the light records, which the constant blocks of the
    // first four copy.
    for (int slot = 0; slot <= cache.MaxLightIndex && slot < 256 && input.LightCount < ModelToonLightMax;
         ++slot) {
        // Disabled slots take no entry in Lights, so the limit of eight counts enabled lights
        // only; further ones are ignored.
        if (!cache.LightEnabled[slot]) continue;
        const Win32::D3DLIGHT9& l = cache.Lights[slot];
        MODEL_TOON_LIGHT& out = input.Lights[input.LightCount++];
        out.Type = static_cast<int>(l.Type);
        out.Position = VEC3F{l.Position.x, l.Position.y, l.Position.z};
        out.Direction = VEC3F{l.Direction.x, l.Direction.y, l.Direction.z};
        const float lightDiffuse[3] = {l.Diffuse.r, l.Diffuse.g, l.Diffuse.b};
        const float lightSpecular[3] = {l.Specular.r, l.Specular.g, l.Specular.b};
        const float lightAmbient[3] = {l.Ambient.r, l.Ambient.g, l.Ambient.b};
        for (int c = 0; c < 3; ++c) {
            out.Diffuse[c] = lightDiffuse[c];
            out.Specular[c] = lightSpecular[c];
            // The material's ambient is multiplied in here, once per draw. Its diffuse and
            // specular are not, because a mesh colour may replace them per vertex.
            out.AmbientProduct[c] = lightAmbient[c] * ambient[c];
        }
        out.Attenuation[0] = l.Attenuation0;
        out.Attenuation[1] = l.Attenuation1;
        out.Attenuation[2] = l.Attenuation2;
        // Phi and Theta are full cone angles in radians, hence the halves. The cosines can then be
        // compared directly with a dot product, with no trigonometry per vertex; only spot lights
        // read them.
        out.CosHalfPhi = std::cos(l.Phi / 2.0f);
        out.CosHalfTheta = std::cos(l.Theta / 2.0f);
    }
    input.View = GraphTransforms.ViewF;
    input.UseVertexDiffuse = mesh->UseVertexDiffuse;
    input.UseVertexSpecular = mesh->UseVertexSpecular;
    // VertexIndices links each draw vertex to the mesh vertex that holds its colours. If it or the
    // mesh vertices are null, the material colours are used.
    LightModelToonVertices(input, static_cast<std::uint8_t*>(list->CpuDrawVertices), list->CpuDrawStride,
                           list->VertexCount, static_cast<const std::uint8_t*>(mesh->Vertices),
                           mesh->VertexStride, mesh->VertexCount, list->VertexIndices, renormalise, world);
}

} // namespace VaVor
