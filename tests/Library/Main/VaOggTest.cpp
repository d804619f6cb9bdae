// Ogg Vorbis and Opus through the sound converter, against the reference
// decoders' output; the loop comments of Vorbis files; chained files whose
// links change layout, and channels of the Ogg order handed out in the wave order,
// checked by the pitch of a tone per link and channel, links of headers only among them, and by
// each link's level on each side against the link alone; a movie's short track.
#include "MovieTestSupport.h"
#include "SoundEncoders.h"
#include "tests/platform/audio/DownmixModel.h"

#include <map>
#include <utility>

namespace VaVorTest {
namespace {

using namespace VaVor;

TEST(SoundDecodeOgg, VorbisMatchesReferenceDecoder) {
    const int rate = 22050;
    const Bytes file = EncodeVorbis(TestSignal(2, rate, rate * 2), 2, rate, {});
    const Bytes reference = ReferenceVorbis(file);
    ASSERT_GT(reference.size(), 100000u);
    MemoryConverter converter(file);
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_VORBIS);
    Win32::WAVEFORMATEX format{};
    EXPECT_EQ(converter.DecodeAll(&format), reference);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, static_cast<unsigned>(rate));
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(reference.size()));

    // Seeks land on exact samples.
    for (std::int64_t sample : {30000, 777, 41000, 1}) {
        SCOPED_TRACE(sample);
        SeekSoundConverter(converter.get(), sample);
        const Bytes got = converter.Read(400);
        EXPECT_EQ(got, Bytes(reference.begin() + sample * 4, reference.begin() + sample * 4 + 400));
    }
}

// Eight-bit output: the same samples as unsigned bytes, from either reader route.
TEST(SoundDecodeOgg, VorbisEightBitBothRoutes) {
    const Bytes file = EncodeVorbis(TestSignal(1, 16000, 8000), 1, 16000, {});
    Bytes sixteen;
    {
        MemoryConverter converter(file);
        sixteen = converter.DecodeAll();
    }
    for (int alternative : {0, 1}) {
        MemoryConverter converter(file, 0, 1, alternative);
        ASSERT_TRUE(converter.Opened());
        Win32::WAVEFORMATEX format{};
        const Bytes eight = converter.DecodeAll(&format);
        EXPECT_EQ(format.wBitsPerSample, 8);
        ASSERT_EQ(eight.size() * 2, sixteen.size());
        for (std::size_t i = 0; i < eight.size(); ++i) {
            // vorbisfile makes 8-bit samples from the same value: high byte + 128.
            EXPECT_NEAR(static_cast<int>(eight[i]) - 128, Sample16(sixteen.data(), i) >> 8, 1) << i;
        }
    }
}

TEST(SoundDecodeOgg, VorbisLoopComments) {
    struct Case {
        std::vector<std::string> comments;
        std::int64_t start, end; // -1 -1: no loop; end -2: the total
    };
    const Case cases[] = {
        {{"LOOPSTART=44100", "LOOPLENGTH=88200"}, 44100, 132300},
        {{"LOOPLENGTH=1000"}, 0, 1000},
        {{"LOOPSTART=500"}, 500, -2},
        {{"LOOPSTART=500", "LOOPLENGTH=0"}, 500, -2},
        {{"LOOPLENGTH=0"}, -1, -1},
        {{"loopstart=5", "LOOP_START=5", "LoopLength=9"}, -1, -1},
        {{"LOOPSTART=10", "LOOPSTART=20", "LOOPLENGTH=5"}, 20, 25},
        {{"LOOPSTART= \t 30", "LOOPLENGTH=+7x"}, 30, 37},
        {{"LOOPSTART=-3", "LOOPLENGTH=100"}, 0, 100},
        {{"TITLE=x"}, -1, -1},
        {{}, -1, -1},
    };
    const std::vector<float> signal = TestSignal(1, 8000, 4000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comments.empty() ? "none" : c.comments[0]);
        MemoryConverter converter(EncodeVorbis(signal, 1, 8000, c.comments));
        ASSERT_TRUE(converter.Opened());
        std::int64_t start = 0, end = 0;
        const int result = GetSoundConverterLoopArea(converter.get(), &start, &end);
        if (c.start < 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(start, -1);
            EXPECT_EQ(end, -1);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(start, c.start);
            EXPECT_EQ(end, c.end == -2 ? 4000 : c.end);
        }
    }
}

