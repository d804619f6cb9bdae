// The Direct3D 11 device of the front and D3D11CreateDevice: every creation is
// checked as the platform checks it (sizes, formats against the profile,
// usage, binding and CPU-access rules), traced with a short form of its
// description, open to faults, and its storage made by the executor.
#include "platform/d3d/D3D11Objects.h"
#include "platform/d3d/D3DGuids.h"
#include "platform/d3d/D3DProfile.h"
#include "platform/d3d/ShaderDescriptor.h"

#include <cstring>
#include <string>

namespace Win32::D3D {

namespace {

// Each Create method traces its arguments, works out one valid flag and, where defaults have to be
// filled in, a resolved copy of the description. It then hands both to CreateChecked, which runs
// the creating lambda only when nothing stands against it. Buffers and textures get storage
// through WithStorage, views take their limits from ShapeOf, and input layouts, shaders and states
// are copied and announced to the active executor. Format support and sample quality are read from
// the current profile at the time of the call. D3D11CreateDevice follows the same order of checks
// by itself, then makes a device together with its immediate context.
constexpr const char* D3D11DeviceName = "ID3D11Device";
// Largest side in texels that feature level 11 allows for a 2D texture; the limit for each side of
// a 3D texture follows.
constexpr UINT MaxTexture2DSize = 16384;
constexpr UINT MaxTexture3DSize = 2048;

// The longest result is "0x" and eight digits, eleven bytes with the terminator, so the buffer
// can't cut a 32-bit value short.
std::string Hex(UINT value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%x", value);
    return buffer;
}

// Creation common to every Create... method: the fault, the check, the missing out pointer
// (S_FALSE, as the platform answers), and the object made by make() or null when out of memory.
template <class Interface, class Make>
HRESULT CreateChecked(TraceCall& call, const char* method, bool valid, Interface** out, Make make) {
    // Asked for before the arguments are judged, so an injected failure wins over E_INVALIDARG. A
    // success code passes through and becomes the result of the whole call.
    const HRESULT injected = InjectedResult(D3D11DeviceName, method, true);
    // Cleared ahead of the first return, so that a caller who ignores the result finds null and
    // not a stale pointer on each failing path.
    if (out != nullptr) *out = nullptr;
    if (FAILED(injected)) {
        call.Returns(injected);
        return injected;
    }
    if (!valid) {
        call.Returns(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Comes after the validity check: a caller who passes no out pointer to test a description
    // gets E_INVALIDARG for a bad one and S_FALSE for a good one, and no object is made.
    if (out == nullptr) {
        call.Returns(S_FALSE);
        return S_FALSE;
    }
    // Reached only with valid set. The lambdas rely on this, because they dereference desc and use
    // format entries that the checks have found to exist.
    auto* object = make();
    if (object == nullptr) {
        call.Returns(E_OUTOFMEMORY);
        return E_OUTOFMEMORY;
    }
    *out = object;
    // The object is passed along with the result so that the trace can tie later calls to it.
    call.Returns(injected, object);
    return injected;
}

// The platform's rules on usage and CPU access, shared by buffers and textures.
bool UsageValid(D3D11_USAGE usage, UINT bind, UINT cpu, bool hasData) {
    switch (usage) {
    // A default resource is written by the GPU or through copies, so any CPU access flag is
    // refused.
    case D3D11_USAGE_DEFAULT:
        return cpu == 0;
    // Nothing can write an immutable resource after creation, so its data must come with the call
    // and it can't be a render or depth target.
    case D3D11_USAGE_IMMUTABLE:
        return cpu == 0 && hasData && (bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)) == 0;
    // Dynamic means mapped for writing and nothing else: exactly the write flag. Adding the read
    // flag fails the comparison.
    case D3D11_USAGE_DYNAMIC:
        return cpu == D3D11_CPU_ACCESS_WRITE &&
               (bind & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)) == 0;
    // Staging resources only carry data between CPU and GPU: no bind flag, and at least one of
    // read and write, with no other bit set.
    case D3D11_USAGE_STAGING:
        return bind == 0 && cpu != 0 && (cpu & ~(D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE)) == 0;
    }
    // Reached by a usage value outside the four of the enumeration, which a caller can produce
    // with a cast.
    return false;
}

// Tells whether the profile lets a texture of this format be made with these bind flags.
// dimensionSupport is the support bit for the kind of texture, 2D or 3D. True also promises that
// DxgiFormatInfo knows the format, and both texture methods then use that entry without a null
// check.
bool BindSupported(UINT format, UINT bind, UINT dimensionSupport) {
    const UINT support = Device11::FormatSupport(format);
    const FormatInfo* info = DxgiFormatInfo(format);
    if (info == nullptr || (support & dimensionSupport) == 0) return false;
    if ((bind & D3D11_BIND_RENDER_TARGET) && !(support & D3D11_FORMAT_SUPPORT_RENDER_TARGET)) return false;
    // A typeless texture whose typed form is a depth format takes a depth bind too: it is drawn
    // through a depth view and read through a colour view of the same bits.
    const bool depthTwin = format == DXGI_FORMAT_R16_TYPELESS || format == DXGI_FORMAT_R24G8_TYPELESS ||
                           format == DXGI_FORMAT_R32_TYPELESS;
    if ((bind & D3D11_BIND_DEPTH_STENCIL) && !(support & D3D11_FORMAT_SUPPORT_DEPTH_STENCIL) && !depthTwin)
        return false;
    // A depth format is read through a view of its typeless twin, never bound as a resource itself.
    if ((bind & D3D11_BIND_SHADER_RESOURCE) && info->Depth) return false;
    return true;
}

// Gathers count entries from the caller's array, which must be that long: one for a buffer, one
// per mip and slice for a texture. Only pointers and pitches are taken, so the caller's memory has
// to stay readable until the storage is made. No initial data gives an empty list.
std::vector<Executor::InitialData> InitialDataOf(const D3D11_SUBRESOURCE_DATA* initial, UINT count) {
    std::vector<Executor::InitialData> data;
    if (initial == nullptr) return data;
    for (UINT i = 0; i < count; ++i)
        data.push_back({initial[i].pSysMem, initial[i].SysMemPitch, initial[i].SysMemSlicePitch});
    return data;
}

// Takes over a newly made object and returns it once it has storage. On failure it gives up the
// object's public reference and returns null, which CreateChecked turns into E_OUTOFMEMORY.
template <class Object>
Object* WithStorage(Object* object, const D3D11_SUBRESOURCE_DATA* initial, UINT count) {
    const std::vector<Executor::InitialData> data = InitialDataOf(initial, count);
    // An empty list is passed as null with a count of zero, so the storage code has a single form
    // of "no data" to deal with.
    if (!CreateResourceStorage(*object, data.empty() ? nullptr : data.data(),
                               static_cast<UINT>(data.size()))) {
        object->ReleasePublic();
        return nullptr;
    }
    return object;
}

// What a view may see of its resource: its dimension, mip count and slice count.
struct ViewedShape {
    ResourceDimension Dimension;
    UINT Mips;
    // The depth for a 3D texture, the array size for everything else; a cube counts its faces
    // here.
    UINT Slices;
    UINT Samples;
    UINT Format;
};

// Returns false and leaves shape as it was when ResourceOf finds no resource object behind the
// pointer. The view methods start from a zeroed shape and test this result first, so a true result
// also lets them use ResourceOf(resource) directly.
bool ShapeOf(ID3D11Resource* resource, ViewedShape* shape) {
    const Resource11* viewed = ResourceOf(resource);
    if (viewed == nullptr) return false;
    const ResourceShape& s = viewed->Storage.Shape;
    *shape = {s.Dimension, s.MipLevels, s.Dimension == ResourceDimension::Texture3D ? s.Depth : s.ArraySize,
              s.SampleCount, s.Format};
    return true;
}

// A view's format fits its resource's when both have the same bytes per pixel.
bool ViewFormatFits(UINT viewFormat, UINT resourceFormat) {
    const FormatInfo* view = DxgiFormatInfo(viewFormat);
    const FormatInfo* resource = DxgiFormatInfo(resourceFormat);
    return view != nullptr && resource != nullptr && view->BlockBytes == resource->BlockBytes &&
           view->BlockSize == resource->BlockSize;
}

// Goes by the format's name. A name with X8_TYPELESS in it is let through, since in
// R24_UNORM_X8_TYPELESS only the unused bits lack a type and the format is the usual way to read
// depth in a shader.
bool Typeless(UINT format) {
    const FormatInfo* info = DxgiFormatInfo(format);
    return info != nullptr && std::strstr(info->Name, "TYPELESS") != nullptr &&
           std::strstr(info->Name, "X8_TYPELESS") == nullptr;
}

// Compares as unsigned, so a negative value cast into an enumeration becomes very large and fails
// the upper bound.
template <class E> bool InRange(E value, UINT low, UINT high) {
    return static_cast<UINT>(value) >= low && static_cast<UINT>(value) <= high;
}

bool BlendValid(const D3D11_BLEND_DESC& desc) {
    for (const D3D11_RENDER_TARGET_BLEND_DESC& rt : desc.RenderTarget) {
        // The factors and operations of a target with blending off are not looked at, so a zeroed
        // entry passes.
        if (!rt.BlendEnable) continue;
        if (!InRange(rt.SrcBlend, 1, 19) || !InRange(rt.DestBlend, 1, 19) ||
            !InRange(rt.SrcBlendAlpha, 1, 19) || !InRange(rt.DestBlendAlpha, 1, 19) ||
            !InRange(rt.BlendOp, 1, 5) || !InRange(rt.BlendOpAlpha, 1, 5))
            return false;
    }
    return true;
}

// The write mask and depth function are checked even with depth testing off, while the stencil
// functions count only when stencil is enabled.
bool DepthStencilValid(const D3D11_DEPTH_STENCIL_DESC& desc) {
    return InRange(desc.DepthWriteMask, 0, 1) && InRange(desc.DepthFunc, 1, 8) &&
           (!desc.StencilEnable ||
            (InRange(desc.FrontFace.StencilFunc, 1, 8) && InRange(desc.BackFace.StencilFunc, 1, 8)));
}

// Fill mode starts at 2 (wireframe) and ends at 3 (solid), so a zeroed description is refused.
bool RasterizerValid(const D3D11_RASTERIZER_DESC& desc) {
    return InRange(desc.FillMode, 2, 3) && InRange(desc.CullMode, 1, 3);
}

// The upper limit of 16 on anisotropy holds for every filter, but the lower limit of 1 only for
// the plain anisotropic filter; with others a zero is accepted.
bool SamplerValid(const D3D11_SAMPLER_DESC& desc) {
    return InRange(desc.AddressU, 1, 5) && InRange(desc.AddressV, 1, 5) && InRange(desc.AddressW, 1, 5) &&
           desc.MaxAnisotropy <= 16 && (desc.Filter != D3D11_FILTER_ANISOTROPIC || desc.MaxAnisotropy >= 1);
}

// Shows target 0 alone, colour first and then alpha, each as source/destination/operation. ONE,
// ZERO and ADD for both with a full mask read "2/1/1 2/1/1 mask0xf".
std::string DescribeBlend(const D3D11_BLEND_DESC& desc) {
    const D3D11_RENDER_TARGET_BLEND_DESC& rt = desc.RenderTarget[0];
    if (!rt.BlendEnable) return "off mask" + Hex(rt.RenderTargetWriteMask);
    return std::to_string(rt.SrcBlend) + "/" + std::to_string(rt.DestBlend) + "/" +
           std::to_string(rt.BlendOp) + " " + std::to_string(rt.SrcBlendAlpha) + "/" +
           std::to_string(rt.DestBlendAlpha) + "/" + std::to_string(rt.BlendOpAlpha) + " mask" +
           Hex(rt.RenderTargetWriteMask);
}

std::string DescribeSampler(const D3D11_SAMPLER_DESC& desc) {
    return "filter" + Hex(desc.Filter) + " " + std::to_string(desc.AddressU) + "/" +
           std::to_string(desc.AddressV) + "/" + std::to_string(desc.AddressW) + " aniso" +
           std::to_string(desc.MaxAnisotropy);
}

} // namespace

// Falls back to the number for a format without an entry, such as "format9999", so tracing a bad
// description still yields text.
std::string DescribeFormat(UINT format) {
    const FormatInfo* info = DxgiFormatInfo(format);
    return info != nullptr ? info->Name : "format" + std::to_string(format);
}

std::string DescribeTexture2D(const D3D11_TEXTURE2D_DESC& desc) {
    return std::to_string(desc.Width) + "x" + std::to_string(desc.Height) + " " +
           DescribeFormat(desc.Format) + " mips" + std::to_string(desc.MipLevels) + " array" +
           std::to_string(desc.ArraySize) + " samples" + std::to_string(desc.SampleDesc.Count) + "." +
           std::to_string(desc.SampleDesc.Quality) + " usage" + std::to_string(desc.Usage) + " bind" +
           Hex(desc.BindFlags) + " cpu" + Hex(desc.CPUAccessFlags) + " misc" + Hex(desc.MiscFlags);
}

// A format absent from the profile's table gives 0, which callers read as no support of any kind.
UINT Device11::FormatSupport(UINT format) {
    const auto& table = CurrentProfile().FormatSupport11;
    const auto found = table.find(format);
    return found != table.end() ? found->second : 0;
}

// Keeps an internal reference on the adapter when FrontOf finds an object behind it.
// DropReferences is the other half and must release exactly what is taken here.
Device11::Device11(D3D_FEATURE_LEVEL level, IDXGIAdapter* adapter)
    : ComObject(ObjectType::Device11), Level(level), Adapter_(adapter) {
    if (FrontObject* front = FrontOf(adapter)) front->AddInternal();
}

void Device11::DropReferences() {
    if (FrontObject* front = FrontOf(Adapter_)) front->ReleaseInternal();
    // Cleared after the release, so the device no longer points at an adapter it has no hold on.
    Adapter_ = nullptr;
}

// Each interface is a separate base of the device, so the cast chooses the pointer that belongs to
// the IID. The DXGI entry holds null when the profile has no IDXGIDevice1.
HRESULT Device11::QueryInterface(REFIID iid, void** object) {
    return AnswerQuery(
        this, D3D11DeviceName, iid, object,
        {{&IID_ID3D11Device, static_cast<ID3D11Device*>(this)},
         {&IID_IDXGIDevice1, CurrentProfile().HasDxgiDevice1 ? static_cast<IDXGIDevice1*>(this) : nullptr}});
}

HRESULT Device11::SetMaximumFrameLatency(UINT maxLatency) {
    TraceCall call("SetMaximumFrameLatency", this);
    call.Int(maxLatency);
    HRESULT result = InjectedResult("IDXGIDevice1", "SetMaximumFrameLatency", false);
    if (SUCCEEDED(result) && maxLatency > 16) result = E_INVALIDARG;
    // Zero restores the default of 3 frames, 1 to 16 are stored as given and 17 is already refused
    // above. After any failure the earlier value stays.
    if (SUCCEEDED(result)) FrameLatency = maxLatency == 0 ? 3 : maxLatency;
    call.Returns(result);
    return result;
}

HRESULT Device11::CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                               ID3D11Buffer** buffer) {
    TraceCall call("CreateBuffer");
    if (call && desc != nullptr)
        call.Text(std::to_string(desc->ByteWidth) + " bytes usage" + std::to_string(desc->Usage) + " bind" +
                  Hex(desc->BindFlags) + " cpu" + Hex(desc->CPUAccessFlags))
            .Data(initial);
    // The null test on desc has to come first, since the rest of the chain reads through it.
    // Initial data may be left out, but if given it must point at memory.
    bool valid = desc != nullptr && desc->ByteWidth > 0 &&
                 UsageValid(desc->Usage, desc->BindFlags, desc->CPUAccessFlags, initial != nullptr) &&
                 (initial == nullptr || initial->pSysMem != nullptr);
    // Constant buffers hold whole 16-byte registers, at most 4096 of them: 32 bytes pass, 20 do
    // not. This bind flag can't be combined with another.
    if (valid && (desc->BindFlags & D3D11_BIND_CONSTANT_BUFFER))
        valid = desc->ByteWidth % 16 == 0 && desc->ByteWidth <= 65536 &&
                desc->BindFlags == D3D11_BIND_CONSTANT_BUFFER;
    if (valid) valid = (desc->BindFlags & (D3D11_BIND_RENDER_TARGET | D3D11_BIND_DEPTH_STENCIL)) == 0;
    return CreateChecked(call, "CreateBuffer", valid, buffer,
                         [&]() -> Buffer11* { return WithStorage(new Buffer11(this, *desc), initial, 1); });
}

