// The MIDI song player over FluidSynth (see the header).
#include "platform/midi/MidiSequencer.h"

#include "platform/loader/OnDemandLibrary.h"

#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace Midi {

namespace {

// The FluidSynth functions the sequencer calls.
// clang-format off
#define SYNTH_FUNCTIONS(X) \
    X(fluid_set_log_function) X(fluid_is_soundfont) \
    X(new_fluid_settings) X(fluid_settings_setnum) X(fluid_settings_setint) X(fluid_settings_setstr) \
    X(delete_fluid_settings) \
    X(new_fluid_synth) X(fluid_synth_sfload) X(fluid_synth_system_reset) X(fluid_synth_all_sounds_off) \
    X(fluid_synth_noteon) X(fluid_synth_noteoff) X(fluid_synth_handle_midi_event) X(fluid_synth_write_float) \
    X(delete_fluid_synth) \
    X(new_fluid_player) X(fluid_player_add_mem) X(fluid_player_set_playback_callback) X(fluid_player_set_loop) \
    X(fluid_player_set_tempo) X(fluid_player_seek) X(fluid_player_play) X(fluid_player_stop) \
    X(fluid_player_get_status) X(fluid_player_get_current_tick) X(delete_fluid_player) \
    X(fluid_midi_event_get_type) X(fluid_midi_event_get_channel) X(fluid_midi_event_get_key) \
    X(fluid_midi_event_get_velocity)
// clang-format on

struct SynthFunctions {
    SYNTH_FUNCTIONS(LOADER_TABLE_FIELD)
};

SynthFunctions Fluid;

#define LOADER_TABLE Fluid
const Loader::EntryPoint SynthEntries[] = {SYNTH_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const SynthFiles[] = {ZOLK_SONAME_FLUIDSYNTH};

constinit Loader::OnDemandLibrary SynthLibrary(SynthLibraryName, SynthFiles, SynthEntries);

// The drum channel keeps its keys under a key shift.
constexpr int DrumChannel = 9;
// Level of the synthesizer's output before its level control and the master volume: songs
// below the control's threshold (single notes, soft songs) play at it unchanged.
constexpr double SynthGain = 1.5;
// FluidSynth renders, and runs its player, in blocks of 64 frames.
constexpr int SynthBlockFrames = 64;
// What a dropped song left in the synthesizer is rendered away until its output has stayed below
// Inaudible (nothing in 16 bits at any volume) for QuietFrames, longer than the reverberation's
// delay lines, which give back what they hold tens of milliseconds later; at most MostAwayFrames (the
// reverberation of FluidSynth's room fades below Inaudible within about 1.2 s).
constexpr float Inaudible = 1e-5f;
constexpr int QuietFrames = Audio::DeviceRate / 10;
constexpr int MostAwayFrames = 3 * Audio::DeviceRate;

// General MIDI fonts as Debian installs them.
constexpr const char* InstalledSoundFonts[] = {
    "/usr/share/sounds/sf2/default-GM.sf2",
    "/usr/share/sounds/sf2/TimGM6mb.sf2",
    "/usr/share/sounds/sf2/FluidR3_GM.sf2",
};

void SilentLog(int, const char*, void*) {}

// Opens FluidSynth, its log silenced; false when it is not there.
bool LoadSynthesizer() {
    if (!SynthLibrary.Load()) return false;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level <= FLUID_DBG; ++level)
            Fluid.fluid_set_log_function(level, SilentLog, nullptr);
    });
    return true;
}

// A sound font file as FluidSynth tells one: a RIFF file of the form "sfbk". Checked without
// FluidSynth, which is opened only when MIDI first plays.
bool IsSoundFontFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[12] = {};
    if (!file.read(header, sizeof header)) return false;
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "sfbk", 4) == 0;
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

SoundFontSearch SearchSoundFont() {
    SoundFontSearch search;
    // An empty value is no choice: the installed fonts are looked for, as without the hook.
    if (const char* chosen = std::getenv("ZOLK_MIDI_SOUNDFONT"); chosen != nullptr && *chosen != '\0') {
        search.Looked.emplace_back(chosen);
    } else {
        search.Looked.assign(std::begin(InstalledSoundFonts), std::end(InstalledSoundFonts));
    }
    std::error_code error;
    for (const std::string& path : search.Looked) {
        if (path.empty() || !std::filesystem::is_regular_file(path, error)) continue;
        if (!IsSoundFontFile(path)) {
            search.NotSoundFonts.push_back(path);
            continue;
        }
        search.Found = path;
        break;
    }
    return search;
}

