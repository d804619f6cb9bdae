// The platform imaging decoder: the imaging factory that the image module
// starts and stops, and the flag that orders the platform decoders last. And
// the image front end's conversions that go through GDI: a Windows DIB as a
// BASEIMAGE, and DIB-section bitmaps made from a DIB or from an image file.
#pragma once

#include "VaImage.h"
#include "VaCommon.h"
#include "platform/win32/Win32Gdi.h"

namespace VaVor {

// 0 until the imaging factory is started; then the platform decoders are tried
// after the library's own.
extern int PlatformDecodersLast;

// The imaging factory, or null when the platform has none.
extern void* WicImagingFactory;

int StartWicFactory();
int StopWicFactory();

// Describes a DIB (header: a BITMAPINFO as bytes) as a BASEIMAGE. Top-down
// 16-, 24- and 32-bit bitmaps (BI_RGB or BI_BITFIELDS; 32-bit BI_RGB is
// refused) are described directly: with copyFlag 1 the pixels are copied and
// the result is 1, else the image uses the caller's pixels and the result is
// copyFlag. Any other bitmap is drawn into a new R8G8B8 buffer: result 1.
// -1 on failure.
int WrapBitmapAsBaseImage(const void* header, const void* pixels, BASEIMAGE* image, int copyFlag);
// A top-down DIB section holding the DIB's pixels, mirrored left to right with
// reverse; in wantedFormat when given (a 32-bit wish for a 24-bit DIB becomes
// R8G8B8, written back into wantedFormat). Null on failure.
Win32::HBITMAP CreateDIBGraph(const void* header, const void* pixels, int reverse, COLORFORMAT* wantedFormat);
// The same for an image file (fromMemory 0) or an image in memory.
Win32::HBITMAP CreateDIBFromImage(const char16_t* path, const void* memoryImage, int memorySize,
                                  int fromMemory, int reverse, COLORFORMAT* wantedFormat);
Win32::HBITMAP CreateDIBFromImageFile(const char16_t* path, int reverse, COLORFORMAT* wantedFormat);

} // namespace VaVor