HRESULT Device11::CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                  ID3D11Texture2D** texture) {
    TraceCall call("CreateTexture2D");
    if (call && desc != nullptr) call.Text(DescribeTexture2D(*desc)).Data(initial);
    // Works on a copy because a mip count of zero is replaced below, and the caller's description
    // must not change. A null desc gives zeroes, which are never used to make anything.
    D3D11_TEXTURE2D_DESC made = desc != nullptr ? *desc : D3D11_TEXTURE2D_DESC{};
    bool valid = desc != nullptr && made.Width >= 1 && made.Height >= 1 && made.Width <= MaxTexture2DSize &&
                 made.Height <= MaxTexture2DSize && made.ArraySize >= 1 && made.ArraySize <= 2048 &&
                 made.SampleDesc.Count >= 1 &&
                 UsageValid(made.Usage, made.BindFlags, made.CPUAccessFlags, initial != nullptr) &&
                 BindSupported(made.Format, made.BindFlags, D3D11_FORMAT_SUPPORT_TEXTURE2D);
    if (valid) {
        const UINT full = FullMipCount(made.Width, made.Height, 1);
        // Zero asks for the whole chain: 256x256 gives nine levels, from 256 down to 1. It is
        // resolved here so that the limit, the subresource count and the texture itself see the
        // real number.
        if (made.MipLevels == 0) made.MipLevels = full;
        // Can't be null, as BindSupported has already refused formats without an entry.
        const FormatInfo* info = DxgiFormatInfo(made.Format);
        // Block-compressed formats store 4x4 texel blocks, so the top level must be made of whole
        // blocks: 64x32 passes, 66x32 does not.
        valid =
            made.MipLevels <= full && (info->BlockSize == 1 || (made.Width % 4 == 0 && made.Height % 4 == 0));
        if (made.SampleDesc.Count > 1) {
            // The table is keyed by format and sample count and holds the number of quality
            // levels. With one level only quality 0 passes; a pair that is absent can't be created
            // at all.
            const auto& quality = CurrentProfile().SampleQuality;
            const auto found = quality.find({made.Format, made.SampleDesc.Count});
            valid = valid && made.MipLevels == 1 && made.Usage == D3D11_USAGE_DEFAULT &&
                    found != quality.end() && made.SampleDesc.Quality < found->second;
        } else {
            valid = valid && made.SampleDesc.Quality == 0;
        }
        if (made.Usage == D3D11_USAGE_DYNAMIC) valid = valid && made.MipLevels == 1 && made.ArraySize == 1;
        // Six slices make one cube, so 6 and 12 pass and 8 does not, and the faces must be square.
        if (made.MiscFlags & D3D11_RESOURCE_MISC_TEXTURECUBE)
            valid = valid && made.ArraySize % 6 == 0 && made.Width == made.Height;
    }
    // One subresource per mip of each slice: nine mips in six slices mean 54 entries read from
    // initial. It stays zero for an invalid description, whose numbers can't be relied on.
    const UINT count = valid ? made.MipLevels * made.ArraySize : 0;
    return CreateChecked(call, "CreateTexture2D", valid, texture, [&]() -> Texture2D11* {
        return WithStorage(new Texture2D11(this, made), initial, count);
    });
}

