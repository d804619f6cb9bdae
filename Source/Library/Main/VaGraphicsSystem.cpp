// Graphics start-up and shutdown: the handle kinds, the platform stages, the
// software screens, the drawing-state reset, fonts and masks, and the fixed
// order in which everything is taken down again.
#include "VaGraphics.h"

#include "VaFont.h"
#include "VaLog.h"
#include "VaMask.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <initializer_list>

namespace VaVor {

int RegisterGraphKind();

// Makes the images that software drawing needs. On failure whatever was already made is left in
// place, and the caller releases it through TerminateGraphicsSystem.
int CreateSoftwareScreens() {
    int width = 0, height = 0;
    ReadScreenSize(&width, &height);
    // Only a depth of 16 picks the 16-bit format; every other depth gets 32-bit pixels.
    const int type = ReadScreenColourBits() == 16 ? MemImgColorR5G6B5 : MemImgColorX8R8G8B8;
    if (MemImgCreate(&GraphSys.ScreenImage, width, height, type) < 0) {
        LogWriteUTF16(u"仮画面用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    if (MemImgCreate(&GraphSys.AuxImage, width, height, type) < 0) {
        LogWriteUTF16(u"補助用の MEMIMG の作成に失敗しました\n");
        return -1;
    }
    MemImgSetup(&GraphSys.FontWorkImage, width, height, -1, 0, type, 0, 0, 0, nullptr);
    MemImgSetup(&GraphSys.FontWorkAlphaImage, width, height, -1, 0, type, 0, 1, 0, nullptr);
    // The raw fill takes a finished pixel value, so the background is first encoded in the screen
    // image's own format.
    const std::uint32_t background =
        EncodeColorForFormat(GraphSys.ScreenImage.Store->ColorFormat, GraphSys.BackRed, GraphSys.BackGreen,
                             GraphSys.BackBlue, GraphSys.BackAlpha);
    MemImgRawFill(&GraphSys.ScreenImage, nullptr, background);
    GraphSys.TargetImage = &GraphSys.ScreenImage;
    return 0;
}

int ReleaseSoftwareScreens() {
    MemImgRelease(&GraphSys.ScreenImage);
    MemImgRelease(&GraphSys.AuxImage);
    MemImgRelease(&GraphSys.FontWorkImage);
    MemImgRelease(&GraphSys.FontWorkAlphaImage);
    // TargetImage may point at ScreenImage, which has just been released, so it must not be kept.
    GraphSys.TargetImage = nullptr;
    return 0;
}

int InitGraphicsSystem() {
    if (GraphSys.Initialized) return 0;
    // If either side is 0, both are replaced, so a width of 800 with no height becomes 640 by 480.
    if (GraphSys.ScreenWidth == 0 || GraphSys.ScreenHeight == 0) {
        GraphSys.ScreenWidth = GraphSys.QueryWidth = 640;
        GraphSys.ScreenHeight = GraphSys.QueryHeight = 480;
        SetProjectionScreenSize(640, 480);
    }
    if (GraphSys.ColorBits == 0) {
        GraphSys.ColorBits = 16;
        MemImgSetDefaultColorType(0);
    }
    if (GraphSys.RestoreHook == nullptr) GraphSys.RestoreHook = &ReloadAllGraphsFromSources;
    // The graph kind is registered before the first platform stage. If that stage fails,
    // Initialized is still 0, and it is this registration that lets TerminateGraphicsSystem get
    // past its early return.
    RegisterGraphKind();
    RegisterShaderHandleKinds();
    if (InitGraphicsPlatformStage0() < 0) {
        TerminateGraphicsSystem();
        return -1;
    }
    // Set before the drawing state is reset, because SelectDrawTarget, which the reset calls,
    // returns -1 while this is 0.
    GraphSys.Initialized = 1;
    if (GraphSys.HardwareReady) {
        PlatformSetupBaseState();
    } else if (CreateSoftwareScreens() < 0) {
        // Without its screens software drawing has nowhere to draw: start-up stops here.
        TerminateGraphicsSystem();
        return -1;
    }
    ResetDrawSettings();
    MemImgBuildTables();
    InitFontSystem();
    InitMaskSystem();
    if (InitGraphicsPlatformStage1() < 0) {
        TerminateGraphicsSystem();
        return -1;
    }
    for (int i = 0; i < 6; ++i) {
        WipeDrawTarget(nullptr);
        // Raised only around the platform call, so Presenting is 0 again before the next wipe.
        GraphSys.Presenting = 1;
        PresentBackBufferPlatform();
        GraphSys.Presenting = 0;
    }
    return 0;
}

int TerminateGraphicsSystem() {
    TerminateFontSystem();
    // A start-up that stopped half way is taken down too: a registered graph kind is enough to go
    // on.
    if (!GraphSys.Initialized && !ResKindManagers[RESHANDLE_KIND_GRAPH].Registered) return 0;
    GraphSys.Terminating = 1;
    TerminateMaskSystem();
    DeleteAllModelHandles();
    DeleteAllModelBaseHandles();
    DeleteAllLive2DModelHandles();
    DeleteAllGraphs();
    // The resources are deleted while the platform is still running and before their kinds are
    // unregistered. A kind that was never registered is skipped.
    for (int kind : {RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                     RESHANDLE_KIND_SHADERCONSTANTBUFFER, RESHANDLE_KIND_SHADER})
        if (ResKindManagers[kind].Registered) DeleteAllResHandles(kind, nullptr);
    DeleteAllLights();
    DeleteDefaultLight();
    ReleaseSoftwareScreens();
    TerminateGraphicsPlatform();
    MemFree(GraphSys.VertexColourBuffer);
    // Pointers and sizes are cleared after each free, so that a later start-up does not take up
    // freed memory.
    GraphSys.VertexColourBuffer = nullptr;
    GraphSys.VertexColourBufferSize = 0;
    MemFree(GraphSys.DivHandleList);
    GraphSys.DivHandleList = nullptr;
    GraphSys.DivHandleCount = 0;
    for (int kind : {RESHANDLE_KIND_SHADOWMAP, RESHANDLE_KIND_VERTEXBUFFER, RESHANDLE_KIND_INDEXBUFFER,
                     RESHANDLE_KIND_SHADER, RESHANDLE_KIND_SHADERCONSTANTBUFFER, RESHANDLE_KIND_GRAPH})
        if (ResKindManagers[kind].Registered) UnregisterResKind(kind);
    FreeDrawWorkBuffers();
    // The pointer led into a graph record, and the graphs are gone by now.
    GraphSys.BlendImage = nullptr;
    GraphSys.Draw.BlendGraph = -1;
    GraphSys.Terminating = 0;
    GraphSys.Initialized = 0;
    return 0;
}

} // namespace VaVor
