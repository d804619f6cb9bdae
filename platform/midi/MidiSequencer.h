// One MIDI song player over FluidSynth with a General MIDI sound font,
// rendering into the process's audio device (so the capture hook records it).
// The MIDI library stand-in and the MCI sequencer each own one.
//
// The caller's thread only records what it asks for: Play, Stop, Pause, Resume, SetVolume and
// SetTempo take the sequencer's lock briefly and never render, read the sound font or open the
// device. The sequencer's own thread (started by LoadInBackground, Prepare or the first Play) has
// FluidSynth (platform/loader) opened and the sound font read into a synthesizer on a thread of the
// read's own, which nobody who goes waits for (a sequencer destroyed, a process that exits: the
// read stops at its next read of the file and frees what it made); it starts a song asked for
// before the font was ready, attaches the sequencer to the audio device while a song is to sound
// and lets it go once none is, makes a second synthesizer that plays the first's font, and renders
// away what a dropped song left in its synthesizer, so that a later song on it starts clean. The
// device's thread renders the song and the end of a dropped one:
// - a song starts on a clean synthesizer with its first sound whole: started while the master
//   volume is silent (at or below SilentVolume), it waits at its start, rendering nothing, until
//   the volume rises, and then starts at that volume; a song that waited for the font or for a
//   clean synthesizer while its volume rose from silence starts from silence, its gain following
//   the volumes it was given, at their own pace, until it reaches the volume of the moment (a
//   fade-in asked for while the font loads is heard);
// - a song replaced or stopped while it sounds plays its next Audio::FadeOutFrames frames falling
//   to silence, over the start of the next song, which plays on the other synthesizer; a next song
//   that waited for its volume starts after that fade-out, however soon its volume came;
// - a volume change, a pause and a resume move the gain along a line of RampFrames frames from
//   where it is;
// - the song's events are timed by the samples rendered: a paused song renders nothing once it has
//   faded out, and under the device's virtual clock a song advances only as tests play blocks.
// The synthesizer's output passes its level control (Dynamics) before the master volume: it never
// reaches past -1 dBFS, and comes Dynamics::LatencyFrames (about 1.5 ms) late.
#pragma once

#include "platform/audio/AudioDevice.h"
#include "platform/midi/MidiDynamics.h"
#include "platform/midi/SongEvents.h"
#include "platform/midi/SongPlayback.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;

namespace Midi {

struct FontRead;

// The name of FluidSynth for the loader's test hooks.
constexpr char SynthLibraryName[] = "FluidSynth";

// The General MIDI sound font: ZOLK_MIDI_SOUNDFONT when set and not empty (a test
// hook; a missing file there means no sound font), else the first one the system has
// installed. Empty when there is none. The files are checked without FluidSynth.
std::string FindSoundFont();

// The search FindSoundFont makes, for telling the user why there is no MIDI:
// the sound font found (empty when none), the paths looked at (the one
// ZOLK_MIDI_SOUNDFONT names, else the installed fonts' places), and those of
// them that are files but no sound font.
struct SoundFontSearch {
    std::string Found;
    std::vector<std::string> Looked;
    std::vector<std::string> NotSoundFonts;
};
SoundFontSearch SearchSoundFont();

class Sequencer final : public Audio::DeviceClient {
public:
    enum class State { Stopped, Playing, Paused };

    // Master volumes at or below this are silent to a song that waits at its start. The sound
    // manager sets -127 before it plays a song, and on its next frame the start of its fade,
    // which its volume curve makes -125 (its volume 0); the song's own volume comes after.
    static constexpr int SilentVolume = -125;
    // Frames over which the gain moves to a new volume (as the sampled outputs ramp theirs).
    static constexpr int RampFrames = Audio::DeviceBlockFrames;

