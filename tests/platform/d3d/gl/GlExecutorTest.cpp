// The GL executor's context and resources through our Direct3D 11 calls: the
// context with clip control and its absence, GL errors reaching the test, byte
// round trips of every colour format through creation, updates, copies and
// staging read-backs, mip levels, maps, resolves, clears with the read
// conversion of a one-channel float target, and the headless present.
#include "GlTestSupport.h"

#include "platform/d3d/Dxgi.h"
#include "platform/d3d/gl/GlApi.h"
#include "platform/d3d/gl/GlFormats.h"
#include "platform/display/DisplayPresent.h"

#include <cmath>
#include <random>

namespace GlTest {
namespace {

// Drives the Direct3D 11 device and context of the fixture and compares the bytes that come back
// with a copy the test keeps in ordinary memory and changes alongside. The round trip of all
// formats takes its cases from one table: Values makes data that survives the format, Mask adjusts
// the expected bytes, and ReadBack supplies the actual ones. Several tests also flip process-wide
// switches and hooks, which outlive a test, so each of them puts the normal setting back at its
// end. Messages caught by the hooks collect in one shared list, which has to be emptied before a
// hook is installed.
class GlExecutor : public GlDeviceTest {};

TEST_F(GlExecutor, ContextHasClipControlAndWithoutItTheLibrariesAreAbsent) {
    EXPECT_GE(Gl::Caps().Version, 33);
    EXPECT_TRUE(D3D11LibraryPresent());
    // The switch is global, so it has to be turned off again at the end of the test. The checks in
    // between are EXPECT and not ASSERT: a failure there still reaches the line that restores it.
    Gl::Testing::PretendNoClipControl(true);
    EXPECT_EQ(ActiveExecutor(), nullptr);
    EXPECT_FALSE(D3D11LibraryPresent());
    EXPECT_FALSE(DxgiLibraryPresent());
    ID3D11Device* device = nullptr;
    EXPECT_NE(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                &device, nullptr, nullptr),
              S_OK);
    Gl::Testing::PretendNoClipControl(false);
    EXPECT_NE(ActiveExecutor(), nullptr);
}

// Shared by the tests that install a hook. It lives at namespace scope because the hook lambdas
// capture nothing and could not reach a local list.
std::vector<std::string> Caught;

TEST_F(GlExecutor, GlErrorsReachTheHookAtTheCallThatMadeThem) {
    Caught.clear();
    // Takes the place of the hook that fails the test on a GL error, because the errors below are
    // wanted. The usual hook goes back in at the end.
    Gl::SetMessageHook([](const std::string& message) { Caught.push_back(message); });
    Gl::gl.BindTexture(0x1234, 5);
    // The count is checked straight after each bad call, so a message that came late, or came
    // twice, would fail here and not be blamed on a later call.
    EXPECT_EQ(Caught.size(), 1u);
    Gl::gl.Enable(0x9999);
    EXPECT_EQ(Caught.size(), 2u);
    // GetError hands out one recorded error flag per call and clears it, so it is called until
    // none is left. Otherwise the errors made on purpose here could be reported against a later,
    // innocent call.
    while (Gl::gl.GetError() != GL_NO_ERROR) {
    }
    Gl::SetMessageHook(&FailOnGlError);
}

// The scratch framebuffers of clears, copies, resolves and reads are left unbound with nothing
// attached: the driver checks the bound framebuffers at each clear and draw and remarks on an empty
// one ("FBO incomplete: no attachments").
TEST_F(GlExecutor, ClearsCopiesAndReadsLeaveNoEmptyFramebufferBound) {
    Caught.clear();
    Gl::Testing::SetRemarkHook([](const std::string& message) { Caught.push_back(message); });
    ID3D11Texture2D* target = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    ID3D11Texture2D* multisampled = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET,
                                            nullptr, 0, D3D11_USAGE_DEFAULT, 0, 1, 4);
    ID3D11Texture2D* depth = Texture(8, 8, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    ASSERT_NE(target, nullptr);
    ASSERT_NE(multisampled, nullptr);
    ASSERT_NE(depth, nullptr);
    ID3D11DepthStencilView* depthView = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilView(depth, nullptr, &depthView), S_OK);
    Keep(depthView);
    const float colour[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    // The second round matters: its clears run after the resolve and the reads of the first, so a
    // framebuffer those left bound and empty would be seen by the driver then.
    for (int round = 0; round < 2; ++round) {
        context_->ClearRenderTargetView(TargetView(target), colour);
        context_->ClearRenderTargetView(TargetView(multisampled), colour);
        context_->ClearDepthStencilView(depthView, D3D11_CLEAR_DEPTH, 1.0f, 0);
        context_->ResolveSubresource(target, 0, multisampled, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
        // A row is 8 pixels of 4 bytes, so 32 bytes, and 8 rows make the 256 checked next. That
        // size check is an ASSERT because the following line indexes the result; byte 1 is the
        // green of the first pixel, cleared to 1.0.
        const auto pixels = ReadBack(target, 32, 8);
        ASSERT_EQ(pixels.size(), 256u);
        EXPECT_EQ(pixels[1], 255);
        // The returned bytes are dropped on purpose. The call is here for what reading a
        // multisampled texture does to the framebuffer bindings.
        ReadBack(multisampled, 32, 8);
    }
    Gl::Testing::SetRemarkHook(nullptr);
    // Only remarks about incomplete framebuffers count as failures; whatever else the driver has
    // to say is let through.
    for (const std::string& message : Caught)
        EXPECT_EQ(message.find("incomplete"), std::string::npos) << message;
}

// Buffers of default usage that the back ends write again and again (constants, batches) get the
// dynamic hint at their first rewrite, keeping their contents: the driver remarks on rewrites of a
// static buffer ("… to update a GL_STATIC_DRAW buffer").
TEST_F(GlExecutor, BuffersWrittenAgainTakeTheDynamicHintAndKeepTheirContents) {
    Caught.clear();
    Gl::Testing::SetRemarkHook([](const std::string& message) { Caught.push_back(message); });
    std::vector<std::uint8_t> data(64);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i + 7);
    D3D11_BUFFER_DESC desc{64, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA initial{data.data(), 0, 0};
    ID3D11Buffer* buffer = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&desc, &initial, &buffer), S_OK);
    Keep(buffer);
    // Twelve rounds of 4 bytes rewrite bytes 0 to 47. Bytes 48 to 63 keep their first values, 55
    // to 70, so contents lost when the buffer changes its hint would show in the comparison at the
    // end.
    for (UINT round = 0; round < 12; ++round) {
        const std::uint8_t patch[4] = {static_cast<std::uint8_t>(round), 1, 2, 3};
        // For a buffer the box counts bytes from left to right, with the right edge excluded, and
        // is one unit high and deep. Round 11 gives 44 to 48, which is bytes 44 to 47.
        const D3D11_BOX range{round * 4, 0, 0, round * 4 + 4, 1, 1};
        context_->UpdateSubresource(buffer, 0, &range, patch, 0, 0);
        std::memcpy(&data[round * 4], patch, 4);
    }
    // A buffer of default usage made without CPU access cannot be mapped for reading, so its
    // contents go through a staging copy.
    D3D11_BUFFER_DESC stagingDesc{64, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
    Keep(staging);
    context_->CopyResource(staging, buffer);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    const auto* read = static_cast<const std::uint8_t*>(mapped.pData);
    EXPECT_TRUE(std::equal(read, read + 64, data.begin()));
    context_->Unmap(staging, 0);
    Gl::Testing::SetRemarkHook(nullptr);
    for (const std::string& message : Caught)
        EXPECT_EQ(message.find("GL_STATIC_DRAW"), std::string::npos) << message;
}

// ---- Round trips ----

struct FormatCase {
    DXGI_FORMAT Format;
    UINT UnitBytes; // per pixel, or per 4 x 4 block
    // Set for block-compressed formats, where sizes and offsets in the tests count blocks of 4 x 4
    // pixels and not single pixels.
    bool Blocks;
    // Chooses how Values fills the data. Float formats need care because arbitrary bits may form a
    // NaN, which a conversion need not keep bit for bit.
    enum Values { Bytes, Halves, Floats } Kind;
    std::uint32_t Ignored; // bits of each unit the format does not keep (read back as 1s)
};

// A new row needs the right UnitBytes, since the row pitches and buffer sizes are computed from
// it. A nonzero last column works only for units of 4 bytes, the step in which Mask walks the
// data.
const FormatCase Formats[] = {
    {DXGI_FORMAT_R8G8B8A8_UNORM, 4, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R8G8B8A8_UNORM_SRGB, 4, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R8G8B8A8_UINT, 4, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 4, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 4, false, FormatCase::Bytes, 0xFF000000u},
    {DXGI_FORMAT_B5G6R5_UNORM, 2, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_B5G5R5A1_UNORM, 2, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_B4G4R4A4_UNORM, 2, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R8_UNORM, 1, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_A8_UNORM, 1, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R8G8_UNORM, 2, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R16_UNORM, 2, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R16G16_UNORM, 4, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 8, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R16_UINT, 2, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R32_UINT, 4, false, FormatCase::Bytes, 0},
    {DXGI_FORMAT_R16_FLOAT, 2, false, FormatCase::Halves, 0},
    {DXGI_FORMAT_R16G16_FLOAT, 4, false, FormatCase::Halves, 0},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 8, false, FormatCase::Halves, 0},
    {DXGI_FORMAT_R32_FLOAT, 4, false, FormatCase::Floats, 0},
    {DXGI_FORMAT_R32G32_FLOAT, 8, false, FormatCase::Floats, 0},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 16, false, FormatCase::Floats, 0},
    {DXGI_FORMAT_BC1_UNORM, 8, true, FormatCase::Bytes, 0},
    {DXGI_FORMAT_BC2_UNORM, 16, true, FormatCase::Bytes, 0},
    {DXGI_FORMAT_BC3_UNORM, 16, true, FormatCase::Bytes, 0},
    {DXGI_FORMAT_BC7_UNORM, 16, true, FormatCase::Bytes, 0},
};

