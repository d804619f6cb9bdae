// libFuzzer target: the MIDI sequencer playing every file the scan accepts into the audio device (on
// its virtual clock) for a bounded number of blocks, looped from its start and once from its middle
// at twice the tempo with a key shift, so that a file that keeps the audio thread from returning
// shows as a time-out. Needs a General MIDI sound font (ZOLK_MIDI_SOUNDFONT, else the installed
// one); without one it plays nothing.
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SongEvents.h"

#include <cstdint>
#include <memory>

namespace {

// About three quarters of a second of the device's blocks for each play.
constexpr int PlayedFrames = 64 * 512;

Midi::Sequencer* Sequencer() {
    static const std::unique_ptr<Midi::Sequencer> sequencer = [] {
        Audio::Testing::SetVirtualClock(true);
        std::unique_ptr<Midi::Sequencer> made = Midi::Sequencer::Create(Midi::FindSoundFont());
        if (made != nullptr && !made->Prepare()) made.reset();
        return made;
    }();
    return sequencer.get();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Midi::Sequencer* sequencer = Sequencer();
    if (sequencer == nullptr) return 0;
    const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(data, size);
    if (song == nullptr) return 0;
    // The sequencer's own thread attaches it to the device before the blocks are played.
    sequencer->SetTempo(1.0);
    if (sequencer->Play(song, 0, true, 0)) {
        Midi::Testing::Settle();
        Audio::Testing::AdvanceFrames(PlayedFrames);
    }
    sequencer->SetTempo(2.0);
    if (sequencer->Play(song, Midi::TicksToMs(song->Info, song->Info.TotalTicks) / 2, false, 12)) {
        Midi::Testing::Settle();
        Audio::Testing::AdvanceFrames(PlayedFrames);
    }
    sequencer->Stop();
    Midi::Testing::Settle();
    return 0;
}
