#pragma once

// The sounds the world starts: a map's music and background sound when the player arrives, a
// move route's sound effect. Declared here beside their callers; the sound manager plays them
// (defined in presentation/SoundManager.cpp, see Game_SoundManager::PlayById and PlayFile).

#include <cstdint>
#include <string>

// Plays row id of the kind (0 BGM, 1 BGS, 2 SE; -1 stops) with a fade or delay in frames.
void PlayWorldSoundById(std::int32_t kind, std::int32_t id, std::int32_t fade, std::int32_t startMs,
                        std::int32_t seTag);
// Registers and plays a sound file as the sound command's file source does; the row id, or -10
// when handled without a play.
std::int32_t PlayWorldSoundFile(std::int32_t kind, std::int32_t fade, std::int32_t loopPointOrKeyShift,
                                std::int32_t volume, std::int32_t tempo, std::int32_t startMs,
                                const std::string& text);
