// The Direct3D 11 graph textures: the objects made for each texture piece and
// their release, uploads with and without mip levels (edge texels, level boxes,
// cube faces, block images), the read-back copy, the pixel colour of a mapped
// target, the clear of the draw targets, the RGB volume texture and the grid of
// strips, on the recording device; and the pixels that uploads and read-backs
// leave on the GL device.
#include "D3D11PipelineTestSupport.h"

#include "VaHandle.h"
#include "VaMemory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>

namespace VaVor {
// SetUp calls this when the graph kind has no manager yet, because MakeGraph adds handles of that
// kind.
int RegisterGraphKind();
}

using namespace VaVor;
using namespace Win32;

namespace {

using D3D11Test::C;
using VaVor::RECT;

// One texture of an image: its place in the image, the size of the texture and the part of it that
// holds picture. {8, 0, 4, 4, 3, 4} is a 4 x 4 texture at image column 8 with three used columns,
// so the image ends at column 11.
struct PieceShape {
    int X, Y, TextureWidth, TextureHeight, UsedWidth, UsedHeight;
};

// What MakeImage is to lay out. The tests fill it by position, so the order of the members
// matters: {format, pieces, 1, false, true, 4} is a one-level draw target that is no cube and asks
// for four samples.
struct ImageShape {
    DXGI_FORMAT Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    std::vector<PieceShape> Pieces;
    int Levels = 1;
    bool Cube = false;
    bool Target = false;
    // The count asked for, not the one obtained: creation fits it to what the device offers, so
    // the tests read the real count from the texture's description.
    int Samples = 0;
    // Zero does not rule out a depth texture: a multisampled target on a single-sampled screen
    // gets one without asking.
    int OwnDepth = 0;
    // Goes into DepthSizeCode. With index 1 the tests expect the format of D3D11DepthFormatSet[1],
    // with index 0 a multisampled target gets D16_UNORM. Without OwnDepth or multisampling it has
    // no effect.
    int DepthIndex = 0;
};

// A 32-bit A8R8G8B8 image of one or six faces whose pixels are (face, x, y) coded.
std::uint32_t CodedPixel(int face, int x, int y) {
    // Red holds the face, green the column and blue the row, so a wrong texel tells where it came
    // from. Face 3 at (2, 1) gives 130, 40, 30, that is 0xFF82281E. The channels do not run into
    // each other up to face 5, column 12 and row 8; column 13 would give 260 and spill into red.
    // Red starts at 10, so no coded pixel is black.
    return 0xFF000000u | static_cast<std::uint32_t>(face * 40 + 10) << 16 |
           static_cast<std::uint32_t>(x * 20) << 8 | static_cast<std::uint32_t>(y * 30);
}

// An A8R8G8B8 value as an R8G8B8A8 texel reads as a little-endian value.
std::uint32_t AsTexel(std::uint32_t argb) {
    // Alpha and green keep their places while red and blue change theirs: 0xFF82281E becomes
    // 0xFF1E2882. The swap is its own inverse.
    return (argb & 0xFF00FF00u) | (argb >> 16 & 0xFFu) | (argb & 0xFFu) << 16;
}

// Starts from the pipeline fixture's device and keeps lists of what the tests make, so that a test
// which stops at a failed assertion still has its images, graph handles and base images freed. An
// image belongs either to images_ or to a graph, as MakeImage's second argument says.
class D3D11TexturesTest : public D3D11Test::PipelineTest {
protected:
    void SetUp() override {
        PipelineTest::SetUp();
        // GoogleTest runs TearDown even after a skip, so leaving here with registeredGraphs_ still
        // false keeps TearDown from undoing a registration that was not made.
        if (IsSkipped()) return;
        // Remembers who registered the kind: one that was there before this test is left in place
        // by TearDown.
        registeredGraphs_ = !ResKindManagers[RESHANDLE_KIND_GRAPH].Registered;
        if (registeredGraphs_) RegisterGraphKind();
    }
    void TearDown() override {
        // Comes first so that the releases below do not go into the trace.
        D3D::Testing::SetTracing(false);
        // Graph handles go before the images in images_. An image made for a graph is missing from
        // that list, so it is not released a second time by the loop that follows.
        for (int handle : graphs_) DeleteResHandle(handle);
        for (GRAPHTEX* image : images_) {
            // The objects have to go before the memory, because the pointers to them lie in the
            // record's own platform slots. A test may have released the image already; its cleared
            // pointers make this second release harmless.
            Graphics_D3D11_ReleaseGraphTexture(image);
            MemFree(image);
        }
        for (BASEIMAGE& image : baseImages_) FreeBaseImage(&image);
        if (registeredGraphs_) UnregisterResKind(RESHANDLE_KIND_GRAPH);
        PipelineTest::TearDown();
    }

    // The TexFormatId the device gave the format.
    static int FormatIdOf(DXGI_FORMAT format) {
        // The lowest id wins when several ids share a format. The table depends on what the device
        // supports, so a format the profile lacks gives -1, which tests of optional formats use to
        // skip.
        for (int id = 0; id < D3D11TexFormatCount; ++id)
            if (D3D11TexFormatTable[id] == format) return id;
        return -1;
    }

    // A hardware image record laid out as the graphics core lays it out (pieces, then zeroed
    // platform slots); released and freed at the end of the test unless a graph owns it.
    GRAPHTEX* MakeImage(const ImageShape& shape, bool owned = true) {
        // Header, pieces and slots share one allocation, so a single MemFree lets the whole record
        // go. The zeroing matters: null slot pointers tell the creation that nothing is made yet,
        // and Width and Height must start at 0 for the maxima taken below.
        const std::size_t count = shape.Pieces.size();
        auto* image = static_cast<GRAPHTEX*>(
            VA_MEMALLOC_ZERO(sizeof(GRAPHTEX) + count * (sizeof(GRAPHTEXPIECE) + PlatformSlotBytes)));
        // Stands for one owner. A test that puts a second graph over the same image has to raise
        // the count itself.
        image->RefCount = 1;
        image->MovieHandle = -1;
        image->FormatId = FormatIdOf(shape.Format);
        // EXPECT rather than ASSERT, since GoogleTest's fatal assertions return without a value
        // and cannot be used in a function that returns one.
        EXPECT_GE(image->FormatId, 0) << "no TexFormatId has format " << shape.Format;
        image->Desc.Byte[TexHardware] = 1;
        image->Desc.Byte[TexCubeMap] = shape.Cube ? 1 : 0;
        image->Desc.Byte[TexRenderTarget] = shape.Target ? 1 : 0;
        // Set on purpose, so that a test can see the creation take it back to 0.
        image->Desc.Byte[TexManaged] = 1;
        image->Desc.Byte[TexMultiSampleCount] = static_cast<std::uint8_t>(shape.Samples);
        image->DepthBuffer = shape.OwnDepth;
        image->DepthSizeCode = shape.DepthIndex;
        image->MipCount = shape.Levels;
        image->PieceCount = static_cast<int>(count);
        // The pieces start right behind the header and the slots right behind the last piece; the
        // size asked for above counts on exactly this order.
        image->Pieces = reinterpret_cast<GRAPHTEXPIECE*>(image + 1);
        auto* slots = reinterpret_cast<unsigned char*>(image->Pieces + count);
        for (std::size_t i = 0; i < count; ++i) {
            const PieceShape& p = shape.Pieces[i];
            // Piece i gets the slot at i x PlatformSlotBytes. The record takes the used size
            // before the texture size, the reverse of PieceShape, so swapping the two pairs here
            // would compile and give wrong edges.
            image->Pieces[i] = GRAPHTEXPIECE{slots + i * PlatformSlotBytes,
                                             p.X,
                                             p.Y,
                                             p.UsedWidth,
                                             p.UsedHeight,
                                             p.TextureWidth,
                                             p.TextureHeight};
            // The image size follows the used parts, not the textures: pieces {0, 0, 8, 4, 8, 4}
            // and {8, 0, 4, 4, 3, 4} make an image 8 + 3 = 11 wide, although the textures reach to
            // 12.
            image->Width = std::max(image->Width, p.X + p.UsedWidth);
            image->Height = std::max(image->Height, p.Y + p.UsedHeight);
        }
        // Pass false for an image that is handed to MakeGraph; its graph then owns it and TearDown
        // does not free it here.
        if (owned) images_.push_back(image);
        return image;
    }

    // A graph handle over the image: one draw piece per texture piece, or the given ones.
    int MakeGraph(GRAPHTEX* image, std::vector<GRAPHDRAWPIECE> pieces = {}) {
        const int handle = AddResHandle(RESHANDLE_KIND_GRAPH, 0, -1);
        EXPECT_GE(handle, 0);
        auto* graph = reinterpret_cast<GRAPHREC*>(GetResRecord(handle));
        graph->Image = image;
        graph->Width = image->Width;
        graph->Height = image->Height;
        // With no pieces given, the graph shows the whole image: each entry covers the used part
        // of its texture from the texture's corner, as SourceX and SourceY stay 0.
        if (pieces.empty())
            for (int i = 0; i < image->PieceCount; ++i) {
                const GRAPHTEXPIECE& p = image->Pieces[i];
                GRAPHDRAWPIECE entry{};
                entry.DestX = p.X;
                entry.DestY = p.Y;
                entry.Width = p.UsedWidth;
                entry.Height = p.UsedHeight;
                // Points into the image record, so the record has to live as long as the graph.
                entry.Piece = &image->Pieces[i];
                pieces.push_back(entry);
            }
        // The entries are copied into the graph record itself, and four is the number the tests
        // take it to hold.
        EXPECT_LE(pieces.size(), 4u);
        graph->DrawPieceCount = static_cast<int>(pieces.size());
        std::copy(pieces.begin(), pieces.end(), graph->DrawPieces);
        graphs_.push_back(handle);
        return handle;
    }

    // A coded A8R8G8B8 image (faces stacked top to bottom for a cube).
    BASEIMAGE* MakeCodedImage(int width, int height, int faces = 1) {
        baseImages_.emplace_back();
        BASEIMAGE* image = &baseImages_.back();
        // For a cube the rows of the six faces are allocated as one tall image, then Height is set
        // to a single face. A 4 x 4 cube has 24 rows and Height 4, and face 3 starts at row 12.
        EXPECT_EQ(AllocArgb8BaseImage(width, height * faces, image), 0);
        image->Height = height;
        // 6 marks the stack as cube faces; a plain image has 0 here, not 1.
        image->ImageCount = faces == 6 ? 6 : 0;
        for (int face = 0; face < faces; ++face)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) SetPixel(image, x, face * height + y, CodedPixel(face, x, y));
        return image;
    }

