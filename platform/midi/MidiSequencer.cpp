// The MIDI song player over FluidSynth (see the header).
#include "platform/midi/MidiSequencer.h"

#include "platform/input/InputScript.h"
#include "platform/loader/OnDemandLibrary.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SynthFunctions.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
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

SynthFunctions Fluid;

namespace {

#define LOADER_TABLE Fluid
const Loader::EntryPoint SynthEntries[] = {SYNTH_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const SynthFiles[] = {ZOLK_SONAME_FLUIDSYNTH};

constinit Loader::OnDemandLibrary SynthLibrary(SynthLibraryName, SynthFiles, SynthEntries);

// Level of the synthesizer's output before its level control and the master volume: songs
// below the control's threshold (single notes, soft songs) play at it unchanged.
constexpr double SynthGain = 1.5;
// FluidSynth renders in blocks of 64 frames, a song's events going in before each; a write that
// ends inside a block keeps the block's rest for the next write.
constexpr int SynthBlockFrames = 64;
// A dropped song's fade-out is rendered in whole blocks, so that its synthesizer stays aligned.
constexpr int FadeOutRenderFrames =
    (Audio::FadeOutFrames + SynthBlockFrames - 1) / SynthBlockFrames * SynthBlockFrames;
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

// FluidSynth reads a sound font's samples in parallel on OpenMP threads (where it was built with
// OpenMP), whose idle ones spin on waiting for work: the calling thread, reading a font beside the
// game, reads it alone, and no thread spins away the game's processor time.
void ReadSoundFontsOnThisThreadAlone() {
    void* openMp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (openMp == nullptr) return;
    using SetThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetThreads>(dlsym(openMp, "omp_set_num_threads")); set != nullptr) set(1);
    dlclose(openMp);
}

// A sound font file as FluidSynth tells one: a RIFF file of the form "sfbk". Checked without
// FluidSynth, which is opened only when MIDI is to play.
bool IsSoundFontFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char header[12] = {};
    if (!file.read(header, sizeof header)) return false;
    return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "sfbk", 4) == 0;
}

// The gain of a master volume in half decibels.
float GainOf(int volume) {
    return volume <= -127 ? 0.0f : static_cast<float>(std::pow(10.0, volume / 40.0));
}

// ---- The sequencers of the process ----

// Every sequencer, for the tests' Settle and for the exit; those attached to the audio device;
// and the test hold on the reading of sound fonts.
struct Registry {
    std::mutex Mutex;
    std::set<Sequencer*> Live;
    std::set<Sequencer*> Attached;
    bool Exiting = false;
    // Read without the lock by Settle, which holds a sequencer's; changed under it, with a signal.
    std::atomic<bool> LoadingHeld{false};
    std::condition_variable LoadingSignal;
};

Registry& TheRegistry() {
    static Registry& registry = *new Registry;
    return registry;
}

// ZOLK_MIDI_FONT_AT_FRAME=N (a test hook of the player): sound fonts are read from game frame N on,
// so that a test sees the game go on while its first song waits for its font. 0 when unset.
int FontAtFrame() {
    static const int frame = [] {
        const char* text = std::getenv("ZOLK_MIDI_FONT_AT_FRAME");
        return text != nullptr ? std::max(0, std::atoi(text)) : 0;
    }();
    return frame;
}

bool LoadingHeld() {
    return TheRegistry().LoadingHeld || (FontAtFrame() > 0 && Win32::QueryInputFrame() < FontAtFrame());
}

// At exit the sequencers' own threads end (a load under way first finishes), and the sequencers
// still attached to the audio device let it go fading out what they sound, so that the device
// closes and its capture file is complete.
void ShutDownAtExit() {
    Registry& registry = TheRegistry();
    std::vector<Sequencer*> live;
    {
        std::lock_guard guard(registry.Mutex);
        registry.Exiting = true;
        live.assign(registry.Live.begin(), registry.Live.end());
    }
    for (Sequencer* sequencer : live) sequencer->StopWorker();
    std::vector<Sequencer*> attached;
    {
        std::lock_guard guard(registry.Mutex);
        attached.assign(registry.Attached.begin(), registry.Attached.end());
        registry.Attached.clear();
    }
    for (Sequencer* sequencer : attached) Audio::DetachClientFadingOut(sequencer);
}

void Register(Sequencer* sequencer) {
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(ShutDownAtExit); });
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Mutex);
    registry.Live.insert(sequencer);
}

void Unregister(Sequencer* sequencer) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Mutex);
    registry.Live.erase(sequencer);
}