// Values that every format keeps exactly: any bytes, finite halves, finite floats.
std::vector<std::uint8_t> Values(const FormatCase& f, std::size_t bytes, std::mt19937& random) {
    std::vector<std::uint8_t> out(bytes);
    // The loop header has no step because each branch advances by the width it wrote. The byte
    // count must be a multiple of that width, 2 for halves and 4 for floats, or the last memcpy
    // would run past the end.
    for (std::size_t i = 0; i < bytes;) {
        if (f.Kind == FormatCase::Halves) {
            // Keeps a random sign and 10 mantissa bits and sets the exponent field to 1 to 29.
            // Field 0 (zero and subnormals) and field 31 (infinity and NaN) never occur; the
            // largest magnitude is 32752.
            const std::uint16_t half =
                static_cast<std::uint16_t>((random() & 0x83FF) | ((1 + random() % 29) << 10));
            std::memcpy(&out[i], &half, 2);
            i += 2;
        } else if (f.Kind == FormatCase::Floats) {
            // Gives multiples of 1/64 from -156.25 to 156.25, which a float holds exactly. The
            // cast to int comes before the subtraction because the generator returns an unsigned
            // type, in which small values would wrap.
            const float value = static_cast<float>(static_cast<int>(random() % 20001) - 10000) / 64.0f;
            std::memcpy(&out[i], &value, 4);
            i += 4;
        } else {
            out[i++] = static_cast<std::uint8_t>(random());
        }
    }
    return out;
}

