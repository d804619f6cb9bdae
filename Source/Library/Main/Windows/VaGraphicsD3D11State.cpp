// The Direct3D 11 state cache: the setters of device state, the state objects
// built for the wanted values (kept in caches keyed by the few fields that vary
// in practice), the binding setters that only call the device when a value
// changes, and the blend table.
#include "Windows/VaGraphicsD3D11State.h"
#include "Windows/VaGraphicsD3D11Shaders.h"

#include "VaLog.h"
#include "VaPendingServices.h"
#include "graphics/platform/GraphicsBackEndBodies.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

namespace VaVor {

using namespace Win32;

// Keeps one shared record of the wanted and the bound Direct3D 11 state, so that the device is
// called only for real changes or a forced reapply. Blend, depth-stencil, rasterizer and sampler
// setters compare with the record, flush drawing already batched, store the value and raise a
// dirty flag; the apply functions later turn dirty descriptions into state objects, reusing cached
// ones where a small key describes them fully. Targets, viewport, shaders, buffers and textures
// are passed to the device by their setters directly. State objects have to be released before the
// record is cleared, because it holds their only pointers here.
D3D11StateCache D3D11Cache;

namespace {

// Sample mask given with each blend state: all bits are set, so no sample is masked out.
constexpr UINT AllSamples = 0xFFFFFFFFu;

// ---- The blend table ----

constexpr D3D11_BLEND Zero = D3D11_BLEND_ZERO, One = D3D11_BLEND_ONE, SrcColor = D3D11_BLEND_SRC_COLOR,
                      InvSrcColor = D3D11_BLEND_INV_SRC_COLOR, SrcAlpha = D3D11_BLEND_SRC_ALPHA,
                      InvSrcAlpha = D3D11_BLEND_INV_SRC_ALPHA, DestColor = D3D11_BLEND_DEST_COLOR,
                      InvDestColor = D3D11_BLEND_INV_DEST_COLOR, InvDestAlpha = D3D11_BLEND_INV_DEST_ALPHA;
constexpr D3D11_BLEND_OP Add = D3D11_BLEND_OP_ADD, RevSub = D3D11_BLEND_OP_REV_SUBTRACT;

// Builds a table row at compile time. The write mask is fixed to all channels here, so rows differ
// only in the enable flag, factors, operations, kind and discard value.
constexpr D3D11BlendTableRow Row(int kind, BOOL enable, D3D11_BLEND source, D3D11_BLEND dest,
                                 D3D11_BLEND_OP op, D3D11_BLEND sourceAlpha, D3D11_BLEND destAlpha,
                                 D3D11_BLEND_OP opAlpha, int discard) {
    return {kind,
            {enable, source, dest, op, sourceAlpha, destAlpha, opAlpha, D3D11_COLOR_WRITE_ENABLE_ALL},
            discard};
}

// The factor and operation values of the user blend (blend mode 32).
constexpr D3D11_BLEND UserFactor[11] = {D3D11_BLEND_ZERO,         D3D11_BLEND_ONE,
                                        D3D11_BLEND_SRC_COLOR,    D3D11_BLEND_INV_SRC_COLOR,
                                        D3D11_BLEND_SRC_ALPHA,    D3D11_BLEND_INV_SRC_ALPHA,
                                        D3D11_BLEND_DEST_COLOR,   D3D11_BLEND_INV_DEST_COLOR,
                                        D3D11_BLEND_DEST_ALPHA,   D3D11_BLEND_INV_DEST_ALPHA,
                                        D3D11_BLEND_SRC_ALPHA_SAT};
// Indexed by user values 3 and 6, while the factor table above is indexed by values 1, 2, 4 and 5.
// The lengths 5 and 11 are the limits tested in D3D11UserBlendInRange, so the tables and that test
// have to change together.
constexpr D3D11_BLEND_OP UserOperation[5] = {D3D11_BLEND_OP_ADD, D3D11_BLEND_OP_SUBTRACT,
                                             D3D11_BLEND_OP_REV_SUBTRACT, D3D11_BLEND_OP_MIN,
                                             D3D11_BLEND_OP_MAX};

D3D11_BLEND_DESC BlendDescOf(const D3D11_RENDER_TARGET_BLEND_DESC& target) {
    D3D11_BLEND_DESC desc{};
    desc.AlphaToCoverageEnable = FALSE;
    desc.IndependentBlendEnable = FALSE;
    // With IndependentBlendEnable off, Direct3D 11 uses the first entry for all targets; filling
    // the other seven alike keeps the description uniform.
    for (D3D11_RENDER_TARGET_BLEND_DESC& each : desc.RenderTarget) each = target;
    return desc;
}

// ---- Keys of the object caches: -1 for a description outside the plain form ----

int DepthStencilKey(const D3D11_DEPTH_STENCIL_DESC& d) {
    // A face counts as plain when its stencil test always passes and every outcome keeps the
    // stored stencil value.
    const auto plainFace = [](const D3D11_DEPTH_STENCILOP_DESC& f) {
        return f.StencilFailOp == D3D11_STENCIL_OP_KEEP && f.StencilDepthFailOp == D3D11_STENCIL_OP_KEEP &&
               f.StencilPassOp == D3D11_STENCIL_OP_KEEP && f.StencilFunc == D3D11_COMPARISON_ALWAYS;
    };
    // Each field that the key leaves out must have its one expected value here. Otherwise two
    // different descriptions would share a key, and the second would get the object built for the
    // first. DepthEnable is range-checked because BOOL is an int: a value of 2 would push the key
    // past its range.
    if (d.StencilEnable || d.StencilReadMask != 0xFF || d.StencilWriteMask != 0xFF ||
        !plainFace(d.FrontFace) || !plainFace(d.BackFace) || d.DepthEnable < 0 || d.DepthEnable > 1 ||
        d.DepthFunc < 1 || d.DepthFunc > 8)
        return -1;
    // The step of 9 leaves room for the comparison values 1 to 8, and 18 covers both write masks.
    // Depth on, writes on and LESS_EQUAL (4) give 18 + 9 + 4 = 31. The largest key is 35, so the
    // cache array needs at least 36 entries.
    return d.DepthEnable * 18 + (d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0) +
           static_cast<int>(d.DepthFunc);
}

// Packs cull mode, fill mode and the two flags into one number. Any depth bias, scissor, line
// antialiasing or counter-clockwise front face gives -1, and ApplyRasterizerState then builds an
// object outside the cache.
int RasterizerKey(const D3D11_RASTERIZER_DESC& d) {
    // BOOL can hold any int, and a value other than 0 or 1 would spill into the neighbouring bits
    // of the key.
    const auto flag = [](BOOL value) { return value == 0 || value == 1; };
    if (d.FrontCounterClockwise || d.DepthBias != 0 || d.DepthBiasClamp != 0.0f ||
        d.SlopeScaledDepthBias != 0.0f || d.ScissorEnable || d.AntialiasedLineEnable || d.CullMode < 1 ||
        d.CullMode > 3 || d.FillMode < 2 || d.FillMode > 3 || !flag(d.DepthClipEnable) ||
        !flag(d.MultisampleEnable))
        return -1;
    // Flags take bits 0 and 1, the fill mode bits 2 and 3, the cull mode the bits from 4 up. Back
    // culling (3), solid fill (3), depth clipping on and multisampling off give 48 + 12 + 2 + 0 =
    // 62; the largest key is 63.
    return static_cast<int>(d.CullMode) * 16 + static_cast<int>(d.FillMode) * 4 + d.DepthClipEnable * 2 +
           d.MultisampleEnable;
}

// Fills the map from a D3D11_FILTER value to a dense index from 0 to 17, once until Forget clears
// the flag. It has to run before SamplerKey: in a zeroed map every filter would read as index 0
// and share its keys.
void FillFilterIndex() {
    if (D3D11Cache.FilterIndexFilled) return;
    static constexpr D3D11_FILTER Keyed[18] = {D3D11_FILTER_MIN_MAG_MIP_POINT,
                                               D3D11_FILTER_MIN_MAG_POINT_MIP_LINEAR,
                                               D3D11_FILTER_MIN_POINT_MAG_LINEAR_MIP_POINT,
                                               D3D11_FILTER_MIN_POINT_MAG_MIP_LINEAR,
                                               D3D11_FILTER_MIN_LINEAR_MAG_MIP_POINT,
                                               D3D11_FILTER_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
                                               D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT,
                                               D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                               D3D11_FILTER_ANISOTROPIC,
                                               D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT,
                                               D3D11_FILTER_COMPARISON_MIN_MAG_POINT_MIP_LINEAR,
                                               D3D11_FILTER_COMPARISON_MIN_POINT_MAG_LINEAR_MIP_POINT,
                                               D3D11_FILTER_COMPARISON_MIN_POINT_MAG_MIP_LINEAR,
                                               D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_MIP_POINT,
                                               D3D11_FILTER_COMPARISON_MIN_LINEAR_MAG_POINT_MIP_LINEAR,
                                               D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT,
                                               D3D11_FILTER_COMPARISON_MIN_MAG_MIP_LINEAR,
                                               D3D11_FILTER_COMPARISON_ANISOTROPIC};
    // Filters outside the list keep -1, which SamplerKey takes as having no key.
    std::fill(std::begin(D3D11Cache.FilterIndex), std::end(D3D11Cache.FilterIndex), -1);
    // The position in the list becomes part of the sampler key, so reordering the list changes the
    // keys of objects already cached.
    for (int i = 0; i < 18; ++i) D3D11Cache.FilterIndex[Keyed[i]] = i;
    D3D11Cache.FilterIndexFilled = 1;
}

// Packs filter, three address modes and anisotropy into a mixed-radix number. Everything else must
// have its default value: no LOD bias, an ALWAYS comparison, a zero border colour and the full LOD
// range. Otherwise the result is -1 and the sampler gets an object of its own.
int SamplerKey(const D3D11_SAMPLER_DESC& d) {
    const auto address = [](D3D11_TEXTURE_ADDRESS_MODE mode) { return mode >= 1 && mode <= 5; };
    // The bound on Filter is tested first because the next operand uses it as an array index.
    if (d.Filter >= 255 || D3D11Cache.FilterIndex[d.Filter] < 0 || !address(d.AddressU) ||
        !address(d.AddressV) || !address(d.AddressW) || d.MipLODBias != 0.0f ||
        d.ComparisonFunc != D3D11_COMPARISON_ALWAYS || d.BorderColor[0] != 0.0f || d.BorderColor[1] != 0.0f ||
        d.BorderColor[2] != 0.0f || d.BorderColor[3] != 0.0f || d.MinLOD != -FLT_MAX || d.MaxLOD != FLT_MAX)
        return -1;
    int anisotropy;
    // Only anisotropy 1, 2 and 16 have a digit in the key. SetMaxAnisotropy accepts the values
    // between them too, and those samplers are built outside the cache.
    switch (d.MaxAnisotropy) {
    case 1:
        anisotropy = 0;
        break;
    case 2:
        anisotropy = 1;
        break;
    case 16:
        anisotropy = 2;
        break;
    default:
        return -1;
    }
    // Address modes run from 1 to 5, so base 6 keeps them apart. Trilinear filtering (index 7),
    // WRAP (1) on all axes and anisotropy 1 give 7*6+1 = 43, 43*6+1 = 259, 259*6+1 = 1555 and
    // 1555*3+0 = 4665. The largest key is 11663.
    return (((D3D11Cache.FilterIndex[d.Filter] * 6 + static_cast<int>(d.AddressU)) * 6 +
             static_cast<int>(d.AddressV)) *
                6 +
            static_cast<int>(d.AddressW)) *
               3 +
           anisotropy;
}

// Releases the current state object when it is an own one (a cached one stays in its cache) and
// forgets it.
template <class T> void DropOwn(T*& current, std::int32_t& own) {
    // The flag decides ownership: releasing a cached object here would leave its cache slot
    // pointing at an object whose reference was already given up.
    if (own) D3D11Release(current);
    current = nullptr;
    own = 0;
}

// ---- Sampler fields ----

void MarkSampler(int i) {
    // The flag per sampler selects the work in ApplySamplerStates, and AnySamplerDirty lets that
    // function return early. Both have to be raised together, or the change is not applied.
    D3D11Cache.SamplerDirty[i] = 1;
    D3D11Cache.AnySamplerDirty = 1;
    D3D11Cache.StateChanged = 1;
}

// Changes a field of one sampler (0-15) or of all (negative): differs tells whether a sampler's
// description needs the change and apply makes it. -1 without a device or for an index above 15,
// 0 when nothing needed the change, 1 when something changed.
template <class Differs, class Apply>
int ChangeSamplers(int sampler, bool flushWhenForced, Differs differs, Apply apply) {
    if (!D3D11HasDevice() || sampler > 15) return -1;
    // A negative index widens the range to all 16 samplers; otherwise first and last are the same
    // sampler.
    const int first = sampler < 0 ? 0 : sampler;
    const int last = sampler < 0 ? 15 : sampler;
    bool any = false;
    // This pass only looks. The batch has to be flushed before the first description changes, and
    // flushing is wasted when no sampler differs.
    for (int i = first; i <= last; ++i) any = any || differs(D3D11Cache.Samplers[i]);
    if (!any && !D3D11ReapplyForced()) return 0;
    // Batched drawing was issued under the old state, so it must go out before the descriptions
    // change. During a forced reapply the caller decides; SetSamplingMode passes false and so does
    // not flush then.
    if (!D3D11ReapplyForced() || flushWhenForced) Graphics_D3D11_StateCache_FlushBatch();
    for (int i = first; i <= last; ++i) {
        // Samplers that already match are left clean, so their objects are not looked up or set
        // again. A forced reapply marks the whole range.
        if (!D3D11ReapplyForced() && !differs(D3D11Cache.Samplers[i])) continue;
        apply(D3D11Cache.Samplers[i]);
        MarkSampler(i);
    }
    return 1;
}

// The member pointer selects which of AddressU, AddressV and AddressW is compared and written, so
// the three axis setters share this body. The result 1 for a change is folded into 0, leaving only
// 0 and -1 for callers.
int SetAddress(D3D11_TEXTURE_ADDRESS_MODE D3D11_SAMPLER_DESC::*field, D3D11_TEXTURE_ADDRESS_MODE mode,
               int sampler) {
    const int result = ChangeSamplers(
        sampler, true, [&](const D3D11_SAMPLER_DESC& d) { return d.*field != mode; },
        [&](D3D11_SAMPLER_DESC& d) { d.*field = mode; });
    return result < 0 ? -1 : 0;
}

// The common rule of a setter that dirties a state object: compare, flush, store, mark.
template <class T> int SetField(T& field, T value, std::int32_t& dirty) {
    // T is deduced from both the field and the value, so the caller must pass exactly the field's
    // type. The device is asked first: without one, even an unchanged value returns -1.
    if (!D3D11HasDevice()) return -1;
    if (!D3D11ReapplyForced() && field == value) return 0;
    // The flush comes before the store, so that drawing already batched does not pick up the new
    // value.
    Graphics_D3D11_StateCache_FlushBatch();
    field = value;
    dirty = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

// Mode 1 culls back faces and 2 front faces; any other number turns culling off instead of
// failing.
D3D11_CULL_MODE CullOf(int mode) {
    return mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
}

// Whether a range of binding slots already holds the given objects.
template <class T> bool SameRange(T* const* cached, T* const* given, int count) {
    // A null array stands for a range of null objects, so unbinding slots that are already empty
    // counts as no change.
    for (int i = 0; i < count; ++i)
        if (cached[i] != (given != nullptr ? given[i] : nullptr)) return false;
    return true;
}

} // namespace

// Indexed by the blend mode, 0 to 32. ApplyBlendState builds cached objects from rows 0 to 31
// only; for row 32 it uses the caller's seven values, while the kind is still read from here.
// Inserting a row would renumber the modes after it and break the special case of 32.
const D3D11BlendTableRow D3D11BlendTable[33] = {
    Row(0, FALSE, One, Zero, Add, One, Zero, Add, 1),
    Row(0, TRUE, SrcAlpha, InvSrcAlpha, Add, SrcAlpha, InvSrcAlpha, Add, 1),
    Row(0, TRUE, SrcAlpha, One, Add, SrcAlpha, One, Add, 1),
    Row(0, TRUE, InvDestColor, Zero, Add, InvDestAlpha, Zero, Add, 1),
    Row(0, TRUE, Zero, SrcColor, Add, Zero, SrcAlpha, Add, 0),
    Row(0, TRUE, SrcAlpha, One, Add, SrcAlpha, One, Add, 1),
    Row(0, FALSE, One, Zero, Add, One, Zero, Add, 1),
    Row(0, FALSE, One, Zero, Add, One, Zero, Add, 1),
    Row(0, TRUE, Zero, One, Add, Zero, One, Add, 0),
    Row(0, TRUE, InvDestColor, Zero, Add, InvDestAlpha, Zero, Add, 0),
    Row(2, TRUE, SrcAlpha, InvSrcAlpha, Add, SrcAlpha, InvSrcAlpha, Add, 1),
    Row(1, TRUE, Zero, SrcColor, Add, Zero, SrcAlpha, Add, 1),
    Row(3, TRUE, SrcAlpha, InvSrcAlpha, Add, SrcAlpha, InvSrcAlpha, Add, 1),
    Row(3, TRUE, SrcAlpha, One, Add, SrcAlpha, One, Add, 1),
    Row(0, TRUE, One, Zero, Add, One, Zero, Add, 0),
    Row(0, TRUE, One, InvSrcAlpha, Add, One, InvSrcAlpha, Add, 0),
    Row(0, TRUE, SrcAlpha, One, RevSub, SrcAlpha, One, RevSub, 1),
    Row(4, TRUE, One, InvSrcAlpha, Add, One, InvSrcAlpha, Add, 1),
    Row(4, TRUE, One, One, Add, One, One, Add, 1),
    Row(4, TRUE, One, One, RevSub, One, One, RevSub, 1),
    Row(5, TRUE, One, InvSrcAlpha, Add, One, InvSrcAlpha, Add, 1),
    Row(6, TRUE, One, InvSrcAlpha, Add, One, InvSrcAlpha, Add, 1),
    Row(6, TRUE, One, One, Add, One, One, Add, 1),
    Row(0, TRUE, Zero, Zero, Add, Zero, Zero, Add, 0),
    Row(0, TRUE, One, InvSrcAlpha, Add, One, InvSrcAlpha, Add, 0),
    Row(0, TRUE, One, One, Add, Zero, One, Add, 0),
    Row(0, TRUE, DestColor, InvSrcAlpha, Add, Zero, One, Add, 0),
    Row(0, TRUE, Zero, InvSrcColor, Add, Zero, InvSrcAlpha, Add, 0),
    Row(0, TRUE, SrcAlpha, InvSrcAlpha, Add, One, InvSrcAlpha, Add, 0),
    Row(0, TRUE, SrcAlpha, One, Add, One, One, Add, 0),
    Row(0, TRUE, DestColor, InvSrcAlpha, Add, InvSrcAlpha, InvSrcAlpha, Add, 0),
    Row(0, TRUE, One, InvSrcColor, Add, InvSrcColor, InvSrcColor, Add, 0),
    Row(0, TRUE, SrcAlpha, InvSrcAlpha, Add, SrcAlpha, InvSrcAlpha, Add, 0),
};

// Checks the values that ApplyBlendState uses as table indexes: factors must be 0 to 10 and
// operations 0 to 4. Value 0 is the enable flag and is not checked. The array must hold at least
// seven values.
bool D3D11UserBlendInRange(const int* userBlend) {
    for (int i : {1, 2, 4, 5})
        if (userBlend[i] < 0 || userBlend[i] > 10) return false;
    for (int i : {3, 6})
        if (userBlend[i] < 0 || userBlend[i] > 4) return false;
    return true;
}

// A row outside the table, such as the custom mode -1, has kind 0.
int Graphics_D3D11_BlendRowKind(int row) {
    return row >= 0 && row <= 32 ? D3D11BlendTable[row].Kind : 0;
}

// Sends out what was batched under the current state. Setters call it before they store a new
// value; calling it after the store would let older drawing use the newer state.
void Graphics_D3D11_StateCache_FlushBatch() {
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
}

// ---- Device-state setters ----

int Graphics_D3D11_StateCache_SetBlendMode(int row, const int* userBlend, int keepDestAlpha) {
    static const int NoUserBlend[7] = {};
    if (!D3D11HasDevice() || row < -1 || row > 32) return -1;
    // A missing array becomes seven zeros, so the comparison and copy below need no null case.
    // Zeros also pass the range check and leave blending disabled for row 32.
    if (userBlend == nullptr) userBlend = NoUserBlend;
    // Only row 32 reads the user values; values outside the translation tables are refused.
    if (row == 32 && !D3D11UserBlendInRange(userBlend)) return -1;
    // Reduced to 0 or 1 because it is later added to the index into BlendCache.
    keepDestAlpha = keepDestAlpha != 0 ? 1 : 0;
    // The user values are compared for every row, so a change in them marks the blend dirty even
    // where only the table is used; the object then comes from the cache. The contents of
    // CustomBlend are not part of this comparison.
    if (!D3D11ReapplyForced() && D3D11Cache.BlendRow == row &&
        D3D11Cache.BlendKeepDestAlpha == keepDestAlpha &&
        std::equal(userBlend, userBlend + 7, D3D11Cache.BlendUser))
        return 0;
    Graphics_D3D11_StateCache_FlushBatch();
    D3D11Cache.BlendRow = row;
    std::copy(userBlend, userBlend + 7, D3D11Cache.BlendUser);
    D3D11Cache.BlendKeepDestAlpha = keepDestAlpha;
    D3D11Cache.BlendDirty = 1;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetCullMode(int mode) {
    return SetField(D3D11Cache.Rasterizer.CullMode, CullOf(mode), D3D11Cache.RasterizerDirty);
}

int Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_MODE mode) {
    return SetField(D3D11Cache.Rasterizer.FillMode, mode, D3D11Cache.RasterizerDirty);
}

int Graphics_D3D11_StateCache_SetDepthBias(int bias) {
    return SetField(D3D11Cache.Rasterizer.DepthBias, bias, D3D11Cache.RasterizerDirty);
}

int Graphics_D3D11_StateCache_SetDepthEnable(int flag) {
    // Normalised to TRUE or FALSE, since DepthStencilKey accepts only 0 and 1.
    return SetField(D3D11Cache.DepthStencil.DepthEnable, flag != 0 ? TRUE : FALSE,
                    D3D11Cache.DepthStencilDirty);
}

int Graphics_D3D11_StateCache_SetDepthWrite(int flag) {
    return SetField(D3D11Cache.DepthStencil.DepthWriteMask,
                    flag != 0 ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO,
                    D3D11Cache.DepthStencilDirty);
}

int Graphics_D3D11_StateCache_SetDepthFunc(D3D11_COMPARISON_FUNC func) {
    return SetField(D3D11Cache.DepthStencil.DepthFunc, func, D3D11Cache.DepthStencilDirty);
}

int Graphics_D3D11_StateCache_SetSampleFilter(D3D11_FILTER filter, int sampler) {
    const int result = ChangeSamplers(
        sampler, true, [&](const D3D11_SAMPLER_DESC& d) { return d.Filter != filter; },
        [&](D3D11_SAMPLER_DESC& d) { d.Filter = filter; });
    // A filter set directly no longer matches a sampling mode: the next draw preparation sets the
    // mode again.
    if (result > 0) D3D11Cache.SamplingMode = -1;
    return result < 0 ? -1 : 0;
}

// Sets the anisotropy limit of one sampler, or of all for a negative index, with a shortcut when
// all are known to share the value already.
int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int sampler) {
    if (!D3D11HasDevice() || sampler > 15) return -1;
    // Out-of-range values are clamped, not refused: 0 becomes 1 and 20 becomes 16.
    const UINT anisotropy = static_cast<UINT>(std::clamp(value, 1, 16));
    if (sampler < 0 && !D3D11ReapplyForced() && D3D11Cache.MaxAnisotropyAll == static_cast<int>(anisotropy))
        return 0;
    const int result = ChangeSamplers(
        sampler, true, [&](const D3D11_SAMPLER_DESC& d) { return d.MaxAnisotropy != anisotropy; },
        [&](D3D11_SAMPLER_DESC& d) { d.MaxAnisotropy = anisotropy; });
    // MaxAnisotropyAll holds a value only while all samplers are known to share it. Setting a
    // single sampler stores -1, which no clamped value can equal, so the next call for all
    // compares them one by one.
    D3D11Cache.MaxAnisotropyAll = sampler < 0 ? static_cast<int>(anisotropy) : -1;
    return result < 0 ? -1 : 0;
}

int Graphics_D3D11_StateCache_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler) {
    return SetAddress(&D3D11_SAMPLER_DESC::AddressU, mode, sampler);
}

