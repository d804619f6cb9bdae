// The device front behind our Direct3D 11, DXGI, Direct3D 9 and DirectDraw
// stand-ins. Every object the stand-ins hand out is a FrontObject: reference
// counted, with a live count per type. Every call is checked against the
// injected faults, appended to the ordered call trace when tracing is on, and
// then handed to the selected executor (D3DExecutor.h), which owns the
// contents of buffers and textures and carries out copies, clears and draws.
//
// Selection: ZOLK_GPU=off|record|gl, or unset for the player's default. With
// off the stand-in libraries and the DirectDraw class are absent, as on a
// system without them; record runs the recording executor; gl the GL executor
// (absent without an OpenGL context that has clip control). The default is gl
// where that context runs on a GPU, else off (see ChooseDefaultExecutor).
// Tests choose in-process (D3DTesting.h).
// A process that chose record through ZOLK_GPU writes to stderr at its end the
// objects still alive ("Direct3D objects alive at exit: N (type count, ...)").
#pragma once

#include "platform/win32/Win32Com.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>

namespace Win32::D3D {

class Executor;

enum class ObjectType : std::uint8_t {
    DxgiFactory,
    DxgiAdapter,
    DxgiOutput,
    DxgiSwapChain,
    Device11,
    Context11,
    Buffer11,
    Texture2D11,
    Texture3D11,
    ShaderResourceView11,
    RenderTargetView11,
    DepthStencilView11,
    InputLayout11,
    VertexShader11,
    GeometryShader11,
    PixelShader11,
    BlendState11,
    DepthStencilState11,
    RasterizerState11,
    SamplerState11,
    Direct3D9,
    Device9,
    SwapChain9,
    Texture9,
    CubeTexture9,
    VolumeTexture9,
    Surface9,
    VertexBuffer9,
    IndexBuffer9,
    VertexDeclaration9,
    VertexShader9,
    PixelShader9,
    DirectDraw7,
    Count
};
constexpr int ObjectTypeCount = static_cast<int>(ObjectType::Count);
const char* ObjectTypeName(ObjectType type);

// The bookkeeping part of every object of the stand-ins. Callers hold public
// references (AddRef/Release); the front itself holds internal ones (a bound
// object, a view's resource, a child's device). The object goes when both
// reach 0; Release answers the public count only, as COM does.
class FrontObject {
public:
    explicit FrontObject(ObjectType type);
    virtual ~FrontObject();
    FrontObject(const FrontObject&) = delete;
    FrontObject& operator=(const FrontObject&) = delete;

    ObjectType Type() const { return Type_; }
    std::uint32_t Serial() const { return Serial_; }
    ULONG PublicCount() const { return Public_.load(std::memory_order_relaxed); }
    ULONG InternalCount() const { return Internal_.load(std::memory_order_relaxed); }

    ULONG AddRefPublic();
    ULONG ReleasePublic();
    void AddInternal();
    void ReleaseInternal();

    // Owned by the executor: what it keeps for this object (null until it sets it).
    void* ExecState = nullptr;

protected:
    // Drops the references this object holds on others; runs once, just before deletion.
    virtual void DropReferences() {}
    // Runs when the last public reference goes while the object may still be held internally
    // (a device by the children it binds): it lets go of what it binds, as the platform does.
    virtual void LastPublicReleased() {}

private:
    void DestroyIfUnused();

    ObjectType Type_;
    std::uint32_t Serial_;
    Executor* Exec_; // the executor in use when the object was made; told when the object goes
    std::atomic<ULONG> Public_{1};
    std::atomic<ULONG> Internal_{0};
    std::atomic<bool> Dying_{false};
    FrontObject* Prev_ = nullptr;
    FrontObject* Next_ = nullptr;
    friend struct LiveList;
};

// The COM side of an object: one interface chain whose AddRef and Release are
// the public count. Each class answers QueryInterface itself.
template <class Interface> class ComObject : public Interface, public FrontObject {
public:
    explicit ComObject(ObjectType type) : FrontObject(type) {}
    ULONG AddRef() override { return TracedAddRef(this); }
    ULONG Release() override { return TracedRelease(this); }
};

// AddRef and Release as callers make them: traced with the count they answer.
ULONG TracedAddRef(FrontObject* object);
ULONG TracedRelease(FrontObject* object);

// The front object behind an interface pointer of ours; null for null.
FrontObject* FrontOf(IUnknown* object);
template <class T> T* FrontAs(IUnknown* object) {
    return object != nullptr ? dynamic_cast<T*>(object) : nullptr;
}

// An internal reference of one object on another (a child on its device, a view on its resource):
// Hold takes it and answers the object, Drop gives it back and clears the pointer.
template <class T> T* Hold(T* object) {
    if (object != nullptr) object->AddInternal();
    return object;
}
template <class T> void Drop(T*& object) {
    if (object != nullptr) object->ReleaseInternal();
    object = nullptr;
}

// Puts an object into a binding slot of a context or device: the slot holds it by an internal
// reference, dropped when something else is bound. A pointer that is not one of ours binds nothing.
template <class T> void Bind(T*& slot, T* value) {
    FrontObject* next = FrontOf(value);
    if (value != nullptr && next == nullptr) value = nullptr;
    if (slot == value) return;
    if (next != nullptr) next->AddInternal();
    T* old = slot;
    slot = value;
    if (FrontObject* previous = FrontOf(old)) previous->ReleaseInternal();
}

// QueryInterface of an object: the interface pointer of the first answer whose identifier
// matches (with a public reference added), else E_NOINTERFACE. Traced and open to faults.
struct QueryAnswer {
    const IID* Iid;
    void* Interface;
};
HRESULT AnswerQuery(FrontObject* self, const char* interfaceName, REFIID iid, void** object,
                    std::initializer_list<QueryAnswer> answers);

// ---- The call trace ----

// One traced call, built while the call runs and appended when it returns:
//   [#receiver ]Method(arguments)[ = result][ -> #created]
// Objects appear as #serial, null pointers as null, data pointers as data.
class TraceCall {
public:
    TraceCall(const char* method, const FrontObject* receiver = nullptr);
    ~TraceCall();
    TraceCall(const TraceCall&) = delete;
    TraceCall& operator=(const TraceCall&) = delete;
    explicit operator bool() const { return On_; }

