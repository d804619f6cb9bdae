// Transforms, the camera that every draw target sets up, projections, the view
// frustum, the light table, fog and depth switches, snapshots of the draw
// settings, the sine-table lookup and the shared draw work buffers.
#include "VaGraphics.h"

#include "VaBase.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "VaPendingServices.h"
#include "Windows/VaSystemWin.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <initializer_list>

#include <cmath>
#include <cstring>

namespace VaVor {

// Holds the shared transform and light state and passes changes to the platform layer. The Store
// functions flush queued drawing, replace one matrix, recompute the combined products and frustum,
// and update the device when hardware graphics is in use. Apply2DProjection and
// ApplyWorldMatrixDirect put other matrices on the device and clear the applied flags, from which
// RefreshDeviceTransforms later learns what to send again. Light changes only set LightsChanged;
// ApplyLightSettings then packs the enabled lights into consecutive device slots.
// ResetTransformsAndLights gives this state its starting values, so it has to come before the
// settings it would wipe.
GRAPHTRANSFORMS GraphTransforms{};

// One light of the light table; the block from Type to OuterAngle is what the back ends receive.
struct LIGHTREC {
    // Must equal the check part of a handle, so that a handle to a deleted light does not reach a
    // newer light in the same slot.
    std::int32_t CheckNumber;
    std::int32_t Handle;
    std::int32_t Type;
    float Diffuse[4], Specular[4], Ambient[4];
    float Position[3], Direction[3];
    float Range, Falloff;
    float Attenuation[3];
    float InnerAngle, OuterAngle;
    // Device slot the light was last sent to, or -1 before the first time. It is compared with the
    // newly assigned slot to decide whether the light must be sent again.
    std::int32_t DeviceSlot;
    std::int32_t Enabled;
    // Non-zero makes ApplyLightSettings send the record even when its device slot stays the same.
    std::int32_t Changed;
};

namespace {

constexpr int LightSlots = 4096;

struct LIGHTTABLE {
    LIGHTREC* Slots[LightSlots];
    int Count;
    // One past the highest occupied slot; slots from here on are empty, though there may be holes
    // below.
    int UsedEnd;
    int CheckCounter;
    int DeviceSlots[256];
    // Tells the next application which device slots are still switched on beyond those it fills;
    // -1 after an application without lights.
    int HighestDeviceSlot;
    int EnabledCount; // lights put on the device by the last application
    // Handle of the light made by ResetTransformsAndLights. It needs an explicit -1, because a
    // zero would not read as "none" in the tests for a negative handle.
    int DefaultLight = -1;
};
LIGHTTABLE LightTable;

// Sends out queued 2D batches and pending model draws. It has to run before a state change, or
// drawing requested under the old state would be carried out with the new one.
void Flush() {
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
}

// Turns a handle into its record, or null for a negative handle, another kind, a slot outside the
// table, an empty slot or an outdated check number.
LIGHTREC* LookupLight(int handle) {
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_LIGHT) return nullptr;
    const int slot = ResHandleIndex(handle);
    if (slot >= LightSlots) return nullptr;
    LIGHTREC* light = LightTable.Slots[slot];
    if (light == nullptr || light->CheckNumber != ResHandleCheck(handle)) return nullptr;
    return light;
}

// Appends at UsedEnd while there is room and searches for a hole only once UsedEnd has reached
// 4096. A slot freed in the middle therefore stays empty until then, which also delays its reuse
// under a new check number. Returns the handle, or -1 when the table or memory is exhausted.
int CreateLightRecord() {
    int slot = -1;
    if (LightTable.UsedEnd >= LightSlots) {
        for (int i = 0; i < LightSlots; ++i) {
            if (LightTable.Slots[i] == nullptr) {
                slot = i;
                break;
            }
        }
        // A full table refuses the light instead of writing past its end.
        if (slot < 0) return -1;
    } else {
        slot = LightTable.UsedEnd;
    }
    LIGHTREC* light = static_cast<LIGHTREC*>(VA_MEMALLOC_ZERO(sizeof(LIGHTREC)));
    if (light == nullptr) {
        LogWriteUTF16(u"ライト用のメモリの確保に失敗しました");
        return -1;
    }
    light->CheckNumber = LightTable.CheckCounter;
    // The numbers run from 0 to 254 and wrap, so they stay within the eight bits left free below
    // the kind in the handle.
    LightTable.CheckCounter = LightTable.CheckCounter >= 254 ? 0 : LightTable.CheckCounter + 1;
    // Slot in the low 18 bits, check number above it, kind above that. Slot 5 with check number 3
    // gives 0xB03 shifted left by 18, which is 0x2C0C0000, and with the slot 0x2C0C0005.
    light->Handle = slot | (light->CheckNumber | 0xB00) << 18;
    for (int i = 0; i < 4; ++i) {
        light->Diffuse[i] = 1.0f;
        light->Specular[i] = 1.0f;
        light->Ambient[i] = 0.33f;
    }
    light->Range = 2000.0f;
    light->Falloff = 1.0f;
    // The other two attenuation terms, the position, the direction and Type stay zero from the
    // allocation. The creating function must set Type, because ApplyLightSettings picks up only
    // types 1 to 3.
    light->Attenuation[0] = 0.1f;
    light->InnerAngle = light->OuterAngle = 2.0f;
    light->DeviceSlot = -1;
    light->Enabled = 1;
    light->Changed = 1;
    LightTable.Slots[slot] = light;
    ++LightTable.Count;
    // Only an appended light moves the end; one that filled a hole lies below it already.
    if (slot == LightTable.UsedEnd) ++LightTable.UsedEnd;
    GraphTransforms.LightsChanged = 1;
    GraphSys.DrawStateChanged = 1;
    return light->Handle;
}

void SetIdentity(MAT4D* d, MAT4F* f) {
    SetIdentityMatrixDouble(d);
    if (f != nullptr) SetIdentityMatrix(f);
}

} // namespace

