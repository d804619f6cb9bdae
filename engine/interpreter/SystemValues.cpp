/*
 * Reads and writes the numbered system values and system strings that game events use. A request
 * enters through AccessSystemValue, which picks one of four operations. Number requests look up a
 * row in a table built at compile time; the row tells where the value lives (the state passed in,
 * g_SystemState, code of its own, or a constant 0) and how a write is treated. String requests go
 * through plain switches on the string number and work on global data. Effects on window, sound,
 * mouse and map layers go through the functions in g_SystemValueServices, which are installed
 * during static initialisation.
 */
#include "interpreter/SystemValues.h"

#include "core/EngineRandom.h"
#include "core/ErrorReports.h"
#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "interpreter/FrameRequests.h"
#include "interpreter/InterpreterServices.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/KeyConfiguration.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaInput.h"
#include "VaPendingServices.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

using S = Game_SystemState;
using Home = SystemValueHome;
using Write = SystemValueWrite;

constexpr std::int32_t IntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t IntMax = std::numeric_limits<std::int32_t>::max();

// F32, F16 and F8 each set one of the three member pointers and leave the others null. ReadField
// and WriteField find the width of a value by testing which pointer is set.
constexpr SystemValueField F32(std::int32_t S::*field) {
    return {field, nullptr, nullptr, false};
}
constexpr SystemValueField F16(std::int16_t S::*field) {
    return {nullptr, field, nullptr, false};
}
// Byte fields read as signed unless readUnsigned is set: a stored 200 reads as -56 by default and
// as 200 with the flag.
constexpr SystemValueField F8(std::uint8_t S::*field, bool readUnsigned = false) {
    return {nullptr, nullptr, field, readUnsigned};
}

// Rows of the table: a value of the store's system state, of g_SystemState, or elsewhere.
constexpr SystemValueRow Saved(SystemValueField field, Write write = Write::Store, std::int32_t min = 0,
                               std::int32_t max = 0) {
    // The limits matter only for Write::Clamp. A Clamp row that kept the default limits 0 and 0
    // would turn any written value into 0, so such rows must give both.
    return {Home::Saved, field, write, min, max};
}
// Live rows ignore the state handed in by the caller: reads and plain writes go to g_SystemState
// even when another state is being accessed.
constexpr SystemValueRow Live(SystemValueField field, Write write = Write::Store, std::int32_t min = 0,
                              std::int32_t max = 0) {
    return {Home::Live, field, write, min, max};
}
// A row of this kind has no field, so its number needs a case in ReadOtherValue, and with
// Write::Special also one in WriteSpecialValue. Without the first it reads as -1; without the
// second its writes do nothing.
constexpr SystemValueRow Other(Write write = Write::ReadOnly) {
    return {Home::Other, {}, write, 0, 0};
}
constexpr SystemValueRow Zero() {
    return {Home::Zero, {}, Write::ReadOnly, 0, 0};
}

// Pairs a value number with its row, so that the list can leave gaps and still be turned into an
// array indexed by number.
struct NumberedRow {
    std::int32_t N;
    SystemValueRow Row;
};

// The register map. Numbers not listed have no row.
constexpr NumberedRow SystemValueRows[] = {
    {0, Saved(F32(&S::FaceNumber))},
    {1, Saved(F32(&S::MessageX), Write::Special)},
    {2, Saved(F32(&S::MessageY), Write::Special)},
    {3, Saved(F32(&S::ChoiceX), Write::Special)},
    {4, Saved(F32(&S::ChoiceY), Write::Special)},
    {5, Saved(F16(&S::PauseCursorX))},
    {6, Saved(F16(&S::PauseCursorY))},
    {7, Saved(F32(&S::NextChoiceCursor))},
    {8, Saved(F32(&S::BaseFontSize))},
    {9, Saved(F32(&S::MessageSpeed))},
    {10, Saved(F32(&S::MessageWait))},
    {11, Saved(F32(&S::PictureTextSpeed))},
    {12, Other()},
    {13, Other()},
    {14, Saved(F8(&S::ChoiceWindowShown))},
    {15, Saved(F32(&S::KeyRepeatFirstWait), Write::Clamp, 1, IntMax)},
    {16, Saved(F32(&S::KeyRepeatNextWait), Write::Clamp, 1, IntMax)},
    {17, Saved(F32(&S::ChoiceDecideSe))},
    {18, Saved(F32(&S::ChoiceMoveSe))},
    {19, Saved(F32(&S::ChoiceCancelSe))},
    {20, Other()},
    {21, Live(F32(&S::TextShadow))},
    {22, Live(F32(&S::ChoiceCursorBlend), Write::Clamp, 0, 3)},
    {23, Live(F32(&S::RubyFontSize), Write::Clamp, 0, IntMax)},
    {24, Saved(F32(&S::SavedDataMarker), Write::ReadOnly)},
    {25, Saved(F32(&S::SaveNumber))},
    {26, Saved(F32(&S::ChoiceMarginX), Write::Special)},
    {27, Saved(F32(&S::ChoiceMarginY), Write::Special)},
    {28, Saved(F32(&S::FrameCounter))},
    {29, Saved(F32(&S::PlayTime))},
    {30, Other()}, // written by the frame-rate count; a write would not last
    {31, Saved(F32(&S::LoopRate), Write::ReadOnly)},
    {32, Saved(F32(&S::DrawnFps), Write::ReadOnly)},
    {33, Saved(F32(&S::FrameSkip), Write::Special)},
    {35, Other()},
    {36, Saved(F16(&S::PlayerShadow))},
    {37, Saved(F16(&S::PartySpacing))},
    {39, Saved(F32(&S::KeyInputResult), Write::ReadOnly)},
    {40, Saved(F16(&S::KeyInputTextX))},
    {41, Saved(F16(&S::KeyInputTextY))},
    {42, Saved(F32(&S::KeyInputAntialias), Write::Clamp, 0, 3)},
    {43, Other()},
    {44, Other()},
    {45, Other()},
    {46, Other()},
    {47, Other()},
    {48, Other(Write::Special)},
    {49, Saved(F32(&S::CharacterOffsetY))},
    {50, Saved(F32(&S::MoveRoutesWithoutWaiting))},
    {51, Other()},
    {52, Other(Write::Special)},
    {53, Other(Write::Special)},
    {54, Other(Write::Special)},
    {55, Other(Write::Special)},
    {56, Other(Write::Special)},
    {57, Other(Write::Special)},
    {59, Saved(F32(&S::DecideRepeatInWaits))},
    {60, Saved(F32(&S::CancelRepeatInWaits))},
    {61, Saved(F32(&S::FogNumber), Write::Special)},
    {62, Saved(F32(&S::FogSpeedX))},
    {63, Saved(F32(&S::FogSpeedY))},
    {64, Saved(F32(&S::FogBlend))},
    {65, Saved(F32(&S::FogOpacity))},
    {66, Saved(F32(&S::PanoramaNumber), Write::Special)},
    {67, Saved(F32(&S::PanoramaSpeedX))},
    {68, Saved(F32(&S::PanoramaSpeedY))},
    {69, Other(Write::Special)},
    {70, Other(Write::Special)},
    {71, Other(Write::Special)},
    {72, Other(Write::Special)},
    {73, Saved(F32(&S::MouseInputAccepted))},
    {74, Saved(F8(&S::MouseCursorShown), Write::Special)},
    {75, Other(Write::Special)},
    {76, Other()},
    {77, Other()},
    {78, Other()},
    {79, Other()},
    {80, Other()},
    {81, Other()},
    {82, Other()},
    {83, Other(Write::Special)},
    {84, Other()},
    {85, Other()},
    {87, Other(Write::Special)},
    {88, Other(Write::Special)},
    {89, Other(Write::Special)},
    {90, Other(Write::Special)},
    {91, Other(Write::Special)},
    {95, Other(Write::Special)},
    {96, Other(Write::Special)},
    {97, Other(Write::Special)},
    {98, Other(Write::Special)},
    {100, Saved(F32(&S::BgmVolumeCorrection), Write::Special)},
    {101, Saved(F32(&S::BgsVolumeCorrection), Write::Special)},
    {102, Saved(F32(&S::SeVolumeCorrection))},
    {104, Other(Write::Special)},
    {105, Other(Write::Special)},
    {108, Other()},
    {110, Other(Write::Special)},
    {111, Other()},
    {112, Other()},
    {113, Zero()},
    {114, Zero()},
    {115, Other()},
    {116, Other()},
    {117, Other()},
    {118, Other()},
    {119, Other()},
    {120, Other(Write::Special)},
    {121, Saved(F32(&S::MapDrawMode))},
    {122, Saved(F32(&S::SmoothMapDrawing), Write::Clamp, 0, 1)},
    {123, Saved(F32(&S::NearestNextPicture), Write::Clamp, 0, 1)},
    {125, Saved(F32(&S::FontThickness), Write::Special)},
    {127, Saved(F32(&S::MapTilesNotSaved), Write::Clamp, 0, 1)},
    {129, Saved(F32(&S::DiagonalSpeedX), Write::Clamp, 0, 10000)},
    {130, Saved(F32(&S::DiagonalSpeedY), Write::Clamp, 0, 10000)},
    {131, Saved(F32(&S::CentreCorrectionX), Write::Clamp, -99999, 99999)},
    {132, Saved(F32(&S::CentreCorrectionY), Write::Clamp, -99999, 99999)},
    {134, Saved(F8(&S::PadHatDirections, true), Write::Clamp, 0, 1)},
    {135, Saved(F8(&S::PadStickDirections, true), Write::Clamp, 0, 1)},
    {137, Other(Write::Special)},
    {138, Other(Write::Special)},
    {139, Saved(F32(&S::DrawBeyondEdges), Write::Clamp, 0, 1)},
    {141, Other(Write::Special)},
};