// A chained file takes its loop comments from its first link that holds samples, after those of the
// links of headers only before it (a later value replacing an earlier one); the comments of links
// after it are not read.
TEST(SoundDecodeOgg, ChainedLoopCommentsAreTheFirstSoundingLinks) {
    struct Case {
        const char* Name;
        bool FirstSounds;
        std::vector<std::string> First, Second;
        std::int64_t Start, End; // -1 -1: no loop
    };
    const Case cases[] = {
        {"an empty link's comments", false, {"LOOPSTART=100"}, {}, 100, 1000},
        {"the sounding link's after an empty one", false, {}, {"LOOPSTART=200", "LOOPLENGTH=50"}, 200, 250},
        {"both, the sounding link's value later",
         false,
         {"LOOPSTART=100", "LOOPLENGTH=10"},
         {"LOOPSTART=300"},
         300,
         310},
        {"a second sounding link's", true, {}, {"LOOPSTART=300"}, -1, -1},
    };
    const std::vector<float> signal = TestSignal(1, 8000, 1000);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file = EncodeVorbis(c.FirstSounds ? signal : std::vector<float>{}, 1, 8000, c.First, 1);
        const Bytes second = EncodeVorbis(signal, 1, 8000, c.Second, 2);
        file.insert(file.end(), second.begin(), second.end());
        MemoryConverter converter(file);
        ASSERT_TRUE(converter.Opened());
        std::int64_t start = 0, end = 0;
        EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), &start, &end), c.Start < 0 ? -1 : 0);
        EXPECT_EQ(start, c.Start);
        EXPECT_EQ(end, c.End);
    }
}

TEST(SoundDecodeOgg, OpusMatchesReferenceDecoder) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        // The input rate does not matter: Opus decodes at 48,000 Hz.
        const Bytes file = EncodeOpus(TestSignal(channels, 24000, 24000), channels, 24000);
        const Bytes reference = ReferenceOpus(file);
        ASSERT_GT(reference.size(), 10000u);
        MemoryConverter converter(file);
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_OPUS);
        Win32::WAVEFORMATEX format{};
        EXPECT_EQ(converter.DecodeAll(&format), reference);
        EXPECT_EQ(format.nSamplesPerSec, 48000u);
        EXPECT_EQ(format.nChannels, channels);
        EXPECT_EQ(format.nBlockAlign, channels * 2);
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(reference.size()));
        EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), nullptr, nullptr), -1);
        const std::int64_t sample = 20000;
        SeekSoundConverter(converter.get(), sample);
        // Opus output after a seek is what the reference decoder gives after the
        // same seek, up to the decoder's warm-up (a sample off would differ by hundreds).
        const Bytes afterSeek = ReferenceOpus(file, sample);
        const Bytes got = converter.Read(256);
        ASSERT_EQ(got.size(), 256u);
        for (std::size_t i = 0; i < 128; ++i) {
            EXPECT_NEAR(Sample16(got.data(), i), Sample16(afterSeek.data(), i), 48) << i;
        }
        EXPECT_EQ(converter->Position, static_cast<std::uint64_t>(sample * channels * 2 + 256));
    }
}

