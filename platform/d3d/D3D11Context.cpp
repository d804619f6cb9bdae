// The immediate context of the front: bindings kept as the context's state
// (held by internal references), maps, updates, copies, resolves and clears
// checked as the platform checks them and carried out by the executor, and
// draws handed to the executor with the whole bound state.
#include "platform/d3d/D3D11Objects.h"

#include <string>

namespace Win32::D3D {

namespace {

// Each context call is traced first and checked afterwards, so refused calls show up in the trace
// too. Binding calls then only change State_, and a draw gives the executor a pointer to that
// state. Maps, updates, copies, resolves and clears bypass State_ and go to the executor stored
// with the resource they write or map. The Mapped entries of a resource link Map to Unmap and make
// updates and copies refuse a subresource that is still mapped. Among the methods that can refuse
// a call, Map reports an error and the others simply return.
template <class T> std::string ObjectList(UINT count, T* const* objects) {
    if (objects == nullptr) return "null";
    std::string list = "[";
    // Reads count entries, so the array must hold that many. Two objects with serial 7 and an
    // empty slot between them give "[#7, null, #7]", and a count of 0 gives "[]".
    for (UINT i = 0; i < count; ++i) {
        if (i > 0) list += ", ";
        const FrontObject* front = FrontOf(objects[i]);
        list += front != nullptr ? "#" + std::to_string(front->Serial()) : "null";
    }
    return list + "]";
}

// N is deduced from the slot array, so each caller gets the bound of its own table. A null objects
// array unbinds the whole range: start 2 with count 3 clears slots 2, 3 and 4.
template <class T, std::size_t N> void BindRange(T* (&slots)[N], UINT start, UINT count, T* const* objects) {
    for (UINT i = 0; i < count && start + i < N; ++i)
        Bind(slots[start + i], objects != nullptr ? objects[i] : nullptr);
}

// Subtracting avoids the wrap that start + count could have: start 10 and count 0xFFFFFFFF would
// add up to 9 and seem to fit 14 slots. Here 14 - 10 leaves 4, so a count of 4 passes and 5 does
// not. A start equal to slots is refused even with a count of 0.
bool RangeFits(UINT start, UINT count, UINT slots) {
    return start < slots && count <= slots - start;
}

// Values outside the enumeration would also end up as WriteNoOverwrite. Map avoids that by calling
// MapAllowed first, which lets only the five known types through.
AccessMode ModeOf(D3D11_MAP type) {
    switch (type) {
    case D3D11_MAP_READ:
        return AccessMode::Read;
    case D3D11_MAP_WRITE:
        return AccessMode::Write;
    case D3D11_MAP_READ_WRITE:
        return AccessMode::ReadWrite;
    case D3D11_MAP_WRITE_DISCARD:
        return AccessMode::WriteDiscard;
    case D3D11_MAP_WRITE_NO_OVERWRITE:
        break;
    }
    return AccessMode::WriteNoOverwrite;
}

// Decides from usage first and CPU flags second. Dynamic resources take only the two
// write-without-reading types, staging resources take the plain types their flags allow, and
// default and immutable resources cannot be mapped at all.
bool MapAllowed(const Resource11& resource, D3D11_MAP type) {
    const UINT cpu = resource.CpuAccess();
    switch (resource.Usage()) {
    case D3D11_USAGE_DYNAMIC:
        return type == D3D11_MAP_WRITE_DISCARD || type == D3D11_MAP_WRITE_NO_OVERWRITE;
    case D3D11_USAGE_STAGING:
        switch (type) {
        case D3D11_MAP_READ:
            return (cpu & D3D11_CPU_ACCESS_READ) != 0;
        case D3D11_MAP_WRITE:
            return (cpu & D3D11_CPU_ACCESS_WRITE) != 0;
        case D3D11_MAP_READ_WRITE:
            return (cpu & D3D11_CPU_ACCESS_READ) && (cpu & D3D11_CPU_ACCESS_WRITE);
        default:
            return false;
        }
    default:
        return false;
    }
}

// A whole-resource copy touches each subresource, so one mapped entry is enough to block it. An
// entry is nonzero while its subresource is mapped.
bool AnyMapped(const Resource11& resource) {
    for (std::uint8_t mapped : resource.Mapped)
        if (mapped != 0) return true;
    return false;
}

// Whether two resources have the same shape for a whole copy.
bool SameShape(const Resource11& a, const Resource11& b) {
    const ResourceShape& s = a.Storage.Shape;
    const ResourceShape& t = b.Storage.Shape;
    // Formats need not be equal, only their block size, because a copy moves raw bits: a 4-byte
    // colour format and a 4-byte float format match. A storage without a format counts in units of
    // one byte.
    const UINT unitA = a.Storage.Format != nullptr ? a.Storage.Format->BlockBytes : 1;
    const UINT unitB = b.Storage.Format != nullptr ? b.Storage.Format->BlockBytes : 1;
    return s.Dimension == t.Dimension && s.Width == t.Width && s.Height == t.Height && s.Depth == t.Depth &&
           s.MipLevels == t.MipLevels && s.ArraySize == t.ArraySize && s.SampleCount == t.SampleCount &&
           unitA == unitB;
}

// A box of a subresource in pixels (bytes for buffers); false when it lies outside.
bool BoxInside(const SubresourceLayout& layout, const D3D11_BOX* box, Region* region) {
    // No box means the whole subresource, which is how callers pass on a null box from the
    // application.
    if (box == nullptr) {
        *region = WholeRegion(layout);
        return true;
    }
    *region = Region{box->left, box->top, box->front, box->right, box->bottom, box->back};
    // Inverted boxes are refused, which keeps differences such as right minus left from going
    // below zero in unsigned arithmetic. Empty boxes, with equal edges, pass and are left to the
    // caller.
    return box->left <= box->right && box->top <= box->bottom && box->front <= box->back &&
           box->right <= layout.Width && box->bottom <= layout.Height && box->back <= layout.Depth;
}

} // namespace

Context11::Context11(Device11* device)
    : ComObject(ObjectType::Context11), Device_(device), Exec_(ActiveExecutor()) {
    // The context holds its device by an internal reference, which DropReferences gives back.
    // Exec_ may be null when no executor is active; binding calls still work then, and draws do
    // nothing.
    Device_->AddInternal();
    if (Exec_ != nullptr) Exec_->ObjectCreated(*this);
}

// The bindings are released first, while the context still holds its device, and only then is the
// device let go.
void Context11::DropReferences() {
    ClearStateQuietly();
    Device_->ReleaseInternal();
    Device_ = nullptr;
}

HRESULT Context11::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "ID3D11DeviceContext", iid, object, {});
}

