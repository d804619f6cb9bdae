// The GL executor through our Direct3D 9 calls: locks of every format the back
// end uses in every pool read back from GL, cube and volume uploads, colour
// fills, surface updates, scaled copies, render-target read-backs, lockable
// render targets, the present of a source rectangle, and draws: screen quads
// against Direct3D 11 quads and pixels worked out by hand, flat shading, fans,
// indices, blending, scissor, culling, colour masks, depth and alpha test.
#include "GlTestSupport.h"

#include "platform/d3d/D3D9.h"
#include "platform/d3d/D3D9Objects.h"
#include "platform/d3d/D3D9States.h"
#include "platform/d3d/gl/GlResources.h"
#include "platform/display/DisplayPresent.h"

#include <cmath>
#include <random>

namespace GlTest {
namespace {

// Runs Direct3D 9 calls on a device whose work a GL executor carries out, and compares what comes
// back with values worked out in each test. The first fixture owns the device and its objects.
// Tests on it write through locks, fills and copies, then read either the bytes the executor holds
// or the pixels of a system-memory copy. The drawing fixture adds a 16 x 16 target, plain diffuse
// states and an open scene; its tests draw, read the target back and fill it again before the next
// case. States set by one step stay for the later steps of the same test, so the order of the
// steps matters.
const HWND FakeWindow = reinterpret_cast<HWND>(std::uintptr_t{0x1000});

// A Direct3D 9 device beside the Direct3D 11 one of GlDeviceTest, on the same GL executor.
class GlExecutor9 : public GlDeviceTest {
protected:
    void SetUp() override {
        GlDeviceTest::SetUp();
        // A skip or a fatal failure in the base set-up only returns from that function, so it has
        // to be asked for here; going on would create a Direct3D 9 device without the executor it
        // needs.
        if (IsSkipped() || HasFatalFailure()) return;
        d3d_ = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d_, nullptr);
        // The back buffer is 64 x 32, which the present test relies on for its two 32-pixel halves
        // and for the size of a whole frame. Tests that use depth or stencil on the 16 x 16 target
        // bind a surface of their own in place of the automatic one.
        D3DPRESENT_PARAMETERS parameters = D3DTest::Windowed64x32(FakeWindow);
        parameters.EnableAutoDepthStencil = TRUE;
        parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d_->CreateDevice(0, D3DDEVTYPE_HAL, FakeWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                     &parameters, &device9_),
                  S_OK);
    }
    // Objects go in the reverse order of their making, so a surface taken from a texture is
    // released before that texture, and all of them before the device. The pointers are still null
    // when the set-up was skipped or failed early, hence the checks. The base comes last because
    // its set-up ran first.
    void TearDown() override {
        for (auto it = made9_.rbegin(); it != made9_.rend(); ++it) (*it)->Release();
        made9_.clear();
        if (device9_ != nullptr) device9_->Release();
        if (d3d_ != nullptr) d3d_->Release();
        GlDeviceTest::TearDown();
    }
    // Takes over the caller's reference: the fixture releases it in TearDown, so a test must not
    // release a kept object itself. Null is passed through without being kept, which lets the
    // helpers below wrap a creation that may have failed.
    template <class T> T* Keep9(T* object) {
        if (object != nullptr) made9_.push_back(object);
        return object;
    }

