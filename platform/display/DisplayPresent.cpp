// What windows show: pictures presented through a streaming texture of each
// window's SDL2 renderer, the last presented frame kept in memory, the frames
// written for ZOLK_SCREENSHOT_AT_EXIT and ZOLK_SCREENSHOT_FRAMES, and the displays' modes (the
// test hook ZOLK_DESKTOP_BITS=N gives the desktops N bits per pixel).
#include "platform/display/DisplayPresent.h"
#include "platform/display/LoadedLibraries.h"
#include "platform/display/PresentPath.h"
#include "platform/input/InputScript.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32Objects.h"

#include <SDL.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace Display {

namespace {

struct WindowOutput {
    bool Chosen = false; // the path below is chosen (at the window's first present)
    PresentPath Path = PresentPath::Memory;
    SDL_Renderer* Renderer = nullptr;
    SDL_Texture* Texture = nullptr;
    int TextureWidth = 0;
    int TextureHeight = 0;
    Win32::RECT Dest{};  // where the texture's picture fills the client area
    bool Failed = false; // no renderer could be made: memory only
};

struct PresentState {
    std::mutex Mutex;
    FRAME Last;
    bool HasFrame = false;
    std::map<Win32::HWND, WindowOutput> Outputs;
    std::string ScreenshotPath;
    bool ScreenshotFrames = false; // ZOLK_SCREENSHOT_FRAMES is set
    GLWINDOWPRESENTER GlPresenter = nullptr;
};

void WriteScreenshotAtExit();

PresentState& State() {
    // Never destroyed: the exit hook reads it after static destructors may have run.
    static PresentState* state = [] {
        auto* s = new PresentState;
        const char* path = std::getenv("ZOLK_SCREENSHOT_AT_EXIT");
        if (path != nullptr && *path != 0) {
            s->ScreenshotPath = path;
            std::atexit(&WriteScreenshotAtExit);
        }
        const char* frames = std::getenv("ZOLK_SCREENSHOT_FRAMES");
        s->ScreenshotFrames = frames != nullptr && *frames != 0;
        return s;
    }();
    return *state;
}

// A screenshot of a test hook that cannot be written is said on the error output: the run that
// asked for it would otherwise end as if it had been taken. A whole one (the frames of
// ZOLK_SCREENSHOT_FRAMES, named by the player, not the tester) is written as the player's own
// screenshots are (WriteFramePngWhole).
void WriteHookScreenshot(const char* hook, const std::string& path, const FRAME& frame, bool whole) {
    errno = 0;
    if (whole ? WriteFramePngWhole(path, frame) : WriteFramePng(path.c_str(), frame)) return;
    const int error = errno;
    std::fprintf(stderr, "%s: cannot write %s (%s)\n", hook, path.c_str(),
                 error != 0 ? std::strerror(error) : "the PNG writer failed");
}

void WriteScreenshotAtExit() {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    if (state.ScreenshotPath.empty()) return;
    if (!state.HasFrame) {
        std::fprintf(stderr, "ZOLK_SCREENSHOT_AT_EXIT: no frame was presented, %s is not written\n",
                     state.ScreenshotPath.c_str());
        return;
    }
    WriteHookScreenshot("ZOLK_SCREENSHOT_AT_EXIT", state.ScreenshotPath, state.Last, false);
}

// Draws the window's last picture (its texture) into its renderer (cleared to black around it).
void RenderFrame(WindowOutput& output) {
    SDL_SetRenderDrawColor(output.Renderer, 0, 0, 0, 255);
    SDL_RenderClear(output.Renderer);
    const SDL_Rect dest{output.Dest.left, output.Dest.top, output.Dest.right - output.Dest.left,
                        output.Dest.bottom - output.Dest.top};
    SDL_RenderCopy(output.Renderer, output.Texture, nullptr, &dest);
}

// SDL's software renderer, drawing into the window's surface. That surface is told not to go
// through a GL texture of its own, which would start the GL driver after all.
SDL_Renderer* MakeSoftwareRenderer(SDL_Window* sdl) {
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return SDL_CreateRenderer(sdl, -1, SDL_RENDERER_SOFTWARE);
}

// The renderer SDL chooses (an accelerated one first, or the one the user named), else the software one.
SDL_Renderer* MakeChosenRenderer(SDL_Window* sdl) {
    const std::set<std::string> before = LoadedLibraries();
    SDL_Renderer* renderer = SDL_CreateRenderer(sdl, -1, 0);
    KeepLoadedSince(before);
    return renderer != nullptr ? renderer : MakeSoftwareRenderer(sdl);
}

bool PrepareOutput(Win32::HWND window, WindowOutput& output, int width, int height) {
    if (output.Failed) return false;
    SDL_Window* sdl = Win32::detail::SdlWindowOf(window);
    if (sdl == nullptr) return false;
    if (!output.Chosen) {
        output.Path = ChoosePresentPath(ProbePresentSystem(sdl));
        output.Chosen = true;
    }
    if (output.Path == PresentPath::Memory) return false;
    if (output.Renderer == nullptr) {
        output.Renderer = output.Path == PresentPath::Software
                              ? MakeSoftwareRenderer(sdl)
                              : Win32::detail::MakeSdlRenderer(window, MakeChosenRenderer);
        if (output.Renderer == nullptr) {
            output.Failed = true;
            return false;
        }
    }
    if (output.Texture == nullptr || output.TextureWidth != width || output.TextureHeight != height) {
        if (output.Texture != nullptr) SDL_DestroyTexture(output.Texture);
        output.Texture = SDL_CreateTexture(output.Renderer, SDL_PIXELFORMAT_RGB888,
                                           SDL_TEXTUREACCESS_STREAMING, width, height);
        if (output.Texture == nullptr) return false;
        output.TextureWidth = width;
        output.TextureHeight = height;
    }
    return true;
}

} // namespace

