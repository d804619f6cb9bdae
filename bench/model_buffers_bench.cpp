// What building the shared vertex and index buffers of a model base costs each Direct3D back end:
// a base of 100,800 vertices in 24 triangle lists (rigid, four-bone and eight-bone lists in turn, two
// texture sets, 4,000 triangles each) packed, filled and uploaded, then released, per iteration, on
// the recording executor with the trace off (its buffers are CPU memory, so the fill and the copies
// are what is measured). No library does this job, so there is nothing beside it.
#include "RecordingDevice9.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaModelBuffers.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaGraphicsD3D9.h"
#include "graphics/platform/GraphicsPlatform.h"
#include "platform/d3d/D3DTesting.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace VaVor;
using namespace Win32;

namespace {

constexpr int Lists = 24;
constexpr int VerticesPerList = 4200;
constexpr int TrianglesPerList = 4000;

// A model base whose arrays live here; only the buffer code reads it.
struct BenchModel {
    std::vector<MODELBASE_FRAME> Frames{1};
    std::vector<MODELBASE_MATERIAL> Materials{1};
    std::vector<MODELBASE_MESH> Meshes{Lists};
    std::vector<MODELBASE_TRIANGLELIST> TriangleLists{Lists};
    std::vector<MODELBASE_NORMAL> Normals;
    std::vector<std::uint8_t> MeshVertices;
    std::vector<std::int32_t> VertexIndices;
    std::vector<MODEL_CPUVERTEX2> CpuVertices; // the largest record of the three kinds
    std::vector<std::uint16_t> Indices;
    RESHANDLE Handle = -1;

    BenchModel() {
        const int stride = static_cast<int>(sizeof(MODELBASE_MESHVERTEX)) + 16;
        Normals.resize(static_cast<std::size_t>(VerticesPerList));
        for (std::size_t n = 0; n < Normals.size(); ++n)
            Normals[n] = {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}};
        MeshVertices.resize(static_cast<std::size_t>(stride) * VerticesPerList);
        for (int v = 0; v < VerticesPerList; ++v) {
            auto* vertex = reinterpret_cast<MODELBASE_MESHVERTEX*>(MeshVertices.data() + v * stride);
            vertex->PositionIndex = v;
            vertex->NormalIndex = v;
            std::memset(vertex->Diffuse, 0xFF, 4);
            auto* uv = reinterpret_cast<float*>(vertex + 1);
            uv[0] = uv[2] = static_cast<float>(v % 64) / 64.0f;
            uv[1] = uv[3] = static_cast<float>(v / 64) / 64.0f;
        }
        VertexIndices.resize(VerticesPerList);
        CpuVertices.resize(VerticesPerList);
        for (int i = 0; i < VerticesPerList; ++i) {
            VertexIndices[static_cast<std::size_t>(i)] = i;
            MODEL_CPUVERTEX2& record = CpuVertices[static_cast<std::size_t>(i)];
            record.Position[0] = static_cast<float>(i);
            record.Weights[0] = 1.0f;
            record.BoneIndices[0] = static_cast<std::uint8_t>(i % 16);
        }
        for (int t = 0; t < TrianglesPerList; ++t)
            for (int k = 0; k < 3; ++k)
                Indices.push_back(static_cast<std::uint16_t>((t + k) % VerticesPerList));
        Frames[0].Normals = Normals.data();
        Frames[0].MeshCount = Lists;
        Frames[0].FirstMesh = Meshes.data();
        for (int l = 0; l < Lists; ++l) {
            MODELBASE_MESH& mesh = Meshes[static_cast<std::size_t>(l)];
            mesh.Frame = Frames.data();
            mesh.Material = Materials.data();
            mesh.TexCoordSetCount = 2;
            mesh.VertexCount = VerticesPerList;
            mesh.VertexStride = stride;
            mesh.Vertices = MeshVertices.data();
            mesh.TriangleListCount = 1;
            mesh.FirstTriangleList = &TriangleLists[static_cast<std::size_t>(l)];
            MODELBASE_TRIANGLELIST& list = TriangleLists[static_cast<std::size_t>(l)];
            list.Mesh = &mesh;
            list.SkinningKind = static_cast<std::uint16_t>(l % 3);
            list.VertexCount = VerticesPerList;
            list.BoneCount = 16;
            list.VertexIndices = VertexIndices.data();
            list.CpuVertices = CpuVertices.data();
            list.IndexCount = static_cast<std::uint16_t>(Indices.size());
            list.Indices = Indices.data();
            list.CopyCount = 1;
        }
    }

    void Register() {
        Handle = AddResHandle(RESHANDLE_KIND_MODELBASE, 0, -1);
        auto* base = reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(Handle));
        base->UseCount = 1;
        base->FrameCount = 1;
        base->Frames = Frames.data();
        base->MaterialCount = 1;
        base->Materials = Materials.data();
        base->MeshCount = Lists;
        base->Meshes = Meshes.data();
        base->TriangleListCount = Lists;
        base->TriangleLists = TriangleLists.data();
    }
};

// Both devices on the recording executor, held as the back ends hold them, and the model system.
struct RecordingDevices {
    BenchModel Model;
    RecordingDevices() {
        LogSetEnabled(0);
        D3D::Testing::SelectExecutor(D3D::ExecutorKind::Record);
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                          &GraphicsApiRefs.D3D11Device, nullptr, &GraphicsApiRefs.D3D11Context);
        MakeRecordingDevice9();
        GraphSys.HardwareReady = 1;
        GraphSys.ShadersUsable = 1;
        D3D9StartupState.ShaderModelFlags[0] = 1;
        GraphicsApiKind = 2;
        StartModelSystem();
        Model.Register();
    }
};

RESHANDLE BenchBase(int apiKind) {
    static RecordingDevices devices;
    GraphicsApiKind = apiKind;
    return devices.Model.Handle;
}

void BM_BuildModelBuffers(benchmark::State& state) {
    const RESHANDLE base = BenchBase(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (CreateModelBaseVertexBuffers(base, 1, 0) != 0) state.SkipWithError("the set-up failed");
        PlatformReleaseModelBaseVertexBuffers(base);
    }
    state.SetItemsProcessed(state.iterations() * Lists * VerticesPerList);
}
BENCHMARK(BM_BuildModelBuffers)->Name("model_buffers/d3d9")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildModelBuffers)->Name("model_buffers/d3d11")->Arg(2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
