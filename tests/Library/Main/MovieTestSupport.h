// Movies made in the tests: Ogg Theora (+ Vorbis) with libtheoraenc and
// libvorbisenc, other containers with the ffmpeg tool; the reference decoders'
// own frames (libtheora alone, or libavcodec alone) turned into X8R8G8B8 by a
// plain model of the video-range conversion; files packed into data archives.
#pragma once

#include "SoundEncoders.h"
#include "VaArchive_Writer.h"
#include "VaMemory.h"

#include "platform/loader/OnDemandLibrary.h"
#include "tests/TestSupport/FileContents.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace MovieTest {

using Bytes = std::vector<unsigned char>;

// FFmpeg, the reference decoder, is opened at its first use as the player opens its own on-demand
// libraries, not linked: linked, it and the hundred libraries it links were mapped and relocated at
// the start of every test process, and their data scanned by the leak check at its end.
// clang-format off
#define REFERENCE_FFMPEG_FUNCTIONS(X) \
    /* libavformat */ \
    X(avformat_open_input) X(avformat_find_stream_info) X(avformat_close_input) X(av_find_best_stream) \
    X(av_read_frame) \
    /* libavcodec */ \
    X(avcodec_find_decoder) X(avcodec_alloc_context3) X(avcodec_parameters_to_context) X(avcodec_open2) \
    X(avcodec_free_context) X(avcodec_send_packet) X(avcodec_receive_frame) X(av_packet_alloc) \
    X(av_packet_free) X(av_packet_unref) \
    /* libswscale */ \
    X(sws_getCachedContext) X(sws_scale) X(sws_freeContext) \
    /* libswresample */ \
    X(swr_alloc_set_opts2) X(swr_init) X(swr_convert) X(swr_free) \
    /* libavutil */ \
    X(av_frame_alloc) X(av_frame_free) X(av_channel_layout_default)
// clang-format on

struct ReferenceFfmpegFunctions {
    REFERENCE_FFMPEG_FUNCTIONS(LOADER_TABLE_FIELD)
};

inline ReferenceFfmpegFunctions ReferenceAv;

#define LOADER_TABLE ReferenceAv
inline const Loader::EntryPoint ReferenceAvEntries[] = {REFERENCE_FFMPEG_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

inline const char* const ReferenceAvFiles[] = {ZOLK_SONAME_AVUTIL, ZOLK_SONAME_SWRESAMPLE,
                                               ZOLK_SONAME_SWSCALE, ZOLK_SONAME_AVCODEC,
                                               ZOLK_SONAME_AVFORMAT};

inline constinit Loader::OnDemandLibrary ReferenceAvLibrary("FFmpeg (the tests' reference decoder)",
                                                            ReferenceAvFiles, ReferenceAvEntries);

// The reference decoder's functions, opened at the first call; null, with the test failed, when
// FFmpeg cannot be opened.
inline const ReferenceFfmpegFunctions* ReferenceFfmpeg() {
    if (ReferenceAvLibrary.Load()) return &ReferenceAv;
    ADD_FAILURE() << "FFmpeg, the reference decoder, cannot be opened";
    return nullptr;
}

// A picture as X8R8G8B8 values (alpha byte dropped), top-down.
struct Picture {
    int Width = 0, Height = 0;
    std::vector<std::uint32_t> Pixels;
    bool operator==(const Picture&) const = default;
};

inline int Clip(int v) {
    return v < 0 ? 0 : v > 255 ? 255 : v;
}

// Video-range BT.601 in 14-bit fixed point, pixel by pixel.
inline std::uint32_t YuvPixel(int y, int u, int v) {
    const int l = 19070 * (y - 16);
    const int r = Clip((l + 26148 * (v - 128)) >> 14);
    const int g = Clip((l - 6406 * (u - 128) - 13320 * (v - 128)) >> 14);
    const int b = Clip((l + 33062 * (u - 128)) >> 14);
    return static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
           static_cast<std::uint32_t>(b);
}

// 4:2:0 planes (chroma at half size, rounded down) into a picture of width x height.
inline Picture PlanesToPicture(int width, int height, const std::uint8_t* y, int yStride,
                               const std::uint8_t* u, const std::uint8_t* v, int cStride) {
    Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            p.Pixels[static_cast<std::size_t>(row) * width + x] = YuvPixel(
                y[row * yStride + x], u[(row / 2) * cStride + x / 2], v[(row / 2) * cStride + x / 2]);
    return p;
}

// An X8R8G8B8 image region (its top-left width x height) as a picture.
inline Picture ImagePicture(const void* pixels, int pitch, int width, int height) {
    Picture p{width, height, std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height)};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint32_t value;
            std::memcpy(&value, static_cast<const std::uint8_t*>(pixels) + y * pitch + 4 * x, 4);
            p.Pixels[static_cast<std::size_t>(y) * width + x] = value & 0xFFFFFF;
        }
    return p;
}

