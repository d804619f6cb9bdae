// The GL executor through our Direct3D 9 calls: locks of every format the back
// end uses in every pool read back from GL, cube and volume uploads, colour
// fills, surface updates, scaled copies, render-target read-backs, lockable
// render targets and the present of a source rectangle.
#include "GlTestSupport.h"

#include "platform/d3d/D3D9.h"
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/gl/GlResources.h"
#include "platform/display/DisplayPresent.h"

#include <cmath>
#include <random>

namespace GlTest {
namespace {

const HWND FakeWindow = reinterpret_cast<HWND>(std::uintptr_t{0x1000});

// A Direct3D 9 device beside the Direct3D 11 one of GlDeviceTest, on the same GL executor.
class GlExecutor9 : public GlDeviceTest {
protected:
    void SetUp() override {
        GlDeviceTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        D3DPRESENT_PARAMETERS parameters = D3DTest::Windowed64x32(FakeWindow);
        parameters.EnableAutoDepthStencil = TRUE;
        parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     &parameters, &device9_),
                  S_OK);
    }
    void TearDown() override {
        for (auto it = made9_.rbegin(); it != made9_.rend(); ++it) (*it)->Release();
        made9_.clear();
        if (device9_ != nullptr) device9_->Release();
        if (d3d_ != nullptr) d3d_->Release();
        GlDeviceTest::TearDown();
    }
    template <class T> T* Keep9(T* object) {
        if (object != nullptr) made9_.push_back(object);
        return object;
    }

    IDirect3DTexture9* Texture9(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                D3DPOOL pool) {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(device9_->CreateTexture(width, height, levels, usage, format, pool, &texture, nullptr),
                  S_OK);
        return Keep9(texture);
    }
    IDirect3DSurface9* Target(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8,
                              BOOL lockable = FALSE) {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(device9_->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, lockable,
                                               &surface, nullptr),
                  S_OK);
        return Keep9(surface);
    }
    IDirect3DSurface9* Plain(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8,
                             D3DPOOL pool = D3DPOOL_SYSTEMMEM) {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(device9_->CreateOffscreenPlainSurface(width, height, format, pool, &surface, nullptr),
                  S_OK);
        return Keep9(surface);
    }
    IDirect3DSurface9* Level(IDirect3DTexture9* texture, UINT level) {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(texture->GetSurfaceLevel(level, &surface), S_OK);
        return Keep9(surface);
    }

    // The bytes of a subresource as the executor holds them (GL's texture or buffer where there is
    // one), rows and slices packed.
    static std::vector<std::uint8_t> Held(IUnknown* object, UINT subresource) {
        Resource9* resource = ResourceOf9(object);
        const ResourceStorage& storage = resource->Storage;
        const SubresourceLayout& layout = storage.Subresources[subresource];
        const UINT unit = storage.Format != nullptr ? storage.Format->BlockSize : 1;
        const UINT rowBytes = storage.Format != nullptr
                                  ? (layout.Width + unit - 1) / unit * storage.Format->BlockBytes
                                  : layout.Width;
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * layout.Rows * layout.Depth);
        Gl::ReadRegion(resource->Storage, subresource, WholeRegion(layout), bytes.data(), rowBytes,
                       rowBytes * layout.Rows);
        return bytes;
    }
    static bool OnGpu(IUnknown* object) {
        const Gl::GlResource* r = Gl::GlResourceOf(ResourceOf9(object)->Storage);
        return r != nullptr && r->Where != Gl::GlResource::Kind::Memory;
    }

    // The pixels of a surface of A8R8G8B8 (or X8R8G8B8) as 0xAARRGGBB, through a system-memory copy.
    std::vector<std::uint32_t> Pixels(IDirect3DSurface9* target) {
        D3DSURFACE_DESC desc{};
        EXPECT_EQ(target->GetDesc(&desc), S_OK);
        IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(device9_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                        D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  S_OK);
        std::vector<std::uint32_t> pixels;
        if (copy == nullptr) return pixels;
        EXPECT_EQ(device9_->GetRenderTargetData(target, copy), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        for (UINT y = 0; y < desc.Height && locked.pBits != nullptr; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
            pixels.insert(pixels.end(), row, row + desc.Width);
        }
        copy->UnlockRect();
        copy->Release();
        return pixels;
    }

    IDirect3D9* d3d_ = nullptr;
    IDirect3DDevice9* device9_ = nullptr;

private:
    std::vector<IUnknown*> made9_;
};

