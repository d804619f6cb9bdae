// The 3D model system's front end: the handle kinds "ModelBase" (13, the shared data of one model)
// and "Model" (14, one drawable instance of a base), their records, the start and end of the
// system, the destruction of both kinds, the lazily refreshed draw state of frames and meshes, the
// change bits, the module graphs, and the device-loss hooks that release and rebuild the models'
// vertex buffers. The platform half (release of device objects, physics teardown) is in
// VaModelPlatform.cpp and VaModelPhysics.cpp. The kinds are registered only while a Direct3D back
// end draws; under software drawing the system never starts. The system loads no model: whatever
// fills the records keeps the invariants noted at each field.
#pragma once

#include "VaCommon.h"
#include "VaHandle.h"

#include <cstdint>

// Physics objects are Bullet's; only their pointers live in the records.
class btRigidBody;
class btTypedConstraint;
class btCollisionConfiguration;
class btDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDynamicsWorld;
class btOverlappingPairCallback;

namespace Win32 {
struct IDirect3DVertexBuffer9;
struct IDirect3DIndexBuffer9;
struct ID3D11Buffer;
} // namespace Win32

namespace VaVor {

// The rigid body of a model's physics.
using D_btRigidBody = btRigidBody;

struct MODEL_RECORD;
struct MODELBASE_RECORD;
struct MODEL_FRAME;
struct MODEL_MESH;
struct MODELBASE_MESH;

constexpr int ModelHandleMax = 32768;
constexpr int ModelBlendAlpha = 1;         // the blend mode of alpha blending
constexpr int ModelVertexFormatCount = 54; // values of ModelVertexFormatIndex
// Entries of the refresh walk's stack: frame trees deeper than one less are refused.
constexpr int ModelRefreshStackSize = 1024;

// ---- Change tracking ----
// The mask of one element within its change word, and optionally a run of mask words covering the
// element and all its descendants from that word on.
struct MODEL_CHECKRECORD {
    std::uint32_t SingleMask;
    std::int32_t RunCount;
    const std::uint32_t* Run;
};
// A change-check reference: the check record and the element's own word in the model's words.
struct MODEL_CHANGECHECK {
    const MODEL_CHECKRECORD* Check;
    std::uint32_t* Word;
};

// ---- Sub-records of a model base ----
struct MODELBASE_MATERIAL {
    float Diffuse[4];
    std::int32_t BlendMode;
    std::int32_t BlendParam;
};

struct MODELBASE_FRAME {
    float BoxMin[3]; // bounding box corners in frame space
    float BoxMax[3];
    std::int32_t NoCulling;
    std::int32_t MeshCount;
    MODELBASE_MESH* FirstMesh;
    std::int32_t SkinBoneCount;
    void* Positions;
    void* Normals;
    std::int32_t NormalsOwned; // Normals is freed with the base
    std::int32_t ShapeCount;
    void* Shapes;
};

struct MODEL_VB_RECORD;
struct MODELBASE_TRIANGLELIST {
    MODEL_VB_RECORD* Buffer; // the buffer record the list is packed into, null while not built
    std::int32_t StartVertex;
    std::int32_t StartIndex;
    std::int32_t SkinningKind; // ModelSkinningKind: 0 rigid, 1 four bones, 2 eight bones, 3 on the CPU
    std::int32_t VertexFormat; // ModelVertexFormatIndex
    std::int32_t BlockOwned[2];
    void* Blocks[2];
    // The back ends' CPU-side vertex blocks: Direct3D 9 draw vertices and outline vertices; the
    // Direct3D 11 copy of a CPU-skinned list shares the second field.
    void* CpuDrawVertices;
    void* OutlineOrCpuCopy;
};

struct MODELBASE_MESH {
    MODELBASE_FRAME* Frame;
    MODELBASE_MATERIAL* Material;
    std::int32_t UseVertexDiffuse;
    std::int32_t UseVertexSpecular;
    std::int32_t SemiTransparentVertexColour;
    std::int32_t TriangleListCount;
    MODELBASE_TRIANGLELIST* FirstTriangleList;
    std::uint8_t CullMode;
    std::uint8_t ShapeMesh;
    std::uint8_t SecondGroup; // the mesh belongs to the second semi-transparent group
    std::int32_t TexCoordSetCount;
    std::int32_t VertexCount;
    std::int32_t VertexStride;
    void* Vertices;
    std::int32_t VerticesOwned;
};

struct MODELBASE_TEXTURE {
    std::int32_t PairPresent[3];
    void* PairBlocks[3][2];
    void* SingleBlocks[2];
    std::int32_t HasAlpha;
    std::int32_t Graph;
    std::int32_t Missing;
    std::int32_t SecondGraphSwitch;
    std::int32_t SecondGraph;
    std::int32_t SecondHasAlpha;
};

struct MODELBASE_SHAPEMESH {
    std::int32_t Owned;
    void* VertexData;
};

struct MODELBASE_FURTHER {
    std::int32_t Present;
    void* Blocks[2];
};

// A block of the base's extra chain; its payload follows.
struct MODEL_EXTRABLOCK {
    MODEL_EXTRABLOCK* Next;
};

// One buffer record of a vertex format's chain; Platform is the back end's part.
struct MODEL_VB_RECORD {
    MODEL_VB_RECORD* Next;
    void* Platform;
};

struct MODELBASE_RECORD {
    RESHANDLE_HEADER Header;
    void* DataBlock; // holds the arrays below; freed last
    std::int32_t InstanceCount;
    MODEL_RECORD* FirstInstance; // doubly linked through MODEL_RECORD::Next / Prev
    MODEL_RECORD* LastInstance;
    std::int32_t MultiCopy;
    std::int32_t MatricesPerCopy;
    std::int32_t SortByMaterial;
    std::int32_t UseCount; // one for the handle plus one per model holding it
    // The handle's own use was given back (a repeated deletion of the handle gives back nothing),
    // and the deletion under way is a model giving back its use.
    std::uint8_t HandleUseReturned;
    std::uint8_t ModelReturningUse;
    std::int32_t FrameCount;
    MODELBASE_FRAME* Frames;
    std::int32_t MaterialCount;
    MODELBASE_MATERIAL* Materials; // a mesh's material number is its position here
    std::int32_t TextureCount;
    MODELBASE_TEXTURE* Textures;
    std::int32_t TexturesApart; // Textures is a block of its own
    std::int32_t MeshCount;
    MODELBASE_MESH* Meshes;
    std::int32_t FirstFrameMatrix;
    std::int32_t ShapeMeshCount;
    MODELBASE_SHAPEMESH* ShapeMeshes;
    std::int32_t RigidBodyCount;
    std::int32_t JointCount;
    std::int32_t TriangleListCount;
    MODELBASE_TRIANGLELIST* TriangleLists;
    void* SharedBlock;
    std::int32_t SharedCounters[9];
    std::int32_t FurtherCount;
    MODELBASE_FURTHER* Further;
    std::int32_t VbRecordCount;
    std::int32_t VbBuilt;
    std::int32_t VbCount[ModelVertexFormatCount];
    MODEL_VB_RECORD* VbFirst[ModelVertexFormatCount];
    MODEL_VB_RECORD* VbLast[ModelVertexFormatCount];
    MODEL_EXTRABLOCK* ExtraBlocks;
};

// ---- Sub-records of a model ----
struct MODEL_MATERIAL {
    MODELBASE_MATERIAL* Base;
    float Diffuse[4]; // alpha last
    std::int32_t LayerCount;
    std::int32_t Layer0Texture; // position in the model's texture array
    std::int32_t BlendMode;
    std::int32_t BlendParam;
};

// Effective and own draw values share one layout.
struct MODEL_DRAWVALUES {
    std::uint8_t Visible;
    std::uint8_t ColourScaleOn;
    float ColourScale[16]; // diffuse, ambient, specular, emissive
    float Opacity;
};

struct MODEL_CHAINBLOCK {
    MODEL_CHAINBLOCK* Next;
};
struct MODEL_CHAINCACHE {
    MODEL_CHAINBLOCK* First;
};

struct MODEL_FRAMEANIM { // also the layout of an animation slot's per-frame entry
    std::uint8_t Active;
    void* FrameData;
};

struct MODEL_FRAME {
    MODEL_RECORD* Model;
    MODELBASE_FRAME* BaseFrame;
    MODEL_FRAME* Parent;
    MODEL_FRAME* FirstChild;
    MODEL_FRAME* NextSibling;
    MODEL_CHANGECHECK MatrixCheck;
    float World[3][4];
    std::uint8_t BlockCachePresent[4];
    void* BlockCache[4];
    MODEL_CHAINCACHE* ChainCache;
    MODEL_MESH* FirstMesh; // the frame's meshes follow each other in the model's mesh array
    std::uint8_t ShapesChanged;
    MODEL_CHANGECHECK DrawCheck;
    MODEL_DRAWVALUES Own;
    MODEL_DRAWVALUES Effective;
    std::uint8_t Refreshed;
};

struct MODEL_TRIANGLELIST;
struct MODEL_MESH {
    MODEL_FRAME* Frame;
    MODELBASE_MESH* BaseMesh;
    MODEL_MATERIAL* Material;
    MODEL_CHANGECHECK DrawCheck;
    MODEL_DRAWVALUES Own;
    MODEL_DRAWVALUES Effective;
    std::uint8_t SemiTransparencyDecided;
    std::uint8_t SemiTransparent;
    MODEL_TRIANGLELIST* FirstTriangleList;
    std::int32_t BlendModeOverride;  // -1: the material's
    std::int32_t BlendParamOverride; // -1: the material's
    std::uint8_t BlockCachePresent[2];
    void* BlockCache[2];
    MODEL_CHAINCACHE* ChainCache;
};

struct MODEL_TEXTURE {
    MODELBASE_TEXTURE* Base;
    void* OwnedBlocks[6];
    std::int32_t OwnHasAlpha;
    std::int32_t OwnGraphSwitch;
    std::int32_t OwnGraph;
    std::int32_t ReplaceSwitch;
    std::int32_t ReplaceGraph;
    std::int32_t ReplaceHasAlpha;
};

// An attached animation: its targets follow the block.
struct MODEL_ANIMATION {
    std::int32_t TargetCount;
    MODEL_FRAME** Targets;
};
struct MODEL_ANIMSLOT {
    std::uint8_t InUse;
    MODEL_ANIMATION* Attached;
};

// The back end's part of one triangle list of a model (its shape buffers).
struct MODEL_TRIANGLELIST {
    void* Platform;
};

// The back ends' parts of a buffer record and of a model's triangle list.
struct MODEL_VB_D3D9 {
    std::uint32_t Fvf;
    Win32::IDirect3DVertexBuffer9* VertexBuffer;
    Win32::IDirect3DIndexBuffer9* IndexBuffer;
};
struct MODEL_VB_D3D11 {
    Win32::ID3D11Buffer* VertexBuffer;
    Win32::ID3D11Buffer* IndexBuffer;
};
struct MODEL_TRIANGLELIST_D3D9 {
    Win32::IDirect3DVertexBuffer9* ShapeVertexBuffer;
};
struct MODEL_TRIANGLELIST_D3D11 {
    void* CpuPositions;
    Win32::ID3D11Buffer* ShapeVertexBuffer;
};

struct MODEL_RIGIDBODY {
    std::int32_t InWorld; // non-zero: the world's teardown deletes the body
    D_btRigidBody* Body;
    void* Extra1;
    void* Extra2;
};
struct MODEL_JOINT {
    std::int32_t InWorld;
    btTypedConstraint* Constraint;
};
// Deleted fifth component first, then the world, then components four to one.
struct MODEL_PHYSICSWORLD {
    btCollisionConfiguration* Component1;
    btDispatcher* Component2;
    btBroadphaseInterface* Component3;
    btConstraintSolver* Component4;
    btDynamicsWorld* World;
    btOverlappingPairCallback* Component5;
};

struct MODEL_RECORD {
    RESHANDLE_HEADER Header;
    void* DataBlock; // holds the arrays below; freed last
    MODEL_RECORD* Next;
    MODEL_RECORD* Prev;
    RESHANDLE BaseHandle; // the base this model holds one use of
    MODELBASE_RECORD* Base;
    std::uint32_t* ChangeWords; // bit 0 of the first word: the whole model changed
    std::int32_t ChangeWordBytes;
    std::uint8_t MatrixState;
    MODEL_FRAME* Frames;
    std::int32_t CopiesToDraw;
    std::uint8_t ShapesChanged;
    MODEL_RIGIDBODY* RigidBodies;
    MODEL_JOINT* Joints;
    MODEL_TRIANGLELIST* TriangleLists;
    MODEL_MESH* Meshes;
    MODEL_TEXTURE* Textures;
    std::int32_t TexturesApart;
    std::uint8_t BlockCachePresent[4];
    void* BlockCache[4];
    MODEL_CHAINCACHE* ChainCache;
    std::int32_t AttachedAnimCount;
    std::int32_t AnimSlotCount;
    MODEL_ANIMSLOT* AnimSlots;       // a block of its own
    MODEL_FRAMEANIM* FrameAnimation; // frame count x slot count, frame by frame
    std::uint8_t AnimState;
    MODEL_DRAWVALUES Own;
    std::uint8_t PremultipliedAlpha;
    std::int32_t DepthTest;
    std::int32_t DepthWrite;
    std::int32_t DepthFunc;
    std::int32_t DepthBias;
    std::uint8_t Wireframe;
    std::int32_t MaxAnisotropy;
    MODEL_PHYSICSWORLD Physics;
};

// ---- Module state ----
struct MODEL_SYSTEM_STATE {
    std::uint8_t Started;
    MODEL_RECORD* PendingDraw;
    MODEL_MESH** DrawLists; // three lists of Capacity entries
    int DrawListCapacity;
    int SavedColourOffset[3];
    int NoTextureGraph;
    int NoTextureBlackGraph;
    int DefaultToonGraph;
    int GradationGraph;
    int DeviceWorldIdentity;
    void* WorkBuffer; // the Direct3D 11 model work buffer
    int WorkBufferCapacity;
};
extern MODEL_SYSTEM_STATE ModelSystem;

// Frees a block of the model records (when present) and clears its pointer.
void FreeModelBlock(void*& block);

// ---- Start and end ----
int StartModelSystem();
int ShutdownModelSystem();
int DeleteAllModelHandles();
int DeleteAllModelBaseHandles();
int DestroyModelBaseRecord(RESHANDLE_HEADER* record);
int DestroyModelRecord(RESHANDLE_HEADER* record);

// The records behind valid handles (a pending asynchronous load is completed first), else null.
MODELBASE_RECORD* LookupModelBase(RESHANDLE handle);
MODEL_RECORD* LookupModel(RESHANDLE handle, int finishLoad = 1);

// ---- Draw state ----
int FlushPendingModelDraw();
// -1 when the frame tree is deeper than the walk's stack allows (logged), else 0.
int RefreshModelDrawState(MODEL_FRAME* frame, MODEL_MESH* mesh);
void SetModelChangeBits(const MODEL_CHANGECHECK& check);
void ClearModelChangeBits(const MODEL_CHANGECHECK& check);
inline bool ModelElementChanged(const MODEL_CHANGECHECK& check) {
    return (*check.Word & check.Check->SingleMask) != 0;
}
int IsModelMeshSemiTransparent(RESHANDLE model, int mesh);
int DetachModelAnimation(RESHANDLE model, int slot);
int FreeModelBlockCache(RESHANDLE model, int frame, int switchA, int switchB, int mesh);
int FreeModelChainCache(RESHANDLE model, int frame, int mesh);

// ---- Device loss ----
int ReleaseAllModelVertexBuffers();
int RebuildAllModelVertexBuffers(int async);

// ---- Platform half (0 and nothing done under software drawing) ----
// The render state of a whole model draw, before its meshes; the world matrix after them.
int PlatformSetupModelDrawState(const MODEL_RECORD* model);
int PlatformResetModelWorldMatrix();
int PlatformTerminateModelBase(MODELBASE_RECORD* base);
int PlatformReleaseTriangleListData(MODELBASE_TRIANGLELIST* list);
int PlatformReleaseModelBaseVertexBuffers(RESHANDLE base);
int PlatformReleaseModelVertexBuffers(RESHANDLE model);
int PlatformTerminateModelSystem();
int ReleaseModelPhysics(MODEL_RECORD* model);
int DestroyModelPhysicsWorld(MODEL_PHYSICSWORLD* world);

} // namespace VaVor