// Numbers missing from the list keep the default row, the same as NoRow. If a number were listed
// twice, the later row would win. Because the result initialises a constexpr array, a number
// outside the table stops the build instead of writing past the end.
constexpr std::array<SystemValueRow, SystemValueCount> BuildSystemValueTable() {
    std::array<SystemValueRow, SystemValueCount> table{};
    for (const NumberedRow& row : SystemValueRows) table[static_cast<std::size_t>(row.N)] = row.Row;
    return table;
}

constexpr std::array<SystemValueRow, SystemValueCount> SystemValueTable = BuildSystemValueTable();
constexpr SystemValueRow NoRow{};

// The player's version in hundredths (value 115).
constexpr std::int32_t PlayerVersionHundredths = PlayerVersionMajor * 100 + PlayerVersionMinor;
// Frames of the fade a BGM or BGS volume write starts.
constexpr std::int32_t VolumeWriteFadeFrames = 3;
// Game data from this version on takes the choice margins (26, 27).
constexpr std::int32_t ChoiceMarginVersion = 230;

// The widths are tried in turn and the first pointer that is set decides. The narrower types widen
// to 32 bits with their sign, except for bytes marked ReadUnsigned.
std::int32_t ReadField(const Game_SystemState& state, const SystemValueField& field) {
    if (field.Int32) return state.*field.Int32;
    if (field.Int16) return state.*field.Int16;
    if (field.Byte) {
        const std::uint8_t byte = state.*field.Byte;
        return field.ReadUnsigned ? byte : static_cast<std::int8_t>(byte);
    }
    // Reached only for a row without any field; -1 is also what an unknown number reads as.
    return -1;
}

// Keeps the low bits of the value for narrower fields.
void WriteField(Game_SystemState& state, const SystemValueField& field, std::int32_t value) {
    // A 16-bit field given 70000 keeps 4464 (70000 - 65536), and a byte given 300 keeps 44. Rows
    // that need a limited range use Write::Clamp, which limits the value before it gets here.
    if (field.Int32) state.*field.Int32 = value;
    if (field.Int16) state.*field.Int16 = static_cast<std::int16_t>(value);
    if (field.Byte) state.*field.Byte = static_cast<std::uint8_t>(value);
}

// The game's window scale as a divisor (a damaged setting never divides by zero).
std::int32_t WindowScaleDivisor() {
    return g_WindowScale > 0 ? g_WindowScale : 1;
}

// Wraps a 64-bit result back into the 32-bit range of the values.
std::int32_t ToInt32(std::int64_t value) {
    // Results outside the range stop at its end: 3000000000 becomes 2147483647. Callers multiply
    // in 64 bits first and convert last, so an overflow cannot flip the sign.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, IntMin, IntMax));
}

// The clock (77 to 82): the current time plus the offset, split in UTC or local time.
std::tm ReadClock() {
    // The offset is added before the time is split, so it carries through all the parts: 3600 at
    // 23:30 gives 0:30 on the next day, with month and year following if needed.
    const std::time_t now = std::time(nullptr) + static_cast<std::time_t>(g_RuntimeState.ClockOffset);
    std::tm parts{};
    if (g_RuntimeState.ClockTimeZone == 1) {
        gmtime_r(&now, &parts);
    } else {
        localtime_r(&now, &parts);
    }
    return parts;
}

