// The software renderer's polygon and shape kernels next to pixman and SDL2's
// software renderer doing the same work on the same images in the same run: a
// 256 x 256 picture with alpha turned 30 degrees and scaled 1.5 onto a 640 x 480
// screen (alpha blended; added and subtracted on 32-bit and 16-bit screens),
// 1,000 translucent filled boxes (alpha blended and added), 1,000 lines and 100
// filled circles.
#include "VaImage.h"
#include "VaSoftImage.h"
#include "VaSoftShapes.h"
#include "bench/BenchRandom.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace {

// Builds identical inputs for each library, then times only the drawing. The benchmark functions
// make their screen, picture, boxes, lines or circle numbers before the timed loop, draw in it,
// and release afterwards. Inputs come from fixed seeds, so competing libraries get the same
// geometry, colours and background. The MemImg side takes blend mode, strength and draw area from
// library-wide state that SetDrawState sets first, while pixman and SDL get theirs through their
// own images and renderers. Those pixman and SDL objects point straight at the screen's memory
// instead of copying it. The main function ties the functions to names and arguments.
constexpr int ScreenW = 640;
constexpr int ScreenH = 480;
constexpr int PictureSize = 256;
// In radians, about 0.5236, as std::cos, std::sin and MemImgBlitRotated are given it; RotateSdl
// turns it back into degrees.
constexpr double Angle = 30.0 * 3.14159265358979323846 / 180.0;
constexpr double Scale = 1.5;

// A picture as games draw them: a shaded disc, opaque inside with a soft edge,
// transparent corners. Loaded so that the premultiplied plane pixman reads exists.
MEMIMG MakePicture(int colorType = 1) {
    BASEIMAGE base;
    std::memset(&base, 0, sizeof(base));
    AllocArgb8BaseImage(PictureSize, PictureSize, &base);
    for (int y = 0; y < PictureSize; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(base.Pixels) + y * base.Pitch);
        for (int x = 0; x < PictureSize; ++x) {
            // Distances are doubled so that pixel centres fall on whole numbers: x = 0 gives -255
            // and x = 255 gives 255, symmetric about the middle. The limits below are therefore
            // diameters squared, not radii squared.
            const int dx = 2 * x + 1 - PictureSize, dy = 2 * y + 1 - PictureSize;
            const int d = dx * dx + dy * dy;
            // Opaque up to a diameter of 232 (53,824 squared) and transparent from 256 (65,536
            // squared), which leaves a soft rim 12 pixels wide.
            const int inner = (PictureSize - 24) * (PictureSize - 24), outer = PictureSize * PictureSize;
            // Alpha falls linearly in the squared distance. At x = y = 214, dx and dy are 173, d
            // is 59,858 and alpha is 255 * 5,678 / 11,712 = 123. A corner has d = 130,050 and so
            // gets 0.
            const std::uint32_t a =
                d <= inner
                    ? 255u
                    : (d >= outer ? 0u : static_cast<std::uint32_t>(255 * (outer - d) / (outer - inner)));
            // The colours are stored straight, not multiplied by alpha. Both x and y stay below
            // 256, so each fits its own 8-bit channel.
            row[x] = (a << 24) | (static_cast<std::uint32_t>(x) << 16) |
                     (static_cast<std::uint32_t>(y) << 8) | static_cast<std::uint32_t>((x ^ y) & 0xFF);
        }
    }
    MEMIMG image{};
    MemImgSetup(&image, PictureSize, PictureSize, -1, 0, colorType, 0, 1, 1, nullptr);
    MemImgLoadBaseImage(&base, nullptr, &image, 0, 0, PictureSize, PictureSize, 0, 0, 1);
    // The base image is needed only for the load. The returned image belongs to the caller, who
    // has to pass it to MemImgRelease.
    FreeBaseImage(&base);
    return image;
}

