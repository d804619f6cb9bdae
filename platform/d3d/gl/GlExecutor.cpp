// The GL executor and its presents.
#include "platform/d3d/gl/GlExecutor.h"

#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlDraw11.h"
#include "platform/d3d/gl/GlDraw9.h"
#include "platform/d3d/gl/GlResources.h"
#include "platform/d3d/gl/GlTexelSteps.h"
#include "platform/display/DisplayPresent.h"
#include "platform/win32/Win32Objects.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace Win32::D3D::Gl {

namespace {

// Reads a rectangle of a texture's first subresource (top row first) as X8R8G8B8.
// A multisampled texture is read through a single-sampled copy; any other is read as it is (not
// through a copy of its record, whose shadow copy of the contents may be as large as the frame).
void ReadBgra(const ResourceStorage& storage, const Win32::RECT& area, std::uint32_t* pixels) {
    const GlResource* r = GlResourceOf(storage);
    const GlResource* read = r;
    GlResource single;
    GLuint resolved = 0;
    // glReadPixels fails on a multisampled framebuffer, so the samples are merged into a new
    // single-sampled texture first. This function owns that texture and deletes it at the end.
    if (r->Target == GL_TEXTURE_2D_MULTISAMPLE) {
        resolved = SingleSampleCopy(*r, storage, 0);
        single = *r;
        single.Name = resolved;
        single.Target = GL_TEXTURE_2D;
        read = &single;
    }
    BindReadFramebuffer(Shared().ScratchRead);
    AttachColour(GL_READ_FRAMEBUFFER, 0, read, &storage, 0);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // The rectangle goes to GL without a flip, since row 0 of the texture is the top row. Bytes in
    // BGRA order make 0xAARRGGBB in a little-endian pixel, and pixels must have room for width
    // times height of them.
    gl.ReadPixels(area.left, area.top, area.right - area.left, area.bottom - area.top, GL_BGRA,
                  GL_UNSIGNED_BYTE, pixels);
    // The shared scratch framebuffer is left without an attachment, so that it does not hold on to
    // a texture deleted below or destroyed later.
    AttachColour(GL_READ_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    EndScratchUse();
    if (resolved != 0) gl.DeleteTextures(1, &resolved);
}

// What a present shows: the back buffer and the rectangle of it.
struct PresentedPicture {
    const ResourceStorage* BackBuffer;
    Win32::RECT Area;
};

void FillFrame(const void* context, std::uint32_t* pixels) {
    // The context is the address of a local of Present, so this callback must have run before
    // Present returns.
    const auto* picture = static_cast<const PresentedPicture*>(context);
    ReadBgra(*picture->BackBuffer, picture->Area, pixels);
}

// The part of the back buffer a present shows: the source rectangle (Direct3D 9) inside the back
// buffer, or all of it.
Win32::RECT SourceArea(const PresentCall& call, int width, int height) {
    Win32::RECT area{0, 0, width, height};
    if (call.Source == nullptr) return area;
    const Win32::RECT& s = *call.Source;
    // For a 640 x 480 back buffer the source {-10, 20, 700, 100} becomes {0, 20, 640, 100}.
    const Win32::RECT clipped{std::max<Win32::LONG>(s.left, 0), std::max<Win32::LONG>(s.top, 0),
                              std::min<Win32::LONG>(s.right, width), std::min<Win32::LONG>(s.bottom, height)};
    // A source wholly outside comes out empty, for example with left 700 and right 640; the whole
    // back buffer is shown then.
    if (clipped.left < clipped.right && clipped.top < clipped.bottom) area = clipped;
    return area;
}

// Shows a picture that reached a GL window through the display (a window drawn in software): it
// goes up as a texture and is shown as a back buffer would be.
bool ShowFrameInGlWindow(Win32::HWND window, const Display::FRAME& frame) {
    SDL_Window* sdl = Win32::detail::SdlWindowOf(window);
    if (sdl == nullptr || !ContextOnScreen()) return false;
    GLuint texture = 0;
    gl.GenTextures(1, &texture);
    SelectUnit(UploadUnit);
    gl.BindTexture(GL_TEXTURE_2D, texture);
    // Pixels must hold Width x Height four-byte pixels. One level is enough, since the texture is
    // only attached to a framebuffer here and not sampled.
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.Width, frame.Height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                  frame.Pixels.data());
    BindReadFramebuffer(Shared().ScratchRead);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // The scissor test also clips blits and clears, so one left on by an earlier draw could cut
    // the picture in the window.
    SetScissor(false);
    const bool shown = ShowInWindow(sdl, Shared().ScratchRead, frame.Width, frame.Height, 0);
    // The recorded binding has to follow the real one, which showing the picture has changed to
    // the window's framebuffer.
    Shared().DrawFramebuffer = 0;
    // The detach below acts on whatever framebuffer is bound for reading, so the scratch one is
    // bound again first.
    BindReadFramebuffer(Shared().ScratchRead);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    EndScratchUse();
    gl.DeleteTextures(1, &texture);
    return shown;
}

// The object has no fields: resources carry their own GL records and the rest is in Shared(). The
// overrides forward to the functions of the resource, draw and texel step files; only Present
// decides something itself, namely whether the back buffer goes straight to the window or is read
// back for the display.
class ExecutorOnGl final : public D3D::Executor {
public:
    ExecutorOnGl() {
        // Making framebuffers needs a usable context, which is why GlExecutor asks ContextReady
        // before it constructs this object.
        gl.GenFramebuffers(1, &Shared().ScratchRead);
        gl.GenFramebuffers(1, &Shared().ScratchDraw);
        Display::SetGlWindowPresenter(&ShowFrameInGlWindow);
    }
    const char* Name() const override { return "gl"; }
    std::string AdapterName() const override { return Renderer(); }
    bool CreateStorage(ResourceStorage& resource, const InitialData* data, UINT dataCount) override {
        CollectDeletions();
        return CreateResource(resource, data, dataCount);
    }
    void DestroyStorage(ResourceStorage& resource) override { DestroyResource(resource); }
    bool BeginAccess(ResourceStorage& resource, UINT subresource, AccessMode mode,
                     MappedRegion* out) override {
        return BeginResourceAccess(resource, subresource, mode, out);
    }
    void EndAccess(ResourceStorage& resource, UINT subresource, AccessMode mode) override {
        EndResourceAccess(resource, subresource, mode);
    }
    void Write(ResourceStorage& dest, UINT subresource, const Region& region, const void* data, UINT rowPitch,
               UINT depthPitch) override {
        WriteRegion(dest, subresource, region, data, rowPitch, depthPitch);
    }
    void Copy(ResourceStorage& dest, UINT destSubresource, UINT x, UINT y, UINT z, ResourceStorage& source,
              UINT sourceSubresource, const Region& region) override {
        CopyRegion(dest, destSubresource, x, y, z, source, sourceSubresource, region);
    }
    void Resolve(ResourceStorage& dest, UINT destSubresource, ResourceStorage& source,
                 UINT sourceSubresource) override {
        ResolveSubresource(dest, destSubresource, source, sourceSubresource);
    }
    void Stretch(ResourceStorage& dest, UINT destSubresource, const Region& destRegion,
                 ResourceStorage& source, UINT sourceSubresource, const Region& sourceRegion,
                 UINT filter) override {
        constexpr UINT Linear = 2; // D3DTEXF_LINEAR
        // Any filter value but 2, such as none (0) or point (1), is passed on as not linear.
        StretchRegion(dest, destSubresource, destRegion, source, sourceSubresource, sourceRegion,
                      filter == Linear);
    }
    void Fill(ResourceStorage& dest, UINT subresource, const Region& region, const FormatInfo& format,
              const float rgba[4]) override {
        FillColour(dest, subresource, region, format, rgba);
    }
    void FillDepthStencil(ResourceStorage& dest, UINT subresource, const Region& region,
                          const FormatInfo& format, bool depth, float depthValue, bool stencil,
                          UINT stencilValue) override {
        FillDepthStencilRegion(dest, subresource, region, format, depth, depthValue, stencil, stencilValue);
    }
    void Draw(const DrawCall& call) override {
        if (call.Api == 11)
            Draw11(call);
        else if (call.Api == 9)
            Draw9(call);
    }
    void NoteTexelStepping(const TriangleCorners& corners, const TexelStepping& stepping) override {
        NoteSteps(corners, stepping);
    }
    void Present(const PresentCall& call) override {
        // This comes before the early return below, so that the noted steps are dropped at each
        // present, even one that shows nothing.
        ForgetSteps();
        ResourceStorage* back = call.BackBuffer;
        GlResource* r = back != nullptr ? GlResourceOf(*back) : nullptr;
        // Only a colour texture can be shown; a missing back buffer, one stored in another way or
        // a depth format ends the present silently.
        if (r == nullptr || r->Where != GlResource::Kind::Texture || r->Storage.Depth) return;
        const SubresourceLayout& layout = back->Subresources[call.BackBufferSubresource];
        const PresentedPicture picture{
            back, SourceArea(call, static_cast<int>(layout.Width), static_cast<int>(layout.Height))};
        const int width = picture.Area.right - picture.Area.left,
                  height = picture.Area.bottom - picture.Area.top;
        const bool whole =
            width == static_cast<int>(layout.Width) && height == static_cast<int>(layout.Height);
        SDL_Window* sdl = Win32::detail::SdlWindowOf(call.Window);
        // The direct way needs a window made for GL, a single-sampled texture, the whole back
        // buffer and no destination rectangle. Anything else, and a direct show that fails, goes
        // on to the readback at the end, where the display places the picture.
        if (ContextOnScreen() && sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL) != 0 &&
            r->Target == GL_TEXTURE_2D && whole && call.Dest == nullptr) {
            BindReadFramebuffer(Shared().ScratchRead);
            AttachColour(GL_READ_FRAMEBUFFER, 0, r, back, call.BackBufferSubresource);
            gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
            SetScissor(false);
            const bool shown =
                ShowInWindow(sdl, Shared().ScratchRead, width, height, static_cast<int>(call.SyncInterval));
            Shared().DrawFramebuffer = 0; // the window's framebuffer was bound to show it
            BindReadFramebuffer(Shared().ScratchRead);
            AttachColour(GL_READ_FRAMEBUFFER, 0, nullptr, nullptr, 0);
            EndScratchUse();
            // Reading pixels back makes the CPU wait for the GPU, so after a direct show it is
            // done only when the last frame is wanted.
            if (shown && !Display::LastFrameWanted()) return;
            if (shown) {
                Display::RecordLastFrame(call.Window, width, height, ClientRect(call.Window, width, height),
                                         &FillFrame, &picture);
                return;
            }
        }
        // An empty destination counts as none: {10, 10, 10, 50} has no width, so the client
        // rectangle is used.
        const Win32::RECT dest =
            call.Dest != nullptr && call.Dest->left < call.Dest->right && call.Dest->top < call.Dest->bottom
                ? *call.Dest
                : ClientRect(call.Window, width, height);
        Display::PresentToWindow(call.Window, width, height, dest, &FillFrame, &picture);
    }
    void ObjectCreated(FrontObject& object) override {
        Created11(object);
        Created9(object);
    }
    void ObjectDestroyed(FrontObject& object) override {
        Destroyed9(object); // before Destroyed11, which forgets any state it does not own
        Destroyed11(object);
    }

private:
    static Win32::RECT ClientRect(Win32::HWND window, int width, int height) {
        Win32::RECT client{0, 0, 0, 0};
        // Without a window, or with an empty client area, the picture's own size stands in, so
        // that the destination is not empty for a picture with a size.
        if (window == nullptr || !Win32::GetClientRect(window, &client) || client.right <= client.left ||
            client.bottom <= client.top)
            client = Win32::RECT{0, 0, width, height};
        return client;
    }
};

D3D::Executor* Factory() {
    return GlExecutor();
}

} // namespace

Executor* GlExecutor() {
    // The context is asked on each call, so a null answer is not remembered and a later call can
    // still build the executor. The object is built once and is not deleted here.
    if (!ContextReady()) return nullptr;
    static ExecutorOnGl* executor = new ExecutorOnGl; // lives with the context
    return executor;
}

void RegisterGlExecutor() {
    RegisterExecutorFactory(ExecutorKind::Gl, &Factory);
}

} // namespace Win32::D3D::Gl