int Graphics_D3D11_StateCache_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler) {
    return SetAddress(&D3D11_SAMPLER_DESC::AddressV, mode, sampler);
}

int Graphics_D3D11_StateCache_SetTextureAddressW(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler) {
    return SetAddress(&D3D11_SAMPLER_DESC::AddressW, mode, sampler);
}

// Sets the three axes together, so the batch is flushed once and each sampler is marked once.
int Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_MODE mode, int sampler) {
    const int result = ChangeSamplers(
        sampler, true,
        [&](const D3D11_SAMPLER_DESC& d) {
            return d.AddressU != mode || d.AddressV != mode || d.AddressW != mode;
        },
        [&](D3D11_SAMPLER_DESC& d) { d.AddressU = d.AddressV = d.AddressW = mode; });
    return result < 0 ? -1 : 0;
}

int Graphics_D3D11_StateCache_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_MODE u, D3D11_TEXTURE_ADDRESS_MODE v,
                                                   D3D11_TEXTURE_ADDRESS_MODE w, int sampler) {
    // A missing device or a sampler index above 15 already fails in the first call, so a refused
    // call changes no axis.
    if (Graphics_D3D11_StateCache_SetTextureAddressU(u, sampler) != 0 ||
        Graphics_D3D11_StateCache_SetTextureAddressV(v, sampler) != 0 ||
        Graphics_D3D11_StateCache_SetTextureAddressW(w, sampler) != 0)
        return -1;
    return 0;
}

