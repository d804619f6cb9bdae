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
    // A signal the program was started with ignored stays ignored, as the usual rule for programs
    // that catch these signals has it: a player started in the background by a script (where
    // SIGINT is ignored) is not ended by the Ctrl-C meant for the script, and whoever ignored
    // SIGTERM for it meant that too. The window's close still ends it.
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

bool QuitSignalled() {
    return Signalled.load();
}

} // namespace Win32
