// Mask screens: mask images in "Mask" handles, the mask screen they are stamped
// into, and the two hooks around every primitive that keep the draw target
// unchanged wherever the mask screen holds a non-zero byte.
#include "VaMask.h"

#include "VaASyncLoad.h"
#include "VaBase.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaGraphics.h"
#include "VaImageDecode.h"
#include "VaLog.h"
#include "VaMaskPlatform.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>

namespace VaVor {

// Lets mask bytes decide which drawn pixels reach the draw target. InitMaskSystem registers the
// handle kind, LoadMaskImage fills a handle with one byte per pixel, and CreateMaskLayer makes the
// byte map that StampMask and FillMaskLayer write. In software drawing, primitives go into
// SoftImage: PrepareMaskBeforeDraw first copies the target's rectangle there, and
// ApplyMaskAfterDraw copies back the pixels whose mask byte is 0. When GraphSys.HardwareReady is
// set, the MaskPlatform functions do these steps on the device. The shared state sits in
// MaskScreen, and the two hooks are called in pairs because they count nesting.
MASKSCREENSTATE MaskScreen{};

namespace {

int ReleaseMaskRecord(RESHANDLE_HEADER* header) {
    MASKREC* mask = reinterpret_cast<MASKREC*>(header);
    MemFree(mask->Bytes);
    mask->Bytes = nullptr;
    return 0;
}

// Gives null for an uninitialised system, a negative handle, another kind or a missing record. A
// mask still loading is finished first, so callers see its real size and bytes; the loading thread
// passes 1 to avoid waiting for the request it is running.
MASKREC* LookupMask(int handle, int loaderThread = 0) {
    if (!MaskScreen.Initialized || handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_MASK) return nullptr;
    RESHANDLE_HEADER* header = GetResRecord(handle);
    if (header == nullptr) return nullptr;
    if (!loaderThread && header->AsyncCount > 0) {
        if (FinishAsyncRequestNow(header->AsyncRequestIndex) < 0) return nullptr;
        // Fetched again because a failed load deletes its handle in FinishAsyncMaskLoad, which
        // would leave the old pointer dangling.
        header = GetResRecord(handle);
    }
    return reinterpret_cast<MASKREC*>(header);
}

// The image the draw target's own pixels live in (not the mask image).
MEMIMG* TargetOwnImage() {
    return CurrentTargetOwnImage();
}

void PointSoftwareDrawing() {
    if (GraphSys.HardwareReady) return;
    GraphSys.TargetImage =
        MaskScreen.InUse && MemImgIsValid(&MaskScreen.SoftImage) ? &MaskScreen.SoftImage : TargetOwnImage();
}

// The primitive's rectangle within the draw area and the mask screen (which may be smaller than a
// draw area of another target).
RECT ClippedToDrawArea(int left, int top, int right, int bottom) {
    RECT r{left, top, right, bottom};
    ClampRectInto(&r, &GraphSys.DrawArea);
    // Cutting the far edges alone can turn the rectangle inside out: 650 to 700 on a mask screen
    // 640 wide becomes 650 to 640. Both hooks therefore test for left >= right and top >= bottom.
    if (r.right > MaskScreen.Width) r.right = MaskScreen.Width;
    if (r.bottom > MaskScreen.Height) r.bottom = MaskScreen.Height;
    return r;
}

int LoadMaskIntoHandle(int handle, const char16_t* path, int loaderThread) {
    MASKREC* mask = LookupMask(handle, loaderThread);
    if (mask == nullptr) return -1;
    BASEIMAGE image;
    std::memset(&image, 0, sizeof image);
    if (DecodeImageFileOrMemory(path, nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr) != 0) return -1;
    if (image.ColorFormat.Kind != 0 && ExpandCompressedBaseImage(&image, 1) < 0) {
        FreeBaseImage(&image);
        return -1;
    }
    // Rows are padded to a multiple of four bytes: a width of 5 gives (5 + 3) / 4 * 4 = 8.
    const int pitch = (image.Width + 3) / 4 * 4;
    std::uint8_t* bytes =
        static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(static_cast<std::size_t>(pitch) * image.Height));
    if (bytes == nullptr) {
        FreeBaseImage(&image);
        return -1;
    }
    // The mask value of a pixel is the lowest byte of its 24-bit R8G8B8 form: its blue component.
    BASEIMAGE rgb;
    const COLORFORMAT& f = image.ColorFormat;
    // With these masks blue is the first byte of a pixel in little-endian memory, so the loop
    // below can read the image as it is. Other layouts are converted to R8G8B8 first.
    const bool direct = f.ChannelCount == 0 && (f.BytesPerPixel == 3 || f.BytesPerPixel == 4) &&
                        f.RedMask == 0xFF0000 && f.GreenMask == 0xFF00 && f.BlueMask == 0xFF;
    BASEIMAGE* source = &image;
    bool converted = false;
    if (!direct) {
        if (AllocRgb888BaseImage(image.Width, image.Height, &rgb) < 0) {
            MemFree(bytes);
            FreeBaseImage(&image);
            return -1;
        }
        BlitWholeBaseImage(0, 0, &image, &rgb);
        source = &rgb;
        converted = true;
    }
    for (int y = 0; y < source->Height; ++y) {
        const std::uint8_t* row =
            static_cast<const std::uint8_t*>(source->Pixels) + static_cast<std::ptrdiff_t>(y) * source->Pitch;
        for (int x = 0; x < source->Width; ++x)
            bytes[static_cast<std::ptrdiff_t>(y) * pitch + x] = row[x * source->ColorFormat.BytesPerPixel];
    }
    mask = LookupMask(handle, loaderThread);
    mask->Bytes = bytes;
    mask->Pitch = pitch;
    mask->Width = image.Width;
    mask->Height = image.Height;
    mask->Allocated = 1;
    if (converted) FreeBaseImage(&rgb);
    FreeBaseImage(&image);
    return handle;
}

// The loading thread's side of an asynchronous mask load.
void FinishAsyncMaskLoad(ASYNC_REQUEST* request) {
    const unsigned char* data = AsyncRequestData(request);
    int offset = 0;
    const int handle = UnpackAsyncInt(data, &offset);
    const char16_t* path = UnpackAsyncString(data, &offset);
    const int result = LoadMaskIntoHandle(handle, path, 1);
    // The result is stored before the count goes down, because LookupMask takes a count above 0 to
    // mean an unfinished load.
    if (RESHANDLE_HEADER* header = GetResRecord(handle)) header->AsyncResult = result < 0 ? -1 : 0;
    DecResAsyncCount(handle);
    if (result < 0) DeleteResHandle(handle);
}

} // namespace