// Chooses point (0), trilinear (1) or anisotropic (2) filtering for all samplers. SamplingMode
// remembers the choice so that a repeated call can return early; SetSampleFilter sets it to -1
// when it changes a filter.
int Graphics_D3D11_StateCache_SetSamplingMode(int mode) {
    NoteBackEndBody(BackEndBody::Graphics_D3D11_StateCache_SetSamplingMode);
    if (!D3D11HasDevice() || mode < 0 || mode > 2) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.SamplingMode == mode) return 0;
    static constexpr D3D11_FILTER Filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT,
                                                D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_FILTER_ANISOTROPIC};
    const D3D11_FILTER filter = Filters[mode];
    ChangeSamplers(
        -1, false, [&](const D3D11_SAMPLER_DESC& d) { return d.Filter != filter; },
        [&](D3D11_SAMPLER_DESC& d) { d.Filter = filter; });
    // Stored after the filters are written, so the remembered mode matches the descriptions.
    D3D11Cache.SamplingMode = mode;
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT* viewport) {
    if (!D3D11HasDevice() || viewport == nullptr) return -1;
    const D3D11_VIEWPORT& v = *viewport;
    if (!D3D11ReapplyForced() && D3D11Cache.Viewport.TopLeftX == v.TopLeftX &&
        D3D11Cache.Viewport.TopLeftY == v.TopLeftY && D3D11Cache.Viewport.Width == v.Width &&
        D3D11Cache.Viewport.Height == v.Height)
        return 0;
    // The viewport goes to the device in this call, so batched drawing has to leave first. A
    // forced reapply skips the flush.
    if (!D3D11ReapplyForced()) Graphics_D3D11_StateCache_FlushBatch();
    D3D11Cache.Viewport = v;
    D3D11Ctx_RSSetViewports(1, &D3D11Cache.Viewport);
    D3D11Cache.StateChanged = 1;
    return 0;
}

