// The software renderer's blits next to pixman doing the same work on the same
// images: an alpha blit of a whole screen, 300 alpha sprites, a layer of
// transparent tiles and a 2x stretched screen. Pixman reads the premultiplied
// plane that loading builds beside our pixels (its native a8r8g8b8 form).
#include "VaImage.h"
#include "VaSoftImage.h"

#include <benchmark/benchmark.h>
#include <pixman.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace VaVor;

namespace {

constexpr int ScreenW = 640;
constexpr int ScreenH = 480;

std::uint32_t NextRandom(std::uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// A 32-bit MEMIMG with its run table and (for alpha) premultiplied plane,
// loaded from pixels made by `pixel(x, y)`.
template <class PixelFn> MEMIMG MakeImage(int w, int h, bool alpha, std::uint32_t key, PixelFn pixel) {
    BASEIMAGE base;
    std::memset(&base, 0, sizeof(base));
    if (alpha)
        AllocArgb8BaseImage(w, h, &base);
    else
        AllocXrgb8BaseImage(w, h, &base);
    for (int y = 0; y < h; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(base.Pixels) + y * base.Pitch);
        for (int x = 0; x < w; ++x) row[x] = pixel(x, y);
    }
    MEMIMG image{};
    MemImgSetup(&image, w, h, -1, key, 1, 0, alpha ? 1 : 0, 1, nullptr);
    MemImgLoadBaseImage(&base, nullptr, &image, 0, 0, w, h, 0, 0, 1);
    FreeBaseImage(&base);
    return image;
}

MEMIMG MakeScreen(int w, int h) {
    MEMIMG screen{};
    MemImgSetup(&screen, w, h, -1, 0, 1, 0, 0, 0, nullptr);
    std::uint32_t state = 77;
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(screen.Pixels + y * screen.Store->Pitch);
        for (int x = 0; x < w; ++x) row[x] = NextRandom(state) & 0xFFFFFF;
    }
    return screen;
}

pixman_image_t* PixmanView(const MEMIMG& image, bool premultiplied, pixman_format_code_t format) {
    return pixman_image_create_bits(
        format, image.Store->Width, image.Store->Height,
        reinterpret_cast<std::uint32_t*>(premultiplied ? image.Store->Premultiplied : image.Store->Pixels),
        image.Store->Pitch);
}

void SetDrawState(int w, int h) {
    static bool tables = false;
    if (!tables) {
        MemImgBuildTables();
        tables = true;
    }
    const RECT area{0, 0, w, h};
    MemImgSetDrawArea(&area);
    MemImgSetBlendMode(1, 255); // the engine's alpha blend at full strength
    MemImgSetDrawBright(0xFFFFFF);
}

// ---- A whole-screen image with alpha over the screen ----

struct AlphaScreen {
    MEMIMG source = MakeImage(ScreenW, ScreenH, true, 0, [](int x, int y) {
        const std::uint32_t a = static_cast<std::uint32_t>((x + y) & 255);
        return (a << 24) | (static_cast<std::uint32_t>(x & 255) << 16) |
               (static_cast<std::uint32_t>(y & 255) << 8) | 0x40;
    });
    MEMIMG screen = MakeScreen(ScreenW, ScreenH);
    ~AlphaScreen() {
        MemImgRelease(&source);
        MemImgRelease(&screen);
    }
};

