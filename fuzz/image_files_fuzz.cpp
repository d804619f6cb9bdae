// libFuzzer target for one image decoder (BMP, TGA, DDS, "BGRA", "DBIM", PNG by
// our own reader or by libpng, JPEG, TIFF), chosen at build time by IMAGE_FUZZ_DECODER. Each input is decoded
// whole and in header-only mode; a decoded image's last pixel byte by the image
// model is read, so a short buffer shows up under ASan.
#include "VaImageFiles.h"
#include "image_fuzz_support.h"

#include <cstddef>
#include <cstdint>

namespace {

int Decode(const std::uint8_t* data, std::size_t size, VaVor::BASEIMAGE* image, int headerOnly) {
    VaVor::MEMORY_STREAM* memory = VaVor::CreateMemoryStream(data, static_cast<std::uint32_t>(size));
    if (memory == nullptr) return -1;
    VaVor::DATA_STREAM stream{{VaVor::MemoryStreamTell, VaVor::MemoryStreamSeek, VaVor::MemoryStreamRead,
                               VaVor::MemoryStreamEof, VaVor::MemoryStreamIdleCheck,
                               VaVor::MemoryStreamClose},
                              memory};
    *image = VaVor::BASEIMAGE{};
    const int result = VaVor::IMAGE_FUZZ_DECODER(&stream, image, headerOnly);
    VaVor::MemoryStreamClose(memory);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VaVor::BASEIMAGE image{};
    if (Decode(data, size, &image, 0) == 0) {
        TouchImagePixels(image);
        VaVor::FreeBaseImage(&image);
    }
    VaVor::BASEIMAGE header{};
    Decode(data, size, &header, 1);
    VaVor::FreeBaseImage(&header);
    return 0;
}
