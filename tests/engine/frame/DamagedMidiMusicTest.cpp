// A game whose music is a damaged MIDI file, or one of no length, plays on in the running player:
// the MIDI player loops the song without holding the audio thread, so the game's frames go on and
// the run ends with status 0 (a song looped without end once held the sequencer's lock in the audio
// thread, and the frame's volume update waited for it for ever). A song with a note is heard, pass after
// pass.
#include "platform/midi/MidiLibrary.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"
#include "tests/platform/midi/MidiTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#if defined(ZOLK_PLAYER)
namespace {

// Samples of the left channel of a 16-bit stereo capture louder than 100, from a frame on; the
// first such sample's frame in first.
int LoudSamples(const std::string& wave, std::size_t from, std::size_t* first = nullptr) {
    int loud = 0;
    for (std::size_t i = 44 + from * 4; i + 1 < wave.size(); i += 4) {
        const auto value = static_cast<std::int16_t>(static_cast<unsigned char>(wave[i]) |
                                                     static_cast<unsigned char>(wave[i + 1]) << 8);
        if (std::abs(value) <= 100) continue;
        if (loud++ == 0 && first != nullptr) *first = (i - 44) / 4;
    }
    return loud;
}

TEST(DamagedMidiMusic, TheGameRunsOnAndEnds) {
    if (!std::filesystem::exists(MidiTest::TimGm6mbFont))
        GTEST_SKIP() << MidiTest::TimGm6mbFont << " is not installed";
    // A note of half a second, looped three times and more in the two seconds of the run.
    using MidiTest::Header, MidiTest::Join, MidiTest::Track;
    MidiTest::Bytes note;
    MidiTest::Event(note, 0, {0x90, 69, 110});
    MidiTest::Event(note, 480, {0x80, 69, 0});
    MidiTest::EndOfTrack(note);
    MidiTest::Bytes end;
    MidiTest::EndOfTrack(end);
    const struct {
        const char* Name;
        MidiTest::Bytes Song;
        bool Heard;
    } cases[] = {
        {"more tracks declared than present", Join({Header(1, 2, 480), Track(note)}), true},
        {"65535 tracks declared", Join({Header(1, 0xFFFF, 480), Track(note)}), true},
        {"one empty track", Join({Header(0, 1, 480), Track(end)}), false},
    };
    // The event plays music row 0 and ends. A song heard is let play for 80 frames from its start,
    // however long the sound font takes to read (a busy machine has taken more than the 120 frames
    // of a silent song's run), and then the game ends itself; a silent song's run ends at its frame
    // limit.
    const std::string play = R"([{"Ints": [140, 0, 0]}, )";
    const std::string heard = MusicGame::WaitUntilMusicPlays(600) + R"(, {"Ints": [180, 80]}, )";
    const std::string done = R"({"Ints": [121, 2000001, 1, 0, 0]})";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TestSupport::TempFolder folder("zolk-midi-game");
        const std::filesystem::path game = folder.Path() / "game";
        MusicGame::BuildWithMidiMusic(
            c.Heard ? play + heard + done + R"(, {"Ints": [175]}])" : play + done + "]", c.Song, game);
        const int status =
            GameRunSupport::RunPlayer(game,
                                      std::string("ZOLK_EXIT_AFTER_FRAMES=") + (c.Heard ? "900" : "120") +
                                          " ZOLK_AUDIO_CAPTURE=capture.wav",
                                      "", 40);
        const std::string output = TestSupport::ReadText(game / "output.txt");
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "");
        const std::string capture = TestSupport::ReadText(game / "capture.wav");
        std::size_t first = 0;
        const int loud = LoudSamples(capture, 0, &first);
        EXPECT_EQ(loud > 0, c.Heard) << loud << " loud samples";
        // The third pass, a second after the first, is heard too.
        if (c.Heard && loud > 0) {
            EXPECT_GT(LoudSamples(capture, first + 44100), 1000);
        }
    }
}

} // namespace
#endif
