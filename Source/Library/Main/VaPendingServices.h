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
// The sound layer (callers of its start-up, end, pump services and engine operations reach it through this
// header).
#include "VaRingBuffer.h"
#include "VaSound.h"

namespace VaVor {

// ---- Graphics core and fonts ----
// The graphics back end in use: 0 software drawing, 1 Direct3D 9, 2 Direct3D 11.
extern int GraphicsApiKind;
void* ReadDirectDrawObject();
int CreateFontToHandleCore(const char16_t* faceName, int size, int thickness, int fontType, int charSet,
                           int edgeSize, int italic, int handle);
int SetFontNoticeVariable(int fontHandle, int* variable);
int ReadFontSize(int fontHandle);
int ReadScreenSize(int* width, int* height);
int MeasureTextWidthWide(const char16_t* text, int length, int limit, int fontHandle, int vertical);
int PrintTextWithFontWide(int x, int y, const char16_t* text, int length, unsigned int colour, int fontHandle,
                          unsigned int edgeColour, int vertical);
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
int DeleteAllFonts();
int SelectDrawTarget(int target);
int WipeDrawTarget(const Win32::RECT* rect);
int ChooseBlendMode(int mode, int parameter);
int SetDrawTint(int red, int green, int blue);
int SetSamplingMode(int mode);
int PaintBox(int x1, int y1, int x2, int y2, unsigned int colour, int fillFlag);
int PaintGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent);
int PaintGraphPartStretched(int x1, int y1, int x2, int y2, int sourceX, int sourceY, int sourceWidth,
                            int sourceHeight, int graph, int transparent);
int SetDefaultFontPixelSize(int size);
// Default font of plain texts: face (UTF-8) and character set, style, thickness.
int ChangeDefaultFontFace(const char* faceName, int charSet);
int ChangeDefaultFontStyle(int fontType);
int SetDefaultFontThickness(int thickness);
int PrintText(int x, int y, const char* text, unsigned int colour, unsigned int edgeColour);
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
// Private fonts of the game: the number of faces added or removed (0: none).
int AddFontResourceExW(const char16_t* path, unsigned int flags, void* reserved);
int RemoveFontResourceExW(const char16_t* path, unsigned int flags, void* reserved);
constexpr unsigned int FR_PRIVATE = 0x10;

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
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
int ServiceSoftSoundPlayers();
int PlatformTrimTransferPools();
int ProcessActiveKeyInput();
int UpdateMenuAutoDisplay();
// The mask screen: nothing is created yet.
int CreateMaskLayer();
// ---- Plain text of the default font, as the error box uses it: nothing measured yet ----
int MeasureDefaultTextWidth(const char* text, int length);
// ---- Sound decoding through DirectShow and Media Foundation: absent, so their
// opens fail and the converter goes on to its next decoder ----
struct SOUND_CONVERTER;
int OpenDirectShowMp3Decoder(SOUND_CONVERTER* converter);
int DecodeDirectShowMp3Block(SOUND_CONVERTER* converter);
std::int64_t GetDirectShowMp3PcmSize(SOUND_CONVERTER* converter);
int SeekDirectShowMp3Decoder(SOUND_CONVERTER* converter, std::int64_t sample);
int CloseDirectShowMp3Decoder(SOUND_CONVERTER* converter);
int OpenMediaFoundationDecoder(SOUND_CONVERTER* converter);
int DecodeMediaFoundationBlock(SOUND_CONVERTER* converter);
std::int64_t GetMediaFoundationPcmSize(SOUND_CONVERTER* converter);
int SeekMediaFoundationDecoder(SOUND_CONVERTER* converter, std::int64_t sample);
int CloseMediaFoundationDecoder(SOUND_CONVERTER* converter);

// ---- Soft sounds, as the sound handles use them: their component is not built yet ----
// The record of a "SoftSound" handle: PCM in memory, or a player fed from a queue.
struct SOFTSOUND_RECORD {
    RESHANDLE_HEADER Header;
    int PlayerFlag;
    Win32::WAVEFORMATEX Format;
    std::int64_t SampleCount; // a soft sound's samples and PCM
    void* Pcm;
    RESHANDLE_NODE PlayerNode; // a player's link in SoftSoundPlayerList
    int QueuedSamples;
    RING_BUFFER Queue;
    int Paused;
    int WasPlaying;
    SOUND_BUFFER_SLOT Buffer;
    int BufferBytes;
    int WritePosition;
    int EndDetectPosition;
    int LastPlayPosition;
    int Ended;
    int LongAmount;
    int Lead;
    int Playing;
};
// Not available yet: no soft sound can be made.
int LoadSoftSound(const SOUND_CREATE_PARAMS* params, const char16_t* path, const void* image,
                  std::uint32_t size, int asyncFlag);
// The error number -1 to -7 of the pitch-shift and time-stretch route.
int BuildSoundFromSoftSound(int soundHandle, const SOUND_CREATE_PARAMS* params, int softHandle,
                            int bufferCount, int fromLoader);
int DeleteSoftSound(int handle);

} // namespace VaVor
