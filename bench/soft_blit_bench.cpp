// The software renderer's plain and stretched blits next to pixman doing the same
// work on the same images in the same run, each case as a pair "<case>/ours" and
// "<case>/pixman". The content is what games draw: sprites that are opaque
// discs with soft rims on transparent corners, tiles, light layers (soft lights
// painted on black, or with opaque cores and soft falloff on a transparent
// screen), a full screen of random alpha.
// Pixman reads the premultiplied plane that loading builds beside our pixels
// (its native a8r8g8b8 form). Where pixman has no equivalent operation
// (subtract, multiply and the two means towards a blend of the source), the
// case is paired with "<case>/memcpy", a copy of the same area.
#include "VaImage.h"
#include "VaSoftImage.h"
#include "bench/BenchRandom.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640;
constexpr int ScreenH = 480;

// ---- Images ----

// A MEMIMG of colour type 0 or 1 (with alpha or not) with its run table and,
// for alpha, its premultiplied plane, loaded from A8R8G8B8 pixels `pixel(x, y)`.
template <class PixelFn>
MEMIMG MakeImage(int w, int h, int type, bool alpha, std::uint32_t key, PixelFn pixel) {
    BASEIMAGE base;
    std::memset(&base, 0, sizeof(base));
    AllocArgb8BaseImage(w, h, &base);
    for (int y = 0; y < h; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(base.Pixels) + y * base.Pitch);
        for (int x = 0; x < w; ++x) row[x] = pixel(x, y);
    }
    MEMIMG image{};
    MemImgSetup(&image, w, h, -1, key, type, 0, alpha ? 1 : 0, 1, nullptr);
    MemImgLoadBaseImage(&base, nullptr, &image, 0, 0, w, h, 0, 0, 1);
    FreeBaseImage(&base);
    return image;
}

// A textured colour: the picture inside sprites, tiles and screens.
std::uint32_t Texture(int x, int y, int seed) {
    const int r = (x * 3 + seed * 17) & 0xFF;
    const int g = (y * 5 + seed * 31) & 0xFF;
    const int b = ((x ^ y) + seed * 7) & 0xFF;
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}

// A disc of diameter `size` centred in a square: alpha 255 inside, falling off
// over `rim` pixels, 0 on the corners.
std::uint32_t DiscAlpha(int x, int y, int size, int rim) {
    const double dx = x + 0.5 - size / 2.0, dy = y + 0.5 - size / 2.0;
    const double d = std::sqrt(dx * dx + dy * dy);
    const double outer = size / 2.0, inner = outer - rim;
    if (d <= inner) return 255;
    if (d >= outer) return 0;
    return static_cast<std::uint32_t>(255.0 * (outer - d) / rim);
}

MEMIMG MakeSprite(int size, int rim, int type, int seed) {
    return MakeImage(size, size, type, true, 0,
                     [=](int x, int y) { return (DiscAlpha(x, y, size, rim) << 24) | Texture(x, y, seed); });
}

MEMIMG MakeScreen(int w, int h, int type) {
    MEMIMG screen{};
    MemImgSetup(&screen, w, h, -1, 0, type, 0, 0, 0, nullptr);
    std::uint32_t state = 77;
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = screen.Pixels + y * screen.Store->Pitch;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = Texture(x, y, 3) ^ (NextRandom(state) & 0x0F0F0F);
            if (type == 0) {
                const std::uint16_t p = static_cast<std::uint16_t>(((v >> 8) & 0xF800) | ((v >> 5) & 0x07E0) |
                                                                   ((v >> 3) & 0x001F));
                std::memcpy(row + x * 2, &p, 2);
            } else {
                std::memcpy(row + x * 4, &v, 4);
            }
        }
    }
    return screen;
}

// A light layer the size of the screen: soft lights with opaque cores on a
// transparent screen (LightPixel), or the same lights painted on black without
// alpha (GlowPixel), the way layers meant for adding and subtracting are made.
std::uint32_t LightAlpha(int x, int y) {
    static const int lights[][3] = {{80, 90, 70},    {250, 60, 90},  {430, 120, 80},  {580, 70, 60},
                                    {140, 300, 100}, {330, 260, 60}, {520, 330, 110}, {60, 430, 50},
                                    {300, 440, 70},  {610, 450, 55}};
    std::uint32_t best = 0;
    for (const auto& l : lights) {
        const double dx = x - l[0], dy = y - l[1];
        const double d = std::sqrt(dx * dx + dy * dy) / l[2];
        const std::uint32_t a =
            d <= 0.5 ? 255u : (d >= 1.0 ? 0u : static_cast<std::uint32_t>(255.0 * (1.0 - d) / 0.5));
        if (a > best) best = a;
    }
    return best;
}

