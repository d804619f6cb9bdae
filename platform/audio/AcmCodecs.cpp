// The codecs of the Audio Compression Manager stand-in. Block formats (MS
// ADPCM, IMA ADPCM, A-law, mu-law) convert whole source blocks whose output
// fits the destination; MPEG audio is fed to libmpg123 in small pieces while
// the destination has room for a whole frame's output, so that no decoded sound
// is held back once all the source has been taken; frames of another rate or
// channel count are converted to the output's after decoding (PcmConverter).
#include "platform/audio/AcmCodecs.h"

#include "platform/audio/PcmConverter.h"

#include <mpg123.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <mutex>
#include <vector>

namespace Win32 {

namespace {

// ---- Helpers ----

void Store16(BYTE* p, int value) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
    p[0] = static_cast<BYTE>(v);
    p[1] = static_cast<BYTE>(v >> 8);
}

int Clamp16(int value) {
    return std::clamp(value, -32768, 32767);
}

WAVEFORMATEX Pcm16(int channels, DWORD rate) {
    WAVEFORMATEX pcm{};
    pcm.wFormatTag = WAVE_FORMAT_PCM;
    pcm.nChannels = static_cast<WORD>(channels);
    pcm.nSamplesPerSec = rate;
    pcm.wBitsPerSample = 16;
    pcm.nBlockAlign = static_cast<WORD>(channels * 2);
    pcm.nAvgBytesPerSec = pcm.nBlockAlign * rate;
    return pcm;
}

// Rates beyond this are not offered (they would overflow the byte rates).
constexpr DWORD MaxRate = 1000000;

// ---- Block codecs ----

// A format of whole blocks, each giving a fixed number of frames.
class BlockCodec : public AcmCodec {
public:
    BlockCodec(DWORD blockBytes, DWORD framesPerBlock, int channels)
        : blockBytes_(blockBytes), framesPerBlock_(framesPerBlock), channels_(channels) {}

    void Convert(const BYTE* source, DWORD sourceBytes, BYTE* destination, DWORD destinationBytes,
                 DWORD* sourceUsed, DWORD* destinationUsed) override {
        const DWORD outputPerBlock = framesPerBlock_ * channels_ * 2;
        DWORD in = 0;
        DWORD out = 0;
        while (sourceBytes - in >= blockBytes_ && destinationBytes - out >= outputPerBlock) {
            DecodeBlock(source + in, destination + out);
            in += blockBytes_;
            out += outputPerBlock;
        }
        *sourceUsed = in;
        *destinationUsed = out;
    }
    DWORD OutputBytesFor(DWORD inputBytes) const override {
        const std::uint64_t bytes =
            static_cast<std::uint64_t>(inputBytes / blockBytes_) * framesPerBlock_ * channels_ * 2;
        return static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
    }
    DWORD InputBytesFor(DWORD outputBytes) const override {
        const DWORD outputPerBlock = framesPerBlock_ * channels_ * 2;
        const std::uint64_t blocks =
            (static_cast<std::uint64_t>(outputBytes) + outputPerBlock - 1) / outputPerBlock;
        return static_cast<DWORD>(std::min<std::uint64_t>(blocks * blockBytes_, 0xFFFFFFFFu));
    }

protected:
    // Decodes one whole block into framesPerBlock x channels 16-bit samples.
    virtual void DecodeBlock(const BYTE* block, BYTE* out) = 0;

    DWORD blockBytes_;
    DWORD framesPerBlock_;
    int channels_;
};

// ---- G.711 ----

int DecodeMuLaw(BYTE code) {
    const int u = static_cast<BYTE>(~code);
    int t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) ? 0x84 - t : t - 0x84;
}

int DecodeALaw(BYTE code) {
    const int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    const int segment = (a & 0x70) >> 4;
    if (segment == 0) {
        t += 8;
    } else {
        t += 0x108;
        if (segment > 1) t <<= segment - 1;
    }
    return (a & 0x80) ? t : -t;
}

