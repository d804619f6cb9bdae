// One game plays, in the running player, every kind of sound whose format changes on the way, as
// music, background sound, sound effect and, where a movie can carry it, movie sound: chained Ogg
// Vorbis whose second link is mono at half the rate, chained Ogg Vorbis of links alike, chained Ogg
// Opus whose second link is mono, MP3 frames of changing rates inside a WAVE file, an MP3 whose first
// frames have a lower rate, and 5.1 Vorbis and Opus. Each part of each sound sounds at a tone of its
// own; the audio capture must hold every part of every play at its pitch, for its length, in order,
// and the 5.1 channels on their sides of the down-mix. The plays run in stages, each kind in one role
// per stage, each stage marked in the capture by a pilot tone at its start.
//
// Before them the game plays invalid WAVE files, each by its database row and by its file name, each
// reported; then MP3s of two parts joined, the second of another channel count or rate, as music,
// background sound, sound effect and movie sound. The run ends with status 0, nothing written to the
// terminal (no sanitizer report, no line of the sound libraries), and sound still playing at its end.
//
// After the stages, in sections of their own marked by the pilot: sounds of six and eight channels at
// full scale, each alone as music, background sound, sound effect and movie sound, with no more
// samples of the capture at the limit than the files have; then extensible WAVE files of three to
// eight channels whose masks place their channels, each channel heard on the sides of its speaker
// position at the level of the down-mix (DownmixModel); then WAVE files whose samples fill less than
// their containers, each as music or background sound and as sound effects, heard as their tones at
// their levels, also where their format chunk follows a thousand other chunks (the odd-sized ones
// without their pad byte), or many in a Wave64 file. One run of the game serves the tests.
#include "tests/Library/Main/MovieTestSupport.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/CapturedTones.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"
#include "tests/platform/audio/DownmixModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#if defined(ZOLK_PLAYER)
namespace {

namespace fs = std::filesystem;
using GameRunSupport::Json;

// ---- Invalid WAVE files ----

// WAVE files whose headers no sound can be made of (16-bit PCM at 8,000 Hz, silent data, but for
// the field named), each played by its database row and by its file name as music, background
// sound or sound effect in turn, before the game's other sounds: each way is reported alike, with
// the file's name.
struct InvalidWave {
    const char* Name;
    std::uint32_t Channels, Rate, BlockAlign;
    bool Data;
};
constexpr InvalidWave InvalidWaves[] = {
    {"block-align", 2, 8000, 2, true},       {"no-channels", 0, 8000, 2, true},
    {"255-channels", 255, 8000, 510, true},  {"rate-0", 1, 0, 2, true},
    {"absurd-rate", 1, 4000000000, 2, true}, {"no-data", 1, 8000, 2, false},
};
const char* const KindFolders[] = {"BGM", "BGS", "SE"};

std::string InvalidWaveFile(std::size_t index, const char* way) {
    return std::string(KindFolders[index % 3]) + "/" + way + "-" + InvalidWaves[index].Name + ".wav";
}

VaVorTest::Bytes InvalidWaveBytes(const InvalidWave& wave) {
    using namespace VaVorTest;
    Bytes format;
    Put16(format, 1);
    Put16(format, wave.Channels);
    Put32(format, wave.Rate);
    Put32(format, 16000);
    Put16(format, wave.BlockAlign);
    Put16(format, 16);
    Put16(format, 0);
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, wave.Data ? "data" : "LIST", Bytes(800));
    return RiffWave(chunks);
}

// ---- The sounds and what must be heard of them ----

enum Role { Music, Background, Effect, Movie };
const char* const RoleNames[] = {"music", "background sound", "sound effect", "movie sound"};

// A tone and the sides of the capture it is heard on.
struct Tone {
    double Hz;
    bool Left = true, Right = true;
};
// A part of a sound: its tones, from Start for Seconds (of the sound's time).
struct Part {
    std::vector<Tone> Tones;
    double Start, Seconds;
};
struct Sound {
    std::string File; // below the data folder
    std::vector<Part> Parts;
    double Length; // seconds
};

enum Kind { VorbisRates, VorbisAlike, OpusChannels, Mp3InWave, Mp3LowerFirst, Vorbis51, Opus51, KindCount };
const char* const KindNames[] = {"chained Vorbis of a mono link at half the rate",
                                 "chained Vorbis of links alike",
                                 "chained Opus of a mono link",
                                 "MP3 of changing rates inside WAVE",
                                 "MP3 of a lower rate first",
                                 "5.1 Vorbis",
                                 "5.1 Opus"};

// The parts' tones (Hz), each of one sound only (a movie sounds as the sound of its kind), 140 Hz or
// more apart, so that each is told from the others within 40 ms; multiples of 20 Hz, so that the 5.1
// sounds join their start in phase where they loop; those of MP3 parts at 8,000 Hz below the band
// that frames of 32 kbit/s keep. The pilot that marks the stages sounds alone at its tone, an odd
// multiple of 110 Hz as the tones of the joined MP3s' clipped sum are not.
constexpr double Mp3InWaveTones[] = {500, 920, 640}, Mp3LowerFirstTones[] = {780, 1060},
                 VorbisRatesTones[] = {1200, 1340}, VorbisAlikeTones[] = {1480, 1620},
                 OpusChannelsTones[] = {1760, 1900};
// Front left, front right, centre, back left, back right (the low-frequency channel is silent).
constexpr double Vorbis51Tones[] = {2040, 2180, 2320, 2460, 2600},
                 Opus51Tones[] = {2740, 2880, 3020, 3160, 3300};
constexpr double PilotTone = 3630;
// Parts of 0.15 s (5.1: 0.25 s) at a fifth of full scale: all that sounds in a stage stays unclipped.
constexpr double PartSeconds = 0.15, SurroundSeconds = 0.25, PilotSeconds = 0.1;
constexpr float Scale = 0.2f;

VaVorTest::ToneLink Link(double tone, int channels, int rate, double seconds) {
    return {std::vector<double>(static_cast<std::size_t>(channels), tone), rate,
            static_cast<int>(std::lround(rate * seconds))};
}

// The sound of links one after another, each a part of its tone on both sides.
Sound LinksSound(std::string file, const std::vector<VaVorTest::ToneLink>& links) {
    Sound sound{std::move(file), {}, 0};
    for (const VaVorTest::ToneLink& link : links) {
        const double seconds = static_cast<double>(link.Frames) / link.Rate;
        sound.Parts.push_back({{{link.Tones[0]}}, sound.Length, seconds});
        sound.Length += seconds;
    }
    return sound;
}

// A 5.1 link (in the Ogg order: front left, centre, front right, back left, back right, low
// frequencies) and its part: front and back channels on their own side, the centre on both.
VaVorTest::ToneLink SurroundLink(const double (&tones)[5], int rate) {
    return {{tones[0], tones[2], tones[1], tones[3], tones[4], 0},
            rate,
            static_cast<int>(std::lround(rate * SurroundSeconds))};
}
Sound SurroundSound(std::string file, const double (&tones)[5]) {
    return {std::move(file),
            {{{{tones[0], true, false},
               {tones[1], false, true},
               {tones[2]},
               {tones[3], true, false},
               {tones[4], false, true}},
              0,
              SurroundSeconds}},
            SurroundSeconds};
}

