// The device front's bookkeeping: live objects, the call trace, injected
// faults, the executor choice, the device profile and the vertical-blank clock.
// Graphics-interface calls run on one thread at a time (the back ends make all
// of them on the main thread), so the trace and the faults take no lock; the
// live list has one, since a reference may be dropped on any thread.
#include "platform/d3d/D3DFront.h"

#include "platform/d3d/D3DExecutor.h"
#include "platform/d3d/D3DGuids.h"
#include "platform/d3d/D3DTesting.h"
#include "platform/d3d/RecordingExecutor.h"
#include "platform/d3d/gl/GlContext.h"
#include "platform/d3d/gl/GlExecutor.h"
#include "platform/display/DisplayPresent.h"
#include "platform/display/PresentPath.h"
#include "platform/win32/Win32Text.h"

#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace Win32::D3D {

namespace {

// Indexed by the numeric value of ObjectType, so the order here must follow that enum entry for
// entry. A type added to the enum without a name here would still compile and leave a null pointer
// in the last slot, which ObjectTypeName would hand to code that builds strings from it.
const char* const TypeNames[ObjectTypeCount] = {
    "IDXGIFactory",
    "IDXGIAdapter",
    "IDXGIOutput",
    "IDXGISwapChain",
    "ID3D11Device",
    "ID3D11DeviceContext",
    "ID3D11Buffer",
    "ID3D11Texture2D",
    "ID3D11Texture3D",
    "ID3D11ShaderResourceView",
    "ID3D11RenderTargetView",
    "ID3D11DepthStencilView",
    "ID3D11InputLayout",
    "ID3D11VertexShader",
    "ID3D11GeometryShader",
    "ID3D11PixelShader",
    "ID3D11BlendState",
    "ID3D11DepthStencilState",
    "ID3D11RasterizerState",
    "ID3D11SamplerState",
    "IDirect3D9",
    "IDirect3DDevice9",
    "IDirect3DSwapChain9",
    "IDirect3DTexture9",
    "IDirect3DCubeTexture9",
    "IDirect3DVolumeTexture9",
    "IDirect3DSurface9",
    "IDirect3DVertexBuffer9",
    "IDirect3DIndexBuffer9",
    "IDirect3DVertexDeclaration9",
    "IDirect3DVertexShader9",
    "IDirect3DPixelShader9",
    "IDirectDraw7",
};

// One fault set by a test. Call and Creating rules compare Number with a running counter; Method
// rules compare Name and count their own matches in Seen, where Occurrence 0 means any match.
// Fields a kind does not use are filled with 0 or an empty name.
struct FaultRule {
    enum Kind { Call, Creating, Method } Kind;
    int Number;
    std::string Name;
    int Occurrence;
    int Seen;
    HRESULT Code;
};

// Built on the steady clock, so a change of the system's wall time neither stretches nor shortens
// a wait. The values have meaning only relative to one another.
struct RealClock final : FrontClock {
    std::uint64_t NowNs() override {
        return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now().time_since_epoch())
                                              .count());
    }
    void SleepUntilNs(std::uint64_t when) override {
        const std::uint64_t now = NowNs();
        // The times are unsigned: without this test a moment already past would wrap to an
        // enormous wait.
        if (when > now) std::this_thread::sleep_for(std::chrono::nanoseconds(when - now));
    }
};