HRESULT Device11::CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initial,
                                  ID3D11Texture3D** texture) {
    TraceCall call("CreateTexture3D");
    if (call && desc != nullptr)
        call.Text(std::to_string(desc->Width) + "x" + std::to_string(desc->Height) + "x" +
                  std::to_string(desc->Depth) + " " + DescribeFormat(desc->Format) + " mips" +
                  std::to_string(desc->MipLevels) + " usage" + std::to_string(desc->Usage) + " bind" +
                  Hex(desc->BindFlags))
            .Data(initial);
    D3D11_TEXTURE3D_DESC made = desc != nullptr ? *desc : D3D11_TEXTURE3D_DESC{};
    // The order matters: the last test reads the format entry directly and depends on
    // BindSupported having found it. Block-compressed formats are not offered for 3D textures.
    bool valid = desc != nullptr && made.Width >= 1 && made.Height >= 1 && made.Depth >= 1 &&
                 made.Width <= MaxTexture3DSize && made.Height <= MaxTexture3DSize &&
                 made.Depth <= MaxTexture3DSize &&
                 UsageValid(made.Usage, made.BindFlags, made.CPUAccessFlags, initial != nullptr) &&
                 BindSupported(made.Format, made.BindFlags, D3D11_FORMAT_SUPPORT_TEXTURE3D) &&
                 DxgiFormatInfo(made.Format)->BlockSize == 1;
    if (valid) {
        // Depth takes part in the chain length, because all three sides of a 3D texture shrink
        // from level to level.
        const UINT full = FullMipCount(made.Width, made.Height, made.Depth);
        if (made.MipLevels == 0) made.MipLevels = full;
        valid = made.MipLevels <= full;
    }
    // A 3D texture has one subresource per mip, the slices of a level lying in one block of
    // memory, so depth does not multiply the count as an array size would.
    const UINT count = valid ? made.MipLevels : 0;
    return CreateChecked(call, "CreateTexture3D", valid, texture, [&]() -> Texture3D11* {
        return WithStorage(new Texture3D11(this, made), initial, count);
    });
}