// Bytes that every format keeps as they are: unorm channels at random, finite normal halves and
// floats, the X byte or bit of X formats 0xFF or 1 as GL reads them back.
struct Format9Case {
    D3DFORMAT Format;
    UINT UnitBytes; // per pixel, or per 4 x 4 block
    enum Kind { Unorm, Half, Float, Blocks } Values;
};
const Format9Case Formats9[] = {
    {D3DFMT_A8R8G8B8, 4, Format9Case::Unorm},
    {D3DFMT_X8R8G8B8, 4, Format9Case::Unorm},
    {D3DFMT_R5G6B5, 2, Format9Case::Unorm},
    {D3DFMT_X1R5G5B5, 2, Format9Case::Unorm},
    {D3DFMT_A1R5G5B5, 2, Format9Case::Unorm},
    {D3DFMT_A4R4G4B4, 2, Format9Case::Unorm},
    {D3DFMT_L8, 1, Format9Case::Unorm},
    {D3DFMT_A8L8, 2, Format9Case::Unorm},
    {D3DFMT_L16, 2, Format9Case::Unorm},
    {D3DFMT_G16R16, 4, Format9Case::Unorm},
    {D3DFMT_A16B16G16R16, 8, Format9Case::Unorm},
    {D3DFMT_R16F, 2, Format9Case::Half},
    {D3DFMT_G16R16F, 4, Format9Case::Half},
    {D3DFMT_A16B16G16R16F, 8, Format9Case::Half},
    {D3DFMT_R32F, 4, Format9Case::Float},
    {D3DFMT_G32R32F, 8, Format9Case::Float},
    {D3DFMT_A32B32G32R32F, 16, Format9Case::Float},
    {D3DFMT_DXT1, 8, Format9Case::Blocks},
    {D3DFMT_DXT3, 16, Format9Case::Blocks},
    {D3DFMT_DXT5, 16, Format9Case::Blocks},
};

void FillValues(const Format9Case& f, std::uint8_t* bytes, std::size_t count, std::mt19937& random) {
    for (std::size_t i = 0; i < count;) {
        if (f.Values == Format9Case::Half) {
            const std::uint16_t half =
                static_cast<std::uint16_t>((random() & 0x83FF) | ((1 + random() % 29) << 10));
            std::memcpy(bytes + i, &half, 2);
            i += 2;
        } else if (f.Values == Format9Case::Float) {
            const float value = static_cast<float>(random() % 1000) / 1000.0f;
            std::memcpy(bytes + i, &value, 4);
            i += 4;
        } else {
            bytes[i++] = static_cast<std::uint8_t>(random());
        }
    }
    // The unused byte and bit read back as GL keeps them: all ones.
    for (std::size_t i = 0; f.Format == D3DFMT_X8R8G8B8 && i + 3 < count; i += 4) bytes[i + 3] = 0xFF;
    for (std::size_t i = 0; f.Format == D3DFMT_X1R5G5B5 && i + 1 < count; i += 2) bytes[i + 1] |= 0x80;
}

