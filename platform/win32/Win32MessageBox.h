// The message box as a dialog of this folder (see Win32Dialog.h), for MessageBoxW and its tests.
#pragma once

#include "platform/win32/Win32Window.h"

#include <string_view>

namespace Win32::detail {

// The face and em height of message box text.
inline constexpr char16_t MessageBoxFaceName[] = u"Meiryo UI";
inline constexpr int MessageBoxFontPixels = 12;
// The widest a line of message box text gets before it wraps.
inline constexpr int MessageBoxTextWidth = 480;

// The box of a text, caption and type as a hidden dialog centred on the owner (or the primary
// display): its icon, its text wrapped on a white band, its buttons in a strip below, the default
// button focused. A button ends the dialog (EndDialog) with its answer; so does the cancel command
// (Escape, the close box) where the box has Cancel (IDOK for MB_OK alone). Null when it cannot be
// made (no font, no window).
HWND CreateMessageBoxDialog(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type);

} // namespace Win32::detail