std::int32_t ReadDaylightSaving() {
    // Uses the plain system time in the local zone; neither ClockOffset nor ClockTimeZone plays a
    // part. A negative tm_isdst, which means the answer is unknown, reads as 0.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    return parts.tm_isdst > 0 ? 1 : 0;
}

// Screen size class of the basic settings (84).
std::int32_t ReadScreenSizeClass() {
    // Width and height must both match one of the three sizes; 640 x 360, for example, gives -1.
    const std::int32_t width = g_BasicGameInfo.ScreenWidth();
    const std::int32_t height = g_BasicGameInfo.ScreenHeight();
    if (width == 320 && height == 240) return 0;
    if (width == 640 && height == 480) return 1;
    if (width == 800 && height == 600) return 2;
    return -1;
}

std::int32_t ReadWindowScalePercent() {
    // The small addition keeps truncation from losing a percent. A rate of 1.15 may come out as
    // 114.999... when multiplied by 100, but with 0.001 added it is about 115.1 and reads as 115.
    const double percent = (g_SystemValueServices.QueryWindowExtendRate() + 0.001) * 100.0;
    // Truncated toward zero; a rate beyond the integer range reads as the range's end.
    if (std::isnan(percent)) return 0;
    // Converting a double beyond the integer range is undefined in C++, so both ends are tested
    // before the cast. NaN has to be sorted out earlier because it fails both comparisons.
    if (percent <= IntMin) return IntMin;
    if (percent >= IntMax) return IntMax;
    return static_cast<std::int32_t>(percent);
}

std::int32_t ReadScreenMode() {
    // The results match the modes WriteScreenMode takes: 2 full screen, 1 maximised window, 0
    // normal window. The full screen test comes first, so g_WindowMaximised does not count there.
    if (g_GameIniSettings.WindowModeFlag == 0) return 2;
    return g_WindowMaximised ? 1 : 0;
}

// BGM (kind 0) or BGS (kind 1) volume write (95, 97).
void WritePlayingVolume(int kind, std::int32_t volume) {
    SoundFade& fade = g_SoundManager.Fades[static_cast<std::size_t>(kind)];
    // A negative FramesLeft is taken as no fade under way, and a short one is started. A fade
    // already running keeps its remaining frames and only gets new end points.
    if (fade.FramesLeft < 0) {
        fade.FramesLeft = VolumeWriteFadeFrames;
        fade.TotalFrames = VolumeWriteFadeFrames;
    }
    // The fade starts from the old target, even if a fade under way had not reached it yet. This
    // must come before TargetVolume is overwritten below.
    fade.StartVolume = fade.TargetVolume;
    const std::int32_t correction =
        kind == 0 ? g_SystemState.BgmVolumeCorrection : g_SystemState.BgsVolumeCorrection;
    // The uncorrected volume is kept in both g_SystemState and g_RuntimeState; the correction
    // enters only into the fade target. Values 95 and 97 therefore read back what was written.
    if (kind == 0) {
        g_SystemState.BgmVolume = volume;
        g_RuntimeState.BgmVolume = volume;
    } else {
        g_SystemState.BgsVolume = volume;
        g_RuntimeState.BgsVolume = volume;
    }
    // Volume 80 with a correction of 50 gives a target of 40.
    fade.TargetVolume = ToInt32(static_cast<std::int64_t>(volume) * correction / 100);
}

// BGM tempo (96) or BGS frequency (98) write.
void WritePlayingTempo(int kind, std::int32_t percent) {
    const std::size_t index = static_cast<std::size_t>(kind);
    (kind == 0 ? g_SystemState.BgmTempo : g_SystemState.BgsTempo) = percent;
    g_SoundManager.TempoPercent[index] = percent;
    // A MIDI BGM has no sound handle to retune; its tempo is a factor, so 120 percent becomes 1.2.
    // The percentage is already stored by now, and the frequency code below is skipped.
    if (kind == 0 && g_SoundManager.BgmMidiFlag) {
        g_SystemValueServices.MidiSetMasterTempo(percent * 0.01);
        return;
    }
    const std::int32_t handle = g_SoundManager.PlayingHandle[index];
    const auto base = g_SoundManager.BaseFrequencies.find(handle);
    // With no sound playing, or no base frequency known for it, the percentage stays stored and
    // there is nothing to retune.
    if (handle < 0 || base == g_SoundManager.BaseFrequencies.end()) return;
    // Counted from the base frequency and not from the current one, so repeated writes do not add
    // up: 44100 at 150 percent gives 66150 however often it is written.
    g_SystemValueServices.SetSoundPlaybackFrequency(
        ToInt32(static_cast<std::int64_t>(base->second) * percent / 100), handle);
}

// BGM (kind 0) or BGS (kind 1) volume correction write (100, 101).
void WriteVolumeCorrection(Game_SystemState& state, int kind, std::int32_t correction) {
    // A negative correction counts as 0, for the fade as for the stored value.
    correction = std::max(correction, 0);
    // Only the running game's state drives the sound. For any other state the correction is just
    // stored by the last line.
    if (&state == &g_SystemState) {
        SoundFade& fade = g_SoundManager.Fades[static_cast<std::size_t>(kind)];
        // Where no fade is under way, the counters are set to 0 of 1 frames, not to the three
        // frames a volume write uses. A fade already running keeps its own length.
        if (fade.FramesLeft < 0) {
            fade.FramesLeft = 0;
            fade.TotalFrames = 1;
        }
        fade.StartVolume = fade.TargetVolume;
        const std::int32_t volume = kind == 0 ? g_SystemState.BgmVolume : g_SystemState.BgsVolume;
        // The mirror of the sum in WritePlayingVolume: the stored volume stays as it is and only
        // the target moves. Volume 80 with a new correction of 25 gives 20.
        fade.TargetVolume = ToInt32(static_cast<std::int64_t>(correction) * volume / 100);
    }
    (kind == 0 ? state.BgmVolumeCorrection : state.BgsVolumeCorrection) = correction;
}

void WriteWindowScale(std::int32_t percent) {
    int displayWidth = 0;
    int displayHeight = 0;
    // The display size is asked for on each write, since it feeds the upper limit of the scale in
    // the next step.
    g_SystemValueServices.QueryDisplaySize(&displayWidth, &displayHeight);
    percent = LimitWindowScalePercent(percent, displayWidth, displayHeight, g_ScreenWidth, g_ScreenHeight);
    const double rate = percent / 100.0;
    // The window has to leave its maximised state before a scale is set, and the flag must change
    // with it because ReadScreenMode and WriteScreenMode rely on the flag.
    g_SystemValueServices.MaximiseMainWindow(0);
    g_WindowMaximised = 0;
    g_SystemValueServices.SelectWindowStyle(7);
    // The scale is set twice, first 0.01 too large and then exactly: 150 percent gives 1.51 and
    // then 1.5. The last call is thus a change from the one before it, even if the window already
    // had this scale. WriteScreenMode does the same for mode 0.
    g_SystemValueServices.SetWindowScaleRates(rate + 0.01, rate + 0.01);
    g_SystemValueServices.SelectWindowStyle(7);
    g_SystemValueServices.SetWindowScaleRates(rate, rate);
}