struct TheoraMovieShape {
    int Width = 64, Height = 48;
    int Fps = 30;
    int Frames = 45;
    int KeyInterval = 16;
    double AudioSeconds = 0; // 0: no Vorbis track
};

// Frame f's planes: moving diagonal stripes and a colour that changes with f.
inline void FillFrame(const TheoraMovieShape& s, int f, std::vector<std::uint8_t>& y,
                      std::vector<std::uint8_t>& u, std::vector<std::uint8_t>& v) {
    y.resize(static_cast<std::size_t>(s.Width) * s.Height);
    u.assign(static_cast<std::size_t>(s.Width / 2) * (s.Height / 2), 0);
    v.assign(u.size(), 0);
    for (int r = 0; r < s.Height; ++r)
        for (int x = 0; x < s.Width; ++x)
            y[static_cast<std::size_t>(r) * s.Width + x] =
                static_cast<std::uint8_t>(40 + ((x + r + 3 * f) % 16) * 10);
    for (std::size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<std::uint8_t>(128 + 60 * std::sin(f * 0.3 + i * 0.01));
        v[i] = static_cast<std::uint8_t>(128 + 60 * std::cos(f * 0.2));
    }
}

// A Vorbis track of the given PCM in place of the shape's test signal, and the streams' serial numbers
// (the links of one chained file need their own).
struct TheoraMovieSound {
    std::vector<float> Pcm; // interleaved
    int Channels, Rate;
    int VideoSerial, AudioSerial;
};

