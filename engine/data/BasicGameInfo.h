#pragma once

// "Game.dat": the game's basic settings (bytes, texts and 16-bit values at fixed named
// positions), its reader and its writer.

#include "data/DatWriteOptions.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr int BasicSettingMinCount = 35;
inline constexpr int BasicTextMinCount = 13;
inline constexpr int BasicValueMinCount = 22;
inline constexpr int BasicTextLimit = 1024;
// The player's own version in hundredths (3.14).
inline constexpr int PlayerVersionMajor = 3;
inline constexpr int PlayerVersionMinor = 14;

// Named positions of the settings bytes.
enum BasicSetting : int {
    SettingChipSize = 0,
    SettingChipDirectionRows = 1, // 8: the character chips have eight direction rows
    SettingMidiUse = 3,
    SettingFrameRate = 4,
    SettingMidiDevice = 6,
    SettingPatternCount = 7,   // animation patterns of a character chip: 3 or 5
    SettingWholeTileSteps = 8, // 1: characters step whole tiles
    // The text renderer: character spacing (signed), line spacing of message text and of choices.
    SettingCharacterSpacing = 10,
    SettingMessageLineSpacing = 11,
    SettingChoiceLineSpacing = 12,
    SettingDataLanguage = 17,
    SettingFullScreenScaling = 18,
    SettingRunInactive = 19,
    SettingUiLanguage = 20,
    SettingCustomScreenSize = 21,
    SettingFunctionKeysFirst = 22,
    SettingWindowScale = 32,
    SettingStartupFades = 33,
    // Font smoothing: 0 anti-aliased, 1 plain, 2 plain at half size drawn doubled.
    SettingFontSmoothing = 14,
};

// Named positions of the texts.
enum BasicText : int {
    TextGameTitle = 0,
    TextFontFirst = 3, // 3 to 6
    TextPlayerGraphic = 7,
    TextTitleBarA = 8,
    TextGaugeImageA = 9,
    TextGaugeImageB = 10,
    TextTitleBarB = 11,
    TextTitleBarC = 12,
};

// Named positions of the 16-bit values.
enum BasicValue : int {
    ValueMoveFirst = 1, // 1 to 14, in pairs
    ValueMoveLast = 14,
    ValueGameDataVersion = 15,
    ValueScreenWidth = 16,
    ValueScreenHeight = 17,
    ValueEditorVersion = 18,
    ValueGaugeA = 19,
    ValueGaugeB = 20,
};

class BasicGameInfo {
public:
    std::vector<std::uint8_t> Settings;
    std::vector<std::string> Texts;
    std::vector<std::u16string> TextsW;
    std::vector<std::int16_t> Values;
    std::int32_t Utf8Flag = -1; // -1 before a file was read

    // The lists at their minimum sizes with the defaults.
    BasicGameInfo();

    std::uint8_t& Setting(BasicSetting index) { return Settings[index]; }
    std::uint8_t Setting(BasicSetting index) const { return Settings[index]; }
    std::string& Text(BasicText index) { return Texts[index]; }
    const std::string& Text(BasicText index) const { return Texts[index]; }
    std::int16_t& Value(BasicValue index) { return Values[index]; }
    std::int16_t Value(BasicValue index) const { return Values[index]; }

    std::int16_t GameDataVersion() const { return Values[ValueGameDataVersion]; }
    std::int16_t ScreenWidth() const { return Values[ValueScreenWidth]; }
    std::int16_t ScreenHeight() const { return Values[ValueScreenHeight]; }
    const std::string& GameTitle() const { return Texts[TextGameTitle]; }
};

extern BasicGameInfo g_BasicGameInfo;

// Reads "Game.dat" at path into info: 1 when read, 0 when no such file is there (missing), -1 when
// it is there but damaged or cannot be read (reported with the reason; the record keeps what was
// read). versionWarning enables the messages for a missing file and for data of a newer editor;
// with it, a path past the system's length limit is reported as a missing file with the reason and
// gives -1. Sets g_DataLanguage and g_UiLanguage.
int LoadGameDat(BasicGameInfo& info, const std::string& path, bool versionWarning);

// The same over a whole file already in memory, and over the file in stream.
int ParseGameDat(std::vector<std::uint8_t> bytes, BasicGameInfo& info, bool versionWarning);
int ReadGameDatBody(DataFileStream& stream, BasicGameInfo& info, bool versionWarning);

// The UTF-8 flag of g_BasicGameInfo: -1 before a file was read, else 1 or 0.
std::int32_t IsGameDataUtf8();

// The message language the settings choose: settings byte 20, except that a data language
// (byte 17) of 2 or more gives English (1).
std::int32_t UiLanguageOfSettings(const BasicGameInfo& info);

struct GameDatFileOptions {
    std::uint8_t EndByte = 0xC3; // 0xC2 or 0xC3
    // Entries of each of the two tables (the player does not use their contents).
    std::vector<std::uint16_t> Table1;
    std::vector<std::uint16_t> Table2;
};

// The whole "Game.dat" for info's lists as they stand; false when a text cannot be stored.
// The texts are written in the code page of the data language info's byte 17 selects unless UTF-8.
bool BuildGameDatFile(const BasicGameInfo& info, const DatWriteOptions& options,
                      const GameDatFileOptions& fileOptions, std::vector<std::uint8_t>& file);
