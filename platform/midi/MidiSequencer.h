// One MIDI song player over FluidSynth with a General MIDI sound font,
// rendering into the process's audio device (so the capture hook records it).
// A sequencer opens FluidSynth (platform/loader) and reads its sound font when
// it first plays (or is prepared): a game that never plays MIDI maps neither.
// The song's events are timed by the samples rendered: a paused song renders
// nothing, and under the device's virtual clock a song advances only as tests
// play blocks. The synthesizer's output passes its level control (Dynamics)
// before the master volume: it never reaches past -1 dBFS, and comes
// Dynamics::LatencyFrames (about 1.5 ms) late. The MIDI library stand-in and
// the MCI sequencer each own one.
#pragma once

#include "platform/audio/AudioDevice.h"
#include "platform/midi/MidiDynamics.h"
#include "platform/midi/SmfScan.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _fluid_hashtable_t fluid_settings_t;
typedef struct _fluid_synth_t fluid_synth_t;
typedef struct _fluid_player_t fluid_player_t;
typedef struct _fluid_midi_event_t fluid_midi_event_t;

namespace Midi {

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

    // Null without a sound font. FluidSynth is opened and the sound font read
    // by Prepare or the first Play.
    static std::unique_ptr<Sequencer> Create(const std::string& soundFont);
    ~Sequencer();
    Sequencer(const Sequencer&) = delete;
    Sequencer& operator=(const Sequencer&) = delete;

    // Opens FluidSynth, makes the synthesizer and reads the sound font, once;
    // false when any of them failed (a failure is not tried again).
    bool Prepare();
    // Plays the song (the playable copy its scan made) from the song time
    // startMs, looping it when asked, with every note off the drum channel
    // shifted by keyShift semitones. A looped song starts again at its end (one
    // of no length plays silence). False when the synthesizer cannot be prepared,
    // refuses the song, or the audio device cannot be opened.
    bool Play(std::shared_ptr<const std::vector<std::uint8_t>> song, const SongInfo& info,
              std::int64_t startMs, bool loop, int keyShift);
    // Ends the song and silences every voice; the audio device is let go, fading out over
    // Audio::FadeOutFrames what the song would have sounded next.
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
    // Song time of the play position (nominal tempo, wrapping with a loop).
    std::int64_t PositionMs();
    // Called once on the device's thread when a song that is not looped ends; it must not call
    // the sequencer.
    void SetEndHandler(void (*handler)(void* context), void* context);

    void Render(float* mix, int frames) override;

private:
    Sequencer() = default;
    bool PrepareLocked();
    bool StartPlayer(std::int64_t startTick);
    void RestartPlayer();
    // Drops the song (under the lock) and silences its voices; true when there was one, whose
    // remains RenderAway then takes out of the synthesizer (without the lock held).
    bool DropPlayer();
    void RenderAway();
    bool PassEnded();
    bool SongEnded();
    static int HandleEvent(void* data, fluid_midi_event_t* event);

    std::mutex Mutex_;
    std::string SoundFont_;
    bool PrepareFailed_ = false;
    fluid_settings_t* Settings_ = nullptr;
    fluid_synth_t* Synth_ = nullptr;
    fluid_player_t* Player_ = nullptr;
    std::shared_ptr<const std::vector<std::uint8_t>> Song_;
    SongInfo Info_;
    State State_ = State::Stopped;
    bool Loop_ = false;
    bool EndReported_ = false;
    int KeyShift_ = 0;
    double Tempo_ = 1.0;
    int Volume_ = 0;
    float Gain_ = 1.0f;
    bool Attached_ = false;
    void (*EndHandler_)(void*) = nullptr;
    void* EndContext_ = nullptr;
    std::vector<float> Left_, Right_;
    // Kept across a loop's restart, pauses and volume changes; reset as a song starts.
    Dynamics Dynamics_;
};

} // namespace Midi
