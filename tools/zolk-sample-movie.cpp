// zolk-sample-movie: writes the sample game's movie, drawn here from scratch and encoded with
// libtheoraenc into an Ogg file (games/sample/movie was made with it):
//
//   zolk-sample-movie OUT_FILE.ogv
//
// 160 x 120 at 15 frames a second, 4 seconds: a boat bobbing on waves under a sun. Every moving
// part repeats after the 60 frames, so the movie loops without a seam.
#include "ToolUsage.h"

#include <theora/theoraenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

constexpr int Width = 160, Height = 120;
// The coded frame is a whole number of 16 x 16 blocks; the picture is its top 120 rows.
constexpr int CodedHeight = 128;
constexpr int Fps = 15, Frames = 60;
constexpr double Pi = 3.14159265358979323846;

struct Rgb {
    double R, G, B;
};

Rgb Mix(Rgb a, Rgb b, double t) {
    return {a.R + (b.R - a.R) * t, a.G + (b.G - a.G) * t, a.B + (b.B - a.B) * t};
}

// The colour of pixel (x, y) at phase p (0 to 1 over the loop).
Rgb Scene(double x, double y, double p) {
    const double turn = 2 * Pi * p;
    const double horizon = 70;
    Rgb c = Mix({70, 120, 200}, {250, 200, 150}, std::clamp(y / horizon, 0.0, 1.0));
    // The sun, pulsing a little.
    const double sunR = 14 + 1.5 * std::sin(2 * turn);
    const double sd = std::hypot(x - 120, y - 34);
    if (sd < sunR)
        c = Mix({255, 235, 120}, {255, 250, 200}, 1 - sd / sunR);
    else if (sd < sunR + 6)
        c = Mix(c, {255, 230, 140}, (sunR + 6 - sd) / 6 * 0.5);
    // The sea: two wave trains moving left, a whole number of wavelengths per loop.
    const double wave = 3 * std::sin(x * 2 * Pi / 40 + turn) + 1.5 * std::sin(x * 2 * Pi / 20 - 2 * turn);
    if (y > horizon + wave) {
        const double depth = std::clamp((y - horizon) / (Height - horizon), 0.0, 1.0);
        c = Mix({40, 110, 170}, {10, 40, 90}, depth);
        const double crest = std::sin(x * 2 * Pi / 32 + 3 * turn + y * 0.6);
        if (crest > 0.85) c = Mix(c, {200, 230, 250}, (crest - 0.85) / 0.15 * 0.6);
    }
    // The boat rides the waves at x = 56: hull, mast and sail.
    const double bx = 56, by = horizon + 3 * std::sin(bx * 2 * Pi / 40 + turn) - 2;
    const double dx = x - bx, dy = y - by;
    if (dy >= -4 && dy <= 2 && std::abs(dx) <= 16 - (dy + 4) * 0.8) c = {120, 70, 40};
    if (std::abs(dx) <= 0.8 && dy < -4 && dy > -30) c = {90, 60, 40};
    if (dx > 1 && dy < -7 && dy > -28 && dx < (dy + 28) * 0.6) c = {245, 245, 235};
    return c;
}

