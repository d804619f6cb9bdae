// Soft images: "SoftImage" handles over software images held in memory,
// independent of the graphics device, that can grab the draw target.
#include "VaGraphics.h"

#include "VaASyncLoad.h"

namespace VaVor {

namespace {

// Set only after RegisterResKind succeeds, so a failed InitSoftImages can be tried again, while a
// second call after a success returns -1.
int SoftImagesRegistered = 0;

// Frees the pixels owned by the record. It is handed to RegisterResKind as a callback and takes
// the common header, which is cast back to the full record.
int ReleaseSoftImageRecord(RESHANDLE_HEADER* header) {
    FreeBaseImage(&reinterpret_cast<SOFTIMAGEREC*>(header)->Image);
    return 0;
}

// Refuses a negative handle or one of another kind before the record is fetched, since the cast at
// the end is valid for this kind alone.
SOFTIMAGEREC* LookupSoftImageRecord(int handle) {
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_SOFTIMAGE) return nullptr;
    RESHANDLE_HEADER* header = GetResRecord(handle);
    if (header == nullptr) return nullptr;
    if (header->AsyncCount > 0) {
        // A record still being loaded is finished here, which blocks the caller. The header is
        // then fetched again instead of reusing the pointer read before the load ended.
        if (FinishAsyncRequestNow(header->AsyncRequestIndex) < 0) return nullptr;
        header = GetResRecord(handle);
    }
    return reinterpret_cast<SOFTIMAGEREC*>(header);
}

} // namespace

int InitSoftImages() {
    if (SoftImagesRegistered) return -1;
    if (RegisterResKind(RESHANDLE_KIND_SOFTIMAGE, sizeof(SOFTIMAGEREC), 8192, nullptr,
                        &ReleaseSoftImageRecord, nullptr, u"SoftImage") < 0)
        return -1;
    SoftImagesRegistered = 1;
    return 0;
}

int TerminateSoftImages() {
    if (!SoftImagesRegistered) return -1;
    SoftImagesRegistered = 0;
    UnregisterResKind(RESHANDLE_KIND_SOFTIMAGE);
    return 0;
}

int ResetSoftImages() {
    return DeleteAllResHandles(RESHANDLE_KIND_SOFTIMAGE, nullptr);
}

// The handle is made before the size is checked, so a zero or negative size, like a failed
// allocation, has to delete it again before returning -1.
int MakeSoftImage(int width, int height) {
    const int handle = AddResHandle(RESHANDLE_KIND_SOFTIMAGE, 0, -1);
    if (handle < 0) return -1;
    SOFTIMAGEREC* record = LookupSoftImageRecord(handle);
    if (record == nullptr || width <= 0 || height <= 0 ||
        AllocXrgb8BaseImage(width, height, &record->Image) < 0) {
        DeleteResHandle(handle);
        return -1;
    }
    return handle;
}

int DiscardSoftImage(int handle) {
    if (LookupSoftImageRecord(handle) == nullptr) return -1;
    return DeleteResHandle(handle);
}

// The pointer leads into the handle's own record, so it must not be used after DiscardSoftImage or
// ResetSoftImages.
BASEIMAGE* LookupSoftImage(int handle) {
    SOFTIMAGEREC* record = LookupSoftImageRecord(handle);
    return record != nullptr ? &record->Image : nullptr;
}

int CopyDrawTargetToSoftImage(int x1, int y1, int x2, int y2, int handle) {
    BASEIMAGE* image = LookupSoftImage(handle);
    if (image == nullptr) return -1;
    return CopyDrawTargetToBaseImage(x1, y1, x2, y2, image) < 0 ? -1 : 0;
}

} // namespace VaVor
