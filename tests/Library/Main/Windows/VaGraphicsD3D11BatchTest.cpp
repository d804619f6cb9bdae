// The Direct3D 11 vertex batch, the caller-vertex draws, the draw preparation
// and the textured rectangle copy on the recording device: when the batch draws,
// what the general buffer grows to, which samplers the preparation clamps, the
// vertices a copy draws and the state it leaves behind.
#include "D3D11PipelineTestSupport.h"

#include "platform/d3d/D3D11Objects.h"

#include <algorithm>

using namespace VaVor;
using namespace Win32;

namespace {

// Checks when vertices reach the device and which calls go with them. Quads gather in a mapped
// batch buffer and are drawn by a flush, by a quad that would fill it, by a change of texture or
// by a rectangle copy. Caller vertices and copies share a second, general buffer that grows on
// demand. All of these paths rely on cached bindings, so the tests compare exact call traces to
// show that nothing is bound needlessly and that nothing another draw changed is left stale.
class D3D11BatchTest : public D3D11Test::PipelineTest {};

using D3D11Test::C;

TEST_F(D3D11BatchTest, AQuadThatWouldFillTheBatchDrawsItFirst) {
    // 65,536 / 28 leaves room for 2,340 whole vertices, but the batch never holds that many: an
    // append that would reach the limit flushes first. The most that can be pending is thus 2,339,
    // as the second half of the test shows.
    ASSERT_EQ(C.BatchVariant, 1); // 28-byte vertices: 2,340 fit in 64 KB
    // 389 quads append; the 390th would make 2,340 and draws the 2,334 first.
    for (int i = 0; i < 389; ++i) AppendQuad();
    EXPECT_EQ(C.BatchCount, 2334);
    ClearTrace();
    AppendQuad();
    EXPECT_EQ(C.BatchCount, 6);
    EXPECT_TRUE(TraceHas("Draw(2334, 0)"));

    // With 2,333 pending the quad is appended, making 2,339.
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    // Reserving 2,333 vertices directly gives a count that whole quads cannot reach, 2,333 not
    // being a multiple of six. Their contents are left unset, as only the count matters here.
    ASSERT_NE(Graphics_D3D11_BatchAppend(2333, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST), nullptr);
    ClearTrace();
    AppendQuad();
    EXPECT_EQ(C.BatchCount, 2339);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    // A count that can never fit is refused.
    EXPECT_EQ(Graphics_D3D11_BatchAppend(2340, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST), nullptr);
    EXPECT_EQ(C.BatchCount, 2339);
}

TEST_F(D3D11BatchTest, AFlushBindsOnlyWhatAnotherDrawChanged) {
    const std::string buffer = Id(C.BatchBuffer);
    AppendQuad();
    ClearTrace();
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    // No binding calls appear because the batch's layout, shader and buffer are still bound. Map
    // type 4 is D3D11_MAP_WRITE_DISCARD: the buffer is mapped again with fresh contents straight
    // after the draw, so the next batch starts at vertex 0.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"Unmap(" + buffer + ", 0)", "Draw(6, 0)",
                                                 "Map(" + buffer + ", 0, 4, 0x0) = S_OK"}));
    // Caller vertices of type 0 leave their layout and buffer bound: the next flush binds the
    // batch's again.
    std::vector<std::uint8_t> vertices(3 * 20);
    Graphics_D3D11_DrawUserPrimitives(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(), 3, 1);
    AppendQuad();
    ClearTrace();
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    std::vector<std::string> expected{"Unmap(" + buffer + ", 0)",
                                      "IASetInputLayout(" + Id(C.VertexLayouts[1]) + ")"};
    // Both vertex types may share one standard vertex shader. The cache then has nothing to
    // change, so the call is expected only when the two differ.
    if (Graphics_D3D11_StandardVS(1) != Graphics_D3D11_StandardVS(0))
        expected.push_back("VSSetShader(" + Id(Graphics_D3D11_StandardVS(1)) + ", 0)");
    expected.insert(expected.end(), {"IASetVertexBuffers(0, 1, [" + buffer + "], [28/0])", "Draw(6, 0)",
                                     "Map(" + buffer + ", 0, 4, 0x0) = S_OK"});
    EXPECT_EQ(Trace(), expected);
    // Nothing pending: nothing drawn, the kind kept, the buffer still mapped.
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_FlushVertexBatch(-1, 0), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    EXPECT_EQ(C.BatchKind, 0);
    EXPECT_NE(C.BatchMapped, nullptr);
}

