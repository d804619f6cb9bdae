// The process's OpenGL context: SDL's on a real display, EGL's surfaceless one
// headless; its capabilities, its message callback and the choice of the
// raster modes.
#include "platform/d3d/gl/GlContext.h"

#include "platform/display/LoadedLibraries.h"
#include "platform/loader/OnDemandLibrary.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <tuple>
#include <vector>

namespace Win32::D3D::Gl {

namespace {

// The EGL functions of the headless context. libEGL is opened as the first headless context is
// made: software drawing and a real display never need it.
// clang-format off
#define EGL_FUNCTIONS(X) \
    X(eglGetProcAddress) X(eglQueryString) X(eglInitialize) X(eglBindAPI) X(eglCreateContext) \
    X(eglMakeCurrent) X(eglDestroyContext) X(eglTerminate) X(eglReleaseThread)
// clang-format on

struct EglFunctions {
    // One list, EGL_FUNCTIONS, makes both these fields and the entries of EglEntries, so a
    // function added to the list can't be in one and missing from the other.
    EGL_FUNCTIONS(LOADER_TABLE_FIELD)
};

EglFunctions EglApi;

#define LOADER_TABLE EglApi
const Loader::EntryPoint EglEntries[] = {EGL_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const EglFiles[] = {ZOLK_SONAME_EGL};

constinit Loader::OnDemandLibrary EglLibrary(EglLibraryName, EglFiles, EglEntries);

// Tried is set before anything is made and is not cleared, so a start that failed is not repeated.
// Ready turns true only as the last step of StartContext. Sdl tells which handles are in use:
// Helper and SdlContext when true, Display and Egl otherwise.
struct ContextState {
    bool Tried = false;
    bool Ready = false;
    bool Sdl = false;
    SDL_Window* Helper = nullptr;
    SDL_GLContext SdlContext = nullptr;
    EGLDisplay Display = EGL_NO_DISPLAY;
    EGLContext Egl = EGL_NO_CONTEXT;
    Capabilities Caps;
    std::string Failure;
    std::string Renderer;
    bool PretendNoClipControl = false;
    bool PretendRenderer = false;
    std::string PretendedRenderer;
    MessageHook Hook = nullptr;
    MessageHook RemarkHook = nullptr;
    int LastSwapInterval = -1; // the interval of the last swap in a window
    // Guards Logged alone; the hooks and the other fields are read and written without it.
    std::mutex LoggedMutex;
    std::set<std::tuple<GLenum, GLenum, GLuint>> Logged;
};

ContextState& State() {
    static ContextState* state = new ContextState; // the context outlives static destruction
    return *state;
}

// Finds the word only between spaces or the ends of the list, since a plain search would also hit
// a longer name that contains it. After such a partial hit the search goes on one character
// further. A null list, which EGL gives when it has no client extensions, holds no word.
bool HasWord(const char* list, const char* word) {
    if (list == nullptr) return false;
    const std::string_view text(list);
    const std::size_t length = std::strlen(word);
    for (std::size_t at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1)) {
        const bool startsWord = at == 0 || text[at - 1] == ' ';
        const bool endsWord = at + length == text.size() || text[at + length] == ' ';
        if (startsWord && endsWord) return true;
    }
    return false;
}

// No driver at all counts as headless, as do SDL's dummy and offscreen drivers, which show no
// windows.
bool Headless(const char* driver) {
    return driver == nullptr || std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0;
}

void* EglProc(const char* name) {
    return reinterpret_cast<void*>(EglApi.eglGetProcAddress(name));
}

void* SdlProc(const char* name) {
    return SDL_GL_GetProcAddress(name);
}

bool MakeEglContext(ContextState& s) {
    if (!EglLibrary.Load()) {
        s.Failure = std::string(ZOLK_SONAME_EGL) + " cannot be opened";
        return false;
    }
    // Asked without a display, EGL lists its client extensions. That has to come first, because
    // the platform must be known to exist before a display on it can be requested.
    const char* client = EglApi.eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    if (!HasWord(client, "EGL_MESA_platform_surfaceless")) {
        s.Failure = "EGL has no surfaceless platform";
        return false;
    }
    // This is an extension function, so it is fetched through eglGetProcAddress rather than listed
    // in EGL_FUNCTIONS.
    auto getDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        EglApi.eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getDisplay == nullptr) {
        s.Failure = "eglGetPlatformDisplayEXT is missing";
        return false;
    }
    s.Display = getDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    // The order matters: the display must be initialised before use, and the API must be bound
    // before eglCreateContext, because EGL's default is OpenGL ES and the context would be of that
    // kind.
    if (s.Display == EGL_NO_DISPLAY || !EglApi.eglInitialize(s.Display, nullptr, nullptr) ||
        !EglApi.eglBindAPI(EGL_OPENGL_API)) {
        s.Failure = "the surfaceless EGL display does not start";
        return false;
    }
    // 4.5 is tried first because clip control is core there. With 3.3 it can come only from the
    // extension, or from a driver that answers with a newer version than asked; ReadCapabilities
    // decides that later.
    for (const auto& [major, minor] : {std::pair{4, 5}, std::pair{3, 3}}) {
        const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                     major,
                                     EGL_CONTEXT_MINOR_VERSION,
                                     minor,
                                     EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                     EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                     EGL_NONE};
        // No config is needed because the context is never given an EGL surface: it is made
        // current with EGL_NO_SURFACE and draws into framebuffer objects.
        s.Egl = EglApi.eglCreateContext(s.Display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
        if (s.Egl != EGL_NO_CONTEXT) break;
    }
    if (s.Egl == EGL_NO_CONTEXT || !EglApi.eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, s.Egl)) {
        s.Failure = "EGL gives no OpenGL 3.3 core context";
        return false;
    }
    return LoadGlApi(&EglProc);
}

