// Movie pictures: the test whether a picture's graph shows a movie, the movie volume of a
// picture, and the movie control of the picture effects (speed, position, volume).

#include "presentation/Pictures.h"

#include "world/SystemState.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cmath>

bool StartPictureMovie(std::int32_t graph) {
    // An ordinary graph answers the movie operations with success and does nothing, so the
    // graph itself is asked whether a movie stands behind it.
    if (VaVor::IsMovieGraph(graph) != 1) return false;
    return VaVor::StartGraphMovie(graph, 1, 0) == 0;
}

std::int32_t PictureMovieVolume(std::int32_t volume) {
    const std::int32_t master = g_SystemState.BgmVolumeCorrection;
    // The percentage is held within 0 to 100 so that the result stays on the 0 to 10,000 scale
    // (a volume above 100 % would give more than full volume, a huge one an unbounded cube).
    const std::int64_t scaled =
        std::clamp<std::int64_t>(static_cast<std::int64_t>(volume) * master / 100, 0, 100);
    const double cube = std::pow(100.0 - static_cast<double>(scaled), 3.0);
    return static_cast<std::int32_t>(10000 - static_cast<std::int64_t>(std::trunc(cube)) / 100);
}

void Game_PictureEntry::ApplyMovieEffect(std::int32_t kind, std::int32_t value) {
    switch (kind) {
    case 18:
        if (value > 0) {
            VaVor::SetGraphMovieSpeed(Image, value * 0.01);
            VaVor::StartGraphMovie(Image, 1, 0);
            MovieSpeed = value;
            MoviePlaying = 1;
        } else {
            VaVor::PauseGraphMovie(Image, 0);
            MovieSpeed = 0;
            MoviePlaying = 0;
        }
        break;
    case 19:
        VaVor::SeekGraphMovie(Image, value);
        MoviePosition = value;
        break;
    case 20:
        VaVor::SetGraphMovieVolume(PictureMovieVolume(value), Image);
        MovieVolume = value;
        break;
    default:
        break;
    }
}
