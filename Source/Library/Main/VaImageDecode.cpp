// The image decoding front end: the decoder chain, whole-file reads into a
// memory stream, the load options and the conversion into a Windows DIB.
#include "VaImageDecode.h"

#include "VaImagePixel.h"
#include "VaBase.h"
#include "VaMemory.h"
#include "Windows/VaImageWin.h"

#include <cstring>

namespace VaVor {

// Turns an encoded image from a file or a memory block into a BASEIMAGE or a DIB. Both sources end
// up as a memory stream, which is offered to one decoder after another until one returns 0; then
// the load options are applied in a fixed order and the result goes to the caller. The settings
// below are copied into an IMAGE_LOAD_PARAMS first, and a decode takes its extra decoders and
// transparent colour from that copy. The struct must be filled before decoding, because the decode
// calls through the function tables stored in it.
const ImageLoaderProc DefaultImageLoaderList[DefaultImageLoaderCount + 1] = {
    DecodeBmpImage, LoadJpegImage, LoadPngImage,       LoadPngImageWithLibpng, DecodeTgaImage,
    DecodeDdsImage, LoadTiffImage, DecodeRawBgraImage, DecodeDbimImage,        nullptr,
};

const ImageLoaderProc PlatformImageLoaderList[1] = {nullptr};

ImageLoaderProc ExtraImageLoaderList[MaxExtraImageLoaders] = {};
int ExtraImageLoaderCount = 0;
// A value of 1 is not enough by itself: the decode applies the transparent colour only when
// PremultiplyFlag is set and the image has no alpha bits.
int DefaultUseTransparentColorFlag = 1;
std::uint32_t DefaultTransparentColor = 0;

namespace {

// Rewinds the stream, clears the image and offers it to one decoder.
bool TryLoader(ImageLoaderProc loader, DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    // A null entry counts as a refusal, so a gap in a list is skipped.
    if (loader == nullptr) return false;
    // The previous decoder may have stopped anywhere in the stream, so every attempt starts again
    // at byte 0.
    stream->Table.Seek(stream->Data, 0, SeekFromStart);
    // This clears without freeing. Pixels left behind by a refusing decoder would leak here, hence
    // the rule that a decoder frees its own memory before it refuses.
    FillBytes(image, 0, sizeof(BASEIMAGE));
    return loader(stream, image, headerOnly) == 0;
}

bool TryPlatformLoaders(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    // The walk ends at the null and not at a count, so the list must keep its terminator.
    for (const ImageLoaderProc* p = PlatformImageLoaderList; *p != nullptr; ++p)
        if (TryLoader(*p, stream, image, headerOnly)) return true;
    return false;
}

void StoreLe16(std::uint8_t* p, std::uint32_t v) {
    PixelIo::Store16(p, v);
}
void StoreLe32(std::uint8_t* p, std::uint32_t v) {
    PixelIo::Store32(p, v);
}

// Makes every pixel equal to the transparent colour transparent black, after
// bringing the image to A8R8G8B8.
int ApplyTransparentColor(BASEIMAGE* image, std::uint32_t color) {
    // With one known 32-bit layout the loop can compare a whole pixel at once.
    if (ConvertBaseImageToArgb8(image) != 0) return -1;
    if (image->Pixels == nullptr) return 0;
    // The comparison includes alpha, so only opaque pixels can match: colour 0x00FF00FF gives the
    // key 0xFFFF00FF. The 0 written for a match is also its premultiplied form.
    const std::uint32_t key = color | 0xFF000000u;
    for (int y = 0; y < image->Height; ++y) {
        auto* p = static_cast<std::uint8_t*>(image->Pixels) + static_cast<std::ptrdiff_t>(y) * image->Pitch;
        for (int x = 0; x < image->Width; ++x, p += 4)
            if (PixelIo::Load32(p) == key) PixelIo::Store32(p, 0);
    }
    return 0;
}

} // namespace

int InitImageLoaderList(IMAGE_LOAD_PARAMS* params, int headerOnly) {
    // Clamps the count to the array: 12 becomes 10 and -1 becomes 0.
    const int count = ExtraImageLoaderCount < 0                      ? 0
                      : ExtraImageLoaderCount > MaxExtraImageLoaders ? MaxExtraImageLoaders
                                                                     : ExtraImageLoaderCount;
    for (int i = 0; i < MaxExtraImageLoaders; ++i) params->ExtraLoaders[i] = ExtraImageLoaderList[i];
    params->ExtraLoaderCount = count;
    params->HeaderOnly = headerOnly;
    return 0;
}

int InitImageLoadParams(IMAGE_LOAD_PARAMS* params, int headerOnly) {
    InitImageLoaderList(params, headerOnly);
    // The tables are copied by value, so replacing a function in one params struct affects only
    // the loads that use that struct.
    params->StreamFunctions = *GetStreamFunctionTable();
    params->FileAccess = *GetFileAccessTable();
    params->MemoryAccess = *GetMemoryAccessTable();
    // Both options start switched off. A caller sets them after this call, which would otherwise
    // overwrite them.
    params->PremultiplyFlag = 0;
    params->ExpandFlag = 0;
    params->UseTransparentColorFlag = DefaultUseTransparentColorFlag;
    params->TransparentColor = DefaultTransparentColor;
    return 0;
}

int DecodeImageWithLoaders(IMAGE_LOAD_PARAMS* params, DATA_STREAM* stream, BASEIMAGE* image) {
    FillBytes(image, 0, sizeof(BASEIMAGE));
    const int headerOnly = params->HeaderOnly;
    // Extra decoders come first, so they can claim a format before the built-in ones. The second
    // bound protects the array when a caller has set the count by hand.
    for (int i = 0; i < params->ExtraLoaderCount && i < MaxExtraImageLoaders; ++i)
        if (TryLoader(params->ExtraLoaders[i], stream, image, headerOnly)) return 0;
    // PlatformDecodersLast places the platform decoders: 0 before the built-in chain, 1 after it.
    // With any other value they are not tried.
    if (PlatformDecodersLast == 0 && TryPlatformLoaders(stream, image, headerOnly)) return 0;
    // Order matters within the chain: LoadPngImageWithLibpng sees a PNG only after LoadPngImage
    // has refused it.
    for (int i = 0; i < DefaultImageLoaderCount; ++i)
        if (TryLoader(DefaultImageLoaderList[i], stream, image, headerOnly)) return 0;
    if (PlatformDecodersLast == 1 && TryPlatformLoaders(stream, image, headerOnly)) return 0;
    // The last decoder may have set fields before refusing, so the caller gets a cleared image on
    // failure.
    FillBytes(image, 0, sizeof(BASEIMAGE));
    return -1;
}

int DecodeImageToBaseImageOrDib(IMAGE_LOAD_PARAMS* params, const char16_t* path, const void* memoryImage,
                                int memorySize, int fromMemory, int makeDib, int mirror, int alphaImage,
                                BASEIMAGE* imageOut, void** dibHeader, void** dibPixels) {
    void* fileBuffer = nullptr;
    MEMORY_STREAM* memory = nullptr;
    if (fromMemory == 0) {
        if (path == nullptr || params->StreamFunctions.Open == nullptr) return -1;
        const STREAM_VALUE file = params->StreamFunctions.Open(path, 0, 1, 0);
        if (file == 0) return -1;
        // The size is found by seeking to the end and asking for the position; the seek back is
        // needed before the read.
        params->StreamFunctions.Seek(file, 0, SeekFromEnd);
        const std::int64_t end = params->StreamFunctions.Tell(file);
        params->StreamFunctions.Seek(file, 0, SeekFromStart);
        // The memory stream measures in 32 bits; larger files are no images of ours.
        if (end <= 0 || end > 0x7FFFFFFF) {
            params->StreamFunctions.Close(file);
            return -1;
        }
        const auto size = static_cast<std::uint32_t>(end);
        fileBuffer = VA_MEMALLOC(size);
        if (fileBuffer == nullptr) {
            params->StreamFunctions.Close(file);
            return -1;
        }
        // A short read leaves zeros behind the bytes read, never stale memory.
        if (params->StreamFunctions.Read(fileBuffer, size, 1, file) != 1) {
            // The read above asks for one block of the full size, which does not tell how much
            // arrived. The fallback starts over and reads in units of one byte, so each result is
            // a byte count that can be added up.
            params->StreamFunctions.Seek(file, 0, SeekFromStart);
            FillBytes(fileBuffer, 0, size);
            std::size_t got = 0;
            while (got < size) {
                const std::size_t n = params->StreamFunctions.Read(
                    static_cast<std::uint8_t*>(fileBuffer) + got, 1, size - got, file);
                if (n == 0) break;
                got += n;
            }
        }
        params->StreamFunctions.Close(file);
        memory = CreateMemoryStream(fileBuffer, size);
    } else {
        // A size of 0 passes here and is left to the decoders, whereas an empty file is refused
        // above.
        if (memoryImage == nullptr || memorySize < 0) return -1;
        memory = CreateMemoryStream(memoryImage, static_cast<std::uint32_t>(memorySize));
    }
    // Frees only the buffer read from a file. A caller's memoryImage is never freed, since
    // fileBuffer stays null in that case.
    auto release = [&]() {
        if (fileBuffer != nullptr) MemFree(fileBuffer);
        fileBuffer = nullptr;
    };
    if (memory == nullptr) {
        release();
        return -1;
    }

    DATA_STREAM stream{params->MemoryAccess, memory};
    BASEIMAGE image;
    if (DecodeImageWithLoaders(params, &stream, &image) != 0) {
        release();
        params->MemoryAccess.Close(memory);
        return -1;
    }
    // The stream is closed while the image is still in use, and the file buffer goes at the end,
    // so a decoder's pixels must not point into either.
    params->MemoryAccess.Close(memory);

    // A header-only decode ends before the options, which work on pixels. It writes imageOut even
    // when makeDib is set.
    if (params->HeaderOnly != 0) {
        if (imageOut != nullptr) *imageOut = image;
        release();
        return 0;
    }

    auto fail = [&]() {
        FreeBaseImage(&image);
        release();
        return -1;
    };
    // Expansion has to come first, because mirroring swaps whole pixels and compressed blocks have
    // none to swap.
    if (mirror == 1) {
        if (ExpandCompressedBaseImage(&image, 1) != 0) return fail();
        MirrorBaseImageRows(&image);
    }
    if (params->ExpandFlag != 0 && ExpandCompressedBaseImage(&image, 1) != 0) return fail();
    if (params->PremultiplyFlag != 0) {
        // Without alpha bits the transparent colour stands in for premultiplying: matching pixels
        // become 0 and the rest keep their colour. A nonzero alphaImage turns this off and takes
        // the normal conversion.
        if (image.ColorFormat.AlphaWidth == 0 && params->UseTransparentColorFlag == 1 && alphaImage == 0) {
            if (ApplyTransparentColor(&image, params->TransparentColor) != 0) return fail();
        } else if (ConvertToPremultipliedAlpha(&image) != 0) {
            return fail();
        }
    }
    if (makeDib != 0) {
        if (ExpandCompressedBaseImage(&image, 1) != 0 || dibHeader == nullptr || dibPixels == nullptr)
            return fail();
        *dibHeader = VA_MEMALLOC(DibHeaderBufferSize);
        if (*dibHeader == nullptr) return fail();
        const int result = ConvertBaseImageToDib(&image, *dibHeader, dibPixels, 0, 0);
        if (result == -1) {
            // The header is taken back and nulled, so the caller is not left with a dangling
            // pointer after a failure.
            MemFree(*dibHeader);
            *dibHeader = nullptr;
            return fail();
        }
        // Result 1 means the DIB has its own pixels and the image can go. With 0 the DIB uses the
        // image's pixels, which then belong to the caller through dibPixels.
        if (result == 1) FreeBaseImage(&image);
    } else if (imageOut != nullptr) {
        *imageOut = image;
    } else {
        FreeBaseImage(&image);
    }
    release();
    return 0;
}

// Decodes with the default settings, so neither premultiplying nor the transparent colour takes
// place.
int DecodeImageFileOrMemory(const char16_t* path, const void* memoryImage, int memorySize, int fromMemory,
                            int makeDib, int mirror, int alphaImage, BASEIMAGE* image, void** dibHeader,
                            void** dibPixels) {
    IMAGE_LOAD_PARAMS params;
    InitImageLoadParams(&params, 0);
    return DecodeImageToBaseImageOrDib(&params, path, memoryImage, memorySize, fromMemory, makeDib, mirror,
                                       alphaImage, image, dibHeader, dibPixels);
}

int LoadImageWithAlphaImage(IMAGE_LOAD_PARAMS* params, const char16_t* path, const void* memoryImage,
                            int memorySize, int fromMemory, const void* alphaMemoryImage, int alphaMemorySize,
                            int alphaSourceKind, BASEIMAGE* image, BASEIMAGE* alphaImage, int mirror,
                            int alphaImageFlag) {
    if (DecodeImageToBaseImageOrDib(params, path, memoryImage, memorySize, fromMemory, 0, mirror,
                                    alphaImageFlag, image, nullptr, nullptr) != 0)
        return -1;
    // From here on the main image is already delivered, so trouble with the alpha image lowers the
    // result to 1 and leaves alphaImage unwritten.
    if (alphaImage == nullptr) return 1;
    int result = -1;
    if (alphaSourceKind == 0) {
        if (path == nullptr) return 1;
        constexpr int NameBytes = 3072;
        char16_t name[NameBytes / 2];
        BuildAlphaImageName(path, name, NameBytes);
        result = DecodeImageToBaseImageOrDib(params, name, nullptr, 0, 0, 0, mirror, 0, alphaImage, nullptr,
                                             nullptr);
    } else if (alphaSourceKind == 1) {
        result = DecodeImageToBaseImageOrDib(params, nullptr, alphaMemoryImage, alphaMemorySize, 1, 0, mirror,
                                             0, alphaImage, nullptr, nullptr);
    } else {
        return 1;
    }
    return result == 0 ? 0 : 1;
}

int BuildAlphaImageName(const char16_t* path, char16_t* buffer, int bufferSize) {
    const int units = bufferSize / 2;
    if (buffer == nullptr || units <= 0) return 0;
    buffer[0] = 0;
    if (path == nullptr) return 0;
    // The extension's dot is the last one after the last folder separator:
    // a dot in a folder name never takes the "_a".
    int dot = -1, length = 0;
    for (; path[length] != 0; ++length) {
        if (path[length] == u'\\' || path[length] == u'/')
            dot = -1;
        else if (path[length] == u'.')
            dot = length;
    }
    const int stem = dot < 0 ? length : dot;
    int out = 0;
    auto put = [&](char16_t c) {
        // Keeps one unit for the terminator. Characters beyond that are dropped silently and the
        // function still returns 0.
        if (out < units - 1) buffer[out++] = c;
    };
    // The stem, "_a" and the extension are joined in turn: "dir.v1/pic.png" gives
    // "dir.v1/pic_a.png", and "pic" without a dot gives "pic_a".
    for (int i = 0; i < stem; ++i) put(path[i]);
    put(u'_');
    put(u'a');
    for (int i = stem; i < length; ++i) put(path[i]);
    buffer[out] = 0;
    return 0;
}

int ConvertBaseImageToDib(const BASEIMAGE* image, void* header, void** pixels, int copyFlag, int trueColor) {
    if (image == nullptr || header == nullptr || pixels == nullptr || image->Width < 0 || image->Height < 0)
        return -1;
    auto* h = static_cast<std::uint8_t*>(header);
    FillBytes(h, 0, 44);
    StoreLe32(h + 0, 40);
    StoreLe32(h + 4, static_cast<std::uint32_t>(image->Width));
    // A negative height marks the DIB as top-down, so the rows need no reversing.
    StoreLe32(h + 8, static_cast<std::uint32_t>(-image->Height));
    StoreLe16(h + 12, 1);
    const std::size_t width = static_cast<std::size_t>(image->Width);
    const std::size_t height = static_cast<std::size_t>(image->Height);
    const auto* source = static_cast<const std::uint8_t*>(image->Pixels);
    // Copies row by row because the two row lengths may differ. The buffer is cleared first, which
    // leaves the padding zero, and an empty image still gets one byte so that the pointer is not
    // null.
    auto copyRows = [&](std::size_t rowLength, std::size_t rowBytes) -> int {
        auto* out = static_cast<std::uint8_t*>(VA_MEMALLOC(height * rowLength > 0 ? height * rowLength : 1));
        if (out == nullptr) return -1;
        FillBytes(out, 0, height * rowLength);
        for (std::size_t y = 0; y < height; ++y)
            CopyBytes(out + y * rowLength, source + y * static_cast<std::size_t>(image->Pitch), rowBytes);
        *pixels = out;
        return 1;
    };
    const COLORFORMAT& f = image->ColorFormat;
    if (f.ColorBitDepth == 8 && trueColor == 0) {
        StoreLe16(h + 14, 8);
        for (int i = 0; i < 256; ++i) {
            // The colour table follows the 40-byte header, four bytes an entry, and ends at byte
            // 1064 of the buffer.
            std::uint8_t* e = h + 40 + 4 * i;
            e[0] = f.Palette[i].Blue;
            e[1] = f.Palette[i].Green;
            e[2] = f.Palette[i].Red;
            e[3] = f.Palette[i].Alpha;
        }
        // DIB rows are padded to a multiple of four bytes: 5 pixels take 8 bytes here, and 16 in
        // the 24-bit case below.
        const std::size_t rowLength = (width + 3) & ~std::size_t{3};
        if (copyFlag == 1 || rowLength != static_cast<std::size_t>(image->Pitch))
            return copyRows(rowLength, width);
        *pixels = image->Pixels;
        return copyFlag;
    }
    StoreLe16(h + 14, 24);
    const std::size_t rowLength = (3 * width + 3) & ~std::size_t{3};
    // Pixels already in the DIB's byte order need no conversion, and are shared when the pitch
    // matches too. With copyFlag 1 the conversion below runs instead, so the caller still gets its
    // own buffer.
    if (f.Kind == ColorKindPlain && f.ChannelCount == 0 && f.ColorBitDepth == 24 && f.BytesPerPixel == 3 &&
        f.RedMask == 0xFF0000u && f.GreenMask == 0xFF00u && f.BlueMask == 0xFFu && copyFlag != 1) {
        if (rowLength == static_cast<std::size_t>(image->Pitch)) {
            *pixels = image->Pixels;
            return 0;
        }
        return copyRows(rowLength, 3 * width);
    }
    auto* out = static_cast<std::uint8_t*>(VA_MEMALLOC(height * rowLength > 0 ? height * rowLength : 1));
    if (out == nullptr) return -1;
    FillBytes(out, 0, height * rowLength);
    COLORFORMAT rgb;
    FillBytes(&rgb, 0, sizeof(rgb));
    SetRgb888ColorFormat(&rgb);
    const RECT whole{0, 0, image->Width, image->Height};
    ConvertPixelsBetweenFormats(out, static_cast<int>(rowLength), &rgb, image->Pixels, image->Pitch, &f,
                                nullptr, 0, nullptr, 0, 0, &whole, 0, 0, 0, 0, 0);
    *pixels = out;
    return 1;
}

} // namespace VaVor
