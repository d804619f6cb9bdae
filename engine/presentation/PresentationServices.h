#pragma once

// Pictures, message text and sound control as the frame and the game data see them: the picture
// list, the message and choice windows, the fonts, the sound manager and the MIDI player (the
// text codes and markers are in TextCodes.h, the sound manager in SoundManager.h, the MIDI
// player in MidiPlayer.h).
//
// Stand-in until the pictures and the choice window exist: records carry the fields the frame
// and the data layer read and write; picture drawing and image loading do nothing. The message
// window (MessageWindow.h), the fonts (FontCache.h) and the sound manager (SoundManager.h) are
// built.

#include "data/ByteStream.h"
#include "presentation/MidiPlayer.h"
#include "presentation/SoundManager.h"
#include "presentation/TextDrawContext.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// ---- Pictures ----

// Effect 1, a colour change: the packed colour tween pair and its frames.
struct PictureColourEffect {
    std::int32_t ColourTarget = 6579300; // 100, 100, 100 packed
    std::int32_t ColourStart = 6579300;
    std::int32_t Total = 0;
    std::int32_t Remaining = 0;
};

// Effects 2, 11 and 12: two tween pairs and their frames.
struct PicturePairEffect {
    std::int32_t ATarget = 0;
    std::int32_t AStart = 0;
    std::int32_t BTarget = 0;
    std::int32_t BStart = 0;
    std::int32_t Total = 0;
    std::int32_t Remaining = 0;
};

// Effect 4, zoom about a point: the point (a, b), the zoom (c, percent) and the frames.
struct PictureZoomPointEffect {
    std::int32_t ATarget = 0;
    std::int32_t AStart = 0;
    std::int32_t BTarget = 0;
    std::int32_t BStart = 0;
    std::int32_t CTarget = 100;
    std::int32_t CStart = 100;
    std::int32_t Total = 0;
    std::int32_t Remaining = 0;
};

// Effects 13 and 14: one tween pair and its frames.
struct PictureSingleEffect {
    std::int32_t Target = 0;
    std::int32_t Start = 0;
    std::int32_t Total = 0;
    std::int32_t Remaining = 0;
};

// Effects 5 and 6, colour blink.
struct PictureBlinkEffect {
    std::int32_t Colour = 0;
    std::int32_t Period = 0;
    std::int32_t Phase = 0;
    std::int32_t Mode = 0;
};

// Effect 7, zoom pulse.
struct PicturePulseEffect {
    std::int32_t A = 0;
    std::int32_t B = 0;
    std::int32_t Timer = 0;
    std::int32_t Period = 0;
    std::int32_t C = 0;
};

// Effects 8 to 10, automatic pattern animation.
struct PicturePatternAnimation {
    std::int32_t First = 0;
    std::int32_t Last = 0;
    std::int32_t Timer = 0;
    std::int32_t Interval = 0;
    std::int32_t Mode = 0;
    std::int32_t Current = 0;
};

