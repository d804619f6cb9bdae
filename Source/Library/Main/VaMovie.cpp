// Movie handles: the handle kind and its record, opening a movie for a graph
// (the Theora decoder first, then the platform player), the frame clock of
// Theora movies with its loop rule and play speed, play, pause, seek, volume,
// the window-focus pause, and the deletion of a movie with its sound.
#include "VaMovie.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaSound.h"
#include "Windows/VaMovieWin.h"
#include "Windows/VaSystemWin.h"

#include <climits>

namespace VaVor {

namespace {

// Set only once the kind is registered and cleared last at shutdown; while it is 0,
// LookupMovieRecord rejects every handle, so the operations that go through it return -1.
int MovieSystemStarted = 0;

// Speeds this close to 1 count as exactly 1 (no fixed-point scaling).
bool IsUnitSpeed(double speed) {
    return speed >= 0.999999999 && speed <= 1.0000000001;
}

// A double in 16.16 fixed point, truncated, held within the 32-bit range (speeds and rates
// that would leave it are not meaningful; zero and below stand the clock still).
std::int64_t FixedPoint16(double value) {
    const double scaled = value * 65536.0;
    // Written as a negated comparison so that NaN also ends up as 0 instead of reaching the cast.
    // For ordinary input, 1.5 gives 98304 and 29.97 gives 1964113.
    if (!(scaled > 0)) return 0;
    if (scaled >= 2147483647.0) return 2147483647;
    return static_cast<std::int64_t>(static_cast<std::int32_t>(scaled));
}

// Returns a x b / divisor, rounded down. The product is kept in 128 bits so that a long clock time
// multiplied by a fixed-point rate cannot overflow. The divisor must not be zero: callers pass
// constants or, in FrameStartUs, a rate already checked.
std::uint64_t MulDiv128(std::uint64_t a, std::uint64_t b, std::uint64_t divisor) {
    UINT128 product;
    MulU64By64(&a, &b, &product);
    std::uint64_t quotient = 0;
    DivU128By64(&product, &divisor, &quotient);
    return quotient;
}

// The movie time in microseconds at which a time frame starts: the first clock time that the
// frame clock (with its own fixed-point rate) maps to the frame, so that re-basing the clock on
// a frame keeps that frame. The plain product frame x (1,000,000 / rate), truncated, can fall a
// microsecond short, and the clock would then step back a frame as if it had wrapped.
std::int64_t FrameStartUs(int frame, double frameRate) {
    const std::uint64_t rate = static_cast<std::uint64_t>(FixedPoint16(frameRate));
    if (frame <= 0 || rate == 0) return 0;
    const std::uint64_t start = MulDiv128(static_cast<std::uint64_t>(frame), 65536000000ull, rate);
    // 65536000000 is the 16.16 scale times a million microseconds. At 30 frames a second the rate
    // is 1966080: frame 1 divides to 33333, which maps back to frame 0, so 33334 is returned.
    // Frame 3 divides exactly to 100000 and needs no correction.
    return static_cast<std::int64_t>(
        MulDiv128(start, rate, 65536000000ull) < static_cast<std::uint64_t>(frame) ? start + 1 : start);
}

// StreamIsMemory must match the way Stream was opened, since it picks the closing function.
// Clearing the pointer makes a second call harmless.
void CloseMovieStream(MOVIE_RECORD* movie) {
    if (movie->Stream == nullptr) return;
    if (movie->StreamIsMemory)
        MemoryStreamClose(movie->Stream);
    else
        StreamClose(reinterpret_cast<STREAM_VALUE>(movie->Stream));
    movie->Stream = nullptr;
}

// Loads the movie's Vorbis track as a Sound handle; -1 when it has none that plays.
int LoadTheoraSound(const char16_t* path, const void* memoryImage, int size, int loaderThread) {
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    params.KeepFlag = 1;
    // Sets the seven low skip bits except the Vorbis one, so of those converters only Vorbis may
    // take the track.
    params.DecoderSkipFlags = ~SOUND_CONVERTER_SKIP_VORBIS & 0x7F;
    // Makes OpenVorbisDecoder use its two-stage open (ov_test_callbacks, then ov_test_open).
    params.AlternativeVorbisReader = 1;
    if (path != nullptr) {
        params.DataType = 3;
        return LoadSoundFileToHandle(&params, path, 1, -1, 0, loaderThread);
    }
    params.DataType = 2;
    return LoadSoundFromMemoryCore(&params, 1, -1, memoryImage, static_cast<std::uint32_t>(size), 1, -1, 0,
                                   loaderThread);
}

// Undoes a partly opened movie. On a loader thread the async count is dropped first, while the
// handle still exists; the successful path in OpenMovieForGraph drops it once as well.
int FailOpen(int handle, int loaderThread) {
    if (loaderThread) DecResAsyncCount(handle);
    DeleteResHandle(handle);
    return -1;
}

} // namespace

// A second start returns -1 and changes nothing. The registered record size and the two callbacks
// tie every movie handle to InitMovieRecord and DeleteMovieRecord.
int StartMovieSystem() {
    if (MovieSystemStarted) return -1;
    if (RegisterResKind(RESHANDLE_KIND_MOVIE, static_cast<int>(sizeof(MOVIE_RECORD)), 100, InitMovieRecord,
                        DeleteMovieRecord, nullptr, u"Movie") < 0)
        return -1;
    MovieSystemStarted = 1;
    return 0;
}

int ShutdownMovieSystem() {
    if (!MovieSystemStarted) return -1;
    // If the platform side fails to shut down, the handles, the kind and the flag are all left as
    // they were. Otherwise the handles go before their kind is unregistered, because deleting them
    // depends on its delete callback.
    if (PlatformShutdownMovies() < 0) return -1;
    DeleteAllResHandles(RESHANDLE_KIND_MOVIE, nullptr);
    UnregisterResKind(RESHANDLE_KIND_MOVIE);
    MovieSystemStarted = 0;
    return 0;
}

// Zero counts as a real graph handle in DeleteMovieRecord, which discards anything >= 0, so both
// plane graphs must start at -1.
int InitMovieRecord(RESHANDLE_HEADER* record) {
    auto* movie = reinterpret_cast<MOVIE_RECORD*>(record);
    movie->YGraph = -1;
    movie->UvGraph = -1;
    return 0;
}

// Also runs for movies whose open failed, so each part is released only if its field says it is
// there.
int DeleteMovieRecord(RESHANDLE_HEADER* record) {
    auto* movie = reinterpret_cast<MOVIE_RECORD*>(record);
    if (movie->YGraph >= 0) DiscardGraph(movie->YGraph);
    if (movie->UvGraph >= 0) DiscardGraph(movie->UvGraph);
    movie->YGraph = movie->UvGraph = -1;
    PlatformCloseMovie(movie);
    // IsTheora is set only after the decoder has opened; a failed open has already closed its
    // stream. The decoder is closed before the stream because it reads through it.
    if (movie->IsTheora) {
        CloseTheoraDecoder(movie->Decoder);
        CloseMovieStream(movie);
        if (movie->Sound >= 0) DeleteResHandle(movie->Sound);
        movie->Sound = -1;
        movie->Decoder = nullptr;
        movie->IsTheora = 0;
    }
    if (movie->FrameImage.Pixels != nullptr) {
        // Only FrameImage can hold pixels to free here. The image of a Theora movie belongs to its
        // decoder and is merely pointed to by CurrentImage.
        if (!movie->ImageNotOwned) MemFree(movie->FrameImage.Pixels);
        movie->FrameImage.Pixels = nullptr;
    }
    return 0;
}

// Returns null for a stopped system, a negative handle, a handle of another kind or a load that
// FinishResAsyncLoad reports as failed. OpenMovieForGraph fetches its record directly instead,
// since its own load is still under way.
MOVIE_RECORD* LookupMovieRecord(int handle) {
    if (!MovieSystemStarted || handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_MOVIE) return nullptr;
    if (FinishResAsyncLoad(handle) < 0) return nullptr;
    return reinterpret_cast<MOVIE_RECORD*>(GetResRecord(handle));
}

// The three values are in the order OpenMovieForGraph reads its options: RightHalfAlpha,
// AlphaSetting, NoPlaneGraphs.
int CopyMovieLoadDefaults(int* defaults) {
    if (defaults != nullptr) defaults[0] = defaults[1] = defaults[2] = 0;
    return 0;
}

// A path takes precedence over a memory image. Either is offered to the Theora decoder first, but
// only a path can fall back to the platform player. The movie is returned stopped; on failure the
// handle is deleted and -1 returned.
int OpenMovieForGraph(int graph, const int* options, const char16_t* path, const void* memoryImage, int size,
                      int* width, int* height, int platformOption, int noSound, int loaderThread) {
    const int handle = AddResHandle(RESHANDLE_KIND_MOVIE, loaderThread, -1);
    if (handle < 0) return -1;
    auto* movie = reinterpret_cast<MOVIE_RECORD*>(GetResRecord(handle));
    movie->GraphHandle = graph;
    movie->RightHalfAlpha = options != nullptr ? options[0] : 0;
    movie->AlphaSetting = options != nullptr ? options[1] : 0;
    movie->NoPlaneGraphs = options != nullptr ? options[2] : 0;
    movie->Sound = -1;

    const STREAM_ACCESS_TABLE* access = nullptr;
    if (path != nullptr) {
        movie->Stream = reinterpret_cast<void*>(StreamOpen(path, 0, 1, 0));
        movie->StreamIsMemory = 0;
        access = GetFileAccessTable();
    } else if (memoryImage != nullptr && size > 0) {
        // The decoding thread reads the image for as long as the movie lives, so the movie keeps
        // its own copy: the caller may free its buffer once the open returns.
        movie->Stream = CreateMemoryStreamCopy(memoryImage, static_cast<std::uint32_t>(size));
        movie->StreamIsMemory = 1;
        access = GetMemoryAccessTable();
    }
    if (movie->Stream != nullptr)
        movie->Decoder = OpenTheoraDecoder(access, movie->Stream, MovieTheoraStockSize, movie->NoPlaneGraphs,
                                           loaderThread);
    // A stream the decoder refused is released here; the platform player is given the path, not
    // this stream.
    if (movie->Decoder == nullptr) CloseMovieStream(movie);

    if (movie->Decoder != nullptr) {
        THEORA_MOVIE_INFO info;
        GetTheoraInfo(movie->Decoder, &info);
        movie->Width = info.Width;
        movie->Height = info.Height;
        if (width != nullptr) *width = info.Width;
        if (height != nullptr) *height = info.Height;
        movie->FrameTotal = info.FrameCount;
        movie->FrameRate = info.FrameRate;
        const double length = 1000.0 / info.FrameRate * info.FrameCount;
        // 250 frames at 25 a second give 40 x 250 = 10000 ms. The limit keeps the cast to 32 bits
        // within range.
        movie->LengthMs = length >= INT_MAX ? INT_MAX : static_cast<std::int32_t>(length);
        // A movie without a sound stream plays silent: no load is tried, and none fails. A sound
        // stream that is there is loaded, and its load says why when it cannot be.
        movie->Sound =
            noSound || !info.HasSound ? -1 : LoadTheoraSound(path, memoryImage, size, loaderThread);
        if (movie->Sound >= 0) {
            movie->SoundLengthMs = static_cast<std::int32_t>(QuerySoundLengthMs(movie->Sound));
            movie->SoundBaseRate = QuerySoundSampleRate(movie->Sound);
            // Decides who repeats the sound of a looping movie. A longer sound is started with the
            // movie's own play type; any other is started once and restarted by UpdateMovieFrame
            // when the picture wraps.
            movie->SoundOutlastsMovie = movie->SoundLengthMs > movie->LengthMs ? 1 : 0;
        }
        movie->Speed = 1.0;
        movie->IsTheora = 1;
        movie->CurrentImage = GetTheoraFrameImage(movie->Decoder);
    } else if (path == nullptr) {
        LogWriteUTF16(u"ムービーファイルオープン処理時に失敗しました");
        return FailOpen(handle, loaderThread);
    } else {
        if (PlatformOpenMovie(movie, options, path, width, height, platformOption, noSound, loaderThread) ==
            -1) {
            LogWriteUTF16(u"ムービーファイルオープン処理時にエラーが発生しました");
            return FailOpen(handle, loaderThread);
        }
        movie->Width = movie->FrameImage.Width;
        movie->Height = movie->FrameImage.Height;
        movie->CurrentImage = &movie->FrameImage;
    }
    // Playing stays 0 so that ResumeMoviesOnActivate does not start a movie nobody has played.
    // PlayType 1 is what a later play with type -1 picks up.
    movie->Stopped = 1;
    movie->Playing = 0;
    movie->PlayType = 1;
    if (loaderThread) DecResAsyncCount(handle);
    return handle;
}

// Moves a Theora movie to the frame its clock has reached, then runs the frame callback. A stopped
// movie keeps its frame but still gets the callback; platform movies are forwarded whole.
int UpdateMovieFrame(int handle, int platformFlag) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (!movie->IsTheora) return PlatformUpdateMovieFrame(movie, platformFlag);