// The sound of MP3 parts joined: each part's tone from where the reference decoder sounds it.
Sound Mp3Sound(std::string file, const std::vector<VaVorTest::Mp3Part>& parts) {
    Sound sound{std::move(file), {}, 0};
    for (const VaVorTest::Mp3Part& part : parts) {
        sound.Parts.push_back({{{part.Tone.Frequency}},
                               sound.Length + static_cast<double>(part.ToneStart) / part.Tone.Rate,
                               part.Tone.Seconds});
        sound.Length += static_cast<double>(part.DecodedFrames) / part.Tone.Rate;
    }
    return sound;
}

// The movies and the kind of sound each carries. Movies of Ogg Theora carry chained Vorbis and 5.1
// Vorbis (the player plays only Vorbis beside Theora, so no movie carries chained Opus); Matroska and
// WebM carry 5.1; AVI and Matroska carry the MP3 frames of changing rates. Matroska and WebM files go
// by the name of an MP4, as a picture takes a movie by its file's extension.
enum MovieIndex {
    ChainedRatesOgv,
    ChainedAlikeOgv,
    RatesAvi,
    LowerFirstMkv,
    SurroundVorbisMkv,
    SurroundVorbisOgv,
    SurroundOpusWebm,
    MovieCount
};
struct MovieCase {
    Kind Of;
    const char* File;
};
constexpr MovieCase Movies[] = {
    {VorbisRates, "Movie/chained-rates.ogv"}, {VorbisAlike, "Movie/chained-alike.ogv"},
    {Mp3InWave, "Movie/rates.avi"},           {Mp3LowerFirst, "Movie/lower-first.mp4"},
    {Vorbis51, "Movie/surround-vorbis.mp4"},  {Vorbis51, "Movie/surround-vorbis.ogv"},
    {Opus51, "Movie/surround-opus.mp4"},
};
static_assert(std::size(Movies) == MovieCount);