// The process-wide state behind the free functions and the Testing calls. The fields fall into
// groups with different lifetimes: Reset clears the trace, faults, counters, profile, clock and
// serials, but leaves the executor choice and the default fields alone.
struct FrontState {
    bool Tracing = false;
    std::vector<std::string> Trace;
    std::vector<FaultRule> Faults;
    int Calls = 0;
    int CreatingCalls = 0;
    bool KindChosen = false;
    ExecutorKind ChosenKind = ExecutorKind::Off;
    // The player's default: chosen by a test (on its system) or by ZOLK_GPU unset; made once.
    bool DefaultChosen = false;
    GpuSystem TestSystem;
    bool DefaultMade = false;
    ExecutorKind DefaultKind = ExecutorKind::Off;
    // Counts how often the default choice got as far as asking for a GL context, so a test can
    // tell that a system ruled out earlier started none.
    int DefaultLooks = 0;
    // Indexed by the value of ExecutorKind, so the length must grow with that enum. ActiveExecutor
    // reads only the Gl slot, since the other two kinds are answered directly.
    Executor* (*Factories[3])() = {nullptr, nullptr, nullptr};
    DeviceProfile Profile = DeviceProfile::Full();
    RealClock Real;
    FrontClock* ClockInUse = &Real;
    std::atomic<std::uint32_t> NextSerial{1};
};

FrontState& State() {
    static FrontState* state = new FrontState; // outlives objects released at process end
    return *state;
}

// Only the exact text "1" turns a flag on; unset, empty, "0" and "true" all count as off. The
// variable is read again on each call.
bool EnvironmentFlag(const char* name) {
    const char* text = std::getenv(name);
    return text != nullptr && std::strcmp(text, "1") == 0;
}

// The 24 bytes hold the longest 64-bit value, 20 characters with its sign. to_chars writes no
// terminating zero, so the end pointer sets the length appended.
void AppendNumber(std::string& line, std::int64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    line.append(buffer, end);
}

void AppendHex(std::string& line, std::uint64_t value) {
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, 16).ptr;
    line += "0x";
    line.append(buffer, end);
}

} // namespace

// ---- Live objects ----

struct LiveList {
    // Guards Head, Counts and the Prev_ and Next_ links of the objects in the list. Code outside
    // this struct that reads Counts takes it as well.
    std::mutex Mutex;
    FrontObject* Head = nullptr;
    int Counts[ObjectTypeCount] = {};

    // Puts the object at the head, so the list runs from newest to oldest. The links live in the
    // object itself, which needs no allocation here and lets Remove unlink without a search. A new
    // object's Prev_ is already null from its initialiser.
    void Add(FrontObject* object) {
        std::lock_guard guard(Mutex);
        object->Next_ = Head;
        if (Head != nullptr) Head->Prev_ = object;
        Head = object;
        ++Counts[static_cast<int>(object->Type_)];
    }
    void Remove(FrontObject* object) {
        std::lock_guard guard(Mutex);
        if (object->Prev_ != nullptr) object->Prev_->Next_ = object->Next_;
        if (object->Next_ != nullptr) object->Next_->Prev_ = object->Prev_;
        // An object without a predecessor is the head, so the head moves on to its successor, or
        // to null when the list becomes empty.
        if (Head == object) Head = object->Next_;
        --Counts[static_cast<int>(object->Type_)];
    }
    // Builds one line per object, newest first, such as "ID3D11Buffer #7, 1 public, 2 internal".
    // The lock is held throughout, so no object can leave the list while its fields are read.
    std::vector<std::string> Describe() {
        std::lock_guard guard(Mutex);
        std::vector<std::string> lines;
        for (FrontObject* object = Head; object != nullptr; object = object->Next_)
            lines.push_back(std::string(ObjectTypeName(object->Type_)) + " #" +
                            std::to_string(object->Serial_) + ", " + std::to_string(object->Public_.load()) +
                            " public, " + std::to_string(object->Internal_.load()) + " internal");
        return lines;
    }
};

namespace {
// Allocated once and never freed, so objects destroyed during process exit, and the report written
// then, still find a list.
LiveList& Live() {
    static LiveList* list = new LiveList;
    return *list;
}
} // namespace

const char* ObjectTypeName(ObjectType type) {
    const int index = static_cast<int>(type);
    return index >= 0 && index < ObjectTypeCount ? TypeNames[index] : "?";
}

