// Loading the OpenGL entry points by name.
#include "platform/d3d/gl/GlApi.h"

#include <cstdio>

namespace Win32::D3D::Gl {

// Holds the process's one table of OpenGL functions and fills it by name from the caller's lookup
// function. The lists in the header are expanded here into one lookup per entry, first the
// required and then the optional ones, into a local table that replaces the global one only when
// it is complete. Until a load succeeds the pointers are null, so it has to come before any call
// through the table.
GlApi gl;

bool LoadGlApi(void* (*getProc)(const char* name)) {
    // Filled apart from gl, so a failed load leaves the global table as it was, with no mix of old
    // and new pointers.
    GlApi loaded;
    bool complete = true;
// A missing entry is reported and the loading goes on, so one run names all the missing ones. For
// GenTextures the strings join to "glGenTextures".
#define ZOLK_GL_LOAD_REQUIRED(type, name)                                                                    \
    loaded.name = reinterpret_cast<type>(getProc("gl" #name));                                               \
    if (loaded.name == nullptr) {                                                                            \
        std::fprintf(stderr, "GL: the entry point gl" #name " is missing\n");                                \
        complete = false;                                                                                    \
    }
// A null result is stored as it is and does not make the load fail.
#define ZOLK_GL_LOAD_OPTIONAL(type, name) loaded.name = reinterpret_cast<type>(getProc("gl" #name));
    ZOLK_GL_REQUIRED(ZOLK_GL_LOAD_REQUIRED)
    ZOLK_GL_OPTIONAL(ZOLK_GL_LOAD_OPTIONAL)
#undef ZOLK_GL_LOAD_REQUIRED
#undef ZOLK_GL_LOAD_OPTIONAL
    if (complete) gl = loaded;
    return complete;
}

} // namespace Win32::D3D::Gl