    // Null without a sound font. Nothing is opened or read yet.
    static std::unique_ptr<Sequencer> Create(const std::string& soundFont);
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Starts opening FluidSynth and reading the sound font on the sequencer's own thread, once,
    // and returns at once.
    void LoadInBackground();
    // Waits for the load (started when it was not); false when it failed (it is not tried again).
    bool Prepare();
    // Plays the song from the song time startMs, looping it when asked, with every note off the
    // rhythm parts shifted by keyShift semitones (SongPlayback.h: a looped song goes round at its
    // end, or back to its mark, what sounds there carrying into the next pass; one of no length
    // plays silence). Asked for while
    // the sound font loads, or while no synthesizer is clean yet, the song starts as soon as one is;
    // meanwhile it counts as playing at its start. False without a song or when the sound font failed to
    // load; a song for which the audio device cannot be opened is dropped (stopped). Waits only when no load
    // was started before (LoadInBackground).
    bool Play(std::shared_ptr<const Song> song, std::int64_t startMs, bool loop, int keyShift);
    // Ends the song; what it sounds falls to silence over Audio::FadeOutFrames.
    void Stop();
    void Pause();
    void Resume();
    // Tempo multiplier of this and later songs (1.0 the song's own).
    void SetTempo(double multiplier);
    // Master volume in steps of half a decibel, -127 (silent) to 0.
    void SetVolume(int volume);
    int Volume();

    State GetState();
    // A song that is not looped and has played to its end (it stays Playing).
    bool Finished();
    // Song time of the play position (nominal tempo; a loop goes back to its start or mark).
    std::int64_t PositionMs();
    // Called once on the device's thread when a song that is not looped ends; it must not call
    // the sequencer. Once Stop or Play has returned, the song before is not reported.
    void SetEndHandler(void (*handler)(void* context), void* context);

    void Render(float* mix, int frames) override;

    // Waits until the sequencer's own thread has nothing left to do (a test hook).
    void Settle();
    // Stops the sequencer's own thread; a read of the sound font under way is let go, not waited
    // for.
    void StopWorker();

private:
    // A gain that moves to each new target along a line of RampFrames frames from where it is.
    struct GainRamp {
        float Gain = 0.0f, Target = 0.0f, Step = 0.0f;
        int Left = 0;
        void JumpTo(float gain);
        void Retarget(float target);
        // The gain of the next frame.
        float Next();
        bool Silent() const { return Gain == 0.0f && Target == 0.0f; }
    };

    // A synthesizer and the song it plays. Free: clean, for the next song. Song: the current
    // song's. Retiring: its song was dropped after it sounded, and the device's thread takes its
    // fade-out at its next render. Dirty: the sequencer's own thread silences it and renders away
    // what is left. Unmade: the second synthesizer, made by the sequencer's own thread once the font
    // is ready (a song asked for meanwhile starts first).
    struct Slot {
        enum class Use { Free, Song, Retiring, Dirty, Unmade };
        Use Role = Use::Free;
        fluid_synth_t* Synth = nullptr;
        // The channels of the synthesizer as it was made, clean, which a looped song's passes start
        // from (each synthesizer's own: the second numbers the shared font its own way).
        ChannelDefaults Defaults;
        // The song and where it plays; touched as the synthesizer is.
        SongPlayback Playback;
        // Set (under the lock) by the device's thread before it first renders the song: from then
        // on only that thread and, once Dirty, the sequencer's own touch the synthesizer.
        bool Sounded = false;
        // Dropped while paused: its fade-out falls to silence from where the pause left it.
        bool DroppedPaused = false;
        // Dropped while its gain followed the volumes it waited through: its fade-out keeps that
        // gain.
        bool DroppedReplaying = false;
        // Frames written to the synthesizer, whose blocks are SynthBlockFrames long.
        std::uint64_t Written = 0;
        // Published by the device's thread after each render: the song time of the play position.
        std::int64_t PositionUs = 0;
        bool Ended = false;
        bool EndReported = false;
        // Kept across a loop's restart, pauses and volume changes; reset as a song starts.
        Dynamics Level;
    };

