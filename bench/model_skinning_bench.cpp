// CPU skinning of a Direct3D 9 fixed-function model list: 10,000 kind-3 vertices of a character
// mesh, each blended from two to four of 40 bones (weights as an exporter writes them, slot -1 after
// the last), into 80-byte draw vertices, with bones in single and in double precision. No library
// does this blending, so only our code runs.
#include "Windows/VaModelD3D9Skinning.h"
#include "bench/BenchRandom.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace {

constexpr int VertexCount = 10000;
constexpr int BoneCount = 40;
constexpr int MaxBones = 4;
constexpr int RecordStride = 32 + 8 * MaxBones;
constexpr int DrawStride = 80;

struct SkinningInput {
    std::vector<std::uint8_t> Records;
    std::vector<MODEL_MATRIX34> Floats, Doubles;
    std::vector<const MODEL_MATRIX34*> FloatTable, DoubleTable;
    std::vector<std::uint8_t> Out;

    SkinningInput()
        : Records(std::size_t{RecordStride} * VertexCount), Out(std::size_t{DrawStride} * VertexCount) {
        std::uint32_t seed = 0x9E3779B9u;
        const auto unit = [&] { return static_cast<float>(NextRandom(seed) % 10000) / 10000.0f; };
        for (int b = 0; b < BoneCount; ++b) {
            const double angle = 0.05 * b, c = std::cos(angle), s = std::sin(angle);
            MODEL_MATRIX34 d{}, f{};
            d.Double = MAT34D{{{c, 0, s, 0.1 * b}, {0, 1, 0, 0.02 * b}, {-s, 0, c, 0}}};
            for (int r = 0; r < 3; ++r)
                for (int k = 0; k < 4; ++k) f.Float.m[r][k] = static_cast<float>(d.Double.m[r][k]);
            Doubles.push_back(d);
            Floats.push_back(f);
        }
        for (int b = 0; b < BoneCount; ++b) {
            FloatTable.push_back(&Floats[b]);
            DoubleTable.push_back(&Doubles[b]);
        }
        for (int i = 0; i < VertexCount; ++i) {
            std::uint8_t* r = Records.data() + std::size_t{RecordStride} * i;
            const float position[3] = {unit() * 2 - 1, unit() * 4, unit() * 2 - 1};
            const float normal[3] = {0.6f, 0.0f, 0.8f};
            std::memcpy(r, position, sizeof position);
            std::memcpy(r + 16, normal, sizeof normal);
            // A quarter of the vertices follow one bone; the rest two to four neighbouring bones.
            const int bones = i % 4 == 0 ? 1 : 2 + static_cast<int>(NextRandom(seed) % 3);
            const int first = static_cast<int>(NextRandom(seed) % (BoneCount - MaxBones));
            float left = 1.0f;
            for (int k = 0; k < MaxBones; ++k) {
                const std::int32_t slot = k < bones ? first + k : -1;
                const float w = k >= bones ? 0.0f : k == bones - 1 ? left : left * 0.6f;
                left -= k < bones ? w : 0.0f;
                std::memcpy(r + 32 + 8 * k, &slot, 4);
                std::memcpy(r + 36 + 8 * k, &w, 4);
            }
        }
    }
};

void BM_SkinKind3(benchmark::State& state, bool precise) {
    SkinningInput input;
    const MODEL_MATRIX34* const* table = precise ? input.DoubleTable.data() : input.FloatTable.data();
    for (auto _ : state) {
        SkinModelVertices(3, input.Records.data(), RecordStride, VertexCount, MaxBones, table, BoneCount,
                          precise ? 1 : 0, input.Out.data(), DrawStride);
        benchmark::DoNotOptimize(input.Out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}

} // namespace

BENCHMARK_CAPTURE(BM_SkinKind3, float / ours, false);
BENCHMARK_CAPTURE(BM_SkinKind3, double / ours, true);
BENCHMARK_MAIN();