// ---- Matrices ----

int UpdateCombinedTransforms() {
    // Recomputes what depends on the matrices, and returns at once while CombinedValid is set.
    // Code that changes World, View, Projection or ScreenShift must clear that flag first. The
    // draw area also shapes the frustum, but a change of it shows here only after the flag has
    // been cleared.
    GRAPHTRANSFORMS& t = GraphTransforms;
    if (t.CombinedValid) return 0;
    MultiplyMatricesDouble(&t.WorldView, &t.World, &t.View);
    MAT4D vp;
    MultiplyMatricesDouble(&vp, &t.View, &t.Projection);
    // Kept separately because it does not depend on the world matrix; the full product is the
    // world matrix applied in front of it.
    MultiplyMatricesDouble(&t.ViewProjectionShift, &vp, &t.ScreenShift);
    MultiplyMatricesDouble(&t.Combined, &t.World, &t.ViewProjectionShift);
    ConvertMatrixDoubleToFloat(&t.CombinedF, &t.Combined);
    std::memset(&t.ViewRotation, 0, sizeof t.ViewRotation);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.ViewRotation.m[r][c] = t.View.m[c][r];
    t.ViewRotation.m[3][3] = 1.0;
    ConvertMatrixDoubleToFloat(&t.ViewRotationF, &t.ViewRotation);
    // A cached inverse belongs to the previous product, so it is marked stale before the corners
    // below are unprojected.
    t.CombinedInverseValid = 0;
    t.CombinedValid = 1;
    if (!GraphSys.DrawAreaEmpty) {
        const RECT& a = GraphSys.DrawArea;
        for (int i = 0; i < 8; ++i) {
            // With a draw area of 640 by 480 at the origin, i = 5 (binary 101) gives right, top
            // and far: the screen point (640, 0, 1).
            const VEC3D screen{static_cast<double>((i & 1) ? a.right : a.left),
                               static_cast<double>((i & 2) ? a.bottom : a.top), (i & 4) ? 1.0 : 0.0};
            UnprojectScreenPoint(&screen, &t.FrustumCorners[i]);
        }
        // Corner i: bit 0 right, bit 1 bottom, bit 2 far. Each plane has three corners
        // and a fourth inside point that fixes the normal's side.
        const VEC3D* c = t.FrustumCorners;
        VEC3D centre{0, 0, 0};
        // The mean of the eight corners lies inside the frustum and serves as the reference point
        // for the plane signs.
        for (int i = 0; i < 8; ++i) centre.x += c[i].x / 8, centre.y += c[i].y / 8, centre.z += c[i].z / 8;
        // Corner triples in the order left, right, top, bottom, near, far. The four corners of a
        // side share one bit value: left uses 0, 2 and 4, which all have bit 0 clear. Winding does
        // not matter, since the sign is settled below.
        const int faces[6][3] = {{0, 2, 4}, {1, 5, 3}, {0, 4, 1}, {2, 3, 6}, {0, 1, 2}, {4, 6, 5}};
        for (int f = 0; f < 6; ++f) {
            VEC3D e1, e2, n;
            SubtractVectorsDouble(&e1, &c[faces[f][1]], &c[faces[f][0]]);
            SubtractVectorsDouble(&e2, &c[faces[f][2]], &c[faces[f][0]]);
            CrossVectorsDouble(&n, &e1, &e2);
            NormalizeVectorDouble(&n, &n);
            PLANED& p = t.FrustumPlanes[f];
            MakePlaneDouble(&p, &c[faces[f][0]], &n);
            // Flips a plane that has the centre on its negative side. Afterwards a negative
            // distance means outside for all six planes, which IsBoxOutsideView relies on.
            if (p.a * centre.x + p.b * centre.y + p.c * centre.z + p.d < 0) {
                p.a = -p.a, p.b = -p.b, p.c = -p.c, p.d = -p.d;
            }
        }
    } else {
        // Zeroed planes give a distance of 0 for a finite point, so IsBoxOutsideView reports
        // nothing as outside while the draw area is empty.
        std::memset(t.FrustumCorners, 0, sizeof t.FrustumCorners);
        std::memset(t.FrustumPlanes, 0, sizeof t.FrustumPlanes);
    }
    return 0;
}