    // This and the next helpers report a failed call with EXPECT, because ASSERT needs a function
    // that returns void. The test then goes on with a null pointer, so it has to check the result
    // where it would otherwise dereference it.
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
    // System memory is the default because UpdateSurface takes its source from that pool.
    IDirect3DSurface9* Plain(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8,
                             D3DPOOL pool = D3DPOOL_SYSTEMMEM) {
        IDirect3DSurface9* surface = nullptr;
        EXPECT_EQ(device9_->CreateOffscreenPlainSurface(width, height, format, pool, &surface, nullptr),
                  S_OK);
        return Keep9(surface);
    }
    // GetSurfaceLevel hands out a reference of its own, which is kept apart from the one on the
    // texture.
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
        // A resource without a format is a buffer, whose width is already its number of bytes.
        // With a format the width is rounded up to whole blocks: 8 pixels in 4-pixel blocks of 16
        // bytes give (8 + 3) / 4 = 2 blocks, 32 bytes a row, and a width of 2 would still take one
        // full block.
        const UINT unit = storage.Format != nullptr ? storage.Format->BlockSize : 1;
        const UINT rowBytes = storage.Format != nullptr
                                  ? (layout.Width + unit - 1) / unit * storage.Format->BlockBytes
                                  : layout.Width;
        // Rows counts rows of blocks for compressed formats, so an 8 x 8 DXT1 level takes 16 bytes
        // times 2 rows. Because the copy is packed, callers can index it without a pitch.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(rowBytes) * layout.Rows * layout.Depth);
        Gl::ReadRegion(resource->Storage, subresource, WholeRegion(layout), bytes.data(), rowBytes,
                       rowBytes * layout.Rows);
        return bytes;
    }
    // A resource counts as held by GL only if it has a GL record and that record is not of the
    // memory kind; no record at all gives false.
    static bool OnGpu(IUnknown* object) {
        const Gl::GlResource* r = Gl::GlResourceOf(ResourceOf9(object)->Storage);
        return r != nullptr && r->Where != Gl::GlResource::Kind::Memory;
    }

    // The pixels of a surface of A8R8G8B8 (or X8R8G8B8) as 0xAARRGGBB, through a system-memory copy.
    std::vector<std::uint32_t> Pixels(IDirect3DSurface9* target) {
        D3DSURFACE_DESC desc{};
        EXPECT_EQ(target->GetDesc(&desc), S_OK);
        IDirect3DSurface9* copy = nullptr;
        // GetRenderTargetData needs a system-memory surface of the same size and format as its
        // source, so both are taken from the description. The copy is released at the end of this
        // call and not kept, since tests read back many times.
        EXPECT_EQ(device9_->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                        D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  S_OK);
        std::vector<std::uint32_t> pixels;
        // The empty result is what callers notice: they assert the number of pixels before
        // indexing.
        if (copy == nullptr) return pixels;
        EXPECT_EQ(device9_->GetRenderTargetData(target, copy), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        // Rows are found through the pitch, which may be larger than the width times four; the
        // result has no gaps, so pixel (x, y) is at y * width + x. A failed lock leaves the
        // pointer null and adds no pixels.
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
    // One owned reference per entry, in the order of creation.
    std::vector<IUnknown*> made9_;
};

// Bytes that every format keeps as they are: unorm channels at random, finite normal halves and
// floats, the X byte or bit of X formats 0xFF or 1 as GL reads them back.
struct Format9Case {
    D3DFORMAT Format;
    // Sizes and offsets in the lock test are multiples of this, so a wrong value shifts the
    // expected bytes as well as the written ones.
    UINT UnitBytes; // per pixel, or per 4 x 4 block
    // Chooses how FillValues makes the bytes. Blocks are filled at random like unorm channels, as
    // compressed data is stored without being interpreted.
    enum Kind { Unorm, Half, Float, Blocks } Values;
};
// The lock test runs each row in four pools. A format whose unused bits do not come back as
// written also needs a correction in FillValues, as the two X formats have.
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

// The count has to be a whole number of values: halves and floats are written two or four bytes at
// a time, without a check against the end. Drawing from the caller's generator gives successive
// fills different bytes, so a box stands out from the level around it.
void FillValues(const Format9Case& f, std::uint8_t* bytes, std::size_t count, std::mt19937& random) {
    for (std::size_t i = 0; i < count;) {
        if (f.Values == Format9Case::Half) {
            // The mask keeps the sign and the ten mantissa bits, and the exponent is put in
            // separately as 1 to 29. It can therefore not be 0 (zero and denormals) or 31
            // (infinities and NaN), values that a conversion on the way might change. The largest
            // magnitude is 0x7400 | 0x03FF = 0x77FF.
            const std::uint16_t half =
                static_cast<std::uint16_t>((random() & 0x83FF) | ((1 + random() % 29) << 10));
            std::memcpy(bytes + i, &half, 2);
            i += 2;
        } else if (f.Values == Format9Case::Float) {
            // Thousandths from 0 to 0.999 are finite and exact to compare, because the same four
            // bytes are expected back.
            const float value = static_cast<float>(random() % 1000) / 1000.0f;
            std::memcpy(bytes + i, &value, 4);
            i += 4;
        } else {
            bytes[i++] = static_cast<std::uint8_t>(random());
        }
    }
    // The unused byte and bit read back as GL keeps them: all ones.
    for (std::size_t i = 0; f.Format == D3DFMT_X8R8G8B8 && i + 3 < count; i += 4) bytes[i + 3] = 0xFF;
    // The unused bit is the top one of a 16-bit pixel, which on a little-endian machine lies in
    // the second byte.
    for (std::size_t i = 0; f.Format == D3DFMT_X1R5G5B5 && i + 1 < count; i += 2) bytes[i + 1] |= 0x80;
}

TEST_F(GlExecutor9, LocksOfEveryFormatAndPoolReachWhatTheExecutorHolds) {
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 random(9);
    // A texture of the default pool can be locked only if it is dynamic, hence the usage there.
    // The last column states whether GL should hold the texture, and OnGpu is compared with it, so
    // that a pool silently kept in memory does not pass.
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
            // At 8 x 8 a box of 4 x 4 at (4, 4) is still one whole compressed block, and the
            // second level shows whether writes to the first one stray.
            IDirect3DTexture9* texture = Texture9(8, 8, 2, pool.Usage, f.Format, pool.Pool);
            ASSERT_NE(texture, nullptr);
            EXPECT_EQ(OnGpu(texture), pool.Gpu);
            const bool blocks = f.Values == Format9Case::Blocks;
            // Everything below counts in units: pixels, or blocks for compressed formats. A8R8G8B8
            // has 8 rows of 32 bytes, DXT1 2 rows of 16 bytes.
            const UINT units = blocks ? 2 : 8, rowBytes = units * f.UnitBytes;
            // Level 0: all of it, then the 4 x 4 box at (4, 4) locked alone.
            std::vector<std::uint8_t> expected(rowBytes * units);
            FillValues(f, expected.data(), expected.size(), random);
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
            // Source rows are packed while locked rows lie a pitch apart, so they are copied one
            // at a time.
            for (UINT y = 0; y < units; ++y)
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                            &expected[y * rowBytes], rowBytes);
            ASSERT_EQ(texture->UnlockRect(0), S_OK);
            const UINT boxUnits = blocks ? 1 : 4, boxBytes = boxUnits * f.UnitBytes;
            std::vector<std::uint8_t> box(boxBytes * boxUnits);
            FillValues(f, box.data(), box.size(), random);
            // Compressed formats can be locked only on block boundaries, so the corners are
            // multiples of 4.
            const RECT where{4, 4, 8, 8};
            ASSERT_EQ(texture->LockRect(0, &locked, &where, 0), S_OK);
            // The box's first row and column in units. The lock already returns a pointer to the
            // corner of the box, so the offset applies only to the expected bytes.
            const UINT first = blocks ? 1 : 4;
            for (UINT y = 0; y < boxUnits; ++y) {
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, &box[y * boxBytes],
                            boxBytes);
                // For A8R8G8B8 the first byte of the box is at 4 * 32 + 4 * 4 = 144, for DXT1 at 1
                // * 16 + 1 * 8 = 24.
                std::memcpy(&expected[(first + y) * rowBytes + first * f.UnitBytes], &box[y * boxBytes],
                            boxBytes);
            }
            ASSERT_EQ(texture->UnlockRect(0), S_OK);
            std::vector<std::uint8_t> held = Held(texture, 0);
            ASSERT_EQ(held.size(), expected.size());
            EXPECT_EQ(held, expected);
            // Level 1 stays zero; a read-only lock hands out what level 0 holds.
            std::vector<std::uint8_t> level1 = Held(texture, 1);
            // Nothing was written to this level, but GL reads the unused byte of X8R8G8B8 as ones,
            // so every fourth byte is cleared before the check for zero.
            for (std::size_t i = 3; f.Format == D3DFMT_X8R8G8B8 && i < level1.size(); i += 4) level1[i] = 0;
            EXPECT_TRUE(std::all_of(level1.begin(), level1.end(), [](std::uint8_t b) { return b == 0; }));
            ASSERT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
            // Only the first row is compared, which leaves the pitch of the locked memory out of
            // it.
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
        // The lock covers bytes 16 to 23 and returns a pointer to byte 16, so the copy adds no
        // offset of its own.
        ASSERT_EQ(vertices->Lock(16, 8, &data, 0), S_OK);
        const std::uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        std::memcpy(data, bytes, 8);
        ASSERT_EQ(vertices->Unlock(), S_OK);
        // The whole buffer is compared, so the bytes outside the lock must read as zero: the test
        // also requires a new buffer to start out cleared.
        std::vector<std::uint8_t> expected(64, 0);
        std::memcpy(&expected[16], bytes, 8);
        EXPECT_EQ(Held(vertices, 0), expected);
        const std::uint16_t index[6] = {0, 1, 2, 2, 1, 3};
        // Offset and size 0 lock the whole buffer. Discarding gives up the old contents, so all 12
        // bytes are written again before the comparison.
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
                    // Each coordinate has a byte of its own, so a misplaced texel tells where it
                    // came from: face 2, level 1, row 1, column 0 is 0x02010100.
                    const std::uint32_t value = face << 24 | level << 16 | y << 8 | x;
                    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &value,
                                4);
                }
            ASSERT_EQ(cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), level), S_OK);
        }
    ASSERT_TRUE(OnGpu(cube));
    for (UINT face = 0; face < 6; ++face)
        for (UINT level = 0; level < 2; ++level) {
            // Subresources run through the levels of one face before the next face: with two
            // levels, face 2 at level 1 is number 5.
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
    // The members are left, top, right, bottom, front and back, and the far ends are exclusive:
    // columns 1 and 2, rows 1 and 2, slices 1 and 2.
    const D3DBOX box{1, 1, 3, 3, 1, 3};
    D3DLOCKED_BOX locked{};
    ASSERT_EQ(volume->LockBox(0, &locked, &box, 0), S_OK);
    // The locked pointer is at the corner of the box, so the loops count from 0 and the value adds
    // the 1 back: z 0, y 1, x 0 writes 100 + 20 + 1 = 121. The largest value, 222, still fits a
    // byte.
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
                // Depth needs no upper bound because the box reaches the last slice, slice 2.
                const bool inside = z >= 1 && y >= 1 && y < 3 && x >= 1 && x < 3;
                EXPECT_EQ(held[z * 16 + y * 4 + x], inside ? 100 * z + 10 * y + x : 0) << x << y << z;
            }
}

