// The Direct3D 9 transfer pools and graph textures on the recording device, with an injected clock:
// lending by key, the limit of identical loans, eviction, trimming, the bounded wait, and the objects
// and formats of graph textures.
#include "D3D9BackEndTestSupport.h"

#include "VaHandle.h"
#include "VaImage.h"
#include "Windows/VaSystemWin.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using namespace VaVor;
using namespace D3D9Test;
namespace D3DTesting = Win32::D3D::Testing;
using Win32::D3DFMT_A8R8G8B8;
using Win32::D3DFMT_X8R8G8B8;

namespace {

// Graph-handle records that only this file's tests make: their images belong to the test.
int NoGraphRecordWork(RESHANDLE_HEADER*) {
    // The callbacks do nothing because the image a record points at is a member of the fixture, so
    // deleting a handle must not release it.
    return 0;
}

// Fixture holding one image at a time, with its pieces, slots, source pixels and graph handle. An
// upload test calls MakeImage, adjusts the description, creates the textures, then calls MakeGraph
// and MakeSource before uploading. Creation reads the description, so changes to it after that
// step come too late.
class VaGraphicsD3D9Textures : public D3D9DeviceFixture {
protected:
    // The order matters: the pieces' objects go while the device still exists, then the handle,
    // then its kind, and the base fixture comes last.
    void TearDown() override {
        TearDownObjects();
        if (handle_ >= 0) {
            // The record is detached from the image first, so that deleting the handle leaves no
            // path to fixture memory.
            LookupGraph(handle_, 1)->Image = nullptr;
            DeleteResHandle(handle_);
        }
        // The kind is unregistered only when MakeGraph's own registration succeeded, so a test
        // without a graph leaves the handle tables alone.
        if (registered_) UnregisterResKind(RESHANDLE_KIND_GRAPH);
        D3D9DeviceFixture::TearDown();
    }
    static int CountOf(const std::vector<std::string>& methods, const std::string& name) {
        return static_cast<int>(std::count(methods.begin(), methods.end(), name));
    }

    // A hardware image of one row of square pieces of `edge` texels, `used` of them in use, in the
    // format of TexFormatId 1 (A8R8G8B8).
    GRAPHTEX& MakeImage(int pieces, int edge, int used, bool renderTarget = false, bool managed = false) {
        // Starting from an empty image drops the flags of an earlier one, such as cube map or
        // format override. The slots below are overwritten without releasing anything, so a test
        // that created objects must call TearDownObjects before making another image.
        image_ = GRAPHTEX{};
        image_.FormatId = 1;
        image_.Desc.Byte[TexHardware] = 1;
        image_.Desc.Byte[TexRenderTarget] = renderTarget ? 1 : 0;
        image_.Desc.Byte[TexManaged] = managed ? 1 : 0;
        image_.MipCount = 1;
        // The image size counts used texels, not texture texels: two pieces with 16 used give a 32
        // x 16 image with pieces at x = 0 and x = 16.
        image_.Width = pieces * used;
        image_.Height = used;
        pieces_.assign(static_cast<std::size_t>(pieces), GRAPHTEXPIECE{});
        slots_.assign(static_cast<std::size_t>(pieces), GRAPH_TEXTURE_D3D9{});
        for (int i = 0; i < pieces; ++i) {
            GRAPHTEXPIECE& piece = pieces_[static_cast<std::size_t>(i)];
            // The slot pointers, like image_.Pieces below, point into vector storage and hold
            // until the next MakeImage refills the vectors.
            piece.PlatformSlot = &slots_[static_cast<std::size_t>(i)];
            piece.X = i * used;
            // When `used` is smaller than `edge`, the texture has spare texels to the right and
            // below: edge 4 with 3 used leaves one spare column and one spare row.
            piece.UsedWidth = piece.UsedHeight = used;
            piece.TextureWidth = piece.TextureHeight = edge;
        }
        image_.PieceCount = pieces;
        image_.Pieces = pieces_.data();
        return image_;
    }
    // A graph handle showing the image.
    int MakeGraph() {
        // The result is kept so that TearDown undoes exactly what was done here; zero means the
        // kind was registered.
        registered_ = RegisterResKind(RESHANDLE_KIND_GRAPH, sizeof(GRAPHREC), 16, &NoGraphRecordWork,
                                      &NoGraphRecordWork, &NoGraphRecordWork, u"Graph") == 0;
        // The fixture remembers a single handle, so a test calls this once, after MakeImage; a
        // second call would lose the first handle before TearDown could delete it.
        handle_ = AddResHandle(RESHANDLE_KIND_GRAPH, 0, -1);
        LookupGraph(handle_, 1)->Image = &image_;
        return handle_;
    }
    GRAPH_TEXTURE_D3D9& Objects(int piece) { return slots_[static_cast<std::size_t>(piece)]; }
    // Releases the pieces' objects (the graph texture release of the back end's platform operations).
    void TearDownObjects() {
        // Safe to repeat: the slot is cleared after its objects are released, so a test may call
        // this midway and TearDown then finds nothing left to release.
        for (GRAPHTEXPIECE& piece : pieces_) {
            auto* objects = static_cast<GRAPH_TEXTURE_D3D9*>(piece.PlatformSlot);
            // A surface obtained from a texture carries its own COM reference, so the face
            // surfaces are released separately from the texture.
            for (Win32::IDirect3DSurface9*& surface : objects->FaceSurfaces)
                if (surface != nullptr) ComObject_Release(surface), surface = nullptr;
            for (Win32::IUnknown* object : {static_cast<Win32::IUnknown*>(objects->MSRenderTarget),
                                            static_cast<Win32::IUnknown*>(objects->MSDepthSurface),
                                            static_cast<Win32::IUnknown*>(objects->Texture)})
                if (object != nullptr) ComObject_Release(object);
            *objects = GRAPH_TEXTURE_D3D9{};
        }
    }

