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
#include "VaMath.h"

#include <cstddef>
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
struct MODELBASE_SHAPE;
struct MODEL_TRIANGLELIST;

constexpr int ModelHandleMax = 32768;
constexpr int ModelBlendAlpha = 1;         // the blend mode of alpha blending
constexpr int ModelVertexFormatCount = 54; // values of ModelVertexFormatIndex
// Entries of the refresh walk's stack: frame trees deeper than one less are refused.
constexpr int ModelRefreshStackSize = 1024;

// A compact matrix in the precision of UseDoublePrecisionMatrices: MAT34D while it is on, else
// MAT34F, in the same storage.
union MODEL_MATRIX34 {
    MAT34F Float;
    MAT34D Double;
};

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

// Floats per entry of MODEL_MESH::ShapePositions.
constexpr int ModelShapePositionFloats = 4;

// ---- Source data of a model base ----
// A mesh vertex (MODELBASE_MESH::VertexStride bytes): this header, then one (u, v) float pair per
// texture-coordinate set.
struct MODELBASE_MESHVERTEX {
    std::int32_t PositionIndex; // element of the frame's position array
    std::int32_t NormalIndex;   // element of the frame's normal array
    std::uint8_t Diffuse[4];    // blue, green, red, alpha
    std::uint8_t Specular[4];
    std::uint32_t Reserved;
};
// An element of a frame's normal array.
struct MODELBASE_NORMAL {
    float Normal[3];
    float Tangent[3];
    float Binormal[3];
};
// CPU vertex records of a triangle list by skinning kind. Blend indices of kinds 1 and 2 are
// positions in the list's BoneSlots; the bone slots of kind 3 index the frame's BoneMatrices.
struct MODEL_CPUVERTEX0 {
    float Position[3];
    float Pad0;
    float Normal[3];
    float Pad1;
};
struct MODEL_CPUVERTEX1 {
    float Weights[4];
    float Position[3];
    float Pad;
    float Normal[3];
    std::uint8_t BoneIndices[4];
};
struct MODEL_CPUVERTEX2 {
    float Weights[8];
    float Normal[3];
    std::uint8_t BoneIndices[4]; // bones 0-3
    float Position[3];
    std::uint8_t BoneIndices2[4]; // bones 4-7
};
// Kind 3, the list's CpuVertexStride bytes: this header, then (bone slot, weight) pairs up to the
// list's MaxBonesPerVertex, ended early by a bone slot of -1.
struct MODEL_CPUVERTEX3 {
    float Position[3];
    float Pad0;
    float Normal[3];
    float Pad1;
};
struct MODEL_BONEWEIGHT {
    std::int32_t Slot;
    float Weight;
};
static_assert(sizeof(MODELBASE_MESHVERTEX) == 20 && sizeof(MODELBASE_NORMAL) == 36);
static_assert(sizeof(MODEL_CPUVERTEX0) == 32 && sizeof(MODEL_CPUVERTEX1) == 48 &&
              sizeof(MODEL_CPUVERTEX2) == 64);
static_assert(offsetof(MODEL_CPUVERTEX1, BoneIndices) == 44 && offsetof(MODEL_CPUVERTEX2, Position) == 48);
static_assert(sizeof(MODEL_CPUVERTEX3) == 32);

// ---- Sub-records of a model base ----
struct MODELBASE_MATERIAL {
    float Diffuse[4];
    std::int32_t BlendMode;
    std::int32_t BlendParam;
    // ModelMaterialKind: 0 normal, 1 toon with gradation textures, 2 toon with sphere map, 3 to 8
    // special pixel-shader kinds.
    std::int32_t Kind;
    std::int32_t NormalMapLayerCount; // non-zero: drawn with normal mapping ("bump")
    std::int32_t NormalMapTexture;    // position in the model's texture array
    std::int32_t SphereMapTexture;    // negative: none (read by the CPU toon lighting)
};

struct MODELBASE_FRAME {
    float BoxMin[3]; // bounding box corners in frame space
    float BoxMax[3];
    std::int32_t NoCulling;
    std::int32_t MeshCount;
    MODELBASE_MESH* FirstMesh;
    std::int32_t SkinBoneCount; // entries of MODEL_FRAME::BoneMatrices
    void* Positions;            // PositionStride bytes per element, the position's three floats first
    void* Normals;              // MODELBASE_NORMAL elements, by a mesh vertex's normal index
    std::int32_t NormalsOwned;  // Normals is freed with the base
    std::int32_t ShapeCount;
    MODELBASE_SHAPE* Shapes;
    std::int32_t PositionStride;
};

