#pragma once

// The two full-screen image layers of the map scene: the panorama, a distant view drawn behind the
// map, and the fog, an overlay drawn above the characters and the upper tiles. Each shows one
// image of at least one screen, repeated across the screen, scrolling by its own speed (eighth
// pixels per tick) and by a fraction of the map view's movement (the parallax divisor), and
// following the map zoom. Their settings live in the system state so that they are saved.

#include <cstdint>
#include <string>

// System database type listing panorama and fog images: file, speed x, speed y, parallax divisor.
inline constexpr std::int32_t ScrollLayerImageType = 13;
inline constexpr std::int32_t ParallaxDivisorLimit = 999;

class Game_ScrollLayer {
public:
    enum class Kind { Panorama, Fog };

    std::int32_t LoadedNumber = -1;
    std::int32_t Grid = -1;
    std::int32_t Width = 2;
    std::int32_t Height = 2;
    // In eighth pixels; offsets within 0 .. 8 × size - 1.
    std::int32_t OffsetX = 0;
    std::int32_t OffsetY = 0;
    std::int32_t AccumulatorX = 0;
    std::int32_t AccumulatorY = 0;

    // Reloads the image and speeds from row n of the image type (-1 none, -2 the stored text's
    // file name).
    void SetupFromDatabase(std::int32_t n);
    // Reads the stored text: the file name, then speed x, speed y and divisor on further lines.
    void SetupFromText();
    void Scroll();
    void Draw();

protected:
    explicit Game_ScrollLayer(Kind kind) : kind_(kind) {}

private:
    Kind kind_;
    // The settings of this layer in the system state and the run-time state.
    std::int32_t& Number() const;
    std::int32_t& SpeedX() const;
    std::int32_t& SpeedY() const;
    std::int32_t& Parallax() const;
    std::string& Text() const;
    std::uint8_t& TextChanged() const;
    // Loads the file as one cell and measures it; false when it cannot be loaded.
    bool LoadImage(const std::string& file);
};

class Game_PanoramaLayer : public Game_ScrollLayer {
public:
    Game_PanoramaLayer() : Game_ScrollLayer(Kind::Panorama) {}
};

class Game_FogLayer : public Game_ScrollLayer {
public:
    // Also sets the fog's parallax divisor to 0.
    Game_FogLayer();
};

// Where the scene host keeps the panorama and fog layers of the current map view (null while
// none exists).
extern Game_PanoramaLayer* g_PanoramaLayer;
extern Game_FogLayer* g_FogLayer;