    // An ARGB image whose pixel (x, y) is 0xFF000000 | y << 8 | x.
    BASEIMAGE& MakeSource(int width, int height) {
        // With x and y below 256 each coordinate fills its own byte: pixel (3, 2) is 0xFF000203.
        // Red stays 0 and alpha 255, so a misplaced texel shows which source pixel it came from.
        pixels_.resize(static_cast<std::size_t>(width * height));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels_[static_cast<std::size_t>(y * width + x)] = 0xFF000000u | y << 8 | x;
        source_ = BASEIMAGE{};
        SetArgb8ColorFormat(&source_.ColorFormat);
        source_.Width = width;
        source_.Height = height;
        // Rows are packed with no padding, four bytes per pixel. Pixels points into pixels_, so a
        // test may still change the pixels after this call, provided the vector is not resized.
        source_.Pitch = width * 4;
        source_.Pixels = pixels_.data();
        return source_;
    }
    // Rows are stepped by the locked pitch, which may be larger than the width times four. The
    // coordinates are in texels and are not checked against the locked area.
    static std::uint32_t Texel(const Win32::D3DLOCKED_RECT& locked, int x, int y) {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        return v;
    }
    // The texels of a default-pool render-target surface, read back through system memory.
    std::vector<std::uint32_t> ReadTarget(Win32::IDirect3DSurface9* target, int edge) {
        // A default-pool render target cannot normally be locked, so its content is copied to a
        // system-memory surface of the same size and format, as GetRenderTargetData requires.
        Win32::IDirect3DSurface9* copy = nullptr;
        EXPECT_EQ(D3D9Dev_CreateOffscreenPlainSurface(edge, edge, D3DFMT_A8R8G8B8, Win32::D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr),
                  Win32::S_OK);
        EXPECT_EQ(D3D9Dev_GetRenderTargetData(target, copy), Win32::S_OK);
        Win32::D3DLOCKED_RECT locked{};
        EXPECT_EQ(copy->LockRect(&locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
        // Texels are collected row by row, so the texel at (x, y) ends up at index y * edge + x.
        std::vector<std::uint32_t> texels;
        for (int y = 0; y < edge; ++y)
            for (int x = 0; x < edge; ++x) texels.push_back(Texel(locked, x, y));
        copy->UnlockRect();
        ComObject_Release(copy);
        return texels;
    }

    // The image points into pieces_ and the pieces point into slots_, so these three members
    // change together, through MakeImage.
    GRAPHTEX image_{};
    std::vector<GRAPHTEXPIECE> pieces_;
    std::vector<GRAPH_TEXTURE_D3D9> slots_;
    // Backing store of source_, which holds just a pointer to it.
    std::vector<std::uint32_t> pixels_;
    BASEIMAGE source_{};
    // -1 means that no handle was made; TearDown takes any value from 0 up as a handle to delete.
    int handle_ = -1;
    bool registered_ = false;
};

// Sixteen loans of one key are the limit although the pool still has room, as the different format
// that gets slot 16 shows.
TEST_F(VaGraphicsD3D9Textures, SixteenIdenticalSurfacesAreLentAndTheSeventeenthIsRefused) {
    StartTrace();
    std::vector<int> lent;
    for (int i = 0; i < 16; ++i) lent.push_back(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_A8R8G8B8, 0));
    // An empty pool is filled from slot 0 upwards, so each returned index equals the order of
    // borrowing.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(lent[i], i);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_A8R8G8B8, 0), -1);
    // The refused loan must not leave a half-made entry behind.
    EXPECT_EQ(SysMemSurfacePool.Count, 16);
    // Another key is still lent; so is the same key once one comes back, reusing its object.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_X8R8G8B8, 0), 16);
    // Sixteen surfaces of the first key and one of the second; the refused request created
    // nothing.
    EXPECT_EQ(CountOf(Methods(), "CreateOffscreenPlainSurface"), 17);
    ClockMs = 123456;
    Graphics_D3D9_GiveBackPoolSurface(5, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[5].Lent, 0);
    // Giving back stamps the entry with the injected clock; trimming later measures idle time from
    // this value.
    EXPECT_EQ(SysMemSurfacePool.Entries[5].ReleaseTime, 123456u);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_A8R8G8B8, 0), 5);
    // The use count counts loans, not created objects: the second loan raises it to 2 while the
    // creation count below stays at 17.
    EXPECT_EQ(SysMemSurfacePool.Entries[5].UseCount, 2u);
    EXPECT_EQ(CountOf(Methods(), "CreateOffscreenPlainSurface"), 17);
    // Giving back what is not lent changes nothing.
    Graphics_D3D9_GiveBackPoolSurface(5, 0);
    ClockMs = 200000;
    Graphics_D3D9_GiveBackPoolSurface(5, 0);
    // The valid return was stamped at 123456. Had the second return been accepted, the stamp would
    // read 200000 and the entry would look more recently used than it was.
    EXPECT_EQ(SysMemSurfacePool.Entries[5].ReleaseTime, 123456u);
}

TEST_F(VaGraphicsD3D9Textures, TexturesAreKeyedByCubeSizeLevelsAndFormat) {
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 0);
    // Same size, levels and format as entry 0, but a cube, so it needs an entry of its own.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(1, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 1);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 32, 32, 2, D3DFMT_A8R8G8B8, 0), 2);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"CreateTexture", "CreateCubeTexture", "CreateTexture"}));
    // Both entries are idle now and are asked for in reverse order; a match that ignored the cube
    // flag would hand out entry 0 for the cube.
    Graphics_D3D9_GiveBackPoolTexture(0, 0);
    Graphics_D3D9_GiveBackPoolTexture(1, 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(1, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 1);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 0);
    // Sizes that the 16-bit keys cannot hold are refused, not folded onto another shape.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 65536 + 32, 32, 1, D3DFMT_A8R8G8B8, 0), -1);
    // A zero width is refused as well.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(0, 4, D3DFMT_A8R8G8B8, 0), -1);
    // Neither refusal reached the device. Cut to 16 bits, 65536 + 32 would become 32 and look like
    // the shape of entry 0.
    EXPECT_EQ(Methods().size(), 3u);
}

