// The dispatch of the mask screen's device operations to the back end in use.
#include "VaMaskPlatform.h"

#include "Windows/VaMaskD3D.h"
#include "graphics/platform/GraphicsPlatform.h"

namespace VaVor {

// Hands the arguments unchanged to the Direct3D 9 or Direct3D 11 body through VA_DISPATCH, which
// also has to supply the return value, as the functions have no return statement of their own.
int MaskPlatformStashSurfaces() {
    VA_DISPATCH(Mask_D3D9_StashSurfaces(), Mask_D3D11_StashSurfaces())
}

int MaskPlatformCreateStage1(int width, int height) {
    VA_DISPATCH(Mask_D3D9_CreateStage1(width, height), Mask_D3D11_CreateStage1(width, height))
}

// Takes the size before the grow, not the new one; EnsureMaskLayer calls it after the stash and
// stage 1.
int MaskPlatformCreateStage2(int oldWidth, int oldHeight) {
    VA_DISPATCH(Mask_D3D9_CreateStage2(oldWidth, oldHeight), Mask_D3D11_CreateStage2(oldWidth, oldHeight))
}

int MaskPlatformApplyAfterDraw(const RECT* rect) {
    VA_DISPATCH(Mask_D3D9_ApplyAfterDraw(rect), Mask_D3D11_ApplyAfterDraw(rect))
}

int MaskPlatformBeforeDraw(const RECT* rect) {
    VA_DISPATCH(Mask_D3D9_BeforeDraw(rect), Mask_D3D11_BeforeDraw(rect))
}

int MaskPlatformFill(int flag) {
    VA_DISPATCH(Mask_D3D9_Fill(flag), Mask_D3D11_Fill(flag))
}

int MaskPlatformReleaseSurfaces() {
    VA_DISPATCH(Mask_D3D9_ReleaseSurfaces(), Mask_D3D11_ReleaseSurfaces())
}

int MaskPlatformSetActive() {
    VA_DISPATCH(Mask_D3D9_SetActive(), Mask_D3D11_SetActive())
}

// StampMask calls this after changing the bytes, with the rectangle already clipped.
int MaskPlatformUpdateImage(const RECT* rect) {
    VA_DISPATCH(Mask_D3D9_UpdateImage(rect), Mask_D3D11_UpdateImage(rect))
}

} // namespace VaVor
