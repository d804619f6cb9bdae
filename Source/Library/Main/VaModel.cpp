// The model system's start and end, its handle kinds and the destruction of their records, and the
// device-loss hooks (see VaModel.h).
#include "VaModel.h"
#include "VaModelMesh.h"

#include "VaGraphics.h"
#include "VaMemory.h"
#include "VaModelMesh.h"
#include "graphics/platform/GraphicsPlatform.h"

namespace VaVor {

// Manages the lifetime of model bases and of the models that share them. Start-up registers both
// record kinds with their destroy functions, and shutdown deletes models before bases. A base
// counts its uses, one for its handle and one per model, and DestroyModelBaseRecord keeps its data
// until the last is returned. DestroyModelRecord frees a model's own resources, unlinks it from
// its base and gives its use back through DeleteResHandle. ModelSystem holds the shared state,
// including one pending draw, which is flushed before vertex buffers are released or rebuilt.
MODEL_SYSTEM_STATE ModelSystem = {0, nullptr, nullptr, 0, {0, 0, 0}, -1, -1, -1, -1, 0, nullptr, 0};

namespace {

int NoModelCreate(RESHANDLE_HEADER*) {
    return 0;
}

// The filter of DeleteAllModelBaseHandles: a base whose handle has already given back its use and
// that models still hold is not deleted again.
int SkipHeldModelBase(RESHANDLE_HEADER* record) {
    return reinterpret_cast<MODELBASE_RECORD*>(record)->HandleUseReturned ? 1 : 0;
}

} // namespace

// Takes the pointer by reference and nulls it, so a second call on the same field does nothing.
void FreeModelBlock(void*& block) {
    if (block != nullptr) MemFree(block);
    block = nullptr;
}

// Returns 0 whether or not the system started; only ModelSystem.Started tells the two apart.
int StartModelSystem() {
    // Models need a Direct3D back end: under software drawing no kind exists.
    if (ModelSystem.Started || !IsHardwareRendering() || GraphicsApiKind == 0) return 0;
    RegisterResKind(RESHANDLE_KIND_MODELBASE, sizeof(MODELBASE_RECORD), ModelHandleMax, &NoModelCreate,
                    &DestroyModelBaseRecord, nullptr, u"ModelBase");
    RegisterResKind(RESHANDLE_KIND_MODEL, sizeof(MODEL_RECORD), ModelHandleMax, &NoModelCreate,
                    &DestroyModelRecord, nullptr, u"Model");
    ModelSystem.NoTextureGraph = -1;
    ModelSystem.DefaultToonGraph = -1;
    ModelSystem.GradationGraph = -1;
    ModelSystem.Started = 1;
    return 0;
}

int ShutdownModelSystem() {
    if (!ModelSystem.Started) return 0;
    // The models first, so that each gives back its use of its base.
    DeleteAllResHandles(RESHANDLE_KIND_MODEL, nullptr);
    // No filter is needed: the models have returned their uses, so the handle's own use is the
    // last one left on each remaining base.
    DeleteAllResHandles(RESHANDLE_KIND_MODELBASE, nullptr);
    if (ModelSystem.DrawLists != nullptr) MemFree(ModelSystem.DrawLists);
    ModelSystem.DrawLists = nullptr;
    ModelSystem.DrawListCapacity = 0;
    PlatformTerminateModelSystem();
    // Unregistered only after the deletions above, which rely on each kind's registered destroy
    // function.
    UnregisterResKind(RESHANDLE_KIND_MODEL);
    UnregisterResKind(RESHANDLE_KIND_MODELBASE);
    ModelSystem.Started = 0;
    return 0;
}

int DeleteAllModelHandles() {
    return DeleteAllResHandles(RESHANDLE_KIND_MODEL, nullptr);
}

// A base with two models has UseCount 3: the first call lowers it to 2 and the base stays, and a
// second call skips it.
int DeleteAllModelBaseHandles() {
    return DeleteAllResHandles(RESHANDLE_KIND_MODELBASE, &SkipHeldModelBase);
}

// The cast to the full record relies on RESHANDLE_HEADER being its first member.
MODELBASE_RECORD* LookupModelBase(RESHANDLE handle) {
    if (!ResKindManagers[RESHANDLE_KIND_MODELBASE].Registered || handle < 0 ||
        ResHandleKind(handle) != RESHANDLE_KIND_MODELBASE)
        return nullptr;
    if (FinishResAsyncLoad(handle) != 0) return nullptr;
    return reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(handle));
}