HRESULT Device11::CreateShaderResourceView(ID3D11Resource* resource,
                                           const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                           ID3D11ShaderResourceView** view) {
    TraceCall call("CreateShaderResourceView");
    call.Object(resource);
    if (call && desc != nullptr)
        call.Text(DescribeFormat(desc->Format) + " dim" + std::to_string(desc->ViewDimension));
    ViewedShape shape{};
    bool valid =
        ShapeOf(resource, &shape) && (ResourceOf(resource)->BindFlags() & D3D11_BIND_SHADER_RESOURCE);
    D3D11_SHADER_RESOURCE_VIEW_DESC made{};
    // Starts as the whole resource. A description narrows it below, and dimensions without mip or
    // slice fields leave it untouched.
    UINT firstMip = 0, mips = shape.Mips, firstSlice = 0, slices = shape.Slices;
    if (valid) {
        if (desc == nullptr) {
            made.Format = static_cast<DXGI_FORMAT>(shape.Format);
            // The order of the tests matters: cubes and 3D textures have more than one slice too,
            // and would be taken for 2D arrays if the slice test came first.
            made.ViewDimension = shape.Dimension == ResourceDimension::Cube ? D3D11_SRV_DIMENSION_TEXTURECUBE
                                 : shape.Dimension == ResourceDimension::Texture3D
                                     ? D3D11_SRV_DIMENSION_TEXTURE3D
                                 : shape.Dimension == ResourceDimension::Buffer ? D3D11_SRV_DIMENSION_BUFFER
                                 : shape.Samples > 1 ? D3D11_SRV_DIMENSION_TEXTURE2DMS
                                 : shape.Slices > 1  ? D3D11_SRV_DIMENSION_TEXTURE2DARRAY
                                                     : D3D11_SRV_DIMENSION_TEXTURE2D;
            // The array member is the widest used here, and its first two fields lie where the
            // other mipped dimensions keep their first mip and mip count, so one assignment fills
            // the union for them all.
            made.Texture2DArray = {0, shape.Mips, 0, shape.Slices};
            // Without a description the view takes the resource's own format, so a typeless
            // resource needs a description that names a typed one. Buffers get no default view.
            valid = !Typeless(made.Format) && shape.Dimension != ResourceDimension::Buffer;
        } else {
            made = *desc;
            valid = !Typeless(made.Format) && ViewFormatFits(made.Format, shape.Format);
            switch (made.ViewDimension) {
            case D3D11_SRV_DIMENSION_TEXTURE2D:
            case D3D11_SRV_DIMENSION_TEXTURECUBE:
            case D3D11_SRV_DIMENSION_TEXTURE3D:
                // Cube and 3D descriptions lay out their two mip fields as the 2D one does, so all
                // three are read through Texture2D.
                firstMip = made.Texture2D.MostDetailedMip;
                // All bits set asks for every mip from the first one on: with ten mips and a first
                // mip of 3, seven are seen.
                mips = made.Texture2D.MipLevels == 0xFFFFFFFFu ? shape.Mips - firstMip
                                                               : made.Texture2D.MipLevels;
                valid = valid &&
                        (made.ViewDimension != D3D11_SRV_DIMENSION_TEXTURECUBE ||
                         shape.Dimension == ResourceDimension::Cube) &&
                        (made.ViewDimension != D3D11_SRV_DIMENSION_TEXTURE3D ||
                         shape.Dimension == ResourceDimension::Texture3D);
                break;
            case D3D11_SRV_DIMENSION_TEXTURE2DARRAY:
                firstMip = made.Texture2DArray.MostDetailedMip;
                mips = made.Texture2DArray.MipLevels == 0xFFFFFFFFu ? shape.Mips - firstMip
                                                                    : made.Texture2DArray.MipLevels;
                firstSlice = made.Texture2DArray.FirstArraySlice;
                slices = made.Texture2DArray.ArraySize;
                break;
            // A multisampled texture has a single mip, so this description carries no range and
            // the defaults stand.
            case D3D11_SRV_DIMENSION_TEXTURE2DMS:
                valid = valid && shape.Samples > 1;
                break;
            // Dimensions not handled above, among them buffers, 1D textures and cube arrays, are
            // refused.
            default:
                valid = false;
                break;
            }
            // The range must end within the resource: of ten mips, first 8 with count 2 passes and
            // count 3 does not. Slices follow the same rule.
            valid = valid && mips >= 1 && firstMip + mips <= shape.Mips && slices >= 1 &&
                    firstSlice + slices <= shape.Slices;
        }
    }
    return CreateChecked(call, "CreateShaderResourceView", valid, view, [&]() -> ShaderResourceView11* {
        auto* object = new ShaderResourceView11(ObjectType::ShaderResourceView11, this, resource, made);
        // The resolved range is kept in plain fields beside the description, so that reading it
        // does not depend on which union member the dimension selects.
        object->Format = DxgiFormatInfo(made.Format);
        object->FirstMip = firstMip;
        object->MipCount = mips;
        object->FirstSlice = firstSlice;
        object->SliceCount = slices;
        return object;
    });
}