std::uint8_t Byte(double v) {
    return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

constexpr char UsageText[] = "usage: zolk-sample-movie OUT_FILE.ogv\n";

bool Write(std::ofstream& out, const ogg_page& page) {
    out.write(reinterpret_cast<const char*>(page.header), page.header_len);
    out.write(reinterpret_cast<const char*>(page.body), page.body_len);
    return static_cast<bool>(out);
}

// A data packet is a key frame when its granule position counts no frame since the key frame it
// names (the low keyframe_granule_shift bits), as libtheora sets it.
bool IsKeyFrame(const ogg_packet& packet, int granuleShift) {
    return packet.granulepos >= 0 && (packet.granulepos & ((ogg_int64_t{1} << granuleShift) - 1)) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("zolk-sample-movie", UsageText);
    if (argc != 2) return ToolUsage::Refuse(UsageText);
    std::ofstream out(argv[1], std::ios::binary);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    th_info info;
    th_info_init(&info);
    info.frame_width = Width;
    info.frame_height = CodedHeight;
    info.pic_width = Width;
    info.pic_height = Height;
    info.fps_numerator = Fps;
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.pixel_fmt = TH_PF_420;
    info.colorspace = TH_CS_ITU_REC_470BG;
    info.quality = 32;
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    th_comment comment;
    th_comment_init(&comment);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x5A4F4C4B);
    ogg_packet packet;
    ogg_page page;
    bool ok = true;
    // The first header packet alone on the first page, the others after it.
    for (bool first = true; th_encode_flushheader(encoder, &comment, &packet) > 0; first = false) {
        ogg_stream_packetin(&stream, &packet);
        if (first)
            while (ogg_stream_flush(&stream, &page)) ok = ok && Write(out, page);
    }
    while (ogg_stream_flush(&stream, &page)) ok = ok && Write(out, page);

    // Rows below the picture stay black.
    std::vector<std::uint8_t> y(Width * CodedHeight, 16), u(Width * CodedHeight / 4, 128),
        v(Width * CodedHeight / 4, 128);
    std::vector<Rgb> rgb(Width * Height);
    for (int f = 0; f < Frames; ++f) {
        const double p = static_cast<double>(f) / Frames;
        for (int row = 0; row < Height; ++row)
            for (int x = 0; x < Width; ++x) rgb[row * Width + x] = Scene(x + 0.5, row + 0.5, p);
        // BT.601 video range; chroma from the average of each 2 x 2 block.
        for (int i = 0; i < Width * Height; ++i) {
            const Rgb c = rgb[i];
            y[i] = Byte(16 + (65.481 * c.R + 128.553 * c.G + 24.966 * c.B) / 255);
        }
        for (int row = 0; row < Height / 2; ++row)
            for (int x = 0; x < Width / 2; ++x) {
                Rgb c{0, 0, 0};
                for (int k = 0; k < 4; ++k) {
                    const Rgb s = rgb[(2 * row + k / 2) * Width + 2 * x + k % 2];
                    c = {c.R + s.R / 4, c.G + s.G / 4, c.B + s.B / 4};
                }
                u[row * (Width / 2) + x] = Byte(128 + (-37.797 * c.R - 74.203 * c.G + 112.0 * c.B) / 255);
                v[row * (Width / 2) + x] = Byte(128 + (112.0 * c.R - 93.786 * c.G - 18.214 * c.B) / 255);
            }
        th_ycbcr_buffer planes;
        planes[0] = {Width, CodedHeight, Width, y.data()};
        planes[1] = {Width / 2, CodedHeight / 2, Width / 2, u.data()};
        planes[2] = {Width / 2, CodedHeight / 2, Width / 2, v.data()};
        if (th_encode_ycbcr_in(encoder, planes) != 0) ok = false;
        // A key frame is alone on its page: readers take a packet's granule position, and with it
        // whether it is a key frame, from the page it ends, and seek to the page it starts.
        while (th_encode_packetout(encoder, f == Frames - 1, &packet) > 0) {
            const bool key = IsKeyFrame(packet, info.keyframe_granule_shift);
            if (key)
                while (ogg_stream_flush(&stream, &page)) ok = ok && Write(out, page);
            ogg_stream_packetin(&stream, &packet);
            if (key)
                while (ogg_stream_flush(&stream, &page)) ok = ok && Write(out, page);
        }
        while (ogg_stream_pageout(&stream, &page)) ok = ok && Write(out, page);
    }
    while (ogg_stream_flush(&stream, &page)) ok = ok && Write(out, page);
    th_encode_free(encoder);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_stream_clear(&stream);
    if (!ok) {
        std::fprintf(stderr, "writing %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
