// Platform movie playback: the open (Media Foundation first, then DirectShow),
// the reading through the library's stream of a movie the platform cannot take
// by its path, the publication of frames, and each movie operation on the player that holds
// the movie; the DirectShow graph is built here.
#include "Windows/VaMovieWin.h"

#include "VaFile.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaSound.h"
#include "Windows/VaMovieRendererWin.h"
#include "Windows/VaSoundDecodeWin.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "platform/directshow/DirectShow.h"
#include "platform/directshow/DirectShowFilters.h"

#include <cstring>
#include <mutex>
#include <new>

namespace VaVor {

int MediaFoundationStarted = 0;

namespace {

// Limits a volume to 0 to 10000, so that the subtraction in PlatformSetMovieVolume stays within
// the -10000 to 0 range of IBasicAudio.
int ClampVolume(int volume) {
    return volume < 0 ? 0 : volume > 10000 ? 10000 : volume;
}

// The DirectShow end check of an update: a looping movie starts again at its stop position, another one
// stops.
void CheckDirectShowEnd(MOVIE_RECORD* movie) {
    if (movie->MediaSeeking == nullptr || movie->MediaControl == nullptr) return;
    Win32::LONGLONG position = 0;
    movie->MediaSeeking->GetCurrentPosition(&position);
    // Both values are in 100 ns units; OpenDirectShowMovie puts the graph back to media time after
    // counting frames, and this comparison depends on it.
    if (position < movie->TotalTime100ns) return;
    // Bit 2 of PlayType marks a looping movie. Its current position is set to 0 while the stop
    // position is left alone, and the graph is run again.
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

// The source of a DirectShow file reader over the library's stream of a movie.
class MovieSourceStream : public Win32::D_CAsyncStream {
public:
    MovieSourceStream(DATA_STREAM* stream, std::int64_t length) : Stream(stream), Length(length) {}
    Win32::HRESULT SetPointer(Win32::LONGLONG position) override {
        std::lock_guard guard(Mutex);
        // The end itself is a valid position: with a length of 1000, 1000 is accepted and 1001
        // refused.
        if (position < 0 || position > Length) return Win32::E_INVALIDARG;
        Stream->Table.Seek(Stream->Data, position, SeekFromStart);
        return Win32::S_OK;
    }
    Win32::HRESULT Read(Win32::BYTE* buffer, Win32::DWORD bytes, Win32::BOOL, Win32::DWORD* read) override {
        std::lock_guard guard(Mutex);
        const std::size_t count = Stream->Table.Read(buffer, 1, bytes, Stream->Data);
        if (read != nullptr) *read = static_cast<Win32::DWORD>(count);
        // A short read is reported as S_FALSE with the real count, as at the end of the file: 500
        // bytes left of 4096 asked give S_FALSE and 500.
        return count == bytes ? Win32::S_OK : Win32::S_FALSE;
    }
    Win32::LONGLONG Size(Win32::LONGLONG* available) override {
        // The whole file counts as available at once, since the stream is local and nothing is
        // still arriving.
        if (available != nullptr) *available = Length;
        return Length;
    }

private:
    DATA_STREAM* Stream;
    std::int64_t Length;
    std::mutex Mutex;
};

// Undoes a partly built graph and returns the -1 of the open. The graph's interfaces are released
// before the source data, because a reader filter in the graph reads through the stream that
// CloseMovieSourceData closes. The renderer is left in the record, where PlatformCloseMovie
// releases it.
int FailDirectShowOpen(MOVIE_RECORD* movie, const char16_t* message) {
    ReleaseInterface(movie->GraphBuilder);
    ReleaseInterface(movie->MediaControl);
    ReleaseInterface(movie->MediaSeeking);
    ReleaseInterface(movie->BasicAudio);
    CloseMovieSourceData(movie);
    LogWriteWide(message);
    return -1;
}

// Renders the graph from a file reader over the library's stream of the movie.
Win32::HRESULT RenderFromSourceData(MOVIE_RECORD* movie, const char16_t* path) {
    const std::int64_t length = OpenMovieSourceData(movie, path);
    if (length < 0) return Win32::E_FAIL;
    movie->SourceFilterStream = new (std::nothrow) MovieSourceStream(&movie->SourceData, length);
    if (movie->SourceFilterStream == nullptr) return Win32::E_OUTOFMEMORY;
    Win32::HRESULT result = Win32::S_OK;
    auto* reader = new (std::nothrow)
        Win32::D_CAsyncReader(u"Movie Reader", nullptr, movie->SourceFilterStream, &result);
    if (reader == nullptr) return Win32::E_OUTOFMEMORY;
    // This local reference keeps the filter alive while it is added and rendered, and the Release
    // at the end drops it. From AddFilter on the graph holds its own.
    reader->AddRef();
    if (result == Win32::S_OK) result = movie->GraphBuilder->AddFilter(reader, u"MovieSource");
    Win32::IPin* output = nullptr;
    if (result == Win32::S_OK) {
        // Rendering starts from the reader's output pin, so the graph picks the splitter and
        // decoders by itself and joins them to the renderer already added.
        output = FindFilterPin(reader, Win32::PINDIR_OUTPUT);
        result = output != nullptr ? movie->GraphBuilder->Render(output) : Win32::E_FAIL;
    }
    if (output != nullptr) output->Release();
    reader->Release();
    return result;
}

} // namespace

void CopyMoviePath(MOVIE_RECORD* movie, const char16_t* path) {
    int i = 0;
    // Stops one unit before the end of FilePath to leave room for the terminator; a longer path is
    // cut there without an error.
    for (; i < MovieFilePathUnits - 1 && path[i] != 0; ++i)
        movie->FilePath[i] = path[i] == u'/' ? u'\\' : path[i];
    movie->FilePath[i] = 0;
}

std::int64_t OpenMovieSourceData(MOVIE_RECORD* movie, const char16_t* path) {
    // An earlier source is closed first, so a record holds at most one stream and a second open
    // does not lose the handle of the first.
    CloseMovieSourceData(movie);
    const STREAM_VALUE stream = StreamOpen(path, 0, 1, 0);
    if (stream == 0) return -1;
    // The length is found by seeking to the end and asking for the position. The stream is then
    // put back to 0, so that the reader begins with the file's first byte.
    StreamSeek(stream, 0, SeekFromEnd);
    const std::int64_t length = StreamTell(stream);
    StreamSeek(stream, 0, SeekFromStart);
    movie->SourceData.Table = *GetFileAccessTable();
    // The stream handle travels in the Data pointer. StreamOpen gives 0 on failure, so a null Data
    // can stand for "no stream" in CloseMovieSourceData.
    movie->SourceData.Data = reinterpret_cast<void*>(stream);
    return length;
}

void CloseMovieSourceData(MOVIE_RECORD* movie) {
    // The byte stream is closed before it is released: Close waits for the worker thread, which
    // may be reading from SourceData, while Release alone ends nothing if the source reader still
    // holds a reference.
    if (movie->SourceByteStream != nullptr) {
        movie->SourceByteStream->Close();
        movie->SourceByteStream->Release();
        movie->SourceByteStream = nullptr;
    }
    delete movie->SourceFilterStream;
    movie->SourceFilterStream = nullptr;
    if (movie->SourceData.Data != nullptr)
        StreamClose(reinterpret_cast<STREAM_VALUE>(movie->SourceData.Data));
    // Emptying the record lets the function be called again without closing a handle twice, which
    // happens when a failed open is followed by another open or by PlatformCloseMovie.
    movie->SourceData = DATA_STREAM{};
}

void PublishMoviePlanes(MOVIE_RECORD* movie, int yWidth, int yHeight, int yPitch, const void* yPlane,
                        int uvWidth, int uvHeight, int uvPitch, const void* uvPlane, int loaderThread) {
    // The 1 and 2 set the luma plane apart from the interleaved chroma plane. Chroma width counts
    // U and V pairs, so a 1280-pixel row has 640 of them in 1280 bytes.
    MakeMoviePlaneGraph(&movie->YGraph, 1, yWidth, yHeight, loaderThread);
    MakeMoviePlaneGraph(&movie->UvGraph, 2, uvWidth, uvHeight, loaderThread);
    UploadMoviePlane(movie->YGraph, 1, yWidth, yHeight, yPitch, yPlane, loaderThread);
    UploadMoviePlane(movie->UvGraph, 2, uvWidth, uvHeight, uvPitch, uvPlane, loaderThread);
}

int PlatformOpenMovie(MOVIE_RECORD* movie, const int*, const char16_t* path, int* width, int* height, int,
                      int, int loaderThread) {
    WinApiPreamble();
    // When Media Foundation refuses the movie, SourceReader is left null. The other functions here
    // test that pointer to tell which of the two players holds the movie.
    if (OpenMediaFoundationMovie(movie, path, width, height, loaderThread) == 0) return 0;
    return OpenDirectShowMovie(movie, path, width, height, loaderThread);
}

int PlatformQueryMoviePlaying(MOVIE_RECORD* movie) {
    // For a Media Foundation movie the flag is kept by StepMediaFoundationClock, so it is returned
    // as it stands.
    if (movie->SourceReader != nullptr || movie->MediaSeeking == nullptr || movie->MediaControl == nullptr)
        return movie->Playing;
    Win32::FILTER_STATE state = Win32::State_Stopped;
    // GetState waits up to 1000 ms for a state change still under way. Without a definite state
    // the last known flag is returned.
    if (movie->MediaControl->GetState(1000, &state) != Win32::S_OK) return movie->Playing;
    Win32::LONGLONG position = 0;
    movie->MediaSeeking->GetCurrentPosition(&position);
    // A looping movie is not ended by reaching its stop position, so the test below is skipped for
    // it.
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
    // Turns 100 ns units into microseconds: 333666 gives 33366.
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
    // Milliseconds become 100 ns units. The cast comes before the multiplication because an int
    // would overflow beyond 214748 ms, which is less than four minutes.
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
    // IBasicAudio takes hundredths of a decibel from -10000 for silence to 0 for full volume, so
    // 10000 becomes 0 and 0 becomes -10000.
    movie->BasicAudio->put_Volume(volume - 10000);
    return 0;
}

int PlatformSetMoviePlaySpeed(MOVIE_RECORD* movie, double rate) {
    if (movie->SourceReader != nullptr) {
        // The clock in StepMediaFoundationClock scales elapsed time by PlaySpeed, and the sound's
        // frequency is scaled by the same rate so that both advance together. A 44100 Hz sound at
        // rate 1.5 plays at 66150; results beyond the int range are held at its limit.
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
        // The position is that of the target frame, so it moves in whole frames: frame 90 at
        // 30000/1001 gives 90 * 1001 * 1000 / 30000 = 3003 ms. The product is formed in 64 bits
        // before the division.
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
        // The frame is published before the end check, which may send a looping movie back to 0.
        if (movie->Renderer != nullptr) movie->Renderer->PublishFrame(movie);
        CheckDirectShowEnd(movie);
    }
    return 0;
}

int PlatformCloseMovie(MOVIE_RECORD* movie) {
    if (movie->SoundHandle > 0) {
        DeleteResHandle(movie->SoundHandle);
        movie->SoundHandle = 0;
    }
    // The reader goes before CloseMovieSourceData at the end, since it may still be reading
    // through the byte stream; the graph's interfaces are released before it for the same reason.
    ReleaseInterface(movie->SourceReader);
    ReleaseInterface(movie->ReaderMediaType);
    ReleaseInterface(movie->OutputMediaType);
    MemFree(movie->RgbBuffer);
    MemFree(movie->YPlane);
    MemFree(movie->UvPlane);
    // The planes and the RGB buffer are owned by the record, so the pointers are cleared once the
    // memory is freed.
    movie->RgbBuffer = movie->YPlane = movie->UvPlane = nullptr;
    ReleaseInterface(movie->BasicAudio);
    ReleaseInterface(movie->MediaSeeking);
    ReleaseInterface(movie->MediaControl);
    ReleaseInterface(movie->GraphBuilder);
    if (movie->Renderer != nullptr) {
        movie->Renderer->Release();
        movie->Renderer = nullptr;
    }
    CloseMovieSourceData(movie);
    return 0;
}

int PlatformShutdownMovies() {
    if (MediaFoundationStarted) {
        // The flag is cleared first, so a second shutdown does not call MFShutdown again, and a
        // later movie open starts Media Foundation anew.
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
    // The record takes its own reference besides the graph's, because the renderer is used
    // directly for publishing frames; PlatformCloseMovie drops it after releasing the graph.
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
    // The prefix takes 24 units, so at most 230 units of the path fit. The line feed then lands at
    // index 254 and the terminator at 255, the last of the array.
    for (const char16_t* p = path; *p != 0 && length < 254; ++p) message[length++] = *p;
    message[length++] = u'\n';
    message[length] = 0;
    // Opened just to learn whether the file exists and whether it lies in an archive. A loose file
    // can be given to RenderFile by its path, while an archived one has to go through the
    // library's stream.
    const STREAM_VALUE stream = StreamOpen(path, 0, 1, 0);
    if (stream == 0) return FailDirectShowOpen(movie, message);
    if (StreamIsInArchive(stream) == 1) {
        // Read through the library's stream: no decrypted copy is written anywhere.
        StreamClose(stream);
        if (RenderFromSourceData(movie, path) != Win32::S_OK) return FailDirectShowOpen(movie, message);
    } else {
        StreamClose(stream);
        if (movie->GraphBuilder->RenderFile(movie->FilePath, nullptr) != Win32::S_OK)
            return FailDirectShowOpen(movie, message);
    }

    Win32::LONGLONG value = 0;
    // The stop position is asked twice, first in media time for the length and then in frames for
    // the count. The format is set back to media time afterwards, since seeks and end checks work
    // in 100 ns units. The value is zeroed before each query, so a format the graph does not
    // support leaves a count of 0.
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

    // Comes after the rendering, because the renderer learns the frame's format when its input pin
    // is connected.
    movie->Renderer->DescribeFrame(movie);
    if (width != nullptr) *width = movie->Renderer->FrameWidthPx;
    if (height != nullptr) *height = movie->Renderer->FrameHeightPx;
    return 0;
}

} // namespace VaVor
