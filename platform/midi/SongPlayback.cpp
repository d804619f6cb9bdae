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

// The bank of drum kits in FluidSynth: a rhythm part plays from it.
constexpr int RhythmBank = 128;

// Controllers of particular meaning to the synthesizer.
constexpr int BankSelect = 0, BankSelectLsb = 32, DataEntry = 6, DataEntryLsb = 38, Sustain = 64,
              Sostenuto = 66, DataIncrement = 96, DataDecrement = 97, NrpnLsb = 98, NrpnMsb = 99,
              RpnLsb = 100, RpnMsb = 101, ChannelModes = 120;

bool Sends(std::uint16_t channels, int channel) {
    return (channels >> channel & 1) != 0;
}

bool IsDataEntry(int controller) {
    return controller == DataEntry || controller == DataEntryLsb || controller == DataIncrement ||
           controller == DataDecrement;
}

// A channel the synthesizer plays as a rhythm part: its preset is a drum kit.
bool IsRhythmPart(fluid_synth_t* synth, int channel) {
    fluid_preset_t* preset = Fluid.fluid_synth_get_channel_preset(synth, channel);
    return preset != nullptr && Fluid.fluid_preset_get_banknum(preset) == RhythmBank;
}

// Which presets a channel's program changes choose: the drum kits, or the instruments.
void SetChannelType(fluid_synth_t* synth, int channel, bool rhythm) {
    Fluid.fluid_synth_set_channel_type(synth, channel, rhythm ? CHANNEL_TYPE_DRUM : CHANNEL_TYPE_MELODIC);
}

// Makes a channel a rhythm part or a normal one, its program taken from the kits or the
// instruments.
void SetRhythmPart(fluid_synth_t* synth, int channel, bool rhythm) {
    SetChannelType(synth, channel, rhythm);
    int soundFont = 0, bank = 0, program = 0;
    Fluid.fluid_synth_get_program(synth, channel, &soundFont, &bank, &program);
    Fluid.fluid_synth_program_change(synth, channel, program);
}

// The sounding voices of the synthesizer (it plays at most 256), a null entry after the last.
using VoiceList = std::array<fluid_voice_t*, 257>;

void ListVoices(fluid_synth_t* synth, VoiceList& voices) {
    voices.fill(nullptr);
    Fluid.fluid_synth_get_voicelist(synth, voices.data(), static_cast<int>(voices.size() - 1), -1);
}

// The synthesizer puts a change of a channel's generator offsets (an NRPN's) on all the channel's
// voices: those that keeps picks get back the offsets they had before it.
template <typename Keeps>
void KeepGenerators(fluid_synth_t* synth, int channel, const float* before, const Keeps& keeps) {
    VoiceList voices;
    bool listed = false;
    for (int generator = 0; generator < ChannelDefaults::GeneratorCount; ++generator) {
        const float now = Fluid.fluid_synth_get_gen(synth, channel, generator);
        if (now == before[generator]) continue;
        if (!listed) {
            ListVoices(synth, voices);
            listed = true;
        }
        for (fluid_voice_t* voice : voices) {
            if (voice == nullptr) break;
            if (Fluid.fluid_voice_get_channel(voice) != channel || !keeps(voice)) continue;
            Fluid.fluid_voice_gen_incr(voice, generator, before[generator] - now);
            Fluid.fluid_voice_update_param(voice, generator);
        }
    }
}

void ReadGenerators(fluid_synth_t* synth, int channel, float* generators) {
    for (int generator = 0; generator < ChannelDefaults::GeneratorCount; ++generator)
        generators[generator] = Fluid.fluid_synth_get_gen(synth, channel, generator);
}