TEST_F(D3D11BatchTest, ATextureChangeDrawsTheQuadsOfTheOldTexture) {
    ID3D11Texture2D* first = MakeTexture(16, 16, D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* second = MakeTexture(16, 16, D3D11_BIND_SHADER_RESOURCE);
    Graphics_D3D11_SetDrawTexture(first, MakeView(first));
    AppendQuad();
    ClearTrace();
    // Setting the same texture and view again must not break the batch, or a run of quads with one
    // texture would cost a draw for each.
    Graphics_D3D11_SetDrawTexture(first, C.Draw.TextureView);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
    // The pending quad has to be drawn while the first texture is still bound; otherwise it would
    // show the second one.
    Graphics_D3D11_SetDrawTexture(second, MakeView(second));
    EXPECT_TRUE(TraceHas("Draw(6, 0)"));
    EXPECT_EQ(C.BatchCount, 0);
    EXPECT_EQ(C.Draw.TextureChanged, 1);
}

TEST_F(D3D11BatchTest, CallerVerticesGrowTheGeneralBufferWithSlack) {
    std::vector<std::uint8_t> vertices(100 * 20);
    ClearTrace();
    ASSERT_EQ(
        Graphics_D3D11_DrawUserPrimitives(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(), 100, 1),
        0);
    // 2,000 bytes with 16 KB to spare, rounded to 16: (2,000 + 16,399) / 16 x 16.
    const std::string made =
        "CreateBuffer(18384 bytes usage2 bind0x1 cpu0x10000, null) = S_OK -> " + Id(C.GeneralVertexBuffer);
    // The creation must be the first call, since the old buffer cannot hold the data. In integers
    // 18,399 / 16 is 1,149, and 1,149 x 16 = 18,384. Usage 2 with CPU access 0x10000 is a dynamic
    // buffer that the processor may write.
    EXPECT_EQ(Trace().at(0), made);
    EXPECT_EQ(C.GeneralVertexBufferSize, 18384);
    EXPECT_TRUE(TraceHas("Draw(100, 0)"));
    // A draw that fits reuses the buffer.
    ClearTrace();
    Graphics_D3D11_DrawUserPrimitives(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(), 100, 1);
    EXPECT_FALSE(TraceHas(made));
    EXPECT_EQ(C.GeneralVertexBufferSize, 18384);
}

// A general buffer that cannot be grown leaves nothing to map: the caller-vertex draw answers -1
// and the copy draws nothing, both without touching the device further; the next request tries again.
TEST_F(D3D11BatchTest, WithoutAGeneralBufferNothingIsMappedOrDrawn) {
    ID3D11Texture2D* source = MakeTexture(64, 64, D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* dest = MakeTexture(64, 64, D3D11_BIND_RENDER_TARGET);
    ID3D11ShaderResourceView* sourceView = MakeView(source);
    ID3D11RenderTargetView* destView = MakeTargetView(dest);
    std::vector<std::uint8_t> vertices(3 * 28);
    // The fault stays in force until it is cleared, so both the draw and the copy meet it. The
    // textures and views above are made beforehand.
    D3D::Testing::FailMethod("CreateBuffer");
    ClearTrace();
    EXPECT_EQ(
        Graphics_D3D11_DrawUserPrimitives(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(), 3, 1),
        -1);
    // The copy answers 0 although it drew nothing, while the caller-vertex draw answers -1. Its
    // result therefore does not tell whether anything reached the destination.
    EXPECT_EQ(Graphics_D3D11_BlitTextureRect(source, sourceView, nullptr, dest, destView, nullptr, 0, 0,
                                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             nullptr, 0),
              0);
    const std::vector<std::string> methods = D3D::Testing::TraceMethods();
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "Map"), 0);
    EXPECT_EQ(std::count(methods.begin(), methods.end(), "Draw"), 0);
    EXPECT_EQ(C.GeneralVertexBuffer, nullptr);
    EXPECT_EQ(C.GeneralVertexBufferSize, 0);
    // Three vertices of 28 bytes are 84 bytes: (84 + 16,399) / 16 is 1,030 in integers, times 16
    // gives 16,480. The 96 bytes of a copy round to the same size.
    EXPECT_NE(log_.ReadLog().find("汎用描画用の頂点バッファの作成に失敗しました( サイズ 16480 byte )"),
              std::string::npos);
    D3D::Testing::ClearFaults();
    // The failure left a null buffer and size 0, so this request is again too large for what is
    // there and creates the buffer.
    EXPECT_EQ(
        Graphics_D3D11_DrawUserPrimitives(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, vertices.data(), 3, 1),
        0);
    EXPECT_EQ(C.GeneralVertexBufferSize, 16480);
}