bool MakeSdlContext(ContextState& s) {
    // SDL picks the window's pixel format from these attributes, so they are set before the helper
    // window is made. Depth and stencil are zero because a window only receives a colour blit in
    // ShowInWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    s.Helper = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (s.Helper == nullptr) {
        s.Failure = std::string("SDL makes no OpenGL window: ") + SDL_GetError();
        return false;
    }
    for (const auto& [major, minor] : {std::pair{4, 5}, std::pair{3, 3}}) {
        // The version may change between tries on the same window, as SDL reads it when the
        // context is created, not when the window is.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, minor);
        s.SdlContext = SDL_GL_CreateContext(s.Helper);
        if (s.SdlContext != nullptr) break;
    }
    if (s.SdlContext == nullptr || SDL_GL_MakeCurrent(s.Helper, s.SdlContext) != 0) {
        s.Failure = std::string("SDL gives no OpenGL 3.3 core context: ") + SDL_GetError();
        return false;
    }
    // Set only once the context is current, so Sdl being true means that Helper and SdlContext are
    // both valid.
    s.Sdl = true;
    return LoadGlApi(&SdlProc);
}

// Sorts a message three ways: errors and undefined behaviour to Hook, the rest to RemarkHook, and
// whatever has no hook set to stderr. Hooks get every repeat; only the stderr path drops
// duplicates.
void APIENTRY OnMessage(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei,
                        const GLchar* message, const void*) {
    if (severity == GL_DEBUG_SEVERITY_NOTIFICATION) return;
    ContextState& s = State();
    const std::string text = message != nullptr ? message : "";
    if (s.Hook != nullptr && (type == GL_DEBUG_TYPE_ERROR || type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR)) {
        s.Hook(text);
        return;
    }
    const bool error = type == GL_DEBUG_TYPE_ERROR || type == GL_DEBUG_TYPE_UNDEFINED_BEHAVIOR;
    if (!error && s.RemarkHook != nullptr) {
        s.RemarkHook(text);
        return;
    }
    std::lock_guard guard(s.LoggedMutex);
    // The key leaves out the text and the severity, so a second message with the same source, type
    // and id is dropped even when its words differ.
    if (!s.Logged.insert({source, type, id}).second) return;
    // Errors are told apart from the driver's remarks (performance, portability, other).
    std::fprintf(stderr, "GL%s: %s\n", error ? " error" : "", text.c_str());
}

// ---- The raster-mode probe ----

constexpr int ProbeSize = 8;

