// The scene brackets of the Direct3D 9 back end: the device, state cache and batch open a scene
// before their first draw and close it before presents, reads and target changes.
#include "Windows/VaGraphicsD3D9.h"

#include "Windows/VaGraphicsApiWrappers.h"

namespace VaVor {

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

} // namespace VaVor
