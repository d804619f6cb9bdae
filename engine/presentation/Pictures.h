#pragma once

// Numbered pictures: the record of one picture with its movement, effects and queued
// operations (Game_PictureEntry), the list of all pictures sorted by number (Game_PictureList,
// g_PictureList), the picture image cache shared by all pictures, the range operations of the
// picture command, the frame update, the layer drawing and the reload after a graphics loss.
//
// Positions, zooms and corners are doubles; a save keeps them as whole numbers. A tween pair
// is a target and a start: the value in force is target + (start - target) x R / T with R the
// frames left (at least 0) and T the total (at least 1).

#include "data/ByteStream.h"
#include "presentation/TextDrawContext.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// ---- Argument conventions ----

// A numeric argument that leaves its target as it is.
inline constexpr std::int32_t PictureKeepValue = -1000000;
// A blend argument that leaves the blend as it is.
inline constexpr std::int32_t PictureKeepBlend = 15;
// Blend-argument flags: map-fixed placement and tiled window edges.
inline constexpr std::int32_t PictureMapFixedFlag = 0x100;
inline constexpr std::int32_t PictureTiledFlag = 0x200;
// Colour-argument bit that keeps the colour; 100, 100, 100 packed (no tint).
inline constexpr std::int32_t PictureKeepColour = 0x1000000;
inline constexpr std::int32_t PictureNeutralColour = 6579300;
// Display kind of a window picture.
inline constexpr std::int32_t PictureWindowKind = 4;

// Operation kinds of the queue (ShowImage takes 0 or 4 as its display kind).
enum PictureOpKind : std::int32_t {
    PictureOpShowString = 1,
    PictureOpMove = 2,
    PictureOpEraseOverTime = 3,
    PictureOpShowCorners = 5,
    PictureOpMoveCorners = 6,
};

// ---- Effect groups ----

// Effects 0 (colour flash) and 17 (colour pulse): packed colour and its frames.
struct PictureFlashEffect {
    std::int32_t Colour = 0;
    std::int32_t Total = 0;
    std::int32_t Remaining = 0;
};

