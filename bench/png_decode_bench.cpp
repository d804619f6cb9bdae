// PNG decoding of a 1280 x 720 RGBA picture and a 1280 x 720 palette picture:
// the library's own decoder (zlib inflate and its own unfiltering) next to the
// decoder through libpng, and libpng's simplified reader alone as the yardstick.
#include "VaImageDecode.h"

#include <benchmark/benchmark.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace {

// The encoder, the pixel buffer and the throughput figures all use this size, so a decoded picture
// counts as 1280 * 720 * 4 = 3,686,400 bytes.
constexpr int Width = 1280;
constexpr int Height = 720;

using Bytes = std::vector<std::uint8_t>;

// libpng calls this for each piece of output; the I/O pointer is the vector passed to
// png_set_write_fn, so the pieces join up in file order.
void Append(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}
// Memory needs no flushing, but a null callback would make libpng use its default, which treats
// the I/O pointer as a FILE.
void NoFlush(png_structp) {}

// A picture with smooth gradients, edges and some noise, like a game's art.
Bytes MakePng(bool palette) {
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, Append, NoFlush);
    png_set_IHDR(png, info, Width, Height, 8, palette ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours(256);
    for (int i = 0; i < 256; ++i)
        colours[i] = {static_cast<png_byte>(i), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 3)};
    if (palette) png_set_PLTE(png, info, colours.data(), 256);
    // Lets libpng pick a filter for each row, so the decoders have real unfiltering to do.
    png_set_filter(png, 0, PNG_ALL_FILTERS);
    png_write_info(png, info);
    const int channels = palette ? 1 : 4;
    Bytes row(static_cast<std::size_t>(Width) * channels);
    std::uint32_t state = 12345;
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            // The fixed seed gives the same file on every run. The noise comes from high bits
            // because the low bits of such a generator repeat quickly.
            state = state * 1103515245u + 12345u;
            const int noise = (state >> 24) & 7;
            // A checkerboard of 64 x 48 cells: x = 64, y = 0 gives 60, while x = 64, y = 48 gives
            // 0 again.
            const int edge = ((x / 64 + y / 48) & 1) * 60;
            if (palette) {
                // The sum can reach 255 + 239 + 60 + 7 = 561, which wraps to 49; every result is a
                // valid index into the 256 colours.
                row[x] = static_cast<std::uint8_t>((x / 5 + y / 3 + edge + noise) & 0xFF);
            } else {
                std::uint8_t* p = row.data() + 4 * x;
                // Channels wrap too: at the right edge 254 + 7 = 261 is stored as 5, which adds
                // sharp jumps to the gradient.
                p[0] = static_cast<std::uint8_t>(x * 255 / Width + noise);
                p[1] = static_cast<std::uint8_t>(y * 255 / Height + edge);
                p[2] = static_cast<std::uint8_t>((x + y) / 8 + noise);
                // The left half is opaque; on the right, alpha follows the row and restarts every
                // 256 rows, so row 300 gets 44.
                p[3] = static_cast<std::uint8_t>(x < Width / 2 ? 255 : (y & 0xFF));
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

const Bytes& RgbaPng() {
    // Encoded once, on the first call, which happens before the timed loop starts.
    static const Bytes file = MakePng(false);
    return file;
}
const Bytes& PalettePng() {
    static const Bytes file = MakePng(true);
    return file;
}

// Each iteration times the whole round: opening the stream, decoding, then freeing the image and
// the stream.
void DecodeLoop(benchmark::State& state, ImageLoaderProc loader, const Bytes& file) {
    for (auto _ : state) {
        MEMORY_STREAM* memory = CreateMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
        DATA_STREAM stream{*GetMemoryAccessTable(), memory};
        BASEIMAGE image;
        std::memset(&image, 0, sizeof(image));
        if (loader(&stream, &image, 0) != 0) state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(image.Pixels);
        FreeBaseImage(&image);
        MemoryStreamClose(memory);
    }
    // Counts four bytes per pixel for the palette picture as well, not its one-byte indices.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Width * Height * 4);
}

void LibpngSimplified(benchmark::State& state, const Bytes& file, png_uint_32 format) {
    // Allocated once outside the loop, so this yardstick does not pay for a pixel buffer in each
    // iteration.
    Bytes pixels(static_cast<std::size_t>(Width) * Height * 4);
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, file.data(), file.size());
        // Set between the two calls because beginning the read fills in the file's own format;
        // finishing then converts to this one. The row stride of 0 means tightly packed rows.
        image.format = format;
        png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * Width * Height * 4);
}

void BM_Rgba_OwnDecoder(benchmark::State& state) {
    DecodeLoop(state, LoadPngImage, RgbaPng());
}
void BM_Rgba_LibpngPath(benchmark::State& state) {
    DecodeLoop(state, LoadPngImageWithLibpng, RgbaPng());
}
void BM_Rgba_LibpngSimplified(benchmark::State& state) {
    LibpngSimplified(state, RgbaPng(), PNG_FORMAT_BGRA);
}
void BM_Palette_OwnDecoder(benchmark::State& state) {
    DecodeLoop(state, LoadPngImage, PalettePng());
}
void BM_Palette_LibpngPath(benchmark::State& state) {
    DecodeLoop(state, LoadPngImageWithLibpng, PalettePng());
}
void BM_Palette_LibpngSimplified(benchmark::State& state) {
    LibpngSimplified(state, PalettePng(), PNG_FORMAT_BGRA);
}

} // namespace

BENCHMARK(BM_Rgba_OwnDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgba_LibpngPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rgba_LibpngSimplified)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palette_OwnDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palette_LibpngPath)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Palette_LibpngSimplified)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