// Flushes before touching the matrix, since pending draws belong to the old one. The double matrix
// is the master copy; the float copy is what the device receives.
int StoreWorldMatrixD(const MAT4D* matrix) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    Flush();
    t.World = *matrix;
    ConvertMatrixDoubleToFloat(&t.WorldF, &t.World);
    t.CombinedValid = 0;
    UpdateCombinedTransforms();
    if (HardwareGraphics()) {
        PlatformSetWorldMatrix(&t.WorldF);
        // Records that the device holds the stored matrix, which lets RefreshDeviceTransforms skip
        // it.
        t.WorldApplied = 1;
    }
    return 0;
}

// Follows the same order as the world matrix: flush, store, recompute, then send. The view also
// feeds ViewRotation, so both change together.
int StoreViewMatrixD(const MAT4D* matrix) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    Flush();
    t.View = *matrix;
    ConvertMatrixDoubleToFloat(&t.ViewF, &t.View);
    t.CombinedValid = 0;
    UpdateCombinedTransforms();
    if (HardwareGraphics()) {
        PlatformSetViewMatrix(&t.ViewF);
        t.ViewApplied = 1;
    }
    return 0;
}

// Widens the matrix and goes through the double path, so that flushing and recomputation happen in
// one place.
int StoreWorldMatrixF(const MAT4F* matrix) {
    MAT4D d;
    ConvertMatrixFloatToDouble(&d, matrix);
    return StoreWorldMatrixD(&d);
}

int StoreViewMatrixF(const MAT4F* matrix) {
    MAT4D d;
    ConvertMatrixFloatToDouble(&d, matrix);
    return StoreViewMatrixD(&d);
}

// Stores the matrix that follows the projection and moves the picture on the screen. It takes part
// in the combined product and therefore in the frustum corners too.
int StoreScreenShiftMatrixD(const MAT4D* matrix) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    Flush();
    t.ScreenShift = *matrix;
    ConvertMatrixDoubleToFloat(&t.ScreenShiftF, &t.ScreenShift);
    t.CombinedValid = 0;
    UpdateCombinedTransforms();
    if (HardwareGraphics()) {
        PlatformApplyProjection(nullptr);
        // The device now holds projection x screen shift: the projection is current.
        t.ProjectionApplied = 1;
    }
    return 0;
}

int StoreProjectionMatrixD(const MAT4D* matrix) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    Flush();
    t.Projection = *matrix;
    ConvertMatrixDoubleToFloat(&t.ProjectionF, &t.Projection);
    t.CombinedValid = 0;
    UpdateCombinedTransforms();
    if (HardwareGraphics()) {
        Flush();
        // The 3D projection replaces the 2D one on the device, so the next 2D draw has to call for
        // Apply2DProjection again.
        t.Mode2D = 0;
        t.ProjectionApplied = 1;
        PlatformApplyProjection(&t.ProjectionF);
    }
    return 0;
}

// Kind 2 selects the final branch of RebuildProjection, so later rebuilds keep using this matrix
// and ignore field of view, clip distances and aspect.
int UseCustomProjectionD(const MAT4D* matrix) {
    GraphTransforms.ProjectionKind = 2;
    GraphTransforms.CustomProjection = *matrix;
    return RebuildProjection();
}