TEST_F(VaGraphicsD3D9Textures, AFullPoolEvictsTheLeastUsedEntryThatIsNotLent) {
    // A different width for each entry keeps the limit of identical loans out of play; entry i is
    // i + 1 wide, which the later requests rely on.
    for (int i = 0; i < SysMemPoolSize; ++i)
        ASSERT_EQ(Graphics_D3D9_AcquirePoolSurface(i + 1, 1, D3DFMT_A8R8G8B8, 0), i);
    EXPECT_EQ(SysMemSurfacePool.Count, SysMemPoolSize);
    // Every entry lent: a new key finds no room.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(5000, 1, D3DFMT_A8R8G8B8, 0), -1);
    // Entries 10, 20 and 30 come back; 10 and 30 have been lent twice, 20 and 40 once, 40 is still lent.
    for (int i : {10, 20, 30}) Graphics_D3D9_GiveBackPoolSurface(i, 0);
    // Borrowing by the old width finds the same entry and raises its use count to 2, leaving entry
    // 20 as the idle one with the lowest count.
    for (int i : {10, 30}) {
        ASSERT_EQ(Graphics_D3D9_AcquirePoolSurface(i + 1, 1, D3DFMT_A8R8G8B8, 0), i);
        Graphics_D3D9_GiveBackPoolSurface(i, 0);
    }
    StartTrace();
    // Entry 40 also has a use count of 1, but it is lent and so cannot be chosen; entry 20 is.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(5000, 1, D3DFMT_A8R8G8B8, 0), 20);
    EXPECT_EQ(SysMemSurfacePool.Entries[20].Width, 5000);
    // The slot is given a new key in place and its use count starts again at 1, not inheriting
    // that of the evicted surface.
    EXPECT_EQ(SysMemSurfacePool.Entries[20].UseCount, 1u);
    EXPECT_EQ(SysMemSurfacePool.Count, SysMemPoolSize);
    // The old surface is released before the new one is created, so the two are not held at the
    // same time.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"Release", "CreateOffscreenPlainSurface"}));
    // Of equal use counts the last one goes.
    Graphics_D3D9_GiveBackPoolSurface(20, 0);
    ASSERT_EQ(Graphics_D3D9_AcquirePoolSurface(5000, 1, D3DFMT_A8R8G8B8, 0), 20);
    // The second loan has brought entry 20 to a use count of 2, equal to entries 10 and 30. All
    // three are idle, and the tie goes to the highest index, 30.
    Graphics_D3D9_GiveBackPoolSurface(20, 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(5001, 1, D3DFMT_A8R8G8B8, 0), 30);
}

TEST_F(VaGraphicsD3D9Textures, TrimmingReleasesEntriesIdleForTwoSecondsAndNeverLentOnes) {
    // An empty pool is not walked.
    EXPECT_EQ(Graphics_D3D9_TrimSysMemSurfacePool(), 0);
    // A baseline is taken because the device may already hold surfaces of its own, such as the
    // back buffer.
    const int surfaces = Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::Surface9);
    for (int i = 0; i < 3; ++i) Graphics_D3D9_AcquirePoolSurface(16 + i, 16, D3DFMT_A8R8G8B8, 0);
    // Entries 0 and 1 are returned a second apart, so each reaches the two-second limit at its own
    // time: 3000 and 4000.
    ClockMs = 1000;
    Graphics_D3D9_GiveBackPoolSurface(0, 0);
    ClockMs = 2000;
    Graphics_D3D9_GiveBackPoolSurface(1, 0);
    // Entry 2 stays lent, however old its release time.
    SysMemSurfacePool.Entries[2].ReleaseTime = 0;
    // 2999 - 1000 = 1999 ms idle, one short of the limit, so entry 0 survives.
    ClockMs = 2999;
    EXPECT_EQ(Graphics_D3D9_TrimSysMemSurfacePool(), 0);
    EXPECT_EQ(SysMemSurfacePool.Count, 3);
    // At exactly 2000 ms idle the entry goes: the limit itself counts as expired.
    ClockMs = 3000;
    EXPECT_EQ(Graphics_D3D9_TrimSysMemSurfacePool(), 0);
    EXPECT_EQ(SysMemSurfacePool.Count, 2);
    EXPECT_EQ(SysMemSurfacePool.Entries[0].Valid, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[0].Surface, nullptr);
    // Entry 1 was returned at 2000, so it is 1999 ms idle here and goes one millisecond later.
    ClockMs = 3999;
    Graphics_D3D9_TrimSysMemSurfacePool();
    EXPECT_EQ(SysMemSurfacePool.Entries[1].Valid, 1);
    ClockMs = 4000;
    Graphics_D3D9_TrimSysMemSurfacePool();
    EXPECT_EQ(SysMemSurfacePool.Count, 1);
    EXPECT_EQ(SysMemSurfacePool.Entries[2].Valid, 1);
    // Just the lent surface of entry 2 is left, so trimming released the two objects and did not
    // merely clear their entries.
    EXPECT_EQ(Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::Surface9), surfaces + 1);

    // The texture pool likewise; from another thread neither pool changes.
    Graphics_D3D9_AcquirePoolTexture(0, 8, 8, 1, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_GiveBackPoolTexture(0, 0);
    // An idle time of 5000 ms is far past the limit, so the calling thread is the one thing that
    // can keep the entry.
    ClockMs += 5000;
    // Starting from 0, the success value, makes sure that the -1 results really come from the
    // calls.
    int fromThread[2] = {0, 0};
    std::thread other([&] {
        fromThread[0] = Graphics_D3D9_TrimSysMemTexturePool();
        fromThread[1] = Graphics_D3D9_TrimSysMemSurfacePool();
    });
    // The join must come before the results are read; it also orders the other thread's writes
    // before these checks.
    other.join();
    EXPECT_EQ(fromThread[0], -1);
    EXPECT_EQ(fromThread[1], -1);
    EXPECT_EQ(SysMemTexturePool.Count, 1);
    // The same entry goes at once when the fixture's own thread trims, without the clock moving.
    EXPECT_EQ(Graphics_D3D9_TrimSysMemTexturePool(), 0);
    EXPECT_EQ(SysMemTexturePool.Count, 0);
}