// Takes edges, not a size: left 10, top 20, right 650, bottom 500 gives a 640 by 480 viewport at
// (10, 20). The depth range is fixed at 0 to 1.
int Graphics_D3D11_StateCache_SetViewportRect(float left, float top, float right, float bottom) {
    const D3D11_VIEWPORT viewport{left, top, right - left, bottom - top, 0.0f, 1.0f};
    return Graphics_D3D11_StateCache_SetViewport(&viewport);
}

// Records a colour target for one of the eight slots and binds the whole set again. The texture
// supplies the size used for comparing targets, the view is what the device gets. The cache stores
// plain pointers and takes no reference here, so the caller must keep the objects alive.
int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D* texture, ID3D11RenderTargetView* view,
                                              int slot) {
    if (!D3D11HasDevice() || slot < 0 || slot > 7) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.Targets[slot] == texture && D3D11Cache.TargetViews[slot] == view)
        return 0;
    Graphics_D3D11_StateCache_FlushBatch();
    D3D11Cache.Targets[slot] = texture;
    D3D11Cache.TargetViews[slot] = view;
    // Cleared first, so that an emptied slot does not keep the size of its former texture.
    D3D11Cache.TargetDescs[slot] = D3D11_TEXTURE2D_DESC{};
    if (texture != nullptr) D3D11Res_GetTexture2DDesc(texture, &D3D11Cache.TargetDescs[slot]);
    D3D11Cache.StateChanged = 1;
    // The result is not passed on. While targets and depth buffer are exchanged one at a time
    // their sizes can differ for a moment; the binding is then refused, and the call that makes
    // the sizes agree binds them all.
    Graphics_D3D11_StateCache_BindRenderTargets();
    if (slot == 0 && texture != nullptr) {
        // Drawing into a mip level below the first draws into its smaller size.
        UINT level = 0;
        // Without a view, level 0 is assumed; the same holds for a view that is neither a 2D
        // texture nor a 2D array.
        if (view != nullptr) {
            D3D11_RENDER_TARGET_VIEW_DESC viewDesc{};
            D3D11Res_GetRenderTargetViewDesc(view, &viewDesc);
            if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D)
                level = viewDesc.Texture2D.MipSlice;
            else if (viewDesc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY)
                level = viewDesc.Texture2DArray.MipSlice;
        }
        const D3D11_TEXTURE2D_DESC& desc = D3D11Cache.TargetDescs[0];
        int width = 0, height = 0;
        ComputeMipLevelSize(static_cast<int>(desc.Width), static_cast<int>(desc.Height),
                            static_cast<int>(level), &width, &height);
        // The viewport changes only when the level's size differs from the full texture; otherwise
        // the caller's viewport stays in force.
        if (width != static_cast<int>(desc.Width) || height != static_cast<int>(desc.Height))
            Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(width),
                                                      static_cast<float>(height));
    }
    return 0;
}