std::string FindSoundFont() {
    return SearchSoundFont().Found;
}

std::unique_ptr<Sequencer> Sequencer::Create(const std::string& soundFont) {
    if (soundFont.empty()) return nullptr;
    std::unique_ptr<Sequencer> sequencer(new Sequencer);
    sequencer->SoundFont_ = soundFont;
    return sequencer;
}

bool Sequencer::Prepare() {
    std::lock_guard guard(Mutex_);
    return PrepareLocked();
}

bool Sequencer::PrepareLocked() {
    if (Synth_ != nullptr) return true;
    if (PrepareFailed_) return false;
    PrepareFailed_ = true;
    if (!LoadSynthesizer()) return false;
    Settings_ = Fluid.new_fluid_settings();
    if (Settings_ == nullptr) return false;
    Fluid.fluid_settings_setnum(Settings_, "synth.sample-rate", Audio::DeviceRate);
    Fluid.fluid_settings_setnum(Settings_, "synth.gain", SynthGain);
    Fluid.fluid_settings_setint(Settings_, "synth.cpu-cores", 1);
    // Song events are timed by the rendered samples, never by a system timer.
    Fluid.fluid_settings_setstr(Settings_, "player.timing-source", "sample");
    fluid_synth_t* synth = Fluid.new_fluid_synth(Settings_);
    if (synth == nullptr) return false;
    if (Fluid.fluid_synth_sfload(synth, SoundFont_.c_str(), 1) == FLUID_FAILED) {
        Fluid.delete_fluid_synth(synth);
        return false;
    }
    Synth_ = synth;
    PrepareFailed_ = false;
    return true;
}

Sequencer::~Sequencer() {
    Stop();
    if (Synth_ != nullptr) Fluid.delete_fluid_synth(Synth_);
    if (Settings_ != nullptr) Fluid.delete_fluid_settings(Settings_);
}

// A pass of the song from startTick through FluidSynth's player. The player plays it once: a loop
// starts a new pass from Render, as FluidSynth's own loop goes round without end within one block
// on a song that it reads as having no length (or whose file it refuses).
bool Sequencer::StartPlayer(std::int64_t startTick) {
    Player_ = Fluid.new_fluid_player(Synth_);
    if (Player_ == nullptr) return false;
    if (Fluid.fluid_player_add_mem(Player_, Song_->data(), Song_->size()) != FLUID_OK) return false;
    Fluid.fluid_player_set_playback_callback(Player_, HandleEvent, this);
    Fluid.fluid_player_set_loop(Player_, 1);
    Fluid.fluid_player_set_tempo(Player_, FLUID_PLAYER_TEMPO_INTERNAL, Tempo_);
    if (startTick > 0) Fluid.fluid_player_seek(Player_, static_cast<int>(startTick));
    return Fluid.fluid_player_play(Player_) == FLUID_OK;
}

// The looped song from its beginning over a reset synthesizer, as a pass of FluidSynth's own loop
// would start. A song whose pass cannot start is left silent.
void Sequencer::RestartPlayer() {
    Fluid.fluid_player_stop(Player_);
    Fluid.delete_fluid_player(Player_);
    Player_ = nullptr;
    Fluid.fluid_synth_system_reset(Synth_);
    if (!StartPlayer(0) && Player_ != nullptr) {
        Fluid.delete_fluid_player(Player_);
        Player_ = nullptr;
    }
}

bool Sequencer::DropPlayer() {
    if (Player_ != nullptr) {
        Fluid.fluid_player_stop(Player_);
        Fluid.delete_fluid_player(Player_);
        Player_ = nullptr;
    }
    const bool dropped = Song_ != nullptr;
    Song_.reset();
    // The reset lets the voices ring out over their release: a song that ends is silenced at once.
    if (Synth_ != nullptr) {
        Fluid.fluid_synth_system_reset(Synth_);
        Fluid.fluid_synth_all_sounds_off(Synth_, -1);
    }
    State_ = State::Stopped;
    return dropped;
}

