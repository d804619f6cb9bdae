#pragma once

// One map character on the screen: the player, a party member or a map event. The sprite loads
// the character's chip image as an image grid, picks the frame from the direction and animation
// pattern, draws up to five overlay chips with the same frame and an optional shadow under the
// character, and applies the character's opacity, blend mode, tint effects, the half-transparent
// lower part in bushes ("bush depth"), the map zoom and the mask screen.

#include <cstdint>
#include <string>
#include <vector>

class Game_Character;

// Blend ids of the graphics core the sprites use.
inline constexpr int SpriteBlendCopy = 0;
inline constexpr int SpriteBlendAlpha = 1;
inline constexpr int SpriteBlendAdd = 2;
inline constexpr int SpriteBlendSubtract = 3;
inline constexpr int SpriteBlendMultiplyMean = 11;

// The blend id and parameter a sprite draws with: character blend mode 0 (alpha), 1 (add),
// 2 (subtract), 3 (multiply); a bush frame's lower part at a third of the opacity.
struct SpriteBlend {
    int Id = SpriteBlendCopy;
    int Param = 255;
};
SpriteBlend ChooseSpriteBlend(int blendMode, int opacity, bool bush);

// The additive tint offsets of a character's timed effect and colour pulse, per channel (red,
// green, blue): negative values darken (first pass), positive ones are added (second pass).
struct SpriteTintOffsets {
    bool Active = false;
    int Offset[3] = {0, 0, 0};
};
SpriteTintOffsets ComputeSpriteTint(const Game_Character& character);

class Game_CharacterSprite {
public:
    std::int32_t ChipGrid = -1;
    std::int32_t Frame = 1;
    std::int32_t ShadowFrame = 1;
    std::int32_t ShadowGrid = -1;
    Game_Character* Character = nullptr;
    std::int32_t ScreenX = 0;
    std::int32_t ScreenY = 0;
    std::int32_t DrawPriority = 0;
    std::int32_t GroundY = 0;
    std::int32_t Opacity = 255;
    std::int32_t BlendMode = 0;
    std::int32_t TileGraphic = -1;
    std::int32_t HalfWidth = 0;
    std::int32_t Height = 0;
    std::int32_t ShadowHalfWidth = 0;
    std::int32_t ShadowHeight = 0;
    std::string GraphicFile;
    std::uint8_t Hidden = 0;
    std::int32_t CellWidth = 0;
    std::int32_t CellHeight = 0;
    std::int32_t Layout = 0;
    std::int32_t FramesPerRow = 6;
    std::int32_t ShadowFramesPerRow = 6;
    std::vector<std::int32_t> OverlayGrids;
    std::vector<std::string> OverlayFiles;
    std::vector<std::int32_t> OverlayHalfWidths;
    std::vector<std::int32_t> OverlayHeights;
    std::vector<std::int32_t> OverlayCellWidths;
    std::vector<std::int32_t> OverlayCellHeights;

    // Binds the character (see Bind). Every sprite in existence is known, so that a character's
    // sprite can be found (FindCharacterSprite).
    explicit Game_CharacterSprite(Game_Character* character);
    Game_CharacterSprite(const Game_CharacterSprite& other);
    Game_CharacterSprite& operator=(const Game_CharacterSprite& other) = default;
    ~Game_CharacterSprite();
    // Stores the character, resets the fields and loads its chip.
    void Bind(Game_Character* character);
    // Reloads the chip, shadow and overlays when the character's graphic changed.
    void LoadChip();
    void Draw();
    // 0: frames per row (1 for a tile graphic); 1: direction rows (1 for a tile graphic); 2: the
    // current frame.
    std::int32_t QueryInfo(std::int32_t kind) const;

private:
    Game_CharacterSprite();
    bool LoadChipImage(bool tilesetChanged);
    void LoadShadow();
    bool LoadOverlays(bool tilesetChanged);
    void ComputeFrame(bool animating);
};

// The sprite bound to the character, or null when none is.
Game_CharacterSprite* FindCharacterSprite(const Game_Character* character);
