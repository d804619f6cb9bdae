// Graph handles: lookup and validation, blank and render-target graphs, graphs
// cut out of other graphs (sharing one image), draw pieces, the record of where
// an image came from, and deletion.
#include "VaGraphics.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaFile.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>
#include <initializer_list>

namespace VaVor {

namespace {

// The handle's record when the handle is a live graph; a pending load is
// completed first unless the call runs as part of that load.
GRAPHREC* LookupGraphCore(int handle, int loaderThread) {
    // The kind is checked before the record is used, as the cast at the end is right just for
    // graph records and relies on GRAPHREC beginning with the handle header.
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_GRAPH) return nullptr;
    RESHANDLE_HEADER* header = GetResRecord(handle);
    if (header == nullptr) return nullptr;
    // Finishing the load can delete the handle, as CreateBlankGraphOnLoader does on failure, or
    // move its record when it is resized, so the header is fetched again. A loader must pass a
    // nonzero loaderThread, or it would wait for its own request.
    if (!loaderThread && header->AsyncCount > 0) {
        if (FinishAsyncRequestNow(header->AsyncRequestIndex) < 0) return nullptr;
        header = GetResRecord(handle);
        if (header == nullptr) return nullptr;
    }
    return reinterpret_cast<GRAPHREC*>(header);
}

// Nothing is set up when the handle is made; CreateGraphImageRecord or DeriveGraph fills the
// record later.
int NoopCreate(RESHANDLE_HEADER*) {
    return 0;
}

// Second half of the asynchronous path in CreateBlankGraph. The values must be unpacked in exactly
// the order they were packed there: settings, handle, width, height, ignored, palette flag,
// palette bits, alpha.
void CreateBlankGraphOnLoader(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    int size = 0;
    GRAPHSETUPOPTIONS settings;
    std::memcpy(&settings, UnpackAsyncBytes(data, &offset, &size), sizeof settings);
    const int handle = UnpackAsyncInt(data, &offset);
    const int width = UnpackAsyncInt(data, &offset);
    const int height = UnpackAsyncInt(data, &offset);
    const int ignored = UnpackAsyncInt(data, &offset);
    const int palette = UnpackAsyncInt(data, &offset);
    const int paletteBits = UnpackAsyncInt(data, &offset);
    const int alpha = UnpackAsyncInt(data, &offset);
    const int result = CreateGraphImageRecord(&settings, handle, width, height, ignored, alpha, palette,
                                              paletteBits, 0, -1, 1);
    // The result is stored before the pending count drops, so it is in place once the load counts
    // as finished. Deletion comes last because both earlier steps still need the handle.
    if (RESHANDLE_HEADER* header = GetResRecord(handle)) header->AsyncResult = result < 0 ? -1 : 0;
    DecResAsyncCount(handle);
    if (result < 0) DeleteResHandle(handle);
}

bool Overlaps(int g, int n, int p, int m) {
    // Both ranges exclude their end, so ranges that merely touch do not overlap: 0 to 100 and a
    // piece starting at 100 give false.
    return (g < p && p < g + n) || (g >= p && g < p + m);
}

// One axis of a draw piece: destination offset, source position and length.
void PieceAxis(int g, int n, int p, int m, std::int32_t* dest, std::int32_t* source, std::int32_t* length) {
    // Expects ranges that overlap. Take a graph at 900, 300 long. The piece at 0, 1024 long, gives
    // destination 0, source 900, length 124; the piece at 1024, 512 long, gives destination 124,
    // source 0, length 176. Together they cover the 300.
    if (g < p) {
        *dest = p - g;
        *source = 0;
        *length = m;
        if (g + n < p + m) *length = g + n - p;
    } else {
        *dest = 0;
        *source = g - p;
        *length = n;
        if (g + n >= p + m) *length = p + m - g;
    }
}

// Positions are in graph pixels from its top left corner; texture coordinates are fractions of the
// whole texture, not of its used part. 600 used pixels of a 1024 texture end at about 0.586. The
// corners go top left, top right, bottom left, bottom right.
void FillPieceVertices(GRAPHDRAWPIECE* piece, float graphW, float graphH) {
    const float x0 = piece->DestXF, y0 = piece->DestYF;
    const float x1 = x0 + piece->WidthF, y1 = y0 + piece->HeightF;
    const float tw = static_cast<float>(piece->Piece->TextureWidth);
    const float th = static_cast<float>(piece->Piece->TextureHeight);
    const float u0 = piece->SourceXF / tw, v0 = piece->SourceYF / th;
    const float u1 = (piece->SourceXF + piece->WidthF) / tw, v1 = (piece->SourceYF + piece->HeightF) / th;
    piece->Vertex[0] = {x0, y0, u0, v0};
    piece->Vertex[1] = {x1, y0, u1, v0};
    piece->Vertex[2] = {x0, y1, u0, v1};
    piece->Vertex[3] = {x1, y1, u1, v1};
    for (int i = 0; i < 4; ++i) {
        const GRAPHDRAWVERTEX& v = piece->Vertex[i];
        // Marks corners on or above the line from the graph's bottom left to its top right. In a
        // single-piece 100x50 graph the first three corners get 1 and the bottom right gets 0. The
        // width test prevents a division by zero.
        piece->DiagonalSide[i] = graphW != 0.0f && v.Y <= graphH - v.X * (graphH / graphW) ? 1 : 0;
    }
}

// Returning 1 spares a graph in DeleteAllGraphs. KeepAlways holds even during termination, whereas
// KeepUntilTermination stops counting once Terminating is set.
int KeepGraphFilter(RESHANDLE_HEADER* header) {
    const GRAPHREC* graph = reinterpret_cast<const GRAPHREC*>(header);
    if (graph->KeepAlways) return 1;
    if (graph->KeepUntilTermination && !GraphSys.Terminating) return 1;
    return 0;
}

} // namespace

