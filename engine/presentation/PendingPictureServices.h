#pragma once

// What the pictures need of parts of the engine that are not built yet, in one place: the
// picture effects and image filters (the effect groups are counted down by the frame update and
// saved, but their values in force are neutral until the effects exist), and movies. Each answers "not available".

#include <cstdint>

// Starts the movie behind a graph; false when the graph shows no movie.
bool StartPictureMovie(std::int32_t graph);
