// Operations of library parts that are not built yet, as far as the system
// services and the log call them. Each answers what the library needs until its
// own component exists; that component then takes the operation over and the
// line here goes away.
#pragma once

#include "VaCommon.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"
// The library's life and message pump (callers of the pump reach it through this header).
#include "Windows/VaSystemWin.h"

namespace VaVor {

// ---- Graphics core and fonts ----
// The graphics back end in use: 0 software drawing, 1 Direct3D 9, 2 Direct3D 11.
extern int GraphicsApiKind;
void* ReadDirectDrawObject();
int ReadScreenSize(int* width, int* height);
int DiscardGraph(int handle);

// ---- Graphics core, as the window layer uses it ----
// Full-screen resolution mode 0..3 (0 keeps the desktop's display mode).
int ReadFullScreenFitMode();
// Picks the full-screen display mode and reports its size.
int ChooseFullScreenMode(int* width, int* height);
// 1 while the 320 x 240 emulation is on.
int ReadEmulation320x240();
// Builds the display list; -1 while no list can be built.
int CollectDisplayInfo();
int MapDisplayToScreenPos(int x, int y, int* outX, int* outY);
// A game-screen position on the display in full screen; -1 while it cannot be mapped.
int MapScreenToDisplayPos(int x, int y, int* outX, int* outY);
int ChangeScreenMode(int width, int height, int colourBits, int force, int refreshRate, int flag);
// 1 while a screen-mode change runs, with the screen size before it.
int IsScreenModeChanging(int* previousWidth, int* previousHeight);
int ReadScreenColorBits();
// 1 while a Direct3D back end draws (GraphicsApiKind 1 or 2), 0 in software.
int IsHardwareRendering();
int CheckDeviceLostAndRestore();
int RebuildAfterDeviceLoss();
int TerminateGraphicsDevice();
int HasRestoreHook();
int IsGraphicsHardwareReady();
int IsGraphicsBusy();
int PresentForWindowPaint();
int IsPresentVSync();
int SetPresentVSync(int flag);
// 1 with the colour when a background colour is set.
int ReadBackgroundColor(int* red, int* green, int* blue);
// -2 back buffer, -4 front buffer.
int ReadDrawTarget();
int ReadMaskLayerActive();
int SetMaskLayerActive(int flag);
int SetSwapChainFullscreen(int flag);

// ---- Sound, movies and input, as the window layer uses them ----
int PauseAllSounds(int pause);
int PauseSoftSoundPlayers(int pause);
int PauseAllMovies();
int ResumeMoviesOnActivate();
// The character input buffer: 1 when full; pushing adds one unit.
int IsInputCharBufferFull();
int PushInputChar(char16_t unit);
int IsImeComposing();
int QueryImeOpenStatus();
// The key-input module's IME request (1 enabled).
int QueryImeEnabledRequest();
int ReleaseAllKeyInputs();

// ---- Engine start-up: graphics, sound and display operations it calls ----
// Graphs and drawing: no image loads and nothing is drawn yet.
int LoadImageFileToGraph(const char* path, int flag);
int MeasureGraph(int graph, int* width, int* height);
int DeleteAllGraphs(int keepFlag);
int ResetSoftImages();
int DropMaskLayer();
int SelectDrawTarget(int target);
int WipeDrawTarget(const Win32::RECT* rect);
int ChooseBlendMode(int mode, int parameter);
int SetDrawTint(int red, int green, int blue);
int SetSamplingMode(int mode);
int PaintBox(int x1, int y1, int x2, int y2, unsigned int colour, int fillFlag);
int PaintGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent);
int PaintGraphPartStretched(int x1, int y1, int x2, int y2, int sourceX, int sourceY, int sourceWidth,
                            int sourceHeight, int graph, int transparent);
int PresentFrame();
// Settings made before the library starts.
int SetScreenMode(int width, int height, int colourBits, int refreshRate);
int SetFullScreenScaleMode(int mode, int filter);
int SetHardwareRendering(int flag);
int SetDirect3D11Allowed(int flag);
int ChooseDirect3DVersion(int version);
int SetPaletteTextureUse(int flag);
int SetImageTransferOption(int flag);
int SetAlphaImageFileUse(int flag);
// The engine's graphics restore hook (null: reload every graph from its source).
int SetRestoreHook(void (*hook)());
// Displays: one display, the one under the cursor.
int CountDisplays();
int SelectDisplay(int index);
// The desktop's colour depth (planes x bits per pixel of its device context).
int ReadDesktopColorDepth();
// Sound.
int RequestXAudio2Output(int flag);
int SetVolumeCurveMode(int flag);
int DeleteAllSoundHandles(int keepFlag);

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
int StartSoundConverterPlatform();
int StopSoundConverterPlatform();
int StartSoundSystem();
int ShutdownSoundSystem();
int ReleaseLibrarySoundHandle();
int InitSoftImages();
int TerminateSoftImages();
int InitGraphicsSystem();
int TerminateGraphicsSystem();
int StartMovieSystem();
int ShutdownMovieSystem();
int StartModelSystem();
int ShutdownModelSystem();
int StartLive2DSupport();
int ShutdownLive2DSupport();
int StartCharInputBuffer();
int StopCharInputBuffer();
int ShutdownNetwork();
// Display modes of a display: none are listed yet.
struct DISPLAY_MODE {
    int Width, Height, ColorBits, RefreshRate;
};
int CountDisplayModes(int displayIndex);
DISPLAY_MODE ReadDisplayModeAt(DISPLAY_MODE* mode, int modeIndex, int displayIndex);
// Graphics settings read by the display-mode check: forced software drawing, refresh rate, display in use.
int IsSoftwareRenderingForced();
int ReadRequestedRefreshRate();
int ReadDisplayInUse();
// ---- Per-frame services of the message pump: nothing to serve yet ----
int RefillStreamSounds();
int ServiceSoftSoundPlayers();
int CycleSoundBufferList();
int PrunePlayingSoundList();
int DeleteFinishedOneShotSounds();
int ProcessMusicPlayback();
int ReopenWasapiOnDeviceChange();
int PlatformTrimTransferPools();
int ProcessActiveKeyInput();
int UpdateMenuAutoDisplay();
// The mask screen: nothing is created yet.
int CreateMaskLayer();
// ---- Sound output, as the system values use it: no sound is played yet ----
// Sets the playback frequency (Hz) of every buffer of the sound; -1 while no sound exists.
int SetSoundPlaybackFrequency(int frequency, int soundHandle);

} // namespace VaVor
