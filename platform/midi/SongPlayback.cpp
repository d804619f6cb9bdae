// A prepared song played on a synthesizer (see the header).
#include "platform/midi/SongPlayback.h"

#include "platform/audio/AudioDevice.h"
#include "platform/midi/SynthFunctions.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace Midi {

static_assert(ChannelDefaults::GeneratorCount == GEN_LAST);

namespace {

// The drum channel keeps its keys under a key shift.
constexpr int DrumChannel = 9;

// Controllers of particular meaning to the synthesizer.
constexpr int BankSelect = 0, BankSelectLsb = 32, DataEntry = 6, DataEntryLsb = 38, Sustain = 64,
              Sostenuto = 66, DataIncrement = 96, DataDecrement = 97, NrpnLsb = 98, NrpnMsb = 99,
              RpnLsb = 100, RpnMsb = 101, ChannelModes = 120;

bool Sends(std::uint16_t channels, int channel) {
    return (channels >> channel & 1) != 0;
}

// Puts a channel back as the defaults have it, without cutting a voice: only what differs is sent,
// in an order in which no message acts on another's behalf.
void RestoreChannel(fluid_synth_t* synth, int channel, const ChannelDefaults::State& want) {
    int now[128];
    for (int i = 0; i < 128; ++i) Fluid.fluid_synth_get_cc(synth, channel, i, &now[i]);
    const auto set = [&](int controller) {
        if (now[controller] != want.Controllers[controller])
            Fluid.fluid_synth_cc(synth, channel, controller, want.Controllers[controller]);
    };
    // Data entry acts on the parameter selected: none is selected while it is put back, and the
    // selectors come last (an NRPN selector makes the synthesizer take data entry as NRPN, an RPN
    // selector as RPN; the RPN ones last, as in a reset channel).
    bool parameters = false;
    for (int controller :
         {DataEntry, DataEntryLsb, DataIncrement, DataDecrement, NrpnLsb, NrpnMsb, RpnLsb, RpnMsb})
        parameters |= now[controller] != want.Controllers[controller];
    if (parameters) {
        Fluid.fluid_synth_cc(synth, channel, RpnMsb, 127);
        Fluid.fluid_synth_cc(synth, channel, RpnLsb, 127);
        for (int controller : {DataEntry, DataEntryLsb, DataIncrement, DataDecrement}) set(controller);
        for (int controller : {NrpnMsb, NrpnLsb, RpnMsb, RpnLsb})
            Fluid.fluid_synth_cc(synth, channel, controller, want.Controllers[controller]);
    }
    // The bank select comes before the program it chooses from.
    set(BankSelect);
    set(BankSelectLsb);
    int soundFont = 0, bank = 0, program = 0;
    Fluid.fluid_synth_get_program(synth, channel, &soundFont, &bank, &program);
    if (soundFont != want.SoundFont || bank != want.Bank || program != want.Program)
        Fluid.fluid_synth_program_select(synth, channel, want.SoundFont, want.Bank, want.Program);
    // Channel mode messages (all sounds off, reset, omni and mono modes) are not controllers to set.
    for (int controller = 1; controller < ChannelModes; ++controller)
        if (controller != BankSelectLsb && (controller < DataIncrement || controller > RpnMsb) &&
            controller != DataEntry && controller != DataEntryLsb)
            set(controller);
    int value = 0;
    Fluid.fluid_synth_get_pitch_wheel_sens(synth, channel, &value);
    if (value != want.BendRange) Fluid.fluid_synth_pitch_wheel_sens(synth, channel, want.BendRange);
    Fluid.fluid_synth_get_pitch_bend(synth, channel, &value);
    if (value != want.PitchBend) Fluid.fluid_synth_pitch_bend(synth, channel, want.PitchBend);
    // A generator offset (an NRPN's) is put back for the notes to come, while the voices still
    // sounding keep theirs: their tails go on as they were (a filter opened wide on a releasing
    // voice would burst).
    std::array<fluid_voice_t*, 257> sounding{};
    bool listed = false;
    for (int generator = 0; generator < ChannelDefaults::GeneratorCount; ++generator) {
        const float offset = Fluid.fluid_synth_get_gen(synth, channel, generator);
        if (offset == want.Generators[generator]) continue;
        if (!listed) {
            // The list ends with a null entry (the synthesizer plays at most 256 voices).
            Fluid.fluid_synth_get_voicelist(synth, sounding.data(), static_cast<int>(sounding.size() - 1), -1);
            listed = true;
        }
        Fluid.fluid_synth_set_gen(synth, channel, generator, want.Generators[generator]);
        for (fluid_voice_t* voice : sounding) {
            if (voice == nullptr) break;
            if (Fluid.fluid_voice_get_channel(voice) != channel) continue;
            Fluid.fluid_voice_gen_incr(voice, generator, offset - want.Generators[generator]);
            Fluid.fluid_voice_update_param(voice, generator);
        }
    }
}

} // namespace

void ChannelDefaults::Take(fluid_synth_t* synth) {
    for (int channel = 0; channel < ChannelCount; ++channel) {
        State& state = Channel[channel];
        for (int i = 0; i < 128; ++i) Fluid.fluid_synth_get_cc(synth, channel, i, &state.Controllers[i]);
        Fluid.fluid_synth_get_program(synth, channel, &state.SoundFont, &state.Bank, &state.Program);
        Fluid.fluid_synth_get_pitch_bend(synth, channel, &state.PitchBend);
        Fluid.fluid_synth_get_pitch_wheel_sens(synth, channel, &state.BendRange);
        for (int generator = 0; generator < GeneratorCount; ++generator)
            state.Generators[generator] = Fluid.fluid_synth_get_gen(synth, channel, generator);
    }
}

