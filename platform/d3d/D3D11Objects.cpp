// The Direct3D 11 objects other than the device and its context: resources with
// their storage, views holding their resource, and described objects.
#include "platform/d3d/D3D11Objects.h"

namespace Win32::D3D {

// Resource11 is not derived from ID3D11Resource; the two meet only as separate bases of the
// concrete buffer and texture classes. The cast therefore has to be dynamic: it asks the object's
// run-time type whether it has a Resource11 part, and gives null where it has none.
Resource11* ResourceOf(ID3D11Resource* resource) {
    return resource != nullptr ? dynamic_cast<Resource11*>(resource) : nullptr;
}

// The resource's constructor must already have filled Storage.Shape, since the layout is built
// from Storage before the executor is asked for memory. A false return leaves the resource object
// alive and perhaps with Exec set, so the caller still has to release it.
bool CreateResourceStorage(Resource11& resource, const Executor::InitialData* data, UINT count) {
    resource.Exec = ActiveExecutor();
    if (resource.Exec == nullptr || !BuildStorageLayout(resource.Storage)) return false;
    // Sized only now, because the number of subresources is not known until the layout is built. A
    // layout of six subresources gives six zeros, which means that none is mapped.
    resource.Mapped.assign(resource.Storage.Subresources.size(), 0);
    return resource.Exec->CreateStorage(resource.Storage, data, count);
}

Texture2D11* NewTexture2D(Device11* device, const D3D11_TEXTURE2D_DESC& desc) {
    auto* texture = new Texture2D11(device, desc);
    if (!CreateResourceStorage(*texture, nullptr, 0)) {
        // The half-made texture goes through its reference count and not through delete, because
        // it already holds the device. ReleaseResourceStorage copes with a storage that was never
        // made.
        texture->ReleasePublic();
        return nullptr;
    }
    return texture;
}

// Exec is set before the layout and the storage are made, so it alone does not show that there is
// a storage to destroy. Storage.Exec is tested as well, which lets a resource whose creation
// stopped halfway be dropped in the usual way.
void ReleaseResourceStorage(Resource11& resource) {
    if (resource.Exec != nullptr && resource.Storage.Exec != nullptr)
        resource.Exec->DestroyStorage(resource.Storage);
}

// ---- Buffers and textures ----

Buffer11::Buffer11(Device11* device, const D3D11_BUFFER_DESC& desc)
    : ComObject(ObjectType::Buffer11), Desc(desc), Device_(Hold(device)) {
    Storage.Serial = Serial();
    // The shape has to be complete when the constructor ends, as CreateResourceStorage reads
    // nothing from Desc. Fields a buffer description lacks, such as mip levels and array size,
    // keep their defaults.
    Storage.Shape.Api = 11;
    Storage.Shape.Dimension = ResourceDimension::Buffer;
    Storage.Shape.Width = desc.ByteWidth;
    Storage.Shape.Usage = desc.Usage;
    Storage.Shape.BindFlags = desc.BindFlags;
    Storage.Shape.CpuAccess = desc.CPUAccessFlags;
    Storage.Shape.Misc = desc.MiscFlags;
}

HRESULT Buffer11::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "ID3D11Buffer", iid, object, {});
}

void Buffer11::GetDesc(D3D11_BUFFER_DESC* desc) {
    TraceCall("GetDesc", this).ReturnsNothing();
    if (desc != nullptr) *desc = Desc;
}

void Buffer11::DropReferences() {
    // The storage is destroyed while the device is still held; dropping the device first could end
    // it before its resource is gone.
    ReleaseResourceStorage(*this);
    Drop(Device_);
}

Texture2D11::Texture2D11(Device11* device, const D3D11_TEXTURE2D_DESC& desc)
    : ComObject(ObjectType::Texture2D11), Desc(desc), Device_(Hold(device)) {
    Storage.Serial = Serial();
    Storage.Format = DxgiFormatInfo(desc.Format);
    ResourceShape& shape = Storage.Shape;
    shape.Api = 11;
    // Only the one flag bit decides, whatever other flags are set. The shape's ArraySize is still
    // taken from the description, so a single cube map counts its six faces there as 6.
    shape.Dimension = (desc.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE) ? ResourceDimension::Cube
                                                                         : ResourceDimension::Texture2D;
    shape.Width = desc.Width;
    shape.Height = desc.Height;
    // Copied as given: a request for a full mip chain, written as 0, must be turned into a real
    // count before the constructor is called.
    shape.MipLevels = desc.MipLevels;
    shape.ArraySize = desc.ArraySize;
    shape.Format = desc.Format;
    shape.SampleCount = desc.SampleDesc.Count;
    shape.SampleQuality = desc.SampleDesc.Quality;
    shape.Usage = desc.Usage;
    shape.BindFlags = desc.BindFlags;
    shape.CpuAccess = desc.CPUAccessFlags;
    shape.Misc = desc.MiscFlags;
}

HRESULT Texture2D11::QueryInterface(REFIID iid, void** object) {
    // The cast yields the address of the interface base. The object has Resource11 as a second
    // base, so the pointer type matters here.
    return AnswerQuery(this, "ID3D11Texture2D", iid, object,
                       {{&IID_ID3D11Texture2D, static_cast<ID3D11Texture2D*>(this)}});
}