TEST_F(GlExecutor9, ColourFillsUpdatesAndRenderTargetReadBacksLandOnTheirPixels) {
    IDirect3DSurface9* target = Target(8, 8);
    ASSERT_EQ(device9_->ColorFill(target, nullptr, 0xFF112233), S_OK);
    // Right and bottom are exclusive, so this fills columns 2 to 5 and rows 2 to 4. The alpha of
    // 0x80 is expected back unchanged, as a fill writes its colour without blending.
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
    // These 2 x 2 pixels land on columns 5 and 6 and rows 6 and 7, below the inner fill, so the
    // two areas do not overlap and the order of the checks below makes no difference.
    const RECT part{1, 1, 3, 3};
    const POINT to{5, 6};
    ASSERT_EQ(device9_->UpdateSurface(source, &part, target, &to), S_OK);

    const std::vector<std::uint32_t> pixels = Pixels(target);
    ASSERT_EQ(pixels.size(), 64u);
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x) {
            std::uint32_t expected = 0xFF112233;
            if (x >= 2 && x < 6 && y >= 2 && y < 5) expected = 0x80FF0000;
            // Undoes the move from (1, 1) to (5, 6), which is 4 columns and 5 rows: pixel (6, 7)
            // comes from source (2, 2) and holds 2 + 16 * 2 = 34 in its low byte.
            if (x >= 5 && x < 7 && y >= 6) expected = 0xFF000000u | ((x - 4) + 16 * (y - 5));
            EXPECT_EQ(pixels[y * 8 + x], expected) << x << ", " << y;
        }

    // A lockable render target hands out what GL drew into it: its right half copied from a blue one.
    IDirect3DSurface9* lockable = Target(4, 2, D3DFMT_A8R8G8B8, TRUE);
    ASSERT_EQ(device9_->ColorFill(lockable, nullptr, 0xFF00FF00), S_OK);
    IDirect3DSurface9* blue = Target(2, 2);
    ASSERT_EQ(device9_->ColorFill(blue, nullptr, 0xFF0000FF), S_OK);
    const RECT right{2, 0, 4, 2};
    // Both rectangles are 2 x 2, so nothing is scaled and no filter is needed. The lock that
    // follows must wait for this copy to show in the memory it hands out.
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
    // Pixels works on surfaces, so the texture's only level is taken first; the reference goes to
    // the kept objects.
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
            // The 16 values run from 0 to 3 * 40 + 3 * 4 = 132, all different and all within the
            // blue byte. Each pixel is filled by its own 1 x 1 rectangle.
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
            // Integer division gives each source pixel two columns and two rows: x = 13 maps to
            // column 2 and adds 80. The white around the corner would show a copy that spills out
            // of its rectangle.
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
    // The second pixel lies a quarter of the way from 0 to 255, which is 63.75, and the third
    // three quarters, which is 191.25; the outer two lie beyond the centres and take the end
    // values. A difference of 1 allows for rounding.
    const int expected[4] = {0, 64, 191, 255};
    for (int i = 0; i < 4; ++i)
        for (int channel = 0; channel < 3; ++channel)
            EXPECT_NEAR(static_cast<int>((pixels[i] >> (8 * channel)) & 0xFF), expected[i], 1) << i;
}

TEST_F(GlExecutor9, MultisampledTargetsResolveIntoCopiesOfAnySize) {
    DeviceProfile profile = DeviceProfile::Full();
    // The profile decides what the device accepts: with one quality level for 4 samples of this
    // format, the creation below can succeed. It has to be set first.
    profile.SampleQuality[{D3DFMT_A8R8G8B8, 4}] = 1;
    Testing::SetProfile(profile);
    IDirect3DSurface9* multisampled = nullptr;
    ASSERT_EQ(device9_->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, static_cast<D3DMULTISAMPLE_TYPE>(4), 0,
                                           FALSE, &multisampled, nullptr),
              S_OK);
    Keep9(multisampled);
    ASSERT_EQ(device9_->ColorFill(multisampled, nullptr, 0xFF203040), S_OK);
    const RECT right{4, 0, 8, 8};
    // The edge at column 4 falls between pixels both at full size and at half size, where it
    // becomes column 2. No resolved pixel mixes the two colours, so the comparison can be exact.
    ASSERT_EQ(device9_->ColorFill(multisampled, &right, 0xFFC0B0A0), S_OK);
    // The same size, then halved: the left half and the right half keep their colours.
    for (UINT size : {8u, 4u}) {
        IDirect3DSurface9* single = Target(size, size);
        ASSERT_EQ(device9_->StretchRect(multisampled, nullptr, single, nullptr, D3DTEXF_POINT), S_OK);
        const std::vector<std::uint32_t> pixels = Pixels(single);
        ASSERT_EQ(pixels.size(), size * size);
        for (UINT i = 0; i < size * size; ++i)
            EXPECT_EQ(pixels[i], i % size < size / 2 ? 0xFF203040u : 0xFFC0B0A0u) << size << ": " << i;
    }
}

TEST_F(GlExecutor9, PresentShowsTheSourceRectangleOfTheBackBufferInTheDestinationRectangle) {
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(device9_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
    Keep9(back);
    const RECT left{0, 0, 32, 32}, right{32, 0, 64, 32};
    ASSERT_EQ(device9_->ColorFill(back, &left, 0xFFFF0000), S_OK);
    ASSERT_EQ(device9_->ColorFill(back, &right, 0xFF00FF00), S_OK);
    // The 16 x 8 part lies across the edge at column 32: its columns 0 to 7 are red and 8 to 15
    // green. Taking the wrong origin would move that edge or lose it.
    const RECT part{24, 8, 40, 16};
    ASSERT_EQ(device9_->Present(&part, nullptr, nullptr, nullptr), S_OK);
    Display::FRAME frame;
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    // The frame has the size of the source part and not of the back buffer, and its rows are
    // packed. The pixel loop below indexes with 16 and depends on this assertion.
    ASSERT_EQ(frame.Width, 16);
    ASSERT_EQ(frame.Height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(frame.Pixels[y * 16 + x] & 0xFFFFFF, x < 8 ? 0xFF0000u : 0x00FF00u) << x << ", " << y;
    // The destination rectangle is where the picture goes in the window.
    const RECT into{10, 20, 42, 36};
    // The destination is 32 x 16, twice the source, yet the frame stays 16 wide: scaling is left
    // to the rectangle stored with it. Only sizes and positions are checked from here on, not the
    // colours.
    ASSERT_EQ(device9_->Present(&part, &into, nullptr, nullptr), S_OK);
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    EXPECT_EQ(frame.Width, 16);
    EXPECT_EQ(frame.Dest.left, 10);
    EXPECT_EQ(frame.Dest.top, 20);
    EXPECT_EQ(frame.Dest.right, 42);
    EXPECT_EQ(frame.Dest.bottom, 36);
    // Without a source rectangle the whole 64 x 32 back buffer is presented.
    ASSERT_EQ(device9_->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    ASSERT_TRUE(Display::ReadLastPresentedFrame(&frame));
    EXPECT_EQ(frame.Width, 64);
    EXPECT_EQ(frame.Height, 32);
}

// ---- Draws ----

// A vertex of FVF XYZRHW | DIFFUSE.
struct Screen9 {
    // Positions are already in target pixels and skip the transforms, with Rhw at 1. Order and
    // types must follow the vertex format: four floats, then the colour at byte 16. The size of 20
    // bytes is used as the stride.
    float X, Y, Z, Rhw;
    std::uint32_t Colour;
};
// The sum of 0x004 for XYZRHW and 0x040 for DIFFUSE; it has to change together with Screen9.
constexpr DWORD ScreenFvf = 0x44;

// Sets up a known starting point for draws, so each test sets only the states it is about. Draw
// sends vertices from memory and Drawn reads the target; tests with buffers, lines or points call
// the device directly and still read through Drawn.
class GlDraw9 : public GlExecutor9 {
protected:
    void SetUp() override {
        GlExecutor9::SetUp();
        // Besides a skip this catches a failed device creation, after which the base set-up has
        // returned with a null device.
        if (IsSkipped() || device9_ == nullptr) return;
        target_ = Target(16, 16);
        ASSERT_EQ(device9_->SetRenderTarget(0, target_), S_OK);
        ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
        // The diffuse colour alone, no lighting, no culling, no depth.
        State(States9::Lighting, FALSE);
        State(States9::CullMode, States9::CullNone);
        State(States9::ZEnable, 0);
        // Selecting the first argument, here the diffuse colour, passes the vertex colour and
        // alpha through unchanged, so no texture has to be bound.
        ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorOp, States9::OpSelectArg1), S_OK);
        ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorArg1, States9::ArgDiffuse), S_OK);
        ASSERT_EQ(device9_->SetTextureStageState(0, States9::AlphaOp, States9::OpSelectArg1), S_OK);
        ASSERT_EQ(device9_->SetTextureStageState(0, States9::AlphaArg1, States9::ArgDiffuse), S_OK);
        device9_->SetFVF(ScreenFvf);
        ASSERT_EQ(device9_->BeginScene(), S_OK);
    }
    // The scene opened in SetUp is closed while the device still exists; the base then releases
    // it.
    void TearDown() override {
        if (device9_ != nullptr) device9_->EndScene();
        GlExecutor9::TearDown();
    }
    // Takes plain numbers, so tests can also set states by their number. A failed assertion ends
    // only this helper, not the test that called it.
    void State(DWORD state, DWORD value) {
        ASSERT_EQ(device9_->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value), S_OK);
    }
    // A quad of two triangles covering the pixels x1..x2-1, y1..y2-1 with the -0.5 convention.
    static std::vector<Screen9> Quad(float x1, float y1, float x2, float y2, std::uint32_t colour,
                                     float z = 0) {
        // Direct3D 9 puts pixel centres on whole coordinates, so moving by half a pixel lays the
        // edges between centres: 3 to 11 becomes 2.5 to 10.5 and covers the centres 3 to 10.
        x1 -= 0.5f, y1 -= 0.5f, x2 -= 0.5f, y2 -= 0.5f;
        // Both triangles run clockwise on screen and share the diagonal from the top right to the
        // bottom left.
        return {{x1, y1, z, 1, colour}, {x2, y1, z, 1, colour}, {x1, y2, z, 1, colour},
                {x2, y1, z, 1, colour}, {x2, y2, z, 1, colour}, {x1, y2, z, 1, colour}};
    }
    void Draw(const std::vector<Screen9>& vertices, D3DPRIMITIVETYPE type = D3DPT_TRIANGLELIST) {
        // A list uses three vertices per triangle; fans and strips add one triangle per vertex
        // after the first two. Line and point draws do not fit either count and therefore do not
        // go through here.
        const UINT primitives = type == D3DPT_TRIANGLELIST ? static_cast<UINT>(vertices.size() / 3)
                                                           : static_cast<UINT>(vertices.size() - 2);
        ASSERT_EQ(device9_->DrawPrimitiveUP(type, primitives, vertices.data(), sizeof(Screen9)), S_OK);
    }
    // Buffers of the managed or default pool holding the vertices or 16-bit indices.
    IDirect3DVertexBuffer9* VertexBuffer(const std::vector<Screen9>& vertices, D3DPOOL pool) {
        const UINT bytes = static_cast<UINT>(vertices.size() * sizeof(Screen9));
        IDirect3DVertexBuffer9* buffer = nullptr;
        EXPECT_EQ(device9_->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, pool, &buffer, nullptr), S_OK);
        void* data = nullptr;
        // After a failed lock there is nothing to fill, but the buffer is still kept so that
        // TearDown releases it.
        if (buffer == nullptr || buffer->Lock(0, 0, &data, 0) != S_OK) return Keep9(buffer);
        std::memcpy(data, vertices.data(), bytes);
        EXPECT_EQ(buffer->Unlock(), S_OK);
        return Keep9(buffer);
    }
    IDirect3DIndexBuffer9* IndexBuffer(const std::vector<std::uint16_t>& indices) {
        const UINT bytes = static_cast<UINT>(indices.size() * 2);
        IDirect3DIndexBuffer9* buffer = nullptr;
        EXPECT_EQ(device9_->CreateIndexBuffer(bytes, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                              &buffer, nullptr),
                  S_OK);
        void* data = nullptr;
        if (buffer == nullptr || buffer->Lock(0, 0, &data, 0) != S_OK) return Keep9(buffer);
        std::memcpy(data, indices.data(), bytes);
        EXPECT_EQ(buffer->Unlock(), S_OK);
        return Keep9(buffer);
    }
    // Expects an open scene and leaves one open: it is closed for the read-back and opened again,
    // so that a test can go on drawing and the EndScene in TearDown has its match. The result has
    // 256 entries, with pixel (x, y) at y * 16 + x.
    std::vector<std::uint32_t> Drawn() {
        device9_->EndScene();
        std::vector<std::uint32_t> pixels = Pixels(target_);
        device9_->BeginScene();
        return pixels;
    }

    // Also among the kept objects, which own the reference, so it is not released separately.
    IDirect3DSurface9* target_ = nullptr;
};