// Builds the projection from the stored parameters: kind 0 is perspective, 1 orthographic,
// anything else the custom matrix. Callers set the parameters first and then call this for them to
// take effect.
int RebuildProjection() {
    GRAPHTRANSFORMS& t = GraphTransforms;
    // A missing target size falls back to 640 by 480, which also keeps the division below away
    // from zero. The aspect is height over width: 480 / 640 with a scale of 1 gives 0.75.
    const double width = GraphSys.TargetWidth > 0 ? GraphSys.TargetWidth : 640;
    const double height = GraphSys.TargetHeight > 0 ? GraphSys.TargetHeight : 480;
    const double aspect = height / width * t.ProjectionScale;
    MAT4D m;
    if (t.ProjectionKind == 0)
        MakePerspectiveMatrixDouble(&m, t.FieldOfView, t.NearZ, t.FarZ, aspect);
    else if (t.ProjectionKind == 1)
        MakeOrthoMatrixDouble(&m, t.OrthoSize, t.NearZ, t.FarZ, aspect);
    else
        m = t.CustomProjection;
    return StoreProjectionMatrixD(&m);
}

// Switches the device to the 2D projection once and leaves the stored 3D projection alone.
// Clearing ProjectionApplied makes the next RefreshDeviceTransforms bring the 3D one back.
int Apply2DProjection() {
    GRAPHTRANSFORMS& t = GraphTransforms;
    if (!HardwareGraphics() || t.Mode2D) return 0;
    Flush();
    t.Mode2D = 1;
    t.AllApplied = 0;
    t.ProjectionApplied = 0;
    PlatformApplyProjection(&t.Projection2DF);
    return 0;
}

// Sends the stored matrices that the device does not hold at the moment. With skipWorld set, the
// world matrix is left to the caller.
int RefreshDeviceTransforms(int skipWorld) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    if (!HardwareGraphics() || t.AllApplied) return 0;
    if (!skipWorld && !t.WorldApplied) PlatformApplyWorldMatrix(&t.WorldF), t.WorldApplied = 1;
    if (!t.ViewApplied) PlatformApplyViewMatrix(&t.ViewF), t.ViewApplied = 1;
    if (!t.ProjectionApplied) {
        // Queued 2D drawing still needs the projection that is about to be replaced.
        Flush();
        t.Mode2D = 0;
        PlatformApplyProjection(&t.ProjectionF);
        t.ProjectionApplied = 1;
    }
    PlatformSetTextureTransform(t.TextureTransformUse, &t.TextureTransform, t.TextureTransformStage);
    // If the world matrix was skipped and is not current, this stays 0, and a later call without
    // skipWorld still gets past the early return to send it.
    t.AllApplied = t.WorldApplied;
    return 0;
}

// Puts a matrix on the device without storing it, so World and the combined products keep their
// values. The cleared flags make the next full refresh restore the stored world matrix.
int ApplyWorldMatrixDirect(const MAT4F* matrix) {
    PlatformApplyWorldMatrix(matrix);
    GraphTransforms.WorldApplied = 0;
    GraphTransforms.AllApplied = 0;
    return 0;
}

int SetTextureTransform(int useFlag, const MAT4F* matrix, int stage) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    t.TextureTransformUse = useFlag;
    // A null matrix leaves the stored one in place, and RefreshDeviceTransforms will send that
    // stored one later.
    if (matrix != nullptr) t.TextureTransform = *matrix;
    t.TextureTransformStage = stage;
    PlatformSetTextureTransform(useFlag, matrix, stage);
    t.TextureTransformApplied = 0;
    t.AllApplied = 0;
    return 0;
}

int PlaceCamera(const VEC3F* position, const VEC3F* target, const VEC3F* up) {
    const VEC3D p{position->x, position->y, position->z}, t{target->x, target->y, target->z},
        u{up->x, up->y, up->z};
    return PlaceCameraD(&p, &t, &u);
}

