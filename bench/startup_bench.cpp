// The player's start, on the sample game, headless and unpaced, run with ZOLK_EXIT_AFTER_FRAMES=2
// (the first game frame is presented at the start of the second), so each run also ends the
// player in order:
// - from starting the process to its first present (the first cleared frame of the graphics
//   start, before the start-up screen), as a probe preloaded into the player notes it;
// - to the first game frame, and to the end of the two-frame run, with the fixed waits of the
//   player's own sequence taken off: the start-up fade-in (11 x 16 ms), the title's fade-out
//   (4 x 16 ms), the loader threads' start (16 ms) and the orderly end (100 ms).
// Beside them, SDL on its own: a process that starts SDL's video, opens a window, presents one
// frame and quits.
//
// What a run costs the machine: the processor time (user and system, all threads) and the peak
// resident memory of whole runs of the sample, of one frame and of 3,000 frames (its MIDI music
// starts at about frame 300), as counters "cpu_ms" and "peak_rss_MB", with the load average of the
// machine ("load") beside them, since a loaded machine stretches processor time.

#include "bench/ChildProcess.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

constexpr char kSdlChildArgument[] = "--sdl-first-frame";
// The fixed waits before the first present (the start-up fade-in, the loader threads' start, the
// title's fade-out), and with the orderly end those of a whole run.
constexpr double kWaitsBeforeFirstPresentSeconds = (11 * 16 + 16 + 4 * 16) / 1000.0;
constexpr double kPlayerFixedWaitsSeconds = kWaitsBeforeFirstPresentSeconds + 0.1;
std::string g_Self;

// Adds a run to the counters: its processor time, peak memory and the machine's load meanwhile,
// each reported as the mean over the iterations.
void AddCost(benchmark::State& state, const CHILDRUN& run) {
    const auto add = [&state](const char* name, double value) {
        benchmark::Counter& counter = state.counters[name];
        counter.value += value;
        counter.flags = benchmark::Counter::kAvgIterations;
    };
    add("cpu_ms", run.CpuSeconds * 1000.0);
    add("peak_rss_MB", run.PeakRssBytes / (1024.0 * 1024.0));
    double load[1] = {0};
    if (getloadavg(load, 1) == 1) add("load", load[0]);
}

// One timed iteration: runs the program, sets the iteration's time to its wall time less
// fixedWaits and adds its cost; false (the benchmark then stops with an error) when it did not end
// with 0.
bool TimeRun(benchmark::State& state, const std::string& program, const std::vector<std::string>& arguments,
             const std::vector<std::string>& environment, const std::string& folder, double fixedWaits) {
    const CHILDRUN run = RunChildProcess(program, arguments, environment, folder);
    if (!run.Ok) {
        state.SkipWithError("the process did not end with 0");
        return false;
    }
    state.SetIterationTime(run.WallSeconds - fixedWaits);
    AddCost(state, run);
    return true;
}

const std::vector<std::string> kHeadless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// On a busy machine the waits of a run oversleep; the fastest repetition shows the start itself.
double Fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

// The runs of a start benchmark: timed by hand, six repetitions of five, with the fastest beside
// the mean and the median.
void TimedStarts(benchmark::internal::Benchmark* benchmark) {
    benchmark->UseManualTime()
        ->Iterations(5)
        ->Repetitions(6)
        ->ComputeStatistics("min", Fastest)
        ->Unit(benchmark::kMillisecond);
}

// The player on the sample for two frames, headless and unpaced, with the extra settings given.
std::vector<std::string> TwoFrameRun(std::initializer_list<std::string> extra = {}) {
    std::vector<std::string> environment = kHeadless;
    environment.insert(environment.end(), {"ZOLK_EXIT_AFTER_FRAMES=2", "ZOLK_UNPACED=1"});
    environment.insert(environment.end(), extra);
    return environment;
}

void BM_StartToFirstFrame_Ours(benchmark::State& state) {
    const std::vector<std::string> environment = TwoFrameRun();
    for (auto _ : state)
        if (!TimeRun(state, std::string(ZOLK_SAMPLE_DIR) + "/zolk", {}, environment, ZOLK_SAMPLE_DIR,
                     kPlayerFixedWaitsSeconds))
            break;
}
BENCHMARK(BM_StartToFirstFrame_Ours)->Name("start_to_first_frame/ours")->Apply(TimedStarts);

