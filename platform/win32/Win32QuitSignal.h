// The end of the program asked for from outside, by SIGINT or SIGTERM, as a desktop's end of
// session asks a program on the system this stands in for: every window gets WM_CLOSE (when its
// thread next reads its queue, and a window made later as well), so that the program ends through
// its own close and writes what a close writes; waits on the display server stop early. A second
// signal ends the program at once.
#pragma once

namespace Win32 {

// Takes SIGINT and SIGTERM for the program (SDL is told to leave them alone), except one that the
// program was started with ignored, which stays ignored. Call before SDL starts.
void InstallQuitSignalHandlers();
// True once SIGINT or SIGTERM has come.
bool QuitSignalled();

} // namespace Win32