// Answers 0 when the program does not link. Compile results are not asked for separately, since a
// shader that failed to compile makes the link fail too.
GLuint CompileProbe() {
    static const char* const vertex =
        "#version 330 core\n"
        "layout(location = 0) in vec2 Position;\n"
        "uniform float YSign;\n"
        "void main() { gl_Position = vec4(Position.x, Position.y * YSign, 0.0, 1.0); }\n";
    static const char* const fragment = "#version 330 core\n"
                                        "out vec4 Colour;\n"
                                        "void main() { Colour = vec4(1.0); }\n";
    GLuint program = gl.CreateProgram();
    for (const auto& [kind, text] :
         {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        const GLuint shader = gl.CreateShader(kind);
        gl.ShaderSource(shader, 1, &text, nullptr);
        gl.CompileShader(shader);
        gl.AttachShader(program, shader);
        // An attached shader is only marked for deletion here; it lives on until the program is
        // deleted, so nothing else has to remember it.
        gl.DeleteShader(shader);
    }
    gl.LinkProgram(program);
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked) {
        gl.DeleteProgram(program);
        return 0;
    }
    return program;
}

// Draws the points, given in pixels with the top row 0, with the mode and answers which pixels
// were covered (row by row, top row first).
std::vector<bool> ProbeDraw(GLuint program, const RasterMode& mode, GLenum primitive,
                            std::initializer_list<float> pixels) {
    std::vector<float> ndc;
    const float* p = pixels.begin();
    for (std::size_t i = 0; i + 1 < pixels.size(); i += 2) {
        // Pixels become clip coordinates with y pointing up: for the point (2.5, 2.5) on the
        // 8-pixel target, x is 2.5 / 8 * 2 - 1 = -0.375 and y is 1 - 0.625 = 0.375.
        ndc.push_back(p[i] / ProbeSize * 2.0f - 1.0f);
        ndc.push_back(1.0f - p[i + 1] / ProbeSize * 2.0f);
    }
    gl.ClipControl(mode.ClipOrigin, GL_ZERO_TO_ONE);
    gl.Uniform1f(gl.GetUniformLocation(program, "YSign"), mode.YSign);
    const float clearColour[4] = {0, 0, 0, 0};
    gl.ClearBufferfv(GL_COLOR, 0, clearColour);
    gl.BufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(ndc.size() * sizeof(float)), ndc.data(),
                  GL_STREAM_DRAW);
    gl.DrawArrays(primitive, 0, static_cast<GLsizei>(ndc.size() / 2));
    std::vector<std::uint8_t> read(ProbeSize * ProbeSize * 4);
    // Both modes put the picture's top row in framebuffer row 0, so the rows read are already top
    // first and need no flip.
    gl.ReadPixels(0, 0, ProbeSize, ProbeSize, GL_RGBA, GL_UNSIGNED_BYTE, read.data());
    std::vector<bool> covered(ProbeSize * ProbeSize);
    // One channel is enough: the clear writes 0 and the probe's fragment shader writes 1 to all
    // four.
    for (int i = 0; i < ProbeSize * ProbeSize; ++i) covered[i] = read[static_cast<std::size_t>(i) * 4] != 0;
    return covered;
}

// The pixels (x, y) listed, and no others.
bool Exactly(const std::vector<bool>& covered, std::initializer_list<std::pair<int, int>> pixels) {
    // Comparing whole grids makes an extra pixel fail as surely as a missing one. The pixel (2, 1)
    // stands at index 1 * 8 + 2 = 10.
    std::vector<bool> wanted(ProbeSize * ProbeSize);
    for (const auto& [x, y] : pixels) wanted[static_cast<std::size_t>(y) * ProbeSize + x] = true;
    return covered == wanted;
}

// Whether the mode gives the top-left rule: a square and a triangle whose edges pass through pixel
// centres, and a point on a pixel corner.
bool TrianglesFollowTopLeft(GLuint program, const RasterMode& mode) {
    std::vector<std::pair<int, int>> square, triangle;
    for (int y = 2; y < 5; ++y)
        for (int x = 2; x < 5; ++x) square.push_back({x, y});
    // The edges at 2.5 run through the centres of pixels 2 and those at 5.5 through the centres of
    // pixels 5. Top and left edges keep their centres and bottom and right ones do not, which
    // leaves 2 to 4 each way, nine pixels.
    const std::vector<bool> quad =
        ProbeDraw(program, mode, GL_TRIANGLE_STRIP, {2.5f, 2.5f, 5.5f, 2.5f, 2.5f, 5.5f, 5.5f, 5.5f});
    std::vector<bool> wanted(ProbeSize * ProbeSize);
    for (const auto& [x, y] : square) wanted[static_cast<std::size_t>(y) * ProbeSize + x] = true;
    if (quad != wanted) return false;
    // The slanted edge from (5.5, 1.5) to (1.5, 5.5) is a right edge: centres on it stay out.
    if (!Exactly(ProbeDraw(program, mode, GL_TRIANGLES, {1.5f, 1.5f, 5.5f, 1.5f, 1.5f, 5.5f}),
                 {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {1, 3}, {2, 3}, {1, 4}}))
        return false;
    // A point of size 1 at (3, 3) covers 2.5 to 3.5 both ways, so the centres of four pixels lie
    // on its border; the top-left rule keeps only (2, 2).
    return Exactly(ProbeDraw(program, mode, GL_POINTS, {3.0f, 3.0f}), {{2, 2}});
}

