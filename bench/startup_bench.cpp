// The player's start: from starting the process to its first presented frame, on the sample game,
// headless and unpaced. The player is run with ZOLK_EXIT_AFTER_FRAMES=2 (the first frame is
// presented at the start of the second), so each run also ends the player in order. The fixed
// waits of the player's own sequence are taken off the measured time: the start-up fade-in
// (11 x 16 ms), the title's fade-out (4 x 16 ms), the loader threads' start (16 ms) and the
// orderly end (100 ms). Beside it, SDL on its own: a process that starts SDL's video, opens a
// window, presents one frame and quits.

#include "bench/ChildProcess.h"

#include <SDL.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr char kSdlChildArgument[] = "--sdl-first-frame";
constexpr double kPlayerFixedWaitsSeconds = (11 * 16 + 4 * 16 + 16 + 100) / 1000.0;
std::string g_Self;

// Runs the program with the arguments and the extra environment in folder; the seconds it took,
// or -1 when it did not end with 0.
double RunProcess(const std::string& program, const std::vector<std::string>& arguments,
                  const std::vector<std::string>& extraEnvironment, const std::string& folder) {
    const CHILDRUN run = RunChildProcess(program, arguments, extraEnvironment, folder);
    return run.Ok ? run.WallSeconds : -1;
}

const std::vector<std::string> kHeadless = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"};

// On a busy machine the waits of a run oversleep; the fastest repetition shows the start itself.
double Fastest(const std::vector<double>& times) {
    return *std::min_element(times.begin(), times.end());
}

void BM_StartToFirstFrame_Ours(benchmark::State& state) {
    std::vector<std::string> environment = kHeadless;
    environment.insert(environment.end(), {"ZOLK_EXIT_AFTER_FRAMES=2", "ZOLK_UNPACED=1"});
    for (auto _ : state) {
        const double seconds =
            RunProcess(std::string(ZOLK_SAMPLE_DIR) + "/zolk", {}, environment, ZOLK_SAMPLE_DIR);
        if (seconds < 0) {
            state.SkipWithError("the player did not end with 0");
            break;
        }
        state.SetIterationTime(seconds - kPlayerFixedWaitsSeconds);
    }
}
BENCHMARK(BM_StartToFirstFrame_Ours)
    ->Name("start_to_first_frame/ours")
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(6)
    ->ComputeStatistics("min", Fastest)
    ->Unit(benchmark::kMillisecond);

void BM_StartToFirstFrame_Sdl(benchmark::State& state) {
    for (auto _ : state) {
        const double seconds = RunProcess(g_Self, {kSdlChildArgument}, kHeadless, "");
        if (seconds < 0) {
            state.SkipWithError("the SDL process did not end with 0");
            break;
        }
        state.SetIterationTime(seconds);
    }
}
BENCHMARK(BM_StartToFirstFrame_Sdl)
    ->Name("start_to_first_frame/sdl")
    ->UseManualTime()
    ->Iterations(5)
    ->Repetitions(6)
    ->ComputeStatistics("min", Fastest)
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
