// The process's one OpenGL context: 3.3 core or newer with clip control, made
// once and kept for the life of the process (a rebuild of the device keeps
// it). On a real display (SDL's video running with a driver that shows
// windows) it is SDL's, made on a hidden helper window, so that every window
// made with SDL_WINDOW_OPENGL can show it; headless it is an EGL context
// without surfaces on Mesa's surfaceless platform. The libraries that its
// creation loads stay loaded to the process end.
//
// Rasterisation: the executor draws into framebuffer objects whose first row
// is the top row of the picture. How a driver breaks ties on edges through
// pixel centres depends on the clip origin, so the context tries both ways of
// putting the top row first (clip origin upper left; or lower left with y
// negated in the vertex stage) on a small target and keeps, for triangles and
// points and for lines apart, a way that gives the top-left fill rule and the
// diamond-exit line rule.
#pragma once

#include "platform/d3d/gl/GlApi.h"

#include <string>

struct SDL_Window;

namespace Win32::D3D::Gl {

// How libEGL, opened at the first headless context, is called in tests and hooks.
constexpr char EglLibraryName[] = "libEGL";

// One way of putting the top row first.
struct RasterMode {
    GLenum ClipOrigin = GL_UPPER_LEFT;
    float YSign = 1.0f;         // the vertex stage's factor on y
    bool InvertWinding = false; // facing is seen mirrored
};

struct Capabilities {
    int Version = 0; // major * 10 + minor
    bool CopyImage = false;
    bool ClearTexture = false;
    bool ViewportArray = false;
    bool S3tc = false;
    bool Bptc = false;
    float MaxAnisotropy = 1.0f;
    RasterMode Triangles; // triangles and points
    RasterMode Lines;
};

// The context, made current on the calling thread at its first use. False when no context with
// clip control can be had (or a test pretends so); the reason is written once to stderr.
bool ContextReady();
// Why the context could not be had (empty while it is ready or not yet tried).
const std::string& ContextFailure();
// The context's GL_RENDERER (empty when no context was made).
const std::string& Renderer();
const Capabilities& Caps();
// Whether the context is SDL's (windows made with SDL_WINDOW_OPENGL can show it).
bool ContextOnScreen();
// Whether windows are to be made with SDL_WINDOW_OPENGL: SDL's video shows windows and the
// context is SDL's.
bool WindowsUseGl();

// Shows the colour of the read framebuffer's first attachment (width x height, top row first) in
// an SDL window of ours, scaled to its drawable and flipped to the window's bottom-up rows, and
// swaps with the given interval. False when the window cannot show the context.
bool ShowInWindow(SDL_Window* window, GLuint readFramebuffer, int width, int height, int interval);

// A GL message of type error or undefined behaviour goes to the hook (tests fail the running test
// there); without a hook every message id is written once to stderr, errors and undefined
// behaviour as "GL error: MESSAGE", other messages as "GL: MESSAGE".
using MessageHook = void (*)(const std::string& message);
void SetMessageHook(MessageHook hook);

namespace Testing {
// Every other message (the driver's remarks: performance, portability, other) goes to the hook
// while one is set, each time it comes, instead of to stderr.
void SetRemarkHook(MessageHook hook);
// Pretends that the context has no clip control: ContextReady() answers false while set.
void PretendNoClipControl(bool pretend);
// Pretends that GL_RENDERER says this (null: what the context says).
void PretendRenderer(const char* renderer);
// The swap interval of the last swap that ShowInWindow made (-1 before any).
int LastSwapInterval();
// Ends the headless context at the process end, which ends the driver's threads before the leak
// check at exit has to stop them (its libraries stay loaded, so what they hold stays reachable).
// Called while the context is ready, by tests: the player keeps its context through static
// destruction.
void EndContextAtExit();
} // namespace Testing

} // namespace Win32::D3D::Gl