    static void SetPixel(BASEIMAGE* image, int x, int y, std::uint32_t value) {
        // Pitch is in bytes and a pixel takes four. The row is not checked against Height, which a
        // cube image needs: its later faces lie below the Height rows of the first one.
        std::memcpy(static_cast<std::uint8_t*>(image->Pixels) +
                        static_cast<std::ptrdiff_t>(y) * image->Pitch + 4 * x,
                    &value, 4);
    }

    // The slot's pointers are null until Graphics_D3D11_CreateGraphTexture fills them, and are
    // null again after the release. The reference stays good as long as the image record does.
    static GRAPH_TEXTURE_D3D11* Slot(GRAPHTEX* image, int piece = 0) {
        return GraphTextureOf(&image->Pieces[piece]);
    }

    // The 32-bit texels of one subresource, read through a staging copy made without tracing.
    std::vector<std::uint32_t> ReadTexels(ID3D11Texture2D* texture, UINT subresource) {
        // Stays empty when the staging texture or the mapping fails, so tests that index the
        // result check its size first where that could matter. Otherwise it holds the level's rows
        // without padding: texel (x, y) is at y x level width + x.
        std::vector<std::uint32_t> out;
        Quietly([&] {
            D3D11_TEXTURE2D_DESC desc{};
            texture->GetDesc(&desc);
            // A default-usage texture cannot be mapped, hence the staging copy. Direct3D allows no
            // bind flags on staging textures. Size, format, levels and slices stay as they are,
            // because CopyResource needs both textures to match in them.
            desc.Usage = D3D11_USAGE_STAGING;
            desc.BindFlags = 0;
            desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
            ID3D11Texture2D* staging = nullptr;
            GraphicsApiRefs.D3D11Device->CreateTexture2D(&desc, nullptr, &staging);
            if (staging == nullptr) return;
            ID3D11DeviceContext* context = GraphicsApiRefs.D3D11Context;
            context->CopyResource(staging, texture);
            D3D11_MAPPED_SUBRESOURCE mapped{};
            if (context->Map(staging, subresource, D3D11_MAP_READ, 0, &mapped) == S_OK) {
                // Subresources run slice by slice, slice x levels + level, so the remainder is the
                // level. In a cube of two levels, subresource 6 is level 0 of face 3 and
                // subresource 7 its level 1.
                const UINT level = subresource % desc.MipLevels;
                const UINT width = std::max(1u, desc.Width >> level),
                           height = std::max(1u, desc.Height >> level);
                for (UINT y = 0; y < height; ++y)
                    for (UINT x = 0; x < width; ++x) {
                        // RowPitch may be larger than the width in bytes, so the rows are
                        // addressed one by one and the padding is left out.
                        std::uint32_t v;
                        std::memcpy(
                            &v, static_cast<const std::uint8_t*>(mapped.pData) + y * mapped.RowPitch + 4 * x,
                            4);
                        out.push_back(v);
                    }
                context->Unmap(staging, subresource);
            }
            staging->Release();
        });
        return out;
    }

    // The UpdateSubresource lines of the trace.
    static std::vector<std::string> Uploads() {
        std::vector<std::string> out;
        // rfind with start position 0 can only match at the front of the line, which makes it a
        // test for a prefix.
        for (const std::string& line : Trace())
            if (line.rfind("UpdateSubresource(", 0) == 0) out.push_back(line);
        return out;
    }

    std::vector<GRAPHTEX*> images_;
    std::vector<int> graphs_;
    // A deque, because MakeCodedImage hands out pointers to its elements: adding at the end of a
    // deque leaves the others where they are, while a growing vector would move them.
    std::deque<BASEIMAGE> baseImages_;
    bool registeredGraphs_ = false;
};

// ---- Creation and release ----

TEST_F(D3D11TexturesTest, APlainImageGetsATextureAndAViewPerPiece) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 8, 4}, {8, 0, 4, 4, 3, 4}}, 2});
    // The device already has textures of its own from the start-up, so the check after the release
    // compares with this count and not with zero.
    const int textures = D3D::Testing::LiveCount(D3D::ObjectType::Texture2D11);
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    // The ids go into the expected lines, so they can be read only after the creation. The
    // expected order is texture then view, one piece after the other; bind0x8 is
    // D3D11_BIND_SHADER_RESOURCE alone, as this image is no draw target.
    const std::string a = Id(Slot(image, 0)->Texture), b = Id(Slot(image, 1)->Texture);
    EXPECT_EQ(Trace(),
              (std::vector<std::string>{
                  "CreateTexture2D(8x4 R8G8B8A8_UNORM mips2 array1 samples1.0 usage0 bind0x8 cpu0x0 misc0x0, "
                  "null) = S_OK -> " +
                      a,
                  "CreateShaderResourceView(" + a + ", R8G8B8A8_UNORM dim4) = S_OK -> " +
                      Id(Slot(image, 0)->TextureSRV),
                  "CreateTexture2D(4x4 R8G8B8A8_UNORM mips2 array1 samples1.0 usage0 bind0x8 cpu0x0 misc0x0, "
                  "null) = S_OK -> " +
                      b,
                  "CreateShaderResourceView(" + b + ", R8G8B8A8_UNORM dim4) = S_OK -> " +
                      Id(Slot(image, 1)->TextureSRV)}));
    EXPECT_EQ(image->Desc.Byte[TexManaged], 0); // no managed pool on this device
    EXPECT_EQ(Slot(image)->TextureRTVs, nullptr);
    EXPECT_EQ(Slot(image)->DepthTexture, nullptr);

    // A second creation finds everything made.
    ClearTrace();
    // The pointers already in the slots make the creation pass over each object, so not one device
    // call may appear.
    EXPECT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{});

    // Release takes every object and clears every pointer.
    EXPECT_EQ(Graphics_D3D11_ReleaseGraphTexture(image), 0);
    // The record itself is still there: the release frees the device objects and leaves the memory
    // to the fixture.
    for (int p = 0; p < 2; ++p) {
        const GRAPH_TEXTURE_D3D11& t = *Slot(image, p);
        EXPECT_TRUE(t.Texture == nullptr && t.TextureSRV == nullptr && t.MSTexture == nullptr);
    }
    EXPECT_EQ(D3D::Testing::LiveCount(D3D::ObjectType::Texture2D11), textures);
}

TEST_F(D3D11TexturesTest, ACubeTargetGetsAViewPerFaceAndLevelAllCleared) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 4, 4}}, 2, true, true});
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    GRAPH_TEXTURE_D3D11* t = Slot(image);
    // In the expected lines bind0x28 joins the shader resource and render target flags and misc0x4
    // marks a cube. Six faces of two levels make twelve target views, yet one shader view (dim9, a
    // cube view) covers them together.
    const std::string texture = Id(t->Texture);
    std::vector<std::string> expected{
        "CreateTexture2D(4x4 R8G8B8A8_UNORM mips2 array6 samples1.0 usage0 bind0x28 "
        "cpu0x0 misc0x4, null) = S_OK -> " +
        texture};
    // Face-major: index = face x levels + level, each a one-slice array view.
    for (int i = 0; i < 12; ++i)
        expected.push_back("CreateRenderTargetView(" + texture + ", R8G8B8A8_UNORM dim5) = S_OK -> " +
                           Id(t->TextureRTVs[i]));
    expected.push_back("CreateShaderResourceView(" + texture + ", R8G8B8A8_UNORM dim9) = S_OK -> " +
                       Id(t->TextureSRV));
    // The clears follow only after the last view is made, so a creation that fails earlier has
    // cleared nothing.
    for (int i = 0; i < 12; ++i)
        expected.push_back("ClearRenderTargetView(" + Id(t->TextureRTVs[i]) + ", 0, 0, 0, 0)");
    EXPECT_EQ(Trace(), expected);
    D3D11_RENDER_TARGET_VIEW_DESC desc{};
    // Index 2 x 2 + 1 = 5 is face 2, level 1. The trace line shows just the view's dimension, so
    // the slice and level are taken from the description.
    t->TextureRTVs[2 * 2 + 1]->GetDesc(&desc);
    EXPECT_EQ(desc.Texture2DArray.MipSlice, 1u);
    EXPECT_EQ(desc.Texture2DArray.FirstArraySlice, 2u);
    EXPECT_EQ(desc.Texture2DArray.ArraySize, 1u);
    EXPECT_EQ(t->DepthTexture, nullptr); // not asked for, and single-sampled like the screen
}

