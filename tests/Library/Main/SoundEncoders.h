// Sound files made in the tests with the reference encoders (libvorbisenc,
// libopusenc, LAME), MP3s joined from parts of different formats with a check
// of their decoded tones, MP3 frames cut apart and put into WAVE files with
// ID3v2 tags, and the reference decoders' own output for comparison.
#pragma once

#include "SoundTestSupport.h"

#include <lame/lame.h>
#include <mpg123.h>
#include <opusenc.h>
#include <opusfile.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace VaVorTest {

// A test signal: two tones and a slow sweep, interleaved, in [-0.8, 0.8].
inline std::vector<float> TestSignal(int channels, int rate, int frames) {
    std::vector<float> out(static_cast<std::size_t>(frames) * channels);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            out[static_cast<std::size_t>(i) * channels + c] = static_cast<float>(
                0.4 * std::sin(2 * M_PI * (220.0 + 110 * c) * t) +
                0.3 * std::sin(2 * M_PI * (800.0 + 400 * t) * t) + 0.1 * std::sin(i * 0.37));
        }
    }
    return out;
}

// libvorbisenc set up for variable bit rate at the quality.
inline void SetUpVorbisEncoder(vorbis_info* info, int channels, int rate, float quality) {
    vorbis_info_init(info);
    if (channels == 6) {
        // libvorbisenc's coupled set-up of six channels leaks a block of its own: they are encoded
        // uncoupled, which keeps each channel's tone as well.
        vorbis_encode_setup_vbr(info, channels, rate, quality);
        int coupling = 0;
        vorbis_encode_ctl(info, OV_ECTL_COUPLING_SET, &coupling);
        vorbis_encode_setup_init(info);
    } else {
        vorbis_encode_init_vbr(info, channels, rate, quality);
    }
}

// serial: the Ogg stream's serial number (links of one chained file need their own).
inline Bytes EncodeVorbis(const std::vector<float>& pcm, int channels, int rate,
                          const std::vector<std::string>& comments, int serial = 1234) {
    vorbis_info info;
    SetUpVorbisEncoder(&info, channels, rate, 0.4f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    for (const std::string& c : comments) vorbis_comment_add(&vc, c.c_str());
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    Bytes out;
    auto flushPages = [&](bool force) {
        ogg_page page;
        while (force ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet header, commentPacket, code;
    vorbis_analysis_headerout(&dsp, &vc, &header, &commentPacket, &code);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &commentPacket);
    ogg_stream_packetin(&os, &code);
    flushPages(true);
    const int frames = static_cast<int>(pcm.size() / channels);
    auto drainBlocks = [&]() {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&os, &packet);
                flushPages(false);
            }
        }
    };
    for (int at = 0; at < frames; at += 1024) {
        const int n = std::min(1024, frames - at);
        float** buffer = vorbis_analysis_buffer(&dsp, n);
        for (int i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c)
                buffer[c][i] = pcm[static_cast<std::size_t>(at + i) * channels + c];
        vorbis_analysis_wrote(&dsp, n);
        drainBlocks();
    }
    vorbis_analysis_wrote(&dsp, 0);
    drainBlocks();
    flushPages(true);
    ogg_stream_clear(&os);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&info);
    return out;
}

inline Bytes EncodeOpus(const std::vector<float>& pcm, int channels, int rate) {
    Bytes out;
    OpusEncCallbacks callbacks{[](void* user, const unsigned char* data, opus_int32 len) {
                                   auto* bytes = static_cast<Bytes*>(user);
                                   bytes->insert(bytes->end(), data, data + len);
                                   return 0;
                               },
                               [](void*) { return 0; }};
    OggOpusComments* comments = ope_comments_create();
    int error = 0;
    // Mapping family 1 (the Ogg channel order) for more than two channels.
    OggOpusEnc* encoder = ope_encoder_create_callbacks(&callbacks, &out, comments, rate, channels,
                                                       channels > 2 ? 1 : 0, &error);
    ope_encoder_write_float(encoder, pcm.data(), static_cast<int>(pcm.size() / channels));
    ope_encoder_drain(encoder);
    ope_encoder_destroy(encoder);
    ope_comments_destroy(comments);
    return out;
}

