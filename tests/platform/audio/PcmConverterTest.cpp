// The PCM converter's mix of one channel count into another, as joined streams and chained links
// need it: the same count as it is, another as the two sides of the down-mix that a listener expects
// (DownmixModel), in the first two channels or as their mean in one.
#include "platform/audio/PcmConverter.h"

#include "tests/platform/audio/DownmixModel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

TEST(PcmConverterMix, EachCountIsMixedToEachOutputCountAtTheLevelOfTheDownmix) {
    for (const int outChannels : {1, 2, 6}) {
        for (int channels = 1; channels <= 8; ++channels) {
            SCOPED_TRACE(std::to_string(channels) + " channels into " + std::to_string(outChannels));
            // A frame of distinct levels (channel c at 3,000 x (c + 1)), then one of full scale in
            // every channel.
            std::vector<std::int16_t> pcm;
            std::vector<double> levels;
            for (int c = 0; c < channels; ++c) {
                levels.push_back(3000.0 * (c + 1));
                pcm.push_back(static_cast<std::int16_t>(levels.back()));
            }
            pcm.insert(pcm.end(), static_cast<std::size_t>(channels), 32767);
            Audio::PcmConverter converter(outChannels, 44100);
            std::vector<std::int16_t> out;
            ASSERT_TRUE(converter.StartRun(channels, 44100, out));
            converter.Convert(pcm.data(), 2, out);
            converter.FinishRun(out);
            ASSERT_EQ(out.size(), 2u * outChannels);
            for (int frame = 0; frame < 2; ++frame) {
                SCOPED_TRACE(frame == 0 ? "distinct levels" : "full scale");
                const std::vector<double> in =
                    frame == 0 ? levels : std::vector<double>(static_cast<std::size_t>(channels), 32767.0);
                std::vector<double> expected(static_cast<std::size_t>(outChannels), 0.0);
                if (channels == outChannels) {
                    expected = in;
                } else {
                    const DownmixModel::Shares sides = DownmixModel::Mix(in, 0);
                    if (outChannels == 1) {
                        expected[0] = (sides.Left + sides.Right) / 2;
                    } else {
                        expected[0] = sides.Left;
                        expected[1] = sides.Right;
                    }
                }
                for (int c = 0; c < outChannels; ++c)
                    EXPECT_NEAR(out[static_cast<std::size_t>(frame * outChannels + c)], expected[c], 1.0)
                        << "channel " << c;
            }
        }
    }
}

} // namespace