TEST_F(D3D11TexturesTest, AMultisampledTargetOnASingleSampledScreenGetsItsOwnDepth) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 8, 8, 8}}, 1, false, true, 4});
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    // Read before the GetDesc calls below, since those would be traced as well and change the
    // list.
    const std::vector<std::string> methods = D3D::Testing::TraceMethods();
    GRAPH_TEXTURE_D3D11* t = Slot(image);
    ASSERT_NE(t->MSTexture, nullptr);
    D3D11_TEXTURE2D_DESC ms{};
    t->MSTexture->GetDesc(&ms);
    // The device may grant fewer than the four samples asked for. The expected strings use the
    // count it gave, but a count of 1 would leave nothing of this test.
    ASSERT_GT(ms.SampleDesc.Count, 1u) << "the profile offers no multisampling for the format";
    const std::string samples =
        std::to_string(ms.SampleDesc.Count) + "." + std::to_string(ms.SampleDesc.Quality);
    // The count is fitted to the colour format and the 16-bit depth format first.
    EXPECT_EQ(methods,
              (std::vector<std::string>{
                  "CheckMultisampleQualityLevels", "CheckMultisampleQualityLevels", "CreateTexture2D",
                  "CreateTexture2D", "CreateRenderTargetView", "CreateTexture2D", "CreateDepthStencilView",
                  "CreateShaderResourceView", "ClearRenderTargetView", "ClearDepthStencilView"}));
    EXPECT_TRUE(TraceHas("CreateTexture2D(8x8 R8G8B8A8_UNORM mips1 array1 samples" + samples +
                         " usage0 bind0x28 cpu0x0 misc0x0, null) = S_OK -> " + Id(t->MSTexture)));
    // The sampled texture carries the render target flag too, though the one target view here lies
    // on the multisampled texture.
    EXPECT_TRUE(
        TraceHas("CreateTexture2D(8x8 R8G8B8A8_UNORM mips1 array1 samples1.0 usage0 bind0x28 cpu0x0 misc0x0, "
                 "null) = S_OK -> " +
                 Id(t->Texture)));
    // The target view is on the multisampled texture; the depth has its sample count.
    EXPECT_TRUE(TraceHas("CreateRenderTargetView(" + Id(t->MSTexture) + ", R8G8B8A8_UNORM dim6) = S_OK -> " +
                         Id(t->TextureRTVs[0])));
    D3D11_TEXTURE2D_DESC depth{};
    t->DepthTexture->GetDesc(&depth);
    EXPECT_EQ(depth.SampleDesc.Count, ms.SampleDesc.Count);
    EXPECT_EQ(depth.Format, DXGI_FORMAT_D16_UNORM);
    // A 16-bit depth cannot be sampled: bound for depth alone, no shader view.
    EXPECT_EQ(depth.BindFlags, D3D11_BIND_DEPTH_STENCIL);
    EXPECT_EQ(t->DepthSRV, nullptr);
    EXPECT_TRUE(TraceHas("CreateDepthStencilView(" + Id(t->DepthTexture) + ", D16_UNORM dim5) = S_OK -> " +
                         Id(t->DepthDSVs[0])));
    // 0x1 is D3D11_CLEAR_DEPTH alone: D16_UNORM has no stencil part. The depth is cleared to 1,
    // the far end.
    EXPECT_TRUE(TraceHas("ClearDepthStencilView(" + Id(t->DepthDSVs[0]) + ", 0x1, 1, 0)"));

    // The piece's multisampled texture resolves into the sampled one, subresource for subresource.
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_ResolvePieceTexture(&image->Pieces[0], 0, DXGI_FORMAT_R8G8B8A8_UNORM), 0);
    EXPECT_EQ(Trace(), std::vector<std::string>{"ResolveSubresource(" + Id(t->Texture) + ", 0, " +
                                                Id(t->MSTexture) + ", 0, R8G8B8A8_UNORM)"});

    // The same target without multisampling and without asking gets none.
    GRAPHTEX* plain = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 8, 8, 8}}, 1, false, true, 0, 0, 1});
    // Only the depth index is set here, not the request for a depth texture, and the index alone
    // must not bring one.
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(plain, 0), 0);
    EXPECT_EQ(Slot(plain)->DepthTexture, nullptr);
    EXPECT_EQ(Slot(plain)->MSTexture, nullptr);
    // Asking for one gets one, one depth view per level; a 24-bit depth can also be sampled.
    GRAPHTEX* asked = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 8, 8, 8}}, 2, false, true, 0, 1, 1});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(asked, 0), 0);
    ASSERT_NE(Slot(asked)->DepthTexture, nullptr);
    // This target is not multisampled, so its depth texture can have levels, and level 1 gets a
    // view of its own.
    EXPECT_NE(Slot(asked)->DepthDSVs[1], nullptr);
    Slot(asked)->DepthTexture->GetDesc(&depth);
    EXPECT_EQ(depth.Format, D3D11DepthFormatSet[1].Texture);
    EXPECT_EQ(depth.BindFlags, D3D11_BIND_DEPTH_STENCIL | D3D11_BIND_SHADER_RESOURCE);
    EXPECT_NE(Slot(asked)->DepthSRV, nullptr);
}

// A multisampled texture has a single level: a multisampled target with levels gets one
// multisampled level 0 (and depth of one level) and draws its other levels into the texture itself,
// without depth.
TEST_F(D3D11TexturesTest, AMultisampledTargetWithLevelsMultisamplesLevelZeroOnly) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 8, 8, 8}}, 3, false, true, 4});
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    // Three target views but a single depth view, and in the clears at the end three colour
    // targets but one depth. The list is again taken before the test's own GetDesc calls.
    EXPECT_EQ(D3D::Testing::TraceMethods(),
              (std::vector<std::string>{"CheckMultisampleQualityLevels", "CheckMultisampleQualityLevels",
                                        "CreateTexture2D", "CreateTexture2D", "CreateRenderTargetView",
                                        "CreateRenderTargetView", "CreateRenderTargetView", "CreateTexture2D",
                                        "CreateDepthStencilView", "CreateShaderResourceView",
                                        "ClearRenderTargetView", "ClearRenderTargetView",
                                        "ClearRenderTargetView", "ClearDepthStencilView"}));
    GRAPH_TEXTURE_D3D11* t = Slot(image);
    ASSERT_NE(t->MSTexture, nullptr);
    D3D11_TEXTURE2D_DESC ms{}, single{}, depth{};
    t->MSTexture->GetDesc(&ms);
    t->Texture->GetDesc(&single);
    ASSERT_GT(ms.SampleDesc.Count, 1u) << "the profile offers no multisampling for the format";
    EXPECT_EQ(ms.MipLevels, 1u);
    EXPECT_EQ(single.MipLevels, 3u);
    EXPECT_EQ(single.SampleDesc.Count, 1u);
    ASSERT_NE(t->DepthTexture, nullptr);
    t->DepthTexture->GetDesc(&depth);
    EXPECT_EQ(depth.MipLevels, 1u);
    EXPECT_EQ(depth.SampleDesc.Count, ms.SampleDesc.Count);
    for (int level = 0; level < 3; ++level) {
        ASSERT_NE(t->TextureRTVs[level], nullptr) << level;
        ID3D11Resource* viewed = nullptr;
        // GetResource adds a reference, which is given back at the end of the round; without that
        // the texture would outlive its release.
        t->TextureRTVs[level]->GetResource(&viewed);
        D3D11_RENDER_TARGET_VIEW_DESC desc{};
        t->TextureRTVs[level]->GetDesc(&desc);
        if (level == 0) {
            EXPECT_EQ(viewed, t->MSTexture);
            EXPECT_EQ(desc.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2DMS);
        } else {
            // These views are plain 2D views of the sampled texture, so what is drawn at level 1
            // or 2 needs no resolve.
            EXPECT_EQ(viewed, t->Texture) << level;
            EXPECT_EQ(desc.ViewDimension, D3D11_RTV_DIMENSION_TEXTURE2D) << level;
            EXPECT_EQ(desc.Texture2D.MipSlice, static_cast<UINT>(level));
        }
        if (viewed != nullptr) viewed->Release();
        // Depth for the multisampled level only.
        EXPECT_EQ(t->DepthDSVs[level] != nullptr, level == 0) << level;
    }
}

TEST_F(D3D11TexturesTest, ReleasingAPieceUnbindsItsViewAndDropsTheDrawTexture) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 4, 4}}});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    GRAPH_TEXTURE_D3D11* t = Slot(image);
    ID3D11ShaderResourceView* view = t->TextureSRV;
    // The view is made known in two places, pixel shader slot 3 and the current draw texture. A
    // pointer left in either would refer to a freed object after the release.
    Graphics_D3D11_StateCache_SetPSTextures(3, 1, &view);
    Graphics_D3D11_SetDrawTexture(t->Texture, view);
    // The ids are kept now, as the objects no longer exist when the trace is compared.
    const std::string texture = Id(t->Texture), viewId = Id(view);
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_ReleaseGraphTexture(image), 0);
    // The unbinding has to come first, or the context would still hold the view. The view goes
    // before the texture because a view keeps its resource alive; in this order both counts reach
    // 0.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"PSSetShaderResources(3, 1, [null])",
                                                 viewId + " Release() = 0", texture + " Release() = 0"}));
    EXPECT_EQ(C.PSViews[3], nullptr);
    EXPECT_EQ(C.Draw.Texture, nullptr);
    EXPECT_EQ(C.Draw.TextureView, nullptr);
}

// One refused device call: the method, which of its calls fails, the image whose creation meets it
// and the log text that must appear.
struct CreationFault {
    const char* Method;
    // For the multisampled image the first CreateTexture2D is the multisampled texture. For an
    // image with its own depth, the first is the colour texture, the second the depth and the
    // third the depth tried once more.
    int Occurrence;
    ImageShape Shape;
    // Compared as a part of the log. Format:28 in two of the messages is the numeric value of
    // DXGI_FORMAT_R8G8B8A8_UNORM.
    const char* Message;
};

