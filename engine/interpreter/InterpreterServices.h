#pragma once

// The event interpreter as the frame and the interpreter's own files see it: the runners and their
// update, the common-event optimiser, the location of the running event, the download service and
// the test-play data reload.

#include "interpreter/CommandDispatch.h"
#include "interpreter/CommonEventOptimiser.h"
#include "interpreter/Download.h"
#include "interpreter/EventLocation.h"
#include "interpreter/EventRunner.h"

#include <cstdint>

// The test-play data reload (F11): common events, databases, tilesets and sound tables read
// again, the runners restarted and the current map's events rebuilt; the view stays.
void ReloadGameDataForTest();

// Stands for the function keys' record of how the last return to the title came about
// (0 none, 1 F12, 2 the reset command), read and written as a system value.
extern std::int32_t g_TitleReturnCause;
