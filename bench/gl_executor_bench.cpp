// What a frame of 2D drawing costs on the GL executor (Mesa's llvmpipe where no
// GPU is present), beside the recording executor that keeps contents in memory
// and draws nothing: 100 full-screen textured quads alpha-blended onto a
// 640 x 480 target, and 10,000 sprites of 32 x 32 pixels from one 256 x 256
// texture, batched as the back end batches them (390 quads per draw through a
// 64 KB dynamic buffer mapped with discard). Each GL frame ends with glFinish,
// so that the time is the drawing's, not only its submission. Beside them, the
// cost of the lazy compile that a draw with a pair of shaders not seen before
// pays: one new textured pixel-shader variant linked with its vertex shader.
#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3DTesting.h"
#include "platform/d3d/ShaderDescriptor.h"
#include "platform/d3d/gl/GlApi.h"
#include "platform/d3d/gl/GlPrograms.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

using namespace Win32;
using namespace Win32::D3D;

namespace {

// Measures drawing through the D3D11 interface on two interchangeable executors. Each benchmark
// builds its vertex list once, outside the timed loop, and RunFrames sends it through the Scene
// that SceneOf keeps for the executor. A Scene sets its whole pipeline state in the constructor
// and leaves the texture to RunFrames, so later frames map, fill and draw without touching other
// state. The scenes are shared by the benchmarks in the process, so a change to a scene's bound
// state carries over to the next benchmark that uses it.
constexpr UINT Width = 640, Height = 480;
// 390 x 6 x 28 = 65,520 bytes, the most whole quads that the 65,536-byte batch buffer holds; one
// more quad needs 168 bytes and would overrun the mapping.
constexpr UINT BatchQuads = 390; // 2,340 vertices of 28 bytes: the batch of textured 2D vertices

// Copied to the vertex buffer byte for byte, so the field order and the 28-byte size must agree
// with the offsets 0, 16 and 20 of the input layout and with the stride given in Scene.
struct Vertex {
    float X, Y, Z, Rhw;
    std::uint32_t Colour;
    float U, V;
};

// These bytes stand where Direct3D takes compiled shader code: Scene passes them to
// CreateVertexShader, CreatePixelShader and CreateInputLayout.
std::vector<std::uint8_t> Descriptor(ShaderStage stage, ShaderFamily family, std::uint32_t variant) {
    ShaderDescriptor d;
    d.Stage = stage;
    d.Family = family;
    d.Variant = variant;
    std::vector<std::uint8_t> bytes(ShaderDescriptorSize);
    WriteShaderDescriptor(d, bytes.data());
    return bytes;
}

// Direct3D 11 wants constant buffer sizes in multiples of 16 bytes, so the number of floats must
// be a multiple of four: 64 floats make 256 bytes, 20 make 80. The caller owns the returned
// reference.
ID3D11Buffer* Constants(ID3D11Device* device, const std::vector<float>& registers) {
    D3D11_BUFFER_DESC desc{
        static_cast<UINT>(registers.size() * 4), D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA initial{registers.data(), 0, 0};
    ID3D11Buffer* buffer = nullptr;
    device->CreateBuffer(&desc, &initial, &buffer);
    return buffer;
}

ID3D11ShaderResourceView* TextureView(ID3D11Device* device, UINT width, UINT height) {
    std::vector<std::uint8_t> texels(width * height * 4);
    // The fixed seed gives both executors the same texels on every run. The alpha bytes are random
    // too, so blending gets varied input.
    std::mt19937 random(1);
    for (std::size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<std::uint8_t>(random());
    D3D11_TEXTURE2D_DESC desc{width,
                              height,
                              1,
                              1,
                              DXGI_FORMAT_B8G8R8A8_UNORM,
                              {1, 0},
                              D3D11_USAGE_DEFAULT,
                              D3D11_BIND_SHADER_RESOURCE,
                              0,
                              0};
    const D3D11_SUBRESOURCE_DATA initial{texels.data(), width * 4, 0};
    ID3D11Texture2D* texture = nullptr;
    device->CreateTexture2D(&desc, &initial, &texture);
    ID3D11ShaderResourceView* view = nullptr;
    device->CreateShaderResourceView(texture, nullptr, &view);
    // The view holds its own reference to the texture, so the texture lives as long as the view
    // that the caller receives.
    texture->Release();
    return view;
}

// A device on one executor with the 2D textured pipeline bound: alpha blending, point sampling, the
// 2D projection of a 640 x 480 target.
struct Scene {
    bool Gl = false;
    ID3D11Device* Device = nullptr;
    ID3D11DeviceContext* Context = nullptr;
    ID3D11Buffer* Batch = nullptr;
    ID3D11ShaderResourceView* Screen = nullptr;
    ID3D11ShaderResourceView* Atlas = nullptr;
    explicit Scene(ExecutorKind kind) : Gl(kind == ExecutorKind::Gl) {
        // The executor has to be selected before the device is created, since the creation call
        // has no argument for it.
        Testing::SelectExecutor(kind);
        D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                          nullptr, 0, D3D11_SDK_VERSION, &Device, nullptr, &Context);
        // On failure the other pointers stay null as well; whoever takes a scene must test Device
        // before drawing, as RunFrames does.
        if (Device == nullptr) return;
        D3D11_TEXTURE2D_DESC targetDesc{Width,
                                        Height,
                                        1,
                                        1,
                                        DXGI_FORMAT_R8G8B8A8_UNORM,
                                        {1, 0},
                                        D3D11_USAGE_DEFAULT,
                                        D3D11_BIND_RENDER_TARGET,
                                        0,
                                        0};
        ID3D11Texture2D* target = nullptr;
        Device->CreateTexture2D(&targetDesc, nullptr, &target);
        ID3D11RenderTargetView* targetView = nullptr;
        Device->CreateRenderTargetView(target, nullptr, &targetView);
        Context->OMSetRenderTargets(1, &targetView, nullptr);
        const D3D11_VIEWPORT viewport{0, 0, float(Width), float(Height), 0, 1};
        Context->RSSetViewports(1, &viewport);
        // With culling off, the winding of the triangles from AddQuad does not matter.
        D3D11_RASTERIZER_DESC raster{
            D3D11_FILL_SOLID, D3D11_CULL_NONE, FALSE, 0, 0, 0, TRUE, FALSE, TRUE, FALSE};
        ID3D11RasterizerState* rasterizer = nullptr;
        Device->CreateRasterizerState(&raster, &rasterizer);
        Context->RSSetState(rasterizer);
        // The zeroed enable flags leave the depth and stencil tests off, so overlapping quads
        // blend in the order they are drawn. The functions are filled in because zero is not a
        // value of their enumerations.
        D3D11_DEPTH_STENCIL_DESC depth{};
        depth.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
        depth.FrontFace = depth.BackFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                            D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
        ID3D11DepthStencilState* depthState = nullptr;
        Device->CreateDepthStencilState(&depth, &depthState);
        Context->OMSetDepthStencilState(depthState, 0);
        D3D11_BLEND_DESC blend{};
        // Result = source x alpha + target x (1 - alpha), for colour and alpha alike. Independent
        // blending is off, so Direct3D uses the first entry for all targets.
        for (auto& t : blend.RenderTarget)
            t = {TRUE,
                 D3D11_BLEND_SRC_ALPHA,
                 D3D11_BLEND_INV_SRC_ALPHA,
                 D3D11_BLEND_OP_ADD,
                 D3D11_BLEND_SRC_ALPHA,
                 D3D11_BLEND_INV_SRC_ALPHA,
                 D3D11_BLEND_OP_ADD,
                 D3D11_COLOR_WRITE_ENABLE_ALL};
        ID3D11BlendState* blendState = nullptr;
        Device->CreateBlendState(&blend, &blendState);
        const float factor[4] = {0, 0, 0, 0};
        Context->OMSetBlendState(blendState, factor, 0xFFFFFFFF);
        D3D11_SAMPLER_DESC point{D3D11_FILTER_MIN_MAG_MIP_POINT,
                                 D3D11_TEXTURE_ADDRESS_CLAMP,
                                 D3D11_TEXTURE_ADDRESS_CLAMP,
                                 D3D11_TEXTURE_ADDRESS_CLAMP,
                                 0,
                                 16,
                                 D3D11_COMPARISON_ALWAYS,
                                 {0, 0, 0, 0},
                                 -3.4e38f,
                                 3.4e38f};
        ID3D11SamplerState* sampler = nullptr;
        Device->CreateSamplerState(&point, &sampler);
        Context->PSSetSamplers(0, 1, &sampler);
        std::vector<float> vertexRegisters(64, 0.0f);
        // Four rows, each multiplied with (x, y, z, 1): x' = 2x / 640 - 1 and y' = 1 - 2y / 480.
        // Pixel (0, 0) goes to (-1, 1), the top left corner, and (640, 480) to (1, -1). The fourth
        // column carries the shift, so the rows must not be transposed.
        const float columns[16] = {2.0f / Width, 0, 0, -1, 0, -2.0f / Height, 0, 1, 0, 0, 1, 0, 0, 0, 0, 1};
        // Float 16 is the start of register 4, at four floats a register.
        std::memcpy(&vertexRegisters[16], columns, sizeof columns);
        ID3D11Buffer* vertexConstants = Constants(Device, vertexRegisters);
        std::vector<float> pixelRegisters(20, 0.0f);
        pixelRegisters[5] = -1.0f / 255.0f;
        const int greater = 5;
        // Copies the integer's bits into the float array; a plain assignment would convert the
        // value to 5.0f, which has a different bit pattern.
        std::memcpy(&pixelRegisters[8], &greater, 4);
        ID3D11Buffer* pixelConstants = Constants(Device, pixelRegisters);
        Context->VSSetConstantBuffers(1, 1, &vertexConstants);
        Context->PSSetConstantBuffers(1, 1, &pixelConstants);
        const auto vs = Descriptor(ShaderStage::Vertex, ShaderFamily::StandardVS, 1);
        const auto ps = Descriptor(ShaderStage::Pixel, ShaderFamily::TexturePS, 0);
        ID3D11VertexShader* vertexShader = nullptr;
        ID3D11PixelShader* pixelShader = nullptr;
        Device->CreateVertexShader(vs.data(), vs.size(), nullptr, &vertexShader);
        Device->CreatePixelShader(ps.data(), ps.size(), nullptr, &pixelShader);
        Context->VSSetShader(vertexShader, nullptr, 0);
        Context->PSSetShader(pixelShader, nullptr, 0);
        // The offsets follow Vertex: four floats end at byte 16, the packed colour at 20 and the
        // two texture coordinates at 28.
        const D3D11_INPUT_ELEMENT_DESC elements[] = {
            {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"COLOR", 0, DXGI_FORMAT_B8G8R8A8_UNORM, 0, 16, D3D11_INPUT_PER_VERTEX_DATA, 0},
            {"TEXCOORD", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 20, D3D11_INPUT_PER_VERTEX_DATA, 0},
        };
        ID3D11InputLayout* layout = nullptr;
        Device->CreateInputLayout(elements, 3, vs.data(), vs.size(), &layout);
        Context->IASetInputLayout(layout);
        Context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        D3D11_BUFFER_DESC batch{
            65536, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER, D3D11_CPU_ACCESS_WRITE, 0, 0};
        Device->CreateBuffer(&batch, nullptr, &Batch);
        const UINT stride = 28, offset = 0;
        // One binding serves all batches, because mapping with discard renews the contents behind
        // the same buffer object.
        Context->IASetVertexBuffers(0, 1, &Batch, &stride, &offset);
        // Screen and Atlas keep their references, as does Batch, because RunFrames and Draw use
        // them after the constructor; they are left out of the release loop below.
        Screen = TextureView(Device, Width, Height);
        Atlas = TextureView(Device, 256, 256);
        // The context holds what is bound; the scene lives to the process end.
        for (IUnknown* object : std::initializer_list<IUnknown*>{
                 target, targetView, rasterizer, depthState, blendState, sampler, vertexConstants,
                 pixelConstants, vertexShader, pixelShader, layout})
            object->Release();
    }
    // Draws the quads in batches: map with discard, fill, unmap, draw.
    void Draw(const std::vector<Vertex>& quads) {
        // 10,000 sprites are 60,000 vertices: 25 batches of 2,340 and a last one of 1,500, so 26
        // draws. The 600 vertices of the full-screen quads fit one draw, and an empty list draws
        // nothing. The list must hold whole quads of six vertices for batches to end between
        // quads.
        for (std::size_t first = 0; first < quads.size(); first += BatchQuads * 6) {
            const std::size_t count = std::min<std::size_t>(BatchQuads * 6, quads.size() - first);
            D3D11_MAPPED_SUBRESOURCE mapped{};
            // Discard hands out fresh memory, so the copy need not wait for earlier draws still
            // reading the previous batch.
            Context->Map(Batch, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped);
            std::memcpy(mapped.pData, &quads[first], count * sizeof(Vertex));
            Context->Unmap(Batch, 0);
            // The start vertex is 0 because each batch is written from the beginning of the
            // buffer.
            Context->Draw(static_cast<UINT>(count), 0);
        }
    }
    void Finish() {
        // The flag and the namespace share the name Gl; before "::" the language looks up the
        // namespace and ignores the member. The recording executor has no drawing to wait for.
        if (Gl) Gl::gl.Finish();
    }
};

Scene& SceneOf(ExecutorKind kind) {
    static Scene* gl = nullptr;
    static Scene* record = nullptr;
    // A reference to the chosen static pointer, so that the assignment below fills the right slot.
    // A scene whose device failed is kept too, and creation is not tried again.
    Scene*& scene = kind == ExecutorKind::Gl ? gl : record;
    if (scene == nullptr) scene = new Scene(kind);
    return *scene;
}

void AddQuad(std::vector<Vertex>& out, float x1, float y1, float x2, float y2, float u1, float v1, float u2,
             float v2, std::uint32_t colour) {
    // Two triangles that share the diagonal from top right to bottom left. Two corners are
    // repeated because the quads are drawn as a plain triangle list without indices.
    const Vertex corners[6] = {{x1, y1, 0, 1, colour, u1, v1}, {x2, y1, 0, 1, colour, u2, v1},
                               {x1, y2, 0, 1, colour, u1, v2}, {x2, y1, 0, 1, colour, u2, v1},
                               {x2, y2, 0, 1, colour, u2, v2}, {x1, y2, 0, 1, colour, u1, v2}};
    out.insert(out.end(), corners, corners + 6);
}

// The texture comes as a pointer to member because the scene, and with it the view, may not exist
// until SceneOf runs in here.
void RunFrames(benchmark::State& state, ExecutorKind kind, ID3D11ShaderResourceView* Scene::*texture,
               const std::vector<Vertex>& quads) {
    Scene& scene = SceneOf(kind);
    if (scene.Device == nullptr) {
        state.SkipWithError("no device on this executor");
        return;
    }
    // Bound on every run, since an earlier benchmark on the same scene may have left the other
    // texture in slot 0.
    scene.Context->PSSetShaderResources(0, 1, &(scene.*texture));
    scene.Draw(quads); // the first frame links the program
    scene.Finish();
    for (auto _ : state) {
        scene.Draw(quads);
        scene.Finish();
    }
}

std::vector<Vertex> FullScreenQuads() {
    std::vector<Vertex> quads;
    // Each layer covers 307,200 pixels, so a frame blends 30,720,000. The vertex alpha 0x80 is
    // about one half, which keeps the layers translucent.
    for (int i = 0; i < 100; ++i) AddQuad(quads, 0, 0, Width, Height, 0, 0, 1, 1, 0x80FFFFFFu);
    return quads;
}

std::vector<Vertex> Sprites() {
    std::vector<Vertex> quads;
    std::mt19937 random(2);
    for (int i = 0; i < 10000; ++i) {
        // x stays within 0 to 607 and y within 0 to 447, so a 32-pixel sprite lies wholly on the
        // target and none of its cost is clipped away.
        const float x = static_cast<float>(random() % (Width - 32)),
                    y = static_cast<float>(random() % (Height - 32));
        // Picks one of 8 x 8 atlas cells of 32 x 32 texels, drawn one texel to a pixel: u = 3/8
        // covers texels 96 to 128.
        const float u = static_cast<float>(random() % 8) / 8.0f, v = static_cast<float>(random() % 8) / 8.0f;
        AddQuad(quads, x, y, x + 32, y + 32, u, v, u + 0.125f, v + 0.125f, 0xFFFFFFFFu);
    }
    return quads;
}

void BM_FullScreenQuads(benchmark::State& state, ExecutorKind kind) {
    static const std::vector<Vertex> quads = FullScreenQuads();
    RunFrames(state, kind, &Scene::Screen, quads);
}

void BM_Sprites(benchmark::State& state, ExecutorKind kind) {
    static const std::vector<Vertex> quads = Sprites();
    RunFrames(state, kind, &Scene::Atlas, quads);
}

// Each iteration links a pair not linked before (the 2D textured variants, 224 of them).
void BM_FirstLinkOfAPair(benchmark::State& state) {
    // Asks for the scene so that a GL device exists before ProgramFor is called directly; nothing
    // is drawn here.
    if (SceneOf(ExecutorKind::Gl).Device == nullptr) {
        state.SkipWithError("no GL device");
        return;
    }
    ShaderDescriptor vertex;
    vertex.Family = ShaderFamily::StandardVS;
    vertex.Variant = 1;
    ShaderDescriptor pixel;
    pixel.Stage = ShaderStage::Pixel;
    pixel.Family = ShaderFamily::TexturePS;
    std::uint32_t next = 1; // variant 0 is linked by the frames
    for (auto _ : state) {
        pixel.Variant = next++;
        benchmark::DoNotOptimize(Gl::ProgramFor(vertex, &pixel));
        // Waits inside the timed loop, so that work the driver has put off counts towards the
        // iteration that caused it.
        Gl::gl.Finish();
    }
}
// The fixed count covers variants 1 to 40. Left to choose, the library would call the function
// repeatedly with growing counts, and each call would start again at variant 1 with pairs already
// linked.
BENCHMARK(BM_FirstLinkOfAPair)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// Real time is reported because a software rasteriser such as llvmpipe draws on worker threads,
// whose work the main thread's CPU time leaves out.
BENCHMARK_CAPTURE(BM_FullScreenQuads, ours_gl, ExecutorKind::Gl)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_FullScreenQuads, record, ExecutorKind::Record)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Sprites, ours_gl, ExecutorKind::Gl)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Sprites, record, ExecutorKind::Record)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