TEST_F(D3D11TexturesTest, AFailedCreationStepLogsItsLineAndAnswersMinusOne) {
    const std::vector<PieceShape> one{{0, 0, 8, 4, 8, 4}};
    const ImageShape plain{DXGI_FORMAT_R8G8B8A8_UNORM, one};
    const ImageShape target{DXGI_FORMAT_R8G8B8A8_UNORM, one, 1, false, true};
    const ImageShape multisampled{DXGI_FORMAT_R8G8B8A8_UNORM, one, 1, false, true, 4};
    const ImageShape deep{DXGI_FORMAT_R8G8B8A8_UNORM, one, 1, false, true, 0, 1, 1};
    const CreationFault faults[] = {
        {"CreateTexture2D", 1, plain, "テクスチャの作成に失敗しました"},
        {"CreateShaderResourceView", 1, plain,
         "テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:28  SizeX:8  SizeY:4 "},
        {"CreateRenderTargetView", 1, target,
         "テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:28  SizeX:8  SizeY:4 "},
        {"CreateTexture2D", 1, multisampled, "マルチサンプルテクスチャの作成に失敗しました"},
        {"CreateTexture2D", 0, multisampled, "マルチサンプルテクスチャの作成に失敗しました"},
        {"CreateDepthStencilView", 1, multisampled, "深度バッファ用深度ステンシルビューの作成に失敗しました"},
    };
    for (const CreationFault& fault : faults) {
        SCOPED_TRACE(std::string(fault.Method) + " " + std::to_string(fault.Occurrence));
        RestartLog();
        GRAPHTEX* image = MakeImage(fault.Shape);
        // Faults from the round before are dropped first, so that the occurrence is counted for
        // this image alone.
        D3D::Testing::ClearFaults();
        D3D::Testing::FailMethod(fault.Method, E_FAIL, fault.Occurrence);
        EXPECT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), -1);
        EXPECT_TRUE(D3D11Test::Contains(Log(), fault.Message)) << Log();
        // What was made stays; a later creation completes the record.
        D3D::Testing::ClearFaults();
        // The second call skips what the failed one left in the slot and makes the rest. This is
        // why a failure keeps its objects instead of releasing them.
        EXPECT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
        EXPECT_NE(Slot(image)->TextureSRV, nullptr);
    }

    // The depth texture is tried again bound for depth alone; a second refusal fails.
    GRAPHTEX* image = MakeImage(deep);
    D3D::Testing::ClearFaults();
    // Call 1 is the colour texture and call 2 the depth texture with the shader resource flag.
    // Call 3, without that flag, goes through, so the creation succeeds with a depth that cannot
    // be sampled.
    D3D::Testing::FailMethod("CreateTexture2D", E_FAIL, 2);
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    D3D11_TEXTURE2D_DESC depth{};
    Slot(image)->DepthTexture->GetDesc(&depth);
    EXPECT_EQ(depth.BindFlags, D3D11_BIND_DEPTH_STENCIL);
    RestartLog();
    GRAPHTEX* refused = MakeImage(deep);
    D3D::Testing::ClearFaults();
    D3D::Testing::FailMethod("CreateTexture2D", E_FAIL, 2);
    // With call 3 refused as well there is no further attempt, and the message is the one for the
    // write-only depth.
    D3D::Testing::FailMethod("CreateTexture2D", E_FAIL, 3);
    EXPECT_EQ(Graphics_D3D11_CreateGraphTexture(refused, 0), -1);
    EXPECT_TRUE(D3D11Test::Contains(Log(), "書き込み専用マルチサンプル深度テクスチャの作成に失敗しました"));
    D3D::Testing::ClearFaults();

    // No format for the id; no device.
    RestartLog();
    GRAPHTEX* unknown = MakeImage(plain);
    const DXGI_FORMAT kept = D3D11TexFormatTable[unknown->FormatId];
    // The image is made before the entry is blanked, since MakeImage looks its format up in the
    // same table. The entry is put back before the log is checked, so the table is whole again
    // whatever the check says.
    D3D11TexFormatTable[unknown->FormatId] = DXGI_FORMAT_UNKNOWN;
    EXPECT_EQ(Graphics_D3D11_CreateGraphTexture(unknown, 0), -1);
    D3D11TexFormatTable[unknown->FormatId] = kept;
    EXPECT_TRUE(
        D3D11Test::Contains(Log(), "指定のフォーマットで作成できるテクスチャフォーマットがありませんでした"));
}

// ---- Uploads ----

TEST_F(D3D11TexturesTest, APartlyUsedPieceRepeatsItsEdgeBeyondTheUsedArea) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 5, 3}}});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    const BASEIMAGE* source = MakeCodedImage(5, 3);
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
    ID3D11Texture2D* texture = Slot(image)->Texture;
    const std::string id = Id(texture);
    ClearTrace();
    const RECT whole{0, 0, 5, 3};
    // The sizes passed are the texture's, 8 x 4, and then the used area's, 5 x 3. Their difference
    // leaves room for a repeated column and row, which keep filtering at the edge from mixing in
    // texels outside the picture.
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(image, &whole, &whole, texture, 8, 4, 5, 3,
                                                                   source, nullptr, format, 0, 0, 0),
              0);
    // One column and one row more than the used area; rows of used width + 1 texels.
    EXPECT_EQ(Uploads(),
              std::vector<std::string>{"UpdateSubresource(" + id + ", 0, (0, 0, 0)-(6, 4, 1), data, 24, 0)"});
    const std::vector<std::uint32_t> texels = ReadTexels(texture, 0);
    ASSERT_EQ(texels.size(), 32u);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Column 5 repeats column 4 and row 3 repeats row 2, so texel (5, 3) holds the coded
            // pixel of (4, 2), 0xFF3C500A once swapped. Columns 6 and 7 lie outside the uploaded
            // box and keep the zeros of the recording device.
            const std::uint32_t expected =
                x < 6 ? AsTexel(CodedPixel(0, std::min(x, 4), std::min(y, 2))) : 0u;
            EXPECT_EQ(texels[y * 8 + x], expected) << x << "," << y;
        }

    // An area beyond the used one does not fit the block and is refused.
    const RECT wide{0, 0, 8, 3};
    EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  image, &wide, &wide, texture, 8, 4, 5, 3, MakeCodedImage(8, 3), nullptr, format, 0, 0, 0),
              -1);

    // An upload that stops short of the used width gets the row but no column.
    ClearTrace();
    // The area ends at column 3 of 5 but reaches the last used row, so the box grows downwards to
    // 4 and not sideways. The rows are 20 bytes, the five used texels, as no place for an extra
    // column is needed.
    const RECT left{0, 0, 3, 3};
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(image, &left, &left, texture, 8, 4, 5, 3,
                                                                   source, nullptr, format, 0, 0, 0),
              0);
    EXPECT_EQ(Uploads(),
              std::vector<std::string>{"UpdateSubresource(" + id + ", 0, (0, 0, 0)-(3, 4, 1), data, 20, 0)"});
}

// The scalar model of a level chain: the area padded to powers of two with its last column and
// row, then halved by truncating averages of 2 x 2 (or 2 x 1) blocks, channel by channel.
std::vector<std::vector<std::uint32_t>> ModelLevels(const BASEIMAGE* source, int width, int height,
                                                    int levels, int* paddedWidth) {
    // Finds the next powers of two: 5 x 3 becomes 8 x 4, while a side that is a power of two
    // already stays as it is.
    int w = 1, h = 1;
    while (w < width) w *= 2;
    while (h < height) h *= 2;
    *paddedWidth = w;
    std::vector<std::vector<std::uint32_t>> out(1, std::vector<std::uint32_t>(w * h));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint32_t v;
            // The minima repeat the last column and row in the padding, so columns 5 to 7 of a
            // 5-wide source read column 4.
            std::memcpy(&v,
                        static_cast<const std::uint8_t*>(source->Pixels) +
                            std::min(y, height - 1) * source->Pitch + 4 * std::min(x, width - 1),
                        4);
            out[0][y * w + x] = v;
        }
    for (int level = 1; level < levels; ++level) {
        const std::vector<std::uint32_t>& prev = out.back();
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        std::vector<std::uint32_t> next(nw * nh);
        for (int y = 0; y < nh; ++y)
            for (int x = 0; x < nw; ++x) {
                std::uint32_t value = 0;
                for (int shift = 0; shift < 32; shift += 8) {
                    int sum = 0, n = 0;
                    // A side that has shrunk to 1 has no second texel to average, so the block is
                    // 2 x 1, 1 x 2 or a single texel, and n counts what was really added.
                    for (int dy = 0; dy < (h > 1 ? 2 : 1); ++dy)
                        for (int dx = 0; dx < (w > 1 ? 2 : 1); ++dx, ++n)
                            sum += (prev[(2 * y + dy) * w + 2 * x + dx] >> shift) & 0xFF;
                    // The division drops the remainder. With the 5 x 3 coded image, the first
                    // texel of level 2 averages the blues 15, 15, 60 and 60: 150 / 4 gives 37, not
                    // 38. A rounding conversion would differ here.
                    value |= static_cast<std::uint32_t>(sum / n) << shift;
                }
                next[y * nw + x] = value;
            }
        out.push_back(next);
        w = nw;
        h = nh;
    }
    return out;
}

TEST_F(D3D11TexturesTest, AFiveByThreeAreaWithThreeLevelsUploadsFiveByThreeTwoByOneAndOneByOne) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 5, 3}}, 3});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    BASEIMAGE* source = MakeCodedImage(5, 3);
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
    ID3D11Texture2D* texture = Slot(image)->Texture;
    const std::string id = Id(texture);
    ClearTrace();
    const RECT area{0, 0, 5, 3};
    // The box sides are the area halved with truncation: 5 x 3, then 2 x 1, then 1 x 0, whose
    // height is raised to 1. Without that the last level would get no texels.
    ASSERT_EQ(Graphics_D3D11_UploadImageWithMips(image, &area, &area, texture, 8, 4, source, nullptr, format,
                                                 0, 0, 0),
              0);
    // Rows of the power-of-two width (8 texels); the level 2 box collapsed to nothing and was widened.
    EXPECT_EQ(Uploads(), (std::vector<std::string>{
                             "UpdateSubresource(" + id + ", 0, (0, 0, 0)-(5, 3, 1), data, 32, 0)",
                             "UpdateSubresource(" + id + ", 1, (0, 0, 0)-(2, 1, 1), data, 32, 0)",
                             "UpdateSubresource(" + id + ", 2, (0, 0, 0)-(1, 1, 1), data, 32, 0)"}));
    int padded = 0;
    const auto model = ModelLevels(source, 5, 3, 3, &padded);
    const int sizes[3][2] = {{5, 3}, {2, 1}, {1, 1}};
    for (int level = 0; level < 3; ++level) {
        const std::vector<std::uint32_t> texels = ReadTexels(texture, static_cast<UINT>(level));
        // ReadTexels gives rows of the texture's level width and the model rows of its padded
        // width. They agree here because the texture is as wide as the padded area. Only texels
        // inside the uploaded boxes are compared.
        const int rowWidth = std::max(1, 8 >> level), modelWidth = std::max(1, padded >> level);
        for (int y = 0; y < sizes[level][1]; ++y)
            for (int x = 0; x < sizes[level][0]; ++x)
                EXPECT_EQ(texels[y * rowWidth + x], AsTexel(model[level][y * modelWidth + x]))
                    << level << ":" << x << "," << y;
    }
}

