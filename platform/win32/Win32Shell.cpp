// shell32 stand-ins over SDL2 and POSIX: a URL, folder or document is opened with the desktop's
// handler (xdg-open through SDL), which does nothing without a display; the running program's
// own file starts the program again in place of this process.
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32Testing.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Window.h"

#include <SDL.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace Win32 {

namespace {

struct ShellRequests {
    std::mutex Mutex;
    std::string LastOpened; // the last document or URL asked for
};

ShellRequests& Requests() {
    static ShellRequests& requests = *new ShellRequests;
    return requests;
}

HINSTANCE ShellResult(std::intptr_t value) {
    return reinterpret_cast<HINSTANCE>(value);
}

// The parameters split at white space, as the program's own command-line reader splits them.
std::vector<std::string> SplitParameters(const char* parameters) {
    std::vector<std::string> words;
    const std::string text = parameters != nullptr ? parameters : "";
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        const std::size_t start = at;
        while (at < text.size() && !std::isspace(static_cast<unsigned char>(text[at]))) ++at;
        if (at > start) words.push_back(text.substr(start, at - start));
    }
    return words;
}

// Starts the program again: on Windows the caller starts a new process and exits at once; here
// the new program takes over this process, so that it keeps the parent and terminal of the one
// it replaces. Returns only on failure.
HINSTANCE RestartOwnProgram(const std::string& program, LPCSTR parameters, LPCSTR folder) {
    if (folder != nullptr && *folder != '\0' && ::chdir(HostFilePath(folder).c_str()) != 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return ShellResult(ERROR_PATH_NOT_FOUND);
    }
    // The new program reads its path and arguments as bytes, as this one did.
    std::string hostProgram = HostFilePath(program);
    std::vector<std::string> words = SplitParameters(parameters);
    std::vector<char*> arguments;
    arguments.push_back(hostProgram.data());
    for (std::string& word : words) {
        word = detail::TextToHostName(word);
        arguments.push_back(word.data());
    }
    arguments.push_back(nullptr);
    // The process ends here as far as SDL is concerned.
    if (SDL_WasInit(0) != 0) SDL_Quit();
    ::execv(hostProgram.c_str(), arguments.data());
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ShellResult(ERROR_FILE_NOT_FOUND);
}

} // namespace

HINSTANCE ShellExecuteA(HWND owner, LPCSTR operation, LPCSTR file, LPCSTR parameters, LPCSTR folder,
                        int showCommand) {
    (void)owner;
    (void)showCommand;
    if (file == nullptr || *file == '\0' || (operation != nullptr && std::strcmp(operation, "open") != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return ShellResult(ERROR_FILE_NOT_FOUND);
    }
    const std::string program = detail::ProgramFileText();
    if (!program.empty() && program == file) return RestartOwnProgram(program, parameters, folder);
    {
        std::lock_guard guard(Requests().Mutex);
        Requests().LastOpened = file;
    }
    // Without a display there is no desktop to open anything on.
    if (detail::DisplayServerName().empty()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return ShellResult(SE_ERR_NOASSOC);
    }
    if (SDL_OpenURL(file) != 0) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return ShellResult(SE_ERR_NOASSOC);
    }
    return ShellResult(42);
}

HINSTANCE ShellExecuteW(HWND owner, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR folder,
                        int showCommand) {
    const auto narrow = [](LPCWSTR text, std::string& out) -> LPCSTR {
        if (text == nullptr) return nullptr;
        out = detail::WideNameToText(text);
        return out.c_str();
    };
    std::string operationText, fileText, parameterText, folderText;
    return ShellExecuteA(owner, narrow(operation, operationText), narrow(file, fileText),
                         narrow(parameters, parameterText), narrow(folder, folderText), showCommand);
}

std::string Testing::GetLastShellOpenRequest() {
    std::lock_guard guard(Requests().Mutex);
    return Requests().LastOpened;
}

} // namespace Win32