// The movie route tries Ogg Vorbis only.
TEST(SoundDecodeOgg, VorbisOnlyRoute) {
    const int onlyVorbis = 0x7F & ~SOUND_CONVERTER_SKIP_VORBIS;
    MemoryConverter vorbis(EncodeVorbis(TestSignal(1, 8000, 2000), 1, 8000, {}), onlyVorbis, 2, 1);
    EXPECT_TRUE(vorbis.Opened());
    MemoryConverter opus(EncodeOpus(TestSignal(1, 48000, 4800), 1, 48000), onlyVorbis, 2, 1);
    EXPECT_FALSE(opus.Opened());
}

// The pitch of each channel of 16-bit PCM over the middle three fifths of frames [begin, end).
std::vector<double> Pitches(const Bytes& pcm, int channels, int rate, std::size_t begin, std::size_t end) {
    const std::size_t margin = (end - begin) / 5;
    std::vector<double> pitches;
    for (int c = 0; c < channels; ++c)
        pitches.push_back(Pitch(pcm, channels, c, rate, begin + margin, end - margin));
    return pitches;
}

void ExpectPitches(const std::vector<double>& got, const std::vector<double>& heard) {
    ASSERT_EQ(got.size(), heard.size());
    for (std::size_t c = 0; c < heard.size(); ++c) EXPECT_NEAR(got[c], heard[c], 12.0) << "channel " << c;
}

// The output's channels for a chain: those of its first link that holds samples (of its first link
// when none does), or two sides where the links that hold samples differ in count and one has three
// or more.
int ChainChannels(const std::vector<ToneLink>& links) {
    std::vector<std::size_t> counts;
    for (const ToneLink& link : links)
        if (link.Frames > 0) counts.push_back(link.Tones.size());
    if (counts.empty()) return static_cast<int>(links.front().Tones.size());
    const bool differ =
        std::any_of(counts.begin(), counts.end(), [&](std::size_t n) { return n != counts[0]; });
    const bool wide = std::any_of(counts.begin(), counts.end(), [](std::size_t n) { return n >= 3; });
    return differ && wide ? 2 : static_cast<int>(counts[0]);
}

