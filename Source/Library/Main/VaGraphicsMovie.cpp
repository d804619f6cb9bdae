// Movie graphs: the frame callback that puts a movie's frames into its graph,
// and the operations that control the movie behind a graph through the graph
// handle.
#include "VaGraphics.h"

#include "VaMovie.h"
#include "VaPendingServices.h"

namespace VaVor {

namespace {

// -2 for an invalid graph, else the graph's movie handle (negative: none).
int MovieOf(int graph) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -2;
    return record->Image->MovieHandle;
}

template <class Call> int WithMovie(int graph, Call call) {
    const int movie = MovieOf(graph);
    if (movie == -2) return -1;
    if (movie < 0) return 0;
    return call(movie);
}

} // namespace

void UploadMovieFrame(MOVIE_RECORD* movie, int graph) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return;
    if (movie->IsTheora) {
        // Without the device's YUV conversion the frame always comes as the processor's RGB image.
        const int made = RefreshTheoraFrame(movie->Decoder, 1, 0, 0, 0);
        if (made == 0 && movie->GraphHasFrame) return;
        movie->CurrentImage = GetTheoraFrameImage(movie->Decoder);
    }
    const BASEIMAGE* image = movie->CurrentImage;
    if (image == nullptr || image->Pixels == nullptr) return;
    // The frame's visible part (a Theora image has the coded size) over the graph's rectangle.
    const int width = record->Width < image->Width ? record->Width : image->Width;
    const int height = record->Height < image->Height ? record->Height : image->Height;
    const RECT rect{0, 0, width, height};
    if (UploadImageToGraph(&rect, 0, 0, graph, image, nullptr, 0, 0, 0, 0) == 0) movie->GraphHasFrame = 1;
}

int StartGraphMovie(int graph, int playType, int resumeOnly) {
    return WithMovie(graph, [&](int movie) { return PlayMovieHandle(movie, playType, resumeOnly); });
}

int PauseGraphMovie(int graph, int keepState) {
    return WithMovie(graph, [&](int movie) { return PauseMovieHandle(movie, keepState); });
}

int SeekGraphMovie(int graph, int timeMs) {
    return WithMovie(graph, [&](int movie) { return SeekMovieHandleMs(movie, timeMs); });
}

int SetGraphMovieVolume(int volume, int graph) {
    return WithMovie(graph, [&](int movie) { return SetMovieVolumeDecibelScale(volume, movie); });
}

int SetGraphMovieSpeed(int graph, double rate) {
    return WithMovie(graph, [&](int movie) { return SetMoviePlaySpeed(movie, rate); });
}

int IsGraphMoviePlaying(int graph) {
    return WithMovie(graph, [](int movie) { return QueryMoviePlaying(movie); });
}

int ReadGraphMovieLength(int graph) {
    return WithMovie(graph, [](int movie) { return QueryMovieFrameCount(movie); });
}

std::int64_t ReadGraphMovieFrameTime(int graph) {
    const int movie = MovieOf(graph);
    if (movie == -2) return -1;
    if (movie < 0) return 0;
    return QueryMovieFrameTimeUs(movie);
}

int ReadGraphMoviePosition(int graph) {
    return WithMovie(graph, [](int movie) { return QueryMoviePositionMs(movie); });
}

int IsMovieGraph(int graph) {
    const int movie = MovieOf(graph);
    if (movie == -2) return -1;
    return movie >= 0 ? 1 : 0;
}

} // namespace VaVor
