// The movie renderer filter D_CMovieRender: media-type checks, the frame and
// plane buffers of a connection, the copy or conversion of each sample, and the
// publication of the newest frame into the movie record.
#include "Windows/VaMovieRendererWin.h"

#include "VaGraphics.h"
#include "VaMemory.h"
#include "Windows/VaMovieWin.h"

#include <cstring>
#include <new>

namespace VaVor {

namespace {

// {71771540-2017-11CF-AE26-0020AFD79767}
const Win32::GUID MovieRendererClsid{
    0x71771540, 0x2017, 0x11CF, {0xAE, 0x26, 0x00, 0x20, 0xAF, 0xD7, 0x97, 0x67}};

// Pairs a media subtype with the MOVIE_RENDERER_ index that CheckMediaType stores in FormatIndex.
// Every later choice of pitch, converter and colour format goes by that index, not by the GUID.
struct RendererFormatRow {
    const Win32::GUID* Subtype;
    int Index;
};

// The order in which CheckMediaType compares the subtypes.
const RendererFormatRow RendererFormats[] = {
    {&Win32::MEDIASUBTYPE_RGB8, MOVIE_RENDERER_RGB8},
    {&Win32::MEDIASUBTYPE_RGB555, MOVIE_RENDERER_RGB555},
    {&Win32::MEDIASUBTYPE_RGB565, MOVIE_RENDERER_RGB565},
    {&Win32::MEDIASUBTYPE_NV11, MOVIE_RENDERER_NV11},
    {&Win32::MEDIASUBTYPE_YVYU, MOVIE_RENDERER_YVYU},
    {&Win32::MEDIASUBTYPE_UYVY, MOVIE_RENDERER_UYVY},
    {&Win32::MEDIASUBTYPE_YUY2, MOVIE_RENDERER_YUY2},
    {&Win32::MEDIASUBTYPE_NV12, MOVIE_RENDERER_NV12},
    {&Win32::MEDIASUBTYPE_YV12, MOVIE_RENDERER_YV12},
    {&Win32::MEDIASUBTYPE_RGB32, MOVIE_RENDERER_RGB32},
    {&Win32::MEDIASUBTYPE_RGB24, MOVIE_RENDERER_RGB24},
};

using FrameConverter = int (*)(const void*, int, int, BASEIMAGE*);
using FrameSplitter = int (*)(const void*, int, int, void*, void*);

// The two ways to take in a YUV sample: Convert writes a whole XRGB image, Split writes separate Y
// and U,V planes. Rows are found as FormatIndex - MOVIE_RENDERER_YV12, so their order must follow
// the enum: NV11 is 7 - 2 = 5, the last row.
struct YuvFormatRow {
    FrameConverter Convert;
    FrameSplitter Split;
};

// Formats 2 to 7.
const YuvFormatRow YuvFormats[] = {
    {ConvertYv12FrameToXrgb, SplitYv12FrameToPlanes}, {ConvertNv12FrameToXrgb, SplitNv12FrameToPlanes},
    {ConvertYuy2FrameToXrgb, SplitYuy2FrameToPlanes}, {ConvertUyvyFrameToXrgb, SplitUyvyFrameToPlanes},
    {ConvertYvyuFrameToXrgb, SplitYvyuFrameToPlanes}, {ConvertNv11FrameToXrgb, SplitNv11FrameToPlanes},
};

bool IsYuvFormat(int index) {
    return index >= MOVIE_RENDERER_YV12 && index <= MOVIE_RENDERER_NV11;
}

// The bytes a sample of the connection must hold: whole rows of RGB, or the YUV frame.
std::size_t SampleBytesNeeded(int index, int w, int h, int pitch) {
    // Multiplying as size_t keeps the products out of int arithmetic. At 640x480, YV12 and NV12
    // need 307200 + 2 * (320 * 240) = 460800 bytes, YUY2 needs 614400, and NV11 needs 307200 + 2 *
    // (160 * 480) = 460800. Odd sides round down in the chroma part.
    const std::size_t pixels = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
    switch (index) {
    case MOVIE_RENDERER_YV12:
    case MOVIE_RENDERER_NV12:
        return pixels + 2 * (static_cast<std::size_t>(w / 2) * static_cast<std::size_t>(h / 2));
    case MOVIE_RENDERER_YUY2:
    case MOVIE_RENDERER_UYVY:
    case MOVIE_RENDERER_YVYU:
        return pixels * 2;
    case MOVIE_RENDERER_NV11:
        return pixels + 2 * (static_cast<std::size_t>(w / 4) * static_cast<std::size_t>(h));
    default:
        return static_cast<std::size_t>(pitch) * static_cast<std::size_t>(h);
    }
}

// Takes two frees, because EnsureFrameBuffers allocates the BASEIMAGE itself apart from its
// pixels. The pointer is passed by reference and nulled, which is what makes EnsureFrameBuffers
// build a new image later.
void DestroyConvertImage(BASEIMAGE*& image) {
    if (image == nullptr) return;
    FreeBaseImage(image);
    MemFree(image);
    image = nullptr;
}

} // namespace

D_CMovieRender::D_CMovieRender(Win32::IUnknown* outer, Win32::HRESULT* result)
    : D_CBaseVideoRenderer(MovieRendererClsid, nullptr, outer, result) {}

// UvPlanePtr points into PlaneBuffer, so it must not be freed on its own.
D_CMovieRender::~D_CMovieRender() {
    MemFree(FrameBuffer);
    MemFree(PlaneBuffer);
    DestroyConvertImage(ConvertImage);
}

// On success *result ends as S_OK, replacing whatever the constructor stored there. When the
// allocation fails, null is returned and *result is left untouched.
D_CMovieRender* CreateMovieRenderer(Win32::IUnknown* outer, Win32::HRESULT* result) {
    auto* renderer = new (std::nothrow) D_CMovieRender(outer, result);
    if (renderer == nullptr) return nullptr;
    if (result != nullptr) *result = Win32::S_OK;
    return renderer;
}

// Accepts only video types with a VideoInfo format block and a listed subtype. A match also
// records FormatIndex, which SetMediaType relies on without looking at the subtype again, so the
// last accepted check must be for the type then being set. A refused type leaves FormatIndex as it
// was.
Win32::HRESULT D_CMovieRender::CheckMediaType(const Win32::AM_MEDIA_TYPE* type) {
    if (type == nullptr) return Win32::E_POINTER;
    if (!Win32::IsEqualGUID(type->formattype, Win32::FORMAT_VideoInfo)) return Win32::E_INVALIDARG;
    if (!Win32::IsEqualGUID(type->majortype, Win32::MEDIATYPE_Video)) return Win32::E_FAIL;
    for (const RendererFormatRow& row : RendererFormats) {
        if (Win32::IsEqualGUID(type->subtype, *row.Subtype)) {
            FormatIndex = row.Index;
            return Win32::S_OK;
        }
    }
    return Win32::E_FAIL;
}

// Derives size, pitch, row order and plane layout from the format block, then discards the old
// buffers. All checks come before the first member is written, so a rejected type leaves the
// previous connection's state intact.
Win32::HRESULT D_CMovieRender::SetMediaType(const Win32::AM_MEDIA_TYPE* type) {
    std::lock_guard guard(FrameMutex);
    // A format block too small for its header, or an absurd size, connects nothing usable.
    if (type == nullptr || type->pbFormat == nullptr || type->cbFormat < sizeof(Win32::VIDEOINFOHEADER))
        return Win32::E_INVALIDARG;
    Win32::VIDEOINFOHEADER info;
    std::memcpy(&info, type->pbFormat, sizeof info);
    const std::int64_t w = info.bmiHeader.biWidth;
    // A negative height marks rows stored top first. It is widened to 64 bits before the sign
    // change because negating the smallest 32-bit value would overflow.
    const std::int64_t h = info.bmiHeader.biHeight < 0 ? -static_cast<std::int64_t>(info.bmiHeader.biHeight)
                                                       : info.bmiHeader.biHeight;
    // The side limit also keeps the int pitch arithmetic below in range: 4 * 16384 is only 65536.
    if (w <= 0 || h <= 0 || w > MovieRendererMaxSide || h > MovieRendererMaxSide) return Win32::E_INVALIDARG;
    FrameWidthPx = static_cast<int>(w);
    BottomUp = info.bmiHeader.biHeight >= 0 ? 1 : 0;
    FrameHeightPx = static_cast<int>(h);
    DestroyConvertImage(ConvertImage);
    // A reconnection from a YUV format to an RGB one no longer converts.
    if (FormatIndex <= MOVIE_RENDERER_RGB8 && !IsYuvFormat(FormatIndex)) ConvertsYuv = 0;
    const int width = FrameWidthPx, height = FrameHeightPx;
    switch (FormatIndex) {
    case MOVIE_RENDERER_RGB24:
        // Rounds 3 * width up to a multiple of four, as DIB rows require: width 5 gives 18 & ~3 =
        // 16 for 15 bytes of pixels, and width 4 gives 15 & ~3 = 12 exactly.
        FramePitch = ((width + 1) * 3) & ~3;
        break;
    case MOVIE_RENDERER_RGB32:
        FramePitch = 4 * width;
        break;
    case MOVIE_RENDERER_RGB565:
    case MOVIE_RENDERER_RGB555:
        FramePitch = (2 * width + 3) & ~3;
        break;
    case MOVIE_RENDERER_RGB8:
        FramePitch = (width + 3) & ~3;
        // The colour table follows the header directly. A block too short for all 256 entries is
        // not read, and Palette keeps its earlier contents.
        if (type->cbFormat >= sizeof(Win32::VIDEOINFOHEADER) + sizeof Palette)
            std::memcpy(Palette, type->pbFormat + sizeof(Win32::VIDEOINFOHEADER), sizeof Palette);
        break;
    default:
        if (!IsYuvFormat(FormatIndex)) break;
        FramePitch = 4 * width;
        // YUV frames are copied in the order the converter leaves them, whatever the sign of the
        // height.
        BottomUp = 0;
        ConvertsYuv = 1;
        // Below shader model level 200 no plane buffer is made, so every sample goes through the
        // XRGB conversion instead.
        PlanesOff = ReadShaderModelLevel() < 200 ? 1 : 0;
        PlaneYWidth = PlaneYPitch = width;
        PlaneYHeight = height;
        if (FormatIndex == MOVIE_RENDERER_NV11) {
            PlaneUvWidth = width >> 2;
            PlaneUvHeight = height;
        } else if (FormatIndex == MOVIE_RENDERER_YV12 || FormatIndex == MOVIE_RENDERER_NV12) {
            PlaneUvWidth = width >> 1;
            PlaneUvHeight = height >> 1;
        } else {
            PlaneUvWidth = width >> 1;
            PlaneUvHeight = height;
        }
        // Each chroma position takes two bytes. For NV12 at 640x480 the chroma plane is 320x240
        // with a pitch of 640.
        PlaneUvPitch = 2 * PlaneUvWidth;
        break;
    }
    MemFree(FrameBuffer);
    MemFree(PlaneBuffer);
    FrameBuffer = PlaneBuffer = UvPlanePtr = nullptr;
    // On the first connection MediaTypeSet is still 0, so this returns at once and the first
    // sample allocates the buffers. On a reconnection they are allocated here, at the new size.
    EnsureFrameBuffers();
    // The new buffers hold no picture yet, so a frame still pending from the old connection must
    // not be published from them.
    NewFrame = 0;
    MediaTypeSet = 1;
    return Win32::S_OK;
}

// Allocates only what is missing, so it can run before every sample, and a buffer that could not
// be allocated is tried again next time. It takes no lock itself: SetMediaType and DoRenderSample
// call it while holding FrameMutex, which is not recursive.
void D_CMovieRender::EnsureFrameBuffers() {
    if (!MediaTypeSet) return;
    if (ConvertsYuv && ConvertImage == nullptr) {
        ConvertImage = static_cast<BASEIMAGE*>(VA_MEMALLOC_ZERO(sizeof(BASEIMAGE)));
        if (ConvertImage != nullptr) AllocXrgb8BaseImage(FrameWidthPx, FrameHeightPx, ConvertImage);
    }
    if (FrameBuffer == nullptr)
        FrameBuffer = static_cast<std::uint8_t*>(
            VA_MEMALLOC(static_cast<std::size_t>(FramePitch) * static_cast<std::size_t>(FrameHeightPx)));
    if (PlaneBuffer == nullptr && !PlanesOff && IsYuvFormat(FormatIndex)) {
        const std::size_t yBytes =
            static_cast<std::size_t>(PlaneYPitch) * static_cast<std::size_t>(PlaneYHeight);
        PlaneBuffer = static_cast<std::uint8_t*>(VA_MEMALLOC(
            yBytes + static_cast<std::size_t>(PlaneUvPitch) * static_cast<std::size_t>(PlaneUvHeight)));
        // One allocation holds both planes, with the chroma right after the Y rows: at 640x480 it
        // starts at byte 307200.
        UvPlanePtr = PlaneBuffer != nullptr ? PlaneBuffer + yBytes : nullptr;
    }
}

// Stores one sample as an RGB frame, as planes, or as both, and raises NewFrame for PublishFrame.
// A missing or short sample still returns S_OK and changes neither the stored picture nor
// NewFrame.
Win32::HRESULT D_CMovieRender::DoRenderSample(Win32::IMediaSample* sample) {
    if (sample == nullptr) return Win32::E_POINTER;
    std::lock_guard guard(FrameMutex);
    EnsureFrameBuffers();
    // The result of GetPointer is not tested, so this must start as null for the check below to
    // catch a failure.
    Win32::BYTE* data = nullptr;
    sample->GetPointer(&data);
    // A sample shorter than a whole frame of the connection is not used.
    if (data == nullptr || sample->GetActualDataLength() < 0 ||
        static_cast<std::size_t>(sample->GetActualDataLength()) <
            SampleBytesNeeded(FormatIndex, FrameWidthPx, FrameHeightPx, FramePitch))
        return Win32::S_OK;
    // Without planes every sample fills FrameBuffer. With planes only the first one does, which
    // gives DescribeFrame's image a picture while later samples skip the costly conversion.
    if (FrameBuffer != nullptr && (PlaneBuffer == nullptr || FirstFrameConverted == 0)) {
        const std::uint8_t* source = data;
        bool usable = true;
        if (ConvertsYuv) {
            if (ConvertImage == nullptr || ConvertImage->Pixels == nullptr) {
                usable = false;
            } else {
                YuvFormats[FormatIndex - MOVIE_RENDERER_YV12].Convert(data, FrameWidthPx, FrameHeightPx,
                                                                      ConvertImage);
                // The copy below steps through this image by FramePitch, so its rows must lie 4 *
                // width bytes apart.
                source = static_cast<const std::uint8_t*>(ConvertImage->Pixels);
            }
        }
        if (usable) {
            FirstFrameConverted = 1;
            if (BottomUp) {
                // Reverses the rows so that FrameBuffer is top first: with 480 rows, source row 0
                // goes to row 479.
                for (int i = 0; i < FrameHeightPx; ++i)
                    std::memcpy(FrameBuffer + static_cast<std::size_t>(FrameHeightPx - 1 - i) * FramePitch,
                                source + static_cast<std::size_t>(i) * FramePitch,
                                static_cast<std::size_t>(FramePitch));
            } else {
                std::memcpy(FrameBuffer, source, static_cast<std::size_t>(FramePitch) * FrameHeightPx);
            }
            NewFrame = 1;
        }
    }
    if (PlaneBuffer != nullptr) {
        YuvFormats[FormatIndex - MOVIE_RENDERER_YV12].Split(data, PlaneYWidth, PlaneYHeight, PlaneBuffer,
                                                            UvPlanePtr);
        NewFrame = 1;
    }
    return Win32::S_OK;
}

// Describes the pixels as they lie in FrameBuffer, so YUV connections fall to the default case and
// report the XRGB they were converted to. It reads members without locking; both callers hold
// FrameMutex.
void D_CMovieRender::SetFrameImageFormat(MOVIE_RECORD* movie) {
    COLORFORMAT& format = movie->FrameImage.ColorFormat;
    switch (FormatIndex) {
    case MOVIE_RENDERER_RGB24:
        SetRgb888ColorFormat(&format);
        break;
    case MOVIE_RENDERER_RGB32:
        if (movie->AlphaSetting != 0)
            SetArgb8ColorFormat(&format);
        else
            SetXrgb8ColorFormat(&format);
        break;
    case MOVIE_RENDERER_RGB565:
        SetR5G6B5ColorFormat(&format);
        break;
    case MOVIE_RENDERER_RGB555:
        SetX1R5G5B5ColorFormat(&format);
        break;
    case MOVIE_RENDERER_RGB8:
        SetPal8ColorFormat(&format, 0);
        for (int i = 0; i < 256; ++i) {
            format.Palette[i] = Palette[i];
            // The fourth byte of a DIB colour table entry is reserved and usually zero, which
            // would read as fully transparent.
            format.Palette[i].Alpha = 255;
        }
        break;
    default:
        SetXrgb8ColorFormat(&format);
        break;
    }
}

// Points the record at FrameBuffer without copying, so Pixels is null until EnsureFrameBuffers has
// allocated it. The renderer keeps ownership: the next successful SetMediaType or the destructor
// frees the memory, and the record's pointer is stale from then on.
void D_CMovieRender::DescribeFrame(MOVIE_RECORD* movie) {
    std::lock_guard guard(FrameMutex);
    movie->FrameImage.Width = FrameWidthPx;
    movie->FrameImage.Height = FrameHeightPx;
    movie->FrameImage.Pitch = FramePitch;
    movie->FrameImage.Pixels = FrameBuffer;
    SetFrameImageFormat(movie);
    movie->ImageNotOwned = 1;
    movie->CurrentImage = &movie->FrameImage;
}

// Hands the newest frame to the callback at most once; samples that arrive between two calls
// overwrite each other. The callback runs with FrameMutex held, so the next sample waits until it
// returns, and it must not call a method of this renderer that takes the lock.
void D_CMovieRender::PublishFrame(MOVIE_RECORD* movie) {
    std::lock_guard guard(FrameMutex);
    if (!NewFrame) return;
    // Cleared before the callback test, so a frame that arrives while no callback is set is
    // dropped, not kept for later.
    NewFrame = 0;
    if (movie->FrameCallback == nullptr) return;
    // With a plane buffer present the image is skipped, since FrameBuffer then holds just the
    // first converted frame. Each new frame therefore leads to one callback, for the image or for
    // the planes.
    if (FrameBuffer != nullptr && PlaneBuffer == nullptr) {
        movie->FrameImage.Width = FrameWidthPx;
        movie->FrameImage.Height = FrameHeightPx;
        movie->FrameImage.Pitch = FramePitch;
        movie->FrameImage.Pixels = FrameBuffer;
        movie->ImageNotOwned = 1;
        SetFrameImageFormat(movie);
        movie->CurrentImage = &movie->FrameImage;
        movie->FrameCallback(movie, movie->CallbackData);
    }
    if (PlaneBuffer != nullptr) {
        PublishMoviePlanes(movie, PlaneYWidth, PlaneYHeight, PlaneYPitch, PlaneBuffer, PlaneUvWidth,
                           PlaneUvHeight, PlaneUvPitch, UvPlanePtr, 0);
        movie->FrameCallback(movie, movie->CallbackData);
    }
}

} // namespace VaVor