class G711Codec final : public BlockCodec {
public:
    G711Codec(int channels, bool muLaw) : BlockCodec(channels, 1, channels), muLaw_(muLaw) {}

protected:
    void DecodeBlock(const BYTE* block, BYTE* out) override {
        for (int c = 0; c < channels_; ++c)
            Store16(out + c * 2, muLaw_ ? DecodeMuLaw(block[c]) : DecodeALaw(block[c]));
    }

private:
    bool muLaw_;
};

// ---- IMA ADPCM ----

constexpr std::int16_t ImaStepTable[89] = {
    7,    8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,   28,
    31,   34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,  118,
    130,  143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,  494,
    544,  598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878, 2066,
    2272, 2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845, 8630,
    9493, 10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int ImaIndexTable[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

struct ImaChannel {
    int Predictor;
    int Index;
    int Decode(int nibble) {
        const int step = ImaStepTable[Index];
        int difference = step >> 3;
        if (nibble & 1) difference += step >> 2;
        if (nibble & 2) difference += step >> 1;
        if (nibble & 4) difference += step;
        Predictor = Clamp16(nibble & 8 ? Predictor - difference : Predictor + difference);
        Index = std::clamp(Index + ImaIndexTable[nibble], 0, 88);
        return Predictor;
    }
};

// Each channel's header (sample, step index, reserved), then groups of four
// bytes per channel, eight samples each, low nibble first.
class ImaAdpcmCodec final : public BlockCodec {
public:
    ImaAdpcmCodec(DWORD blockBytes, DWORD framesPerBlock, int channels)
        : BlockCodec(blockBytes, framesPerBlock, channels) {}

protected:
    void DecodeBlock(const BYTE* block, BYTE* out) override {
        ImaChannel state[2];
        for (int c = 0; c < channels_; ++c) {
            state[c].Predictor = static_cast<std::int16_t>(WaveLe16(block + c * 4));
            state[c].Index = std::min<int>(block[c * 4 + 2], 88);
            Store16(out + c * 2, state[c].Predictor);
        }
        const BYTE* data = block + 4 * channels_;
        const DWORD groups = (framesPerBlock_ - 1) / 8;
        for (DWORD g = 0; g < groups; ++g) {
            for (int c = 0; c < channels_; ++c) {
                const BYTE* bytes = data + (g * channels_ + c) * 4;
                for (int k = 0; k < 8; ++k) {
                    const int nibble = (bytes[k / 2] >> ((k & 1) * 4)) & 0x0F;
                    const DWORD frame = 1 + g * 8 + k;
                    Store16(out + (frame * channels_ + c) * 2, state[c].Decode(nibble));
                }
            }
        }
    }
};

// ---- MS ADPCM ----

constexpr int MsAdaptationTable[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                       768, 614, 512, 409, 307, 230, 230, 230};
// Deltas are held below this, so that hostile blocks cannot overflow the arithmetic.
constexpr int MaxMsDelta = 0x7FFFFFFF / 768;
constexpr int MaxMsCoefficients = 32;

// Each channel's predictor index, delta and two first samples, then nibbles,
// high nibble first, channels interleaved.
class MsAdpcmCodec final : public BlockCodec {
public:
    MsAdpcmCodec(DWORD blockBytes, DWORD framesPerBlock, int channels, const int (*coefficients)[2],
                 int count)
        : BlockCodec(blockBytes, framesPerBlock, channels), count_(count) {
        for (int i = 0; i < count; ++i) {
            coefficients_[i][0] = coefficients[i][0];
            coefficients_[i][1] = coefficients[i][1];
        }
    }

protected:
    void DecodeBlock(const BYTE* block, BYTE* out) override {
        const int n = channels_;
        int c1[2], c2[2], delta[2], sample1[2], sample2[2];
        for (int c = 0; c < n; ++c) {
            const int predictor = std::min<int>(block[c], count_ - 1);
            c1[c] = coefficients_[predictor][0];
            c2[c] = coefficients_[predictor][1];
            delta[c] = static_cast<std::int16_t>(WaveLe16(block + n + c * 2));
            sample1[c] = static_cast<std::int16_t>(WaveLe16(block + 3 * n + c * 2));
            sample2[c] = static_cast<std::int16_t>(WaveLe16(block + 5 * n + c * 2));
            Store16(out + c * 2, sample2[c]);
            Store16(out + (n + c) * 2, sample1[c]);
        }
        const BYTE* data = block + 7 * n;
        const DWORD nibbles = (framesPerBlock_ - 2) * n;
        for (DWORD i = 0; i < nibbles; ++i) {
            const int code = (data[i / 2] >> ((i & 1) ? 0 : 4)) & 0x0F;
            const int c = static_cast<int>(i % n);
            const int predicted = (sample1[c] * c1[c] + sample2[c] * c2[c]) / 256;
            const int signedCode = code >= 8 ? code - 16 : code;
            const int sample = Clamp16(predicted + signedCode * delta[c]);
            sample2[c] = sample1[c];
            sample1[c] = sample;
            delta[c] = std::clamp((MsAdaptationTable[code] * delta[c]) / 256, 16, MaxMsDelta);
            Store16(out + (2 * n + i) * 2, sample);
        }
    }

private:
    int coefficients_[MaxMsCoefficients][2]{};
    int count_;
};

// ---- MPEG audio over libmpg123 ----

// The rates MPEG audio frames have; the lowest bounds what one frame gives once converted.
constexpr DWORD MpegRates[] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
constexpr DWORD LowestMpegRate = 8000;
// The most samples of one frame.
constexpr DWORD MostMpegFrameSamples = 1152;
// The shortest MPEG audio frame: feeding at most this much at once completes at most one frame.
constexpr DWORD MpegFeedPiece = 24;
// Output frames the resampler holds back at most, given out when a run of another format ends.
constexpr DWORD ResamplerHeldFrames = 512;
// Every frame's samples, quietly, an ID3v2 tag in the data passed over, not read (its size, whatever
// it claims, is never allocated).
constexpr long MpegFlags = MPG123_QUIET | MPG123_SKIP_ID3V2;

bool IsMpegRate(DWORD rate) {
    return std::find(std::begin(MpegRates), std::end(MpegRates), rate) != std::end(MpegRates);
}

void InitMpg123Once() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
}

// Frames are decoded at their own rate and channel count, whatever the stream's format says (a
// joined or damaged stream changes them, and libmpg123 refuses frames of a format it was not
// offered, writing a line on the error output for each). Frames of the output's format are handed
// out as decoded; frames of another channel count are mixed to the output's (one channel to both,
// two to their mean), and of another rate resampled to the output's rate, each run of one format
// apart and held to its length at that rate. Converted output that does not fit the destination
// waits for the next conversion.
class MpegCodec final : public AcmCodec {
public:
    MpegCodec(int channels, DWORD rate, DWORD sourceBytesPerSecond)
        : channels_(channels), rate_(rate), sourceBytesPerSecond_(sourceBytesPerSecond),
          blockAlign_(static_cast<DWORD>(channels) * 2),
          mostOutputPerFeed_((MostMpegFrameSamples * rate / LowestMpegRate + ResamplerHeldFrames + 1) *
                             blockAlign_),
          converter_(channels, static_cast<int>(rate)) {}
    ~MpegCodec() override {
        if (handle_ != nullptr) mpg123_delete(handle_);
    }

    bool Open() {
        InitMpg123Once();
        handle_ = mpg123_new(nullptr, nullptr);
        if (handle_ == nullptr) return false;
        // Every frame's samples, with no encoder delay or padding removed. The decoders hand over
        // data that begins with a frame they confirmed, whose successor may have another format:
        // libmpg123's own confirmation by reading ahead, which wants the same format, would refuse
        // the first frame of a stream that changes format at every frame (ReadAheadForFreeFormat).
        mpg123_param(handle_, MPG123_FLAGS, MpegFlags | MPG123_NO_READAHEAD, 0);
        mpg123_param(handle_, MPG123_REMOVE_FLAGS, MPG123_GAPLESS, 0);
        mpg123_format_none(handle_);
        for (const DWORD rate : MpegRates) {
            if (mpg123_format(handle_, static_cast<long>(rate), MPG123_MONO | MPG123_STEREO,
                              MPG123_ENC_SIGNED_16) != MPG123_OK) {
                return false;
            }
        }
        return mpg123_open_feed(handle_) == MPG123_OK;
    }

    void Convert(const BYTE* source, DWORD sourceBytes, BYTE* destination, DWORD destinationBytes,
                 DWORD* sourceUsed, DWORD* destinationUsed) override {
        if (!fed_ && sourceBytes > 0) ReadAheadForFreeFormat(source, sourceBytes);
        DWORD out = TakePending(destination, destinationBytes, 0);
        DWORD in = 0;
        // Source is taken only while what it gives fits: once all of it is taken, nothing is held back.
        while (in < sourceBytes && pendingRead_ == pending_.size() &&
               destinationBytes - out >= mostOutputPerFeed_) {
            const DWORD piece = std::min(MpegFeedPiece, sourceBytes - in);
            mpg123_feed(handle_, source + in, piece);
            in += piece;
            DecodeFrames();
            out = TakePending(destination, destinationBytes, out);
        }
        *sourceUsed = in;
        *destinationUsed = out;
    }
    DWORD OutputBytesFor(DWORD inputBytes) const override {
        if (sourceBytesPerSecond_ == 0) return 0;
        const std::uint64_t bytes =
            static_cast<std::uint64_t>(inputBytes) * rate_ * blockAlign_ / sourceBytesPerSecond_ +
            MostMpegFrameSamples * 2 * 2;
        return static_cast<DWORD>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
    }
    DWORD InputBytesFor(DWORD outputBytes) const override {
        const std::uint64_t perSecond = static_cast<std::uint64_t>(rate_) * blockAlign_;
        return static_cast<DWORD>(std::min<std::uint64_t>(
            static_cast<std::uint64_t>(outputBytes) * sourceBytesPerSecond_ / perSecond + 1, 0xFFFFFFFFu));
    }

private:
    // The data's first frame has free format (bit rate index 0): its length is in no header, and
    // libmpg123 learns it only by reading ahead to the next header, as it confirms a stream's first
    // frame. Its read-ahead is kept for such a stream (its flags are read as frames are parsed).
    void ReadAheadForFreeFormat(const BYTE* source, DWORD sourceBytes) {
        fed_ = true;
        if (sourceBytes >= 3 && source[0] == 0xFF && (source[1] & 0xE0) == 0xE0 && (source[2] >> 4) == 0)
            mpg123_param(handle_, MPG123_FLAGS, MpegFlags, 0);
    }

    // Decodes every frame fed so far into the pending output.
    void DecodeFrames() {
        for (;;) {
            off_t number = 0;
            unsigned char* audio = nullptr;
            std::size_t bytes = 0;
            const int result = mpg123_decode_frame(handle_, &number, &audio, &bytes);
            if (result == MPG123_NEW_FORMAT) {
                StartRun();
                continue;
            }
            if (result != MPG123_OK) return;
            if (audio != nullptr && runChannels_ != 0) Append(audio, bytes / (2u * runChannels_));
        }
    }

    // A run of frames of the format libmpg123 now reports begins, after the run before ends.
    void StartRun() {
        EndRun();
        long rate = 0;
        int channels = 0;
        int encoding = 0;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        runRate_ = static_cast<DWORD>(rate);
        runChannels_ = channels == 1 || channels == 2 ? channels : 0;
        converted_.clear();
        converter_.StartRun(runChannels_, static_cast<int>(runRate_), converted_);
        AppendConverted();
    }

    // The run ends: the converter gives out what it holds of it, and a resampled run is held to the
    // length of its frames at the output's rate, as the decoders count it (the resampler's last
    // output falls a few frames short of it at every change of rate).
    void EndRun() {
        converted_.clear();
        converter_.FinishRun(converted_);
        AppendConverted();
        if (runRate_ != 0 && runRate_ != rate_) {
            const std::uint64_t length = runFrames_ * rate_ / runRate_;
            if (runProduced_ < length) {
                const std::uint64_t missing =
                    std::min<std::uint64_t>(length - runProduced_, ResamplerHeldFrames);
                pending_.insert(pending_.end(), missing * blockAlign_, 0);
            } else {
                // What the resampler gave beyond the length, as far as it is still waiting.
                const std::size_t extra = static_cast<std::size_t>(runProduced_ - length) * blockAlign_;
                pending_.resize(std::max(pending_.size() - std::min(extra, pending_.size()), pendingRead_));
            }
        }
        runFrames_ = 0;
        runProduced_ = 0;
    }

    // Adds frames of 16-bit samples of the run's format to the pending output.
    void Append(const unsigned char* audio, std::size_t frames) {
        runFrames_ += frames;
        if (runRate_ == rate_ && runChannels_ == channels_) {
            pending_.insert(pending_.end(), audio, audio + frames * blockAlign_);
            return;
        }
        samples_.resize(frames * runChannels_);
        for (std::size_t i = 0; i < samples_.size(); ++i)
            samples_[i] = static_cast<std::int16_t>(WaveLe16(audio + i * 2));
        converted_.clear();
        converter_.Convert(samples_.data(), frames, converted_);
        AppendConverted();
    }

    void AppendConverted() {
        runProduced_ += converted_.size() / static_cast<std::size_t>(channels_);
        const std::size_t at = pending_.size();
        pending_.resize(at + converted_.size() * 2);
        for (std::size_t i = 0; i < converted_.size(); ++i) Store16(&pending_[at + i * 2], converted_[i]);
    }

    // Moves whole frames of pending output into the destination from offset on; the new offset.
    DWORD TakePending(BYTE* destination, DWORD destinationBytes, DWORD offset) {
        const std::size_t waiting = pending_.size() - pendingRead_;
        std::size_t n = std::min<std::size_t>(waiting, destinationBytes - offset);
        n -= n % blockAlign_;
        if (n == 0) return offset;
        std::memcpy(destination + offset, pending_.data() + pendingRead_, n);
        pendingRead_ += n;
        if (pendingRead_ == pending_.size()) {
            pending_.clear();
            pendingRead_ = 0;
        }
        return offset + static_cast<DWORD>(n);
    }

    int channels_;
    DWORD rate_;
    DWORD sourceBytesPerSecond_;
    DWORD blockAlign_;
    // The most output that one piece of source can give (a whole frame of the lowest rate, and
    // what the resampler held of the run before).
    DWORD mostOutputPerFeed_;
    mpg123_handle* handle_ = nullptr;
    bool fed_ = false; // data has been fed
    DWORD runRate_ = 0;
    int runChannels_ = 0;
    std::uint64_t runFrames_ = 0;   // decoded frames of the run
    std::uint64_t runProduced_ = 0; // output frames the run gave
    Audio::PcmConverter converter_;
    std::vector<std::int16_t> samples_;
    std::vector<std::int16_t> converted_;
    std::vector<BYTE> pending_;
    std::size_t pendingRead_ = 0;
};

// ---- Formats ----

// What a source format is, when a codec here takes it.
struct SourceShape {
    enum Kind { None, MuLaw, ALaw, Ima, Ms, Mpeg } Kind = None;
    DWORD FramesPerBlock = 0;
    int Coefficients[MaxMsCoefficients][2]{};
    int CoefficientCount = 0;
};

SourceShape DescribeSource(const WAVEFORMATEX* source) {
    SourceShape shape;
    const int channels = source->nChannels;
    const DWORD blockAlign = source->nBlockAlign;
    if (source->nSamplesPerSec == 0 || source->nSamplesPerSec > MaxRate || channels == 0) return shape;
    const BYTE* extra = WaveFormatExtraBytes(source);
    switch (source->wFormatTag) {
    case WAVE_FORMAT_MULAW:
    case WAVE_FORMAT_ALAW:
        if (channels > 8 || source->wBitsPerSample != 8 || blockAlign != static_cast<DWORD>(channels)) break;
        shape.Kind = source->wFormatTag == WAVE_FORMAT_MULAW ? SourceShape::MuLaw : SourceShape::ALaw;
        shape.FramesPerBlock = 1;
        break;
    case WAVE_FORMAT_IMA_ADPCM: {
        // 4-bit samples; a header of four bytes and groups of four bytes per channel.
        if (channels > 2 || source->wBitsPerSample != 4 || blockAlign <= 4u * channels) break;
        if ((blockAlign - 4u * channels) % (4u * channels) != 0) break;
        const DWORD frames = (blockAlign - 4u * channels) * 2 / channels + 1;
        if (source->cbSize >= 2 && WaveLe16(extra) != frames) break;
        shape.Kind = SourceShape::Ima;
        shape.FramesPerBlock = frames;
        break;
    }
    case WAVE_FORMAT_ADPCM: {
        if (channels > 2 || source->wBitsPerSample != 4 || blockAlign < 7u * channels || source->cbSize < 4)
            break;
        const DWORD frames = (blockAlign - 7u * channels) * 2 / channels + 2;
        const int declared = WaveLe16(extra);
        const int count = WaveLe16(extra + 2);
        if (declared < 2 || static_cast<DWORD>(declared) > frames || count < 1 || count > MaxMsCoefficients ||
            source->cbSize < 4 + count * 4) {
            break;
        }
        for (int i = 0; i < count; ++i) {
            shape.Coefficients[i][0] = static_cast<std::int16_t>(WaveLe16(extra + 4 + i * 4));
            shape.Coefficients[i][1] = static_cast<std::int16_t>(WaveLe16(extra + 6 + i * 4));
        }
        shape.CoefficientCount = count;
        shape.Kind = SourceShape::Ms;
        shape.FramesPerBlock = static_cast<DWORD>(declared);
        break;
    }
    case WAVE_FORMAT_MPEGLAYER3:
        // Output at a rate MPEG audio has: frames of other rates convert to it.
        if (channels > 2 || !IsMpegRate(source->nSamplesPerSec)) break;
        shape.Kind = SourceShape::Mpeg;
        break;
    default:
        break;
    }
    return shape;
}

} // namespace

