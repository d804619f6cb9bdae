// The box start-up shows when the MIDI library cannot be loaded: without a sound font it names the
// sound font sought and its path, in the message language, and not the library's file.
#include "presentation/MidiPlayer.h"

#include "data/DataMessageBox.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "tests/TestSupport/ScopedEnvironment.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace {

// Runs the start-up notice for a missing MIDI library without opening a real dialog. RecordBox
// stands in for the message box hook and stores what it receives in g_Shown, which the test
// compares with a table of expected texts. Each case sets the sound font variable and the language
// before calling ShowMidiLibraryMissing, since both select the wording.
struct Box {
    std::string Text, Caption;
    std::uint32_t Type = 0;
};
Box g_Shown;

// Returns 1, the Win32 value for OK, so the caller carries on as if the user had accepted.
int RecordBox(const std::u16string& text, const std::u16string& caption, std::uint32_t type) {
    g_Shown = {WideToUtf8String(text), WideToUtf8String(caption), type};
    return 1;
}

TEST(MidiLibraryMissing, TheBoxNamesTheSoundFontAndItsPath) {
    const TestSupport::TempFolder folder("zolk-no-font");
    // This path is never created, which makes it the not-found case.
    const std::string missing = (folder.Path() / "none.sf2").string();
    const std::string text = (folder.Path() / "notes.sf2").string();
    const std::string font = (folder.Path() / "font.sf2").string();
    std::ofstream(text) << "not a sound font";
    // The explicit length is needed because the header contains zero bytes: 4 for RIFF, 4 for the
    // little-endian size 4, 4 for sfbk.
    std::ofstream(font, std::ios::binary).write("RIFF\4\0\0\0sfbk", 12);
    const DataMessageBoxFunction savedBox = g_DataMessageBox;
    const std::int32_t savedLanguage = g_UiLanguage;
    g_DataMessageBox = RecordBox;
    const struct {
        const std::string& Chosen;
        int Language;
        std::string Text, Caption;
    } cases[] = {
        {missing, 0,
         "以下のMIDIサウンドフォントが見つかりませんでした。\r\nMIDI再生なしで起動します。\r\n\r\n " +
             missing,
         "初期化失敗"},
        {missing, 1,
         "The following MIDI sound font was not found.\r\nStarting without MIDI playback.\r\n\r\n " + missing,
         "Initialization Failed"},
        {text, 0,
         "以下のファイルをMIDIサウンドフォントとして読み込めませんでした。\r\nMIDI再生なしで起動します。\r\n"
         "\r\n " +
             text,
         "初期化失敗"},
        {text, 1,
         "The following file could not be read as a MIDI sound font.\r\nStarting without MIDI "
         "playback.\r\n\r\n " +
             text,
         "Initialization Failed"},
        // With a sound font there, the library itself is what is missing.
        {font, 1,
         "\"GuruGuruSMF4.dll\" was not found in the executable's folder.\r\nStarting without MIDI playback.",
         "Initialization Failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Chosen << ", language " << c.Language);
        const TestSupport::ScopedEnvironment chosen("ZOLK_MIDI_SOUNDFONT", c.Chosen.c_str());
        g_UiLanguage = c.Language;
        // Cleared so that a call showing no box fails instead of matching the previous case's
        // record.
        g_Shown = {};
        ShowMidiLibraryMissing();
        EXPECT_EQ(g_Shown.Text, c.Text);
        EXPECT_EQ(g_Shown.Caption, c.Caption);
        EXPECT_EQ(g_Shown.Type, Win32::MB_OKCANCEL);
    }
    // The checks above are EXPECT, not ASSERT, so a mismatch still reaches these restores of the
    // shared globals.
    g_DataMessageBox = savedBox;
    g_UiLanguage = savedLanguage;
}

} // namespace
