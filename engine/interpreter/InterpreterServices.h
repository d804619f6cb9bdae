#pragma once

// The event interpreter as the frame and the game data see it: the runners and their update,
// the common-event optimiser, the location of the running event, and the services of the
// interpreter that are not built yet (the download, the test-play data reload).

#include "interpreter/CommandDispatch.h"
#include "interpreter/CommonEventOptimiser.h"
#include "interpreter/EventLocation.h"
#include "interpreter/EventRunner.h"

#include <cstdint>

// The test-play data reload (F11). Stand-in until the reload is built.
void ReloadGameDataForTest();

// The download service: the work folder "_NetDownloadData", the download thread, and the
// per-frame copy of its progress. Stand-ins until the download is built: no download ever runs.
void RemoveDownloadWorkFolder();
void WaitForDownloadThread();
void PollDownload();

// Progress of the download as read by system values 43 to 48.
struct DownloadProgress {
    std::int32_t BytesReceived = 0;
    std::int32_t ExpectedSize = -1; // -1 when the response announces no size
    std::int32_t Speed = 0;
    std::int32_t SecondsElapsed = 0;
    std::int32_t SecondsLeft = 0;
    std::int32_t State = 0; // -1 failed, 0 running, 1 done
};
extern DownloadProgress g_DownloadProgress;

// Stands for the function keys' record of how the last return to the title came about
// (0 none, 1 F12, 2 the reset command), read and written as a system value.
extern std::int32_t g_TitleReturnCause;