// Takes the next serial and remembers the executor active at this moment. A later change of
// executor does not alter Exec_, so the one told of the destruction is the one the object was made
// under. The object starts with one public reference, which belongs to whoever made it.
FrontObject::FrontObject(ObjectType type)
    : Type_(type), Serial_(State().NextSerial++), Exec_(ActiveExecutor()) {
    Live().Add(this);
}

FrontObject::~FrontObject() {
    Live().Remove(this);
}

ULONG FrontObject::AddRefPublic() {
    return ++Public_;
}

// Lowers the public count by one but never below 0: a failed exchange reloads count, and the loop
// tries again or stops at 0. When the last public reference goes, a temporary internal one keeps
// the object alive through LastPublicReleased. A device with public count 1 whose children hold it
// internally answers 0 here and stays until those children let go.
ULONG FrontObject::ReleasePublic() {
    ULONG count = Public_.load();
    // A release without a reference is the caller's fault; it changes nothing here.
    while (count != 0 && !Public_.compare_exchange_weak(count, count - 1)) {
    }
    if (count == 0) return 0;
    if (count == 1) {
        // Held while it lets go of its bindings; it goes here when nothing else holds it.
        ++Internal_;
        // Letting go of bindings can destroy children that hold internal references on this very
        // object. Without the extra reference the last of them could delete it in the middle of
        // this call.
        LastPublicReleased();
        ReleaseInternal();
    }
    // Computed from the local copy, because the object may have been deleted by ReleaseInternal
    // and no member may be touched any more.
    return count - 1;
}

void FrontObject::AddInternal() {
    ++Internal_;
}

// Dropping a reference that was not taken is ignored, which keeps the unsigned count from
// wrapping. Reaching 0 only offers the object for destruction; a remaining public reference still
// keeps it.
void FrontObject::ReleaseInternal() {
    if (Internal_.load() == 0) return;
    if (--Internal_ == 0) DestroyIfUnused();
}

// Goes ahead only with both counts at 0. Dying_ lets one caller through, so a release that comes
// back to this object while DropReferences runs cannot delete it a second time.
void FrontObject::DestroyIfUnused() {
    if (Public_.load() != 0 || Internal_.load() != 0) return;
    bool expected = false;
    if (!Dying_.compare_exchange_strong(expected, true)) return;
    DropReferences();
    // Told before the delete, while the derived object is still whole and its ExecState can still
    // be reached.
    if (Exec_ != nullptr) Exec_->ObjectDestroyed(*this);
    delete this;
}

ULONG TracedAddRef(FrontObject* object) {
    TraceCall call("AddRef", object);
    const ULONG count = object->AddRefPublic();
    call.ReturnsCount(count);
    return count;
}

// The receiver's serial is copied into the trace line before the release. Afterwards the object
// may no longer exist, so only the count is used.
ULONG TracedRelease(FrontObject* object) {
    TraceCall call("Release", object);
    const ULONG count = object->ReleasePublic();
    call.ReturnsCount(count);
    return count;
}

// A dynamic cast across from the COM interface to the FrontObject base, since ComObject derives
// from both. An object of another implementation gives null.
FrontObject* FrontOf(IUnknown* object) {
    return object != nullptr ? dynamic_cast<FrontObject*>(object) : nullptr;
}