// Chained files play every link whole, at its pitch, at the rate of the first link that holds
// samples; a link of headers only (no frames) plays nothing, wherever it stands, and a chain of
// such links is an empty sound.
TEST(SoundDecodeOgg, ChainedLinksPlayWholeInTheFirstSoundingLinksFormat) {
    struct Case {
        const char* Name;
        bool Opus;
        std::vector<ToneLink> Links;
        std::vector<std::vector<double>> Heard; // per link, the tone of each output channel
    };
    const Case cases[] = {
        {"Vorbis, links alike",
         false,
         {{{440, 660}, 44100, 13230}, {{880, 990}, 44100, 13230}},
         {{440, 660}, {880, 990}}},
        {"Vorbis, stereo then mono at half the rate",
         false,
         {{{440, 660}, 44100, 13230}, {{880}, 22050, 6615}},
         {{440, 660}, {880, 880}}},
        {"Vorbis, mono then stereo and mono at higher rates",
         false,
         {{{550}, 22050, 6615}, {{770, 770}, 44100, 13230}, {{330}, 32000, 9600}},
         {{550}, {770}, {330}}},
        {"Vorbis, stereo then 5.1 with its centre alone sounding",
         false,
         {{{440, 660}, 44100, 13230}, {{0, 880, 0, 0, 0, 0}, 44100, 13230}},
         {{440, 660}, {880, 880}}},
        {"Vorbis, an empty mono link, then stereo and 5.1 at other rates",
         false,
         {{{0}, 22050, 0}, {{440, 660}, 44100, 8820}, {{0, 880, 0, 0, 0, 0}, 48000, 9600}},
         {{}, {440, 660}, {880, 880}}},
        {"Vorbis, an empty link between two",
         false,
         {{{440, 660}, 44100, 8820}, {{0}, 8000, 0}, {{880}, 22050, 4410}},
         {{440, 660}, {}, {880, 880}}},
        {"Vorbis, an empty 5.1 link last",
         false,
         {{{750, 550}, 44100, 8820}, {{0, 0, 0, 0, 0, 0}, 48000, 0}},
         {{750, 550}, {}}},
        {"Vorbis, empty links only", false, {{{0}, 22050, 0}, {{0, 0}, 44100, 0}}, {{}, {}}},
        {"Opus, stereo then mono",
         true,
         {{{440, 660}, 48000, 14400}, {{880}, 48000, 14400}},
         {{440, 660}, {880, 880}}},
        {"Opus, mono then stereo", true, {{{550}, 48000, 14400}, {{770, 770}, 48000, 14400}}, {{550}, {770}}},
        {"Opus, an empty mono link, then stereo",
         true,
         {{{0}, 48000, 0}, {{440, 660}, 48000, 9600}},
         {{}, {440, 660}}},
        {"Opus, empty links only", true, {{{0}, 48000, 0}, {{0, 0}, 48000, 0}}, {{}, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const Bytes file = ChainedOgg(c.Links, c.Opus, {"LOOPSTART=100"});
        MemoryConverter converter(file);
        ASSERT_TRUE(converter.Opened());
        // The output's rate: the first link with frames, the first link when none has any.
        auto sounding = std::find_if(c.Links.begin(), c.Links.end(),
                                     [](const ToneLink& link) { return link.Frames > 0; });
        if (sounding == c.Links.end()) sounding = c.Links.begin();
        const int channels = ChainChannels(c.Links);
        const int rate = c.Opus ? 48000 : sounding->Rate;
        Win32::WAVEFORMATEX format{};
        const Bytes pcm = converter.DecodeAll(&format);
        EXPECT_EQ(format.nChannels, channels);
        EXPECT_EQ(format.nSamplesPerSec, static_cast<unsigned>(rate));
        // Each link lasts its own frames at the output rate.
        std::vector<std::size_t> starts{0};
        for (const ToneLink& link : c.Links)
            starts.push_back(starts.back() + (static_cast<std::size_t>(link.Frames) * rate +
                                              (c.Opus ? 48000 : link.Rate) / 2) /
                                                 (c.Opus ? 48000 : link.Rate));
        const std::size_t total = starts.back();
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(total * channels * 2));
        ASSERT_EQ(pcm.size(), total * channels * 2);
        std::vector<std::size_t> heard; // the links that sound
        for (std::size_t i = 0; i < c.Links.size(); ++i) {
            if (c.Links[i].Frames == 0) continue;
            SCOPED_TRACE(i);
            heard.push_back(i);
            ExpectPitches(Pitches(pcm, channels, rate, starts[i], starts[i + 1]), c.Heard[i]);
        }
        if (heard.empty()) continue;
        if (!c.Opus) {
            std::int64_t loopStart = 0, loopEnd = 0;
            EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), &loopStart, &loopEnd), 0);
            EXPECT_EQ(loopStart, 100);
            EXPECT_EQ(loopEnd, static_cast<std::int64_t>(total)) << "the loop end counts every link";
            MemoryConverter movieRoute(file, 0, 2, 1);
            EXPECT_EQ(movieRoute.DecodeAll(), pcm) << "the two-stage open of the movies' sound";
        }

        // Seeks land in the link that holds the sample, from the end back to the start as well.
        const std::size_t piece = static_cast<std::size_t>(rate) / 10;
        for (std::size_t link : {heard.back(), heard.front()}) {
            SCOPED_TRACE(link);
            const std::size_t at = starts[link] + (starts[link + 1] - starts[link] - piece) / 2;
            SeekSoundConverter(converter.get(), static_cast<std::int64_t>(at));
            const Bytes got = converter.Read(static_cast<std::uint32_t>(piece * channels * 2));
            ASSERT_EQ(got.size(), piece * channels * 2);
            ExpectPitches(Pitches(got, channels, rate, 0, piece), c.Heard[link]);
            EXPECT_EQ(converter->Position, (at + piece) * channels * 2);
        }
    }
}