TEST_F(D3D11TexturesTest, CubeFacesFillSubresourceFaceTimesLevelsPlusLevel) {
    GRAPHTEX* mipped = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 4, 4}}, 2, true});
    GRAPHTEX* single = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 4, 4}}, 1, true});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(mipped, 0), 0);
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(single, 0), 0);
    BASEIMAGE* source = MakeCodedImage(4, 4, 6);
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
    const RECT area{0, 0, 4, 4};
    // Takes the number after the first comma of an upload line, which is the subresource; stoi
    // stops at the next comma.
    auto subresources = [] {
        std::vector<int> out;
        for (const std::string& line : Uploads()) out.push_back(std::stoi(line.substr(line.find(", ") + 2)));
        return out;
    };
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_UploadImageWithMips(mipped, &area, &area, Slot(mipped)->Texture, 4, 4, source,
                                                 nullptr, format, 0, 0, 0),
              0);
    // The order of the uploads counts too: a face goes up with its levels before the next one
    // starts. Twelve uploads are six faces of two levels.
    EXPECT_EQ(subresources(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    // Face 3 came from the fourth image of the stack.
    EXPECT_EQ(ReadTexels(Slot(mipped)->Texture, 3 * 2)[1 * 4 + 2], AsTexel(CodedPixel(3, 2, 1)));
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  single, &area, &area, Slot(single)->Texture, 4, 4, 4, 4, source, nullptr, format, 0, 0, 0),
              0);
    // With a single level the subresource number is the face number itself.
    EXPECT_EQ(subresources(), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ReadTexels(Slot(single)->Texture, 5)[3 * 4 + 3], AsTexel(CodedPixel(5, 3, 3)));
}

TEST_F(D3D11TexturesTest, AnImageHoldingTheLevelsIsCopiedAsItIs) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 8, 4}}, 3});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    // Three levels back to back: 8 x 4, 4 x 2, 2 x 1 texels, each texel its index in the chain.
    baseImages_.emplace_back();
    BASEIMAGE* chain = &baseImages_.back();
    // 32 + 8 + 2 = 42 texels are allocated as one row. The fields are then rewritten to describe
    // an 8 x 4 image with three levels over the same memory, as a loader of ready-made levels
    // would leave it.
    ASSERT_EQ(AllocArgb8BaseImage(42, 1, chain), 0);
    for (int i = 0; i < 42; ++i) SetPixel(chain, i, 0, 0xFF000000u | static_cast<std::uint32_t>(i));
    chain->Width = 8;
    chain->Height = 4;
    chain->Pitch = 32;
    chain->MipCount = 3;
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
    const std::string id = Id(Slot(image)->Texture);
    ClearTrace();
    const RECT area{0, 0, 8, 4};
    ASSERT_EQ(Graphics_D3D11_UploadImageWithMips(image, &area, &area, Slot(image)->Texture, 8, 4, chain,
                                                 nullptr, format, 0, 0, 0),
              0);
    EXPECT_EQ(Uploads(), (std::vector<std::string>{
                             "UpdateSubresource(" + id + ", 0, (0, 0, 0)-(8, 4, 1), data, 32, 0)",
                             "UpdateSubresource(" + id + ", 1, (0, 0, 0)-(4, 2, 1), data, 16, 0)",
                             "UpdateSubresource(" + id + ", 2, (0, 0, 0)-(2, 1, 1), data, 8, 0)"}));
    // Level 1 starts at texel 32, so its texel 5 is number 37; level 2 starts at 40 and its texel
    // 1 is 41. The number is still in the lowest byte: a conversion from A8R8G8B8 would have moved
    // it up by 16 bits.
    EXPECT_EQ(ReadTexels(Slot(image)->Texture, 1)[5], 0xFF000000u | 37u);
    EXPECT_EQ(ReadTexels(Slot(image)->Texture, 2)[1], 0xFF000000u | 41u);
}

TEST_F(D3D11TexturesTest, UploadsFindThePiecesTheyMeet) {
    // Two pieces side by side; the second texture is wider than the part of the image it holds.
    GRAPHTEX* image =
        MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 8, 4}, {8, 0, 4, 4, 3, 4}}}, false);
    const int whole = MakeGraph(image);
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    const BASEIMAGE* source = MakeCodedImage(11, 4);
    const std::string first = Id(Slot(image, 0)->Texture), second = Id(Slot(image, 1)->Texture);
    ClearTrace();
    const RECT rect{0, 0, 11, 4};
    // One call is split over both pieces. The first uses its whole texture and gets no extra
    // texels. The second uses three of four columns, so its box is widened to 4 and its rows are
    // 16 bytes; the height is full and no row is added.
    ASSERT_EQ(Graphics_D3D11_UploadImageToTexture(&rect, 0, 0, whole, source, nullptr, 0, 0, 1, 0), 0);
    EXPECT_EQ(Uploads(), (std::vector<std::string>{
                             "UpdateSubresource(" + first + ", 0, (0, 0, 0)-(8, 4, 1), data, 32, 0)",
                             "UpdateSubresource(" + second + ", 0, (0, 0, 0)-(4, 4, 1), data, 16, 0)"}));
    EXPECT_EQ(ReadTexels(Slot(image, 1)->Texture, 0)[3 * 4 + 3],
              AsTexel(CodedPixel(0, 10, 3))); // the repeated edge

    // A derived graph's own piece table places the upload inside the shared texture.
    GRAPHDRAWPIECE entry{};
    // The graph shows 4 x 2 texels of the shared texture from (3, 1) on.
    entry.SourceX = 3;
    entry.SourceY = 1;
    entry.Width = 4;
    entry.Height = 2;
    entry.Piece = &image->Pieces[0];
    // Two graphs now share the image, and each handle that TearDown deletes accounts for one
    // reference.
    ++image->RefCount;
    const int derived = MakeGraph(image, {entry});
    ClearTrace();
    // The source area starts at (1, 1) and is put at (0, 0) of the derived graph, which lies at
    // (3, 1) of the texture. The box is therefore (3, 1) to (7, 3), and texel (3, 1) holds source
    // pixel (1, 1).
    const RECT part{1, 1, 5, 3};
    ASSERT_EQ(Graphics_D3D11_UploadImageToTexture(&part, 0, 0, derived, source, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(Uploads(), std::vector<std::string>{"UpdateSubresource(" + first +
                                                  ", 0, (3, 1, 0)-(7, 3, 1), data, 32, 0)"});
    EXPECT_EQ(ReadTexels(Slot(image, 0)->Texture, 0)[1 * 8 + 3], AsTexel(CodedPixel(0, 1, 1)));

    // Nothing to upload; a handle that is no graph.
    ClearTrace();
    // Equal left and right sides make an empty area, which counts as success without any device
    // call.
    const RECT empty{2, 2, 2, 4};
    EXPECT_EQ(Graphics_D3D11_UploadImageToTexture(&empty, 0, 0, whole, source, nullptr, 0, 0, 1, 0), 0);
    EXPECT_EQ(Uploads(), std::vector<std::string>{});
    EXPECT_EQ(Graphics_D3D11_UploadImageToTexture(&rect, 0, 0, 12345, source, nullptr, 0, 0, 1, 0), -1);
    // A source rectangle beyond the image is refused rather than read.
    const RECT beyond{5, 0, 13, 4};
    EXPECT_EQ(Graphics_D3D11_UploadImageToTexture(&beyond, 0, 0, whole, source, nullptr, 0, 0, 1, 0), -1);
}

TEST_F(D3D11TexturesTest, TheGraphicsCoreUploadReachesThePieceWithTheTransparentColourAsAlpha) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 3, 3}}}, false);
    // The coded pixel (1, 1) without its alpha, 0x0A141E. Since its code occurs once in the
    // picture, exactly one texel can change.
    image->TransparentColor = CodedPixel(0, 1, 1) & 0xFFFFFF;
    const int graph = MakeGraph(image);
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    // An image without alpha: the transparent colour can only become alpha in one that has none.
    BASEIMAGE* source = MakeCodedImage(3, 3);
    SetXrgb8ColorFormat(&source->ColorFormat);
    GraphSys.Initialized = 1;
    const RECT rect{0, 0, 3, 3};
    // The eighth argument is the switch that turns the transparent colour into alpha; the second
    // upload below differs from this one only in passing 0 there.
    ASSERT_EQ(UploadImageToGraph(&rect, 0, 0, graph, source, nullptr, 0, 1, 0, 0), 0);
    const std::vector<std::uint32_t> texels = ReadTexels(Slot(image)->Texture, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // The used area is 3 x 3 in a 4 x 4 texture, so column 3 and row 3 repeat their
            // neighbours. The transparent pixel is not on the edge and is not repeated.
            const std::uint32_t colour = AsTexel(CodedPixel(0, std::min(x, 2), std::min(y, 2)));
            // Only the texel of the transparent colour loses its alpha.
            EXPECT_EQ(texels[y * 4 + x], x == 1 && y == 1 ? colour & 0xFFFFFF : colour) << x << "," << y;
        }
    // Without the switch the colour stays opaque.
    ASSERT_EQ(UploadImageToGraph(&rect, 0, 0, graph, source, nullptr, 0, 0, 0, 0), 0);
    EXPECT_EQ(ReadTexels(Slot(image)->Texture, 0)[5], AsTexel(CodedPixel(0, 1, 1)));
}

// A blend graph's texture carries its pattern, the image's red channel, in its alpha too: the graphics
// core's upload asks for it whatever its caller passed, and the conversion takes the red as the alpha.
// The texture of any other graph keeps the image's alpha.
TEST_F(D3D11TexturesTest, ABlendGraphsTextureHoldsItsRedChannelInItsAlpha) {
    BASEIMAGE* source = MakeCodedImage(3, 3);
    // Red runs from 0 to 180 and differs in all nine pixels, while alpha, green and blue are
    // fixed. An alpha taken from another channel or another pixel would therefore show.
    const auto pixel = [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 70 + y * 20) << 16 | 0x3040u;
    };
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x) SetPixel(source, x, y, pixel(x, y));
    GraphSys.Initialized = 1;
    const RECT rect{0, 0, 3, 3};
    // The same source goes into both kinds of graph with the same arguments; the image's blend
    // flag is the one difference, so it alone decides the alpha.
    for (const bool blendGraph : {true, false}) {
        GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 3, 3}}}, false);
        image->Desc.Byte[TexBlendGraph] = blendGraph ? 1 : 0;
        const int graph = MakeGraph(image);
        ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
        ASSERT_EQ(UploadImageToGraph(&rect, 0, 0, graph, source, nullptr, 0, 0, 0, 0), 0);
        const std::vector<std::uint32_t> texels = ReadTexels(Slot(image)->Texture, 0);
        ASSERT_EQ(texels.size(), 16u);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const std::uint32_t red = pixel(x, y) >> 16 & 0xFFu;
                // Pixel (2, 1) has red 160: in the blend graph it reads 0xA04030A0, the red in the
                // lowest and the highest byte, and in the other graph 0xFF4030A0.
                EXPECT_EQ(texels[static_cast<std::size_t>(y * 4 + x)],
                          AsTexel((pixel(x, y) & 0xFFFFFFu) | (blendGraph ? red : 0xFFu) << 24))
                    << (blendGraph ? "blend graph " : "graph ") << x << "," << y;
            }
    }
}