    // A song asked for before a synthesizer could take it.
    struct Request {
        std::shared_ptr<const Midi::Song> Song;
        std::int64_t StartTick = 0;
        bool Loop = false;
        int KeyShift = 0;
    };

    // A master volume the game set while a song waited, and when (in frames of the device's rate).
    struct VolumeChange {
        std::int64_t At = 0;
        int Volume = 0;
    };

    enum class Load { NotStarted, Loading, Ready, Failed };

    Sequencer() = default;
    void StartWorkerLocked();
    void Work();
    bool LoadSynthesizers();
    fluid_synth_t* MakeSecondSynthesizer();
    std::unique_lock<std::mutex> TakeSynthesizers();
    bool SecondSynthesizerWantedLocked() const;
    bool HasWorkLocked() const;
    void RecordVolumesLocked();
    bool StartReplayLocked();
    int HeardVolumeLocked(int frames);
    int SlotOf(Slot::Use use) const;
    void StartLocked(int slot, const Request& request);
    void DropCurrentLocked();
    void WriteSynth(Slot& slot, float* left, float* right, int frames);
    void RenderAway(Slot& slot);
    void RenderSong(Slot& slot, float* mix, int frames);
    void RenderFadeOut(Slot& slot, GainRamp ramp);

    std::mutex Mutex_;
    // Wakes the sequencer's own thread; and those who wait for it to be idle or loaded.
    std::condition_variable WorkSignal_, IdleSignal_;
    std::string SoundFont_;
    Load Load_ = Load::NotStarted;
    // The read under way (or done), shared with its thread.
    std::shared_ptr<FontRead> Read_;
    fluid_settings_t* Settings_ = nullptr;
    // Slot 1's synthesizer plays slot 0's sound font.
    Slot Slots_[2];
    // The second synthesizer could not be made: songs take turns on the first.
    bool SecondFailed_ = false;
    // FluidSynth counts the users of a sound font's presets and samples without atomics: the two
    // synthesizers, which share one, are played by one thread at a time, the device's first (the
    // sequencer's own thread, rendering one away, waits while the device's waits).
    std::mutex SynthsMutex_;
    std::condition_variable SynthsSignal_;
    std::atomic<int> DeviceWaitsForSynths_{0};
    // The slot of the current song; -1 when none has one (stopped, or a song pending).
    int Current_ = -1;
    std::optional<Request> Pending_;
    State State_ = State::Stopped;
    // The current song has not been rendered yet: it starts at the volume of its first render.
    bool Fresh_ = false;
    // The current or pending song was asked for while the volume was silent (it waits for its volume).
    bool AskedSilent_ = false;
    // Frames of a dropped song's fade-out still to be played from the start of the next render.
    int FadeOutLeft_ = 0;
    int Volume_ = 0;
    // The volumes set from the Play of a song that waited until its start (and on through its
    // replay): a song that starts late after its volume rose from silence starts from silence, and
    // its gain follows them from the first rise at their own pace (Replaying_: the one at
    // ReplayIndex_, in force at ReplayAt_), never above the volume of the moment, until it reaches
    // it.
    std::vector<VolumeChange> Volumes_;
    bool RecordingVolumes_ = false;
    bool Replaying_ = false;
    std::int64_t ReplayAt_ = 0;
    std::size_t ReplayIndex_ = 0;
    double Tempo_ = 1.0;
    bool Attached_ = false;
    // Letting the device go: only a fade-out is rendered.
    bool Detaching_ = false;
    void (*EndHandler_)(void*) = nullptr;
    void* EndContext_ = nullptr;
    std::thread Worker_;
    std::atomic<bool> Quit_{false};
    bool WorkerWaiting_ = false;
    int WorkerPid_ = 0;
    // The device's thread's own: the gain of the song it renders, and its buffers.
    GainRamp Gain_;
    std::vector<float> Left_, Right_;
};

// Has FluidSynth read sound fonts on the calling thread alone, not on a team of OpenMP threads
// (the font read's thread calls it before its read).
void ReadSoundFontsOnThisThreadAlone();

} // namespace Midi
