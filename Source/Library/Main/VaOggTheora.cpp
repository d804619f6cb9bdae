// The Ogg Theora movie decoder: recognising and opening a stream, the header
// read, the scan that builds the page, key-frame and time-frame tables, the
// current frame, the main thread's side of seeking, the YUV surface slot and
// closing. The decoding thread and the outputs are in VaOggTheoraThread.cpp.
#include "VaOggTheora.h"

#include "VaASyncLoad.h"
#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cmath>
#include <cstring>
#include <string_view>

namespace VaVor {

// These pointers come from libtheora at run time, so a call through them is valid only after
// LoadTheoraLibrary has returned true; PrepareTheoraDecoder makes that check before its first use.
THEORA_FUNCTIONS_TABLE Theora;

namespace {

#define LOADER_TABLE Theora
// The struct's fields and these entries expand from the same THEORA_FUNCTIONS list, so a function
// added to that list appears in both and the two cannot drift apart.
const Loader::EntryPoint TheoraEntries[] = {THEORA_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const TheoraFiles[] = {ZOLK_SONAME_THEORADEC};

constinit Loader::OnDemandLibrary TheoraLibrary(TheoraLibraryName, TheoraFiles, TheoraEntries);

constexpr int TheoraBlockBytes = 4096;
// Both the first size of each table (AllocTable) and the step by which GrowTable enlarges it,
// counted in entries, not bytes.
constexpr int TableGrowth = 1000;

// Grows a table by TableGrowth entries when it is full; false when it cannot.
template <class T> bool GrowTable(T** table, int* capacity, int used) {
    if (used < *capacity) return true;
    // Capacities are multiples of 1000, so 16,777,000 still passes against the bound of 16,777,216
    // and grows to 16,778,000, after which growth is refused. This also keeps the int sum below
    // from overflowing.
    if (*capacity > TheoraMaxTimeFrames) return false;
    const int newCapacity = *capacity + TableGrowth;
    void* grown = MemRealloc(*table, static_cast<std::size_t>(newCapacity) * sizeof(T), VA_FILE, __LINE__);
    // On failure the caller's pointer and capacity are left as they were, so CloseTheoraDecoder
    // still has the table to free.
    if (grown == nullptr) return false;
    *table = static_cast<T*>(grown);
    *capacity = newCapacity;
    return true;
}

// The next page of the sync state, reading blocks as needed; false when the data ends.
bool TakeSyncPage(THEORA_DECODER* d) {
    for (;;) {
        // The page returned points into the sync state's own buffer. It has to be handed to a
        // stream state before the next block is read, because that read may move or overwrite the
        // bytes.
        const int result = ogg_sync_pageout(&d->Sync, &d->Page);
        if (result > 0) return true;
        if (result < 0) continue; // bytes skipped to the next page
        if (!ReadTheoraBlock(d)) return false;
    }
}

// The header read's first step: finds the Theora stream among the first pages.
void FindTheoraStream(THEORA_DECODER* d) {
    while (TakeSyncPage(d)) {
        // Ogg places the first pages of all its streams ahead of any other page, so a page without
        // that mark ends the search. OggStreamReady then stays 0, and ReadTheoraHeaders reads on
        // to the end of the data and fails.
        if (!ogg_page_bos(&d->Page)) {
            if (d->OggStreamReady) ogg_stream_pagein(&d->OggStream, &d->Page);
            return;
        }
        // Each first page belongs to a stream with its own serial number, so each is tried in a
        // temporary stream state until libtheora accepts its packet as a header.
        ogg_stream_state candidate;
        ogg_stream_init(&candidate, ogg_page_serialno(&d->Page));
        ogg_stream_pagein(&candidate, &d->Page);
        ogg_packet packet;
        if (!d->OggStreamReady && ogg_stream_packetout(&candidate, &packet) == 1 &&
            Theora.th_decode_headerin(&d->Info, &d->Comment, &d->Setup, &packet) > 0) {
            d->HeaderCount = 1;
            // The plain copy hands the candidate's buffers over to the decoder. The candidate must
            // not be cleared on this path, or OggStream would point at freed memory.
            d->OggStream = candidate;
            d->OggStreamReady = 1;
            return;
        }
        ogg_stream_clear(&candidate);
    }
}

// A Theora stream starts with three header packets. FindTheoraStream has consumed the first, so
// this loop takes the other two, feeding pages as the packets run out. Pages of other streams are
// refused by ogg_stream_pagein because their serial number differs.
int ReadTheoraHeaders(THEORA_DECODER* d) {
    FindTheoraStream(d);
    for (;;) {
        while (d->OggStreamReady && d->HeaderCount < 3) {
            const int result = ogg_stream_packetout(&d->OggStream, &d->Packet);
            if (result == 0) break;
            // A gap among the headers is fatal, unlike one among the data packets: without all
            // three headers no decoder can be made.
            if (result < 0) return -1;
            if (Theora.th_decode_headerin(&d->Info, &d->Comment, &d->Setup, &d->Packet) <= 0) return -1;
            ++d->HeaderCount;
        }
        // One more page is required even after the third header, so a stream that stops right
        // there is refused. Nothing is lost by taking that page, since the caller rewinds to the
        // start before scanning.
        if (!TakeSyncPage(d)) return -1;
        if (d->OggStreamReady) ogg_stream_pagein(&d->OggStream, &d->Page);
        if (d->HeaderCount >= 3) return 0;
    }
}

// The header's sizes and rate, checked before anything is made from them.
bool TheoraHeaderIsUsable(const th_info& info) {
    if (info.fps_numerator == 0 || info.fps_denominator == 0) return false;
    const double rate = static_cast<double>(info.fps_numerator) / static_cast<double>(info.fps_denominator);
    // For example, 30000/1001 gives about 29.97 and passes, while 40000/1 lies above 32767 and is
    // refused.
    if (!(rate >= TheoraMinFrameRate && rate <= TheoraMaxFrameRate)) return false;
    if (info.frame_width == 0 || info.frame_height == 0) return false;
    if (info.frame_width > TheoraMaxFrameSide || info.frame_height > TheoraMaxFrameSide) return false;
    // The side limit alone is not enough: 16384 x 16384 passes it but has 268,435,456 pixels
    // against a limit of 67,108,864, which 8192 x 8192 meets exactly. The product is taken in 64
    // bits so that it cannot wrap.
    if (static_cast<std::int64_t>(info.frame_width) * info.frame_height > TheoraMaxFramePixels) return false;
    return info.pic_width > 0 && info.pic_height > 0 && info.pic_width <= info.frame_width &&
           info.pic_height <= info.frame_height;
}

// How the identification packet of a sound stream in an Ogg file begins, for each format a stream
// of sound is carried in (Vorbis, Opus, FLAC, Speex).
constexpr std::string_view SoundStreamMarks[] = {"\001vorbis", "OpusHead", "\177FLAC", "Speex   "};

// A page that begins a sound stream: the first page of a stream holds its identification packet
// alone, from the start of its body.
bool BeginsSoundStream(const ogg_page& page) {
    if (!ogg_page_bos(&page)) return false;
    const std::string_view body(reinterpret_cast<const char*>(page.body),
                                static_cast<std::size_t>(page.body_len));
    // A body shorter than a mark simply fails to match, so a tiny or empty page needs no check of
    // its own.
    for (std::string_view mark : SoundStreamMarks)
        if (body.starts_with(mark)) return true;
    return false;
}

// The scan of the whole stream (under the lock, before the thread exists).
int ScanTheoraStream(THEORA_DECODER* d) {
    // The time frame that the next data packet will be shown at. It rises by one per packet and is
    // corrected whenever a packet carries a granule position, while data frames are numbered
    // purely by counting packets.
    int t = 0;
    std::int64_t nextOffset = 0, lastOffset = 0;
    bool newPage = false;
    for (;;) {
        const int result = ogg_stream_packetout(&d->OggStream, &d->Packet);
        if (result == 0) {
            // Running out of pages is the normal end of the scan and counts as success; -1 is kept
            // for a table that cannot grow or a movie with too many frames.
            if (!TakeSyncPage(d)) return 0;
            lastOffset = nextOffset;
            // Pages of every stream in the file are added up here, not just those of the Theora
            // stream, because the offset is a position in the file.
            nextOffset += d->Page.header_len + d->Page.body_len;
            newPage = true;
            if (BeginsSoundStream(d->Page)) d->HasSoundStream = 1;
            ogg_stream_pagein(&d->OggStream, &d->Page);
            continue;
        }
        if (result < 0) continue; // a hole in the data
        const int key = Theora.th_packet_iskeyframe(&d->Packet);
        if (key < 0) continue; // a header packet
        // libogg gives a granule position only to the last packet completed on a page. The others
        // carry -1 and rely on the running count.
        if (d->Packet.granulepos >= 0) {
            // Time frames beyond the table's bound (damaged granules) keep the running count.
            const double frames =
                Theora.th_granule_time(d->Context, d->Packet.granulepos) / d->SecondsPerFrame;
            // The small addition stops a quotient such as 11.9999999999 from being cut down to 11
            // when it stands for 12.
            if (frames >= 0 && frames < TheoraMaxTimeFrames) t = static_cast<int>(frames + 1e-9);
        }
        if (d->DataFrameCount >= TheoraMaxTimeFrames) return -1;
        const int dataFrame = static_cast<int>(d->DataFrameCount);
        // The entry is made when the first data packet comes out of the page, so sound pages,
        // header pages and pages that complete no packet get none.
        if (newPage) {
            if (!GrowTable(&d->Pages, &d->PageCapacity, d->PageCount)) return -1;
            d->Pages[d->PageCount++] =
                THEORA_PAGE_ENTRY{static_cast<std::int32_t>(lastOffset), dataFrame, 0, 0};
            newPage = false;
        }
        if (!GrowTable(&d->KeyFrames, &d->KeyFrameCapacity, dataFrame)) return -1;
        d->KeyFrames[dataFrame] = key == 1 ? 1 : 0;
        // Fills every time frame up to t. With 3 entries present and t at 5, entries 3, 4 and 5
        // all receive this data frame, so a gap in time shows the packet after it. If t lies below
        // the count, nothing is added.
        while (t >= d->TimeFrameCount) {
            if (!GrowTable(&d->TimeFrames, &d->TimeFrameCapacity, d->TimeFrameCount)) return -1;
            d->TimeFrames[d->TimeFrameCount++] = dataFrame;
        }
        ++t;
        ++d->DataFrameCount;
        if (d->PageCount > 0) ++d->Pages[d->PageCount - 1].FrameCount;
    }
}

// Releases what exists (the lock is not held).
void ReleaseTheoraDecoder(THEORA_DECODER* d) {
    CloseTheoraDecoder(d);
}

bool AllocTable(void** table, std::size_t entryBytes, const char16_t* message) {
    *table = VA_MEMALLOC(entryBytes * TableGrowth);
    if (*table != nullptr) return true;
    LogWriteCP932Text(message);
    return false;
}

// A time frame within the movie.
int ClampTimeFrame(const THEORA_DECODER* d, int timeFrame) {
    // The upper bound yields a valid index because opening fails unless TimeFrameCount is at least
    // 1.
    if (timeFrame < 0) timeFrame = 0;
    if (timeFrame > d->TimeFrameCount - 1) timeFrame = d->TimeFrameCount - 1;
    return timeFrame;
}

// Passes 0 for the loader flag, as this already runs on the main thread; a nonzero value would
// make CreateTheoraSurface post yet another request.
int CreateSurfaceOnMainThread(MAINTHREAD_REQUEST* request) {
    return CreateTheoraSurface(static_cast<THEORA_DECODER*>(request->Parameter), 0);
}

} // namespace

bool LoadTheoraLibrary() {
    return TheoraLibrary.Load();
}

int ReadTheoraBlock(THEORA_DECODER* d) {
    char* buffer = ogg_sync_buffer(&d->Sync, TheoraBlockBytes);
    if (buffer == nullptr) return 0;
    const std::size_t read = d->Access.Read(buffer, 1, TheoraBlockBytes, d->Stream);
    // The sync state must be told the number of bytes really read, which may be less than the
    // block asked for.
    ogg_sync_wrote(&d->Sync, static_cast<long>(read));
    return read > 0 ? 1 : 0;
}

THEORA_DECODER* PrepareTheoraDecoder(const STREAM_ACCESS_TABLE* access, void* stream, int stockSize,
                                     int noPlaneGraphs, int loaderThread) {
    // Four bytes are enough to turn away other formats before libtheora is loaded. On a mismatch
    // the stream is not rewound.
    char magic[4] = {};
    if (access->Read(magic, 1, 4, stream) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    access->Seek(stream, 0, SeekFromStart);
    if (!LoadTheoraLibrary()) {
        LogWriteCP932Text(u"Theora デコードライブラリを読み込めませんでした\n");
        return nullptr;
    }

    // Zeroed memory lets CloseTheoraDecoder take apart a decoder abandoned at any later step: null
    // pointers and zero flags tell it what was never made. Fields whose empty value is -1 are set
    // separately below.
    auto* d = static_cast<THEORA_DECODER*>(VA_MEMALLOC_ZERO(sizeof(THEORA_DECODER)));
    if (d == nullptr) {
        LogWriteCP932Text(u"Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    InitTrackedLock(&d->Lock);
    // No data frame has the number -1, so the opening seek to frame 0 is not mistaken for a seek
    // to the frame already shown.
    d->CurrentTimeFrame = -1;
    d->CurrentDataFrame = -1;
    d->YPlaneGraph = d->UvPlaneGraph = -1;
    d->NoPlaneGraphs = noPlaneGraphs;
    // These three must be initialised before the first failure path, because CloseTheoraDecoder
    // clears them without any test.
    ogg_sync_init(&d->Sync);
    Theora.th_info_init(&d->Info);
    Theora.th_comment_init(&d->Comment);
    d->Access = *access;
    d->Stream = stream;

    if (ReadTheoraHeaders(d) != 0 || !TheoraHeaderIsUsable(d->Info)) {
        ReleaseTheoraDecoder(d);
        return nullptr;
    }

    VA_ENTER_LOCK(&d->Lock);
    d->Context = Theora.th_decode_alloc(&d->Info, d->Setup);
    if (d->Context == nullptr) {
        LeaveTrackedLock(&d->Lock);
        ReleaseTheoraDecoder(d);
        return nullptr;
    }
    d->SecondsPerFrame =
        1.0 / (static_cast<double>(d->Info.fps_numerator) / static_cast<double>(d->Info.fps_denominator));
    // Rewinds for the scan, which therefore meets the header packets again and passes over them.
    // Resetting the stream state keeps its serial number, so it still accepts just the Theora
    // pages.
    ogg_sync_reset(&d->Sync);
    ogg_stream_reset(&d->OggStream);
    d->Access.Seek(d->Stream, 0, SeekFromStart);

    bool ok = AllocTable(reinterpret_cast<void**>(&d->Pages), sizeof(THEORA_PAGE_ENTRY),
                         u"Theora ページ情報格納用メモリの確保に失敗しました\n") &&
              AllocTable(reinterpret_cast<void**>(&d->KeyFrames), 1,
                         u"Theora キーフレーム情報格納用メモリの確保に失敗しました\n") &&
              AllocTable(reinterpret_cast<void**>(&d->TimeFrames), sizeof(std::int32_t),
                         u"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
    if (ok) {
        d->PageCapacity = d->KeyFrameCapacity = d->TimeFrameCapacity = TableGrowth;
        // A stream whose headers are followed by no data frame has nothing to show.
        ok = ScanTheoraStream(d) == 0 && d->TimeFrameCount > 0 && d->PageCount > 0;
    }
    if (!ok) {
        LeaveTrackedLock(&d->Lock);
        ReleaseTheoraDecoder(d);
        return nullptr;
    }
    // The scan recorded the first page holding a data frame, which lies after the headers. With 0
    // a restart reads from the top of the file, and DecodeTheoraFrames passes over the headers
    // without counting them.
    d->Pages[0].FileOffset = 0;
    LeaveTrackedLock(&d->Lock);

    CreateTheoraSurface(d, loaderThread);

    VA_ENTER_LOCK(&d->Lock);
    // Uses the coded frame size, which can be larger than the visible picture size that
    // GetTheoraInfo reports.
    if (AllocXrgb8BaseImage(static_cast<int>(d->Info.frame_width), static_cast<int>(d->Info.frame_height),
                            &d->RgbImage) < 0) {
        LogWriteCP932Text(u"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
        ok = false;
    }
    d->YPlaneGraph = d->UvPlaneGraph = -1;
    if (ok) {
        // Zeroed entries start out invalid and without planes; StoreDecodedFrame allocates the
        // planes when it first fills an entry. StockSize is set only after this succeeds, so loops
        // over the stock never run on a null array.
        d->Stock = static_cast<THEORA_STOCK_FRAME*>(
            VA_MEMALLOC_ZERO(sizeof(THEORA_STOCK_FRAME) * static_cast<std::size_t>(stockSize)));
        if (d->Stock == nullptr) {
            LogWriteCP932Text(u"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
            ok = false;
        } else {
            d->StockSize = stockSize;
        }
    }
    LeaveTrackedLock(&d->Lock);
    if (!ok) {
        ReleaseTheoraDecoder(d);
        return nullptr;
    }
    return d;
}

THEORA_DECODER* OpenTheoraDecoder(const STREAM_ACCESS_TABLE* access, void* stream, int stockSize,
                                  int noPlaneGraphs, int loaderThread) {
    THEORA_DECODER* d = PrepareTheoraDecoder(access, stream, stockSize, noPlaneGraphs, loaderThread);
    if (d == nullptr) return nullptr;
    VA_ENTER_LOCK(&d->Lock);
    // The thread starts with a hold in force and stays held until the seek below releases it.
    const bool started = StartTheoraDecodeThread(d) >= 0;
    LeaveTrackedLock(&d->Lock);
    if (!started) {
        ReleaseTheoraDecoder(d);
        return nullptr;
    }

    SeekTheoraToFrame(d, 0);
    VA_ENTER_LOCK(&d->Lock);
    d->DecodingEnabled = 1;
    LeaveTrackedLock(&d->Lock);
    // Waits until frame 0 is in the stock or the data has ended, so the first outputs normally
    // exist when the decoder is returned.
    RefreshTheoraFrame(d, 1, 1, 1, loaderThread);
    return d;
}

int GetTheoraInfo(THEORA_DECODER* d, THEORA_MOVIE_INFO* info) {
    info->FrameRate =
        static_cast<double>(d->Info.fps_numerator) / static_cast<double>(d->Info.fps_denominator);
    info->FrameCount = d->TimeFrameCount;
    info->Width = static_cast<std::int32_t>(d->Info.pic_width);
    info->Height = static_cast<std::int32_t>(d->Info.pic_height);
    info->HasSound = d->HasSoundStream;
    return 0;
}

int GetTheoraCurrentFrame(THEORA_DECODER* d) {
    return d->CurrentTimeFrame;
}

int AdvanceTheoraFrames(THEORA_DECODER* d, int count) {
    if (count <= 0) return 0;
    // No seek is posted for a step. The decoding thread sees on its next pass that the current
    // frame has moved, then decodes forward to it or finds it already in the stock.
    VA_ENTER_LOCK(&d->Lock);
    // A step never passes the movie twice (callers step within one length).
    std::int64_t frame = static_cast<std::int64_t>(d->CurrentTimeFrame) + count;
    // With 100 time frames, stepping 5 from 98 gives 103 and then 3. The remainder below covers
    // longer steps: 250 from 98 gives 348, 248 and finally 48.
    if (frame >= d->TimeFrameCount) frame -= d->TimeFrameCount;
    if (frame >= d->TimeFrameCount) frame %= d->TimeFrameCount;
    d->CurrentTimeFrame = static_cast<int>(frame);
    d->CurrentDataFrame = d->TimeFrames[d->CurrentTimeFrame];
    d->RgbUpToDate = d->SurfaceUpToDate = d->PlaneGraphsUpToDate = 0;
    LeaveTrackedLock(&d->Lock);
    return 0;
}

int PostTheoraSeek(THEORA_DECODER* d, int timeFrame) {
    VA_ENTER_LOCK(&d->Lock);
    timeFrame = ClampTimeFrame(d, timeFrame);
    const int target = d->TimeFrames[timeFrame];
    // Cleared before the early return as well, so a thread held by SeekTheoraToFrame resumes even
    // when no seek turns out to be needed.
    d->HoldRequest = 0;
    if (target == d->CurrentDataFrame) {
        LeaveTrackedLock(&d->Lock);
        return 0;
    }
    d->RgbUpToDate = d->SurfaceUpToDate = d->PlaneGraphsUpToDate = 0;
    d->CurrentDataFrame = target;
    d->CurrentTimeFrame = timeFrame;
    // Target and flag are set under the same lock as the new current frame, so the thread cannot
    // see one without the other.
    d->SeekTarget = target;
    d->SeekPending = 1;
    LeaveTrackedLock(&d->Lock);
    return 1;
}

int SeekTheoraToFrame(THEORA_DECODER* d, int timeFrame) {
    VA_ENTER_LOCK(&d->Lock);
    timeFrame = ClampTimeFrame(d, timeFrame);
    if (d->TimeFrames[timeFrame] == d->CurrentDataFrame) {
        LeaveTrackedLock(&d->Lock);
        return 0;
    }
    // The thread honours the hold between passes, so once it reports HELD it is not in the middle
    // of decoding. The lock is released on each turn of the wait, as the thread needs it to report
    // that state.
    d->HoldRequest = 1;
    LeaveTrackedLock(&d->Lock);
    for (;;) {
        VA_ENTER_LOCK(&d->Lock);
        const int state = d->ThreadState;
        LeaveTrackedLock(&d->Lock);
        if (state == THEORA_THREAD_HELD) break;
        SleepMs(0);
    }
    PostTheoraSeek(d, timeFrame);
    return 0;
}

int SeekTheoraToTimeUs(THEORA_DECODER* d, std::int64_t timeUs) {
    const double frameUs = 1000000.0 / (static_cast<double>(d->Info.fps_numerator) /
                                        static_cast<double>(d->Info.fps_denominator));
    // At 25 frames per second a frame lasts 40,000 microseconds, so a time of 1,000,000 gives
    // frame 25.
    const double frame = static_cast<double>(timeUs) / frameUs;
    // Times beyond the int range clamp to the last frame, as larger frames do.
    return SeekTheoraToFrame(d, frame >= 2147483647.0 ? 2147483647 : frame < 0 ? 0 : static_cast<int>(frame));
}

BASEIMAGE* GetTheoraFrameImage(THEORA_DECODER* d) {
    if (!d->RgbUpToDate) RefreshTheoraFrame(d, 1, 0, 0, 0);
    // The image belongs to the decoder and is overwritten by later refreshes; the caller must not
    // free it.
    return &d->RgbImage;
}

int GetTheoraYPlaneGraph(THEORA_DECODER* d) {
    return d->YPlaneGraph;
}

int GetTheoraUVPlaneGraph(THEORA_DECODER* d) {
    return d->UvPlaneGraph;
}

void* GetTheoraFrameSurface(THEORA_DECODER* d) {
    return PlatformGetTheoraSurface(d);
}

int MarkTheoraSurfaceLost(THEORA_DECODER* d) {
    d->SurfaceLost = 1;
    return 0;
}

int CreateTheoraSurface(THEORA_DECODER* d, int loaderThread) {
    if (loaderThread) {
        MAINTHREAD_REQUEST request{};
        request.Function = CreateSurfaceOnMainThread;
        request.Parameter = d;
        return RunOnMainThread(&request);
    }
    PlatformReleaseTheoraSurface(d);
    return PlatformCreateTheoraSurface(d);
}

// ---- The surface slot on each back end ----

void* PlatformGetTheoraSurface(THEORA_DECODER* d) {
    return GraphicsApiKind == 1 ? d->Surface : nullptr;
}

int PlatformReleaseTheoraSurface(THEORA_DECODER* d) {
    if (GraphicsApiKind != 1) return 0;
    // No surface is ever created, so there is nothing held to release.
    d->SurfaceLost = 0;
    d->Surface = nullptr;
    return 0;
}

int PlatformCreateTheoraSurface(THEORA_DECODER* d) {
    if (GraphicsApiKind != 1 && GraphicsApiKind != 2) return 0;
    // With this at 0, RefreshTheoraFrame leaves out its surface branch.
    d->SurfaceInUse = 0;
    d->SurfaceFormat = 0;
    return 0;
}

int CloseTheoraDecoder(THEORA_DECODER* d) {
    if (d == nullptr) return 0;
    // A decoder that came from PrepareTheoraDecoder alone has no thread, and then there is nothing
    // to stop.
    if (IsWorkerThreadValid(&d->Thread)) {
        VA_ENTER_LOCK(&d->Lock);
        d->EndRequest = 1;
        LeaveTrackedLock(&d->Lock);
        // The thread uses the stock, the decoder context and the stream without holding the lock,
        // so nothing may be freed until it has reported its end.
        for (;;) {
            VA_ENTER_LOCK(&d->Lock);
            const int state = d->ThreadState;
            LeaveTrackedLock(&d->Lock);
            if (state == THEORA_THREAD_ENDED) break;
            SleepMs(1);
        }
        CloseWorkerThread(&d->Thread);
    }
    if (d->Stock != nullptr) {
        for (int i = 0; i < d->StockSize; ++i) {
            MemFree(d->Stock[i].YPlane);
            MemFree(d->Stock[i].UvPlane);
        }
        MemFree(d->Stock);
        d->Stock = nullptr;
    }
    PlatformReleaseTheoraSurface(d);
    MemFree(d->Pages);
    MemFree(d->KeyFrames);
    MemFree(d->TimeFrames);
    d->Pages = nullptr;
    d->KeyFrames = nullptr;
    d->TimeFrames = nullptr;
    FreeBaseImage(&d->RgbImage);
    // The handle returns to -1 when the graph is deleted elsewhere, so a graph already gone is not
    // discarded a second time.
    if (d->YPlaneGraph >= 0) DiscardGraph(d->YPlaneGraph);
    if (d->UvPlaneGraph >= 0) DiscardGraph(d->UvPlaneGraph);
    d->YPlaneGraph = d->UvPlaneGraph = -1;
    if (d->OggStreamReady) ogg_stream_clear(&d->OggStream);
    if (d->Context != nullptr) Theora.th_decode_free(d->Context);
    if (d->Setup != nullptr) Theora.th_setup_free(d->Setup);
    Theora.th_comment_clear(&d->Comment);
    Theora.th_info_clear(&d->Info);
    ogg_sync_clear(&d->Sync);
    // The lock goes after everything it guards. The input stream is left open, since it belongs to
    // the caller.
    DeleteTrackedLock(&d->Lock);
    MemFree(d);
    return 0;
}

} // namespace VaVor
