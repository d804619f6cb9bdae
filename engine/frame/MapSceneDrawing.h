#pragma once

// The map part of a game frame: panorama, pictures below the map, the lower tile layer, the
// characters interleaved with the rows of the upper tile layer by their vertical position,
// the top tile layer and the fog. Game_DrawOrderList sorts the characters into horizontal
// bands of a few pixels in three priority layers and hands them out, with the upper-layer
// rows between them, one draw code at a time.

#include <array>
#include <string>
#include <vector>

struct Game_SceneHost;

// Draw codes of NextDrawItem besides the map event numbers (0 and up).
inline constexpr int kDrawCodeEnd = -1;
inline constexpr int kDrawCodePlayer = -10;
inline constexpr int kDrawCodePartyFirst = -11; // party member i: -11 - i
inline constexpr int kDrawCodeRowBase = -1000;  // upper-layer row r: -1000 - r (r = -2: no row)
inline constexpr int kDrawOrderPartyCount = 5;

class Game_DrawOrderList {
public:
    // Per priority layer (0 below, 1 normal, 2 above): one bucket of draw codes per band.
    std::array<std::vector<std::vector<int>>, 3> Buckets;
    int BandUnit = 4;   // pixels per band
    int BandOffset = 0; // extra bands above the map
    // Cursor.
    int Layer = 0;
    int Band = 0;
    int Index = 0;
    // The frame's view, kept for NextDrawItem.
    int ChipSize = 32;
    int BandsPerTile = 8;
    int ViewHeight = 480; // screen height without the window scale
    int Zoom = 100;
    int SecondViewMode = 0;
    int MapHeight = 0; // tiles
    bool LoopsVertically = false;
};

// What the draw order reads of one character.
struct DrawOrderCharacter {
    int DrawY = 0;  // vertical draw position, pixels
    int Extent = 0; // vertical extent value
    bool Below = false;
    bool Above = false;
};

// What the draw order reads of the map and its view.
struct DrawOrderView {
    int ChipSize = 32;
    int ScreenHeight = 480; // g_ScreenHeight
    int WindowScale = 1;
    int MapHeight = 0; // tiles
    bool LoopsVertically = false;
    int Extension = 0; // tiles above the map (0 or negative); forced to -1 or less by the view modes
    int Zoom = 100;    // percent
    int FirstViewMode = 0;
    int SecondViewMode = 0;
};

// Pixels per band for a chip size: 4 for 48-pixel chips, else a eighth of the chip.
int DrawOrderBandUnit(int chipSize);

// Fills the buckets from explicit characters and resets the cursor (view.Extension may be
// forced down). party holds members 0 to 4.
void BuildDrawOrderFrom(Game_DrawOrderList& list, DrawOrderView& view,
                        const std::vector<DrawOrderCharacter>& events,
                        const std::array<DrawOrderCharacter, kDrawOrderPartyCount>& party,
                        const DrawOrderCharacter& player);

// Fills the buckets for this frame from the current map, its events, the party and the player.
void BuildDrawOrder(Game_DrawOrderList& list);

// The next draw code; y is the pixel row of the map at the top of the view (DrawOriginRow).
int NextDrawItem(Game_DrawOrderList& list, int y);

// The map's pixel row at the top of the view, from the vertical scroll in quarter pixels.
int DrawOriginRow(int scrollY, int mapHeight, int chipSize, int firstViewMode, int screenHeight);

// Draws the map part of the frame.
void DrawMapScene(Game_SceneHost* host);

// Test hook: called with the name of each drawing step of DrawMapScene, in order, when set
// ("Tone", "Panorama", "Pictures -2", "Tiles 0", "Pictures -1", "Tint", "Event n", "Player",
// "Party i", "Row r", "Tiles 2", "Fog", and "Sampling m" for each sampling change).
using MapSceneStepRecorder = void (*)(const std::string& step);
extern MapSceneStepRecorder g_MapSceneStepRecorder;