TEST_F(GlDraw9, AScreenQuadWithTheHalfPixelConventionCoversItsPixelsExactly) {
    Draw(Quad(3, 2, 11, 7, 0xFFFF8000));
    const std::vector<std::uint32_t> pixels = Drawn();
    ASSERT_EQ(pixels.size(), 256u);
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x)
            EXPECT_EQ(pixels[y * 16 + x], x >= 3 && x < 11 && y >= 2 && y < 7 ? 0xFFFF8000u : 0xFF000000u)
                << x << ", " << y;
}

TEST_F(GlDraw9, FlatShadingTakesTheFirstVertexAndFansAndIndexedBuffersCoverTheSameSquare) {
    State(States9::ShadeMode, States9::ShadeFlat);
    // The square (2, 2)-(10, 10) as a list of two triangles, each first vertex red.
    const std::vector<Screen9> list = {{1.5f, 1.5f, 0, 1, 0xFFFF0000}, {9.5f, 1.5f, 0, 1, 0xFF00FF00},
                                       {9.5f, 9.5f, 0, 1, 0xFF0000FF}, {1.5f, 9.5f, 0, 1, 0xFFFF0000},
                                       {1.5f, 1.5f, 0, 1, 0xFF00FF00}, {9.5f, 9.5f, 0, 1, 0xFF0000FF}};
    // The second triangle lists its corners so that its red vertex comes first, too. Green or blue
    // anywhere would mean that another vertex gave the colour, and a blend would mean that shading
    // was not flat.
    Draw(list);
    std::vector<std::uint32_t> pixels = Drawn();
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x)
            EXPECT_EQ(pixels[y * 16 + x], x >= 2 && x < 10 && y >= 2 && y < 10 ? 0xFFFF0000u : 0xFF000000u)
                << x << ", " << y;

    // The same square as a fan of one colour.
    ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
    // The first four corners of the list go round the square in order, as a fan needs: four
    // vertices make the triangles (0, 1, 2) and (0, 2, 3).
    std::vector<Screen9> fan = {list[0], list[1], list[2], list[3]};
    // With a single colour this part checks coverage only and does not depend on which vertex
    // colours a flat fan.
    for (Screen9& v : fan) v.Colour = 0xFF0000FF;
    Draw(fan, D3DPT_TRIANGLEFAN);
    pixels = Drawn();
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x)
            EXPECT_EQ(pixels[y * 16 + x], x >= 2 && x < 10 && y >= 2 && y < 10 ? 0xFF0000FFu : 0xFF000000u)
                << x << ", " << y;

    // The same square from buffers through indices: triangles (0, 1, 2) and (0, 2, 3), each first
    // vertex green.
    ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
    std::vector<Screen9> square = fan;
    // Only vertex 0 is green, the other three stay blue. Both indexed triangles begin with it, so
    // an all-green square shows that the first index of each triangle gives the flat colour.
    square[0].Colour = 0xFF00FF00;
    IDirect3DVertexBuffer9* vertices = VertexBuffer(square, D3DPOOL_MANAGED);
    IDirect3DIndexBuffer9* indices = IndexBuffer({0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(vertices != nullptr && indices != nullptr);
    ASSERT_EQ(device9_->SetStreamSource(0, vertices, 0, sizeof(Screen9)), S_OK);
    ASSERT_EQ(device9_->SetIndices(indices), S_OK);
    // The numbers are base vertex 0, lowest index 0, 4 vertices, first index 0 and 2 triangles.
    ASSERT_EQ(device9_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK);
    pixels = Drawn();
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x)
            EXPECT_EQ(pixels[y * 16 + x], x >= 2 && x < 10 && y >= 2 && y < 10 ? 0xFF00FF00u : 0xFF000000u)
                << x << ", " << y;
}

