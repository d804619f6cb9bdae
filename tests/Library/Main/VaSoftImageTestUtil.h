// Small helpers shared by the software-renderer tests: an owning MEMIMG, pixel
// access, colour packing and fixtures that reset the global drawing state and the kernels' form.
#pragma once

#include "VaSoftImage.h"
#include "VaSoftImageKernel.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace VaSoftImageTest {

using namespace VaVor;

inline std::uint32_t Rgb32(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(g) << 8) |
           static_cast<std::uint32_t>(b);
}
inline std::uint32_t Rgb16(int r, int g, int b) {
    return (static_cast<std::uint32_t>(r) << 11) | (static_cast<std::uint32_t>(g) << 5) |
           static_cast<std::uint32_t>(b);
}
// A colour in the layout of colour type 0 (R5G6B5) or 1 (X8R8G8B8).
inline std::uint32_t RgbOf(int type, int r, int g, int b) {
    return type == 0 ? Rgb16(r, g, b) : Rgb32(r, g, b);
}

// A set-up MEMIMG released on destruction.
class TestImage {
public:
    TestImage(int width, int height, int type, int paletteFlag = 0, int alphaFlag = 0, int extraPlanes = 0,
              std::uint32_t transparent = 0) {
        setupResult_ = MemImgSetup(&image_, width, height, -1, transparent, type, paletteFlag, alphaFlag,
                                   extraPlanes, nullptr);
    }
    ~TestImage() { MemImgRelease(&image_); }
    TestImage(const TestImage&) = delete;
    TestImage& operator=(const TestImage&) = delete;

    MEMIMG* get() { return &image_; }
    MEMIMG_STORE* store() { return image_.Store; }
    int setupResult() const { return setupResult_; }
    int unit() const { return image_.Store->ColorFormat->BytesPerPixel; }

    std::uint32_t Get(int x, int y) const {
        std::uint32_t v = 0;
        std::memcpy(&v, image_.Pixels + y * image_.Store->Pitch + x * unit(),
                    static_cast<std::size_t>(unit()));
        return v;
    }
    void Set(int x, int y, std::uint32_t v) {
        std::memcpy(image_.Pixels + y * image_.Store->Pitch + x * unit(), &v,
                    static_cast<std::size_t>(unit()));
    }
    void Fill(std::uint32_t v) {
        SetPixels(std::vector<std::uint32_t>(static_cast<std::size_t>(image_.Width) * image_.Height, v));
    }
    // Every pixel, row by row, as Get gives it. Whole rows at a time: tests that compare images after
    // each of thousands of draws spent most of their time here pixel by pixel.
    std::vector<std::uint32_t> Pixels() const {
        const auto bytes = static_cast<std::size_t>(unit());
        const auto width = static_cast<std::size_t>(image_.Width);
        std::vector<std::uint32_t> out(width * static_cast<std::size_t>(image_.Height), 0);
        for (int y = 0; y < image_.Height; ++y) {
            const std::uint8_t* row = image_.Pixels + y * image_.Store->Pitch;
            std::uint32_t* to = out.data() + static_cast<std::size_t>(y) * width;
            if (bytes == 4) {
                std::memcpy(to, row, width * 4);
                continue;
            }
            for (std::size_t x = 0; x < width; ++x) std::memcpy(&to[x], row + x * bytes, bytes);
        }
        return out;
    }
    // Sets every pixel, row by row, as Set does (the order of Pixels).
    void SetPixels(const std::vector<std::uint32_t>& pixels) {
        const auto bytes = static_cast<std::size_t>(unit());
        const auto width = static_cast<std::size_t>(image_.Width);
        for (int y = 0; y < image_.Height; ++y) {
            std::uint8_t* row = image_.Pixels + y * image_.Store->Pitch;
            const std::uint32_t* from = pixels.data() + static_cast<std::size_t>(y) * width;
            if (bytes == 4) {
                std::memcpy(row, from, width * 4);
                continue;
            }
            for (std::size_t x = 0; x < width; ++x) std::memcpy(row + x * bytes, &from[x], bytes);
        }
    }

private:
    MEMIMG image_{};
    int setupResult_ = -1;
};

// Resets the drawing state to plain copies over a wide draw area.
class DrawStateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        MemImgBuildTables();
        SetArea(0, 0, 4096, 4096);
        MemImgSetBlendMode(0, 255);
        MemImgSetDrawBright(0xFFFFFF);
        MemImgSetBlendImageParam(128, 255);
        MemImgSetDefaultColorType(1);
    }
    static void SetArea(int left, int top, int right, int bottom) {
        const RECT area{left, top, right, bottom};
        MemImgSetDrawArea(&area);
    }
};

// The drawing state's fixture that also restores the form the kernels use (SetSpanIsa) after each
// test, for tests that run them in every form.
class SpanFormFixture : public DrawStateFixture {
protected:
    void SetUp() override {
        DrawStateFixture::SetUp();
        saved_ = MemImgKernel::CurrentSpanIsa();
    }
    void TearDown() override { MemImgKernel::SetSpanIsa(saved_); }

private:
    MemImgKernel::SpanIsa saved_ = MemImgKernel::SpanIsa::Scalar;
};

// A deterministic pseudo-random sequence for filling test images.
class TestRandom {
public:
    explicit TestRandom(std::uint32_t seed) : state_(seed) {}
    std::uint32_t Next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

private:
    std::uint32_t state_;
};

} // namespace VaSoftImageTest
