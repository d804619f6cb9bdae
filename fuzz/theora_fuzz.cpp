// libFuzzer target: the Theora movie front end on arbitrary input (Ogg pages,
// the Theora headers, the scan that builds the frame tables), then, for a
// stream that opens, a few steps, a seek, the frame image and the close.
#include "VaFile.h"
#include "VaImage.h"
#include "VaOggTheora.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        VaVor::FillAccessTables();
        VaVor::StartBaseImageModule();
        return true;
    }();
    (void)started;

    VaVor::MEMORY_STREAM* memory = VaVor::CreateMemoryStream(data, static_cast<std::uint32_t>(size));
    if (memory == nullptr) return 0;
    VaVor::THEORA_DECODER* decoder = VaVor::OpenTheoraDecoder(VaVor::GetMemoryAccessTable(), memory, 4, 1, 0);
    if (decoder != nullptr) {
        VaVor::THEORA_MOVIE_INFO info;
        VaVor::GetTheoraInfo(decoder, &info);
        VaVor::AdvanceTheoraFrames(decoder, 1);
        VaVor::GetTheoraFrameImage(decoder);
        VaVor::AdvanceTheoraFrames(decoder, info.FrameCount / 2 + 1);
        VaVor::GetTheoraFrameImage(decoder);
        VaVor::SeekTheoraToFrame(decoder, info.FrameCount / 3);
        VaVor::GetTheoraFrameImage(decoder);
        VaVor::CloseTheoraDecoder(decoder);
    }
    VaVor::MemoryStreamClose(memory);
    return 0;
}