TEST_F(GlExecutor9, LocksOfEveryFormatAndPoolReachWhatTheExecutorHolds) {
    std::mt19937 random(9);
    const struct {
        D3DPOOL Pool;
        DWORD Usage;
        bool Gpu;
    } pools[] = {{D3DPOOL_MANAGED, 0, true},
                 {D3DPOOL_DEFAULT, D3DUSAGE_DYNAMIC, true},
                 {D3DPOOL_SYSTEMMEM, 0, false},
                 {D3DPOOL_SCRATCH, 0, false}};
    for (const Format9Case& f : Formats9)
        for (const auto& pool : pools) {
            SCOPED_TRACE(std::to_string(f.Format) + " in pool " + std::to_string(pool.Pool));
            IDirect3DTexture9* texture = Texture9(8, 8, 2, pool.Usage, f.Format, pool.Pool);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(OnGpu(texture), pool.Gpu);
            const bool blocks = f.Values == Format9Case::Blocks;
            const UINT units = blocks ? 2 : 8, rowBytes = units * f.UnitBytes;
            // Level 0: all of it, then the 4 x 4 box at (4, 4) locked alone.
            std::vector<std::uint8_t> expected(rowBytes * units);
            FillValues(f, expected.data(), expected.size(), random);
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
            for (UINT y = 0; y < units; ++y)
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                            &expected[y * rowBytes], rowBytes);
            ASSERT_EQ(texture->UnlockRect(0), S_OK);
            const UINT boxUnits = blocks ? 1 : 4, boxBytes = boxUnits * f.UnitBytes;
            std::vector<std::uint8_t> box(boxBytes * boxUnits);
            FillValues(f, box.data(), box.size(), random);
            const RECT where{4, 4, 8, 8};
            ASSERT_EQ(texture->LockRect(0, &locked, &where, 0), S_OK);
            const UINT first = blocks ? 1 : 4;
            for (UINT y = 0; y < boxUnits; ++y) {
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, &box[y * boxBytes],
                            boxBytes);
                std::memcpy(&expected[(first + y) * rowBytes + first * f.UnitBytes], &box[y * boxBytes],
                            boxBytes);
            }
            ASSERT_EQ(texture->UnlockRect(0), S_OK);
            std::vector<std::uint8_t> held = Held(texture, 0);
            ASSERT_EQ(held.size(), expected.size());
            EXPECT_EQ(held, expected);
            // Level 1 stays zero; a read-only lock hands out what level 0 holds.
            std::vector<std::uint8_t> level1 = Held(texture, 1);
            for (std::size_t i = 3; f.Format == D3DFMT_X8R8G8B8 && i < level1.size(); i += 4) level1[i] = 0;
            EXPECT_TRUE(std::all_of(level1.begin(), level1.end(), [](std::uint8_t b) { return b == 0; }));
            ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
            EXPECT_EQ(std::memcmp(locked.pBits, expected.data(), rowBytes), 0);
            ASSERT_EQ(texture->UnlockRect(0), S_OK);
        }
}

TEST_F(GlExecutor9, VertexAndIndexBuffersOfEveryPoolKeepWhatLocksWrite) {
    for (D3DPOOL pool : {D3DPOOL_DEFAULT, D3DPOOL_MANAGED, D3DPOOL_SYSTEMMEM}) {
        SCOPED_TRACE(pool);
        IDirect3DVertexBuffer9* vertices = nullptr;
        ASSERT_EQ(device9_->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, pool, &vertices, nullptr), S_OK);
        Keep9(vertices);
        IDirect3DIndexBuffer9* indices = nullptr;
        ASSERT_EQ(device9_->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, pool, &indices, nullptr), S_OK);
        Keep9(indices);
        void* data = nullptr;
        ASSERT_EQ(vertices->Lock(16, 8, &data, 0), S_OK);
        const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(data, bytes, 8);
        ASSERT_EQ(vertices->Unlock(), S_OK);
        std::vector<std::uint8_t> expected(64, 0);
        std::memcpy(&expected[16], bytes, 8);
        EXPECT_EQ(Held(vertices, 0), expected);
        const std::uint16_t index[6] = {0, 1, 2, 2, 1, 3};
        ASSERT_EQ(indices->Lock(0, 0, &data, D3DLOCK_DISCARD), S_OK);
        std::memcpy(data, index, sizeof index);
        ASSERT_EQ(indices->Unlock(), S_OK);
        const std::vector<std::uint8_t> held = Held(indices, 0);
        EXPECT_EQ(std::memcmp(held.data(), index, sizeof index), 0);
    }
}