// The level of each side of frames [begin, end) of 16-bit PCM of the wave order, as the outputs play
// it (the model's down-mix): the peak of a sine, the square root of twice its mean square.
DownmixModel::Shares SideLevels(const Bytes& pcm, int channels, std::size_t begin, std::size_t end) {
    const std::vector<DownmixModel::Shares> shares = DownmixModel::Downmix(channels, 0);
    DownmixModel::Shares power;
    for (std::size_t f = begin; f < end; ++f) {
        DownmixModel::Shares sides;
        for (int c = 0; c < channels; ++c) {
            const double sample = Sample16(pcm.data(), f * channels + c) / 32768.0;
            sides.Left += sample * shares[c].Left;
            sides.Right += sample * shares[c].Right;
        }
        power.Left += sides.Left * sides.Left;
        power.Right += sides.Right * sides.Right;
    }
    const double frames = static_cast<double>(end - begin);
    return {std::sqrt(2 * power.Left / frames), std::sqrt(2 * power.Right / frames)};
}

// Chains whose links differ in channel count: each link sounds on each side at the level it has
// alone (its own file decoded and mixed down by the model), with a tone at half of full scale on one
// of its channels. Where one link has three or more channels the output has two sides, each link
// mixed down by its own weights: in the front pair of a wider output a link is scaled by that
// output's down-mix once more (0.21 for 0.5 after 5.1). Links of one count keep it, and mono and
// stereo links the count of the first (a stereo link in a mono chain is heard as its sides' mean:
// its tone is on both sides here).
TEST(SoundDecodeOgg, ChainedLinksOfOtherChannelCountsSoundAtTheirLevelAlone) {
    // The links' tones per channel, in the Ogg order; each link is made once per codec, with a serial
    // number of its own, and chains join the links' files.
    const std::vector<std::vector<double>> linkTones = {
        {440, 0, 0, 0, 0, 0},       // 0: 5.1, front left
        {0, 550, 0, 0, 0, 0},       // 1: 5.1, centre
        {0, 0, 330, 0, 0, 0},       // 2: 5.1, front right
        {0, 0, 0, 0, 0, 660, 0, 0}, // 3: 7.1, rear left
        {660, 0},                   // 4: stereo, left
        {660, 660},                 // 5: stereo, both sides
        {550},                      // 6: mono
    };
    struct Case {
        const char* Name;
        bool Opus;
        std::vector<std::size_t> Links;
        int Channels; // of the output
    };
    const Case cases[] = {
        {"Vorbis, 5.1 then stereo", false, {0, 4}, 2}, {"Vorbis, stereo then 5.1", false, {4, 1}, 2},
        {"Vorbis, mono then 5.1", false, {6, 2}, 2},   {"Vorbis, 5.1 then 7.1", false, {2, 3}, 2},
        {"Vorbis, 5.1 then 5.1", false, {0, 1}, 6},    {"Vorbis, mono then stereo", false, {6, 5}, 1},
        {"Opus, 5.1 then stereo", true, {0, 4}, 2},
    };
    const int rate = 48000, frames = 4800;
    struct MadeLink {
        Bytes File;
        DownmixModel::Shares Alone; // its level on each side alone
    };
    std::map<std::pair<bool, std::size_t>, MadeLink> made; // by codec (Opus) and link
    const auto link = [&](bool opus, std::size_t index) -> const MadeLink& {
        const auto found = made.find({opus, index});
        if (found != made.end()) return found->second;
        const int channels = static_cast<int>(linkTones[index].size());
        MadeLink madeLink{
            ChainedOgg({{linkTones[index], rate, frames}}, opus, {}, 1.0f, 4001 + static_cast<int>(index)),
            {}};
        MemoryConverter alone(madeLink.File);
        const Bytes pcm = alone.DecodeAll();
        EXPECT_EQ(pcm.size(), static_cast<std::size_t>(frames) * channels * 2);
        if (pcm.size() == static_cast<std::size_t>(frames) * channels * 2)
            madeLink.Alone = SideLevels(pcm, channels, frames / 5, frames * 4 / 5);
        EXPECT_GT(std::max(madeLink.Alone.Left, madeLink.Alone.Right), 0.1)
            << "the link's tone is heard alone";
        return made.emplace(std::make_pair(opus, index), std::move(madeLink)).first->second;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes joined;
        for (std::size_t index : c.Links) {
            const Bytes& file = link(c.Opus, index).File;
            joined.insert(joined.end(), file.begin(), file.end());
        }
        MemoryConverter chain(joined);
        ASSERT_TRUE(chain.Opened());
        Win32::WAVEFORMATEX format{};
        const Bytes pcm = chain.DecodeAll(&format);
        EXPECT_EQ(format.nChannels, c.Channels);
        const int channels = format.nChannels;
        ASSERT_EQ(pcm.size(), c.Links.size() * frames * channels * 2);
        for (std::size_t i = 0; i < c.Links.size(); ++i) {
            SCOPED_TRACE(i);
            const DownmixModel::Shares& alone = link(c.Opus, c.Links[i]).Alone;
            const std::size_t start = i * frames;
            const DownmixModel::Shares got =
                SideLevels(pcm, channels, start + frames / 5, start + frames * 4 / 5);
            EXPECT_NEAR(got.Left, alone.Left, 0.01);
            EXPECT_NEAR(got.Right, alone.Right, 0.01);
        }
    }
}

