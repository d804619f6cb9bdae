// The Direct3D 9 transfer pools and graph textures on the recording device, with an injected clock:
// lending by key, the limit of identical loans, eviction, trimming, the bounded wait, and the objects
// and formats of graph textures.
#include "D3D9DeviceFixture.h"

#include "VaImage.h"
#include "Windows/VaSystemWin.h"

#include <algorithm>
#include <thread>
#include <vector>

using namespace VaVor;
using namespace D3D9Test;
namespace D3DTesting = Win32::D3D::Testing;
using Win32::D3DFMT_A8R8G8B8;
using Win32::D3DFMT_X8R8G8B8;

namespace {

class VaGraphicsD3D9Textures : public D3D9DeviceFixture {
protected:
    static int CountOf(const std::vector<std::string>& methods, const std::string& name) {
        return static_cast<int>(std::count(methods.begin(), methods.end(), name));
    }
};

TEST_F(VaGraphicsD3D9Textures, SixteenIdenticalSurfacesAreLentAndTheSeventeenthIsRefused) {
    StartTrace();
    std::vector<int> lent;
    for (int i = 0; i < 16; ++i) lent.push_back(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_A8R8G8B8, 0));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(lent[i], i);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_EQ(SysMemSurfacePool.Count, 16);
    // Another key is still lent; so is the same key once one comes back, reusing its object.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_X8R8G8B8, 0), 16);
    EXPECT_EQ(CountOf(Methods(), "CreateOffscreenPlainSurface"), 17);
    ClockMs = 123456;
    Graphics_D3D9_GiveBackPoolSurface(5, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[5].Lent, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[5].ReleaseTime, 123456u);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(64, 32, D3DFMT_A8R8G8B8, 0), 5);
    EXPECT_EQ(SysMemSurfacePool.Entries[5].UseCount, 2u);
    EXPECT_EQ(CountOf(Methods(), "CreateOffscreenPlainSurface"), 17);
    // Giving back what is not lent changes nothing.
    Graphics_D3D9_GiveBackPoolSurface(5, 0);
    ClockMs = 200000;
    Graphics_D3D9_GiveBackPoolSurface(5, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[5].ReleaseTime, 123456u);
}

TEST_F(VaGraphicsD3D9Textures, TexturesAreKeyedByCubeSizeLevelsAndFormat) {
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(1, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 1);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 32, 32, 2, D3DFMT_A8R8G8B8, 0), 2);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"CreateTexture", "CreateCubeTexture", "CreateTexture"}));
    Graphics_D3D9_GiveBackPoolTexture(0, 0);
    Graphics_D3D9_GiveBackPoolTexture(1, 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(1, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 1);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 32, 32, 1, D3DFMT_A8R8G8B8, 0), 0);
    // Sizes that the 16-bit keys cannot hold are refused, not folded onto another shape.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 65536 + 32, 32, 1, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(0, 4, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_EQ(Methods().size(), 3u);
}

TEST_F(VaGraphicsD3D9Textures, AFullPoolEvictsTheLeastUsedEntryThatIsNotLent) {
    for (int i = 0; i < SysMemPoolSize; ++i) ASSERT_EQ(Graphics_D3D9_AcquirePoolSurface(i + 1, 1, D3DFMT_A8R8G8B8, 0), i);
    EXPECT_EQ(SysMemSurfacePool.Count, SysMemPoolSize);
    // Every entry lent: a new key finds no room.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(5000, 1, D3DFMT_A8R8G8B8, 0), -1);
    // Entries 10, 20 and 30 come back; 10 and 30 have been lent twice, 20 and 40 once, 40 is still lent.
    for (int i : {10, 20, 30}) Graphics_D3D9_GiveBackPoolSurface(i, 0);
    for (int i : {10, 30}) {
        ASSERT_EQ(Graphics_D3D9_AcquirePoolSurface(i + 1, 1, D3DFMT_A8R8G8B8, 0), i);
        Graphics_D3D9_GiveBackPoolSurface(i, 0);
    }
    StartTrace();
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(5000, 1, D3DFMT_A8R8G8B8, 0), 20);
    EXPECT_EQ(SysMemSurfacePool.Entries[20].Width, 5000);
    EXPECT_EQ(SysMemSurfacePool.Entries[20].UseCount, 1u);
    EXPECT_EQ(SysMemSurfacePool.Count, SysMemPoolSize);
    EXPECT_EQ(Methods(), (std::vector<std::string>{"Release", "CreateOffscreenPlainSurface"}));
    // Of equal use counts the last one goes.
    Graphics_D3D9_GiveBackPoolSurface(20, 0);
    ASSERT_EQ(Graphics_D3D9_AcquirePoolSurface(5000, 1, D3DFMT_A8R8G8B8, 0), 20);
    Graphics_D3D9_GiveBackPoolSurface(20, 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(5001, 1, D3DFMT_A8R8G8B8, 0), 30);
}

