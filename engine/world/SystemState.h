#pragma once

// The saved record of the game's system and screen settings: most system values
// (9,000,000 + n), the key configuration, the current music and background sound,
// panorama and fog settings, message texts, font slots and the main event runner.
// One live instance, g_SystemState; save snapshots hold copies of their own.

#include "data/ByteStream.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class Game_EventRunner;

// Number of font slots (0 the base font, 1 to 4 further fonts).
inline constexpr int FontSlotCount = 5;
// Number of party members whose shadows the system state keeps.
inline constexpr int PartyShadowCount = 5;
// Key-configuration slots: 0 decide, 1 cancel, 2 sub.
inline constexpr int KeyConfigSlotCount = 3;
// State of a font slot whose font is not installed.
inline constexpr std::int32_t FontSlotMissing = -1;

// The values of a screen filter set, in their save order: the HSB filter's target, the blur's
// target, both times left, the HSB filter's start, the blur's start and both durations.
enum FilterSetValue : std::size_t {
    FilterHsbTargetHue,
    FilterHsbTargetSaturation,
    FilterHsbTargetBrightness,
    FilterBlurTarget,
    FilterBlurTimeLeft,
    FilterHsbTimeLeft,
    FilterHsbStartHue,
    FilterHsbStartSaturation,
    FilterHsbStartBrightness,
    FilterBlurStart,
    FilterBlurDuration,
    FilterHsbDuration,
    FilterSetSize
};
using FilterSet = std::array<std::int32_t, FilterSetSize>;

// The filter passes a set asks for in the current frame, with the arguments handed to the
// library's HSB filter and gaussian blur.
struct ScreenFilterPlan {
    bool Hsb = false;
    int HsbMode = 0; // 0 hue offset (-180 to 180), 1 absolute hue (0 to 360)
    int Hue = 0;
    int Saturation = 0;
    int Brightness = 0;
    bool Blur = false;
    int BlurKernel = 8; // pixel width 8 or 16
    int BlurAmount = 0; // hundredths of the blur parameter
};
ScreenFilterPlan PlanScreenFilters(const FilterSet& set, int hsbMode);

// Copies the draw target into the soft image (made, or made again at the screen's size, when
// needed; -1 when it cannot be made). False when nothing was copied.
bool CopyScreenToSoftImage(std::int32_t& image);

class Game_SystemState {
public:
    // Fields in declared order; the comment names the system value n that reads and writes
    // the field, where one does.

