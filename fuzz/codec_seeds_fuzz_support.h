#pragma once

// Seeds of the archive codec targets: with ZOLK_FUZZ_WRITE_SEEDS=<folder> set, a target first
// writes a few texts coded by the library's own encoder into that folder (the build runs each
// target once with -runs=0 to make its seeds).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Texts with runs, repeats and every byte value, so that the seeds hold each kind of token.
inline std::vector<std::string> CodecSeedTexts() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return {"a", "abababababababababababab", "Game.dat CommonEvent.dat Game.dat CommonEvent.dat Map001.mps",
            std::string(300, 'z') + "tail" + std::string(40, 'z'), bytes + bytes};
}

// Writes encode(text) for every seed text as "<folder>/seed-N"; an encoder answers the coded
// size (or -1) for an output buffer of the size it is given.
template <class Encode> void WriteCodecSeeds(Encode encode) {
    const char* folder = std::getenv("ZOLK_FUZZ_WRITE_SEEDS");
    if (folder == nullptr) return;
    int number = 0;
    for (const std::string& text : CodecSeedTexts()) {
        std::vector<std::uint8_t> coded(text.size() * 2 + 1024);
        const std::int64_t size = encode(text.data(), text.size(), coded.data(), coded.size());
        if (size <= 0) continue;
        const std::string path = std::string(folder) + "/seed-" + std::to_string(number++);
        if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
            std::fwrite(coded.data(), 1, static_cast<std::size_t>(size), file);
            std::fclose(file);
        }
    }
}