void Context11::VSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) {
    TraceCall("VSSetConstantBuffers").Int(startSlot).Int(count).Text(ObjectList(count, buffers));
    // A range that does not fit is refused as a whole: nothing is bound, not even the part that
    // would fit, and the earlier bindings stay.
    if (RangeFits(startSlot, count, ConstantBufferSlots))
        BindRange(State_.VSConstantBuffers, startSlot, count, buffers);
}

void Context11::PSSetConstantBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers) {
    TraceCall("PSSetConstantBuffers").Int(startSlot).Int(count).Text(ObjectList(count, buffers));
    if (RangeFits(startSlot, count, ConstantBufferSlots))
        BindRange(State_.PSConstantBuffers, startSlot, count, buffers);
}

void Context11::PSSetShaderResources(UINT startSlot, UINT count, ID3D11ShaderResourceView* const* views) {
    TraceCall("PSSetShaderResources").Int(startSlot).Int(count).Text(ObjectList(count, views));
    if (RangeFits(startSlot, count, ShaderResourceSlots))
        BindRange(State_.PSResources, startSlot, count, views);
}

void Context11::PSSetSamplers(UINT startSlot, UINT count, ID3D11SamplerState* const* samplers) {
    TraceCall("PSSetSamplers").Int(startSlot).Int(count).Text(ObjectList(count, samplers));
    if (RangeFits(startSlot, count, SamplerSlots)) BindRange(State_.PSSamplers, startSlot, count, samplers);
}

// The class instances are ignored; only their count appears in the trace. A null shader unbinds
// the stage.
void Context11::PSSetShader(ID3D11PixelShader* shader, ID3D11ClassInstance* const*, UINT count) {
    TraceCall("PSSetShader").Object(shader).Int(count);
    Bind(State_.PixelShader, shader);
}

void Context11::VSSetShader(ID3D11VertexShader* shader, ID3D11ClassInstance* const*, UINT count) {
    TraceCall("VSSetShader").Object(shader).Int(count);
    Bind(State_.VertexShader, shader);
}

