// The Theora decoding thread (decoding ahead into the stock, seeks, the
// rewind past the end) and the outputs made on the main thread from the stock
// entry of the current frame: the X8R8G8B8 image and the plane graphs.
#include "VaOggTheora.h"

#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"

#include <cstring>

namespace VaVor {

namespace {

// The stock entry holding a data frame, or null.
THEORA_STOCK_FRAME* FindStockFrame(THEORA_DECODER* d, int frame) {
    // Callers hold the lock. Valid is tested first because a dropped entry keeps its old frame
    // number.
    for (int i = 0; i < d->StockSize; ++i)
        if (d->Stock[i].Valid && d->Stock[i].Frame == frame) return &d->Stock[i];
    return nullptr;
}

// Back to the start of the stream: the sync and stream states reset, the stream at the first page.
void RestartTheoraStream(THEORA_DECODER* d) {
    // The caller must set DecoderPosition afterwards, since this moves the stream alone.
    ogg_sync_reset(&d->Sync);
    ogg_stream_reset(&d->OggStream);
    d->Access.Seek(d->Stream, d->Pages[0].FileOffset, SeekFromStart);
}

// A pass of the decoding thread drops entries behind the current frame and beyond the look-ahead window.
void EvictStockFrames(THEORA_DECODER* d) {
    // Taken as 64-bit values so that the sums below cannot overflow.
    const std::int64_t c = d->CurrentDataFrame, s = d->StockSize, count = d->DataFrameCount;
    const std::int64_t p = d->DecoderPosition;
    for (int i = 0; i < d->StockSize; ++i) {
        THEORA_STOCK_FRAME& entry = d->Stock[i];
        if (!entry.Valid) continue;
        if (entry.Frame < c) {
            // Near the end the look-ahead window wraps to the start. With 100 frames, a stock of 5
            // and frame 97 current, c + s is 102, so frames 0 to 2 are kept as the ones following
            // 99, while 3 to 96 are dropped.
            if (!(c + s >= count && entry.Frame <= c + s - count)) entry.Valid = 0;
        } else if (entry.Frame > p && entry.Frame > c + s) {
            entry.Valid = 0;
        }
    }
}

// The U and V planes as one plane of U, V pairs.
VA_NO_COVERAGE void InterleaveUvPlanes(const unsigned char* u, const unsigned char* v, int stride, int width,
                                       int height, std::uint8_t* row, int pitch) {
    // The sources advance by the decoder's stride and the output by its own pitch; bytes past 2 x
    // width in an output row are not written.
    for (int y = 0; y < height; ++y, u += stride, v += stride, row += pitch) {
        for (int x = 0; x < width; ++x) {
            row[2 * x] = u[x];
            row[2 * x + 1] = v[x];
        }
    }
}

// A pass of the decoding thread: the decoder's output copied into a free entry (the lock is not held).
void StoreDecodedFrame(THEORA_DECODER* d, THEORA_STOCK_FRAME* entry) {
    th_ycbcr_buffer planes;
    // The planes returned point into the decoder's own memory, which later decoding reuses, so
    // they have to be copied. On any early return the entry stays invalid and remains free for a
    // later pass.
    if (Theora.th_decode_ycbcr_out(d->Context, planes) != 0) return;
    const int yWidth = planes[0].width, yHeight = planes[0].height, yStride = planes[0].stride;
    const int uvWidth = planes[1].width, uvHeight = planes[1].height, uvStride = planes[1].stride;
    // The decoder's planes never have negative strides here; anything else is not stored.
    if (yStride < yWidth || uvStride < uvWidth || yHeight <= 0 || uvHeight <= 0 ||
        planes[2].stride != uvStride)
        return;
    // Each U, V pair takes two bytes, so a decoder stride of 176 becomes a pitch of 352.
    const int uvPitch = 2 * uvStride;
    // Buffers are kept while the layout stays the same, so a running movie normally allocates
    // nothing per frame. Both comparisons need the old sizes and therefore come before the
    // assignments below.
    if (entry->YStride != yStride || entry->YWidth != yWidth || entry->YHeight != yHeight) {
        MemFree(entry->YPlane);
        entry->YPlane = nullptr;
    }
    if (entry->UvPitch != uvPitch || entry->UvWidth != uvWidth || entry->UvHeight != uvHeight) {
        MemFree(entry->UvPlane);
        entry->UvPlane = nullptr;
    }
    entry->YWidth = yWidth;
    entry->YHeight = yHeight;
    entry->YStride = yStride;
    entry->UvWidth = uvWidth;
    entry->UvHeight = uvHeight;
    entry->UvPitch = uvPitch;
    const std::size_t yBytes = static_cast<std::size_t>(yStride) * static_cast<std::size_t>(yHeight);
    const std::size_t uvBytes = static_cast<std::size_t>(uvPitch) * static_cast<std::size_t>(uvHeight);
    if (entry->YPlane == nullptr) entry->YPlane = static_cast<std::uint8_t*>(VA_MEMALLOC(yBytes));
    if (entry->UvPlane == nullptr) entry->UvPlane = static_cast<std::uint8_t*>(VA_MEMALLOC(uvBytes));
    // Without buffers the frame cannot be stored; the next pass tries again.
    if (entry->YPlane == nullptr || entry->UvPlane == nullptr) return;
    // Copies whole rows including their padding, which is why the entry keeps the decoder's
    // stride.
    std::memcpy(entry->YPlane, planes[0].data, yBytes);
    InterleaveUvPlanes(planes[1].data, planes[2].data, uvStride, uvWidth, uvHeight, entry->UvPlane, uvPitch);
    // The planes were filled without the lock because readers ignore an invalid entry. Marking it
    // valid and numbering it under the lock publishes the finished frame in one step.
    VA_ENTER_LOCK(&d->Lock);
    entry->Valid = 1;
    entry->Frame = d->DecoderPosition;
    LeaveTrackedLock(&d->Lock);
}

// The seek of a pass of the decoding thread, entered with the lock held.
void PerformTheoraSeek(THEORA_DECODER* d) {
    // The lock is released during the long decode below, and this state is what keeps
    // RefreshTheoraFrame waiting meanwhile. The function returns with the lock released.
    d->ThreadState = THEORA_THREAD_SEEKING;
    const int target = d->SeekTarget;
    LeaveTrackedLock(&d->Lock);
    RestartTheoraStream(d);
    const int restart = d->Pages[0].FirstFrame;
    d->DecoderPosition = restart;
    // Decodes from the first data frame through the target. For target 40 that is 41 packets, 0 to
    // 40, which leaves DecoderPosition at 41; it is set back to 40 below to name the frame the
    // decoder now holds.
    DecodeTheoraFrames(d, target - restart + 1);
    VA_ENTER_LOCK(&d->Lock);
    // Emptying the stock makes the next pass store the target at once: it is missing from the
    // stock and the decoder already holds it.
    for (int i = 0; i < d->StockSize; ++i) d->Stock[i].Valid = 0;
    d->DecoderPosition = target;
    d->SeekPending = 0;
    d->EndOfData = 0;
    LeaveTrackedLock(&d->Lock);
}

// The planes of a stock entry as a plain image of 1 or 2 channels of 8 bits.
void DescribePlane(BASEIMAGE* image, int channels, int width, int height, int pitch, const void* pixels) {
    // Clears the fields not set below.
    std::memset(image, 0, sizeof *image);
    image->ColorFormat.Kind = ColorKindPlain;
    image->ColorFormat.ChannelCount = static_cast<std::uint8_t>(channels);
    image->ColorFormat.ChannelBits = 8;
    image->ColorFormat.FloatFlag = 0;
    image->ColorFormat.BytesPerPixel = static_cast<std::uint8_t>(channels);
    image->ColorFormat.ColorBitDepth = static_cast<std::uint8_t>(8 * channels);
    image->Width = width;
    image->Height = height;
    image->Pitch = pitch;
    // The image only borrows the plane, which still belongs to the stock entry, so it must not be
    // released as an image of its own.
    image->Pixels = const_cast<void*>(pixels);
}

inline std::uint8_t ClipFloat(float value) {
    // The fraction is cut off before clamping, so 254.9 gives 254, while -3.2 gives 0 and 300.5
    // gives 255.
    const int v = static_cast<int>(value);
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

} // namespace

int StartTheoraDecodeThread(THEORA_DECODER* d) {
    // Starting on hold keeps the thread from touching the stream before PostTheoraSeek has given
    // it a target.
    d->HoldRequest = 1;
    d->ThreadState = THEORA_THREAD_IDLE;
    if (CreateWorkerThread(&d->Thread, TheoraDecodeThread, d) < 0) {
        LogWriteCP932Text(u"Theora ムービーデコード用スレッドの作成に失敗しました\n");
        return -1;
    }
    while (ResumeWorkerThread(&d->Thread) != 1) SleepMs(0);
    return 0;
}

void TheoraDecodeThread(WORKER_THREAD*, void* decoder) {
    auto* d = static_cast<THEORA_DECODER*>(decoder);
    for (;;) {
        const int next = RunTheoraDecodeStep(d);
        if (next == THEORA_STEP_END) return;
        // Sleeping happens between passes, when the lock is free, so the main thread can change
        // the current frame or post requests.
        if (next != THEORA_STEP_AGAIN) SleepMs(next == THEORA_STEP_WAIT ? 1 : 0);
    }
}

// Requests are served in a fixed order: end, hold, seek, then decoding. The lock covers the choice
// of work and is dropped while packets are decoded or planes copied; every return path leaves it
// released.
int RunTheoraDecodeStep(THEORA_DECODER* d) {
    VA_ENTER_LOCK(&d->Lock);
    // Tested before the hold so that a held thread can still be closed.
    if (d->EndRequest) {
        d->ThreadState = THEORA_THREAD_ENDED;
        LeaveTrackedLock(&d->Lock);
        return THEORA_STEP_END;
    }
    if (d->HoldRequest) {
        d->ThreadState = THEORA_THREAD_HELD;
        LeaveTrackedLock(&d->Lock);
        return THEORA_STEP_WAIT;
    }
    if (d->SeekPending) {
        PerformTheoraSeek(d);
        return THEORA_STEP_AGAIN;
    }
    if (d->DecodingEnabled) {
        if (!d->EndOfData) EvictStockFrames(d);
        THEORA_STOCK_FRAME* free = nullptr;
        for (int i = 0; i < d->StockSize && free == nullptr; ++i)
            if (!d->Stock[i].Valid) free = &d->Stock[i];
        const int c = d->CurrentDataFrame;
        // A full stock that contains the current frame means there is nothing to do, and the
        // thread idles. If the current frame is missing, no entry is of use; all are dropped so
        // that the next pass finds a free one.
        if (free == nullptr) {
            if (FindStockFrame(d, c) != nullptr) {
                d->ThreadState = THEORA_THREAD_IDLE;
            } else {
                for (int i = 0; i < d->StockSize; ++i) d->Stock[i].Valid = 0;
            }
        } else {
            d->ThreadState = THEORA_THREAD_DECODING;
            const int p = d->DecoderPosition;
            // True when the frame the decoder already holds is still wanted but not stored, as it
            // is right after a seek. It is then copied without decoding anything further.
            const bool store = FindStockFrame(d, p) == nullptr && c <= p;
            if (!store) {
                // Normally one frame ahead. If playback has overtaken the decoder, it catches up
                // in one go: at 10 with frame 14 current the step is 4, so 11 to 14 pass through
                // the decoder and just 14 is stored.
                const int step = (FindStockFrame(d, c) == nullptr && c > p) ? c - p : 1;
                // Past the last frame the movie continues from its start. With 100 frames,
                // position 99 and step 1 give wrapped 0, so the stream restarts and a single data
                // packet is decoded.
                if (static_cast<std::int64_t>(p) + step >= d->DataFrameCount) {
                    LeaveTrackedLock(&d->Lock);
                    const int wrapped = static_cast<int>(p + step - d->DataFrameCount);
                    RestartTheoraStream(d);
                    // DecodeTheoraFrames numbers packets from this value, so it must be 0 before
                    // the call. The call leaves it one past the frame produced, hence the
                    // assignment after it.
                    d->DecoderPosition = 0;
                    const int result = DecodeTheoraFrames(d, wrapped + 1);
                    d->DecoderPosition = wrapped;
                    VA_ENTER_LOCK(&d->Lock);
                    if (result == -1) d->EndOfData = 1;
                } else {
                    LeaveTrackedLock(&d->Lock);
                    const int result = DecodeTheoraFrames(d, step);
                    VA_ENTER_LOCK(&d->Lock);
                    if (result == -1) {
                        d->EndOfData = 1;
                        LeaveTrackedLock(&d->Lock);
                        return THEORA_STEP_WAIT;
                    }
                }
            }
            LeaveTrackedLock(&d->Lock);
            // The chosen entry is still free although the lock was dropped, because filling
            // entries is the work of this pass alone.
            StoreDecodedFrame(d, free);
            VA_ENTER_LOCK(&d->Lock);
        }
    }
    const int state = d->ThreadState;
    LeaveTrackedLock(&d->Lock);
    // The lock is already released, so the result rests on the copy of the state taken under it.
    return state == THEORA_THREAD_IDLE ? THEORA_STEP_WAIT : THEORA_STEP_YIELD;
}

// Takes count data packets from the stream and moves DecoderPosition on by one for each. Returns
// -1 if the data ends first, with DecoderPosition showing how far it got. Called without the lock.
int DecodeTheoraFrames(THEORA_DECODER* d, int count) {
    const std::int64_t start = d->DecoderPosition;
    // K: the second-to-last key frame among the frames this call covers.
    std::int64_t last = -1, secondLast = -1;
    // In a seek to frame 250 with key frames at 0, 64, 128 and 192, last ends at 192 and
    // secondLast at 128. Packets 0 to 127 are then merely counted, and decoding starts at 128.
    for (std::int64_t f = start < 0 ? 0 : start; f < start + count && f < d->DataFrameCount; ++f) {
        if (d->KeyFrames[f]) {
            secondLast = last;
            last = f;
        }
    }
    for (int n = 0; n < count; ++n) {
        for (;;) {
            const int result = ogg_stream_packetout(&d->OggStream, &d->Packet);
            if (result == 0) {
                for (;;) {
                    const int page = ogg_sync_pageout(&d->Sync, &d->Page);
                    if (page > 0) break;
                    if (page < 0) continue;
                    // Reached only when neither the stream state nor the sync state has anything
                    // left to give.
                    if (d->Access.Eof(d->Stream) || !ReadTheoraBlock(d)) return -1;
                }
                ogg_stream_pagein(&d->OggStream, &d->Page);
                continue;
            }
            if (result < 0) continue;
            // Skipping is possible because a key frame needs no earlier picture, and the last key
            // frame of the range is still decoded. With fewer than two key frames in the range,
            // secondLast is -1 and every packet is decoded.
            if (secondLast < 0 || secondLast <= d->DecoderPosition)
                Theora.th_decode_packetin(d->Context, &d->Packet, nullptr);
            // Header packets give a negative value and do not count, which keeps the numbering
            // equal to that of ScanTheoraStream.
            if (Theora.th_packet_iskeyframe(&d->Packet) >= 0) break;
        }
        if (d->Packet.granulepos >= 0) {
            ogg_int64_t granule = d->Packet.granulepos;
            // Tells the decoder where it stands in the stream, which it cannot know by itself
            // after a restart or skipped packets.
            Theora.th_decode_ctl(d->Context, TH_DECCTL_SET_GRANPOS, &granule, sizeof granule);
        }
        ++d->DecoderPosition;
    }
    return 0;
}

// Returns 1 when the current frame was found and its outputs made, and 0 when nothing was due or
// no frame can come. It may block, polling until the decoding thread has stored the current frame.
int RefreshTheoraFrame(THEORA_DECODER* d, int wantRgb, int wantPlanes, int wantSurface, int loaderThread) {
    const bool surface = wantSurface && !d->SurfaceUpToDate && d->SurfaceInUse;
    const bool planes = wantPlanes && !d->PlaneGraphsUpToDate && !d->NoPlaneGraphs;
    const bool rgb = wantRgb && !d->RgbUpToDate;
    if (!surface && !planes && !rgb) return 0;

    THEORA_STOCK_FRAME* entry = nullptr;
    for (;;) {
        VA_ENTER_LOCK(&d->Lock);
        const int state = d->ThreadState;
        if (state == THEORA_THREAD_ENDED) {
            LeaveTrackedLock(&d->Lock);
            return 0;
        }
        // A seek still waiting for the thread keeps the old stock from being read.
        if ((state != THEORA_THREAD_IDLE && state != THEORA_THREAD_DECODING && state != THEORA_THREAD_HELD) ||
            d->SeekPending) {
            LeaveTrackedLock(&d->Lock);
            SleepMs(1);
            continue;
        }
        // The lookup is repeated on every turn, so a frame stored in the meantime is found.
        entry = FindStockFrame(d, d->CurrentDataFrame);
        if (entry != nullptr) {
            LeaveTrackedLock(&d->Lock);
            break;
        }
        const int ended = d->EndOfData;
        LeaveTrackedLock(&d->Lock);
        // After the end of the data the frame may never arrive, so the wait is given up and the
        // outputs keep their earlier contents.
        if (ended) return 0;
        SleepMs(0);
    }

    // The entry is read without the lock. This holds because a pass fills only invalid entries and
    // does not evict the current frame, so the current frame must not be changed until the outputs
    // are done.
    if (surface) PlatformCopyFrameToTheoraSurface(d, entry, loaderThread);
    if (wantPlanes && !d->NoPlaneGraphs && ReadShaderModelLevel() >= 200) {
        // Does nothing while a graph exists, so calling it each time also remakes a graph that was
        // deleted elsewhere. If that fails, the handle stays -1 and the upload refuses it.
        MakeMoviePlaneGraph(&d->YPlaneGraph, 1, entry->YWidth, entry->YHeight, loaderThread);
        MakeMoviePlaneGraph(&d->UvPlaneGraph, 2, entry->UvWidth, entry->UvHeight, loaderThread);
        UploadMoviePlane(d->YPlaneGraph, 1, entry->YWidth, entry->YHeight, entry->YStride, entry->YPlane,
                         loaderThread);
        UploadMoviePlane(d->UvPlaneGraph, 2, entry->UvWidth, entry->UvHeight, entry->UvPitch, entry->UvPlane,
                         loaderThread);
        d->PlaneGraphsUpToDate = 1;
    }
    if (rgb) {
        ConvertTheoraFrameToRgb(entry, &d->RgbImage);
        d->RgbUpToDate = 1;
    }
    return 1;
}

int PlatformCopyFrameToTheoraSurface(THEORA_DECODER* d, THEORA_STOCK_FRAME*, int) {
    // No surface is ever in use, so there is nothing to fill.
    d->SurfaceUpToDate = 1;
    return 0;
}

VA_NO_COVERAGE void ConvertTheoraFrameToRgb(const THEORA_STOCK_FRAME* frame, BASEIMAGE* image) {
    // The image is the coded frame size; never write past it.
    const int width = frame->YWidth < image->Width ? frame->YWidth : image->Width;
    const int height = frame->YHeight < image->Height ? frame->YHeight : image->Height;
    auto* out = static_cast<std::uint8_t*>(image->Pixels);
    const YUVTORGBTABLES& t = YuvToRgbTables;
    // The common layout with U and V halved both ways, such as 640 x 480 luma with 320 x 240
    // chroma. Each chroma pair covers a 2 x 2 block, so its colour terms are looked up once for
    // four pixels.
    if (frame->YWidth == 2 * frame->UvWidth && frame->YHeight == 2 * frame->UvHeight) {
        for (int by = 0; by < height / 2; ++by) {
            const std::uint8_t* uv = frame->UvPlane + static_cast<std::ptrdiff_t>(by) * frame->UvPitch;
            for (int bx = 0; bx < width / 2; ++bx) {
                const int u = uv[2 * bx], v = uv[2 * bx + 1];
                const int red = t.RedFromV[v], green = t.GreenFromU[u] + t.GreenFromV[v],
                          blue = t.BlueFromU[u];
                for (int dy = 0; dy < 2; ++dy) {
                    const int y = 2 * by + dy;
                    const std::uint8_t* luma =
                        frame->YPlane + static_cast<std::ptrdiff_t>(y) * frame->YStride;
                    std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * image->Pitch;
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = 2 * bx + dx;
                        const int l = t.Luma[luma[x]];
                        std::uint8_t* p = row + 4 * x;
                        // The sums are fixed-point values with 14 fraction bits; the shift removes
                        // these and the table limits the result to a byte. Bytes are written as
                        // blue, green, red and a filler of 255.
                        p[0] = ClampToByteTable[(l + blue) >> 14];
                        p[1] = ClampToByteTable[(l + green) >> 14];
                        p[2] = ClampToByteTable[(l + red) >> 14];
                        p[3] = 255;
                    }
                }
            }
        }
        return;
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* luma = frame->YPlane + static_cast<std::ptrdiff_t>(y) * frame->YStride;
        const std::uint8_t* uv = frame->UvPlane + static_cast<std::ptrdiff_t>(y / 2) * frame->UvPitch;
        std::uint8_t* row = out + static_cast<std::ptrdiff_t>(y) * image->Pitch;
        for (int x = 0; x < width; ++x) {
            const float u = static_cast<float>(uv[2 * (x / 2)]) - 128.0f;
            const float v = static_cast<float>(uv[2 * (x / 2) + 1]) - 128.0f;
            // Stretches the video range of luma, 16 to 235, over the full byte range: 16 gives 0,
            // and 235 gives about 254.9, which ClipFloat cuts to 254.
            const float yf = (static_cast<float>(luma[x]) - 16.0f) * 1.164f;
            row[4 * x] = ClipFloat(u * 2.018f + yf);
            row[4 * x + 1] = ClipFloat(yf - u * 0.391f - v * 0.813f);
            row[4 * x + 2] = ClipFloat(v * 1.596f + yf);
            row[4 * x + 3] = 255;
        }
    }
}

int MakeMoviePlaneGraph(int* handle, int channels, int width, int height, int loaderThread) {
    // Any value other than -1 means a graph is already registered for this handle, and it is
    // reused as it is.
    if (*handle != -1) return 0;
    GRAPHSETUPOPTIONS settings;
    CaptureGraphSetupOptions(&settings);
    InitPlainGraphSetupOptions(&settings, 32, 0, 0);
    // The channel layout is set after the initialising call, which could otherwise overwrite it.
    settings.ChannelCount = channels;
    settings.ChannelBits = 8;
    const int graph = CreateBlankGraph(&settings, width, height, 0, 0, 0, 0, loaderThread);
    // The handle still holds -1 here, so a later refresh tries again.
    if (graph < 0) return -1;
    *handle = graph;
    // The address itself is registered, so the variable must outlive the graph. CloseTheoraDecoder
    // keeps to this by discarding the graphs before it frees the decoder.
    SetResLostFlag(graph, handle);
    return 0;
}

int UploadMoviePlane(int graph, int channels, int width, int height, int pitch, const void* pixels,
                     int loaderThread) {
    // Catches the handle of a plane graph that could not be made.
    if (graph < 0) return -1;
    BASEIMAGE plane;
    // The description lives on the stack and borrows the pixels, so both need to last only until
    // the upload returns.
    DescribePlane(&plane, channels, width, height, pitch, pixels);
    const RECT rect{0, 0, width, height};
    return UploadImageToGraph(&rect, 0, 0, graph, &plane, nullptr, 0, 0, 0, loaderThread);
}

} // namespace VaVor