// Works like SetRenderTarget for the depth buffer: flush, record, then bind the whole set. Null
// for both arguments takes the depth buffer away.
int Graphics_D3D11_StateCache_SetDepthStencilView(ID3D11Texture2D* texture, ID3D11DepthStencilView* view) {
    if (!D3D11HasDevice()) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.DepthTarget == texture && D3D11Cache.DepthTargetView == view)
        return 0;
    Graphics_D3D11_StateCache_FlushBatch();
    D3D11Cache.DepthTarget = texture;
    D3D11Cache.DepthTargetView = view;
    D3D11Cache.DepthTargetDesc = D3D11_TEXTURE2D_DESC{};
    if (texture != nullptr) D3D11Res_GetTexture2DDesc(texture, &D3D11Cache.DepthTargetDesc);
    D3D11Cache.StateChanged = 1;
    Graphics_D3D11_StateCache_BindRenderTargets();
    return 0;
}

int Graphics_D3D11_StateCache_BindRenderTargets() {
    if (!D3D11HasDevice()) return -1;
    // The first used slot gives the reference size; slots before it are empty, so the comparison
    // starts after it.
    int first = -1;
    for (int i = 0; i < 8 && first < 0; ++i)
        if (D3D11Cache.Targets[i] != nullptr) first = i;
    // With no colour target there is nothing to compare, and a depth buffer alone is bound
    // whatever its size.
    if (first >= 0) {
        // Every target and the depth buffer must have one size; otherwise the binding stays as it was.
        const UINT width = D3D11Cache.TargetDescs[first].Width, height = D3D11Cache.TargetDescs[first].Height;
        for (int i = first + 1; i < 8; ++i)
            if (D3D11Cache.Targets[i] != nullptr &&
                (D3D11Cache.TargetDescs[i].Width != width || D3D11Cache.TargetDescs[i].Height != height))
                return -1;
        if (D3D11Cache.DepthTarget != nullptr &&
            (D3D11Cache.DepthTargetDesc.Width != width || D3D11Cache.DepthTargetDesc.Height != height))
            return -1;
    }
    // All eight slots are passed, so slots recorded as null are unbound on the device.
    D3D11Ctx_OMSetRenderTargets(8, D3D11Cache.TargetViews, D3D11Cache.DepthTargetView);
    return 0;
}

int Graphics_D3D11_StateCache_SetTopology(D3D11_PRIMITIVE_TOPOLOGY topology) {
    if (!D3D11HasDevice()) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.Topology == topology) return 0;
    D3D11Cache.Topology = topology;
    // Sent at once, without a flush and without raising StateChanged.
    D3D11Ctx_IASetPrimitiveTopology(topology);
    return 0;
}

int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout* layout) {
    if (!D3D11HasDevice()) return -1;
    if (!D3D11ReapplyForced() && D3D11Cache.InputLayout == layout) return 0;
    D3D11Cache.InputLayout = layout;
    // A null layout is only recorded, and the layout bound before stays on the device.
    if (layout != nullptr) D3D11Ctx_IASetInputLayout(layout);
    D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer* buffer, UINT stride) {
    // Compared before the device is asked, so a call that changes nothing returns 0 even without a
    // device. The index buffer and the three shader setters use the same order.
    if (!D3D11ReapplyForced() && D3D11Cache.VertexBuffer == buffer && D3D11Cache.VertexStride == stride)
        return 0;
    if (!D3D11HasDevice()) return -1;
    D3D11Cache.VertexBuffer = buffer;
    D3D11Cache.VertexStride = stride;
    // A null buffer is recorded but not sent. The buffer bound before stays on the device, and
    // setting it again later counts as a change because the record holds null.
    if (buffer != nullptr) {
        const UINT offset = 0;
        D3D11Ctx_IASetVertexBuffers(0, 1, &buffer, &stride, &offset);
    }
    return 0;
}

// The format is compared with the buffer, since the same buffer read with another index width is a
// different binding.
int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer* buffer, DXGI_FORMAT format) {
    if (!D3D11ReapplyForced() && D3D11Cache.IndexBuffer == buffer && D3D11Cache.IndexFormat == format)
        return 0;
    if (!D3D11HasDevice()) return -1;
    D3D11Cache.IndexBuffer = buffer;
    D3D11Cache.IndexFormat = format;
    if (buffer != nullptr) D3D11Ctx_IASetIndexBuffer(buffer, format, 0);
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader* shader, int standard) {
    standard = standard != 0 ? 1 : 0;
    // The standard flag is part of the comparison: the same shader with the other flag goes
    // through, so that the record can answer ResetVertexShader correctly.
    if (!D3D11ReapplyForced() && D3D11Cache.VertexShader == shader &&
        D3D11Cache.VertexShaderStandard == standard)
        return 0;
    if (!D3D11HasDevice()) return -1;
    D3D11Ctx_VSSetShader(shader, nullptr, 0);
    D3D11Cache.VertexShader = shader;
    D3D11Cache.VertexShaderStandard = standard;
    // Only a shader bound with standard 0 raises StateChanged.
    if (!standard) D3D11Cache.StateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader* shader, int standard) {
    standard = standard != 0 ? 1 : 0;
    if (!D3D11ReapplyForced() && D3D11Cache.PixelShader == shader &&
        D3D11Cache.PixelShaderStandard == standard)
        return 0;
    if (!D3D11HasDevice()) return -1;
    D3D11Ctx_PSSetShader(shader, nullptr, 0);
    D3D11Cache.PixelShader = shader;
    D3D11Cache.PixelShaderStandard = standard;
    if (!standard) D3D11Cache.StateChanged = 1;
    return 0;
}

// Has no standard flag, so every geometry shader change raises StateChanged. Null is passed to the
// device and removes the stage.
int Graphics_D3D11_StateCache_SetGeometryShader(ID3D11GeometryShader* shader) {
    if (!D3D11ReapplyForced() && D3D11Cache.GeometryShader == shader) return 0;
    if (!D3D11HasDevice()) return -1;
    D3D11Ctx_GSSetShader(shader, nullptr, 0);
    D3D11Cache.GeometryShader = shader;
    D3D11Cache.StateChanged = 1;
    return 0;
}

// Same effect as setting null, but without a device this returns -1 even when no shader is
// recorded.
int Graphics_D3D11_StateCache_ResetGeometryShader() {
    if (!D3D11HasDevice()) return -1;
    if (D3D11Cache.GeometryShader == nullptr && !D3D11ReapplyForced()) return 0;
    D3D11Ctx_GSSetShader(nullptr, nullptr, 0);
    D3D11Cache.GeometryShader = nullptr;
    D3D11Cache.StateChanged = 1;
    return 0;
}