// The first present: the probe preloaded into the player notes its moment on the monotonic clock,
// which is also the clock of the run's start. Headless, the first "path" moment is the present.
void BM_StartToFirstPresent_Ours(benchmark::State& state) {
    const std::string noted = std::string(ZOLK_SAMPLE_DIR) + "/first-present.txt";
    const std::vector<std::string> environment = TwoFrameRun(
        {std::string("LD_PRELOAD=") + ZOLK_FIRST_PRESENT_PROBE, "ZOLK_BENCH_FIRST_PRESENT_FILE=" + noted});
    for (auto _ : state) {
        unlink(noted.c_str());
        const auto started = std::chrono::steady_clock::now();
        const CHILDRUN run =
            RunChildProcess(std::string(ZOLK_SAMPLE_DIR) + "/zolk", {}, environment, ZOLK_SAMPLE_DIR);
        long long presentedNs = 0;
        if (FILE* file = std::fopen(noted.c_str(), "r")) {
            if (std::fscanf(file, "path %lld", &presentedNs) != 1) presentedNs = 0;
            std::fclose(file);
        }
        if (!run.Ok || presentedNs == 0) {
            state.SkipWithError("the run failed or the probe noted no present");
            break;
        }
        const auto presented = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(presentedNs));
        state.SetIterationTime(std::chrono::duration<double>(presented - started).count());
        AddCost(state, run);
    }
    unlink(noted.c_str());
}
BENCHMARK(BM_StartToFirstPresent_Ours)->Name("start_to_first_present/ours")->Apply(TimedStarts);

// The first game frame, without the end of the run: the player writes the frame it presented
// first in the game as "frame-2.png" at the start of its second frame (ZOLK_SCREENSHOT_FRAMES=2),
// and the file's birth time, less the process's start, less the fixed waits before that frame, is
// the time to it, with the PNG's encoding at most added.
void BM_StartToFirstGameFrame_Ours(benchmark::State& state) {
    const std::vector<std::string> environment = TwoFrameRun({"ZOLK_SCREENSHOT_FRAMES=2"});
    const std::string shot = std::string(ZOLK_SAMPLE_DIR) + "/frame-2.png";
    for (auto _ : state) {
        unlink(shot.c_str());
        timespec started{};
        clock_gettime(CLOCK_REALTIME, &started);
        const CHILDRUN run =
            RunChildProcess(std::string(ZOLK_SAMPLE_DIR) + "/zolk", {}, environment, ZOLK_SAMPLE_DIR);
        struct statx made {};
        if (!run.Ok || statx(AT_FDCWD, shot.c_str(), 0, STATX_BTIME | STATX_MTIME, &made) != 0) {
            state.SkipWithError("the run failed or wrote no frame-2.png");
            break;
        }
        const statx_timestamp& at = (made.stx_mask & STATX_BTIME) ? made.stx_btime : made.stx_mtime;
        const double presented =
            static_cast<double>(at.tv_sec - started.tv_sec) +
            (static_cast<double>(at.tv_nsec) - static_cast<double>(started.tv_nsec)) / 1e9;
        state.SetIterationTime(presented - kWaitsBeforeFirstPresentSeconds);
        AddCost(state, run);
    }
    unlink(shot.c_str());
}
BENCHMARK(BM_StartToFirstGameFrame_Ours)->Name("start_to_first_game_frame/ours")->Apply(TimedStarts);

void BM_StartToFirstFrame_Sdl(benchmark::State& state) {
    for (auto _ : state)
        if (!TimeRun(state, g_Self, {kSdlChildArgument}, kHeadless, "", 0)) break;
}
BENCHMARK(BM_StartToFirstFrame_Sdl)->Name("start_to_first_frame/sdl")->Apply(TimedStarts);

// Whole runs of the sample for the frame count given as the argument: the processor time and the
// wall time of each run, with its peak memory.
void BM_SampleRun(benchmark::State& state) {
    std::vector<std::string> environment = kHeadless;
    environment.insert(environment.end(),
                       {"ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(state.range(0)), "ZOLK_UNPACED=1"});
    for (auto _ : state)
        if (!TimeRun(state, std::string(ZOLK_SAMPLE_DIR) + "/zolk", {}, environment, ZOLK_SAMPLE_DIR, 0))
            break;
}
BENCHMARK(BM_SampleRun)
    ->Name("sample_run/ours")
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(3)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SampleRun)
    ->Name("sample_run/ours")
    ->Arg(3000)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The SDL process: video, a window, one presented frame, the end.
int SdlFirstFrame() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("first frame", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          640, 480, SDL_WINDOW_SHOWN);
    SDL_Renderer* renderer =
        window != nullptr ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
    if (renderer == nullptr) return 1;
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kSdlChildArgument) == 0) return SdlFirstFrame();
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    g_Self = length > 0 ? std::string(self, static_cast<std::size_t>(length)) : std::string(argv[0]);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
