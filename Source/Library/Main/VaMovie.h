// Movie handles ("Movie", kind 6): the record, the frame clock of Theora
// movies, and the choice between the library's own Theora decoder and the
// platform player (Windows/VaMovieWin), to whose operations every call on a
// platform movie is forwarded. A movie is opened for a graph, which installs
// its frame callback; the graph layer drives the movie through the operations
// here and calls UpdateMovieFrame before it uses the graph.
#pragma once

#include "VaHandle.h"
#include "VaImage.h"
#include "VaOggTheora.h"
#include "platform/win32/Win32Com.h"

#include <cstdint>

namespace Win32 {
class IMFSourceReader;
class IMFMediaType;
class IGraphBuilder;
class IMediaControl;
class IMediaSeeking;
class IBasicAudio;
class D_CAsyncStream;
} // namespace Win32

namespace VaVor {

class D_CMovieRender;
class D_SoundConvertMFByteStream;
struct MOVIE_RECORD;

using MovieFrameCallback = void (*)(MOVIE_RECORD* movie, int data);

// Units of the platform path copy.
constexpr int MovieFilePathUnits = 1536;

struct MOVIE_RECORD {
    RESHANDLE_HEADER Header;
    std::int32_t GraphHandle;
    std::int32_t PlayType; // 1 once; bit value 2 loops
    std::int32_t IsTheora;
    THEORA_DECODER* Decoder;
    std::uint64_t ClockUs;   // GetUsTick of the clock's last step
    std::int64_t PositionUs; // movie time the clock has reached
    std::int32_t LengthMs;
    std::int32_t FrameTotal;
    void* Stream;
    std::int32_t StreamIsMemory;
    double FrameRate;
    std::int32_t SoundOutlastsMovie;
    std::int32_t GraphHasFrame;
    std::int32_t Sound; // -1 none
    std::int32_t SoundBaseRate;
    std::int32_t SoundLengthMs;
    double Speed;
    // ---- The platform player's fields ----
    std::int64_t LastFrameChangeUs;
    std::int64_t TotalTime100ns;
    Win32::IMFSourceReader* SourceReader;
    Win32::IMFMediaType* ReaderMediaType;
    Win32::IMFMediaType* OutputMediaType;
    std::uint32_t FrameWidth, FrameHeight;
    std::uint32_t FrameRateNum, FrameRateDen;
    std::uint32_t PixelAspectNum, PixelAspectDen;
    std::int64_t LastSampleTime;
    std::int32_t DecodedFrame;
    Win32::PROPVARIANT DurationValue;
    std::int32_t FrameCount;
    std::uint8_t* RgbBuffer;
    std::int32_t TargetFrame;
    std::int64_t ClockBaseUs;
    std::int64_t PlayTimeUs;
    std::int32_t SoundHandle;
    std::int32_t SoundRate;
    double PlaySpeed;
    std::uint8_t* YPlane;
    std::uint8_t* UvPlane;
    std::uint32_t YWidth, YHeight, YPitch;
    std::uint32_t UvWidth, UvHeight, UvPitch;
    std::int32_t RgbReady;
    std::int32_t PlanesReady;
    Win32::IGraphBuilder* GraphBuilder;
    Win32::IMediaControl* MediaControl;
    Win32::IMediaSeeking* MediaSeeking;
    Win32::IBasicAudio* BasicAudio;
    D_CMovieRender* Renderer;
    std::int64_t FrameTime100ns;
    std::int64_t StopFrame;
    // A movie that the platform cannot open by its path (one inside an archive) is read through
    // the library's stream (Data: the STREAM_VALUE; null when unused), under the Media Foundation
    // byte stream or the DirectShow source stream made over it.
    DATA_STREAM SourceData;
    D_SoundConvertMFByteStream* SourceByteStream;
    Win32::D_CAsyncStream* SourceFilterStream;
    char16_t FilePath[MovieFilePathUnits];
    // ---- Front end, continued ----
    std::int32_t Width, Height;
    std::int32_t RightHalfAlpha;
    std::int32_t AlphaSetting;
    std::int32_t NoPlaneGraphs;
    std::int32_t Playing;
    std::int32_t Stopped;
    BASEIMAGE FrameImage;
    std::int32_t ImageNotOwned;
    BASEIMAGE* CurrentImage;
    std::int32_t YGraph, UvGraph;
    MovieFrameCallback FrameCallback;
    std::int32_t CallbackData;
};

// Frames kept decoded ahead by a movie's Theora decoder.
constexpr int MovieTheoraStockSize = 20;

int StartMovieSystem();
int ShutdownMovieSystem();
int InitMovieRecord(RESHANDLE_HEADER* record);
int DeleteMovieRecord(RESHANDLE_HEADER* record);
MOVIE_RECORD* LookupMovieRecord(int handle);
int CopyMovieLoadDefaults(int* defaults);
// path: wide text or null (then the memory image of size bytes is played).
int OpenMovieForGraph(int graph, const int* options, const char16_t* path, const void* memoryImage, int size,
                      int* width, int* height, int platformOption, int noSound, int loaderThread);
int PlayMovieHandle(int movie, int playType, int resumeOnly);
int PauseMovieHandle(int movie, int keepState);
int PauseAllMovies();
int ResumeMoviesOnActivate();
int SeekMovieHandleMs(int movie, int timeMs);
int SetMovieVolumeDecibelScale(int volume, int movie);
int SetMoviePlaySpeed(int movie, double rate);
int QueryMoviePlaying(int movie);
int QueryMovieFrameCount(int movie);
std::int64_t QueryMovieFrameTimeUs(int movie);
int QueryMoviePositionMs(int movie);
int SetMovieFrameCallback(int movie, MovieFrameCallback callback, int data);
int MarkMovieSurfaceLost(int movie);
int UpdateMovieFrame(int movie, int platformFlag);

} // namespace VaVor
