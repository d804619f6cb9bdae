// Test support for anything that runs on the graphics stand-ins: the recording
// executor chosen in-process and the front reset before each test; after it,
// every object the test made must be gone.
#pragma once

#include "platform/d3d/D3DTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace D3DTest {

class RecordingDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Win32::D3D::Testing::Reset();
        Win32::D3D::Testing::SelectExecutor(Win32::D3D::ExecutorKind::Record);
    }
    void TearDown() override {
        EXPECT_EQ(Win32::D3D::Testing::LiveTotal(), 0) << Describe(Win32::D3D::Testing::LiveObjects());
        Win32::D3D::Testing::Reset();
        Win32::D3D::Testing::UseEnvironment();
    }
    static std::string Describe(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    }
};

} // namespace D3DTest