// Moves the system cursor to a position in game pixels.
void MoveMouseTo(std::int32_t x, std::int32_t y) {
    // Game positions are multiplied by the window scale: x = 100 at a scale of 2 moves the cursor
    // to 200. The 64-bit scale makes the products 64-bit, so large positions cannot overflow.
    const std::int64_t scale = WindowScaleDivisor();
    g_SystemValueServices.MoveMouseCursorTo(ToInt32(x * scale), ToInt32(y * scale));
}

void ShowPointerBySetting() {
    // Used after a mode change to set the pointer again from the running game's setting.
    g_SystemValueServices.SetMouseCursorVisible(g_SystemState.MouseCursorShown);
}

void WriteScreenMode(std::int32_t mode) {
    // Must be taken before the switch, because each mode overwrites WindowModeFlag. It decides
    // later whether the graphics are reloaded and whether the old scale can be kept.
    const bool wasFullScreen = g_GameIniSettings.WindowModeFlag <= 0;
    switch (mode) {
    case 2:
        // Mode 2 is full screen. The graphics are reloaded without looking at wasFullScreen,
        // unlike in the two window modes.
        g_GameIniSettings.WindowModeFlag = 0;
        g_SystemValueServices.ChangeWindowMode(0);
        g_SystemValueServices.SelectDrawTarget(-2);
        g_SystemValueServices.ReloadEngineGraphics();
        ShowPointerBySetting();
        break;
    case 1:
        // Mode 1 is a maximised window. WindowModeFlag and g_WindowMaximised together make
        // ReadScreenMode return 1 afterwards.
        g_GameIniSettings.WindowModeFlag = 1;
        g_SystemValueServices.ChangeWindowMode(1);
        g_SystemValueServices.SelectDrawTarget(-2);
        g_SystemValueServices.SelectWindowStyle(2);
        g_SystemValueServices.MaximiseMainWindow(1);
        g_WindowMaximised = 1;
        ShowPointerBySetting();
        // Going from a normal window to a maximised one keeps the loaded graphics; only leaving
        // full screen reloads them.
        if (wasFullScreen) g_SystemValueServices.ReloadEngineGraphics();
        break;
    case 0: {
        g_GameIniSettings.WindowModeFlag = 1;
        // Asked for before the mode changes, so that a window that is already normal keeps its
        // scale.
        double scale = g_SystemValueServices.QueryWindowExtendRate();
        // A rate near zero, or one taken in full screen or from a maximised window, says nothing
        // useful about a normal window, so the window starts at its plain size. g_WindowMaximised
        // must therefore be cleared only after this test.
        if (scale <= 0.01 || wasFullScreen || g_WindowMaximised) scale = 1.0;
        g_SystemValueServices.ChangeWindowMode(1);
        g_SystemValueServices.SelectDrawTarget(-2);
        g_SystemValueServices.MaximiseMainWindow(0);
        g_WindowMaximised = 0;
        ShowPointerBySetting();
        if (wasFullScreen) g_SystemValueServices.ReloadEngineGraphics();
        g_SystemValueServices.SelectWindowStyle(7);
        g_SystemValueServices.SetWindowScaleRates(scale + 0.01, scale + 0.01);
        g_SystemValueServices.SelectWindowStyle(7);
        g_SystemValueServices.SetWindowScaleRates(scale, scale);
        int x = 0;
        int y = 0;
        g_SystemValueServices.QueryWindowPosition(&x, &y);
        // Keeps the top edge of the window on the display: a window at y = -20 is moved to y = 0
        // with its x unchanged.
        if (y < 0) g_SystemValueServices.SetMainWindowPosition(x, 0);
        break;
    }
    default:
        break;
    }
}

// Message language (141): the running game's language and its choice in g_SystemState.
void WriteUiLanguage(std::int32_t value) {
    Game_SystemState& state = g_SystemState;
    // -1 stands for following the game's settings. The choice is stored as -1 while g_UiLanguage
    // gets the language worked out now, so reading 141 returns that language and not -1.
    if (value == -1) {
        g_UiLanguage = UiLanguageOfSettings(g_BasicGameInfo);
        state.UiLanguageChoice = -1;
    } else {
        // Any other value is reduced to two languages: 1 and above give 1, while 0 and negative
        // numbers such as -5 give 0.
        const std::int32_t language = value >= 1 ? 1 : 0;
        g_UiLanguage = language;
        state.UiLanguageChoice = language;
    }
}

// The message window defaults a -1 write stores (1 to 4).
std::int32_t MessagePlacementDefault(std::int32_t n) {
    // With a chip size of 32 the defaults are 16, 304 and 320 for values 1 to 3. Value 4 does not
    // depend on the chip size but on the window scale: 170 at scale 1, 85 at scale 2.
    switch (n) {
    case 1:
        return g_ChipSize / 2;
    case 2:
        return static_cast<std::int32_t>(g_ChipSize * 9.5);
    case 3:
        return g_ChipSize * 10;
    default:
        return 170 / WindowScaleDivisor();
    }
}