// Straightens the up vector before building the view. Looking along (0, 0, 1) with up (0, 1, 1),
// side becomes (-1, 0, 0) and upFixed (0, 1, 0). Up must not be parallel to the line of sight,
// because both cross products would then be zero and no up direction would remain.
int PlaceCameraD(const VEC3D* position, const VEC3D* target, const VEC3D* up) {
    VEC3D d, side, upFixed;
    SubtractVectorsDouble(&d, target, position);
    CrossVectorsDouble(&side, &d, up);
    CrossVectorsDouble(&upFixed, &side, &d);
    NormalizeVectorDouble(&upFixed, &upFixed);
    MAT4D view;
    MakeLookAtMatrixDouble(&view, position, target, &upFixed);
    StoreViewMatrixD(&view);
    return 0;
}

// The shift is computed from the current target size, so it has to be set again after the size
// changes.
int SetCameraScreenCentreD(double x, double y) {
    GraphTransforms.CameraCentreX = x;
    GraphTransforms.CameraCentreY = y;
    MAT4D shift;
    MakeViewportMatrixDouble(&shift, x, y, GraphSys.TargetWidth, GraphSys.TargetHeight);
    return StoreScreenShiftMatrixD(&shift);
}

// Sets up the default camera for the current target, whose size must already be stored. The eye
// stands in front of the middle of the picture and looks along positive z.
int ResetViewForTarget() {
    GRAPHTRANSFORMS& t = GraphTransforms;
    const int width = GraphSys.TargetWidth, height = GraphSys.TargetHeight;
    SetClipArea(0, 0, width, height);
    t.ProjectionScale = 1.0;
    RebuildProjection();
    MAT4F identity;
    SetIdentityMatrix(&identity);
    StoreWorldMatrixF(&identity);
    // Integer halves: an odd width of 641 gives a centre of 320.
    SetCameraScreenCentreD(width / 2, height / 2);
    // Half the height divided by the tangent of half the field of view set below. At this distance
    // the target's height exactly fills that angle on the plane z = 0. For a height of 480, tz is
    // 240 / 0.57735026, about 415.69.
    const float tz = static_cast<float>(height / 2) / 0.57735026f;
    const VEC3D eye{static_cast<double>(width / 2), static_cast<double>(height / 2),
                    -static_cast<double>(tz)};
    const VEC3D at{static_cast<double>(width / 2), static_cast<double>(height / 2),
                   1.0 - static_cast<double>(tz)};
    const VEC3D up{0.0, 1.0, 0.0};
    PlaceCameraD(&eye, &at, &up);
    t.ProjectionKind = 0;
    t.FieldOfView = 1.0471975803375244;
    RebuildProjection();
    // Both distances follow tz, so the plane z = 0 stays between them. At a height of 480 they are
    // about 41.57 and 20415.69.
    t.NearZ = static_cast<double>(tz * 0.1f);
    t.FarZ = static_cast<double>(tz + 20000.0f);
    RebuildProjection();
    return 0;
}

// Takes eight corner points and gives each a mask with one bit for each plane it lies behind. The
// box is outside only if one plane has all eight points behind it. Masks 0x01 and 0x03 share bit
// 0, while 0x01 and 0x02 share nothing and count as visible, so a box near a frustum edge may be
// kept although nothing of it shows.
int IsBoxOutsideView(const VEC3F* points) {
    const PLANED* planes = GraphTransforms.FrustumPlanes;
    int behindAll = 0x3F;
    for (int i = 0; i < 8; ++i) {
        int behind = 0;
        for (int f = 0; f < 6; ++f) {
            const PLANED& p = planes[f];
            if (p.a * points[i].x + p.b * points[i].y + p.c * points[i].z + p.d < 0) behind |= 1 << f;
        }
        // A point behind no plane is inside the frustum, which settles the answer.
        if (behind == 0) return 0;
        behindAll &= behind;
    }
    return behindAll != 0 ? 1 : 0;
}

// ---- Lights ----

int CreateDirectionalLight(const VEC3F* direction) {
    // Creates the record and then fills in what is particular to this type. The lookup cannot fail
    // here, since the handle was just issued.
    const int handle = CreateLightRecord();
    if (handle < 0) return -1;
    LIGHTREC* light = LookupLight(handle);
    light->Type = 3;
    const float length =
        std::sqrt(direction->x * direction->x + direction->y * direction->y + direction->z * direction->z);
    // A zero vector cannot be normalized; the direction then stays at the zeros of the new record.
    if (length > 0.0f) {
        light->Direction[0] = direction->x / length;
        light->Direction[1] = direction->y / length;
        light->Direction[2] = direction->z / length;
    }
    return handle;
}