    const int total = movie->FrameTotal;
    if (movie->Stopped == 0) {
        const std::uint64_t now = GetUsTick();
        const std::uint64_t elapsed = now - movie->ClockUs;
        if (IsUnitSpeed(movie->Speed)) {
            movie->PositionUs += static_cast<std::int64_t>(elapsed);
        } else {
            // Only the time since the last step is scaled, so earlier progress keeps the speed it
            // was made at. At speed 1.5, 20000 microseconds advance the movie by 20000 x 98304 /
            // 65536 = 30000.
            movie->PositionUs += static_cast<std::int64_t>(
                MulDiv128(elapsed, static_cast<std::uint64_t>(FixedPoint16(movie->Speed)), 65536));
        }
        movie->ClockUs = now;
        const std::uint64_t position =
            movie->PositionUs > 0 ? static_cast<std::uint64_t>(movie->PositionUs) : 0;
        // At 30 frames a second, one second of movie time gives 1000000 x 1966080 / 65536000000 =
        // frame 30.
        int frame = static_cast<std::int32_t>(static_cast<std::uint32_t>(
            MulDiv128(position, static_cast<std::uint64_t>(FixedPoint16(movie->FrameRate)), 65536000000ull)));
        const bool loop = (movie->PlayType & 2) != 0;
        // A clock so far ahead that its low 32 bits turned negative counts as past the end.
        if (frame >= total || frame < 0)
            frame = loop ? static_cast<int>((frame & 0x7FFFFFFF) % total) : total - 1;
        const int current = GetTheoraCurrentFrame(movie->Decoder);
        if (frame != current) {
            int step;
            if (frame > current) {
                step = frame - current;
            } else {
                // The decoder is only ever stepped forward, so a smaller frame number means the
                // loop has wrapped. With 300 frames, going from 298 to 2 takes 300 - 298 + 2 = 4
                // steps.
                step = total - current + frame;
                if (!movie->SoundOutlastsMovie && movie->Sound >= 0) StartSoundPlayback(movie->Sound, 1, 1);
            }
            AdvanceTheoraFrames(movie->Decoder, step);
            movie->LastFrameChangeUs = static_cast<std::int64_t>(now);
        }
        // The end is recognised only when the last frame was already current before this call, so
        // it gets shown first. A sound still playing keeps the movie running until it finishes.
        if (frame == current && frame == total - 1 && !loop) {
            if (movie->Sound < 0 || CheckSoundPlaying(movie->Sound) != 1) {
                movie->Playing = 0;
                movie->Stopped = 1;
            }
        }
    }
    if (movie->FrameCallback != nullptr) movie->FrameCallback(movie, movie->CallbackData);
    return 0;
}

