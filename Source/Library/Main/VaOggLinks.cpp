// Chained Ogg links converted to one output format (OggOutputFormat): channels
// put into the wave order, then mixed and resampled (Audio::PcmConverter), each
// link held to its converted length.
#include "VaOggLinks.h"

#include <algorithm>
#include <limits>
#include <new>

namespace VaVor {

namespace {

// The Ogg position of each wave position, for 3 to 8 channels.
constexpr int OggChannelOf[6][8] = {
    {0, 2, 1},                // left, centre, right
    {0, 1, 2, 3},             // front and rear pairs: the same in both orders
    {0, 2, 1, 3, 4},          // front left, centre, front right, rear left, rear right
    {0, 2, 1, 5, 3, 4},       // ... and the low frequencies last
    {0, 2, 1, 6, 5, 3, 4},    // front three, side pair, rear centre, low frequencies
    {0, 2, 1, 7, 5, 6, 3, 4}, // front three, side pair, rear pair, low frequencies
};

// Samples of the link the decoding library is asked for at once: at most this many, fewer where the
// rate conversion and the output's channels multiply them, so that one read makes at most about
// OutputSamplesPerRead samples; never fewer than a frame of the most channels a link has.
constexpr int LinkReadSamples = 8192;
constexpr int MinLinkReadSamples = 256;
constexpr std::int64_t OutputSamplesPerRead = 1 << 20;
// Links whose rate is more than this many times the output's, or less than its share, are not
// converted (libsamplerate would take up to 256; no sound file has such links but a damaged one).
constexpr int MaxRateRatio = 64;
// A link that ends short of its length is filled with at most this much silence (a tenth of a
// second at 48,000 Hz): enough for what a rate conversion leaves out at the end, not for a damaged
// file that claims hours.
constexpr std::int64_t MaxLinkPadding = 4800;

// A link of at most 255 channels whose rate lies within MaxRateRatio of the output's.
bool LinkConverts(const OGG_LINK& link, int rate) {
    if (link.Channels <= 0 || link.Rate <= 0 || link.SourceLength < 0) return false;
    if (link.Channels > 255) return false;
    return link.Rate == rate || (static_cast<std::int64_t>(link.Rate) * MaxRateRatio >= rate &&
                                 static_cast<std::int64_t>(rate) * MaxRateRatio >= link.Rate);
}

// length x to / from, rounded, held within the 64-bit range.
std::int64_t ScaleLength(std::int64_t length, int to, int from) {
    const auto scaled = (static_cast<unsigned __int128>(length) * static_cast<unsigned>(to) +
                         static_cast<unsigned>(from) / 2) /
                        static_cast<unsigned>(from);
    const auto limit = static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max() / 1024);
    return static_cast<std::int64_t>(std::min(scaled, limit));
}

} // namespace

void VorbisToWaveOrder(unsigned char* pcm, std::size_t frames, int channels, int sampleBytes) {
    if (channels < 3 || channels > 8 || sampleBytes <= 0 || sampleBytes > 2) return;
    const int* order = OggChannelOf[channels - 3];
    const std::size_t frameBytes = static_cast<std::size_t>(channels) * sampleBytes;
    unsigned char frame[16];
    for (std::size_t f = 0; f < frames; ++f) {
        unsigned char* at = pcm + f * frameBytes;
        std::copy(at, at + frameBytes, frame);
        for (int c = 0; c < channels; ++c)
            std::copy_n(frame + order[c] * sampleBytes, sampleBytes, at + c * sampleBytes);
    }
}

OGG_OUTPUT_FORMAT OggOutputFormat(const std::vector<OGG_LINK>& links) {
    OGG_OUTPUT_FORMAT format{0, 0, 0};
    if (links.empty()) return format;
    const auto sounding =
        std::find_if(links.begin(), links.end(), [](const OGG_LINK& link) { return link.SourceLength > 0; });
    if (sounding != links.end()) format.Link = static_cast<std::size_t>(sounding - links.begin());
    format.Channels = links[format.Link].Channels;
    format.Rate = links[format.Link].Rate;
    // The links the converter keeps: those before the first that holds samples and cannot be converted.
    bool countsDiffer = false, wide = false;
    for (const OGG_LINK& link : links) {
        if (link.SourceLength <= 0) continue;
        if (!LinkConverts(link, format.Rate)) break;
        countsDiffer = countsDiffer || link.Channels != format.Channels;
        wide = wide || link.Channels >= 3;
    }
    if (countsDiffer && wide) format.Channels = 2;
    return format;
}

