// shell32 stand-ins over SDL2: a URL is opened with the desktop's handler.
#include "platform/win32/Win32Window.h"

#include <SDL.h>

#include <cstring>

namespace Win32 {

HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR folder,
                        int showCommand) {
    if (file == nullptr || *file == '\0' || (operation != nullptr && std::strcmp(operation, "open") != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(ERROR_FILE_NOT_FOUND));
    }
    if (SDL_OpenURL(file) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return reinterpret_cast<HINSTANCE>(SE_ERR_NOASSOC);
    }
    return reinterpret_cast<HINSTANCE>(static_cast<std::intptr_t>(42));
}

} // namespace Win32