TEST_F(VaGraphicsD3D9Textures, ReleasingWithFlagOneKeepsLentEntriesAndWithZeroEmptiesThePool) {
    const int live = Win32::D3D::Testing::LiveTotal();
    // The widths are 8, 16, 32 and 64, so the four textures get four separate entries.
    for (int i = 0; i < 4; ++i) Graphics_D3D9_AcquirePoolTexture(0, 8 << i, 8, 1, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_GiveBackPoolTexture(1, 0);
    Graphics_D3D9_GiveBackPoolTexture(3, 0);
    // Idle entries go whatever their age: entries 1 and 3 were returned just now, with no time
    // passed on the clock.
    EXPECT_EQ(Graphics_D3D9_ReleaseSysMemTexturePool(1), 0);
    EXPECT_EQ(SysMemTexturePool.Count, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SysMemTexturePool.Entries[i].Valid, i % 2 == 0 ? 1 : 0) << i;
    EXPECT_NE(SysMemTexturePool.Entries[0].Texture, nullptr);
    EXPECT_EQ(SysMemTexturePool.Entries[1].Texture, nullptr);
    // A new entry takes the first free slot.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 100, 8, 1, D3DFMT_A8R8G8B8, 0), 1);
    // Entries 0, 1 and 2 are all lent here; flag zero releases them regardless, so any index still
    // held by a borrower no longer refers to an object.
    EXPECT_EQ(Graphics_D3D9_ReleaseSysMemTexturePool(0), 0);
    EXPECT_EQ(SysMemTexturePool.Count, 0);
    EXPECT_EQ(Win32::D3D::Testing::LiveTotal(), live);
}

TEST_F(VaGraphicsD3D9Textures, ADeviceTeardownKeepsTheEntriesAndTheirNextBorrowGetsANewObject) {
    const int live = Win32::D3D::Testing::LiveTotal();
    const int texture = Graphics_D3D9_AcquirePoolTexture(0, 16, 16, 1, D3DFMT_A8R8G8B8, 0);
    const int surface = Graphics_D3D9_AcquirePoolSurface(16, 16, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_GiveBackPoolTexture(texture, 0);
    Graphics_D3D9_GiveBackPoolSurface(surface, 0);
    // Stands for the device teardown: it releases the Direct3D objects but leaves the pool
    // bookkeeping in place.
    EXPECT_EQ(Graphics_D3D9_ReleaseHandleObjects(), 0);
    // The objects went with the device; the entries stay, keyed as before.
    EXPECT_EQ(Win32::D3D::Testing::LiveTotal(), live);
    EXPECT_EQ(SysMemTexturePool.Count, 1);
    // An entry can therefore be valid with a null object, and code walking the pool has to allow
    // for that.
    EXPECT_EQ(SysMemTexturePool.Entries[texture].Valid, 1);
    EXPECT_EQ(SysMemTexturePool.Entries[texture].Texture, nullptr);
    EXPECT_EQ(SysMemSurfacePool.Entries[surface].Valid, 1);
    EXPECT_EQ(SysMemSurfacePool.Entries[surface].Surface, nullptr);
    // Borrowing the same shape again lends the same entry with a new object.
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 16, 16, 1, D3DFMT_A8R8G8B8, 0), texture);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(16, 16, D3DFMT_A8R8G8B8, 0), surface);
    // Each borrow creates one object and nothing is released, since the teardown had already
    // nulled the old pointers.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"CreateTexture", "CreateOffscreenPlainSurface"}));
    EXPECT_NE(SysMemTexturePool.Entries[texture].Texture, nullptr);
    EXPECT_NE(SysMemSurfacePool.Entries[surface].Surface, nullptr);
    EXPECT_EQ(SysMemTexturePool.Count, 1);
}

