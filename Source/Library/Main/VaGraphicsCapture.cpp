// Captures of the screen or of a graph into BMP, JPEG, PNG and DDS files.
#include "VaGraphics.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaImageFiles.h"
#include "VaLog.h"
#include "VaMemory.h"

#include <cstring>

namespace VaVor {

namespace {

// The file name in the wide format: a fixed buffer of 1,024 bytes when it fits, else allocated.
struct CaptureName {
    char16_t Local[512];
    char16_t* Heap = nullptr;
    // Points at Local, at Heap or at the caller's own string, so it may be read only while both
    // this object and that string are alive.
    const char16_t* Text = nullptr;
    int HeapBytes = 0;
    // Heap stays null on the two routes that allocate nothing, so only the long-name buffer is
    // ever owned here.
    ~CaptureName() { MemFree(Heap); }
    bool Convert(const char* name) {
        if (name == nullptr) return false;
        // When the narrow format is already the wide one, the name is used in place, with no
        // conversion and no copy.
        if (NarrowCharFormat == WideCharFormat) {
            Text = reinterpret_cast<const char16_t*>(name);
            return true;
        }
        const int length = NarrowStrLen(name);
        // Sixteen units are kept spare. A length of 496 still goes into Local, while 497 takes the
        // allocated route with 2 * 497 + 32 = 1,026 bytes.
        if (length + 16 <= 512) {
            ConvertTextEncoding(name, -1, NarrowCharFormat, Local, static_cast<int>(sizeof Local),
                                WideCharFormat);
            Text = Local;
            return true;
        }
        HeapBytes = 2 * length + 32;
        Heap = static_cast<char16_t*>(VA_MEMALLOC(HeapBytes));
        if (Heap == nullptr) return false;
        ConvertTextEncoding(name, -1, NarrowCharFormat, Heap, HeapBytes, WideCharFormat);
        Text = Heap;
        return true;
    }
};

// Saves a mapped image; the saver's result (-1 also for a format above 3, which writes nothing).
int SaveMapped(const char16_t* path, BASEIMAGE* image, int format, int quality, int sampling, int level) {
    // Each format takes only its own settings: quality and sampling reach the JPEG writer alone,
    // level the PNG writer alone.
    switch (format) {
    case ImageSaveBmp:
        return SaveBaseImageAsBmp(path, image);
    case ImageSaveJpeg:
        return SaveBaseImageAsJpeg(path, image, quality, sampling);
    case ImageSavePng:
        return SaveBaseImageAsPng(path, image, level);
    case ImageSaveDds:
        // A mapped image is a single picture, hence no cube map (0) and one mip level (1).
        return SaveBaseImageAsDds(path, image, 0, 1);
    default:
        return -1;
    }
}

} // namespace

int SaveScreenRectToFile(int x1, int y1, int x2, int y2, const char* fileName, int format, int jpegQuality,
                         int jpegSampling, int pngLevel) {
    CaptureName name;
    if (!name.Convert(fileName)) return -1;
    // The right and bottom edges are exclusive, so x2 may equal the target's width. Empty and
    // reversed rectangles are refused rather than reordered.
    if (x1 < 0 || x1 >= x2 || x2 > GraphSys.TargetWidth || y1 < 0 || y1 >= y2 || y2 > GraphSys.TargetHeight)
        return -1;
    const RECT rect{x1, y1, x2, y2};
    BASEIMAGE mapped;
    // The three -1 values stand where the graph, face and mip level go when a graph is read, so
    // this reads the draw target itself.
    if (ReadDrawTargetPixels(&rect, &mapped, -1, -1, -1, 1, 0) < 0) return -1;
    const int saved = SaveMapped(name.Text, &mapped, format, jpegQuality, jpegSampling, pngLevel);
    // Every successful read must be ended, so this runs before the saver's result is looked at.
    EndDrawTargetPixelAccess();
    // A writer that failed, or a format that names no writer, is not a saved capture.
    return saved < 0 ? -1 : 0;
}

int SaveScreenRectAsJpeg(int x1, int y1, int x2, int y2, const char* fileName, int quality, int sampling) {
    // The PNG level of -1 is never read on the JPEG route.
    return SaveScreenRectToFile(x1, y1, x2, y2, fileName, ImageSaveJpeg, quality, sampling, -1);
}

int SaveGraphRectToFile(int graph, int x1, int y1, int x2, int y2, const char* fileName, int format,
                        int jpegQuality, int jpegSampling, int pngLevel) {
    CaptureName name;
    if (!name.Convert(fileName)) return -1;
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    // A DDS save of a whole device graph keeps all its faces and mip levels. A partial rectangle,
    // another format or a software image falls through to the single-picture save below.
    if (format == ImageSaveDds && x1 == 0 && y1 == 0 && x2 == record->Width && y2 == record->Height &&
        IsHardwareImage(record->Image)) {
        const int mips = record->Image->MipCount > 0 ? record->Image->MipCount : 1;
        const int faces = record->Image->Desc.Byte[TexCubeMap] ? 6 : 1;
        // One flat array, face by face with the mip levels inside each face. A cube map with 3
        // levels needs 18 entries, and face 2, level 1 sits at index 2 * 3 + 1 = 7. This is the
        // order in which the loops fill it.
        BASEIMAGE* images = static_cast<BASEIMAGE*>(VA_MEMALLOC_ZERO(sizeof(BASEIMAGE) * faces * mips));
        if (images == nullptr) {
            LogWriteUTF16(
                u"描画対象にできるグラフィックハンドル保存処理で使用する BASEIMAGE 構造体配列を保存するための"
                u"メモリの確保に失敗しました\n");
            return -1;
        }
        // Counts the finished copies only, so that freeAll releases exactly the images that were
        // allocated, at whatever point the loops stop.
        int made = 0;
        auto freeAll = [&] {
            for (int i = 0; i < made; ++i) FreeBaseImage(&images[i]);
            MemFree(images);
        };
        for (int face = 0; face < faces; ++face) {
            for (int mip = 0; mip < mips; ++mip) {
                int w = 0, h = 0;
                ComputeMipLevelSize(record->Width, record->Height, mip, &w, &h);
                const RECT rect{0, 0, w, h};
                BASEIMAGE mapped;
                if (ReadDrawTargetPixels(&rect, &mapped, graph, face, mip, 1, 0) < 0) {
                    freeAll();
                    return -1;
                }
                // The pixels are copied because the access to a level ends before the next one is
                // read, while the DDS writer needs all the levels together.
                if (AllocBaseImageWithFormat(w, h, &mapped.ColorFormat, &images[made]) < 0) {
                    // The level is still being accessed here, unlike in the failure above, so the
                    // access has to be ended before leaving.
                    EndDrawTargetPixelAccess();
                    LogWriteUTF16(u"描画対象にできるグラフィックハンドル保存処理で使用するメモリの確保に失敗"
                                  u"しました\n");
                    freeAll();
                    return -1;
                }
                BlitWholeBaseImage(0, 0, &mapped, &images[made]);
                ++made;
                EndDrawTargetPixelAccess();
            }
        }
        const int result = SaveBaseImageAsDds(name.Text, images, faces == 6 ? 1 : 0, mips);
        freeAll();
        return result;
    }
    if (x1 < 0 || x1 >= x2 || x2 > record->Width || y1 < 0 || y1 >= y2 || y2 > record->Height) return -1;
    const RECT rect{x1, y1, x2, y2};
    BASEIMAGE mapped;
    // Only face 0 and mip level 0 are read, so one picture is saved even from a graph that has
    // more.
    if (ReadDrawTargetPixels(&rect, &mapped, graph, 0, 0, 1, 0) < 0) return -1;
    const int saved = SaveMapped(name.Text, &mapped, format, jpegQuality, jpegSampling, pngLevel);
    EndDrawTargetPixelAccess();
    return saved < 0 ? -1 : 0;
}

int SaveGraphRectAsPng(int graph, int x1, int y1, int x2, int y2, const char* fileName, int pngLevel) {
    // The JPEG quality 80 and sampling 1 only fill the parameter list, since the PNG writer is not
    // given them.
    return SaveGraphRectToFile(graph, x1, y1, x2, y2, fileName, ImageSavePng, 80, 1, pngLevel);
}

} // namespace VaVor
