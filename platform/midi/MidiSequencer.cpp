// The MIDI song player over FluidSynth (see the header).
#include "platform/midi/MidiSequencer.h"

#include "platform/audio/AudioTesting.h"
#include "platform/input/InputScript.h"
#include "platform/loader/OnDemandLibrary.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SynthFunctions.h"

#include <dlfcn.h>
#include <unistd.h>

// Builds whose leak check runs at the exit (AddressSanitizer's).
#if defined(__SANITIZE_ADDRESS__)
#define ZOLK_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZOLK_LEAK_CHECKED 1
#endif
#endif
#ifndef ZOLK_LEAK_CHECKED
#define ZOLK_LEAK_CHECKED 0
#endif
#if ZOLK_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Midi {

// A read of the sound font into the first synthesizer, on a thread of its own, which co-owns it with
// the sequencer and touches nothing else of it. A sequencer that goes while it reads (destroyed, or at
// the exit) abandons it instead of waiting: FluidSynth cannot be cut short, but the read fails at
// its next read of the file, and the thread frees what it made.
struct FontRead {
    // Whose is what the thread makes, decided once, under the lock, by the side that comes first:
    // the thread ending its read (Made: the sequencer takes it) or the sequencer going (Abandoned:
    // the thread frees it). Neither changes afterwards.
    enum class Outcome { Reading, Made, Abandoned };
    std::string Path;
    std::mutex Mutex;
    std::condition_variable Ended;
    // Read without the lock by the reads of the file, which fail once the read is abandoned.
    std::atomic<Outcome> Result{Outcome::Reading};
    // Whether the font loaded; set with the outcome Made.
    bool Loaded = false;
    fluid_settings_t* Settings = nullptr;
    fluid_synth_t* Synth = nullptr;
};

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

// The volumes recorded while a song waits: the changes of a minute of fades, once a frame.
constexpr std::size_t MostVolumeChanges = 3600;

// The time of a volume change, in frames of the device's rate: the real clock's, or, under the
// device's virtual clock (tests), the frames the device has played.
std::int64_t NowFrames() {
    if (Audio::Testing::VirtualClock()) return static_cast<std::int64_t>(Audio::FramesPlayed());
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count() * Audio::DeviceRate / 1000000;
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
    // Reads of sound fonts under way (also abandoned ones), for Settle; the test hold on them, and
    // how many of them it holds now. Changed under the lock, with a signal.
    int ReadsUnderWay = 0;
    std::atomic<bool> ReadingHeld{false};
    int ReadsHeld = 0;
    // The test hold on the sequencers that let their reads go, between the letting go and the waking
    // of their own threads, and how many of them it holds now.
    std::atomic<bool> LettingGoHeld{false};
    int LettingGoWaiting = 0;
};

Registry& TheRegistry() {
    static Registry& registry = *new Registry;
    return registry;
}

