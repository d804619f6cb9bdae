#pragma once

// What the pictures need of parts of the engine that are not built yet, in one place: movies.
// Each answers "not available".

#include <cstdint>

// Starts the movie behind a graph; false when the graph shows no movie.
bool StartPictureMovie(std::int32_t graph);