HRESULT Device11::CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                         ID3D11RenderTargetView** view) {
    TraceCall call("CreateRenderTargetView");
    call.Object(resource);
    if (call && desc != nullptr)
        call.Text(DescribeFormat(desc->Format) + " dim" + std::to_string(desc->ViewDimension));
    ViewedShape shape{};
    // ShapeOf must succeed before the bind flags are read. 3D textures are refused here even if
    // they were made with the render target flag.
    bool valid = ShapeOf(resource, &shape) &&
                 (ResourceOf(resource)->BindFlags() & D3D11_BIND_RENDER_TARGET) &&
                 shape.Dimension != ResourceDimension::Texture3D;
    D3D11_RENDER_TARGET_VIEW_DESC made{};
    // A plain 2D view draws into a single slice, so the count starts at 1 and not at the
    // resource's full number as for shader views.
    UINT mip = 0, firstSlice = 0, slices = 1;
    if (valid) {
        if (desc == nullptr) {
            made.Format = static_cast<DXGI_FORMAT>(shape.Format);
            made.ViewDimension = shape.Samples > 1  ? D3D11_RTV_DIMENSION_TEXTURE2DMS
                                 : shape.Slices > 1 ? D3D11_RTV_DIMENSION_TEXTURE2DARRAY
                                                    : D3D11_RTV_DIMENSION_TEXTURE2D;
            // Mip 0 and all slices. The default view of a six-slice texture can therefore be drawn
            // to as a whole.
            made.Texture2DArray = {0, 0, shape.Slices};
            slices = shape.Slices;
            valid = !Typeless(made.Format);
        } else {
            made = *desc;
            valid = !Typeless(made.Format) && ViewFormatFits(made.Format, shape.Format);
            switch (made.ViewDimension) {
            case D3D11_RTV_DIMENSION_TEXTURE2D:
                mip = made.Texture2D.MipSlice;
                valid = valid && shape.Samples == 1;
                break;
            case D3D11_RTV_DIMENSION_TEXTURE2DARRAY:
                mip = made.Texture2DArray.MipSlice;
                firstSlice = made.Texture2DArray.FirstArraySlice;
                slices = made.Texture2DArray.ArraySize;
                break;
            case D3D11_RTV_DIMENSION_TEXTURE2DMS:
                valid = valid && shape.Samples > 1;
                break;
            default:
                valid = false;
                break;
            }
            // A render target sees one mip, given as an index: with ten mips, 9 is the last that
            // passes.
            valid = valid && mip < shape.Mips && slices >= 1 && firstSlice + slices <= shape.Slices;
        }
    }
    return CreateChecked(call, "CreateRenderTargetView", valid, view, [&]() -> RenderTargetView11* {
        auto* object = new RenderTargetView11(ObjectType::RenderTargetView11, this, resource, made);
        object->Format = DxgiFormatInfo(made.Format);
        object->FirstMip = mip;
        object->FirstSlice = firstSlice;
        object->SliceCount = slices;
        return object;
    });
}