// Unbinds the vertex shader together with the input layout. A nonzero keepStandard leaves both
// alone while the recorded shader is marked standard.
int Graphics_D3D11_StateCache_ResetVertexShader(int keepStandard) {
    if (!D3D11HasDevice()) return -1;
    if (keepStandard && D3D11Cache.VertexShaderStandard && !D3D11ReapplyForced()) return 0;
    if (D3D11Cache.VertexShader == nullptr && D3D11Cache.InputLayout == nullptr && !D3D11ReapplyForced())
        return 0;
    // Each of the two is unbound only if it is recorded as set, or during a forced reapply.
    if (D3D11Cache.VertexShader != nullptr || D3D11ReapplyForced()) D3D11Ctx_VSSetShader(nullptr, nullptr, 0);
    if (D3D11Cache.InputLayout != nullptr || D3D11ReapplyForced()) D3D11Ctx_IASetInputLayout(nullptr);
    D3D11Cache.VertexShader = nullptr;
    D3D11Cache.InputLayout = nullptr;
    D3D11Cache.VertexShaderStandard = 0;
    D3D11Cache.StateChanged = 1;
    return 0;
}

// Binds pixel shader textures with at most one device call. Returns 0 for an empty range and -1
// for a null array or a range that leaves the slots.
int Graphics_D3D11_StateCache_SetPSTextures(int first, int count, ID3D11ShaderResourceView* const* views) {
    if (!D3D11HasDevice()) return -1;
    if (count <= 0) return 0;
    // Written as a subtraction so that a large first cannot overflow the sum; a count above the
    // number of slots makes the right side negative and is refused as well.
    if (views == nullptr || first < 0 || first > D3D11PSViewSlots - count) return -1;
    int low = -1, high = -1;
    for (int i = 0; i < count; ++i) {
        if (!D3D11ReapplyForced() && D3D11Cache.PSViews[first + i] == views[i]) continue;
        D3D11Cache.PSViews[first + i] = views[i];
        // low and high enclose the changed entries, counted from the start of the given array.
        // With first 2 and changes at entries 1 and 3, low is 1 and high is 3, so three views go
        // out from slot 3; the unchanged entry 2 between them is sent again.
        if (low < 0) low = i;
        high = i;
    }
    if (low >= 0)
        D3D11Ctx_PSSetShaderResources(static_cast<UINT>(first + low), static_cast<UINT>(high - low + 1),
                                      views + low);
    return 0;
}

// Binds a range of vertex shader constant buffers; a null array unbinds the range. Unlike the
// textures, one changed slot sends the full range.
int Graphics_D3D11_StateCache_SetVSConstBuffers(int first, int count, ID3D11Buffer* const* buffers) {
    if (!D3D11HasDevice() || first < 0 || count < 0 || first > D3D11ConstBufferSlots - count) return -1;
    if (count == 0 || (!D3D11ReapplyForced() && SameRange(D3D11Cache.VSConstBuffers + first, buffers, count)))
        return 0;
    for (int i = 0; i < count; ++i)
        D3D11Cache.VSConstBuffers[first + i] = buffers != nullptr ? buffers[i] : nullptr;
    // The record is passed instead of the argument, because it already has nulls filled in where
    // the caller gave no array.
    D3D11Ctx_VSSetConstantBuffers(static_cast<UINT>(first), static_cast<UINT>(count),
                                  D3D11Cache.VSConstBuffers + first);
    return 0;
}

// The pixel shader counterpart, with the same range check and null rule but its own record, since
// the two stages have separate slots.
int Graphics_D3D11_StateCache_SetPSConstBuffers(int first, int count, ID3D11Buffer* const* buffers) {
    if (!D3D11HasDevice() || first < 0 || count < 0 || first > D3D11ConstBufferSlots - count) return -1;
    if (count == 0 || (!D3D11ReapplyForced() && SameRange(D3D11Cache.PSConstBuffers + first, buffers, count)))
        return 0;
    for (int i = 0; i < count; ++i)
        D3D11Cache.PSConstBuffers[first + i] = buffers != nullptr ? buffers[i] : nullptr;
    D3D11Ctx_PSSetConstantBuffers(static_cast<UINT>(first), static_cast<UINT>(count),
                                  D3D11Cache.PSConstBuffers + first);
    return 0;
}

int Graphics_D3D11_StateCache_SetPSConstBufRecs(int first, int count, D3D11_CONSTBUF_REC* const* records) {
    // Checked before the loop because count limits the writes into the fixed local array;
    // SetPSConstBuffers tests the range again only afterwards.
    if (first < 0 || count < 0 || first > D3D11ConstBufferSlots - count) return -1;
    ID3D11Buffer* buffers[D3D11ConstBufferSlots] = {};
    for (int i = 0; i < count; ++i)
        buffers[i] = records != nullptr && records[i] != nullptr ? records[i]->Buffer : nullptr;
    return Graphics_D3D11_StateCache_SetPSConstBuffers(first, count, buffers);
}

namespace {

// The native shader of a live shader handle of the kind, its pending load finished first; null
// for an invalid handle or another kind.
void* ShaderOfHandle(int handle, int kind) {
    // The type test is what permits the callers' casts from void*: 0 is a vertex, 1 a pixel and 2
    // a geometry shader.
    SHADERREC* record = LookupShader(handle, 0);
    return record != nullptr && record->Type == kind && record->PlatformData != nullptr
               ? Graphics_D3D11_ShaderHandleObject(record)
               : nullptr;
}

} // namespace

int Graphics_D3D11_ShaderHandle_BindVertex(int handle) {
    void* shader = ShaderOfHandle(handle, 0);
    // A bad handle leaves the shader bound before in place.
    if (shader == nullptr) return -1;
    // Passed as not standard, so ResetVertexShader unbinds it even when asked to keep the standard
    // shader.
    return Graphics_D3D11_StateCache_SetVertexShader(static_cast<ID3D11VertexShader*>(shader), 0);
}

int Graphics_D3D11_ShaderHandle_BindPixel(int handle) {
    void* shader = ShaderOfHandle(handle, 1);
    if (shader == nullptr) return -1;
    return Graphics_D3D11_StateCache_SetPixelShader(static_cast<ID3D11PixelShader*>(shader), 0);
}

int Graphics_D3D11_ShaderHandle_BindGeometry(int handle) {
    void* shader = ShaderOfHandle(handle, 2);
    if (shader == nullptr) return -1;
    return Graphics_D3D11_StateCache_SetGeometryShader(static_cast<ID3D11GeometryShader*>(shader));
}

// ---- Building and applying the state objects ----

