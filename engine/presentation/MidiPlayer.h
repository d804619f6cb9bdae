#pragma once

// The MIDI player: the thin layer in front of the MIDI-playing library "GuruGuruSMF4.dll", loaded
// at run time from the program's own folder. Each wrapper calls the library's entry point with
// the arguments the sound control passes; without the library, wrappers with a result give 15
// (the status query 0) and the others do nothing.

#include "platform/midi/MidiLibrary.h"

#include <cstdint>

// The result of the wrappers while the library is not loaded.
inline constexpr int MidiLibraryMissingResult = 15;

class Game_MidiPlayer {};

// The one MIDI player, made on first use.
Game_MidiPlayer& GetMidiPlayer();

// 0 when the library is loaded (now or before), 1 when it cannot be loaded.
int LoadMidiLibrary();
// The box start-up shows when the library cannot be loaded, that the game starts without MIDI.
// The library plays with a General MIDI sound font and is missing without one: the box then names
// the sound font sought and where, not the library.
void ShowMidiLibraryMissing();

int MidiOpenDevice(Game_MidiPlayer& player, int deviceId);
// Plays list item listNumber from startPosition (ms of song time) with the key shift, looped.
int MidiPlay(Game_MidiPlayer& player, int listNumber, int startPosition, int keyShift);
void MidiStop(Game_MidiPlayer& player);
void MidiPause(Game_MidiPlayer& player);
void MidiRestart(Game_MidiPlayer& player);
// tempo: the tempo percent times 0.01.
void MidiSetMasterTempo(Game_MidiPlayer& player, float tempo);
// volume: -127 (silent) to 0.
void MidiSetMasterVolume(Game_MidiPlayer& player, int volume);
// The status record; its third field is the play position in ms.
int MidiGetPlayerStatus(Game_MidiPlayer& player, Win32::GGS4_PLAYER_STATUS* status);
int MidiAddListFromMemory(Game_MidiPlayer& player, const void* image, int size, int listNumber);
void MidiDeleteListItem(Game_MidiPlayer& player, int listNumber);
void MidiClearList(Game_MidiPlayer& player);
// The song information record; its second field is the song's length in ms.
int MidiGetSmfInformation(Game_MidiPlayer& player, Win32::GGS4_SMF_INFORMATION* information, int listNumber);