// A screen of noise, as a frame's background (32-bit, or 16-bit for colour type 0).
MEMIMG MakeScreen(int colorType = 1) {
    MEMIMG screen{};
    MemImgSetup(&screen, ScreenW, ScreenH, -1, 0, colorType, 0, 0, 0, nullptr);
    // The fixed seed gives each benchmark the same background, so blending costs that depend on
    // pixel values stay comparable.
    std::uint32_t state = 77;
    for (int y = 0; y < ScreenH; ++y) {
        std::uint8_t* row = screen.Pixels + y * screen.Store->Pitch;
        for (int x = 0; x < ScreenW; ++x) {
            const std::uint32_t v = NextRandom(state);
            if (colorType == 0) {
                // Keeps the low 16 bits of the number. Both depths draw one number per pixel, and
                // memcpy stores it without treating the byte row as another type.
                const auto p = static_cast<std::uint16_t>(v);
                std::memcpy(row + 2 * x, &p, 2);
            } else {
                // Forces alpha to 255, so the 32-bit background is opaque.
                const std::uint32_t p = v | 0xFF000000u;
                std::memcpy(row + 4 * x, &p, 4);
            }
        }
    }
    return screen;
}

// Sets the state the MemImg drawing calls work under. None of these calls names a screen, so the
// settings hold until the next call here, and each benchmark of our own kernels must call this
// before it draws. The tables are built once per process, on the first call.
void SetDrawState(int mode, int param) {
    static bool tables = false;
    if (!tables) {
        MemImgBuildTables();
        tables = true;
    }
    const RECT area{0, 0, ScreenW, ScreenH};
    MemImgSetDrawArea(&area);
    MemImgSetBlendMode(mode, param);
    MemImgSetDrawBright(0xFFFFFF);
}

// Wraps the image's memory without copying it, so the view must be unreferenced before the image
// is released. Pixman's operators expect colours already multiplied by alpha, hence the
// premultiplied plane for a source with alpha. Both planes are read with the same Pitch, in bytes.
pixman_image_t* PixmanView(const MEMIMG& image, bool premultiplied, pixman_format_code_t format) {
    return pixman_image_create_bits(
        format, image.Store->Width, image.Store->Height,
        reinterpret_cast<std::uint32_t*>(premultiplied ? image.Store->Premultiplied : image.Store->Pixels),
        image.Store->Pitch);
}

