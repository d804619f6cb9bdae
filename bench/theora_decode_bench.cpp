// Decoding a 640 x 480 Theora movie to X8R8G8B8 frames: the library's decoder
// (open with its scan, the decoding thread, every frame's image) beside
// libtheora alone (headers, every packet decoded, the same video-range
// conversion written plainly), on the same movie made with libtheoraenc: two
// seconds of a scrolling tiled scene with a moving sprite layer, as games show.
#include "VaFile.h"
#include "VaImage.h"
#include "VaOggTheora.h"

#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// 60 frames at 30 per second make two seconds. Both sizes are multiples of 16, which Theora
// requires of the coded frame, so the picture fills it without cropping.
constexpr int Width = 640, Height = 480, Fps = 30, Frames = 60;

// A frame of a scene: tiles with texture that scroll, a soft disc moving across, some grain.
void DrawScene(int f, std::vector<std::uint8_t>& y, std::vector<std::uint8_t>& u,
               std::vector<std::uint8_t>& v) {
    // The grain's seed depends on the frame number alone, so every run encodes the same scene.
    std::uint32_t seed = 12345u + static_cast<std::uint32_t>(f) * 7919u;
    for (int row = 0; row < Height; ++row)
        for (int x = 0; x < Width; ++x) {
            // Sampling further right and down with each frame moves the scene 3 pixels left and 1
            // up.
            const int sx = x + 3 * f, sy = row + f;
            const int tile = ((sx / 32) + (sy / 32)) & 1;
            // Tiles are 32 pixels wide and the texture adds up to 45, so the value lies between 60
            // and 175 before disc and grain.
            int value = 60 + tile * 70 + ((sx * 7 + sy * 3) & 15) * 3;
            const double dx = x - (100 + 6 * f), dy = row - 240;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Inside a radius of 60 the value is drawn towards 200, fully from 10 pixels inside
            // the edge. At d = 55 the weight is 0.5, so 100 becomes 150.
            if (d < 60) value = static_cast<int>(value + (200 - value) * std::min(1.0, (60 - d) / 10));
            seed = seed * 1103515245u + 12345u;
            value += static_cast<int>((seed >> 16) & 7) - 3;
            // Keeps luma in the video range that the decoding side's conversion assumes.
            y[static_cast<std::size_t>(row) * Width + x] =
                static_cast<std::uint8_t>(std::clamp(value, 16, 235));
        }
    for (int row = 0; row < Height / 2; ++row)
        for (int x = 0; x < Width / 2; ++x) {
            // Chroma has half the size in both directions; doubling the coordinates makes its bars
            // scroll along with the luma tiles.
            const int sx = 2 * x + 3 * f, sy = 2 * row + f;
            u[static_cast<std::size_t>(row) * (Width / 2) + x] =
                static_cast<std::uint8_t>(110 + ((sx / 64) & 1) * 30);
            v[static_cast<std::size_t>(row) * (Width / 2) + x] =
                static_cast<std::uint8_t>(140 - ((sy / 64) & 1) * 25);
        }
}

// Encodes the scene into an Ogg stream in memory. Packets from the encoder go into the Ogg stream,
// and finished pages are appended to the result.
Bytes MakeMovie() {
    th_info info;
    th_info_init(&info);
    info.frame_width = info.pic_width = Width;
    info.frame_height = info.pic_height = Height;
    info.fps_numerator = Fps;
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.pixel_fmt = TH_PF_420;
    info.quality = 40;
    // Allows 1 << 6 = 64 frames between key frames, more than the movie has.
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    th_comment comment;
    th_comment_init(&comment);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    Bytes out;
    ogg_packet packet;
    ogg_page page;
    // A page points into memory of the Ogg stream that later calls reuse, so it is copied at once.
    auto write = [&] {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    bool first = true;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&stream, &packet);
        // The first header packet has to stand on a page of its own. The flush after the loop
        // closes the page of the other headers, so that the video data starts on a new one.
        if (first)
            while (ogg_stream_flush(&stream, &page)) write();
        first = false;
    }
    while (ogg_stream_flush(&stream, &page)) write();
    std::vector<std::uint8_t> y(Width * Height), u(Width * Height / 4), v(u.size());
    for (int f = 0; f < Frames; ++f) {
        DrawScene(f, y, u, v);
        th_ycbcr_buffer planes;
        planes[0] = {Width, Height, Width, y.data()};
        planes[1] = {Width / 2, Height / 2, Width / 2, u.data()};
        planes[2] = {Width / 2, Height / 2, Width / 2, v.data()};
        th_encode_ycbcr_in(encoder, planes);
        // The packets of a frame are taken out before the next frame goes in. The flag is true for
        // frame 59 and marks the end of the stream. Inside the loop just filled pages are written;
        // the flush after it writes the rest.
        while (th_encode_packetout(encoder, f == Frames - 1, &packet) > 0)
            ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) write();
    }
    while (ogg_stream_flush(&stream, &page)) write();
    th_encode_free(encoder);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_stream_clear(&stream);
    return out;
}

// Encoded on the first call and then shared by both benchmarks, which fetch it before their loops
// so that encoding is not timed.
const Bytes& Movie() {
    static const Bytes movie = MakeMovie();
    return movie;
}