std::uint32_t LightPixel(int x, int y) {
    return (LightAlpha(x, y) << 24) | 0xFFC890u;
}

std::uint32_t GlowPixel(int x, int y) {
    const std::uint32_t a = LightAlpha(x, y);
    return 0xFF000000u | ((0xFF * a / 255) << 16) | ((0xC8 * a / 255) << 8) | (0x90 * a / 255);
}

pixman_image_t* PixmanView(const MEMIMG& image, bool premultiplied, pixman_format_code_t format) {
    return pixman_image_create_bits(
        format, image.Store->Width, image.Store->Height,
        reinterpret_cast<std::uint32_t*>(premultiplied ? image.Store->Premultiplied : image.Store->Pixels),
        image.Store->Pitch);
}

void SetDrawState(int w, int h, int mode, int param) {
    static bool tables = false;
    if (!tables) {
        MemImgBuildTables();
        tables = true;
    }
    const RECT area{0, 0, w, h};
    MemImgSetDrawArea(&area);
    MemImgSetBlendMode(mode, param);
    MemImgSetDrawBright(0xFFFFFF);
}

struct Placement {
    int X, Y;
};

std::vector<Placement> Scatter(int count, int w, int h, std::uint32_t seed) {
    std::vector<Placement> out;
    for (int i = 0; i < count; ++i)
        out.push_back({static_cast<int>(NextRandom(seed) % (ScreenW - w)),
                       static_cast<int>(NextRandom(seed) % (ScreenH - h))});
    return out;
}

// ---- Scenes: the images of one case, shared by its two sides ----

struct Scene {
    MEMIMG screen{};
    std::vector<MEMIMG> images; // owned
    ~Scene() {
        for (MEMIMG& m : images) MemImgRelease(&m);
        MemImgRelease(&screen);
    }
};

using Side = std::function<void(benchmark::State&)>;

// Items are the pixels drawn per iteration.
void Register(const std::string& name, std::int64_t items, Side ours, Side other, const char* otherName) {
    auto wrap = [items](Side fn) {
        return [items, fn](benchmark::State& state) {
            fn(state);
            state.SetItemsProcessed(state.iterations() * items);
        };
    };
    benchmark::RegisterBenchmark((name + "/ours").c_str(), wrap(ours))->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((name + "/" + otherName).c_str(), wrap(other))
        ->Unit(benchmark::kMicrosecond);
}

// Sprites of one image at scattered places: ours by MemImgBlit in `mode` at
// `param`, pixman by OVER, through a solid mask of param / 255 when param < 255.
void RegisterSprites(const std::string& name, int count, int size, int rim, int type, int mode, int param) {
    const std::vector<Placement> places = Scatter(count, size, size, 5 + size);
    auto ours = [=](benchmark::State& state) {
        SetDrawState(ScreenW, ScreenH, mode, param);
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, type);
        s.images.push_back(MakeSprite(size, rim, type, 1));
        for (auto _ : state) {
            for (const Placement& p : places) MemImgBlit(&s.screen, &s.images[0], p.X, p.Y, 1, nullptr);
            benchmark::ClobberMemory();
        }
    };
    auto pixman = [=](benchmark::State& state) {
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, type);
        // Pixman takes the premultiplied plane of the same sprite at 32 bits.
        s.images.push_back(MakeSprite(size, rim, 1, 1));
        pixman_image_t* src = PixmanView(s.images[0], true, PIXMAN_a8r8g8b8);
        pixman_image_t* dst = PixmanView(s.screen, false, type == 0 ? PIXMAN_r5g6b5 : PIXMAN_x8r8g8b8);
        pixman_image_t* mask = nullptr;
        if (param < 255) {
            const pixman_color_t c{0, 0, 0, static_cast<std::uint16_t>(param * 257)};
            mask = pixman_image_create_solid_fill(&c);
        }
        for (auto _ : state) {
            for (const Placement& p : places)
                pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst, 0, 0, 0, 0, p.X, p.Y, size, size);
            benchmark::ClobberMemory();
        }
        if (mask != nullptr) pixman_image_unref(mask);
        pixman_image_unref(src);
        pixman_image_unref(dst);
    };
    Register(name, static_cast<std::int64_t>(count) * size * size, ours, pixman, "pixman");
}

