// The reading of a sequencer's sound font keeps no one waiting who goes: a large font takes seconds
// to read, and FluidSynth cannot be cut short in the middle of its work. What the read made is then
// either the sequencer's or the read's own to free, never both.
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SmfScan.h"

#include "MidiTestSupport.h"

#include "tests/TestSupport/ScopedEnvironment.h"
#include "tests/TestSupport/WaitUntil.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLK_TEST_LEAK_CHECK 1
#include <sanitizer/lsan_interface.h>
#endif
#endif
#ifndef ZOLK_TEST_LEAK_CHECK
#define ZOLK_TEST_LEAK_CHECK 0
#endif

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

#if ZOLK_TEST_LEAK_CHECK
// A parallel region of OpenMP (the call a compiler makes for one), on the team size of the thread's
// settings.
using ParallelRegion = void (*)(void (*)(void*), void*, unsigned, unsigned);

// A block of ours, lost: its size tells it in the leak report.
constexpr std::size_t LostBlockBytes = 4321;
void* volatile LostBlock = nullptr;
void LoseABlock(void*) {
    LostBlock = std::malloc(LostBlockBytes);
    LostBlock = nullptr;
}

// The leak check's report now, from this process's error output.
std::string LeakReport() {
    std::fflush(stderr);
    std::FILE* file = std::tmpfile();
    Check(file != nullptr, "no file for the report");
    const int kept = dup(2);
    dup2(fileno(file), 2);
    __lsan_do_recoverable_leak_check();
    std::fflush(stderr);
    dup2(kept, 2);
    close(kept);
    std::string report;
    std::rewind(file);
    for (int c; (c = std::fgetc(file)) != EOF;) report += static_cast<char>(c);
    std::fclose(file);
    return report;
}

// A thread set up as the font read's runs a parallel region, as FluidSynth's sample loading does,
// and waits, as a read held at the exit; another, set up alike, loses a block of ours in a parallel
// region and ends. Says in the error output, and leaves the process, how the leak check reports them:
// how many blocks OpenMP allocated itself (first frame in OpenMP), and whether the lost block, from
// within the region (OpenMP in its stack).
void ReportLeaksOfThreadsReadingFonts() {
    alarm(ReadHangSeconds);
    void* library = dlopen("libgomp.so.1", RTLD_NOW);
    const auto parallel = reinterpret_cast<ParallelRegion>(dlsym(library, "GOMP_parallel"));
    Check(parallel != nullptr, "OpenMP has no parallel region");
    std::mutex mutex;
    std::condition_variable signal;
    bool ready = false;
    std::thread reading([&] {
        Midi::ReadSoundFontsOnThisThreadAlone();
        parallel([](void*) {}, nullptr, 0, 0);
        std::unique_lock lock(mutex);
        ready = true;
        signal.notify_all();
        signal.wait(lock, [] { return false; });
    });
    reading.detach();
    std::thread([&] {
        Midi::ReadSoundFontsOnThisThreadAlone();
        parallel(LoseABlock, nullptr, 0, 0);
    }).join();
    {
        std::unique_lock lock(mutex);
        signal.wait(lock, [&] { return ready; });
    }
    // Each report: "Direct leak of N byte(s) ...", then its frames, "#0 ... in malloc", "#1 ..."
    std::istringstream report(LeakReport());
    int openMpRecords = 0;
    bool lost = false, lostInRegion = false, block = false, ours = false;
    for (std::string line; std::getline(report, line);) {
        if (line.find("leak of ") != std::string::npos) {
            block = true;
            ours = line.find("leak of " + std::to_string(LostBlockBytes) + " byte") != std::string::npos;
            lost = lost || ours;
            continue;
        }
        if (!block || line.find("libgomp.so") == std::string::npos) continue;
        if (line.find("#1 ") != std::string::npos) ++openMpRecords;
        if (ours) lostInRegion = true;
    }
    std::fprintf(stderr, "OpenMP's records reported: %d; the lost block reported: %s\n", openMpRecords,
                 !lost          ? "no"
                 : lostInRegion ? "yes, in a region"
                                : "yes, outside a region");
    std::_Exit(0);
}
#endif

// In a process of its own, whose leak check, with the suites' settings, sees no thread's own storage
// (as where a thread ends as the process exits) and reports without symbols: a block of ours lost in
// a parallel region of a thread set up as the font read's is reported, and none of the blocks that
// OpenMP allocated itself for such a thread (its settings and its team's pool).
TEST(MidiFontReadDeathTest, OurLeaksInParallelRegionsAreReportedAndOpenMpsOwnRecordsAreNot) {
#if ZOLK_TEST_LEAK_CHECK
    // OpenMP stays loaded, as FluidSynth keeps it: unloaded, it would leave a block of its own.
    if (dlopen("libgomp.so.1", RTLD_NOW) == nullptr) GTEST_SKIP() << "OpenMP is not installed";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* inherited = std::getenv("LSAN_OPTIONS");
    const TestSupport::ScopedEnvironment options(
        "LSAN_OPTIONS",
        (std::string(inherited != nullptr ? inherited : "") + ":use_tls=0:symbolize=0").c_str());
    EXPECT_EXIT(ReportLeaksOfThreadsReadingFonts(), testing::ExitedWithCode(0),
                "OpenMP's records reported: 0; the lost block reported: yes, in a region");
#else
    GTEST_SKIP() << "no leak check in this build";
#endif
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
