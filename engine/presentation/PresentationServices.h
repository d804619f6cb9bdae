#pragma once

// Pictures, message text and sound control as the frame and the game data see them: the picture
// list, the message and choice windows, the fonts, the sound manager and the MIDI player (the
// text codes and markers are in TextCodes.h).
//
// Stand-in until the pictures, the choice window and the sound control exist: records carry the
// fields the frame and the data layer read and write; drawing, image and sound loading do
// nothing, and the MIDI library is reported missing. The message window is built
// (MessageWindow.h).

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

// ---- Sound control ----

inline constexpr int SoundKindCount = 3; // 0 BGM, 1 BGS, 2 sound effect

// A volume fade of the BGM or BGS.
struct SoundFade {
    std::int32_t FramesLeft = -1; // -1 when no fade runs
    std::int32_t TotalFrames = 0;
    std::int32_t StartVolume = 100;
    std::int32_t TargetVolume = 100;
};

class Game_SoundManager {
public:
    // Per BGM (0) and BGS (1).
    std::array<SoundFade, 2> Fades{};
    std::array<std::int32_t, 2> CurrentVolume{100, 100};
    std::array<std::int32_t, 2> PlayingHandle{-1, -1};
    std::array<std::int32_t, 2> TempoPercent{100, 100};
    std::uint8_t BgmMidiFlag = 0;
    // Numbers of the playing BGM and BGS (rows of system database types 1 and 2); -1 none.
    std::array<std::int32_t, 2> CurrentNumber{-1, -1};
    // Base frequency of each loaded sound handle.
    std::map<std::int32_t, std::int32_t> BaseFrequencies;
    // Per kind: loaded sounds by slot (the system database row) to their handle.
    std::array<std::map<std::int32_t, std::int32_t>, SoundKindCount> LoadedSlots;
    // The two tables of sounds loaded by file name: name to handle.
    std::array<std::map<std::string, std::int32_t>, 2> FileSounds;
    // Sounds waiting for their asynchronous load, their flags and numbers.
    std::array<std::vector<std::int32_t>, 4> RequestLists;

    void ClearRequestLists();
    // Loaded sound handles of all kinds.
    std::int32_t CountLoaded() const;
    void LoadFile(std::int32_t kind, std::int32_t number);
    // Plays sound number of kind 0 music, 1 background sound, 2 sound effect; -1 stops the kind.
    void PlayById(std::int32_t kind, std::int32_t number, std::int32_t fade, std::int32_t a, std::int32_t b);
    // Registers and plays a sound given by file name.
    void PlayFile(std::int32_t kind, const std::string& fileName, std::int32_t volume, std::int32_t tempo,
                  std::int32_t fade);
    // Deletes loaded sound handles: all of them with flag 1, else those not playing.
    void ReleaseHandles(int allFlag);
    void ReleaseSound(std::int32_t kind, std::int32_t number);
    // Stops sound effect n (-1 all).
    void StopSe(std::int32_t n);
    // Per-frame fades and volumes.
    void UpdateFrame();
};

extern Game_SoundManager g_SoundManager;

// ---- MIDI ----

class Game_MidiPlayer {
public:
    double MasterTempo = 1.0;
};
// The MIDI player (created on first use).
Game_MidiPlayer& GetMidiPlayer();
// 0 when "GuruGuruSMF4.dll" is loaded, 1 when it is missing.
int LoadMidiLibrary();
void MidiClearList();
// The library's device open result; 15 when the library is not loaded.
int MidiOpenDevice(int device);
void MidiSetMasterTempo(double rate);
void MidiStop();

// Stands for the return of the library's default font size to the engine's current text size.
void RestoreDefaultFontSize();