TEST_F(VaGraphicsD3D9Textures, TrimmingReleasesEntriesIdleForTwoSecondsAndNeverLentOnes) {
    // An empty pool is not walked.
    EXPECT_EQ(Graphics_D3D9_TrimSysMemSurfacePool(), 0);
    const int surfaces = Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::Surface9);
    for (int i = 0; i < 3; ++i) Graphics_D3D9_AcquirePoolSurface(16 + i, 16, D3DFMT_A8R8G8B8, 0);
    ClockMs = 1000;
    Graphics_D3D9_GiveBackPoolSurface(0, 0);
    ClockMs = 2000;
    Graphics_D3D9_GiveBackPoolSurface(1, 0);
    // Entry 2 stays lent, however old its release time.
    SysMemSurfacePool.Entries[2].ReleaseTime = 0;
    ClockMs = 2999;
    EXPECT_EQ(Graphics_D3D9_TrimSysMemSurfacePool(), 0);
    EXPECT_EQ(SysMemSurfacePool.Count, 3);
    ClockMs = 3000;
    EXPECT_EQ(Graphics_D3D9_TrimSysMemSurfacePool(), 0);
    EXPECT_EQ(SysMemSurfacePool.Count, 2);
    EXPECT_EQ(SysMemSurfacePool.Entries[0].Valid, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[0].Surface, nullptr);
    ClockMs = 3999;
    Graphics_D3D9_TrimSysMemSurfacePool();
    EXPECT_EQ(SysMemSurfacePool.Entries[1].Valid, 1);
    ClockMs = 4000;
    Graphics_D3D9_TrimSysMemSurfacePool();
    EXPECT_EQ(SysMemSurfacePool.Count, 1);
    EXPECT_EQ(SysMemSurfacePool.Entries[2].Valid, 1);
    EXPECT_EQ(Win32::D3D::Testing::LiveCount(Win32::D3D::ObjectType::Surface9), surfaces + 1);

    // The texture pool likewise; from another thread neither pool changes.
    Graphics_D3D9_AcquirePoolTexture(0, 8, 8, 1, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_GiveBackPoolTexture(0, 0);
    ClockMs += 5000;
    int fromThread[2] = {0, 0};
    std::thread other([&] {
        fromThread[0] = Graphics_D3D9_TrimSysMemTexturePool();
        fromThread[1] = Graphics_D3D9_TrimSysMemSurfacePool();
    });
    other.join();
    EXPECT_EQ(fromThread[0], -1);
    EXPECT_EQ(fromThread[1], -1);
    EXPECT_EQ(SysMemTexturePool.Count, 1);
    EXPECT_EQ(Graphics_D3D9_TrimSysMemTexturePool(), 0);
    EXPECT_EQ(SysMemTexturePool.Count, 0);
}