// An Ogg file: the Theora stream and, when asked, a Vorbis stream, pages in time order.
inline Bytes MakeTheoraMovie(const TheoraMovieShape& s, const TheoraMovieSound* sound = nullptr) {
    th_info info;
    th_info_init(&info);
    info.frame_width = static_cast<ogg_uint32_t>((s.Width + 15) & ~15);
    info.frame_height = static_cast<ogg_uint32_t>((s.Height + 15) & ~15);
    info.pic_width = static_cast<ogg_uint32_t>(s.Width);
    info.pic_height = static_cast<ogg_uint32_t>(s.Height);
    info.fps_numerator = static_cast<ogg_uint32_t>(s.Fps);
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.pixel_fmt = TH_PF_420;
    info.quality = 48;
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = th_encode_alloc(&info);
    int interval = s.KeyInterval;
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &interval, sizeof interval);
    th_comment comment;
    th_comment_init(&comment);
    ogg_stream_state video, audio;
    ogg_stream_init(&video, sound != nullptr ? sound->VideoSerial : 0x1234);
    ogg_stream_init(&audio, sound != nullptr ? sound->AudioSerial : 0x5678);
    Bytes out;
    auto write = [&](ogg_page& page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    ogg_packet packet;
    ogg_page page;
    bool first = true;
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&video, &packet);
        if (first) {
            while (ogg_stream_flush(&video, &page)) write(page);
            first = false;
        }
    }
    vorbis_info vinfo;
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_comment vcomment;
    const bool withAudio = s.AudioSeconds > 0 || sound != nullptr;
    const int channels = sound != nullptr ? sound->Channels : 2;
    const int rate = sound != nullptr ? sound->Rate : 44100;
    if (withAudio) {
        VaVorTest::SetUpVorbisEncoder(&vinfo, channels, rate, 0.3f);
        vorbis_comment_init(&vcomment);
        vorbis_analysis_init(&dsp, &vinfo);
        vorbis_block_init(&dsp, &block);
        ogg_packet h1, h2, h3;
        vorbis_analysis_headerout(&dsp, &vcomment, &h1, &h2, &h3);
        ogg_stream_packetin(&audio, &h1);
        while (ogg_stream_flush(&audio, &page)) write(page);
        ogg_stream_packetin(&audio, &h2);
        ogg_stream_packetin(&audio, &h3);
    }
    while (ogg_stream_flush(&video, &page)) write(page);
    if (withAudio)
        while (ogg_stream_flush(&audio, &page)) write(page);

    // Audio first, in one go, encoded to pages kept with their end times.
    std::vector<std::pair<double, Bytes>> audioPages;
    if (withAudio) {
        const std::vector<float> pcm =
            sound != nullptr ? sound->Pcm
                             : VaVorTest::TestSignal(2, 44100, static_cast<int>(s.AudioSeconds * 44100));
        const int frames = static_cast<int>(pcm.size() / channels);
        for (int done = 0; done <= frames;) {
            const int n = std::min(1024, frames - done);
            if (n > 0) {
                float** buffer = vorbis_analysis_buffer(&dsp, n);
                for (int i = 0; i < n; ++i)
                    for (int c = 0; c < channels; ++c)
                        buffer[c][i] = pcm[static_cast<std::size_t>(done + i) * channels + c];
            }
            vorbis_analysis_wrote(&dsp, n);
            done += n;
            while (vorbis_analysis_blockout(&dsp, &block) == 1) {
                vorbis_analysis(&block, nullptr);
                vorbis_bitrate_addblock(&block);
                ogg_packet p;
                while (vorbis_bitrate_flushpacket(&dsp, &p)) {
                    ogg_stream_packetin(&audio, &p);
                    while (ogg_stream_pageout(&audio, &page)) {
                        Bytes bytes(page.header, page.header + page.header_len);
                        bytes.insert(bytes.end(), page.body, page.body + page.body_len);
                        audioPages.push_back({vorbis_granule_time(&dsp, ogg_page_granulepos(&page)), bytes});
                    }
                }
            }
            if (n == 0) break;
        }
        while (ogg_stream_flush(&audio, &page)) {
            Bytes bytes(page.header, page.header + page.header_len);
            bytes.insert(bytes.end(), page.body, page.body + page.body_len);
            audioPages.push_back({1e9, bytes});
        }
    }
    std::size_t nextAudio = 0;
    std::vector<std::uint8_t> y, u, v;
    for (int f = 0; f < s.Frames; ++f) {
        FillFrame(s, f, y, u, v);
        // The encoder takes the full frame; the picture region is at the top left.
        std::vector<std::uint8_t> fy(info.frame_width * info.frame_height, 16),
            fu((info.frame_width / 2) * (info.frame_height / 2), 128), fv(fu.size(), 128);
        for (int r = 0; r < s.Height; ++r) std::memcpy(&fy[r * info.frame_width], &y[r * s.Width], s.Width);
        for (int r = 0; r < s.Height / 2; ++r) {
            std::memcpy(&fu[r * (info.frame_width / 2)], &u[r * (s.Width / 2)], s.Width / 2);
            std::memcpy(&fv[r * (info.frame_width / 2)], &v[r * (s.Width / 2)], s.Width / 2);
        }
        th_ycbcr_buffer planes;
        planes[0] = {static_cast<int>(info.frame_width), static_cast<int>(info.frame_height),
                     static_cast<int>(info.frame_width), fy.data()};
        planes[1] = {static_cast<int>(info.frame_width / 2), static_cast<int>(info.frame_height / 2),
                     static_cast<int>(info.frame_width / 2), fu.data()};
        planes[2] = {static_cast<int>(info.frame_width / 2), static_cast<int>(info.frame_height / 2),
                     static_cast<int>(info.frame_width / 2), fv.data()};
        th_encode_ycbcr_in(encoder, planes);
        while (th_encode_packetout(encoder, f == s.Frames - 1, &packet) > 0)
            ogg_stream_packetin(&video, &packet);
        // One page per frame; audio pages that end before this frame's end go first.
        const double frameEnd = (f + 1.0) / s.Fps;
        for (; nextAudio < audioPages.size() && audioPages[nextAudio].first <= frameEnd; ++nextAudio)
            out.insert(out.end(), audioPages[nextAudio].second.begin(), audioPages[nextAudio].second.end());
        while (ogg_stream_flush(&video, &page)) write(page);
    }
    for (; nextAudio < audioPages.size(); ++nextAudio)
        out.insert(out.end(), audioPages[nextAudio].second.begin(), audioPages[nextAudio].second.end());
    th_encode_free(encoder);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_stream_clear(&video);
    ogg_stream_clear(&audio);
    if (withAudio) {
        vorbis_block_clear(&block);
        vorbis_dsp_clear(&dsp);
        vorbis_comment_clear(&vcomment);
        vorbis_info_clear(&vinfo);
    }
    return out;
}

