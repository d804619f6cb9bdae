// The textured rectangle copy of the Direct3D 11 back end: one quad drawn
// outside the vertex batch and the state cache with state objects of its own,
// after which the device gets back exactly the state the cache believes is
// bound, so that the next batched draw needs no state call.
#include "Windows/VaGraphicsD3D11Shaders.h"
#include "Windows/VaGraphicsD3D11State.h"

#include "VaLog.h"

#include <cfloat>
#include <cstring>

namespace VaVor {

using namespace Win32;

// Draws a texture, with up to two more read beside it, into a rectangle of a render target. The
// create step fills the state objects held here and comes first: the blit binds them unchecked,
// and a null one would mean Direct3D's default state instead. Each blit flushes queued primitives,
// turns pixel rectangles or the caller's vertices into four clip-space vertices, writes them to
// the general vertex buffer in D3D11Cache and draws them as a strip. It never records its own
// bindings in D3D11Cache, so the cache can serve as the source when they are undone.
D3D11BLITSTATES D3D11BlitStates;

namespace {

D3D11BLITSTATES& B = D3D11BlitStates;

// The vertex the copy draws from its rectangles, and the one it makes of caller vertices.
struct SimpleCopyVertex {
    // Clip-space position. U0 and V0 address the source texture, U1 and V1 the second one; the
    // latter stay 0 when there is no second texture.
    float X, Y;
    float U0, V0;
    float U1, V1;
};
struct EightCoordCopyVertex {
    float X, Y;
    // Eight coordinate pairs, taken from the caller's vertex as they are.
    float UV[8][2];
};
// Six floats make 24 bytes and eighteen make 72. These sizes become the stride of the draw, so a
// change to either struct also needs its input layout changed.
static_assert(sizeof(SimpleCopyVertex) == 24 && sizeof(EightCoordCopyVertex) == 72);

// Stands in for a null rectangle. A zeroed description, as for an absent second texture, gives an
// empty rectangle.
RECT WholeOf(const D3D11_TEXTURE2D_DESC& desc) {
    return RECT{0, 0, static_cast<std::int32_t>(desc.Width), static_cast<std::int32_t>(desc.Height)};
}

// One address mode serves all three axes. The anisotropy of 16 has no effect with the point and
// linear filters used here, and the LOD range leaves every mip level of the view reachable.
D3D11_SAMPLER_DESC CopySampler(D3D11_FILTER filter, D3D11_TEXTURE_ADDRESS_MODE address) {
    return D3D11_SAMPLER_DESC{
        filter,   address, address, address, 0.0f, 16, D3D11_COMPARISON_ALWAYS, {0.0f, 0.0f, 0.0f, 0.0f},
        -FLT_MAX, FLT_MAX};
}

// Keeps an object that exists already, so creating twice neither leaks nor replaces it. Otherwise
// it calls create with the description and the address of the pointer, and logs the given message
// on failure.
template <class T, class Desc, class Create>
bool Ensure(T*& object, const Desc& desc, Create create, const char16_t* failure) {
    if (object != nullptr) return true;
    if (D3D11Made(create(&desc, &object), object)) return true;
    LogWriteUTF16(failure);
    return false;
}

} // namespace

// Returns -1 at the first object that fails; those made before it stay in D3D11BlitStates until
// the release function runs.
int Graphics_D3D11_CreateBlitStates() {
    LogWriteUTF16(u"画像の単純転送処理の初期化... ");
    D3D11_BLEND_DESC copy{};
    // Source times one plus destination times zero: the target takes the source unchanged, alpha
    // included.
    for (D3D11_RENDER_TARGET_BLEND_DESC& target : copy.RenderTarget)
        target = {TRUE,
                  D3D11_BLEND_ONE,
                  D3D11_BLEND_ZERO,
                  D3D11_BLEND_OP_ADD,
                  D3D11_BLEND_ONE,
                  D3D11_BLEND_ZERO,
                  D3D11_BLEND_OP_ADD,
                  D3D11_COLOR_WRITE_ENABLE_ALL};
    D3D11_BLEND_DESC alpha = copy;
    // Independent blending is off in the zeroed description, so entry 0 governs all targets. Alpha
    // is weighted like colour: source alpha 0.5 over destination alpha 1 leaves 0.5 * 0.5 + 1 *
    // 0.5 = 0.75.
    alpha.RenderTarget[0] = {TRUE,
                             D3D11_BLEND_SRC_ALPHA,
                             D3D11_BLEND_INV_SRC_ALPHA,
                             D3D11_BLEND_OP_ADD,
                             D3D11_BLEND_SRC_ALPHA,
                             D3D11_BLEND_INV_SRC_ALPHA,
                             D3D11_BLEND_OP_ADD,
                             D3D11_COLOR_WRITE_ENABLE_ALL};
    // The alpha blend state is made right after the copy blend state, as one step.
    if (B.CopyBlend == nullptr) {
        if (!Ensure(B.CopyBlend, copy, &D3D11Dev_CreateBlendState,
                    u"単純転送用の ID3D11BlendState の作成に失敗しました\n") ||
            !Ensure(B.AlphaBlend, alpha, &D3D11Dev_CreateBlendState,
                    u"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました\n"))
            return -1;
    }
    // Back faces are culled and clockwise is the front, so the order of the four vertices matters.
    // A destination rectangle with only left and right swapped would turn the winding round and
    // draw nothing; mirroring belongs in the source rectangle. Scissoring is off, so no scissor
    // rectangle cuts the copy.
    const D3D11_RASTERIZER_DESC rasterizer{
        D3D11_FILL_SOLID, D3D11_CULL_BACK, FALSE, 0, 0.0f, 0.0f, TRUE, FALSE, FALSE, FALSE};
    const D3D11_DEPTH_STENCILOP_DESC keep{D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP,
                                          D3D11_COMPARISON_ALWAYS};
    // Depth and stencil are both off; the remaining values only complete the description.
    const D3D11_DEPTH_STENCIL_DESC depth{
        FALSE, D3D11_DEPTH_WRITE_MASK_ZERO, D3D11_COMPARISON_ALWAYS, FALSE, 0xFF, 0xFF, keep, keep};
    if (!Ensure(B.PointSampler, CopySampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_CLAMP),
                &D3D11Dev_CreateSamplerState,
                u"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました\n") ||
        !Ensure(B.LinearSampler, CopySampler(D3D11_FILTER_MIN_MAG_MIP_LINEAR, D3D11_TEXTURE_ADDRESS_CLAMP),
                &D3D11Dev_CreateSamplerState,
                u"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました\n") ||
        !Ensure(B.PointWrapSampler, CopySampler(D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_TEXTURE_ADDRESS_WRAP),
                &D3D11Dev_CreateSamplerState,
                u"最近点サンプリング及びWRAP単純転送用の ID3D11SamplerState の作成に失敗しました\n") ||
        !Ensure(B.Rasterizer, rasterizer, &D3D11Dev_CreateRasterizerState,
                u"単純転送用の ID3D11RasterizerState の作成に失敗しました\n") ||
        !Ensure(B.DepthStencil, depth, &D3D11Dev_CreateDepthStencilState,
                u"単純転送用の ID3D11DepthStencilState の作成に失敗しました\n"))
        return -1;
    LogWriteUTF16(u"成功\n");
    return 0;
}