// Shared body of the QueryInterface methods. An injected failure is answered without a reference
// being added; an injected success code such as S_FALSE is returned together with the interface.
// The fault counters advance even when the output pointer is null.
HRESULT AnswerQuery(FrontObject* self, const char* interfaceName, REFIID iid, void** object,
                    std::initializer_list<QueryAnswer> answers) {
    TraceCall call("QueryInterface", self);
    call.Text(IidName(iid));
    const HRESULT injected = InjectedResult(interfaceName, "QueryInterface", false);
    if (object == nullptr) {
        call.Returns(E_POINTER);
        return E_POINTER;
    }
    *object = nullptr;
    if (FAILED(injected)) {
        call.Returns(injected);
        return injected;
    }
    for (const QueryAnswer& answer : answers) {
        // An answer whose identifier or interface is null is passed over, so a class can list an
        // interface it offers only under some condition.
        if (answer.Iid == nullptr || answer.Interface == nullptr || !IsEqualGUID(*answer.Iid, iid)) continue;
        // Uses the untraced form, so the trace shows the query alone and no separate AddRef line.
        self->AddRefPublic();
        *object = answer.Interface;
        call.Returns(injected);
        return injected;
    }
    call.Returns(E_NOINTERFACE);
    return E_NOINTERFACE;
}

// ---- Trace ----

TraceCall::TraceCall(const char* method, const FrontObject* receiver) : On_(State().Tracing) {
    if (!On_) return;
    if (receiver != nullptr) {
        Line_ += '#';
        AppendNumber(Line_, receiver->Serial());
        Line_ += ' ';
    }
    Line_ += method;
    Line_ += '(';
}

TraceCall::~TraceCall() {
    // A call that leaves without stating a result still gets its line, closed with a bare
    // parenthesis. Done_ keeps a line that was already appended from being added twice.
    if (On_ && !Done_) ReturnsNothing();
}

namespace {
// Writes the comma before an argument rather than after it, so the first one has none and the
// closing parenthesis needs no trimming.
void Separate(std::string& line, int& args) {
    if (args++ > 0) line += ", ";
}
} // namespace

TraceCall& TraceCall::Int(std::int64_t value) {
    if (!On_) return *this;
    Separate(Line_, Args_);
    AppendNumber(Line_, value);
    return *this;
}

TraceCall& TraceCall::Hex(std::uint64_t value) {
    if (!On_) return *this;
    Separate(Line_, Args_);
    AppendHex(Line_, value);
    return *this;
}

// to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.5 becomes "0.5" and 1.0 becomes "1".
TraceCall& TraceCall::Real(double value) {
    if (!On_) return *this;
    Separate(Line_, Args_);
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    Line_.append(buffer, end);
    return *this;
}

TraceCall& TraceCall::Object(IUnknown* object) {
    return Object(FrontOf(object));
}

TraceCall& TraceCall::Object(const FrontObject* object) {
    if (!On_) return *this;
    Separate(Line_, Args_);
    if (object == nullptr) {
        Line_ += "null";
    } else {
        Line_ += '#';
        AppendNumber(Line_, object->Serial());
    }
    return *this;
}

TraceCall& TraceCall::Data(const void* pointer) {
    if (!On_) return *this;
    Separate(Line_, Args_);
    Line_ += pointer != nullptr ? "data" : "null";
    return *this;
}

TraceCall& TraceCall::Text(const std::string& text) {
    if (!On_) return *this;
    Separate(Line_, Args_);
    Line_ += text;
    return *this;
}

// Closes the line and moves it into the trace, so lines stand in the order in which calls finish:
// a traced call made inside another comes before it. Only the first of the three Returns functions
// to run has an effect.
void TraceCall::Returns(HRESULT result, const FrontObject* created) {
    if (!On_ || Done_) return;
    Done_ = true;
    Line_ += ") = ";
    switch (result) {
    case S_OK:
        Line_ += "S_OK";
        break;
    case 1:
        Line_ += "S_FALSE";
        break;
    default:
        // The cast to 32 unsigned bits comes first, as HRESULT is signed: E_NOINTERFACE is written
        // as 0x80004002 and not widened with leading f digits.
        AppendHex(Line_, static_cast<std::uint32_t>(result));
        break;
    }
    if (created != nullptr) {
        Line_ += " -> #";
        AppendNumber(Line_, created->Serial());
    }
    State().Trace.push_back(std::move(Line_));
}

