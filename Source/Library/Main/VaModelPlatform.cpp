// The platform half of the model system: the release of what the Direct3D back ends made for
// models (CPU-side vertex blocks, shared vertex and index buffers of a base, per-model shape
// buffers, the Direct3D 11 work buffer). Every dispatcher answers 0 and does nothing under software
// drawing.
#include "VaModelPlatform.h"

#include "VaModelMesh.h"

#include "VaGraphics.h"
#include "VaMemory.h"
#include "VaModelBuffers.h"
#include "Windows/VaGraphicsApiWrappers.h"
#include "graphics/platform/GraphicsPlatform.h"

namespace VaVor {

namespace {

// Releases one buffer record's device objects on the calling thread.
void ReleaseVertexBufferRecord(MODEL_VB_RECORD* record) {
    if (record->Platform == nullptr) return;
    if (GraphicsApiKind == 1) {
        auto* part = static_cast<MODEL_VB_D3D9*>(record->Platform);
        if (part->VertexBuffer != nullptr) ComObject_Release_MainThread(part->VertexBuffer, 0);
        if (part->IndexBuffer != nullptr) ComObject_Release_MainThread(part->IndexBuffer, 0);
        part->VertexBuffer = nullptr;
        part->IndexBuffer = nullptr;
    } else {
        auto* part = static_cast<MODEL_VB_D3D11*>(record->Platform);
        if (part->VertexBuffer != nullptr) D3D11Res_ReleaseBuffer_MainThread(part->VertexBuffer, 0);
        if (part->IndexBuffer != nullptr) D3D11Res_ReleaseBuffer_MainThread(part->IndexBuffer, 0);
        part->VertexBuffer = nullptr;
        part->IndexBuffer = nullptr;
    }
}

void ReleaseModelShapeBuffers(MODEL_TRIANGLELIST& list) {
    if (list.Platform == nullptr) return;
    if (GraphicsApiKind == 1) {
        auto* part = static_cast<MODEL_TRIANGLELIST_D3D9*>(list.Platform);
        if (part->ShapeVertexBuffer != nullptr) ComObject_Release_MainThread(part->ShapeVertexBuffer, 0);
        part->ShapeVertexBuffer = nullptr;
    } else {
        auto* part = static_cast<MODEL_TRIANGLELIST_D3D11*>(list.Platform);
        FreeModelBlock(part->CpuPositions);
        if (part->ShapeVertexBuffer != nullptr) D3D11Res_ReleaseBuffer(part->ShapeVertexBuffer);
        part->ShapeVertexBuffer = nullptr;
    }
}

} // namespace

void ReleaseModelTransforms() {
    if (!GraphTransforms.AllApplied && IsHardwareRendering()) RefreshDeviceTransforms(0);
    GraphTransforms.WorldApplied = 0;
    GraphTransforms.AllApplied = 0;
}

int PlatformSetupModelDrawState(const MODEL_RECORD* model) {
    VA_DISPATCH(Graphics_D3D9_SetupModelDrawState(model), Graphics_D3D11_SetupModelDrawState(model))
}

void PlatformDrawModelMesh(MODEL_MESH* mesh, int list) {
    if (GraphicsApiKind == 1)
        Model_D3D9_RenderMesh(mesh, list);
    else if (GraphicsApiKind == 2)
        Model_D3D11_RenderMesh(mesh, list);
}

int PlatformResetModelWorldMatrix() {
    // Direct3D 9 hands the world matrix over again with the next ordinary draw.
    VA_DISPATCH(0, Graphics_D3D11_ResetModelWorldMatrix())
}

int PlatformTerminateModelBase(MODELBASE_RECORD*) {
    return 0;
}

int PlatformReleaseTriangleListData(MODELBASE_TRIANGLELIST* list) {
    if (GraphicsApiKind == 0) return 0;
    // Direct3D 9 keeps draw and outline vertices; Direct3D 11 keeps its CPU copy in the second field.
    if (GraphicsApiKind == 1) FreeModelBlock(list->CpuDrawVertices);
    FreeModelBlock(list->OutlineOrCpuCopy);
    return 0;
}

int PlatformReleaseModelBaseVertexBuffers(RESHANDLE handle) {
    if (GraphicsApiKind == 0) return 0;
    MODELBASE_RECORD* base = LookupModelBase(handle);
    if (base == nullptr) return -1;
    if (!base->VbBuilt) return 0;
    for (int format = 0; format < ModelVertexFormatCount; ++format)
        for (MODEL_VB_RECORD* record = base->VbFirst[format]; record != nullptr; record = record->Next)
            ReleaseVertexBufferRecord(record);
    ClearModelVbChains(base);
    ForEachModelOfBase(base,
                       [](MODEL_RECORD* model) { PlatformReleaseModelVertexBuffers(model->Header.Handle); });
    return 0;
}

int PlatformReleaseModelVertexBuffers(RESHANDLE handle) {
    if (GraphicsApiKind == 0) return 0;
    MODEL_RECORD* model = LookupModel(handle, 0);
    if (model == nullptr) return -1;
    if (model->Base == nullptr) return 0;
    for (int i = 0; i < model->Base->TriangleListCount; ++i)
        ReleaseModelShapeBuffers(model->TriangleLists[i]);
    return 0;
}

int PlatformTerminateModelSystem() {
    if (GraphicsApiKind != 2) return 0;
    FreeModelBlock(ModelSystem.WorkBuffer);
    ModelSystem.WorkBufferCapacity = 0;
    return 0;
}

} // namespace VaVor
