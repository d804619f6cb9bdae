#pragma once

// The audio device's capture file (ZOLK_AUDIO_CAPTURE: 16-bit stereo WAVE at 44,100 Hz) read back.

#include "tests/TestSupport/FileContents.h"

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace CaptureFile {

// One side (0 left, 1 right) of a capture file's frames.
inline std::vector<int> Side(const std::filesystem::path& path, int side) {
    const std::string bytes = TestSupport::ReadText(path);
    std::vector<int> samples;
    for (std::size_t at = 44; at + 4 <= bytes.size(); at += 4) {
        std::int16_t value = 0;
        std::memcpy(&value, bytes.data() + at + 2 * side, 2);
        samples.push_back(value);
    }
    return samples;
}

} // namespace CaptureFile