int Graphics_D3D11_StateCache_ApplyBlendState() {
    if (!D3D11HasDevice()) return -1;
    if (!D3D11Cache.BlendDirty && !D3D11ReapplyForced()) return 0;
    // Cleared before the object is made, so a failed creation is not tried again for each draw; it
    // takes a new change or a forced reapply. The state bound before then remains on the device.
    D3D11Cache.BlendDirty = 0;
    // The old object can go before the new one is bound, since the device context holds its own
    // reference to a bound state.
    DropOwn(D3D11Cache.BlendObject, D3D11Cache.BlendOwn);
    D3D11Cache.BlendObject = nullptr;
    ID3D11BlendState* object = nullptr;
    if (D3D11Cache.BlendRow == -1) {
        if (!D3D11Made(D3D11Dev_CreateBlendState(&D3D11Cache.CustomBlend, &object), object)) {
            LogWriteUTF16(u"ID3D11BlendState の作成に失敗しました　箇所１\n");
            return -1;
        }
        // Marks the object as owned, so that the next apply or release gives it up.
        D3D11Cache.BlendOwn = 1;
    } else if (D3D11Cache.BlendRow == 32) {
        // These values index the factor and operation tables unchecked, relying on the range test
        // in SetBlendMode. For example 1, 4, 5, 0, 1, 5, 0 enables blending with SRC_ALPHA and
        // INV_SRC_ALPHA for colour, ONE and INV_SRC_ALPHA for alpha, both added.
        const int* u = D3D11Cache.BlendUser;
        const D3D11_BLEND_DESC desc =
            BlendDescOf({u[0], UserFactor[u[1]], UserFactor[u[2]], UserOperation[u[3]], UserFactor[u[4]],
                         UserFactor[u[5]], UserOperation[u[6]], D3D11_COLOR_WRITE_ENABLE_ALL});
        if (!D3D11Made(D3D11Dev_CreateBlendState(&desc, &object), object)) {
            LogWriteUTF16(u"ID3D11BlendState の作成に失敗しました　箇所３\n");
            return -1;
        }
        D3D11Cache.BlendOwn = 1;
    } else {
        // Each row has two neighbouring slots, the second for keeping the destination's alpha: row
        // 1 uses 2 and 3, row 31 uses 62 and 63. Rows -1 and 32 were handled above, so the index
        // stays in range. Being a reference, a new object is stored in the cache directly.
        ID3D11BlendState*& cached =
            D3D11Cache.BlendCache[D3D11Cache.BlendRow * 2 + D3D11Cache.BlendKeepDestAlpha];
        if (cached == nullptr) {
            D3D11_RENDER_TARGET_BLEND_DESC target = D3D11BlendTable[D3D11Cache.BlendRow].Blend;
            if (D3D11Cache.BlendKeepDestAlpha) {
                // The destination's alpha stays as it is.
                target.SrcBlendAlpha = D3D11_BLEND_ZERO;
                // Zero times the source plus one times the destination leaves the alpha value
                // unchanged.
                target.DestBlendAlpha = D3D11_BLEND_ONE;
                target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
            }
            const D3D11_BLEND_DESC desc = BlendDescOf(target);
            if (!D3D11Made(D3D11Dev_CreateBlendState(&desc, &cached), cached)) {
                LogWriteUTF16(u"ID3D11BlendState の作成に失敗しました　箇所２\n");
                return -1;
            }
        }
        object = cached;
    }
    D3D11Cache.BlendObject = object;
    D3D11Ctx_OMSetBlendState(object, D3D11NoBlendFactor, AllSamples);
    return 0;
}

// Follows the same steps as the blend state: clear the flag, drop an owned object, then take one
// from the cache or build it.
int Graphics_D3D11_StateCache_ApplyDepthStencilState() {
    if (!D3D11HasDevice()) return -1;
    if (!D3D11Cache.DepthStencilDirty && !D3D11ReapplyForced()) return 0;
    D3D11Cache.DepthStencilDirty = 0;
    DropOwn(D3D11Cache.DepthStencilObject, D3D11Cache.DepthStencilOwn);
    D3D11Cache.DepthStencilObject = nullptr;
    ID3D11DepthStencilState* object = nullptr;
    // Equal keys mean equal descriptions, so an object found under the key can be used without
    // comparing it.
    const int key = DepthStencilKey(D3D11Cache.DepthStencil);
    if (key < 0) {
        if (!D3D11Made(D3D11Dev_CreateDepthStencilState(&D3D11Cache.DepthStencil, &object), object)) {
            LogWriteUTF16(u"ID3D11DepthStencilState の作成に失敗しました　箇所１\n");
            return -1;
        }
        // Reached only for descriptions outside the plain form, such as one with stencil enabled.
        D3D11Cache.DepthStencilOwn = 1;
    } else {
        ID3D11DepthStencilState*& cached = D3D11Cache.DepthStencilCache[key];
        if (cached == nullptr &&
            !D3D11Made(D3D11Dev_CreateDepthStencilState(&D3D11Cache.DepthStencil, &cached), cached)) {
            LogWriteUTF16(u"ID3D11DepthStencilState の作成に失敗しました　箇所２\n");
            return -1;
        }
        object = cached;
    }
    D3D11Cache.DepthStencilObject = object;
    // The stencil reference value is fixed at 0.
    D3D11Ctx_OMSetDepthStencilState(object, 0);
    return 0;
}

int Graphics_D3D11_StateCache_ApplyRasterizerState() {
    if (!D3D11HasDevice()) return -1;
    if (!D3D11Cache.RasterizerDirty && !D3D11ReapplyForced()) return 0;
    D3D11Cache.RasterizerDirty = 0;
    DropOwn(D3D11Cache.RasterizerObject, D3D11Cache.RasterizerOwn);
    D3D11Cache.RasterizerObject = nullptr;
    ID3D11RasterizerState* object = nullptr;
    // A depth bias other than 0, for instance, gives -1, and each change then builds a new object.
    const int key = RasterizerKey(D3D11Cache.Rasterizer);
    if (key < 0) {
        if (!D3D11Made(D3D11Dev_CreateRasterizerState(&D3D11Cache.Rasterizer, &object), object)) {
            LogWriteUTF16(u"ID3D11RasterizerState の作成に失敗しました　箇所１\n");
            return -1;
        }
        D3D11Cache.RasterizerOwn = 1;
    } else {
        ID3D11RasterizerState*& cached = D3D11Cache.RasterizerCache[key];
        if (cached == nullptr &&
            !D3D11Made(D3D11Dev_CreateRasterizerState(&D3D11Cache.Rasterizer, &cached), cached)) {
            LogWriteUTF16(u"ID3D11RasterizerState の作成に失敗しました　箇所２\n");
            return -1;
        }
        object = cached;
    }
    D3D11Cache.RasterizerObject = object;
    D3D11Ctx_RSSetState(object);
    return 0;
}

// Builds or finds the objects of the changed samplers and binds them to the pixel shader stage in
// slot order. It stops at the first object that cannot be made.
int Graphics_D3D11_StateCache_ApplySamplerStates() {
    if (!D3D11HasDevice()) return -1;
    // Has to come before SamplerKey reads the index map, also after Forget has zeroed it.
    FillFilterIndex();
    if (!D3D11Cache.AnySamplerDirty && !D3D11ReapplyForced()) return 0;
    D3D11Cache.AnySamplerDirty = 0;
    // Consecutive changed samplers are set with one call.
    int runStart = -1;
    // Sends the open run from runStart up to, but not including, end. With samplers 0, 1 and 4
    // dirty, slots 0 and 1 go out when the loop reaches 2, and slot 4 when it reaches 5.
    const auto setRun = [&](int end) {
        if (runStart < 0) return;
        D3D11Ctx_PSSetSamplers(static_cast<UINT>(runStart), static_cast<UINT>(end - runStart),
                               D3D11Cache.SamplerObjects + runStart);
        runStart = -1;
    };
    // A sampler whose object cannot be made: the run before it is still set, and the samplers after
    // it stay dirty for the next draw.
    const auto fail = [&](int i) {
        setRun(i);
        // AnySamplerDirty was cleared at the start, so it must be raised again or the remaining
        // samplers would be skipped. The failed one has its own flag cleared and waits for a new
        // change.
        for (int j = i + 1; j < 16; ++j)
            if (D3D11Cache.SamplerDirty[j]) D3D11Cache.AnySamplerDirty = 1;
        return -1;
    };
    for (int i = 0; i < 16; ++i) {
        if (!D3D11Cache.SamplerDirty[i] && !D3D11ReapplyForced()) {
            // A clean sampler ends the run, because one call can only cover neighbouring slots.
            setRun(i);
            continue;
        }
        D3D11Cache.SamplerDirty[i] = 0;
        DropOwn(D3D11Cache.SamplerObjects[i], D3D11Cache.SamplerOwn[i]);
        D3D11Cache.SamplerObjects[i] = nullptr;
        const int key = SamplerKey(D3D11Cache.Samplers[i]);
        if (key < 0) {
            ID3D11SamplerState* object = nullptr;
            if (!D3D11Made(D3D11Dev_CreateSamplerState(&D3D11Cache.Samplers[i], &object), object)) {
                LogWriteUTF16(u"ID3D11SamplerState の作成に失敗しました　箇所１\n");
                return fail(i);
            }
            D3D11Cache.SamplerObjects[i] = object;
            D3D11Cache.SamplerOwn[i] = 1;
        } else {
            ID3D11SamplerState*& cached = D3D11Cache.SamplerCache[key];
            if (cached == nullptr &&
                !D3D11Made(D3D11Dev_CreateSamplerState(&D3D11Cache.Samplers[i], &cached), cached)) {
                LogWriteUTF16(u"ID3D11SamplerState の作成に失敗しました　箇所２\n");
                return fail(i);
            }
            // The own flag stays 0 after DropOwn, so this object is later forgotten here and
            // released only through SamplerCache.
            D3D11Cache.SamplerObjects[i] = cached;
        }
        // Opened only after the object is stored, so a run contains no slot whose creation failed.
        if (runStart < 0) runStart = i;
    }
    // Closes a run that reaches the last sampler, which no clean sampler ends.
    setRun(16);
    return 0;
}