TEST_F(VaGraphicsD3D9Textures, AFailedCreationReleasesIdleEntriesAndTriesOnceMore) {
    Graphics_D3D9_AcquirePoolSurface(8, 8, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_AcquirePoolSurface(9, 8, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_GiveBackPoolSurface(1, 0);
    // The fault strikes one creation, so the first attempt fails and the second succeeds.
    D3DTesting::FailMethod("CreateOffscreenPlainSurface", Win32::E_OUTOFMEMORY, 1);
    // Slot 2 was chosen while entry 1 still existed. The failure then released idle entry 1, but
    // the new surface stays in the slot already chosen.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(10, 8, D3DFMT_A8R8G8B8, 0), 2);
    // The two entries are 0, still lent, and 2, the new one.
    EXPECT_EQ(SysMemSurfacePool.Count, 2);
    EXPECT_EQ(SysMemSurfacePool.Entries[1].Valid, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[2].Width, 10);
    const std::string log = Log();
    // 0x8007000e is E_OUTOFMEMORY as set in the fault above, and 21 is the numeric value of
    // D3DFMT_A8R8G8B8.
    EXPECT_NE(
        log.find("メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x8007000e SizeX:10 SizeY:8 "
                 "Format:21 総メモリ確保数:"),
        std::string::npos)
        << log;
    EXPECT_NE(log.find("メモリサーフェスの作成に失敗しました PosNo.2"), std::string::npos);
    // The count of 2 in the message covers entries 0 and 1, so the pool was listed before the idle
    // one was released.
    EXPECT_NE(log.find("非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：2"),
              std::string::npos);
    const std::size_t first = log.find("No0. UseFlag:1 UseCount:1 SizeX:8 SizeY:8 Format:21");
    EXPECT_NE(first, std::string::npos);
    // UseFlag is 1 for the lent entry and 0 for the idle one. Comparing positions checks that the
    // listing runs in index order.
    EXPECT_GT(log.find("No1. UseFlag:0 UseCount:1 SizeX:9 SizeY:8 Format:21"), first);
    // Two failures in a row: -1, and the slot stays free.
    D3DTesting::ClearFaults();
    // With no count given, the fault stays until it is cleared, so the retry fails too.
    D3DTesting::FailMethod("CreateOffscreenPlainSurface");
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(11, 8, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_EQ(SysMemSurfacePool.Count, 2);
    EXPECT_EQ(SysMemSurfacePool.Entries[1].Valid, 0);
    D3DTesting::ClearFaults();
}

TEST_F(VaGraphicsD3D9Textures, AWaitingBorrowGivesUpAtTheWaitLimitOrWhenTheProgramEnds) {
    // Borrowing the whole limit for one key makes any further request for it wait, although the
    // pool has room.
    for (int i = 0; i < 16; ++i) Graphics_D3D9_AcquirePoolSurface(64, 64, D3DFMT_A8R8G8B8, 0);
    // Nothing comes back: without a limit this would wait for ever.
    const std::uint32_t start = ClockMs;
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurfaceWaiting(64, 64, D3DFMT_A8R8G8B8, 0), -1);
    // The test never advances the clock here; the wait itself does. One millisecond of slack
    // either way allows for how the steps add up to the limit.
    EXPECT_GE(ClockMs - start, static_cast<std::uint32_t>(SysMemPoolWaitLimitMs - 1));
    EXPECT_LE(ClockMs - start, static_cast<std::uint32_t>(SysMemPoolWaitLimitMs + 1));
    // A free entry is taken at once, with no wait.
    SleepCalls = 0;
    Graphics_D3D9_GiveBackPoolSurface(7, 0);
    // The loan returned just before is handed out again, so the waiting version tries to borrow
    // before it sleeps.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurfaceWaiting(64, 64, D3DFMT_A8R8G8B8, 0), 7);
    EXPECT_EQ(SleepCalls, 0);
    // An ending program stops the wait after one pump.
    WindowState.EndRequested = 1;
    for (int i = 0; i < 16; ++i) Graphics_D3D9_AcquirePoolTexture(0, 4, 4, 1, D3DFMT_A8R8G8B8, 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTextureWaiting(0, 4, 4, 1, D3DFMT_A8R8G8B8, 0), -1);
    // The counter was reset above and is still 0, so the end request is noticed before the first
    // sleep.
    EXPECT_EQ(SleepCalls, 0);
}

// ---- Graph textures ----

TEST_F(VaGraphicsD3D9Textures, PiecesGetATextureAndItsSurfaceInThePoolTheGraphAsksFor) {
    MakeImage(2, 16, 16, false, true);
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    // Each piece is finished, texture and then surface, before the next one starts.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"CreateTexture", "GetSurfaceLevel", "CreateTexture",
                                                   "GetSurfaceLevel"}));
    Win32::D3DSURFACE_DESC desc{};
    // The slot keeps its texture under a general type, since it may also hold a cube; the cast is
    // right because this image has no cube flag.
    static_cast<Win32::IDirect3DTexture9*>(Objects(1).Texture)->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, Win32::D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
    // A second call completes nothing more.
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    // Objects already in a slot are kept, so the call can be repeated without leaking or replacing
    // textures.
    EXPECT_TRUE(Methods().empty());
}

TEST_F(VaGraphicsD3D9Textures, OnNineExAManagedGraphIsMadeInTheDefaultPool) {
    // The base fixture has already made an ordinary device, so that one is released before an Ex
    // device is created.
    ReleaseDevice();
    CreateDevice(true);
    MakeImage(1, 16, 16, false, true);
    EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    // Direct3D 9Ex has no managed pool. The flag in the description is cleared too, so the image
    // agrees with the pool its texture really lives in.
    EXPECT_EQ(image_.Desc.Byte[TexManaged], 0);
    Win32::D3DSURFACE_DESC desc{};
    static_cast<Win32::IDirect3DTexture9*>(Objects(0).Texture)->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Pool, Win32::D3DPOOL_DEFAULT);
}

TEST_F(VaGraphicsD3D9Textures, RenderTargetsAndCubesGetTheirSurfacesAndFailuresTheirMessages) {
    MakeImage(1, 8, 8, true);
    image_.DepthBuffer = 1;
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    // The depth surface comes before the texture, and the fill at the end gives the new target a
    // defined starting content.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"CreateDepthStencilSurface", "CreateTexture",
                                                   "GetSurfaceLevel", "ColorFill"}));
    // No multisampling was asked for, so there is no separate colour target and rendering goes to
    // the texture's own surface.
    EXPECT_EQ(Objects(0).MSRenderTarget, nullptr);
    EXPECT_NE(Objects(0).MSDepthSurface, nullptr);
    // The objects must go now, because the next MakeImage overwrites the slots that hold them.
    TearDownObjects();

    MakeImage(1, 8, 8);
    image_.Desc.Byte[TexCubeMap] = 1;
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const std::vector<std::string> methods = Methods();
    EXPECT_EQ(methods.front(), "CreateCubeTexture");
    // One surface is fetched for each cube face, all of them from a single cube texture.
    EXPECT_EQ(CountOf(methods, "GetCubeMapSurface"), 6);
    TearDownObjects();

    MakeImage(1, 8, 8);
    D3DTesting::FailMethod("CreateTexture");
    EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), -1);
    EXPECT_TRUE(Logged({"テクスチャの作成に失敗しました"}));
    D3DTesting::ClearFaults();
    image_.FormatId = 2; // no format for it
    EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), -1);
    EXPECT_TRUE(Logged({"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした"}));
    // The explicit format index overrides the table.
    image_.Desc.Byte[TexNativeOverride] = 4;
    // FormatId is still 2, which failed just above, so the format can come only from override
    // index 4.
    EXPECT_EQ(Graphics_D3D9_GraphTextureFormat(&image_), Win32::D3DFMT_R5G6B5);
}

