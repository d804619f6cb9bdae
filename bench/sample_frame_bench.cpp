// The sample game's whole frame: the built player runs the sample headless (SDL's dummy drivers)
// and unpaced, once to frame 400 and once to frame 1,400, and the difference of the two runs' CPU
// time (every thread of the process, user and system) over the 1,000 frames between is the cost
// of a frame once the game runs its steady scene (the waltz plays from about frame 300). The
// context switches of those frames are counted the same way. Beside it, a memcpy of the frame's
// 640 x 480 pixels as the reference.
#include "bench/ChildProcess.h"
#include "bench/FrameMemcpy.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int ScreenW = 640, ScreenH = 480;
constexpr int FirstRunFrames = 400, SecondRunFrames = 1400;

CHILDRUN RunSample(int frames) {
    return RunChildProcess(std::string(ZOLK_SAMPLE_DIR) + "/zolk", {},
                           {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "ZOLK_UNPACED=1",
                            "ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(frames)},
                           ZOLK_SAMPLE_DIR);
}

void BM_SampleFrame_Ours(benchmark::State& state) {
    double switches = 0;
    for (auto _ : state) {
        const CHILDRUN shorter = RunSample(FirstRunFrames), longer = RunSample(SecondRunFrames);
        if (!shorter.Ok || !longer.Ok) {
            state.SkipWithError("the player did not end with 0");
            break;
        }
        constexpr int frames = SecondRunFrames - FirstRunFrames;
        state.SetIterationTime((longer.CpuSeconds - shorter.CpuSeconds) / frames);
        switches += static_cast<double>(longer.ContextSwitches - shorter.ContextSwitches) / frames;
    }
    state.counters["switches_per_frame"] = benchmark::Counter(switches, benchmark::Counter::kAvgIterations);
}

void BM_SampleFrame_Memcpy(benchmark::State& state) {
    CopyFrameBytes(state, ScreenW, ScreenH);
}

} // namespace

BENCHMARK(BM_SampleFrame_Ours)
    ->Name("sample_frame/ours")
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(5)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SampleFrame_Memcpy)->Name("sample_frame/memcpy")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