int InitMaskSystem() {
    if (MaskScreen.Initialized) return -1;
    if (RegisterResKind(RESHANDLE_KIND_MASK, sizeof(MASKREC), 32768, nullptr, &ReleaseMaskRecord, nullptr,
                        u"Mask") < 0)
        return -1;
    MaskScreen.Initialized = 1;
    return 0;
}

int TerminateMaskSystem() {
    if (!MaskScreen.Initialized) return -1;
    // Comes before Initialized is cleared, since DropMaskLayer just returns -1 once that flag is
    // 0.
    DropMaskLayer();
    UnregisterResKind(RESHANDLE_KIND_MASK);
    MaskScreen.Initialized = 0;
    return 0;
}

int LoadMaskImage(const char* fileName) {
    if (fileName == nullptr) return -1;
    const int length = NarrowStrLen(fileName);
    char16_t local[512];
    char16_t* heap = nullptr;
    char16_t* name = local;
    // At 496 the heap formula gives 496 * 2 + 32 = 1024 bytes, exactly the size of local. A length
    // of 600 takes 1232 bytes from the heap.
    if (length > 496) {
        heap = static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(length) * 2 + 32));
        if (heap == nullptr) return -1;
        name = heap;
    }
    ConvertTextEncoding(fileName, -1, NarrowCharFormat, name,
                        length > 496 ? length * 2 + 32 : static_cast<int>(sizeof local), WideCharFormat);
    const int handle = LoadMaskImageCore(name, GetUseAsyncLoad());
    MemFree(heap);
    return handle;
}

