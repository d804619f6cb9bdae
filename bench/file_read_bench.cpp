// Reading a file through the direct file operations: plain mode and the
// threaded read-ahead mode with its 128 KB cache, next to the C runtime's
// buffered fread on the same file, in sequential pieces and whole.
#include "VaFile.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

constexpr std::size_t FileSize = 16 * 1024 * 1024;

// One file of random bytes for the whole run, removed at exit.
const std::string& TestFile() {
    static const TestSupport::TempFolder folder("zolk-file-bench");
    static const std::string path = [] {
        std::mt19937 random(1);
        std::vector<std::uint8_t> bytes(FileSize);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
        TestSupport::WriteBytes(folder.Path() / "random.bin", bytes);
        return folder.File("random.bin");
    }();
    return path;
}

std::u16string WidePath() {
    const std::string& path = TestFile();
    return std::u16string(path.begin(), path.end());
}

// args: piece size, cache flag.
void BM_DirectFileRead(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    const int cache = static_cast<int>(state.range(1));
    const std::u16string path = WidePath();
    std::vector<unsigned char> buffer(piece);
    for (auto _ : state) {
        const STREAM_VALUE stream = DirectFileOpen(path.c_str(), cache, 1, 0);
        if (stream == 0) {
            state.SkipWithError("open failed");
            return;
        }
        std::size_t total = 0;
        while (const std::size_t read = DirectFileRead(buffer.data(), 1, piece, stream)) total += read;
        benchmark::DoNotOptimize(total);
        DirectFileClose(stream);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FileSize);
}
BENCHMARK(BM_DirectFileRead)
    ->ArgsProduct({{4096, 65536, static_cast<std::int64_t>(FileSize)}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

void BM_Fread(benchmark::State& state) {
    const auto piece = static_cast<std::size_t>(state.range(0));
    std::vector<unsigned char> buffer(piece);
    for (auto _ : state) {
        std::FILE* file = std::fopen(TestFile().c_str(), "rb");
        if (file == nullptr) {
            state.SkipWithError("open failed");
            return;
        }
        std::size_t total = 0;
        while (const std::size_t read = std::fread(buffer.data(), 1, piece, file)) total += read;
        benchmark::DoNotOptimize(total);
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * FileSize);
}
BENCHMARK(BM_Fread)
    ->Arg(4096)
    ->Arg(65536)
    ->Arg(static_cast<std::int64_t>(FileSize))
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