// Waits while a test holds this step (held), counted among those it holds (waiting) meanwhile.
void PassTestHold(const std::atomic<bool>& held, int& waiting) {
    if (!held) return;
    Registry& registry = TheRegistry();
    std::unique_lock gate(registry.Mutex);
    ++waiting;
    registry.LoadingSignal.notify_all();
    registry.LoadingSignal.wait(gate, [&held] { return !held; });
    --waiting;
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

// ---- The sound font's file ----

// FluidSynth reads the sound font through these, so that an abandoned read fails at its next read
// of the file (and a read can be held, a test hook). The sample data comes in one read of the whole
// chunk (148 MB in FluidR3), which is read a part at a time. FluidSynth tries its own loader after
// ours fails: it is given the font's name with a '/' after it, which names no file to that loader,
// so that an abandoned read does not begin again there.
constexpr fluid_long_long_t FontReadPartBytes = 1 << 20;

// The read that the calling thread makes (set on a read's own thread).
thread_local FontRead* ThisThreadsRead = nullptr;

struct FontFile {
    std::FILE* File = nullptr;
    const FontRead* Read = nullptr;
};

void* OpenFontFile(const char* name) {
    std::string path = name;
    if (!path.empty() && path.back() == '/') path.pop_back();
    std::FILE* file = ThisThreadsRead != nullptr ? std::fopen(path.c_str(), "rb") : nullptr;
    return file != nullptr ? new FontFile{file, ThisThreadsRead} : nullptr;
}

int ReadFontFile(void* buffer, fluid_long_long_t count, void* handle) {
    auto* file = static_cast<FontFile*>(handle);
    Registry& registry = TheRegistry();
    PassTestHold(registry.ReadingHeld, registry.ReadsHeld);
    auto* out = static_cast<char*>(buffer);
    for (fluid_long_long_t done = 0; done < count;) {
        if (file->Read->Result == FontRead::Outcome::Abandoned) return FLUID_FAILED;
        const fluid_long_long_t part = std::min(count - done, FontReadPartBytes);
        if (std::fread(out + done, 1, static_cast<std::size_t>(part), file->File) !=
            static_cast<std::size_t>(part))
            return FLUID_FAILED;
        done += part;
    }
    return FLUID_OK;
}

int SeekFontFile(void* handle, fluid_long_long_t offset, int origin) {
    return fseeko(static_cast<FontFile*>(handle)->File, static_cast<off_t>(offset), origin) == 0
               ? FLUID_OK
               : FLUID_FAILED;
}

fluid_long_long_t TellFontFile(void* handle) {
    return ftello(static_cast<FontFile*>(handle)->File);
}

int CloseFontFile(void* handle) {
    auto* file = static_cast<FontFile*>(handle);
    const int closed = std::fclose(file->File);
    delete file;
    return closed == 0 ? FLUID_OK : FLUID_FAILED;
}

// ---- Making the synthesizers ----

// The synthesizers (the second, which plays the first's sound font, without it first) and their
// settings.
void DeleteSynthesizers(fluid_synth_t* first, fluid_synth_t* second, fluid_settings_t* settings) {
    if (second != nullptr) {
        if (fluid_sfont_t* font = Fluid.fluid_synth_get_sfont(second, 0); font != nullptr)
            Fluid.fluid_synth_remove_sfont(second, font);
        Fluid.delete_fluid_synth(second);
    }
    if (first != nullptr) Fluid.delete_fluid_synth(first);
    if (settings != nullptr) Fluid.delete_fluid_settings(settings);
}

// The first synthesizer, over settings of its own, which the second shares, with the sound font.
bool MakeSynthesizer(FontRead& read) {
    if (!LoadSynthesizer()) return false;
    ReadSoundFontsOnThisThreadAlone();
    fluid_settings_t* settings = Fluid.new_fluid_settings();
    if (settings == nullptr) return false;
    read.Settings = settings;
    Fluid.fluid_settings_setnum(settings, "synth.sample-rate", Audio::DeviceRate);
    Fluid.fluid_settings_setnum(settings, "synth.gain", SynthGain);
    Fluid.fluid_settings_setint(settings, "synth.cpu-cores", 1);
    Fluid.fluid_settings_setint(settings, "synth.device-id", SynthDeviceId);
    fluid_synth_t* synth = Fluid.new_fluid_synth(settings);
    if (synth == nullptr) return false;
    read.Synth = synth;
    // Tried before FluidSynth's own loader; the synthesizer owns it.
    std::string name = read.Path;
    if (fluid_sfloader_t* loader = Fluid.new_fluid_defsfloader(settings); loader != nullptr) {
        Fluid.fluid_sfloader_set_callbacks(loader, OpenFontFile, ReadFontFile, SeekFontFile, TellFontFile,
                                           CloseFontFile);
        Fluid.fluid_synth_add_sfloader(synth, loader);
        name += '/';
    }
    ThisThreadsRead = &read;
    const bool loaded = Fluid.fluid_synth_sfload(synth, name.c_str(), 1) != FLUID_FAILED;
    ThisThreadsRead = nullptr;
    return loaded;
}

void CountRead(int change) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Mutex);
    registry.ReadsUnderWay += change;
    registry.LoadingSignal.notify_all();
}