// libtheora alone: every data frame of the file decoded in order, as pictures of the visible size.
inline std::vector<Picture> ReferenceTheoraFrames(const Bytes& file) {
    std::vector<Picture> frames;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
    std::memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, static_cast<long>(file.size()));
    th_info info;
    th_comment comment;
    th_info_init(&info);
    th_comment_init(&comment);
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    ogg_stream_state stream;
    bool haveStream = false;
    int headers = 0;
    ogg_page page;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!haveStream) {
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            haveStream = true;
        }
        if (ogg_stream_pagein(&stream, &page) != 0) continue;
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) {
            if (headers < 3) {
                if (th_decode_headerin(&info, &comment, &setup, &packet) > 0) ++headers;
                if (headers == 3) decoder = th_decode_alloc(&info, setup);
                continue;
            }
            th_decode_packetin(decoder, &packet, nullptr);
            th_ycbcr_buffer planes;
            th_decode_ycbcr_out(decoder, planes);
            frames.push_back(PlanesToPicture(
                static_cast<int>(info.pic_width), static_cast<int>(info.pic_height), planes[0].data,
                planes[0].stride, planes[1].data, planes[2].data, planes[1].stride));
        }
    }
    if (decoder != nullptr) th_decode_free(decoder);
    th_setup_free(setup);
    th_comment_clear(&comment);
    th_info_clear(&info);
    if (haveStream) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return frames;
}

