// The graphics system's record, the drawing state with its setters and queries,
// the graph-creation settings that are only stored, and the reset of the drawing
// state at every graphics start-up.
#include "VaGraphics.h"

#include "VaMask.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWindow.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <cstring>

namespace VaVor {

// Shared by all the graphics code here. A zero in ScreenWidth, ScreenHeight or ColorBits is read
// as not chosen yet: InitGraphicsSystem then puts in 640 by 480 and 16 bits.
GRAPHSYS GraphSys{};

namespace {

// Limits a value to 0 to 255 without wrapping: -5 becomes 0 and 300 becomes 255.
int ClampByte(int v) {
    return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// Passes the stored tint to the drawing path in use. Software drawing takes it packed as 0xRRGGBB,
// so a tint of 255, 128, 0 is sent as 0xFF8000.
void HandTintOn() {
    const DRAWSTATE& d = GraphSys.Draw;
    if (HardwareGraphics())
        PlatformApplyBlendSettings(0);
    else
        MemImgSetDrawBright(static_cast<std::uint32_t>(d.TintRed) << 16 |
                            static_cast<std::uint32_t>(d.TintGreen) << 8 | d.TintBlue);
}

// Sends out the queued draws. It has to run before a state change, or draws queued under the old
// state would be made with the new one.
void FlushBatchAndModel() {
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
}

} // namespace

// Blocks only while the window is inactive and ActivationBusy is 0; with ActivationBusy set it
// returns at once.
void WaitForActiveWindow() {
    if (WindowState.WindowActive == 0 && WindowState.ActivationBusy == 0) WaitWhileWindowInactive();
}

// ---- Drawing-state setters ----

int ChooseBlendMode(int mode, int param) {
    DRAWSTATE& d = GraphSys.Draw;
    if (d.BlendMode == mode && d.BlendParam == param) return 0;
    WaitForActiveWindow();
    // This must be compared before the new mode is stored. A change of the parameter alone does
    // not raise DrawStateChanged.
    if (d.BlendMode != mode) GraphSys.DrawStateChanged = 1;
    d.BlendMode = mode;
    d.BlendParam = ClampByte(param);
    // The software blend state is kept up to date under hardware drawing too; only the platform
    // call below depends on the mode.
    MemImgSetBlendMode(d.BlendMode, d.BlendParam);
    if (HardwareGraphics()) PlatformApplyBlendSettings(0);
    return 0;
}

// Setting the tint already in force costs nothing. Otherwise the parts are clamped before they are
// narrowed to bytes, so 300 is stored as 255 and not as 44.
int SetDrawTint(int red, int green, int blue) {
    DRAWSTATE& d = GraphSys.Draw;
    if (d.TintRed == red && d.TintGreen == green && d.TintBlue == blue) return 0;
    d.TintRed = static_cast<std::uint8_t>(ClampByte(red));
    d.TintGreen = static_cast<std::uint8_t>(ClampByte(green));
    d.TintBlue = static_cast<std::uint8_t>(ClampByte(blue));
    HandTintOn();
    return 0;
}

// Hands the stored tint and blend graph on again. The blend graph is looked up afresh from its
// handle, so a handle that no longer resolves, or one with a hardware image, leaves BlendImage
// null instead of a stale pointer.
int HandDrawSettingsToSoftware() {
    HandTintOn();
    GRAPHREC* blend = GraphSys.Draw.BlendGraph > 0 ? LookupGraph(GraphSys.Draw.BlendGraph, 0) : nullptr;
    GraphSys.BlendImage = blend != nullptr && !IsHardwareImage(blend->Image) ? &blend->SoftView : nullptr;
    return 0;
}

// Offsets are kept as given, without clamping, because they may be negative. ColourOffsetF holds
// the same values scaled by 255, so 51 becomes 0.2 and -255 becomes -1.
int SetDrawColourOffset(int red, int green, int blue) {
    DRAWSTATE& d = GraphSys.Draw;
    if (d.ColourOffset[0] == red && d.ColourOffset[1] == green && d.ColourOffset[2] == blue) return 0;
    d.ColourOffset[0] = red;
    d.ColourOffset[1] = green;
    d.ColourOffset[2] = blue;
    for (int i = 0; i < 3; ++i) d.ColourOffsetF[i] = static_cast<float>(d.ColourOffset[i]) / 255.0f;
    if (HardwareGraphics()) PlatformSetColourOffset(red, green, blue);
    return 0;
}

// Here a new reference value alone raises DrawStateChanged, unlike the parameter in
// ChooseBlendMode.
int SetAlphaTestMode(int mode, int reference) {
    DRAWSTATE& d = GraphSys.Draw;
    if (d.AlphaTestMode == mode && d.AlphaTestRef == reference) return 0;
    WaitForActiveWindow();
    d.AlphaTestMode = mode;
    d.AlphaTestRef = ClampByte(reference);
    GraphSys.DrawStateChanged = 1;
    if (HardwareGraphics()) PlatformApplyBlendSettings(0);
    return 0;
}

int SetSamplingMode(int mode) {
    DRAWSTATE& d = GraphSys.Draw;
    if (d.SamplingMode == mode) return 0;
    d.SamplingMode = mode;
    GraphSys.DrawStateChanged = 1;
    if (HardwareGraphics()) PlatformSetSamplingMode(mode);
    return 0;
}

// A negative stage means all 16 stages, and one above 15 is ignored with a result of 0. The stage
// goes on to the platform unchanged, so the platform call also receives the negative value.
int SetSamplerAddressModes(int u, int v, int stage) {
    DRAWSTATE& d = GraphSys.Draw;
    if (stage > 15) return 0;
    if (stage < 0) {
        bool same = true;
        // The call is skipped only if every stage already holds both modes; one differing stage is
        // enough to flush and set them all.
        for (int i = 0; i < 16; ++i) same = same && d.AddressU[i] == u && d.AddressV[i] == v;
        if (same) return 0;
        FlushBatchAndModel();
        for (int i = 0; i < 16; ++i) d.AddressU[i] = u, d.AddressV[i] = v;
    } else {
        if (d.AddressU[stage] == u && d.AddressV[stage] == v) return 0;
        // The flush comes before the new modes are stored, so that queued draws still use the old
        // ones.
        FlushBatchAndModel();
        d.AddressU[stage] = u;
        d.AddressV[stage] = v;
    }
    GraphSys.DrawStateChanged = 1;
    if (HardwareGraphics()) PlatformSetTextureAddressMode(u, v, stage);
    return 0;
}

namespace {

// A graph of 0 or less removes the blend graph. A positive handle that does not resolve returns -1
// before any state is touched, so the previous blend graph stays selected.
int ApplyBlendGraph(int graph, int type, const int* params) {
    GRAPHREC* record = nullptr;
    if (graph > 0) {
        record = LookupGraph(graph, 0);
        if (record == nullptr) return -1;
    }
    DRAWSTATE& d = GraphSys.Draw;
    d.BlendGraph = graph > 0 ? graph : -1;
    WaitForActiveWindow();
    // Type 0 reads one parameter and type 1 reads two, so params must hold that many unless it is
    // null, which counts as zeros. Type 2 reads none, and both values stay 0.
    int clamped[2] = {0, 0};
    if (record != nullptr) {
        if (type == 0) {
            clamped[0] = ClampByte(params != nullptr ? params[0] : 0);
        } else if (type == 1) {
            clamped[0] = ClampByte(params != nullptr ? params[0] : 0);
            clamped[1] = ClampByte(params != nullptr ? params[1] : 0);
            d.BlendBorderParam = clamped[0];
            d.BlendBorderRange = clamped[1];
            if (!HardwareGraphics()) MemImgSetBlendImageParam(clamped[0], clamped[1]);
        }
    }
    if (!HardwareGraphics()) {
        // Software drawing reads the blend picture straight from the graph's record, so this
        // pointer is good only as long as that graph exists. Shutdown clears it for the same
        // reason.
        GraphSys.BlendImage =
            record != nullptr && !IsHardwareImage(record->Image) ? &record->SoftView : nullptr;
    } else {
        // A null record tells the platform that no blend graph is selected.
        PlatformSetBlendGraph(record, type, clamped);
    }
    return 0;
}

} // namespace

int SelectBlendGraph(int graph, int type, const int* params) {
    // Only types 0 to 2 exist: a negative one would index the back ends' tables from below.
    if (type < 0 || type > 2) return -1;
    return ApplyBlendGraph(graph, type, params);
}

// Type 1 takes the border first and the range second; ApplyBlendGraph clamps both to 0 to 255.
int SelectBlendGraphWithBorder(int graph, int border, int range) {
    const int params[2] = {border, range};
    return SelectBlendGraph(graph, 1, params);
}

// ---- Stored settings ----

int SetTransparentColour(int red, int green, int blue) {
    // With an 8-bit screen the call succeeds but changes nothing.
    if (GraphSys.ColorBits == 8) return 0;
    // The parts are masked here, not clamped, so 300 becomes 44. The result is packed as 0xRRGGBB.
    const std::uint32_t colour = static_cast<std::uint32_t>(red & 255) << 16 |
                                 static_cast<std::uint32_t>(green & 255) << 8 |
                                 static_cast<std::uint32_t>(blue & 255);
    GraphSys.TransparentColor = colour;
    // The colour is held in two places, and both must be set together to agree.
    DefaultTransparentColor = colour;
    return 0;
}

// The flag is stored inverted, so a zero in the record means the feature is on. The setters for
// alpha files, palette textures, image transfer and hardware rendering do the same.
int SetNewGraphDeletable(int flag) {
    GraphSys.KeepUntilTerminationSetting = !flag;
    return 0;
}

int IsNewGraphDeletable() {
    return !GraphSys.KeepUntilTerminationSetting;
}

int SetAlphaImageFileUse(int flag) {
    GraphSys.NoAlphaImageSetting = !flag;
    return 0;
}

int SetPaletteTextureUse(int flag) {
    GraphSys.NoPaletteTextureSetting = !flag;
    return 0;
}

int SetImageTransferOption(int flag) {
    GraphSys.KeyingOffSetting = !flag;
    return 0;
}

// The record keeps the bare pointer, so the variable must stay valid until another one is set or
// the graph is gone. It is zeroed at once, and passing null detaches it.
int SetGraphNoticeVariable(int graph, std::int32_t* variable) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    record->NoticeVariable = variable;
    if (variable != nullptr) *variable = 0;
    return 0;
}

int SetGraphDropOnRebuild(int graph, int flag) {
    GRAPHREC* record = LookupGraph(graph, 0);
    if (record == nullptr) return -1;
    record->DropOnRebuild = flag != 0 ? 1 : 0;
    return 0;
}

// The choice between hardware and software is made at start-up, so it is refused once the library
// is initialised.
int SetHardwareRendering(int flag) {
    if (LibInitialized) return -1;
    GraphSys.SoftwareRequested = !flag;
    return 0;
}

// Null does not switch restoring off: it puts back ReloadAllGraphsFromSources, the same default
// that InitGraphicsSystem fills in.
int SetRestoreHook(GraphRestoreHook hook) {
    GraphSys.RestoreHook = hook != nullptr ? hook : &ReloadAllGraphsFromSources;
    return 0;
}

// Only stores the clamped colour. CreateSoftwareScreens reads it for its first fill, so for that
// it has to be set before start-up.
int SetBackgroundColour(int red, int green, int blue, int alpha) {
    GraphSys.BackRed = ClampByte(red);
    GraphSys.BackGreen = ClampByte(green);
    GraphSys.BackBlue = ClampByte(blue);
    GraphSys.BackAlpha = ClampByte(alpha);
    GraphSys.BackgroundSet = 1;
    return 0;
}

// ---- Queries ----

int ReadBlendMode(int* mode, int* param) {
    // As in the other queries here, each output is optional and a null pointer is skipped.
    if (mode != nullptr) *mode = GraphSys.Draw.BlendMode;
    if (param != nullptr) *param = GraphSys.Draw.BlendParam;
    return 0;
}

int ReadDrawColourOffset(int* red, int* green, int* blue) {
    if (red != nullptr) *red = GraphSys.Draw.ColourOffset[0];
    if (green != nullptr) *green = GraphSys.Draw.ColourOffset[1];
    if (blue != nullptr) *blue = GraphSys.Draw.ColourOffset[2];
    return 0;
}

// Before a depth has been chosen this answers 16, the same default that InitGraphicsSystem stores.
int ReadScreenColourBits() {
    return GraphSys.ColorBits == 0 ? 16 : GraphSys.ColorBits;
}

int ReadScreenColorBits() {
    return ReadScreenColourBits();
}

// Gives the stored values as they are, so they can be 0 before start-up; ReadScreenSize and
// ReadScreenColourBits put defaults in their place.
int ReadScreenMode(int* width, int* height, int* bits) {
    if (width != nullptr) *width = GraphSys.ScreenWidth;
    if (height != nullptr) *height = GraphSys.ScreenHeight;
    if (bits != nullptr) *bits = GraphSys.ColorBits;
    return 0;
}

// Each axis falls back by itself: a QueryWidth of 800 with a QueryHeight of 0 gives 800 by 480.
int ReadScreenSize(int* width, int* height) {
    if (width != nullptr) *width = GraphSys.QueryWidth != 0 ? GraphSys.QueryWidth : 640;
    if (height != nullptr) *height = GraphSys.QueryHeight != 0 ? GraphSys.QueryHeight : 480;
    return 0;
}

// Screens are answered first, then graphs, then shadow maps. If nothing matches, the outputs are
// left untouched and -1 is returned.
int MeasureGraph(int graph, int* width, int* height) {
    if (graph == DrawTargetBackScreen || graph == DrawTargetFrontScreen) return ReadScreenSize(width, height);
    if (GRAPHREC* record = LookupGraph(graph, 0)) {
        if (width != nullptr) *width = record->Width;
        if (height != nullptr) *height = record->Height;
        return 0;
    }
    if (SHADOWMAPREC* map = LookupShadowMap(graph, 0)) {
        if (width != nullptr) *width = map->Width;
        if (height != nullptr) *height = map->Height;
        return 0;
    }
    return -1;
}

int MeasureGraphTexture(int graph, int* width, int* height) {
    if (GRAPHREC* record = LookupGraph(graph, 0)) {
        GRAPHTEX* image = record->Image;
        // Gives the size of the first piece's texture, which can differ from the picture's own
        // size. Software images, and hardware images without pieces, fall back to the picture's
        // size.
        if (IsHardwareImage(image) && image->PieceCount > 0) {
            if (width != nullptr) *width = image->Pieces[0].TextureWidth;
            if (height != nullptr) *height = image->Pieces[0].TextureHeight;
        } else {
            if (width != nullptr) *width = record->Width;
            if (height != nullptr) *height = record->Height;
        }
        return 0;
    }
    if (SHADOWMAPREC* map = LookupShadowMap(graph, 0)) {
        if (width != nullptr) *width = map->Width;
        if (height != nullptr) *height = map->Height;
        return 0;
    }
    return -1;
}

int CountGraphHandles() {
    const RESHANDLE_MANAGER& manager = ResKindManagers[RESHANDLE_KIND_GRAPH];
    return manager.Registered ? manager.LiveCount : 0;
}

// Before start-up this tells what has been requested; afterwards it tells whether the hardware is
// ready.
int IsHardwareRendering() {
    if (!LibInitialized) return GraphSys.SoftwareRequested ? 0 : 1;
    return GraphSys.HardwareReady ? 1 : 0;
}

int HasRestoreHook() {
    return GraphSys.RestoreHook != nullptr ? 1 : 0;
}

int ReadPixelCentreFlag() {
    return GraphSys.PixelCentre;
}

int ReadShaderModelLevel() {
    // Software drawing has no shaders; the back ends answer for their devices.
    return 0;
}

// Counts UTF-16 units up to the terminator, not characters, so one character stored as a surrogate
// pair counts as 2. Null gives 0.
int WideStrLength(const char16_t* text) {
    int n = 0;
    if (text == nullptr) return 0;
    while (text[n] != 0) ++n;
    return n;
}

// ---- Reset ----

int ResetDrawSettings() {
    DRAWSTATE& d = GraphSys.Draw;
    const RECT requested = GraphSys.RequestedArea;
    // ModelField has to survive the reset, so it is saved before the memset and put back after it.
    const int modelField = d.ModelField;
    std::memset(&d, 0, sizeof d);
    GraphSys.RequestedArea = requested;
    d.ModelField = modelField;

    // The memset leaves 0 in the address modes, so all 16 stages are moved to 3 here.
    for (int i = 0; i < 16; ++i) {
        if (d.AddressU[i] == 0) d.AddressU[i] = 3;
        if (d.AddressV[i] == 0) d.AddressV[i] = 3;
        if (d.AddressW[i] == 0) d.AddressW[i] = 3;
    }
    // ApplyBlendGraph also stores -1 for no blend graph. BlendImage is cleared with it so that
    // software drawing does not go on using the old picture.
    d.BlendGraph = -1;
    GraphSys.BlendImage = nullptr;
    d.DepthEnable2D = d.DepthWrite2D = 0;
    d.DepthEnable3D = d.DepthWrite3D = 0;
    d.DepthCompare2D = d.DepthCompare3D = 4;
    GraphTransforms.LightsChanged = 1;
    GraphSys.DrawStateChanged = 1;
    d.Depth2D = 0.2f;
    GraphSys.ColorKeyAlpha = 1;
    DefaultUseTransparentColorFlag = 1;
    d.SamplingMode = 0;
    d.MaxAnisotropy = 1;
    d.FillMode = 3;
    d.BlendMode = 0;
    d.BlendParam = 0;
    // Called directly because ChooseBlendMode(0, 0) would find the zeroed state equal and return
    // without telling the software side.
    MemImgSetBlendMode(0, 0);
    d.AlphaTestMode = -1;

    // A tint of 255 in each part is sent to software drawing as 0xFFFFFF. It must be stored before
    // HandTintOn, which reads it from the drawing state.
    d.TintRed = d.TintGreen = d.TintBlue = 255;
    HandTintOn();
    if (d.ColourOffset[0] != 0 || d.ColourOffset[1] != 0 || d.ColourOffset[2] != 0)
        PlatformSetColourOffset(d.ColourOffset[0], d.ColourOffset[1], d.ColourOffset[2]);

    d.FogMode = 3;
    d.FogColour = 0xFFFFFFFFu;
    d.FogStart = 0.0f;
    d.FogEnd = 1500.0f;
    // These three calls repeat the fog values just stored, so a changed default has to be changed
    // in both places.
    PlatformSetFogMode(3);
    PlatformSetFogColour(0xFFFFFFFFu);
    PlatformSetFogRange(0.0f, 1500.0f);

    GraphSys.CreateColorBits = 0;
    MaskScreen.InUse = 0;
    MaskScreen.UseRequested = 1;
    // The slot is set to the back screen first, because SelectDrawTarget presents a frame when the
    // target it leaves is the front screen.
    GraphSys.Targets[0] = DRAWTARGETSLOT{DrawTargetBackScreen, 0, 0};
    SelectDrawTarget(DrawTargetFrontScreen);
    // This has to follow SelectDrawTarget, which measures the new target and fills in TargetWidth
    // and TargetHeight.
    SetClipArea(0, 0, GraphSys.TargetWidth, GraphSys.TargetHeight);

    ResetTransformsAndLights();
    GraphSys.DrawStateChanged = 1;
    return 0;
}

} // namespace VaVor