// The synthesizer still holds the rest of the block it made last, and its reverberation what the
// song gave it (the reset does not clear it): both are rendered away, or they would sound at the
// start of the next song played (also one played much later: nothing is rendered while no song
// plays). A block at a time under the lock, so that the device's thread, which finds no song
// playing meanwhile, is never held up for long.
void Sequencer::RenderAway() {
    float left[SynthBlockFrames], right[SynthBlockFrames];
    for (int away = 0, quiet = 0; quiet < QuietFrames && away < MostAwayFrames; away += SynthBlockFrames) {
        std::lock_guard guard(Mutex_);
        if (Synth_ == nullptr || Song_ != nullptr) return;
        Fluid.fluid_synth_write_float(Synth_, SynthBlockFrames, left, 0, 1, right, 0, 1);
        float loudest = 0.0f;
        for (int i = 0; i < SynthBlockFrames; ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        quiet = loudest < Inaudible ? quiet + SynthBlockFrames : 0;
    }
}

int Sequencer::HandleEvent(void* data, fluid_midi_event_t* event) {
    auto* self = static_cast<Sequencer*>(data);
    const int type = Fluid.fluid_midi_event_get_type(event);
    const int channel = Fluid.fluid_midi_event_get_channel(event);
    // The player's events belong to its song and are replayed by a loop: a shifted note is sent
    // as a note of its own, the stored event left as it is.
    if (self->KeyShift_ != 0 && channel != DrumChannel && (type == 0x80 || type == 0x90)) {
        const int key = Fluid.fluid_midi_event_get_key(event) + self->KeyShift_;
        if (key < 0 || key > 127) return FLUID_OK;
        if (type == 0x90)
            return Fluid.fluid_synth_noteon(self->Synth_, channel, key,
                                            Fluid.fluid_midi_event_get_velocity(event));
        return Fluid.fluid_synth_noteoff(self->Synth_, channel, key);
    }
    return Fluid.fluid_synth_handle_midi_event(self->Synth_, event);
}

bool Sequencer::Play(std::shared_ptr<const std::vector<std::uint8_t>> song, const SongInfo& info,
                     std::int64_t startMs, bool loop, int keyShift) {
    if (song == nullptr || song->empty()) return false;
    bool dropped = false;
    {
        std::lock_guard guard(Mutex_);
        dropped = DropPlayer();
    }
    if (dropped) RenderAway();
    bool attach = false;
    {
        std::lock_guard guard(Mutex_);
        if (!PrepareLocked()) return false;
        Song_ = std::move(song);
        Info_ = info;
        Loop_ = loop;
        KeyShift_ = keyShift;
        if (!StartPlayer(std::min(MsToTicks(info, startMs), info.TotalTicks))) {
            DropPlayer();
            return false;
        }
        EndReported_ = false;
        State_ = State::Playing;
        Dynamics_.Reset();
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
        detach = Attached_;
        Attached_ = false;
    }
    // The device takes what the song would sound next and fades it out, as the other outputs end
    // a sound; only then is the song dropped (dropped first, the song would be cut to silence).
    if (detach) DetachFromDevice(this);
    bool dropped = false;
    {
        std::lock_guard guard(Mutex_);
        dropped = DropPlayer();
    }
    if (dropped) RenderAway();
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
    if (Player_ != nullptr) Fluid.fluid_player_set_tempo(Player_, FLUID_PLAYER_TEMPO_INTERNAL, Tempo_);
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
// a pass of the song has ended once its clock passed the end of its longest track.
bool Sequencer::PassEnded() {
    return Fluid.fluid_player_get_status(Player_) == FLUID_PLAYER_DONE ||
           Fluid.fluid_player_get_current_tick(Player_) >= Info_.TotalTicks;
}

bool Sequencer::SongEnded() {
    return Player_ != nullptr && !Loop_ && PassEnded();
}

std::int64_t Sequencer::PositionMs() {
    std::lock_guard guard(Mutex_);
    if (Player_ == nullptr) return 0;
    return TicksToMs(Info_,
                     std::min<std::int64_t>(Fluid.fluid_player_get_current_tick(Player_), Info_.TotalTicks));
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
    // A block of the player at a time, so that a looped song starts again within a block of its end;
    // once a call at most, so that a song shorter than a call makes no more work than a longer one.
    // A song of no length is not started again: it plays silence.
    bool restarted = false;
    for (int done = 0; done < frames;) {
        const int count = std::min(frames - done, SynthBlockFrames);
        Fluid.fluid_synth_write_float(Synth_, count, Left_.data() + done, 0, 1, Right_.data() + done, 0, 1);
        done += count;
        if (Loop_ && !restarted && Info_.TotalTicks > 0 && Player_ != nullptr && PassEnded()) {
            RestartPlayer();
            restarted = true;
        }
    }
    // Processed at every volume, also silent, so that the level it follows stays the song's.
    Dynamics_.Process(Left_.data(), Right_.data(), frames);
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