TEST_F(VaGraphicsD3D9Textures, ARenderTargetSampledUnlikeTheScreenGetsItsOwnDepthSurface) {
    // Single-sampled target: its own depth surface only on a multisampled screen.
    for (const int screenSamples : {0, 4}) {
        // The screen's sample count has to be set before the texture is created, because that is
        // when the two are compared. Direct3D 9 needs a depth surface whose sampling matches the
        // colour target, so a single-sampled target cannot share a four-sample screen's depth
        // surface.
        D3D9StartupState.MultiSampleCount = screenSamples;
        MakeImage(1, 8, 8, true);
        StartTrace();
        EXPECT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
        EXPECT_EQ(CountOf(Methods(), "CreateDepthStencilSurface"), screenSamples != 0 ? 1 : 0)
            << screenSamples;
        EXPECT_EQ(Objects(0).MSDepthSurface != nullptr, screenSamples != 0) << screenSamples;
        TearDownObjects();
    }
}

TEST_F(VaGraphicsD3D9Textures, FormatsAreDescribedByTheirMasksAndAlphaOnlyHasNone) {
    EXPECT_EQ(Graphics_D3D9_FormatColorData(Win32::D3DFMT_A8), nullptr);
    EXPECT_EQ(Graphics_D3D9_FormatColorData(Win32::D3DFMT_DXT1), nullptr);
    const COLORFORMAT* f = Graphics_D3D9_FormatColorData(Win32::D3DFMT_A2B10G10R10);
    ASSERT_NE(f, nullptr);
    // The format name lists channels from the high bits down: red takes bits 0 to 9, blue bits 20
    // to 29 and alpha bits 30 and 31.
    EXPECT_EQ(f->RedMask, 0x3FFu);
    EXPECT_EQ(f->BlueMask, 0x3FF00000u);
    EXPECT_EQ(f->AlphaMask, 0xC0000000u);
    // Green is the six bits from 5 to 10: 0x3F << 5 = 0x7E0.
    EXPECT_EQ(Graphics_D3D9_FormatColorData(Win32::D3DFMT_R5G6B5)->GreenMask, 0x7E0u);
    EXPECT_EQ(Graphics_D3D9_FormatColorData(Win32::D3DFMT_G16R16F)->ChannelCount, 2);
    EXPECT_EQ(Graphics_D3D9_FormatColorData(Win32::D3DFMT_G16R16F)->FloatFlag, 1);
    // Block images are converted unless the texture holds the same blocks; other kinds never.
    MakeImage(1, 8, 8);
    // Both start at -1, a value that is neither answer, so the checks show that the function
    // writes both.
    int convert = -1, convertAlpha = -1;
    Graphics_D3D9_CheckImageConversion(&image_, 1, &convert, -1, &convertAlpha);
    // The texture is A8R8G8B8 while the image holds blocks, so it must be converted. The alpha
    // argument -1 asks for no conversion.
    EXPECT_EQ(convert, 1);
    EXPECT_EQ(convertAlpha, 0);
    image_.Desc.Byte[TexNativeOverride] = 0;
    // MakeImage set FormatId 1, so changing this table entry makes the image's texture DXT3, which
    // matches kind 3 and needs no conversion.
    D3D9TexFormatTable[1] = Win32::D3DFMT_DXT3;
    Graphics_D3D9_CheckImageConversion(&image_, 3, &convert, 6, &convertAlpha);
    EXPECT_EQ(convert, 0);
    EXPECT_EQ(convertAlpha, 0);
    // Without the hardware flag there is no block texture to match, so kind 6 is converted, while
    // kind 0 is not a block image and stays as it is.
    image_.Desc.Byte[TexHardware] = 0;
    Graphics_D3D9_CheckImageConversion(&image_, 6, &convert, 0, &convertAlpha);
    EXPECT_EQ(convert, 1);
    EXPECT_EQ(convertAlpha, 0);
}

// ---- Uploads ----

TEST_F(VaGraphicsD3D9Textures, AWholePieceGoesThroughABorrowedTextureAndAPartOneThroughAPooledSurface) {
    MakeImage(1, 4, 4);
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    BASEIMAGE& source = MakeSource(4, 4);
    const VaVor::RECT all{0, 0, 4, 4};
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    // A default-pool texture cannot be locked, so the pixels are written into a system-memory
    // texture and handed over by UpdateTexture.
    EXPECT_EQ(Methods(),
              (std::vector<std::string>{"CreateTexture", "LockRect", "UnlockRect", "UpdateTexture"}));
    EXPECT_EQ(SysMemTexturePool.Count, 1);
    EXPECT_EQ(SysMemTexturePool.Entries[0].Lent, 0);
    Win32::D3DLOCKED_RECT locked{};
    // The result is read from the borrowed texture, which keeps its texels after being given back;
    // the default-pool texture could not be locked for reading.
    auto* borrowed = static_cast<Win32::IDirect3DTexture9*>(SysMemTexturePool.Entries[0].Texture);
    ASSERT_EQ(borrowed->LockRect(0, &locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
    EXPECT_EQ(Texel(locked, 3, 2), 0xFF000203u);
    borrowed->UnlockRect(0);

    // A part: written into a pooled surface of the whole texture's size, then copied in place.
    const VaVor::RECT part{1, 1, 3, 3};
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&part, 1, 1, graph, &source, nullptr, 0, 0, 1, 0), 0);
    // The closing Release drops the reference taken by GetSurfaceLevel; the pooled surface itself
    // is kept for the next loan.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"CreateOffscreenPlainSurface", "LockRect", "UnlockRect",
                                                   "GetSurfaceLevel", "UpdateSurface", "Release"}));
    // The surface is 4 x 4 although the part is 2 x 2, so parts of different sizes can share one
    // pool entry.
    EXPECT_NE(D3DTesting::Trace()[0].find("CreateOffscreenPlainSurface(4, 4, "), std::string::npos);
    EXPECT_EQ(SysMemSurfacePool.Entries[0].Lent, 0);
}