TEST_F(D3D11TexturesTest, BlockImagesGoOnlyWholeAndUnconverted) {
    const int id = FormatIdOf(DXGI_FORMAT_BC1_UNORM);
    // The profile decides whether BC1 is offered, so the lack of an id is no failure here.
    if (id < 0) GTEST_SKIP() << "the profile has no BC1 textures";
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_BC1_UNORM, {{0, 0, 8, 8, 8, 8}}});
    GRAPHTEX* mipped = MakeImage({DXGI_FORMAT_BC1_UNORM, {{0, 0, 8, 8, 8, 8}}, 2});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(mipped, 0), 0);
    // An 8 x 8 image of 8-byte blocks: 2 x 2 blocks, 4 bits per pixel.
    std::vector<std::uint8_t> blocks(32, 0x5A);
    BASEIMAGE source{};
    source.ColorFormat.Kind = ColorKindDxt1;
    source.ColorFormat.ColorBitDepth = 4;
    source.Width = source.Height = 8;
    // The pitch of a block image is a row of blocks, not of pixels: two blocks of 8 bytes are 16,
    // and the two block rows make up the 32 bytes.
    source.Pitch = 16;
    source.Pixels = blocks.data();
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(DXGI_FORMAT_BC1_UNORM);
    COLORFORMAT blockFormat = source.ColorFormat;
    // The device may have no colour description for a block format; the source's own format then
    // stands in, so that source and destination agree.
    if (format == nullptr) format = &blockFormat;
    const RECT whole{0, 0, 8, 8}, part{0, 0, 4, 4};
    ClearTrace();
    // The whole image in its own format is copied block by block, with the block row's 16 bytes as
    // the pitch of the upload.
    EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  image, &whole, &whole, Slot(image)->Texture, 8, 8, 8, 8, &source, nullptr, format, 0, 0, 0),
              0);
    EXPECT_EQ(Uploads(), std::vector<std::string>{"UpdateSubresource(" + Id(Slot(image)->Texture) +
                                                  ", 0, (0, 0, 0)-(8, 8, 1), data, 16, 0)"});
    RestartLog();
    ClearTrace();
    // The part is a whole block and still refused, and so is the mipped upload below. Both answer
    // 0 all the same, so a caller sees the refusal only in the log and in the missing uploads.
    EXPECT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  image, &part, &part, Slot(image)->Texture, 8, 8, 8, 8, &source, nullptr, format, 0, 0, 0),
              0);
    EXPECT_EQ(Graphics_D3D11_UploadImageWithMips(mipped, &whole, &whole, Slot(mipped)->Texture, 8, 8, &source,
                                                 nullptr, format, 0, 0, 0),
              0);
    EXPECT_EQ(Uploads(), std::vector<std::string>{});
    EXPECT_TRUE(D3D11Test::Contains(
        Log(), "DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません"));
}

TEST_F(D3D11TexturesTest, OnlyBlockKindsWithoutAMatchingFormatAreConverted) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 4, 4}}});
    for (int kind = -1; kind <= 8; ++kind) {
        // Starts at -1, a value that is neither answer, so an output that was not written fails
        // the check.
        int convert = -1, convertAlpha = -1;
        Graphics_D3D11_CheckImageConversion(image, kind, &convert, kind, &convertAlpha);
        // The texture is not a block format, so the kinds 1 to 7 must be expanded. The kinds -1, 0
        // and 8 lie outside the block range and need nothing.
        EXPECT_EQ(convert, kind >= 1 && kind <= 7 ? 1 : 0) << kind;
        EXPECT_EQ(convertAlpha, convert) << kind;
    }
    // The kind each block format takes as it is. Kinds 2 and 4 match no row and are converted for
    // all of them.
    const struct {
        DXGI_FORMAT Format;
        int Kind;
    } kept[] = {{DXGI_FORMAT_BC1_UNORM, 1},
                {DXGI_FORMAT_BC2_UNORM, 3},
                {DXGI_FORMAT_BC3_UNORM, 5},
                {DXGI_FORMAT_BC7_UNORM, 6},
                {DXGI_FORMAT_BC7_UNORM_SRGB, 7}};
    for (const auto& k : kept) {
        const int id = FormatIdOf(k.Format);
        if (id < 0) continue;
        // Only the record is changed: the check looks at the id and the hardware flag, and no
        // texture was created for this image.
        image->FormatId = id;
        for (int kind = 1; kind <= 7; ++kind) {
            int convert = -1;
            // A kind of -1 with a null output stands for an image without a separate alpha image.
            Graphics_D3D11_CheckImageConversion(image, kind, &convert, -1, nullptr);
            EXPECT_EQ(convert, kind == k.Kind ? 0 : 1) << k.Format << " kind " << kind;
        }
    }
    // A software image expands every block kind.
    image->Desc.Byte[TexHardware] = 0;
    int convert = -1;
    Graphics_D3D11_CheckImageConversion(image, 1, &convert, -1, nullptr);
    EXPECT_EQ(convert, 1);
    // Put back because TearDown hands the record to the Direct3D 11 release.
    image->Desc.Byte[TexHardware] = 1;
}

// ---- Reading back ----

TEST_F(D3D11TexturesTest, AReadBackCopiesTheAskedLevelOfATextureThatIsNotMultisampled) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 8, 4}}, 3});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    BASEIMAGE* source = MakeCodedImage(8, 4);
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
    const RECT area{0, 0, 8, 4};
    ASSERT_EQ(Graphics_D3D11_UploadImageWithMips(image, &area, &area, Slot(image)->Texture, 8, 4, source,
                                                 nullptr, format, 0, 0, 0),
              0);
    // Read by a copy of its own, so the comparison does not rest on the function under test.
    const std::vector<std::uint32_t> level1 = ReadTexels(Slot(image)->Texture, 1);
    ClearTrace();
    BASEIMAGE mapped{};
    ID3D11Texture2D* staging = nullptr;
    const RECT rect{1, 0, 3, 2};
    // Asks for level 1, which is 4 x 2, and there for columns 1 and 2 of both rows; the right and
    // bottom sides do not belong to the area.
    ASSERT_EQ(Graphics_D3D11_MapTextureForRead(Slot(image)->Texture, 0, 1, &rect, &mapped, &staging), 0);
    ASSERT_NE(staging, nullptr);
    // A resolve takes only multisampled sources: the level is copied into the single-level texture.
    const std::vector<std::string> methods = D3D::Testing::TraceMethods();
    // The level goes into a single-level texture, then into a staging texture that is mapped. The
    // closing Release is the single-level one; the staging texture stays mapped and goes to the
    // caller.
    EXPECT_EQ(methods, (std::vector<std::string>{"GetDesc", "CreateTexture2D", "CopySubresourceRegion",
                                                 "CreateTexture2D", "CopyResource", "Map", "Release"}));
    EXPECT_EQ(mapped.Width, 2);
    EXPECT_EQ(mapped.Height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            std::uint32_t v;
            std::memcpy(&v, static_cast<const std::uint8_t*>(mapped.Pixels) + y * mapped.Pitch + 4 * x, 4);
            // Pixels points at the corner of the asked area, not of the level, hence the added 1
            // on the side of the reference.
            EXPECT_EQ(v, level1[y * 4 + 1 + x]) << x << "," << y;
        }
    // Unmapping and releasing are the caller's part after a successful read, in this order.
    D3D11Ctx_Unmap_MainThread(staging, 0, 0);
    D3D11Res_ReleaseTexture2D(staging);

    // A multisampled target is resolved.
    GRAPHTEX* target = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 8, 8, 8}}, 1, false, true, 4});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(target, 0), 0);
    ClearTrace();
    // A null rectangle reads the whole level. The third call must be the resolve, standing where
    // the copy stood for the other texture.
    ASSERT_EQ(Graphics_D3D11_MapTextureForRead(Slot(target)->MSTexture, 0, 0, nullptr, &mapped, &staging), 0);
    EXPECT_EQ(D3D::Testing::TraceMethods().at(2), "ResolveSubresource");
    EXPECT_EQ(mapped.Width, 8);
    D3D11Ctx_Unmap_MainThread(staging, 0, 0);
    D3D11Res_ReleaseTexture2D(staging);
}

TEST_F(D3D11TexturesTest, AFailedReadBackLeavesNothingBehind) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 8, 4}}, 2});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    // Counted with the image in place, so that a single object left over by a failed read shows.
    const int live = D3D::Testing::LiveTotal();
    const struct {
        const char* Method;
        int Occurrence;
        const char* Message;
    } faults[] = {{"CreateTexture2D", 1, "ダウンサンプリング用テクスチャの作成に失敗しました"},
                  {"CreateTexture2D", 2, "描画対象バッファ読み取り用のテクスチャの作成に失敗しました"},
                  {"Map", 1, "描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました"}};
    for (const auto& fault : faults) {
        SCOPED_TRACE(fault.Message);
        RestartLog();
        D3D::Testing::ClearFaults();
        D3D::Testing::FailMethod(fault.Method, E_FAIL, fault.Occurrence);
        BASEIMAGE mapped{};
        // Starts with a pointer that is not null, to prove that the failure clears it. It must not
        // be used as a texture.
        ID3D11Texture2D* staging = reinterpret_cast<ID3D11Texture2D*>(&mapped);
        EXPECT_EQ(Graphics_D3D11_MapTextureForRead(Slot(image)->Texture, 0, 0, nullptr, &mapped, &staging),
                  -1);
        EXPECT_EQ(staging, nullptr);
        EXPECT_EQ(D3D::Testing::LiveTotal(), live);
        EXPECT_TRUE(D3D11Test::Contains(Log(), fault.Message)) << Log();
    }
    D3D::Testing::ClearFaults();
    // A level the texture does not have.
    BASEIMAGE mapped{};
    ID3D11Texture2D* staging = nullptr;
    // The image has levels 0 and 1, so level 2 is the first that is missing.
    EXPECT_EQ(Graphics_D3D11_MapTextureForRead(Slot(image)->Texture, 0, 2, nullptr, &mapped, &staging), -1);
}