namespace {

// Fills the kept last frame; the state's lock is held.
void KeepFrame(PresentState& state, int width, int height, const Win32::RECT& dest, FILLFRAME fill,
               const void* context) {
    FRAME& frame = state.Last;
    frame.Width = width;
    frame.Height = height;
    frame.Pixels.resize(static_cast<std::size_t>(width) * height);
    fill(context, frame.Pixels.data());
    frame.Dest = dest;
    state.HasFrame = true;
}

bool MadeForGl(Win32::HWND window) {
    SDL_Window* sdl = Win32::detail::SdlWindowOf(window);
    return sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL) != 0;
}

} // namespace

void PresentToWindow(Win32::HWND window, int width, int height, const Win32::RECT& dest, FILLFRAME fill,
                     const void* context) {
    if (fill == nullptr || width <= 0 || height <= 0) return;
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    KeepFrame(state, width, height, dest, fill, context);
    if (MadeForGl(window)) {
        if (state.GlPresenter != nullptr) state.GlPresenter(window, state.Last);
        return;
    }
    WindowOutput& output = state.Outputs[window];
    if (!PrepareOutput(window, output, width, height)) return;
    SDL_UpdateTexture(output.Texture, nullptr, state.Last.Pixels.data(), width * 4);
    output.Dest = dest;
    RenderFrame(output);
    SDL_RenderPresent(output.Renderer);
}

void RepaintWindow(Win32::HWND window) {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    auto found = state.Outputs.find(window);
    if (found == state.Outputs.end() || found->second.Renderer == nullptr || found->second.Texture == nullptr)
        return;
    RenderFrame(found->second);
    SDL_RenderPresent(found->second.Renderer);
}

void RecordLastFrame(Win32::HWND, int width, int height, const Win32::RECT& dest, FILLFRAME fill,
                     const void* context) {
    if (fill == nullptr || width <= 0 || height <= 0) return;
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    KeepFrame(state, width, height, dest, fill, context);
}

