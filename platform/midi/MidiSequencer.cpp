// The MIDI song player over FluidSynth (see the header).
#include "platform/midi/MidiSequencer.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>

namespace Midi {

namespace {

// The drum channel keeps its keys under a key shift.
constexpr int DrumChannel = 9;
// Level of the synthesizer's output before the master volume.
constexpr double SynthGain = 1.5;

// General MIDI fonts as Debian installs them.
constexpr const char* InstalledSoundFonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
};

void SilentLog(int, const char*, void*) {}

void SilenceFluidSynthLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            fluid_set_log_function(level, SilentLog, nullptr);
    });
}

// Sequencers still attached to the audio device at exit let it go then, so that the device
// closes and its capture file is complete. A sequencer that lets the device go fades out what it
// still sounds.
struct AttachedSet {
    std::mutex Mutex;
    std::set<Audio::DeviceClient*> Clients;
};

AttachedSet& Attached() {
    static AttachedSet& set = *new AttachedSet;
    return set;
}

void DetachAllAtExit() {
    AttachedSet& set = Attached();
    std::set<Audio::DeviceClient*> clients;
    {
        std::lock_guard guard(set.Mutex);
        clients.swap(set.Clients);
    }
    for (Audio::DeviceClient* client : clients) Audio::DetachClientFadingOut(client);
}

bool AttachToDevice(Audio::DeviceClient* client) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(DetachAllAtExit); });
    if (Audio::AttachClient(client) != 0) return false;
    AttachedSet& set = Attached();
    std::lock_guard guard(set.Mutex);
    set.Clients.insert(client);
    return true;
}

void DetachFromDevice(Audio::DeviceClient* client) {
    {
        AttachedSet& set = Attached();
        std::lock_guard guard(set.Mutex);
        if (set.Clients.erase(client) == 0) return;
    }
    Audio::DetachClientFadingOut(client);
}

} // namespace

std::string FindSoundFont() {
    std::error_code error;
    if (const char* chosen = std::getenv("ZOLK_MIDI_SOUNDFONT"); chosen != nullptr) {
        if (*chosen != 0 && std::filesystem::is_regular_file(chosen, error) && fluid_is_soundfont(chosen))
            return chosen;
        return {};
    }
    for (const char* path : InstalledSoundFonts)
        if (std::filesystem::is_regular_file(path, error) && fluid_is_soundfont(path)) return path;
    return {};
}

std::unique_ptr<Sequencer> Sequencer::Create(const std::string& soundFont) {
    if (soundFont.empty()) return nullptr;
    SilenceFluidSynthLog();
    std::unique_ptr<Sequencer> sequencer(new Sequencer);
    sequencer->Settings_ = new_fluid_settings();
    if (sequencer->Settings_ == nullptr) return nullptr;
    fluid_settings_setnum(sequencer->Settings_, "synth.sample-rate", Audio::DeviceRate);
    fluid_settings_setnum(sequencer->Settings_, "synth.gain", SynthGain);
    fluid_settings_setint(sequencer->Settings_, "synth.cpu-cores", 1);
    // Song events are timed by the rendered samples, never by a system timer.
    fluid_settings_setstr(sequencer->Settings_, "player.timing-source", "sample");
    sequencer->Synth_ = new_fluid_synth(sequencer->Settings_);
    if (sequencer->Synth_ == nullptr) return nullptr;
    if (fluid_synth_sfload(sequencer->Synth_, soundFont.c_str(), 1) == FLUID_FAILED) return nullptr;
    return sequencer;
}

Sequencer::~Sequencer() {
    Stop();
    if (Synth_ != nullptr) delete_fluid_synth(Synth_);
    if (Settings_ != nullptr) delete_fluid_settings(Settings_);
}

void Sequencer::DropPlayer() {
    if (Player_ != nullptr) {
        fluid_player_stop(Player_);
        delete_fluid_player(Player_);
        Player_ = nullptr;
    }
    Song_.reset();
    if (Synth_ != nullptr) fluid_synth_system_reset(Synth_);
    State_ = State::Stopped;
}

int Sequencer::HandleEvent(void* data, fluid_midi_event_t* event) {
    auto* self = static_cast<Sequencer*>(data);
    const int type = fluid_midi_event_get_type(event);
    const int channel = fluid_midi_event_get_channel(event);
    // The player's events belong to its song and are replayed by a loop: a shifted note is sent
    // as a note of its own, the stored event left as it is.
    if (self->KeyShift_ != 0 && channel != DrumChannel && (type == 0x80 || type == 0x90)) {
        const int key = fluid_midi_event_get_key(event) + self->KeyShift_;
        if (key < 0 || key > 127) return FLUID_OK;
        if (type == 0x90)
            return fluid_synth_noteon(self->Synth_, channel, key, fluid_midi_event_get_velocity(event));
        return fluid_synth_noteoff(self->Synth_, channel, key);
    }
    return fluid_synth_handle_midi_event(self->Synth_, event);
}