bool AttachToDevice(Sequencer* sequencer) {
    Registry& registry = TheRegistry();
    {
        std::lock_guard guard(registry.Mutex);
        if (registry.Exiting) return false;
    }
    if (Audio::AttachClient(sequencer) != 0) return false;
    std::lock_guard guard(registry.Mutex);
    registry.Attached.insert(sequencer);
    return true;
}

void DetachFromDevice(Sequencer* sequencer, bool fadeOut) {
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.Mutex);
        if (registry.Attached.erase(sequencer) == 0) return;
    }
    if (fadeOut)
        Audio::DetachClientFadingOut(sequencer);
    else
        Audio::DetachClient(sequencer);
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

// ---- The gain ----

void Sequencer::GainRamp::JumpTo(float gain) {
    Gain = Target = gain;
    Step = 0.0f;
    Left = 0;
}

void Sequencer::GainRamp::Retarget(float target) {
    if (target == Target) return;
    Target = target;
    Step = (Target - Gain) / RampFrames;
    Left = RampFrames;
}

float Sequencer::GainRamp::Next() {
    if (Left > 0) Gain = --Left == 0 ? Target : Gain + Step;
    return Gain;
}

// ---- Making and loading ----

std::unique_ptr<Sequencer> Sequencer::Create(const std::string& soundFont) {
    if (soundFont.empty()) return nullptr;
    std::unique_ptr<Sequencer> sequencer(new Sequencer);
    sequencer->SoundFont_ = soundFont;
    Register(sequencer.get());
    return sequencer;
}

Sequencer::~Sequencer() {
    Unregister(this);
    StopWorker();
    if (Attached_) DetachFromDevice(this, true);
    for (Slot& slot : Slots_)
        if (slot.Synth != nullptr) Fluid.delete_fluid_synth(slot.Synth);
    if (Settings_ != nullptr) Fluid.delete_fluid_settings(Settings_);
}

void Sequencer::LoadInBackground() {
    std::lock_guard guard(Mutex_);
    if (Load_ != Load::NotStarted || Quit_) return;
    Load_ = Load::Loading;
    WorkerPid_ = static_cast<int>(getpid());
    Worker_ = std::thread(&Sequencer::Work, this);
}

bool Sequencer::Prepare() {
    LoadInBackground();
    std::unique_lock lock(Mutex_);
    IdleSignal_.wait(lock, [this] { return Load_ != Load::Loading || Quit_; });
    return Load_ == Load::Ready;
}

// Two synthesizers over one settings, each with the sound font (FluidSynth reads its samples once
// and shares them with the second).
bool Sequencer::LoadSynthesizers() {
    if (!LoadSynthesizer()) return false;
    ReadSoundFontsOnThisThreadAlone();
    fluid_settings_t* settings = Fluid.new_fluid_settings();
    if (settings == nullptr) return false;
    Fluid.fluid_settings_setnum(settings, "synth.sample-rate", Audio::DeviceRate);
    Fluid.fluid_settings_setnum(settings, "synth.gain", SynthGain);
    Fluid.fluid_settings_setint(settings, "synth.cpu-cores", 1);
    Settings_ = settings;
    fluid_synth_t* synth = MakeSynthesizer();
    if (synth == nullptr) return false;
    std::lock_guard guard(Mutex_);
    Slots_[0].Synth = synth;
    Slots_[1].Role = Slot::Use::Unmade;
    return true;
}

// A synthesizer holding the sound font (a second one takes the samples the first read from
// FluidSynth's cache); null when FluidSynth refuses it.
fluid_synth_t* Sequencer::MakeSynthesizer() {
    fluid_synth_t* synth = Fluid.new_fluid_synth(Settings_);
    if (synth != nullptr && Fluid.fluid_synth_sfload(synth, SoundFont_.c_str(), 1) != FLUID_FAILED) {
        if (Slots_[0].Synth == nullptr) Defaults_.Take(synth);
        return synth;
    }
    if (synth != nullptr) Fluid.delete_fluid_synth(synth);
    return nullptr;
}

// ---- The sequencer's own thread ----

int Sequencer::SlotOf(Slot::Use use) const {
    for (int i = 0; i < 2; ++i)
        if (Slots_[i].Role == use) return i;
    return -1;
}

bool Sequencer::HasWorkLocked() const {
    if (Load_ == Load::Loading) return !(WorkerWaiting_ && LoadingHeld());
    if (Pending_ && Load_ == Load::Ready && SlotOf(Slot::Use::Free) >= 0) return true;
    if (Current_ >= 0 && !Attached_) return true;
    if (SlotOf(Slot::Use::Dirty) >= 0) return true;
    if (SecondSynthesizerWantedLocked()) return true;
    return Attached_ && Current_ < 0 && !Pending_;
}

