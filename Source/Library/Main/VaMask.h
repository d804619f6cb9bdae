// Mask screens: a byte per pixel of the screen decides where drawing may change
// the draw target. Mask images load into "Mask" handles and are stamped into the
// mask screen; while the mask is in use every primitive is wrapped by two hooks
// that save the target under the primitive and put back what the mask forbids.
#pragma once

#include "VaCommon.h"
#include "VaHandle.h"
#include "VaSoftImage.h"

namespace VaVor {

struct MASKSCREENSTATE {
    std::int32_t Initialized;
    std::int32_t Width, Height;
    std::uint8_t* Bytes;
    std::int32_t Pitch;
    std::int32_t MaskGraph;
    std::int32_t MaskShaderIndex;
    std::int32_t Reverse;
    std::int32_t Pending;
    std::int32_t Created;
    std::int32_t UseRequested;
    std::int32_t InUse;
    std::int32_t Nesting;
    std::int32_t SoftImageCreated;
    MEMIMG SoftImage;
};
extern MASKSCREENSTATE MaskScreen;

struct MASKREC {
    RESHANDLE_HEADER Header;
    std::uint8_t* Bytes;
    std::int32_t Pitch;
    std::int32_t Width, Height;
    std::int32_t Allocated;
};

int InitMaskSystem();
int TerminateMaskSystem();
int LoadMaskImage(const char* fileName);
int LoadMaskImageCore(const char16_t* fileName, int asyncFlag);
int MeasureMask(int* width, int* height, int handle);
int DiscardMask(int handle);
int DeleteAllMasks();
int CreateMaskLayer();
int DropMaskLayer();
int FillMaskLayer(int flag);
int StampMask(int x, int y, int handle, int mode);
int SetMaskLayerActive(int flag);
int ReadMaskLayerActive();
int PrepareMaskBeforeDraw(int left, int top, int right, int bottom);
int ApplyMaskAfterDraw(int left, int top, int right, int bottom);
int EnsureMaskLayer(int createFlag, int width, int height);
int RebuildMaskLayer();
int ReleaseMaskSurfaces();
// 1 while the mask screen takes the drawing.
inline int MaskInUse() {
    return MaskScreen.InUse;
}
// Applies an owed whole-draw-area mask application and clears the mark.
void SettlePendingMask();

} // namespace VaVor
