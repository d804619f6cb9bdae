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

// ---- Movies and models: none can be opened or drawn yet ----
int CopyMovieLoadDefaults(int* defaults) {
    if (defaults != nullptr) defaults[0] = defaults[1] = defaults[2] = 0;
    return 0;
}
int OpenMovieForGraph(int, const int*, const char16_t*, const void*, int, int*, int*, int, int, int) {
    return -1;
}
int SetMovieFrameCallback(int, void (*)(void*, int), int) {
    return -1;
}
int UpdateMovieFrame(int, int) {
    return -1;
}
int PlayMovieHandle(int, int, int) {
    return -1;
}
int PauseMovieHandle(int, int) {
    return -1;
}
int SeekMovieHandleMs(int, int) {
    return -1;
}
int SetMovieVolumeDecibelScale(int, int) {
    return -1;
}
int SetMoviePlaySpeed(int, double) {
    return -1;
}
int QueryMoviePlaying(int) {
    return -1;
}
int QueryMovieFrameCount(int) {
    return -1;
}
std::int64_t QueryMovieFrameTimeUs(int) {
    return -1;
}
int QueryMoviePositionMs(int) {
    return -1;
}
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

// ---- Movies and input: nothing plays, nothing is read yet ----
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
int ReadDesktopColorDepth() {
    return 32;
}

// ---- Library start-up and end: the modules not built yet start and end as no-ops ----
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
// ---- Per-frame services of the message pump: nothing to serve yet ----
int ProcessActiveKeyInput() {
    return 0;
}
int UpdateMenuAutoDisplay() {
    return 0;
}

// ---- DirectShow and Media Foundation sound decoding: not on this system ----
int OpenDirectShowMp3Decoder(SOUND_CONVERTER*) {
    return -1;
}
int DecodeDirectShowMp3Block(SOUND_CONVERTER*) {
    return -1;
}
std::int64_t GetDirectShowMp3PcmSize(SOUND_CONVERTER*) {
    return 0;
}
int SeekDirectShowMp3Decoder(SOUND_CONVERTER*, std::int64_t) {
    return -1;
}
int CloseDirectShowMp3Decoder(SOUND_CONVERTER*) {
    return 0;
}
int OpenMediaFoundationDecoder(SOUND_CONVERTER*) {
    return -1;
}
int DecodeMediaFoundationBlock(SOUND_CONVERTER*) {
    return -1;
}
std::int64_t GetMediaFoundationPcmSize(SOUND_CONVERTER*) {
    return 0;
}
int SeekMediaFoundationDecoder(SOUND_CONVERTER*, std::int64_t) {
    return -1;
}
int CloseMediaFoundationDecoder(SOUND_CONVERTER*) {
    return 0;
}

} // namespace VaVor