// libavcodec alone: the first video stream's frames in order, as I420 planes (sizes even).
inline std::vector<Bytes> ReferenceVideoPlanes(const std::string& path, int* width = nullptr,
                                               int* height = nullptr) {
    std::vector<Bytes> frames;
    const ReferenceFfmpegFunctions* av = ReferenceFfmpeg();
    AVFormatContext* format = nullptr;
    if (av == nullptr || av->avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return frames;
    av->avformat_find_stream_info(format, nullptr);
    const int index = av->av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = av->avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext* context = av->avcodec_alloc_context3(codec);
    av->avcodec_parameters_to_context(context, format->streams[index]->codecpar);
    av->avcodec_open2(context, codec, nullptr);
    AVPacket* packet = av->av_packet_alloc();
    AVFrame* frame = av->av_frame_alloc();
    SwsContext* scaler = nullptr;
    auto take = [&] {
        while (av->avcodec_receive_frame(context, frame) == 0) {
            const int w = frame->width, h = frame->height;
            if (width != nullptr) *width = w;
            if (height != nullptr) *height = h;
            scaler = av->sws_getCachedContext(scaler, w, h, static_cast<AVPixelFormat>(frame->format), w, h,
                                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
            Bytes planes(static_cast<std::size_t>(w) * h * 3 / 2);
            std::uint8_t* out[4] = {planes.data(), planes.data() + w * h, planes.data() + w * h + w * h / 4,
                                    nullptr};
            int strides[4] = {w, w / 2, w / 2, 0};
            av->sws_scale(scaler, frame->data, frame->linesize, 0, h, out, strides);
            frames.push_back(std::move(planes));
        }
    };
    while (av->av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            av->avcodec_send_packet(context, packet);
            take();
        }
        av->av_packet_unref(packet);
    }
    av->avcodec_send_packet(context, nullptr);
    take();
    av->sws_freeContext(scaler);
    av->av_frame_free(&frame);
    av->av_packet_free(&packet);
    av->avcodec_free_context(&context);
    av->avformat_close_input(&format);
    return frames;
}

// The same frames as pictures, through the video-range model.
inline std::vector<Picture> ReferenceVideoFrames(const std::string& path) {
    int w = 0, h = 0;
    std::vector<Picture> pictures;
    for (const Bytes& planes : ReferenceVideoPlanes(path, &w, &h))
        pictures.push_back(PlanesToPicture(w, h, planes.data(), w, planes.data() + w * h,
                                           planes.data() + w * h + w * h / 4, w / 2));
    return pictures;
}

// libavcodec alone: the first audio stream as interleaved 16-bit PCM at its own rate and channels.
inline Bytes ReferenceAudioPcm(const std::string& path, int* channels = nullptr, int* rate = nullptr) {
    Bytes pcm;
    const ReferenceFfmpegFunctions* av = ReferenceFfmpeg();
    AVFormatContext* format = nullptr;
    if (av == nullptr || av->avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return pcm;
    av->avformat_find_stream_info(format, nullptr);
    const int index = av->av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodecParameters* parameters = format->streams[index]->codecpar;
    const AVCodec* codec = av->avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* context = av->avcodec_alloc_context3(codec);
    av->avcodec_parameters_to_context(context, parameters);
    av->avcodec_open2(context, codec, nullptr);
    if (channels != nullptr) *channels = parameters->ch_layout.nb_channels;
    if (rate != nullptr) *rate = parameters->sample_rate;
    SwrContext* resampler = nullptr;
    AVPacket* packet = av->av_packet_alloc();
    AVFrame* frame = av->av_frame_alloc();
    auto take = [&] {
        while (av->avcodec_receive_frame(context, frame) == 0) {
            if (resampler == nullptr) {
                AVChannelLayout layout;
                av->av_channel_layout_default(&layout, frame->ch_layout.nb_channels);
                av->swr_alloc_set_opts2(&resampler, &layout, AV_SAMPLE_FMT_S16, frame->sample_rate,
                                        &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                        frame->sample_rate, 0, nullptr);
                av->swr_init(resampler);
            }
            std::vector<std::uint8_t> out(static_cast<std::size_t>(frame->nb_samples + 256) * 2 *
                                          frame->ch_layout.nb_channels);
            std::uint8_t* data = out.data();
            const int n =
                av->swr_convert(resampler, &data, frame->nb_samples + 256,
                                const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            pcm.insert(pcm.end(), out.begin(), out.begin() + n * 2 * frame->ch_layout.nb_channels);
        }
    };
    while (av->av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index) {
            av->avcodec_send_packet(context, packet);
            take();
        }
        av->av_packet_unref(packet);
    }
    av->avcodec_send_packet(context, nullptr);
    take();
    av->swr_free(&resampler);
    av->av_frame_free(&frame);
    av->av_packet_free(&packet);
    av->avcodec_free_context(&context);
    av->avformat_close_input(&format);
    return pcm;
}

// Runs the ffmpeg tool quietly; true when it made the file.
inline bool RunFfmpeg(const std::string& arguments, const std::string& output) {
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -y " + arguments + " '" + output + "'";
    return std::system(command.c_str()) == 0 && std::filesystem::exists(output);
}

// Writes a movie of 1.2 s (a test pattern at 96 x 64, 25 frames a second) whose sound is an MP3 of two
// parts joined, stereo then mono (VaVorTest::JoinedMp3), its packets copied as they are, with the
// MP3 beside it; true when it was made. alsoMake: further inputs (numbered from 2; the pattern is
// input 0) and outputs, with their maps, that the same run of the tool makes.
inline bool WriteJoinedSoundMovie(const std::filesystem::path& path, const std::string& alsoMake = "") {
    std::filesystem::path sound = path;
    sound += ".mp3";
    TestSupport::WriteBytes(sound, VaVorTest::JoinedMp3(1, 44100));
    return RunFfmpeg("-f lavfi -i testsrc=size=96x64:rate=25:duration=1.2 -i '" + sound.string() + "' " +
                         alsoMake + " -map 0:v -map 1:a -pix_fmt yuv420p -c:v mpeg4 -q:v 5 -c:a copy",
                     path.string());
}

// An archive (no key given: the format's default) of one member, written to path.
inline void WriteArchiveOf(const std::filesystem::path& path, const char* member, const Bytes& data,
                           const char* key) {
    VaVor::ARCHIVE_WRITE_ITEM item{};
    item.Path = member;
    item.Data = data.data();
    item.Size = data.size();
    VaVor::ARCHIVE_WRITE_OPTIONS options{};
    options.KeyText = key;
    options.Codec = VaVor::ArchiveCodecNone;
    options.NameFormat = VaVor::CHAR_FORMAT_SHIFTJIS;
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(VaVor::BuildArchiveImage(&item, 1, &options, &image, &size), 0);
    TestSupport::WriteBytes(path, Bytes(image, image + size), TestSupport::Folders::Made);
    VaVor::MemFree(image);
}

} // namespace MovieTest
