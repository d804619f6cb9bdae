// Restoring graphs after their images were made again empty: the default walk
// that reloads every graph from its recorded source, the cached utility graphs,
// and the copy of a rectangle from a graph or the screen into another graph.
#include "VaGraphics.h"

#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>

namespace VaVor {

namespace {

// The images decoded for the last graph of one source kind, kept while the next graphs name the same source.
struct HeldImages {
    // Borrowed from the graph whose images are held. It stays set after Free and after a failed
    // decode, so it means something only while Held is true.
    const GRAPHSOURCE* Source = nullptr;
    BASEIMAGE Image{};
    BASEIMAGE AlphaImage{};
    bool Held = false;
    bool HasAlpha = false;
    // Clearing both flags makes a second call do nothing. The reload walk relies on this, as it
    // frees before each new decode and once more at the end.
    void Free() {
        if (Held) {
            FreeBaseImage(&Image);
            if (HasAlpha) FreeBaseImage(&AlphaImage);
        }
        Held = HasAlpha = false;
    }
};

// Names are compared as text, so graphs that keep separate copies of one name still match. A
// source without a file name matches nothing.
bool SameFileSource(const GRAPHSOURCE* a, const GRAPHSOURCE* b) {
    return a != nullptr && b != nullptr && a->FileName != nullptr && b->FileName != nullptr &&
           WideStrCmp(a->FileName, b->FileName) == 0 && a->Mirror == b->Mirror &&
           a->DecodeOption == b->DecodeOption;
}

// Buffers are compared by address, not by content: equal bytes at two addresses are decoded twice.
bool SameMemorySource(const GRAPHSOURCE* a, const GRAPHSOURCE* b) {
    return a != nullptr && b != nullptr && a->MemoryImage == b->MemoryImage &&
           a->AlphaMemoryImage == b->AlphaMemoryImage && a->Mirror == b->Mirror &&
           a->DecodeOption == b->DecodeOption;
}

// Call this only on a freed holder, because both images are overwritten without being released. A
// file name takes precedence over a memory image.
bool Decode(const GRAPHSOURCE* source, HeldImages* held) {
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    const int result =
        source->FileName != nullptr
            ? LoadImageWithAlphaImage(&params, source->FileName, nullptr, 0, 0, nullptr, 0, 0, &held->Image,
                                      &held->AlphaImage, source->Mirror, source->KeyingOff)
            : LoadImageWithAlphaImage(&params, nullptr, source->MemoryImage, source->MemorySize, 1,
                                      source->AlphaMemoryImage, source->AlphaMemorySize,
                                      source->AlphaMemoryImage != nullptr ? 1 : 2, &held->Image,
                                      &held->AlphaImage, source->Mirror, source->KeyingOff);
    if (result < 0) return false;
    held->Held = true;
    // A result of 0 means a separate alpha image was filled in as well; a positive result means
    // only the colour image was.
    held->HasAlpha = result == 0;
    return true;
}

// Builds a graph from an image and stores its handle in *cache, or -1 on failure. The image
// remains the caller's to free either way.
int MakeCachedGraph(BASEIMAGE* image, GRAPHSETUPOPTIONS* settings, std::int32_t* cache) {
    GRAPHLOADOPTIONS options;
    InitGraphLoadOptions(&options);
    // The assignment below overwrites the whole Setup, so the DivHandles pointer it holds has to
    // be released first or it would be lost.
    MemFree(options.Setup.DivHandles);
    options.Setup = *settings;
    WaitForActiveWindow();
    const int handle = AddResHandle(RESHANDLE_KIND_GRAPH, 0, -1);
    if (handle < 0) {
        *cache = -1;
        return -1;
    }
    // The fill is tried only once the texture exists. If either step fails, the new handle is
    // deleted so that no half-made graph stays behind.
    if (CreateGraphTextureForImage(&options.Setup, handle, image, nullptr, 1, 0) < 0 ||
        TransferImageToGraphAt(image, nullptr, 0, 0, handle, !options.KeyingOff, 0) < 0) {
        DeleteResHandle(handle);
        *cache = -1;
        return -1;
    }
    SetGraphSource(0, handle, nullptr, nullptr, 0, nullptr, 0, image, nullptr, 0, 0, options.KeyingOff, -1,
                   0);
    *cache = handle;
    // This passes the address of the cache variable, so the variable must outlive this call; both
    // callers pass a GraphSys field.
    SetResLostFlag(handle, cache);
    SetGraphDropOnRebuild(handle, 1);
    return handle;
}

} // namespace

void ReloadAllGraphsFromSources() {
    LogWriteUTF16(u"グラフィックを復帰します\n");
    RESHANDLE_MANAGER& manager = ResKindManagers[RESHANDLE_KIND_GRAPH];
    if (!manager.Registered || manager.LiveCount == 0) {
        LogWriteUTF16(u"グラフィックの復帰が完了しました\n");
        return;
    }
    // The marks are cleared in a pass of their own. Cleared inside the main walk, a second graph
    // on the same Image would wipe the mark just set and upload it again.
    for (int i = manager.LowestIndex; i <= manager.HighestIndex; ++i)
        if (RESHANDLE_HEADER* h = manager.Slots[i]) reinterpret_cast<GRAPHREC*>(h)->Image->Restored = 0;
    // Each source kind has its own holder, so a memory graph between two graphs of the same file
    // does not force a second decode. Only the latest source of a kind is held: files A, B, A take
    // three decodes.
    HeldImages file, memory;
    for (int i = manager.LowestIndex; i <= manager.HighestIndex; ++i) {
        RESHANDLE_HEADER* header = manager.Slots[i];
        if (header == nullptr) continue;
        GRAPHREC* graph = reinterpret_cast<GRAPHREC*>(header);
        const GRAPHSOURCE* source = graph->Source;
        if (source == nullptr || graph->Image->Restored) continue;
        const bool whole = graph->Image->FormatId >= 12 && graph->Image->FormatId <= 18;
        BASEIMAGE* image = nullptr;
        BASEIMAGE* alpha = nullptr;
        if (source->FileName != nullptr) {
            if (!(file.Held && SameFileSource(file.Source, source))) {
                file.Free();
                file.Source = source;
                // On failure the holder stays empty and the walk goes on, so the next graph naming
                // this source tries the decode again.
                if (!Decode(source, &file)) {
                    LogPrintfUTF16(u"Image File Load Error : %s", source->FileName);
                    continue;
                }
            }
            image = &file.Image;
            alpha = file.HasAlpha ? &file.AlphaImage : nullptr;
        } else if (source->MemoryImage != nullptr) {
            if (!(memory.Held && SameMemorySource(memory.Source, source))) {
                memory.Free();
                memory.Source = source;
                if (!Decode(source, &memory)) {
                    LogWriteUTF16(u"メモリからの画像データのローができませんでした");
                    continue;
                }
            }
            image = &memory.Image;
            alpha = memory.HasAlpha ? &memory.AlphaImage : nullptr;
        } else if (source->Image != nullptr) {
            // These images belong to the source record and bypass the holders, so nothing here
            // frees them.
            image = source->Image;
            alpha = source->AlphaImage;
        } else {
            continue;
        }
        // Formats in this range get the full image in one upload and are then marked, which makes
        // the walk skip later graphs on the same Image. Others are filled using their own recorded
        // SourceX and SourceY.
        if (whole) {
            const RECT rect{0, 0, image->Width, image->Height};
            UploadImageToGraph(&rect, 0, 0, header->Handle, image, alpha, 0, 0, 1, 0);
            graph->Image->Restored = 1;
        } else {
            TransferImageToGraphAt(image, alpha, graph->SourceX, graph->SourceY, header->Handle,
                                   !GraphSys.KeyingOffSetting, 0);
        }
    }
    file.Free();
    memory.Free();
    LogWriteUTF16(u"グラフィックの復帰が完了しました\n");
}

int GetSsaoNoiseGraph() {
    // Zero and the -1 left by a failed attempt both count as not made, so a later call tries
    // again.
    if (GraphSys.SsaoNoiseGraph > 0) return GraphSys.SsaoNoiseGraph;
    static const float noise[16] = {-0.572440565f, 0.197598547f,  0.575092912f,  -0.518322647f,
                                    -0.26719141f,  0.373371482f,  0.570049047f,  0.168796256f,
                                    -0.40046382f,  -0.727752805f, -0.899124384f, -0.234357566f,
                                    -0.282206804f, 0.222607225f,  0.469521672f,  0.743825138f};
    BASEIMAGE image;
    if (AllocArgbFloatBaseImage(4, 4, &image) < 0) return -1;
    for (int i = 0; i < 16; ++i) {
        // Pitch counts bytes, so the row is stepped before the cast to float. For i = 6 that is
        // row 1, column 2: one pitch plus 8 floats, holding 0.570049047.
        float* pixel =
            reinterpret_cast<float*>(static_cast<unsigned char*>(image.Pixels) + (i / 4) * image.Pitch) +
            (i % 4) * 4;
        pixel[0] = pixel[1] = pixel[2] = noise[i];
        pixel[3] = 1.0f;
    }
    GRAPHSETUPOPTIONS settings;
    std::memset(&settings, 0, sizeof settings);
    InitPlainGraphSetupOptions(&settings, 32, 0, 0);
    // The table has negative values, so the graph is set up with four 32-bit float channels to
    // match the image. These fields follow the init call so that it cannot overwrite them.
    settings.FloatChannels = 1;
    settings.ChannelCount = 4;
    settings.ChannelBits = 32;
    const int handle = MakeCachedGraph(&image, &settings, &GraphSys.SsaoNoiseGraph);
    FreeBaseImage(&image);
    return handle;
}

int GetPlainWhiteGraph() {
    if (GraphSys.PlainWhiteGraph > 0) return GraphSys.PlainWhiteGraph;
    BASEIMAGE image;
    if (AllocArgb8BaseImage(8, 8, &image) < 0) return -1;
    // One byte value fills colour and alpha alike, giving opaque white whatever the channel order.
    // Pitch times 8 covers all 8 rows with any padding.
    std::memset(image.Pixels, 255, static_cast<std::size_t>(image.Pitch) * 8);
    GRAPHSETUPOPTIONS settings;
    std::memset(&settings, 0, sizeof settings);
    InitPlainGraphSetupOptions(&settings, 16, 1, 0);
    const int handle = MakeCachedGraph(&image, &settings, &GraphSys.PlainWhiteGraph);
    FreeBaseImage(&image);
    return handle;
}

// A source that is not a valid graph is no error: it selects the current target, whose size then
// bounds the rectangle.
int CopyGraphRectToGraph(int source, int face, int mip, int left, int top, int right, int bottom, int x,
                         int y, int dest) {
    GRAPHREC* destRecord = LookupGraph(dest, 0);
    if (destRecord == nullptr) return -1;
    GRAPHREC* sourceRecord = LookupGraph(source, 0);
    int sw = GraphSys.TargetWidth, sh = GraphSys.TargetHeight;
    if (sourceRecord != nullptr) {
        sw = sourceRecord->Width;
        sh = sourceRecord->Height;
    }
    // Negative destinations are refused along with every rectangle outside either graph.
    if (x < 0 || y < 0) return -1;
    // Right and bottom are exclusive, and an empty rectangle is refused. Nothing is clipped: left
    // 10, right 42 is 32 wide, so at x = 100 the destination must be at least 132 wide.
    if (!(0 <= left && left < right && 0 <= top && top < bottom && right <= sw && bottom <= sh)) return -1;
    if (x + (right - left) > destRecord->Width || y + (bottom - top) > destRecord->Height) return -1;
    // A destination in memory can be filled only from another memory image, so a hardware source
    // is refused. Face and mip play no part on this path.
    if (!IsHardwareImage(destRecord->Image)) {
        const MEMIMG* from = sourceRecord != nullptr ? &sourceRecord->SoftView : CurrentTargetOwnImage();
        if (sourceRecord != nullptr && IsHardwareImage(sourceRecord->Image)) return -1;
        const RECT rect{left, top, right, bottom};
        MemImgCopyRect(&destRecord->SoftView, from, &rect, x, y);
        MemImgMarkWritten(&destRecord->SoftView);
        return 0;
    }
    // The source record may be null here, which is why the size worked out above is passed along
    // with it.
    return PlatformCopyGraphRect(destRecord, sourceRecord, source, face, mip, sw, sh, left, top, right,
                                 bottom, x, y) < 0
               ? -1
               : 0;
}

} // namespace VaVor
