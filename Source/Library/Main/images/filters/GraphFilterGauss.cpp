// The gaussian blur: a normalised weight set shared by the software and shader
// paths, and in software a separable blur (rows into a temporary image, then
// columns into the output) in 16.16 fixed point with clamped edges. Weight k
// beyond the centre serves the two pixels at distances 2k - 1 and 2k on each
// side, each taking half of it.
#include "VaBase.h"
#include "images/filters/GraphFilter.h"
#include "images/filters/GraphFilterPlatform.h"
#include "images/filters/GraphFilterSoft.h"

#include <cstring>
#include <vector>

namespace VaVor {

float GaussWeightTable[16];
float GaussWeightParam = -10000000.0f;
std::int32_t GaussWeightKernel = 0;

namespace {

// Recomputes the shared weights when the parameter or the kernel size changed.
void UpdateGaussWeights(int kernel, float param) {
    const float change = param - GaussWeightParam;
    if (change <= 0.0002f && change >= -0.0002f && kernel == GaussWeightKernel) return;
    GaussWeightParam = param;
    GaussWeightKernel = kernel;
    const int count = kernel / 2;
    const float variance = param > 1e-10f ? param : 1e-10f;
    for (int j = 0; j < count; ++j) GaussWeightTable[j] = ExpF(-0.5f * static_cast<float>(j * j) / variance);
    float total = 0.0f;
    for (int j = 1; j < count; ++j) total += GaussWeightTable[j];
    total = GaussWeightTable[0] + 2.0f * total;
    for (int j = 0; j < count; ++j) GaussWeightTable[j] /= total;
}

// One line of the blur over `bytes` channel values: taps[4 (k - 1) + 0..3] are the lines at
// offsets -2k + 1, -2k, 2k - 1 and 2k, centre the line itself.
void BlurLine(std::uint8_t* out, const std::uint8_t* centre, const std::uint8_t* const* taps,
              const int* weights, int count, int bytes, std::int32_t* sums) {
    for (int i = 0; i < bytes; ++i) sums[i] = 0;
    for (int k = 1; k < count; ++k) {
        const std::uint8_t* a = taps[4 * (k - 1)];
        const std::uint8_t* b = taps[4 * (k - 1) + 1];
        const std::uint8_t* c = taps[4 * (k - 1) + 2];
        const std::uint8_t* d = taps[4 * (k - 1) + 3];
        const std::int32_t w = weights[k];
        for (int i = 0; i < bytes; ++i) sums[i] += w * (a[i] + b[i] + c[i] + d[i]);
    }
    const std::int32_t w0 = weights[0];
    for (int i = 0; i < bytes; ++i)
        out[i] = static_cast<std::uint8_t>(((sums[i] >> 1) + w0 * centre[i]) >> 16);
}

} // namespace

int FilterGauss(GRAPHFILTER_INFO* info, int pixelWidth, float param) {
    const int kernel = pixelWidth <= 8 ? 8 : (pixelWidth <= 16 ? 16 : 32);
    const int count = kernel / 2;
    UpdateGaussWeights(kernel, param);
    if (GraphSys.ShadersUsable == 1) {
        PlatformFilterGauss(info, kernel, param, GaussWeightTable);
        return 0;
    }
    int weights[16];
    for (int j = 0; j < count; ++j) weights[j] = SaturateToInt(GaussWeightTable[j] * 65536.0f);
    if (BeginSoftwareFilter(info, 1, -1, -1, nullptr) < 0) return -1;
    const int width = info->WorkWidth, height = info->WorkHeight;
    if (param < 0.0000001f) {
        for (int y = 0; y < height; ++y)
            std::memcpy(FilterRow(info->OutputImage, y), FilterRow(info->SourceImage, y),
                        static_cast<std::size_t>(width) * 4);
        return EndSoftwareFilter(info);
    }
    BASEIMAGE temporary;
    if (AllocArgb8BaseImage(width, height, &temporary) < 0) {
        FreeBaseImage(&temporary);
        FreeBaseImage(&info->SourceImage);
        FreeBaseImage(&info->OutputImage);
        return -1;
    }
    const int reach = 2 * count - 2; // the farthest tap from the centre
    std::vector<std::int32_t> sums(static_cast<std::size_t>(width) * 4);
    std::vector<const std::uint8_t*> taps(static_cast<std::size_t>(4 * (count - 1)) + 1);

    // Rows: each row padded on both sides with copies of its end pixels.
    std::vector<std::uint8_t> padded(static_cast<std::size_t>(width + 2 * reach) * 4);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = FilterRow(info->SourceImage, y);
        for (int i = 0; i < reach; ++i) {
            std::memcpy(&padded[static_cast<std::size_t>(i) * 4], row, 4);
            std::memcpy(&padded[static_cast<std::size_t>(reach + width + i) * 4], row + (width - 1) * 4, 4);
        }
        std::memcpy(&padded[static_cast<std::size_t>(reach) * 4], row, static_cast<std::size_t>(width) * 4);
        const std::uint8_t* centre = &padded[static_cast<std::size_t>(reach) * 4];
        for (int k = 1; k < count; ++k) {
            taps[4 * (k - 1)] = centre + (-2 * k + 1) * 4;
            taps[4 * (k - 1) + 1] = centre + (-2 * k) * 4;
            taps[4 * (k - 1) + 2] = centre + (2 * k - 1) * 4;
            taps[4 * (k - 1) + 3] = centre + (2 * k) * 4;
        }
        BlurLine(FilterRow(temporary, y), centre, taps.data(), weights, count, width * 4, sums.data());
    }
    // Columns: rows above the first and below the last read the first and last row.
    auto rowAt = [&](int y) { return FilterRow(temporary, y < 0 ? 0 : (y >= height ? height - 1 : y)); };
    for (int y = 0; y < height; ++y) {
        for (int k = 1; k < count; ++k) {
            taps[4 * (k - 1)] = rowAt(y - 2 * k + 1);
            taps[4 * (k - 1) + 1] = rowAt(y - 2 * k);
            taps[4 * (k - 1) + 2] = rowAt(y + 2 * k - 1);
            taps[4 * (k - 1) + 3] = rowAt(y + 2 * k);
        }
        BlurLine(FilterRow(info->OutputImage, y), rowAt(y), taps.data(), weights, count, width * 4,
                 sums.data());
    }
    FreeBaseImage(&temporary);
    return EndSoftwareFilter(info);
}

} // namespace VaVor