// Whether the mode gives the diamond-exit rule: a line lights the pixels whose diamonds it leaves,
// so its first pixel is lit and its last is not, in every direction.
bool LinesFollowDiamondExit(GLuint program, const RasterMode& mode) {
    // The four lines run up, down, left and right, as a driver may break ties differently by
    // direction. The first starts at the centre of row 5 and ends at that of row 2: it leaves the
    // diamonds of rows 5, 4 and 3 but stops inside that of row 2.
    return Exactly(ProbeDraw(program, mode, GL_LINES, {1.5f, 5.5f, 1.5f, 2.5f}), {{1, 5}, {1, 4}, {1, 3}}) &&
           Exactly(ProbeDraw(program, mode, GL_LINES, {6.5f, 2.5f, 6.5f, 5.5f}), {{6, 2}, {6, 3}, {6, 4}}) &&
           Exactly(ProbeDraw(program, mode, GL_LINES, {5.5f, 6.5f, 2.5f, 6.5f}), {{5, 6}, {4, 6}, {3, 6}}) &&
           Exactly(ProbeDraw(program, mode, GL_LINES, {2.5f, 0.5f, 5.5f, 0.5f}), {{2, 0}, {3, 0}, {4, 0}});
}

// Tries the upper-left origin first and the lower-left one only if that fails, for triangles and
// lines independently. Upper left also stays when the probe program does not link or neither
// origin passes. Needs a current context with clip control, which ReadCapabilities has checked.
void ChooseRasterModes(Capabilities& caps) {
    const RasterMode upper{GL_UPPER_LEFT, 1.0f, false};
    // Negating y mirrors the picture, which turns clockwise triangles anticlockwise; hence the
    // winding flag.
    const RasterMode lower{GL_LOWER_LEFT, -1.0f, true};
    caps.Triangles = caps.Lines = upper;
    const GLuint program = CompileProbe();
    if (program == 0) return;
    gl.UseProgram(program);
    GLuint texture = 0, framebuffer = 0, buffer = 0, vertexArray = 0;
    gl.GenTextures(1, &texture);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, ProbeSize, ProbeSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl.GenFramebuffers(1, &framebuffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl.Viewport(0, 0, ProbeSize, ProbeSize);
    // A core profile has no default vertex array, so one must be bound before the attribute is set
    // up.
    gl.GenVertexArrays(1, &vertexArray);
    gl.BindVertexArray(vertexArray);
    gl.GenBuffers(1, &buffer);
    gl.BindBuffer(GL_ARRAY_BUFFER, buffer);
    // The attribute remembers the buffer bound at this moment, so the buffer must be bound first.
    // ProbeDraw then refills that same buffer for each shape without setting the attribute again.
    gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    gl.EnableVertexAttribArray(0);
    if (!TrianglesFollowTopLeft(program, upper)) {
        if (TrianglesFollowTopLeft(program, lower))
            caps.Triangles = lower;
        else
            std::fprintf(stderr, "GL: no clip origin gives the top-left fill rule\n");
    }
    if (!LinesFollowDiamondExit(program, upper)) {
        if (LinesFollowDiamondExit(program, lower))
            caps.Lines = lower;
        else
            std::fprintf(stderr, "GL: no clip origin gives the diamond-exit line rule\n");
    }
    // The bindings go back to zero, but the viewport and the clip origin stay as the last probe
    // left them.
    gl.BindVertexArray(0);
    gl.DeleteVertexArrays(1, &vertexArray);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    gl.DeleteBuffers(1, &buffer);
    gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl.DeleteFramebuffers(1, &framebuffer);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.DeleteTextures(1, &texture);
    gl.UseProgram(0);
    gl.DeleteProgram(program);
}

// What the context offers beyond 3.3; entry points it does not offer are cleared, since the
// loaders answer an address for any name.
bool ReadCapabilities(ContextState& s) {
    Capabilities& caps = s.Caps;
    GLint major = 0, minor = 0;
    gl.GetIntegerv(GL_MAJOR_VERSION, &major);
    gl.GetIntegerv(GL_MINOR_VERSION, &minor);
    caps.Version = major * 10 + minor;
    if (const auto* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER)))
        s.Renderer = renderer;
    if (caps.Version < 33) {
        s.Failure = "the context is older than OpenGL 3.3";
        return false;
    }
    std::set<std::string> extensions;
    GLint count = 0;
    // A core context does not give its extensions as one string, so they are counted and read one
    // by one.
    gl.GetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i)
        if (const auto* name =
                reinterpret_cast<const char*>(gl.GetStringi(GL_EXTENSIONS, static_cast<GLuint>(i))))
            extensions.insert(name);
    // A feature counts when the version has it in core or the extension is named: a 3.3 context
    // with GL_ARB_copy_image passes offered(43, ...), and so does a 4.5 context that doesn't list
    // it.
    auto offered = [&](int version, const char* extension) {
        return caps.Version >= version || extensions.count(extension) != 0;
    };
    if (!offered(45, "GL_ARB_clip_control")) gl.ClipControl = nullptr;
    if (!offered(43, "GL_KHR_debug")) gl.DebugMessageCallback = nullptr, gl.DebugMessageControl = nullptr;
    if (!offered(43, "GL_ARB_copy_image")) gl.CopyImageSubData = nullptr;
    if (!offered(44, "GL_ARB_clear_texture")) gl.ClearTexImage = nullptr;
    if (!offered(41, "GL_ARB_viewport_array")) gl.ViewportIndexedf = nullptr;
    // Read after the clearing above, so a flag is true only when the feature is offered and its
    // entry point was found.
    caps.CopyImage = gl.CopyImageSubData != nullptr;
    caps.ClearTexture = gl.ClearTexImage != nullptr;
    caps.ViewportArray = gl.ViewportIndexedf != nullptr;
    // S3TC has no core version to test for, so only the extension can offer it.
    caps.S3tc = extensions.count("GL_EXT_texture_compression_s3tc") != 0;
    caps.Bptc = offered(42, "GL_ARB_texture_compression_bptc");
    // Without either extension MaxAnisotropy keeps its default of 1, meaning no anisotropic
    // filtering.
    if (offered(46, "GL_ARB_texture_filter_anisotropic") ||
        extensions.count("GL_EXT_texture_filter_anisotropic"))
        gl.GetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY, &caps.MaxAnisotropy);
    if (gl.ClipControl == nullptr) {
        s.Failure = "the context has no clip control";
        return false;
    }
    return true;
}

