#pragma once

// Pictures, message text and sound control as the frame and the game data see them: the picture
// list, the message and choice windows, the fonts, the sound manager and the MIDI player (the
// text codes and markers are in TextCodes.h, the sound manager in SoundManager.h, the MIDI
// player in MidiPlayer.h).
//
// Stand-in until the choice window exists. The pictures (Pictures.h), the message window
// (MessageWindow.h), the fonts (FontCache.h) and the sound manager (SoundManager.h) are built.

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
