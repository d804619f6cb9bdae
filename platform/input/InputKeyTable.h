// The keyboard map of the input stand-ins, written once as data: each SDL
// scancode with the Windows virtual key and the DirectInput key code that its
// key gives. The punctuation keys are named as a Japanese keyboard names the
// same positions, since the library's key codes follow the Japanese layout.
#pragma once

#include <cstdint>
#include <span>

namespace Win32 {

struct KEY_MAP_ROW {
    int Scancode;            // SDL_Scancode
    std::uint8_t VirtualKey; // what GetKeyboardState reports
    std::uint8_t KeyCode;    // what the DirectInput keyboard reports
};

std::span<const KEY_MAP_ROW> KeyMapRows();
// The row of a DirectInput key code, or null when no key gives it.
const KEY_MAP_ROW* FindKeyMapRowByKeyCode(int keyCode);
// The row of an SDL scancode, or null when the map has none.
const KEY_MAP_ROW* FindKeyMapRowByScancode(int scancode);
// The virtual key that key messages carry for a row: the left and right
// shift, control and alt keys give the generic shift, control and menu keys.
std::uint8_t MessageVirtualKey(const KEY_MAP_ROW& row);

} // namespace Win32