// SDL2's software renderer drawing into a surface over the screen's pixels.
struct SdlTarget {
    SDL_Surface* surface = nullptr;
    SDL_Renderer* renderer = nullptr;
    explicit SdlTarget(MEMIMG& screen) {
        // The surface borrows the screen's pixels, so what the renderer draws lands in the same
        // memory, and freeing the surface leaves those pixels alone.
        surface = SDL_CreateRGBSurfaceWithFormatFrom(screen.Pixels, ScreenW, ScreenH, 32, screen.Store->Pitch,
                                                     SDL_PIXELFORMAT_ARGB8888);
        renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~SdlTarget() {
        // The renderer draws into the surface, so it has to go first.
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (surface != nullptr) SDL_FreeSurface(surface);
    }
};

// ---- The turned and scaled picture ----

// In blend mode `mode` at full strength (1, the engine's alpha blend; 2 add; 3
// subtract) onto a screen of colour type `colorType`.
void RotateOurs(benchmark::State& state, int mode, int colorType) {
    SetDrawState(mode, 255);
    MEMIMG picture = MakePicture(colorType);
    MEMIMG screen = MakeScreen(colorType);
    for (auto _ : state) {
        // Places the picture on the screen's centre. Turned, it reaches about 262 pixels from the
        // centre, more than the 240 available above and below, so its top and bottom are cut off.
        MemImgBlitRotated(&screen, &picture, ScreenW / 2, ScreenH / 2, static_cast<float>(Angle),
                          static_cast<float>(Scale), static_cast<float>(Scale), 1, 0, 0, nullptr);
        // Makes the compiler assume memory has been read and written here, so drawing can't be
        // discarded as unused.
        benchmark::ClobberMemory();
    }
    MemImgRelease(&picture);
    MemImgRelease(&screen);
}

// Composited OVER, or ADD for the added picture.
void RotatePixman(benchmark::State& state, pixman_op_t op) {
    MEMIMG picture = MakePicture();
    MEMIMG screen = MakeScreen();
    pixman_image_t* src = PixmanView(picture, true, PIXMAN_a8r8g8b8);
    pixman_image_t* dst = PixmanView(screen, false, PIXMAN_x8r8g8b8);
    // The transform maps screen positions back into the picture.
    pixman_f_transform f;
    // Each step is applied after the ones before it, so the order matters: move the picture's
    // centre to the origin, scale, turn, then move to the screen's centre. Turning before centring
    // would swing the picture round its corner. The corner (0, 0) goes to (-128, -128), (-192,
    // -192), about (-70.3, -262.3), and ends at about (249.7, -22.3).
    pixman_f_transform_init_translate(&f, -PictureSize / 2.0, -PictureSize / 2.0);
    pixman_f_transform_scale(&f, nullptr, Scale, Scale);
    pixman_f_transform_rotate(&f, nullptr, std::cos(Angle), std::sin(Angle));
    pixman_f_transform_translate(&f, nullptr, ScreenW / 2.0, ScreenH / 2.0);
    pixman_f_transform inverse;
    pixman_f_transform_invert(&inverse, &f);
    pixman_transform t;
    // Pixman composites with fixed-point matrices, so the floating-point inverse is converted
    // once, outside the loop.
    pixman_transform_from_pixman_f_transform(&t, &inverse);
    pixman_image_set_transform(src, &t);
    // Takes one source pixel per screen pixel, the same sampling RotateSdl asks for with its scale
    // quality hint.
    pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
    // The turned picture's bounding box.
    const double extent = PictureSize * Scale * (std::cos(Angle) + std::sin(Angle)) / 2.0;
    // Gives left = 57 and top = -22. The top is then clipped to 0, so the composited area is 526 x
    // 480. Deriving the right and bottom edges by symmetry works only while the picture is
    // centred.
    const int left = static_cast<int>(ScreenW / 2.0 - extent), top = static_cast<int>(ScreenH / 2.0 - extent);
    const int boxTop = top < 0 ? 0 : top, boxBottom = ScreenH - boxTop;
    for (auto _ : state) {
        // The source position equals the destination position because the transform expects
        // absolute screen coordinates; passing 0, 0 would shift the picture. Box pixels that map
        // outside the picture read as transparent and leave the screen unchanged under both OVER
        // and ADD.
        pixman_image_composite32(op, src, nullptr, dst, left, boxTop, 0, 0, left, boxTop, ScreenW - 2 * left,
                                 boxBottom - boxTop);
        benchmark::ClobberMemory();
    }
    // The views go before the images whose memory they point at.
    pixman_image_unref(src);
    pixman_image_unref(dst);
    MemImgRelease(&picture);
    MemImgRelease(&screen);
}

void RotateSdl(benchmark::State& state) {
    MEMIMG picture = MakePicture();
    MEMIMG screen = MakeScreen();
    SdlTarget target(screen);
    // SDL reads this hint when a texture is created, so it must be set before the texture below.
    // The value 0 selects nearest sampling.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    SDL_Surface* pictureSurface = SDL_CreateRGBSurfaceWithFormatFrom(
        picture.Pixels, PictureSize, PictureSize, 32, picture.Store->Pitch, SDL_PIXELFORMAT_ARGB8888);
    // The texture is SDL's own copy of the pixels. It is made from the straight-alpha plane
    // because SDL's blend mode multiplies by alpha itself.
    SDL_Texture* texture = SDL_CreateTextureFromSurface(target.renderer, pictureSurface);
    SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
    const int size = static_cast<int>(PictureSize * Scale);
    // An unturned 384 x 384 box at (128, 48). With no centre given, SDL turns it round its own
    // middle, which is the screen's centre.
    const SDL_Rect rect{ScreenW / 2 - size / 2, ScreenH / 2 - size / 2, size, size};
    for (auto _ : state) {
        SDL_RenderCopyEx(target.renderer, texture, nullptr, &rect, Angle * 180.0 / 3.14159265358979323846,
                         nullptr, SDL_FLIP_NONE);
        // SDL may queue draw commands; flushing makes the loop time the drawing and not just the
        // queueing.
        SDL_RenderFlush(target.renderer);
        benchmark::ClobberMemory();
    }
    SDL_DestroyTexture(texture);
    SDL_FreeSurface(pictureSurface);
    MemImgRelease(&picture);
    MemImgRelease(&screen);
}

// ---- 1,000 translucent filled boxes ----