TEST_F(GlExecutor9, CubeFacesAndVolumeSlicesUploadToTheirOwnPlaces) {
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device9_->CreateCubeTexture(4, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    Keep9(cube);
    for (UINT face = 0; face < 6; ++face)
        for (UINT level = 0; level < 2; ++level) {
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), level, &locked, nullptr, 0), S_OK);
            const UINT size = 4 >> level;
            for (UINT y = 0; y < size; ++y)
                for (UINT x = 0; x < size; ++x) {
                    const std::uint32_t value = face << 24 | level << 16 | y << 8 | x;
                    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &value,
                                4);
                }
            ASSERT_EQ(cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level), S_OK);
        }
    ASSERT_TRUE(OnGpu(cube));
    for (UINT face = 0; face < 6; ++face)
        for (UINT level = 0; level < 2; ++level) {
            const std::vector<std::uint8_t> held = Held(cube, face * 2 + level);
            const UINT size = 4 >> level;
            ASSERT_EQ(held.size(), size * size * 4);
            for (UINT i = 0; i < size * size; ++i) {
                std::uint32_t value;
                std::memcpy(&value, &held[i * 4], 4);
                EXPECT_EQ(value, face << 24 | level << 16 | (i / size) << 8 | (i % size))
                    << face << " " << level;
            }
        }

    // A box of 2 x 2 x 2 texels at (1, 1, 1) of a 4 x 4 x 3 volume of L8: slice z, row y, column x
    // holds 100 z + 10 y + x, and the rest stays zero.
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device9_->CreateVolumeTexture(4, 4, 3, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &volume, nullptr),
              S_OK);
    Keep9(volume);
    const D3DBOX box{1, 1, 3, 3, 1, 3};
    D3DLOCKED_BOX locked{};
    ASSERT_EQ(volume->LockBox(0, &locked, &box, 0), S_OK);
    for (UINT z = 0; z < 2; ++z)
        for (UINT y = 0; y < 2; ++y)
            for (UINT x = 0; x < 2; ++x)
                static_cast<std::uint8_t*>(locked.pBits)[z * locked.SlicePitch + y * locked.RowPitch + x] =
                    static_cast<std::uint8_t>(100 * (z + 1) + 10 * (y + 1) + (x + 1));
    ASSERT_EQ(volume->UnlockBox(0), S_OK);
    ASSERT_TRUE(OnGpu(volume));
    const std::vector<std::uint8_t> held = Held(volume, 0);
    ASSERT_EQ(held.size(), 48u);
    for (UINT z = 0; z < 3; ++z)
        for (UINT y = 0; y < 4; ++y)
            for (UINT x = 0; x < 4; ++x) {
                const bool inside = z >= 1 && y >= 1 && y < 3 && x >= 1 && x < 3;
                EXPECT_EQ(held[z * 16 + y * 4 + x], inside ? 100 * z + 10 * y + x : 0) << x << y << z;
            }
}

