// The engine's fonts and icons: five font slots, one media-library font per
// (slot, edge width, anti-alias mode, pixel size) made on first use, the
// default faces chosen by the game's language, and the icon images of the
// "\i[" text code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Game_FontCache {
public:
    // Deletes every font of the media library and empties the 100 lists (200 zero entries each).
    void Clear();
    // At start-up and after loading a saved game.
    void SelectDefaultFonts();
    // Afterwards fontLists[20 s + 2 e + mode][size] holds the handle.
    void CreateTextFont(int slot, int size, int thickness, int edge, int mode);
    // The list of a slot, edge width and mode (the renderer reads the handle from it).
    static int ListIndex(int slot, int edge, int mode) { return 20 * slot + 2 * edge + mode; }

    std::vector<std::vector<std::int32_t>> fontLists = std::vector<std::vector<std::int32_t>>(100);
    std::int32_t plainFontType = 34;
    std::int32_t edgeFontType = 35;
    std::int32_t fontsMade = 0;
    std::int32_t charSets[4] = {7, 7, 7, 7};
    std::int32_t antiAliasDefault = 1;
    std::string defaultFontName;
    std::vector<std::string> fontNames = std::vector<std::string>(4);
    std::vector<std::int32_t> iconHandles;
    std::vector<std::int32_t> iconWidths;
    std::vector<std::int32_t> iconHeights;
    std::int32_t renderScalePercent = 100;
    std::int32_t textCharFormat = 65001;
};
extern Game_FontCache g_FontCache;

// The face of slot 4, used by the string operations to measure text.
extern std::string g_Slot4FontName;

// Sets font slot 0 to 4 to the named font when it is installed, else back to the slot's default;
// the requested name and its availability stay in g_SystemState.
void SetFontSlot(std::int32_t slot, const std::string& name);
// Empties the font cache and loads the icon images of the icon text code.
void LoadIconList();
// The icon images alone: the ones loaded before are deleted, then the images the list file
// "BasicData/EncodedIconList.xxxxx" names (or, without it, the icon files of "BasicData") are loaded.
void LoadIconImages();
// The default face of a language code (the first installed face of its chain, the last when none
// is installed); an empty text for codes that keep the current face.
std::string DefaultFaceForLanguage(int languageCode);
