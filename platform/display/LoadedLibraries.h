// The shared objects mapped into the process, and the pinning of those a
// driver start loaded. SDL_Quit or eglTerminate would unload a GL driver at
// exit, and a driver that keeps heap blocks in its own globals for the life
// of the process would leave them unreachable, so that the sanitizers' leak
// check after it would count them as leaks of an unknown module.
#pragma once

#include <set>
#include <string>

namespace Display {

// The paths of the shared objects mapped now.
std::set<std::string> LoadedLibraries();
// Keeps every library mapped now and not in before loaded to the process end.
void KeepLoadedSince(const std::set<std::string>& before);

} // namespace Display
