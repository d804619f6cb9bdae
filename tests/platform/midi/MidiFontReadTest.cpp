// The reading of a sequencer's sound font keeps no one waiting who goes: a large font takes seconds
// to read, and FluidSynth cannot be cut short in the middle of its work. What the read made is then
// either the sequencer's or the read's own to free, never both.
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SmfScan.h"

#include "MidiTestSupport.h"

#include "tests/TestSupport/WaitUntil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A wait for what takes milliseconds fails only after this long: a hang, not a slow machine.
constexpr int ReadHangSeconds = 20;

// Leaves the process with the code given when the condition does not hold.
void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "%s\n", what);
    std::_Exit(1);
}

// A sequencer reading TimGM6mb, its read held at its first read of the file, with a song waiting
// for it.
std::unique_ptr<Midi::Sequencer> SequencerWithItsReadHeld() {
    Midi::Testing::HoldReading(true);
    std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(MidiTest::TimGm6mbFont);
    sequencer->LoadInBackground();
    const MidiTest::Bytes song = MidiTest::Melody({60});
    const std::shared_ptr<const Midi::Song> prepared = Midi::PrepareSong(song.data(), song.size());
    Check(prepared != nullptr, "the song was refused");
    Check(sequencer->Play(prepared, 0, true, 0), "the song was refused");
    Check(TestSupport::WaitUntil([] { return Midi::Testing::ReadsHeld() == 1; }, ReadHangSeconds),
          "the read was never held");
    return sequencer;
}

// In a process of its own (a hang there ends it by its alarm): a sequencer destroyed while its
// font is read returns with the read still held; the read, let go, ends by itself and touches
// nothing of the destroyed sequencer (AddressSanitizer would end the process), leaving nothing
// (LeakSanitizer checks at the exit). And a process that exits while a sequencer's font is read
// ends, the read still held.
TEST(MidiFontReadDeathTest, NeitherADestroyedSequencerNorAnExitWaitsForTheRead) {
    if (!std::filesystem::exists(MidiTest::TimGm6mbFont))
        GTEST_SKIP() << MidiTest::TimGm6mbFont << " is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            alarm(ReadHangSeconds);
            SequencerWithItsReadHeld().reset();
            Check(Midi::Testing::ReadsHeld() == 1, "the destruction waited for the read");
            Midi::Testing::HoldReading(false);
            Midi::Testing::Settle();
            Check(Midi::Testing::ReadsHeld() == 0, "the read is still held");

            // Kept until the exit, as the player keeps its sequencers.
            static std::unique_ptr<Midi::Sequencer> kept;
            kept = SequencerWithItsReadHeld();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// A sequencer that goes as its font's read ends lets the read go, and the read, ending before the
// sequencer's own thread wakes, frees what it made: that thread takes none of it (its load failed)
// and the sequencer frees none of it again (AddressSanitizer would end the process), whether it was
// destroyed or stopped as the exit stops it and destroyed later.
TEST(MidiFontRead, ASequencerThatGoesAsItsReadEndsLeavesWhatItMadeToTheRead) {
    if (!std::filesystem::exists(MidiTest::TimGm6mbFont))
        GTEST_SKIP() << MidiTest::TimGm6mbFont << " is not installed";
    for (const bool destroyed : {true, false}) {
        SCOPED_TRACE(destroyed ? "destroyed" : "stopped as at the exit");
        Midi::Testing::HoldLettingGo(true);
        std::unique_ptr<Midi::Sequencer> sequencer = SequencerWithItsReadHeld();
        std::thread stop([&] {
            if (destroyed)
                sequencer.reset();
            else
                sequencer->StopWorker();
        });
        EXPECT_TRUE(
            TestSupport::WaitUntil([] { return Midi::Testing::LettingGoHeld() == 1; }, ReadHangSeconds))
            << "the sequencer never let its read go";
        // The read, let go, fails at its next read of the file and ends.
        Midi::Testing::HoldReading(false);
        Midi::Testing::Settle();
        Midi::Testing::HoldLettingGo(false);
        stop.join();
        if (!destroyed) {
            EXPECT_FALSE(sequencer->Prepare()) << "the sequencer took what its read freed";
            sequencer.reset();
        }
    }
}

} // namespace