void StartContext(ContextState& s) {
    s.Tried = true;
    // The list is taken before the context is made so that the libraries loaded by its creation
    // can be told from those already there. KeepLoadedSince runs before the result is checked, so
    // it covers a failed try as well.
    const std::set<std::string> before = Display::LoadedLibraries();
    const bool onScreen = SDL_WasInit(SDL_INIT_VIDEO) != 0 && !Headless(SDL_GetCurrentVideoDriver());
    const bool made = onScreen ? MakeSdlContext(s) : MakeEglContext(s);
    Display::KeepLoadedSince(before);
    if (!made || !ReadCapabilities(s)) {
        std::fprintf(stderr, "GL: no OpenGL executor: %s\n", s.Failure.c_str());
        return;
    }
    if (gl.DebugMessageCallback != nullptr) {
        gl.Enable(GL_DEBUG_OUTPUT);
        // Synchronous output makes the driver call OnMessage on the calling thread before the GL
        // call at fault returns, so a hook runs in the context of that call.
        gl.Enable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
        gl.DebugMessageCallback(&OnMessage, nullptr);
    }
    // Comes after the callback is set, so that messages caused by the probe itself are reported
    // too.
    ChooseRasterModes(s.Caps);
    // Settings every draw of the executor relies on.
    gl.Enable(GL_FRAMEBUFFER_SRGB);
    gl.Enable(GL_TEXTURE_CUBE_MAP_SEAMLESS);
    // OpenGL takes flat-shaded values from the last vertex by default, Direct3D from the first.
    gl.ProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    // The default alignment of 4 would pad rows: one of 3 bytes would be taken as 4, and tightly
    // packed pixels would shift from the second row on.
    gl.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    s.Ready = true;
}

} // namespace