// Returns a handle or -1. With asyncFlag set, the handle comes back while the image may still be
// loading, and a load that fails later deletes it.
int LoadMaskImageCore(const char16_t* fileName, int asyncFlag) {
    if (!MaskScreen.Initialized || fileName == nullptr) return -1;
    WaitForActiveWindow();
    const int handle = AddResHandle(RESHANDLE_KIND_MASK, 0, -1);
    if (handle < 0) return -1;
    if (asyncFlag) {
        const std::u16string full = FullPathOrName(fileName);
        ASYNC_REQUEST* request = nullptr;
        // Both passes make the same packing calls. The first has no buffer and adds up the size in
        // offset, from which the request is made; the second writes the data. FinishAsyncMaskLoad
        // unpacks in this order, handle and then path.
        for (int pass = 0; pass < 2; ++pass) {
            void* buffer = pass == 0 ? nullptr : AsyncRequestData(request);
            int offset = 0;
            PackAsyncInt(buffer, &offset, handle);
            if (PackAsyncString(buffer, &offset, full.c_str()) < 0) break;
            if (pass == 0) {
                request = NewAsyncRequest(offset);
                if (request == nullptr) break;
                request->Function = &FinishAsyncMaskLoad;
            }
        }
        if (QueueHandleRequest(request, RESHANDLE_KIND_MASK, &handle, 1) == 0) return handle;
        DeleteResHandle(handle);
        return -1;
    }
    if (LoadMaskIntoHandle(handle, fileName, 0) < 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

int MeasureMask(int* width, int* height, int handle) {
    MASKREC* mask = LookupMask(handle);
    if (mask == nullptr) return -1;
    if (width != nullptr) *width = mask->Width;
    if (height != nullptr) *height = mask->Height;
    return 0;
}

// The lookup finishes a pending load first; if that load fails, the handle is already gone and the
// answer is -1.
int DiscardMask(int handle) {
    if (LookupMask(handle) == nullptr) return -1;
    return DeleteResHandle(handle);
}

int DeleteAllMasks() {
    if (!MaskScreen.Initialized) return -1;
    return DeleteAllResHandles(RESHANDLE_KIND_MASK, nullptr);
}

int CreateMaskLayer() {
    if (!MaskScreen.Initialized) return -1;
    WaitForActiveWindow();
    int width = 0, height = 0;
    ReadScreenSize(&width, &height);
    if (EnsureMaskLayer(1, width, height) < 0) return -1;
    // Set before SetMaskLayerActive, which turns InUse on only while Created is non-zero.
    MaskScreen.Created = 1;
    return SetMaskLayerActive(1);
}

int DropMaskLayer() {
    if (!MaskScreen.Initialized) return -1;
    // Switched off while the bytes still exist: SetMaskLayerActive returns -1 without them, and an
    // owed application has to read them.
    if (MaskScreen.UseRequested && MaskScreen.Bytes != nullptr) SetMaskLayerActive(0);
    MemFree(MaskScreen.Bytes);
    MaskScreen.Bytes = nullptr;
    MemImgRelease(&MaskScreen.SoftImage);
    MaskScreen.SoftImageCreated = 0;
    MaskPlatformReleaseSurfaces();
    MaskScreen.Width = MaskScreen.Height = 0;
    MaskScreen.Created = 0;
    MaskScreen.InUse = 0;
    PointSoftwareDrawing();
    return 0;
}

// A non-zero flag writes 0xFF, which blocks drawing; 0 opens the mask. With a target 480 high and
// a mask screen 600 high, rows 480 to 599 keep their values.
int FillMaskLayer(int flag) {
    if (!MaskScreen.Initialized || MaskScreen.Bytes == nullptr) return -1;
    WaitForActiveWindow();
    const int rows = GraphSys.TargetHeight < MaskScreen.Height ? GraphSys.TargetHeight : MaskScreen.Height;
    std::memset(MaskScreen.Bytes, flag ? 0xFF : 0, static_cast<std::size_t>(MaskScreen.Pitch) * rows);
    if (GraphSys.HardwareReady) MaskPlatformFill(flag);
    return 0;
}

// Modes 0, 1 and 2 mean AND, OR and replace. An unusable handle gives -1, but stamping nothing
// gives 0: no mask screen, a rectangle clipped away or another mode.
int StampMask(int x, int y, int handle, int mode) {
    MASKREC* mask = LookupMask(handle);
    if (mask == nullptr) return -1;
    if (MaskScreen.Bytes == nullptr || mask->Bytes == nullptr) return 0;
    RECT r{x, y, x + mask->Width, y + mask->Height};
    ClampRectInto(&r, &GraphSys.DrawArea);
    // The mask screen may be smaller than a draw area of another target.
    if (r.right > MaskScreen.Width) r.right = MaskScreen.Width;
    if (r.bottom > MaskScreen.Height) r.bottom = MaskScreen.Height;
    if (r.left >= r.right || r.top >= r.bottom) return 0;
    if (mode < 0 || mode > 2) return 0;
    const int width = r.right - r.left;
    for (int row = r.top; row < r.bottom; ++row) {
        // Turns the clipped start back into mask coordinates: if x is -10 and clipping moved the
        // left edge to 0, reading begins at column 10.
        const std::uint8_t* from =
            mask->Bytes + static_cast<std::ptrdiff_t>(row - y) * mask->Pitch + (r.left - x);
        std::uint8_t* to = MaskScreen.Bytes + static_cast<std::ptrdiff_t>(row) * MaskScreen.Pitch + r.left;
        int i = 0;
        // Going through memcpy spares the addresses any alignment; a width of 10 takes two steps
        // of four and two single bytes. The combination is bitwise, so 0xF0 AND 0x0F gives 0 and
        // opens a pixel that both masks blocked.
        for (; i + 4 <= width; i += 4) {
            std::uint32_t a, b;
            std::memcpy(&a, to + i, 4);
            std::memcpy(&b, from + i, 4);
            const std::uint32_t v = mode == 0 ? (a & b) : (mode == 1 ? (a | b) : b);
            std::memcpy(to + i, &v, 4);
        }
        for (; i < width; ++i)
            to[i] = mode == 0 ? (to[i] & from[i]) : (mode == 1 ? (to[i] | from[i]) : from[i]);
    }
    if (GraphSys.HardwareReady) MaskPlatformUpdateImage(&r);
    return 0;
}

int SetMaskLayerActive(int flag) {
    if (!MaskScreen.Initialized || MaskScreen.Bytes == nullptr) return -1;
    // Settled under the old InUse, as an application owed by earlier drawing would be dropped once
    // the mask is off.
    SettlePendingMask();
    MaskScreen.UseRequested = flag;
    MaskScreen.InUse = flag && MaskScreen.Created ? 1 : 0;
    if (GraphSys.HardwareReady) MaskPlatformSetActive();
    PointSoftwareDrawing();
    return 0;
}

// Gives the last request, which can differ from InUse.
int ReadMaskLayerActive() {
    return MaskScreen.UseRequested;
}

void SettlePendingMask() {
    if (!MaskScreen.Pending) return;
    if (MaskScreen.InUse) {
        const RECT& a = GraphSys.DrawArea;
        ApplyMaskAfterDraw(a.left, a.top, a.right, a.bottom);
    }
    MaskScreen.Pending = 0;
}

int PrepareMaskBeforeDraw(int left, int top, int right, int bottom) {
    // Comes before the copy below, which would overwrite drawn pixels not yet applied to the
    // target.
    SettlePendingMask();
    // Counted before the other tests, so that the matching ApplyMaskAfterDraw counts down
    // correctly even when the mask is off or the rectangle empty. Nested calls leave the work to
    // the outermost pair.
    if (MaskScreen.Nesting++ != 0) return 0;
    const RECT r = ClippedToDrawArea(left, top, right, bottom);
    if (!MaskScreen.InUse || r.left >= r.right || r.top >= r.bottom) return 0;
    if (GraphSys.HardwareReady) return MaskPlatformBeforeDraw(&r);
    // The step after the draw copies back the unmasked pixels of the whole rectangle, even those
    // the primitive did not touch; without this copy, stale ones would reach the target.
    MemImgCopyRect(&MaskScreen.SoftImage, TargetOwnImage(), &r, r.left, r.top);
    return 0;
}

int ApplyMaskAfterDraw(int left, int top, int right, int bottom) {
    // A count of 2 drops to 1 and returns; 1 drops to 0 and goes on. A count of 0 also goes on,
    // which lets SettlePendingMask apply the mask outside a pair.
    if (MaskScreen.Nesting > 0 && --MaskScreen.Nesting != 0) return 0;
    const RECT r = ClippedToDrawArea(left, top, right, bottom);
    if (r.left >= r.right || r.top >= r.bottom || !MaskScreen.InUse) return 0;
    if (GraphSys.HardwareReady) return MaskPlatformApplyAfterDraw(&r);
    MEMIMG* target = TargetOwnImage();
    const MEMIMG* drawn = &MaskScreen.SoftImage;
    if (!MemImgIsValid(target) || !MemImgIsValid(drawn)) return 0;
    const int bytes = target->Store->ColorFormat->BytesPerPixel;
    // Pixels are copied raw, so both images need the same pixel size, 2 or 4 bytes; otherwise the
    // target stays unchanged.
    if (bytes != drawn->Store->ColorFormat->BytesPerPixel || (bytes != 2 && bytes != 4)) return 0;
    for (int y = r.top; y < r.bottom; ++y) {
        const std::uint8_t* maskRow = MaskScreen.Bytes + static_cast<std::ptrdiff_t>(y) * MaskScreen.Pitch;
        std::uint8_t* to = target->Pixels + static_cast<std::ptrdiff_t>(y) * target->Store->Pitch;
        const std::uint8_t* from = drawn->Pixels + static_cast<std::ptrdiff_t>(y) * drawn->Store->Pitch;
        for (int x = r.left; x < r.right; ++x)
            if (maskRow[x] == 0) std::memcpy(to + x * bytes, from + x * bytes, bytes);
    }
    MemImgMarkWritten(target);
    return 0;
}

// Makes or enlarges the mask screen and never shrinks it: 640 x 480 asked for 800 x 400 becomes
// 800 x 480. A zero createFlag succeeds with nothing done.
int EnsureMaskLayer(int createFlag, int width, int height) {
    if (!createFlag) return 0;
    std::uint8_t* oldBytes = nullptr;
    int oldPitch = 0, oldWidth = 0, oldHeight = 0;
    MEMIMG oldImage{};
    bool grown = false;
    if (MaskScreen.Bytes != nullptr) {
        const int newWidth = width > MaskScreen.Width ? width : MaskScreen.Width;
        const int newHeight = height > MaskScreen.Height ? height : MaskScreen.Height;
        if (newWidth > MaskScreen.Width || newHeight > MaskScreen.Height) {
            grown = true;
            oldBytes = MaskScreen.Bytes;
            oldPitch = MaskScreen.Pitch;
            oldWidth = MaskScreen.Width;
            oldHeight = MaskScreen.Height;
            // The old image now belongs to oldImage; emptying the live field makes the code below
            // create a larger one.
            oldImage = MaskScreen.SoftImage;
            MaskScreen.SoftImage = MEMIMG{};
            MaskScreen.Bytes = nullptr;
            if (GraphSys.HardwareReady) MaskPlatformStashSurfaces();
        }
        width = newWidth;
        height = newHeight;
    }
    MaskScreen.Width = width;
    MaskScreen.Height = height;
    if (MaskScreen.Bytes == nullptr) {
        MaskScreen.Pitch = (width + 3) / 4 * 4;
        MaskScreen.Bytes =
            static_cast<std::uint8_t*>(VA_MEMALLOC_ZERO(static_cast<std::size_t>(MaskScreen.Pitch) * height));
        if (MaskScreen.Bytes == nullptr) {
            MemFree(oldBytes);
            MemImgRelease(&oldImage);
            MaskScreen.Width = MaskScreen.Height = 0;
            return -1;
        }
    }
    // The old bytes move over first, so that a failing back end loses no part of the mask.
    if (grown) {
        // Copied row by row because the pitches can differ. The added area keeps the zeros of its
        // allocation, so drawing is allowed there.
        for (int y = 0; y < oldHeight; ++y)
            std::memcpy(MaskScreen.Bytes + static_cast<std::ptrdiff_t>(y) * MaskScreen.Pitch,
                        oldBytes + static_cast<std::ptrdiff_t>(y) * oldPitch, oldWidth);
        MemFree(oldBytes);
        oldBytes = nullptr;
    }
    if (GraphSys.HardwareReady && MaskPlatformCreateStage1(width, height) < 0) {
        MemImgRelease(&oldImage);
        return -1;
    }
    if (!GraphSys.HardwareReady && !MemImgIsValid(&MaskScreen.SoftImage)) {
        if (MemImgCreate(&MaskScreen.SoftImage, width, height, -1) < 0) {
            LogWriteUTF16(u"マスク用 MEMIMG の作成に失敗しました");
            MemFree(oldBytes);
            MemImgRelease(&oldImage);
            return -1;
        }
        MaskScreen.SoftImageCreated = 1;
    }
    if (grown) {
        if (GraphSys.HardwareReady && MaskPlatformCreateStage2(oldWidth, oldHeight) < 0) {
            MemImgRelease(&oldImage);
            return -1;
        }
        if (MemImgIsValid(&oldImage)) {
            MemImgCopyRect(&MaskScreen.SoftImage, &oldImage, nullptr, 0, 0);
            MemImgRelease(&oldImage);
        }
        PointSoftwareDrawing();
    }
    return 0;
}

// Brings the mask screen back from Created and UseRequested, which ReleaseMaskSurfaces leaves set.
// Bytes allocated anew start at 0, so earlier stamps are not restored.
int RebuildMaskLayer() {
    if (!MaskScreen.Initialized) return -1;
    if (EnsureMaskLayer(MaskScreen.Created, GraphSys.TargetWidth, GraphSys.TargetHeight) < 0) return -1;
    if (MaskScreen.UseRequested && MaskScreen.Bytes != nullptr) SetMaskLayerActive(1);
    return 0;
}

int ReleaseMaskSurfaces() {
    MemFree(MaskScreen.Bytes);
    MaskScreen.Bytes = nullptr;
    MemImgRelease(&MaskScreen.SoftImage);
    MaskScreen.SoftImageCreated = 0;
    MaskPlatformReleaseSurfaces();
    MaskScreen.Width = MaskScreen.Height = 0;
    return 0;
}

} // namespace VaVor