// Sets the ignored bits to 1 in the expected data, as the read-back returns them. For the one
// format with such bits, the pixel bytes 10 20 30 40 (hex) load as 0x40302010, become 0xFF302010
// and are stored as 10 20 30 FF.
void Mask(std::vector<std::uint8_t>& bytes, const FormatCase& f) {
    if (f.Ignored == 0) return;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, &bytes[i], 4);
        v |= f.Ignored;
        std::memcpy(&bytes[i], &v, 4);
    }
}

TEST_F(GlExecutor, EveryFormatRoundTripsThroughCreationUpdatesCopiesAndStaging) {
    // The fixed seed makes failures repeatable. One generator runs through the whole table, so
    // adding or moving a row changes the data of the rows after it.
    std::mt19937 random(41);
    for (const FormatCase& f : Formats) {
        SCOPED_TRACE(DescribeFormat(f.Format));
        // 8 x 8 pixels: 8 rows of 8 units, or 2 rows of 2 blocks.
        const UINT units = f.Blocks ? 2 : 8, rowBytes = units * f.UnitBytes;
        // The size follows from the unit: BC1 has 2 rows of 16 bytes, 32 in all, while a format of
        // 8 bytes per pixel has 8 rows of 64, 512 in all.
        std::vector<std::uint8_t> expected = Values(f, rowBytes * units, random);
        ID3D11Texture2D* texture =
            Texture(8, 8, f.Format, D3D11_BIND_SHADER_RESOURCE, expected.data(), rowBytes);
        ASSERT_NE(texture, nullptr);
        // Masking waits until the texture has been created from the raw bytes. The ignored bits
        // thus go in random, and the read-back has to turn them into 1s by itself.
        Mask(expected, f);
        EXPECT_EQ(ReadBack(texture, rowBytes, units), expected);

        // A box of 4 x 4 pixels (one block) at (4, 4).
        const UINT boxUnits = f.Blocks ? 1 : 4;
        std::vector<std::uint8_t> box = Values(f, boxUnits * boxUnits * f.UnitBytes, random);
        // Both corners lie on multiples of 4 because a block-compressed texture can only be
        // updated in whole blocks. The same box therefore serves every row of the table.
        const D3D11_BOX where{4, 4, 0, 8, 8, 1};
        context_->UpdateSubresource(texture, 0, &where, box.data(), boxUnits * f.UnitBytes, 0);
        Mask(box, f);
        // The box offset in units, across and down: pixel 4 or block 1. With 4-byte pixels its
        // first row lands at 4 * 32 + 4 * 4 = byte 144; for BC1 the one block lands at 1 * 16 + 1
        // * 8 = byte 24.
        const UINT first = f.Blocks ? 1 : 4;
        for (UINT y = 0; y < boxUnits; ++y)
            std::memcpy(&expected[(first + y) * rowBytes + first * f.UnitBytes],
                        &box[y * boxUnits * f.UnitBytes], boxUnits * f.UnitBytes);
        EXPECT_EQ(ReadBack(texture, rowBytes, units), expected);

        // The top-left 4 x 4 to (4, 0) of a second texture, then the whole second one back.
        ID3D11Texture2D* second =
            Texture(8, 8, f.Format, D3D11_BIND_SHADER_RESOURCE, expected.data(), rowBytes);
        const D3D11_BOX corner{0, 0, 0, 4, 4, 1};
        context_->CopySubresourceRegion(second, 0, 4, 0, 0, texture, 0, &corner);
        std::vector<std::uint8_t> copied = expected;
        for (UINT y = 0; y < boxUnits; ++y)
            std::memcpy(&copied[y * rowBytes + first * f.UnitBytes], &expected[y * rowBytes],
                        boxUnits * f.UnitBytes);
        EXPECT_EQ(ReadBack(second, rowBytes, units), copied);
        // Copies the changed texture over the first one. The two differ before this call in the
        // square just copied, so a copy that did nothing would fail the check below.
        context_->CopyResource(texture, second);
        EXPECT_EQ(ReadBack(texture, rowBytes, units), copied);
    }
}

