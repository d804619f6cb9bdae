// The mask screen's operations on the graphics device: each looks at
// GraphicsApiKind and goes to the Direct3D 9 or Direct3D 11 body
// (Windows/VaMaskD3D.h), or does nothing and answers 0 in software drawing.
#pragma once

#include "VaImage.h"

namespace VaVor {

// Moves the current mask objects aside while the mask screen grows: 0.
int MaskPlatformStashSurfaces();
// Makes the mask objects that are missing for a mask screen of width x height: 0 or -1.
int MaskPlatformCreateStage1(int width, int height);
// After a grow: the old mask bytes and mask screen of old width x old height move into the new
// objects, render targets follow, the stashed objects go: 0.
int MaskPlatformCreateStage2(int oldWidth, int oldHeight);
// Puts the drawn pixels of the rectangle onto the real target where the mask lets them through: 0.
int MaskPlatformApplyAfterDraw(const RECT* rect);
// Copies the real target's pixels of the rectangle into the mask screen: 0.
int MaskPlatformBeforeDraw(const RECT* rect);
// Follows a fill of the whole mask screen: 0.
int MaskPlatformFill(int flag);
// Releases every mask object: 0.
int MaskPlatformReleaseSurfaces();
// Binds the mask screen while the mask is in use, else the real draw target: 0.
int MaskPlatformSetActive();
// Follows a change of the mask bytes within the rectangle: 0 or -1.
int MaskPlatformUpdateImage(const RECT* rect);

} // namespace VaVor