// Frees the record and empties its slot. The device is not touched here: the next
// ApplyLightSettings moves the remaining lights up and switches off the surplus slots.
int DeleteLight(int handle) {
    LIGHTREC* light = LookupLight(handle);
    if (light == nullptr) return -1;
    const int slot = ResHandleIndex(handle);
    MemFree(light);
    LightTable.Slots[slot] = nullptr;
    --LightTable.Count;
    // Drops trailing empty slots. With slots 0, 1 and 3 in use, deleting 3 lowers UsedEnd from 4
    // to 2.
    while (LightTable.UsedEnd > 0 && LightTable.Slots[LightTable.UsedEnd - 1] == nullptr)
        --LightTable.UsedEnd;
    // Forgetting the handle lets ResetTransformsAndLights create a new default light.
    if (handle == LightTable.DefaultLight) LightTable.DefaultLight = -1;
    GraphTransforms.LightsChanged = 1;
    GraphSys.DrawStateChanged = 1;
    return 0;
}

// Keeps the default light. DeleteLight may lower UsedEnd during the loop, which is harmless
// because only empty slots fall off the end.
int DeleteAllLights() {
    for (int i = 0; i < LightTable.UsedEnd; ++i) {
        LIGHTREC* light = LightTable.Slots[i];
        if (light != nullptr && light->Handle != LightTable.DefaultLight) DeleteLight(light->Handle);
    }
    return 0;
}

int DeleteDefaultLight() {
    if (LightTable.DefaultLight >= 0) DeleteLight(LightTable.DefaultLight);
    LightTable.DefaultLight = -1;
    return 0;
}

int CountLights() {
    return LightTable.Count;
}

// Reflects the last ApplyLightSettings, not lights created or deleted since.
int CountEnabledLights() {
    return LightTable.EnabledCount;
}

int SetLightingEnabled(int flag) {
    // Stored inverted, so the zeroed state after a reset means lighting is on.
    GraphTransforms.LightingOff = !flag;
    PlatformSetLightingOn(flag);
    GraphTransforms.LightsChanged = 1;
    GraphSys.DrawStateChanged = 1;
    return 0;
}

// Assigns device slots from 0 upwards, type 3 first, then 2, then 1, and sends only what differs
// from the last time. If lights on slots 0 and 1 lose the first, the second moves to slot 0 and
// slot 1 is switched off.
int ApplyLightSettings() {
    GRAPHTRANSFORMS& t = GraphTransforms;
    PlatformSetLightingOn(!t.LightingOff);
    if (!t.LightsChanged && !t.ResendAllLights) return 0;
    const int previousHighest = LightTable.HighestDeviceSlot;
    int deviceSlot = 0;
    for (int type : {3, 2, 1}) {
        int seen = 0;
        // Counting the occupied slots ends the scan once all existing lights have been seen,
        // instead of walking all 4096 slots.
        for (int i = 0; i < LightSlots && seen < LightTable.Count; ++i) {
            LIGHTREC* light = LightTable.Slots[i];
            if (light == nullptr) continue;
            ++seen;
            if (light->Type != type || !light->Enabled) continue;
            // The bound protects the 256-entry map; numbering and sending go on beyond it.
            if (deviceSlot < 256) LightTable.DeviceSlots[deviceSlot] = i;
            if (light->DeviceSlot != deviceSlot || light->Changed || t.ResendAllLights) {
                light->DeviceSlot = deviceSlot;
                light->Changed = 0;
                PlatformSetLightParams(deviceSlot, &light->Type);
                PlatformSetLightEnable(deviceSlot, 1);
            }
            ++deviceSlot;
        }
    }
    // Slots filled last time but not now would otherwise keep shining.
    for (int slot = deviceSlot; slot <= previousHighest; ++slot) PlatformSetLightEnable(slot, 0);
    LightTable.HighestDeviceSlot = deviceSlot - 1;
    LightTable.EnabledCount = deviceSlot;
    t.LightsChanged = 0;
    t.ResendAllLights = 0;
    GraphSys.DrawStateChanged = 1;
    PlatformSetLightingOn(!t.LightingOff);
    PlatformRefreshShadowMapParams();
    return 0;
}

// An unchanged value returns before the flush, so repeated calls do not break up a batch.
int SetFogOn(int flag) {
    if (GraphSys.Draw.FogOn == flag) return 0;
    Flush();
    GraphSys.Draw.FogOn = flag;
    GraphSys.DrawStateChanged = 1;
    if (HardwareGraphics()) PlatformSetFogOn(flag);
    return 0;
}