void Context11::GSSetShader(ID3D11GeometryShader* shader, ID3D11ClassInstance* const*, UINT count) {
    TraceCall("GSSetShader").Object(shader).Int(count);
    Bind(State_.GeometryShader, shader);
}

// Hull, domain and compute shaders are only traced. Nothing is stored in State_, so a draw carries
// no sign of them.
void Context11::HSSetShader(ID3D11HullShader* shader, ID3D11ClassInstance* const*, UINT count) {
    TraceCall("HSSetShader").Object(shader).Int(count);
}

void Context11::DSSetShader(ID3D11DomainShader* shader, ID3D11ClassInstance* const*, UINT count) {
    TraceCall("DSSetShader").Object(shader).Int(count);
}

void Context11::CSSetShader(ID3D11ComputeShader* shader, ID3D11ClassInstance* const*, UINT count) {
    TraceCall("CSSetShader").Object(shader).Int(count);
}

void Context11::IASetInputLayout(ID3D11InputLayout* layout) {
    TraceCall("IASetInputLayout").Object(layout);
    Bind(State_.InputLayout, layout);
}

void Context11::IASetVertexBuffers(UINT startSlot, UINT count, ID3D11Buffer* const* buffers,
                                   const UINT* strides, const UINT* offsets) {
    TraceCall call("IASetVertexBuffers");
    call.Int(startSlot).Int(count).Text(ObjectList(count, buffers));
    // The stride and offset list is built only when the call object tests true, as it serves the
    // trace alone. Strides 16 and 12 with offsets 0 and 64 read "[16/0 12/64]".
    if (call && strides != nullptr && offsets != nullptr) {
        std::string list;
        for (UINT i = 0; i < count; ++i)
            list += (i ? " " : "") + std::to_string(strides[i]) + "/" + std::to_string(offsets[i]);
        call.Text("[" + list + "]");
    }
    // A null stride or offset array with a nonzero count refuses the whole call, before the loop
    // below reads from either one. A null buffer array is accepted and unbinds the slots.
    if (!RangeFits(startSlot, count, VertexBufferSlots) ||
        (count > 0 && (strides == nullptr || offsets == nullptr)))
        return;
    for (UINT i = 0; i < count; ++i) {
        VertexBufferBinding& binding = State_.VertexBuffers[startSlot + i];
        Bind(binding.Buffer, buffers != nullptr ? buffers[i] : nullptr);
        // Stride and offset are stored even for a slot that was just unbound.
        binding.Stride = strides[i];
        binding.Offset = offsets[i];
    }
}

void Context11::IASetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format, UINT offset) {
    TraceCall("IASetIndexBuffer").Object(buffer).Text(DescribeFormat(format)).Int(offset);
    // Indices are 16 or 32 bits wide. With any other format a real buffer is refused and the
    // previous binding stays, while a null buffer may come with any format, since unbinding does
    // not use it.
    if (buffer != nullptr && format != DXGI_FORMAT_R16_UINT && format != DXGI_FORMAT_R32_UINT) return;
    Bind(State_.IndexBuffer, buffer);
    State_.IndexFormat = format;
    State_.IndexOffset = offset;
}

void Context11::IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    TraceCall("IASetPrimitiveTopology").Int(topology);
    State_.Topology = topology;
}

void Context11::OMSetRenderTargets(UINT count, ID3D11RenderTargetView* const* views,
                                   ID3D11DepthStencilView* depthView) {
    TraceCall("OMSetRenderTargets").Int(count).Text(ObjectList(count, views)).Object(depthView);
    if (count > RenderTargetSlots) return;
    // Unlike the other slot setters, this one replaces the whole set: binding one target also
    // unbinds slots 1 and up. A null view array unbinds them all, and a null depthView unbinds the
    // depth buffer.
    for (UINT i = 0; i < RenderTargetSlots; ++i)
        Bind(State_.RenderTargets[i], i < count && views != nullptr ? views[i] : nullptr);
    Bind(State_.DepthStencil, depthView);
}

void Context11::OMSetBlendState(ID3D11BlendState* state, const FLOAT blendFactor[4], UINT sampleMask) {
    TraceCall call("OMSetBlendState");
    call.Object(state);
    if (blendFactor != nullptr)
        call.Text("[" + std::to_string(blendFactor[0]) + " " + std::to_string(blendFactor[1]) + " " +
                  std::to_string(blendFactor[2]) + " " + std::to_string(blendFactor[3]) + "]");
    else
        call.Data(nullptr);
    call.Hex(sampleMask);
    Bind(State_.BlendState, state);
    // A null factor stands for 1, 1, 1, 1, as on the platform, so the state always holds usable
    // numbers for the blend-factor modes.
    for (int i = 0; i < 4; ++i) State_.BlendFactor[i] = blendFactor != nullptr ? blendFactor[i] : 1.0f;
    State_.SampleMask = sampleMask;
}

