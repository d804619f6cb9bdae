// Runs of PCM converted to one output format (see the header): mixed in float, resampled by
// libsamplerate's fastest sinc converter, rounded back to 16 bits.
#include "platform/audio/PcmConverter.h"

#include "platform/audio/AudioSamples.h"

#include <samplerate.h>

#include <algorithm>
#include <cmath>

namespace Audio {

namespace {

// Output frames one call of the resampler makes at most.
constexpr std::size_t ResampledFrames = 4096;

// One frame of wave-ordered channels mixed to the output's count: equal counts are copied; to one
// channel, the two sides averaged; to more, the two sides of the frame (StereoDownmix for three to
// eight channels, a mono frame on both) in front left and front right.
void MixFrame(const std::int16_t* in, int inChannels, float* out, int outChannels) {
    constexpr float Scale = 1.0f / 32768.0f;
    if (inChannels == outChannels) {
        for (int c = 0; c < inChannels; ++c) out[c] = in[c] * Scale;
        return;
    }
    float left = in[0] * Scale;
    float right = inChannels >= 2 ? in[1] * Scale : left;
    if (const StereoWeight* weights = StereoDownmix(inChannels)) {
        left = right = 0.0f;
        for (int c = 0; c < inChannels; ++c) {
            left += in[c] * Scale * weights[c].Left;
            right += in[c] * Scale * weights[c].Right;
        }
    }
    if (outChannels == 1) {
        out[0] = (left + right) * 0.5f;
        return;
    }
    std::fill(out, out + outChannels, 0.0f);
    out[0] = left;
    out[1] = right;
}

void AppendFloat(const float* samples, std::size_t count, std::vector<std::int16_t>& out) {
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(
            static_cast<std::int16_t>(std::lrint(std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f))));
}

} // namespace

PcmConverter::PcmConverter(int channels, int rate) : Channels(channels), Rate(rate) {}

PcmConverter::~PcmConverter() {
    if (Resampler != nullptr) src_delete(Resampler);
}

bool PcmConverter::StartRun(int channels, int rate, std::vector<std::int16_t>& out) {
    FinishRun(out);
    RunChannels = channels;
    RunRate = rate;
    if (rate == Rate || Resampler != nullptr) return true;
    int error = 0;
    Resampler = src_new(SRC_SINC_FASTEST, Channels, &error);
    return Resampler != nullptr;
}

void PcmConverter::Convert(const std::int16_t* pcm, std::size_t frames, std::vector<std::int16_t>& out) {
    if (RunChannels <= 0 || RunRate <= 0) return;
    if (RunChannels == Channels && RunRate == Rate) {
        out.insert(out.end(), pcm, pcm + frames * Channels);
        return;
    }
    Mixed.resize(frames * Channels);
    for (std::size_t f = 0; f < frames; ++f)
        MixFrame(pcm + f * RunChannels, RunChannels, &Mixed[f * Channels], Channels);
    if (RunRate == Rate) {
        AppendFloat(Mixed.data(), Mixed.size(), out);
        return;
    }
    Resample(Mixed.data(), frames, false, out);
}

void PcmConverter::FinishRun(std::vector<std::int16_t>& out) {
    if (!Resampling) return;
    Resample(nullptr, 0, true, out);
    Drop();
}

void PcmConverter::Drop() {
    if (Resampler != nullptr) src_reset(Resampler);
    Resampling = false;
}

void PcmConverter::Resample(const float* input, std::size_t frames, bool last,
                            std::vector<std::int16_t>& out) {
    if (Resampler == nullptr || RunRate <= 0) return;
    Resampling = true;
    Resampled.resize(ResampledFrames * Channels);
    SRC_DATA data{};
    data.data_in = input;
    data.input_frames = static_cast<long>(frames);
    data.src_ratio = static_cast<double>(Rate) / RunRate;
    data.end_of_input = last ? 1 : 0;
    for (;;) {
        data.data_out = Resampled.data();
        data.output_frames = static_cast<long>(ResampledFrames);
        if (src_process(Resampler, &data) != 0) return;
        AppendFloat(Resampled.data(), static_cast<std::size_t>(data.output_frames_gen) * Channels, out);
        if (data.input_frames_used > 0) data.data_in += data.input_frames_used * Channels;
        data.input_frames -= data.input_frames_used;
        if (data.output_frames_gen == 0 && (data.input_frames == 0 || data.input_frames_used == 0)) return;
    }
}

} // namespace Audio
