// zolk-sound: plays a sound file through the library's sound converter into a
// WAVE file, so that what the player decodes can be heard and compared.
//
//   zolk-sound decode [--max-input BYTES] IN OUT.wav
//
// Prints the decoder, the output format and the loop area stored in the file (on the error output
// when OUT.wav is the standard output). The input is read into memory, at most BYTES of it (1 GiB
// unless given; an input that holds more is refused). OUT.wav is written as tools/files writes an
// output: a new file in the place of what stands under its name, or into a character device or the
// process's own output as a stream. A sound longer than a WAVE file holds is refused, and so is a
// file from which not one whole sample can be decoded.
#include "VaFile.h"
#include "VaLog.h"
#include "VaSoundDecode.h"
#include "files/InputFile.h"
#include "files/NewFile.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// The converter reads from a memory stream of at most 4 GiB - 1 bytes.
constexpr std::uint64_t MaxInputLimit = 0xFFFFFFFFu;
constexpr std::uint64_t DefaultInputLimit = 1u << 30;

int Usage() {
    std::fprintf(stderr, "usage:\n  zolk-sound decode [--max-input BYTES] IN OUT.wav\n");
    return 2;
}

void Put16(unsigned char* out, unsigned v) {
    out[0] = static_cast<unsigned char>(v);
    out[1] = static_cast<unsigned char>(v >> 8);
}
void Put32(unsigned char* out, unsigned v) {
    Put16(out, v & 0xFFFF);
    Put16(out + 2, v >> 16);
}

const char* KindName(int kind) {
    static const char* const names[] = {"WAVE", "Ogg Vorbis",     "Opus",
                                        "ACM",  "DirectShow MP3", "Media Foundation"};
    return kind >= 0 && kind < 6 ? names[kind] : "?";
}

// The 44 bytes of a WAVE file's header for pcmBytes of sound in format.
std::array<unsigned char, 44> WaveHeader(const Win32::WAVEFORMATEX& format, std::uint32_t pcmBytes) {
    std::array<unsigned char, 44> out{};
    std::memcpy(out.data(), "RIFF", 4);
    Put32(out.data() + 4, 36 + pcmBytes);
    std::memcpy(out.data() + 8, "WAVEfmt ", 8);
    Put32(out.data() + 16, 16);
    Put16(out.data() + 20, format.wFormatTag);
    Put16(out.data() + 22, format.nChannels);
    Put32(out.data() + 24, format.nSamplesPerSec);
    Put32(out.data() + 28, format.nAvgBytesPerSec);
    Put16(out.data() + 32, format.nBlockAlign);
    Put16(out.data() + 34, format.wBitsPerSample);
    std::memcpy(out.data() + 36, "data", 4);
    Put32(out.data() + 40, pcmBytes);
    return out;
}

// The most bytes of sound a WAVE file holds: its RIFF size (36 bytes of header, the sound and a pad
// byte) is 32 bits.
constexpr std::uint64_t MaxWavePcmBytes = 0xFFFFFFFFu - 36 - 1;

// The most bytes of sound written: the format's limit, or a lower one the test hook
// ZOLK_SOUND_WAVE_LIMIT gives (so that a test needs no sound of 4 GiB).
std::uint64_t WavePcmLimit() {
    const char* text = std::getenv("ZOLK_SOUND_WAVE_LIMIT");
    if (text == nullptr || *text == 0) return MaxWavePcmBytes;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    return *end == 0 && value < MaxWavePcmBytes ? value : MaxWavePcmBytes;
}

// The sound being written: its converter, reopened from the start of its input when the sound is
// read twice, and whether it held more than a WAVE file can, or not one whole sample.
struct SOUND_SOURCE {
    SOUND_CONVERTER* Converter;
    MEMORY_STREAM* Memory;
    DATA_STREAM* Stream;
    std::uint64_t Limit;
    bool TooLong = false;
    bool Empty = false;

    bool Reopen() {
        CloseSoundConverter(Converter);
        std::memset(Converter, 0, sizeof *Converter);
        MemoryStreamSeek(Memory, 0, SEEK_SET);
        return OpenSoundConverter(Converter, Stream, 0, 2, 0) == 0;
    }
};

// Reads the converter's sound to its end, handing each block to put (false with errno set stops):
// the bytes of sound, or false when put failed, the sound holds more than the source's limit
// (TooLong, errno EFBIG) or not one whole sample (Empty, errno ENODATA).
template <class Put> bool ReadSound(SOUND_SOURCE* source, std::uint64_t* pcmBytes, Put put) {
    std::vector<unsigned char> block(1 << 16);
    std::uint64_t pcm = 0;
    for (;;) {
        const std::uint32_t got =
            ReadSoundConverter(source->Converter, block.data(), static_cast<std::uint32_t>(block.size()));
        if (got > source->Limit - pcm) {
            source->TooLong = true;
            errno = EFBIG;
            return false;
        }
        if (!put(block.data(), got)) return false;
        pcm += got;
        if (got < block.size()) break;
    }
    if (pcm < std::max<std::uint64_t>(source->Converter->OutputFormat.nBlockAlign, 1)) {
        source->Empty = true;
        errno = ENODATA;
        return false;
    }
    *pcmBytes = pcm;
    return true;
}