// Values read by code of their own.
std::int32_t ReadOtherValue(std::int32_t n, Game_SystemState& state) {
    // Only the key settings (52 to 57) and the party shadows (87 to 91) come from the state passed
    // in. The other cases read the running game, its settings or the services, whichever state the
    // caller names.
    switch (n) {
    case 12:
        return g_RuntimeState.MessageShowing;
    case 13:
        return IsRunnerActive(g_MainEventRunner) ? 1 : 0;
    case 20:
        return g_RuntimeState.ChoiceCursor;
    case 30:
        return std::min(g_SystemState.PlayTimeMs, 1999);
    case 35:
        return g_Player.UpdateMovingFlag() ? 1 : 0;
    case 43:
        return g_DownloadProgress.BytesReceived;
    case 44:
        return g_DownloadProgress.ExpectedSize;
    case 45:
        return g_DownloadProgress.Speed;
    case 46:
        return g_DownloadProgress.SecondsElapsed;
    case 47:
        return g_DownloadProgress.SecondsLeft;
    case 48:
        return g_DownloadProgress.State;
    case 51:
        return g_RuntimeState.DownloadStatusCode;
    case 52:
    case 53:
    case 54:
        // Each group of three maps to keys 0 to 2, so 53 is key 1. The second argument tells the
        // groups apart; system strings 1 to 6 use the same split for the key names.
        return GetKeyConfig(n - 52, 1, &state);
    case 55:
    case 56:
    case 57:
        return GetKeyConfig(n - 55, 0, &state);
    case 69:
        return g_RuntimeState.CursorLockKeyEnabled;
    case 71:
        return g_InputState.MouseX;
    case 72:
        return g_InputState.MouseY;
    case 70:
        return g_RuntimeState.CursorClipMode;
    case 75:
        return g_RuntimeState.ClockTimeZone;
    case 76:
        return ReadDaylightSaving();
    case 77:
        // The C library counts years from 1900 and months from 0, so both need correcting; days,
        // hours, minutes and seconds are returned as they are.
        return ReadClock().tm_year + 1900;
    case 78:
        return ReadClock().tm_mon + 1;
    case 79:
        return ReadClock().tm_mday;
    case 80:
        return ReadClock().tm_hour;
    case 81:
        return ReadClock().tm_min;
    case 82:
        return ReadClock().tm_sec;
    case 83:
        return g_RuntimeState.ClockOffset;
    case 84:
        return ReadScreenSizeClass();
    case 85:
        return g_SystemValueServices.IsHardwareRendering() ? 0 : 1;
    case 87:
    case 88:
    case 89:
    case 90:
    case 91: {
        const std::size_t index = static_cast<std::size_t>(n - 87);
        // The list may be shorter than five entries. A missing entry reads as -1, the same value a
        // write uses to fill gaps.
        return index < state.PartyShadows.size() ? state.PartyShadows[index] : -1;
    }
    case 95:
        return g_SystemState.BgmVolume;
    case 96:
        return g_SystemState.BgmTempo;
    case 97:
        return g_SystemState.BgsVolume;
    case 98:
        return g_SystemState.BgsTempo;
    case 104:
        // The scroll position is turned into pixels and wrapped by the map size. The last argument
        // is a distance in tiles, 10 across and 7.5 down, from which ReadMapScrollPixels works out
        // where wrapping starts.
        return ReadMapScrollPixels(g_CurrentMap.ScrollX, g_CurrentMap.GetWidth(), g_ChipSize, 10.0);
    case 105:
        return ReadMapScrollPixels(g_CurrentMap.ScrollY, g_CurrentMap.GetHeight(), g_ChipSize, 7.5);
    case 108:
        return g_CommandStepCount;
    case 110:
        return static_cast<std::int32_t>(EngineRandom(EngineRandomCurrent, 0));
    case 111:
        return g_SystemValueServices.QueryWindowActive();
    case 112:
        return g_TestPlay;
    case 115:
        return PlayerVersionHundredths;
    case 116:
        return g_ScreenWidth / WindowScaleDivisor();
    case 117:
        return g_ScreenHeight / WindowScaleDivisor();
    case 118:
        return static_cast<std::int8_t>(g_BasicGameInfo.Setting(SettingChipSize));
    case 119:
        return g_WindowScale;
    case 120:
        return g_TitleReturnCause;
    case 137:
        return ReadWindowScalePercent();
    case 138:
        return ReadScreenMode();
    case 141:
        return g_UiLanguage;
    default:
        return -1;
    }
}

// Writes with effects of their own.
void WriteSpecialValue(std::int32_t n, std::int32_t value, Game_SystemState& state,
                       const SystemValueRow& row) {
    // Tells whether the write is meant for the running game. Only the scroll values 104 and 105
    // test it here, and WriteVolumeCorrection makes the same test itself. The other cases that
    // touch global data or services act for any state passed in.
    const bool live = &state == &g_SystemState;
    switch (n) {
    case 1:
    case 2:
    case 3:
    case 4:
        // -1 asks for the default position, so it is replaced before it is stored; other negative
        // numbers are stored as they are.
        WriteField(state, row.Field, value == -1 ? MessagePlacementDefault(n) : value);
        return;
    case 26:
    case 27:
        // With older game data the write is dropped without notice and the margins keep their
        // values.
        if (g_BasicGameInfo.GameDataVersion() >= ChoiceMarginVersion) WriteField(state, row.Field, value);
        return;
    case 33:
        SetFrameSpeedMode(value);
        return;
    case 48:
        // Only -1 has an effect; any other value written to 48 is ignored, and the state read from
        // 48 is not changed here.
        if (value == -1) g_SystemValueServices.WaitForDownloadThread();
        return;
    case 61:
        state.FogNumber = value;
        // The number is stored even when no fog layer exists; the layer is set up only if there is
        // one. The panorama below follows the same rule.
        if (g_FogLayer) g_SystemValueServices.SetupFog(*g_FogLayer, value);
        return;
    case 66:
        state.PanoramaNumber = value;
        if (g_PanoramaLayer) g_SystemValueServices.SetupPanorama(*g_PanoramaLayer, value);
        return;
    case 52:
    case 53:
    case 54:
        SetKeyConfig(value, n - 52, 1, &state);
        return;
    case 55:
    case 56:
    case 57:
        SetKeyConfig(value, n - 55, 0, &state);
        return;
    case 69:
        g_RuntimeState.CursorLockKeyEnabled = value;
        g_RuntimeState.ApplyCursorClip(-1);
        MarkTitleBarForRefresh();
        return;
    case 70:
        g_RuntimeState.ApplyCursorClip(value);
        MarkTitleBarForRefresh();
        return;
    case 71:
    case 72:
        // Each number moves one axis, so the other coordinate is taken from the last known mouse
        // position. The current and the previous position then both get the new value, which
        // leaves no difference between them from the jump.
        MoveMouseTo(n == 71 ? value : g_InputState.MouseX, n == 72 ? value : g_InputState.MouseY);
        (n == 71 ? g_InputState.MouseX : g_InputState.MouseY) = value;
        (n == 71 ? g_InputState.PrevMouseX : g_InputState.PrevMouseY) = value;
        return;
    case 74:
        // Any value other than 0 is stored as 1, so this field holds 0 or 1 after a write.
        state.MouseCursorShown = value != 0 ? 1 : 0;
        // Over the title bar or in an inactive window the pointer stays visible.
        g_SystemValueServices.SetMouseCursorVisible(g_InputState.RawMouseY < 0 ||
                                                            !g_SystemValueServices.QueryWindowActive()
                                                        ? 1
                                                        : g_SystemState.MouseCursorShown);
        return;
    case 75:
        g_RuntimeState.ClockTimeZone = value;
        return;
    case 83:
        g_RuntimeState.ClockOffset = value;
        return;
    case 87:
    case 88:
    case 89:
    case 90:
    case 91: {
        const std::size_t index = static_cast<std::size_t>(n - 87);
        // Grows the list just far enough and marks skipped members with -1. Writing 90 to an empty
        // list makes four entries, -1 in the first three and the value in the last.
        if (state.PartyShadows.size() <= index) state.PartyShadows.resize(index + 1, -1);
        state.PartyShadows[index] = value;
        return;
    }
    case 95:
        WritePlayingVolume(0, value);
        return;
    case 96:
        WritePlayingTempo(0, value);
        return;
    case 97:
        WritePlayingVolume(1, value);
        return;
    case 98:
        WritePlayingTempo(1, value);
        return;
    case 100:
        WriteVolumeCorrection(state, 0, value);
        return;
    case 101:
        WriteVolumeCorrection(state, 1, value);
        return;
    case 104:
        if (live) {
            // The map keeps its scroll in quarter pixels, so the limited pixel position is
            // multiplied by 4: 100 is stored as 400. ReadMapScrollPixels divides by 4 again.
            g_CurrentMap.ScrollX =
                ToInt32(std::int64_t{4} * LimitMapScrollX(value, g_CurrentMap.GetWidth(), g_ChipSize,
                                                          g_CurrentMap.LoopHorizontal != 0));
        }
        return;
    case 105:
        if (live) {
            g_CurrentMap.ScrollY =
                ToInt32(std::int64_t{4} * LimitMapScrollY(value, g_CurrentMap.GetHeight(), g_ChipSize,
                                                          g_CurrentMap.LoopVertical != 0));
        }
        return;
    case 110:
        EngineRandom(EngineRandomSetSeed, static_cast<std::uint32_t>(value));
        return;
    case 120:
        // Values outside 0 to 2 are moved to the nearest end, not refused.
        g_TitleReturnCause = std::clamp(value, 0, 2);
        return;
    case 125: {
        const std::int32_t thickness = std::clamp(value, 1, 10);
        // Compared after limiting, so writing 15 while the thickness is already 10 leaves the font
        // cache alone. The cache is cleared after the new thickness is stored.
        const bool changed = thickness != state.FontThickness;
        state.FontThickness = thickness;
        if (changed) g_SystemValueServices.ClearFontCache();
        return;
    }
    case 137:
        WriteWindowScale(value);
        return;
    case 138:
        WriteScreenMode(value);
        return;
    case 141:
        WriteUiLanguage(value);
        return;
    default:
        return;
    }
}

