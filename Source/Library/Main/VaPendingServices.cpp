// Stand-ins for operations of library parts that are not built yet (see the header).
#include "VaPendingServices.h"

#include "VaASyncLoad.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaInput.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

namespace VaVor {

// Fonts do not exist yet: every creation fails.
int CreateFontToHandleCore(const char16_t*, int, int, int, int, int, int, int) {
    return -1;
}

// No font handle is valid yet.
int SetFontNoticeVariable(int, int*) {
    return -1;
}
int ReadFontSize(int) {
    return -1;
}

// Text drawing does not exist yet: nothing is measured or drawn.
int MeasureTextWidthWide(const char16_t*, int, int, int, int) {
    return 0;
}
int PrintTextWithFontWide(int, int, const char16_t*, int, unsigned int, int, unsigned int, int) {
    return -1;
}

// ---- Graphics core: desktop display mode, no display list, no device ----

// ---- Fonts: the font system starts and ends with nothing to do ----
int InitFontSystem() {
    return 0;
}
int TerminateFontSystem() {
    return 0;
}
int RebuildFontsAfterReset() {
    return 0;
}

// ---- Models: none can be drawn yet ----
int FlushPendingModelDraw() {
    return 0;
}
int DeleteAllModelHandles() {
    return 0;
}
int DeleteAllModelBaseHandles() {
    return 0;
}
int DeleteAllLive2DModelHandles() {
    return 0;
}

// ---- Input: nothing is read yet ----
int IsInputCharBufferFull() {
    return 1;
}
int PushInputChar(char16_t) {
    return -1;
}
int IsImeComposing() {
    return 0;
}
int QueryImeOpenStatus() {
    return 0;
}
int QueryImeEnabledRequest() {
    return 0;
}
int ReleaseAllKeyInputs() {
    return 0;
}

// ---- Engine start-up: nothing loads or draws yet; settings are accepted ----
int DeleteAllFonts() {
    return 0;
}
int SetDefaultFontPixelSize(int) {
    return 0;
}
int ChangeDefaultFontFace(const char*, int) {
    return 0;
}
int ChangeDefaultFontStyle(int) {
    return 0;
}
int SetDefaultFontThickness(int) {
    return 0;
}
int PrintText(int, int, const char*, unsigned int, unsigned int) {
    return -1;
}
int ReadDesktopColorDepth() {
    return 32;
}
int AddFontResourceExW(const char16_t*, unsigned int, void*) {
    return 0;
}
int RemoveFontResourceExW(const char16_t*, unsigned int, void*) {
    return 0;
}

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
int StartModelSystem() {
    return 0;
}
int ShutdownModelSystem() {
    return 0;
}
int StartLive2DSupport() {
    return 0;
}
int ShutdownLive2DSupport() {
    return 0;
}
int StartCharInputBuffer() {
    return 0;
}
int StopCharInputBuffer() {
    return 0;
}
int ShutdownNetwork() {
    return 0;
}
// ---- Per-frame services of the message pump: nothing to serve yet ----
int ProcessActiveKeyInput() {
    return 0;
}
int UpdateMenuAutoDisplay() {
    return 0;
}
int MeasureDefaultTextWidth(const char*, int) {
    return 0;
}

} // namespace VaVor
