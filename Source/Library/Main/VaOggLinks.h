// Chained Ogg streams (links one after another, as joining tools and streams
// make them) whose links differ in channels or rate: every link is converted
// to the output format (OggOutputFormat: the rate of the first link that holds
// samples, a link of headers only playing nothing; its channels, or two sides
// where the links that hold samples differ in channel count and one has three or
// more), so that the sound plays each link whole, at its pitch and at its level
// alone, and its length, positions and seeks count every link converted.
// Channels of the Ogg order are handed out in the wave order (VorbisToWaveOrder).
#pragma once

#include "VaSoundDecode.h"
#include "platform/audio/PcmConverter.h"

#include <cstdint>
#include <vector>

namespace VaVor {

// One link as the decoding library reports it.
struct OGG_LINK {
    int Channels;
    int Rate;
    std::int64_t SourceLength; // samples at the link's own rate
    bool OggOrder;             // channels in the Ogg order, handed out in the wave order
    // Filled by OggLinkConverter::Create.
    std::int64_t SourceStart;  // first sample in the library's count over all links
    std::int64_t OutputStart;  // first sample of the converted sound
    std::int64_t OutputLength; // samples at the output rate
};

// The decoding library behind the links. Read: 16-bit PCM in the link's own channels into buffer
// (room for capacity samples over all channels); frames read (0 at the end of the stream) and, in
// link, the link they belong to. Seek: to a sample of the library's count over all links.
struct OGG_LINK_SOURCE {
    void* Context;
    int (*Read)(void* context, std::int16_t* buffer, int capacity, int* link);
    void (*Seek)(void* context, std::int64_t sample);
};

// Reorders interleaved frames of the Ogg channel order (3 to 8 channels: front left, centre, front
// right, then surrounds, the low-frequency channel last) into the wave order (front left, front
// right, centre, low frequencies, then surrounds); other counts are left alone.
void VorbisToWaveOrder(unsigned char* pcm, std::size_t frames, int channels, int sampleBytes);

// The format a chain's sound is handed out in, for its decoder and its link converter alike.
struct OGG_OUTPUT_FORMAT {
    std::size_t Link; // the first link that holds samples (the first link when none does: an empty sound)
    int Channels;
    int Rate; // that link's
};

// The output format of the links. It has the channels of its link, unless the links that hold
// samples (as far as they can be converted) differ in channel count and one of them has three or
// more: then it has two, each link mixed down to two sides by its own weights. A link in the front
// pair of a wider output would be scaled once more by that output's down-mix, heard well below its
// level alone; links of one count of three or more keep it, and the outputs mix them down as alone.
OGG_OUTPUT_FORMAT OggOutputFormat(const std::vector<OGG_LINK>& links);

class OggLinkConverter {
public:
    // The converter of a stream whose links that hold samples do not all have the channels and rate
    // of the output format (OggOutputFormat); null when they all do (no conversion is needed) or
    // memory runs out. A link whose layout cannot be converted ends the sound: it and the links after it
    // are left out.
    static OggLinkConverter* Create(std::vector<OGG_LINK> links, const OGG_LINK_SOURCE& source,
                                    int sampleWidth);
    ~OggLinkConverter();
    OggLinkConverter(const OggLinkConverter&) = delete;
    OggLinkConverter& operator=(const OggLinkConverter&) = delete;

    // Samples of the converted sound.
    std::int64_t TotalSamples() const;
    // The decode step: the converter's output buffer filled with the next PCM; 0, or -1 at the end.
    int Decode(SOUND_CONVERTER* converter);
    // The next decode step starts at this sample of the converted sound.
    void Seek(std::int64_t sample);

private:
    OggLinkConverter(std::vector<OGG_LINK> links, int channels, int rate, const OGG_LINK_SOURCE& source,
                     int sampleWidth);
    void ReadMore();
    void StartLink(int link, std::int64_t produced);
    void FinishLink();
    void Convert(int frames);
    // Appends at most what the current link's length leaves room for.
    void AppendPcm(const std::int16_t* pcm, std::size_t frames);
    void AppendSilence(std::size_t frames);

    std::vector<OGG_LINK> Links;
    OGG_LINK_SOURCE Source;
    int Channels;
    int Rate;
    int SampleWidth;
    int Current = -1;          // the link being converted, -1 between links
    std::int64_t Produced = 0; // output samples of the current link so far
    bool Ended = false;
    Audio::PcmConverter Converter;
    std::vector<std::int16_t> Input;
    std::vector<std::int16_t> Converted;
    std::vector<std::int16_t> Pending; // converted samples not handed out yet
    std::size_t PendingAt = 0;
};

} // namespace VaVor