// An iteration covers the whole life of a decoder, from opening the stream to closing it, as the
// libtheora benchmark does.
void Decode640x480Ours(benchmark::State& state) {
    VaVor::FillAccessTables();
    VaVor::StartBaseImageModule();
    const Bytes& movie = Movie();
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        VaVor::MEMORY_STREAM* memory =
            VaVor::CreateMemoryStream(movie.data(), static_cast<std::uint32_t>(movie.size()));
        VaVor::THEORA_DECODER* decoder =
            VaVor::OpenTheoraDecoder(VaVor::GetMemoryAccessTable(), memory, 20, 1, 0);
        if (decoder == nullptr) {
            state.SkipWithError("the movie did not open");
            break;
        }
        VaVor::THEORA_MOVIE_INFO info;
        VaVor::GetTheoraInfo(decoder, &info);
        for (int t = 0; t < info.FrameCount; ++t) {
            // Opening already leaves the decoder at frame 0, so advancing starts with the second
            // frame.
            if (t > 0) VaVor::AdvanceTheoraFrames(decoder, 1);
            const VaVor::BASEIMAGE* image = VaVor::GetTheoraFrameImage(decoder);
            // Reads one byte per frame, from row t at byte 1000 (pixel 250), so the image is
            // really used. The offset takes a row as 4 * Width = 2560 bytes.
            checksum += static_cast<const std::uint8_t*>(image->Pixels)[t * 4 * Width + 1000];
        }
        // The decoder reads from the memory stream, so it is closed first.
        VaVor::CloseTheoraDecoder(decoder);
        VaVor::MemoryStreamClose(memory);
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * Frames);
}

// Brings a converted channel back into a byte: the conversion can fall below 0 or above 255 for
// strong colours.
inline std::uint8_t Clip(int v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

void Decode640x480Libtheora(benchmark::State& state) {
    const Bytes& movie = Movie();
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(Width) * Height * 4);
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        // The whole movie goes in at once, so the page loop below ends when the data does and
        // needs no refill.
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(movie.size()));
        std::memcpy(buffer, movie.data(), movie.size());
        ogg_sync_wrote(&sync, static_cast<long>(movie.size()));
        th_info info;
        th_comment comment;
        th_info_init(&info);
        th_comment_init(&comment);
        th_setup_info* setup = nullptr;
        th_dec_ctx* decoder = nullptr;
        ogg_stream_state stream;
        bool haveStream = false;
        int headers = 0;
        ogg_page page;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            // The stream state needs the serial number of the movie, which the first page
            // supplies.
            if (!haveStream) ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                // Theora starts with three header packets. The decoder can be created after the
                // third, once the setup data is complete, and the continue keeps headers away from
                // the frame decoding.
                if (headers < 3) {
                    if (th_decode_headerin(&info, &comment, &setup, &packet) > 0 && ++headers == 3)
                        decoder = th_decode_alloc(&info, setup);
                    continue;
                }
                th_decode_packetin(decoder, &packet, nullptr);
                th_ycbcr_buffer planes;
                th_decode_ycbcr_out(decoder, planes);
                for (int y = 0; y < Height; ++y) {
                    // The planes are the decoder's own memory, with rows stride bytes apart.
                    // Halving x and y lets one chroma sample serve a block of 2 x 2 pixels.
                    const std::uint8_t* luma = planes[0].data + y * planes[0].stride;
                    const std::uint8_t* cb = planes[1].data + (y / 2) * planes[1].stride;
                    const std::uint8_t* cr = planes[2].data + (y / 2) * planes[2].stride;
                    std::uint8_t* out = rgb.data() + static_cast<std::size_t>(y) * Width * 4;
                    for (int x = 0; x < Width; ++x) {
                        // Fixed point with 14 fraction bits: 19070 / 16384 is about 1.164, which
                        // stretches video-range luma to full range. With neutral chroma, luma 16
                        // gives 0 and 235 gives 4176330 >> 14 = 254.
                        const int l = 19070 * (luma[x] - 16), cu = cb[x / 2] - 128, cv = cr[x / 2] - 128;
                        // Bytes are stored blue, green, red, filler: the memory order of X8R8G8B8
                        // on a little-endian machine.
                        out[4 * x] = Clip((l + 33062 * cu) >> 14);
                        out[4 * x + 1] = Clip((l - 6406 * cu - 13320 * cv) >> 14);
                        out[4 * x + 2] = Clip((l + 26148 * cv) >> 14);
                        out[4 * x + 3] = 255;
                    }
                }
                checksum += rgb[1000];
            }
        }
        th_decode_free(decoder);
        th_setup_free(setup);
        th_comment_clear(&comment);
        th_info_clear(&info);
        // The stream state is initialised by the first page, so without one there is nothing to
        // clear.
        if (haveStream) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    benchmark::DoNotOptimize(checksum);
    state.SetItemsProcessed(state.iterations() * Frames);
}

// Wall time is measured because the library decodes on a thread of its own, whose work the main
// thread's processor time would not show.
BENCHMARK(Decode640x480Ours)->Name("decode640x480/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Decode640x480Libtheora)
    ->Name("decode640x480/libtheora")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