TEST_F(VaGraphicsD3D9Textures, AManagedPieceIsWrittenInPlaceWithItsEdgeRepeated) {
    // Three of four texels are used, which leaves a spare column at x = 3 and a spare row at y =
    // 3. Linear filtering at the edge of the used area can read those texels, so they must hold
    // matching colours.
    MakeImage(1, 4, 3, false, true);
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    BASEIMAGE& source = MakeSource(3, 3);
    const VaVor::RECT all{0, 0, 3, 3};
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    // A managed texture can be locked directly, so neither pool takes part.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"LockRect", "UnlockRect"}));
    Win32::D3DLOCKED_RECT locked{};
    auto* texture = static_cast<Win32::IDirect3DTexture9*>(Objects(0).Texture);
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
    EXPECT_EQ(Texel(locked, 1, 2), 0xFF000201u);
    EXPECT_EQ(Texel(locked, 3, 1), 0xFF000102u); // the column repeats x = 2
    EXPECT_EQ(Texel(locked, 1, 3), 0xFF000201u); // the row repeats y = 2
    EXPECT_EQ(Texel(locked, 3, 3), 0xFF000202u); // the corner repeats (2, 2)
    texture->UnlockRect(0);
}

// The conversion option of an upload (the blend-pattern flag that the graphics core passes for a
// blend graph) takes each pixel's red channel as its alpha; without it the image's alpha stays.
TEST_F(VaGraphicsD3D9Textures, TheBlendPatternOptionTakesTheRedChannelAsTheAlpha) {
    MakeImage(1, 4, 3, false, true);
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    BASEIMAGE& source = MakeSource(3, 3);
    // Red runs from 0 to 200 in steps of 25, so it fits a byte and differs for each pixel. Pixel
    // (1, 1) is number 4 and becomes 0xFF640101; with the option its expected texel is 0x64640101.
    for (int i = 0; i < 9; ++i)
        pixels_[static_cast<std::size_t>(i)] |= static_cast<std::uint32_t>(i * 25) << 16;
    const VaVor::RECT all{0, 0, 3, 3};
    // The option comes first, so the second upload must also overwrite the alphas the first one
    // left in the same texture.
    for (const int option : {1, 0}) {
        EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, option, 0, 1, 0),
                  0);
        Win32::D3DLOCKED_RECT locked{};
        auto* texture = static_cast<Win32::IDirect3DTexture9*>(Objects(0).Texture);
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x) {
                const std::uint32_t pixel = pixels_[static_cast<std::size_t>(y * 3 + x)];
                const std::uint32_t alpha = option != 0 ? (pixel >> 16 & 0xFFu) : 0xFFu;
                EXPECT_EQ(Texel(locked, x, y), (pixel & 0xFFFFFFu) | alpha << 24)
                    << option << ": " << x << "," << y;
            }
        texture->UnlockRect(0);
    }
}

TEST_F(VaGraphicsD3D9Textures, ARenderTargetUploadTakesTheSourceRectangleFromItsOffset) {
    MakeImage(1, 4, 4, true);
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    BASEIMAGE& source = MakeSource(8, 8);
    // Image (5, 6)-(7, 8) to (1, 2) of the target.
    const VaVor::RECT rect{5, 6, 7, 8};
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&rect, 1, 2, graph, &source, nullptr, 0, 0, 1, 0), 0);
    const std::vector<std::uint32_t> texels = ReadTarget(Objects(0).FaceSurfaces[0], 4);
    // Target (1, 2) is index 9 and holds source (5, 6). The next check is target (2, 3), index 14,
    // which holds source (6, 7), the last pixel inside the exclusive right and bottom edges.
    EXPECT_EQ(texels[2 * 4 + 1], 0xFF000605u);
    EXPECT_EQ(texels[3 * 4 + 2], 0xFF000706u);
    EXPECT_EQ(texels[0], 0u); // untouched: still the clear colour
    EXPECT_EQ(D3DTesting::LiveCount(Win32::D3D::ObjectType::Surface9), 2); // back buffer, face surface

    // Without its upload surface, one image into one piece goes through a system-memory texture.
    D3DTesting::FailMethod("CreateOffscreenPlainSurface");
    StartTrace();
    const VaVor::RECT corner{0, 0, 2, 2};
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&corner, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    // The fault must be cleared before the target is read, because ReadTarget creates an offscreen
    // plain surface itself.
    D3DTesting::ClearFaults();
    // The first entry is the failed attempt. The texture that replaces it is released at the end
    // and so does not stay in the transfer pool.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"CreateOffscreenPlainSurface", "CreateTexture", "LockRect",
                                                   "UnlockRect", "UpdateTexture", "Release"}));
    EXPECT_EQ(ReadTarget(Objects(0).FaceSurfaces[0], 4)[1 * 4 + 1], 0xFF000101u);
}