struct Box {
    // Top left corner and size. The colour is 0xRRGGBB without alpha, since each benchmark
    // supplies the half strength in its own way.
    int x, y, w, h;
    std::uint32_t color;
};

// Sides run from 8 to 63 pixels, and the position is taken modulo the room left over, so each box
// lies wholly on the screen and no clipping is measured. Braced values are evaluated left to
// right, which keeps the order of random numbers, and thus the list, the same for each library.
std::vector<Box> MakeBoxes() {
    std::vector<Box> boxes;
    std::uint32_t s = 11;
    for (int i = 0; i < 1000; ++i) {
        const int w = 8 + static_cast<int>(NextRandom(s) % 56), h = 8 + static_cast<int>(NextRandom(s) % 56);
        boxes.push_back({static_cast<int>(NextRandom(s) % (ScreenW - w)),
                         static_cast<int>(NextRandom(s) % (ScreenH - h)), w, h, NextRandom(s) & 0xFFFFFF});
    }
    return boxes;
}

// Half blended (mode 1) or added at half strength (mode 2).
void BoxesOurs(benchmark::State& state, int mode) {
    // The strength 128 corresponds to alpha 0x8000 in BoxesPixman and alpha 128 in BoxesSdl;
    // change them together.
    SetDrawState(mode, 128);
    MEMIMG screen = MakeScreen();
    const auto boxes = MakeBoxes();
    for (auto _ : state) {
        for (const auto& b : boxes) {
            // A RECT holds right and bottom edges, not a size: a 30 x 40 box at (10, 20) becomes
            // 10, 20, 40, 60.
            const RECT r{b.x, b.y, b.x + b.w, b.y + b.h};
            MemImgPaintFilledBox(&screen, &r, b.color);
        }
        benchmark::ClobberMemory();
    }
    MemImgRelease(&screen);
}

void BoxesPixman(benchmark::State& state, pixman_op_t op) {
    MEMIMG screen = MakeScreen();
    pixman_image_t* dst = PixmanView(screen, false, PIXMAN_x8r8g8b8);
    const auto boxes = MakeBoxes();
    for (auto _ : state) {
        for (const auto& b : boxes) {
            // Half-transparent colour, premultiplied, 16 bits per channel.
            const pixman_color_t c{static_cast<std::uint16_t>(((b.color >> 16) & 0xFF) * 128),
                                   static_cast<std::uint16_t>(((b.color >> 8) & 0xFF) * 128),
                                   static_cast<std::uint16_t>((b.color & 0xFF) * 128), 0x8000};
            const pixman_rectangle16_t r{static_cast<std::int16_t>(b.x), static_cast<std::int16_t>(b.y),
                                         static_cast<std::uint16_t>(b.w), static_cast<std::uint16_t>(b.h)};
            // One rectangle per call, because each box has its own colour.
            pixman_image_fill_rectangles(op, dst, &c, 1, &r);
        }
        benchmark::ClobberMemory();
    }
    pixman_image_unref(dst);
    MemImgRelease(&screen);
}

void BoxesSdl(benchmark::State& state) {
    MEMIMG screen = MakeScreen();
    SdlTarget target(screen);
    SDL_SetRenderDrawBlendMode(target.renderer, SDL_BLENDMODE_BLEND);
    const auto boxes = MakeBoxes();
    for (auto _ : state) {
        for (const auto& b : boxes) {
            SDL_SetRenderDrawColor(target.renderer, (b.color >> 16) & 0xFF, (b.color >> 8) & 0xFF,
                                   b.color & 0xFF, 128);
            const SDL_Rect r{b.x, b.y, b.w, b.h};
            SDL_RenderFillRect(target.renderer, &r);
        }
        SDL_RenderFlush(target.renderer);
        benchmark::ClobberMemory();
    }
    MemImgRelease(&screen);
}

// ---- 1,000 lines ----

std::vector<MEMIMG_LINE> MakeLines() {
    std::vector<MEMIMG_LINE> lines;
    std::uint32_t s = 23;
    for (int i = 0; i < 1000; ++i) {
        // Both ends fall on the screen, so no line needs clipping.
        lines.push_back({static_cast<int>(NextRandom(s) % ScreenW), static_cast<int>(NextRandom(s) % ScreenH),
                         static_cast<int>(NextRandom(s) % ScreenW), static_cast<int>(NextRandom(s) % ScreenH),
                         NextRandom(s) & 0xFFFFFF, 255});
    }
    return lines;
}