    float SpeedFactor = 1.0f; // draw-speed factor 1.0, 0.5 or 0.25 (frame-speed mode)
    // The main event runner. The interpreter owns the runner object; the state only refers
    // to it, so copies of the state share it.
    Game_EventRunner* MainEventRunner = nullptr;
    std::uint8_t FlagByteA = 0;
    std::uint8_t FlagByteB = 0;
    std::uint8_t SpareByte = 0;
    std::int32_t PlayTime = 0;      // 29: play time in whole seconds
    std::int32_t ReservedValue = 0; // kept and saved
    std::int32_t PlayTimeMs = 0;    // 30: milliseconds since the play time last counted a second
    std::int32_t CurrentBgmRow = -1;
    std::int32_t CurrentBgsRow = -1;
    std::int32_t LoopRate = 0;         // 31: frame-loop iterations in the last second
    std::int32_t DrawnFps = 0;         // 32: drawn frames per second
    std::int32_t FaceNumber = 0;       // 0: face graphic of the message window
    std::int32_t MessageX = -1;        // 1
    std::int32_t MessageY = -1;        // 2
    std::int32_t ChoiceX = -1;         // 3
    std::int32_t ChoiceY = -1;         // 4
    std::int32_t ChoiceDecideSe = -1;  // 17
    std::int32_t ChoiceMoveSe = -1;    // 18
    std::int32_t ChoiceCancelSe = -1;  // 19
    std::int32_t NextChoiceCursor = 0; // 7: cursor position at which the next choice opens
    // Screen tone: signed offsets -255..255 per channel.
    std::array<std::int16_t, 3> ToneCurrent{};
    std::array<std::int16_t, 3> ToneTarget{};
    std::array<std::int16_t, 3> ToneStart{};
    std::int16_t ToneTimeLeft = -1; // -1: no change running
    std::int16_t ToneDuration = -1; // frames + 1
    // Flash colour, each channel offset + 255.
    std::array<std::int16_t, 3> FlashColour{};
    std::int16_t FlashTimeLeft = -1;
    std::int16_t FlashDuration = -1;
    std::int32_t SavedDataMarker = 0;     // 24: 1 once written to or loaded from a save
    std::int32_t FrameSkip = 0;           // 33: frame-skip level 0..2
    std::int32_t BaseFontSize = 12;       // 8
    std::int32_t PanoramaNumber = -1;     // 66
    std::int32_t PanoramaSpeedX = 0;      // 67
    std::int32_t PanoramaSpeedY = 0;      // 68
    std::int32_t FogNumber = -1;          // 61
    std::int32_t FogSpeedX = 0;           // 62
    std::int32_t FogSpeedY = 0;           // 63
    std::int32_t FogBlend = 0;            // 64: 0 normal, 1 additive, 2 subtractive
    std::int32_t FogOpacity = 255;        // 65
    std::int16_t PlayerShadow = 0;        // 36
    std::int32_t KeyRepeatFirstWait = 16; // 15
    std::int32_t KeyRepeatNextWait = 5;   // 16
    std::int32_t SaveNumber = -1;         // 25
    std::uint8_t MoveDuringEvents = 0;
    std::int16_t PauseCursorX = 0;           // 5: -1 automatic
    std::int16_t PauseCursorY = 0;           // 6: -1 automatic
    std::uint8_t MapShown = 1;               // the frame draws the map scene, else the held screen
    std::int16_t PartySpacing = 2;           // 37
    std::int32_t KeyInputResult = 0;         // 39: 0 Enter, -1 cancel
    std::int16_t KeyInputTextX = 0;          // 40
    std::int16_t KeyInputTextY = 0;          // 41
    std::int32_t MessageSpeed = 120;         // 9: characters per second
    std::int32_t PictureTextSpeed = 1000000; // 11
    std::int32_t MessageWait = 1;            // 10: frames
    std::uint8_t ChoiceWindowShown = 1;      // 14
    std::int32_t CameraFollowOff = 0;
    std::int32_t TextShadow = 0;         // 21
    std::int32_t MouseInputAccepted = 0; // 73
    std::int32_t TransitionNumber = -1;
    std::int32_t TransitionFrames = 20;
    std::uint8_t TransitionWait = 0;
    std::vector<std::string> PartyGraphics;
    std::vector<std::int32_t> PartyShadows = std::vector<std::int32_t>(PartyShadowCount, -1); // 87 - 91
    std::int32_t ChoiceCursorBlend = 0; // 22: 0 normal, 1 additive
    std::int32_t PanoramaParallax = 0;
    std::int32_t FogParallax = 0;
    std::int32_t DecideRepeatInWaits = 0; // 59
    std::int32_t CancelRepeatInWaits = 0; // 60
    // Key configuration: keyboard codes (100 + scan code) and pad button bits per slot.
    std::array<std::int32_t, KeyConfigSlotCount> InputKeys{0x90, 0x91, 0x92};    // 52 - 54
    std::array<std::int32_t, KeyConfigSlotCount> InputButtons{0x10, 0x20, 0x40}; // 55 - 57
    std::int32_t FrameCounter = 0;           // 28: +1 every frame, back to 0 at 10,000,000
    std::string TextBeforeMessage;           // system string 26
    std::string TextAfterMessage;            // system string 27
    std::int32_t BgmVolumeCorrection = 100;  // 100 (%)
    std::int32_t BgsVolumeCorrection = 100;  // 101 (%)
    std::int32_t SeVolumeCorrection = 100;   // 102 (%)
    std::string BgmFile;                     // system string 33
    std::int32_t BgmVolume = 100;            // 95
    std::int32_t BgmTempo = 100;             // 96
    std::int32_t BgmLoopPointOrKeyShift = 0; // row item 3: loop return in ms, or the MIDI key shift
    std::string BgsFile;                     // system string 34
    std::int32_t BgsVolume = 100;            // 97
    std::int32_t BgsTempo = 100;             // 98
    std::int32_t BgsLoopPointMs = 0;         // row item 3: loop return in ms
    std::string PanoramaFile;                // system string 30
    std::string FogFile;                     // system string 31
    std::string TextX;
    std::string TextY;
    std::string TextZ;
    std::uint8_t MouseCursorShown = 1; // 74
    std::uint8_t PartyFollow = 1;
    std::int32_t CharacterOffsetY = 0;         // 49: added to every character sprite's y
    std::int32_t KeyInputAntialias = 1;        // 42
    std::int32_t MoveRoutesWithoutWaiting = 0; // 50
    std::int32_t RubyFontSize = 5;             // 23
    std::int32_t MapDrawMode = 0;              // 121: 1 draws each tile layer whole, unwrapped
    std::vector<std::string> PieceFiles;
    std::vector<std::int32_t> PieceOffsetsX;
    std::vector<std::int32_t> PieceOffsetsY;
    std::vector<std::int32_t> PieceSizes;
    std::vector<std::int32_t> PieceFrameCounts;
    std::vector<std::int32_t> PieceSpeeds;
    std::int32_t NearestNextPicture = 0; // 123
    std::int32_t SmoothMapDrawing = 0;   // 122
    std::int32_t FontThickness = 5;      // 125: 1..10
    std::int32_t MapTilesNotSaved = 0;   // 127
    std::int32_t DiagonalSpeedX = 100;   // 129 (%)
    std::int32_t DiagonalSpeedY = 100;   // 130 (%)
    std::int32_t CentreCorrectionX = 0;  // 131 (pixels)
    std::int32_t CentreCorrectionY = 0;  // 132 (pixels)
    std::uint8_t PadHatDirections = 1;   // 134
    std::uint8_t PadStickDirections = 1; // 135
    std::int32_t DrawBeyondEdges = 1;    // 139: the map is drawn beyond its edges when zoomed out
    std::int32_t FilterScreen = -1;      // graph handle of the filter screen
    std::int32_t FiltersOn = 0;
    std::int32_t MapHsbMode = 0;
    std::int32_t ScreenHsbMode = 0;
    FilterSet MapFilters{};    // filters of the map scene
    FilterSet ScreenFilters{}; // filters of the whole frame
    std::int32_t MapMaskFlag = 0;
    std::int32_t ChoiceMarginX = -999; // 26
    std::int32_t ChoiceMarginY = -999; // 27
    std::string TitleBarText;          // system string 60: replaces the title bar's text
    std::vector<std::string> FontNames = std::vector<std::string>(FontSlotCount); // 62 - 65, 67
    std::int32_t UiLanguageChoice = -1; // 141: -1 from the basic settings