// Effect 1, a colour change: the packed colour tween pair and its frames.
struct PictureColourEffect {
    std::int32_t ColourTarget = PictureNeutralColour;
    std::int32_t ColourStart = PictureNeutralColour;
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

// Effect 3, shake: amplitudes, count (above 99,999 for ever), half period and timer.
struct PictureShakeEffect {
    std::int32_t AmplitudeX = 0;
    std::int32_t AmplitudeY = 0;
    std::int32_t Count = 0;
    std::int32_t HalfPeriod = 0;
    std::int32_t Timer = 0;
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

// Effect 7, zoom pulse: the zoom added at the pulse's peak (percent), the timer, the half period
// and the frames the pulse rests between two swells.
struct PicturePulseEffect {
    std::int32_t ZoomAddX = 0;
    std::int32_t ZoomAddY = 0;
    std::int32_t Timer = 0;
    std::int32_t Period = 0;
    std::int32_t RestFrames = 0;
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

// What the running effects add to one frame's drawing (the neutral values when none runs).
struct PictureEffectValues {
    std::array<std::int32_t, 3> ColourAdd{}; // tint units
    std::int32_t ShiftX = 0, ShiftY = 0;     // game pixels
    std::int32_t ZoomAddX = 0, ZoomAddY = 0; // percent
    std::int32_t ZoomFactorX = 100, ZoomFactorY = 100;
    std::int32_t PointZoom = 100, PointX = 0, PointY = 0;
    std::int32_t AngleAdd = 0, OpacityAdd = 0;
    // The rotation point's offset, turned and zoomed: added to every position (game pixels).
    std::int32_t PivotX = 0, PivotY = 0;
};

// ---- One picture ----

class Game_PictureEntry {
public:
    // The image drawn (whole image; the filter copy for a filtered picture) and the one before
    // the latest show; 0 none.
    std::int32_t Image = 0;
    std::int32_t PreviousImage = 0;
    Game_TextDrawContext TextContext;
    // One graph per division cell, row by row, and the cells before the latest load.
    std::vector<std::int32_t> Cells;
    std::vector<std::int32_t> PreviousCells;
    std::string PreviousSourceName;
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
    // Red, green, blue offsets (-255 to 255).
    std::array<std::int32_t, 3> ColourTarget{};
    std::array<std::int32_t, 3> ColourStart{};
    // Offsets drawing adds when a map-fixed picture wraps round a looping map.
    std::int32_t AnchorOffsetX = 0, AnchorOffsetY = 0;
    // Free corners: top-left, top-right, bottom-left, bottom-right.
    std::array<double, 4> CornerXTarget{}, CornerXStart{};
    std::array<double, 4> CornerYTarget{}, CornerYStart{};
    std::uint8_t FreeCorners = 0;
    // Delayed operations: per entry [delay, kind, arguments...] and [text, watch line].
    std::vector<std::vector<std::int32_t>> QueuedNumbers;
    std::vector<std::vector<std::string>> QueuedTexts;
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
    // The rectangle as last drawn (left, right, top, bottom) and the drawn corners (x of the
    // top-left, bottom-left, top-right, bottom-right corners, then y of the top-left, top-right,
    // bottom-left, bottom-right corners).
    std::array<double, 4> ShownRect{-100, -100, -100, -100};
    std::array<double, 8> ShownCorners{};
    PictureFlashEffect Effect0;
    PictureFlashEffect Effect17;
    PictureColourEffect Effect1;
    PicturePairEffect Effect2;
    PictureShakeEffect Effect3;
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
    // Recomputed every frame by UpdateFrame.
    std::uint8_t Effect12Active = 0;
    std::uint8_t Effect1314Active = 0;
    std::uint8_t Effect11Active = 0;
    // Image filters applied in order, each as its argument list, and those held back while a
    // reload is requested.
    std::vector<std::vector<std::int32_t>> Filters;
    std::vector<std::vector<std::int32_t>> SpareFilters;
    // The private filtered copy and the image and cells it replaced; -1 without a copy.
    std::int32_t FilteredImage = -1;
    std::int32_t UnfilteredImage = -1;
    std::vector<std::int32_t> UnfilteredCells;
    // Effect 1001 (mask on) and 1002 (off).
    std::int32_t MaskFlag = 0;
    // -1 none, 1 the map screenshot, 2 the screenshot.
    std::int32_t ScreenshotKind = 0;
    // Reload request tested by drawing and by the filters.
    std::int32_t FilterPassFlag = 0;
    // A "<CUT/X" source and its rectangle in the image.
    std::int32_t Cut = 0;
    std::int32_t CutX = 0, CutWidth = 0, CutY = 0, CutHeight = 0;
    std::int32_t ImageWidth = 0, ImageHeight = 0;
    std::int32_t IsMovie = 0;
    // The blend parameter (opacity) last used by drawing.
    std::int32_t DrawCache = -1;

    Game_PictureEntry();
    // Sets every field to its default; texts, lists and handles are not released.
    void ResetDefaults();

    // ---- Shows (an existing picture changes from its present state) ----
    void ShowImage(std::int32_t divisionsX, std::int32_t divisionsY, std::int32_t x, std::int32_t y,
                   std::int32_t pattern, std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                   std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t anchor,
                   std::int32_t colour, std::int32_t delay, bool relative, std::int32_t displayKind,
                   const std::string& sourceName);
    // Corners in the order top-left, top-right, bottom-left, bottom-right (x, y pairs).
    void ShowImageCorners(std::int32_t divisionsX, std::int32_t divisionsY,
                          const std::array<std::int32_t, 8>& corners, std::int32_t pattern,
                          std::int32_t opacity, std::int32_t blend, std::int32_t duration, std::int32_t zoomX,
                          std::int32_t zoomY, std::int32_t angle, std::int32_t anchor, std::int32_t colour,
                          std::int32_t delay, bool relative, std::int32_t displayKind,
                          const std::string& sourceName);
    void ShowString(std::int32_t x, std::int32_t y, std::int32_t pattern, std::int32_t opacity,
                    std::int32_t blend, std::int32_t duration, std::int32_t zoomX, std::int32_t zoomY,
                    std::int32_t angle, std::int32_t anchor, std::int32_t colour, std::int32_t delay,
                    bool relative, const std::string& text);

    // ---- Moves and erasing ----
    void Move(std::int32_t x, std::int32_t y, std::int32_t pattern, std::int32_t opacity, std::int32_t blend,
              std::int32_t duration, std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
              std::int32_t colour, std::int32_t delay, bool relative);
    void MoveCorners(const std::array<std::int32_t, 8>& corners, std::int32_t pattern, std::int32_t opacity,
                     std::int32_t blend, std::int32_t duration, std::int32_t zoomX, std::int32_t zoomY,
                     std::int32_t angle, std::int32_t colour, std::int32_t delay, bool relative);
    void EraseOverTime(std::int32_t frames, std::int32_t delay, std::int32_t colour);
    // Marks the picture erased (removed from the list by the next update) and without image.
    void Erase();
    // Once a frame: queued operations, effect counters, movies, the movement.
    void UpdateFrame();
    // Frames left minus the frame step; -1 when that is negative.
    void CountDownTween();

