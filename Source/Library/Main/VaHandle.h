// Resource handles: every resource of the library (image, sound, font, open
// file...) is named by an integer handle. One manager per handle kind owns a
// slot table of records, hands out handle values that are checked on every use,
// creates and deletes the records and cooperates with asynchronous loading.
#pragma once

#include "VaCommon.h"
#include "Windows/VaThreadWin.h"

namespace VaVor {

// A handle: bit 31 clear, bits 26-30 the kind, bits 18-25 the check number
// (0 to 254), bits 0-17 the slot index. Any negative value is no handle.
using RESHANDLE = std::int32_t;

constexpr int ResHandleKindShift = 26;
constexpr int ResHandleCheckShift = 18;
constexpr std::int32_t ResHandleKindMask = 0x1F << ResHandleKindShift;
constexpr std::int32_t ResHandleCheckMask = 0xFF << ResHandleCheckShift;
constexpr std::int32_t ResHandleIndexMask = (1 << ResHandleCheckShift) - 1;
// Check numbers run from 0 to 254; 255 is never issued.
constexpr int ResHandleCheckLimit = 255;
constexpr int ResKindCount = 32;

using RESHANDLE_KIND = int;
constexpr RESHANDLE_KIND RESHANDLE_KIND_GRAPH = 1;
constexpr RESHANDLE_KIND RESHANDLE_KIND_SOFTIMAGE = 2;
constexpr RESHANDLE_KIND RESHANDLE_KIND_SOUND = 3;
constexpr RESHANDLE_KIND RESHANDLE_KIND_SOFTSOUND = 4;
constexpr RESHANDLE_KIND RESHANDLE_KIND_MUSIC = 5;
constexpr RESHANDLE_KIND RESHANDLE_KIND_MOVIE = 6;
constexpr RESHANDLE_KIND RESHANDLE_KIND_MASK = 7;
constexpr RESHANDLE_KIND RESHANDLE_KIND_FONT = 8;
constexpr RESHANDLE_KIND RESHANDLE_KIND_KEYINPUT = 9;
constexpr RESHANDLE_KIND RESHANDLE_KIND_NETWORK = 10;
constexpr RESHANDLE_KIND RESHANDLE_KIND_LIGHT = 11;
constexpr RESHANDLE_KIND RESHANDLE_KIND_SHADER = 12;
constexpr RESHANDLE_KIND RESHANDLE_KIND_MODELBASE = 13;
constexpr RESHANDLE_KIND RESHANDLE_KIND_MODEL = 14;
constexpr RESHANDLE_KIND RESHANDLE_KIND_VERTEXBUFFER = 15;
constexpr RESHANDLE_KIND RESHANDLE_KIND_INDEXBUFFER = 16;
constexpr RESHANDLE_KIND RESHANDLE_KIND_FILE = 17;
constexpr RESHANDLE_KIND RESHANDLE_KIND_SHADOWMAP = 18;
constexpr RESHANDLE_KIND RESHANDLE_KIND_SHADERCONSTANTBUFFER = 19;
constexpr RESHANDLE_KIND RESHANDLE_KIND_LIVE2DMODEL = 20;

// The fixed facts of one kind: its name for the manager's messages and its
// maximum handle count. Kinds with their own table (key input, light) and the
// network kind are never registered with a manager and have no name.
struct RESHANDLE_KIND_INFO {
    RESHANDLE_KIND Kind;
    const char16_t* Name;
    int MaxCount;
    int OwnTable; // 1: the owner forms values of this layout over a table of its own
};
inline constexpr RESHANDLE_KIND_INFO ResKindInfoTable[] = {
    {RESHANDLE_KIND_GRAPH, u"Graph", 262144, 0},
    {RESHANDLE_KIND_SOFTIMAGE, u"SoftImage", 8192, 0},
    {RESHANDLE_KIND_SOUND, u"Sound", 32768, 0},
    {RESHANDLE_KIND_SOFTSOUND, u"SoftSound", 8192, 0},
    {RESHANDLE_KIND_MUSIC, u"Music", 256, 0},
    {RESHANDLE_KIND_MOVIE, u"Movie", 100, 0},
    {RESHANDLE_KIND_MASK, u"Mask", 32768, 0},
    {RESHANDLE_KIND_FONT, u"Font", 256, 0},
    {RESHANDLE_KIND_KEYINPUT, nullptr, 256, 1},
    {RESHANDLE_KIND_NETWORK, nullptr, 0, 1},
    {RESHANDLE_KIND_LIGHT, nullptr, 4096, 1},
    {RESHANDLE_KIND_SHADER, u"Shader", 4096, 0},
    {RESHANDLE_KIND_MODELBASE, u"ModelBase", 32768, 0},
    {RESHANDLE_KIND_MODEL, u"Model", 32768, 0},
    {RESHANDLE_KIND_VERTEXBUFFER, u"VertexBuffer", 16384, 0},
    {RESHANDLE_KIND_INDEXBUFFER, u"IndexBuffer", 16384, 0},
    {RESHANDLE_KIND_FILE, u"File", 32768, 0},
    {RESHANDLE_KIND_SHADOWMAP, u"ShadowMap", 8192, 0},
    {RESHANDLE_KIND_SHADERCONSTANTBUFFER, u"ShaderConstantBuffer", 32768, 0},
    {RESHANDLE_KIND_LIVE2DMODEL, u"Live2DModel", 32768, 0},
};
// The row of a kind, or null for a kind the library does not define.
const RESHANDLE_KIND_INFO* GetResKindInfo(RESHANDLE_KIND kind);

// A list node of the four-field form: links every live record of a kind.
struct RESHANDLE_NODE {
    int Handle;
    void* Record;
    RESHANDLE_NODE* Next;
    RESHANDLE_NODE* Prev;
};

// The three-field form, for lists of the sound component.
struct RESHANDLE_NODE3 {
    void* Record;
    RESHANDLE_NODE3* Next;
    RESHANDLE_NODE3* Prev;
};

using ResLoadedCallback = void (*)(RESHANDLE handle, void* userValue);

// The first fields of every handle record (zero-filled at creation).
struct RESHANDLE_HEADER {
    int CheckNumber;
    RESHANDLE Handle;
    int RecordSize;
    int* LostFlag;         // receives -1 when the handle is deleted; may be null
    int AsyncCount;        // asynchronous loads still running for the handle
    int AsyncResult;       // the loader's result: 0 success, -1 failure
    int AsyncRequestIndex; // slot of the pending request, -1 for none
    int DeleteWhenLoaded;  // delete the handle as soon as its load ends
    ResLoadedCallback LoadedCallback;
    void* LoadedCallbackUser;
    RESHANDLE_NODE Node;
};

using ResRecordCallback = int (*)(RESHANDLE_HEADER* record);

// One per kind.
struct RESHANDLE_MANAGER {
    int Registered;
    RESHANDLE_HEADER** Slots; // MaxCount record pointers, null for a free slot
    RESHANDLE_NODE Tail;      // Tail.Prev is the newest live record
    RESHANDLE_NODE Head;      // Head.Next is the oldest live record
    int KindBits;             // kind << 26
    int RecordSize;
    int MaxCount;
    int LiveCount;
    int LowestIndex; // both 0 when no handle lives
    int HighestIndex;
    int NextCheckNumber; // survives unregistration
    TRACKED_LOCK Lock;
    ResRecordCallback CreateCallback;
    ResRecordCallback DestroyCallback; // 1 keeps the record
    ResRecordCallback DumpCallback;
    const char16_t* Name; // as registered, in WideCharFormat
    char16_t NameUTF16[64];
};

extern RESHANDLE_MANAGER ResKindManagers[ResKindCount];

// The parts of a handle value.
constexpr int ResHandleKind(RESHANDLE handle) {
    return (handle & ResHandleKindMask) >> ResHandleKindShift;
}
constexpr int ResHandleCheck(RESHANDLE handle) {
    return (handle & ResHandleCheckMask) >> ResHandleCheckShift;
}
constexpr int ResHandleIndex(RESHANDLE handle) {
    return handle & ResHandleIndexMask;
}
constexpr RESHANDLE MakeResHandle(int kind, int check, int index) {
    return static_cast<RESHANDLE>((check << ResHandleCheckShift) | (kind << ResHandleKindShift) | index);
}

// List helpers.
void ResListInit(RESHANDLE_NODE* head, RESHANDLE_NODE* tail);
void ResNodeInsert(RESHANDLE_NODE* node, RESHANDLE handle, void* record, RESHANDLE_NODE* before);
void ResNodeRemove(RESHANDLE_NODE* node);
void ResListInit3(RESHANDLE_NODE3* head, RESHANDLE_NODE3* tail);
void ResNodeInsert3(RESHANDLE_NODE3* node, void* record, RESHANDLE_NODE3* before);
void ResNodeRemove3(RESHANDLE_NODE3* node);

// The name is in WideCharFormat. -1 when the kind is already registered, is not
// 1 to 31, the sizes are unusable, or the slot table cannot be allocated.
int RegisterResKind(RESHANDLE_KIND kind, int recordSize, int maxCount, ResRecordCallback create,
                    ResRecordCallback destroy, ResRecordCallback dump, const char16_t* name);
int UnregisterResKind(RESHANDLE_KIND kind);
// forAsync: the handle is made on a loading thread and starts with one pending
// load. wanted: a value this kind issued earlier, or -1.
RESHANDLE AddResHandle(RESHANDLE_KIND kind, int forAsync, RESHANDLE wanted);
// Takes no lock: only safe on the thread that owns the handle's life.
RESHANDLE_HEADER* GetResRecord(RESHANDLE handle);
int DeleteResHandle(RESHANDLE handle);
// Deletes every handle for which there is no filter or the filter returns 0.
int DeleteAllResHandles(RESHANDLE_KIND kind, ResRecordCallback filter);
int ResizeResRecord(RESHANDLE handle, int size);
int SetResLostFlag(RESHANDLE handle, int* lostFlag);
int GetResAsyncState(RESHANDLE handle);
int IncResAsyncCount(RESHANDLE handle, int requestIndex);
int DecResAsyncCount(RESHANDLE handle);
int WaitResAsync(RESHANDLE handle);

// Every live record of a registered kind, lowest slot first, each after its handle's pending
// asynchronous loads (a record that went meanwhile is skipped); the back ends release their
// device objects this way.
template <class Visit> void ForEachLiveHandleAfterLoads(RESHANDLE_KIND kind, Visit visit) {
    RESHANDLE_MANAGER& manager = ResKindManagers[kind];
    if (!manager.Registered) return;
    for (int i = manager.LowestIndex; manager.LiveCount > 0 && i <= manager.HighestIndex; ++i) {
        RESHANDLE_HEADER* header = manager.Slots[i];
        if (header == nullptr) continue;
        WaitResAsync(header->Handle);
        if (manager.Slots[i] != nullptr) visit(manager.Slots[i]);
    }
}
// On the main thread, before a handle that may still be loading is used: reads the pending
// state under the kind's lock, runs the pending request at once (FinishAsyncRequestNow) outside
// it, and returns once the loader has ended the load. 0 when the handle is valid afterwards, -1
// when it is not (or its load deleted it). Until this returns 0, GetResRecord must not be used
// on a handle a loader may still hold.
int FinishResAsyncLoad(RESHANDLE handle);

} // namespace VaVor
