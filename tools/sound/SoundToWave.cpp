#include "sound/SoundToWave.h"

#include "VaFile.h"
#include "VaSoundDecode.h"
#include "files/InputFile.h"
#include "files/NewFile.h"
#include "platform/audio/OutputFormats.h"
#include "platform/win32/Win32FileGuard.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace SoundTool {

namespace {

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

// The sound being written: its converter over the input held in memory, reopened from the start
// when the sound is read twice, and whether it held more than the limit, or not one whole sample.
struct SOUND_SOURCE {
    SOUND_CONVERTER Converter{};
    MEMORY_STREAM* Memory = nullptr;
    DATA_STREAM Stream{};
    std::uint64_t Limit = 0;
    bool TooLong = false;
    bool Empty = false;
    bool Opened = false;

    SOUND_SOURCE() { std::memset(&Converter, 0, sizeof Converter); }
    SOUND_SOURCE(const SOUND_SOURCE&) = delete;
    SOUND_SOURCE& operator=(const SOUND_SOURCE&) = delete;
    ~SOUND_SOURCE() {
        if (Opened) CloseSoundConverter(&Converter);
        MemoryStreamClose(Memory);
    }

    // Opens the converter over the bytes (held by the caller while the source lives): false when
    // no decoder accepts them.
    bool Start(std::vector<std::uint8_t>& bytes) {
        Memory = CreateMemoryStream(bytes.data(), static_cast<std::uint32_t>(bytes.size()));
        Stream = {*GetMemoryAccessTable(), Memory};
        Opened = Memory != nullptr && OpenSoundConverter(&Converter, &Stream, 0, 2, 0) == 0;
        return Opened;
    }

    bool Reopen() {
        CloseSoundConverter(&Converter);
        std::memset(&Converter, 0, sizeof Converter);
        MemoryStreamSeek(Memory, 0, SEEK_SET);
        Opened = OpenSoundConverter(&Converter, &Stream, 0, 2, 0) == 0;
        return Opened;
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
            ReadSoundConverter(&source->Converter, block.data(), static_cast<std::uint32_t>(block.size()));
        if (got > source->Limit - pcm) {
            source->TooLong = true;
            errno = EFBIG;
            return false;
        }
        if (!put(block.data(), got)) return false;
        pcm += got;
        if (got < block.size()) break;
    }
    if (pcm < std::max<std::uint64_t>(source->Converter.OutputFormat.nBlockAlign, 1)) {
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
// than the limit (the source's TooLong), with errno 0 when the second reading gave another sound.
bool WriteWave(int out, SOUND_SOURCE* source, const Win32::WAVEFORMATEX& format, std::uint64_t* pcmBytes) {
    const off_t start = ::lseek(out, 0, SEEK_CUR);
    const bool rewritable = start >= 0 && (::fcntl(out, F_GETFL) & O_APPEND) == 0;
    std::uint64_t declared = 0;
    if (!rewritable) {
        if (!ReadSound(source, &declared, [](const void*, std::uint32_t) { return true; })) return false;
        if (!source->Reopen()) {
            errno = 0;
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
        errno = 0;
        return false;
    }
    *pcmBytes = pcm;
    return true;
}

// The decoder and the format it hands out.
std::string DecodedFormat(const SOUND_CONVERTER& converter, const Win32::WAVEFORMATEX& format) {
    return std::string(KindName(converter.Kind)) + ", " + std::to_string(format.nChannels) + " channels, " +
           std::to_string(format.nSamplesPerSec) + " Hz, " + std::to_string(format.wBitsPerSample) + " bits";
}

std::string Report(const DECODE_REQUEST& request, SOUND_SOURCE& source, const Win32::WAVEFORMATEX& format,
                   std::uint64_t pcmBytes) {
    std::int64_t loopStart = -1, loopEnd = -1;
    GetSoundConverterLoopArea(&source.Converter, &loopStart, &loopEnd);
    std::string report = request.Input + ": " + DecodedFormat(source.Converter, format) + ", " +
                         std::to_string(pcmBytes) + " bytes";
    if (loopStart >= 0) report += ", loop " + std::to_string(loopStart) + " to " + std::to_string(loopEnd);
    return report;
}

} // namespace

DECODE_RESULT DecodeToWave(const DECODE_REQUEST& request) {
    DECODE_RESULT result;
    std::vector<std::uint8_t> file;
    std::string failure;
    ToolFiles::InputFile input;
    if (!input.Open(request.Input, &failure) ||
        !input.ReadAll(static_cast<std::size_t>(request.MaxInputBytes), &file, &failure)) {
        result.Failure = "cannot read " + request.Input + ": " + failure;
        return result;
    }
    FillAccessTables();
    StartSoundConverterPlatform();
    SOUND_SOURCE source;
    source.Limit = request.MaxPcmBytes;
    if (!source.Start(file)) {
        result.Failure = request.Input + ": no decoder accepts this file";
        return result;
    }
    Win32::WAVEFORMATEX format{};
    GetSoundConverterFormat(&source.Converter, &format);
    if (const char* refusal = Audio::PlayerFormatRefusal(format)) {
        result.Failure = request.Input + ": the player does not play this sound's format (" +
                         DecodedFormat(source.Converter, format) + "): " + refusal;
        return result;
    }
    std::uint64_t pcmBytes = 0;
    const bool written = ToolFiles::WriteNewFile(
        request.Output, [&](int out) { return WriteWave(out, &source, format, &pcmBytes); }, &failure);
    if (source.Empty)
        result.Failure = request.Input + ": the file holds no sound that can be decoded";
    else if (source.TooLong)
        result.Failure = "cannot write " + request.Output + ": the sound holds more than " +
                         std::to_string(source.Limit) + " bytes, the most a WAVE file holds";
    else if (!written)
        result.Failure = "cannot write " + request.Output + ": " + failure;
    else
        result.Report = Report(request, source, format, pcmBytes);
    return result;
}

} // namespace SoundTool
