// The mask screen on the Direct3D back ends: the objects each back end keeps
// for it and the bodies of the mask platform operations (VaMaskD3D11.cpp,
// VaMaskD3D9.cpp). Primitives draw into the mask screen texture while the mask
// is in use; before each outermost primitive the real target's rectangle is
// copied into it, after it the rectangle goes back onto the real target through
// a pass that lets a drawn pixel through only where the mask byte is 0.
#pragma once

#include "VaImage.h"
#include "Windows/VaGraphicsApiWrappers.h"

namespace VaVor {

struct D3D9UserBlendInfo;

// ---- Direct3D 11 ----
struct D3D11MASKOBJECTS {
    // The mask bytes: one 8-bit channel, exactly the mask screen's size.
    Win32::ID3D11Texture2D* ImageTexture;
    Win32::ID3D11ShaderResourceView* ImageSRV;
    // What primitives draw into while the mask is in use: the screen's format.
    Win32::ID3D11Texture2D* ScreenTexture;
    Win32::ID3D11ShaderResourceView* ScreenSRV;
    Win32::ID3D11RenderTargetView* ScreenRTV;
    // The real target of the current primitive, recorded before it draws.
    Win32::ID3D11Texture2D* RealTexture;
    Win32::ID3D11RenderTargetView* RealRTV;
    // The old mask screen while the mask screen grows.
    Win32::ID3D11Texture2D* StashTexture;
    Win32::ID3D11ShaderResourceView* StashSRV;
    Win32::ID3D11RenderTargetView* StashRTV;
};
extern D3D11MASKOBJECTS D3D11MaskObjects;

int Mask_D3D11_StashSurfaces();
int Mask_D3D11_CreateStage1(int width, int height);
int Mask_D3D11_CreateStage2(int oldWidth, int oldHeight);
int Mask_D3D11_ApplyAfterDraw(const RECT* rect);
int Mask_D3D11_BeforeDraw(const RECT* rect);
int Mask_D3D11_Fill(int flag);
int Mask_D3D11_ReleaseSurfaces();
int Mask_D3D11_SetActive();
int Mask_D3D11_UpdateImage(const RECT* rect);
// The mask screen's texture and render-target view while the mask is in use and they exist (the
// draw target binding takes them in place of the real target): true, else false.
bool Mask_D3D11_DrawingTarget(Win32::ID3D11Texture2D** texture, Win32::ID3D11RenderTargetView** view);

// ---- Direct3D 9 ----
struct D3D9MASKOBJECTS {
    // The mask size rounded up to powers of two: the size of both textures.
    std::int32_t TextureWidth, TextureHeight;
    // The mask bytes in the alpha of the mask alpha format, one per pixel.
    Win32::IDirect3DTexture9* ImageTexture;
    // What primitives draw into while the mask is in use, and its level-0 surface.
    Win32::IDirect3DTexture9* ScreenTexture;
    Win32::IDirect3DSurface9* DrawingSurface;
    // The real target of the current primitive and the mask surface, recorded before it draws.
    Win32::IDirect3DSurface9* RealSurface;
    Win32::IDirect3DSurface9* SavedMaskSurface;
    // The old objects while the mask screen grows.
    Win32::IDirect3DTexture9* StashScreenTexture;
    Win32::IDirect3DSurface9* StashSurface;
    Win32::IDirect3DTexture9* StashImageTexture;
};
extern D3D9MASKOBJECTS D3D9MaskObjects;

// The vertex of the mask pass: 2D vertex type 2 (two texture coordinate sets), 40 bytes.
struct D3D9MASKVERTEX {
    float X, Y, Z, Rhw;
    Win32::D3DCOLOR Diffuse, Specular;
    float U0, V0, U1, V1;
};
static_assert(sizeof(D3D9MASKVERTEX) == 40);
// The blend set-up of the mask pass (kind 3, or kind 6 for the reverse rule): the mask screen
// texture's colour in stage 0, the mask image's alpha in stage 1, an alpha test that passes a mask
// value of 0 (reverse: not 0), the colour written as it is and the target's alpha kept.
void Mask_D3D9_PassBlend(int reverse, D3D9UserBlendInfo* blend);
// The strip of the pass over the rectangle: positions at each edge - 0.5, both texture coordinates
// the edge over the texture size; top-left, top-right, bottom-left, bottom-right.
void Mask_D3D9_PassStrip(const RECT* rect, int textureWidth, int textureHeight, D3D9MASKVERTEX strip[4]);

int Mask_D3D9_StashSurfaces();
int Mask_D3D9_CreateStage1(int width, int height);
int Mask_D3D9_CreateStage2(int oldWidth, int oldHeight);
int Mask_D3D9_ApplyAfterDraw(const RECT* rect);
int Mask_D3D9_BeforeDraw(const RECT* rect);
int Mask_D3D9_Fill(int flag);
int Mask_D3D9_ReleaseSurfaces();
int Mask_D3D9_SetActive();
int Mask_D3D9_UpdateImage(const RECT* rect);
// The mask screen's surface while the mask is in use and it exists (the draw target binding takes
// it in place of the real target): true, else false.
bool Mask_D3D9_DrawingTarget(Win32::IDirect3DSurface9** surface);
// The real draw target of slot 0 that the mask screen stands in for (a shadow map's surface, a
// graph's multisample surface first, the screen), or null.
Win32::IDirect3DSurface9* Mask_D3D9_RealTarget();

} // namespace VaVor