bool LastFrameWanted() {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    return !state.ScreenshotPath.empty() || state.ScreenshotFrames;
}

void StartScreenshotFrame() {
    if (!Win32::InputFrameListed("ZOLK_SCREENSHOT_FRAMES")) return;
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    if (state.HasFrame)
        WriteHookScreenshot("ZOLK_SCREENSHOT_FRAMES",
                            "frame-" + std::to_string(Win32::QueryInputFrame()) + ".png", state.Last, true);
}

void SetGlWindowPresenter(GLWINDOWPRESENTER presenter) {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    state.GlPresenter = presenter;
}

bool ReadLastPresentedFrame(FRAME* frame) {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    if (!state.HasFrame) return false;
    *frame = state.Last;
    return true;
}

bool ReadWindowPixels(Win32::HWND window, FRAME* frame) {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    auto found = state.Outputs.find(window);
    if (!state.HasFrame || found == state.Outputs.end() || found->second.Renderer == nullptr) return false;
    WindowOutput& output = found->second;
    int width = 0, height = 0;
    if (SDL_GetRendererOutputSize(output.Renderer, &width, &height) != 0 || width <= 0 || height <= 0)
        return false;
    // The renderer's back buffer is drawn again and read before it is shown.
    RenderFrame(output);
    frame->Width = width;
    frame->Height = height;
    frame->Pixels.assign(static_cast<std::size_t>(width) * height, 0);
    frame->Dest = Win32::RECT{0, 0, width, height};
    return SDL_RenderReadPixels(output.Renderer, nullptr, SDL_PIXELFORMAT_RGB888, frame->Pixels.data(),
                                width * 4) == 0;
}

const char* WindowRendererName(Win32::HWND window) {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    auto found = state.Outputs.find(window);
    SDL_RendererInfo info;
    if (found == state.Outputs.end() || found->second.Renderer == nullptr ||
        SDL_GetRendererInfo(found->second.Renderer, &info) != 0)
        return nullptr;
    return info.name;
}

namespace {

// Where the PNG writer's bytes go: an open file, and errno's value of a write that failed.
struct PngSink {
    int File = -1;
    int Error = 0;
};

void WritePngBytes(png_structp png, png_bytep bytes, png_size_t size) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    if (Win32::WriteAllBytes(sink->File, bytes, size)) return;
    sink->Error = errno;
    png_error(png, "write failed");
}

void FlushPngBytes(png_structp) {}

// The hooks' screenshots favour speed over size (tests write hundreds of frames): the fastest
// compression, and each row stored as its difference from the pixel to the left, which keeps the
// map's and pictures' gradients small at a fraction of the adaptive filters' cost. The sink is the
// caller's, so that what a failed write noted in it outlives the jump out of the writer.
bool EncodeFramePng(PngSink& sink, const FRAME& frame) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    std::vector<png_byte> row(static_cast<std::size_t>(frame.Width) * 3);
    bool ok = false;
    if (png != nullptr && info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &sink, &WritePngBytes, &FlushPngBytes);
        png_set_compression_level(png, 1);
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_IHDR(png, info, frame.Width, frame.Height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < frame.Height; ++y) {
            const std::uint32_t* pixel = frame.Pixels.data() + static_cast<std::size_t>(y) * frame.Width;
            png_byte* out = row.data();
            for (int x = 0; x < frame.Width; ++x, ++pixel, out += 3) {
                out[0] = static_cast<png_byte>(*pixel >> 16);
                out[1] = static_cast<png_byte>(*pixel >> 8);
                out[2] = static_cast<png_byte>(*pixel);
            }
            png_write_row(png, row.data());
        }
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    return ok;
}

// The frame as PNG into the open file: false with errno set (0 when the PNG writer itself failed).
bool WriteFramePngInto(int file, const FRAME& frame) {
    PngSink sink{file, 0};
    const bool ok = EncodeFramePng(sink, frame);
    errno = sink.Error;
    return ok;
}

} // namespace

