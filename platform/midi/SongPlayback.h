// A prepared song (SongEvents.h) played on a FluidSynth synthesizer by the thread that renders it:
// before each of the synthesizer's blocks the events whose time has come are sent, the song time
// advancing with the frames rendered times the tempo multiplier.
//
// A looped song goes round without a reset of the synthesizer, so that what still sounds at its
// end carries into the next pass as music written to loop expects: at the end of a pass every
// channel lets its notes go as a player does at a song's end (sustain and sostenuto pedals off, then
// all notes off: the voices release, the reverberation goes on), is put back as a reset
// synthesizer has it (ChannelDefaults) without a voice cut, and the next pass starts from the
// song's beginning, its start carrying what the block held past the end; it leaves out the song's
// opening up to its last system reset (GM, GS, XG), which would cut what sounds. A song marked with
// controller 111 starts its later passes at the mark instead, its channels set up as its first pass
// left them there (Song::LoopSetUp); one marked at its very end has nothing to loop and is heard
// once. What sounds across the loop point keeps the parameters it had: the next pass's NRPNs act on
// the notes of that pass. A song played once lets its notes go at its end the same way.
//
// A part that a GS or XG message makes a rhythm part, or that a program change after XG's bank
// select 127 gives a drum kit (after an XG system on), plays drums as the drum channel does, and
// keeps its keys under the key shift; the sequencer carries out XG's part mode itself, which
// FluidSynth leaves aside.
#pragma once

#include "platform/midi/SongEvents.h"

#include <array>
#include <cstdint>
#include <memory>

typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_voice_t fluid_voice_t;

namespace Midi {

// What a reset synthesizer's channels hold: every controller, the program (sound font, bank and
// preset), the pitch bend and its range, the generator offsets that NRPN messages set, and whether
// it is a rhythm part. Channel and key pressure, which cannot be read, are 0 there.
struct ChannelDefaults {
    static constexpr int ChannelCount = 16;
    static constexpr int GeneratorCount = 63;
    struct State {
        int Controllers[128];
        int SoundFont, Bank, Program;
        int PitchBend, BendRange;
        float Generators[GeneratorCount];
        bool Rhythm;
    };
    State Channel[ChannelCount]{};

    // Read from a synthesizer that has just been made or reset.
    void Take(fluid_synth_t* synth);
    // A bit per rhythm part.
    std::uint16_t RhythmParts() const;
};

class SongPlayback {
public:
    // Plays the song from startTick (at most its length) when the synthesizer, clean as the
    // defaults have it, next renders: what comes before the start but its notes (controllers,
    // programs, pitch bends, system exclusive messages) is sent first.
    void Start(std::shared_ptr<const Song> song, std::int64_t startTick, bool loop, int keyShift,
               const ChannelDefaults& clean);
    void Clear() { Song_.reset(); }
    bool HasSong() const { return Song_ != nullptr; }
    const Song* Playing() const { return Song_.get(); }
    // The tempo multiplier from the next block on (1.0 the song's own).
    void SetTempo(double multiplier) { Tempo_ = multiplier; }
    double Tempo() const { return Tempo_; }

    // At the start of each of the synthesizer's blocks: sends the events due, and at the end of a
    // looped song's pass starts the next.
    void BeforeBlock(fluid_synth_t* synth, const ChannelDefaults& defaults);
    // The synthesizer rendered frames frames at Audio::DeviceRate.
    void Advance(int frames);

    // Song time of the play position in microseconds (nominal tempo, within the pass).
    std::int64_t PositionUs() const;
    // A song not looped whose time passed its end.
    bool Ended() const;

private:
    // A voice that sounded across the loop point (its slot in the synthesizer, which a later note
    // takes over under another id).
    struct CarriedVoice {
        fluid_voice_t* Voice;
        unsigned int Id;
    };

    void SendUpTo(fluid_synth_t* synth, double time);
    void Send(fluid_synth_t* synth, const SongEvent& event);
    void SendController(fluid_synth_t* synth, int channel, int controller, int value);
    void SendSysex(fluid_synth_t* synth, const SysexBytes& bytes);
    // Whether the channel now plays as a rhythm part (its preset a drum kit), into RhythmParts_.
    void NoteRhythmPart(fluid_synth_t* synth, int channel);
    void LetNotesGo(fluid_synth_t* synth);
    // Ends the pass and starts the next, at the beginning or at the mark.
    void Loop(fluid_synth_t* synth, const ChannelDefaults& defaults);

    std::shared_ptr<const Song> Song_;
    // The next event to send, and the song time of the next frame to render.
    std::size_t Next_ = 0;
    double Time_ = 0.0;
    bool Seeking_ = false;
    bool Loop_ = false;
    // Notes let go at the end of a song played once.
    bool Released_ = false;
    int KeyShift_ = 0;
    double Tempo_ = 1.0;
    // A bit per channel that the synthesizer plays as a rhythm part.
    std::uint16_t RhythmParts_ = 0;
    // The voices that sounded at the last loop point (the synthesizer plays at most 256), while any
    // may still sound, and a bit per channel of theirs.
    std::array<CarriedVoice, 256> Carried_{};
    std::size_t CarriedCount_ = 0;
    std::uint16_t CarriedChannels_ = 0;
};

} // namespace Midi