// One screen-sized image over the screen: ours in `mode` at `param`, the other
// side pixman's `op` (with a solid mask of param / 255 when param < 255), or a
// copy of the same area when `op` is none.
template <class PixelFn>
void RegisterLayer(const std::string& name, bool alpha, int mode, int param, PixelFn pixel,
                   const pixman_op_t* op) {
    auto ours = [=](benchmark::State& state) {
        SetDrawState(ScreenW, ScreenH, mode, param);
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, 1);
        s.images.push_back(MakeImage(ScreenW, ScreenH, 1, alpha, 0x01000000, pixel));
        for (auto _ : state) {
            MemImgBlit(&s.screen, &s.images[0], 0, 0, 1, nullptr);
            benchmark::ClobberMemory();
        }
    };
    const pixman_op_t pixmanOp = op != nullptr ? *op : PIXMAN_OP_SRC;
    const bool copy = op == nullptr;
    auto other = [=](benchmark::State& state) {
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, 1);
        s.images.push_back(MakeImage(ScreenW, ScreenH, 1, alpha, 0x01000000, pixel));
        if (copy) {
            const MEMIMG& src = s.images[0];
            for (auto _ : state) {
                for (int y = 0; y < ScreenH; ++y)
                    std::memcpy(s.screen.Pixels + y * s.screen.Store->Pitch,
                                src.Pixels + y * src.Store->Pitch, ScreenW * 4);
                benchmark::ClobberMemory();
            }
            return;
        }
        // ADD has its fast path on a8r8g8b8 images; an image without alpha has 255 there.
        pixman_image_t* src = PixmanView(
            s.images[0], alpha, alpha || pixmanOp == PIXMAN_OP_ADD ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8);
        pixman_image_t* dst =
            PixmanView(s.screen, false, pixmanOp == PIXMAN_OP_ADD ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8);
        pixman_image_t* mask = nullptr;
        if (param < 255) {
            const pixman_color_t c{0, 0, 0, static_cast<std::uint16_t>(param * 257)};
            mask = pixman_image_create_solid_fill(&c);
        }
        for (auto _ : state) {
            pixman_image_composite32(pixmanOp, src, mask, dst, 0, 0, 0, 0, 0, 0, ScreenW, ScreenH);
            benchmark::ClobberMemory();
        }
        if (mask != nullptr) pixman_image_unref(mask);
        pixman_image_unref(src);
        pixman_image_unref(dst);
    };
    Register(name, static_cast<std::int64_t>(ScreenW) * ScreenH, ours, other, copy ? "memcpy" : "pixman");
}

// A screen of 40 x 30 tiles of 16 x 16 from an 8 x 8 tileset, drawn one view at
// a time as the graphics core draws map tiles, with transparency on.
constexpr int TileSize = 16;
constexpr int TilesX = ScreenW / TileSize;
constexpr int TilesY = ScreenH / TileSize;
constexpr int TilesetColumns = 8;