TEST_F(D3D11TexturesTest, APixelColourFillsTheChannelsAFormatLacks) {
    const struct {
        DXGI_FORMAT Format;
        // The texel as it lies in memory, lowest byte first: 0x3800 is 0.5 as a half float,
        // 0xBF800000 is -1 and 0x40000000 is 2 as floats, and 0xF800 is full red in 5-6-5.
        std::vector<std::uint8_t> Bytes;
        // The alpha byte reads 0xFF throughout, also for the R8G8B8A8 texel whose own alpha is
        // 0x80.
        std::uint32_t Colour;
    } cases[] = {
        // Half floats: 0.5 truncates to 127; green and blue are missing and read full.
        {DXGI_FORMAT_R16_FLOAT, {0x00, 0x38}, 0xFF7FFFFFu},
        // Two floats: -1 and 2 clamp; blue reads full.
        {DXGI_FORMAT_R32G32_FLOAT, {0x00, 0x00, 0x80, 0xBF, 0x00, 0x00, 0x00, 0x40}, 0xFF00FFFFu},
        {DXGI_FORMAT_R8G8B8A8_UNORM, {0x30, 0x20, 0x10, 0x80}, 0xFF302010u},
        {DXGI_FORMAT_B5G6R5_UNORM, {0x00, 0xF8}, 0xFFFF0000u},
    };
    for (const auto& c : cases) {
        const COLORFORMAT* format = Graphics_D3D11_FormatColorData(c.Format);
        ASSERT_NE(format, nullptr) << c.Format;
        BASEIMAGE image{};
        image.ColorFormat = *format;
        image.Width = image.Height = 1;
        image.Pixels = const_cast<std::uint8_t*>(c.Bytes.data());
        EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_PixelColourOf(&image)), c.Colour) << c.Format;
    }
}

// ---- Clearing, volume texture, vertex colour, grid strips ----

TEST_F(D3D11TexturesTest, ClearingTheDrawTargetsClearsTheTargetGraphsViewAndTheDepth) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 8, 8, 8}}, 2, false, true}, false);
    const int graph = MakeGraph(image);
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    // GraphSys is shared by the tests, so the first slot is put back at the end.
    const DRAWTARGETSLOT saved = GraphSys.Targets[0];
    // The last member picks the level: with 1 the clear must take TextureRTVs[1] and leave level 0
    // alone.
    GraphSys.Targets[0] = DRAWTARGETSLOT{graph, 0, 1};
    for (int i = 1; i < 8; ++i) GraphSys.Targets[i] = DRAWTARGETSLOT{-1, 0, 0};
    // Background channels of 0 to 255 reach the device as 0 to 1, so this colour is cleared as 1,
    // 0, 1, 0.
    GraphSys.BackRed = 255;
    GraphSys.BackGreen = 0;
    GraphSys.BackBlue = 255;
    GraphSys.BackAlpha = 0;
    ID3D11Texture2D* depth = MakeTexture(8, 8, D3D11_BIND_DEPTH_STENCIL, 1, DXGI_FORMAT_D16_UNORM);
    ID3D11DepthStencilView* depthView = MakeDepthView(depth);
    // The depth to clear is the one bound in the state cache, not one belonging to the target
    // graph, which has none here.
    Graphics_D3D11_StateCache_SetDepthStencilView(depth, depthView);
    ClearTrace();
    EXPECT_EQ(Graphics_D3D11_ClearDrawTargets(0), 0);
    EXPECT_EQ(Trace(), (std::vector<std::string>{"ClearRenderTargetView(" + Id(Slot(image)->TextureRTVs[1]) +
                                                     ", 1, 0, 1, 0)",
                                                 "ClearDepthStencilView(" + Id(depthView) + ", 0x1, 1, 0)"}));
    GraphSys.Targets[0] = saved;
    // Takes the test's depth out of the cache again, so that no later draw finds it bound.
    Graphics_D3D11_StateCache_SetDepthStencilView(nullptr, nullptr);
}

TEST_F(D3D11TexturesTest, ThePeakColourKeepsTheHueAtFullBrightness) {
    // The largest channel is stretched to 255 and the others by the same ratio, cut off: for (200,
    // 100, 0) green is 100 x 255 / 200 = 127. Values outside 0 to 255 are clamped first. Very dark
    // colours give white, as a largest channel of 5 does, while one of 16 already keeps its hue.
    const struct {
        int R, G, B;
        std::array<int, 3> Peak;
    } cases[] = {
        {0, 0, 0, {255, 255, 255}},   {100, 100, 100, {255, 255, 255}}, {200, 100, 0, {255, 127, 0}},
        {10, 20, 30, {85, 170, 255}}, {16, 0, 0, {255, 0, 0}},          {50, 50, 10, {255, 255, 51}},
        {300, 0, 0, {255, 0, 0}},     {-5, 5, 0, {255, 255, 255}},      {-10, 20, 0, {0, 255, 0}},
        {0, 40, 40, {0, 255, 255}},   {254, 254, 0, {255, 255, 0}},
    };
    for (const auto& c : cases) {
        std::uint8_t r, g, b;
        RgbToPeakRgb(c.R, c.G, c.B, &r, &g, &b);
        EXPECT_EQ((std::array<int, 3>{r, g, b}), c.Peak) << c.R << "," << c.G << "," << c.B;
    }
}

TEST_F(D3D11TexturesTest, TheVolumeTextureIsWhiteNearBlackAndPeakElsewhere) {
    ASSERT_NE(RgbVolumeTexture, nullptr);
    ASSERT_NE(RgbVolumeTextureSRV, nullptr);
    std::vector<std::uint32_t> texels;
    Quietly([&] {
        // A staging copy of the whole 128 x 128 x 128 volume, with no bind flags, as the texture
        // itself cannot be mapped.
        D3D11_TEXTURE3D_DESC desc{
            128, 128, 128, 1, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0};
        ID3D11Texture3D* staging = nullptr;
        GraphicsApiRefs.D3D11Device->CreateTexture3D(&desc, nullptr, &staging);
        // Inside the lambda a failed ASSERT leaves only the lambda. The list of texels then stays
        // empty and the comparison after it fails as well.
        ASSERT_NE(staging, nullptr);
        GraphicsApiRefs.D3D11Context->CopyResource(staging, RgbVolumeTexture);
        D3D11_MAPPED_SUBRESOURCE mapped{};
        ASSERT_EQ(GraphicsApiRefs.D3D11Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        // x is red, y green and z blue. (7, 7, 7) is the last grey that is still white and (8, 0,
        // 0) the first red; (50, 25, 0) gives 255, 127, 0 and (5, 10, 15) gives 85, 170, 255.
        for (const auto [x, y, z] : {std::array{0, 0, 0}, std::array{7, 7, 7}, std::array{8, 0, 0},
                                     std::array{50, 25, 0}, std::array{5, 10, 15}}) {
            std::uint32_t v;
            std::memcpy(&v,
                        static_cast<const std::uint8_t*>(mapped.pData) + z * mapped.DepthPitch +
                            y * mapped.RowPitch + 4 * x,
                        4);
            texels.push_back(v);
        }
        GraphicsApiRefs.D3D11Context->Unmap(staging, 0);
        staging->Release();
    });
    // Bytes 0-2 blue, green, red; read as a little-endian value 0xAARRGGBB.
    EXPECT_EQ(texels,
              (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFF0000u, 0xFFFF7F00u, 0xFF55AAFFu}));

    // Each failed step logs its line and leaves no object.
    const struct {
        const char* Method;
        const char* Message;
    } faults[] = {
        {"CreateTexture3D",
         "RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました"},
        {"CreateShaderResourceView", "RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シ"
                                     "ェーダーリソースビューの作成に失敗しました"},
    };
    // The volume of the start-up goes first, so that the creation has work to do and the count
    // below holds none of its objects.
    Graphics_D3D11_ReleaseRgbVolumeTexture();
    const int live = D3D::Testing::LiveTotal();
    for (const auto& fault : faults) {
        RestartLog();
        D3D::Testing::ClearFaults();
        D3D::Testing::FailMethod(fault.Method);
        EXPECT_EQ(Graphics_D3D11_CreateRgbVolumeTexture(), -1);
        EXPECT_EQ(RgbVolumeTexture, nullptr);
        EXPECT_EQ(RgbVolumeTextureSRV, nullptr);
        // When the view fails the texture has already been made, so the creation must release it
        // again. This differs from the graph textures, which keep what they have.
        EXPECT_EQ(D3D::Testing::LiveTotal(), live);
        EXPECT_TRUE(D3D11Test::Contains(Log(), fault.Message)) << Log();
    }
    D3D::Testing::ClearFaults();
}

TEST_F(D3D11TexturesTest, TheVertexColourPacksTintAndDrawAlphaInTheVertexOrder) {
    DRAWSTATE& d = GraphSys.Draw;
    d.TintRed = 0x11;
    d.TintGreen = 0x22;
    d.TintBlue = 0x33;
    // Becomes the alpha in the top byte as long as the blend mode is not 0.
    d.BlendParam = 0x80;
    d.BlendMode = 1;
    // The flag decides where red goes: at 1 it is in bits 16 to 23 and the value reads 0x80112233,
    // at 0 it is in the lowest byte and red and blue change places.
    GraphSys.VertexColourBgra = 1;
    EXPECT_EQ(Graphics_D3D11_GetVertexDrawColor(), 0x80112233u);
    GraphSys.VertexColourBgra = 0;
    EXPECT_EQ(Graphics_D3D11_GetVertexDrawColor(), 0x80332211u);
    d.BlendMode = 0; // copying draws opaque
    EXPECT_EQ(Graphics_D3D11_GetVertexDrawColor(), 0xFF332211u);
}

