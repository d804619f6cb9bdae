// Platform movie playback: the open (Media Foundation first, then DirectShow),
// the temporary copy of a movie the platform cannot take by its path, the
// publication of frames, and each movie operation on the player that holds
// the movie; the DirectShow graph is built here.
#include "Windows/VaMovieWin.h"

#include "VaFile.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaSound.h"
#include "Windows/VaMovieRendererWin.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "platform/directshow/DirectShow.h"

#include <cstring>

namespace VaVor {

int MediaFoundationStarted = 0;

namespace {

constexpr int TempCopyBlockBytes = 1048576;

template <class T> void ReleaseInterface(T*& object) {
    if (object != nullptr) object->Release();
    object = nullptr;
}

int ClampVolume(int volume) {
    return volume < 0 ? 0 : volume > 10000 ? 10000 : volume;
}

// The DirectShow end check of an update: a looping movie starts again at its stop position, another one
// stops.
void CheckDirectShowEnd(MOVIE_RECORD* movie) {
    if (movie->MediaSeeking == nullptr || movie->MediaControl == nullptr) return;
    Win32::LONGLONG position = 0;
    movie->MediaSeeking->GetCurrentPosition(&position);
    if (position < movie->TotalTime100ns) return;
    if (movie->PlayType & 2) {
        Win32::LONGLONG start = 0;
        movie->MediaSeeking->SetPositions(&start, Win32::AM_SEEKING_AbsolutePositioning, nullptr,
                                          Win32::AM_SEEKING_NoPositioning);
        movie->MediaControl->Run();
    } else {
        movie->MediaControl->Pause();
        movie->Playing = 0;
        movie->Stopped = 1;
    }
}

const char16_t* FileExtension(const char16_t* path) {
    const char16_t* dot = nullptr;
    for (const char16_t* p = path; *p != 0; ++p) {
        if (*p == u'.') dot = p;
        if (*p == u'/' || *p == u'\\') dot = nullptr;
    }
    return dot != nullptr ? dot + 1 : nullptr;
}

int FailDirectShowOpen(MOVIE_RECORD* movie, const char16_t* message) {
    ReleaseInterface(movie->GraphBuilder);
    ReleaseInterface(movie->MediaControl);
    ReleaseInterface(movie->MediaSeeking);
    ReleaseInterface(movie->BasicAudio);
    LogWriteWide(message);
    return -1;
}

} // namespace

void CopyMoviePath(MOVIE_RECORD* movie, const char16_t* path) {
    int i = 0;
    for (; i < MovieFilePathUnits - 1 && path[i] != 0; ++i)
        movie->FilePath[i] = path[i] == u'/' ? u'\\' : path[i];
    movie->FilePath[i] = 0;
}

int MakeTemporaryMovieCopy(MOVIE_RECORD* movie, const char16_t* path, const char16_t* extension) {
    WinApiPreamble();
    const STREAM_VALUE stream = StreamOpen(path, 0, 1, 0);
    if (stream == 0) return -1;
    StreamSeek(stream, 0, SeekFromEnd);
    const std::uint32_t length = static_cast<std::uint32_t>(StreamTell(stream));
    StreamSeek(stream, 0, SeekFromStart);
    void* buffer = VA_MEMALLOC(TempCopyBlockBytes);
    if (buffer == nullptr) {
        StreamClose(stream);
        return -1;
    }
    Win32::HANDLE file =
        MakeTempWriteFile(movie->FilePath, static_cast<int>(sizeof movie->FilePath), extension);
    if (file == nullptr) {
        StreamClose(stream);
        MemFree(buffer);
        return -1;
    }
    movie->TempFileUsed = 1;
    auto write = VA_WINAPI(WriteFile);
    for (std::uint32_t copied = 0; copied < length;) {
        const std::uint32_t n = length - copied < TempCopyBlockBytes ? length - copied : TempCopyBlockBytes;
        const std::size_t read = StreamRead(buffer, 1, n, stream);
        Win32::DWORD written = 0;
        if (write == nullptr || !write(file, buffer, static_cast<Win32::DWORD>(read), &written, nullptr) ||
            written < n)
            break;
        copied += n;
    }
    StreamClose(stream);
    if (auto close = VA_WINAPI(CloseHandle)) close(file);
    MemFree(buffer);
    return 0;
}

void PublishMoviePlanes(MOVIE_RECORD* movie, int yWidth, int yHeight, int yPitch, const void* yPlane,
                        int uvWidth, int uvHeight, int uvPitch, const void* uvPlane, int loaderThread) {
    MakeMoviePlaneGraph(&movie->YGraph, 1, yWidth, yHeight, loaderThread);
    MakeMoviePlaneGraph(&movie->UvGraph, 2, uvWidth, uvHeight, loaderThread);
    UploadMoviePlane(movie->YGraph, 1, yWidth, yHeight, yPitch, yPlane, loaderThread);
    UploadMoviePlane(movie->UvGraph, 2, uvWidth, uvHeight, uvPitch, uvPlane, loaderThread);
}

int PlatformOpenMovie(MOVIE_RECORD* movie, const int*, const char16_t* path, int* width, int* height, int,
                      int, int loaderThread) {
    WinApiPreamble();
    movie->TempFileUsed = 0;
    if (OpenMediaFoundationMovie(movie, path, width, height, loaderThread) == 0) return 0;
    movie->TempFileUsed = 0;
    return OpenDirectShowMovie(movie, path, width, height, loaderThread);
}

int PlatformQueryMoviePlaying(MOVIE_RECORD* movie) {
    if (movie->SourceReader != nullptr || movie->MediaSeeking == nullptr || movie->MediaControl == nullptr)
        return movie->Playing;
    Win32::FILTER_STATE state = Win32::State_Stopped;
    if (movie->MediaControl->GetState(1000, &state) != Win32::S_OK) return movie->Playing;
    Win32::LONGLONG position = 0;
    movie->MediaSeeking->GetCurrentPosition(&position);
    if (movie->PlayType & 2) return movie->Playing;
    if (position >= movie->TotalTime100ns && state == Win32::State_Stopped) {
        movie->Playing = 0;
        movie->Stopped = 1;
    }
    return movie->Playing;
}

int PlatformQueryMovieFrameCount(MOVIE_RECORD* movie) {
    if (movie->SourceReader != nullptr) return movie->FrameCount;
    if (movie->MediaSeeking == nullptr) return -1;
    return static_cast<std::int32_t>(movie->StopFrame);
}

std::int64_t PlatformQueryMovieFrameTimeUs(MOVIE_RECORD* movie) {
    return movie->FrameTime100ns / 10;
}

int PlatformPauseMovie(MOVIE_RECORD* movie, int) {
    if (movie->SourceReader != nullptr) {
        StopSoundPlayback(movie->SoundHandle, 0);
        UpdateMovieFrame(movie->Header.Handle, 0);
        return 0;
    }
    if (movie->MediaControl == nullptr) return -1;
    movie->MediaControl->Pause();
    return 0;
}

int PlatformPlayMovie(MOVIE_RECORD* movie, int, int) {
    if (movie->SourceReader != nullptr) return ResumeMediaFoundationMovie(movie);
    if (movie->MediaControl != nullptr) movie->MediaControl->Run();
    return 0;
}

int PlatformSeekMovieMs(MOVIE_RECORD* movie, int timeMs) {
    if (movie->SourceReader != nullptr) return SeekMediaFoundationMovieMs(movie, timeMs);
    if (movie->MediaSeeking == nullptr) return -1;
    Win32::LONGLONG position = static_cast<Win32::LONGLONG>(timeMs) * 10000;
    movie->MediaSeeking->SetPositions(&position, Win32::AM_SEEKING_AbsolutePositioning, nullptr,
                                      Win32::AM_SEEKING_NoPositioning);
    return 0;
}

int PlatformSetMovieVolume(MOVIE_RECORD* movie, int volume) {
    volume = ClampVolume(volume);
    if (movie->SourceReader != nullptr) {
        SetSoundVolumeDecibelScale(volume, movie->SoundHandle);
        return 0;
    }
    if (movie->BasicAudio == nullptr) return -1;
    movie->BasicAudio->put_Volume(volume - 10000);
    return 0;
}

int PlatformSetMoviePlaySpeed(MOVIE_RECORD* movie, double rate) {
    if (movie->SourceReader != nullptr) {
        movie->PlaySpeed = rate;
        if (movie->SoundHandle != -1) {
            const double frequency = movie->SoundRate * rate;
            SetSoundPlaybackFrequency(frequency >= 2147483647.0 ? 2147483647
                                      : frequency <= 0          ? 0
                                                                : static_cast<int>(frequency),
                                      movie->SoundHandle);
        }
        return 0;
    }
    if (movie->MediaSeeking == nullptr) return -1;
    movie->MediaSeeking->SetRate(rate);
    return 0;
}

int PlatformQueryMoviePositionMs(MOVIE_RECORD* movie) {
    if (movie->SourceReader != nullptr) {
        UpdateMovieFrame(movie->Header.Handle, 0);
        if (movie->FrameRateNum == 0) return 0;
        return static_cast<int>(static_cast<std::int64_t>(movie->TargetFrame) * movie->FrameRateDen * 1000 /
                                movie->FrameRateNum);
    }
    if (movie->MediaSeeking == nullptr) return -1;
    Win32::LONGLONG position = 0;
    if (movie->MediaSeeking->GetCurrentPosition(&position) != Win32::S_OK) return -1;
    return static_cast<int>(static_cast<double>(position) / 10000.0);
}

int PlatformUpdateMovieFrame(MOVIE_RECORD* movie, int) {
    if (movie->SourceReader != nullptr) {
        StepMediaFoundationClock(movie);
        if (movie->FrameCallback != nullptr) movie->FrameCallback(movie, movie->CallbackData);
    }
    if (movie->GraphBuilder != nullptr) {
        if (movie->Renderer != nullptr) movie->Renderer->PublishFrame(movie);
        CheckDirectShowEnd(movie);
    }
    return 0;
}

int PlatformCloseMovie(MOVIE_RECORD* movie) {
    if (movie->TempFileUsed == 1) {
        CallDeleteFile(movie->FilePath);
        movie->TempFileUsed = 0;
    }
    if (movie->SoundHandle > 0) {
        DeleteResHandle(movie->SoundHandle);
        movie->SoundHandle = 0;
    }
    ReleaseInterface(movie->SourceReader);
    ReleaseInterface(movie->ReaderMediaType);
    ReleaseInterface(movie->OutputMediaType);
    MemFree(movie->RgbBuffer);
    MemFree(movie->YPlane);
    MemFree(movie->UvPlane);
    movie->RgbBuffer = movie->YPlane = movie->UvPlane = nullptr;
    ReleaseInterface(movie->BasicAudio);
    ReleaseInterface(movie->MediaSeeking);
    ReleaseInterface(movie->MediaControl);
    ReleaseInterface(movie->GraphBuilder);
    if (movie->Renderer != nullptr) {
        movie->Renderer->Release();
        movie->Renderer = nullptr;
    }
    return 0;
}

int PlatformShutdownMovies() {
    if (MediaFoundationStarted) {
        MediaFoundationStarted = 0;
        if (auto shutdown = VA_WINAPI(MFShutdown)) shutdown();
    }
    return 0;
}

// ---- The DirectShow graph ----

int OpenDirectShowMovie(MOVIE_RECORD* movie, const char16_t* path, int* width, int* height,
                        int loaderThread) {
    movie->FrameImage.Pixels = nullptr;
    if (CoCreateInstanceOnMainThread(Win32::CLSID_FilterGraph, nullptr,
                                     Win32::CLSCTX_INPROC_SERVER | Win32::CLSCTX_INPROC_HANDLER,
                                     Win32::IID_IGraphBuilder, reinterpret_cast<void**>(&movie->GraphBuilder),
                                     loaderThread) != Win32::S_OK)
        return FailDirectShowOpen(movie, u"CoCreateInstance Error : CLSID_FilterGraph\n");
    Win32::HRESULT result = Win32::S_OK;
    movie->Renderer = CreateMovieRenderer(nullptr, &result);
    if (movie->Renderer != nullptr) movie->Renderer->AddRef();
    if (movie->Renderer == nullptr ||
        movie->GraphBuilder->AddFilter(movie->Renderer, u"MovieRenderer") != Win32::S_OK)
        return FailDirectShowOpen(movie, u"Could not add renderer filter to graph!\n");
    if (movie->GraphBuilder->QueryInterface(Win32::IID_IBasicAudio,
                                            reinterpret_cast<void**>(&movie->BasicAudio)) != Win32::S_OK)
        return FailDirectShowOpen(movie, u"QueryInterface Error : IID_IBasicAudio\n");
    if (movie->GraphBuilder->QueryInterface(Win32::IID_IMediaControl,
                                            reinterpret_cast<void**>(&movie->MediaControl)) != Win32::S_OK)
        return FailDirectShowOpen(movie, u"QueryInterface Error : IID_IMediaControl\n");
    if (movie->GraphBuilder->QueryInterface(Win32::IID_IMediaSeeking,
                                            reinterpret_cast<void**>(&movie->MediaSeeking)) != Win32::S_OK)
        return FailDirectShowOpen(movie, u"QueryInterface Error : IID_IMediaSeeking\n");

    CopyMoviePath(movie, path);
    // The message is held in 256 units, cut to fit.
    char16_t message[256];
    const char16_t prefix[] = u"Movie File Open Error : ";
    int length = 0;
    for (const char16_t* p = prefix; *p != 0; ++p) message[length++] = *p;
    for (const char16_t* p = path; *p != 0 && length < 254; ++p) message[length++] = *p;
    message[length++] = u'\n';
    message[length] = 0;
    const STREAM_VALUE stream = StreamOpen(path, 0, 1, 0);
    if (stream == 0) return FailDirectShowOpen(movie, message);
    if (StreamIsInArchive(stream) == 1) {
        StreamClose(stream);
        if (MakeTemporaryMovieCopy(movie, path, FileExtension(path)) < 0)
            return FailDirectShowOpen(movie, message);
        if (movie->GraphBuilder->RenderFile(movie->FilePath, nullptr) != Win32::S_OK) {
            CallDeleteFile(movie->FilePath);
            movie->TempFileUsed = 0;
            return FailDirectShowOpen(movie, message);
        }
    } else {
        StreamClose(stream);
        if (movie->GraphBuilder->RenderFile(movie->FilePath, nullptr) != Win32::S_OK)
            return FailDirectShowOpen(movie, message);
    }

    Win32::LONGLONG value = 0;
    movie->MediaSeeking->GetStopPosition(&value);
    movie->TotalTime100ns = value;
    movie->MediaSeeking->SetTimeFormat(&Win32::TIME_FORMAT_FRAME);
    value = 0;
    movie->MediaSeeking->GetStopPosition(&value);
    movie->StopFrame = value;
    movie->MediaSeeking->SetTimeFormat(&Win32::TIME_FORMAT_MEDIA_TIME);
    value = 0;
    movie->MediaSeeking->GetDuration(&value);
    const std::int32_t frames = static_cast<std::int32_t>(movie->StopFrame);
    // A duration without a frame count gives the same frame time as no duration.
    movie->FrameTime100ns = value == 0 || frames <= 0 ? 166666 : movie->TotalTime100ns / frames;

    movie->Renderer->DescribeFrame(movie);
    if (width != nullptr) *width = movie->Renderer->FrameWidthPx;
    if (height != nullptr) *height = movie->Renderer->FrameHeightPx;
    return 0;
}

} // namespace VaVor
