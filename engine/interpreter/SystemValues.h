#pragma once

// The register map of the system values (VariableId 9,000,000 + n) and system strings
// (9,900,000 + n): where each number lives, how it is read and what a write does. The variable
// store's four access operations reach them through AccessSystemValue (world/VariableStore.h);
// this header holds the table, the helpers with arithmetic of their own, and the real operations
// of the table through which the values reach the window, the sound and the map view.

#include "world/SystemValueServices.h"

#include <cstdint>
#include <string>
#include <string_view>

class Game_SystemState;

// The real operations of the window, the sound, the map view and the fonts, as the program
// installs them into g_SystemValueServices.
SystemValueServices DefaultSystemValueServices();

// ---- The integer table ----

// Highest system value with a row (reads above it give -1); writes above 141 change nothing.
inline constexpr std::int32_t SystemValueLast = 142;
inline constexpr std::int32_t SystemValueWriteLast = 141;
inline constexpr std::int32_t SystemValueCount = SystemValueLast + 1;

// Where a value lives.
enum class SystemValueHome : std::uint8_t {
    None,  // no row: reads -1, writes change nothing
    Saved, // a field of the store's system state
    Live,  // a field of g_SystemState, whatever the store's system state
    Zero,  // reads 0
    Other, // elsewhere in the running game: read and written by code of its own
};

// What a write does.
enum class SystemValueWrite : std::uint8_t {
    ReadOnly, // nothing
    Store,    // the value, kept to the field's width
    Clamp,    // limited to Min..Max, then stored
    Special,  // code of its own
};

// A field of Game_SystemState of one of the three stored widths.
struct SystemValueField {
    std::int32_t Game_SystemState::*Int32 = nullptr;
    std::int16_t Game_SystemState::*Int16 = nullptr;
    std::uint8_t Game_SystemState::*Byte = nullptr;
    bool ReadUnsigned = false; // byte fields read without sign extension
};

struct SystemValueRow {
    SystemValueHome Home = SystemValueHome::None;
    SystemValueField Field{};
    SystemValueWrite Write = SystemValueWrite::ReadOnly;
    std::int32_t Min = 0;
    std::int32_t Max = 0;
};

// The row of system value n (a None row for numbers outside 0..142).
const SystemValueRow& GetSystemValueRow(std::int32_t n);

// ---- Arithmetic of single values ----

// Window scale write (137): at least 25 %, at most the largest percentage at which the screen
// (screenWidth x screenHeight) still fits the display (displayWidth x displayHeight).
std::int32_t LimitWindowScalePercent(std::int32_t percent, std::int32_t displayWidth,
                                     std::int32_t displayHeight, std::int32_t screenWidth,
                                     std::int32_t screenHeight);

// Map scroll reads (104, 105): the scroll (quarter pixels) as pixels wrapped into the map of
// `tiles` tiles of tileSize pixels; viewTiles is 10 across and 7.5 down.
std::int32_t ReadMapScrollPixels(std::int32_t scrollQuarterPixels, std::int32_t tiles, std::int32_t tileSize,
                                 double viewTiles);
// Map scroll writes (104, 105): the pixel value limited to the scroll range of the map.
std::int32_t LimitMapScrollX(std::int32_t pixels, std::int32_t width, std::int32_t tileSize, bool loops);
std::int32_t LimitMapScrollY(std::int32_t pixels, std::int32_t height, std::int32_t tileSize, bool loops);

// Graphic file names written through system strings 10 to 15: every backslash marker becomes
// "/", then every "//" becomes "/".
std::string NormaliseGraphicPath(std::string_view text);

// ---- Clipboard text (system string 57) ----

struct SystemClipboardState {
    bool AskPending = true;    // the question has not been asked in this run
    bool AccessDenied = false; // the player answered No
    std::string WrittenText;   // the text last written to system string 57
};
extern SystemClipboardState g_SystemClipboard;

// Texts of system strings.
inline constexpr char FontNotFoundText[] = "<<NotFound>>";
inline constexpr char StartClipboardText[] = "<<StartClipBoard>>";
inline constexpr char ClipboardDeniedText[] = "<<AccessDenied>>";