bool Sequencer::Play(std::shared_ptr<const std::vector<std::uint8_t>> song, const SongInfo& info,
                     std::int64_t startMs, bool loop, int keyShift) {
    if (song == nullptr || song->empty()) return false;
    bool attach = false;
    {
        std::lock_guard guard(Mutex_);
        DropPlayer();
        Player_ = new_fluid_player(Synth_);
        if (Player_ == nullptr) return false;
        if (fluid_player_add_mem(Player_, song->data(), song->size()) != FLUID_OK) {
            DropPlayer();
            return false;
        }
        fluid_player_set_playback_callback(Player_, HandleEvent, this);
        fluid_player_set_loop(Player_, loop ? -1 : 1);
        fluid_player_set_tempo(Player_, FLUID_PLAYER_TEMPO_INTERNAL, Tempo_);
        const std::int64_t startTick = std::min(MsToTicks(info, startMs), info.TotalTicks);
        if (startTick > 0) fluid_player_seek(Player_, static_cast<int>(startTick));
        if (fluid_player_play(Player_) != FLUID_OK) {
            DropPlayer();
            return false;
        }
        Song_ = std::move(song);
        Info_ = info;
        Loop_ = loop;
        KeyShift_ = keyShift;
        EndReported_ = false;
        State_ = State::Playing;
        attach = !Attached_;
    }
    if (attach) {
        if (!AttachToDevice(this)) {
            std::lock_guard guard(Mutex_);
            DropPlayer();
            return false;
        }
        std::lock_guard guard(Mutex_);
        Attached_ = true;
    }
    return true;
}

void Sequencer::Stop() {
    bool detach = false;
    {
        std::lock_guard guard(Mutex_);
        DropPlayer();
        detach = Attached_;
        Attached_ = false;
    }
    if (detach) DetachFromDevice(this);
}

void Sequencer::Pause() {
    std::lock_guard guard(Mutex_);
    if (State_ == State::Playing) State_ = State::Paused;
}

void Sequencer::Resume() {
    std::lock_guard guard(Mutex_);
    if (State_ == State::Paused) State_ = State::Playing;
}

void Sequencer::SetTempo(double multiplier) {
    std::lock_guard guard(Mutex_);
    // FluidSynth takes multipliers from 0.001 to 1000.
    Tempo_ = std::clamp(std::isfinite(multiplier) ? multiplier : 1.0, 0.001, 1000.0);
    if (Player_ != nullptr) fluid_player_set_tempo(Player_, FLUID_PLAYER_TEMPO_INTERNAL, Tempo_);
}

void Sequencer::SetVolume(int volume) {
    std::lock_guard guard(Mutex_);
    volume = std::clamp(volume, -127, 0);
    Volume_ = volume;
    Gain_ = volume <= -127 ? 0.0f : static_cast<float>(std::pow(10.0, volume / 40.0));
}

int Sequencer::Volume() {
    std::lock_guard guard(Mutex_);
    return Volume_;
}

Sequencer::State Sequencer::GetState() {
    std::lock_guard guard(Mutex_);
    return State_;
}

bool Sequencer::Finished() {
    std::lock_guard guard(Mutex_);
    return SongEnded();
}

// FluidSynth's player keeps its status at playing after the last track ends (its clock runs on):
// a song that is not looped has ended once its clock passed the end of its longest track.
bool Sequencer::SongEnded() {
    return Player_ != nullptr && !Loop_ &&
           (fluid_player_get_status(Player_) == FLUID_PLAYER_DONE ||
            fluid_player_get_current_tick(Player_) >= Info_.TotalTicks);
}

std::int64_t Sequencer::PositionMs() {
    std::lock_guard guard(Mutex_);
    if (Player_ == nullptr) return 0;
    return TicksToMs(Info_, std::min<std::int64_t>(fluid_player_get_current_tick(Player_), Info_.TotalTicks));
}

void Sequencer::SetEndHandler(void (*handler)(void* context), void* context) {
    std::lock_guard guard(Mutex_);
    EndHandler_ = handler;
    EndContext_ = context;
}

void Sequencer::Render(float* mix, int frames) {
    std::lock_guard guard(Mutex_);
    if (State_ != State::Playing || Player_ == nullptr || frames <= 0) return;
    Left_.resize(static_cast<std::size_t>(frames));
    Right_.resize(static_cast<std::size_t>(frames));
    fluid_synth_write_float(Synth_, frames, Left_.data(), 0, 1, Right_.data(), 0, 1);
    if (Gain_ > 0.0f) {
        for (int i = 0; i < frames; ++i) {
            mix[i * 2] += Left_[static_cast<std::size_t>(i)] * Gain_;
            mix[i * 2 + 1] += Right_[static_cast<std::size_t>(i)] * Gain_;
        }
    }
    // Reported under the lock, so that once Stop has returned no report is under way.
    if (!EndReported_ && SongEnded()) {
        EndReported_ = true;
        if (EndHandler_ != nullptr) EndHandler_(EndContext_);
    }
}

} // namespace Midi