struct MODEL_VB_RECORD;
struct MODELBASE_TRIANGLELIST {
    MODEL_VB_RECORD* Buffer; // the buffer record the list is packed into, null while not built
    std::int32_t StartVertex;
    std::int32_t StartIndex;
    std::uint16_t SkinningKind; // ModelSkinningKind: 0 rigid, 1 four bones, 2 eight bones, 3 on the CPU
    std::int32_t VertexFormat;  // ModelVertexFormatIndex
    std::int32_t BlockOwned[2];
    void* Blocks[2];
    // The back ends' CPU-side vertex blocks: Direct3D 9 draw vertices and outline vertices; the
    // Direct3D 11 copy of a CPU-skinned list (vertex count x the record's stride) shares the
    // second field.
    void* CpuDrawVertices;
    void* OutlineOrCpuCopy;
    MODELBASE_MESH* Mesh;
    std::uint16_t CpuVertexStride; // kind 3: bytes per CPU vertex record
    std::uint16_t CpuDrawStride;   // Direct3D 9: bytes per CPU draw vertex, (texture sets + 4) x 16
    std::int32_t VertexCount;
    std::int32_t MaxBonesPerVertex; // kind 3: most (bone slot, weight) pairs of a record, the first included
    std::int32_t BoneCount;         // bone matrices the list uses (at most ModelMatrixPaletteSize)
    std::int32_t* BoneSlots;        // BoneCount entries: positions in MODEL_FRAME::BoneMatrices
    std::int32_t* VertexIndices;    // per list vertex: the mesh vertex it uses
    // Per list vertex one record of the kind's layout (MODEL_CPUVERTEX0 to 3), from a 16-byte boundary.
    void* CpuVertices;
    std::uint16_t IndexCount;
    std::uint16_t OutlineIndexCount;
    std::uint16_t* Indices;        // relative to the list's first vertex
    std::uint16_t* OutlineIndices; // drawn in the toon outline pass
    std::int32_t CopyCount;        // copies stored and drawn per call while the base is multi-copy
    std::int32_t OutlineStartIndex;
    std::uint8_t CpuSkinned; // its CPU vertices were skinned (or shaped) in the current mesh draw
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

// One target of a shape: the shape vertices of one mesh of the base.
struct MODELBASE_SHAPEMESH {
    std::int32_t Owned;
    void* VertexData; // VertexCount MODELBASE_SHAPEVERTEX entries
    MODELBASE_MESH* Mesh;
    std::uint32_t VertexCount;
};
struct MODELBASE_SHAPEVERTEX {
    std::int32_t MeshVertex;
    float PositionOffset[3];
    float NormalOffset[3];
};
// One shape of a frame: TargetCount targets from FirstTarget on.
struct MODELBASE_SHAPE {
    std::int32_t TargetCount;
    MODELBASE_SHAPEMESH* FirstTarget;
};

struct MODELBASE_FURTHER {
    std::int32_t Present;
    void* Blocks[2];
};

// A block of the base's extra chain; its payload follows.
struct MODEL_EXTRABLOCK {
    MODEL_EXTRABLOCK* Next;
};

// The back ends' parts of a buffer record (the same three slots; Direct3D 11 leaves the third empty).
struct MODEL_VB_D3D9 {
    std::uint32_t Fvf; // 0 for the formats drawn through a vertex declaration
    Win32::IDirect3DVertexBuffer9* VertexBuffer;
    Win32::IDirect3DIndexBuffer9* IndexBuffer;
};
struct MODEL_VB_D3D11 {
    Win32::ID3D11Buffer* VertexBuffer;
    Win32::ID3D11Buffer* IndexBuffer;
};

// One buffer record of a vertex format's chain: one vertex buffer and one 16-bit index buffer into
// which triangle lists are packed. Platform points to the back end's part in PlatformPart.
struct MODEL_VB_RECORD {
    std::int32_t VertexCount; // vertices packed so far
    std::int32_t IndexCount;  // list and outline indices packed so far
    void* VertexData;         // while filling: the locked vertices or the CPU copy
    void* IndexData;
    std::int32_t Stride;
    void* Platform;
    MODEL_VB_RECORD* Next;
    MODEL_VB_RECORD* Prev;
    union {
        MODEL_VB_D3D9 D3D9;
        MODEL_VB_D3D11 D3D11;
    } PlatformPart;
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
// Texture numbers below are positions in the model's texture array.
struct MODEL_MATERIAL {
    MODELBASE_MATERIAL* Base;
    float Diffuse[4]; // alpha last
    std::int32_t LayerCount;
    std::int32_t Layer0Texture;
    std::int32_t BlendMode;  // DrawBlendMode
    std::int32_t BlendParam; // 0-255
    float Ambient[4];
    float Specular[4];
    float Emissive[4];
    float Power;
    float Extra[4]; // the shaders' extra material parameters
    std::int32_t Layer1Texture;
    std::int32_t Layer1Blend; // 1 add, 2 multiply, 3 multiply x 2, else blend by the texture's alpha
    std::int32_t SpecularMapLayerCount;
    std::int32_t SpecularMapTexture;
    // Toon: gradation textures (-1 the default toon graph, -2 the gradation graph), sphere map
    // (negative: none).
    std::int32_t DiffuseGradTexture;
    std::int32_t SpecularGradTexture;
    std::int32_t SphereMapTexture;
    std::int32_t DiffuseGradBlend;  // 0 blend by the texture's alpha, 2 multiply
    std::int32_t SpecularGradBlend; // 0 blend by the texture's alpha, 1 add
    std::int32_t SphereMode;        // 1 add, 2 multiply, 3 off
    float OutlineWidth;
    float OutlineMinDotWidth; // the outline's least width in pixels at the frame's origin
    float OutlineColour[4];
    std::int32_t AlphaTest;
    std::int32_t AlphaFunc; // D3DCMPFUNC
    std::int32_t AlphaRef;  // 0-255
    std::int32_t ColourOffset[3];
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

// A frame's entry of one animation slot.
struct MODEL_FRAMEANIM {
    std::uint8_t Active;
    float BlendRate;
    float* FrameData; // the slot's current frame data: one shape rate per shape of the frame
};

// One shape of a model frame: its rate and how the rate is taken (0: own rate plus the active
// animation slots' rates, 1: own rate only, other values: no effect).
struct MODEL_SHAPE {
    const MODELBASE_SHAPE* Shape;
    std::int32_t RateMode;
    float Rate;
};

struct MODEL_FRAME {
    MODEL_RECORD* Model;
    MODELBASE_FRAME* BaseFrame;
    MODEL_FRAME* Parent;
    MODEL_FRAME* FirstChild;
    MODEL_FRAME* NextSibling;
    MODEL_CHANGECHECK MatrixCheck;
    MODEL_MATRIX34 World;
    MAT4F WorldCache; // ExpandMatrix34 of World while WorldCached is set
    std::uint8_t WorldCached;
    MODEL_MATRIX34** BoneMatrices; // by bone slot, SkinBoneCount entries; in MODEL_RECORD::Matrices
    std::int32_t TexCoordMatrixOn;
    MAT4F TexCoordMatrix;
    std::uint8_t BlockCachePresent[4];
    void* BlockCache[4];
    MODEL_CHAINCACHE* ChainCache;
    MODEL_MESH* FirstMesh; // the frame's meshes follow each other in the model's mesh array
    MODEL_SHAPE* Shapes;   // one per shape of the base frame
    std::uint8_t ShapesChanged;
    MODEL_CHANGECHECK DrawCheck;
    MODEL_DRAWVALUES Own;
    MODEL_DRAWVALUES Effective;
    std::uint8_t Refreshed;
};

struct MODEL_MESH {
    MODEL_FRAME* Frame;
    MODELBASE_MESH* BaseMesh;
    MODEL_MATERIAL* Material;
    MODEL_CHANGECHECK DrawCheck;
    MODEL_DRAWVALUES Own;
    MODEL_DRAWVALUES Effective;
    std::uint8_t SemiTransparencyDecided;
    std::uint8_t SemiTransparent;
    float* ShapePositions; // ModelShapePositionFloats floats per mesh vertex, the position first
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
    std::int32_t SphereExcludesOwn; // a sphere map does not use the own graph
    std::int32_t ReplaceSwitch;
    std::int32_t ReplaceGraph;
    std::int32_t ReplaceHasAlpha;
    std::int32_t AddressU; // texture-address values of the back end
    std::int32_t AddressV;
    float ScaleU;
    float ScaleV;
    std::int32_t FilterKind; // 0 point, 1 linear, 2 anisotropic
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

// A model's entry for one triangle list of its base; Platform (present for every entry) is the back
// end's part below.
struct MODEL_TRIANGLELIST {
    MODEL_MESH* Mesh;
    void* ShapeVertices; // the model's copy of the list's CPU vertex records, from a 16-byte boundary
    void* Platform;
};

// The back ends' parts of a model's triangle list.
struct MODEL_TRIANGLELIST_D3D9 {
    Win32::IDirect3DVertexBuffer9* ShapeVertexBuffer;
};
struct MODEL_TRIANGLELIST_D3D11 {
    void* CpuPositions; // kind 3: three floats per list vertex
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
    // Bone and frame matrices (a matrix's number is its position here), and the float matrices of
    // all copies of a multi-copy base: copy c's matrix m at c x MatricesPerCopy + m.
    MODEL_MATRIX34* Matrices;
    MAT34F* CopyMatrices;
    std::int32_t CopiesToDraw; // set to 0 after every draw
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
    std::uint8_t OutlineOnly; // the mesh drawers skip the main pass
    std::uint8_t NoOutline;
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
