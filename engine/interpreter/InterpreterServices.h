#pragma once

// The event interpreter as the frame and the game data see it: the runners and their update,
// the common-event optimiser, the location of the running event, the download service, and the
// services of the interpreter that are not built yet (the test-play data reload).

#include "interpreter/CommandDispatch.h"
#include "interpreter/CommonEventOptimiser.h"
#include "interpreter/Download.h"
#include "interpreter/EventLocation.h"
#include "interpreter/EventRunner.h"

#include <cstdint>

// The test-play data reload (F11). Stand-in until the reload is built.
void ReloadGameDataForTest();

// Stands for the function keys' record of how the last return to the title came about
// (0 none, 1 F12, 2 the reset command), read and written as a system value.
extern std::int32_t g_TitleReturnCause;