bool WriteFramePng(const char* path, const FRAME& frame) {
    if (frame.Width <= 0 || frame.Height <= 0) return false;
    const int file = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file < 0) return false;
    bool ok = WriteFramePngInto(file, frame);
    const int error = errno;
    if (::close(file) != 0) ok = false;
    if (!ok && error != 0) errno = error;
    return ok;
}

bool WriteFramePngWhole(const std::string& path, const FRAME& frame) {
    if (frame.Width <= 0 || frame.Height <= 0) return false;
    const std::string hostPath = Win32::HostFilePath(path);
    if (hostPath.empty()) {
        errno = EINVAL;
        return false;
    }
    // Written as the player's own screenshots are: a link standing at the name is replaced.
    const Win32::OwnWrites own;
    const Win32::WriteFolder place(hostPath, false);
    // A frame need not outlive a crash of the machine: no flush to the disk per frame.
    Win32::WholeEntryOptions options;
    options.Durable = false;
    const int error = Win32::WriteFileWhole(
        place, [&](int file) { return WriteFramePngInto(file, frame); }, options);
    errno = error;
    return error == 0;
}

void ForgetWindow(Win32::HWND window) {
    PresentState& state = State();
    std::lock_guard guard(state.Mutex);
    auto found = state.Outputs.find(window);
    if (found == state.Outputs.end()) return;
    if (found->second.Texture != nullptr) SDL_DestroyTexture(found->second.Texture);
    if (found->second.Renderer != nullptr) SDL_DestroyRenderer(found->second.Renderer);
    state.Outputs.erase(found);
}

// ---- Display modes ----

namespace {

constexpr MODE HeadlessDesktop{1920, 1080, 32, 60};

// Bits per pixel as the system counts them, by the bytes a pixel takes: 24-bit colour in 32-bit
// pixels counts 32, packed 24-bit pixels 24, 15-bit colour 16; palette formats keep their bits.
int BitsOf(Uint32 format) {
    const int bytes = SDL_BYTESPERPIXEL(format);
    return bytes >= 2 ? bytes * 8 : SDL_BITSPERPIXEL(format);
}

// Test hook: ZOLK_DESKTOP_BITS=N stands for a desktop of N bits per pixel.
MODE WithDesktopBitsHook(MODE mode) {
    if (const char* text = std::getenv("ZOLK_DESKTOP_BITS"); text != nullptr && std::atoi(text) > 0)
        mode.Bits = std::atoi(text);
    return mode;
}

} // namespace

int CountDisplays() {
    if (!Win32::detail::SdlVideoRunning()) return 1;
    const int count = SDL_GetNumVideoDisplays();
    return count > 0 ? count : 1;
}

MODE DesktopMode(int display) {
    SDL_DisplayMode mode;
    if (!Win32::detail::SdlVideoRunning() || SDL_GetDesktopDisplayMode(display, &mode) != 0)
        return WithDesktopBitsHook(HeadlessDesktop);
    return WithDesktopBitsHook(
        MODE{mode.w, mode.h, BitsOf(mode.format), mode.refresh_rate > 0 ? mode.refresh_rate : 60});
}

std::vector<MODE> ModesOf(int display) {
    std::vector<MODE> modes;
    if (Win32::detail::SdlVideoRunning()) {
        const int count = SDL_GetNumDisplayModes(display);
        for (int i = 0; i < count; ++i) {
            SDL_DisplayMode mode;
            if (SDL_GetDisplayMode(display, i, &mode) == 0)
                modes.push_back(MODE{mode.w, mode.h, BitsOf(mode.format),
                                     mode.refresh_rate > 0 ? mode.refresh_rate : 60});
        }
    }
    if (modes.empty()) modes.push_back(DesktopMode(display));
    return modes;
}

} // namespace Display