TEST_F(D3D11BatchTest, WithoutTheAddressFlagOnlySamplersZeroToThreeAreClamped) {
    // The state is settled first and every sampler then set to wrap, with -1 standing for all of
    // them. Applying the pending state each time leaves the device in step with the cache, so what
    // the next preparation changes can be seen alone.
    Graphics_D3D11_ApplyDrawState(0);
    Graphics_D3D11_StateCache_ApplyPending();
    Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_WRAP, -1);
    Graphics_D3D11_StateCache_ApplyPending();
    ASSERT_EQ(Graphics_D3D11_ApplyDrawState(0), 0);
    for (int i = 0; i < 16; ++i) {
        const D3D11_TEXTURE_ADDRESS_MODE want =
            i < 4 ? D3D11_TEXTURE_ADDRESS_CLAMP : D3D11_TEXTURE_ADDRESS_WRAP;
        EXPECT_EQ(C.Samplers[i].AddressU, want) << i;
        EXPECT_EQ(C.Samplers[i].AddressV, want) << i;
        EXPECT_EQ(C.Samplers[i].AddressW, want) << i;
    }
    ClearTrace();
    Graphics_D3D11_StateCache_ApplyPending();
    const std::vector<std::string> trace = Trace();
    ASSERT_EQ(trace.size(), 1u) << ::testing::PrintToString(trace);
    // One call covers four samplers from slot 0, so slots 4 to 15 are not sent again. Only the
    // start of the line is compared, as the sampler identities follow it.
    EXPECT_EQ(trace[0].rfind("PSSetSamplers(0, 4, [", 0), 0u) << trace[0];
    // With it, every sampler takes the draw state's modes.
    GraphSys.Draw.AddressU[9] = GraphSys.Draw.AddressV[9] = D3D11_TEXTURE_ADDRESS_MIRROR;
    Graphics_D3D11_ApplyDrawState(D3D11DrawAddressModes);
    EXPECT_EQ(C.Samplers[9].AddressU, D3D11_TEXTURE_ADDRESS_MIRROR);
    EXPECT_EQ(C.Samplers[5].AddressU, D3D11_TEXTURE_ADDRESS_CLAMP);
}