// Puts a channel, a rhythm part or not, back as the defaults have it, without cutting a voice: only
// what differs is sent, in an order in which no message acts on another's behalf.
void RestoreChannel(fluid_synth_t* synth, int channel, const ChannelDefaults::State& want, bool rhythm) {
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
    // The bank select comes before the program it chooses from; a part made a rhythm part or a
    // normal one again takes its program anew.
    set(BankSelect);
    set(BankSelectLsb);
    if (rhythm != want.Rhythm) SetChannelType(synth, channel, want.Rhythm);
    int soundFont = 0, bank = 0, program = 0;
    Fluid.fluid_synth_get_program(synth, channel, &soundFont, &bank, &program);
    if (rhythm != want.Rhythm || soundFont != want.SoundFont || bank != want.Bank || program != want.Program)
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
    float offsets[ChannelDefaults::GeneratorCount];
    ReadGenerators(synth, channel, offsets);
    for (int generator = 0; generator < ChannelDefaults::GeneratorCount; ++generator)
        if (offsets[generator] != want.Generators[generator])
            Fluid.fluid_synth_set_gen(synth, channel, generator, want.Generators[generator]);
    KeepGenerators(synth, channel, offsets, [](fluid_voice_t*) { return true; });
}

} // namespace

void ChannelDefaults::Take(fluid_synth_t* synth) {
    for (int channel = 0; channel < ChannelCount; ++channel) {
        State& state = Channel[channel];
        for (int i = 0; i < 128; ++i) Fluid.fluid_synth_get_cc(synth, channel, i, &state.Controllers[i]);
        Fluid.fluid_synth_get_program(synth, channel, &state.SoundFont, &state.Bank, &state.Program);
        Fluid.fluid_synth_get_pitch_bend(synth, channel, &state.PitchBend);
        Fluid.fluid_synth_get_pitch_wheel_sens(synth, channel, &state.BendRange);
        ReadGenerators(synth, channel, state.Generators);
        state.Rhythm = IsRhythmPart(synth, channel);
    }
}

std::uint16_t ChannelDefaults::RhythmParts() const {
    std::uint16_t parts = 0;
    for (int channel = 0; channel < ChannelCount; ++channel)
        if (Channel[channel].Rhythm) parts |= static_cast<std::uint16_t>(1u << channel);
    return parts;
}

void SongPlayback::Start(std::shared_ptr<const Song> song, std::int64_t startTick, bool loop, int keyShift,
                         const ChannelDefaults& clean) {
    Song_ = std::move(song);
    Next_ = 0;
    Time_ = TicksToMicroseconds(Song_->Info, std::clamp<std::int64_t>(startTick, 0, Song_->Info.TotalTicks));
    Seeking_ = Time_ > 0.0;
    Loop_ = loop;
    Released_ = false;
    KeyShift_ = keyShift;
    RhythmParts_ = clean.RhythmParts();
    CarriedCount_ = 0;
    CarriedChannels_ = 0;
}

void SongPlayback::Send(fluid_synth_t* synth, const SongEvent& event) {
    const int channel = event.Status & 0x0F;
    int key = event.Data1;
    switch (event.Status & 0xF0) {
    case 0x80:
    case 0x90:
    case 0xA0:
        // Rhythm parts keep their keys; a shifted note out of the keys' range is not played.
        if (!Sends(RhythmParts_, channel)) key += KeyShift_;
        if (key < 0 || key > 127) return;
        if ((event.Status & 0xF0) == 0x80)
            Fluid.fluid_synth_noteoff(synth, channel, key);
        else if ((event.Status & 0xF0) == 0x90)
            Fluid.fluid_synth_noteon(synth, channel, key, event.Data2);
        else
            Fluid.fluid_synth_key_pressure(synth, channel, key, event.Data2);
        return;
    case 0xB0:
        SendController(synth, channel, event.Data1, event.Data2);
        return;
    case 0xC0:
        // After XG's bank select 127, a program change makes the part a rhythm part.
        Fluid.fluid_synth_program_change(synth, channel, event.Data1);
        NoteRhythmPart(synth, channel);
        return;
    case 0xD0:
        Fluid.fluid_synth_channel_pressure(synth, channel, event.Data1);
        return;
    case 0xE0:
        Fluid.fluid_synth_pitch_bend(synth, channel, event.Data1 | event.Data2 << 7);
        return;
    default:
        SendSysex(synth, Song_->Sysex[event.SysexIndex]);
    }
}

