// Test support for the file layer: a fresh current directory with the player's
// narrow format, the stream table and archive settings restored afterwards,
// and small helpers to write and read files.
#pragma once

#include "AsyncLoadTestSupport.h"
#include "LogTestSupport.h"
#include "VaFile.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace VaVorTest {

class FileLayerTest : public testing::Test {
protected:
    void SetUp() override {
        savedTable_ = *VaVor::GetStreamFunctionTable();
        savedSettings_ = VaVor::ArchiveSettings;
        // File handles start on their first open: one left open by a suite before (the engine's
        // sound suites read their files through them) is ended, so that the start is seen here.
        VaVor::TerminateFileHandles();
        directory_ = std::make_unique<ScopedLogDirectory>();
    }
    void TearDown() override {
        VaVor::CurrentStreamFunctions = savedTable_;
        VaVor::ArchiveSettings = savedSettings_;
        VaVor::TerminateFileHandles();
        directory_.reset();
    }
    const std::filesystem::path& Folder() const { return directory_->Path(); }
    std::string ReadLog() const { return directory_->ReadLog(); }

    // Files of the tests are written with the folders they need.
    static void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
        TestSupport::WriteBytes(path, bytes, TestSupport::Folders::Made);
    }
    static std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
        return TestSupport::ReadBytes(path);
    }
    static std::vector<unsigned char> RandomBytes(std::size_t count, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<unsigned char> bytes(count);
        for (auto& b : bytes) b = static_cast<unsigned char>(random());
        return bytes;
    }

private:
    ScopedAsyncThreadCount threadCount_;
    VaVor::STREAM_FUNCTION_TABLE savedTable_{};
    VaVor::ARCHIVE_SETTINGS savedSettings_{};
    std::unique_ptr<ScopedLogDirectory> directory_;
};

} // namespace VaVorTest
