// Live2D support: start, end, the core library's loader and the shader packs.
#include "VaLive2DCubism4.h"

#include "Windows/VaGraphicsShaderPackTexts.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "graphics/platform/GraphicsPlatform.h"

#include <string>

namespace VaVor {

// Brings Live2D support up and down as one unit around the shared state in Live2DSupport. Starting
// registers the model handle kind, creates the JSON values and the id registry, then loads the
// core DLL, resolves its entry points and opens the shader pack that fits GraphicsApiKind. A
// failure in the DLL or pack step sends the start through ShutdownLive2DSupport, which undoes
// whatever has been set so far. CoreApi runs parallel to Live2DCoreEntries, so an index means the
// same function in both.
LIVE2D_SUPPORT_STATE Live2DSupport{};

// clang-format off
const LIVE2D_CORE_ENTRY Live2DCoreEntries[Live2DCoreEntryCount] = {
    {"csmGetVersion", 0, 5},
    {"csmGetLatestMocVersion", 0, 3},
    {"csmGetMocVersion", 8, 4},
    {"csmGetLogFunction", 0, 4},
    {"csmSetLogFunction", 4, 4},
    {"csmReviveMocInPlace", 8, 4},
    {"csmGetSizeofModel", 4, 4},
    {"csmInitializeModelInPlace", 12, 2},
    {"csmUpdateModel", 4, 5},
    {"csmReadCanvasInfo", 16, 4},
    {"csmGetParameterCount", 4, 3},
    {"csmGetParameterIds", 4, 4},
    {"csmGetParameterMinimumValues", 4, 1},
    {"csmGetParameterMaximumValues", 4, 1},
    {"csmGetParameterDefaultValues", 4, 1},
    {"csmGetParameterValues", 4, 3},
    {"csmGetPartCount", 4, 5},
    {"csmGetPartIds", 4, 5},
    {"csmGetPartOpacities", 4, 4},
    {"csmGetPartParentPartIndices", 4, 2},
    {"csmGetDrawableCount", 4, 4},
    {"csmGetDrawableIds", 4, 4},
    {"csmGetDrawableConstantFlags", 4, 2},
    {"csmGetDrawableDynamicFlags", 4, 2},
    {"csmGetDrawableTextureIndices", 4, 1},
    {"csmGetDrawableDrawOrders", 4, 2},
    {"csmGetDrawableRenderOrders", 4, 2},
    {"csmGetDrawableOpacities", 4, 3},
    {"csmGetDrawableMaskCounts", 4, 2},
    {"csmGetDrawableMasks", 4, 4},
    {"csmGetDrawableVertexCounts", 4, 2},
    {"csmGetDrawableVertexPositions", 4, 1},
    {"csmGetDrawableVertexUvs", 4, 3},
    {"csmGetDrawableIndexCounts", 4, 2},
    {"csmGetDrawableIndices", 4, 3},
    {"csmResetDrawableDynamicFlags", 4, 1},
};
// clang-format on

namespace {

// The packs of both Direct3D versions over their embedded texts, made at first use.
ARCHIVE_PACK* ShaderPacks() {
    static ARCHIVE_PACK packs[2];
    static bool made = false;
    // The guard lets InitArchivePack run once, so support that is stopped and started again meets
    // the same two packs in the state they were left in.
    if (!made) {
        InitArchivePack(&packs[0], Live2DShaderPackD3D9Text, 1);
        InitArchivePack(&packs[1], Live2DShaderPackD3D11Text, 1);
        made = true;
    }
    return packs;
}

// "Error : Live2D API _<name>@<bytes><tabs>を取得できませんでした\n"
void LogMissingEntry(const LIVE2D_CORE_ENTRY& entry) {
    // The line shows the name in stdcall style although GetProcAddress is asked for the plain one:
    // csmGetMocVersion comes out as _csmGetMocVersion@8 and four tabs.
    std::u16string line = u"Error : Live2D API _";
    for (const char* c = entry.Name; *c != 0; ++c) line.push_back(static_cast<char16_t>(*c));
    line.push_back(u'@');
    for (char c : std::to_string(entry.ArgumentBytes)) line.push_back(static_cast<char16_t>(c));
    line.append(static_cast<std::size_t>(entry.Tabs), u'\t');
    line += u"を取得できませんでした\n";
    LogWriteUTF16(line.c_str());
}

} // namespace

ARCHIVE_PACK* Live2DShaderPack(int graphicsApiKind) {
    if (graphicsApiKind == 1) return &ShaderPacks()[0];
    if (graphicsApiKind == 2) return &ShaderPacks()[1];
    // Null makes StartLive2DCore fail, and with it the whole start.
    return nullptr;
}

int InitLive2DModelRecord(RESHANDLE_HEADER* header) {
    auto* record = reinterpret_cast<LIVE2DMODEL_RECORD*>(header);
    record->Value1 = 0;
    record->Value2 = 0;
    record->Factor1 = 1.0f;
    record->Factor2 = 1.0f;
    record->Value3 = 0;
    record->Index = -1;
    return 0;
}

int DestroyLive2DModelRecord(RESHANDLE_HEADER* header) {
    auto* record = reinterpret_cast<LIVE2DMODEL_RECORD*>(header);
    if (record->Model != nullptr) DeleteFrameworkObject(record->Model);
    // Clearing the pointer keeps a second call from deleting the same model again.
    record->Model = nullptr;
    return 0;
}

int DeleteAllLive2DModelHandles() {
    return DeleteAllResHandles(RESHANDLE_KIND_LIVE2DMODEL, nullptr);
}

int LoadLive2DCoreLibrary() {
    LIVE2D_SUPPORT_STATE& s = Live2DSupport;
    // A module that is set counts as fully loaded. A missing entry also leaves it set, so
    // UnloadLive2DCoreLibrary has to run before another attempt, or this test would report success
    // with null entries in the table.
    if (s.CoreModule != nullptr) return 0;
    s.CoreModule = Win32::LoadLibraryW(u"Live2DCubismCore.dll");
    if (s.CoreModule == nullptr) return -1;
    LogWriteUTF16(u"Live2DCubismCore.dll の読み込みに成功しました\n");
    // The whole table is fetched before any entry is checked, and only the first missing one is
    // logged.
    for (int i = 0; i < Live2DCoreEntryCount; ++i)
        s.CoreApi[i] = Win32::GetProcAddress(s.CoreModule, Live2DCoreEntries[i].Name);
    for (int i = 0; i < Live2DCoreEntryCount; ++i) {
        if (s.CoreApi[i] == nullptr) {
            // The library stays loaded; the caller's clean-up unloads it.
            LogMissingEntry(Live2DCoreEntries[i]);
            return -1;
        }
    }
    return 0;
}

int UnloadLive2DCoreLibrary() {
    LIVE2D_SUPPORT_STATE& s = Live2DSupport;
    if (s.CoreModule != nullptr) Win32::FreeLibrary(s.CoreModule);
    s.CoreModule = nullptr;
    // The addresses point into the module just released and must not outlive it.
    for (Win32::FARPROC& entry : s.CoreApi) entry = nullptr;
    return 0;
}

int OpenLive2DShaderPack(ARCHIVE_PACK* pack) {
    if (pack == nullptr) return -1;
    if (OpenArchivePack(pack) != 0) return -1;
    // Set only once the archive is open, so shutdown does not close a pack that failed to open.
    Live2DSupport.OpenPack = pack;
    return 0;
}

int StartLive2DCore() {
    if (LoadLive2DCoreLibrary() != 0) return -1;
    ARCHIVE_PACK* pack = Live2DShaderPack(GraphicsApiKind);
    if (pack == nullptr) return -1;
    return OpenLive2DShaderPack(pack);
}

int StartLive2DSupport() {
    LIVE2D_SUPPORT_STATE& s = Live2DSupport;
    if (s.Started) return 0;
    RegisterResKind(RESHANDLE_KIND_LIVE2DMODEL, sizeof(LIVE2DMODEL_RECORD), Live2DModelHandleMax,
                    &InitLive2DModelRecord, &DestroyLive2DModelRecord, nullptr, u"Live2DModel");
    CreateJsonSharedValues();
    s.IdRegistry = CreateIdRegistry();
    // Started is still 0 here. Shutdown does not look at it, so a half-done start is undone as
    // well and a later call begins afresh.
    if (StartLive2DCore() != 0) {
        ShutdownLive2DSupport();
        return -1;
    }
    s.Started = 1;
    return 0;
}

int ShutdownLive2DSupport() {
    LIVE2D_SUPPORT_STATE& s = Live2DSupport;
    // Handles go first: deleting them needs the kind still registered, and
    // DestroyLive2DModelRecord then runs while the core and the framework's objects still exist.
    DeleteAllLive2DModelHandles();
    UnregisterResKind(RESHANDLE_KIND_LIVE2DMODEL);
    UnloadLive2DCoreLibrary();
    ReleaseJsonSharedValues();
    ReleaseIdRegistry(s.IdRegistry);
    s.IdRegistry = nullptr;
    ReleaseFrameworkObjects();
    // The archive state is closed, then the image freed; the text stays decoded.
    if (s.OpenPack != nullptr) CloseArchivePack(s.OpenPack);
    s.OpenPack = nullptr;
    s.Started = 0;
    return 0;
}

} // namespace VaVor
