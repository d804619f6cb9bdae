// The GL executor and its presents.
#include "platform/d3d/gl/GlExecutor.h"

#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlDraw11.h"
#include "platform/d3d/gl/GlResources.h"
#include "platform/display/DisplayPresent.h"
#include "platform/win32/Win32Objects.h"

#include <SDL.h>

#include <cstring>
#include <vector>

namespace Win32::D3D::Gl {

namespace {

// Reads a texture's first subresource (width x height, top row first) as X8R8G8B8.
void ReadBgra(const ResourceStorage& storage, std::uint32_t* pixels) {
    GlResource* r = GlResourceOf(storage);
    const SubresourceLayout& layout = storage.Subresources[0];
    GlResource single = *r;
    GLuint resolved = 0;
    if (r->Target == GL_TEXTURE_2D_MULTISAMPLE) {
        resolved = SingleSampleCopy(*r, storage, 0);
        single.Name = resolved;
        single.Target = GL_TEXTURE_2D;
    }
    BindReadFramebuffer(Shared().ScratchRead);
    AttachColour(GL_READ_FRAMEBUFFER, 0, &single, &storage, 0);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    gl.ReadPixels(0, 0, static_cast<GLsizei>(layout.Width), static_cast<GLsizei>(layout.Height), GL_BGRA,
                  GL_UNSIGNED_BYTE, pixels);
    AttachColour(GL_READ_FRAMEBUFFER, 0, nullptr, nullptr, 0);
    EndScratchUse();
    if (resolved != 0) gl.DeleteTextures(1, &resolved);
}

void FillFrame(const void* context, std::uint32_t* pixels) {
    ReadBgra(*static_cast<const ResourceStorage*>(context), pixels);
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
    gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, frame.Width, frame.Height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
                  frame.Pixels.data());
    BindReadFramebuffer(Shared().ScratchRead);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    SetScissor(false);
    const bool shown = ShowInWindow(sdl, Shared().ScratchRead, frame.Width, frame.Height, 0);
    Shared().DrawFramebuffer = 0;
    BindReadFramebuffer(Shared().ScratchRead);
    gl.FramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    EndScratchUse();
    gl.DeleteTextures(1, &texture);
    return shown;
}

class ExecutorOnGl final : public D3D::Executor {
public:
    ExecutorOnGl() {
        gl.GenFramebuffers(1, &Shared().ScratchRead);
        gl.GenFramebuffers(1, &Shared().ScratchDraw);
        Display::SetGlWindowPresenter(&ShowFrameInGlWindow);
    }
    const char* Name() const override { return "gl"; }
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
        if (call.Api == 11) Draw11(call);
    }
    void Present(const PresentCall& call) override {
        ResourceStorage* back = call.BackBuffer;
        GlResource* r = back != nullptr ? GlResourceOf(*back) : nullptr;
        if (r == nullptr || r->Where != GlResource::Kind::Texture || r->Storage.Depth) return;
        const SubresourceLayout& layout = back->Subresources[call.BackBufferSubresource];
        const int width = static_cast<int>(layout.Width), height = static_cast<int>(layout.Height);
        SDL_Window* sdl = Win32::detail::SdlWindowOf(call.Window);
        if (ContextOnScreen() && sdl != nullptr && (SDL_GetWindowFlags(sdl) & SDL_WINDOW_OPENGL) != 0 &&
            r->Target == GL_TEXTURE_2D) {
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
            if (shown && !Display::LastFrameWanted()) return;
            if (shown) {
                Display::RecordLastFrame(call.Window, width, height, ClientRect(call.Window, width, height),
                                         &FillFrame, back);
                return;
            }
        }
        Display::PresentToWindow(call.Window, width, height, ClientRect(call.Window, width, height),
                                 &FillFrame, back);
    }
    void ObjectCreated(FrontObject& object) override { Created11(object); }
    void ObjectDestroyed(FrontObject& object) override { Destroyed11(object); }

private:
    static Win32::RECT ClientRect(Win32::HWND window, int width, int height) {
        Win32::RECT client{0, 0, 0, 0};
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
    if (!ContextReady()) return nullptr;
    static ExecutorOnGl* executor = new ExecutorOnGl; // lives with the context
    return executor;
}

void RegisterGlExecutor() {
    RegisterExecutorFactory(ExecutorKind::Gl, &Factory);
}

} // namespace Win32::D3D::Gl