OggLinkConverter::OggLinkConverter(std::vector<OGG_LINK> links, int channels, int rate,
                                   const OGG_LINK_SOURCE& source, int sampleWidth)
    : Links(std::move(links)), Source(source), Channels(channels), Rate(rate), SampleWidth(sampleWidth),
      Converter(Channels, Rate) {}

OggLinkConverter* OggLinkConverter::Create(std::vector<OGG_LINK> links, const OGG_LINK_SOURCE& source,
                                           int sampleWidth) {
    if (links.size() < 2) return nullptr;
    const OGG_OUTPUT_FORMAT format = OggOutputFormat(links);
    const int channels = format.Channels, rate = format.Rate;
    if (!LinkConverts(links[format.Link], rate)) return nullptr;
    bool alike = true;
    std::int64_t sourceStart = 0, outputStart = 0;
    for (std::size_t i = 0; i < links.size(); ++i) {
        OGG_LINK& link = links[i];
        // A link of headers only plays nothing: whatever its layout, it needs no conversion.
        const bool sounds = link.SourceLength > 0;
        if (sounds && !LinkConverts(link, rate)) {
            links.resize(i);
            alike = false;
            break;
        }
        alike = alike && (!sounds || (link.Channels == channels && link.Rate == rate));
        link.SourceStart = sourceStart;
        link.OutputStart = outputStart;
        link.OutputLength = !sounds             ? 0
                            : link.Rate == rate ? link.SourceLength
                                                : ScaleLength(link.SourceLength, rate, link.Rate);
        // Saturating sums: hostile files claim any length.
        if (__builtin_add_overflow(sourceStart, link.SourceLength, &sourceStart))
            sourceStart = std::numeric_limits<std::int64_t>::max();
        outputStart =
            std::min(outputStart, std::numeric_limits<std::int64_t>::max() / 1024 - link.OutputLength) +
            link.OutputLength;
    }
    if (alike || links.empty()) return nullptr;
    auto* made = new (std::nothrow) OggLinkConverter(std::move(links), channels, rate, source, sampleWidth);
    if (made == nullptr) return nullptr;
    // The most output samples one input sample can make: the highest rate ratio times the channels.
    int ratio = 1;
    for (const OGG_LINK& link : made->Links)
        if (link.OutputLength > 0) ratio = std::max(ratio, (rate + link.Rate - 1) / link.Rate);
    made->Input.resize(static_cast<std::size_t>(
        std::clamp<std::int64_t>(OutputSamplesPerRead / (static_cast<std::int64_t>(ratio) * channels),
                                 MinLinkReadSamples, LinkReadSamples)));
    return made;
}

OggLinkConverter::~OggLinkConverter() = default;

std::int64_t OggLinkConverter::TotalSamples() const {
    const OGG_LINK& last = Links.back();
    return last.OutputStart + last.OutputLength;
}

int OggLinkConverter::Decode(SOUND_CONVERTER* converter) {
    while (PendingAt == Pending.size() && !Ended) ReadMore();
    const std::size_t frameBytes = static_cast<std::size_t>(Channels) * SampleWidth;
    const std::size_t frames = std::min<std::size_t>(converter->OutputBufferSize / frameBytes,
                                                     (Pending.size() - PendingAt) / Channels);
    if (frames == 0) return -1;
    unsigned char* out = converter->OutputBuffer;
    const std::int16_t* from = Pending.data() + PendingAt;
    const std::size_t samples = frames * Channels;
    for (std::size_t i = 0; i < samples; ++i) {
        const std::int16_t value = from[i];
        if (SampleWidth == 1) {
            out[i] = static_cast<unsigned char>((value >> 8) + 128);
        } else {
            StoreLe16(out + i * 2, static_cast<std::uint16_t>(value));
        }
    }
    PendingAt += samples;
    if (PendingAt == Pending.size()) {
        Pending.clear();
        PendingAt = 0;
    }
    converter->ValidBytes = samples * SampleWidth;
    return 0;
}