void TraceCall::ReturnsCount(std::uint64_t count) {
    if (!On_ || Done_) return;
    Done_ = true;
    Line_ += ") = ";
    AppendNumber(Line_, static_cast<std::int64_t>(count));
    State().Trace.push_back(std::move(Line_));
}

void TraceCall::ReturnsNothing() {
    if (!On_ || Done_) return;
    Done_ = true;
    Line_ += ')';
    State().Trace.push_back(std::move(Line_));
}

// ---- Faults ----

HRESULT InjectedResult(const char* interfaceName, const char* method, bool creating) {
    FrontState& state = State();
    // Counted before the early exit, so a run without faults shows through CallCount how many
    // calls there are to fail one by one.
    ++state.Calls;
    if (creating) ++state.CreatingCalls;
    if (state.Faults.empty()) return S_OK;
    HRESULT injected = S_OK;
    // The loop goes on after a hit, so the Seen counts of later rules keep pace. If several rules
    // hit the same call, the earliest added one decides the code.
    for (FaultRule& rule : state.Faults) {
        bool hit = false;
        switch (rule.Kind) {
        case FaultRule::Call:
            hit = state.Calls == rule.Number;
            break;
        case FaultRule::Creating:
            hit = creating && state.CreatingCalls == rule.Number;
            break;
        // Seen rises only on a matching name. With Occurrence 2 the first matching call makes it 1
        // and passes, the second makes it 2 and is hit, and the third makes it 3 and passes again.
        case FaultRule::Method: {
            const std::string qualified = std::string(interfaceName) + "::" + method;
            if (rule.Name == method || rule.Name == qualified)
                hit = rule.Occurrence == 0 || ++rule.Seen == rule.Occurrence;
            break;
        }
        }
        if (hit && injected == S_OK) injected = rule.Code;
    }
    return injected;
}

// ---- Executors and libraries ----

namespace {
// Written to stderr at the end of a process that chose the recording executor through ZOLK_GPU:
// how many objects of the stand-ins are still alive, and of which types, so that a run of the
// player shows whether everything it made was released.
void ReportLiveObjectsAtExit() {
    LiveList& live = Live();
    std::lock_guard guard(live.Mutex);
    int total = 0;
    std::string types;
    for (int index = 0; index < ObjectTypeCount; ++index) {
        if (live.Counts[index] == 0) continue;
        total += live.Counts[index];
        types += types.empty() ? " (" : ", ";
        types += std::string(TypeNames[index]) + " " + std::to_string(live.Counts[index]);
    }
    if (!types.empty()) types += ')';
    std::fprintf(stderr, "Direct3D objects alive at exit: %d%s\n", total, types.c_str());
}

// ZOLK_GPU, read once: the choice holds for the process.
GpuSetting EnvironmentSetting() {
    static const GpuSetting setting = [] {
        const char* text = std::getenv("ZOLK_GPU");
        const GpuSetting read = ParseGpuSetting(text);
        if (!GpuSettingKnown(text))
            std::fprintf(stderr, "ZOLK_GPU=\"%s\" is none of off, record and gl: taken as off\n", text);
        // Registered inside the one-time initialiser, so the report is written once however often
        // the setting is asked for.
        if (read == GpuSetting::Record) std::atexit(ReportLiveObjectsAtExit);
        return read;
    }();
    return setting;
}

// An executor picked by a test overrides the default. Otherwise the default applies when a test
// asked for it or ZOLK_GPU leaves it open; in the first case the variable is not read at all.
bool DefaultInForce() {
    const FrontState& state = State();
    return !state.KindChosen && (state.DefaultChosen || EnvironmentSetting() == GpuSetting::Default);
}

// Makes the default choice, once, where it is in force. Asked when a window is made (whether it is
// to show GL) and when the library looks for a Direct3D library; until then the default is off, and
// a game drawing in software from the start may never look at GL at all.
void MakeDefaultChoice() {
    FrontState& state = State();
    if (!DefaultInForce() || state.DefaultMade) return;
    // Set before the probing starts, so a system that fails the checks is not probed again:
    // DefaultKind simply stays Off.
    state.DefaultMade = true;
    if (!DefaultMayTakeGl(state.DefaultChosen ? state.TestSystem : ProbeGpuSystem())) return;
    ++state.DefaultLooks;
    // A statement of its own fixes the order: as arguments of one call, the context check and the
    // renderer name could be evaluated either way round.
    const bool ready = Gl::ContextReady();
    state.DefaultKind = ChooseDefaultExecutor(ready, Gl::Renderer());
}

} // namespace