// Brings the device up to date with the recorded changes: dirty state objects first, then the
// standard constant buffers. A failure in one group does not stop the others; it only turns the
// result into -1.
int Graphics_D3D11_StateCache_ApplyPending() {
    if (!D3D11HasDevice()) return -1;
    int result = 0;
    // The dirty flag is tested here, so a forced reapply alone does not rebuild clean state;
    // ApplyStateObjects does that.
    if (D3D11Cache.AnySamplerDirty && Graphics_D3D11_StateCache_ApplySamplerStates() != 0) result = -1;
    if (D3D11Cache.RasterizerDirty && Graphics_D3D11_StateCache_ApplyRasterizerState() != 0) result = -1;
    if (D3D11Cache.DepthStencilDirty && Graphics_D3D11_StateCache_ApplyDepthStencilState() != 0) result = -1;
    if (D3D11Cache.BlendDirty && Graphics_D3D11_StateCache_ApplyBlendState() != 0) result = -1;
    for (D3D11_CONSTBUF_REC* record : D3D11Cache.Standard) Graphics_D3D11_ConstBuf_Flush(record);
    return result;
}

// Applies what is pending and drops the result, returning 0 even when an object could not be made
// or no device exists.
int Graphics_D3D11_StateCache_Commit() {
    Graphics_D3D11_StateCache_ApplyPending();
    return 0;
}

// Calls the four apply functions without testing the flags first, so a forced reapply reaches all
// of them.
int Graphics_D3D11_StateCache_ApplyStateObjects() {
    if (!D3D11HasDevice()) return -1;
    Graphics_D3D11_StateCache_FlushBatch();
    // No setter above binds hull, domain or compute shaders, so these stages are emptied outright
    // in case other code left something bound.
    D3D11Ctx_HSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_DSSetShader(nullptr, nullptr, 0);
    D3D11Ctx_CSSetShader(nullptr, nullptr, 0);
    int result = 0;
    if (Graphics_D3D11_StateCache_ApplySamplerStates() != 0) result = -1;
    if (Graphics_D3D11_StateCache_ApplyRasterizerState() != 0) result = -1;
    if (Graphics_D3D11_StateCache_ApplyDepthStencilState() != 0) result = -1;
    if (Graphics_D3D11_StateCache_ApplyBlendState() != 0) result = -1;
    return result;
}

// ---- Releasing the state objects ----

namespace {

template <class T, std::size_t N> void ReleaseCache(T* (&cache)[N]) {
    for (T*& object : cache) D3D11Release(object);
}

} // namespace

// Gives up the blend objects but keeps the recorded values. Nothing is marked dirty afterwards, so
// a later apply builds an object again only after a changed value or during a forced reapply.
int Graphics_D3D11_StateCache_ReleaseBlendStates() {
    D3D11Cache.BlendDirty = 0;
    // Comes before the cache is released: an owned object is released here, a cached one is only
    // forgotten and then released once through its cache slot.
    DropOwn(D3D11Cache.BlendObject, D3D11Cache.BlendOwn);
    D3D11Cache.BlendObject = nullptr;
    ReleaseCache(D3D11Cache.BlendCache);
    return 0;
}

int Graphics_D3D11_StateCache_ReleaseDepthStencilStates() {
    D3D11Cache.DepthStencilDirty = 0;
    DropOwn(D3D11Cache.DepthStencilObject, D3D11Cache.DepthStencilOwn);
    D3D11Cache.DepthStencilObject = nullptr;
    ReleaseCache(D3D11Cache.DepthStencilCache);
    return 0;
}

int Graphics_D3D11_StateCache_ReleaseRasterizerStates() {
    D3D11Cache.RasterizerDirty = 0;
    DropOwn(D3D11Cache.RasterizerObject, D3D11Cache.RasterizerOwn);
    D3D11Cache.RasterizerObject = nullptr;
    ReleaseCache(D3D11Cache.RasterizerCache);
    return 0;
}

int Graphics_D3D11_StateCache_ReleaseSamplerStates() {
    D3D11Cache.AnySamplerDirty = 0;
    // Each of the 16 slots has its own flag and may hold an owned object, so each is dropped
    // before the shared cache goes.
    for (int i = 0; i < 16; ++i) {
        D3D11Cache.SamplerDirty[i] = 0;
        DropOwn(D3D11Cache.SamplerObjects[i], D3D11Cache.SamplerOwn[i]);
        D3D11Cache.SamplerObjects[i] = nullptr;
    }
    ReleaseCache(D3D11Cache.SamplerCache);
    return 0;
}

// Releases all four groups of state objects; the order does not matter, as no group uses
// another's. Must run before Forget, which would lose the pointers.
int Graphics_D3D11_StateCache_ReleaseStates() {
    Graphics_D3D11_StateCache_ReleaseSamplerStates();
    Graphics_D3D11_StateCache_ReleaseRasterizerStates();
    Graphics_D3D11_StateCache_ReleaseDepthStencilStates();
    Graphics_D3D11_StateCache_ReleaseBlendStates();
    return 0;
}

// Clears recorded bindings without releasing anything or calling the device. A later setter call
// with a real object then differs from the null in the record and is sent, instead of being taken
// for already bound.
int Graphics_D3D11_StateCache_ForgetBindings() {
    std::fill(std::begin(D3D11Cache.PSViews), std::end(D3D11Cache.PSViews), nullptr);
    std::fill(std::begin(D3D11Cache.Targets), std::end(D3D11Cache.Targets), nullptr);
    std::fill(std::begin(D3D11Cache.TargetViews), std::end(D3D11Cache.TargetViews), nullptr);
    std::fill(std::begin(D3D11Cache.TargetDescs), std::end(D3D11Cache.TargetDescs), D3D11_TEXTURE2D_DESC{});
    D3D11Cache.DepthTarget = nullptr;
    D3D11Cache.DepthTargetView = nullptr;
    D3D11Cache.DepthTargetDesc = D3D11_TEXTURE2D_DESC{};
    D3D11Cache.VertexBuffer = nullptr;
    D3D11Cache.VertexStride = 0;
    D3D11Cache.InputLayout = nullptr;
    D3D11Cache.VertexShader = nullptr;
    D3D11Cache.VertexShaderStandard = 0;
    D3D11Cache.PixelShader = nullptr;
    D3D11Cache.PixelShaderStandard = 0;
    return 0;
}

int Graphics_D3D11_StateCache_Forget() {
    // Overwriting the object with memset is only valid for a trivially copyable type; a member
    // with its own copy or destruction logic has to stop the build here.
    static_assert(std::is_trivially_copyable_v<D3D11StateCache>);
    // Also clears FilterIndexFilled, so the filter map is filled again before its next use. State
    // objects still held would be lost without a release.
    std::memset(&D3D11Cache, 0, sizeof D3D11Cache);
    return 0;
}

} // namespace VaVor
