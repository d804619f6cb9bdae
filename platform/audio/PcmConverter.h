// PCM of any channel count and rate converted to one output format, a run of one format at a
// time, as decoders need it for streams whose format changes (joined MP3s, chained Ogg links):
// channels mixed to the output's count (OutputMix: the two sides of the down-mix of another count),
// rates converted by libsamplerate. Samples are 16-bit in the wave order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

typedef struct SRC_STATE_tag SRC_STATE;

namespace Audio {

class PcmConverter {
public:
    PcmConverter(int channels, int rate);
    ~PcmConverter();
    PcmConverter(const PcmConverter&) = delete;
    PcmConverter& operator=(const PcmConverter&) = delete;

    // A run of frames of this channel count and rate begins; what the resampler still holds of the
    // run before is given out first, onto the end of out. False when the run cannot be converted
    // (no resampler can be made).
    bool StartRun(int channels, int rate, std::vector<std::int16_t>& out);
    // Frames of the run converted onto the end of out (the resampler may hold some back).
    void Convert(const std::int16_t* pcm, std::size_t frames, std::vector<std::int16_t>& out);
    // The run ends: what the resampler holds of it is given out.
    void FinishRun(std::vector<std::int16_t>& out);
    // What the resampler holds is dropped (a seek): the next run starts afresh.
    void Drop();

private:
    void Resample(const float* input, std::size_t frames, bool last, std::vector<std::int16_t>& out);

    int Channels;
    int Rate;
    int RunChannels = 0;
    int RunRate = 0;
    std::vector<float> RunMatrix; // the run's channels in the output's (OutputMix)
    SRC_STATE* Resampler = nullptr;
    bool Resampling = false;
    std::vector<float> Mixed;
    std::vector<float> Resampled;
};

} // namespace Audio
