// Live2D support: the handle kind "Live2DModel" (20), the framework's shared
// objects, the loader of the Live2D core library "Live2DCubismCore.dll" and the
// shader pack of the Direct3D version in use. No model is ever created here, so
// nothing calls the core's entry points or reads the pack; without the core (as
// on every system but Windows), or under software drawing, support removes
// itself again and the library runs on without it.
#pragma once

#include "VaArchive_Pack.h"
#include "VaCommon.h"
#include "VaHandle.h"
#include "VaLive2DFramework.h"
#include "platform/win32/Win32.h"

#include <cstdint>

namespace VaVor {

constexpr int Live2DCoreEntryCount = 36;
constexpr int Live2DModelHandleMax = 32768;

// One entry point of the core: its name, the bytes of its arguments and the tabs of its log line.
struct LIVE2D_CORE_ENTRY {
    const char* Name;
    int ArgumentBytes;
    int Tabs;
};
extern const LIVE2D_CORE_ENTRY Live2DCoreEntries[Live2DCoreEntryCount];

// The record of a "Live2DModel" handle. Nothing reads the six values after creation.
struct LIVE2DMODEL_RECORD {
    RESHANDLE_HEADER Header;
    std::int32_t Value1;      // 0 at creation
    std::int32_t Value2;      // 0 at creation
    float Factor1;            // 1.0 at creation
    float Factor2;            // 1.0 at creation
    std::int32_t Value3;      // 0 at creation
    std::int32_t Index;       // -1 at creation
    D_FrameworkObject* Model; // owned; null at creation
};

struct LIVE2D_SUPPORT_STATE {
    int Started;
    Win32::HMODULE CoreModule;
    Win32::FARPROC CoreApi[Live2DCoreEntryCount]; // in the order of Live2DCoreEntries
    D_CubismIdRegistry* IdRegistry;
    ARCHIVE_PACK* OpenPack; // the shader pack open while support runs, or null
};
extern LIVE2D_SUPPORT_STATE Live2DSupport;

int StartLive2DSupport();
// Always 0; harmless when support is not running.
int ShutdownLive2DSupport();
// DeleteAllResHandles of kind 20 (-1 while the kind is not registered).
int DeleteAllLive2DModelHandles();
int InitLive2DModelRecord(RESHANDLE_HEADER* record);
int DestroyLive2DModelRecord(RESHANDLE_HEADER* record);
int StartLive2DCore();
int LoadLive2DCoreLibrary();
int UnloadLive2DCoreLibrary();
// Decodes the pack's text once per run and opens it as an in-memory archive.
int OpenLive2DShaderPack(ARCHIVE_PACK* pack);
// The shader pack of a Direct3D version (1: Direct3D 9, 2: Direct3D 11), its decoded-text flag
// kept for the whole run; null for any other value.
ARCHIVE_PACK* Live2DShaderPack(int graphicsApiKind);

} // namespace VaVor