void SongPlayback::Start(std::shared_ptr<const Song> song, std::int64_t startTick, bool loop, int keyShift) {
    Song_ = std::move(song);
    Next_ = 0;
    Time_ = TicksToMicroseconds(Song_->Info, std::clamp<std::int64_t>(startTick, 0, Song_->Info.TotalTicks));
    Seeking_ = Time_ > 0.0;
    Loop_ = loop;
    LaterPass_ = false;
    Released_ = false;
    KeyShift_ = keyShift;
}

void SongPlayback::Send(fluid_synth_t* synth, const SongEvent& event) {
    const int channel = event.Status & 0x0F;
    int key = event.Data1;
    switch (event.Status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
        // A shifted note out of the keys' range is not played.
        if (channel != DrumChannel) key += KeyShift_;
        if (key < 0 || key > 127) return;
        if ((event.Status & 0xF0) == 0x80)
            Fluid.fluid_synth_noteoff(synth, channel, key);
        else if ((event.Status & 0xF0) == 0x90)
            Fluid.fluid_synth_noteon(synth, channel, key, event.Data2);
        else
            Fluid.fluid_synth_key_pressure(synth, channel, key, event.Data2);
        return;
    case 0xB0:
        Fluid.fluid_synth_cc(synth, channel, event.Data1, event.Data2);
        return;
    case 0xC0:
        Fluid.fluid_synth_program_change(synth, channel, event.Data1);
        return;
    case 0xD0:
        Fluid.fluid_synth_channel_pressure(synth, channel, event.Data1);
        return;
    case 0xE0:
        Fluid.fluid_synth_pitch_bend(synth, channel, event.Data1 | event.Data2 << 7);
        return;
    default: {
        const SysexBytes& bytes = Song_->Sysex[event.SysexIndex];
        Fluid.fluid_synth_sysex(synth, reinterpret_cast<const char*>(Song_->SysexData.data() + bytes.At),
                                static_cast<int>(bytes.Length), nullptr, nullptr, nullptr, 0);
    }
    }
}

// A pass after the first leaves out the system resets of the song's opening: the channels were
// just put back as a reset leaves them, and a reset would cut what the pass before left sounding.
void SongPlayback::SendUpTo(fluid_synth_t* synth, double time) {
    const std::vector<SongEvent>& events = Song_->Events;
    for (; Next_ < events.size() && events[Next_].Time <= time; ++Next_)
        if (!(LaterPass_ && Next_ < Song_->Opening && events[Next_].Status == 0xF0 &&
              Song_->Sysex[events[Next_].SysexIndex].Resets))
            Send(synth, events[Next_]);
}

// The song's channels let their notes go as at the end of a song: the pedals up, then all notes
// off, so that every voice releases as its instrument does.
void SongPlayback::LetNotesGo(fluid_synth_t* synth) {
    for (int channel = 0; channel < ChannelDefaults::ChannelCount; ++channel) {
        if (!Sends(Song_->Channels, channel)) continue;
        Fluid.fluid_synth_cc(synth, channel, Sustain, 0);
        Fluid.fluid_synth_cc(synth, channel, Sostenuto, 0);
        Fluid.fluid_synth_all_notes_off(synth, channel);
    }
}

void SongPlayback::BeforeBlock(fluid_synth_t* synth, const ChannelDefaults& defaults) {
    if (Song_ == nullptr) return;
    const std::vector<SongEvent>& events = Song_->Events;
    if (Seeking_) {
        // A start within the song: the state its notes would be played in, without them.
        Seeking_ = false;
        for (; Next_ < events.size() && events[Next_].Time < Time_; ++Next_)
            if ((events[Next_].Status & 0xE0) != 0x80) Send(synth, events[Next_]);
    }
    SendUpTo(synth, Time_);
    const double length = Song_->Length;
    if (Time_ < length || length <= 0.0) return;
    if (!Loop_) {
        if (!Released_) LetNotesGo(synth);
        Released_ = true;
        return;
    }
    // The pass ended within the last block: the next starts here, as late in it as the block went
    // past the end (a song shorter than a block skips the passes within it).
    LetNotesGo(synth);
    // A system exclusive message may have changed any channel.
    const std::uint16_t changed = Song_->Sysex.empty() ? Song_->Channels : 0xFFFF;
    for (int channel = 0; channel < ChannelDefaults::ChannelCount; ++channel) {
        if (!Sends(changed, channel)) continue;
        RestoreChannel(synth, channel, defaults.Channel[channel]);
        if (Sends(Song_->ChannelPressure, channel)) Fluid.fluid_synth_channel_pressure(synth, channel, 0);
        if (Sends(Song_->KeyPressure, channel))
            for (int key = 0; key < 128; ++key) Fluid.fluid_synth_key_pressure(synth, channel, key, 0);
    }
    Time_ = std::fmod(Time_ - length, length);
    Next_ = 0;
    LaterPass_ = true;
    SendUpTo(synth, Time_);
}

void SongPlayback::Advance(int frames) {
    Time_ += frames * Tempo_ * 1e6 / Audio::DeviceRate;
}

std::int64_t SongPlayback::PositionUs() const {
    if (Song_ == nullptr) return 0;
    return static_cast<std::int64_t>(std::min(Time_, Song_->Length));
}

bool SongPlayback::Ended() const {
    return Song_ != nullptr && !Loop_ && Time_ >= Song_->Length;
}

} // namespace Midi