// Once a song is asked for, the next one will want a clean synthesizer beside it.
bool Sequencer::SecondSynthesizerWantedLocked() const {
    return Load_ == Load::Ready && !SecondFailed_ && (Current_ >= 0 || Pending_) &&
           SlotOf(Slot::Use::Unmade) >= 0;
}

void Sequencer::Work() {
    // The thread opens and closes the device: what SDL keeps for it goes with it.
    struct ThreadEnd {
        ~ThreadEnd() { Audio::ReleaseThread(); }
    } threadEnd;
    Registry& registry = TheRegistry();
    {
        std::unique_lock gate(registry.Mutex);
        if (LoadingHeld()) {
            {
                std::lock_guard guard(Mutex_);
                WorkerWaiting_ = true;
                IdleSignal_.notify_all();
            }
            // The frame hook has no signal of its own: its frame is looked for every few ms.
            while (!Quit_ && LoadingHeld())
                registry.LoadingSignal.wait_for(gate, std::chrono::milliseconds(2));
            std::lock_guard guard(Mutex_);
            WorkerWaiting_ = false;
        }
    }
    const bool loaded = !Quit_ && LoadSynthesizers();
    std::unique_lock lock(Mutex_);
    Load_ = loaded ? Load::Ready : Load::Failed;
    // A song asked for meanwhile is dropped with the font.
    if (!loaded && Pending_) {
        Pending_.reset();
        State_ = State::Stopped;
    }
    IdleSignal_.notify_all();
    for (;;) {
        while (!Quit_ && !HasWorkLocked()) {
            WorkerWaiting_ = true;
            IdleSignal_.notify_all();
            WorkSignal_.wait(lock);
            WorkerWaiting_ = false;
        }
        if (Quit_) return;
        if (const int free = SlotOf(Slot::Use::Free); Pending_ && Load_ == Load::Ready && free >= 0) {
            Request request = std::move(*Pending_);
            Pending_.reset();
            StartLocked(free, request);
        } else if (Current_ >= 0 && !Attached_) {
            lock.unlock();
            const bool attached = AttachToDevice(this);
            lock.lock();
            if (attached)
                Attached_ = true;
            else
                DropCurrentLocked(); // no device: nothing of the song was rendered
        } else if (const int dirty = SlotOf(Slot::Use::Dirty); dirty >= 0) {
            lock.unlock();
            RenderAway(Slots_[dirty]);
            lock.lock();
            Slots_[dirty].Role = Slot::Use::Free;
            Slots_[dirty].Sounded = false;
        } else if (SecondSynthesizerWantedLocked()) {
            lock.unlock();
            fluid_synth_t* synth = MakeSynthesizer();
            lock.lock();
            Slot& second = Slots_[SlotOf(Slot::Use::Unmade)];
            second.Synth = synth;
            if (synth != nullptr)
                second.Role = Slot::Use::Free;
            else
                SecondFailed_ = true;
        } else {
            // No song plays: the sequencer lets the device go (which may close), handing it the
            // fade-out of a song just stopped, which its Render takes as the device lets it go. A
            // song played meanwhile waits for the device to be taken again.
            Detaching_ = true;
            lock.unlock();
            DetachFromDevice(this, true);
            lock.lock();
            Attached_ = false;
            Detaching_ = false;
            // Let go at exit already, it took no fade-out.
            if (const int retiring = SlotOf(Slot::Use::Retiring); retiring >= 0)
                Slots_[retiring].Role = Slot::Use::Dirty;
        }
    }
}

void Sequencer::StopWorker() {
    {
        std::lock_guard guard(Mutex_);
        Quit_ = true;
        WorkSignal_.notify_all();
        IdleSignal_.notify_all();
    }
    {
        Registry& registry = TheRegistry();
        std::lock_guard gate(registry.Mutex);
        registry.LoadingSignal.notify_all();
    }
    // A process forked from this one has none of its threads.
    if (Worker_.joinable() && WorkerPid_ == static_cast<int>(getpid())) Worker_.join();
}

void Sequencer::Settle() {
    std::unique_lock lock(Mutex_);
    IdleSignal_.wait(
        lock, [this] { return Load_ == Load::NotStarted || Quit_ || (WorkerWaiting_ && !HasWorkLocked()); });
}

