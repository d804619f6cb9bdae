// The resources of the GL executor, whichever interface made them: staging
// resources stay in memory (the interface never binds them), buffers become
// GL buffer objects and textures GL textures, with a copy in memory where the
// CPU writes them through maps (dynamic resources) or where the context keeps
// block-compressed pixels decoded. Uploads, read-backs, copies, clears,
// resolves and scaled copies work on any pair of them; the GL state they touch
// is kept in the shared record below, which the draws use too, so that each
// piece of state is set only when it changes.
#pragma once

#include "platform/d3d/D3DExecutor.h"
#include "platform/d3d/gl/GlFormats.h"

#include <cstdint>
#include <vector>

namespace Win32::D3D::Gl {

struct GlResource {
    enum class Kind : std::uint8_t { Memory, Buffer, Texture };
    Kind Where = Kind::Memory;
    GLuint Name = 0;
    GLenum Target = 0; // of a texture
    const GlFormat* Format = nullptr;
    ChosenStorage Storage;
    // Memory: the contents. Buffers and textures: the copy that maps hand out (dynamic usage), or
    // the blocks of a texture kept decoded. Laid out as the storage's subresources.
    std::vector<std::uint8_t> Shadow;
    // The levels last opened for sampling.
    GLint BaseLevel = 0, MaxLevel = 0;
    // A buffer whose storage still has the static hint (made without dynamic usage, not yet written
    // again).
    bool StaticHint = false;
};

GlResource* GlResourceOf(const ResourceStorage& storage);

// GL state that copies, clears and draws share.
struct SharedState {
    GLuint DrawFramebuffer = 0, ReadFramebuffer = 0;
    bool Scissor = false;
    std::uint8_t ColourMask[8] = {15, 15, 15, 15, 15, 15, 15, 15};
    bool DepthMask = true;
    GLuint StencilWriteMask = 0xFFFFFFFFu;
    GLenum ActiveUnit = 0;
    GLuint ScratchRead = 0, ScratchDraw = 0; // framebuffers of copies and clears
};
SharedState& Shared();

void BindDrawFramebuffer(GLuint framebuffer);
void BindReadFramebuffer(GLuint framebuffer);
// Ends a use of the scratch framebuffers (after their attachments are taken off): neither stays
// bound. The driver checks both bound framebuffers at every clear, draw and read, and reports an
// empty one as incomplete each time.
void EndScratchUse();
void SetScissor(bool on);
void SetColourMask(int target, std::uint8_t mask);
void SetDepthMask(bool on);
void SetStencilWriteMask(GLuint mask);
void SelectUnit(GLenum unit);

// The texture unit that uploads bind their texture to, away from the units draws use.
constexpr GLenum UploadUnit = 47;

// Attaches a subresource of a texture to a framebuffer target (colour 0, or depth and stencil);
// null detaches.
void AttachColour(GLenum framebufferTarget, int index, const GlResource* texture,
                  const ResourceStorage* storage, UINT subresource);
void AttachDepth(GLenum framebufferTarget, const GlResource* texture, const ResourceStorage* storage,
                 UINT subresource);

// A single-sample copy (a new GL_TEXTURE_2D the caller deletes) of one subresource of a
// multisampled texture, for reading it.
GLuint SingleSampleCopy(const GlResource& r, const ResourceStorage& s, UINT subresource);

// A render-target set: up to eight colour subresources and one depth subresource.
struct TargetAttachment {
    const GlResource* Texture = nullptr;
    const ResourceStorage* Storage = nullptr;
    UINT Subresource = 0;
};
// The framebuffer of a set, made at its first use and kept while its textures live; 0 when GL finds
// the set incomplete (reported once).
GLuint FramebufferFor(const TargetAttachment colours[8], const TargetAttachment& depth);

bool CreateResource(ResourceStorage& storage, const Executor::InitialData* data, UINT count);
void DestroyResource(ResourceStorage& storage);
bool BeginResourceAccess(ResourceStorage& storage, UINT subresource, AccessMode mode, MappedRegion* out);
void EndResourceAccess(ResourceStorage& storage, UINT subresource, AccessMode mode);
// Writes rows laid out as the interface lays them out into a region of a subresource.
void WriteRegion(ResourceStorage& storage, UINT subresource, const Region& region, const void* data,
                 UINT rowPitch, UINT depthPitch);
// Reads a region of a subresource into rows laid out as the interface lays them out.
void ReadRegion(ResourceStorage& storage, UINT subresource, const Region& region, void* out, UINT rowPitch,
                UINT depthPitch);
void CopyRegion(ResourceStorage& dest, UINT destSubresource, UINT x, UINT y, UINT z, ResourceStorage& source,
                UINT sourceSubresource, const Region& region);
void ResolveSubresource(ResourceStorage& dest, UINT destSubresource, ResourceStorage& source,
                        UINT sourceSubresource);
void StretchRegion(ResourceStorage& dest, UINT destSubresource, const Region& destRegion,
                   ResourceStorage& source, UINT sourceSubresource, const Region& sourceRegion, bool linear);
void FillColour(ResourceStorage& dest, UINT subresource, const Region& region, const FormatInfo& format,
                const float rgba[4]);
void FillDepthStencilRegion(ResourceStorage& dest, UINT subresource, const Region& region,
                            const FormatInfo& format, bool depth, float depthValue, bool stencil,
                            UINT stencilValue);

// Deletes GL objects made on the context's thread; calls from other threads queue them for the next
// call on that thread.
void DeleteTexture(GLuint name);
void DeleteBuffer(GLuint name);
void CollectDeletions();
// Counts deletions of buffers and textures: a name given out again may then stand for a new object,
// so bindings remembered by name are stale when the count has moved.
std::uint32_t DeletionCount();

} // namespace Win32::D3D::Gl
