// Platform movie playback: a movie that the Theora decoder refuses is opened
// with Media Foundation's source reader (VaMovieWinMediaFoundation.cpp) or,
// when Media Foundation refuses it, with a DirectShow filter graph that renders
// into the library's own renderer filter (VaMovieRendererWin); every movie
// operation is carried out on whichever of the two holds the movie. After each
// frame update the frame is left in the record, as an image or as plane graphs,
// and the record's frame callback is called.
#pragma once

#include "VaMovie.h"

namespace VaVor {

// The process-wide Media Foundation started flag, shared with the sound converter's decoder.
extern int MediaFoundationStarted;

int PlatformOpenMovie(MOVIE_RECORD* movie, const int* options, const char16_t* path, int* width, int* height,
                      int platformOption, int noSound, int loaderThread);
int PlatformQueryMoviePlaying(MOVIE_RECORD* movie);
int PlatformQueryMovieFrameCount(MOVIE_RECORD* movie);
std::int64_t PlatformQueryMovieFrameTimeUs(MOVIE_RECORD* movie);
int PlatformPauseMovie(MOVIE_RECORD* movie, int keepState);
int PlatformPlayMovie(MOVIE_RECORD* movie, int playType, int resumeOnly);
int PlatformSeekMovieMs(MOVIE_RECORD* movie, int timeMs);
int PlatformSetMovieVolume(MOVIE_RECORD* movie, int volume);
int PlatformSetMoviePlaySpeed(MOVIE_RECORD* movie, double rate);
int PlatformQueryMoviePositionMs(MOVIE_RECORD* movie);
int PlatformUpdateMovieFrame(MOVIE_RECORD* movie, int flag);
int PlatformCloseMovie(MOVIE_RECORD* movie);
int PlatformShutdownMovies();

// ---- Shared by the two paths ----
// Copies path into FilePath (at most 1,535 units) with every '/' turned into '\'.
void CopyMoviePath(MOVIE_RECORD* movie, const char16_t* path);
// Opens the file (loose or inside an archive) as the library's stream in SourceData, for a reader
// that cannot take the file by its path; its length, or -1 when it cannot be opened.
std::int64_t OpenMovieSourceData(MOVIE_RECORD* movie, const char16_t* path);
// Ends the reading through the library's stream, once the reader over it is released.
void CloseMovieSourceData(MOVIE_RECORD* movie);
// Makes the plane graphs on first use and uploads the planes (the caller then calls the frame callback).
void PublishMoviePlanes(MOVIE_RECORD* movie, int yWidth, int yHeight, int yPitch, const void* yPlane,
                        int uvWidth, int uvHeight, int uvPitch, const void* uvPlane, int loaderThread);

// ---- Media Foundation (VaMovieWinMediaFoundation.cpp) ----
int OpenMediaFoundationMovie(MOVIE_RECORD* movie, const char16_t* path, int* width, int* height,
                             int loaderThread);
int ReadMediaFoundationFrame(MOVIE_RECORD* movie, int wantRgb, int wantPlanes, int loaderThread);
int AdvanceMediaFoundationFrames(MOVIE_RECORD* movie, int count);
int SeekMediaFoundationFrame(MOVIE_RECORD* movie, int frame);
int SeekMediaFoundationMovieMs(MOVIE_RECORD* movie, int timeMs);
int ResumeMediaFoundationMovie(MOVIE_RECORD* movie);
int StepMediaFoundationClock(MOVIE_RECORD* movie);
// 1 when Media Foundation can be used; starts it on first use. -1 when it cannot.
int EnsureMediaFoundationStarted();

// ---- DirectShow (graph building here, the renderer in VaMovieRendererWin) ----
int OpenDirectShowMovie(MOVIE_RECORD* movie, const char16_t* path, int* width, int* height, int loaderThread);

} // namespace VaVor