    // Information value of the kind (0 to 22; -1 for others).
    std::int32_t QueryInfo(std::int32_t kind);
    // Draws the picture for this frame; with draw false only the rectangle is computed.
    void Draw(bool draw);

    // Movie control of the effect kinds 18 (speed in percent; 0 or less pauses), 19 (position in
    // ms) and 20 (volume in percent); other kinds do nothing.
    void ApplyMovieEffect(std::int32_t kind, std::int32_t value);

    // ---- Effects and filters ----
    // Starts effect kind with its parameters and frame count (kinds 15 and 16 are copies, done
    // by the range operation).
    void ApplyEffect(std::int32_t kind, std::int32_t p1, std::int32_t p2, std::int32_t p3,
                     std::int32_t frames);
    // The values the running effects add to this frame's drawing.
    void EvaluateEffects(PictureEffectValues& values) const;
    // Runs filter arguments[0] with its arguments on the picture's private copy (made first);
    // shapes, texts and pictures whose copy cannot be made are left alone. Always 0.
    std::int32_t ApplyImageFilter(const std::vector<std::int32_t>& arguments);
    // Makes the private copy of the image the filters change (once); false without one.
    bool MakeFilterCopy();
    // Drops the private copy: the picture shows its unfiltered image and cells again.
    void RemoveFilterCopy();
    // After a device loss: the private copy, back empty, takes the unfiltered image and every filter
    // of the list again, in its own graph (so its cells stay).
    void RestoreFilterCopy();
    // Cuts the image in use into the picture's cells when it holds none.
    void RecutCellsWhenNone();
    // A screenshot picture shows the current screen capture again.
    void RestoreScreenshotImage();

    // One picture in its save form. The reader takes the groups of later versions only from
    // saves of those versions; false (with the read-past-end flag set) at the first field the
    // data cannot hold. With reload, the picture's image is loaded.
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool ReadFromSave(bool reload, SaveDataStream& stream = g_SaveDataStream);

    // Values in force of the running movement.
    std::int32_t Remaining() const { return TweenRemaining > 0 ? TweenRemaining : 0; }
    std::int32_t Total() const { return TweenTotal > 1 ? TweenTotal : 1; }
    double XInForce() const;
    double YInForce() const;
    double ZoomXInForce() const;
    double ZoomYInForce() const;
    std::int32_t AngleInForce() const;
    std::int32_t OpacityInForce() const;
    std::int32_t ColourInForce(int channel) const;
    double CornerXInForce(int corner) const;
    double CornerYInForce(int corner) const;

private:
    // Appends a delayed operation: [delay, kind, numbers...] with the text and the watch line.
    void Queue(std::int32_t delay, std::int32_t kind, std::initializer_list<std::int32_t> numbers,
               const std::string& text, int watchAction);
    // Start values become the values in force (a movement runs) or the targets (none runs).
    void FreezeStarts(bool withOpacity);
    // The targets of pattern, opacity, blend, zoom, angle and colour from the arguments.
    void TakeTargets(std::int32_t pattern, std::int32_t opacity, std::int32_t blend, std::int32_t zoomX,
                     std::int32_t zoomY, std::int32_t angle, std::int32_t colour, bool zoomBothOnly);
    void SetCornersFromRectangle();
    // Divisions below 1 become 1 (reported in test play); too many cells, or more graphs than the
    // library holds, are reported and mark the picture erased: false then.
    bool CheckDivisions(std::int32_t& divisionsX, std::int32_t& divisionsY);
    // Takes the map-fixed and tiled flags out of a show's blend value (leaving its kind) and
    // answers the camera offset the show's position moves by, into or out of map coordinates.
    std::pair<std::int32_t, std::int32_t> TakePlacementFlags(std::int32_t& blend, bool relative);
    // The image source of an image or window show; false after marking the picture erased.
    bool LoadShowSource(const std::string& name, std::int32_t divisionsX, std::int32_t divisionsY,
                        std::string& finalName);
    // Shows that draw nothing report a pattern beyond the cells; false then.
    bool CheckPattern();
    void LeaveFreeCorners();
};

// Cells of a divided image, row by row: dx x dy graphs of cellWidth x cellHeight.
std::vector<std::int32_t> CutCells(std::int32_t image, std::int32_t dx, std::int32_t dy,
                                   std::int32_t cellWidth, std::int32_t cellHeight);

// Offset of the anchor point inside a cell of width w and height h.
std::int32_t PictureAnchorOffsetX(std::int32_t anchor, std::int32_t w);
std::int32_t PictureAnchorOffsetY(std::int32_t anchor, std::int32_t h);
// The stored colour offset of a channel percentage p: trunc((p - 100) x 2.55).
std::int32_t PictureColourOffset(std::int32_t percent);
// The drawing layer of a picture number: -2, -1, 0 or 1.
int PictureLayer(std::int32_t number);

// ---- The list ----

inline constexpr int PictureThresholdCount = 31;
// The most pictures the list holds: the save form counts them in 16 bits.
inline constexpr std::int32_t PictureListLimit = 32767;

// The numbered pictures in ascending number order.
class Game_PictureList {
public:
    std::vector<Game_PictureEntry> Entries;
    // Number of entries when the thresholds were last built, and the search thresholds.
    std::int32_t IndexCount = 0;
    std::array<std::int32_t, PictureThresholdCount> Thresholds{};
    std::int32_t SearchResult = 0;