// ---- Default services ----

double QueryWindowExtendRateX() {
    // The service takes no arguments, so this passes null for both pointers and uses only the
    // returned rate.
    return VaVor::QueryWindowExtendRate(nullptr, nullptr);
}

void MaximiseMainWindow(int maximise) {
    // SW_RESTORE brings a maximised window back to its earlier size and position, so 0 undoes what
    // 1 did.
    Win32::ShowWindow(VaVor::QueryMainWindow(), maximise ? Win32::SW_SHOWMAXIMIZED : Win32::SW_RESTORE);
}

// The height leaves out the title bar. With a display 1080 high and a title bar of 30 this gives
// 1050, so a window fitted to it by LimitWindowScalePercent still has room for its bar.
void QueryPrimaryDisplaySize(int* width, int* height) {
    *width = Win32::GetSystemMetrics(Win32::SM_CXSCREEN);
    *height = Win32::GetSystemMetrics(Win32::SM_CYSCREEN) - Win32::GetSystemMetrics(Win32::SM_CYCAPTION);
}

void SetupPanoramaLayer(Game_PanoramaLayer& layer, std::int32_t n) {
    layer.SetupFromDatabase(n);
}
void SetupFogLayer(Game_FogLayer& layer, std::int32_t n) {
    layer.SetupFromDatabase(n);
}
void ClearFontCache() {
    g_FontCache.Clear();
}

int AskClipboardAccess() {
    // Tells the player that the game asks for the clipboard and that choosing No withholds it for
    // the rest of this run. The button pressed is returned as Windows reports it, and
    // ReadClipboardString compares it with IDNO.
    return Win32::MessageBoxW(
        VaVor::QueryMainWindow(),
        TranslateUiTextW(
            u"ゲーム側がクリップボード情報を要求しています。\r\n\r\nクリップボード情報を送信しても"
            u"問題ありませんか？\r\n「いいえ」にするとこのプレイ中はクリップボード情報を渡しません。"),
        TranslateUiTextW(u"確認"), Win32::MB_YESNO);
}

} // namespace

SystemValueServices DefaultSystemValueServices() {
    // The functions above call these entries without a null test, so a new service has to be
    // filled in here before any value uses it.
    SystemValueServices services{};
    services.ChangeWindowMode = VaVor::ChangeWindowMode;
    services.SelectWindowStyle = VaVor::SelectWindowStyle;
    services.SetWindowScaleRates = VaVor::SetWindowScaleRates;
    services.QueryWindowExtendRate = QueryWindowExtendRateX;
    services.QueryWindowPosition = VaVor::QueryWindowPosition;
    services.SetMainWindowPosition = VaVor::SetMainWindowPosition;
    services.MaximiseMainWindow = MaximiseMainWindow;
    services.QueryDisplaySize = QueryPrimaryDisplaySize;
    services.SetMouseCursorVisible = VaVor::SetMouseCursorVisible;
    services.QueryWindowActive = VaVor::QueryWindowActive;
    services.MoveMouseCursorTo = VaVor::MoveMouseCursorTo;
    services.SelectDrawTarget = VaVor::SelectDrawTarget;
    services.ReloadEngineGraphics = ReloadEngineGraphics;
    services.IsHardwareRendering = VaVor::IsHardwareRendering;
    services.SetSoundPlaybackFrequency = VaVor::SetSoundPlaybackFrequency;
    // The MIDI player is looked up on each call and not when the services are installed, and the
    // factor is narrowed to float for it.
    services.MidiSetMasterTempo = [](double rate) {
        MidiSetMasterTempo(GetMidiPlayer(), static_cast<float>(rate));
    };
    services.SetupPanorama = SetupPanoramaLayer;
    services.SetupFog = SetupFogLayer;
    services.ClearFontCache = ClearFontCache;
    services.WaitForDownloadThread = WaitForDownloadThread;
    services.AskClipboardAccess = AskClipboardAccess;
    return services;
}

namespace {
// The real operations are in place before the program's main starts.
const bool DefaultServicesInstalled = (g_SystemValueServices = DefaultSystemValueServices(), true);
} // namespace