// Five-point-one Vorbis and Opus: the Ogg order (front left, centre, front right, rear left, rear
// right, low frequencies) comes out in the wave order (front left, front right, centre, low
// frequencies, rear left, rear right).
TEST(SoundDecodeOgg, SixChannelsComeOutInTheWaveOrder) {
    const std::vector<double> ogg = {300, 500, 700, 900, 1100, 150};
    const std::vector<double> wave = {300, 700, 500, 150, 900, 1100};
    for (bool opus : {false, true}) {
        SCOPED_TRACE(opus ? "Opus" : "Vorbis");
        const int rate = 48000;
        const std::vector<float> tones = ChannelTones(rate, rate * 3 / 10, ogg);
        MemoryConverter converter(opus ? EncodeOpus(tones, 6, rate) : EncodeVorbis(tones, 6, rate, {}));
        ASSERT_TRUE(converter.Opened());
        const Bytes pcm = converter.DecodeAll();
        ASSERT_GE(pcm.size(), static_cast<std::size_t>(rate * 3 / 10 * 12));
        ExpectPitches(Pitches(pcm, 6, rate, 0, pcm.size() / 12), wave);
    }
}

// A movie's short Vorbis track, all in one page after the movie's pages (vorbisfile's open reads up to
// it), plays from its first sample by either reader route.
TEST(SoundDecodeOgg, MovieTrackAfterTheMoviesPagesPlaysFromTheStart) {
    const int rate = 44100, frames = rate / 4;
    const MovieTest::TheoraMovieSound sound{ChannelTones(rate, frames, {440, 660}), 2, rate, 0x1234, 0x5678};
    const Bytes movie = MovieTest::MakeTheoraMovie({64, 48, 30, 8, 16, 0}, &sound);
    for (int alternative : {0, 1}) {
        SCOPED_TRACE(alternative);
        MemoryConverter converter(movie, 0x7F & ~SOUND_CONVERTER_SKIP_VORBIS, 2, alternative);
        ASSERT_TRUE(converter.Opened());
        const Bytes pcm = converter.DecodeAll();
        ASSERT_EQ(pcm.size(), static_cast<std::size_t>(frames) * 4);
        ExpectPitches(Pitches(pcm, 2, rate, 0, frames), {440, 660});
    }
}

} // namespace
} // namespace VaVorTest
