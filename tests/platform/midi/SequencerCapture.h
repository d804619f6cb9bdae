// Songs played by a sequencer of the test's own over a named sound font, on the audio device's
// virtual clock, and recorded as the device mixes them; and how far two such recordings differ.
#pragma once

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/midi/SongEvents.h"

#include "MidiChangeChecks.h"
#include "MidiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace MidiTest {

class SequencerCapture : public testing::Test {
protected:
    // Music at volume 100: the master volume -12.
    static constexpr int MusicVolume = -12;

    struct MixRecorder final : Audio::DeviceClient {
        Sides Sound;
        void Render(float* mix, int frames) override {
            for (int i = 0; i < frames; ++i) {
                Sound.Left.push_back(mix[i * 2]);
                Sound.Right.push_back(mix[i * 2 + 1]);
            }
        }
    };

    void SetUp() override { Audio::Testing::SetVirtualClock(true); }
    void TearDown() override {
        sequencer_ = nullptr;
        Midi::Testing::Settle();
        Audio::Testing::SetVirtualClock(false);
    }
    static void TearDownTestSuite() {
        Sequencers().clear();
        Midi::Testing::Settle();
    }
    // The suite's sequencer over the sound font, made at its first use (a font is read once for the
    // suite); false when the font is not installed.
    bool Open(const std::string& font) {
        sequencer_ = nullptr;
        if (font.empty() || !std::filesystem::exists(font)) return false;
        std::unique_ptr<Midi::Sequencer>& kept = Sequencers()[font];
        if (kept == nullptr) {
            kept = Midi::Sequencer::Create(font);
            if (!kept->Prepare()) {
                kept.reset();
                return false;
            }
        }
        sequencer_ = kept.get();
        return true;
    }
    struct Options {
        std::int64_t StartMs = 0;
        bool Loop = true;
        int KeyShift = 0;
        // Where the song's play position is after the frames, when given.
        std::int64_t* PositionMs = nullptr;
    };
    // The first frames frames of the song, from the silence of a closed device; the song is
    // stopped after them and the device let go.
    Sides Play(const Bytes& song, int frames, Options options) {
        sequencer_->SetVolume(MusicVolume);
        Start(*sequencer_, song, options);
        Midi::Testing::Settle();
        Sides sound = Record(*sequencer_, frames, options);
        sequencer_->Stop();
        Midi::Testing::Settle();
        EXPECT_FALSE(Audio::Testing::DeviceOpen());
        return sound;
    }
    Sides Play(const Bytes& song, int frames) { return Play(song, frames, Options{}); }

    // The first frames frames of each of two songs, each played on a fresh synthesizer: the two of
    // a new sequencer over the font. The synthesizer's chorus and reverberation run on from one
    // song to the next, so that only songs played from alike beginnings sound alike to the sample.
    // (The font's samples are not read again while the suite's sequencer over it holds them: Open
    // it first.)
    std::array<Sides, 2> PlayOnFreshSynthesizers(const std::string& font, const Bytes& first,
                                                 Options firstOptions, const Bytes& second,
                                                 Options secondOptions, int frames) {
        auto sequencer = Midi::Sequencer::Create(font);
        std::array<Sides, 2> sounds;
        if (sequencer == nullptr || !sequencer->Prepare()) {
            ADD_FAILURE() << font << " does not load";
            return sounds;
        }
        // The second synthesizer is made.
        Midi::Testing::Settle();
        sequencer->SetVolume(MusicVolume);
        Start(*sequencer, first, firstOptions);
        Midi::Testing::Settle();
        sounds[0] = Record(*sequencer, frames, firstOptions);
        // The first song falls silent and gives way without a fade-out; the second waits on the
        // other synthesizer at its start, silent, until its volume rises.
        sequencer->SetVolume(-127);
        Audio::Testing::AdvanceFrames(Midi::Sequencer::RampFrames);
        Start(*sequencer, second, secondOptions);
        Audio::Testing::AdvanceFrames(Midi::Sequencer::RampFrames);
        Midi::Testing::Settle();
        sequencer->SetVolume(MusicVolume);
        sounds[1] = Record(*sequencer, frames, secondOptions);
        sequencer->Stop();
        Midi::Testing::Settle();
        sequencer.reset();
        Midi::Testing::Settle();
        EXPECT_FALSE(Audio::Testing::DeviceOpen());
        return sounds;
    }

    Midi::Sequencer* sequencer_ = nullptr;

private:
    static std::map<std::string, std::unique_ptr<Midi::Sequencer>>& Sequencers() {
        static std::map<std::string, std::unique_ptr<Midi::Sequencer>> sequencers;
        return sequencers;
    }
    static void Start(Midi::Sequencer& sequencer, const Bytes& song, const Options& options) {
        EXPECT_TRUE(sequencer.Play(Midi::PrepareSong(song.data(), song.size()), options.StartMs, options.Loop,
                                   options.KeyShift));
    }
    // What the device plays over the next frames frames.
    static Sides Record(Midi::Sequencer& sequencer, int frames, const Options& options) {
        MixRecorder recorder;
        Audio::AttachClient(&recorder);
        Audio::Testing::AdvanceFrames(frames);
        Audio::DetachClient(&recorder);
        if (options.PositionMs != nullptr) *options.PositionMs = sequencer.PositionMs();
        return std::move(recorder.Sound);
    }
};

// How far the sound from frame from on differs from the reference's sound from frame reference on,
// over frames frames: the root mean square of the difference against the reference's, at the best
// of the alignments within shift frames either way (two synthesizer blocks: a song's events go in
// at the start of a block; 0 where both are timed alike).
inline double Mismatch(const Sides& reference, std::size_t referenceFrom, const Sides& sound,
                       std::size_t from, std::size_t frames, std::size_t shift = 128) {
    double energy = 0;
    for (std::size_t n = referenceFrom; n < referenceFrom + frames; ++n)
        energy += reference.Left[n] * reference.Left[n] + reference.Right[n] * reference.Right[n];
    double best = 1e9;
    for (std::size_t at = from - shift; at <= from + shift; ++at) {
        double difference = 0;
        for (std::size_t n = 0; n < frames; ++n) {
            const double left = sound.Left[at + n] - reference.Left[referenceFrom + n];
            const double right = sound.Right[at + n] - reference.Right[referenceFrom + n];
            difference += left * left + right * right;
        }
        best = std::min(best, difference);
    }
    // Stretches quieter than -80 dB are measured against that level.
    return std::sqrt(best / std::max(energy, 2e-8 * static_cast<double>(frames)));
}

// The level (root mean square of both sides) of frames frames from frame from, in decibels of full
// scale.
inline double LevelDb(const Sides& sound, std::size_t from, std::size_t frames) {
    double sum = 0;
    for (std::size_t n = from; n < from + frames; ++n)
        sum += sound.Left[n] * sound.Left[n] + sound.Right[n] * sound.Right[n];
    return 10 * std::log10(std::max(sum / (2.0 * static_cast<double>(frames)), 1e-20));
}

} // namespace MidiTest
