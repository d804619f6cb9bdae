// zolk-sound: plays a sound file through the library's sound converter into a
// WAVE file, so that what the player decodes can be heard and compared.
//
//   zolk-sound decode IN OUT.wav
//
// Prints the decoder, the output format and the loop area stored in the file.
#include "VaFile.h"
#include "VaLog.h"
#include "VaSoundDecode.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

using namespace VaVor;

namespace {

int Usage() {
    std::fprintf(stderr, "usage:\n  zolk-sound decode IN OUT.wav\n");
    return 2;
}

void Put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
void Put32(std::vector<unsigned char>& out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

const char* KindName(int kind) {
    static const char* const names[] = {"WAVE", "Ogg Vorbis",     "Opus",
                                        "ACM",  "DirectShow MP3", "Media Foundation"};
    return kind >= 0 && kind < 6 ? names[kind] : "?";
}

int Decode(const char* inPath, const char* outPath) {
    std::ifstream in(inPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", inPath);
        return 1;
    }
    std::vector<unsigned char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() > 0xFFFFFFFFu) {
        std::fprintf(stderr, "%s is too large\n", inPath);
        return 1;
    }
    FillAccessTables();
    StartSoundConverterPlatform();
    MEMORY_STREAM* memory = CreateMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
    DATA_STREAM stream{*GetMemoryAccessTable(), memory};
    SOUND_CONVERTER converter;
    std::memset(&converter, 0, sizeof converter);
    if (memory == nullptr || OpenSoundConverter(&converter, &stream, 0, 2, 0) != 0) {
        std::fprintf(stderr, "%s: no decoder accepts this file\n", inPath);
        MemoryStreamClose(memory);
        return 1;
    }
    Win32::WAVEFORMATEX format{};
    GetSoundConverterFormat(&converter, &format);
    std::vector<unsigned char> pcm;
    std::vector<unsigned char> block(1 << 16);
    for (;;) {
        const std::uint32_t got =
            ReadSoundConverter(&converter, block.data(), static_cast<std::uint32_t>(block.size()));
        pcm.insert(pcm.end(), block.begin(), block.begin() + got);
        if (got < block.size() || pcm.size() > 0xFFFFFFFFu - 64 - block.size()) break;
    }
    std::int64_t loopStart = -1, loopEnd = -1;
    GetSoundConverterLoopArea(&converter, &loopStart, &loopEnd);
    std::printf("%s: %s, %u channels, %u Hz, %u bits, %zu bytes", inPath, KindName(converter.Kind),
                format.nChannels, format.nSamplesPerSec, format.wBitsPerSample, pcm.size());
    if (loopStart >= 0)
        std::printf(", loop %lld to %lld", static_cast<long long>(loopStart),
                    static_cast<long long>(loopEnd));
    std::printf("\n");
    CloseSoundConverter(&converter);
    MemoryStreamClose(memory);

    std::vector<unsigned char> out;
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    Put32(out, static_cast<unsigned>(36 + pcm.size()));
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put32(out, 16);
    Put16(out, format.wFormatTag);
    Put16(out, format.nChannels);
    Put32(out, format.nSamplesPerSec);
    Put32(out, format.nAvgBytesPerSec);
    Put16(out, format.nBlockAlign);
    Put16(out, format.wBitsPerSample);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    Put32(out, static_cast<unsigned>(pcm.size()));
    out.insert(out.end(), pcm.begin(), pcm.end());
    if (pcm.size() & 1) out.push_back(0);
    std::ofstream dest(outPath, std::ios::binary);
    dest.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    if (!dest) {
        std::fprintf(stderr, "cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A tool keeps no log: the library's "Log.txt" would go to the current folder, perhaps a game
    // folder whose player's log it would replace.
    VaVor::LogSetEnabled(0);
    if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return Decode(argv[2], argv[3]);
    return Usage();
}