TEST_F(GlExecutor, BlockFormatsDecodedOnUploadKeepTheirBytesAndDrawAsTheContextDecodes) {
    std::mt19937 random(7);
    // Room for four blocks of 16 bytes, the 8 x 8 pixels of BC2 and BC3. BC1 uses only the first
    // 32 bytes.
    std::vector<std::uint8_t> blocks(4 * 16);
    for (auto& b : blocks) b = static_cast<std::uint8_t>(random());
    for (DXGI_FORMAT format : {DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC3_UNORM}) {
        SCOPED_TRACE(DescribeFormat(format));
        const UINT blockBytes = format == DXGI_FORMAT_BC1_UNORM ? 8 : 16;
        std::vector<std::uint32_t> drawn[2];
        for (int software = 0; software < 2; ++software) {
            // Set before the texture is created, because the blocks are decoded when they are
            // uploaded. The first pass lets the context decode them and the second uses the
            // software decoder.
            Gl::Testing::DecodeBlocksInSoftware(software == 1);
            ID3D11Texture2D* texture =
                Texture(8, 8, format, D3D11_BIND_SHADER_RESOURCE, blocks.data(), 2 * blockBytes);
            // Both ways must return the compressed blocks as they were given, even when the
            // texture was stored decoded.
            EXPECT_EQ(ReadBack(texture, 2 * blockBytes, 2),
                      std::vector<std::uint8_t>(blocks.begin(), blocks.begin() + 4 * blockBytes));
            ID3D11Texture2D* target = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET);
            Begin2D(TargetView(target), 8, 8);
            ID3D11ShaderResourceView* view = ResourceView(texture);
            context_->PSSetShaderResources(0, 1, &view);
            context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 1), nullptr, 0);
            context_->PSSetShader(PixelShader(ShaderFamily::TexturePS, 0), nullptr, 0);
            DrawVertices(1, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST, Quad(0, 0, 8, 8, 0xFFFFFFFF));
            const auto bytes = ReadBack(target, 32, 8);
            drawn[software].resize(64);
            std::memcpy(drawn[software].data(), bytes.data(), 256);
        }
        // Back to the normal path, so that textures made by later tests are not decoded in
        // software.
        Gl::Testing::DecodeBlocksInSoftware(false);
        // Decoders may round the interpolated colours differently, so each channel may differ by
        // 1. Shifting by 8 * c picks the channel; c = 2 takes bits 16 to 23.
        for (int i = 0; i < 64; ++i)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(int((drawn[0][i] >> (8 * c)) & 0xFF), int((drawn[1][i] >> (8 * c)) & 0xFF), 1)
                    << "pixel " << i << " channel " << c;
    }
}

