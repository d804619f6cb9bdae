// The choice of the present path and the look at the system it rests on: SDL's
// video driver, the environment, the GPU's render nodes and the display
// server's extensions. Nothing here loads or starts a GL driver.
#include "platform/display/PresentPath.h"
#include "platform/display/DisplayServer.h"

#include <SDL.h>
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace Display {

namespace {

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != 0;
}

} // namespace

// LIBGL_ALWAYS_SOFTWARE set to anything but "0" or "false".
bool SoftwareGlForced() {
    const char* value = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    return value != nullptr && *value != 0 && std::strcmp(value, "0") != 0 && strcasecmp(value, "false") != 0;
}

// A render node of a GPU that this process may use.
bool GpuRenderNodeOpens() {
    DIR* folder = opendir("/dev/dri");
    if (folder == nullptr) return false;
    bool found = false;
    while (const dirent* entry = readdir(folder)) {
        if (std::strncmp(entry->d_name, "renderD", 7) != 0) continue;
        const int fd = open(("/dev/dri/" + std::string(entry->d_name)).c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            found = true;
            break;
        }
    }
    closedir(folder);
    return found;
}

PresentPath ChoosePresentPath(const PRESENTSYSTEM& system) {
    if (system.Headless) return PresentPath::Memory;
    if (system.RendererNamed) return PresentPath::Accelerated;
    if (system.SoftwareGl || !system.GpuDevice || !system.ServerHandsGpu) return PresentPath::Software;
    return PresentPath::Accelerated;
}

PRESENTSYSTEM ProbePresentSystem(SDL_Window* window) {
    PRESENTSYSTEM system;
    const char* driver = SDL_GetCurrentVideoDriver();
    system.Headless =
        driver == nullptr || strcasecmp(driver, "dummy") == 0 || strcasecmp(driver, "offscreen") == 0;
    if (system.Headless) return system;
    system.RendererNamed = Named("SDL_RENDER_DRIVER");
    system.SoftwareGl = SoftwareGlForced();
    if (system.RendererNamed || system.SoftwareGl) return system;
    system.GpuDevice = GpuRenderNodeOpens();
    system.ServerHandsGpu = system.GpuDevice && DisplayServer::HandsGlToGpu(window);
    return system;
}

} // namespace Display