TEST_F(GlDraw9, BlendStatesCombineTheDrawnAndTheHeldColours) {
    // Held blue 0xFF0000FF, drawn 0x80FF4000 (alpha 128/255).
    const struct {
        DWORD Source, Dest, Op, Factor;
        // In the first row red is 255 * 128 / 255 = 128, green 64 * 128 / 255 = 32 and blue 255 *
        // 127 / 255 = 127. BOTHSRCALPHA sets both factors, so its destination entry of ZERO is
        // ignored; if it were used, blue would be 0 instead of 127.
        int Red, Green, Blue; // worked out by hand
    } cases[] = {
        {5, 6, 1, 0, 128, 32, 127},         // SRCALPHA, INVSRCALPHA, ADD: s a + d (1 - a)
        {2, 2, 1, 0, 255, 64, 255},         // ONE, ONE, ADD (saturates)
        {2, 2, 3, 0, 0, 0, 255},            // ONE, ONE, REVSUBTRACT: d - s
        {12, 1, 1, 0, 128, 32, 127},        // BOTHSRCALPHA: as SRCALPHA, INVSRCALPHA
        {14, 1, 1, 0xFF804020, 128, 16, 0}, // BLENDFACTOR (0.5, 0.25, 0.125), ZERO
        {9, 1, 1, 0, 0, 0, 0},              // DESTCOLOR, ZERO: s d
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Source) + " " + std::to_string(c.Dest) + " " + std::to_string(c.Op));
        // Each case needs the plain blue again, otherwise it would blend with the result of the
        // case before. The fill itself is not blended.
        ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF0000FF), S_OK);
        State(States9::AlphaBlendEnable, TRUE);
        State(States9::SrcBlend, c.Source);
        State(States9::DestBlend, c.Dest);
        State(States9::BlendOp, c.Op);
        State(States9::BlendFactor, c.Factor);
        Draw(Quad(0, 0, 4, 4, 0x80FF4000));
        // Pixel (1, 1) lies well inside the 4 x 4 quad, so edges do not matter.
        const std::uint32_t pixel = Drawn()[1 * 16 + 1];
        EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), c.Red, 1);
        EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), c.Green, 1);
        EXPECT_NEAR(static_cast<int>(pixel & 0xFF), c.Blue, 1);
    }
}

TEST_F(GlDraw9, ScissorCullColourMaskAndDepthKeepTheirPixels) {
    // Scissor (4, 4)-(8, 6) on a quad over the whole target.
    State(States9::ScissorTestEnable, TRUE);
    const RECT scissor{4, 4, 8, 6};
    ASSERT_EQ(device9_->SetScissorRect(&scissor), S_OK);
    Draw(Quad(0, 0, 16, 16, 0xFFFFFFFF));
    std::vector<std::uint32_t> pixels = Drawn();
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x)
            EXPECT_EQ(pixels[y * 16 + x], x >= 4 && x < 8 && y >= 4 && y < 6 ? 0xFFFFFFFFu : 0xFF000000u)
                << x << ", " << y;
    // Switched off again, as the states stay in force and the triangles and quads below reach
    // outside this rectangle.
    State(States9::ScissorTestEnable, FALSE);

    // Culling: on screen, (0,0) (8,0) (0,8) runs clockwise; CULL_CCW keeps it and CULL_CW drops it.
    const std::vector<Screen9> clockwise = {
        {-0.5f, -0.5f, 0, 1, 0xFFFF0000}, {7.5f, -0.5f, 0, 1, 0xFFFF0000}, {-0.5f, 7.5f, 0, 1, 0xFFFF0000}};
    // Swapping the last two corners reverses the direction but covers the same pixels, so only
    // culling can make a difference.
    const std::vector<Screen9> counter = {clockwise[0], clockwise[2], clockwise[1]};
    // The values are 3 for CULL_CCW, 2 for CULL_CW and 1 for no culling. The last row draws the
    // counter-clockwise triangle that 3 drops, to show that 1 keeps it.
    const struct {
        DWORD Cull;
        const std::vector<Screen9>* Triangle;
        bool Drawn;
    } culls[] = {{3, &clockwise, true},
                 {2, &clockwise, false},
                 {3, &counter, false},
                 {2, &counter, true},
                 {1, &counter, true}};
    for (const auto& c : culls) {
        ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
        State(States9::CullMode, c.Cull);
        Draw(*c.Triangle);
        EXPECT_EQ(Drawn()[1 * 16 + 1], c.Drawn ? 0xFFFF0000u : 0xFF000000u) << c.Cull;
    }
    State(States9::CullMode, States9::CullNone);

    // Colour writes of green and alpha only.
    ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0x00000000), S_OK);
    // Bit 2 is green and bit 8 alpha. On a target cleared to zero, 0x80FF4020 leaves its alpha
    // 0x80 and green 0x40, so red and blue must still be 0.
    State(States9::ColorWriteEnable, 2 | 8);
    Draw(Quad(0, 0, 4, 4, 0x80FF4020));
    EXPECT_EQ(Drawn()[0], 0x80004000u);
    // All four channels are written again; otherwise the red quad of the depth part would leave no
    // red.
    State(States9::ColorWriteEnable, 15);

    // Depth: the nearer quad stays whichever comes second.
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device9_->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                                  nullptr),
              S_OK);
    Keep9(depth);
    // The surface matches the target in size and sample count. It holds nothing defined until the
    // clear below sets its depth to 1, which both quads are nearer than.
    ASSERT_EQ(device9_->SetDepthStencilSurface(depth), S_OK);
    ASSERT_EQ(device9_->Clear(0, nullptr, 1 | 2, 0xFF000000, 1.0f, 0), S_OK); // TARGET | ZBUFFER
    State(States9::ZEnable, 1);
    State(States9::ZWriteEnable, TRUE);
    State(States9::ZFunc, States9::CmpLess);
    Draw(Quad(0, 0, 8, 8, 0xFF00FF00, 0.25f));
    Draw(Quad(4, 4, 12, 12, 0xFFFF0000, 0.5f));
    pixels = Drawn();
    // Pixel (5, 5) lies in both quads and keeps green, since 0.5 is not less than the stored 0.25.
    // Pixel (10, 10) lies only in the red quad, which passes against the cleared 1.0, and (1, 1)
    // only in the green one.
    EXPECT_EQ(pixels[5 * 16 + 5], 0xFF00FF00u);
    EXPECT_EQ(pixels[10 * 16 + 10], 0xFFFF0000u);
    EXPECT_EQ(pixels[1 * 16 + 1], 0xFF00FF00u);
}

TEST_F(GlDraw9, AlphaTestDropsPixelsThatFailTheReference) {
    State(States9::AlphaTestEnable, TRUE);
    State(States9::AlphaRef, 0x80);
    State(States9::AlphaFunc, States9::CmpGreater);
    // An alpha equal to the reference fails GREATER, while 0x81 is the smallest that passes. The
    // quads lie side by side, so each is read at a pixel of its own. Blending is off, so the
    // passing alpha is stored as it is.
    Draw(Quad(0, 0, 4, 4, 0x80FFFFFF));
    Draw(Quad(4, 0, 8, 4, 0x81FFFFFF));
    const std::vector<std::uint32_t> pixels = Drawn();
    EXPECT_EQ(pixels[1 * 16 + 1], 0xFF000000u);
    EXPECT_EQ(pixels[1 * 16 + 5], 0x81FFFFFFu);
}

