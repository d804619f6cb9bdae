// Our stand-in for "GuruGuruSMF4.dll", the closed MIDI-playing library that a
// game ships beside the player: a list of songs registered from memory under
// numbers, one song playing at a time from a list number and a position, with
// pause, tempo, volume, status and song information. It plays through one
// MIDI sequencer (MidiSequencer.h) into the audio device.
//
// The library is found, as on Windows, under its name or in the program's own
// folder; it is reported missing when no General MIDI sound font is installed
// (or ZOLK_MIDI_SOUNDFONT names a file that is not one), so that the player's
// own path for a missing MIDI library runs.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>

namespace Win32 {

// Results of the library's operations.
enum : int {
    GGS4_OK = 0,
    GGS4_ERROR_ARGUMENT = 1,
    GGS4_ERROR_DEVICE = 2,  // the device is not open or could not be opened
    GGS4_ERROR_SONG = 3,    // the data is not a standard MIDI file
    GGS4_ERROR_NO_ITEM = 4, // no song under the list number
};

// Option bit of GGS4Play: the song starts again at its end.
constexpr int GGS4_PLAY_LOOP = 1;

// Player states of the status record.
enum : int {
    GGS4_STATE_STOPPED = 0,
    GGS4_STATE_PLAYING = 1,
    GGS4_STATE_PAUSED = 2,
};

// The status record (20 bytes): the third field is the play position in ms.
struct GGS4_PLAYER_STATUS {
    std::int32_t State;
    std::int32_t Tick;
    std::int32_t Time;
    std::int32_t ListNumber;
    std::int32_t MasterVolume; // as last set, -127 to 0
};
static_assert(sizeof(GGS4_PLAYER_STATUS) == 20);

// The song information record (36 bytes): the second field is the length in ms.
struct GGS4_SMF_INFORMATION {
    std::int32_t TotalTick;
    std::int32_t TotalTime;
    std::int32_t Format;
    std::int32_t TrackCount;
    std::int32_t TicksPerQuarter;
    std::int32_t SmpteTicksPerSecond;
    std::int32_t TempoCount;
    std::int32_t FirstTempo; // microseconds per quarter note at tick 0
    std::int32_t DataBytes;
};
static_assert(sizeof(GGS4_SMF_INFORMATION) == 36);

int GGS4OpenDevice(int deviceId, HWND window);
// Plays the song of the list number from startTime ms; reserved is 0.
int GGS4Play(int option, int listNumber, int startTime, int reserved, int keyShift);
// Stops the song; reserved is 0.
void GGS4Stop(int reserved);
void GGS4Pause();
void GGS4Restart();
void GGS4SetMasterTempo(float tempo);
// -127 (silent) to 0 (full), in half decibels.
void GGS4SetMasterVolume(int volume);
int GGS4GetPlayerStatus(GGS4_PLAYER_STATUS* status, int size);
// Registers a copy of a standard MIDI file under the list number (replacing one there);
// option is kept for the caller's value 1.
int GGS4AddListFromMemory(const void* image, int size, int option, int listNumber);
void GGS4DeleteListItem(int listNumber);
void GGS4ClearList();
int GGS4GetSmfInformation(GGS4_SMF_INFORMATION* information, int size, int listNumber);

// For the module list: true when a General MIDI sound font is installed.
bool MidiLibraryPresent();

} // namespace Win32
