// The seam between the GDI object table (Win32Gdi.cpp) and other GDI families
// that keep their objects in it (fonts, platform/gdi_text): such an object is
// added once, selected into contexts with SelectObject, described by
// GetObjectW and freed by DeleteObject.
#pragma once

#include "platform/win32/Win32Gdi.h"

#include <memory>

namespace Win32 {

using COLORREF = DWORD;

// An object of another family. The stock object (the font a new context holds)
// is of this base type itself and has no face.
struct GdiExtraObject {
    virtual ~GdiExtraObject() = default;
    // GetObject: copies the object's record into the buffer (the size of the
    // record with a null buffer); 0 when the buffer is too small.
    virtual int Describe(int size, void* buffer) { return 0; }
};

// The text state of a context (SetTextColor, SetBkColor, SetBkMode).
struct GdiTextState {
    COLORREF TextColor = 0;
    COLORREF BackColor = 0xFFFFFF;
    int BackMode = 2; // OPAQUE
};

// The bitmap selected into a context, as drawing into it needs it.
struct GdiTargetBits {
    BYTE* Pixels;
    int Width;
    int Height;
    int Stride;
    int BitsPerPixel;
    bool TopDown;
    int ColorCount;
    RGBQUAD Colors[256];
};

HGDIOBJ GdiAddExtraObject(std::unique_ptr<GdiExtraObject> object);
GdiExtraObject* GdiSelectedExtraObject(HDC dc);
GdiTextState* GdiTextStateOf(HDC dc);
// False for an unknown context or one that holds only the stock bitmap.
bool GdiReadTargetBits(HDC dc, GdiTargetBits* out);

} // namespace Win32