template <class PixelFn>
void RegisterTiles(const std::string& name, bool alpha, std::uint32_t key, PixelFn pixel) {
    std::vector<int> layer;
    std::uint32_t seed = 11;
    for (int i = 0; i < TilesX * TilesY; ++i)
        layer.push_back(static_cast<int>(NextRandom(seed) % (TilesetColumns * TilesetColumns)));
    const int side = TileSize * TilesetColumns;
    auto ours = [=](benchmark::State& state) {
        SetDrawState(ScreenW, ScreenH, 0, 255);
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, 1);
        s.images.push_back(MakeImage(side, side, 1, alpha, key, pixel));
        std::vector<MEMIMG> tiles(TilesetColumns * TilesetColumns);
        for (int i = 0; i < TilesetColumns * TilesetColumns; ++i) {
            tiles[i] = MEMIMG{};
            MemImgMakeView(&tiles[i], &s.images[0], (i % TilesetColumns) * TileSize,
                           (i / TilesetColumns) * TileSize, TileSize, TileSize);
        }
        for (auto _ : state) {
            for (int ty = 0; ty < TilesY; ++ty)
                for (int tx = 0; tx < TilesX; ++tx)
                    MemImgBlit(&s.screen, &tiles[layer[ty * TilesX + tx]], tx * TileSize, ty * TileSize, 1,
                               nullptr);
            benchmark::ClobberMemory();
        }
        for (MEMIMG& t : tiles) MemImgRelease(&t);
    };
    auto pixman = [=](benchmark::State& state) {
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, 1);
        s.images.push_back(MakeImage(side, side, 1, alpha, key, pixel));
        // The same tileset as pixman sees it: premultiplied alpha, or alpha 0
        // where ours has the transparent colour (opaque tiles are copied).
        std::vector<std::uint32_t> argb(static_cast<std::size_t>(side) * side);
        const MEMIMG& t = s.images[0];
        const std::uint8_t* plane = alpha ? t.Store->Premultiplied : t.Store->Pixels;
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                std::uint32_t v;
                std::memcpy(&v, plane + y * t.Store->Pitch + x * 4, 4);
                if (!alpha) v = (v & 0xFFFFFF) == key ? 0 : (0xFF000000u | v);
                argb[static_cast<std::size_t>(y) * side + x] = v;
            }
        }
        bool anyKey = false;
        for (std::uint32_t v : argb) anyKey |= (v >> 24) != 255;
        pixman_image_t* src = pixman_image_create_bits(anyKey ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, side, side,
                                                       argb.data(), side * 4);
        pixman_image_t* dst = PixmanView(s.screen, false, PIXMAN_x8r8g8b8);
        const pixman_op_t op = anyKey ? PIXMAN_OP_OVER : PIXMAN_OP_SRC;
        for (auto _ : state) {
            for (int ty = 0; ty < TilesY; ++ty) {
                for (int tx = 0; tx < TilesX; ++tx) {
                    const int i = layer[ty * TilesX + tx];
                    pixman_image_composite32(op, src, nullptr, dst, (i % TilesetColumns) * TileSize,
                                             (i / TilesetColumns) * TileSize, 0, 0, tx * TileSize,
                                             ty * TileSize, TileSize, TileSize);
                }
            }
            benchmark::ClobberMemory();
        }
        pixman_image_unref(src);
        pixman_image_unref(dst);
    };
    Register(name, static_cast<std::int64_t>(ScreenW) * ScreenH, ours, pixman, "pixman");
}

void RegisterStretch() {
    auto ours = [](benchmark::State& state) {
        SetDrawState(ScreenW * 2, ScreenH * 2, 0, 255);
        MEMIMG source = MakeScreen(ScreenW, ScreenH, 1);
        MEMIMG dest = MakeScreen(ScreenW * 2, ScreenH * 2, 1);
        const RECT rect{0, 0, ScreenW * 2, ScreenH * 2};
        for (auto _ : state) {
            MemImgBlitStretch(&dest, &source, &rect, 0, nullptr);
            benchmark::ClobberMemory();
        }
        MemImgRelease(&source);
        MemImgRelease(&dest);
    };
    auto pixman = [](benchmark::State& state) {
        MEMIMG source = MakeScreen(ScreenW, ScreenH, 1);
        MEMIMG dest = MakeScreen(ScreenW * 2, ScreenH * 2, 1);
        pixman_image_t* src = PixmanView(source, false, PIXMAN_x8r8g8b8);
        pixman_image_t* dst = PixmanView(dest, false, PIXMAN_x8r8g8b8);
        pixman_transform_t transform;
        pixman_transform_init_scale(&transform, pixman_double_to_fixed(0.5), pixman_double_to_fixed(0.5));
        pixman_image_set_transform(src, &transform);
        pixman_image_set_filter(src, PIXMAN_FILTER_NEAREST, nullptr, 0);
        for (auto _ : state) {
            pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, ScreenW * 2,
                                     ScreenH * 2);
            benchmark::ClobberMemory();
        }
        pixman_image_unref(src);
        pixman_image_unref(dst);
        MemImgRelease(&source);
        MemImgRelease(&dest);
    };
    Register("Stretch2x", static_cast<std::int64_t>(ScreenW) * ScreenH * 4, ours, pixman, "pixman");
}

