// The draw state of models: change bits, the lazy refresh of effective visibility, colour scales
// and opacity down the frame tree, the semi-transparency of a mesh, and the release of a model's
// animation slots and caches (see VaModel.h).
#include "VaModel.h"

#include "VaGraphics.h"
#include "VaLog.h"
#include "VaMemory.h"

namespace VaVor {

namespace {

// Effective values of an element from the values it inherits and its own.
void InheritDrawValues(MODEL_DRAWVALUES& effective, const MODEL_DRAWVALUES& own,
                       const MODEL_DRAWVALUES& inherited) {
    // The sixteen factors multiply down the tree: an inherited 0.5 and an own 0.5 give 0.25. An
    // element without a scale of its own takes the inherited one unchanged.
    if (inherited.ColourScaleOn) {
        for (int i = 0; i < 16; ++i)
            effective.ColourScale[i] =
                own.ColourScaleOn ? inherited.ColourScale[i] * own.ColourScale[i] : inherited.ColourScale[i];
        effective.ColourScaleOn = 1;
    } else {
        // With no scale on either side the old factors stay in the array, so ColourScale may be
        // read only while ColourScaleOn is set.
        if (own.ColourScaleOn)
            for (int i = 0; i < 16; ++i) effective.ColourScale[i] = own.ColourScale[i];
        effective.ColourScaleOn = own.ColourScaleOn;
    }
    effective.Opacity = inherited.Opacity * own.Opacity;
    effective.Visible = (own.Visible != 0 && inherited.Visible != 0) ? 1 : 0;
}

// A root frame inherits the model's own values. Other frames read the parent's effective values,
// which must therefore be refreshed before the child's.
const MODEL_DRAWVALUES& InheritedValues(const MODEL_FRAME* frame) {
    return frame->Parent != nullptr ? frame->Parent->Effective : frame->Model->Own;
}

// The frame comes first because its meshes inherit from the values just computed. A mesh's
// semi-transparency depends on its opacity and colour scale, so the earlier decision is dropped
// too.
void RefreshFrameAndMeshes(MODEL_FRAME* frame) {
    InheritDrawValues(frame->Effective, frame->Own, InheritedValues(frame));
    frame->Refreshed = 0;
    for (int i = 0; i < frame->BaseFrame->MeshCount; ++i) {
        MODEL_MESH& mesh = frame->FirstMesh[i];
        InheritDrawValues(mesh.Effective, mesh.Own, frame->Effective);
        mesh.SemiTransparencyDecided = 0;
    }
}

// FollowSiblings is 0 only for the frame a partial refresh starts from, since its siblings do not
// inherit from it. Entries pushed during the walk have it set.
struct RefreshEntry {
    MODEL_FRAME* Frame;
    int FollowSiblings;
    int Depth; // 0 for a root frame
};

// Counting stops at ModelRefreshStackSize, a depth the refresh refuses anyway.
int FrameDepth(const MODEL_FRAME* frame) {
    int depth = 0;
    for (; frame->Parent != nullptr && depth < ModelRefreshStackSize; frame = frame->Parent) ++depth;
    return depth;
}

// The owner's pointer is cleared before anything is freed, and a null cache is accepted. Each
// block's successor is read before the block is released.
void FreeChainCache(MODEL_CHAINCACHE*& cache) {
    MODEL_CHAINCACHE* taken = cache;
    cache = nullptr;
    if (taken == nullptr) return;
    while (taken->First != nullptr) {
        MODEL_CHAINBLOCK* next = taken->First->Next;
        MemFree(taken->First);
        taken->First = next;
    }
    MemFree(taken);
}

} // namespace

// An element already marked is left alone, which relies on its whole run having been set together.
// A RunCount of 0 means one mask on one word; otherwise the run covers consecutive words starting
// at check.Word.
void SetModelChangeBits(const MODEL_CHANGECHECK& check) {
    if (ModelElementChanged(check)) return;
    if (check.Check->RunCount == 0) {
        *check.Word |= check.Check->SingleMask;
        return;
    }
    for (int i = 0; i < check.Check->RunCount; ++i) check.Word[i] |= check.Check->Run[i];
}

void ClearModelChangeBits(const MODEL_CHANGECHECK& check) {
    if (check.Check->RunCount == 0) {
        *check.Word &= ~check.Check->SingleMask;
        return;
    }
    for (int i = 0; i < check.Check->RunCount; ++i) check.Word[i] &= ~check.Check->Run[i];
}

// Either argument may be null, but not both: without a frame the mesh's frame is used. Returns 0
// when the values are current, -1 when the tree is too deep.
int RefreshModelDrawState(MODEL_FRAME* frame, MODEL_MESH* mesh) {
    if (frame == nullptr) frame = mesh->Frame;
    MODEL_RECORD* model = frame->Model;
    // The frame is current, so only the mesh can be stale, and it is recomputed without walking
    // the tree.
    if (!ModelElementChanged(frame->DrawCheck)) {
        if (mesh == nullptr) return 0;
        InheritDrawValues(mesh->Effective, mesh->Own, frame->Effective);
        *mesh->DrawCheck.Word &= ~mesh->DrawCheck.Check->SingleMask;
        mesh->SemiTransparencyDecided = 0;
        return 0;
    }

    RefreshEntry stack[ModelRefreshStackSize];
    int depth = 0;
    // Bit 0 of the first word marks the whole model as changed. All words are cleared and the walk
    // starts at the first root, following its siblings to reach the other roots.
    if (model->ChangeWords[0] & 1u) {
        for (int i = 0; i < model->ChangeWordBytes / 4; ++i) model->ChangeWords[i] = 0;
        stack[depth++] = {model->Frames, 1, 0};
    } else {
        // Climbs to the topmost frame of the unbroken changed chain, because a child computed from
        // a stale parent would be wrong. With A over B over C and only B and C changed, the walk
        // starts at B and inherits from A. Clearing B's bits is the only clearing done for the
        // subtree.
        while (frame->Parent != nullptr && ModelElementChanged(frame->Parent->DrawCheck))
            frame = frame->Parent;
        ClearModelChangeBits(frame->DrawCheck);
        stack[depth++] = {frame, 0, FrameDepth(frame)};
    }
    // The stack never holds more entries than the tree has levels plus one; a frame below the
    // deepest level it allows is refused.
    while (depth > 0) {
        const RefreshEntry entry = stack[--depth];
        MODEL_FRAME* current = entry.Frame;
        if (entry.Depth >= ModelRefreshStackSize - 1) {
            // Everything stays marked changed, so that nothing takes half-refreshed values as current.
            for (int i = 0; i < model->ChangeWordBytes / 4; ++i) model->ChangeWords[i] = 0xFFFFFFFFu;
            LogWriteUTF16(u"Model frame tree is deeper than 1023 levels: its draw state is not refreshed\n");
            // Bit 0 of the first word is now set as well, so the next refresh starts again from
            // the roots.
            return -1;
        }
        RefreshFrameAndMeshes(current);
        // The sibling is pushed below the child, so the subtree is finished first and at most one
        // sibling per level waits on the stack.
        if (entry.FollowSiblings && current->NextSibling != nullptr)
            stack[depth++] = {current->NextSibling, 1, entry.Depth};
        if (current->FirstChild != nullptr) stack[depth++] = {current->FirstChild, 1, entry.Depth + 1};
    }
    return 0;
}

// Returns 1 or 0, or -1 on failure. The refresh must precede the look at the stored decision,
// since it is what discards an outdated one.
int IsModelMeshSemiTransparent(RESHANDLE handle, int number) {
    if (!ModelSystem.Started) return -1;
    MODEL_RECORD* model = LookupModel(handle);
    if (model == nullptr || model->Base == nullptr || number < 0 || number >= model->Base->MeshCount)
        return -1;
    MODEL_MESH& mesh = model->Meshes[number];
    if (ModelElementChanged(mesh.DrawCheck) && RefreshModelDrawState(nullptr, &mesh) < 0) return -1;
    if (mesh.SemiTransparencyDecided) return mesh.SemiTransparent;

    const MODEL_MATERIAL& material = *mesh.Material;
    // An override of -1 means the material's own value applies. Only alpha blending at the full
    // parameter of 255 can count as opaque.
    const int blendMode = mesh.BlendModeOverride != -1 ? mesh.BlendModeOverride : material.BlendMode;
    const int blendParam = mesh.BlendParamOverride != -1 ? mesh.BlendParamOverride : material.BlendParam;
    bool opaque = blendMode == ModelBlendAlpha && blendParam == 255;
    if (opaque) {
        // Vertex colours replace the material's alpha here, and the colour scale is then not
        // consulted. Otherwise both factors must be exactly 1: a diffuse alpha of 0.5 scaled by 2
        // still counts as semi-transparent.
        if (mesh.BaseMesh->UseVertexDiffuse)
            opaque = mesh.BaseMesh->SemiTransparentVertexColour == 0;
        else
            opaque = material.Diffuse[3] == 1.0f &&
                     (!mesh.Effective.ColourScaleOn || mesh.Effective.ColourScale[3] == 1.0f);
    }
    if (opaque) opaque = mesh.Effective.Opacity == 1.0f;
    // Only the first layer's texture is examined. The graph in use decides, in the order
    // replacement, own, second, base.
    if (opaque && material.LayerCount > 0) {
        const MODEL_TEXTURE& texture = model->Textures[material.Layer0Texture];
        int hasAlpha;
        if (texture.ReplaceSwitch)
            hasAlpha = texture.ReplaceHasAlpha;
        else if (texture.OwnGraphSwitch)
            hasAlpha = texture.OwnHasAlpha;
        else if (texture.Base->SecondGraphSwitch)
            hasAlpha = texture.Base->SecondHasAlpha;
        else
            hasAlpha = texture.Base->HasAlpha;
        opaque = hasAlpha == 0;
    }
    mesh.SemiTransparent = opaque ? 0 : 1;
    // The decision holds until this flag is cleared, so code that changes the blend mode, material
    // or texture must clear it.
    mesh.SemiTransparencyDecided = 1;
    return mesh.SemiTransparent;
}

// Detaching a slot that is not in use succeeds and only resets the model's two state fields.
int DetachModelAnimation(RESHANDLE handle, int number) {
    if (!ModelSystem.Started) return -1;
    MODEL_RECORD* model = LookupModel(handle);
    if (model == nullptr || number < 0 || number >= model->AnimSlotCount) return -1;
    MODEL_ANIMSLOT& slot = model->AnimSlots[number];
    if (slot.InUse) {
        MODEL_ANIMATION* animation = slot.Attached;
        if (animation != nullptr) {
            // The target list is reached through the animation, so the frames are marked before it
            // is freed. Their matrices must be recomputed without it.
            for (int i = 0; i < animation->TargetCount; ++i) {
                MODEL_FRAME* target = animation->Targets[i];
                if (target == nullptr) continue;
                target->Model->MatrixState = 0;
                SetModelChangeBits(target->MatrixCheck);
            }
            MemFree(animation);
        }
        slot.Attached = nullptr;
        slot.InUse = 0;
        MODELBASE_RECORD* base = model->Base;
        for (int f = 0; f < base->FrameCount; ++f) {
            // Entries are grouped by frame: with 4 slots, slot 1 of frame 3 is entry 13.
            MODEL_FRAMEANIM& entry = model->FrameAnimation[f * model->AnimSlotCount + number];
            entry.Active = 0;
            entry.FrameData = nullptr;
            if (base->Frames[f].ShapeCount != 0) model->Frames[f].ShapesChanged = 1;
        }
        model->ShapesChanged = 1;
        // Counted down only for a slot that was in use, so a repeated call cannot lower it twice.
        --model->AttachedAnimCount;
    }
    model->AnimState = 0;
    model->MatrixState = 0;
    return 0;
}

// With a valid frame, mesh counts within that frame; with a frame out of range it counts over the
// whole model. A negative mesh selects the frame's cache, or the model's when frame is negative
// too.
int FreeModelBlockCache(RESHANDLE handle, int frame, int switchA, int switchB, int mesh) {
    MODEL_RECORD* model = LookupModel(handle);
    if (model == nullptr || model->Base == nullptr) return -1;
    const MODELBASE_RECORD* base = model->Base;
    const int a = switchA != 0 ? 1 : 0;
    const int b = switchB != 0 ? 1 : 0;
    std::uint8_t* present;
    void** block;
    if (mesh >= 0) {
        MODEL_MESH* target;
        if (frame >= 0 && frame < base->FrameCount) {
            if (mesh >= base->Frames[frame].MeshCount) return -1;
            target = &model->Frames[frame].FirstMesh[mesh];
        } else {
            if (mesh >= base->MeshCount) return -1;
            target = &model->Meshes[mesh];
        }
        // A mesh has two slots, chosen by switch A alone.
        present = &target->BlockCachePresent[a];
        block = &target->BlockCache[a];
    } else if (frame >= 0) {
        if (frame >= base->FrameCount) return -1;
        // Two switches select one of four slots: A on and B off gives slot 2.
        present = &model->Frames[frame].BlockCachePresent[2 * a + b];
        block = &model->Frames[frame].BlockCache[2 * a + b];
    } else {
        present = &model->BlockCachePresent[2 * a + b];
        block = &model->BlockCache[2 * a + b];
    }
    FreeModelBlock(*block);
    *present = 0;
    return 0;
}

// The target is chosen by the same frame and mesh rules as in FreeModelBlockCache, but each
// element has a single chain cache.
int FreeModelChainCache(RESHANDLE handle, int frame, int mesh) {
    MODEL_RECORD* model = LookupModel(handle);
    if (model == nullptr || model->Base == nullptr) return -1;
    const MODELBASE_RECORD* base = model->Base;
    if (mesh >= 0) {
        if (frame >= 0 && frame < base->FrameCount) {
            if (mesh >= base->Frames[frame].MeshCount) return -1;
            FreeChainCache(model->Frames[frame].FirstMesh[mesh].ChainCache);
        } else {
            if (mesh >= base->MeshCount) return -1;
            FreeChainCache(model->Meshes[mesh].ChainCache);
        }
    } else if (frame >= 0) {
        if (frame >= base->FrameCount) return -1;
        FreeChainCache(model->Frames[frame].ChainCache);
    } else {
        FreeChainCache(model->ChainCache);
    }
    return 0;
}

} // namespace VaVor