// The pretence is looked at first, so it neither starts the context nor changes its state, and
// lifting it brings back the real answer.
bool ContextReady() {
    ContextState& s = State();
    if (s.PretendNoClipControl) return false;
    if (!s.Tried) StartContext(s);
    return s.Ready;
}

const std::string& ContextFailure() {
    return State().Failure;
}

const std::string& Renderer() {
    ContextState& s = State();
    return s.PretendRenderer ? s.PretendedRenderer : s.Renderer;
}

// Does not start the context: before the first ContextReady() these are only the defaults.
const Capabilities& Caps() {
    return State().Caps;
}

// May create the context, as it goes through ContextReady(); SDL's video should be running by
// then, because the choice between SDL and EGL is made once.
bool ContextOnScreen() {
    return ContextReady() && State().Sdl;
}

bool WindowsUseGl() {
    return ContextOnScreen();
}

bool ShowInWindow(SDL_Window* window, GLuint readFramebuffer, int width, int height, int interval) {
    ContextState& s = State();
    // Making the window current comes last, so a window refused by the earlier tests leaves the
    // context where it was.
    if (!s.Ready || !s.Sdl || window == nullptr || (SDL_GetWindowFlags(window) & SDL_WINDOW_OPENGL) == 0 ||
        SDL_GL_MakeCurrent(window, s.SdlContext) != 0)
        return false;
    // The interval belongs to the current context and window, so it is set only after the window
    // was made current.
    SDL_GL_SetSwapInterval(interval);
    s.LastSwapInterval = interval;
    int drawableWidth = 0, drawableHeight = 0;
    SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    gl.BindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    const bool scaled = drawableWidth != width || drawableHeight != height;
    // The window's framebuffer may be sRGB-capable: the back buffer's bytes go to it unconverted.
    gl.Disable(GL_FRAMEBUFFER_SRGB);
    // The target's y runs from drawableHeight down to 0, which flips the picture: in a window 600
    // high, source row 0 lands in row 599, OpenGL's top. At equal size GL_NEAREST copies the
    // pixels exactly.
    gl.BlitFramebuffer(0, 0, width, height, 0, drawableHeight, drawableWidth, 0, GL_COLOR_BUFFER_BIT,
                       scaled ? GL_LINEAR : GL_NEAREST);
    gl.Enable(GL_FRAMEBUFFER_SRGB);
    SDL_GL_SwapWindow(window);
    // Back to the helper window, which this code never destroys, so the context doesn't stay tied
    // to a window that may be closed.
    SDL_GL_MakeCurrent(s.Helper, s.SdlContext);
    return true;
}

void SetMessageHook(MessageHook hook) {
    State().Hook = hook;
}

namespace Testing {

void SetRemarkHook(MessageHook hook) {
    State().RemarkHook = hook;
}

void PretendNoClipControl(bool pretend) {
    State().PretendNoClipControl = pretend;
}

void PretendRenderer(const char* renderer) {
    ContextState& s = State();
    // A flag of its own lets an empty name be pretended too, apart from not pretending at all.
    s.PretendRenderer = renderer != nullptr;
    s.PretendedRenderer = renderer != nullptr ? renderer : "";
}

int LastSwapInterval() {
    return State().LastSwapInterval;
}

void EndContextAtExit() {
    // The static's initialiser runs once, so repeated calls register a single exit handler.
    static const bool registered = [] {
        std::atexit([] {
            ContextState& s = State();
            if (!s.Ready || s.Sdl || s.Display == EGL_NO_DISPLAY) return;
            // Tried stays true, so a later ContextReady() answers false instead of making a new
            // context during exit.
            s.Ready = false;
            // The context is released first, because EGL puts off destroying one that is still
            // current.
            EglApi.eglMakeCurrent(s.Display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            EglApi.eglDestroyContext(s.Display, s.Egl);
            EglApi.eglTerminate(s.Display);
            EglApi.eglReleaseThread();
            s.Egl = EGL_NO_CONTEXT;
            s.Display = EGL_NO_DISPLAY;
        });
        return true;
    }();
    (void)registered;
}

} // namespace Testing

} // namespace Win32::D3D::Gl
