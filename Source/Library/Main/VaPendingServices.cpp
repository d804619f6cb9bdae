// Stand-ins for operations of library parts that are not built yet (see the header).
#include "VaPendingServices.h"

#include "VaFont.h"

#include "VaASyncLoad.h"
#include "VaChar.h"
#include "VaFile.h"
#include "VaInput.h"
#include "VaLog.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

namespace VaVor {

// No graphics back end exists yet: software drawing without a device.
int GraphicsApiKind = 0;

// No DirectDraw object exists yet.
void* ReadDirectDrawObject() {
    return nullptr;
}


// The default screen size until the graphics core keeps its own.
int ReadScreenSize(int* width, int* height) {
    if (width != nullptr) *width = 640;
    if (height != nullptr) *height = 480;
    return 0;
}


// No graph or font handle exists yet.
int DiscardGraph(int) {
    return -1;
}

// ---- Graphics core: desktop display mode, no display list, no device ----
int ReadFullScreenFitMode() {
    return 0;
}
int ChooseFullScreenMode(int* width, int* height) {
    return ReadScreenSize(width, height);
}
int ReadEmulation320x240() {
    return 0;
}
int CollectDisplayInfo() {
    return -1;
}
int MapDisplayToScreenPos(int, int, int*, int*) {
    return -1;
}
int MapScreenToDisplayPos(int, int, int*, int*) {
    return -1;
}
int ChangeScreenMode(int, int, int, int, int, int) {
    return 0;
}
int IsScreenModeChanging(int*, int*) {
    return 0;
}
int IsHardwareRendering() {
    return GraphicsApiKind != 0;
}

int ReadScreenColorBits() {
    return 32;
}
int CheckDeviceLostAndRestore() {
    return 0;
}
int RebuildAfterDeviceLoss() {
    return 0;
}
int TerminateGraphicsDevice() {
    return 0;
}
int HasRestoreHook() {
    return 0;
}
int IsGraphicsHardwareReady() {
    return 0;
}
int IsGraphicsBusy() {
    return 0;
}
int PresentForWindowPaint() {
    return 0;
}
int IsPresentVSync() {
    return 0;
}
int SetPresentVSync(int) {
    return 0;
}
int ReadBackgroundColor(int*, int*, int*) {
    return 0;
}
int ReadDrawTarget() {
    return -2;
}
int ReadMaskLayerActive() {
    return 0;
}
int SetMaskLayerActive(int) {
    return 0;
}
int SetSwapChainFullscreen(int) {
    return 0;
}

// ---- Sound, movies and input: nothing plays, nothing is read yet ----
int PauseAllSounds(int) {
    return 0;
}
int PauseSoftSoundPlayers(int) {
    return 0;
}
int PauseAllMovies() {
    return 0;
}
int ResumeMoviesOnActivate() {
    return 0;
}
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
int LoadImageFileToGraph(const char*, int) {
    return -1;
}
int MeasureGraph(int, int* width, int* height) {
    if (width != nullptr) *width = 0;
    if (height != nullptr) *height = 0;
    return -1;
}
int DeleteAllGraphs(int) {
    return 0;
}
int ResetSoftImages() {
    return 0;
}
int DropMaskLayer() {
    return 0;
}
int SelectDrawTarget(int) {
    return 0;
}
int WipeDrawTarget(const Win32::RECT*) {
    return 0;
}
int ChooseBlendMode(int, int) {
    return 0;
}
int SetDrawTint(int, int, int) {
    return 0;
}
int SetSamplingMode(int) {
    return 0;
}
int PaintBox(int, int, int, int, unsigned int, int) {
    return 0;
}
int PaintGraphStretched(int, int, int, int, int, int) {
    return -1;
}
int PaintGraphPartStretched(int, int, int, int, int, int, int, int, int, int) {
    return -1;
}
int PresentFrame() {
    return 0;
}
int SetScreenMode(int, int, int, int) {
    return 0;
}
int SetFullScreenScaleMode(int, int) {
    return 0;
}
int SetHardwareRendering(int) {
    return 0;
}
int SetDirect3D11Allowed(int) {
    return 0;
}
int ChooseDirect3DVersion(int) {
    return 0;
}
int SetPaletteTextureUse(int) {
    return 0;
}
int SetImageTransferOption(int) {
    return 0;
}
int SetAlphaImageFileUse(int) {
    return 0;
}
int SetRestoreHook(void (*)()) {
    return 0;
}
int CountDisplays() {
    return 1;
}
int SelectDisplay(int) {
    return 0;
}
int ReadDesktopColorDepth() {
    return 32;
}
int RequestXAudio2Output(int) {
    return 0;
}
int SetVolumeCurveMode(int) {
    return 0;
}
int DeleteAllSoundHandles(int) {
    return 0;
}

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
int StartSoundConverterPlatform() {
    return 0;
}
int StopSoundConverterPlatform() {
    return 0;
}
int StartSoundSystem() {
    return 0;
}
int ShutdownSoundSystem() {
    return 0;
}
int ReleaseLibrarySoundHandle() {
    return 0;
}
int InitSoftImages() {
    return 0;
}
int TerminateSoftImages() {
    return 0;
}
// The graphics start-up starts the font system; its end ends it.
int InitGraphicsSystem() {
    InitFontSystem();
    return 0;
}
int TerminateGraphicsSystem() {
    TerminateFontSystem();
    return 0;
}
int StartMovieSystem() {
    return 0;
}
int ShutdownMovieSystem() {
    return 0;
}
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
int CountDisplayModes(int) {
    return 0;
}
DISPLAY_MODE ReadDisplayModeAt(DISPLAY_MODE* mode, int, int) {
    const DISPLAY_MODE none{0, 0, 0, 0};
    if (mode != nullptr) *mode = none;
    return none;
}
int IsSoftwareRenderingForced() {
    return 0;
}
int ReadRequestedRefreshRate() {
    return 0;
}
int ReadDisplayInUse() {
    return 0;
}
// ---- Per-frame services of the message pump: nothing to serve yet ----
int RefillStreamSounds() {
    return 0;
}
int ServiceSoftSoundPlayers() {
    return 0;
}
int CycleSoundBufferList() {
    return 0;
}
int PrunePlayingSoundList() {
    return 0;
}
int DeleteFinishedOneShotSounds() {
    return 0;
}
int ProcessMusicPlayback() {
    return 0;
}
int ReopenWasapiOnDeviceChange() {
    return 0;
}
int PlatformTrimTransferPools() {
    return 0;
}
int ProcessActiveKeyInput() {
    return 0;
}
int UpdateMenuAutoDisplay() {
    return 0;
}
int CreateMaskLayer() {
    return 0;
}
int SetSoundPlaybackFrequency(int, int) {
    return -1;
}

} // namespace VaVor