TEST_F(D3D11TexturesTest, AGridBecomesJoinedTriangleStripsOfSixteenBitIndices) {
    // A 3 x 3 grid of vertices of 28 bytes. Their contents do not matter, as only the indices and
    // the draw call are checked.
    std::vector<std::uint8_t> vertices(9 * 28);
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_DrawGridStrips(vertices.data(), 3, 3), 0);
    // A row pair takes two indices per column. The first pair adds its repeated last index, 6 + 1,
    // and the second its repeated first one, 1 + 6, which makes 14. The repeats give triangles
    // without area, which join the strips unseen.
    EXPECT_TRUE(TraceHas("DrawIndexed(14, 0, 0)"));
    EXPECT_TRUE(TraceHas("IASetIndexBuffer(" + Id(C.GeneralIndexBuffer) + ", R16_UINT, 0)"));
    EXPECT_EQ(C.Topology, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    const std::vector<std::uint8_t> bytes = ReadBuffer(C.GeneralIndexBuffer, 28);
    std::vector<int> indices;
    // Puts the little-endian 16-bit indices together from their bytes.
    for (int i = 0; i < 14; ++i) indices.push_back(bytes[2 * i] | bytes[2 * i + 1] << 8);
    // Row pair 0: (3, 0) (4, 1) (5, 2), the last repeated; row pair 1 joined by its first index.
    EXPECT_EQ(indices, (std::vector<int>{3, 0, 4, 1, 5, 2, 2, 6, 6, 3, 7, 4, 8, 5}));

    // Pairs of rows that would pass 1,000 indices start a new draw.
    std::vector<std::uint8_t> wide(300 * 4 * 28);
    ClearTrace();
    ASSERT_EQ(Graphics_D3D11_DrawGridStrips(wide.data(), 300, 4), 0);
    std::vector<std::string> draws;
    for (const std::string& line : Trace())
        if (line.rfind("DrawIndexed(", 0) == 0) draws.push_back(line);
    // 601 for the first pair; 602 more would pass 1,000; the last pair has no repeat.
    EXPECT_EQ(draws, (std::vector<std::string>{"DrawIndexed(601, 0, 0)", "DrawIndexed(601, 0, 0)",
                                               "DrawIndexed(600, 0, 0)"}));
    // Too few columns or rows; a row pair that cannot fit one draw.
    EXPECT_EQ(Graphics_D3D11_DrawGridStrips(vertices.data(), 1, 3), -1);
    EXPECT_EQ(Graphics_D3D11_DrawGridStrips(vertices.data(), 3, 1), -1);
    // Two rows of 500 columns need 1,000 indices, which is refused already. The 1,200 vertices of
    // the buffer are enough for them, so the refusal comes from the index count.
    EXPECT_EQ(Graphics_D3D11_DrawGridStrips(wide.data(), 500, 2), -1);
    // Indices are 16 or 32 bits wide.
    EXPECT_EQ(Graphics_D3D11_DrawIndexedUserPrimitives(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP,
                                                       vertices.data(), 9, vertices.data(), 3,
                                                       DXGI_FORMAT_R8G8B8A8_UNORM, 1),
              -1);
}

// ---- Pixels on the GL device ----

class D3D11TexturesGlTest : public D3D11TexturesTest {
protected:
    void SetUp() override {
        // Has to be set before the base SetUp, which starts the device on the executor named here.
        executor_ = D3D::ExecutorKind::Gl;
        D3D11TexturesTest::SetUp();
    }
};

TEST_F(D3D11TexturesGlTest, UploadsAndReadBacksHoldTheExpectedTexels) {
    const COLORFORMAT* format = Graphics_D3D11_FormatColorData(DXGI_FORMAT_R8G8B8A8_UNORM);
    BASEIMAGE* source = MakeCodedImage(5, 3);
    const RECT area{0, 0, 5, 3};
    auto read = [&](ID3D11Texture2D* texture, int level, int width, int height) {
        BASEIMAGE mapped{};
        ID3D11Texture2D* staging = nullptr;
        std::vector<std::uint32_t> out;
        // An empty result stands for a failed read; the size checks after the calls catch it
        // before a texel is indexed.
        if (Graphics_D3D11_MapTextureForRead(texture, 0, level, nullptr, &mapped, &staging) != 0) return out;
        EXPECT_EQ(mapped.Width, width);
        EXPECT_EQ(mapped.Height, height);
        for (int y = 0; y < mapped.Height; ++y)
            for (int x = 0; x < mapped.Width; ++x) {
                std::uint32_t v;
                std::memcpy(&v, static_cast<const std::uint8_t*>(mapped.Pixels) + y * mapped.Pitch + 4 * x,
                            4);
                out.push_back(v);
            }
        D3D11Ctx_Unmap_MainThread(staging, 0, 0);
        D3D11Res_ReleaseTexture2D(staging);
        return out;
    };

    // Edge texels of a partly used piece.
    GRAPHTEX* edged = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 5, 3}}});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(edged, 0), 0);
    ASSERT_EQ(Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                  edged, &area, &area, Slot(edged)->Texture, 8, 4, 5, 3, source, nullptr, format, 0, 0, 0),
              0);
    const std::vector<std::uint32_t> texels = read(Slot(edged)->Texture, 0, 8, 4);
    ASSERT_EQ(texels.size(), 32u);
    // Columns 6 and 7 are not compared: the upload does not write them, and what a GL texture
    // holds there is not fixed.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(texels[y * 8 + x], AsTexel(CodedPixel(0, std::min(x, 4), std::min(y, 2))))
                << x << "," << y;

    // A 5 x 3 area with three levels: each level read back through the single-level copy.
    GRAPHTEX* mipped = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 8, 4, 5, 3}}, 3});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(mipped, 0), 0);
    ASSERT_EQ(Graphics_D3D11_UploadImageWithMips(mipped, &area, &area, Slot(mipped)->Texture, 8, 4, source,
                                                 nullptr, format, 0, 0, 0),
              0);
    int padded = 0;
    const auto model = ModelLevels(source, 5, 3, 3, &padded);
    const int sizes[3][2] = {{5, 3}, {2, 1}, {1, 1}};
    for (int level = 0; level < 3; ++level) {
        // The read-back gives the whole level of the 8 x 4 texture, 8 x 4, 4 x 2 and 2 x 1, while
        // only the uploaded part of it is compared.
        const int width = std::max(1, 8 >> level), height = std::max(1, 4 >> level);
        const std::vector<std::uint32_t> got = read(Slot(mipped)->Texture, level, width, height);
        ASSERT_EQ(got.size(), static_cast<std::size_t>(width * height));
        const int modelWidth = std::max(1, padded >> level);
        for (int y = 0; y < sizes[level][1]; ++y)
            for (int x = 0; x < sizes[level][0]; ++x)
                EXPECT_EQ(got[y * width + x], AsTexel(model[level][y * modelWidth + x]))
                    << level << ":" << x << "," << y;
    }
}

TEST_F(D3D11TexturesGlTest, AHalfFloatTargetReadsWithFullGreenAndBlue) {
    if (FormatIdOf(DXGI_FORMAT_R16_FLOAT) < 0) GTEST_SKIP() << "no TexFormatId has R16_FLOAT";
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R16_FLOAT, {{0, 0, 4, 4, 4, 4}}, 1, false, true});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    const FLOAT quarter[4] = {0.25f, 0.0f, 0.0f, 0.0f};
    // Clearing through the target view puts a known value into a format for which no source image
    // is needed.
    D3D11Ctx_ClearRenderTargetView(Slot(image)->TextureRTVs[0], quarter);
    BASEIMAGE mapped{};
    ID3D11Texture2D* staging = nullptr;
    // One pixel, as the right and bottom sides are exclusive. It lies away from the corner, so the
    // offset of the area is used too.
    const RECT pixel{2, 1, 3, 2};
    ASSERT_EQ(Graphics_D3D11_MapTextureForRead(Slot(image)->Texture, 0, 0, &pixel, &mapped, &staging), 0);
    // 0.25 x 255 = 63.75, truncated.
    EXPECT_EQ(static_cast<std::uint32_t>(Graphics_D3D11_PixelColourOf(&mapped)), 0xFF3FFFFFu);
    D3D11Ctx_Unmap_MainThread(staging, 0, 0);
    D3D11Res_ReleaseTexture2D(staging);
}

// With three levels, of which only the first is multisampled.
TEST_F(D3D11TexturesGlTest, AMultisampledTargetReadsBackResolved) {
    GRAPHTEX* image = MakeImage({DXGI_FORMAT_R8G8B8A8_UNORM, {{0, 0, 4, 4, 4, 4}}, 3, false, true, 4});
    ASSERT_EQ(Graphics_D3D11_CreateGraphTexture(image, 0), 0);
    ASSERT_NE(Slot(image)->MSTexture, nullptr);
    const FLOAT orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    D3D11Ctx_ClearRenderTargetView(Slot(image)->TextureRTVs[0], orange);
    // The colour of the last pixel of a level, through the read-back copy.
    auto colourAt = [&](ID3D11Texture2D* texture, int level = 0) {
        BASEIMAGE mapped{};
        ID3D11Texture2D* staging = nullptr;
        // The last pixel of the 4 x 4 level is (3, 3) and of the 2 x 2 level (1, 1).
        const int last = 3 >> level;
        const RECT pixel{last, last, last + 1, last + 1};
        // A failed read gives 0, which cannot pass for an expected colour because those have an
        // alpha of 0xFF.
        if (Graphics_D3D11_MapTextureForRead(texture, 0, level, &pixel, &mapped, &staging) != 0) return 0u;
        const auto colour = static_cast<std::uint32_t>(Graphics_D3D11_PixelColourOf(&mapped));
        D3D11Ctx_Unmap_MainThread(staging, 0, 0);
        D3D11Res_ReleaseTexture2D(staging);
        return colour;
    };
    // 0.5 is stored as 128 in eight bits.
    EXPECT_EQ(colourAt(Slot(image)->MSTexture), 0xFFFF8000u);
    ASSERT_EQ(Graphics_D3D11_ResolvePieceTexture(&image->Pieces[0], 0, DXGI_FORMAT_R8G8B8A8_UNORM), 0);
    EXPECT_EQ(colourAt(Slot(image)->Texture), 0xFFFF8000u);
    // Level 1 (2 x 2) is drawn into the texture's level directly.
    const FLOAT blue[4] = {0.0f, 0.0f, 1.0f, 1.0f};
    D3D11Ctx_ClearRenderTargetView(Slot(image)->TextureRTVs[1], blue);
    EXPECT_EQ(colourAt(Slot(image)->Texture, 1), 0xFF0000FFu);
    // Reads level 0 once more, to show that the clear of level 1 has not touched it.
    EXPECT_EQ(colourAt(Slot(image)->Texture), 0xFFFF8000u);
}

} // namespace
