// Stand-in for movies in pictures, until they exist.

#include "presentation/PendingPictureServices.h"

bool StartPictureMovie(std::int32_t) {
    // Movies are not available: no graph shows one.
    return false;
}