TEST_F(GlExecutor9, ColourFillsUpdatesAndRenderTargetReadBacksLandOnTheirPixels) {
    IDirect3DSurface9* target = Target(8, 8);
    ASSERT_EQ(device9_->ColorFill(target, nullptr, 0xFF112233), S_OK);
    const RECT inner{2, 2, 6, 5};
    ASSERT_EQ(device9_->ColorFill(target, &inner, 0x80FF0000), S_OK);

    // A 4 x 4 system-memory surface of x + 16 y; its (1, 1)-(3, 3) goes to (5, 6).
    IDirect3DSurface9* source = Plain(4, 4);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(source->LockRect(&locked, nullptr, 0), S_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) {
            const std::uint32_t value = 0xFF000000u | (x + 16 * y);
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &value, 4);
        }
    ASSERT_EQ(source->UnlockRect(), S_OK);
    const RECT part{1, 1, 3, 3};
    const POINT to{5, 6};
    ASSERT_EQ(device9_->UpdateSurface(source, &part, target, &to), S_OK);

    const std::vector<std::uint32_t> pixels = Pixels(target);
    ASSERT_EQ(pixels.size(), 64u);
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x) {
            std::uint32_t expected = 0xFF112233;
            if (x >= 2 && x < 6 && y >= 2 && y < 5) expected = 0x80FF0000;
            if (x >= 5 && x < 7 && y >= 6) expected = 0xFF000000u | ((x - 4) + 16 * (y - 5));
            EXPECT_EQ(pixels[y * 8 + x], expected) << x << ", " << y;
        }

    // A lockable render target hands out what GL drew into it: its right half copied from a blue one.
    IDirect3DSurface9* lockable = Target(4, 2, D3DFMT_A8R8G8B8, TRUE);
    ASSERT_EQ(device9_->ColorFill(lockable, nullptr, 0xFF00FF00), S_OK);
    IDirect3DSurface9* blue = Target(2, 2);
    ASSERT_EQ(device9_->ColorFill(blue, nullptr, 0xFF0000FF), S_OK);
    const RECT right{2, 0, 4, 2};
    ASSERT_EQ(device9_->StretchRect(blue, nullptr, lockable, &right, D3DTEXF_NONE), S_OK);
    ASSERT_EQ(lockable->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    for (UINT y = 0; y < 2; ++y)
        for (UINT x = 0; x < 4; ++x) {
            std::uint32_t value;
            std::memcpy(&value, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
            EXPECT_EQ(value, x < 2 ? 0xFF00FF00u : 0xFF0000FFu) << x << ", " << y;
        }
    ASSERT_EQ(lockable->UnlockRect(), S_OK);

    // A system-memory texture reaches a render-target texture through UpdateTexture.
    IDirect3DTexture9* staged = Texture9(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    IDirect3DTexture9* drawn = Texture9(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    ASSERT_EQ(staged->LockRect(0, &locked, nullptr, 0), S_OK);
    for (UINT y = 0; y < 4; ++y)
        for (UINT x = 0; x < 4; ++x) {
            const std::uint32_t value = 0xFF000000u | (y << 8) | x;
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &value, 4);
        }
    ASSERT_EQ(staged->UnlockRect(0), S_OK);
    ASSERT_EQ(device9_->UpdateTexture(staged, drawn), S_OK);
    const std::vector<std::uint32_t> updated = Pixels(Level(drawn, 0));
    ASSERT_EQ(updated.size(), 16u);
    for (UINT i = 0; i < 16; ++i) EXPECT_EQ(updated[i], 0xFF000000u | ((i / 4) << 8) | (i % 4)) << i;
}

TEST_F(GlExecutor9, StretchRectScalesWithTheNearestOrInterpolatedPixels) {
    // A 4 x 4 target of distinct pixels, doubled into the 8 x 8 corner of a 16 x 16 one (nearest).
    IDirect3DSurface9* small = Target(4, 4);
    for (LONG y = 0; y < 4; ++y)
        for (LONG x = 0; x < 4; ++x) {
            const RECT pixel{x, y, x + 1, y + 1};
            ASSERT_EQ(device9_->ColorFill(small, &pixel, 0xFF000000u | static_cast<UINT>(x * 40 + y * 4)),
                      S_OK);
        }
    IDirect3DSurface9* large = Target(16, 16);
    ASSERT_EQ(device9_->ColorFill(large, nullptr, 0xFFFFFFFF), S_OK);
    const RECT corner{8, 8, 16, 16};
    ASSERT_EQ(device9_->StretchRect(small, nullptr, large, &corner, D3DTEXF_POINT), S_OK);
    std::vector<std::uint32_t> pixels = Pixels(large);
    ASSERT_EQ(pixels.size(), 256u);
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x) {
            const std::uint32_t expected =
                x >= 8 && y >= 8 ? 0xFF000000u | ((x - 8) / 2 * 40 + (y - 8) / 2 * 4) : 0xFFFFFFFFu;
            EXPECT_EQ(pixels[y * 16 + x], expected) << x << ", " << y;
        }

    // Two pixels, 0 and 255, stretched to four with interpolation: the centres of the four fall at
    // 0.25, 0.75, 1.25 and 1.75 source pixels, between the centres at 0.5 and 1.5 (clamped at the ends).
    IDirect3DSurface9* pair = Target(2, 1);
    const RECT second{1, 0, 2, 1};
    ASSERT_EQ(device9_->ColorFill(pair, nullptr, 0xFF000000), S_OK);
    ASSERT_EQ(device9_->ColorFill(pair, &second, 0xFFFFFFFF), S_OK);
    IDirect3DSurface9* four = Target(4, 1);
    ASSERT_EQ(device9_->StretchRect(pair, nullptr, four, nullptr, D3DTEXF_LINEAR), S_OK);
    pixels = Pixels(four);
    ASSERT_EQ(pixels.size(), 4u);
    const int expected[4] = {0, 64, 191, 255};
    for (int i = 0; i < 4; ++i)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(static_cast<int>((pixels[i] >> (8 * channel)) & 0xFF), expected[i], 1) << i;
}

TEST_F(GlExecutor9, PresentShowsTheSourceRectangleOfTheBackBuffer) {
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device9_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    Keep9(back);
    const RECT left{0, 0, 32, 32}, right{32, 0, 64, 32};
    ASSERT_EQ(device9_->ColorFill(back, &left, 0xFFFF0000), S_OK);
    ASSERT_EQ(device9_->ColorFill(back, &right, 0xFF00FF00), S_OK);
    const RECT part{24, 8, 40, 16};
    ASSERT_EQ(device9_->Present(&part, nullptr, nullptr, nullptr), S_OK);
    Display::FRAME frame;
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    ASSERT_EQ(frame.Width, 16);
    ASSERT_EQ(frame.Height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(frame.Pixels[y * 16 + x] & 0xFFFFFF, x < 8 ? 0xFF0000u : 0x00FF00u) << x << ", " << y;
    ASSERT_EQ(device9_->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    EXPECT_EQ(frame.Width, 64);
    EXPECT_EQ(frame.Height, 32);
}

} // namespace
} // namespace GlTest