// Raw MPEG Layer III frames (no info frame) at a constant bit rate. Without the bit reservoir each
// frame holds all of its own data, so that frames of other streams may stand between them.
inline Bytes EncodeMp3(const std::vector<float>& pcm, int channels, int rate, int kbps,
                       bool reservoir = true) {
    lame_global_flags* lame = lame_init();
    lame_set_in_samplerate(lame, rate);
    lame_set_out_samplerate(lame, rate);
    lame_set_num_channels(lame, channels);
    lame_set_mode(lame, channels == 1 ? MONO : JOINT_STEREO);
    lame_set_brate(lame, kbps);
    lame_set_bWriteVbrTag(lame, 0);
    lame_set_disable_reservoir(lame, reservoir ? 0 : 1);
    lame_init_params(lame);
    const int frames = static_cast<int>(pcm.size() / channels);
    std::vector<float> left(frames), right(frames);
    for (int i = 0; i < frames; ++i) {
        left[i] = pcm[static_cast<std::size_t>(i) * channels];
        right[i] = pcm[static_cast<std::size_t>(i) * channels + (channels - 1)];
    }
    Bytes out(frames * 5 / 4 + 7200 + 7200);
    int n = lame_encode_buffer_ieee_float(lame, left.data(), right.data(), frames, out.data(),
                                          static_cast<int>(out.size()));
    n += lame_encode_flush(lame, out.data() + n, static_cast<int>(out.size()) - n);
    lame_close(lame);
    out.resize(n);
    return out;
}

// Pure tones at half scale, interleaved: channel c at frequencies[c] (0: silent).
inline std::vector<float> ChannelTones(int rate, int frames, const std::vector<double>& frequencies) {
    const std::size_t channels = frequencies.size();
    std::vector<float> out(static_cast<std::size_t>(frames) * channels);
    for (std::size_t c = 0; c < channels; ++c) {
        if (frequencies[c] == 0) continue;
        for (int i = 0; i < frames; ++i)
            out[static_cast<std::size_t>(i) * channels + c] =
                static_cast<float>(0.5 * std::sin(2 * M_PI * frequencies[c] * i / rate));
    }
    return out;
}

// Two MP3 streams joined end to end, as tools that cut and join streams make them: 0.6 s of stereo
// at 44,100 Hz (440 Hz left, 660 Hz right), then 0.6 s of the given channels and rate, 880 Hz in
// every channel.
inline Bytes JoinedMp3(int secondChannels, int secondRate) {
    Bytes file = EncodeMp3(ChannelTones(44100, 26460, {440.0, 660.0}), 2, 44100, 128);
    const Bytes second =
        EncodeMp3(ChannelTones(secondRate, secondRate * 6 / 10, std::vector<double>(secondChannels, 880.0)),
                  secondChannels, secondRate, 64);
    file.insert(file.end(), second.begin(), second.end());
    return file;
}

// One link of a chained Ogg test file: a pure tone per channel (0: silent), in the Ogg channel
// order, at the rate for the number of frames.
struct ToneLink {
    std::vector<double> Tones;
    int Rate;
    int Frames;
};

