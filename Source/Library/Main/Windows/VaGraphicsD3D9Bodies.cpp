// The bodies of the Direct3D 9 back end not built yet, the scene brackets, and the
// operations of its drawing side that the device, state cache and batch call:
// the platform bodies count their calls first and answer as the dispatch table
// says a body answers without a device (-1) or with nothing to do (0).
#include "Windows/VaGraphicsD3D9.h"

#include "VaLog.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "Windows/VaWinAPI.h"
#include "graphics/platform/GraphicsBackEndBodies.h"

namespace VaVor {





// ---- The scene and the drawing side, as far as the device, state cache and batch call them ----

void Graphics_D3D9_EnsureBeginScene() {
    if (!D3D9Dev_IsCreated() || D3D9StateCache.SceneOpen) return;
    D3D9Dev_BeginScene();
    D3D9StateCache.SceneOpen = 1;
    D3D9StateCache.LastDrawFlags = 0;
}

void Graphics_D3D9_EndSceneIfOpen() {
    if (!D3D9StateCache.SceneOpen) return;
    D3D9Dev_EndScene();
    D3D9StateCache.SceneOpen = 0;
}


// The blend set-up and draw preparation: nothing is resolved yet.
int Graphics_D3D9_ApplyUserBlendSetup(const D3D9UserBlendInfo*, int, int, int) {
    return 0;
}

// The draw input: only what the cache records is kept (the device is not told yet).
int Graphics_D3D9_DrawInput_SetTexture(Win32::IDirect3DBaseTexture9* texture) {
    if (D3D9StateCache.Texture == texture) return 0;
    D3D9StateCache.Texture = texture;
    D3D9StateCache.TextureDirty = 1;
    return 0;
}

int Graphics_D3D9_ApplyDrawState(int flags) {
    D3D9StateCache.LastDrawFlags = flags;
    return 0;
}

int Graphics_D3D9_DrawInput_SetBlendTexture(Win32::IDirect3DBaseTexture9* texture, int width, int height) {
    D3D9StateCache.BlendTexture = texture;
    if (texture != nullptr && width > 0 && height > 0) {
        D3D9StateCache.BlendGraphWidth = static_cast<float>(width);
        D3D9StateCache.BlendGraphHeight = static_cast<float>(height);
        D3D9StateCache.BlendGraphInvWidth = 1.0f / static_cast<float>(width);
        D3D9StateCache.BlendGraphInvHeight = 1.0f / static_cast<float>(height);
    }
    return 0;
}

// The blend mode and user blend of the draw input: only what the cache records is kept.
int Graphics_D3D9_DrawInput_SetBlendMode(int mode, const int* userBlend, int textureAlphaTest,
                                         int textureAlphaBlend) {
    if (!D3D9Dev_IsCreated()) return -1;
    std::int32_t* const fields[7] = {&D3D9StateCache.UserBlendEnable,   &D3D9StateCache.UserSrcBlend,
                                     &D3D9StateCache.UserDestBlend,     &D3D9StateCache.UserBlendOp,
                                     &D3D9StateCache.UserSrcBlendAlpha, &D3D9StateCache.UserDestBlendAlpha,
                                     &D3D9StateCache.UserBlendOpAlpha};
    D3D9StateCache.BlendMode = mode;
    for (int i = 0; i < 7; ++i) *fields[i] = userBlend[i];
    D3D9StateCache.TextureAlphaTest = textureAlphaTest;
    D3D9StateCache.TextureAlphaBlend = textureAlphaBlend;
    D3D9StateCache.BlendDirty = 1;
    D3D9StateCache.ShaderReselect = 1;
    return 0;
}

// The blend graph's parameters: only what the cache records is kept.
int Graphics_D3D9_DrawInput_SetBlendParams(int kind, const int* params) {
    if (kind == 0 && params != nullptr) D3D9StateCache.BlendGraphFade = params[0];
    if (kind == 1 && params != nullptr) {
        D3D9StateCache.BlendGraphBorder = params[0];
        D3D9StateCache.BlendGraphBorderRange = params[1];
    }
    D3D9StateCache.BlendGraphKind = kind;
    return 0;
}

} // namespace VaVor