// With finishLoad 0 the wait is skipped, so the returned record may still be being filled by its
// load.
MODEL_RECORD* LookupModel(RESHANDLE handle, int finishLoad) {
    if (!ResKindManagers[RESHANDLE_KIND_MODEL].Registered || handle < 0 ||
        ResHandleKind(handle) != RESHANDLE_KIND_MODEL)
        return nullptr;
    if (finishLoad && FinishResAsyncLoad(handle) != 0) return nullptr;
    return reinterpret_cast<MODEL_RECORD*>(GetResRecord(handle));
}

int FlushPendingModelDraw() {
    if (ModelSystem.PendingDraw == nullptr) return 0;
    // Taken first: the draw changes draw state, and every state setter flushes again.
    MODEL_RECORD* model = ModelSystem.PendingDraw;
    ModelSystem.PendingDraw = nullptr;
    return DrawModelNow(model);
}

// ---- Device loss ----

int ReleaseAllModelVertexBuffers() {
    // Queued drawing must go out first, while the buffers it uses still exist.
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_MODELBASE, [](RESHANDLE_HEADER* record) {
        PlatformReleaseModelBaseVertexBuffers(record->Handle);
    });
    ForEachLiveHandleAfterLoads(RESHANDLE_KIND_MODEL, [](RESHANDLE_HEADER* record) {
        PlatformReleaseModelVertexBuffers(record->Handle);
    });
    return 0;
}

int RebuildAllModelVertexBuffers(int async) {
    if (!ResKindManagers[RESHANDLE_KIND_MODELBASE].Registered) return -1;
    PlatformFlushBatch(0);
    FlushPendingModelDraw();
    // Each base's set-up also makes the shape buffers of its models again.
    const RESHANDLE_MANAGER& bases = ResKindManagers[RESHANDLE_KIND_MODELBASE];
    // Slots between the lowest and highest index can be empty, hence the null test; with no live
    // base the range is not walked.
    for (int i = bases.LowestIndex; bases.LiveCount > 0 && i <= bases.HighestIndex; ++i)
        if (const RESHANDLE_HEADER* record = bases.Slots[i])
            CreateModelBaseVertexBuffers(record->Handle, 1, async);
    return 0;
}

// ---- Destruction ----

int DestroyModelBaseRecord(RESHANDLE_HEADER* record) {
    MODELBASE_RECORD* base = reinterpret_cast<MODELBASE_RECORD*>(record);
    // DestroyModelRecord sets this flag just before deleting the base handle. It is cleared at
    // once so that the next deletion counts as the handle's own.
    if (base->ModelReturningUse) {
        base->ModelReturningUse = 0;
    } else {
        // The handle's own use is given back once; repeated deletions while models hold the base
        // must not take a model's use away.
        if (base->HandleUseReturned) return 1;
        base->HandleUseReturned = 1;
    }
    // With two models UseCount starts at 3: deleting the handle gives 2, deleting it again changes
    // nothing, and the models bring it to 1 and then 0, which alone reaches the teardown below.
    if (--base->UseCount > 0) return 1;

    PlatformReleaseModelBaseVertexBuffers(record->Handle);
    PlatformTerminateModelBase(base);
    FreeModelBlock(base->SharedBlock);
    for (std::int32_t& counter : base->SharedCounters) counter = 0;
    for (int i = 0; i < base->TextureCount; ++i) {
        MODELBASE_TEXTURE& texture = base->Textures[i];
        for (int pair = 0; pair < 3; ++pair) {
            if (!texture.PairPresent[pair]) continue;
            FreeModelBlock(texture.PairBlocks[pair][0]);
            FreeModelBlock(texture.PairBlocks[pair][1]);
            texture.PairPresent[pair] = 0;
        }
        FreeModelBlock(texture.SingleBlocks[0]);
        FreeModelBlock(texture.SingleBlocks[1]);
        if (texture.Graph >= 0) DiscardGraph(texture.Graph);
        texture.Graph = -1;
    }
    // Unless TexturesApart is set, the array lies in DataBlock and must not be freed by itself.
    if (base->TexturesApart && base->Textures != nullptr) MemFree(base->Textures);
    base->Textures = nullptr;
    for (int i = 0; i < base->ShapeMeshCount; ++i)
        if (base->ShapeMeshes[i].Owned) FreeModelBlock(base->ShapeMeshes[i].VertexData);
    for (int i = 0; i < base->FrameCount; ++i)
        if (base->Frames[i].NormalsOwned) FreeModelBlock(base->Frames[i].Normals);
    for (int i = 0; i < base->MeshCount; ++i)
        if (base->Meshes[i].VerticesOwned) FreeModelBlock(base->Meshes[i].Vertices);
    for (int i = 0; i < base->TriangleListCount; ++i) {
        MODELBASE_TRIANGLELIST& list = base->TriangleLists[i];
        for (int b = 0; b < 2; ++b)
            if (list.BlockOwned[b]) FreeModelBlock(list.Blocks[b]);
        PlatformReleaseTriangleListData(&list);
    }
    for (int i = 0; i < base->FurtherCount; ++i) {
        if (!base->Further[i].Present) continue;
        FreeModelBlock(base->Further[i].Blocks[0]);
        FreeModelBlock(base->Further[i].Blocks[1]);
    }
    while (base->ExtraBlocks != nullptr) {
        // The link is read before the block holding it is freed.
        MODEL_EXTRABLOCK* next = base->ExtraBlocks->Next;
        MemFree(base->ExtraBlocks);
        base->ExtraBlocks = next;
    }
    // Must come last, since the arrays walked above lie in this block.
    FreeModelBlock(base->DataBlock);
    return 0;
}