// An Ogg Theora movie of 64 x 48 at 30 frames a second whose Vorbis links are the links' (a link of
// Theora and Vorbis each).
MovieTest::Bytes TheoraMovie(const std::vector<VaVorTest::ToneLink>& links) {
    MovieTest::Bytes file;
    int serial = 0x7000;
    for (const VaVorTest::ToneLink& link : links) {
        std::vector<float> pcm = VaVorTest::ChannelTones(link.Rate, link.Frames, link.Tones);
        for (float& sample : pcm) sample *= Scale;
        const int frames = static_cast<int>(std::ceil(30.0 * link.Frames / link.Rate));
        const MovieTest::TheoraMovieSound sound{std::move(pcm), static_cast<int>(link.Tones.size()),
                                                link.Rate, serial, serial + 1};
        serial += 2;
        const MovieTest::Bytes bytes = MovieTest::MakeTheoraMovie({64, 48, 30, frames, 16, 0}, &sound);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

// ---- Full scale alone in each role, and extensible WAVE files ----

// Sounds of six and eight channels with one tone at full scale in every channel, in phase, the most a
// down-mix can sum: each plays alone in one role, at a tone of its own by which it is found. A movie's
// sound is 16-bit PCM in Matroska (by the name of an MP4), that of the WAVE file of the movie's name
// and ".wav", which the tool run that makes the other movies copies. Music and background sound have
// LoopingSoloFrames before the next play starts, and are stopped SoloTailFrames before it; a sound
// effect has EffectSoloFrames, a movie MovieSoloFrames (for its opening).
struct FullScalePlay {
    int Channels;
    Role As;
    double Hz;
    const char* File;
};
constexpr FullScalePlay FullScalePlays[] = {
    {6, Effect, 3920, "Sound/full-6-effect.wav"}, {8, Effect, 4060, "Sound/full-8-effect.wav"},
    {6, Music, 4200, "BGM/full-6.wav"},           {8, Music, 4340, "BGM/full-8.wav"},
    {6, Background, 4480, "BGS/full-6.wav"},      {8, Background, 4620, "BGS/full-8.wav"},
    {6, Movie, 4760, "Movie/full-6.mp4"},         {8, Movie, 4900, "Movie/full-8.mp4"},
};
constexpr double FullScaleSeconds = 0.1;
constexpr int LoopingSoloFrames = 12, SoloTailFrames = 4, EffectSoloFrames = 9, MovieSoloFrames = 20;
// The frames the pilot sounds for, and a little more.
constexpr int PilotFrames = 8;

// Extensible WAVE files of each count, their channels at the speaker positions of their masks, each
// channel at a tone of its own at ExtensibleLevel of full scale (all of them together stay unclipped),
// played together as sound effects. They are loaded as they play, through the media files' decoder,
// which would hold up the stream refills of the sounds of a stage.
struct ExtensibleFile {
    int Channels;
    std::uint32_t Mask;
};
constexpr ExtensibleFile ExtensibleFiles[] = {
    {3, 0x103}, // front left, right, back centre
    {4, 0x33},  // front left, right, back left, right
    {5, 0x607}, // front left, right, centre, side left, right
    {6, 0x60F}, // front left, right, centre, low frequencies, side left, right
    {7, 0x13F}, // front left, right, centre, low frequencies, back left, right, back centre
    {8, 0x63F}, // front left, right, centre, low frequencies, back left, right, side left, right
};
constexpr double ExtensibleLevel = 0.1, ExtensibleSeconds = 0.15;

std::string ExtensibleName(const ExtensibleFile& file) {
    return "Sound/extensible-" + std::to_string(file.Channels) + ".wav";
}

// The tones of the files' channels, in order: 140 Hz apart from 500 Hz on, away from the pilot's.
std::vector<std::vector<double>> ExtensibleTones() {
    std::vector<std::vector<double>> tones;
    double hz = 500;
    for (const ExtensibleFile& file : ExtensibleFiles) {
        tones.emplace_back();
        while (static_cast<int>(tones.back().size()) < file.Channels) {
            if (std::abs(hz - PilotTone) >= 140) tones.back().push_back(hz);
            hz += 140;
        }
    }
    return tones;
}

// WAVE files of samples in containers wider than their bits (VaVorTest::ContainerPairs), each channel
// at a tone of its own at ContainerLevel of full scale, three quarters of them with their format chunk
// after many other chunks (one of those quarters in Wave64 files), played in sections of their own: in
// section k pairs 2k and 2k + 1 as music and background sound, every other pair as a sound effect, so that
// each is heard once as a stream that loops and as a sound effect in every other section. A section plays its
// music and background sound for ContainerStreamFrames, some passes of the files' length.
constexpr double ContainerLevel = 0.08, ContainerSeconds = 0.15;
constexpr int ContainerStreamFrames = 20;
constexpr std::size_t ContainerSections = std::size(VaVorTest::ContainerPairs) / 2;

std::string ContainerName(std::size_t pair) {
    return "Sound/containers-" + std::to_string(pair) + ".wav";
}

// The tones of the pairs' channels, in order: 140 Hz apart from 500 Hz on, away from the pilot's.
std::vector<std::vector<double>> ContainerTones() {
    std::vector<std::vector<double>> tones;
    double hz = 500;
    for (const VaVorTest::ContainerPair& pair : VaVorTest::ContainerPairs) {
        tones.emplace_back();
        while (static_cast<int>(tones.back().size()) < pair.Channels) {
            if (std::abs(hz - PilotTone) >= 140) tones.back().push_back(hz);
            hz += 140;
        }
    }
    return tones;
}

// Sample i of a tone at the level (of full scale), at 44,100 Hz in 16 bits.
std::int16_t ToneSample(double hz, double level, int i) {
    return static_cast<std::int16_t>(std::lround(level * 32767 * std::sin(2 * M_PI * hz * i / 44100)));
}

// 16-bit PCM of channels at the tones, each at the level, for the seconds at 44,100 Hz (written in
// place: the tests' code is not optimised, and a byte at a time was a noticeable share of the test's
// time).
VaVorTest::Bytes TonePcm(const std::vector<double>& tones, double level, double seconds) {
    const int frames = static_cast<int>(std::lround(44100 * seconds));
    VaVorTest::Bytes pcm(static_cast<std::size_t>(frames) * tones.size() * 2);
    unsigned char* out = pcm.data();
    for (int i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < tones.size(); ++c, out += 2) {
            // Channels of one tone repeat the sample before.
            const auto sample = c > 0 && tones[c] == tones[c - 1]
                                    ? static_cast<std::uint16_t>(out[-2] | out[-1] << 8)
                                    : static_cast<std::uint16_t>(ToneSample(tones[c], level, i));
            out[0] = static_cast<unsigned char>(sample);
            out[1] = static_cast<unsigned char>(sample >> 8);
        }
    return pcm;
}

// The WAVE file of a full-scale play's sound, below the data folder.
std::string FullScaleWave(const FullScalePlay& play) {
    return std::string(play.File) + (play.As == Movie ? ".wav" : "");
}

// Writes the full-scale plays' WAVE files and the extensible files below the data folder.
void WriteSoloSounds(const fs::path& data) {
    for (const FullScalePlay& play : FullScalePlays)
        TestSupport::WriteBytes(
            data / FullScaleWave(play),
            VaVorTest::SimpleWave(
                1, play.Channels, 44100, 2 * play.Channels, 16,
                TonePcm(std::vector<double>(static_cast<std::size_t>(play.Channels), play.Hz), 1.0,
                        FullScaleSeconds)),
            TestSupport::Folders::Made);
    const std::vector<std::vector<double>> tones = ExtensibleTones();
    for (std::size_t f = 0; f < std::size(ExtensibleFiles); ++f)
        TestSupport::WriteBytes(
            data / ExtensibleName(ExtensibleFiles[f]),
            VaVorTest::ExtensibleWave(ExtensibleFiles[f].Channels, 44100, ExtensibleFiles[f].Mask,
                                      TonePcm(tones[f], ExtensibleLevel, ExtensibleSeconds)),
            TestSupport::Folders::Made);
    const std::vector<std::vector<double>> containerTones = ContainerTones();
    for (std::size_t p = 0; p < std::size(VaVorTest::ContainerPairs); ++p) {
        const VaVorTest::Bytes wave =
            VaVorTest::ContainerPairWave(VaVorTest::ContainerPairs[p], containerTones[p], ContainerLevel,
                                         44100, static_cast<int>(std::lround(44100 * ContainerSeconds)));
        // A quarter of the files have their format chunk after 1,000 other chunks (whose odd-sized ones
        // lack their pad byte), a quarter after 65 in BW64, a quarter after 65 in Wave64.
        TestSupport::WriteBytes(data / ContainerName(p),
                                p % 4 == 0   ? wave
                                : p % 4 == 1 ? VaVorTest::WaveLaidOut(wave, "RIFF", 1000, false,
                                                                      VaVorTest::Ds64TableLength, false)
                                : p % 4 == 2 ? VaVorTest::WaveLaidOut(wave, "BW64", 65)
                                             : VaVorTest::WaveLaidOut(wave, "Wave64", 65),
                                TestSupport::Folders::Made);
    }
}

// The samples of a full-scale play's tone at the limit, in each channel.
long FullScaleLimitSamples(const FullScalePlay& play) {
    long count = 0;
    for (int i = 0; i < static_cast<int>(std::lround(44100 * FullScaleSeconds)); ++i)
        count += std::abs(ToneSample(play.Hz, 1.0, i)) >= 32767;
    return count;
}

// The MP3 kinds' sound as the movies' decoder makes it, which the same tool run writes beside the game
// (16-bit stereo WAVE at 44,100 Hz): that decoder sounds a part after a change of rate a little later
// than the reference decoder does.
const char* DecodedMovieSound(Kind kind) {
    return kind == Mp3InWave ? "rates-decoded.wav" : "lower-first-decoded.wav";
}

// Writes every kind's sound and the movies of Ogg Theora below the data folder, and the sounds the
// movies of other containers take their sound from; the ffmpeg arguments (inputs from 2 on, after
// the joined-MP3 movie's) that make those movies, and the MP3 kinds' decoded sound into the folder
// work, in one run.
std::array<Sound, KindCount> WriteSounds(const fs::path& data, const fs::path& work,
                                         std::string* movieArguments) {
    using VaVorTest::ChainedOgg;
    const auto write = [&data](const Sound& sound, const VaVorTest::Bytes& bytes) {
        TestSupport::WriteBytes(data / sound.File, bytes, TestSupport::Folders::Made);
    };
    std::array<Sound, KindCount> sounds;
    const std::vector<VaVorTest::ToneLink> rates = {Link(VorbisRatesTones[0], 2, 44100, PartSeconds),
                                                    Link(VorbisRatesTones[1], 1, 22050, PartSeconds)};
    const std::vector<VaVorTest::ToneLink> alike = {Link(VorbisAlikeTones[0], 2, 44100, PartSeconds),
                                                    Link(VorbisAlikeTones[1], 2, 44100, PartSeconds)};
    sounds[VorbisRates] = LinksSound("Sound/chained-rates.ogg", rates);
    write(sounds[VorbisRates], ChainedOgg(rates, false, {}, Scale));
    sounds[VorbisAlike] = LinksSound("Sound/chained-alike.ogg", alike);
    write(sounds[VorbisAlike], ChainedOgg(alike, false, {}, Scale));
    const std::vector<VaVorTest::ToneLink> opus = {Link(OpusChannelsTones[0], 2, 48000, PartSeconds),
                                                   Link(OpusChannelsTones[1], 1, 48000, PartSeconds)};
    sounds[OpusChannels] = LinksSound("Sound/chained-channels.opus", opus);
    write(sounds[OpusChannels], ChainedOgg(opus, true, {}, Scale));

    const std::vector<VaVorTest::Mp3Part> inWave =
        VaVorTest::Mp3Parts({{1, 8000, Mp3InWaveTones[0], PartSeconds},
                             {2, 22050, Mp3InWaveTones[1], PartSeconds},
                             {1, 8000, Mp3InWaveTones[2], PartSeconds}},
                            Scale);
    sounds[Mp3InWave] = Mp3Sound("Sound/rates.wav", inWave);
    write(sounds[Mp3InWave], VaVorTest::Mp3InWave(VaVorTest::JoinMp3Parts(inWave), 1, 8000));
    TestSupport::WriteBytes(data / "Movie/rates.mp3", VaVorTest::JoinMp3Parts(inWave),
                            TestSupport::Folders::Made);
    const std::vector<VaVorTest::Mp3Part> lowerFirst = VaVorTest::Mp3Parts(
        {{1, 8000, Mp3LowerFirstTones[0], PartSeconds}, {2, 44100, Mp3LowerFirstTones[1], PartSeconds}},
        Scale);
    sounds[Mp3LowerFirst] = Mp3Sound("Sound/lower-first.mp3", lowerFirst);
    write(sounds[Mp3LowerFirst], VaVorTest::JoinMp3Parts(lowerFirst));

    sounds[Vorbis51] = SurroundSound("Sound/surround.ogg", Vorbis51Tones);
    write(sounds[Vorbis51], ChainedOgg({SurroundLink(Vorbis51Tones, 44100)}, false, {}, Scale));
    sounds[Opus51] = SurroundSound("Sound/surround.opus", Opus51Tones);
    write(sounds[Opus51], ChainedOgg({SurroundLink(Opus51Tones, 48000)}, true, {}, Scale));

    TestSupport::WriteBytes(data / Movies[ChainedRatesOgv].File, TheoraMovie(rates));
    TestSupport::WriteBytes(data / Movies[ChainedAlikeOgv].File, TheoraMovie(alike));
    TestSupport::WriteBytes(data / Movies[SurroundVorbisOgv].File,
                            TheoraMovie({SurroundLink(Vorbis51Tones, 44100)}));

    // The other movies copy the sound's packets as they are, beside the pattern (input 0).
    const auto quoted = [&data](const std::string& file) { return "'" + (data / file).string() + "' "; };
    // The full-scale movies take their sound from inputs 6 on.
    WriteSoloSounds(data);
    std::string fullScaleInputs, fullScaleOutputs;
    int input = 6;
    for (const FullScalePlay& play : FullScalePlays) {
        if (play.As != Movie) continue;
        fullScaleInputs += "-i " + quoted(FullScaleWave(play));
        fullScaleOutputs += "-map 0:v -map " + std::to_string(input++) +
                            ":a -c:v mpeg4 -c:a copy -shortest -f matroska " + quoted(play.File);
    }
    *movieArguments =
        "-i " + quoted(sounds[Vorbis51].File) + "-i " + quoted(sounds[Opus51].File) + "-i " +
        quoted("Movie/rates.mp3") + "-i " + quoted(sounds[Mp3LowerFirst].File) + fullScaleInputs +
        fullScaleOutputs + "-map 0:v -map 2:a -c:v mpeg4 -c:a copy -shortest -f matroska " +
        quoted(Movies[SurroundVorbisMkv].File) +
        "-map 0:v -map 3:a -c:v libvpx -c:a copy -shortest -f webm " + quoted(Movies[SurroundOpusWebm].File) +
        "-map 0:v -map 4:a -c:v mpeg4 -c:a copy -shortest -f avi " + quoted(Movies[RatesAvi].File) +
        "-map 0:v -map 5:a -c:v mpeg4 -c:a copy -shortest -f matroska " + quoted(Movies[LowerFirstMkv].File);
    for (const auto& [input, kind] : {std::pair{4, Mp3InWave}, std::pair{5, Mp3LowerFirst}})
        *movieArguments += "-map " + std::to_string(input) +
                           ":a -ar 44100 -ac 2 -c:a pcm_s16le -fflags +bitexact -f wav '" +
                           (work / DecodedMovieSound(kind)).string() + "' ";
    return sounds;
}

// The kinds' sound as movie sound: the MP3 kinds' parts start where the movies' decoder sounds them.
std::array<Sound, KindCount> MovieSounds(const std::array<Sound, KindCount>& sounds, const fs::path& work) {
    std::array<Sound, KindCount> movieSounds = sounds;
    for (Kind kind : {Mp3InWave, Mp3LowerFirst}) {
        const std::vector<float> decoded =
            CapturedTones::Side(TestSupport::ReadText(work / DecodedMovieSound(kind)), 0);
        for (Part& part : movieSounds[kind].Parts) {
            const std::vector<std::pair<int, int>> runs =
                CapturedTones::Runs(decoded, 0, decoded.size(), part.Tones[0].Hz);
            EXPECT_EQ(runs.size(), 1u) << KindNames[kind] << " decoded for the movies";
            if (!runs.empty()) part.Start = runs[0].first / 100.0;
        }
    }
    return movieSounds;
}

// ---- The stages ----

// What a stage plays: each kind in one role at most, so that every tone of the stage is of one play.
struct Stage {
    Kind Music, Background;
    std::vector<Kind> Effects;
    std::vector<MovieIndex> Movies;
};
// Every kind as music, background sound and sound effect once, every movie once; the MP3s of changing
// rates, the longest, share their stages.
const Stage Stages[] = {
    {Mp3InWave, Mp3LowerFirst, {VorbisRates}, {ChainedAlikeOgv, SurroundOpusWebm}},
    {Mp3LowerFirst, Mp3InWave, {VorbisAlike}, {ChainedRatesOgv, SurroundVorbisMkv}},
    {VorbisRates, VorbisAlike, {Mp3InWave, Mp3LowerFirst, OpusChannels}, {SurroundVorbisOgv}},
    {VorbisAlike, VorbisRates, {}, {RatesAvi, LowerFirstMkv}},
    {OpusChannels, Vorbis51, {Opus51}, {}},
    {Vorbis51, Opus51, {OpusChannels}, {}},
    {Opus51, OpusChannels, {Vorbis51}, {}},
};

// A stage starts its plays a frame apart, so that one's loading does not hold up the fade-in of
// another (music and background sound fade in from silence over the frame after their start): the
// pilot and the music, the background sound, the sound effects, then the movies. It ends with the
// music and background sound stopped and GapFrames of silence before the next.
constexpr int RoleFrame[] = {0, 1, 2, 3};
constexpr int GapFrames = 6;

// Music and background sound loop: a sound of parts is heard until its first part sounds again after
// its last, a pass later than that (their fade-in may cover their first pass, see ExpectHeardWhole); a
// sound of one part for its length. Others are heard to the end of their last part.
bool Loops(Role role) {
    return role == Music || role == Background;
}
double HeardSeconds(const Sound& sound, Role role) {
    if (!Loops(role)) return sound.Parts.back().Start + sound.Parts.back().Seconds;
    if (sound.Parts.size() == 1) return sound.Parts[0].Seconds + 0.1;
    return 2 * sound.Length + sound.Parts[0].Start + sound.Parts[0].Seconds;
}

// The frames from a stage's start to its music's stop: the longest play with the frames a start may be
// held up (a movie's opening more).
int StageFrames(const Stage& stage, const std::array<Sound, KindCount>& sounds,
                const std::array<Sound, KindCount>& movieSounds) {
    double frames = 0;
    const auto play = [&frames](const Sound& sound, Role role, int slack) {
        frames = std::max(frames, RoleFrame[role] + HeardSeconds(sound, role) * 60 + slack);
    };
    play(sounds[stage.Music], Music, 6);
    play(sounds[stage.Background], Background, 6);
    for (Kind kind : stage.Effects) play(sounds[kind], Effect, 6);
    for (MovieIndex movie : stage.Movies) play(movieSounds[Movies[movie].Of], Movie, 12);
    return static_cast<int>(std::ceil(frames));
}

Json PlayRow(int kind, int row) {
    return {{"Ints", {140, kind << 4 | row << 8, 0}}};
}
Json StopRow(int kind) {
    return PlayRow(kind, 0xFFFF);
}
Json Wait(int frames) {
    return {{"Ints", {180, frames}}};
}
// Shows a movie as a picture at x.
Json ShowMovie(int picture, int x, const std::string& file) {
    return {{"Ints", {150, 0,       picture, 0, 1, 1, 1, 255, x, 10, 100, 0,  0, 16777216,
                      0,   picture, 0,       0, 0, 0, 0, 40,  0, 0,  40,  40, 40}},
            {"Texts", {file}}};
}

// The rows of the system database's sound types (1 music, 2 background sound, 3 sound effect).
int AddRow(Json& types, int kind, const std::string& file) {
    Json& rows = types[kind + 1]["Rows"];
    rows.push_back({{"Strings", {file}}, {"Ints", {100, 0, 0}}});
    return static_cast<int>(rows.size()) - 1;
}

// The sections after the stages, each started by the pilot: the full-scale plays one after another
// (the first after the pilot has ended), then the extensible files together. Their frames go to
// frames.
void AddSoloSections(Json& types, int pilot, Json& commands, std::vector<int>* frames) {
    commands.push_back(PlayRow(Effect, pilot));
    commands.push_back(Wait(PilotFrames));
    int sectionFrames = PilotFrames;
    for (std::size_t i = 0; i < std::size(FullScalePlays); ++i) {
        const FullScalePlay& play = FullScalePlays[i];
        if (play.As == Movie) {
            commands.push_back(ShowMovie(static_cast<int>(10 + i), 10, play.File));
            commands.push_back(Wait(MovieSoloFrames));
            sectionFrames += MovieSoloFrames;
        } else if (Loops(play.As)) {
            commands.push_back(PlayRow(play.As, AddRow(types, play.As, play.File)));
            commands.push_back(Wait(LoopingSoloFrames - SoloTailFrames));
            commands.push_back(StopRow(play.As));
            commands.push_back(Wait(SoloTailFrames));
            sectionFrames += LoopingSoloFrames;
        } else {
            commands.push_back(PlayRow(play.As, AddRow(types, play.As, play.File)));
            commands.push_back(Wait(EffectSoloFrames));
            sectionFrames += EffectSoloFrames;
        }
    }
    frames->push_back(sectionFrames);

    frames->push_back(static_cast<int>(std::ceil(ExtensibleSeconds * 60)) + GapFrames);
    commands.push_back(PlayRow(Effect, pilot));
    for (const ExtensibleFile& file : ExtensibleFiles)
        commands.push_back(PlayRow(Effect, AddRow(types, Effect, ExtensibleName(file))));
    commands.push_back(Wait(frames->back()));

    // The container pairs' sections: the pilot and the music, the background sound a frame later, the
    // sound effects a frame after that.
    std::vector<std::array<int, 3>> rows;
    for (std::size_t p = 0; p < std::size(VaVorTest::ContainerPairs); ++p)
        rows.push_back({AddRow(types, Music, ContainerName(p)), AddRow(types, Background, ContainerName(p)),
                        AddRow(types, Effect, ContainerName(p))});
    for (std::size_t section = 0; section < ContainerSections; ++section) {
        frames->push_back(ContainerStreamFrames + GapFrames);
        commands.push_back(PlayRow(Effect, pilot));
        commands.push_back(PlayRow(Music, rows[2 * section][Music]));
        commands.push_back(Wait(1));
        commands.push_back(PlayRow(Background, rows[2 * section + 1][Background]));
        commands.push_back(Wait(1));
        for (std::size_t p = 0; p < rows.size(); ++p)
            if (p / 2 != section) commands.push_back(PlayRow(Effect, rows[p][Effect]));
        commands.push_back(Wait(ContainerStreamFrames - 2));
        commands.push_back(StopRow(Music));
        commands.push_back(StopRow(Background));
        commands.push_back(Wait(GapFrames));
    }
}

// The game's commands: the invalid WAVEs both ways (each reported in a box the decide key confirms),
// the joined MP3s' stage, the stages of the sounds of every kind and the end of the game. The frames
// of each stage go to frames.
Json Commands(Json& types, const std::array<Sound, KindCount>& sounds,
              const std::array<Sound, KindCount>& movieSounds, std::vector<int>* frames) {
    Json commands = Json::array();
    for (std::size_t i = 0; i < std::size(InvalidWaves); ++i) {
        const int kind = static_cast<int>(i % 3);
        commands.push_back(PlayRow(kind, AddRow(types, kind, InvalidWaveFile(i, "row"))));
        commands.push_back({{"Ints", {140, 2 << 24 | kind << 4, 0, 0, 0, 0, 0, 0}},
                            {"Texts", {InvalidWaveFile(i, "file")}}});
    }
    const int pilot = AddRow(types, Effect, "Sound/pilot.wav");
    // The joined MP3s are row 0 of each kind: 1.2 s each, the movie's opening besides.
    frames->push_back(84);
    for (int kind = 0; kind < 3; ++kind) commands.push_back(PlayRow(kind, 0));
    commands.push_back(PlayRow(Effect, pilot));
    commands.push_back(ShowMovie(1, 10, "Movie/joined.avi"));
    commands.push_back(Wait(frames->back()));
    commands.push_back(StopRow(Music));
    commands.push_back(StopRow(Background));
    commands.push_back(Wait(GapFrames));

    std::array<std::array<int, 3>, KindCount> rows;
    for (int kind = 0; kind < KindCount; ++kind)
        for (int role = Music; role <= Effect; ++role)
            rows[kind][role] = AddRow(types, role, sounds[kind].File);
    for (const Stage& stage : Stages) {
        frames->push_back(StageFrames(stage, sounds, movieSounds));
        commands.push_back(PlayRow(Effect, pilot));
        commands.push_back(PlayRow(Music, rows[stage.Music][Music]));
        commands.push_back(Wait(1));
        commands.push_back(PlayRow(Background, rows[stage.Background][Background]));
        commands.push_back(Wait(1));
        for (Kind kind : stage.Effects) commands.push_back(PlayRow(Effect, rows[kind][Effect]));
        commands.push_back(Wait(1));
        for (std::size_t i = 0; i < stage.Movies.size(); ++i)
            commands.push_back(ShowMovie(static_cast<int>(2 + i), static_cast<int>(60 + 50 * i),
                                         Movies[stage.Movies[i]].File));
        commands.push_back(Wait(frames->back() - RoleFrame[Movie]));
        commands.push_back(StopRow(Music));
        commands.push_back(StopRow(Background));
        commands.push_back(Wait(GapFrames));
    }
    AddSoloSections(types, pilot, commands, frames);
    commands.push_back({{"Ints", {175}}});
    return commands;
}

// ---- The capture ----

// Checks that a play of the sound is heard whole between the samples begin and end of the capture:
// each part's tones on their sides (and not on the other) for the part's length, the parts in order
// at their distances. A play that loops is heard from the first pass whose second part sounds whole
// (what comes before may go by as its volume fades in), and its first part again after its last; one
// that plays once is heard once.
void ExpectHeardWhole(const Sound& sound, Role role, const std::vector<float> (&sides)[2], std::size_t begin,
                      std::size_t end) {
    const auto steps = [](double seconds) { return static_cast<int>(std::lround(seconds * 100)); };
    const std::vector<Part>& parts = sound.Parts;
    // Runs of every tone of every part on both sides.
    std::vector<std::vector<std::array<std::vector<std::pair<int, int>>, 2>>> heard(parts.size());
    bool everyToneHeard = true;
    for (std::size_t p = 0; p < parts.size(); ++p)
        for (const Tone& tone : parts[p].Tones) {
            heard[p].push_back({});
            for (int side = 0; side < 2; ++side) {
                heard[p].back()[side] = CapturedTones::Runs(sides[side], begin, end, tone.Hz);
                const bool onSide = side == 0 ? tone.Left : tone.Right;
                if (!onSide)
                    EXPECT_TRUE(heard[p].back()[side].empty())
                        << tone.Hz << " Hz is heard on the " << (side == 0 ? "left" : "right");
                else if (heard[p].back()[side].empty())
                    everyToneHeard = false;
                EXPECT_TRUE(!onSide || !heard[p].back()[side].empty())
                    << tone.Hz << " Hz is never heard on the " << (side == 0 ? "left" : "right");
            }
        }
    if (!everyToneHeard) return;
    // Every heard tone of a part, with its runs.
    const auto each = [&](std::size_t p, auto check) {
        for (std::size_t t = 0; t < parts[p].Tones.size(); ++t)
            for (int side = 0; side < 2; ++side) {
                const Tone& tone = parts[p].Tones[t];
                if (!(side == 0 ? tone.Left : tone.Right)) continue;
                SCOPED_TRACE(std::to_string(static_cast<int>(tone.Hz)) + " Hz on the " +
                             (side == 0 ? "left" : "right"));
                check(heard[p][t][side]);
            }
    };
    const auto firstTone = [&](std::size_t p) -> const std::vector<std::pair<int, int>>& {
        const Tone& tone = parts[p].Tones[0];
        return heard[p][0][tone.Left ? 0 : 1];
    };
    if (!Loops(role)) {
        const int reference = firstTone(0)[0].first;
        for (std::size_t p = 0; p < parts.size(); ++p)
            each(p, [&](const std::vector<std::pair<int, int>>& runs) {
                EXPECT_EQ(runs.size(), 1u) << "heard once";
                EXPECT_NEAR(runs[0].second - runs[0].first, steps(parts[p].Seconds), 5)
                    << "the part's length";
                EXPECT_NEAR(runs[0].first - reference, steps(parts[p].Start - parts[0].Start), 4)
                    << "the part's start after the first part's";
            });
        return;
    }
    if (parts.size() == 1) {
        each(0, [&](const std::vector<std::pair<int, int>>& runs) {
            EXPECT_GE(runs[0].second - runs[0].first, steps(parts[0].Seconds)) << "heard for its length";
        });
        return;
    }
    // Music and background sound start silent and take their volume at the next frame, which a busy
    // machine may hold up past their first part or further. So the pass checked is the first whose
    // second part is heard whole (everything after it in the pass sounds at full volume), up to the
    // first part's return after it; the first part before that pass, where the fade leaves it heard,
    // must end where the pass's second part starts.
    const int secondSteps = steps(parts[1].Seconds);
    const auto whole =
        std::find_if(firstTone(1).begin(), firstTone(1).end(), [secondSteps](const std::pair<int, int>& run) {
            return std::abs(run.second - run.first - secondSteps) <= 5;
        });
    ASSERT_NE(whole, firstTone(1).end()) << "the second part heard whole";
    const int reference = whole->first;
    // The first run that starts at the step at or later.
    const auto startingFrom = [](const std::vector<std::pair<int, int>>& runs, int at) {
        return std::find_if(runs.begin(), runs.end(),
                            [at](const std::pair<int, int>& run) { return run.first >= at; });
    };
    const auto loopBack = startingFrom(firstTone(0), reference + 1);
    ASSERT_NE(loopBack, firstTone(0).end()) << "the first part again after the last";
    const int back = loopBack->first;
    EXPECT_NEAR(back - reference, steps(sound.Length - parts[1].Start + parts[0].Start), 4)
        << "the loop back to the first part";
    // A part's run in the pass checked: the last to start before the first part's return.
    const auto inPass = [&](const std::vector<std::pair<int, int>>& runs) {
        const auto after = startingFrom(runs, back - 4);
        return after == runs.begin() ? runs.end() : std::prev(after);
    };
    for (std::size_t p = 1; p < parts.size(); ++p)
        each(p, [&](const std::vector<std::pair<int, int>>& runs) {
            const auto run = inPass(runs);
            ASSERT_NE(run, runs.end()) << "heard before the loop";
            EXPECT_NEAR(run->second - run->first, steps(parts[p].Seconds), 5) << "the part's length";
            EXPECT_NEAR(run->first - reference, steps(parts[p].Start - parts[1].Start), 4)
                << "the part's start after the second part's";
        });
    each(0, [&](const std::vector<std::pair<int, int>>& runs) {
        const auto again = startingFrom(runs, back - 4);
        ASSERT_NE(again, runs.end()) << "the first part again after the last";
        EXPECT_NEAR(again->first - back, 0, 4) << "the first part's tones return together";
        EXPECT_NEAR(again->second - again->first, steps(parts[0].Seconds), 5) << "the first part's length";
        const auto before = startingFrom(runs, reference);
        if (before != runs.begin()) {
            EXPECT_NEAR(std::prev(before)->second - reference,
                        steps(parts[0].Start + parts[0].Seconds - parts[1].Start), 4)
                << "the first part's end before the second part";
        }
    });
}

// ---- The run ----

// The game's run, made once per process for the tests that read it.
struct SoundGameRun {
    std::array<Sound, KindCount> Sounds, MovieSounds;
    int Status = -1;
    std::string Output, Log;
    std::vector<float> Sides[2]; // the capture's
    // The pilot's runs: the joined MP3s' stage, every stage, the full-scale plays, the extensible files,
    // the container sections.
    std::vector<std::pair<int, int>> Pilots;

    // A part marked by pilot i is heard from there (a little before, as a window covers 40 ms) to the
    // next pilot's, in samples of the capture.
    std::size_t Begin(std::size_t i) const {
        return static_cast<std::size_t>(std::max(Pilots[i].first - 3, 0)) * CapturedTones::StepSamples;
    }
    std::size_t End(std::size_t i) const { return i + 1 < Pilots.size() ? Begin(i + 1) : Sides[0].size(); }
};
// The pilot of the full-scale plays, that of the extensible files and that of the first container
// section; all of them.
constexpr std::size_t FullScalePilot = std::size(Stages) + 1, ExtensiblePilot = std::size(Stages) + 2,
                      ContainerPilot = std::size(Stages) + 3, Pilots = ContainerPilot + ContainerSections;

SoundGameRun RunSoundGame(const fs::path& folder) {
    SoundGameRun run;
    const fs::path game = folder / "game";
    Json description = MusicGame::Description("[]");
    description.erase("Copy");
    // A small screen: the drawing of a frame costs little.
    Json& basic = GameRunSupport::GameFileData(description, "BasicData/Game.dat");
    basic["Settings"]["21"] = 1;
    basic["Values"]["ScreenWidth"] = 160;
    basic["Values"]["ScreenHeight"] = 120;
    Json& types = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"];
    types[1]["Rows"][0]["Strings"][0] = "BGM/mono.mp3";
    types[2]["Rows"][0]["Strings"][0] = "BGS/rate.mp3";
    types[3]["Rows"][0]["Strings"][0] = "SE/mono.mp3";
    const fs::path data = game / "Data";
    std::string movieArguments;
    run.Sounds = WriteSounds(data, folder, &movieArguments);
    EXPECT_TRUE(MovieTest::WriteJoinedSoundMovie(data / "Movie/joined.avi", movieArguments));
    run.MovieSounds = MovieSounds(run.Sounds, folder);
    std::vector<int> stageFrames;
    GameRunSupport::GameFileData(description, "BasicData/CommonEvent.dat")[0]["Commands"] =
        Commands(types, run.Sounds, run.MovieSounds, &stageFrames);
    GameJson::BuildGameFolder(description, folder, game);
    const VaVorTest::Bytes mono = VaVorTest::JoinedMp3(1, 44100);
    TestSupport::WriteBytes(data / "BGM/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(data / "SE/mono.mp3", mono, TestSupport::Folders::Made);
    TestSupport::WriteBytes(data / "BGS/rate.mp3", VaVorTest::JoinedMp3(2, 22050),
                            TestSupport::Folders::Made);
    for (std::size_t i = 0; i < std::size(InvalidWaves); ++i)
        for (const char* way : {"row", "file"})
            TestSupport::WriteBytes(data / InvalidWaveFile(i, way), InvalidWaveBytes(InvalidWaves[i]),
                                    TestSupport::Folders::Made);
    VaVorTest::Bytes pilot;
    for (float sample : VaVorTest::ChannelTones(44100, static_cast<int>(44100 * PilotSeconds), {PilotTone}))
        VaVorTest::Put16(pilot, static_cast<std::uint16_t>(
                                    static_cast<std::int16_t>(std::lround(sample * Scale * 32767))));
    TestSupport::WriteBytes(data / "Sound/pilot.wav", VaVorTest::SimpleWave(1, 1, 44100, 2, 16, pilot));
    // The decide key confirms each report's box.
    std::string input;
    for (int frame = 2; frame < 60; frame += 2)
        input +=
            std::to_string(frame) + " key Return down\n" + std::to_string(frame + 1) + " key Return up\n";
    TestSupport::WriteText(game / "input.txt", input);

    // The game ends itself after its last stage; the frame limit only bounds a run that does not.
    int total = 0;
    for (int frames : stageFrames) total += frames + GapFrames + RoleFrame[Movie];
    run.Status = GameRunSupport::RunPlayer(game,
                                           "ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(total + 600) +
                                               " ZOLK_INPUT_SCRIPT=input.txt ZOLK_AUDIO_CAPTURE=capture.wav",
                                           "", 90);
    run.Output = TestSupport::ReadText(game / "output.txt");
    run.Log = TestSupport::ReadText(game / "Game_ErrorLog.txt");
    const std::string capture = TestSupport::ReadText(game / "capture.wav");
    run.Sides[0] = CapturedTones::Side(capture, 0);
    run.Sides[1] = CapturedTones::Side(capture, 1);
    run.Pilots = CapturedTones::Runs(run.Sides[0], 0, run.Sides[0].size(), PilotTone);
    return run;
}

const SoundGameRun& SharedSoundGameRun() {
    static const TestSupport::TempFolder folder("zolk-format-sounds");
    static const SoundGameRun run = RunSoundGame(folder.Path());
    return run;
}

TEST(FormatChangingSounds, AGamePlaysEveryKindAsMusicBackgroundSoundEffectAndMovieSoundHeardWhole) {
    const SoundGameRun& run = SharedSoundGameRun();
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output, "");
    // Every invalid WAVE is reported once each way, by its file's name.
    for (std::size_t i = 0; i < std::size(InvalidWaves); ++i) {
        for (const char* way : {"row", "file"}) {
            const std::string line = InvalidWaveFile(i, way) + "\r\n";
            std::size_t count = 0;
            for (std::size_t at = run.Log.find(line); at != std::string::npos;
                 at = run.Log.find(line, at + 1))
                ++count;
            EXPECT_EQ(count, 1u) << line << run.Log;
        }
    }

    ASSERT_EQ(run.Pilots.size(), Pilots) << "stages marked by the pilot";
    // The joined MP3s: sound in their second parts, from 0.7 s after their start to the next stage.
    const float loudLevel = 1000.0f / 32768.0f;
    const long loud =
        std::count_if(run.Sides[0].begin() + static_cast<long>(run.Begin(0) + CapturedTones::Rate * 7 / 10),
                      run.Sides[0].begin() + static_cast<long>(run.End(0)),
                      [loudLevel](float v) { return std::abs(v) > loudLevel; });
    EXPECT_GT(loud, 10000) << "the joined MP3s' second parts";

    for (std::size_t s = 0; s < std::size(Stages); ++s) {
        const Stage& stage = Stages[s];
        const auto expect = [&](Kind kind, Role role, const char* movie) {
            SCOPED_TRACE(std::string(KindNames[kind]) + " as " + RoleNames[role] + (movie ? " of " : "") +
                         (movie ? movie : "") + " in stage " + std::to_string(s + 1));
            ExpectHeardWhole(role == Movie ? run.MovieSounds[kind] : run.Sounds[kind], role, run.Sides,
                             run.Begin(s + 1), run.End(s + 1));
        };
        expect(stage.Music, Music, nullptr);
        expect(stage.Background, Background, nullptr);
        for (Kind kind : stage.Effects) expect(kind, Effect, nullptr);
        for (MovieIndex movie : stage.Movies) expect(Movies[movie].Of, Movie, Movies[movie].File);
    }
}

// The tone's amplitude over a run of it (steps from the sample begin), its first and last steps left
// out: the median of the steps.
double RunAmplitude(const std::vector<float>& side, std::size_t begin, const std::pair<int, int>& run,
                    double hz) {
    const std::size_t first = begin + static_cast<std::size_t>(run.first + 1) * CapturedTones::StepSamples;
    const std::size_t end = begin + static_cast<std::size_t>(run.second - 1) * CapturedTones::StepSamples +
                            CapturedTones::WindowSamples;
    std::vector<double> amplitudes = CapturedTones::Amplitudes(side, first, end, hz);
    if (amplitudes.empty()) return 0;
    std::nth_element(amplitudes.begin(), amplitudes.begin() + amplitudes.size() / 2, amplitudes.end());
    return amplitudes[amplitudes.size() / 2];
}

// The longest run of the tone on the side from the sample begin to end; (0, 0) when none.
std::pair<int, int> LongestRun(const std::vector<float>& side, std::size_t begin, std::size_t end,
                               double hz) {
    std::pair<int, int> longest{0, 0};
    for (const std::pair<int, int>& run : CapturedTones::Runs(side, begin, end, hz))
        if (run.second - run.first > longest.second - longest.first) longest = run;
    return longest;
}

// The gain of a play at the rows' volume: the pilot's level over the level in its file.
// It lies above a half and at most at the level of the file.
void TakePlayGain(const SoundGameRun& run, double* gain) {
    const double pilotLevel = 0.5 * Scale * 32767 / 32768;
    *gain = RunAmplitude(run.Sides[0], 0, run.Pilots[FullScalePilot], PilotTone) / pilotLevel;
    ASSERT_GT(*gain, 0.5);
    ASSERT_LE(*gain, 1.01);
}

TEST(FormatChangingSounds, FullScaleSurroundPlaysUnclippedInEveryRoleAndMaskedChannelsOnTheirSides) {
    const SoundGameRun& run = SharedSoundGameRun();
    ASSERT_EQ(run.Pilots.size(), Pilots) << "stages marked by the pilot";
    double gain = 0;
    ASSERT_NO_FATAL_FAILURE(TakePlayGain(run, &gain));

    // Full scale: no more samples at the limit than the files have; each play's tone on both sides at
    // full scale (the in-phase channels of each side sum to the side's whole weight) times the gain of
    // its role, a movie's sound at its full volume.
    const std::size_t begin = run.Begin(FullScalePilot), end = run.End(FullScalePilot);
    long inFiles = 0;
    for (const FullScalePlay& play : FullScalePlays) inFiles += FullScaleLimitSamples(play);
    for (int side = 0; side < 2; ++side) {
        const auto& samples = run.Sides[side];
        EXPECT_LE(std::count_if(samples.begin() + static_cast<long>(begin),
                                samples.begin() + static_cast<long>(end),
                                [](float v) { return std::abs(v) >= 32767.0f / 32768; }),
                  inFiles)
            << "samples at the limit on side " << side;
    }
    for (const FullScalePlay& play : FullScalePlays) {
        SCOPED_TRACE(std::to_string(play.Channels) + " channels as " + RoleNames[play.As]);
        const double expected = (play.As == Movie ? 1.0 : gain) * 32767 / 32768;
        for (int side = 0; side < 2; ++side) {
            const std::pair<int, int> heard = LongestRun(run.Sides[side], begin, end, play.Hz);
            ASSERT_GE(heard.second - heard.first, 5) << "heard on side " << side;
            EXPECT_NEAR(RunAmplitude(run.Sides[side], begin, heard, play.Hz), expected, 0.03)
                << "side " << side;
        }
    }

    // Extensible files: each channel's tone on each side at the level of the down-mix of its position,
    // measured while the file's front left channel is heard.
    const std::size_t from = run.Begin(ExtensiblePilot), to = run.End(ExtensiblePilot);
    const std::vector<std::vector<double>> tones = ExtensibleTones();
    for (std::size_t f = 0; f < std::size(ExtensibleFiles); ++f) {
        const ExtensibleFile& file = ExtensibleFiles[f];
        SCOPED_TRACE(std::to_string(file.Channels) + " channels, mask " + std::to_string(file.Mask));
        const std::pair<int, int> heard = LongestRun(run.Sides[0], from, to, tones[f][0]);
        ASSERT_GE(heard.second - heard.first, 5) << "the front left channel heard";
        const std::vector<DownmixModel::Shares> shares = DownmixModel::Downmix(file.Channels, file.Mask);
        for (int c = 0; c < file.Channels; ++c)
            for (int side = 0; side < 2; ++side) {
                const double expected =
                    gain * ExtensibleLevel * 32767 / 32768 * (side == 0 ? shares[c].Left : shares[c].Right);
                EXPECT_NEAR(RunAmplitude(run.Sides[side], from, heard, tones[f][c]), expected,
                            0.06 * expected + 0.001)
                    << "channel " << c << " on side " << side;
            }
    }
}

// A container pair's play in a section (from the sample from to to): its channels on the sides of
// their positions at the level of the down-mix (DownmixModel) with the gain, measured while its first
// channel is heard on the left; played as music or background sound, heard for longer than a pass of
// its file (each pass joins the next, the sound as long as its frames).
void ExpectContainerPairHeard(const SoundGameRun& run, std::size_t from, std::size_t to,
                              const VaVorTest::ContainerPair& pair, const std::vector<double>& tones,
                              bool streamed, double gain) {
    const std::pair<int, int> heard = LongestRun(run.Sides[0], from, to, tones[0]);
    ASSERT_GE(heard.second - heard.first, 5) << "the first channel heard";
    if (streamed) {
        EXPECT_GE(heard.second - heard.first, std::lround(ContainerSeconds * 100) + 5)
            << "heard on from one pass into the next";
    }
    const std::vector<DownmixModel::Shares> shares = DownmixModel::Downmix(pair.Channels, pair.Mask);
    for (int c = 0; c < pair.Channels; ++c)
        for (int side = 0; side < 2; ++side) {
            const double expected = gain * ContainerLevel * (side == 0 ? shares[c].Left : shares[c].Right);
            EXPECT_NEAR(RunAmplitude(run.Sides[side], from, heard, tones[c]), expected,
                        0.06 * expected + 0.001)
                << "channel " << c << " on side " << side;
        }
}

// Samples in containers wider than their bits: every pair heard as its tones in every section, as
// music or background sound in one and as a sound effect in the others.
TEST(FormatChangingSounds, SamplesInContainersWiderThanTheirBitsPlayAsTheirTonesAsStreamsAndEffects) {
    const SoundGameRun& run = SharedSoundGameRun();
    ASSERT_EQ(run.Pilots.size(), Pilots) << "stages marked by the pilot";
    double gain = 0;
    ASSERT_NO_FATAL_FAILURE(TakePlayGain(run, &gain));
    const std::vector<std::vector<double>> tones = ContainerTones();
    for (std::size_t section = 0; section < ContainerSections; ++section)
        for (std::size_t p = 0; p < std::size(VaVorTest::ContainerPairs); ++p) {
            const bool streamed = p / 2 == section;
            SCOPED_TRACE(std::string(VaVorTest::ContainerPairs[p].Name) + " as " +
                         RoleNames[!streamed ? Effect
                                   : p % 2   ? Background
                                             : Music] +
                         " in section " + std::to_string(section + 1));
            ExpectContainerPairHeard(run, run.Begin(ContainerPilot + section),
                                     run.End(ContainerPilot + section), VaVorTest::ContainerPairs[p],
                                     tones[p], streamed, gain);
        }
}

} // namespace
#endif