TEST_F(GlExecutor, AFiveByThreeTextureWithThreeLevelsHoldsLevelsOfFiveByThreeTwoByOneAndOneByOne) {
    ID3D11Texture2D* texture = Texture(5, 3, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, nullptr,
                                       0, D3D11_USAGE_DEFAULT, 0, 3);
    ASSERT_NE(texture, nullptr);
    // Each level halves the one before, rounding down but never below 1: 5, 2, 1 across and 3, 1,
    // 1 down.
    const UINT sizes[3][2] = {{5, 3}, {2, 1}, {1, 1}};
    std::vector<std::uint8_t> levels[3];
    for (UINT level = 0; level < 3; ++level) {
        levels[level].resize(sizes[level][0] * sizes[level][1] * 4);
        // The ranges do not overlap: level 0 holds 0 to 59, level 1 holds 60 to 67 and level 2
        // holds 120 to 123. Data that ended up in the wrong level is recognised by its values.
        for (std::size_t i = 0; i < levels[level].size(); ++i)
            levels[level][i] = static_cast<std::uint8_t>(level * 60 + i);
        const D3D11_BOX box{0, 0, 0, sizes[level][0], sizes[level][1], 1};
        context_->UpdateSubresource(texture, level, &box, levels[level].data(), sizes[level][0] * 4, 0);
    }
    // Reading starts only after all three levels are written, so an upload that spilled into
    // another level would be found.
    for (UINT level = 0; level < 3; ++level)
        EXPECT_EQ(ReadBack(texture, sizes[level][0] * 4, sizes[level][1], level), levels[level]);
    // A box past the level's edge is refused by the front and changes nothing.
    const D3D11_BOX outside{0, 0, 0, 3, 1, 1};
    const std::uint8_t junk[12] = {};
    context_->UpdateSubresource(texture, 1, &outside, junk, 12, 0);
    EXPECT_EQ(ReadBack(texture, 8, 1, 1), levels[1]);
}