// The synthesizer of a dropped song, silenced: its song goes, and what its voices and its
// reverberation still hold is rendered away, so that it cannot sound at the start of a later song
// (nothing is rendered while no song plays on it). It ends on a block's end, so that a song started
// on it renders its first events at its first frame, as on a new synthesizer.
void Sequencer::RenderAway(Slot& slot) {
    slot.Playback.Clear();
    Fluid.fluid_synth_system_reset(slot.Synth);
    Fluid.fluid_synth_all_sounds_off(slot.Synth, -1);
    float left[SynthBlockFrames], right[SynthBlockFrames];
    for (int away = 0, quiet = 0; quiet < QuietFrames && away < MostAwayFrames && !Quit_;
         away += SynthBlockFrames) {
        WriteSynth(slot, left, right, SynthBlockFrames);
        float loudest = 0.0f;
        for (int i = 0; i < SynthBlockFrames; ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        quiet = loudest < Inaudible ? quiet + SynthBlockFrames : 0;
    }
    if (const auto rest = static_cast<int>(slot.Written % SynthBlockFrames); rest != 0)
        WriteSynth(slot, left, right, SynthBlockFrames - rest);
}

// ---- Songs ----

// Puts the song on the free slot as the current one, to be started by the device's thread.
void Sequencer::StartLocked(int index, const Request& request) {
    Slot& slot = Slots_[index];
    slot.Playback.Start(request.Song, request.StartTick, request.Loop, request.KeyShift);
    slot.Playback.SetTempo(Tempo_);
    slot.Role = Slot::Use::Song;
    slot.Sounded = false;
    slot.DroppedPaused = false;
    slot.PositionUs = slot.Playback.PositionUs();
    slot.Ended = false;
    slot.EndReported = false;
    slot.Level.Reset();
    Current_ = index;
    Fresh_ = true;
    WorkSignal_.notify_one();
}

// A song that sounded is handed to the device's thread for its fade-out; one that never did left
// nothing in its synthesizer, which is free again at once.
void Sequencer::DropCurrentLocked() {
    Pending_.reset();
    if (Current_ >= 0) {
        Slot& slot = Slots_[Current_];
        if (slot.Sounded) {
            slot.Role = Slot::Use::Retiring;
            slot.DroppedPaused = State_ == State::Paused;
        } else {
            slot.Playback.Clear();
            slot.Role = Slot::Use::Free;
        }
        Current_ = -1;
    }
    Fresh_ = false;
    State_ = State::Stopped;
    WorkSignal_.notify_one();
}

bool Sequencer::Play(std::shared_ptr<const Song> song, std::int64_t startMs, bool loop, int keyShift) {
    if (song == nullptr) return false;
    std::unique_lock lock(Mutex_);
    if (Load_ == Load::NotStarted) {
        lock.unlock();
        Prepare();
        lock.lock();
    }
    DropCurrentLocked();
    if (Load_ == Load::Failed || Quit_) return false;
    const std::int64_t startTick = std::min(MsToTicks(song->Info, startMs), song->Info.TotalTicks);
    Request request{std::move(song), startTick, loop, keyShift};
    if (const int free = Load_ == Load::Ready ? SlotOf(Slot::Use::Free) : -1; free >= 0)
        StartLocked(free, request);
    else
        Pending_ = std::move(request);
    State_ = State::Playing;
    return true;
}

void Sequencer::Stop() {
    std::lock_guard guard(Mutex_);
    DropCurrentLocked();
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
    // Multipliers from 0.001 to 1000, as FluidSynth's own player takes them.
    Tempo_ = std::clamp(std::isfinite(multiplier) ? multiplier : 1.0, 0.001, 1000.0);
}

void Sequencer::SetVolume(int volume) {
    std::lock_guard guard(Mutex_);
    Volume_ = std::clamp(volume, -127, 0);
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
    return Current_ >= 0 && Slots_[Current_].Ended;
}

std::int64_t Sequencer::PositionMs() {
    std::lock_guard guard(Mutex_);
    if (Pending_) return TicksToMs(Pending_->Song->Info, Pending_->StartTick);
    if (Current_ < 0) return 0;
    return Slots_[Current_].PositionUs / 1000;
}

void Sequencer::SetEndHandler(void (*handler)(void* context), void* context) {
    std::lock_guard guard(Mutex_);
    EndHandler_ = handler;
    EndContext_ = context;
}

// ---- The device's thread ----

void Sequencer::WriteSynth(Slot& slot, float* left, float* right, int frames) {
    Fluid.fluid_synth_write_float(slot.Synth, frames, left, 0, 1, right, 0, 1);
    slot.Written += static_cast<std::uint64_t>(frames);
}

// The dropped song's next frames through its level control and the gain as it goes on, for the
// device to play falling to silence (without it the song would end in one step).
void Sequencer::RenderFadeOut(Slot& slot, GainRamp ramp) {
    float left[FadeOutRenderFrames], right[FadeOutRenderFrames];
    WriteSynth(slot, left, right, FadeOutRenderFrames);
    slot.Level.Process(left, right, FadeOutRenderFrames);
    float next[Audio::FadeOutFrames * Audio::DeviceChannels];
    for (int i = 0; i < Audio::FadeOutFrames; ++i) {
        const float gain = ramp.Next();
        next[i * 2] = left[i] * gain;
        next[i * 2 + 1] = right[i] * gain;
    }
    Audio::FadeOutFromRender(next);
}

void Sequencer::RenderSong(Slot& slot, float* mix, int frames) {
    Left_.resize(static_cast<std::size_t>(frames));
    Right_.resize(static_cast<std::size_t>(frames));
    for (int done = 0; done < frames;) {
        // The song's events go in as each of the synthesizer's blocks starts.
        const auto inBlock = static_cast<int>(slot.Written % SynthBlockFrames);
        if (inBlock == 0) slot.Playback.BeforeBlock(slot.Synth, Defaults_);
        const int count = std::min(frames - done, SynthBlockFrames - inBlock);
        WriteSynth(slot, Left_.data() + done, Right_.data() + done, count);
        slot.Playback.Advance(count);
        done += count;
    }
    // Processed at every volume, also silent, so that the level it follows stays the song's.
    slot.Level.Process(Left_.data(), Right_.data(), frames);
    for (int i = 0; i < frames; ++i) {
        const float gain = Gain_.Next();
        mix[i * 2] += Left_[static_cast<std::size_t>(i)] * gain;
        mix[i * 2 + 1] += Right_[static_cast<std::size_t>(i)] * gain;
    }
}

void Sequencer::Render(float* mix, int frames) {
    if (frames <= 0) return;
    int song = -1, retiring = -1;
    GainRamp fadeOut;
    bool fadeOutSounds = false;
    {
        std::lock_guard guard(Mutex_);
        if (!Attached_) return;
        const float volume = GainOf(Volume_);
        // The gain is still the dropped song's: a new song starts only below.
        retiring = SlotOf(Slot::Use::Retiring);
        if (retiring >= 0) {
            fadeOut = Gain_;
            fadeOut.Retarget(Slots_[retiring].DroppedPaused ? 0.0f : volume);
            fadeOutSounds = !fadeOut.Silent();
        }
        if (Current_ >= 0 && State_ != State::Stopped && !Detaching_) {
            const bool paused = State_ == State::Paused;
            if (Fresh_) {
                // A song starts from its own silence: at its volume, without a ramp.
                if (!paused && Volume_ > SilentVolume) {
                    Fresh_ = false;
                    Gain_.JumpTo(volume);
                    song = Current_;
                }
            } else {
                // A paused song fades out, and renders nothing once silent.
                Gain_.Retarget(paused ? 0.0f : volume);
                if (!paused || !Gain_.Silent()) song = Current_;
            }
        }
        if (song >= 0) {
            Slot& slot = Slots_[song];
            slot.Sounded = true;
            slot.Playback.SetTempo(Tempo_);
        }
    }
    if (fadeOutSounds) RenderFadeOut(Slots_[retiring], fadeOut);
    std::int64_t position = 0;
    bool ended = false;
    if (song >= 0) {
        Slot& slot = Slots_[song];
        RenderSong(slot, mix, frames);
        position = slot.Playback.PositionUs();
        ended = slot.Playback.Ended();
    }
    std::lock_guard guard(Mutex_);
    if (retiring >= 0) {
        Slots_[retiring].Role = Slot::Use::Dirty;
        WorkSignal_.notify_one();
    }
    if (song >= 0) {
        Slot& slot = Slots_[song];
        slot.PositionUs = position;
        slot.Ended = ended;
        // Reported under the lock, and only while the song is the current one: once Stop or Play
        // has returned, no report of the song before is under way or to come.
        if (ended && !slot.EndReported && Current_ == song) {
            slot.EndReported = true;
            if (EndHandler_ != nullptr) EndHandler_(EndContext_);
        }
    }
}

// ---- Test hooks ----

void Testing::Settle() {
    std::vector<Sequencer*> live;
    {
        Registry& registry = TheRegistry();
        std::lock_guard guard(registry.Mutex);
        live.assign(registry.Live.begin(), registry.Live.end());
    }
    for (Sequencer* sequencer : live) sequencer->Settle();
}

void Testing::HoldLoading(bool held) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Mutex);
    registry.LoadingHeld = held;
    registry.LoadingSignal.notify_all();
}

} // namespace Midi