void Context11::OMSetDepthStencilState(ID3D11DepthStencilState* state, UINT stencilRef) {
    TraceCall("OMSetDepthStencilState").Object(state).Int(stencilRef);
    Bind(State_.DepthStencilState, state);
    State_.StencilRef = stencilRef;
}

void Context11::RSSetState(ID3D11RasterizerState* state) {
    TraceCall("RSSetState").Object(state);
    Bind(State_.RasterizerState, state);
}

void Context11::RSSetViewports(UINT count, const D3D11_VIEWPORT* viewports) {
    TraceCall call("RSSetViewports");
    call.Int(count);
    if (call && viewports != nullptr)
        for (UINT i = 0; i < count; ++i) {
            const D3D11_VIEWPORT& v = viewports[i];
            call.Text("(" + std::to_string(v.TopLeftX) + ", " + std::to_string(v.TopLeftY) + ", " +
                      std::to_string(v.Width) + ", " + std::to_string(v.Height) + ", " +
                      std::to_string(v.MinDepth) + ", " + std::to_string(v.MaxDepth) + ")");
        }
    // Too many viewports, or a missing array, leave the current ones in force. A count of 0 is
    // valid and sets ViewportCount to 0.
    if (count > ViewportSlots || (count > 0 && viewports == nullptr)) return;
    for (UINT i = 0; i < count; ++i) State_.Viewports[i] = viewports[i];
    // Entries past the new count keep their old values, so a reader of the state has to go by
    // ViewportCount and not by the array length.
    State_.ViewportCount = count;
}

// Common end of both draw calls; without an executor the draw is traced and then dropped.
void Context11::RunDraw(const DrawCall& call) {
    if (Exec_ != nullptr) Exec_->Draw(call);
}

void Context11::Draw(UINT vertexCount, UINT startVertex) {
    TraceCall("Draw").Int(vertexCount).Int(startVertex);
    DrawCall call;
    // The call points at the live state and holds no copy, so it describes this draw only until
    // the next binding call changes State_.
    call.State11 = &State_;
    call.Topology = State_.Topology;
    call.Count = vertexCount;
    call.Start = startVertex;
    RunDraw(call);
}

void Context11::DrawIndexed(UINT indexCount, UINT startIndex, INT baseVertex) {
    TraceCall("DrawIndexed").Int(indexCount).Int(startIndex).Int(baseVertex);
    DrawCall call;
    call.State11 = &State_;
    call.Topology = State_.Topology;
    call.Indexed = true;
    call.Count = indexCount;
    call.Start = startIndex;
    // Added to each index after it is read from the index buffer. It is signed, so index 5 with a
    // base of -2 fetches vertex 3.
    call.BaseVertex = baseVertex;
    RunDraw(call);
}

