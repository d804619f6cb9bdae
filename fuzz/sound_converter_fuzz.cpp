// libFuzzer target: the sound converter on arbitrary input, from its front end through reads,
// seeks, loop areas and the whole-sound decode. Three builds choose the decoders tried:
// - the library's own decoders and the ACM ones (WAVE and RF64, Ogg Vorbis, Opus, compressed
//   WAVE and MP3), all in memory on the calling thread;
// - SOUND_FUZZ_WAVE_ONLY: the WAVE and RF64 parser alone;
// - SOUND_FUZZ_PLATFORM: the DirectShow MP3 decoder or the Media Foundation decoder (bit 2 of
//   the last byte chooses), which read through FFmpeg on threads of their own (the graph's
//   streaming thread, the byte stream's read worker), so that an input costs milliseconds.
// Seeds: fuzz/seeds/sound in the build folder holds one short file of every codec, MP3s whose
// frames change channels or rate mid-stream for either platform decoder, and for the ACM decoders
// an MP3 that starts at a lower rate and an MP3 inside a WAVE file whose frames change rate.
#include "VaFile.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaSoundDecode.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Decoded output read per input, so that claimed lengths cannot make a run slow.
constexpr std::uint32_t ReadBudget = 4u << 20;

// The decoders the build leaves out (SOUND_CONVERTER_SKIP_ flags).
int SkipFlags(const std::uint8_t* data, std::size_t size) {
    constexpr int all = 0x7F;
#if defined(SOUND_FUZZ_WAVE_ONLY)
    (void)data, (void)size;
    return all & ~VaVor::SOUND_CONVERTER_SKIP_WAVE;
#elif defined(SOUND_FUZZ_PLATFORM)
    const bool mediaFoundation = size > 0 && (data[size - 1] & 4);
    return all & ~(mediaFoundation ? VaVor::SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION
                                   : VaVor::SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3);
#else
    (void)data, (void)size, (void)all;
    return VaVor::SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3 | VaVor::SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION;
#endif
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        // The decoders log every failure; the log file stays shut.
        VaVor::LogSetEnabled(0);
        VaVor::FillAccessTables();
        VaVor::StartSoundConverterPlatform();
        return true;
    }();
    (void)started;

    VaVor::MEMORY_STREAM* memory = VaVor::CreateMemoryStream(data, static_cast<std::uint32_t>(size));
    if (memory == nullptr) return 0;
    VaVor::DATA_STREAM stream{*VaVor::GetMemoryAccessTable(), memory};
    VaVor::SOUND_CONVERTER converter;
    std::memset(&converter, 0, sizeof converter);
    // The last input byte picks the Vorbis options.
    const int width = size > 0 && (data[size - 1] & 1) ? 1 : 2;
    const int alternative = size > 0 && (data[size - 1] & 2) ? 1 : 0;
    if (VaVor::OpenSoundConverter(&converter, &stream, SkipFlags(data, size), width, alternative) == 0) {
        std::int64_t start = 0, end = 0;
        VaVor::GetSoundConverterLoopArea(&converter, &start, &end);
        const std::int64_t pcmSize = VaVor::GetSoundConverterPcmSize(&converter);
        // One block for the process: zeroing 64 KiB per input was a tenth of a short input's time.
        static std::vector<unsigned char> block(65536);
        std::uint32_t total = 0;
        while (total < ReadBudget) {
            const std::uint32_t got = VaVor::ReadSoundConverter(&converter, block.data(), 65536);
            total += got;
            if (got < 65536) break;
        }
        VaVor::SetSoundConverterLoopStartHint(&converter, start);
        VaVor::SeekSoundConverter(&converter, end);
        VaVor::ReadSoundConverter(&converter, block.data(), 4096);
        VaVor::SeekSoundConverter(&converter, start);
        VaVor::ReadSoundConverter(&converter, block.data(), 4096);
        VaVor::SeekSoundConverter(&converter, -5);
        if (pcmSize >= 0 && pcmSize <= static_cast<std::int64_t>(ReadBudget)) {
            void* whole = nullptr;
            std::uint64_t bytes = 0;
            Win32::WAVEFORMATEX format{};
            if (VaVor::DecodeSoundConverterToMemory(&converter, &format, &whole, &bytes) == 0)
                VaVor::MemFree(whole);
        }
        VaVor::CloseSoundConverter(&converter);
    }
    VaVor::MemoryStreamClose(memory);
    return 0;
}