TEST_F(D3D11BatchTest, TheImageFlagsChooseTheAlphaChannelFlag) {
    const std::uint32_t image = D3D11DrawTransparent | D3D11DrawImage;
    // For a transparent image the alpha flag selects the alpha channel. A transparent colour stays
    // a colour test only with blend mode 0 and sampling 0; blending or bilinear sampling turns it
    // into alpha, unless the no-alpha flag cancels the effect of the sampling. Without the
    // transparent flag both outputs are 0.
    const struct {
        const char* name;
        std::uint32_t flags;
        int blendMode, sampling;
        int alphaChannel, transparentColor;
    } cases[] = {
        {"alpha image, copy, point", image | D3D11DrawAlphaChannel, 0, 0, 1, 0},
        {"transparent colour, copy, point", image | D3D11DrawTransparentColour, 0, 0, 0, 1},
        {"transparent colour, alpha blend", image | D3D11DrawTransparentColour, 1, 0, 1, 0},
        {"transparent colour, bilinear", image | D3D11DrawTransparentColour, 0, 1, 1, 0},
        {"bilinear not taken as alpha", image | D3D11DrawTransparentColour | D3D11DrawBilinearNoAlpha, 0, 1,
         0, 1},
        {"drawn without transparency", D3D11DrawImage | D3D11DrawAlphaChannel, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GraphSys.Draw.BlendMode = c.blendMode;
        GraphSys.Draw.SamplingMode = c.sampling;
        ASSERT_EQ(Graphics_D3D11_ApplyDrawState(c.flags), 0);
        EXPECT_EQ(C.Draw.AlphaChannel, c.alphaChannel);
        EXPECT_EQ(C.Draw.TransparentColor, c.transparentColor);
        EXPECT_EQ(C.SamplingMode, c.sampling);
        EXPECT_EQ(C.LastDrawFlags, c.flags);
    }
    // Unchanged flags and state: the preparation is skipped.
    Graphics_D3D11_PrepareDraw(cases[5].flags);
    ClearTrace();
    // The earlier value is kept for comparison because the skip has to leave the flag as it was,
    // whether set or not.
    const int resolved = C.Draw.SelectionDirty;
    EXPECT_EQ(Graphics_D3D11_PrepareDraw(cases[5].flags), 0);
    EXPECT_EQ(C.StateChanged, 0);
    EXPECT_EQ(C.Draw.SelectionDirty, resolved);
    EXPECT_EQ(Trace(), std::vector<std::string>{});
}

TEST_F(D3D11BatchTest, EachVertexTypeHasALayoutThatSpansItsStride) {
    // Each row pairs a layout with its number of elements and its stride in bytes. The last two
    // belong to the rectangle copy: 24 bytes are six floats and 72 bytes are eighteen, the sizes
    // read back in the copy tests below.
    const struct {
        ID3D11InputLayout* layout;
        std::size_t elements;
        UINT stride;
    } cases[] = {{C.VertexLayouts[0], 2, 20}, {C.VertexLayouts[1], 3, 28}, {C.VertexLayouts[2], 5, 40},
                 {C.VertexLayouts[3], 2, 16}, {C.VertexLayouts[4], 3, 24}, {C.VertexLayouts[5], 6, 48},
                 {C.VertexLayouts[6], 9, 88}, {C.BlitLayout, 3, 24},       {C.Blit8Layout, 9, 72}};
    // Formats not named here count as four bytes, which suits the packed colour. An element of
    // another size needs its own case, or the computed end will be wrong.
    const auto bytesOf = [](DXGI_FORMAT format) {
        switch (format) {
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
            return 16u;
        case DXGI_FORMAT_R32G32B32_FLOAT:
            return 12u;
        case DXGI_FORMAT_R32G32_FLOAT:
            return 8u;
        default:
            return 4u;
        }
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        ASSERT_NE(cases[i].layout, nullptr);
        const auto& elements = D3D::FrontAs<D3D::InputLayout11>(cases[i].layout)->Description.Elements;
        ASSERT_EQ(elements.size(), cases[i].elements);
        UINT end = 0;
        for (const D3D::InputElement& e : elements) {
            // The furthest end is taken, so the order of the elements does not matter. It must
            // equal the stride: a smaller value means unused bytes at the end, a larger one an
            // element reaching into the next vertex.
            end = std::max(end, e.AlignedByteOffset + bytesOf(e.Format));
            // Colours are 0xAARRGGBB values: blue is the first byte.
            if (e.SemanticName == "COLOR") {
                EXPECT_EQ(e.Format, DXGI_FORMAT_B8G8R8A8_UNORM);
            }
        }
        EXPECT_EQ(end, cases[i].stride);
    }
}

// ---- The rectangle copy ----

struct CopyVertex {
    // Six floats make 24 bytes, so four of these match the 96 bytes read back and can be filled by
    // a plain memory copy.
    float X, Y, U0, V0, U1, V1;
};

TEST_F(D3D11BatchTest, ACopyWithoutRectanglesCoversTheWholeDestination) {
    ID3D11Texture2D* source = MakeTexture(320, 240, D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* dest = MakeTexture(640, 480, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* second = MakeTexture(64, 64, D3D11_BIND_SHADER_RESOURCE);
    const VaVor::RECT part{16, 0, 48, 32};
    // The copy is run without and then with a second texture. Without one its coordinates are
    // expected to be zero, not left over from earlier contents of the buffer.
    for (bool withSecond : {false, true}) {
        SCOPED_TRACE(withSecond);
        ASSERT_EQ(Graphics_D3D11_BlitTextureRect(
                      source, MakeView(source), nullptr, dest, MakeTargetView(dest), nullptr, 0, 0, nullptr,
                      nullptr, withSecond ? second : nullptr, withSecond ? MakeView(second) : nullptr,
                      withSecond ? &part : nullptr, nullptr, nullptr, nullptr, 0),
                  0);
        const std::vector<std::uint8_t> bytes = ReadBuffer(C.GeneralVertexBuffer, 96);
        ASSERT_EQ(bytes.size(), 96u);
        CopyVertex v[4];
        std::memcpy(v, bytes.data(), sizeof v);
        // Clockwise: top-left, top-right, bottom-left, bottom-right, over the whole of both textures.
        const float corners[4][4] = {{-1, 1, 0, 0}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, -1, 1, 1}};
        // The second rectangle is divided by its texture's size of 64: 16 / 64 = 0.25 and 48 / 64
        // = 0.75 across, 0 and 32 / 64 = 0.5 down.
        const float seconds[4][2] = {{0.25f, 0.0f}, {0.75f, 0.0f}, {0.25f, 0.5f}, {0.75f, 0.5f}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(v[i].X, corners[i][0]) << i;
            EXPECT_FLOAT_EQ(v[i].Y, corners[i][1]) << i;
            EXPECT_FLOAT_EQ(v[i].U0, corners[i][2]) << i;
            EXPECT_FLOAT_EQ(v[i].V0, corners[i][3]) << i;
            EXPECT_FLOAT_EQ(v[i].U1, withSecond ? seconds[i][0] : 0.0f) << i;
            EXPECT_FLOAT_EQ(v[i].V1, withSecond ? seconds[i][1] : 0.0f) << i;
        }
    }
}

TEST_F(D3D11BatchTest, CallerVerticesOfACopyMapPixelsToClipSpace) {
    ID3D11Texture2D* source = MakeTexture(64, 64, D3D11_BIND_SHADER_RESOURCE);
    ID3D11Texture2D* dest = MakeTexture(640, 480, D3D11_BIND_RENDER_TARGET);
    D3D11BLITVERTEX vertices[4] = {};
    // Pixels map to x / 640 x 2 - 1 and 1 - y / 480 x 2, with the vertical axis turned over. The
    // inner point (320, 120) therefore becomes (0, 0.5).
    const float pixels[4][2] = {{0, 0}, {640, 0}, {0, 480}, {320, 120}};
    for (int i = 0; i < 4; ++i) {
        vertices[i].X = pixels[i][0];
        vertices[i].Y = pixels[i][1];
        // The last of the eight coordinate pairs is marked with the vertex number. It lies at
        // float 2 + 7 x 2 + 1 = 17, the end of the 72-byte vertex, so a wrong stride or a
        // shortened copy would show.
        vertices[i].UV[7][1] = static_cast<float>(i);
    }
    ASSERT_EQ(Graphics_D3D11_BlitTextureRect(source, MakeView(source), nullptr, dest, MakeTargetView(dest),
                                             nullptr, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr,
                                             vertices, nullptr, nullptr, 0),
              0);
    const std::vector<std::uint8_t> bytes = ReadBuffer(C.GeneralVertexBuffer, 288);
    ASSERT_EQ(bytes.size(), 288u);
    float v[4][18];
    std::memcpy(v, bytes.data(), sizeof v);
    const float clip[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {0, 0.5f}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(v[i][0], clip[i][0]) << i;
        EXPECT_FLOAT_EQ(v[i][1], clip[i][1]) << i;
        EXPECT_FLOAT_EQ(v[i][17], static_cast<float>(i)) << "the coordinates are copied as given";
    }
    // Topology 5 is a triangle strip, which is how four vertices cover the rectangle.
    EXPECT_TRUE(TraceHas("IASetPrimitiveTopology(5)"));
    EXPECT_TRUE(TraceHas("OMSetBlendState(" + Id(D3D11BlitStates.AlphaBlend) +
                         ", [0.000000 0.000000 0.000000 "
                         "0.000000], 0xffffffff)"));
    EXPECT_TRUE(TraceHas("PSSetSamplers(0, 1, [" + Id(D3D11BlitStates.LinearSampler) + "])"));
}

TEST_F(D3D11BatchTest, AfterACopyTheNextBatchedDrawNeedsNoStateCall) {
    ID3D11Texture2D* texture = MakeTexture(32, 32, D3D11_BIND_SHADER_RESOURCE);
    // Resolving the state and flushing one quad puts a complete batched draw on the device, so the
    // snapshot below holds real bindings.
    Graphics_D3D11_SetDrawTexture(texture, MakeView(texture));
    Graphics_D3D11_DrawInput_Resolve();
    AppendQuad();
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    ID3D11Texture2D* dest = MakeTexture(128, 128, D3D11_BIND_RENDER_TARGET);
    ID3D11Texture2D* second = MakeTexture(8, 8, D3D11_BIND_SHADER_RESOURCE);
    // This quad is left pending on purpose: the copy must draw it before it changes any binding.
    AppendQuad();
    // This is a reference to the live state of the device, while the next line takes a copy. The
    // comparisons after the blit therefore set new against old.
    const auto& bound = D3D::FrontAs<D3D::Context11>(GraphicsApiRefs.D3D11Context)->State();
    const D3D::Context11State before = bound;
    ClearTrace();
    // The source is the texture the batch itself uses, and the second texture is passed in two
    // places. The copy thus has several pixel-shader slots to put back.
    Graphics_D3D11_BlitTextureRect(texture, C.Draw.TextureView, nullptr, dest, MakeTargetView(dest), nullptr,
                                   0, 1, nullptr, nullptr, second, MakeView(second), nullptr, nullptr, second,
                                   MakeView(second), 1);
    EXPECT_TRUE(TraceHas("Draw(6, 0)")) << "the batch is drawn before the copy";
    EXPECT_TRUE(TraceHas("Draw(4, 0)"));
    // The device holds again what it held before the copy.
    EXPECT_EQ(bound.InputLayout, before.InputLayout);
    EXPECT_EQ(bound.Topology, before.Topology);
    EXPECT_EQ(bound.VertexBuffers[0].Buffer, before.VertexBuffers[0].Buffer);
    EXPECT_EQ(bound.VertexBuffers[0].Stride, before.VertexBuffers[0].Stride);
    EXPECT_EQ(bound.VertexShader, before.VertexShader);
    EXPECT_EQ(bound.PixelShader, before.PixelShader);
    EXPECT_EQ(bound.RasterizerState, before.RasterizerState);
    EXPECT_EQ(bound.BlendState, before.BlendState);
    EXPECT_EQ(bound.DepthStencilState, before.DepthStencilState);
    EXPECT_EQ(bound.DepthStencil, before.DepthStencil);
    // The viewport is a plain structure of floats, so its bytes are compared.
    EXPECT_EQ(std::memcmp(&bound.Viewports[0], &before.Viewports[0], sizeof bound.Viewports[0]), 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(bound.RenderTargets[i], before.RenderTargets[i]) << i;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bound.PSSamplers[i], before.PSSamplers[i]) << i;
        EXPECT_EQ(bound.PSResources[i], before.PSResources[i]) << i;
    }
    AppendQuad();
    ClearTrace();
    Graphics_D3D11_FlushVertexBatch(-1, 0);
    const std::string buffer = Id(C.BatchBuffer);
    // These are the same three calls as for an undisturbed flush. The cached state must therefore
    // agree with the restored device; had the copy left it out of step, extra binding calls would
    // appear here.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"Unmap(" + buffer + ", 0)", "Draw(6, 0)",
                                                 "Map(" + buffer + ", 0, 4, 0x0) = S_OK"}));
}

} // namespace
