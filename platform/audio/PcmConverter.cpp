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

// One frame of the run's channels mixed to the output's channels by the run's matrix (OutputMix).
void MixFrame(const std::int16_t* in, int inChannels, const std::vector<float>& matrix, float* out,
              int outChannels) {
    // Samples become floats of roughly -1 to 1 here and AppendFloat turns them back, so both must
    // use 32768: a sample of 16384 at weight 1 gives 0.5.
    constexpr float Scale = 1.0f / 32768.0f;
    for (int o = 0; o < outChannels; ++o) {
        // The matrix holds a row of inChannels weights for each output channel: with 6 input
        // channels, the weights of output 1 start at index 6.
        const float* weights = &matrix[static_cast<std::size_t>(o) * inChannels];
        float sum = 0.0f;
        for (int c = 0; c < inChannels; ++c) sum += in[c] * weights[c];
        out[o] = sum * Scale;
    }
}

void AppendFloat(const float* samples, std::size_t count, std::vector<std::int16_t>& out) {
    const std::size_t at = out.size();
    out.resize(at + count);
    std::int16_t* to = out.data() + at;
    for (std::size_t i = 0; i < count; ++i)
        to[i] = static_cast<std::int16_t>(std::lrint(std::clamp(samples[i] * 32768.0f, -32768.0f, 32767.0f)));
}

} // namespace

PcmConverter::PcmConverter(int channels, int rate) : Channels(channels), Rate(rate) {}

PcmConverter::~PcmConverter() {
    if (Resampler != nullptr) src_delete(Resampler);
}

bool PcmConverter::StartRun(int channels, int rate, std::vector<std::int16_t>& out) {
    // The old run is flushed before RunRate changes, since Resample takes its ratio from it.
    FinishRun(out);
    RunChannels = channels;
    RunRate = rate;
    if (channels > 0) {
        RunMatrix.resize(static_cast<std::size_t>(channels) * Channels);
        OutputMix(channels, 0, Channels, RunMatrix.data());
    }
    // One resampler serves later runs too: its channel count is the output's, and the ratio goes
    // in with each call.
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
    // Mixing comes before resampling, so the resampler sees the output's channel count whatever
    // the run has.
    Mixed.resize(frames * Channels);
    for (std::size_t f = 0; f < frames; ++f)
        MixFrame(pcm + f * RunChannels, RunChannels, RunMatrix, &Mixed[f * Channels], Channels);
    if (RunRate == Rate) {
        AppendFloat(Mixed.data(), Mixed.size(), out);
        return;
    }
    Resample(Mixed.data(), frames, false, out);
}

void PcmConverter::FinishRun(std::vector<std::int16_t>& out) {
    if (!Resampling) return;
    Resample(nullptr, 0, true, out);
    // The flush told libsamplerate that the input ended; it needs a reset before it takes new
    // input.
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
    // Output rate over input rate: 22050 Hz into 44100 Hz gives 2.0, two frames out for one in.
    data.src_ratio = static_cast<double>(Rate) / RunRate;
    data.end_of_input = last ? 1 : 0;
    for (;;) {
        data.data_out = Resampled.data();
        data.output_frames = static_cast<long>(ResampledFrames);
        if (src_process(Resampler, &data) != 0) return;
        AppendFloat(Resampled.data(), static_cast<std::size_t>(data.output_frames_gen) * Channels, out);
        if (data.input_frames_used > 0) data.data_in += data.input_frames_used * Channels;
        data.input_frames -= data.input_frames_used;
        // No output alone does not end the loop, as input may remain; a call that neither makes
        // nor uses frames does, or it would spin forever.
        if (data.output_frames_gen == 0 && (data.input_frames == 0 || data.input_frames_used == 0)) return;
    }
}

} // namespace Audio