// Data entry on a channel whose voices sounded across the loop point sets a parameter (an NRPN's
// generator offset) for the notes of this pass: those voices keep what they had, as in the song
// written out again, where the pass would send them the values they were started with.
void SongPlayback::SendController(fluid_synth_t* synth, int channel, int controller, int value) {
    if (!IsDataEntry(controller) || !Sends(CarriedChannels_, channel)) {
        Fluid.fluid_synth_cc(synth, channel, controller, value);
        return;
    }
    float before[ChannelDefaults::GeneratorCount];
    ReadGenerators(synth, channel, before);
    Fluid.fluid_synth_cc(synth, channel, controller, value);
    KeepGenerators(synth, channel, before, [this](fluid_voice_t* voice) {
        const unsigned int id = Fluid.fluid_voice_get_id(voice);
        for (std::size_t i = 0; i < CarriedCount_; ++i)
            if (Carried_[i].Voice == voice && Carried_[i].Id == id) return true;
        return false;
    });
}

// A GS message or a system reset may change which parts play drums, as an XG part mode message
// does, which the synthesizer leaves to its caller.
void SongPlayback::SendSysex(fluid_synth_t* synth, const SysexBytes& bytes) {
    Fluid.fluid_synth_sysex(synth, reinterpret_cast<const char*>(Song_->SysexData.data() + bytes.At),
                            static_cast<int>(bytes.Length), nullptr, nullptr, nullptr, 0);
    if (bytes.PartModeChannel >= 0) SetRhythmPart(synth, bytes.PartModeChannel, bytes.PartModeRhythm);
    for (int channel = 0; channel < ChannelDefaults::ChannelCount; ++channel) NoteRhythmPart(synth, channel);
}

void SongPlayback::NoteRhythmPart(fluid_synth_t* synth, int channel) {
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    RhythmParts_ =
        static_cast<std::uint16_t>(IsRhythmPart(synth, channel) ? RhythmParts_ | bit : RhythmParts_ & ~bit);
}

void SongPlayback::SendUpTo(fluid_synth_t* synth, double time) {
    const std::vector<SongEvent>& events = Song_->Events;
    for (; Next_ < events.size() && events[Next_].Time <= time; ++Next_) Send(synth, events[Next_]);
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
    // A song played once, or marked at its very end (nothing to loop), is over.
    if (!Loop_ || Song_->LoopTime >= length) {
        if (!Released_) LetNotesGo(synth);
        Released_ = true;
        return;
    }
    Loop(synth, defaults);
}

// The pass ended within the last block: the next starts here, as late in it as the block went past
// the end (a song whose loop is shorter than a block skips the passes within it).
void SongPlayback::Loop(fluid_synth_t* synth, const ChannelDefaults& defaults) {
    LetNotesGo(synth);
    VoiceList voices;
    ListVoices(synth, voices);
    CarriedCount_ = 0;
    CarriedChannels_ = 0;
    for (fluid_voice_t* voice : voices) {
        if (voice == nullptr) break;
        const int channel = Fluid.fluid_voice_get_channel(voice);
        Carried_[CarriedCount_++] = {voice, Fluid.fluid_voice_get_id(voice)};
        CarriedChannels_ |= static_cast<std::uint16_t>(1u << channel);
    }
    // A system exclusive message may have changed any channel.
    const std::uint16_t changed = Song_->Sysex.empty() ? Song_->Channels : 0xFFFF;
    for (int channel = 0; channel < ChannelDefaults::ChannelCount; ++channel) {
        if (!Sends(changed, channel)) continue;
        RestoreChannel(synth, channel, defaults.Channel[channel], Sends(RhythmParts_, channel));
        if (Sends(Song_->ChannelPressure, channel)) Fluid.fluid_synth_channel_pressure(synth, channel, 0);
        if (Sends(Song_->KeyPressure, channel))
            for (int key = 0; key < 128; ++key) Fluid.fluid_synth_key_pressure(synth, channel, key, 0);
    }
    RhythmParts_ = static_cast<std::uint16_t>((RhythmParts_ & ~changed) | (defaults.RhythmParts() & changed));
    const Song& song = *Song_;
    Time_ = song.LoopTime + std::fmod(Time_ - song.Length, song.Length - song.LoopTime);
    // From a mark, the channels as the first pass left them there; the opening's system resets are
    // left out (Song::LoopStart): the channels were just put back as a reset leaves them.
    for (std::uint32_t index : song.LoopSetUp) Send(synth, song.Events[index]);
    Next_ = song.LoopStart;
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