// Shared by reads and writes of system string 57: the text the game wrote itself, whether the
// player is still to be asked, and whether the player refused.
SystemClipboardState g_SystemClipboard;

const SystemValueRow& GetSystemValueRow(std::int32_t n) {
    // Numbers outside the table share one static empty row, so callers always get a valid
    // reference and need no range test of their own.
    if (n < 0 || n > SystemValueLast) return NoRow;
    return SystemValueTable[static_cast<std::size_t>(n)];
}

std::int32_t LimitWindowScalePercent(std::int32_t percent, std::int32_t displayWidth,
                                     std::int32_t displayHeight, std::int32_t screenWidth,
                                     std::int32_t screenHeight) {
    // A side whose display or screen size is unknown (0 or less) sets no limit.
    auto fit = [](std::int32_t display, std::int32_t screen) {
        // Multiplied in 64 bits before dividing, so large sizes cannot overflow. The fraction is
        // dropped, which keeps the scaled window within the display.
        return display > 0 && screen > 0 ? std::int64_t{display} * 100 / screen : std::int64_t{IntMax};
    };
    // The tighter side decides. A 640 x 480 screen on a display of 1920 x 1050 allows 300 percent
    // across and 218 down, so 218 is the limit.
    const std::int64_t largest = std::min(fit(displayWidth, screenWidth), fit(displayHeight, screenHeight));
    // The lower bound of 25 is applied first and the display limit last, so the display wins when
    // the two disagree: with room for only 20 percent, a request for 10 gives 20.
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::max(percent, 25), largest));
}

std::int32_t ReadMapScrollPixels(std::int32_t scrollQuarterPixels, std::int32_t tiles, std::int32_t tileSize,
                                 double viewTiles) {
    // Whole pixels, cut toward zero: 403 quarter pixels give 100, and -403 give -100.
    const std::int64_t pixels = scrollQuarterPixels / 4;
    const std::int64_t span = std::int64_t{tiles} * tileSize;
    // A map without size has nothing to wrap around.
    if (span <= 0) return static_cast<std::int32_t>(pixels);
    // The remainder keeps the sign of the position, so r lies between -span and span and may be
    // negative.
    std::int64_t r = pixels % span;
    // Positions past this point are shown as negative ones from the other side of the map. With 20
    // tiles of 32 and a viewTiles of 10, span is 640 and the limit 320; a scroll of 2000 quarter
    // pixels is 500 pixels, which becomes -140.
    const double limit = (tiles - viewTiles) * tileSize;
    while (static_cast<double>(r) > limit) r -= span;
    return ToInt32(r);
}

std::int32_t LimitMapScrollX(std::int32_t pixels, std::int32_t width, std::int32_t tileSize, bool loops) {
    const std::int64_t t = tileSize;
    // For a looping map 20 tiles wide with tiles of 32, the range is -319 to 320, exactly one map
    // width of 640 positions. Without looping, a map 50 tiles wide allows 0 to 960.
    const std::int64_t low = loops ? 1 - 10 * t : 0;
    const std::int64_t high = loops ? (width - std::int64_t{10}) * t : (width - std::int64_t{20}) * t;
    // The upper limit first: a map narrower than the view stays at the lower limit.
    return ToInt32(std::max(low, std::min<std::int64_t>(pixels, high)));
}

std::int32_t LimitMapScrollY(std::int32_t pixels, std::int32_t height, std::int32_t tileSize, bool loops) {
    const std::int64_t t = tileSize;
    std::int64_t low = 0;
    // Without looping, a map 30 tiles high with tiles of 32 allows 0 to 481; the top limit
    // includes one extra pixel.
    std::int64_t high = (height - std::int64_t{15}) * t + 1;
    if (loops) {
        // The half tile needs floating point, and the products are cut to whole pixels. The same
        // map of 30 tiles of 32 ranges from -241 to 721 when it loops.
        low = -static_cast<std::int64_t>(tileSize * 7.5) - 1;
        high = static_cast<std::int64_t>((height - 7.5) * tileSize + 1.0);
    }
    return ToInt32(std::max(low, std::min<std::int64_t>(pixels, high)));
}

std::string NormaliseGraphicPath(std::string_view text) {
    std::string result(text);
    // Each marker becomes one slash. This step has to come before the next one, because replacing
    // markers can put slashes side by side.
    for (std::size_t at; (at = result.find(BackslashMarker)) != std::string::npos;) {
        result.replace(at, BackslashMarker.size(), "/");
    }
    // Searching again from the start after each replacement is what shortens longer runs: "a///b"
    // becomes "a//b" and then "a/b".
    for (std::size_t at; (at = result.find("//")) != std::string::npos;) result.replace(at, 2, "/");
    return result;
}

// ---- The four operations ----

