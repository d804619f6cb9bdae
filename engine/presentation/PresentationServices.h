#pragma once

// Pictures, message text and sound control as the frame and the game data see them: the picture
// list, the message and choice windows, the fonts, the sound manager and the MIDI player (the
// text codes and markers are in TextCodes.h, the sound manager in SoundManager.h, the MIDI
// player in MidiPlayer.h).
//
// Stand-in until pictures, message text and fonts exist: records carry the fields the frame and
// the data layer read and write; drawing and image loading do nothing.

#include "presentation/MidiPlayer.h"
#include "presentation/SoundManager.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// ---- Pictures ----

class Game_PictureEntry {
public:
    std::int32_t Number = 0;
    // 0 top-left, 1 centre, 2 bottom-left, 3 top-right, 4 bottom-right, 5 top-centre,
    // 6 bottom-centre.
    std::int32_t Anchor = 0;
    std::uint8_t FreeTransform = 0;
    std::uint8_t StringPicture = 0;
    std::uint8_t WindowPicture = 0;
    std::uint8_t ScrollsWithMap = 0;
    std::string Text;
    std::string FileName;
    // Move state.
    std::int32_t MoveFramesLeft = 0;
    std::int32_t MoveDuration = 0;
    // Start and target of the move.
    std::int32_t StartX = 0, StartY = 0, TargetX = 0, TargetY = 0;
    std::int32_t StartZoomX = 100, StartZoomY = 100, TargetZoomX = 100, TargetZoomY = 100;
    std::int32_t StartAngle = 0, TargetAngle = 0;
    std::int32_t StartOpacity = 255, TargetOpacity = 255;
    std::int32_t DrawOffsetX = 0, DrawOffsetY = 0;
    std::int32_t WindowWidth = 0, WindowHeight = 0;
    std::int32_t ImageWidth = 0, ImageHeight = 0;
    // On-screen rectangle of the last drawing: left, top, right, bottom.
    std::array<std::int32_t, 4> LastRect{0, 0, 0, 0};
    // Corner points (x, y of the four corners) of a freely transformed picture.
    std::array<std::int32_t, 8> StartCorners{};
    std::array<std::int32_t, 8> TargetCorners{};
    std::vector<std::int32_t> OperationQueue;
    // Map, map event, common event and line that last showed and last moved the picture.
    std::array<std::int32_t, 4> ShownBy{-1, -1, -1, -1};
    std::array<std::int32_t, 4> MovedBy{-1, -1, -1, -1};

    // Information value of the kind; kind 8: 1 when the mouse position of the input state lies
    // over the picture's last drawing.
    std::int32_t QueryInfo(std::int32_t kind) const;
};

// The numbered pictures in ascending number order.
class Game_PictureList {
public:
    std::vector<Game_PictureEntry> Entries;
    std::array<std::int32_t, 4> BucketThresholds{};

    std::int32_t Count() const { return static_cast<std::int32_t>(Entries.size()); }
    // The entry at list position index, or null.
    Game_PictureEntry* At(std::int32_t index);
    const Game_PictureEntry* At(std::int32_t index) const;
    // Empties the list; flag 1 also deletes the cached picture images.
    void FreeImageCache(int flag);
};

extern Game_PictureList g_PictureList;

// The text of string picture n, or the source name of picture n; "<<NotFound>>" without one.
std::string GetPictureSourceText(std::int32_t n);

// Draws the pictures of layer -2 (numbers -100,000 and below), -1 (-99,999 to -1), 0 (0 to
// 99,999) or 1 (100,000 and above).
void DrawPictureLayer(int layer);
void UpdateAllPictures();
// Reloads the pictures that show the file (used with "<MAP_SCREENSHOT>").
void RefreshPictureImageByFile(const std::string& name);
void ReloadAllPictureImages(int discardFlag);
// Save section 5.
bool WritePicturesToSave();
bool ReadPicturesFromSave(int liveFlag);

// ---- Message and choice windows ----

class Game_MessageWindow {
public:
    void Close();
    void LoadSkin();
    void UpdateFrame();
    void Draw();
};

inline constexpr int ChoiceCount = 10;

class Game_ChoiceWindow {
public:
    // Index 0 to 9 of the last decided choice; -1 after a cancel or before any choice.
    std::int32_t LastDecidedIndex = -1;
    // Texts of the ten choices of the last choice command.
    std::array<std::string, ChoiceCount> ChoiceTexts;

    void Close();
    void LoadSkin();
    void UpdateFrame();
    void Draw();
};

// The windows of the scene host (null until it exists).
extern Game_MessageWindow* g_MessageWindow;
extern Game_ChoiceWindow* g_ChoiceWindow;

// ---- Fonts and icons ----

class Game_FontCache {
public:
    // Empties all font handle lists, so that fonts are created again with the new settings.
    void Clear();
    // Chooses the default fonts per language from the installed fonts.
    void SelectDefaultFonts();
};
extern Game_FontCache g_FontCache;

// Sets font slot 0 to 4 to the named font when it is installed, else back to the slot's default;
// the slot's name and state stay in g_SystemState.
void SetFontSlot(std::int32_t slot, const std::string& name);
// Loads the icon images of the icon text code.
void LoadIconList();

// Stands for the return of the library's default font size to the engine's current text size.
void RestoreDefaultFontSize();