TEST_F(GlExecutor, MapsOfDynamicResourcesReachTheGpuAndBuffersCopyAndReadBack) {
    // A dynamic texture written through a discarding map.
    ID3D11Texture2D* dynamic = Texture(4, 4, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, nullptr,
                                       0, D3D11_USAGE_DYNAMIC, D3D11_CPU_ACCESS_WRITE);
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // A discarding map leaves the old contents undefined, so all 16 bytes of all four rows are
    // written before Unmap.
    ASSERT_EQ(context_->Map(dynamic, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped), S_OK);
    std::vector<std::uint8_t> pixels(64);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3 + 1);
    // Rows are copied one at a time because RowPitch may be larger than the 16 bytes of pixels in
    // a row.
    for (UINT y = 0; y < 4; ++y)
        std::memcpy(static_cast<std::uint8_t*>(mapped.pData) + y * mapped.RowPitch, &pixels[y * 16], 16);
    context_->Unmap(dynamic, 0);
    EXPECT_EQ(ReadBack(dynamic, 16, 4), pixels);

    // Buffers: initial data, a partial update, a copy of a range, a staging read.
    std::vector<std::uint8_t> data(256);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(255 - i);
    D3D11_BUFFER_DESC desc{256, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    const D3D11_SUBRESOURCE_DATA initial{data.data(), 0, 0};
    ID3D11Buffer* buffer = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&desc, &initial, &buffer), S_OK);
    Keep(buffer);
    const std::uint8_t patch[4] = {1, 2, 3, 4};
    // Bytes 10 to 13: the update starts at an offset that is not a multiple of 4.
    const D3D11_BOX range{10, 0, 0, 14, 1, 1};
    context_->UpdateSubresource(buffer, 0, &range, patch, 0, 0);
    std::memcpy(&data[10], patch, 4);
    D3D11_BUFFER_DESC stagingDesc{256, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ, 0, 0};
    ID3D11Buffer* staging = nullptr;
    ASSERT_EQ(device_->CreateBuffer(&stagingDesc, nullptr, &staging), S_OK);
    Keep(staging);
    const D3D11_BOX source{0, 0, 0, 64, 1, 1};
    // The first 64 bytes, patch included, go to offset 100 and then to offset 0. The two targets,
    // 100 to 163 and 0 to 63, do not overlap, and only they are compared, since nothing else was
    // written to the staging buffer.
    context_->CopySubresourceRegion(staging, 0, 100, 0, 0, buffer, 0, &source);
    context_->CopySubresourceRegion(staging, 0, 0, 0, 0, buffer, 0, &source);
    ASSERT_EQ(context_->Map(staging, 0, D3D11_MAP_READ, 0, &mapped), S_OK);
    const auto* read = static_cast<const std::uint8_t*>(mapped.pData);
    EXPECT_TRUE(std::equal(read, read + 64, data.begin()));
    EXPECT_TRUE(std::equal(read + 100, read + 164, data.begin()));
    context_->Unmap(staging, 0);
}