TEST_F(GlDraw9, ScreenQuadsCoverThePixelsOfTheSameDirect3D11Quads) {
    ID3D11Texture2D* texture11 = Texture(16, 16, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_RENDER_TARGET);
    ID3D11RenderTargetView* view = TargetView(texture11);
    Begin2D(view, 16, 16);
    context_->VSSetShader(VertexShader(ShaderFamily::StandardVS, 0), nullptr, 0);
    context_->PSSetShader(PixelShader(ShaderFamily::NoTexturePS, 0), nullptr, 0);
    // Whole coordinates, fractions, edges exactly on pixel centres, and a quad partly outside the
    // target. With edges on the centres 0.5 and 1.5 the fill rule decides: a centre on the left or
    // top edge is in, one on the right or bottom edge is out, which leaves one pixel.
    const float quads[][4] = {{3, 2, 11, 7},
                              {2.3f, 1.6f, 9.7f, 6.2f},
                              {0.5f, 0.5f, 1.5f, 1.5f},
                              {4.49f, 3.51f, 12.5f, 14.5f},
                              {-3, -2, 5.25f, 4.75f}};
    for (const auto& q : quads) {
        SCOPED_TRACE(std::to_string(q[0]) + ", " + std::to_string(q[1]) + " - " + std::to_string(q[2]) +
                     ", " + std::to_string(q[3]));
        const float black[4] = {0, 0, 0, 1};
        context_->ClearRenderTargetView(view, black);
        // The full name is needed because the Quad of this fixture hides the base's one. Both get
        // the same numbers, and only the Direct3D 9 version moves them by half a pixel, to make up
        // for the different places of the pixel centres.
        DrawVertices(0, D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST,
                     GlTest::GlDeviceTest::Quad(q[0], q[1], q[2], q[3], 0xFFFFFFFF));
        // Rows of 64 bytes, 16 pixels of 4 bytes, and 16 rows give the 1024 bytes asserted below.
        const std::vector<std::uint8_t> drawn11 = ReadBack(texture11, 64, 16);
        ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
        Draw(Quad(q[0], q[1], q[2], q[3], 0xFFFFFFFF));
        const std::vector<std::uint32_t> drawn9 = Drawn();
        ASSERT_EQ(drawn11.size(), 1024u);
        ASSERT_EQ(drawn9.size(), 256u);
        int covered = 0;
        for (UINT i = 0; i < 256; ++i) {
            // Both sides look at the blue byte, which is the first byte in memory and the low one
            // of the 32-bit value. White on black makes one channel enough to tell whether a pixel
            // was covered.
            const bool by11 = drawn11[i * 4] != 0, by9 = (drawn9[i] & 0xFF) != 0;
            covered += by9;
            EXPECT_EQ(by9, by11) << i % 16 << ", " << i / 16;
        }
        // Two empty pictures would agree as well, so at least one pixel has to be covered.
        EXPECT_GT(covered, 0);
    }
}

// A vertex of FVF XYZRHW | DIFFUSE | TEX1.
struct Textured9 {
    // Extends Screen9 by one pair of texture coordinates, for the vertex format 0x144, which is
    // 0x44 plus 0x100 for TEX1. The stride becomes 28 bytes.
    float X, Y, Z, Rhw;
    std::uint32_t Colour;
    float U, V;
};

TEST_F(GlDraw9, TexturesAreSampledWithTheFilterAndAddressOfTheirSamplerStates) {
    // A 2 x 2 texture: red, green / blue, white; stage 0 modulates it with white diffuse.
    IDirect3DTexture9* texture = Texture9(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
    const std::uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (int y = 0; y < 2; ++y)
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, &texels[y * 2], 8);
    ASSERT_EQ(texture->UnlockRect(0), S_OK);
    ASSERT_EQ(device9_->SetTexture(0, texture), S_OK);
    ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorOp, States9::OpModulate), S_OK);
    ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorArg1, States9::ArgTexture), S_OK);
    ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorArg2, States9::ArgDiffuse), S_OK);
    ASSERT_EQ(device9_->SetFVF(0x144), S_OK);
    // An 8 x 8 quad at (0, 0) with coordinates 0..extent: each texel covers 4 / extent pixels.
    const auto draw = [&](float extent) {
        const float e = 7.5f;
        const Textured9 quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                   {e, -0.5f, 0, 1, 0xFFFFFFFF, extent, 0},
                                   {-0.5f, e, 0, 1, 0xFFFFFFFF, 0, extent},
                                   {e, e, 0, 1, 0xFFFFFFFF, extent, extent}};
        ASSERT_EQ(device9_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Textured9)), S_OK);
    };
    // Point sampling: each texel covers a 4 x 4 block.
    draw(1.0f);
    std::vector<std::uint32_t> pixels = Drawn();
    // The samplers still have their defaults here, which sample the nearest texel. Pixel 5 samples
    // at 5.5 / 8 = 0.69 and takes texel 1, the same as 5 / 4.
    for (UINT y = 0; y < 8; ++y)
        for (UINT x = 0; x < 8; ++x)
            EXPECT_EQ(pixels[y * 16 + x], texels[(y / 4) * 2 + x / 4]) << x << ", " << y;
    // Wrapping repeats the texture every 4 pixels; clamping stretches its last texels.
    const struct {
        // 1 is WRAP and 3 is CLAMP. CLAMP has to come last, because it stays set for the linear
        // part below, whose edge pixels depend on it.
        DWORD Address;
        bool Repeats;
    } addresses[] = {{1, true}, {3, false}};
    for (const auto& a : addresses) {
        ASSERT_EQ(device9_->SetSamplerState(0, States9::AddressU, a.Address), S_OK);
        ASSERT_EQ(device9_->SetSamplerState(0, States9::AddressV, a.Address), S_OK);
        draw(2.0f);
        pixels = Drawn();
        for (UINT y = 0; y < 8; ++y)
            for (UINT x = 0; x < 8; ++x) {
                // At an extent of 2 a texel covers 2 pixels. Pixel 4 samples at 4.5 / 8 * 2 =
                // 1.125: wrapped that is 0.125, texel 0, and clamped it is texel 1.
                const UINT tx = a.Repeats ? (x / 2) % 2 : std::min(x / 2, 1u);
                const UINT ty = a.Repeats ? (y / 2) % 2 : std::min(y / 2, 1u);
                EXPECT_EQ(pixels[y * 16 + x], texels[ty * 2 + tx]) << a.Address << ": " << x << ", " << y;
            }
    }
    // Linear filtering between red and green along the top row: pixel x samples at (x + 0.5) / 8 of
    // the width, texel centres at 1/4 and 3/4; clamped at the edges.
    ASSERT_EQ(device9_->SetSamplerState(0, States9::MagFilter, 2), S_OK);
    ASSERT_EQ(device9_->SetSamplerState(0, States9::MinFilter, 2), S_OK);
    draw(1.0f);
    pixels = Drawn();
    for (UINT x = 0; x < 8; ++x) {
        const double u = (x + 0.5) / 8.0;
        // The share of green between the two texel centres. Pixel 2 samples at 0.3125, so t is
        // 0.125: red 223 and green 32. Pixels 0 and 1 lie before the first centre and stay pure
        // red.
        const double t = std::clamp((u - 0.25) / 0.5, 0.0, 1.0); // towards green
        const std::uint32_t pixel = pixels[x];
        // Row 0 samples at v = 1/16, above the first texel row's centre: that row alone.
        EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), std::lround(255 * (1 - t)), 1) << x;
        EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), std::lround(255 * t), 1) << x;
    }
}