int QueueHandleRequest(ASYNC_REQUEST* request, int kind, const int* handles, int count) {
    return QueueCountedRequest(&ResKindManagers[kind].Lock, request, handles, count);
}

GRAPHREC* LookupGraph(int handle, int loaderThread) {
    return LookupGraphCore(handle, loaderThread);
}

// May block: a graph still loading is completed first, so the answer reflects the outcome of the
// load.
int IsGraphHandleValid(int handle) {
    return LookupGraphCore(handle, 0) != nullptr ? 1 : 0;
}

// Records start at the fixed GRAPHREC size; BuildGraphDrawPieces enlarges those that need more
// than four draw pieces. ReleaseGraphRecord is registered here as the release function, so cleanup
// belongs there and not in the callers of DeleteResHandle.
int RegisterGraphKind() {
    return RegisterResKind(RESHANDLE_KIND_GRAPH, sizeof(GRAPHREC), 262144, &NoopCreate, &ReleaseGraphRecord,
                           &DumpGraphRecord, u"Graph");
}

// The handle is made first, and the texture either at once or by a queued request. In the queued
// case the handle is returned before the texture exists, and LookupGraphCore completes the load
// when the graph is first used. A call from a loader runs directly and does not queue again.
int CreateBlankGraph(GRAPHSETUPOPTIONS* settings, int width, int height, int ignored, int paletteFlag,
                     int paletteBits, int asyncFlag, int loaderThread) {
    if (!loaderThread) WaitForActiveWindow();
    const int handle = AddResHandle(RESHANDLE_KIND_GRAPH, loaderThread ? 1 : 0,
                                    settings->RequestedHandle > 0 ? settings->RequestedHandle : -1);
    if (handle < 0) return -1;
    if (!asyncFlag || loaderThread) {
        const int result =
            CreateGraphImageRecord(settings, handle, width, height, ignored, settings->AlphaChannel,
                                   paletteFlag, paletteBits, 0, -1, loaderThread);
        // Matches the handle having been added with the loading flag set, and must come before a
        // possible deletion.
        if (loaderThread) DecResAsyncCount(handle);
        if (result < 0) {
            DeleteResHandle(handle);
            return -1;
        }
        return handle;
    }
    // Measure, then pack the settings (without the caller's handle list, which it frees)
    // and the sizes into one request.
    GRAPHSETUPOPTIONS packed = *settings;
    packed.DivHandles = nullptr;
    packed.DivHandleCount = 0;
    ASYNC_REQUEST* request = nullptr;
    // Two passes over the same packing code: the first has no buffer and just adds up the offset,
    // the second writes into a request of that size. Both must pack the same values, or the
    // request would be too small.
    for (int pass = 0; pass < 2; ++pass) {
        void* buffer = pass == 0 ? nullptr : AsyncRequestData(request);
        int offset = 0;
        PackAsyncBytes(buffer, &offset, &packed, static_cast<int>(sizeof packed));
        for (int value : {handle, width, height, ignored, paletteFlag, paletteBits, settings->AlphaChannel})
            PackAsyncInt(buffer, &offset, value);
        if (pass == 0) {
            request = NewAsyncRequest(offset);
            if (request == nullptr) break;
            request->Function = &CreateBlankGraphOnLoader;
        }
    }
    if (request == nullptr || QueueHandleRequest(request, RESHANDLE_KIND_GRAPH, &handle, 1) < 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

int CreateEmptyGraph(int width, int height, int ignored) {
    GRAPHSETUPOPTIONS settings;
    CaptureGraphSetupOptions(&settings);
    const int handle = CreateBlankGraph(&settings, width, height, ignored, 0, 0, GetUseAsyncLoad(), 0);
    // The handle list can be freed even if the load is still queued, because the request carries
    // settings with a null list.
    MemFree(settings.DivHandles);
    return handle;
}

int CreateRenderTargetGraph(int width, int height, int alphaFlag) {
    // A target with alpha is refused without hardware; one without alpha may still be created as a
    // memory image.
    if (alphaFlag && !GraphSys.HardwareReady) return -1;
    GRAPHSETUPOPTIONS settings;
    CaptureGraphSetupOptions(&settings);
    settings.RenderTarget = 1;
    settings.RenderTargetAlpha = alphaFlag;
    const int handle = CreateBlankGraph(&settings, width, height, 1, 0, 0, GetUseAsyncLoad(), 0);
    MemFree(settings.DivHandles);
    return handle;
}

// Passes each coordinate as integer and as float, since DeriveGraph checks and stores both sets.
int CutSubGraph(int x, int y, int width, int height, int sourceGraph) {
    const int handle = AddResHandle(RESHANDLE_KIND_GRAPH, 0, -1);
    if (handle < 0) return -1;
    if (DeriveGraph(handle, 0, x, static_cast<float>(x), y, static_cast<float>(y), width,
                    static_cast<float>(width), height, static_cast<float>(height), sourceGraph, 0) < 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

// The version for callers that have exact fractions or run on a loader. In the latter case the
// pending count is dropped before a failed handle is deleted, as in CreateBlankGraph.
int CutSubGraphEx(int floatFlag, int x, float xf, int y, float yf, int width, float wf, int height, float hf,
                  int sourceGraph, int loaderThread) {
    const int handle = AddResHandle(RESHANDLE_KIND_GRAPH, loaderThread ? 1 : 0, -1);
    if (handle < 0) return -1;
    const int result =
        DeriveGraph(handle, floatFlag, x, xf, y, yf, width, wf, height, hf, sourceGraph, loaderThread);
    if (loaderThread) DecResAsyncCount(handle);
    if (result < 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

// Makes newHandle a view of part of another graph, sharing its image without copying pixels. The
// start must lie inside the source, while a rectangle running past the right or bottom edge is
// clipped: x 80 and width 50 in a 100-pixel source leave 20.
int DeriveGraph(int newHandle, int floatFlag, int x, float xf, int y, float yf, int w, float wf, int h,
                float hf, int sourceGraph, int loaderThread) {
    GRAPHREC* source = LookupGraphCore(sourceGraph, loaderThread);
    if (source == nullptr) return -1;
    if (x < 0 || y < 0 || x >= source->Width || y >= source->Height) return -1;
    if (xf < 0.0f || yf < 0.0f || xf >= source->WidthF || yf >= source->HeightF) return -1;
    if (x + w > source->Width) w = source->Width - x;
    if (y + h > source->Height) h = source->Height - y;
    if (xf + wf > source->WidthF) wf = source->WidthF - xf;
    if (yf + hf > source->HeightF) hf = source->HeightF - yf;
    // A zero or negative size makes no usable graph (no draw piece, no view).
    if (w <= 0 || h <= 0) return -1;

    // Passes 1 because on a loader the new handle still counts as loading, and looking it up
    // normally would wait for the request now running.
    GRAPHREC* graph = LookupGraphCore(newHandle, 1);
    if (graph == nullptr) return -1;
    graph->Image = source->Image;
    // The reference is counted as soon as the pointer is stored, so if a later step fails,
    // deleting newHandle gives back exactly what was taken.
    ++source->Image->RefCount;
    SetGraphSourceFile(newHandle, nullptr, 0, 0, 0, sourceGraph, loaderThread);
    // SetGraphSourceFile may complete loads while looking up handles, and that can move records,
    // so both pointers are fetched again before use.
    graph = LookupGraphCore(newHandle, 1);
    source = LookupGraphCore(sourceGraph, 1);
    graph->SourceX = source->SourceX + x;
    graph->SourceY = source->SourceY + y;
    graph->SourceXF = source->SourceXF + xf;
    graph->SourceYF = source->SourceYF + yf;
    // Offsets add up, so cuts of cuts point straight into the shared image: x 10 in a graph that
    // itself starts at 20 gives 30. Nothing needs to refer back to the intermediate graph.
    graph->OffsetX = source->OffsetX + x;
    graph->OffsetY = source->OffsetY + y;
    graph->OffsetXF = source->OffsetXF + xf;
    graph->OffsetYF = source->OffsetYF + yf;
    graph->Width = w;
    graph->Height = h;
    graph->WidthF = wf;
    graph->HeightF = hf;
    graph->KeepAlways = source->KeepAlways;
    graph->KeepUntilTermination = source->KeepUntilTermination;
    return BuildGraphDrawPieces(newHandle, floatFlag, 1);
}

// Rebuilds what the draw calls use from the record's offset and size. It has to run after either
// changes and after the image changes between hardware and software. Software images get a view
// into the memory image, hardware ones a list of texture parts.
int BuildGraphDrawPieces(int handle, int floatFlag, int loaderThread) {
    GRAPHREC* graph = LookupGraphCore(handle, loaderThread);
    if (graph == nullptr) return -1;
    GRAPHTEX* image = graph->Image;
    if (!IsHardwareImage(image)) {
        MemImgRelease(&graph->SoftView);
        MemImgMakeView(&graph->SoftView, &image->SoftImage, graph->OffsetX, graph->OffsetY, graph->Width,
                       graph->Height);
        return MemImgIsValid(&graph->SoftView) ? 0 : -1;
    }
    // The matching pieces are collected first, because their number decides whether the record
    // must grow before any of them can be written.
    int used[MaxTexturePieces];
    int count = 0;
    for (int i = 0; i < image->PieceCount && count < MaxTexturePieces; ++i) {
        const GRAPHTEXPIECE& p = image->Pieces[i];
        if (Overlaps(graph->OffsetX, graph->Width, p.X, p.UsedWidth) &&
            Overlaps(graph->OffsetY, graph->Height, p.Y, p.UsedHeight))
            used[count++] = i;
    }
    if (count == 0) {
        LogWriteUTF16(u"テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    // The record has room for four draw pieces. More need a larger one, and resizing can move the
    // record, so the old pointer must not be used afterwards.
    if (count > 4) {
        const int size = static_cast<int>(offsetof(GRAPHREC, DrawPieces) + sizeof(GRAPHDRAWPIECE) * count);
        if (ResizeResRecord(handle, size) < 0) {
            LogWriteUTF16(u"画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        graph = LookupGraphCore(handle, 1);
    }
    graph->DrawPieceCount = count;
    GRAPHDRAWPIECE* pieces = GraphDrawPieces(graph);
    for (int k = 0; k < count; ++k) {
        GRAPHTEXPIECE& p = image->Pieces[used[k]];
        GRAPHDRAWPIECE& d = pieces[k];
        std::memset(&d, 0, sizeof d);
        PieceAxis(graph->OffsetX, graph->Width, p.X, p.UsedWidth, &d.DestX, &d.SourceX, &d.Width);
        PieceAxis(graph->OffsetY, graph->Height, p.Y, p.UsedHeight, &d.DestY, &d.SourceY, &d.Height);
        d.DestXF = static_cast<float>(d.DestX);
        d.DestYF = static_cast<float>(d.DestY);
        d.SourceXF = static_cast<float>(d.SourceX);
        d.SourceYF = static_cast<float>(d.SourceY);
        d.WidthF = static_cast<float>(d.Width);
        d.HeightF = static_cast<float>(d.Height);
        // Points into the shared image, which stays alive as long as this graph holds its
        // reference.
        d.Piece = &p;
        FillPieceVertices(&d, graph->WidthF, graph->HeightF);
    }
    (void)floatFlag; // no caller selects the float variant
    return 0;
}

void ReleaseGraphSource(GRAPHSOURCE* source) {
    if (source == nullptr) return;
    // The name, file data or pixels sit in the same allocation as the structure, so one free is
    // enough.
    if (--source->RefCount <= 0) MemFree(source);
}

// Records what a graph was made from, replacing the earlier record. A valid shareFrom takes
// precedence over data passed in; otherwise the file name is used first, then the memory image,
// then the decoded image. Data is copied, so the caller's buffers may go afterwards.
int SetGraphSource(int noBackup, int graph, const char16_t* fileName, const void* memoryImage, int memorySize,
                   const void* alphaMemoryImage, int alphaSize, const BASEIMAGE* image,
                   const BASEIMAGE* alphaImage, int mirror, int decodeOption, int keyingOff, int shareFrom,
                   int loaderThread) {
    GRAPHREC* record = LookupGraphCore(graph, loaderThread);
    if (record == nullptr) return -1;
    GRAPHREC* share = shareFrom >= 0 ? LookupGraphCore(shareFrom, loaderThread) : nullptr;
    // Fetched again because looking up shareFrom may complete a load and move records.
    record = LookupGraphCore(graph, 1);
    ReleaseGraphSource(record->Source);
    record->Source = nullptr;
    if (noBackup) return 0;

    const bool given = fileName != nullptr || memoryImage != nullptr || image != nullptr;
    if (given && share == nullptr) {
        GRAPHSOURCE* source = nullptr;
        if (fileName != nullptr) {
            const std::u16string full = FullPathOrName(fileName);
            const int length = static_cast<int>(full.size());
            // The name follows the structure in the same block: two bytes per UTF-16 unit plus one
            // unit for the terminator, so 10 units need 22 extra bytes.
            source = static_cast<GRAPHSOURCE*>(VA_MEMALLOC_ZERO(sizeof(GRAPHSOURCE) + (length + 1) * 2));
            if (source == nullptr) {
                LogWriteUTF16(u"転送する画像ファイルのファイル名を保存するメモリ領域の確保に失敗しました\n");
                return -1;
            }
            source->FileName = reinterpret_cast<char16_t*>(source + 1);
            std::memcpy(source->FileName, full.c_str(), (length + 1) * 2);
        } else if (memoryImage != nullptr) {
            // Color and alpha data lie back to back in one block, the alpha part starting at
            // memorySize.
            const int size = memorySize + (alphaMemoryImage != nullptr ? alphaSize : 0);
            source = static_cast<GRAPHSOURCE*>(VA_MEMALLOC_ZERO(sizeof(GRAPHSOURCE) + size));
            if (source == nullptr) {
                LogWriteUTF16(u"転送する画像データを保存するメモリ領域の確保に失敗しました\n");
                return -1;
            }
            unsigned char* data = reinterpret_cast<unsigned char*>(source + 1);
            std::memcpy(data, memoryImage, memorySize);
            source->MemoryImage = data;
            source->MemorySize = memorySize;
            if (alphaMemoryImage != nullptr) {
                std::memcpy(data + memorySize, alphaMemoryImage, alphaSize);
                source->AlphaMemoryImage = data + memorySize;
                source->AlphaMemorySize = alphaSize;
            }
        } else {
            const int bytes = ComputeBaseImageByteSize(image);
            const int alphaBytes = alphaImage != nullptr ? ComputeBaseImageByteSize(alphaImage) : 0;
            const std::size_t total = sizeof(GRAPHSOURCE) + sizeof(BASEIMAGE) + bytes +
                                      (alphaImage != nullptr ? sizeof(BASEIMAGE) + alphaBytes : 0);
            source = static_cast<GRAPHSOURCE*>(VA_MEMALLOC_ZERO(total));
            if (source == nullptr) {
                LogWriteUTF16(u"転送する基本イメージを保存するメモリ領域の確保に失敗しました\n");
                return -1;
            }
            unsigned char* cursor = reinterpret_cast<unsigned char*>(source + 1);
            // Writes an image header followed by its pixels and moves the cursor on, so a second
            // call puts the alpha image right behind. Pixels has to be redirected to the copy,
            // because the copied header still points at the caller's buffer.
            auto copy = [&cursor](const BASEIMAGE* from, int size) {
                BASEIMAGE* to = reinterpret_cast<BASEIMAGE*>(cursor);
                *to = *from;
                cursor += sizeof(BASEIMAGE);
                std::memcpy(cursor, from->Pixels, size);
                to->Pixels = cursor;
                cursor += size;
                return to;
            };
            source->Image = copy(image, bytes);
            if (alphaImage != nullptr) source->AlphaImage = copy(alphaImage, alphaBytes);
        }
        source->Mirror = mirror;
        source->DecodeOption = decodeOption;
        source->KeyingOff = keyingOff;
        source->RefCount = 1;
        record->Source = source;
        return 0;
    }
    // Shares the other graph's source by reference. If that graph has none, this one is left
    // without a source, and the call still succeeds.
    if (share != nullptr && share->Source != nullptr) {
        record->Source = share->Source;
        ++share->Source->RefCount;
    }
    return 0;
}

int SetGraphSourceFile(int graph, const char16_t* fileName, int mirror, int decodeOption, int keyingOff,
                       int shareFrom, int loaderThread) {
    return SetGraphSource(0, graph, fileName, nullptr, 0, nullptr, 0, nullptr, nullptr, mirror, decodeOption,
                          keyingOff, shareFrom, loaderThread);
}

int DiscardGraph(int handle) {
    return DeleteResHandle(handle);
}

// Undoes everything a graph takes part in, when its handle is deleted. Uses as a draw target or
// blend graph end first, since they refer to the image that may be freed below.
int ReleaseGraphRecord(RESHANDLE_HEADER* header) {
    GRAPHREC* graph = reinterpret_cast<GRAPHREC*>(header);
    const int handle = header->Handle;
    for (int slot = 0; slot < 8; ++slot) {
        if (GraphSys.Targets[slot].Id != handle) continue;
        // Slot 0 must have a target, so drawing returns to the front screen. The extra slots can
        // simply be emptied.
        if (slot == 0) {
            SelectDrawTarget(DrawTargetFrontScreen);
        } else if (GraphSys.HardwareReady) {
            GraphSys.Targets[slot] = DRAWTARGETSLOT{-1, 0, 0};
            PlatformTargetHasAlpha();
            PlatformSetExtraRenderTarget(slot, -1, 0, 0);
        }
    }
    if (GraphSys.Draw.BlendGraph == handle) {
        // A deleted blend graph stops blending at once (its image goes below).
        GraphSys.Draw.BlendGraph = -1;
        GraphSys.BlendImage = nullptr;
    }
    if (GRAPHTEX* image = graph->Image) {
        // Each graph has its own view, so it goes with every graph, and before the memory image it
        // looks into. The image itself goes with the last graph that shares it, along with its
        // movie if it has one.
        if (!IsHardwareImage(image)) MemImgRelease(&graph->SoftView);
        if (--image->RefCount == 0) {
            if (image->MovieHandle >= 0) DeleteResHandle(image->MovieHandle);
            if (IsHardwareImage(image))
                PlatformReleaseGraphTexture(image);
            else
                MemImgRelease(&image->SoftImage);
            MemFree(image);
        }
        graph->Image = nullptr;
    }
    ReleaseGraphSource(graph->Source);
    graph->Source = nullptr;
    // Tells the owner of the variable that the graph is gone, so that variable must outlive the
    // graph.
    if (graph->NoticeVariable != nullptr) *graph->NoticeVariable = 1;
    return 0;
}

int DumpGraphRecord(RESHANDLE_HEADER* header) {
    const GRAPHREC* graph = reinterpret_cast<const GRAPHREC*>(header);
    const char16_t* file =
        graph->Source != nullptr && graph->Source->FileName != nullptr ? graph->Source->FileName : u"None";
    LogPrintfUTF16(u"Handle:0x%08x Size:%dx%d UsePos:%d,%d File:%s", header->Handle, graph->Width,
                   graph->Height, graph->OffsetX, graph->OffsetY, file);
    return 0;
}

// Graphs picked out by KeepGraphFilter survive, while shadow maps are all deleted without a
// filter. The transfer pools are freed after both.
int DeleteAllGraphs(int) {
    if (ResKindManagers[RESHANDLE_KIND_GRAPH].Registered)
        DeleteAllResHandles(RESHANDLE_KIND_GRAPH, &KeepGraphFilter);
    if (ResKindManagers[RESHANDLE_KIND_SHADOWMAP].Registered)
        DeleteAllResHandles(RESHANDLE_KIND_SHADOWMAP, nullptr);
    return PlatformFreeTransferPools();
}

int DropRebuildGraphs() {
    RESHANDLE_MANAGER& manager = ResKindManagers[RESHANDLE_KIND_GRAPH];
    if (!manager.Registered) return 0;
    // The live count is tested on each turn because deletions lower it, which ends the loop early
    // once no graph is left.
    for (int i = manager.LowestIndex; manager.LiveCount > 0 && i <= manager.HighestIndex; ++i) {
        RESHANDLE_HEADER* header = manager.Slots[i];
        if (header == nullptr) continue;
        const GRAPHREC* graph = reinterpret_cast<const GRAPHREC*>(header);
        if (graph->Image != nullptr && graph->DropOnRebuild) DeleteResHandle(header->Handle);
    }
    return 0;
}

// Drops the platform textures but keeps handles, records and images. An image shared by several
// graphs is passed to the release call once for each, so that call has to cope with repeats.
int ReleaseAllGraphPlatformTextures() {
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_GRAPH, [](RESHANDLE_HEADER* header) {
        GRAPHREC* graph = reinterpret_cast<GRAPHREC*>(header);
        if (graph->Image == nullptr) return;
        PlatformReleaseGraphTexture(graph->Image);
        if (graph->Image->MovieHandle != -1) MarkMovieSurfaceLost(graph->Image->MovieHandle);
    });
    return 0;
}

// Switches live graphs to memory images under the same handles. It does not release platform
// textures itself and clears Pieces, so ReleaseAllGraphPlatformTextures has to run before it. A
// failure is remembered in the result, but the remaining graphs are still converted.
int MakeAllGraphImagesSoftware() {
    int result = 0;
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_GRAPH, [&result](RESHANDLE_HEADER* header) {
        GRAPHREC* graph = reinterpret_cast<GRAPHREC*>(header);
        GRAPHTEX* image = graph->Image;
        if (image == nullptr) return;
        // A shared image is made once, by the first graph that reaches it.
        if (IsHardwareImage(image)) {
            // Sixteen bits stay sixteen; deeper, paletted and channel images become 32-bit images.
            const int bits = image->Desc.Byte[TexColorBits] == 16 ? 16 : 32;
            FinishSoftwareTexFormatDesc(&image->Desc, bits, 0);
            image->PieceCount = 0;
            // No memory is lost here: the pieces are part of the image's own block and are freed
            // with it.
            image->Pieces = nullptr;
            image->MipCount = 0;
            image->DepthBuffer = 0;
            if (SetUpSoftwareGraphImage(image) < 0) result = -1;
        }
        // Runs for every graph with an image, including those sharing an already converted one,
        // because each needs its own view in place of its draw pieces.
        if (BuildGraphDrawPieces(header->Handle, 0, 1) < 0) result = -1;
    });
    return result;
}

// Reports whether the graph uses multisampling. FillTexFormatDesc sets that count just for
// hardware render targets, so other graphs give 0, as does an invalid handle.
int TestGraphTextureOption(int graph) {
    const GRAPHREC* record = LookupGraphCore(graph, 0);
    if (record == nullptr) return 0;
    return IsHardwareImage(record->Image) && record->Image->Desc.Byte[TexMultiSampleCount] != 0 ? 1 : 0;
}

} // namespace VaVor