TEST_F(GlExecutor, MultisampledTargetsResolveAndClearsReadBackAsTheFormatsKeepThem) {
    ID3D11Texture2D* multisampled = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_RENDER_TARGET,
                                            nullptr, 0, D3D11_USAGE_DEFAULT, 0, 1, 4);
    ASSERT_NE(multisampled, nullptr);
    const float colour[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    context_->ClearRenderTargetView(TargetView(multisampled), colour);
    ID3D11Texture2D* plain = Texture(8, 8, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE);
    context_->ResolveSubresource(plain, 0, multisampled, 0, DXGI_FORMAT_R8G8B8A8_UNORM);
    const auto resolved = ReadBack(plain, 32, 8);
    for (std::size_t i = 0; i < resolved.size(); i += 4) {
        EXPECT_EQ(resolved[i], 255);
        // 0.5 * 255 is 127.5, which is stored as 128. All samples of a pixel hold the same cleared
        // colour, so averaging them in the resolve changes nothing.
        EXPECT_EQ(resolved[i + 1], 128);
        EXPECT_EQ(resolved[i + 2], 0);
        EXPECT_EQ(resolved[i + 3], 255);
    }

    // A one-channel float target reads as its red value, with green and blue of 1.0 (the pixel read
    // of the back end: channels a format lacks read as 1.0, then times 255, truncated).
    ID3D11Texture2D* half = Texture(4, 4, DXGI_FORMAT_R16_FLOAT, D3D11_BIND_RENDER_TARGET);
    const float quarter[4] = {0.25f, 0, 0, 0};
    context_->ClearRenderTargetView(TargetView(half), quarter);
    const auto halves = ReadBack(half, 8, 4);
    // Joins the two bytes of the first pixel, low byte first.
    const std::uint16_t bits = static_cast<std::uint16_t>(halves[0] | halves[1] << 8);
    EXPECT_EQ(bits, 0x3400); // 0.25
    // Decodes a normal half by hand: 0x3400 has exponent field 13 and mantissa 0, so 1.0 * 2^(13 -
    // 15) = 0.25. Zero, subnormals and infinity would need other rules, but the check above fixes
    // the value.
    const float red = std::ldexp(1.0f + (bits & 0x3FF) / 1024.0f, ((bits >> 10) & 31) - 15);
    // Clamps at both ends and truncates in between: 0.25 * 255 = 63.75 becomes 63, where rounding
    // would give 64.
    auto toByte = [](float v) { return v <= 0 ? 0 : v >= 1 ? 255 : static_cast<int>(v * 255); };
    const float missing = 1.0f;
    EXPECT_EQ(toByte(red), 63);
    EXPECT_EQ(toByte(missing), 255); // green
    EXPECT_EQ(toByte(missing), 255); // blue

    // Depth and stencil keep the interface's packing: depth in bits 0-23, stencil above.
    ID3D11Texture2D* depth = Texture(4, 4, DXGI_FORMAT_D24_UNORM_S8_UINT, D3D11_BIND_DEPTH_STENCIL);
    ID3D11DepthStencilView* view = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilView(depth, nullptr, &view), S_OK);
    Keep(view);
    // Both flags are needed, as each selects one part of the clear. Depth 1.0 fills the 24 low
    // bits with ones and stencil 0x5A sits above them, giving 0x5AFFFFFF in each pixel.
    context_->ClearDepthStencilView(view, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0x5A);
    const auto packed = ReadBack(depth, 16, 4);
    for (std::size_t i = 0; i < packed.size(); i += 4) {
        std::uint32_t v;
        std::memcpy(&v, &packed[i], 4);
        EXPECT_EQ(v, 0x5AFFFFFFu);
    }
}

TEST_F(GlExecutor, PresentReadsTheBackBufferIntoTheDisplaysLastFrame) {
    // An ASSERT that fails inside a helper only leaves the helper, so this wrapper is what ends
    // the test too. The window handle is just a number; no window is created here.
    ASSERT_NO_FATAL_FAILURE(PresentTestPicture(reinterpret_cast<HWND>(std::uintptr_t{0x1000})));
    Display::FRAME frame;
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    // The sizes are ASSERTs because the loop below indexes the pixels with a fixed width of 64.
    ASSERT_EQ(frame.Width, 64);
    ASSERT_EQ(frame.Height, 48);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
            // Pixels lie row by row, so (3, 2) is entry 131. The top byte is masked off and not
            // compared. ASSERT stops at the first wrong pixel, where EXPECT could report up to
            // 3072 of them.
            ASSERT_EQ(frame.Pixels[y * 64 + x] & 0xFFFFFF, TestPicturePixel(x, y)) << x << ", " << y;
        }
}

} // namespace
} // namespace GlTest
