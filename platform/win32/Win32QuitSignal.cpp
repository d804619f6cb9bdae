#include "platform/win32/Win32QuitSignal.h"

#include <SDL.h>

#include <atomic>
#include <csignal>

namespace Win32 {

namespace {

std::atomic<bool> Signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Only notes the request: what a close does is unsafe in a handler. A second signal gets the
// default action, which ends the program (at once, as the handler returns).
void NoteQuitSignal(int signal) {
    if (!Signalled.exchange(true)) return;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    raise(signal);
}

} // namespace

void InstallQuitSignalHandlers() {
    // SDL's own handlers would make a quit event of the signal, which a thread that waits elsewhere
    // never reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action {};
    action.sa_handler = NoteQuitSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

bool QuitSignalled() {
    return Signalled.load();
}

} // namespace Win32
