// Loading images into graphs: image files, memory images and software images
// through one request pipeline, divided loads that cut one image into cells,
// movie graphs, the transfer of pixels into a graph's image, and fills.
#include "VaGraphics.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "VaSoftShapes.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <initializer_list>

#include <cstring>
#include <vector>

namespace VaVor {

namespace {

// One load on its way through the pipeline. The source is a file name, a memory image or base
// images, and DecodeLoadSource takes the first one that is set, in that order. The pointers are
// borrowed, except Options.Setup.DivHandles, which the request owns until FreeRequestOptions. It
// is cleared with memset and packed as raw bytes, so it must stay plain data without constructors.
struct GRAPHLOADREQUEST {
    GRAPHLOADOPTIONS Options;
    int Reload;
    // The graph to refill for a reload. For a new graph this is -1 until RunGraphLoad has made the
    // handle.
    int Graph;
    // Used by divided loads: a temporary graph that holds the whole image while the cells are
    // derived from it. It is deleted when the load ends.
    int BaseGraph;
    const char16_t* FileName;
    const void* MemoryImage;
    int MemorySize;
    const void* AlphaMemoryImage;
    int AlphaMemorySize;
    const BASEIMAGE* Image;
    const BASEIMAGE* AlphaImage;
    // CellCount may be smaller than Across * Down, which leaves the last places of the grid
    // unused; a larger count is refused.
    int CellCount, Across, Down, FloatFlag;
    int CellWidth;
    float CellWidthF;
    int CellHeight;
    float CellHeightF;
    // A step of 0 stands for the cell size, so the cells lie side by side.
    int StepX;
    float StepXF;
    int StepY;
    float StepYF;
    // The caller's array with room for CellCount handles. On the loading thread it is exchanged
    // for the unpacked copy while the load runs.
    int* Handles;
    int Ignored;
    int Mirror;
    int MovieOption;
};

// What DecodeLoadSource produced. Owned and Result together tell FreeDecodedImages whether to free
// the pixels, turn them back or leave them alone.
struct DECODEDIMAGES {
    BASEIMAGE Image;
    BASEIMAGE AlphaImage;
    int Owned;  // 1: decoded here and freed afterwards
    int Result; // -1 failed, 0 with an alpha image, 1 without
};

// A narrow name converted into UTF-16: a buffer of 512 units when it fits, else an allocated one.
struct WideName {
    // Text may point into this buffer, so the object has to outlive each use of Text and must not
    // be copied: a copy's Text would still point here, and both would free the same Heap.
    char16_t Local[512];
    char16_t* Heap = nullptr;
    const char16_t* Text = nullptr;
    ~WideName() { MemFree(Heap); }
    bool Convert(const char* name) {
        if (name == nullptr) return false;
        // The caller's bytes are already UTF-16 here and are used without a copy, so Text lasts no
        // longer than the caller's string.
        if (NarrowCharFormat == WideCharFormat) {
            Text = reinterpret_cast<const char16_t*>(name);
            return true;
        }
        const int length = NarrowStrLen(name);
        // Keeps 16 units spare. A length of 496 still uses Local (496 + 16 = 512), while 497 goes
        // to an allocated buffer of 497 * 2 + 32 = 1026 bytes.
        if (length + 16 <= 512) {
            ConvertTextEncoding(name, -1, NarrowCharFormat, Local, static_cast<int>(sizeof Local),
                                WideCharFormat);
            Text = Local;
            return true;
        }
        const int bytes = length * 2 + 32;
        Heap = static_cast<char16_t*>(VA_MEMALLOC(bytes));
        if (Heap == nullptr) return false;
        ConvertTextEncoding(name, -1, NarrowCharFormat, Heap, bytes, WideCharFormat);
        Text = Heap;
        return true;
    }
};

// Gives the request its starting state. The memset has to come first, as it would wipe the options
// if it ran after them. The handles become -1 because the cleanup code takes values from 0 up as
// live handles.
void InitRequest(GRAPHLOADREQUEST* r) {
    std::memset(r, 0, sizeof *r);
    InitGraphLoadOptions(&r->Options);
    r->Graph = -1;
    r->BaseGraph = -1;
}

// Releases the one thing the request owns. RunGraphLoad and RunDivGraphLoad do not do it, so their
// callers do it after them, also when the load failed or was queued.
void FreeRequestOptions(GRAPHLOADREQUEST* r) {
    MemFree(r->Options.Setup.DivHandles);
    r->Options.Setup.DivHandles = nullptr;
}

// Turns whichever source the request has into base images. Without a source, or when decoding
// fails, Result stays -1 and the caller has nothing to free.
void DecodeLoadSource(GRAPHLOADREQUEST* r, DECODEDIMAGES* d) {
    std::memset(d, 0, sizeof *d);
    d->Result = -1;
    // A null output tells the loader that no separate alpha image is wanted.
    BASEIMAGE* alphaOut = r->Options.Setup.NoAlphaImage ? nullptr : &d->AlphaImage;
    if (r->FileName != nullptr) {
        d->Result = LoadImageWithAlphaImage(&r->Options.LoadParams, r->FileName, nullptr, 0, 0, nullptr, 0, 0,
                                            &d->Image, alphaOut, 0, r->Options.KeyingOff);
        d->Owned = 1;
    } else if (r->MemoryImage != nullptr) {
        d->Result = LoadImageWithAlphaImage(&r->Options.LoadParams, nullptr, r->MemoryImage, r->MemorySize, 1,
                                            r->AlphaMemoryImage, r->AlphaMemorySize,
                                            r->AlphaMemoryImage != nullptr ? 1 : 2, &d->Image, alphaOut, 0,
                                            r->Options.KeyingOff);
        d->Owned = 1;
    } else if (r->Image != nullptr) {
        // Copies just the records; the pixels still belong to the caller. That is why Owned is 0,
        // and why the mirroring below works on the caller's own pixels.
        d->Image = *r->Image;
        if (r->AlphaImage != nullptr) d->AlphaImage = *r->AlphaImage;
        d->Result = r->AlphaImage != nullptr ? 0 : 1;
        d->Owned = 0;
    }
    // FreeDecodedImages tests the same value 1, so for images that are not owned this turn is
    // matched by one that undoes it.
    if (d->Result != -1 && r->Mirror == 1) {
        MirrorBaseImageRows(&d->Image);
        if (d->Result == 0) MirrorBaseImageRows(&d->AlphaImage);
    }
}

// Ends the use of the decoded images and has to follow their last reader, including RecordSource.
// Images decoded here are freed; borrowed ones are mirrored a second time, which cancels the
// first.
void FreeDecodedImages(GRAPHLOADREQUEST* r, DECODEDIMAGES* d) {
    if (d->Result == -1) return;
    if (d->Owned) {
        FreeBaseImage(&d->Image);
        if (d->Result == 0) FreeBaseImage(&d->AlphaImage);
    } else if (r->Mirror == 1) {
        // The caller's image is put back as it was.
        MirrorBaseImageRows(&d->Image);
        // The alpha image was turned only when there was one, so it is turned back under the same
        // condition.
        if (d->Result == 0) MirrorBaseImageRows(&d->AlphaImage);
    }
}

// Puts decoded pixels into a graph whose handle already exists. A new graph first gets a texture
// that suits the image; a reload keeps its texture and just overwrites the pixels. The handle is
// left to the caller when this fails.
int MakeGraphFromImageCore(GRAPHLOADOPTIONS* options, int reload, int graph, BASEIMAGE* image,
                           BASEIMAGE* alphaImage, int ignored, int loaderThread) {
    // Changes the image record, so the image passed in must be one that may be written to.
    RecomputeUnusedBitsMask(&image->ColorFormat);
    if (alphaImage != nullptr) RecomputeUnusedBitsMask(&alphaImage->ColorFormat);
    const int useTransparent = !options->KeyingOff;
    if (!reload) {
        if (CreateGraphTextureForImage(&options->Setup, graph, image, alphaImage, ignored, loaderThread) < 0)
            return -1;
        TransferImageToGraphAt(image, alphaImage, 0, 0, graph, useTransparent, loaderThread);
        return 0;
    }
    int width = 0, height = 0;
    GRAPHREC* record = LookupGraph(graph, loaderThread);
    if (record == nullptr) return -1;
    width = record->Width;
    height = record->Height;
    // A reload does not create a new texture, so the sizes must agree exactly: a 64x64 graph
    // refuses a 64x32 image. The alpha image is held to the same size.
    if (width != image->Width || height != image->Height) return -1;
    if (alphaImage != nullptr && (alphaImage->Width != width || alphaImage->Height != height)) return -1;
    TransferImageToGraphAt(image, alphaImage, 0, 0, graph, useTransparent, loaderThread);
    return 0;
}

// Notes on the graph where its pixels came from. It must run before FreeDecodedImages, because for
// base images it passes on the records held in d.
void RecordSource(GRAPHLOADREQUEST* r, DECODEDIMAGES* d, int graph, int shareFrom, int loaderThread) {
    // File and memory sources are recorded by their name or their encoded bytes, and the decoded
    // images are passed only when the load started from base images.
    const bool fromBaseImage = r->FileName == nullptr && r->MemoryImage == nullptr;
    SetGraphSource(r->Options.NoBackup, graph, r->FileName, r->MemoryImage, r->MemorySize,
                   r->AlphaMemoryImage, r->AlphaMemorySize, fromBaseImage ? &d->Image : nullptr,
                   fromBaseImage && d->Result == 0 ? &d->AlphaImage : nullptr, r->Mirror, 0,
                   r->Options.KeyingOff, shareFrom, loaderThread);
}

// Opens the source as a movie, makes a graph image of the movie's size and ties the two together.
// On failure the movie is closed again here, but the graph handle is left to the caller.
int OpenMovieGraph(GRAPHLOADREQUEST* r, int graph, int loaderThread) {
    int width = 0, height = 0;
    const int movie = OpenMovieForGraph(graph, r->Options.MovieDefaults, r->FileName, r->MemoryImage,
                                        r->MemorySize, &width, &height, r->MovieOption, 0, loaderThread);
    if (movie < 0) {
        LogPrintfUTF16(u"Image File Load Error : %s \n", r->FileName != nullptr ? r->FileName : u"");
        return -1;
    }
    GRAPHSETUPOPTIONS& s = r->Options.Setup;
    // Falls back to 16 bits when no screen depth is reported.
    s.ColorBitDepth = ReadScreenColourBits() != 0 ? ReadScreenColourBits() : 16;
    // The caller's setup choices give way here: a movie image gets no alpha channel, cube map or
    // float channels, whatever the options asked for.
    s.AlphaChannel = 0;
    s.ChannelCount = s.ChannelBits = s.FloatChannels = 0;
    s.ColorKeyAlpha = s.CubeMap = s.Managed = s.MipCount = s.NativeFormatOverride = 0;
    s.BackEndOption = 1;
    s.MovieFlag = 1;
    if (CreateGraphImageRecord(&s, graph, width, height, r->Ignored, 0, 0, 0, 0, -1, loaderThread) < 0) {
        LogPrintfUTF16(u"Graph Handle Setup Error : %s", r->FileName != nullptr ? r->FileName : u"");
        // The movie is not yet attached to the graph, so deleting the graph handle later would not
        // reach it.
        DeleteResHandle(movie);
        return -1;
    }
    GRAPHREC* record = LookupGraph(graph, 1);
    // From here on the graph's image knows its movie, and the callback below is given the graph
    // handle to upload frames into.
    record->Image->MovieHandle = movie;
    SetMovieFrameCallback(movie, UploadMovieFrame, graph);
    return 0;
}

// Loads one graph into an existing handle. Decoding as a still image is tried first; if that
// fails, a new graph from a file or memory is tried as a movie. It answers 0 or -1, and the
// callers clean up the handle.
int LoadGraphCore(GRAPHLOADREQUEST* r, int loaderThread) {
    DECODEDIMAGES d;
    DecodeLoadSource(r, &d);
    if (d.Result != -1) {
        const int result =
            MakeGraphFromImageCore(&r->Options, r->Reload, r->Graph, &d.Image,
                                   d.Result == 0 ? &d.AlphaImage : nullptr, r->Ignored, loaderThread);
        // Recorded after success alone, so a failed reload keeps the source it had.
        if (result == 0) RecordSource(r, &d, r->Graph, -1, loaderThread);
        FreeDecodedImages(r, &d);
        return result;
    }
    // A movie needs a newly made graph image, so a reload ends here.
    if (r->Reload) return -1;
    // Base images hold bare pixels; there is nothing a movie could be opened from.
    if (r->FileName == nullptr && r->MemoryImage == nullptr) return -1;
    if (r->FileName != nullptr) {
        // Opened and closed again just to tell a missing file from one that is no still image.
        // Without this a missing file would be reported as a movie error.
        const STREAM_VALUE stream = StreamOpen(r->FileName, 0, 1, 0);
        if (stream == 0) {
            LogPrintfUTF16(u"画像ファイル %s がありません", r->FileName);
            return -1;
        }
        StreamClose(stream);
    }
    if (OpenMovieGraph(r, r->Graph, loaderThread) < 0) return -1;
    // No transfer has written to this image yet, so it is cleared to zero; the outcome of the
    // clearing does not change the result of the load.
    FillGraph(r->Graph, 0, 0, 0, 0);
    return 0;
}

// Packs a request for a loading thread: the request itself (without the private handle
// list, which the caller frees), the file name made absolute, and the records of the
// caller's base images (their pixels stay the caller's); then the handle array of a
// divided load. Null when the request cannot be made.
ASYNC_REQUEST* PackLoadRequest(const GRAPHLOADREQUEST* r, AsyncWorkerFunction worker) {
    GRAPHLOADREQUEST copy = *r;
    // The original list is freed by FreeRequestOptions as soon as the caller has queued the
    // request, so a copied pointer would dangle by the time the loading thread read it.
    copy.Options.Setup.DivHandles = nullptr;
    copy.Options.Setup.DivHandleCount = 0;
    // A relative name would otherwise be looked up from whatever directory is current when the
    // loading thread gets to it.
    const std::u16string fullPath = FullPathOrName(r->FileName);
    const BASEIMAGE empty{};
    ASYNC_REQUEST* request = nullptr;
    // The first pass runs without a buffer and only adds up the size in offset; the request is
    // then allocated, and the second pass writes the same items into it. UnpackLoadRequest reads
    // them in this same order, so the two functions must change together.
    for (int pass = 0; pass < 2; ++pass) {
        void* buffer = pass == 0 ? nullptr : AsyncRequestData(request);
        int offset = 0;
        // The packed request still holds the raw MemoryImage and AlphaMemoryImage pointers. Their
        // bytes are not packed, so the caller has to keep them valid until the load has finished.
        if (PackAsyncBytes(buffer, &offset, &copy, static_cast<int>(sizeof copy)) < 0 ||
            PackAsyncString(buffer, &offset, fullPath.c_str()) < 0 ||
            PackAsyncBytes(buffer, &offset, r->Image != nullptr ? r->Image : &empty, sizeof(BASEIMAGE)) < 0 ||
            PackAsyncBytes(buffer, &offset, r->AlphaImage != nullptr ? r->AlphaImage : &empty,
                           sizeof(BASEIMAGE)) < 0)
            return nullptr;
        // Adds nothing for a single graph, whose Handles is null. The count is not stored
        // separately: the reader takes it from CellCount.
        for (int i = 0; r->Handles != nullptr && i < r->CellCount; ++i)
            PackAsyncInt(buffer, &offset, r->Handles[i]);
        if (pass == 0) {
            request = NewAsyncRequest(offset);
            if (request == nullptr) return nullptr;
            request->Function = worker;
        }
    }
    return request;
}

// The request unpacked on the loading thread, its pointers at the unpacked copies.
struct UnpackedLoad {
    // Its pointers lead to the neighbouring members, so the whole object must stay in place for as
    // long as the load runs.
    GRAPHLOADREQUEST Request;
    BASEIMAGE Image, AlphaImage;
    std::vector<int> Handles;
};

// Reads the items in the order PackLoadRequest wrote them. The strings and images were packed even
// when absent, so they must be read in either case to keep the offset right.
void UnpackLoadRequest(ASYNC_REQUEST* request, UnpackedLoad* out) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    std::memcpy(&out->Request, UnpackAsyncBytes(data, &offset, nullptr), sizeof out->Request);
    const char16_t* name = UnpackAsyncString(data, &offset);
    std::memcpy(&out->Image, UnpackAsyncBytes(data, &offset, nullptr), sizeof(BASEIMAGE));
    std::memcpy(&out->AlphaImage, UnpackAsyncBytes(data, &offset, nullptr), sizeof(BASEIMAGE));
    GRAPHLOADREQUEST& r = out->Request;
    // The old pointer belongs to the calling thread and now serves just to tell whether a name was
    // given; the packed string replaces it. The image pointers below work the same way.
    r.FileName = r.FileName != nullptr ? name : nullptr;
    r.Image = r.Image != nullptr ? &out->Image : nullptr;
    r.AlphaImage = r.AlphaImage != nullptr ? &out->AlphaImage : nullptr;
    // Handles itself keeps pointing at the caller's array, which RunDivGraphLoadOnLoader still
    // needs for reporting a failure.
    if (r.Handles != nullptr) {
        out->Handles.resize(static_cast<std::size_t>(r.CellCount));
        for (int& handle : out->Handles) handle = UnpackAsyncInt(data, &offset);
    }
}

// Worker for a queued single graph. The caller has had its handle since the request was queued, so
// the outcome is reported through the handle's AsyncResult.
void RunGraphLoadOnLoader(ASYNC_REQUEST* request) {
    UnpackedLoad load;
    UnpackLoadRequest(request, &load);
    GRAPHLOADREQUEST& r = load.Request;
    const int result = LoadGraphCore(&r, 1);
    // The result is stored before the count goes down, so that whoever sees the load as finished
    // also finds its result.
    if (RESHANDLE_HEADER* header = GetResRecord(r.Graph)) header->AsyncResult = result < 0 ? -1 : 0;
    DecResAsyncCount(r.Graph);
    // A new graph that failed is removed. A failed reload keeps its handle, which existed before
    // the load.
    if (result < 0 && !r.Reload) DeleteResHandle(r.Graph);
}

// Runs a single load in one of three ways: queued for the loading thread, directly on the main
// thread, or directly when already on a loading thread. A new graph answers its handle, a reload
// answers 0, and a failure answers -1.
int RunGraphLoad(GRAPHLOADREQUEST* r, int asyncFlag, int loaderThread) {
    if (!loaderThread) WaitForActiveWindow();
    if (r->Reload) {
        // A graph whose own load is still running cannot be reloaded, as both would write to the
        // same image.
        if (GetResAsyncState(r->Graph) > 0) return -1;
        // Matched by DecResAsyncCount on both the success and the failure path below.
        if (loaderThread) IncResAsyncCount(r->Graph, -1);
    } else {
        // Asks for a particular handle value when the options name one; -1 leaves the choice open.
        const int wanted = r->Options.Setup.RequestedHandle > 0 ? r->Options.Setup.RequestedHandle : -1;
        r->Graph = AddResHandle(RESHANDLE_KIND_GRAPH, loaderThread ? 1 : 0, wanted);
        if (r->Graph < 0) return -1;
    }
    // A request made on a loading thread is not queued again, even with asyncFlag set; it runs at
    // once in the branch below.
    if (asyncFlag && !loaderThread) {
        // Reports a bad handle to the caller now instead of after queueing.
        if (r->Reload && LookupGraph(r->Graph, 0) == nullptr) return -1;
        ASYNC_REQUEST* request = PackLoadRequest(r, &RunGraphLoadOnLoader);
        // Success here means that the load is queued, not that it has worked. If queueing fails,
        // control falls through to the cleanup below.
        if (QueueHandleRequest(request, RESHANDLE_KIND_GRAPH, &r->Graph, 1) == 0)
            return r->Reload ? 0 : r->Graph;
    } else if (LoadGraphCore(r, loaderThread) == 0) {
        if (loaderThread) DecResAsyncCount(r->Graph);
        return r->Reload ? 0 : r->Graph;
    }
    // The count is given back before the handle is deleted.
    if (loaderThread) DecResAsyncCount(r->Graph);
    if (!r->Reload) {
        DeleteResHandle(r->Graph);
        r->Graph = -1;
    }
    return -1;
}

// Puts the whole image into the base graph, then derives the cells row by row into handles that
// already exist. On failure the handles are left for the caller to delete, including cells already
// derived.
int CreateDivGraphFromGraphImage(GRAPHLOADREQUEST* r, BASEIMAGE* image, BASEIMAGE* alphaImage,
                                 int loaderThread) {
    // With Across 4 and Down 2, a count of 7 is accepted and one of 9 refused. This also bounds
    // the row loop, which stops on the number of cells made and not on Down.
    if (r->CellCount > r->Across * r->Down) return -1;
    const int stepX = r->StepX != 0 ? r->StepX : r->CellWidth;
    const int stepY = r->StepY != 0 ? r->StepY : r->CellHeight;
    const float stepXF = r->StepXF != 0.0f ? r->StepXF : r->CellWidthF;
    const float stepYF = r->StepYF != 0.0f ? r->StepYF : r->CellHeightF;
    if (MakeGraphFromImageCore(&r->Options, 0, r->BaseGraph, image, alphaImage, r->Ignored, loaderThread) < 0)
        return -1;
    int made = 0;
    for (int row = 0; made < r->CellCount; ++row) {
        for (int column = 0; column < r->Across && made < r->CellCount; ++column, ++made) {
            // In a mirrored image the first column lies at the right edge. With Across 4, a step
            // of 32 and an image 128 wide, handle 0 takes column 3 at x 96, so the handles keep
            // the order of the unmirrored picture.
            const int c = r->Mirror ? r->Across - 1 - column : column;
            // Computed in 64 bits so that large steps cannot overflow before the bounds test;
            // after it the values fit an int again.
            const std::int64_t x = static_cast<std::int64_t>(c) * stepX;
            const std::int64_t y = static_cast<std::int64_t>(row) * stepY;
            // Checks a full step, not just the cell size. In an image 100 wide with a step of 32,
            // column 2 ends at 96 and passes, while column 3 would end at 128 and fails the whole
            // load.
            if (x + stepX > image->Width || (static_cast<std::int64_t>(row) + 1) * stepY > image->Height) {
                LogWriteUTF16(
                    u"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定に"
                    u"なってしまっています。 in CreateDivGraphFromGraphImage\n");
                return -1;
            }
            // The integer and the float geometry are both handed over, along with FloatFlag.
            if (DeriveGraph(r->Handles[made], r->FloatFlag, static_cast<int>(x),
                            static_cast<float>(c) * stepXF, static_cast<int>(y),
                            static_cast<float>(row) * stepYF, r->CellWidth, r->CellWidthF, r->CellHeight,
                            r->CellHeightF, r->BaseGraph, 1) < 0) {
                LogWriteUTF16(u"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                return -1;
            }
        }
    }
    return 0;
}

// Loads one image and cuts it into cells. Unlike LoadGraphCore it has no movie fallback, so a
// source that does not decode is a failure.
int LoadDivGraphCore(GRAPHLOADREQUEST* r, int loaderThread) {
    DECODEDIMAGES d;
    DecodeLoadSource(r, &d);
    if (d.Result == -1) {
        if (r->FileName != nullptr) LogPrintfUTF16(u"画像ファイル %s のロードに失敗しました", r->FileName);
        return -1;
    }
    int result =
        CreateDivGraphFromGraphImage(r, &d.Image, d.Result == 0 ? &d.AlphaImage : nullptr, loaderThread);
    if (result < 0) {
        if (r->FileName != nullptr)
            LogPrintfUTF16(u"画像ファイル %s の分割読み込みに失敗しました", r->FileName);
    } else {
        // The first cell carries the source of the image; the other cells are given no file of
        // their own but the handle of that first one.
        RecordSource(r, &d, r->Handles[0], -1, loaderThread);
        for (int i = 1; i < r->CellCount; ++i)
            SetGraphSourceFile(r->Handles[i], nullptr, 0, 0, 0, r->Handles[0], 1);
    }
    FreeDecodedImages(r, &d);
    return result;
}

// Worker for a queued divided load. It works on the packed copy of the handles and goes back to
// the caller's array only to mark a failure.
void RunDivGraphLoadOnLoader(ASYNC_REQUEST* request) {
    UnpackedLoad load;
    UnpackLoadRequest(request, &load);
    GRAPHLOADREQUEST& r = load.Request;
    // Kept because the next line replaces it. On failure -1 is written through this pointer, so
    // the caller's array has to stay valid until the load has finished.
    int* callerHandles = r.Handles;
    r.Handles = load.Handles.data();
    const int result = LoadDivGraphCore(&r, 1);
    std::vector<int> all = load.Handles;
    // The base graph was queued together with the cells, so its count must come down as well.
    all.push_back(r.BaseGraph);
    for (int handle : all) {
        if (RESHANDLE_HEADER* header = GetResRecord(handle)) header->AsyncResult = result < 0 ? -1 : 0;
        DecResAsyncCount(handle);
    }
    // Deleted after success as well as failure: the cells are the result, and the base graph
    // served just to derive them.
    DeleteResHandle(r.BaseGraph);
    if (result < 0) {
        for (int i = 0; i < r.CellCount; ++i) {
            DeleteResHandle(load.Handles[static_cast<std::size_t>(i)]);
            callerHandles[i] = -1;
        }
    }
}

// Makes the handles for the cells and the base graph before touching the image, so that a queued
// load can give them to the caller at once. It answers 0 or -1; the handles come back through the
// array.
int RunDivGraphLoad(GRAPHLOADREQUEST* r, int asyncFlag, int loaderThread) {
    if (!loaderThread) WaitForActiveWindow();
    if (r->CellCount <= 0 || r->Handles == nullptr) return -1;
    if (r->CellWidth <= 0 || r->CellHeight <= 0 || r->Across <= 0 || r->Down <= 0) return -1;
    // Lets dropAll run after a partial allocation, as it skips entries of -1. It also means that a
    // caller whose load fails at once finds -1 throughout the array.
    for (int i = 0; i < r->CellCount; ++i) r->Handles[i] = -1;
    // Shared cleanup of the failure paths below: deletes the handles made so far and resets them
    // to -1.
    auto dropAll = [r] {
        for (int i = 0; i < r->CellCount; ++i) {
            if (r->Handles[i] >= 0) DeleteResHandle(r->Handles[i]);
            r->Handles[i] = -1;
        }
        if (r->BaseGraph >= 0) DeleteResHandle(r->BaseGraph);
        r->BaseGraph = -1;
    };
    for (int i = 0; i < r->CellCount; ++i) {
        r->Handles[i] = AddResHandle(RESHANDLE_KIND_GRAPH, loaderThread ? 1 : 0, -1);
        if (r->Handles[i] < 0) {
            dropAll();
            return -1;
        }
    }
    r->BaseGraph = AddResHandle(RESHANDLE_KIND_GRAPH, loaderThread ? 1 : 0, -1);
    if (r->BaseGraph < 0) {
        dropAll();
        return -1;
    }
    if (asyncFlag && !loaderThread) {
        ASYNC_REQUEST* request = PackLoadRequest(r, &RunDivGraphLoadOnLoader);
        // The cells and the base graph are queued as one group, matching the list whose counts the
        // worker lowers.
        std::vector<int> all(r->Handles, r->Handles + r->CellCount);
        all.push_back(r->BaseGraph);
        if (QueueHandleRequest(request, RESHANDLE_KIND_GRAPH, all.data(), static_cast<int>(all.size())) == 0)
            return 0;
        dropAll();
        return -1;
    }
    const int result = LoadDivGraphCore(r, loaderThread);
    // The counts are lowered on success and failure alike, and before the handles are deleted
    // below.
    if (loaderThread) {
        for (int i = 0; i < r->CellCount; ++i) DecResAsyncCount(r->Handles[i]);
        DecResAsyncCount(r->BaseGraph);
    }
    if (result < 0) {
        dropAll();
        return -1;
    }
    // The cells remain in use without the handle of the base graph.
    DeleteResHandle(r->BaseGraph);
    r->BaseGraph = -1;
    return 0;
}

// Common end of the divided loads, for a request already set up by InitRequest and given its
// source. The steps keep their 0, so each cell starts where its neighbour ends. FloatFlag stays 0
// too.
int StartDivGraphLoad(GRAPHLOADREQUEST* r, int count, int across, int down, int cellWidth, int cellHeight,
                      int* handles) {
    r->CellCount = count;
    r->Across = across;
    r->Down = down;
    r->CellWidth = cellWidth;
    r->CellHeight = cellHeight;
    r->CellWidthF = static_cast<float>(cellWidth);
    r->CellHeightF = static_cast<float>(cellHeight);
    r->Handles = handles;
    const int result = RunDivGraphLoad(r, GetUseAsyncLoad(), 0);
    // This can follow directly even when the load was queued, because the packed request does not
    // contain the private handle list.
    FreeRequestOptions(r);
    return result;
}

// Common end of the single loads: runs the request under the global asynchronous setting, then
// frees its options. The request must come from InitRequest.
int FinishLoad(GRAPHLOADREQUEST* r) {
    const int result = RunGraphLoad(r, GetUseAsyncLoad(), 0);
    FreeRequestOptions(r);
    return result;
}

// A load with the caller's options (the request takes over their private handle list); `source`
// sets the request's image.
template <class Source>
int RunLoadWithOptions(GRAPHLOADOPTIONS* options, int reload, int graph, int ignored, int mirror,
                       int asyncFlag, int loaderThread, Source source) {
    GRAPHLOADREQUEST r;
    std::memset(&r, 0, sizeof r);
    r.Options = *options;
    // The list now belongs to the request. If the caller's options kept the pointer, it would be
    // freed twice.
    options->Setup.DivHandles = nullptr;
    options->Setup.DivHandleCount = 0;
    r.Reload = reload;
    // The graph argument counts for a reload alone; a new graph gets its handle in RunGraphLoad.
    r.Graph = reload ? graph : -1;
    r.BaseGraph = -1;
    r.Ignored = ignored;
    r.Mirror = mirror;
    // Runs last, so the setter finds the request otherwise complete and has just the image
    // pointers to add.
    source(r);
    const int result = RunGraphLoad(&r, asyncFlag, loaderThread);
    FreeRequestOptions(&r);
    return result;
}

} // namespace

// Answers the new handle or -1. With asynchronous loading on, the handle comes back before the
// image is there, and a later failure shows in the handle's state.
int LoadGraphFromFileW(const char16_t* fileName, int ignored, int mirror, int movieOption) {
    if (fileName == nullptr) return -1;
    GRAPHLOADREQUEST r;
    InitRequest(&r);
    r.FileName = fileName;
    r.Ignored = ignored;
    r.Mirror = mirror;
    r.MovieOption = movieOption;
    return FinishLoad(&r);
}

// The converted name lives until this function returns. That is long enough for a queued load too,
// since the request packs its own copy of the string.
int LoadGraphFromFile(const char* fileName, int ignored, int mirror, int movieOption) {
    WideName name;
    if (!name.Convert(fileName)) return -1;
    return LoadGraphFromFileW(name.Text, ignored, mirror, movieOption);
}

// The flag is passed on reversed: a nonzero flag becomes an ignored argument of 0, and 0 becomes
// 1.
int LoadImageFileToGraph(const char* fileName, int flag) {
    return LoadGraphFromFile(fileName, !flag, 0, 0);
}

int LoadBlendGraphFile(const char* fileName) {
    WideName name;
    // Converted before the global setting is touched, so that this early return cannot leave the
    // setting switched on.
    if (!name.Convert(fileName)) return -1;
    const int previous = GraphSys.BlendGraphSetting;
    GraphSys.BlendGraphSetting = 1;
    const int handle = LoadGraphFromFileW(name.Text, 1, 0, 0);
    // Puts back the earlier value instead of 0, so a setting the caller had already switched on
    // survives.
    GraphSys.BlendGraphSetting = previous;
    return handle;
}

// Answers 0 or -1, not the handle. The new image must have exactly the graph's size, and on
// failure the graph handle is kept.
int ReloadGraphFromFileW(const char16_t* fileName, int graph, int mirror) {
    if (fileName == nullptr) return -1;
    GRAPHLOADREQUEST r;
    InitRequest(&r);
    r.Reload = 1;
    r.Graph = graph;
    r.FileName = fileName;
    r.Ignored = 1;
    r.Mirror = mirror;
    return FinishLoad(&r) < 0 ? -1 : 0;
}

int ReloadGraphFromFile(const char* fileName, int graph, int mirror) {
    WideName name;
    if (!name.Convert(fileName)) return -1;
    return ReloadGraphFromFileW(name.Text, graph, mirror);
}

// With asynchronous loading on, only the pointers are queued, so both memory blocks have to stay
// valid until the load is done.
int MakeGraphFromMemoryImage(const void* image, int size, const void* alphaImage, int alphaSize, int ignored,
                             int mirror) {
    if (image == nullptr || size <= 0) return -1;
    GRAPHLOADREQUEST r;
    InitRequest(&r);
    r.MemoryImage = image;
    r.MemorySize = size;
    r.AlphaMemoryImage = alphaImage;
    r.AlphaMemorySize = alphaSize;
    r.Ignored = ignored;
    r.Mirror = mirror;
    return FinishLoad(&r);
}

// Follows the same rules as a reload from a file: equal size, 0 or -1 as the answer, and the
// handle kept on failure. The memory must outlast a queued load.
int ReloadGraphFromMemoryImage(const void* image, int size, int graph, const void* alphaImage, int alphaSize,
                               int ignored, int mirror) {
    if (image == nullptr || size <= 0) return -1;
    GRAPHLOADREQUEST r;
    InitRequest(&r);
    r.Reload = 1;
    r.Graph = graph;
    r.MemoryImage = image;
    r.MemorySize = size;
    r.AlphaMemoryImage = alphaImage;
    r.AlphaMemorySize = alphaSize;
    r.Ignored = ignored;
    r.Mirror = mirror;
    return FinishLoad(&r) < 0 ? -1 : 0;
}

// The pixels are not copied for a queued load and have to remain until it ends. With mirror 1 they
// are also turned in place during the load and turned back afterwards, so other code must not use
// them meanwhile.
int LoadGraphFromBaseImage(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int ignored, int mirror) {
    if (image == nullptr) return -1;
    GRAPHLOADREQUEST r;
    InitRequest(&r);
    r.Image = image;
    r.AlphaImage = alphaImage;
    r.Ignored = ignored;
    r.Mirror = mirror;
    return FinishLoad(&r);
}

// Goes through the usual pipeline, so with asynchronous loading on the software image must not be
// deleted before the graph is ready.
int MakeGraphFromSoftImage(int softImage) {
    BASEIMAGE* image = LookupSoftImage(softImage);
    if (image == nullptr) return -1;
    return LoadGraphFromBaseImage(image, nullptr, 1, 0);
}

// Takes the settings from the caller instead of the global state. The options lose their private
// handle list to the request, so the caller no longer has to free it once the arguments are
// accepted.
int MakeGraphFromBaseImageWithOptions(GRAPHLOADOPTIONS* options, int reload, int graph,
                                      const BASEIMAGE* image, const BASEIMAGE* alphaImage, int ignored,
                                      int mirror, int asyncFlag, int loaderThread) {
    if (options == nullptr || image == nullptr) return -1;
    return RunLoadWithOptions(options, reload, graph, ignored, mirror, asyncFlag, loaderThread,
                              [&](GRAPHLOADREQUEST& r) {
                                  r.Image = image;
                                  r.AlphaImage = alphaImage;
                              });
}

int MakeGraphFromGraphLoadOptions(GRAPHLOADOPTIONS* options, int reload, int graph, const void* image,
                                  int size, const void* alphaImage, int alphaSize, int ignored, int mirror,
                                  int asyncFlag) {
    if (options == nullptr || image == nullptr || size <= 0) return -1;
    return RunLoadWithOptions(options, reload, graph, ignored, mirror, asyncFlag, 0,
                              [&](GRAPHLOADREQUEST& r) {
                                  r.MemoryImage = image;
                                  r.MemorySize = size;
                                  r.AlphaMemoryImage = alphaImage;
                                  r.AlphaMemorySize = alphaSize;
                              });
}

// A direct way past the request pipeline: it runs at once even when asynchronous loading is on,
// offers no mirroring and records no source on the graph.
int MakeGraphFromBaseImage(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int ignored,
                           int loaderThread) {
    if (image == nullptr) return -1;
    if (!loaderThread) WaitForActiveWindow();
    GRAPHLOADOPTIONS options;
    std::memset(&options, 0, sizeof options);
    CaptureGraphSetupOptions(&options.Setup);
    options.KeyingOff = GraphSys.KeyingOffSetting;
    const int handle = AddResHandle(RESHANDLE_KIND_GRAPH, loaderThread ? 1 : 0, -1);
    if (handle < 0) {
        // This function holds the captured handle list itself, with no request to free it, so each
        // path after the capture has to release it.
        MemFree(options.Setup.DivHandles);
        return -1;
    }
    // The core recomputes a mask inside the image's colour format, so it gets copies of the
    // records and the caller's stay unchanged. The pixels are shared, not copied.
    BASEIMAGE copy = *image;
    BASEIMAGE alphaCopy;
    if (alphaImage != nullptr) alphaCopy = *alphaImage;
    const int result = MakeGraphFromImageCore(
        &options, 0, handle, &copy, alphaImage != nullptr ? &alphaCopy : nullptr, ignored, loaderThread);
    MemFree(options.Setup.DivHandles);
    if (loaderThread) DecResAsyncCount(handle);
    if (result < 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

// Answers 0 or -1 and fills handles with count entries. For a queued load, both the memory images
// and the handles array must stay valid until it has finished.
int MakeDivGraphFromMemoryImage(const void* image, int size, int count, int across, int down, int cellWidth,
                                int cellHeight, int* handles, int ignored, int mirror, const void* alphaImage,
                                int alphaSize) {
    if (image == nullptr || size <= 0) return -1;
    GRAPHLOADREQUEST r;
    InitRequest(&r);
    r.MemoryImage = image;
    r.MemorySize = size;
    r.AlphaMemoryImage = alphaImage;
    r.AlphaMemorySize = alphaSize;
    r.Ignored = ignored;
    r.Mirror = mirror;
    return StartDivGraphLoad(&r, count, across, down, cellWidth, cellHeight, handles);
}

// The name buffer has to last until StartDivGraphLoad returns; a queued load carries its own copy
// of the path.
int LoadDivGraphFromFile(const char* fileName, int count, int across, int down, int cellWidth, int cellHeight,
                         int* handles) {
    WideName name;
    if (!name.Convert(fileName)) return -1;
    GRAPHLOADREQUEST r;
    InitRequest(&r);
    r.FileName = name.Text;
    r.Ignored = 1;
    return StartDivGraphLoad(&r, count, across, down, cellWidth, cellHeight, handles);
}

// ---- Transfers ----

int UploadImageToGraph(const RECT* sourceRect, int x, int y, int graph, const BASEIMAGE* image,
                       const BASEIMAGE* alphaImage, int blendPattern, int useTransparent, int wholeImage,
                       int loaderThread) {
    // The transfers below all end in this function. sourceRect is in image coordinates, x and y in
    // those of the graph. Compressed sources are expanded where needed, then the pixels go to the
    // software image or to the platform.
    if (!GraphSys.Initialized || image == nullptr || sourceRect == nullptr) return -1;
    GRAPHREC* record = LookupGraph(graph, loaderThread);
    if (record == nullptr) return -1;
    GRAPHTEX* tex = record->Image;
    // Rounding and expanding change these records, so they are done on copies and the caller's
    // images stay as they are.
    BASEIMAGE work = *image;
    BASEIMAGE alphaWork;
    if (alphaImage != nullptr) alphaWork = *alphaImage;
    // Kinds 1 to 7 are handled in blocks of 4x4 pixels, so sizes and edges have to be multiples of
    // 4.
    const bool block = work.ColorFormat.Kind >= 1 && work.ColorFormat.Kind <= 7;
    if (block) {
        // Rounds up: a width of 30 becomes 33 / 4 * 4 = 32, and 32 stays 32.
        work.Width = (work.Width + 3) / 4 * 4;
        work.Height = (work.Height + 3) / 4 * 4;
    }
    // An image with several faces goes into a cube map and a plain image into a plain texture; a
    // mix is refused.
    if ((work.ImageCount != 0) != (tex->Desc.Byte[TexCubeMap] != 0)) return -1;
    RECT rect = *sourceRect;
    if (block) {
        // The left and top edges are rounded up as well, so a left edge of 5 moves in to 8.
        rect.left = (rect.left + 3) / 4 * 4;
        rect.top = (rect.top + 3) / 4 * 4;
        rect.right = (rect.right + 3) / 4 * 4;
        rect.bottom = (rect.bottom + 3) / 4 * 4;
    }
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    // An empty rectangle counts as success with nothing to do.
    if (width < 1 || height < 1) return 0;

    int convert = 0, convertAlpha = 0;
    // The platform decides which formats its texture can take as they are. The software image
    // cannot take compressed blocks, so for it those are expanded in any case.
    if (IsHardwareImage(tex)) {
        PlatformCheckImageConversion(tex, work.ColorFormat.Kind, &convert,
                                     alphaImage != nullptr ? alphaWork.ColorFormat.Kind : -1, &convertAlpha);
    } else {
        convert = block ? 1 : 0;
        convertAlpha =
            alphaImage != nullptr && alphaWork.ColorFormat.Kind >= 1 && alphaWork.ColorFormat.Kind <= 7;
    }
    bool expanded = false, alphaExpanded = false;
    if (convert) {
        if (ExpandCompressedBaseImage(&work, 0) < 0) {
            LogWriteUTF16(u"標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        // From here work has pixels of its own. Without the flag the end of the function could not
        // tell them from the caller's, which must not be freed.
        expanded = true;
    }
    if (convertAlpha) {
        if (ExpandCompressedBaseImage(&alphaWork, 0) < 0) {
            LogWriteUTF16(u"標準イメージ用のメモリ確保に失敗しました\n");
            if (expanded) FreeBaseImage(&work);
            return -1;
        }
        alphaExpanded = true;
    }
    int result = 0;
    if (!IsHardwareImage(tex)) {
        MEMIMG* dest = &tex->SoftImage;
        // A whole-image transfer is clipped to the full software image, otherwise to the graph's
        // own part of it. For a graph 32 wide at OffsetX 64, x 20 with width 20 is cut to 12 and
        // then lands at 84. The offset comes last because the limits are in graph coordinates.
        if (wholeImage) {
            if (x + width > dest->Width) width = dest->Width - x;
            if (y + height > dest->Height) height = dest->Height - y;
        } else {
            if (x + width > record->Width) width = record->Width - x;
            if (y + height > record->Height) height = record->Height - y;
            x += record->OffsetX;
            y += record->OffsetY;
        }
        // When nothing is left after clipping, or the start lies before the image, the copy is
        // skipped and the answer is still 0.
        if (width > 0 && height > 0 && x >= 0 && y >= 0) {
            MemImgLoadBaseImage(&work, alphaImage != nullptr ? &alphaWork : nullptr, dest, rect.left,
                                rect.top, width, height, x, y, useTransparent);
            MEMIMG_STORE* store = dest->Store;
            // In a palette image the transparent colour is an index, so it has to be searched for
            // again once the transfer may have brought in a new palette.
            if (store->PaletteFlag && store->Palette != nullptr) {
                const std::uint32_t key = GraphSys.TransparentColor;
                // Tells how palette entries are compared: by their low 24 bits, or by 16 bits
                // after the key has been encoded in the screen's format.
                const bool wide =
                    store->ColorFormat->BytesPerPixel == 4 || store->ColorType == MemImgColorX8R8G8B8;
                // Index 0 is used when no entry matches; with several matches the first one wins.
                std::uint32_t index = 0;
                for (int i = 0; i < 256; ++i) {
                    std::uint32_t entry = 0;
                    std::memcpy(&entry, store->Palette + i * 4, 4);
                    const bool same =
                        wide ? (entry & 0xFFFFFF) == (key & 0xFFFFFF)
                             : (entry & 0xFFFF) ==
                                   (EncodeColorForFormat(MemImgGetColorFormat(0, 0, 0), (key >> 16) & 0xFF,
                                                         (key >> 8) & 0xFF, key & 0xFF, 0) &
                                    0xFFFF);
                    if (same) {
                        index = static_cast<std::uint32_t>(i);
                        break;
                    }
                }
                store->TransparentColor = index;
            }
        }
    } else {
        // A blend graph's texture carries its pattern, the red channel, in its alpha too, which the
        // devices' blend stages read (as the software blend image holds the red channel).
        if (tex->Desc.Byte[TexBlendGraph]) blendPattern = 1;
        result = PlatformUploadImageToTexture(&rect, x, y, graph, &work,
                                              alphaImage != nullptr ? &alphaWork : nullptr, blendPattern,
                                              useTransparent, wholeImage, loaderThread) < 0
                     ? -1
                     : 0;
    }
    // Just the expanded copies are freed; otherwise work and alphaWork still point at the caller's
    // pixels.
    if (expanded) FreeBaseImage(&work);
    if (alphaExpanded) FreeBaseImage(&alphaWork);
    return result;
}

// Fills the whole graph from the part of the image that starts at x, y. A 64x64 graph with x 128
// and y 0 takes columns 128 to 191 and rows 0 to 63. The position is stored in the record before
// the upload.
int TransferImageToGraphAt(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int x, int y, int graph,
                           int useTransparent, int loaderThread) {
    GRAPHREC* record = LookupGraph(graph, loaderThread);
    if (record == nullptr || image == nullptr) return -1;
    record->SourceX = x;
    record->SourceY = y;
    record->SourceXF = static_cast<float>(x);
    record->SourceYF = static_cast<float>(y);
    const RECT rect{x, y, x + record->Width, y + record->Height};
    return UploadImageToGraph(&rect, 0, 0, graph, image, alphaImage, 0, useTransparent, 0, loaderThread);
}

// Copies a chosen rectangle of the image to x, y in the graph, and keeps the relation between the
// two in the record.
int TransferImageRectIntoGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const RECT* rect, int x,
                               int y, int graph, int useTransparent, int loaderThread) {
    GRAPHREC* record = LookupGraph(graph, loaderThread);
    if (record == nullptr || rect == nullptr) return -1;
    // The image position that falls on the graph's pixel 0, 0. It may be negative: a left edge of
    // 10 placed at x 30 gives -20.
    record->SourceX = rect->left - x;
    record->SourceY = rect->top - y;
    record->SourceXF = static_cast<float>(record->SourceX);
    record->SourceYF = static_cast<float>(record->SourceY);
    return UploadImageToGraph(rect, x, y, graph, image, alphaImage, 0, useTransparent, 0, loaderThread);
}

// Transfers from the main thread with the global keying setting and, on success, records the image
// as the graph's source.
int TransferImageIntoGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, int x, int y, int graph) {
    if (!GraphSys.Initialized) return -1;
    const int result = TransferImageToGraphAt(image, alphaImage, x, y, graph, !GraphSys.KeyingOffSetting, 0);
    if (result == 0)
        SetGraphSource(0, graph, nullptr, nullptr, 0, nullptr, 0, image, alphaImage, 0, 0,
                       GraphSys.KeyingOffSetting, -1, 0);
    return result;
}

// Unlike TransferImageRectIntoGraph this leaves the stored source position alone, and it does not
// record the image as the graph's source, which suits partial changes.
int BlitImageRectToGraph(const BASEIMAGE* image, const BASEIMAGE* alphaImage, const RECT* rect, int x, int y,
                         int graph) {
    if (rect == nullptr) return -1;
    return UploadImageToGraph(rect, x, y, graph, image, alphaImage, 0, !GraphSys.KeyingOffSetting, 0, 0);
}

// Finds the overlap of a transfer with one piece of a texture. pieceRect comes out relative to the
// piece, sourceRect in image coordinates. Without an overlap it answers -1 and leaves both
// rectangles untouched.
int ClipToGraphPiece(const GRAPHTEXPIECE* piece, int originX, int originY, int width, int height, int x,
                     int y, RECT* pieceRect, RECT* sourceRect, int blockFlag) {
    const int px = piece->X, py = piece->Y, pw = piece->UsedWidth, ph = piece->UsedHeight;
    // Right and bottom edges are exclusive, so areas that merely touch do not overlap.
    if (px >= x + width || py >= y + height || x >= px + pw || y >= py + ph) return -1;
    auto axis = [](int p, int m, int start, int length, std::int32_t* pieceStart, std::int32_t* pieceEnd,
                   std::int32_t* sourceStart, std::int32_t* sourceEnd) {
        // For a piece at 256 of length 256 and a transfer from 200 of length 100, the piece part
        // starts at 0 and the source part at 56. The ends below become 300 - 256 = 44 and 100, so
        // both parts are 44 long.
        if (start < p) {
            *pieceStart = 0;
            *sourceStart = p - start;
        } else {
            *pieceStart = start - p;
            *sourceStart = 0;
        }
        // When the transfer reaches past the piece, both ends are cut at the piece's edge;
        // otherwise both stop where the transfer does.
        if (p + m < start + length) {
            *pieceEnd = m;
            *sourceEnd = p + m - start;
        } else {
            *pieceEnd = start + length - p;
            *sourceEnd = length;
        }
    };
    axis(px, pw, x, width, &pieceRect->left, &pieceRect->right, &sourceRect->left, &sourceRect->right);
    axis(py, ph, y, height, &pieceRect->top, &pieceRect->bottom, &sourceRect->top, &sourceRect->bottom);
    // Up to here the source part counts from the start of the transfer; the origin moves it to its
    // place in the image.
    sourceRect->left += originX;
    sourceRect->right += originX;
    sourceRect->top += originY;
    sourceRect->bottom += originY;
    if (blockFlag) {
        // Block formats need edges on multiples of 4, and these are rounded up: 5 becomes 8, while
        // 8 stays.
        for (std::int32_t* v : {&pieceRect->left, &pieceRect->top, &pieceRect->right, &pieceRect->bottom,
                                &sourceRect->left, &sourceRect->top, &sourceRect->right, &sourceRect->bottom})
            *v = (*v + 3) / 4 * 4;
    }
    return 0;
}

// ---- Fills ----

namespace {

int Clamp255(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Fills a rectangle of a graph's software view with the screen colour of red, green and blue.
int SoftFillGraphRect(GRAPHREC* record, int x, int y, int width, int height, int red, int green, int blue) {
    const RECT rect{x, y, x + width, y + height};
    // The draw area is shared state of the software renderer. It is widened to the whole graph so
    // that the caller's clipping cannot cut the fill, and put back afterwards.
    const RECT saved = MemImgDrawState.DrawArea;
    const RECT whole{0, 0, record->Width, record->Height};
    MemImgSetDrawArea(&whole);
    MemImgPaintFilledBox(&record->SoftView, &rect, PackScreenColor(red, green, blue));
    MemImgSetDrawArea(&saved);
    MemImgMarkWritten(&record->SoftView);
    return 0;
}

// Fills by way of a temporary image of one colour, which lives for this call alone. With whole set
// it takes the transfer that also records a source; otherwise it copies to x, y without doing so.
int TransferFilledImage(int graph, int x, int y, int width, int height, int red, int green, int blue,
                        int alpha, bool whole) {
    BASEIMAGE image;
    if (AllocArgb8BaseImage(width, height, &image) < 0) return -1;
    FillBaseImageColor(&image, red, green, blue, alpha);
    int result;
    if (whole) {
        result = TransferImageIntoGraph(&image, nullptr, 0, 0, graph);
    } else {
        const RECT rect{0, 0, width, height};
        result = BlitImageRectToGraph(&image, nullptr, &rect, x, y, graph);
    }
    FreeBaseImage(&image);
    return result;
}

} // namespace

// Fills a complete graph by the route its image allows: the platform's own fill, a transferred
// image or the software box fill. The software route takes no alpha.
int FillGraph(int graph, int red, int green, int blue, int alpha) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    // This graph is a part of a larger image, and filling the image would spill into its
    // neighbours. FillGraphRect calls back here only when both sizes are equal, so the two cannot
    // call each other endlessly.
    if (record->Width < record->Image->Width || record->Height < record->Image->Height)
        return FillGraphRect(graph, 0, 0, record->Width, record->Height, red, green, blue, alpha);
    red = Clamp255(red);
    green = Clamp255(green);
    blue = Clamp255(blue);
    alpha = Clamp255(alpha);
    if (IsHardwareImage(record->Image)) {
        const int result = PlatformFillGraph(record, red, green, blue, alpha, 0);
        // A result of 2 is answered by filling through a transferred image instead.
        if (result == 2)
            return TransferFilledImage(graph, 0, 0, record->Width, record->Height, red, green, blue, alpha,
                                       true);
        return result < 0 ? -1 : 0;
    }
    return SoftFillGraphRect(record, 0, 0, record->Width, record->Height, red, green, blue);
}

// Fills a part of a graph. A rectangle that is empty or reaches beyond the graph is refused, not
// clipped.
int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > record->Width ||
        y + height > record->Height)
        return -1;
    red = Clamp255(red);
    green = Clamp255(green);
    blue = Clamp255(blue);
    alpha = Clamp255(alpha);
    // A fill of the complete image goes to FillGraph, which can use the platform's fill.
    if (x == 0 && y == 0 && width == record->Width && height == record->Height &&
        record->Width == record->Image->Width && record->Height == record->Image->Height)
        return FillGraph(graph, red, green, blue, alpha);
    if (!IsHardwareImage(record->Image))
        return SoftFillGraphRect(record, x, y, width, height, red, green, blue);
    // A render target can be drawn into directly. This route needs the graph to cover its whole
    // image, so that graph and image coordinates are the same.
    if (record->Image->Desc.Byte[TexRenderTarget] && record->Width == record->Image->Width &&
        record->Height == record->Image->Height) {
        DRAWSETTINGSNAPSHOT snapshot;
        // Selecting the target, clip area and blend mode below changes the caller's drawing state,
        // so it is saved first and restored after the box is drawn.
        SaveDrawSettings(&snapshot);
        SelectDrawTarget(graph);
        SetClipArea(0, 0, record->Width, record->Height);
        ChooseBlendMode(14, alpha);
        PaintFilledBox(x, y, x + width, y + height, PackScreenColor(red, green, blue));
        RestoreDrawSettings(&snapshot);
        return 0;
    }
    // Other hardware textures, and render targets of which the graph is just a part, get the
    // rectangle through a temporary image.
    return TransferFilledImage(graph, x, y, width, height, red, green, blue, alpha, false);
}

} // namespace VaVor