TEST_F(GlDraw9, DeclarationsStreamOffsetsBaseVerticesAndIndicesPickTheirVertices) {
    // Each element gives stream, offset, type, method, usage and usage index. The colour follows
    // the four floats, hence offset 16, and the entry with stream 0xFF ends the list. This
    // describes the same layout as Screen9.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, 3, 0, 9, 0},   // FLOAT4 POSITIONT
                                          {0, 16, 4, 0, 10, 0}, // D3DCOLOR COLOR0
                                          {0xFF, 0, 17, 0, 0, 0}};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device9_->CreateVertexDeclaration(elements, &declaration), S_OK);
    Keep9(declaration);
    ASSERT_EQ(device9_->SetVertexDeclaration(declaration), S_OK);
    // Two vertices that no draw may take, then the square (2, 2)-(6, 6).
    const std::vector<Screen9> vertices = {{0, 0, 0, 1, 0xFFFF0000},       {15, 15, 0, 1, 0xFFFF0000},
                                           {1.5f, 1.5f, 0, 1, 0xFF00FF00}, {5.5f, 1.5f, 0, 1, 0xFF00FF00},
                                           {1.5f, 5.5f, 0, 1, 0xFF00FF00}, {5.5f, 5.5f, 0, 1, 0xFF00FF00}};
    // Checks the square and then blackens the target, so that the next draw cannot pass on pixels
    // left by this one.
    const auto expectSquare = [&](const char* what) {
        const std::vector<std::uint32_t> pixels = Drawn();
        for (UINT y = 0; y < 16; ++y)
            for (UINT x = 0; x < 16; ++x)
                EXPECT_EQ(pixels[y * 16 + x], x >= 2 && x < 6 && y >= 2 && y < 6 ? 0xFF00FF00u : 0xFF000000u)
                    << what << ": " << x << ", " << y;
        ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
    };
    // From memory with 32-bit indices of the vertices 2 to 5.
    const std::uint32_t wide[6] = {2, 3, 4, 3, 5, 4};
    // The lowest index is 2 and the range holds 4 vertices, so the two red vertices at the front
    // lie outside what the draw may read.
    ASSERT_EQ(device9_->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 4, 2, wide, D3DFMT_INDEX32,
                                               vertices.data(), sizeof(Screen9)),
              S_OK);
    expectSquare("memory");
    // From buffers: the stream starts one vertex in and the base vertex adds one more.
    IDirect3DVertexBuffer9* buffer = VertexBuffer(vertices, D3DPOOL_DEFAULT);
    IDirect3DIndexBuffer9* indices =
        IndexBuffer({0, 1, 2, 1, 3, 2, 4, 0}); // 4: past the end with these offsets
    ASSERT_TRUE(buffer != nullptr && indices != nullptr);
    // Index 0 reaches vertex 2 of the buffer: one step from the stream offset of 20 bytes and one
    // from the base vertex 1. Losing either would bring in a red vertex and move the shape.
    ASSERT_EQ(device9_->SetStreamSource(0, buffer, sizeof(Screen9), sizeof(Screen9)), S_OK);
    ASSERT_EQ(device9_->SetIndices(indices), S_OK);
    ASSERT_EQ(device9_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), S_OK);
    expectSquare("buffers");
    // Colours from a second stream of stride 0: every vertex takes its first element.
    const D3DVERTEXELEMENT9 split[] = {{0, 0, 3, 0, 9, 0}, {1, 0, 4, 0, 10, 0}, {0xFF, 0, 17, 0, 0, 0}};
    IDirect3DVertexDeclaration9* splitDeclaration = nullptr;
    ASSERT_EQ(device9_->CreateVertexDeclaration(split, &splitDeclaration), S_OK);
    Keep9(splitDeclaration);
    ASSERT_EQ(device9_->SetVertexDeclaration(splitDeclaration), S_OK);
    IDirect3DVertexBuffer9* colours = VertexBuffer({{0, 0, 0, 0, 0xFF00FF00}}, D3DPOOL_MANAGED);
    // The offset of 16 skips the four floats, and the four bytes of the colour end exactly at the
    // buffer's 20 bytes. With a stride of 0 the address does not move on from there.
    ASSERT_EQ(device9_->SetStreamSource(1, colours, 16, 0), S_OK); // the colour of that one vertex
    ASSERT_EQ(device9_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2), S_OK);
    expectSquare("a constant stream");
    // The second stream is taken away and the declaration of a single stream set again, so the
    // last draw differs from the earlier good one only in its first index.
    ASSERT_EQ(device9_->SetStreamSource(1, nullptr, 0, 0), S_OK);
    ASSERT_EQ(device9_->SetVertexDeclaration(declaration), S_OK);

    // A draw whose indices reach past the vertex buffer draws nothing.
    ASSERT_EQ(device9_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 1, 0, 4, 2, 2), S_OK);
    // Starting at index 2, the triangles are (2, 1, 3) and (2, 4, 0). Index 4 plus the two offsets
    // is vertex 6, while the buffer ends at 5. The call still returns S_OK, and the first
    // triangle, which lies within the buffer, must not appear either.
    const std::vector<std::uint32_t> pixels = Drawn();
    EXPECT_TRUE(std::all_of(pixels.begin(), pixels.end(), [](std::uint32_t p) { return p == 0xFF000000u; }));
}

TEST_F(GlDraw9, StencilMarksAndTwoSidedStencilKeepTheirPixels) {
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device9_->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth,
                                                  nullptr),
              S_OK);
    Keep9(depth);
    ASSERT_EQ(device9_->SetDepthStencilSurface(depth), S_OK);
    // Clears only the stencil, to 0, so that a mark of 1 can come from the first quad alone.
    ASSERT_EQ(device9_->Clear(0, nullptr, 4, 0, 1.0f, 0), S_OK); // STENCIL
    // Marks 1 under (0, 0)-(8, 8) without colour, then draws white where the mark is.
    State(States9::StencilEnable, TRUE);
    State(States9::StencilFunc, States9::CmpAlways);
    State(States9::StencilPass, 3); // REPLACE
    // The same reference serves both quads: the first writes it and the second compares with it.
    State(States9::StencilRef, 1);
    State(States9::ColorWriteEnable, 0);
    // Leaves its mark in the stencil only. Depth testing is off since the set-up, so each covered
    // pixel that passes the stencil function takes the pass operation.
    Draw(Quad(0, 0, 8, 8, 0xFFFFFFFF));
    State(States9::ColorWriteEnable, 15);
    State(States9::StencilFunc, States9::CmpEqual);
    State(States9::StencilPass, 1); // KEEP
    // Covers the whole target, but only the 64 marked pixels equal the reference. KEEP leaves the
    // marks in place for the two-sided part below.
    Draw(Quad(0, 0, 16, 16, 0xFFFFFFFF));
    std::vector<std::uint32_t> pixels = Drawn();
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x)
            EXPECT_EQ(pixels[y * 16 + x], x < 8 && y < 8 ? 0xFFFFFFFFu : 0xFF000000u) << x << ", " << y;

    // Two-sided: counter-clockwise triangles take the CCW function (NEVER), clockwise ones EQUAL.
    ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
    State(185, TRUE);              // TWOSIDEDSTENCILMODE
    // Clockwise triangles go on using EQUAL with the reference 1 from above. The fill of the
    // target does not touch the stencil, so the marks under (0, 0)-(8, 8) still let them through.
    State(189, States9::CmpNever); // CCW_STENCILFUNC
    const std::vector<Screen9> clockwise = {
        {-0.5f, -0.5f, 0, 1, 0xFFFF0000}, {7.5f, -0.5f, 0, 1, 0xFFFF0000}, {-0.5f, 7.5f, 0, 1, 0xFFFF0000}};
    Draw(clockwise);
    EXPECT_EQ(Drawn()[1 * 16 + 1], 0xFFFF0000u);
    ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
    // The same pixels in the other direction. Culling is off since the set-up, so only the stencil
    // function for this side can keep them dark.
    Draw({clockwise[0], clockwise[2], clockwise[1]});
    EXPECT_EQ(Drawn()[1 * 16 + 1], 0xFF000000u);
}

TEST_F(GlDraw9, LinesAndPointsOfTheirSizeLightThePixelsOfTheirCentres) {
    // A line from the centre of (1, 2) to that of (6, 2) lights 1..5 (the last pixel stays dark); a
    // point at the centre of (3, 5) lights that pixel alone.
    const std::vector<Screen9> line = {{1, 2, 0, 1, 0xFFFFFFFF}, {6, 2, 0, 1, 0xFFFFFFFF}};
    // The ends are given as whole numbers, which are pixel centres in Direct3D 9, so there is no
    // half-pixel shift here. The line runs from 1 to 6 and lights five pixels, as it leaves out
    // its end point.
    ASSERT_EQ(device9_->DrawPrimitiveUP(D3DPT_LINELIST, 1, line.data(), sizeof(Screen9)), S_OK);
    const Screen9 point{3, 5, 0, 1, 0xFFFFFFFF};
    ASSERT_EQ(device9_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &point, sizeof(Screen9)), S_OK);
    const std::vector<std::uint32_t> pixels = Drawn();
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x) {
            const bool lit = (y == 2 && x >= 1 && x < 6) || (x == 3 && y == 5);
            EXPECT_EQ(pixels[y * 16 + x], lit ? 0xFFFFFFFFu : 0xFF000000u) << x << ", " << y;
        }

    // POINTSIZE 3: the square of side 3 around the centre of (10, 10) holds the centres of 9..11.
    ASSERT_EQ(device9_->ColorFill(target_, nullptr, 0xFF000000), S_OK);
    // Render states are 32-bit integers, so a float size is passed as its bit pattern and not
    // converted to the number 3.
    State(States9::PointSize, States9::FloatBits(3.0f));
    const Screen9 large{10, 10, 0, 1, 0xFFFFFFFF};
    ASSERT_EQ(device9_->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &large, sizeof(Screen9)), S_OK);
    const std::vector<std::uint32_t> square = Drawn();
    for (UINT y = 0; y < 16; ++y)
        for (UINT x = 0; x < 16; ++x) {
            // The square reaches 1.5 to each side, from 8.5 to 11.5, and so holds the centres 9,
            // 10 and 11 in both directions.
            const bool lit = x >= 9 && x <= 11 && y >= 9 && y <= 11;
            EXPECT_EQ(square[y * 16 + x], lit ? 0xFFFFFFFFu : 0xFF000000u) << x << ", " << y;
        }
}