HRESULT Device11::CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                         ID3D11DepthStencilView** view) {
    TraceCall call("CreateDepthStencilView");
    call.Object(resource);
    if (call && desc != nullptr)
        call.Text(DescribeFormat(desc->Format) + " dim" + std::to_string(desc->ViewDimension));
    ViewedShape shape{};
    bool valid = ShapeOf(resource, &shape) && (ResourceOf(resource)->BindFlags() & D3D11_BIND_DEPTH_STENCIL);
    D3D11_DEPTH_STENCIL_VIEW_DESC made{};
    UINT mip = 0;
    if (valid) {
        if (desc == nullptr) {
            made.Format = static_cast<DXGI_FORMAT>(shape.Format);
            made.ViewDimension =
                shape.Samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
        } else {
            made = *desc;
            // Only the 2D form has a mip field; for the multisampled form the union must not be
            // read, and mip 0 is the only one.
            mip = made.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D ? made.Texture2D.MipSlice : 0;
            // The dimension has to agree with the sample count, and array forms of a depth view
            // are refused.
            valid = (made.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2D && shape.Samples == 1) ||
                    (made.ViewDimension == D3D11_DSV_DIMENSION_TEXTURE2DMS && shape.Samples > 1);
        }
        const FormatInfo* info = DxgiFormatInfo(made.Format);
        // Checked for both paths. The view's format must itself be a depth format of the same
        // texel size, such as D24_UNORM_S8_UINT over R24G8_TYPELESS, four bytes each.
        valid = valid && info != nullptr && info->Depth && ViewFormatFits(made.Format, shape.Format) &&
                mip < shape.Mips;
    }
    return CreateChecked(call, "CreateDepthStencilView", valid, view, [&]() -> DepthStencilView11* {
        auto* object = new DepthStencilView11(ObjectType::DepthStencilView11, this, resource, made);
        object->Format = DxgiFormatInfo(made.Format);
        object->FirstMip = mip;
        return object;
    });
}

HRESULT Device11::CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, UINT count,
                                    const void* bytecode, SIZE_T bytecodeLength, ID3D11InputLayout** layout) {
    TraceCall call("CreateInputLayout");
    call.Int(count).Data(bytecode).Int(static_cast<std::int64_t>(bytecodeLength));
    InputLayoutDesc made;
    // An empty layout is allowed and needs no element array, which suits a shader without vertex
    // input. The bytecode is required even then.
    bool valid =
        count <= 32 && (count == 0 || elements != nullptr) && bytecode != nullptr && bytecodeLength > 0;
    // The next free byte of each vertex buffer slot, counted separately because elements of
    // different slots may come in any order.
    UINT nextOffset[VertexBufferSlots] = {};
    for (UINT i = 0; valid && i < count; ++i) {
        const D3D11_INPUT_ELEMENT_DESC& e = elements[i];
        const FormatInfo* info = DxgiFormatInfo(e.Format);
        valid = e.SemanticName != nullptr && info != nullptr && e.InputSlot < VertexBufferSlots;
        // Leaves before info is dereferenced. Elements gathered so far are dropped with made, as
        // an invalid call creates nothing.
        if (!valid) break;
        const UINT offset = e.AlignedByteOffset == D3D11_APPEND_ALIGNED_ELEMENT ? nextOffset[e.InputSlot]
                                                                                : e.AlignedByteOffset;
        // An explicit offset moves the running one too. In one slot, an appended 12-byte R32G32B32
        // position lands at 0 and an appended 4-byte colour at 12, leaving 16 for the next.
        nextOffset[e.InputSlot] = offset + info->BlockBytes;
        made.Elements.push_back({e.SemanticName, e.SemanticIndex, e.Format, e.InputSlot, offset,
                                 e.InputSlotClass, e.InstanceDataStepRate});
    }
    if (valid) {
        const auto* bytes = static_cast<const std::uint8_t*>(bytecode);
        // The whole bytecode is copied, so the caller may free its buffer once the call returns.
        made.Signature.assign(bytes, bytes + bytecodeLength);
    }
    return CreateChecked(call, "CreateInputLayout", valid, layout, [&]() -> InputLayout11* {
        auto* object = new InputLayout11(ObjectType::InputLayout11, this, made);
        // Layouts have no storage of their own to fail; the executor, if there is one, is simply
        // told of the new object.
        if (Executor* executor = ActiveExecutor()) executor->ObjectCreated(*object);
        return object;
    });
}