// The names are matched exactly, so "GL" is unknown and ParseGpuSetting takes it as Off. A new
// setting has to be added to both functions.
bool GpuSettingKnown(const char* text) {
    if (text == nullptr || *text == 0) return true;
    for (const char* name : {"off", "record", "gl"})
        if (std::strcmp(text, name) == 0) return true;
    return false;
}

GpuSetting ParseGpuSetting(const char* text) {
    if (text == nullptr || *text == 0) return GpuSetting::Default;
    if (std::strcmp(text, "record") == 0) return GpuSetting::Record;
    if (std::strcmp(text, "gl") == 0) return GpuSetting::Gl;
    return GpuSetting::Off;
}

GpuSystem ProbeGpuSystem() {
    GpuSystem system;
    system.SoftwareGlForced = Display::SoftwareGlForced();
    // With software rasterising forced the device cannot change the answer of DefaultMayTakeGl, so
    // it is not opened and GpuDevice stays false.
    if (!system.SoftwareGlForced) system.GpuDevice = Display::GpuRenderNodeOpens();
    return system;
}

bool SoftwareRasteriser(const std::string& renderer) {
    std::string lower(renderer);
    // tolower is defined only for values of unsigned char and EOF, hence the inner cast for bytes
    // above 127.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
        if (lower.find(name) != std::string::npos) return true;
    return false;
}

bool DefaultMayTakeGl(const GpuSystem& system) {
    return !system.SoftwareGlForced && system.GpuDevice;
}

// An empty renderer name counts as unsuitable, just like a missing context.
ExecutorKind ChooseDefaultExecutor(bool contextReady, const std::string& renderer) {
    return contextReady && !renderer.empty() && !SoftwareRasteriser(renderer) ? ExecutorKind::Gl
                                                                              : ExecutorKind::Off;
}

// A test's choice comes first, then the default where it applies, then the variable. This only
// reads DefaultKind and never makes the choice, so under the default it answers Off until
// MakeDefaultChoice has run. GpuSetting::Default does not reach the switch, as DefaultInForce has
// already taken it.
ExecutorKind SelectedExecutorKind() {
    FrontState& state = State();
    if (state.KindChosen) return state.ChosenKind;
    if (DefaultInForce()) return state.DefaultKind;
    switch (EnvironmentSetting()) {
    case GpuSetting::Record:
        return ExecutorKind::Record;
    case GpuSetting::Gl:
        return ExecutorKind::Gl;
    default:
        return ExecutorKind::Off;
    }
}

void NoteTexelStepping(const std::array<float, 12>& corners, const TexelStepping& stepping) {
    if (Executor* executor = ActiveExecutor()) executor->NoteTexelStepping(corners, stepping);
}

Executor* ActiveExecutor() {
    FrontState& state = State();
    const ExecutorKind kind = SelectedExecutorKind();
    switch (kind) {
    case ExecutorKind::Off:
        return nullptr;
    case ExecutorKind::Record:
        return &TheRecordingExecutor();
    case ExecutorKind::Gl:
        break;
    }
    // The GL executor registers itself on first use; its factory keeps the one executor and answers
    // null while it is unavailable.
    const int index = static_cast<int>(kind);
    if (state.Factories[index] == nullptr) Gl::RegisterGlExecutor();
    return state.Factories[index] != nullptr ? state.Factories[index]() : nullptr;
}