// The wipe of a whole screen to one colour, as every frame begins: ours by MemImgRawFill, pixman by
// pixman_fill, on a 32-bit (type 1) or 16-bit (type 0) screen.
void RegisterWipe(const std::string& name, int type) {
    const int bpp = type == 0 ? 16 : 32;
    const std::uint32_t colour = type == 0 ? 0x2946u : 0x203040u;
    auto ours = [=](benchmark::State& state) {
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, type);
        for (auto _ : state) {
            MemImgRawFill(&s.screen, nullptr, colour);
            benchmark::ClobberMemory();
        }
    };
    auto pixman = [=](benchmark::State& state) {
        Scene s;
        s.screen = MakeScreen(ScreenW, ScreenH, type);
        auto* bits = reinterpret_cast<std::uint32_t*>(s.screen.Pixels);
        const int stride = s.screen.Store->Pitch / 4;
        for (auto _ : state) {
            pixman_fill(bits, stride, bpp, 0, 0, ScreenW, ScreenH, colour);
            benchmark::ClobberMemory();
        }
    };
    Register(name, static_cast<std::int64_t>(ScreenW) * ScreenH, ours, pixman, "pixman");
}

void RegisterAll() {
    const pixman_op_t over = PIXMAN_OP_OVER;
    const pixman_op_t add = PIXMAN_OP_ADD;

    // A screen of random colours and random alpha, drawn in copy mode.
    RegisterLayer(
        "AlphaNoise", true, 0, 255,
        [](int x, int y) {
            std::uint32_t s = static_cast<std::uint32_t>(y * ScreenW + x) * 2654435761u + 1;
            return NextRandom(s);
        },
        &over);
    // Character and picture sprites: 60 cut-out discs of 96 x 96, and 300 of 32 x 32.
    RegisterSprites("CutoutSprites", 60, 96, 4, 1, 0, 255);
    RegisterSprites("Sprites300x32", 300, 32, 3, 1, 0, 255);
    // Map layers: opaque tiles, tiles with soft-edged objects on transparent
    // ground, and tiles with a transparent colour.
    RegisterTiles("TilesOpaque", false, 0xFF00FF, [](int x, int y) { return Texture(x, y, x / TileSize); });
    RegisterTiles("TilesAlpha", true, 0, [](int x, int y) {
        const int tile = (x / TileSize) + (y / TileSize) * TilesetColumns;
        const std::uint32_t a = tile % 4 == 0 ? 0u : DiscAlpha(x % TileSize, y % TileSize, TileSize + 6, 3);
        return (a << 24) | Texture(x, y, tile);
    });
    RegisterTiles("TilesKeyed", false, 0xFF00FF, [](int x, int y) {
        const int tx = x % TileSize, ty = y % TileSize;
        const bool hole = ((tx / 4) + (ty / 4) + (x / TileSize)) % 2 == 0;
        return hole ? 0xFF00FFu : Texture(x, y, 5);
    });
    // Half opacity: the cut-out sprites, and a picture the size of the screen.
    RegisterSprites("Opacity50Sprites", 60, 96, 4, 1, 1, 128);
    RegisterLayer(
        "Opacity50Picture", false, 1, 128, [](int x, int y) { return Texture(x, y, 9); }, &over);
    // Light layers: painted on black, added and subtracted at full strength; with
    // alpha, added, multiplied, and the two means of modes 10 and 11 at half
    // strength.
    RegisterLayer("AddLayer", false, 2, 255, GlowPixel, &add);
    RegisterLayer("SubtractLayer", false, 3, 255, GlowPixel, nullptr);
    RegisterLayer("AddLayerAlpha", true, 2, 255, LightPixel, &add);
    RegisterLayer("MultiplyLayer", true, 4, 255, LightPixel, nullptr);
    RegisterLayer("InvertLayer", true, 10, 128, LightPixel, nullptr);
    RegisterLayer("MultiplyMeanLayer", true, 11, 128, LightPixel, nullptr);
    // 16-bit screens: the cut-out sprites with alpha.
    RegisterSprites("Alpha16Sprites", 60, 96, 4, 0, 0, 255);
    RegisterStretch();
    RegisterWipe("ScreenWipe", 1);
    RegisterWipe("ScreenWipe16", 0);
}

} // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