namespace {

// Only our own shader code is taken: a descriptor of this interface and stage. Other bytes (a game's
// own compiled shader) are refused as invalid.
template <class Object, class Interface>
HRESULT CreateShader(Device11* device, const char* method, ObjectType type, ShaderStage stage,
                     const void* bytecode, SIZE_T length, Interface** shader) {
    TraceCall call(method);
    call.Data(bytecode).Int(static_cast<std::int64_t>(length));
    ShaderCode code;
    const std::optional<ShaderDescriptor> descriptor = ReadShaderDescriptor(bytecode, length);
    const bool valid = descriptor && descriptor->Api == 11 && descriptor->Stage == stage;
    if (valid) {
        const auto* bytes = static_cast<const std::uint8_t*>(bytecode);
        code.Bytes.assign(bytes, bytes + length);
    }
    return CreateChecked(call, method, valid, shader, [&]() -> Object* {
        auto* object = new Object(type, device, code);
        if (Executor* executor = ActiveExecutor()) executor->ObjectCreated(*object);
        return object;
    });
}

// Shared by the four state methods, which judge the description and build its short form
// themselves beforehand. The null test is repeated here because the lambda dereferences desc. Each
// successful call makes a new object, even for a description seen before.
template <class Object, class Interface, class Desc>
HRESULT CreateState(Device11* device, const char* method, ObjectType type, const Desc* desc, bool valid,
                    const std::string& shortForm, Interface** state) {
    TraceCall call(method);
    if (call && desc != nullptr) call.Text(shortForm);
    return CreateChecked(call, method, desc != nullptr && valid, state, [&]() -> Object* {
        auto* object = new Object(type, device, *desc);
        if (Executor* executor = ActiveExecutor()) executor->ObjectCreated(*object);
        return object;
    });
}

} // namespace

// Class linkage has no name and no effect, here and in the other two shader methods.
HRESULT Device11::CreateVertexShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                                     ID3D11VertexShader** shader) {
    return CreateShader<VertexShader11>(this, "CreateVertexShader", ObjectType::VertexShader11,
                                        ShaderStage::Vertex, bytecode, length, shader);
}

HRESULT Device11::CreateGeometryShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                                       ID3D11GeometryShader** shader) {
    return CreateShader<GeometryShader11>(this, "CreateGeometryShader", ObjectType::GeometryShader11,
                                          ShaderStage::Geometry, bytecode, length, shader);
}

HRESULT Device11::CreatePixelShader(const void* bytecode, SIZE_T length, ID3D11ClassLinkage*,
                                    ID3D11PixelShader** shader) {
    return CreateShader<PixelShader11>(this, "CreatePixelShader", ObjectType::PixelShader11,
                                       ShaderStage::Pixel, bytecode, length, shader);
}

HRESULT Device11::CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) {
    return CreateState<BlendState11>(this, "CreateBlendState", ObjectType::BlendState11, desc,
                                     desc != nullptr && BlendValid(*desc), desc ? DescribeBlend(*desc) : "",
                                     state);
}

HRESULT Device11::CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc,
                                          ID3D11DepthStencilState** state) {
    // Built before CreateState is entered, whether or not the call is traced, so a null desc must
    // be handled here as well.
    const std::string shortForm =
        desc
            ? "depth" + std::to_string(desc->DepthEnable) + " write" + std::to_string(desc->DepthWriteMask) +
                  " func" + std::to_string(desc->DepthFunc) + " stencil" + std::to_string(desc->StencilEnable)
            : "";
    return CreateState<DepthStencilState11>(this, "CreateDepthStencilState", ObjectType::DepthStencilState11,
                                            desc, desc != nullptr && DepthStencilValid(*desc), shortForm,
                                            state);
}

HRESULT Device11::CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) {
    const std::string shortForm =
        desc
            ? "fill" + std::to_string(desc->FillMode) + " cull" + std::to_string(desc->CullMode) +
                  " scissor" + std::to_string(desc->ScissorEnable) + " bias" + std::to_string(desc->DepthBias)
            : "";
    return CreateState<RasterizerState11>(this, "CreateRasterizerState", ObjectType::RasterizerState11, desc,
                                          desc != nullptr && RasterizerValid(*desc), shortForm, state);
}

HRESULT Device11::CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) {
    return CreateState<SamplerState11>(this, "CreateSamplerState", ObjectType::SamplerState11, desc,
                                       desc != nullptr && SamplerValid(*desc),
                                       desc ? DescribeSampler(*desc) : "", state);
}

