#pragma once

// The engine-wide values of the frame: set by the scene host's frame loop and by the commands
// that reset or load the game, read by every layer.

#include <cstdint>

// The update time (µs) of each of the last five frames, newest first; the newest slot holds the
// current frame's start tick while its update runs.
extern std::uint64_t g_FrameUpdateTimes[5];
// The time (µs) the last drawing took.
extern std::uint64_t g_FrameDrawTime;
// The sampling mode of pictures (settings byte 18 of the basic settings).
extern int g_PictureSamplingMode;
// A soft reset or loaded save is being processed; the next frame runs the reset handling.
extern int g_ResetFlag;
// A save was loaded during this frame; the rest of the frame's update is skipped.
extern int g_SaveLoadedThisFrame;
// Milliseconds the frame pacing waits once; never negative.
extern int g_ExtraFrameWait;
// The next frame wipes the draw target and presents once.
extern int g_FullClearRequest;