// Type -1 keeps the stored type and 0 means once. A movie already running returns 0 and keeps its
// type. With resumeOnly 1, only a movie whose Playing flag survived its pause is started.
int PlayMovieHandle(int handle, int playType, int resumeOnly) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (playType == -1) playType = movie->PlayType;
    if (playType == 0) playType = 1;
    if (movie->Stopped == 0) return 0;
    if (resumeOnly == 1 && movie->Playing == 0) return 0;
    movie->Stopped = 0;
    movie->PlayType = playType;
    movie->Playing = 1;
    if (movie->IsTheora) {
        // Restarting the clock here keeps the stopped time from being counted. The position is
        // taken back to the start of the current frame, which also drops any loops already
        // completed.
        movie->ClockUs = GetUsTick();
        movie->PositionUs = FrameStartUs(GetTheoraCurrentFrame(movie->Decoder), movie->FrameRate);
        if (movie->Sound >= 0)
            StartSoundPlayback(movie->Sound, movie->SoundOutlastsMovie == 1 ? movie->PlayType : 1, 0);
    } else {
        PlatformPlayMovie(movie, playType, resumeOnly);
    }
    return 0;
}

int PauseMovieHandle(int handle, int keepState) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (movie->Stopped == 1) return 0;
    if (movie->IsTheora) {
        if (movie->Sound >= 0) StopSoundPlayback(movie->Sound, 0);
        // Brings the clock up to this moment; it must come before Stopped is set, because
        // UpdateMovieFrame does not advance a stopped movie.
        UpdateMovieFrame(handle, 0);
    } else if (PlatformPauseMovie(movie, keepState) < 0) {
        // A failed platform pause leaves both flags untouched and still returns 0.
        return 0;
    }
    movie->Stopped = 1;
    // With keepState the movie stays marked as playing, which is how ResumeMoviesOnActivate
    // recognises it.
    if (!keepState) movie->Playing = 0;
    return 0;
}

