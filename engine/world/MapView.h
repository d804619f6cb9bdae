#pragma once

// The map view: the tile layers, the character sprites, panorama and fog, and the image grids.
//
// Stand-in until the map drawing exists: the frame calls these operations in their places, and
// each draws and loads nothing.

#include <cstdint>
#include <string>
#include <vector>

class Game_Character;

class Game_CharacterSprite {
public:
    Game_Character* Character = nullptr;

    explicit Game_CharacterSprite(Game_Character* character);
    void Draw();
    void LoadChip();
};

class Game_TilemapRenderer {
public:
    // Depth the last row drawn reached (for the draw order of the characters).
    std::int32_t DrawDepth = 0;

    void BuildTilePriorities();
    // Draws tile layer 0, 1 or 2: the whole layer (row -1) or one row.
    void DrawLayer(int layer, int row);
    void LoadTilesetImages();
};

class Game_PanoramaLayer {
public:
    void Draw();
    void Scroll();
    // Reloads the image and speeds from system database type 13 entry n (-2: the stored name).
    void SetupFromDatabase(std::int32_t n);
};

class Game_FogLayer {
public:
    void Draw();
    void Scroll();
    void SetupFromDatabase(std::int32_t n);
};

// Where the scene host keeps the panorama and fog layers of the current map view (null while
// none exists).
extern Game_PanoramaLayer* g_PanoramaLayer;
extern Game_FogLayer* g_FogLayer;

// Images split into grids, kept by file name.
class Game_ImageGridRegistry {
public:
    std::vector<std::string> Names;
};
extern Game_ImageGridRegistry g_ImageGridRegistry;
// Deletes every graph of every registered image grid.
void FreeAllImageGrids();
// Reloads every image grid from its file (discardFlag 1 deletes the existing images first).
void ReloadAllImageGrids(int discardFlag);
// A system image (window skins, cursors): its whole image's graph handle, -1 for an empty name or
// an image that cannot be loaded (reported unless quiet). With a list and more than one column or
// row, the list receives the whole image and then the cells row by row.
std::int32_t LoadSystemImage(std::vector<std::int32_t>* list, bool quiet, const std::string& name,
                             std::int32_t columns, std::int32_t rows);