    TraceCall& Int(std::int64_t value);
    TraceCall& Hex(std::uint64_t value);
    TraceCall& Real(double value);
    TraceCall& Object(IUnknown* object);
    TraceCall& Object(const FrontObject* object);
    TraceCall& Data(const void* pointer);
    TraceCall& Text(const std::string& text);
    // The call's result; created is the object it made (its #serial follows the result).
    void Returns(HRESULT result, const FrontObject* created = nullptr);
    void ReturnsCount(std::uint64_t count);
    void ReturnsNothing();

private:
    bool On_;
    bool Done_ = false;
    std::string Line_;
    int Args_ = 0;
};

// ---- Injected faults ----

// Whether a call must fail instead of doing its work: S_OK to go on, a failure
// code to answer at once, or a success code other than S_OK (S_FALSE) that the
// call answers after doing its work. Every call that can fail asks once;
// creating calls (entry points, Create..., Enum...) are also counted apart.
HRESULT InjectedResult(const char* interfaceName, const char* method, bool creating);

// ---- Executor selection ----

enum class ExecutorKind { Off, Record, Gl };

ExecutorKind SelectedExecutorKind();
// The executor of the selected kind, or null when off or when that kind is not available.
Executor* ActiveExecutor();
// Tells the active executor how a triangle that the caller has written into a vertex batch takes
// its texels (TexelStepping, D3DExecutor.h); nothing without one.
struct TexelStepping;
void NoteTexelStepping(const std::array<float, 12>& corners, const TexelStepping& stepping);
// A way to make an executor of a kind (the GL executor registers itself). The factory is asked at
// every use: it keeps its executor and answers null while the kind is unavailable.
void RegisterExecutorFactory(ExecutorKind kind, Executor* (*factory)());
// Whether windows are to be made for OpenGL: the GL executor is selected and available, and its
// context can be shown in SDL's windows.
bool WindowsShowGl();

// ---- The player's default choice ----

// What ZOLK_GPU says: unset or empty leaves the choice to the default; a value other than the
// three names is off (and the process says so on its error output when it reads the variable).
enum class GpuSetting { Default, Off, Record, Gl };
GpuSetting ParseGpuSetting(const char* text);
// Whether text is unset, empty or one of the three names "off", "record" and "gl".
bool GpuSettingKnown(const char* text);

// What the default looks at before it starts GL (cheap: no driver is loaded).
struct GpuSystem {
    bool SoftwareGlForced = false; // LIBGL_ALWAYS_SOFTWARE tells GL to rasterise in software
    bool GpuDevice = false;        // a GPU's render node opens
};
GpuSystem ProbeGpuSystem();

// Whether GL_RENDERER names a rasteriser in software (llvmpipe, softpipe, swrast): there the
// software renderer is faster than GL.
bool SoftwareRasteriser(const std::string& renderer);

// The default: GL only where GL may reach a GPU, a 3.3 core context with clip control was made
// (contextReady) and its renderer is not in software; else off. The context is made (and the
// renderer known) only where the system passes, so a machine without a GPU starts no GL driver.
bool DefaultMayTakeGl(const GpuSystem& system);
ExecutorKind ChooseDefaultExecutor(bool contextReady, const std::string& renderer);

// The stand-in libraries: present while an executor is active and the device profile has them.
bool D3D11LibraryPresent();
bool DxgiLibraryPresent();
bool D3D9LibraryPresent();
// Whether a library's entry point exists in the device profile (a profile may drop factory entries).
bool DeviceExportPresent(const char* name);
// The DirectDraw class: registered while any executor kind other than off is selected.
bool DirectDrawPresent();

// ---- The clock of vertical blanks ----

class FrontClock {
public:
    virtual ~FrontClock() = default;
    virtual std::uint64_t NowNs() = 0;
    virtual void SleepUntilNs(std::uint64_t when) = 0;
};
FrontClock& Clock();
// Blocks until the next multiple of the display's refresh period (60 Hz without one) on the
// front's clock; returns at once with ZOLK_UNPACED=1.
void WaitForNextVerticalBlank();
std::uint64_t RefreshPeriodNs();

} // namespace Win32::D3D
