// libFuzzer target: the sound converter on arbitrary input, from its front end
// (every decoder in turn, or only the WAVE and RF64 parser with
// SOUND_FUZZ_WAVE_ONLY) through reads, seeks, loop areas and the whole-sound decode.
#include "VaFile.h"
#include "VaMemory.h"
#include "VaSoundDecode.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Decoded output read per input, so that claimed lengths cannot make a run slow.
constexpr std::uint32_t ReadBudget = 4u << 20;

#ifdef SOUND_FUZZ_WAVE_ONLY
constexpr int SkipFlags = 0x7F & ~VaVor::SOUND_CONVERTER_SKIP_WAVE;
#else
constexpr int SkipFlags = 0;
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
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
    if (VaVor::OpenSoundConverter(&converter, &stream, SkipFlags, width, alternative) == 0) {
        std::int64_t start = 0, end = 0;
        VaVor::GetSoundConverterLoopArea(&converter, &start, &end);
        const std::int64_t pcmSize = VaVor::GetSoundConverterPcmSize(&converter);
        std::vector<unsigned char> block(65536);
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
            if (VaVor::DecodeSoundConverterToMemory(&converter, &format, &whole, &bytes) == 0) VaVor::MemFree(whole);
        }
        VaVor::CloseSoundConverter(&converter);
    }
    VaVor::MemoryStreamClose(memory);
    return 0;
}
