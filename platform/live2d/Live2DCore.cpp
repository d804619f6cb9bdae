// The Live2D core library stand-in (see the header).
#include "platform/live2d/Live2DCore.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace Live2DCore {

namespace {

std::atomic<bool> IsPresent{false};
std::atomic<Testing::CallHandler> Handler{nullptr};
std::mutex WithheldMutex;
// Guarded by WithheldMutex.
std::set<std::string> Withheld;

void Called(const char* name) {
    // Loaded once into a local, so that a handler cleared from another thread between the test and
    // the call cannot lead to a call through null.
    if (Testing::CallHandler handler = Handler.load()) {
        handler(name);
        return;
    }
    std::fprintf(stderr, "Live2DCubismCore.dll: %s was called, but nothing may call the core\n", name);
    std::abort();
}

// clang-format off
#define LIVE2D_CORE_ENTRIES(ENTRY) \
    ENTRY(csmGetVersion) \
    ENTRY(csmGetLatestMocVersion) \
    ENTRY(csmGetMocVersion) \
    ENTRY(csmGetLogFunction) \
    ENTRY(csmSetLogFunction) \
    ENTRY(csmReviveMocInPlace) \
    ENTRY(csmGetSizeofModel) \
    ENTRY(csmInitializeModelInPlace) \
    ENTRY(csmUpdateModel) \
    ENTRY(csmReadCanvasInfo) \
    ENTRY(csmGetParameterCount) \
    ENTRY(csmGetParameterIds) \
    ENTRY(csmGetParameterMinimumValues) \
    ENTRY(csmGetParameterMaximumValues) \
    ENTRY(csmGetParameterDefaultValues) \
    ENTRY(csmGetParameterValues) \
    ENTRY(csmGetPartCount) \
    ENTRY(csmGetPartIds) \
    ENTRY(csmGetPartOpacities) \
    ENTRY(csmGetPartParentPartIndices) \
    ENTRY(csmGetDrawableCount) \
    ENTRY(csmGetDrawableIds) \
    ENTRY(csmGetDrawableConstantFlags) \
    ENTRY(csmGetDrawableDynamicFlags) \
    ENTRY(csmGetDrawableTextureIndices) \
    ENTRY(csmGetDrawableDrawOrders) \
    ENTRY(csmGetDrawableRenderOrders) \
    ENTRY(csmGetDrawableOpacities) \
    ENTRY(csmGetDrawableMaskCounts) \
    ENTRY(csmGetDrawableMasks) \
    ENTRY(csmGetDrawableVertexCounts) \
    ENTRY(csmGetDrawableVertexPositions) \
    ENTRY(csmGetDrawableVertexUvs) \
    ENTRY(csmGetDrawableIndexCounts) \
    ENTRY(csmGetDrawableIndices) \
    ENTRY(csmResetDrawableDynamicFlags)
// clang-format on

#define LIVE2D_CORE_DEFINE(name)                                                                             \
    void name() {                                                                                            \
        Called(#name);                                                                                       \
    }
// csmGetVersion, for example, becomes a function that runs Called("csmGetVersion"). The export
// table below expands the same list, so names and addresses cannot drift apart. The functions take
// and return nothing: if a handler returns, the caller gets no meaningful result.
LIVE2D_CORE_ENTRIES(LIVE2D_CORE_DEFINE)
#undef LIVE2D_CORE_DEFINE

#define LIVE2D_CORE_EXPORT(name) Win32::ModuleExport{#name, reinterpret_cast<Win32::FARPROC>(&name)},
const Win32::ModuleExport CoreExports[] = {LIVE2D_CORE_ENTRIES(LIVE2D_CORE_EXPORT)};
#undef LIVE2D_CORE_EXPORT

} // namespace

// Withheld entries stay in this list; only ExportPresent tells them apart.
std::span<const Win32::ModuleExport> Exports() {
    return CoreExports;
}

bool Present() {
    return IsPresent;
}

// Answers only whether the name is withheld: it checks neither Present nor the table, so a name
// that is not an entry point gives true too.
bool ExportPresent(const char* name) {
    std::lock_guard guard(WithheldMutex);
    // Null is tested first, since count would build a std::string from it.
    return name != nullptr && Withheld.count(name) == 0;
}

namespace Testing {

void SetPresent(bool present) {
    IsPresent = present;
}

// Replaces the earlier set rather than adding to it: withholding csmGetVersion and then
// csmUpdateModel leaves only the second withheld. The names are copied, so the caller's array need
// not outlive the call.
void WithholdEntries(std::span<const char* const> names) {
    std::lock_guard guard(WithheldMutex);
    Withheld.clear();
    for (const char* name : names)
        if (name != nullptr) Withheld.insert(name);
}

void SetCallHandler(CallHandler handler) {
    Handler = handler;
}

} // namespace Testing

} // namespace Live2DCore
