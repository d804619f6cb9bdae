#pragma once

// Input replay: the eight replayable inputs (four directions, decide, cancel, sub,
// trigger) recorded frame by frame as run-length entries, and played back in place
// of the devices. A recording begins with the engine random seed, so a played-back
// run reproduces the recorded one.

#include <cstdint>
#include <vector>

class SaveDataStream;

// Entry codes: 1..240 a run of that many frames with the value as input mask (playback also
// accepts 241..249); 250 the seed at the start; 251 a seed check.
using ReplayEntryCode = std::uint8_t;
inline constexpr ReplayEntryCode ReplayRunMax = 240;
inline constexpr ReplayEntryCode ReplayRunPlayableMax = 249;
inline constexpr ReplayEntryCode ReplaySeedEntry = 250;
inline constexpr ReplayEntryCode ReplaySeedCheck = 251;

// Input mask bits.
inline constexpr std::uint8_t ReplayMaskUp = 0x01;
inline constexpr std::uint8_t ReplayMaskDown = 0x02;
inline constexpr std::uint8_t ReplayMaskLeft = 0x04;
inline constexpr std::uint8_t ReplayMaskRight = 0x08;
inline constexpr std::uint8_t ReplayMaskDecide = 0x10;
inline constexpr std::uint8_t ReplayMaskCancel = 0x20;
inline constexpr std::uint8_t ReplayMaskSub = 0x40;
inline constexpr std::uint8_t ReplayMaskTrigger = 0x80;

struct Game_ReplayRecorder {
    std::uint8_t CurrentMask = 0; // mask of the run being recorded
    std::int32_t CurrentRun = 0;  // frames of that run not stored yet
    std::vector<ReplayEntryCode> EntryCodes;
    std::vector<std::int32_t> EntryValues; // one per code
    std::int32_t ReadPosition = 0;         // entry being played
    std::int32_t PlayedFrames = 0;
};

extern Game_ReplayRecorder g_ReplayRecorder;
// 1 while a replay is played back.
extern std::uint8_t g_ReplayPlayback;
// Set when the playback reached its end or was stopped.
extern std::uint8_t g_ReplayEnded;

// An empty recorder holding one seed entry with the current engine seed.
void InitReplayRecorder(Game_ReplayRecorder& recorder);
// Stores the run in progress, then the entry (250, seed).
void AddReplaySeedEntry(Game_ReplayRecorder& recorder, std::int32_t seed);
// Stores the run in progress as an entry; run and mask := 0.
void FlushReplayRun(Game_ReplayRecorder& recorder);
// Records one frame's inputs into g_ReplayRecorder.
void RecordReplayFrame(int up, int down, int left, int right, int decide, int cancel, int sub, int trigger);
// Plays one frame from g_ReplayRecorder into the eight flags (any may be null).
void PlayReplayFrame(std::uint8_t* up, std::uint8_t* down, std::uint8_t* left, std::uint8_t* right,
                     std::uint8_t* decide, std::uint8_t* cancel, std::uint8_t* sub, std::uint8_t* trigger);
// The replay section of a save body, in the stream's current pass (g_SaveDataStream when not
// given): the writer writes "no replay" (one byte 0) and answers true.
bool WriteReplayBlock();
bool WriteReplayBlock(SaveDataStream& stream);
// Reads a replay section into the recorder; false when the data ends early or the count
// cannot fit in what remains (the stream's read-past-end flag is then set and the recorder
// is left unchanged). A present byte other than 1 reads as no replay (true, unchanged).
bool ReadReplayBlock(Game_ReplayRecorder& recorder);
bool ReadReplayBlock(SaveDataStream& stream, Game_ReplayRecorder& recorder);
// Releases the recorder's entries.
void DestroyReplayRecorder(Game_ReplayRecorder& recorder);