int PauseAllMovies() {
    if (!MovieSystemStarted) return -1;
    const RESHANDLE_MANAGER& manager = ResKindManagers[RESHANDLE_KIND_MOVIE];
    for (int i = 0; i < manager.MaxCount; ++i) {
        RESHANDLE_HEADER* record = manager.Slots[i];
        if (record == nullptr || reinterpret_cast<MOVIE_RECORD*>(record)->Stopped != 0) continue;
        // Keeps the playing state, so this pause can be undone by ResumeMoviesOnActivate.
        PauseMovieHandle(record->Handle, 1);
    }
    return 0;
}

int ResumeMoviesOnActivate() {
    if (!MovieSystemStarted) return -1;
    const RESHANDLE_MANAGER& manager = ResKindManagers[RESHANDLE_KIND_MOVIE];
    for (int i = 0; i < manager.MaxCount; ++i) {
        RESHANDLE_HEADER* record = manager.Slots[i];
        if (record == nullptr) continue;
        auto* movie = reinterpret_cast<MOVIE_RECORD*>(record);
        // Stopped and Playing both at 1 is the mark of a pause with keepState. Movies that were
        // paused outright or ran to their end have Playing 0 and stay still.
        if (movie->Stopped == 1 && movie->Playing == 1) PlayMovieHandle(record->Handle, -1, 1);
    }
    return 0;
}

