#pragma once

// Pictures, message text and sound control as the layers above the presentation (interpreter,
// frame) reach them, in one header: the pictures (Pictures.h), the message and choice windows
// (MessageWindow.h, ChoiceWindow.h) with the scene host's instances, the fonts (FontCache.h), the
// sound manager (SoundManager.h) and the MIDI player (MidiPlayer.h); the text codes and markers are
// in TextCodes.h.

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

#include "presentation/Pictures.h"

// ---- Message and choice windows ----

#include "presentation/ChoiceWindow.h"
#include "presentation/MessageWindow.h"

// The windows of the scene host (null until it exists).
extern Game_MessageWindow* g_MessageWindow;
extern Game_ChoiceWindow* g_ChoiceWindow;
// Closes both windows (an abort of the events that showed them).
void CloseMessageAndChoiceWindows();

// ---- Fonts and icons ----

#include "presentation/FontCache.h"

// Sets the library's default font size back to the game's base font size (system value 8).
void RestoreDefaultFontSize();
