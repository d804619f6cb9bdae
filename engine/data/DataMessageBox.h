#pragma once

// Message boxes of the game-data readers. Captions and texts are message-table keys: they
// pass through the message translation and are shown as wide text. The box goes through a
// replaceable function so that tests can count what a reader shows.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

using DataMessageBoxFunction = int (*)(const std::u16string& text, const std::u16string& caption,
                                       std::uint32_t type);

// Defaults to the library's message box (no owner); tests install a recorder.
extern DataMessageBoxFunction g_DataMessageBox;

// The box with the translated text (NameThisPlayer) and caption; each "%s" of the translated text
// is replaced, in order, by the next argument. An empty caption key gives an empty caption. A note that is
// not empty (UTF-8) follows the text after an empty line. Returns the box's answer.
int ShowDataMessage(std::u16string_view textKey, std::u16string_view captionKey, std::uint32_t type,
                    std::initializer_list<std::string_view> args = {}, std::string_view note = {});

// The same with a caption that is not translated (for "Error").
int ShowDataMessageRawCaption(std::u16string_view textKey, std::u16string_view caption, std::uint32_t type,
                              std::initializer_list<std::string_view> args = {}, std::string_view note = {});

// A box's text as this player shows it. Some of the engine's texts name the program they were
// written for ("Pirvo.exe", "Pirvo") and advise starting a settings program ("Config") that this
// player does not have: the program is named as the file this player was started as, and the
// settings program's advice gives way to the "Game.ini" setting the same text names. The message
// table's rows stay as they are, as their Japanese text is the key they are looked up by.
std::u16string NameThisPlayer(std::u16string_view text);

// Replaces each "%s" of text, in order, with the next argument (UTF-8 arguments).
std::u16string FormatDataMessage(std::u16string_view text, std::initializer_list<std::string_view> args);
