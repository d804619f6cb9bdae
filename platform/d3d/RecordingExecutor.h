// The recording executor: the contents of every buffer, texture and surface in
// memory, so that maps, locks, updates, copies, clears and read-backs round-trip
// without a GPU. Draws and presents change no pixels (the call trace holds their
// arguments). Texel steppings are kept for the next
// draw, as a drawing executor keeps them, so that tests can read them.
#pragma once

#include "platform/d3d/D3DExecutor.h"
#include "platform/d3d/TexelSteppings.h"

namespace Win32::D3D {

class RecordingExecutor final : public Executor {
public:
    const char* Name() const override { return "record"; }
    bool CreateStorage(ResourceStorage& resource, const InitialData* data, UINT dataCount) override;
    void DestroyStorage(ResourceStorage& resource) override;
    bool BeginAccess(ResourceStorage& resource, UINT subresource, AccessMode mode,
                     MappedRegion* out) override;
    void EndAccess(ResourceStorage& resource, UINT subresource, AccessMode mode) override;
    void Write(ResourceStorage& dest, UINT subresource, const Region& region, const void* data, UINT rowPitch,
               UINT depthPitch) override;
    void Copy(ResourceStorage& dest, UINT destSubresource, UINT x, UINT y, UINT z, ResourceStorage& source,
              UINT sourceSubresource, const Region& region) override;
    void Resolve(ResourceStorage& dest, UINT destSubresource, ResourceStorage& source,
                 UINT sourceSubresource) override;
    void Stretch(ResourceStorage& dest, UINT destSubresource, const Region& destRegion,
                 ResourceStorage& source, UINT sourceSubresource, const Region& sourceRegion,
                 UINT filter) override;
    void Fill(ResourceStorage& dest, UINT subresource, const Region& region, const FormatInfo& format,
              const float rgba[4]) override;
    void FillDepthStencil(ResourceStorage& dest, UINT subresource, const Region& region,
                          const FormatInfo& format, bool depth, float depthValue, bool stencil,
                          UINT stencilValue) override;
    void Draw(const DrawCall& call) override;
    void Present(const PresentCall& call) override;
    void NoteTexelStepping(const TriangleCorners& corners, const TexelStepping& stepping) override {
        Noted_.Note(corners, stepping);
    }

    // The bytes of a resource (null for none); tests read contents back through it.
    static std::uint8_t* Bytes(ResourceStorage& resource);
    // The steppings noted since the last draw or present: those of the next draw's triangles.
    const std::vector<NotedSteppings::Noted>& PendingSteppings() const { return Noted_.Notes(); }
    void ForgetTexelSteppings() { Noted_.Clear(); }

private:
    NotedSteppings Noted_;
};

// The process's recording executor.
RecordingExecutor& TheRecordingExecutor();

} // namespace Win32::D3D