TEST_F(VaGraphicsD3D9Textures, ReleasingWithFlagOneKeepsLentEntriesAndWithZeroEmptiesThePool) {
    const int live = Win32::D3D::Testing::LiveTotal();
    for (int i = 0; i < 4; ++i) Graphics_D3D9_AcquirePoolTexture(0, 8 << i, 8, 1, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_GiveBackPoolTexture(1, 0);
    Graphics_D3D9_GiveBackPoolTexture(3, 0);
    EXPECT_EQ(Graphics_D3D9_ReleaseSysMemTexturePool(1), 0);
    EXPECT_EQ(SysMemTexturePool.Count, 2);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(SysMemTexturePool.Entries[i].Valid, i % 2 == 0 ? 1 : 0) << i;
    EXPECT_NE(SysMemTexturePool.Entries[0].Texture, nullptr);
    EXPECT_EQ(SysMemTexturePool.Entries[1].Texture, nullptr);
    // A new entry takes the first free slot.
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTexture(0, 100, 8, 1, D3DFMT_A8R8G8B8, 0), 1);
    EXPECT_EQ(Graphics_D3D9_ReleaseSysMemTexturePool(0), 0);
    EXPECT_EQ(SysMemTexturePool.Count, 0);
    EXPECT_EQ(Win32::D3D::Testing::LiveTotal(), live);
}

TEST_F(VaGraphicsD3D9Textures, AFailedCreationReleasesIdleEntriesAndTriesOnceMore) {
    Graphics_D3D9_AcquirePoolSurface(8, 8, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_AcquirePoolSurface(9, 8, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_GiveBackPoolSurface(1, 0);
    D3DTesting::FailMethod("CreateOffscreenPlainSurface", Win32::E_OUTOFMEMORY, 1);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(10, 8, D3DFMT_A8R8G8B8, 0), 2);
    EXPECT_EQ(SysMemSurfacePool.Count, 2);
    EXPECT_EQ(SysMemSurfacePool.Entries[1].Valid, 0);
    EXPECT_EQ(SysMemSurfacePool.Entries[2].Width, 10);
    const std::string log = Log();
    EXPECT_NE(log.find("メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x8007000e SizeX:10 SizeY:8 "
                       "Format:21 総メモリ確保数:"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("メモリサーフェスの作成に失敗しました PosNo.2"), std::string::npos);
    EXPECT_NE(log.find("非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：2"), std::string::npos);
    const std::size_t first = log.find("No0. UseFlag:1 UseCount:1 SizeX:8 SizeY:8 Format:21");
    EXPECT_NE(first, std::string::npos);
    EXPECT_GT(log.find("No1. UseFlag:0 UseCount:1 SizeX:9 SizeY:8 Format:21"), first);
    // Two failures in a row: -1, and the slot stays free.
    D3DTesting::ClearFaults();
    D3DTesting::FailMethod("CreateOffscreenPlainSurface");
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurface(11, 8, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_EQ(SysMemSurfacePool.Count, 2);
    EXPECT_EQ(SysMemSurfacePool.Entries[1].Valid, 0);
    D3DTesting::ClearFaults();
}

TEST_F(VaGraphicsD3D9Textures, AWaitingBorrowGivesUpAtTheWaitLimitOrWhenTheProgramEnds) {
    for (int i = 0; i < 16; ++i) Graphics_D3D9_AcquirePoolSurface(64, 64, D3DFMT_A8R8G8B8, 0);
    // Nothing comes back: without a limit this would wait for ever.
    const std::uint32_t start = ClockMs;
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurfaceWaiting(64, 64, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_GE(ClockMs - start, static_cast<std::uint32_t>(SysMemPoolWaitLimitMs - 1));
    EXPECT_LE(ClockMs - start, static_cast<std::uint32_t>(SysMemPoolWaitLimitMs + 1));
    // A free entry is taken at once, with no wait.
    SleepCalls = 0;
    Graphics_D3D9_GiveBackPoolSurface(7, 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolSurfaceWaiting(64, 64, D3DFMT_A8R8G8B8, 0), 7);
    EXPECT_EQ(SleepCalls, 0);
    // An ending program stops the wait after one pump.
    WindowState.EndRequested = 1;
    for (int i = 0; i < 16; ++i) Graphics_D3D9_AcquirePoolTexture(0, 4, 4, 1, D3DFMT_A8R8G8B8, 0);
    EXPECT_EQ(Graphics_D3D9_AcquirePoolTextureWaiting(0, 4, 4, 1, D3DFMT_A8R8G8B8, 0), -1);
    EXPECT_EQ(SleepCalls, 0);
}

} // namespace