void Texture2D11::GetDesc(D3D11_TEXTURE2D_DESC* desc) {
    TraceCall("GetDesc", this).ReturnsNothing();
    if (desc != nullptr) *desc = Desc;
}

void Texture2D11::DropReferences() {
    ReleaseResourceStorage(*this);
    Drop(Device_);
}

Texture3D11::Texture3D11(Device11* device, const D3D11_TEXTURE3D_DESC& desc)
    : ComObject(ObjectType::Texture3D11), Desc(desc), Device_(Hold(device)) {
    Storage.Serial = Serial();
    Storage.Format = DxgiFormatInfo(desc.Format);
    ResourceShape& shape = Storage.Shape;
    shape.Api = 11;
    shape.Dimension = ResourceDimension::Texture3D;
    shape.Width = desc.Width;
    shape.Height = desc.Height;
    // A volume has Depth where a 2D texture has ArraySize and sample settings; those fields of the
    // shape keep their defaults.
    shape.Depth = desc.Depth;
    shape.MipLevels = desc.MipLevels;
    shape.Format = desc.Format;
    shape.Usage = desc.Usage;
    shape.BindFlags = desc.BindFlags;
    shape.CpuAccess = desc.CPUAccessFlags;
    shape.Misc = desc.MiscFlags;
}

HRESULT Texture3D11::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, "ID3D11Texture3D", iid, object, {});
}

void Texture3D11::GetDesc(D3D11_TEXTURE3D_DESC* desc) {
    TraceCall("GetDesc", this).ReturnsNothing();
    if (desc != nullptr) *desc = Desc;
}

void Texture3D11::DropReferences() {
    ReleaseResourceStorage(*this);
    Drop(Device_);
}

// ---- Views ----

template <class Interface, class Desc>
ViewObject<Interface, Desc>::ViewObject(ObjectType type, Device11* device, ID3D11Resource* resource,
                                        const Desc& desc)
    : ComObject<Interface>(type), Device_(Hold(device)), Desc_(desc) {
    // Format and the mip and slice ranges of View11 are not set here. They keep their defaults
    // until the code that creates the view fills them in.
    Resource = resource;
    Viewed = ResourceOf(resource);
    if (FrontObject* front = FrontOf(resource)) front->AddInternal();
}

template <class Interface, class Desc>
HRESULT ViewObject<Interface, Desc>::QueryInterface(REFIID iid, void** object) {
    // One body serves the three view kinds, so the name comes from the type given to the
    // constructor, which must match Interface.
    return AnswerQuery(this, ObjectTypeName(this->Type()), iid, object, {});
}

template <class Interface, class Desc>
void ViewObject<Interface, Desc>::GetResource(ID3D11Resource** resource) {
    TraceCall("GetResource", this).ReturnsNothing();
    if (resource == nullptr) return;
    *resource = Resource;
    // The caller receives a counted pointer and must release it, as COM requires. This public
    // reference is separate from the internal one by which the view holds the resource.
    if (FrontObject* front = FrontOf(Resource)) front->AddRefPublic();
}

template <class Interface, class Desc> void ViewObject<Interface, Desc>::DropReferences() {
    // Gives back the reference taken in the constructor, and must come before Resource is cleared,
    // since the front object is found through that pointer. Viewed has no reference of its own.
    if (FrontObject* front = FrontOf(Resource)) front->ReleaseInternal();
    Resource = nullptr;
    Viewed = nullptr;
    Drop(Device_);
}

// The member bodies are in this source file, so other files can link only against the kinds
// instantiated here. A new view kind needs its line as well as its alias in the header.
template class ViewObject<ID3D11ShaderResourceView, D3D11_SHADER_RESOURCE_VIEW_DESC>;
template class ViewObject<ID3D11RenderTargetView, D3D11_RENDER_TARGET_VIEW_DESC>;
template class ViewObject<ID3D11DepthStencilView, D3D11_DEPTH_STENCIL_VIEW_DESC>;

// ---- Described objects ----

template <class Interface, class Desc>
DescribedObject<Interface, Desc>::DescribedObject(ObjectType type, Device11* device, const Desc& desc)
    : ComObject<Interface>(type), Description(desc), Device_(Hold(device)) {}

template <class Interface, class Desc>
HRESULT DescribedObject<Interface, Desc>::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(this, ObjectTypeName(this->Type()), iid, object, {});
}

template <class Interface, class Desc> void DescribedObject<Interface, Desc>::DropReferences() {
    // The device is the one counted reference here; the description is a plain value and goes with
    // the object.
    Drop(Device_);
}

// One line for each alias of DescribedObject in the header; an alias without its line would
// compile but fail to link.
template class DescribedObject<ID3D11BlendState, D3D11_BLEND_DESC>;
template class DescribedObject<ID3D11DepthStencilState, D3D11_DEPTH_STENCIL_DESC>;
template class DescribedObject<ID3D11RasterizerState, D3D11_RASTERIZER_DESC>;
template class DescribedObject<ID3D11SamplerState, D3D11_SAMPLER_DESC>;
template class DescribedObject<ID3D11VertexShader, ShaderCode>;
template class DescribedObject<ID3D11GeometryShader, ShaderCode>;
template class DescribedObject<ID3D11PixelShader, ShaderCode>;
template class DescribedObject<ID3D11InputLayout, InputLayoutDesc>;

} // namespace Win32::D3D