// One numbered picture: what it shows, where and how, the movement towards new values and its
// effects. Positions, zooms and corners are doubles; a save keeps them as whole numbers.
class Game_PictureEntry {
public:
    Game_TextDrawContext TextContext;
    // File name relative to the data folder, shape or screenshot keyword.
    std::string SourceName;
    double XTarget = 0, XStart = 0;
    double YTarget = 0, YStart = 0;
    // Cell number shown (1 the first cell).
    std::int32_t PatternTarget = 1, PatternStart = 1;
    std::int32_t OpacityTarget = 0, OpacityStart = 0;
    std::int32_t BlendTarget = 0, BlendStart = 0;
    // Frames left of the running movement (-1 or 0 when none) and its total.
    std::int32_t TweenRemaining = 0;
    std::int32_t TweenTotal = 0;
    // Tenths of a degree.
    std::int32_t AngleTarget = 0, AngleStart = 0;
    std::int32_t CellWidth = 0, PreviousCellWidth = 0;
    std::int32_t CellHeight = 0, PreviousCellHeight = 0;
    double ZoomXTarget = 100, ZoomXStart = 100;
    double ZoomYTarget = 100, ZoomYStart = 100;
    // Red, green, blue offsets.
    std::array<std::int32_t, 3> ColourTarget{};
    std::array<std::int32_t, 3> ColourStart{};
    // Free corners: top-left, top-right, bottom-left, bottom-right.
    std::array<double, 4> CornerXTarget{}, CornerXStart{};
    std::array<double, 4> CornerYTarget{}, CornerYStart{};
    std::uint8_t FreeCorners = 0;
    std::uint8_t IsStringPicture = 0;
    std::uint8_t IsWindowPicture = 0;
    // The position is in map coordinates and scrolls with the map.
    std::uint8_t MapFixed = 0;
    std::uint8_t Tiled = 0;
    // 0 top-left, 1 centre, 2 bottom-left, 3 top-right, 4 bottom-right, 5 top-centre,
    // 6 bottom-centre.
    std::int16_t Anchor = 0;
    std::int16_t PreviousAnchor = 0;
    std::int32_t Number = -1;
    // Cells across and down (a window picture: its size in pixels).
    std::int32_t DivisionsX = 1, DivisionsY = 1;
    std::uint8_t EraseAtEnd = 0;
    std::uint8_t Erased = 0;
    // No image has been loaded for the source yet.
    std::uint8_t ImageMissing = 1;
    PictureColourEffect Effect1;
    PicturePairEffect Effect2;
    PictureZoomPointEffect Effect4;
    PictureBlinkEffect Effect5;
    PicturePulseEffect Effect7;
    PicturePatternAnimation PatternAnimation;
    PicturePairEffect Effect11;
    PicturePairEffect Effect12{100, 100, 100, 100, 0, 0};
    PictureSingleEffect Effect13;
    PictureSingleEffect Effect14;
    // Map, map event, common event and line that last showed and last moved the picture (the map
    // is not saved).
    std::array<std::int32_t, 4> ShownBy{-1, -1, -1, -1};
    std::array<std::int32_t, 4> MovedBy{-1, -1, -1, -1};
    // -1 none, 0 square, 1 line, 2 circle, 3 triangle, 4 and 5 gradients.
    std::int32_t ShapeKind = -1;
    std::int32_t ShapeParameter = -1;
    std::int32_t ShapeFilled = 1;
    std::int32_t DrawOption = 0;
    std::int32_t MoviePosition = -1;
    std::int32_t MoviePlaying = -1;
    std::int32_t MovieLoops = 0;
    std::int32_t MovieVolume = 100;
    std::int32_t MovieSpeed = 100;
    // Set after a save was read: the movie's state is applied again at the next update.
    std::int32_t MovieRestorePending = 0;
    // Image filters applied in order, each as its argument list.
    std::vector<std::vector<std::int32_t>> Filters;
    // Effect 1001 (mask on) and 1002 (off).
    std::int32_t MaskFlag = 0;
    // -1 none, 1 the map screenshot, 2 the screenshot.
    std::int32_t ScreenshotKind = 0;
    // A "<CUT/X" source and its rectangle in the image.
    std::int32_t Cut = 0;
    std::int32_t CutX = 0, CutWidth = 0, CutY = 0, CutHeight = 0;
    std::int32_t ImageWidth = 0, ImageHeight = 0;
    // On-screen rectangle of the last drawing: left, top, right, bottom.
    std::array<std::int32_t, 4> LastRect{0, 0, 0, 0};

    // Information value of the kind; kind 8: 1 when the mouse position of the input state lies
    // over the picture's last drawing.
    std::int32_t QueryInfo(std::int32_t kind) const;
    // Marks the picture erased (removed from the list by the next update) and without image.
    void Erase();

    // One picture in its save form. The reader takes the groups of later versions only from
    // saves of those versions; false (with the read-past-end flag set) at the first field the
    // data cannot hold. Reading into the live list (reload 1) marks string pictures as having
    // their image; image files are loaded by the picture sources.
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool ReadFromSave(bool reload, SaveDataStream& stream = g_SaveDataStream);
};

inline constexpr int PictureThresholdCount = 31;

// The numbered pictures in ascending number order.
class Game_PictureList {
public:
    std::vector<Game_PictureEntry> Entries;
    // Number of entries when the thresholds were last built, and the search thresholds.
    std::int32_t IndexCount = 0;
    std::array<std::int32_t, PictureThresholdCount> Thresholds{};
    std::int32_t SearchResult = 0;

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
// Recomputes the list's index count and thresholds: threshold i is the number of the entry at
// position count x (i + 1) / 32.
void RebuildPictureIndex(Game_PictureList& list = g_PictureList);

// Draws the pictures of layer -2 (numbers -100,000 and below), -1 (-99,999 to -1), 0 (0 to
// 99,999) or 1 (100,000 and above).
void DrawPictureLayer(int layer);
void UpdateAllPictures();
// Reloads the pictures that show the file (used with "<MAP_SCREENSHOT>").
void RefreshPictureImageByFile(const std::string& name);
void ReloadAllPictureImages(int discardFlag);
// Save section 5: the picture count (int16) and the pictures, of g_PictureList, or of list.
bool WritePicturesToSave();
bool ReadPicturesFromSave(int reload);
bool WritePicturesToSave(const Game_PictureList& list, SaveDataStream& stream);
bool ReadPicturesFromSave(Game_PictureList& list, int reload, SaveDataStream& stream);

// ---- Message and choice windows ----

#include "presentation/MessageWindow.h"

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

#include "presentation/FontCache.h"

// Stands for the return of the library's default font size to the engine's current text size.
void RestoreDefaultFontSize();
