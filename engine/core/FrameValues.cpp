/*
 * Defines the frame-wide values at rest: no timings, nothing pending, no extra wait.
 */
#include "core/FrameValues.h"

std::uint64_t g_FrameUpdateTimes[5] = {0, 0, 0, 0, 0};
std::uint64_t g_FrameDrawTime = 0;
int g_PictureSamplingMode = 0;
int g_ResetFlag = 0;
int g_SaveLoadedThisFrame = 0;
int g_ExtraFrameWait = 0;
int g_FullClearRequest = 0;