// Ogg Vorbis (or Opus) files of the links' bytes one after another, as joining tools make them;
// the first link carries the comments. The tones are at half of full scale times scale; the Vorbis
// links' serial numbers count up from firstSerial.
inline Bytes ChainedOgg(const std::vector<ToneLink>& links, bool opus,
                        const std::vector<std::string>& comments = {}, float scale = 1.0f,
                        int firstSerial = 4001) {
    Bytes file;
    int serial = firstSerial - 1;
    for (const ToneLink& link : links) {
        std::vector<float> pcm = ChannelTones(link.Rate, link.Frames, link.Tones);
        for (float& sample : pcm) sample *= scale;
        const int channels = static_cast<int>(link.Tones.size());
        const Bytes bytes =
            opus ? EncodeOpus(pcm, channels, link.Rate)
                 : EncodeVorbis(pcm, channels, link.Rate,
                                file.empty() ? comments : std::vector<std::string>{}, ++serial);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

// The pitch of one channel of interleaved 16-bit PCM over frames [begin, end) at the rate: its
// rising zero crossings a second.
inline double Pitch(const Bytes& pcm, int channels, int channel, int rate, std::size_t begin,
                    std::size_t end) {
    int rising = 0;
    for (std::size_t f = begin + 1; f < end; ++f)
        rising += Sample16(pcm.data(), (f - 1) * channels + channel) < 0 &&
                          Sample16(pcm.data(), f * channels + channel) >= 0
                      ? 1
                      : 0;
    return static_cast<double>(rising) * rate / static_cast<double>(end - begin);
}

// Checks 16-bit stereo PCM at the rate decoded from JoinedMp3 (the stream's format is that of its
// first frames, or of later ones where the demuxer's look at a short file reaches them): it holds
// both parts (each 0.6 s and the encoder's delay and padding), the first at 440 Hz left and 660 Hz
// right, the second at 880 Hz in both channels, alike in both when that part was mono.
inline void ExpectJoinedMp3Pcm(const Bytes& pcm, int rate, bool monoSecond) {
    const std::size_t frames = pcm.size() / 4;
    const auto at = [rate](double seconds) { return static_cast<std::size_t>(seconds * rate); };
    ASSERT_GE(frames, at(1.2));
    EXPECT_LE(frames, at(1.4));
    EXPECT_NEAR(Pitch(pcm, 2, 0, rate, at(0.1), at(0.4)), 440.0, 10.0);
    EXPECT_NEAR(Pitch(pcm, 2, 1, rate, at(0.1), at(0.4)), 660.0, 10.0);
    const std::size_t second = frames - at(0.45), secondEnd = frames - at(0.15);
    EXPECT_NEAR(Pitch(pcm, 2, 0, rate, second, secondEnd), 880.0, 10.0);
    EXPECT_NEAR(Pitch(pcm, 2, 1, rate, second, secondEnd), 880.0, 10.0);
    if (monoSecond) {
        std::size_t unlike = 0;
        for (std::size_t f = second; f < secondEnd; ++f)
            unlike += Sample16(pcm.data(), f * 2) != Sample16(pcm.data(), f * 2 + 1) ? 1 : 0;
        EXPECT_EQ(unlike, 0u);
    }
}

// The reference decoders' 16-bit output of a whole file.
inline Bytes ReferenceVorbis(const Bytes& file) {
    OggVorbis_File vf;
    Bytes out;
    if (ov_open_callbacks(nullptr, &vf, reinterpret_cast<const char*>(file.data()),
                          static_cast<long>(file.size()), OV_CALLBACKS_NOCLOSE) != 0) {
        return out;
    }
    char buffer[4096];
    int link = 0;
    long got;
    while ((got = ov_read(&vf, buffer, sizeof buffer, 0, 2, 1, &link)) > 0)
        out.insert(out.end(), buffer, buffer + got);
    ov_clear(&vf);
    return out;
}

// From the given sample on (after the reference decoder's own seek).
inline Bytes ReferenceOpus(const Bytes& file, std::int64_t from = 0) {
    Bytes out;
    OggOpusFile* of = op_open_memory(file.data(), file.size(), nullptr);
    if (of == nullptr) return out;
    if (from != 0) op_pcm_seek(of, from);
    const int channels = op_channel_count(of, -1);
    opus_int16 buffer[5760 * 2];
    int got;
    while ((got = op_read(of, buffer, 5760 * 2, nullptr)) > 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer);
        out.insert(out.end(), bytes, bytes + got * channels * 2);
    }
    op_free(of);
    return out;
}

inline Bytes ReferenceMp3(const Bytes& frames, int channels, int rate) {
    mpg123_init();
    mpg123_handle* mh = mpg123_new(nullptr, nullptr);
    mpg123_param(mh, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, rate, channels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    Bytes out;
    unsigned char buffer[16384];
    std::size_t done = 0;
    int result = mpg123_decode(mh, frames.data(), frames.size(), buffer, sizeof buffer, &done);
    out.insert(out.end(), buffer, buffer + done);
    while (result == MPG123_OK || result == MPG123_NEW_FORMAT) {
        result = mpg123_decode(mh, nullptr, 0, buffer, sizeof buffer, &done);
        out.insert(out.end(), buffer, buffer + done);
    }
    mpg123_delete(mh);
    return out;
}

// One part of an MP3 joined from parts: a tone of the frequency in every channel.
struct Mp3Tone {
    int Channels, Rate;
    double Frequency, Seconds;
};
struct Mp3Part {
    Mp3Tone Tone;
    Bytes Frames;              // the part's MPEG frames
    std::size_t DecodedFrames; // what the reference decoder makes of them alone
    std::size_t ToneStart;     // the first of those frames that sounds at half the tone's peak or more
};

// Parts encoded one by one at 32 kbit/s, each to be joined after the one before; the tones at half of
// full scale times scale.
inline std::vector<Mp3Part> Mp3Parts(const std::vector<Mp3Tone>& tones, float scale = 1.0f,
                                     bool reservoir = true) {
    std::vector<Mp3Part> parts;
    for (const Mp3Tone& tone : tones) {
        const int frames = static_cast<int>(tone.Seconds * tone.Rate);
        const std::vector<double> frequencies(static_cast<std::size_t>(tone.Channels), tone.Frequency);
        std::vector<float> pcm = ChannelTones(tone.Rate, frames, frequencies);
        for (float& sample : pcm) sample *= scale;
        Bytes encoded = EncodeMp3(pcm, tone.Channels, tone.Rate, 32, reservoir);
        const Bytes decoded = ReferenceMp3(encoded, tone.Channels, tone.Rate);
        const std::size_t samples = decoded.size() / 2;
        int peak = 0;
        for (std::size_t i = 0; i < samples; ++i)
            peak = std::max(peak, std::abs(Sample16(decoded.data(), i)));
        std::size_t start = 0;
        while (start < samples && std::abs(Sample16(decoded.data(), start)) * 2 < peak) ++start;
        parts.push_back({tone, std::move(encoded), samples / tone.Channels, start / tone.Channels});
    }
    return parts;
}

inline Bytes JoinMp3Parts(const std::vector<Mp3Part>& parts) {
    Bytes file;
    for (const Mp3Part& part : parts) file.insert(file.end(), part.Frames.begin(), part.Frames.end());
    return file;
}

// The MPEG Layer III frames of LAME's output one by one, cut by the lengths their headers give
// (MPEG-1: 144,000 x bit rate / rate; MPEG-2 and 2.5: 72,000 x bit rate / rate; plus padding).
inline std::vector<Bytes> SplitMp3Frames(const Bytes& stream) {
    static const int mpeg1Rates[] = {44100, 48000, 32000}, mpeg2Rates[] = {22050, 24000, 16000};
    static const int mpeg1Kbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int mpeg2Kbps[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    std::vector<Bytes> frames;
    std::size_t at = 0;
    while (at + 4 <= stream.size() && stream[at] == 0xFF && (stream[at + 1] & 0xE0) == 0xE0) {
        const int version = (stream[at + 1] >> 3) & 3; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
        const int rateIndex = (stream[at + 2] >> 2) & 3;
        const int rate =
            version == 3 ? mpeg1Rates[rateIndex] : mpeg2Rates[rateIndex] / (version == 0 ? 2 : 1);
        const int kbps = (version == 3 ? mpeg1Kbps : mpeg2Kbps)[stream[at + 2] >> 4];
        const std::size_t length = static_cast<std::size_t>((version == 3 ? 144000 : 72000) * kbps / rate +
                                                            ((stream[at + 2] >> 1) & 1));
        if (length == 0 || at + length > stream.size()) break;
        frames.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return frames;
}

// An ID3v2.3 tag of the body (a 7-bit size of each of its four bytes), claiming its body's size
// unless given another.
inline Bytes Id3v2Tag(const Bytes& body, std::uint32_t claimedSize = 0xFFFFFFFFu) {
    const std::uint32_t size =
        claimedSize != 0xFFFFFFFFu ? claimedSize : static_cast<std::uint32_t>(body.size());
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift : {21, 14, 7, 0}) tag.push_back(static_cast<unsigned char>((size >> shift) & 0x7F));
    tag.insert(tag.end(), body.begin(), body.end());
    return tag;
}

// MPEG Layer-3 frames in a WAVE file whose header (format tag 0x55) gives the channels and rate,
// as tools that wrap MP3 write it; a data size claimed other than the data's when given.
inline Bytes Mp3InWave(const Bytes& frames, int channels, int rate, std::int64_t claimedDataSize = -1) {
    Bytes format;
    Put16(format, 0x55);
    Put16(format, static_cast<std::uint32_t>(channels));
    Put32(format, static_cast<std::uint32_t>(rate));
    Put32(format, 32000 / 8);
    Put16(format, 1);  // block align
    Put16(format, 0);  // bits per sample
    Put16(format, 12); // extra size: id, flags, block size, frames per block, codec delay
    Put16(format, 1);
    Put32(format, 2);
    Put16(format, static_cast<std::uint32_t>(144 * 32000 / rate));
    Put16(format, 1);
    Put16(format, 1393);
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, "data", frames, claimedDataSize);
    return RiffWave(chunks);
}

// Checks 16-bit PCM decoded from the parts joined at the given channels and rate: every part is
// there whole (the frames the reference decoder makes of it, at the output's rate; the last part
// may lose what a resampler holds back, a few milliseconds) and in order, at its pitch in every
// channel.
inline void ExpectMp3PartsPcm(const Bytes& pcm, int channels, int rate, const std::vector<Mp3Part>& parts) {
    const std::size_t frames = pcm.size() / (2u * channels);
    std::size_t start = 0;
    for (const Mp3Part& part : parts) {
        SCOPED_TRACE(part.Tone.Frequency);
        const std::size_t length = part.DecodedFrames * static_cast<std::size_t>(rate) / part.Tone.Rate;
        ASSERT_GE(frames, start + length - static_cast<std::size_t>(rate) / 200);
        // The tone begins after the encoder's delay and ends before its padding.
        const std::size_t begin = start + length * 4 / 10, end = start + length * 8 / 10;
        for (int c = 0; c < channels; ++c)
            EXPECT_NEAR(Pitch(pcm, channels, c, rate, begin, end), part.Tone.Frequency, 15.0);
        start += length;
    }
    EXPECT_LE(frames, start);
}

} // namespace VaVorTest
