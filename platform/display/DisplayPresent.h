// The display and present seam: what a window shows. A picture drawn into a
// window's device context is written here as 32-bit X8R8G8B8 pixels with the
// window-client rectangle it is to fill; it is kept in memory as the last
// presented frame and goes to the window's SDL2 renderer (chosen as PresentPath.h
// says) through a streaming texture scaled to that rectangle. Under SDL's
// headless drivers it is only kept.
// ZOLK_SCREENSHOT_AT_EXIT=FILE.png writes the last presented frame when the
// process ends, ZOLK_SCREENSHOT_FRAMES=N,M,... the frames presented by the ends of
// chosen frames; display modes and their changes are answered here too.
#pragma once

#include "platform/win32/Win32.h"
#include "platform/win32/Win32Window.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Display {

// One presented frame: the picture at its own size and where it was shown.
struct FRAME {
    int Width = 0;
    int Height = 0;
    std::vector<std::uint32_t> Pixels; // X8R8G8B8, top-down
    Win32::RECT Dest{};                // the client rectangle it fills
};

// Writes a picture of the presented size into pixels: X8R8G8B8, top-down, rows packed, every
// pixel written.
using FILLFRAME = void (*)(const void* context, std::uint32_t* pixels);
// Shows a picture of width x height pixels in a window: fill writes it straight into the kept
// last frame, which the window's renderer then takes.
void PresentToWindow(Win32::HWND window, int width, int height, const Win32::RECT& dest, FILLFRAME fill,
                     const void* context);
// Shows the window's last picture again (a window uncovered on a desktop that keeps no window
// contents); nothing for a window that has shown none through its renderer.
void RepaintWindow(Win32::HWND window);
// Keeps a picture as the last presented frame without showing it (its window shows it otherwise).
void RecordLastFrame(Win32::HWND window, int width, int height, const Win32::RECT& dest, FILLFRAME fill,
                     const void* context);
// Whether the last frame is wanted beyond what the windows show (ZOLK_SCREENSHOT_AT_EXIT is set).
bool LastFrameWanted();
// Called at the start of every frame, after the input script's frame count (the library's
// CountExitHookFrame). With ZOLK_SCREENSHOT_FRAMES=N,M,... (a test hook) the start of frame N
// writes the last presented frame as "frame-N.png" in the current folder: the frame that
// ZOLK_SCREENSHOT_AT_EXIT writes when ZOLK_EXIT_AFTER_FRAMES=N ends the run, so one run gives the
// frames of several such runs.
void StartScreenshotFrame();
// Windows made for OpenGL get no renderer of the display: pictures presented to them go to the
// presenter that the GL executor installs (false: not shown).
using GLWINDOWPRESENTER = bool (*)(Win32::HWND window, const FRAME& frame);
void SetGlWindowPresenter(GLWINDOWPRESENTER presenter);

// The last frame presented to any window; false before the first.
bool ReadLastPresentedFrame(FRAME* frame);
// The window's client pixels as SDL's renderer holds them (X8R8G8B8, the
// client's size); false without a renderer (headless, or nothing presented).
bool ReadWindowPixels(Win32::HWND window, FRAME* frame);
// The name of the window's renderer (SDL's: "software", "opengl", ...); null without one.
const char* WindowRendererName(Win32::HWND window);
// Writes a frame as an 8-bit RGB PNG into the file at path (opened for writing as usual); false on
// failure, with errno set where the system gave a reason.
bool WriteFramePng(const char* path, const FRAME& frame);
// The same, written whole as the player's own files are (Win32::WriteFileWhole): into a new file
// that then takes the name's place, so that a link at the name is replaced, never written through.
bool WriteFramePngWhole(const std::string& path, const FRAME& frame);
// Drops a window's renderer (the window is being destroyed).
void ForgetWindow(Win32::HWND window);

// A display mode: size, colour bits and refresh rate.
struct MODE {
    int Width, Height, Bits, Refresh;
};
// The displays' desktop modes and mode lists (SDL's, or one 1920 x 1080 desktop of 32 bits when
// headless); ZOLK_DESKTOP_BITS=N, a test hook, makes the desktops N bits per pixel.
int CountDisplays();
MODE DesktopMode(int display);
std::vector<MODE> ModesOf(int display);

} // namespace Display
