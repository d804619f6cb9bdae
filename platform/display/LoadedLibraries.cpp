// The process's shared objects and their pinning.
#include "platform/display/LoadedLibraries.h"

#include <dlfcn.h>
#include <link.h>

namespace Display {

std::set<std::string> LoadedLibraries() {
    std::set<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            // Keeps absolute paths only, which leaves out the main program's empty name and the
            // kernel's vdso.
            if (info->dlpi_name != nullptr && info->dlpi_name[0] == '/')
                static_cast<std::set<std::string>*>(data)->insert(info->dlpi_name);
            return 0;
        },
        &paths);
    return paths;
}

void KeepLoadedSince(const std::set<std::string>& before) {
    // RTLD_NOLOAD loads nothing new, while RTLD_NODELETE marks the mapped library to stay, however
    // often it is closed later.
    for (const std::string& path : LoadedLibraries())
        if (before.count(path) == 0) dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

} // namespace Display