    Game_PictureList();
    std::int32_t Count() const { return static_cast<std::int32_t>(Entries.size()); }
    // The entry at list position index, or null.
    Game_PictureEntry* At(std::int32_t index);
    const Game_PictureEntry* At(std::int32_t index) const;
    // Empties the list; with release also the picture image cache (every graph discarded).
    void FreeImageCache(bool release);
};

extern Game_PictureList g_PictureList;

// Position of the first entry whose number is not below n (the end when there is none).
std::int32_t FindPictureIndex(std::int32_t n, Game_PictureList& list = g_PictureList);
// Recomputes the list's index count and thresholds: threshold i is the number of the entry at
// position count x (i + 1) / 32.
// The capture graph of the system state that "<MAP_SCREENSHOT>" (1) and "<SCREENSHOT>" (2)
// show; -1 none.
std::int32_t ReadPictureCaptureGraph(int kind);
// Asks the system state for a new screen capture at its next capture of kind 2.
void RequestScreenCaptureForPicture();
void RebuildPictureIndex(Game_PictureList& list = g_PictureList);

// ---- Range operations (first <= last) ----
void ShowPictureRange(std::int32_t first, std::int32_t last, const std::string& sourceName,
                      std::int32_t divisionsX, std::int32_t divisionsY, std::int32_t x, std::int32_t y,
                      std::int32_t pattern, std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                      std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t anchor,
                      std::int32_t colour, std::int32_t delay, bool relative, bool window);
void ShowPictureCornersRange(std::int32_t first, std::int32_t last, const std::string& sourceName,
                             std::int32_t divisionsX, std::int32_t divisionsY,
                             const std::array<std::int32_t, 8>& corners, std::int32_t pattern,
                             std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                             std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t anchor,
                             std::int32_t colour, std::int32_t delay, bool relative);
void ShowStringPictureRange(std::int32_t first, std::int32_t last, const std::string& text, std::int32_t x,
                            std::int32_t y, std::int32_t pattern, std::int32_t opacity, std::int32_t blend,
                            std::int32_t duration, std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
                            std::int32_t anchor, std::int32_t colour, std::int32_t delay, bool relative);
void MovePictureRange(std::int32_t first, std::int32_t last, std::int32_t x, std::int32_t y,
                      std::int32_t pattern, std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                      std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t colour,
                      std::int32_t delay, bool relative);
void MovePictureCornersRange(std::int32_t first, std::int32_t last,
                             const std::array<std::int32_t, 8>& corners, std::int32_t pattern,
                             std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                             std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t colour,
                             std::int32_t delay, bool relative);
void ErasePictureRange(std::int32_t first, std::int32_t last, std::int32_t frames, std::int32_t delay,
                       std::int32_t colour);
void ResetPictureDelayRange(std::int32_t first, std::int32_t last);
// Effect kind on every picture numbered first..last (15 and 16 copy picture p1 into the range).
void ApplyPictureEffectRange(std::int32_t first, std::int32_t last, std::int32_t kind, std::int32_t p1,
                             std::int32_t p2, std::int32_t p3, std::int32_t frames);
// Copies of picture source numbered first, first + 1, ... (|last - first| + 1 of them), replacing
// the pictures of those numbers; with eraseSource the source is erased at once.
void CopyPictureToRange(std::int32_t first, std::int32_t last, std::int32_t source, bool eraseSource);

// Information kind of picture n; -1 without the picture (0 for kind 9).
std::int32_t QueryPictureInfo(std::int32_t n, std::int32_t kind);
// The text of string picture n, or the source name of picture n; "<<NotFound>>" without one.
std::string GetPictureSourceText(std::int32_t n);
// The PictureWatch line of a change (action 0 new, 1 move, 2 delete); empty unless the debug
// window is open and the picture is watched.
void LogPictureWatch(const Game_PictureEntry& picture, std::string& text, std::int32_t action);

// ---- Frame ----
// Updates every picture and removes the erased ones, then releases images no picture uses.
void UpdateAllPictures();
// Draws the pictures of layer -2 (numbers -100,000 and below), -1 (-99,999 to -1), 0 (0 to
// 99,999) or 1 (100,000 and above).
void DrawPictureLayer(int layer);
// After a device loss (false: images reloaded into their handles) or a screen-mode change
// (true: loaded anew, filters applied again).
void ReloadAllPictureImages(bool full);

// ---- Picture sources ----

// The images loaded for pictures, one entry per (name, divisions), index-aligned lists.
struct PictureImageCache {
    std::vector<std::string> Names;
    std::vector<std::int32_t> DivisionsX, DivisionsY;
    std::vector<std::int32_t> Images;
    std::vector<std::vector<std::int32_t>> Cells;
    // Bit 0: a movie file name; bit 1: the movie loops.
    std::vector<std::int32_t> KindFlags;
    std::vector<std::int32_t> ImageWidths, ImageHeights;
    std::vector<std::int32_t> CellWidths, CellHeights;