TEST_F(GlDraw9, BlockCompressedTexturesDrawTheirDecodedColoursEitherWay) {
    // One DXT1 block: red and blue end points (red first: four colours), the top row indices 0..3,
    // the other rows index 0.
    const std::uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00};
    // The third and fourth colours lie one third and two thirds of the way from red to blue: 255 *
    // 2 / 3 = 170 and 255 / 3 = 85.
    const int expected[4][3] = {{255, 0, 0}, {0, 0, 255}, {170, 0, 85}, {85, 0, 170}};
    for (bool software : {false, true}) {
        SCOPED_TRACE(software ? "decoded by the executor" : "decoded by the context");
        // Set before the texture is made, so that creation, upload and draw all take the chosen
        // way. Both ways must give the same expected colours.
        Gl::Testing::DecodeBlocksInSoftware(software);
        IDirect3DTexture9* texture = Texture9(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
        std::memcpy(locked.pBits, block, sizeof block);
        ASSERT_EQ(texture->UnlockRect(0), S_OK);
        ASSERT_EQ(device9_->SetTexture(0, texture), S_OK);
        ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorOp, States9::OpSelectArg1), S_OK);
        ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorArg1, States9::ArgTexture), S_OK);
        ASSERT_EQ(device9_->SetFVF(0x144), S_OK);
        // A 4 x 4 quad over the whole texture puts each texel on one pixel, so the block can be
        // read directly from the target.
        const Textured9 quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, 0, 0},
                                   {3.5f, -0.5f, 0, 1, 0xFFFFFFFF, 1, 0},
                                   {-0.5f, 3.5f, 0, 1, 0xFFFFFFFF, 0, 1},
                                   {3.5f, 3.5f, 0, 1, 0xFFFFFFFF, 1, 1}};
        ASSERT_EQ(device9_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Textured9)), S_OK);
        const std::vector<std::uint32_t> pixels = Drawn();
        for (int x = 0; x < 4; ++x) {
            // A difference of 2 leaves room for decoders that round the thirds differently.
            EXPECT_NEAR(static_cast<int>((pixels[x] >> 16) & 0xFF), expected[x][0], 2) << x;
            EXPECT_NEAR(static_cast<int>((pixels[x] >> 8) & 0xFF), expected[x][1], 2) << x;
            EXPECT_NEAR(static_cast<int>(pixels[x] & 0xFF), expected[x][2], 2) << x;
            // The second row uses index 0 alone, an end point of pure red, so it is compared
            // exactly.
            EXPECT_EQ(pixels[16 + x], 0xFFFF0000u) << x;
        }
        ASSERT_EQ(device9_->SetTexture(0, nullptr), S_OK);
    }
    // The switch is not part of the device and would stay on for later tests in the same process.
    Gl::Testing::DecodeBlocksInSoftware(false);
}

TEST_F(GlDraw9, CubeAndVolumeTexturesAreSampledByDirectionAndDepth) {
    // Vertices with three texture coordinates (FVF XYZRHW | DIFFUSE | TEX1 | TEXCOORDSIZE3(0)).
    struct Vertex3 {
        float X, Y, Z, Rhw;
        std::uint32_t Colour;
        float U, V, W;
    };
    // All four corners carry the same coordinates, so the whole quad samples a single point of the
    // texture and any pixel in it can be read.
    const auto draw = [&](float u, float v, float w) {
        const Vertex3 quad[4] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF, u, v, w},
                                 {3.5f, -0.5f, 0, 1, 0xFFFFFFFF, u, v, w},
                                 {-0.5f, 3.5f, 0, 1, 0xFFFFFFFF, u, v, w},
                                 {3.5f, 3.5f, 0, 1, 0xFFFFFFFF, u, v, w}};
        ASSERT_EQ(device9_->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex3)), S_OK);
    };
    // 0x144 with 0x10000 added, which makes the first texture coordinate three floats wide; it has
    // to match Vertex3.
    ASSERT_EQ(device9_->SetFVF(0x10144), S_OK);
    ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorOp, States9::OpSelectArg1), S_OK);
    ASSERT_EQ(device9_->SetTextureStageState(0, States9::ColorArg1, States9::ArgTexture), S_OK);

    // A cube of one texel per face, face f holding 0xFF000000 | f * 0x101010 + 0x100000.
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device9_->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    Keep9(cube);
    // Face 0 gives 0xFF100000 and face 5 0xFF605050. Each face differs from the others and from
    // the black target, and red differs from green and blue, so swapped channels show as well.
    const auto faceColour = [](UINT face) { return 0xFF000000u | (face * 0x101010u + 0x100000u); };
    for (UINT face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), S_OK);
        const std::uint32_t colour = faceColour(face);
        std::memcpy(locked.pBits, &colour, 4);
        ASSERT_EQ(cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0), S_OK);
    }
    ASSERT_EQ(device9_->SetTexture(0, cube), S_OK);
    // +X, -X, +Y, -Y, +Z, -Z.
    const float directions[6][3] = {{1, 0.1f, 0.2f},  {-1, 0.1f, 0.2f}, {0.1f, 1, 0.2f},
                                    {0.1f, -1, 0.2f}, {0.1f, 0.2f, 1},  {0.1f, 0.2f, -1}};
    // The component of largest size picks the face and its sign the side. The small other
    // components keep the direction away from the edges between faces. Each draw covers the one
    // before, so no fill is needed in between.
    for (UINT face = 0; face < 6; ++face) {
        draw(directions[face][0], directions[face][1], directions[face][2]);
        EXPECT_EQ(Drawn()[1 * 16 + 1], faceColour(face)) << face;
    }

    // A volume of 1 x 1 x 2 texels of L8: 40 in the front slice, 200 in the back one.
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device9_->CreateVolumeTexture(1, 1, 2, 1, 0, D3DFMT_L8, D3DPOOL_MANAGED, &volume, nullptr),
              S_OK);
    Keep9(volume);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), S_OK);
    static_cast<std::uint8_t*>(box.pBits)[0] = 40;
    // The second slice starts one slice pitch further on, which may be more than the single byte a
    // slice holds.
    static_cast<std::uint8_t*>(box.pBits)[box.SlicePitch] = 200;
    ASSERT_EQ(volume->UnlockBox(0), S_OK);
    ASSERT_EQ(device9_->SetTexture(0, volume), S_OK);
    // 0.25 and 0.75 are the centres of the two slices, so each draw takes one slice's value
    // without a mix. L8 spreads its value over the three colours with full alpha: 40 becomes
    // 0xFF282828.
    for (const auto& [w, level] : {std::pair{0.25f, 40u}, std::pair{0.75f, 200u}}) {
        draw(0.5f, 0.5f, w);
        EXPECT_EQ(Drawn()[1 * 16 + 1], 0xFF000000u | level * 0x010101u) << w;
    }
    ASSERT_EQ(device9_->SetTexture(0, nullptr), S_OK);
}

} // namespace
} // namespace GlTest