// The default must be settled first, otherwise the selected kind would still read as Off. The
// tests then run from cheap to costly, and the GL executor is touched only when Gl is selected.
bool WindowsShowGl() {
    MakeDefaultChoice();
    return SelectedExecutorKind() == ExecutorKind::Gl && ActiveExecutor() != nullptr && Gl::WindowsUseGl();
}

void RegisterExecutorFactory(ExecutorKind kind, Executor* (*factory)()) {
    State().Factories[static_cast<int>(kind)] = factory;
}

// Settles the default before asking, as the other two library checks do, so whichever is asked
// first triggers the choice. A selected executor that is unavailable makes the library absent too.
bool D3D11LibraryPresent() {
    MakeDefaultChoice();
    return ActiveExecutor() != nullptr && CurrentProfile().HasD3D11;
}

bool DxgiLibraryPresent() {
    MakeDefaultChoice();
    return ActiveExecutor() != nullptr && CurrentProfile().HasDxgi;
}

bool D3D9LibraryPresent() {
    MakeDefaultChoice();
    return ActiveExecutor() != nullptr && CurrentProfile().HasD3D9;
}

// Only the entry points a profile can drop are listed; another name is reported as present.
bool DeviceExportPresent(const char* name) {
    const DeviceProfile& profile = CurrentProfile();
    if (std::strcmp(name, "CreateDXGIFactory") == 0) return profile.HasCreateDXGIFactory;
    if (std::strcmp(name, "CreateDXGIFactory1") == 0) return profile.HasCreateDXGIFactory1;
    if (std::strcmp(name, "CreateDXGIFactory2") == 0) return profile.HasCreateDXGIFactory2;
    if (std::strcmp(name, "Direct3DCreate9Ex") == 0) return profile.HasDirect3DCreate9Ex;
    return true;
}

// Looks at the selected kind alone: it neither settles the default nor asks whether the executor
// is available.
bool DirectDrawPresent() {
    return SelectedExecutorKind() != ExecutorKind::Off;
}

const DeviceProfile& CurrentProfile() {
    return State().Profile;
}

// The executor's own adapter name takes precedence; the profile's description serves when there is
// no executor or it gives no name.
std::u16string AdapterDescription(const AdapterProfile& adapter) {
    const Executor* executor = ActiveExecutor();
    const std::string name = executor != nullptr ? executor->AdapterName() : std::string();
    return name.empty() ? adapter.Description : Win32::detail::Utf8ToWide(name.c_str());
}

// ---- Vertical blanks ----

FrontClock& Clock() {
    return *State().ClockInUse;
}

// Whole nanoseconds, rounded down: 60 Hz gives 16666666. A rate of 0 or less is replaced by 60,
// which also keeps the division from failing.
std::uint64_t RefreshPeriodNs() {
    const int rate = Display::DesktopMode(0).Refresh;
    return 1000000000ull / static_cast<std::uint64_t>(rate > 0 ? rate : 60);
}

void WaitForNextVerticalBlank() {
    if (EnvironmentFlag("ZOLK_UNPACED")) return;
    const std::uint64_t period = RefreshPeriodNs();
    FrontClock& clock = Clock();
    const std::uint64_t now = clock.NowNs();
    // Blanks lie at multiples of the period counted from the clock's zero. With a period of 300
    // and the time at 1000, the wait ends at (3 + 1) * 300 = 1200. A call made exactly on a blank,
    // at 900, also waits until 1200, so it lasts a full period.
    clock.SleepUntilNs((now / period + 1) * period);
}

// ---- Testing ----

