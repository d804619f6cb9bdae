// Preloaded into the player by the start-up benchmark: notes when the player first presents a
// frame, on the monotonic clock in nanoseconds, in the file named by
// ZOLK_BENCH_FIRST_PRESENT_FILE. The player's first present looks up SDL's video driver to choose
// its present path (its only call of SDL_GetCurrentVideoDriver in software drawing), after the
// frame is kept: without a display that is the whole present. With one, the frame reaches the
// window at its first SDL_RenderPresent. The file holds one line for each moment seen, in order:
// "path <ns>", then "window <ns>".

#include <SDL.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

void Note(std::atomic<bool>& noted, const char* moment) {
    if (noted.exchange(true)) return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* path = std::getenv("ZOLK_BENCH_FIRST_PRESENT_FILE");
    if (path == nullptr) return;
    const int file = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (file < 0) return;
    char text[64];
    const int length = std::snprintf(text, sizeof text, "%s %lld\n", moment,
                                     static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (length > 0 && write(file, text, static_cast<size_t>(length)) != length) unlink(path);
    close(file);
}

template <typename FUNCTION> FUNCTION Next(const char* name) {
    return reinterpret_cast<FUNCTION>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" const char* SDL_GetCurrentVideoDriver(void) {
    static std::atomic<bool> noted{false};
    Note(noted, "path");
    static const auto next = Next<const char* (*)(void)>("SDL_GetCurrentVideoDriver");
    return next != nullptr ? next() : nullptr;
}

extern "C" void SDL_RenderPresent(SDL_Renderer* renderer) {
    static std::atomic<bool> noted{false};
    Note(noted, "window");
    static const auto next = Next<void (*)(SDL_Renderer*)>("SDL_RenderPresent");
    if (next != nullptr) next(renderer);
}