// The read's own thread: what it makes goes to its sequencer, or, abandoned, is freed here.
void ReadSoundFont(std::shared_ptr<FontRead> read) {
    const bool loaded = MakeSynthesizer(*read);
    bool made = false;
    {
        std::lock_guard guard(read->Mutex);
        if (read->Result == FontRead::Outcome::Reading) {
            read->Loaded = loaded;
            read->Result = FontRead::Outcome::Made;
            made = true;
        }
        read->Ended.notify_all();
    }
    if (!made) DeleteSynthesizers(read->Synth, nullptr, read->Settings);
    read.reset();
    CountRead(-1);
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

// FluidSynth reads a sound font's samples in parallel on OpenMP threads (where it was built with
// OpenMP), whose idle ones spin on waiting for work: the calling thread, reading a font beside the
// game, reads it alone, and no thread spins away the game's processor time.
// OpenMP keeps two records of its own for the thread, which it frees as the thread ends and which
// only the thread's own storage holds (a process that exits while the thread ends has had them
// reported as lost): its settings, made as the team size is set, and its team's pool, made by its
// first parallel region. Both are made here, the pool by a region that does nothing (GOMP_parallel:
// what a compiler calls for a parallel region), where the leak check of the sanitizer builds is told
// to pass over them; what FluidSynth and our code allocate in the regions that follow is checked.
void ReadSoundFontsOnThisThreadAlone() {
    void* openMp = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (openMp == nullptr) return;
    using SetThreads = void (*)(int);
    using Parallel = void (*)(void (*)(void*), void*, unsigned, unsigned);
    const auto set = reinterpret_cast<SetThreads>(dlsym(openMp, "omp_set_num_threads"));
    const auto parallel = reinterpret_cast<Parallel>(dlsym(openMp, "GOMP_parallel"));
    {
#if ZOLK_LEAK_CHECKED
        __lsan::ScopedDisabler ownRecords;
#endif
        if (set != nullptr) set(1);
        if (parallel != nullptr) parallel([](void*) {}, nullptr, 1, 0);
    }
    dlclose(openMp);
}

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
    DeleteSynthesizers(Slots_[0].Synth, Slots_[1].Synth, Settings_);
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

// The first synthesizer, read on the read's own thread; false when the font failed or the read was
// abandoned (by StopWorker), whose thread then frees what it made, even when it ended first.
bool Sequencer::LoadSynthesizers() {
    auto read = std::make_shared<FontRead>();
    read->Path = SoundFont_;
    {
        std::lock_guard guard(Mutex_);
        if (Quit_) return false;
        Read_ = read;
    }
    CountRead(1);
    std::thread(ReadSoundFont, read).detach();
    {
        std::unique_lock wait(read->Mutex);
        read->Ended.wait(wait, [&read] { return read->Result != FontRead::Outcome::Reading; });
    }
    // Decided for good: what the read made is the sequencer's (the read's thread touches it no more),
    // or the read's thread frees it, even when its read has ended since.
    if (read->Result != FontRead::Outcome::Made) return false;
    std::lock_guard guard(Mutex_);
    Settings_ = std::exchange(read->Settings, nullptr);
    Slots_[0].Synth = std::exchange(read->Synth, nullptr);
    if (Slots_[0].Synth != nullptr) Slots_[0].Defaults.Take(Slots_[0].Synth);
    Slots_[1].Role = Slot::Use::Unmade;
    return read->Loaded;
}

// The second synthesizer, which plays the first's sound font (reading it again would take
// FluidSynth a tenth of a second and more, and the first song's replacement would wait for it);
// null when FluidSynth refuses it.
fluid_synth_t* Sequencer::MakeSecondSynthesizer() {
    fluid_synth_t* second = Fluid.new_fluid_synth(Settings_);
    fluid_sfont_t* font = Fluid.fluid_synth_get_sfont(Slots_[0].Synth, 0);
    if (second == nullptr || font == nullptr) {
        if (second != nullptr) Fluid.delete_fluid_synth(second);
        return nullptr;
    }
    // Adding the font sets the presets of its channels, which counts their users.
    const auto synths = TakeSynthesizers();
    if (Fluid.fluid_synth_add_sfont(second, font) != FLUID_FAILED) {
        Slots_[1].Defaults.Take(second);
        return second;
    }
    Fluid.delete_fluid_synth(second);
    return nullptr;
}

// The synthesizers for the sequencer's own thread, once the device's thread does not wait for them.
std::unique_lock<std::mutex> Sequencer::TakeSynthesizers() {
    std::unique_lock synths(SynthsMutex_);
    SynthsSignal_.wait(synths, [this] { return DeviceWaitsForSynths_ == 0; });
    return synths;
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
    if (SecondSynthesizerWantedLocked()) return true;
    if (SlotOf(Slot::Use::Dirty) >= 0) return true;
    return Attached_ && Current_ < 0 && !Pending_;
}

// Made once the font is ready, after a song asked for meanwhile has started and been attached to the
// device, so that the next song finds a clean synthesizer beside the first.
bool Sequencer::SecondSynthesizerWantedLocked() const {
    return Load_ == Load::Ready && !SecondFailed_ && SlotOf(Slot::Use::Unmade) >= 0;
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
        } else if (SecondSynthesizerWantedLocked()) {
            lock.unlock();
            fluid_synth_t* second = MakeSecondSynthesizer();
            lock.lock();
            Slots_[1].Synth = second;
            if (second != nullptr)
                Slots_[1].Role = Slot::Use::Free;
            else
                SecondFailed_ = true;
        } else if (const int dirty = SlotOf(Slot::Use::Dirty); dirty >= 0) {
            lock.unlock();
            RenderAway(Slots_[dirty]);
            lock.lock();
            Slots_[dirty].Role = Slot::Use::Free;
            Slots_[dirty].Sounded = false;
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
    std::shared_ptr<FontRead> read;
    {
        std::lock_guard guard(Mutex_);
        Quit_ = true;
        WorkSignal_.notify_all();
        IdleSignal_.notify_all();
        read = Read_;
    }
    // A read still under way is let go: its thread frees what it makes.
    if (read != nullptr) {
        {
            std::lock_guard guard(read->Mutex);
            if (read->Result == FontRead::Outcome::Reading) read->Result = FontRead::Outcome::Abandoned;
        }
        PassTestHold(TheRegistry().LettingGoHeld, TheRegistry().LettingGoWaiting);
        read->Ended.notify_all();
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
    // A block at a time, each taking the synthesizers when the device's thread does not wait for
    // them.
    {
        const auto synths = TakeSynthesizers();
        slot.Playback.Clear();
        // A GS reset: FluidSynth's system reset, which also puts back the way a new synthesizer
        // takes bank selects and GS messages (GS), that a song's GM or XG system on changes and its
        // plain system reset keeps.
        const char gsReset[] = {0x41, static_cast<char>(SynthDeviceId), 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00,
                                0x41};
        Fluid.fluid_synth_sysex(slot.Synth, gsReset, sizeof gsReset, nullptr, nullptr, nullptr, 0);
        Fluid.fluid_synth_all_sounds_off(slot.Synth, -1);
    }
    float left[SynthBlockFrames], right[SynthBlockFrames];
    for (int away = 0, quiet = 0; quiet < QuietFrames && away < MostAwayFrames && !Quit_;
         away += SynthBlockFrames) {
        {
            const auto synths = TakeSynthesizers();
            WriteSynth(slot, left, right, SynthBlockFrames);
        }
        float loudest = 0.0f;
        for (int i = 0; i < SynthBlockFrames; ++i)
            loudest = std::max({loudest, std::fabs(left[i]), std::fabs(right[i])});
        quiet = loudest < Inaudible ? quiet + SynthBlockFrames : 0;
    }
    if (const auto rest = static_cast<int>(slot.Written % SynthBlockFrames); rest != 0) {
        const auto synths = TakeSynthesizers();
        WriteSynth(slot, left, right, SynthBlockFrames - rest);
    }
}

// ---- Songs ----

// Puts the song on the free slot as the current one, to be started by the device's thread.
void Sequencer::StartLocked(int index, const Request& request) {
    Slot& slot = Slots_[index];
    slot.Playback.Start(request.Song, request.StartTick, request.Loop, request.KeyShift, slot.Defaults);
    slot.Playback.SetTempo(Tempo_);
    slot.Role = Slot::Use::Song;
    slot.Sounded = false;
    slot.DroppedPaused = false;
    slot.DroppedReplaying = false;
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
            slot.DroppedReplaying = Replaying_;
        } else {
            slot.Playback.Clear();
            slot.Role = Slot::Use::Free;
        }
        Current_ = -1;
    }
    Fresh_ = false;
    State_ = State::Stopped;
    RecordingVolumes_ = Replaying_ = false;
    Volumes_.clear();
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
    AskedSilent_ = Volume_ <= SilentVolume;
    Request request{std::move(song), startTick, loop, keyShift};
    if (const int free = Load_ == Load::Ready ? SlotOf(Slot::Use::Free) : -1; free >= 0) {
        StartLocked(free, request);
    } else {
        Pending_ = std::move(request);
        RecordVolumesLocked();
    }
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
    if (RecordingVolumes_ && Volume_ != Volumes_.back().Volume && Volumes_.size() < MostVolumeChanges)
        Volumes_.push_back({std::max(NowFrames(), Volumes_.back().At), Volume_});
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

// ---- The volume of a song that waited ----

// From the Play of a song that waits for the font or for a clean synthesizer, the volumes it is
// given are recorded.
void Sequencer::RecordVolumesLocked() {
    RecordingVolumes_ = true;
    Replaying_ = false;
    Volumes_.clear();
    Volumes_.push_back({NowFrames(), Volume_});
}

// At the start of a song (its first render): when it waited while its volume rose from silence (as
// the sound manager fades music in from -127), and the volume it rose to first is below the volume
// now, its gain follows the recorded volumes from that rise. Otherwise the recording ends.
bool Sequencer::StartReplayLocked() {
    if (RecordingVolumes_) {
        std::size_t rise = Volumes_.size();
        for (std::size_t i = Volumes_.size(); i-- > 0 && Volumes_[i].Volume > SilentVolume;) rise = i;
        if (rise > 0 && rise < Volumes_.size() && Volumes_[rise].Volume < Volume_) {
            Replaying_ = true;
            ReplayAt_ = Volumes_[rise].At;
            ReplayIndex_ = rise;
            return true;
        }
    }
    RecordingVolumes_ = false;
    Volumes_.clear();
    return false;
}

// The volume the current song is heard at over its next frames: the volume now, or while it replays
// the volumes it waited through, the one recorded at the replay's time, as long as that is below
// the volume now (a fall of the volume is heard at once). The replay ends once it has reached the
// volume now, or its recording is full.
int Sequencer::HeardVolumeLocked(int frames) {
    if (!Replaying_) return Volume_;
    while (ReplayIndex_ + 1 < Volumes_.size() && Volumes_[ReplayIndex_ + 1].At <= ReplayAt_) ++ReplayIndex_;
    const int replayed = Volumes_[ReplayIndex_].Volume;
    const bool full = Volumes_.size() >= MostVolumeChanges && ReplayIndex_ + 1 == Volumes_.size();
    if (replayed >= Volume_ || full) {
        RecordingVolumes_ = Replaying_ = false;
        Volumes_.clear();
        return Volume_;
    }
    ReplayAt_ += frames;
    return replayed;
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
        if (inBlock == 0) slot.Playback.BeforeBlock(slot.Synth, slot.Defaults);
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
            const Slot& dropped = Slots_[retiring];
            fadeOut.Retarget(dropped.DroppedPaused      ? 0.0f
                             : dropped.DroppedReplaying ? fadeOut.Target
                                                        : volume);
            fadeOutSounds = !fadeOut.Silent();
        }
        if (fadeOutSounds) FadeOutLeft_ = Audio::FadeOutFrames;
        const bool underFadeOut = FadeOutLeft_ > 0;
        FadeOutLeft_ = std::max(0, FadeOutLeft_ - frames);
        if (Current_ >= 0 && State_ != State::Stopped && !Detaching_) {
            const bool paused = State_ == State::Paused;
            if (Fresh_) {
                // A song starts from its own silence: at its volume, without a ramp; or from
                // silence where it replays the volumes it waited through. One that waited for its
                // volume starts after the fade-out of the song it replaced, so that its first sound
                // is heard alone also where the volume came before the device played the fade-out
                // (the game sets it a frame after the song's start, which a busy device may not
                // have played a block within).
                if (!paused && Volume_ > SilentVolume && !(AskedSilent_ && underFadeOut)) {
                    Fresh_ = false;
                    if (StartReplayLocked()) {
                        Gain_.JumpTo(0.0f);
                        Gain_.Retarget(GainOf(HeardVolumeLocked(frames)));
                    } else {
                        Gain_.JumpTo(volume);
                    }
                    song = Current_;
                }
            } else {
                // A paused song fades out, and renders nothing once silent.
                Gain_.Retarget(paused ? 0.0f : GainOf(HeardVolumeLocked(frames)));
                if (!paused || !Gain_.Silent()) song = Current_;
            }
        }
        if (song >= 0) {
            Slot& slot = Slots_[song];
            slot.Sounded = true;
            slot.Playback.SetTempo(Tempo_);
        }
    }
    std::int64_t position = 0;
    bool ended = false;
    if (fadeOutSounds || song >= 0) {
        // This thread comes first to the synthesizers (SynthsMutex_).
        ++DeviceWaitsForSynths_;
        std::unique_lock synths(SynthsMutex_);
        --DeviceWaitsForSynths_;
        if (fadeOutSounds) RenderFadeOut(Slots_[retiring], fadeOut);
        if (song >= 0) {
            Slot& slot = Slots_[song];
            RenderSong(slot, mix, frames);
            position = slot.Playback.PositionUs();
            ended = slot.Playback.Ended();
        }
        synths.unlock();
        SynthsSignal_.notify_all();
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
    Registry& registry = TheRegistry();
    std::vector<Sequencer*> live;
    {
        std::lock_guard guard(registry.Mutex);
        live.assign(registry.Live.begin(), registry.Live.end());
    }
    for (Sequencer* sequencer : live) sequencer->Settle();
    // Reads whose sequencers went end by themselves.
    std::unique_lock gate(registry.Mutex);
    registry.LoadingSignal.wait(gate, [&registry] {
        return registry.ReadsUnderWay == (registry.ReadingHeld ? registry.ReadsHeld : 0);
    });
}

namespace {

// Sets a test hold of the registry's (one of its flags), waking those it held once let go.
void SetTestHold(std::atomic<bool> Registry::*hold, bool held) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Mutex);
    registry.*hold = held;
    registry.LoadingSignal.notify_all();
}

// How many a test hold holds now (one of the registry's counts).
int HeldByTestHold(int Registry::*waiting) {
    Registry& registry = TheRegistry();
    std::lock_guard guard(registry.Mutex);
    return registry.*waiting;
}

} // namespace

void Testing::HoldReading(bool held) {
    SetTestHold(&Registry::ReadingHeld, held);
}

int Testing::ReadsHeld() {
    return HeldByTestHold(&Registry::ReadsHeld);
}

void Testing::HoldLettingGo(bool held) {
    SetTestHold(&Registry::LettingGoHeld, held);
}

int Testing::LettingGoHeld() {
    return HeldByTestHold(&Registry::LettingGoWaiting);
}

void Testing::HoldLoading(bool held) {
    SetTestHold(&Registry::LoadingHeld, held);
}

} // namespace Midi