namespace Testing {

void SelectExecutor(ExecutorKind kind) {
    State().KindChosen = true;
    State().ChosenKind = kind;
}

// Results of the default are discarded only if a test had selected it. One made for the
// environment is kept, so returning to it does not probe the system again.
void UseEnvironment() {
    FrontState& state = State();
    state.KindChosen = false;
    if (state.DefaultChosen) {
        state.DefaultChosen = state.DefaultMade = false;
        state.DefaultKind = ExecutorKind::Off;
    }
}

// Clears the earlier outcome, so the next MakeDefaultChoice decides afresh from the given system
// instead of probing the real one.
void SelectDefault(const GpuSystem& system) {
    FrontState& state = State();
    state.KindChosen = false;
    state.DefaultChosen = true;
    state.TestSystem = system;
    state.DefaultMade = false;
    state.DefaultKind = ExecutorKind::Off;
    state.DefaultLooks = 0;
}

int DefaultContextLooks() {
    return State().DefaultLooks;
}

// Objects still alive stay in the live list with the serials they have, while new ones count from
// 1 again. The executor selection also stays as it was.
void Reset() {
    FrontState& state = State();
    state.Tracing = false;
    state.Trace.clear();
    state.Faults.clear();
    state.Calls = 0;
    state.CreatingCalls = 0;
    state.Profile = DeviceProfile::Full();
    state.ClockInUse = &state.Real;
    state.NextSerial = 1;
    TheRecordingExecutor().ForgetTexelSteppings();
}

void SetTracing(bool on) {
    State().Tracing = on;
}

// A reference to the live vector, not a copy: later traced calls add to it, and Reset or
// ClearTrace empties it.
const std::vector<std::string>& Trace() {
    return State().Trace;
}

std::vector<std::string> TraceMethods() {
    std::vector<std::string> methods;
    for (const std::string& line : State().Trace) {
        std::size_t start = 0;
        // Skips the receiver where there is one: in "#12 Draw(3, 0)" the name starts at 4 and the
        // parenthesis is at 8, giving "Draw". A line without a receiver starts with the name
        // itself.
        if (!line.empty() && line[0] == '#') start = line.find(' ') + 1;
        methods.push_back(line.substr(start, line.find('(') - start));
    }
    return methods;
}

void ClearTrace() {
    State().Trace.clear();
}

// number counts from 1 since the counters were last cleared, not from the moment the rule is
// added. The rule hits a single call, as the counter passes that value once.
void FailCall(int number, HRESULT code) {
    State().Faults.push_back({FaultRule::Call, number, {}, 0, 0, code});
}

void FailCreatingCall(int number, HRESULT code) {
    State().Faults.push_back({FaultRule::Creating, number, {}, 0, 0, code});
}

// method may be a bare name, which matches on any interface, or qualified as "Interface::Method".
// An occurrence of 0 hits each matching call.
void FailMethod(const std::string& method, HRESULT code, int occurrence) {
    State().Faults.push_back({FaultRule::Method, 0, method, occurrence, 0, code});
}

// Sets the counters back along with the rules, so numbers given to FailCall afterwards start from
// the next call.
void ClearFaults() {
    State().Faults.clear();
    State().Calls = 0;
    State().CreatingCalls = 0;
}

int CallCount() {
    return State().Calls;
}

int CreatingCallCount() {
    return State().CreatingCalls;
}

void SetProfile(const DeviceProfile& profile) {
    State().Profile = profile;
}

int LiveCount(ObjectType type) {
    LiveList& live = Live();
    std::lock_guard guard(live.Mutex);
    return live.Counts[static_cast<int>(type)];
}

int LiveTotal() {
    LiveList& live = Live();
    std::lock_guard guard(live.Mutex);
    int total = 0;
    for (int count : live.Counts) total += count;
    return total;
}

std::vector<std::string> LiveObjects() {
    return Live().Describe();
}

// The clock stays the caller's and must outlive its use here; null puts the real clock back.
void SetClock(FrontClock* clock) {
    State().ClockInUse = clock != nullptr ? clock : &State().Real;
}

} // namespace Testing

} // namespace Win32::D3D
