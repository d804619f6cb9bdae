// Test hooks of the MIDI sequencers (MidiSequencer.h): their own threads load the sound font, start
// songs asked for before it was ready, attach to the audio device and let it go, and clean the
// synthesizers of dropped songs; tests on the device's virtual clock wait for them to be done.
#pragma once

namespace Midi::Testing {

// Waits until the own thread of every sequencer has nothing left to do that it can do now (what
// waits for the device's next render, or for the loading held below, does not count), and until
// the reads of sound fonts that their sequencers let go have ended (but those held below).
void Settle();
// While held, sequencers begin no reading of their sound font (their songs wait for it).
void HoldLoading(bool held);
// While held, a read of a sound font under way stops at its next read of the file until let go (a
// sequencer that goes meanwhile lets the read go; the read then fails once let go).
void HoldReading(bool held);
// The reads held now.
int ReadsHeld();
// While held, a sequencer that lets the read of its sound font go (destroyed, or stopped as at the
// exit) waits once it has let it go, before it wakes its own thread, until let go: the read may end
// meanwhile.
void HoldLettingGo(bool held);
// The sequencers held so now.
int LettingGoHeld();

} // namespace Midi::Testing
