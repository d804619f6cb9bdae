// Sound handles, loading, playback control and stopping of normal sounds, and
// loop-point files, on the XAudio2 output (DirectSound where its own stop
// matters) over the virtual clock.
#include "VaSound.h"

#include "AsyncLoadTestSupport.h"
#include "InputTestSupport.h"
#include "SoundEncoders.h"
#include "SoundOutputTestSupport.h"
#include "VaASyncLoad.h"
#include "VaLog.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>

namespace {

using namespace VaVor;
using namespace VaVorTest;

std::u16string Wide(const std::filesystem::path& path) {
    const std::string text = path.string();
    return std::u16string(text.begin(), text.end());
}

// Stereo 16-bit at 44,100 Hz of the given frames.
Bytes StereoWave(int frames, int amplitude = 4000) {
    return PcmWave(2, 44100, 16, Tone(frames, 2, 440.0, amplitude));
}

class SoundHandles : public testing::Test {
protected:
    ScopedLogDirectory dir_;
    std::unique_ptr<ScopedSoundLayer> layer_ = std::make_unique<ScopedSoundLayer>(SoundRoute::XAudio2);
};

// ---- Handles and start-up ----

TEST(SoundStartup, OperationsBeforeStartUpAndASecondStartAreRefused) {
    ScopedLogDirectory dir;
    EXPECT_EQ(DeleteAllSoundHandles(), -1);
    ScopedSoundLayer layer(SoundRoute::XAudio2);
    ASSERT_EQ(layer.Started(), 0);
    EXPECT_EQ(StartSoundSystem(), -1);
    EXPECT_EQ(IsSoundOutputOpen(), 1);
    EXPECT_EQ(DeleteAllSoundHandles(), 0);
}

TEST_F(SoundHandles, DeleteAllKeepsOnlyTheKeptHandles) {
    const Bytes wave = StereoWave(441);
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    params.KeepFlag = 1;
    const int kept = LoadSoundFromMemoryCore(&params, 1, -1, wave.data(),
                                             static_cast<std::uint32_t>(wave.size()), 1, -1, 0, 0);
    const int plain = LoadSound(wave);
    ASSERT_GE(kept, 0);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(DeleteAllSoundHandles(0), 0);
    EXPECT_EQ(CheckSoundPlaying(kept), 0);
    EXPECT_EQ(CheckSoundPlaying(plain), -1);
}

TEST_F(SoundHandles, StaleAndForeignValuesAreRefusedByEveryOperation) {
    const int sound = LoadSound(StereoWave(441));
    ASSERT_GE(sound, 0);
    ASSERT_EQ(DeleteResHandle(sound), 0);
    const int next = LoadSound(StereoWave(441));
    ASSERT_GE(next, 0);
    EXPECT_NE(next, sound) << "a new handle carries a new check number";
    const int values[] = {sound, -1, 0, MakeResHandle(RESHANDLE_KIND_GRAPH, 1, 0),
                          MakeResHandle(RESHANDLE_KIND_SOUND, ResHandleCheck(next), 40000)};
    const std::vector<std::pair<const char*, std::function<std::int64_t(int)>>> operations = {
        {"play", [](int h) { return StartSoundPlayback(h, 1, 1); }},
        {"check", [](int h) { return CheckSoundPlaying(h); }},
        {"stop", [](int h) { return StopSoundPlayback(h, 0); }},
        {"level", [](int h) { return SetSoundVolumeLevel(100, h); }},
        {"decibel", [](int h) { return SetSoundVolumeDecibelScale(100, h); }},
        {"pan", [](int h) { return SetSoundPan(100, h); }},
        {"frequency", [](int h) { return SetSoundPlaybackFrequency(22050, h); }},
        {"rate", [](int h) { return QuerySoundSampleRate(h); }},
        {"position", [](int h) { return QuerySoundPositionMs(h); }},
        {"length", [](int h) { return QuerySoundLengthMs(h); }},
        {"seek", [](int h) { return SeekSoundToTimeMs(1, h); }},
        {"loop point", [](int h) { return SetSoundLoopPointSamples(1, h); }},
        {"loop end", [](int h) { return SetSoundLoopEndSamples(1, h); }},
        {"clone", [](int h) { return CloneSoundHandle(h, 2); }},
        {"convert", [](int h) { return ConvertSoundToStream(h); }},
    };
    for (int value : values)
        for (const auto& [name, operation] : operations)
            EXPECT_EQ(operation(value), -1) << name << " " << value;
    // Without an open output every operation refuses, also on a live handle.
    layer_.reset();
    for (const auto& [name, operation] : operations) EXPECT_EQ(operation(next), -1) << name;
}

TEST_F(SoundHandles, TheDumpLineNamesTheKindAndTheSamples) {
    const int normal = LoadSound(StereoWave(22050));
    ASSERT_EQ(DumpSoundRecord(&Record(normal)->Header), 0);
    SetSoundCreateDataType(2);
    const int stream = LoadSound(StereoWave(441));
    ASSERT_EQ(DumpSoundRecord(&Record(stream)->Header), 0);
    const std::string log = dir_.ReadLog();
    EXPECT_NE(log.find("Type:Normal SamplePerSec:44100 BitsPerSample:16 Channels:2 Samples:22050"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Type:Stream SamplePerSec:44100 BitsPerSample:16 Channels:2"), std::string::npos)
        << log;
}

// ---- Playback control ----

TEST_F(SoundHandles, BuffersPlayInTurnAndTheFourthPlayRestartsTheOldest) {
    const int sound = LoadSound(StereoWave(44100), 3);
    ASSERT_GE(sound, 0);
    SOUND_RECORD* record = Record(sound);
    ASSERT_EQ(record->BufferCount, 3);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
        layer_->Advance(4410);
    }
    for (int i = 0; i < 3; ++i) EXPECT_EQ(SndBufIsPlaying(&record->Buffers[i]), 1) << i;
    // The plays used buffers 1, 2 and 0: buffer 1 is the oldest.
    EXPECT_GT(record->Buffers[1].playFrame.load(), 8000);
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    EXPECT_EQ(record->CurrentBuffer, 1);
    EXPECT_EQ(record->Buffers[1].playFrame.load(), 0) << "the oldest starts again from 0";
    // Without from-top a busy next buffer is left alone and nothing new plays.
    const int before = record->Buffers[2].playFrame.load();
    EXPECT_EQ(StartSoundPlayback(sound, 1, 0), 0);
    EXPECT_EQ(record->Buffers[2].playFrame.load(), before);
    EXPECT_EQ(record->CurrentBuffer, 2);
}

TEST_F(SoundHandles, APlayWithoutFromTopContinuesWhereThePreviousBufferStands) {
    const int sound = LoadSound(StereoWave(44100), 1);
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    layer_->Advance(4410 * 2);
    ASSERT_EQ(StopSoundPlayback(sound, 0), 0);
    const std::int64_t stopped = QuerySoundPositionBytes(sound);
    EXPECT_GT(stopped, 4 * 4410);
    ASSERT_EQ(StartSoundPlayback(sound, 1, 0), 0);
    EXPECT_EQ(QuerySoundPositionBytes(sound), stopped);
    ASSERT_EQ(StopSoundPlayback(sound, 0), 0);
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    EXPECT_EQ(QuerySoundPositionBytes(sound), 0);
}

TEST_F(SoundHandles, PlayTypeZeroWaitsForTheEndOrAClosedWindow) {
    const int sound = LoadSound(StereoWave(4410));
    std::atomic<bool> done{false};
    // The device plays on another thread while the play waits.
    std::thread device([&] {
        while (!done) {
            Audio::Testing::AdvanceFrames(441);
            std::this_thread::yield();
        }
    });
    EXPECT_EQ(StartSoundPlayback(sound, 0, 1), 0);
    done = true;
    device.join();
    EXPECT_EQ(CheckSoundPlaying(sound), 0);
    WindowState.EndRequested = 1;
    EXPECT_EQ(StartSoundPlayback(sound, 0, 1), 0);
    EXPECT_EQ(CheckSoundPlaying(sound), 1) << "the closed window ended the wait, not the sound";
    WindowState.EndRequested = 0;
}

TEST_F(SoundHandles, VolumeScalesFollowTheirCurves) {
    const int sound = LoadSound(StereoWave(441), 2);
    struct Case {
        int CurveFlag;
        int Level;
        int Volume;
    };
    const Case cases[] = {{1, 255, 0},    {1, 128, -299},  {0, 128, -1496}, {0, 255, 0},
                          {1, 0, -10000}, {0, -5, -10000}, {1, 1, -2406},   {0, 1, -10000}};
    for (const Case& c : cases) {
        SetVolumeCurveMode(c.CurveFlag);
        ASSERT_EQ(SetSoundVolumeLevel(c.Level, sound), 0);
        EXPECT_EQ(QuerySoundChannelVolume(0, sound), c.Volume + 10000) << c.CurveFlag << "/" << c.Level;
        EXPECT_EQ(Record(sound)->ChannelVolumes[7], c.Volume);
        int volume = 0;
        SndBufGetChannelVolume(&Record(sound)->Buffers[1], 3, &volume);
        EXPECT_EQ(volume, c.Volume) << "every buffer and channel";
    }
    SetVolumeCurveMode(0);
    ASSERT_EQ(SetSoundVolumeDecibelScale(10000, sound), 0);
    EXPECT_EQ(Record(sound)->ChannelVolumes[0], 0);
    EXPECT_EQ(Record(sound)->ChannelLevels[0], 256);
    ASSERT_EQ(SetSoundVolumeDecibelScale(0, sound), 0);
    EXPECT_EQ(Record(sound)->ChannelVolumes[0], -10000);
}

TEST_F(SoundHandles, FrequencyMinusOneRestoresTheDataRate) {
    const int sound = LoadSound(PcmWave(1, 22050, 16, Tone(2205, 1, 300.0, 3000)));
    ASSERT_EQ(SetSoundPlaybackFrequency(30000, sound), 0);
    EXPECT_EQ(QuerySoundSampleRate(sound), 30000);
    ASSERT_EQ(SetSoundPlaybackFrequency(-1, sound), 0);
    EXPECT_EQ(QuerySoundSampleRate(sound), 22050);
    EXPECT_EQ(Record(sound)->Frequency, 0);
}

TEST_F(SoundHandles, PositionLengthAndSeekInMilliseconds) {
    const int sound = LoadSound(PcmWave(2, 44100, 16, Tone(44100 * 2, 2, 200.0, 2000)));
    EXPECT_EQ(QuerySoundLengthSamples(sound), 88200);
    EXPECT_EQ(QuerySoundLengthMs(sound), 2000);
    ASSERT_EQ(SeekSoundToTimeMs(1500, sound), 0);
    EXPECT_EQ(QuerySoundPositionBytes(sound), 66150 * 4);
    EXPECT_EQ(QuerySoundPositionMs(sound), 1500);
    EXPECT_EQ(SeekSoundToTimeMs(2000, sound), -1) << "the end is not a position";
    // 128-bit intermediates: no overflow for long times.
    EXPECT_EQ(MsToSamples(44100, 1000000000000ll), 44100000000000ll);
    EXPECT_EQ(SamplesToMs(44100, 44100000000000ll), 1000000000000ll);
    EXPECT_EQ(SamplesToMs(48000, 47), 0);
}

TEST_F(SoundHandles, APausedSoundThatWasPlayingCountsAsPlaying) {
    const int sound = LoadSound(StereoWave(44100));
    ASSERT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    ASSERT_EQ(PauseAllSounds(1), 0);
    EXPECT_EQ(SndBufIsPlaying(&Record(sound)->Buffers[0]), 0);
    EXPECT_EQ(CheckSoundPlaying(sound), 1);
    ASSERT_EQ(PauseAllSounds(0), 0);
    EXPECT_EQ(SndBufIsPlaying(&Record(sound)->Buffers[0]), 1);
}

// ---- Stopping ----

TEST(SoundStop, StopAtTheLoopEndLetsThePassFinish) {
    for (SoundRoute route : {SoundRoute::XAudio2, SoundRoute::DirectSound}) {
        ScopedLogDirectory dir;
        ScopedSoundLayer layer(route);
        const int sound = LoadSound(StereoWave(1000));
        ASSERT_EQ(StartSoundPlayback(sound, 3, 1), 0);
        layer.Advance(2500);
        ASSERT_EQ(StopSoundPlayback(sound, 1), 0);
        EXPECT_EQ(CheckSoundPlaying(sound), 1) << RouteName(route);
        layer.Advance(1500);
        EXPECT_EQ(CheckSoundPlaying(sound), 0) << RouteName(route);
        if (route == SoundRoute::DirectSound) {
            EXPECT_EQ(QuerySoundPositionBytes(sound), 4000) << "stopped at its end";
        }
    }
}

TEST_F(SoundHandles, ConvertingToAStreamKeepsTheHandleAndThePositionAndSurvivesAFailure) {
    const int sound = LoadSound(StereoWave(44100));
    ASSERT_EQ(SetSoundPan(-3000, sound), 0);
    ASSERT_EQ(SetSoundPositionBytes(4 * 1000, sound), 0);
    // The stream's ring cannot be made: the normal sound stays.
    Audio::Testing::SetSourceVoiceFailures(1);
    EXPECT_EQ(ConvertSoundToStream(sound), -1);
    EXPECT_EQ(Record(sound)->Stream.Kind, 0);
    EXPECT_EQ(QuerySoundLengthSamples(sound), 44100);
    EXPECT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    EXPECT_EQ(StopSoundPlayback(sound, 0), 0);
    EXPECT_NE(dir_.ReadLog().find("ストリームサウンドハンドルの作成に失敗しました"), std::string::npos);
    ASSERT_EQ(SetSoundPositionBytes(4 * 1000, sound), 0);
    ASSERT_EQ(ConvertSoundToStream(sound), 0);
    EXPECT_EQ(Record(sound)->Stream.Kind, 1);
    EXPECT_EQ(CheckSoundPlaying(sound), 0);
    EXPECT_EQ(QuerySoundPositionBytes(sound), 4 * 1000);
    EXPECT_EQ(QuerySoundPan(sound), -3000);
    EXPECT_EQ(QuerySoundLengthSamples(sound), 44100);
    EXPECT_EQ(CloneSoundHandle(sound, 2), -1) << "stream sounds have no clones";
}

// ---- Loading ----

TEST_F(SoundHandles, DataLongerThan180SecondsStreamsFromMemory) {
    for (int seconds : {180, 181}) {
        // 8-bit mono at 8,000 Hz keeps the image small.
        const Bytes wave = PcmWave(1, 8000, 8, std::vector<int>(8000 * seconds, 128));
        const int sound = LoadSound(wave);
        ASSERT_GE(sound, 0) << seconds;
        EXPECT_EQ(Record(sound)->Stream.Kind, seconds > 180 ? 1 : 0) << seconds;
        if (seconds > 180) {
            EXPECT_EQ(Record(sound)->Stream.Sources[0].DataType, 2);
            EXPECT_EQ(QuerySoundLengthSamples(sound), 8000 * 181);
        }
    }
}

// An MP3 of two streams joined, the second of another channel count or rate (the ACM's frame walk
// refuses it and the platform decoder takes it), loaded as a sound effect is (decoded whole) and as
// music and background sound are (a stream): both parts are there at the stream's format, each at
// its own pitch.
TEST_F(SoundHandles, AnMp3WhoseSecondPartChangesFormatLoadsAsEffectAndAsMusic) {
    const struct {
        const char* Name;
        int Channels, Rate;
    } joins[] = {{"stereo then mono", 1, 44100}, {"44,100 Hz then 22,050 Hz", 2, 22050}};
    for (const auto& join : joins) {
        const Bytes file = JoinedMp3(join.Channels, join.Rate);
        for (const int type : {0, 2}) {
            SCOPED_TRACE(std::string(join.Name) + (type == 0 ? ", sound effect" : ", music"));
            SetSoundCreateDataType(type);
            const int sound = LoadSound(file);
            ASSERT_GE(sound, 0);
            SOUND_RECORD* record = Record(sound);
            ASSERT_EQ(record->Format.nChannels, 2);
            const int rate = static_cast<int>(record->Format.nSamplesPerSec);
            EXPECT_TRUE(rate == 44100 || rate == join.Rate) << rate;
            ASSERT_EQ(record->Stream.Kind, type == 0 ? 0 : 1);
            Bytes pcm;
            if (type == 0) {
                const auto* bytes = static_cast<const unsigned char*>(record->Pcm);
                pcm.assign(bytes, bytes + record->PcmBytes);
            } else {
                SOUND_CONVERTER* converter = &record->Stream.Sources[0].Converter;
                ASSERT_EQ(converter->Kind, SOUND_CONVERTER_KIND_DIRECTSHOW_MP3);
                SeekSoundConverter(converter, 0);
                unsigned char block[4096];
                for (std::uint32_t n; (n = ReadSoundConverter(converter, block, sizeof block)) > 0;)
                    pcm.insert(pcm.end(), block, block + n);
            }
            ExpectJoinedMp3Pcm(pcm, rate, join.Channels == 1);
            EXPECT_EQ(DeleteResHandle(sound), 0);
        }
    }
}

// The sound load on the player's output takes exactly the headers the player plays (OutputHeaders),
// as a sound effect (decoded whole) and as music (a stream).
TEST_F(SoundHandles, AHeaderTheOutputDoesNotPlayIsRefusedByEveryLoad) {
    for (const OutputHeader& header : OutputHeaders)
        for (const int type : {0, 2}) {
            SCOPED_TRACE(std::string(header.Name) + (type == 0 ? ", sound effect" : ", music"));
            SetSoundCreateDataType(type);
            const int sound = LoadSound(OutputHeaderWave(header));
            EXPECT_EQ(sound >= 0, header.Refused == nullptr);
            if (sound >= 0) EXPECT_EQ(DeleteResHandle(sound), 0);
        }
}

TEST_F(SoundHandles, CreateSettingsAndBufferCounts) {
    struct Case {
        int Type;
        int Result;
        int Stored;
    };
    const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 2}, {3, 0, 3}, {4, -1, 3}, {-1, -1, 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(SetSoundCreateDataType(c.Type), c.Result) << c.Type;
        SOUND_CREATE_PARAMS params;
        CaptureSoundCreateParams(&params);
        EXPECT_EQ(params.DataType, c.Stored) << c.Type;
    }
    SetSoundCreateDataType(0);
    const Bytes wave = StereoWave(441);
    EXPECT_EQ(LoadSound(wave, 11), -1) << "eleven buffers are refused by the memory load";
    TestSupport::WriteBytes(dir_.Path() / "many.wav", wave);
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    const int sound = LoadSoundFileToHandle(&params, Wide(dir_.Path() / "many.wav").c_str(), 11, -1, 0, 0);
    ASSERT_GE(sound, 0);
    EXPECT_EQ(Record(sound)->BufferCount, 10) << "and clamped to ten by the file load";
    const int clone = CloneSoundHandle(sound, 3);
    ASSERT_GE(clone, 0);
    EXPECT_EQ(Record(clone)->Pcm, Record(sound)->Pcm);
    EXPECT_EQ(*Record(clone)->PcmRefCount, 2);
    EXPECT_EQ(Record(clone)->BufferCount, 3);
}

TEST_F(SoundHandles, LoadForStreamingChoosesTheSourceByTheNameAndKeepsTheSetting) {
    TestSupport::WriteBytes(dir_.Path() / "Voice.WAV", StereoWave(4410));
    TestSupport::WriteBytes(dir_.Path() / "music.ogg", StereoWave(4410));
    SetSoundCreateDataType(0);
    const int file = LoadSoundFileForStreaming((dir_.Path() / "Voice.WAV").string().c_str());
    const int memory = LoadSoundFileForStreaming((dir_.Path() / "music.ogg").string().c_str());
    ASSERT_GE(file, 0);
    ASSERT_GE(memory, 0);
    EXPECT_EQ(Record(file)->Stream.Sources[0].DataType, 3);
    EXPECT_EQ(Record(file)->Stream.HasFileSource, 1);
    EXPECT_EQ(Record(file)->Stream.RingSize, 4 * 44100 * 13);
    EXPECT_EQ(Record(memory)->Stream.Sources[0].DataType, 2);
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    EXPECT_EQ(params.DataType, 0);
}

TEST_F(SoundHandles, LoopsFromALoopFileOrTheDataTurnALoadIntoALoopingStream) {
    TestSupport::WriteBytes(dir_.Path() / "bgm.wav", StereoWave(44100));
    TestSupport::WriteText(dir_.Path() / "bgm_loop.txt", "LOOPSTART=1000\r\nLOOPLENGTH=500\r\n");
    SOUND_CREATE_PARAMS params;
    CaptureSoundCreateParams(&params);
    const int fromFile = LoadSoundFileToHandle(&params, Wide(dir_.Path() / "bgm.wav").c_str(), 1, -1, 0, 0);
    ASSERT_GE(fromFile, 0);
    const STREAM_SOUND_STATE& state = Record(fromFile)->Stream;
    EXPECT_EQ(state.Kind, 1);
    EXPECT_EQ(state.Sources[0].Loop.LoopPoint, 1000);
    EXPECT_EQ(state.Sources[0].Loop.LoopEnd, 1500);
    EXPECT_EQ(state.Sources[0].PassCount, 255);
    // The skip flag ignores the file.
    SetLoopInfoSkipFlag(1);
    CaptureSoundCreateParams(&params);
    const int skipped = LoadSoundFileToHandle(&params, Wide(dir_.Path() / "bgm.wav").c_str(), 1, -1, 0, 0);
    EXPECT_EQ(Record(skipped)->Stream.Kind, 0);
    SetLoopInfoSkipFlag(0);
    // A sampler loop of the WAVE data itself.
    Bytes chunks;
    PutChunk(chunks, "fmt ", FormatBody(1, 2, 44100, 4, 16));
    PutChunk(chunks, "smpl", SamplerBody(2000, 3999));
    Bytes data;
    for (int value : Tone(8000, 2, 300.0, 3000)) Put16(data, static_cast<std::uint32_t>(value) & 0xFFFF);
    PutChunk(chunks, "data", data);
    const int fromData = LoadSound(RiffWave(chunks));
    ASSERT_GE(fromData, 0);
    EXPECT_EQ(Record(fromData)->Stream.Kind, 1);
    EXPECT_EQ(Record(fromData)->Stream.Sources[0].Loop.LoopPoint, 2000);
    EXPECT_GT(Record(fromData)->Stream.Sources[0].Loop.LoopEnd, 2000);
}

// ---- Loops played through ----

// How a loop is given: by a loop file beside the sound file, by the Ogg comments of the file itself,
// in samples (as the engine sets the loop tags of a file), or as a time in milliseconds (the game's
// own loop return) that the sound's rate turns into samples.
enum class LoopGiven { LoopFile, Comments, Samples, Milliseconds };

// A looping sound: its form (16-bit stereo PCM WAVE, the same in the extensible format, which the
// platform decoder reads, or Ogg Vorbis), its rate, how its loop is given, the sample it returns to
// (for Milliseconds: the time) and the samples of a pass (0: to the end of the sound).
struct LoopedSound {
    const char* Name;
    enum { Wave, ExtensibleWave, Vorbis } Form;
    int Rate;
    LoopGiven Given;
    int Start, Pass;
};

// The interleaved 16-bit stereo samples of `frames` frames of the sound's tone, and its file (with the
// loop comments for Comments).
std::vector<int> LoopedSoundFile(const LoopedSound& sound, int frames, int start, int end, Bytes* file) {
    if (sound.Form != LoopedSound::Vorbis) {
        const std::vector<int> samples = Tone(frames, 2, 330.0, 12000);
        *file = sound.Form == LoopedSound::Wave ? PcmWave(2, sound.Rate, 16, samples)
                                                : ExtensibleWave(2, sound.Rate, 0x3, PcmBytes(16, samples));
        return samples;
    }
    std::vector<std::string> comments;
    if (sound.Given == LoopGiven::Comments)
        comments = {"LOOPSTART=" + std::to_string(start), "LOOPLENGTH=" + std::to_string(end - start)};
    *file = EncodeVorbis(TestSignal(2, sound.Rate, frames), 2, sound.Rate, comments);
    const Bytes pcm = ReferenceVorbis(*file);
    std::vector<int> samples(pcm.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = Sample16(pcm.data(), i);
    return samples;
}

// Frames of the output before a sound that is started sounds, at most: it sounds from the output's next
// pass on.
constexpr int PlayStartFrames = 2205;

// A looping sound returns to the sample of its loop at every pass, whether that lies on a whole
// millisecond or not, at 22,050, 32,000, 44,100 and 48,000 Hz, over a second or a tenth, to the sound's
// last sample or before it, through the WAVE decoder, the Vorbis decoder and the platform decoder
// (which resumes a seek at its frame): what the output plays of the sound up to
// the middle of its third pass is what it plays of the sound's samples played straight on (the start, then
// the samples from the loop start to the loop end again and again), played alike.
TEST_F(SoundHandles, ALoopReturnsToItsSampleAtEveryPass) {
    const LoopedSound sounds[] = {
        {"WAVE at 44,100 Hz, a loop file off a whole millisecond, a pass of a second", LoopedSound::Wave,
         44100, LoopGiven::LoopFile, 22087, 44100},
        {"WAVE at 48,000 Hz, a loop file off a whole millisecond", LoopedSound::Wave, 48000,
         LoopGiven::LoopFile, 12007, 4800},
        {"WAVE at 22,050 Hz, a loop file to the last sample", LoopedSound::Wave, 22050, LoopGiven::LoopFile,
         11031, 0},
        {"WAVE at 44,100 Hz, loop tags in samples", LoopedSound::Wave, 44100, LoopGiven::Samples, 22087,
         4410},
        {"WAVE at 32,000 Hz, the game's loop time", LoopedSound::Wave, 32000, LoopGiven::Milliseconds, 300,
         0},
        {"Vorbis at 48,000 Hz, its comments off a whole millisecond", LoopedSound::Vorbis, 48000,
         LoopGiven::Comments, 12001, 4800},
        {"Vorbis at 44,100 Hz, the game's loop time", LoopedSound::Vorbis, 44100, LoopGiven::Milliseconds,
         250, 0},
        {"extensible WAVE at 44,100 Hz, a loop file off a whole millisecond", LoopedSound::ExtensibleWave,
         44100, LoopGiven::LoopFile, 22087, 4410},
    };
    // The sounds play one after another, each alone, in one run of the output.
    layer_.reset();
    ScopedCapture capture(dir_.Path() / "played.wav");
    layer_ = std::make_unique<ScopedSoundLayer>(SoundRoute::XAudio2);
    int runs = 0;
    // Plays the file for frames frames and a little more, looped as the sound says or (without a sound)
    // straight on; the frame of the capture at which it was started.
    const auto play = [&](const Bytes& file, const LoopedSound* sound, int start, int end, int frames) {
        const std::filesystem::path song = dir_.Path() / ("song" + std::to_string(++runs) + ".snd");
        TestSupport::WriteBytes(song, file);
        SetSoundCreateDataType(2);
        int handle = -1;
        if (sound != nullptr && sound->Given == LoopGiven::LoopFile) {
            TestSupport::WriteText(dir_.Path() / ("song" + std::to_string(runs) + "_loop.txt"),
                                   "LOOPSTART=" + std::to_string(start) +
                                       "\r\nLOOPLENGTH=" + std::to_string(end - start) + "\r\n");
            SOUND_CREATE_PARAMS params;
            CaptureSoundCreateParams(&params);
            handle = LoadSoundFileToHandle(&params, Wide(song).c_str(), 1, -1, 0, 0);
        } else {
            handle = LoadSound(file);
        }
        EXPECT_GE(handle, 0);
        if (sound != nullptr && sound->Given == LoopGiven::Samples) {
            EXPECT_EQ(SetSoundLoopPointSamples(start, handle), 0);
            EXPECT_EQ(SetSoundLoopEndSamples(end, handle), 0);
        }
        if (sound != nullptr && sound->Given == LoopGiven::Milliseconds)
            EXPECT_EQ(SetSoundLoopPointMs(sound->Start, handle), 0);
        const std::uint64_t from = Audio::FramesPlayed();
        EXPECT_EQ(StartSoundPlayback(handle, 3, 1), 0);
        layer_->AdvanceServiced(frames + PlayStartFrames);
        EXPECT_EQ(DeleteResHandle(handle), 0);
        layer_->AdvanceServiced(PlayStartFrames);
        return from;
    };
    struct Played {
        std::uint64_t Looped, Straight;
        int Frames;
    };
    std::vector<Played> plays;
    const bool platformStarted = StartSoundConverterPlatform() == 0;
    for (const LoopedSound& sound : sounds) {
        SCOPED_TRACE(sound.Name);
        const int start = sound.Given == LoopGiven::Milliseconds
                              ? static_cast<int>(static_cast<std::int64_t>(sound.Start) * sound.Rate / 1000)
                              : sound.Start;
        // A loop in milliseconds returns from the end of the sound, a tenth of a second after it.
        const int pass = sound.Pass != 0 ? sound.Pass : sound.Rate / 10;
        Bytes file;
        // The sound holds more than its loop where the loop ends before its end.
        const std::vector<int> samples =
            LoopedSoundFile(sound, start + pass + (sound.Pass != 0 ? 2000 : 0), start, start + pass, &file);
        const int end = sound.Pass != 0 ? start + pass : static_cast<int>(samples.size() / 2);
        ASSERT_GE(samples.size(), static_cast<std::size_t>(end) * 2);
        ASSERT_GT(end - start, 1000);
        std::vector<int> straight(samples.begin(), samples.begin() + 2 * end);
        for (int n = 0; n < 2; ++n)
            straight.insert(straight.end(), samples.begin() + 2 * start, samples.begin() + 2 * end);
        // The start and one and a half passes after it, at the output's rate.
        const int frames = static_cast<int>((end + 1.5 * (end - start)) * Audio::DeviceRate / sound.Rate);
        const std::uint64_t looped = play(file, &sound, start, end, frames);
        plays.push_back({looped, play(PcmWave(2, sound.Rate, 16, straight), nullptr, 0, 0, frames), frames});
    }
    if (platformStarted) StopSoundConverterPlatform();
    layer_.reset();
    const std::vector<std::int16_t> captured = capture.Samples();
    // A sound sounds from the output's next pass on: its first frame that is not silent.
    const auto firstSounding = [&](std::uint64_t from) {
        std::size_t at = static_cast<std::size_t>(from) * 2;
        while (at + 1 < captured.size() && captured[at] == 0 && captured[at + 1] == 0) at += 2;
        return at;
    };
    for (std::size_t k = 0; k < plays.size(); ++k) {
        SCOPED_TRACE(sounds[k].Name);
        const std::size_t looped = firstSounding(plays[k].Looped),
                          straight = firstSounding(plays[k].Straight);
        const std::size_t samples = static_cast<std::size_t>(plays[k].Frames) * 2;
        ASSERT_LE(straight + samples, captured.size());
        ASSERT_LE(looped + samples, plays[k].Straight * 2);
        const auto differs = std::mismatch(captured.begin() + static_cast<std::ptrdiff_t>(looped),
                                           captured.begin() + static_cast<std::ptrdiff_t>(looped + samples),
                                           captured.begin() + static_cast<std::ptrdiff_t>(straight));
        EXPECT_EQ(differs.first - captured.begin(), static_cast<std::ptrdiff_t>(looped + samples))
            << "frame " << (differs.first - captured.begin() - static_cast<std::ptrdiff_t>(looped)) / 2
            << " of " << plays[k].Frames;
    }
}

TEST_F(SoundHandles, AnAsynchronousLoadIsFinishedByTheFirstOperation) {
    ScopedAsyncThreadCount threadCount;
    ASSERT_EQ(InitAsyncLoad(GetThisThreadId()), 0);
    ASSERT_EQ(StartAsyncThreads(4), 0);
    SetUseAsyncLoad(1);
    const Bytes wave = StereoWave(22050);
    const int sound = LoadSound(wave);
    ASSERT_GE(sound, 0);
    EXPECT_EQ(QuerySoundLengthSamples(sound), 22050);
    EXPECT_EQ(StartSoundPlayback(sound, 1, 1), 0);
    // A load that fails deletes its handle.
    const Bytes broken = {'R', 'I', 'F', 'F', 0, 0, 0, 0};
    const int failed = LoadSound(broken);
    ASSERT_GE(failed, 0);
    EXPECT_EQ(CheckSoundPlaying(failed), -1);
    SetUseAsyncLoad(0);
    StopAsyncThreads();
    EndAsyncLoad();
}

// ---- Loop-point files ----

TEST(SoundLoopFiles, TheNameReplacesTheFileNameExtensionOnly) {
    struct Case {
        const char16_t* Path;
        const char16_t* Expected;
    };
    const Case cases[] = {
        {u"BGM.ogg", u"BGM_loop.txt"},
        {u"C:\\Game\\Data\\BGM\\Title.wav", u"C:\\Game\\Data\\BGM\\Title_loop.txt"},
        {u"data.v2/music", u"data.v2/music_loop.txt"},
        {u"a/b.c.wav", u"a/b.c_loop.txt"},
        {u"noext", u"noext_loop.txt"},
    };
    for (const Case& c : cases) {
        char16_t buffer[64];
        ASSERT_EQ(MakeLoopFilePath(c.Path, buffer, sizeof buffer), 0);
        EXPECT_EQ(std::u16string(buffer), std::u16string(c.Expected));
    }
    char16_t tiny[8];
    ASSERT_EQ(MakeLoopFilePath(u"a_long_name.wav", tiny, sizeof tiny), 0);
    EXPECT_EQ(std::u16string(tiny), u"a_long_");
}

TEST(SoundLoopFiles, ContentsAndEncodings) {
    ScopedLogDirectory dir;
    struct Case {
        std::string Bytes;
        int Point; // -1: ignored
        int End;
    };
    auto utf16 = [](const std::string& text, bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : text) {
            out += bigEndian ? '\0' : c;
            out += bigEndian ? c : '\0';
        }
        return out;
    };
    const std::vector<Case> cases = {
        {"LOOPSTART=1000\nLOOPLENGTH=500\n", 1000, 1500},
        {"LOOPSTART=1000\r\nLOOPEND=4000", 1000, 4000},
        {"LOOPSTART = +1000 ; LOOPEND: =  2000", 1000, 2000},
        {"LOOPSTART=1000\nLOOPEND=900\n", -1, -1},
        {"LOOPSTART=1000", -1, -1},
        {"LOOPEND=2000\nLOOPSTART=1000\n", -1, -1},
        {"Loop LOOPSTART=1000\nLOOPEND=2000", -1, -1},
        {"LOOPSTART=1000\nLOOPLIMIT=2000", -1, -1},
        {"LO", -1, -1},
        {"LOOPSTART=99999999999\nLOOPEND=2", -1, -1},
        {utf16("LOOPSTART=1000\nLOOPLENGTH=500\n", false), 1000, 1500},
        {utf16("LOOPSTART=1000\nLOOPLENGTH=500\n", true), 1000, 1500},
        {"\xEF\xBB\xBFLOOPSTART=1000\nLOOPLENGTH=500\n", 1000, 1500},
        // A file that ends inside a character: nothing past its last byte is read.
        {"\xEF\xBB\xBFLOOPSTART=1000\nLOOPEND=2000\n\xF0", 1000, 2000},
        {"LOOPSTART=1000\nLOOPEND=2000\n\x81", 1000, 2000},
        {utf16("LOOPSTART=1000\nLOOPEND=2000\n", false) + "\x3D\xD8", 1000, 2000},
    };
    for (const Case& c : cases) {
        TestSupport::WriteText(dir.Path() / "x_loop.txt", c.Bytes);
        int point = -7, end = -7;
        const int result = ReadLoopPointFile(Wide(dir.Path() / "x_loop.txt").c_str(), &point, &end);
        EXPECT_EQ(result, c.Point < 0 ? -1 : 0) << c.Bytes;
        EXPECT_EQ(point, c.Point < 0 ? -7 : c.Point) << c.Bytes;
        EXPECT_EQ(end, c.Point < 0 ? -7 : c.End) << c.Bytes;
    }
    int point = 0, end = 0;
    EXPECT_EQ(ReadLoopPointFile(Wide(dir.Path() / "missing_loop.txt").c_str(), &point, &end), -1);
    EXPECT_EQ(dir.ReadLog().find("missing"), std::string::npos) << "a missing loop file is not logged";
}

} // namespace