// Covers the seven objects of the create function. Creating them again relies on null pointers,
// since Ensure keeps whatever is not null.
int Graphics_D3D11_ReleaseBlitStates() {
    D3D11Release(B.PointSampler);
    D3D11Release(B.LinearSampler);
    D3D11Release(B.PointWrapSampler);
    D3D11Release(B.Rasterizer);
    D3D11Release(B.DepthStencil);
    D3D11Release(B.CopyBlend);
    D3D11Release(B.AlphaBlend);
    return 0;
}

// Returns 0 even when the copy was skipped, so a caller that must report failure checks its
// textures and views beforehand, as Graphics_D3D11_CopyGraphRect does. Rectangles are in pixels,
// and a null one means the whole texture. Null shaders select the built-in ones.
int Graphics_D3D11_BlitTextureRect(ID3D11Texture2D* source, ID3D11ShaderResourceView* sourceView,
                                   const RECT* sourceRect, ID3D11Texture2D* dest,
                                   ID3D11RenderTargetView* destView, const RECT* destRect, int bilinear,
                                   int alphaBlend, ID3D11VertexShader* vertexShader,
                                   ID3D11PixelShader* pixelShader, ID3D11Texture2D* second,
                                   ID3D11ShaderResourceView* secondView, const RECT* secondRect,
                                   const D3D11BLITVERTEX* vertices, ID3D11Texture2D* third,
                                   ID3D11ShaderResourceView* thirdView, std::uint8_t wrapThird) {
    // Queued primitives were issued before this copy and must reach the device first, under the
    // bindings they were queued for. This happens even if the copy is then skipped.
    Graphics_D3D11_StateCache_FlushBatch();
    if (D3D11Dev_IsCreated() == 0 || source == nullptr || dest == nullptr || destView == nullptr) return 0;
    // Zeroed because secondDesc is read below even when there is no second texture.
    D3D11_TEXTURE2D_DESC sourceDesc{}, destDesc{}, secondDesc{};
    D3D11Res_GetTexture2DDesc(source, &sourceDesc);
    D3D11Res_GetTexture2DDesc(dest, &destDesc);
    if (second != nullptr) D3D11Res_GetTexture2DDesc(second, &secondDesc);
    const RECT from = sourceRect != nullptr ? *sourceRect : WholeOf(sourceDesc);
    const RECT to = destRect != nullptr ? *destRect : WholeOf(destDesc);
    const RECT secondFrom = secondRect != nullptr ? *secondRect : WholeOf(secondDesc);
    const float destWidth = static_cast<float>(destDesc.Width),
                destHeight = static_cast<float>(destDesc.Height);
    const float sourceWidth = static_cast<float>(sourceDesc.Width);
    const float sourceHeight = static_cast<float>(sourceDesc.Height);
    const float secondWidth = static_cast<float>(secondDesc.Width);
    const float secondHeight = static_cast<float>(secondDesc.Height);
    // Pixel positions of the destination to clip space: (0, 0) is the top-left corner (-1, 1).
    const auto clipX = [&](float x) { return x / destWidth * 2.0f - 1.0f; };
    // Rows count downwards but clip space points up, hence the sign. With a height of 480, row 0
    // gives 1, row 120 gives 0.5 and row 480 gives -1.
    const auto clipY = [&](float y) { return -(y / destHeight * 2.0f - 1.0f); };

    EightCoordCopyVertex eight[4];
    SimpleCopyVertex simple[4];
    const void* data;
    int bytes;
    UINT stride;
    if (vertices != nullptr) {
        for (int i = 0; i < 4; ++i) {
            // Caller positions are destination pixels too. The source and second rectangles play
            // no part on this path.
            eight[i].X = clipX(vertices[i].X);
            eight[i].Y = clipY(vertices[i].Y);
            std::memcpy(eight[i].UV, vertices[i].UV, sizeof eight[i].UV);
        }
        data = eight;
        bytes = sizeof eight;
        stride = sizeof(EightCoordCopyVertex);
    } else {
        // Clockwise on screen: top-left, top-right, bottom-left, bottom-right.
        const std::int32_t xs[4] = {to.left, to.right, to.left, to.right};
        const std::int32_t ys[4] = {to.top, to.top, to.bottom, to.bottom};
        const std::int32_t us[4] = {from.left, from.right, from.left, from.right};
        const std::int32_t vs[4] = {from.top, from.top, from.bottom, from.bottom};
        const std::int32_t su[4] = {secondFrom.left, secondFrom.right, secondFrom.left, secondFrom.right};
        const std::int32_t sv[4] = {secondFrom.top, secondFrom.top, secondFrom.bottom, secondFrom.bottom};
        for (int i = 0; i < 4; ++i) {
            SimpleCopyVertex& v = simple[i];
            v.X = clipX(static_cast<float>(xs[i]));
            v.Y = clipY(static_cast<float>(ys[i]));
            // In a source 256 wide, edges 64 and 128 become 0.25 and 0.5. Rectangle edges need no
            // half-texel shift in Direct3D 11: a copy of equal size samples at texel centres.
            v.U0 = static_cast<float>(us[i]) / sourceWidth;
            v.V0 = static_cast<float>(vs[i]) / sourceHeight;
            // Without a second texture its width is 0, and the division must not happen.
            v.U1 = second != nullptr ? static_cast<float>(su[i]) / secondWidth : 0.0f;
            v.V1 = second != nullptr ? static_cast<float>(sv[i]) / secondHeight : 0.0f;
        }
        data = simple;
        bytes = sizeof simple;
        stride = sizeof(SimpleCopyVertex);
    }
    // Without a buffer to draw from the copy is skipped.
    if (Graphics_D3D11_GeneralVertexBuffer_Grow(bytes) != 0) return 0;
    D3D11_MAPPED_SUBRESOURCE mapped{};
    // Discarding hands out fresh memory, so the same buffer can be refilled from its start while
    // the GPU may still read the vertices of an earlier copy.
    if (D3D11Ctx_Map_MainThread(D3D11Cache.GeneralVertexBuffer, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped, 0) !=
            S_OK ||
        mapped.pData == nullptr)
        return 0;
    std::memcpy(mapped.pData, data, static_cast<std::size_t>(bytes));
    D3D11Ctx_Unmap_MainThread(D3D11Cache.GeneralVertexBuffer, 0, 0);

    // The target changes before the source view is bound. If the source were still a render
    // target, Direct3D would put null in the shader slot instead. This call also unbinds the other
    // targets and the depth view.
    D3D11Ctx_OMSetRenderTargets(1, &destView, nullptr);
    D3D11Ctx_PSSetShaderResources(0, 1, &sourceView);
    if (second != nullptr) D3D11Ctx_PSSetShaderResources(1, 1, &secondView);
    if (third != nullptr) D3D11Ctx_PSSetShaderResources(2, 1, &thirdView);
    // Covers the whole destination because clipX and clipY divide by its full size; the quad alone
    // selects the rectangle.
    const D3D11_VIEWPORT viewport{0.0f, 0.0f, destWidth, destHeight, 0.0f, 1.0f};
    D3D11Ctx_RSSetViewports(1, &viewport);
    ID3D11SamplerState* sampler = bilinear ? B.LinearSampler : B.PointSampler;
    D3D11Ctx_PSSetSamplers(0, 1, &sampler);
    if (second != nullptr) D3D11Ctx_PSSetSamplers(1, 1, &sampler);
    if (third != nullptr) {
        // Wrapping comes with point sampling only, so wrapThird overrides bilinear for this slot.
        ID3D11SamplerState* thirdSampler = wrapThird ? B.PointWrapSampler : sampler;
        D3D11Ctx_PSSetSamplers(2, 1, &thirdSampler);
    }
    D3D11Ctx_RSSetState(B.Rasterizer);
    D3D11Ctx_OMSetDepthStencilState(B.DepthStencil, 0);
    D3D11Ctx_OMSetBlendState(alphaBlend ? B.AlphaBlend : B.CopyBlend, D3D11NoBlendFactor, 0xFFFFFFFFu);
    // The strip yields triangles 0-1-2 and 1-3-2, both clockwise for the corner order above.
    // Caller vertices must follow the same order to escape culling.
    D3D11Ctx_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    // The layout follows the vertex format, not the shader: a caller's own vertex shader must
    // accept the inputs of the format in use.
    D3D11Ctx_IASetInputLayout(vertices != nullptr ? D3D11Cache.Blit8Layout : D3D11Cache.BlitLayout);
    D3D11Ctx_PSSetShader(pixelShader != nullptr ? pixelShader : Graphics_D3D11_BlitPS(), nullptr, 0);
    D3D11Ctx_VSSetShader(vertexShader != nullptr ? vertexShader
                         : vertices != nullptr   ? Graphics_D3D11_Blit8TexCoordVS()
                                                 : Graphics_D3D11_BlitVS(),
                         nullptr, 0);
    const UINT offset = 0;
    D3D11Ctx_IASetVertexBuffers(0, 1, &D3D11Cache.GeneralVertexBuffer, &stride, &offset);
    D3D11Ctx_Draw(4, 0);
    ++GraphSys.DrawCalls;

    // Back to what the state cache believes is bound.
    D3D11Ctx_IASetVertexBuffers(0, 1, &D3D11Cache.VertexBuffer, &D3D11Cache.VertexStride, &offset);
    // Every binding made above needs its counterpart in this block. One left out would stay on the
    // device while the cache takes its own value as bound and skips the call that would correct
    // it.
    D3D11Ctx_VSSetShader(D3D11Cache.VertexShader, nullptr, 0);
    D3D11Ctx_PSSetShader(D3D11Cache.PixelShader, nullptr, 0);
    D3D11Ctx_IASetInputLayout(D3D11Cache.InputLayout);
    D3D11Ctx_IASetPrimitiveTopology(D3D11Cache.Topology);
    D3D11Ctx_OMSetBlendState(D3D11Cache.BlendObject, D3D11NoBlendFactor, 0xFFFFFFFFu);
    D3D11Ctx_OMSetDepthStencilState(D3D11Cache.DepthStencilObject, 0);
    D3D11Ctx_RSSetState(D3D11Cache.RasterizerObject);
    D3D11Ctx_PSSetSamplers(0, 1, &D3D11Cache.SamplerObjects[0]);
    // Slots 1 and 2 are given back under the same conditions that changed them.
    if (second != nullptr) D3D11Ctx_PSSetSamplers(1, 1, &D3D11Cache.SamplerObjects[1]);
    if (third != nullptr) D3D11Ctx_PSSetSamplers(2, 1, &D3D11Cache.SamplerObjects[2]);
    // Must precede the shader views below: a cached view may show the texture just drawn into,
    // which cannot be bound for reading while it is still the target.
    Graphics_D3D11_StateCache_BindRenderTargets();
    D3D11Ctx_RSSetViewports(1, &D3D11Cache.Viewport);
    D3D11Ctx_PSSetShaderResources(0, 1, &D3D11Cache.PSViews[0]);
    if (second != nullptr) D3D11Ctx_PSSetShaderResources(1, 1, &D3D11Cache.PSViews[1]);
    if (third != nullptr) D3D11Ctx_PSSetShaderResources(2, 1, &D3D11Cache.PSViews[2]);
    return 0;
}

} // namespace VaVor