HRESULT Device11::CheckFormatSupport(DXGI_FORMAT format, UINT* support) {
    TraceCall call("CheckFormatSupport");
    call.Text(DescribeFormat(format));
    HRESULT result = InjectedResult(D3D11DeviceName, "CheckFormatSupport", false);
    if (FAILED(result)) {
        call.Returns(result);
        return result;
    }
    if (support == nullptr) {
        call.Returns(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *support = FormatSupport(format);
    // A format without support fails with E_FAIL, yet the caller's value has already been set to
    // 0, so both ways of testing agree.
    if (*support == 0) result = E_FAIL;
    call.Returns(result);
    return result;
}

HRESULT Device11::CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT sampleCount, UINT* levels) {
    TraceCall call("CheckMultisampleQualityLevels");
    call.Text(DescribeFormat(format)).Int(sampleCount);
    HRESULT result = InjectedResult(D3D11DeviceName, "CheckMultisampleQualityLevels", false);
    if (FAILED(result)) {
        call.Returns(result);
        return result;
    }
    // Direct3D 11 allows at most 32 samples. Zero samples or a missing out pointer is refused
    // before anything is written.
    if (levels == nullptr || sampleCount == 0 || sampleCount > 32) {
        call.Returns(E_INVALIDARG);
        return E_INVALIDARG;
    }
    *levels = 0;
    // One sample is plain rendering and needs no table entry: any format with some support has
    // exactly one quality level.
    if (sampleCount == 1) {
        *levels = FormatSupport(format) != 0 ? 1 : 0;
    } else {
        const auto& quality = CurrentProfile().SampleQuality;
        const auto found = quality.find({format, sampleCount});
        // A pair that is not in the table is no error: the call succeeds with 0 levels, which
        // tells the caller that this sample count can't be used.
        if (found != quality.end()) *levels = found->second;
    }
    call.Returns(result);
    return result;
}

} // namespace Win32::D3D

namespace Win32 {

HRESULT D3D11CreateDevice(IDXGIAdapter* adapter, D3D_DRIVER_TYPE driverType, HMODULE, UINT flags,
                          const D3D_FEATURE_LEVEL* levels, UINT levelCount, UINT sdkVersion,
                          ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                          ID3D11DeviceContext** context) {
    using namespace D3D;
    TraceCall call("D3D11CreateDevice");
    call.Object(adapter).Int(driverType).Hex(flags);
    if (call && levels != nullptr) {
        std::string list;
        // The list reads like "[0xb000 0xa100]" for levels 11_0 and 10_1, and is built only when
        // the call is traced.
        for (UINT i = 0; i < levelCount; ++i) list += (i ? " " : "") + Hex(levels[i]);
        call.Text("[" + list + "]");
    }
    call.Int(sdkVersion);
    const HRESULT injected = InjectedResult("d3d11.dll", "D3D11CreateDevice", true);
    // Both out pointers are cleared before the first return, as in CreateChecked, so no failure
    // leaves an old pointer behind.
    if (device != nullptr) *device = nullptr;
    if (context != nullptr) *context = nullptr;
    if (FAILED(injected)) {
        call.Returns(injected);
        return injected;
    }
    const bool adapterGiven = adapter != nullptr;
    // An adapter and the UNKNOWN driver type go together: an adapter with HARDWARE is refused, and
    // so is UNKNOWN without an adapter. An adapter must also be one of the front's own objects,
    // and without an active executor no device can be made.
    if (sdkVersion != D3D11_SDK_VERSION || adapterGiven != (driverType == D3D_DRIVER_TYPE_UNKNOWN) ||
        (adapterGiven && FrontAs<FrontObject>(adapter) == nullptr) ||
        (levels == nullptr && levelCount != 0) || ActiveExecutor() == nullptr) {
        call.Returns(E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Highest first, because the search below stops at the first level that fits. The count set
    // beneath must match the length of this array.
    static const D3D_FEATURE_LEVEL Defaults[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_1,
                                                 D3D_FEATURE_LEVEL_10_0, D3D_FEATURE_LEVEL_9_3,
                                                 D3D_FEATURE_LEVEL_9_2,  D3D_FEATURE_LEVEL_9_1};
    if (levels == nullptr) {
        levels = Defaults;
        levelCount = 6;
    }
    D3D_FEATURE_LEVEL chosen{};
    bool found = false;
    for (UINT i = 0; i < levelCount && !found; ++i) {
        // Level values grow with the level (0xa000 for 10_0, 0xb000 for 11_0), so they compare as
        // numbers. The caller's order decides: asking for 10_0 before 11_0 yields 10_0 even when
        // the profile offers 11_0.
        if (levels[i] <= CurrentProfile().FeatureLevel) {
            chosen = levels[i];
            found = true;
        }
    }
    // Also the outcome for a list that is given but has a count of zero, since nothing in it can
    // be chosen.
    if (!found) {
        call.Returns(DXGI_ERROR_UNSUPPORTED);
        return DXGI_ERROR_UNSUPPORTED;
    }
    // Written before the test for missing out pointers, so a caller can learn the level without
    // creating a device.
    if (obtainedLevel != nullptr) *obtainedLevel = chosen;
    if (device == nullptr && context == nullptr) {
        call.Returns(S_FALSE);
        return S_FALSE;
    }
    auto* made = new Device11(chosen, adapter);
    // The executor hears of the device before the context is built on it.
    if (Executor* executor = ActiveExecutor()) executor->ObjectCreated(*made);
    auto* immediate = new Context11(made);
    // The public reference of the new context goes to the caller or, if it wasn't asked for, is
    // given up at once. The device is treated the same way below.
    if (context != nullptr)
        *context = immediate;
    else
        immediate->ReleasePublic();
    // Traced before the device's public reference may be given up, while the pointer is still sure
    // to be good.
    call.Returns(injected, made);
    if (device != nullptr)
        *device = made;
    else
        made->ReleasePublic();
    return injected;
}

} // namespace Win32