TEST_F(VaGraphicsD3D9Textures, MipLevelsAreBuiltByHalvingOrCopiedWhenTheImageHoldsThem) {
    MakeImage(1, 4, 4, false, true);
    // MakeImage sets one level, so the count is raised after it and before creation, which
    // allocates the levels.
    image_.MipCount = 3;
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    // One colour: every level holds it.
    BASEIMAGE& source = MakeSource(4, 4);
    for (std::uint32_t& p : pixels_) p = 0xFF336699u;
    const VaVor::RECT all{0, 0, 4, 4};
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    // Three lock pairs, one for each level: 4 x 4, 2 x 2 and 1 x 1.
    EXPECT_EQ(Methods(), (std::vector<std::string>{"LockRect", "UnlockRect", "LockRect", "UnlockRect",
                                                   "LockRect", "UnlockRect"}));
    auto* texture = static_cast<Win32::IDirect3DTexture9*>(Objects(0).Texture);
    Win32::D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(2, &locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
    EXPECT_EQ(Texel(locked, 0, 0), 0xFF336699u);
    texture->UnlockRect(2);

    // An image that holds the three levels (4 x 4, 2 x 2, 1 x 1) is copied level by level.
    std::vector<std::uint32_t> levels(16 + 4 + 1);
    // Each texel holds its own index: level 0 has 0 to 15, level 1 has 16 to 19 and level 2 has
    // 20, with the levels packed one after the other.
    for (std::size_t i = 0; i < levels.size(); ++i) levels[i] = 0xFF000000u | static_cast<std::uint32_t>(i);
    source.Pixels = levels.data();
    source.MipCount = 3;
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    ASSERT_EQ(texture->LockRect(1, &locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
    // Texel (1, 1) of level 1 is index 16 + 1 * 2 + 1 = 19. Halving level 0 would have averaged
    // 10, 11, 14 and 15 instead, so 19 proves that the stored level was used.
    EXPECT_EQ(Texel(locked, 1, 1), 0xFF000000u | 19u);
    texture->UnlockRect(1);
    ASSERT_EQ(texture->LockRect(2, &locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
    EXPECT_EQ(Texel(locked, 0, 0), 0xFF000000u | 20u);
    texture->UnlockRect(2);
}

TEST_F(VaGraphicsD3D9Textures, StoredLevelsOfAnotherPixelSizeAreConvertedAndNotCopied) {
    // A 16-bit texture (R5G6B5) with three levels, filled from a 32-bit image that holds the three
    // levels: bytes of the one format cannot be copied into the other.
    MakeImage(1, 4, 4, false, true);
    // Override index 4 selects R5G6B5, two bytes per texel against the four of the source.
    image_.Desc.Byte[TexNativeOverride] = 4;
    image_.MipCount = 3;
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    BASEIMAGE& source = MakeSource(4, 4);
    std::vector<std::uint32_t> levels(16 + 4 + 1, 0xFFFF0000u); // red
    source.Pixels = levels.data();
    source.MipCount = 3;
    const VaVor::RECT all{0, 0, 4, 4};
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    auto* texture = static_cast<Win32::IDirect3DTexture9*>(Objects(0).Texture);
    for (int level = 0; level < 3; ++level) {
        // The edge halves at each level: 4, 2, 1.
        const int edge = 4 >> level;
        Win32::D3DLOCKED_RECT locked{};
        ASSERT_EQ(
            texture->LockRect(static_cast<Win32::UINT>(level), &locked, nullptr, Win32::D3DLOCK_READONLY),
            Win32::S_OK);
        for (int y = 0; y < edge; ++y)
            for (int x = 0; x < edge; ++x) {
                std::uint16_t texel;
                std::memcpy(&texel, static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 2,
                            2);
                // Pure red is five set bits at the top, 31 << 11 = 0xF800. Raw bytes of 0xFFFF0000
                // would read as 0x0000 and 0xFFFF in turn.
                EXPECT_EQ(texel, 0xF800u) << "level " << level << " at " << x << ", " << y;
            }
        texture->UnlockRect(static_cast<Win32::UINT>(level));
    }
}

TEST_F(VaGraphicsD3D9Textures, EachPieceOfABlockImageGetsItsOwnBlocks) {
    // An 8 x 4 DXT1 image (two 8-byte blocks side by side) over two 4 x 4 pieces.
    MakeImage(2, 4, 4, false, true);
    // Both the id and its table entry are set before creation, so that the pieces' textures are
    // made as DXT1.
    image_.FormatId = 12;
    D3D9TexFormatTable[12] = Win32::D3DFMT_DXT1;
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    std::vector<std::uint8_t> blocks(16);
    // The bytes run from 0x10 to 0x1F, so the first block starts with 0x10 and the second with
    // 0x18, and a swapped or repeated block shows at once.
    for (std::size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<std::uint8_t>(0x10 + i);
    BASEIMAGE source{};
    source.ColorFormat.Kind = 1;
    // Four bits per pixel: a DXT1 block packs 16 pixels into 8 bytes.
    source.ColorFormat.ColorBitDepth = 4;
    source.Width = 8;
    source.Height = 4;
    // For a block image the pitch spans one row of blocks, here 2 * 8 = 16 bytes, not one row of
    // pixels.
    source.Pitch = 16;
    source.Pixels = blocks.data();
    const VaVor::RECT all{0, 0, 8, 4};
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    for (int piece = 0; piece < 2; ++piece) {
        auto* texture = static_cast<Win32::IDirect3DTexture9*>(Objects(piece).Texture);
        Win32::D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(0, &locked, nullptr, Win32::D3DLOCK_READONLY), Win32::S_OK);
        const auto* bytes = static_cast<const std::uint8_t*>(locked.pBits);
        // A 4 x 4 texture holds exactly one block, so 8 bytes are its whole content. Piece 1 must
        // hold bytes 8 to 15 of the image.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + 8),
                  std::vector<std::uint8_t>(blocks.begin() + 8 * piece, blocks.begin() + 8 * piece + 8))
            << "piece " << piece;
        texture->UnlockRect(0);
    }
}

TEST_F(VaGraphicsD3D9Textures, AnUploadGivesUpWhenNoTransferTextureComesBack) {
    MakeImage(1, 4, 4);
    ASSERT_EQ(Graphics_D3D9_CreateGraphTexture(&image_, 0), 0);
    const int graph = MakeGraph();
    BASEIMAGE& source = MakeSource(4, 4);
    // The loans are taken by the piece itself, so they have the same key as the transfer texture
    // the upload will ask for and use up its limit.
    for (int i = 0; i < 16; ++i)
        ASSERT_GE(Graphics_D3D9_AcquirePoolTextureForPiece(&image_, &pieces_[0], 0), 0);
    const VaVor::RECT all{0, 0, 4, 4};
    const std::uint32_t start = ClockMs;
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&all, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), -1);
    // The failure came after the full wait, not at the first refused loan.
    EXPECT_GE(ClockMs - start, static_cast<std::uint32_t>(SysMemPoolWaitLimitMs - 1));
    // An empty source rectangle uploads nothing.
    const VaVor::RECT empty{2, 2, 2, 4};
    // Left and right are both 2, so the width is zero. The call succeeds although the sixteen
    // loans are still out, since it needs no transfer texture.
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&empty, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), 0);
    // A rectangle reaching past the image is refused before any pixel is read.
    const VaVor::RECT outside{2, 2, 5, 4};
    // The right edge 5 lies beyond the image width of 4. Unlike the empty rectangle, this is
    // reported as a failure.
    EXPECT_EQ(Graphics_D3D9_UploadImageToTexture(&outside, 0, 0, graph, &source, nullptr, 0, 0, 1, 0), -1);
}

} // namespace