namespace {

std::int32_t ReadSystemValueOf(Game_SystemState* state, std::int32_t n) {
    // Without a state the answer is 0, even for numbers that do not need one. An unknown number
    // with a valid state gives -1 instead.
    if (!state) return 0;
    const SystemValueRow& row = GetSystemValueRow(n);
    switch (row.Home) {
    case Home::Saved:
        return ReadField(*state, row.Field);
    case Home::Live:
        return ReadField(g_SystemState, row.Field);
    case Home::Zero:
        return 0;
    case Home::Other:
        return ReadOtherValue(n, *state);
    case Home::None:
    default:
        return -1;
    }
}

void WriteSystemValueOf(Game_SystemState* state, std::int32_t n, std::int32_t value) {
    // Writes have their own upper bound, SystemValueWriteLast, apart from the table's last number
    // that limits reads.
    if (!state || n > SystemValueWriteLast) return;
    const SystemValueRow& row = GetSystemValueRow(n);
    // Matters only for Store and Clamp rows. Special writes get the caller's state and choose
    // their target themselves.
    Game_SystemState& home = row.Home == Home::Live ? g_SystemState : *state;
    switch (row.Write) {
    case Write::Store:
        WriteField(home, row.Field, value);
        return;
    case Write::Clamp:
        // std::clamp needs Min to be no greater than Max, so a Clamp row in the table has to keep
        // that order.
        WriteField(home, row.Field, std::clamp(value, row.Min, row.Max));
        return;
    case Write::Special:
        WriteSpecialValue(n, value, *state, row);
        return;
    case Write::ReadOnly:
    default:
        return;
    }
}

// ---- System strings ----

// The character of system strings 10 to 15: the player (10) or party member 1 to 5, or null.
Game_Character* GraphicCharacter(std::int32_t n) {
    if (n == 10) return &g_Player;
    // 11 is the first party member, index 0. A smaller number would wrap to a huge index and give
    // null as well. The pointer leads into the party list, so callers use it at once and do not
    // keep it.
    const std::size_t index = static_cast<std::size_t>(n - 11);
    return index < g_Player.PartyMembers.size() ? &g_Player.PartyMembers[index] : nullptr;
}

// Font slot of system strings 62 to 65 and 67; -1 for other numbers.
std::int32_t FontSlotOfString(std::int32_t n) {
    // 66 is not a font slot, so the fifth font sits apart at 67: 62 to 65 give slots 0 to 3 and 67
    // gives 4.
    if (n >= 62 && n <= 65) return n - 62;
    if (n == 67) return 4;
    return -1;
}

std::string ReadClipboardString() {
    SystemClipboardState& clipboard = g_SystemClipboard;
    // With the clipboard switched off in the settings, string 57 is just a variable: it returns
    // what the game last wrote, and the player is not asked.
    if (g_GameIniSettings.ClipBoard_Use <= 0) return clipboard.WrittenText;
    // The player is asked on the first read that gets here, and not during test play. The flag is
    // cleared before the box opens, so later reads do not ask again, whatever the answer was.
    if (!g_TestPlay && clipboard.AskPending) {
        clipboard.AskPending = false;
        if (g_SystemValueServices.AskClipboardAccess() == Win32::IDNO) clipboard.AccessDenied = true;
    }
    const std::string current = WideToUtf8String(GetClipboardTextW());
    // As long as the clipboard still holds what it held at the start and the game has written
    // nothing, a fixed text is returned in place of the contents. This comes before the refusal
    // test, so it also applies after the player said No.
    if (!g_StartupClipboardText.empty() && current == g_StartupClipboardText &&
        clipboard.WrittenText.empty()) {
        return StartClipboardText;
    }
    if (clipboard.AccessDenied) return ClipboardDeniedText;
    // Once real contents have been handed out, the starting text is forgotten. If the player later
    // copies that same text again, it is returned like any other.
    g_StartupClipboardText.clear();
    return current;
}

std::string ReadSystemStringOf(std::int32_t n) {
    // Unlike the numbered values, strings take no state: they come from the running game, its
    // settings or the environment. Numbers without a string read as empty.
    switch (n) {
    case 1:
    case 2:
    case 3:
        return GetKeyConfigName(n - 1, 1);
    case 4:
    case 5:
    case 6:
        return GetKeyConfigName(n - 4, 0);
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15: {
        // A party place with nobody in it reads as an empty file name.
        const Game_Character* character = GraphicCharacter(n);
        return character ? character->GraphicFile : std::string();
    }
    case 20:
        return g_GameIniSettings.Proxy;
    case 21:
        return g_GameIniSettings.ProxyPort;
    case 25:
        return g_RuntimeState.LastMessageText;
    case 26:
        return g_SystemState.TextBeforeMessage;
    case 27:
        return g_SystemState.TextAfterMessage;
    case 30:
        return g_SystemState.PanoramaFile;
    case 31:
        return g_SystemState.FogFile;
    case 33:
        return g_SystemState.BgmFile;
    case 34:
        return g_SystemState.BgsFile;
    case 51:
        return g_SystemState.FreeText;
    case 52:
        return g_DataFolder;
    case 54:
        return g_RuntimeState.LastErrorText;
    case 55:
        return FormatRunnerChain(g_DispatchingRunner, 0);
    case 57:
        return ReadClipboardString();
    case 60:
        return g_SystemState.TitleBarText;
    default:
        break;
    }
    if (n >= 40 && n <= 49) {
        // Strings 40 to 49 are the ten choice texts, 40 being the first.
        return g_RuntimeState.ChoiceTexts[static_cast<std::size_t>(n - 40)];
    }
    const std::int32_t slot = FontSlotOfString(n);
    if (slot >= 0) {
        const std::size_t index = static_cast<std::size_t>(slot);
        if (g_SystemState.FontStates[index] == FontSlotMissing) return FontNotFoundText;
        return index < g_SystemState.FontNames.size() ? g_SystemState.FontNames[index] : std::string();
    }
    return std::string();
}

void WriteSystemStringOf(std::int32_t n, const std::string& text) {
    // Accepts fewer numbers than reading does. Key names, choice texts, the data folder and the
    // BGM and BGS files, among others, can be read but a write to them is ignored.
    switch (n) {
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
        // A write for an absent party member is dropped. The path is normalised only here, so the
        // stored graphic file uses single forward slashes.
        if (Game_Character* character = GraphicCharacter(n))
            character->SetGraphicFile(NormaliseGraphicPath(text));
        return;
    case 20:
        g_GameIniSettings.Proxy = text;
        return;
    case 21:
        g_GameIniSettings.ProxyPort = text;
        return;
    case 26:
        g_SystemState.TextBeforeMessage = text;
        return;
    case 27:
        g_SystemState.TextAfterMessage = text;
        return;
    case 30:
        g_SystemState.PanoramaFile = text;
        // The name alone changes nothing on the layer here; the flag asks for the reload. String
        // 31 does the same for the fog.
        g_RuntimeState.PanoramaReload = 1;
        return;
    case 31:
        g_SystemState.FogFile = text;
        g_RuntimeState.FogReload = 1;
        return;
    case 51:
        g_SystemState.FreeText = text;
        return;
    case 57:
        // Kept even when the clipboard is switched off, because ReadClipboardString returns it in
        // that case. A text that is not empty also ends the use of the fixed starting text there.
        g_SystemClipboard.WrittenText = text;
        if (g_GameIniSettings.ClipBoard_Use >= 1) SetClipboardText(text);
        return;
    case 60:
        g_SystemState.TitleBarText = text;
        MarkTitleBarForRefresh();
        return;
    default:
        break;
    }
    const std::int32_t slot = FontSlotOfString(n);
    // Numbers that matched no case and are not fonts give slot -1 and end here without effect.
    if (slot >= 0) SetFontSlot(slot, text);
}

} // namespace

void AccessSystemValue(SystemValueAccess& access) {
    // The request object carries both input and result: reads fill Value or Text, writes take them
    // from there. SystemState is used only by the two value operations.
    switch (access.What) {
    case SystemValueAccess::Operation::ReadValue:
        access.Value = ReadSystemValueOf(access.SystemState, access.N);
        return;
    case SystemValueAccess::Operation::WriteValue:
        WriteSystemValueOf(access.SystemState, access.N, access.Value);
        return;
    case SystemValueAccess::Operation::ReadString:
        access.Text = ReadSystemStringOf(access.N);
        return;
    case SystemValueAccess::Operation::WriteString:
        WriteSystemStringOf(access.N, access.Text);
        return;
    }
}
