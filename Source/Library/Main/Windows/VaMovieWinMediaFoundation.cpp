// The Media Foundation movie reader: start-up, the open of a source reader
// with an IYUV output type, the synchronous reading of frames up to the frame
// the movie clock has reached, the planes and the processor RGB conversion,
// the clock step with its loop rule, seeks and the resume.
#include "Windows/VaMovieWin.h"

#include "VaBase.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaSound.h"
#include "Windows/VaMovieRendererWin.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "platform/mediafoundation/MediaFoundation.h"

#include <cstring>

namespace VaVor {

namespace {

// Frames larger than this are refused at open.
constexpr std::uint32_t MaxMovieFrameSide = 16384;

// Computes a * b / divisor, rounded down, with a 128-bit product so that long times and large
// rates do not overflow before the division. The divisor must not be 0; the callers pass constants
// or a frame rate denominator already checked by the open.
std::uint64_t MulDiv128(std::uint64_t a, std::uint64_t b, std::uint64_t divisor) {
    UINT128 product;
    MulU64By64(&a, &b, &product);
    std::uint64_t quotient = 0;
    DivU128By64(&product, &divisor, &quotient);
    return quotient;
}

// Rounds up to a multiple of alignment by whole division: 1080 with 16 gives 1095 / 16 = 68, then
// 1088. The alignment need not be a power of two, but it must not be 0.
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// The output the graph layer wants: plane graphs while the back end draws with shaders, else the RGB image.
bool WantsPlanes() {
    return GraphSys.ShadersUsable != 0;
}

// Start time of a frame, multiplied out before dividing so that the fraction is not lost frame by
// frame: frame 30 at 30000/1001 gives 30 * 1001 * 1000000 / 30000 = 1001000 us. A rate of 0 gives
// 0 instead of a division by zero.
std::int64_t FrameStartUs(const MOVIE_RECORD* movie, std::int64_t frame) {
    if (movie->FrameRateNum == 0) return 0;
    return frame * static_cast<std::int64_t>(movie->FrameRateDen) * 1000000 /
           static_cast<std::int64_t>(movie->FrameRateNum);
}

// Asks for exactly one of the two outputs, by the back end in use at the time of the call, so the
// work for the other is saved.
int ReadChosenOutput(MOVIE_RECORD* movie) {
    const bool planes = WantsPlanes();
    return ReadMediaFoundationFrame(movie, planes ? 0 : 1, planes ? 1 : 0, 0);
}

// Returns the record to a state from which OpenDirectShowMovie can start, as PlatformOpenMovie
// tries it next on the same record. The reader is released before the source data it may be
// reading, and the buffer pointers are cleared so that PlatformCloseMovie does not free them a
// second time.
int FailOpen(MOVIE_RECORD* movie) {
    ReleaseInterface(movie->SourceReader);
    ReleaseInterface(movie->ReaderMediaType);
    ReleaseInterface(movie->OutputMediaType);
    MemFree(movie->RgbBuffer);
    MemFree(movie->YPlane);
    MemFree(movie->UvPlane);
    movie->RgbBuffer = movie->YPlane = movie->UvPlane = nullptr;
    movie->FrameImage.Pixels = nullptr;
    CloseMovieSourceData(movie);
    return -1;
}

// A source reader over a byte stream of the library's stream of the movie (which reads loose
// files and files inside archives alike); -1 when it cannot be made.
int CreateReaderOverSourceData(MOVIE_RECORD* movie, const char16_t* path) {
    auto createFromStream = VA_WINAPI(MFCreateSourceReaderFromByteStream);
    if (createFromStream == nullptr) return -1;
    const std::int64_t length = OpenMovieSourceData(movie, path);
    if (length < 0) return -1;
    movie->SourceByteStream = CreateSoundConvertMFByteStream(&movie->SourceData, length);
    // The worker must run before the reader is created, since the reader may start asynchronous
    // reads while it examines the file, and without the worker none of them would complete. A
    // failure here leaves its parts in the record for the caller's FailOpen.
    if (movie->SourceByteStream == nullptr || movie->SourceByteStream->StartReadWorker() != Win32::S_OK)
        return -1;
    if (createFromStream(movie->SourceByteStream, nullptr, &movie->SourceReader) != Win32::S_OK) {
        movie->SourceReader = nullptr;
        return -1;
    }
    return 0;
}

// The U and V planes of an IYUV buffer interleaved into UvPlane, U first.
VA_NO_COVERAGE void CopyIyuvPlanes(MOVIE_RECORD* movie, const std::uint8_t* data, std::uint32_t yPitch, std::uint32_t yRows,
                    std::uint32_t chromaPitch, std::uint32_t chromaRows) {
    // With equal pitches the luma rows lie in memory as the record wants them and are copied as
    // one block, padding included. Otherwise the rows are copied one by one, YWidth bytes each.
    if (yPitch == movie->YPitch) {
        std::memcpy(movie->YPlane, data, static_cast<std::size_t>(movie->YPitch) * movie->FrameHeight);
    } else {
        for (std::uint32_t y = 0; y < movie->YHeight; ++y)
            std::memcpy(movie->YPlane + static_cast<std::size_t>(y) * movie->YPitch,
                        data + static_cast<std::size_t>(y) * yPitch, movie->YWidth);
    }
    // The chroma planes follow the padded luma, not the visible rows. For 1920x1080 stored as
    // 1920x1088 with chroma 960x544, U starts at byte 2088960 and V at 2611200; using 1080 rows
    // would read luma padding as U.
    const std::uint8_t* u = data + static_cast<std::size_t>(yPitch) * yRows;
    const std::uint8_t* v = u + static_cast<std::size_t>(chromaPitch) * chromaRows;
    for (std::uint32_t r = 0; r < movie->UvHeight; ++r) {
        std::uint8_t* row = movie->UvPlane + static_cast<std::size_t>(r) * movie->UvPitch;
        for (std::uint32_t c = 0; c < movie->UvWidth; ++c) {
            row[2 * c] = u[static_cast<std::size_t>(r) * chromaPitch + c];
            row[2 * c + 1] = v[static_cast<std::size_t>(r) * chromaPitch + c];
        }
    }
}

// The conversion cuts toward zero before the limits are applied: 254.9 becomes 254, -0.5 becomes 0
// and 300.2 becomes 255.
inline std::uint8_t ClipFloat(float value) {
    const int v = static_cast<int>(value);
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Builds the 32-bit image from the planes kept in the record, not from the decoder's sample, so it
// can run after that sample is released. Bytes are written in the order blue, green, red, 255.
VA_NO_COVERAGE void ConvertPlanesToRgb(MOVIE_RECORD* movie) {
    const std::uint32_t w = movie->FrameWidth, h = movie->FrameHeight;
    const std::int32_t pitch = movie->FrameImage.Pitch;
    const YUVTORGBTABLES& t = YuvToRgbTables;
    // With both sides even, each U and V pair covers a block of 2x2 pixels. The loops go block by
    // block, so a pair is fetched once for its four pixels.
    if (w == 2 * movie->UvWidth && h == 2 * movie->UvHeight) {
        for (std::uint32_t by = 0; by < h / 2; ++by) {
            const std::uint8_t* uv = movie->UvPlane + static_cast<std::size_t>(by) * movie->UvPitch;
            for (std::uint32_t bx = 0; bx < w / 2; ++bx) {
                const int u = uv[2 * bx], v = uv[2 * bx + 1];
                for (std::uint32_t dy = 0; dy < 2; ++dy) {
                    const std::uint32_t y = 2 * by + dy;
                    const std::uint8_t* luma = movie->YPlane + static_cast<std::size_t>(y) * movie->YPitch;
                    std::uint8_t* row = movie->RgbBuffer + static_cast<std::size_t>(y) * pitch;
                    for (std::uint32_t dx = 0; dx < 2; ++dx) {
                        const std::uint32_t x = 2 * bx + dx;
                        const int l = t.Luma[luma[x]];
                        std::uint8_t* p = row + 4 * x;
                        // The table entries are fixed point with 14 fraction bits, hence the
                        // shift; the sum is taken before it so that rounding happens once.
                        // ClampToByteTable then gives the byte.
                        p[0] = ClampToByteTable[(l + t.BlueFromU[u]) >> 14];
                        p[1] = ClampToByteTable[(l + t.GreenFromU[u] + t.GreenFromV[v]) >> 14];
                        p[2] = ClampToByteTable[(l + t.RedFromV[v]) >> 14];
                        p[3] = 255;
                    }
                }
            }
        }
        return;
    }
    // Odd sizes: the last column and row, which have no chroma of their own, take the nearest pair.
    for (std::uint32_t y = 0; y < h; ++y) {
        const std::uint8_t* luma = movie->YPlane + static_cast<std::size_t>(y) * movie->YPitch;
        // Chroma sizes are rounded down, so a frame 5 rows high has 2 chroma rows. Row 4 would ask
        // for chroma row 2 and is held at row 1; the columns below are treated likewise.
        std::uint32_t uvRow = y / 2;
        if (uvRow >= movie->UvHeight) uvRow = movie->UvHeight > 0 ? movie->UvHeight - 1 : 0;
        const std::uint8_t* uv = movie->UvPlane + static_cast<std::size_t>(uvRow) * movie->UvPitch;
        std::uint8_t* row = movie->RgbBuffer + static_cast<std::size_t>(y) * pitch;
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint32_t pair = x / 2;
            if (pair >= movie->UvWidth) pair = movie->UvWidth > 0 ? movie->UvWidth - 1 : 0;
            // A frame one pixel wide or high has no chroma at all. Both differences are then 0 and
            // the pixel comes out grey.
            const float u =
                movie->UvHeight > 0 && movie->UvWidth > 0 ? static_cast<float>(uv[2 * pair]) - 128.0f : 0;
            const float v =
                movie->UvHeight > 0 && movie->UvWidth > 0 ? static_cast<float>(uv[2 * pair + 1]) - 128.0f : 0;
            // Luma is in video range, where 16 is black and 235 white: 16 gives 0, and 235 gives
            // 219 * 1.164 = 254.9, stored as 254 when there is no color difference.
            const float yf = (static_cast<float>(luma[x]) - 16.0f) * 1.164f;
            row[4 * x] = ClipFloat(yf + 2.018f * u);
            row[4 * x + 1] = ClipFloat(yf - 0.391f * u - 0.813f * v);
            row[4 * x + 2] = ClipFloat(yf + 1.596f * v);
            row[4 * x + 3] = 255;
        }
    }
}

// The seek state shared by both seeks.
void ApplySeekState(MOVIE_RECORD* movie, int frame) {
    // Called once the reader stands at its new position. DecodedFrame goes to -1 so that the next
    // read really fetches a sample, even for frame 0, and both ready flags are cleared because
    // ReadMediaFoundationFrame returns early while they are set.
    movie->TargetFrame = frame;
    movie->PlayTimeUs = FrameStartUs(movie, frame);
    movie->LastSampleTime = -1;
    movie->DecodedFrame = -1;
    movie->RgbReady = movie->PlanesReady = 0;
    // A playing sound is stopped before it is moved and started again from the new place. It is
    // set to the frame's start time, so picture and sound resume from the same point.
    if (movie->Playing) StopSoundPlayback(movie->SoundHandle, 0);
    SeekSoundToTimeMs(movie->PlayTimeUs / 1000, movie->SoundHandle);
    if (movie->Playing) StartSoundPlayback(movie->SoundHandle, 1, 0);
}

int SetReaderPosition(MOVIE_RECORD* movie, std::int64_t position100ns) {
    Win32::PROPVARIANT value{};
    // GUID_NULL selects the reader's default time format, a 64-bit count of 100 ns units. The
    // reader may land on a key frame before the wanted time; the loop in ReadMediaFoundationFrame
    // then decodes forward to the target.
    value.vt = Win32::VT_I8;
    value.hVal = position100ns;
    return movie->SourceReader->SetCurrentPosition(Win32::GUID_NULL, value) == Win32::S_OK ? 0 : -1;
}

// 16.16 fixed point of frames per second, for the clock.
std::uint64_t ClockFactor(const MOVIE_RECORD* movie) {
    return movie->FrameRateDen == 0
               ? 0
               : (static_cast<std::uint64_t>(movie->FrameRateNum) * 65536) / movie->FrameRateDen;
}

} // namespace

int EnsureMediaFoundationStarted() {
    WinApiPreamble();
    // Both libraries are needed: the platform library has MFStartup and the other has the source
    // reader. The result is 1 when usable, -1 when something needed is absent and -2 when
    // MFStartup refuses, which the open logs.
    if (!IsWinApiLibraryLoaded(WINAPI_LIBRARY_MFPLAT) || !IsWinApiLibraryLoaded(WINAPI_LIBRARY_MFREADWRITE))
        return -1;
    auto startup = VA_WINAPI(MFStartup);
    if (startup == nullptr) return -1;
    if (!MediaFoundationStarted) {
        MediaFoundationStarted = 1;
        if (startup(Win32::MF_VERSION, Win32::MFSTARTUP_FULL) != Win32::S_OK) return -2;
    }
    return 1;
}

int OpenMediaFoundationMovie(MOVIE_RECORD* movie, const char16_t* path, int* width, int* height,
                             int loaderThread) {
    // The pointers are cleared before anything can fail, so that FailOpen frees what this open
    // allocated and not values left from before. A DecodedFrame of -1 makes the first read fetch
    // frame 0.
    movie->FrameImage.Pixels = nullptr;
    movie->RgbBuffer = movie->YPlane = movie->UvPlane = nullptr;
    movie->LastSampleTime = -1;
    movie->DecodedFrame = -1;

    WinApiPreamble();
    auto createReader = VA_WINAPI(MFCreateSourceReaderFromURL);
    auto createType = VA_WINAPI(MFCreateMediaType);
    // Up to the creation of the reader nothing is held, so these early returns need no FailOpen.
    if (createReader == nullptr || createType == nullptr) return -1;
    const int started = EnsureMediaFoundationStarted();
    if (started == -2) {
        LogWriteUTF16(u"MFStartup Error\n");
        return -1;
    }
    if (started < 0) return -1;

    CopyMoviePath(movie, path);
    // A file the reader cannot open by its path (one inside an archive) is read through the
    // library's stream, so that no copy of it is ever written.
    if (createReader(movie->FilePath, nullptr, &movie->SourceReader) != Win32::S_OK) {
        // Set back to null because a non-null SourceReader marks the movie as held by Media
        // Foundation.
        movie->SourceReader = nullptr;
        if (CreateReaderOverSourceData(movie, path) < 0) return FailOpen(movie);
    }
    Win32::IMFSourceReader* reader = movie->SourceReader;
    if (reader->GetCurrentMediaType(Win32::MF_SOURCE_READER_FIRST_VIDEO_STREAM, &movie->ReaderMediaType) !=
        Win32::S_OK)
        return FailOpen(movie);
    Win32::UINT64 value = 0;
    if (movie->ReaderMediaType->GetUINT64(Win32::MF_MT_FRAME_SIZE, &value) != Win32::S_OK)
        return FailOpen(movie);
    // Media Foundation packs two 32-bit values into one attribute: the width in the upper half and
    // the height in the lower. Frame rate and pixel aspect use the same form, with the numerator
    // in the upper half.
    movie->FrameWidth = static_cast<std::uint32_t>(value >> 32);
    movie->FrameHeight = static_cast<std::uint32_t>(value);
    if (movie->ReaderMediaType->GetUINT64(Win32::MF_MT_FRAME_RATE, &value) != Win32::S_OK)
        return FailOpen(movie);
    movie->FrameRateNum = static_cast<std::uint32_t>(value >> 32);
    movie->FrameRateDen = static_cast<std::uint32_t>(value);
    if (movie->ReaderMediaType->GetUINT64(Win32::MF_MT_PIXEL_ASPECT_RATIO, &value) != Win32::S_OK)
        return FailOpen(movie);
    movie->PixelAspectNum = static_cast<std::uint32_t>(value >> 32);
    movie->PixelAspectDen = static_cast<std::uint32_t>(value);
    // Frame sizes and rates that the arithmetic below cannot hold are refused.
    if (movie->FrameWidth == 0 || movie->FrameHeight == 0 || movie->FrameWidth > MaxMovieFrameSide ||
        movie->FrameHeight > MaxMovieFrameSide || movie->FrameRateNum == 0 || movie->FrameRateDen == 0)
        return FailOpen(movie);
    if (reader->GetPresentationAttribute(Win32::MF_SOURCE_READER_MEDIASOURCE, Win32::MF_PD_DURATION,
                                         &movie->DurationValue) != Win32::S_OK)
        return FailOpen(movie);
    // The duration is in 100 ns units; a negative one counts as 0.
    movie->TotalTime100ns = movie->DurationValue.hVal < 0 ? 0 : movie->DurationValue.hVal;
    // Seconds times rate, rounded down: 100000000 units at 30000/1001 give 3000000000000 /
    // 10010000000 = 299 frames. The count is held at the largest int.
    const std::uint64_t frames =
        MulDiv128(static_cast<std::uint64_t>(movie->TotalTime100ns), movie->FrameRateNum,
                  static_cast<std::uint64_t>(movie->FrameRateDen) * 10000000ull);
    movie->FrameCount = frames > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<std::int32_t>(frames);

    if (createType(&movie->OutputMediaType) != Win32::S_OK) return FailOpen(movie);
    Win32::IMFMediaType* output = movie->OutputMediaType;
    // Asks the reader to decode to planar YUV with the source's own size, rate and aspect.
    // SetCurrentMediaType fails when no decoder can deliver that, and the movie is then left to
    // DirectShow.
    output->SetGUID(Win32::MF_MT_MAJOR_TYPE, Win32::MFMediaType_Video);
    output->SetGUID(Win32::MF_MT_SUBTYPE, Win32::MFVideoFormat_IYUV);
    output->SetUINT32(Win32::MF_MT_DEFAULT_STRIDE, movie->FrameWidth);
    output->SetUINT64(Win32::MF_MT_FRAME_RATE,
                      (static_cast<std::uint64_t>(movie->FrameRateNum) << 32) + movie->FrameRateDen);
    output->SetUINT64(Win32::MF_MT_FRAME_SIZE,
                      (static_cast<std::uint64_t>(movie->FrameWidth) << 32) + movie->FrameHeight);
    output->SetUINT32(Win32::MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
    output->SetUINT64(Win32::MF_MT_PIXEL_ASPECT_RATIO,
                      (static_cast<std::uint64_t>(movie->PixelAspectNum) << 32) + movie->PixelAspectDen);
    if (reader->SetCurrentMediaType(Win32::MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, output) !=
        Win32::S_OK)
        return FailOpen(movie);
    // Length of a frame in 100 ns units, rounded down: 1001 * 10000000 / 30000 = 333666.
    movie->FrameTime100ns = static_cast<std::int64_t>(static_cast<std::uint64_t>(movie->FrameRateDen) *
                                                      10000000ull / movie->FrameRateNum);

    const std::uint32_t w = movie->FrameWidth, h = movie->FrameHeight;
    movie->FrameImage.Width = static_cast<std::int32_t>(w);
    movie->FrameImage.Height = static_cast<std::int32_t>(h);
    // Four bytes per pixel, rounded up to a multiple of 16: a width of 1366 needs 5464 bytes and
    // gets 5472.
    movie->FrameImage.Pitch = static_cast<std::int32_t>((4 * w + 15) & ~15u);
    movie->PlaySpeed = 1.0;
    const std::size_t rgbBytes = static_cast<std::size_t>(movie->FrameImage.Pitch) * h;
    movie->RgbBuffer = static_cast<std::uint8_t*>(VA_MEMALLOC(rgbBytes));
    if (movie->RgbBuffer == nullptr) return FailOpen(movie);
    // The image is handed out through CurrentImage before a frame has been converted, so it starts
    // black instead of with leftover memory.
    std::memset(movie->RgbBuffer, 0, rgbBytes);
    movie->FrameImage.Pixels = movie->RgbBuffer;
    // The pixels belong to RgbBuffer, which PlatformCloseMovie frees, so the image is marked as
    // not owning them.
    movie->ImageNotOwned = 1;
    SetXrgb8ColorFormat(&movie->FrameImage.ColorFormat);
    movie->CurrentImage = &movie->FrameImage;

    movie->YWidth = w;
    movie->YHeight = h;
    movie->YPitch = (w + 15) & ~15u;
    // Chroma has half the size in both directions, rounded down. A U and V pair takes two bytes
    // for two pixels, so the luma pitch is wide enough for the interleaved rows too.
    movie->UvWidth = w >> 1;
    movie->UvHeight = h >> 1;
    movie->UvPitch = (w + 15) & ~15u;
    movie->YPlane =
        static_cast<std::uint8_t*>(VA_MEMALLOC(static_cast<std::size_t>(movie->YPitch) * movie->YHeight));
    // The extra row keeps the allocation from being empty when the frame is one row high and
    // UvHeight is 0.
    movie->UvPlane = static_cast<std::uint8_t*>(
        VA_MEMALLOC(static_cast<std::size_t>(movie->UvPitch) * (movie->UvHeight + 1)));
    if (movie->YPlane == nullptr || movie->UvPlane == nullptr) return FailOpen(movie);
    if (width != nullptr) *width = static_cast<int>(w);
    if (height != nullptr) *height = static_cast<int>(h);

    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    params.KeepFlag = 1;
    params.DataType = 3;
    // Within these seven bits the skip flags are set for all but the Media Foundation decoder, so
    // the movie's sound is tried with that one. The sound is loaded from the movie file itself,
    // and a failed load does not fail the open: later code checks for a handle of -1.
    params.DecoderSkipFlags = 0x7F & ~SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION;
    params.AlternativeVorbisReader = 1;
    movie->SoundHandle = LoadSoundFileToHandle(&params, movie->FilePath, 1, -1, 0, loaderThread);
    movie->SoundRate = QuerySoundSampleRate(movie->SoundHandle);

    movie->RgbReady = movie->PlanesReady = 0;
    const bool planes = WantsPlanes();
    // The result is not tested, so a first frame that cannot be read does not fail the open.
    // StepMediaFoundationClock reads again while the wanted output is not ready.
    ReadMediaFoundationFrame(movie, planes ? 0 : 1, planes ? 1 : 0, loaderThread);
    return 0;
}

// Brings the record's planes up to TargetFrame and makes the outputs asked for. Samples are read
// only while DecodedFrame is behind the target; otherwise the planes from the last read are used
// again, for example when the back end's choice of output has changed. Returns 0 at once if all
// that is wanted is ready, and -1 on a failed read or the end of the stream.
int ReadMediaFoundationFrame(MOVIE_RECORD* movie, int wantRgb, int wantPlanes, int loaderThread) {
    if ((!wantPlanes || movie->PlanesReady) && (!wantRgb || movie->RgbReady)) return 0;
    Win32::IMFSample* sample = nullptr;
    Win32::IMFMediaBuffer* buffer = nullptr;
    auto fail = [&] {
        if (buffer != nullptr) buffer->Release();
        if (sample != nullptr) sample->Release();
        return -1;
    };
    if (movie->DecodedFrame < movie->TargetFrame) {
        // Frames per second with 12 fraction bits: 30000 * 4096 / 1001 = 122757.
        const std::uint64_t q = static_cast<std::uint64_t>(movie->FrameRateNum) * 4096 / movie->FrameRateDen;
        do {
            // A sample before the target has been decoded only to be passed over, so it is
            // released before the next one is asked for.
            if (sample != nullptr) sample->Release();
            sample = nullptr;
            Win32::DWORD flags = 0;
            Win32::LONGLONG time = 0;
            if (movie->SourceReader->ReadSample(Win32::MF_SOURCE_READER_FIRST_VIDEO_STREAM, 0, nullptr,
                                                &flags, &time, &sample) != Win32::S_OK)
                return fail();
            // A stream tick reports a gap and brings no sample. The continue goes to the loop's
            // condition, which still holds because DecodedFrame has not changed, so the next
            // sample is read.
            if (flags & Win32::MF_SOURCE_READERF_STREAMTICK) continue;
            if (flags & Win32::MF_SOURCE_READERF_ENDOFSTREAM) return fail();
            if (sample == nullptr) return fail();
            movie->LastSampleTime = time;
            // Negative time stamps count as frame 0.
            const std::uint64_t stamp = time + movie->FrameTime100ns / 4 > 0
                                            ? static_cast<std::uint64_t>(time + movie->FrameTime100ns / 4)
                                            : 0;
            movie->DecodedFrame = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(MulDiv128(stamp, q, 4096ull * 10000000ull)));
        } while (movie->DecodedFrame < movie->TargetFrame);

        if (sample->GetBufferByIndex(0, &buffer) != Win32::S_OK) return fail();
        Win32::BYTE* data = nullptr;
        Win32::DWORD maxLength = 0, length = 0;
        if (buffer->Lock(&data, &maxLength, &length) != Win32::S_OK) return fail();
        const std::uint32_t w = movie->FrameWidth, h = movie->FrameHeight, cw = w >> 1, ch = h >> 1;
        struct Layout {
            std::uint32_t YPitch, YRows, ChromaPitch, ChromaRows;
        };
        // Candidate paddings, from the widest to the tightest. The buffer's length is used to tell
        // which one the decoder applied, so the order matters: a tight layout also fits in a
        // padded buffer and would misplace the chroma planes.
        const Layout layouts[] = {
            {AlignUp(w, 16), AlignUp(h, 32), AlignUp(cw, 8), AlignUp(ch, 16)},
            {AlignUp(w, 16), AlignUp(h, 16), AlignUp(cw, 8), AlignUp(ch, 8)},
            {AlignUp(w, 8), AlignUp(h, 8), AlignUp(cw, 4), AlignUp(ch, 4)},
            {AlignUp(w, 4), AlignUp(h, 4), AlignUp(cw, 2), AlignUp(ch, 2)},
            {AlignUp(w, 2), AlignUp(h, 2), cw, ch},
        };
        const Layout* chosen = nullptr;
        for (const Layout& layout : layouts) {
            const std::uint64_t size = static_cast<std::uint64_t>(layout.YPitch) * layout.YRows +
                                       2ull * layout.ChromaPitch * layout.ChromaRows;
            // The first layout that fits is taken. For 1920x1080 a buffer of 3133440 bytes matches
            // the first entry with 1088 rows, while one of 3110400 is too short for the first two
            // and matches the third.
            if (size <= length) {
                chosen = &layout;
                break;
            }
        }
        if (chosen == nullptr) {
            // The buffer is locked here, and the fail helper only releases, so it has to be
            // unlocked first.
            buffer->Unlock();
            return fail();
        }
        CopyIyuvPlanes(movie, data, chosen->YPitch, chosen->YRows, chosen->ChromaPitch, chosen->ChromaRows);
        if (buffer->Unlock() != Win32::S_OK) return fail();
    }
    if (wantPlanes && ReadShaderModelLevel() >= 200) {
        PublishMoviePlanes(movie, static_cast<int>(movie->YWidth), static_cast<int>(movie->YHeight),
                           static_cast<int>(movie->YPitch), movie->YPlane, static_cast<int>(movie->UvWidth),
                           static_cast<int>(movie->UvHeight), static_cast<int>(movie->UvPitch),
                           movie->UvPlane, loaderThread);
        movie->PlanesReady = 1;
    }
    // The image is made from the planes in the record, so it can also be produced in a later call
    // without reading another sample.
    if (wantRgb && !movie->RgbReady) {
        ConvertPlanesToRgb(movie);
        movie->RgbReady = 1;
    }
    if (buffer != nullptr) buffer->Release();
    if (sample != nullptr) sample->Release();
    return 0;
}

int AdvanceMediaFoundationFrames(MOVIE_RECORD* movie, int count) {
    if (count <= 0) return 0;
    movie->TargetFrame += count;
    // The reader may already have gone past the old target when stamps skip frames: with frame 12
    // decoded for target 10, moving the target to 11 or 12 keeps the picture shown and reads
    // nothing.
    if (movie->DecodedFrame >= movie->TargetFrame) return 0;
    movie->RgbReady = movie->PlanesReady = 0;
    ReadChosenOutput(movie);
    return 0;
}

// A playing movie that has read the frame its clock stands at is there already: a seek to that frame
// leaves it as it is, for a restart would break its sound off and play the sound's start again while
// the reader and the sound reopen (a picture's show seeks to the start of the movie its load has just
// started).
bool StandsAtFrame(const MOVIE_RECORD* movie, int frame) {
    return movie->Playing && !movie->Stopped && movie->TargetFrame == frame && movie->DecodedFrame == frame;
}

int SeekMediaFoundationFrame(MOVIE_RECORD* movie, int frame) {
    if (frame >= movie->FrameCount || frame < 0) return -1;
    if (StandsAtFrame(movie, frame)) return 0;
    // Start of the frame in 100 ns units: frame 90 at 30000/1001 gives 90 * 1001 * 10000000 /
    // 30000 = 30030000. The state is changed only after the reader has accepted the position, so a
    // refused seek leaves the movie where it was. The new frame is not read here; the clock step
    // does it.
    const std::uint64_t position =
        static_cast<std::uint64_t>(frame) * movie->FrameRateDen * 10000000ull / movie->FrameRateNum;
    if (SetReaderPosition(movie, static_cast<std::int64_t>(position)) < 0) return -1;
    ApplySeekState(movie, frame);
    return 0;
}

int SeekMediaFoundationMovieMs(MOVIE_RECORD* movie, int timeMs) {
    if (timeMs < 0) return -1;
    // The time is turned into the frame that covers it: 1500 ms at 30000/1001 give 1500000 *
    // 1964115 / 65536000000 = 44. Times at or beyond the last frame's end are refused.
    const std::uint64_t us = static_cast<std::uint64_t>(timeMs) * 1000;
    const std::uint32_t frame =
        static_cast<std::uint32_t>(MulDiv128(us, ClockFactor(movie), 65536ull * 1000000ull));
    if (frame >= static_cast<std::uint32_t>(movie->FrameCount)) return -1;
    if (StandsAtFrame(movie, static_cast<int>(frame))) return 0;
    if (SetReaderPosition(movie, static_cast<std::int64_t>(timeMs) * 10000) < 0) return -1;
    ApplySeekState(movie, static_cast<int>(frame));
    // Unlike the seek by frame, this one reads at once, so the new picture is ready when the call
    // returns.
    ReadChosenOutput(movie);
    return 0;
}

int ResumeMediaFoundationMovie(MOVIE_RECORD* movie) {
    // The frame is read before the sound starts, and the clock base is taken after both, so the
    // time spent reading does not count as playing time and the picture does not jump ahead.
    ReadChosenOutput(movie);
    StartSoundPlayback(movie->SoundHandle, 1, 0);
    movie->ClockBaseUs = static_cast<std::int64_t>(GetUsTick());
    movie->PlayTimeUs = FrameStartUs(movie, movie->TargetFrame);
    return 0;
}

int StepMediaFoundationClock(MOVIE_RECORD* movie) {
    const bool planes = WantsPlanes();
    // A stopped movie has no running clock; it just fills in an output that is missing.
    if (movie->Stopped == 1) {
        if ((planes && !movie->PlanesReady) || (!planes && !movie->RgbReady)) ReadChosenOutput(movie);
        return 0;
    }
    const std::int64_t now = static_cast<std::int64_t>(GetUsTick());
    const std::int64_t elapsed = now - movie->ClockBaseUs;
    if (movie->PlaySpeed >= 0.999999999 && movie->PlaySpeed <= 1.0000000001) {
        movie->PlayTimeUs += elapsed;
    } else {
        // The speed becomes fixed point with 16 fraction bits: 1.5 gives 98304, so 20000 us
        // elapsed add 30000 us of play time. The negated comparison also sends a speed that is not
        // a number to 0.
        const double scaled = movie->PlaySpeed * 65536.0;
        const std::uint64_t s = !(scaled > 0)            ? 0
                                : scaled >= 2147483647.0 ? 2147483647
                                                         : static_cast<std::uint64_t>(scaled);
        movie->PlayTimeUs += static_cast<std::int64_t>(MulDiv128(elapsed > 0 ? elapsed : 0, s, 65536));
    }
    // The base moves on at each step, so a change of speed affects only the time after it and not
    // what has already been added up.
    movie->ClockBaseUs = now;
    const std::uint64_t time = movie->PlayTimeUs > 0 ? static_cast<std::uint64_t>(movie->PlayTimeUs) : 0;
    std::int32_t frame = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(MulDiv128(time, ClockFactor(movie), 65536ull * 1000000ull)));
    const bool loop = (movie->PlayType & 2) != 0;
    // A movie shorter than one frame has only frame 0.
    const std::int32_t count = movie->FrameCount > 0 ? movie->FrameCount : 1;
    // Past the end a looping movie wraps and another one stays on its last frame: with 300 frames,
    // frame 301 becomes 1 or 299. Masking the sign bit keeps the remainder from being negative if
    // the frame number overflowed.
    if (frame >= count || frame < 0) frame = loop ? (frame & 0x7FFFFFFF) % count : count - 1;
    if (frame < movie->TargetFrame) {
        // A smaller number means the clock has wrapped. The seek also sets PlayTimeUs back to the
        // start of that frame, so the next step counts on from there.
        SeekMediaFoundationFrame(movie, frame);
        movie->LastFrameChangeUs = now;
    } else if (frame > movie->TargetFrame) {
        int n = frame - movie->TargetFrame;
        if (n == 2 && movie->FrameTime100ns >= 10) {
            const std::int64_t k =
                (movie->LastFrameChangeUs + movie->FrameTime100ns / 100 - now) / (movie->FrameTime100ns / 10);
            if (k < 2) n = 1;
        }
        AdvanceMediaFoundationFrames(movie, n);
        movie->LastFrameChangeUs = now;
    }
    // A wrap repositions the reader without reading; the frame it went back to is read here, not only
    // when the clock next moves past it.
    if ((planes && !movie->PlanesReady) || (!planes && !movie->RgbReady)) ReadChosenOutput(movie);
    // A movie that does not loop ends when its last frame is reached and its sound has finished,
    // so a sound track longer than the picture is heard to its end while the last frame stays.
    if (frame == movie->TargetFrame && frame >= count - 1 && !loop) {
        if (movie->SoundHandle == -1 || CheckSoundPlaying(movie->SoundHandle) != 1) {
            movie->Playing = 0;
            movie->Stopped = 1;
        }
    }
    return 0;
}

} // namespace VaVor
