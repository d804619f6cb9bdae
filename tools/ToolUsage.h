#pragma once

// The usage text of every tool: asked for with --help or -h (anywhere among the arguments, so that
// neither is ever taken for a file or folder to write), it goes to the standard output and the tool
// ends with status 0 having done nothing else; after arguments the tool cannot take, it goes to the
// error output with status 2. Header only: the tools that link nothing of the project's use it too.

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ToolUsage {

inline bool AsksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

// The text on the standard output; 0, or 1 with the reason on the error output when it could not be
// written (a full disk).
inline int Answer(const char* tool, const char* text) {
    errno = 0;
    if (std::fputs(text, stdout) >= 0 && std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
    std::fprintf(stderr, "%s: cannot write the usage: %s\n", tool,
                 errno != 0 ? std::strerror(errno) : "a write failed");
    return 1;
}

// The text on the error output; 2.
inline int Refuse(const char* text) {
    std::fputs(text, stderr);
    return 2;
}

} // namespace ToolUsage
