// Fuzz target: movies other than Theora through the platform players, which read them with FFmpeg
// behind the Media Foundation and DirectShow stand-ins. Bit 0 of the first byte chooses the player:
// the Media Foundation reader (frame size, rate and duration; the movie's sound; the frames that the
// clock's steps and the seeks reach, as IYUV planes and their RGB conversion), or the DirectShow
// graph that RenderFile builds with the library's renderer filter (its frame description and
// seeking figures; the graph is not run, as its streaming thread plays in real time). The rest is
// the file, written for each input to one path of the process's temporary folder. The library is
// started once, headless.
#include "data_fuzz_support.h"
#include "library_fuzz_support.h"

#include "VaMovie.h"
#include "Windows/VaMovieWin.h"

#include <memory>
#include <string>

namespace {

void PlayThroughMediaFoundation(VaVor::MOVIE_RECORD* movie, const char16_t* path) {
    int width = 0, height = 0;
    if (VaVor::OpenMediaFoundationMovie(movie, path, &width, &height, 0) != 0) return;
    const int frames = movie->FrameCount;
    VaVor::AdvanceMediaFoundationFrames(movie, 1);
    VaVor::ReadMediaFoundationFrame(movie, 1, 0, 0);
    VaVor::AdvanceMediaFoundationFrames(movie, frames / 2 + 1);
    VaVor::ReadMediaFoundationFrame(movie, 1, 0, 0);
    if (VaVor::SeekMediaFoundationFrame(movie, frames / 3) == 0) VaVor::ReadMediaFoundationFrame(movie, 1, 0, 0);
    VaVor::SeekMediaFoundationMovieMs(movie, 40);
    VaVor::PlatformQueryMovieFrameCount(movie);
}

void BuildDirectShowGraph(VaVor::MOVIE_RECORD* movie, const char16_t* path) {
    int width = 0, height = 0;
    if (VaVor::OpenDirectShowMovie(movie, path, &width, &height, 0) != 0) return;
    VaVor::PlatformQueryMovieFrameCount(movie);
    VaVor::PlatformQueryMovieFrameTimeUs(movie);
    VaVor::PlatformQueryMoviePositionMs(movie);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = StartFuzzLibrary();
    static const std::string file = MakeFuzzTempFolder("zolk-movie-fuzz") + "Movie.mp4";
    if (!started || size == 0) return 0;
    WriteFuzzFile(file, data + 1, size - 1);
    const std::u16string path(file.begin(), file.end());

    auto movie = std::make_unique<VaVor::MOVIE_RECORD>();
    VaVor::InitMovieRecord(&movie->Header);
    movie->SoundHandle = -1;
    if ((data[0] & 1) == 0)
        PlayThroughMediaFoundation(movie.get(), path.c_str());
    else
        BuildDirectShowGraph(movie.get(), path.c_str());
    VaVor::DeleteMovieRecord(&movie->Header);
    return 0;
}