int ReapplyFogSwitch() {
    // Ordinary 2D draws switch the back end's fog off; a model gets the stored switch back (the
    // state cache's setter compares with what it holds and changes nothing when they agree).
    if (HardwareGraphics()) PlatformSetFogOn(GraphSys.Draw.FogOn);
    return 0;
}

// Only stores the switch and marks the draw state as changed; nothing is sent to the device here.
int SetDepthTestFor3D(int flag) {
    if (GraphSys.Draw.DepthEnable3D == flag) return 0;
    Flush();
    GraphSys.Draw.DepthEnable3D = flag;
    GraphSys.DrawStateChanged = 1;
    return 0;
}

int ResetTransformsAndLights() {
    GRAPHTRANSFORMS& t = GraphTransforms;
    // Also clears the applied flags, CombinedValid and Mode2D, so that nothing counts as being on
    // the device. The light table is separate and keeps its lights.
    std::memset(&t, 0, sizeof t);
    SetIdentity(&t.Projection2D, &t.Projection2DF);
    SetIdentity(&t.World, &t.WorldF);
    SetIdentity(&t.View, &t.ViewF);
    SetIdentity(&t.Projection, &t.ProjectionF);
    SetIdentity(&t.ScreenShift, &t.ScreenShiftF);
    SetIdentity(&t.Viewport, &t.ViewportF);
    SetIdentity(&t.ViewportInverse, &t.ViewportInverseF);
    SetIdentityMatrix(&t.TextureTransform);
    t.ProjectionKind = 0;
    t.NearZ = 10.0;
    t.FarZ = 10000.0;
    t.ProjectionScale = 1.0;
    t.FieldOfView = 1.0471975803375244;
    t.OrthoSize = 1.0;
    const float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    const float specular[4] = {0.8f, 0.8f, 0.8f, 0.0f};
    std::memcpy(t.MaterialDiffuse, diffuse, sizeof diffuse);
    std::memcpy(t.MaterialSpecular, specular, sizeof specular);
    t.MaterialPower = 20.0f;
    t.MaterialChanged = 1;
    t.LightsChanged = 1;
    // Made only when there is none, so repeated resets do not pile up default lights.
    if (LightTable.DefaultLight < 0) {
        const VEC3F direction{1.0f, -1.0f, 1.0f};
        LightTable.DefaultLight = CreateDirectionalLight(&direction);
    }
    return 0;
}

// ---- Snapshots ----

int SaveDrawSettings(DRAWSETTINGSNAPSHOT* s) {
    const GRAPHTRANSFORMS& t = GraphTransforms;
    std::memset(s, 0, sizeof *s);
    // Before initialization there is no actual mode yet, so the requested one is recorded.
    s->Hardware = LibInitialized ? GraphSys.HardwareReady : !GraphSys.SoftwareRequested;
    s->BackRed = GraphSys.BackRed;
    s->BackGreen = GraphSys.BackGreen;
    s->BackBlue = GraphSys.BackBlue;
    s->BackAlpha = GraphSys.BackAlpha;
    s->BlendMode = GraphSys.Draw.BlendMode;
    s->BlendParam = GraphSys.Draw.BlendParam;
    s->SamplingMode = GraphSys.Draw.SamplingMode;
    s->VSync = !GraphSys.VSyncOff;
    s->DrawTarget = GraphSys.Targets[0].Id;
    s->View = t.View;
    s->ProjectionKind = t.ProjectionKind;
    s->FieldOfView = t.FieldOfView;
    s->OrthoSize = t.OrthoSize;
    s->NearZ = t.NearZ;
    s->FarZ = t.FarZ;
    s->ProjectionScale = t.ProjectionScale;
    s->CustomProjection = t.CustomProjection;
    s->Projection = t.Projection;
    s->ScreenShift = t.ScreenShift;
    s->World = t.World;
    std::memcpy(s->AddressU, GraphSys.Draw.AddressU, sizeof s->AddressU);
    std::memcpy(s->AddressV, GraphSys.Draw.AddressV, sizeof s->AddressV);
    s->MaxAnisotropy = GraphSys.Draw.MaxAnisotropy;
    s->CullMode = GraphSys.Draw.CullMode;
    s->DrawArea = GraphSys.DrawArea;
    return 0;
}

