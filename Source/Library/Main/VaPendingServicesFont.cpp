// Stand-ins for the graphics core's operations that the font system calls (see the header).
#include "VaPendingServicesFont.h"

namespace VaVor {

// Nothing in these functions keeps state: arguments are ignored, and refusal shows only in the
// result, which is -1 for graph operations and null for images and formats. The two functions that
// fill caller memory are ReadGraphTextureSize and ReadDrawArea.
int PlatformDeviceExists() {
    return 0;
}
int ReadMaxTextureSize() {
    return 0;
}
std::uint32_t ReadTransparentColour() {
    return 0;
}
int SetTransparentColour(int, int, int) {
    return 0;
}
// The answer stays 1 even after SetNewGraphDeletable(0), because the setter stores nothing.
int IsNewGraphDeletable() {
    return 1;
}
int SetNewGraphDeletable(int) {
    return 0;
}
// The handles array is left unwritten, so its contents mean nothing after the -1.
int MakeDivGraphFromMemoryImage(const void*, int, int, int, int, int, int, int*, int, int, const void*, int) {
    return -1;
}
int SetGraphNoticeVariable(int, int*) {
    return -1;
}
int CreatePlainTextureGraph(int, int, int, int, int) {
    return -1;
}
int CutSubGraphEx(int, int, float, int, float, int, float, int, float, int, int) {
    return -1;
}
int CutSubGraph(int, int, int, int, int) {
    return -1;
}
// Both sizes become 0 before the failure is returned, so a caller that ignores the result sees an
// empty texture. Either pointer may be null.
int ReadGraphTextureSize(int, int* width, int* height) {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return -1;
}
const COLORFORMAT* GetTexColorFormatFor(int, int, int, int) {
    return nullptr;
}
int TransferImageRectIntoGraph(const BASEIMAGE*, const BASEIMAGE*, const RECT*, int, int, int, int, int) {
    return -1;
}
int PaintGraph(int, int, int, int) {
    return -1;
}
int PaintGraphF(float, float, int, int) {
    return -1;
}
int PaintGraphPart(int, int, int, int, int, int, int, int, int, int) {
    return -1;
}
int PaintGraphPartF(float, float, int, int, int, int, int, int, int, int) {
    return -1;
}
int PaintGraphPartStretchedF(float, float, float, float, int, int, int, int, int, int) {
    return -1;
}
int PaintGraphStretchedF(float, float, float, float, int, int) {
    return -1;
}
int PaintGraphQuad(float, float, float, float, float, float, float, float, int, int) {
    return -1;
}
// The area is the whole screen, so a 640 by 480 screen gives {0, 0, 640, 480}. A null area still
// returns 0.
int ReadDrawArea(RECT* area) {
    int width = 0, height = 0;
    ReadScreenSize(&width, &height);
    if (area != nullptr) *area = RECT{0, 0, width, height};
    return 0;
}
MEMIMG* ReadSoftwareTargetImage() {
    return nullptr;
}
MEMIMG* ReadFontWorkImage(int) {
    return nullptr;
}

} // namespace VaVor