void LinesOurs(benchmark::State& state) {
    SetDrawState(0, 255);
    MEMIMG screen = MakeScreen();
    const auto lines = MakeLines();
    for (auto _ : state) {
        // The whole list goes over in one call, with colours inside the entries; LinesSdl has to
        // set the colour and draw line by line.
        MemImgPaintLines(&screen, lines.data(), static_cast<int>(lines.size()));
        benchmark::ClobberMemory();
    }
    MemImgRelease(&screen);
}

void LinesSdl(benchmark::State& state) {
    MEMIMG screen = MakeScreen();
    SdlTarget target(screen);
    SDL_SetRenderDrawBlendMode(target.renderer, SDL_BLENDMODE_NONE);
    const auto lines = MakeLines();
    for (auto _ : state) {
        for (const auto& l : lines) {
            SDL_SetRenderDrawColor(target.renderer, (l.Color >> 16) & 0xFF, (l.Color >> 8) & 0xFF,
                                   l.Color & 0xFF, 255);
            SDL_RenderDrawLine(target.renderer, l.x1, l.y1, l.x2, l.y2);
        }
        SDL_RenderFlush(target.renderer);
        benchmark::ClobberMemory();
    }
    MemImgRelease(&screen);
}

// ---- 100 filled circles ----

void CirclesOurs(benchmark::State& state) {
    SetDrawState(1, 128);
    MEMIMG screen = MakeScreen();
    std::uint32_t s = 31;
    std::vector<std::uint32_t> circles;
    // Three numbers for each of the 100 circles, drawn ahead so that the generator isn't timed.
    for (int i = 0; i < 300; ++i) circles.push_back(NextRandom(s));
    for (auto _ : state) {
        for (int i = 0; i < 100; ++i) {
            // The first number of each triple supplies both the x position and the colour, the
            // second y, the third a size from 4 to 63. Centres may lie near an edge, so some
            // circles can cross it.
            MemImgPaintCircle(&screen, static_cast<int>(circles[3 * i] % ScreenW),
                              static_cast<int>(circles[3 * i + 1] % ScreenH),
                              4 + static_cast<int>(circles[3 * i + 2] % 60), circles[3 * i] & 0xFFFFFF, 1, 0,
                              0);
        }
        benchmark::ClobberMemory();
    }
    MemImgRelease(&screen);
}

} // namespace

int main(int argc, char** argv) {
    // Lets SDL run without a display. The final 0 keeps a driver already set in the environment.
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    // Values after the function are passed on to it: here blend mode 1 and colour type 1.
    // Registration has to come before RunSpecifiedBenchmarks.
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5/ours", RotateOurs, 1, 1);
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5/pixman", RotatePixman, PIXMAN_OP_OVER);
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5/sdl2", RotateSdl);
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5_add/ours", RotateOurs, 2, 1);
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5_add/pixman", RotatePixman, PIXMAN_OP_ADD);
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5_subtract/ours", RotateOurs, 3, 1);
    // Colour type 0 makes both the picture and the screen 16-bit.
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5_add_r5g6b5/ours", RotateOurs, 2, 0);
    benchmark::RegisterBenchmark("rotate256_30deg_x1.5_subtract_r5g6b5/ours", RotateOurs, 3, 0);
    benchmark::RegisterBenchmark("filled_boxes_1000/ours", BoxesOurs, 1);
    benchmark::RegisterBenchmark("filled_boxes_1000/pixman", BoxesPixman, PIXMAN_OP_OVER);
    benchmark::RegisterBenchmark("filled_boxes_1000/sdl2", BoxesSdl);
    benchmark::RegisterBenchmark("filled_boxes_1000_add/ours", BoxesOurs, 2);
    benchmark::RegisterBenchmark("filled_boxes_1000_add/pixman", BoxesPixman, PIXMAN_OP_ADD);
    benchmark::RegisterBenchmark("lines_1000/ours", LinesOurs);
    benchmark::RegisterBenchmark("lines_1000/sdl2", LinesSdl);
    benchmark::RegisterBenchmark("filled_circles_100/ours", CirclesOurs);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
