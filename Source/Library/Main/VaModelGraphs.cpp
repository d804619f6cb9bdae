// The model system's own graphs, made on first use: the default toon texture, the gradation graph,
// and the white and black graphs that stand in for a missing texture. Each global is linked to its
// graph's lost flag and the graphs are dropped (not reloaded) at a graphics rebuild, so a global
// reads -1 again after a rebuild and the graph is made anew on its next use.
#include "VaModelMesh.h"

#include "VaGraphics.h"
#include "VaImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace VaVor {

namespace {

// A run-length coded true-colour TGA file with the TGA 2.0 footer, whose rows are each made of
// equal bands of one grey level: a run packet per band (bands of at most 128 pixels).
template <int Width, int Height, int Bits, int Bands> struct BandedTga {
    static constexpr int PixelBytes = Bits / 8;
    static constexpr int Size = 18 + Height * Bands * (1 + PixelBytes) + 26;
    std::array<std::uint8_t, Size> Bytes{};

    constexpr explicit BandedTga(const std::array<std::uint8_t, Bands>& greys, std::uint8_t alpha) {
        static_assert(Width % Bands == 0 && Width / Bands <= 128);
        int at = 0;
        const auto put = [&](int value) {
            Bytes[static_cast<std::size_t>(at++)] = static_cast<std::uint8_t>(value);
        };
        put(0);  // no image id
        put(0);  // no colour map
        put(10); // run-length coded true colour
        for (int i = 0; i < 5; ++i) put(0);
        for (int i = 0; i < 4; ++i) put(0); // origin
        put(Width & 0xFF);
        put(Width >> 8);
        put(Height & 0xFF);
        put(Height >> 8);
        put(Bits);
        put(Bits == 32 ? 8 : 0); // alpha bits
        for (int row = 0; row < Height; ++row)
            for (int band = 0; band < Bands; ++band) {
                put(0x80 | (Width / Bands - 1));
                for (int channel = 0; channel < 3; ++channel) put(greys[static_cast<std::size_t>(band)]);
                if (Bits == 32) put(alpha);
            }
        for (int i = 0; i < 8; ++i) put(0); // no extension area, no developer directory
        for (char c : "TRUEVISION-XFILE.") put(c);
    }
};

constexpr BandedTga<8, 8, 32, 1> WhiteTga({255}, 255);
constexpr BandedTga<8, 8, 24, 1> BlackTga({0}, 0);
constexpr BandedTga<256, 8, 24, 4> ToonTga({0x00, 0x55, 0xAA, 0xFF}, 0);
static_assert(WhiteTga.Size == 84 && BlackTga.Size == 76 && ToonTga.Size == 172);

// Stores a made graph in its global, links the global to the graph's lost flag and marks the graph
// to be dropped at a rebuild; the result of the marking (-1 when no graph was made).
int KeepModelGraph(int graph, int& global) {
    global = graph;
    if (graph < 0) return -1;
    SetResLostFlag(graph, &global);
    return SetGraphDropOnRebuild(graph, 1);
}

// The load options of the toon and gradation graphs: keying off, 32 bits with alpha.
void ToonLoadOptions(GRAPHLOADOPTIONS* options) {
    InitGraphLoadOptions(options);
    options->KeyingOff = 1;
    InitPlainGraphSetupOptions(&options->Setup, 32, 1, 0);
}

} // namespace

int MakeModelGradationGraph() {
    BASEIMAGE image{};
    if (AllocXrgb8BaseImage(256, 8, &image) < 0) return -1;
    for (int y = 0; y < 8; ++y) {
        auto* row = static_cast<std::uint8_t*>(image.Pixels) + static_cast<std::ptrdiff_t>(y) * image.Pitch;
        for (std::uint32_t x = 0; x < 256; ++x) {
            const std::uint32_t grey = x * 0x10101u;
            std::memcpy(row + 4 * x, &grey, 4);
        }
    }
    GRAPHLOADOPTIONS options;
    ToonLoadOptions(&options);
    const int graph = MakeGraphFromBaseImageWithOptions(&options, 0, -1, &image, nullptr, 1, 0, 0, 0);
    FreeBaseImage(&image);
    return graph;
}

int GetDefaultToonGraph(int which) {
    if (which == -1) {
        if (ModelSystem.DefaultToonGraph >= 0) return ModelSystem.DefaultToonGraph;
        GRAPHLOADOPTIONS options;
        ToonLoadOptions(&options);
        const int graph = MakeGraphFromGraphLoadOptions(&options, 0, -1, ToonTga.Bytes.data(), ToonTga.Size,
                                                        nullptr, 0, 1, 0, 0);
        KeepModelGraph(graph, ModelSystem.DefaultToonGraph);
        return ModelSystem.DefaultToonGraph;
    }
    if (which == -2) {
        if (ModelSystem.GradationGraph >= 0) return ModelSystem.GradationGraph;
        KeepModelGraph(MakeModelGradationGraph(), ModelSystem.GradationGraph);
        return ModelSystem.GradationGraph;
    }
    return -1;
}

int MakeModelNoTextureGraphs() {
    // Only a graph that is missing is made, so a repeated call (after one of the two failed) leaves
    // no graph behind whose lost flag still points at the global.
    const auto make = [](const auto& tga, int& global) {
        if (global >= 0) return 0;
        GRAPHLOADOPTIONS options;
        InitGraphLoadOptions(&options);
        options.KeyingOff = 0;
        options.TopLeftTransparent = 0;
        InitPlainGraphSetupOptions(&options.Setup, 32, 1, 0);
        options.Setup.TransparentColor = 0xFF00FF;
        return KeepModelGraph(
            MakeGraphFromGraphLoadOptions(&options, 0, -1, tga.Bytes.data(), tga.Size, nullptr, 0, 1, 0, 0),
            global);
    };
    const int white = make(WhiteTga, ModelSystem.NoTextureGraph);
    const int black = make(BlackTga, ModelSystem.NoTextureBlackGraph);
    return white < 0 || black < 0 ? -1 : 0;
}

} // namespace VaVor