// Puts a snapshot back through the ordinary setters, so their flushing and recomputation take
// place. The saved Projection is not copied back; it is derived again from the kind, its
// parameters and the size of the restored target.
int RestoreDrawSettings(const DRAWSETTINGSNAPSHOT* s) {
    GRAPHTRANSFORMS& t = GraphTransforms;
    GraphSys.BackRed = s->BackRed;
    GraphSys.BackGreen = s->BackGreen;
    GraphSys.BackBlue = s->BackBlue;
    GraphSys.BackAlpha = s->BackAlpha;
    GraphSys.BackgroundSet = 1;
    ChooseBlendMode(s->BlendMode, s->BlendParam);
    SetSamplingMode(s->SamplingMode);
    if (!LibInitialized) GraphSys.VSyncOff = !s->VSync;
    // The camera is set up per draw target, so the target comes first and the saved clip area and
    // matrices are laid over it.
    SelectDrawTarget(s->DrawTarget);
    // Like the vertical sync choice, this is a start-up request and is restored only before
    // initialization.
    if (!LibInitialized) GraphSys.SoftwareRequested = !s->Hardware;
    SetClipArea(s->DrawArea.left, s->DrawArea.top, s->DrawArea.right, s->DrawArea.bottom);
    StoreWorldMatrixD(&s->World);
    StoreViewMatrixD(&s->View);
    t.ProjectionKind = s->ProjectionKind;
    t.FieldOfView = s->FieldOfView;
    t.OrthoSize = s->OrthoSize;
    t.CustomProjection = s->CustomProjection;
    RebuildProjection();
    t.NearZ = s->NearZ;
    t.FarZ = s->FarZ;
    RebuildProjection();
    t.ProjectionScale = s->ProjectionScale;
    RebuildProjection();
    StoreScreenShiftMatrixD(&s->ScreenShift);
    for (int stage = 0; stage < 16; ++stage)
        SetSamplerAddressModes(s->AddressU[stage], s->AddressV[stage], stage);
    if (GraphSys.Draw.CullMode != s->CullMode) GraphSys.Draw.CullMode = s->CullMode;
    if (GraphSys.Draw.MaxAnisotropy != s->MaxAnisotropy) {
        GraphSys.Draw.MaxAnisotropy = s->MaxAnisotropy;
        if (HardwareGraphics()) PlatformSetMaxAnisotropy(s->MaxAnisotropy);
    }
    return 0;
}

// ---- Sine table and work buffers ----

void TableSinCos(float x, float* sine, float* cosine) {
    if (x > 10.0f || x < -10.0f) {
        SinCosF(x, sine, cosine);
        return;
    }
    // One turn is 65536 table steps, and 10430.378 is 65536 divided by two pi. For x within 10 the
    // sum stays between 2^23 and 2^24, where floats are one apart, so the low mantissa bits hold
    // the step number. For x = 1.5707964 that is 16384, a quarter turn.
    const float product = x * 10430.378f + 12582912.0f; // + 1.5 x 2^23 rounds to the nearest integer
    std::uint32_t bits;
    std::memcpy(&bits, &product, sizeof bits);
    // The mask wraps whole turns and negative angles: -16384 becomes 49152. The cosine is the sine
    // a quarter turn, or 16384 steps, further on.
    const std::uint32_t i = bits & 0xFFFF;
    *sine = SineTable[i];
    *cosine = SineTable[(i + 16384) & 0xFFFF];
}

// Makes one of the three buffers at least the given size and never shrinks it. Growing can move
// the block, so pointers taken from WorkBuffer earlier must be fetched again. On failure the
// recorded pointer and size stay as they were.
int EnsureDrawWorkBuffer(int index, int bytes) {
    if (index < 0 || index > 2) return -1;
    if (GraphSys.WorkBufferSize[index] >= bytes) return 0;
    void* grown = VA_MEMREALLOC(GraphSys.WorkBuffer[index], static_cast<std::size_t>(bytes));
    if (grown == nullptr) return -1;
    GraphSys.WorkBuffer[index] = grown;
    GraphSys.WorkBufferSize[index] = bytes;
    return 0;
}

// Clearing the sizes along with the pointers makes the next EnsureDrawWorkBuffer call allocate
// again.
int FreeDrawWorkBuffers() {
    for (int i = 0; i < 3; ++i) {
        MemFree(GraphSys.WorkBuffer[i]);
        GraphSys.WorkBuffer[i] = nullptr;
        GraphSys.WorkBufferSize[i] = 0;
    }
    return 0;
}

} // namespace VaVor