int SeekMovieHandleMs(int handle, int timeMs) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (!movie->IsTheora) return PlatformSeekMovieMs(movie, timeMs) < 0 ? -1 : 0;
    // Theora movies refuse times at or past the end and keep their position.
    if (timeMs >= movie->LengthMs) return -1;
    // A time in whole milliseconds names the frame that starts within that millisecond (positions
    // are reported as frame starts truncated to milliseconds, so a reported position seeks back
    // to its own frame), else the frame the millisecond lies in.
    SeekTheoraToTimeUs(movie->Decoder, static_cast<std::int64_t>(timeMs) * 1000 + 999);
    movie->PositionUs = FrameStartUs(GetTheoraCurrentFrame(movie->Decoder), movie->FrameRate);
    if (movie->Sound >= 0) {
        if (movie->Playing == 1) StopSoundPlayback(movie->Sound, 0);
        SeekSoundToTimeMs(timeMs, movie->Sound);
        if (movie->Playing == 1) StartSoundPlayback(movie->Sound, 1, 0);
    }
    return 0;
}

// For a Theora movie the volume is that of its sound handle; a silent one accepts the call and
// returns 0.
int SetMovieVolumeDecibelScale(int volume, int handle) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (!movie->IsTheora) return PlatformSetMovieVolume(movie, volume);
    if (movie->Sound >= 0) SetSoundVolumeDecibelScale(volume, movie->Sound);
    return 0;
}

