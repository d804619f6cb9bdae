#pragma once

// A sound file played through the library's sound converter into a WAVE file (zolk-sound decode),
// so that what the player decodes can be heard and compared. The input is read into memory, at most
// a limit of it; the output is written as tools/files writes an output: a new file in the place of
// what stands under its name, or into a character device or the process's own output as a stream.

#include <cstdint>
#include <string>

namespace SoundTool {

// The most bytes of sound a WAVE file holds: its RIFF size (36 bytes of header, the sound and a pad
// byte) is 32 bits.
inline constexpr std::uint64_t MaxWavePcmBytes = 0xFFFFFFFFu - 36 - 1;

struct DECODE_REQUEST {
    std::string Input;
    std::string Output;
    std::uint64_t MaxInputBytes;
    // A longer sound is refused; tests lower it, so that they need no sound of 4 GiB.
    std::uint64_t MaxPcmBytes = MaxWavePcmBytes;
};

struct DECODE_RESULT {
    std::string Failure; // "" when the WAVE file was written, else why not ("cannot read IN: why", …)
    std::string Report;  // the decoder, the output format and the loop area
};

DECODE_RESULT DecodeToWave(const DECODE_REQUEST& request);

} // namespace SoundTool
