// Fuzz target: the image decoder chain as the graphics core calls it, with its load options and
// the alpha side image. The first byte chooses the options (premultiplied alpha, expansion, the
// transparent colour, mirrored rows, a DIB in place of an image, header only) and where the alpha
// image comes from (the side file "<name>_a<ext>" or a memory image); bytes 1 to 3 are the
// transparent colour and bytes 4 and 5 the length of the image, which the alpha image follows.
// Files are served from memory through the library's stream table. Every decoder of the chain
// tries each input in turn; a decoded image's first and last pixel byte are read. Pictures of more
// than two megapixels (a few bytes of run-length coding can declare one) are read header-only:
// decoding and converting them is the same work on more pixels, seconds per input under the
// sanitizers.
#include "image_fuzz_support.h"
#include "memory_files_fuzz_support.h"

#include "VaImageDecode.h"
#include "VaMemory.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr std::int64_t MaxDecodedPixels = std::int64_t{1} << 21;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzMemoryFiles::InstallOnce();
    if (size < 6) return 0;
    const std::uint8_t options = data[0];
    const std::size_t imageSize = std::min<std::size_t>(data[4] | (data[5] << 8), size - 6);
    const std::uint8_t* image = data + 6;
    const std::uint8_t* alpha = image + imageSize;
    const std::size_t alphaSize = size - 6 - imageSize;
    const bool alphaFromMemory = (options & 16) != 0;
    const int mirror = (options & 8) != 0 ? 1 : 0;

    VaVor::IMAGE_LOAD_PARAMS params;
    VaVor::InitImageLoadParams(&params, (options & 64) != 0 ? 1 : 0);
    params.PremultiplyFlag = options & 1;
    params.ExpandFlag = (options >> 1) & 1;
    params.UseTransparentColorFlag = (options >> 2) & 1;
    params.TransparentColor = static_cast<std::uint32_t>(data[1] << 16 | data[2] << 8 | data[3]);

    FuzzMemoryFiles::Clear();
    FuzzMemoryFiles::Put(u"Picture.png", image, imageSize);
    FuzzMemoryFiles::Put(u"Picture_a.png", alpha, alphaSize);
    const char16_t* path = u"Data\\Picture\\Picture.png";
    {
        VaVor::IMAGE_LOAD_PARAMS header = params;
        header.HeaderOnly = 1;
        VaVor::BASEIMAGE measured{}, side{};
        const int result = VaVor::LoadImageWithAlphaImage(
            &header, path, image, static_cast<int>(imageSize), alphaFromMemory ? 1 : 0, alpha,
            static_cast<int>(alphaSize), alphaFromMemory ? 1 : 0, &measured, &side, mirror, 0);
        const bool large = result >= 0 && std::int64_t{measured.Width} * measured.Height > MaxDecodedPixels;
        if (result >= 0) VaVor::FreeBaseImage(&measured);
        if (result == 0) VaVor::FreeBaseImage(&side);
        if (large) {
            if ((options & 32) != 0) return 0;
            params.HeaderOnly = 1;
        }
    }
    if ((options & 32) != 0) {
        // The image as a DIB: a header and top-down pixels.
        void* header = nullptr;
        void* pixels = nullptr;
        if (VaVor::DecodeImageToBaseImageOrDib(&params, alphaFromMemory ? nullptr : path, image,
                                               static_cast<int>(imageSize), alphaFromMemory ? 1 : 0, 1,
                                               mirror, 0, nullptr, &header, &pixels) == 0) {
            VaVor::MemFree(header);
            VaVor::MemFree(pixels);
        }
        return 0;
    }
    VaVor::BASEIMAGE decoded{}, side{};
    const int result = VaVor::LoadImageWithAlphaImage(
        &params, path, image, static_cast<int>(imageSize), alphaFromMemory ? 1 : 0, alpha,
        static_cast<int>(alphaSize), alphaFromMemory ? 1 : 0, &decoded, &side, mirror, (options >> 7) & 1);
    if (result >= 0) {
        if (params.HeaderOnly == 0) TouchImagePixels(decoded);
        VaVor::FreeBaseImage(&decoded);
    }
    if (result == 0) {
        if (params.HeaderOnly == 0) TouchImagePixels(side);
        VaVor::FreeBaseImage(&side);
    }
    return 0;
}