bool SuggestPcmForFormat(const WAVEFORMATEX* source, WAVEFORMATEX* pcm) {
    if (DescribeSource(source).Kind == SourceShape::None) return false;
    *pcm = Pcm16(source->nChannels, source->nSamplesPerSec);
    return true;
}

std::unique_ptr<AcmCodec> CreateAcmCodec(const WAVEFORMATEX* source, const WAVEFORMATEX* destination) {
    const SourceShape shape = DescribeSource(source);
    if (shape.Kind == SourceShape::None) return nullptr;
    const WAVEFORMATEX pcm = Pcm16(source->nChannels, source->nSamplesPerSec);
    if (destination->wFormatTag != pcm.wFormatTag || destination->nChannels != pcm.nChannels ||
        destination->nSamplesPerSec != pcm.nSamplesPerSec ||
        destination->wBitsPerSample != pcm.wBitsPerSample || destination->nBlockAlign != pcm.nBlockAlign) {
        return nullptr;
    }
    const int channels = source->nChannels;
    switch (shape.Kind) {
    case SourceShape::MuLaw:
    case SourceShape::ALaw:
        return std::make_unique<G711Codec>(channels, shape.Kind == SourceShape::MuLaw);
    case SourceShape::Ima:
        return std::make_unique<ImaAdpcmCodec>(source->nBlockAlign, shape.FramesPerBlock, channels);
    case SourceShape::Ms: {
        return std::make_unique<MsAdpcmCodec>(source->nBlockAlign, shape.FramesPerBlock, channels,
                                              shape.Coefficients, shape.CoefficientCount);
    }
    case SourceShape::Mpeg: {
        auto codec = std::make_unique<MpegCodec>(channels, source->nSamplesPerSec, source->nAvgBytesPerSec);
        if (!codec->Open()) return nullptr;
        return codec;
    }
    default:
        return nullptr;
    }
}

} // namespace Win32
