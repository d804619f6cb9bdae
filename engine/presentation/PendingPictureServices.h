#pragma once

// What the pictures need of parts of the engine that are not built yet, in one place: the
// picture effects and image filters (the effect groups are counted down by the frame update and
// saved, but their values in force are neutral until the effects exist), the screen captures
// that "<SCREENSHOT>" and "<MAP_SCREENSHOT>" show, and movies. Each answers "not available".

#include <cstdint>

// The capture graph of the system state: 1 the map capture, 2 the screen capture; -1 none.
std::int32_t ReadPictureCaptureGraph(int kind);
// Asks the system state for a new screen capture at its next capture of kind 2.
void RequestScreenCaptureForPicture();
// Starts the movie behind a graph; false when the graph shows no movie.
bool StartPictureMovie(std::int32_t graph);
