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
// The graphics core and mask screens, which callers of the operations here also use.
#include "VaGraphics.h"
#include "VaMask.h"
#include "graphics/platform/GraphicsPlatform.h"
// The sound layer (callers of its start-up, end, pump services and engine operations reach it through this
// header).
#include "VaRingBuffer.h"
#include "VaSound.h"

namespace VaVor {

// ---- Movies and models, as the graphics core calls them: no movie or model exists yet ----
int CopyMovieLoadDefaults(int* defaults);
// Opens a movie for a graph: -1 while movies cannot be played.
int OpenMovieForGraph(int graph, const int* defaults, const char16_t* path, const void* memoryImage, int size,
                      int* width, int* height, int movieOption, int zero, int loaderThread);
int SetMovieFrameCallback(int movie, void (*callback)(void* movie, int graph), int graph);
int UpdateMovieFrame(int movie, int flag);
int PlayMovieHandle(int movie, int playType, int resumeOnly);
int PauseMovieHandle(int movie, int keepState);
int SeekMovieHandleMs(int movie, int timeMs);
int SetMovieVolumeDecibelScale(int volume, int movie);
int SetMoviePlaySpeed(int movie, double rate);
int QueryMoviePlaying(int movie);
int QueryMovieFrameCount(int movie);
std::int64_t QueryMovieFrameTimeUs(int movie);
int QueryMoviePositionMs(int movie);
int FlushPendingModelDraw();
int DeleteAllModelHandles();
int DeleteAllModelBaseHandles();
int DeleteAllLive2DModelHandles();

// ---- Movies and input, as the window layer uses them ----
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
// The desktop's colour depth (planes x bits per pixel of its device context).
int ReadDesktopColorDepth();

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
int StartMovieSystem();
int ShutdownMovieSystem();
int StartModelSystem();
int ShutdownModelSystem();
int StartLive2DSupport();
int ShutdownLive2DSupport();
int StartCharInputBuffer();
int StopCharInputBuffer();
int ShutdownNetwork();
// ---- Per-frame services of the message pump: nothing to serve yet ----
int ProcessActiveKeyInput();
int UpdateMenuAutoDisplay();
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

} // namespace VaVor
