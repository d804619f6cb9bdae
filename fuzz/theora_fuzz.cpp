// libFuzzer target: the Theora movie front end on arbitrary input (Ogg pages, the Theora headers,
// the scan that builds the frame tables), then, for a stream that opens, the frame at the start,
// after steps and after a seek, and the close. The decoding thread's passes run on the calling
// thread (what the thread does between two of its waits), so that no input starts a thread.
// Frames of more than a megapixel are opened and closed but not decoded: decoding them is the
// same work on more pixels, and would take most of the run.
#include "VaFile.h"
#include "VaImage.h"
#include "VaOggTheora.h"

#include <cstdint>

namespace {

using VaVor::THEORA_DECODER;

constexpr std::int64_t DecodedPixelLimit = 1 << 20;

bool HoldsCurrentFrame(const THEORA_DECODER* d) {
    for (int i = 0; i < d->StockSize; ++i)
        if (d->Stock[i].Valid && d->Stock[i].Frame == d->CurrentDataFrame) return true;
    return false;
}

// Passes of the decoding thread until it would wait (the stock is full or the data has ended), or
// with fill false until the stock holds the current frame; then the current frame's image.
void DecodeAndShow(THEORA_DECODER* d, bool fill) {
    const int passLimit = 4 * d->StockSize + 8;
    for (int pass = 0; pass < passLimit; ++pass) {
        if (VaVor::RunTheoraDecodeStep(d) == VaVor::THEORA_STEP_WAIT) break;
        if (!fill && !d->SeekPending && HoldsCurrentFrame(d)) break;
    }
    if (!d->SeekPending && (HoldsCurrentFrame(d) || d->EndOfData)) VaVor::GetTheoraFrameImage(d);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = [] {
        VaVor::FillAccessTables();
        VaVor::StartBaseImageModule();
        return true;
    }();
    (void)started;

    VaVor::MEMORY_STREAM* memory = VaVor::CreateMemoryStream(data, static_cast<std::uint32_t>(size));
    if (memory == nullptr) return 0;
    THEORA_DECODER* decoder = VaVor::PrepareTheoraDecoder(VaVor::GetMemoryAccessTable(), memory, 4, 1, 0);
    if (decoder != nullptr) {
        VaVor::THEORA_MOVIE_INFO info;
        VaVor::GetTheoraInfo(decoder, &info);
        if (static_cast<std::int64_t>(decoder->Info.frame_width) * decoder->Info.frame_height > DecodedPixelLimit) {
            VaVor::CloseTheoraDecoder(decoder);
            VaVor::MemoryStreamClose(memory);
            return 0;
        }
        // The rest of the open: the seek to frame 0 and decoding from there.
        VaVor::PostTheoraSeek(decoder, 0);
        decoder->DecodingEnabled = 1;
        DecodeAndShow(decoder, true);
        VaVor::AdvanceTheoraFrames(decoder, 1);
        DecodeAndShow(decoder, false);
        VaVor::AdvanceTheoraFrames(decoder, info.FrameCount / 2 + 1);
        DecodeAndShow(decoder, false);
        VaVor::PostTheoraSeek(decoder, info.FrameCount / 3);
        DecodeAndShow(decoder, false);
        VaVor::CloseTheoraDecoder(decoder);
    }
    VaVor::MemoryStreamClose(memory);
    return 0;
}