int SetMoviePlaySpeed(int handle, double rate) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (!movie->IsTheora) return PlatformSetMoviePlaySpeed(movie, rate);
    // Takes effect at the next UpdateMovieFrame. A rate of zero or below becomes 0 in
    // FixedPoint16, so the picture stands still.
    movie->Speed = rate;
    if (movie->Sound >= 0) {
        // The sound keeps pace by changing its playback frequency, always from the original rate
        // so that repeated calls do not compound: 44100 at 1.5 becomes 66150.
        const double frequency = movie->SoundBaseRate * rate;
        SetSoundPlaybackFrequency(frequency >= INT_MAX ? INT_MAX
                                  : frequency <= 0     ? 0
                                                       : static_cast<int>(frequency),
                                  movie->Sound);
    }
    return 0;
}

// A Theora movie paused with keepState still reports 1, and one that has run out does so until
// UpdateMovieFrame notices the end.
int QueryMoviePlaying(int handle) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    return movie->IsTheora ? movie->Playing : PlatformQueryMoviePlaying(movie);
}

int QueryMovieFrameCount(int handle) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    return movie->IsTheora ? movie->FrameTotal : PlatformQueryMovieFrameCount(movie);
}

std::int64_t QueryMovieFrameTimeUs(int handle) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (!movie->IsTheora) return PlatformQueryMovieFrameTimeUs(movie);
    return static_cast<std::int64_t>(1000000.0 / movie->FrameRate);
}

int QueryMoviePositionMs(int handle) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (!movie->IsTheora) return PlatformQueryMoviePositionMs(movie);
    // Catches up with the clock first, so asking for the position can change the frame, end the
    // movie and run the frame callback. The result is the start of the current frame, not the
    // exact clock time.
    UpdateMovieFrame(handle, 0);
    return static_cast<int>(static_cast<double>(GetTheoraCurrentFrame(movie->Decoder)) * 1000.0 /
                            movie->FrameRate);
}

// Replaces any earlier callback; null turns it off. UpdateMovieFrame passes data back unchanged.
int SetMovieFrameCallback(int handle, MovieFrameCallback callback, int data) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    movie->FrameCallback = callback;
    movie->CallbackData = data;
    return 0;
}

int MarkMovieSurfaceLost(int handle) {
    MOVIE_RECORD* movie = LookupMovieRecord(handle);
    if (movie == nullptr) return -1;
    if (movie->IsTheora) MarkTheoraSurfaceLost(movie->Decoder);
    return 0;
}

} // namespace VaVor
