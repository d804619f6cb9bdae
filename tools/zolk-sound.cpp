// zolk-sound: plays a sound file through the library's sound converter into a
// WAVE file, so that what the player decodes can be heard and compared (sound/SoundToWave.h).
//
//   zolk-sound decode [--max-input BYTES] IN OUT.wav
//
// Prints the decoder, the output format and the loop area stored in the file (on the error output
// when OUT.wav is the standard output). The input is read into memory, at most BYTES of it (1 GiB
// unless given; an input that holds more is refused). A sound longer than a WAVE file holds is
// refused, and so is a file from which not one whole sample can be decoded.
#include "ToolUsage.h"
#include "VaLog.h"
#include "files/NewFile.h"
#include "sound/SoundToWave.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

// The converter reads from a memory stream of at most 4 GiB - 1 bytes.
constexpr std::uint64_t MaxInputLimit = 0xFFFFFFFFu;
constexpr std::uint64_t DefaultInputLimit = 1u << 30;

constexpr char UsageText[] = "usage:\n  zolk-sound decode [--max-input BYTES] IN OUT.wav\n";

int Usage() {
    return ToolUsage::Refuse(UsageText);
}

int Decode(const char* inPath, const char* outPath, std::uint64_t maxInput) {
    const SoundTool::DECODE_RESULT result = SoundTool::DecodeToWave({inPath, outPath, maxInput});
    if (!result.Failure.empty()) {
        std::fprintf(stderr, "zolk-sound: %s\n", result.Failure.c_str());
        return 1;
    }
    // The report goes to the error output when the sound itself went to the standard output.
    FILE* report = ToolFiles::OwnDescriptorNamed(outPath) == STDOUT_FILENO ? stderr : stdout;
    std::fprintf(report, "%s\n", result.Report.c_str());
    return ToolFiles::FlushStandardOutput("zolk-sound", "the report") ? 0 : 1;
}

int Run(int argc, char** argv) {
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("zolk-sound", UsageText);
    if (argc < 2 || std::strcmp(argv[1], "decode") != 0) return Usage();
    std::uint64_t maxInput = DefaultInputLimit;
    std::vector<const char*> paths;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--max-input") == 0 && i + 1 < argc) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long value = std::strtoull(argv[++i], &end, 10);
            if (errno != 0 || *end != 0 || argv[i][0] == '-' || value == 0 || value > MaxInputLimit) {
                std::fprintf(stderr, "zolk-sound: --max-input takes 1 to %llu bytes\n",
                             static_cast<unsigned long long>(MaxInputLimit));
                return Usage();
            }
            maxInput = value;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            return Usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    if (paths.size() != 2) return Usage();
    return Decode(paths[0], paths[1], maxInput);
}

} // namespace

int main(int argc, char** argv) {
    // A tool keeps no log: the library's "Log.txt" would go to the current folder, perhaps a game
    // folder whose player's log it would replace.
    VaVor::LogSetEnabled(0);
    try {
        return Run(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "zolk-sound: %s\n", failure.what());
        return 1;
    }
}