    // Not saved.
    std::array<std::int32_t, FontSlotCount> FontStates{}; // FontSlotMissing when the font is missing
    // Screen captures that pictures show: the map capture ("<MAP_SCREENSHOT>") and the screen
    // capture ("<SCREENSHOT>"). The soft images hold the pixels across a graphics device loss;
    // the graphs are made from them. Graph and image handles, -1 none.
    std::int32_t MapCaptureImage = -1;
    std::int32_t ScreenCaptureImage = -1;
    std::int32_t MapCaptureGraph = -1;
    std::int32_t ScreenCaptureGraph = -1;
    std::int32_t MapCaptureRequested = 0;
    std::int32_t ScreenCaptureRequested = 0;
    std::int32_t MapCapturedThisFrame = 0;
    std::int32_t ScreenCapturedThisFrame = 0;
    std::string FreeText; // system string 51: a free text kept for the game

    // The defaults, then ResetDefaults.
    Game_SystemState();
    // Tag for the process-wide instance: the defaults only (start-up runs ResetDefaults once
    // the screen size is known).
    struct NoReset {};
    explicit Game_SystemState(NoReset);

    // The defaults that depend on the screen size and the game data, the frame skip of the
    // settings file (applied at once to the live state), and the screen effects reset.
    void ResetDefaults();

    void SetSpeedFactor(float factor) { SpeedFactor = factor; }
    float GetSpeedFactor() const { return SpeedFactor; }

    // Screen filters: kinds 1 and 2 tween the map set's HSB filter (hue as an offset or
    // absolute), 3 its blur, 6, 7 and 8 the same on the screen set, -1 turns every filter off.
    void SetScreenEffect(int kind, int a, int b, int c, int frames);
    // Stage 0 selects the draw target of the frame (the filter screen while filters are on),
    // stage 1 filters the map scene with the map set, stage 2 the whole frame with the screen
    // set and copies it to the back screen.
    void ApplyScreenFilters(int stage);
    // Creates the filter screen when there is none; it stays -1 when it cannot be made.
    void CreateFilterScreen();
    // Takes a capture of the draw target: 1 the map capture (once, or on request), 2 the screen
    // capture (on request), 99 rebuilds both graphs from their images. 1 when one was taken.
    int CaptureScreenForPicture(int kind);
    // Discards the filter screen and the captures of the live state before it is replaced.
    void ReleaseScreenGraphs();

    // Tone changes toward (r, g, b) (offsets -255 to 255) over frames + 1 updates; a flash of
    // colour offsets (r, g, b) fading over frames + 1 updates.
    void StartToneChange(int r, int g, int b, int frames);
    void StartFlash(int r, int g, int b, int frames);
    // Tone for the drawing that follows: reset puts the draw tint back to white; the plain form
    // darkens by the negative channels (the tint also goes to tint, when given); the additive
    // form brightens the screen by the positive channels.
    int ApplyTone(int additive, int reset, int* tint = nullptr);
    void DrawFlash();
    void UpdateToneAndFlash();

    // Save section 2, in either pass of the save-data stream. The reader takes the fields of
    // later versions only from saves of those versions; false (with the read-past-end flag set)
    // at the first field the data cannot hold. Read into the live state, the mouse cursor and a
    // message-language choice take effect at once.
    bool WriteToSave(SaveDataStream& stream = g_SaveDataStream) const;
    bool ReadFromSave(SaveDataStream& stream = g_SaveDataStream);
};

// The live system state.
extern Game_SystemState g_SystemState;

// Draw-speed factors by frame-skip level 0, 1, 2.
inline constexpr double FrameSpeedFactors[3] = {1.0, 0.5, 0.25};

// Applies a frame-skip level: clamped to 0..2, the draw-speed factor of g_SystemState set from
// the table, the level stored as system value 33 and as the settings file's FrameSkip.
void SetFrameSpeedMode(int level);
