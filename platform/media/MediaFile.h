// A media file read through FFmpeg: the demuxer over a byte source of the
// caller (a file of the platform's file functions, a byte stream, a memory
// reader), the first video stream decoded to planar 4:2:0 (I420) frames and the
// first audio stream decoded to interleaved 16-bit PCM (channels placed and mixed
// as the sound outputs take them, Audio::OutputMix), with times in 100-ns
// units, and seeking. The Media Foundation and DirectShow stand-ins are built
// on it. FFmpeg is opened at the first use (platform/loader); without it no
// file opens and the stand-ins report themselves missing.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVIOContext;
struct AVCodecContext;
struct AVPacket;
struct AVFrame;
struct SwsContext;
struct SwrContext;

namespace Media {

// Where the bytes come from. Read: bytes read, 0 at the end, negative on error. Seek: whence 0 from the
// start, 1 from the current position, 2 from the end; the new position or negative. Size: negative
// when unknown.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual int Read(std::uint8_t* buffer, int size) = 0;
    virtual std::int64_t Seek(std::int64_t offset, int whence) = 0;
    virtual std::int64_t Size() = 0;
};

// The name of FFmpeg for the loader's test hooks.
constexpr char MediaLibraryName[] = "FFmpeg";

// Opens FFmpeg on the first call; true when it is there.
bool MediaLibraryPresent();

// A file opened through the platform's file functions (case-insensitive names, '\' or '/'); null when
// it cannot be opened.
std::unique_ptr<ByteSource> OpenFileSource(const char16_t* path);

struct VideoInfo {
    int Width = 0, Height = 0;
    std::uint32_t RateNum = 0, RateDen = 0;
    std::uint32_t AspectNum = 1, AspectDen = 1;
};

struct AudioInfo {
    // The channels handed out: the stream's own, in the places the sound outputs' wave order has for
    // them, or two (its down-mix) where they cannot take those places.
    int Channels = 0;
    int Rate = 0;
    bool MpegAudio = false; // MPEG-1/2 Layer I, II or III
};

struct VideoFrame {
    std::int64_t Time100ns = 0;
    // Y (Width x Height), then U and V ((Width / 2) x (Height / 2) each, rounded down).
    std::vector<std::uint8_t> Planes;
};

struct AudioBlock {
    std::int64_t Time100ns = 0;
    std::vector<std::uint8_t> Pcm; // interleaved 16-bit
};

// Frames larger than this are not decoded.
constexpr int MaxVideoSide = 16384;
// Audio streams faster than this are not decoded (a damaged header claims any rate; the byte
// rates derived from it must stay within 32 bits).
constexpr int MaxAudioRate = 384000;

class MediaFile {
public:
    // Null when the source holds no stream that can be decoded.
    static std::unique_ptr<MediaFile> Open(std::unique_ptr<ByteSource> source);
    ~MediaFile();
    MediaFile(const MediaFile&) = delete;
    MediaFile& operator=(const MediaFile&) = delete;

    bool HasVideo() const { return VideoStream >= 0; }
    bool HasAudio() const { return AudioStream >= 0; }
    const VideoInfo& Video() const { return VideoDetails; }
    const AudioInfo& Audio() const { return AudioDetails; }
    std::int64_t Duration100ns() const { return Duration; }
    // Audio comes out at this rate and channel count (0: the stream's own).
    void SetAudioOutput(int rate, int channels);
    // Streams that are not read have their packets dropped.
    void SelectStreams(bool video, bool audio);

    // 0 with a frame, 1 at the end of the stream, -1 on an error.
    int NextVideo(VideoFrame* frame);
    int NextAudio(AudioBlock* block);
    // Positions every stream at the last key frame at or before the time; 0 or -1.
    int Seek(std::int64_t time100ns);

private:
    MediaFile() = default;
    bool OpenDemuxer();
    void CloseDemuxer();
    int ReadPacketFor(int stream);
    int Decode(int stream, AVCodecContext* codec, std::deque<AVPacket*>& queue, AVFrame* frame);
    std::int64_t FrameTime(int stream, AVFrame* frame) const;
    bool ConvertVideo(AVFrame* frame, VideoFrame* out);
    bool ConvertAudio(AVFrame* frame, AudioBlock* out);
    bool ResamplerTakes(const AVFrame* frame) const;
    bool BuildResampler(const AVFrame* frame, int rate, int channels);
    void FreeResampler();

    std::unique_ptr<ByteSource> Source;
    AVFormatContext* Format = nullptr;
    AVIOContext* Io = nullptr;
    AVCodecContext* VideoCodec = nullptr;
    AVCodecContext* AudioCodec = nullptr;
    SwsContext* Scaler = nullptr;
    SwrContext* Resampler = nullptr;
    // The input the resampler was built for: a frame of another layout, rate or sample format (a
    // stream joined from parts of different formats) needs a resampler of its own.
    struct ResamplerInput;
    std::unique_ptr<ResamplerInput> ResamplerBuiltFor;
    AVFrame* Frame = nullptr;
    int VideoStream = -1;
    int AudioStream = -1;
    bool ReadVideo = true;
    bool ReadAudio = true;
    bool InputEnded = false;
    bool VideoFlushed = false;
    bool AudioFlushed = false;
    int OutRate = 0;
    int OutChannels = 0;
    std::int64_t AudioTimeBase = 0;
    std::int64_t AudioFramesOut = -1; // -1: the next block takes its own time stamp
    std::deque<AVPacket*> VideoPackets;
    std::deque<AVPacket*> AudioPackets;
    VideoInfo VideoDetails;
    AudioInfo AudioDetails;
    std::int64_t Duration = 0;
};

} // namespace Media
