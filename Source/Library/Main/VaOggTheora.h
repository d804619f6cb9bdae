// The library's own Ogg Theora movie decoder: libogg frames the pages and
// packets, libtheora decodes the frames. Opening scans the whole stream once to
// build the tables that map the movie's time frames to its data frames (Theora
// data packets) and its key frames; a decoding thread of each decoder then
// decodes ahead of the current frame into a small stock of YUV frames, performs
// the seeks that the main thread posts and rewinds past the end, and the main
// thread makes its outputs (an X8R8G8B8 image, or Y and UV plane graphs) from
// the stock entry of the current frame. libtheora is opened at the first movie
// (platform/loader): a game that shows none never maps it, nor what it links.
#pragma once

#include "VaFile.h"
#include "VaImage.h"
#include "Windows/VaThreadWin.h"
#include "platform/loader/OnDemandLibrary.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <cstdint>

namespace VaVor {

// The libtheora functions the decoder calls, resolved when the first movie is opened.
// clang-format off
#define THEORA_FUNCTIONS(X) \
    X(th_info_init) X(th_info_clear) X(th_comment_init) X(th_comment_clear) X(th_setup_free) \
    X(th_decode_headerin) X(th_decode_alloc) X(th_decode_free) X(th_decode_ctl) X(th_decode_packetin) \
    X(th_decode_ycbcr_out) X(th_packet_iskeyframe) X(th_granule_time)
// clang-format on

struct THEORA_FUNCTIONS_TABLE {
    THEORA_FUNCTIONS(LOADER_TABLE_FIELD)
};
extern THEORA_FUNCTIONS_TABLE Theora;

constexpr char TheoraLibraryName[] = "libtheora";

// Opens libtheora on the first call; false when it cannot be opened (no movie then opens).
bool LoadTheoraLibrary();

// One Theora page that completes at least one data packet.
struct THEORA_PAGE_ENTRY {
    std::int32_t FileOffset; // of the page's first byte; the first entry's is 0
    std::int32_t FirstFrame; // first data frame completed on the page
    std::int32_t Restart;    // never set: seeks restart at the first entry
    std::int32_t FrameCount; // data frames completed on the page
};

// One decoded frame of the stock.
struct THEORA_STOCK_FRAME {
    std::int32_t Valid;
    std::int32_t Frame; // the data frame held
    std::uint8_t* YPlane;
    std::uint8_t* UvPlane; // U and V interleaved, U first
    std::int32_t YWidth, YHeight, YStride;
    std::int32_t UvWidth, UvHeight;
    std::int32_t UvPitch; // 2 x the decoder's UV stride
};

struct THEORA_MOVIE_INFO {
    double FrameRate;
    std::int32_t FrameCount; // time frames
    std::int32_t Width;      // the visible frame
    std::int32_t Height;
    std::int32_t HasSound; // 1 when the file carries a sound stream beside the pictures
};

// States of the decoding thread.
enum TheoraThreadState : int {
    THEORA_THREAD_IDLE = 0,
    THEORA_THREAD_DECODING = 1,
    THEORA_THREAD_SEEKING = 2,
    THEORA_THREAD_ENDED = 3,
    THEORA_THREAD_HELD = 4,
};

struct THEORA_DECODER {
    TRACKED_LOCK Lock;
    // Written by the decoding thread only.
    int ThreadState;
    int HoldRequest;
    int EndRequest;
    int SeekPending;
    int DecodingEnabled;
    int SeekTarget;
    int EndOfData;
    WORKER_THREAD Thread;
    STREAM_ACCESS_TABLE Access;
    void* Stream; // read and seeked, never closed
    ogg_sync_state Sync;
    ogg_page Page;
    ogg_stream_state OggStream; // follows the Theora stream only
    ogg_packet Packet;
    int OggStreamReady; // 1 once OggStream is initialised
    th_info Info;
    th_comment Comment;
    th_setup_info* Setup;
    th_dec_ctx* Context;
    THEORA_PAGE_ENTRY* Pages;
    int PageCount;
    int PageCapacity;
    std::int32_t* TimeFrames; // per time frame, the data frame shown
    int TimeFrameCapacity;
    std::uint8_t* KeyFrames; // per data frame, 1 for a key frame
    int KeyFrameCapacity;
    std::int64_t DataFrameCount;
    int TimeFrameCount;
    int CurrentTimeFrame; // -1 before the first seek
    int CurrentDataFrame; // -1 before the first seek
    int DecoderPosition;  // the data frame the decoder last produced
    int HeaderCount;
    int HasSoundStream; // 1 once the scan met the first page of a sound stream
    THEORA_STOCK_FRAME* Stock;
    int StockSize;
    BASEIMAGE RgbImage; // X8R8G8B8 at the coded frame size
    int RgbUpToDate;
    int SurfaceInUse;
    int SurfaceLost;
    int SurfaceFormat;
    int SurfaceUpToDate;
    int NoPlaneGraphs;
    int YPlaneGraph; // -1 when absent; reads -1 again when deleted elsewhere
    int UvPlaneGraph;
    int PlaneGraphsUpToDate;
    void* Surface;
    double SecondsPerFrame;
};

// The bounds a stream must keep: larger frames or longer movies are refused at opening.
constexpr int TheoraMaxFrameSide = 16384;
constexpr std::int64_t TheoraMaxFramePixels = 64ll * 1024 * 1024;
constexpr int TheoraMaxTimeFrames = 1 << 24;
constexpr double TheoraMinFrameRate = 0.001;
constexpr double TheoraMaxFrameRate = 32767.0;

// ---- The decoder (VaOggTheora.cpp) ----
// Opens a decoder: PrepareTheoraDecoder, then its decoding thread, the seek to frame 0 and the
// first frame's outputs.
THEORA_DECODER* OpenTheoraDecoder(const STREAM_ACCESS_TABLE* access, void* stream, int stockSize,
                                  int noPlaneGraphs, int loaderThread);
// The part of the open that reads the stream on the calling thread: the headers, the scan that
// builds the frame tables, the image and the stock. No decoding thread runs yet; the decoder is
// closed by CloseTheoraDecoder. Null when the stream is no usable Theora movie.
THEORA_DECODER* PrepareTheoraDecoder(const STREAM_ACCESS_TABLE* access, void* stream, int stockSize,
                                     int noPlaneGraphs, int loaderThread);
// Posts a seek to the time frame (clamped to the movie) for the decoding thread, which must be held
// or not running; 0 when the frame is already the current one, 1 when a seek was posted.
int PostTheoraSeek(THEORA_DECODER* decoder, int timeFrame);
int GetTheoraInfo(THEORA_DECODER* decoder, THEORA_MOVIE_INFO* info);
int GetTheoraCurrentFrame(THEORA_DECODER* decoder);
int AdvanceTheoraFrames(THEORA_DECODER* decoder, int count);
int SeekTheoraToFrame(THEORA_DECODER* decoder, int timeFrame);
int SeekTheoraToTimeUs(THEORA_DECODER* decoder, std::int64_t timeUs);
BASEIMAGE* GetTheoraFrameImage(THEORA_DECODER* decoder);
int GetTheoraYPlaneGraph(THEORA_DECODER* decoder);
int GetTheoraUVPlaneGraph(THEORA_DECODER* decoder);
void* GetTheoraFrameSurface(THEORA_DECODER* decoder);
int MarkTheoraSurfaceLost(THEORA_DECODER* decoder);
int CreateTheoraSurface(THEORA_DECODER* decoder, int loaderThread);
int CloseTheoraDecoder(THEORA_DECODER* decoder);
// The platform's YUV surface slot: under Direct3D 9 a surface could live there; none is ever made.
void* PlatformGetTheoraSurface(THEORA_DECODER* decoder);
int PlatformReleaseTheoraSurface(THEORA_DECODER* decoder);
int PlatformCreateTheoraSurface(THEORA_DECODER* decoder);
// Feeds one 4096-byte block of the stream to the sync state; 0 at the end of the data.
int ReadTheoraBlock(THEORA_DECODER* decoder);

// ---- The decoding thread and the outputs (VaOggTheoraThread.cpp) ----
// What a pass of the decoding thread leaves the thread to do before the next one.
enum TheoraStepResult : int {
    THEORA_STEP_AGAIN = 0, // the next pass at once (after a seek)
    THEORA_STEP_YIELD = 1, // the next pass after giving up the processor (a frame was decoded)
    THEORA_STEP_END = 2,   // nothing: the thread ends
    THEORA_STEP_WAIT = 3,  // the next pass after a millisecond (held, idle, or at the end of the data)
};
int StartTheoraDecodeThread(THEORA_DECODER* decoder);
void TheoraDecodeThread(WORKER_THREAD* thread, void* decoder);
// One pass of the decoding thread (end, hold, seek, or decoding ahead into the stock); never waits.
int RunTheoraDecodeStep(THEORA_DECODER* decoder);
int DecodeTheoraFrames(THEORA_DECODER* decoder, int count);
int RefreshTheoraFrame(THEORA_DECODER* decoder, int wantRgb, int wantPlanes, int wantSurface,
                       int loaderThread);
int PlatformCopyFrameToTheoraSurface(THEORA_DECODER* decoder, THEORA_STOCK_FRAME* frame, int loaderThread);
// The X8R8G8B8 picture of a stock frame (the processor conversion of RefreshTheoraFrame).
void ConvertTheoraFrameToRgb(const THEORA_STOCK_FRAME* frame, BASEIMAGE* image);

// ---- Plane graphs, shared with the platform movies ----
// Makes a blank plane graph of 1 or 2 channels of 8 bits into *handle when it holds -1, and registers
// *handle so that it reads -1 again when the graph is deleted; a failure leaves -1.
int MakeMoviePlaneGraph(int* handle, int channels, int width, int height, int loaderThread);
// Uploads a whole plane (1 or 2 bytes per pixel) into a plane graph from 0, 0.
int UploadMoviePlane(int graph, int channels, int width, int height, int pitch, const void* pixels,
                     int loaderThread);

} // namespace VaVor
