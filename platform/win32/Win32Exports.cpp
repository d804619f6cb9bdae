// The export lists of the stand-in system libraries: only functions that this
// folder (or another platform folder) implements are listed; the loader
// resolves every other name to nothing, as on a system without it.
#include "platform/audio/Acm.h"
#include "platform/audio/DirectSound.h"
#include "platform/audio/Wasapi.h"
#include "platform/audio/WaveOut.h"
#include "platform/audio/XAudio2.h"
#include "platform/d3d/D3D11.h"
#include "platform/d3d/D3D9.h"
#include "platform/d3d/D3DFront.h"
#include "platform/display/DisplaySettings.h"
#include "platform/gdi_text/GdiText.h"
#include "platform/input/InputDevices.h"
#include "platform/mediafoundation/MediaFoundation.h"
#include "platform/midi/Mci.h"
#include "platform/midi/MidiLibrary.h"
#include "platform/win32/Win32Gdi.h"
#include "platform/win32/Win32Ime.h"
#include "platform/win32/Win32Modules.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32Window.h"
#include "platform/win32/Win32WindowSystem.h"

namespace Win32 {

namespace {

// Holds constant tables that tie the names of Windows libraries to the functions standing in for
// them. Each table of exports is paired with a file name in a StandInModule, some of which also
// carry functions that decide whether the library, or a single export, is there. Pointers to these
// records are gathered in StandInLibraries, and GetStandInLibraries is the one way out to other
// code. A new function needs a declaration from an included header and a row in its table; a new
// library needs a table, a record after it, and a pointer in the list.
const ModuleExport Kernel32Exports[] = {
    WIN32_EXPORT(GetModuleHandleA),
    WIN32_EXPORT(GetModuleHandleW),
    WIN32_EXPORT(GetModuleFileNameW),
    WIN32_EXPORT(LoadLibraryA),
    WIN32_EXPORT(LoadLibraryW),
    WIN32_EXPORT(GetProcAddress),
    WIN32_EXPORT(FreeLibrary),
    WIN32_EXPORT(CreateEventA),
    WIN32_EXPORT(SetEvent),
    WIN32_EXPORT(ResetEvent),
    WIN32_EXPORT(CreateThread),
    WIN32_EXPORT(SetThreadPriority),
    WIN32_EXPORT(GetThreadPriority),
    WIN32_EXPORT(ExitThread),
    WIN32_EXPORT(GetExitCodeThread),
    WIN32_EXPORT(GetCurrentThread),
    WIN32_EXPORT(GetCurrentThreadId),
    WIN32_EXPORT(SuspendThread),
    WIN32_EXPORT(ResumeThread),
    WIN32_EXPORT(WaitForSingleObject),
    WIN32_EXPORT(WaitForMultipleObjects),
    WIN32_EXPORT(VirtualAlloc),
    WIN32_EXPORT(VirtualFree),
    WIN32_EXPORT(VirtualQuery),
    WIN32_EXPORT(GlobalAlloc),
    WIN32_EXPORT(GlobalFree),
    WIN32_EXPORT(GlobalLock),
    WIN32_EXPORT(GlobalUnlock),
    WIN32_EXPORT(GlobalSize),
    WIN32_EXPORT(CreateSemaphoreA),
    WIN32_EXPORT(ReleaseSemaphore),
    WIN32_EXPORT(GetTickCount),
    WIN32_EXPORT(QueryPerformanceCounter),
    WIN32_EXPORT(QueryPerformanceFrequency),
    WIN32_EXPORT(CloseHandle),
    WIN32_EXPORT(CreateFileA),
    WIN32_EXPORT(CreateFileW),
    WIN32_EXPORT(DeleteFileA),
    WIN32_EXPORT(DeleteFileW),
    WIN32_EXPORT(GetFileSize),
    WIN32_EXPORT(WriteFile),
    WIN32_EXPORT(ReadFile),
    WIN32_EXPORT(SetFilePointer),
    WIN32_EXPORT(SetCurrentDirectoryA),
    WIN32_EXPORT(SetCurrentDirectoryW),
    WIN32_EXPORT(GetCurrentDirectoryA),
    WIN32_EXPORT(GetCurrentDirectoryW),
    WIN32_EXPORT(FindFirstFileA),
    WIN32_EXPORT(FindFirstFileW),
    WIN32_EXPORT(FindNextFileA),
    WIN32_EXPORT(FindNextFileW),
    WIN32_EXPORT(FindClose),
    WIN32_EXPORT(GetTempPathA),
    WIN32_EXPORT(GetTempPathW),
    WIN32_EXPORT(GetTempFileNameA),
    WIN32_EXPORT(GetTempFileNameW),
    WIN32_EXPORT(FileTimeToLocalFileTime),
    WIN32_EXPORT(FileTimeToSystemTime),
    WIN32_EXPORT(Sleep),
    WIN32_EXPORT(InitializeCriticalSection),
    WIN32_EXPORT(DeleteCriticalSection),
    WIN32_EXPORT(EnterCriticalSection),
    WIN32_EXPORT(LeaveCriticalSection),
    WIN32_EXPORT(ExitProcess),
    WIN32_EXPORT(OutputDebugStringA),
    WIN32_EXPORT(OutputDebugStringW),
    WIN32_EXPORT(GlobalMemoryStatus),
    WIN32_EXPORT(GlobalMemoryStatusEx),
    WIN32_EXPORT(GetSystemInfo),
    WIN32_EXPORT(GetVersionExW),
    WIN32_EXPORT(VerifyVersionInfoW),
    WIN32_EXPORT(VerSetConditionMask),
    WIN32_EXPORT(GetLocalTime),
    WIN32_EXPORT(GetLastError),
    WIN32_EXPORT(SetLastError),
    WIN32_EXPORT(GetOEMCP),
    WIN32_EXPORT(MultiByteToWideChar),
};

// The time functions belong together: a program that raises the timer resolution with
// timeBeginPeriod must be able to find timeEndPeriod to give it back. The joystick capabilities
// and MCI commands are listed in their wide form only, so a lookup of mciSendCommandA finds no row
// here.
const ModuleExport WinmmExports[] = {
    WIN32_EXPORT(timeBeginPeriod),
    WIN32_EXPORT(timeEndPeriod),
    WIN32_EXPORT(timeGetTime),
    WIN32_EXPORT(timeGetDevCaps),
    WIN32_EXPORT(joyGetPosEx),
    WIN32_EXPORT(joyGetDevCapsW),
    // waveOut over the audio device (platform/audio).
    WIN32_EXPORT(waveOutOpen),
    WIN32_EXPORT(waveOutClose),
    WIN32_EXPORT(waveOutPrepareHeader),
    WIN32_EXPORT(waveOutUnprepareHeader),
    WIN32_EXPORT(waveOutWrite),
    WIN32_EXPORT(waveOutReset),
    // The MCI sequencer over FluidSynth (platform/midi).
    WIN32_EXPORT(mciSendCommandW),
};

// Most functions that take text have a row for each form, since a program looks up the exact name
// with its A or W. The rows from GetSystemMetrics to SetCursorPos, and ClipCursor further up, are
// defined in Win32Displays.cpp.
const ModuleExport User32Exports[] = {
    WIN32_EXPORT(MessageBoxA),
    WIN32_EXPORT(MessageBoxW),
    WIN32_EXPORT(OpenClipboard),
    WIN32_EXPORT(CloseClipboard),
    WIN32_EXPORT(EmptyClipboard),
    WIN32_EXPORT(SetClipboardData),
    WIN32_EXPORT(GetClipboardData),
    WIN32_EXPORT(IsClipboardFormatAvailable),
    // Windows, messages, displays and the cursor (Win32Window.cpp).
    WIN32_EXPORT(RegisterClassExW),
    WIN32_EXPORT(RegisterClassExA),
    WIN32_EXPORT(UnregisterClassW),
    WIN32_EXPORT(UnregisterClassA),
    WIN32_EXPORT(SetClassLongPtrW),
    WIN32_EXPORT(CreateWindowExW),
    WIN32_EXPORT(CreateWindowExA),
    WIN32_EXPORT(DestroyWindow),
    WIN32_EXPORT(IsWindow),
    WIN32_EXPORT(ShowWindow),
    WIN32_EXPORT(UpdateWindow),
    WIN32_EXPORT(BringWindowToTop),
    WIN32_EXPORT(SetForegroundWindow),
    WIN32_EXPORT(GetForegroundWindow),
    WIN32_EXPORT(SetActiveWindow),
    WIN32_EXPORT(GetDesktopWindow),
    WIN32_EXPORT(GetWindowThreadProcessId),
    WIN32_EXPORT(AttachThreadInput),
    WIN32_EXPORT(FindWindowW),
    WIN32_EXPORT(FindWindowA),
    WIN32_EXPORT(MoveWindow),
    WIN32_EXPORT(SetWindowPos),
    WIN32_EXPORT(GetClientRect),
    WIN32_EXPORT(GetWindowRect),
    WIN32_EXPORT(AdjustWindowRectEx),
    WIN32_EXPORT(ClientToScreen),
    WIN32_EXPORT(ClipCursor),
    WIN32_EXPORT(SetWindowLongW),
    WIN32_EXPORT(SetWindowLongA),
    WIN32_EXPORT(GetWindowLongW),
    WIN32_EXPORT(GetWindowLongA),
    WIN32_EXPORT(SetWindowTextW),
    WIN32_EXPORT(SetWindowTextA),
    WIN32_EXPORT(BeginPaint),
    WIN32_EXPORT(EndPaint),
    WIN32_EXPORT(WINNLSEnableIME),
    WIN32_EXPORT(PeekMessageW),
    WIN32_EXPORT(PeekMessageA),
    WIN32_EXPORT(GetMessageW),
    WIN32_EXPORT(GetMessageA),
    WIN32_EXPORT(DispatchMessageW),
    WIN32_EXPORT(DispatchMessageA),
    WIN32_EXPORT(TranslateMessage),
    WIN32_EXPORT(PostMessageW),
    WIN32_EXPORT(PostMessageA),
    WIN32_EXPORT(SendMessageW),
    WIN32_EXPORT(SendMessageA),
    WIN32_EXPORT(DefWindowProcW),
    WIN32_EXPORT(DefWindowProcA),
    WIN32_EXPORT(PostQuitMessage),
    WIN32_EXPORT(GetSystemMetrics),
    WIN32_EXPORT(EnumDisplayMonitors),
    WIN32_EXPORT(GetMonitorInfoW),
    WIN32_EXPORT(GetMonitorInfoA),
    WIN32_EXPORT(SystemParametersInfoW),
    WIN32_EXPORT(SystemParametersInfoA),
    WIN32_EXPORT(ShowCursor),
    WIN32_EXPORT(SetCursor),
    WIN32_EXPORT(LoadCursorW),
    WIN32_EXPORT(LoadCursorA),
    WIN32_EXPORT(LoadIconW),
    WIN32_EXPORT(LoadIconA),
    WIN32_EXPORT(GetCursorPos),
    WIN32_EXPORT(SetCursorPos),
    WIN32_EXPORT(GetKeyboardState),
    WIN32_EXPORT(SetTimer),
    WIN32_EXPORT(KillTimer),
    // Window contexts and displays (Win32Gdi.cpp, platform/display).
    WIN32_EXPORT(GetDC),
    WIN32_EXPORT(ReleaseDC),
    WIN32_EXPORT(EnumDisplayDevicesW),
    WIN32_EXPORT(EnumDisplaySettingsW),
    WIN32_EXPORT(ChangeDisplaySettingsW),
    WIN32_EXPORT(CharLowerBuffW),
};

// Setter and getter are listed together so that a program which finds one can also find the other.
const ModuleExport ShcoreExports[] = {
    WIN32_EXPORT(SetProcessDpiAwareness),
    WIN32_EXPORT(GetProcessDpiAwareness),
};

// Given a name and a table only, with no function to decide its presence, unlike the MIDI and
// Direct3D libraries below.
const StandInModule Kernel32Library{"kernel32.dll", Kernel32Exports};
// Multimedia functions from three places meet under this one name: timers and joysticks, wave
// output, and MCI. They must share a record because a program looks for them all in winmm.dll.
const StandInModule WinmmLibrary{"winmm.dll", WinmmExports};
// The display settings functions come from another folder, but belong to this record because
// Windows exports them from user32.dll. The library a row sits in follows Windows, not the folder
// of its code.
const StandInModule User32Library{"user32.dll", User32Exports};
// COM's per-thread start (Win32WindowSystem.cpp); its objects arrive with their own stand-ins.
const ModuleExport Ole32Exports[] = {
    WIN32_EXPORT(CoInitializeEx),   WIN32_EXPORT(CoUninitialize), WIN32_EXPORT(CoCreateInstance),
    WIN32_EXPORT(CoTaskMemAlloc),   WIN32_EXPORT(CoTaskMemFree),  WIN32_EXPORT(CLSIDFromString),
    WIN32_EXPORT(PropVariantClear),
};
// CoTaskMemAlloc and CoTaskMemFree need to stay a matching pair, since COM lets one side allocate
// memory and the other side free it.
const StandInModule Ole32Library{"ole32.dll", Ole32Exports};
// The registry (empty on this system).
const ModuleExport Advapi32Exports[] = {
    WIN32_EXPORT(RegOpenKeyW),
    WIN32_EXPORT(RegOpenKeyExW),
    WIN32_EXPORT(RegEnumKeyW),
    WIN32_EXPORT(RegQueryValueExW),
};
// The rows cover opening, listing and reading keys; none of them writes, so a program finds no way
// here to store a value.
const StandInModule Advapi32Library{"advapi32.dll", Advapi32Exports};
// Sound output (platform/audio): XAudio2 2.8 and DirectSound's device enumeration.
const ModuleExport XAudio2Exports[] = {
    WIN32_EXPORT(XAudio2Create),
};
// The version is part of the file name, so a program that asks for another one, such as
// XAudio2_9.dll, is not asking for this record. From 2.8 on the engine is made by this exported
// function, where older versions went through CoCreateInstance.
const StandInModule XAudio2Library{"XAudio2_8.dll", XAudio2Exports};
// Only the wide enumeration is listed; a lookup of DirectSoundCreate finds no row.
const ModuleExport DirectSoundExports[] = {
    WIN32_EXPORT(DirectSoundEnumerateW),
};
const StandInModule DirectSoundLibrary{"dsound.dll", DirectSoundExports};
// The system version can be asked for in more than one library: here, and through GetVersionExW
// and VerifyVersionInfoW in kernel32.dll. Whoever changes the reported version has to look at all
// of them, or a program may get answers that disagree.
const ModuleExport NtdllExports[] = {
    WIN32_EXPORT(RtlGetVersion),
};
const StandInModule NtdllLibrary{"ntdll.dll", NtdllExports};
// Its table stands further up, before the kernel32 record. Where a record is defined does not
// matter to callers, as the order they see is that of StandInLibraries.
const StandInModule ShcoreLibrary{"shcore.dll", ShcoreExports};
// Bitmaps and DIB drawing in software (Win32Gdi.cpp).
const ModuleExport Gdi32Exports[] = {
    WIN32_EXPORT(CreateCompatibleDC),
    WIN32_EXPORT(DeleteDC),
    WIN32_EXPORT(SelectObject),
    WIN32_EXPORT(DeleteObject),
    WIN32_EXPORT(CreateDIBSection),
    WIN32_EXPORT(GetObjectA),
    WIN32_EXPORT(GetObjectW),
    WIN32_EXPORT(SetDIBitsToDevice),
    WIN32_EXPORT(StretchDIBits),
    WIN32_EXPORT(CreateDCW),
    WIN32_EXPORT(GetDeviceCaps),
    // Fonts and text over FreeType, fontconfig and HarfBuzz (platform/gdi_text).
    WIN32_EXPORT(CreateFontW),
    WIN32_EXPORT(GetTextMetricsW),
    WIN32_EXPORT(GetGlyphOutlineW),
    WIN32_EXPORT(GetKerningPairsW),
    WIN32_EXPORT(GetCharacterPlacementW),
    WIN32_EXPORT(GetTextExtentPoint32W),
    WIN32_EXPORT(SetTextColor),
    WIN32_EXPORT(SetBkColor),
    WIN32_EXPORT(SetBkMode),
    WIN32_EXPORT(TextOutW),
    WIN32_EXPORT(EnumFontFamiliesExW),
    WIN32_EXPORT(AddFontResourceExW),
    WIN32_EXPORT(RemoveFontResourceExW),
};
// Drawing and text share this record because Windows has both in gdi32.dll. They also work on the
// same objects: a font from CreateFontW is put into a context with SelectObject and released with
// DeleteObject, so these rows depend on each other across the two folders.
const StandInModule Gdi32Library{"gdi32.dll", Gdi32Exports};
// Itemising and shaping over HarfBuzz (platform/gdi_text).
const ModuleExport Usp10Exports[] = {
    WIN32_EXPORT(ScriptItemize),
    WIN32_EXPORT(ScriptShape),
    WIN32_EXPORT(ScriptFreeCache),
};
// A separate library from gdi32.dll although both reach the same text folder, because programs
// load Uniscribe by its own name.
const StandInModule Usp10Library{"usp10.dll", Usp10Exports};
// XInput over SDL's game controllers (platform/input).
const ModuleExport XInputExports[] = {
    WIN32_EXPORT(XInputGetState),
    WIN32_EXPORT(XInputSetState),
};
// As with XAudio2, the version is in the name: a program that asks for xinput1_3.dll does not name
// this record.
const StandInModule XInputLibrary{"xinput1_4.dll", XInputExports};
// Media Foundation over FFmpeg (platform/mediafoundation).
const ModuleExport MfplatExports[] = {
    WIN32_EXPORT(MFStartup),
    WIN32_EXPORT(MFShutdown),
    WIN32_EXPORT(MFCreateMediaType),
    WIN32_EXPORT(MFCreateAttributes),
    WIN32_EXPORT(MFCreateAsyncResult),
    WIN32_EXPORT(MFInvokeCallback),
    WIN32_EXPORT(MFCreateWaveFormatExFromMFMediaType),
};
// MFStartup and MFShutdown live here while the source reader is in Mfreadwrite.dll, so a program
// playing media normally needs both records to be found.
const StandInModule MfplatLibrary{"Mfplat.dll", MfplatExports};
// The two rows differ in where the media comes from: a URL, or a byte stream that the program
// supplies.
const ModuleExport MfreadwriteExports[] = {
    WIN32_EXPORT(MFCreateSourceReaderFromURL),
    WIN32_EXPORT(MFCreateSourceReaderFromByteStream),
};
const StandInModule MfreadwriteLibrary{"Mfreadwrite.dll", MfreadwriteExports};
// The MIDI library games ship beside the player, over FluidSynth (platform/midi); absent
// without a General MIDI sound font.
const ModuleExport MidiLibraryExports[] = {
    WIN32_EXPORT(GGS4OpenDevice),
    WIN32_EXPORT(GGS4Play),
    WIN32_EXPORT(GGS4Stop),
    WIN32_EXPORT(GGS4Pause),
    WIN32_EXPORT(GGS4Restart),
    WIN32_EXPORT(GGS4SetMasterTempo),
    WIN32_EXPORT(GGS4SetMasterVolume),
    WIN32_EXPORT(GGS4GetPlayerStatus),
    WIN32_EXPORT(GGS4AddListFromMemory),
    WIN32_EXPORT(GGS4DeleteListItem),
    WIN32_EXPORT(GGS4ClearList),
    WIN32_EXPORT(GGS4GetSmfInformation),
};
// MidiLibraryPresent is handed over as a function, not as its result, so the question can be
// answered when a program asks rather than at start-up. This is the only record here whose third
// value is true.
const StandInModule MidiLibrary{"GuruGuruSMF4.dll", MidiLibraryExports, true, MidiLibraryPresent};

// The input method over SDL's text input and editing events (Win32Ime.cpp).
const ModuleExport Imm32Exports[] = {
    WIN32_EXPORT(ImmGetContext),
    WIN32_EXPORT(ImmReleaseContext),
    WIN32_EXPORT(ImmAssociateContext),
    WIN32_EXPORT(ImmGetOpenStatus),
    WIN32_EXPORT(ImmSetOpenStatus),
    WIN32_EXPORT(ImmNotifyIME),
    WIN32_EXPORT(ImmGetCompositionStringW),
    WIN32_EXPORT(ImmSetCompositionStringW),
    WIN32_EXPORT(ImmGetCandidateListW),
};
// ImmGetContext and ImmReleaseContext have to be found together, because a program gives back each
// context it gets.
const StandInModule Imm32Library{"Imm32.dll", Imm32Exports};
// Dropped files over SDL's drop events (Win32Ime.cpp).
const ModuleExport Shell32Exports[] = {
    WIN32_EXPORT(DragAcceptFiles),
    WIN32_EXPORT(DragQueryFileW),
    WIN32_EXPORT(DragFinish),
};
// The rows follow the life of a drop: a window accepts files, the names are read from the drop
// handle, and DragFinish releases it.
const StandInModule Shell32Library{"shell32.dll", Shell32Exports};

// Direct3D 11, DXGI and Direct3D 9 over the device front (platform/d3d): there while an executor
// is selected (ZOLK_GPU) and the device profile has them.
const ModuleExport D3D11Exports[] = {
    WIN32_EXPORT(D3D11CreateDevice),
};
// The false is written out only because the values go by position: the third has to be filled to
// reach the two functions after it. The first of these speaks for the whole library and the
// second, shared with DXGI and Direct3D 9, for its exports.
const StandInModule D3D11Library{"d3d11.dll", D3D11Exports, false, &D3D::D3D11LibraryPresent,
                                 &D3D::DeviceExportPresent};
// The three factories are separate exports that came with successive versions of DXGI, and
// programs probe for the newer names to learn what the system offers. That makes a row's presence
// an answer in itself.
const ModuleExport DxgiExports[] = {
    WIN32_EXPORT(CreateDXGIFactory),
    WIN32_EXPORT(CreateDXGIFactory1),
    WIN32_EXPORT(CreateDXGIFactory2),
};
// DXGI has a presence function of its own, so it can be there or not apart from d3d11.dll.
const StandInModule DxgiLibrary{"dxgi.dll", DxgiExports, false, &D3D::DxgiLibraryPresent,
                                &D3D::DeviceExportPresent};
// Direct3DCreate9Ex came with Windows Vista, and programs commonly look it up by name and fall
// back to Direct3DCreate9 when it is missing.
const ModuleExport D3D9Exports[] = {
    WIN32_EXPORT(Direct3DCreate9),
    WIN32_EXPORT(Direct3DCreate9Ex),
};
// Built like the two records above: its own function for the library, the shared one for the
// exports.
const StandInModule D3D9Library{"d3d9.dll", D3D9Exports, false, &D3D::D3D9LibraryPresent,
                                &D3D::DeviceExportPresent};

// A record that is not named here does not reach the callers of GetStandInLibraries, even if its
// table is complete. Msacm32Library is the one entry not defined above; it comes in through a
// header. Only addresses are kept, so the list does not depend on which source file's objects are
// initialised first.
const StandInModule* const StandInLibraries[] = {
    &Kernel32Library,
    &WinmmLibrary,
    &User32Library,
    &Ole32Library,
    &ShcoreLibrary,
    &NtdllLibrary,
    &XInputLibrary,
    &Gdi32Library,
    // The Audio Compression Manager over libmpg123 and our own codecs (platform/audio).
    &Msacm32Library,
    // The empty registry, XAudio2 and DirectSound's device list (platform/audio).
    &Advapi32Library,
    &XAudio2Library,
    &DirectSoundLibrary,
    // Media Foundation's source reader over FFmpeg (platform/mediafoundation).
    &MfplatLibrary,
    &MfreadwriteLibrary,
    // Itemising and shaping over HarfBuzz (platform/gdi_text).
    &Usp10Library,
    &Imm32Library,
    &Shell32Library,
    &MidiLibrary,
    &D3D11Library,
    &DxgiLibrary,
    &D3D9Library,
};

} // namespace

// The span looks straight into the constant array and copies nothing. The array lives as long as
// the program, so callers may keep the span, and its length follows the array when entries are
// added or removed.
std::span<const StandInModule* const> GetStandInLibraries() {
    return StandInLibraries;
}

} // namespace Win32
