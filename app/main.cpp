// The player's entry point: the game folder is the folder of the path the program was started
// through, and the arguments form the command line the player reads ("Test_Of_Main",
// "-f DATA_FOLDER", "Use_Debug_Window"), as narrow text (a folder name that is not UTF-8 is
// kept, see Win32FileNames.h).

#include "data/FileUtilities.h"
#include "frame/PlayerStartup.h"
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32QuitSignal.h"

#include "Windows/VaSystemWin.h"

#include <malloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The path the program was started through. A bare name was found through PATH: the first
// executable of that name there (no link is resolved, so a link placed in a game folder runs
// that game); empty when it cannot be found.
std::string StartPath(const char* argument0) {
    const std::string name = argument0 != nullptr ? argument0 : "";
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) end = folders.size();
        std::string folder = folders.substr(start, end - start);
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return {};
}

// The test hooks that name a file: a relative name keeps meaning the caller's folder.
constexpr const char* FileHooks[] = {"ZOLK_INPUT_SCRIPT", "ZOLK_SCREENSHOT_AT_EXIT", "ZOLK_AUDIO_CAPTURE",
                                     "ZOLK_FILE_CALLS_AT_EXIT", "ZOLK_MIDI_SOUNDFONT"};

// The player works in its game folder, as it does when the editor or the desktop starts it there: the
// log, the error log and the other files it names without a folder belong to the game, never to the
// folder the player happened to be started from. A folder whose whole path is past the system's
// length limit is entered by the path the program was started through.
void EnterGameFolder(const std::string& startPath) {
    const std::string folder = Win32::HostFilePath(GetProgramFolder());
    if (char* caller = getcwd(nullptr, 0); caller != nullptr) {
        for (const char* hook : FileHooks) {
            const char* value = std::getenv(hook);
            if (value != nullptr && *value != '\0' && *value != '/')
                setenv(hook, (std::string(caller) + "/" + value).c_str(), 1);
        }
        std::free(caller);
    }
    if (chdir(folder.c_str()) == 0) return;
    const int error = errno;
    const std::size_t slash = startPath.find_last_of('/');
    if (error == ENAMETOOLONG && slash != std::string::npos &&
        chdir(startPath.substr(0, slash + 1).c_str()) == 0)
        return;
    std::fprintf(stderr, "zolk: cannot enter the game folder %s: %s\n", folder.c_str(), std::strerror(error));
}

} // namespace

int main(int argc, char** argv) {
    // SIGINT and SIGTERM close the player's windows, and it ends as a close ends it, at whatever
    // moment they come (unless the player was started with them ignored).
    Win32::InstallQuitSignalHandlers();
    // The library starts its 33 loader threads at once, and they sleep unless a load is queued to
    // them. The C runtime gives each thread that first frees or allocates a heap of its own
    // (mapped, trimmed and written as the thread starts, which stalls the creating thread too);
    // a few shared heaps serve the threads that do work, at a fraction of the start's cost.
    mallopt(M_ARENA_MAX, 4);
    // A frame limit that names no count would leave a headless run without an end: refuse it.
    const char* frames = std::getenv("ZOLK_EXIT_AFTER_FRAMES");
    if (VaVor::ParseExitHookFrames(frames) == -2) {
        std::fprintf(stderr,
                     "zolk: ZOLK_EXIT_AFTER_FRAMES=\"%s\" is not a frame count (a whole number, 0 or more); "
                     "the player does not start\n",
                     frames);
        return 2;
    }
    const std::string startPath = StartPath(argc > 0 ? argv[0] : nullptr);
    SetProgramPath(startPath);
    EnterGameFolder(startPath);
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += Win32::FileNameText(argv[i]);
    }
    PlayerEntry(nullptr, nullptr, commandLine.c_str(), 1);
}