    std::size_t Size() const { return Names.size(); }
    void RemoveAt(std::size_t index);
    void Clear();
};
extern PictureImageCache g_PictureImageCache;

// Names some picture let go since the last release (check set) and the picture that gave each up.
struct PictureImageReleaseQueue {
    std::map<std::string, std::int32_t> Check;
    std::map<std::string, std::int32_t> Givers;
};
extern PictureImageReleaseQueue g_PictureReleaseQueue;

// Points the picture at the cached image of (name, divisions), loading it first when needed.
bool LoadPictureImage(Game_PictureEntry& picture, std::int32_t divisionsX, std::int32_t divisionsY,
                      const std::string& sourceName);
// Loads the picture's source file again with its divisions; a window picture's image is cut 3 x 3
// and keeps its size in the divisions.
void LoadPictureSourceAgain(Game_PictureEntry& picture);
// Loads the file into a private image no cache entry holds.
bool LoadPictureImageUncached(Game_PictureEntry& picture, std::int32_t divisionsX, std::int32_t divisionsY,
                              const std::string& sourceName);
// At least 4 characters ending in "." and "avi", "mp4", "mpg" or "ogv" in any letter case.
bool IsMovieFileName(std::string_view name);
// Mode -1: the name is in use again; any other: the name is let go (mode 0 records the giver).
void MarkPictureImageUse(const std::string& sourceName, std::int32_t mode, std::int32_t number);
void ReleaseUnusedPictureImages();
// Drops the cached images of the file (names compared without letter case).
void DropCachedPictureImages(const std::string& fileName);
// Whether two picture file names name the same file (compared without letter case).
bool SamePictureFileName(const std::string& a, const std::string& b);
// Reloads the images of every picture that shows the file (names compared without letter case)
// and applies their filters again (in PictureFilters.cpp, above the sources).
bool RefreshPictureImageByFile(const std::string& fileName);
// The volume handed to a movie for a picture volume in percent and the master volume.
std::int32_t PictureMovieVolume(std::int32_t volume);
// Starts the movie behind a graph; false when the graph shows no movie.
bool StartPictureMovie(std::int32_t graph);

// Save section 5: the picture count (int16) and the pictures, of g_PictureList, or of list.
// A list of more pictures than the count holds is refused (reported once, nothing written
// for the save).
bool WritePicturesToSave();
bool ReadPicturesFromSave(bool reload);
bool WritePicturesToSave(const Game_PictureList& list, SaveDataStream& stream);
bool ReadPicturesFromSave(Game_PictureList& list, bool reload, SaveDataStream& stream);