int DestroyModelRecord(RESHANDLE_HEADER* record) {
    MODEL_RECORD* model = reinterpret_cast<MODEL_RECORD*>(record);
    // A draw of this model still pending goes with it: a later flush would read the freed record.
    if (ModelSystem.PendingDraw == model) ModelSystem.PendingDraw = nullptr;
    MODELBASE_RECORD* base = model->Base;
    // A model without a base skips everything that needs the base's counts, and only its data
    // block is freed.
    if (base != nullptr) {
        const RESHANDLE handle = record->Handle;
        // Animations are detached while AnimSlots still exists; the array is freed just below.
        for (int slot = 0; slot < model->AnimSlotCount; ++slot) DetachModelAnimation(handle, slot);
        PlatformReleaseModelVertexBuffers(handle);
        FreeModelBlock(reinterpret_cast<void*&>(model->AnimSlots));
        model->AnimSlotCount = 0;

        static const int pairs[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
        // The four pairs cover every combination of the two switches, for the model (-1, -1), each
        // frame and each mesh. With 3 frames and 2 meshes that makes 4 + 12 + 8 = 24 calls.
        for (const auto& pair : pairs) FreeModelBlockCache(handle, -1, pair[0], pair[1], -1);
        for (int f = 0; f < base->FrameCount; ++f)
            for (const auto& pair : pairs) FreeModelBlockCache(handle, f, pair[0], pair[1], -1);
        for (int e = 0; e < base->MeshCount; ++e)
            for (const auto& pair : pairs) FreeModelBlockCache(handle, -1, pair[0], pair[1], e);
        FreeModelChainCache(handle, -1, -1);
        for (int f = 0; f < base->FrameCount; ++f) FreeModelChainCache(handle, f, -1);
        for (int e = 0; e < base->MeshCount; ++e) FreeModelChainCache(handle, -1, e);

        if (base->RigidBodyCount != 0) ReleaseModelPhysics(model);

        for (int i = 0; i < base->TextureCount; ++i) {
            MODEL_TEXTURE& texture = model->Textures[i];
            // Only a graph of the model's own is discarded here; the base's graph goes with the
            // base.
            if (!texture.OwnGraphSwitch) continue;
            for (void*& block : texture.OwnedBlocks) FreeModelBlock(block);
            DiscardGraph(texture.OwnGraph);
            texture.OwnGraph = -1;
            texture.OwnGraphSwitch = 0;
        }
        if (model->TexturesApart && model->Textures != nullptr) MemFree(model->Textures);
        model->Textures = nullptr;

        // A missing neighbour means the model is at that end of the list, so the base's end
        // pointer moves instead. Removing the only model leaves both ends null.
        if (model->Prev != nullptr)
            model->Prev->Next = model->Next;
        else
            base->FirstInstance = model->Next;
        if (model->Next != nullptr)
            model->Next->Prev = model->Prev;
        else
            base->LastInstance = model->Prev;
        model->Next = model->Prev = nullptr;
        --base->InstanceCount;
        model->Base = nullptr;
        // The model's use of its base: the base goes with its last use.
        MODELBASE_RECORD* held = reinterpret_cast<MODELBASE_RECORD*>(GetResRecord(model->BaseHandle));
        // The use is given back only if the handle still leads to the same base. After
        // DeleteResHandle the base may be gone, so nothing below touches it.
        if (held == base) {
            base->ModelReturningUse = 1;
            DeleteResHandle(model->BaseHandle);
        }
    }
    FreeModelBlock(model->DataBlock);
    return 0;
}

} // namespace VaVor
