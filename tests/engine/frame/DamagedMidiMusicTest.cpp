// A game whose music is a damaged MIDI file, or one of no length, plays on in the running player:
// the MIDI player loops the song without holding the audio thread, so the frame limit ends the run
// with status 0 (a song looped without end once held the sequencer's lock in the audio thread, and
// the frame's volume update waited for it for ever). A song with a note is heard, pass after pass.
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

TEST(DamagedMidiMusic, TheGameRunsToItsFrameLimitAndEnds) {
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
    // The event plays music row 0 and ends.
    const std::string commands = R"([{"Ints": [140, 0, 0]}, {"Ints": [121, 2000001, 1, 0, 0]}])";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TestSupport::TempFolder folder("zolk-midi-game");
        const std::filesystem::path game = folder.Path() / "game";
        MusicGame::BuildWithMidiMusic(commands, c.Song, game);
        // The run's TimGM6mb is read within a few frames: the song is heard for most of the run.
        const int status = GameRunSupport::RunPlayer(
            game, "ZOLK_EXIT_AFTER_FRAMES=120 ZOLK_AUDIO_CAPTURE=capture.wav", "", 40);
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