// Writes the converter's whole output as a WAVE file into the open output: the header, the sound
// as it is decoded, and the header again with its sizes where the output can be written again at
// its start (a file). A stream that cannot (a pipe, a terminal) has the sound read twice, once to
// learn its size for the header. False with errno set when a write fails or the sound is longer
// than a WAVE file holds (the source's TooLong).
bool WriteWave(int out, SOUND_SOURCE* source, const Win32::WAVEFORMATEX& format, std::uint64_t* pcmBytes) {
    const off_t start = ::lseek(out, 0, SEEK_CUR);
    const bool rewritable = start >= 0 && (::fcntl(out, F_GETFL) & O_APPEND) == 0;
    std::uint64_t declared = 0;
    if (!rewritable) {
        if (!ReadSound(source, &declared, [](const void*, std::uint32_t) { return true; })) return false;
        if (!source->Reopen()) {
            errno = EIO;
            return false;
        }
    }
    std::array<unsigned char, 44> header = WaveHeader(format, static_cast<std::uint32_t>(declared));
    if (!Win32::WriteAllBytes(out, header.data(), header.size())) return false;
    std::uint64_t pcm = 0;
    if (!ReadSound(source, &pcm, [out](const void* bytes, std::uint32_t size) {
            return Win32::WriteAllBytes(out, bytes, size);
        }))
        return false;
    if ((pcm & 1) != 0 && !Win32::WriteAllBytes(out, "", 1)) return false;
    if (rewritable) {
        header = WaveHeader(format, static_cast<std::uint32_t>(pcm));
        const ssize_t put = ::pwrite(out, header.data(), header.size(), start);
        if (put != static_cast<ssize_t>(header.size())) {
            if (put >= 0) errno = EIO;
            return false;
        }
    } else if (pcm != declared) {
        // The second reading gave another sound than the first: the header would not tell its size.
        errno = EIO;
        return false;
    }
    *pcmBytes = pcm;
    return true;
}

int Decode(const char* inPath, const char* outPath, std::uint64_t maxInput) {
    std::vector<std::uint8_t> file;
    std::string failure;
    ToolFiles::InputFile input;
    if (!input.Open(inPath, &failure) ||
        !input.ReadAll(static_cast<std::size_t>(maxInput), &file, &failure)) {
        std::fprintf(stderr, "zolk-sound: cannot read %s: %s\n", inPath, failure.c_str());
        return 1;
    }
    FillAccessTables();
    StartSoundConverterPlatform();
    MEMORY_STREAM* memory = CreateMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
    DATA_STREAM stream{*GetMemoryAccessTable(), memory};
    SOUND_CONVERTER converter;
    std::memset(&converter, 0, sizeof converter);
    if (memory == nullptr || OpenSoundConverter(&converter, &stream, 0, 2, 0) != 0) {
        std::fprintf(stderr, "zolk-sound: %s: no decoder accepts this file\n", inPath);
        MemoryStreamClose(memory);
        return 1;
    }
    Win32::WAVEFORMATEX format{};
    GetSoundConverterFormat(&converter, &format);
    SOUND_SOURCE source{&converter, memory, &stream, WavePcmLimit()};
    std::uint64_t pcmBytes = 0;
    const bool written = ToolFiles::WriteNewFile(
        outPath, [&](int out) { return WriteWave(out, &source, format, &pcmBytes); }, &failure);
    std::int64_t loopStart = -1, loopEnd = -1;
    GetSoundConverterLoopArea(&converter, &loopStart, &loopEnd);
    CloseSoundConverter(&converter);
    MemoryStreamClose(memory);
    if (source.Empty) {
        std::fprintf(stderr, "zolk-sound: %s: the file holds no sound that can be decoded\n", inPath);
        return 1;
    }
    if (source.TooLong) {
        std::fprintf(
            stderr,
            "zolk-sound: cannot write %s: the sound holds more than %llu bytes, the most a WAVE file "
            "holds\n",
            outPath, static_cast<unsigned long long>(source.Limit));
        return 1;
    }
    if (!written) {
        std::fprintf(stderr, "zolk-sound: cannot write %s: %s\n", outPath, failure.c_str());
        return 1;
    }
    // The report goes to the error output when the sound itself went to the standard output.
    FILE* report = ToolFiles::OwnDescriptorNamed(outPath) == STDOUT_FILENO ? stderr : stdout;
    std::fprintf(report, "%s: %s, %u channels, %u Hz, %u bits, %llu bytes", inPath, KindName(converter.Kind),
                 format.nChannels, format.nSamplesPerSec, format.wBitsPerSample,
                 static_cast<unsigned long long>(pcmBytes));
    if (loopStart >= 0)
        std::fprintf(report, ", loop %lld to %lld", static_cast<long long>(loopStart),
                     static_cast<long long>(loopEnd));
    std::fprintf(report, "\n");
    return ToolFiles::FlushStandardOutput("zolk-sound", "the report") ? 0 : 1;
}

int Run(int argc, char** argv) {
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