void BM_Ours_AlphaBlit640x480(benchmark::State& state) {
    SetDrawState(ScreenW, ScreenH);
    AlphaScreen s;
    for (auto _ : state) {
        MemImgBlit(&s.screen, &s.source, 0, 0, 1, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

void BM_Pixman_AlphaBlit640x480(benchmark::State& state) {
    AlphaScreen s;
    pixman_image_t* src = PixmanView(s.source, true, PIXMAN_a8r8g8b8);
    pixman_image_t* dst = PixmanView(s.screen, false, PIXMAN_x8r8g8b8);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, ScreenW, ScreenH);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

// ---- 300 sprites of 32 x 32 with alpha ----

constexpr int SpriteCount = 300;
constexpr int SpriteSize = 32;

struct Sprites {
    // A disc: transparent corners, an opaque inside and a soft edge.
    MEMIMG sprite = MakeImage(SpriteSize, SpriteSize, true, 0, [](int x, int y) {
        const int dx = 2 * x + 1 - SpriteSize, dy = 2 * y + 1 - SpriteSize;
        const int d = dx * dx + dy * dy;
        const int inner = (SpriteSize - 6) * (SpriteSize - 6), outer = SpriteSize * SpriteSize;
        const std::uint32_t a =
            d <= inner ? 255u
                       : (d >= outer ? 0u : static_cast<std::uint32_t>(255 * (outer - d) / (outer - inner)));
        return (a << 24) | (static_cast<std::uint32_t>(x * 8) << 16) |
               (static_cast<std::uint32_t>(y * 8) << 8) | 0x80;
    });
    MEMIMG screen = MakeScreen(ScreenW, ScreenH);
    std::vector<std::pair<int, int>> positions;
    Sprites() {
        std::uint32_t state = 5;
        for (int i = 0; i < SpriteCount; ++i) {
            positions.emplace_back(static_cast<int>(NextRandom(state) % (ScreenW - SpriteSize)),
                                   static_cast<int>(NextRandom(state) % (ScreenH - SpriteSize)));
        }
    }
    ~Sprites() {
        MemImgRelease(&sprite);
        MemImgRelease(&screen);
    }
};

void BM_Ours_Sprites300x32(benchmark::State& state) {
    SetDrawState(ScreenW, ScreenH);
    Sprites s;
    for (auto _ : state) {
        for (const auto& [x, y] : s.positions) MemImgBlit(&s.screen, &s.sprite, x, y, 1, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * SpriteCount * SpriteSize * SpriteSize);
}

void BM_Pixman_Sprites300x32(benchmark::State& state) {
    Sprites s;
    pixman_image_t* src = PixmanView(s.sprite, true, PIXMAN_a8r8g8b8);
    pixman_image_t* dst = PixmanView(s.screen, false, PIXMAN_x8r8g8b8);
    for (auto _ : state) {
        for (const auto& [x, y] : s.positions)
            pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, x, y, SpriteSize,
                                     SpriteSize);
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * SpriteCount * SpriteSize * SpriteSize);
}

// ---- A layer of 40 x 30 tiles of 16 x 16 with transparent pixels ----

constexpr int TileSize = 16;
constexpr int TilesX = 40;
constexpr int TilesY = 30;
constexpr int TilesetColumns = 8;
constexpr std::uint32_t TileKey = 0xFF00FF;

struct TileLayer {
    // A tileset of 8 x 8 tiles; about half of every tile is the transparent colour.
    MEMIMG tileset =
        MakeImage(TileSize * TilesetColumns, TileSize* TilesetColumns, false, TileKey, [](int x, int y) {
            const int tx = x % TileSize, ty = y % TileSize;
            const bool hole = ((tx / 4) + (ty / 4) + (x / TileSize)) % 2 == 0;
            return hole ? TileKey
                        : ((static_cast<std::uint32_t>(x) << 16) | (static_cast<std::uint32_t>(y) << 8) |
                           0x33);
        });
    // The same tileset for pixman: a8r8g8b8 with alpha 0 where ours is transparent.
    std::vector<std::uint32_t> argb;
    MEMIMG screen = MakeScreen(ScreenW, ScreenH);
    std::vector<MEMIMG> tiles; // graph views of the tileset, as the graphics core makes them
    std::vector<int> layer;
    TileLayer() {
        const int side = TileSize * TilesetColumns;
        argb.resize(static_cast<std::size_t>(side) * side);
        for (int y = 0; y < side; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(tileset.Pixels + y * tileset.Store->Pitch);
            for (int x = 0; x < side; ++x) {
                const std::uint32_t v = row[x] & 0xFFFFFF;
                argb[static_cast<std::size_t>(y) * side + x] = v == TileKey ? 0 : (0xFF000000u | v);
            }
        }
        tiles.resize(TilesetColumns * TilesetColumns);
        for (int i = 0; i < TilesetColumns * TilesetColumns; ++i) {
            tiles[i] = MEMIMG{};
            MemImgMakeView(&tiles[i], &tileset, (i % TilesetColumns) * TileSize,
                           (i / TilesetColumns) * TileSize, TileSize, TileSize);
        }
        std::uint32_t state = 11;
        for (int i = 0; i < TilesX * TilesY; ++i)
            layer.push_back(static_cast<int>(NextRandom(state) % tiles.size()));
    }
    ~TileLayer() {
        for (MEMIMG& t : tiles) MemImgRelease(&t);
        MemImgRelease(&tileset);
        MemImgRelease(&screen);
    }
};

void BM_Ours_TileLayer40x30(benchmark::State& state) {
    SetDrawState(ScreenW, ScreenH);
    TileLayer s;
    for (auto _ : state) {
        for (int ty = 0; ty < TilesY; ++ty)
            for (int tx = 0; tx < TilesX; ++tx)
                MemImgBlit(&s.screen, &s.tiles[s.layer[ty * TilesX + tx]], tx * TileSize, ty * TileSize, 1,
                           nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

void BM_Pixman_TileLayer40x30(benchmark::State& state) {
    TileLayer s;
    const int side = TileSize * TilesetColumns;
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, side, side, s.argb.data(), side * 4);
    pixman_image_t* dst = PixmanView(s.screen, false, PIXMAN_x8r8g8b8);
    for (auto _ : state) {
        for (int ty = 0; ty < TilesY; ++ty) {
            for (int tx = 0; tx < TilesX; ++tx) {
                const int t = s.layer[ty * TilesX + tx];
                pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, (t % TilesetColumns) * TileSize,
                                         (t / TilesetColumns) * TileSize, 0, 0, tx * TileSize, ty * TileSize,
                                         TileSize, TileSize);
            }
        }
        benchmark::ClobberMemory();
    }
    pixman_image_unref(src);
    pixman_image_unref(dst);
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH);
}

// ---- A 640 x 480 screen stretched 2x ----

struct Stretch {
    MEMIMG source = MakeScreen(ScreenW, ScreenH);
    MEMIMG dest = MakeScreen(ScreenW * 2, ScreenH * 2);
    ~Stretch() {
        MemImgRelease(&source);
        MemImgRelease(&dest);
    }
};

void BM_Ours_Stretch2x640x480(benchmark::State& state) {
    SetDrawState(ScreenW * 2, ScreenH * 2);
    Stretch s;
    const RECT rect{0, 0, ScreenW * 2, ScreenH * 2};
    for (auto _ : state) {
        MemImgBlitStretch(&s.dest, &s.source, &rect, 0, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH * 4);
}

void BM_Pixman_Stretch2x640x480(benchmark::State& state) {
    Stretch s;
    pixman_image_t* src = PixmanView(s.source, false, PIXMAN_x8r8g8b8);
    pixman_image_t* dst = PixmanView(s.dest, false, PIXMAN_x8r8g8b8);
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
    state.SetItemsProcessed(state.iterations() * ScreenW * ScreenH * 4);
}

} // namespace

BENCHMARK(BM_Ours_AlphaBlit640x480);
BENCHMARK(BM_Pixman_AlphaBlit640x480);
BENCHMARK(BM_Ours_Sprites300x32);
BENCHMARK(BM_Pixman_Sprites300x32);
BENCHMARK(BM_Ours_TileLayer40x30);
BENCHMARK(BM_Pixman_TileLayer40x30);
BENCHMARK(BM_Ours_Stretch2x640x480);
BENCHMARK(BM_Pixman_Stretch2x640x480);

BENCHMARK_MAIN();