HRESULT Context11::Map(ID3D11Resource* resource, UINT subresource, D3D11_MAP type, UINT flags,
                       D3D11_MAPPED_SUBRESOURCE* mapped) {
    TraceCall call("Map");
    call.Object(resource).Int(subresource).Int(type).Hex(flags);
    // Asked before any argument check, so an injected failure is returned even for a call that
    // would be refused anyway. A value that is not a failure is kept and becomes the result of a
    // successful map.
    const HRESULT injected = InjectedResult("ID3D11DeviceContext", "Map", false);
    if (FAILED(injected)) {
        call.Returns(injected);
        return injected;
    }
    Resource11* target = ResourceOf(resource);
    constexpr UINT DoNotWait = 0x100000;
    // The index is checked before Mapped is read with it. A second map of the same subresource is
    // refused, and so is any flag other than DoNotWait, which is accepted but changes nothing in
    // how the map is carried out here.
    if (target == nullptr || mapped == nullptr || subresource >= target->Mapped.size() ||
        target->Mapped[subresource] != 0 || !MapAllowed(*target, type) || (flags & ~DoNotWait) != 0) {
        call.Returns(E_INVALIDARG);
        return E_INVALIDARG;
    }
    MappedRegion region;
    // A resource without an executor and an access the executor cannot begin give the same
    // out-of-memory result. Neither marks the subresource as mapped, so the caller must not unmap
    // after a failure.
    if (target->Exec == nullptr ||
        !target->Exec->BeginAccess(target->Storage, subresource, ModeOf(type), &region)) {
        call.Returns(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    // The mode is stored plus one, because 0 means not mapped: a mode with the value 0 is kept as
    // 1. Unmap subtracts the one again.
    target->Mapped[subresource] = static_cast<std::uint8_t>(1 + static_cast<int>(ModeOf(type)));
    mapped->pData = region.Data;
    mapped->RowPitch = region.RowPitch;
    mapped->DepthPitch = region.DepthPitch;
    call.Returns(injected);
    return injected;
}

void Context11::Unmap(ID3D11Resource* resource, UINT subresource) {
    TraceCall("Unmap").Object(resource).Int(subresource);
    Resource11* target = ResourceOf(resource);
    // An unmap without a matching map is ignored, so EndAccess runs only for an access that
    // BeginAccess started.
    if (target == nullptr || subresource >= target->Mapped.size() || target->Mapped[subresource] == 0) return;
    // Recovers the mode that Map passed to BeginAccess, so that the executor ends the access in
    // the same mode; the entry has to be read before it is reset.
    const auto mode = static_cast<AccessMode>(target->Mapped[subresource] - 1);
    target->Mapped[subresource] = 0;
    if (target->Exec != nullptr) target->Exec->EndAccess(target->Storage, subresource, mode);
}

void Context11::UpdateSubresource(ID3D11Resource* dest, UINT destSubresource, const D3D11_BOX* destBox,
                                  const void* data, UINT rowPitch, UINT depthPitch) {
    TraceCall call("UpdateSubresource");
    call.Object(dest).Int(destSubresource);
    if (call && destBox != nullptr)
        call.Text("(" + std::to_string(destBox->left) + ", " + std::to_string(destBox->top) + ", " +
                  std::to_string(destBox->front) + ")-(" + std::to_string(destBox->right) + ", " +
                  std::to_string(destBox->bottom) + ", " + std::to_string(destBox->back) + ")");
    else
        call.Data(destBox);
    call.Data(data).Int(rowPitch).Int(depthPitch);
    Resource11* target = ResourceOf(dest);
    // Only default-usage resources take updates. Depth and multisampled ones are excluded, and a
    // subresource that is currently mapped is left alone because the application holds a pointer
    // to its data.
    if (target == nullptr || data == nullptr || destSubresource >= target->Mapped.size() ||
        target->Usage() != D3D11_USAGE_DEFAULT || (target->BindFlags() & D3D11_BIND_DEPTH_STENCIL) ||
        target->Storage.Shape.SampleCount > 1 || target->Mapped[destSubresource] != 0)
        return;
    // A constant buffer is only ever written whole.
    if ((target->BindFlags() & D3D11_BIND_CONSTANT_BUFFER) && destBox != nullptr) return;
    Region region;
    if (!BoxInside(target->Storage.Subresources[destSubresource], destBox, &region)) return;
    // An empty box is valid but has nothing to write, so it ends here without reaching the
    // executor.
    if (region.Left == region.Right || region.Top == region.Bottom || region.Front == region.Back) return;
    if (target->Exec != nullptr)
        target->Exec->Write(target->Storage, destSubresource, region, data, rowPitch, depthPitch);
}

void Context11::CopyResource(ID3D11Resource* dest, ID3D11Resource* source) {
    TraceCall("CopyResource").Object(dest).Object(source);
    Resource11* to = ResourceOf(dest);
    Resource11* from = ResourceOf(source);
    // Copying a resource onto itself is refused, as is copying while any subresource on either
    // side is mapped. Only the destination's usage matters: an immutable resource may still be the
    // source.
    if (to == nullptr || from == nullptr || to == from || !SameShape(*to, *from) ||
        to->Usage() == D3D11_USAGE_IMMUTABLE || AnyMapped(*to) || AnyMapped(*from) || to->Exec == nullptr)
        return;
    // SameShape has established equal mip and slice counts, so index i names the same mip and
    // slice on both sides and one loop bound serves for both.
    for (UINT i = 0; i < to->Storage.Subresources.size(); ++i)
        to->Exec->Copy(to->Storage, i, 0, 0, 0, from->Storage, i, WholeRegion(from->Storage.Subresources[i]));
}

void Context11::CopySubresourceRegion(ID3D11Resource* dest, UINT destSubresource, UINT destX, UINT destY,
                                      UINT destZ, ID3D11Resource* source, UINT sourceSubresource,
                                      const D3D11_BOX* sourceBox) {
    TraceCall call("CopySubresourceRegion");
    call.Object(dest)
        .Int(destSubresource)
        .Int(destX)
        .Int(destY)
        .Int(destZ)
        .Object(source)
        .Int(sourceSubresource);
    if (call && sourceBox != nullptr)
        call.Text("(" + std::to_string(sourceBox->left) + ", " + std::to_string(sourceBox->top) + ")-(" +
                  std::to_string(sourceBox->right) + ", " + std::to_string(sourceBox->bottom) + ")");
    else
        call.Data(sourceBox);
    Resource11* to = ResourceOf(dest);
    Resource11* from = ResourceOf(source);
    // Both sides must have a format or both must lack one, and the block sizes must agree, so that
    // the bits can be moved unconverted. Only the two subresources involved have to be unmapped
    // here, where CopyResource asks it of all of them.
    if (to == nullptr || from == nullptr || destSubresource >= to->Mapped.size() ||
        sourceSubresource >= from->Mapped.size() || to->Usage() == D3D11_USAGE_IMMUTABLE ||
        to->Storage.Shape.SampleCount != from->Storage.Shape.SampleCount ||
        (to->Storage.Format == nullptr) != (from->Storage.Format == nullptr) ||
        (to->Storage.Format != nullptr &&
         to->Storage.Format->BlockBytes != from->Storage.Format->BlockBytes) ||
        to->Mapped[destSubresource] != 0 || from->Mapped[sourceSubresource] != 0 || to->Exec == nullptr)
        return;
    Region region;
    // The box is in source coordinates and is checked against the source subresource; the
    // destination corner is checked separately below, against the size of the region.
    if (!BoxInside(from->Storage.Subresources[sourceSubresource], sourceBox, &region)) return;
    const SubresourceLayout& target = to->Storage.Subresources[destSubresource];
    if (destX + (region.Right - region.Left) > target.Width ||
        destY + (region.Bottom - region.Top) > target.Height ||
        destZ + (region.Back - region.Front) > target.Depth)
        return;
    to->Exec->Copy(to->Storage, destSubresource, destX, destY, destZ, from->Storage, sourceSubresource,
                   region);
}

void Context11::ResolveSubresource(ID3D11Resource* dest, UINT destSubresource, ID3D11Resource* source,
                                   UINT sourceSubresource, DXGI_FORMAT format) {
    TraceCall("ResolveSubresource")
        .Object(dest)
        .Int(destSubresource)
        .Object(source)
        .Int(sourceSubresource)
        .Text(DescribeFormat(format));
    Resource11* to = ResourceOf(dest);
    Resource11* from = ResourceOf(source);
    // Only a multisampled source resolves into a plain destination of the same size.
    if (to == nullptr || from == nullptr || destSubresource >= to->Mapped.size() ||
        sourceSubresource >= from->Mapped.size() || from->Storage.Shape.SampleCount <= 1 ||
        to->Storage.Shape.SampleCount != 1 || to->Usage() != D3D11_USAGE_DEFAULT || to->Exec == nullptr)
        return;
    const SubresourceLayout& a = to->Storage.Subresources[destSubresource];
    const SubresourceLayout& b = from->Storage.Subresources[sourceSubresource];
    // The format has to be one that DxgiFormatInfo knows, but it serves only as a check: the
    // executor receives just the two storages and their subresource numbers.
    if (a.Width != b.Width || a.Height != b.Height || !DxgiFormatInfo(format) ||
        to->Storage.Format->BlockBytes != from->Storage.Format->BlockBytes)
        return;
    to->Exec->Resolve(to->Storage, destSubresource, from->Storage, sourceSubresource);
}

void Context11::ClearRenderTargetView(ID3D11RenderTargetView* view, const FLOAT colour[4]) {
    TraceCall call("ClearRenderTargetView");
    call.Object(view);
    if (colour != nullptr) call.Real(colour[0]).Real(colour[1]).Real(colour[2]).Real(colour[3]);
    // The trace comes first because it needs only the view itself; what is cleared, and in which
    // format, is taken from the front's own view object.
    auto* target = FrontAs<RenderTargetView11>(view);
    if (target == nullptr || colour == nullptr || target->Viewed == nullptr ||
        target->Viewed->Exec == nullptr)
        return;
    Resource11& resource = *target->Viewed;
    const UINT mips = resource.Storage.Shape.MipLevels;
    for (UINT slice = target->FirstSlice; slice < target->FirstSlice + target->SliceCount; ++slice) {
        // Subresources are numbered mip by mip within a slice. With 4 mips, slice 2 and mip 1 give
        // 2 * 4 + 1 = 9.
        const UINT sub = slice * mips + target->FirstMip;
        // The fill covers the whole subresource whatever viewport is set, and writes the colour in
        // the view's format, which may differ from the resource's own.
        resource.Exec->Fill(resource.Storage, sub, WholeRegion(resource.Storage.Subresources[sub]),
                            *target->Format, colour);
    }
}

void Context11::ClearDepthStencilView(ID3D11DepthStencilView* view, UINT flags, FLOAT depth, UINT8 stencil) {
    TraceCall("ClearDepthStencilView").Object(view).Hex(flags).Real(depth).Int(stencil);
    auto* target = FrontAs<DepthStencilView11>(view);
    if (target == nullptr || target->Viewed == nullptr || target->Viewed->Exec == nullptr) return;
    Resource11& resource = *target->Viewed;
    const UINT sub = target->FirstMip;
    // Each flag selects one plane. Depth and stencil values are both passed along in any case, and
    // the two booleans tell the executor which to write: flags of 0x1 write depth and leave
    // stencil alone.
    resource.Exec->FillDepthStencil(resource.Storage, sub, WholeRegion(resource.Storage.Subresources[sub]),
                                    *target->Format, (flags & D3D11_CLEAR_DEPTH) != 0, depth,
                                    (flags & D3D11_CLEAR_STENCIL) != 0, stencil);
}

// Shared by ClearState and DropReferences, and without a trace entry of its own, so that tearing
// the context down does not look like an application call.
void Context11::ClearStateQuietly() {
    Context11State& s = State_;
    // Each pointer has to be unbound through Bind before the struct is reset below, since the
    // slots hold internal references that a plain overwrite would never give back. The casts give
    // Bind a null of the slot's own type. A new pointer slot in the state needs a line here too.
    Bind(s.InputLayout, static_cast<ID3D11InputLayout*>(nullptr));
    for (VertexBufferBinding& binding : s.VertexBuffers) {
        Bind(binding.Buffer, static_cast<ID3D11Buffer*>(nullptr));
        binding.Stride = binding.Offset = 0;
    }
    Bind(s.IndexBuffer, static_cast<ID3D11Buffer*>(nullptr));
    Bind(s.VertexShader, static_cast<ID3D11VertexShader*>(nullptr));
    Bind(s.GeometryShader, static_cast<ID3D11GeometryShader*>(nullptr));
    Bind(s.PixelShader, static_cast<ID3D11PixelShader*>(nullptr));
    for (auto& slot : s.VSConstantBuffers) Bind(slot, static_cast<ID3D11Buffer*>(nullptr));
    for (auto& slot : s.PSConstantBuffers) Bind(slot, static_cast<ID3D11Buffer*>(nullptr));
    for (auto& slot : s.PSResources) Bind(slot, static_cast<ID3D11ShaderResourceView*>(nullptr));
    for (auto& slot : s.PSSamplers) Bind(slot, static_cast<ID3D11SamplerState*>(nullptr));
    Bind(s.RasterizerState, static_cast<ID3D11RasterizerState*>(nullptr));
    Bind(s.BlendState, static_cast<ID3D11BlendState*>(nullptr));
    Bind(s.DepthStencilState, static_cast<ID3D11DepthStencilState*>(nullptr));
    for (auto& slot : s.RenderTargets) Bind(slot, static_cast<ID3D11RenderTargetView*>(nullptr));
    Bind(s.DepthStencil, static_cast<ID3D11DepthStencilView*>(nullptr));
    // With the references gone, this puts the plain values, such as topology, blend factor and
    // viewport count, back to their initial settings.
    s = Context11State{};
}

void Context11::ClearState() {
    TraceCall("ClearState").ReturnsNothing();
    ClearStateQuietly();
}

// Traced only: nothing is passed to the executor, because this context keeps no queue of its own
// and hands over each draw or copy when it is called.
void Context11::Flush() {
    TraceCall("Flush").ReturnsNothing();
}

} // namespace Win32::D3D