void OggLinkConverter::Seek(std::int64_t sample) {
    Converter.Drop();
    Current = -1;
    Pending.clear();
    PendingAt = 0;
    Ended = false;
    for (std::size_t i = 0; i < Links.size(); ++i) {
        const OGG_LINK& link = Links[i];
        if (sample >= link.OutputStart + link.OutputLength) continue;
        const std::int64_t offset = std::max<std::int64_t>(sample - link.OutputStart, 0);
        const std::int64_t sourceOffset =
            link.Rate == Rate
                ? offset
                : static_cast<std::int64_t>(static_cast<unsigned __int128>(offset) *
                                            static_cast<unsigned>(link.Rate) / static_cast<unsigned>(Rate));
        Source.Seek(Source.Context, link.SourceStart + sourceOffset);
        StartLink(static_cast<int>(i), offset);
        return;
    }
    // At or past the end: nothing more to hand out.
    Ended = true;
}

void OggLinkConverter::ReadMore() {
    int link = -1;
    const int frames = Source.Read(Source.Context, Input.data(), static_cast<int>(Input.size()), &link);
    if (frames <= 0 || link < 0 || link >= static_cast<int>(Links.size())) {
        FinishLink();
        Ended = true;
        return;
    }
    // A link counted as holding no samples is not heard, whatever a damaged file puts in it.
    if (Links[static_cast<std::size_t>(link)].OutputLength == 0) return;
    if (link != Current) {
        FinishLink();
        StartLink(link, 0);
        if (Ended) return;
    }
    Convert(frames);
}

void OggLinkConverter::StartLink(int link, std::int64_t produced) {
    Current = link;
    Produced = produced;
    const OGG_LINK& l = Links[static_cast<std::size_t>(link)];
    Converted.clear();
    if (!Converter.StartRun(l.Channels, l.Rate, Converted)) {
        // Without a resampler the link cannot be heard at its pitch: the sound ends before it.
        Current = -1;
        Ended = true;
    }
}

void OggLinkConverter::FinishLink() {
    if (Current < 0) return;
    Converted.clear();
    Converter.FinishRun(Converted);
    AppendPcm(Converted.data(), Converted.size() / Channels);
    const std::int64_t missing = Links[static_cast<std::size_t>(Current)].OutputLength - Produced;
    if (missing > 0) AppendSilence(static_cast<std::size_t>(std::min(missing, MaxLinkPadding)));
    Current = -1;
}

void OggLinkConverter::Convert(int frames) {
    const OGG_LINK& link = Links[static_cast<std::size_t>(Current)];
    // The library reads whole frames of the link's channels.
    frames = std::min(frames, static_cast<int>(Input.size()) / link.Channels);
    if (link.OggOrder)
        VorbisToWaveOrder(reinterpret_cast<unsigned char*>(Input.data()), static_cast<std::size_t>(frames),
                          link.Channels, 2);
    Converted.clear();
    Converter.Convert(Input.data(), static_cast<std::size_t>(frames), Converted);
    AppendPcm(Converted.data(), Converted.size() / Channels);
}

void OggLinkConverter::AppendPcm(const std::int16_t* pcm, std::size_t frames) {
    const auto room = static_cast<std::size_t>(
        std::max<std::int64_t>(Links[static_cast<std::size_t>(Current)].OutputLength - Produced, 0));
    frames = std::min(frames, room);
    Pending.insert(Pending.end(), pcm, pcm + frames * Channels);
    Produced += static_cast<std::int64_t>(frames);
}

void OggLinkConverter::AppendSilence(std::size_t frames) {
    Pending.insert(Pending.end(), frames * Channels, 0);
    Produced += static_cast<std::int64_t>(frames);
}

} // namespace VaVor
