// The DirectDraw 7 object of the graphics back ends, used for one thing only:
// waiting for the vertical blank. It is made through COM, its period measured
// from repeated waits, and each wait sleeps until shortly before the expected
// blank before it blocks in the object.
#include "Windows/VaGraphicsApiWrappers.h"

#include "VaLog.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaThreadWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

namespace VaVor {

using namespace Win32;

namespace {

constexpr std::uint64_t NotMeasured = ~std::uint64_t{0};

// Performance-counter ticks: the measured period, and the tick right after the last wait returned.
std::uint64_t VBlankPeriod = NotMeasured;
std::uint64_t LastVBlankTick = 0;

void WaitForBlank() {
    GraphicsApiRefs.DirectDraw->WaitForVerticalBlank(DDWAITVB_BLOCKBEGIN, nullptr);
}

std::uint64_t Distance(std::uint64_t a, std::uint64_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

int DDraw7_Create() {
    WinApiPreamble();
    DDraw7_Release();
    LogWriteUTF16(u"DirectDraw オブジェクトの取得を行います....  ");
    auto create = VA_WINAPI(CoCreateInstance);
    void* object = nullptr;
    if (create == nullptr || create(CLSID_DirectDraw7, nullptr, CLSCTX_ALL, IID_IDirectDraw7, &object) < 0 ||
        object == nullptr) {
        LogWriteErrorUTF16(0x1020001, u"オブジェクトの取得に失敗しました\n");
        return -1;
    }
    GraphicsApiRefs.DirectDraw = static_cast<IDirectDraw7*>(object);
    LogWriteUTF16(u"成功\n");
    LogWriteUTF16(u"引き続き初期化処理... ");
    if (GraphicsApiRefs.DirectDraw->Initialize(nullptr) < 0) {
        LogWriteErrorUTF16(0x1020002, u"DirectDrawオブジェクトの初期化に失敗しました\n");
        DDraw7_Release();
        return -1;
    }
    LogWriteUTF16(u"初期化に成功しました\n");
    GraphicsApiRefs.DirectDraw->SetCooperativeLevel(QueryMainWindow(), DDSCL_NORMAL);
    return 0;
}

int DDraw7_Release() {
    if (GraphicsApiRefs.DirectDraw != nullptr) {
        GraphicsApiRefs.DirectDraw->Release();
        GraphicsApiRefs.DirectDraw = nullptr;
    }
    return 0;
}

void DDraw7_MeasureVSyncPeriod() {
    WinApiPreamble();
    VBlankPeriod = NotMeasured;
    if (GraphicsApiRefs.DirectDraw != nullptr) {
        const std::uint64_t one = static_cast<std::uint64_t>(PerfCountFromMs(1));
        std::uint64_t count = 0, sum = 0, previousInterval = 0;
        WaitForBlank();
        std::uint64_t previous = GetPerfTick();
        for (int tries = 0; tries < 60; ++tries) {
            WaitForBlank();
            const std::uint64_t now = GetPerfTick();
            const std::uint64_t interval = now - previous;
            if (Distance(interval, previousInterval) < one) {
                sum += interval;
                ++count;
            } else {
                sum = 0;
                count = 0;
            }
            if (count >= 10) VBlankPeriod = sum / count;
            SleepMs(5);
            previousInterval = interval;
            previous = now;
            if (count >= 10) break;
        }
    }
    DDraw7_WaitVSync();
}

void DDraw7_WaitVSync() {
    if (GraphicsApiRefs.DirectDraw == nullptr) return;
    WinApiPreamble();
    const std::uint64_t margin = static_cast<std::uint64_t>(PerfCountFromMs(3));
    // A period of 3 ms or less (a display faster than 333 Hz, or blanks that never block) leaves no
    // time to sleep: the wait blocks at once instead of sleeping through an underflowed threshold.
    const std::uint64_t threshold = VBlankPeriod == NotMeasured
                                        ? static_cast<std::uint64_t>(PerfCountFromMs(4))
                                    : VBlankPeriod > margin ? VBlankPeriod - margin
                                                            : 0;
    if (GetPerfTick() - LastVBlankTick >= threshold) {
        WaitForBlank();
        LastVBlankTick = GetPerfTick();
        SleepMs(0);
        return;
    }
    SleepMs(0);
    while (GetPerfTick() - LastVBlankTick < threshold) SleepMs(1);
    WaitForBlank();
    LastVBlankTick = GetPerfTick();
}

std::uint64_t DDraw7_ReadVSyncPeriod() {
    return VBlankPeriod;
}

} // namespace VaVor
